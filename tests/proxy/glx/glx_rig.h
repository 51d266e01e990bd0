// What the GLX relay tests share: GLX requests written from typed fields in either
// byte order (the test's own encoder, from the GLX protocol's encoding), slot-100
// payloads, the relay's entry called on a private copy, and the host's request
// stream cut back into requests by their length fields.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/zlib_block.h"
#include "proxy/display/host_state.h"
#include "proxy/display/resource_db.h"
#include "proxy/glx/glx.h"

namespace glxtest {

using Bytes = std::vector<uint8_t>;

// What engine start gives the relay: the host's GLX opcode and first error, the
// session's id mask, the host's id range (from gpXio's set-up) and the free
// callbacks; false without a host id range.
inline bool prepareRelay(uint8_t major, uint8_t firstEvent, uint8_t firstError) {
    qorx::hostExt = qorx::HostExtensions{};
    qorx::hostExt.glx = {major, firstEvent, firstError};
    qorx::hostGlxFirstError = firstError;
    qorx::setRemoteIdMask(0x1FFFFF);
    if (!qorx::setHostIdRangeFromHost()) return false;
    qorx::resetHostToRemoteMap();
    qorx::resetLocalXID();
    PlovaHandlerLayer layer{};
    qorx::fillGlxSlots(layer);
    return layer.plovaVector[100] == qorx::plGlxRequest;
}

// A byte string written field by field, most significant byte first when `big`.
class Enc {
public:
    explicit Enc(bool big = false) : big_(big) {}
    Enc& u8(uint8_t v) {
        b_.push_back(v);
        return *this;
    }
    Enc& put(uint64_t v, int width) {
        for (int i = 0; i < width; i++) {
            const int shift = big_ ? 8 * (width - 1 - i) : 8 * i;
            b_.push_back(static_cast<uint8_t>(v >> shift));
        }
        return *this;
    }
    Enc& u16(uint16_t v) { return put(v, 2); }
    Enc& u32(uint32_t v) { return put(v, 4); }
    Enc& u64(uint64_t v) { return put(v, 8); }
    Enc& f32(float f) {
        uint32_t v;
        memcpy(&v, &f, 4);
        return u32(v);
    }
    Enc& f64(double d) {
        uint64_t v;
        memcpy(&v, &d, 8);
        return u64(v);
    }
    Enc& raw(const Bytes& bytes) {
        b_.insert(b_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    Enc& zeros(size_t n) {
        b_.insert(b_.end(), n, 0);
        return *this;
    }
    Enc& pad4() { return zeros((4 - b_.size() % 4) % 4); }
    bool big() const { return big_; }
    const Bytes& bytes() const { return b_; }
    Bytes& bytes() { return b_; }
    size_t size() const { return b_.size(); }

private:
    bool big_;
    Bytes b_;
};

// Writes v as a `width`-byte value at `at` in the order of `big`.
inline void patch(Bytes& b, size_t at, uint64_t v, int width, bool big) {
    for (int i = 0; i < width; i++) b[at + i] = static_cast<uint8_t>(v >> (big ? 8 * (width - 1 - i) : 8 * i));
}

// A GLX request: major 0 (the relay puts the host's), the minor, the length in
// words written over bytes 2-3 once the body is complete.
class Request {
public:
    Request(uint8_t minor, bool big) : e_(big) { e_.u8(0).u8(minor).u16(0); }
    Enc& body() { return e_; }
    Bytes done() {
        e_.pad4();
        Bytes b = e_.bytes();
        patch(b, 2, b.size() / 4, 2, e_.big());
        return b;
    }

private:
    Enc e_;
};

// A render command: its header (length, opcode) in the encoder's order, then the
// parameters the callback writes, padded to 4 bytes.
template <typename F>
Bytes command(bool big, uint16_t opcode, F params) {
    Enc e(big);
    e.u16(0).u16(opcode);
    params(e);
    e.pad4();
    Bytes b = e.bytes();
    patch(b, 0, b.size(), 2, big);
    return b;
}

// A Render request holding the commands.
inline Bytes renderRequest(bool big, uint32_t tag, const std::vector<Bytes>& commands) {
    Request r(1, big);
    r.body().u32(tag);
    for (const Bytes& c : commands) r.body().raw(c);
    return r.done();
}

// A RenderLarge piece.
inline Bytes renderLargePiece(bool big, uint32_t tag, uint16_t piece, uint16_t total, const Bytes& data,
                              int64_t dataCount = -1) {
    Request r(2, big);
    r.body().u32(tag).u16(piece).u16(total).u32(dataCount < 0 ? static_cast<uint32_t>(data.size())
                                                            : static_cast<uint32_t>(dataCount));
    r.body().raw(data);
    return r.done();
}

// The slot-100 payload of a request.
inline Bytes payload(uint16_t client, uint8_t flags, uint16_t sequence, const Bytes& request) {
    Bytes p(5 + request.size());
    p[0] = static_cast<uint8_t>(client);
    p[1] = static_cast<uint8_t>(client >> 8);
    p[2] = flags;
    p[3] = static_cast<uint8_t>(sequence);
    p[4] = static_cast<uint8_t>(sequence >> 8);
    if (!request.empty()) memcpy(p.data() + 5, request.data(), request.size());
    return p;
}

// The deflated form of a request (flag bit 1).
inline Bytes deflated(const Bytes& request) {
    DynaBuf z = kpzZip(request.data(), static_cast<uint32_t>(request.size()));
    Bytes out;
    if (z) out.assign(z->buf, z->buf + z->len);
    kpzZipDone(z);
    return out;
}

// plGlxRequest on a private copy of the payload (the relay rewrites it in place);
// *after* receives the rewritten payload.
inline int relay(const Bytes& p, Bytes* after = nullptr) {
    Bytes copy = p;
    const int rc = qorx::plGlxRequest(nullptr, copy.data(), static_cast<uint32_t>(copy.size()), 0, 0);
    if (after) *after = copy;
    return rc;
}
inline int relay(uint16_t client, bool big, uint16_t sequence, const Bytes& request) {
    return relay(payload(client, big ? 1 : 0, sequence, request));
}

// The host's stream cut into requests by their length fields (little-endian, the
// long form when the 16-bit length is 0); false when a length does not fit.
inline bool splitRequests(const std::string& sent, std::vector<Bytes>* out) {
    size_t at = 0;
    while (at < sent.size()) {
        if (sent.size() - at < 4) return false;
        const auto* p = reinterpret_cast<const uint8_t*>(sent.data() + at);
        uint64_t words = p[2] | p[3] << 8;
        if (words == 0) {
            if (sent.size() - at < 8) return false;
            words = uint64_t{p[4]} | uint64_t{p[5]} << 8 | uint64_t{p[6]} << 16 | uint64_t{p[7]} << 24;
        }
        if (words == 0 || words * 4 > sent.size() - at) return false;
        out->emplace_back(p, p + words * 4);
        at += words * 4;
    }
    return true;
}

// Replies registered for requests the host never answered: their relay records are
// the registering code's to free (the connection's teardown does not).
inline void dropUnansweredRelays(qorx::XioConnection* c) {
    if (!c || !c->replies) return;
    for (qorx::XioReplyNode* list : {c->replies->pending_head, c->replies->spare})
        for (qorx::XioReplyNode* n = list; n; n = n->next)
            if (qorx::glxIsRelayCallback(n->callback)) {
                free(n->context);
                n->context = nullptr;
                n->callback = nullptr;
            }
}

inline uint32_t get32(const Bytes& b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}
inline uint16_t get16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

}  // namespace glxtest
