// Thin arcs and dash stepping on their own: the dash stepper's table; the fast arc
// drawers against the point generator for every size 1-200 (the same pixels, none
// written twice); through the GC, the fast path against the generic one, xor against
// copy, arcs of no size and closed dashed chains.  The pixels themselves are compared
// with Xvfb in zero_arc_real_test.cpp.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "xserver/fb_fixture.h"
#include "xserver/mi/mi.h"
#include "xserver/mi/miarc.h"
#include "xserver/mi/mizerarc.h"

namespace {

xArc arcOf(int x, int y, int w, int h, int a1, int a2) {
    return xArc{int16_t(x), int16_t(y), uint16_t(w), uint16_t(h), int16_t(a1), int16_t(a2)};
}

TEST(MiStepDash, AdvancesThroughTheList) {
    struct Case {
        int dist, index, offset;
        std::vector<uint8_t> dashes;
        int wantIndex, wantOffset;
    };
    const Case cases[] = {
        {0, 0, 0, {4, 4}, 0, 0},
        {3, 0, 0, {4, 4}, 0, 3},
        {4, 0, 0, {4, 4}, 1, 0},
        {6, 0, 0, {4, 4}, 1, 2},          // the second dash with 2 pixels left
        {8, 0, 0, {4, 4}, 0, 0},          // exactly the sum
        {8005, 0, 0, {4, 4}, 1, 1},       // far beyond the sum
        {3, 1, 2, {4, 6}, 1, 5},          // inside the current dash
        {4, 1, 2, {4, 6}, 0, 0},          // to the end of it, wrapping
        {100, 0, 0, {1, 2, 3}, 2, 1},     // position 100 mod 6 = 4
        {12, 0, 0, {5}, 0, 2},            // a list of one entry
        {5, 0, 4, {5}, 0, 4},             // one entry, wrapping once
        {0, 0, 3, {5}, 0, 3},
        {255 * 3 + 7, 1, 254, {255, 255}, 1, 6},  // 509 + 772 = 1281, 261 into the list
    };
    for (const Case& c : cases) {
        int index = c.index, offset = c.offset;
        miStepDash(c.dist, &index, c.dashes.data(), int(c.dashes.size()), &offset);
        EXPECT_EQ(index, c.wantIndex) << "distance " << c.dist << " from " << c.index << "/" << c.offset;
        EXPECT_EQ(offset, c.wantOffset) << "distance " << c.dist << " from " << c.index << "/" << c.offset;
    }
}

// A plain pixel buffer for the drawers (calloc'd: the loops run unoptimised).
struct Canvas {
    int bpp, width, height;
    FbStride stride;
    size_t words;
    std::unique_ptr<FbBits, decltype(&free)> mem;
    FbBits* bits;
    Canvas(int bpp_, int w, int h)
        : bpp(bpp_), width(w), height(h), stride((w * bpp_ + 31) / 32), words(size_t(stride) * size_t(h)),
          mem(static_cast<FbBits*>(calloc(words, sizeof(FbBits))), &free), bits(mem.get()) {}
    bool operator==(const Canvas& o) const { return words == o.words && !memcmp(bits, o.bits, words * sizeof(FbBits)); }
    uint32_t get(int x, int y) const {
        const size_t bit = size_t(x) * size_t(bpp);
        const FbBits word = bits[size_t(y) * size_t(stride) + bit / 32];
        return bpp == 32 ? word : (word >> (bit % 32)) & ((1u << bpp) - 1);
    }
    void set(int x, int y, uint32_t v) {
        const size_t bit = size_t(x) * size_t(bpp);
        FbBits& word = bits[size_t(y) * size_t(stride) + bit / 32];
        const FbBits m = (bpp == 32 ? ~0u : (1u << bpp) - 1) << (bit % 32);
        word = (word & ~m) | ((v << (bit % 32)) & m);
    }
    void toggle(int x, int y) {
        const size_t bit = size_t(x) * size_t(bpp);
        bits[size_t(y) * size_t(stride) + bit / 32] ^= 1u << (bit % 32);
    }
};

// The arcs of one size: full circle and ellipse, partial ones, a full extent from a
// non-zero start, a clockwise one.
std::vector<xArc> arcsOfSize(int s, std::mt19937& rng) {
    const int other = 1 + int(rng() % 200);
    return {arcOf(2, 2, s, s, 0, 23040),
            arcOf(2, 2, s, other, 0, 23040),
            arcOf(2, 2, other, s, 0, 23040),
            arcOf(2, 2, s, s, int(rng() % 23040), int(rng() % 23040)),
            arcOf(2, 2, s, other, int(rng() % 23040), int(rng() % 23040)),
            arcOf(2, 2, s, s, 1000 + int(rng() % 20000), 23040),
            arcOf(2, 2, other, s, int(rng() % 23040), -int(rng() % 23040)),
            arcOf(2, 2, s, s, 2880 + int(rng() % 120) - 60, 5760 + int(rng() % 120) - 60)};
}

TEST(ZeroArcDrawers, WriteThePointGeneratorsPixelsOnce) {
    using Drawer = void (*)(FbBits*, FbStride, int, const xArc*, int, int, FbBits, FbBits);
    const std::pair<int, Drawer> drawers[] = {{8, fbArc8}, {16, fbArc16}, {32, fbArc32}};
    std::mt19937 rng{3};
    std::vector<DDXPointRec> pts(4 * 400 + 16);
    int checked = 0;
    for (int s = 1; s <= 200; s++)
        for (const xArc& arc : arcsOfSize(s, rng)) {
            const int n = int(miZeroArcPts(&arc, pts.data()) - pts.data());
            ASSERT_LE(n, 4 * (std::max(arc.width, arc.height) + std::min(arc.width, arc.height) / 2));
            // Flat ellipses meet themselves on their middle row; circles never repeat
            // a pixel.
            if (arc.width == arc.height) {
                std::vector<char> seen(206 * 206, 0);
                for (int i = 0; i < n; i++) {
                    char& c = seen[size_t(pts[size_t(i)].y * 206 + pts[size_t(i)].x)];
                    ASSERT_FALSE(c) << "a pixel produced twice for " << arc.width << "x" << arc.height << " from "
                                    << arc.angle1 << " by " << arc.angle2;
                    c = 1;
                }
            }
            for (const auto& [bpp, drawer] : drawers) {
                // Toggled by the drawer (and all ones, xor 1) and by each point.
                const int cw = arc.x + arc.width + 2, ch = arc.y + arc.height + 2;
                Canvas ours(bpp, cw, ch), want(bpp, cw, ch);
                drawer(ours.bits, ours.stride, bpp, &arc, 0, 0, ~0u, 1);
                for (int i = 0; i < n; i++) want.toggle(pts[size_t(i)].x, pts[size_t(i)].y);
                ASSERT_TRUE(ours == want) << bpp << " bpp, " << arc.width << "x" << arc.height << " from "
                                                << arc.angle1 << " by " << arc.angle2;
                // Pure stores land on the same pixels, at an origin.
                Canvas stored(bpp, cw + 5, ch + 3), wantStored(bpp, cw + 5, ch + 3);
                drawer(stored.bits, stored.stride, bpp, &arc, 5, 3, 0, 0x5a);
                for (int i = 0; i < n; i++) wantStored.set(pts[size_t(i)].x + 5, pts[size_t(i)].y + 3, 0x5a);
                ASSERT_TRUE(stored == wantStored) << bpp << " bpp, " << arc.width << "x" << arc.height;
            }
            checked++;
        }
    EXPECT_EQ(checked, 200 * 8);
}

// Thin arcs through a pixmap GC.
class ZeroArcOps : public ::testing::Test {
protected:
    PixmapPtr pixmap(int depth, int w, int h) {
        PixmapPtr p = server.screen->CreatePixmap(server.screen, w, h, depth, 0);
        EXPECT_NE(p, nullptr);
        if (p) memset(p->devPrivate, 0, size_t(p->devKind) * size_t(h));
        pixmaps.push_back(p);
        return p;
    }
    GCPtr gc(int depth, int alu, uint32_t fg) {
        GCPtr g = server.gc(depth);
        qortest::changeGC(g, GCFunction | GCForeground, {CARD32(alu), fg});
        gcs.push_back(g);
        return g;
    }
    // Clip rectangles relative to the drawable (nullptr: none).
    static void clip(GCPtr g, std::vector<xRectangle> rects) {
        xRectangle* copy = static_cast<xRectangle*>(malloc(std::max<size_t>(1, rects.size()) * sizeof(xRectangle)));
        if (!rects.empty()) memcpy(copy, rects.data(), rects.size() * sizeof(xRectangle));
        g->funcs->ChangeClip(g, CT_UNSORTED, copy, int(rects.size()));
    }
    static void draw(PixmapPtr p, GCPtr g, std::vector<xArc> arcs) {
        ValidateGC(&p->drawable, g);
        g->ops->PolyArc(&p->drawable, g, int(arcs.size()), arcs.data());
    }
    static bool same(PixmapPtr a, PixmapPtr b) {
        return memcmp(a->devPrivate, b->devPrivate, size_t(a->devKind) * size_t(a->drawable.height)) == 0;
    }
    static int setPixels(PixmapPtr p) {
        int n = 0;
        for (int y = 0; y < p->drawable.height; y++)
            for (int x = 0; x < p->drawable.width; x++) n += qortest::fbPixel(p, x, y) != 0;
        return n;
    }
    void TearDown() override {
        for (GCPtr g : gcs) FreeGC(g, 0);
        for (PixmapPtr p : pixmaps)
            if (p) server.screen->DestroyPixmap(p);
    }
    static qortest::FbScreenOptions options() {
        qortest::FbScreenOptions o;
        o.depth16 = true;
        return o;
    }
    qortest::FbServer server{options()};
    std::vector<GCPtr> gcs;
    std::vector<PixmapPtr> pixmaps;
};

TEST_F(ZeroArcOps, XorCircleOfTenEqualsCopyCircle) {
    PixmapPtr copied = pixmap(8, 16, 16), xored = pixmap(8, 16, 16);
    draw(copied, gc(8, GXcopy, 0xff), {arcOf(2, 2, 10, 10, 0, 23040)});
    draw(xored, gc(8, 6, 0xff), {arcOf(2, 2, 10, 10, 0, 23040)});
    EXPECT_TRUE(same(copied, xored));
    EXPECT_GT(setPixels(copied), 20);
}

// The fast drawers (arc box inside the clip) against the generic stepper (the clip
// leaves out one pixel of the arc's box that the arc does not touch), with xor: every
// size 1-200 at each depth the fast drawers take.
TEST_F(ZeroArcOps, FastPathEqualsGenericPath) {
    std::mt19937 rng{5};
    for (int depth : {8, 16, 32}) {
        PixmapPtr fast = pixmap(depth, 208, 208), generic = pixmap(depth, 208, 208);
        GCPtr gFast = gc(depth, 6, 0x00a5c3e1), gGeneric = gc(depth, 6, 0x00a5c3e1);
        for (int s = 1; s <= 200; s++)
            for (const xArc& arc : arcsOfSize(s, rng)) {
                memset(fast->devPrivate, 0, size_t(fast->devKind) * 208);
                memset(generic->devPrivate, 0, size_t(generic->devKind) * 208);
                draw(fast, gFast, {arc});
                // An untouched pixel of the box, nearest the centre along its row;
                // arcs that cover their whole box keep the centre out and skip it.
                int cx = arc.x + arc.width / 2, cy = arc.y + arc.height / 2;
                for (int x = arc.x; x <= arc.x + arc.width; x++)
                    if (!qortest::fbPixel(fast, x, cy)) {
                        cx = x;
                        if (x >= arc.x + arc.width / 2) break;
                    }
                clip(gGeneric, {{0, 0, 208, uint16_t(cy)},
                                {0, int16_t(cy), uint16_t(cx), 1},
                                {int16_t(cx + 1), int16_t(cy), uint16_t(207 - cx), 1},
                                {0, int16_t(cy + 1), 208, uint16_t(207 - cy)}});
                draw(generic, gGeneric, {arc});
                qortest::fbSetPixel(generic, cx, cy, qortest::fbPixel(fast, cx, cy));
                ASSERT_TRUE(same(fast, generic)) << "depth " << depth << ", " << arc.width << "x" << arc.height
                                                 << " from " << arc.angle1 << " by " << arc.angle2;
            }
    }
}

TEST_F(ZeroArcOps, ArcsOfNoSizeDrawNothing) {
    struct Style {
        int line, fill;
    };
    for (const Style st : {Style{0, 0}, Style{1, 0}, Style{2, 0}, Style{0, 2}, Style{2, 3}})
        for (int depth : {1, 8, 24}) {
            PixmapPtr p = pixmap(depth, 20, 20);
            GCPtr g = gc(depth, GXcopy, 1);
            qortest::changeGC(g, GCLineStyle | GCFillStyle, {CARD32(st.line), CARD32(st.fill)});
            draw(p, g, {arcOf(5, 5, 0, 0, 0, 23040), arcOf(9, 3, 0, 0, 100, -9000), arcOf(0, 0, 0, 0, 0, 0)});
            EXPECT_EQ(setPixels(p), 0) << "line style " << st.line << ", fill style " << st.fill << ", depth " << depth;
        }
}

// A closed chain of dashed arcs in one request, with a dash longer than the chain and
// xor: the shared ends and the closing pixel are each drawn once, so xor equals copy.
TEST_F(ZeroArcOps, ClosedDashedChainDrawsEachPixelOnce) {
    for (int depth : {8, 32, 1})
        for (int sign : {1, -1}) {
            PixmapPtr copied = pixmap(depth, 64, 64), xored = pixmap(depth, 64, 64);
            std::vector<xArc> chain;
            for (int k = 0; k < 4; k++) chain.push_back(arcOf(4, 6, 50, 37, 1000 + sign * k * 5760, sign * 5760));
            GCPtr c = gc(depth, GXcopy, 1), x = gc(depth, 6, 1);
            for (GCPtr g : {c, x}) {
                qortest::changeGC(g, GCLineStyle, {1});
                // A single long on dash (stored twice, as an odd list is).
                unsigned char* list = static_cast<unsigned char*>(malloc(2));
                list[0] = list[1] = 255;
                g->dash = list;
                g->numInDashList = 2;
                g->stateChanges |= GCDashList;
            }
            draw(copied, c, chain);
            draw(xored, x, chain);
            EXPECT_TRUE(same(copied, xored)) << "depth " << depth << ", direction " << sign;
            EXPECT_GT(setPixels(copied), 100);
        }
}

// The last arc of a chain is a single pixel that is both the previous arc's last
// pixel (skipped: the dash goes on) and the chain's first (not drawn twice): it adds
// nothing, and drawing ends.
TEST_F(ZeroArcOps, OnePixelLastArcThatContinuesAndClosesDrawsNothing) {
    for (int sign : {1, -1}) {
        PixmapPtr both = pixmap(8, 8, 8), first = pixmap(8, 8, 8);
        GCPtr g = gc(8, GXcopy, 1);
        qortest::changeGC(g, GCLineStyle, {1});
        draw(both, g, {arcOf(2, 2, 2, 2, 0, sign * 320), arcOf(2, 2, 2, 2, sign * 320, sign)});
        draw(first, g, {arcOf(2, 2, 2, 2, 0, sign * 320)});
        EXPECT_TRUE(same(both, first)) << "direction " << sign;
        EXPECT_GT(setPixels(first), 0);
    }
}

}  // namespace
