// A scripted host display that answers as it is asked: the client's requests are
// read one by one on a thread of the host's own, numbered as the host would number
// them, and handed to a responder that returns the answer's bytes (empty for none).
// Suited to code that makes many round trips in an order of its own (the display's
// preparation).  The default responder plays an Xvfb-like host: atoms numbered from
// 300, the extensions of `extensions` with their opcodes, and zero answers for the
// rest.  Header-only: it calls into the display library, which the support
// libraries do not link.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host_harness.h"
#include "engine/desktop.h"
#include "host_setup_xvfb.h"
#include "proxy/display/xio_connection.h"

namespace qorxtest {

// Leaves the desktop record as a fresh process has it after a host's preparation
// was released (what the fuzz targets and tests of the host display reset).
inline void resetDesktopAfterHost() {
    free(xdt.display);
    xdt.display = nullptr;
    xdt.dispatchException = 0;
    xdt.aborted = 0;
}

// One request as the host read it.
struct HostRequest {
    uint16_t sequence;
    uint8_t major, minor;  // minor: byte 1 (the data byte of core requests)
    std::string bytes;     // the whole request
    uint32_t u32(size_t at) const {
        uint32_t v = 0;
        for (int i = 0; i < 4 && at + i < bytes.size(); i++) v |= uint32_t(uint8_t(bytes[at + i])) << (8 * i);
        return v;
    }
    uint16_t u16(size_t at) const { return static_cast<uint16_t>(u32(at) & 0xFFFF); }
};

struct RespondedExtension {
    std::string name;
    uint8_t major, firstEvent, firstError;
};

// The extensions Xvfb lists, with opcodes of its own numbering.
inline std::vector<RespondedExtension> xvfbLikeExtensions() {
    return {{"BIG-REQUESTS", 133, 0, 0},    {"SHAPE", 129, 64, 0},  {"GLX", 152, 95, 158},
            {"RENDER", 139, 0, 142},        {"RANDR", 140, 89, 147}, {"XINERAMA", 141, 0, 0},
            {"Composite", 142, 0, 0},       {"XKEYBOARD", 135, 85, 137},
            {"XFree86-VidModeExtension", 153, 0, 172}};
}

// Little-endian fields for reply bodies.
inline std::string le16(uint32_t v) { return std::string{char(v & 0xFF), char(v >> 8 & 0xFF)}; }
inline std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

class RespondingHost {
public:
    using Responder = std::function<std::string(const HostRequest&)>;

    explicit RespondingHost(std::vector<RespondedExtension> extensions = xvfbLikeExtensions())
        : extensions_(std::move(extensions)) {
        conn_ = static_cast<qorx::XioConnection*>(calloc(1, sizeof(qorx::XioConnection)));
        int fds[2];
        if (!conn_ || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
        host_ = fds[1];
        if (write(host_, kXvfbSetup, sizeof kXvfbSetup) != static_cast<ssize_t>(sizeof kXvfbSetup)) return;
        conn_->replies = &conn_->reply_state;
        opened_ = qorx::xioOpenDescriptor(conn_, fds[0]) == 1;
    }
    ~RespondingHost() {
        finish();
        // The connection belongs to whoever released it; a test that handed it on
        // clears conn_ through release().
        if (conn_) qorx::xioRelease(conn_);
    }
    RespondingHost(const RespondingHost&) = delete;
    RespondingHost& operator=(const RespondingHost&) = delete;

    bool ok() const { return opened_; }
    qorx::XioConnection* conn() const { return conn_; }
    // The connection is freed by someone else from now on.
    qorx::XioConnection* release() {
        qorx::XioConnection* c = conn_;
        conn_ = nullptr;
        return c;
    }

    // Answers the requests from now on; `custom` is asked first and its answer
    // counts unless it returns "default".
    void start(Responder custom = nullptr) {
        custom_ = std::move(custom);
        // The set-up request (12 bytes: no authority entry is sent for a descriptor).
        reader_ = std::thread([this] { serve(); });
    }
    // Ends the host's side: no more answers, the client sees the end of the stream.
    void hangUp() {
        if (host_ >= 0) shutdown(host_, SHUT_RDWR);
    }
    // A round trip on `conn`: once it returns, the host has read everything sent
    // before it.
    static bool sync(qorx::XioConnection* conn) {
        static const uint8_t req[4] = {43, 0, 1, 0};
        return conn && conn->sendWait(conn, req, 4) != nullptr;
    }
    void finish() {
        if (conn_ && conn_->sio.sock >= 0 && !conn_->sio.closed) {
            if (conn_->sio.flush) conn_->sio.flush(&conn_->sio);
            shutdown(conn_->sio.sock, SHUT_WR);
        }
        if (reader_.joinable()) reader_.join();
        if (host_ >= 0) close(host_);
        host_ = -1;
    }

    std::vector<HostRequest> requests() const {
        std::lock_guard<std::mutex> g(m_);
        return seen_;
    }
    // The requests of one major opcode (and minor, unless -1).
    std::vector<HostRequest> requests(uint8_t major, int minor = -1) const {
        std::vector<HostRequest> out;
        for (const HostRequest& r : requests())
            if (r.major == major && (minor < 0 || r.minor == minor)) out.push_back(r);
        return out;
    }
    // Forgets the requests read so far (a long-lived host of a fuzz target).
    void clearRequests() {
        std::lock_guard<std::mutex> g(m_);
        seen_.clear();
    }
    const std::map<std::string, uint32_t>& atoms() const { return atoms_; }

    static constexpr const char* kDefault = "default";

    // What an Xvfb-like host answers.
    std::string defaultAnswer(const HostRequest& q) {
        const uint16_t s = q.sequence;
        switch (q.major) {
        case 16: {  // InternAtom
            const std::string name = q.bytes.substr(8, q.u16(4));
            auto it = atoms_.find(name);
            if (it == atoms_.end()) {
                if (q.minor) return hostReply(s, le32(0));  // only if exists
                it = atoms_.emplace(name, 300 + static_cast<uint32_t>(atoms_.size())).first;
            }
            return hostReply(s, le32(it->second));
        }
        case 20: return hostReply(s);  // GetProperty: none
        case 43: return hostReply(s);  // GetInputFocus
        case 97: return hostReply(s, le16(64) + le16(64));
        case 98: {  // QueryExtension
            const std::string name = q.bytes.substr(8, q.u16(4));
            for (const RespondedExtension& x : extensions_)
                if (x.name == name)
                    return hostReply(s, std::string{1, char(x.major), char(x.firstEvent), char(x.firstError)});
            return hostReply(s);
        }
        case 99: {  // ListExtensions
            std::string names;
            for (const RespondedExtension& x : extensions_) names += char(x.name.size()) + x.name;
            return hostReply(s, std::string(24, '\0') + names, static_cast<uint8_t>(extensions_.size()));
        }
        default: break;
        }
        for (const RespondedExtension& x : extensions_)
            if (x.major == q.major) return extensionAnswer(x.name, q);
        return std::string();
    }

private:
    std::string extensionAnswer(const std::string& name, const HostRequest& q) {
        const uint16_t s = q.sequence;
        if (name == "BIG-REQUESTS") return hostReply(s, le32(4194303));
        if (name == "RENDER" && q.minor == 0) return hostReply(s, le32(0) + le32(11));
        if (name == "RENDER" && q.minor == 1) return hostReply(s);  // QueryPictFormats: none
        if ((name == "RANDR" || name == "Composite") && q.minor == 0) return hostReply(s, le32(1) + le32(3));
        if (name == "XFree86-VidModeExtension") {
            switch (q.minor) {
            case 0: case 1: case 4: case 6: case 11: case 16: case 17: case 19: return hostReply(s);
            default: break;
            }
        }
        return std::string();
    }

    void serve() {
        std::string in;
        char buf[65536];
        bool setupDone = false;
        uint16_t sequence = 0;
        for (;;) {
            const ssize_t r = read(host_, buf, sizeof buf);
            if (r <= 0) break;
            in.append(buf, static_cast<size_t>(r));
            if (!setupDone) {
                if (in.size() < 12) continue;
                const size_t n = 12 + ((uint8_t(in[6]) | uint8_t(in[7]) << 8) + 3) / 4 * 4 +
                                 ((uint8_t(in[8]) | uint8_t(in[9]) << 8) + 3) / 4 * 4;
                if (in.size() < n) continue;
                in.erase(0, n);
                setupDone = true;
            }
            std::string out;
            for (;;) {
                if (in.size() < 4) break;
                uint64_t words = uint8_t(in[2]) | uint8_t(in[3]) << 8;
                if (words == 0) {
                    if (in.size() < 8) break;
                    words = uint32_t(uint8_t(in[4])) | uint32_t(uint8_t(in[5])) << 8 |
                            uint32_t(uint8_t(in[6])) << 16 | uint32_t(uint8_t(in[7])) << 24;
                }
                if (words == 0 || in.size() < 4 * words) break;
                HostRequest q{++sequence, uint8_t(in[0]), uint8_t(in[1]), in.substr(0, 4 * words)};
                in.erase(0, 4 * words);
                std::string answer = custom_ ? custom_(q) : std::string(kDefault);
                if (answer == kDefault) answer = defaultAnswer(q);
                {
                    std::lock_guard<std::mutex> g(m_);
                    seen_.push_back(q);
                }
                out += answer;
            }
            if (!out.empty() && !writeAll(out)) break;
        }
    }
    bool writeAll(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            // The client may have gone: no SIGPIPE for a write after its end.
            const ssize_t w = send(host_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (w <= 0) return false;
            done += static_cast<size_t>(w);
        }
        return true;
    }

    std::vector<RespondedExtension> extensions_;
    std::map<std::string, uint32_t> atoms_;
    qorx::XioConnection* conn_ = nullptr;
    int host_ = -1;
    bool opened_ = false;
    Responder custom_;
    std::thread reader_;
    mutable std::mutex m_;
    std::vector<HostRequest> seen_;
};

// A responder that answers the requests `answered` picks with the next chunk of a
// fuzz input from `*at` on (a detail byte, a 16-bit length, that many bytes from byte
// 8 of the reply on) and hangs the host up once the input runs out; other requests
// get the default answer.
inline RespondingHost::Responder chunkAnswers(RespondingHost& host, const uint8_t* data, size_t size, size_t* at,
                                              bool (*answered)(uint8_t major)) {
    return [&host, data, size, at, answered](const HostRequest& q) -> std::string {
        if (!answered(q.major)) return RespondingHost::kDefault;
        if (*at + 3 > size) {
            host.hangUp();
            return std::string();
        }
        const uint8_t detail = data[*at];
        size_t n = data[*at + 1] | size_t{data[*at + 2]} << 8;
        *at += 3;
        if (n > size - *at) n = size - *at;
        const std::string body(reinterpret_cast<const char*>(data + *at), n);
        *at += n;
        return hostReply(q.sequence, body, detail);
    };
}

}  // namespace qorxtest
