// A private Xvfb for tests that use the X.Org server as an oracle.  Xvfb picks a free
// display number itself (-displayfd), so tests never assume one; the server is
// stopped by its process id.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qortest {

// How the server is reached: with an authority file (one FamilyWild entry of 16
// random bytes, for any display number, handed to -auth; clients find it through
// XAUTHORITY = authFile()), over TCP (-listen tcp) and without its Unix socket.
struct XvfbAccess {
    bool authority = false;
    bool tcp = false;
    bool noUnix = false;
};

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
    bool startWith(const XvfbAccess& access, const std::vector<std::string>& extraArgs = {}, int timeoutMs = 30000);
    // Starts another X server program the same way: `program` (found on PATH, or a
    // path) with "-displayfd N" and the arguments given, nothing else added.
    bool startProgram(const std::string& program, const std::vector<std::string>& args, int timeoutMs = 30000);
    // Stops the server (SIGTERM, then SIGKILL after a bounded wait) and reaps it.
    void stop();

    // ":N" once started, else empty.
    const std::string& display() const { return display_; }
    pid_t pid() const { return pid_; }
    // What the server wrote to its standard error.
    std::string log() const;
    // The display number (N of ":N"), -1 before a start.
    int number() const;
    // The authority file and its cookie when started with one, else empty.
    const std::string& authFile() const { return authFile_; }
    const std::vector<uint8_t>& cookie() const { return cookie_; }

    // Writes an authority file of one FamilyWild MIT-MAGIC-COOKIE-1 entry for any
    // display number; false when it cannot be written.
    static bool writeAuthority(const std::string& path, const std::vector<uint8_t>& cookie);

private:
    pid_t pid_ = -1;
    std::string display_;
    std::string logPath_;
    std::string authFile_;
    std::vector<uint8_t> cookie_;
};

}  // namespace qortest
