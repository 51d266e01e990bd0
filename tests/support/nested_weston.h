// weston with its X11 back end, nested in an X display (an Xvfb of the test),
// listening on a socket of the test's own private runtime directory.  The test hands
// the socket name to the code under test itself: WAYLAND_DISPLAY stays unset in the
// test process, so that nothing else connects to this compositor by accident.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace qortest {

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

}  // namespace qortest
