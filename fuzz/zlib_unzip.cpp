// Inflates arbitrary bytes as a server-sent zlib block, and checks the round trip.
//   bytes 0-3: the size hint (little-endian, any value up to 4 GiB: the first block
//   follows the input, not the hint); the output limit is 1 MiB.
//   The rest is inflated; when it inflates, the output compressed again with kpzZip
//   must inflate back to the same bytes, and KpzInflate reading the rest in pieces
//   of (hint mod 8192) + 1 bytes must give the same bytes and no more.  The rest is
//   also compressed with kpzZip and must inflate back to itself.
// fuzz-libs: qor_foundation
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/zlib_block.h"

namespace {

// kpzZip's output inflates back to the input exactly.
void roundTrip(const uint8_t* data, uint32_t size) {
    DynaBuf z = kpzZip(data, size);
    if (!z) return;  // short or incompressible: sent plain
    if (z->len >= size) __builtin_trap();
    DynaBuf back = kpzUnzip(z->buf, z->len, size, size);
    if (!back || back->len != size || memcmp(back->buf, data, size) != 0) __builtin_trap();
    kpzZipDone(back);
    kpzZipDone(z);
}

// Inflated in pieces, the stream gives exactly what kpzUnzip gave.
void inPieces(const uint8_t* body, uint32_t n, uint32_t piece, const _DynaBuf* whole) {
    KpzInflate z(body, n);
    std::vector<uint8_t> got(size_t{whole->len} + piece);
    uint32_t done = 0;
    for (;;) {
        const uint32_t g = z.read(got.data() + done, piece);
        done += g;
        if (g < piece || done > whole->len) break;
    }
    if (z.failed() || done != whole->len || z.more() || memcmp(got.data(), whole->buf, done) != 0)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || size > (1u << 20)) return 0;
    uint32_t hint;
    memcpy(&hint, data, 4);
    const auto* body = data + 4;
    const auto n = static_cast<uint32_t>(size - 4);
    DynaBuf out = kpzUnzip(body, n, hint, 1 << 20);
    if (out && out->len > (1u << 20)) __builtin_trap();
    // The first block is bounded by what the input can inflate to (buffers are
    // rounded up to whole KiB); later ones by what came out.
    if (out && out->size > uint64_t{n} * 1032 + 2048 && out->size > 2 * uint64_t{out->len} + (257u << 10))
        __builtin_trap();
    if (out && out->len) roundTrip(out->buf, out->len);
    if (out) inPieces(body, n, hint % 8192 + 1, out);
    kpzZipDone(out);
    roundTrip(body, n);
    return 0;
}
