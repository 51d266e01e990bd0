// The whole road of qorcx, end to end: the program (built with the sanitizers) runs the
// demo session of the scripted server on the rig's Xvfb with openbox, drawing by
// translation onto that display.  The remote windows are host top-levels that openbox
// frames, painted with the same pixels as an xcb client drawing the same fills and
// image on the same Xvfb; the server's cursor is theirs; keys, clicks and a window
// manager's close reach the server; the server's end of the session ends the program
// with status 0.  The clipboard crosses both ways.  A dropped connection is
// reconnected with the session's token and leaves nothing of the first run behind.
// The single-window variant shows the root in one window painted the same.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apps/demo_session_rig.h"
#include "support/gtk/gtk_rig.h"
#include "support/host_res_counter.h"
#include "support/test_util.h"

static ::testing::Environment* const kRig =
    ::testing::AddGlobalTestEnvironment(new qortest::GtkRig({"-screen", "0", "1280x1024x24"}));

namespace {

using namespace std::chrono_literals;
using namespace qordemo;

const std::string kQorcx = std::string(QOR_BINARY_DIR) + "/apps/qorcx/qorcx";

template <typename T>
using Reply = std::unique_ptr<T, decltype(&free)>;

// The host window that qorcx made for a session window: the one whose KPZ_PLID
// property (type WINDOW) holds the session id, searched among the root's children and
// their children (a window manager's frames); 0 when there is none.
unsigned long hostWindowOf(uint32_t sessionId) {
    xcb_connection_t* c = xcb_connect(qortest::GtkRig::instance()->display().c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return 0;
    }
    unsigned long found = 0;
    Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, 8, "KPZ_PLID"), nullptr), &free);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    std::vector<xcb_window_t> level = {root};
    for (int depth = 0; depth < 2 && atom && atom->atom && !found; depth++) {
        std::vector<xcb_window_t> next;
        for (xcb_window_t w : level) {
            Reply<xcb_query_tree_reply_t> t(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr), &free);
            if (!t) continue;
            const xcb_window_t* kids = xcb_query_tree_children(t.get());
            for (int i = 0; i < xcb_query_tree_children_length(t.get()) && !found; i++) {
                Reply<xcb_get_property_reply_t> p(
                    xcb_get_property_reply(c, xcb_get_property(c, 0, kids[i], atom->atom, XCB_ATOM_WINDOW, 0, 1),
                                           nullptr),
                    &free);
                if (p && xcb_get_property_value_length(p.get()) == 4 &&
                    *static_cast<const uint32_t*>(xcb_get_property_value(p.get())) == sessionId) {
                    Reply<xcb_get_window_attributes_reply_t> a(
                        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, kids[i]), nullptr), &free);
                    if (a && a->map_state == XCB_MAP_STATE_VIEWABLE) found = kids[i];
                }
                next.push_back(kids[i]);
            }
        }
        level = std::move(next);
    }
    xcb_disconnect(c);
    return found;
}

class QorcxSessionGui : public DemoSessionTest {};

TEST_F(QorcxSessionGui, MultipleWindowsAreHostWindowsDrawnAsTheOracleAndTakeInputBack) {
    Desktop d;
    ASSERT_TRUE(describe(false, &d));
    oracles(d);
    if (HasFatalFailure()) return;
    DemoRun run(kQorcx);
    ASSERT_TRUE(run.start(false));

    // The three windows, host top-levels of their own, with the server's titles.
    std::vector<unsigned long> xids;
    for (const DemoWindow& w : d.windows) {
        unsigned long xid = 0;
        EXPECT_TRUE(qortest::gtkWaitFor([&] { return (xid = hostWindowOf(w.id)) != 0; }, 60s))
            << w.title << "\n" << run.output();
        xids.push_back(xid);
        if (xid) {
            EXPECT_TRUE(qortest::gtkWaitFor([&] { return windowNamed(w.title) == xid; }, 30s)) << wmName(xid);
            EXPECT_NE(wmName(xid).find("\"" + w.title + "\""), std::string::npos) << wmName(xid);
        }
    }
    for (unsigned long xid : xids) ASSERT_NE(xid, 0u) << run.output();

    // The fills and the image as X.Org draws them; the text drawn.  The exposures
    // the client reports are answered by the server's drawing again.
    paintedAsTheOracle(d, xids);
    if (HasFatalFailure()) return;

    // The server's cursor, the host window's own; a click and a key back to the server.
    cursorAndInputReachTheServer(run, d, xids[0]);
    if (HasFatalFailure()) return;

    // The window manager closes the first window: the close request (minor 45) with
    // that window's session id.
    char id[32];
    snprintf(id, sizeof id, "0x%lx", xids[0]);
    ASSERT_EQ(qortest::runCommand(std::string("wmctrl -i -c ") + id), 0);
    EXPECT_TRUE(qortest::gtkWaitFor([&] { return run.sawRequest(45, "window", d.windows[0].id); }, 30s))
        << run.output();

    // No error reports on this road: every request the session sent was carried out,
    // and nothing the host refused reached the server.
    EXPECT_EQ(run.serverLines("\"minor\": 89"), "");

    // The server ends the session: the program ends with status 0.
    EXPECT_EQ(run.end(), 0) << run.output();
}

// The number of windows at the top of the display's tree.
int topLevelCount() {
    std::string out;
    if (qortest::runCommand("xwininfo -root -children", &out) != 0) return -1;
    int n = 0;
    for (size_t at = out.find("\n     0x"); at != std::string::npos; at = out.find("\n     0x", at + 1)) n++;
    return n;
}

// The resources that the host connection holding `window` has on the display.
std::map<std::string, int> resourcesOf(unsigned long window) {
    std::map<std::string, int> counts;
    // Xvfb gives each client 2^21 ids.
    EXPECT_TRUE(qortest::hostResourceCounts(qortest::GtkRig::instance()->display(),
                                            uint32_t(window) & ~uint32_t(0x1FFFFF), &counts));
    return counts;
}

// A dropped connection, with "AutoReconnect" and "CrashRecovery" on: the reconnect
// window appears, the second connection carries the session's token, the desktop is
// drawn again, and nothing of the first run stays on the display: as many windows at
// the top as after the first start, and the host connection holds as many resources.
TEST_F(QorcxSessionGui, ADroppedConnectionReconnectsAndDrawsTheDesktopAgain) {
    Desktop d;
    ASSERT_TRUE(describe(false, &d));
    oracles(d);
    if (HasFatalFailure()) return;
    DemoRun run(kQorcx);
    ASSERT_TRUE(run.start(false, {}, {"--drop"}));
    const auto hostWindows = [&] {
        std::vector<unsigned long> xids;
        for (const DemoWindow& w : d.windows) xids.push_back(hostWindowOf(w.id));
        return xids;
    };
    const auto allShown = [](const std::vector<unsigned long>& xids) {
        for (unsigned long x : xids)
            if (!x) return false;
        return !xids.empty();
    };
    std::vector<unsigned long> first;
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return allShown(first = hostWindows()); }, 60s)) << run.output();
    // The first run's count, once its exposures have been answered.
    paintedAsTheOracle(d, first);
    if (HasFatalFailure()) return;
    const int topLevels = topLevelCount();
    const std::map<std::string, int> resources = resourcesOf(first[0]);
    EXPECT_FALSE(resources.empty());

    // The connection breaks once the client's first keep-alive came: the reconnect
    // window, then the second connection with the token.
    EXPECT_TRUE(qortest::gtkWaitFor(
        [&] {
            std::string out;
            return qortest::xdotool("search --onlyvisible --name '^Quillo Dravel Client - 127\\.0\\.0\\.1'", &out) ==
                       0 &&
                   !out.empty();
        },
        60s))
        << run.output();
    EXPECT_TRUE(qortest::gtkWaitFor([&] { return !run.serverLines("MAMUWKPFAdemo-resume-7").empty(); }, 60s))
        << run.serverLines("\"setup\"");
    // The first run's windows went with its host connection before the second
    // connection was made (the display may give the new one the same ids).
    std::vector<unsigned long> second;
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return allShown(second = hostWindows()); }, 60s)) << run.output();
    paintedAsTheOracle(d, second);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(qortest::gtkWaitFor([&] { return topLevelCount() == topLevels; }, 30s))
        << topLevelCount() << " windows at the top, " << topLevels << " after the first start";
    EXPECT_EQ(resourcesOf(second[0]), resources);
    EXPECT_EQ(run.end(), 0) << run.output();
}

// Hex of the bytes, as the scripted server logs data.
std::string hexOf(const std::string& bytes) {
    std::string out;
    char b[3];
    for (unsigned char c : bytes) {
        snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

// The clipboard in the same session: a local program's PRIMARY reaches the server
// when the pointer goes into a session window (minor 34 with the text); then a
// program of the session copies, and the session's CLIPBOARD comes out of xclip on
// the display byte for byte.
TEST_F(QorcxSessionGui, TheClipboardCrossesBothWays) {
    Desktop d;
    ASSERT_TRUE(describe(false, &d));
    const std::string sessionText = "copied in the session: caf\xC3\xA9 \xE2\x82\xAC";
    DemoRun run(kQorcx);
    ASSERT_TRUE(run.start(false, {}, {"--clipboard", sessionText}));
    std::vector<unsigned long> xids;
    for (const DemoWindow& w : d.windows) {
        unsigned long xid = 0;
        EXPECT_TRUE(qortest::gtkWaitFor([&] { return (xid = hostWindowOf(w.id)) != 0; }, 60s)) << run.output();
        xids.push_back(xid);
    }
    for (unsigned long xid : xids) ASSERT_NE(xid, 0u) << run.output();

    const std::string env = "DISPLAY=" + qortest::GtkRig::instance()->display() + " ";
    const std::string localText = "typed on the desktop";
    ASSERT_EQ(qortest::xdotool("mousemove 1200 1000"), 0);
    ASSERT_EQ(qortest::runCommand("printf '" + localText + "' | " + env + "xclip -selection primary >/dev/null 2>&1"),
              0);
    // A pointer that comes back into the session within the drag bridge's leave
    // time (137 ms) counts as never having left it, and the bridge does not fetch
    // PRIMARY again: the entry comes after that time has passed.
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(qortest::xdotool("mousemove --window " + std::to_string(xids[1]) + " 50 50"), 0);
    EXPECT_TRUE(qortest::gtkWaitFor(
        [&] { return !run.serverLines("\"data\": \"" + hexOf(localText) + "\"").empty(); }, 30s))
        << run.serverLines("\"minor\": 34");

    std::string out;
    EXPECT_TRUE(qortest::gtkWaitFor(
        [&] {
            return qortest::runCommand(env + "timeout 10 xclip -o -selection clipboard", &out) == 0 &&
                   out == sessionText;
        },
        30s))
        << out << "\n" << run.serverLines("\"minor\": 49");
    EXPECT_EQ(run.end(), 0) << run.output();
}

// Single-window mode: the 1024 x 768 root in the adaptor window, painted the same.
TEST_F(QorcxSessionGui, SingleWindowShowsTheRootPaintedTheSame) {
    Desktop d;
    ASSERT_TRUE(describe(true, &d));
    ASSERT_EQ(d.rootWidth, 1024);
    ASSERT_EQ(d.rootHeight, 768);
    oracles(d);
    if (HasFatalFailure()) return;
    // The pointer that an earlier test left near the screen's edge would lie in the
    // adaptor's edge band, which scrolls the root while its pixels are compared: it
    // waits in the middle of the screen, well inside the adaptor.
    ASSERT_EQ(qortest::xdotool("mousemove 640 512"), 0);
    DemoRun run(kQorcx);
    ASSERT_TRUE(run.start(true));
    unsigned long xid = 0;
    int ox = 0, oy = 0;
    rootShown(d, &xid, &ox, &oy);
    if (HasFatalFailure()) return;
    for (size_t i = 0; i < 3; i++)
        EXPECT_EQ(paintedAs(xid, ox + d.windows[i].x, oy + d.windows[i].y, d, i), 0) << d.windows[i].title;
    EXPECT_GT(textPixels(ox + d.windows[2].x, oy + d.windows[2].y, d, 2), 20);
    // The adaptor holds the whole root.
    const auto [w, h] = qortest::windowSize(xid);
    EXPECT_GE(w, d.rootWidth);
    EXPECT_GE(h, d.rootHeight);
    EXPECT_EQ(run.end(), 0) << run.output();
}

}  // namespace
