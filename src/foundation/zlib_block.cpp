#include "foundation/zlib_block.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>

#include "foundation/log.h"

namespace {

constexpr uint32_t kMinInput = 256;
constexpr uint32_t kZipStart = 256 * 1024;
constexpr uint32_t kUnzipGrowth = 256 * 1024;
// Deflate turns one input byte into at most 1032 output bytes (a 258-byte match per
// two bits at best); the constant covers the zlib header and a last partial byte.
constexpr uint64_t kInflateRatio = 1032;
constexpr uint64_t kInflateSlack = 1024;

}  // namespace

DynaBuf kpzZip(const void* data, uint32_t size) {
    if (!data || size < kMinInput) return nullptr;
    z_stream zs{};
    if (deflateInit2(&zs, 6, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY) != Z_OK) return nullptr;
    DynaBuf out = bufAlloc(nullptr, kZipStart);
    if (!out) {
        deflateEnd(&zs);
        return nullptr;
    }
    zs.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    zs.avail_in = size;
    for (;;) {
        if (out->len == out->size) {
            // Growth rule of the buffer: at least the input still to compress.
            DynaBuf grown = bufReserve(out, std::max<uint32_t>(zs.avail_in, 1));
            if (!grown) abort();  // bufAlloc has logged the failure
            out = grown;
            if (out->len == out->size) break;
        }
        const uint32_t room = out->size - out->len;
        zs.next_out = out->buf + out->len;
        zs.avail_out = room;
        const int ret = deflate(&zs, Z_SYNC_FLUSH);
        out->len += room - zs.avail_out;
        if (ret != Z_OK && ret != Z_BUF_ERROR) break;
        // Compression that does not shrink the block is of no use.
        if (out->len >= size) break;
        if (zs.avail_in == 0 && zs.avail_out != 0) {
            deflateEnd(&zs);
            return out;
        }
    }
    deflateEnd(&zs);
    free(out);
    return nullptr;
}

DynaBuf kpzUnzip(const void* data, uint32_t size, uint32_t sizeHint, uint64_t maxOutput) {
    if (!data || sizeHint == 0) return nullptr;
    // The buffer may hold limit bytes: one more than the caller allows, so that output
    // beyond maxOutput is seen, or the DynaBuf maximum when no tighter cap is asked.
    const uint64_t limit = maxOutput < KPZ_UNZIP_MAX_OUTPUT ? maxOutput + 1 : KPZ_UNZIP_MAX_OUTPUT;
    z_stream zs{};
    if (inflateInit2(&zs, 15) != Z_OK) return nullptr;
    // The streams are sync-flushed and never finished, so the trailing Adler-32 that
    // inflate would keep up to date over every output byte is never there to compare:
    // not computing it saves a pass over the output (the transport checks the bytes).
    inflateValidate(&zs, 0);
    // The first block follows the hint but never exceeds what the input can inflate
    // to; beyond it the buffer grows only as output arrives.
    const uint64_t reachable = uint64_t{size} * kInflateRatio + kInflateSlack;
    DynaBuf out = bufAlloc(nullptr, std::min({uint64_t{sizeHint}, limit, reachable}));
    if (!out) {
        inflateEnd(&zs);
        return nullptr;
    }
    zs.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    zs.avail_in = size;
    bool ok = false;
    for (;;) {
        uint32_t room = static_cast<uint32_t>(std::min<uint64_t>(out->size, limit) - out->len);
        if (room == 0) {
            if (out->len >= limit && limit <= maxOutput) {
                // The DynaBuf maximum: bufReserve refuses and logs the 4 GiB message.
                bufReserve(out, kUnzipGrowth);
                break;
            }
            if (out->len >= limit) {
                KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "Inflated data exceeds %llu bytes\n",
                                     static_cast<unsigned long long>(maxOutput));
                break;
            }
            const uint64_t step = std::min<uint64_t>(std::max<uint32_t>(kUnzipGrowth, out->size), limit - out->len);
            DynaBuf grown = bufReserve(out, static_cast<uint32_t>(step));
            if (!grown) {
                // bufAlloc has freed the old block and logged the failure.
                inflateEnd(&zs);
                return nullptr;
            }
            out = grown;
            continue;
        }
        zs.next_out = out->buf + out->len;
        zs.avail_out = room;
        const int ret = inflate(&zs, Z_SYNC_FLUSH);
        out->len += room - zs.avail_out;
        if (ret == Z_STREAM_END) {
            ok = true;
            break;
        }
        if (ret == Z_OK) {
            if (zs.avail_in == 0 && zs.avail_out != 0) {
                ok = true;
                break;
            }
            continue;
        }
        if (ret == Z_BUF_ERROR) {
            // No progress: either the output is full (grow and go on) or the input is
            // used up in mid-stream, which yields what was decoded.
            if (zs.avail_out == 0) continue;
            ok = true;
            break;
        }
        break;  // corrupt data, a dictionary, no memory
    }
    inflateEnd(&zs);
    if (ok && out->len > maxOutput) ok = false;
    if (!ok) {
        free(out);
        return nullptr;
    }
    return out;
}

void kpzZipDone(DynaBuf buf) { free(buf); }
