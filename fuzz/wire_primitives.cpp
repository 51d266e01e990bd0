// Reads arbitrary bytes as the primitives every received message starts with: the
// checked cursor's integer, variable-length, digit, prefixed and exact sub-range
// reads, and the hex dump.  A failed read must leave the cursor where it was.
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
        const WireCursor before = c;
        bool ok = true;
        switch (op & 15) {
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
            case 6: if ((ok = c.be32(&w))) sink += w; break;
            case 7: if ((ok = c.digits(op >> 4, &w))) sink += w; break;
            case 8: if ((ok = c.prefixed8(&part))) while (part.u16(&h)) sink += h; break;
            case 9: if ((ok = c.prefixed16(&part))) sink += part.remaining(); break;
            case 10: if ((ok = c.array(&part, op >> 4, 3))) sink += part.remaining(); break;
            case 11:
                // A part whose declared length must be used up by 16-bit reads.
                ok = c.exact(op >> 4, [&](WireCursor& s) {
                    while (s.remaining() >= 2)
                        if (!s.u16(&h)) return false;
                    return true;
                });
                break;
            case 12: if ((ok = c.expect("\x01\x02", 2))) sink++; break;
            case 13: if ((ok = c.peekAt(op >> 4, &w, 4))) sink += w; break;
            default: dumpbin("t%d", c.data(), static_cast<int>(c.remaining() > 64 ? 64 : c.remaining()), op); break;
        }
        if (!ok && (c.data() != before.data() || c.remaining() != before.remaining())) __builtin_trap();
    }
    return static_cast<int>(sink & 0);
}
