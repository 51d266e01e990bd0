// The demo session of the scripted server as both programs' end-to-end tests use it:
// the desktop as the server describes it, the drawing oracle (the same fills and image
// through xcb on the rig's Xvfb), a run of a program against the session, and a test
// fixture with openbox that compares a window's picture with the oracle's.
#pragma once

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
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/cursor_shot.h"
#include "support/fake_server.h"
#include "support/gtk/gtk_rig.h"
#include "support/test_util.h"
#include "support/tls_pki.h"

namespace qordemo {

using namespace std::chrono_literals;
using qortest::TempDir;


using namespace std::chrono_literals;
using qortest::TempDir;

inline const std::string kDemo = qortest::sourcePath("tests/support/fake_server/demo_session.py");
// The client shows text in its windows: fontconfig's caches, kept for the life of
// the process, are not leaks; nor are WebKitGTK's, once it is loaded (lsan.supp).
inline const std::string kLsanOptions =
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

inline int num(const cJSON* o, const char* key) {
    const cJSON* v = cJSON_GetObjectItem(o, key);
    return cJSON_IsNumber(v) ? v->valueint : 0;
}
inline uint32_t unum(const cJSON* o, const char* key) {
    const cJSON* v = cJSON_GetObjectItem(o, key);
    return cJSON_IsNumber(v) ? static_cast<uint32_t>(v->valuedouble) : 0;
}

inline bool describe(bool single, Desktop* d) {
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
inline bool oraclePicture(const Desktop& d, const DemoWindow& w, const std::string& png) {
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

inline std::string hexColour(uint32_t rgb) {
    char b[16];
    snprintf(b, sizeof b, "#%06X", rgb & 0xFFFFFF);
    return b;
}

// The part (x, y, width, height) of a picture, with the text box of the window (when
// it has one) covered with its fill.
inline bool cut(const std::string& in, int x, int y, int w, int h, const DemoWindow& win, const Desktop& d,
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
inline std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) out += " '" + w + "'";
    return out;
}

class DemoRun {
public:
    // Runs the program at `exe` (qorc unless told).
    explicit DemoRun(std::string exe = std::string(QOR_BINARY_DIR) + "/apps/qorc/qorc") : exe_(std::move(exe)) {}
    // qorcx translates the session onto the display: its sessions start with MatchVisuals.
    bool translates() const { return exe_.size() >= 5 && exe_.compare(exe_.size() - 5, 5, "qorcx") == 0; }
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
                                    (single ? " --single" : "") + (translates() ? " --match-visuals" : "") +
                                    joined(scriptArgs) + " --cert " +
                                    pki.cert("leafA") + " --key " +
                                    pki.key("leafA"),
                                &script) != 0)
            return false;
        server_ = std::make_unique<qortest::FakeSessionServer>(script);
        if (server_->port() <= 0) return false;
        const std::string& exe = exe_;
        const std::vector<std::string> args = {exe, "-server", "127.0.0.1:" + std::to_string(server_->port()),
                                               "-cookie", "c00kie", "-certfp", qortest::sha256Hex(pki.cert("leafA"))};
        outFile_ = dir_.file(exe_.substr(exe_.rfind('/') + 1) + ".txt");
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
    std::string exe_;
    TempDir dir_;
    TempDir runtime_;
    std::string stopFile_;
    std::string outFile_;
    std::unique_ptr<qortest::FakeSessionServer> server_;
    pid_t pid_ = -1;
};

// The visible top-level window with this exact title (0 when there is none).
inline unsigned long windowNamed(const std::string& title) {
    std::string out;
    if (qortest::xdotool("search --onlyvisible --name '^" + title + "$'", &out) != 0) return 0;
    return std::strtoul(out.c_str(), nullptr, 10);
}

inline std::string wmName(unsigned long xid) {
    std::string out;
    qortest::runCommand("xprop -id " + std::to_string(xid) + " WM_NAME", &out);
    return out;
}

using qortest::CursorShot;
inline CursorShot cursorShot() {
    CursorShot s;
    xcb_connection_t* c = xcb_connect(qortest::GtkRig::instance()->display().c_str(), nullptr);
    if (xcb_connection_has_error(c)) return s;
    free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
    s = qortest::cursorShotOf(c);
    xcb_disconnect(c);
    return s;
}


class DemoSessionTest : public ::testing::Test {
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
    // The window of the program that shows the root (single-window mode; large enough
    // for the root and showing the first window's fill), and where the root's origin
    // lies in it: the first demo window's corner less that window's place.
    void rootShown(const Desktop& d, unsigned long* xidOut, int* ox, int* oy) {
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
                            *xidOut = id;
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
            << "no window shows the root";
        ASSERT_NE(*xidOut, 0u);

        // Where the root's origin lies in the window: the first demo window's corner.
        const std::string shot = dir_.file("root.png");
        ASSERT_TRUE(qortest::screenshotWindow(*xidOut, shot));
        std::string where;
        ASSERT_EQ(qortest::runCommand("convert " + shot + " -fill black +opaque '" + first +
                                          "' -fill white -opaque '" + first + "' -trim -format '%X %Y' info:",
                                      &where),
                  0);
        ASSERT_EQ(sscanf(where.c_str(), "%d %d", ox, oy), 2) << where;
        *ox -= d.windows[0].x;
        *oy -= d.windows[0].y;
    }

    // With the pointer in the window: the server's cursor is shown; a click (button 1
    // press, minor 19) and the key "a" (key code 38, minor 57) reach the server.
    void cursorAndInputReachTheServer(DemoRun& run, const Desktop& d, unsigned long xid) {
        ASSERT_EQ(qortest::xdotool("mousemove --window " + std::to_string(xid) + " 100 100"), 0);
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
        ASSERT_EQ(qortest::xdotool("windowactivate --sync " + std::to_string(xid)), 0);
        ASSERT_EQ(qortest::xdotool("key a"), 0);
        EXPECT_TRUE(qortest::gtkWaitFor([&] { return run.sawRequest(57, "key", 38); }, 30s)) << run.output();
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

    static inline qortest::BackgroundProgram* wm_ = nullptr;
    TempDir dir_;
};

}  // namespace qordemo
