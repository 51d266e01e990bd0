// The settings message (opcode 55) of qorcx, dispatched through its handler table as
// qorxEngineInstall leaves it, against Xvfb: the root sizes of the mode in force, the
// adaptor following the root, the window mode with the host root's selection (the
// work area still followed) and the top-level windows unmapped and mapped again only
// when the mode changes, the rebuild's freed resources (X-Resource counts) and its
// done message, the sharing state's scaling, the desktop count, and one size check
// for several layout changes.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cjson/cJSON.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "../display/adaptor_fixture.h"
#include "../display/debug_capture.h"
#include "engine/desktop.h"
#include "engine/engine_display.h"
#include "engine/gui_calls.h"
#include "engine/plova_handlers.h"
#include "engine/settings_handlers.h"
#include "engine/signals.h"
#include "engine/xconfig.h"
#include "foundation/sio.h"
#include "proxy/display/desktop_changes.h"
#include "proxy/display/host_state.h"
#include "proxy/display/monitor_layout.h"
#include "proxy/display/monitors.h"
#include "proxy/display/scaling.h"
#include "proxy/engine/qorx_handlers.h"
#include "proxy/engine/settings_ops.h"
#include "support/host_res_counter.h"
#include "support/plova_dispatch.h"
#include "support/plova_requests.h"

namespace {

namespace pl = qortest::plova;
using qorxtest::AdaptorDisplay;
using qorxtest::AdaptorHost;
using qorxtest::configOf;
using qorxtest::hexId;

// Each test installs the settings entries and the handler layer, sends packets through the
// dispatcher and then compares process-wide state such as xdt, the requests recorded by the pio,
// and what the X server reports. The size and sharing tests work on globals alone, while the
// QorxSettingsReal tests share one Xvfb and open their own host connection to it. Because the
// state is global, tests save what they change and put it back. QorxSettings is declared before
// AdaptorHost, so the host goes away while the handlers are still installed.
constexpr uint32_t kRootId = 0x200001;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The body is a one-byte sub-setting and one 16-bit value, or two values in the overload below.
// Sending 8 through this shorter form is how a size without its height is made.
pl::Packet setting(uint8_t sub, uint16_t value) { return pl::Writer().u8(sub).u16(value).packet(55); }
pl::Packet setting(uint8_t sub, uint16_t value, uint16_t second) {
    return pl::Writer().u8(sub).u16(value).u16(second).packet(55);
}

// The settings entries and the handler table of qorcx for a test's scope.
class QorxSettings {
public:
    // The old entries are saved before they are overwritten. The reset comes last, so it runs with
    // the new entries already in force.
    QorxSettings() {
        savedOps_ = settingsChangeOps;
        settingsChangeOps = qorx::qorxSettingsChangeOps();
        qorx::qorxInstallHandlerLayer();
        settingsChangeReset();
    }
    // Signals the test left behind are drained first, so none reaches the next test. The reset
    // follows the return of the old entries, mirroring the constructor.
    ~QorxSettings() {
        qortest::drainSignals();
        plovaInstallHandlerLayer(nullptr);
        settingsChangeOps = savedOps_;
        settingsChangeReset();
    }
    // A copy would take the handler layer out and put the old entries back while the first object
    // is still in scope.
    QorxSettings(const QorxSettings&) = delete;
    QorxSettings& operator=(const QorxSettings&) = delete;

private:
    SettingsChangeOps savedOps_;
};

void send(qortest::RecordingPio& pio, const pl::Packet& p) { qortest::dispatchPackets(pio.pio(), {p}); }

// The six sizes start as six different numbers, so a value written to the wrong slot, or to a
// second one, shows up in the comparison.
TEST(QorxSettingsSizes, EachSizeGoesToTheRootOfTheModeInForce) {
    QorxSettings s;
    qortest::RecordingPio pio;
    const QorDesktop saved = xdt;
    const int savedFull = bInFullScreen.load();
    struct Row {
        const char* name;
        int wm;
        int fullScreen;
        pl::Packet packet;
        std::array<int32_t, 6> want;  // width multiple, single, full screen; height the same
    };
    // The mode picks the slot: wm 0 means single, or full screen when that flag is set, and a
    // nonzero wm means multiple. The row with wm 1 and full screen 1 shows that wm goes first,
    // since 777 replaces 40, the multiple height, and not 60.
    const Row rows[] = {
        {"1 in full screen: only that width", 0, 1, setting(1, 1111), {10, 20, 1111, 40, 50, 60}},
        {"1 in a window", 0, 0, setting(1, 1111), {10, 1111, 30, 40, 50, 60}},
        {"2 in a window-manager mode", 1, 1, setting(2, 777), {10, 20, 30, 777, 50, 60}},
        {"8 in mode 3", 3, 0, setting(8, 1200, 900), {1200, 20, 30, 900, 50, 60}},
        {"8 in a window", 0, 0, setting(8, 1200, 900), {10, 1200, 30, 40, 900, 60}},
        {"8 without its height is ignored", 0, 0, setting(8, 1200), {10, 20, 30, 40, 50, 60}},
        {"9 is not a setting of this client", 0, 0, setting(9, 1), {10, 20, 30, 40, 50, 60}},
        {"24 and above are ignored", 0, 0, setting(24, 5), {10, 20, 30, 40, 50, 60}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        xdt.wm = r.wm;
        bInFullScreen = r.fullScreen;
        // Both sizes are set afresh for each row, so a row does not depend on what the one before
        // it wrote.
        xdt.width = {10, 20, 30};
        xdt.height = {40, 50, 60};
        send(pio, r.packet);
        EXPECT_EQ((std::array<int32_t, 6>{xdt.width.wm_multiple, xdt.width.wm_single, xdt.width.wm_fullscreen,
                                          xdt.height.wm_multiple, xdt.height.wm_single, xdt.height.wm_fullscreen}),
                  r.want);
    }
    send(pio, setting(3, 16));
    EXPECT_EQ(xdt.depth, 16);
    // None of the size settings, ignored ones included, nor the depth is answered with a message.
    EXPECT_TRUE(pio.requests.empty());
    bInFullScreen = savedFull;
    xdt = saved;
}

TEST(QorxSettingsSharing, SharingSwitchesTheOwnSizeModeToScrollBarsAndBack) {
    QorxSettings s;
    qortest::RecordingPio pio;
    const QorDesktop saved = xdt;
    const EngineGuiCalls savedCalls = engineGuiCalls;
    // Static, so that the lambdas below reach them without a capture. They outlive the test body,
    // hence the clearing before use.
    static std::vector<int> modes;
    static std::vector<int> desktops;
    modes.clear();
    desktops.clear();
    qorx::sharingScalingStep = [](int mode) { modes.push_back(mode); };
    engineGuiCalls.setNumberOfDesktops = [](int n) { desktops.push_back(n); };
    AdaptorHost::configure(configOf(R"({"ScalingMode": 2})"));
    ASSERT_EQ(XCONFIGget()->m_bScalingMode, 2);
    // With the configured mode 2, value 1 records a step to 0 and value 0 a step back to 2. The
    // paused value 2 between them adds nothing, which leaves {0, 2}.
    send(pio, setting(10, 1));
    EXPECT_EQ(xdt.sharing, 1u);
    send(pio, setting(10, 2));  // paused: no switch
    send(pio, setting(10, 0));
    EXPECT_EQ(xdt.sharing, 0u);
    EXPECT_EQ(modes, (std::vector<int>{0, 2}));

    // The desktop count of a shared session: kept by the owner only, nothing else.
    modes.clear();
    xdt.slave = 0;
    // The high byte is the count: 0x057F hands 5 to setNumberOfDesktops. The 3 of 0x037E, sent
    // with slave set, never gets there.
    send(pio, setting(10, 0x057F));
    xdt.slave = 1;
    send(pio, setting(10, 0x037E));
    EXPECT_EQ(desktops, (std::vector<int>{5}));
    EXPECT_TRUE(modes.empty());

    // Outside mode 2 sharing switches nothing.
    AdaptorHost::configure(configOf(R"({"ScalingMode": 1})"));
    send(pio, setting(10, 1));
    EXPECT_TRUE(modes.empty());
    qorx::sharingScalingStep = nullptr;
    engineGuiCalls = savedCalls;
    xdt = saved;
    AdaptorHost::configure(nullptr);
}

// Starting Xvfb once for the suite saves a start per test. The price is that windows and
// properties put on the host root stay visible to later tests unless they are removed.
class QorxSettingsReal : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        display = new AdaptorDisplay;
        ASSERT_TRUE(display->start(false)) << display->xvfb.log();
    }
    static void TearDownTestSuite() {
        delete display;
        display = nullptr;
    }
    static std::string run(const std::string& command) { return display->run(command); }
    static AdaptorDisplay* display;
};
AdaptorDisplay* QorxSettingsReal::display = nullptr;

TEST_F(QorxSettingsReal, SizeEightResizesTheAdaptorThatFollowsTheRoot) {
    QorxSettings s;
    AdaptorHost h(display->xvfb.display(), configOf(R"({"ScalingMode": 0, "MultipleWindowMode": 0})"));
    ASSERT_TRUE(h.host.opened);
    h.createRoot(kRootId, 800, 600);
    const uint32_t adaptor = qorx::rootAdaptor.adaptorWindow;
    ASSERT_NE(adaptor, 0u);
    const int savedFull = bInFullScreen.load();
    // Out of full screen, size 8 lands in the single-window slot, which is the one read at the
    // end.
    bInFullScreen = 0;
    qorx::scalingState.adaptorFollowsRoot = 0;
    send(h.pio, setting(8, 640, 480));
    // xwininfo is a separate client, so the server must have handled this connection's requests
    // first. Without the sync a wrong resize could still be on its way and the check for 800 would
    // pass.
    h.host.sync();
    EXPECT_TRUE(contains(run("xwininfo -id " + hexId(adaptor)), "Width: 800"));
    qorx::scalingState.adaptorFollowsRoot = 1;
    send(h.pio, setting(8, 1024, 700));
    h.host.sync();
    const std::string info = run("xwininfo -id " + hexId(adaptor));
    EXPECT_TRUE(contains(info, "Width: 1024") && contains(info, "Height: 700")) << info;
    EXPECT_EQ(xdt.width.wm_single, 1024);
    bInFullScreen = savedFull;
}

// Counts the maps and unmaps of the children of a window, seen by another client.
class ChildWatcher {
public:
    // Event selections are kept per client, so this one leaves the host connection's own selection
    // alone. The round trip makes sure it is in force before the test goes on; otherwise an early
    // unmap could be missed.
    ChildWatcher(const std::string& display, uint32_t parent) {
        c_ = xcb_connect(display.c_str(), nullptr);
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, parent, XCB_CW_EVENT_MASK, &mask);
        sync();
    }
    ~ChildWatcher() { xcb_disconnect(c_); }
    // "u<window>" and "m<window>" in the order they came.
    std::vector<std::string> take() {
        // The server sends events ahead of a later reply on the same connection, so after this
        // round trip whatever happened before it is in the queue and polling finds it without
        // waiting.
        sync();
        std::vector<std::string> out;
        while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
            // The top bit only marks events made by SendEvent, so it is masked off before the type
            // is compared.
            const uint8_t type = e->response_type & 0x7F;
            if (type == XCB_UNMAP_NOTIFY) out.push_back("u" + hexId(reinterpret_cast<xcb_unmap_notify_event_t*>(e)->window));
            if (type == XCB_MAP_NOTIFY) out.push_back("m" + hexId(reinterpret_cast<xcb_map_notify_event_t*>(e)->window));
            free(e);
        }
        return out;
    }
    // The mask is the union of what all clients select on the window, not just the host
    // connection's share. It is 0 when the attributes can't be read.
    uint32_t rootMask(uint32_t root) {
        auto* a = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, root), nullptr);
        const uint32_t m = a ? a->all_event_masks : 0;
        free(a);
        return m;
    }
    xcb_connection_t* c() { return c_; }

private:
    // GetInputFocus serves as a cheap request with a reply: once the reply is in, the server has
    // processed everything sent before it on this connection.
    void sync() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
    xcb_connection_t* c_;
};

// The atoms of the PropertyNotify events on the host root that came to the host
// connection.
std::vector<uint32_t> propertyEvents;
// The handler receives only the connection and the event, so the root to compare with is passed
// through this global.
uint32_t watchedRoot = 0;
// In a PropertyNotify event the window is at byte 4 and the atom at byte 8.
void recordRootProperty(qorx::XioConnection*, uint8_t* e) {
    if (qorx::xioGet32(e + 4) == watchedRoot) propertyEvents.push_back(qorx::xioGet32(e + 8));
}

TEST_F(QorxSettingsReal, WindowModeKeepsTheRootsSelectionAndRebuildsTopLevelsOnlyOnAChange) {
    QorxSettings s;
    AdaptorHost h(display->xvfb.display(),
                  configOf(R"({"ScalingMode": 0, "MultipleWindowMode": 1, "MultipleWindowModeWManager": "Native"})"));
    ASSERT_TRUE(h.host.opened);
    xdt.wm = 1;
    h.createRoot(kRootId, 800, 600);
    qorx::ShadowWindow* top[2];
    // Two top-level windows exist on the host but only the first is mapped. The second shows that
    // a mode change remaps just what was mapped before: its id must never turn up in the watcher's
    // list.
    for (int i = 0; i < 2; i++) {
        top[i] = qorx::CreateWindow(kRootId + 1 + i, kRootId, 10, 10, 100, 100, 0, 0, 1);
        qorx::hostCreateWindow(top[i]->drawable.host_id, h.rootHost(), top[i]->drawable.remote_id, 0, 10, 10, 100,
                               100, 0, 1, 0, 0, nullptr);
    }
    qorx::MapWindow(top[0]);
    qorx::hostMapWindow(top[0]->drawable.host_id);
    h.host.sync();
    // Created after the map and the sync, so that first map is not among the events it reports.
    ChildWatcher watch(display->xvfb.display(), h.rootHost());
    // Waits that go through this hook return at once during the test; the default is put back at
    // the end.
    qorx::hostSleepMs = [](int) {};
    const uint32_t hostRoot = h.host.root();
    // Keeps the bits already selected apart from those under test. Masking later readings with
    // ~others then leaves only PropertyChange 0x400000, FocusChange 0x200000 and the bits of
    // 0x4C0000.
    const uint32_t others = watch.rootMask(hostRoot) & ~(0x400000u | 0x200000u | 0x4C0000u);
    const uint32_t mapped = top[0]->drawable.host_id;

    {
        DebugCapture trace;
        unPrintMask |= TRACE_PLOVA;
        send(h.pio, setting(6, 1));  // the mode it has
        EXPECT_TRUE(contains(captured, "WINDOW_MANAGER: 1 WM_NATIVE\n")) << captured;
    }
    h.host.sync();
    EXPECT_TRUE(watch.take().empty());
    EXPECT_EQ(watch.rootMask(hostRoot) & ~others, 0x600000u);  // PropertyChange, FocusChange

    send(h.pio, setting(6, 2));
    h.host.sync();
    EXPECT_EQ(xdt.wm, 2);
    EXPECT_EQ(watch.take(), (std::vector<std::string>{"u" + hexId(mapped), "m" + hexId(mapped)}));
    // 0x4C0000 is PropertyChange 0x400000, SubstructureNotify 0x80000 and ResizeRedirect 0x40000.
    // FocusChange, selected in mode 1, is gone.
    EXPECT_EQ(watch.rootMask(hostRoot) & ~others, 0x4C0000u);

    // Out of mode 2 the root selects what its creation selected: a work-area change
    // still comes to the host connection.
    send(h.pio, setting(6, 1));
    h.host.sync();
    EXPECT_EQ(watch.take(), (std::vector<std::string>{"u" + hexId(mapped), "m" + hexId(mapped)}));
    EXPECT_EQ(watch.rootMask(hostRoot) & ~others, 0x600000u);
    propertyEvents.clear();
    watchedRoot = hostRoot;
    // Handles the events already waiting, so the recorder put in next sees only the change made
    // below. Slot 28 is PropertyNotify.
    h.pump();
    h.host.c->event_handlers[28] = recordRootProperty;
    const uint32_t workArea = qorx::xioInternAtom(h.host.c, "_NET_WORKAREA");
    const uint32_t area[4] = {0, 0, 1280, 900};
    xcb_change_property(watch.c(), XCB_PROP_MODE_REPLACE, hostRoot, workArea, XCB_ATOM_CARDINAL, 32, 4, area);
    // Called for its round trip, and the events are dropped: the property change must have reached
    // the server before the host connection is pumped.
    watch.take();
    h.pump();
    EXPECT_EQ(propertyEvents, (std::vector<uint32_t>{workArea}));
    h.host.c->event_handlers[28] = nullptr;
    xcb_delete_property(watch.c(), hostRoot, workArea);

    // An unknown mode changes no key; the root keeps PropertyChange.
    send(h.pio, setting(6, 5));
    h.host.sync();
    EXPECT_EQ(xdt.wm, 5);
    EXPECT_EQ(watch.rootMask(hostRoot) & ~others, 0x400000u);
    EXPECT_EQ(watch.take(), (std::vector<std::string>{"u" + hexId(mapped), "m" + hexId(mapped)}));
    qorx::hostSleepMs = qorx::hostSleepMsDefault;
    xdt.wm = 0;
}

TEST_F(QorxSettingsReal, RebuildFreesEveryClientAndEveryGcAndSaysWhenItIsDone) {
    QorxSettings s;
    AdaptorHost h(display->xvfb.display(), configOf(R"({"ScalingMode": 0})"));
    ASSERT_TRUE(h.host.opened);
    const uint32_t savedFlags = qorx::hostExtensionFlags;
    // These delete functions tie the shadow resources to real host objects. Without them, freeing
    // a resource would leave the server's counts as they were and the comparison would say
    // nothing.
    qorx::setDeleteType(qorx::RES_PIXMAP, qorxtest::freePixmapOnHost);
    qorx::setDeleteType(qorx::RES_GC, [](void* value, uint32_t) {
        const uint32_t host = static_cast<qorx::ShadowResource*>(value)->host_id;
        uint8_t req[8] = {60, 0, 2, 0};  // FreeGC
        // The request is two four-byte units long: the header, then the host GC id. The id is
        // copied out beforehand because the record is freed here, matching the calloc in add.
        qorx::xioPut32(req + 4, host);
        qorx::gpXio->send(qorx::gpXio, req, 8);
        free(value);
        return host;
    });
    auto add = [&](uint32_t remote, uint32_t type) {
        auto* r = static_cast<qorx::ShadowResource*>(calloc(1, sizeof(qorx::ShadowResource)));
        r->remote_id = remote;
        r->host_id = qorx::AddResource(remote, type, r);
        if (type == qorx::RES_PIXMAP) qorx::xioCreatePixmap(r->host_id, 4, 4, h.host.c->setup->screens[0].root_depth);
        if (type == qorx::RES_GC) qorx::xioCreateGC(r->host_id, h.host.root(), 0, nullptr);
    };
    // Client 0 (the server's own): a pixmap and a GC; clients 1 and 2 a pixmap and a GC each.
    for (uint32_t base : {0x000000u, 0x200000u, 0x400000u}) {
        add(base | 0x10, qorx::RES_PIXMAP);
        add(base | 0x11, qorx::RES_GC);
    }
    auto counts = [&] {
        h.host.sync();
        std::map<std::string, int> c;
        EXPECT_TRUE(qortest::hostResourceCounts(display->xvfb.display(), h.host.id(0), &c));
        return std::make_pair(c["PIXMAP"], c["GC"]);
    };
    const std::pair<int, int> before = counts();
    // At least three, as the host connection may own pixmaps and GCs besides those added here. The
    // later checks therefore compare differences.
    ASSERT_GE(before.first, 3);
    ASSERT_GE(before.second, 3);

    send(h.pio, setting(7, 1));
    // Two pixmaps go, those of clients 1 and 2, but three GCs: the server's own pixmap 0x10
    // survives the rebuild while its GC 0x11 does not.
    EXPECT_EQ(counts(), std::make_pair(before.first - 2, before.second - 3));
    for (uint32_t c = 1; c < qorx::clientTableCount; c++) EXPECT_EQ(qorx::clientTable[c].elements, 0u) << c;
    EXPECT_NE(qorx::LookupResourceByType(qorx::RES_PIXMAP, 0x10), nullptr);
    EXPECT_EQ(qorx::LookupResourceByType(qorx::RES_GC, 0x11), nullptr);
    EXPECT_EQ(xdt.rebuildInProgress, 1u);
    EXPECT_TRUE(qorx::hostExtensionFlags & qorx::kHostExtWmHintsPosition);
    EXPECT_TRUE(h.pio.requests.empty());

    send(h.pio, setting(7, 0));
    EXPECT_EQ(xdt.rebuildInProgress, 0u);
    EXPECT_FALSE(qorx::hostExtensionFlags & qorx::kHostExtWmHintsPosition);
    ASSERT_EQ(h.pio.requests.size(), 1u);
    // Minor 38 with a length of two four-byte units, then code 3 and value 0.
    EXPECT_EQ(h.pio.requests[0], (pl::Bytes{128, 38, 2, 0, 3, 0, 0, 0}));
    // Without a rebuild under way the done message goes all the same.
    send(h.pio, setting(7, 0));
    EXPECT_EQ(h.pio.requests.size(), 2u);
    // The flag is set by hand to show that a value other than 0 and 1 clears it as well, yet sends
    // no done message: the count stays at 2.
    qorx::hostExtensionFlags |= qorx::kHostExtWmHintsPosition;
    send(h.pio, setting(7, 9));
    EXPECT_FALSE(qorx::hostExtensionFlags & qorx::kHostExtWmHintsPosition);
    EXPECT_EQ(h.pio.requests.size(), 2u);
    // The surviving pixmap has to be freed while its delete function is still registered, or the
    // host's pixmap would stay behind.
    qorx::FreeResource(0x10, qorx::RES_NONE);
    qorx::setDeleteType(qorx::RES_GC, nullptr);
    qorx::setDeleteType(qorx::RES_PIXMAP, nullptr);
    qorx::hostExtensionFlags = savedFlags;
}

TEST_F(QorxSettingsReal, LayoutChangesWithinTheCheckPeriodStartOneCheck) {
    QorxSettings s;
    AdaptorHost h(display->xvfb.display(), configOf(R"({"ScalingMode": 0, "MultipleWindowMode": 0})"));
    ASSERT_TRUE(h.host.opened);
    SioContext ctx = sioContext_init();
    ASSERT_NE(ctx, nullptr);
    // The size check is a timer, and this context is what the connection's timers run on.
    h.host.c->sio.sc = ctx;
    qorx::pendingClientRootUpdate = 0;
    send(h.pio, setting(23, 0));
    struct event* check = qorx::checkHostRootSizeTimerHandle;
    EXPECT_NE(check, nullptr);
    EXPECT_EQ(qorx::pendingClientRootUpdate, 1);
    EXPECT_EQ(qorx::monitorLayout.desktopChanged, 1);
    EXPECT_EQ(qorx::monitorLayout.layoutValid, 1);
    EXPECT_GT(qorx::hostMonitorCount(), 0);
    send(h.pio, setting(23, 0));
    // The same handle means the second change joined the waiting check and did not start another.
    EXPECT_EQ(qorx::checkHostRootSizeTimerHandle, check);
    // The check itself tells the server, and the flag goes with the message.
    if (check) sioTimerKill(&h.host.c->sio, check);
    qorx::checkHostRootSizeTimerHandle = nullptr;
    SharedPio = h.pio.pio();
    EXPECT_EQ(qorx::checkHostRootSizeTimer(nullptr), 0);
    EXPECT_EQ(qorx::monitorLayout.desktopChanged, 0);
    EXPECT_FALSE(h.pio.requests.empty());
    qorx::pendingClientRootUpdate = 0;
    // Detached before it is destroyed, since the connection outlives this body's last lines and
    // must not keep a pointer to a freed context.
    h.host.c->sio.sc = nullptr;
    sioContext_destroy(ctx, nullptr, nullptr);
}

}  // namespace
