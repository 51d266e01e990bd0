// Wide arcs with caps, joins and dashes on their own: the segment, cap and join
// records of miComputeArcs, each pixel touched once in the scratch-bitmap mode, the
// caller's arcs left alone, the scratch bitmap's size, and failed allocations (an
// allocator double, a screen whose GCs or pixmaps cannot be made) drawing what they
// may without leaks.  The pixels themselves are compared with Xvfb in
// wide_arc_join_real_test.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "xserver/fb_fixture.h"
#include "xserver/mi/miarc.h"

namespace {

xArc arcOf(int x, int y, int w, int h, int a1, int a2) {
    return xArc{int16_t(x), int16_t(y), uint16_t(w), uint16_t(h), int16_t(a1), int16_t(a2)};
}

// Fails the first allocation of exactly `failSize` bytes (0: none).
struct AllocDouble {
    static inline size_t failSize = 0;
    static inline int failed = 0;
    static void* realloc_(void* p, size_t n) {
        if (failSize && n == failSize && !failed) {
            failed++;
            return nullptr;
        }
        return realloc(p, n);
    }
};

// The depth-1 pixmaps asked of the screen.
struct PixmapLog {
    static inline std::vector<std::pair<int, int>> sizes;
    static inline bool fail = false;
    static inline CreatePixmapProcPtr real = nullptr;
    static PixmapPtr create(ScreenPtr s, int w, int h, int depth, unsigned hint) {
        if (depth == 1) {
            sizes.emplace_back(w, h);
            if (fail) return nullptr;
        }
        return real(s, w, h, depth, hint);
    }
};

Bool failCreateGC(GCPtr) { return FALSE; }

class WideArcJoin : public ::testing::Test {
protected:
    void SetUp() override {
        pix = server.screen->CreatePixmap(server.screen, 120, 100, 8, 0);
        ASSERT_NE(pix, nullptr);
        gc = server.gc(8);
        PixmapLog::real = server.screen->CreatePixmap;
        server.screen->CreatePixmap = PixmapLog::create;
        PixmapLog::sizes.clear();
        PixmapLog::fail = false;
        AllocDouble::failSize = 0;
        AllocDouble::failed = 0;
    }
    void TearDown() override {
        miSetWideArcAllocator(nullptr);
        server.screen->CreatePixmap = PixmapLog::real;
        FreeGC(gc, 0);
        server.screen->DestroyPixmap(pix);
    }
    // Clears the pixmap to 0 and draws the arcs with foreground 1 (0xff for xor).
    void draw(int alu, int lw, std::vector<xArc> arcs, int lineStyle = 0, int cap = 1, int join = 0) {
        memset(pix->devPrivate, 0, size_t(pix->devKind) * 100);
        qortest::changeGC(gc, GCFunction | GCForeground | GCBackground | GCLineWidth | GCLineStyle | GCCapStyle |
                                  GCJoinStyle,
                          {CARD32(alu), 0xff, 0x40, CARD32(lw), CARD32(lineStyle), CARD32(cap), CARD32(join)});
        ValidateGC(&pix->drawable, gc);
        gc->ops->PolyArc(&pix->drawable, gc, int(arcs.size()), arcs.data());
    }
    std::vector<uint8_t> pixels() const {
        std::vector<uint8_t> v;
        for (int y = 0; y < 100; y++)
            for (int x = 0; x < 120; x++) v.push_back(uint8_t(qortest::fbPixel(pix, x, y)));
        return v;
    }
    int painted() const {
        int n = 0;
        for (uint8_t p : pixels()) n += p != 0;
        return n;
    }
    qortest::FbServer server;
    PixmapPtr pix = nullptr;
    GCPtr gc = nullptr;
};

// One rendered piece whose parts overlap: two joined arcs with their round caps and
// join, a closed loop of four joined quarters, and an arc of more than a full turn;
// solid or on-off dashed (all dashes of a chain are one piece).
const std::vector<std::vector<xArc>> kOverlapping = {
    {arcOf(10, 10, 60, 60, 0, 8000), arcOf(10, 10, 60, 60, 8000, 9000)},
    {arcOf(20, 20, 50, 50, 0, 5760), arcOf(20, 20, 50, 50, 5760, 5760), arcOf(20, 20, 50, 50, 11520, 5760),
     arcOf(20, 20, 50, 50, 17280, 5760)},
    {arcOf(10, 10, 80, 60, 1000, 30000)},
};

TEST_F(WideArcJoin, ScratchModeTouchesEachPixelOnce) {
    for (size_t i = 0; i < kOverlapping.size(); i++)
        for (int lineStyle : {0, 1}) {
            draw(GXcopy, 13, kOverlapping[i], lineStyle, 2, 1);
            std::vector<uint8_t> copy = pixels();
            draw(0x6 /* xor */, 13, kOverlapping[i], lineStyle, 2, 1);
            EXPECT_EQ(pixels(), copy) << "case " << i << " line style " << lineStyle;
            EXPECT_GT(painted(), 100);
        }
}

TEST_F(WideArcJoin, ScratchModeLeavesTheCallersArcsAndBoundsItsBitmap) {
    std::vector<xArc> arcs = {arcOf(30, 25, 40, 30, 0, 9000), arcOf(50, 40, 20, 20, 100, 12000)};
    const std::vector<xArc> before = arcs;
    const int lw = 9;
    memset(pix->devPrivate, 0, size_t(pix->devKind) * 100);
    qortest::changeGC(gc, GCFunction | GCForeground | GCLineWidth, {0x6, 0xff, CARD32(lw)});
    ValidateGC(&pix->drawable, gc);
    gc->ops->PolyArc(&pix->drawable, gc, int(arcs.size()), arcs.data());
    EXPECT_EQ(memcmp(arcs.data(), before.data(), sizeof(xArc) * arcs.size()), 0);
    EXPECT_GT(painted(), 0);
    // One bitmap: the arcs' box (30..70, 25..60) widened by (lw + 1) / 2.
    ASSERT_EQ(PixmapLog::sizes.size(), 1u);
    EXPECT_EQ(PixmapLog::sizes[0], std::make_pair(40 + 2 * 5, 35 + 2 * 5));
    // Clipped to the drawable; nothing at all when the box misses it.
    PixmapLog::sizes.clear();
    draw(0x6, lw, {arcOf(100, 90, 40, 40, 0, 5000)});
    ASSERT_EQ(PixmapLog::sizes.size(), 1u);
    EXPECT_EQ(PixmapLog::sizes[0], std::make_pair(120 - 95, 100 - 85));
    PixmapLog::sizes.clear();
    draw(0x6, lw, {arcOf(200, 10, 20, 20, 0, 5000)});
    EXPECT_TRUE(PixmapLog::sizes.empty());
    EXPECT_EQ(painted(), 0);
    // Direct functions and leading full circles need no bitmap.
    draw(GXcopy, lw, {arcOf(10, 10, 20, 20, 0, 5000)});
    draw(0x6, lw, {arcOf(10, 10, 20, 20, 0, 23040)});
    EXPECT_TRUE(PixmapLog::sizes.empty());
}

// The records of miComputeArcs: which segments, caps and joins each case yields.
struct RecordCase {
    const char* name;
    std::vector<xArc> arcs;
    int lineStyle;
    int dashOffset;
    int segments0, caps0, joins0, segments1;
};

TEST_F(WideArcJoin, ComputeArcsRecordsSegmentsCapsAndJoins) {
    const RecordCase cases[] = {
        // Two open arcs apart: each capped at both ends, no join.
        {"apart", {arcOf(0, 0, 40, 40, 0, 5760), arcOf(50, 0, 40, 40, 0, 5760)}, 0, 0, 2, 4, 0, 0},
        // Meeting at (20, 0): one join, caps only at the two free ends.
        {"chain", {arcOf(0, 0, 40, 40, 0, 5760), arcOf(0, 0, 40, 40, 5760, 5760)}, 0, 0, 2, 2, 1, 0},
        // A closed loop of four quarters: four joins, no caps.
        {"closed",
         {arcOf(0, 0, 40, 40, 0, 5760), arcOf(0, 0, 40, 40, 5760, 5760), arcOf(0, 0, 40, 40, 11520, 5760),
          arcOf(0, 0, 40, 40, 17280, 5760)},
         0, 0, 4, 0, 4, 0},
        // A full circle after a partial arc is self-joined: its start cap is recorded
        // (and skipped when drawn), no end cap.
        {"self-joined", {arcOf(0, 0, 40, 40, 0, 5760), arcOf(60, 0, 30, 30, 0, 23040)}, 0, 0, 2, 3, 0, 0},
    };
    for (const RecordCase& c : cases) {
        qortest::changeGC(gc, GCLineWidth | GCLineStyle | GCDashOffset,
                          {5, CARD32(c.lineStyle), CARD32(c.dashOffset)});
        std::vector<xArc> arcs = c.arcs;
        miPolyArcPtr p = miComputeArcs(arcs.data(), int(arcs.size()), gc);
        ASSERT_NE(p, nullptr) << c.name;
        EXPECT_EQ(p[0].narcs, c.segments0) << c.name;
        EXPECT_EQ(p[0].ncaps, c.caps0) << c.name;
        EXPECT_EQ(p[0].njoins, c.joins0) << c.name;
        EXPECT_EQ(p[1].narcs, c.segments1) << c.name;
        EXPECT_EQ(p[0].arcs[p[0].narcs - 1].render, 1) << c.name;
        if (std::string(c.name) == "self-joined") {
            EXPECT_EQ(p[0].arcs[1].selfJoin, 1);
            EXPECT_EQ(p[0].arcs[0].selfJoin, 0);
        }
        if (std::string(c.name) == "chain") {
            EXPECT_EQ(p[0].arcs[0].render, 0);  // drawn together with the arc it joins
            const miArcJoinRec& j = p[0].joins[0];
            EXPECT_EQ(std::vector<int>({j.arcIndex0, j.end0, j.arcIndex1, j.end1}), std::vector<int>({0, 1, 1, 0}));
        }
        miFreeArcs(p, gc);
    }
}

TEST_F(WideArcJoin, DashOffsetOfTheFirstDashStartsInTheOtherPhase) {
    // The dash list as SetDashes leaves it (the GC frees it).
    auto* dashes = static_cast<unsigned char*>(malloc(2));
    ASSERT_NE(dashes, nullptr);
    dashes[0] = 10;
    dashes[1] = 30;
    gc->dash = dashes;
    gc->numInDashList = 2;
    std::vector<xArc> arc = {arcOf(0, 0, 100, 100, 0, 23040)};
    for (int offset : {0, 10}) {
        qortest::changeGC(gc, GCLineWidth | GCLineStyle | GCDashOffset, {3, 2 /* double dash */, CARD32(offset)});
        miPolyArcPtr p = miComputeArcs(arc.data(), 1, gc);
        ASSERT_NE(p, nullptr);
        ASSERT_GT(p[0].narcs, 0);
        ASSERT_GT(p[1].narcs, 0);
        // The first segment of the phase the pattern starts in begins at angle 0.
        const miPolyArcRec& first = p[offset ? 1 : 0];
        EXPECT_EQ(first.arcs[0].arc.angle1, 0) << offset;
        // The on dash is 10 of a circumference of about 314: some 11.5 degrees; the
        // off dash 30, about 34 degrees.
        const int extent = first.arcs[0].arc.angle2;
        if (offset)
            EXPECT_NEAR(extent, 34.4 * 64, 64) << offset;
        else
            EXPECT_NEAR(extent, 11.5 * 64, 64) << offset;
        miFreeArcs(p, gc);
    }
}

TEST_F(WideArcJoin, FailedAllocationsDrawWhatTheyMay) {
    const std::vector<xArc> open = {arcOf(20, 20, 60, 50, 1000, 9000)};
    draw(0x6, 15, open, 0, 3 /* projecting */);
    const int fullXor = painted();
    draw(GXcopy, 15, open, 0, 3);
    const int full = painted();
    ASSERT_GT(full, 0);
    draw(GXcopy, 15, open, 0, 1 /* butt */);
    const int noCaps = painted();
    ASSERT_LT(noCaps, full);

    miSetWideArcAllocator(AllocDouble::realloc_);
    struct Failure {
        const char* what;
        size_t size;
        bool nothing;  // else the arc with one of its two caps left out
    };
    const Failure failures[] = {
        {"phase array", 2 * sizeof(miPolyArcRec), true},
        {"segment", 20 * sizeof(miArcDataRec), true},
        {"cap", 20 * sizeof(miArcCapRec), false},
    };
    for (const Failure& f : failures) {
        AllocDouble::failSize = f.size;
        AllocDouble::failed = 0;
        draw(GXcopy, 15, open, 0, 3);
        EXPECT_EQ(AllocDouble::failed, 1) << f.what;
        if (f.nothing) {
            EXPECT_EQ(painted(), 0) << f.what;
        } else {
            EXPECT_GT(painted(), noCaps) << f.what;
            EXPECT_LT(painted(), full) << f.what;
        }
    }
    AllocDouble::failSize = 0;

    // The scratch bitmap cannot be had: nothing drawn.
    PixmapLog::fail = true;
    draw(0x6, 15, open);
    EXPECT_EQ(painted(), 0);
    PixmapLog::fail = false;

    // Nor the scratch GC: every depth-1 scratch GC busy and new ones refused.
    std::vector<GCPtr> busy;
    for (GCPtr g : server.screen->GCperDepth)
        if (g && g->depth == 1 && !g->scratch_inuse) {
            g->scratch_inuse = TRUE;
            busy.push_back(g);
        }
    const CreateGCProcPtr createGC = server.screen->CreateGC;
    server.screen->CreateGC = failCreateGC;
    draw(0x6, 15, open);
    EXPECT_EQ(painted(), 0);
    server.screen->CreateGC = createGC;
    for (GCPtr g : busy) g->scratch_inuse = FALSE;
    // And everything works again.
    draw(0x6, 15, open, 0, 3);
    EXPECT_EQ(painted(), fullXor);
}

TEST_F(WideArcJoin, ArcPointsAndFloatingPolygons) {
    // A half circle of radius 10: a step of asin(1/10) degrees, the end point exact.
    SppArcRec arc{0, 0, 20, 20, 0, 180};
    SppPointPtr pts = nullptr;
    const int n = miGetArcPts(&arc, 0, &pts);
    ASSERT_GT(n, 20);
    EXPECT_DOUBLE_EQ(pts[0].x, 20);
    EXPECT_DOUBLE_EQ(pts[0].y, 10);
    EXPECT_NEAR(pts[n - 1].x, 0, 1e-12);
    EXPECT_NEAR(pts[n - 1].y, 10, 1e-12);
    // Appended after points already there, the buffer grown.
    const int m = miGetArcPts(&arc, n, &pts);
    EXPECT_EQ(m, n);
    EXPECT_DOUBLE_EQ(pts[n].x, 20);
    free(pts);
    SppArcRec none{5, 5, 0, 0, 0, 90};
    pts = nullptr;
    EXPECT_EQ(miGetArcPts(&none, 0, &pts), 0);
    free(pts);

    // A square from (10.5, 10.5) to (20.5, 20.5): pixel centres inside it.
    memset(pix->devPrivate, 0, size_t(pix->devKind) * 100);
    qortest::changeGC(gc, GCFunction | GCForeground, {GXcopy, 7});
    ValidateGC(&pix->drawable, gc);
    SppPointRec square[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    miFillSppPoly(&pix->drawable, gc, 4, square, 10, 10, 0.5, 0.5);
    EXPECT_EQ(painted(), 100);
    EXPECT_EQ(qortest::fbPixel(pix, 11, 11), 7u);
    EXPECT_EQ(qortest::fbPixel(pix, 10, 11), 0u);
    EXPECT_EQ(qortest::fbPixel(pix, 20, 20), 7u);
    EXPECT_EQ(qortest::fbPixel(pix, 21, 20), 0u);
    // A vertex at infinity (a miter of faces that coincide) fills nothing.
    memset(pix->devPrivate, 0, size_t(pix->devKind) * 100);
    SppPointRec broken[] = {{0, 0}, {10, 0}, {5, -INFINITY}, {0, 10}};
    miFillSppPoly(&pix->drawable, gc, 4, broken, 10, 10, 0.5, 0.5);
    EXPECT_EQ(painted(), 0);
}

// The edge ends carried over undrawn rows are bit for bit what adding the slope row
// by row gives: x and m of every magnitude and sign, sums that cross binades and
// zero, steps too small to move x, slopes halfway between two spacings of x (whose
// rounding alternates), subnormal, zero and not finite values.
TEST(WideArcPolygonRows, RepeatedSumEqualsAddingRowByRow) {
    struct Case {
        double x, m;
        int64_t n;
    };
    std::vector<Case> cases = {
        {16383.5, 0.7071067811865476, 70000},  // an edge of a wide cap, across binades
        {-58781.25, 1.0000001, 90000},         // negative, shrinking through zero
        {100.0, -1e-3, 200000},                // through zero from above
        {1e-300, 1e-310, 1000},                // subnormal steps
        {0.0, 0.0, 50},
        {-0.0, 0.0, 3},
        {5.0, 0.0, 0},
        {12345.0, 1e-13, 100000},                        // below half a spacing: x stays
        {12345.0, std::ldexp(1.0, -40), 1000},           // exactly half a spacing: ties to even
        {12345.0, 3 * std::ldexp(1.0, -40), 1000},       // one and a half spacings
        {8192.0 - std::ldexp(1.0, -40), std::ldexp(1.0, -41), 500},  // a tie at a binade's top
        {1.0, 1e300, 3},
        {1e308, 1e308, 4},  // to infinity
        {INFINITY, -1.0, 5},
        {1.0, NAN, 2},
    };
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> unit(1.0, 2.0);
    for (int i = 0; i < 400; i++) {
        const double x = std::ldexp(unit(rng), int(rng() % 40) - 20) * (rng() % 2 ? 1 : -1);
        const double m = std::ldexp(unit(rng), int(rng() % 50) - 40) * (rng() % 2 ? 1 : -1);
        cases.push_back({x, m, int64_t(rng() % 20000)});
    }
    for (const Case& c : cases) {
        double want = c.x;
        for (int64_t k = 0; k < c.n; k++) want += c.m;
        const double got = miRepeatedSum(c.x, c.m, c.n);
        uint64_t a, b;
        memcpy(&a, &want, 8);
        memcpy(&b, &got, 8);
        if (std::isnan(want))
            EXPECT_TRUE(std::isnan(got)) << c.x << " + " << c.m << " x " << c.n;
        else
            EXPECT_EQ(a, b) << std::hexfloat << c.x << " + " << c.m << " x " << c.n << ": " << want << " != " << got;
    }
}

}  // namespace
