// Wide arc spans on their own: the span accumulator (rows growing both ways, many
// runs to a row, merging, failed allocations through an allocator double), the span
// table's fields, the faces and rectangles of degenerate arcs and the coordinates
// handed to FillSpans and PolyFillRect, and each pixel touched once (xor equals copy
// on a cleared pixmap).  The pixels themselves are compared with Xvfb in
// wide_arc_real_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <tuple>
#include <vector>

#include "xserver/fb_fixture.h"
#include "xserver/mi/miarc.h"

namespace {

// Records what reaches FillSpans and PolyFillRect.
struct OpLog {
    struct Call {
        std::vector<std::tuple<int, int, int>> spans;  // y, x, width
        bool sorted;
    };
    static inline std::vector<Call> fills;
    static inline std::vector<xRectangle> rects;
    static void fill(DrawablePtr, GCPtr, int n, DDXPointPtr pts, int* widths, int sorted) {
        Call c{{}, sorted != 0};
        for (int i = 0; i < n; i++) c.spans.emplace_back(pts[i].y, pts[i].x, widths[i]);
        fills.push_back(std::move(c));
    }
    static void fillRect(DrawablePtr, GCPtr, int n, xRectangle* r) { rects.insert(rects.end(), r, r + n); }
};

// An allocator double: fails the calls whose number (from 1) is in `failing`, or
// every call from `failFrom` on; records the sizes asked for.
struct AllocDouble {
    static inline std::vector<int> failing;
    static inline int failFrom = 0;
    static inline int calls = 0;
    static inline std::vector<size_t> sizes;
    static void* alloc(size_t n) {
        ++calls;
        sizes.push_back(n);
        for (int f : failing)
            if (f == calls) return nullptr;
        if (failFrom && calls >= failFrom) return nullptr;
        return malloc(n);
    }
    static void reset() {
        failing.clear();
        failFrom = 0;
        calls = 0;
        sizes.clear();
    }
};

class WideArcOps : public ::testing::Test {
protected:
    void SetUp() override {
        gc = server.gc(24);
        pix = server.screen->CreatePixmap(server.screen, 64, 64, 24, 0);
        ASSERT_NE(pix, nullptr);
        ValidateGC(&pix->drawable, gc);
        ops = *gc->ops;
        ops.FillSpans = OpLog::fill;
        ops.PolyFillRect = OpLog::fillRect;
        saved = gc->ops;
        gc->ops = &ops;
        OpLog::fills.clear();
        OpLog::rects.clear();
        AllocDouble::reset();
    }
    void TearDown() override {
        miSetFinalSpanAllocator(nullptr);
        fillSpans(&pix->drawable, gc);
        gc->ops = saved;
        FreeGC(gc, 0);
        server.screen->DestroyPixmap(pix);
    }
    void setLineWidth(int lw) {
        qortest::changeGC(gc, GCLineWidth, {CARD32(lw)});
        ValidateGC(&pix->drawable, gc);
        gc->ops = &ops;
    }
    qortest::FbServer server;
    GCPtr gc = nullptr;
    GCOps ops{};
    const GCOps* saved = nullptr;
    PixmapPtr pix = nullptr;
};

using Span = std::tuple<int, int, int>;

TEST_F(WideArcOps, AccumulatorRowsGrowAboveAndBelowAndFlushSorted) {
    // Rows added inside, above (near and far) and below (near and far) the range.
    const std::vector<std::tuple<int, int, int>> runs = {{500, 10, 20}, {520, 1, 2},   {450, 3, 9},
                                                         {300, 5, 6},   {1000, 7, 30}, {-40, -5, 4},
                                                         {499, 0, 1},   {5000, 2, 3}};
    for (const auto& [y, a, b] : runs) newFinalSpan(y, a, b);
    EXPECT_EQ(miFinalSpanCount(), int(runs.size()));
    fillSpans(&pix->drawable, gc);
    ASSERT_EQ(OpLog::fills.size(), 1u);
    EXPECT_TRUE(OpLog::fills[0].sorted);
    const std::vector<Span> want = {{-40, -5, 9}, {300, 5, 1}, {450, 3, 6}, {499, 0, 1},
                                    {500, 10, 10}, {520, 1, 1}, {1000, 7, 23}, {5000, 2, 1}};
    EXPECT_EQ(OpLog::fills[0].spans, want);
    EXPECT_EQ(miFinalSpanCount(), 0);
    // Flushing an empty accumulator calls nothing.
    fillSpans(&pix->drawable, gc);
    EXPECT_EQ(OpLog::fills.size(), 1u);
}

TEST_F(WideArcOps, AccumulatorHoldsManyRunsToARowAndMergesTouchingOnes) {
    // 300 separate runs on one row: beyond one chunk of runs.
    for (int i = 0; i < 300; i++) newFinalSpan(7, 4 * i, 4 * i + 2);
    EXPECT_EQ(miFinalSpanCount(), 300);
    // Touching and overlapping runs on other rows.
    newFinalSpan(9, 0, 5);
    newFinalSpan(9, 5, 9);  // touches: one run 0..9
    newFinalSpan(10, 20, 25);
    newFinalSpan(10, 30, 35);
    newFinalSpan(10, 40, 45);
    newFinalSpan(10, 24, 41);  // bridges all three
    newFinalSpan(11, 10, 20);
    newFinalSpan(11, 12, 15);  // inside
    newFinalSpan(11, 22, 23);  // apart
    newFinalSpan(12, 8, 8);    // empty: kept out of the flush
    fillSpans(&pix->drawable, gc);
    ASSERT_EQ(OpLog::fills.size(), 1u);
    std::vector<Span> row7, rest;
    for (const Span& s : OpLog::fills[0].spans) (std::get<0>(s) == 7 ? row7 : rest).push_back(s);
    ASSERT_EQ(row7.size(), 300u);
    std::sort(row7.begin(), row7.end());
    for (int i = 0; i < 300; i++) EXPECT_EQ(row7[size_t(i)], Span(7, 4 * i, 2)) << i;
    std::sort(rest.begin(), rest.end());
    const std::vector<Span> want = {{9, 0, 9}, {10, 20, 25}, {11, 10, 10}, {11, 22, 1}};
    EXPECT_EQ(rest, want);
}

TEST_F(WideArcOps, AccumulatorRowsAreTheUnionOfTheirRunsInAnyOrder) {
    // Runs given left to right, right to left, outward from the middle, inward from
    // both ends and at random, touching, overlapping and apart: each row flushes the
    // pieces of the union of its closed ranges, each piece once.
    enum Order { Rising, Falling, Outward, Inward, Random };
    std::mt19937 rng(91);
    for (int order = Rising; order <= Random; order++)
        for (int round = 0; round < 40; round++) {
            SCOPED_TRACE(testing::Message() << "order " << order << " round " << round);
            std::vector<Span> runs;
            const int gap = 1 + round % 5;
            for (int i = 0; i < 60; i++) {
                const int row = int(rng() % 3);
                const int a = i * gap + int(rng() % 3), b = a + int(rng() % 4);
                runs.push_back({row, a, b});
            }
            switch (order) {
                case Rising: break;
                case Falling: std::reverse(runs.begin(), runs.end()); break;
                case Outward: {
                    std::vector<Span> o;
                    for (size_t k = 0; k < runs.size(); k++)
                        o.push_back(runs[k % 2 ? runs.size() / 2 + k / 2 : runs.size() / 2 - 1 - k / 2]);
                    runs = o;
                    break;
                }
                case Inward: {
                    std::vector<Span> o;
                    for (size_t k = 0; k < runs.size(); k++) o.push_back(runs[k % 2 ? runs.size() - 1 - k / 2 : k / 2]);
                    runs = o;
                    break;
                }
                default: std::shuffle(runs.begin(), runs.end(), rng);
            }
            // The union of closed ranges, row by row.
            std::vector<Span> sorted = runs, want;
            std::sort(sorted.begin(), sorted.end());
            for (const auto& [row, a, b] : sorted) {
                if (!want.empty() && std::get<0>(want.back()) == row && std::get<2>(want.back()) >= a)
                    std::get<2>(want.back()) = std::max(std::get<2>(want.back()), b);
                else
                    want.push_back({row, a, b});
            }
            for (const auto& [row, a, b] : runs) newFinalSpan(row, a, b);
            EXPECT_EQ(miFinalSpanCount(), int(want.size()));
            OpLog::fills.clear();
            fillSpans(&pix->drawable, gc);
            std::vector<Span> got;
            for (const Span& f : OpLog::fills.at(0).spans)
                got.push_back({std::get<0>(f), std::get<1>(f), std::get<1>(f) + std::get<2>(f)});
            std::sort(got.begin(), got.end());
            std::vector<Span> drawn;  // empty pieces are not flushed
            for (const Span& w : want)
                if (std::get<2>(w) > std::get<1>(w)) drawn.push_back(w);
            EXPECT_EQ(got, drawn);
        }
}

TEST_F(WideArcOps, FailedAllocationsDropRunsAndLeaveTheAccumulatorEmpty) {
    miSetFinalSpanAllocator(AllocDouble::alloc);
    // Nothing can be had: every run is dropped, the flush calls nothing.
    AllocDouble::failFrom = 1;
    for (int y = 0; y < 5; y++) newFinalSpan(y * 200, 0, 10);
    EXPECT_EQ(miFinalSpanCount(), 0);
    fillSpans(&pix->drawable, gc);
    EXPECT_TRUE(OpLog::fills.empty());

    // The row table is had, its chunk of runs not.
    AllocDouble::reset();
    AllocDouble::failing = {2};
    newFinalSpan(40, 1, 5);
    EXPECT_EQ(miFinalSpanCount(), 0);
    fillSpans(&pix->drawable, gc);
    EXPECT_TRUE(OpLog::fills.empty());

    // The table cannot grow for a far row: the runs on the rows it has stay.
    AllocDouble::reset();
    AllocDouble::failing = {3};
    newFinalSpan(40, 1, 5);     // table, chunk
    newFinalSpan(4000, 1, 5);   // growth fails
    newFinalSpan(41, 2, 3);
    EXPECT_EQ(miFinalSpanCount(), 2);
    fillSpans(&pix->drawable, gc);
    ASSERT_EQ(OpLog::fills.size(), 1u);
    EXPECT_EQ(OpLog::fills[0].spans, (std::vector<Span>{{40, 1, 4}, {41, 2, 1}}));

    // The flush's buffers fail: nothing drawn, and the state is empty all the same.
    AllocDouble::reset();
    AllocDouble::failing = {4};
    newFinalSpan(-7, 1, 5);
    newFinalSpan(-6, 1, 5);
    fillSpans(&pix->drawable, gc);
    EXPECT_EQ(OpLog::fills.size(), 1u);
    EXPECT_EQ(miFinalSpanCount(), 0);

    // After every failure the accumulator starts afresh: a new table of 100 rows (each
    // its list of runs and the run it last changed), and the flush holds only the new
    // run.
    AllocDouble::reset();
    newFinalSpan(9000, 3, 4);
    ASSERT_FALSE(AllocDouble::sizes.empty());
    EXPECT_EQ(AllocDouble::sizes[0], 100 * 2 * sizeof(void*));
    fillSpans(&pix->drawable, gc);
    ASSERT_EQ(OpLog::fills.size(), 2u);
    EXPECT_EQ(OpLog::fills[1].spans, (std::vector<Span>{{9000, 3, 1}}));
}

TEST_F(WideArcOps, SpanTableFieldsAndSize) {
    // k, top and bot for circles and ellipses of odd and even sizes and line widths,
    // and the spans used fit the k + 2 slots of the block.
    for (int w = 1; w <= 24; w++)
        for (int h : {w, w + 1, w + 7, 1, 2})
            for (int lw : {0, 1, 2, 3, 4, 9, 30, 31}) {
                const xArc arc{0, 0, uint16_t(w), uint16_t(h), 0, 23040};
                miArcSpanData* t = miComputeWideEllipse(lw, &arc);
                ASSERT_NE(t, nullptr);
                const int l = lw ? lw : 1;
                EXPECT_EQ(t->k, h / 2 + (l - 1) / 2) << w << "x" << h << " lw " << lw;
                EXPECT_EQ(bool(t->top), l % 2 == 0 && w % 2 == 0);
                EXPECT_EQ(bool(t->bot), h % 2 == 0);
                EXPECT_GE(t->count1, 0);
                EXPECT_GE(t->count2, 0);
                EXPECT_LE(t->top + t->count1 + t->count2 + t->bot, t->k + 2) << w << "x" << h << " lw " << lw;
                if (t->hole) {
                    EXPECT_TRUE(t->top);
                }
                free(t);
            }
    // A line wider than the circle: no hole, single pieces, and the centre line of an
    // even height gets rx = rw = -((lw - height) / 2).
    const xArc small{0, 0, 6, 6, 0, 23040};
    miArcSpanData* t = miComputeWideEllipse(11, &small);
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(t->hole);
    EXPECT_EQ(t->count2, 0);
    const miArcSpan& last = t->spans[t->top + t->count1];
    EXPECT_EQ(last.rx, -2);
    EXPECT_EQ(last.rw, -2);
    free(t);
}

TEST_F(WideArcOps, DegenerateArcsGiveOneRectangleInDrawableCoordinatesAndTheirFaces) {
    setLineWidth(4);
    // Screen coordinates differ from drawable ones: spans get the origin, the
    // rectangle does not.
    pix->drawable.x = 7;
    pix->drawable.y = 3;
    struct Row {
        xArc arc;
        bool drawn;
        xRectangle rect;
        SppPointRec rc, rcl, rcc, lc, lcl, lcc;  // right/left face: center, clock, counterClock
    } rows[] = {
        // Vertical, from the top down.
        {{10, 10, 0, 20, 5760, 11520}, true, {8, 10, 4, 20}, {0, -10}, {2, -10}, {-2, -10}, {0, 10}, {-2, 10}, {2, 10}},
        // Horizontal, right to left.
        {{10, 10, 20, 0, 0, 11520}, true, {10, 8, 20, 4}, {10, 0}, {10, 2}, {10, -2}, {-10, 0}, {-10, -2}, {-10, 2}},
        // No extent: nothing drawn, the faces still set.
        {{10, 10, 0, 20, 5760, 0}, false, {}, {0, -10}, {2, -10}, {-2, -10}, {0, -10}, {-2, -10}, {2, -10}},
    };
    for (const Row& r : rows) {
        OpLog::rects.clear();
        miArcFaceRec right{}, left{};
        EXPECT_EQ(miArcSegment(&pix->drawable, gc, r.arc, &right, &left, nullptr), nullptr);
        EXPECT_EQ(miFinalSpanCount(), 0);
        if (r.drawn) {
            ASSERT_EQ(OpLog::rects.size(), 1u);
            EXPECT_EQ(OpLog::rects[0].x, r.rect.x);
            EXPECT_EQ(OpLog::rects[0].y, r.rect.y);
            EXPECT_EQ(OpLog::rects[0].width, r.rect.width);
            EXPECT_EQ(OpLog::rects[0].height, r.rect.height);
        } else {
            EXPECT_TRUE(OpLog::rects.empty());
        }
        auto same = [](SppPointRec a, SppPointRec b) { return a.x == b.x && a.y == b.y; };
        EXPECT_TRUE(same(right.center, r.rc)) << right.center.x << "," << right.center.y;
        EXPECT_TRUE(same(right.clock, r.rcl)) << right.clock.x << "," << right.clock.y;
        EXPECT_TRUE(same(right.counterClock, r.rcc)) << right.counterClock.x << "," << right.counterClock.y;
        EXPECT_TRUE(same(left.center, r.lc)) << left.center.x << "," << left.center.y;
        EXPECT_TRUE(same(left.clock, r.lcl)) << left.clock.x << "," << left.clock.y;
        EXPECT_TRUE(same(left.counterClock, r.lcc)) << left.counterClock.x << "," << left.counterClock.y;
    }

    // A segment's spans: those of the same segment at origin 0, moved by the origin.
    const xArc arc{5, 6, 30, 21, 1000, 9000};
    free(miArcSegment(&pix->drawable, gc, arc, nullptr, nullptr, nullptr));
    fillSpans(&pix->drawable, gc);
    pix->drawable.x = 0;
    pix->drawable.y = 0;
    free(miArcSegment(&pix->drawable, gc, arc, nullptr, nullptr, nullptr));
    fillSpans(&pix->drawable, gc);
    ASSERT_EQ(OpLog::fills.size(), 2u);
    ASSERT_EQ(OpLog::fills[0].spans.size(), OpLog::fills[1].spans.size());
    ASSERT_FALSE(OpLog::fills[0].spans.empty());
    for (size_t i = 0; i < OpLog::fills[0].spans.size(); i++) {
        const auto [y0, x0, w0] = OpLog::fills[0].spans[i];
        const auto [y1, x1, w1] = OpLog::fills[1].spans[i];
        EXPECT_EQ(y0, y1 + 3);
        EXPECT_EQ(x0, x1 + 7);
        EXPECT_EQ(w0, w1);
    }
}

TEST_F(WideArcOps, FacesOfArcSegments) {
    setLineWidth(4);
    struct Row {
        int a1, a2;
        SppPointRec rc, rcl, rcc, lc;
    } rows[] = {
        // A quarter circle from 3 o'clock to 12: the start face is horizontal (inner
        // corner clockwise), the end face vertical, y down the screen.
        {0, 5760, {20, 0}, {18, 0}, {22, 0}, {0, -20}},
        // The same quarter drawn backwards: the start face at 12 o'clock.
        {5760, -5760, {0, -20}, {0, -22}, {0, -18}, {20, 0}},
        // A full circle (start = end): both faces at 3 o'clock.
        {0, 23040, {20, 0}, {18, 0}, {22, 0}, {20, 0}},
        {0, -23040, {20, 0}, {22, 0}, {18, 0}, {20, 0}},
    };
    for (const Row& r : rows) {
        miArcFaceRec right{}, left{};
        const xArc arc{0, 0, 40, 40, int16_t(r.a1), int16_t(r.a2)};
        miArcSpanData* t = miArcSegment(&pix->drawable, gc, arc, &right, &left, nullptr);
        ASSERT_NE(t, nullptr);
        // The table passed back in is used and returned.
        EXPECT_EQ(miArcSegment(&pix->drawable, gc, arc, nullptr, nullptr, t), t);
        free(t);
        fillSpans(&pix->drawable, gc);
        EXPECT_NEAR(right.center.x, r.rc.x, 1e-9) << r.a1 << " " << r.a2;
        EXPECT_NEAR(right.center.y, r.rc.y, 1e-9) << r.a1 << " " << r.a2;
        EXPECT_NEAR(right.clock.x, r.rcl.x, 1e-9) << r.a1 << " " << r.a2;
        EXPECT_NEAR(right.clock.y, r.rcl.y, 1e-9) << r.a1 << " " << r.a2;
        EXPECT_NEAR(right.counterClock.x, r.rcc.x, 1e-9) << r.a1 << " " << r.a2;
        EXPECT_NEAR(right.counterClock.y, r.rcc.y, 1e-9) << r.a1 << " " << r.a2;
        EXPECT_NEAR(left.center.x, r.lc.x, 1e-9) << r.a1 << " " << r.a2;
        EXPECT_NEAR(left.center.y, r.lc.y, 1e-9) << r.a1 << " " << r.a2;
    }
}

TEST(WideArcPixels, EachPixelIsTouchedOnce) {
    // One segment with xor on a cleared pixmap equals the same segment with copy: no
    // pixel is combined twice where quadrants, sweeps or pieces meet.
    qortest::FbServer server;
    constexpr int W = 160, H = 150;
    PixmapPtr a = server.screen->CreatePixmap(server.screen, W, H, 24, 0);
    PixmapPtr b = server.screen->CreatePixmap(server.screen, W, H, 24, 0);
    ASSERT_TRUE(a && b);
    GCPtr copy = server.gc(24), xr = server.gc(24);
    std::mt19937 rng(23);
    int differ = 0;
    for (int round = 0; round < 400 && differ < 5; round++) {
        memset(a->devPrivate, 0, size_t(a->devKind) * H);
        memset(b->devPrivate, 0, size_t(b->devKind) * H);
        const int lw = 1 + int(rng() % 40);
        qortest::changeGC(copy, GCFunction | GCForeground | GCLineWidth, {3 /* copy */, 0x5A3C96, CARD32(lw)});
        qortest::changeGC(xr, GCFunction | GCForeground | GCLineWidth, {6 /* xor */, 0x5A3C96, CARD32(lw)});
        ValidateGC(&a->drawable, copy);
        ValidateGC(&b->drawable, xr);
        const int w = 1 + int(rng() % 110), h = round % 3 ? 1 + int(rng() % 110) : w;
        const xArc arc{int16_t(lw / 2 + 2), int16_t(lw / 2 + 2), uint16_t(w), uint16_t(h), int16_t(rng() % 23040),
                       int16_t(int(rng() % 46080) - 23040)};
        if (round % 5 == 0) {
            miFillWideEllipse(&a->drawable, copy, &arc);
            miFillWideEllipse(&b->drawable, xr, &arc);
        } else {
            free(miArcSegment(&a->drawable, copy, arc, nullptr, nullptr, nullptr));
            fillSpans(&a->drawable, copy);
            free(miArcSegment(&b->drawable, xr, arc, nullptr, nullptr, nullptr));
            fillSpans(&b->drawable, xr);
        }
        if (memcmp(a->devPrivate, b->devPrivate, size_t(a->devKind) * H) != 0) {
            ADD_FAILURE() << "arc " << w << "x" << h << " " << arc.angle1 << " " << arc.angle2 << " lw " << lw;
            differ++;
        }
    }
    FreeGC(copy, 0);
    FreeGC(xr, 0);
    server.screen->DestroyPixmap(a);
    server.screen->DestroyPixmap(b);
}

}  // namespace
