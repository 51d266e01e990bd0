// A server generation over the framebuffer test screen, with helpers to make GCs and
// read pixels; every pixmap must be gone when the screen goes.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "support/xscreen/fb_screen.h"
#include "xserver/core_fixture.h"
#include "xserver/fb/fb.h"

// Boxes compare field by field (pixman's box type has no operator of its own).
inline bool operator==(const BoxRec& a, const BoxRec& b) {
    return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}

namespace qortest {

class FbServer : public CoreServer {
public:
    explicit FbServer(const FbScreenOptions& options = {}) {
        dixResetPrivates();
        screen = fbScreenAdd(options);
        EXPECT_NE(screen, nullptr);
    }
    ~FbServer() {
        FreeAllResources();
        if (screen) fbScreenRemove(screen);
        EXPECT_EQ(fbScreenPixmaps(), 0) << "pixmaps left when the screen went";
        dixResetPrivates();
    }
    // A GC of the depth, made the way the core makes one (every attribute changed).
    GCPtr gc(int depth) { return CreateScratchGC(screen, unsigned(depth)); }
    ScreenPtr screen = nullptr;
};

// Sets attributes through the core's ChangeGC (no pixmap-valued ones).
inline void changeGC(GCPtr gc, BITS32 mask, std::vector<CARD32> values) {
    std::vector<ChangeGCVal> v(values.size());
    for (size_t i = 0; i < values.size(); i++) v[i].val = values[i];
    ASSERT_EQ(ChangeGC(nullptr, gc, mask, v.data()), Success);
}

// The pixel (x, y) of a pixmap of any pixel size.
inline uint32_t fbPixel(PixmapPtr p, int x, int y) {
    const uint8_t* row = static_cast<const uint8_t*>(p->devPrivate) + size_t(y) * size_t(p->devKind);
    const int bpp = p->drawable.bitsPerPixel;
    const size_t bit = size_t(x) * size_t(bpp);
    const uint32_t word = reinterpret_cast<const uint32_t*>(row)[bit / 32];
    return bpp == 32 ? word : (word >> (bit % 32)) & ((1u << bpp) - 1);
}
inline void fbSetPixel(PixmapPtr p, int x, int y, uint32_t v) {
    uint8_t* row = static_cast<uint8_t*>(p->devPrivate) + size_t(y) * size_t(p->devKind);
    const int bpp = p->drawable.bitsPerPixel;
    const size_t bit = size_t(x) * size_t(bpp);
    uint32_t& word = reinterpret_cast<uint32_t*>(row)[bit / 32];
    if (bpp == 32) {
        word = v;
        return;
    }
    const uint32_t m = ((1u << bpp) - 1) << (bit % 32);
    word = (word & ~m) | ((v << (bit % 32)) & m);
}

// The X11 core protocol's raster functions, bit by bit over whole words.
inline uint32_t protocolRop(int alu, uint32_t src, uint32_t dst) {
    switch (alu) {
        case 0: return 0;                   // clear
        case 1: return src & dst;           // and
        case 2: return src & ~dst;          // andReverse
        case 3: return src;                 // copy
        case 4: return ~src & dst;          // andInverted
        case 5: return dst;                 // noop
        case 6: return src ^ dst;           // xor
        case 7: return src | dst;           // or
        case 8: return ~src & ~dst;         // nor
        case 9: return ~src ^ dst;          // equiv
        case 10: return ~dst;               // invert
        case 11: return src | ~dst;         // orReverse
        case 12: return ~src;               // copyInverted
        case 13: return ~src | dst;         // orInverted
        case 14: return ~src | ~dst;        // nand
        default: return 0xFFFFFFFFu;        // set
    }
}
// A pixel after the function with the plane mask: planes outside the mask keep
// their value.
inline uint32_t protocolPixel(int alu, uint32_t src, uint32_t dst, uint32_t pm) {
    return (protocolRop(alu, src, dst) & pm) | (dst & ~pm);
}

}  // namespace qortest
