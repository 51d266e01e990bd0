// A recording relay between X clients and a test's X server: it takes a display
// number of its own (by the number's lock file, as X servers do), passes every byte
// of its first client's connection on to the server's Unix socket and back, and
// keeps both streams raw (the client's requests, the server's set-up, replies,
// errors and events), for fixtures that need the bytes themselves.  Later
// connections are relayed too but not kept.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qortest {

class X11Recorder {
public:
    X11Recorder() = default;
    ~X11Recorder();
    X11Recorder(const X11Recorder&) = delete;
    X11Recorder& operator=(const X11Recorder&) = delete;

    // Listens for clients of display() and relays them to the server of `display`
    // (":N"); false when no display number could be taken.
    bool start(const std::string& display);
    // Ends every relayed connection and the listener.
    void stop();
    // ":M" once started.
    const std::string& display() const { return display_; }
    // The first client's streams so far.
    std::vector<uint8_t> requests() const;
    std::vector<uint8_t> answers() const;

private:
    void run();
    void relay(int client, bool keep);

    int listener_ = -1;
    std::string display_, socket_, lock_, upstream_;
    std::thread thread_;
    std::vector<std::thread> relays_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<uint8_t> requests_, answers_;
    bool kept_ = false;
};

}  // namespace qortest
