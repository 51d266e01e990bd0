// Reads arbitrary bytes as the primitives every received message starts with: the
// checked cursor's integer, variable-length and sub-range reads, and the hex dump.
// fuzz-libs: qor_foundation
#include <cstddef>
#include <cstdint>

#include "foundation/log.h"
#include "foundation/wire_cursor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WireCursor c(data, size);
    uint64_t sink = 0;
    while (!c.empty()) {
        uint8_t op;
        if (!c.u8(&op)) break;
        uint64_t v = 0;
        uint16_t h;
        uint32_t w;
        WireCursor part;
        switch (op & 7) {
            case 0: if (c.cardN(&v)) sink += v; else if (!c.skip(1)) return 0; break;
            case 1: if (c.u16(&h)) sink += h; break;
            case 2: if (c.u32(&w)) sink += w; break;
            case 3: if (c.u64(&v)) sink += v; break;
            case 4:
                if (c.u8(&op) && c.sub(&part, op)) {
                    while (part.cardN(&v)) sink += v;
                }
                break;
            case 5: if (!c.pad(op)) return 0; break;
            default: dumpbin("t%d", c.data(), static_cast<int>(c.remaining() > 64 ? 64 : c.remaining()), op); break;
        }
    }
    return static_cast<int>(sink & 0);
}
