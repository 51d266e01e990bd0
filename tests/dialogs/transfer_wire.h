// The transfer messages of the server as the tests build them, and a pump that hands
// the server's messages on a session socket to the handler as the protocol handler
// and the signal pump do.
#pragma once

#include <errno.h>
#include <glib-unix.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "dialogs/file_transfer.h"

namespace qortest {

// One transfer message of the server (the payload of message 115).
inline std::string ftMessage(int direction, int type, int action, int code, uint64_t size, const std::string& local,
                             const std::string& remote, const std::string& data = "") {
    std::string m;
    m.push_back(static_cast<char>(direction));
    m.push_back(static_cast<char>(type));
    m.push_back(static_cast<char>(action));
    m.push_back(static_cast<char>(code));
    for (int i = 0; i < 8; ++i) m.push_back(static_cast<char>(size >> (8 * i)));
    for (uint32_t v : {static_cast<uint32_t>(local.size()), static_cast<uint32_t>(remote.size()),
                       static_cast<uint32_t>(data.size())})
        for (int i = 0; i < 4; ++i) m.push_back(static_cast<char>(v >> (8 * i)));
    return m + local + remote + data;
}

// n bytes of a fixed pseudo-random pattern.
inline std::string patterned(size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 16);
    }
    return s;
}

// The frames whole at the front of in, taken off one by one: each goes to
// deliver(opcode, payload); the payload is padded with four zero bytes, as the
// protocol handler leaves it.
template <typename Deliver>
inline void takeFrames(std::string& in, Deliver deliver) {
    for (;;) {
        if (in.size() < 2) return;
        size_t head = 2, n = static_cast<uint8_t>(in[1]);
        if (n == 255) {
            if (in.size() < 6) return;
            n = static_cast<uint32_t>(static_cast<uint8_t>(in[2]) | static_cast<uint8_t>(in[3]) << 8 |
                                      static_cast<uint8_t>(in[4]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(in[5])) << 24);
            head = 6;
        }
        if (in.size() < head + n) return;
        const int opcode = static_cast<uint8_t>(in[0]);
        std::string payload = in.substr(head, n) + std::string(4, '\0');
        in.erase(0, head + n);
        deliver(opcode, payload, n);
    }
}

// While the GTK main loop runs (nested loops of boxes included), hands the server's
// transfer messages (115), listing entries (116) and status reports (119) on the
// session socket to their handlers, as the protocol handler and the signal pump do.
class ServerFeed {
public:
    explicit ServerFeed(int sock) : sock_(sock) {
        source_ = g_unix_fd_add(sock, G_IO_IN, onReadable, this);
    }
    ~ServerFeed() { stop(); }
    ServerFeed(const ServerFeed&) = delete;
    ServerFeed& operator=(const ServerFeed&) = delete;
    void stop() {
        if (source_) g_source_remove(source_);
        source_ = 0;
    }
    bool closed() const { return closed_; }
    // How many listings (the end of one) were handed on so far.
    int listings() const { return listings_; }

private:
    static gboolean onReadable(gint, GIOCondition, gpointer self) {
        auto* t = static_cast<ServerFeed*>(self);
        char buf[65536];
        const ssize_t got = recv(t->sock_, buf, sizeof buf, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
            t->closed_ = true;
            t->source_ = 0;
            return G_SOURCE_REMOVE;
        }
        if (got > 0) t->in_.append(buf, static_cast<size_t>(got));
        // A handler may run a nested loop that comes back here: every frame is taken
        // off the buffer before it is handed on.
        takeFrames(t->in_, [t](int opcode, const std::string& payload, size_t n) {
            const auto* p = reinterpret_cast<const uint8_t*>(payload.data());
            if (opcode == 115) processProxyFTreply(p, n);
            if (opcode == 116) {
                if (n == 0 || (n >= 12 && payload.compare(0, 12, std::string(12, '\0')) == 0)) ++t->listings_;
                populate_transfer_files_list(p, n);
            }
            if (opcode == 119) ft_status_report(p, n);
        });
        return G_SOURCE_CONTINUE;
    }
    int sock_;
    guint source_ = 0;
    bool closed_ = false;
    int listings_ = 0;
    std::string in_;
};

// Reads the server's messages off the session socket and hands every transfer
// message (115) to the handler, as the protocol handler and the pump do, until the
// server closes or the time-out passes.  False on a time-out.
inline bool pumpServerMessages(int sock, std::chrono::seconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    std::string in;
    for (;;) {
        takeFrames(in, [](int opcode, const std::string& payload, size_t n) {
            if (opcode == 115) processProxyFTreply(reinterpret_cast<const uint8_t*>(payload.data()), n);
        });
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{sock, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[65536];
        const ssize_t got = recv(sock, buf, sizeof buf, 0);
        if (got <= 0) return true;
        in.append(buf, static_cast<size_t>(got));
    }
}

}  // namespace qortest
