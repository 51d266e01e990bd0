// Filled arcs and polygons compared with Xvfb, pixel for pixel, through the drawing
// harness (the damage layer on, so every changed pixel must also be reported).
// Arc rows: chord and pie-slice modes, random and special angles (0, +-23040 and
// beyond), sizes 0-120, the integer and floating stepping limits (800 x 800, 801 x 10,
// a 1000 circle), 1 x odd, the three slices a filled-arc implementation gets wrong
// first, with functions, plane masks, clips and depths.  Polygon rows: convex,
// non-convex and complex shapes with both fill rules, random polygons of 3-50
// points, pentagrams, 1,500 points, two points, one row, relative coordinates and
// points outside the drawable.  Patterned rows: a share of both kinds again with
// tiles, stipples and opaque stipples at pattern origins inside and outside the
// drawable.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "support/xscreen/draw_compare.h"
#include "xserver/fb_fixture.h"

namespace {

using qortest::DrawClip;
using qortest::DrawCompare;
using qortest::DrawRow;

// One Xvfb for the whole program; a failed start fails each test that needs it.
DrawCompare& oracle() {
    std::string why;
    DrawCompare& d = qortest::sharedDrawCompare(&why);
    if (!why.empty() || !d.connection()) ADD_FAILURE() << why;
    return d;
}

const int kDepths[] = {1, 4, 8, 16, 24, 32};

// GC values, depth and clip of a row, seeded by its number.
void commonRow(DrawRow& row, std::mt19937& rng, bool allFunctions) {
    static const uint32_t planeMasks[] = {~0u, ~0u, 0x00ff00ffu, 0x0fu};
    const int n = row.number;
    row.depth = kDepths[(n / 7) % 6];
    row.set(XCB_GC_FUNCTION, allFunctions ? uint32_t(rng() % 16) : uint32_t(XCB_GX_COPY));
    row.set(XCB_GC_PLANE_MASK, planeMasks[(n / 3) % 4]);
    row.set(XCB_GC_FOREGROUND, rng());
    if (n % 5 == 2) {
        row.clip.kind = DrawClip::Rectangles;
        row.clip.ordering = XCB_CLIP_ORDERING_UNSORTED;
        row.clip.originX = int16_t(int(rng() % 7) - 3);
        row.clip.originY = int16_t(int(rng() % 7) - 3);
        for (int i = 0; i < 3; i++)
            row.clip.rects.push_back({int16_t(rng() % unsigned(row.width)), int16_t(rng() % unsigned(row.height)),
                                      uint16_t(1 + rng() % unsigned(row.width)),
                                      uint16_t(1 + rng() % unsigned(row.height))});
    }
}

xArc arcOf(int x, int y, int w, int h, int a1, int a2) {
    return xArc{int16_t(x), int16_t(y), uint16_t(w), uint16_t(h), int16_t(a1), int16_t(a2)};
}

DrawRow arcRow(int n, const std::vector<xArc>& arcs, int mode, int w, int h) {
    std::mt19937 rng{uint32_t(n) * 7919u + 3u};
    DrawRow row;
    row.number = n;
    row.width = w;
    row.height = h;
    row.guarded = n % 11 == 4;
    commonRow(row, rng, true);
    row.set(XCB_GC_ARC_MODE, uint32_t(mode));
    row.request.opcode = XCB_POLY_FILL_ARC;
    row.request.arcs = arcs;
    return row;
}

std::vector<DrawRow> arcRows() {
    std::vector<DrawRow> rows;
    int n = 10000;
    std::mt19937 rng{5};
    const int special[] = {0, 23040, -23040, 23041, 30000, -30000, 32767, -32768, 5760, -5760, 11520, 2880, 17280};
    // Random arcs of every size up to 120, both modes, random and special angles.
    for (int i = 0; i < 1200; i++) {
        const int w = int(rng() % 121), h = rng() % 4 == 0 ? w : int(rng() % 121);
        const int a1 = rng() % 3 == 0 ? special[rng() % 13] : int(rng() % 65536) - 32768;
        const int a2 = rng() % 3 == 0 ? special[rng() % 13] : int(rng() % 47000) - 23500;
        std::vector<xArc> arcs{arcOf(int(rng() % 40) - 20, int(rng() % 40) - 20, w, h, a1, a2)};
        if (i % 4 == 0) arcs.push_back(arcOf(int(rng() % 60), int(rng() % 60), int(rng() % 30), int(rng() % 30),
                                             int(rng() % 23040), int(rng() % 23040)));
        rows.push_back(arcRow(n++, arcs, int(i % 2), 128, 128));
    }
    // Width 1 with odd heights and the other empty arcs, among filled ones.
    for (int h : {1, 3, 7, 2, 4})
        rows.push_back(arcRow(n++, {arcOf(4, 4, 1, h, 0, 23040), arcOf(10, 2, 0, 9, 0, 23040),
                                    arcOf(14, 2, 9, 0, 0, 23040), arcOf(20, 2, 9, 9, 100, 0)},
                              int(h % 2), 32, 32));
    // The slices: 0-180 degrees, 60 degrees round to 30, the 45-135 degree chord; each
    // on odd and even sizes.
    for (int s : {61, 62, 40, 41})
        for (int mode : {0, 1}) {
            rows.push_back(arcRow(n++, {arcOf(2, 2, s, s + 3, 0, 11520)}, mode, 70, 70));
            rows.push_back(arcRow(n++, {arcOf(2, 2, s, s - 5, 3840, 21120)}, mode, 70, 70));
            rows.push_back(arcRow(n++, {arcOf(2, 2, s + 1, s, 2880, 5760)}, mode, 70, 70));
            rows.push_back(arcRow(n++, {arcOf(2, 2, s, s, -2880, -5760)}, mode, 70, 70));
        }
    // The stepping limits: integer at 800 x 800, floating at 801 x 10 and beyond 800,
    // integer again for a circle of 1000.
    for (int mode : {0, 1}) {
        rows.push_back(arcRow(n++, {arcOf(3, 3, 800, 800, 1000, 15000)}, mode, 808, 808));
        rows.push_back(arcRow(n++, {arcOf(3, 3, 801, 10, 0, 23040), arcOf(0, 20, 801, 11, 700, 9000)}, mode, 808, 40));
        rows.push_back(arcRow(n++, {arcOf(-2, 4, 805, 803, 20000, -14000)}, mode, 808, 808));
        rows.push_back(arcRow(n++, {arcOf(2, 2, 1000, 1000, 0, 23040), arcOf(100, 100, 1000, 1000, 3000, 9000)}, mode,
                              1010, 1010));
    }
    return rows;
}

// Polygons.
DrawRow polyRow(int n, std::vector<DDXPointRec> pts, int shape, int mode, int rule, int w, int h) {
    std::mt19937 rng{uint32_t(n) * 104729u + 1u};
    DrawRow row;
    row.number = n;
    row.width = w;
    row.height = h;
    row.guarded = n % 13 == 6;
    commonRow(row, rng, true);
    row.set(XCB_GC_FILL_RULE, uint32_t(rule));
    row.request.opcode = XCB_FILL_POLY;
    row.request.points = std::move(pts);
    row.request.shape = uint8_t(shape);
    row.request.coordinateMode = uint8_t(mode);
    return row;
}

std::vector<DDXPointRec> star(int cx, int cy, int r, int points, int step) {
    std::vector<DDXPointRec> v;
    for (int i = 0; i < points; i++) {
        const double a = 2 * M_PI * (i * step % points) / points - M_PI / 2;
        v.push_back({int16_t(cx + std::lround(r * std::cos(a))), int16_t(cy + std::lround(r * std::sin(a)))});
    }
    return v;
}

std::vector<DrawRow> polyRows() {
    std::vector<DrawRow> rows;
    int n = 20000;
    std::mt19937 rng{9};
    auto randomPoly = [&](int count, int w, int h, int spill) {
        std::vector<DDXPointRec> v;
        for (int i = 0; i < count; i++)
            v.push_back({int16_t(int(rng() % unsigned(w + 2 * spill)) - spill),
                         int16_t(int(rng() % unsigned(h + 2 * spill)) - spill)});
        return v;
    };
    // Random polygons of 3-50 points, every shape hint the complex path takes, both
    // rules; some reach outside the drawable.
    for (int i = 0; i < 600; i++) {
        const int count = 3 + int(rng() % 48);
        rows.push_back(polyRow(n++, randomPoly(count, 60, 50, i % 3 == 0 ? 30 : 0), i % 4 == 0 ? 1 : 0, 0, i % 2, 60,
                               50));
    }
    // Convex shapes with the convex hint: triangles (one with a flat top), quadrilaterals
    // and regular polygons, both rules; and the same shapes through the general path.
    const std::vector<std::vector<DDXPointRec>> convex = {
        {{5, 5}, {40, 5}, {20, 30}},          {{20, 2}, {45, 40}, {3, 33}},
        {{10, 10}, {50, 12}, {48, 40}, {8, 38}}, {{30, 0}, {59, 25}, {30, 49}, {0, 25}},
        star(30, 25, 22, 7, 1),               star(30, 25, 30, 12, 1),
        {{-10, -5}, {70, 3}, {40, 60}},
    };
    for (const auto& p : convex)
        for (int shape : {2, 0})
            for (int rule : {0, 1}) rows.push_back(polyRow(n++, p, shape, 0, rule, 60, 50));
    // Not convex, passed as convex: both servers draw nothing.
    rows.push_back(polyRow(n++, {{5, 5}, {50, 5}, {30, 20}, {50, 45}, {5, 45}}, 2, 0, 0, 60, 50));
    rows.push_back(polyRow(n++, star(30, 25, 22, 5, 2), 2, 0, 1, 60, 50));
    rows.push_back(polyRow(n++, {{0, 0}, {40, 0}, {40, 30}, {20, 10}, {20, 48}, {0, 48}}, 2, 0, 0, 60, 50));
    rows.push_back(polyRow(n++, {{50, 2}, {58, 45}, {30, 20}, {2, 45}}, 2, 0, 1, 60, 50));
    // Pentagrams and other stars: the centre empty by even-odd, filled by winding.
    for (int rule : {0, 1})
        for (const auto& p : {star(30, 25, 22, 5, 2), star(30, 25, 24, 7, 3), star(31, 24, 20, 9, 4)})
            rows.push_back(polyRow(n++, p, 0, 0, rule, 60, 50));
    // 1,500 points (beyond the call's own point buffer).
    for (int rule : {0, 1}) rows.push_back(polyRow(n++, randomPoly(1500, 120, 90, 10), 0, 0, rule, 120, 90));
    rows.push_back(polyRow(n++, star(60, 45, 40, 1499, 1), 2, 0, 0, 120, 90));
    // Two points, every point on one row, a single point.
    for (int shape : {0, 2}) {
        rows.push_back(polyRow(n++, {{3, 3}, {40, 30}}, shape, 0, 0, 60, 50));
        rows.push_back(polyRow(n++, {{3, 9}, {40, 9}, {22, 9}, {50, 9}}, shape, 0, 1, 60, 50));
        rows.push_back(polyRow(n++, {{3, 9}}, shape, 0, 1, 60, 50));
    }
    // Relative coordinates.
    for (int shape : {0, 2})
        for (int rule : {0, 1}) {
            rows.push_back(polyRow(n++, {{10, 5}, {30, 0}, {5, 25}, {-40, 10}, {-5, -30}}, shape, 1, rule, 60, 50));
            rows.push_back(polyRow(n++, {{30, 2}, {25, 20}, {-20, 25}, {-25, -20}}, shape, 1, rule, 60, 50));
        }
    return rows;
}

TEST(FillArcPolyReal, PolyFillArcRowsEqualXvfbs) {
    DrawCompare& d = oracle();
    ASSERT_NE(d.connection(), nullptr);
    qortest::FbScreenOptions options;
    options.depth16 = true;
    options.damage = true;
    qortest::FbServer server(options);
    const std::vector<DrawRow> rows = arcRows();
    const std::vector<std::string> problems = d.run(server.screen, rows, "fill_arc_failures");
    for (size_t i = 0; i < problems.size() && i < 20; i++) ADD_FAILURE() << problems[i];
    EXPECT_TRUE(problems.empty()) << problems.size() << " of " << rows.size() << " rows differ";
}

TEST(FillArcPolyReal, FillPolyRowsEqualXvfbs) {
    DrawCompare& d = oracle();
    ASSERT_NE(d.connection(), nullptr);
    qortest::FbScreenOptions options;
    options.depth16 = true;
    options.damage = true;
    qortest::FbServer server(options);
    const std::vector<DrawRow> rows = polyRows();
    const std::vector<std::string> problems = d.run(server.screen, rows, "fill_poly_failures");
    for (size_t i = 0; i < problems.size() && i < 20; i++) ADD_FAILURE() << problems[i];
    EXPECT_TRUE(problems.empty()) << problems.size() << " of " << rows.size() << " rows differ";
}

// Every fifth arc row and every third polygon row again with a tile, a stipple or an
// opaque stipple (of widths that take every stipple path) and a pattern origin.
TEST(FillArcPolyReal, PatternedFillRowsEqualXvfbs) {
    DrawCompare& d = oracle();
    ASSERT_NE(d.connection(), nullptr);
    qortest::FbScreenOptions options;
    options.depth16 = true;
    options.damage = true;
    qortest::FbServer server(options);
    static const int widths[] = {1, 3, 8, 16, 24, 32, 33, 64};
    std::vector<DrawRow> rows;
    auto pattern = [&](DrawRow row, int k) {
        std::mt19937 rng{uint32_t(row.number) * 31u + 7u};
        row.number += 100000;
        const int style = 1 + k % 3;
        row.set(XCB_GC_BACKGROUND, rng());
        row.set(XCB_GC_FILL_STYLE, uint32_t(style));
        row.set(XCB_GC_TILE_STIPPLE_ORIGIN_X, uint32_t(int32_t(int(rng() % 201) - 100)));
        row.set(XCB_GC_TILE_STIPPLE_ORIGIN_Y, uint32_t(int32_t(int(rng() % 201) - 100)));
        const int w = widths[(k / 3) % 8], h = 1 + int(rng() % 24);
        if (style == 1)
            row.tile = qortest::drawRandomPattern(row.depth, w, h, uint32_t(row.number));
        else
            row.stipple = qortest::drawRandomPattern(1, w, h, uint32_t(row.number));
        rows.push_back(std::move(row));
    };
    int k = 0;
    const std::vector<DrawRow> arcs = arcRows();
    for (size_t i = 0; i < arcs.size(); i += 5)
        if (arcs[i].width <= 128) pattern(arcs[i], k++);
    const std::vector<DrawRow> polys = polyRows();
    for (size_t i = 0; i < polys.size(); i += 3) pattern(polys[i], k++);
    const std::vector<std::string> problems = d.run(server.screen, rows, "fill_pattern_failures");
    for (size_t i = 0; i < problems.size() && i < 20; i++) ADD_FAILURE() << problems[i];
    EXPECT_TRUE(problems.empty()) << problems.size() << " of " << rows.size() << " rows differ";
}

}  // namespace
