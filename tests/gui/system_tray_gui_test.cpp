// The session in the notification area, with trayer as the tray under openbox: into
// the tray and back (map state and embedding read with xwininfo), the one dock
// request, clicks on the icon, the tray menu by configuration, the start in the tray,
// and the desktop recognition across the three variables.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "main_wnd_fixture.h"
#include "engine/gui_calls.h"
#include "engine/signals.h"
#include "engine/user_dirs.h"
#include "engine/user_settings.h"
#include "engine/xconfig.h"
#include "gui/engine_monitor.h"
#include "gui/gtk_helpers.h"
#include "gui/gui_state.h"
#include "gui/main_signals.h"
#include "gui/main_wnd.h"
#include "gui/main_wnd_private.h"
#include "gui/message_box.h"
#include "gui/session_events.h"
#include "gui/sharing_state.h"
#include "gui/system_tray.h"
#include "gui/window_api.h"
#include "support/gtk/gtk_rig.h"

using namespace std::chrono_literals;

namespace {

std::string xwininfo(const std::string& args) {
    std::string out;
    qortest::runCommand("DISPLAY=" + qortest::GtkRig::instance()->display() + " xwininfo " + args + " 2>&1", &out);
    return out;
}
// "IsViewable", "IsUnMapped" or "IsUnviewable" of a window.
std::string mapState(unsigned long xid) {
    const std::string out = xwininfo("-id " + std::to_string(xid));
    const size_t at = out.find("Map State: ");
    if (at == std::string::npos) return "";
    const size_t end = out.find('\n', at);
    return out.substr(at + 11, end == std::string::npos ? std::string::npos : end - at - 11);
}
// The id after a label of "xwininfo -tree" ("Root window id: ", "Parent window id: ").
std::string treeId(const std::string& tree, const char* label) {
    const size_t at = tree.find(label);
    if (at == std::string::npos) return "";
    const size_t start = at + strlen(label);
    const size_t end = tree.find_first_of(" \n", start);
    return tree.substr(start, end - start);
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
unsigned long iconWindow() { return tray_icon ? gtk_status_icon_get_x11_window_id(tray_icon) : 0; }
bool iconEmbedded() { return tray_icon && gtk_status_icon_is_embedded(tray_icon); }
bool iconVisible() { return tray_icon && gtk_status_icon_get_visible(tray_icon); }
std::string iconTooltip() {
    gchar* t = tray_icon ? gtk_status_icon_get_tooltip_text(tray_icon) : nullptr;
    std::string out = t ? t : "";
    g_free(t);
    return out;
}
G_GNUC_END_IGNORE_DEPRECATIONS

// The icon's window has been taken into the tray: its parent is no longer the root.
bool embeddedInTree() {
    const std::string tree = xwininfo("-tree -id " + std::to_string(iconWindow()));
    const std::string root = treeId(tree, "Root window id: "), parent = treeId(tree, "Parent window id: ");
    return !root.empty() && !parent.empty() && parent != root;
}

// The tray has finished taking the icon in: it maps the icon's window last.
bool shownInTray() { return embeddedInTree() && mapState(iconWindow()) == "IsViewable"; }

bool checked(GtkWidget* item) { return item && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)); }

class SystemTrayTest : public qortest::MainWndSuite {
protected:
    void SetUp() override {
        enterHome();
        mainWndHandlers = {};
        sessionEventsInstall();
        systemTrayInstall();
        engineGuiCalls = {};
        bSysTrayIconAccept = 1;
        config(R"({"DisplayNum": 7, "CustomTitle": "Desk", "PerformanceShowIcon": 0})");
    }

    void TearDown() override {
        if (GtkWidget* menu = systemTrayMenu()) gtk_menu_popdown(GTK_MENU(menu));
        systemTrayReset();
        if (window_) gtk_widget_destroy(window_);
        window_ = nullptr;
        MainWnd = nullptr;
        mainwnd::itmSysTray = mainwnd::itmShowLog = mainwnd::itmSendCtrlAltDelete = mainwnd::mniHelp = nullptr;
        mainwnd::bRDP = 0;
        bUnsecuredDesktop = 0;
        bSysTrayIconAccept = 1;
        qortest::gtkDrain();
        while (EngineSignal s = engine2gui_signal()) engineSignalFree(s);
        mainWndHandlers = {};
        sharestate::reset();
        fShareStatus.store(0);
        leaveHome();
    }

    // trayer as the notification area.  Its embedding of an icon (GTK's plug against
    // the tray's socket windows) now and then meets a socket window the tray has
    // already replaced: the GUI itself must survive the X error that gives.
    void startTray() { ASSERT_TRUE(qortest::startTrayer(tray_)) << tray_.log(); }

    // The main window with its menus connected, shown.
    void buildMainWindow() {
        window_ = create_MainWnd();
        MainWnd = window_;
        mainData = {};
        mainData.self = window_;
        mainWndConnectMenus(window_);
        gtk_window_set_title(GTK_WINDOW(window_), "Desk - Quillo Dravel Client");
        gtk_widget_show_all(window_);
        ASSERT_TRUE(qortest::gtkWaitFor([&] { return mapState(qortest::xidOf(window_)) == "IsViewable"; }, 30s));
    }
    bool waitMapState(const char* state) {
        const unsigned long xid = qortest::xidOf(window_);
        return qortest::gtkWaitFor([&] { return mapState(xid) == state; }, 30s);
    }
    // The main window's tray item chosen from its menu.
    static void chooseTrayItem() { gtk_menu_item_activate(GTK_MENU_ITEM(mainwnd::itmSysTray)); }

    qortest::BackgroundProgram tray_;
    GtkWidget* window_ = nullptr;
};

// Into the tray: the window is unmapped and the icon embedded with the window's title
// as its tooltip (which then follows the sharing marks); out of it from the tray menu:
// the window comes back and the main window's item is unchecked; a second time reuses
// the icon without a second dock request.
TEST_F(SystemTrayTest, IntoTheTrayAndBackTwice) {
    startTray();
    buildMainWindow();
    ASSERT_EQ(mainwnd::bUseSysTray, 1);
    ASSERT_EQ(tray_icon, nullptr);

    chooseTrayItem();
    EXPECT_TRUE(checked(mainwnd::itmSysTray));
    ASSERT_NE(tray_icon, nullptr);
    GtkStatusIcon* icon = tray_icon;
    EXPECT_EQ(systemTrayDockRequests(), 1);
    EXPECT_TRUE(iconVisible());
    EXPECT_EQ(iconTooltip(), "Desk - Quillo Dravel Client");
    EXPECT_TRUE(waitMapState("IsUnMapped"));
    ASSERT_TRUE(qortest::gtkWaitFor(iconEmbedded, 30s)) << tray_.log();
    EXPECT_TRUE(qortest::gtkWaitFor(embeddedInTree, 30s)) << xwininfo("-tree -id " + std::to_string(iconWindow()));

    // The tooltip shows the title with its marks.
    fShareStatus.store(2);
    CheckSetInControlAndPausedTitle();
    EXPECT_EQ(iconTooltip(), "[Paused] Desk - Quillo Dravel Client");
    fShareStatus.store(0);
    CheckSetInControlAndPausedTitle();

    // Out of the tray through the tray menu's item.
    tray_icon_on_menu(tray_icon, 0);
    GtkWidget* menu = systemTrayMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(systray, nullptr);
    EXPECT_TRUE(checked(systray));
    gtk_menu_popdown(GTK_MENU(menu));
    gtk_menu_item_activate(GTK_MENU_ITEM(systray));
    EXPECT_TRUE(waitMapState("IsViewable"));
    EXPECT_FALSE(checked(mainwnd::itmSysTray));
    EXPECT_TRUE(checked(systray));  // ready for its next use
    EXPECT_FALSE(iconVisible());
    EXPECT_EQ(tray_icon, icon);

    // Into the tray again: the same icon, no new dock request.
    chooseTrayItem();
    EXPECT_TRUE(checked(mainwnd::itmSysTray));
    EXPECT_EQ(tray_icon, icon);
    EXPECT_EQ(systemTrayDockRequests(), 1);
    EXPECT_TRUE(iconVisible());
    EXPECT_TRUE(waitMapState("IsUnMapped"));
    EXPECT_TRUE(qortest::gtkWaitFor(iconEmbedded, 30s)) << tray_.log();
    EXPECT_EQ(systemTrayMenu(), menu);  // the menu is kept too

    // With the performance icon configured, leaving the tray makes it and shows it, and
    // going back into the tray hides it.
    config(R"({"DisplayNum": 7, "CustomTitle": "Desk", "PerformanceShowIcon": 1})");
    ASSERT_EQ(status_icon, nullptr);
    gtk_menu_item_activate(GTK_MENU_ITEM(systray));
    EXPECT_TRUE(waitMapState("IsViewable"));
    ASSERT_NE(status_icon, nullptr);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    EXPECT_TRUE(gtk_status_icon_get_visible(status_icon));
    chooseTrayItem();
    EXPECT_FALSE(gtk_status_icon_get_visible(status_icon));
    G_GNUC_END_IGNORE_DEPRECATIONS
    EXPECT_TRUE(iconVisible());
}

// A tray that is replaced (the user restarts the panel) makes the icon embed again,
// and a request that meets a socket window the old tray destroyed ends nothing: the
// icon lives on in the new tray.
TEST_F(SystemTrayTest, ATrayThatReEmbedsLeavesTheSessionRunning) {
    startTray();
    buildMainWindow();
    chooseTrayItem();
    ASSERT_NE(tray_icon, nullptr);
    ASSERT_TRUE(qortest::gtkWaitFor(iconEmbedded, 30s)) << tray_.log();
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        // A tray killed in the middle of an embedding can take the icon's window down
        // with its socket, which GTK's status icon does not survive: the tray goes only
        // once the embedding is done.
        ASSERT_TRUE(qortest::gtkWaitFor(shownInTray, 30s)) << xwininfo("-tree -id " + std::to_string(iconWindow()));
        ASSERT_TRUE(qortest::requestOnAWindowAnotherClientDestroyed());
        tray_.stop();
        ASSERT_TRUE(qortest::gtkWaitFor([] { return !iconEmbedded(); }, 30s));
        startTray();
        ASSERT_TRUE(qortest::gtkWaitFor(iconEmbedded, 30s)) << tray_.log();
        EXPECT_TRUE(qortest::gtkWaitFor(embeddedInTree, 30s));
    }
    EXPECT_TRUE(iconVisible());
}

// A click on the icon opens the tray menu only while the tray takes clicks.
TEST_F(SystemTrayTest, ClicksPopTheMenuOnlyWhileAccepted) {
    startTray();
    buildMainWindow();
    chooseTrayItem();
    ASSERT_NE(tray_icon, nullptr);
    ASSERT_TRUE(qortest::gtkWaitFor(iconEmbedded, 30s)) << tray_.log();
    int clicks = 0;
    g_signal_connect(tray_icon, "activate", G_CALLBACK(+[](GtkStatusIcon*, gpointer n) { ++*static_cast<int*>(n); }),
                     &clicks);
    // The icon's place is read afresh for every try: right after an embedding GTK may
    // still report where the icon sat in the tray of an earlier run.  XTest events are
    // taken in order, so the move and the click need no synchronous wait in between.
    auto click = [&] {
        const int before = clicks;
        for (int attempt = 0; attempt < 10 && clicks == before; attempt++) {
            GdkRectangle area{};
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            ASSERT_TRUE(qortest::gtkWaitFor(
                [&] { return gtk_status_icon_get_geometry(tray_icon, nullptr, &area, nullptr) && area.width > 0; },
                30s));
            G_GNUC_END_IGNORE_DEPRECATIONS
            const std::string at =
                std::to_string(area.x + area.width / 2) + " " + std::to_string(area.y + area.height / 2);
            ASSERT_EQ(qortest::xdotool("mousemove " + at + " click 1"), 0);
            qortest::gtkWaitFor([&] { return clicks > before; }, 3s);
        }
        ASSERT_GT(clicks, before);
    };

    bSysTrayIconAccept = 0;  // a dialog opened from a menu holds the tray
    click();
    ASSERT_NE(systemTrayMenu(), nullptr);  // built on first use all the same
    qortest::gtkDrain();
    EXPECT_FALSE(gtk_widget_get_mapped(systemTrayMenu()));

    bSysTrayIconAccept = 1;
    click();
    EXPECT_TRUE(qortest::gtkWaitFor([] { return gtk_widget_get_mapped(systemTrayMenu()); }, 30s));
}

struct MenuEntry {
    std::string label;  // "-" for a separator
    bool sensitive;
};
std::vector<MenuEntry> visibleEntries(GtkWidget* menu) {
    std::vector<MenuEntry> out;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* l = children; l; l = l->next) {
        GtkWidget* w = GTK_WIDGET(l->data);
        if (!gtk_widget_get_visible(w)) continue;
        const char* label = GTK_IS_SEPARATOR_MENU_ITEM(w) ? "-" : gtk_menu_item_get_label(GTK_MENU_ITEM(w));
        out.push_back({label ? label : "", gtk_widget_get_sensitive(w) != 0});
    }
    g_list_free(children);
    return out;
}

// The tray menu's items, in order, with the sensitivities of the configuration at the
// moment it is built; a desktop reported unsecured later turns its print item off.
TEST_F(SystemTrayTest, MenuItemsFollowTheConfiguration) {
    const std::vector<std::string> all = {
        "Launch Dashboard...", "_File and Print Manager...", "-", "Show Icon in System Tray", "-",
        "Performance Panel...", "-", "Suspend Session...", "Share Session...", "-", "View Log...",
        "View Node Certificate...", "Start Trace...", "-", "_Send Ctrl+Alt+Delete to Host", "-", "View Help",
        "About...", "-", "Exit"};
    struct Row {
        const char* config;
        int rdp, unsecured;
        std::vector<std::string> missing;  // hidden or absent
        std::vector<std::string> off;      // insensitive, separators aside
    } rows[] = {
        {"{}", 0, 0, {}, {"_Send Ctrl+Alt+Delete to Host"}},
        {"{}", 1, 0, {}, {}},
        {R"({"ClientMenuShowLaunchDashboard": 0, "PerformancePanelShowInMenu": 0})", 0, 0,
         {"-@4", "Performance Panel..."}, {"Launch Dashboard...", "_Send Ctrl+Alt+Delete to Host"}},
        {R"({"EnableFileAndPrintManager": 0, "ShowClientHelpMenu": 0})", 1, 0, {"View Help", "About...", "-@18"},
         {"_File and Print Manager..."}},
        {R"({"EnableClientNodeFileTransfer": "0"})", 1, 0, {}, {"_File and Print Manager..."}},
        {"{}", 1, 1, {}, {"_File and Print Manager..."}},
    };
    bSysTrayIconAccept = 0;  // built, not popped up
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.config) + " rdp " + std::to_string(r.rdp) + " unsecured " +
                     std::to_string(r.unsecured));
        systemTrayReset();
        config(r.config);
        mainwnd::bRDP = r.rdp;
        bUnsecuredDesktop = r.unsecured;
        tray_icon_on_menu(nullptr, 0);
        GtkWidget* menu = systemTrayMenu();
        ASSERT_NE(menu, nullptr);
        std::vector<MenuEntry> want;
        for (size_t i = 0; i < all.size(); i++) {
            bool hidden = false;
            for (const std::string& m : r.missing)
                hidden = hidden || m == all[i] || m == "-@" + std::to_string(i);
            if (hidden) continue;
            bool sensitive = all[i] != "-";
            for (const std::string& o : r.off) sensitive = sensitive && o != all[i];
            want.push_back({all[i], sensitive});
        }
        const std::vector<MenuEntry> got = visibleEntries(menu);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); i++) {
            EXPECT_EQ(got[i].label, want[i].label) << i;
            EXPECT_EQ(got[i].sensitive, want[i].sensitive) << want[i].label;
        }
        EXPECT_TRUE(checked(systray));
        EXPECT_EQ(mainwnd::itmShowLog != nullptr &&
                      std::string(gtk_menu_item_get_label(GTK_MENU_ITEM(mainwnd::itmShowLog))) == "View Log...",
                  true);
        EXPECT_FALSE(gtk_widget_get_mapped(menu));
    }

    // The sensitivities are set once: the unsecured desktop's report turns the print
    // item off in the menu that exists.
    systemTrayReset();
    config("{}");
    bUnsecuredDesktop = 0;
    tray_icon_on_menu(nullptr, 0);
    ASSERT_NE(tray_print, nullptr);
    EXPECT_TRUE(gtk_widget_get_sensitive(tray_print));
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    MainWnd = window_;
    raise_signal(GUI_UNSECURED_DESKTOP);
    EXPECT_TRUE(engine_monitor(nullptr));
    EXPECT_FALSE(gtk_widget_get_sensitive(tray_print));
}

// RunMain puts the session in the tray at its start as the configuration and the
// remembered setting say, and only then.
struct StartProbe {
    bool ran = false, inTray = false, mapped = false, itemChecked = false, embedded = false;
};
StartProbe probe;
bool wantTray = false;

gboolean probeStart(gpointer) {
    if (!MainWnd) return G_SOURCE_CONTINUE;
    GtkWidget* w = MainWnd;
    const unsigned long xid = qortest::xidOf(w);
    if (wantTray) {
        probe.embedded = qortest::gtkWaitFor(iconEmbedded, 30s);
        probe.inTray = qortest::gtkWaitFor([&] { return mapState(xid) == "IsUnMapped"; }, 30s);
    } else {
        probe.mapped = qortest::gtkWaitFor([&] { return mapState(xid) == "IsViewable"; }, 30s);
        probe.inTray = iconVisible();
    }
    probe.itemChecked = checked(mainwnd::itmSysTray);
    probe.ran = true;
    gtk_widget_destroy(w);
    return G_SOURCE_REMOVE;
}

TEST_F(SystemTrayTest, StartsInTheTrayAsConfigured) {
    startTray();
    struct Row {
        int showIcon;  // "ShowIconInNotificationArea"
        int inSystemTray;  // the remembered setting
        bool tray;
    } rows[] = {{2, 1, true}, {1, 0, true}, {2, 0, false}, {0, 1, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.showIcon) + " / " + std::to_string(r.inSystemTray));
        systemTrayReset();
        config(R"({"DisplayNum": 7, "KeepAboveMainWnd": 0, "PerformanceShowIcon": 0, "ShowIconInNotificationArea": )" +
               std::to_string(r.showIcon) + "}");
        SETTINGSread();
        SETTINGSsetInt("InSystemTray", r.inSystemTray);
        SETTINGSsave();
        probe = StartProbe{};
        wantTray = r.tray;
        g_timeout_add(10, probeStart, nullptr);
        RunMain();
        ASSERT_TRUE(probe.ran);
        EXPECT_EQ(probe.inTray, r.tray);
        EXPECT_EQ(probe.itemChecked, r.tray);
        if (r.tray) {
            EXPECT_TRUE(probe.embedded) << tray_.log();
        } else {
            EXPECT_TRUE(probe.mapped);
        }
        EXPECT_EQ(MainWnd, nullptr);
    }
}

// The desktop is recognised from the first of the three variables that names a
// supported one: a value that only marks Ubuntu lets the next variable be asked.
TEST_F(SystemTrayTest, DesktopRecognitionAcrossTheVariables) {
    struct Row {
        const char *session, *desktop, *current;
        int found, gnome, plasma, ubuntu;
    } rows[] = {
        {"ubuntu:foo", "gnome", nullptr, 1, 1, 0, 1},
        {"openbox", "ubuntu", "plasma5", 1, 0, 1, 1},
        {nullptr, nullptr, "X-Cinnamon", 1, 0, 0, 0},
        {"ubuntu:foo", nullptr, "unity", 0, 0, 0, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.session ? r.session : "-") + " " + (r.desktop ? r.desktop : "-") + " " +
                     (r.current ? r.current : "-"));
        const char* names[] = {"DESKTOP_SESSION", "XDG_SESSION_DESKTOP", "XDG_CURRENT_DESKTOP"};
        const char* values[] = {r.session, r.desktop, r.current};
        for (int i = 0; i < 3; i++) {
            if (values[i])
                setenv(names[i], values[i], 1);
            else
                unsetenv(names[i]);
        }
        mainwnd::found = 0;
        mainwnd::bGnomeDesktop = mainwnd::bPlasmaDesktop = bUbuntuDesktop = 0;
        GtkWidget* w = create_MainWnd();
        EXPECT_EQ(mainwnd::found, r.found);
        EXPECT_EQ(mainwnd::bGnomeDesktop, r.gnome);
        EXPECT_EQ(mainwnd::bPlasmaDesktop, r.plasma);
        EXPECT_EQ(bUbuntuDesktop.load(), r.ubuntu);
        gtk_widget_destroy(w);
        mainwnd::itmSysTray = mainwnd::itmShowLog = mainwnd::itmSendCtrlAltDelete = mainwnd::mniHelp = nullptr;
    }
    for (const char* n : {"DESKTOP_SESSION", "XDG_SESSION_DESKTOP", "XDG_CURRENT_DESKTOP"}) unsetenv(n);
    mainwnd::found = 0;
}

}  // namespace
