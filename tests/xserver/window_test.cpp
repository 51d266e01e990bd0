// The window tree in-process over the stand-in screen: root set-up, creation checks,
// attribute changes, the order of the window-management calls, WindowsRestructured,
// configure rules, gravity, stacking and the release of everything a window holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "xserver/include/property.h"
#include "xserver/tree_fixture.h"

namespace {

using qortest::TreeServer;
using qortest::restructuredCount;
using qortest::xscreenLog;

// Returns the logged screen calls named in kept, in the order made, and empties the whole log,
// including the names it drops. The result therefore holds what happened since the log was last
// emptied, and tests also call this just to throw away the calls made by their set-up.
std::vector<std::string> windowCalls() {
    static const char* const kept[] = {"MarkOverlappedWindows", "MarkWindow",      "ValidateTree",
                                       "HandleExposures",       "RealizeWindow",   "UnrealizeWindow",
                                       "MarkUnrealizedWindow",  "WindowExposures", "RestackWindow",
                                       "MoveWindow",            "ResizeWindow",    "ChangeBorderWidth",
                                       "CreateWindow",          "ChangeWindowAttributes", "PaintWindow border"};
    std::vector<std::string> out;
    for (const std::string& s : xscreenLog().calls)
        if (std::find(std::begin(kept), std::end(kept), s) != std::end(kept)) out.push_back(s);
    xscreenLog().calls.clear();
    return out;
}

// Lists the children of parent from the top of the stack to the bottom. firstChild is the topmost
// window, and nextSib leads downwards.
std::vector<WindowPtr> stack(WindowPtr parent) {
    std::vector<WindowPtr> v;
    for (WindowPtr w = parent->firstChild; w; w = w->nextSib) v.push_back(w);
    // The links agree both ways.
    std::vector<WindowPtr> back;
    // Walking up from lastChild while inserting at the front gives the same top-first order, so
    // the two lists can be compared directly. A link repaired in one direction but not the other
    // makes them differ.
    for (WindowPtr w = parent->lastChild; w; w = w->prevSib) back.insert(back.begin(), w);
    EXPECT_EQ(v, back);
    return v;
}

TEST(WindowTree, RootIsMappedWithItsCursorAndIsNoResource) {
    // The log outlives a single server, so it has to be emptied before the fixture is built. Root
    // set-up runs while TreeServer is constructed, and its calls are what the end of this test
    // compares.
    xscreenLog().calls.clear();
    TreeServer s;
    WindowPtr root = s.root;
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->drawable.id, 0u);
    EXPECT_TRUE(root->mapped && root->realized && root->viewable);
    EXPECT_EQ(root->background.pixel, s.screen->blackPixel);
    EXPECT_EQ(root->optional->cursor, rootCursor);
    // One of the two references is held by the root window's optional record.
    EXPECT_EQ(rootCursor->refcnt, 2);
    EXPECT_EQ(root->optional->visual, s.screen->rootVisual);
    EXPECT_EQ(root->drawable.width, 1024);
    EXPECT_EQ(xscreenLog().lastAttributeMask, 0x404Au);
    EXPECT_EQ(s.screen->backingStoreSupport, Always);
    WindowPtr found;
    // The root's drawable id is 0 and it is not entered as a resource, so looking up id 0 finds
    // nothing.
    EXPECT_EQ(dixLookupWindow(&found, 0, s.client(1), DixReadAccess), BadWindow);
    // The root's own map makes no WindowsRestructured call.
    EXPECT_EQ(restructuredCount(), 0);
    const std::vector<std::string> calls = windowCalls();
    const std::vector<std::string> expected = {"CreateWindow", "ChangeWindowAttributes", "RealizeWindow",
                                               "WindowExposures"};
    EXPECT_EQ(calls, expected);
}

TEST(WindowTree, CreateChecksInOrder) {
    TreeServer s;
    // Serves as the parent for the row that needs an input-only parent, and is also one of the
    // children counted at the end.
    WindowPtr inputOnly = s.window(s.root, 0, 0, 10, 10, 0, InputOnly);
    ASSERT_NE(inputOnly, nullptr);
    struct Row {
        const char* what;
        bool underInputOnly;
        // For the class, 0 is CopyFromParent, 1 InputOutput and 2 InputOnly, so 3 is the first
        // value out of range. Depth 0 and visual 0 likewise mean the parent's.
        unsigned w, bw, cls;
        Mask mask;
        int depth;
        VisualID visual;
        int error;
        XID errorValue;  // checked for BadValue
    } rows[] = {
        {"width 0", false, 0, 0, 1, 0, 0, 0, BadValue, 0},
        {"class 3", false, 10, 0, 3, 0, 0, 0, BadValue, 3},
        {"input-only with a border", false, 10, 1, 2, 0, 0, 0, BadMatch, 0},
        {"input-only with a depth", false, 10, 0, 2, 0, 24, 0, BadMatch, 0},
        {"input-output under input-only", true, 10, 0, 1, 0, 0, 0, BadMatch, 0},
        {"depth 32 without border attribute", false, 10, 0, 1, 0, 32, 0x22, BadMatch, 0},
        {"depth 32 with border pixel", false, 10, 0, 1, CWBorderPixel, 32, 0x22, Success, 0},
        {"depth 32 visual at depth 24", false, 10, 0, 1, CWBorderPixel, 24, 0x22, BadMatch, 0},
        {"unknown visual", false, 10, 0, 1, CWBorderPixel, 0, 0x99, BadMatch, 0},
        {"input-only with the depth-32 visual", false, 10, 0, 2, 0, 0, 0x22, Success, 0},
        {"copy class from parent", false, 10, 0, 0, 0, 0, 0, Success, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Neither Success nor an error code, so a creation that leaves err unwritten fails the
        // comparison below.
        int err = -1;
        // A marker no row expects. The width row expects an errorValue of 0, which a value left at
        // zero would satisfy even if the check had never stored anything.
        s.client(1)->errorValue = 12345;
        std::vector<XID> values;
        // A row that has a mask sets a single bit, so one value is enough.
        if (r.mask) values.push_back(0);
        WindowPtr w = s.window(r.underInputOnly ? inputOnly : s.root, 1, 2, r.w, 10, r.bw, r.cls, r.mask, values,
                               r.depth, r.visual, &err);
        EXPECT_EQ(err, r.error);
        // A window comes back exactly when the creation succeeds; the error rows must give a null
        // pointer.
        EXPECT_EQ(w != nullptr, r.error == Success);
        if (r.error == BadValue) {
            EXPECT_EQ(s.client(1)->errorValue, r.errorValue);
        }
        if (w && r.visual == 0x22) {
            // Another visual than the parent's: an optional record with colormap None.
            ASSERT_NE(w->optional, nullptr);
            EXPECT_EQ(w->optional->visual, 0x22u);
            EXPECT_EQ(w->optional->colormap, XID(None));
        }
        // The class is resolved at creation: the window stores the root's InputOutput, not the 0
        // that was asked for.
        if (w && r.cls == 0) {
            EXPECT_EQ(w->drawable.c_class, InputOutput);
        }
    }
    // A failing screen CreateWindow undoes the window.
    xscreenLog().failCreateWindow = true;
    int err = 0;
    EXPECT_EQ(s.window(s.root, 0, 0, 5, 5, 0, 1, 0, {}, 0, 0, &err), nullptr);
    EXPECT_EQ(err, BadAlloc);
    // The switch stays on until it is reset, and would make the next window creation fail as well.
    xscreenLog().failCreateWindow = false;
    // Four children of the root: the input-only window from the start and the three rows that
    // succeed. The refused rows and the window undone after the screen's failure must not remain
    // linked.
    EXPECT_EQ(stack(s.root).size(), 4u);
}

TEST(WindowTree, ChangeAttributesKeepsWhatWasDoneBeforeAnError) {
    TreeServer s;
    ClientPtr c = s.client(1);
    WindowPtr w = s.window(s.root, 0, 0, 20, 20, 2);
    ASSERT_NE(w, nullptr);
    const XID pixId = FakeClientID(1);
    PixmapPtr pix = s.screen->CreatePixmap(s.screen, 8, 8, 24, 0);
    // The resource table now owns the pixmap's first reference, which is the one still counted
    // once the window has let go.
    ASSERT_TRUE(AddResource(pixId, RT_PIXMAP, pix));

    // Pixmap then pixel in one call: state pixel, no pixmap bit in the copy mask, the
    // pixmap's window reference released again.
    std::vector<XID> v = {pixId, 0x123456};
    // Values are read in ascending order of the mask bits, so the pixmap is applied first and the
    // pixel then replaces it.
    EXPECT_EQ(ChangeWindowAttributes(w, CWBackPixmap | CWBackPixel, v.data(), c), Success);
    EXPECT_EQ(w->backgroundState, unsigned(BackgroundPixel));
    EXPECT_EQ(xscreenLog().lastAttributeMask, Mask(CWBackPixel));
    EXPECT_EQ(pix->refcnt, 1);

    struct Row {
        Mask mask;
        std::vector<XID> values;
        int error;
        // For an unknown bit this is the whole mask, and for a bad value the value as it was read.
        // Override-redirect 0x102 is cut to one byte before the check, so it is refused and
        // reported as 2.
        XID errorValue;
        // Holds the bits finished before the error. With CWBackPixel | CWBitGravity and values 1
        // and 11, the pixel is stored, gravity 11 is beyond the last valid one (10), and the
        // screen hears CWBackPixel alone. The screen is told even when nothing was finished: the
        // first row expects 0 where the call before it had left CWBackPixel.
        Mask copyMask;  // what the screen was told
    } rows[] = {
        {0x8000, {0}, BadValue, 0x8000, 0},
        {CWBitGravity | 0x8000, {3, 0}, BadValue, CWBitGravity | 0x8000, CWBitGravity},
        {CWBackPixel | CWBitGravity, {1, 11}, BadValue, 11, CWBackPixel},
        {CWBackingStore, {3}, BadValue, 3, 0},
        {CWOverrideRedirect, {0x102}, BadValue, 2, 0},
        {CWSaveUnder | CWCursor, {1, 0x7777}, BadCursor, 0x7777, CWSaveUnder},
        {CWBackPixmap, {0x7777}, BadPixmap, 0x7777, 0},
        {CWBorderPixmap, {pixId}, Success, 0, CWBorderPixmap},
        {CWBorderPixmap, {CopyFromParent}, Success, 0, CWBorderPixel},
        {CWColormap, {0x7777}, BadColor, 0x7777, 0},
        {CWEventMask | CWDontPropagate, {0xFFFFFF, 0}, Success, 0, CWEventMask | CWDontPropagate},
        {CWBackingPlanes | CWBackingPixel, {~0u, 0}, Success, 0, CWBackingPlanes | CWBackingPixel},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "mask 0x" << std::hex << r.mask);
        c->errorValue = 0;
        // ChangeWindowAttributes takes a pointer to non-const values, while the rows are const
        // here.
        std::vector<XID> values = r.values;
        EXPECT_EQ(ChangeWindowAttributes(w, r.mask, values.data(), c), r.error);
        if (r.error != Success && r.error != BadMatch) {
            EXPECT_EQ(c->errorValue, r.errorValue);
        }
        EXPECT_EQ(xscreenLog().lastAttributeMask, r.copyMask);
    }
    // Both values come from requests that ended in an error: gravity 3 was stored before the
    // unknown bit was met, and save-under before the bad cursor. The later gravity 11 left the 3
    // in place.
    EXPECT_EQ(w->bitGravity, 3u);
    EXPECT_TRUE(w->saveUnder);
    EXPECT_EQ(w->optional, nullptr) << "default backing values need no optional record";
    // A border change of a viewable window with a border repaints the border.
    MapWindow(w, c);
    // Mapping makes screen calls of its own, which must not appear in the list compared below.
    xscreenLog().calls.clear();
    v = {0xFF};
    ChangeWindowAttributes(w, CWBorderPixel, v.data(), c);
    EXPECT_EQ(windowCalls(), std::vector<std::string>({"ChangeWindowAttributes", "PaintWindow border"}));
    // The input-only rule.
    WindowPtr io = s.window(s.root, 0, 0, 5, 5, 0, InputOnly);
    v = {0};
    // An input-only window has no background, so the attribute is refused whatever its value.
    // Window gravity and override-redirect are among those it may have.
    EXPECT_EQ(ChangeWindowAttributes(io, CWBackPixel, v.data(), c), BadMatch);
    v = {5, 1};
    EXPECT_EQ(ChangeWindowAttributes(io, CWWinGravity | CWOverrideRedirect, v.data(), c), Success);
}

TEST(WindowTree, CursorChangesCountRestructuringAndReferences) {
    TreeServer s;
    ClientPtr c = s.client(1);
    CursorMetricRec cm = {1, 1, 0, 0};
    CursorPtr cur;
    ASSERT_EQ(AllocARGBCursor(nullptr, nullptr, nullptr, &cm, 0, 0, 0, 0, 0, 0, &cur, c, 0), Success);
    const XID curId = FakeClientID(1);
    // The resource table holds the cursor's first reference, so a count of 2 below means that the
    // window has taken one of its own.
    ASSERT_TRUE(AddResource(curId, RT_CURSOR, cur));
    WindowPtr parent = s.window(s.root, 0, 0, 50, 50);
    WindowPtr child = s.window(parent, 0, 0, 5, 5);
    // A window whose cursor is None and which has no optional record gets None again,
    // then a cursor: nothing to release, nothing restructured while unmapped.
    std::vector<XID> v = {None};
    EXPECT_EQ(ChangeWindowAttributes(parent, CWCursor, v.data(), c), Success);
    v = {curId};
    EXPECT_EQ(ChangeWindowAttributes(parent, CWCursor, v.data(), c), Success);
    EXPECT_EQ(cur->refcnt, 2);
    EXPECT_EQ(restructuredCount(), 0);
    EXPECT_EQ(wCursor(child), nullptr) << "a new window's cursor is None";
    MapWindow(parent, c);
    // Mapping the parent has itself counted as restructuring, so the counter starts again from
    // zero before the cursor changes are measured.
    restructuredCount() = 0;
    // The same cursor again changes nothing.
    EXPECT_EQ(ChangeWindowAttributes(parent, CWCursor, v.data(), c), Success);
    EXPECT_EQ(restructuredCount(), 0);
    EXPECT_EQ(cur->refcnt, 2);
    v = {None};
    EXPECT_EQ(ChangeWindowAttributes(parent, CWCursor, v.data(), c), Success);
    EXPECT_EQ(restructuredCount(), 1);
    // Setting None released the window's reference, leaving the resource's.
    EXPECT_EQ(cur->refcnt, 1);
    EXPECT_TRUE(parent->cursorIsNone);
    // The root's None is the root cursor.
    EXPECT_EQ(ChangeWindowAttributes(s.root, CWCursor, v.data(), c), Success);
    EXPECT_EQ(s.root->optional->cursor, rootCursor);
}

TEST(WindowTree, RestructuredCallsAndWindowManagementOrder) {
    TreeServer s;
    ClientPtr c = s.client(1);
    WindowPtr top = s.window(s.root, 0, 0, 100, 100);
    WindowPtr child = s.window(top, 5, 5, 10, 10);
    WindowPtr other = s.window(s.root, 50, 50, 100, 100);
    // Discards the calls made by creating the three windows.
    windowCalls();
    struct Step {
        const char* what;
        // The steps share the windows and run in order, each starting from the state the one
        // before left. Mapping child while top is unmapped only sets its flag, which is why
        // mapping top afterwards logs RealizeWindow twice, once for top and once for child.
        std::function<void()> run;
        int restructured;
        std::vector<std::string> calls;
    } steps[] = {
        {"map a child of an unmapped parent", [&] { MapWindow(child, c); }, 0, {}},
        {"map the parent", [&] { MapWindow(top, c); }, 1,
         {"RealizeWindow", "RealizeWindow", "MarkOverlappedWindows", "ValidateTree", "HandleExposures"}},
        {"map it again", [&] { MapWindow(top, c); }, 0, {}},
        {"map a sibling", [&] { MapWindow(other, c); }, 1,
         {"RealizeWindow", "MarkOverlappedWindows", "ValidateTree", "HandleExposures"}},
        {"restack to the bottom",
         [&] {
             // Without a sibling, Below means the bottom of the stack. The window was created last
             // and so starts on top, which makes this a real change of order.
             XID v[] = {Below};
             EXPECT_EQ(ConfigureWindow(other, CWStackMode, v, c), Success);
         },
         1, {"RestackWindow", "MarkOverlappedWindows", "ValidateTree", "HandleExposures"}},
        {"move (the move procedure makes its own call)",
         [&] {
             XID v[] = {7, 8};
             EXPECT_EQ(ConfigureWindow(other, CWX | CWY, v, c), Success);
         },
         0, {"MoveWindow"}},
        {"unmap from a configure", [&] { UnmapWindow(other, TRUE); }, 0,
         {"UnrealizeWindow", "MarkUnrealizedWindow"}},
        {"map back", [&] { MapWindow(other, c); }, 1,
         {"RealizeWindow", "MarkOverlappedWindows", "ValidateTree", "HandleExposures"}},
        {"unmap", [&] { UnmapWindow(other, FALSE); }, 1,
         {"MarkOverlappedWindows", "MarkWindow", "UnrealizeWindow", "MarkUnrealizedWindow", "ValidateTree",
          "HandleExposures"}},
        {"unmap again", [&] { UnmapWindow(other, FALSE); }, 0, {}},
        {"unmap the subwindows", [&] { UnmapSubwindows(top); }, 1,
         {"UnrealizeWindow", "MarkUnrealizedWindow", "MarkWindow", "ValidateTree", "HandleExposures"}},
        {"unmap the subwindows of an unrealized window", [&] { UnmapSubwindows(other); }, 0, {}},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        restructuredCount() = 0;
        st.run();
        EXPECT_EQ(restructuredCount(), st.restructured);
        // Reading the log also empties it, so the next step is compared with its own calls.
        EXPECT_EQ(windowCalls(), st.calls);
    }
    // UnmapSubwindows clears the child's own mapped flag, not just its realized state, so mapping
    // top again would not bring the child back.
    EXPECT_FALSE(child->mapped);
    // The marker left by the unmap is still there: the two steps that touch this window afterwards
    // do nothing to it.
    EXPECT_EQ(other->valdata, UnmapValData);
}

TEST(WindowTree, ConfigureRules) {
    TreeServer s;
    ClientPtr c = s.client(1);
    // The position given is that of the outer corner, so the inside starts at 10 + 2 = 12. Moving
    // to 7 with a border of 5 gives 7 + 5 = 12 again, which is why that row logs ChangeBorderWidth
    // and no move.
    WindowPtr a = s.window(s.root, 10, 10, 30, 30, 2);
    // Created after a and therefore above it, so asking for a to go below b changes nothing.
    WindowPtr b = s.window(s.root, 20, 20, 30, 30);
    WindowPtr io = s.window(s.root, 0, 0, 5, 5, 0, InputOnly);
    MapWindow(a, c);
    MapWindow(b, c);
    windowCalls();
    struct Row {
        const char* what;
        WindowPtr w;
        Mask mask;
        // Rows that succeed change a for the rows after them. The same-position row has to come
        // before the border rows, which move the outer corner from 10 to 7.
        std::vector<XID> values;
        int error;
        XID errorValue;
        std::vector<std::string> calls;
    } rows[] = {
        {"width 0", a, CWWidth, {0}, BadValue, 0, {}},
        {"sibling without stack mode", a, CWSibling, {b->drawable.id}, BadMatch, 0, {}},
        {"itself as sibling", a, CWSibling | CWStackMode, {a->drawable.id, Above}, BadMatch, 0, {}},
        {"unknown sibling", a, CWSibling | CWStackMode, {0x7777, Above}, BadWindow, 0x7777, {}},
        {"stack mode 5", a, CWStackMode, {5}, BadValue, 5, {}},
        {"unknown bit", a, 0x80, {0}, BadValue, 0x80, {}},
        {"border width of input-only", io, CWBorderWidth, {1}, BadMatch, 0, {}},
        {"same position", a, CWX | CWY, {10, 10}, Success, 0, {}},
        {"same size", a, CWWidth | CWHeight, {30, 30}, Success, 0, {}},
        {"below the window above it keeps the order", a, CWSibling | CWStackMode, {b->drawable.id, Below}, Success, 0,
         {}},
        {"border grows, inside stays", a, CWX | CWY | CWBorderWidth, {7, 7, 5}, Success, 0, {"ChangeBorderWidth"}},
        {"border alone", a, CWBorderWidth, {1}, Success, 0, {"MoveWindow"}},
        {"resize", a, CWWidth, {31}, Success, 0, {"ResizeWindow"}},
        {"root", s.root, CWX, {5}, Success, 0, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        c->errorValue = 0;
        std::vector<XID> values = r.values;
        EXPECT_EQ(ConfigureWindow(r.w, r.mask, values.data(), c), r.error);
        // These two errors carry a value for the client; a BadMatch has none to compare.
        if (r.error == BadValue || r.error == BadWindow) {
            EXPECT_EQ(c->errorValue, r.errorValue);
        }
        EXPECT_EQ(windowCalls(), r.calls);
    }
    // The border change with the inside in place left it at 12; the border alone kept
    // the outer corner at 7, moving the inside to 8.
    EXPECT_EQ(a->drawable.x, 8);
    EXPECT_EQ(a->borderWidth, 1);
}

TEST(WindowTree, GravityTranslateTable) {
    struct Row {
        unsigned gravity;
        // Size change of the parent and the expected position. Centred gravities add half the
        // change, rounded toward zero: gravity 5 with -3 gives 10 - 1 = 9 and 20 - 1 = 19, where
        // rounding down would give 8 and 18. Gravity 10 returns the old position (1, 2), and the
        // out-of-range 11 leaves the new position alone, as 0 does.
        int dw, dh, x, y;
    } rows[] = {
        {0, 7, 4, 10, 20},  {1, 7, 4, 10, 20},  {2, 7, 4, 13, 20},  {3, 7, 4, 17, 20},
        {4, 7, 4, 10, 22},  {5, -3, -3, 9, 19}, {6, 7, -5, 17, 18}, {7, 7, 4, 10, 24},
        {8, -7, 4, 7, 24},  {9, 7, 4, 17, 24},  {10, 7, 4, 1, 2},   {11, 7, 4, 10, 20},
    };
    for (const Row& r : rows) {
        int x = 0, y = 0;
        // (10, 20) is the new position and (1, 2) the old one. They differ so that the result
        // shows which of them was used.
        GravityTranslate(10, 20, 1, 2, r.dw, r.dh, r.gravity, &x, &y);
        EXPECT_EQ(x, r.x) << "gravity " << r.gravity;
        EXPECT_EQ(y, r.y) << "gravity " << r.gravity;
    }
}

TEST(WindowTree, MoveInStackReportsTheFirstChange) {
    TreeServer s;
    WindowPtr w[4];
    // A new window goes on top of its siblings, so creation order is the reverse of stacking
    // order.
    for (auto& p : w) p = s.window(s.root, 0, 0, 5, 5);
    // Stacking, top first: w3 w2 w1 w0.
    ASSERT_EQ(stack(s.root), std::vector<WindowPtr>({w[3], w[2], w[1], w[0]}));
    // The second argument is the window that is to follow directly below, with null for the
    // bottom. The result is the topmost window whose place changed: the moved window when it goes
    // up, its old next sibling when it goes down. Moving w0 down in w0 w2 w1 w3 gives w2 w0 w1 w3,
    // where w2 now holds the first changed place.
    EXPECT_EQ(MoveWindowInStack(w[2], w[1]), w[2]) << "already there";
    EXPECT_EQ(MoveWindowInStack(w[3], nullptr), w[2]) << "top to bottom: the old next sibling";
    EXPECT_EQ(stack(s.root), std::vector<WindowPtr>({w[2], w[1], w[0], w[3]}));
    EXPECT_EQ(MoveWindowInStack(w[0], w[2]), w[0]) << "to the top";
    EXPECT_EQ(stack(s.root), std::vector<WindowPtr>({w[0], w[2], w[1], w[3]}));
    EXPECT_EQ(MoveWindowInStack(w[0], w[1]), w[2]) << "first child into the middle";
    EXPECT_EQ(stack(s.root), std::vector<WindowPtr>({w[2], w[0], w[1], w[3]}));
    EXPECT_EQ(MoveWindowInStack(w[3], w[0]), w[3]) << "last child into the middle";
    EXPECT_EQ(stack(s.root), std::vector<WindowPtr>({w[2], w[3], w[0], w[1]}));
    EXPECT_EQ(MoveWindowInStack(w[1], w[3]), w[1]) << "middle, walking down to the window";
    EXPECT_EQ(stack(s.root), std::vector<WindowPtr>({w[2], w[1], w[3], w[0]}));
    // Tree walks.
    XID id = w[3]->drawable.id;
    // CompareWIDs stops the walk at the window with this id; an id that no window has lets the
    // walk run to its end.
    EXPECT_EQ(WalkTree(s.screen, CompareWIDs, &id), WT_STOPWALKING);
    id = 0x7777;
    EXPECT_EQ(WalkTree(s.screen, CompareWIDs, &id), WT_NOMATCH);
    EXPECT_EQ(TraverseTree(nullptr, CompareWIDs, &id), WT_NOMATCH);
}

TEST(WindowTree, ResizeMovesChildrenByGravity) {
    TreeServer s;
    ClientPtr c = s.client(1);
    WindowPtr p = s.window(s.root, 0, 0, 100, 100);
    std::vector<WindowPtr> kids;
    // Gravity g belongs to kids[g - 1]. The border of 1 puts the inside at 11, which is the origin
    // the table starts from.
    for (XID g = 1; g <= 10; g++) kids.push_back(s.window(p, 10, 10, 20, 20, 1, 1, CWWinGravity, {g}));
    // Hangs below the child with gravity 9, which moves on both axes, so a position not passed on
    // to grandchildren would show in x and in y.
    WindowPtr grandchild = s.window(kids[8], 3, 3, 2, 2);
    // The parent changes by +7 and -7. Half of that is 3 and -3, so gravity 5 goes from (11, 11)
    // to (14, 8), and gravity 9 takes the full change to (18, 4). Gravity 10 stays, since the
    // parent's own position does not change.
    XID v[] = {107, 93};
    ASSERT_EQ(ConfigureWindow(p, CWWidth | CWHeight, v, c), Success);
    const int expect[10][2] = {{11, 11}, {14, 11}, {18, 11}, {11, 8},  {14, 8},
                               {18, 8},  {11, 4},  {14, 4},  {18, 4},  {11, 11}};
    for (int i = 0; i < 10; i++) {
        EXPECT_EQ(kids[i]->origin.x, expect[i][0]) << "gravity " << i + 1;
        EXPECT_EQ(kids[i]->origin.y, expect[i][1]) << "gravity " << i + 1;
        EXPECT_EQ(kids[i]->drawable.x, p->drawable.x + kids[i]->origin.x);
    }
    EXPECT_EQ(grandchild->drawable.x, kids[8]->drawable.x + 3);
    EXPECT_EQ(grandchild->drawable.y, kids[8]->drawable.y + 3);
}

TEST(WindowTree, DestroyingTenThousandWindowsReturnsEveryReference) {
    TreeServer s;
    ClientPtr c = s.client(1);
    // Pixmaps are compared with this starting count, so those that already exist do not matter.
    const int pixmapsBefore = xscreenLog().pixmaps;
    CursorMetricRec cm = {1, 1, 0, 0};
    CursorPtr cur;
    ASSERT_EQ(AllocARGBCursor(nullptr, nullptr, nullptr, &cm, 0, 0, 0, 0, 0, 0, &cur, c, 0), Success);
    const XID curId = FakeClientID(1);
    ASSERT_TRUE(AddResource(curId, RT_CURSOR, cur));
    const Atom name = MakeAtom("QOR_TEST", 8, TRUE);
    WindowPtr top = s.window(s.root, 0, 0, 500, 500);
    std::vector<WindowPtr> parents = {top};
    for (int i = 0; i < 10000; i++) {
        PixmapPtr pix = s.screen->CreatePixmap(s.screen, 4, 4, 24, 0);
        const XID pixId = FakeClientID(1);
        ASSERT_TRUE(AddResource(pixId, RT_PIXMAP, pix));
        // Parents are taken in turn from a list that gains one window in every hundred, so the
        // windows are spread over several levels of the tree and not just directly below top.
        WindowPtr w = s.window(parents[size_t(i) % parents.size()], i % 50, i % 40, 10, 10, 1, 1,
                               CWBackPixmap | CWBorderPixmap | CWCursor, {pixId, pixId, curId});
        ASSERT_NE(w, nullptr);
        FreeResource(pixId, RT_NONE);  // the window keeps its two references
        // One reference is for the background and one for the border; the third belonged to the
        // resource just freed.
        ASSERT_EQ(pix->refcnt, 2);
        const uint32_t data[2] = {uint32_t(i), 7};
        ASSERT_EQ(dixChangeWindowProperty(c, w, name, Atom(68), 32, PropModeReplace, 2, data, FALSE), Success);
        // A third of the windows have their mapped flag set while top is still unmapped, so
        // destruction later meets both mapped and unmapped windows.
        if (i % 3 == 0) MapWindow(w, c);
        if (i % 100 == 0) parents.push_back(w);
    }
    MapWindow(top, c);
    // One reference for each of the 10000 windows and one for the cursor's resource.
    EXPECT_EQ(cur->refcnt, 10001);
    EXPECT_EQ(xscreenLog().pixmaps, pixmapsBefore + 10000);
    // Read now, because the window no longer exists after the next line. Entry 5 is the window
    // made at i = 400, since entry 0 is top and i = 0 gave entry 1.
    const XID midId = parents[5]->drawable.id;
    // Freeing this one resource destroys top together with everything below it.
    FreeResource(top->drawable.id, RT_NONE);
    EXPECT_EQ(cur->refcnt, 1);
    EXPECT_EQ(xscreenLog().pixmaps, pixmapsBefore);
    EXPECT_EQ(s.root->firstChild, nullptr);
    WindowPtr gone;
    // A descendant's id must leave the resource table too, although only the id of top was freed;
    // a stale entry would hand out a destroyed window.
    EXPECT_EQ(dixLookupWindow(&gone, midId, c, DixReadAccess), BadWindow);
}

}  // namespace
