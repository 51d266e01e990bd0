// The window tree against Xvfb: the same creations, attribute changes, configures,
// maps, unmaps and destructions on both servers give the same errors and bad values,
// the same stacking order (query_tree), geometry and attributes; window properties
// behave alike.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/xvfb_server.h"
#include "xserver/include/colormap.h"
#include "xserver/include/property.h"
#include "xserver/tree_fixture.h"

namespace {

// Sends each step to Xvfb and performs it on the in-process server, using one name-to-id table for
// both. Because the ids are equal on both sides, error values and child lists can be compared
// directly, with no translation. The root is the exception: it goes by Xvfb's id, xroot.
struct Both {
    xcb_connection_t* c;
    xcb_window_t xroot;
    xcb_visualid_t xargb;  // Xvfb's depth-32 visual
    qortest::TreeServer& s;
    ClientPtr client;
    std::map<std::string, XID> ids;
    int compared = 0;

    // The first use of a name reserves a fresh id and creates nothing. A name that is only asked
    // for, such as "nothing", is therefore a well-formed id with no object behind it, which is
    // what the unknown-resource rows need.
    XID id(const std::string& name) {
        auto it = ids.find(name);
        if (it != ids.end()) return it->second;
        return ids[name] = xcb_generate_id(c);
    }
    // Returns null when the lookup fails, and callers turn that into BadWindow. The root needs its
    // own branch because xroot is Xvfb's number and s.root is reached by pointer.
    WindowPtr ours(XID w) {
        if (w == xroot) return s.root;
        WindowPtr p = nullptr;
        return dixLookupWindow(&p, w, client, DixReadAccess) == Success ? p : nullptr;
    }
    // Compares one request's outcome on both servers.
    void same(const std::string& what, xcb_void_cookie_t ck, int oursRc) {
        // The check waits for Xvfb to finish the request and returns null on success, which counts
        // as code 0. Each step is thus complete on Xvfb before the next one starts.
        xcb_generic_error_t* e = xcb_request_check(c, ck);
        const int theirs = e ? e->error_code : 0;
        const uint32_t value = e ? e->resource_id : 0;
        free(e);
        EXPECT_EQ(oursRc, theirs) << what;
        // The bad value is compared only when both sides report the same error. BadMatch is left
        // out because the protocol defines no value for it. client->errorValue is read as the
        // latest call left it, so no other call on this client should come between the request and
        // this check.
        if (theirs && theirs == oursRc && theirs != BadMatch) {
            EXPECT_EQ(client->errorValue, value) << what << ": bad value";
        }
        compared++;
    }
    // Depth 0 and visual 0 mean copy from parent, and cls is 1 for InputOutput, 2 for InputOnly.
    // The values must stand in ascending order of their mask bits, since neither server is told
    // which value belongs to which attribute.
    void create(const std::string& name, const std::string& parent, int x, int y, unsigned w, unsigned h, unsigned bw,
                unsigned cls, Mask mask, std::vector<uint32_t> values, int depth = 0, bool argb = false) {
        const XID wid = id(name);
        // An empty parent name means the root. A parent name not seen before gets an id without a
        // window, so both servers are asked to create under a parent that doesn't exist.
        const XID pid = parent.empty() ? xroot : id(parent);
        auto ck = xcb_create_window_checked(c, uint8_t(depth), wid, pid, int16_t(x), int16_t(y), uint16_t(w),
                                            uint16_t(h), uint16_t(bw), uint16_t(cls), argb ? xargb : 0, mask,
                                            values.data());
        // Stays BadWindow if the parent lookup fails, since CreateWindow is then not called;
        // otherwise CreateWindow overwrites it. The two servers number their depth-32 visuals
        // differently, hence xargb for Xvfb and 0x22 here.
        int rc = BadWindow;
        if (WindowPtr p = ours(pid)) {
            std::vector<XID> v(values.begin(), values.end());
            WindowPtr win = CreateWindow(wid, p, x, y, w, h, bw, cls, mask, v.data(), depth, client, argb ? 0x22 : 0, &rc);
            // Registering the window under the shared id is what lets ours() find it in later
            // steps and FreeResource destroy it. A failed creation registers nothing, so later
            // steps on that name give BadWindow.
            if (win) AddResource(wid, RT_WINDOW, win);
        }
        same("create " + name, ck, rc);
    }
    void change(const std::string& name, Mask mask, std::vector<uint32_t> values) {
        const XID wid = id(name);
        auto ck = xcb_change_window_attributes_checked(c, wid, mask, values.data());
        // The in-process calls take XIDs rather than uint32_t, so the list is copied element by
        // element into a vector of that type, in the same order.
        std::vector<XID> v(values.begin(), values.end());
        WindowPtr w = ours(wid);
        same("change " + name, ck, w ? ChangeWindowAttributes(w, mask, v.data(), client) : BadWindow);
    }
    void configure(const std::string& name, uint16_t mask, std::vector<uint32_t> values) {
        const XID wid = id(name);
        auto ck = xcb_configure_window_checked(c, wid, mask, values.data());
        std::vector<XID> v(values.begin(), values.end());
        WindowPtr w = ours(wid);
        same("configure " + name, ck, w ? ConfigureWindow(w, mask, v.data(), client) : BadWindow);
    }
    void map(const std::string& name) {
        WindowPtr w = ours(id(name));
        same("map " + name, xcb_map_window_checked(c, id(name)), w ? MapWindow(w, client) : BadWindow);
    }
    void unmap(const std::string& name) {
        WindowPtr w = ours(id(name));
        same("unmap " + name, xcb_unmap_window_checked(c, id(name)), w ? UnmapWindow(w, FALSE) : BadWindow);
    }
    // UnmapSubwindows gives no result to compare, so success is taken as 0 whenever the window
    // exists.
    void unmapSubwindows(const std::string& name) {
        WindowPtr w = ours(id(name));
        if (w) UnmapSubwindows(w);
        same("unmap subwindows " + name, xcb_unmap_subwindows_checked(c, id(name)), w ? 0 : BadWindow);
    }
    void destroy(const std::string& name) {
        // The window is looked up before it is freed, and afterwards the pointer is tested only
        // for null, since what it pointed to is gone. The name stays in ids, so compareState still
        // checks that both servers have lost the window.
        WindowPtr w = ours(id(name));
        if (w) FreeResource(id(name), RT_NONE);
        same("destroy " + name, xcb_destroy_window_checked(c, id(name)), w ? 0 : BadWindow);
    }

    // Tree order, geometry and attributes of every named window agree.
    void compareState(const std::string& scenario) {
        // Walks every name the scenario used, including windows that were destroyed or whose
        // creation failed. The three skipped names stand for a pixmap, a colormap and an unused
        // id, none of which is a window.
        for (auto& [name, wid] : ids) {
            if (name == "bitmap" || name == "cmap" || name == "nothing") continue;
            SCOPED_TRACE(scenario + ": window " + name);
            xcb_generic_error_t* e = nullptr;
            xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, wid), &e);
            WindowPtr w = ours(wid);
            // Existence must agree first. When the window is absent on both sides that is a pass,
            // and there is nothing further to compare; when it is absent on one side the failure
            // is recorded and the loop moves on.
            EXPECT_EQ(w != nullptr, g != nullptr);
            free(e);
            if (!g || !w) {
                free(g);
                continue;
            }
            // The protocol reports the outer corner relative to the parent's inside, while
            // drawable.x is the absolute position inside the border. For A at 0 with border 1 in P
            // at 10, drawable.x is 11, and 11 - 10 - 1 gives 0 again.
            const int x = w->drawable.x - w->parent->drawable.x - w->borderWidth;
            const int y = w->drawable.y - w->parent->drawable.y - w->borderWidth;
            EXPECT_EQ(x, g->x);
            EXPECT_EQ(y, g->y);
            EXPECT_EQ(w->drawable.width, g->width);
            EXPECT_EQ(w->drawable.height, g->height);
            EXPECT_EQ(w->borderWidth, g->border_width);
            EXPECT_EQ(w->drawable.depth, g->depth);
            free(g);
            xcb_get_window_attributes_reply_t* a =
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, wid), nullptr);
            // A fatal assertion in here returns from compareState alone: the remaining windows of
            // this scenario are skipped, but the caller carries on with cleanup and the next
            // scenario.
            ASSERT_NE(a, nullptr);
            // These are the protocol's map states: 0 unmapped, 1 unviewable (mapped under an
            // unmapped ancestor), 2 viewable.
            const int mapState = w->mapped ? (w->realized ? 2 : 1) : 0;
            EXPECT_EQ(mapState, a->map_state);
            EXPECT_EQ(int(w->bitGravity), a->bit_gravity);
            EXPECT_EQ(int(w->winGravity), a->win_gravity);
            EXPECT_EQ(int(w->overrideRedirect), a->override_redirect);
            EXPECT_EQ(int(w->backingStore), a->backing_store);
            EXPECT_EQ(int(w->saveUnder), a->save_under);
            EXPECT_EQ(int(w->drawable.c_class), a->_class);
            free(a);
            // Children bottom first, as query_tree lists them.
            xcb_query_tree_reply_t* t = xcb_query_tree_reply(c, xcb_query_tree(c, wid), nullptr);
            ASSERT_NE(t, nullptr);
            std::vector<XID> theirs(xcb_query_tree_children(t), xcb_query_tree_children(t) + t->children_len);
            free(t);
            std::vector<XID> mine;
            // lastChild is the bottom of the stack and prevSib leads upwards, so this walk yields
            // the bottom-first order of the reply.
            for (WindowPtr k = w->lastChild; k; k = k->prevSib) mine.push_back(k->drawable.id);
            EXPECT_EQ(mine, theirs);
            compared++;
        }
    }
};

// A scenario gets a fresh Both, so names like "P" and "A" can be reused from one row to the next
// without clashing.
struct Scenario {
    const char* name;
    std::function<void(Both&)> run;
};

// Four overlapping or disjoint children of P, mapped: stacking D C B A from the top.
void siblings(Both& b) {
    // With borders, A covers 0 to 52, B 30 to 82 and D 25 to 35 on both axes, so A, B and D
    // overlap one another while C at x 200 touches none. The conditional stacking rows depend on
    // these overlaps, so moving or resizing a window here can change what they test.
    b.create("P", "", 10, 10, 300, 200, 0, 1, 0, {});
    b.create("A", "P", 0, 0, 50, 50, 1, 1, 0, {});
    b.create("B", "P", 30, 30, 50, 50, 1, 1, 0, {});
    b.create("C", "P", 200, 0, 30, 30, 0, 1, 0, {});
    b.create("D", "P", 25, 25, 10, 10, 0, 1, 0, {});
    // The windows are mapped because the conditional stack modes look at whether siblings obscure
    // each other, which an unmapped window can't do.
    for (const char* n : {"P", "A", "B", "C", "D"}) b.map(n);
}

// A null sib leaves the sibling bit out altogether, which is a different request from naming one.
// When present, the sibling comes before the mode because its mask bit is lower.
void stackRow(Both& b, const char* win, const char* sib, uint32_t mode) {
    siblings(b);
    if (sib)
        b.configure(win, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, {b.id(sib), mode});
    else
        b.configure(win, XCB_CONFIG_WINDOW_STACK_MODE, {mode});
}

// Gives P one child for each window gravity from 1 (NorthWest) to 10 (Static), then resizes P
// twice. Gravity 0, which unmaps, isn't covered. Odd and negative deltas matter because the
// centred gravities halve them: 7 / 2 and -7 / 2 must round as on Xvfb.
void gravityRow(Both& b, int dw, int dh) {
    b.create("P", "", 20, 20, 100, 80, 0, 1, 0, {});
    for (uint32_t g = 1; g <= 10; g++)
        b.create("g" + std::to_string(g), "P", 10, 10, 20, 20, 1, 1, XCB_CW_WIN_GRAVITY, {g});
    // A grandchild shows whether a window moved by gravity carries its own subtree along: its
    // position relative to g5 should stay 2, 2.
    b.create("inner", "g5", 2, 2, 5, 5, 0, 1, 0, {});
    b.map("P");
    // P is the one window mapped here, so the children have to be repositioned even though they
    // are unmapped.
    b.configure("P", XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, {uint32_t(100 + dw), uint32_t(80 + dh)});
    // Moves and resizes in one request. With dw = 7 the width goes 100, 107, 114, while x goes
    // from 20 to 25; the static child has to shift by -5 within P to keep its place on the screen.
    b.configure("P", XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_WIDTH, {uint32_t(25), uint32_t(100 + 2 * dw)});
}

TEST(WindowTreeReal, ScenariosAgreeWithXvfb) {
    qortest::XvfbServer xvfb;
    // -noreset keeps Xvfb from resetting itself when its last client disconnects. The 24-bit
    // screen makes the depth-32 and depth-1 rows real depth mismatches with the root.
    ASSERT_TRUE(xvfb.start({"-noreset", "-screen", "0", "1024x768x24"})) << xvfb.log();
    xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_t* xs = xcb_setup_roots_iterator(setup).data;
    xcb_visualid_t argb = 0;
    // Any visual of depth 32 will do, so the first one listed is taken. Without one the depth-32
    // rows could not be sent, and the assertion below ends the test.
    for (auto d = xcb_screen_allowed_depths_iterator(xs); d.rem; xcb_depth_next(&d))
        if (d.data->depth == 32 && d.data->visuals_len) argb = xcb_depth_visuals(d.data)[0].visual_id;
    ASSERT_NE(argb, 0u) << "Xvfb offers no depth-32 visual";

    const uint32_t W = XCB_CW_BACK_PIXEL, BP = XCB_CW_BORDER_PIXEL;
    const Scenario scenarios[] = {
        {"create with attributes",
         [&](Both& b) {
             // In bit order the values are background and border pixels, bit gravity 3, window
             // gravity 9, then 1 each for backing store, override-redirect and save-under. Except
             // for the pixels, these are read back in compareState.
             b.create("w", "", 5, 6, 70, 40, 3, 1,
                      XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_BIT_GRAVITY | XCB_CW_WIN_GRAVITY |
                          XCB_CW_BACKING_STORE | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_SAVE_UNDER,
                      {0x112233, 0x445566, 3, 9, 1, 1, 1});
         }},
        {"input-only with a border", [&](Both& b) { b.create("w", "", 0, 0, 10, 10, 1, 2, 0, {}); }},
        {"input-only with a depth", [&](Both& b) { b.create("w", "", 0, 0, 10, 10, 0, 2, 0, {}, 24); }},
        {"input-only with a background", [&](Both& b) { b.create("w", "", 0, 0, 10, 10, 0, 2, W, {1}); }},
        {"input-only with its attributes",
         [&](Both& b) {
             // The attributes used here are among the few the protocol allows on an InputOnly
             // window, so this row must succeed where the background row fails.
             b.create("w", "", 0, 0, 10, 10, 0, 2,
                      XCB_CW_WIN_GRAVITY | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, {7, 1, 0});
             b.map("w");
         }},
        {"class 3", [&](Both& b) { b.create("w", "", 0, 0, 10, 10, 0, 3, 0, {}); }},
        {"input-output under input-only",
         [&](Both& b) {
             b.create("p", "", 0, 0, 10, 10, 0, 2, 0, {});
             b.create("w", "p", 0, 0, 5, 5, 0, 1, 0, {});
         }},
        {"depth 32 without a border attribute",
         [&](Both& b) {
             // The new window differs in depth from its parent, so it can't inherit the parent's
             // border; the protocol calls for BadMatch. The next row supplies a border pixel and
             // differs mainly in that.
             b.create("p", "", 0, 0, 50, 50, 0, 1, 0, {});
             b.create("w", "p", 0, 0, 5, 5, 0, 1, XCB_CW_COLORMAP, {b.id("cmap")}, 32, true);
         }},
        {"depth 32 with a border pixel",
         [&](Both& b) {
             b.create("p", "", 0, 0, 50, 50, 0, 1, 0, {});
             b.create("w", "p", 1, 2, 5, 5, 1, 1, BP | XCB_CW_COLORMAP, {0, b.id("cmap")}, 32, true);
         }},
        {"depth 32 with the default colormap",
         [&](Both& b) { b.create("w", "", 1, 2, 5, 5, 1, 1, BP | XCB_CW_COLORMAP, {0, 0}, 32, true); }},
        {"width 0", [&](Both& b) { b.create("w", "", 0, 0, 0, 10, 0, 1, 0, {}); }},
        {"bit gravity 11", [&](Both& b) { b.create("w", "", 0, 0, 10, 10, 0, 1, XCB_CW_BIT_GRAVITY, {11}); }},
        {"backing store 3", [&](Both& b) { b.create("w", "", 0, 0, 10, 10, 0, 1, XCB_CW_BACKING_STORE, {3}); }},
        {"override-redirect 2",
         [&](Both& b) { b.create("w", "", 0, 0, 10, 10, 0, 1, XCB_CW_OVERRIDE_REDIRECT, {2}); }},
        // (An unknown attribute bit is a length error of the request on Xvfb, found
        // before the window code runs; the unit test covers our answer.)
        {"save-under 2", [&](Both& b) { b.create("w", "", 0, 0, 10, 10, 0, 1, XCB_CW_SAVE_UNDER, {0x302}); }},
        {"background pixmap unknown",
         [&](Both& b) { b.create("w", "", 0, 0, 10, 10, 0, 1, XCB_CW_BACK_PIXMAP, {b.id("nothing")}); }},
        {"background pixmap of depth 1",
         [&](Both& b) { b.create("w", "", 0, 0, 10, 10, 0, 1, XCB_CW_BACK_PIXMAP, {b.id("bitmap")}); }},
        {"cursor unknown", [&](Both& b) { b.create("w", "", 0, 0, 10, 10, 0, 1, XCB_CW_CURSOR, {b.id("nothing")}); }},
        {"attribute error after applied ones",
         [&](Both& b) {
             // 5 and 8 are legal gravities but 7 is no backing-store value. The error alone isn't
             // the point: compareState then checks how much of the failed request was kept, which
             // has to match Xvfb.
             b.create("w", "", 0, 0, 10, 10, 0, 1, 0, {});
             b.change("w", XCB_CW_BIT_GRAVITY | XCB_CW_WIN_GRAVITY | XCB_CW_BACKING_STORE, {5, 8, 7});
         }},
        {"above without sibling", [&](Both& b) { stackRow(b, "A", nullptr, XCB_STACK_MODE_ABOVE); }},
        {"below without sibling", [&](Both& b) { stackRow(b, "D", nullptr, XCB_STACK_MODE_BELOW); }},
        {"top-if overlapped", [&](Both& b) { stackRow(b, "A", nullptr, XCB_STACK_MODE_TOP_IF); }},
        {"top-if disjoint", [&](Both& b) { stackRow(b, "C", nullptr, XCB_STACK_MODE_TOP_IF); }},
        {"bottom-if overlapping", [&](Both& b) { stackRow(b, "D", nullptr, XCB_STACK_MODE_BOTTOM_IF); }},
        {"bottom-if disjoint", [&](Both& b) { stackRow(b, "C", nullptr, XCB_STACK_MODE_BOTTOM_IF); }},
        {"opposite overlapped", [&](Both& b) { stackRow(b, "A", nullptr, XCB_STACK_MODE_OPPOSITE); }},
        {"opposite overlapping", [&](Both& b) { stackRow(b, "D", nullptr, XCB_STACK_MODE_OPPOSITE); }},
        {"opposite disjoint", [&](Both& b) { stackRow(b, "C", nullptr, XCB_STACK_MODE_OPPOSITE); }},
        {"above a sibling", [&](Both& b) { stackRow(b, "A", "C", XCB_STACK_MODE_ABOVE); }},
        {"below a sibling", [&](Both& b) { stackRow(b, "D", "A", XCB_STACK_MODE_BELOW); }},
        {"below the window above", [&](Both& b) { stackRow(b, "C", "D", XCB_STACK_MODE_BELOW); }},
        {"top-if sibling overlapping", [&](Both& b) { stackRow(b, "A", "B", XCB_STACK_MODE_TOP_IF); }},
        {"top-if sibling disjoint", [&](Both& b) { stackRow(b, "A", "C", XCB_STACK_MODE_TOP_IF); }},
        {"bottom-if sibling overlapping", [&](Both& b) { stackRow(b, "B", "A", XCB_STACK_MODE_BOTTOM_IF); }},
        {"bottom-if sibling disjoint", [&](Both& b) { stackRow(b, "C", "A", XCB_STACK_MODE_BOTTOM_IF); }},
        {"opposite sibling above", [&](Both& b) { stackRow(b, "A", "D", XCB_STACK_MODE_OPPOSITE); }},
        {"opposite sibling below", [&](Both& b) { stackRow(b, "D", "A", XCB_STACK_MODE_OPPOSITE); }},
        {"opposite sibling disjoint", [&](Both& b) { stackRow(b, "C", "A", XCB_STACK_MODE_OPPOSITE); }},
        {"top-if unmapped", [&](Both& b) {
             // While mapped, B is partly covered by D, and top-if would raise it. Unmapping it
             // first tests that this overlap no longer counts.
             siblings(b);
             b.unmap("B");
             b.configure("B", XCB_CONFIG_WINDOW_STACK_MODE, {XCB_STACK_MODE_TOP_IF});
         }},
        {"grow by even amounts", [&](Both& b) { gravityRow(b, 10, 6); }},
        {"grow by odd amounts", [&](Both& b) { gravityRow(b, 7, 5); }},
        {"shrink by odd amounts", [&](Both& b) { gravityRow(b, -7, -3); }},
        {"configure errors",
         [&](Both& b) {
             // Every configure below is meant to fail: zero width, a sibling without a mode, a
             // window that isn't a sibling, an unknown id, a mode past the last one (4), and a
             // border on an InputOnly window. compareState then checks that the failures left the
             // same tree on both servers.
             siblings(b);
             b.create("io", "P", 0, 0, 5, 5, 0, 2, 0, {});
             b.create("other", "", 0, 0, 5, 5, 0, 1, 0, {});
             b.configure("A", XCB_CONFIG_WINDOW_WIDTH, {0});
             b.configure("A", XCB_CONFIG_WINDOW_SIBLING, {b.id("B")});
             b.configure("A", XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, {b.id("other"), 0});
             b.configure("A", XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, {b.id("nothing"), 0});
             b.configure("A", XCB_CONFIG_WINDOW_STACK_MODE, {5});
             b.configure("io", XCB_CONFIG_WINDOW_BORDER_WIDTH, {1});
         }},
        {"move, border and resize",
         [&](Both& b) {
             siblings(b);
             b.configure("A", XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, {uint32_t(-5), 7});
             // The border grows from 1 to 3 while the corner moves by -2, -2, so the inside stays
             // put: -5 + 1 and -7 + 3 are both -4, and 7 + 1 and 5 + 3 are both 8.
             b.configure("A", XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_BORDER_WIDTH,
                         {uint32_t(-7), 5, 3});
             b.configure("B", XCB_CONFIG_WINDOW_BORDER_WIDTH, {4});
             // Size, border and stacking change in a single request, so the new order has to be
             // worked out together with the new shape.
             b.configure("C", XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_BORDER_WIDTH | XCB_CONFIG_WINDOW_STACK_MODE,
                         {44, 2, XCB_STACK_MODE_BELOW});
         }},
        {"map before the parent",
         [&](Both& b) {
             // Maps from the innermost window outwards and leaves p unmapped, so k and kk must
             // both end as mapped but unviewable, state 1.
             b.create("p", "", 0, 0, 50, 50, 0, 1, 0, {});
             b.create("k", "p", 0, 0, 5, 5, 0, 1, 0, {});
             b.create("kk", "k", 0, 0, 2, 2, 0, 1, 0, {});
             b.map("kk");
             b.map("k");
         }},
        {"map the parent last, unmap it",
         [&](Both& b) {
             b.create("p", "", 0, 0, 50, 50, 0, 1, 0, {});
             b.create("k", "p", 0, 0, 5, 5, 0, 1, 0, {});
             b.map("k");
             // Mapping p makes k viewable as well. The second map finds p already mapped and must
             // succeed without effect. After the unmap, k keeps its own mapped flag and falls back
             // to unviewable.
             b.map("p");
             b.map("p");
             b.unmap("p");
         }},
        {"unmap subwindows",
         [&](Both& b) {
             siblings(b);
             b.unmapSubwindows("P");
             b.map("B");
         }},
        {"destroy a subtree",
         [&](Both& b) {
             siblings(b);
             b.create("A1", "A", 1, 1, 5, 5, 0, 1, 0, {});
             b.create("A2", "A1", 1, 1, 2, 2, 0, 1, 0, {});
             b.map("A1");
             // Destroying A must take A1 and A2 with it, so the two requests after it name ids
             // that are gone and should give BadWindow on both servers.
             b.destroy("A");
             b.destroy("A2");
             b.map("A1");
         }},
    };

    // One in-process server and one Xvfb serve all the scenarios, which is why each iteration has
    // to remove what it created.
    qortest::TreeServer server;
    // The client is given the index encoded in Xvfb's resource base, so ids from xcb_generate_id
    // also belong to this client here. The assertion below guards that; without it the shared ids
    // would not hold.
    ClientPtr client = server.client(CLIENT_ID(setup->resource_id_base));
    ASSERT_EQ(client->clientAsMask, setup->resource_id_base);
    int rows = 0, compared = 0;
    for (const Scenario& sc : scenarios) {
        SCOPED_TRACE(sc.name);
        Both b{c, xs->root, argb, server, client, {}, 0};
        // The objects attributes name, alike on both servers.
        xcb_create_pixmap(c, 1, b.id("bitmap"), xs->root, 4, 4);
        // A depth-1 pixmap, whose depth can't match a window of the root's depth; the background
        // pixmap row relies on that mismatch.
        AddResource(b.id("bitmap"), RT_PIXMAP, server.screen->CreatePixmap(server.screen, 4, 4, 1, 0));
        xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, b.id("cmap"), xs->root, argb);
        ColormapPtr cmap = nullptr;
        // The colormap has to be of the depth-32 visual on each server: argb on Xvfb, visuals[1]
        // here. The depth-32 rows pass it explicitly because the parent's colormap belongs to
        // another visual.
        ASSERT_EQ(CreateColormap(b.id("cmap"), server.screen, &server.screen->visuals[1], &cmap, AllocNone,
                                 client->index),
                  Success);
        (void)b.id("nothing");
        sc.run(b);
        b.compareState(sc.name);
        // Added before the cleanup, so the destroy requests below don't swell the total checked at
        // the end.
        compared += b.compared;
        // Every top-level goes before the next scenario.
        for (auto& [name, wid] : b.ids) {
            if (name == "bitmap" || name == "cmap" || name == "nothing") continue;
            WindowPtr w = b.ours(wid);
            // Destroying a top-level takes its subtree along, so children need no request of their
            // own. destroy() looks up a name already in the table and inserts nothing, so the loop
            // over ids stays valid.
            if (w && w->parent == server.root) b.destroy(name);
        }
        // The pixmap and colormap go after the windows that may refer to them.
        xcb_free_pixmap(c, b.id("bitmap"));
        xcb_free_colormap(c, b.id("cmap"));
        FreeResource(b.id("bitmap"), RT_NONE);
        FreeResource(b.id("cmap"), RT_NONE);
        rows++;
    }
    // Lower bounds that catch a run in which rows were dropped or comparisons silently skipped;
    // the other expectations would pass on an empty table.
    EXPECT_GE(rows, 40);
    EXPECT_GT(compared, 300);
    xcb_disconnect(c);
}

// Properties on a window: replace, prepend, append, format and type mismatches, zero
// length, a window that has no optional record yet.
TEST(WindowTreeReal, PropertiesAgreeWithXvfb) {
    qortest::XvfbServer xvfb;
    ASSERT_TRUE(xvfb.start({"-noreset", "-screen", "0", "1024x768x24"})) << xvfb.log();
    xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_t* xs = xcb_setup_roots_iterator(setup).data;
    qortest::TreeServer server;
    ClientPtr client = server.client(CLIENT_ID(setup->resource_id_base));
    const xcb_window_t wid = xcb_generate_id(c);
    xcb_create_window(c, 0, wid, xs->root, 0, 0, 10, 10, 0, 1, 0, 0, nullptr);
    int err = 0;
    WindowPtr w = CreateWindow(wid, server.root, 0, 0, 10, 10, 0, 1, 0, nullptr, 0, client, 0, &err);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(AddResource(wid, RT_WINDOW, w));
    // The first row is meant to create a property on a window with no optional record, so this
    // precondition is checked rather than assumed.
    ASSERT_EQ(w->optional, nullptr);
    const Atom name = 39;  // WM_NAME, the same atom on both
    // The rows build on one another, so their order matters. The text grows from "ab" to "abc" to
    // "xyabc", the two mismatches and the empty append must leave it alone, and the replace
    // switches to two 32-bit items, which the prepend makes three. An empty replace then leaves
    // size 0, and the last append gives "z".
    struct Row {
        uint8_t mode;
        Atom type;
        uint8_t format;
        std::vector<uint8_t> bytes;
    } rows[] = {
        {PropModeAppend, 31, 8, {'a', 'b'}},     // creates it, on a window without an optional record
        {PropModeAppend, 31, 8, {'c'}},
        {PropModePrepend, 31, 8, {'x', 'y'}},
        {PropModeAppend, 31, 16, {1, 0}},        // format mismatch
        {PropModePrepend, 4, 8, {'q'}},          // type mismatch
        {PropModeAppend, 31, 8, {}},             // zero length
        {PropModeReplace, 19, 32, {1, 2, 3, 4, 5, 6, 7, 8}},
        {PropModePrepend, 19, 32, {9, 9, 9, 9}},
        {PropModeReplace, 31, 8, {}},
        {PropModeAppend, 31, 8, {'z'}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "mode " << int(r.mode) << " format " << int(r.format));
        // Both calls count items, not bytes: 8 bytes at format 32 are 2 items.
        const uint32_t n = uint32_t(r.bytes.size() / (r.format / 8));
        xcb_generic_error_t* e =
            xcb_request_check(c, xcb_change_property_checked(c, r.mode, wid, name, r.type, r.format, n, r.bytes.data()));
        const int theirs = e ? e->error_code : 0;
        free(e);
        EXPECT_EQ(dixChangeWindowProperty(client, w, name, r.type, r.format, r.mode, n, r.bytes.data(), FALSE), theirs);
        // Type 0 accepts any type, so the reply carries the data whatever the row stored. The
        // length is in 4-byte units, and 1000 of them hold far more than any row writes. The
        // property is read back after failed changes too, to show that they altered nothing.
        xcb_get_property_reply_t* p = xcb_get_property_reply(c, xcb_get_property(c, 0, wid, name, 0, 0, 1000), nullptr);
        ASSERT_NE(p, nullptr);
        PropertyPtr prop;
        ASSERT_EQ(dixLookupProperty(&prop, w, name, client, DixReadAccess), Success);
        EXPECT_EQ(prop->type, p->type);
        EXPECT_EQ(prop->format, p->format);
        EXPECT_EQ(prop->size, p->value_len);
        const size_t bytes = size_t(p->value_len) * (p->format / 8);
        // An empty property may have no data pointer, and memcmp must not be given a null pointer
        // even for zero bytes.
        if (bytes) {
            EXPECT_EQ(0, memcmp(prop->data, xcb_get_property_value(p), bytes));
        }
        free(p);
    }
    // A property that does not exist.
    PropertyPtr prop;
    // The two sides report absence differently: the internal lookup returns BadMatch, while the
    // protocol request succeeds with type 0 (None). Each is checked in its own form.
    EXPECT_EQ(dixLookupProperty(&prop, w, 40, client, DixReadAccess), BadMatch);
    xcb_get_property_reply_t* p = xcb_get_property_reply(c, xcb_get_property(c, 0, wid, 40, 0, 0, 10), nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->type, 0u);
    free(p);
    xcb_disconnect(c);
}

}  // namespace
