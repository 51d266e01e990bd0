// A private PulseAudio sound server for tests: its own runtime directory and
// socket, a null sink at 48 kHz stereo 16-bit, anonymous clients; and a recorder
// (parec) of that sink's monitor into a file.  Both are stopped by their process
// id, also when a test fails.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/peer_process.h"

namespace qortest {

class PulseServer {
public:
    PulseServer() = default;
    ~PulseServer() { stop(); }
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // Starts the daemon with its files under dir and waits (bounded) until it
    // answers; false when it does not.
    bool start(const std::string& dir);
    void stop();
    // The value for PULSE_SERVER.
    std::string server() const { return "unix:" + dir_ + "/native"; }
    std::string sink() const { return "qortest"; }
    // A client configuration that never spawns a daemon of its own.
    std::string clientConfig() const { return dir_ + "/client.conf"; }
    // The daemon's own messages.
    std::string log() const;

private:
    std::string dir_;
    PeerProcess proc_;
};

class PulseRecorder {
public:
    PulseRecorder() = default;
    ~PulseRecorder() { stop(); }
    PulseRecorder(const PulseRecorder&) = delete;
    PulseRecorder& operator=(const PulseRecorder&) = delete;

    // Records the server's sink monitor as raw 16-bit stereo at 48 kHz into file,
    // and waits (bounded) until the first bytes arrive.
    bool start(const PulseServer& server, const std::string& file);
    void stop();

private:
    PeerProcess proc_;
};

// The environment of a PulseAudio client of `server` for the length of a scope:
// PULSE_SERVER, the client configuration, a runtime directory and HOME under dir;
// every variable as it was afterwards.
class PulseClientEnvironment {
public:
    PulseClientEnvironment(const PulseServer& server, const std::string& dir) {
        set("PULSE_SERVER", server.server());
        set("PULSE_CLIENTCONFIG", server.clientConfig());
        set("PULSE_RUNTIME_PATH", dir + "/client-run");
        set("HOME", dir);
    }
    ~PulseClientEnvironment() {
        for (auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }
    PulseClientEnvironment(const PulseClientEnvironment&) = delete;
    PulseClientEnvironment& operator=(const PulseClientEnvironment&) = delete;

private:
    void set(const std::string& name, const std::string& value) {
        const char* old = getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        setenv(name.c_str(), value.c_str(), 1);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace qortest
