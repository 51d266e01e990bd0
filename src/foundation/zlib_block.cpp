#include "foundation/zlib_block.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "foundation/log.h"

namespace {

constexpr uint32_t kMinInput = 256;
constexpr uint32_t kZipStart = 256 * 1024;
constexpr uint32_t kUnzipGrowth = 256 * 1024;
// Deflate turns one input byte into at most 1032 output bytes (a 258-byte match per
// two bits at best); the constant covers the zlib header and a last partial byte.
constexpr uint64_t kInflateRatio = 1032;
constexpr uint64_t kInflateSlack = 1024;

// The inflate state of a thread, kept from one stream to the next: a reset costs
// less than building the state and its 32 KiB window for every image.
struct ThreadInflate {
    z_stream state{};
    bool ready = false;
    bool busy = false;
    ~ThreadInflate() {
        if (ready) inflateEnd(&state);
    }
};
thread_local ThreadInflate threadInflate;

// A state ready for a new stream (window bits 15, no check value): the thread's, or
// one of its own (*own set) while the thread's is in use.  Null when zlib cannot
// make one.
z_stream* acquireInflate(bool* own) {
    ThreadInflate& t = threadInflate;
    if (!t.busy) {
        if (t.ready && inflateReset(&t.state) != Z_OK) {
            inflateEnd(&t.state);
            t.ready = false;
        }
        if (!t.ready) {
            t.state = z_stream{};
            t.ready = inflateInit2(&t.state, 15) == Z_OK;
        }
        if (t.ready) {
            // The streams are sync-flushed and never finished, so the trailing
            // Adler-32 that inflate would keep up to date over every output byte is
            // never there to compare: not computing it saves a pass over the output
            // (the transport checks the bytes).
            inflateValidate(&t.state, 0);
            t.busy = true;
            *own = false;
            return &t.state;
        }
    }
    auto* zs = new (std::nothrow) z_stream{};
    if (!zs) return nullptr;
    if (inflateInit2(zs, 15) != Z_OK) {
        delete zs;
        return nullptr;
    }
    inflateValidate(zs, 0);
    *own = true;
    return zs;
}

void releaseInflate(z_stream* zs, bool own) {
    if (own) {
        inflateEnd(zs);
        delete zs;
    } else {
        threadInflate.busy = false;
    }
}

}  // namespace

uint64_t kpzInflateBound(uint64_t size) { return size * kInflateRatio + kInflateSlack; }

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
    bool own = false;
    z_stream* zp = acquireInflate(&own);
    if (!zp) return nullptr;
    z_stream& zs = *zp;
    // The first block follows the hint but never exceeds what the input can inflate
    // to; beyond it the buffer grows only as output arrives.
    const uint64_t reachable = kpzInflateBound(size);
    DynaBuf out = bufAlloc(nullptr, std::min({uint64_t{sizeHint}, limit, reachable}));
    if (!out) {
        releaseInflate(zp, own);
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
                releaseInflate(zp, own);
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
    releaseInflate(zp, own);
    if (ok && out->len > maxOutput) ok = false;
    if (!ok) {
        free(out);
        return nullptr;
    }
    return out;
}

void kpzZipDone(DynaBuf buf) { free(buf); }

KpzInflate::KpzInflate(const void* data, uint32_t size) {
    if (!data) {
        failed_ = true;
        return;
    }
    z_stream* zs = acquireInflate(&own_);
    if (!zs) {
        failed_ = true;
        return;
    }
    zs->next_in = static_cast<Bytef*>(const_cast<void*>(data));
    zs->avail_in = size;
    zs_ = zs;
}

KpzInflate::~KpzInflate() {
    if (zs_) releaseInflate(zs_, own_);
}

uint32_t KpzInflate::read(void* out, uint32_t room) {
    if (ended_ || failed_ || room == 0) return 0;
    zs_->next_out = static_cast<Bytef*>(out);
    zs_->avail_out = room;
    for (;;) {
        const int ret = inflate(zs_, Z_SYNC_FLUSH);
        if (ret == Z_STREAM_END) {
            ended_ = true;
            break;
        }
        if (ret == Z_OK) {
            // Full: a match may still be pending, so the next call goes on.
            if (zs_->avail_out == 0) break;
            if (zs_->avail_in == 0) {
                ended_ = true;
                break;
            }
            continue;
        }
        if (ret == Z_BUF_ERROR && zs_->avail_out != 0) {
            // The input is used up in mid-stream: what was decoded is the output.
            ended_ = true;
            break;
        }
        if (ret != Z_BUF_ERROR) failed_ = true;  // corrupt data, a dictionary, no memory
        break;
    }
    return room - zs_->avail_out;
}

bool KpzInflate::more() {
    uint8_t probe;
    return read(&probe, 1) != 0;
}
