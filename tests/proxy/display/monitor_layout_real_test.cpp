// The usable area of a monitor measured on Xvfb with a maximised probe window: under
// openbox with a 50-pixel margin it is the frame size of a maximised window (xwininfo
// and _NET_FRAME_EXTENTS of one), under twm and without a window manager (who maximise nothing) the monitor's;
// and many layouts in a row leave no probe window and no local id behind.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <string>
#include <vector>

#include "adaptor_fixture.h"
#include "engine/window_cfg.h"
#include "proxy/display/monitor_layout.h"
#include "proxy/display/monitors.h"

namespace {

using qorxtest::AdaptorHost;
using qorxtest::configOf;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

int sleeps = 0;
void countSleep(int) { sleeps++; }

// An Xvfb with the window manager given (empty: none), stopped by process id.
class ManagedDisplay {
public:
    bool start(const std::string& wm) {
        if (!xvfb.start({"-noreset", "-screen", "0", "1280x1024x24"})) return false;
        if (wm.empty()) return true;
        std::string out;
        if (qortest::runCommand("DISPLAY=" + xvfb.display() + " " + wm + " >/dev/null 2>&1 & echo $!", &out) != 0)
            return false;
        pid = static_cast<pid_t>(atoi(out.c_str()));
        // twm announces nothing: it is up once some client selects the root's
        // redirection (read from the root's attributes, which takes nothing away).
        return qortest::waitUntil(
            [&] {
                xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
                const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
                auto* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, root), nullptr);
                const bool taken = a && (a->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT);
                free(a);
                xcb_disconnect(c);
                return taken;
            },
            std::chrono::seconds(30));
    }
    ~ManagedDisplay() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            qortest::waitUntil([&] { return kill(pid, 0) != 0; }, std::chrono::seconds(5));
        }
    }
    std::string run(const std::string& command) const {
        std::string out;
        qortest::runCommand("DISPLAY=" + xvfb.display() + " " + command + " 2>&1", &out);
        return out;
    }
    qortest::XvfbServer xvfb;
    pid_t pid = -1;
};

// An openbox configuration that keeps a 50-pixel margin at the bottom of the screen
// (the work area and a maximised window lose it); the file is the caller's.
std::string openboxWithBottomMargin() {
    const std::string path = ::testing::TempDir() + "qor_openbox_margin_" + std::to_string(getpid()) + ".xml";
    FILE* f = fopen(path.c_str(), "w");
    if (!f) return std::string();
    fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<openbox_config xmlns=\"http://openbox.org/3.4/rc\"><margins><top>0</top><bottom>50</bottom>"
          "<left>0</left><right>0</right></margins></openbox_config>\n",
          f);
    fclose(f);
    return path;
}

xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : 0;
    free(r);
    return a;
}

TEST(UsableArea, UnderOpenboxItIsWhatAMaximisedWindowGets) {
    const std::string config = openboxWithBottomMargin();
    ASSERT_FALSE(config.empty());
    ManagedDisplay d;
    ASSERT_TRUE(d.start("openbox --sm-disable --config-file " + config)) << d.xvfb.log();
    ASSERT_TRUE(qortest::waitUntil([&] { return contains(d.run("xprop -root _NET_WORKAREA"), "0, 0, 1280, 974"); },
                                   std::chrono::seconds(10)))
        << d.run("xprop -root _NET_WORKAREA");
    AdaptorHost h(d.xvfb.display(), configOf(R"({"MultipleWindowMode": 0})"));
    ASSERT_TRUE(h.host.opened);
    const uint32_t idsBefore = qorx::localXIDsInUse();
    int32_t w = 0, hgt = 0;
    qorx::measureUsableArea(&w, &hgt, 0, 0, 1280, 1024);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(hgt, 974);
    EXPECT_EQ(qorx::localXIDsInUse(), idsBefore) << "the probe's id is given back";

    // A window of another client maximised the same way: its frame has that size.
    xcb_connection_t* c = xcb_connect(d.xvfb.display().c_str(), nullptr);
    const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t other = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, other, s->root, 10, 10, 100, 100, 0, 1, XCB_COPY_FROM_PARENT, 0,
                      nullptr);
    const uint32_t states[2] = {internAtom(c, "_NET_WM_STATE_MAXIMIZED_HORZ"), internAtom(c, "_NET_WM_STATE_MAXIMIZED_VERT")};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, other, internAtom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 2, states);
    xcb_map_window(c, other);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    char id[16];
    snprintf(id, sizeof id, "0x%x", other);
    // Its frame: the window's own size and the frame extents around it.
    auto number = [](const std::string& text, const std::string& key) {
        const size_t at = text.find(key);
        return at == std::string::npos ? -1 : atoi(text.c_str() + at + key.size());
    };
    std::string info, extents;
    EXPECT_TRUE(qortest::waitUntil(
        [&] {
            info = d.run(std::string("xwininfo -id ") + id);
            extents = d.run(std::string("xprop -id ") + id + " _NET_FRAME_EXTENTS");
            return contains(info, "IsViewable") && contains(extents, "= ");
        },
        std::chrono::seconds(10)));
    int left = 0, right = 0, top = 0, bottom = 0;
    ASSERT_EQ(sscanf(extents.c_str() + extents.find("= ") + 2, "%d, %d, %d, %d", &left, &right, &top, &bottom), 4)
        << extents;
    EXPECT_EQ(number(info, "Width: ") + left + right, w) << info << extents;
    EXPECT_EQ(number(info, "Height: ") + top + bottom, hgt) << info << extents;
    xcb_disconnect(c);
    unlink(config.c_str());
}

TEST(UsableArea, AWindowManagerThatDoesNotMaximiseGivesTheMonitor) {
    for (const std::string wm : {"", "twm"}) {
        SCOPED_TRACE(wm.empty() ? "no window manager" : wm);
        ManagedDisplay d;
        ASSERT_TRUE(d.start(wm)) << d.xvfb.log();
        AdaptorHost h(d.xvfb.display(), configOf(R"({"MultipleWindowMode": 0})"));
        ASSERT_TRUE(h.host.opened);
        sleeps = 0;
        qorx::hostSleepMs = countSleep;
        int32_t w = 0, hgt = 0;
        qorx::measureUsableArea(&w, &hgt, 0, 0, 1280, 1024);
        EXPECT_EQ(w, 1280);
        EXPECT_EQ(hgt, 1024);
        // The wait for a maximised frame is bounded.
        EXPECT_GE(sleeps, 20);
        EXPECT_LE(sleeps, 20 + qorx::kViewableWaitLimitMs / qorx::kViewableWaitStepMs);
        qorx::hostSleepMs = qorx::hostSleepMsDefault;
    }
}

TEST(UsableArea, ManyLayoutsLeaveNoProbeWindowAndNoLocalId) {
    ManagedDisplay d;
    ASSERT_TRUE(d.start("")) << d.xvfb.log();
    AdaptorHost h(d.xvfb.display(), configOf(R"({"MultipleWindowMode": 0})"));
    ASSERT_TRUE(h.host.opened);
    qorx::hostSleepMs = [](int) {};
    const cfgRec savedCfg = cfg;
    const std::string before = d.run("xwininfo -root -children");
    const uint32_t idsBefore = qorx::localXIDsInUse();
    auto* m = static_cast<XineramaScreenInfo*>(calloc(2, sizeof(XineramaScreenInfo)));
    m[0] = {0, 0, 640, 1024, 0, 0, 1};
    m[1] = {640, 0, 640, 1024, 0, 0, 0};
    xdt.xineramaMonitor = m;
    xdt.xineramaMonitors = 2;
    xdt.multiMonitor = 1;
    cfg.mode[0] = {0x3, 1};
    cfg.mode[1] = {0x3, 1};
    for (int i = 0; i < 50; i++) qorx::updateMonitorLayout();
    h.host.sync();
    EXPECT_EQ(qorx::monitorLayout.fullScreenWidth, 1280);
    EXPECT_EQ(qorx::localXIDsInUse(), idsBefore);
    const std::string after = d.run("xwininfo -root -children");
    EXPECT_EQ(after.substr(after.find("child")), before.substr(before.find("child")));
    // A window made afterwards still gets an id.
    EXPECT_NE(qorx::allocLocalXID(), 0u);
    qorx::clearHostMonitors();
    cfg = savedCfg;
    qorx::hostSleepMs = qorx::hostSleepMsDefault;
}

}  // namespace
