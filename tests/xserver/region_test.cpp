// Regions: validation of unsorted boxes and unsorted appends against pixman's own
// region building, the growth rule, regions from protocol rectangles (including a
// list that claims a banded order it does not have), the box sort.
#include <gtest/gtest.h>
#include <pixman.h>

#include <algorithm>
#include <initializer_list>
#include <random>
#include <vector>

#include "xserver/include/regionstr.h"

// Regions are built here by several routes, and their box lists and extents are compared with
// pixman's 32-bit regions or with hand-written lists. Random rectangles lose their empty members
// in keptBoxes, pixmanRegion turns the rest into the expected answer, and boxesOf copies out what
// the region under test holds. The list comparisons depend on order, so they check the canonical
// banded form and not just the covered area. The fixture runs InitRegions before each test. This
// operator stays in the global namespace because argument-dependent lookup from std::vector's
// comparison would not find it in the unnamed one.
bool operator==(const BoxRec& a, const BoxRec& b) { return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2; }

namespace {

// Returns a copy, so the list stays usable after the region is destroyed. A region without boxes
// gives an empty list.
std::vector<BoxRec> boxesOf(RegionPtr r) {
    const BoxRec* b = RegionRects(r);
    if (RegionNil(r)) return {};
    return std::vector<BoxRec>(b, b + RegionNumRects(r));
}

// pixman's region of the same boxes, as 16-bit boxes.
std::vector<BoxRec> pixmanRegion(const std::vector<BoxRec>& in, BoxRec* extents) {
    // The edges of a union all come from edges of its input boxes, so casting the 32-bit results
    // back to 16 bits loses nothing.
    std::vector<pixman_box32_t> b32;
    for (const BoxRec& b : in) b32.push_back({b.x1, b.y1, b.x2, b.y2});
    pixman_region32_t r;
    EXPECT_TRUE(pixman_region32_init_rects(&r, b32.data(), int(b32.size())));
    int n = 0;
    // The rectangles, like the extents below, belong to r, so both must be copied out before
    // pixman_region32_fini.
    const pixman_box32_t* out = pixman_region32_rectangles(&r, &n);
    std::vector<BoxRec> res;
    for (int i = 0; i < n; i++) res.push_back({int16_t(out[i].x1), int16_t(out[i].y1), int16_t(out[i].x2), int16_t(out[i].y2)});
    const pixman_box32_t* e = pixman_region32_extents(&r);
    *extents = {int16_t(e->x1), int16_t(e->y1), int16_t(e->x2), int16_t(e->y2)};
    pixman_region32_fini(&r);
    return res;
}

class RegionTest : public ::testing::Test {
protected:
    void SetUp() override { InitRegions(); }
};

// Random boxes in a small square, so that they overlap, touch and share bands often.
std::vector<xRectangle> randomRects(std::mt19937& rng, int n, int span) {
    std::vector<xRectangle> r(static_cast<size_t>(n));
    for (auto& x : r) {
        // With span 64 the positions run from -8 to 55, so some boxes start at negative
        // coordinates.
        x.x = int16_t(int(rng() % unsigned(span)) - 8);
        x.y = int16_t(int(rng() % unsigned(span)) - 8);
        x.width = uint16_t(rng() % 24);  // 0 now and then: dropped
        x.height = uint16_t(rng() % 24);
    }
    return r;
}

// Turns position and size into corners, with x2 and y2 just outside the box. Nothing is clamped,
// so callers must keep the sums within 16 bits; at span 400 the largest corner is 391 + 23 = 414.
std::vector<BoxRec> keptBoxes(const std::vector<xRectangle>& rects) {
    std::vector<BoxRec> b;
    for (const auto& r : rects) {
        if (r.width && r.height) b.push_back({r.x, r.y, int16_t(r.x + r.width), int16_t(r.y + r.height)});
    }
    return b;
}

TEST_F(RegionTest, RandomListsEqualPixmansRegion) {
    // The fixed seed gives the same lists on each run, so an iteration number from the trace is
    // enough to reproduce a failure.
    std::mt19937 rng(20);
    for (int iter = 0; iter < 10000; iter++) {
        SCOPED_TRACE(iter);
        // Every tenth list may reach 400 rectangles. Those iterations are even, so the long lists
        // fall in the wide square and the crowded 64 square gets at most 40.
        const int n = 1 + int(rng() % (iter % 10 == 0 ? 400 : 40));
        const auto rects = randomRects(rng, n, iter % 2 ? 64 : 400);
        const auto boxes = keptBoxes(rects);
        BoxRec extents;
        const auto expected = pixmanRegion(boxes, &extents);

        // From protocol rectangles, unsorted.
        RegionPtr r = RegionFromRects(n, rects.data(), CT_UNSORTED);
        ASSERT_FALSE(RegionNar(r));
        ASSERT_EQ(boxesOf(r), expected);
        // All rectangles of a short list can be empty; there is then no box to bound, and the
        // extents are not compared.
        if (!expected.empty()) {
            EXPECT_TRUE(r->extents == extents);
        }
        RegionDestroy(r);

        // The same boxes appended one region at a time, then validated.
        RegionRec dst;
        RegionNull(&dst);
        for (const BoxRec& b : boxes) {
            RegionRec one;
            BoxRec copy = b;
            RegionInit(&one, &copy, 0);
            ASSERT_TRUE(RegionAppend(&dst, &one));
        }
        Bool overlap;
        ASSERT_TRUE(RegionValidate(&dst, &overlap));
        ASSERT_EQ(boxesOf(&dst), expected);
        if (!expected.empty()) {
            EXPECT_TRUE(dst.extents == extents);
        }
        // Boxes overlapped exactly when their areas add up to more than the region's.
        int64_t sum = 0, area = 0;
        // The region's boxes are disjoint, so their areas count each point once. Two 10 x 10 boxes
        // sharing a 5 x 10 strip sum to 200 against a region of 150, while boxes that only touch
        // give equal sums.
        for (const BoxRec& b : boxes) sum += int64_t(b.x2 - b.x1) * (b.y2 - b.y1);
        for (const BoxRec& b : expected) area += int64_t(b.x2 - b.x1) * (b.y2 - b.y1);
        EXPECT_EQ(bool(overlap), sum > area);
        RegionUninit(&dst);
    }
}

TEST_F(RegionTest, ListClaimedBandedIsTrustedOnlyWhenItIs) {
    std::mt19937 rng(18);
    for (int iter = 0; iter < 200; iter++) {
        const auto rects = randomRects(rng, 60, 200);
        const auto boxes = keptBoxes(rects);
        BoxRec extents;
        const auto canonical = pixmanRegion(boxes, &extents);
        // The canonical boxes as a banded list: used as given.
        std::vector<xRectangle> banded;
        for (const BoxRec& b : canonical)
            banded.push_back({b.x1, b.y1, uint16_t(b.x2 - b.x1), uint16_t(b.y2 - b.y1)});
        RegionPtr r = RegionFromRects(int(banded.size()), banded.data(), CT_YXBANDED);
        EXPECT_EQ(boxesOf(r), canonical);
        if (!canonical.empty()) {
            EXPECT_TRUE(r->extents == extents);
        }
        RegionDestroy(r);
        // The same list shuffled, and the raw list, still claimed as banded.
        std::shuffle(banded.begin(), banded.end(), rng);
        // The raw list still holds its zero-sized rectangles, so they must be dropped under the
        // banded claim too. The element type is spelled out because the two pointers differ in
        // constness and could not be deduced as one type.
        for (const std::vector<xRectangle>* list : std::initializer_list<const std::vector<xRectangle>*>{&banded, &rects}) {
            r = RegionFromRects(int(list->size()), list->data(), CT_YXBANDED);
            EXPECT_EQ(boxesOf(r), canonical);
            if (!canonical.empty()) {
            EXPECT_TRUE(r->extents == extents);
        }
            RegionDestroy(r);
        }
    }
    // Banded but not coalesced: two touching bands with the same columns.
    const xRectangle split[] = {{0, 0, 10, 5}, {0, 5, 10, 5}};
    // Both bands span columns 0 to 10, so taking the list as given would leave two boxes where the
    // canonical form has one.
    RegionPtr r = RegionFromRects(2, split, CT_YXBANDED);
    EXPECT_EQ(boxesOf(r), (std::vector<BoxRec>{{0, 0, 10, 10}}));
    RegionDestroy(r);
}

TEST_F(RegionTest, GrowthDoublesUpTo8192BoxesThenAdds8192) {
    struct Row {
        int boxes;
        long capacity;
    } rows[] = {{5, 10}, {8192, 16384}, {20000, 28192}};
    for (const Row& row : rows) {
        RegionRec r;
        RegionInit(&r, nullptr, row.boxes);
        // RegionTop gives the slot after the last counted box, so each box is written before
        // numRects moves past it.
        for (int i = 0; i < row.boxes; i++) {
            *RegionTop(&r) = {int16_t(i), 0, int16_t(i + 1), 1};
            r.data->numRects++;
        }
        ASSERT_EQ(r.data->size, row.boxes);
        // The block is full, so asking for a single slot forces growth: 5 becomes 10, 8192 becomes
        // 16384, but 20000 becomes 28192 and not 40000.
        ASSERT_TRUE(RegionRectAlloc(&r, 1));
        EXPECT_EQ(r.data->size, row.capacity) << row.boxes;
        RegionUninit(&r);
    }
    // A one-box region gets n + 1 slots with its extents as box 0.
    BoxRec b = {1, 2, 3, 4};
    RegionRec one;
    RegionInit(&one, &b, 0);
    ASSERT_TRUE(RegionRectAlloc(&one, 7));
    EXPECT_EQ(one.data->size, 8);
    EXPECT_EQ(one.data->numRects, 1);
    EXPECT_TRUE(*RegionBoxptr(&one) == b);
    RegionUninit(&one);
}

TEST_F(RegionTest, FromRectsClampsAndDropsEmptyRectangles) {
    // In the first row 32760 + 100 passes the 16-bit limit, so x2 stops at 32767. In the last row
    // the rectangle at 32767 is left with no width by that clamp and disappears, while 0 to 4 and
    // 2 to 6 merge into 0 to 6.
    struct Row {
        std::vector<xRectangle> rects;
        std::vector<BoxRec> boxes;
    } rows[] = {
        {{{32760, 0, 100, 10}}, {{32760, 0, 32767, 10}}},
        {{{5, 5, 0, 10}}, {}},
        {{{5, 5, 0, 10}, {1, 1, 2, 0}}, {}},
        {{{0, 0, 4, 4}, {32767, 0, 5, 5}, {2, 0, 4, 4}}, {{0, 0, 6, 4}}},
    };
    for (const Row& row : rows) {
        RegionPtr r = RegionFromRects(int(row.rects.size()), row.rects.data(), CT_UNSORTED);
        EXPECT_FALSE(RegionNar(r));
        EXPECT_EQ(boxesOf(r), row.boxes);
        RegionDestroy(r);
    }
    // Ordering 0 of the reversed banded list gives the same region.
    const xRectangle banded[] = {{0, 0, 2, 2}, {4, 0, 2, 2}, {0, 2, 8, 3}};
    const xRectangle reversed[] = {banded[2], banded[1], banded[0]};
    RegionPtr a = RegionFromRects(3, banded, CT_YXBANDED), b = RegionFromRects(3, reversed, 0);
    EXPECT_EQ(boxesOf(a), boxesOf(b));
    EXPECT_TRUE(a->extents == b->extents);
    // The literal catches the case where both orderings agree on the same wrong extents. The lower
    // band alone supplies the right edge 8 and the bottom edge 5.
    EXPECT_TRUE(a->extents == (BoxRec{0, 0, 8, 5}));
    RegionDestroy(a);
    RegionDestroy(b);
}

TEST_F(RegionTest, ValidateReportsOverlapButNotTouching) {
    struct Row {
        std::vector<BoxRec> boxes;
        bool overlap;
        std::vector<BoxRec> result;
    } rows[] = {
        {{{0, 0, 10, 10}, {5, 0, 15, 10}}, true, {{0, 0, 15, 10}}},
        {{{10, 0, 20, 10}, {0, 0, 10, 10}}, false, {{0, 0, 20, 10}}},
        {{{0, 0, 10, 10}, {0, 10, 10, 20}}, false, {{0, 0, 10, 20}}},
        {{{0, 0, 10, 10}, {5, 5, 15, 15}}, true, {{0, 0, 10, 5}, {0, 5, 15, 10}, {5, 10, 15, 15}}},
    };
    // The boxes of the last row share the square from 5 to 10, which makes three bands: the first
    // box alone, both together from 0 to 15, then the second alone.
    for (const Row& row : rows) {
        RegionRec r;
        RegionInit(&r, nullptr, int(row.boxes.size()) + 1);
        for (const BoxRec& b : row.boxes) {
            *RegionTop(&r) = b;
            r.data->numRects++;
        }
        // Writing through RegionTop leaves the extents untouched. Extents with x1 not below x2
        // tell RegionValidate that the boxes still need sorting; otherwise it would accept them as
        // already valid.
        r.extents.x1 = r.extents.x2 = 0;  // unsorted
        // Starts as the wrong answer, so a validation that never sets it fails the check.
        Bool overlap = !row.overlap;
        ASSERT_TRUE(RegionValidate(&r, &overlap));
        EXPECT_EQ(bool(overlap), row.overlap);
        EXPECT_EQ(boxesOf(&r), row.result);
        RegionUninit(&r);
    }
}

TEST_F(RegionTest, BrokenRegionsStayBroken) {
    RegionRec broken;
    RegionNull(&broken);
    EXPECT_FALSE(RegionBreak(&broken));
    EXPECT_TRUE(RegionNar(&broken));
    Bool overlap;
    EXPECT_FALSE(RegionValidate(&broken, &overlap));
    RegionRec dst;
    BoxRec b = {0, 0, 1, 1};
    RegionInit(&dst, &b, 0);
    // The destination was a valid one-box region, so its broken state afterwards can only come
    // from the source.
    EXPECT_FALSE(RegionAppend(&dst, &broken));
    EXPECT_TRUE(RegionNar(&dst));
    // pixman's operations know the marker too.
    RegionRec out, valid;
    RegionNull(&out);
    RegionInit(&valid, &b, 0);
    EXPECT_FALSE(RegionUnion(&out, &broken, &valid));
    EXPECT_TRUE(RegionNar(&out));
    // A data block that cannot have a size breaks the region.
    RegionRec big;
    RegionNull(&big);
    // The region starts empty, so only the size of the request can make this fail.
    EXPECT_FALSE(RegionRectAlloc(&big, 0x0FFFFFFD));
    EXPECT_TRUE(RegionNar(&big));
    RegionDestroy(&RegionBrokenRegion);  // left alone
    EXPECT_TRUE(RegionNar(&RegionBrokenRegion));
}

TEST_F(RegionTest, QuickSortOrdersByY1ThenX1) {
    std::mt19937 rng(7);
    for (int n : {2, 3, 17, 1000, 10001}) {
        std::vector<BoxRec> b(static_cast<size_t>(n));
        for (auto& x : b) {
            x.y1 = int16_t(rng() % 50);
            x.x1 = int16_t(rng() % 50);
            x.x2 = int16_t(x.x1 + 1);
            x.y2 = int16_t(x.y1 + 1);
        }
        QuickSortRects(b.data(), n);
        // Equal keys are allowed: there are only 50 x 50 = 2500 pairs of y1 and x1, so 10001 boxes
        // must contain duplicates.
        for (int i = 1; i < n; i++) ASSERT_LE(kpzBoxCompare(&b[i - 1], &b[i]), 0) << n << " at " << i;
    }
    // Equal y1 values leave the order to x1, and the pair starts reversed, so a sort that does
    // nothing fails here.
    BoxRec two[] = {{5, 0, 6, 1}, {1, 0, 2, 1}};
    QuickSortRects(two, 2);
    EXPECT_EQ(two[0].x1, 1);
}

}  // namespace
