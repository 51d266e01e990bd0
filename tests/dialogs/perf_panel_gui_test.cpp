// The performance panel with the real WebKitGTK 4.1 under openbox: a test page given
// by NORVANCE_QOR_CLIENT_PERF_HTML_FILE echoes every host-to-page call back through
// "interOp", so the status the client sends is compared with the counter store as
// python's json reads both; window sizes (xwininfo), the session-control requests the
// scripted server receives, the three toggles clicked with xdotool and their settings,
// opacity and keep-above as the X server holds them (xprop), no context menu, and the
// built-in page drawing the session's counters.  Without the library (covered in a
// mount namespace of its own, or replaced by stubs that lack a function) the probe
// says why and the menu item is insensitive.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "dialog_driver.h"
#include "dialogs/perf_panel.h"
#include "engine/user_settings.h"
#include "foundation/perf_data.h"
#include "gui/gui_state.h"
#include "gui/main_signals.h"
#include "gui/main_wnd.h"
#include "gui/main_wnd_private.h"
#include "session_panels_fixture.h"
#include "support/captured_log.h"

namespace {

using namespace std::chrono_literals;

// The page of the tests: every host-to-page call comes back as "echo|<func>|<json>",
// the page's right-click as "echo|contextmenu|{}"; window.testPost posts a message.
const char* const kEchoPage = R"PAGE(<!DOCTYPE html><html><body style="background:#cde">
<p>echo page</p><script>
function post(m){ window.webkit.messageHandlers.interOp.postMessage(m); }
window.testPost = post;
window.log2vue = function(t){ post('echo|log|' + JSON.stringify(t)); };
window.host2vue = function(func, json){ post('echo|' + func + '|' + JSON.stringify(json)); };
document.addEventListener('contextmenu', function(){ post('echo|contextmenu|{}'); });
post('page-ready');
</script></body></html>)PAGE";

// The library's calls the test makes itself, to listen to the page beside the panel.
struct Listen {
    void* (*contentManager)(void*) = nullptr;
    void* (*jsValue)(void*) = nullptr;
    char* (*toString)(void*) = nullptr;
    bool load() {
        contentManager = reinterpret_cast<void* (*)(void*)>(dlsym(RTLD_DEFAULT, "webkit_web_view_get_user_content_manager"));
        jsValue = reinterpret_cast<void* (*)(void*)>(dlsym(RTLD_DEFAULT, "webkit_javascript_result_get_js_value"));
        toString = reinterpret_cast<char* (*)(void*)>(dlsym(RTLD_DEFAULT, "jsc_value_to_string"));
        return contentManager && jsValue && toString;
    }
};
Listen wk;
std::vector<std::string> pageMessages;

void onPageMessage(void*, void* result, gpointer) {
    char* t = wk.toString(wk.jsValue(result));
    pageMessages.push_back(t ? t : "");
    g_free(t);
}

perfDataItem counterA, counterB;

class PerfPanel : public qortest::SessionPanelSuite {
protected:
    static void SetUpTestSuite() {
        SessionPanelSuite::SetUpTestSuite();
        if (!proxyPerfData) proxyPerfData = perfDataNewContext();
        // The client's own counters: a few closed seconds, one value left as no data.
        perfDataRegister(nullptr, &counterA, "test counter a", PERF_FLAG_SUM);
        perfDataRegister(nullptr, &counterB, "test counter b", PERF_FLAG_NAN_RESET);
        for (int i = 0; i < 5; i++) {
            perfDataSet(&counterA, 10.0 * i + 0.5);
            if (i != 2) perfDataSet(&counterB, i);
            perfDataNextTick(nullptr);
        }
    }
    void SetUp() override {
        SessionPanelSuite::SetUp();
        pageMessages.clear();
        ASSERT_EQ(IsWebkitfunctionAvailable(), 1) << "WebKitGTK 4.1 (libwebkit2gtk-4.1-0) is needed";
        ASSERT_TRUE(wk.load());
        page_ = root_.file("echo.html");
        ASSERT_TRUE(qortest::writeFile(page_, kEchoPage));
        setenv("NORVANCE_QOR_CLIENT_PERF_HTML_FILE", page_.c_str(), 1);
    }
    void TearDown() override {
        if (GtkWidget* w = perfPanelWindow()) gtk_widget_destroy(w);
        qortest::gtkDrain();
        unsetenv("NORVANCE_QOR_CLIENT_PERF_HTML_FILE");
        SessionPanelSuite::TearDown();
    }
    // The session with the server's counters sent, then the panel from the menu.
    GtkWidget* open(const std::string& extraSteps = "") {
        start(R"([{"op":"perf_counters","tick":4000,"counters":{"server rtt":{"second":[1,2,null],"max":250,"name":"Round trip"},)"
              R"("server fps":{"second":[30,31]}}})" +
              extraSteps + R"(,{"op":"drain","timeout":120}])");
        if (!qortest::gtkWaitFor([] { return proxyPerfData->items == 2; }, 30s)) return nullptr;
        activate("itmPerfPanel");
        GtkWidget* w = perfPanelWindow();
        if (!w) return nullptr;
        g_signal_connect(wk.contentManager(g_object_get_data(G_OBJECT(w), "webView")),
                         "script-message-received::interOp", G_CALLBACK(onPageMessage), nullptr);
        qortest::gtkWaitFor([&] { return gtk_widget_get_mapped(w) && seen("page-ready"); }, 60s);
        return gtk_widget_get_mapped(w) && seen("page-ready") ? w : nullptr;
    }
    static bool seen(const std::string& prefix) {
        for (const std::string& m : pageMessages)
            if (m.rfind(prefix, 0) == 0) return true;
        return false;
    }
    // The JSON of the echoed calls of a function, in order.
    static std::vector<std::string> echoes(const std::string& func) {
        std::vector<std::string> out;
        const std::string head = "echo|" + func + "|";
        for (const std::string& m : pageMessages)
            if (m.rfind(head, 0) == 0) out.push_back(m.substr(head.size()));
        return out;
    }
    static bool waitEchoes(const std::string& func, size_t n) {
        return qortest::gtkWaitFor([&] { return echoes(func).size() >= n; }, 30s);
    }
    // Makes the page post the message, as its own script would.
    static void post(const std::string& message) {
        gchar* quoted = g_strescape(message.c_str(), nullptr);
        perfPanelRunScript((std::string("window.testPost(\"") + quoted + "\");").c_str());
        g_free(quoted);
    }
    static GtkWidget* button(const char* name) { return qortest::named(perfPanelWindow(), name); }
    // Clicks the header bar's button as a user does.
    static void click(GtkWidget* b) {
        GtkWidget* w = perfPanelWindow();
        // After a resize the header bar's buttons move: once the window has been laid
        // out at its new size.
        qortest::gtkWaitFor([&] {
            int cw = 0, ch = 0;
            gtk_window_get_size(GTK_WINDOW(w), &cw, &ch);
            GtkAllocation all;
            gtk_widget_get_allocation(w, &all);
            return !gtk_widget_get_realized(w) || (all.width >= cw && all.height >= ch);
        }, 10s);
        qortest::gtkDrain();
        int x = 0, y = 0;
        GtkAllocation a;
        gtk_widget_get_allocation(b, &a);
        gtk_widget_translate_coordinates(b, w, a.width / 2, a.height / 2, &x, &y);
        bool done = false;
        qortest::xdotoolAsync({"mousemove", "--window", std::to_string(qortest::xidOf(w)), std::to_string(x),
                               std::to_string(y), "click", "1"},
                              &done);
        ASSERT_TRUE(qortest::gtkWaitFor([&] { return done; }, 30s));
    }
    static std::string xprop(GtkWidget* w, const char* property) {
        std::string out;
        qortest::runCommand("xprop -id " + std::to_string(qortest::xidOf(w)) + " " + property, &out);
        return out;
    }
    // _NET_WM_WINDOW_OPACITY says about half (GTK keeps 8 bits of it).
    static bool halfOpaque(GtkWidget* w) {
        const std::string p = xprop(w, "_NET_WM_WINDOW_OPACITY");
        const size_t at = p.find("= ");
        if (at == std::string::npos) return false;
        return std::fabs(strtod(p.c_str() + at + 2, nullptr) / 4294967295.0 - 0.5) < 0.01;
    }
    std::pair<int, int> size(GtkWidget* w) { return qortest::windowSize(qortest::xidOf(w)); }
    bool waitSize(GtkWidget* w, std::pair<int, int> want) {
        return qortest::gtkWaitFor([&] { return size(w) == want; }, 30s);
    }

    std::string page_;
};

// The status the page receives is the store's own serialisation of the client's and
// the server's counters, 60 numbers a period; the first request also brings the
// session configuration with "lang", a later one does not.
TEST_F(PerfPanel, StatusEqualsTheStoreAndTheFirstRequestBringsSettings) {
    GtkWidget* w = open();
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(gtk_header_bar_get_title(GTK_HEADER_BAR(gtk_window_get_titlebar(GTK_WINDOW(w)))),
                 "Performance Panel - node.example:7");
    post("RequestStatus");
    ASSERT_TRUE(waitEchoes("updateStatus", 1));
    ASSERT_TRUE(waitEchoes("updateSettings", 1));
    post("requeststatus");
    ASSERT_TRUE(waitEchoes("updateStatus", 2));
    EXPECT_EQ(echoes("updateSettings").size(), 1u);

    perfDataContext* ctxs[2] = {&defaultctx, proxyPerfData};
    char* store = perfDataSerialize(2, ctxs);
    ASSERT_NE(store, nullptr);
    ASSERT_TRUE(qortest::writeFile(root_.file("store.json"), store));
    free(store);
    ASSERT_TRUE(qortest::writeFile(root_.file("page.json"), echoes("updateStatus")[1]));
    ASSERT_TRUE(qortest::writeFile(root_.file("settings.json"), echoes("updateSettings")[0]));
    std::string out;
    ASSERT_EQ(qortest::runCommand(std::string(qortest::kPython) + " -c 'import json,sys\n"
                                      "a=json.load(open(sys.argv[1])); b=json.load(open(sys.argv[2]))\n"
                                      "s=json.load(open(sys.argv[3]))\n"
                                      "print(a==b, list(b), sorted({len(v[p]) for v in b.values() for p in "
                                      "(\"second\",\"minute\",\"hour\",\"day\")}), \"lang\" in s, s.get(\"DisplayNum\"), "
                                      "b[\"server rtt\"].get(\"name\"), b[\"server rtt\"].get(\"max\"), "
                                      "\"name\" in b[\"server fps\"], \"max\" in b[\"server fps\"])' " +
                                      root_.file("store.json") + " " + root_.file("page.json") + " " +
                                      root_.file("settings.json"),
                                  &out),
              0);
    EXPECT_EQ(out,
              "True ['test counter a', 'test counter b', 'server rtt', 'server fps'] [60] True 7 Round trip 250 False "
              "False\n");
}

// The page's sizes in both views, and the experience and bandwidth requests.
TEST_F(PerfPanel, WindowSizesAndSessionControls) {
    GtkWidget* w = open();
    ASSERT_NE(w, nullptr);
    post("setWindowSize,930,910");
    EXPECT_TRUE(waitSize(w, {955, 940})) << size(w).first << " x " << size(w).second;
    click(button("btnToggleView"));
    ASSERT_TRUE(waitEchoes("updateMode", 1));
    EXPECT_EQ(echoes("updateMode")[0], R"({"mode":"compact"})");
    post("setWindowSize,380,250");
    EXPECT_TRUE(waitSize(w, {380, 230})) << size(w).first << " x " << size(w).second;

    for (const char* m : {"SETBANDWIDTH, 2.5", "setBandwidth,", "setExperience", "setExperience, 4 ", "unknown,1",
                          "setWindowSize,10"})
        post(m);
    post("setBandwidth,0.5");
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return controls().size() >= 4; }, 30s));
    EXPECT_EQ(controls(), (std::vector<std::pair<int, int>>{{34, 25}, {34, 0}, {33, 4}, {34, 5}}));
}

// Each toggle clicked saves its state; transparency shows only in the compact view;
// pinning asks the window manager to keep the panel above.
TEST_F(PerfPanel, TogglesSaveTheirStatesAndChangeTheWindow) {
    GtkWidget* w = open();
    ASSERT_NE(w, nullptr);
    post("RequestStatus");
    ASSERT_TRUE(waitEchoes("updateStatus", 1));
    EXPECT_FALSE(gtk_widget_get_sensitive(button("btnToggleTransparency")));
    click(button("btnToggleView"));
    ASSERT_TRUE(qortest::gtkWaitFor([] { return gtk_widget_get_sensitive(button("btnToggleTransparency")); }, 30s));
    click(button("btnToggleTransparency"));
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return halfOpaque(w); }, 30s)) << xprop(w, "_NET_WM_WINDOW_OPACITY");
    click(button("btnPin"));
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return xprop(w, "_NET_WM_STATE").find("_NET_WM_STATE_ABOVE") !=
                                                 std::string::npos; }, 30s))
        << xprop(w, "_NET_WM_STATE");
    EXPECT_EQ(savedSetting("Realtimeview"), "1");
    EXPECT_EQ(savedSetting("Transparency"), "1");
    EXPECT_EQ(savedSetting("Pin"), "1");
    gchar* tip = gtk_widget_get_tooltip_text(button("btnPin"));
    EXPECT_STREQ(tip, "Unpin from foreground");
    g_free(tip);

    // Back to the full view: opaque again, transparency insensitive, and saved so.
    click(button("btnToggleView"));
    ASSERT_TRUE(qortest::gtkWaitFor([] { return !gtk_widget_get_sensitive(button("btnToggleTransparency")); }, 30s));
    EXPECT_DOUBLE_EQ(gtk_widget_get_opacity(w), 1.0);
    EXPECT_EQ(savedSetting("Realtimeview"), "0");
    ASSERT_TRUE(waitEchoes("updateMode", 2));
    EXPECT_EQ(echoes("updateMode"), (std::vector<std::string>{R"({"mode":"compact"})", R"({"mode":"full"})"}));
}

// Saved states wait for the page's first request; then the panel opens compact and
// half transparent.
TEST_F(PerfPanel, SavedStatesApplyOnlyAfterTheFirstRequest) {
    ASSERT_TRUE(qortest::writeFile(getQORSettingsFilePath(), R"({"Realtimeview": 1, "Transparency": "1", "Pin": false})"));
    SETTINGScleanup();
    GtkWidget* w = open();
    ASSERT_NE(w, nullptr);
    // The page has loaded and the start-up timer has run a few rounds: nothing yet.
    post("setWindowSize,930,910");
    ASSERT_TRUE(waitSize(w, {955, 940}));
    EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(button("btnToggleView"))));
    EXPECT_EQ(xprop(w, "_NET_WM_WINDOW_OPACITY").find("= "), std::string::npos);
    post("RequestStatus");
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return halfOpaque(w); }, 30s)) << xprop(w, "_NET_WM_WINDOW_OPACITY");
    EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(button("btnToggleView"))));
    EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(button("btnToggleTransparency"))));
    EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(button("btnPin"))));
    ASSERT_TRUE(waitEchoes("updateMode", 1));
    EXPECT_EQ(echoes("updateMode"), (std::vector<std::string>{R"({"mode":"compact"})"}));
}

bool popupMapped() {
    GList* all = gtk_window_list_toplevels();
    bool found = false;
    for (GList* l = all; l; l = l->next)
        found = found || (gtk_window_get_window_type(GTK_WINDOW(l->data)) == GTK_WINDOW_POPUP &&
                          gtk_widget_get_mapped(GTK_WIDGET(l->data)));
    g_list_free(all);
    return found;
}

// A right-click reaches the page but opens no context menu; the page's request to
// close ends the panel.
TEST_F(PerfPanel, RightClickShowsNoMenuAndThePageCanClose) {
    GtkWidget* w = open();
    ASSERT_NE(w, nullptr);
    int ww = 0, wh = 0;
    gtk_window_get_size(GTK_WINDOW(w), &ww, &wh);
    ASSERT_EQ(qortest::xdotool("mousemove --window " + std::to_string(qortest::xidOf(w)) + " " +
                               std::to_string(ww / 2) + " " + std::to_string(wh / 2) + " click 3"),
              0);
    ASSERT_TRUE(waitEchoes("contextmenu", 1));
    qortest::gtkDrain();
    EXPECT_FALSE(popupMapped());
    perfPanelRunScript("window.close();");
    EXPECT_TRUE(qortest::gtkWaitFor([] { return perfPanelWindow() == nullptr; }, 30s));
}

// The built-in page asks for the status again and again and draws the counters.
TEST_F(PerfPanel, BuiltInPageDrawsTheCounters) {
    unsetenv("NORVANCE_QOR_CLIENT_PERF_HTML_FILE");
    start(R"([{"op":"perf_counters","tick":4000,"generate":12},{"op":"drain","timeout":120}])");
    ASSERT_TRUE(qortest::gtkWaitFor([] { return proxyPerfData->items == 12; }, 30s));
    activate("itmPerfPanel");
    GtkWidget* w = perfPanelWindow();
    ASSERT_NE(w, nullptr);
    g_signal_connect(wk.contentManager(g_object_get_data(G_OBJECT(w), "webView")), "script-message-received::interOp",
                     G_CALLBACK(onPageMessage), nullptr);
    auto requests = [] {
        size_t n = 0;
        for (const std::string& m : pageMessages) n += m == "RequestStatus";
        return n;
    };
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return requests() >= 3; }, 60s)) << requests();
    // The page asked for its full size.
    EXPECT_TRUE(seen("setWindowSize,930,910"));
    EXPECT_TRUE(waitSize(w, {955, 940})) << size(w).first << " x " << size(w).second;
    // Graphs are drawn in the page's line colour once a status has come in at the new
    // size.
    const std::string shot = std::string(QOR_BINARY_DIR) + "/perf_panel.png";
    EXPECT_TRUE(qortest::gtkWaitFor([&] {
        return qortest::screenshotPainted(w, shot) && qortest::countColour(shot, {0x3d, 0x9b, 0xe9}) > 200;
    }, 30s)) << qortest::countColour(shot, {0x3d, 0x9b, 0xe9});
}

}  // namespace

namespace {

// ---- Without the library ------------------------------------------------------------------
//
// The probe runs once a process, so each case is a child: this program again, running
// only PerfPanelProbeChild.Report, which prints what the probe gave, what it logged,
// and (asked for "menu") whether the main window's item stays sensitive.

const char* const kMissingTexts[] = {
    "Function webkit_web_view_new is not found.\n",
    "Function webkit_web_view_get_type is not found.\n",
    "Function webkit_web_view_load_html is not found.\n",
    "Function webkit_web_view_load_uri is not found.\n",
    "Function webkit_javascript_result_get_js is not found.\n",
    "Function jsc_value_to_string is not found.\n",
    "Function webkit_web_view_get_user_content_manager is not found.\n",
    "Function webkit_user_content_manager_register_script_message_handler is not found.\n",
    "Function webkit_web_view_run_javascript is not found.\n",
};
const char* const kSymbols[] = {
    "webkit_web_view_new", "webkit_web_view_get_type", "webkit_web_view_load_html", "webkit_web_view_load_uri",
    "webkit_javascript_result_get_js_value", "jsc_value_to_string", "webkit_web_view_get_user_content_manager",
    "webkit_user_content_manager_register_script_message_handler", "webkit_web_view_run_javascript",
};
const char* const kInstalled = "/usr/lib/x86_64-linux-gnu/libwebkit2gtk-4.1.so.0";

TEST(PerfPanelProbeChild, Report) {
    const char* mode = getenv("QOR_PERF_PROBE_CHILD");
    if (!mode) GTEST_SKIP() << "run by the probe tests in a child of their own";
    std::string logged;
    int result = 0;
    {
        qortest::CapturedLog log;
        result = IsWebkitfunctionAvailable();
        for (const std::string& l : log.lines()) logged += l;
    }
    int sensitive = -1;
    if (std::string(mode) == "menu") {
        mainWndRegisterSignals(GTK_TYPE_WINDOW);
        GtkWidget* w = create_MainWnd();
        MainWnd = w;
        mainWndApplyPerfPanelProbe();
        GtkWidget* item = GTK_WIDGET(g_object_get_data(G_OBJECT(w), "itmPerfPanel"));
        sensitive = item ? gtk_widget_get_sensitive(item) : -2;
        MainWnd = nullptr;
        gtk_widget_destroy(w);
    }
    gchar* escaped = g_strescape(logged.c_str(), nullptr);
    printf("probe=%d sensitive=%d log=[%s]\n", result, sensitive, escaped);
    g_free(escaped);
}

std::string escaped(const char* text) {
    gchar* e = g_strescape(text, nullptr);
    std::string out = e;
    g_free(e);
    return out;
}

// Runs the child with the shell prefix (a mount namespace, say) and the environment;
// its standard output, and its standard error in *err.
std::string child(const std::string& prefix, const std::string& env, const std::string& mode, std::string* err,
                  const qortest::TempDir& dir) {
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "";
    const std::string errFile = dir.file("child.err");
    std::string out;
    // Leaks are the parent's business: the child ends as soon as it has reported.
    qortest::runCommand(prefix + " env " + env + " QOR_PERF_PROBE_CHILD=" + mode +
                            " ASAN_OPTIONS=detect_leaks=0 '" + std::string(self) +
                            "' --gtest_filter=PerfPanelProbeChild.Report 2>" + errFile,
                        &out);
    *err = qortest::readFile(errFile);
    const size_t at = out.find("probe=");
    return at == std::string::npos ? out : out.substr(at, out.find('\n', at) - at);
}

// The installed library covered by an empty file: the loader's error on standard
// error, the log's reason, and the menu item insensitive.
TEST(PerfPanelProbe, MissingLibraryIsLoggedAndTheItemIsInsensitive) {
    if (access(kInstalled, R_OK) != 0) GTEST_SKIP() << kInstalled << " is not installed";
    qortest::TempDir dir;
    const std::string empty = dir.file("empty");
    ASSERT_TRUE(qortest::writeFile(empty, ""));
    std::string err;
    const std::string out = child("unshare -m sh -c 'mount --bind " + empty + " " + kInstalled +
                                      " && exec \"$0\" \"$@\"'",
                                  "", "menu", &err, dir);
    EXPECT_EQ(out, "probe=0 sensitive=0 log=[Cannot load library libwebkit2gtk.\\n]") << err;
    EXPECT_NE(err.find("libwebkit2gtk-4.1.so.0"), std::string::npos) << err;
}

// A stand-in of the older name that exports only the first k functions: the probe
// names the next one; with all nine it succeeds (and never calls them).
TEST(PerfPanelProbe, StubLibraryNamesTheFirstMissingFunction) {
    qortest::TempDir dir;
    for (int k = 0; k <= 9; k++) {
        SCOPED_TRACE(k);
        const std::string sub = dir.file("k" + std::to_string(k));
        ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
        std::string source;
        for (int i = 0; i < k; i++) source += std::string("void ") + kSymbols[i] + "(void) {}\n";
        ASSERT_TRUE(qortest::writeFile(sub + "/stub.c", source + "int stub_marker;\n"));
        ASSERT_EQ(qortest::runCommand("cc -shared -fPIC -o " + sub + "/libwebkit2gtk-4.0.so.37 " + sub + "/stub.c"), 0);
        std::string err;
        const std::string out = child("", "LD_LIBRARY_PATH=" + sub, "probe", &err, dir);
        if (k < 9)
            EXPECT_EQ(out, "probe=0 sensitive=-1 log=[" + escaped(kMissingTexts[k]) + "]") << err;
        else
            EXPECT_EQ(out, "probe=1 sensitive=-1 log=[]") << err;
    }
}

}  // namespace
