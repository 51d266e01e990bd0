// qorcx's window requests compared with an X client's: one stream of creations,
// attribute changes, configurations (moves, resizes, borders, the five stacking
// modes), maps and unmaps, reparenting, the map and unmap of all children and
// destructions goes through qorcx's handler table onto one Xvfb and through xcb onto
// a second one.  Then the window trees are read on both (QueryTree order, GetGeometry,
// GetWindowAttributes) and must agree, and so must qorcx's shadow tree, with no error
// report to the session and no X error on either display.
//
// In the single-window mode the session's top-levels are children of the session
// root's host window; in mode 1 they are children of the host root, where the
// reference makes them too (no window manager runs: the host applies every request).
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/desktop.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/shadow_tree.h"
#include "support/plova_requests.h"
#include "support/plova_twin.h"
#include "support/proxy_twin.h"
#include "support/twin_streams.h"

namespace qortest {
namespace {

// This is the size of the session's root window, not of the displays, which the test opens with
// its own larger numbers.
constexpr uint16_t kRootW = 200, kRootH = 150;

// Byte width of the field of each window-attribute bit.
int attributeBytes(int bit) { return bit == 4 || bit == 5 || bit == 6 || bit == 9 || bit == 10 || bit == 12 ? 1 : 4; }

using Attributes = std::vector<std::pair<int, uint32_t>>;  // (bit, value), in bit order

// Writes the mask first and then the values in list order, so the list has to be in ascending bit
// order for a reader that walks the mask. For example {{1, 0x336699}, {4, 1}, {5, 3}} gives mask
// 0x32, then a four-byte value and two single bytes.
void putAttributes(plova::Writer& w, const Attributes& a) {
    uint32_t mask = 0;
    for (const auto& [bit, v] : a) mask |= 1u << bit;
    w.u32(mask);
    for (const auto& [bit, v] : a) {
        if (attributeBytes(bit) == 1) w.u8(v);
        else w.u32(v);
    }
}

// The reference's value list: pixels converted, pixmaps by their reference ids.
std::vector<uint32_t> xcbAttributes(TwinScenario::Side& s, const Attributes& a, uint32_t* mask) {
    std::vector<uint32_t> v;
    *mask = 0;
    for (const auto& [bit, value] : a) {
        *mask |= 1u << bit;
        // Bits 1 and 3 are the background and border pixels, which go through the side's own
        // conversion. The other values go over unchanged as 32-bit words, since X takes one full
        // word per mask bit, even where the session's request holds a single byte.
        v.push_back(bit == 1 || bit == 3 ? s.pixel(value, 24) : value);
    }
    return v;
}

// One stream of window requests for a mode: `mode1` puts the session's top-levels
// under the display's root on the reference side too.
class WindowStream {
public:
    // The session root is created in mode 1 too, because the stream's top-levels name it as their
    // parent in both modes. Only the reference side swaps it for the display's root, in
    // parentOnReference.
    explicit WindowStream(bool mode1) : mode1_(mode1) {
        root_ = sc.id();
        proxyWindow(sc, root_, 0, 0, 0, kRootW, kRootH, 0x202020);
    }
    TwinScenario sc;
    uint32_t root() const { return root_; }
    bool mode1() const { return mode1_; }
    const std::vector<uint32_t>& topLevels() const { return tops_; }

    // Records one creation twice: as packet 72, or 77 for an input-only window, and as a closure
    // for the reference. The input-only packet has no depth, border or visual field. The closure
    // copies its arguments because it can run after this method has returned, and it captures
    // this, so the stream object must outlive the run.
    uint32_t create(uint32_t parent, int16_t x, int16_t y, uint16_t w, uint16_t h, uint16_t bw, const Attributes& a,
                    bool inputOnly = false) {
        const uint32_t id = sc.id();
        plova::Writer p;
        if (inputOnly) {
            p.u32(id).u32(parent).u16(uint16_t(x)).u16(uint16_t(y)).u16(w).u16(h);
        } else {
            p.u32(id).u32(parent).u8(0).u16(uint16_t(x)).u16(uint16_t(y)).u16(w).u16(h).u16(bw).u32(0);
        }
        // An empty list leaves out the mask word as well, so the packet then ends with the fixed
        // fields.
        if (!a.empty()) putAttributes(p, a);
        if (parent == root_) tops_.push_back(id);
        sc.request(p.packet(inputOnly ? 77 : 72), [=, this](TwinScenario::Side& s) {
            // Later closures find this window through s.xid with the session id, so its creation
            // must come before any request that names it.
            const uint32_t win = s.make(id);
            uint32_t mask = 0;
            const std::vector<uint32_t> v = xcbAttributes(s, a, &mask);
            // X refuses an input-only window that has a border, so bw is replaced by 0 for that
            // class.
            xcb_create_window(s.c, XCB_COPY_FROM_PARENT, win, parentOnReference(s, parent), x, y, w, h,
                              inputOnly ? 0 : bw,
                              inputOnly ? XCB_WINDOW_CLASS_INPUT_ONLY : XCB_WINDOW_CLASS_INPUT_OUTPUT,
                              XCB_COPY_FROM_PARENT, mask, v.data());
        });
        return id;
    }
    void change(uint32_t win, const Attributes& a) {
        plova::Writer p;
        p.u32(win);
        putAttributes(p, a);
        sc.request(p.packet(57), [=](TwinScenario::Side& s) {
            uint32_t mask = 0;
            const std::vector<uint32_t> v = xcbAttributes(s, a, &mask);
            xcb_change_window_attributes(s.c, s.xid(win), mask, v.data());
        });
    }
    // Values in mask order: x, y, width, height, border width, sibling (a session
    // id), stack mode.
    void configure(uint32_t win, uint32_t mask, const std::vector<int32_t>& values) {
        plova::Writer p;
        p.u32(win).u32(mask);
        size_t i = 0;
        for (int bit = 0; bit < 7; bit++) {
            if (!(mask & (1u << bit))) continue;
            // The list holds values for the set bits only, so i advances just on those. Mask 0x1 |
            // 0x2 with {12, -3} takes 12 for x and -3 for y, and y goes out as the 16-bit 0xfffd.
            const int32_t v = values[i++];
            if (bit == 5) p.u32(uint32_t(v));
            else if (bit == 6) p.u8(uint8_t(v));
            else p.u16(uint16_t(v));
        }
        sc.request(p.packet(58), [=](TwinScenario::Side& s) {
            std::vector<uint32_t> v;
            size_t k = 0;
            for (int bit = 0; bit < 7; bit++) {
                if (!(mask & (1u << bit))) continue;
                const int32_t value = values[k++];
                // The sibling is a session id and needs the reference's own id. A negative
                // position is sign-extended, so -3 becomes 0xfffffffd, the 32-bit form X expects
                // for a signed value.
                v.push_back(bit == 5 ? s.xid(uint32_t(value)) : uint32_t(value));
            }
            xcb_configure_window(s.c, s.xid(win), uint16_t(mask), v.data());
        });
    }
    void map(uint32_t win) {
        sc.request(plova::Writer().u32(win).packet(59), [=](TwinScenario::Side& s) { xcb_map_window(s.c, s.xid(win)); });
    }
    void unmap(uint32_t win) {
        sc.request(plova::Writer().u32(win).packet(60),
                   [=](TwinScenario::Side& s) { xcb_unmap_window(s.c, s.xid(win)); });
    }
    void reparent(uint32_t win, uint32_t parent, int16_t x, int16_t y) {
        sc.request(plova::Writer().u32(win).u32(parent).u16(uint16_t(x)).u16(uint16_t(y)).packet(73),
                   [=, this](TwinScenario::Side& s) {
                       xcb_reparent_window(s.c, s.xid(win), parentOnReference(s, parent), x, y);
                   });
        // A window moved up to the root becomes a top-level, and mode 1 finds the windows to
        // compare through this list.
        if (parent == root_) tops_.push_back(win);
    }
    void mapChildren(uint32_t win) {
        // Mapping and unmapping all children share packet 74; the leading byte tells them apart, 0
        // for map and 1 for unmap.
        sc.request(plova::Writer().u8(0).u32(win).packet(74),
                   [=](TwinScenario::Side& s) { xcb_map_subwindows(s.c, s.xid(win)); });
    }
    void unmapChildren(uint32_t win) {
        sc.request(plova::Writer().u8(1).u32(win).packet(74),
                   [=](TwinScenario::Side& s) { xcb_unmap_subwindows(s.c, s.xid(win)); });
    }
    void destroy(uint32_t win) {
        sc.request(plova::Writer().u32(win).packet(2),
                   [=](TwinScenario::Side& s) { xcb_destroy_window(s.c, s.xid(win)); });
        // A destroyed top-level must leave the list, or the count check in mode 1 would expect a
        // window that neither display holds.
        std::erase(tops_, win);
    }

private:
    // In mode 1 the session root stands for the display's root on the reference side. In the other
    // mode it is an ordinary window there, with an id like the rest.
    uint32_t parentOnReference(TwinScenario::Side& s, uint32_t parent) const {
        return mode1_ && parent == root_ ? s.root : s.xid(parent);
    }
    bool mode1_;
    uint32_t root_ = 0;
    // Session ids in the order they came under the root, which is not the stacking order; the test
    // takes that from the display instead.
    std::vector<uint32_t> tops_;
};

// ---- Reading the trees back ---------------------------------------------------------

struct WindowFacts {
    std::vector<uint32_t> children;  // bottom to top
    int16_t x = 0, y = 0;
    uint16_t width = 0, height = 0, border = 0;
    uint8_t depth = 0;
    uint16_t windowClass = 0;
    uint8_t bitGravity = 0, winGravity = 0, mapState = 0, overrideRedirect = 0, saveUnder = 0, backingStore = 0;
    // Empty when the window could be read; otherwise the other fields keep their defaults and mean
    // nothing.
    std::string error;
};

WindowFacts readWindow(xcb_connection_t* c, uint32_t w) {
    WindowFacts f;
    // The replies are allocated by xcb with malloc, hence free as the deleter. With a null error
    // argument a failed request simply yields a null reply, which the check below turns into the
    // error text.
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&free)> t(
        xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr), &free);
    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&free)> g(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr), &free);
    std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&free)> a(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr), &free);
    if (!t || !g || !a) {
        f.error = "window 0x" + [&] {
            std::ostringstream h;
            h << std::hex << w;
            return h.str();
        }() + " cannot be read";
        return f;
    }
    const xcb_window_t* ch = xcb_query_tree_children(t.get());
    // The child ids live inside the reply, so they are copied before it is freed on return.
    f.children.assign(ch, ch + xcb_query_tree_children_length(t.get()));
    f.x = g->x;
    f.y = g->y;
    f.width = g->width;
    f.height = g->height;
    f.border = g->border_width;
    f.depth = g->depth;
    f.windowClass = a->_class;
    f.bitGravity = a->bit_gravity;
    f.winGravity = a->win_gravity;
    f.mapState = a->map_state;
    f.overrideRedirect = a->override_redirect;
    f.saveUnder = a->save_under;
    f.backingStore = a->backing_store;
    return f;
}

// compareTrees compares windows by this text, so a field added to WindowFacts is checked between
// the displays only once it is printed here. Of the children only the count appears, because their
// ids differ from display to display. The byte fields are cast to int, or the stream would print
// them as characters.
std::string describe(const WindowFacts& f) {
    std::ostringstream m;
    m << f.x << "," << f.y << " " << f.width << "x" << f.height << " border " << f.border << " depth " << int(f.depth)
      << " class " << f.windowClass << " gravity " << int(f.bitGravity) << "/" << int(f.winGravity) << " map "
      << int(f.mapState) << " override " << int(f.overrideRedirect) << " save-under " << int(f.saveUnder)
      << " backing " << int(f.backingStore) << " children " << f.children.size();
    return m.str();
}

// The two subtrees from (ours, theirs) down, child by child in stacking order.
void compareTrees(xcb_connection_t* a, uint32_t ours, xcb_connection_t* b, uint32_t theirs, const std::string& path,
                  std::vector<std::string>* problems, bool withGeometry = true) {
    WindowFacts fa = readWindow(a, ours), fb = readWindow(b, theirs);
    if (!fa.error.empty() || !fb.error.empty()) {
        problems->push_back(path + ": " + fa.error + fb.error);
        return;
    }
    // Copying the reference's position, size and border over ours takes them out of the
    // comparison. The recursive call does not pass the flag on, so this affects only the window
    // where the walk starts.
    if (!withGeometry) fa.x = fb.x, fa.y = fb.y, fa.width = fb.width, fa.height = fb.height, fa.border = fb.border;
    if (describe(fa) != describe(fb)) {
        problems->push_back(path + ": ours " + describe(fa) + ", the reference's " + describe(fb));
        return;
    }
    // The equal descriptions above include the number of children, so fb.children[i] is in range
    // here.
    for (size_t i = 0; i < fa.children.size(); i++)
        compareTrees(a, fa.children[i], b, fb.children[i], path + "/" + std::to_string(i), problems);
}

// The shadow tree of a window against what the host display holds: children in the
// same order (the shadow lists them top first), positions relative to the parent and
// sizes.
void compareShadow(xcb_connection_t* c, const qorx::ShadowWindow* w, const std::string& path,
                   std::vector<std::string>* problems) {
    const WindowFacts f = readWindow(c, w->drawable.host_id);
    if (!f.error.empty()) {
        problems->push_back(path + " (shadow): " + f.error);
        return;
    }
    std::vector<uint32_t> shadowChildren;
    // Walking from lastChild through prevSib gives bottom to top, the order QueryTree uses. Both
    // lists hold ids of the same display, so they can be compared directly, which also shows a
    // wrong order among the right windows.
    for (const qorx::ShadowWindow* ch = w->lastChild; ch; ch = ch->prevSib) shadowChildren.push_back(ch->drawable.host_id);
    if (shadowChildren != f.children) {
        std::ostringstream m;
        m << path << " (shadow): the children differ from the display's:" << std::hex;
        for (uint32_t h : shadowChildren) m << " " << h;
        m << " against";
        for (uint32_t h : f.children) m << " " << h;
        problems->push_back(m.str());
        return;
    }
    // The shadow's origin is absolute and lies inside the border, while GetGeometry gives the
    // outer corner relative to the parent. With the root at 0, a window at x 50 with border 2 has
    // its origin at 52, and 52 - 0 - 2 gives 50 again. A window without a parent has nothing to be
    // relative to and is skipped.
    if (w->parent) {
        const int x = w->drawable.x - w->parent->drawable.x - w->borderWidth;
        const int y = w->drawable.y - w->parent->drawable.y - w->borderWidth;
        // A window mapped under an unmapped parent is reported as unviewable, which counts as
        // mapped here, so only the unmapped state is tested.
        if (x != f.x || y != f.y || w->drawable.width != f.width || w->drawable.height != f.height ||
            w->borderWidth != f.border || w->mapped() != (f.mapState != XCB_MAP_STATE_UNMAPPED))
            problems->push_back(path + " (shadow): " + std::to_string(x) + "," + std::to_string(y) + " " +
                                std::to_string(w->drawable.width) + "x" + std::to_string(w->drawable.height) +
                                " against the display's " + describe(f));
    }
    int i = 0;
    for (const qorx::ShadowWindow* ch = w->lastChild; ch; ch = ch->prevSib)
        compareShadow(c, ch, path + "/" + std::to_string(i++), problems);
}

// The stream both modes run: three top-levels with children and grandchildren,
// every kind of window request, in an order that makes each matter.
void buildStream(WindowStream& ws) {
    const uint32_t r = ws.root();
    const uint32_t a = ws.create(r, 10, 10, 80, 60, 0, {{1, 0x336699}, {4, 1}, {5, 3}});
    const uint32_t b = ws.create(r, 50, 30, 90, 70, 2, {{1, 0x993300}, {10, 1}});
    const uint32_t c = ws.create(r, 120, 80, 60, 50, 1, {{6, 1}});
    const uint32_t a1 = ws.create(a, 5, 5, 30, 20, 1, {{1, 0xffffff}, {5, 9}});
    const uint32_t a2 = ws.create(a, 20, 15, 30, 30, 0, {{9, 1}});
    const uint32_t a21 = ws.create(a2, 2, 2, 10, 10, 0, {});
    const uint32_t b1 = ws.create(b, 0, 0, 40, 40, 3, {{3, 0x00ff00}});
    const uint32_t b2 = ws.create(b, 30, 30, 20, 20, 0, {{11, 0x8004}});
    const uint32_t inputOnly = ws.create(b, 10, 40, 25, 15, 0, {{5, 2}}, true);
    // a21 is mapped while its parent a2 is still unmapped, so it becomes viewable only with the
    // later map of a2. b2 and the input-only window are left out so that mapChildren(b) has
    // something to map.
    for (uint32_t w : {a, b, c, a1, a21, b1}) ws.map(w);
    ws.mapChildren(b);
    ws.map(a2);
    // Moves, resizes, borders.
    ws.configure(a1, 0x1 | 0x2, {12, -3});
    ws.configure(b1, 0x4 | 0x8, {35, 25});
    ws.configure(c, 0x10, {4});
    ws.configure(a21, 0xf, {-4, 3, 12, 9});
    // Stacking: Above a sibling, Below, TopIf, BottomIf, Opposite.
    ws.configure(b2, 0x20 | 0x40, {int32_t(b1), 1});
    // The stack mode is X's number: 0 Above, 1 Below, 2 TopIf, 3 BottomIf, 4 Opposite. Without a
    // sibling, Above raises a1 over a2.
    ws.configure(a1, 0x40, {0});
    // TopIf raises a window only if a sibling covers it. b2 now lies below b1 and the input-only
    // window does not touch it, so the order must stay as it is.
    ws.configure(b1, 0x40, {2});
    // The input-only window spans x 10 to 35 and y 40 to 55, and b2 x 30 to 50 and y 30 to 50.
    // They overlap with b2 underneath, so BottomIf sends the input-only window to the bottom.
    ws.configure(inputOnly, 0x40, {3});
    // a1 reaches down to y 19 with its border and a2 starts at y 15, so a1 covers a2 and Opposite
    // raises a2.
    ws.configure(a2, 0x20 | 0x40, {int32_t(a1), 4});
    ws.change(b2, {{1, 0x0000ff}, {4, 7}, {5, 5}, {11, 0x8004}});
    // The same event mask again and a second change.
    ws.change(b2, {{11, 0x8004}, {10, 1}});
    ws.unmap(a21);
    ws.reparent(a21, b, 7, 8);
    ws.map(a21);
    // Unlike a21, b1 is still mapped when it moves, so this also covers the unmap and new map that
    // X performs around a reparenting.
    ws.reparent(b1, r, 60, 5);
    ws.unmapChildren(a);
    ws.mapChildren(a);
    ws.unmap(c);
    // Three levels at once.
    const uint32_t d = ws.create(r, 5, 90, 40, 40, 0, {});
    const uint32_t d1 = ws.create(d, 1, 1, 30, 30, 0, {});
    const uint32_t d11 = ws.create(d1, 1, 1, 20, 20, 0, {});
    (void)ws.create(d11, 1, 1, 10, 10, 0, {});
    ws.map(d);
    // One request has to remove the whole chain below d; the windows inside it are never destroyed
    // by name.
    ws.destroy(d);
}

struct ModeRow {
    const char* name;
    int wm;
};

class WindowsTwin : public ::testing::TestWithParam<ModeRow> {};

TEST_P(WindowsTwin, TreeAttributesAndGeometryMatchAnXClients) {
    ProxyTwinDisplays displays(24, 320, 240);
    ASSERT_TRUE(displays.ok()) << displays.why();
    const int wm = GetParam().wm;
    // xdt is shared by the whole process, so the value is put back at the end, or it would carry
    // over into the next test.
    const int savedWm = xdt.wm;
    WindowStream run(wm != 0);
    // Queued after the session root, which the constructor adds, and before buildStream, so that
    // the value is set ahead of the first top-level.
    run.sc.ours([wm] { xdt.wm = wm; });
    buildStream(run);
    ProxyTwinOutcome out = runProxyTwin(
        run.sc, {}, displays, [&](xcb_connection_t* ours, xcb_connection_t* theirs, ProxyTwinOutcome* o) {
            const TwinScenario::Side& side = run.sc.xvfbSide();
            const uint32_t ourRoot = qorx::LookupIDByType(qorx::RES_WINDOW, run.root());
            if (wm == 0) {
                compareTrees(ours, ourRoot, theirs, side.xid(run.root()), "root", &o->problems, false);
            } else {
                // The top-levels among the display root's children, in stacking order.
                const xcb_window_t hostRoot = xcb_setup_roots_iterator(xcb_get_setup(ours)).data->root;
                const xcb_window_t refRoot = xcb_setup_roots_iterator(xcb_get_setup(theirs)).data->root;
                // The display's root can have children that are not the session's, so its list is
                // filtered through these sets. Going through the display's list, not topLevels,
                // keeps the stacking order.
                std::set<uint32_t> ourTops, refTops;
                for (uint32_t t : run.topLevels()) {
                    ourTops.insert(qorx::LookupIDByType(qorx::RES_WINDOW, t));
                    refTops.insert(side.xid(t));
                }
                std::vector<uint32_t> a, b;
                for (uint32_t w : readWindow(ours, hostRoot).children)
                    if (ourTops.count(w)) a.push_back(w);
                for (uint32_t w : readWindow(theirs, refRoot).children)
                    if (refTops.count(w)) b.push_back(w);
                // Comparing with topLevels as well catches a window missing on both sides. After
                // this stream four are expected: a, b, c and the reparented b1.
                if (a.size() != b.size() || a.size() != run.topLevels().size())
                    o->problems.push_back("top-levels under the display root: " + std::to_string(a.size()) +
                                          " against the reference's " + std::to_string(b.size()));
                for (size_t i = 0; i < a.size() && i < b.size(); i++)
                    compareTrees(ours, a[i], theirs, b[i], "top-level " + std::to_string(i), &o->problems);
            }
            if (qorx::shadowRoot && wm == 0) compareShadow(ours, qorx::shadowRoot, "root", &o->problems);
            // In mode 1 the shadow check starts at the children of each top-level, so the
            // top-levels themselves are compared only with the reference.
            if (wm != 0)
                for (uint32_t t : run.topLevels())
                    if (auto* w = static_cast<qorx::ShadowWindow*>(qorx::LookupResourceByType(qorx::RES_WINDOW, t)))
                        for (const qorx::ShadowWindow* ch = w->lastChild; ch; ch = ch->prevSib)
                            compareShadow(ours, ch, "under a top-level", &o->problems);
        });
    xdt.wm = savedWm;
    for (const auto& p : out.problems) ADD_FAILURE() << p;
}

INSTANTIATE_TEST_SUITE_P(Modes, WindowsTwin, ::testing::Values(ModeRow{"single_window", 0}, ModeRow{"mode1", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qortest
