// The 16-bit regions against pixman's: random scripts of every operation with box
// lists and extents compared after each step, the edge rows of clipping, banding and
// growth, and allocation failures that must leave broken regions behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <random>
#include <vector>

#include "../fuzz/region16_twin.h"
#include "proxy/display/region16.h"

using namespace qorx;

namespace {

void putWord(std::vector<uint8_t>& s, int v) {
    s.push_back(uint8_t(v));
    s.push_back(uint8_t(v >> 8));
}

// A random script for the twin: rectangles near a few hundred pixels so that they
// meet, share bands and touch, now and then near the edges of the 16-bit plane.
std::vector<uint8_t> randomScript(std::mt19937& rng, int steps) {
    std::vector<uint8_t> s;
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    auto coord = [&] {
        switch (pick(8)) {
            case 0: return 32767 - pick(300);
            case 1: return -32768 + pick(300);
            default: return pick(24) * 10 + pick(3);
        }
    };
    auto rectList = [&](int count) {
        s.push_back(uint8_t(count));
        for (int i = 0; i < count; i++) {
            putWord(s, coord());
            putWord(s, coord());
            putWord(s, pick(10) ? pick(8) * 10 + pick(2) : pick(3) ? 0 : 2000);
            putWord(s, pick(10) ? pick(8) * 10 + pick(2) : pick(3) ? 0 : 2000);
        }
    };
    for (int k = 0; k < steps; k++) {
        const int op = pick(regiontwin::kOps);
        s.push_back(uint8_t(op));
        switch (op) {
            case 0:
                s.push_back(uint8_t(pick(4)));
                s.push_back(uint8_t(std::vector<int>{0, 6, 10, 14, 18}[size_t(pick(5))]));  // 18: a claim only
                rectList(pick(40));
                break;
            case 1:
            case 6:
                s.push_back(uint8_t(pick(4)));
                rectList(pick(30));
                break;
            case 2:
            case 3:
            case 4:
                for (int i = 0; i < 3; i++) s.push_back(uint8_t(pick(4)));
                break;
            case 5: {
                s.push_back(uint8_t(pick(4)));
                const bool far = pick(3) == 0;
                putWord(s, far ? int(rng()) : pick(200) - 100);
                putWord(s, far ? int(rng()) : pick(200) - 100);
                s.push_back(uint8_t(pick(4)));
                break;
            }
            case 7:
                s.push_back(uint8_t(pick(4)));
                s.push_back(uint8_t(pick(4)));
                break;
            case 8:
                s.push_back(uint8_t(pick(4)));
                putWord(s, coord());
                putWord(s, coord());
                break;
            default:
                s.push_back(uint8_t(pick(4)));
                for (int i = 0; i < 2; i++) {
                    const int x = coord(), y = coord();
                    putWord(s, x);
                    putWord(s, y);
                }
                break;
        }
    }
    return s;
}

TEST(Region16Twin, RandomScriptsEqualPixman) {
    for (unsigned seed = 1; seed <= 300; seed++) {
        std::mt19937 rng(seed);
        regiontwin::Twin twin;
        twin.trace = getenv("REGION_TRACE") != nullptr;
        const std::string d = twin.run(randomScript(rng, 60));
        ASSERT_EQ(d, "") << "seed " << seed;
    }
}

}  // namespace

namespace {

using Boxes = std::vector<std::array<int, 4>>;

Boxes boxesOf(const RegionRec* r) {
    Boxes out;
    const BoxRec* b = RegionRects(r);
    for (int64_t i = 0; i < RegionNumRects(r); i++) out.push_back({b[i].x1, b[i].y1, b[i].x2, b[i].y2});
    return out;
}

std::array<int, 4> extentsOf(const RegionRec* r) { return {r->extents.x1, r->extents.y1, r->extents.x2, r->extents.y2}; }

// A region of the boxes, built the way the shadow tree builds its exposure regions.
struct Region {
    RegionRec r;
    explicit Region(const Boxes& boxes = {}) {
        RegionNull(&r);
        for (const auto& b : boxes) {
            RegionRec one;
            const BoxRec box = {int16_t(b[0]), int16_t(b[1]), int16_t(b[2]), int16_t(b[3])};
            RegionInit(&one, &box, 0);
            EXPECT_TRUE(RegionAppend(&r, &one));
        }
        bool overlap;
        EXPECT_TRUE(RegionValidate(&r, &overlap));
    }
    ~Region() { RegionUninit(&r); }
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;
    RegionPtr operator&() { return &r; }
};

struct OwnedRegion {
    RegionPtr r;
    ~OwnedRegion() { RegionDestroy(r); }
};

TEST(Region16Edges, FromRectsClipsAndDrops) {
    struct Row {
        const char* what;
        std::vector<xRectangle> rects;
        int ordering;
        Boxes boxes;  // empty: the empty region
    };
    const Row rows[] = {
        {"width 0 dropped, 32000 + 2000 ends at 32767", {{5, 5, 0, 10}, {32000, 0, 2000, 10}}, 0, {{32000, 0, 32767, 10}}},
        {"one rectangle of width 0", {{5, 5, 0, 10}}, 0, {}},
        {"height 0 and a far edge already at 32767", {{0, 0, 10, 0}, {32767, 0, 5, 5}}, 6, {}},
        {"one rectangle clipped", {{-32768, 32760, 65535, 65535}}, 0, {{-32768, 32760, 32767, 32767}}},
        {"banded list taken as it is", {{0, 0, 2, 2}, {4, 0, 2, 2}, {0, 2, 8, 3}}, 18, {{0, 0, 2, 2}, {4, 0, 6, 2}, {0, 2, 8, 5}}},
        {"claimed banded, bands out of order", {{0, 2, 8, 3}, {0, 0, 2, 2}}, 18, {{0, 0, 2, 2}, {0, 2, 8, 5}}},
        {"claimed banded, equal bands unmerged", {{0, 0, 10, 5}, {0, 5, 10, 5}}, 18, {{0, 0, 10, 10}}},
        {"claimed banded, touching in a band", {{0, 0, 5, 5}, {5, 0, 5, 5}}, 18, {{0, 0, 10, 5}}},
        {"unsorted, overlapping", {{10, 10, 10, 10}, {0, 0, 15, 15}}, 0, {{0, 0, 15, 10}, {0, 10, 20, 15}, {10, 15, 20, 20}}},
    };
    for (const Row& row : rows) {
        OwnedRegion reg{RegionFromRects(int(row.rects.size()), row.rects.data(), row.ordering)};
        EXPECT_FALSE(RegionNar(reg.r)) << row.what;
        EXPECT_EQ(boxesOf(reg.r), row.boxes) << row.what;
        if (row.boxes.empty()) {
            EXPECT_TRUE(RegionNil(reg.r)) << row.what;
        }
        if (row.boxes.size() == 1) {
            EXPECT_EQ(reg.r->data, nullptr) << row.what << ": one box keeps no array";
        }
    }
}

TEST(Region16Edges, TranslateAtThePlaneEdge) {
    struct Row {
        const char* what;
        Boxes before;
        int dx, dy;
        Boxes after;  // empty: the empty region
    };
    const Row rows[] = {
        {"+100 moves the box wholly outside", {{32700, 0, 32760, 10}}, 100, 0, {}},
        {"+50 clips it", {{32700, 0, 32760, 10}}, 50, 0, {{32750, 0, 32767, 10}}},
        {"clipped at the top", {{0, -32700, 10, -32600}}, 0, -100, {{0, -32768, 10, -32700}}},
        {"a box ending at -32768 goes, the other is clipped", {{0, 0, 10, 10}, {20, 20, 40, 30}}, -32778, 0,
         {{-32758, 20, -32738, 30}}},
        {"every box clipped away though the extents meet the plane", {{0, 0, 10, 10}, {100, 100, 110, 110}}, 32700, -32800,
         {}},
        {"inside: every box moves", {{0, 0, 10, 10}, {20, 20, 40, 30}}, -5, 7, {{-5, 7, 5, 17}, {15, 27, 35, 37}}},
    };
    for (const Row& row : rows) {
        Region reg(row.before);
        RegionTranslate(&reg, row.dx, row.dy);
        EXPECT_EQ(boxesOf(&reg), row.after) << row.what;
        if (row.after.empty()) {
            EXPECT_TRUE(RegionNil(&reg) && !RegionNar(&reg)) << row.what;
            EXPECT_TRUE(reg.r.extents.x1 == reg.r.extents.x2 && reg.r.extents.y1 == reg.r.extents.y2) << row.what;
        } else {
            const auto& f = row.after.front();
            int x1 = f[0], x2 = f[2];
            for (const auto& b : row.after) x1 = std::min(x1, b[0]), x2 = std::max(x2, b[2]);
            EXPECT_EQ(extentsOf(&reg), (std::array<int, 4>{x1, f[1], x2, row.after.back()[3]})) << row.what;
        }
        if (row.after.size() == 1) {
            EXPECT_EQ(reg.r.data, nullptr) << row.what;
        }
    }
}

TEST(Region16Edges, ContainsRectAndPoint) {
    Region twoApart({{0, 0, 10, 10}, {20, 0, 30, 10}});
    struct Row {
        BoxRec box;
        int answer;
    };
    const Row rows[] = {
        {{5, 2, 25, 8}, kRegionPart},   // across the gap
        {{12, 2, 18, 8}, kRegionOut},   // in the gap, inside the extents
        {{21, 1, 29, 9}, kRegionIn},    // inside the second box
        {{0, 0, 10, 10}, kRegionIn},    // exactly the first
        {{0, 5, 10, 15}, kRegionPart},  // hangs out below
        {{40, 0, 50, 10}, kRegionOut},  // outside the extents
    };
    for (const Row& row : rows)
        EXPECT_EQ(RegionContainsRect(&twoApart, &row.box), row.answer)
            << row.box.x1 << "," << row.box.y1 << "," << row.box.x2 << "," << row.box.y2;

    BoxRec hit = {};
    EXPECT_TRUE(RegionContainsPoint(&twoApart, 29, 9, &hit));
    EXPECT_EQ((std::array<int, 4>{hit.x1, hit.y1, hit.x2, hit.y2}), (std::array<int, 4>{20, 0, 30, 10}));
    EXPECT_FALSE(RegionContainsPoint(&twoApart, 10, 5, &hit));  // x2 is outside
    EXPECT_FALSE(RegionContainsPoint(&twoApart, 25, 10, &hit));  // y2 too
}

TEST(Region16Edges, UnionMergesTouchingBoxesAndEqualBands) {
    struct Row {
        const char* what;
        Boxes a, b, united;
    };
    const Row rows[] = {
        {"side by side in one band", {{0, 0, 10, 10}}, {{10, 0, 20, 10}}, {{0, 0, 20, 10}}},
        {"equal spans in consecutive bands", {{0, 0, 10, 10}}, {{0, 10, 10, 20}}, {{0, 0, 10, 20}}},
        {"two-box bands that become equal", {{0, 0, 5, 10}, {8, 0, 10, 10}}, {{0, 10, 5, 20}, {8, 10, 10, 20}},
         {{0, 0, 5, 20}, {8, 0, 10, 20}}},
        {"a gap of 1 stays", {{0, 0, 10, 10}}, {{11, 0, 20, 10}}, {{0, 0, 10, 10}, {11, 0, 20, 10}}},
        {"bands apart by 1 stay", {{0, 0, 10, 10}}, {{0, 11, 10, 20}}, {{0, 0, 10, 10}, {0, 11, 10, 20}}},
    };
    for (const Row& row : rows) {
        Region a(row.a), b(row.b), dst;
        ASSERT_TRUE(RegionUnion(&dst, &a, &b));
        EXPECT_EQ(boxesOf(&dst), row.united) << row.what;
        // The destination may be an input.
        ASSERT_TRUE(RegionUnion(&a, &a, &b));
        EXPECT_EQ(boxesOf(&a), row.united) << row.what << " (in place)";
    }
}

TEST(Region16Edges, ValidateReportsOverlap) {
    struct Row {
        Boxes appended;
        bool overlap;
    };
    const Row rows[] = {
        {{{0, 0, 10, 10}, {10, 0, 20, 10}}, false},        // touching
        {{{0, 0, 10, 10}, {9, 0, 20, 10}}, true},          // one column shared
        {{{20, 20, 30, 30}, {0, 0, 10, 10}, {5, 25, 25, 26}}, true},  // in a later band, out of order
        {{{0, 10, 10, 20}, {0, 0, 10, 10}}, false},        // above, touching
    };
    for (const Row& row : rows) {
        RegionRec r;
        RegionNull(&r);
        for (const auto& b : row.appended) {
            RegionRec one;
            const BoxRec box = {int16_t(b[0]), int16_t(b[1]), int16_t(b[2]), int16_t(b[3])};
            RegionInit(&one, &box, 0);
            ASSERT_TRUE(RegionAppend(&r, &one));
        }
        bool overlap = !row.overlap;
        ASSERT_TRUE(RegionValidate(&r, &overlap));
        EXPECT_EQ(overlap, row.overlap) << boxesOf(&r).size() << " boxes";
        RegionUninit(&r);
    }
}

TEST(Region16Edges, RectAllocGrowth) {
    // 600 boxes: a request for one more grows by 250, not by 600.
    RegionRec r;
    RegionInit(&r, nullptr, 600);
    ASSERT_EQ(RegionSize(&r), 600);
    for (int i = 0; i < 600; i++) RegionBoxptr(&r)[i] = {int16_t(2 * i), 0, int16_t(2 * i + 1), 1};
    r.data->numRects = 600;
    ASSERT_TRUE(RegionRectAlloc(&r, 1));
    EXPECT_EQ(RegionSize(&r), 850);
    EXPECT_EQ(RegionNumRects(&r), 600);
    EXPECT_EQ(RegionBoxptr(&r)[599].x1, 1198) << "the boxes are kept";
    // Up to 500 boxes it doubles.
    r.data->numRects = 500;
    ASSERT_TRUE(RegionRectAlloc(&r, 1));
    EXPECT_EQ(RegionSize(&r), 1000);
    RegionUninit(&r);

    // A one-box region: its box becomes the first of an array of n + 1.
    const BoxRec box = {1, 2, 3, 4};
    RegionInit(&r, &box, 0);
    ASSERT_TRUE(RegionRectAlloc(&r, 5));
    EXPECT_EQ(RegionSize(&r), 6);
    EXPECT_EQ(boxesOf(&r), (Boxes{{1, 2, 3, 4}}));
    RegionUninit(&r);
    // The empty region: n boxes, none in use.
    RegionNull(&r);
    ASSERT_TRUE(RegionRectAlloc(&r, 5));
    EXPECT_EQ(RegionSize(&r), 5);
    EXPECT_EQ(RegionNumRects(&r), 0);
    RegionUninit(&r);
}

TEST(Region16Edges, QuickSortRectsOrdersEveryShape) {
    std::mt19937 rng(7);
    auto check = [](std::vector<BoxRec> v, const char* what) {
        std::vector<BoxRec> want = v;
        std::stable_sort(want.begin(), want.end(),
                         [](const BoxRec& a, const BoxRec& b) { return a.y1 < b.y1 || (a.y1 == b.y1 && a.x1 < b.x1); });
        QuickSortRects(v.data(), int(v.size()));
        for (size_t i = 0; i < v.size(); i++)
            ASSERT_TRUE(v[i].y1 == want[i].y1 && v[i].x1 == want[i].x1) << what << " at " << i;
    };
    for (int n : {0, 1, 2, 3, 17, 1000}) {
        std::vector<BoxRec> v;
        for (int i = 0; i < n; i++) v.push_back({int16_t(rng() % 50), int16_t(rng() % 50), 60, 60});
        check(v, "random");
    }
    // Orders that make a middle-element quicksort split badly, and many equal keys:
    // large ones, so that a sort whose depth follows the input would overflow the
    // stack or take minutes.
    const int n = 200000;
    std::vector<BoxRec> sorted, reversed, equal, organ;
    for (int i = 0; i < n; i++) {
        sorted.push_back({int16_t(i % 30000), int16_t(i / 30000), 32767, 32767});
        equal.push_back({5, 5, 6, 6});
        organ.push_back({0, int16_t(i < n / 2 ? i / 8 : (n - i) / 8), 1, 32767});
    }
    reversed.assign(sorted.rbegin(), sorted.rend());
    check(sorted, "sorted");
    check(reversed, "reversed");
    check(equal, "equal");
    check(organ, "organ pipe");
    // The killer of a middle pivot: at every step the middle element is the smallest
    // left, so each partition splits off one box.
    std::vector<int> keys(size_t(n), -1);
    {
        std::vector<int> pos(static_cast<size_t>(n));
        for (int i = 0; i < n; i++) pos[size_t(i)] = i;
        for (int k = 0, lo = 0; lo < n; k++) {
            const int m = lo + (n - lo) / 2;
            keys[size_t(pos[size_t(m)])] = k;
            std::swap(pos[size_t(lo)], pos[size_t(m)]);
            lo++;
        }
    }
    std::vector<BoxRec> killer;
    for (int k : keys) killer.push_back({int16_t(k % 32000), int16_t(k / 32000), 32767, 32767});
    check(killer, "middle-pivot killer");
}

}  // namespace

namespace {

// An allocator that fails its call number failAt (counted from 0 over allocation and
// resizing alike), and with failRest every call after it too.
int failAt = -1;  // -1: never
bool failRest = false;
int callsMade = 0;
bool failNow() {
    const int k = callsMade++;
    return failAt >= 0 && (k == failAt || (failRest && k > failAt));
}
void* failingAlloc(size_t n) { return failNow() ? nullptr : malloc(n); }
void* failingResize(void* p, size_t n) { return failNow() ? nullptr : realloc(p, n); }
struct FailingAllocator {
    explicit FailingAllocator(int at, bool rest = false) {
        failAt = at;
        failRest = rest;
        callsMade = 0;
        regionSetAllocator(failingAlloc, failingResize);
    }
    ~FailingAllocator() { regionSetAllocator(nullptr, nullptr); }
};

bool broken(const RegionRec* r) {
    return RegionNar(r) && r->extents.x1 == 0 && r->extents.y1 == 0 && r->extents.x2 == 0 && r->extents.y2 == 0;
}

// The work of one exposure round: rectangles from a request, appended exposures,
// union, intersect, subtract and a move, each result feeding later steps, so that
// the last region depends on every step.  Each step must fail when an input is
// broken and must break its destination when it fails.  The final boxes, or nothing
// when a step failed (the final region is then broken).
std::optional<Boxes> pipeline(const std::vector<xRectangle>& rects, const std::vector<BoxRec>& exposed) {
    bool failed = false;
    auto step = [&](bool ok, const RegionRec* result, std::initializer_list<const RegionRec*> inputs) {
        bool inputBroken = false;
        for (const RegionRec* in : inputs) inputBroken = inputBroken || RegionNar(in);
        if (inputBroken) {
            EXPECT_FALSE(ok) << "a step on a broken input succeeded";
        }
        if (ok) {
            EXPECT_FALSE(RegionNar(result));
        } else {
            EXPECT_TRUE(broken(result)) << "a failed step leaves its destination broken";
        }
        failed = failed || !ok;
    };
    RegionPtr shape = RegionFromRects(int(rects.size()), rects.data(), 0);
    step(!RegionNar(shape), shape, {});
    RegionRec pending;
    RegionNull(&pending);
    for (const BoxRec& b : exposed) {
        RegionRec one;
        RegionInit(&one, &b, 0);
        const bool wasBroken = RegionNar(&pending);
        const bool ok = RegionAppend(&pending, &one);
        if (wasBroken) {
            EXPECT_FALSE(ok);
        }
        step(ok, &pending, {});
    }
    bool overlap;
    step(RegionValidate(&pending, &overlap), &pending, {});
    RegionRec u, i, s;
    RegionNull(&u);
    RegionNull(&i);
    RegionNull(&s);
    step(RegionUnion(&u, shape, &pending), &u, {shape, &pending});
    step(RegionIntersect(&i, &u, shape), &i, {&u, shape});
    step(RegionSubtract(&s, &u, &pending), &s, {&u, &pending});
    step(RegionUnion(&s, &s, &i), &s, {&s, &i});
    step(RegionCopy(&i, &s), &i, {&s});
    RegionTranslate(&i, 7, -3);
    EXPECT_EQ(RegionNar(&i), failed) << "the last region depends on every step";
    // A broken region is empty for every query.
    const BoxRec probe = {0, 0, 1000, 1000};
    if (failed) {
        EXPECT_FALSE(RegionContainsPoint(&i, 20, 20, nullptr));
        EXPECT_EQ(RegionContainsRect(&i, &probe), kRegionOut);
        EXPECT_TRUE(RegionNil(&i));
    }
    std::optional<Boxes> out;
    if (!failed) out = boxesOf(&i);
    RegionDestroy(shape);
    RegionUninit(&pending);
    RegionUninit(&u);
    RegionUninit(&i);
    RegionUninit(&s);
    return out;
}

TEST(Region16Failures, EveryAllocationFailureBreaksTheResultsDownstream) {
    std::mt19937 rng(11);
    std::vector<xRectangle> rects;
    for (int k = 0; k < 150; k++)
        rects.push_back({int16_t(rng() % 400), int16_t(rng() % 400), uint16_t(1 + rng() % 60), uint16_t(1 + rng() % 60)});
    std::vector<BoxRec> exposed;
    for (int k = 0; k < 300; k++) {
        const int x = int(rng() % 400), y = int(rng() % 400);
        exposed.push_back({int16_t(x), int16_t(y), int16_t(x + 1 + int(rng() % 40)), int16_t(y + 1 + int(rng() % 40))});
    }
    std::optional<Boxes> whole;
    int calls;
    {
        FailingAllocator never(-1);
        whole = pipeline(rects, exposed);
        calls = callsMade;
    }
    ASSERT_TRUE(whole.has_value());
    ASSERT_FALSE(whole->empty());
    ASSERT_GT(calls, 20);
    // Fail each allocation in turn (that one only, and that one with every later one):
    // the run fails from there on, or, when the failed call was only a shrink that
    // keeps the larger array, gives the same boxes.
    int failedRuns = 0;
    for (int at = 0; at < calls; at++) {
        for (bool rest : {false, true}) {
            std::optional<Boxes> got;
            {
                FailingAllocator fail(at, rest);
                got = pipeline(rects, exposed);
            }
            if (got) {
                EXPECT_EQ(*got, *whole) << "failure at allocation " << at;
            } else {
                failedRuns++;
            }
        }
    }
    EXPECT_GT(failedRuns, calls) << "most failures must show";
}

TEST(Region16Failures, BrokenInputsAndRecords) {
    RegionRec good, bad, dst;
    const BoxRec box = {0, 0, 10, 10};
    RegionInit(&good, &box, 0);
    RegionNull(&bad);
    RegionBreak(&bad);
    RegionInit(&dst, &box, 0);
    // Every operation with a broken input fails and leaves a broken destination, the
    // destination being an input or not.
    struct Row {
        const char* what;
        std::function<bool()> op;
        RegionPtr dest = nullptr;  // null: dst
    };
    const Row rows[] = {
        {"union, second broken", [&] { return RegionUnion(&dst, &good, &bad); }},
        {"union, first broken", [&] { return RegionUnion(&dst, &bad, &good); }},
        {"union into the broken input", [&] { return RegionUnion(&bad, &bad, &good); }, &bad},
        {"intersect, first broken", [&] { return RegionIntersect(&dst, &bad, &good); }},
        {"intersect, second broken", [&] { return RegionIntersect(&dst, &good, &bad); }},
        {"subtract a broken region", [&] { return RegionSubtract(&dst, &good, &bad); }},
        {"subtract from a broken region", [&] { return RegionSubtract(&dst, &bad, &good); }},
        {"copy of a broken region", [&] { return RegionCopy(&dst, &bad); }},
        {"append of a broken region", [&] { return RegionAppend(&dst, &bad); }},
    };
    for (const Row& row : rows) {
        RegionReset(&dst, &box);
        EXPECT_FALSE(row.op()) << row.what;
        EXPECT_TRUE(broken(row.dest ? row.dest : &dst)) << row.what;
        EXPECT_TRUE(broken(&bad)) << row.what << ": the input is left alone";
    }
    // A broken region that is only the destination takes the result.
    Region twoBoxes({{0, 0, 10, 10}, {20, 20, 30, 30}});
    Region other({{5, 5, 25, 25}});
    struct Into {
        const char* what;
        std::function<bool()> op;
        Boxes boxes;
    };
    const Into intos[] = {
        {"union", [&] { return RegionUnion(&dst, &twoBoxes, &other); },
         {{0, 0, 10, 5}, {0, 5, 25, 10}, {5, 10, 25, 20}, {5, 20, 30, 25}, {20, 25, 30, 30}}},
        {"intersect", [&] { return RegionIntersect(&dst, &twoBoxes, &other); }, {{5, 5, 10, 10}, {20, 20, 25, 25}}},
        {"subtract", [&] { return RegionSubtract(&dst, &twoBoxes, &other); },
         {{0, 0, 10, 5}, {0, 5, 5, 10}, {25, 20, 30, 25}, {20, 25, 30, 30}}},
        {"copy", [&] { return RegionCopy(&dst, &twoBoxes); }, {{0, 0, 10, 10}, {20, 20, 30, 30}}},
    };
    for (const Into& row : intos) {
        RegionBreak(&dst);
        EXPECT_TRUE(row.op()) << row.what;
        EXPECT_EQ(boxesOf(&dst), row.boxes) << row.what;
    }

    // A broken region that is also an input stays broken.
    RegionBreak(&dst);
    EXPECT_FALSE(RegionAppend(&dst, &good));
    EXPECT_FALSE(RegionValidate(&dst, nullptr));
    EXPECT_FALSE(RegionRectAlloc(&dst, 4));
    RegionTranslate(&dst, 5, 5);
    EXPECT_TRUE(broken(&dst));

    const xRectangle rects[3] = {{0, 0, 5, 5}, {10, 0, 5, 5}, {0, 10, 5, 5}};
    {
        FailingAllocator fail(0);  // the region record itself
        RegionPtr r = RegionFromRects(3, rects, 0);
        EXPECT_EQ(r, &RegionBrokenRegion);
        RegionDestroy(r);  // leaves the shared record alone
    }
    {
        FailingAllocator fail(1);  // the box array
        RegionPtr r = RegionFromRects(3, rects, 0);
        EXPECT_TRUE(broken(r));
        EXPECT_NE(r, &RegionBrokenRegion);
        RegionDestroy(r);
    }
    EXPECT_TRUE(broken(&RegionBrokenRegion)) << "the shared broken record is never written";
    RegionUninit(&good);
    RegionUninit(&dst);
}

}  // namespace
