// Wide arcs through the GC's PolyArc (segments, caps, joins and dashes) compared with
// Xvfb's PolyArc, pixel for pixel, through the drawing harness.  Rows: chains of 2-6
// arcs whose ends meet (join angles spread across the miter limit), free ends with
// every cap style, closed chains and full circles after a partial arc, on-off and
// double dashes with several lists and offsets (an offset of the first dash's length
// among them, double dashes with tiled and stippled fills, dashed degenerate
// horizontal and vertical arcs), raster functions drawn directly and through the
// scratch bitmap, every fill style, clips, depths and windows, and line width 0 on
// ellipses that both servers give to the wide-arc code.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "support/xscreen/draw_compare.h"
#include "xserver/mi_fixture.h"
#include "xserver/mi/miarc.h"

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

xArc arcOf(int x, int y, int w, int h, int a1, int a2) {
    return xArc{int16_t(x), int16_t(y), uint16_t(w), uint16_t(h), int16_t(a1), int16_t(a2)};
}

// Where an arc starts and ends, as the wide-arc code decides whether two arcs meet.
void endPoint(const xArc& a, int angle, double* x, double* y) {
    *x = a.x + double(a.width) / 2 * (1 + miDcos(angle / 64.0));
    *y = a.y + double(a.height) / 2 * (1 - miDsin(angle / 64.0));
}

// A chain of n arcs, each starting where the one before ends.  Start and end angles
// are multiples of 30 degrees, where one coordinate of the point is a whole or half
// pixel, so that boxes of whole pixels can meet exactly; directions and sizes are
// random, which spreads the angles between the faces that meet.
std::vector<xArc> chain(std::mt19937& rng, int n) {
    std::vector<xArc> arcs;
    auto extent = [&]() {
        const int e = 64 * 30 * (1 + int(rng() % 10));
        return rng() % 2 ? e : -e;
    };
    xArc a = arcOf(0, 0, 8 + int(rng() % 60), 8 + int(rng() % 60), 64 * 30 * int(rng() % 12), extent());
    arcs.push_back(a);
    while (int(arcs.size()) < n) {
        const xArc& last = arcs.back();
        double ex, ey;
        endPoint(last, last.angle1 + last.angle2, &ex, &ey);
        bool found = false;
        for (int attempt = 0; attempt < 400 && !found; attempt++) {
            const int w = rng() % 2 ? last.width : 8 + int(rng() % 60);
            const int h = rng() % 2 ? last.height : 8 + int(rng() % 60);
            const int beta = 64 * 30 * int(rng() % 12);
            xArc b = arcOf(0, 0, w, h, beta, extent());
            double sx, sy;
            endPoint(b, beta, &sx, &sy);
            const double bx = ex - sx, by = ey - sy;
            if (std::fabs(bx - std::round(bx)) > 1e-9 || std::fabs(by - std::round(by)) > 1e-9) continue;
            b.x = int16_t(std::lround(bx));
            b.y = int16_t(std::lround(by));
            arcs.push_back(b);
            found = true;
        }
        if (!found) break;
    }
    return arcs;
}

// A closed chain of four quarter ellipses of different sizes (the first arc's start
// is the last one's end), optionally turned into corners: then each arc starts
// heading at right angles to the one before.
std::vector<xArc> closedChain(bool reverse) {
    std::vector<xArc> a = {arcOf(0, 0, 60, 40, 90 * 64, 90 * 64), arcOf(0, 5, 20, 30, 180 * 64, 90 * 64),
                           arcOf(-20, 15, 60, 20, 270 * 64, 90 * 64), arcOf(20, 0, 20, 50, 0, 90 * 64)};
    if (reverse) {
        // The same loop walked the other way.
        std::vector<xArc> r;
        for (auto it = a.rbegin(); it != a.rend(); ++it) {
            xArc x = *it;
            x.angle1 = int16_t(x.angle1 + x.angle2);
            x.angle2 = int16_t(-x.angle2);
            r.push_back(x);
        }
        return r;
    }
    return a;
}

// Two arcs meeting in a near reversal: the first ends at 60 degrees of a circle going
// counter-clockwise, the second leaves the same point of a wider ellipse clockwise.
// The wider the second, the sharper the turn (the miter limit lies in between).
std::vector<xArc> cusp(int wider) {
    const int w = 40;
    const int wb = w + 4 * wider;
    return {arcOf(0, 0, w, w, 0, 60 * 64), arcOf(3 * (w - wb) / 4, 0, wb, w, 60 * 64, -50 * 64)};
}

struct Dashes {
    std::vector<uint8_t> list;
    int offset;
};

const Dashes kDashes[] = {
    {{4, 4}, 0},   {{1}, 0},         {{1, 2, 3}, 2},      {{10, 3, 1, 5}, 7}, {{255, 1}, 3},
    {{3, 7, 2}, 3}, {{6, 2}, 6},      {{2, 9}, 100},       {{17}, 5},          {{5, 1, 1, 1}, 1000},
};

struct Style {
    int lineStyle = 0, cap = 1, join = 0, fill = 0, alu = 3;
};

// The i-th of a run of rows: every line style, cap and join in turn.
Style cycledStyle(int i) {
    Style s;
    s.lineStyle = i % 3;
    s.cap = i % 4;
    s.join = (i / 4) % 3;
    return s;
}

// A row drawing the arcs with line width lw, in a drawable that holds them with a
// margin (cuts them, when `spill`).
DrawRow arcsRow(int n, std::vector<xArc> arcs, int lw, const Style& s, const Dashes* dashes, bool spill) {
    std::mt19937 rng{uint32_t(n) * 2654435761u + 3u};
    DrawRow row;
    row.number = n;
    row.depth = kDepths[(n / 7) % 6];
    int xMin = 32767, yMin = 32767, xMax = -32768, yMax = -32768;
    for (const xArc& a : arcs) {
        xMin = std::min(xMin, int(a.x));
        yMin = std::min(yMin, int(a.y));
        xMax = std::max(xMax, a.x + int(a.width));
        yMax = std::max(yMax, a.y + int(a.height));
    }
    const int margin = lw / 2 + lw + 3;  // room for projecting caps and miters
    for (xArc& a : arcs) {
        a.x = int16_t(a.x - xMin + margin);
        a.y = int16_t(a.y - yMin + margin);
    }
    row.width = std::max(xMax - xMin + 2 * margin - (spill ? (xMax - xMin) / 3 : 0), 4);
    row.height = std::max(yMax - yMin + 2 * margin - (spill ? (yMax - yMin) / 4 : 0), 4);
    row.guarded = n % 11 == 4;
    row.set(XCB_GC_FUNCTION, uint32_t(s.alu));
    row.set(XCB_GC_FOREGROUND, rng());
    row.set(XCB_GC_BACKGROUND, rng());
    row.set(XCB_GC_LINE_WIDTH, uint32_t(lw));
    row.set(XCB_GC_LINE_STYLE, uint32_t(s.lineStyle));
    row.set(XCB_GC_CAP_STYLE, uint32_t(s.cap));
    row.set(XCB_GC_JOIN_STYLE, uint32_t(s.join));
    row.set(XCB_GC_FILL_STYLE, uint32_t(s.fill));
    if (s.fill == XCB_FILL_STYLE_TILED) row.tile = qortest::drawRandomPattern(row.depth, 5, 7, uint32_t(n));
    if (s.fill == XCB_FILL_STYLE_STIPPLED || s.fill == XCB_FILL_STYLE_OPAQUE_STIPPLED)
        row.stipple = qortest::drawRandomPattern(1, 9, 4, uint32_t(n));
    if (s.fill != XCB_FILL_STYLE_SOLID) {
        row.set(XCB_GC_TILE_STIPPLE_ORIGIN_X, rng() % 9);
        row.set(XCB_GC_TILE_STIPPLE_ORIGIN_Y, rng() % 9);
    }
    if (dashes) {
        row.dashes = dashes->list;
        row.dashOffset = uint16_t(dashes->offset);
    }
    if (n % 6 == 2) {
        row.clip.kind = DrawClip::Rectangles;
        row.clip.originX = int16_t(int(rng() % 7) - 3);
        row.clip.originY = int16_t(int(rng() % 7) - 3);
        for (int i = 0; i < 3; i++)
            row.clip.rects.push_back({int16_t(rng() % unsigned(row.width)), int16_t(rng() % unsigned(row.height)),
                                      uint16_t(1 + rng() % unsigned(row.width)),
                                      uint16_t(1 + rng() % unsigned(row.height))});
    }
    row.request.opcode = XCB_POLY_ARC;
    row.request.arcs = arcs;
    return row;
}

const int kScratchAlus[] = {XCB_GX_XOR, XCB_GX_INVERT, XCB_GX_AND, XCB_GX_OR};
const int kDirectAlus[] = {XCB_GX_COPY, XCB_GX_SET, XCB_GX_CLEAR, XCB_GX_COPY_INVERTED};

std::vector<DrawRow> joinAndCapRows() {
    std::vector<DrawRow> rows;
    int n = 50000;
    std::mt19937 rng{21};
    // Random chains of 2-6 arcs: every join style and cap style, widths 1-40.
    for (int i = 0; i < 360; i++) {
        Style s;
        s.join = i % 3;
        s.cap = (i / 3) % 4;
        s.alu = i % 5 == 4 ? kScratchAlus[(i / 5) % 4] : kDirectAlus[(i / 5) % 4];
        rows.push_back(arcsRow(n++, chain(rng, 2 + int(rng() % 5)), 1 + int(rng() % 40), s, nullptr, i % 10 == 7));
    }
    // Near reversals on both sides of the miter limit.
    for (int wider = 1; wider <= 16; wider++)
        for (int lw : {6, 15, 30}) {
            Style s;
            s.join = 0;
            s.cap = 1 + wider % 3;
            rows.push_back(arcsRow(n++, cusp(wider), lw, s, nullptr, false));
            s.join = 1 + wider % 2;
            rows.push_back(arcsRow(n++, cusp(wider), lw, s, nullptr, false));
        }
    // Closed chains (no caps) and full circles after partial arcs (self-joined).
    for (int lw : {1, 4, 9, 20, 40})
        for (int join = 0; join < 3; join++) {
            Style s;
            s.join = join;
            s.cap = 3;
            rows.push_back(arcsRow(n++, closedChain(false), lw, s, nullptr, false));
            rows.push_back(arcsRow(n++, closedChain(true), lw, s, nullptr, false));
            s.alu = XCB_GX_XOR;
            rows.push_back(arcsRow(n++, {arcOf(0, 0, 50, 30, 0, 5000), arcOf(10, 40, 40, 40, 1000, 23040)}, lw, s,
                                   nullptr, false));
            rows.push_back(arcsRow(n++,
                                   {arcOf(0, 0, 41, 41, 0, -23040), arcOf(20, 0, 30, 30, 0, 9000),
                                    arcOf(0, 0, 41, 41, 2000, 23040), arcOf(5, 5, 30, 30, 100, -30000)},
                                   lw, s, nullptr, false));
        }
    return rows;
}

std::vector<DrawRow> dashRows() {
    std::vector<DrawRow> rows;
    int n = 60000;
    std::mt19937 rng{22};
    const int fills[] = {XCB_FILL_STYLE_SOLID, XCB_FILL_STYLE_TILED, XCB_FILL_STYLE_STIPPLED,
                         XCB_FILL_STYLE_OPAQUE_STIPPLED};
    for (int i = 0; i < 320; i++) {
        Style s;
        s.lineStyle = 1 + i % 2;
        s.join = (i / 2) % 3;
        s.cap = (i / 6) % 4;
        s.fill = fills[(i / 3) % 4];
        s.alu = i % 4 == 3 ? kScratchAlus[(i / 4) % 4] : kDirectAlus[(i / 4) % 2];
        const Dashes& d = kDashes[i % 10];
        std::vector<xArc> arcs;
        switch (i % 4) {
            case 0: arcs = chain(rng, 1 + int(rng() % 6)); break;
            case 1: arcs = {arcOf(0, 0, 20 + int(rng() % 80), 20 + int(rng() % 80), 0, 23040)}; break;
            case 2: arcs = closedChain(i % 8 == 2); break;
            default:
                arcs = {arcOf(0, 0, 10 + int(rng() % 100), 10 + int(rng() % 100), int(rng() % 23040),
                              int(rng() % 46080) - 23040)};
        }
        rows.push_back(arcsRow(n++, arcs, 1 + int(rng() % 40), s, &d, i % 10 == 5));
    }
    // Degenerate half turns of no height or width: dashed along a straight line.
    for (int i = 0; i < 24; i++) {
        Style s;
        s.lineStyle = 1 + i % 2;
        s.cap = i % 4;
        s.alu = i % 3 == 2 ? XCB_GX_XOR : XCB_GX_COPY;
        const int len = 5 + int(rng() % 90);
        const xArc a = i % 2 ? arcOf(0, 0, len, 0, 11520, 11520) : arcOf(0, 0, 0, len, 5760, 11520);
        rows.push_back(arcsRow(n++, {a}, 1 + int(rng() % 20), s, &kDashes[i % 10], false));
    }
    return rows;
}

// Line width 0 through the wide-arc code: ellipses of unequal sides, one above 800
// pixels, which both servers hand to it one at a time (the thin-arc stepping would
// overflow).  Solid lines merge the arc's spans in one flush; dashed ones take the
// whole segment, cap and join path with a line width of 1.
std::vector<DrawRow> thinRows() {
    std::vector<DrawRow> rows;
    int n = 65000;
    std::mt19937 rng{23};
    for (int i = 0; i < 40; i++) {
        Style s = cycledStyle(i);
        s.alu = i % 4 == 1 ? XCB_GX_XOR : XCB_GX_COPY;
        s.fill = i % 5 == 3 ? XCB_FILL_STYLE_TILED : XCB_FILL_STYLE_SOLID;
        const int w = 801 + int(rng() % 150), h = 5 + int(rng() % 60);
        const xArc a = i % 2 ? arcOf(0, 0, w, h, int(rng() % 23040), int(rng() % 46080) - 23040)
                             : arcOf(0, 0, h, w, int(rng() % 23040), i % 4 ? 23040 : -9000);
        DrawRow row = arcsRow(n++, {a}, 0, s, &kDashes[i % 10], i % 10 == 5);
        row.request.ours = [](DrawablePtr d, GCPtr gc, std::vector<xArc>& arcs) {
            miWideArc(d, gc, int(arcs.size()), arcs.data());
        };
        rows.push_back(row);
    }
    return rows;
}

// Moves a row onto a window of the root's depth at x, y.
void onWindow(DrawRow& row, int x, int y) {
    row.depth = 24;
    row.window = true;
    row.winX = int16_t(x);
    row.winY = int16_t(y);
}

// A few rows on windows of the root's depth.
std::vector<DrawRow> windowRows() {
    std::vector<DrawRow> rows;
    int n = 66000;
    std::mt19937 rng{24};
    for (int i = 0; i < 12; i++) {
        Style s;
        s.lineStyle = i % 3;
        s.join = i % 3;
        s.cap = 1 + i % 3;
        s.alu = i % 2 ? XCB_GX_XOR : XCB_GX_COPY;
        DrawRow row = arcsRow(n++, chain(rng, 2 + i % 4), 2 + int(rng() % 20), s, &kDashes[i % 10], false);
        onWindow(row, 10 + 30 * i, 20 + 7 * i);
        rows.push_back(row);
    }
    return rows;
}

// Arcs far larger than a small drawable (60 x 40, a pixmap or a window), dashed in
// short dashes: the stroke crosses the drawable, the drawable lies at the centre under
// a line wider than the diameter, or the stroke passes beside it in rows or columns.
// Every cap and join, direct and scratch functions, clips: only the rows that reach
// the drawable are computed, and the pixels stay Xvfb's.
std::vector<DrawRow> largeArcRows(bool windows) {
    std::vector<DrawRow> rows;
    int n = 67000;
    std::mt19937 rng{25};
    for (int i = 0; i < 48; i++) {
        Style s = cycledStyle(i);
        s.alu = i % 5 == 2 ? kScratchAlus[(i / 5) % 4] : kDirectAlus[(i / 5) % 4];
        const int w = 600 + int(rng() % 1000), h = i % 3 == 0 ? w : 600 + int(rng() % 1000);
        int lw = 1 + int(rng() % 60);
        int cx = 30, cy = 20;  // where the arc's centre lies, in the drawable
        switch (i % 4) {
            case 0:  // the stroke's right edge crosses the drawable
                cx = 30 - w / 2;
                break;
            case 1:  // the drawable at the centre, under a line wider than the arc
                lw = std::max(w, h) + 4 + int(rng() % 100);
                break;
            case 2:  // the top of the stroke through the drawable
                cy = 20 + h / 2;
                break;
            default:  // beside the drawable: right of it, then below it
                cx = i % 8 == 3 ? 70 + w / 2 + lw : 30;
                cy = i % 8 == 3 ? 20 : 50 + h / 2 + lw;
        }
        const int a1 = int(rng() % 23040), a2 = i % 2 ? 23040 : int(rng() % 46080) - 23040;
        DrawRow row = arcsRow(n++, {arcOf(0, 0, w, h, a1, a2)}, lw, s, &kDashes[1 + i % 3], false);
        row.width = 60;
        row.height = 40;
        row.request.arcs = {arcOf(cx - w / 2, cy - h / 2, w, h, a1, a2)};
        row.clip.rects.clear();
        row.clip.kind = i % 6 == 5 ? DrawClip::Rectangles : row.clip.kind;
        if (i % 6 == 5) row.clip.rects = {{3, 2, 20, 30}, {35, 10, 20, 25}};
        if (windows != (i % 7 == 6)) continue;
        if (windows) onWindow(row, 40 + 10 * i, 30 + 5 * i);
        rows.push_back(row);
    }
    // Tall ellipses whose lower half runs past the 16-bit rows: spans are kept in 16
    // bits, so the rows 65536 below the drawable's land on it, as in Xvfb.  Dashed
    // arcs, and solid whole ellipses (drawn from their span table in one go).
    for (int i = 0; i < 12 && !windows; i++) {
        Style s = cycledStyle(i);
        s.lineStyle = i < 8 ? 1 + i % 2 : 0;
        const xArc a = arcOf(i < 8 ? -1000 + 3 * i : -1030 + 2 * i, 32767 - 5 * i, 1060, 65535, -6000 + 1000 * i,
                             i < 8 ? 12000 : 23040);
        DrawRow row = arcsRow(n++, {a}, 4 + 3 * i, s, &kDashes[4], false);
        row.width = 60;
        row.height = 40;
        row.request.arcs = {a};
        row.clip = DrawClip{};
        rows.push_back(row);
    }
    // Projecting caps and miter joins of very wide lines whose polygons run past the
    // 16-bit rows: the rows that wrap onto the drawable are drawn, as in Xvfb, and the
    // rest are left out.  Solid lines, which keep the comparison short.  Small chains of arcs just above the last 16-bit row (caps and
    // joins reaching down past it), and lone arcs whose lower end lies 65536 rows below
    // the drawable (caps that wrap onto it).
    const int kWidths[] = {600, 32767, 65535};
    for (int i = 0; i < 18; i++) {
        Style s;
        s.cap = i % 2 ? 3 : 2;
        s.join = (i / 2) % 3;
        s.alu = i % 4 < 2 ? XCB_GX_COPY : XCB_GX_XOR;
        const int lw = kWidths[(i / 3) % 3];
        std::vector<xArc> arcs;
        if (i % 3 == 1) {
            arcs = {arcOf(-100 + 7 * i, 100 - i, 200 + 10 * i, 65456, 180 * 64, 90 * 64 - 100 * i)};
        } else {
            std::mt19937 chainRng{uint32_t(i) + 77u};
            arcs = chain(chainRng, 2);
            for (xArc& a : arcs) {
                a.x = int16_t(a.x + 7 * i - 20);
                a.y = int16_t(a.y + 32600 - 40 * i);
            }
        }
        DrawRow row = arcsRow(n++, arcs, lw, s, nullptr, false);
        row.width = 60;
        row.height = 40;
        row.request.arcs = arcs;
        row.clip.rects.clear();
        row.clip.kind = i % 5 == 4 ? DrawClip::Rectangles : DrawClip{}.kind;
        if (i % 5 == 4) row.clip.rects = {{3, 2, 20, 30}, {35, 10, 20, 25}};
        if (windows != (i % 6 == 5)) continue;
        if (windows) onWindow(row, 30 + 10 * i, 20 + 5 * i);
        rows.push_back(row);
    }
    return rows;
}

// Ellipses whose sizes overflow 32 bits in the hole test of the span table (the
// width squared, the height times the line width): the X servers' int products wrap,
// and the centre pixel of the stroke's inner top follows.  The drawable sits at the
// top of the ellipse's centre column; whole ellipses and partial ones (solid: Xvfb
// sweeps every row of each dash).
std::vector<DrawRow> wrappedSizeRows() {
    std::vector<DrawRow> rows;
    int n = 68000;
    struct Size {
        int w, h, lw;
    };
    const Size sizes[] = {{65284, 100, 2}, {65534, 300, 10}, {46342, 80, 4}, {65535, 60, 2}, {40000, 65000, 40000}};
    for (const Size& z : sizes)
        for (int whole = 0; whole < 2; whole++) {
            Style s;
            s.alu = whole ? XCB_GX_COPY : XCB_GX_XOR;
            const xArc a = arcOf(30 - z.w / 2, 3 + z.lw / 2, z.w, z.h, whole ? 0 : 1000, whole ? 23040 : 9000);
            DrawRow row = arcsRow(n++, {a}, z.lw, s, nullptr, false);
            row.width = 60;
            row.height = 40;
            row.request.arcs = {a};
            row.clip = DrawClip{};
            rows.push_back(row);
        }
    return rows;
}

// Caps far wider than a 60 x 40 drawable whose disc (round caps) or square
// (projecting caps) holds the visible box, its farthest corner from 0.6 pixels outside
// the edge to 3 pixels inside: a cap that holds the box with room to spare fills it
// whole, one that does not is drawn from its outline, and either way the pixels are
// Xvfb's; deeper inside, every dash's cap holds it.  The arc is a quarter of a small
// circle ending at the cap's centre, heading for the drawable, so that its stroke and
// its start cap stay beside the drawable and only the end caps reach it; some rows
// draw it twice (two pieces, which the scratch bitmap takes one after the other).  Line widths 600, 32767 and 65535, copy and xor
// (the scratch bitmap), solid and dashed lines, pixmaps and windows, with and
// without clip rectangles (the box is then the clip's extents).
std::vector<DrawRow> coveringCapRows(bool windows) {
    std::vector<DrawRow> rows;
    int n = windows ? 69500 : 69000;
    const int kWidths[] = {600, 32767, 65535};
    const double kInside[] = {-0.6, 0.0, 0.4, 1.0, 1.6, 1.95, 2.05, 2.5, 3.0, 12.0, 40.0};
    int i = 0;
    for (int lw : kWidths)
        for (double inside : kInside)
            for (int cap : {2, 3}) {
                Style s;
                s.cap = cap;
                s.lineStyle = i % 3;
                s.alu = i % 4 < 2 ? XCB_GX_COPY : XCB_GX_XOR;
                s.fill = i % 7 == 3 && !windows ? XCB_FILL_STYLE_TILED : XCB_FILL_STYLE_SOLID;
                const bool clipped = i % 5 == 2;
                const bool twice = i % 3 == 1;  // the arc twice: two pieces, each pushed on its own
                i++;
                // The box's corner farthest from the cap's centre (its top left).
                const int bx = clipped ? 3 : 0, by = clipped ? 2 : 0;
                const double r = lw / 2.0;
                int dx = 0, dy = 0;
                if (cap == 2) {
                    // A corner at r - inside from the centre, as near as whole pixels allow.
                    double best = 1e9;
                    for (int y = 40; y < 400; y++) {
                        const double want = r - inside;
                        const int x = int(std::lround(std::sqrt(want * want - double(y) * y)));
                        const double err = std::fabs(std::hypot(x, y) - want);
                        if (err < best) {
                            best = err;
                            dx = x;
                            dy = y;
                        }
                    }
                } else {
                    // The square reaches r beyond the face: its left edge `inside` left of the box.
                    dx = int(std::floor(r - inside));
                    dy = 40;
                }
                const int cx = bx + dx, cy = by + dy;
                const xArc a = arcOf(cx - 10, cy, 20, 20, 0, 90 * 64);
                DrawRow row = arcsRow(n++, {a}, lw, s, &kDashes[i % 3], false);
                row.width = 60;
                row.height = 40;
                row.request.arcs = {a};
                if (twice) row.request.arcs.push_back(a);
                row.clip = DrawClip{};
                if (clipped) {
                    row.clip.kind = DrawClip::Rectangles;
                    row.clip.rects = {{3, 2, 20, 30}, {35, 10, 20, 25}};
                }
                if (windows != (i % 4 == 1)) continue;
                if (windows) onWindow(row, 20 + 9 * i, 30 + 4 * i);
                rows.push_back(row);
            }
    // Both end caps holding the drawable: a half turn of a small circle left of it,
    // whose start and end caps both reach right over it.  A double-dashed line ends in
    // the other pixel than it starts with, so each phase's cap covers the drawable.
    for (int k = 0; k < 12; k++) {
        const int lw = kWidths[k % 3];
        Style s;
        s.cap = k % 4 == 3 ? 3 : 2;
        s.lineStyle = k < 8 ? 2 : k % 2;
        s.alu = k % 3 == 1 ? XCB_GX_XOR : XCB_GX_COPY;
        const xArc a = arcOf(-110 - 10 * k, 10, 20, 20, 90 * 64, 180 * 64);
        DrawRow row = arcsRow(n++, {a}, lw, s, &kDashes[0], false);
        row.width = 60;
        row.height = 40;
        row.request.arcs = {a};
        row.clip = DrawClip{};
        if (windows != (k % 4 == 2)) continue;
        if (windows) onWindow(row, 30 + 11 * k, 40 + 5 * k);
        rows.push_back(row);
    }
    return rows;
}

void runRows(const std::vector<DrawRow>& rows, const char* dir, bool windows = false) {
    DrawCompare& d = oracle();
    ASSERT_NE(d.connection(), nullptr);
    qortest::FbScreenOptions options;
    options.depth16 = true;
    // Without the damage layer: the box PolyArc reports is the arcs' box grown by half
    // the line width, which miter joins and projecting caps reach beyond.
    options.damage = false;
    std::vector<std::string> problems;
    if (windows) {
        qortest::MiServer server(options);
        problems = d.run(server.screen, rows, dir);
    } else {
        qortest::FbServer server(options);
        problems = d.run(server.screen, rows, dir);
    }
    for (size_t i = 0; i < problems.size() && i < 20; i++) ADD_FAILURE() << problems[i];
    EXPECT_TRUE(problems.empty()) << problems.size() << " of " << rows.size() << " rows differ";
}

TEST(WideArcJoinReal, JoinsAndCapsEqualXvfbs) { runRows(joinAndCapRows(), "wide_arc_join_failures"); }

TEST(WideArcJoinReal, DashesEqualXvfbs) { runRows(dashRows(), "wide_arc_dash_failures"); }

TEST(WideArcJoinReal, ThinLargeEllipsesEqualXvfbs) { runRows(thinRows(), "wide_arc_thin_failures"); }

TEST(WideArcJoinReal, WindowsEqualXvfbs) { runRows(windowRows(), "wide_arc_window_failures", true); }

TEST(WideArcJoinReal, LargeDashedArcsOverASmallDrawableEqualXvfbs) {
    runRows(largeArcRows(false), "wide_arc_large_failures");
    runRows(largeArcRows(true), "wide_arc_large_window_failures", true);
}

TEST(WideArcJoinReal, CapsHoldingTheDrawableEqualXvfbs) {
    runRows(coveringCapRows(false), "wide_arc_cover_failures");
    runRows(coveringCapRows(true), "wide_arc_cover_window_failures", true);
}

TEST(WideArcJoinReal, SizesWhoseProductsWrapEqualXvfbs) { runRows(wrappedSizeRows(), "wide_arc_wrap_failures"); }

}  // namespace
