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
// 70: CARD8 type (the data format: 0 or 1 UTF-8, 2 UCS-2, 12 to 16 images; with dest
// 4 the selection: 0 CLIPBOARD, else PRIMARY), CARD8 dest (4 the session took the
// selection, 5 gave it up, 6 discard the chunks, 7 drag data, others a data chunk),
// CARD8 last (1 on the final chunk), the chunk's bytes.
inline Packet selectionData(uint8_t type, uint8_t dest, uint8_t last, const std::string& chunk = {}) {
    return Writer().u8(type).u8(dest).u8(last).text(chunk).packet(70);
}
// The data as chunks of at most `chunk` bytes (dest 1), the last one flagged.
inline std::vector<Packet> selectionChunks(uint8_t type, const std::string& data, size_t chunk = 65000) {
    std::vector<Packet> out;
    for (size_t at = 0; at < data.size() || out.empty(); at += chunk)
        out.push_back(selectionData(type, 1, at + chunk >= data.size() ? 1 : 0, data.substr(at, chunk)));
    return out;
}
// 91: CARD16 client index.
inline Packet freeClientResource(uint16_t index) { return Writer().u16(index).packet(91); }
// Slot 70 destination 7: a chunk of drag data (type 1; type 2: one to be ignored).
inline Packet dragData(const std::string& bytes, bool last, uint8_t type = 1) {
    return selectionData(type, 7, last ? 1 : 0, bytes);
}
// Slot 74, operation 3: the session's pointer grab on a window.
inline Packet grabPointer(uint32_t window, uint32_t cursor, uint32_t confine = 0) {
    return Writer().u8(3).u32(window).u32(cursor).u32(confine).packet(74);
}

// ---- Payload parts of the drawing, window, RENDER, visual and video messages ----------

// A GC value list for `mask`: `values` holds one value per set bit below 0x800000 but
// the dash list's (0x200000), in bit order; the dash list is CARD16 n and the n bytes
// of `dashes`.  Field widths: function 1, plane mask, foreground, background 4, line
// width 2, line, cap, join, fill style, fill rule 1, tile a pad byte and 4, stipple 4,
// origin x, y 2, font 4, subwindow mode, exposures 1, clip x, y 2, clip mask 4, dash
// offset 2, arc mode 1.
inline Bytes gcValueList(uint32_t mask, const std::vector<uint32_t>& values, const Bytes& dashes = {}) {
    static constexpr int kWidths[23] = {1, 4, 4, 4, 2, 1, 1, 1, 1, 1, -4, 4, 2, 2, 4, 1, 1, 2, 2, 4, 2, 0, 1};
    Writer w;
    size_t k = 0;
    for (int bit = 0; bit < 23; bit++) {
        if (!(mask >> bit & 1)) continue;
        if (bit == 21) {
            w.u16(dashes.size()).bytes(dashes);
            continue;
        }
        const uint32_t v = values.at(k++);
        switch (kWidths[bit]) {
            case 1: w.u8(v); break;
            case 2: w.u16(v); break;
            case -4: w.u8(0).u32(v); break;
            default: w.u32(v); break;
        }
    }
    return w.packet(0).payload;
}

// Boxes INT16 x1, y1, CARD16 x2, y2 (GC clip rectangles, window shapes).
struct Box {
    int16_t x1, y1;
    uint16_t x2, y2;
};
inline Bytes boxes(const std::vector<Box>& list) {
    Writer w;
    for (const Box& b : list) w.u16(uint16_t(b.x1)).u16(uint16_t(b.y1)).u16(b.x2).u16(b.y2);
    return w.packet(0).payload;
}

// A window-attribute list: CARD32 mask, then a value for each of its low 15 bits
// (skipped fields included) in bit order; widths 4, 4, 4, 4, 1, 1, 1, 4, 4, 1, 1, 4,
// 1, 4, 4.
inline Bytes windowAttributes(uint32_t mask, const std::vector<uint32_t>& values) {
    static constexpr int kWidths[15] = {4, 4, 4, 4, 1, 1, 1, 4, 4, 1, 1, 4, 1, 4, 4};
    Writer w;
    w.u32(mask);
    size_t k = 0;
    for (int bit = 0; bit < 15; bit++) {
        if (!(mask >> bit & 1)) continue;
        const uint32_t v = values.at(k++);
        if (kWidths[bit] == 1)
            w.u8(v);
        else
            w.u32(v);
    }
    return w.packet(0).payload;
}

// A compact 24-bit RENDER value: CARD8 fraction, INT16 integer part.
struct Compact24 {
    int16_t integer;
    uint8_t fraction;
};
inline Writer& compact24(Writer& w, Compact24 v) { return w.u8(v.fraction).u16(uint16_t(v.integer)); }
// A 16v8s trapezoid: top, bottom, left top x, left bottom x, right top x, right
// bottom x as compact values (18 bytes).
inline Bytes trapezoid16v8s(const Compact24 (&v)[6]) {
    Writer w;
    for (const Compact24& c : v) compact24(w, c);
    return w.packet(0).payload;
}
// An 8v8s trapezoid: the same six as CARD16 8.8 offsets from the base (12 bytes).
inline Bytes trapezoid8v8s(const uint16_t (&offsets)[6]) {
    Writer w;
    for (uint16_t o : offsets) w.u16(o);
    return w.packet(0).payload;
}

// A 48-byte visual record; the 24 unused bytes are `filler`.
struct VisualRecord {
    uint32_t id;
    uint16_t cls, bitsPerRGB, entries, depth;
    uint32_t red, green, blue;
};
inline Bytes visualRecord(const VisualRecord& v, uint8_t filler = 0) {
    Writer w;
    w.u32(v.id).u16(v.cls).u16(v.bitsPerRGB).u16(v.entries).u16(v.depth).u32(v.red).u32(v.green).u32(v.blue);
    for (int i = 0; i < 24; i++) w.u8(filler);
    return w.packet(0).payload;
}

// 123: 4 unused bytes, CARD32 window, CARD8 codec, CARD8 subsampling, CARD16 width,
// height.  124: 4 unused bytes, CARD32 window.  125: 4 unused bytes, CARD32 window,
// CARD32 GC, the frame's bytes.
inline Packet videoCreate(uint32_t window, uint8_t codec, uint8_t subsamp, uint16_t w, uint16_t h) {
    return Writer().u32(0).u32(window).u8(codec).u8(subsamp).u16(w).u16(h).packet(123);
}
inline Packet videoDestroy(uint32_t window) { return Writer().u32(0).u32(window).packet(124); }
inline Packet videoFrame(uint32_t window, uint32_t gc, const Bytes& frame) {
    return Writer().u32(0).u32(window).u32(gc).bytes(frame).packet(125);
}
// 72: CARD32 window, CARD32 parent, CARD8 depth, INT16 x, y, CARD16 width, height,
// border width, CARD32 visual (0: the parent's), then the attribute list.
inline Packet createSubwindow(uint32_t id, uint32_t parent, uint8_t depth, int16_t x, int16_t y, uint16_t w,
                              uint16_t h, const Bytes& attributes = windowAttributes(0, {})) {
    return Writer()
        .u32(id)
        .u32(parent)
        .u8(depth)
        .u16(static_cast<uint16_t>(x))
        .u16(static_cast<uint16_t>(y))
        .u16(w)
        .u16(h)
        .u16(0)
        .u32(0)
        .bytes(attributes)
        .packet(72);
}
// The same three as qorcx reads them, beginning with the window id: 123 CARD32
// window, CARD8 codec, CARD8 subsampling, CARD16 width, height; 124 CARD32 window;
// 125 CARD32 drawable, CARD32 GC, the frame's bytes.
inline Packet proxyVideoCreate(uint32_t window, uint8_t codec, uint8_t subsamp, uint16_t w, uint16_t h) {
    return Writer().u32(window).u8(codec).u8(subsamp).u16(w).u16(h).packet(123);
}
inline Packet proxyVideoDestroy(uint32_t window) { return Writer().u32(window).packet(124); }
inline Packet proxyVideoFrame(uint32_t window, uint32_t gc, const Bytes& frame) {
    return Writer().u32(window).u32(gc).bytes(frame).packet(125);
}
// 122: CARD16 value, anything after it.
inline Packet echo(uint16_t value, const Bytes& rest = {}) { return Writer().u16(value).bytes(rest).packet(122); }
// 129: CARD8 kind, four bytes not read, the audio packet.
inline Packet audio(uint8_t kind, const Bytes& packet, uint32_t unused = 0) {
    return Writer().u8(kind).u32(unused).bytes(packet).packet(129);
}

// Slot 1 of kind 0: the session root.
inline Packet sessionRootPacket(uint32_t id, uint16_t width, uint16_t height) {
    return Writer().u32(id).u8(0).u16(0).u16(0).u16(width).u16(height).u8(24).packet(1);
}
// Slot 72: a window of the parent's depth and visual with an attribute list.
inline Packet createWindowPacket(uint32_t id, uint32_t parent, int16_t x, int16_t y, uint16_t w, uint16_t h,
                                 const Writer& attributes = Writer().u32(0)) {
    return Writer()
        .u32(id)
        .u32(parent)
        .u8(0)
        .u16(uint16_t(x))
        .u16(uint16_t(y))
        .u16(w)
        .u16(h)
        .u16(0)
        .u32(0)
        .bytes(attributes.packet(0).payload)
        .packet(72);
}

// 64: CARD8 format, CARD32 window, CARD32 property, CARD32 type, the value.
inline Packet setProperty(uint32_t window, uint32_t property, uint32_t type, const Bytes& value,
                          uint8_t format = 8) {
    return Writer().u8(format).u32(window).u32(property).u32(type).bytes(value).packet(64);
}
// The value bytes of 32-bit items, little-endian.
inline Bytes words32(const std::vector<uint32_t>& items) {
    Writer w;
    for (uint32_t v : items) w.u32(v);
    return w.packet(0).payload;
}
// 111: CARD32 host atom, CARD32 session atom number.
inline Packet atomMapping(uint32_t hostAtom, uint32_t number) { return Writer().u32(hostAtom).u32(number).packet(111); }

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
