// Tiled, stippled and opaque-stippled fills compared with Xvfb.  The rows cover
// pattern widths 1, 2, 3, 4, 8, 16, 24, 32, 33 and 64 with heights 1-40, pattern
// origins from -100 to 100, the 16 functions, the plane masks ~0, 0, 0x00ff00ff and
// 0x0f, depths 1, 4, 8, 16, 24 and 32, clips of 0, 1 or 5 rectangles, and drawing
// into pixmaps (some whose rows end at an inaccessible page) and into windows at
// offsets inside the screen, where the pattern origin is the window's.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/xscreen/draw_compare.h"
#include "xserver/mi_fixture.h"

namespace {

using qortest::DrawClip;
using qortest::DrawCompare;
using qortest::DrawRow;

// A failed start is recorded with ADD_FAILURE, which does not stop the caller, and the reference
// is returned regardless. Each test therefore asserts a non-null connection before it draws.
DrawCompare& oracle() {
    std::string why;
    DrawCompare& d = qortest::sharedDrawCompare(&why);
    if (!why.empty() || !d.connection()) ADD_FAILURE() << why;
    return d;
}

// Indexed with % 10 in patternRow and in the depth-one test, so a changed number of entries needs
// both moduli changed.
const int kPatternWidths[] = {1, 2, 3, 4, 8, 16, 24, 32, 33, 64};

// Row n: the fill style cycles fastest, then the function, the plane mask, the depth
// (windows are depth 24), the clip and the pattern width.
DrawRow patternRow(int n, bool window) {
    static const uint32_t planeMasks[] = {~0u, 0u, 0x00ff00ffu, 0x0fu};
    static const int depths[] = {1, 4, 8, 16, 24, 32};
    // The seed depends on n and window alone, so a row can be rebuilt from its number. Adding,
    // removing or reordering a draw changes the values that follow it in the row.
    std::mt19937 rng{uint32_t(n) * 2654435761u + (window ? 1u : 0u)};
    DrawRow row;
    row.number = n + (window ? 100000 : 0);
    // The divisors 3, 48 and 192 are the products of the faster cycles. Row 200 gets style 3,
    // function 66 % 16 = 2, plane mask 4 % 4 = 0 (all planes) and depth index 1, which is depth 4.
    const int style = 1 + n % 3;  // FillTiled, FillStippled, FillOpaqueStippled
    const int alu = (n / 3) % 16;
    row.depth = window ? 24 : depths[(n / 192) % 6];
    row.width = 1 + int(rng() % 80);
    row.height = 1 + int(rng() % 40);
    row.guarded = !window && n % 7 == 3;
    if (window) {
        row.window = true;
        // The largest result is 1023 - width, so the window ends inside 1024 columns; the next
        // line does the same for 768 rows.
        row.winX = int16_t(rng() % unsigned(1024 - row.width));
        row.winY = int16_t(rng() % unsigned(768 - row.height));
    }
    row.set(XCB_GC_FUNCTION, uint32_t(alu));
    row.set(XCB_GC_PLANE_MASK, planeMasks[(n / 48) % 4]);
    row.set(XCB_GC_FOREGROUND, n % 11 == 5 ? 0 : rng());
    row.set(XCB_GC_BACKGROUND, rng());
    row.set(XCB_GC_FILL_STYLE, uint32_t(style));
    // Yields -100 to 100; a negative origin travels as its two's complement bits in the unsigned
    // value.
    row.set(XCB_GC_TILE_STIPPLE_ORIGIN_X, uint32_t(int32_t(int(rng() % 201) - 100)));
    row.set(XCB_GC_TILE_STIPPLE_ORIGIN_Y, uint32_t(int32_t(int(rng() % 201) - 100)));

    const int patW = kPatternWidths[(n / 7) % 10];
    const int patH = 1 + int(rng() % 40);
    // A tile must have the drawable's depth, while a stipple is always one bit deep.
    if (style == 1)
        row.tile = qortest::drawRandomPattern(row.depth, patW, patH, uint32_t(n));
    else
        row.stipple = qortest::drawRandomPattern(1, patW, patH, uint32_t(n));

    const int clipKind = (n / 5) % 4;  // none, 0, 1 or 5 rectangles
    // Kind 1 still sets Rectangles but with an empty list, which clips away everything; kind 0
    // keeps the row's default clip.
    if (clipKind) {
        DrawClip& clip = row.clip;
        clip.kind = DrawClip::Rectangles;
        clip.originX = int16_t(int(rng() % 9) - 4);
        clip.originY = int16_t(int(rng() % 9) - 4);
        const int count = clipKind == 1 ? 0 : clipKind == 2 ? 1 : 5;
        // Corners run from -4 to width - 1 or height - 1, so rectangles may overlap or cross an
        // edge. The braces fix the draws in left-to-right order.
        for (int i = 0; i < count; i++)
            clip.rects.push_back({int16_t(int(rng() % unsigned(row.width + 4)) - 4),
                                  int16_t(int(rng() % unsigned(row.height + 4)) - 4), uint16_t(1 + rng() % 40),
                                  uint16_t(1 + rng() % 20)});
    }

    const int nrect = 1 + int(rng() % 3);
    for (int i = 0; i < nrect; i++) {
        // About one rectangle in four covers the whole drawable and two pixels beyond each side.
        if (rng() % 4 == 0) {
            row.request.rects.push_back({-2, -2, uint16_t(row.width + 4), uint16_t(row.height + 4)});
            continue;
        }
        row.request.rects.push_back({int16_t(int(rng() % unsigned(row.width + 8)) - 6),
                                     int16_t(int(rng() % unsigned(row.height + 8)) - 6), uint16_t(1 + rng() % 70),
                                     uint16_t(1 + rng() % 30)});
    }
    return row;
}

// Prints at most 20 problems, then fails once with the full count.
void expectNoProblems(const std::vector<std::string>& problems, size_t rows) {
    for (size_t i = 0; i < problems.size() && i < 20; i++) ADD_FAILURE() << problems[i];
    EXPECT_TRUE(problems.empty()) << problems.size() << " of " << rows << " rows differ";
}

TEST(FbPatternFillReal, PixmapRowsEqualXvfbs) {
    DrawCompare& d = oracle();
    ASSERT_NE(d.connection(), nullptr);
    qortest::FbScreenOptions options;
    options.depth16 = true;
    options.damage = true;
    qortest::FbServer server(options);
    std::vector<DrawRow> rows;
    // 3 styles x 16 functions x 4 plane masks x 6 depths make 1152 combinations, so 2304 rows meet
    // each one twice.
    for (int n = 0; n < 2304; n++) rows.push_back(patternRow(n, false));
    expectNoProblems(d.run(server.screen, rows, "fb_pattern_fill_failures"), rows.size());
}

TEST(FbPatternFillReal, WindowRowsAlignThePatternToTheWindow) {
    DrawCompare& d = oracle();
    ASSERT_NE(d.connection(), nullptr);
    qortest::MiServer server;
    std::vector<DrawRow> rows;
    for (int n = 0; n < 480; n++) rows.push_back(patternRow(n, true));
    // The window at (10, 20) with the pattern origin (0, 0): the pattern starts at
    // the window's top-left pixel.
    for (int style = 1; style <= 3; style++) {
        // As a row number, 1, 2 and 3 select styles 2, 3 and 1, so the loop still covers all
        // three.
        DrawRow row = patternRow(style, true);
        row.number = 200000 + style;
        row.winX = 10;
        row.winY = 20;
        row.set(XCB_GC_TILE_STIPPLE_ORIGIN_X, 0);
        row.set(XCB_GC_TILE_STIPPLE_ORIGIN_Y, 0);
        row.set(XCB_GC_PLANE_MASK, ~0u);
        row.clip = DrawClip{};
        rows.push_back(row);
    }
    expectNoProblems(d.run(server.screen, rows, "fb_pattern_fill_failures"), rows.size());
}

TEST(FbPatternFillReal, DepthOneStippleWithForegroundOneAndZero) {
    DrawCompare& d = oracle();
    ASSERT_NE(d.connection(), nullptr);
    qortest::FbServer server;
    std::vector<DrawRow> rows;
    for (int n = 0; n < 64; n++) {
        DrawRow row;
        row.number = 300000 + n;
        row.depth = 1;
        row.width = 40 + n % 9;
        row.height = 12;
        row.set(XCB_GC_FUNCTION, n < 32 ? 3 /* GXcopy */ : uint32_t(n % 16));
        // Foreground is bit 0 of n and background bit 1, which also picks the style: stippled rows
        // have background 0, opaque ones 1.
        row.set(XCB_GC_FOREGROUND, uint32_t(n & 1));
        row.set(XCB_GC_BACKGROUND, uint32_t((n >> 1) & 1));
        row.set(XCB_GC_FILL_STYLE, n % 4 < 2 ? 2u /* FillStippled */ : 3u);
        row.stipple = qortest::drawRandomPattern(1, kPatternWidths[n % 10], 1 + n % 5, uint32_t(n));
        // Leaves a one-pixel border undrawn, where a fill that spills over its edge would show.
        row.request.rects = {{1, 1, uint16_t(row.width - 2), 10}};
        rows.push_back(row);
    }
    expectNoProblems(d.run(server.screen, rows, "fb_pattern_fill_failures"), rows.size());
}

}  // namespace
