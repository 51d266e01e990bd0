// Zero-width PolyLine and PolySegment compared with Xvfb (started with the zero-line
// bias 216).  The rows cover both coordinate modes, the cap styles CapNotLast and
// CapButt, solid, on-off and double-dashed lines with the dash lists (1), (4, 4),
// (3, 1), (1, 2, 3) and (255, 1) at offsets 0-50, the four fill styles, the 16
// functions and several plane masks, depths 1, 4, 8, 16, 24 and 32, end points up
// to 200 pixels outside the drawable, clips of 1-5 rectangles and windows obscured
// by 1-5 siblings, and windows placed so that the absolute coordinates of points
// near the ends of the 16-bit range pass 32767.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/xscreen/draw_compare.h"
#include "xserver/mi_fixture.h"

namespace {

using qortest::DrawClip;
using qortest::DrawCompare;
using qortest::DrawRequest;
using qortest::DrawRow;

DrawCompare& oracle() {
    std::string why;
    DrawCompare& d = qortest::sharedDrawCompare(&why);
    if (!why.empty() || !d.connection()) ADD_FAILURE() << why;
    return d;
}

const std::vector<std::vector<uint8_t>> kDashLists = {{1}, {4, 4}, {3, 1}, {1, 2, 3}, {255, 1}};

struct Rng {
    std::mt19937 g;
    explicit Rng(uint32_t seed) : g(seed) {}
    int range(int lo, int hi) { return lo + int(g() % uint32_t(hi - lo + 1)); }
    uint32_t next() { return g(); }
};

// A point up to `reach` pixels outside a drawable of w x h.
DDXPointRec nearPoint(Rng& r, int w, int h, int reach) {
    return {int16_t(r.range(-reach, w - 1 + reach)), int16_t(r.range(-reach, h - 1 + reach))};
}

// The GC, dashes, pattern and request of a row; the drawable and clip are the
// caller's.  Lines of the row are mostly short and near the drawable, now and then
// axis-parallel (the direct drawers' runs) or long.
void lineRequest(Rng& r, DrawRow& row, int n, int reach) {
    static const uint32_t planeMasks[] = {~0u, ~0u, ~0u, 0x00ff00ffu, 0x0fu, 0u};
    row.set(XCB_GC_FUNCTION, uint32_t(n % 16));
    row.set(XCB_GC_PLANE_MASK, planeMasks[r.range(0, 5)]);
    row.set(XCB_GC_FOREGROUND, r.next());
    row.set(XCB_GC_BACKGROUND, r.next());
    row.set(XCB_GC_LINE_WIDTH, 0);
    const int lineStyle = (n / 16) % 3;
    row.set(XCB_GC_LINE_STYLE, uint32_t(lineStyle));
    row.set(XCB_GC_CAP_STYLE, uint32_t(r.range(0, 1) ? XCB_CAP_STYLE_BUTT : XCB_CAP_STYLE_NOT_LAST));
    // Solid fills most of the time, the patterned ones in a quarter of the rows.
    const int fill = r.range(0, 7) < 6 ? 0 : r.range(1, 3);
    row.set(XCB_GC_FILL_STYLE, uint32_t(fill));
    if (fill) {
        row.set(XCB_GC_TILE_STIPPLE_ORIGIN_X, uint32_t(int32_t(r.range(-20, 20))));
        row.set(XCB_GC_TILE_STIPPLE_ORIGIN_Y, uint32_t(int32_t(r.range(-20, 20))));
        const int pw = r.range(1, 17), ph = r.range(1, 9);
        if (fill == 1)
            row.tile = qortest::drawRandomPattern(row.depth, pw, ph, uint32_t(n));
        else
            row.stipple = qortest::drawRandomPattern(1, pw, ph, uint32_t(n));
    }
    if (lineStyle) {
        row.dashes = kDashLists[size_t(r.range(0, 4))];
        row.dashOffset = uint16_t(r.range(0, 50));
    }

    const bool segments = n % 2;
    const int count = r.range(1, 8);
    auto point = [&]() {
        DDXPointRec p = nearPoint(r, row.width, row.height, r.range(0, 3) ? 8 : reach);
        return p;
    };
    auto other = [&](DDXPointRec a) {
        DDXPointRec b = point();
        switch (r.range(0, 5)) {
            case 0: b.y = a.y; break;  // horizontal
            case 1: b.x = a.x; break;  // vertical
            case 2: b = a; break;      // length 0
            default: break;
        }
        return b;
    };
    if (segments) {
        row.request.opcode = XCB_POLY_SEGMENT;
        for (int i = 0; i < count; i++) {
            const DDXPointRec a = point(), b = other(a);
            row.request.segments.push_back({a.x, a.y, b.x, b.y});
        }
        return;
    }
    row.request.opcode = XCB_POLY_LINE;
    std::vector<DDXPointRec> pts = {point()};
    for (int i = 0; i <= count; i++) pts.push_back(other(pts.back()));
    if (r.range(0, 4) == 0) pts.push_back(pts.front());  // closed
    if (r.range(0, 1)) {
        row.request.coordinateMode = XCB_COORD_MODE_PREVIOUS;
        for (size_t i = pts.size() - 1; i > 0; i--)
            pts[i] = {int16_t(pts[i].x - pts[i - 1].x), int16_t(pts[i].y - pts[i - 1].y)};
    }
    row.request.points = pts;
}

// Clip rectangles: none, or 1-5 rectangles with an origin.
void randomClip(Rng& r, DrawRow& row) {
    if (r.range(0, 2) == 0) return;
    DrawClip& clip = row.clip;
    clip.kind = DrawClip::Rectangles;
    clip.originX = int16_t(r.range(-4, 4));
    clip.originY = int16_t(r.range(-4, 4));
    const int count = r.range(1, 5);
    for (int i = 0; i < count; i++)
        clip.rects.push_back({int16_t(r.range(-4, row.width)), int16_t(r.range(-4, row.height)),
                              uint16_t(r.range(1, row.width)), uint16_t(r.range(1, row.height))});
}

DrawRow pixmapRow(int n) {
    static const int depths[] = {1, 4, 8, 16, 24, 32};
    Rng r(uint32_t(n) * 2654435761u + 7u);
    DrawRow row;
    row.number = n;
    row.depth = depths[(n / 48) % 6];
    row.width = r.range(1, 70);
    row.height = r.range(1, 50);
    row.guarded = n % 5 == 2;
    lineRequest(r, row, n, 200);
    randomClip(r, row);
    return row;
}

// A window of the root's depth somewhere on the screen, with clip rectangles or 1-5
// siblings over it.
DrawRow windowRow(int n) {
    Rng r(uint32_t(n) * 2246822519u + 11u);
    DrawRow row;
    row.number = 100000 + n;
    row.window = true;
    row.width = r.range(8, 90);
    row.height = r.range(8, 70);
    row.winX = int16_t(r.range(0, 1024 - row.width));
    row.winY = int16_t(r.range(0, 768 - row.height));
    lineRequest(r, row, n, 200);
    if (n % 2) {
        randomClip(r, row);
    } else {
        const int count = r.range(1, 5);
        for (int i = 0; i < count; i++)
            row.siblings.push_back({int16_t(row.winX + r.range(-10, row.width)),
                                    int16_t(row.winY + r.range(-10, row.height)), uint16_t(r.range(2, 40)),
                                    uint16_t(r.range(2, 30))});
    }
    return row;
}

// Windows far from the screen's origin, lines from near the window to points near
// the ends of the 16-bit range, so that the clip takes its far form.
DrawRow farRow(int n) {
    Rng r(uint32_t(n) * 3266489917u + 13u);
    DrawRow row = windowRow(n);
    row.number = 200000 + n;
    row.winX = int16_t(r.range(400, 1024 - row.width));
    row.winY = int16_t(r.range(300, 768 - row.height));
    for (auto& s : row.siblings) {
        s.x = int16_t(row.winX + r.range(-10, row.width));
        s.y = int16_t(row.winY + r.range(-10, row.height));
    }
    auto far = [&]() -> int16_t {
        return int16_t(r.range(0, 1) ? r.range(-32768, -32000) : r.range(32000, 32767));
    };
    auto farPoint = [&](DDXPointRec p) {
        switch (r.range(0, 2)) {
            case 0: p.x = far(); break;
            case 1: p.y = far(); break;
            default:
                p.x = far();
                p.y = far();
                break;
        }
        return p;
    };
    DrawRequest& q = row.request;
    if (q.opcode == XCB_POLY_SEGMENT) {
        for (auto& s : q.segments) {
            DDXPointRec p = farPoint({s.x2, s.y2});
            s.x2 = p.x;
            s.y2 = p.y;
            if (r.range(0, 1)) {
                std::swap(s.x1, s.x2);
                std::swap(s.y1, s.y2);
            }
        }
    } else {
        q.coordinateMode = XCB_COORD_MODE_ORIGIN;
        std::vector<DDXPointRec> pts;
        for (int i = 0; i < 4; i++) {
            const DDXPointRec nearP = nearPoint(r, row.width, row.height, 4);
            pts.push_back(i % 2 ? farPoint(nearP) : nearP);
        }
        q.points = pts;
    }
    return row;
}

void expectNoProblems(const std::vector<std::string>& problems, size_t rows) {
    for (size_t i = 0; i < problems.size() && i < 20; i++) ADD_FAILURE() << problems[i];
    EXPECT_TRUE(problems.empty()) << problems.size() << " of " << rows << " rows differ";
}

TEST(FbLineReal, PixmapRowsEqualXvfbs) {
    DrawCompare& d = oracle();
    ASSERT_NE(d.connection(), nullptr);
    qortest::FbScreenOptions options;
    options.depth16 = true;
    options.damage = true;
    qortest::FbServer server(options);
    std::vector<DrawRow> rows;
    for (int n = 0; n < 6000; n++) rows.push_back(pixmapRow(n));
    expectNoProblems(d.run(server.screen, rows, "fb_line_failures"), rows.size());
}

TEST(FbLineReal, WindowRowsUnderClipsAndSiblingsEqualXvfbs) {
    DrawCompare& d = oracle();
    ASSERT_NE(d.connection(), nullptr);
    qortest::MiServer server;
    std::vector<DrawRow> rows;
    for (int n = 0; n < 3000; n++) rows.push_back(windowRow(n));
    expectNoProblems(d.run(server.screen, rows, "fb_line_failures"), rows.size());
}

TEST(FbLineReal, FarCoordinatesEqualXvfbs) {
    DrawCompare& d = oracle();
    ASSERT_NE(d.connection(), nullptr);
    qortest::MiServer server;
    std::vector<DrawRow> rows;
    for (int n = 0; n < 1000; n++) rows.push_back(farRow(n));
    expectNoProblems(d.run(server.screen, rows, "fb_line_failures"), rows.size());
}

}  // namespace
