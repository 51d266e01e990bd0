// What a session window tells the engine: keys, buttons, motion and wheel steps as a
// recording double of the session calls receives them (driven by xdotool on the
// rig's Xvfb), and the window events (move, resize, iconify, full screen, focus,
// close) as the records engine_notify queues, driven by xdotool and wmctrl under
// openbox.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/notify.h"
#include "engine/session_calls.h"
#include "gui/xwindow_events.h"
#include "support/notify_session.h"
#include "support/peer_process.h"
#include "window_fixture.h"

namespace {

using qortest::WindowTest;

// ---- The recording double of the session calls -------------------------------------
struct Call {
    std::string what;
    int a = 0, b = 0, c = 0, d = 0;
    bool operator==(const Call& o) const { return what == o.what && a == o.a && b == o.b && c == o.c && d == o.d; }
};
std::ostream& operator<<(std::ostream& os, const Call& c) {
    return os << c.what << "(" << c.a << ", " << c.b << ", " << c.c << ", " << c.d << ")";
}
std::vector<Call> calls;

void installDouble() {
    calls.clear();
    guiSessionCalls = GuiSessionCalls{};
    guiSessionCalls.engineSendKeyPress = [](int k, int x, int y, int s) { calls.push_back({"keyPress", k, x, y, s}); };
    guiSessionCalls.engineSendKeyRelease = [](int k, int x, int y, int s) {
        calls.push_back({"keyRelease", k, x, y, s});
    };
    guiSessionCalls.engineSendButtonPress = [](int b, int x, int y) { calls.push_back({"press", b, x, y}); };
    guiSessionCalls.engineSendButtonRelease = [](int b, int x, int y) { calls.push_back({"release", b, x, y}); };
    guiSessionCalls.engineSendMouseMove = [](int x, int y) { calls.push_back({"move", x, y}); };
    guiSessionCalls.KpzDoMouseMove = [](int x, int y) { calls.push_back({"kpzMove", x, y}); };
}

std::vector<Call> callsNamed(const std::vector<std::string>& names) {
    std::vector<Call> out;
    for (const Call& c : calls)
        for (const std::string& n : names)
            if (c.what == n) out.push_back(c);
    return out;
}

// ---- Queued records ------------------------------------------------------------------
std::string hexOf(const uint8_t* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; i++) {
        out += d[p[i] >> 4];
        out += d[p[i] & 15];
    }
    return out;
}

// A local window event as the engine thread takes it: byte 0, the event code, the
// length in 4-byte words, then the words (little-endian).
std::string localHex(int code, const std::vector<uint32_t>& words) {
    std::vector<uint8_t> b = {0, static_cast<uint8_t>(code), static_cast<uint8_t>(words.size() + 1), 0};
    for (uint32_t w : words)
        for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return hexOf(b.data(), b.size());
}

class WindowEvents : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        installDouble();
        ASSERT_TRUE(startWindowManager()) << wm_.log();
        ASSERT_TRUE(waitManaging()) << wm_.log();
        rootSizeSetSnapshot(monitorSnapshotTake(gdk_display_get_default()));
        qorgtkSetRootSize(nullptr);
        ASSERT_GT(server_.port(), 0);
        session_ = std::make_unique<qortest::NotifySession>(server_.port());
        ASSERT_TRUE(session_->ok());
    }
    void TearDown() override {
        WindowTest::TearDown();
        guiSessionCalls = GuiSessionCalls{};
        noResizeNotify = 0;
        takeRecords();
        session_->closeSocket();
        server_.wait(std::chrono::seconds(30));
        session_.reset();
        wm_.stop();
    }

    virtual bool startWindowManager() { return qortest::startOpenbox(wm_); }

    // Waits until the window manager manages newly mapped windows; a test's own
    // window manager that frames windows as they come answers at once.
    virtual bool waitManaging() { return qortest::waitWindowManagerManages(); }

    // Creates and maps a window through the pump and waits until the window manager
    // manages it and it has the focus.
    void createManaged(uint64_t wid, int x, int y, int w, int h) {
        create(wid, x, y, w, h);
        raise_signal_geometry(GUI_MOVE_WINDOW, static_cast<int>(wid), x, y, w, h, 0);
        tick();
        ASSERT_TRUE(waitViewable(wid));
        ASSERT_TRUE(qortest::gtkWaitFor(
            [&] {
                return qortest::xprop(qortest::xidOfWid(wid), "_NET_WM_ALLOWED_ACTIONS")
                           .find("_NET_WM_ACTION_FULLSCREEN") != std::string::npos;
            },
            std::chrono::seconds(20)))
            << wm_.log();
        settle();
    }

    // Lets the window manager's and GTK's answers arrive.
    void settle() {
        for (int i = 0; i < 5; i++) {
            gdk_display_sync(gdk_display_get_default());
            qortest::gtkWaitFor([] { return false; }, std::chrono::milliseconds(60));
        }
    }

    bool activate(uint64_t wid) {
        qortest::xdotool("windowactivate --sync " + std::to_string(qortest::xidOfWid(wid)));
        return qortest::gtkWaitFor(
            [&] {
                XWindowController* c = qortest::controllerOf(wid);
                return c && c->window && gtk_window_is_active(GTK_WINDOW(c->window));
            },
            std::chrono::seconds(20));
    }

    // The records queued since the last call, as hex.
    std::vector<std::string> takeRecords() {
        std::vector<std::string> out;
        PioPtr pio = session_ ? session_->pio() : nullptr;
        if (!pio || !pio->async_pio) return out;
        for (;;) {
            void* p = nullptr;
            mtqFetch(pio->async_pio, &p);
            if (!p) break;
            auto* b = static_cast<DynaBuf>(p);
            out.push_back(hexOf(b->buf, b->len));
            free(b);
        }
        return out;
    }

    // The records of one local event code among those queued since the last call; all
    // of them are kept for later looks in `seen_`.
    std::vector<std::string> recordsOf(int code) {
        for (std::string& r : takeRecords()) seen_.push_back(r);
        std::vector<std::string> out;
        char prefix[5];
        snprintf(prefix, sizeof prefix, "00%02x", code);
        for (const std::string& r : seen_)
            if (r.compare(0, 4, prefix) == 0) out.push_back(r);
        return out;
    }
    bool waitRecord(int code, size_t count = 1) {
        return qortest::gtkWaitFor([&] { return recordsOf(code).size() >= count; }, std::chrono::seconds(20));
    }

    qortest::BackgroundProgram wm_;
    qortest::FakeSessionServer server_{"[{\"op\":\"drain\",\"timeout\":300}]"};
    std::unique_ptr<qortest::NotifySession> session_;
    std::vector<std::string> seen_;
};

// The key code the rig's X server gives a key symbol (the first that carries it).
int keycodeOf(uint32_t keysym) {
    xcb_connection_t* conn = xcb_connect(qortest::GtkRig::instance()->display().c_str(), nullptr);
    if (xcb_connection_has_error(conn)) {
        xcb_disconnect(conn);
        return -1;
    }
    const xcb_setup_t* setup = xcb_get_setup(conn);
    const int first = setup->min_keycode, count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t* r = xcb_get_keyboard_mapping_reply(
        conn, xcb_get_keyboard_mapping(conn, static_cast<xcb_keycode_t>(first), static_cast<uint8_t>(count)), nullptr);
    int found = -1;
    if (r) {
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r);
        for (int k = 0; k < count && found < 0; k++)
            for (int j = 0; j < r->keysyms_per_keycode; j++)
                if (syms[k * r->keysyms_per_keycode + j] == keysym) {
                    found = first + k;
                    break;
                }
        free(r);
    }
    xcb_disconnect(conn);
    return found;
}

using qortest::clientPosition;

// Where the drawing area of a window lies on the screen.
qortest::Point canvasOrigin(uint64_t wid) {
    XWindowController* c = qortest::controllerOf(wid);
    qortest::Point p;
    if (c && c->canvas && gtk_widget_get_window(c->canvas)) gdk_window_get_origin(gtk_widget_get_window(c->canvas), &p.x, &p.y);
    return p;
}

TEST_F(WindowEvents, KeysCarryTheHardwareCodeNoPositionAndTheLowStateBits) {
    constexpr uint64_t kWid = 0x500001;
    createManaged(kWid, 40, 40, 300, 200);
    ASSERT_TRUE(activate(kWid));
    const int a = keycodeOf(0x61);  // XK_a
    ASSERT_GT(a, 0);
    EXPECT_EQ(a, 38);
    calls.clear();
    ASSERT_EQ(qortest::xdotool("key a"), 0);
    ASSERT_TRUE(qortest::gtkWaitFor([] { return callsNamed({"keyRelease"}).size() >= 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(callsNamed({"keyPress", "keyRelease"}), (std::vector<Call>{{"keyPress", a, -1, -1, 0},
                                                                           {"keyRelease", a, -1, -1, 0}}));
    // x and y go out as 0xFFFF.
    EXPECT_EQ(static_cast<uint16_t>(callsNamed({"keyPress"})[0].b), 0xFFFF);

    // With Shift held the 'a' carries the Shift bit (1) of the modifier state.
    calls.clear();
    const int shift = keycodeOf(0xffe1);  // XK_Shift_L
    ASSERT_GT(shift, 0);
    ASSERT_EQ(qortest::xdotool("key shift+a"), 0);
    ASSERT_TRUE(qortest::gtkWaitFor([] { return callsNamed({"keyRelease"}).size() >= 2; }, std::chrono::seconds(20)));
    EXPECT_EQ(callsNamed({"keyPress", "keyRelease"}),
              (std::vector<Call>{{"keyPress", shift, -1, -1, 0},
                                 {"keyPress", a, -1, -1, 1},
                                 {"keyRelease", shift, -1, -1, 1},
                                 {"keyRelease", a, -1, -1, 0}}));

    // A key event without a hardware code sends nothing; a handler without its
    // controller warns and sends nothing.
    calls.clear();
    XWindowController* c = qortest::controllerOf(kWid);
    GdkEventKey bare = {};
    bare.type = GDK_KEY_PRESS;
    EXPECT_FALSE(on_key_press(c->window, &bare, c));
    std::vector<std::string> criticals;
    const guint handler = g_log_set_handler(
        nullptr, G_LOG_LEVEL_CRITICAL,
        [](const gchar*, GLogLevelFlags, const gchar* message, gpointer out) {
            static_cast<std::vector<std::string>*>(out)->push_back(message);
        },
        &criticals);
    bare.hardware_keycode = static_cast<guint16>(a);
    EXPECT_FALSE(on_key_press(c->window, &bare, nullptr));
    EXPECT_TRUE(on_delete_window(c->window, nullptr, nullptr));
    g_log_remove_handler(nullptr, handler);
    ASSERT_EQ(criticals.size(), 2u);
    EXPECT_NE(criticals[0].find("xwinController && window"), std::string::npos) << criticals[0];
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(recordsOf(LOCAL_CLOSE).empty());
}

TEST_F(WindowEvents, ButtonsMotionAndWheelInBothWindowModes) {
    constexpr uint64_t kWid = 0x500002;
    createManaged(kWid, 60, 50, 320, 240);
    ASSERT_TRUE(activate(kWid));
    const qortest::Point o = canvasOrigin(kWid);
    ASSERT_GE(o.x, 0);
    struct Row {
        bool multiple;
        int dx, dy;  // into the drawing area
    };
    for (const Row& r : {Row{true, 30, 40}, Row{false, 101, 77}}) {
        qortest::setEngineConfig(r.multiple ? "{\"MultipleWindowMode\":1}" : "{\"MultipleWindowMode\":0}");
        const int sx = o.x + r.dx, sy = o.y + r.dy;
        // What the engine gets: screen coordinates in multiple-window mode, window
        // coordinates in single-window mode.
        const int ex = r.multiple ? sx : r.dx, ey = r.multiple ? sy : r.dy;
        SCOPED_TRACE(r.multiple ? "multiple-window mode" : "single-window mode");

        ASSERT_EQ(qortest::xdotool("mousemove " + std::to_string(sx - 5) + " " + std::to_string(sy - 5)), 0);
        settle();
        calls.clear();
        ASSERT_EQ(qortest::xdotool("mousemove " + std::to_string(sx) + " " + std::to_string(sy)), 0);
        ASSERT_TRUE(qortest::gtkWaitFor(
            [&] {
                const std::vector<Call> m = callsNamed({"move"});
                return !m.empty() && m.back() == Call{"move", ex, ey};
            },
            std::chrono::seconds(20)));
        // Each move: the cursor update, then the pointer event.
        EXPECT_EQ(calls.size() % 2, 0u);
        for (size_t i = 0; i + 1 < calls.size(); i += 2) {
            EXPECT_EQ(calls[i].what, "kpzMove");
            EXPECT_EQ(calls[i + 1].what, "move");
            EXPECT_EQ(calls[i].a, calls[i + 1].a);
            EXPECT_EQ(calls[i].b, calls[i + 1].b);
        }
        // A second move after the first: motion hints do not stop the stream.
        calls.clear();
        ASSERT_EQ(qortest::xdotool("mousemove " + std::to_string(sx + 3) + " " + std::to_string(sy + 2)), 0);
        ASSERT_TRUE(qortest::gtkWaitFor(
            [&] {
                const std::vector<Call> m = callsNamed({"move"});
                return !m.empty() && m.back() == Call{"move", ex + 3, ey + 2};
            },
            std::chrono::seconds(20)));
        ASSERT_EQ(qortest::xdotool("mousemove " + std::to_string(sx) + " " + std::to_string(sy)), 0);
        ASSERT_TRUE(qortest::gtkWaitFor([&] { return callsNamed({"move"}).back() == Call{"move", ex, ey}; },
                                        std::chrono::seconds(20)));

        // Buttons 1 and 3, then wheel steps up, down and left: buttons 4, 5 and 4 as a
        // press and a release each.
        calls.clear();
        ASSERT_EQ(qortest::xdotool("click 1 click 3 click 4 click 5 click 6"), 0);
        const std::vector<Call> want = {
            {"press", 1, ex, ey},   {"release", 1, ex, ey}, {"press", 3, ex, ey},   {"release", 3, ex, ey},
            {"press", 4, ex, ey},   {"release", 4, ex, ey}, {"press", 5, ex, ey},   {"release", 5, ex, ey},
            {"press", 4, ex, ey},   {"release", 4, ex, ey},
        };
        qortest::gtkWaitFor([&] { return callsNamed({"press", "release"}).size() >= want.size(); },
                            std::chrono::seconds(20));
        settle();
        EXPECT_EQ(callsNamed({"press", "release"}), want);

        // A double and a triple click: GTK adds its own double- and triple-press
        // events, and the session must still see one press per release.
        for (int clicks : {2, 3}) {
            SCOPED_TRACE(std::to_string(clicks) + " clicks");
            settle();
            calls.clear();
            ASSERT_EQ(qortest::xdotool("click --repeat " + std::to_string(clicks) + " --delay 30 1"), 0);
            std::vector<Call> pairs;
            for (int k = 0; k < clicks; k++) {
                pairs.push_back({"press", 1, ex, ey});
                pairs.push_back({"release", 1, ex, ey});
            }
            qortest::gtkWaitFor([&] { return callsNamed({"press", "release"}).size() >= pairs.size(); },
                                std::chrono::seconds(20));
            settle();
            EXPECT_EQ(callsNamed({"press", "release"}), pairs);
        }
    }

    // While the root's close handler holds the monitor, releases are not forwarded.
    qortest::setEngineConfig("{\"MultipleWindowMode\":1}");
    XWindowController* c = qortest::controllerOf(kWid);
    c->mouseEventMonitor = 1;
    calls.clear();
    ASSERT_EQ(qortest::xdotool("click 1"), 0);
    ASSERT_TRUE(qortest::gtkWaitFor([] { return !callsNamed({"press"}).empty(); }, std::chrono::seconds(20)));
    settle();
    EXPECT_EQ(callsNamed({"press", "release"}), (std::vector<Call>{{"press", 1, o.x + 101, o.y + 77}}));
    c->mouseEventMonitor = 0;

    // A smooth-scroll event, delivered to the drawing area, is taken and sends nothing.
    calls.clear();
    GdkEvent* smooth = gdk_event_new(GDK_SCROLL);
    smooth->scroll.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(c->canvas)));
    smooth->scroll.direction = GDK_SCROLL_SMOOTH;
    smooth->scroll.delta_y = 1.0;
    smooth->scroll.x = smooth->scroll.y = 5;
    gdk_event_set_device(smooth, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    EXPECT_TRUE(gtk_widget_event(c->canvas, smooth));
    gdk_event_free(smooth);
    EXPECT_TRUE(callsNamed({"press", "release"}).empty());
}

// The window manager puts its frame around a new window without moving what the
// server placed: the client area stays at the server's position, and no move is
// reported that the user did not make (neither the frame's offset nor a passing 0,0).
TEST_F(WindowEvents, AMappedWindowStaysWhereTheServerPlacedIt) {
    struct Row {
        uint64_t wid;
        int x, y;
    };
    for (const Row& r : {Row{0x500011, 40, 40}, Row{0x500012, 200, 150}}) {
        SCOPED_TRACE(std::to_string(r.x) + "," + std::to_string(r.y));
        seen_.clear();
        createManaged(r.wid, r.x, r.y, 220, 140);
        settle();
        for (const std::string& rec : recordsOf(LOCAL_MOVED))
            EXPECT_EQ(rec, localHex(LOCAL_MOVED, {uint32_t(r.wid), uint32_t(r.x), uint32_t(r.y)}));
        const qortest::Point at = clientPosition(qortest::xidOfWid(r.wid));
        EXPECT_EQ(at.x, r.x);
        EXPECT_EQ(at.y, r.y);
        XWindowController* c = qortest::controllerOf(r.wid);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->frameXOrigin, r.x);
        EXPECT_EQ(c->frameYOrigin, r.y);
    }
}

// A window manager of the test's own (an xcb client that redirects the root's
// children), whose steps the test takes one by one: it frames a window that maps,
// with the frame not yet placed, and only later moves the frame into place and tells
// the window where it is (a synthetic configure event), as a reparenting window
// manager under load does.
class WindowPlacement : public WindowEvents {
protected:
    bool startWindowManager() override {
        wm = xcb_connect(qortest::GtkRig::instance()->display().c_str(), nullptr);
        if (xcb_connection_has_error(wm)) return false;
        root = xcb_setup_roots_iterator(xcb_get_setup(wm)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
        xcb_generic_error_t* e = xcb_request_check(wm, xcb_change_window_attributes_checked(wm, root, XCB_CW_EVENT_MASK, &mask));
        free(e);
        return e == nullptr;
    }
    bool waitManaging() override { return true; }
    void TearDown() override {
        WindowEvents::TearDown();  // the GTK windows go first, then their frames
        if (wm) xcb_disconnect(wm);
        wm = nullptr;
    }

    // Takes the next map request, puts the window into a new frame at the screen's
    // origin and maps both; the frame stays unplaced.
    xcb_window_t frameNextMap(int left, int top, int width, int height) {
        xcb_window_t client = 0;
        qortest::gtkWaitFor(
            [&] {
                while (xcb_generic_event_t* ev = xcb_poll_for_event(wm)) {
                    if ((ev->response_type & 0x7f) == XCB_MAP_REQUEST)
                        client = reinterpret_cast<xcb_map_request_event_t*>(ev)->window;
                    free(ev);
                }
                return client != 0;
            },
            std::chrono::seconds(20));
        if (!client) return 0;
        frame = xcb_generate_id(wm);
        xcb_create_window(wm, XCB_COPY_FROM_PARENT, frame, root, 0, 0, uint16_t(width + 2 * left),
                          uint16_t(height + top + left), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0,
                          nullptr);
        xcb_change_save_set(wm, XCB_SET_MODE_INSERT, client);
        xcb_reparent_window(wm, client, frame, 0, 0);
        xcb_map_window(wm, client);
        xcb_map_window(wm, frame);
        free(xcb_get_input_focus_reply(wm, xcb_get_input_focus(wm), nullptr));
        return client;
    }
    // Moves the frame so that the window lies at (x, y) and tells the window so.
    void place(xcb_window_t client, int left, int top, int x, int y, int width, int height) {
        const uint32_t at[] = {uint32_t(x - left), uint32_t(y - top)};
        xcb_configure_window(wm, frame, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, at);
        xcb_configure_notify_event_t told = {};
        told.response_type = XCB_CONFIGURE_NOTIFY;
        told.event = told.window = client;
        told.x = int16_t(x);
        told.y = int16_t(y);
        told.width = uint16_t(width);
        told.height = uint16_t(height);
        xcb_send_event(wm, 0, client, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&told));
        free(xcb_get_input_focus_reply(wm, xcb_get_input_focus(wm), nullptr));
    }

    xcb_connection_t* wm = nullptr;
    xcb_window_t root = 0, frame = 0;
};

// The window lies in the unplaced frame at the screen's (4, 20) for a while: that
// passing place is never reported; where the window manager then puts it is, when it
// is not where the server asked.
TEST_F(WindowPlacement, APassingPlaceInAnUnplacedFrameIsNotReported) {
    constexpr int kLeft = 4, kTop = 20, W = 220, H = 140;
    struct Row {
        uint64_t wid;
        int x, y;            // where the server puts the window
        int placedX, placedY;  // where the window manager puts it
    };
    for (const Row& r : {Row{0x500021, 200, 150, 200, 150}, Row{0x500022, 120, 90, 300, 240}}) {
        SCOPED_TRACE(std::to_string(r.x) + "," + std::to_string(r.y));
        seen_.clear();
        create(r.wid, r.x, r.y, W, H);
        const xcb_window_t client = frameNextMap(kLeft, kTop, W, H);
        ASSERT_NE(client, 0u);
        XWindowController* c = qortest::controllerOf(r.wid);
        ASSERT_NE(c, nullptr);
        // The window manager puts the window where its border leaves room: a real
        // configure event of the window in its unplaced frame, handled by GTK before
        // the window manager goes on.
        int configures = 0;
        const gulong counter = g_signal_connect(c->window, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer n) {
                                                     ++*static_cast<int*>(n);
                                                     return FALSE;
                                                 }),
                                                &configures);
        const uint32_t inFrame[] = {kLeft, kTop};
        xcb_configure_window(wm, client, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, inFrame);
        xcb_flush(wm);
        ASSERT_TRUE(qortest::gtkWaitFor([&] { return configures >= 1; }, std::chrono::seconds(20)));
        EXPECT_EQ(clientPosition(client), (qortest::Point{kLeft, kTop}));
        EXPECT_TRUE(recordsOf(LOCAL_MOVED).empty()) << recordsOf(LOCAL_MOVED)[0];

        const int before = configures;
        place(client, kLeft, kTop, r.placedX, r.placedY, W, H);
        ASSERT_TRUE(qortest::gtkWaitFor([&] { return configures > before; }, std::chrono::seconds(20)));
        settle();
        g_signal_handler_disconnect(c->window, counter);
        for (const std::string& rec : recordsOf(LOCAL_MOVED))
            EXPECT_EQ(rec, localHex(LOCAL_MOVED, {uint32_t(r.wid), uint32_t(r.placedX), uint32_t(r.placedY)}));
        if (r.placedX != r.x || r.placedY != r.y) {
            EXPECT_FALSE(recordsOf(LOCAL_MOVED).empty());  // the server learns where the window went
        }
        EXPECT_EQ(c->frameXOrigin, r.placedX);
        EXPECT_EQ(c->frameYOrigin, r.placedY);
    }
}

TEST_F(WindowEvents, MoveResizeAndTheBackingSurfaceThatKeepsTheOldPixels) {
    constexpr uint64_t kWid = 0x500003;
    constexpr int W = 200, H = 120;
    createManaged(kWid, 30, 30, W, H);
    XWindowController* c = qortest::controllerOf(kWid);
    ASSERT_NE(c, nullptr);
    // The window's pixels: one colour.
    qorImageData* image = qorImageDataAlloc(W, H, 0, 0, W, H);
    for (int i = 0; i < W * H; i++) qorImageDataPixels(image)[i] = 0x20c040;
    raise_signal_image(static_cast<uint32_t>(kWid), image);
    tick();
    settle();
    takeRecords();
    seen_.clear();
    const unsigned long xid = qortest::xidOfWid(kWid);
    const std::string id = std::to_string(xid);

    // A move: exactly one GUI_WINDOW_MOVED with the client area's new place, no resize.
    ASSERT_EQ(qortest::xdotool("windowmove --sync " + id + " 150 110"), 0);
    ASSERT_TRUE(waitRecord(LOCAL_MOVED));
    settle();
    const qortest::Point moved = clientPosition(xid);
    const int ax = moved.x, ay = moved.y;
    EXPECT_EQ(recordsOf(LOCAL_MOVED),
              (std::vector<std::string>{localHex(LOCAL_MOVED, {static_cast<uint32_t>(kWid), uint32_t(ax), uint32_t(ay)})}));
    EXPECT_TRUE(recordsOf(LOCAL_RESIZED).empty());
    EXPECT_EQ(c->frameXOrigin, ax);
    EXPECT_EQ(c->frameYOrigin, ay);
    EXPECT_EQ(qorgtkGetWindowFrameXOrigin(kWid), ax);

    // A resize: exactly one GUI_WINDOW_RESIZED with the new size; the backing surface
    // has the new size and the old pixels in its top-left part.
    seen_.clear();
    ASSERT_EQ(qortest::xdotool("windowsize --sync " + id + " 260 170"), 0);
    ASSERT_TRUE(waitRecord(LOCAL_RESIZED));
    settle();
    const qortest::Point at = clientPosition(xid);
    EXPECT_EQ(recordsOf(LOCAL_RESIZED),
              (std::vector<std::string>{localHex(LOCAL_RESIZED, {uint32_t(kWid), uint32_t(at.x), uint32_t(at.y), 260, 170})}));
    EXPECT_TRUE(recordsOf(LOCAL_MOVED).empty());
    EXPECT_EQ(c->frameWidth, 260);
    EXPECT_EQ(c->frameHeight, 170);
    EXPECT_EQ(c->contentWidth > 0, true);
    {
        cairo_surface_t* probe = cairo_surface_map_to_image(c->surface, nullptr);
        EXPECT_EQ(cairo_image_surface_get_width(probe), 260);
        EXPECT_EQ(cairo_image_surface_get_height(probe), 170);
        cairo_surface_unmap_image(c->surface, probe);
    }
    qortest::TempDir dir;
    const std::string shot = dir.file("shot.png");
    const qortest::Rgb green{0x20, 0xc0, 0x40};
    EXPECT_TRUE(qortest::gtkWaitFor(
        [&] {
            gdk_display_sync(gdk_display_get_default());
            return qortest::screenshotWindow(xid, shot) && qortest::imageSize(shot) == std::make_pair(260, 170) &&
                   qortest::countColour(shot, green) == long(W) * H;
        },
        std::chrono::seconds(20)));
    EXPECT_EQ(qortest::pixelAt(shot, 0, 0), green);
    EXPECT_EQ(qortest::pixelAt(shot, W - 1, H - 1), green);
    EXPECT_FALSE(qortest::pixelAt(shot, W, H - 1) == green);
    EXPECT_FALSE(qortest::pixelAt(shot, W - 1, H) == green);

    // Neither is sent while the window API moves or resizes the window itself.
    seen_.clear();
    noResizeNotify = 1;
    ASSERT_EQ(qortest::xdotool("windowsize --sync " + id + " 230 150"), 0);
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return c->frameWidth == 230; }, std::chrono::seconds(20)));
    ASSERT_EQ(qortest::xdotool("windowmove --sync " + id + " 170 130"), 0);
    settle();
    noResizeNotify = 0;
    EXPECT_TRUE(recordsOf(LOCAL_MOVED).empty());
    EXPECT_TRUE(recordsOf(LOCAL_RESIZED).empty());

    // Single-window mode: the engine gets the size times the single-window scale, and
    // the recorded sizes are scaled the same way.
    qortest::setEngineConfig("{\"MultipleWindowMode\":0}");
    {
        QORLock lock;
        rootSize.SWMscale = 2.0;
    }
    seen_.clear();
    ASSERT_EQ(qortest::xdotool("windowsize --sync " + id + " 240 160"), 0);
    ASSERT_TRUE(waitRecord(LOCAL_RESIZED));
    settle();
    const qortest::Point now = clientPosition(xid);
    EXPECT_EQ(recordsOf(LOCAL_RESIZED),
              (std::vector<std::string>{localHex(LOCAL_RESIZED, {uint32_t(kWid), uint32_t(now.x), uint32_t(now.y), 480, 320})}));
    EXPECT_EQ(c->frameWidth, 480);
    EXPECT_EQ(c->frameHeight, 320);
}

TEST_F(WindowEvents, IconifyFullScreenAndCloseRequests) {
    constexpr uint64_t kWid = 0x500004;
    createManaged(kWid, 30, 30, 200, 150);
    ASSERT_TRUE(activate(kWid));
    settle();
    seen_.clear();
    takeRecords();
    const std::string id = std::to_string(qortest::xidOfWid(kWid));
    XWindowController* c = qortest::controllerOf(kWid);

    // Iconify and map again.
    seen_.clear();
    ASSERT_EQ(qortest::xdotool("windowminimize --sync " + id), 0);
    ASSERT_TRUE(waitRecord(LOCAL_MINIMIZED));
    EXPECT_EQ(recordsOf(LOCAL_MINIMIZED), (std::vector<std::string>{localHex(LOCAL_MINIMIZED, {uint32_t(kWid)})}));
    EXPECT_EQ(c->minimized, 1);
    ASSERT_EQ(qortest::xdotool("windowactivate " + id), 0);
    ASSERT_TRUE(waitRecord(LOCAL_RESTORED));
    EXPECT_EQ(recordsOf(LOCAL_RESTORED), (std::vector<std::string>{localHex(LOCAL_RESTORED, {uint32_t(kWid)})}));
    EXPECT_EQ(c->minimized, 0);

    // Full screen through the window manager, and back.
    seen_.clear();
    const std::string wmctrl = "DISPLAY='" + qortest::GtkRig::instance()->display() + "' timeout 60 wmctrl -i -r " + id;
    ASSERT_EQ(qortest::runCommand(wmctrl + " -b add,fullscreen"), 0);
    ASSERT_TRUE(waitRecord(LOCAL_ENTERED_FULLSCREEN));
    EXPECT_EQ(recordsOf(LOCAL_ENTERED_FULLSCREEN),
              (std::vector<std::string>{localHex(LOCAL_ENTERED_FULLSCREEN, {uint32_t(kWid)})}));
    EXPECT_EQ(qorgtkIsFullScreen(kWid), 1);
    EXPECT_EQ(bInFullScreen.load(), 1);
    ASSERT_EQ(qortest::runCommand(wmctrl + " -b remove,fullscreen"), 0);
    ASSERT_TRUE(waitRecord(LOCAL_EXITED_FULLSCREEN));
    EXPECT_EQ(qorgtkIsFullScreen(kWid), 0);

    // The window manager's close: GUI_CLOSE_WINDOW, and the window stays.
    seen_.clear();
    ASSERT_EQ(qortest::runCommand("DISPLAY='" + qortest::GtkRig::instance()->display() + "' timeout 60 wmctrl -i -c " + id),
              0);
    ASSERT_TRUE(waitRecord(LOCAL_CLOSE));
    settle();
    EXPECT_EQ(recordsOf(LOCAL_CLOSE), (std::vector<std::string>{localHex(LOCAL_CLOSE, {uint32_t(kWid)})}));
    ASSERT_EQ(qortest::controllerOf(kWid), c);
    EXPECT_TRUE(gtk_widget_get_visible(c->window));
}

// GDK reports the focus as a window state only under a window manager that keeps
// _NET_WM_STATE_FOCUSED (openbox does not): icewm does.
class WindowFocus : public WindowEvents {
protected:
    bool startWindowManager() override {
        if (!wm_.start({"icewm"})) return false;
        return qortest::gtkWaitFor(
            [] {
                return qortest::xprop(0, "_NET_SUPPORTED").find("_NET_WM_STATE_FOCUSED") != std::string::npos &&
                       !qortest::xprop(0, "_NET_SUPPORTING_WM_CHECK").empty();
            },
            std::chrono::seconds(30));
    }
};

TEST_F(WindowFocus, LosingTheFocusCopiesTheSelectionAndRegainingItTellsTheEngine) {
    constexpr uint64_t kWid = 0x500006, kOther = 0x500007;
    createManaged(kOther, 400, 300, 150, 100);
    createManaged(kWid, 30, 30, 200, 150);
    ASSERT_TRUE(activate(kWid));
    settle();
    seen_.clear();
    takeRecords();
    const std::string id = std::to_string(qortest::xidOfWid(kWid));
    XWindowController* c = qortest::controllerOf(kWid);
    const std::string mine = localHex(LOCAL_GOT_FOCUS, {uint32_t(kWid)});

    // Focus to the other window and back: the selection copy, then the focus.
    ASSERT_TRUE(activate(kOther));
    ASSERT_TRUE(waitRecord(LOCAL_COPY_SELECTION));
    EXPECT_EQ(recordsOf(LOCAL_COPY_SELECTION)[0], localHex(LOCAL_COPY_SELECTION, {0}));
    EXPECT_EQ(c->focused, 0);
    seen_.clear();
    ASSERT_TRUE(activate(kWid));
    ASSERT_TRUE(qortest::gtkWaitFor(
        [&] {
            const std::vector<std::string> f = recordsOf(LOCAL_GOT_FOCUS);
            return std::find(f.begin(), f.end(), mine) != f.end();
        },
        std::chrono::seconds(20)));


    // An iconified window that gets the focus does not tell the engine.
    c->minimized = 1;
    seen_.clear();
    ASSERT_TRUE(activate(kOther));
    ASSERT_TRUE(waitRecord(LOCAL_COPY_SELECTION));
    seen_.clear();
    ASSERT_TRUE(activate(kWid));
    settle();
    const std::vector<std::string> f = recordsOf(LOCAL_GOT_FOCUS);
    EXPECT_EQ(std::find(f.begin(), f.end(), mine), f.end());
    c->minimized = 0;
}

// On a Wayland compositor the window learns neither its place nor, from the configure
// event, the size GTK settles on: a move and resize through the window API records
// GTK's own size, and the window still shows its pixels.
TEST(WindowEventsWayland, MoveAndResizeRecordGtksSizeAndKeepThePixels) {
    qortest::WestonHeadless weston;
    ASSERT_TRUE(weston.start(640, 480)) << weston.log();
    qortest::PeerProcess mover;
    std::vector<std::string> argv = {"/usr/bin/env", "-u", "DISPLAY", "ASAN_OPTIONS=detect_leaks=0"};
    for (const std::string& e : weston.clientEnv())
        if (e.find('=') != std::string::npos) argv.push_back(e);
    argv.push_back(std::string(QOR_BINARY_DIR) + "/tests/qor_test_move_window");
    ASSERT_TRUE(mover.start(argv));
    std::string line;
    ASSERT_TRUE(mover.readLine(&line, 30000)) << weston.log();
    EXPECT_EQ(line, "size 260 190 260 190");
    qortest::TempDir dir;
    const std::string shot = dir.file("out.png");
    EXPECT_TRUE(qortest::gtkWaitFor(
        [&] { return weston.screenshot(shot) && qortest::countColour(shot, {0x33, 0x66, 0xcc}) >= 200L * 150L; },
        std::chrono::seconds(30)))
        << weston.log();
    mover.closeInput();
    EXPECT_EQ(mover.wait(30000), 0);
}

}  // namespace
