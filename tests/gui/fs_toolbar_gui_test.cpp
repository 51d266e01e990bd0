// The full-screen toolbar on a 1920 x 1080 Xvfb under openbox: its window, outline and
// picture (xwininfo, an xcb SHAPE probe, a screenshot), the slide and hide driven by
// the pointer (xdotool), the pin, the double click, the buttons and the drags, the
// menu, the engine's sub-codes through the real signal queue and pump, and the saved
// full-screen state written by the engine's abort from another thread.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "main_wnd_fixture.h"
#include "wm_state_watch.h"
#include "engine/cmdline.h"
#include "engine/desktop.h"
#include "engine/gui_calls.h"
#include "engine/notify.h"
#include "engine/session_calls.h"
#include "engine/signals.h"
#include "engine/user_settings.h"
#include "engine/xconfig.h"
#include "gui/engine_monitor.h"
#include "gui/fs_toolbar.h"
#include "gui/gtk_helpers.h"
#include "gui/gui_state.h"
#include "gui/main_wnd.h"
#include "gui/main_wnd_private.h"
#include "gui/session_events.h"
#include "gui/sharing_state.h"
#include "gui/system_tray.h"
#include "gui/title_macros.h"
#include "gui/window_api.h"
#include "support/fake_server.h"
#include "support/gtk/gtk_rig.h"
#include "support/notify_session.h"

using namespace std::chrono_literals;

namespace {

// The toolbar choices the session window sent to the engine.
std::vector<int> choices;
void tap(const EngineNotify* n) {
    if (n->type == GUI_FSTOOLBAR) choices.push_back(static_cast<int>(n->u.handle));
}

std::string display() { return qortest::GtkRig::instance()->display(); }

std::string xwininfo(unsigned long xid) {
    std::string out;
    qortest::runCommand("DISPLAY=" + display() + " xwininfo -id " + std::to_string(xid) + " 2>&1", &out);
    return out;
}
// The value after a label of xwininfo's output, trimmed.
std::string field(const std::string& out, const std::string& label) {
    const size_t at = out.find(label);
    if (at == std::string::npos) return "";
    size_t start = at + label.size();
    while (start < out.size() && out[start] == ' ') start++;
    const size_t end = out.find('\n', start);
    return out.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The toolbar's place on the screen as the X server has it.
struct Place {
    int x = -10000, y = -10000;
};
Place toolbarPlace() {
    Place p;
    GdkWindow* w = fsToolBar ? gtk_widget_get_window(fsToolBar) : nullptr;
    if (w) gdk_window_get_origin(w, &p.x, &p.y);
    return p;
}

// The centre of a widget of the toolbar in root coordinates.
std::pair<int, int> centreOf(GtkWidget* widget) {
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(widget, fsToolBar, a.width / 2, a.height / 2, &x, &y);
    const Place p = toolbarPlace();
    return {p.x + x, p.y + y};
}
std::string at(std::pair<int, int> xy) { return std::to_string(xy.first) + " " + std::to_string(xy.second); }

bool mapped(GtkWidget* w) { return w && gtk_widget_get_mapped(w); }

// The buttons of the toolbar's end box: 0 minimise, 1 restore, 2 close.
GtkWidget* endButton(int index) {
    GList* all = gtk_container_get_children(GTK_CONTAINER(gtk_widget_get_parent(fsLabelHost)));
    GtkWidget* endBox = static_cast<GtkWidget*>(g_list_last(all)->data);
    g_list_free(all);
    GList* buttons = gtk_container_get_children(GTK_CONTAINER(endBox));
    GtkWidget* button = static_cast<GtkWidget*>(g_list_nth_data(buttons, index));
    g_list_free(buttons);
    return button;
}

// The y of a hidden toolbar: its last row stays on the screen's top row.
constexpr int kHiddenY = -(kFsToolbarHeight - 1);

const char* kFull = R"("FullScreen": 1, "MultipleWindowMode": 0, "FSToolbarCreateDelay": 0)";

std::string hexOf(const uint8_t* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; i++) {
        out += d[p[i] >> 4];
        out += d[p[i] & 15];
    }
    return out;
}
// The records queued for the engine thread of a session whose engine does not run.
std::vector<std::string> queuedRecords(PioPtr pio) {
    std::vector<std::string> out;
    if (!pio->async_pio) return out;
    for (;;) {
        void* p = nullptr;
        mtqFetch(pio->async_pio, &p);
        if (!p) break;
        auto* b = static_cast<DynaBuf>(p);
        out.push_back(hexOf(b->buf, b->len));
        free(b);
    }
    return out;
}

int cadCalls = 0;
void recordCad(PioPtr) { cadCalls++; }

class FsToolbarTest : public qortest::MainWndSuite {
protected:
    void SetUp() override {
        enterHome();
        mainWndHandlers = {};
        sessionEventsInstall();
        systemTrayInstall();
        engineGuiCalls = {};
        guiSessionCalls = {};
        fsToolbarReset();
        fsToolbarInstall();
        choices.clear();
        mainWndSetNotifyTap(tap);
        const char* ds = getenv("DESKTOP_SESSION");
        savedDesktop_ = ds ? ds : "";
        hadDesktop_ = ds != nullptr;
        pointer(960, 540);
    }

    void TearDown() override {
        fsToolbarReset();
        if (window_) gtk_widget_destroy(window_);
        window_ = nullptr;
        MainWnd = nullptr;
        mainwnd::itmSysTray = mainwnd::itmShowLog = mainwnd::itmSendCtrlAltDelete = mainwnd::mniHelp = nullptr;
        systemTrayReset();
        mainWndSetNotifyTap(nullptr);
        engineGuiCalls = {};
        guiSessionCalls = {};
        mainWndHandlers = {};
        switchGuiHideToolbar = nullptr;
        mainwnd::bPlasmaDesktop = mainwnd::bGnomeDesktop = bUbuntuDesktop = mainwnd::found = 0;
        mainwnd::bDirect = mainwnd::bRDP = 0;
        if (hadDesktop_)
            setenv("DESKTOP_SESSION", savedDesktop_.c_str(), 1);
        else
            unsetenv("DESKTOP_SESSION");
        bInFullScreen = 0;
        bSessionResuming = 0;
        bUnsecuredDesktop = 0;
        bForceSingleWindowMode = 0;
        guiProxyBuild = 0;
        pszRemember_Host[0] = 0;
        xdt.aborted = 0;
        xdt.aborted_reason = 0;
        xdt.dispatchException = 0;
        xdt.engine_started = 0;
        while (EngineSignal s = engine2gui_signal()) engineSignalFree(s);
        pointer(960, 540);
        qortest::gtkDrain();
        leaveHome();
    }

    static void pointer(int x, int y) {
        ASSERT_EQ(qortest::xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y)), 0);
    }

    // The main window of the session (never shown: the session is full screen).
    void buildMainWindow() {
        window_ = create_MainWnd();
        MainWnd = window_;
        mainData = {};
        mainData.self = window_;
    }
    void destroyMainWindow() {
        if (window_) gtk_widget_destroy(window_);
        window_ = nullptr;
        MainWnd = nullptr;
        mainwnd::itmSysTray = nullptr;
    }

    // Builds the toolbar and waits until the X server shows it at its place.
    void build() {
        CreateToolBarWindow();
        ASSERT_NE(fsToolBar, nullptr);
        if (fs_mode_resuming != 0 || mainwnd::bPlasmaDesktop) {
            ASSERT_TRUE(qortest::gtkWaitFor(
                [] {
                    const Place p = toolbarPlace();
                    return mapped(fsToolBar) && p.x == 620 && p.y == 0;
                },
                30s));
        }
    }

    // Waits until the toolbar's y is `y`; every y seen on the way goes into `seen`.
    static bool waitY(int y, std::vector<int>* seen = nullptr, std::chrono::milliseconds limit = 30s) {
        return qortest::gtkWaitFor(
            [&] {
                const int now = toolbarPlace().y;
                if (seen && (seen->empty() || seen->back() != now)) seen->push_back(now);
                return now == y;
            },
            limit);
    }
    // Each change of the y values seen is one pixel in the given direction.
    static void expectSteps(const std::vector<int>& seen, int step) {
        for (size_t i = 1; i < seen.size(); i++) EXPECT_EQ(seen[i] - seen[i - 1], step) << "at " << i;
    }

    static void tick() { EXPECT_TRUE(engine_monitor(nullptr)); }

    GtkWidget* window_ = nullptr;

private:
    std::string savedDesktop_;
    bool hadDesktop_ = false;
};

// The popup's window: override-redirect, 680 x 34 in the middle of the top edge, the
// trapezoid outline, the background picture in its corners, and the line on standard
// output.
TEST_F(FsToolbarTest, WindowOutlineAndPicture) {
    config(std::string("{") + kFull + R"(, "ScreenToolBarTimer": 60000})");
    testing::internal::CaptureStdout();
    build();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("nmonitors = 1, gui_width = 0, gui_x_org = 0, screenWidth = 1920\n"), std::string::npos) << out;

    const unsigned long xid = qortest::xidOf(fsToolBar);
    const std::string info = xwininfo(xid);
    EXPECT_EQ(field(info, "Override Redirect State:"), "yes") << info;
    EXPECT_EQ(field(info, "Width:"), "680") << info;
    EXPECT_EQ(field(info, "Height:"), "34") << info;
    EXPECT_EQ(field(info, "Absolute upper-left X:"), "620") << info;
    EXPECT_EQ(field(info, "Absolute upper-left Y:"), "0") << info;
    EXPECT_EQ(field(info, "Map State:"), "IsViewable") << info;

    // Row i of the bounding shape runs from i to 680 - i.
    xcb_connection_t* c = xcb_connect(display().c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    xcb_shape_get_rectangles_reply_t* r =
        xcb_shape_get_rectangles_reply(c, xcb_shape_get_rectangles(c, static_cast<xcb_window_t>(xid), XCB_SHAPE_SK_BOUNDING),
                                       nullptr);
    ASSERT_NE(r, nullptr);
    std::map<int, std::pair<int, int>> rows;
    const xcb_rectangle_t* rect = xcb_shape_get_rectangles_rectangles(r);
    for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(r); i++) {
        for (int y = rect[i].y; y < rect[i].y + rect[i].height; y++) {
            auto it = rows.find(y);
            const int start = rect[i].x, end = rect[i].x + rect[i].width;
            if (it == rows.end())
                rows[y] = {start, end};
            else
                it->second = {std::min(it->second.first, start), std::max(it->second.second, end)};
        }
    }
    free(r);
    xcb_disconnect(c);
    ASSERT_EQ(rows.size(), 34u);
    for (int i = 0; i < 34; i++) {
        EXPECT_EQ(rows[i].first, i) << "row " << i;
        EXPECT_EQ(rows[i].second, 680 - i) << "row " << i;
    }

    // The corners inside the outline show the picture at its own pixels: neither the
    // desktop nor the steel-blue colour under it.
    const std::string png = root_.file("toolbar.png");
    const std::string picture = std::string(QOR_SOURCE_DIR) + "/images/Toolbar_background.png";
    // The first frame may still be on its way.
    ASSERT_TRUE(qortest::gtkWaitFor(
        [&] { return qortest::screenshotWindow(xid, png) && !(qortest::pixelAt(png, 0, 0) == qortest::Rgb{0, 0, 0}); },
        30s));
    for (auto [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {679, 0}, {33, 33}, {646, 33}}) {
        const qortest::Rgb want = qortest::pixelAt(picture, x, y);
        ASSERT_NE(want.r, -1);
        EXPECT_FALSE(want == (qortest::Rgb{70, 130, 180}));
        EXPECT_EQ(qortest::pixelAt(png, x, y), want) << x << "," << y;
    }
}

// Away from the edge the toolbar slides up one pixel a step once the hide interval has
// passed, keeping its last row on the screen's top row; the pointer there brings it
// down again, and while the pointer stays in the band it stays down.
TEST_F(FsToolbarTest, SlidesUpAwayFromTheEdgeAndDownAtIt) {
    config(std::string("{") + kFull + "}");
    build();
    EXPECT_EQ(fs_timer, 2000);
    EXPECT_TRUE(bToolbarVisible);
    std::vector<int> seen;
    int ticksAtFirstMove = -1;
    ASSERT_TRUE(qortest::gtkWaitFor(
        [&] {
            const int y = toolbarPlace().y;
            if (seen.empty() || seen.back() != y) {
                if (ticksAtFirstMove < 0 && !seen.empty()) ticksAtFirstMove = fsToolbarHideTicks();
                seen.push_back(y);
            }
            return y == kHiddenY && fullscreen_animation_timeout_id == 0;
        },
        30s));
    EXPECT_GE(ticksAtFirstMove, 1);  // nothing moved before the hide timer's tick
    expectSteps(seen, -1);
    EXPECT_EQ(seen.size(), 34u);
    EXPECT_FALSE(bToolbarVisible);
    EXPECT_EQ(fullscreen_animation_timeout_id, 0u);
    EXPECT_EQ(fullscreen_timeout_id, 0u);

    pointer(960, 0);
    seen.clear();
    ASSERT_TRUE(waitY(0, &seen));
    expectSteps(seen, 1);
    EXPECT_TRUE(bToolbarVisible);
    EXPECT_NE(fullscreen_timeout_id, 0u);
    EXPECT_TRUE(choices.empty());

    // A hide tick with the pointer in the band leaves it down.
    const int ticks = fsToolbarHideTicks();
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return fsToolbarHideTicks() > ticks; }, 30s));
    EXPECT_EQ(toolbarPlace().y, 0);
    EXPECT_EQ(fullscreen_animation_timeout_id, 0u);
    pointer(960, 540);
    ASSERT_TRUE(waitY(kHiddenY));
}

// The pointer coming back while the toolbar slides up puts it at y 0 at once and queues
// the local record of choice 2 for the engine; the hide timer runs again.
TEST_F(FsToolbarTest, PointerBackDuringTheSlideKeepsItDown) {
    qortest::FakeSessionServer server(R"([{"op":"drain","timeout":60}])");
    ASSERT_GT(server.port(), 0);
    qortest::NotifySession session(server.port());
    ASSERT_TRUE(session.ok());
    config(std::string("{") + kFull + R"(, "ScreenToolBarTimer": 0})");
    build();
    ASSERT_TRUE(qortest::gtkWaitFor([] { return toolbarPlace().y <= -10; }, 30s));
    ASSERT_NE(fullscreen_animation_timeout_id, 0u);
    pointer(960, 20);
    std::vector<int> seen;
    ASSERT_TRUE(waitY(0, &seen));
    ASSERT_GE(seen.size(), 2u);
    EXPECT_LE(seen[seen.size() - 2], -10);  // no slide on the way back
    EXPECT_EQ(choices, std::vector<int>{2});
    EXPECT_EQ(queuedRecords(session.pio()), std::vector<std::string>{"000402000000"});
    EXPECT_EQ(fullscreen_animation_timeout_id, 0u);
    EXPECT_NE(fullscreen_timeout_id, 0u);
    session.closeSocket();
    EXPECT_EQ(server.wait(std::chrono::seconds(30)), 0);
}

// "FSToolbarPinned" (a number or numeric text) shows the pin pressed and keeps the
// toolbar down through the slide's ticks; a press on the pin lets it go up.
TEST_F(FsToolbarTest, PinnedToolbarStaysDown) {
    struct Row {
        const char* value;
        bool pinned;
    } rows[] = {{"1", true}, {"\"2\"", true}, {"0", false}, {"\"x\"", false}, {"true", false}};
    for (const Row& r : rows) {
        config(std::string("{") + kFull + R"(, "ScreenToolBarTimer": 60000, "FSToolbarPinned": )" + r.value + "}");
        build();
        EXPECT_EQ(bPin != 0, r.pinned) << r.value;
        EXPECT_EQ(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(Pin)) != 0, r.pinned) << r.value;
        fsToolbarReset();
    }

    config(std::string("{") + kFull + R"(, "ScreenToolBarTimer": 0, "FSToolbarPinned": 1})");
    build();
    ASSERT_TRUE(qortest::gtkWaitFor([] { return fsToolbarHideTicks() >= 1 && fsToolbarAnimationSteps() >= 60; }, 30s));
    EXPECT_EQ(toolbarPlace().y, 0);
    EXPECT_NE(fullscreen_animation_timeout_id, 0u);
    // The press on the pin unpins it (and the pin shows it); the pointer leaves at once.
    ASSERT_EQ(qortest::xdotool("mousemove " + at(centreOf(Pin)) + " click 1 mousemove 960 540"), 0);
    ASSERT_TRUE(
        qortest::gtkWaitFor([] { return !bPin && !gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(Pin)); }, 30s));
    ASSERT_TRUE(waitY(kHiddenY));
}

// Leaving full screen from the toolbar: a double click or the restore button sends
// choice 1, hides the toolbar and shows the main window unless the session sits in
// the tray; minimise sends choice 0 and leaves the main window hidden.
TEST_F(FsToolbarTest, DoubleClickRestoreAndMinimise) {
    enum Action { kDouble, kRestore, kMinimise };
    struct Row {
        const char* name;
        Action action;
        bool inTray;
        int choice;
        bool mainShown;
        bool fullAfter;
    } rows[] = {
        {"double click", kDouble, false, 1, true, false},
        {"double click in the tray", kDouble, true, 1, false, false},
        {"restore", kRestore, false, 1, true, false},
        {"restore in the tray", kRestore, true, 1, false, false},
        {"minimise", kMinimise, false, 0, false, true},
    };
    config(std::string("{") + kFull + R"(, "ScreenToolBarTimer": 60000})");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        choices.clear();
        buildMainWindow();
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        if (r.inTray) {
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(mainwnd::itmSysTray), TRUE);
            tray_icon = gtk_status_icon_new();
        }
        G_GNUC_END_IGNORE_DEPRECATIONS
        build();
        std::string command;
        if (r.action == kDouble)
            command = "mousemove " + at(centreOf(fsLabelHost)) + " click --repeat 2 --delay 60 1";
        else
            command = "mousemove " + at(centreOf(endButton(r.action == kMinimise ? 0 : 1))) + " click 1";
        ASSERT_EQ(qortest::xdotool(command), 0);
        ASSERT_TRUE(qortest::gtkWaitFor([] { return !choices.empty() && !mapped(fsToolBar); }, 30s));
        qortest::gtkDrain();
        EXPECT_EQ(choices, std::vector<int>{r.choice});
        EXPECT_EQ(bFullscreen.load() != 0, r.fullAfter);
        EXPECT_FALSE(bButtonPressed);
        EXPECT_EQ(gtk_widget_get_visible(window_) != 0, r.mainShown);
        if (r.mainShown) {
            const unsigned long xid = qortest::xidOf(window_);
            EXPECT_TRUE(qortest::gtkWaitFor([&] { return field(xwininfo(xid), "Map State:") == "IsViewable"; }, 30s));
        }
        pointer(960, 540);
        fsToolbarReset();
        destroyMainWindow();
        systemTrayReset();
        qortest::gtkDrain();
    }
}

// Dragging moves the toolbar sideways along the top edge as long as it stays inside
// the screen; a drag down past twice its height leaves full screen.
TEST_F(FsToolbarTest, DragsSidewaysInsideTheScreenAndDownOut) {
    config(std::string("{") + kFull + R"(, "ScreenToolBarTimer": 60000})");
    buildMainWindow();
    build();
    const auto [x0, y0] = centreOf(fsLabelHost);
    const std::string y = std::to_string(y0), left = std::to_string(x0 - 100);
    // Each step waits for the one before: with motion hints a motion is reported once
    // the handler has asked for the pointer after the previous event.
    ASSERT_EQ(qortest::xdotool("mousemove " + at({x0, y0}) + " mousedown 1"), 0);
    ASSERT_TRUE(qortest::gtkWaitFor([] { return bButtonPressed != 0; }, 30s));
    ASSERT_EQ(qortest::xdotool("mousemove " + left + " " + y), 0);
    ASSERT_TRUE(qortest::gtkWaitFor([] { return lastX == 520 && toolbarPlace().x == 520; }, 30s));
    // Past the left edge, then past the right one: no move.  The release comes after
    // the motion, so once it is seen the motion has been handled.
    // Each press lands apart from the one before, so that no two make a double click.
    int press = x0 - 100;
    for (int far : {x0 - 100 - 600, x0 - 100 + 1000}) {
        ASSERT_EQ(qortest::xdotool("mousemove " + std::to_string(far) + " " + y + " mouseup 1"), 0);
        ASSERT_TRUE(qortest::gtkWaitFor([] { return !bButtonPressed; }, 30s));
        EXPECT_EQ(lastX, 520) << far;
        EXPECT_EQ(toolbarPlace().x, 520) << far;
        press += 20;
        ASSERT_EQ(qortest::xdotool("mousemove " + std::to_string(press) + " " + y + " mousedown 1"), 0);
        ASSERT_TRUE(qortest::gtkWaitFor([] { return bButtonPressed != 0; }, 30s));
    }
    EXPECT_TRUE(choices.empty());
    // Down past 68 pixels.
    ASSERT_EQ(qortest::xdotool("mousemove " + std::to_string(press) + " 90"), 0);
    ASSERT_TRUE(qortest::gtkWaitFor([] { return !choices.empty(); }, 30s));
    EXPECT_EQ(choices, std::vector<int>{1});
    EXPECT_FALSE(bFullscreen);
    EXPECT_FALSE(mapped(fsToolBar));
    EXPECT_TRUE(gtk_widget_get_visible(window_));
    ASSERT_EQ(qortest::xdotool("mouseup 1"), 0);
    qortest::gtkDrain();
    EXPECT_EQ(choices, std::vector<int>{1});
}

// The Ctrl+Alt+Delete button sends the key sequence once on the session connection;
// it follows the start method in full screen.
TEST_F(FsToolbarTest, CtrlAltDeleteButton) {
    qortest::FakeSessionServer server(R"([{"op":"drain","timeout":60}])");
    ASSERT_GT(server.port(), 0);
    qortest::NotifySession session(server.port());
    ASSERT_TRUE(session.ok());
    guiSessionCalls.qorSendControlAltDelete = recordCad;
    cadCalls = 0;
    config(std::string("{") + kFull + R"(, "ScreenToolBarTimer": 60000, "StartMethod": "windows"})");
    buildMainWindow();
    build();
    initialUpdate(1);
    EXPECT_TRUE(gtk_widget_get_sensitive(fsCAD));
    ASSERT_EQ(qortest::xdotool("mousemove " + at(centreOf(fsCAD)) + " click 1"), 0);
    ASSERT_TRUE(qortest::gtkWaitFor([] { return cadCalls > 0; }, 30s));
    qortest::gtkDrain();
    EXPECT_EQ(cadCalls, 1);
    config(std::string("{") + kFull + R"(, "StartMethod": "unix-desktop"})");
    initialUpdate(1);
    EXPECT_FALSE(gtk_widget_get_sensitive(fsCAD));
    session.closeSocket();
    EXPECT_EQ(server.wait(std::chrono::seconds(30)), 0);
}

// The toolbar's menu by configuration, and its print item after the engine reports an
// unsecured desktop.
TEST_F(FsToolbarTest, MenuFollowsTheConfiguration) {
    struct Row {
        const char* config;
        std::vector<std::string> shown;
        bool dashboard, print;
    } rows[] = {
        {"", {"Launch Dashboard...", "_File and Print Manager...", "Performance Panel...", "Suspend Session...",
              "Share Session...", "View Log...", "View Node Certificate...", "Start Trace...", "View Help", "About...",
              "Exit"},
         true, true},
        {R"(, "ClientMenuShowLaunchDashboard": 0, "EnableClientNodeFileTransfer": 0,
              "PerformancePanelShowInMenu": 0, "ShowClientHelpMenu": 0)",
         {"Launch Dashboard...", "_File and Print Manager...", "Suspend Session...", "Share Session...", "View Log...",
          "View Node Certificate...", "Start Trace...", "Exit"},
         false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.config);
        config(std::string("{") + kFull + R"(, "ScreenToolBarTimer": 60000)" + r.config + "}");
        buildMainWindow();
        build();
        std::vector<std::string> shown;
        GtkWidget* dashboard = nullptr;
        GList* items = gtk_container_get_children(GTK_CONTAINER(fsToolbarMenu()));
        for (GList* l = items; l; l = l->next) {
            GtkWidget* w = static_cast<GtkWidget*>(l->data);
            if (GTK_IS_SEPARATOR_MENU_ITEM(w) || !gtk_widget_get_visible(w)) continue;
            const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(w));
            shown.push_back(label ? label : "");
            if (!dashboard) dashboard = w;
        }
        g_list_free(items);
        EXPECT_EQ(shown, r.shown);
        ASSERT_NE(dashboard, nullptr);
        EXPECT_EQ(gtk_widget_get_sensitive(dashboard) != 0, r.dashboard);
        ASSERT_NE(fs_print, nullptr);
        EXPECT_EQ(gtk_widget_get_sensitive(fs_print) != 0, r.print);
        EXPECT_EQ(gtk_menu_item_get_label(GTK_MENU_ITEM(mainwnd::itmShowLog)), std::string("View Log..."));
        raise_signal(GUI_UNSECURED_DESKTOP);
        tick();
        EXPECT_FALSE(gtk_widget_get_sensitive(fs_print));
        bUnsecuredDesktop = 0;
        fsToolbarReset();
        EXPECT_EQ(fs_print, nullptr);
        EXPECT_EQ(mainwnd::itmShowLog, nullptr);
        destroyMainWindow();
    }
}

// A resumed session left windowed: on KDE Plasma the toolbar stays shown after it is
// built, elsewhere it is hidden.
TEST_F(FsToolbarTest, PlasmaLeavesTheToolbarShown) {
    for (const char* desktop : {"plasma", "gnome"}) {
        SCOPED_TRACE(desktop);
        setenv("DESKTOP_SESSION", desktop, 1);
        mainwnd::bPlasmaDesktop = mainwnd::bGnomeDesktop = 0;
        system_tray_desktop_session("DESKTOP_SESSION");
        config(std::string("{") + kFull + R"(, "ScreenToolBarTimer": 60000})");
        fs_mode_resuming = 0;
        build();
        const bool plasma = std::string(desktop) == "plasma";
        EXPECT_EQ(gtk_widget_get_visible(fsToolBar) != 0, plasma);
        if (plasma) {
            EXPECT_EQ(field(xwininfo(qortest::xidOf(fsToolBar)), "Map State:"), "IsViewable");
        }
        fsToolbarReset();
    }
}

// The engine's sub-codes through the signal queue and the pump: the toolbar is built
// on the first (hiding the main window); 1 minimises, 2 ends the minimised state or
// toggles full screen; 3 slides a hidden toolbar in.
TEST_F(FsToolbarTest, SubCodesDriveTheToolbar) {
    config(std::string("{") + kFull + R"(, "ScreenToolBarTimer": 60000})");
    buildMainWindow();
    gtk_widget_show(window_);
    raise_signal_int(GUI_FSTOOLBAR, 2);
    tick();
    ASSERT_NE(fsToolBar, nullptr);
    // Built, then code 2 left full screen: the main window is back, the toolbar hidden.
    EXPECT_FALSE(bFullscreen);
    EXPECT_EQ(bInFullScreen.load(), 0);
    EXPECT_TRUE(gtk_widget_get_visible(window_));
    EXPECT_FALSE(gtk_widget_get_visible(fsToolBar));

    raise_signal_int(GUI_FSTOOLBAR, 2);
    tick();
    EXPECT_TRUE(bFullscreen);
    EXPECT_EQ(bInFullScreen.load(), 1);
    EXPECT_FALSE(gtk_widget_get_visible(window_));
    ASSERT_TRUE(qortest::gtkWaitFor(
        [] {
            const Place p = toolbarPlace();
            return mapped(fsToolBar) && p.x == 620 && p.y == 0;
        },
        30s));
    EXPECT_NE(fullscreen_timeout_id, 0u);

    // Minimised and back: the full-screen state does not change.
    raise_signal_int(GUI_FSTOOLBAR, 1);
    tick();
    EXPECT_TRUE(bMinimized);
    EXPECT_FALSE(gtk_widget_get_visible(fsToolBar));
    raise_signal_int(GUI_FSTOOLBAR, 2);
    tick();
    EXPECT_FALSE(bMinimized);
    EXPECT_TRUE(bFullscreen);
    EXPECT_TRUE(gtk_widget_get_visible(fsToolBar));
    // Code 1 twice inverts twice.
    raise_signal_int(GUI_FSTOOLBAR, 1);
    raise_signal_int(GUI_FSTOOLBAR, 1);
    tick();
    EXPECT_FALSE(bMinimized);
    EXPECT_TRUE(choices.empty());  // the engine's codes are not answered

    // Code 3 while the toolbar is visible changes nothing.
    const guint hide = fullscreen_timeout_id;
    raise_signal_int(GUI_FSTOOLBAR, 3);
    tick();
    EXPECT_EQ(fullscreen_timeout_id, hide);
    EXPECT_EQ(fullscreen_animation_timeout_id, 0u);
}

TEST_F(FsToolbarTest, SubCodeThreeSlidesAHiddenToolbarIn) {
    config(std::string("{") + kFull + R"(, "ScreenToolBarTimer": 0})");
    buildMainWindow();
    build();
    ASSERT_TRUE(waitY(kHiddenY));
    ASSERT_FALSE(bToolbarVisible);
    raise_signal_int(GUI_FSTOOLBAR, 3);
    tick();
    EXPECT_TRUE(bToolbarVisible);
    EXPECT_NE(fullscreen_animation_timeout_id, 0u);
    std::vector<int> seen;
    ASSERT_TRUE(waitY(0, &seen));
    expectSteps(seen, 1);
}

// A GUI_FSTOOLBAR that is not for this session ends the tick: the record behind it
// waits for the next tick.  Without "ShowFullScreenToolbar" an existing toolbar goes.
TEST_F(FsToolbarTest, CodesOutsideFullScreenEndTheTick) {
    buildMainWindow();
    struct Row {
        const char* config;
        bool toolbarBefore;
    } rows[] = {
        {R"({"FullScreen": 0, "FSToolbarCreateDelay": 0})", false},
        {R"({"FullScreen": 1, "MultipleWindowMode": 1, "FSToolbarCreateDelay": 0})", false},
        {R"({"FullScreen": 1, "MultipleWindowMode": 0, "ShowFullScreenToolbar": 0, "FSToolbarCreateDelay": 0})", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.config);
        if (r.toolbarBefore) {
            config(std::string("{") + kFull + "}");
            build();
        }
        config(r.config);
        bForceSingleWindowMode = 0;
        raise_signal_int(GUI_FSTOOLBAR, 2);
        raise_signal_int(GUI_FORCE_SINGLE, 1);
        tick();
        EXPECT_EQ(fsToolBar, nullptr);
        EXPECT_EQ(bForceSingleWindowMode, 0);
        tick();
        EXPECT_EQ(bForceSingleWindowMode, 1);
        EXPECT_TRUE(bFullscreen);
    }
}

// The abort with reason 4, called on another thread, has the state written under the
// server's and display's key before the quit handler runs: 1 in full screen, 0 after
// the restore.  Reason 1 has the toolbar gone by then.
std::string quitSaw;
void onQuitRecord(GtkWidget*, EngineSignal, gpointer) {
    cJSON* settings = ReadCfgFile(getQORSettingsFilePath());
    const cJSON* v = settings ? cJSON_GetObjectItem(settings, "FullScreenSavedState-host-1") : nullptr;
    quitSaw = cJSON_IsNumber(v) ? std::to_string(v->valueint) : "none";
    quitSaw += fsToolBar ? " toolbar" : " no toolbar";
    cJSON_Delete(settings);
}

// The suite of the test with the engine's thread (run under ThreadSanitizer too).
class FsToolbarAbortTest : public FsToolbarTest {};

TEST_F(FsToolbarAbortTest, AbortSavesTheStateOrRemovesTheToolbarBeforeTheQuit) {
    snprintf(pszRemember_Host, sizeof pszRemember_Host, "%s", "host:4000");
    struct Row {
        const char* name;
        int reason;
        bool restore;
        const char* seen;
    } rows[] = {
        {"full screen", QOR_ABORT_FULLSCREEN, false, "1 toolbar"},
        {"windowed", QOR_ABORT_FULLSCREEN, true, "0 toolbar"},
        {"broken", QOR_ABORT_BROKEN, false, "none no toolbar"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        config(std::string("{") + kFull + R"(, "DisplayNum": 1, "ScreenToolBarTimer": 60000})");
        buildMainWindow();
        g_signal_connect(window_, "gui_quit", G_CALLBACK(onQuitRecord), nullptr);
        build();
        if (r.restore) on_Restore_pressed(nullptr, nullptr);
        unlink(getQORSettingsFilePath());
        SETTINGScleanup();
        xdt.aborted = 0;
        xdt.dispatchException = 0;
        xdt.engine_started = 1;
        quitSaw.clear();
        std::thread engine([&] { _AbortDDX(nullptr, r.reason); });
        engine.join();
        tick();
        EXPECT_EQ(quitSaw, r.seen);
        fsToolbarReset();
        destroyMainWindow();
        while (EngineSignal s = engine2gui_signal()) engineSignalFree(s);
    }
}

// The session window's flags that the engine thread reads: each step of the toolbar's
// sub-codes and of the desktop recognition runs on the GUI thread, and another thread
// must then see that step's values (run under ThreadSanitizer too).
class SessionFlagThreads : public FsToolbarTest {};

TEST_F(SessionFlagThreads, AnotherThreadSeesEachStepOfTheGuiThread) {
    config(std::string("{") + kFull + R"(, "ScreenToolBarTimer": 60000})");
    buildMainWindow();
    gtk_widget_show(window_);
    struct Flags {
        int fullscreen, minimized, inFullScreen, ubuntu;
        bool operator==(const Flags&) const = default;
    };
    auto now = [] { return Flags{bFullscreen.load(), bMinimized.load(), bInFullScreen.load(), bUbuntuDesktop.load()}; };
    struct Step {
        const char* name;
        int code;  // the sub-code raised, or -1 for the desktop recognition
        Flags after;
    } steps[] = {
        {"built, leaves full screen", 2, {0, 0, 0, 0}},
        {"back to full screen", 2, {1, 0, 1, 0}},
        {"minimised", 1, {1, 1, 1, 0}},
        {"restored", 2, {1, 0, 1, 0}},
        {"desktop recognised", -1, {1, 0, 1, 1}},
        {"leaves full screen again", 2, {0, 0, 0, 1}},
    };
    constexpr int kSteps = sizeof steps / sizeof steps[0];
    std::atomic<int> published{-1}, seen{-1};
    std::atomic<bool> stop{false};
    std::thread engine([&] {
        while (!stop.load()) {
            const int step = published.load();
            if (step > seen.load() && now() == steps[step].after) seen.store(step);
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < kSteps; i++) {
        SCOPED_TRACE(steps[i].name);
        if (steps[i].code >= 0) {
            raise_signal_int(GUI_FSTOOLBAR, steps[i].code);
            tick();
        } else {
            setenv("DESKTOP_SESSION", "ubuntu", 1);
            system_tray_desktop_session("DESKTOP_SESSION");
        }
        EXPECT_TRUE(now() == steps[i].after);
        published.store(i);
        EXPECT_TRUE(qortest::gtkWaitFor([&] { return seen.load() == i; }, 30s));
    }
    stop.store(true);
    engine.join();
}

// The saved state read back when a session is resumed: 1 (or numeric text) shows the
// toolbar at once; 0 keeps it hidden and leaves full screen 500 ms after the engine's
// code 0, once; anything else counts as unknown.  The member of that name goes from
// the GUI's copy of the configuration.
TEST_F(FsToolbarTest, ResumedSessionsTakeTheirSavedState) {
    snprintf(pszRemember_Host, sizeof pszRemember_Host, "%s", "host");
    struct Row {
        const char* stored;  // the value in settings.jcfg, or null
        int resuming;
    } rows[] = {{"1", 1}, {"\"1\"", 1}, {"0", 0}, {"\"on\"", 2}, {nullptr, 2}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.stored ? r.stored : "missing");
        const std::string saved = r.stored ? std::string(R"({"FullScreenSavedState-host-1": )") + r.stored + "}" : "{}";
        ASSERT_TRUE(qortest::writeFile(getQORSettingsFilePath(), saved));
        SETTINGScleanup();
        config(std::string("{") + kFull +
               R"(, "DisplayNum": 1, "ScreenToolBarTimer": 60000, "FullScreenSavedState-host-1": 5})");
        buildMainWindow();
        bSessionResuming = 1;
        ASSERT_NE(engineGuiCalls.fsModeNameToSave, nullptr);
        engineGuiCalls.fsModeNameToSave(0);
        EXPECT_EQ(fs_mode_resuming, r.resuming);
        EXPECT_EQ(cJSON_GetObjectItem(guiCfgRoot().get(), "FullScreenSavedState-host-1"), nullptr);
        EXPECT_NE(cJSON_GetObjectItem(guiCfgRoot().get(), "ScreenToolBarTimer"), nullptr);
        build();
        EXPECT_EQ(gtk_widget_get_visible(fsToolBar) != 0, r.resuming != 0);
        if (r.resuming == 0) {
            raise_signal_int(GUI_FSTOOLBAR, 0);
            tick();
            const guint timer = toggle_timer;
            EXPECT_NE(timer, 0u);
            ASSERT_TRUE(qortest::gtkWaitFor([] { return !choices.empty(); }, 30s));
            EXPECT_EQ(choices, std::vector<int>{1});
            EXPECT_FALSE(bFullscreen);
            EXPECT_EQ(bInFullScreen.load(), 1);
            EXPECT_EQ(fs_mode_resuming, 2);
            EXPECT_TRUE(gtk_widget_get_visible(window_));
            // A second code 0 starts no second restore.
            raise_signal_int(GUI_FSTOOLBAR, 0);
            tick();
            EXPECT_EQ(toggle_timer, timer);
            EXPECT_EQ(g_main_context_find_source_by_id(nullptr, timer), nullptr);
        }
        choices.clear();
        fsToolbarReset();
        destroyMainWindow();
        bInFullScreen = 0;
    }
}

// The title: "ToolbarTitle" with its macros, else the target host, else host and
// display; with a direct Windows start the host alone.
TEST_F(FsToolbarTest, TitleFromTemplateOrHost) {
    snprintf(pszRemember_Host, sizeof pszRemember_Host, "%s", "srv.example:4000");
    struct Row {
        const char* config;
        const char* target;
        int direct;
        const char* title;
    } rows[] = {
        {R"({"ToolbarTitle": "Desk @u", "UserLoginName": "ann", "DisplayNum": 3})", "target-pc", 0, "Desk ann"},
        {R"({"DisplayNum": 3})", "", 0, "srv.example:3"},
        {R"({"DisplayNum": 3})", "target-pc", 0, "target-pc"},
        {R"({"ToolbarTitle": 7, "DisplayNum": 3})", "target-pc", 1, "srv.example"},
    };
    config(std::string("{") + kFull + R"(, "ScreenToolBarTimer": 60000})");
    build();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.config);
        guiSetTargetHost(r.target, "");
        mainwnd::bDirect = r.direct;
        cJSON* cfg = cJSON_Parse(r.config);
        setFsToolbarTitle(nullptr, cfg);
        cJSON_Delete(cfg);
        EXPECT_STREQ(fsTitle, r.title);
        EXPECT_STREQ(fsTitleSaved, r.title);
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(fsLabelHost)), r.title);
        EXPECT_EQ(gtk_label_get_ellipsize(GTK_LABEL(fsLabelHost)), PANGO_ELLIPSIZE_END);
    }
    guiSetTargetHost("", "");
}

// The proxy build keeps the toolbar above others with its own two requests to the
// root window: first without "below", then "above".
TEST_F(FsToolbarTest, ProxyBuildKeepsAboveThroughWindowManagerRequests) {
    qortest::WmStateWatch watch(display());
    ASSERT_TRUE(watch.ok());
    guiProxyBuild = 1;
    config(std::string("{") + kFull + R"(, "ScreenToolBarTimer": 60000})");
    build();
    const xcb_window_t xid = static_cast<xcb_window_t>(qortest::xidOf(fsToolBar));
    ASSERT_TRUE(qortest::gtkWaitFor(
        [&] {
            watch.collect(xid);
            return watch.ours.size() >= 2;
        },
        30s));
    EXPECT_EQ(watch.ours, (qortest::WmStateWatch::Requests{{0, watch.below}, {1, watch.above}}));
}

}  // namespace
