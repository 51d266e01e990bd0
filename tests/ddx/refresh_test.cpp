// The repaint over the framebuffer test screen with damage and composite: what each
// pass sends (whole pixmaps after size changes, exactly the damaged pixels
// otherwise, at most 64 rectangles a window), which windows it visits in each window
// mode, the clearing outside the border clip, the failure paths, and the dirty mark's
// 27 ms rule under a controlled clock.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "ddx/handlers/plova_vector.h"
#include "ddx/refresh_fixture.h"
#include "foundation/perf_data.h"

namespace qortest {
namespace {

// The pixels a pass covered, with how often each was covered.
using Coverage = std::map<std::pair<int, int>, int>;

Coverage coverageOf(const std::vector<ImageRecord>& records) {
    Coverage c;
    for (const ImageRecord& r : records)
        for (int y = r.header.y; y < r.header.y + r.header.h; y++)
            for (int x = r.header.x; x < r.header.x + r.header.w; x++) c[{x, y}]++;
    return c;
}

// Every record's pixels are the pixmap's at the record's place, and its header
// carries the pixmap's size.
void expectRecordsMatchPixmap(const std::vector<ImageRecord>& records, PixmapPtr pixmap) {
    for (const ImageRecord& r : records) {
        ASSERT_EQ(r.header.width, pixmap->drawable.width);
        ASSERT_EQ(r.header.height, pixmap->drawable.height);
        ASSERT_LE(r.header.x + r.header.w, pixmap->drawable.width);
        ASSERT_LE(r.header.y + r.header.h, pixmap->drawable.height);
        for (int y = 0; y < r.header.h; y++)
            for (int x = 0; x < r.header.w; x++)
                ASSERT_EQ(r.pixels[size_t(y) * r.header.w + size_t(x)],
                          pixmapPixel(pixmap, r.header.x + x, r.header.y + y))
                    << "record at " << r.header.x << "," << r.header.y << " pixel " << x << "," << y;
    }
}

std::vector<ImageRecord> recordsOf(const std::vector<ImageRecord>& all, WindowPtr w) {
    std::vector<ImageRecord> out;
    for (const ImageRecord& r : all)
        if (r.window == w->drawable.id) out.push_back(r);
    return out;
}

double framesCounter() {
    perfDataItem item{};
    if (!perfDataFind(nullptr, "frames", &item)) return -1;
    pthread_mutex_lock(&perfDataLock);
    const double v = defaultctx.db[item.index]->next;
    pthread_mutex_unlock(&perfDataLock);
    return v;
}

TEST(Repaint, FirstPassSendsTheWholePixmapThenTheDamageTiledExactly) {
    RefreshServer s;
    WindowPtr w = s.mapped(s.root, 30, 20, 100, 80, 2);
    ASSERT_TRUE(w->redirectDraw);
    ASSERT_NE(w->devPriv.pDamage, nullptr);
    PixmapPtr pix = s.pixmapOf(w);

    std::vector<ImageRecord> first = s.pass();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].window, w->drawable.id);
    EXPECT_EQ((std::vector<int>{first[0].header.x, first[0].header.y, first[0].header.w, first[0].header.h}),
              (std::vector<int>{0, 0, 104, 84}));
    expectRecordsMatchPixmap(first, pix);
    EXPECT_EQ(first[0].pixels[0], 0xC08040u);                 // border
    EXPECT_EQ(first[0].pixels[size_t(2) * 104 + 2], 0x203040u);  // background
    EXPECT_TRUE(s.pass().empty()) << "nothing drawn: nothing sent";

    // Drawings in window coordinates, one request or one request a box: the records
    // cover each pixel of the damage (moved into the pixmap by the border width)
    // exactly once and nothing else, and the damage holds every pixel drawn.
    struct Case {
        const char* name;
        std::vector<xRectangle> rects;
        bool oneRequest;
    };
    const Case cases[] = {
        {"one box", {{10, 10, 20, 15}}, true},
        {"overlapping boxes", {{0, 0, 30, 30}, {20, 20, 30, 30}, {25, 5, 10, 40}}, false},
        {"partly outside the window", {{-5, -5, 20, 20}, {90, 70, 30, 30}}, false},
        {"scattered pixels, one request", {{1, 1, 1, 1}, {50, 3, 1, 1}, {99, 79, 1, 1}, {40, 40, 3, 1}}, true},
        {"scattered pixels", {{1, 1, 1, 1}, {50, 3, 1, 1}, {99, 79, 1, 1}, {40, 40, 3, 1}}, false},
    };
    uint32_t colour = 0x102030;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        colour += 0x050403;
        if (c.oneRequest) {
            s.fill(w, colour, c.rects);
        } else {
            for (const xRectangle& r : c.rects) s.fill(w, colour, {r});
        }
        RegionPtr damage = DamageRegion(w->devPriv.pDamage);
        Coverage expected;
        for (int y = -2; y < 82; y++)
            for (int x = -2; x < 102; x++)
                if (RegionContainsPoint(damage, x, y, nullptr)) expected[{x + 2, y + 2}] = 1;
        for (const xRectangle& r : c.rects)
            for (int y = std::max<int>(r.y, 0); y < std::min<int>(r.y + r.height, 80); y++)
                for (int x = std::max<int>(r.x, 0); x < std::min<int>(r.x + r.width, 100); x++)
                    ASSERT_TRUE(expected.count({x + 2, y + 2})) << "drawn but not damaged: " << x << "," << y;
        const std::vector<ImageRecord> records = s.pass();
        expectRecordsMatchPixmap(records, pix);
        EXPECT_EQ(coverageOf(records), expected);
    }
}

TEST(Repaint, SixtyFourRectanglesAtMostThenTheBoundingBox) {
    // 1 x 1 boxes two pixels apart: no two merge in a region.
    auto grid = [](int from, int count) {
        std::vector<xRectangle> r;
        for (int i = from; i < from + count; i++) r.push_back({int16_t(2 * (i % 16)), int16_t(2 * (i / 16)), 1, 1});
        return r;
    };
    struct Case {
        const char* name;
        std::vector<std::vector<xRectangle>> requests;
        size_t records;
    };
    const Case cases[] = {
        {"64 boxes", {grid(0, 64)}, 64},
        {"65 boxes", {grid(0, 65)}, 1},
        {"64 and then one more", {grid(0, 64), grid(64, 1)}, 1},
        {"32 and 32", {grid(0, 32), grid(32, 32)}, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RefreshServer s;
        WindowPtr w = s.mapped(s.root, 10, 10, 60, 40);
        s.pass();
        // One request a box: each request reports its own box.
        for (const auto& request : c.requests)
            for (const xRectangle& r : request) s.fill(w, 0xFF00FF, {r});
        const std::vector<ImageRecord> records = s.pass();
        ASSERT_EQ(records.size(), c.records);
        expectRecordsMatchPixmap(records, s.pixmapOf(w));
        if (c.records == 1) {
            // The bounding box of every box drawn.
            int x2 = 0, y2 = 0;
            for (const auto& request : c.requests)
                for (const xRectangle& r : request) {
                    x2 = std::max(x2, r.x + 1);
                    y2 = std::max(y2, r.y + 1);
                }
            EXPECT_EQ((std::vector<int>{records[0].header.x, records[0].header.y, records[0].header.w,
                                        records[0].header.h}),
                      (std::vector<int>{0, 0, x2, y2}));
        }
    }
}

TEST(Repaint, SizeChangeSendsTheWholePixmapAndWaitsForDamage) {
    RefreshServer s;
    WindowPtr w = s.mapped(s.root, 40, 40, 50, 30, 1);
    s.pass();

    // Growth: the new pixmap goes whole, with its size in the header.
    ASSERT_EQ(s.configure(w, CWWidth | CWHeight, {120, 70}), Success);
    PixmapPtr pix = s.pixmapOf(w);
    ASSERT_EQ(pix->drawable.width, 122);
    s.fill(w, 0x00FF00, {{3, 3, 2, 2}});
    std::vector<ImageRecord> records = s.pass();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ((std::vector<int>{records[0].header.width, records[0].header.height, records[0].header.x,
                                records[0].header.y, records[0].header.w, records[0].header.h}),
              (std::vector<int>{122, 72, 0, 0, 122, 72}));
    expectRecordsMatchPixmap(records, pix);
    EXPECT_EQ((std::vector<int>{w->devPriv.guiWidth, w->devPriv.guiHeight}), (std::vector<int>{122, 72}));

    // A size change with no damage sends nothing and waits for the next damage,
    // which then sends the whole pixmap again.
    ASSERT_EQ(s.configure(w, CWWidth | CWHeight, {80, 60}), Success);
    ProcessWorkQueue();  // the border repaint the resize queued
    DamageEmpty(w->devPriv.pDamage);
    EXPECT_TRUE(s.pass().empty());
    s.fill(w, 0x0000FF, {{1, 1, 1, 1}});
    records = s.pass();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ((std::vector<int>{records[0].header.w, records[0].header.h}), (std::vector<int>{82, 62}));
    expectRecordsMatchPixmap(records, s.pixmapOf(w));

    // The GUI window made again: the next damage sends everything.
    w->devPriv.guiWidth = w->devPriv.guiHeight = 0;
    s.fill(w, 0x0000FF, {{1, 1, 1, 1}});
    records = s.pass();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].header.w, 82);
}

TEST(Repaint, DamageOutsideThePixmapIsClipped) {
    RefreshServer s;
    WindowPtr w = s.mapped(s.root, 200, 100, 40, 30, 3);
    s.pass();
    struct Case {
        const char* name;
        BoxRec box;  // window coordinates
        std::vector<int> record;  // x, y, w, h in pixmap coordinates; empty: none
    };
    const Case cases[] = {
        {"across the top left", {-20, -20, 10, 5}, {0, 0, 13, 8}},
        {"across the bottom right", {30, 20, 100, 100}, {33, 23, 13, 13}},
        {"over all of it", {-100, -100, 300, 300}, {0, 0, 46, 36}},
        {"beside it", {-50, 0, -10, 10}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoxRec b = c.box;
        RegionRec r;
        RegionInit(&r, &b, 1);
        RegionUnion(DamageRegion(w->devPriv.pDamage), DamageRegion(w->devPriv.pDamage), &r);
        RegionUninit(&r);
        const std::vector<ImageRecord> records = s.pass();
        if (c.record.empty()) {
            EXPECT_TRUE(records.empty());
        } else {
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ((std::vector<int>{records[0].header.x, records[0].header.y, records[0].header.w,
                                        records[0].header.h}),
                      c.record);
            expectRecordsMatchPixmap(records, s.pixmapOf(w));
        }
        EXPECT_FALSE(RegionNotEmpty(DamageRegion(w->devPriv.pDamage))) << "the pass empties the damage";
    }
}

TEST(Repaint, CheckShapeWhitensThePixmapOutsideTheBorderClip) {
    RefreshServer s;
    // An L-shaped window: the bottom right quarter is outside its bounding shape.
    WindowPtr a = s.window(s.root, 50, 50, 100, 80, 0, 0x336699);
    ASSERT_TRUE(MakeWindowOptional(a));
    a->optional->boundingShape = regionOf({{0, 0, 100, 40}, {0, 40, 50, 40}});
    SetWinSize(a);
    SetBorderSize(a);
    s.map(a);
    s.pass();

    // A resize, then the flag: with the next damage the whole new pixmap goes, white
    // outside the shape.
    ASSERT_EQ(s.configure(a, CWWidth | CWHeight, {120, 90}), Success);
    ProcessWorkQueue();
    s.fill(a, 0x998877, {{4, 4, 2, 2}});
    PixmapPtr pix = s.pixmapOf(a);
    std::vector<uint32_t> before;
    for (int y = 0; y < pix->drawable.height; y++)
        for (int x = 0; x < pix->drawable.width; x++) before.push_back(pixmapPixel(pix, x, y));
    a->devPriv.checkShape = 1;
    const std::vector<ImageRecord> records = recordsOf(s.pass(), a);
    EXPECT_EQ(a->devPriv.checkShape, 0u);
    ASSERT_EQ(records.size(), 1u);
    Canvas canvas;
    canvas.apply(records[0]);
    ASSERT_EQ((std::vector<int>{canvas.width, canvas.height}), (std::vector<int>{120, 90}));
    int whites = 0;
    for (int y = 0; y < canvas.height; y++)
        for (int x = 0; x < canvas.width; x++) {
            const bool inShape = (x < 100 && y < 40) || (x < 50 && y < 80);
            ASSERT_EQ(inShape, RegionContainsPoint(&a->borderClip, x + 50, y + 50, nullptr)) << x << "," << y;
            const uint32_t p = canvas.pixels[size_t(y) * size_t(canvas.width) + size_t(x)];
            if (inShape) {
                ASSERT_EQ(p, before[size_t(y) * size_t(canvas.width) + size_t(x)]) << x << "," << y;
            } else {
                ASSERT_EQ(p, 0xFFFFFFu) << x << "," << y;
                whites++;
            }
        }
    EXPECT_EQ(whites, 120 * 90 - (100 * 40 + 50 * 40));

    // Without the flag nothing is cleared.
    uint32_t* outside = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(pix->devPrivate) + 60 * pix->devKind) + 110;
    *outside = 0x123456;
    s.fill(a, 0x112233, {{4, 4, 4, 4}});
    EXPECT_EQ(recordsOf(s.pass(), a).size(), 1u);
    EXPECT_EQ(*outside, 0x123456u);

    // Nor for a window without an optional record.
    WindowPtr c = s.mapped(s.root, 300, 300, 30, 30, 0, 0x445566);
    ASSERT_EQ(c->optional, nullptr);
    s.pass();
    c->devPriv.checkShape = 1;
    PixmapPtr cpix = s.pixmapOf(c);
    *reinterpret_cast<uint32_t*>(cpix->devPrivate) = 0x778899;
    s.fill(c, 0x445566, {{10, 10, 1, 1}});
    s.pass();
    EXPECT_EQ(pixmapPixel(cpix, 0, 0), 0x778899u);
    EXPECT_EQ(c->devPriv.checkShape, 0u);
}

TEST(Repaint, DepthChildIsCompositedIntoItsTopLevelBeforeTheCopy) {
    // A depth-32 child has a pixmap of its own; reading the top level paints the
    // child's damage into it, and that painting is what the pass sends.
    RefreshServer s(true, 2);
    WindowPtr top = s.mapped(s.root, 20, 20, 120, 90, 0, 0x000080);
    int e = 0;
    XID values[] = {0};
    WindowPtr argb = CreateWindow(FakeClientID(1), top, 30, 20, 40, 30, 0, InputOutput, CWBorderPixel, values, 32,
                                  s.client(1), 0x22, &e);
    ASSERT_NE(argb, nullptr) << "error " << e;
    AddResource(argb->drawable.id, RT_WINDOW, argb);
    s.map(argb);
    ASSERT_TRUE(argb->redirectDraw);
    ASSERT_NE(s.pixmapOf(argb), s.pixmapOf(top));
    s.pass();

    s.fill(argb, 0xFFFF0000, {{0, 0, 40, 30}});
    const std::vector<ImageRecord> records = recordsOf(s.pass(), top);
    ASSERT_FALSE(records.empty());
    expectRecordsMatchPixmap(records, s.pixmapOf(top));
    const Coverage covered = coverageOf(records);
    for (int y = 20; y < 50; y++)
        for (int x = 30; x < 70; x++) ASSERT_TRUE(covered.count({x, y})) << x << "," << y;
    EXPECT_EQ(pixmapPixel(s.pixmapOf(top), 45, 30) & 0xFFFFFF, 0xFF0000u);
}

TEST(Repaint, WindowModesChooseTheRootOrTheTopLevels) {
    for (const bool multiple : {true, false}) {
        SCOPED_TRACE(multiple ? "multiple windows" : "single window");
        RefreshServer s(multiple, multiple ? 2 : 0);
        WindowPtr t1 = s.mapped(s.root, 10, 10, 50, 50);
        WindowPtr t2 = s.mapped(s.root, 100, 10, 50, 50, 1);
        WindowPtr child = s.mapped(t1, 5, 5, 10, 10);
        WindowPtr unmapped = s.window(s.root, 200, 10, 30, 30);
        int e = 0;
        WindowPtr inputOnly = CreateWindow(FakeClientID(1), s.root, 300, 10, 20, 20, 0, InputOnly, 0, nullptr, 0,
                                           s.client(1), 0, &e);
        ASSERT_NE(inputOnly, nullptr);
        AddResource(inputOnly->drawable.id, RT_WINDOW, inputOnly);
        s.map(inputOnly);
        s.pass();

        s.fill(s.root, 0x010203, {{0, 0, 400, 300}});
        s.fill(t1, 0x040506, {{0, 0, 50, 50}});
        s.fill(t2, 0x070809, {{0, 0, 5, 5}});
        s.fill(child, 0x0A0B0C, {{0, 0, 10, 10}});
        s.fill(unmapped, 0x0D0E0F, {{0, 0, 10, 10}});
        std::set<uint32_t> ids;
        for (const ImageRecord& r : s.pass()) ids.insert(r.window);
        if (multiple) {
            EXPECT_EQ(ids, (std::set<uint32_t>{t1->drawable.id, t2->drawable.id}));
            EXPECT_EQ(s.root->devPriv.pDamage != nullptr, true) << "the root has a record it never sends";
            EXPECT_EQ(child->devPriv.pDamage, nullptr);
            EXPECT_EQ(inputOnly->devPriv.pDamage, nullptr);
        } else {
            EXPECT_EQ(ids, (std::set<uint32_t>{s.root->drawable.id}));
            EXPECT_EQ(t1->devPriv.pDamage, nullptr);
        }
    }
}

TEST(Repaint, WindowWithoutDamageRecordIsSkippedAndTheWalkGoesOn) {
    RefreshServer s;
    WindowPtr first = s.mapped(s.root, 10, 10, 30, 30);
    WindowPtr second = s.mapped(s.root, 100, 10, 30, 30);
    s.pass();
    // The bottom window of the stack is visited last: take the record of the top one.
    WindowPtr top = s.root->firstChild;
    WindowPtr other = top == first ? second : first;
    DamageDestroy(top->devPriv.pDamage);
    EXPECT_EQ(top->devPriv.pDamage, nullptr) << "the destroy callback clears the window's field";
    s.fill(first, 0x111111, {{0, 0, 5, 5}});
    s.fill(second, 0x222222, {{0, 0, 5, 5}});
    const std::vector<ImageRecord> records = s.pass();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].window, other->drawable.id);
}

// Fails the allocation number `failAt` (counting from 1) and lets all others through.
int allocCalls = 0, allocFailAt = 0;
qorImageData* failingAlloc(uint16_t width, uint16_t height, uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
    if (++allocCalls == allocFailAt) return nullptr;
    return qorImageDataAlloc(width, height, x, y, w, h);
}

TEST(Repaint, ImageRecordThatCannotBeHadKeepsTheDamage) {
    RefreshServer s;
    WindowPtr w = s.mapped(s.root, 10, 10, 40, 40);
    WindowPtr other = s.mapped(s.root, 100, 10, 40, 40);
    RefreshSetImageAlloc(failingAlloc);

    // The size-change pass fails: the next pass sends the whole pixmap again.
    allocCalls = 0;
    allocFailAt = w == s.root->firstChild ? 1 : 2;
    std::vector<ImageRecord> records = s.pass();
    ASSERT_EQ(records.size(), 1u) << "the other window is still painted";
    EXPECT_EQ(records[0].window, other->drawable.id);
    EXPECT_EQ(w->devPriv.guiWidth, 0u);
    s.fill(w, 0x123456, {{1, 1, 1, 1}});
    allocFailAt = 0;
    records = recordsOf(s.pass(), w);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ((std::vector<int>{records[0].header.w, records[0].header.h}), (std::vector<int>{40, 40}));

    // Two damaged boxes, the second record fails: both are sent by the next pass.
    s.fill(w, 0x654321, {{0, 0, 5, 5}});
    s.fill(w, 0x654321, {{20, 20, 5, 5}});
    allocCalls = 0;
    allocFailAt = 2;
    EXPECT_EQ(recordsOf(s.pass(), w).size(), 1u);
    allocFailAt = 0;
    records = recordsOf(s.pass(), w);
    EXPECT_EQ(coverageOf(records).size(), 50u);
    expectRecordsMatchPixmap(records, s.pixmapOf(w));
}

TEST(Repaint, WindowReparentedToTheRootGetsARecord) {
    for (const bool multiple : {true, false}) {
        SCOPED_TRACE(multiple ? "multiple windows" : "single window");
        RefreshServer s(multiple, 0);
        WindowPtr top = s.mapped(s.root, 10, 10, 80, 80);
        WindowPtr child = s.window(top, 5, 5, 20, 20);
        ASSERT_EQ(child->devPriv.pDamage, nullptr);
        // What the reparent request does to the tree, in short: out of the old
        // parent's children, on top of the root's.
        top->firstChild = top->lastChild = nullptr;
        child->parent = s.root;
        child->nextSib = s.root->firstChild;
        child->prevSib = nullptr;
        s.root->firstChild->prevSib = child;
        s.root->firstChild = child;
        RefreshReparentWindow(child, top);
        EXPECT_EQ(child->devPriv.pDamage != nullptr, multiple);
        DamagePtr kept = child->devPriv.pDamage;
        RefreshReparentWindow(child, top);
        EXPECT_EQ(child->devPriv.pDamage, kept) << "a window keeps the record it has";
    }
}

TEST(Repaint, DirtyPassesCountFrames) {
    RefreshServer s;
    WindowPtr w = s.mapped(s.root, 10, 10, 40, 40);
    s.pass();
    const double before = framesCounter();
    ASSERT_GE(before, 0);

    // Not dirty: no walk, nothing counted, even with damage waiting.
    s.fill(w, 0x808080, {{0, 0, 4, 4}});
    iPadScreen.dirty = 0;
    EXPECT_EQ(doRefresh(nullptr), 16);
    EXPECT_TRUE(takeImageRecords().empty());
    EXPECT_EQ(framesCounter(), before);

    // Dirty: the flag clears, the damage goes, one frame more.
    EXPECT_EQ(s.pass().size(), 1u);
    EXPECT_EQ(iPadScreen.dirty, 0);
    EXPECT_EQ(framesCounter(), before + 1);

}

TEST(Repaint, OneFramesCounterForEveryScreenSetUp) {
    for (int generation = 0; generation < 2; generation++) {
        RefreshServer s;
        WindowPtr w = s.mapped(s.root, 10, 10, 40, 40);
        const double before = framesCounter();
        EXPECT_EQ(recordsOf(s.pass(), w).size(), 1u);
        EXPECT_EQ(framesCounter(), before + 1) << "generation " << generation;
    }
    int named = 0;
    pthread_mutex_lock(&perfDataLock);
    for (int32_t i = 0; i < defaultctx.items; i++) named += strcmp(defaultctx.db[i]->name, "frames") == 0;
    pthread_mutex_unlock(&perfDataLock);
    EXPECT_EQ(named, 1);
}

int workRuns = 0;
Bool countWork(ClientPtr, void*) {
    workRuns++;
    return TRUE;
}

TEST(Repaint, PassRunsTheWorkQueueFirstAndNeedsARoot) {
    RefreshServer s;
    workRuns = 0;
    ASSERT_TRUE(QueueWorkProc(countWork, s.client(1), nullptr));
    iPadScreen.dirty = 0;
    EXPECT_EQ(doRefresh(nullptr), 16);
    EXPECT_EQ(workRuns, 1) << "queued work runs on every tick";

    // No root yet: the tick only re-arms, the screen stays dirty.
    WindowPtr root = s.screen->root;
    s.screen->root = nullptr;
    iPadScreen.dirty = 1;
    EXPECT_EQ(doRefresh(nullptr), 16);
    EXPECT_EQ(iPadScreen.dirty, 1);
    s.screen->root = root;
}

TEST(Repaint, HandlerLayerCarriesTheMarkAndThePass) {
    const PlovaHandlerLayer& layer = ddxHandlerLayer();
    EXPECT_EQ(layer.RefreshMarkDirty, &RefreshMarkDirty);
    ASSERT_NE(layer.doRefresh, nullptr);
    RefreshServer s;
    WindowPtr w = s.mapped(s.root, 10, 10, 20, 20);
    iPadScreen.dirty = 1;
    layer.doRefresh();
    EXPECT_EQ(recordsOf(takeImageRecords(), w).size(), 1u);
}

CARD32 fakeNow = 0;
CARD32 fakeClock() { return fakeNow; }

TEST(RefreshMark, RepaintsAtOnceWhenTheFirstPendingMarkIs27msOld) {
    RefreshServer s;
    WindowPtr w = s.mapped(s.root, 10, 10, 20, 20);
    s.pass();
    RefreshSetClock(fakeClock);
    // Each step: the time of a mark and whether that mark repainted at once.
    struct Step {
        CARD32 now;
        bool repaints;
    };
    const Step steps[] = {
        {1000, false}, {1010, false}, {1026, false}, {1027, true},   // 27 ms after the first mark
        {1030, false}, {1056, false}, {1057, true},                  // a new window from 1030
        {0xFFFFFFF0u, false}, {0x0000000Au, false}, {0x0000000Bu, true},  // across the clock's wrap
        {5000, false}, {4990, true},                                 // a clock that went back
    };
    uint32_t colour = 0x10;
    for (const Step& step : steps) {
        SCOPED_TRACE(std::to_string(step.now));
        s.fill(w, colour++, {{0, 0, 2, 2}});
        fakeNow = step.now;
        RefreshMarkDirty();
        const std::vector<ImageRecord> records = takeImageRecords();
        EXPECT_EQ(iPadScreen.dirty, step.repaints ? 0 : 1);
        EXPECT_EQ(records.size(), step.repaints ? 1u : 0u);
    }
    // The timer's pass also ends the pending window.
    fakeNow = 7000;
    RefreshMarkDirty();
    doRefresh(nullptr);
    fakeNow = 7030;
    RefreshMarkDirty();
    EXPECT_EQ(iPadScreen.dirty, 1) << "the first mark after a pass starts a new window";
}

}  // namespace
}  // namespace qortest
