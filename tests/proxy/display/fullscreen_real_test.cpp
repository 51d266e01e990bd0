// Full screen of the adaptor under real window managers on Xvfb: what the window
// manager is asked (the client messages, recorded by a client that watches the
// root), what it did (xprop, xwininfo), iconic and back through WM_STATE, the toggle
// key, a root without a full-screen window, a maximise that returns the adaptor to
// full screen, and the local window events of the full-screen toolbar.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cjson/cJSON.h>

#include <functional>
#include <string>
#include <vector>

#include "adaptor_fixture.h"
#include "engine/engine_display.h"
#include "engine/notify.h"
#include "foundation/sio.h"
#include "proxy/display/host_structure.h"
#include "proxy/display/input_map.h"

namespace {

using qorxtest::AdaptorDisplay;
using qorxtest::AdaptorHost;
using qorxtest::configOf;
using qorxtest::hexId;

// The session's id for the root, passed to createRoot. The tools and messages below need the
// host's id instead, which the tests read from rootAdaptor.adaptorWindow.
constexpr uint32_t kRootId = 0x200001;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A client that selects SubstructureNotify on the root: it receives every client
// message sent to the root for the window manager.
class RootWatcher {
public:
    // The closing sync makes the event selection take effect before the constructor returns, so a
    // watcher built before the adaptor host misses none of its messages. Messages sent before the
    // watcher exists are not delivered to it later.
    explicit RootWatcher(const std::string& display) {
        c_ = xcb_connect(display.c_str(), nullptr);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
        sync();
    }
    ~RootWatcher() { xcb_disconnect(c_); }
    struct Message {
        uint32_t window, type;
        uint32_t data[5];
    };
    // The client messages for `window` of the two full-screen types that arrived so
    // far (after a round trip); others (the window manager's own) are left out.
    std::vector<Message> take(uint32_t window) {
        // Other windows receive messages of these two types as well, which is why take() filters
        // by window and by type. Events that come in during the atom replies stay in xcb's queue
        // for the loop below.
        const uint32_t state = atom("_NET_WM_STATE"), monitors = atom("_NET_WM_FULLSCREEN_MONITORS");
        // The server handles requests in order, so once this reply is in, every event it generated
        // earlier is queued locally and polling without blocking is enough. It does not flush
        // another client's requests: the sender has to sync its own connection first.
        sync();
        std::vector<Message> out;
        // Empties the whole queue, including events that do not match, so a second call returns
        // only what came after the first.
        while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
            // The mask drops the top bit, which marks events made by SendEvent: a client message
            // arrives as 161 (33 + 128) and compares as 33.
            if ((e->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
                auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
                if (m->window == window && (m->type == state || m->type == monitors)) {
                    Message r{m->window, m->type, {}};
                    for (int i = 0; i < 5; i++) r.data[i] = m->data.data32[i];
                    out.push_back(r);
                }
            }
            // xcb allocates each polled event with malloc and leaves it to the caller, whether it
            // matched or not.
            free(e);
        }
        return out;
    }
    uint32_t atom(const char* name) {
        // The 0 is only_if_exists: a name nobody has used yet is created instead of coming back as
        // None. A failed request gives 0.
        auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
        const uint32_t a = r ? r->atom : 0;
        free(r);
        return a;
    }

private:
    // A round trip with a cheap request: waiting for the reply shows that the server has handled
    // everything sent before it on this connection.
    void sync() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
    xcb_connection_t* c_;
    xcb_window_t root_;
};

// The adaptor's WM_STATE or _NET_WM_STATE read from the host and handed to the
// property handler as the PropertyNotify handling hands it (the adaptor by its host
// id).
void deliverProperty(uint32_t window, const char* name,
                     void (*handler)(qorx::XioConnection*, qorx::HostPropertyRecord*)) {
    // Stands in for the event loop, which these tests do not run: a property change on the host
    // has no effect on the adaptor's state until it is handed over here. The record borrows
    // p.value, which is freed right after the handler returns, so it is valid only during the
    // call.
    qorx::XioProperty p{};
    p.window = window;
    p.property = qorx::xioInternAtom(qorx::gpXio, name);
    qorx::xioGetProperty(qorx::gpXio, &p);
    qorx::HostPropertyRecord r{window, p.property, p.type, p.format, p.count, p.value, 0};
    handler(qorx::gpXio, &r);
    free(p.value);
}

// One display with its window manager serves the whole suite, while the adaptor's state lives in
// globals. SetUp and TearDown therefore reset what a test may leave behind, and each test builds
// its own AdaptorHost.
class FullScreenReal : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        display = new AdaptorDisplay;
        ASSERT_TRUE(display->start(true)) << display->xvfb.log();
    }
    static void TearDownTestSuite() {
        delete display;
        display = nullptr;
    }
    void SetUp() override {
        qorx::windowStateChanging = 0;
        qorx::installRootAdaptor();
    }
    void TearDown() override {
        qorx::windowStateChanging = 0;
        engineDisplayOps.applyLocalRecord = nullptr;
        engineDisplayOps.quitGeometry = nullptr;
        engineDisplayOps.negotiationConfigured = nullptr;
    }
    static std::string run(const std::string& command) { return display->run(command); }
    static std::string netWmState(uint32_t w) { return run("xprop -id " + hexId(w) + " _NET_WM_STATE"); }
    static std::string wmState(uint32_t w) { return run("xprop -id " + hexId(w) + " WM_STATE"); }
    static bool isFullScreen(uint32_t w) { return contains(netWmState(w), "_NET_WM_STATE_FULLSCREEN"); }
    // The window manager acts in its own time, so its results are polled for up to ten seconds
    // instead of being read once.
    static bool eventually(const std::function<bool()>& f) { return qortest::waitUntil(f, std::chrono::seconds(10)); }
    // The session root built full screen (at the screen's size, as the server makes
    // it), once the window manager has put it there.
    static void startFullScreen(AdaptorHost& h) {
        // The frame extents are measured before the root is created, and the root has the size of
        // the screen. The configuration must have FullScreen on, or no fullScreenWindow is set and
        // the first check fails.
        qorx::measureFrameExtents();
        h.createRoot(kRootId, 1280, 1024);
        ASSERT_NE(qorx::rootAdaptor.fullScreenWindow, 0u);
        ASSERT_EQ(qorx::rootAdaptor.fullScreenWindow, qorx::rootAdaptor.adaptorWindow);
        EXPECT_EQ(qorx::rootAdaptor.fullScreen, 1);
        EXPECT_EQ(qorx::fullScreenState.startedFullScreen, 1);
        ASSERT_TRUE(eventually([&] { return isFullScreen(qorx::rootAdaptor.adaptorWindow); }))
            << netWmState(qorx::rootAdaptor.adaptorWindow);
        // Left set, the flag would make a later _NET_WM_STATE change count as part of this switch,
        // and the handler would start nothing for it.
        qorx::windowStateChanging = 0;  // the 50 ms settle has no loop to run on here
    }
    static AdaptorDisplay* display;
};
AdaptorDisplay* FullScreenReal::display = nullptr;

// Full screen on and multiple-window mode off: the combination in which the toggle key is
// accepted.
constexpr const char* kFullScreenConfig = R"({"FullScreen": 1, "ScalingMode": 0, "MultipleWindowMode": 0})";

TEST_F(FullScreenReal, EnteringAsksForFullScreenOverTheMonitorsAndLeavingRemovesThreeStates) {
    // Connected before the adaptor host, because the first messages checked are sent while the
    // root is being created.
    RootWatcher watch(display->xvfb.display());
    AdaptorHost h(display->xvfb.display(), configOf(kFullScreenConfig));
    ASSERT_TRUE(h.host.opened);
    startFullScreen(h);
    const uint32_t adaptor = qorx::rootAdaptor.adaptorWindow;
    // The adaptor covers the screen.
    EXPECT_TRUE(eventually([&] { return contains(run("xwininfo -id " + hexId(adaptor)), "Width: 1280"); }));
    EXPECT_TRUE(contains(run("xwininfo -id " + hexId(adaptor)), "Height: 1024"));

    const uint32_t netWmStateAtom = watch.atom("_NET_WM_STATE");
    const uint32_t fullscreen = watch.atom("_NET_WM_STATE_FULLSCREEN");
    std::vector<RootWatcher::Message> m = watch.take(adaptor);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].type, netWmStateAtom);
    EXPECT_EQ(m[0].data[0], 1u);  // add
    EXPECT_EQ(m[0].data[1], fullscreen);
    // One message can change two states; the second slot is 0 because only full screen is added.
    EXPECT_EQ(m[0].data[2], 0u);
    EXPECT_EQ(m[1].type, watch.atom("_NET_WM_FULLSCREEN_MONITORS"));
    // The first four values are the monitors for the top, bottom, left and right edges, all
    // monitor 0. The last one, 1, names an ordinary application as the source.
    EXPECT_EQ(std::vector<uint32_t>(m[1].data, m[1].data + 5), (std::vector<uint32_t>{0, 0, 0, 0, 1}));

    qorx::toggleFullScreen(h.host.c, 1);
    // Pushes the toggle's requests through the host's own connection; the watcher's round trip in
    // take() could not do that for it.
    h.host.sync();
    EXPECT_EQ(qorx::rootAdaptor.fullScreen, 0);
    m = watch.take(adaptor);
    ASSERT_EQ(m.size(), 3u);
    // Leaving also clears both maximised states, one message for each state and full screen first.
    // The order is part of what is checked.
    const uint32_t removed[3] = {fullscreen, watch.atom("_NET_WM_STATE_MAXIMIZED_VERT"),
                                 watch.atom("_NET_WM_STATE_MAXIMIZED_HORZ")};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m[i].type, netWmStateAtom);
        EXPECT_EQ(m[i].data[0], 0u);  // remove
        EXPECT_EQ(m[i].data[1], removed[i]);
    }
    EXPECT_TRUE(eventually([&] { return !isFullScreen(adaptor); })) << netWmState(adaptor);
}

TEST_F(FullScreenReal, IconicAndBackReturnsToFullScreen) {
    AdaptorHost h(display->xvfb.display(), configOf(kFullScreenConfig));
    ASSERT_TRUE(h.host.opened);
    startFullScreen(h);
    const uint32_t adaptor = qorx::rootAdaptor.adaptorWindow;

    // The toolbar's iconify (GUI_FSTOOLBAR 0) as the engine carries it out.
    EngineNotify n{};
    n.type = GUI_FSTOOLBAR;
    n.u.handle = 0;
    // The notification is turned into a record and applied from its bytes, so building and reading
    // it are both covered. The record belongs to the test, which frees it.
    DynaBuf rec = notifyBuildRecord(h.pio.pio(), &n, false);
    ASSERT_NE(rec, nullptr);
    EXPECT_TRUE(engineApplyLocalEvent(h.pio.pio(), rec->buf, rec->len));
    free(rec);
    h.host.sync();
    // These flags change at once, before the window manager has iconified anything.
    // waitingForMinimized stays set until the iconic WM_STATE is delivered below, and
    // restoreToFullScreen outlives that step so that the return to normal can use it.
    EXPECT_EQ(qorx::rootAdaptor.fullScreen, 0);
    EXPECT_EQ(qorx::fullScreenState.restoreToFullScreen, 1);
    EXPECT_EQ(qorx::fullScreenState.waitingForMinimized, 1);
    ASSERT_TRUE(eventually([&] { return contains(wmState(adaptor), "Iconic"); })) << wmState(adaptor);
    deliverProperty(adaptor, "WM_STATE", qorx::onWmStateProperty);
    EXPECT_EQ(qorx::fullScreenState.normalState, 0);
    EXPECT_EQ(qorx::fullScreenState.waitingForMinimized, 0);

    // The user brings the window back: NormalState returns it to full screen.
    qorx::windowStateChanging = 0;
    // Mapping an iconic window is how a client asks the window manager to bring it back to the
    // normal state.
    run("xdotool windowmap " + std::to_string(adaptor));
    ASSERT_TRUE(eventually([&] { return contains(wmState(adaptor), "Normal"); })) << wmState(adaptor);
    // This delivery, not the mapping, makes the adaptor ask for full screen again, and it uses up
    // restoreToFullScreen.
    deliverProperty(adaptor, "WM_STATE", qorx::onWmStateProperty);
    h.host.sync();
    EXPECT_EQ(qorx::fullScreenState.normalState, 1);
    EXPECT_EQ(qorx::fullScreenState.restoreToFullScreen, 0);
    EXPECT_EQ(qorx::rootAdaptor.fullScreen, 1);
    EXPECT_TRUE(eventually([&] { return isFullScreen(adaptor); })) << netWmState(adaptor);
}

TEST_F(FullScreenReal, WithoutAFullScreenWindowNothingIsSentButTheStateFlips) {
    RootWatcher watch(display->xvfb.display());
    // FullScreen is left out, so the root gets an adaptor window but no fullScreenWindow. The
    // fullScreen flag still goes from 0 to 1 and back to 0.
    AdaptorHost h(display->xvfb.display(), configOf(R"({"ScalingMode": 0, "MultipleWindowMode": 0})"));
    ASSERT_TRUE(h.host.opened);
    h.createRoot(kRootId, 640, 480);
    ASSERT_NE(qorx::rootAdaptor.adaptorWindow, 0u);
    EXPECT_EQ(qorx::rootAdaptor.fullScreenWindow, 0u);
    qorx::toggleFullScreen(h.host.c, 1);
    EXPECT_EQ(qorx::rootAdaptor.fullScreen, 1);
    qorx::toggleFullScreen(h.host.c, 1);
    EXPECT_EQ(qorx::rootAdaptor.fullScreen, 0);
    qorx::fullScreenToIconic(h.host.c);  // outside full screen: only forgets the return
    EXPECT_TRUE(watch.take(qorx::rootAdaptor.adaptorWindow).empty());
    EXPECT_FALSE(isFullScreen(qorx::rootAdaptor.adaptorWindow));
}

TEST_F(FullScreenReal, TheToggleKeySwitchesOnlyInSingleWindowModeWithFullScreenOn) {
    AdaptorHost h(display->xvfb.display(), configOf(kFullScreenConfig));
    ASSERT_TRUE(h.host.opened);
    startFullScreen(h);
    // The keycode is a global that SetUp does not reset, so the test puts the old value back at
    // its end.
    const uint8_t saved = qorx::fullScreenToggleKeycode;
    qorx::fullScreenToggleKeycode = 95;
    EXPECT_FALSE(qorx::fullScreenToggleKey(94));
    EXPECT_FALSE(qorx::fullScreenToggleKey(0));
    // Each refusal changes one condition: first another keycode, then multiple-window mode with
    // the right key. The check of fullScreen after them shows that no refused key switched
    // anything.
    xdt.wm = 1;
    EXPECT_FALSE(qorx::fullScreenToggleKey(95));
    xdt.wm = 0;
    EXPECT_EQ(qorx::rootAdaptor.fullScreen, 1);
    EXPECT_TRUE(qorx::fullScreenToggleKey(95));
    h.host.sync();
    EXPECT_EQ(qorx::rootAdaptor.fullScreen, 0);
    EXPECT_TRUE(eventually([&] { return !isFullScreen(qorx::rootAdaptor.adaptorWindow); }));
    // The key that switched a moment ago is refused once the configuration turns full screen off.
    AdaptorHost::configure(configOf(R"({"FullScreen": 0, "MultipleWindowMode": 0})"));
    EXPECT_FALSE(qorx::fullScreenToggleKey(95));
    qorx::fullScreenToggleKeycode = saved;
}

TEST_F(FullScreenReal, AMaximiseAfterLeavingFullScreenIsTurnedBackIntoFullScreen) {
    AdaptorHost h(display->xvfb.display(), configOf(kFullScreenConfig));
    ASSERT_TRUE(h.host.opened);
    startFullScreen(h);
    const uint32_t adaptor = qorx::rootAdaptor.adaptorWindow;
    qorx::toggleFullScreen(h.host.c, 1);
    h.host.sync();
    ASSERT_TRUE(eventually([&] { return !isFullScreen(adaptor); }));
    // While the switch settles a state change is the switch's own.
    qorx::fullScreenState.lastNetWmStateTime = 0;
    // The flag set by the toggle is still up here, so the handler must not arm its timer. Clearing
    // it afterwards plays the end of the settling time.
    deliverProperty(adaptor, "_NET_WM_STATE", qorx::onNetWmStateProperty);
    EXPECT_EQ(qorx::fullScreenState.toggleTimer, nullptr);
    qorx::windowStateChanging = 0;

    // The window manager maximises it in both directions.
    RootWatcher watch(display->xvfb.display());
    const uint32_t vert = watch.atom("_NET_WM_STATE_MAXIMIZED_VERT"), horz = watch.atom("_NET_WM_STATE_MAXIMIZED_HORZ");
    // A SendEvent request built by hand: opcode 25, no propagation, length 11 words, which is the
    // 44 bytes of the buffer. The event itself starts at byte 12.
    uint8_t req[44] = {25, 0, 11, 0};
    qorx::xioPut32(req + 4, h.host.root());
    // SubstructureNotify (0x80000) with SubstructureRedirect (0x100000), the mask with which
    // messages for the window manager are sent to the root.
    qorx::xioPut32(req + 8, 0x180000);
    // Event code 33 is a client message and 32 its format, so the data are five 32-bit values from
    // byte 24: 1 to add, the two maximised states, and two left at zero.
    req[12] = 33;
    req[13] = 32;
    qorx::xioPut32(req + 16, adaptor);
    qorx::xioPut32(req + 20, watch.atom("_NET_WM_STATE"));
    qorx::xioPut32(req + 24, 1);
    qorx::xioPut32(req + 28, vert);
    qorx::xioPut32(req + 32, horz);
    h.host.c->send(h.host.c, req, sizeof req);
    h.host.sync();
    ASSERT_TRUE(eventually([&] { return contains(netWmState(adaptor), "MAXIMIZED_HORZ"); })) << netWmState(adaptor);

    // The handler's timer needs an event loop: the connection gets one for the test.
    SioContext ctx = sioContext_init();
    ASSERT_NE(ctx, nullptr);
    // The connection only borrows the context. It is detached again before the context is
    // destroyed, and timers are killed while the context still exists.
    h.host.c->sio.sc = ctx;
    deliverProperty(adaptor, "_NET_WM_STATE", qorx::onNetWmStateProperty);
    EXPECT_NE(qorx::fullScreenState.toggleTimer, nullptr);
    // What the timer does when it fires.
    if (qorx::fullScreenState.toggleTimer) sioTimerKill(&h.host.c->sio, qorx::fullScreenState.toggleTimer);
    qorx::fullScreenState.toggleTimer = nullptr;
    // Calls the timer's function directly instead of waiting for it. The call may leave a timer
    // behind, so the pointer is checked and cleared once more.
    EXPECT_EQ(qorx::deferredFullScreenToggle(nullptr), 0);
    if (qorx::fullScreenState.toggleTimer) sioTimerKill(&h.host.c->sio, qorx::fullScreenState.toggleTimer);
    qorx::fullScreenState.toggleTimer = nullptr;
    h.host.c->sio.sc = nullptr;
    sioContext_destroy(ctx, nullptr, nullptr);
    h.host.sync();
    EXPECT_EQ(qorx::rootAdaptor.fullScreen, 1);
    EXPECT_TRUE(eventually([&] { return isFullScreen(adaptor); })) << netWmState(adaptor);
}

// icewm, which knows _NET_WM_FULLSCREEN_MONITORS, spans the monitor asked for.
TEST(FullScreenIcewm, TheAdaptorSpansTheMonitorsItAskedFor) {
    // Uses its own server because the suite's display already has a window manager, and only one
    // can manage a screen. With -noreset the server keeps its state when its last client leaves,
    // as short-lived tools like xprop do.
    qortest::XvfbServer xvfb;
    ASSERT_TRUE(xvfb.start({"-noreset", "-screen", "0", "1280x1024x24"})) << xvfb.log();
    std::string out;
    // The shell puts icewm in the background and prints its process id, the only output since
    // icewm's own is discarded. The 0 checked here is the status of echo and does not show that
    // icewm is running.
    ASSERT_EQ(qortest::runCommand("DISPLAY=" + xvfb.display() + " icewm >/dev/null 2>&1 & echo $!", &out), 0);
    const pid_t icewm = static_cast<pid_t>(atoi(out.c_str()));
    auto prop = [&](const std::string& args) {
        std::string p;
        qortest::runCommand("DISPLAY=" + xvfb.display() + " xprop " + args + " 2>&1", &p);
        return p;
    };
    // A window manager sets this root property once it has taken over, so the wait keeps the
    // adaptor from being created too early.
    ASSERT_TRUE(qortest::waitUntil([&] { return contains(prop("-root _NET_SUPPORTING_WM_CHECK"), "window id"); },
                                   std::chrono::seconds(30)));
    {
        // The inner block ends the adaptor host while icewm is still running.
        AdaptorHost h(xvfb.display(), configOf(kFullScreenConfig));
        ASSERT_TRUE(h.host.opened);
        qorx::measureFrameExtents();
        h.createRoot(kRootId, 1280, 1024);
        const uint32_t adaptor = qorx::rootAdaptor.adaptorWindow;
        ASSERT_NE(adaptor, 0u);
        EXPECT_TRUE(qortest::waitUntil(
            [&] { return contains(prop("-id " + hexId(adaptor) + " _NET_WM_STATE"), "_NET_WM_STATE_FULLSCREEN"); },
            std::chrono::seconds(10)))
            << prop("-id " + hexId(adaptor) + " _NET_WM_STATE");
        std::string info;
        EXPECT_TRUE(qortest::waitUntil(
            [&] {
                // Kept outside the lambda so that a timeout can print the last geometry seen.
                qortest::runCommand("DISPLAY=" + xvfb.display() + " xwininfo -id " + hexId(adaptor), &info);
                return contains(info, "Width: 1280") && contains(info, "Height: 1024");
            },
            std::chrono::seconds(10)))
            << info;
    }
    kill(icewm, SIGTERM);
    // Signal 0 delivers nothing and only tests whether the process still exists. The wait is
    // bounded at five seconds and its result does not affect the test.
    qortest::waitUntil([&] { return kill(icewm, 0) != 0; }, std::chrono::seconds(5));
}

}  // namespace
