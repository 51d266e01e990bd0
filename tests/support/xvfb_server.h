// A private Xvfb for tests that use the X.Org server as an oracle.  Xvfb picks a free
// display number itself (-displayfd), so tests never assume one; the server is
// stopped by its process id.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qortest {

class XvfbServer {
public:
    XvfbServer() = default;
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // Starts Xvfb with "-nolisten tcp" and the extra arguments (a test adds
    // "-noreset", "-linebias 216", its own "-screen 0 WxHxD" and so on; without a
    // "-screen" argument the screen is 1280x1024x24).  Waits at most timeoutMs for
    // the display number; false when the server could not be started in time (the
    // server's own messages are then in log()).
    bool start(const std::vector<std::string>& extraArgs = {}, int timeoutMs = 30000);
    // Stops the server (SIGTERM, then SIGKILL after a bounded wait) and reaps it.
    void stop();

    // ":N" once started, else empty.
    const std::string& display() const { return display_; }
    pid_t pid() const { return pid_; }
    // What the server wrote to its standard error.
    std::string log() const;

private:
    pid_t pid_ = -1;
    std::string display_;
    std::string logPath_;
};

}  // namespace qortest
