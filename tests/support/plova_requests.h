// Plova packets as a session server sends them, built field by field from the
// protocol's payload layouts (little-endian, packed), for tests and fuzz seeds.  The
// encoder knows nothing of the client's handlers: a test that decodes with the
// handlers and encodes with this checks one against the other.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qortest::plova {

using Bytes = std::vector<uint8_t>;

struct Packet {
    uint8_t opcode = 0;
    Bytes payload;
};

// Appends little-endian fields.
class Writer {
public:
    Writer& u8(uint64_t v) {
        b_.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    Writer& u16(uint64_t v) { return le(v, 2); }
    Writer& u32(uint64_t v) { return le(v, 4); }
    Writer& u64(uint64_t v) { return le(v, 8); }
    Writer& text(const std::string& s) {
        b_.insert(b_.end(), s.begin(), s.end());
        return *this;
    }
    Writer& bytes(const Bytes& s) {
        b_.insert(b_.end(), s.begin(), s.end());
        return *this;
    }
    Packet packet(uint8_t opcode) const { return {opcode, b_}; }

private:
    Writer& le(uint64_t v, int n) {
        for (int i = 0; i < n; i++) b_.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Bytes b_;
};

// Framing: opcode, length byte, 255 = a 32-bit length follows, payload.
inline Bytes frame(const Packet& p) {
    Bytes out{p.opcode};
    const size_t n = p.payload.size();
    if (n >= 255) {
        out.push_back(255);
        for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
    } else {
        out.push_back(static_cast<uint8_t>(n));
    }
    out.insert(out.end(), p.payload.begin(), p.payload.end());
    return out;
}
inline Bytes frameAll(const std::vector<Packet>& ps) {
    Bytes out;
    for (const Packet& p : ps) {
        Bytes f = frame(p);
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

inline std::string hex(const Bytes& b) {
    std::string s;
    char t[3];
    for (uint8_t c : b) {
        snprintf(t, sizeof t, "%02x", c);
        s += t;
    }
    return s;
}
// A packet of the fake session server's scripts.
inline std::string scriptPacket(const Packet& p) {
    return "{\"opcode\": " + std::to_string(p.opcode) + ", \"hex\": \"" + hex(p.payload) + "\"}";
}

// ---- The session messages -----------------------------------------------------------

inline Packet empty(uint8_t opcode) { return {opcode, {}}; }
inline Packet text(uint8_t opcode, const std::string& s) { return Writer().text(s).packet(opcode); }
// 47: CARD8 flags, CARD8 code, detail text.
inline Packet errorMessage(uint8_t flags, uint8_t code, const std::string& detail) {
    return Writer().u8(flags).u8(code).text(detail).packet(47);
}
// 68: CARD8 kind.
inline Packet tokenNotify(uint8_t kind) { return Writer().u8(kind).packet(68); }
// 67: CARD8 reason.
inline Packet abort(uint8_t reason) { return Writer().u8(reason).packet(67); }
// 106, 107, 113: CARD32 n, n bytes (n given apart to build faulty packets).
inline Packet counted32(uint8_t opcode, const std::string& s, uint64_t n) {
    return Writer().u32(n).text(s).packet(opcode);
}
inline Packet counted32(uint8_t opcode, const std::string& s) { return counted32(opcode, s, s.size()); }
// 108: CARD64 n, n bytes of file data.
inline Packet fileRead(const Bytes& data, uint64_t n) { return Writer().u64(n).bytes(data).packet(108); }
inline Packet fileRead(const Bytes& data) { return fileRead(data, data.size()); }
// 110, 132: CARD16 n, n bytes of a first text, the rest a second text.
inline Packet twoTexts(uint8_t opcode, const std::string& first, const std::string& second, uint64_t n) {
    return Writer().u16(n).text(first).text(second).packet(opcode);
}
inline Packet twoTexts(uint8_t opcode, const std::string& first, const std::string& second) {
    return twoTexts(opcode, first, second, first.size());
}
// 114: CARD32 state.
inline Packet isTracing(uint32_t state) { return Writer().u32(state).packet(114); }
// 133: CARD8 a, CARD8 b, the rest.
inline Packet sessionStatus(uint8_t a, uint8_t b, const std::string& rest) {
    return Writer().u8(a).u8(b).text(rest).packet(133);
}
// 91: CARD16 client index.
inline Packet freeClientResource(uint16_t index) { return Writer().u16(index).packet(91); }

// ---- Client requests the handlers send ---------------------------------------------

// 128, 6, CARD16 1: the Ping reply.
inline Bytes pingReply() { return {128, 6, 1, 0}; }
// 128, 38, CARD16 length in words, CARD16 code, the code's 16-bit values, padding.
inline Bytes codeAndValue(uint16_t code, const std::vector<uint16_t>& values) {
    Bytes b{128, 38, 0, 0, static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8)};
    for (uint16_t v : values) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
    }
    while (b.size() % 4) b.push_back(0);
    b[2] = static_cast<uint8_t>(b.size() / 4);
    b[3] = static_cast<uint8_t>(b.size() / 4 >> 8);
    return b;
}

}  // namespace qortest::plova
