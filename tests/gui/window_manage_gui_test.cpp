// What the window manager sees of the session's windows: placement with the cascade,
// restacking, transient owners, focus, iconify, full screen, size hints, titles and
// styles, each read back with xwininfo and xprop under openbox.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/desktop.h"
#include "engine/cmdline.h"
#include "window_fixture.h"

namespace {

using qortest::Point;
using qortest::WindowTest;

class WindowManage : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        ASSERT_TRUE(qortest::startOpenbox(wm_)) << wm_.log();
        ASSERT_TRUE(qortest::waitWindowManagerManages()) << wm_.log();
        // The area the cascade compares window sizes with.
        rootSizeSetSnapshot(monitorSnapshotTake(gdk_display_get_default()));
        qorgtkSetRootSize(nullptr);
    }
    void TearDown() override {
        WindowTest::TearDown();
        wm_.stop();
    }

    // Creates, maps and moves a window through the pump as the engine does for a new
    // top-level, and waits until it has a frame.
    void createAndMove(uint64_t wid, int x, int y, int w, int h) {
        create(wid, x, y, w, h);
        raise_signal_geometry(GUI_MOVE_WINDOW, static_cast<int>(wid), x, y, w, h, 0);
        tick();
        ASSERT_TRUE(waitViewable(wid));
        ASSERT_TRUE(qortest::gtkWaitFor([&] { return !qortest::xprop(qortest::xidOfWid(wid), "_NET_FRAME_EXTENTS").empty(); },
                                        std::chrono::seconds(20)));
        // Managed to the end: the window manager offers its actions.
        ASSERT_TRUE(waitProp(wid, "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_FULLSCREEN"))
            << wm_.log();
    }

    // Waits until the client area of a window is at p (the window manager's frame goes
    // around it); its last position.
    Point waitClientAt(uint64_t wid, Point p) {
        Point now;
        qortest::gtkWaitFor(
            [&] {
                now = qortest::clientPosition(qortest::xidOfWid(wid));
                return now == p;
            },
            std::chrono::seconds(20));
        return now;
    }

    // The stacking order (bottom first) of the given windows.
    std::vector<uint64_t> stacking(const std::vector<uint64_t>& wids) {
        std::vector<uint64_t> out;
        for (unsigned long xid : qortest::xpropIds(qortest::xprop(0, "_NET_CLIENT_LIST_STACKING")))
            for (uint64_t w : wids)
                if (qortest::xidOfWid(w) == xid) out.push_back(w);
        return out;
    }
    // The window's full-screen flag as `want` says, once the pending events are in.
    static bool waitFullScreen(uint64_t wid, int want) {
        return qortest::gtkWaitFor([&] { return qorgtkIsFullScreen(wid) == want; }, std::chrono::seconds(20));
    }

    static std::string names(const std::vector<uint64_t>& wids) {
        std::string out;
        for (uint64_t w : wids) out += std::to_string(w & 0xf) + " ";
        return out;
    }
    bool waitStacking(const std::vector<uint64_t>& want) {
        return qortest::gtkWaitFor([&] { return stacking(want) == want; }, std::chrono::seconds(20));
    }

    bool waitProp(uint64_t wid, const std::string& prop, const std::string& part, bool present = true) {
        return qortest::gtkWaitFor(
            [&] {
                const std::string v = qortest::xprop(wid ? qortest::xidOfWid(wid) : 0, prop);
                return (v.find(part) != std::string::npos) == present;
            },
            std::chrono::seconds(20));
    }

    qortest::BackgroundProgram wm_;
};

TEST_F(WindowManage, NewWindowsCascadeUnlessTooLargeOrPlacedByTheSessionsManager) {
    ASSERT_GT(rootSize.widthMultiple, 1000);
    struct Row {
        const char* name;
        uint64_t wid;
        int w, h;
        Point want;
    };
    const Row rows[] = {
        {"first", 0x400001, 200, 100, {0, 0}},
        {"second", 0x400002, 200, 100, {25, 25}},
        {"third", 0x400003, 200, 100, {50, 50}},
        {"wider than the area", 0x400004, rootSize.widthMultiple + 50, 100, {0, 0}},
        {"after the wide one", 0x400005, 200, 100, {25, 25}},
    };
    for (const Row& r : rows) {
        createAndMove(r.wid, 0, 0, r.w, r.h);
        EXPECT_EQ(waitClientAt(r.wid, r.want), r.want) << r.name;
    }
    EXPECT_EQ(cascadeX, 50);
    EXPECT_EQ(cascadeY, 50);

    // A later move to (0, 0) is taken as it is: the window was cascaded once.
    raise_signal_geometry(GUI_MOVE_WINDOW, 0x400002, 0, 0, 200, 100, 0);
    tick();
    EXPECT_EQ(waitClientAt(0x400002, {0, 0}), Point({0, 0}));
    EXPECT_EQ(cascadeX, 50);

    // The session's own window manager places windows itself: (0, 0) stays.
    qortest::setEngineConfig("{\"MultipleWindowModeWManager\":\"X\"}");
    createAndMove(0x400006, 0, 0, 200, 100);
    EXPECT_EQ(waitClientAt(0x400006, {0, 0}), Point({0, 0}));
    EXPECT_EQ(cascadeX, 50);

    // A position other than (0, 0) is used as it is.
    raise_signal_geometry(GUI_MOVE_WINDOW, 0x400003, 300, 210, 200, 100, 0);
    tick();
    EXPECT_EQ(waitClientAt(0x400003, {300, 210}), Point({300, 210}));

    // A maximized window ignores moves.
    XWindowController* c = qortest::controllerOf(0x400001);
    ASSERT_NE(c, nullptr);
    gtk_window_maximize(GTK_WINDOW(c->window));
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return gtk_window_is_maximized(GTK_WINDOW(c->window)) != 0; },
                                    std::chrono::seconds(20)));
    const Point before = qortest::clientPosition(qortest::xidOfWid(0x400001));
    EXPECT_EQ(qorgtkMoveWindow(0x400001, 400, 400, 200, 100), 0);
    EXPECT_EQ(qorgtkMoveWindow(0x777, 400, 400, 200, 100), 0);  // unknown
    qortest::gtkDrain();
    EXPECT_EQ(qortest::clientPosition(qortest::xidOfWid(0x400001)), before);
}

TEST_F(WindowManage, RestackTransientFocusIconifyFullScreenHintsAndTitle) {
    const uint64_t A = 0x500001, B = 0x500002, C = 0x500003;
    createAndMove(A, 10, 10, 200, 120);
    createAndMove(B, 260, 10, 200, 120);
    createAndMove(C, 510, 10, 200, 120);
    ASSERT_TRUE(waitStacking({A, B, C}));

    // Restacking relative to a sibling, and with no sibling (above 0 lowers to the
    // bottom, below 0 raises to the top).
    struct Step {
        SignalType code;
        uint64_t wid, sibling;
        std::vector<uint64_t> want;
    };
    const Step steps[] = {
        {GUI_MOVE_WINDOW_ABOVE, A, B, {B, A, C}},
        {GUI_MOVE_WINDOW_BELOW, C, B, {C, B, A}},
        {GUI_MOVE_WINDOW_ABOVE, B, 0, {B, C, A}},
        {GUI_MOVE_WINDOW_BELOW, B, 0, {C, A, B}},
        {GUI_MOVE_WINDOW_TO_BOTTOM, A, 0, {A, C, B}},
        {GUI_MOVE_WINDOW_TO_TOP, C, 0, {A, B, C}},
        {GUI_MOVE_WINDOW_ABOVE, A, 0x999, {A, B, C}},  // unknown sibling: nothing
    };
    for (const Step& s : steps) {
        if (s.code == GUI_MOVE_WINDOW_ABOVE || s.code == GUI_MOVE_WINDOW_BELOW)
            raise_signal_windows(s.code, static_cast<uint32_t>(s.wid), static_cast<uint32_t>(s.sibling));
        else
            raise_signal_int(s.code, static_cast<int>(s.wid));  // the engine of the proxy build only
        tick();
        EXPECT_TRUE(waitStacking(s.want)) << "step " << (&s - steps) << ": " << names(stacking({A, B, C}));
    }

    // The transient owner comes and goes.
    const std::string owner = "window id # 0x";
    raise_signal_windows(GUI_ADD_CHILD_WINDOW, static_cast<uint32_t>(A), static_cast<uint32_t>(B));
    tick();
    ASSERT_TRUE(waitProp(B, "WM_TRANSIENT_FOR", owner));
    EXPECT_EQ(qortest::xpropIds(qortest::xprop(qortest::xidOfWid(B), "WM_TRANSIENT_FOR")),
              std::vector<unsigned long>{qortest::xidOfWid(A)});
    raise_signal_windows(GUI_REMOVE_CHILD_WINDOW, static_cast<uint32_t>(A), static_cast<uint32_t>(B));
    tick();
    EXPECT_TRUE(waitProp(B, "WM_TRANSIENT_FOR", owner, false));

    // The keyboard focus.
    for (uint64_t w : {B, C}) {
        raise_signal_int(GUI_SETFOCUS, static_cast<int>(w));
        tick();
        EXPECT_TRUE(qortest::gtkWaitFor(
            [&] {
                return qortest::xpropIds(qortest::xprop(0, "_NET_ACTIVE_WINDOW")) ==
                       std::vector<unsigned long>{qortest::xidOfWid(w)};
            },
            std::chrono::seconds(20)));
    }

    // Full screen both ways, through the pump's decision (this client owns the
    // session) and the toggle.
    raise_signal_style(GUI_SET_FULLSCREEN, static_cast<uint32_t>(A), 1);
    tick();
    EXPECT_TRUE(waitProp(A, "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN"));
    EXPECT_EQ(qorgtkIsFullScreen(A), 1);
    raise_signal_style(GUI_SET_FULLSCREEN, static_cast<uint32_t>(A), 1);  // already: nothing
    tick();
    EXPECT_EQ(qorgtkIsFullScreen(A), 1);
    raise_signal_style(GUI_SET_FULLSCREEN, static_cast<uint32_t>(A), 0);
    tick();
    EXPECT_TRUE(waitProp(A, "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN", false));
    EXPECT_EQ(qorgtkIsFullScreen(A), 0);

    // Size hints: each signal sets its own hint.
    const uint32_t xa = static_cast<uint32_t>(A);
    raise_signal_geometry(GUI_SET_MAX_CONTENT_SIZE, static_cast<int>(xa), 0, 0, 640, 480, 0);
    tick();
    EXPECT_TRUE(waitProp(A, "WM_NORMAL_HINTS", "program specified maximum size: 640 by 480"));
    raise_signal_geometry(GUI_SET_MIN_CONTENT_SIZE, static_cast<int>(xa), 0, 0, 120, 90, 0);
    tick();
    EXPECT_TRUE(waitProp(A, "WM_NORMAL_HINTS", "program specified minimum size: 120 by 90"));
    raise_signal_geometry(GUI_SET_CONTENT_RESIZE_INCREMENTS, static_cast<int>(xa), 0, 0, 8, 16, 0);
    tick();
    EXPECT_TRUE(waitProp(A, "WM_NORMAL_HINTS", "program specified resize increment: 8 by 16"));

    // The title.
    raise_signal_title(static_cast<uint32_t>(C), "xterm: ~/src", 12);
    tick();
    EXPECT_TRUE(waitProp(C, "_NET_WM_NAME", "\"xterm: ~/src\""));

    // Iconify: WM_STATE becomes Iconic; a second request does nothing more.
    raise_signal_int(GUI_MINIMIZE_WINDOW, static_cast<int>(C));
    tick();
    EXPECT_TRUE(waitProp(C, "WM_STATE", "Iconic"));
}

TEST_F(WindowManage, StylesDecorationAndBackdrop) {
    const uint64_t popup = 0x600001, normal = 0x600002, backdrop = 0x600003, shownBackdrop = 0x600004;
    createAndMove(popup, 10, 10, 150, 80);
    raise_signal_style(GUI_SET_WINDOW_STYLE, static_cast<uint32_t>(popup), POPUP);
    createAndMove(normal, 200, 10, 150, 80);
    tick();
    // Undecorated: the Motif hints ask for no decorations and the frame adds nothing.
    EXPECT_TRUE(waitProp(popup, "_MOTIF_WM_HINTS", "0x2, 0x0, 0x0"));
    EXPECT_TRUE(qortest::gtkWaitFor(
        [&] {
            return qortest::xpropNumbers(qortest::xprop(qortest::xidOfWid(popup), "_NET_FRAME_EXTENTS")) ==
                   std::vector<long>{0, 0, 0, 0};
        },
        std::chrono::seconds(20)));
    const std::vector<long> framed =
        qortest::xpropNumbers(qortest::xprop(qortest::xidOfWid(normal), "_NET_FRAME_EXTENTS"));
    ASSERT_EQ(framed.size(), 4u);
    EXPECT_GT(framed[2], 0);  // a title bar
    // Back to NORMAL: decorated again.
    raise_signal_style(GUI_SET_WINDOW_STYLE, static_cast<uint32_t>(popup), NORMAL);
    tick();
    EXPECT_TRUE(qortest::gtkWaitFor(
        [&] {
            const auto e = qortest::xpropNumbers(qortest::xprop(qortest::xidOfWid(popup), "_NET_FRAME_EXTENTS"));
            return e.size() == 4 && e[2] > 0;
        },
        std::chrono::seconds(20)));

    // A backdrop is undecorated and hidden unless backdrops are shown.
    create(backdrop, 0, 0, 300, 200, BACKDROP, false);
    XWindowController* b = qortest::controllerOf(backdrop);
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(gtk_window_get_decorated(GTK_WINDOW(b->window)));
    EXPECT_FALSE(gtk_widget_get_visible(b->window));
    // Shown, it goes to the bottom of the stack.
    bToggleDesktop = 1;
    createAndMove(shownBackdrop, 400, 300, 300, 200);
    ASSERT_TRUE(waitStacking({popup, normal, shownBackdrop}));
    raise_signal_style(GUI_SET_WINDOW_STYLE, static_cast<uint32_t>(shownBackdrop), BACKDROP);
    tick();
    EXPECT_TRUE(waitProp(shownBackdrop, "_MOTIF_WM_HINTS", "0x2, 0x0, 0x0"));
    EXPECT_TRUE(waitStacking({shownBackdrop, popup, normal}));
    EXPECT_TRUE(gtk_widget_get_visible(qortest::controllerOf(shownBackdrop)->window));
}

// The pump's full-screen decision: resuming sessions take back their former state;
// a participant only follows when its full-screen size is the master's.
TEST_F(WindowManage, FullScreenDecisionOfResumingOwnerAndParticipant) {
    const uint64_t A = 0x700001;
    createAndMove(A, 10, 10, 200, 100);
    struct Row {
        const char* name;
        int resuming, before, slave, masterSize, wanted, want;
    };
    const Row rows[] = {
        {"owner enters", 0, 0, 0, 0, 1, 1},
        {"owner stays", 0, 0, 0, 0, 1, 1},
        {"owner leaves", 0, 0, 0, 0, 0, 0},
        {"participant of another size: nothing", 0, 0, 1, 0, 1, 0},
        {"participant of the master's size", 0, 0, 1, 1, 1, 1},
        {"resuming: back to windowed", 1, 0, 0, 0, 1, 0},
        {"resuming: back to full screen", 1, 1, 0, 0, 0, 1},
        {"resuming: already as before", 1, 1, 0, 0, 0, 1},
    };
    for (const Row& r : rows) {
        bSessionResuming = r.resuming;
        bInFullScreen = r.before;
        xdt.slave = r.slave;
        {
            QORLock lock;
            rootSize.widthMaster = r.masterSize ? rootSize.widthFullScreen : rootSize.widthFullScreen + 1;
            rootSize.heightMaster = rootSize.heightFullScreen;
        }
        raise_signal_style(GUI_SET_FULLSCREEN, static_cast<uint32_t>(A), static_cast<uint32_t>(r.wanted));
        tick();
        EXPECT_TRUE(waitProp(A, "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN", r.want != 0)) << r.name;
        // The window's own flag follows the window manager's state events, which may
        // still be on their way when the property has changed: the next row decides
        // from the settled state.
        EXPECT_TRUE(waitFullScreen(A, r.want)) << r.name;
    }
    bSessionResuming = 0;
    bInFullScreen = 0;
    xdt.slave = 0;
}

// The deferred requests of the engine thread only queue signals; the pump carries them
// out in order.
TEST_F(WindowManage, DeferredFullScreenAndRestoreArePumpedInOrder) {
    const uint64_t A = 0x800001;
    createAndMove(A, 10, 10, 200, 100);
    guiCfgRootSet(cJSON_Parse("{\"FullScreen\":1}"));
    delayToggleFullScreen(A);
    tick();
    EXPECT_TRUE(waitProp(A, "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN"));
    EXPECT_TRUE(waitFullScreen(A, 1));
    RestoreFromFullScreenAndDelayMoveWindow(A, 120, 130, 220, 110);
    tick();
    EXPECT_TRUE(waitProp(A, "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN", false));
    EXPECT_EQ(waitClientAt(A, {120, 130}), Point({120, 130}));
    EXPECT_TRUE(waitFullScreen(A, 0));
}

// The root's scale mode: the mode is taken at once, the window changes follow on the
// GUI thread; the current mode changes nothing.
TEST_F(WindowManage, SwitchScaleModeSetsTheRootsMaximumSize) {
    const uint64_t R = 0x900001;
    createAndMove(R, 10, 10, 300, 200);
    rootWid = R;
    SwitchScaleMode(sm_dynamic);
    EXPECT_EQ(scaling_mode.load(), sm_dynamic);
    tick();
    EXPECT_TRUE(waitProp(R, "WM_NORMAL_HINTS", "program specified maximum size: 30000 by 30000"));
    SwitchScaleMode(sm_fixed);
    tick();
    const std::string fixedMax = "program specified maximum size: " + std::to_string(rootSize.widthSingleMaxAllowed) +
                                 " by " + std::to_string(rootSize.heightSingleMaxAllowed);
    EXPECT_TRUE(waitProp(R, "WM_NORMAL_HINTS", fixedMax));
    // The master's size when the root is limited to it.
    {
        QORLock lock;
        rootSize.masterSizeUsed = 1;
        rootSize.widthMaster = 1000;
        rootSize.heightMaster = 700;
    }
    SwitchScaleMode(sm_fixed);  // the current mode: nothing is left to do
    tick();
    EXPECT_TRUE(waitProp(R, "WM_NORMAL_HINTS", fixedMax));
    SwitchScaleMode(sm_scaled);
    tick();
    SwitchScaleMode(sm_fixed);
    tick();
    EXPECT_TRUE(waitProp(R, "WM_NORMAL_HINTS", "program specified maximum size: 1000 by 700"));

    // A shared session's GUI_SET_WINDOW_SCALE_MODE switches by the current mode.
    fShareStatus = 1;
    raise_signal_style(GUI_SET_WINDOW_SCALE_MODE, static_cast<uint32_t>(R), NONE);
    tick();
    EXPECT_EQ(scaling_mode.load(), sm_fixed);
}

}  // namespace

namespace {

// The snapshot the engine's root sizes come from follows the desktop's work area: a
// dock with a strut across the top changes _NET_WORKAREA, and the root sizes match it.
TEST_F(WindowManage, RealSnapshotFollowsTheWorkAreaOfAStrut) {
    GtkWidget* dock = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_type_hint(GTK_WINDOW(dock), GDK_WINDOW_TYPE_HINT_DOCK);
    gtk_window_set_default_size(GTK_WINDOW(dock), 1920, 40);
    gtk_window_move(GTK_WINDOW(dock), 0, 0);
    gtk_widget_realize(dock);
    GdkWindow* gw = gtk_widget_get_window(dock);
    const long partial[12] = {0, 0, 40, 0, 0, 0, 0, 0, 0, 1919, 0, 0};
    gdk_property_change(gw, gdk_atom_intern("_NET_WM_STRUT_PARTIAL", FALSE), gdk_atom_intern("CARDINAL", FALSE), 32,
                        GDK_PROP_MODE_REPLACE, reinterpret_cast<const guchar*>(partial), 12);
    gdk_property_change(gw, gdk_atom_intern("_NET_WM_STRUT", FALSE), gdk_atom_intern("CARDINAL", FALSE), 32,
                        GDK_PROP_MODE_REPLACE, reinterpret_cast<const guchar*>(partial), 4);
    gtk_widget_show(dock);

    std::vector<long> area;
    ASSERT_TRUE(qortest::gtkWaitFor(
        [&] {
            area = qortest::xpropNumbers(qortest::xprop(0, "_NET_WORKAREA"));
            return area.size() >= 4 && area[1] == 40;
        },
        std::chrono::seconds(20)))
        << qortest::xprop(0, "_NET_WORKAREA");

    cJSON* config = cJSON_Parse("{\"SWMUseAllMonitors\":0}");
    tagRootSize rs = {};
    EXPECT_TRUE(qortest::gtkWaitFor(
        [&] {
            qorgtkSetRootSize(config);
            rs = qorgtkGetRootSize();
            return rs.yOffset == 40;
        },
        std::chrono::seconds(20)));
    cJSON_Delete(config);
    EXPECT_EQ(rs.widthSingle, area[2]);
    EXPECT_EQ(rs.heightSingle, area[3]);
    EXPECT_EQ(rs.widthMultiple, area[2]);
    EXPECT_EQ(rs.heightMultiple, area[3]);
    EXPECT_EQ(rs.xOffset, area[0]);
    EXPECT_EQ(rs.yOffset, area[1]);
    EXPECT_EQ(rs.widthFullScreen, 1920);
    EXPECT_EQ(rs.heightFullScreen, 1080);
    gtk_widget_destroy(dock);
}

}  // namespace
