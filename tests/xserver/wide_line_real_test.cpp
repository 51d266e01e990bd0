// Solid wide PolyLine compared with Xvfb, pixel for pixel, through the drawing
// harness (the damage layer on).  Rows: line widths 1-40, odd and even; the caps
// NotLast, Butt, Round and Projecting; the joins Miter, Round and Bevel with pairs of
// segments meeting at angles that sweep through the miter limit's 11 degrees; closed
// polylines, zero-length segments and polylines of one repeated point (a single
// point is left to the unit tests: the protocol draws nothing for a PolyLine of fewer
// than two points, so Xvfb never reaches its line code with one); axis-parallel and sloped segments in both coordinate modes; the functions
// that draw through span groups (xor, invert, andReverse, equiv and the others)
// beside copy; the four fill styles, clips of rectangles, every depth, and windows
// under clips and siblings.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "support/xscreen/draw_compare.h"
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

const int kDepths[] = {1, 4, 8, 16, 24, 32};
// copy, xor, invert, andReverse, equiv, then the rest of the functions.
const int kFunctions[] = {3, 6, 10, 2, 9, 8, 11, 14, 0, 1, 4, 5, 7, 12, 13, 15};

struct Rng {
    std::mt19937 g;
    explicit Rng(uint32_t seed) : g(seed) {}
    int range(int lo, int hi) { return lo + int(g() % uint32_t(hi - lo + 1)); }
    uint32_t next() { return g(); }
};

// The GC of a row: function, line width, cap and join, a fill style and pattern now
// and then, a clip now and then.
void lineGC(Rng& r, DrawRow& row, int alu, int lw, int cap, int join, bool patterns) {
    row.set(XCB_GC_FUNCTION, uint32_t(alu));
    row.set(XCB_GC_FOREGROUND, r.next());
    row.set(XCB_GC_BACKGROUND, r.next());
    row.set(XCB_GC_LINE_WIDTH, uint32_t(lw));
    row.set(XCB_GC_LINE_STYLE, XCB_LINE_STYLE_SOLID);
    row.set(XCB_GC_CAP_STYLE, uint32_t(cap));
    row.set(XCB_GC_JOIN_STYLE, uint32_t(join));
    const int fill = patterns && r.range(0, 3) == 0 ? r.range(1, 3) : 0;
    row.set(XCB_GC_FILL_STYLE, uint32_t(fill));
    if (fill) {
        row.set(XCB_GC_TILE_STIPPLE_ORIGIN_X, uint32_t(int32_t(r.range(-20, 20))));
        row.set(XCB_GC_TILE_STIPPLE_ORIGIN_Y, uint32_t(int32_t(r.range(-20, 20))));
        const int pw = r.range(1, 17), ph = r.range(1, 9);
        if (fill == 1)
            row.tile = qortest::drawRandomPattern(row.depth, pw, ph, uint32_t(row.number));
        else
            row.stipple = qortest::drawRandomPattern(1, pw, ph, uint32_t(row.number));
    }
    if (r.range(0, 5) == 0) {
        row.clip.kind = DrawClip::Rectangles;
        row.clip.originX = int16_t(r.range(-4, 4));
        row.clip.originY = int16_t(r.range(-4, 4));
        const int count = r.range(1, 4);
        for (int i = 0; i < count; i++)
            row.clip.rects.push_back({int16_t(r.range(-4, row.width)), int16_t(r.range(-4, row.height)),
                                      uint16_t(r.range(1, row.width)), uint16_t(r.range(1, row.height))});
    }
}

void setPoints(Rng& r, DrawRow& row, std::vector<DDXPointRec> pts) {
    row.request.opcode = XCB_POLY_LINE;
    row.request.coordinateMode = XCB_COORD_MODE_ORIGIN;
    if (r.range(0, 3) == 0) {
        row.request.coordinateMode = XCB_COORD_MODE_PREVIOUS;
        for (size_t i = pts.size() - 1; i > 0; i--)
            pts[i] = {int16_t(pts[i].x - pts[i - 1].x), int16_t(pts[i].y - pts[i - 1].y)};
    }
    row.request.points = pts;
}

DrawRow baseRow(int n, int w, int h) {
    DrawRow row;
    row.number = n;
    row.depth = kDepths[n % 6];
    row.width = w;
    row.height = h;
    row.guarded = n % 7 == 3;
    return row;
}

// Random polylines of 2-9 points: sloped, axis-parallel, zero-length segments,
// closed, every cap and join, every width up to 40.
std::vector<DrawRow> randomRows(int first, int count, bool patterns) {
    std::vector<DrawRow> rows;
    for (int n = first; n < first + count; n++) {
        Rng r(uint32_t(n) * 2654435761u + 17u);
        DrawRow row = baseRow(n, r.range(8, 90), r.range(8, 70));
        const int lw = r.range(0, 3) ? r.range(1, 12) : r.range(13, 40);
        const int alu = r.range(0, 2) ? kFunctions[r.range(0, 4)] : kFunctions[r.range(0, 15)];
        lineGC(r, row, alu, lw, r.range(0, 3), r.range(0, 2), patterns);
        const int reach = lw + 10;
        auto point = [&]() {
            return DDXPointRec{int16_t(r.range(-reach, row.width + reach)),
                               int16_t(r.range(-reach, row.height + reach))};
        };
        std::vector<DDXPointRec> pts = {point()};
        const int npt = r.range(2, 8);
        while (int(pts.size()) < npt) {
            DDXPointRec p = point();
            switch (r.range(0, 6)) {
                case 0: p.y = pts.back().y; break;  // horizontal
                case 1: p.x = pts.back().x; break;  // vertical
                case 2: p = pts.back(); break;      // length 0
                default: break;
            }
            pts.push_back(p);
        }
        if (npt > 2 && r.range(0, 3) == 0) pts.push_back(pts.front());  // closed
        if (r.range(0, 15) == 0) pts.assign(size_t(r.range(2, 5)), pts.front());  // one point repeated
        setPoints(r, row, pts);
        rows.push_back(row);
    }
    return rows;
}

// Two segments meeting at the centre at angles from 1 to 359 degrees, and closely on
// both sides of 11 degrees, in every join, three times with other widths, caps and
// directions.
std::vector<DrawRow> joinRows(int first) {
    std::vector<DrawRow> rows;
    int n = first;
    const double pi = 3.14159265358979323846;
    std::vector<double> angles;
    for (double a = 1; a < 360; a += 7.3) angles.push_back(a);
    for (double a : {10.0, 10.9, 11.0, 11.1, 12.0, 348.0, 349.0, 349.1, 350.0}) angles.push_back(a);
    for (int round = 0; round < 3; round++) {
        for (double angle : angles)
            for (int join = 0; join < 3; join++) {
                Rng r(uint32_t(n) * 2246822519u + 3u);
                DrawRow row = baseRow(n++, 96, 96);
                const int lw = r.range(1, 40);
                lineGC(r, row, kFunctions[r.range(0, 4)], lw, r.range(0, 3), join, false);
                const double start = r.range(0, 359) * pi / 180;
                const double len1 = r.range(15, 40), len2 = r.range(15, 40);
                const int cx = 48, cy = 48;
                const DDXPointRec a{int16_t(cx + std::lround(len1 * std::cos(start))),
                                    int16_t(cy + std::lround(len1 * std::sin(start)))};
                const double end = start + angle * pi / 180;
                const DDXPointRec b{int16_t(cx + std::lround(len2 * std::cos(end))),
                                    int16_t(cy + std::lround(len2 * std::sin(end)))};
                setPoints(r, row, {a, {int16_t(cx), int16_t(cy)}, b});
                rows.push_back(row);
            }
    }
    return rows;
}

// Every width from 1 to 40 in every cap on a few fixed shapes: a closed square, one
// repeated point, a line with a zero-length segment in the middle, one horizontal
// and one vertical segment, and a triangle.
std::vector<DrawRow> widthRows(int first) {
    std::vector<DrawRow> rows;
    int n = first;
    const std::vector<std::vector<DDXPointRec>> shapes = {
        {{10, 10}, {60, 10}, {60, 50}, {10, 50}, {10, 10}},
        {{35, 30}, {35, 30}, {35, 30}},
        {{8, 12}, {30, 40}, {30, 40}, {62, 20}},
        {{12, 30}, {58, 30}},
        {{35, 8}, {35, 55}},
        {{5, 5}, {64, 57}, {5, 57}},
    };
    for (int lw = 1; lw <= 40; lw++)
        for (int cap = 0; cap < 4; cap++) {
            const auto& shape = shapes[size_t(n % int(shapes.size()))];
            Rng r(uint32_t(n) * 3266489917u + 5u);
            DrawRow row = baseRow(n++, 70, 62);
            lineGC(r, row, kFunctions[r.range(0, 4)], lw, cap, (lw + cap) % 3, false);
            setPoints(r, row, shape);
            rows.push_back(row);
        }
    return rows;
}

// Windows of the root's depth under rectangle clips or sibling windows.
std::vector<DrawRow> windowRows(int first, int count) {
    std::vector<DrawRow> rows = randomRows(first, count, true);
    for (DrawRow& row : rows) {
        Rng r(uint32_t(row.number) * 1597334677u + 9u);
        row.depth = 24;
        row.guarded = false;
        row.window = true;
        row.winX = int16_t(r.range(0, 1024 - row.width));
        row.winY = int16_t(r.range(0, 768 - row.height));
        row.tile = row.tile.depth ? qortest::drawRandomPattern(24, row.tile.width, row.tile.height, 7) : row.tile;
        if (row.clip.kind != DrawClip::Rectangles) {
            const int siblings = r.range(1, 4);
            for (int i = 0; i < siblings; i++)
                row.siblings.push_back({int16_t(row.winX + r.range(-10, row.width)),
                                        int16_t(row.winY + r.range(-10, row.height)), uint16_t(r.range(2, 40)),
                                        uint16_t(r.range(2, 30))});
        }
    }
    return rows;
}

void expectNoProblems(const std::vector<std::string>& problems, size_t rows) {
    for (size_t i = 0; i < problems.size() && i < 20; i++) ADD_FAILURE() << problems[i];
    EXPECT_TRUE(problems.empty()) << problems.size() << " of " << rows << " rows differ";
}

void runPixmapRows(const std::vector<DrawRow>& rows) {
    DrawCompare& d = oracle();
    ASSERT_NE(d.connection(), nullptr);
    qortest::FbScreenOptions options;
    options.depth16 = true;
    options.damage = true;
    qortest::FbServer server(options);
    expectNoProblems(d.run(server.screen, rows, "wide_line_failures"), rows.size());
}

TEST(WideLineReal, RandomPolylinesEqualXvfbs) { runPixmapRows(randomRows(0, 5000, false)); }

TEST(WideLineReal, PatternedFillsEqualXvfbs) { runPixmapRows(randomRows(10000, 600, true)); }

TEST(WideLineReal, JoinsAtSweepingAnglesEqualXvfbs) { runPixmapRows(joinRows(20000)); }

TEST(WideLineReal, EveryWidthAndCapEqualXvfbs) { runPixmapRows(widthRows(30000)); }

TEST(WideLineReal, WindowsUnderClipsAndSiblingsEqualXvfbs) {
    DrawCompare& d = oracle();
    ASSERT_NE(d.connection(), nullptr);
    qortest::MiServer server;
    const std::vector<DrawRow> rows = windowRows(40000, 400);
    expectNoProblems(d.run(server.screen, rows, "wide_line_failures"), rows.size());
}

}  // namespace
