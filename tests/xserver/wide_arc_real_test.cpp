// Wide arc spans compared with Xvfb's PolyArc, pixel for pixel, through the drawing
// harness (the damage layer on).  Our side calls the span functions directly: one
// segment drawn into the accumulator and flushed (a single solid arc with butt caps
// has no caps or joins to add), or a full ellipse straight from its span table.
// Rows: sizes 1-200 odd and even, circles and ellipses (300 x 4 and 4 x 300 among
// them), random and special angles (+-23040, start = end, zero extent), line widths
// 1-40 (above the diameter too), zero width or height, every depth and clips; a few
// with GXxor, where Xvfb touches each pixel once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "support/xscreen/draw_compare.h"
#include "xserver/fb_fixture.h"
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

void drawSegment(DrawablePtr d, GCPtr gc, std::vector<xArc>& arcs) {
    miArcFaceRec right, left;
    free(miArcSegment(d, gc, arcs[0], &right, &left, nullptr));
    fillSpans(d, gc);
}

void drawFullEllipse(DrawablePtr d, GCPtr gc, std::vector<xArc>& arcs) { miFillWideEllipse(d, gc, &arcs[0]); }

// A row for one arc with line width lw, in a drawable that holds the stroke with a
// margin (or cuts it, when `spill`).
DrawRow arcRow(int n, xArc arc, int lw, bool full, int alu, bool spill) {
    std::mt19937 rng{uint32_t(n) * 2654435761u + 7u};
    DrawRow row;
    row.number = n;
    row.depth = kDepths[(n / 5) % 6];
    const int margin = lw / 2 + 3;
    row.width = arc.width + 2 * margin + (spill ? -arc.width / 3 : 0);
    row.height = arc.height + 2 * margin + (spill ? -arc.height / 4 : 0);
    row.width = std::max(row.width, 4);
    row.height = std::max(row.height, 4);
    arc.x = int16_t(arc.x + margin);
    arc.y = int16_t(arc.y + margin);
    row.guarded = n % 9 == 4;
    row.set(XCB_GC_FUNCTION, uint32_t(alu));
    row.set(XCB_GC_FOREGROUND, rng());
    row.set(XCB_GC_LINE_WIDTH, uint32_t(lw));
    if (n % 6 == 2) {
        row.clip.kind = DrawClip::Rectangles;
        row.clip.ordering = XCB_CLIP_ORDERING_UNSORTED;
        row.clip.originX = int16_t(int(rng() % 7) - 3);
        row.clip.originY = int16_t(int(rng() % 7) - 3);
        for (int i = 0; i < 3; i++)
            row.clip.rects.push_back({int16_t(rng() % unsigned(row.width)), int16_t(rng() % unsigned(row.height)),
                                      uint16_t(1 + rng() % unsigned(row.width)),
                                      uint16_t(1 + rng() % unsigned(row.height))});
    }
    row.request.opcode = XCB_POLY_ARC;
    row.request.arcs = {arc};
    row.request.ours = full ? drawFullEllipse : drawSegment;
    return row;
}

bool isFull(int a2) { return a2 >= FULLCIRCLE || a2 <= -FULLCIRCLE; }

std::vector<DrawRow> segmentRows() {
    std::vector<DrawRow> rows;
    int n = 30000;
    std::mt19937 rng{11};
    const int special[] = {0, 23040, -23040, 5760, -5760, 11520, 2880, 17280, 1, -1, 30000, -30000, 23039};
    auto angle2 = [&]() { return rng() % 3 == 0 ? special[rng() % 13] : int(rng() % 47000) - 23500; };
    auto angle1 = [&]() { return rng() % 3 == 0 ? special[rng() % 13] : int(rng() % 65536) - 32768; };
    // Random arcs of every size up to 200, a third of them circles, line widths 1-40.
    for (int i = 0; i < 700; i++) {
        const int w = 1 + int(rng() % 200), h = rng() % 3 == 0 ? w : 1 + int(rng() % 200);
        const int lw = 1 + int(rng() % 40);
        const int a1 = angle1(), a2 = angle2();
        rows.push_back(arcRow(n++, arcOf(0, 0, w, h, a1, a2), lw, false, XCB_GX_COPY, i % 10 == 3));
    }
    // Small sizes, odd and even, every line width from thin to far above the diameter:
    // the hole vanishes and the centre line of an even height keeps the odd rule.
    for (int s = 1; s <= 12; s++)
        for (int lw : {1, 2, 3, 5, 8, 13, 24, 40}) {
            rows.push_back(arcRow(n++, arcOf(0, 0, s, s, 0, 23040), lw, false, XCB_GX_COPY, false));
            rows.push_back(arcRow(n++, arcOf(0, 0, s, s + 1, angle1(), angle2()), lw, false, XCB_GX_COPY, false));
            rows.push_back(arcRow(n++, arcOf(0, 0, s + 2, s, int(rng() % 23040), int(rng() % 11520)), lw, false,
                                  XCB_GX_COPY, false));
        }
    // Long flat and tall ellipses.
    for (int lw : {1, 2, 4, 7, 10, 20, 33}) {
        rows.push_back(arcRow(n++, arcOf(0, 0, 300, 4, angle1(), angle2()), lw, false, XCB_GX_COPY, false));
        rows.push_back(arcRow(n++, arcOf(0, 0, 4, 300, angle1(), angle2()), lw, false, XCB_GX_COPY, false));
        rows.push_back(arcRow(n++, arcOf(0, 0, 300, 4, 0, 23040), lw, false, XCB_GX_COPY, false));
        rows.push_back(arcRow(n++, arcOf(0, 0, 4, 301, -23040, -23040), lw, false, XCB_GX_COPY, false));
    }
    // Start = end with a non-zero extent (a full ellipse), and no extent at all.
    for (int a1 : {0, 1000, -5760, 23040, 17280})
        for (int a2 : {23040, -23040, 0}) {
            const int lw = 1 + int(rng() % 25);
            rows.push_back(arcRow(n++, arcOf(0, 0, 30 + int(rng() % 30), 20 + int(rng() % 40), a1, a2), lw, false,
                                  XCB_GX_COPY, false));
            rows.push_back(arcRow(n++, arcOf(0, 0, 41, 41, a1, a2), lw, false, XCB_GX_COPY, false));
        }
    // Zero width or height: one rectangle along the swept extent, or nothing.
    for (int i = 0; i < 40; i++) {
        const int len = 1 + int(rng() % 80);
        const int lw = 1 + int(rng() % 20);
        const int a1 = angle1(), a2 = i % 8 == 0 ? 0 : angle2();
        rows.push_back(arcRow(n++, i % 2 ? arcOf(0, 0, 0, len, a1, a2) : arcOf(0, 0, len, 0, a1, a2), lw, false,
                              XCB_GX_COPY, false));
    }
    // Each pixel touched once: xor on partial arcs, where Xvfb goes through a bitmap.
    for (int i = 0; i < 80; i++) {
        const int w = 1 + int(rng() % 120), h = rng() % 3 == 0 ? w : 1 + int(rng() % 120);
        int a2 = angle2();
        if (isFull(a2) || a2 == 0) a2 = 7000;
        rows.push_back(arcRow(n++, arcOf(0, 0, w, h, angle1(), a2), 1 + int(rng() % 40), false, XCB_GX_XOR, false));
    }
    return rows;
}

std::vector<DrawRow> fullEllipseRows() {
    std::vector<DrawRow> rows;
    int n = 40000;
    std::mt19937 rng{12};
    for (int i = 0; i < 300; i++) {
        const int w = 1 + int(rng() % 200), h = rng() % 3 == 0 ? w : 1 + int(rng() % 200);
        rows.push_back(arcRow(n++, arcOf(0, 0, w, h, int(rng() % 23040), i % 2 ? 23040 : -23040), 1 + int(rng() % 40),
                              true, XCB_GX_COPY, i % 10 == 3));
    }
    for (int s = 1; s <= 10; s++)
        for (int lw : {1, 2, 3, 6, 11, 20, 40}) {
            rows.push_back(arcRow(n++, arcOf(0, 0, s, s, 0, 23040), lw, true, XCB_GX_COPY, false));
            rows.push_back(arcRow(n++, arcOf(0, 0, s + 1, s, 0, 23040), lw, true, XCB_GX_COPY, false));
        }
    for (int lw : {1, 3, 10, 40}) {
        rows.push_back(arcRow(n++, arcOf(0, 0, 300, 4, 0, 23040), lw, true, XCB_GX_COPY, false));
        rows.push_back(arcRow(n++, arcOf(0, 0, 4, 300, 0, 23040), lw, true, XCB_GX_COPY, false));
    }
    return rows;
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

TEST(WideArcReal, SegmentsEqualXvfbsPolyArc) { runRows(segmentRows(), "wide_arc_failures"); }

TEST(WideArcReal, FullEllipsesEqualXvfbsPolyArc) { runRows(fullEllipseRows(), "wide_ellipse_failures"); }

}  // namespace
