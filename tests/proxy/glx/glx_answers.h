// GLX requests relayed to a scripted host that answers them: the host's replies
// are queued before the requests go, the connection's reader runs them through the
// registered callbacks, and the reply-forwarding messages the server would receive
// are collected.
#pragma once

#include <string>
#include <vector>

#include "engine/pio.h"
#include "glx_scripted.h"
#include "support/plova_dispatch.h"

namespace glxtest {

// One request of a client: its byte order and bytes.
struct ClientRequest {
    bool big;
    Bytes bytes;
    uint16_t sequence = 0x0100;
};

// A forwarded answer: the 32-byte header and the data after it, as the server
// receives them (the plain form; compressed data is kept as it came).
struct Forwarded {
    uint16_t client;
    uint8_t flags;
    Bytes header, data;
};

class GlxAnswers : public GlxScripted {
protected:
    // The host answers `answers` (its replies, in order of the requests written);
    // each request is relayed (results in *rcs); the forwarded answers come back.
    std::vector<Forwarded> exchange(const std::string& answers, const std::vector<ClientRequest>& requests,
                                    std::vector<int>* rcs = nullptr) {
        open(answers);
        qortest::RecordingPio pio;
        PioPtr saved = SharedPio;
        SharedPio = pio.pio();
        for (const ClientRequest& r : requests) {
            const int rc = relay(1, r.big, r.sequence, r.bytes);
            if (rcs) rcs->push_back(rc);
        }
        host().conn()->sio.flush(&host().conn()->sio);
        host().receiveAll();
        SharedPio = saved;
        std::vector<Forwarded> out;
        for (const Bytes& m : pio.requests) {
            EXPECT_GE(m.size(), 40u);
            EXPECT_EQ(m[1], 51);
            if (m.size() < 40) continue;
            out.push_back({get16(m, 6), m[5], Bytes(m.begin() + 8, m.begin() + 40), Bytes(m.begin() + 40, m.end())});
        }
        return out;
    }
};

// The body of a host reply from byte 8 on, little-endian.
inline std::string replyBody(const Enc& e) {
    return std::string(reinterpret_cast<const char*>(e.bytes().data()), e.bytes().size());
}

// A host string reply: n at byte 12 (the string's bytes and its NUL unless given),
// the string from byte 32.
inline std::string stringReply(uint16_t sequence, const std::string& text, int64_t n = -1) {
    Enc e;
    e.u32(0).u32(n < 0 ? static_cast<uint32_t>(text.size() + 1) : static_cast<uint32_t>(n)).zeros(16);
    std::string body = replyBody(e) + text;
    if (n < 0) body.push_back('\0');
    return qorxtest::hostReply(sequence, body);
}

// The string of a forwarded string reply: n bytes from the data, without the NUL.
inline std::string forwardedString(const Forwarded& f, bool big = false) {
    uint32_t n = get32(f.header, 12);
    if (big) n = __builtin_bswap32(n);
    if (n == 0 || n > f.data.size()) return std::string();
    return std::string(f.data.begin(), f.data.begin() + n - 1);
}

}  // namespace glxtest
