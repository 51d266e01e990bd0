// A sequence of bundle bodies through one decompressor, as the decompress thread
// feeds them: records of a 16-bit little-endian length and that many body bytes.
// Bit 15 of the length asks to take (and free) the output buffer after the bundle,
// as the engine does; otherwise the buffer is reused.  Every output byte is read so
// that the sanitizer sees any byte past what was written.
// fuzz-libs: qor_media qor_foundation
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "media/bundle.h"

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
    return 0;
}
