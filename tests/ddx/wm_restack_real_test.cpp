// Stacking: the same random restacks applied to 20 mapped top-level windows of ours
// (through the X core's configure) and of Xvfb (through xcb).  The order the GUI
// builds from our stacking signals must be Xvfb's stacking order, the backdrop left
// out (the GUI keeps it at the desktop's level).
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/xvfb_server.h"
#include "wm_hooks_fixture.h"

namespace qortest {
namespace {

// The GUI's stack of windows, top first, kept from the signals the way the GUI
// carries them out.
class GuiStack {
public:
    // Takes one line of the fixture's event log, such as "below w3 w2": the verb, the window to
    // move and its sibling. Lines with other verbs, such as "map" or "style", change nothing here.
    // For "create" the third word is a position and is not used.
    void apply(const std::string& line) {
        std::istringstream in(line);
        std::string verb, a, b;
        in >> verb >> a >> b;
        if (verb == "create") {
            // A new window goes on top. A repeated create for a known window leaves its place
            // alone.
            if (find(a) == order_.end()) order_.insert(order_.begin(), a);
        } else if (verb == "destroy") {
            erase(a);
        } else if (verb == "below" || verb == "above") {
            // The window is taken out before the sibling is looked up, because erasing from a
            // vector would invalidate an iterator found earlier.
            erase(a);
            // Below nothing means the top of the stack, the GUI's counterpart of a window with no
            // sibling above it.
            if (verb == "below" && b == "0") {
                order_.insert(order_.begin(), a);
                return;
            }
            auto at = find(b);
            if (at == order_.end()) {
                ADD_FAILURE() << "a window placed next to one the GUI does not have: " << line;
                return;
            }
            // insert() puts the name before the iterator and the list runs from the top, so
            // "below" needs the next position. From w3, w2, w1 the line "below w3 w2" first leaves
            // w2, w1 and then gives w2, w3, w1.
            order_.insert(verb == "below" ? at + 1 : at, a);
        }
    }
    std::vector<std::string> without(const std::string& left) const {
        std::vector<std::string> out;
        for (const auto& n : order_)
            if (n != left) out.push_back(n);
        return out;
    }

private:
    std::vector<std::string>::iterator find(const std::string& n) { return std::find(order_.begin(), order_.end(), n); }
    void erase(const std::string& n) {
        auto it = find(n);
        if (it != order_.end()) order_.erase(it);
    }
    std::vector<std::string> order_;
};

struct RestackCase {
    const char* name;
    WindowManager manager;
};

class RestackReal : public testing::TestWithParam<RestackCase> {};

// Both servers get the same windows and the same requests, and after each step the list built from
// our signals is compared with the tree Xvfb reports. The windows have the same index in ours and
// theirs, and the name "w" plus that index links the two.
TEST_P(RestackReal, OrderFromTheSignalsIsXvfbsOrder) {
    XvfbServer xvfb;
    if (!xvfb.start({"-screen", "0", "640x480x24"})) GTEST_SKIP() << "Xvfb: " << xvfb.log();
    xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    const xcb_screen_t* xs = xcb_setup_roots_iterator(xcb_get_setup(c)).data;

    WmHooksServer s(GetParam().manager);
    constexpr int kWindows = 20;
    const std::string backdrop = "w0";
    std::vector<WindowPtr> ours;
    std::vector<xcb_window_t> theirs;
    for (int i = 0; i < kWindows; i++) {
        const std::string name = "w" + std::to_string(i);
        const int x = 7 * i, y = 5 * i;
        WindowPtr w = s.window(name, x, y, 120, 90, 1);
        ASSERT_NE(w, nullptr);
        // The types are stored before the windows are mapped, so the map hooks already see window
        // 0 as the backdrop and windows 6 and 13 as docks. Xvfb's windows get no types, as they
        // only supply the plain stacking order.
        if (i == 0) s.prop32(w, XA_NET_WM_WINDOW_TYPE, 4, {XA_NET_WM_WINDOW_TYPE_DESKTOP});
        if (i == 6 || i == 13) s.prop32(w, XA_NET_WM_WINDOW_TYPE, 4, {XA_NET_WM_WINDOW_TYPE_DOCK});
        ours.push_back(w);
        const xcb_window_t id = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, id, xs->root, int16_t(x), int16_t(y), 120, 90, 1,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        theirs.push_back(id);
    }
    for (int i = 0; i < kWindows; i++) {
        s.map(ours[size_t(i)]);
        xcb_map_window(c, theirs[size_t(i)]);
    }

    GuiStack gui;
    // The stack is built only from signals, so every batch has to be applied in order; a skipped
    // batch would leave later lines referring to the wrong positions.
    auto follow = [&] {
        for (const auto& line : s.take()) gui.apply(line);
    };
    // Xvfb's order, top first, by our names.
    auto xvfbOrder = [&] {
        std::vector<std::string> out;
        // Waiting for this reply also sends the buffered requests, and the server handles those of
        // one connection in order, so the tree includes the restack just asked for. A failed query
        // gives an empty list, which then fails the comparison.
        xcb_query_tree_reply_t* r = xcb_query_tree_reply(c, xcb_query_tree(c, xs->root), nullptr);
        if (!r) return out;
        const xcb_window_t* kids = xcb_query_tree_children(r);
        // The X protocol lists children from bottom to top, so reading from the end gives the top
        // first, as GuiStack does.
        for (int k = xcb_query_tree_children_length(r) - 1; k >= 0; k--) {
            auto it = std::find(theirs.begin(), theirs.end(), kids[k]);
            if (it != theirs.end()) {
                const std::string n = "w" + std::to_string(it - theirs.begin());
                if (n != backdrop) out.push_back(n);
            }
        }
        // The children array lies inside the reply, so it is freed only after the loop.
        free(r);
        return out;
    };
    follow();
    ASSERT_EQ(gui.without(backdrop), xvfbOrder()) << "after the maps";

    // The backdrop stays at the bottom: windows go below others, never below it.
    std::mt19937 rng(20261216);
    for (int step = 0; step < 200; step++) {
        // Gives 1 to 19, so the backdrop, window 0, is not moved itself.
        const int w = 1 + int(rng() % (kWindows - 1));
        int sibling = int(rng() % kWindows);  // 0: no sibling
        // A window cannot be its own sibling; the X server would refuse the request, so the step
        // becomes one without a sibling.
        if (sibling == w) sibling = 0;
        const bool above = rng() % 2;
        // Below without a sibling would put the window under the backdrop. Window 1 is used as the
        // sibling, or window 2 when window 1 is the one that moves.
        if (!above && sibling == 0) sibling = w == 1 ? 2 : 1;
        const uint32_t mode = above ? XCB_STACK_MODE_ABOVE : XCB_STACK_MODE_BELOW;
        if (sibling) {
            s.configureWindow(ours[size_t(w)], CWSibling | CWStackMode, {ours[size_t(sibling)]->drawable.id, mode});
            const uint32_t values[] = {theirs[size_t(sibling)], mode};
            xcb_configure_window(c, theirs[size_t(w)], XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE,
                                 values);
        } else {
            s.configureWindow(ours[size_t(w)], CWStackMode, {mode});
            xcb_configure_window(c, theirs[size_t(w)], XCB_CONFIG_WINDOW_STACK_MODE, &mode);
        }
        follow();
        // Comparing after every step stops at the first restack that differs and names it. In the
        // message "w0" means that no sibling was given.
        ASSERT_EQ(gui.without(backdrop), xvfbOrder())
            << "step " << step << ": w" << w << (above ? " above " : " below ") << "w" << sibling;
    }
    xcb_disconnect(c);
}

// The order must be the same under both window managers, so neither case has an expectation of its
// own.
INSTANTIATE_TEST_SUITE_P(WindowHooks, RestackReal,
                         testing::Values(RestackCase{"LocalWindowManager", WindowManager::NATIVE},
                                         RestackCase{"SessionWindowManager", WindowManager::X}),
                         [](const testing::TestParamInfo<RestackCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace qortest
