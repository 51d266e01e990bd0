// The top-level window hooks over the device screen: windows made and changed through
// the X core's window operations, checked against the GUI queue and the records of
// the GUI and window-manager doubles (one ordered log).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ddx/ddx_install.h"
#include "ddx/refresh.h"
#include "support/captured_log.h"
#include "wm_hooks_fixture.h"

namespace qortest {
namespace {

using Log = std::vector<std::string>;

// A window at (10, 20) of 100 x 50 with a border of 2: inside at (12, 22), the
// rectangle with the border (10, 20, 104, 54).
struct MapCase {
    // Becomes the test's name through the generator lambda of the suite, so it has to be unique in
    // the table and made of letters, digits or underscores.
    const char* name;
    WindowManager manager;
    bool overrideRedirect;
    // Runs on the created but still unmapped window; may be null. What it logs is thrown away
    // before the map, so helper windows can be made and mapped here without showing up in
    // `expected`.
    std::function<void(WmHooksServer&, WindowPtr)> setUp;
    // The complete log of the map, compared for equality: an extra, missing or reordered entry
    // fails the case.
    Log expected;
};

// One run per MapCase; the body maps a single window and the table supplies the properties that
// change the sequence.
class MapSequence : public testing::TestWithParam<MapCase> {};

// The window is created and prepared first, then take() empties the log, so that the second take()
// holds just what the map raised. bDownCalling is a global that the WhileDownCalling case sets; it
// is cleared at the end so that later tests do not run with their signals suppressed.
TEST_P(MapSequence, SignalsInOrder) {
    const MapCase& c = GetParam();
    WmHooksServer s(c.manager);
    WindowPtr w = s.window("w", 10, 20, 100, 50, 2, c.overrideRedirect);
    ASSERT_NE(w, nullptr);
    if (c.setUp) c.setUp(s, w);
    s.take();
    s.map(w);
    EXPECT_EQ(s.take(), c.expected);
    bDownCalling = 0;
}

// The nine words of a WM_HINTS property: the flags, the input word, then the initial state.
// WmStateHint marks the third word as valid, and its value 3 is IconicState.
const CARD32 kIconic[] = {WmStateHint, 0, 3, 0, 0, 0, 0, 0, 0};

// With the border of 2 the outer size is 100 + 2*2 = 104 by 50 + 2*2 = 54. A NORMAL window is
// created with its inside rectangle (12,22 100x50) and a POPUP with the outer one (10,20 104x54),
// while the later move carries the outer rectangle and the border width for both.
INSTANTIATE_TEST_SUITE_P(
    WindowHooks, MapSequence,
    testing::Values(
        MapCase{"OverrideRedirect", WindowManager::NATIVE, true,
                [](WmHooksServer& s, WindowPtr w) { s.prop8(w, XA_WM_NAME, "menu"); },
                {"create w 10,20 104x54 POPUP", "title w \"menu\"", "style w POPUP", "move w 10,20 104x54 bw 2",
                 "map w", "conf w 80000000"}},
        MapCase{"Normal", WindowManager::NATIVE, false, nullptr,
                {"create w 12,22 100x50 NORMAL", "mask w 0", "move w 10,20 104x54 bw 2", "map w", "conf w 80000000"}},
        MapCase{"IconicStart", WindowManager::NATIVE, false,
                [](WmHooksServer& s, WindowPtr w) {
                    // The iconic state changes two places of the normal sequence: "minimized w"
                    // comes before the move, and "minimize w" stands where "map w" would be.
                    s.prop32(w, XA_WM_HINTS, XA_WM_HINTS, std::vector<CARD32>(kIconic, kIconic + 9));
                },
                {"create w 12,22 100x50 NORMAL", "mask w 0", "minimized w", "move w 10,20 104x54 bw 2", "minimize w",
                 "conf w 80000000"}},
        // The initial state is only taken from a property of format 32.
        MapCase{"IconicStateOfFormat8", WindowManager::NATIVE, false,
                [](WmHooksServer& s, WindowPtr w) { s.propRaw(w, XA_WM_HINTS, 8, {2}); },
                {"create w 12,22 100x50 NORMAL", "mask w 0", "move w 10,20 104x54 bw 2", "map w", "conf w 80000000"}},
        MapCase{"SizeHintsOf9Words", WindowManager::NATIVE, false,
                [](WmHooksServer& s, WindowPtr w) {
                    // The flags 0x70 announce a minimum size, a maximum size and resize
                    // increments. The increments would be words 10 and 11, which nine words do not
                    // reach, so min and max are reported and no "inc" entry follows.
                    s.prop32(w, XA_WM_NORMAL_HINTS, 41, {0x70, 0, 0, 0, 0, 30, 40, 300, 400});
                },
                {"create w 12,22 100x50 NORMAL", "mask w 0", "min w 30x40", "max w 300x400",
                 "move w 10,20 104x54 bw 2", "map w", "conf w 80000000"}},
        MapCase{"SizeHintsOf11Words", WindowManager::NATIVE, false,
                [](WmHooksServer& s, WindowPtr w) {
                    // The same flags with all the words present: the last two, 7 and 9, now give
                    // "inc w 7x9" after the minimum and maximum.
                    s.prop32(w, XA_WM_NORMAL_HINTS, 41, {0x70, 0, 0, 0, 0, 30, 40, 300, 400, 7, 9});
                },
                {"create w 12,22 100x50 NORMAL", "mask w 0", "min w 30x40", "max w 300x400", "inc w 7x9",
                 "move w 10,20 104x54 bw 2", "map w", "conf w 80000000"}},
        // Flags without the words they need, and a minimum of 6 words, give nothing.
        MapCase{"SizeHintsTooShort", WindowManager::NATIVE, false,
                [](WmHooksServer& s, WindowPtr w) { s.prop32(w, XA_WM_NORMAL_HINTS, 41, {0x70, 0, 0, 0, 0, 30}); },
                {"create w 12,22 100x50 NORMAL", "mask w 0", "move w 10,20 104x54 bw 2", "map w", "conf w 80000000"}},
        MapCase{"TransientWithOwner", WindowManager::NATIVE, false,
                [](WmHooksServer& s, WindowPtr w) {
                    // The owner is created and mapped here, so its own signals fall before the
                    // take() of the test body and are not part of the expected list.
                    WindowPtr owner = s.window("owner", 0, 0, 50, 50);
                    s.map(owner);
                    // The property holds the owner's id, which is what ties the two windows:
                    // "child owner w" is logged right after the creation and before the mask.
                    s.prop32(w, XA_WM_TRANSIENT_FOR, 33, {CARD32(owner->drawable.id)});
                },
                {"create w 12,22 100x50 NORMAL", "child owner w", "mask w 0", "move w 10,20 104x54 bw 2", "map w",
                 "conf w 80000000"}},
        MapCase{"IconWindow", WindowManager::NATIVE, false,
                [](WmHooksServer& s, WindowPtr w) {
                    // No window with the id 0x777 is made; the name just lets the log print "icon"
                    // for it. The fifth word of the hints is the icon window, and mapping w has
                    // the GUI window of that id destroyed.
                    s.rename(0x777, "icon");
                    s.prop32(w, XA_WM_HINTS, XA_WM_HINTS, {WmIconWindowHint, 0, 0, 0, 0x777, 0, 0, 0, 0});
                },
                {"create w 12,22 100x50 NORMAL", "mask w 0", "destroy icon", "move w 10,20 104x54 bw 2", "map w",
                 "conf w 80000000"}},
        // A desktop window is announced as a backdrop by the type check, by its entry
        // in the backdrop list, and by the map.
        MapCase{"DesktopType", WindowManager::NATIVE, false,
                [](WmHooksServer& s, WindowPtr w) {
                    // The desktop type changes the style and not the geometry: the window is still
                    // created as NORMAL with its inside rectangle.
                    s.prop32(w, XA_NET_WM_WINDOW_TYPE, 4, {XA_NET_WM_WINDOW_TYPE_DESKTOP});
                },
                {"create w 12,22 100x50 NORMAL", "style w BACKDROP", "style w BACKDROP", "style w BACKDROP",
                 "mask w 0", "move w 10,20 104x54 bw 2", "map w", "conf w 80000000"}},
        // The session's own window manager: every window a popup, and the stack
        // re-sent after the map.
        MapCase{"SessionWindowManager", WindowManager::X, false, nullptr,
                {"create w 10,20 104x54 POPUP", "style w POPUP", "move w 10,20 104x54 bw 2", "map w",
                 "conf w 80000000", "below w 0", "focus w"}},
        // An override-redirect window after a normal one was mapped gets the window
        // level; the stack sync starts at the topmost normal window.
        MapCase{"SessionWindowManagerLevel", WindowManager::X, true,
                [](WmHooksServer& s, WindowPtr) {
                    // This window is created after w and therefore starts above it. Moving it
                    // below leaves the override-redirect w on top with a mapped normal window
                    // beneath, the arrangement in which w gets "level w 1" and the sync skips w to
                    // begin at "other".
                    WindowPtr other = s.window("other", 0, 0, 50, 50);
                    s.map(other);
                    s.configureWindow(other, CWStackMode, {Below});
                },
                {"create w 10,20 104x54 POPUP", "style w POPUP", "level w 1", "move w 10,20 104x54 bw 2", "map w",
                 "conf w 80000000", "below other 0", "focus other"}},
        MapCase{"WhileDownCalling", WindowManager::NATIVE, false,
                [](WmHooksServer&, WindowPtr) { bDownCalling = 1; }, {}}),
    [](const testing::TestParamInfo<MapCase>& i) { return std::string(i.param.name); });

// A transient-for value that names no window of the test still counts as a request to be
// transient: there is no owner to attach to, and the window's level becomes 1 instead.
TEST(WindowHooks, TransientWithoutOwnerIsMarked) {
    WmHooksServer s;
    WindowPtr w = s.window("w", 0, 0, 40, 40);
    s.prop32(w, XA_WM_TRANSIENT_FOR, 33, {0x123456});
    s.map(w);
    EXPECT_EQ(w->devPriv.level, 1);
    // A transient-for of format 8 counts as absent.
    WindowPtr v = s.window("v", 0, 0, 40, 40);
    // The single byte of value 1 must not be read as a window id. The level stays 0, as for a
    // window without the property.
    s.propRaw(v, XA_WM_TRANSIENT_FOR, 8, {1});
    s.map(v);
    EXPECT_EQ(v->devPriv.level, 0);
}

// The child is mapped before its parent and disappears together with it, yet one "destroy" is
// expected: a window that is not a child of the root has no GUI window of its own.
TEST(WindowHooks, UnmapDestroysTheGuiWindow) {
    WmHooksServer s;
    WindowPtr w = s.window("w", 0, 0, 40, 40);
    WindowPtr child = s.window("child", 0, 0, 10, 10, 0, false, w);
    s.map(child);
    s.map(w);
    s.take();
    s.unmap(w);
    EXPECT_EQ(s.take(), Log({"destroy w"}));
}

// In the log "below x y" puts x directly under y, and 0 for y means the top. Creation order makes
// the stack c, b, a from the top; once c is gone the sync sends b to the top, gives it the focus
// and puts a under b.
TEST(WindowHooks, UnmapUnderTheSessionWindowManagerResyncsTheStack) {
    WmHooksServer s(WindowManager::X);
    WindowPtr a = s.window("a", 0, 0, 40, 40);
    WindowPtr b = s.window("b", 0, 0, 40, 40);
    WindowPtr c = s.window("c", 0, 0, 40, 40);
    s.map(a);
    s.map(b);
    s.map(c);
    s.take();
    s.unmap(c);
    EXPECT_EQ(s.take(), Log({"destroy c", "below b 0", "focus b", "below a b"}));
}

// Each kind of change is tried with the flag set: move, resize, restack, focus, minimise, unmap
// and destruction. The flag is cleared before the check so that the fixture's shutdown and later
// tests run without it.
TEST(WindowHooks, NothingWhileDownCalling) {
    WmHooksServer s;
    WindowPtr a = s.window("a", 0, 0, 40, 40);
    WindowPtr b = s.window("b", 0, 0, 40, 40);
    s.map(a);
    s.map(b);
    s.take();
    bDownCalling = 1;
    s.configureWindow(a, CWX | CWY, {5, 6});
    s.configureWindow(a, CWWidth | CWHeight, {60, 70});
    s.configureWindow(a, CWStackMode, {Above});
    linuxSetFocus(a);
    linuxMinimize(a);
    s.unmap(b);
    // Destroys b through the resource table, so the pointer must not be used after this line.
    FreeResource(b->drawable.id, 0);
    bDownCalling = 0;
    EXPECT_EQ(s.take(), Log({}));
}

// The reported size adds the border on both sides: 100 + 2*3 = 106 by 50 + 2*3 = 56 after the
// move, and 80 + 6 = 86 by 60 + 6 = 66 after the resize. The position is the outer corner, taken
// over as requested.
TEST(WindowHooks, MovesAndResizesReportTheRectangleWithTheBorder) {
    WmHooksServer s;
    WindowPtr w = s.window("w", 10, 20, 100, 50, 3);
    WindowPtr hidden = s.window("hidden", 0, 0, 40, 40);
    s.map(w);
    s.take();
    s.configureWindow(w, CWX | CWY, {30, 40});
    EXPECT_EQ(s.take(), Log({"move w 30,40 106x56 bw 3"}));
    s.configureWindow(w, CWWidth | CWHeight, {80, 60});
    // Only the last entry is compared, so a resize may log others before it. The assertion keeps
    // back() from being called on an empty log.
    const Log resized = s.take();
    ASSERT_FALSE(resized.empty());
    EXPECT_EQ(resized.back(), "move w 30,40 86x66 bw 3");
    // Windows that are not shown raise nothing.
    s.configureWindow(hidden, CWX | CWY | CWWidth, {1, 2, 3});
    EXPECT_EQ(s.take(), Log({}));
}

TEST(WindowHooks, PendingLocalMoveTakesTheCaptionOffUnderTheLocalWindowManager) {
    WmHooksServer s;
    engineGuiCalls.qorgtkGetWindowCaptionHeight = [] { return 25; };
    WindowPtr w = s.window("w", 10, 40, 100, 50);
    s.map(w);
    s.take();
    // Set by hand to put the window in the state of a pending local move. The request changes x
    // alone, yet the reported y drops by the caption height the double returns: 40 - 25 = 15.
    w->devPriv.xyDirty = 1;
    s.configureWindow(w, CWX, {12});
    EXPECT_EQ(s.take(), Log({"move w 12,15 100x50 bw 0"}));
}

// These are globals because the screen's position procedure is a plain function pointer, which
// cannot carry a capture.
int positionCalls = 0;
PositionWindowProcPtr realPosition = nullptr;
// Counts and then passes the call on with its result, so the move is still carried out.
// realPosition has to be set before this goes into the screen's slot.
Bool countingPosition(WindowPtr w, int x, int y) {
    positionCalls++;
    return realPosition(w, x, y);
}

TEST(WindowHooks, IgnoredMoveRequestsDoNotReachThePositionProcedure) {
    WmHooksServer s;
    WindowPtr w = s.window("w", 10, 20, 100, 50);
    s.map(w);
    s.take();
    realPosition = linuxScreen.PositionWindow;
    linuxScreen.PositionWindow = countingPosition;
    positionCalls = 0;
    // The flag must stop the request before the position procedure, so both the count and the log
    // stay empty. The second request, with the flag cleared, reaches the counter once, which shows
    // that the zero did not come from a wrapper that was never called.
    fIgnoreMoveRequest = 1;
    s.configureWindow(w, CWX | CWY, {30, 40});
    EXPECT_EQ(positionCalls, 0);
    EXPECT_EQ(s.take(), Log({}));
    fIgnoreMoveRequest = 0;
    s.configureWindow(w, CWX | CWY, {50, 60});
    EXPECT_EQ(positionCalls, 1);
    EXPECT_EQ(s.take(), Log({"move w 50,60 100x50 bw 0"}));
    // linuxScreen is a global that outlives this fixture, so the real procedure goes back in for
    // later tests.
    linuxScreen.PositionWindow = realPosition;
}

// The stack starts as b, a from the top. Raising a gives "below a 0", the top of the stack;
// lowering it gives "below a b", under its new upper neighbour. Here a "conf" entry follows each
// restack, unlike under the session's window manager in the next test.
TEST(WindowHooks, RestackUnderTheLocalWindowManager) {
    WmHooksServer s;
    WindowPtr a = s.window("a", 0, 0, 40, 40);
    WindowPtr b = s.window("b", 0, 0, 40, 40);
    s.map(a);
    s.map(b);
    s.take();
    s.configureWindow(a, CWStackMode, {Above});
    EXPECT_EQ(s.take(), Log({"below a 0", "conf a 40000000"}));
    s.configureWindow(a, CWStackMode, {Below});
    EXPECT_EQ(s.take(), Log({"below a b", "conf a 40000000"}));
}

TEST(WindowHooks, RestackNextToADockRaisesTheWindowsAboveBackInOrder) {
    WmHooksServer s(WindowManager::X);
    WindowPtr a = s.window("a", 0, 0, 40, 40);
    WindowPtr dock = s.window("dock", 0, 0, 40, 40);
    WindowPtr b = s.window("b", 0, 0, 40, 40);
    // The dock type is found on the first child of a frame as well.
    WindowPtr inner = s.window("inner", 0, 0, 10, 10, 0, false, dock);
    // The dock atom is the second entry of the list, so a look at the first entry alone would miss
    // it.
    s.prop32(inner, XA_NET_WM_WINDOW_TYPE, 4, {94, XA_NET_WM_WINDOW_TYPE_DOCK});
    s.map(a);
    s.map(dock);
    s.map(b);
    s.take();
    // Stack (top first): b dock a.  a goes to the top: nothing of a dock.
    s.configureWindow(a, CWStackMode, {Above});
    // The stack is now a, b, dock from the top. A raise to the top needs a single entry even
    // though a dock is in the stack.
    EXPECT_EQ(s.take(), Log({"below a 0"}));
    // a dock b: b goes directly below the dock, which is raised back above it.
    s.configureWindow(b, CWSibling | CWStackMode, {dock->drawable.id, Below});
    // Three steps give the order a, dock, b: b is sent to the top, the dock is raised above b,
    // then a above the dock. The windows over b come back from the lowest upwards, each placed on
    // the one just raised.
    EXPECT_EQ(s.take(), Log({"below b 0", "above dock b", "above a dock"}));
    // With a on top there is nothing to raise back and nothing is logged. For the dock, one below
    // it, the same steps run with a as the one window to restore.
    beNiceToDocks(a);
    EXPECT_EQ(s.take(), Log({}));
    beNiceToDocks(dock);
    EXPECT_EQ(s.take(), Log({"below dock 0", "above a dock"}));
}

// The windows are never mapped, so focus and minimise are shown not to depend on that. A child of
// another window and an InputOnly window leave both LastFocusID and the log alone.
TEST(WindowHooks, FocusAndMinimiseOfTopLevelWindowsOnly) {
    WmHooksServer s;
    WindowPtr w = s.window("w", 0, 0, 40, 40);
    WindowPtr child = s.window("child", 0, 0, 10, 10, 0, false, w);
    WindowPtr input = s.window("input", 0, 0, 10, 10, 0, false, nullptr, InputOnly);
    LastFocusID = 0;
    linuxSetFocus(w);
    EXPECT_EQ(LastFocusID, CARD32(w->drawable.id));
    linuxSetFocus(child);
    linuxSetFocus(input);
    EXPECT_EQ(LastFocusID, CARD32(w->drawable.id));
    linuxMinimize(w);
    linuxMinimize(child);
    EXPECT_EQ(s.take(), Log({"focus w", "minimize w"}));
    // In single-window mode no window is a top-level window.
    s.configure(false, 0);
    linuxSetFocus(w);
    EXPECT_EQ(s.take(), Log({}));
}

TEST(WindowHooks, DestroyOfAMappedTopLevel) {
    WmHooksServer s;
    WindowPtr w = s.window("w", 0, 0, 40, 40);
    s.map(w);
    s.take();
    FreeResource(w->drawable.id, 0);
    // Deleting a mapped window unmaps it first, and the unmap already destroys the GUI window; the
    // destruction itself then logs the second entry.
    EXPECT_EQ(s.take(), Log({"destroy w", "destroy w"}));
}

TEST(WindowHooks, ReparentToAndFromTheRoot) {
    WmHooksServer s;
    WindowPtr frame = s.window("frame", 0, 0, 100, 100);
    WindowPtr w = s.window("w", 5, 5, 40, 40, 0, false, frame);
    // The frame stays unmapped, so that no window of this tree has a pixmap of its
    // own that the relinking below would leave behind.
    s.map(w);
    // A precondition for what follows: w has no damage record while it is a child of the frame, so
    // one found later must come from the reparent hook.
    ASSERT_EQ(w->devPriv.pDamage, nullptr);
    s.take();
    // The tree is relinked the way the reparent request does, then the screen told.
    auto relink = [](WindowPtr win, WindowPtr parent) {
        // The old parent is kept because the hook is given it as the prior parent, and the link is
        // overwritten below.
        WindowPtr old = win->parent;
        // The old parent's ends and the neighbours are repaired while win still holds its old
        // sibling links; resetting those first would lose the way to the neighbours.
        if (old->firstChild == win) old->firstChild = win->nextSib;
        if (old->lastChild == win) old->lastChild = win->prevSib;
        if (win->nextSib) win->nextSib->prevSib = win->prevSib;
        if (win->prevSib) win->prevSib->nextSib = win->nextSib;
        win->parent = parent;
        win->prevSib = nullptr;
        // Inserted as the first child, which is the top of the new parent's stack. Under a parent
        // without children it becomes the last child too.
        win->nextSib = parent->firstChild;
        if (parent->firstChild) parent->firstChild->prevSib = win;
        else parent->lastChild = win;
        parent->firstChild = win;
        return old;
    };
    // The hook is called as the layer above it calls it, that layer's slot kept.
    const ReparentWindowProcPtr top = s.screen->ReparentWindow;
    auto reparented = [&](WindowPtr prior) {
        // linuxReparentWindow sits in the slot just for the call. Putting the upper layer's
        // pointer back keeps that layer in the chain for later window operations.
        s.screen->ReparentWindow = linuxReparentWindow;
        linuxReparentWindow(w, prior);
        s.screen->ReparentWindow = top;
    };
    WindowPtr prior = relink(w, s.screen->root);
    reparented(prior);
    EXPECT_NE(w->devPriv.pDamage, nullptr) << "a new child of the root gets its damage record";
    // The frame is at 0,0 without a border, so w keeps the position 5,5 on the screen although the
    // relinking updates no coordinates.
    EXPECT_EQ(s.take(), Log({"create w 5,5 40x40 NORMAL"}));
    prior = relink(w, frame);
    reparented(prior);
    // Leaving the root takes the GUI window away, the reverse of the creation above.
    EXPECT_EQ(s.take(), Log({"destroy w"}));
    prior = relink(w, s.screen->root);
    // Outside multiple-window mode the same move to the root must raise nothing. The mode is set
    // back to 1 afterwards, since it is a global.
    bMultipleWindowMode = 0;
    reparented(prior);
    EXPECT_EQ(s.take(), Log({}));
    bMultipleWindowMode = 1;
}

// The root's map, in both window modes.
struct RootCase {
    const char* name;
    bool multiple;
    // Not the value that gets logged: 0 gives "scale root 0", 1 gives 2 and 2 gives 3. In
    // multiple-window mode, where the case passes -1, no scale entry is expected.
    int scalingMode;
    int fullScreen;         // what the GUI says of the root window
    int configFullScreen;   // the configuration's "FullScreen"
    // Creation, title and scale belong to the first map; the second list holds what is repeated
    // each time the root is mapped again.
    Log first, second;      // the first map, and a later one
};

// One run per RootCase, each mapping the same root twice.
class RootMap : public testing::TestWithParam<RootCase> {};

TEST_P(RootMap, Signals) {
    const RootCase& c = GetParam();
    WmHooksServer s(c.multiple ? WindowManager::NATIVE : WindowManager::SINGLE, c.multiple);
    s.configure(c.multiple, c.configFullScreen);
    s.scalingMode = c.scalingMode;
    s.fullScreen = c.fullScreen;
    WindowPtr root = s.screen->root;
    // A zero rootID makes the next map the first one. The map stores the root's id there, and the
    // second map, finding it set, creates nothing again.
    rootID = 0;
    root->drawable.id = 0x300;
    s.rename(0x300, "root");
    auto remap = [&] {
        // Both flags are cleared by hand because mapping a window that already counts as mapped
        // would do nothing.
        root->mapped = FALSE;
        root->realized = FALSE;
        s.map(root);
    };
    remap();
    EXPECT_EQ(s.take(), c.first);
    EXPECT_EQ(rootID, 0x300u);
    remap();
    EXPECT_EQ(s.take(), c.second);
    // The root's destruction forgets it; the server's shutdown makes it.
    root->drawable.id = 0;
}

// The GUI's state and the configuration decide together in single-window mode. Not full screen:
// the root is moved and mapped, followed by a full-screen entry. Full screen but not configured
// so: restoreFromFullScreen replaces the move and map. Full screen in both: nothing beyond the
// first-time setup, so the later map is silent.
INSTANTIATE_TEST_SUITE_P(
    WindowHooks, RootMap,
    testing::Values(
        RootCase{"MultipleWindowMode", true, -1, 0, 0,
                 {"create root 0,0 640x480 ROOT", "title root \"Desk\"", "unmap root"}, {"unmap root"}},
        RootCase{"SingleFixed", false, 0, 0, 1,
                 {"create root 0,0 640x480 ROOT", "title root \"Desk\"", "scale root 0", "move root 0,0 640x480 bw 0",
                  "map root", "fullscreen root 1"},
                 {"move root 0,0 640x480 bw 0", "map root", "fullscreen root 1"}},
        RootCase{"SingleScaled", false, 1, 0, 0,
                 {"create root 0,0 640x480 ROOT", "title root \"Desk\"", "scale root 2", "move root 0,0 640x480 bw 0",
                  "map root", "delayToggleFullScreen root"},
                 {"move root 0,0 640x480 bw 0", "map root", "delayToggleFullScreen root"}},
        RootCase{"SingleDynamic", false, 2, 0, 0,
                 {"create root 0,0 640x480 ROOT", "title root \"Desk\"", "scale root 3", "move root 0,0 640x480 bw 0",
                  "map root", "fullscreen root 0"},
                 {"move root 0,0 640x480 bw 0", "map root", "fullscreen root 0"}},
        RootCase{"SingleLeavingFullScreen", false, 0, 1, 0,
                 {"create root 0,0 640x480 ROOT", "title root \"Desk\"", "scale root 0",
                  "restoreFromFullScreen root 0,0 640x480"},
                 {"restoreFromFullScreen root 0,0 640x480"}},
        RootCase{"SingleStayingFullScreen", false, 0, 1, 1,
                 {"create root 0,0 640x480 ROOT", "title root \"Desk\"", "scale root 0"}, {}}),
    [](const testing::TestParamInfo<RootCase>& i) { return std::string(i.param.name); });

TEST(WindowHooks, RootScaledWithAspectRatio) {
    WmHooksServer s(WindowManager::SINGLE, false);
    cJSON* cfg = cJSON_CreateObject();
    cJSON_AddNumberToObject(cfg, "MultipleWindowMode", 0);
    // Built by hand because the fixture's configure() takes only the window mode and the
    // full-screen setting. The assertion below makes sure that the loaded configuration really has
    // the ratio on.
    cJSON_AddNumberToObject(cfg, "AspectRatio", 1);
    XCONFIGsetRoot(cfg);
    XCONFIGload();
    ASSERT_TRUE(XCONFIGget()->m_bAspectRatio);
    s.scalingMode = 1;
    WindowPtr root = s.screen->root;
    rootID = 0;
    root->drawable.id = 0x300;
    root->mapped = root->realized = FALSE;
    s.map(root);
    const Log log = s.take();
    ASSERT_GE(log.size(), 3u);
    // Entries 0 and 1 are the creation and the title. The root was given no name here, so its id
    // prints as 300. Scaling mode 1 gives 1 with the aspect ratio kept, against 2 in the
    // SingleScaled case.
    EXPECT_EQ(log[2], "scale 300 1");
    root->drawable.id = 0;
}

TEST(WindowHooks, RootDestroyForgetsTheRoot) {
    WmHooksServer s;
    rootID = 0x300;
    // Only the signal is raised; the root window itself stays alive for the fixture to shut down.
    destroyWindowSignal(s.screen->root, 0);
    EXPECT_EQ(rootID, 0u);
    EXPECT_EQ(s.take(), Log({"destroy root"}));
}

TEST(WindowHooks, LogTexts) {
    WmHooksServer s(WindowManager::X);
    WindowPtr a = s.window("a", 10, 20, 100, 50, 2);
    WindowPtr b = s.window("b", 0, 0, 40, 40);
    s.map(a);
    s.map(b);
    // Starts after the two maps, so the texts searched for below come from the calls that follow.
    CapturedLog log;
    s.configureWindow(a, CWX | CWY, {30, 40});
    s.configureWindow(a, CWWidth, {90});
    linuxSetFocus(a);
    // The sync covers the whole stack from the top, whichever window is passed: b, created last,
    // is numbered 1 and a is numbered 2. For the raise that follows, b is likewise the "Prev" of
    // a, the sibling above it.
    linuxSyncXStack(a);
    linuxRaiseAbove2(a);
    char text[128];
    snprintf(text, sizeof text, "linuxPos %x:+30+40+104x54-2\n", unsigned(a->drawable.id));
    EXPECT_TRUE(log.contains(text)) << text;
    snprintf(text, sizeof text, "linuxMoveSize %x:+30+40+94x54-2\n", unsigned(a->drawable.id));
    EXPECT_TRUE(log.contains(text)) << text;
    snprintf(text, sizeof text, "Set Focus %x\n", unsigned(a->drawable.id));
    EXPECT_TRUE(log.contains(text)) << text;
    snprintf(text, sizeof text, "Sync to X %x\n", unsigned(a->drawable.id));
    EXPECT_TRUE(log.contains(text)) << text;
    snprintf(text, sizeof text, "X 1 %x\n", unsigned(b->drawable.id));
    EXPECT_TRUE(log.contains(text)) << text;
    snprintf(text, sizeof text, "X 2 %x\n", unsigned(a->drawable.id));
    EXPECT_TRUE(log.contains(text)) << text;
    snprintf(text, sizeof text, "Raise2 %x Prev %x\n", unsigned(a->drawable.id), unsigned(b->drawable.id));
    EXPECT_TRUE(log.contains(text)) << text;
}

TEST(WindowHooks, InstallerFillsTheLocalEventEntries) {
    // The table in use before the test is kept and put back at the end, so that later tests find
    // the hooks they had.
    const DdxHooks* saved = ddxHooks();
    ddxInstall();
    ASSERT_NE(ddxHooks(), nullptr);
    EXPECT_EQ(ddxHooks()->beNiceToDocks, &beNiceToDocks);
    EXPECT_EQ(ddxHooks()->linuxSetFocus, &linuxSetFocus);
    ddxInstallHooks(saved);
}

}  // namespace
}  // namespace qortest
