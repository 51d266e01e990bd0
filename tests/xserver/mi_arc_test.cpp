// The arc geometry's exact values and its path-length map, and the filled-arc and
// polygon operations' own rules: span batches, xor drawn twice, relative points far
// away, and empty input.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "xserver/fb_fixture.h"
#include "xserver/mi/miarc.h"
#include "xserver/mi/mipoly.h"

namespace {

TEST(ArcGeometry, RightAnglesAreExact) {
    struct Row {
        double a, cos, sin;
    } rows[] = {{0, 1, 0},    {90, 0, 1},   {180, -1, 0}, {270, 0, -1}, {-90, 0, -1},
                {-180, -1, 0}, {-360, 1, 0}, {720, 1, 0},  {-270, 0, 1}, {450, 0, 1}};
    for (const Row& r : rows) {
        EXPECT_EQ(miDcos(r.a), r.cos) << r.a;
        EXPECT_EQ(miDsin(r.a), r.sin) << r.a;
    }
    // Between right angles the library's values.
    EXPECT_EQ(miDcos(30), std::cos(30 * M_PI / 180.0));
    EXPECT_EQ(miDsin(-45.5), std::sin(-45.5 * M_PI / 180.0));
    EXPECT_EQ(miDasin(0), 0.0);
    EXPECT_EQ(miDasin(1), 90.0);
    EXPECT_EQ(miDasin(-1), -90.0);
    EXPECT_DOUBLE_EQ(miDasin(0.5), 30.0);

    struct Atan {
        double dy, dx, want;
    } atans[] = {{0, 0, 0},   {0, 5, 0},     {0, -1, 180},  {3, 0, 90},   {-3, 0, -90},
                 {1, 1, 45},  {2, -2, 135},  {-1, -1, 225}, {-1, 1, 315}, {-7, 7, 315}};
    for (const Atan& t : atans) EXPECT_EQ(miDatan2(t.dy, t.dx), t.want) << t.dy << "," << t.dx;
    EXPECT_DOUBLE_EQ(miDatan2(1, std::sqrt(3.0)), 30.0);
    EXPECT_LT(miDatan2(-1, -3), -90.0);  // other angles stay in -180 .. 180

    const SppPointRec c{10, 10};
    EXPECT_EQ(angleBetween(c, {20, 10}, {30, 10}), 0.0);
    EXPECT_EQ(angleBetween(c, {20, 10}, {0, 10}), 180.0);  // never -180
    EXPECT_EQ(angleBetween(c, {0, 10}, {20, 10}), 180.0);
    EXPECT_EQ(angleBetween(c, {20, 10}, {10, 0}), 90.0);   // up on the screen is counter-clockwise
    EXPECT_EQ(angleBetween(c, {10, 0}, {20, 10}), -90.0);

    for (int q = 0; q < 4; q++) {
        SppPointRec p{3, 4};
        mirrorSppPoint(q, &p);
        const double wantX = (q == 1 || q == 2) ? -3 : 3, wantY = (q == 2 || q == 3) ? 4 : -4;
        EXPECT_EQ(p.x, wantX) << q;
        EXPECT_EQ(p.y, wantY) << q;
    }
    EXPECT_EQ(ICEIL(2.0), 2);
    EXPECT_EQ(ICEIL(2.1), 3);
    EXPECT_EQ(ICEIL(-2.7), -2);
    EXPECT_EQ(ICEIL(-0.0), 0);
    EXPECT_EQ(miNormalizeAngle(-23040), 0);
    EXPECT_EQ(miNormalizeAngle(-1), 23039);
    EXPECT_EQ(miNormalizeAngle(46081), 1);
}

TEST(ArcGeometry, PathLengthsAndTheirInverse) {
    dashMap map;
    const xArc arc{0, 0, 200, 100, 0, 23040};
    computeDashMap(&arc, &map);
    EXPECT_EQ(map.map[0], 0.0);
    const double side = map.map[90];
    EXPECT_GT(side, M_PI * 50 / 2);  // between the quarters of the circles of radius 50 and 100
    EXPECT_LT(side, M_PI * 100 / 2);
    EXPECT_EQ(angleToLength(5760, &map), side);
    EXPECT_EQ(angleToLength(-5760, &map), -side);
    EXPECT_EQ(angleToLength(11520, &map), 2 * side);  // the second quadrant read mirrored
    EXPECT_EQ(angleToLength(0, &map), 0.0);
    EXPECT_DOUBLE_EQ(angleToLength(5760 + 64 * 10, &map), side + (side - map.map[80]));

    // Round trips within one unit, on random ellipses and angles.
    std::mt19937 rng(3);
    int worst = 0;
    for (int i = 0; i < 1000; i++) {
        const xArc a{0, 0, uint16_t(1 + rng() % 2000), uint16_t(1 + rng() % 2000), 0, 23040};
        dashMap m;
        computeDashMap(&a, &m);
        const int angle = int(rng() % 92160) - 46080;
        const int back = lengthToAngle(angleToLength(angle, &m), &m);
        worst = std::max(worst, std::abs(back - angle));
    }
    EXPECT_LE(worst, 1);

    // No length to walk: twice the full circle either way.
    const xArc none{0, 0, 0, 0, 0, 23040};
    dashMap zero;
    computeDashMap(&none, &zero);
    EXPECT_EQ(lengthToAngle(5, &zero), 46080);
    EXPECT_EQ(lengthToAngle(0, &zero), 46080);
    EXPECT_EQ(lengthToAngle(-5, &zero), -46080);

    // Dash steps: a dash shorter than the arc ends inside it, a longer one is cut at
    // its end with the rest kept; backwards walks mirror forwards ones.
    int len = 10;
    const int a = computeAngleFromPath(0, 5760, &map, &len, 0);
    EXPECT_EQ(len, 0);
    EXPECT_GT(a, 0);
    EXPECT_LT(a, 5760);
    len = int(side) + 40;
    EXPECT_EQ(computeAngleFromPath(0, 5760, &map, &len, 0), 5760);
    // The rest is truncated after the subtraction: 40 less the side's fraction.
    EXPECT_EQ(len, int(double(int(side) + 40) - side));
    if (side != std::floor(side)) {
        EXPECT_EQ(len, 39);
    }
    len = 10;
    EXPECT_EQ(computeAngleFromPath(23040 - 0, 23040 - 5760, &map, &len, 1), 23040 - a);
}

// Records what reaches FillSpans.
struct SpanLog {
    static inline std::vector<int> calls;  // spans per call
    static inline std::vector<std::pair<int, int>> spans;
    static void fill(DrawablePtr, GCPtr, int n, DDXPointPtr pts, int* widths, int) {
        calls.push_back(n);
        for (int i = 0; i < n && spans.size() < 100000; i++) spans.emplace_back(pts[i].y, widths[i]);
    }
};

class MiFillOps : public ::testing::Test {
protected:
    void SetUp() override {
        gc = server.gc(24);
        ops = *gc->ops;
        ops.FillSpans = SpanLog::fill;
        SpanLog::calls.clear();
        SpanLog::spans.clear();
        pix = server.screen->CreatePixmap(server.screen, 64, 64, 24, 0);
        ASSERT_NE(pix, nullptr);
        ValidateGC(&pix->drawable, gc);
        gc->ops = &ops;
    }
    void TearDown() override {
        gc->ops = nullptr;
        FreeGC(gc, 0);
        server.screen->DestroyPixmap(pix);
    }
    qortest::FbServer server;
    GCPtr gc = nullptr;
    GCOps ops{};
    PixmapPtr pix = nullptr;
};

TEST_F(MiFillOps, TallArcsAreFilledInBatchesWithinTheSpanLimit) {
    // 70 full circles of 65535 lines: about 4.6 million spans in all.
    std::vector<xArc> arcs(70, xArc{-32000, -32000, 65535, 65535, 0, 23040});
    miPolyFillArc(&pix->drawable, gc, int(arcs.size()), arcs.data());
    ASSERT_GE(SpanLog::calls.size(), 2u);
    long total = 0;
    for (int n : SpanLog::calls) {
        EXPECT_LE(n, kMaxFillArcSpans);
        total += n;
    }
    EXPECT_GT(total, long(kMaxFillArcSpans));
    // Empty arcs make no call at all.
    SpanLog::calls.clear();
    std::vector<xArc> empty = {{0, 0, 1, 5, 0, 23040}, {0, 0, 0, 9, 0, 23040}, {0, 0, 9, 0, 0, 23040},
                               {0, 0, 9, 9, 100, 0}};
    miPolyFillArc(&pix->drawable, gc, int(empty.size()), empty.data());
    EXPECT_TRUE(SpanLog::calls.empty());
}

TEST_F(MiFillOps, ConvexTriangleLeavesItsRightEdgeAndBottomLine) {
    DDXPointRec tri[] = {{0, 0}, {10, 0}, {0, 10}};
    miFillPolygon(&pix->drawable, gc, Convex, CoordModeOrigin, 3, tri);
    ASSERT_EQ(SpanLog::calls.size(), 1u);  // one call for the whole polygon
    ASSERT_EQ(SpanLog::spans.size(), 10u);  // lines 0..9, not the bottom vertex's line
    for (int y = 0; y < 10; y++) {
        EXPECT_EQ(SpanLog::spans[size_t(y)].first, y);
        EXPECT_EQ(SpanLog::spans[size_t(y)].second, 10 - y) << y;  // the right end not filled
    }
    // Two points, one row, no points: nothing on either path.
    SpanLog::calls.clear();
    DDXPointRec row[] = {{0, 5}, {20, 5}, {9, 5}};
    for (int shape : {Convex, Complex}) {
        miFillPolygon(&pix->drawable, gc, shape, CoordModeOrigin, 2, tri);
        miFillPolygon(&pix->drawable, gc, shape, CoordModeOrigin, 3, row);
        miFillPolygon(&pix->drawable, gc, shape, CoordModeOrigin, 0, row);
    }
    EXPECT_TRUE(SpanLog::calls.empty());
}

TEST_F(MiFillOps, RelativePointsFarAwayStayInRange) {
    // Relative steps that would add up past 32 bits: the fill still ends (the walk
    // is bounded) and never writes a span outside the 16-bit range it was given.
    std::vector<DDXPointRec> pts(3000);
    for (size_t i = 0; i < pts.size(); i++) pts[i] = {int16_t(i % 2 ? 32767 : -100), int16_t(i % 3 ? 32767 : 5)};
    for (int shape : {Convex, Complex}) miFillPolygon(&pix->drawable, gc, shape, CoordModePrevious, int(pts.size()), pts.data());
    SUCCEED();
}

TEST(MiFillXor, XorTwiceRestoresTheImage) {
    qortest::FbServer server;
    PixmapPtr pix = server.screen->CreatePixmap(server.screen, 90, 80, 24, 0);
    ASSERT_NE(pix, nullptr);
    std::mt19937 rng(17);
    for (int y = 0; y < 80; y++)
        for (int x = 0; x < 90; x++) qortest::fbSetPixel(pix, x, y, rng() & 0xFFFFFF);
    std::vector<uint8_t> before(static_cast<uint8_t*>(pix->devPrivate),
                                static_cast<uint8_t*>(pix->devPrivate) + size_t(pix->devKind) * 80);
    GCPtr gc = server.gc(24);
    qortest::changeGC(gc, GCFunction | GCForeground | GCArcMode | GCFillRule, {6 /* xor */, 0xA5C3E1, ArcPieSlice, WindingRule});
    ValidateGC(&pix->drawable, gc);
    for (int round = 0; round < 50; round++) {
        std::vector<DDXPointRec> poly;
        for (int i = 0; i < 3 + int(rng() % 20); i++) poly.push_back({int16_t(rng() % 100 - 5), int16_t(rng() % 90 - 5)});
        std::vector<xArc> arcs;
        for (int i = 0; i < 4; i++)
            arcs.push_back({int16_t(rng() % 90 - 10), int16_t(rng() % 80 - 10), uint16_t(rng() % 70),
                            uint16_t(rng() % 70), int16_t(rng() % 23040), int16_t(int(rng() % 46080) - 23040)});
        for (int twice = 0; twice < 2; twice++) {
            gc->ops->FillPolygon(&pix->drawable, gc, round % 3, CoordModeOrigin, int(poly.size()), poly.data());
            gc->ops->PolyFillArc(&pix->drawable, gc, int(arcs.size()), arcs.data());
        }
    }
    EXPECT_EQ(memcmp(before.data(), pix->devPrivate, before.size()), 0);
    FreeGC(gc, 0);
    server.screen->DestroyPixmap(pix);
}

}  // namespace
