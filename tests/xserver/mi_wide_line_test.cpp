// Wide lines on their own: the edge builder and stepper (the exact integer walk of a
// line with a real offset), the chains of a polygon, the span groups (merging,
// sorting, the double-dash overlap rule, the functions that use them), the width-1
// join rules, single points, xor drawn twice, each pixel drawn once, and failed
// allocations through an allocator double.  The pixels themselves are compared with
// Xvfb in wide_line_real_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <tuple>
#include <vector>

#include "xserver/fb_fixture.h"
#include "xserver/mi/mi.h"
#include "xserver/mi/mipoly.h"
#include "xserver/mi/miwideline.h"

namespace {

using Span = std::tuple<int, int, int>;  // y, x, width

// Records what reaches FillSpans, PolyFillRect and PolyPoint, with the foreground at
// the time of the call.
struct OpLog {
    struct Call {
        std::vector<Span> spans;
        bool sorted;
        unsigned long fg;
    };
    static inline std::vector<Call> fills;
    static inline std::vector<xRectangle> rects;
    static inline std::vector<DDXPointRec> points;
    static void fill(DrawablePtr, GCPtr gc, int n, DDXPointPtr pts, int* widths, int sorted) {
        Call c{{}, sorted != 0, gc->fgPixel};
        for (int i = 0; i < n; i++) c.spans.emplace_back(pts[i].y, pts[i].x, widths[i]);
        fills.push_back(std::move(c));
    }
    static void fillRect(DrawablePtr, GCPtr, int n, xRectangle* r) { rects.insert(rects.end(), r, r + n); }
    static void point(DrawablePtr, GCPtr, int, int n, DDXPointPtr p) { points.insert(points.end(), p, p + n); }
    static void clear() {
        fills.clear();
        rects.clear();
        points.clear();
    }
};

// An allocator double in the form of realloc: fails the calls whose number (from 1)
// is in `failing`, or every call from `failFrom` on.
struct AllocDouble {
    static inline std::vector<int> failing;
    static inline int failFrom = 0;
    static inline int calls = 0;
    static void* alloc(void* p, size_t n) {
        ++calls;
        for (int f : failing)
            if (f == calls) return nullptr;
        if (failFrom && calls >= failFrom) return nullptr;
        return realloc(p, n);
    }
    static void reset() {
        failing.clear();
        failFrom = 0;
        calls = 0;
    }
};

Spans batch(std::vector<Span> spans) {
    Spans s;
    EXPECT_TRUE(InitSpans(&s, spans.size()));
    for (const auto& [y, x, w] : spans) {
        s.points[s.count] = {int16_t(x), int16_t(y)};
        s.widths[s.count++] = w;
    }
    return s;
}

class WideLineOps : public ::testing::Test {
protected:
    void SetUp() override {
        gc = server.gc(24);
        pix = server.screen->CreatePixmap(server.screen, 64, 64, 24, 0);
        ASSERT_NE(pix, nullptr);
        validate();
        OpLog::clear();
        AllocDouble::reset();
    }
    void TearDown() override {
        miSetSpanAllocator(nullptr);
        gc->ops = saved;
        FreeGC(gc, 0);
        server.screen->DestroyPixmap(pix);
    }
    // Validates and puts the recording operations in.
    void validate() {
        if (saved) gc->ops = saved;
        ValidateGC(&pix->drawable, gc);
        saved = gc->ops;
        ops = *gc->ops;
        ops.FillSpans = OpLog::fill;
        ops.PolyFillRect = OpLog::fillRect;
        ops.PolyPoint = OpLog::point;
        gc->ops = &ops;
    }
    void change(BITS32 mask, std::vector<CARD32> values) {
        gc->ops = saved;
        qortest::changeGC(gc, mask, values);
        validate();
    }
    // Every span that was filled, in call order.
    static std::vector<Span> allSpans() {
        std::vector<Span> out;
        for (const auto& c : OpLog::fills) out.insert(out.end(), c.spans.begin(), c.spans.end());
        return out;
    }
    qortest::FbServer server;
    GCPtr gc = nullptr;
    GCOps ops{};
    const GCOps* saved = nullptr;
    PixmapPtr pix = nullptr;
};

TEST(WideLineEdges, BuildEdgeOfTheHalfPixelVertex) {
    // The vertex (0.5, -0.5) on the line x * 2 - y * 1 = 1.5.
    for (int left = 0; left < 2; left++) {
        PolyEdgeRec e{};
        EXPECT_EQ(miPolyBuildEdge(0.5, -0.5, 1.5, 1, 2, 0, 0, left, &e), 0);
        EXPECT_EQ(e.x, left);
        EXPECT_EQ(e.stepx, 0);
        EXPECT_EQ(e.signdx, 1);
        EXPECT_EQ(e.dx, 1);
        EXPECT_EQ(e.dy, 2);
        EXPECT_EQ(e.e, 0);
    }
    // An upward direction is the same edge.
    PolyEdgeRec up{}, down{};
    EXPECT_EQ(miPolyBuildEdge(0.5, -0.5, -1.5, -1, -2, 7, 9, 0, &up), miPolyBuildEdge(0.5, -0.5, 1.5, 1, 2, 7, 9, 0, &down));
    EXPECT_EQ(up.x, down.x);
    EXPECT_EQ(up.e, down.e);
    EXPECT_EQ(up.stepx, down.stepx);
}

TEST(WideLineEdges, SteppedEdgeStaysTheLastPixelLeftOfTheLine) {
    // A right edge is at the greatest x with x * dy - y * dx < k on every scan line
    // (relative to the origin); a left edge one pixel further right.
    std::mt19937 rng(5);
    for (int i = 0; i < 3000; i++) {
        int dx = int(rng() % 401) - 200, dy = int(rng() % 200) + 1;
        if (i % 7 == 0) dx = 0;
        const double k = (int(rng() % 20001) - 10000) / 37.0;
        const double y0 = (int(rng() % 2001) - 1000) / 13.0;
        const int xi = int(rng() % 100) - 50, yi = int(rng() % 100) - 50;
        const int left = int(rng() % 2);
        PolyEdgeRec e{};
        int y = miPolyBuildEdge(0, y0, k, dx, dy, xi, yi, left, &e);
        ASSERT_EQ(y, int(std::ceil(y0)) + yi);
        for (int step = 0; step < 40; step++, y++) {
            const int ry = y - yi;
            // The greatest x with x * dy < ceil(k) + ry * dx.
            const long num = long(std::ceil(k)) + long(ry) * dx - 1;
            const long want = num >= 0 ? num / dy : -((-num + dy - 1) / dy);
            ASSERT_EQ(e.x, want + left + xi) << "dx " << dx << " dy " << dy << " k " << k << " step " << step;
            miStepPolyEdge(&e);
        }
    }
}

TEST(WideLineEdges, HorizontalEdgesAddNothingToTheChains) {
    // A triangle with a horizontal top: two edges in all, ten scan lines.
    const PolyVertexRec v[3] = {{0, 0}, {10, 0}, {0, 10}};
    const PolySlopeRec s[3] = {{10, 0, 0}, {-10, 10, 100}, {0, -10, 0}};
    PolyEdgeRec left[4], right[4];
    int nleft = -1, nright = -1, h = -1;
    const int top = miPolyBuildPoly(v, s, 3, 5, 6, left, right, &nleft, &nright, &h);
    EXPECT_EQ(top, 6);
    EXPECT_EQ(h, 10);
    EXPECT_EQ(nleft, 1);
    EXPECT_EQ(nright, 1);
    EXPECT_EQ(left[0].height, 10);
    EXPECT_EQ(right[0].height, 10);
    // A square: its two horizontal sides give no edges either.
    const PolyVertexRec q[4] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
    const PolySlopeRec qs[4] = {{1, 0, 0}, {0, 1, 4}, {-1, 0, 4}, {0, -1, 0}};
    miPolyBuildPoly(q, qs, 4, 0, 0, left, right, &nleft, &nright, &h);
    EXPECT_EQ(nleft + nright, 2);
    EXPECT_EQ(h, 4);
}

TEST_F(WideLineOps, SpanGroupsOnlyForFunctionsThatDrawTwiceDifferently) {
    SpanDataRec rec;
    for (int alu = 0; alu < 16; alu++) {
        change(GCFunction | GCCapStyle, {CARD32(alu), CapButt});
        const bool careful = alu == 2 || alu == 6 || alu == 8 || alu == 9 || alu == 10 || alu == 11 || alu == 14;
        EXPECT_EQ(miSetupSpanData(gc, &rec, 3) != nullptr, careful) << alu;
        // Two points overlap themselves only with round caps.
        EXPECT_EQ(miSetupSpanData(gc, &rec, 2), nullptr) << alu;
        change(GCCapStyle, {CapRound});
        EXPECT_EQ(miSetupSpanData(gc, &rec, 2) != nullptr, careful) << alu;
    }
}

TEST_F(WideLineOps, GroupsMergeOverlappingAndTouchingSpansInOneSortedCall) {
    change(GCFunction, {6});
    SpanDataRec rec;
    ASSERT_NE(miSetupSpanData(gc, &rec, 3), nullptr);
    Spans a = batch({{10, 0, 5}, {11, 20, 4}, {12, 0, 4}, {13, 5, 2}});
    Spans b = batch({{10, 3, 5}, {11, 24, 3}, {12, 6, 2}, {14, 1, 1}});
    Spans c = batch({{12, 30, 2}, {13, 0, 1}});
    fillSpans(&pix->drawable, gc, gc->fgPixel, &a, &rec);
    fillSpans(&pix->drawable, gc, gc->fgPixel, &b, &rec);
    fillSpans(&pix->drawable, gc, gc->fgPixel, &c, &rec);
    EXPECT_TRUE(OpLog::fills.empty());
    EXPECT_EQ(rec.fgGroup.ymin, 10);
    EXPECT_EQ(rec.fgGroup.ymax, 14);
    miCleanupSpanData(&pix->drawable, gc, &rec);
    ASSERT_EQ(OpLog::fills.size(), 1u);
    EXPECT_TRUE(OpLog::fills[0].sorted);
    const std::vector<Span> want = {{10, 0, 8},  {11, 20, 7}, {12, 0, 4}, {12, 6, 2},
                                    {12, 30, 2}, {13, 0, 1},  {13, 5, 2}, {14, 1, 1}};
    EXPECT_EQ(OpLog::fills[0].spans, want);
}

TEST_F(WideLineOps, QuickSortSpansXSortsAndCarriesTheWidths) {
    std::mt19937 rng(3);
    for (int n = 2; n < 60; n++)
        for (int round = 0; round < 20; round++) {
            std::vector<DDXPointRec> pts(static_cast<size_t>(n));
            std::vector<int> widths(static_cast<size_t>(n));
            for (int i = 0; i < n; i++) {
                pts[size_t(i)] = {int16_t(int(rng() % (round % 2 ? 8 : 1000)) - 300), 7};
                widths[size_t(i)] = pts[size_t(i)].x * 3 + 1;  // travels with its x
            }
            QuickSortSpansX(pts.data(), widths.data(), n);
            for (int i = 0; i < n; i++) {
                ASSERT_EQ(widths[size_t(i)], pts[size_t(i)].x * 3 + 1);
                if (i) {
                    ASSERT_LE(pts[size_t(i - 1)].x, pts[size_t(i)].x) << n;
                }
            }
        }
}

TEST_F(WideLineOps, DoubleDashOverlapsGoToTheBatchAppendedLast) {
    // Double-dashed: foreground batches are taken out of the background group and the
    // other way round; every overlapping pixel is drawn once, in the last colour.
    change(GCFunction | GCLineStyle | GCForeground | GCBackground, {6, 0x11, 0x22, LineDoubleDash});
    SpanDataRec rec;
    ASSERT_NE(miSetupSpanData(gc, &rec, 3), nullptr);
    Spans bg = batch({{5, 0, 10}, {6, 0, 10}, {7, 0, 10}, {8, 0, 10}, {9, 0, 10}});
    fillSpans(&pix->drawable, gc, 0x22, &bg, &rec);
    // Covered wholly, on the left, on the right, in the middle; one row apart.
    Spans fg = batch({{4, 0, 3}, {5, 0, 10}, {6, 0, 4}, {7, 6, 4}, {8, 3, 2}});
    fillSpans(&pix->drawable, gc, 0x11, &fg, &rec);
    // And a background batch afterwards takes its pixels back from the foreground.
    Spans bg2 = batch({{4, 1, 1}, {5, 0, 1}});
    fillSpans(&pix->drawable, gc, 0x22, &bg2, &rec);
    miCleanupSpanData(&pix->drawable, gc, &rec);
    ASSERT_EQ(OpLog::fills.size(), 2u);
    EXPECT_EQ(OpLog::fills[0].fg, 0x22u);  // background first
    const std::vector<Span> wantBg = {{4, 1, 1}, {5, 0, 1}, {6, 4, 6}, {7, 0, 6}, {8, 0, 3}, {8, 5, 5}, {9, 0, 10}};
    EXPECT_EQ(OpLog::fills[0].spans, wantBg);
    EXPECT_EQ(OpLog::fills[1].fg, 0x11u);
    const std::vector<Span> wantFg = {{4, 0, 1}, {4, 2, 1}, {5, 1, 9}, {6, 0, 4}, {7, 6, 4}, {8, 3, 2}};
    EXPECT_EQ(OpLog::fills[1].spans, wantFg);
    EXPECT_EQ(gc->fgPixel, 0x11u);
}

TEST_F(WideLineOps, DoubleDashGroupsEndWithEachPixelInTheColourOfItsLastBatch) {
    // Many batches over the same rows, in either colour at random, with spans that
    // bridge, cut, cover and touch what the groups hold, left and right of what came
    // before: each group ends with the pixels whose last batch was of its colour,
    // as runs apart and in order.  (The pixmap is 64 wide: the groups keep what lies
    // in it.)
    change(GCFunction | GCLineStyle | GCForeground | GCBackground, {6, 0x11, 0x22, LineDoubleDash});
    constexpr int kRows = 8, kWidth = 64;
    std::mt19937 rng(53);
    for (int round = 0; round < 20; round++) {
        SpanDataRec rec;
        ASSERT_NE(miSetupSpanData(gc, &rec, 3), nullptr);
        std::vector<std::vector<int>> last(kRows, std::vector<int>(kWidth, 0));  // 0 none, 1 fg, 2 bg
        const int batches = 2 + int(rng() % 300);
        for (int b = 0; b < batches; b++) {
            const int colour = 1 + int(rng() % 2);
            std::vector<Span> spans;
            for (int y = 0; y < kRows; y++) {
                const int w = 1 + int(rng() % (b % 5 == 0 ? 40 : 6));
                const int x = int(rng() % uint32_t(kWidth - w));
                spans.push_back({y, x, w});
                for (int i = x; i < x + w; i++) last[size_t(y)][size_t(i)] = colour;
            }
            Spans s = batch(spans);
            fillSpans(&pix->drawable, gc, colour == 1 ? 0x11 : 0x22, &s, &rec);
        }
        OpLog::clear();
        miCleanupSpanData(&pix->drawable, gc, &rec);
        std::vector<Span> want[3];
        for (int y = 0; y < kRows; y++)
            for (int x = 0; x < kWidth;) {
                const int c = last[size_t(y)][size_t(x)];
                int end = x;
                while (end < kWidth && last[size_t(y)][size_t(end)] == c) end++;
                if (c) want[c].push_back({y, x, end - x});
                x = end;
            }
        std::vector<Span> got[3];
        for (const auto& f : OpLog::fills) got[f.fg == 0x11 ? 1 : 2] = f.spans;
        EXPECT_EQ(got[1], want[1]) << "round " << round << ", " << batches << " batches";
        EXPECT_EQ(got[2], want[2]) << "round " << round << ", " << batches << " batches";
    }
}

// The pixels of batches of one group, cut to a w x h drawable, as FillSpans gets
// them from the group: merged runs of each row from the first row of any batch to the
// last row of any batch (the rows of a batch as made: its first and last span's).
std::vector<Span> unionOf(const std::vector<std::vector<Span>>& batches, int w, int h) {
    std::vector<std::vector<char>> on(size_t(h), std::vector<char>(size_t(w), 0));
    int ymin = 32767, ymax = -32768;
    for (const auto& b : batches) {
        if (b.empty()) continue;
        ymin = std::min(ymin, std::get<0>(b.front()));
        ymax = std::max(ymax, std::get<0>(b.back()));
        for (const auto& [y, x, width] : b)
            for (int i = std::max(x, 0); i < std::min(x + width, w); i++)
                if (y >= 0 && y < h) on[size_t(y)][size_t(i)] = 1;
    }
    std::vector<Span> out;
    for (int y = std::max(ymin, 0); y <= std::min(ymax, h - 1); y++)
        for (int x = 0; x < w;) {
            if (!on[size_t(y)][size_t(x)]) {
                x++;
                continue;
            }
            int end = x;
            while (end < w && on[size_t(y)][size_t(end)]) end++;
            out.push_back({y, x, end - x});
            x = end;
        }
    return out;
}

// An xor group over a drawable 4096 wide, whose rows come to hold some thousands of
// runs: batches beside the runs they last changed, far from them, in rows met for
// the first time, with rows in increasing order or wrapped round (a batch whose rows
// passed 16 bits: a second run of rows from the top), with spans of a row repeated.
// Whatever way each span goes into the group, one sorted call draws the union.
TEST_F(WideLineOps, GroupsOfManyRunsARowDrawTheUnionOfTheirBatches) {
    server.screen->DestroyPixmap(pix);
    constexpr int kW = 4096, kH = 12;
    pix = server.screen->CreatePixmap(server.screen, kW, kH, 24, 0);
    ASSERT_NE(pix, nullptr);
    change(GCFunction, {6});
    std::mt19937 rng(88);
    for (int round = 0; round < 12; round++) {
        SpanDataRec rec;
        ASSERT_NE(miSetupSpanData(gc, &rec, 3), nullptr);
        std::vector<std::vector<Span>> batches;
        const int count = 2 + int(rng() % 400);
        int at = int(rng() % kW);  // where the line's dashes are
        for (int b = 0; b < count; b++) {
            std::vector<Span> spans;
            const int kind = int(rng() % 4);
            if (b == 1 + round % 5) {
                // A comb: every other pixel of some rows, 2048 runs each.
                for (int y = int(rng() % 4); y < kH; y += 1 + int(rng() % 3))
                    for (int x = int(rng() % 2); x < kW; x += 2) spans.push_back({y, x, 1});
                batches.push_back(spans);
                Spans s = batch(spans);
                fillSpans(&pix->drawable, gc, gc->fgPixel, &s, &rec);
                continue;
            }
            if (kind == 0) at = int(rng() % kW);  // jump far from the last change
            const int first = int(rng() % kH), rows = 1 + int(rng() % kH);
            for (int k = 0; k < rows; k++) {
                const int y = kind == 3 ? (first + k) % kH : std::min(first + k, kH - 1);
                const int x = std::clamp(at + int(rng() % 9) - 4, -3, kW + 2);
                const int w = 1 + int(rng() % (round % 3 == 0 ? 3 : 40));
                spans.push_back({y, x, w});
                if (rng() % 5 == 0) spans.push_back({y, x + w + 1 + int(rng() % 3000), 1 + int(rng() % 2)});
            }
            at = (at + 2 + int(rng() % 3)) % kW;
            batches.push_back(spans);
            Spans s = batch(spans);
            fillSpans(&pix->drawable, gc, gc->fgPixel, &s, &rec);
        }
        OpLog::clear();
        miCleanupSpanData(&pix->drawable, gc, &rec);
        ASSERT_EQ(OpLog::fills.size(), 1u) << "round " << round;
        EXPECT_TRUE(OpLog::fills[0].sorted);
        EXPECT_EQ(OpLog::fills[0].spans, unionOf(batches, kW, kH)) << "round " << round << ", " << count << " batches";
    }
}

// A batch that holds every pixel of the drawable in rows wrapped round and repeated
// leaves the group holding the drawable, so that later batches add nothing to it;
// one that misses a pixel, or a row, leaves the group its union.
TEST_F(WideLineOps, BatchesWrappedOverTheWholeDrawableLeaveTheGroupWhole) {
    change(GCFunction, {6});
    auto rows = [](int from, int to, int x, int w, std::vector<Span> spans = {}) {
        for (int y = from; y <= to; y++) spans.push_back({y, x, w});
        return spans;
    };
    std::vector<Span> wrapped = rows(0, 63, -5, 80, rows(32, 63, 0, 64));
    std::vector<Span> missesAPixel = wrapped;
    for (auto& [y, x, w] : missesAPixel)
        if (y == 40) std::tie(x, w) = std::make_tuple(1, 70);
    std::vector<Span> missesARow = rows(11, 63, -5, 80, rows(0, 9, 0, 64, rows(30, 40, 0, 64)));
    const struct {
        const char* name;
        std::vector<Span> batch;
        bool whole;
    } cases[] = {
        {"wrapped and repeated", wrapped, true},
        {"a pixel missing in a row", missesAPixel, false},
        {"a row missing", missesARow, false},
        {"in order", rows(0, 63, 0, 64), true},
    };
    for (const auto& c : cases) {
        SpanDataRec rec;
        ASSERT_NE(miSetupSpanData(gc, &rec, 3), nullptr);
        const std::vector<std::vector<Span>> batches = {{{0, 3, 2}, {1, 3, 2}}, c.batch, {{5, 60, 10}, {6, 0, 1}}};
        for (const auto& b : batches) {
            Spans s = batch(b);
            fillSpans(&pix->drawable, gc, gc->fgPixel, &s, &rec);
            if (&b == &batches[1]) {
                EXPECT_EQ(rec.fgGroup.whole, c.whole) << c.name;
            }
        }
        OpLog::clear();
        miCleanupSpanData(&pix->drawable, gc, &rec);
        ASSERT_EQ(OpLog::fills.size(), 1u) << c.name;
        EXPECT_EQ(OpLog::fills[0].spans, unionOf(batches, 64, 64)) << c.name;
    }
}

TEST_F(WideLineOps, FillSpansWithoutGroupsChangesTheForegroundForTheCall) {
    change(GCForeground, {0x33});
    Spans s = batch({{1, 2, 3}});
    fillSpans(&pix->drawable, gc, 0x44, &s, nullptr);
    ASSERT_EQ(OpLog::fills.size(), 1u);
    EXPECT_EQ(OpLog::fills[0].fg, 0x44u);
    EXPECT_TRUE(OpLog::fills[0].sorted);
    EXPECT_EQ(gc->fgPixel, 0x33u);
}

TEST_F(WideLineOps, WidthOneJoinsWithoutSpanData) {
    change(GCLineWidth, {1});
    auto face = [](int dx, int dy) {
        LineFaceRec f{};
        f.x = 20;
        f.y = 30;
        f.dx = dx;
        f.dy = dy;
        const double l = std::hypot(dx, dy);
        f.xa = dy / l / 2;
        f.ya = -dx / l / 2;
        f.k = l / 2;
        return f;
    };
    struct Case {
        int join;
        int ldx, ldy, rdx, rdy;
        size_t points;
    };
    const Case cases[] = {
        {JoinRound, 5, 1, -3, -4, 0},   // the left face runs right: its segment has the pixel
        {JoinBevel, 0, 4, -3, -4, 0},   // straight down
        {JoinMiter, -5, -1, 0, 3, 0},   // the right face runs down
        {JoinRound, -5, -1, -3, -4, 1},  // one pixel
        {JoinBevel, -5, -1, -3, -4, 1},
        {JoinBevel, -4, -2, -2, -1, 0},  // collinear
        {JoinMiter, -4, -2, -2, -1, 0},
        {JoinMiter, -5, -1, -3, -4, 0},  // a miter is a polygon, not a pixel
    };
    for (const Case& c : cases) {
        OpLog::clear();
        change(GCJoinStyle, {CARD32(c.join)});
        LineFaceRec l = face(c.ldx, c.ldy), r = face(c.rdx, c.rdy);
        miLineJoin(&pix->drawable, gc, gc->fgPixel, nullptr, &l, &r);
        EXPECT_EQ(OpLog::points.size(), c.points) << c.join << " " << c.ldx << "," << c.ldy;
        if (c.points) {
            EXPECT_EQ(OpLog::points[0].x, 20);
            EXPECT_EQ(OpLog::points[0].y, 30);
        }
    }
}

// Real pixels: a cleared 24-bit pixmap of 96 x 96.
class WideLinePixels : public ::testing::Test {
protected:
    void SetUp() override {
        a = server.screen->CreatePixmap(server.screen, kW, kH, 24, 0);
        b = server.screen->CreatePixmap(server.screen, kW, kH, 24, 0);
        ASSERT_TRUE(a && b);
        ga = server.gc(24);
        gb = server.gc(24);
    }
    void TearDown() override {
        miSetSpanAllocator(nullptr);
        FreeGC(ga, 0);
        FreeGC(gb, 0);
        server.screen->DestroyPixmap(a);
        server.screen->DestroyPixmap(b);
    }
    static uint32_t at(PixmapPtr p, int x, int y) {
        return static_cast<const uint32_t*>(p->devPrivate)[size_t(y) * size_t(p->devKind) / 4 + size_t(x)];
    }
    static void clear(PixmapPtr p, uint32_t seed = 0) {
        auto* px = static_cast<uint32_t*>(p->devPrivate);
        std::mt19937 rng(seed);
        for (size_t i = 0; i < size_t(p->devKind) / 4 * kH; i++) px[i] = seed ? (rng() & 0xFFFFFF) : 0;
    }
    static bool same(PixmapPtr p, PixmapPtr q) {
        return memcmp(p->devPrivate, q->devPrivate, size_t(p->devKind) * kH) == 0;
    }
    void line(PixmapPtr p, GCPtr g, int alu, int lw, int cap, int join, std::vector<DDXPointRec> pts) {
        qortest::changeGC(g, GCFunction | GCForeground | GCLineWidth | GCCapStyle | GCJoinStyle,
                          {CARD32(alu), 0x5A3C96, CARD32(lw), CARD32(cap), CARD32(join)});
        ValidateGC(&p->drawable, g);
        g->ops->Polylines(&p->drawable, g, CoordModeOrigin, int(pts.size()), pts.data());
    }
    static std::vector<DDXPointRec> randomLine(std::mt19937& rng) {
        std::vector<DDXPointRec> pts;
        const int n = 2 + int(rng() % 8);
        for (int i = 0; i < n; i++) pts.push_back({int16_t(rng() % 110 - 7), int16_t(rng() % 110 - 7)});
        if (rng() % 4 == 0) pts.push_back(pts.front());
        if (rng() % 5 == 0) pts.insert(pts.begin() + 1, pts[1]);
        return pts;
    }
    static constexpr int kW = 96, kH = 96;
    qortest::FbServer server;
    PixmapPtr a = nullptr, b = nullptr;
    GCPtr ga = nullptr, gb = nullptr;
};

TEST_F(WideLinePixels, SinglePointsAreADiscASquareOrNothing) {
    for (int lw = 1; lw <= 30; lw++)
        for (int cap = 0; cap < 4; cap++) {
            clear(a);
            DDXPointRec pt{40, 50};
            qortest::changeGC(ga, GCForeground | GCLineWidth | GCCapStyle, {0xFFFFFF, CARD32(lw), CARD32(cap)});
            ValidateGC(&a->drawable, ga);
            ga->ops->Polylines(&a->drawable, ga, CoordModeOrigin, 1, &pt);
            int count = 0, rows = 0;
            for (int y = 0; y < kH; y++) {
                int inRow = 0;
                for (int x = 0; x < kW; x++) inRow += at(a, x, y) != 0;
                count += inRow;
                rows += inRow != 0;
            }
            if (cap == CapProjecting) {
                EXPECT_EQ(count, lw * lw) << lw;
                for (int y = 50 - lw / 2; y < 50 - lw / 2 + lw; y++)
                    for (int x = 40 - lw / 2; x < 40 - lw / 2 + lw; x++) ASSERT_NE(at(a, x, y), 0u) << lw;
            } else if (cap == CapRound) {
                EXPECT_EQ(rows, lw) << lw;
                EXPECT_NE(at(a, 40, 50), 0u);
            } else {
                EXPECT_EQ(count, 0) << lw << " cap " << cap;
            }
            // The same as a line of the point repeated.
            clear(b);
            std::vector<DDXPointRec> twice = {pt, pt};
            line(b, gb, GXcopy, lw, cap, JoinMiter, twice);
            qortest::changeGC(ga, GCForeground, {0x5A3C96});
            clear(a);
            ValidateGC(&a->drawable, ga);
            ga->ops->Polylines(&a->drawable, ga, CoordModeOrigin, 1, &pt);
            EXPECT_TRUE(same(a, b)) << lw << " cap " << cap;
        }
}

TEST_F(WideLinePixels, XorTwiceRestoresTheImage) {
    std::mt19937 rng(41);
    for (int round = 0; round < 300; round++) {
        clear(a, uint32_t(round + 1));
        clear(b, uint32_t(round + 1));
        const auto pts = randomLine(rng);
        const int lw = 1 + int(rng() % 40), cap = int(rng() % 4), join = int(rng() % 3);
        line(a, ga, 6, lw, cap, join, pts);
        line(a, ga, 6, lw, cap, join, pts);
        ASSERT_TRUE(same(a, b)) << "round " << round << " lw " << lw << " cap " << cap << " join " << join;
    }
}

TEST_F(WideLinePixels, EachPixelIsDrawnOnceUnderXor) {
    // On a cleared pixmap, xor equals copy: no pixel is combined twice where segments,
    // joins and caps overlap.  (Width 1 is left out: without span groups its joins
    // follow rules of their own, so copy and xor may differ by a join pixel.)
    std::mt19937 rng(43);
    for (int round = 0; round < 400; round++) {
        clear(a);
        clear(b);
        const auto pts = randomLine(rng);
        const int lw = 2 + int(rng() % 39), cap = int(rng() % 4), join = int(rng() % 3);
        line(a, ga, GXcopy, lw, cap, join, pts);
        line(b, gb, 6, lw, cap, join, pts);
        ASSERT_TRUE(same(a, b)) << "round " << round << " lw " << lw << " cap " << cap << " join " << join;
    }
}

TEST_F(WideLinePixels, FailedAllocationsSkipPiecesAndDrawNothingElse) {
    // Each allocation of a drawing failed in turn: what is drawn is part of the full
    // drawing (copy skips the piece; a group whose buckets fail draws nothing), and
    // the sanitizer sees no stray access or leak.
    std::mt19937 rng(47);
    for (int round = 0; round < 12; round++) {
        const auto pts = randomLine(rng);
        const int lw = 2 + int(rng() % 30), cap = round % 4, join = round % 3;
        const int alu = round % 2 ? 6 : GXcopy;
        clear(b);
        AllocDouble::reset();
        miSetSpanAllocator(AllocDouble::alloc);
        line(b, gb, alu, lw, cap, join, pts);
        const int calls = AllocDouble::calls;
        ASSERT_GT(calls, 0);
        for (int fail = 1; fail <= calls + 1; fail++) {
            for (int from = 0; from < 2; from++) {
                clear(a);
                AllocDouble::reset();
                if (from)
                    AllocDouble::failFrom = fail;
                else
                    AllocDouble::failing = {fail};
                line(a, ga, alu, lw, cap, join, pts);
                for (int y = 0; y < kH; y++)
                    for (int x = 0; x < kW; x++) {
                        if (at(a, x, y) != 0) {
                            ASSERT_EQ(at(a, x, y), at(b, x, y)) << round << " " << fail;
                        }
                    }
            }
        }
        miSetSpanAllocator(nullptr);
    }
}

TEST_F(WideLineOps, FailedGroupArraysDropTheBatchOrTheWholeGroup) {
    change(GCFunction, {6});
    SpanDataRec rec;
    ASSERT_NE(miSetupSpanData(gc, &rec, 3), nullptr);
    miSetSpanAllocator(AllocDouble::alloc);
    // The batch array cannot be made: the batch is dropped.
    AllocDouble::reset();
    Spans a = batch({{1, 0, 4}});
    AllocDouble::failing = {AllocDouble::calls + 1};
    fillSpans(&pix->drawable, gc, gc->fgPixel, &a, &rec);
    EXPECT_EQ(rec.fgGroup.count, 0);
    // Two batches, then each working array of the fill failed in turn: nothing of the
    // group is drawn and the group ends empty.
    for (int fail = 1; fail <= 10; fail++) {
        AllocDouble::reset();
        Spans b = batch({{1, 0, 4}, {2, 0, 4}});
        Spans c = batch({{2, 2, 4}, {3, 0, 1}});
        fillSpans(&pix->drawable, gc, gc->fgPixel, &b, &rec);
        fillSpans(&pix->drawable, gc, gc->fgPixel, &c, &rec);
        ASSERT_EQ(rec.fgGroup.count, 2);
        OpLog::clear();
        AllocDouble::reset();
        AllocDouble::failing = {fail};
        miFillUniqueSpanGroup(&pix->drawable, gc, &rec.fgGroup);
        const bool drawn = !OpLog::fills.empty();
        EXPECT_EQ(drawn, fail > AllocDouble::calls) << fail;
        EXPECT_EQ(rec.fgGroup.count, 0);
        EXPECT_EQ(rec.fgGroup.ymin, 32767);
        EXPECT_EQ(rec.fgGroup.ymax, -32768);
    }
    miCleanupSpanData(&pix->drawable, gc, &rec);
    // A span split in the middle that cannot get room: the subtraction stops.
    change(GCLineStyle, {LineDoubleDash});
    ASSERT_NE(miSetupSpanData(gc, &rec, 3), nullptr);
    AllocDouble::reset();
    Spans bg = batch({{1, 0, 10}, {2, 0, 10}});
    fillSpans(&pix->drawable, gc, gc->bgPixel + 1, &bg, &rec);
    Spans fg = batch({{1, 3, 2}, {2, 3, 2}});
    AllocDouble::reset();
    AllocDouble::failing = {1};  // the room is not made, the group's batch array is
    fillSpans(&pix->drawable, gc, gc->fgPixel, &fg, &rec);
    EXPECT_EQ(rec.fgGroup.count, 1);
    EXPECT_EQ(rec.bgGroup.pending[0].count, 2);
    miSetSpanAllocator(nullptr);
    miCleanupSpanData(&pix->drawable, gc, &rec);
    // InitSpans keeps nothing when either array fails.
    for (int fail = 1; fail <= 2; fail++) {
        miSetSpanAllocator(AllocDouble::alloc);
        AllocDouble::reset();
        AllocDouble::failing = {fail};
        Spans s;
        EXPECT_FALSE(InitSpans(&s, 4));
        miSetSpanAllocator(nullptr);
    }
}

}  // namespace

namespace {

TEST_F(WideLinePixels, ExtremeWidthsAndCoordinatesStayDefined) {
    // The widest lines over the whole coordinate range, in every cap and join, with
    // and without span groups: nothing overflows (the sanitizer checks) and drawing
    // ends.
    const std::vector<std::vector<DDXPointRec>> lines = {
        {{-32768, -32768}, {32767, 32767}},
        {{-32768, 32767}, {32767, -32768}, {-32768, -32767}},
        {{0, -32768}, {1, 32767}, {-32768, 0}, {0, -32768}},
        {{40, 40}, {40, 40}},
        {{-32768, 0}, {32767, 1}, {-32768, 2}},
        {{0, -32768}, {1, 32767}, {2, -32768}},
    };
    for (int lw : {65535, 1000})
        for (int style = 0; style < 12; style++)
            for (const auto& pts : lines) {
                line(a, ga, style % 2 ? 6 : GXcopy, lw, style % 4, style % 3, pts);
            }
}

}  // namespace
