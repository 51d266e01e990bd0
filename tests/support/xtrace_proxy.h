// xtrace between a test's X server and a display number of its own: clients that
// connect to display() are decoded request by request into the output file.  The
// number is picked at run time among those with no socket; xtrace is stopped by its
// process id.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qortest {

class XtraceProxy {
public:
    XtraceProxy() = default;
    ~XtraceProxy();
    XtraceProxy(const XtraceProxy&) = delete;
    XtraceProxy& operator=(const XtraceProxy&) = delete;

    // Starts `xtrace -n -k -d <display> -D :M -o <outFile>` (then the extra options,
    // "-e" to hide every extension from its clients, say) and waits at most
    // timeoutMs for its socket; false when no number could be taken in time.
    bool start(const std::string& display, const std::string& outFile, int timeoutMs = 10000,
               const std::vector<std::string>& extraArgs = {});
    // Stops xtrace (SIGTERM, then SIGKILL after a bounded wait) and reaps it.
    void stop();
    // ":M" once started.
    const std::string& display() const { return display_; }
    // What xtrace has written so far.
    std::string output() const;

private:
    pid_t pid_ = -1;
    std::string display_;
    std::string lock_;  // the display number's lock file while we hold it
    std::string sock_;  // the socket xtrace makes for that number
    std::string out_;
};

}  // namespace qortest
