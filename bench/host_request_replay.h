// Records the requests that a piece of qorcx sends on its host connection, and sends
// the very same requests again from an xcb client, so that a benchmark can set our
// code beside xcb making the same round trips on the same server:
//   - recording: the connection's send, writev and sendWait are wrapped while the
//     code runs; a request sent through sendWait is one the code waited for;
//   - replay: a new xcb connection sends each recorded request (ids of the recorded
//     client's range moved into its own), waiting wherever the code waited, or only
//     at the end (pipelined).
#pragma once

#include <sys/uio.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "proxy/display/xio_connection.h"

namespace hostreplay {

// One request: its bytes, whether it has an answer, and whether the code waited for
// that answer before going on.
struct Recorded {
    std::vector<uint8_t> bytes;
    bool answered;
    bool waited;
};

struct Recording {
    std::vector<Recorded> requests;
    uint32_t base = 0, mask = 0;
    size_t waits() const {
        size_t n = 0;
        for (const Recorded& r : requests) n += r.waited;
        return n;
    }
};

namespace detail {
inline Recording* current = nullptr;
inline int32_t (*realSend)(qorx::XioConnection*, const void*, int32_t);
inline int32_t (*realWritev)(qorx::XioConnection*, const qorx::XioSegment*, int);
inline uint8_t* (*realSendWait)(qorx::XioConnection*, const void*, int32_t);
inline bool inWait = false;

inline void record(const void* bytes, size_t n, bool waited) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    current->requests.push_back({std::vector<uint8_t>(p, p + n), waited, waited});
}
inline int32_t send(qorx::XioConnection* c, const void* bytes, int32_t n) {
    if (!inWait && n > 0) record(bytes, size_t(n), false);
    return realSend(c, bytes, n);
}
inline int32_t writev(qorx::XioConnection* c, const qorx::XioSegment* s, int count) {
    std::vector<uint8_t> all;
    for (int i = 0; i < count; i++)
        if (s[i].data && s[i].length > 0)
            all.insert(all.end(), static_cast<const uint8_t*>(s[i].data),
                       static_cast<const uint8_t*>(s[i].data) + s[i].length);
    if (!all.empty()) record(all.data(), all.size(), false);
    return realWritev(c, s, count);
}
inline uint8_t* sendWait(qorx::XioConnection* c, const void* bytes, int32_t n) {
    record(bytes, size_t(n), true);
    inWait = true;
    uint8_t* r = realSendWait(c, bytes, n);
    inWait = false;
    return r;
}
}  // namespace detail

// Runs `code` with the connection's requests recorded into `out`; `answered` marks
// requests sent without a wait that still have an answer (by their opcode bytes).
inline void recordOn(qorx::XioConnection* c, Recording* out, const std::function<void()>& code) {
    detail::current = out;
    detail::realSend = c->send;
    detail::realWritev = c->writev;
    detail::realSendWait = c->sendWait;
    c->send = detail::send;
    c->writev = detail::writev;
    c->sendWait = detail::sendWait;
    out->base = static_cast<uint32_t>(c->setup->resource_id_base);
    out->mask = static_cast<uint32_t>(c->setup->resource_id_mask);
    code();
    c->send = detail::realSend;
    c->writev = detail::realWritev;
    c->sendWait = detail::realSendWait;
    detail::current = nullptr;
}

// Moves every 32-bit word of the request that is an id of the recorded range into
// the range of `base` (the only words of these requests that fall in it are ids).
inline std::vector<uint8_t> withBase(const Recording& rec, const std::vector<uint8_t>& bytes, uint32_t base) {
    std::vector<uint8_t> out = bytes;
    for (size_t at = 4; at + 4 <= out.size(); at += 4) {
        const uint32_t v = qorx::xioGet32(out.data() + at);
        if ((v & ~rec.mask) == rec.base && v != rec.base) qorx::xioPut32(out.data() + at, base | (v & rec.mask));
    }
    return out;
}

// Sends the recorded requests on `c`; `pipelined` waits only at the end.  False when
// an answer is missing.
inline bool replayOn(xcb_connection_t* c, const Recording& rec, bool pipelined) {
    const uint32_t base = xcb_get_setup(c)->resource_id_base;
    std::vector<unsigned int> pending;
    bool ok = true;
    for (const Recorded& r : rec.requests) {
        std::vector<uint8_t> bytes = withBase(rec, r.bytes, base);
        iovec parts[4] = {};
        parts[2].iov_base = bytes.data();
        parts[2].iov_len = bytes.size();
        xcb_protocol_request_t req = {2, nullptr, bytes[0], uint8_t(r.answered ? 0 : 1)};
        const unsigned int seq = xcb_send_request(c, r.answered ? XCB_REQUEST_CHECKED : 0, parts + 2, &req);
        if (!r.answered) continue;
        if (r.waited && !pipelined) {
            for (unsigned int p : pending) xcb_discard_reply(c, p);
            pending.clear();
            xcb_generic_error_t* e = nullptr;
            void* reply = xcb_wait_for_reply(c, seq, &e);
            ok &= reply != nullptr || e != nullptr;
            free(reply);
            free(e);
        } else {
            pending.push_back(seq);
        }
    }
    for (unsigned int p : pending) {
        xcb_generic_error_t* e = nullptr;
        void* reply = xcb_wait_for_reply(c, p, &e);
        ok &= reply != nullptr || e != nullptr;
        free(reply);
        free(e);
    }
    return ok;
}

// The same on a new connection to `display`, closed afterwards.
inline bool replay(const std::string& display, const Recording& rec, bool pipelined) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    const bool ok = replayOn(c, rec, pipelined);
    xcb_disconnect(c);
    return ok;
}

}  // namespace hostreplay
