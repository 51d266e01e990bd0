// The seat back end against weston, nested in a private Xvfb whose keyboard layout
// is German: the seat is bound at weston's version, both devices are named from the
// seat's registry name, the keyboard ends up with weston's (German) keymap, and the
// root window names the rules the keyboard was first set up with.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "input/wayland/seat_rig.h"
#include "support/captured_log.h"
#include "support/xvfb_server.h"

namespace {

// weston with its X11 back end on `display`, listening on `socket` in `runtimeDir`.
class NestedWeston {
public:
    ~NestedWeston() { stop(); }
    bool start(const std::string& display, const std::string& runtimeDir, const std::string& socket) {
        logPath_ = runtimeDir + "/weston.log";
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            setenv("DISPLAY", display.c_str(), 1);
            setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
            unsetenv("WAYLAND_DISPLAY");
            unsetenv("WAYLAND_SOCKET");
            if (!freopen(logPath_.c_str(), "w", stderr)) _exit(127);
            const std::string sock = "--socket=" + socket;
            execlp("weston", "weston", "--backend=x11-backend.so", "--use-pixman", "--idle-time=0", "--no-config",
                   "--width=320", "--height=240", sock.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Ready once the socket exists (weston makes it before its main loop runs, and
        // answers nothing before its seat is made).
        const std::string path = runtimeDir + "/" + socket;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        struct stat st;
        while (stat(path.c_str(), &st) != 0) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    std::string log() const {
        std::string out;
        if (FILE* f = fopen(logPath_.c_str(), "r")) {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
            fclose(f);
        }
        return out;
    }

private:
    pid_t pid_ = -1;
    std::string logPath_;
};

TEST(SeatWeston, GermanDesktopKeymapReachesTheKeyboard) {
    qortest::XvfbServer xvfb;
    ASSERT_TRUE(xvfb.start({"-noreset"})) << xvfb.log();
    ASSERT_EQ(system(("setxkbmap -display " + xvfb.display() + " -layout de").c_str()), 0);

    const std::string socket = "qor-weston-seat-" + std::to_string(getpid());
    seattest::SeatServer server(socket);
    NestedWeston weston;
    ASSERT_TRUE(weston.start(xvfb.display(), server.dir.path(), socket)) << weston.log();

    qortest::CapturedLog log;
    ASSERT_TRUE(xwl_screen_init(server.screen())) << weston.log();
    XWL_InitInput();

    struct xwl_screen* s = xwl_screen_get(server.screen());
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->seat_list, nullptr) << weston.log();
    struct xwl_seat* seat = s->seat_list;
    EXPECT_EQ(seat->next, nullptr) << "one seat";
    EXPECT_EQ(wl_proxy_get_version(reinterpret_cast<struct wl_proxy*>(seat->seat)), 7u);
    ASSERT_NE(seat->keyboard, nullptr);
    ASSERT_NE(seat->pointer, nullptr);
    const std::string id = std::to_string(seat->id);
    EXPECT_EQ(seattest::nameOf(seat->pointer), "xwayland-pointer:" + id);
    EXPECT_EQ(seattest::nameOf(seat->keyboard), "xwayland-keyboard:" + id);
    EXPECT_EQ(inputInfo.keyboard, seat->keyboard);
    EXPECT_EQ(inputInfo.pointer, seat->pointer);
    EXPECT_EQ(seat->keyboard->xinput_type, seat->pointer->xinput_type);

    // The compositor's keymap is German: <AD06> (key code 29) is z.
    EXPECT_NE(seat->keymap, nullptr) << "the compositor's keymap was not received";
    EXPECT_EQ(seattest::coreSym(seat->keyboard, 29), 0x7au);
    // The root names the rules of the keyboard's first set-up.
    EXPECT_EQ(seattest::rulesProperty(server.screen()), std::string("evdev\0pc105\0us\0\0\0", 17));
    EXPECT_FALSE(log.contains("round trip failed"));
}

}  // namespace
