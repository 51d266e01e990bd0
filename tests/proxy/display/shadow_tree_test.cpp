// The shadow window tree without a host: which hook a configuration reaches (move,
// resize, border change or a plain restack), stacking by overlap with bounding
// shapes, top-level sizes in the window modes, the root's look-up rule, the move,
// resize and copy hooks, and the exit on a missing parent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../fuzz/shadow_harness.h"
#include "engine/desktop.h"
#include "foundation/log.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/shadow_tree.h"
#include "proxy/translate/shadow_hooks.h"
#include "proxy/display/xio_connection.h"

namespace {

using namespace qorx;

constexpr uint32_t kRoot = 0x25;
// The first bit above the id mask 0x1FFFFF that SetUp installs, so the low bits hold a plain
// window number: kClient | 3 is 0x200003.
constexpr uint32_t kClient = 1u << 21;

std::vector<std::string> calls;
// The screen's hooks as they were before the counting ones replaced them. The counting hooks pass
// each call on to these, so the tree really changes while the calls are recorded.
ShadowScreenOps real;

void countMove(ShadowWindow* w, int x, int y, ShadowWindow* next, VTKind kind) {
    // A configuration that changes the border along with the corner also goes through the move
    // hook, but with another kind. The two names let the table tell it from a plain move.
    calls.push_back(kind == VTMove ? "move" : "move-other");
    real.MoveWindow(w, x, y, next, kind);
}
void countResize(ShadowWindow* w, int x, int y, unsigned width, unsigned height, ShadowWindow* next) {
    calls.push_back("resize");
    real.ResizeWindow(w, x, y, width, height, next);
}
void countBorder(ShadowWindow* w, unsigned width) {
    calls.push_back("border");
    real.ChangeBorderWidth(w, width);
}

qorxtest::BoxList boxes(const RegionRec* r) { return qorxtest::boxesOf(r); }

// Gives each test a fresh screen with a mapped 800 by 600 root and recording hooks, in single
// window mode unless the test changes it. The tree's consistency is checked once more when the
// test ends.
class ShadowTree : public ::testing::Test {
protected:
    void SetUp() override {
        setRemoteIdMask(0x1FFFFF);
        setHostIdRange(0x400000, 0x1FFFFF);
        resetHostToRemoteMap();
        screen = new qorxtest::ShadowScreen;
        // Must come before the three replacements below. Copied later, the table would hold the
        // counting hooks themselves, and each would call itself without end.
        real = screen->ops;
        screen->ops.MoveWindow = countMove;
        screen->ops.ResizeWindow = countResize;
        screen->ops.ChangeBorderWidth = countBorder;
        savedWm = xdt.wm;
        xdt.wm = 0;
        root = CreateWindow(kRoot, 0, 0, 0, 800, 600, 0, 24, 1);
        MapWindow(root);
        // Drops anything recorded while the root was set up, so a test sees only its own calls.
        calls.clear();
    }
    void TearDown() override {
        // Checked while the screen still exists, because the next line deletes it.
        EXPECT_EQ(qorxtest::shadowTreeFault(root), "");
        delete screen;
        xdt.wm = savedWm;
    }
    // Here n is only the window's number, while parent is a full id, kRoot or kClient | number. A
    // new window goes on top of its siblings, so tests create from the bottom up.
    ShadowWindow* make(uint32_t n, uint32_t parent, int16_t x, int16_t y, uint16_t w, uint16_t h, uint16_t bw) {
        ShadowWindow* win = CreateWindow(kClient | n, parent, x, y, w, h, bw, 0, 1);
        MapWindow(win);
        return win;
    }
    // Lists the children top first by the low byte of their ids, which drops the client bit and
    // leaves the numbers passed to make().
    static std::vector<uint32_t> order(const ShadowWindow* parent) {
        std::vector<uint32_t> out;
        for (const ShadowWindow* c = parent->firstChild; c; c = c->nextSib) out.push_back(c->drawable.remote_id & 0xFF);
        return out;
    }
    qorxtest::ShadowScreen* screen = nullptr;
    ShadowWindow* root = nullptr;
    int32_t savedWm = 0;
};

// Window 1 at (10, 10), 100 x 50, border 2, between two siblings (2 on top, 3 at the
// bottom) that it does not meet.
TEST_F(ShadowTree, ConfigurationsReachTheirHooks) {
    // The inside origin is the outer position plus the border, so window 1 starts with origin 10 +
    // 2 = 12. Moving it to 8 with border 4 keeps 8 + 4 = 12 on both axes, and only the border hook
    // runs. With x alone at 8, y becomes 10 + 4 = 14 and the window has to move. A refused
    // request, such as width 0 with a new x, must reach no hook and change nothing, not even its
    // valid parts.
    const struct {
        const char* name;
        uint32_t mask;
        int16_t x, y;
        uint16_t w, h, bw;
        uint32_t sibling;
        uint8_t mode;
        std::vector<std::string> calls;
        std::vector<uint32_t> order;  // top first
        int16_t originX;
        uint16_t borderAfter;
    } rows[] = {
        {"x alone", 0x01, 30, 0, 0, 0, 0, 0, 0, {"move"}, {2, 1, 3}, 32, 2},
        {"same x", 0x01, 10, 0, 0, 0, 0, 0, 0, {}, {2, 1, 3}, 12, 2},
        {"position and border, corner kept", 0x13, 8, 8, 0, 0, 4, 0, 0, {"border"}, {2, 1, 3}, 12, 4},
        {"x and border, corner moved", 0x11, 8, 0, 0, 0, 4, 0, 0, {"move-other"}, {2, 1, 3}, 12, 4},
        {"border alone", 0x10, 0, 0, 0, 0, 5, 0, 0, {"move-other"}, {2, 1, 3}, 15, 5},
        {"same border", 0x10, 0, 0, 0, 0, 2, 0, 0, {}, {2, 1, 3}, 12, 2},
        {"new width", 0x04, 0, 0, 70, 0, 0, 0, 0, {"resize"}, {2, 1, 3}, 12, 2},
        {"same width and a new x", 0x05, 40, 0, 100, 0, 0, 0, 0, {"move"}, {2, 1, 3}, 42, 2},
        {"same width and a stack mode", 0x44, 0, 0, 100, 0, 0, 0, 0, {}, {1, 2, 3}, 12, 2},
        {"same width alone", 0x04, 0, 0, 100, 0, 0, 0, 0, {}, {2, 1, 3}, 12, 2},
        {"width 0", 0x05, 40, 0, 0, 0, 0, 0, 0, {}, {2, 1, 3}, 12, 2},
        {"sibling without stack mode", 0x21, 40, 0, 0, 0, 0, kClient | 2, 0, {}, {2, 1, 3}, 12, 2},
        {"self as sibling", 0x60, 0, 0, 0, 0, 0, kClient | 1, 0, {}, {2, 1, 3}, 12, 2},
        {"unknown sibling", 0x60, 0, 0, 0, 0, 0, kClient | 99, 0, {}, {2, 1, 3}, 12, 2},
        {"a bit above stack mode", 0x81, 40, 0, 0, 0, 0, 0, 0, {}, {2, 1, 3}, 12, 2},
        {"above a sibling", 0x60, 0, 0, 0, 0, 0, kClient | 2, 0, {}, {1, 2, 3}, 12, 2},
        {"below a sibling", 0x60, 0, 0, 0, 0, 0, kClient | 3, 1, {}, {2, 3, 1}, 12, 2},
        {"below without sibling", 0x40, 0, 0, 0, 0, 0, 0, 1, {}, {2, 3, 1}, 12, 2},
        {"above without sibling, moved", 0x41, 30, 0, 0, 0, 0, 0, 0, {"move"}, {1, 2, 3}, 32, 2},
        {"corner kept, restacked above", 0x53, 8, 8, 0, 0, 4, 0, 0, {"border"}, {1, 2, 3}, 12, 4},
        {"an unknown stack mode", 0x40, 0, 0, 0, 0, 0, 0, 7, {}, {2, 1, 3}, 12, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Created from the bottom up, which gives the order 2, 1, 3 that the rows start from.
        make(3, kRoot, 500, 400, 10, 10, 0);
        ShadowWindow* w = make(1, kRoot, 10, 10, 100, 50, 2);
        make(2, kRoot, 600, 400, 10, 10, 0);
        // Only what ConfigureWindow triggers may remain in the list.
        calls.clear();
        ConfigureWindow(kClient | 1, row.mask, row.x, row.y, row.w, row.h, row.bw, row.sibling, row.mode);
        EXPECT_EQ(calls, row.calls);
        EXPECT_EQ(order(root), row.order);
        EXPECT_EQ(w->origin.x, row.originX);
        EXPECT_EQ(w->borderWidth, row.borderAfter);
        // Border box from the new geometry (no ancestor clips it here).
        const int bw = w->borderWidth;
        // In the row with border 5 the inside is at (15, 15) and 100 by 50, so the box is (10, 10)
        // to (120, 70): the outer corner has stayed and the far sides have grown.
        const std::array<int, 4> outer{w->drawable.x - bw, w->drawable.y - bw, w->drawable.x + w->drawable.width + bw,
                                       w->drawable.y + w->drawable.height + bw};
        EXPECT_EQ(boxes(&w->borderSize), (std::vector<std::array<int, 4>>{outer}));
        EXPECT_EQ(qorxtest::shadowTreeFault(root), "");
        // The next row creates the same ids again and counts on an empty root.
        for (uint32_t n : {1u, 2u, 3u}) FreeResource(kClient | n, RES_NONE);
    }
}

// TopIf without a sibling: to the top only when a mapped higher sibling overlaps,
// through both bounding shapes.
TEST_F(ShadowTree, TopIfCountsBoundingShapes) {
    // The first rectangle, at 40 in window 2, covers x 170 to 180 on the screen, beyond window 1,
    // which ends at 150. The one at 0 covers 130 to 140 and still meets it.
    const struct {
        const char* name;
        bool upperMapped;
        std::vector<xRectangle> upperShape;  // empty: none
        bool toTop;
    } rows[] = {
        {"overlapping, no shapes", true, {}, true},
        {"overlapping but unmapped", false, {}, false},
        {"shaped away from the overlap", true, {{40, 0, 10, 10}}, false},
        {"shaped but still over it", true, {{0, 0, 10, 10}}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        make(1, kRoot, 100, 100, 50, 50, 0);
        ShadowWindow* upper = make(2, kRoot, 130, 130, 50, 50, 0);  // meets 1 at (130..150)
        if (!row.upperMapped) UnmapWindow(upper);
        if (!row.upperShape.empty()) {
            ASSERT_TRUE(MakeWindowOptional(upper));
            upper->optional->boundingShape =
                RegionFromRects(static_cast<int>(row.upperShape.size()), row.upperShape.data(), 0);
            // The region is only stored at first. The hook has to run before the restack, so that
            // the overlap test sees the shape.
            upper->drawable.ops->SetShape(upper);
        }
        // Mode 2 is TopIf, and the mask has no sibling bit, so window 1 is tested against its
        // siblings in general.
        ConfigureWindow(kClient | 1, 0x40, 0, 0, 0, 0, 0, 0, 2);
        EXPECT_EQ(order(root), row.toTop ? (std::vector<uint32_t>{1, 2}) : (std::vector<uint32_t>{2, 1}));
        FreeResource(kClient | 1, RES_NONE);
        FreeResource(kClient | 2, RES_NONE);
    }
}

TEST_F(ShadowTree, TopLevelSizesInTheWindowModes) {
    for (int wm : {0, 1, 2}) {
        SCOPED_TRACE(wm);
        xdt.wm = wm;
        // With border 2 the inside runs from (-10, -10) to (990, 890), larger than the root on
        // each side. In mode 0 the root cuts both inside and border to its own 800 by 600.
        ShadowWindow* top = make(1, kRoot, -12, -12, 1000, 900, 2);
        ShadowWindow* child = make(2, kClient | 1, 700, 10, 400, 30, 0);
        const std::vector<std::array<int, 4>> expected =
            wm ? std::vector<std::array<int, 4>>{{-10, -10, 990, 890}} : std::vector<std::array<int, 4>>{{0, 0, 800, 600}};
        EXPECT_EQ(boxes(&top->winSize), expected);
        EXPECT_EQ(boxes(&top->borderSize),
                  wm ? (std::vector<std::array<int, 4>>{{-12, -12, 992, 892}}) : expected);
        // Below the top level, its parent clips it in every mode.
        ASSERT_EQ(RegionNumRects(&child->winSize), 1);
        // The child starts at 700 - 10 = 690 and would reach 1090. It ends where its parent's
        // clipped inside ends, at 990 or at 800.
        EXPECT_EQ(RegionExtents(&child->winSize)->x2, wm ? 990 : 800);
        FreeResource(kClient | 1, RES_NONE);
    }
}

// A window whose box the 16-bit clamping leaves empty has empty, well-formed sizes
// (a top level in a window-manager mode, which the root does not clip), and a window
// beside it still stacks by overlap.
TEST_F(ShadowTree, BoxesClampedToNothingAreEmptyRegions) {
    xdt.wm = 1;
    // The right edge would be 32767 + 20 and is clamped back to 32767. Left and right then meet,
    // and the box has no width.
    ShadowWindow* edge = make(1, kRoot, 32767, 5, 20, 20, 0);
    EXPECT_FALSE(RegionNotEmpty(&edge->winSize));
    EXPECT_FALSE(RegionNotEmpty(&edge->borderSize));
    ShadowWindow* inner = make(2, kClient | 1, 3, 3, 5, 5, 1);
    EXPECT_FALSE(RegionNotEmpty(&inner->winSize));
    make(3, kRoot, 10, 10, 20, 20, 0);
    ConfigureWindow(kClient | 1, 0x40, 0, 0, 0, 0, 0, 0, 2);  // TopIf: nothing overlaps it
    EXPECT_EQ(order(root), (std::vector<uint32_t>{3, 1}));
    // Window 3 is moved to the edge and restacked in one request. At its new place its box is
    // empty as well, so it covers nothing and stays on top.
    ConfigureWindow(kClient | 3, 0x41, 32767, 0, 0, 0, 0, 0, 3);  // BottomIf at the edge
    EXPECT_EQ(order(root), (std::vector<uint32_t>{3, 1}));
    EXPECT_EQ(qorxtest::shadowTreeFault(root), "");
}

TEST_F(ShadowTree, TheRootResolvesToTheHostRootInAWindowManagerMode) {
    // A hand-built connection with one screen is enough, since the look-up needs only the setup's
    // screen count and the first screen's root.
    XioScreen hostScreen{};
    hostScreen.root = 0x2A1;
    XioSetup setup{};
    setup.nscreens = 1;
    setup.screens = &hostScreen;
    XioConnection conn{};
    conn.setup = &setup;
    gpXio = &conn;
    const uint32_t adaptor = root->drawable.host_id;
    ASSERT_NE(adaptor, 0u);
    // Mode 0 gives the shadow root's own host id, and the other modes give the host's root for
    // both resource types. With a screen count of 0 there is no host root to name, and the result
    // is 0.
    const struct {
        int wm;
        uint8_t screens;
        uint32_t type;
        uint32_t host;
    } rows[] = {
        {0, 1, RES_WINDOW, adaptor}, {0, 1, RES_CLASS_DRAWABLE, adaptor}, {1, 1, RES_WINDOW, 0x2A1},
        {2, 1, RES_CLASS_DRAWABLE, 0x2A1}, {3, 1, RES_WINDOW, 0x2A1}, {1, 0, RES_WINDOW, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.wm);
        xdt.wm = row.wm;
        setup.nscreens = row.screens;
        EXPECT_EQ(LookupIDByType(row.type, kRoot), row.host);
    }
    // Other windows keep their own host ids.
    xdt.wm = 1;
    ShadowWindow* w = make(1, kRoot, 0, 0, 5, 5, 0);
    EXPECT_EQ(LookupIDByType(RES_WINDOW, kClient | 1), w->drawable.host_id);
    // The connection, setup and screen are locals of this test, so the global pointer must not
    // outlive them.
    gpXio = nullptr;
}

TEST_F(ShadowTree, MoveResizeAndCopyHooks) {
    ShadowWindow* parent = make(1, kRoot, 100, 50, 400, 300, 0);
    ShadowWindow* a = make(2, kClient | 1, 0, 0, 30, 30, 2);
    ShadowWindow* b = make(3, kClient | 1, 0, 0, 30, 30, 0);
    ShadowWindow* kid = make(4, kClient | 2, 1, 1, 5, 5, 0);
    ASSERT_EQ(order(parent), (std::vector<uint32_t>{3, 2}));
    // Border 2 moved to (10, 20) under a parent at (100, 50).
    MoveWindow(a, 10, 20, a->nextSib, VTMove);
    // The border is added to the requested position, giving 10 + 2 and 20 + 2. The parent's inside
    // origin then makes it (112, 72) on the screen.
    EXPECT_EQ(a->origin.x, 12);
    EXPECT_EQ(a->origin.y, 22);
    EXPECT_EQ(a->drawable.x, 112);
    EXPECT_EQ(a->drawable.y, 72);
    EXPECT_EQ(kid->drawable.x, 113);  // the subtree follows
    EXPECT_EQ(boxes(&a->winSize), (std::vector<std::array<int, 4>>{{112, 72, 142, 102}}));
    EXPECT_EQ(order(parent), (std::vector<uint32_t>{3, 2}));  // the same next sibling
    // No next sibling: the bottom, also from the top.
    MoveWindow(b, 0, 0, nullptr, VTMove);
    // Window 3 was on top, so a null next sibling takes it past window 2 to the end of the list,
    // and the parent's lastChild must follow.
    EXPECT_EQ(order(parent), (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(parent->lastChild, b);
    // The first child as next sibling: the top.
    ResizeWindow(b, 5, 5, 60, 40, a);
    EXPECT_EQ(order(parent), (std::vector<uint32_t>{3, 2}));
    EXPECT_EQ(b->drawable.width, 60);
    // The position (5, 5) under the parent at (100, 50) with no border gives (105, 55), and the
    // new 60 by 40 size ends at (165, 95).
    EXPECT_EQ(boxes(&b->winSize), (std::vector<std::array<int, 4>>{{105, 55, 165, 95}}));
    EXPECT_EQ(qorxtest::shadowTreeFault(root), "");
    // The root is left alone.
    MoveWindow(root, 5, 5, nullptr, VTMove);
    EXPECT_EQ(root->drawable.x, 0);

    // CopyWindow moves the region by the window's move, clipped at 32767.
    RegionRec r;
    const BoxRec box{32740, 0, 32760, 10};
    RegionInit(&r, &box, 1);
    // Only the field is changed, without a real move, because CopyWindow takes the distance from
    // the old origin it is given to the window's present one: here 20 right and 0 down. The right
    // edge 32760 + 20 then passes the limit.
    a->drawable.x = 20;  // moved from (0, 72) to (20, 72)
    CopyWindow(a, uint32_t{72} << 16, &r);
    EXPECT_EQ(boxes(&r), (std::vector<std::array<int, 4>>{{32760, 0, 32767, 10}}));
    // Puts back the true position, which the next copy starts from and the consistency check in
    // TearDown expects.
    a->drawable.x = 112;
    // Old origin packs x low, y high; a move up and left.
    CopyWindow(a, (uint32_t{80} << 16) | 120, &r);
    // From (120, 80) to (112, 72) is 8 left and 8 up. The region still holds the clipped box of
    // the first copy, so its right edge is 32767 - 8 = 32759, and the top may go negative.
    EXPECT_EQ(boxes(&r), (std::vector<std::array<int, 4>>{{32752, -8, 32759, 2}}));
    RegionUninit(&r);
}

TEST(ShadowTreeDeath, AMissingParentEndsTheProcess) {
    // In this style the child process runs the test binary again from the start instead of going
    // on from a fork, so the statement below has to set up all it needs.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The expected text is matched against the child's stderr, so the log callback writes there.
    // No window has been created, not even a root, so the parent id cannot be found. The message
    // gives the ids in hexadecimal without a prefix.
    EXPECT_EXIT(
        {
            kpzSetLogCallback([](const char* t, int n) { fwrite(t, 1, size_t(n), stderr); });
            qorx::setRemoteIdMask(0x1FFFFF);
            qorx::CreateWindow(0x200005, 0x200004, 0, 0, 10, 10, 0, 24, 1);
        },
        ::testing::ExitedWithCode(1), "CreateWindow\\(200005\\), BadWindow: parent=200004");
}

}  // namespace
