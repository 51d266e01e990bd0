// Thin arcs (line width 0) and points compared with Xvfb, pixel for pixel, through the
// drawing harness (the damage layer on), with the GC's own PolyArc and PolyPoint.
// Arc rows: every size 1-120 as circles, ellipses and partial arcs; random and special
// angles (angle1 != 0 with a full extent, negative extents, more than a turn);
// functions that do not change a pixel drawn twice; on-off and double dashes with
// offsets beyond the list's sum, chains of arcs that meet; tiles and stipples; 1-5
// clip boxes and clips one pixel short of the arc's box; every depth; the stepping
// limits (a 900 circle, 801 x 10 and 900 x 20 ellipses) and an arc at the 16-bit edge.
// Non-idempotent functions (xor, invert, ...) are compared under a clip that leaves
// out the arc's centre, where Xvfb takes its generic point path as well.
// Point rows: both coordinate modes, points on the edges of clip boxes, two-box clips,
// every depth and function.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/xscreen/draw_compare.h"
#include "xserver/fb_fixture.h"

namespace {

using qortest::DrawClip;
using qortest::DrawCompare;
using qortest::DrawRow;

DrawCompare& oracle() {
    std::string why;
    DrawCompare& d = qortest::sharedDrawCompare(&why);
    if (!why.empty() || !d.connection()) ADD_FAILURE() << why;
    return d;
}

const int kDepths[] = {1, 4, 8, 16, 24, 32};
// Functions for which a pixel written twice ends as if written once.
const int kIdempotent[] = {0, 1, 3, 4, 5, 7, 12, 13, 15};
const int kOther[] = {2, 6, 8, 9, 10, 11, 14};

xArc arcOf(int x, int y, int w, int h, int a1, int a2) {
    return xArc{int16_t(x), int16_t(y), uint16_t(w), uint16_t(h), int16_t(a1), int16_t(a2)};
}

void runRows(const std::vector<DrawRow>& rows, const char* dir) {
    DrawCompare& d = oracle();
    ASSERT_NE(d.connection(), nullptr);
    qortest::FbScreenOptions options;
    options.depth16 = true;
    options.damage = true;
    qortest::FbServer server(options);
    const std::vector<std::string> problems = d.run(server.screen, rows, dir);
    for (size_t i = 0; i < problems.size() && i < 20; i++) ADD_FAILURE() << problems[i];
    EXPECT_TRUE(problems.empty()) << problems.size() << " of " << rows.size() << " rows differ";
}

// A thin-arc row: the arcs moved by a margin into a drawable that holds them.
DrawRow arcRow(int n, std::vector<xArc> arcs, int alu) {
    std::mt19937 rng{uint32_t(n) * 2654435761u + 11u};
    static const uint32_t planeMasks[] = {~0u, ~0u, ~0u, 0x00ff00ffu, 0x0fu};
    DrawRow row;
    row.number = n;
    row.depth = kDepths[(n / 3) % 6];
    int w = 4, h = 4;
    for (xArc& a : arcs) {
        a.x = int16_t(a.x + 3);
        a.y = int16_t(a.y + 3);
        w = std::max(w, a.x + a.width + 4);
        h = std::max(h, a.y + a.height + 4);
    }
    row.width = w;
    row.height = h;
    row.guarded = n % 9 == 4;
    row.set(XCB_GC_FUNCTION, uint32_t(alu));
    row.set(XCB_GC_PLANE_MASK, planeMasks[(n / 2) % 5]);
    row.set(XCB_GC_FOREGROUND, rng());
    row.set(XCB_GC_BACKGROUND, rng());
    row.set(XCB_GC_LINE_WIDTH, 0);
    row.request.opcode = XCB_POLY_ARC;
    row.request.arcs = std::move(arcs);
    return row;
}

// 1-5 random clip boxes with an origin.
void randomClip(DrawRow& row, std::mt19937& rng) {
    row.clip.kind = DrawClip::Rectangles;
    row.clip.ordering = XCB_CLIP_ORDERING_UNSORTED;
    row.clip.originX = int16_t(int(rng() % 7) - 3);
    row.clip.originY = int16_t(int(rng() % 7) - 3);
    const int n = 1 + int(rng() % 5);
    for (int i = 0; i < n; i++)
        row.clip.rects.push_back({int16_t(rng() % unsigned(row.width)), int16_t(rng() % unsigned(row.height)),
                                  uint16_t(1 + rng() % unsigned(row.width)), uint16_t(1 + rng() % unsigned(row.height))});
}

// The whole drawable but the pixel (cx, cy).
void clipAllBut(DrawRow& row, int cx, int cy) {
    row.clip = DrawClip();
    row.clip.kind = DrawClip::Rectangles;
    row.clip.ordering = XCB_CLIP_ORDERING_YX_BANDED;
    const int W = row.width, H = row.height;
    if (cy > 0) row.clip.rects.push_back({0, 0, uint16_t(W), uint16_t(cy)});
    if (cx > 0) row.clip.rects.push_back({0, int16_t(cy), uint16_t(cx), 1});
    if (cx + 1 < W) row.clip.rects.push_back({int16_t(cx + 1), int16_t(cy), uint16_t(W - cx - 1), 1});
    if (cy + 1 < H) row.clip.rects.push_back({0, int16_t(cy + 1), uint16_t(W), uint16_t(H - cy - 1)});
}

const int kSpecial[] = {0, 23040, -23040, 5760, -5760, 11520, 2880, -2880, 17280, 1, -1, 30000, -30000, 23039, 2900};

int randomAngle1(std::mt19937& rng) { return rng() % 3 == 0 ? kSpecial[rng() % 15] : int(rng() % 65536) - 32768; }
int randomAngle2(std::mt19937& rng) { return rng() % 3 == 0 ? kSpecial[rng() % 15] : int(rng() % 47000) - 23500; }

// Solid arcs: each size, random arcs, clips, functions and the large ones.
std::vector<DrawRow> solidRows() {
    std::vector<DrawRow> rows;
    int n = 50000;
    std::mt19937 rng{21};
    // Every size 1-120: a full circle, a full ellipse, a partial circle and a partial
    // ellipse.
    for (int s = 1; s <= 120; s++) {
        const int other = 1 + int(rng() % 120);
        rows.push_back(arcRow(n++, {arcOf(0, 0, s, s, 0, 23040)}, XCB_GX_COPY));
        rows.push_back(arcRow(n++, {arcOf(0, 0, s, other, 0, 23040)}, XCB_GX_COPY));
        rows.push_back(arcRow(n++, {arcOf(0, 0, s, s, randomAngle1(rng), randomAngle2(rng))}, XCB_GX_COPY));
        rows.push_back(arcRow(n++, {arcOf(0, 0, other, s, randomAngle1(rng), randomAngle2(rng))}, XCB_GX_COPY));
    }
    // Random arcs, one to four a request, idempotent functions, some clipped by 1-5
    // boxes; a full extent from a non-zero start among the special angles.
    for (int i = 0; i < 500; i++) {
        std::vector<xArc> arcs;
        const int count = 1 + int(rng() % 4);
        for (int k = 0; k < count; k++) {
            const int w = int(rng() % 100), h = rng() % 3 == 0 ? w : int(rng() % 100);
            arcs.push_back(arcOf(int(rng() % 40), int(rng() % 40), w, h, randomAngle1(rng), randomAngle2(rng)));
        }
        if (i % 25 == 0) arcs[0] = arcOf(0, 0, 30 + int(rng() % 40), 20 + int(rng() % 50), 1000 + int(rng() % 9000), 23040);
        DrawRow row = arcRow(n++, arcs, kIdempotent[rng() % 9]);
        if (i % 4 == 1) randomClip(row, rng);
        rows.push_back(std::move(row));
    }
    // Clipped one pixel short of the arc's box on one side: the generic path must
    // give the fast drawer's pixels inside the clip.
    for (int i = 0; i < 40; i++) {
        const int w = 2 + int(rng() % 80), h = i % 2 ? w : 2 + int(rng() % 80);
        DrawRow row = arcRow(n++, {arcOf(0, 0, w, h, i % 3 ? 0 : randomAngle1(rng), i % 3 ? 23040 : randomAngle2(rng))},
                             XCB_GX_COPY);
        int x = 3, y = 3, cw = w + 1, ch = h + 1;
        switch (i % 4) {
            case 0: x++, cw--; break;
            case 1: y++, ch--; break;
            case 2: cw--; break;
            default: ch--; break;
        }
        row.clip.kind = DrawClip::Rectangles;
        row.clip.rects = {{int16_t(x), int16_t(y), uint16_t(cw), uint16_t(ch)}};
        rows.push_back(std::move(row));
    }
    // Functions that would show a pixel written twice, with the centre left out of
    // the clip.
    for (int i = 0; i < 160; i++) {
        const int s = 4 + int(rng() % 120);
        const int h = i % 2 ? s : 4 + int(rng() % 120);
        const bool full = i % 3 == 0;
        DrawRow row = arcRow(n++, {arcOf(0, 0, s, h, full ? 0 : randomAngle1(rng), full ? 23040 : randomAngle2(rng))},
                             kOther[rng() % 7]);
        clipAllBut(row, 3 + s / 2, 3 + h / 2);
        rows.push_back(std::move(row));
    }
    return rows;
}

// The stepping limits and the 16-bit edge.
std::vector<DrawRow> largeRows() {
    std::vector<DrawRow> rows;
    int n = 51000;
    rows.push_back(arcRow(n++, {arcOf(0, 0, 900, 900, 0, 23040)}, XCB_GX_COPY));
    rows.push_back(arcRow(n++, {arcOf(0, 0, 1000, 1000, 3000, 14000), arcOf(5, 5, 40, 30, 0, 23040)}, XCB_GX_COPY));
    rows.push_back(arcRow(n++, {arcOf(0, 0, 800, 800, 500, 20000)}, XCB_GX_COPY));
    rows.push_back(arcRow(n++, {arcOf(0, 0, 800, 13, 0, 23040)}, XCB_GX_COPY));
    // An arc at x = 32700 of width 100: its box ends beyond 32767.
    DrawRow edge = arcRow(n++, {arcOf(32697, 0, 100, 6, 0, 23040), arcOf(32640, 0, 60, 6, 0, 23040)}, XCB_GX_COPY);
    edge.width = 32767;
    edge.depth = 8;
    edge.guarded = false;
    rows.push_back(std::move(edge));
    return rows;
}

// Ellipses with a side above 800 go to the wide-arc code with line width 0, before
// the request's other arcs.
std::vector<DrawRow> beyondSteppingRows() {
    std::vector<DrawRow> rows;
    int n = 51100;
    rows.push_back(arcRow(n++, {arcOf(0, 0, 801, 10, 0, 23040)}, XCB_GX_COPY));
    rows.push_back(arcRow(n++, {arcOf(0, 0, 900, 20, 0, 23040)}, XCB_GX_COPY));
    rows.push_back(arcRow(n++, {arcOf(0, 0, 20, 900, 1000, 9000), arcOf(30, 30, 801, 10, 7000, -12000)}, XCB_GX_COPY));
    DrawRow dashed = arcRow(n++, {arcOf(5, 5, 40, 40, 0, 23040), arcOf(0, 0, 850, 30, 2000, 15000)}, XCB_GX_COPY);
    dashed.set(XCB_GC_LINE_STYLE, 2);
    dashed.dashes = {5, 3};
    dashed.dashOffset = 4;
    rows.push_back(std::move(dashed));
    return rows;
}

// Dashed arcs: on-off and double dashes, offsets, chains of arcs.
std::vector<DrawRow> dashRows() {
    std::vector<DrawRow> rows;
    int n = 52000;
    std::mt19937 rng{23};
    auto dashed = [&](std::vector<xArc> arcs, int alu) {
        DrawRow row = arcRow(n++, std::move(arcs), alu);
        row.set(XCB_GC_LINE_STYLE, 1 + rng() % 2);
        const int count = 1 + int(rng() % 5);
        int sum = 0;
        for (int k = 0; k < count; k++) {
            row.dashes.push_back(uint8_t(1 + rng() % 9));
            sum += row.dashes.back();
        }
        row.dashOffset = uint16_t(rng() % 3 == 0 ? sum * (1 + int(rng() % 5)) + int(rng() % 7) : int(rng() % 20));
        if (rng() % 4 == 0) randomClip(row, rng);
        return row;
    };
    for (int i = 0; i < 300; i++) {
        std::vector<xArc> arcs;
        const int count = 1 + int(rng() % 3);
        for (int k = 0; k < count; k++) {
            const int w = int(rng() % 90), h = rng() % 3 == 0 ? w : int(rng() % 90);
            arcs.push_back(arcOf(int(rng() % 30), int(rng() % 30), w, h, randomAngle1(rng), randomAngle2(rng)));
        }
        rows.push_back(dashed(arcs, kIdempotent[rng() % 9]));
    }
    // Chains: arcs of one ellipse that meet end to start, clockwise or not, open or
    // closed; with xor, a shared pixel drawn twice would show.
    for (int i = 0; i < 60; i++) {
        const int w = 6 + int(rng() % 80), h = i % 2 ? w : 6 + int(rng() % 80);
        const int pieces = 2 + int(rng() % 4);
        const int sign = i % 3 == 0 ? -1 : 1;
        const bool closed = i % 4 < 2;
        const int step = (closed ? 23040 : 4000 + int(rng() % 12000)) / pieces;
        int a = int(rng() % 23040);
        std::vector<xArc> arcs;
        for (int k = 0; k < pieces; k++) {
            const int extent = closed && k == pieces - 1 ? 23040 - step * (pieces - 1) : step;
            arcs.push_back(arcOf(0, 0, w, h, a, sign * extent));
            a += sign * extent;
        }
        const bool xorRow = i % 5 == 2;
        DrawRow row = dashed(arcs, xorRow ? XCB_GX_XOR : XCB_GX_COPY);
        if (xorRow) clipAllBut(row, 3 + w / 2, 3 + h / 2);
        rows.push_back(std::move(row));
    }
    return rows;
}

// A share of the solid and dashed rows again with tiles, stipples and opaque
// stipples.
std::vector<DrawRow> patternRows() {
    static const int widths[] = {1, 3, 8, 16, 24, 32, 33, 64};
    std::vector<DrawRow> rows;
    int k = 0;
    auto pattern = [&](DrawRow row) {
        std::mt19937 rng{uint32_t(row.number) * 31u + 7u};
        row.number += 100000;
        const int style = 1 + k % 3;
        row.set(XCB_GC_FILL_STYLE, uint32_t(style));
        row.set(XCB_GC_TILE_STIPPLE_ORIGIN_X, uint32_t(int32_t(int(rng() % 201) - 100)));
        row.set(XCB_GC_TILE_STIPPLE_ORIGIN_Y, uint32_t(int32_t(int(rng() % 201) - 100)));
        const int w = widths[(k / 3) % 8], h = 1 + int(rng() % 24);
        if (style == 1)
            row.tile = qortest::drawRandomPattern(row.depth, w, h, uint32_t(row.number));
        else
            row.stipple = qortest::drawRandomPattern(1, w, h, uint32_t(row.number));
        k++;
        rows.push_back(std::move(row));
    };
    const std::vector<DrawRow> solid = solidRows();
    for (size_t i = 0; i < solid.size(); i += 4) pattern(solid[i]);
    const std::vector<DrawRow> dashed = dashRows();
    for (size_t i = 0; i < dashed.size(); i += 2) pattern(dashed[i]);
    return rows;
}

// Points: random lists in both coordinate modes, clip boxes whose edges the points
// sit on, two-box clips.
std::vector<DrawRow> pointRows() {
    std::vector<DrawRow> rows;
    int n = 53000;
    std::mt19937 rng{25};
    for (int i = 0; i < 240; i++) {
        DrawRow row;
        row.number = n++;
        row.depth = kDepths[(i / 2) % 6];
        row.width = 8 + int(rng() % 60);
        row.height = 8 + int(rng() % 40);
        row.guarded = i % 7 == 3;
        row.set(XCB_GC_FUNCTION, uint32_t(rng() % 16));
        if (i % 3 == 0) row.set(XCB_GC_PLANE_MASK, rng());
        row.set(XCB_GC_FOREGROUND, rng());
        row.request.opcode = XCB_POLY_POINT;
        row.request.coordinateMode = uint8_t(i % 2);
        const int count = 1 + int(rng() % 80);
        int px = 0, py = 0;
        for (int k = 0; k < count; k++) {
            const int x = int(rng() % unsigned(row.width + 10)) - 5, y = int(rng() % unsigned(row.height + 10)) - 5;
            if (row.request.coordinateMode == XCB_COORD_MODE_ORIGIN || k == 0)
                row.request.points.push_back({int16_t(x), int16_t(y)});
            else
                row.request.points.push_back({int16_t(x - px), int16_t(y - py)});
            px = x;
            py = y;
        }
        switch (i % 4) {
            case 1: {
                // One box, and points on each of its edges and corners.
                const int bx = 2 + int(rng() % 4), by = 2 + int(rng() % 4);
                const int bw = row.width - bx - 2, bh = row.height - by - 2;
                row.clip.kind = DrawClip::Rectangles;
                row.clip.rects = {{int16_t(bx), int16_t(by), uint16_t(bw), uint16_t(bh)}};
                if (row.request.coordinateMode == XCB_COORD_MODE_ORIGIN)
                    for (int e = 0; e < 3; e++) {
                        const int ex = bx + (e == 0 ? 0 : e == 1 ? bw - 1 : bw);
                        const int ey = by + (e == 0 ? 0 : e == 1 ? bh - 1 : bh);
                        row.request.points.push_back({int16_t(ex), int16_t(by + 1)});
                        row.request.points.push_back({int16_t(bx + 1), int16_t(ey)});
                        row.request.points.push_back({int16_t(ex), int16_t(ey)});
                    }
                break;
            }
            case 2:
                // Two boxes side by side or one above the other.
                row.clip.kind = DrawClip::Rectangles;
                if (rng() % 2)
                    row.clip.rects = {{0, 0, uint16_t(row.width / 2), uint16_t(row.height)},
                                      {int16_t(row.width / 2 + 1), 2, uint16_t(row.width / 3), uint16_t(row.height - 4)}};
                else
                    row.clip.rects = {{1, 1, uint16_t(row.width - 2), uint16_t(row.height / 3)},
                                      {3, int16_t(row.height / 2), uint16_t(row.width / 2), uint16_t(row.height / 3)}};
                row.clip.originX = int16_t(int(rng() % 5) - 2);
                row.clip.originY = int16_t(int(rng() % 5) - 2);
                break;
            case 3: randomClip(row, rng); break;
            default: break;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

TEST(ZeroArcReal, SolidArcsEqualXvfbs) { runRows(solidRows(), "zero_arc_failures"); }

TEST(ZeroArcReal, LargeArcsEqualXvfbs) { runRows(largeRows(), "zero_arc_large_failures"); }

TEST(ZeroArcReal, EllipsesBeyondTheSteppingLimitEqualXvfbs) {
    runRows(beyondSteppingRows(), "zero_arc_beyond_failures");
}

TEST(ZeroArcReal, DashedArcsEqualXvfbs) { runRows(dashRows(), "zero_arc_dash_failures"); }

TEST(ZeroArcReal, PatternedArcsEqualXvfbs) { runRows(patternRows(), "zero_arc_pattern_failures"); }

TEST(ZeroArcReal, PointsEqualXvfbs) { runRows(pointRows(), "points_failures"); }

}  // namespace
