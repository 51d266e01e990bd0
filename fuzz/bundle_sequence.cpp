// A sequence of bundle bodies through one decompressor, as the decompress thread
// feeds them: records of a 16-bit little-endian length and that many body bytes.
// Bit 15 of the length asks to take (and free) the output buffer after the bundle,
// as the engine does; otherwise the buffer is reused.  Every output byte is read so
// that the sanitizer sees any byte past what was written.
//
// Then a round trip: the input is cut into chunks (byte 0 of each record of the
// first pass gives the cut), and each chunk is compressed as a server would, by
// turns as the next block of one zstd stream (flushed, a fresh frame after any reset)
// and as one LZ4 block; every bundle must give its chunk back exactly.
// fuzz-libs: qor_media qor_foundation
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <lz4.h>
#include <zstd.h>

#include "media/bundle.h"

namespace {

void roundTrip(const uint8_t* data, size_t size) {
    KpzBundle b = newBundle();
    ZSTD_CCtx* z = ZSTD_createCCtx();
    if (!b || !z) __builtin_trap();
    ZSTD_CCtx_setParameter(z, ZSTD_c_compressionLevel, 1);
    std::vector<uint8_t> body;
    size_t pos = 0;
    bool streamReset = true;  // a reset of any bundle also restarts the zstd stream
    for (unsigned i = 0; pos < size && i < 64; i++) {
        const uint8_t ctl = data[pos];
        size_t n = 1 + (ctl * 37u) % 4096;
        if (n > size - pos) n = size - pos;
        const uint8_t* chunk = data + pos;
        pos += n;
        const bool lz4 = ctl & 1;
        const bool reset = i == 0 || (ctl & 2);
        const uint8_t exponent = ctl >> 4;
        body.assign(1, static_cast<uint8_t>((lz4 ? BUNDLE_LZ4 : BUNDLE_ZSTD) | (reset ? BUNDLE_RESET : 0) | exponent));
        if (lz4) {
            if (reset) streamReset = true;
            body.resize(1 + LZ4_compressBound(static_cast<int>(n)));
            const int c = LZ4_compress_default(reinterpret_cast<const char*>(chunk), reinterpret_cast<char*>(&body[1]),
                                               static_cast<int>(n), static_cast<int>(body.size() - 1));
            if (c <= 0) __builtin_trap();
            body.resize(1 + static_cast<size_t>(c));
        } else {
            // A reset bundle starts a fresh frame; otherwise the stream goes on.
            if (reset || streamReset) ZSTD_CCtx_reset(z, ZSTD_reset_session_only);
            streamReset = false;
            body.resize(1 + ZSTD_compressBound(n) + 64);
            ZSTD_inBuffer in{chunk, n, 0};
            ZSTD_outBuffer out{&body[1], body.size() - 1, 0};
            size_t left;
            do {
                left = ZSTD_compressStream2(z, &out, &in, ZSTD_e_flush);
                if (ZSTD_isError(left)) __builtin_trap();
            } while (left != 0);
            body.resize(1 + out.pos);
        }
        // An exactly sized copy, so that any read past the body is seen.
        std::vector<uint8_t> exact(body);
        DynaBuf got = Unbundle(b, exact.data(), static_cast<uint32_t>(exact.size()));
        if (!got || got->len != n || memcmp(got->buf, chunk, n) != 0) __builtin_trap();
        if (ctl & 4) free(takeBundleBuf(b));
    }
    ZSTD_freeCCtx(z);
    freeBundle(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    KpzBundle b = newBundle();
    if (!b) return 0;
    size_t pos = 0;
    volatile uint8_t sink = 0;
    while (size - pos >= 2) {
        uint16_t word = static_cast<uint16_t>(data[pos] | data[pos + 1] << 8);
        pos += 2;
        size_t n = word & 0x7FFF;
        if (n > size - pos) n = size - pos;
        DynaBuf out = Unbundle(b, data + pos, static_cast<uint32_t>(n));
        pos += n;
        if (out) {
            if (out->len > out->size || out->len > KPZ_BUNDLE_OUTPUT_LIMIT) abort();
            uint8_t x = 0;
            for (uint32_t i = 0; i < out->len; i++) x ^= out->buf[i];
            sink = sink ^ x;
        }
        if (word & 0x8000) free(takeBundleBuf(b));
    }
    freeBundle(b);
    (void)sink;
    roundTrip(data, size);
    return 0;
}
