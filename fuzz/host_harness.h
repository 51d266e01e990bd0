// A scripted host display for fuzz targets and unit tests: a host connection over a
// socket pair whose far end answers the set-up with a capture from Xvfb.  The test
// (or the fuzz input) is written as the host's bytes, then the host stops writing,
// so that every wait of the client ends at end of stream; what the client wrote
// after its set-up request is collected for inspection.  Header-only: it calls into
// the display library, which the support libraries do not link.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "host_setup_xvfb.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/xio_connection.h"

namespace qorxtest {

class ScriptedHost {
public:
    // Opens the client over the pair; `setup` is the host's set-up answer.
    explicit ScriptedHost(const uint8_t* setup = kXvfbSetup, size_t setupLength = sizeof kXvfbSetup) {
        conn_ = static_cast<qorx::XioConnection*>(calloc(1, sizeof(qorx::XioConnection)));
        int fds[2];
        if (!conn_ || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
        host_ = fds[1];
        // The set-up answer fits the socket's buffer: written before the client reads.
        if (write(host_, setup, setupLength) != static_cast<ssize_t>(setupLength)) return;
        conn_->replies = &conn_->reply_state;
        opened_ = qorx::xioOpenDescriptor(conn_, fds[0]) == 1;
        if (!opened_) return;
        // The client's set-up request (12 bytes without an authority entry).
        drainNow();
        sent_.clear();
        reader_ = std::thread([this] { readAll(); });
    }
    ~ScriptedHost() {
        finish();
        qorx::xioRelease(conn_);
    }
    ScriptedHost(const ScriptedHost&) = delete;
    ScriptedHost& operator=(const ScriptedHost&) = delete;

    bool ok() const { return opened_; }
    qorx::XioConnection* conn() const { return conn_; }

    // Queues host bytes; a writer thread sends them so that a large script cannot
    // block against the client's own writes.
    void feed(const void* bytes, size_t n) { script_.append(static_cast<const char*>(bytes), n); }
    void feed(const std::string& bytes) { script_ += bytes; }
    // Sends the queued bytes, then ends the host's stream.
    void play() {
        if (writer_.joinable() || host_ < 0) return;
        writer_ = std::thread([this] {
            size_t done = 0;
            while (done < script_.size()) {
                // The client may have gone: no SIGPIPE for a write after its end.
                const ssize_t w = send(host_, script_.data() + done, script_.size() - done, MSG_NOSIGNAL);
                if (w <= 0) break;
                done += static_cast<size_t>(w);
            }
            shutdown(host_, SHUT_WR);
        });
    }
    // Runs the client's receive handler until the host's stream has ended.
    void receiveAll() {
        qorx::XioConnection* c = conn_;
        while (!sioEof(&c->sio)) {
            pollfd p{c->sio.sock, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) break;
            c->sio.readable = 1;
            while (c->sio.more_data(&c->sio) && c->sio.onrecv && c->sio.onrecv(&c->sio)) {
            }
        }
    }
    // Ends both threads; afterwards sent() holds everything the client wrote.
    void finish() {
        play();
        if (writer_.joinable()) writer_.join();
        if (conn_ && conn_->sio.sock >= 0 && !conn_->sio.closed) {
            if (conn_->sio.flush) conn_->sio.flush(&conn_->sio);
            shutdown(conn_->sio.sock, SHUT_WR);
        }
        if (reader_.joinable()) reader_.join();
        if (host_ >= 0) close(host_);
        host_ = -1;
    }
    const std::string& sent() const { return sent_; }

private:
    void drainNow() {
        char buf[4096];
        for (;;) {
            const ssize_t r = recv(host_, buf, sizeof buf, MSG_DONTWAIT);
            if (r <= 0) break;
            sent_.append(buf, static_cast<size_t>(r));
        }
    }
    void readAll() {
        char buf[65536];
        for (;;) {
            const ssize_t r = read(host_, buf, sizeof buf);
            if (r <= 0) break;
            sent_.append(buf, static_cast<size_t>(r));
        }
    }

    qorx::XioConnection* conn_ = nullptr;
    int host_ = -1;
    bool opened_ = false;
    std::string script_;
    std::string sent_;
    std::thread writer_;
    std::thread reader_;
};

// Host answers for scripts, little-endian like the captured set-up.
inline std::string hostReply(uint16_t sequence, const std::string& body = std::string(24, '\0'),
                             uint8_t detail = 0) {
    std::string b = body;
    if (b.size() < 24) b.resize(24, '\0');
    b.resize(24 + ((b.size() - 24 + 3) & ~size_t{3}), '\0');
    std::string r(8, '\0');
    r[0] = 1;
    r[1] = static_cast<char>(detail);
    r[2] = static_cast<char>(sequence & 0xFF);
    r[3] = static_cast<char>(sequence >> 8);
    const uint32_t words = static_cast<uint32_t>((b.size() - 24) / 4);
    for (int i = 0; i < 4; i++) r[4 + i] = static_cast<char>(words >> (8 * i));
    return r + b;
}

inline std::string hostError(uint16_t sequence, uint8_t code, uint32_t value, uint8_t major, uint16_t minor = 0) {
    std::string e(32, '\0');
    e[1] = static_cast<char>(code);
    e[2] = static_cast<char>(sequence & 0xFF);
    e[3] = static_cast<char>(sequence >> 8);
    for (int i = 0; i < 4; i++) e[4 + i] = static_cast<char>(value >> (8 * i));
    e[8] = static_cast<char>(minor & 0xFF);
    e[9] = static_cast<char>(minor >> 8);
    e[10] = static_cast<char>(major);
    return e;
}

// A 32-byte event with the 32-bit word `word` at byte `at`.
inline std::string hostEvent(uint8_t code, uint16_t sequence, size_t at = 4, uint32_t word = 0) {
    std::string e(32, '\0');
    e[0] = static_cast<char>(code);
    e[2] = static_cast<char>(sequence & 0xFF);
    e[3] = static_cast<char>(sequence >> 8);
    for (int i = 0; i < 4 && at + i < 32; i++) e[at + i] = static_cast<char>(word >> (8 * i));
    return e;
}

// The free callback of a record that owns nothing but its host object, for the
// types whose owner installs none in a harness: frees it and returns its host id.
inline uint32_t freeRecordStandIn(void* value, uint32_t) {
    const uint32_t host = static_cast<qorx::ShadowResource*>(value)->host_id;
    free(value);
    return host;
}

}  // namespace qorxtest
