// The window requests against Xvfb (started with "-br", so that its root is black as
// ours is, and with the root's subwindows redirected, so that each top-level window
// has a pixmap of its own as on ours).  A random sequence of window requests (creates
// with attribute lists, input-only creates, attribute changes, configures of every
// field and stack mode, shapes of the three kinds with removals, reparents, maps,
// unmaps, and the ManipulateWindow map, unmap and destroy of subwindows) goes out
// twice: from the scripted session server over loopback TCP into our handlers in
// single-window mode, and through xcb to Xvfb.  Then, for every window, the stacking
// order of its children, its geometry, its attributes and its three shapes are
// compared, the root's pixels are compared, and so are the error codes of the
// requests both refused.
// Properties set through SetProperty are compared with Xvfb's GetProperty.
#include <gtest/gtest.h>
#include <xcb/composite.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

// Before the server headers, whose None macro would rename its enumerator.
#include "support/xscreen/draw_compare.h"

#include <cjson/cJSON.h>

#include <cstring>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ddx/handlers/plova_vector.h"
#include "ddx/handlers/properties.h"
#include "ddx/handlers/windows.h"
#include "device_screen_fixture.h"
#include "support/fake_server.h"
#include "support/plova_dispatch.h"
#include "support/plova_session.h"
#include "support/plova_twin.h"
#include "support/twin_streams.h"
#include "support/xvfb_server.h"
#include "window_requests_fixture.h"
#include "engine/gui_calls.h"
#include "xserver/include/atom.h"
#include "xserver/include/os.h"
#include "xserver/include/propertyst.h"
#include "xserver/include/property.h"
#include "xserver/include/window.h"

namespace qortest::winreq {
namespace {

constexpr int kRootW = 320, kRootH = 200;
constexpr uint32_t B = 1u << 21;
constexpr uint32_t R = B + 1;

using Rng = TwinRng;

// ---- The Xvfb side --------------------------------------------------------------------

struct Xvfb {
    XvfbServer server;
    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;
    std::map<uint32_t, uint32_t> ids;  // ours -> Xvfb's

    bool start() {
        if (!server.start({"-br", "-screen", "0", "320x200x24", "+extension", "SHAPE", "+extension", "Composite"}))
            return false;
        c = xcb_connect(server.display().c_str(), nullptr);
        if (xcb_connection_has_error(c)) return false;
        root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        ids[R] = root;
        // Our server keeps every top-level window in a pixmap of its own (implicit
        // automatic redirection); Xvfb does the same once the root's subwindows are
        // redirected.  Without that, a window whose background is None shows, where it
        // is newly exposed, what the screen showed there on Xvfb's side but what its own
        // pixmap holds on ours (off-screen parts, areas under other windows).
        const auto redirect = xcb_composite_redirect_subwindows_checked(c, root, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        if (xcb_generic_error_t* e = xcb_request_check(c, redirect)) {
            free(e);
            return false;
        }
        auto* v = xcb_shape_query_version_reply(c, xcb_shape_query_version(c), nullptr);
        const bool shape = v != nullptr;
        free(v);
        return shape;
    }
    ~Xvfb() {
        if (c) xcb_disconnect(c);
    }
    uint32_t xid(uint32_t ours) const {
        auto it = ids.find(ours);
        return it == ids.end() ? ours | 0x40000000u : it->second;  // an id Xvfb never made
    }
    uint32_t make(uint32_t ours) { return ids[ours] = xcb_generate_id(c); }
};

// One request of both sides; the Xvfb side returns the sequence numbers of the X
// requests it sent (first, last; 0 when none).
struct Step {
    pl::Packet packet;
    std::function<std::pair<unsigned, unsigned>(Xvfb&)> xvfb;
    std::string what;
};

// ---- The model the generator keeps -------------------------------------------------------

struct Win {
    uint32_t id;
    uint32_t parent;
    bool inputOnly;
    bool alive = true;
};

struct Model {
    std::vector<Win> wins;  // the root first
    uint32_t next = R;
    Win* find(uint32_t id) {
        for (Win& w : wins)
            if (w.id == id && w.alive) return &w;
        return nullptr;
    }
    bool inside(uint32_t id, uint32_t ancestor) {
        for (Win* w = find(id); w; w = w->id == R ? nullptr : find(w->parent))
            if (w->id == ancestor) return true;
        return false;
    }
    std::vector<uint32_t> alive(bool withRoot) {
        std::vector<uint32_t> out;
        for (const Win& w : wins)
            if (w.alive && (withRoot || w.id != R)) out.push_back(w.id);
        return out;
    }
    uint32_t pick(Rng& r, bool withRoot) {
        const auto a = alive(withRoot);
        return a.empty() ? R : a[size_t(r.below(int(a.size())))];
    }
    void destroyBelow(uint32_t id) {
        for (Win& w : wins)
            if (w.alive && w.id != id && inside(w.id, id)) w.alive = false;
    }
    void destroyBelowAll(uint32_t id) {
        // Marks in two passes: a descendant's ancestors are still alive while it is tested.
        std::vector<uint32_t> dead;
        for (const Win& w : wins)
            if (w.alive && w.id != id && inside(w.id, id)) dead.push_back(w.id);
        for (Win& w : wins)
            for (uint32_t d : dead)
                if (w.id == d) w.alive = false;
    }
};

std::pair<unsigned, unsigned> seqs(unsigned first, unsigned last) { return {first, last}; }

// A random attribute list; `out` gets the X value list of the bits our side stores
// (the fields cut off by a short list are not sent to Xvfb either).
struct AttrChoice {
    pl::Bytes bytes;
    uint32_t xMask = 0;
    std::vector<uint32_t> xValues;
};
AttrChoice randomAttrs(Rng& r, bool inputOnly, bool create) {
    Attrs a;
    if (!inputOnly) {
        if (create || r.chance(40)) a.set(1, r.next() & 0xFFFFFF);
        if (create || r.chance(30)) a.set(3, r.next() & 0xFFFFFF);
        if (r.chance(50)) a.set(4, uint32_t(r.below(11)));
        if (r.chance(20)) a.set(6, uint32_t(r.below(3)));
        if (r.chance(20)) a.set(7, r.next());       // backing planes: skipped
        if (r.chance(20)) a.set(8, r.next());       // backing pixel: skipped
        if (r.chance(20)) a.set(10, uint32_t(r.below(2)));
        if (r.chance(10)) a.set(13, 0);              // colormap CopyFromParent: dropped
    }
    if (r.chance(50)) a.set(5, uint32_t(r.below(11)));
    if (r.chance(30)) a.set(9, uint32_t(r.below(2)));
    if (r.chance(20)) a.set(11, r.next() & 0x01FFFFFF);
    if (r.chance(20)) a.set(12, uint32_t(r.below(16)));  // do-not-propagate: skipped
    if (r.chance(10)) a.extraMask = 0x8000u << r.below(16);
    AttrChoice out;
    // A list cut short now and then: the fields past the end are dropped.
    size_t total = 4;
    for (const auto& [bit, v] : a.values) total += size_t(attrFieldBytes(bit));
    if (r.chance(15) && total > 4) a.cut = size_t(r.range(1, int(total - 4)));
    out.bytes = a.bytes();
    size_t at = 4;
    for (const auto& [bit, v] : a.values) {
        at += size_t(attrFieldBytes(bit));
        if (at > out.bytes.size()) break;
        // Our side drops colormap 0 (no such colormap); the X list carries the skipped
        // fields, which X keeps but nothing here compares.
        if (bit == 13) continue;
        out.xMask |= 1u << bit;
        out.xValues.push_back(v);
    }
    return out;
}

// Random boxes inside and around a window, unsorted and overlapping.
std::vector<Box> randomBoxes(Rng& r) {
    std::vector<Box> b;
    const int n = r.below(5);
    for (int i = 0; i < n; i++) {
        const int x = r.range(-10, 60), y = r.range(-10, 60);
        b.push_back({int16_t(x), int16_t(y), int16_t(x + r.range(1, 40)), int16_t(y + r.range(1, 40))});
    }
    return b;
}

class Generator {
public:
    explicit Generator(uint64_t seed) : r_(seed) { model_.wins.push_back({R, 0, false}); }

    std::vector<Step> steps(size_t n) {
        std::vector<Step> out;
        out.push_back({pl::Writer().u32(R).u8(0).u16(0).u16(0).u16(kRootW).u16(kRootH).u8(24).packet(1),
                       [](Xvfb&) { return seqs(0, 0); }, "name the root"});
        while (out.size() < n + 1) {
            const int k = r_.below(100);
            if (k < 20 || model_.alive(false).size() < 4) {
                out.push_back(create());
                // Most new windows are mapped at once, as a session maps them.
                if (r_.chance(60) && out.size() < n + 1) out.push_back(mapOrUnmapId(true, model_.next));
            } else if (k < 38)
                out.push_back(configure());
            else if (k < 55)
                out.push_back(mapOrUnmap(true));
            else if (k < 59)
                out.push_back(mapOrUnmap(false));
            else if (k < 67)
                out.push_back(shapeOnly());
            else if (k < 74)
                out.push_back(reparent());
            else if (k < 81) {
                out.push_back(changeAttrs());
                // A new background is shown by the clear a client sends after it (what
                // a window shows of an old background is the server's choice).
                if (changedBackground_ && out.size() < n + 1) out.push_back(clear(changedBackground_));
            }
            else if (k < 89)
                out.push_back(manipulate(ManipMapSubwindows));
            else if (k < 91)
                out.push_back(manipulate(ManipUnmapSubwindows));
            else if (k < 92)
                out.push_back(manipulate(ManipDestroySubwindows));
            else
                out.push_back(createInput());
        }
        return out;
    }
    Model& model() { return model_; }

private:
    Step create() {
        const uint32_t parent = model_.pick(r_, true);
        const uint32_t id = ++model_.next;
        const int16_t x = int16_t(r_.range(-20, 280)), y = int16_t(r_.range(-20, 180));
        const uint16_t w = uint16_t(r_.range(r_.chance(3) ? 0 : 1, 90)), h = uint16_t(r_.range(1, 70));
        const uint16_t bw = uint16_t(r_.below(4));
        const AttrChoice a = randomAttrs(r_, false, true);
        const Win* p = model_.find(parent);
        // Refused by both: under an input-only parent, a width of 0.
        if (!(p && p->inputOnly) && w > 0) model_.wins.push_back({id, parent, false});
        return {createSubwindow(id, parent, 0, x, y, w, h, bw, 0, a.bytes),
                [=](Xvfb& v) {
                    const unsigned s = xcb_create_window(v.c, XCB_COPY_FROM_PARENT, v.make(id), v.xid(parent), x, y, w,
                                                         h, bw, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                                                         a.xMask, a.xValues.data())
                                           .sequence;
                    return seqs(s, s);
                },
                "create"};
    }
    Step createInput() {
        const uint32_t parent = model_.pick(r_, true);
        const uint32_t id = ++model_.next;
        const int16_t x = int16_t(r_.range(-20, 280)), y = int16_t(r_.range(-20, 180));
        const uint16_t w = uint16_t(r_.range(1, 120)), h = uint16_t(r_.range(1, 100));
        const AttrChoice a = randomAttrs(r_, true, true);
        model_.wins.push_back({id, parent, true});
        pl::Bytes attrs = a.bytes;
        if (attrs.size() == 4 && a.xMask == 0) attrs.clear();
        return {createInputWindow(id, parent, x, y, w, h, attrs),
                [=](Xvfb& v) {
                    const unsigned s = xcb_create_window(v.c, 0, v.make(id), v.xid(parent), x, y, w, h, 0,
                                                         XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, a.xMask,
                                                         a.xValues.data())
                                           .sequence;
                    return seqs(s, s);
                },
                "create input-only"};
    }
    Step clear(uint32_t id) {
        return {pl::Writer().u32(id).u16(0).u16(0).u16(0).u16(0).packet(75),
                [=](Xvfb& v) {
                    const unsigned s = xcb_clear_area(v.c, 0, v.xid(id), 0, 0, 0, 0).sequence;
                    return seqs(s, s);
                },
                "clear"};
    }
    Step changeAttrs() {
        const uint32_t id = model_.pick(r_, false);
        const Win* w = model_.find(id);
        const AttrChoice a = randomAttrs(r_, w && w->inputOnly, false);
        changedBackground_ = (a.xMask & XCB_CW_BACK_PIXEL) ? id : 0;
        return {changeAttributes(id, a.bytes),
                [=](Xvfb& v) {
                    if (!a.xMask) return seqs(0, 0);
                    const unsigned s = xcb_change_window_attributes(v.c, v.xid(id), a.xMask, a.xValues.data()).sequence;
                    return seqs(s, s);
                },
                "change attributes"};
    }
    // The shapes of a configure, as the X requests that follow it.
    static unsigned xvfbShapes(Xvfb& v, uint32_t id, uint32_t bits, bool remove, const std::vector<Box>& boxes) {
        unsigned last = 0;
        std::vector<xcb_rectangle_t> rects;
        for (const Box& b : boxes)
            rects.push_back({b.x1, b.y1, uint16_t(b.x2 - b.x1), uint16_t(b.y2 - b.y1)});
        for (uint32_t bit : {kShapeClipBit, kShapeBoundingBit, kShapeInputBit}) {
            if (!(bits & bit)) continue;
            const uint8_t kind = bit == kShapeClipBit       ? XCB_SHAPE_SK_CLIP
                                 : bit == kShapeBoundingBit ? XCB_SHAPE_SK_BOUNDING
                                                            : XCB_SHAPE_SK_INPUT;
            if (remove)
                last = xcb_shape_mask(v.c, XCB_SHAPE_SO_SET, kind, v.xid(id), 0, 0, XCB_NONE).sequence;
            else
                last = xcb_shape_rectangles(v.c, XCB_SHAPE_SO_SET, kind, XCB_CLIP_ORDERING_UNSORTED, v.xid(id), 0, 0,
                                            uint32_t(rects.size()), rects.data())
                           .sequence;
        }
        return last;
    }
    uint32_t randomShapeBits() {
        uint32_t bits = 0;
        if (r_.chance(40)) bits |= kShapeBoundingBit;
        if (r_.chance(25)) bits |= kShapeClipBit;
        if (r_.chance(25)) bits |= kShapeInputBit;
        return bits;
    }
    Step configure() {
        const uint32_t id = model_.pick(r_, false);
        const Win* w = model_.find(id);
        std::map<int, uint32_t> values;
        if (r_.chance(50)) values[0] = uint16_t(int16_t(r_.range(-30, 290)));
        if (r_.chance(50)) values[1] = uint16_t(int16_t(r_.range(-30, 190)));
        if (r_.chance(40)) values[2] = uint32_t(r_.range(r_.chance(3) ? 0 : 1, 130));
        if (r_.chance(40)) values[3] = uint32_t(r_.range(1, 110));
        if (r_.chance(20) && !(w && w->inputOnly)) values[4] = uint32_t(r_.below(5));
        if (r_.chance(35)) {
            values[6] = uint32_t(r_.below(5));
            // A sibling now and then (one of the same parent, or now and then another
            // window, which both refuse).
            if (r_.chance(50)) {
                std::vector<uint32_t> sibs;
                for (uint32_t s : model_.alive(false))
                    if (s != id && model_.find(s)->parent == (w ? w->parent : R)) sibs.push_back(s);
                if (!sibs.empty() && !r_.chance(10))
                    values[5] = sibs[size_t(r_.below(int(sibs.size())))];
                else if (r_.chance(30))
                    values[5] = model_.pick(r_, true);
            }
        }
        uint32_t bits = r_.chance(30) ? randomShapeBits() : 0;
        const bool remove = bits && r_.chance(25);
        const std::vector<Box> boxes = bits && !remove ? randomBoxes(r_) : std::vector<Box>{};
        pl::Bytes list = remove ? pl::Bytes{0} : boxList(boxes);
        return {winreq::configure(id, values, bits, list),
                [=](Xvfb& v) {
                    unsigned first = 0, last = 0;
                    if (!values.empty()) {
                        uint16_t mask = 0;
                        std::vector<uint32_t> xv;
                        for (const auto& [bit, val] : values) {
                            mask |= uint16_t(1u << bit);
                            uint32_t x = val;
                            if (bit <= 1) x = uint32_t(int32_t(int16_t(uint16_t(val))));
                            if (bit == 5) x = v.xid(val);
                            xv.push_back(x);
                        }
                        first = last = xcb_configure_window(v.c, v.xid(id), mask, xv.data()).sequence;
                    }
                    if (bits) {
                        last = xvfbShapes(v, id, bits, remove, boxes);
                        if (!first) first = last - unsigned(__builtin_popcount(bits)) + 1;
                    }
                    return seqs(first, last);
                },
                "configure"};
    }
    Step shapeOnly() {
        const uint32_t id = model_.pick(r_, false);
        uint32_t bits = randomShapeBits();
        if (!bits) bits = kShapeBoundingBit;
        const bool remove = r_.chance(30);
        const std::vector<Box> boxes = remove ? std::vector<Box>{} : randomBoxes(r_);
        return {winreq::configure(id, {}, bits, remove ? pl::Bytes{0} : boxList(boxes)),
                [=](Xvfb& v) {
                    const unsigned last = xvfbShapes(v, id, bits, remove, boxes);
                    return seqs(last - unsigned(__builtin_popcount(bits)) + 1, last);
                },
                "shape"};
    }
    Step mapOrUnmap(bool map) { return mapOrUnmapId(map, model_.pick(r_, false)); }
    Step mapOrUnmapId(bool map, uint32_t id) {
        return {map ? mapWindow(id) : unmapWindow(id),
                [=](Xvfb& v) {
                    const unsigned s = (map ? xcb_map_window(v.c, v.xid(id)) : xcb_unmap_window(v.c, v.xid(id))).sequence;
                    return seqs(s, s);
                },
                map ? "map" : "unmap"};
    }
    Step reparent() {
        const uint32_t id = model_.pick(r_, false);
        const uint32_t parent = model_.pick(r_, true);
        const int16_t x = int16_t(r_.range(-20, 200)), y = int16_t(r_.range(-20, 150));
        Win* w = model_.find(id);
        Win* p = model_.find(parent);
        const bool refused = !w || !p || model_.inside(parent, id) || (p->inputOnly && !w->inputOnly);
        if (!refused) w->parent = parent;
        return {winreq::reparent(id, parent, x, y),
                [=](Xvfb& v) {
                    const unsigned s = xcb_reparent_window(v.c, v.xid(id), v.xid(parent), x, y).sequence;
                    return seqs(s, s);
                },
                "reparent"};
    }
    Step manipulate(uint8_t op) {
        // The root's children are all unmapped or destroyed only now and then.
        const uint32_t id = model_.pick(r_, op == ManipMapSubwindows ? r_.chance(20) : r_.chance(3));
        if (op == ManipDestroySubwindows) model_.destroyBelowAll(id);
        return {winreq::manipulate(op, id),
                [=](Xvfb& v) {
                    const xcb_window_t x = v.xid(id);
                    const unsigned s = (op == ManipMapSubwindows     ? xcb_map_subwindows(v.c, x)
                                        : op == ManipUnmapSubwindows ? xcb_unmap_subwindows(v.c, x)
                                                                     : xcb_destroy_subwindows(v.c, x))
                                           .sequence;
                    return seqs(s, s);
                },
                op == ManipMapSubwindows ? "map subwindows" : op == ManipUnmapSubwindows ? "unmap subwindows"
                                                                                          : "destroy subwindows"};
    }

    Rng r_;
    Model model_;
    uint32_t changedBackground_ = 0;
};

// ---- What is compared ------------------------------------------------------------------

struct Rects {
    std::vector<std::array<int, 4>> r;  // x, y, width, height
    bool operator==(const Rects& o) const { return r == o.r; }
};
std::ostream& operator<<(std::ostream& o, const Rects& rs) {
    for (const auto& r : rs.r) o << "[" << r[0] << "," << r[1] << " " << r[2] << "x" << r[3] << "]";
    return o;
}

struct WinState {
    bool exists = false;
    std::vector<uint32_t> children;  // ours' ids, bottom first (as QueryTree lists them)
    int x = 0, y = 0, width = 0, height = 0, border = 0;
    int cls = 0, bitGravity = 0, winGravity = 0, backingStore = 0, overrideRedirect = 0, saveUnder = 0, mapState = 0;
    Rects shapes[3];  // bounding, clip, input
    int absX = 0, absY = 0;  // ours: the inside on the screen (for failure messages)
    uint32_t background = 0, borderPixel = 0;
};

std::string describe(const WinState& s) {
    std::ostringstream o;
    o << s.x << "," << s.y << " " << s.width << "x" << s.height << " bw " << s.border << " class " << s.cls
      << " gravity " << s.bitGravity << "/" << s.winGravity << " bs " << s.backingStore << " or "
      << s.overrideRedirect << " su " << s.saveUnder << " map " << s.mapState << " children";
    for (uint32_t c : s.children) o << " " << std::hex << c << std::dec;
    for (int k = 0; k < 3; k++) o << " shape" << k << " " << s.shapes[k];
    return o.str();
}
bool operator==(const WinState& a, const WinState& b) { return describe(a) == describe(b) && a.exists == b.exists; }

Rects rectsOf(RegionPtr region, WindowPtr w, int kind) {
    Rects out;
    if (!region) {
        // An unshaped window: what X.Org reports for it, the inside for the clip
        // shape, else a box from the border's corner whose size is the inside plus one
        // border width (X.Org's own convention for the default).
        const int bw = kind == ShapeClip ? 0 : w->borderWidth;
        out.r.push_back({-bw, -bw, w->drawable.width + bw, w->drawable.height + bw});
        return out;
    }
    for (const Box& b : regionBoxes(region)) out.r.push_back({b.x1, b.y1, b.x2 - b.x1, b.y2 - b.y1});
    return out;
}

WinState oursOf(uint32_t id) {
    WinState s;
    WindowPtr w = nullptr;
    if (dixLookupWindow(&w, id, serverClient, DixReadAccess) != Success) return s;
    s.exists = true;
    for (WindowPtr c = w->lastChild; c; c = c->prevSib) s.children.push_back(uint32_t(c->drawable.id));
    const int bw = w->borderWidth;
    s.x = w->parent ? w->drawable.x - w->parent->drawable.x - bw : 0;
    s.y = w->parent ? w->drawable.y - w->parent->drawable.y - bw : 0;
    s.width = w->drawable.width;
    s.height = w->drawable.height;
    s.border = bw;
    s.cls = w->drawable.c_class;
    s.bitGravity = w->bitGravity;
    s.winGravity = w->winGravity;
    s.backingStore = w->backingStore;
    s.overrideRedirect = w->overrideRedirect;
    s.saveUnder = w->saveUnder;
    s.mapState = w->mapped ? (w->realized ? 2 : 1) : 0;
    s.absX = w->drawable.x;
    s.absY = w->drawable.y;
    s.background = w->backgroundState == BackgroundPixel ? uint32_t(w->background.pixel) : 0xFF000000u;
    s.borderPixel = w->borderIsPixel ? uint32_t(w->border.pixel) : 0xFF000000u;
    if (w->parent) {
        s.shapes[0] = rectsOf(wBoundingShape(w), w, ShapeBounding);
        s.shapes[1] = rectsOf(wClipShape(w), w, ShapeClip);
        s.shapes[2] = rectsOf(wInputShape(w), w, ShapeInput);
    }
    return s;
}

WinState theirsOf(Xvfb& v, uint32_t id, const std::map<uint32_t, uint32_t>& back) {
    WinState s;
    const xcb_window_t x = v.xid(id);
    auto* tree = xcb_query_tree_reply(v.c, xcb_query_tree(v.c, x), nullptr);
    auto* geo = xcb_get_geometry_reply(v.c, xcb_get_geometry(v.c, x), nullptr);
    auto* attr = xcb_get_window_attributes_reply(v.c, xcb_get_window_attributes(v.c, x), nullptr);
    if (tree && geo && attr) {
        s.exists = true;
        const xcb_window_t* kids = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); i++) {
            auto it = back.find(kids[i]);
            s.children.push_back(it == back.end() ? kids[i] : it->second);
        }
        s.x = id == R ? 0 : geo->x;
        s.y = id == R ? 0 : geo->y;
        s.width = geo->width;
        s.height = geo->height;
        s.border = geo->border_width;
        s.cls = attr->_class;
        s.bitGravity = attr->bit_gravity;
        s.winGravity = attr->win_gravity;
        s.backingStore = attr->backing_store;
        s.overrideRedirect = attr->override_redirect;
        s.saveUnder = attr->save_under;
        s.mapState = attr->map_state;
        if (id != R) {
            const uint8_t kinds[3] = {XCB_SHAPE_SK_BOUNDING, XCB_SHAPE_SK_CLIP, XCB_SHAPE_SK_INPUT};
            for (int k = 0; k < 3; k++) {
                auto* rr = xcb_shape_get_rectangles_reply(v.c, xcb_shape_get_rectangles(v.c, x, kinds[k]), nullptr);
                if (!rr) continue;
                const xcb_rectangle_t* p = xcb_shape_get_rectangles_rectangles(rr);
                for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(rr); i++)
                    s.shapes[k].r.push_back({p[i].x, p[i].y, p[i].width, p[i].height});
                free(rr);
            }
        }
    }
    free(tree);
    free(geo);
    free(attr);
    return s;
}

// Our side at the end of the stream, read on the engine thread.
struct OursRead {
    std::map<uint32_t, WinState> windows;
    std::vector<uint8_t> root;
    std::atomic<bool> done{false};
};

std::vector<uint8_t> rootImage() {
    std::vector<uint8_t> out(size_t(kRootW) * kRootH * 4 + 4);
    WindowPtr root = nullptr;
    if (dixLookupWindow(&root, R, serverClient, DixReadAccess) != Success) return {};
    root->drawable.pScreen->GetImage(&root->drawable, 0, 0, kRootW, kRootH, XCB_IMAGE_FORMAT_Z_PIXMAP, ~0ul,
                                     reinterpret_cast<char*>(out.data()));
    out.resize(out.size() - 4);
    return out;
}

// Runs the packets from the scripted server into our handlers (a probe last reads
// the state), and returns the error reports by sequence number.
std::map<uint64_t, int> runOurs(const std::vector<pl::Packet>& packetsIn, const std::function<void()>& read) {
    TwinScenario sc;
    sc.ours(read);
    std::vector<pl::Packet> packets = packetsIn;
    packets.push_back(sc.packets().back());
    packets.push_back(pl::empty(39));
    TwinScenario::current() = &sc;
    const PlovaHandlerLayer layer = twinLayer(ddxHandlerLayer());
    FakeSessionServer fake("[{\"op\":\"send_raw\",\"hex\":\"" + pl::hex(pl::frameAll(packets)) +
                           "\"},{\"op\":\"expect\",\"minor\":6,\"timeout\":120},{\"op\":\"close\"}]");
    std::map<uint64_t, int> reports;
    EXPECT_GT(fake.port(), 0);
    if (fake.port() <= 0) return reports;
    {
        PlovaSession session(fake.port(), &layer, nullptr, false);
        EXPECT_TRUE(session.ok());
        EXPECT_EQ(fake.wait(std::chrono::seconds(120)), 0);
        session.stop();
    }
    TwinScenario::current() = nullptr;
    drainSignals();
    for (const auto& line : fake.logLines()) {
        cJSON* j = cJSON_Parse(line.c_str());
        if (!j) continue;
        cJSON* r = cJSON_GetObjectItem(j, "request");
        if (r && cJSON_GetObjectItem(r, "minor") && cJSON_GetObjectItem(r, "minor")->valueint == 89)
            reports[uint64_t(cJSON_GetObjectItem(r, "sequence")->valuedouble)] =
                cJSON_GetObjectItem(r, "result")->valueint;
        cJSON_Delete(j);
    }
    return reports;
}

// An Xvfb with SHAPE and Composite for each test; the random sequences run once per
// seed, the fixed rows once.
template <typename Base>
class XvfbTest : public Base {
protected:
    void SetUp() override { ASSERT_TRUE(x.start()) << "Xvfb with SHAPE and Composite: " << x.server.log(); }
    Xvfb x;
};
using WindowRequestsXvfb = XvfbTest<::testing::TestWithParam<int>>;
using WindowRequestsXvfbRows = XvfbTest<::testing::Test>;

TEST_P(WindowRequestsXvfb, RandomSequenceAgreesWithXvfb) {
    Generator gen{uint64_t(GetParam())};
    const char* n = getenv("QOR_TEST_WINDOW_STEPS");  // a shorter sequence, by hand
    const std::vector<Step> steps = gen.steps(n ? size_t(atoi(n)) : 500);
    if (n && getenv("QOR_TEST_WINDOW_SEEDS"))
        for (size_t i = getenv("QOR_TEST_WINDOW_ALL") ? 0 : steps.size() > 6 ? steps.size() - 6 : 0; i < steps.size(); i++)
            printf("step %zu: %s %s\n", i, steps[i].what.c_str(), pl::hex(steps[i].packet.payload).c_str());

    // Xvfb: the requests, their sequence ranges, then the state.
    std::vector<std::pair<unsigned, unsigned>> ranges;
    for (const Step& s : steps) ranges.push_back(s.xvfb(x));
    xcb_flush(x.c);
    std::map<size_t, int> xvfbErrors;  // by step
    free(xcb_get_input_focus_reply(x.c, xcb_get_input_focus(x.c), nullptr));
    while (xcb_generic_event_t* ev = xcb_poll_for_event(x.c)) {
        if (ev->response_type == 0) {
            auto* e = reinterpret_cast<xcb_generic_error_t*>(ev);
            for (size_t i = 0; i < ranges.size(); i++)
                if (ranges[i].first && e->full_sequence >= ranges[i].first && e->full_sequence <= ranges[i].second &&
                    !xvfbErrors.count(i))
                    xvfbErrors[i] = e->error_code;
        }
        free(ev);
    }
    std::map<uint32_t, uint32_t> back;
    for (const auto& [ours, theirs] : x.ids) back[theirs] = ours;
    std::vector<uint32_t> all;
    for (uint32_t id = R; id <= gen.model().next; id++) all.push_back(id);
    std::map<uint32_t, WinState> theirs;
    for (uint32_t id : all) theirs[id] = theirsOf(x, id, back);
    auto* img = xcb_get_image_reply(
        x.c, xcb_get_image(x.c, XCB_IMAGE_FORMAT_Z_PIXMAP, x.root, 0, 0, kRootW, kRootH, ~0u), nullptr);
    ASSERT_NE(img, nullptr);
    std::vector<uint8_t> theirRoot(xcb_get_image_data(img), xcb_get_image_data(img) + xcb_get_image_data_length(img));
    free(img);

    // Ours, in single-window mode.
    std::vector<pl::Packet> packets;
    for (const Step& s : steps) packets.push_back(s.packet);
    DeviceScreenServer server(kRootW, kRootH);
    OursRead read;
    const auto reports = runOurs(packets, [&] {
        // The border repaints that new window pixmaps queue run before the screen is
        // read, as the refresh runs them before it sends pixels (Xvfb runs its queue
        // whenever it waits for requests).
        ProcessWorkQueue();
        for (uint32_t id : all) read.windows[id] = oursOf(id);
        read.root = rootImage();
        read.done = true;
    });
    ASSERT_TRUE(read.done.load());

    // The error codes where both refused; the refusals of one side alone.
    int both = 0, mismatched = 0, oneSided = 0;
    for (size_t i = 0; i < steps.size(); i++) {
        auto o = reports.find(uint64_t(i + 1));
        auto t = xvfbErrors.find(i);
        if (o != reports.end() && t != xvfbErrors.end()) {
            both++;
            if (o->second != t->second && mismatched++ < 5)
                ADD_FAILURE() << "step " << i << " (" << steps[i].what << "): ours " << o->second << ", Xvfb's "
                              << t->second;
        } else if ((o != reports.end()) != (t != xvfbErrors.end()) && oneSided++ < 5) {
            ADD_FAILURE() << "step " << i << " (" << steps[i].what << " " << pl::hex(steps[i].packet.payload) << ") refused by "
                          << (o != reports.end() ? "ours alone: " + std::to_string(o->second)
                                                 : "Xvfb alone: " + std::to_string(t->second));
        }
    }
    if (!n) {
        EXPECT_GT(both, 0) << "the sequence should hold requests both refuse";
    }

    int differ = 0;
    size_t existing = 0;
    for (uint32_t id : all) {
        const WinState& o = read.windows[id];
        const WinState& t = theirs[id];
        existing += o.exists;
        if (!(o == t) && differ++ < 5)
            ADD_FAILURE() << "window " << std::hex << id << std::dec << "\n  ours:  " << describe(o)
                          << "\n  Xvfb's: " << describe(t);
    }
    if (!n) {
        EXPECT_GT(existing, 10u);
    }

    // The sequence is worth comparing: windows on the screen, shapes among them.
    int viewable = 0, shaped = 0;
    for (const auto& [id, st] : read.windows) {
        viewable += st.mapState == 2;
        shaped += st.exists && id != R && st.shapes[0].r.size() + st.shapes[1].r.size() + st.shapes[2].r.size() > 3;
    }
    if (!n) {
        EXPECT_GT(viewable, 3);
        EXPECT_GT(shaped, 2);
    }
    if (getenv("QOR_TEST_WINDOW_SEEDS")) printf("viewable %d, shaped %d\n", viewable, shaped);

    ASSERT_EQ(read.root.size(), theirRoot.size());
    std::set<uint32_t> colours;
    for (int y = 0; y < kRootH; y++)
        for (int xx = 0; xx < kRootW; xx++) colours.insert(twinPixel(theirRoot.data(), kRootW, 24, xx, y));
    if (!n) {
        EXPECT_GT(colours.size(), 1u) << "the root shows the windows";
    }
    if (getenv("QOR_TEST_WINDOW_SEEDS")) printf("colours %zu\n", colours.size());
    int pixels = 0, fx = -1, fy = -1;
    for (int y = 0; y < kRootH; y++)
        for (int xx = 0; xx < kRootW; xx++) {
            const uint32_t a = twinPixel(read.root.data(), kRootW, 24, xx, y);
            const uint32_t b = twinPixel(theirRoot.data(), kRootW, 24, xx, y);
            if (a != b && !pixels++) {
                fx = xx;
                fy = y;
            }
            if (a != b && pixels <= 12 && getenv("QOR_TEST_WINDOW_SEEDS"))
                printf("(%d,%d) ours %06x Xvfb's %06x\n", xx, y, a, b);
        }
    std::string png;
    if (pixels) {
        // Ours left, Xvfb's right.
        std::vector<uint8_t> rgb(size_t(kRootW) * kRootH * 6);
        for (int y = 0; y < kRootH; y++)
            for (int xx = 0; xx < kRootW; xx++)
                for (int side = 0; side < 2; side++) {
                    const uint32_t p = twinPixel((side ? theirRoot : read.root).data(), kRootW, 24, xx, y);
                    uint8_t* d = &rgb[(size_t(y) * kRootW * 2 + size_t(side) * kRootW + size_t(xx)) * 3];
                    d[0] = uint8_t(p >> 16), d[1] = uint8_t(p >> 8), d[2] = uint8_t(p);
                }
        png = std::string(QOR_BINARY_DIR) + "/window-requests-" + std::to_string(GetParam()) + ".png";
        if (!writePng(png, kRootW * 2, kRootH, rgb)) png.clear();
    }
    if (pixels && getenv("QOR_TEST_WINDOW_SEEDS"))
        for (const auto& [id, st] : read.windows)
            if (st.exists && (getenv("QOR_TEST_WINDOW_ALL") || (st.mapState == 2 && fx >= st.absX - st.border && fx < st.absX + st.width + st.border &&
                fy >= st.absY - st.border && fy < st.absY + st.height + st.border)))
                printf("%x at %d,%d bg %06x border %06x: %s\n", id, st.absX, st.absY, st.background, st.borderPixel,
                       describe(st).c_str());
    EXPECT_EQ(pixels, 0) << "root pixels differ, the first at (" << fx << ", " << fy << ")"
                         << (png.empty() ? "" : " (ours left, Xvfb's right: " + png + ")");
}

// ---- Fault rows, properties and the frame extents ------------------------------------

// Boxes out of band order and overlapping give the shape Xvfb makes of the same
// rectangles with unsorted ordering, for each kind.
TEST_F(WindowRequestsXvfbRows, UnorderedBoxesGiveXvfbsShape) {
    const std::vector<Box> boxes = {{30, 40, 50, 60}, {0, 0, 20, 20}, {10, 10, 40, 30}, {5, 50, 45, 55},
                                    {-5, 15, 12, 18}, {0, 0, 20, 20}};
    std::vector<xcb_rectangle_t> rects;
    for (const Box& b : boxes) rects.push_back({b.x1, b.y1, uint16_t(b.x2 - b.x1), uint16_t(b.y2 - b.y1)});
    const uint32_t id = B + 2;
    const uint32_t win = x.make(id);
    const uint32_t v[] = {0x336699};
    xcb_create_window(x.c, XCB_COPY_FROM_PARENT, win, x.root, 10, 10, 60, 70, 2, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, v);
    for (uint8_t kind : {XCB_SHAPE_SK_BOUNDING, XCB_SHAPE_SK_CLIP, XCB_SHAPE_SK_INPUT})
        xcb_shape_rectangles(x.c, XCB_SHAPE_SO_SET, kind, XCB_CLIP_ORDERING_UNSORTED, win, 0, 0,
                             uint32_t(rects.size()), rects.data());
    xcb_map_window(x.c, win);
    std::map<uint32_t, uint32_t> back = {{win, id}};
    const WinState theirs = theirsOf(x, id, back);

    WindowServer s(WindowManager::SINGLE, false);
    ASSERT_EQ(s.run(createSubwindow(id, WindowServer::kRoot, 0, 10, 10, 60, 70, 2, 0, Attrs().set(1, 0x336699).bytes())),
              0);
    ASSERT_EQ(s.run(configure(id, {}, kShapeBoundingBit | kShapeClipBit | kShapeInputBit, boxList(boxes))), 0);
    ASSERT_EQ(s.run(mapWindow(id)), 0);
    const WinState ours = oursOf(id);
    for (int k = 0; k < 3; k++) EXPECT_EQ(ours.shapes[k], theirs.shapes[k]) << "kind " << k;
    EXPECT_GT(ours.shapes[0].r.size(), 3u);
}

// The properties SetProperty stores are the ones Xvfb keeps after ChangeProperty with
// the same values (atoms compared by name), and the title and minimise signals follow.
TEST_F(WindowRequestsXvfbRows, PropertiesEqualXvfbsAndRaiseTheirSignals) {
    WindowServer s;  // multiple windows under the local window manager
    const uint32_t id = B + 2;
    ASSERT_EQ(s.run(createSubwindow(id, WindowServer::kRoot, 0, 10, 10, 60, 70, 0, 0)), 0);
    ASSERT_EQ(s.run(mapWindow(id)), 0);
    s.rename(id, "app");
    const uint32_t win = x.make(id);
    xcb_create_window(x.c, XCB_COPY_FROM_PARENT, win, x.root, 10, 10, 60, 70, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    s.take();

    const Atom custom = MakeAtom("QOR_CUSTOM", 10, TRUE);
    const Atom utf8 = MakeAtom("UTF8_STRING", 11, TRUE);
    auto xatom = [&](Atom ours) {
        const char* name = NameForAtom(ours);
        auto* r = xcb_intern_atom_reply(x.c, xcb_intern_atom(x.c, 0, uint16_t(strlen(name)), name), nullptr);
        const uint32_t a = r ? r->atom : 0;
        free(r);
        return a;
    };
    struct Row {
        uint8_t format;
        Atom property, type;
        pl::Bytes data;
        std::vector<std::string> signals;
    };
    auto text = [](const std::string& t) { return pl::Bytes(t.begin(), t.end()); };
    const std::vector<Row> rows = {
        {8, XA_WM_NAME, 31, text("Editor"), {"title app \"Editor\""}},
        {8, XA_NET_WM_NAME, utf8, text("Editor \xc3\xa9"), {"title app \"Editor \xc3\xa9\""}},
        {16, custom, 19, pl::Bytes{1, 0, 2, 0, 3, 0, 9}, {}},  // 13 + 7 bytes: 3 items
        {32, custom, 6, words({1, 2, 3, 0xFFFFFFFF}), {}},
        {8, XA_WM_ICON_NAME, 31, text(""), {}},
        {32, XA_WM_HINTS, 35, words({2, 0, 1}), {}},
        {8, XA_WM_CLASS, 31, pl::Bytes{'e', 0, 'E', 0}, {}},
        {32, XA_WM_STATE, XA_WM_STATE, words({3, 0}), {"minimize app", "title app \"Editor \xc3\xa9\""}},
        // A format-8 state of one byte is no iconic state: the caption is refreshed,
        // nothing is minimised.
        {8, XA_WM_STATE, XA_WM_STATE, pl::Bytes{3}, {"title app \"Editor \xc3\xa9\""}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(NameForAtom(r.property));
        ASSERT_EQ(s.run(setProperty(r.format, id, r.property, r.type, r.data)), 0);
        const auto log = s.take();
        for (const auto& want : r.signals) EXPECT_NE(std::find(log.begin(), log.end(), want), log.end()) << want;
        for (const auto& l : log) {
            if (l.rfind("title", 0) == 0 || l.rfind("minimize", 0) == 0) {
                EXPECT_NE(std::find(r.signals.begin(), r.signals.end(), l), r.signals.end()) << l;
            }
        }
        const uint32_t units = uint32_t(r.data.size() / (r.format / 8));
        xcb_change_property(x.c, XCB_PROP_MODE_REPLACE, win, xatom(r.property), xatom(r.type), r.format, units,
                            r.data.data());
        auto* got = xcb_get_property_reply(
            x.c, xcb_get_property(x.c, 0, win, xatom(r.property), XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20), nullptr);
        ASSERT_NE(got, nullptr);
        PropertyPtr p = FindProp(s.win(id), r.property);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(got->format, p->format);
        EXPECT_EQ(got->type, xatom(p->type));
        EXPECT_EQ(uint32_t(got->value_len), p->size);
        const auto* bytes = static_cast<const uint8_t*>(xcb_get_property_value(got));
        const size_t n = size_t(p->size) * (p->format / 8);
        ASSERT_EQ(size_t(xcb_get_property_value_length(got)), n);
        EXPECT_EQ(pl::Bytes(bytes, bytes + n), pl::Bytes(static_cast<const uint8_t*>(p->data),
                                                         static_cast<const uint8_t*>(p->data) + n));
        free(got);
    }
}

// Under the local window manager the frame-extents request goes to the server as the
// session's server reads it, byte for byte.
TEST(WindowRequestsSession, FrameExtentsRequestOverTcp) {
    DeviceScreenServer server(kRootW, kRootH);
    fWindowManager = WindowManager::NATIVE;
    const EngineGuiCalls saved = engineGuiCalls;
    engineGuiCalls.qorgtkGetWindowCaptionHeight = [] { return 27; };
    const std::vector<pl::Packet> packets = {
        pl::Writer().u32(R).u8(0).u16(0).u16(0).u16(kRootW).u16(kRootH).u8(24).packet(1),
        createSubwindow(B + 2, R, 0, 5, 5, 40, 30, 1, 0), mapWindow(B + 2),
        manipulate(ManipRequestFrameExtents, B + 2), pl::empty(39)};
    FakeSessionServer fake("[{\"op\":\"send_raw\",\"hex\":\"" + pl::hex(pl::frameAll(packets)) +
                           "\"},{\"op\":\"expect\",\"minor\":6,\"timeout\":60},{\"op\":\"close\"}]");
    ASSERT_GT(fake.port(), 0);
    {
        PlovaSession session(fake.port(), &ddxHandlerLayer(), nullptr, false);
        ASSERT_TRUE(session.ok());
        ASSERT_EQ(fake.wait(std::chrono::seconds(60)), 0);
        session.stop();
    }
    drainSignals();
    engineGuiCalls = saved;
    fWindowManager = WindowManager::SINGLE;
    const std::string want = pl::hex(pl::Writer()
                                         .u8(128).u8(65).u16(10).u32(B + 2).u32(81).u32(6).u8(32).u8(0).u16(0).u32(4)
                                         .u32(0).u32(0).u32(27).u32(0)
                                         .packet(0)
                                         .payload);
    int extents = 0;
    for (const auto& line : fake.logLines()) {
        cJSON* j = cJSON_Parse(line.c_str());
        if (!j) continue;
        cJSON* r = cJSON_GetObjectItem(j, "request");
        cJSON* minor = r ? cJSON_GetObjectItem(r, "minor") : nullptr;
        if (minor && minor->valueint == 65) {
            extents++;
            EXPECT_EQ(std::string(cJSON_GetObjectItem(r, "hex")->valuestring), want);
        }
        EXPECT_FALSE(minor && minor->valueint == 89) << line;
        cJSON_Delete(j);
    }
    EXPECT_EQ(extents, 1);
}

// Five sequences in CI (2 and 46 expose windows whose background is None after a move
// and a resize); QOR_TEST_WINDOW_SEEDS=n runs seeds 1 to n by hand instead
// (QOR_TEST_WINDOW_STEPS=k cuts them to their first k requests, which finds the
// request after which a comparison first fails).
std::vector<int> seeds() {
    const char* n = getenv("QOR_TEST_WINDOW_SEEDS");
    if (!n) return {1, 2, 3, 4, 46};
    std::vector<int> out;
    for (int i = 1; i <= std::max(1, atoi(n)); i++) out.push_back(i);
    return out;
}
INSTANTIATE_TEST_SUITE_P(Seeds, WindowRequestsXvfb, ::testing::ValuesIn(seeds()));

}  // namespace
}  // namespace qortest::winreq
