// A real HTTP CONNECT proxy on 127.0.0.1 for tests: tinyproxy (answers 407 and
// closes the connection) or squid (keeps it), with an optional basic-authentication
// user, its own folder, configuration and access log, on a port chosen at run time.
// It is stopped by its process id, also when a test fails.
#pragma once

#include <chrono>
#include <string>

#include "support/peer_process.h"
#include "support/test_util.h"

namespace qortest {

class HttpProxy {
public:
    enum Kind { Tinyproxy, Squid };

    explicit HttpProxy(Kind kind) : kind_(kind) {}
    ~HttpProxy() { stop(); }
    HttpProxy(const HttpProxy&) = delete;
    HttpProxy& operator=(const HttpProxy&) = delete;

    // Starts the proxy, requiring basic authentication when user is not empty, and
    // waits (bounded) until it accepts connections.  False when it does not come up
    // (log() tells why).
    bool start(const std::string& user = "", const std::string& password = "");
    void stop();

    int port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    // The access log (tinyproxy: its log with the request lines; squid: access.log).
    std::string accessLog() const;
    // Waits until the access log holds text.
    bool waitLog(const std::string& text, std::chrono::milliseconds timeout) const;
    // The proxy's own messages.
    std::string log() const;

private:
    bool startOn(int port, const std::string& user, const std::string& password);

    Kind kind_;
    TempDir dir_;
    PeerProcess proc_;
    int port_ = 0;
};

// A TCP port on 127.0.0.1 that nothing listens on at the time of the call.
int unusedLoopbackPort();

}  // namespace qortest
