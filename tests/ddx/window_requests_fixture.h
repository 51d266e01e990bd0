// The window, property and colormap requests as a session server sends them (the
// compact attribute list, the ConfigureWindow value list with its shape list), and a
// server of the device screen that runs them through the handler table and reports
// each packet's result.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/plova_dispatch.h"
#include "support/plova_requests.h"
#include "wm_hooks_fixture.h"
#include "xserver/include/regionstr.h"

namespace qortest::winreq {

namespace pl = plova;

// Bytes of each field of the attribute list by bit (0x80, 0x100, 0x1000 are skipped
// by the client but still carried).
inline int attrFieldBytes(int bit) {
    static const int widths[15] = {4, 4, 4, 4, 1, 1, 1, 4, 4, 1, 1, 4, 1, 4, 4};
    return widths[bit];
}

// The attribute list: mask, then the fields in bit order.
struct Attrs {
    std::map<int, uint32_t> values;  // by bit number 0 to 14
    uint32_t extraMask = 0;          // bits above 14, which carry no field
    size_t cut = 0;                  // bytes dropped from the end
    Attrs& set(int bit, uint32_t v) {
        values[bit] = v;
        return *this;
    }
    pl::Bytes bytes() const {
        pl::Writer w;
        uint32_t mask = extraMask;
        for (const auto& [bit, v] : values) mask |= 1u << bit;
        w.u32(mask);
        for (const auto& [bit, v] : values) {
            if (attrFieldBytes(bit) == 1)
                w.u8(v);
            else
                w.u32(v);
        }
        pl::Bytes b = w.packet(0).payload;
        b.resize(b.size() - std::min(cut, b.size() - 4));
        return b;
    }
};

inline pl::Packet createSubwindow(uint32_t id, uint32_t parent, uint8_t depth, int16_t x, int16_t y, uint16_t w,
                                  uint16_t h, uint16_t bw, uint32_t visual, const pl::Bytes& attrs = {}) {
    return pl::Writer()
        .u32(id).u32(parent).u8(depth).u16(uint16_t(x)).u16(uint16_t(y)).u16(w).u16(h).u16(bw).u32(visual)
        .bytes(attrs)
        .packet(72);
}
inline pl::Packet createInputWindow(uint32_t id, uint32_t parent, int16_t x, int16_t y, uint16_t w, uint16_t h,
                                    const pl::Bytes& attrs = {}) {
    return pl::Writer().u32(id).u32(parent).u16(uint16_t(x)).u16(uint16_t(y)).u16(w).u16(h).bytes(attrs).packet(77);
}
inline pl::Packet changeAttributes(uint32_t id, const pl::Bytes& attrs) {
    return pl::Writer().u32(id).bytes(attrs).packet(57);
}

struct Box {
    int16_t x1, y1, x2, y2;
};
inline pl::Bytes boxList(const std::vector<Box>& boxes) {
    pl::Writer w;
    for (const Box& b : boxes) w.u16(uint16_t(b.x1)).u16(uint16_t(b.y1)).u16(uint16_t(b.x2)).u16(uint16_t(b.y2));
    return w.packet(0).payload;
}

inline pl::Packet configure(uint32_t id, const std::map<int, uint32_t>& values, uint32_t shapeBits = 0,
                            const pl::Bytes& shapeList = {}) {
    static const int widths[7] = {2, 2, 2, 2, 2, 4, 1};
    pl::Writer w;
    uint32_t mask = shapeBits;
    for (const auto& [bit, v] : values) mask |= 1u << bit;
    w.u32(id).u32(mask);
    for (const auto& [bit, v] : values) {
        if (widths[bit] == 1)
            w.u8(v);
        else if (widths[bit] == 2)
            w.u16(v);
        else
            w.u32(v);
    }
    return w.bytes(shapeList).packet(58);
}
inline pl::Packet mapWindow(uint32_t id) { return pl::Writer().u32(id).packet(59); }
inline pl::Packet unmapWindow(uint32_t id) { return pl::Writer().u32(id).packet(60); }
inline pl::Packet reparent(uint32_t id, uint32_t parent, int16_t x, int16_t y) {
    return pl::Writer().u32(id).u32(parent).u16(uint16_t(x)).u16(uint16_t(y)).packet(73);
}
inline pl::Packet manipulate(uint8_t op, uint32_t id, const pl::Bytes& more = {}) {
    return pl::Writer().u8(op).u32(id).bytes(more).packet(74);
}
inline pl::Packet changeGrabCursor(uint32_t cursor) { return pl::Writer().u32(cursor).packet(98); }
inline pl::Packet setProperty(uint8_t format, uint32_t window, uint32_t property, uint32_t type,
                              const pl::Bytes& data) {
    return pl::Writer().u8(format).u32(window).u32(property).u32(type).bytes(data).packet(64);
}
inline pl::Packet setProperty(uint8_t format, uint32_t window, uint32_t property, uint32_t type,
                              const std::string& text) {
    return setProperty(format, window, property, type, pl::Bytes(text.begin(), text.end()));
}
inline pl::Bytes words(const std::vector<uint32_t>& w) {
    pl::Writer out;
    for (uint32_t v : w) out.u32(v);
    return out.packet(0).payload;
}
inline pl::Packet createColormap(uint32_t id, uint32_t visual) { return pl::Writer().u32(id).u32(visual).packet(61); }
inline pl::Packet destroyColormap(uint32_t id) { return pl::Writer().u32(id).packet(63); }

// The boxes of a region, in its band order.
inline std::vector<Box> regionBoxes(RegionPtr r) {
    std::vector<Box> out;
    if (!r) return out;
    int n = RegionNumRects(r);
    BoxPtr b = RegionRects(r);
    for (int i = 0; i < n; i++) out.push_back({b[i].x1, b[i].y1, b[i].x2, b[i].y2});
    return out;
}
inline bool operator==(const Box& a, const Box& b) {
    return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}
inline std::ostream& operator<<(std::ostream& o, const Box& b) {
    return o << "(" << b.x1 << "," << b.y1 << ")-(" << b.x2 << "," << b.y2 << ")";
}

// The device-screen server of the window-manager tests with the handler table: the
// root named with the session's id, every packet's result kept.
class WindowServer : public WmHooksServer {
public:
    static constexpr uint32_t kBase = 1u << 21;  // ids of client 1
    static constexpr uint32_t kRoot = kBase + 1;

    explicit WindowServer(WindowManager manager = WindowManager::NATIVE, bool multiple = true)
        : WmHooksServer(manager, multiple) {
        EXPECT_EQ(run(pl::Writer().u32(kRoot).u8(0).u16(0).u16(0).u16(640).u16(480).u8(24).packet(1)), 0);
        rename(kRoot, "root");
        take();
    }

    // The result of one packet (0 when it sent no error report).
    int run(const pl::Packet& p) {
        pio.requests.clear();
        dispatchPackets(pio.pio(), {p});
        int result = 0;
        for (const auto& r : pio.requests) {
            ErrorReport e;
            if (parseErrorReport(r, &e)) result = e.result;
        }
        return result;
    }
    WindowPtr win(uint32_t id) {
        WindowPtr w = nullptr;
        return dixLookupWindow(&w, id, serverClient, DixReadAccess) == Success ? w : nullptr;
    }
    // The ids of the window's children, top first.
    std::vector<uint32_t> children(uint32_t id) {
        std::vector<uint32_t> out;
        WindowPtr w = win(id);
        for (WindowPtr c = w ? w->firstChild : nullptr; c; c = c->nextSib) out.push_back(uint32_t(c->drawable.id));
        return out;
    }

    RecordingPio pio;
};

}  // namespace qortest::winreq
