// The shadow window tree against Xvfb: random scripts of creations (with borders),
// configurations (positions, sizes, borders, the five stack modes with and without a
// sibling, refused masks), maps, unmaps and bounding and clip shapes are applied to
// the shadow tree and, through xcb, to real windows.  After every step the two agree
// on the stacking order (QueryTree), the map state (GetWindowAttributes), the
// position (TranslateCoordinates to the root) and the clipped sizes, which pixman
// computes from the real geometry and the shapes xcb-shape reads back.
#include <gtest/gtest.h>
#include <pixman.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <array>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../fuzz/shadow_harness.h"
#include "host_fixture.h"
#include "engine/desktop.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/shadow_tree.h"
#include "support/xvfb_server.h"

namespace {

using namespace qorx;

using Boxes = qorxtest::BoxList;
using qorxtest::boxesOf;

// Gives pixman regions the same list form that qorxtest::boxesOf gives shadow regions, so
// compare() can test the two for equality. That equality is list by list: the same area cut into
// different rectangles, or in another order, would count as a difference.
Boxes boxesOf(pixman_region16_t* r) {
    Boxes out;
    int n = 0;
    const pixman_box16_t* b = pixman_region_rectangles(r, &n);
    for (int i = 0; i < n; i++) out.push_back({b[i].x1, b[i].y1, b[i].x2, b[i].y2});
    return out;
}

// Writes one box as (x1,y1,x2,y2), so a region covering 10 by 5 pixels at the origin reads
// "(0,0,10,5)". A region without rectangles gives "empty", which keeps it visible in a failure
// message.
std::string text(const Boxes& boxes) {
    std::string s;
    for (const auto& b : boxes)
        s += "(" + std::to_string(b[0]) + "," + std::to_string(b[1]) + "," + std::to_string(b[2]) + "," +
             std::to_string(b[3]) + ")";
    return s.empty() ? "empty" : s;
}

// A pixman region that frees itself.
struct Pix {
    Pix() { pixman_region_init(&r); }
    Pix(int x1, int y1, int x2, int y2) {
        // The sizes are unsigned in pixman, so a reversed box is cut to width or height 0 first.
        // Without the clamp, x1 = 10 and x2 = 4 would turn -6 into a huge width.
        pixman_region_init_rect(&r, x1, y1, static_cast<unsigned>(std::max(0, x2 - x1)),
                                static_cast<unsigned>(std::max(0, y2 - y1)));
    }
    ~Pix() { pixman_region_fini(&r); }
    // A copied pixman_region16_t shares the rectangle storage of its source, and two destructors
    // would then free it twice. Owners that must move, as in compare(), hold a Pix through a
    // unique_ptr.
    Pix(const Pix&) = delete;
    Pix& operator=(const Pix&) = delete;
    pixman_region16_t r;
};

// What the real server holds of one window.
struct RealWindow {
    xcb_window_t id = 0, parent = 0;
    bool topLevel = false;
    int x = 0, y = 0, width = 0, height = 0, border = 0;  // x, y: absolute inside origin
    int mapState = 0;
    std::vector<xcb_window_t> children;  // bottom to top
    // Taken from the extents reply. They decide whether the rectangle lists below count at all,
    // since the server returns rectangles for unshaped windows too.
    bool boundingShaped = false, clipShaped = false;
    std::vector<xcb_rectangle_t> bounding, clip;
};

// Runs both sides in step. One server serves the whole suite, while each test gets its own
// connection, shadow screen and shadow root. The helpers create(), map(), unmap(), configure() and
// shape() apply one operation to the real and the shadow window under the same id, and compare()
// then reads the server back and checks the shadow tree against it. The real requests may stay
// buffered in xcb until then: waiting for the first reply flushes them, and the server handles one
// connection's requests in order.
class ShadowTreeReal : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        xvfb = new qortest::XvfbServer;
        // TearDown closes the only connection of a test. With -noreset the server does not reset
        // itself when its last client leaves, so the next test finds it as it was.
        ASSERT_TRUE(xvfb->start({"-noreset", "-screen", "0", "1024x768x24"})) << xvfb->log();
    }
    static void TearDownTestSuite() {
        delete xvfb;
        xvfb = nullptr;
    }
    void SetUp() override {
        x = xcb_connect(xvfb->display().c_str(), nullptr);
        ASSERT_EQ(xcb_connection_has_error(x), 0);
        const xcb_setup_t* setup = xcb_get_setup(x);
        root = xcb_setup_roots_iterator(setup).data->root;
        // Shadow windows are registered under the ids that xcb generates, so the mask has to come
        // from this server's setup, and before the first window is created.
        setRemoteIdMask(setup->resource_id_mask);
        setHostIdRange(0x10000000, 0x1FFFFF);
        resetHostToRemoteMap();
        screen = new qorxtest::ShadowScreen;
        // The window mode is a global that the tests overwrite, so it is kept here and put back in
        // TearDown.
        savedWm = xdt.wm;
        // The shadow root takes the id of the real root and the size given to the server with
        // -screen. It is mapped at once, as the real root is, because children count as realized
        // only under a mapped chain of parents.
        ShadowWindow* r = CreateWindow(root, 0, 0, 0, 1024, 768, 0, 24, 1);
        MapWindow(r);
    }
    void TearDown() override {
        delete screen;
        xdt.wm = savedWm;
        // Destroying a window destroys its subtree, so a later id in the list may already be gone.
        // The resulting errors belong to unchecked requests and end up in the event queue, which
        // is not read here.
        for (xcb_window_t w : made) xcb_destroy_window(x, w);
        // The round trip flushes the destroy requests and waits until the server has carried them
        // out. Otherwise the next test could still find these windows among the root's children.
        xcb_aux_sync();
        xcb_disconnect(x);
    }
    // GetInputFocus is used only because it has a reply: once that arrives, the server has
    // processed each request sent earlier on this connection.
    void xcb_aux_sync() { free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr)); }

    // Finds the shadow by the real window's id. The result is null when no window is registered
    // under it, which compare() reports as a difference.
    ShadowWindow* shadow(xcb_window_t w) { return static_cast<ShadowWindow*>(LookupResourceByType(RES_WINDOW, w)); }

    // The class is 1 for InputOutput and 2 for InputOnly. X refuses an InputOnly window with a
    // border, so callers pass bw 0 with class 2; otherwise only the shadow side would gain a
    // window.
    xcb_window_t create(xcb_window_t parent, int16_t wx, int16_t wy, uint16_t w, uint16_t h, uint16_t bw,
                        uint8_t cls = 1) {
        const xcb_window_t id = xcb_generate_id(x);
        xcb_create_window(x, XCB_COPY_FROM_PARENT, id, parent, wx, wy, w, h, bw, cls, XCB_COPY_FROM_PARENT, 0,
                          nullptr);
        CreateWindow(id, parent, wx, wy, w, h, bw, 0, cls);
        made.push_back(id);
        return id;
    }
    void map(xcb_window_t w) {
        xcb_map_window(x, w);
        MapWindow(shadow(w));
    }
    void unmap(xcb_window_t w) {
        xcb_unmap_window(x, w);
        UnmapWindow(shadow(w));
    }
    // Values in mask order, as the request carries them.
    void configure(xcb_window_t w, uint32_t mask, int16_t wx, int16_t wy, uint16_t width, uint16_t height,
                   uint16_t bw, xcb_window_t sibling, uint8_t mode) {
        // Indexed by mask bit: x is 0x01, y 0x02, width 0x04, height 0x08, border 0x10, sibling
        // 0x20 and stack mode 0x40. The last entry supplies a value for the undefined bit 0x80, so
        // that even a refused mask has one value per set bit. Negative positions are
        // sign-extended: -5 is sent as 0xFFFFFFFB.
        const uint32_t all[8] = {static_cast<uint32_t>(static_cast<int32_t>(wx)),
                                 static_cast<uint32_t>(static_cast<int32_t>(wy)), width, height, bw, sibling, mode, 0};
        uint32_t values[8];
        int n = 0;
        // The request carries values only for the bits that are set, lowest bit first. Mask 0x41
        // thus sends two values, x and then the stack mode.
        for (int bit = 0; bit < 8; bit++)
            if (mask & (1u << bit)) values[n++] = all[bit];
        xcb_configure_window(x, w, static_cast<uint16_t>(mask), values);
        // The shadow call takes each field in its own parameter, whatever the mask says, and has
        // to ignore those whose bit is clear.
        ConfigureWindow(w, mask, wx, wy, width, height, bw, sibling, mode);
    }
    // Sets (or with no rectangles removes) a bounding (0) or clip (1) shape.
    void shape(xcb_window_t w, int kind, const std::vector<xcb_rectangle_t>& rects) {
        ShadowWindow* s = shadow(w);
        // The shape regions live in the optional part, so it must exist before the reference to
        // one of its slots is taken below.
        ASSERT_TRUE(MakeWindowOptional(s));
        RegionPtr& slot = kind == 0 ? s->optional->boundingShape : s->optional->clipShape;
        // The slot owns its region. The old one is released and the slot cleared before either
        // branch, so a replaced shape does not leak and a removed one leaves no stale pointer.
        if (slot) RegionDestroy(slot);
        slot = nullptr;
        if (rects.empty()) {
            // Setting the mask None removes the shape. An empty rectangle list would instead set
            // an empty shape, which hides the whole window.
            xcb_shape_mask(x, XCB_SHAPE_SO_SET, kind == 0 ? XCB_SHAPE_SK_BOUNDING : XCB_SHAPE_SK_CLIP, w, 0, 0,
                           XCB_NONE);
            CheckWindowOptionalNeed(s);
        } else {
            // The rectangles are random, so they are declared unsorted; any stricter ordering
            // would be a false promise to the server.
            xcb_shape_rectangles(x, XCB_SHAPE_SO_SET, kind == 0 ? XCB_SHAPE_SK_BOUNDING : XCB_SHAPE_SK_CLIP,
                                 XCB_CLIP_ORDERING_UNSORTED, w, 0, 0, static_cast<uint32_t>(rects.size()),
                                 rects.data());
            std::vector<xRectangle> r;
            for (const auto& q : rects) r.push_back({q.x, q.y, q.width, q.height});
            slot = RegionFromRects(static_cast<int>(r.size()), r.data(), 0);
        }
        // Called after the slot has its final value, for a removal as well as for a new shape,
        // since the hook gets only the window and must find the shape there.
        s->drawable.ops->SetShape(s);
    }

    // Reads every window of the tree from the server, with round trips in flight
    // together.
    std::vector<RealWindow> readReal() {
        std::vector<RealWindow> all;
        std::vector<xcb_window_t> order{root};
        // Walks the tree breadth first: the list grows while it is read, so a parent comes before
        // its children, which compare() depends on. The loop uses an index because push_back may
        // move the storage.
        for (size_t i = 0; i < order.size(); i++) {
            RealWindow rw;
            rw.id = order[i];
            auto tree = xcb_query_tree(x, rw.id);
            auto attr = xcb_get_window_attributes(x, rw.id);
            auto geo = xcb_get_geometry(x, rw.id);
            // Geometry gives a window's outer corner relative to its parent. Translating the point
            // (0, 0) to the root gives the absolute inside origin instead, which is what
            // drawable.x and drawable.y are compared with.
            auto pos = xcb_translate_coordinates(x, rw.id, root, 0, 0);
            auto bs = xcb_shape_get_rectangles(x, rw.id, XCB_SHAPE_SK_BOUNDING);
            auto cs = xcb_shape_get_rectangles(x, rw.id, XCB_SHAPE_SK_CLIP);
            auto qe = xcb_shape_query_extents(x, rw.id);
            xcb_query_tree_reply_t* t = xcb_query_tree_reply(x, tree, nullptr);
            xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(x, attr, nullptr);
            xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(x, geo, nullptr);
            xcb_translate_coordinates_reply_t* p = xcb_translate_coordinates_reply(x, pos, nullptr);
            xcb_shape_get_rectangles_reply_t* b = xcb_shape_get_rectangles_reply(x, bs, nullptr);
            xcb_shape_get_rectangles_reply_t* c = xcb_shape_get_rectangles_reply(x, cs, nullptr);
            xcb_shape_query_extents_reply_t* e = xcb_shape_query_extents_reply(x, qe, nullptr);
            // A missing reply fails the test but does not stop the walk. The window is still
            // listed, with default values, and its children are not visited.
            EXPECT_TRUE(t && a && g && p && b && c && e);
            if (t && a && g && p && b && c && e) {
                rw.boundingShaped = e->bounding_shaped;
                rw.clipShaped = e->clip_shaped;
                rw.parent = t->parent;
                const xcb_window_t* kids = xcb_query_tree_children(t);
                rw.children.assign(kids, kids + xcb_query_tree_children_length(t));
                for (xcb_window_t k : rw.children) order.push_back(k);
                rw.mapState = a->map_state;
                rw.x = p->dst_x;
                rw.y = p->dst_y;
                rw.width = g->width;
                rw.height = g->height;
                rw.border = g->border_width;
                rw.topLevel = t->parent == root;
                const xcb_rectangle_t* br = xcb_shape_get_rectangles_rectangles(b);
                rw.bounding.assign(br, br + xcb_shape_get_rectangles_rectangles_length(b));
                const xcb_rectangle_t* cr = xcb_shape_get_rectangles_rectangles(c);
                rw.clip.assign(cr, cr + xcb_shape_get_rectangles_rectangles_length(c));
            }
            free(t);
            free(a);
            free(g);
            free(p);
            free(b);
            free(c);
            free(e);
            all.push_back(rw);
        }
        return all;
    }

    // The shape's rectangles moved to the window's inside origin on the screen.
    static void shapeRegion(const std::vector<xcb_rectangle_t>& rects, int dx, int dy, Pix* out) {
        // A shape rectangle at (5, 5) of 10 by 10 in a window whose inside starts at (100, 50)
        // becomes the box (105, 55, 115, 65). The rectangles may overlap; pixman merges them when
        // it builds the region.
        std::vector<pixman_box16_t> boxes;
        for (const auto& r : rects)
            boxes.push_back({static_cast<int16_t>(r.x + dx), static_cast<int16_t>(r.y + dy),
                             static_cast<int16_t>(r.x + dx + r.width), static_cast<int16_t>(r.y + dy + r.height)});
        // The target arrives as an initialised region, so its storage is released before it is
        // initialised again. An empty list gives an empty region.
        pixman_region_fini(&out->r);
        pixman_region_init_rects(&out->r, boxes.data(), static_cast<int>(boxes.size()));
    }

    // Compares every window; returns a description of the first difference.
    std::string compare() {
        const std::vector<RealWindow> real = readReal();
        // Holds the expected inside region of each window, computed from server data alone.
        // Children are clipped by these rather than by the shadow's own regions, so a wrong parent
        // in the shadow tree cannot make a wrong child look right.
        std::map<xcb_window_t, std::unique_ptr<Pix>> winSizes;
        winSizes[root] = std::make_unique<Pix>(0, 0, 1024, 768);
        std::string diff;
        // Keeps only the first message, because one wrong window often makes its descendants
        // differ too.
        auto note = [&diff](xcb_window_t w, const std::string& what) {
            if (diff.empty()) diff = "window " + std::to_string(w) + ": " + what;
        };
        for (const RealWindow& rw : real) {
            ShadowWindow* s = shadow(rw.id);
            if (!s) {
                note(rw.id, "no shadow");
                continue;
            }
            std::vector<xcb_window_t> ours;
            // QueryTree lists children bottom to top, while firstChild is the topmost shadow, so
            // the walk starts at lastChild and goes backwards.
            for (ShadowWindow* c = s->lastChild; c; c = c->prevSib) ours.push_back(c->drawable.remote_id);
            if (ours != rw.children) {
                std::string a, b;
                for (xcb_window_t w : ours) a += " " + std::to_string(w);
                for (xcb_window_t w : rw.children) b += " " + std::to_string(w);
                note(rw.id, "stacking (bottom first)" + a + " vs" + b);
            }
            if (rw.id == root) continue;
            // These are the protocol's map states: 0 unmapped, 1 mapped under an unmapped
            // ancestor, 2 mapped with its whole chain of ancestors mapped.
            const int state = !s->mapped() ? 0 : s->realized() ? 2 : 1;
            if (state != rw.mapState)
                note(rw.id, "map state " + std::to_string(state) + " vs " + std::to_string(rw.mapState));
            // An InputOnly window can have map state 2, but it shows nothing, so the shadow must
            // not call it viewable.
            if (s->viewable() != (rw.mapState == 2 && s->drawable.c_class == 1)) note(rw.id, "viewable differs");
            if (s->drawable.x != rw.x || s->drawable.y != rw.y)
                note(rw.id, "position (" + std::to_string(s->drawable.x) + "," + std::to_string(s->drawable.y) +
                                ") vs (" + std::to_string(rw.x) + "," + std::to_string(rw.y) + ")");
            if (s->drawable.width != rw.width || s->drawable.height != rw.height || s->borderWidth != rw.border)
                note(rw.id, "geometry differs");
            // winSize: the inside, clipped by the parent (not for a top-level window
            // in a window-manager mode) and by both shapes.
            const bool unclipped = rw.topLevel && xdt.wm != 0;
            // Relies on the parent's entry having been stored in an earlier pass, which the
            // parent-first order of readReal() provides.
            Pix* parentWin = winSizes[rw.parent].get();
            auto win = std::make_unique<Pix>(rw.x, rw.y, rw.x + rw.width, rw.y + rw.height);
            if (!unclipped) pixman_region_intersect(&win->r, &win->r, &parentWin->r);
            // The server's answer for a window without a shape of that kind is a
            // default rectangle (one border width short on the far sides for the
            // bounding kind), so only set shapes are read.
            Pix bshape, cshape;
            shapeRegion(rw.bounding, rw.x, rw.y, &bshape);
            shapeRegion(rw.clip, rw.x, rw.y, &cshape);
            if (rw.boundingShaped) pixman_region_intersect(&win->r, &win->r, &bshape.r);
            if (rw.clipShaped) pixman_region_intersect(&win->r, &win->r, &cshape.r);
            const int bw = rw.border;
            // The outer box: a 50 by 40 window with its inside at (100, 100) and border 3 covers
            // (97, 97) to (153, 143). The parent and the bounding shape cut it, while the clip
            // shape narrows only the inside.
            Pix border(rw.x - bw, rw.y - bw, rw.x + rw.width + bw, rw.y + rw.height + bw);
            if (!unclipped) pixman_region_intersect(&border.r, &border.r, &parentWin->r);
            if (rw.boundingShaped) pixman_region_intersect(&border.r, &border.r, &bshape.r);
            pixman_region_union(&border.r, &border.r, &win->r);
            if (boxesOf(&s->winSize) != boxesOf(&win->r))
                note(rw.id, "winSize " + text(boxesOf(&s->winSize)) + " vs " + text(boxesOf(&win->r)));
            if (boxesOf(&s->borderSize) != boxesOf(&border.r))
                note(rw.id, "borderSize " + text(boxesOf(&s->borderSize)) + " vs " + text(boxesOf(&border.r)));
            winSizes[rw.id] = std::move(win);
        }
        // Agreement with the server does not prove the tree's own links and state consistent, so
        // that check runs as well. Its finding is reported only when no difference was found
        // before it.
        const std::string fault = qorxtest::shadowTreeFault(shadowRoot);
        if (diff.empty() && !fault.empty()) diff = fault;
        return diff;
    }

    // One random script; positions stay on the root in a window-manager mode, where
    // the top-level sizes are not clipped to it.
    void runScript(uint32_t seed, int steps) {
        std::mt19937 rng(seed);
        // Both ends are included: pick(1, 300) is 1 plus a remainder from 0 to 299. Every choice
        // draws from the one generator, so adding or removing a draw changes the rest of the
        // script for a given seed.
        auto pick = [&rng](int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<uint32_t>(hi - lo + 1)); };
        const int lowest = xdt.wm ? 0 : -40;
        // Only InputOutput windows join the parents, since X refuses an InputOutput child under an
        // InputOnly window. The list stops at 8 entries, the root included.
        std::vector<xcb_window_t> windows, parents{root};
        std::string script;
        for (int step = 0; step < steps; step++) {
            // The first four steps create windows, so the other operations have something to act
            // on. Afterwards 0 creates, 1 and 2 map, 3 unmaps, 4 to 7 configure and 8 and 9 shape.
            // Once 16 windows exist, a 0 falls through to mapping.
            const int op = windows.size() < 4 ? 0 : pick(0, 9);
            char line[160];
            if (op == 0 && windows.size() < 16) {
                const xcb_window_t parent = parents[rng() % parents.size()];
                const bool inputOnly = pick(0, 9) == 0;
                const uint16_t bw = inputOnly ? 0 : static_cast<uint16_t>(pick(0, 4));
                const xcb_window_t w = create(parent, static_cast<int16_t>(pick(lowest, 300)),
                                              static_cast<int16_t>(pick(lowest, 300)), static_cast<uint16_t>(pick(1, 300)),
                                              static_cast<uint16_t>(pick(1, 300)), bw, inputOnly ? 2 : 1);
                windows.push_back(w);
                if (!inputOnly && parents.size() < 8) parents.push_back(w);
                snprintf(line, sizeof line, "create %u under %u%s\n", w, parent, inputOnly ? " input-only" : "");
            } else if (op <= 2) {
                const xcb_window_t w = windows[rng() % windows.size()];
                map(w);
                snprintf(line, sizeof line, "map %u\n", w);
            } else if (op == 3) {
                const xcb_window_t w = windows[rng() % windows.size()];
                unmap(w);
                snprintf(line, sizeof line, "unmap %u\n", w);
            } else if (op <= 7) {
                const xcb_window_t w = windows[rng() % windows.size()];
                const bool inputOnly = shadow(w)->drawable.c_class == 2;
                uint32_t mask = 0;
                // Each bit is drawn on its own, so a sibling without a stack mode comes up too,
                // which X refuses. A mask of 0 is also possible and must change nothing.
                for (int bit = 0; bit < 7; bit++)
                    if (pick(0, 99) < 35) mask |= 1u << bit;
                // Setting a border width on an InputOnly window is an error in X, so that bit is
                // dropped here.
                if (inputOnly) mask &= ~0x10u;
                if (pick(0, 19) == 0) mask |= 0x80;  // a refused mask
                const ShadowWindow* s = shadow(w);
                xcb_window_t sibling = 0;
                if (mask & 0x20) {
                    const int kind = pick(0, 9);
                    if (kind == 0) sibling = w;                                // self
                    else if (kind == 1) sibling = windows[rng() % windows.size()];  // maybe no sibling
                    else if (kind == 2) sibling = 0x7FFFFF;                    // no such window
                    else {
                        std::vector<xcb_window_t> sibs;
                        for (ShadowWindow* c = s->parent->firstChild; c; c = c->nextSib)
                            if (c != s) sibs.push_back(c->drawable.remote_id);
                        // An only child has no sibling to name, so it names itself, which is
                        // another refused case.
                        sibling = sibs.empty() ? w : sibs[rng() % sibs.size()];
                    }
                }
                // About one width in twenty is 0. If the width bit is set, the server refuses the
                // whole request, and the shadow must then leave position, border and stacking
                // alone too.
                const uint16_t width = static_cast<uint16_t>(pick(0, 19) == 0 ? 0 : pick(1, 300));
                const int16_t nx = static_cast<int16_t>(pick(lowest, 300)), ny = static_cast<int16_t>(pick(lowest, 300));
                const uint16_t height = static_cast<uint16_t>(pick(1, 300)), bw = static_cast<uint16_t>(pick(0, 4));
                const uint8_t mode = static_cast<uint8_t>(pick(0, 4));
                configure(w, mask, nx, ny, width, height, bw, sibling, mode);
                snprintf(line, sizeof line, "configure %u mask 0x%x (%d,%d %ux%u bw %u) sibling %u mode %u\n", w,
                         mask, nx, ny, width, height, bw, sibling, mode);
            } else {
                xcb_window_t w = windows[rng() % windows.size()];
                // The step ends here without an operation, a script line or a comparison, though
                // it still counts towards the total.
                if (shadow(w)->drawable.c_class == 2) continue;
                const int kind = pick(0, 1);
                std::vector<xcb_rectangle_t> rects;
                // A count of 0 makes shape() remove the shape. Otherwise the rectangles start
                // between 10 pixels before the origin and the far edge, so some hang over the
                // window or lie wholly outside it.
                const int n = pick(0, 4);
                const ShadowWindow* s = shadow(w);
                for (int i = 0; i < n; i++)
                    rects.push_back({static_cast<int16_t>(pick(-10, s->drawable.width)),
                                     static_cast<int16_t>(pick(-10, s->drawable.height)),
                                     static_cast<uint16_t>(pick(1, 120)), static_cast<uint16_t>(pick(1, 120))});
                shape(w, kind, rects);
                snprintf(line, sizeof line, "%s shape of %u: %d rectangles\n", kind ? "clip" : "bounding", w, n);
            }
            // The text collects the operations up to and including the failing one, so a failure
            // message shows how the state was reached.
            script += line;
            const std::string diff = compare();
            ASSERT_EQ(diff, "") << "seed " << seed << " step " << step << ":\n" << script;
        }
    }

    static qortest::XvfbServer* xvfb;
    xcb_connection_t* x = nullptr;
    xcb_window_t root = 0;
    qorxtest::ShadowScreen* screen = nullptr;
    std::vector<xcb_window_t> made;
    int32_t savedWm = 0;
};
qortest::XvfbServer* ShadowTreeReal::xvfb = nullptr;

// CI runs a few scripts; QOR_TEST_SHADOW_SEEDS=N runs N of each by hand.
int extraSeeds() {
    // The number is added to the tests' own counts: with 5, the single window test runs 8 scripts
    // and the window manager test 6. An unset variable, or text that is not a number, adds none.
    const char* n = getenv("QOR_TEST_SHADOW_SEEDS");
    return n ? atoi(n) : 0;
}

TEST_F(ShadowTreeReal, RandomScriptsInSingleWindowMode) {
    xdt.wm = 0;
    const uint32_t seeds = 3 + static_cast<uint32_t>(extraSeeds());
    for (uint32_t seed = 1; seed <= seeds; seed++) {
        SCOPED_TRACE(seed);
        runScript(seed, 150);
        // A fatal assertion only returns from runScript(), so the loop has to ask for it. Going on
        // would run the next script on trees that already differ.
        if (HasFatalFailure()) return;
    }
}

TEST_F(ShadowTreeReal, RandomScriptsInAWindowManagerMode) {
    xdt.wm = 1;
    const uint32_t seeds = 1 + static_cast<uint32_t>(extraSeeds());
    // Each script starts from the root alone in its parents list, but the windows of earlier seeds
    // stay in both trees until TearDown and are compared again.
    for (uint32_t seed = 1001; seed < 1001 + seeds; seed++) {
        SCOPED_TRACE(seed);
        runScript(seed, 150);
        if (HasFatalFailure()) return;
    }
}

// The coordinate translation round trip on the host connection, against xcb's.
TEST_F(ShadowTreeReal, HostTranslateCoordinatesEqualsXcbs) {
    qorxtest::Host host(xvfb->display());
    ASSERT_TRUE(host.opened);
    const xcb_window_t w = create(root, 30, 40, 50, 50, 3);
    map(w);
    // The host helper has a connection of its own, and the server keeps no order between
    // connections. The round trip makes sure the window exists before the other connection asks
    // about it.
    xcb_aux_sync();
    // The window's inside starts at (33, 43), its position plus the border of 3. So (100, 100) on
    // the root is (67, 57) in the window, and (-5, 7) in the window is (28, 50) on the root. The
    // last three rows name an unknown or zero window and expect 0.
    const struct {
        uint32_t src, dst;
        int16_t x, y;
        int result;
    } rows[] = {
        {root, w, 100, 100, 1}, {w, root, 0, 0, 1}, {w, root, -5, 7, 1},
        {0x7FFFFF, root, 1, 1, 0}, {0, root, 1, 1, 0}, {root, 0, 1, 1, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.src) + " -> " + std::to_string(row.dst));
        int16_t tx = row.x, ty = row.y;
        EXPECT_EQ(hostTranslateCoordinates(row.src, row.dst, &tx, &ty), row.result);
        if (!row.result) {
            // A failed translation must leave the caller's coordinate as it was passed in.
            EXPECT_EQ(tx, row.x);
            continue;
        }
        xcb_translate_coordinates_reply_t* r =
            xcb_translate_coordinates_reply(x, xcb_translate_coordinates(x, row.src, row.dst, row.x, row.y), nullptr);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(tx, r->dst_x);
        EXPECT_EQ(ty, r->dst_y);
        free(r);
    }
    // Both windows are still valid at this point, so the 0 expected below can come only from the
    // missing connection.
    qorx::gpXio = nullptr;
    int16_t tx = 1, ty = 1;
    EXPECT_EQ(hostTranslateCoordinates(root, w, &tx, &ty), 0);
}

}  // namespace
