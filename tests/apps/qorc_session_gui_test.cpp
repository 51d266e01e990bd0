// The whole road, end to end: the qorc program (built with the sanitizers) runs the
// demo session of the scripted server on the rig's Xvfb with openbox.  The remote
// windows appear as local windows with the server's titles, painted with the same
// pixels as an xcb client drawing the same fills and image on the same Xvfb; the
// server's cursor is shown over them; keys, clicks and a window manager's close reach
// the server; the server's end of the session ends the program with status 0.  The
// single-window variant shows the 1024 x 768 root in one window painted the same.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/cups_server.h"
#include "support/cursor_shot.h"
#include "support/fake_server.h"
#include "support/gtk/gtk_rig.h"
#include "support/test_util.h"
#include "support/tls_pki.h"

static ::testing::Environment* const kRig =
    ::testing::AddGlobalTestEnvironment(new qortest::GtkRig({"-screen", "0", "1280x1024x24"}));

namespace {

using namespace std::chrono_literals;
using qortest::TempDir;

const std::string kDemo = qortest::sourcePath("tests/support/fake_server/demo_session.py");
// The client shows text in its windows: fontconfig's caches, kept for the life of
// the process, are not leaks; nor are WebKitGTK's, once it is loaded (lsan.supp).
const std::string kLsanOptions =
    "intercept_tls_get_addr=0:suppressions=" + qortest::sourcePath("tests/support/gtk/lsan.supp");

// ---- The demo desktop as the scripted server describes it ---------------------------

struct DemoWindow {
    uint32_t id = 0;
    std::string title;
    int x = 0, y = 0, width = 0, height = 0;
    uint32_t fill = 0;
};
struct Desktop {
    int rootWidth = 0, rootHeight = 0;
    std::vector<DemoWindow> windows;
    uint32_t imageWindow = 0;
    int imageX = 0, imageY = 0, imageWidth = 0, imageHeight = 0;
    std::vector<uint8_t> imageRgb;  // packed red, green, blue
    uint32_t textWindow = 0;
    int textBox[4] = {0, 0, 0, 0};  // x, y, width, height in the window
    int cursorWidth = 0, cursorHeight = 0, cursorXhot = 0, cursorYhot = 0;
    std::vector<uint32_t> cursorArgb;
};

int num(const cJSON* o, const char* key) {
    const cJSON* v = cJSON_GetObjectItem(o, key);
    return cJSON_IsNumber(v) ? v->valueint : 0;
}
uint32_t unum(const cJSON* o, const char* key) {
    const cJSON* v = cJSON_GetObjectItem(o, key);
    return cJSON_IsNumber(v) ? static_cast<uint32_t>(v->valuedouble) : 0;
}

bool describe(bool single, Desktop* d) {
    std::string out;
    if (qortest::runCommand("/usr/bin/python3 " + kDemo + " describe" + (single ? " --single" : ""), &out) != 0)
        return false;
    cJSON* j = cJSON_Parse(out.c_str());
    if (!j) return false;
    const cJSON* root = cJSON_GetObjectItem(j, "root");
    d->rootWidth = num(root, "width");
    d->rootHeight = num(root, "height");
    const cJSON* w = nullptr;
    cJSON_ArrayForEach(w, cJSON_GetObjectItem(j, "windows")) {
        DemoWindow dw;
        dw.id = unum(w, "id");
        dw.title = cJSON_GetStringValue(cJSON_GetObjectItem(w, "title"));
        dw.x = num(w, "x");
        dw.y = num(w, "y");
        dw.width = num(w, "width");
        dw.height = num(w, "height");
        dw.fill = unum(w, "fill");
        d->windows.push_back(dw);
    }
    const cJSON* im = cJSON_GetObjectItem(j, "image");
    d->imageWindow = unum(im, "window");
    d->imageX = num(im, "x");
    d->imageY = num(im, "y");
    d->imageWidth = num(im, "width");
    d->imageHeight = num(im, "height");
    const std::string hex = cJSON_GetStringValue(cJSON_GetObjectItem(im, "rgb"));
    for (size_t i = 0; i + 1 < hex.size(); i += 2) d->imageRgb.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    const cJSON* t = cJSON_GetObjectItem(j, "text");
    d->textWindow = unum(t, "window");
    for (int i = 0; i < 4; i++) d->textBox[i] = cJSON_GetArrayItem(cJSON_GetObjectItem(t, "box"), i)->valueint;
    const cJSON* c = cJSON_GetObjectItem(j, "cursor");
    d->cursorWidth = num(c, "width");
    d->cursorHeight = num(c, "height");
    d->cursorXhot = num(c, "xhot");
    d->cursorYhot = num(c, "yhot");
    const cJSON* p = nullptr;
    cJSON_ArrayForEach(p, cJSON_GetObjectItem(c, "argb")) d->cursorArgb.push_back(static_cast<uint32_t>(p->valuedouble));
    cJSON_Delete(j);
    return d->windows.size() == 3 && d->imageRgb.size() == size_t(d->imageWidth) * d->imageHeight * 3;
}

// ---- The drawing oracle: the same fills and image through xcb on the rig's Xvfb -----

// Draws what the server draws in one demo window (its fill, and the image when it
// carries it) on a window of its own at the screen's origin and takes its picture;
// the text's box is covered with the fill in both pictures before they are compared.
bool oraclePicture(const Desktop& d, const DemoWindow& w, const std::string& png) {
    xcb_connection_t* c = xcb_connect(qortest::GtkRig::instance()->display().c_str(), nullptr);
    if (xcb_connection_has_error(c)) return false;
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t win = xcb_generate_id(c);
    const uint32_t values[] = {w.fill, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, win, s->root, 0, 0, uint16_t(w.width), uint16_t(w.height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                      values);
    xcb_map_window(c, win);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, win, XCB_GC_FOREGROUND, &w.fill);
    const xcb_rectangle_t all = {0, 0, uint16_t(w.width), uint16_t(w.height)};
    xcb_poly_fill_rectangle(c, win, gc, 1, &all);
    if (w.id == d.imageWindow) {
        std::vector<uint8_t> bgrx(size_t(d.imageWidth) * d.imageHeight * 4);
        for (size_t i = 0; i < size_t(d.imageWidth) * d.imageHeight; i++) {
            bgrx[4 * i] = d.imageRgb[3 * i + 2];
            bgrx[4 * i + 1] = d.imageRgb[3 * i + 1];
            bgrx[4 * i + 2] = d.imageRgb[3 * i];
        }
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, win, gc, uint16_t(d.imageWidth), uint16_t(d.imageHeight),
                      int16_t(d.imageX), int16_t(d.imageY), 0, 24, uint32_t(bgrx.size()), bgrx.data());
    }
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // everything drawn
    const bool ok = qortest::screenshotWindow(win, png);
    xcb_destroy_window(c, win);
    xcb_disconnect(c);
    return ok;
}

std::string hexColour(uint32_t rgb) {
    char b[16];
    snprintf(b, sizeof b, "#%06X", rgb & 0xFFFFFF);
    return b;
}

// The part (x, y, width, height) of a picture, with the text box of the window (when
// it has one) covered with its fill.
bool cut(const std::string& in, int x, int y, int w, int h, const DemoWindow& win, const Desktop& d,
         const std::string& out) {
    std::string cmd = "convert " + in + " -crop " + std::to_string(w) + "x" + std::to_string(h) + "+" +
                      std::to_string(x) + "+" + std::to_string(y) + " +repage";
    if (win.id == d.textWindow) {
        const int* b = d.textBox;
        cmd += " -fill '" + hexColour(win.fill) + "' -draw 'rectangle " + std::to_string(b[0] - 2) + "," +
               std::to_string(b[1] - 2) + " " + std::to_string(b[0] + b[2] + 2) + "," + std::to_string(b[1] + b[3] + 4) +
               "'";
    }
    return qortest::runCommand(cmd + " " + out) == 0;
}

// ---- The program and its session ----------------------------------------------------

// The words, each after a blank and quoted for the shell.
std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) out += " '" + w + "'";
    return out;
}

class DemoRun {
public:
    // Starts the scripted server with the demo session and qorc against it, with
    // changes to the environment ("NAME=value" sets, "NAME" removes).
    // scriptArgs: more options of the demo's script (a prompt first, the server's log).
    bool start(bool single, const std::vector<std::string>& env = {}, const std::vector<std::string>& scriptArgs = {}) {
        const qortest::TlsPki& pki = qortest::testPki();
        if (!pki.ok) return false;
        chmod(runtime_.path().c_str(), 0700);
        stopFile_ = dir_.file("stop");
        std::string script;
        if (qortest::runCommand("/usr/bin/python3 " + kDemo + " script --serve-for 240 --until-file " + stopFile_ +
                                    (single ? " --single" : "") + joined(scriptArgs) + " --cert " +
                                    pki.cert("leafA") + " --key " +
                                    pki.key("leafA"),
                                &script) != 0)
            return false;
        server_ = std::make_unique<qortest::FakeSessionServer>(script);
        if (server_->port() <= 0) return false;
        const std::string exe = std::string(QOR_BINARY_DIR) + "/apps/qorc/qorc";
        const std::vector<std::string> args = {exe, "-server", "127.0.0.1:" + std::to_string(server_->port()),
                                               "-cookie", "c00kie", "-certfp", qortest::sha256Hex(pki.cert("leafA"))};
        outFile_ = dir_.file("qorc.txt");
        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(dir_.path().c_str()) != 0) _exit(127);
            setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
            setenv("USER", "qortest", 1);
            setenv("LSAN_OPTIONS", kLsanOptions.c_str(), 1);
            unsetenv("WAYLAND_DISPLAY");
            qortest::applyEnvironment(env);
            FILE* f = freopen(outFile_.c_str(), "w", stdout);
            if (!f || dup2(fileno(stdout), 2) < 0) _exit(127);
            std::vector<char*> argv;
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            _exit(127);
        }
        return pid_ > 0;
    }
    ~DemoRun() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Asks the server to end the session and waits for the program; its exit status,
    // -1 when it did not end in time (it is killed then).
    int end() {
        qortest::writeFile(stopFile_, "");
        int st = 0;
        if (!qortest::waitUntil([&] { return waitpid(pid_, &st, WNOHANG) == pid_; }, 60s)) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &st, 0);
            pid_ = -1;
            return -1;
        }
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    bool running() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
    std::string output() const { return qortest::readFile(outFile_); }
    qortest::FakeSessionServer& server() { return *server_; }

    // Whether the client sent a request of the minor opcode (whose field has the
    // value, when a field is named).
    bool sawRequest(int minor, const char* field = nullptr, uint32_t value = 0) {
        bool seen = false;
        for (const std::string& l : server_->logLines()) {
            cJSON* j = cJSON_Parse(l.c_str());
            const cJSON* r = j ? cJSON_GetObjectItem(j, "request") : nullptr;
            if (r && num(r, "minor") == minor && (!field || unum(r, field) == value)) seen = true;
            cJSON_Delete(j);
            if (seen) break;
        }
        return seen;
    }

    // The server's log lines that contain the text, for a failure's message.
    std::string serverLines(const std::string& part) const {
        std::string out;
        for (const std::string& l : server_->logLines())
            if (l.find(part) != std::string::npos) out += l + "\n";
        return out;
    }

private:
    TempDir dir_;
    TempDir runtime_;
    std::string stopFile_;
    std::string outFile_;
    std::unique_ptr<qortest::FakeSessionServer> server_;
    pid_t pid_ = -1;
};

// The visible top-level window with this exact title (0 when there is none).
unsigned long windowNamed(const std::string& title) {
    std::string out;
    if (qortest::xdotool("search --onlyvisible --name '^" + title + "$'", &out) != 0) return 0;
    return std::strtoul(out.c_str(), nullptr, 10);
}

std::string wmName(unsigned long xid) {
    std::string out;
    qortest::runCommand("xprop -id " + std::to_string(xid) + " WM_NAME", &out);
    return out;
}

using qortest::CursorShot;
CursorShot cursorShot() {
    CursorShot s;
    xcb_connection_t* c = xcb_connect(qortest::GtkRig::instance()->display().c_str(), nullptr);
    if (xcb_connection_has_error(c)) return s;
    free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
    s = qortest::cursorShotOf(c);
    xcb_disconnect(c);
    return s;
}

class QorcSession : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_NE(qortest::GtkRig::instance(), nullptr);
        wm_ = new qortest::BackgroundProgram;
        ASSERT_TRUE(qortest::startOpenbox(*wm_));
    }
    static void TearDownTestSuite() {
        delete wm_;
        wm_ = nullptr;
    }
    // The oracle's pictures of the three windows, taken before the session shows
    // anything on the screen.
    void oracles(const Desktop& d) {
        for (size_t i = 0; i < d.windows.size(); i++) {
            const std::string png = dir_.file("oracle" + std::to_string(i) + ".png");
            ASSERT_TRUE(oraclePicture(d, d.windows[i], png));
            const DemoWindow& w = d.windows[i];
            ASSERT_TRUE(cut(png, 0, 0, w.width, w.height, w, d, dir_.file("oracle" + std::to_string(i) + "c.png")));
        }
    }
    // Waits until the part of the picture of `xid` at (x, y) of the window's size
    // equals the oracle's; the last difference.
    long paintedAs(unsigned long xid, int x, int y, const Desktop& d, size_t i) {
        const DemoWindow& w = d.windows[i];
        const std::string shot = dir_.file("ours" + std::to_string(i) + ".png");
        const std::string part = dir_.file("ours" + std::to_string(i) + "c.png");
        const std::string oracle = dir_.file("oracle" + std::to_string(i) + "c.png");
        long ae = -1;
        qortest::gtkWaitFor(
            [&] {
                ae = -1;
                if (qortest::screenshotWindow(xid, shot) && cut(shot, x, y, w.width, w.height, w, d, part))
                    ae = qortest::compareAE(part, oracle);
                return ae == 0;
            },
            30s);
        return ae;
    }
    // The main window (kept above) goes out of the way: the first window lies where the
    // server put it, under the main window's place at the top left.  Then the windows'
    // fills and the image, pixel for pixel as X.Org draws them; the text drawn.
    void paintedAsTheOracle(const Desktop& d, const std::vector<unsigned long>& xids) {
        std::string mains;
        ASSERT_EQ(qortest::xdotool("search --onlyvisible --name 'Quillo Dravel Client$'", &mains), 0);
        std::istringstream in(mains);
        for (std::string id; in >> id;) ASSERT_EQ(qortest::xdotool("windowmove --sync " + id + " 900 900"), 0);
        for (size_t i = 0; i < 3; i++) EXPECT_EQ(paintedAs(xids[i], 0, 0, d, i), 0) << d.windows[i].title;
        EXPECT_GT(textPixels(0, 0, d, 2), 20);
    }
    // Pixels of the text's colour (white) in the text box of the last picture of
    // window i taken at offset (x, y).
    long textPixels(int x, int y, const Desktop& d, size_t i) {
        const int* b = d.textBox;
        const std::string box = dir_.file("text.png");
        if (qortest::runCommand("convert " + dir_.file("ours" + std::to_string(i) + ".png") + " -crop " +
                                std::to_string(b[2]) + "x" + std::to_string(b[3] + 2) + "+" + std::to_string(x + b[0]) +
                                "+" + std::to_string(y + b[1]) + " +repage " + box) != 0)
            return -1;
        return qortest::countColour(box, {255, 255, 255});
    }

    static qortest::BackgroundProgram* wm_;
    TempDir dir_;
};
qortest::BackgroundProgram* QorcSession::wm_ = nullptr;

TEST_F(QorcSession, MultipleWindowsShowTheSessionAndTakeInputBack) {
    Desktop d;
    ASSERT_TRUE(describe(false, &d));
    oracles(d);
    if (HasFatalFailure()) return;
    DemoRun run;
    ASSERT_TRUE(run.start(false));

    // The three windows, with the server's titles.
    std::vector<unsigned long> xids;
    for (const DemoWindow& w : d.windows) {
        unsigned long xid = 0;
        EXPECT_TRUE(qortest::gtkWaitFor([&] { return (xid = windowNamed(w.title)) != 0; }, 60s))
            << w.title << "\n" << run.output();
        xids.push_back(xid);
        if (xid) {
            EXPECT_NE(wmName(xid).find("\"" + w.title + "\""), std::string::npos) << wmName(xid);
        }
    }
    ASSERT_EQ(xids.size(), 3u);
    for (unsigned long xid : xids) ASSERT_NE(xid, 0u) << run.output();

    paintedAsTheOracle(d, xids);
    if (HasFatalFailure()) return;

    // The server's cursor over its windows.
    ASSERT_EQ(qortest::xdotool("mousemove --window " + std::to_string(xids[0]) + " 100 100"), 0);
    CursorShot cur;
    EXPECT_TRUE(qortest::gtkWaitFor(
        [&] {
            cur = cursorShot();
            return cur.pixels == d.cursorArgb;
        },
        30s));
    EXPECT_EQ(cur.width, d.cursorWidth);
    EXPECT_EQ(cur.height, d.cursorHeight);
    EXPECT_EQ(cur.xhot, d.cursorXhot);
    EXPECT_EQ(cur.yhot, d.cursorYhot);

    // A click (button 1 press, minor 19) and the key "a" (key code 38, minor 57).
    ASSERT_EQ(qortest::xdotool("click 1"), 0);
    EXPECT_TRUE(qortest::gtkWaitFor([&] { return run.sawRequest(19); }, 30s)) << run.output();
    ASSERT_EQ(qortest::xdotool("windowactivate --sync " + std::to_string(xids[0])), 0);
    ASSERT_EQ(qortest::xdotool("key a"), 0);
    EXPECT_TRUE(qortest::gtkWaitFor([&] { return run.sawRequest(57, "key", 38); }, 30s)) << run.output();

    // The window manager closes the first window: the closed-window report (minor 45).
    ASSERT_EQ(qortest::runCommand("wmctrl -c '" + d.windows[0].title + "'"), 0);
    EXPECT_TRUE(qortest::gtkWaitFor([&] { return run.sawRequest(45, "window", d.windows[0].id); }, 30s))
        << run.output();

    // The server ends the session: the program ends with status 0.
    EXPECT_EQ(run.end(), 0) << run.output();
}

// A new user's first session: the server's proxy manager asks for the host and the
// user before the desktop; the dialog opens over the main window, the typed answer
// reaches the server and the session goes on to show its windows.
TEST_F(QorcSession, PromptFirstIsAnsweredAndTheSessionGoesOn) {
    Desktop d;
    ASSERT_TRUE(describe(false, &d));
    // Method 3, host asked ("demo-host"), user asked (empty), client index "4".
    const std::string payload = "03" "02" "02" "00" "00" "00" "01" "00"
                                "0900" + std::string("64656d6f2d686f7374") + "0000" "0100" "34";
    DemoRun run;
    ASSERT_TRUE(run.start(false, {}, {"--prompt-hex", payload}));
    unsigned long dlg = 0;
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return (dlg = windowNamed("QOR Connection Parameters")) != 0; }, 90s))
        << run.output();
    const std::string shot = dir_.file("prompt.png");
    EXPECT_TRUE(qortest::screenshotWindow(dlg, shot));
    if (const char* keep = getenv("QOR_TEST_SHOTS")) qortest::runCommand("cp " + shot + " " + keep + "/qorc_prompt.png");
    std::string transient;
    qortest::runCommand("xprop -id " + std::to_string(dlg) + " WM_TRANSIENT_FOR", &transient);
    EXPECT_NE(transient.find("window id"), std::string::npos) << transient;
    ASSERT_EQ(qortest::xdotool("windowactivate --sync " + std::to_string(dlg)), 0);
    ASSERT_EQ(qortest::xdotool("key alt+u"), 0);
    ASSERT_EQ(qortest::xdotool("type --delay 20 newuser"), 0);
    ASSERT_EQ(qortest::xdotool("key Return"), 0);
    EXPECT_TRUE(qortest::gtkWaitFor([&] { return run.sawRequest(37); }, 60s)) << run.output();
    // The session goes on: the desktop's windows appear.
    EXPECT_TRUE(qortest::gtkWaitFor([&] { return windowNamed(d.windows[0].title) != 0; }, 60s)) << run.output();
    EXPECT_EQ(windowNamed("QOR Connection Parameters"), 0u);
    EXPECT_EQ(run.end(), 0) << run.output();
}

// A new user's session whose server found display managers and measures itself: the
// chooser shows the hosts the server sent, Enter connects to the first; the View
// menu's Performance Panel shows the built-in page drawing the session's counters.
TEST_F(QorcSession, ChooserAndPerformancePanelAsANewUserSeesThem) {
    Desktop d;
    ASSERT_TRUE(describe(false, &d));
    TempDir home;
    DemoRun run;
    ASSERT_TRUE(run.start(false, {"HOME=" + home.path()},
                          {"--perf-counters", "8", "--xdmcp-host", "dm-one  (10.1.1.1)  (Willing to manage)",
                           "--xdmcp-host", "dm-two  (10.1.1.2)  (Busy)"}));
    const std::string chooserTitle = "XDMCP Display Manager Chooser - 127.0.0.1:1";
    unsigned long chooser = 0;
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return (chooser = windowNamed(chooserTitle)) != 0; }, 60s)) << run.output();
    const std::string chooserShot = dir_.file("qorc-chooser.png");
    EXPECT_TRUE(qortest::screenshotWindow(chooser, chooserShot));
    if (const char* keep = getenv("QOR_TEST_SHOTS")) qortest::runCommand("cp " + chooserShot + " " + keep + "/qorc_chooser.png");
    ASSERT_EQ(qortest::xdotool("windowactivate --sync " + std::to_string(chooser)), 0);
    // Into the empty host entry, then Enter: OK on the selected (first) host.
    ASSERT_EQ(qortest::xdotool("key alt+s Return"), 0);
    EXPECT_TRUE(qortest::gtkWaitFor([&] { return windowNamed(chooserTitle) == 0; }, 30s));
    EXPECT_TRUE(qortest::gtkWaitFor([&] { return !run.serverLines("dm-one  (10.1.1.1)  (Willing to manage)").empty(); },
                                    30s))
        << run.serverLines("\"minor\": 29");

    std::string mains;
    ASSERT_EQ(qortest::xdotool("search --onlyvisible --name 'Quillo Dravel Client$'", &mains), 0) << run.output();
    ASSERT_EQ(qortest::xdotool("windowactivate --sync " + mains.substr(0, mains.find('\n'))), 0);
    ASSERT_EQ(qortest::xdotool("key alt+v p"), 0);
    unsigned long panel = 0;
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return (panel = windowNamed("Performance Panel - 127.0.0.1:1")) != 0; }, 60s))
        << run.output();
    // The page asks for its size once it runs: then it has drawn.
    EXPECT_TRUE(qortest::gtkWaitFor([&] { return qortest::windowSize(panel) == std::make_pair(955, 940); }, 60s));
    const std::string panelShot = dir_.file("qorc-perf-panel.png");
    ASSERT_TRUE(qortest::gtkWaitFor([&] {
        return qortest::screenshotWindow(panel, panelShot) && qortest::countColour(panelShot, {0x3d, 0x9b, 0xe9}) > 200;
    }, 30s)) << "no graphs drawn";
    if (const char* keep = getenv("QOR_TEST_SHOTS")) qortest::runCommand("cp " + panelShot + " " + keep + "/qorc_perf_panel.png");
    EXPECT_EQ(run.end(), 0) << run.output();
}

// View Log as a user chooses it from the Tools menu: the server sends its log in
// chunks, the client writes it to "qorlog.txt" in the home folder and opens it in the
// text window.  The log is UTF-8 whose characters the server's chunks and the text
// window's 254-byte reads both cut.
TEST_F(QorcSession, ViewLogOpensTheServersLogInTheTextWindow) {
    Desktop d;
    ASSERT_TRUE(describe(false, &d));
    constexpr size_t kChunk = 333, kPiece = 254;
    std::string log;
    for (int i = 0; log.size() < 6000; i++)
        log += "06:00:" + std::to_string(i) + " caf\xC3\xA9 \xE2\x82\xAC\xC3\xBC\xF0\x9F\x98\x80\xE2\x82\xAC "
               "\xF0\x9F\x98\x80\xF0\x9F\x98\x80 " + std::string(i % 7, '.') + "\n";
    // Boundaries of both sizes that fall inside a character (on a continuation byte).
    auto cuts = [&](size_t every) {
        int n = 0;
        for (size_t at = every; at < log.size(); at += every) n += (uint8_t(log[at]) & 0xC0) == 0x80;
        return n;
    };
    ASSERT_GT(cuts(kChunk), 3);
    ASSERT_GT(cuts(kPiece), 3);
    TempDir home;
    const std::string served = dir_.file("server-log.txt");
    ASSERT_TRUE(qortest::writeFile(served, log));

    DemoRun run;
    ASSERT_TRUE(run.start(false, {"HOME=" + home.path()},
                          {"--server-log", served, "--server-log-chunk", std::to_string(kChunk)}));
    EXPECT_TRUE(qortest::gtkWaitFor([&] { return windowNamed(d.windows[0].title) != 0; }, 60s)) << run.output();
    std::string mains;
    ASSERT_EQ(qortest::xdotool("search --onlyvisible --name 'Quillo Dravel Client$'", &mains), 0) << run.output();
    const std::string main = mains.substr(0, mains.find('\n'));
    ASSERT_EQ(qortest::xdotool("windowactivate --sync " + main), 0);
    // The Tools menu by its mnemonic, then its "View _Log..." item.
    ASSERT_EQ(qortest::xdotool("key alt+t l"), 0);

    unsigned long editor = 0;
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return (editor = windowNamed("Text File Editor - qorlog.txt")) != 0; }, 60s))
        << run.output() << run.serverLines("\"minor\": 74") << run.serverLines("server_log");
    EXPECT_TRUE(qortest::readFile(home.file("qorlog.txt")) == log) << "the local copy differs from the server's log";
    // More than 20 reads of 254 bytes: the larger size, so the whole file was read.
    EXPECT_EQ(qortest::windowSize(editor), std::make_pair(600, 500));
    std::string wmClass;
    qortest::runCommand("xprop -id " + std::to_string(editor) + " WM_CLASS", &wmClass);
    EXPECT_NE(wmClass.find("\"qorc\", \"Quillo Dravel\""), std::string::npos) << wmClass;
    const std::string shot = dir_.file("server-log.png");
    EXPECT_TRUE(qortest::screenshotWindow(editor, shot));
    if (const char* keep = getenv("QOR_TEST_SHOTS")) qortest::runCommand("cp " + shot + " " + keep + "/qorc_server_log.png");

    // The server's side: the size, then every chunk, each asked for, and the client's
    // closing request after the last.
    bool served_whole = false;
    for (const std::string& l : run.server().logLines()) {
        cJSON* j = cJSON_Parse(l.c_str());
        if (const cJSON* r = j ? cJSON_GetObjectItem(j, "server_log") : nullptr) {
            EXPECT_EQ(num(r, "size"), int(log.size()));
            EXPECT_EQ(num(r, "chunks"), int((log.size() + kChunk - 1) / kChunk));
            served_whole = std::string(cJSON_GetStringValue(cJSON_GetObjectItem(r, "end"))) == "done";
        }
        cJSON_Delete(j);
    }
    EXPECT_TRUE(served_whole);

    // Nothing edited: Escape closes the window without a question.
    ASSERT_EQ(qortest::xdotool("windowactivate --sync " + std::to_string(editor)), 0);
    ASSERT_EQ(qortest::xdotool("key Escape"), 0);
    EXPECT_TRUE(qortest::gtkWaitFor([&] { return windowNamed("Text File Editor - qorlog.txt") == 0; }, 30s));
    EXPECT_EQ(run.end(), 0) << run.output();
}

// A new user's first print: a program of the session prints a PostScript document.
// Nothing is set up (a fresh home and settings, no PRINTER or LPDEST): the client
// fetches the document from the server's spool and prints it with "lpr %files%" to
// the print server's default queue without asking anything.
TEST_F(QorcSession, PrintFromTheSessionGoesToTheDefaultQueueUnasked) {
    TempDir cupsDir;
    qortest::CupsServer cups;
    ASSERT_TRUE(cups.start(cupsDir.path())) << cups.errorLog();
    const std::string capture = cupsDir.file("queue-office");
    ASSERT_TRUE(cups.addQueue("office", capture, /*isDefault=*/true));
    const std::string doc =
        "%!PS-Adobe-3.0\n"
        "/Helvetica findfont 24 scalefont setfont\n"
        "72 720 moveto (Quarterly report) show\n"
        "showpage\n"
        "%%EOF\n";
    const std::string file = dir_.file("report.ps");
    ASSERT_TRUE(qortest::writeFile(file, doc));
    TempDir home;
    DemoRun run;
    ASSERT_TRUE(run.start(false, {"HOME=" + home.path(), "CUPS_SERVER=" + cups.socket(), "PRINTER", "LPDEST"},
                          {"--print-file", file}));
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return cups.captured(capture, doc.size()); }, 90s))
        << run.output() << run.serverLines("\"minor\": 74") << cups.errorLog();
    EXPECT_TRUE(qortest::readFile(capture) == doc) << "the queue printed other bytes than the spooled document";
    EXPECT_NE(cups.completedJobs().find("office-"), std::string::npos) << cups.completedJobs();

    // The server's side: the document read once, to its end, and the listing asked
    // again after the print.
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return !run.serverLines("\"print_spool\"").empty(); }, 60s))
        << run.serverLines("\"minor\": 80");
    cJSON* j = cJSON_Parse(run.serverLines("\"print_spool\"").c_str());
    const cJSON* spool = cJSON_GetObjectItem(j, "print_spool");
    ASSERT_NE(spool, nullptr);
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(spool, "end")), "printed");
    EXPECT_EQ(num(spool, "listings"), 2);
    const cJSON* reads = cJSON_GetObjectItem(spool, "reads");
    ASSERT_EQ(cJSON_GetArraySize(reads), 1);
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(cJSON_GetArrayItem(reads, 0), "name")), "report.ps");
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(spool, "deleted")), 0);
    cJSON_Delete(j);

    // Printed unasked: the Print Manager did not come up; the client's copy in its
    // temporary folder is gone.
    std::string managers;
    qortest::xdotool("search --onlyvisible --name '^Print Manager'", &managers);
    EXPECT_EQ(managers, "");
    EXPECT_NE(access("/tmp/.qorc/qortest/report.ps", F_OK), 0);
    EXPECT_EQ(run.end(), 0) << run.output();
    EXPECT_EQ(run.output().find("LeakSanitizer"), std::string::npos) << run.output();
}

// A new user's File and Print Manager: the File menu opens it on the session's
// server (the scripted server's folder as its file system, the start folder set by
// "InitialLocalPath"); with the mouse and the keys a folder goes up, and comes back
// over the one it came from once the user agreed: equal (diff -r).
TEST_F(QorcSession, FileAndPrintManagerCarriesAFolderUpAndBack) {
    Desktop d;
    ASSERT_TRUE(describe(false, &d));
    TempDir home, server;
    const std::string up = home.file("up"), tree = up + "/tree";
    ASSERT_EQ(qortest::runCommand("mkdir -p '" + tree + "/sub/deeper' '" + tree + "/void'"), 0);
    ASSERT_TRUE(qortest::writeFile(tree + "/a.txt", "alpha\n"));
    ASSERT_TRUE(qortest::writeFile(tree + "/sub/b.bin", std::string(70000, '\x5a') + std::string(3, '\0')));
    ASSERT_TRUE(qortest::writeFile(tree + "/sub/deeper/c.txt", "gamma\n"));
    DemoRun run;
    ASSERT_TRUE(run.start(false, {"HOME=" + home.path()}, {"--ft-root", server.path(), "--ft-local", "@X ~/up"}));
    EXPECT_TRUE(qortest::gtkWaitFor([&] { return windowNamed(d.windows[0].title) != 0; }, 60s)) << run.output();
    // The server serves its files once the session runs (after the first keep-alive).
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return run.sawRequest(79); }, 60s)) << run.output();
    std::string mains;
    ASSERT_EQ(qortest::xdotool("search --onlyvisible --name 'Quillo Dravel Client$'", &mains), 0) << run.output();
    ASSERT_EQ(qortest::xdotool("windowactivate --sync " + mains.substr(0, mains.find('\n'))), 0);
    ASSERT_EQ(qortest::xdotool("key alt+f f"), 0);
    unsigned long manager = 0;
    ASSERT_TRUE(qortest::gtkWaitFor([&] {
        std::string out;
        qortest::xdotool("search --onlyvisible --name '^File and Print Manager - '", &out);
        manager = std::strtoul(out.c_str(), nullptr, 10);
        return manager != 0;
    }, 60s)) << run.output();
    auto listings = [&] {
        int n = 0;
        for (const std::string& l : run.server().logLines()) n += l.find("\"ft_peer\": {\"list\"") != std::string::npos;
        return n;
    };
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return listings() >= 1; }, 60s)) << run.serverLines("ft_peer");
    const auto [width, height] = qortest::windowSize(manager);
    auto clickAt = [&](double fx, double fy) {
        return qortest::xdotool("mousemove --window " + std::to_string(manager) + " " + std::to_string(int(width * fx)) +
                                " " + std::to_string(int(height * fy)) + " click 1");
    };
    // Into the empty part of the local list, to the folder under "..", then Tab to
    // the Upload button.
    ASSERT_EQ(qortest::xdotool("windowactivate --sync " + std::to_string(manager)), 0);
    ASSERT_EQ(clickAt(0.15, 0.62), 0);
    ASSERT_EQ(qortest::xdotool("key --delay 150 Home Down Tab space"), 0);
    ASSERT_TRUE(qortest::gtkWaitFor([&] {
        return qortest::runCommand("diff -r '" + tree + "' '" + server.path() + "/tree' >/dev/null 2>&1") == 0;
    }, 90s)) << run.serverLines("ft") << run.output();
    EXPECT_EQ(qortest::runCommand("cat '" + server.path() + "/tree.zip' | bsdtar -tf - | grep -q '^sub/deeper/c.txt$'"), 0);

    // The server's copy changes; it comes back over the local folder.
    ASSERT_TRUE(qortest::writeFile(server.path() + "/tree/extra.txt", "added on the server\n"));
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return listings() >= 2; }, 60s)) << run.serverLines("ft_peer");
    // The folder in the server's list (the first row), then the Download button
    // between the lists, which the keys do not reach from there: a click on it.
    ASSERT_EQ(clickAt(0.85, 0.62), 0);
    ASSERT_EQ(qortest::xdotool("key --delay 150 Home"), 0);
    ASSERT_EQ(clickAt(0.5, 0.486), 0);
    // The question about the folder that exists comes up in front of the window.
    unsigned long box = 0;
    ASSERT_TRUE(qortest::gtkWaitFor([&] {
        std::string out;
        qortest::xdotool("getactivewindow", &out);
        box = std::strtoul(out.c_str(), nullptr, 10);
        return box != 0 && box != manager && wmName(box).find("File and Print Manager") == std::string::npos &&
               mains.find(std::to_string(box)) == std::string::npos;
    }, 60s)) << run.output() << run.serverLines("\"minor\": 90");
    ASSERT_EQ(qortest::xdotool("windowactivate --sync " + std::to_string(box)), 0);
    ASSERT_EQ(qortest::xdotool("key alt+o"), 0);
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return qortest::readFile(tree + "/extra.txt") == "added on the server\n"; }, 90s))
        << run.output() << run.serverLines("ft");
    EXPECT_EQ(qortest::runCommand("diff -r '" + server.path() + "/tree' '" + tree + "'"), 0);
    EXPECT_EQ(run.end(), 0) << run.output();
    EXPECT_EQ(run.output().find("LeakSanitizer"), std::string::npos) << run.output();
}

// A new user's session in which the server sends a file on its own: a question in
// front of the desktop names the file and where it goes; Yes, and the file is there.
TEST_F(QorcSession, AFileTheServerSendsArrivesWhereTheQuestionSaid) {
    Desktop d;
    ASSERT_TRUE(describe(false, &d));
    TempDir home, source;
    std::string data(200000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + i / 977);
    const std::string from = source.file("report.bin"), to = home.file("report.bin");
    ASSERT_TRUE(qortest::writeFile(from, data));
    DemoRun run;
    ASSERT_TRUE(run.start(false, {"HOME=" + home.path()}, {"--ft-remote", to + "=" + from}));
    EXPECT_TRUE(qortest::gtkWaitFor([&] { return windowNamed(d.windows[0].title) != 0; }, 60s)) << run.output();
    // The question is the dialog window that comes to the front.
    unsigned long box = 0;
    ASSERT_TRUE(qortest::gtkWaitFor([&] {
        std::string out, type;
        qortest::xdotool("getactivewindow", &out);
        box = std::strtoul(out.c_str(), nullptr, 10);
        if (box == 0) return false;
        qortest::runCommand("xprop -id " + std::to_string(box) + " _NET_WM_WINDOW_TYPE", &type);
        return type.find("_NET_WM_WINDOW_TYPE_DIALOG") != std::string::npos;
    }, 90s)) << run.output();
    const std::string shot = dir_.file("remote_download_question.png");
    EXPECT_TRUE(qortest::screenshotWindow(box, shot));
    if (const char* keep = getenv("QOR_TEST_SHOTS")) qortest::runCommand("cp " + shot + " " + keep + "/");
    EXPECT_EQ(qortest::readFile(to), "") << "nothing arrives before the user agreed";
    ASSERT_EQ(qortest::xdotool("windowactivate --sync " + std::to_string(box)), 0);
    ASSERT_EQ(qortest::xdotool("key alt+y"), 0);
    EXPECT_TRUE(qortest::gtkWaitFor([&] { return qortest::readFile(to) == data; }, 90s))
        << run.output() << run.serverLines("\"ft\"");
    EXPECT_NE(run.serverLines("\"answer\": 5"), "") << run.serverLines("\"ft\"");
    EXPECT_EQ(run.end(), 0) << run.output();
    EXPECT_EQ(run.output().find("LeakSanitizer"), std::string::npos) << run.output();
}

TEST_F(QorcSession, SingleWindowShowsTheRootPaintedTheSame) {
    Desktop d;
    ASSERT_TRUE(describe(true, &d));
    ASSERT_EQ(d.rootWidth, 1024);
    ASSERT_EQ(d.rootHeight, 768);
    oracles(d);
    if (HasFatalFailure()) return;
    DemoRun run;
    ASSERT_TRUE(run.start(true));

    // One window of the program, large enough for the root; the demo windows are
    // parts of the root's picture, found by the first window's top-left corner.
    unsigned long xid = 0;
    const std::string first = hexColour(d.windows[0].fill);
    EXPECT_TRUE(qortest::gtkWaitFor(
        [&] {
            std::string out;
            if (qortest::xdotool("search --onlyvisible --all --name '.'", &out) != 0) return false;
            for (size_t p = 0; p < out.size();) {
                const unsigned long id = std::strtoul(out.c_str() + p, nullptr, 10);
                const std::string shot = dir_.file("root.png");
                if (id && qortest::screenshotWindow(id, shot)) {
                    const auto [w, h] = qortest::imageSize(shot);
                    if (w >= 400 && h >= 300 && qortest::countColour(shot, {0xD0, 0x3A, 0x2F}) > 0) {
                        xid = id;
                        return true;
                    }
                }
                const size_t nl = out.find('\n', p);
                if (nl == std::string::npos) break;
                p = nl + 1;
            }
            return false;
        },
        60s))
        << run.output();
    ASSERT_NE(xid, 0u) << run.output();

    // Where the root's origin lies in the window: the first demo window's corner.
    const std::string shot = dir_.file("root.png");
    ASSERT_TRUE(qortest::screenshotWindow(xid, shot));
    std::string where;
    ASSERT_EQ(qortest::runCommand("convert " + shot + " -fill black +opaque '" + first +
                                      "' -fill white -opaque '" + first + "' -trim -format '%X %Y' info:",
                                  &where),
              0);
    int ox = 0, oy = 0;
    ASSERT_EQ(sscanf(where.c_str(), "%d %d", &ox, &oy), 2) << where;
    ox -= d.windows[0].x;
    oy -= d.windows[0].y;
    for (size_t i = 0; i < 3; i++)
        EXPECT_EQ(paintedAs(xid, ox + d.windows[i].x, oy + d.windows[i].y, d, i), 0) << d.windows[i].title;
    EXPECT_GT(textPixels(ox + d.windows[2].x, oy + d.windows[2].y, d, 2), 20);

    EXPECT_EQ(run.end(), 0) << run.output();
}

// A new user's session with a server gone wrong: thousands of mutated packets of every
// opcode of the X handler table (cut short, counts and sizes at the 16-bit extremes,
// the root, freed and unknown resources named, inside and outside bundles) between
// valid drawing, then the demo desktop.  The windows are painted as Xvfb paints them,
// every refused packet is named in the client's log, never at error level, with the
// code of its error report, and the session ends normally.  QOR_MUTATED_PACKETS sets
// the number of packets (300 by default; a run by hand takes 10000), QOR_MUTATE_SEED
// the seed; the figures of the run are printed.
TEST_F(QorcSession, MutatedPacketsBeforeTheDesktopLeaveItPaintedTheSame) {
    const char* n = getenv("QOR_MUTATED_PACKETS");
    const char* seed = getenv("QOR_MUTATE_SEED");
    const std::string count = n && *n ? n : "300";
    Desktop d;
    ASSERT_TRUE(describe(false, &d));
    oracles(d);
    if (HasFatalFailure()) return;
    const auto t0 = std::chrono::steady_clock::now();
    DemoRun run;
    ASSERT_TRUE(run.start(false, {}, {"--mutated", count, "--mutate-seed", seed && *seed ? seed : "1"}));

    // The packets are played before the desktop: a sanitized build takes its time.
    const auto patience = 60s + std::chrono::seconds(std::stol(count) / 20);
    std::vector<unsigned long> xids;
    for (const DemoWindow& w : d.windows) {
        unsigned long xid = 0;
        EXPECT_TRUE(qortest::gtkWaitFor([&] { return (xid = windowNamed(w.title)) != 0; }, patience))
            << w.title << "\n" << run.output().substr(0, 20000);
        ASSERT_NE(xid, 0u) << run.serverLines("error");
        xids.push_back(xid);
    }
    const double shown = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    paintedAsTheOracle(d, xids);
    if (HasFatalFailure()) return;
    EXPECT_EQ(run.end(), 0) << run.output().substr(0, 20000);

    // The error reports the server received: (sequence, opcode, code) each.
    std::map<uint64_t, std::pair<int, int>> reports;
    std::map<int, int> byCode;
    size_t played = 0;
    std::string clientLog;  // the texts of the client's log requests (minor 77)
    for (const std::string& l : run.server().logLines()) {
        cJSON* j = cJSON_Parse(l.c_str());
        const cJSON* r = j ? cJSON_GetObjectItem(j, "request") : nullptr;
        if (r && num(r, "minor") == 77) {
            if (const char* t = cJSON_GetStringValue(cJSON_GetObjectItem(r, "text"))) clientLog += t;
        }
        if (r && num(r, "minor") == 89 && num(r, "kind") == 0) {
            reports[uint64_t(cJSON_GetObjectItem(r, "sequence")->valuedouble)] = {num(r, "opcode"), num(r, "result")};
            byCode[num(r, "result")]++;
        }
        if (const cJSON* s = j ? cJSON_GetObjectItem(j, "sent") : nullptr) played += size_t(cJSON_GetArraySize(s));
        cJSON_Delete(j);
    }
    // The client's log: lines by level, and the refused packets it names.
    std::map<std::string, int> byLevel;
    std::map<uint64_t, std::pair<int, int>> named;
    std::string errors, warnings;  // warnings: the first ten, for the figures
    std::istringstream out(clientLog);
    for (std::string line; std::getline(out, line);) {
        const size_t colon = line.find(':');
        const std::string level = colon != std::string::npos && colon <= 5 ? line.substr(0, colon) : "other";
        byLevel[level]++;
        if (level == "Error") errors += line + "\n";
        if (level == "Warn" && byLevel[level] <= 10) warnings += "  " + line + "\n";
        unsigned long long seq = 0;
        unsigned op = 0, bytes = 0;
        int code = 0;
        const size_t at = line.find("Packet ");
        if (at != std::string::npos &&
            sscanf(line.c_str() + at, "Packet %llu (opcode %u, %u bytes) refused with error %d", &seq, &op, &bytes,
                   &code) == 4) {
            named[seq] = {int(op), code};
            EXPECT_NE(level, "Error") << line;
        }
    }
    EXPECT_FALSE(reports.empty());
    EXPECT_EQ(named, reports) << "refusals named in the log and error reports differ";
    EXPECT_EQ(errors, "");
    if (HasFailure()) printf("the client's log:\n%s\n", clientLog.substr(0, 20000).c_str());

    std::string codes, levels;
    for (const auto& [c, k] : byCode) codes += " " + std::to_string(c) + ":" + std::to_string(k);
    for (const auto& [l, k] : byLevel) levels += " " + l + ":" + std::to_string(k);
    printf("mutated packets %s, packets played %zu, refused %zu (by error code%s), log lines by level%s, "
           "windows shown after %.1f s\n",
           count.c_str(), played, reports.size(), codes.c_str(), levels.c_str(), shown);
    if (!warnings.empty()) printf("the first warnings:\n%s", warnings.c_str());
}

// On a Wayland compositor (weston, headless) the same session shows its windows'
// fills in the compositor's output; weston has no seat here, so this is
// presentation only.
TEST(QorcWayland, TheWindowsFillsShowInTheCompositorsOutput) {
    Desktop d;
    ASSERT_TRUE(describe(false, &d));
    qortest::WestonHeadless weston;
    ASSERT_TRUE(weston.start(1280, 1024)) << weston.log();
    DemoRun run;
    ASSERT_TRUE(run.start(false, weston.clientEnv()));
    TempDir dir;
    const std::string shot = dir.file("weston.png");
    // Each window shows a good part of its fill (the compositor places the windows
    // itself and may overlap them).
    auto filled = [&] {
        if (!weston.screenshot(shot)) return false;
        for (const DemoWindow& w : d.windows) {
            const qortest::Rgb c{int(w.fill >> 16), int((w.fill >> 8) & 0xFF), int(w.fill & 0xFF)};
            if (qortest::countColour(shot, c) < 4000) return false;
        }
        return true;
    };
    EXPECT_TRUE(qortest::gtkWaitFor(filled, 60s)) << run.output() << weston.log();
    EXPECT_EQ(run.end(), 0) << run.output();
}

}  // namespace
