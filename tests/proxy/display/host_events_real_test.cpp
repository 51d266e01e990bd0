// Host input and structure events on a real display, read back at the recording
// session connection: keys and buttons typed with xdotool in single-window and
// multiple-window coordinates, the release of a modifier let go in a foreign window,
// our own focus requests swallowed within "MaxFocusRequestDelay" (a stepped clock),
// the window manager's close request, and under no window manager, openbox and twm
// the position reports of a session top-level (window and frame equal xwininfo),
// their duplicate filter and generation, the stacking order after a raise, iconic
// state, frame extents, exposures and a WINDOW property naming an unknown window.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "adaptor_fixture.h"
#include "proxy/display/host_clock.h"
#include "proxy/display/host_input.h"
#include "proxy/display/host_structure.h"
#include "proxy/display/input_map.h"

namespace {

using qorxtest::AdaptorDisplay;
using qorxtest::AdaptorHost;
using qorxtest::hexId;

constexpr uint32_t kRootId = 0x200001;

// The session messages of one minor opcode.
std::vector<qortest::plova::Bytes> ofMinor(const std::vector<qortest::plova::Bytes>& all, uint8_t minor) {
    std::vector<qortest::plova::Bytes> out;
    for (const auto& r : all)
        if (r.size() >= 4 && r[0] == 128 && r[1] == minor) out.push_back(r);
    return out;
}

// Input messages as short texts: "38:code:value", "57:key:x:y:state", or the minor
// of a button ("22").
std::vector<std::string> inputTexts(const std::vector<qortest::plova::Bytes>& all) {
    std::vector<std::string> out;
    for (const auto& r : all) {
        if (r.size() < 4 || r[0] != 128) continue;
        const uint8_t m = r[1];
        if (m == 38)
            out.push_back("38:" + std::to_string(qorx::xioGet16(r.data() + 4)) + ":" +
                          std::to_string(qorx::xioGet16(r.data() + 6)));
        else if (m == 57 || m == 58)
            out.push_back(std::to_string(m) + ":" + std::to_string(r[4]) + ":" +
                          std::to_string(int16_t(qorx::xioGet16(r.data() + 6))) + ":" +
                          std::to_string(int16_t(qorx::xioGet16(r.data() + 8))) + ":" +
                          std::to_string(qorx::xioGet16(r.data() + 10)));
        else if (m >= 19 && m <= 28)
            out.push_back(std::to_string(m));
    }
    return out;
}

// One display per window manager for the whole program, stopped at exit.
// Whether the window manager frames a new window within 60 s.  Right after its start
// openbox may leave the first windows alone, so each try maps a fresh one.
bool managesWindows(const std::string& name) {
    xcb_connection_t* c = xcb_connect(name.c_str(), nullptr);
    const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    bool framed = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!framed && std::chrono::steady_clock::now() < end) {
        const uint32_t w = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, s->root, 0, 0, 50, 50, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_map_window(c, w);
        framed = qortest::waitUntil(
            [&] {
                auto* r = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
                const bool out = r && r->parent != s->root;
                free(r);
                return out;
            },
            std::chrono::milliseconds(500));
        xcb_destroy_window(c, w);
    }
    xcb_disconnect(c);
    return framed;
}

struct Displays {
    std::map<std::string, std::unique_ptr<AdaptorDisplay>> byName;
    pid_t twm = -1;
    qortest::TempDir rcDir;
    ~Displays() { stopTwm(); }
    AdaptorDisplay* get(const std::string& wm) {
        auto& d = byName[wm];
        if (d) return d.get();
        // A window manager that does not frame windows after its start is started
        // once more on a new display.
        for (int attempt = 0; attempt < 2; attempt++) {
            d = std::make_unique<AdaptorDisplay>();
            if (!d->start(wm == "openbox")) continue;
            if (wm == "twm") {
                // Windows are placed at once where they ask, not by hand.
                const std::string rc = rcDir.file("twmrc");
                if (!qortest::writeFile(rc, "RandomPlacement\nUsePPosition \"on\"\nNoGrabServer\n")) break;
                stopTwm();
                std::string out;
                qortest::runCommand("DISPLAY=" + d->xvfb.display() + " twm -f " + rc + " >/dev/null 2>&1 & echo $!",
                                    &out);
                twm = static_cast<pid_t>(atoi(out.c_str()));
            }
            if (wm == "bare" || managesWindows(d->xvfb.display())) return d.get();
            fprintf(stderr, "%s did not frame a window:\n%s", wm.c_str(),
                    d->run("xprop -root _OPENBOX_PID; ps -eo pid,lstart,args | grep -E 'openbox|twm'").c_str());
        }
        d.reset();
        return nullptr;
    }
    void stopTwm() {
        if (twm > 0) {
            kill(twm, SIGTERM);
            qortest::waitUntil([&] { return kill(twm, 0) != 0; }, std::chrono::seconds(5));
        }
        twm = -1;
    }
};
Displays& displays() {
    static Displays d;
    return d;
}

class HostEvents : public ::testing::TestWithParam<std::string> {
protected:
    void open(const std::string& wm, const std::string& config = "{}") {
        display = displays().get(wm);
        ASSERT_NE(display, nullptr);
        h = std::make_unique<AdaptorHost>(display->xvfb.display(), qorxtest::configOf(config));
        ASSERT_TRUE(h->host.opened);
        x = xcb_connect(display->xvfb.display().c_str(), nullptr);
        ASSERT_EQ(xcb_connection_has_error(x), 0);
        xdt.wm = 1;
        h->createRoot(kRootId, 1280, 1024);
        xdt.input_enabled = 1;
        qorx::installHostEventHandlers();
        for (int code = 2; code < qorx::kHostEventSlots; code++)
            if (qorx::hostEventTable[code]) qorx::xioSetEventHandler(h->host.c, code, qorx::hostEventTable[code]);
        qorx::sendHostModifierMapping(h->pio.pio());
        h->pio.requests.clear();
    }
    void TearDown() override {
        if (x) xcb_disconnect(x);
        h.reset();
        qorx::resetHostInput();
        qorx::resetHostStructure();
        qorx::inputMapRelease();
        qorx::GetTimeInMillis = qorx::hostWallClockMs;
        qorx::hostProfile = qorx::HostProfile{};
    }
    // A session top-level with its host window on the host root, set up for the mode
    // in force, mapped in the session and on the host when asked.
    qorx::ShadowWindow* topLevel(uint32_t id, int16_t wx, int16_t wy, uint16_t w, uint16_t hh, bool map) {
        qorx::ShadowWindow* win = qorx::CreateWindow(id, kRootId, wx, wy, w, hh, 0, 0, 1);
        qorx::hostCreateWindow(win->drawable.host_id, 0, id, 0, wx, wy, w, hh, 0, 1, 0, 0, nullptr);
        qorx::adjustTopLevelWindow(win);
        if (map) {
            qorx::MapWindow(win);
            qorx::hostMapWindow(win->drawable.host_id);
        }
        h->host.sync();
        return win;
    }
    // Pumps the host events until the predicate holds (10 s at most).
    bool pumpUntil(const std::function<bool()>& pred) {
        return qortest::waitUntil(
            [&] {
                h->pump();
                return pred();
            },
            std::chrono::seconds(10));
    }
    // Pumps for a short while so that late events come in too.
    void settle() {
        for (int i = 0; i < 10; i++) {
            h->pump();
            usleep(30000);
        }
    }
    std::string run(const std::string& cmd) { return display->run(cmd); }
    // A window of another client (override-redirect when asked: no frame around it).
    uint32_t foreignWindow(int16_t wx, int16_t wy, bool overrideRedirect = false) {
        const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
        const uint32_t w = xcb_generate_id(x);
        const uint32_t values[1] = {overrideRedirect ? 1u : 0u};
        xcb_create_window(x, XCB_COPY_FROM_PARENT, w, s->root, wx, wy, 100, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(x, w);
        free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));
        return w;
    }
    // Absolute x, y, width and height that xwininfo reports for a window.
    std::array<int, 4> xwininfo(uint32_t w) {
        const std::string t = run("xwininfo -id " + hexId(w));
        auto field = [&](const std::string& name) {
            const size_t p = t.find(name);
            return p == std::string::npos ? -99999 : atoi(t.c_str() + p + name.size());
        };
        return {field("Absolute upper-left X:"), field("Absolute upper-left Y:"), field("Width:"), field("Height:")};
    }

    AdaptorDisplay* display = nullptr;
    std::unique_ptr<AdaptorHost> h;
    xcb_connection_t* x = nullptr;
};

// ---- Input, on the bare display ---------------------------------------------------------

class HostInputEvents : public HostEvents {};

TEST_F(HostInputEvents, KeyAIsKeycode38InTheModesCoordinates) {
    open("bare");
    qorx::ShadowWindow* win = topLevel(0x200002, 100, 50, 300, 200, true);
    const uint32_t host = win->drawable.host_id;
    run("xdotool windowfocus --sync " + hexId(host) + " mousemove --window " + hexId(host) + " 10 20");
    struct Row {
        int wm;
        std::string press, release;
    };
    const Row rows[] = {
        {1, "57:38:110:70:0", "58:38:110:70:0"},  // root coordinates
        {0, "57:38:10:20:0", "58:38:10:20:0"},    // the window's
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.wm);
        settle();
        xdt.wm = r.wm;
        h->pio.requests.clear();
        run("xdotool key a");
        ASSERT_TRUE(pumpUntil([&] { return ofMinor(h->pio.requests, 58).size() == 1; }));
        const std::vector<std::string> got = inputTexts(h->pio.requests);
        EXPECT_EQ(got, (std::vector<std::string>{r.press, r.release}));
    }
}

TEST_F(HostInputEvents, ButtonsOneToNineWithTheWheelsExtraCodes) {
    open("bare");
    qorx::ShadowWindow* win = topLevel(0x200002, 100, 50, 300, 200, true);
    run("xdotool mousemove --window " + hexId(win->drawable.host_id) + " 30 40");
    settle();
    struct Row {
        int button;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {1, {"38:10:0", "19", "24"}},
        {2, {"38:10:0", "20", "25"}},
        {3, {"38:10:0", "21", "26"}},
        {4, {"38:10:0", "22", "27"}},
        {5, {"38:10:0", "23", "28"}},
        {6, {"38:10:0", "38:11:1", "22", "38:11:1", "27"}},
        {7, {"38:10:0", "38:11:1", "23", "38:11:1", "28"}},
        {8, {"38:10:0", "38:11:2", "22", "38:11:2", "27"}},
        {9, {"38:10:0", "38:11:2", "23", "38:11:2", "28"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.button);
        h->pio.requests.clear();
        run("xdotool click " + std::to_string(r.button));
        const size_t want = r.expected.size();
        pumpUntil([&] { return inputTexts(h->pio.requests).size() >= want; });
        EXPECT_EQ(inputTexts(h->pio.requests), r.expected);
        EXPECT_EQ(qorx::hostInput.pressedButtonMask, 0u);
    }
    // The press and release carry the root position of the pointer.
    // (Button 9 is the last row: its press is minor 23.)
    const auto press = ofMinor(h->pio.requests, 23);
    ASSERT_EQ(press.size(), 1u);
    EXPECT_EQ(qorx::xioGet16(press[0].data() + 4), 130);
    EXPECT_EQ(qorx::xioGet16(press[0].data() + 6), 90);
}

TEST_F(HostInputEvents, AltLetGoInAForeignWindowIsReleasedOnTheNextFocusIn) {
    open("bare");
    qorx::ShadowWindow* win = topLevel(0x200002, 100, 50, 300, 200, true);
    const uint32_t ours = win->drawable.host_id;
    const uint32_t foreign = foreignWindow(600, 600);
    run("xdotool windowfocus --sync " + hexId(ours));
    settle();
    run("xdotool keydown Alt_L");
    ASSERT_TRUE(pumpUntil([&] { return qorx::hostInput.heldAltKeycode != 0; }));
    const uint8_t alt = qorx::hostInput.heldAltKeycode;
    EXPECT_EQ(qorx::hostInput.heldModifierMask, 0x8u);
    run("xdotool windowfocus --sync " + hexId(foreign) + " keyup Alt_L");
    settle();
    h->pio.requests.clear();
    ::testing::internal::CaptureStderr();
    run("xdotool windowfocus --sync " + hexId(ours));
    pumpUntil([&] { return !ofMinor(h->pio.requests, 58).empty(); });
    settle();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Alt " + std::to_string(alt) + " release\n"), std::string::npos) << err;
    const std::vector<std::string> got = inputTexts(h->pio.requests);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0], "58:" + std::to_string(alt) + ":-1:-1:8");
    EXPECT_EQ(got[1], "38:10:0");
    EXPECT_EQ(qorx::hostInput.heldAltKeycode, 0);
    EXPECT_EQ(qorx::hostInput.heldModifierMask, 0u);
}

TEST_F(HostInputEvents, OwnFocusRequestsAreSwallowedWithinTheDelay) {
    uint64_t now = 1000000;
    struct Row {
        uint64_t step;
        bool reported;
    };
    const Row rows[] = {{100, false}, {600, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.step);
        open("bare", R"({"MaxFocusRequestDelay": 500})");
        static uint64_t* clock = nullptr;
        clock = &now;
        qorx::GetTimeInMillis = [] { return *clock; };
        qorx::ShadowWindow* win = topLevel(0x200002, 100, 50, 300, 200, true);
        ASSERT_TRUE(pumpUntil([&] { return (win->flags & qorx::WIN_PLACED) != 0; }));
        run("xdotool windowfocus --sync " + hexId(h->host.root()));
        settle();
        h->pio.requests.clear();
        qorx::hostSetInputFocus(win->drawable.host_id, 0);
        ASSERT_NE(qorx::hostInput.pendingFocusRequests, nullptr);
        // As a take-focus message leaves it: the window is not the one last reported,
        // so only the kept request stops its FocusIn from being reported.
        qorx::hostInput.lastReportedFocus = 0;
        now += r.step;
        pumpUntil([&] { return qorx::hostInput.pendingFocusRequests == nullptr; });
        settle();
        int focusIns = 0;
        for (const auto& m : ofMinor(h->pio.requests, 50))
            if (qorx::xioGet32(m.data() + 4) == qorx::kWmNotifyFocusIn && qorx::xioGet32(m.data() + 8) == 0x200002)
                focusIns++;
        EXPECT_EQ(focusIns, r.reported ? 1 : 0);
        EXPECT_EQ(qorx::hostInput.pendingFocusRequests, nullptr);
        TearDown();
        x = nullptr;
    }
}

TEST_F(HostInputEvents, KeyboardMappingChangeIsSentAgain) {
    open("bare");
    const std::string before = run("xmodmap -pke | grep '^keycode  38 '");
    h->pio.requests.clear();
    run("xmodmap -e 'keycode 38 = b B'");
    const bool sent = pumpUntil([&] { return !ofMinor(h->pio.requests, 59).empty(); });
    run("xmodmap -e '" + before.substr(0, before.find('\n')) + "'");
    settle();
    ASSERT_TRUE(sent);
    const qortest::plova::Bytes m = ofMinor(h->pio.requests, 59).front();
    EXPECT_EQ(m[4], 38);  // the first keycode of the change
}

// Events as the host would send them, for the paths a tool cannot drive alone.
uint8_t* craft(uint8_t (&e)[32], uint8_t code, uint8_t detail, uint32_t window, uint16_t state = 0) {
    memset(e, 0, sizeof e);
    e[0] = code;
    e[1] = detail;
    qorx::xioPut32(e + 4, window);
    qorx::xioPut32(e + 12, window);
    qorx::xioPut16(e + 28, state);
    return e;
}

TEST_F(HostInputEvents, ButtonReleasedOutsideIsSentOnReentry) {
    open("bare");
    qorx::ShadowWindow* win = topLevel(0x200002, 100, 50, 300, 200, true);
    xdt.wm = 0;
    uint8_t e[32];
    qorx::hostInput.pressedButtonMask = 0x100 | 0x400;  // buttons 1 and 3 held
    qorx::hostInput.lastPointerPosition[0] = 77;
    qorx::hostInput.lastPointerPosition[1] = 88;
    // Entry with button 3 still held (its state bit set): only button 1 is released.
    qorx::onEnterNotify(h->host.c, craft(e, 7, 0, win->drawable.host_id, 0x400));
    const auto releases = ofMinor(h->pio.requests, 24);
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(qorx::xioGet16(releases[0].data() + 4), 77);
    EXPECT_EQ(qorx::xioGet16(releases[0].data() + 6), 88);
    EXPECT_TRUE(ofMinor(h->pio.requests, 26).empty());
    EXPECT_EQ(qorx::hostInput.pressedButtonMask, 0x400u);
    EXPECT_TRUE(xdt.allow_to_follow_pointer);
}

TEST_F(HostInputEvents, FocusBeforePlacementIsReportedAfterTheFirstReport) {
    open("bare");
    qorx::ShadowWindow* win = topLevel(0x200002, 100, 50, 300, 200, false);
    uint8_t e[32];
    qorx::onFocusIn(h->host.c, craft(e, 9, 0, win->drawable.host_id));
    EXPECT_TRUE(win->flags & qorx::WIN_FOCUS_PENDING);
    EXPECT_TRUE(ofMinor(h->pio.requests, 50).empty());
    qorx::MapWindow(win);
    qorx::hostMapWindow(win->drawable.host_id);
    ASSERT_TRUE(pumpUntil([&] { return (win->flags & qorx::WIN_PLACED) != 0; }));
    // The report, then the focus.
    std::vector<int> order;
    for (const auto& r : h->pio.requests)
        if (r.size() >= 2 && (r[1] == 40 || r[1] == 50)) order.push_back(r[1]);
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order[0], 40);
    EXPECT_EQ(order[1], 50);
    const auto note = ofMinor(h->pio.requests, 50).front();
    EXPECT_EQ(qorx::xioGet32(note.data() + 4), qorx::kWmNotifyFocusSet);
    EXPECT_EQ(qorx::xioGet32(note.data() + 8), 0x200002u);
    EXPECT_FALSE(win->flags & qorx::WIN_FOCUS_PENDING);
    // Unmapped by the host: the server hears of it.
    h->pio.requests.clear();
    qorx::hostUnmapWindow(win->drawable.host_id);
    ASSERT_TRUE(pumpUntil([&] { return !ofMinor(h->pio.requests, 50).empty(); }));
    EXPECT_EQ(qorx::xioGet32(ofMinor(h->pio.requests, 50).front().data() + 4), qorx::kWmNotifyUnmapped);
    EXPECT_FALSE(win->mapped());
}

TEST_F(HostInputEvents, UnknownAtomsWaitForTheServerWithAllProps) {
    open("bare");
    const uint32_t unknown = qorx::xioInternAtom(h->host.c, "QORX_TEST_UNKNOWN_ATOM");
    struct Row {
        bool allProps;
        size_t queries, waiting;
    };
    for (const Row r : {Row{false, 0, 0}, Row{true, 1, 1}}) {
        SCOPED_TRACE(r.allProps);
        qorx::hostProfile.allProps = r.allProps;
        h->pio.requests.clear();
        // An ATOM list whose last item the session does not know yet.
        uint32_t items[2] = {1, unknown};
        qorx::HostPropertyRecord p{0x200002, 4 /* a predefined property */, 4, 32, 2, items, 0};
        qorx::translatePropertyXIDs(h->host.c, &p);
        const auto names = ofMinor(h->pio.requests, 78);
        EXPECT_EQ(names.size(), r.queries);
        if (!names.empty()) {
            const qortest::plova::Bytes& m = names[0];
            EXPECT_EQ(qorx::xioGet32(m.data() + 4), unknown);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.data() + 12), qorx::xioGet16(m.data() + 8)),
                      "QORX_TEST_UNKNOWN_ATOM");
            EXPECT_EQ(qorx::xioGet16(m.data() + 2) * 4u, m.size());
        }
        size_t waiting = 0;
        for (const qorx::AtomWait* a = qorx::atomWaitList; a; a = a->next) waiting += a->atom == unknown;
        EXPECT_EQ(waiting, r.waiting);
        // Waiting, or sent with 0 for the unknown item: never sent with the host atom.
        const auto up = ofMinor(h->pio.requests, 65);
        EXPECT_EQ(up.size(), r.allProps ? 0u : 1u);
        if (!up.empty()) {
            EXPECT_EQ(qorx::xioGet32(up[0].data() + up[0].size() - 4), 0u);
        }
    }
}

TEST_F(HostInputEvents, CloseOfTheRootsWindowClosesTheSession) {
    open("bare");
    qortest::drainSignals();
    uint8_t e[32];
    craft(e, 33, 32, h->rootHost());
    qorx::xioPut32(e + 8, qorx::mapSessionAtom(74));
    qorx::xioPut32(e + 12, qorx::mapSessionAtom(75));
    qorx::onClientMessage(h->host.c, e);
    bool closed = false;
    for (const auto& sig : qortest::drainSignals()) closed = closed || sig.type == GUI_CLOSE_SESSION;
    EXPECT_TRUE(closed);
    EXPECT_TRUE(ofMinor(h->pio.requests, 45).empty());
}

// ---- Structure, under each window manager -------------------------------------------------

class HostStructureEvents : public HostEvents {
protected:
    // The position reports of the window sent so far.
    std::vector<qortest::plova::Bytes> reports(uint32_t id) {
        std::vector<qortest::plova::Bytes> out;
        for (const auto& m : ofMinor(h->pio.requests, 40))
            if (qorx::xioGet32(m.data() + 4) == id) out.push_back(m);
        return out;
    }
    static std::array<int, 8> rects(const qortest::plova::Bytes& m) {
        std::array<int, 8> r{};
        for (int i = 0; i < 8; i++) {
            const uint16_t v = qorx::xioGet16(m.data() + 12 + 2 * i);
            r[i] = (i % 4) < 2 ? int16_t(v) : v;
        }
        return r;
    }
    // Maps a top-level and waits until the window manager has placed it.
    qorx::ShadowWindow* placedTopLevel(uint32_t id, int16_t wx, int16_t wy) {
        qorx::ShadowWindow* win = topLevel(id, wx, wy, 300, 200, true);
        EXPECT_TRUE(pumpUntil([&] { return (win->flags & qorx::WIN_PLACED) != 0; }));
        settle();
        return win;
    }
};

TEST_P(HostStructureEvents, PositionReportsFollowTheWindowManager) {
    open(GetParam());
    qorx::ShadowWindow* win = placedTopLevel(0x200002, 100, 80);
    const uint32_t host = win->drawable.host_id;
    const uint32_t frame = qorx::hostFindTopLevel(host);
    ASSERT_FALSE(reports(0x200002).empty());
    const std::array<int, 4> w = xwininfo(host), f = xwininfo(frame);
    const std::array<int, 8> last = rects(reports(0x200002).back());
    EXPECT_EQ((std::array<int, 4>{last[0], last[1], last[2], last[3]}), w);
    EXPECT_EQ((std::array<int, 4>{last[4], last[5], last[6], last[7]}), f) << GetParam();
    EXPECT_EQ(win->drawable.x, w[0]);
    EXPECT_EQ(win->drawable.y, w[1]);

    // A move: reported; the same place again: nothing new; a new generation: again.
    h->pio.requests.clear();
    run("xdotool windowmove --sync " + hexId(host) + " 400 300");
    pumpUntil([&] { return xwininfo(host)[0] != w[0] && !reports(0x200002).empty(); });
    settle();
    const auto moved = reports(0x200002);
    ASSERT_FALSE(moved.empty());
    const std::array<int, 4> w2 = xwininfo(host);
    const std::array<int, 8> m = rects(moved.back());
    EXPECT_EQ((std::array<int, 4>{m[0], m[1], m[2], m[3]}), w2);
    h->pio.requests.clear();
    qorx::syncTopLevelPosition(h->pio.pio(), win, 0);
    qorx::syncTopLevelPosition(h->pio.pio(), win, 0);
    EXPECT_EQ(reports(0x200002).size(), 1u);
    h->pio.requests.clear();
    qorx::syncTopLevelPosition(h->pio.pio(), win, 0);
    EXPECT_TRUE(reports(0x200002).empty());
    h->host.c->generation++;
    qorx::syncTopLevelPosition(h->pio.pio(), win, 0);
    EXPECT_EQ(reports(0x200002).size(), 1u);
}

TEST_P(HostStructureEvents, RaisesRestackTheShadowTreeAndDifferencesAreReported) {
    open(GetParam());
    qorx::ShadowWindow* a = placedTopLevel(0x200002, 100, 80);
    placedTopLevel(0x200003, 150, 120);
    qorx::ShadowWindow* c = placedTopLevel(0x200004, 200, 160);
    // The session's top-levels in the display's order, top first.
    auto displayOrder = [&] {
        std::vector<uint32_t> out;
        auto* r = xcb_query_tree_reply(x, xcb_query_tree(x, h->host.root()), nullptr);
        if (!r) return out;
        const xcb_window_t* kids = xcb_query_tree_children(r);
        for (int i = xcb_query_tree_children_length(r) - 1; i >= 0; i--)
            if (const qorx::ShadowWindow* w = qorx::topLevelOfHost(kids[i]); w && w->topLevel())
                out.push_back(w->drawable.remote_id);
        free(r);
        return out;
    };
    auto shadowOrder = [&] {
        std::vector<uint32_t> out;
        for (const qorx::ShadowWindow* w = qorx::shadowRoot->firstChild; w; w = w->nextSib)
            out.push_back(w->drawable.remote_id);
        return out;
    };
    // A raise on the display: the shadow tree follows.
    run("xdotool windowraise " + hexId(qorx::hostFindTopLevel(a->drawable.host_id)));
    ASSERT_TRUE(pumpUntil([&] { return qorx::shadowRoot->firstChild == a; }));
    settle();
    EXPECT_EQ(shadowOrder(), displayOrder());
    EXPECT_EQ(displayOrder().front(), 0x200002u);

    // The shadow tree out of step (the first one moved below the others): the next
    // configure event restacks it to the display's order and reports that order.
    qorx::ConfigureWindow(0x200002, 0x40, 0, 0, 0, 0, 0, 0, 1);
    h->pio.requests.clear();
    run("xdotool windowmove --sync " + hexId(c->drawable.host_id) + " 260 200");
    ASSERT_TRUE(pumpUntil([&] { return !ofMinor(h->pio.requests, 97).empty(); }));
    settle();
    const qortest::plova::Bytes last = ofMinor(h->pio.requests, 97).back();
    std::vector<uint32_t> sent;
    for (size_t p = 4; p + 4 <= last.size(); p += 4) sent.push_back(qorx::xioGet32(last.data() + p));
    EXPECT_EQ(qorx::xioGet16(last.data() + 2), last.size() / 4);
    EXPECT_EQ(sent, displayOrder());
    EXPECT_EQ(shadowOrder(), displayOrder());
}

TEST_P(HostStructureEvents, IconicStateStopsReportsUntilNormal) {
    open(GetParam());
    qorx::ShadowWindow* win = placedTopLevel(0x200002, 100, 80);
    const uint32_t host = win->drawable.host_id;
    auto handState = [&](uint32_t state) {
        uint32_t v[2] = {state, 0};
        qorx::HostPropertyRecord p{0x200002, qorx::xioInternAtom(h->host.c, "WM_STATE"),
                                   qorx::xioInternAtom(h->host.c, "WM_STATE"), 32, 2, v, 0};
        qorx::onWmStateProperty(h->host.c, &p);
    };
    h->pio.requests.clear();
    if (GetParam() != "bare") {
        run("xdotool windowminimize --sync " + hexId(host));
        // The window manager's WM_STATE, read back as the property handler gets it.
        uint32_t state = 0;
        const uint32_t wmState = qorx::xioInternAtom(h->host.c, "WM_STATE");
        qortest::waitUntil(
            [&] {
                auto* r = xcb_get_property_reply(x, xcb_get_property(x, 0, host, wmState, XCB_ATOM_ANY, 0, 2), nullptr);
                if (r && xcb_get_property_value_length(r) >= 4)
                    state = *static_cast<const uint32_t*>(xcb_get_property_value(r));
                free(r);
                return state == 3;
            },
            std::chrono::seconds(10));
        ASSERT_EQ(state, 3u);
        handState(state);
    } else {
        handState(3);
    }
    settle();
    int iconic = 0;
    for (const auto& n : ofMinor(h->pio.requests, 50))
        if (qorx::xioGet32(n.data() + 4) == qorx::kWmNotifyIconic && qorx::xioGet32(n.data() + 8) == 0x200002) iconic++;
    EXPECT_EQ(iconic, 1);
    h->pio.requests.clear();
    h->host.c->generation++;
    qorx::syncTopLevelPosition(h->pio.pio(), win, 0);
    EXPECT_TRUE(reports(0x200002).empty());
    handState(1);
    EXPECT_EQ(qorx::xioGet32(ofMinor(h->pio.requests, 50).back().data() + 4), qorx::kWmNotifyNormal);
    qorx::syncTopLevelPosition(h->pio.pio(), win, 0);
    EXPECT_FALSE(reports(0x200002).empty());
}

TEST_P(HostStructureEvents, FrameExtentsAndUnknownWindowsInProperties) {
    open(GetParam());
    qorx::ShadowWindow* win = placedTopLevel(0x200002, 100, 80);
    const uint32_t host = win->drawable.host_id;
    if (GetParam() == "openbox") {
        // openbox's extents, as xprop shows them, become the frame record.
        const std::string t = run("xprop -id " + hexId(host) + " _NET_FRAME_EXTENTS");
        int l, r, top, b;
        ASSERT_EQ(sscanf(t.c_str(), "_NET_FRAME_EXTENTS(CARDINAL) = %d, %d, %d, %d", &l, &r, &top, &b), 4) << t;
        uint32_t v[4] = {uint32_t(l), uint32_t(r), uint32_t(top), uint32_t(b)};
        qorx::HostPropertyRecord p{0x200002, qorx::xioInternAtom(h->host.c, "_NET_FRAME_EXTENTS"), 6, 32, 4, v, 0};
        qorx::onFrameExtentsProperty(h->host.c, &p);
        EXPECT_TRUE(win->qorAdjust->flags & qorx::QOR_ADJUST_NET_EXTENTS);
        EXPECT_EQ(win->qorAdjust->left, l);
        EXPECT_EQ(win->qorAdjust->right, r);
        EXPECT_EQ(win->qorAdjust->top, top);
        EXPECT_EQ(win->qorAdjust->bottom, b);
    } else if (GetParam() == "twm") {
        // twm publishes no extents: they are measured from its frame.
        const std::array<int, 4> w = xwininfo(host), f = xwininfo(qorx::hostFindTopLevel(host));
        EXPECT_EQ(win->qorAdjust->left, w[0] - f[0]);
        EXPECT_EQ(win->qorAdjust->top, w[1] - f[1]);
        EXPECT_GT(win->qorAdjust->top, 0);
    }
    // A WINDOW property: our own window becomes its session id, an unknown one 0.
    h->pio.requests.clear();
    uint32_t items[2] = {host, 0x7654321};
    qorx::HostPropertyRecord p{0x200002, qorx::xioInternAtom(h->host.c, "WM_TRANSIENT_FOR"), 33, 32, 2, items, 0};
    qorx::translatePropertyXIDs(h->host.c, &p);
    const auto up = ofMinor(h->pio.requests, 65);
    ASSERT_EQ(up.size(), 1u);
    const qortest::plova::Bytes m = up[0];
    ASSERT_GE(m.size(), 32u);
    EXPECT_EQ(qorx::xioGet32(m.data() + m.size() - 8), 0x200002u);
    EXPECT_EQ(qorx::xioGet32(m.data() + m.size() - 4), 0u);
}

TEST_P(HostStructureEvents, UnmappingAnOverlappingWindowExposesTheOneBelow) {
    open(GetParam());
    qorx::ShadowWindow* below = placedTopLevel(0x200002, 100, 80);
    (void)below;
    const uint32_t cover = foreignWindow(0, 0, true);
    settle();
    const std::array<int, 4> w = xwininfo(below->drawable.host_id);
    // The foreign window over the top-left corner of ours.
    const uint32_t values[2] = {uint32_t(w[0] + 10), uint32_t(w[1] + 20)};
    xcb_configure_window(x, cover, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    const uint32_t top = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(x, cover, XCB_CONFIG_WINDOW_STACK_MODE, &top);
    free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));
    run("xdotool windowraise " + hexId(cover));
    settle();
    h->pio.requests.clear();
    xcb_unmap_window(x, cover);
    free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));
    ASSERT_TRUE(pumpUntil([&] { return !ofMinor(h->pio.requests, 10).empty(); }));
    const qortest::plova::Bytes m = ofMinor(h->pio.requests, 10).front();
    EXPECT_EQ(qorx::xioGet32(m.data() + 4), 0x200002u);
    ASSERT_GE(m.size(), 16u);
    // The uncovered part is inside the cover's 100 x 100 square at (10, 20).
    for (size_t p = 8; p + 8 <= m.size(); p += 8) {
        EXPECT_GE(qorx::xioGet16(m.data() + p), 10);
        EXPECT_GE(qorx::xioGet16(m.data() + p + 2), 20);
        EXPECT_LE(qorx::xioGet16(m.data() + p) + qorx::xioGet16(m.data() + p + 4), 110);
        EXPECT_LE(qorx::xioGet16(m.data() + p + 2) + qorx::xioGet16(m.data() + p + 6), 120);
    }
}

TEST_P(HostStructureEvents, CloseFromTheWindowManagerAsksTheServerToCloseTheWindow) {
    // wmctrl closes through _NET_CLOSE_WINDOW, which only openbox of these supports.
    if (GetParam() != "openbox") GTEST_SKIP() << "no _NET_CLOSE_WINDOW under " << GetParam();
    open(GetParam());
    qorx::ShadowWindow* win = placedTopLevel(0x200002, 100, 80);
    h->pio.requests.clear();
    run("wmctrl -i -c " + hexId(win->drawable.host_id));
    ASSERT_TRUE(pumpUntil([&] { return !ofMinor(h->pio.requests, 45).empty(); }));
    EXPECT_EQ(qorx::xioGet32(ofMinor(h->pio.requests, 45)[0].data() + 4), 0x200002u);
}

// ConfigureNotify of a frame the window is known to sit in: the report equals the
// one measured with separate round trips; when the frame has gone, nothing is
// reported and the host's error reaches the session once, as the first failed step
// would have stopped the others.
class HostFrameEvents : public HostStructureEvents {};

int hostErrorsSeen = 0;
int countHostError(SioPtr, void*, int) {
    hostErrorsSeen++;
    return 0;
}

TEST_F(HostFrameEvents, FrameConfigureMeasuresInOneWait) {
    open("bare");
    qorx::ShadowWindow* win = placedTopLevel(0x200002, 40, 60);
    const uint32_t host = win->drawable.host_id;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    const xcb_window_t frame = xcb_generate_id(x), gone = xcb_generate_id(x);
    xcb_create_window(x, XCB_COPY_FROM_PARENT, frame, root, 38, 40, 304, 222, 1, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_create_window(x, XCB_COPY_FROM_PARENT, gone, root, 0, 0, 5, 5, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_destroy_window(x, gone);
    xcb_reparent_window(x, host, frame, 2, 20);
    xcb_map_window(x, frame);
    free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));
    settle();
    h->host.c->sio.onerror = countHostError;
    const struct {
        xcb_window_t frame;
        size_t reports;
        int errors;
    } rows[] = {{frame, 1, 0}, {gone, 0, 1}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.frame == frame ? "frame" : "frame gone");
        win->qorAdjust->frameWindow = r.frame;
        qorx::_wmWin->put(r.frame, win);
        h->host.sync();
        h->pio.requests.clear();
        hostErrorsSeen = 0;
        qorx::forgetPositionReport();
        uint8_t event[32] = {22};
        qorx::xioPut32(event + 4, r.frame);
        qorx::xioPut32(event + 8, r.frame);
        qorx::xioPut16(event + 16, 38);
        qorx::xioPut16(event + 18, 40);
        qorx::xioPut16(event + 20, 304);
        qorx::xioPut16(event + 22, 222);
        qorx::xioPut16(event + 24, 1);
        qorx::onConfigureNotify(h->host.c, event);
        const auto got = reports(0x200002);
        EXPECT_EQ(got.size(), r.reports);
        EXPECT_EQ(hostErrorsSeen, r.errors);
        if (got.empty()) continue;
        // Inside the frame's border (1) at (2, 20), the frame's outer corner at (38, 40).
        const std::array<int, 8> m = rects(got.back());
        EXPECT_EQ((std::array<int, 8>{41, 61, 300, 200, 38, 40, 304, 222}), m);
        h->pio.requests.clear();
        qorx::forgetPositionReport();
        qorx::syncTopLevelPosition(h->pio.pio(), win, qorx::kReportAfterFrameConfigure);
        const auto again = reports(0x200002);
        ASSERT_EQ(again.size(), 1u);
        EXPECT_EQ(again[0], got.back());
    }
    win->qorAdjust->frameWindow = 0;
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, HostStructureEvents, ::testing::Values("bare", "openbox", "twm"));

}  // namespace
