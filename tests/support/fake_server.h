// Runs the scripted session server (fake_server/fake_session_server.py) for a test:
// writes the script, starts the server, waits for its port, and reads back its log
// of what it sent and received (one JSON object a line).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/test_util.h"

namespace qortest {

class FakeSessionServer {
public:
    // script: the JSON list of steps (see the server's description).
    explicit FakeSessionServer(const std::string& script);
    ~FakeSessionServer();
    FakeSessionServer(const FakeSessionServer&) = delete;
    FakeSessionServer& operator=(const FakeSessionServer&) = delete;

    // Port on 127.0.0.1, 0 when the server did not come up.
    int port() const { return port_; }
    // Waits for the script to end; the server's exit status (-1 on time-out).
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // The log lines written so far.
    std::vector<std::string> logLines() const;
    const std::string& dir() const { return dir_.path(); }

private:
    TempDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
    int status_ = -1;
};

// The hex text of a QueryDesktop reply (accepted) carrying the configuration text
// as it is (not deflated), for a "send_raw" step.
std::string queryDesktopReplyHex(const std::string& json);

}  // namespace qortest
