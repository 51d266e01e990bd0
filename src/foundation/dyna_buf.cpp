/*
 * Grows, replaces and appends to the counted buffer behind the DynaBuf handle. Appends and
 * replacements that need room go through the growth rule to bufAlloc, the one place here that
 * allocates, so the handle passed in is stale after such a call. Running out of memory ends the
 * process in the append and set paths, while bufAlloc and bufReserve return null.
 */
#include "foundation/dyna_buf.h"

#include <cstdlib>
#include <cstring>

#include "foundation/log.h"

namespace {

constexpr uint64_t kHeader = 8;                    // the two 32-bit counters
// The largest 32-bit capacity plus the 8 header bytes, so size can hold the capacity of even the
// biggest block.
constexpr uint64_t kMaxTotal = 0x100000007ull;     // capacity 0xFFFFFFFF
constexpr uint32_t kMinGrowth = 16384;

// The header is counted before rounding: want 16384 gives 16392, rounded up to 17408, which leaves
// a capacity of 17400.
uint64_t sizedTotal(uint64_t want) {
    if (want > kMaxTotal - kHeader) return kMaxTotal;
    uint64_t t = want + kHeader;
    t = (t + 1023) & ~uint64_t{1023};
    return t > kMaxTotal ? kMaxTotal : t;
}

[[noreturn]] void outOfMemory() {
    // The failing allocation has been logged by bufAlloc already.
    abort();
}

// A true result makes the callers hand back the buffer unchanged, so the new bytes are not added.
bool over4GB(const _DynaBuf* h, uint32_t n) {
    uint64_t len = h ? h->len : 0;
    if (len + n <= 0xFFFFFFFFull) return false;
    KpzUtilLogWriteOOM("Attempt to reserve more than 4GB (len %u require %u)\n", static_cast<unsigned>(len), n);
    return true;
}

// Growth rule: capacity + max(n, 16 KiB, capacity); a fresh buffer gets max(n, 16 KiB).
DynaBuf grow(DynaBuf h, uint32_t n) {
    if (!h) return bufAlloc(nullptr, n > kMinGrowth ? n : kMinGrowth);
    uint64_t step = n;
    if (step < kMinGrowth) step = kMinGrowth;
    // Doubling keeps repeated appends cheap: capacity 17400 asked for 100 more bytes requests
    // 34800 and ends at 34808.
    if (step < h->size) step = h->size;
    return bufAlloc(h, uint64_t{h->size} + step);
}

}  // namespace

DynaBuf bufAlloc(DynaBuf h, uint64_t want) {
    uint64_t total = sizedTotal(want);
    if (h && uint64_t{h->size} + kHeader == total) return h;
    DynaBuf r;
    if (h && h->len) {
        r = static_cast<DynaBuf>(realloc(h, total));
        if (!r) {
            KpzUtilLogWriteOOM("Fatal: insufficient memory (require %zu)\n", static_cast<size_t>(total));
            // A failed realloc leaves the old block allocated, so it is freed here; the caller's
            // handle is dead either way.
            free(h);
            return nullptr;
        }
        // Shrinking below the used length cuts the contents off at the new capacity.
        if (r->len > total - kHeader) r->len = static_cast<uint32_t>(total - kHeader);
    } else {
        // An empty buffer has nothing worth copying, so it is released before the new block is
        // requested.
        free(h);
        r = static_cast<DynaBuf>(malloc(total));
        if (!r) {
            KpzUtilLogWriteOOM("Fatal: insufficient memory (require %zu)\n", static_cast<size_t>(total));
            return nullptr;
        }
        r->len = 0;
    }
    r->size = static_cast<uint32_t>(total - kHeader);
    return r;
}

DynaBuf bufReserve(DynaBuf h, uint32_t n) {
    if (!h) return n ? grow(nullptr, n) : nullptr;
    if (over4GB(h, n)) return h;
    if (uint64_t{h->size} >= uint64_t{h->len} + n) return h;
    return grow(h, n);
}

DynaBuf bufAppendGrow(DynaBuf h, const void* data, uint32_t n) {
    if (!data || n == 0) return h;
    if (over4GB(h, n)) return h;
    if (!h || uint64_t{h->size} < uint64_t{h->len} + n) {
        h = grow(h, n);
        if (!h) outOfMemory();
    }
    memcpy(h->buf + h->len, data, n);
    h->len += n;
    return h;
}

DynaBuf bufSet(DynaBuf h, const void* data, uint32_t n) {
    if (!data || n == 0) {
        free(h);
        return nullptr;
    }
    if (!h || h->size < n) {
        // Old contents are not carried over: empty first so growth allocates afresh.
        if (h) h->len = 0;
        h = grow(h, n);
        if (!h) outOfMemory();
    }
    // The source may lie inside this same buffer, hence memmove.
    memmove(h->buf, data, n);
    h->len = n;
    return h;
}

DynaBuf bufCopy(DynaBuf h, const _DynaBuf* src) {
    if (!src || src->len == 0) {
        free(h);
        return nullptr;
    }
    if (h == src) return h;
    return bufSet(h, src->buf, src->len);
}

DynaBuf packPlRectangles(DynaBuf h, const void* boxes, uint32_t size) {
    // A trailing partial box is ignored: size 20 packs two boxes, 16 bytes.
    uint32_t bytes = size & ~7u;
    if (bytes == 0) return h;
    h = bufReserve(h, bytes);
    if (!h) return nullptr;
    if (uint64_t{h->size} < uint64_t{h->len} + bytes) return h;  // refused above 4 GB
    const auto* in = static_cast<const uint8_t*>(boxes);
    uint8_t* out = h->buf + h->len;
    for (uint32_t i = 0; i < bytes; i += 8) {
        uint16_t x1 = getCARD16(in + i), y1 = getCARD16(in + i + 2);
        uint16_t x2 = getCARD16(in + i + 4), y2 = getCARD16(in + i + 6);
        out = putLeCARD16(out, x1);
        out = putLeCARD16(out, y1);
        // Corners become extents, so 10,20,110,70 is written as 10,20,100,50; the subtraction
        // wraps at 16 bits.
        out = putLeCARD16(out, static_cast<uint16_t>(x2 - x1));
        out = putLeCARD16(out, static_cast<uint16_t>(y2 - y1));
    }
    h->len += bytes;
    return h;
}
