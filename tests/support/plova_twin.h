// Twin scenarios: each request of a drawing scenario written twice, as the Plova
// packet a session server sends (for the fake session server, or for dispatch in
// process) and as the same X request through xcb (for Xvfb, the pixel reference).
// Ids are the scenario's own (29-bit X ids of one client); on the Xvfb side each
// gets an id of the xcb connection when it is first created.  The root the server
// names stands, on Xvfb, as a mapped window of the root's size at (0, 0).
//
// Steps of one side alone: ours() runs a function on our engine thread in stream
// order (a packet of the probe opcode carrying the step's number, carried out by
// twinProbe in a handler layer that has it in that slot), xvfb() a function on the
// xcb connection.  Header-only: it calls into the handler layer and xcb, which the
// support library does not link.
//
// On an Xvfb shallower than the session's 24 bits the Xvfb side takes a depth map
// (the session's depth to the display's) and a pixel map (a session pixel of a depth
// to the display's pixel); both are the identity unless set with xvfbMaps().
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/plova_handlers.h"
#include "support/plova_requests.h"

namespace qortest {

// An empty slot of the handler table that the twin's layer uses for ours() steps.
inline constexpr uint8_t kTwinProbeOpcode = 6;

// The settings of one CreateGC or ChangeGC in the compact value list.
struct TwinGC {
    std::map<int, uint32_t> values;  // by bit number, 0 to 22 but 21 (the dash list)
    std::optional<std::vector<uint8_t>> dashes;
    enum Clip { NoClipList, ClipNone, ClipRects };
    Clip clip = NoClipList;
    std::vector<xcb_rectangle_t> rects;  // ClipRects: x, y, width, height
    size_t raggedTail = 0;               // bytes after the rectangles, fewer than 8
    TwinGC& set(int bit, uint32_t v) {
        values[bit] = v;
        return *this;
    }
};

class TwinScenario {
public:
    // Our ids are base + 1, base + 2, ...: base selects the client.
    explicit TwinScenario(uint32_t base = 1u << 21) : base_(base) {}

    uint32_t id() { return base_ + ++next_; }

    // ---- Drawables and GCs -------------------------------------------------------
    void nameRoot(uint32_t id, uint16_t w, uint16_t h) {
        add(plova::Writer().u32(id).u8(0).u16(0).u16(0).u16(w).u16(h).u8(24).packet(1),
            [=](Side& s) {
                const uint32_t win = s.make(id);
                s.depths[id] = 24;
                const uint32_t v[] = {0, 0, 1};  // black background and border, override redirect
                xcb_create_window(s.c, XCB_COPY_FROM_PARENT, win, s.root, 0, 0, w, h, 0,
                                  XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                                  XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT, v);
                xcb_map_window(s.c, win);
            });
    }
    void pixmap(uint32_t id, uint16_t w, uint16_t h, uint8_t depth) {
        add(plova::Writer().u32(id).u8(1).u16(0).u16(0).u16(w).u16(h).u8(depth).packet(1),
            [=](Side& s) {
                xcb_create_pixmap(s.c, uint8_t(s.depth(depth)), s.make(id), s.root, w, h);
                s.depths[id] = depth;
            });
    }
    void freePixmap(uint32_t id) {
        add(plova::Writer().u32(id).packet(2), [=](Side& s) { xcb_free_pixmap(s.c, s.xid(id)); });
    }
    void createGC(uint32_t gc, uint8_t depth, const TwinGC& g) {
        plova::Writer w;
        w.u32(gc).u8(depth);
        valueList(w, g);
        add(w.packet(3), [=](Side& s) {
            const uint32_t x = s.make(gc);
            s.gcs[gc] = {};
            s.gcs[gc].depth = depth;
            std::vector<uint32_t> v;
            const uint32_t mask = xcbValues(s, g, depth, &v);
            xcb_create_gc(s.c, x, s.depthDrawable(s.depth(depth)), mask, v.data());
            after(s, gc, g);
        });
    }
    void changeGC(uint32_t gc, const TwinGC& g) {
        plova::Writer w;
        w.u32(gc);
        valueList(w, g);
        add(w.packet(4), [=](Side& s) {
            std::vector<uint32_t> v;
            const uint32_t mask = xcbValues(s, g, s.gcs[gc].depth, &v);
            if (mask) xcb_change_gc(s.c, s.xid(gc), mask, v.data());
            after(s, gc, g);
        });
    }
    void freeGC(uint32_t gc) {
        add(plova::Writer().u32(gc).packet(5), [=](Side& s) { xcb_free_gc(s.c, s.xid(gc)); });
    }

    // ---- The drawing requests ----------------------------------------------------
    void points(uint32_t d, uint32_t gc, const std::vector<xcb_point_t>& p) {
        add(list(10, d, gc, p), [=](Side& s) {
            xcb_poly_point(s.c, XCB_COORD_MODE_ORIGIN, s.xid(d), s.xid(gc), uint32_t(p.size()), p.data());
        });
    }
    void lines(uint32_t d, uint32_t gc, const std::vector<xcb_point_t>& p) {
        add(list(11, d, gc, p), [=](Side& s) {
            xcb_poly_line(s.c, XCB_COORD_MODE_ORIGIN, s.xid(d), s.xid(gc), uint32_t(p.size()), p.data());
        });
    }
    void segments(uint32_t d, uint32_t gc, const std::vector<xcb_segment_t>& v) {
        add(list(12, d, gc, v),
            [=](Side& s) { xcb_poly_segment(s.c, s.xid(d), s.xid(gc), uint32_t(v.size()), v.data()); });
    }
    void rectangles(uint32_t d, uint32_t gc, const std::vector<xcb_rectangle_t>& v) {
        add(list(13, d, gc, v),
            [=](Side& s) { xcb_poly_rectangle(s.c, s.xid(d), s.xid(gc), uint32_t(v.size()), v.data()); });
    }
    void fillRects(uint32_t d, uint32_t gc, const std::vector<xcb_rectangle_t>& v) {
        add(list(14, d, gc, v),
            [=](Side& s) { xcb_poly_fill_rectangle(s.c, s.xid(d), s.xid(gc), uint32_t(v.size()), v.data()); });
    }
    void arcs(uint32_t d, uint32_t gc, const std::vector<xcb_arc_t>& v) {
        add(list(15, d, gc, v), [=](Side& s) { xcb_poly_arc(s.c, s.xid(d), s.xid(gc), uint32_t(v.size()), v.data()); });
    }
    void fillArcs(uint32_t d, uint32_t gc, const std::vector<xcb_arc_t>& v) {
        add(list(16, d, gc, v),
            [=](Side& s) { xcb_poly_fill_arc(s.c, s.xid(d), s.xid(gc), uint32_t(v.size()), v.data()); });
    }
    void fillPolygon(uint32_t d, uint32_t gc, uint8_t shape, const std::vector<xcb_point_t>& p) {
        plova::Writer w;
        w.u32(d).u32(gc).u8(shape);
        for (const auto& q : p) w.u16(uint16_t(q.x)).u16(uint16_t(q.y));
        add(w.packet(17), [=](Side& s) {
            xcb_fill_poly(s.c, s.xid(d), s.xid(gc), shape, XCB_COORD_MODE_ORIGIN, uint32_t(p.size()), p.data());
        });
    }
    void copyArea(uint32_t src, uint32_t dst, uint32_t gc, int16_t sx, int16_t sy, int16_t dx, int16_t dy, uint16_t w,
                  uint16_t h) {
        add(copyPacket(22, src, dst, gc, sx, sy, dx, dy, w, h).packet(22), [=](Side& s) {
            xcb_copy_area(s.c, s.xid(src), s.xid(dst), s.xid(gc), sx, sy, dx, dy, w, h);
        });
    }
    void copyPlane(uint32_t src, uint32_t dst, uint32_t gc, int16_t sx, int16_t sy, int16_t dx, int16_t dy, uint16_t w,
                   uint16_t h, uint32_t plane) {
        add(copyPacket(23, src, dst, gc, sx, sy, dx, dy, w, h).u32(plane).packet(23), [=](Side& s) {
            const auto d = s.depths.find(src);
            xcb_copy_plane(s.c, s.xid(src), s.xid(dst), s.xid(gc), sx, sy, dx, dy, w, h,
                           d == s.depths.end() ? plane : s.pixel(plane, d->second));
        });
    }
    void clearArea(uint32_t win, int16_t x, int16_t y, uint16_t w, uint16_t h) {
        add(plova::Writer().u32(win).u16(uint16_t(x)).u16(uint16_t(y)).u16(w).u16(h).packet(75),
            [=](Side& s) { xcb_clear_area(s.c, 0, s.xid(win), x, y, w, h); });
    }

    // ---- One side alone ----------------------------------------------------------
    // The state of the Xvfb side while the scenario runs there.
    struct GCState {
        int16_t clipX = 0, clipY = 0;
        uint16_t dashOffset = 0;
        int depth = 0;  // the session's depth of the GC (0: not known)
    };
    using DepthMap = std::function<int(int depth)>;
    using PixelMap = std::function<uint32_t(uint32_t pixel, int depth)>;
    struct Side {
        xcb_connection_t* c = nullptr;
        xcb_window_t root = 0;
        std::map<uint32_t, uint32_t> ids;
        std::map<uint32_t, GCState> gcs;
        std::map<int, uint32_t> depthPixmaps;  // by the display's depth
        std::map<uint32_t, int> depths;         // the session's depth of each drawable made
        DepthMap depthOf;                       // null: the identity
        PixelMap pixelOf;
        int depth(int sessionDepth) const { return depthOf ? depthOf(sessionDepth) : sessionDepth; }
        uint32_t pixel(uint32_t p, int sessionDepth) const {
            return pixelOf && sessionDepth ? pixelOf(p, sessionDepth) : p;
        }
        uint32_t make(uint32_t ours) { return ids[ours] = xcb_generate_id(c); }
        uint32_t xid(uint32_t ours) const {
            auto it = ids.find(ours);
            return it == ids.end() ? ours : it->second;  // an unknown id goes as it is
        }
        // A drawable of the depth for CreateGC.
        uint32_t depthDrawable(int depth) {
            auto it = depthPixmaps.find(depth);
            if (it != depthPixmaps.end()) return it->second;
            const uint32_t p = xcb_generate_id(c);
            xcb_create_pixmap(c, uint8_t(depth), p, root, 1, 1);
            return depthPixmaps[depth] = p;
        }
    };
    void ours(std::function<void()> f) {
        probes_.push_back(std::move(f));
        packets_.push_back(plova::Writer().u32(uint32_t(probes_.size() - 1)).packet(kTwinProbeOpcode));
    }
    void xvfb(std::function<void(Side&)> f) { steps_.push_back(std::move(f)); }
    // One request of both sides: the Plova packet and its Xvfb step (builders of
    // other request families use it).
    void request(plova::Packet p, std::function<void(Side&)> f) { add(std::move(p), std::move(f)); }
    // A packet of our side alone (one with no Xvfb counterpart).
    void oursPacket(plova::Packet p) { packets_.push_back(std::move(p)); }

    // ---- Running -----------------------------------------------------------------
    const std::vector<plova::Packet>& packets() const { return packets_; }
    // Requests of both sides (the ours() packets not counted).
    size_t requests() const { return requests_; }
    // Sends every Xvfb step (no round trip; the caller reads back and checks errors).
    // The depth and pixel maps of the Xvfb side for the runs that follow.
    void xvfbMaps(DepthMap depthOf, PixelMap pixelOf) {
        depthOf_ = std::move(depthOf);
        pixelOf_ = std::move(pixelOf);
    }
    void runXvfb(xcb_connection_t* c, xcb_window_t root) {
        side_.c = c;
        side_.root = root;
        side_.depthOf = depthOf_;
        side_.pixelOf = pixelOf_;
        for (auto& f : steps_) f(side_);
    }
    // Sends every Xvfb step again on a fresh side whose ids start as given (ours ->
    // Xvfb's), for steps that use objects made by an earlier scenario.
    void runXvfbWith(xcb_connection_t* c, xcb_window_t root, std::map<uint32_t, uint32_t> ids) {
        side_ = Side{};
        side_.ids = std::move(ids);
        runXvfb(c, root);
    }
    const Side& xvfbSide() const { return side_; }

    // Runs the ours() step of a probe packet; the probe handler calls it.
    static TwinScenario*& current() {
        static TwinScenario* s = nullptr;
        return s;
    }
    void runProbe(uint32_t index) {
        if (index < probes_.size()) probes_[index]();
    }

private:
    void add(plova::Packet p, std::function<void(Side&)> f) {
        packets_.push_back(std::move(p));
        steps_.push_back(std::move(f));
        requests_++;
    }
    template <typename T>
    static plova::Packet list(uint8_t opcode, uint32_t d, uint32_t gc, const std::vector<T>& v) {
        plova::Writer w;
        w.u32(d).u32(gc);
        for (const T& e : v) {
            const auto* b = reinterpret_cast<const uint8_t*>(&e);
            for (size_t i = 0; i < sizeof(T); i++) w.u8(b[i]);  // the records are little-endian 16-bit fields
        }
        return w.packet(opcode);
    }
    static plova::Writer copyPacket(uint8_t, uint32_t src, uint32_t dst, uint32_t gc, int16_t sx, int16_t sy, int16_t dx,
                                    int16_t dy, uint16_t w, uint16_t h) {
        plova::Writer p;
        p.u32(src).u32(dst).u32(gc).u16(uint16_t(sx)).u16(uint16_t(sy)).u16(uint16_t(dx)).u16(uint16_t(dy)).u16(w).u16(h);
        return p;
    }
    static int fieldBytes(int bit) {
        static const int widths[23] = {1, 4, 4, 4, 2, 1, 1, 1, 1, 1, 5, 4, 2, 2, 4, 1, 1, 2, 2, 4, 2, 0, 1};
        return widths[bit];
    }
    // The compact value list and the clip tail.
    static void valueList(plova::Writer& w, const TwinGC& g) {
        uint32_t mask = 0;
        for (const auto& [bit, v] : g.values) mask |= 1u << bit;
        if (g.dashes) mask |= 1u << 21;
        if (g.clip != TwinGC::NoClipList) mask |= 0x80000000u;
        w.u32(mask);
        for (int bit = 0; bit <= 22; bit++) {
            if (bit == 21) {
                if (g.dashes) w.u16(g.dashes->size()).bytes(*g.dashes);
                continue;
            }
            auto it = g.values.find(bit);
            if (it == g.values.end()) continue;
            switch (fieldBytes(bit)) {
                case 1: w.u8(it->second); break;
                case 2: w.u16(it->second); break;
                case 5: w.u8(0xA5).u32(it->second); break;
                default: w.u32(it->second); break;
            }
        }
        if (g.clip == TwinGC::ClipNone) {
            w.u8(0);
        } else if (g.clip == TwinGC::ClipRects) {
            for (const auto& r : g.rects)
                w.u16(uint16_t(r.x)).u16(uint16_t(r.y)).u16(uint16_t(r.x + r.width)).u16(uint16_t(r.y + r.height));
            for (size_t i = 0; i < g.raggedTail; i++) w.u8(0x5A);
        }
    }
    // The X value list of the same settings (the dash list apart); the mask.
    static uint32_t xcbValues(Side& s, const TwinGC& g, int depth, std::vector<uint32_t>* v) {
        uint32_t mask = 0;
        for (const auto& [bit, value] : g.values) {
            mask |= 1u << bit;
            uint32_t x = value;
            if (bit == 10 || bit == 11 || bit == 14 || bit == 19) x = value ? s.xid(value) : 0;  // pixmap, font ids
            if (bit == 12 || bit == 13 || bit == 17 || bit == 18) x = uint32_t(int32_t(int16_t(value)));
            if (bit >= 1 && bit <= 3) x = s.pixel(value, depth);  // plane mask, foreground, background
            v->push_back(x);
        }
        return mask;
    }
    // What follows the value list: the tracked origin and offset, the dashes, the clip.
    static void after(Side& s, uint32_t gc, const TwinGC& g) {
        GCState& st = s.gcs[gc];
        for (const auto& [bit, value] : g.values) {
            if (bit == 17) st.clipX = int16_t(value);
            if (bit == 18) st.clipY = int16_t(value);
            if (bit == 20) st.dashOffset = uint16_t(value);
        }
        if (g.dashes && !g.dashes->empty()) {
            bool zero = false;
            for (uint8_t d : *g.dashes) zero = zero || d == 0;
            if (!zero)
                xcb_set_dashes(s.c, s.xid(gc), st.dashOffset, uint16_t(g.dashes->size()), g.dashes->data());
        }
        if (g.clip == TwinGC::ClipNone) {
            const uint32_t none = 0;
            xcb_change_gc(s.c, s.xid(gc), XCB_GC_CLIP_MASK, &none);
        } else if (g.clip == TwinGC::ClipRects) {
            xcb_set_clip_rectangles(s.c, XCB_CLIP_ORDERING_UNSORTED, s.xid(gc), st.clipX, st.clipY,
                                    uint32_t(g.rects.size()), g.rects.data());
        }
    }

    uint32_t base_;
    uint32_t next_ = 0;
    std::vector<plova::Packet> packets_;
    std::vector<std::function<void(Side&)>> steps_;
    std::vector<std::function<void()>> probes_;
    size_t requests_ = 0;
    Side side_;
    DepthMap depthOf_;
    PixelMap pixelOf_;
};

// The probe handler of the twin's layer: CARD32 step number.
inline int twinProbe(PioPtr, const uint8_t* data, uint32_t size, uint64_t, uint64_t) {
    if (size < 4 || !TwinScenario::current()) return 2;
    uint32_t index = 0;
    for (int i = 0; i < 4; i++) index |= uint32_t(data[i]) << (8 * i);
    TwinScenario::current()->runProbe(index);
    return 0;
}

// A handler layer: `base` with the probe in its slot.
inline PlovaHandlerLayer twinLayer(const PlovaHandlerLayer& base) {
    PlovaHandlerLayer l = base;
    l.plovaVector[kTwinProbeOpcode] = twinProbe;
    return l;
}

// Bytes per row of a ZPixmap image of both servers (rows padded to 4 bytes).
inline size_t twinStride(int width, int depth) {
    const int bpp = depth == 1 ? 1 : depth <= 8 ? 8 : depth <= 16 ? 16 : 32;
    return ((size_t(width) * size_t(bpp) + 31) / 32) * 4;
}
// A pixel of such an image, the depth's planes only.
inline uint32_t twinPixel(const uint8_t* img, int width, int depth, int x, int y) {
    const uint8_t* row = img + twinStride(width, depth) * size_t(y);
    uint32_t v = 0;
    if (depth == 1)
        v = (row[x >> 3] >> (x & 7)) & 1;
    else if (depth <= 8)
        v = row[x];
    else if (depth <= 16)
        v = uint32_t(row[2 * x] | row[2 * x + 1] << 8);
    else
        v = uint32_t(row[4 * x]) | uint32_t(row[4 * x + 1]) << 8 | uint32_t(row[4 * x + 2]) << 16 |
            uint32_t(row[4 * x + 3]) << 24;
    return depth >= 32 ? v : v & ((1u << depth) - 1);
}

}  // namespace qortest
