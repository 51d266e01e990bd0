// Inflates arbitrary bytes as a server-sent zlib block: the first two bytes choose the
// size hint, the output limit is 1 MiB.
// fuzz-libs: qor_foundation
#include <cstddef>
#include <cstdint>

#include "foundation/zlib_block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint32_t hint = (uint32_t{data[0]} << 8 | data[1]) + 1;
    DynaBuf out = kpzUnzip(data + 2, static_cast<uint32_t>(size - 2), hint, 1 << 20);
    if (out && out->len > (1u << 20)) __builtin_trap();
    kpzZipDone(out);
    return 0;
}
