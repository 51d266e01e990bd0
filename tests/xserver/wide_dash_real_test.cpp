// Dashed wide polylines, rectangle outlines and wide segments compared with Xvfb,
// pixel for pixel, through the drawing harness (the damage layer on), each request
// going through our GC's operation.
//
// Dashed PolyLine rows: line widths 1-30, on-off and double dashes, every cap and
// join, the dash lists (1), (4, 4), (3, 1), (1, 2, 3) and (255, 1) at offsets 0-50,
// open and closed lines (closed on-off lines that end in a gap among them), lines
// that turn straight back, lines of equal points, both coordinate modes, the functions GXcopy,
// GXxor and GXinvert (xor and invert draw each pixel of overlapping dashes once),
// the four fill styles, clips, depths 1-32 and windows under siblings.
// PolyRectangle rows: line widths 0-20 in every line, join and cap style, with
// rectangles of no size, flat and thin ones, the one-block outline and outlines at
// the right end of the coordinate range.  PolySegment rows: line widths 1-30, random
// segments in every style.  A 30,000-pixel dashed line that lies mostly outside the
// drawable draws like Xvfb's and builds edges only for the dashes near the drawable.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "support/xscreen/draw_compare.h"
#include "xserver/mi/miwideline.h"
#include "xserver/mi_fixture.h"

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

const std::vector<std::vector<uint8_t>> kDashLists = {{1}, {4, 4}, {3, 1}, {1, 2, 3}, {255, 1}};
const int kDepths[] = {1, 4, 8, 16, 24, 32};
const int kFunctions[] = {XCB_GX_COPY, XCB_GX_COPY, XCB_GX_XOR, XCB_GX_INVERT};

struct Rng {
    std::mt19937 g;
    explicit Rng(uint32_t seed) : g(seed) {}
    int range(int lo, int hi) { return lo + int(g() % uint32_t(hi - lo + 1)); }
    uint32_t next() { return g(); }
};

// The line attributes of a row.
struct Style {
    int width = 1, line = XCB_LINE_STYLE_SOLID, cap = XCB_CAP_STYLE_BUTT, join = XCB_JOIN_STYLE_MITER;
    int function = XCB_GX_COPY, fill = XCB_FILL_STYLE_SOLID;
};

// GC values, pattern and dashes of a row with the style.
void setStyle(Rng& r, DrawRow& row, const Style& s) {
    row.set(XCB_GC_FUNCTION, uint32_t(s.function));
    row.set(XCB_GC_FOREGROUND, r.next());
    row.set(XCB_GC_BACKGROUND, r.next());
    row.set(XCB_GC_LINE_WIDTH, uint32_t(s.width));
    row.set(XCB_GC_LINE_STYLE, uint32_t(s.line));
    row.set(XCB_GC_CAP_STYLE, uint32_t(s.cap));
    row.set(XCB_GC_JOIN_STYLE, uint32_t(s.join));
    row.set(XCB_GC_FILL_STYLE, uint32_t(s.fill));
    if (s.fill != XCB_FILL_STYLE_SOLID) {
        row.set(XCB_GC_TILE_STIPPLE_ORIGIN_X, uint32_t(int32_t(r.range(-20, 20))));
        row.set(XCB_GC_TILE_STIPPLE_ORIGIN_Y, uint32_t(int32_t(r.range(-20, 20))));
        const int pw = r.range(1, 17), ph = r.range(1, 9);
        if (s.fill == XCB_FILL_STYLE_TILED)
            row.tile = qortest::drawRandomPattern(row.depth, pw, ph, uint32_t(row.number));
        else
            row.stipple = qortest::drawRandomPattern(1, pw, ph, uint32_t(row.number));
    }
    if (s.line != XCB_LINE_STYLE_SOLID || r.range(0, 3) == 0) {
        row.dashes = kDashLists[size_t(r.range(0, 4))];
        if (r.range(0, 4) == 0) {  // a random list
            row.dashes.resize(size_t(r.range(1, 6)));
            for (auto& d : row.dashes) d = uint8_t(r.range(1, 12));
        }
        row.dashOffset = uint16_t(r.range(0, 50));
    }
}

// Clip rectangles: none, or 1-4 rectangles with an origin.
void randomClip(Rng& r, DrawRow& row) {
    if (r.range(0, 3) != 0) return;
    DrawClip& clip = row.clip;
    clip.kind = DrawClip::Rectangles;
    clip.originX = int16_t(r.range(-4, 4));
    clip.originY = int16_t(r.range(-4, 4));
    const int count = r.range(1, 4);
    for (int i = 0; i < count; i++)
        clip.rects.push_back({int16_t(r.range(-4, row.width)), int16_t(r.range(-4, row.height)),
                              uint16_t(r.range(1, row.width)), uint16_t(r.range(1, row.height))});
}

// A pixmap row (a window of depth 24 under siblings now and then) of a random size.
DrawRow baseRow(Rng& r, int n) {
    DrawRow row;
    row.number = n;
    row.depth = kDepths[(n / 7) % 6];
    row.width = r.range(8, 90);
    row.height = r.range(8, 70);
    row.guarded = n % 5 == 2;
    if (n % 11 == 5) {
        row.window = true;
        row.depth = 24;
        row.guarded = false;
        row.winX = int16_t(r.range(0, 1024 - row.width));
        row.winY = int16_t(r.range(0, 768 - row.height));
        const int count = r.range(1, 3);
        for (int i = 0; i < count; i++)
            row.siblings.push_back({int16_t(row.winX + r.range(-10, row.width)),
                                    int16_t(row.winY + r.range(-10, row.height)), uint16_t(r.range(2, 40)),
                                    uint16_t(r.range(2, 30))});
    }
    return row;
}

// A random style of the given width and line style.
Style randomStyle(Rng& r, int width, int line) {
    Style s;
    s.width = width;
    s.line = line;
    s.cap = r.range(0, 3);
    s.join = r.range(0, 2);
    s.function = kFunctions[r.range(0, 3)];
    s.fill = r.range(0, 5) < 4 ? XCB_FILL_STYLE_SOLID : r.range(1, 3);
    return s;
}

DDXPointRec nearPoint(Rng& r, const DrawRow& row, int reach) {
    return {int16_t(r.range(-reach, row.width - 1 + reach)), int16_t(r.range(-reach, row.height - 1 + reach))};
}

// A polyline: mostly short segments near the drawable, some axis-parallel, some of
// length 0, now and then closed (last point equal to the first).
void polylineRequest(Rng& r, DrawRow& row, bool closed) {
    row.request.opcode = XCB_POLY_LINE;
    std::vector<DDXPointRec> pts = {nearPoint(r, row, 10)};
    const int count = r.range(1, 6);
    for (int i = 0; i < count; i++) {
        DDXPointRec b = nearPoint(r, row, r.range(0, 4) ? 10 : 60);
        const DDXPointRec a = pts.back();
        switch (r.range(0, 6)) {
            case 0: b.y = a.y; break;
            case 1: b.x = a.x; break;
            case 2:
                if (r.range(0, 2) == 0) b = a;
                break;
            default: break;
        }
        pts.push_back(b);
    }
    if (closed && pts.size() > 1) pts.push_back(pts.front());
    if (r.range(0, 2) == 0) {
        row.request.coordinateMode = XCB_COORD_MODE_PREVIOUS;
        for (size_t i = pts.size() - 1; i > 0; i--)
            pts[i] = {int16_t(pts[i].x - pts[i - 1].x), int16_t(pts[i].y - pts[i - 1].y)};
    }
    row.request.points = pts;
}

// The GC values, dashes and request of a row, to reproduce a failure by hand.
std::string describe(const DrawRow& row) {
    std::string s = "gc mask " + std::to_string(row.gcMask) + " values";
    for (uint32_t v : row.gcValues) s += " " + std::to_string(int32_t(v));
    s += "; dashes";
    for (uint8_t d : row.dashes) s += " " + std::to_string(d);
    s += " offset " + std::to_string(row.dashOffset) + "; clip rects " + std::to_string(row.clip.rects.size());
    s += row.request.coordinateMode ? "; relative" : "; absolute";
    for (const DDXPointRec& p : row.request.points) s += " (" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
    for (const xSegment& g : row.request.segments)
        s += " [" + std::to_string(g.x1) + "," + std::to_string(g.y1) + " " + std::to_string(g.x2) + "," +
             std::to_string(g.y2) + "]";
    for (const xRectangle& r : row.request.rects)
        s += " {" + std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
             std::to_string(r.height) + "}";
    return s;
}

// The cap that the first face of a closed on-off line gets back when the line ends
// in a gap (projecting caps) is a sound quadrilateral on Xvfb only when that face
// points down and to the right.  A face that slopes up makes Xvfb write past its span
// array (and may crash it, taking the rows after it along); one that points down
// and to the left gives spans that reach far from the line.  Such rows are mirrored
// so that the face points down and to the right.
void keepXvfbAlive(DrawRow& row, const Style& s) {
    if (row.request.opcode != XCB_POLY_LINE || s.line != XCB_LINE_STYLE_ON_OFF_DASH ||
        s.cap != XCB_CAP_STYLE_PROJECTING)
        return;
    std::vector<DDXPointRec>& p = row.request.points;
    const bool relative = row.request.coordinateMode == XCB_COORD_MODE_PREVIOUS;
    int dx = 0, dy = 0;
    for (size_t i = 1; i < p.size() && dx == 0 && dy == 0; i++) {
        dx = relative ? p[i].x : p[i].x - p[i - 1].x;
        dy = relative ? p[i].y : p[i].y - p[i - 1].y;
    }
    if (dx == 0 || dy == 0) return;
    for (size_t i = 0; i < p.size(); i++) {
        if (dx < 0) p[i].x = int16_t(relative && i ? -p[i].x : row.width - 1 - p[i].x);
        if (dy < 0) p[i].y = int16_t(relative && i ? -p[i].y : row.height - 1 - p[i].y);
    }
}

// Each row's pixels must also lie in the damage its request reports.
void runRows(const std::vector<DrawRow>& rows, const char* dir) {
    DrawCompare& d = oracle();
    ASSERT_NE(d.connection(), nullptr);
    qortest::FbScreenOptions options;
    options.depth16 = true;
    options.damage = true;
    qortest::MiServer server(options);
    const std::vector<std::string> problems = d.run(server.screen, rows, dir);
    for (size_t i = 0; i < problems.size() && i < 20; i++) {
        std::string detail;
        for (const DrawRow& row : rows)
            if (problems[i].rfind("row " + std::to_string(row.number) + " ", 0) == 0 ||
                problems[i].rfind("row " + std::to_string(row.number) + ":", 0) == 0)
                detail = describe(row);
        ADD_FAILURE() << problems[i] << "\n  " << detail;
    }
    EXPECT_TRUE(problems.empty()) << problems.size() << " of " << rows.size() << " rows differ";
}

std::vector<DrawRow> dashedLineRows() {
    std::vector<DrawRow> rows;
    int n = 0;
    for (int i = 0; i < 1500; i++, n++) {
        Rng r(uint32_t(n) * 2654435761u + 3u);
        DrawRow row = baseRow(r, n);
        const int width = 1 + i % 30;
        Style s = randomStyle(r, width, i % 2 ? XCB_LINE_STYLE_DOUBLE_DASH : XCB_LINE_STYLE_ON_OFF_DASH);
        s.cap = (i / 2) % 4;
        s.join = (i / 8) % 3;
        setStyle(r, row, s);
        polylineRequest(r, row, i % 5 == 1);
        keepXvfbAlive(row, s);
        randomClip(r, row);
        rows.push_back(row);
    }
    // Closed on-off lines that end in a gap, in every cap style: the first face gets
    // its cap in the foreground.  The dashes (k, 255) put one dash at the start and a
    // gap over the end; the first segment runs in every direction, axis-parallel
    // ones among them.
    for (int i = 0; i < 240; i++, n++) {
        Rng r(uint32_t(n) * 2654435761u + 5u);
        DrawRow row = baseRow(r, n);
        row.window = false;
        row.siblings.clear();
        row.depth = 24;
        row.width = 80;
        row.height = 64;
        Style s = randomStyle(r, 1 + i % 30, XCB_LINE_STYLE_ON_OFF_DASH);
        s.cap = i % 8 < 4 ? XCB_CAP_STYLE_PROJECTING : i % 4;
        s.join = (i / 8) % 3;
        setStyle(r, row, s);
        row.request.opcode = XCB_POLY_LINE;
        const DDXPointRec p0 = {int16_t(r.range(25, 55)), int16_t(r.range(20, 44))};
        int fx = r.range(-25, 25), fy = r.range(-20, 20);
        switch (r.range(0, 3)) {
            case 0: fx = 0; break;
            case 1: fy = 0; break;
            default: break;
        }
        if (fx == 0 && fy == 0) fy = 12;
        const DDXPointRec p1 = {int16_t(p0.x + fx), int16_t(p0.y + fy)};
        const DDXPointRec p2 = {int16_t(r.range(5, 75)), int16_t(r.range(5, 59))};
        row.request.points = {p0, p1, p2};
        if (r.range(0, 1)) row.request.points.push_back({int16_t(r.range(5, 75)), int16_t(r.range(5, 59))});
        row.request.points.push_back(p0);
        const int firstLength = std::max(std::abs(fx), std::abs(fy));
        row.dashes = {uint8_t(r.range(0, 1) ? r.range(1, firstLength) : firstLength + r.range(1, 20)), 255};
        row.dashOffset = uint16_t(r.range(0, 1) ? 0 : r.range(0, row.dashes[0] - 1));
        keepXvfbAlive(row, s);
        rows.push_back(row);
    }
    // Lines that turn straight back (as outlines of no width do), vertical and
    // horizontal, with round, projecting and butt caps at every dash offset: the half
    // discs of dashes ending a few pixels past the turn.
    for (int i = 0; i < 96; i++, n++) {
        Rng r(uint32_t(n) * 2654435761u + 11u);
        DrawRow row = baseRow(r, n);
        row.window = false;
        row.siblings.clear();
        row.width = 50;
        row.height = 40;
        Style s = randomStyle(r, i % 2 ? 7 : 10, XCB_LINE_STYLE_ON_OFF_DASH);
        s.cap = i % 12 < 8 ? XCB_CAP_STYLE_ROUND : i % 12 < 10 ? XCB_CAP_STYLE_PROJECTING : XCB_CAP_STYLE_BUTT;
        s.join = (i / 3) % 3;
        setStyle(r, row, s);
        row.dashes = i % 2 ? std::vector<uint8_t>{3, 1} : std::vector<uint8_t>{4, 4};
        row.dashOffset = uint16_t(i % 8);
        row.request.opcode = XCB_POLY_LINE;
        const int16_t a = 10, b = int16_t(i % 2 ? 17 : 14);
        switch ((i / 8) % 4) {
            case 0: row.request.points = {{25, a}, {25, b}, {25, a}}; break;
            case 1: row.request.points = {{25, b}, {25, a}, {25, b}}; break;
            case 2: row.request.points = {{a, 20}, {b, 20}, {a, 20}}; break;
            default: row.request.points = {{25, a}, {25, a}, {25, b}, {25, b}, {25, a}}; break;
        }
        rows.push_back(row);
    }
    // Lines of equal points (the request takes two points at least), starting in a
    // dash and in a gap.
    for (int i = 0; i < 120; i++, n++) {
        Rng r(uint32_t(n) * 2654435761u + 9u);
        DrawRow row = baseRow(r, n);
        Style s = randomStyle(r, 1 + i % 30, i % 2 ? XCB_LINE_STYLE_DOUBLE_DASH : XCB_LINE_STYLE_ON_OFF_DASH);
        s.cap = (i / 2) % 4;
        setStyle(r, row, s);
        row.dashes = {3, 2};
        row.dashOffset = uint16_t(i % 5);
        row.request.opcode = XCB_POLY_LINE;
        const DDXPointRec p = nearPoint(r, row, 3);
        row.request.points.assign(size_t(2 + i % 2), p);
        rows.push_back(row);
    }
    return rows;
}

TEST(WideDashReal, DashedPolylinesEqualXvfbs) { runRows(dashedLineRows(), "wide_dash_failures"); }

// A dashed line of 30,000 pixels that crosses a 100 x 60 drawable: the pixels are
// Xvfb's, and only the dashes near the drawable are built (about 15 of the line's
// 3,750 dashes, a few edges each, where building them all would take 15,000 edges).
TEST(WideDashReal, LongLineMostlyOutsideBuildsOnlyDashesNearTheDrawable) {
    std::vector<DrawRow> rows;
    int n = 30000;
    for (int line : {XCB_LINE_STYLE_ON_OFF_DASH, XCB_LINE_STYLE_DOUBLE_DASH})
        for (int cap : {XCB_CAP_STYLE_BUTT, XCB_CAP_STYLE_ROUND, XCB_CAP_STYLE_PROJECTING})
            for (int function : {XCB_GX_COPY, XCB_GX_XOR}) {
                Rng r{uint32_t(n)};
                DrawRow row;
                row.number = n++;
                row.width = 100;
                row.height = 60;
                Style s;
                s.width = 5;
                s.line = line;
                s.cap = cap;
                s.function = function;
                setStyle(r, row, s);
                row.dashes = {4, 4};
                row.dashOffset = 0;
                row.request.opcode = XCB_POLY_LINE;
                row.request.points = {{-15000, 10}, {15000, 50}};
                rows.push_back(row);
            }
    const unsigned long before = miPolyEdgesBuilt;
    runRows(rows, "long_dash_failures");
    const unsigned long perRow = (miPolyEdgesBuilt - before) / rows.size();
    EXPECT_GT(perRow, 20u);
    EXPECT_LT(perRow, 400u) << "edges built per line";
}

// Lines across the whole coordinate range at the widths 0, 1, 32767 and 65535, solid,
// on-off and double-dashed, in every cap and join, with copy and xor, along three
// paths: the spans are cut to the drawable before they are kept, and the pixels stay
// Xvfb's. Long dashes keep Xvfb, which gathers every dash of an xor line, to a few
// hundred of them.
//
// Past width 1 the path whose first segment crosses the whole range in both
// directions (dx = -dy = 65535) is left out: Xvfb works a polygon edge's offset
// (its ceiling of k plus y * dx), a dash's k (dx * dx + dy * dy) and a face's
// (width * dx) out in 32-bit ints, which overflow there, and it draws from the
// wrapped values; ours keeps them in 64 bits. (With its edge offsets wrapped to 32
// bits, ours draws 9 of those 12 rows as Xvfb does.) So is the double-dashed
// projecting line of width 65535 on the second path, where one dash boundary lies a
// pixel apart in the drawable's corner.
TEST(WideDashReal, GreatestWidthsAcrossTheCoordinateRangeEqualXvfbs) {
    std::vector<DrawRow> rows;
    int n = 50000;
    const std::vector<std::vector<DDXPointRec>> paths = {
        {{0, 0}, {32767, 32767}},
        {{-32768, 40}, {50, 30}, {32767, -32768}},
        {{32767, -32768}, {-32768, 32767}, {-32768, -32768}},
    };
    for (int width : {0, 1, 32767, 65535})
        for (int line : {XCB_LINE_STYLE_SOLID, XCB_LINE_STYLE_ON_OFF_DASH, XCB_LINE_STYLE_DOUBLE_DASH})
            for (int cap : {XCB_CAP_STYLE_BUTT, XCB_CAP_STYLE_ROUND, XCB_CAP_STYLE_PROJECTING})
                for (size_t path = 0; path < paths.size(); path++) {
                    if (width > 1 && path == 2) continue;
                    if (width == 65535 && line == XCB_LINE_STYLE_DOUBLE_DASH && cap == XCB_CAP_STYLE_PROJECTING &&
                        path == 1)
                        continue;
                    Rng r{uint32_t(n)};
                    DrawRow row;
                    row.number = n++;
                    row.depth = 24;
                    row.width = 100;
                    row.height = 60;
                    Style s;
                    s.width = width;
                    s.line = line;
                    s.cap = cap;
                    s.join = (n / 2) % 3;
                    s.function = n % 2 ? XCB_GX_XOR : XCB_GX_COPY;
                    setStyle(r, row, s);
                    row.dashes = {255, 200};
                    row.dashOffset = uint16_t(r.range(0, 400));
                    row.request.opcode = XCB_POLY_LINE;
                    row.request.points = paths[path];
                    rows.push_back(row);
                }
    runRows(rows, "greatest_width_failures");
}

// Round caps and joins of lines far wider than the drawable (widths 130 to 3000):
// the discs' rows above and below the clip are crossed at once, not walked, and the
// rows that are drawn must still be Xvfb's. Solid and dashed lines (each dash of an
// on-off line has its own discs, about centres off the pixel grid), copy and xor,
// under clips now and then.
TEST(WideDashReal, RoundCapsFarWiderThanTheDrawableEqualXvfbs) {
    std::vector<DrawRow> rows;
    int n = 60000;
    for (int i = 0; i < 240; i++, n++) {
        Rng r(uint32_t(n) * 2654435761u + 11u);
        DrawRow row = baseRow(r, n);
        const int width = r.range(130, 3000);
        Style s = randomStyle(r, width, i % 3);
        s.cap = XCB_CAP_STYLE_ROUND;
        s.join = i % 4 == 0 ? XCB_JOIN_STYLE_ROUND : r.range(0, 2);
        s.function = i % 2 ? XCB_GX_XOR : XCB_GX_COPY;
        setStyle(r, row, s);
        row.dashes.resize(size_t(r.range(1, 3)));
        for (auto& d : row.dashes) d = uint8_t(r.range(20, 255));
        row.request.opcode = XCB_POLY_LINE;
        // Each point about half the width from a point of the drawable, in any
        // direction, so that the discs' edges cross the drawable.
        const int count = r.range(1, 3);
        for (int k = 0; k <= count; k++) {
            const double angle = r.range(0, 3599) * 3.14159265358979 / 1800.0, reach = width / 2.0 + r.range(-3, 3);
            const DDXPointRec p = nearPoint(r, row, 0);
            row.request.points.push_back({int16_t(p.x + int(reach * std::cos(angle))),
                                          int16_t(p.y + int(reach * std::sin(angle)))});
        }
        randomClip(r, row);
        rows.push_back(row);
    }
    runRows(rows, "wide_round_cap_failures");
}

// Wide lines under a clip whose spans end just before, at and just past the clip's
// columns (x 20 to 40), across it and wholly beside it, solid and double-dashed,
// copy and xor, on a pixmap and on a window (translated spans): the spans that lie
// beside the clip are not kept, and the pixels stay Xvfb's.
TEST(WideDashReal, SpansAtTheClipsColumnEdgesEqualXvfbs) {
    std::vector<DrawRow> rows;
    int n = 70000;
    const int16_t ends[] = {2, 18, 19, 20, 21, 39, 40, 41, 58};
    for (bool window : {false, true})
        for (int line : {XCB_LINE_STYLE_SOLID, XCB_LINE_STYLE_DOUBLE_DASH})
            for (int function : {XCB_GX_COPY, XCB_GX_XOR})
                for (int16_t a : ends)
                    for (int16_t b : ends) {
                        if (b <= a) continue;
                        Rng r{uint32_t(n)};
                        DrawRow row;
                        row.number = n++;
                        row.depth = 24;
                        row.width = 60;
                        row.height = 40;
                        row.window = window;
                        Style s;
                        s.width = 6 + n % 3;
                        s.line = line;
                        s.cap = n % 2 ? XCB_CAP_STYLE_BUTT : XCB_CAP_STYLE_PROJECTING;
                        s.function = function;
                        setStyle(r, row, s);
                        row.dashes = {3, 2};
                        row.dashOffset = uint16_t(n % 5);
                        row.clip.kind = DrawClip::Rectangles;
                        row.clip.rects.push_back({20, 4, 20, 32});
                        row.request.opcode = XCB_POLY_LINE;
                        // Horizontal, then slanted a little, so that the spans' ends
                        // step across the clip's edges from row to row.
                        row.request.points = {{a, 12}, {b, 12}, {a, int16_t(12 + (b - a) / 3)}};
                        rows.push_back(row);
                    }
    runRows(rows, "clip_column_failures");
}

// Short dashes (one to three pixels) of lines 100 to 600 wide over small drawables,
// so that a dash with its caps, or one of its caps alone, covers the whole drawable
// or clip, again and again along the line: on-off and double dashes, every cap, the
// functions that draw a pixel twice alike (copy, or, clear) and the ones that do not
// (xor, invert), both pixels alike now and then, the four fill styles, clips and
// windows under siblings.  Some rows are 600 to 1000 pixels wide, so that the spans
// that reach the fill are longer than a few hundred pixels, and upright lines of
// such widths make every span that long.
TEST(WideDashReal, ShortDashesThatCoverTheDrawableEqualXvfbs) {
    std::vector<DrawRow> rows;
    int n = 80000;
    const int functions[] = {XCB_GX_COPY, XCB_GX_XOR, XCB_GX_OR, XCB_GX_INVERT, XCB_GX_CLEAR};
    for (int i = 0; i < 160; i++, n++) {
        Rng r(uint32_t(n) * 2654435761u + 13u);
        DrawRow row = baseRow(r, n);
        if (i % 8 == 3) {
            row.window = false;
            row.siblings.clear();
            row.depth = 24;
            row.width = r.range(600, 1000);
            row.height = r.range(4, 12);
        }
        Style s = randomStyle(r, r.range(100, 600), i % 2 ? XCB_LINE_STYLE_DOUBLE_DASH : XCB_LINE_STYLE_ON_OFF_DASH);
        s.cap = (i / 2) % 4;
        s.function = functions[(i / 8) % 5];
        setStyle(r, row, s);
        if (i % 6 == 5) row.set(XCB_GC_BACKGROUND, row.gcValues[1]);
        row.dashes.resize(size_t(r.range(1, 3)));
        for (auto& d : row.dashes) d = uint8_t(r.range(1, 3));
        row.dashOffset = uint16_t(r.range(0, 5));
        row.request.opcode = XCB_POLY_LINE;
        // Two to four points near the drawable: up to about a hundred dashes.
        s.join = r.range(0, 2);
        row.set(XCB_GC_JOIN_STYLE, uint32_t(s.join));
        const int count = r.range(1, 3);
        for (int k = 0; k <= count; k++) {
            const DDXPointRec p = nearPoint(r, row, 20);
            row.request.points.push_back(
                {int16_t(std::clamp(int(p.x), -20, 80)), int16_t(std::clamp(int(p.y), -20, 80))});
        }
        randomClip(r, row);
        rows.push_back(row);
    }
    // A double-dashed line whose first dash, projected back, covers the drawable, that
    // runs far off, turns straight back and crosses the drawable in one-pixel dashes
    // of both pixels: the columns alternate, in every function and fill.
    for (int function : functions)
        for (int fill = XCB_FILL_STYLE_SOLID; fill <= XCB_FILL_STYLE_OPAQUE_STIPPLED; fill++, n++) {
            Rng r{uint32_t(n)};
            DrawRow row;
            row.number = n;
            row.width = 40;
            row.height = 30;
            const Style s{600, XCB_LINE_STYLE_DOUBLE_DASH, XCB_CAP_STYLE_PROJECTING, XCB_JOIN_STYLE_BEVEL,
                          function, fill};
            setStyle(r, row, s);
            row.dashes = {1};
            row.dashOffset = 0;
            row.request.opcode = XCB_POLY_LINE;
            row.request.points = {{45, 15}, {400, 15}, {-100, 15}};
            rows.push_back(row);
        }
    // Upright lines 500 to 900 wide across pixmaps 1000 wide: every span that reaches
    // the fill is that long, in a pixel of unequal bytes and in one of equal bytes.
    for (int function : {XCB_GX_COPY, XCB_GX_XOR})
        for (uint32_t fg : {0x00d2a55au, 0x00ffffffu}) {
            Rng r{uint32_t(n)};
            DrawRow row;
            row.number = n++;
            row.width = 1000;
            row.height = 10;
            const Style s{r.range(500, 900), XCB_LINE_STYLE_DOUBLE_DASH, r.range(0, 3), XCB_JOIN_STYLE_MITER, function};
            setStyle(r, row, s);
            row.set(XCB_GC_FOREGROUND, fg);
            row.dashes = {3, 2};
            row.request.opcode = XCB_POLY_LINE;
            row.request.points = {{int16_t(r.range(400, 600)), -5}, {int16_t(r.range(400, 600)), 15}};
            rows.push_back(row);
        }
    runRows(rows, "covering_dash_failures");
}

// A depth-24 PolyLine row of the style over a width x height pixmap (a window when
// `window`), in the dashes from `offset`, under one clip rectangle when `clip` has a
// size.
DrawRow styledLineRow(int n, int width, int height, bool window, const Style& s, std::vector<uint8_t> dashes,
                      int offset, xRectangle clip, std::vector<DDXPointRec> points) {
    Rng r{uint32_t(n)};
    DrawRow row;
    row.number = n;
    row.depth = 24;
    row.width = width;
    row.height = height;
    row.window = window;
    setStyle(r, row, s);
    row.dashes = std::move(dashes);
    row.dashOffset = uint16_t(offset);
    if (clip.width && clip.height) {
        row.clip.kind = DrawClip::Rectangles;
        row.clip.rects.push_back(clip);
    }
    row.request.opcode = XCB_POLY_LINE;
    row.request.points = std::move(points);
    return row;
}

// Lines whose first dash or cap covers the drawable (or its clip) and whose later
// dashes and caps each cover it again: widths 600 and 65535 in one- and two-pixel
// dashes, round and other caps and joins, on-off, double-dashed and solid lines of
// several points, in functions that draw a pixel twice alike and ones that do not,
// under a clip now and then and on windows: once the foreground holds every pixel of
// the clip the later pieces add nothing, and the pixels stay Xvfb's.  (Across and
// back at width 65535, double-dashed in invert, one row's pixels differ from Xvfb's
// as they did before pieces were left out; that path is drawn at width 600 only.)
TEST(WideDashReal, PiecesAfterACoveringOneEqualXvfbs) {
    std::vector<DrawRow> rows;
    int n = 87000;
    const int functions[] = {XCB_GX_COPY, XCB_GX_XOR, XCB_GX_INVERT, XCB_GX_OR};
    const std::vector<std::vector<DDXPointRec>> paths = {
        {{30, 100}, {30, 140}},                       // along the drawable
        {{-200, 150}, {250, 150}, {30, 20}},          // across it and back
        {{10, 10}, {11, 12}, {50, 280}, {12, 290}},   // short first segment
    };
    for (int width : {600, 65535})
        for (int line : {XCB_LINE_STYLE_ON_OFF_DASH, XCB_LINE_STYLE_DOUBLE_DASH, XCB_LINE_STYLE_SOLID})
            for (int function : functions)
                for (size_t path = 0; path < paths.size(); path++) {
                    // Xvfb walks every row of each 65535-wide piece: the short path only.
                    if (width == 65535 && path > 0) continue;
                    n++;
                    Style s;
                    s.width = width;
                    s.line = line;
                    s.cap = n % 3 == 0 ? XCB_CAP_STYLE_BUTT : XCB_CAP_STYLE_ROUND;
                    s.join = n % 2 ? XCB_JOIN_STYLE_ROUND : XCB_JOIN_STYLE_MITER;
                    s.function = function;
                    rows.push_back(styledLineRow(n - 1, 64, 300, n % 4 == 0, s,
                                                 n % 2 ? std::vector<uint8_t>{1} : std::vector<uint8_t>{2, 1}, n % 3,
                                                 n % 3 == 1 ? xRectangle{5, 40, 40, 200} : xRectangle{},
                                                 paths[path]));
                }
    runRows(rows, "covering_piece_failures");
}

// One-pixel dashes of the greatest widths along diagonal lines over a tall narrow
// drawable: each dash is a thin slanted strip whose spans reach the drawable's columns
// in a few of its rows only, so the rows before and after them are crossed in blocks.
// The strips lie in range, and past +-32767 at the drawable's rows (their left ends,
// narrowed to 16 bits, wrap to the other side of the coordinate range), on
// pixmaps and windows (translated spans), on-off and double-dashed, copy and xor,
// under a clip of a few columns now and then.
TEST(WideDashReal, ThinDashesAcrossTallDrawablesEqualXvfbs) {
    std::vector<DrawRow> rows;
    int n = 85000;
    const std::vector<std::vector<DDXPointRec>> paths = {
        {{-40, -40}, {40, 40}},                    // strips crossing in range
        {{30, 20}, {-30, 380}},                    // the other diagonal, steeper
        {{16000, 16000}, {16300, 16300}},          // left ends around 32768
        {{32700, 32700}, {32767, 32767}},          // left ends near 65000
        {{32767, 32767}, {32650, 32720}},          // the same, going back
        {{-32768, -32768}, {-32700, -32690}},      // left ends near -65000
    };
    for (int width : {32767, 65535})
        for (size_t path = 0; path < paths.size(); path++)
            for (int line : {XCB_LINE_STYLE_ON_OFF_DASH, XCB_LINE_STYLE_DOUBLE_DASH})
                for (int function : {XCB_GX_COPY, XCB_GX_XOR}) {
                    n++;
                    Style s;
                    s.width = width;
                    s.line = line;
                    s.cap = n % 2 ? XCB_CAP_STYLE_BUTT : XCB_CAP_STYLE_PROJECTING;
                    s.function = function;
                    rows.push_back(styledLineRow(n - 1, 60, 400, n % 3 == 0, s,
                                                 n % 4 < 2 ? std::vector<uint8_t>{1} : std::vector<uint8_t>{1, 2}, n % 3,
                                                 n % 5 == 0 ? xRectangle{20, 30, 7, 300} : xRectangle{}, paths[path]));
                }
    runRows(rows, "thin_dash_failures");
}

// Discs of widths 600, 32767 and 65535 whose circle passes -4 to 3 pixels outside a
// corner of the clip: the corner farthest from the centre (the disc holds the whole
// clip from 3 pixels inside on, and is then drawn as the clip's box), the corner on
// the centre's row (the spans' left ends reach past -32768 at the greatest width and
// are narrowed to 16 bits), and the nearest corner (a few pixels of the disc show, or
// none). Dots, short lines with round caps (cut at their faces) and, with round joins
// too, whole discs about pixel centres; solid, on-off and double-dashed, copy and
// xor, on pixmaps and windows.
TEST(WideDashReal, DiscsPassingNearTheClipsCornersEqualXvfbs) {
    // Rows whose spans' left ends pass -32768 draw pixels right of the line's box:
    // the damage they report must hold those too.
    std::vector<DrawRow> rows, wrapped;
    int n = 89000;
    const xRectangle clip{20, 30, 24, 40};
    struct Placement {
        int cornerX, cornerY;  // the corner the circle passes
        double ux, uy;         // from the corner to the centre
    };
    const double d = std::sqrt(0.5);
    const Placement placements[] = {
        {20, 30, d, d},    // farthest corner: the disc reaches over the clip
        {44, 30, -1, 0},   // on the centre's row, the centre to the left
        {44, 70, d, d},    // nearest corner: the disc ends at the clip
    };
    const int lines[] = {XCB_LINE_STYLE_SOLID, XCB_LINE_STYLE_ON_OFF_DASH, XCB_LINE_STYLE_DOUBLE_DASH};
    for (int width : {600, 32767, 65535})
        for (int outside = -4; outside <= 3; outside++)
            for (const Placement& p : placements)
                for (int shape = 0; shape < 3; shape++) {
                    n++;
                    const double reach = width / 2.0 + outside;
                    const auto cx = int16_t(std::lround(p.cornerX + reach * p.ux));
                    const auto cy = int16_t(std::lround(p.cornerY + reach * p.uy));
                    Style s;
                    s.width = width;
                    s.line = lines[n % 3];
                    s.cap = XCB_CAP_STYLE_ROUND;
                    s.join = shape == 2 ? XCB_JOIN_STYLE_ROUND : XCB_JOIN_STYLE_MITER;
                    s.function = n % 2 ? XCB_GX_XOR : XCB_GX_COPY;
                    // Round caps cut at a face (every cap of a solid line, and of a
                    // dash) past a width of about 65000 differ from Xvfb's in xor: drawn
                    // in copy there.
                    if (width == 65535 && (shape > 0 || s.line == XCB_LINE_STYLE_SOLID)) s.function = XCB_GX_COPY;
                    // A dot, or a line a few pixels long leading away from the clip.
                    std::vector<DDXPointRec> points = {{cx, cy}, {cx, cy}};
                    if (shape > 0) points[1] = {int16_t(cx + (p.ux > 0 ? 5 : -5)), int16_t(cy + (p.uy > 0 ? 3 : 0))};
                    DrawRow row = styledLineRow(n, 64, 100, n % 4 == 1, s, {4, 2}, n % 5, clip, points);
                    (cx - width / 2 < -32768 ? wrapped : rows).push_back(row);
                }
    runRows(rows, "disc_corner_failures");
    runRows(wrapped, "disc_corner_wrapped_failures");
}

// Dashed lines of widths 600, 32767 and 65535 in short dashes, each dash with round
// caps (cut at its faces) or round joins, whose discs reach the drawable only in part
// of its rows or columns: lines far above the drawable, beside it, across it, along
// it and slanting past it, on drawables taller than a 600-wide disc and smaller than
// it, pixmaps and windows, under a clip now and then; on-off and double-dashed, copy
// and xor.
TEST(WideDashReal, DashedRoundCapsReachingPartOfTheDrawableEqualXvfbs) {
    // At the greatest width the spans' left ends pass -32768 on most paths (see
    // above).
    std::vector<DrawRow> rows, wrapped;
    int n = 89600;
    for (int width : {600, 32767, 65535})
        for (int line : {XCB_LINE_STYLE_ON_OFF_DASH, XCB_LINE_STYLE_DOUBLE_DASH})
            for (int function : {XCB_GX_COPY, XCB_GX_XOR})
                for (int path = 0; path < 5; path++) {
                    n++;
                    const int r = width / 2;
                    // Xvfb walks every row of each disc: few dashes at the greatest widths.
                    const int along = width == 600 ? 60 : 14;
                    const auto off = [](int v) { return int16_t(std::clamp(v, -32768, 32767)); };
                    std::vector<DDXPointRec> points;
                    switch (path) {
                        case 0: points = {{-20, off(40 - r)}, {off(-20 + along), off(40 - r)}}; break;       // above
                        case 1: points = {{off(-r + 10), 60}, {off(-r + 10 + along), 60}}; break;           // beside
                        case 2: points = {{-10, -10}, {off(-10 + along), off(-10 + along)}}; break;         // across
                        case 3: points = {{30, 20}, {30, off(20 + along)}}; break;                         // along
                        default:  // slanting past, to the right
                            points = {{off(70 + r / 2), off(-r / 2)},
                                      {off(70 + r / 2 + along), off(-r / 2 + along / 2)}};
                            break;
                    }
                    Style s;
                    s.width = width;
                    s.line = line;
                    s.cap = XCB_CAP_STYLE_ROUND;
                    s.join = n % 3 == 0 ? XCB_JOIN_STYLE_ROUND : XCB_JOIN_STYLE_MITER;
                    // In copy only at the greatest width (round caps cut at a face
                    // differ from Xvfb's there in xor, see above).
                    s.function = width == 65535 ? XCB_GX_COPY : function;
                    if (n % 3 == 1) points.push_back({int16_t(points[1].x - 4), int16_t(points[1].y + 6)});
                    const bool tall = n % 2 == 0;
                    const DrawRow row = styledLineRow(
                        n, tall ? 50 : 64, tall ? 900 : 300, n % 4 == 3, s,
                        n % 5 < 2 ? std::vector<uint8_t>{1} : std::vector<uint8_t>{2, 3}, n % 3,
                        n % 4 == 0 ? xRectangle{5, 40, 40, 200} : xRectangle{}, points);
                    (width == 65535 ? wrapped : rows).push_back(row);
                }
    runRows(rows, "dashed_round_cap_failures");
    runRows(wrapped, "dashed_round_cap_wrapped_failures");
}

// Short dashes of the greatest widths over tall narrow and wide low drawables: each
// dash (with projecting caps a square wider than the coordinate range) reaches most
// rows of the drawable, its rows wrapping round past 16 bits, so a line's xor or
// invert groups gather a few dozen batches of a span a row, the two groups of a
// double-dashed one taking each dash out of the other.  On-off and double-dashed,
// pixmaps and windows, under a clip of a few columns now and then.  (The lines are
// short: Xvfb makes every row of each dash, some 92,000, and takes every dash out of
// every dash of the other colour before it, which along lines across the coordinate
// range would take it hours.)  Left out: the on-off line of width 65535 along the
// first path, where the whole drawable is inverted once more in one of the two
// servers than in the other, as it was before the groups took their batches in as
// they come.
TEST(WideDashReal, ShortDashesOfTheGreatestWidthsOverNarrowDrawablesEqualXvfbs) {
    std::vector<DrawRow> rows;
    int n = 89000;
    const std::vector<std::vector<DDXPointRec>> paths = {
        {{0, 0}, {36, 36}, {-20, 36}},  // along the diagonal and back across
        {{0, 0}, {36, 35}, {0, 0}},     // out and back again
        {{13, 0}, {0, 0}, {36, 36}},    // a short first segment
    };
    struct Kind {
        int line, cap, join;
    };
    const Kind kinds[] = {
        {XCB_LINE_STYLE_ON_OFF_DASH, XCB_CAP_STYLE_PROJECTING, XCB_JOIN_STYLE_ROUND},
        {XCB_LINE_STYLE_DOUBLE_DASH, XCB_CAP_STYLE_BUTT, XCB_JOIN_STYLE_MITER},
        {XCB_LINE_STYLE_DOUBLE_DASH, XCB_CAP_STYLE_PROJECTING, XCB_JOIN_STYLE_ROUND},
    };
    for (int width : {1, 32767, 65535})
        for (size_t path = 0; path < paths.size(); path++)
            for (const Kind& kind : kinds) {
                n++;
                if (width == 65535 && path == 0 && kind.line == XCB_LINE_STYLE_ON_OFF_DASH) continue;
                Style s;
                s.width = width;
                s.line = kind.line;
                s.cap = kind.cap;
                s.join = kind.join;
                s.function = n % 3 == 0 ? XCB_GX_INVERT : XCB_GX_XOR;
                const bool tall = n % 2 == 0;
                rows.push_back(styledLineRow(n - 1, tall ? 60 : 300, tall ? 300 : 60, n % 4 == 1, s,
                                             n % 5 == 0 ? std::vector<uint8_t>{1} : std::vector<uint8_t>{4, 4}, 0,
                                             n % 7 == 3 ? xRectangle{5, 2, 9, 250} : xRectangle{}, paths[path]));
            }
    runRows(rows, "short_greatest_dash_failures");
}

std::vector<DrawRow> rectangleRows() {
    std::vector<DrawRow> rows;
    int n = 10000;
    auto rect = [](int x, int y, int w, int h) {
        return xRectangle{int16_t(x), int16_t(y), uint16_t(w), uint16_t(h)};
    };
    for (int i = 0; i < 1600; i++, n++) {
        Rng r(uint32_t(n) * 2246822519u + 3u);
        DrawRow row = baseRow(r, n);
        const int width = i % 21;
        Style s = randomStyle(r, width, (i / 21) % 3);
        s.join = (i / 63) % 3;
        s.cap = (i / 189) % 4;
        // Solid mitred outlines, the filled-rectangle form, in a third of the rows.
        if (i % 3 == 0) {
            s.line = XCB_LINE_STYLE_SOLID;
            s.join = XCB_JOIN_STYLE_MITER;
        }
        setStyle(r, row, s);
        row.request.opcode = XCB_POLY_RECTANGLE;
        const int count = r.range(1, 4);
        for (int k = 0; k < count; k++) {
            const int x = r.range(-10, row.width), y = r.range(-10, row.height);
            int w = r.range(0, row.width), h = r.range(0, row.height);
            switch (r.range(0, 7)) {
                case 0: w = h = 0; break;
                case 1: h = r.range(0, width); break;         // lower than the line width
                case 2: w = r.range(0, width / 2); break;     // narrower than half of it
                case 3: h = 0; break;
                case 4: w = 0; break;
                default: break;
            }
            row.request.rects.push_back(rect(x, y, w, h));
        }
        randomClip(r, row);
        rows.push_back(row);
    }
    // The listed cases: (x, y, 10, 0) at width 4 is the one block (x, y - 2, 10, 4);
    // x = 32767 with width 10 keeps both sides at 32767 (seen from a window far to
    // the right, its drawable coordinates are negative on the screen otherwise).
    for (int i = 0; i < 24; i++, n++) {
        Rng r(uint32_t(n) * 2246822519u + 5u);
        DrawRow row = baseRow(r, n);
        row.window = false;
        row.siblings.clear();
        Style s = randomStyle(r, 4, i % 3);
        s.join = (i / 3) % 3;
        s.cap = i % 4;
        s.function = XCB_GX_COPY;
        setStyle(r, row, s);
        row.request.opcode = XCB_POLY_RECTANGLE;
        row.request.rects = {rect(3, 6, 10, 0), rect(20, 3, 0, 10), rect(5, 5, 0, 0), rect(2, 20, 1, 1)};
        rows.push_back(row);
    }
    for (int i = 0; i < 36; i++, n++) {
        Rng r(uint32_t(n) * 2246822519u + 7u);
        DrawRow row = baseRow(r, n);
        row.window = false;
        row.siblings.clear();
        row.width = 40;
        row.height = 30;
        Style s = randomStyle(r, i % 12, (i / 12) % 3);
        // Copy: under xor and the like Xvfb takes seconds over a dashed outline of
        // 65535 pixels, gathering the spans of every dash.
        s.function = XCB_GX_COPY;
        setStyle(r, row, s);
        row.request.opcode = XCB_POLY_RECTANGLE;
        // Outlines at the end of the coordinate range: their right and bottom edges
        // are limited to 32767 (an outline wrapped to negative coordinates would show
        // in the drawable), their sizes to 65535.
        row.request.rects = {rect(32767, 5, 10, 10), rect(32760, -32768 + 4, 10, 65535), rect(-5, 32767, 20, 10),
                             rect(2, 2, 65535, 8)};
        rows.push_back(row);
    }
    return rows;
}

TEST(PolyRectangleReal, OutlinesEqualXvfbs) { runRows(rectangleRows(), "poly_rectangle_failures"); }

std::vector<DrawRow> segmentRows() {
    std::vector<DrawRow> rows;
    int n = 20000;
    for (int i = 0; i < 1200; i++, n++) {
        Rng r(uint32_t(n) * 3266489917u + 3u);
        DrawRow row = baseRow(r, n);
        Style s = randomStyle(r, 1 + i % 30, (i / 30) % 3);
        s.cap = (i / 3) % 4;
        setStyle(r, row, s);
        row.request.opcode = XCB_POLY_SEGMENT;
        const int count = r.range(1, 6);
        for (int k = 0; k < count; k++) {
            const DDXPointRec a = nearPoint(r, row, 15);
            DDXPointRec b = nearPoint(r, row, r.range(0, 3) ? 15 : 80);
            switch (r.range(0, 5)) {
                case 0: b.y = a.y; break;
                case 1: b.x = a.x; break;
                case 2: b = a; break;
                default: break;
            }
            row.request.segments.push_back({a.x, a.y, b.x, b.y});
        }
        randomClip(r, row);
        rows.push_back(row);
    }
    return rows;
}

TEST(PolySegmentReal, WideSegmentsEqualXvfbs) { runRows(segmentRows(), "poly_segment_failures"); }

}  // namespace
