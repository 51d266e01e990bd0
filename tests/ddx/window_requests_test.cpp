// The window, property and colormap requests through the handler table on the device
// screen: payload sizes and the compact attribute list, the configure record kept for
// the repaint and the GUI, shapes, reparenting, the window-manager operations and the
// grab cursor, the properties' side effects and the colormaps.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ddx/handlers/cursors.h"
#include "ddx/handlers/properties.h"
#include "ddx/handlers/windows.h"
#include "ddx/refresh.h"
#include "ddx/wm_glue.h"
#include "engine/engine_display.h"
#include "engine/gui_calls.h"
#include "engine/xstart/xstart.h"
#include "foundation/mt_queue.h"
#include "foundation/sio.h"
#include "window_requests_fixture.h"
#include "xserver/include/atom.h"
#include "xserver/include/colormapst.h"
#include "xserver/include/cursorstr.h"
#include "xserver/include/propertyst.h"

namespace qortest::winreq {
namespace {

// The tests make client ids by adding a small number to B. An id that a test never creates, such
// as B + 99, serves as the unknown window, colormap or cursor.
constexpr uint32_t B = WindowServer::kBase;
constexpr uint32_t R = WindowServer::kRoot;

using Strings = std::vector<std::string>;

// Compares whole log lines, not parts of them, so an expected line must be spelled out in full,
// window name and quotes included.
bool contains(const Strings& log, const std::string& s) {
    for (const auto& l : log)
        if (l == s) return true;
    return false;
}

class WindowRequests : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each TEST_F, so the tests can use the same ids
    // again without meeting each other's windows.
    WindowServer s;
};

// ---- Creation and the attribute list -------------------------------------------------

TEST_F(WindowRequests, CreateSubwindowPayloadSizesAndAttributeLists) {
    struct Row {
        const char* what;
        pl::Bytes tail;       // after the 23 fixed bytes
        bool backgroundSet;   // background pixel 0x123456 stored
    };
    // Four bytes of mask with bit 1 set and four bytes of pixel: 8 bytes, which with the fixed 23
    // make the 31 of the fourth row.
    const pl::Bytes pixel = Attrs().set(1, 0x123456).bytes();
    pl::Bytes maskOnly = pixel;
    // Cuts the list back to its mask. Bit 1 is still set but its value is gone, 23 + 4 = 27 bytes,
    // so the handler must not read a pixel past the end.
    maskOnly.resize(4);
    const Row rows[] = {
        {"23 bytes: no list", {}, false},
        {"26 bytes: three bytes are no list", {0x02, 0x00, 0x00}, false},
        {"27 bytes: a mask whose field is missing", maskOnly, false},
        {"31 bytes: mask and pixel", pixel, true},
        {"the pixel after skipped fields", Attrs().set(7, 1).set(8, 2).set(1, 0x123456).set(12, 3).bytes(), true},
        {"a field cut short drops its bit", [&] {
             // Leaves three of the four pixel bytes, 30 bytes in total. The window must still be
             // created, only without the background.
             pl::Bytes b = pixel;
             b.pop_back();
             return b;
         }(), false},
    };
    // Goes up by one for each row, because a used id would be refused. After the six rows it is B
    // + 16, still unused, and serves the short packet below.
    uint32_t id = B + 10;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(s.run(createSubwindow(id, R, 0, 5, 6, 30, 20, 1, 0, r.tail)), 0);
        WindowPtr w = s.win(id);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->drawable.width, 30);
        EXPECT_EQ(w->borderWidth, 1);
        // Both halves are needed: the pixel member is meaningful only while the state is
        // BackgroundPixel. A row that expects false passes when either half fails.
        EXPECT_EQ(w->backgroundState == BackgroundPixel && w->background.pixel == 0x123456, r.backgroundSet);
        id++;
    }
    // Shorter than the fixed part.
    pl::Packet shortOne = createSubwindow(id, R, 0, 0, 0, 1, 1, 0, 0);
    // With no list the payload is exactly the 23 fixed bytes, so this leaves 22. The refusal must
    // come before a window is entered under the id.
    shortOne.payload.pop_back();
    EXPECT_EQ(s.run(shortOne), BadLength);
    EXPECT_EQ(s.win(id), nullptr);
}

TEST_F(WindowRequests, CreateErrorsAndVisuals) {
    // Depth 32 with visual 0: a depth-24 window of the root visual.
    ASSERT_EQ(s.run(createSubwindow(B + 10, R, 32, 0, 0, 10, 10, 0, 0)), 0);
    // The requested depth of 32 must not reach the window: the depth and visual checked here are
    // the root's, which lets it share the root's formats.
    WindowPtr w = s.win(B + 10);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->drawable.depth, 24);
    EXPECT_EQ(wVisual(w), s.screen->rootVisual);

    // An unknown colormap drops its bit; the rest of the list is kept.
    ASSERT_EQ(s.run(createSubwindow(B + 11, R, 0, 0, 0, 10, 10, 0, 0,
                                    Attrs().set(1, 0xABCDEF).set(13, B + 999).bytes())),
              0);
    ASSERT_NE(s.win(B + 11), nullptr);
    EXPECT_EQ(s.win(B + 11)->background.pixel, 0xABCDEFu);
    // With its colormap bit dropped, the window ends up with the colormap of its parent, here the
    // root, instead of the creation failing.
    EXPECT_EQ(wColormap(s.win(B + 11)), wColormap(s.screen->root));

    // The refused requests below share the id B + 12. That works only because a refusal leaves
    // nothing under the id; otherwise the next one would answer BadIDChoice instead of its own
    // error.
    EXPECT_EQ(s.run(createSubwindow(B + 10, R, 0, 0, 0, 10, 10, 0, 0)), BadIDChoice);       // id in use
    EXPECT_EQ(s.run(createSubwindow(B + 12, B + 500, 0, 0, 0, 10, 10, 0, 0)), BadWindow);   // no parent
    EXPECT_EQ(s.run(createSubwindow(B + 12, R, 0, 0, 0, 0, 10, 0, 0)), BadValue);           // width 0
    EXPECT_EQ(s.run(createSubwindow(B + 12, R, 7, 0, 0, 5, 5, 0, 0)), BadMatch);            // no such depth

    // Input-only windows: 16 to 19 bytes carry no list; width 0 is refused.
    ASSERT_EQ(s.run(createInputWindow(B + 20, R, 1, 2, 8, 9, {0xFF, 0xFF, 0xFF})), 0);
    ASSERT_NE(s.win(B + 20), nullptr);
    EXPECT_EQ(s.win(B + 20)->drawable.c_class, InputOnly);
    // Bit 9 is override-redirect. This shows that a complete list is read after the shorter fixed
    // part of an input-only window too.
    ASSERT_EQ(s.run(createInputWindow(B + 21, R, 1, 2, 8, 9, Attrs().set(9, 1).bytes())), 0);
    EXPECT_TRUE(s.win(B + 21)->overrideRedirect);
    EXPECT_EQ(s.run(createInputWindow(B + 22, R, 0, 0, 0, 9)), BadValue);
    // The X protocol allows only input-only children under an input-only window, so an ordinary
    // subwindow is a mismatch, not a bad parent id.
    EXPECT_EQ(s.run(createSubwindow(B + 23, B + 20, 0, 0, 0, 5, 5, 0, 0)), BadMatch);  // under an input-only parent
}

TEST_F(WindowRequests, ChangeWindowAttributes) {
    ASSERT_EQ(s.run(createSubwindow(B + 10, R, 0, 0, 0, 10, 10, 0, 0)), 0);
    // A request without any list is valid and changes nothing.
    EXPECT_EQ(s.run(changeAttributes(B + 10, {})), 0);
    EXPECT_EQ(s.run(changeAttributes(B + 10, Attrs().set(1, 0x00FF00).set(9, 1).bytes())), 0);
    EXPECT_EQ(s.win(B + 10)->background.pixel, 0x00FF00u);
    EXPECT_TRUE(s.win(B + 10)->overrideRedirect);
    // Only an unknown colormap: nothing left to change.
    EXPECT_EQ(s.run(changeAttributes(B + 10, Attrs().set(13, B + 999).bytes())), 0);
    // The gravities of the X protocol run from 0 to 10 (StaticGravity), so 11 is the first value
    // out of range.
    EXPECT_EQ(s.run(changeAttributes(B + 10, Attrs().set(4, 11).bytes())), BadValue);  // bit gravity 11
    EXPECT_EQ(s.run(changeAttributes(B + 77, Attrs().set(1, 0).bytes())), BadWindow);
    // Two bytes cannot hold even the window id, so the length check has to come before the window
    // lookup.
    EXPECT_EQ(s.run(pl::Writer().u16(1).packet(57)), BadLength);
}

// ---- Configure and shapes ------------------------------------------------------------

TEST_F(WindowRequests, ConfigureKeepsThePreviousGeometryForTheGui) {
    ASSERT_EQ(s.run(createSubwindow(B + 10, R, 0, 20, 30, 100, 80, 2, 0)), 0);
    WindowPtr w = s.win(B + 10);
    struct Row {
        const char* what;
        // The keys are the bit numbers of the X configure mask: 0 x, 1 y, 2 width, 3 height, 5
        // sibling, 6 stack mode.
        std::map<int, uint32_t> values;
        // The record expected after the request; kNoPrevPosition and -1 mean that nothing was kept
        // for that value.
        int32_t prevX, prevY, prevH;
    };
    // The rows build on each other and must stay in this order. The first moves the window from
    // 20,30 to 25,35. The second changes x and width together, so the old x, 25, is kept. The
    // third changes the height from 80 to 60, so the old y, 35, and the old height, 80, are kept
    // although y is not in the request. The fourth asks for 60 again and keeps nothing.
    const Row rows[] = {
        {"a move only", {{0, 25}, {1, 35}}, kNoPrevPosition, kNoPrevPosition, -1},
        {"x with a new width", {{0, 40}, {2, 120}}, 25, kNoPrevPosition, -1},
        {"a new height", {{3, 60}}, kNoPrevPosition, 35, 80},
        {"the same height", {{3, 60}}, kNoPrevPosition, kNoPrevPosition, -1},
        {"stacking", {{6, Below}}, kNoPrevPosition, kNoPrevPosition, -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Cleared so that a value left by the row before cannot pass for this row's. prevX and
        // prevY are not cleared on purpose: after the second row leaves 25 in prevX, the third
        // needs the request itself to write kNoPrevPosition.
        w->devPriv.xyDirty = 0;
        w->devPriv.prevH = -1;
        ASSERT_EQ(s.run(configure(B + 10, r.values)), 0);
        EXPECT_EQ(w->devPriv.xyDirty, 1u);
        EXPECT_EQ(w->devPriv.prevX, r.prevX);
        EXPECT_EQ(w->devPriv.prevY, r.prevY);
        EXPECT_EQ(w->devPriv.prevH, r.prevH);
    }
    // The width comes from the second row and the height from the third; the rows after them left
    // both alone.
    EXPECT_EQ(w->drawable.width, 120);
    EXPECT_EQ(w->drawable.height, 60);

    // Bits without a value field change nothing and carry nothing.
    w->devPriv.xyDirty = 0;
    // Cleared together with xyDirty, so that the next request can be shown to touch neither and
    // the one after it to set the shape flag again.
    w->devPriv.checkShape = 0;
    // 0x180 is bits 7 and 8, just above the stack mode at bit 6. No value follows for them, so
    // they must not make the value list look too short either.
    EXPECT_EQ(s.run(configure(B + 10, {}, 0x00000180)), 0);
    EXPECT_EQ(w->devPriv.xyDirty, 0u);
    EXPECT_EQ(w->devPriv.checkShape, 0u);
    // A change of width alone is enough to ask for the shape to be checked again, even for a
    // window that has no shape.
    EXPECT_EQ(s.run(configure(B + 10, {{2, 50}})), 0);
    EXPECT_EQ(w->devPriv.checkShape, 1u);

    // Zero is refused as a width here just as it is at creation.
    EXPECT_EQ(s.run(configure(B + 10, {{2, 0}})), BadValue);
    EXPECT_EQ(s.run(configure(B + 10, {{5, B + 10}, {6, Above}})), BadMatch);  // itself as the sibling
    EXPECT_EQ(s.run(configure(B + 10, {{5, R}})), BadMatch);                   // a sibling without a stack mode
    // A value list cut short is refused before anything changes.
    pl::Packet cut = configure(B + 10, {{0, 1}, {1, 2}});
    // Two values are announced and the second lacks its last byte, so the length has to be checked
    // against the whole mask and not value by value.
    cut.payload.pop_back();
    EXPECT_EQ(s.run(cut), BadLength);
    EXPECT_EQ(s.run(configure(B + 99, {{0, 1}})), BadWindow);
}

TEST_F(WindowRequests, ShapesOfTheThreeKinds) {
    ASSERT_EQ(s.run(createSubwindow(B + 10, R, 0, 10, 10, 60, 40, 0, 0)), 0);
    WindowPtr w = s.win(B + 10);
    // The corners are x1, y1, x2, y2. The boxes meet at y = 10 but span different x ranges, so
    // they are already two proper bands and must come back exactly as sent.
    const std::vector<Box> two = {{0, 0, 20, 10}, {5, 10, 30, 25}};
    ASSERT_EQ(s.run(configure(B + 10, {}, kShapeBoundingBit, boxList(two))), 0);
    EXPECT_EQ(regionBoxes(wBoundingShape(w)), two);
    // Each kind is set on its own: a bounding shape must not create a clip shape.
    EXPECT_EQ(wClipShape(w), nullptr);
    EXPECT_EQ(w->devPriv.checkShape, 1u);

    // A 1-byte list removes it; removing what is not there is no error.
    ASSERT_EQ(s.run(configure(B + 10, {}, kShapeBoundingBit, {0})), 0);
    EXPECT_EQ(wBoundingShape(w), nullptr);
    // Two kinds are removed in one request, with neither present. The byte is 7 here and 0 above:
    // the length of one byte means removal, not the value.
    ASSERT_EQ(s.run(configure(B + 10, {}, kShapeBoundingBit | kShapeInputBit, {7})), 0);

    // Clip and bounding from the same boxes, with a move in the same request.
    ASSERT_EQ(s.run(configure(B + 10, {{0, 3}}, kShapeClipBit | kShapeBoundingBit, boxList(two))), 0);
    EXPECT_EQ(regionBoxes(wBoundingShape(w)), two);
    EXPECT_EQ(regionBoxes(wClipShape(w)), two);
    // The window has no border and its parent is the root, so the requested x is also the absolute
    // one. The move must not be lost because a shape comes with it.
    EXPECT_EQ(w->drawable.x, 3);

    // Fewer than 8 bytes (but not 1): an empty shape; a ragged tail after boxes is
    // not a box.
    pl::Bytes ragged = boxList({{1, 1, 4, 4}});
    // One box takes 8 bytes, so 9 bytes hold one whole box and one byte that has to be left out.
    ragged.push_back(9);
    ASSERT_EQ(s.run(configure(B + 10, {}, kShapeInputBit, ragged)), 0);
    EXPECT_EQ(regionBoxes(wInputShape(w)), (std::vector<Box>{{1, 1, 4, 4}}));
    ASSERT_EQ(s.run(configure(B + 10, {}, kShapeInputBit, {1, 2})), 0);
    // An empty shape is not the same as no shape: null means the whole window, a region without
    // boxes means none of it. The list of two bytes must therefore give a region and not null.
    ASSERT_NE(wInputShape(w), nullptr);
    EXPECT_TRUE(regionBoxes(wInputShape(w)).empty());
    // Calls the function directly with a bit that is none of the three shape kinds. It must be
    // refused rather than fall through to one of them.
    EXPECT_EQ(shapeSet(w, 0x10000000u, nullptr, 0), BadValue);
}

TEST_F(WindowRequests, UnorderedAndOverlappingBoxesMakeACanonicalShape) {
    ASSERT_EQ(s.run(createSubwindow(B + 10, R, 0, 0, 0, 60, 60, 0, 0)), 0);
    // Out of band order, and two overlapping boxes: the union in bands.
    const std::vector<Box> unordered = {{10, 20, 30, 30}, {0, 0, 10, 10}, {5, 5, 20, 15}};
    ASSERT_EQ(s.run(configure(B + 10, {}, kShapeBoundingBit, boxList(unordered))), 0);
    // Worked out by bands: y 0 to 5 holds only x 0 to 10; y 5 to 10 holds both boxes, joined to x
    // 0 to 20; y 10 to 15 holds only x 5 to 20; the box at y 20 stands apart. The region code
    // relies on this order.
    const std::vector<Box> want = {{0, 0, 10, 5}, {0, 5, 20, 10}, {5, 10, 20, 15}, {10, 20, 30, 30}};
    EXPECT_EQ(regionBoxes(wBoundingShape(s.win(B + 10))), want);
}

// ---- Map, unmap, reparent ------------------------------------------------------------

TEST_F(WindowRequests, ReparentRulesAndTheTreeAfterwards) {
    // The border of 2 matters at the end of the test, where a child's position is counted from
    // inside it.
    ASSERT_EQ(s.run(createSubwindow(B + 10, R, 0, 0, 0, 50, 50, 2, 0)), 0);
    ASSERT_EQ(s.run(createSubwindow(B + 11, B + 10, 0, 1, 1, 20, 20, 0, 0)), 0);
    // Makes a chain of three, B + 10 over B + 11 over B + 12, so that a reparent into an indirect
    // descendant can be tried as well as one into the window itself.
    ASSERT_EQ(s.run(createSubwindow(B + 12, B + 11, 0, 1, 1, 5, 5, 0, 0)), 0);
    ASSERT_EQ(s.run(createInputWindow(B + 13, R, 0, 0, 5, 5)), 0);
    ASSERT_EQ(s.run(mapWindow(B + 10)), 0);
    ASSERT_EQ(s.run(mapWindow(B + 11)), 0);
    // Taken after all the windows exist; a refused reparent must leave the list, including its
    // order, as it is.
    const auto before = s.children(R);

    EXPECT_EQ(s.run(reparent(B + 10, B + 12, 0, 0)), BadMatch);  // into its own grandchild
    EXPECT_EQ(s.run(reparent(B + 10, B + 10, 0, 0)), BadMatch);  // into itself
    EXPECT_EQ(s.run(reparent(B + 11, B + 13, 0, 0)), BadMatch);  // under an input-only window
    EXPECT_EQ(s.run(reparent(R, B + 10, 0, 0)), BadMatch);       // the root
    EXPECT_EQ(s.run(reparent(B + 10, B + 99, 0, 0)), BadWindow);
    EXPECT_EQ(s.children(R), before);
    EXPECT_EQ(s.children(B + 10), (std::vector<uint32_t>{B + 11}));

    // To the root, on top, at the new place, still mapped.
    ASSERT_EQ(s.run(reparent(B + 11, R, 100, 50)), 0);
    // The children are listed from top to bottom, so the front entry is the topmost window.
    EXPECT_EQ(s.children(R).front(), B + 11);
    EXPECT_TRUE(s.children(B + 10).empty());
    WindowPtr w = s.win(B + 11);
    EXPECT_EQ(w->parent, s.screen->root);
    EXPECT_EQ(w->drawable.x, 100);
    EXPECT_EQ(w->drawable.y, 50);
    EXPECT_TRUE(w->mapped);
    // A mapped window is unmapped and mapped again around a reparent in the X protocol. Being
    // realized shows that the second half took place under the new parent.
    EXPECT_TRUE(w->realized);
    // B + 12 sits at 1 inside its parent, which is now at 100 without a border: 100 + 1.
    EXPECT_EQ(s.win(B + 12)->drawable.x, 101);  // the child followed
    // Back under the unmapped-then-mapped window, unmapped first.
    ASSERT_EQ(s.run(unmapWindow(B + 11)), 0);
    ASSERT_EQ(s.run(reparent(B + 11, B + 10, 4, 4)), 0);
    EXPECT_FALSE(s.win(B + 11)->mapped);
    // B + 10 is at 0 with a border of 2, so its inside starts at 2, and the requested 4 is added
    // to that.
    EXPECT_EQ(s.win(B + 11)->drawable.x, 2 + 4);
    EXPECT_EQ(s.run(unmapWindow(B + 98)), BadWindow);
    EXPECT_EQ(s.run(mapWindow(B + 98)), BadWindow);
}

TEST_F(WindowRequests, MapInNativeModeReadsTheStateAndReportsOverrideRedirect) {
    // Counts equal lines instead of looking for one, because the core may log the same
    // notification itself and only the difference tells the request's share.
    auto count = [](const Strings& log, const std::string& line) {
        return std::count(log.begin(), log.end(), line);
    };
    // Two override-redirect windows, one mapped by the request, one by the core: the
    // request adds one configure notification.
    ASSERT_EQ(s.run(createSubwindow(B + 10, R, 0, 0, 0, 50, 50, 0, 0, Attrs().set(9, 1).bytes())), 0);
    ASSERT_EQ(s.run(createSubwindow(B + 12, R, 0, 0, 0, 50, 50, 0, 0, Attrs().set(9, 1).bytes())), 0);
    s.rename(B + 10, "popup");
    s.rename(B + 12, "other");
    ASSERT_EQ(s.run(createSubwindow(B + 11, R, 0, 0, 0, 50, 50, 0, 0)), 0);
    s.rename(B + 11, "app");
    // The first unit, 1, is the state that the map request has to pick up. Setting the property
    // does not store a 1 in the window, as PropertySideEffects shows, so the value checked below
    // comes from mapping.
    ASSERT_EQ(s.run(setProperty(32, B + 11, XA_WM_STATE, XA_WM_STATE, words({1, 0}))), 0);
    s.take();
    // Maps through the server core, past the request handler. The number of lines it logs is the
    // baseline for the request.
    s.map(s.win(B + 12));
    const auto byCore = count(s.take(), "conf other 80000000");
    ASSERT_EQ(s.run(mapWindow(B + 10)), 0);
    // The two windows differ only in name, so one line more than the baseline is what the handler
    // adds for an override-redirect window.
    EXPECT_EQ(count(s.take(), "conf popup 80000000"), byCore + 1);
    ASSERT_EQ(s.run(mapWindow(B + 11)), 0);
    EXPECT_EQ(s.win(B + 11)->devPriv.state, 1u);

    // Another window manager: no state read, no notification of its own.
    fWindowManager = WindowManager::X;
    // Both windows are mapped from the first half. They are unmapped so that mapping them again
    // has an effect.
    ASSERT_EQ(s.run(unmapWindow(B + 10)), 0);
    ASSERT_EQ(s.run(unmapWindow(B + 12)), 0);
    s.take();
    s.map(s.win(B + 12));
    // The baseline is taken anew, since the core's own share need not be the same under another
    // window manager.
    const auto byCoreX = count(s.take(), "conf other 80000000");
    ASSERT_EQ(s.run(mapWindow(B + 10)), 0);
    EXPECT_EQ(count(s.take(), "conf popup 80000000"), byCoreX);
}

TEST_F(WindowRequests, BackdropIsRestackedToTheBottomWhenMapped) {
    ASSERT_EQ(s.run(createSubwindow(B + 10, R, 0, 0, 0, 50, 50, 0, 0)), 0);
    ASSERT_EQ(s.run(createSubwindow(B + 11, R, 0, 0, 0, 50, 50, 0, 0)), 0);
    ASSERT_EQ(s.run(mapWindow(B + 11)), 0);
    // The window created last is on top, so finding it at the bottom later can only come from the
    // restacking.
    EXPECT_EQ(s.children(R).front(), B + 11);
    // The desktop type makes the window a backdrop. It is already mapped at this point, so it
    // takes the unmap and map below to have it restacked.
    ASSERT_EQ(s.run(setProperty(32, B + 11, XA_NET_WM_WINDOW_TYPE, 4, words({XA_NET_WM_WINDOW_TYPE_DESKTOP}))), 0);
    ASSERT_EQ(s.run(mapWindow(B + 10)), 0);
    ASSERT_EQ(s.run(unmapWindow(B + 11)), 0);
    ASSERT_EQ(s.run(mapWindow(B + 11)), 0);
    // The last entry is the bottom of the stack, below B + 10.
    EXPECT_EQ(s.children(R).back(), B + 11);
}

// ---- ManipulateWindow ----------------------------------------------------------------

TEST_F(WindowRequests, ManipulateWindowCodes) {
    ASSERT_EQ(s.run(createSubwindow(B + 10, R, 0, 0, 0, 50, 50, 0, 0)), 0);
    struct Row {
        uint8_t op;
        uint32_t window;
        int result;
    };
    // Pairs of rows show the order of checks. ManipConfigureReq gives BadValue on a known window
    // but BadWindow on an unknown one, so the window is looked up first. ManipGrabServer,
    // ManipUngrabPointer and code 9 answer 0 for the unknown B + 99, so these must not depend on
    // the lookup.
    const Row rows[] = {
        {ManipConfigureReq, B + 10, BadValue}, {ManipMaximize, B + 10, BadValue}, {14, B + 10, BadValue},
        {255, B + 10, BadValue},           {ManipGrabServer, B + 10, 0},      {ManipSendUnmapWindow, B + 10, 0},
        {ManipGrabServer, B + 99, 0},      {ManipUngrabPointer, B + 99, 0},   {ManipConfigureReq, B + 99, BadWindow},
        {ManipSendUnmapWindow, B + 99, BadWindow}, {9, B + 99, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(int(r.op));
        EXPECT_EQ(s.run(manipulate(r.op, r.window)), r.result);
    }
    // One byte of code and two of the window id, where the fixed part needs 1 + 4 = 5 bytes.
    EXPECT_EQ(s.run(pl::Writer().u8(4).u16(0).packet(74)), BadLength);
}

TEST_F(WindowRequests, ManipulateSubwindows) {
    ASSERT_EQ(s.run(createSubwindow(B + 10, R, 0, 0, 0, 80, 80, 0, 0)), 0);
    for (uint32_t i = 0; i < 3; i++) ASSERT_EQ(s.run(createSubwindow(B + 20 + i, B + 10, 0, 0, 0, 9, 9, 0, 0)), 0);
    // A child of one of the children, to tell an operation on the direct children from one on the
    // whole subtree.
    ASSERT_EQ(s.run(createSubwindow(B + 30, B + 20, 0, 0, 0, 3, 3, 0, 0)), 0);
    ASSERT_EQ(s.run(mapWindow(B + 10)), 0);
    ASSERT_EQ(s.run(manipulate(ManipMapSubwindows, B + 10)), 0);
    for (uint32_t i = 0; i < 3; i++) {
        EXPECT_TRUE(s.win(B + 20 + i)->mapped);
        // Viewable as well as mapped, because B + 10 itself was mapped before its children.
        EXPECT_TRUE(s.win(B + 20 + i)->viewable);
    }
    EXPECT_FALSE(s.win(B + 30)->mapped);  // grandchildren are not mapped
    ASSERT_EQ(s.run(manipulate(ManipUnmapSubwindows, B + 10)), 0);
    for (uint32_t i = 0; i < 3; i++) EXPECT_FALSE(s.win(B + 20 + i)->mapped);
    // Maps the children again so that the destroy below meets mapped windows.
    ASSERT_EQ(s.run(manipulate(ManipMapSubwindows, B + 10)), 0);
    ASSERT_EQ(s.run(manipulate(ManipDestroySubwindows, B + 10)), 0);
    EXPECT_TRUE(s.children(B + 10).empty());
    EXPECT_EQ(s.win(B + 20), nullptr);
    // Destroying, unlike mapping, reaches the grandchild: it cannot outlive its parent.
    EXPECT_EQ(s.win(B + 30), nullptr);
    // Only what is below the window goes; the window named in the request stays.
    EXPECT_NE(s.win(B + 10), nullptr);
    // The ids are free again.
    EXPECT_EQ(s.run(createSubwindow(B + 20, B + 10, 0, 0, 0, 9, 9, 0, 0)), 0);
}

TEST_F(WindowRequests, MinimizeFocusAndTheWindowNamePrompt) {
    ASSERT_EQ(s.run(createSubwindow(B + 10, R, 0, 0, 0, 80, 80, 0, 0)), 0);
    // The log names windows by this text, so it has to be set before a line such as "minimize app"
    // can be matched.
    s.rename(B + 10, "app");
    ASSERT_EQ(s.run(mapWindow(B + 10)), 0);
    s.take();
    ASSERT_EQ(s.run(manipulate(ManipMinimize, B + 10)), 0);
    EXPECT_TRUE(contains(s.take(), "minimize app"));
    ASSERT_EQ(s.run(manipulate(ManipSetFocus, B + 10)), 0);
    EXPECT_TRUE(contains(s.take(), "focus app"));

    // Code 10: the first name with data, in the order _NET_WM_NAME, _NET_WM_ICON_NAME,
    // WM_NAME, WM_ICON_NAME.
    auto prompt = [&] {
        // Sends the request and then empties the queue of signals to the GUI, keeping the texts of
        // the prompts and dropping other signals. Each call thus returns the prompts of its own
        // request, and a vector of one entry also proves that there was just one.
        std::vector<std::string> texts;
        EXPECT_EQ(s.run(manipulate(10, B + 10)), 0);
        while (EngineSignal sig = engine2gui_signal()) {
            if (sig->type == GUI_PROMPT_DIALOG) {
                EXPECT_EQ(sig->u.msg.code, int(B + 10));
                // A missing text becomes "(null)", so it cannot be mistaken for the empty text
                // expected when the window has no name.
                texts.push_back(sig->u.msg.msg ? sig->u.msg.msg : "(null)");
            }
            // Every signal taken from the queue is freed here, whatever its type; the text was
            // copied into a string before.
            engineSignalFree(sig);
        }
        return texts;
    };
    // A window without any name still gets its prompt, with an empty text.
    EXPECT_EQ(prompt(), (std::vector<std::string>{""}));
    // The names are set from the last in the order towards the first, so that each new one with
    // data must win over those already there.
    ASSERT_EQ(s.run(setProperty(8, B + 10, XA_WM_ICON_NAME, 31, "icon")), 0);
    EXPECT_EQ(prompt(), (std::vector<std::string>{"icon"}));
    ASSERT_EQ(s.run(setProperty(8, B + 10, XA_WM_NAME, 31, "plain")), 0);
    ASSERT_EQ(s.run(setProperty(8, B + 10, XA_NET_WM_NAME, 31, "")), 0);  // empty: passed over
    EXPECT_EQ(prompt(), (std::vector<std::string>{"plain"}));
    // Second in the order, it beats "plain" from WM_NAME, while the empty _NET_WM_NAME in front of
    // it is still passed over.
    ASSERT_EQ(s.run(setProperty(8, B + 10, XA_NET_WM_ICON_NAME, 31, "net icon")), 0);
    EXPECT_EQ(prompt(), (std::vector<std::string>{"net icon"}));
}

TEST_F(WindowRequests, FrameExtentsRequestInNativeModeOnly) {
    ASSERT_EQ(s.run(createSubwindow(B + 10, R, 0, 0, 0, 80, 80, 0, 0)), 0);
    // Replaces the GUI call with a fixed height of 23, which must turn up as the third of the four
    // values in the message.
    engineGuiCalls.qorgtkGetWindowCaptionHeight = [] { return 23; };
    s.pio.requests.clear();
    dispatchPackets(s.pio.pio(), {manipulate(ManipRequestFrameExtents, B + 10)});
    ASSERT_EQ(s.pio.requests.size(), 1u);
    // The 10 is the length in units of four bytes: a header of 24 bytes and four values of 4 make
    // 40. The 32 is the format and the 4 the number of values, in the order left, right, top,
    // bottom. The number given to packet() does not matter, as only the payload is compared.
    const pl::Bytes want = pl::Writer()
                               .u8(128).u8(65).u16(10).u32(B + 10).u32(81).u32(6).u8(32).u8(0).u16(0).u32(4)
                               .u32(0).u32(0).u32(23).u32(0)
                               .packet(0)
                               .payload;
    EXPECT_EQ(s.pio.requests[0], want);
    // With another window manager in charge the request succeeds but sends no extents.
    fWindowManager = WindowManager::X;
    EXPECT_EQ(s.run(manipulate(ManipRequestFrameExtents, B + 10)), 0);
    EXPECT_TRUE(s.pio.requests.empty());
}

TEST_F(WindowRequests, MoveResizeDoneQueuesTheLocalEvent) {
    ASSERT_EQ(s.run(createSubwindow(B + 10, R, 0, 0, 0, 80, 80, 0, 0)), 0);
    // A context of its own, so that the notification reaches the connection's queue.
    SioContext ctx = sioContext_init();
    s.pio.pio()->sio.sc = ctx;
    // Empties the connection's queue until a fetch yields null. Each item belongs to the caller
    // once fetched, so its bytes are copied out before it is freed.
    auto queued = [&] {
        std::vector<pl::Bytes> out;
        void* item = nullptr;
        for (;;) {
            mtqFetch(s.pio.pio()->async_pio, &item);
            if (!item) break;
            auto* b = static_cast<DynaBuf>(item);
            out.emplace_back(b->buf, b->buf + bufLen(b));
            free(b);
        }
        return out;
    };
    // Builds the payload of code 9: an 8-byte value, a 4-byte sub-code and a tail of zeros whose
    // length is chosen to land on either side of the accepted size.
    auto done = [&](uint32_t window, uint32_t sub, size_t extra) {
        pl::Writer w;
        w.u64(0x1122334455667788ull).u32(sub);
        for (size_t i = 0; i < extra; i++) w.u8(0);
        return manipulate(9, window, w.packet(0).payload);
    };
    // Set to values that differ from the expected ones, so that the checks below show what this
    // request wrote.
    nwmOp = 0;
    nwmID = 0;
    fSupressConfigureNotify = 1;
    ASSERT_EQ(s.run(done(B + 10, 4, 4)), 0);  // 5 + 12 + 4 = 21 bytes
    EXPECT_EQ(nwmOp, 11);
    EXPECT_EQ(nwmID, B + 10);
    EXPECT_EQ(fSupressConfigureNotify, 0);
    const auto q = queued();
    ASSERT_EQ(q.size(), 1u);
    // The length field of 2 again counts units of four bytes: 4 bytes of header and the 4-byte
    // window id.
    EXPECT_EQ(q[0], pl::Writer().u8(0).u8(LOCAL_MOVERESIZE_DONE).u16(2).u32(B + 10).packet(0).payload);
    {
        // The engine applies it: the configure notification and the window-manager
        // notification 7 go to the server.
        const EngineDisplayOps savedOps = engineDisplayOps;
        engineDisplayOps.moveResizeDone = xstartMoveResizeDone;
        const DdxHooks* savedHooks = ddxHooks();
        // A changed copy, so the installed table itself is not altered. It lives only in this
        // block, which is why the saved hooks have to be installed again before the block ends.
        DdxHooks hooks = *savedHooks;
        // Adapts the types: the hook gets the connection as a plain pointer, while plSendWmNotify
        // wants a PioPtr.
        hooks.plSendWmNotify = [](void* conn, WindowPtr w, unsigned code) {
            plSendWmNotify(static_cast<PioPtr>(conn), w, code);
        };
        ddxInstallHooks(&hooks);
        s.rename(B + 10, "app");
        s.take();
        s.pio.requests.clear();
        // Feeds the bytes taken from the queue above to the engine, so the event is tested from
        // its writer to its reader.
        EXPECT_TRUE(engineApplyLocalEvent(s.pio.pio(), q[0].data(), uint32_t(q[0].size())));
        EXPECT_TRUE(contains(s.take(), "conf app 0"));
        ASSERT_EQ(s.pio.requests.size(), 1u);
        // Twelve bytes, hence the length 3: the header, the notification number 7 and the window.
        EXPECT_EQ(s.pio.requests[0], pl::Writer().u8(128).u8(50).u16(3).u32(7).u32(B + 10).packet(0).payload);
        ddxInstallHooks(savedHooks);
        engineDisplayOps = savedOps;
    }

    // Sub-code 11, a payload of 20 bytes, an unknown window: only the operation state.
    nwmID = 0;
    fSupressConfigureNotify = 1;
    ASSERT_EQ(s.run(done(B + 10, 11, 4)), 0);
    // A tail of 3 gives 5 + 12 + 3 = 20 bytes, one short of the 21 accepted above.
    ASSERT_EQ(s.run(done(B + 10, 4, 3)), 0);
    ASSERT_EQ(s.run(done(B + 99, 4, 4)), 0);
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(nwmID, 0u);
    // Configure notifications are released in these cases too; otherwise an operation that ends
    // with an incomplete message would keep them suppressed.
    EXPECT_EQ(fSupressConfigureNotify, 0);
    // The order matters: the connection is released from notifications and loses its pointer to
    // the context before the context is destroyed, because the connection belongs to the fixture
    // and lives on after this line.
    engineNotifyRelease(s.pio.pio());
    s.pio.pio()->sio.sc = nullptr;
    sioContext_destroy(ctx, nullptr, nullptr);
}

// ---- The grab cursor -----------------------------------------------------------------

TEST_F(WindowRequests, GrabPointerAndItsCursor) {
    ASSERT_EQ(s.run(createSubwindow(B + 10, R, 0, 0, 0, 80, 80, 0, 0)), 0);
    // An 8 by 8 pixmap of depth 1, from which both cursors below are made. They differ in colours
    // and hot spot, and the test tells them apart by id.
    ASSERT_EQ(s.run(pl::Writer().u32(B + 40).u8(1).u16(0).u16(0).u16(8).u16(8).u8(1).packet(1)), 0);
    ASSERT_EQ(s.run(pl::Writer().u32(B + 41).u32(B + 40).u32(0).u32(0xFF0000).u32(0xFF).u16(0).u16(0).packet(26)), 0);
    ASSERT_EQ(s.run(pl::Writer().u32(B + 42).u32(B + 40).u32(0).u32(0xFF).u32(0).u16(1).u16(1).packet(26)), 0);

    // No grab: the grab cursor is ignored.
    EXPECT_EQ(s.run(changeGrabCursor(B + 41)), 0);
    EXPECT_EQ(cursor_grabbed, 0);
    // A grab without a cursor, then with an unknown one, then with one.
    ASSERT_EQ(s.run(manipulate(ManipGrabPointer, B + 10)), 0);
    // The grab window and the grabbed cursor are two separate states: a grab without a cursor sets
    // the first and leaves the second at 0.
    EXPECT_EQ(cursor_grab_window, B + 10);
    EXPECT_EQ(cursor_grabbed, 0);
    // An unknown cursor does not make the grab fail; it counts as a grab without one.
    // ChangeActivePointerGrab below is stricter and answers BadCursor.
    ASSERT_EQ(s.run(manipulate(ManipGrabPointer, B + 10, words({B + 77}))), 0);
    EXPECT_EQ(cursor_grabbed, 0);
    ASSERT_EQ(s.run(manipulate(ManipGrabPointer, B + 10, words({B + 41}))), 0);
    EXPECT_EQ(cursor_grabbed, 1);
    ASSERT_NE(CurrentCursor, nullptr);
    EXPECT_EQ(CurrentCursor->id, B + 41);
    // ChangeActivePointerGrab: another cursor, an unknown one, then none.
    EXPECT_EQ(s.run(changeGrabCursor(B + 42)), 0);
    EXPECT_EQ(CurrentCursor->id, B + 42);
    EXPECT_EQ(s.run(changeGrabCursor(B + 78)), BadCursor);
    // The refused change must leave the cursor of the running grab in place.
    EXPECT_EQ(CurrentCursor->id, B + 42);
    // Cursor 0 takes away the grab's cursor but not the grab: the window stays recorded until
    // ManipUngrabPointer.
    EXPECT_EQ(s.run(changeGrabCursor(0)), 0);
    EXPECT_EQ(cursor_grabbed, 0);
    EXPECT_EQ(cursor_grab_window, B + 10);
    ASSERT_EQ(s.run(manipulate(ManipUngrabPointer, 0)), 0);
    EXPECT_EQ(cursor_grab_window, 0u);
    // The cursor state is kept in globals, not in the fixture, so it is reset by hand for the
    // tests that follow.
    cursorsReset();
}

// ---- Properties ----------------------------------------------------------------------

TEST_F(WindowRequests, SetPropertyStoresReplacesAndRefuses) {
    ASSERT_EQ(s.run(createSubwindow(B + 10, R, 0, 0, 0, 80, 80, 0, 0)), 0);
    WindowPtr w = s.win(B + 10);
    // The newest atom of this server. Atoms are given out in rising order, so custom + 1 below is
    // sure to be one that does not exist.
    const Atom custom = MakeAtom("CUSTOM", 6, TRUE);
    // 13 + 6 bytes of format 16: 3 items; 13 + 7 bytes: still 3.
    ASSERT_EQ(s.run(setProperty(16, B + 10, custom, 19, pl::Bytes{1, 0, 2, 0, 3, 0})), 0);
    PropertyPtr p = FindProp(w, custom);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->format, 16u);
    EXPECT_EQ(p->size, 3u);
    // Seven bytes of format 16 are 7 / 2 = 3 items; the odd byte at the end is dropped, not
    // refused.
    ASSERT_EQ(s.run(setProperty(16, B + 10, custom, 19, pl::Bytes{4, 0, 5, 0, 6, 0, 7})), 0);
    // Looked up again after a request, because a pointer from before the replacement need not be
    // valid any more.
    p = FindProp(w, custom);
    EXPECT_EQ(p->size, 3u);
    EXPECT_EQ(static_cast<const uint16_t*>(p->data)[0], 4);
    // Always a replacement, also of another format.
    ASSERT_EQ(s.run(setProperty(32, B + 10, custom, 6, words({9}))), 0);
    p = FindProp(w, custom);
    EXPECT_EQ(p->format, 32u);
    EXPECT_EQ(p->size, 1u);
    // An empty value does not delete the property: it is still found, with a size of 0.
    ASSERT_EQ(s.run(setProperty(8, B + 10, custom, 6, pl::Bytes{})), 0);
    EXPECT_EQ(FindProp(w, custom)->size, 0u);

    EXPECT_EQ(s.run(setProperty(24, B + 10, custom, 6, pl::Bytes{1, 2, 3})), BadValue);
    EXPECT_EQ(s.run(setProperty(8, B + 99, custom, 6, "x")), BadWindow);
    EXPECT_EQ(s.run(setProperty(8, B + 10, 0, 6, "x")), BadAtom);
    EXPECT_EQ(s.run(setProperty(8, B + 10, custom + 1, 6, "x")), BadAtom);
    // Here the property atom is good and the type is not, so both are checked. Type 0 in the next
    // line is let through, while 0 as the property is refused above.
    EXPECT_EQ(s.run(setProperty(8, B + 10, custom, custom + 1, "x")), BadAtom);
    EXPECT_EQ(s.run(setProperty(8, B + 10, custom, 0, "x")), 0);
    pl::Packet shortOne = setProperty(8, B + 10, custom, 6, "");
    // The empty value leaves just the 13 fixed bytes, so this makes 12.
    shortOne.payload.pop_back();
    EXPECT_EQ(s.run(shortOne), BadLength);

    // XDND_ACTION: ignored on the root, stored elsewhere.
    ASSERT_EQ(s.run(setProperty(32, R, XA_XDND_ACTION, 4, words({1}))), 0);
    EXPECT_EQ(FindProp(s.screen->root, XA_XDND_ACTION), nullptr);
    ASSERT_EQ(s.run(setProperty(32, B + 10, XA_XDND_ACTION, 4, words({1}))), 0);
    EXPECT_NE(FindProp(w, XA_XDND_ACTION), nullptr);
}

TEST_F(WindowRequests, PropertySideEffects) {
    ASSERT_EQ(s.run(createSubwindow(B + 10, R, 0, 0, 0, 80, 80, 0, 0)), 0);
    s.rename(B + 10, "app");
    ASSERT_EQ(s.run(mapWindow(B + 10)), 0);
    ASSERT_EQ(s.run(createSubwindow(B + 11, B + 10, 0, 0, 0, 8, 8, 0, 0)), 0);
    s.take();
    struct Row {
        const char* what;
        pl::Packet packet;
        Strings want;     // must be in the log
        Strings absent;   // must not be
        int state;        // the window's state afterwards, -1: not checked
    };
    // The title row comes first because the second row expects that title to be sent again. The
    // format-16 row holds the same four bytes that would read as 3 in one 32-bit unit, so it is
    // the format alone that keeps the window from being minimised.
    const Row rows[] = {
        {"a title", setProperty(8, B + 10, XA_WM_NAME, 31, "Editor"), {"title app \"Editor\""}, {}, -1},
        {"WM_STATE 1 refreshes the title only", setProperty(32, B + 10, XA_WM_STATE, XA_WM_STATE, words({1, 0})),
         {"title app \"Editor\""}, {"minimize app"}, 0},
        {"WM_STATE 3 minimises", setProperty(32, B + 10, XA_WM_STATE, XA_WM_STATE, words({3, 0})),
         {"minimize app"}, {}, 3},
        // The first unit of a value of another format or of no unit is no 32-bit state.
        {"a format-8 WM_STATE of 1 byte", setProperty(8, B + 10, XA_WM_STATE, XA_WM_STATE, pl::Bytes{3}), {},
         {"minimize app"}, 0},
        {"a format-16 WM_STATE", setProperty(16, B + 10, XA_WM_STATE, XA_WM_STATE, pl::Bytes{3, 0, 0, 0}), {},
         {"minimize app"}, 0},
        {"an empty WM_STATE", setProperty(32, B + 10, XA_WM_STATE, XA_WM_STATE, pl::Bytes{}), {}, {"minimize app"},
         0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Reset for each row, so a 0 afterwards means that the request stored no state, and the 3
        // of one row cannot leak into the next.
        s.win(B + 10)->devPriv.state = 0;
        ASSERT_EQ(s.run(r.packet), 0);
        const Strings log = s.take();
        for (const auto& w : r.want) EXPECT_TRUE(contains(log, w)) << w;
        for (const auto& a : r.absent) EXPECT_FALSE(contains(log, a)) << a;
        if (r.state >= 0) {
            EXPECT_EQ(s.win(B + 10)->devPriv.state, unsigned(r.state));
        }
    }
}

TEST_F(WindowRequests, WindowLevelRule) {
    ASSERT_EQ(s.run(createSubwindow(B + 10, R, 0, 0, 0, 80, 80, 0, 0)), 0);
    struct Row {
        const char* what;
        uint32_t window;
        uint8_t format;
        std::string value;
        int levels;
    };
    // Only the first row may switch the levels off. The others vary the window, the length or the
    // format. The last text is given its length of 4 because it contains a zero byte, at which a
    // plain literal would end.
    const Row rows[] = {
        {"Ice on the root", R, 8, "Ice", 0},
        {"Ice on a child", B + 10, 8, "Ice", 1},
        {"five bytes on the root", R, 8, "IceWM", 1},
        {"two bytes on the root", R, 8, "Ic", 1},
        {"format 16 on the root", R, 16, std::string("Ic\0e", 4), 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Switched on before each row, as the first one turns it off and nothing in the later rows
        // would turn it on again.
        fUseWindowLevel = 1;
        ASSERT_EQ(s.run(setProperty(r.format, r.window, XA_WM_CLASS, 31, r.value)), 0);
        EXPECT_EQ(fUseWindowLevel, r.levels);
    }
}

TEST_F(WindowRequests, BackdropValues) {
    ASSERT_EQ(s.run(createSubwindow(B + 10, R, 0, 0, 0, 80, 80, 0, 0)), 0);
    struct Row {
        std::string value;
        bool added;
        uint32_t id;
    };
    // Digits are read from the first byte on and stop at the first other character, so "777xyz"
    // gives 777 while " 5" gives nothing. 0 is no id, and 4294967296 is 2^32, one more than 32
    // bits can hold. The last value has its 9 as the thirty-second character and is refused,
    // although the whole text would read as 9.
    const Row rows[] = {
        {"0", false, 0},           {"abc", false, 0},        {"", false, 0},
        {" 5", false, 0},          {"4294967296", false, 0}, {std::to_string(B + 10), true, B + 10},
        {"777xyz", true, 777},     {std::string(31, '0') + "9", false, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        // The list is global and grows with each accepted value. Starting empty lets the count be
        // 0 or 1 and the new id be at index 0.
        wmClearBackdropList();
        ASSERT_EQ(s.run(setProperty(8, R, XA_KPZ_BACKDROP, 31, r.value)), 0);
        ASSERT_EQ(BackdropCount, r.added ? 1 : 0);
        if (r.added) {
            EXPECT_EQ(BackdropID[0], r.id);
        }
    }
    // The length is the limit, not a terminator: of "12" only the first character may be read.
    EXPECT_EQ(backdropIdFromText(reinterpret_cast<const uint8_t*>("12"), 1), 1u);

    // The desktop window type makes the window a backdrop of its own id; another
    // format, or an empty value, does not.
    wmClearBackdropList();
    ASSERT_EQ(s.run(setProperty(8, B + 10, XA_NET_WM_WINDOW_TYPE, 4, pl::Bytes{87, 0, 0, 0})), 0);
    ASSERT_EQ(s.run(setProperty(32, B + 10, XA_NET_WM_WINDOW_TYPE, 4, pl::Bytes{})), 0);
    EXPECT_EQ(BackdropCount, 0);
    // The desktop type is the first of two entries, so a longer list of types must work as well.
    ASSERT_EQ(s.run(setProperty(32, B + 10, XA_NET_WM_WINDOW_TYPE, 4, words({XA_NET_WM_WINDOW_TYPE_DESKTOP, 5}))), 0);
    ASSERT_EQ(BackdropCount, 1);
    EXPECT_EQ(BackdropID[0], B + 10);
}

TEST_F(WindowRequests, AResetForgetsTheBackdrops) {
    // A backdrop of the first generation; the reset request ends it and opens the next,
    // where a window with the same id is an ordinary window.
    ASSERT_EQ(s.run(createSubwindow(B + 10, R, 0, 0, 0, 80, 80, 0, 0)), 0);
    ASSERT_EQ(s.run(setProperty(8, R, XA_KPZ_BACKDROP, 31, std::to_string(B + 10))), 0);
    // Makes sure that the window counted as a backdrop before the reset; without this the last
    // check could pass for no reason.
    ASSERT_TRUE(wmIsBackdrop(s.win(B + 10)));
    ASSERT_EQ(s.run(pl::Packet{18, {}}), 0);
    EXPECT_EQ(BackdropCount, 0);
    // The new generation starts without a root window, so one of 640 by 480 and depth 24 is
    // created first to serve as the parent.
    ASSERT_EQ(s.run(pl::Writer().u32(R).u8(0).u16(0).u16(0).u16(640).u16(480).u8(24).packet(1)), 0);
    // The same id is accepted again, so the old window is gone. Since backdrops are remembered by
    // id, an entry left over would turn this new window into one.
    ASSERT_EQ(s.run(createSubwindow(B + 10, R, 0, 0, 0, 80, 80, 0, 0)), 0);
    ASSERT_NE(s.win(B + 10), nullptr);
    EXPECT_FALSE(wmIsBackdrop(s.win(B + 10)));
}

// ---- Colormaps -----------------------------------------------------------------------

TEST_F(WindowRequests, Colormaps) {
    const uint32_t rootVisual = uint32_t(s.screen->rootVisual);
    // Kept to show below that creating a colormap for a client leaves the screen's default alone.
    const XID firstDefault = s.screen->defColormap;

    EXPECT_EQ(s.run(createColormap(B + 50, rootVisual)), 0);
    void* found = nullptr;
    // Looks the id up by its type, which proves that a colormap, and not just any resource, was
    // registered under it.
    ASSERT_EQ(dixLookupResourceByType(&found, B + 50, RT_COLORMAP, serverClient, DixReadAccess), Success);
    EXPECT_EQ(s.screen->defColormap, firstDefault);  // a client's colormap is no default
    EXPECT_EQ(s.run(createColormap(B + 50, rootVisual)), BadIDChoice);
    EXPECT_EQ(s.run(createColormap(B + 51, 0x7777)), BadMatch);
    // Six bytes, too few for the id and the visual of four bytes each.
    EXPECT_EQ(s.run(pl::Writer().u32(B + 52).u16(1).packet(61)), BadLength);
    // A colormap is usable by the attribute list once it exists.
    ASSERT_EQ(s.run(createSubwindow(B + 10, R, 0, 0, 0, 10, 10, 0, 0, Attrs().set(13, B + 50).bytes())), 0);
    EXPECT_EQ(wColormap(s.win(B + 10)), B + 50);

    // Succeeds although B + 10 still uses the colormap.
    EXPECT_EQ(s.run(destroyColormap(B + 50)), 0);
    EXPECT_NE(dixLookupResourceByType(&found, B + 50, RT_COLORMAP, serverClient, DixReadAccess), Success);
    // The id was freed by the first request, so the second finds no colormap.
    EXPECT_EQ(s.run(destroyColormap(B + 50)), BadColor);
    EXPECT_EQ(s.run(pl::empty(9)), 0);
    EXPECT_EQ(s.run(pl::Writer().u32(B + 50).u32(0).packet(62)), BadMatch);
}

TEST_F(WindowRequests, FirstServerColormapOfTheRootVisualBecomesTheDefault) {
    const uint32_t rootVisual = uint32_t(s.screen->rootVisual);
    const XID saved = s.screen->defColormap;
    // Takes the default away, as if none had been chosen yet; only then can a new colormap take
    // its place.
    s.screen->defColormap = 0;
    // A client id does not qualify, nor does another visual.
    ASSERT_EQ(s.run(createColormap(B + 50, rootVisual)), 0);
    EXPECT_EQ(s.screen->defColormap, 0u);
    uint32_t other = 0;
    // Picks a visual other than the root's. If the screen has none, other stays 0 and the check
    // that depends on it is left out.
    for (int i = 0; i < s.screen->numVisuals; i++)
        if (s.screen->visuals[i].vid != s.screen->rootVisual) other = uint32_t(s.screen->visuals[i].vid);
    // A small number outside the range of client ids that start at B, so it counts as the server's
    // own.
    const uint32_t serverId = 0x00000F01;
    if (other) {
        ASSERT_EQ(s.run(createColormap(serverId, other)), 0);
        EXPECT_EQ(s.screen->defColormap, 0u);
    }
    ASSERT_EQ(s.run(createColormap(serverId + 1, rootVisual)), 0);
    EXPECT_EQ(s.screen->defColormap, serverId + 1);
    // A second colormap that qualifies as well must not push out the first.
    ASSERT_EQ(s.run(createColormap(serverId + 2, rootVisual)), 0);
    EXPECT_EQ(s.screen->defColormap, serverId + 1);
    EXPECT_EQ(s.run(destroyColormap(serverId + 1)), 0);
    void* found = nullptr;
    // The request to destroy the default reports success but leaves it in place, since the screen
    // still refers to it.
    EXPECT_EQ(dixLookupResourceByType(&found, serverId + 1, RT_COLORMAP, serverClient, DixReadAccess), Success);
    // Puts the real default back before the fixture takes the server down.
    s.screen->defColormap = saved;
}

}  // namespace
}  // namespace qortest::winreq

namespace qortest::winreq {
namespace {

// A shaped window shares its pixmap with the windows around it unless it is
// redirected: the repaint's clearing of what lies outside its border clip must leave
// their pixels alone.
TEST(WindowRequestsRepaint, ShapedWindowLeavesItsNeighboursPixels) {
    // Sets up its own server, because this test needs the SINGLE window manager instead of the
    // fixture's default.
    WindowServer s(WindowManager::SINGLE, false);
    // Blue, covering x 10 to 50 and y 10 to 40. It lies wholly outside the green window at x 100,
    // so a clearing that reaches beyond that window would show here.
    ASSERT_EQ(s.run(createSubwindow(B + 10, R, 0, 10, 10, 40, 30, 0, 0, Attrs().set(1, 0x0000FF).bytes())), 0);
    ASSERT_EQ(s.run(createSubwindow(B + 11, R, 0, 100, 10, 40, 30, 0, 0, Attrs().set(1, 0x00FF00).bytes())), 0);
    ASSERT_EQ(s.run(mapWindow(B + 10)), 0);
    ASSERT_EQ(s.run(mapWindow(B + 11)), 0);
    // Keeps the left half, x 100 to 120 on the screen. The point 105,20 read below is inside it.
    ASSERT_EQ(s.run(configure(B + 11, {}, kShapeBoundingBit, boxList({{0, 0, 20, 30}}))), 0);
    auto pixel = [&](int x, int y) {
        uint32_t v = 0;
        // Reads one pixel with all planes; 2 is ZPixmap. The top byte is masked off because a
        // pixel of depth 24 does not define it.
        s.screen->GetImage(&s.screen->root->drawable, x, y, 1, 1, 2, ~0ul, reinterpret_cast<char*>(&v));
        return v & 0xFFFFFF;
    };
    EXPECT_EQ(pixel(20, 20), 0x0000FFu);
    EXPECT_EQ(pixel(105, 20), 0x00FF00u);
    // Marks the screen as changed before the repaint, so that the same points can be compared
    // before and after it.
    iPadScreen.dirty = 1;
    doRefresh(nullptr);
    EXPECT_EQ(pixel(20, 20), 0x0000FFu);
    EXPECT_EQ(pixel(105, 20), 0x00FF00u);
    EXPECT_EQ(pixel(5, 5), 0u);  // the root's black
}

}  // namespace
}  // namespace qortest::winreq
