// Device redirection as the session server speaks it: the slot-131 payloads it sends
// (create, destroy, data; counts given apart to build faulty ones) and the minor-96
// messages it reads back, decoded field by field from the protocol's layouts.
#pragma once

#include <cstdint>
#include <optional>

#include "support/plova_requests.h"

namespace qortest::device {

using plova::Bytes;
using plova::Packet;
using plova::Writer;

constexpr uint8_t kSlot = 131;
constexpr uint8_t kMinor = 96;
constexpr uint32_t kCreated = 0, kRefused = 0xC000000Du, kNotStarted = 0xC0000183u;

// Op 1: CARD8 1, CARD32 id, CARD8 type, CARD32 n, the name.
inline Packet create(uint32_t id, uint8_t type, const std::string& name, uint64_t n) {
    return Writer().u8(1).u32(id).u8(type).u32(n).text(name).packet(kSlot);
}
inline Packet create(uint32_t id, uint8_t type = 5, const std::string& name = "reader") {
    return create(id, type, name, name.size());
}
// Op 2: CARD8 2, CARD32 id.
inline Packet destroy(uint32_t id) { return Writer().u8(2).u32(id).packet(kSlot); }
// Op 5: CARD8 5, CARD32 id, CARD32 n, the bytes.
inline Packet data(uint32_t id, const Bytes& bytes, uint64_t n) {
    return Writer().u8(5).u32(id).u32(n).bytes(bytes).packet(kSlot);
}
inline Packet data(uint32_t id, const Bytes& bytes) { return data(id, bytes, bytes.size()); }

// A minor-96 message: the header's length (4-byte units), op, id, and the status
// (op 1) or the data (op 5); `padding` counts the bytes behind the data.
struct Message {
    uint16_t words = 0;
    uint8_t op = 0;
    uint32_t id = 0;
    uint32_t status = 0;
    Bytes data;
    size_t padding = 0;
    bool zeroes = true;  // the three bytes after op and the padding are all zero
};

inline uint32_t le32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Nothing when the bytes are not a whole minor-96 message.
inline std::optional<Message> decode(const Bytes& b) {
    if (b.size() < 16 || b[0] != 128 || b[1] != kMinor) return std::nullopt;
    Message m;
    m.words = static_cast<uint16_t>(b[2] | b[3] << 8);
    if (size_t{m.words} * 4 != b.size()) return std::nullopt;
    m.op = b[4];
    m.zeroes = b[5] == 0 && b[6] == 0 && b[7] == 0;
    m.id = le32(b, 8);
    if (m.op == 1) {
        m.status = le32(b, 12);
        return m;
    }
    const uint32_t n = le32(b, 12);
    if (16 + uint64_t{n} > b.size()) return std::nullopt;
    m.data.assign(b.begin() + 16, b.begin() + 16 + n);
    m.padding = b.size() - 16 - n;
    for (size_t i = 16 + n; i < b.size(); i++) m.zeroes = m.zeroes && b[i] == 0;
    return m;
}

}  // namespace qortest::device
