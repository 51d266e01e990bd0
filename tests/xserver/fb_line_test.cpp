// Zero-width lines on the framebuffer test screen (zero-line bias 216): the pixel
// sets of known polylines and segments, cap styles, clip splits, dash phases, the
// symmetry of a segment and its reverse, the direct drawers against the general path
// and the 32-bit segment kernel's forms against each other.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <utility>
#include <vector>

#include "foundation/cpu_support.h"
#include "xserver/fb/kpzkernels.h"
#include "xserver/fb_fixture.h"
#include "xserver/mi/mi.h"
#include "xserver/mi/mipoly.h"

namespace qortest {
namespace {

using Pixels = std::set<std::pair<int, int>>;

class FbLine : public ::testing::Test {
protected:
    FbLine() : server(FbScreenOptions{true}) {}
    ~FbLine() override {
        for (GCPtr g : gcs) FreeScratchGC(g);
        for (PixmapPtr p : pixmaps) server.screen->DestroyPixmap(p);
        kpzCPU = savedCpu;
    }
    PixmapPtr pixmap(int w, int h, int depth) {
        PixmapPtr p = server.screen->CreatePixmap(server.screen, w, h, depth, 0);
        memset(p->devPrivate, 0, size_t(p->devKind) * size_t(h));
        pixmaps.push_back(p);
        return p;
    }
    // A GC of the pixmap's depth: GXcopy, foreground 1, the given line and cap styles.
    GCPtr gc(PixmapPtr p, int lineStyle = LineSolid, int capStyle = CapButt) {
        GCPtr g = server.gc(p->drawable.depth);
        gcs.push_back(g);
        changeGC(g, GCForeground | GCBackground | GCLineStyle | GCCapStyle, {1, 2, CARD32(lineStyle), CARD32(capStyle)});
        ValidateGC(&p->drawable, g);
        return g;
    }
    void clip(GCPtr g, PixmapPtr p, std::vector<xRectangle> rects) {
        auto* copy = static_cast<xRectangle*>(malloc(sizeof(xRectangle) * (rects.size() + 1)));
        memcpy(copy, rects.data(), sizeof(xRectangle) * rects.size());
        g->funcs->ChangeClip(g, CT_UNSORTED, copy, int(rects.size()));
        ValidateGC(&p->drawable, g);
    }
    void dashes(GCPtr g, PixmapPtr p, std::vector<uint8_t> list, int offset) {
        auto* d = static_cast<unsigned char*>(malloc(list.size()));
        memcpy(d, list.data(), list.size());
        if (g->dash != DefaultDash) free(g->dash);
        g->dash = d;
        g->numInDashList = uint16_t(list.size());
        g->dashOffset = uint16_t(offset);
        g->stateChanges |= GCDashList | GCDashOffset;
        ValidateGC(&p->drawable, g);
    }
    static Pixels lit(PixmapPtr p) {
        Pixels s;
        for (int y = 0; y < p->drawable.height; y++)
            for (int x = 0; x < p->drawable.width; x++)
                if (fbPixel(p, x, y)) s.insert({x, y});
        return s;
    }
    static std::vector<uint32_t> image(PixmapPtr p) {
        std::vector<uint32_t> v;
        for (int y = 0; y < p->drawable.height; y++)
            for (int x = 0; x < p->drawable.width; x++) v.push_back(fbPixel(p, x, y));
        return v;
    }
    void clear(PixmapPtr p) { memset(p->devPrivate, 0, size_t(p->devKind) * size_t(p->drawable.height)); }

    FbServer server;
    std::vector<PixmapPtr> pixmaps;
    std::vector<GCPtr> gcs;
    uint32_t savedCpu = kpzCPU;
};

TEST_F(FbLine, TheScreenCarriesTheBias216) { EXPECT_EQ(miGetZeroLineBias(server.screen), 216u); }

// The corner polyline, closed and open, on the direct drawers and the general path
// (a dash list of one long dash draws every pixel like a solid line).
TEST_F(FbLine, PolylineDrawsEachVertexOnce) {
    for (int depth : {1, 8, 16, 24}) {
        for (bool general : {false, true}) {
            SCOPED_TRACE(testing::Message() << "depth " << depth << (general ? ", general path" : ", direct"));
            PixmapPtr p = pixmap(20, 20, depth);
            GCPtr g = gc(p, general ? LineOnOffDash : LineSolid);
            if (general) dashes(g, p, {255, 1}, 0);
            changeGC(g, GCFunction, {6});  // GXxor: a pixel drawn twice would vanish
            ValidateGC(&p->drawable, g);
            DDXPointRec corner[] = {{0, 0}, {10, 0}, {10, 10}};
            g->ops->Polylines(&p->drawable, g, CoordModeOrigin, 3, corner);
            Pixels want;
            for (int x = 0; x <= 10; x++) want.insert({x, 0});
            for (int y = 1; y <= 10; y++) want.insert({10, y});
            EXPECT_EQ(lit(p).size(), 21u);
            EXPECT_EQ(lit(p), want);

            clear(p);
            DDXPointRec closed[] = {{0, 0}, {10, 0}, {10, 10}, {0, 0}};
            g->ops->Polylines(&p->drawable, g, CoordModeOrigin, 4, closed);
            if (!general && depth != 1)  // depth 1 has no direct drawer
                EXPECT_EQ(fbPixel(p, 0, 0), 1u) << "the closing point is drawn once";
            else
                EXPECT_EQ(fbPixel(p, 0, 0), 0u) << "the general path draws the last point again";
            EXPECT_EQ(fbPixel(p, 5, 5), 1u);

            // CoordModePrevious: the same corner as relative steps.
            clear(p);
            DDXPointRec rel[] = {{0, 0}, {10, 0}, {0, 10}};
            g->ops->Polylines(&p->drawable, g, CoordModePrevious, 3, rel);
            EXPECT_EQ(lit(p), want);
        }
    }
}

TEST_F(FbLine, CapNotLastLeavesOutTheEndPointEitherWay) {
    struct Case {
        xSegment seg;
        int from, to;
    } cases[] = {{{0, 0, 5, 0}, 0, 4}, {{5, 0, 0, 0}, 1, 5}, {{2, 0, 9, 0}, 2, 8}, {{9, 0, 2, 0}, 3, 9}};
    for (int depth : {4, 8, 16, 32})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "depth " << depth << ", x " << c.seg.x1 << " to " << c.seg.x2);
            PixmapPtr p = pixmap(12, 2, depth);
            GCPtr g = gc(p, LineSolid, CapNotLast);
            xSegment s = c.seg;
            g->ops->PolySegment(&p->drawable, g, 1, &s);
            Pixels want;
            for (int x = c.from; x <= c.to; x++) want.insert({x, 0});
            EXPECT_EQ(lit(p), want);
        }
}

TEST_F(FbLine, LengthZeroDrawsOnePixelOnlyWithTheLastPoint) {
    for (int cap : {CapNotLast, CapButt}) {
        PixmapPtr p = pixmap(8, 8, 8);
        GCPtr g = gc(p, LineSolid, cap);
        xSegment s{3, 4, 3, 4};
        g->ops->PolySegment(&p->drawable, g, 1, &s);
        EXPECT_EQ(lit(p).size(), cap == CapNotLast ? 0u : 1u);
        int dash = 0;
        fbSegment(&p->drawable, g, 5, 5, 5, 5, TRUE, &dash);
        EXPECT_EQ(fbPixel(p, 5, 5), 1u);
        EXPECT_EQ(dash, 1);
    }
}

// The pixels of a segment do not depend on how the clip cuts it.
TEST_F(FbLine, ClipSplitGivesTheUnclippedPixels) {
    PixmapPtr whole = pixmap(16, 8, 8), split = pixmap(16, 8, 8);
    GCPtr a = gc(whole), b = gc(split);
    // Boxes side by side in one band merge, so the right part starts a row lower:
    // the line's first pixel lies in a box of its own.
    clip(b, split, {{0, 0, 5, 8}, {5, 1, 11, 7}});
    ASSERT_GE(RegionNumRects(b->pCompositeClip), 2);
    xSegment s{0, 0, 10, 3};
    a->ops->PolySegment(&whole->drawable, a, 1, &s);
    b->ops->PolySegment(&split->drawable, b, 1, &s);
    EXPECT_EQ(lit(whole).size(), 11u);
    EXPECT_EQ(lit(split), lit(whole));

    // Random segments through a clip of many boxes against the unclipped drawing
    // masked by the same boxes.
    std::mt19937 rng(5);
    PixmapPtr big = pixmap(64, 48, 8), cut = pixmap(64, 48, 8);
    GCPtr gb = gc(big), gcut = gc(cut, LineOnOffDash);
    dashes(gcut, cut, {255, 1}, 0);  // the general path, every pixel on
    std::vector<xRectangle> boxes = {{0, 0, 20, 10}, {25, 0, 39, 10}, {3, 14, 17, 20}, {30, 12, 9, 30}, {0, 40, 64, 8}};
    clip(gcut, cut, boxes);
    auto inside = [&](int x, int y) {
        for (const xRectangle& r : boxes)
            if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) return true;
        return false;
    };
    for (int i = 0; i < 400; i++) {
        clear(big);
        clear(cut);
        xSegment seg{int16_t(int(rng() % 200) - 70), int16_t(int(rng() % 160) - 55), int16_t(int(rng() % 200) - 70),
                     int16_t(int(rng() % 160) - 55)};
        gb->ops->PolySegment(&big->drawable, gb, 1, &seg);
        gcut->ops->PolySegment(&cut->drawable, gcut, 1, &seg);
        Pixels want;
        for (const auto& px : lit(big))
            if (inside(px.first, px.second)) want.insert(px);
        ASSERT_EQ(lit(cut), want) << "segment " << seg.x1 << "," << seg.y1 << " to " << seg.x2 << "," << seg.y2;
    }
}

// At the bias 216 a segment drawn from either end covers the same pixels.
TEST_F(FbLine, SegmentsAndTheirReversesAgree) {
    PixmapPtr p = pixmap(8, 4, 8);
    GCPtr g = gc(p);
    xSegment s{0, 0, 4, 2};
    g->ops->PolySegment(&p->drawable, g, 1, &s);
    const Pixels want = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}};
    EXPECT_EQ(lit(p), want);
    clear(p);
    xSegment r{4, 2, 0, 0};
    g->ops->PolySegment(&p->drawable, g, 1, &r);
    EXPECT_EQ(lit(p), want);

    // 200,000 random segments, each inside or across a 96 x 96 pixmap, drawn with
    // GXxor forwards and backwards: the pixmap returns to 0 when both give the same
    // pixels.  Depth 8 takes the direct drawers, depth 4 the general path.
    for (int depth : {8, 4}) {
        PixmapPtr q = pixmap(96, 96, depth);
        GCPtr x = gc(q);
        changeGC(x, GCFunction, {6});
        ValidateGC(&q->drawable, x);
        std::mt19937 rng{uint32_t(depth)};
        for (int round = 0; round < 1000; round++) {
            xSegment segs[200];
            for (xSegment& sg : segs) {
                const int reach = round % 4 == 0 ? 300 : 20;
                sg = {int16_t(int(rng() % unsigned(96 + 2 * reach)) - reach),
                      int16_t(int(rng() % unsigned(96 + 2 * reach)) - reach),
                      int16_t(int(rng() % unsigned(96 + 2 * reach)) - reach),
                      int16_t(int(rng() % unsigned(96 + 2 * reach)) - reach)};
            }
            x->ops->PolySegment(&q->drawable, x, 100, segs);
            for (int i = 0; i < 100; i++) segs[100 + i] = {segs[i].x2, segs[i].y2, segs[i].x1, segs[i].y1};
            x->ops->PolySegment(&q->drawable, x, 100, segs + 100);
        }
        EXPECT_TRUE(lit(q).empty()) << "depth " << depth << ": " << lit(q).size() << " pixels differ";
    }
}

TEST_F(FbLine, DashPhaseAndContinuation) {
    // (4, 4) at offset 6: the line starts in the odd dash with 2 pixels left.
    PixmapPtr p = pixmap(24, 2, 8);
    GCPtr g = gc(p, LineOnOffDash);
    dashes(g, p, {4, 4}, 6);
    xSegment s{0, 0, 19, 0};
    g->ops->PolySegment(&p->drawable, g, 1, &s);
    Pixels want;
    for (int x = 0; x < 20; x++)
        if ((x + 6) % 8 < 4) want.insert({x, 0});
    EXPECT_EQ(lit(p), want);

    // A polyline carries the dash on across its corner; separate segments restart it.
    PixmapPtr q = pixmap(16, 16, 8), r = pixmap(16, 16, 8);
    GCPtr gq = gc(q, LineOnOffDash), gr = gc(r, LineOnOffDash);
    dashes(gq, q, {3, 2}, 0);
    dashes(gr, r, {3, 2}, 0);
    DDXPointRec corner[] = {{0, 0}, {6, 0}, {6, 9}};
    gq->ops->Polylines(&q->drawable, gq, CoordModeOrigin, 3, corner);
    // Along the path, pixel k (k = 0 .. 15, the corner at 6) is on when k mod 5 < 3.
    Pixels path;
    for (int k = 0; k <= 15; k++)
        if (k % 5 < 3) path.insert(k <= 6 ? std::make_pair(k, 0) : std::make_pair(6, k - 6));
    EXPECT_EQ(lit(q), path);
    xSegment two[] = {{0, 0, 6, 0}, {6, 1, 6, 9}};
    gr->ops->PolySegment(&r->drawable, gr, 2, two);
    Pixels restart;
    for (int k = 0; k <= 6; k++)
        if (k % 5 < 3) restart.insert({k, 0});
    for (int k = 0; k <= 8; k++)
        if (k % 5 < 3) restart.insert({6, k + 1});
    EXPECT_EQ(lit(r), restart);

    // fbSegment hands on the offset plus the segment's pixels.
    int off = 7;
    fbSegment(&q->drawable, gq, 0, 0, 9, 4, TRUE, &off);
    EXPECT_EQ(off, 7 + 10);
    fbSegment(&q->drawable, gq, 0, 0, 9, 4, FALSE, &off);
    EXPECT_EQ(off, 17 + 9);
}

TEST_F(FbLine, DoubleDashedStippledLinesKeepTheForeground) {
    PixmapPtr p = pixmap(32, 8, 24);
    PixmapPtr stip = pixmap(3, 2, 1);
    memset(stip->devPrivate, 0xFF, size_t(stip->devKind) * 2);
    GCPtr g = gc(p, LineDoubleDash);
    ChangeGCVal v[4];
    v[0].val = 0x112233;
    v[1].val = 0x445566;
    v[2].val = FillStippled;
    v[3].ptr = stip;
    ASSERT_EQ(ChangeGC(nullptr, g, GCForeground | GCBackground | GCFillStyle | GCStipple, v), Success);
    ValidateGC(&p->drawable, g);
    dashes(g, p, {2, 3}, 0);
    xSegment s{0, 1, 20, 1};
    g->ops->PolySegment(&p->drawable, g, 1, &s);
    EXPECT_EQ(g->fgPixel, 0x112233u);
    EXPECT_EQ(fbGetGCPrivate(g)->fg, 0x112233u);
    for (int x = 0; x <= 20; x++) EXPECT_EQ(fbPixel(p, x, 1), x % 5 < 2 ? 0x112233u : 0x445566u) << "x " << x;
}

// The direct drawers give the general path's pixels: the same requests with a clip
// of two boxes that together cover the pixmap take fbZeroLine and fbZeroSegment.
TEST_F(FbLine, DirectDrawersMatchTheGeneralPath) {
    std::mt19937 rng(11);
    for (int depth : {8, 16, 24}) {
        for (int alu : {3, 6, 10}) {
            PixmapPtr a = pixmap(50, 40, depth), b = pixmap(50, 40, depth);
            GCPtr ga = gc(a), gb = gc(b);
            for (auto [g, p] : {std::make_pair(ga, a), std::make_pair(gb, b)}) {
                changeGC(g, GCFunction | GCForeground, {CARD32(alu), 0x5A3C96u});
                ValidateGC(&p->drawable, g);
            }
            clip(gb, b, {{0, 0, 50, 17}, {0, 17, 50, 23}});
            for (int i = 0; i < 300; i++) {
                xSegment segs[4];
                for (xSegment& s : segs) {
                    s = {int16_t(int(rng() % 80) - 15), int16_t(int(rng() % 70) - 15), int16_t(int(rng() % 80) - 15),
                         int16_t(int(rng() % 70) - 15)};
                    if (i % 3 == 0) s.y2 = s.y1;
                }
                ga->ops->PolySegment(&a->drawable, ga, 4, segs);
                gb->ops->PolySegment(&b->drawable, gb, 4, segs);
                DDXPointRec pts[5] = {{segs[0].x1, segs[0].y1}, {segs[0].x2, segs[0].y2}, {segs[1].x1, segs[1].y1},
                                      {segs[2].x2, segs[2].y2}, {int16_t(rng() % 50), int16_t(rng() % 40)}};
                DDXPointRec copy[5];
                memcpy(copy, pts, sizeof pts);
                ga->ops->Polylines(&a->drawable, ga, CoordModeOrigin, 5, pts);
                gb->ops->Polylines(&b->drawable, gb, CoordModeOrigin, 5, copy);
            }
            EXPECT_EQ(image(a), image(b)) << "depth " << depth << ", function " << alu;
        }
    }
}

// Every form of the 32-bit segment kernel draws the general path's pixels, for pure
// stores and for merges, on horizontal runs of every length and on other segments.
TEST_F(FbLine, SegmentKernelFormsAgree) {
    for (const auto& form : kpzPolySegment32Forms) {
        if (!kpzFormRuns(form.needs, cpuSupport())) continue;
        for (int alu : {3, 6}) {
            SCOPED_TRACE(testing::Message() << form.name << ", function " << alu);
            PixmapPtr a = pixmap(70, 30, 32), b = pixmap(70, 30, 32);
            GCPtr ga = gc(a, LineSolid, CapNotLast), gb = gc(b, LineSolid, CapNotLast);
            changeGC(ga, GCFunction | GCForeground, {CARD32(alu), 0xC0FFEEu});
            changeGC(gb, GCFunction | GCForeground, {CARD32(alu), 0xC0FFEEu});
            ValidateGC(&a->drawable, ga);
            ValidateGC(&b->drawable, gb);
            std::vector<xSegment> segs;
            for (int len = -12; len <= 12; len++) segs.push_back({int16_t(30), int16_t(2 + (len + 12)),
                                                                  int16_t(30 + len), int16_t(2 + (len + 12))});
            segs.push_back({0, 0, 69, 29});
            segs.push_back({69, 1, 0, 1});
            segs.push_back({-5, 28, 80, 28});  // clipped
            std::vector<xSegment> copy = segs;
            form.fn(&a->drawable, ga, int(segs.size()), segs.data());
            fbZeroSegment(&b->drawable, gb, int(copy.size()), copy.data());
            EXPECT_EQ(image(a), image(b));
        }
    }
}

// A solid polyline of width 3 reaches the wide-line code: a band 3 pixels wide
// along the line, ends cut square.
TEST_F(FbLine, WidePolylinesReachTheWideLineCode) {
    PixmapPtr p = pixmap(16, 16, 8);
    GCPtr g = gc(p);
    changeGC(g, GCLineWidth, {3});
    ValidateGC(&p->drawable, g);
    DDXPointRec pts[] = {{2, 5}, {12, 5}};
    g->ops->Polylines(&p->drawable, g, CoordModeOrigin, 2, pts);
    Pixels want;
    for (int y = 4; y <= 6; y++)
        for (int x = 2; x < 12; x++) want.insert({x, y});
    EXPECT_EQ(lit(p), want);
}

TEST_F(FbLine, FixCoordModePreviousWrapsAtSixteenBits) {
    DDXPointRec pts[] = {{32000, -5}, {1000, 10}, {-3, -32768}};
    fbFixCoordModePrevious(3, pts);
    EXPECT_EQ(pts[0].x, 32000);
    EXPECT_EQ(pts[1].x, int16_t(33000 - 65536));
    EXPECT_EQ(pts[1].y, 5);
    EXPECT_EQ(pts[2].x, int16_t(33000 - 65536 - 3));
    EXPECT_EQ(pts[2].y, int16_t(5 - 32768));
}

// A segment of width 3 reaches the wide-line code as a two-point polyline: a band 3
// pixels wide, ends cut square.
TEST_F(FbLine, WideSegmentsReachTheWideLineCode) {
    PixmapPtr p = pixmap(16, 16, 8);
    GCPtr g = gc(p);
    changeGC(g, GCLineWidth, {3});
    ValidateGC(&p->drawable, g);
    xSegment s{1, 5, 10, 5};
    g->ops->PolySegment(&p->drawable, g, 1, &s);
    Pixels want;
    for (int y = 4; y <= 6; y++)
        for (int x = 1; x < 10; x++) want.insert({x, y});
    EXPECT_EQ(lit(p), want);
}

}  // namespace
}  // namespace qortest
