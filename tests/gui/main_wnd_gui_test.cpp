// The main window: its menus following the session configuration and the owner
// state, its placement and properties under a window manager, the commands its menus
// send (decoded again by the scripted server over a session connection), the browser
// addresses, the About box, and SIGTERM in a running qorc.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <gdk/gdkx.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cmdline.h"
#include "engine/desktop.h"
#include "engine/gui_calls.h"
#include "engine/session_calls.h"
#include "engine/user_dirs.h"
#include "engine/user_settings.h"
#include "engine/xconfig.h"
#include "gui/dialog_calls.h"
#include "gui/engine_monitor.h"
#include "engine/signals.h"
#include "gui/gtk_helpers.h"
#include "gui/gui_state.h"
#include "gui/main_signals.h"
#include "gui/main_wnd.h"
#include "gui/main_wnd_private.h"
#include "gui/window_api.h"
#include "support/fake_server.h"
#include "support/gtk/gtk_rig.h"
#include "support/notify_session.h"
#include "support/peer_process.h"
#include "support/tls_pki.h"

using namespace std::chrono_literals;

namespace {

// What the main window sent to the engine (the notification tap).
std::vector<EngineNotify> sent;
void tap(const EngineNotify* n) { sent.push_back(*n); }
std::vector<uint32_t> scaleRoots() {
    std::vector<uint32_t> out;
    for (const EngineNotify& n : sent)
        if (n.type == GUI_SCALE_ROOT) out.push_back(n.u.handle);
    return out;
}

char* dupOrNull(const char* s) { return s ? strdup(s) : nullptr; }

// A private user folder (the working folder holds settings.jcfg), HOME and temporary
// folder; the session configuration of the test; a main window published as MainWnd
// with its menus connected.
class MainWndTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(qortest::GtkRig::instance(), nullptr);
        ASSERT_NE(getcwd(savedCwd_, sizeof savedCwd_), nullptr);
        const char* home = getenv("HOME");
        savedHome_ = home ? home : "";
        const std::string work = root_.file("work"), tmp = root_.file("tmp");
        ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
        ASSERT_EQ(chmod(tmp.c_str(), 01777), 0);
        ASSERT_EQ(chdir(work.c_str()), 0);
        setenv("HOME", root_.path().c_str(), 1);
        setenv("USER", "tester", 1);
        CONFIGsetTempRootForTest(tmp.c_str());
        testing::internal::CaptureStderr();
        const int ok = CONFIGinit("qorc");
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_NE(ok, 0) << err;
        guiBrowserSetFinalPause(0);
        sent.clear();
        mainWndSetNotifyTap(tap);
        guiDialogCalls = {};
        guiSessionCalls = {};
        mainWndHandlers = {};
        mainWndRegisterSignals(GTK_TYPE_WINDOW);
    }

    void TearDown() override {
        if (mainwnd::TraceDlg) gtk_widget_destroy(mainwnd::TraceDlg);
        if (mainwnd::AboutDlg) gtk_widget_destroy(mainwnd::AboutDlg);
        if (window_) gtk_widget_destroy(window_);
        window_ = nullptr;
        MainWnd = nullptr;
        mainwnd::itmSysTray = mainwnd::itmShowLog = mainwnd::itmSendCtrlAltDelete = mainwnd::mniHelp = nullptr;
        g_free(mainwnd::pszLocalDir);
        mainwnd::pszLocalDir = nullptr;
        qortest::gtkDrain();
        mainWndSetNotifyTap(nullptr);
        guiDialogCalls = {};
        guiSessionCalls = {};
        mainWndHandlers = {};
        guiCfgRootShutdown();
        guiSessionOwnerReset();
        fShareStatus.store(0);
        bUnsecuredDesktop = 0;
        XCONFIGshutdown();
        SETTINGScleanup();
        free(args.url);
        free(args.cookie);
        args.url = args.cookie = nullptr;
        pszRemember_Host[0] = 0;
        guiBrowserSetFinalPause(1000);
        CONFIGsetTempRootForTest(nullptr);
        setenv("HOME", savedHome_.c_str(), 1);
        if (chdir(savedCwd_) != 0) ADD_FAILURE() << "chdir back";
    }

    // The session configuration as both the engine and the GUI copy hold it.
    void config(const std::string& json) {
        cJSON* a = cJSON_Parse(json.c_str());
        ASSERT_NE(a, nullptr) << json;
        XCONFIGsetRoot(a);
        XCONFIGload();
        guiCfgRootSet(cJSON_Parse(json.c_str()));
    }
    // This client joined another user's session (it is not the owner).
    static void joinAsViewer() {
        guiSessionOwnerUpdate("alice");
        guiSessionOwnerUpdate("bob");
        ASSERT_TRUE(guiIsParticipant());
    }
    void build() {
        window_ = create_MainWnd();
        MainWnd = window_;
        mainData.self = window_;
        mainWndConnectMenus(window_);
    }
    GtkWidget* item(const char* key) const {
        return static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window_), key));
    }
    bool isSensitive(const char* key) const {
        GtkWidget* w = item(key);
        return w && gtk_widget_get_sensitive(w);
    }
    void activate(const char* key) {
        GtkWidget* w = item(key);
        ASSERT_NE(w, nullptr) << key;
        gtk_menu_item_activate(GTK_MENU_ITEM(w));
    }

    qortest::TempDir root_;
    GtkWidget* window_ = nullptr;
    char savedCwd_[4096] = {};
    std::string savedHome_;
};

// ---- initialUpdate ------------------------------------------------------------------------

const char* const kOwnerItems[] = {"itmDashboard", "itmPrint", "itmShowLog", "itmSuspend",
                                   "mniShare", "itmTrace", "itmViewNodeCertificate"};

TEST_F(MainWndTest, ItemsFollowTheConfigurationAndTheOwner) {
    struct Row {
        const char* config;
        std::vector<std::string> off;  // owner: the keyed items made insensitive
        bool ctrlAltDelete;            // "itmSendCtrlAltDelete" sensitive
        bool perfShown;                // "itmPerfPanel" visible
    } rows[] = {
        {"{}", {}, false, true},
        {R"({"ClientMenuShowLaunchDashboard": 0})", {"itmDashboard"}, false, true},
        {R"({"ViewSessionLog": "0"})", {"itmShowLog"}, false, true},
        {R"({"SuspendResumeAllowed": false})", {"itmSuspend"}, false, true},
        {R"({"ShareSession": 0})", {"mniShare"}, false, true},
        {R"({"EnableFileAndPrintManager": 0})", {"itmPrint"}, false, true},
        {R"({"EnableClientNodeFileTransfer": 0})", {"itmPrint"}, false, true},
        {R"({"StartMethod": "windowsdirect"})", {}, true, true},
        {R"({"StartMethod": "unix-desktop"})", {}, false, true},
        {R"({"PerformancePanelShowInMenu": 0})", {}, false, false},
    };
    for (const bool viewer : {false, true}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(viewer ? "viewer " : "owner ") + r.config);
            config(r.config);
            if (viewer) joinAsViewer();
            build();
            initialUpdate(1);
            for (const char* key : kOwnerItems) {
                bool want = !viewer;
                for (const std::string& o : r.off) want = want && o != key;
                EXPECT_EQ(isSensitive(key), want) << key;
            }
            // No tray manager on the rig's display.
            EXPECT_FALSE(isSensitive("itmSysTray"));
            EXPECT_EQ(isSensitive("itmSendCtrlAltDelete"), r.ctrlAltDelete);
            EXPECT_EQ(gtk_widget_get_visible(item("itmPerfPanel")), r.perfShown);
            if (r.perfShown) {
                EXPECT_EQ(isSensitive("itmPerfPanel"), !viewer);
            }
            // Shown only while the session is shared or joined, which the sharing
            // state does.
            EXPECT_FALSE(gtk_widget_get_visible(item("itmScale")));
            // Before the window is shown the performance item is hidden.
            initialUpdate(0);
            EXPECT_FALSE(gtk_widget_get_visible(item("itmPerfPanel")));
            gtk_widget_destroy(window_);
            window_ = nullptr;
            guiSessionOwnerReset();
        }
    }
}

TEST_F(MainWndTest, AnUnsecuredDesktopKeepsPrintingOff) {
    config("{}");
    build();
    bUnsecuredDesktop = 1;
    gtk_widget_set_sensitive(item("itmPrint"), FALSE);
    initialUpdate(1);
    EXPECT_FALSE(isSensitive("itmPrint"));
    EXPECT_TRUE(isSensitive("itmDashboard"));
}

TEST_F(MainWndTest, WithoutTheHelpMenuLaterUpdatesStillWork) {
    config(R"({"ShowClientHelpMenu": 0, "ShareSession": 0})");
    build();
    ASSERT_NE(item("mniHelp"), nullptr);
    initialUpdate(1);
    EXPECT_EQ(mainwnd::mniHelp, nullptr);
    EXPECT_EQ(item("mniHelp"), nullptr);
    EXPECT_EQ(item("itmAbout"), nullptr);
    // The menu bar keeps the other five menus.
    GList* menus = gtk_container_get_children(GTK_CONTAINER(item("mnbMain")));
    EXPECT_EQ(g_list_length(menus), 5u);
    g_list_free(menus);
    // A new configuration (the help menu is not asked for again) is applied fully.
    config(R"({"ShowClientHelpMenu": 1, "ShareSession": 1})");
    initialUpdate(1);
    EXPECT_TRUE(isSensitive("mniShare"));
    EXPECT_EQ(item("mniHelp"), nullptr);
}

TEST_F(MainWndTest, RootScalingIsToldByModeAndSharingState) {
    struct Row {
        const char* config;
        bool viewer;
        int shareStatus;
        int scalingEnabled;
        std::vector<uint32_t> want;
    } rows[] = {
        {R"({"ScalingMode": 1})", false, 0, 0, {1}},
        {R"({"ScalingMode": 2})", false, 0, 0, {}},
        {R"({})", false, 0, 1, {}},
        // Shared or joined: the user's own choice, whatever the mode.
        {R"({"ScalingMode": 1})", false, 1, 0, {0}},
        {R"({"ScalingMode": 2})", true, 0, 1, {1}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.config + std::string(r.viewer ? " viewer" : "") + " share " + std::to_string(r.shareStatus) +
                     " enabled " + std::to_string(r.scalingEnabled));
        config(r.config);
        if (r.viewer) joinAsViewer();
        fShareStatus.store(r.shareStatus);
        SETTINGSread();
        SETTINGSsetInt("ScalingEnabled", r.scalingEnabled);
        build();
        sent.clear();
        initialUpdate(1);
        EXPECT_EQ(scaleRoots(), r.want);
        EXPECT_EQ(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item("itmScale"))), r.scalingEnabled != 0);
        gtk_widget_destroy(window_);
        window_ = nullptr;
        guiSessionOwnerReset();
        fShareStatus.store(0);
    }
}

TEST_F(MainWndTest, TheScaleCommandStoresItsChoice) {
    config("{}");
    build();
    sent.clear();
    for (const bool on : {true, false}) {
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item("itmScale")), on);
        ASSERT_EQ(scaleRoots().back(), on ? 1u : 0u);
        const std::string file = qortest::readFile("settings.jcfg");
        cJSON* saved = cJSON_Parse(file.c_str());
        ASSERT_NE(saved, nullptr) << file;
        const cJSON* v = cJSON_GetObjectItem(saved, "ScalingEnabled");
        EXPECT_TRUE(cJSON_IsNumber(v) && v->valueint == (on ? 1 : 0)) << file;
        cJSON_Delete(saved);
    }
    EXPECT_EQ(scaleRoots().size(), 2u);
}

TEST(MainWndDesktop, RecognisedDesktopSessions) {
    struct Row {
        const char* value;
        int result;
        int gnome, plasma, ubuntu;
    } rows[] = {
        {"gnome", 1, 1, 0, 0},        {"gnome-classic-x", 1, 1, 0, 0}, {"ubuntu:GNOME", 0, 0, 0, 1},
        {"plasma", 1, 0, 1, 0},       {"kde-plasma-wayland", 1, 0, 1, 0}, {"xfce", 1, 0, 0, 0},
        {"X-Cinnamon", 1, 0, 0, 0},   {"Xfce", 0, 0, 0, 0},           {"openbox", 0, 0, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        mainwnd::bGnomeDesktop = mainwnd::bPlasmaDesktop = bUbuntuDesktop = 0;
        setenv("QOR_TEST_DESKTOP", r.value, 1);
        EXPECT_EQ(system_tray_desktop_session("QOR_TEST_DESKTOP"), r.result);
        EXPECT_EQ(mainwnd::bGnomeDesktop, r.gnome);
        EXPECT_EQ(mainwnd::bPlasmaDesktop, r.plasma);
        EXPECT_EQ(bUbuntuDesktop.load(), r.ubuntu);
    }
    unsetenv("QOR_TEST_DESKTOP");
    EXPECT_EQ(system_tray_desktop_session("QOR_TEST_DESKTOP"), 0);
}

// ---- Under a window manager ---------------------------------------------------------------

struct Placed {
    std::string wmClass, wmState, wanted;
    int frameX = -1000, frameY = -1000;
    bool trayItemSensitive = true;
    bool sigtermTaken = false;  // SIGTERM had a handler while the window ran
    unsigned long recordedXid = 0;  // mainWindowXid while the window ran
    std::string xwininfoId;         // the id xwininfo gives for the window's title
    bool ran = false;
};

bool sigtermHandled() {
    struct sigaction sa;
    sigaction(SIGTERM, nullptr, &sa);
    return sa.sa_handler != SIG_DFL;
}

std::string xprop(unsigned long xid, const char* property) {
    std::string out;
    qortest::runCommand("DISPLAY=" + qortest::GtkRig::instance()->display() + " xprop -id " + std::to_string(xid) +
                            " " + property,
                        &out);
    return out;
}

// Runs RunMain until the window manager has placed the window (and, when asked, has
// set the property to a text holding the value), reads its properties, then destroys
// the window (which ends the main loop).
Placed runAndProbe(const char* property, const char* value) {
    static Placed result;
    static const char *prop, *want;
    result = Placed{};
    prop = property;
    want = value;
    g_timeout_add(10, [](gpointer) -> gboolean {
        if (!MainWnd) return G_SOURCE_CONTINUE;
        GtkWidget* w = MainWnd;
        qortest::gtkWaitFor([&] { return gtk_widget_get_mapped(w); }, 20s);
        const unsigned long xid = qortest::xidOf(w);
        // The manager has framed the window once it reports the frame extents.
        qortest::gtkWaitFor([&] { return xprop(xid, "_NET_FRAME_EXTENTS").find("=") != std::string::npos; }, 20s);
        if (prop) qortest::gtkWaitFor([&] { return xprop(xid, prop).find(want) != std::string::npos; }, 20s);
        qortest::gtkWaitFor([] { return false; }, 300ms);  // let a pending move reach the manager
        result.wmClass = xprop(xid, "WM_CLASS");
        result.wmState = xprop(xid, "_NET_WM_STATE");
        if (prop) result.wanted = xprop(xid, prop);
        GdkRectangle r;
        gdk_window_get_frame_extents(gtk_widget_get_window(w), &r);
        result.frameX = r.x;
        result.frameY = r.y;
        result.trayItemSensitive = gtk_widget_get_sensitive(mainwnd::itmSysTray);
        result.sigtermTaken = sigtermHandled();
        result.recordedXid = mainWindowXid.load();
        gtk_window_set_title(GTK_WINDOW(w), "main window under test");
        qortest::gtkWaitFor(
            [&] {
                std::string out;
                qortest::runCommand("DISPLAY=" + qortest::GtkRig::instance()->display() +
                                        " xwininfo -name 'main window under test'",
                                    &out);
                const size_t at = out.find("Window id: ");
                if (at == std::string::npos) return false;
                result.xwininfoId = out.substr(at + 11, out.find(' ', at + 11) - at - 11);
                return true;
            },
            20s);
        result.ran = true;
        gtk_widget_destroy(w);
        return G_SOURCE_REMOVE;
    }, nullptr);
    RunMain();
    return result;
}

TEST_F(MainWndTest, PlacedAndMarkedUnderOpenbox) {
    qortest::BackgroundProgram wm;
    ASSERT_TRUE(qortest::startOpenbox(wm)) << wm.log();
    struct Row {
        const char* config;
        const char* geometry;  // the saved "MAINDLG", or null
        const char* property;  // a property that must come to hold the value, or null
        const char* value;
        bool above;
        int x, y;
    } rows[] = {
        {R"({})", nullptr, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE", true, 5, 5},
        {R"({"KeepAboveMainWnd": 0})", nullptr, nullptr, nullptr, false, 5, 5},
        {R"({"KeepAboveMainWnd": 3, "UseSystemTray": 1})", nullptr, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE", true, 5,
         5},
        {R"({"SaveGeometry": 1, "KeepAboveMainWnd": 0})", R"({"X": -5, "Y": 40})", nullptr, nullptr, false, 5, 5},
        // State 8: on every desktop.
        {R"({"SaveGeometry": 1, "KeepAboveMainWnd": 0})", R"({"X": "-4", "Y": 40, "State": 8})", "_NET_WM_DESKTOP",
         "4294967295", false, -4, 40},
        {R"({"SaveGeometry": 1, "KeepAboveMainWnd": 0})", R"({"X": 300, "Y": 5000})", nullptr, nullptr, false, 5, 5},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.config) + " " + (r.geometry ? r.geometry : "-"));
        config(r.config);
        SETTINGScleanup();
        unlink("settings.jcfg");
        if (r.geometry) {
            SETTINGSread();
            SETTINGSsetItem("MAINDLG", cJSON_Parse(r.geometry));
            SETTINGSsave();
        }
        const Placed p = runAndProbe(r.property, r.value);
        ASSERT_TRUE(p.ran);
        EXPECT_NE(p.wmClass.find("\"qorc\", \"Quillo Dravel\""), std::string::npos) << p.wmClass;
        EXPECT_EQ(p.wmState.find("_NET_WM_STATE_ABOVE") != std::string::npos, r.above) << p.wmState;
        if (r.property) {
            EXPECT_NE(p.wanted.find(r.value), std::string::npos) << p.wanted;
        }
        EXPECT_EQ(p.frameX, r.x);
        EXPECT_EQ(p.frameY, r.y);
        // Without a tray manager, "UseSystemTray" 2 (the default) makes the tray item
        // insensitive; 1 allows it.
        const bool allowed = std::string(r.config).find("\"UseSystemTray\": 1") != std::string::npos;
        EXPECT_EQ(p.trayItemSensitive, allowed);
        // The main window's X id is recorded for the engine and the host window code.
        char hex[32];
        snprintf(hex, sizeof hex, "0x%lx", p.recordedXid);
        EXPECT_EQ(p.xwininfoId, hex);
        EXPECT_EQ(MainWnd, nullptr);
        // SIGTERM is taken only while the session's window runs.
        EXPECT_TRUE(p.sigtermTaken);
        EXPECT_FALSE(sigtermHandled());
    }
}

// ---- Commands over a session connection -----------------------------------------------------

int cadCalls = 0;
PioPtr cadPio = nullptr;
void recordCad(PioPtr pio) {
    cadCalls++;
    cadPio = pio;
}
std::vector<std::string> expanded;
std::string expansion;
char* expandDouble(const char* ch, int local) {
    expanded.push_back(std::string(1, *ch) + (local ? " local" : " remote"));
    return local ? nullptr : strdup(expansion.c_str());
}
int managerOpened = 0;
void openManager(GtkWidget*) { managerOpened++; }

bool logged(const qortest::FakeSessionServer& s, int minor) {
    qortest::LoggedRequests log(s);
    for (size_t i = 0; i < log.size(); i++)
        if (log.minor(i) == minor) return true;
    return false;
}

TEST_F(MainWndTest, MenuCommandsReachTheServer) {
    qortest::FakeSessionServer server(R"([{"op":"drain","timeout":60}])");
    ASSERT_GT(server.port(), 0);
    qortest::NotifySession session(server.port());
    ASSERT_TRUE(session.ok());
    session.start();
    config(R"({"DisplayNum": 7, "InitialRemotePath": "@r"})");
    snprintf(pszRemember_Host, sizeof pszRemember_Host, "%s", "host.example:4000");
    guiSessionCalls.qorSendControlAltDelete = recordCad;
    guiDialogCalls.expandFTmacro = expandDouble;
    guiDialogCalls.runDialog = openManager;
    cadCalls = managerOpened = 0;
    expanded.clear();
    build();
    initialUpdate(1);
    // The command works whatever the item's state; here it is the owner's.
    activate("itmSendCtrlAltDelete");
    EXPECT_EQ(cadCalls, 1);
    EXPECT_EQ(cadPio, session.pio());

    // Show Log: the local copy starts empty; the server is asked for its log.
    const std::string local = root_.file("qorlog.txt");
    ASSERT_TRUE(qortest::writeFile(local, "an older log"));
    activate("itmShowLog");
    ASSERT_NE(fpProxyFile, nullptr);
    EXPECT_EQ(qortest::readFile(local), "");

    // Start Trace: the trace start goes out, the item waits for the manager.
    activate("itmTrace");
    EXPECT_FALSE(isSensitive("itmTrace"));
    ASSERT_NE(mainwnd::TraceDlg, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(mainwnd::TraceDlg)), "Trace Manager - host.example:7");
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(mainwnd::TraceDlg)), GTK_WINDOW(window_));
    EXPECT_NE(g_object_get_data(G_OBJECT(mainwnd::TraceDlg), "comment"), nullptr);
    // Its window closed, the item is given back.
    gtk_widget_destroy(mainwnd::TraceDlg);
    EXPECT_EQ(mainwnd::TraceDlg, nullptr);
    EXPECT_TRUE(isSensitive("itmTrace"));

    // A relative remote start folder is resolved by the server first.
    expansion = "projects/q";
    activate("itmPrint");
    EXPECT_EQ(managerOpened, 0);
    EXPECT_EQ(expanded, (std::vector<std::string>{"r remote"}));
    EXPECT_STREQ(mainwnd::pszRemoteDir, "projects/q");
    EXPECT_STREQ(mainwnd::pszLocalDir, "/");
    // An absolute one opens the manager at once.
    expansion = "/srv/q";
    activate("itmPrint");
    EXPECT_EQ(managerOpened, 1);

    ASSERT_TRUE(qortest::waitUntil([&] { return logged(server, 90) && logged(server, 31) && logged(server, 74); },
                                   20s));
    session.closeSocket();
    ASSERT_EQ(server.wait(), 0);
    qortest::LoggedRequests log(server);
    int transfers = 0, logs = 0, traces = 0;
    for (size_t i = 0; i < log.size(); i++) {
        if (log.minor(i) == 74) {
            logs++;
            EXPECT_EQ(log.num(i, "flag"), 1);
            EXPECT_EQ(log.str(i, "text"), "qorproxylog.txt");
        } else if (log.minor(i) == 31) {
            traces++;
        } else if (log.minor(i) == 90) {
            transfers++;
            EXPECT_EQ(log.num(i, "direction"), 2);
            EXPECT_EQ(log.num(i, "filetype"), 1);
            EXPECT_EQ(log.num(i, "action"), 0);
            EXPECT_EQ(log.num(i, "progress"), 12);
            EXPECT_EQ(log.str(i, "desktop_fname"), "");
            EXPECT_EQ(log.str(i, "proxy_fname"), "");
        }
    }
    EXPECT_EQ(logs, 1);
    EXPECT_EQ(traces, 1);
    EXPECT_EQ(transfers, 1);
    guiDownloadReset();
}

// The server's answer to "is a trace running", through the signal pump.
TEST_F(MainWndTest, ARunningTraceOnTheServerOpensTheManagerOnce) {
    config("{}");
    build();
    initialUpdate(1);
    const auto answer = [](int value) {
        raise_signal_int(GUI_IS_TRACING, value);
        while (EngineSignal s = engine2gui_signal()) engineMonitorDispatch(s);
    };
    answer(0);
    EXPECT_EQ(mainwnd::TraceDlg, nullptr);
    EXPECT_TRUE(sent.empty());
    answer(1);
    ASSERT_NE(mainwnd::TraceDlg, nullptr);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, GUI_TRACE_START);
    EXPECT_FALSE(isSensitive("itmTrace"));
    // The item is insensitive now: a second report changes nothing.
    GtkWidget* first = mainwnd::TraceDlg;
    answer(1);
    EXPECT_EQ(mainwnd::TraceDlg, first);
    EXPECT_EQ(sent.size(), 1u);
}

// ---- Browser -----------------------------------------------------------------------------------

TEST_F(MainWndTest, DashboardAndShareAddressesReachTheBrowserWhole) {
    qortest::TempDir bin;
    const std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" +
                               bin.file("xdg-open.args") + "'\nexit 0\n";
    ASSERT_TRUE(qortest::writeFile(bin.file("xdg-open"), script));
    ASSERT_EQ(chmod(bin.file("xdg-open").c_str(), 0755), 0);
    const char* p = getenv("PATH");
    const std::string savedPath = p ? p : "";
    setenv("PATH", (bin.path() + ":/usr/bin:/bin").c_str(), 1);
    args.url = dupOrNull("https://dash.example/q dash;x");
    args.cookie = dupOrNull("c00kie 1");
    config("{}");
    build();
    activate("itmDashboard");
    activate("mniShare");
    setenv("PATH", savedPath.c_str(), 1);
    EXPECT_EQ(qortest::readFile(bin.file("xdg-open.args")),
              "https://dash.example/q dash;x\nhttps://dash.example/q dash;x?share&session=c00kie 1\n");
}

// ---- About box ---------------------------------------------------------------------------------

TEST_F(MainWndTest, AboutBoxShowsThePictureAndItsLabels) {
    config("{}");
    build();
    gtk_widget_show_all(window_);
    activate("itmAbout");
    GtkWidget* about = mainwnd::AboutDlg;
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(bSysTrayIconAccept, 0);
    bSysTrayIconAccept = 1;
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return gtk_widget_get_mapped(about); }, 20s));
    EXPECT_FALSE(gtk_window_get_decorated(GTK_WINDOW(about)));
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(about)));
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(about)), GTK_WINDOW(window_));
    GtkWidget* img = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(about), "imgAbout"));
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(gtk_widget_get_allocated_width(img), 665);
    EXPECT_EQ(gtk_widget_get_allocated_height(img), 374);
    EXPECT_EQ(gtk_widget_get_allocated_width(about), 667);  // border width 1
    EXPECT_EQ(gtk_widget_get_allocated_height(about), 376);
    const auto text = [&](const char* key) {
        return std::string(gtk_label_get_text(GTK_LABEL(g_object_get_data(G_OBJECT(about), key))));
    };
    EXPECT_EQ(text("lblProduct"), "Quillo Dravel Client for Linux x86_64");
    EXPECT_EQ(text("lblVersion"), "Version: 12.5.4.9877");
    // A second command raises the same box.
    activate("itmAbout");
    EXPECT_EQ(mainwnd::AboutDlg, about);

    // Once the box has been drawn, one screenshot by its window id: the picture's
    // light square (60..110, 60..160) on its dark background.
    static bool drawnOnce;
    drawnOnce = false;
    g_signal_connect_after(about, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer) -> gboolean {
                               drawnOnce = true;
                               return FALSE;
                           }),
                           nullptr);
    gtk_widget_queue_draw(about);
    ASSERT_TRUE(qortest::gtkWaitFor([] { return drawnOnce; }, 30s));
    qortest::gtkDrain();
    gdk_display_sync(gdk_display_get_default());
    const std::string png = root_.file("about.png");
    ASSERT_TRUE(qortest::screenshotWindow(qortest::xidOf(about), png));
    const qortest::Rgb light = qortest::pixelAt(png, 1 + 85, 1 + 100);
    const qortest::Rgb dark = qortest::pixelAt(png, 1 + 300, 1 + 360);
    EXPECT_EQ(qortest::imageSize(png), (std::pair<int, int>{667, 376}));
    EXPECT_GT(light.r + light.g + light.b, 600);
    EXPECT_LT(dark.r + dark.g + dark.b, 150);
    // Without the About box's own handlers, a click closes it.
    gtk_widget_destroy(about);
    EXPECT_EQ(mainwnd::AboutDlg, nullptr);
}

// ---- SIGTERM ------------------------------------------------------------------------------------

// The demo session's road with its end replaced: the server waits for the
// session-control request and then reads until the client has gone.
std::string sigtermScript() {
    const qortest::TlsPki& pki = qortest::testPki();
    std::string script;
    const std::string demo = qortest::sourcePath("tests/support/fake_server/demo_session.py");
    if (qortest::runCommand("/usr/bin/python3 " + demo + " script --cert " + pki.cert("leafA") + " --key " +
                                pki.key("leafA"),
                            &script) != 0)
        return "";
    cJSON* steps = cJSON_Parse(script.c_str());
    if (!cJSON_IsArray(steps)) return "";
    // Everything after the device is registered goes: the window can be up (and the
    // signal sent) before the client has accepted the device, so the server takes
    // the requests in whatever order until the session-control request.
    int n = cJSON_GetArraySize(steps), keep = 0;
    for (int i = 0; i < n; i++) {
        const cJSON* op = cJSON_GetObjectItem(cJSON_GetArrayItem(steps, i), "op");
        if (cJSON_IsString(op) && strcmp(op->valuestring, "register_device") == 0) keep = i + 1;
    }
    if (keep == 0) {
        cJSON_Delete(steps);
        return "";
    }
    while (cJSON_GetArraySize(steps) > keep) cJSON_DeleteItemFromArray(steps, keep);
    cJSON_AddItemToArray(steps, cJSON_Parse(R"({"op": "expect", "minor": 38, "timeout": 150})"));
    cJSON_AddItemToArray(steps, cJSON_Parse(R"({"op": "drain", "timeout": 30})"));
    char* text = cJSON_PrintUnformatted(steps);
    std::string out = text;
    free(text);
    cJSON_Delete(steps);
    return out;
}

TEST(MainWndSigterm, ARunningSessionAsksForItsShutdownActionAndExits15) {
    ASSERT_NE(qortest::GtkRig::instance(), nullptr);
    const qortest::TlsPki& pki = qortest::testPki();
    ASSERT_TRUE(pki.ok);
    const std::string script = sigtermScript();
    ASSERT_FALSE(script.empty());
    qortest::FakeSessionServer server(script);
    ASSERT_GT(server.port(), 0);
    qortest::TempDir dir, runtime;
    chmod(runtime.path().c_str(), 0700);
    const std::string out = dir.file("out.txt");
    const std::string exe = std::string(QOR_BINARY_DIR) + "/apps/qorc/qorc";
    const std::string certfp = qortest::sha256Hex(pki.cert("leafA"));
    const std::string address = "127.0.0.1:" + std::to_string(server.port());
    const std::string lsan =
        "intercept_tls_get_addr=0:suppressions=" + qortest::sourcePath("tests/support/gtk/lsan.supp");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(dir.path().c_str()) != 0) _exit(127);
        setenv("DISPLAY", qortest::GtkRig::instance()->display().c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        setenv("USER", "qortest", 1);
        setenv("LSAN_OPTIONS", lsan.c_str(), 1);
        FILE* f = freopen(out.c_str(), "w", stdout);
        if (!f || dup2(fileno(stdout), 2) < 0) _exit(127);
        execl(exe.c_str(), exe.c_str(), "-server", address.c_str(), "-cookie", "c00kie", "-certfp", certfp.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    // The main window is up (SIGTERM is taken from before it is shown) and the server
    // has accepted the device (the window can come up while the negotiation still
    // runs).  GTK's hidden leader window carries the program's name from the start,
    // so the search is for a shown window of the client's class.
    std::string found;
    const bool up = qortest::waitUntil(
        [&] {
            bool registered = false;
            for (const std::string& l : server.logLines())
                registered = registered || l.find("\"register_device_reply\"") != std::string::npos;
            if (!registered) return false;
            found.clear();
            return qortest::xdotool("search --onlyvisible --class '^Quillo Dravel$'", &found) == 0 && !found.empty();
        },
        120s);  // a client built with a sanitizer starts slowly on a loaded machine
    int status = -1;
    if (!up) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "no main window\n" << qortest::readFile(out);
    }
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    // The handler waits one second before it ends the process; the bound is wide for a
    // loaded machine.
    const bool ended = qortest::waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 20s);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    const std::string output = qortest::readFile(out);
    ASSERT_TRUE(ended) << found << "\n" << output;
    EXPECT_TRUE(WIFEXITED(status)) << status << "\n" << found << "\n" << output;
    EXPECT_EQ(WEXITSTATUS(status), 15) << output;
    EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
    EXPECT_EQ(output.find("runtime error"), std::string::npos) << output;
    const int serverStatus = server.wait();
    std::string serverLog;
    for (const std::string& l : server.logLines())
        if (l.find("\"error\"") != std::string::npos) serverLog += l + "\n";
    EXPECT_EQ(serverStatus, 0) << serverLog;
    qortest::LoggedRequests log(server);
    int control = 0;
    for (size_t i = 0; i < log.size(); i++) {
        if (log.minor(i) != 38) continue;
        control++;
        EXPECT_EQ(log.num(i, "code"), 23);
        EXPECT_EQ(log.num(i, "value"), 0);
    }
    EXPECT_EQ(control, 1);
}

}  // namespace

// ---- Wayland ------------------------------------------------------------------------------------

namespace {

// env's options ("-u NAME") come first in `env`, then its assignments.
std::vector<std::string> mainWindowArgv(const std::vector<std::string>& env) {
    std::vector<std::string> argv = {"/usr/bin/env"};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.push_back("ASAN_OPTIONS=detect_leaks=0");
    argv.push_back(std::string(QOR_BINARY_DIR) + "/tests/qor_test_main_window");
    return argv;
}

}  // namespace

// The same window on the rig's X display connects the tray item, and under a Wayland
// compositor it does not; there it is drawn and ends cleanly (an X11-only call on a
// Wayland window would crash it).
TEST(MainWndWayland, ShownWithoutTheTrayOrX11Calls) {
    {
        qortest::PeerProcess x11;
        ASSERT_TRUE(x11.start(mainWindowArgv({"-u", "WAYLAND_DISPLAY", "DISPLAY=" +
                                                                          qortest::GtkRig::instance()->display()})));
        std::string line;
        ASSERT_TRUE(x11.readLine(&line, 30000));
        EXPECT_EQ(line, "ready tray-connected=1 tray-sensitive=0 tray-manager=0");
        x11.closeInput();
        EXPECT_EQ(x11.wait(30000), 0);
    }
    qortest::WestonHeadless weston;
    ASSERT_TRUE(weston.start(640, 480)) << weston.log();
    qortest::TempDir dir;
    const std::string before = dir.file("before.png"), after = dir.file("after.png");
    ASSERT_TRUE(weston.screenshot(before)) << weston.log();
    std::vector<std::string> env = {"-u", "DISPLAY"};
    for (const std::string& e : weston.clientEnv())
        if (e.find('=') != std::string::npos) env.push_back(e);
    qortest::PeerProcess wl;
    ASSERT_TRUE(wl.start(mainWindowArgv(env)));
    std::string line;
    ASSERT_TRUE(wl.readLine(&line, 30000)) << weston.log();
    EXPECT_EQ(line, "ready tray-connected=0 tray-sensitive=0 tray-manager=0");
    // The menu bar is on the output.
    EXPECT_TRUE(qortest::gtkWaitFor(
        [&] { return weston.screenshot(after) && qortest::compareAE(before, after) >= 2000; }, 30s))
        << weston.log();
    wl.closeInput();
    EXPECT_EQ(wl.wait(30000), 0);
}
