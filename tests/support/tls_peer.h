// An `openssl s_server` on 127.0.0.1 with a port chosen by the system, started and
// stopped by the test (by its process id).  Its standard input and output are
// pipes, used in one of three ways:
//   Capture: its output is collected (diagnostics and the bytes the client sent);
//            say() sends text to the client (or a command such as "Q\n").
//   Echo:    with -quiet, its output is fed back to its input, so every byte the
//            client sends comes back.
//   Stall:   with -quiet, nobody reads its output: once the pipe is full the server
//            stops reading from the client.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qortest {

class SServer {
public:
    enum Mode { Capture, Echo, Stall };

    SServer() = default;
    ~SServer();
    SServer(const SServer&) = delete;
    SServer& operator=(const SServer&) = delete;

    // Starts `openssl s_server -accept 127.0.0.1:0 <args>` (plus -quiet for Echo and
    // Stall) and waits until it listens.  False when it could not start.
    bool start(Mode mode, const std::vector<std::string>& args);
    int port() const { return port_; }
    pid_t pid() const { return pid_; }

    // Capture mode: everything the server has written so far, and a bounded wait
    // for a text to appear in it.
    std::string output();
    bool waitOutput(const std::string& text, std::chrono::milliseconds timeout);
    // Writes to the server's standard input.
    bool say(const std::string& text);

    // Ends the server (SIGTERM, then waits for it).
    void stop();

private:
    void captureLoop();
    void echoLoop();

    Mode mode_ = Capture;
    pid_t pid_ = -1;
    int port_ = 0;
    int in_ = -1;    // its standard input (our write end)
    int out_ = -1;   // its standard output and error (our read end)
    int wake_[2] = {-1, -1};
    std::thread pump_;
    std::mutex mu_;
    std::string captured_;
};

// A blocking TCP connection to 127.0.0.1:port, or -1.
int connectLoopback(int port);

}  // namespace qortest
