#include "media/bundle.h"

#include <lz4.h>

#include <algorithm>
#include <cstdlib>

#include "foundation/log.h"
#include "foundation/wire_cursor.h"

namespace {

constexpr uint64_t kMinGrowth = 16384;  // bufReserve never grows by less
// Output room is capped one byte above the limit, so that a bundle of exactly the
// limit still ends with room to spare and anything longer is seen to pass it.
constexpr uint64_t kOutputCeiling = uint64_t{KPZ_BUNDLE_OUTPUT_LIMIT} + 1;
// First output room of a zstd bundle: this many bytes per input byte, at least
// kMinFirstRoom.  Packet streams compress by 2 to 10 times; more is reached by doubling.
constexpr uint64_t kZstdFirstRoomPerByte = 64;
constexpr uint64_t kMinFirstRoom = 256 * 1024;

// Makes room for `want` more bytes after len, never more than `ceiling` in all.  The
// growth follows bufReserve; the step that would pass the ceiling lands on it.  Null
// when memory runs out (the old buffer is gone then).
DynaBuf reserveOut(DynaBuf h, uint64_t want, uint64_t ceiling) {
    uint64_t len = bufLen(h);
    uint64_t need = std::min(len + want, ceiling);
    if (h && h->size >= need) return h;
    uint64_t grown = h ? uint64_t{h->size} + std::max({need - len, kMinGrowth, uint64_t{h->size}})
                       : std::max(need, kMinGrowth);
    if (grown > ceiling) return bufAlloc(h, ceiling);
    return bufReserve(h, static_cast<uint32_t>(need - len));
}

// (Re)initialises the zstd stream, creating it when missing.  False when it cannot
// be created.
bool prepareStream(KpzBundle b) {
    if (!b->zst) {
        b->zst = ZSTD_createDStream();
        if (!b->zst) {
            KpzUtilLogWriteOOM("Zstd decompression error: cannot create a stream\n");
            return false;
        }
    }
    size_t r = ZSTD_initDStream(b->zst);
    if (ZSTD_isError(r)) {
        KpzUtilLogWrite("Zstd decompression error: %s\n", ZSTD_getErrorName(r));
        return false;
    }
    return true;
}

DynaBuf unzstd(KpzBundle b, const uint8_t* in, uint32_t inSize, uint64_t estimate) {
    ZSTD_inBuffer input{in, inSize, 0};
    // The server's estimate is only a hint: a few kilobytes with the largest exponent
    // would reserve hundreds of megabytes before any byte is decoded.  The first room
    // is bounded by the input; a full output doubles it below, so the buffer follows
    // what is actually decoded.
    const uint64_t byInput = std::max<uint64_t>(uint64_t{inSize} * kZstdFirstRoomPerByte, kMinFirstRoom);
    uint64_t room = std::min({estimate, byInput, kOutputCeiling});
    for (;;) {
        DynaBuf out = reserveOut(b->buf, room, kOutputCeiling);
        b->buf = out;
        if (!out) return nullptr;
        ZSTD_outBuffer output{out->buf, static_cast<size_t>(std::min<uint64_t>(out->size, kOutputCeiling)), out->len};
        size_t r = ZSTD_decompressStream(b->zst, &output, &input);
        if (ZSTD_isError(r)) {
            KpzUtilLogWrite("Zstd decompression error: %s\n", ZSTD_getErrorName(r));
            out->len = 0;
            return out;
        }
        out->len = static_cast<uint32_t>(output.pos);
        if (output.pos > KPZ_BUNDLE_OUTPUT_LIMIT) {
            KpzUtilLogWrite("Zstd decompression error: Target size too large\n");
            out->len = 0;
            return out;
        }
        if (output.pos < output.size) {
            // Room left over: zstd has flushed all it could from the input given.
            if (input.pos == input.size) return out;
            continue;
        }
        // The output is full.  zstd may still hold decoded bytes even when all input
        // is consumed, so it is called again with more room.
        room = std::min(room * 2, kOutputCeiling);
    }
}

DynaBuf unlz4(KpzBundle b, const uint8_t* in, uint32_t inSize, uint64_t estimate) {
    if (inSize > LZ4_MAX_INPUT_SIZE) {
        KpzUtilLogWrite("LZ4 decompression error: block of %u bytes too large\n", inSize);
        if (b->buf) b->buf->len = 0;
        return b->buf;
    }
    // No LZ4 block expands by more than 255 times plus a little; a corrupt block
    // would otherwise be retried with ever more room.
    uint64_t most = std::min<uint64_t>(uint64_t{inSize} * 255 + 16, KPZ_BUNDLE_OUTPUT_LIMIT);
    uint64_t room = std::min(estimate, most);
    for (;;) {
        DynaBuf out = reserveOut(b->buf, room, kOutputCeiling);
        b->buf = out;
        if (!out) return nullptr;
        int limit = static_cast<int>(std::min<uint64_t>(out->size, most));
        int r = LZ4_decompress_safe(reinterpret_cast<const char*>(in), reinterpret_cast<char*>(out->buf),
                                    static_cast<int>(inSize), limit);
        if (r >= 0) {
            out->len = static_cast<uint32_t>(r);
            return out;
        }
        // A malformed block and too little room look the same: retry with more
        // room until the most the block can give has been tried.
        if (static_cast<uint64_t>(limit) >= most) {
            KpzUtilLogWrite("LZ4 decompression error: Target size too large\n");
            out->len = 0;
            return out;
        }
        room = std::min(std::max(room * 2, static_cast<uint64_t>(limit) + 1), most);
    }
}

}  // namespace

KpzBundle newBundle() {
    auto* b = static_cast<KpzBundle>(calloc(1, sizeof(_KpzBundle)));
    if (!b) KpzUtilLogWriteOOM("out of memory for a bundle decompressor\n");
    return b;
}

DynaBuf Unbundle(KpzBundle b, const uint8_t* body, uint32_t size) {
    if (!b) return nullptr;
    WireCursor c(body, size);
    uint8_t header;
    if (!c.u8(&header)) return nullptr;
    // The stream is prepared first, whatever the method: a reset asked by any
    // bundle, or the first bundle, starts a fresh zstd stream.
    bool stream = b->zst != nullptr;
    if ((header & BUNDLE_RESET) || !b->zst) stream = prepareStream(b);
    if (c.empty()) return nullptr;
    const uint32_t packed = static_cast<uint32_t>(c.remaining());
    uint64_t estimate = uint64_t{packed} << (header & BUNDLE_EXPONENT_MASK);
    if (b->buf) b->buf->len = 0;
    switch (header & BUNDLE_METHOD_MASK) {
    case BUNDLE_ZSTD:
        if (!stream) return nullptr;
        return unzstd(b, c.data(), packed, estimate);
    case BUNDLE_LZ4:
        return unlz4(b, c.data(), packed, estimate);
    default:
        return b->buf;
    }
}

DynaBuf takeBundleBuf(KpzBundle b) {
    if (!b) return nullptr;
    DynaBuf out = b->buf;
    b->buf = nullptr;
    return out;
}

void freeBundle(KpzBundle b) {
    if (!b) return;
    free(b->buf);
    free(b->bits);
    ZSTD_freeDStream(b->zst);
    free(b);
}
