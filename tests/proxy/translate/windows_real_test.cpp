// The session's window requests through qorcx's handler table on Xvfb, behind xtrace:
// what reaches the host for the cases a tree comparison cannot show (shape bits
// without a configuration, an event mask already sent, a managed top-level's
// configuration, one DestroyWindow for a subtree, the Composite redirection
// decision), the window operations (grab and ungrab against a second client, the
// frame-extents answer), the mapping requests as xmodmap and xcb read them back
// (restored afterwards), and the payloads too short for what they announce, which
// are refused with nothing sent.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/desktop.h"
#include "proxy/display/host_input.h"
#include "proxy/display/host_profile.h"
#include "proxy/display/host_requests.h"
#include "proxy/display/host_state.h"
#include "proxy/display/shadow_tree.h"
#include "proxy/translate/shadow_hooks.h"
#include "proxy/translate/windows.h"
#include "translate_fixture.h"

namespace {

using namespace qorxtest;
using qorx::RES_WINDOW;

// Id of the session's root window. The tests number their own windows from 0x200002 upwards, so an
// id never collides with it.
constexpr uint32_t kRoot = 0x200001;

// Fixture that drives the handlers with packets and checks the result from two sides: the xtrace
// text of what was sent, and x_, a second client that reads the state of the display itself.
// Because x_ connects to Xvfb and not to xtrace, its own requests never show up in the counts
// taken from the trace.
class WindowsReal : public TranslateTest {
protected:
    static void SetUpTestSuite() { startDefaultServers(); }
    static void TearDownTestSuite() { stopServers(); }
    // The host profile and extensions are saved after the base fixture has set them up, so
    // TearDown puts back those values and not a test's overrides. windowRequestState is cleared
    // because it remembers a grab and the redirection decision, which would otherwise leak from
    // one test into the next.
    void SetUp() override {
        TranslateTest::SetUp();
        savedProfile_ = qorx::hostProfile;
        savedExt_ = qorx::hostExt;
        qorx::windowRequestState = {};
        x_ = xcb_connect(xvfb->display().c_str(), nullptr);
        ASSERT_FALSE(xcb_connection_has_error(x_));
    }
    // Some tests call TearDown and SetUp in mid-body to get a fresh host side, so the pair has to
    // work more than once within a test.
    void TearDown() override {
        TranslateTest::TearDown();
        xcb_disconnect(x_);
        qorx::hostProfile = savedProfile_;
        qorx::hostExt = savedExt_;
        qorx::windowRequestState = {};
    }

    // The session root (slot 1, kind 0) in the given window-manager mode.
    void root(int wm) {
        // The mode has to be in place before the root packet is dispatched, since the handler acts
        // on it while it creates the root.
        xdt.wm = wm;
        ASSERT_EQ(dispatch(sessionRootPacket(kRoot, 400, 300)), 0);
    }
    // The default attributes are a single zero word, an empty value mask with no values after it.
    static Packet create(uint32_t id, uint32_t parent, int16_t x, int16_t y, uint16_t w, uint16_t h,
                         const Writer& attributes = Writer().u32(0)) {
        return createWindowPacket(id, parent, x, y, w, h, attributes);
    }
    static Packet window(uint8_t slot, uint32_t id) { return Writer().u32(id).packet(slot); }
    // Slot 74 carries an operation byte and then the window id. The byte selects the operation,
    // for example 3 to grab, 4 to ungrab and 12 to ask for the frame extents.
    static Packet manipulate(uint8_t op, uint32_t id) { return Writer().u8(op).u32(id).packet(74); }
    // Gives null for an id that has no shadow window, which the destroy test uses to prove that a
    // window is gone.
    qorx::ShadowWindow* shadow(uint32_t id) {
        return static_cast<qorx::ShadowWindow*>(qorx::LookupResourceByType(RES_WINDOW, id));
    }
    // Writes an id with eight digits, as the trace prints it: 0x200002 becomes "0x00200002". That
    // is ten characters and a terminator, within the 16 bytes.
    static std::string hex32(uint32_t v) {
        char t[16];
        snprintf(t, sizeof t, "0x%08x", v);
        return t;
    }
    // Counts plain substring matches and moves on by one character after each, so overlapping
    // matches count too: "aa" is found twice in "aaa".
    static size_t count(const std::string& t, const std::string& what) {
        size_t n = 0;
        for (size_t at = t.find(what); at != std::string::npos; at = t.find(what, at + 1)) n++;
        return n;
    }
    // Runs a command line against the display and expects exit status 0. In a pipeline the status
    // is that of the last command, so a grep that finds nothing fails the test, and DISPLAY and
    // the error redirection apply only to the first and the last command respectively.
    std::string tool(const std::string& command) {
        std::string out;
        EXPECT_EQ(qortest::runCommand("DISPLAY=" + xvfb->display() + " " + command + " 2>&1", &out), 0) << out;
        return out;
    }

    xcb_connection_t* x_ = nullptr;
    // The tree's hooks as engine start fills them.
    EngineShadowOps ops_;
    // Values of the globals from before the test, written back by TearDown.
    qorx::HostProfile savedProfile_;
    qorx::HostExtensions savedExt_;
};

TEST_F(WindowsReal, ShapeBitsAloneSendNoConfigureAndAManagedTopLevelKeepsItsShadowGeometry) {
    root(1);
    ASSERT_EQ(dispatch({create(0x200002, kRoot, 10, 20, 50, 40), window(59, 0x200002),
                        create(0x200003, 0x200002, 1, 2, 10, 10), window(59, 0x200003)}),
              0);
    const uint32_t host = hostIdOf(RES_WINDOW, 0x200002);
    // The trace is marked here so that the creates and maps above do not count in what traced()
    // returns.
    markTrace();
    // Bit 31 (the clip shape) with one box: a shape request and no ConfigureWindow.
    ASSERT_EQ(dispatch(Writer().u32(0x200002).u32(0x80000000u).u16(0).u16(0).u16(20).u16(20).packet(58)), 0);
    std::string t = traced();
    EXPECT_EQ(count(t, "ConfigureWindow"), 0u) << t;
    // Without this check, a handler that sent nothing at all would also pass the test for no
    // ConfigureWindow.
    EXPECT_NE(t.find(hex32(host)), std::string::npos) << t;

    // The managed top-level's move reaches the display (no window manager runs), the
    // shadow keeps what the host's events will tell it; its child follows at once.
    ASSERT_EQ(dispatch({Writer().u32(0x200002).u32(0x3).u16(33).u16(44).packet(58),
                        Writer().u32(0x200003).u32(0x3).u16(5).u16(6).packet(58)}),
              0);
    sync();
    // xcb replies are allocated with malloc, hence free as the deleter. A failed request gives a
    // null reply, which the assertion below catches before it is read.
    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&free)> g(
        xcb_get_geometry_reply(x_, xcb_get_geometry(x_, host), nullptr), &free);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->x, 33);
    EXPECT_EQ(g->y, 44);
    // The display already has the window at (33, 44), yet the shadow still says (10, 20), where it
    // was created.
    EXPECT_EQ(shadow(0x200002)->drawable.x, 10);
    EXPECT_EQ(shadow(0x200002)->drawable.y, 20);
    // The child's shadow position is counted from the root, so it is the parent's shadow position
    // plus the child's offset: 10 + 5 = 15 and 20 + 6 = 26. Had the parent's shadow followed the
    // move, these would be 38 and 50.
    EXPECT_EQ(shadow(0x200003)->drawable.x, 10 + 5);
    EXPECT_EQ(shadow(0x200003)->drawable.y, 20 + 6);
    EXPECT_EQ(hostErrors(), 0);
}

TEST_F(WindowsReal, AnEventMaskAlreadySentIsNotSentAgain) {
    root(0);
    ASSERT_EQ(dispatch(create(0x200002, kRoot, 0, 0, 20, 20)), 0);
    markTrace();
    const Packet mask = Writer().u32(0x200002).u32(0x800).u32(0x8004).packet(57);
    // Values follow the mask in the order of its bits, so the gravity byte for bit 0x10 comes
    // before the event mask for bit 0x800. The event mask is the same 0x8004 as in the first
    // packet.
    const Packet maskAndGravity = Writer().u32(0x200002).u32(0x810).u8(3).u32(0x8004).packet(57);
    ASSERT_EQ(dispatch({mask, maskAndGravity}), 0);
    const std::string t = traced();
    // Both packets lead to a request, but only the first carries the event mask. The second is cut
    // down to the bit gravity, so a repeated value drops out without taking the rest of its
    // request along.
    EXPECT_EQ(count(t, "ChangeWindowAttributes"), 2u) << t;
    EXPECT_EQ(count(t, "event-mask="), 1u) << t;
    EXPECT_EQ(count(t, "bit-gravity="), 1u) << t;
    EXPECT_EQ(shadow(0x200002)->eventMask, 0x8004u);
    EXPECT_EQ(hostErrors(), 0);
}

// The session maps its root as well as its windows.  Only single-window mode shows the
// root's host window (in the adaptor); in the window-manager modes the top-levels are
// host windows of their own, and the root mapped would be one more framed window.
TEST_F(WindowsReal, TheSessionRootIsShownOnlyInSingleWindowMode) {
    struct Row {
        int wm;
        bool shown;
    };
    const Row rows[] = {{0, true}, {1, false}, {2, false}, {3, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.wm);
        // SetUp has already run for the first row, so only the later rows start over. Comparing
        // addresses tells the first row apart without a counter.
        if (&row != rows) {  // a fresh host side for each mode
            TearDown();
            SetUp();
        }
        root(row.wm);
        // The root is mapped like any window of the session, in all four modes. What differs by
        // mode is whether that map reaches its host window.
        ASSERT_EQ(dispatch({create(0x200002, kRoot, 10, 20, 50, 40), window(59, kRoot), window(59, 0x200002)}), 0);
        sync();
        // The root's own host window (a look-up of the root's id in the window-manager
        // modes gives the host root, which stands for it there).
        ASSERT_NE(qorx::shadowRoot, nullptr);
        const uint32_t rootHost = qorx::shadowRoot->drawable.host_id;
        std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&free)> a(
            xcb_get_window_attributes_reply(x_, xcb_get_window_attributes(x_, rootHost), nullptr), &free);
        ASSERT_TRUE(a);
        // Anything but unmapped counts as shown, so a window that is mapped under an unmapped
        // parent would count too.
        EXPECT_EQ(a->map_state != XCB_MAP_STATE_UNMAPPED, row.shown);
        // The session's own window is asked for in every mode.
        std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&free)> w(
            xcb_get_window_attributes_reply(x_, xcb_get_window_attributes(x_, hostIdOf(RES_WINDOW, 0x200002)),
                                            nullptr),
            &free);
        ASSERT_TRUE(w);
        EXPECT_NE(w->map_state, XCB_MAP_STATE_UNMAPPED);
        EXPECT_EQ(hostErrors(), 0);
    }
}

TEST_F(WindowsReal, OneDestroyWindowTakesThreeLevels) {
    root(0);
    ASSERT_EQ(dispatch({create(0x200002, kRoot, 0, 0, 40, 40), create(0x200003, 0x200002, 1, 1, 30, 30),
                        create(0x200004, 0x200003, 1, 1, 20, 20), create(0x200005, 0x200004, 1, 1, 10, 10),
                        manipulate(0, 0x200002), window(59, 0x200002)}),
              0);
    // Counted before the destroy, so that the difference below shows what the display itself let
    // go of.
    const int before = hostResources()["WINDOW"];
    // The host id has to be fetched now, because after the destroy the session's id no longer
    // leads to it.
    const uint32_t host = hostIdOf(RES_WINDOW, 0x200002);
    markTrace();
    ASSERT_EQ(dispatch(window(2, 0x200002)), 0);
    const std::string t = traced();
    // The X server destroys the inferiors of a destroyed window by itself. A request for each
    // child would be superfluous, and one sent after the parent's would name a window that no
    // longer exists.
    EXPECT_EQ(count(t, "DestroyWindow"), 1u) << t;
    EXPECT_NE(t.find("DestroyWindow window=" + hex32(host)), std::string::npos) << t;
    for (uint32_t id : {0x200002u, 0x200003u, 0x200004u, 0x200005u}) EXPECT_EQ(shadow(id), nullptr) << std::hex << id;
    // The top-level was the root's only child, so the root's list must be empty and not point at a
    // freed window.
    EXPECT_EQ(qorx::shadowRoot->firstChild, nullptr);
    // One request, four windows fewer: the top-level and the three nested inside it.
    EXPECT_EQ(hostResources()["WINDOW"], before - 4);
    EXPECT_EQ(hostErrors(), 0);
}

// Calls the decision function directly with made-up hosts, so it needs neither a display nor the
// fixture. The rows show that an X.Org release of 11199999 is refused while another vendor's
// 11000000 passes, that Composite must be present and at least 0.4, and that 1.0 passes although
// its minor number is below 4.
TEST(WindowRedirection, UsableHosts) {
    struct Row {
        const char* vendor;
        uint64_t release;
        bool composite;
        uint32_t major, minor;
        bool want;
    } rows[] = {
        {"The X.Org Foundation", 12101000, true, 0, 4, true},
        {"The X.Org Foundation", 11199999, true, 0, 4, false},
        {"x.org", 11199999, true, 0, 4, false},
        {"Other Vendor", 11000000, true, 0, 4, true},
        {"The X.Org Foundation", 12101000, true, 0, 3, false},
        {"The X.Org Foundation", 12101000, true, 1, 0, true},
        {"The X.Org Foundation", 12101000, false, 0, 4, false},
        {nullptr, 0, true, 0, 4, true},
    };
    for (const Row& r : rows) {
        // The vendor may be null, and building a std::string from a null pointer is undefined,
        // hence the substitute text.
        SCOPED_TRACE(std::string(r.vendor ? r.vendor : "(none)") + " " + std::to_string(r.release) + " " +
                     std::to_string(r.major) + "." + std::to_string(r.minor));
        EXPECT_EQ(qorx::compositeRedirectionUsable(r.vendor, r.release, r.composite, r.major, r.minor), r.want);
    }
}

TEST_F(WindowsReal, RedirectionIsDecidedAtTheFirstTopLevelMap) {
    // The rows below only pretend a Composite version. The redirect requests themselves go to the
    // real extension, so it has to be there.
    ASSERT_NE(qorx::compositeMajorOpcode, 0u) << "Xvfb without Composite";
    struct Row {
        const char* name;
        uint32_t minor;  // the Composite version the host is taken to report (major 0)
        bool compositeKey;
        int redirected;  // RedirectWindow requests for the two top-levels
    } rows[] = {
        {"Composite 0.3", 3, false, 0},
        {"Composite 0.4", 4, false, 2},
        {"the Composite key", 4, true, 0},
    };
    root(0);
    uint32_t id = 0x200010;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The decision is made once and then remembered, so it has to be forgotten for each row.
        // Otherwise the first row's answer would hold for the other two.
        qorx::windowRequestState = {};
        qorx::hostProfile.limitWindowExposures = 1;
        qorx::hostProfile.compositeOff = r.compositeKey;
        qorx::hostExt.compositeVersion = {0, r.minor};
        markTrace();
        // Two top-levels and one child of the first are created and mapped. The child is never
        // redirected, so the row that allows redirection expects 2 requests and not 3.
        ASSERT_EQ(dispatch({create(id, kRoot, 0, 0, 10, 10), window(59, id), create(id + 1, kRoot, 0, 0, 10, 10),
                            window(59, id + 1), create(id + 2, id, 0, 0, 5, 5), window(59, id + 2)}),
                  0);
        // The windows of earlier rows stay alive, so each row takes three new ids: 0x200010,
        // 0x200013 and 0x200016 are the first of each.
        id += 3;
        const std::string t = traced();
        EXPECT_EQ(count(t, "RedirectWindow"), size_t(r.redirected)) << t;
    }
    EXPECT_EQ(hostErrors(), 0);
}

TEST_F(WindowsReal, AGrabHoldsOffASecondClientUntilTheUngrab) {
    root(1);
    // The window is mapped first because X refuses a pointer grab on a window that is not
    // viewable.
    ASSERT_EQ(dispatch({create(0x200002, kRoot, 0, 0, 100, 100), window(59, 0x200002)}), 0);
    sync();
    const xcb_window_t rootWindow = xcb_setup_roots_iterator(xcb_get_setup(x_)).data->root;
    // Tries to grab the pointer as the second client and gives the server's status, or -1 when
    // there is no reply, a value that no grab status has.
    auto grab = [&] {
        std::unique_ptr<xcb_grab_pointer_reply_t, decltype(&free)> r(
            xcb_grab_pointer_reply(x_,
                                   xcb_grab_pointer(x_, 0, rootWindow, XCB_EVENT_MASK_BUTTON_PRESS,
                                                    XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, 0, 0, 0),
                                   nullptr),
            &free);
        return r ? int(r->status) : -1;
    };
    ASSERT_EQ(dispatch(manipulate(3, 0x200002)), 0);
    // The session's grab and the second client's attempt travel on different connections, which
    // the server does not order between them. The first has to be complete before the second is
    // sent.
    sync();
    EXPECT_EQ(grab(), XCB_GRAB_STATUS_ALREADY_GRABBED);
    // The grab is remembered under the host's window id, not the session's.
    EXPECT_EQ(qorx::windowRequestState.activeGrab, hostIdOf(RES_WINDOW, 0x200002));
    // The ungrab names window 0 and is still accepted, so its id is not looked up as a window.
    ASSERT_EQ(dispatch(manipulate(4, 0)), 0);
    sync();
    EXPECT_EQ(grab(), XCB_GRAB_STATUS_SUCCESS);
    // The second client's attempt has succeeded, so it now holds the pointer itself and must let
    // go. xcb only buffers the request, hence the flush.
    xcb_ungrab_pointer(x_, 0);
    xcb_flush(x_);
    EXPECT_EQ(hostErrors(), 0);
}

TEST_F(WindowsReal, FrameExtentsWithoutTheWindowManagersAtomAreAnsweredAsZero) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> a(
        xcb_intern_atom_reply(x_, xcb_intern_atom(x_, 1, 26, "_NET_REQUEST_FRAME_EXTENTS"), nullptr), &free);
    ASSERT_TRUE(a);
    // The look-up above asks only for an existing atom (its second argument is 1). An ordinary
    // intern would create the atom and so spoil the very condition this test depends on.
    ASSERT_EQ(a->atom, 0u) << "the bare display knows the atom";
    root(1);
    ASSERT_EQ(dispatch(create(0x200002, kRoot, 0, 0, 10, 10)), 0);
    ASSERT_EQ(dispatch(manipulate(12, 0x200002)), 0);
    // The answer goes straight to the session, since no window manager is there to give one.
    ASSERT_EQ(pio.requests.size(), 1u);
    // The length field of 10 counts units of four bytes, so the request has 40 bytes. The window
    // is the session's id 0x200002 with its low byte first, and after the item count of 4 come
    // sixteen zero bytes, one 32-bit zero for each side of the frame.
    const std::vector<uint8_t> want = {128, 65, 10, 0, 0x02, 0x00, 0x20, 0x00, 81, 0, 0, 0, 6, 0, 0, 0, 32, 0, 0, 0,
                                       4,   0,  0,  0, 0,    0,    0,    0,    0,  0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0};
    EXPECT_EQ(pio.requests[0], want);
    // Outside the window-manager modes nothing is asked or answered.
    xdt.wm = 0;
    ASSERT_EQ(dispatch(manipulate(12, 0x200002)), 0);
    // The first answer was in this same list, so the check also relies on dispatch starting each
    // time with an empty one.
    EXPECT_TRUE(pio.requests.empty());
}

TEST_F(WindowsReal, WindowOperationsRefuseWhatTheyCannotDo) {
    root(0);
    ASSERT_EQ(dispatch(create(0x200002, kRoot, 0, 0, 10, 10)), 0);
    ASSERT_EQ(dispatch(create(0x200003, 0x200002, 0, 0, 5, 5)), 0);
    // Each row is a label, a packet and the X error code expected as its answer: 2 BadValue, 3
    // BadWindow, 8 BadMatch, 14 BadIDChoice and 16 BadLength. In the value list cut short, the
    // mask 0x3 announces two 16-bit values and only one follows. Moving a window into its own
    // child would close a loop in the tree, so it is a BadMatch.
    expectAnswers({
        {"operation 7", manipulate(7, 0x200002), 2},
        {"operation 11", manipulate(11, 0x200002), 2},
        {"operation 14", manipulate(14, 0x200002), 2},
        {"an unknown window", manipulate(0, 0x2000ff), 3},
        {"a move without its direction", Writer().u8(9).u32(0x200002).u32(0).u32(0).packet(74), 16},
        {"a configure of an unknown window", Writer().u32(0x2000ff).u32(1).u16(1).packet(58), 3},
        {"an unknown sibling", Writer().u32(0x200002).u32(0x60).u32(0x2000ff).u8(0).packet(58), 3},
        {"a value list cut short", Writer().u32(0x200002).u32(0x3).u16(1).packet(58), 16},
        {"a parent that does not exist", create(0x200004, 0x2000ff, 0, 0, 5, 5), 3},
        {"window id 0", create(0, kRoot, 0, 0, 5, 5), 14},
        {"a window into its own child", Writer().u32(0x200002).u32(0x200003).u16(0).u16(0).packet(73), 8},
        {"the root into a window", Writer().u32(kRoot).u32(0x200002).u16(0).u16(0).packet(73), 8},
        {"a map of an unknown window", window(59, 0x2000ff), 3},
        {"an unmap of an unknown window", window(60, 0x2000ff), 3},
        {"a warp in an unknown window", Writer().u32(0x2000ff).u16(1).u16(1).packet(30), 3},
    });
    sync();
    // The refused reparent must leave the links as they were. Together with the error count of
    // zero, this shows the packets were turned down before anything in them reached the display.
    EXPECT_EQ(shadow(0x200003)->parent, shadow(0x200002));
    EXPECT_EQ(hostErrors(), 0);
}

TEST_F(WindowsReal, AWarpWaitsForThePointerOutsideTheSession) {
    root(0);
    ASSERT_EQ(dispatch(create(0x200002, kRoot, 0, 0, 10, 10)), 0);
    // Zero here stands for a pointer outside the session, in which case the warp is stored and not
    // sent.
    xdt.allow_to_follow_pointer = 0;
    xdt.saved_setpos = 0;
    ASSERT_EQ(dispatch(Writer().u32(0x200002).u16(7).u16(9).packet(30)), 0);
    EXPECT_EQ(xdt.saved_setpos, 1u);
    EXPECT_EQ(xdt.plpos.x, 7);
    EXPECT_EQ(xdt.plpos.y, 9);
    // The stored target is the session's window id, so it still has to be turned into a host id
    // when the warp is carried out.
    EXPECT_EQ(xdt.plpos.window, 0x200002u);
    // Dropped by hand, so that no later entry of the pointer carries out this test's warp.
    xdt.saved_setpos = 0;
}

// ---- Mappings -----------------------------------------------------------------------

TEST_F(WindowsReal, PayloadsShorterThanTheirCountsAreRefusedWithNothingSent) {
    // Each payload ends before the data its counts announce. Eight keycodes for each of 8
    // modifiers need 64 bytes and none follow; one for each needs 8 and 7 follow; 20 buttons get 4
    // bytes; one keysym needs 4 bytes and gets 1. The last payload lacks even the third byte of
    // its header, the keysyms per keycode.
    struct Row {
        const char* name;
        Packet p;
        const char* request;
    } rows[] = {
        {"modifier map of 8 keycodes per modifier in 1 byte", Writer().u8(8).packet(93), "SetModifierMapping"},
        {"modifier map one keycode short", Writer().u8(1).bytes(qortest::plova::Bytes(7, 0)).packet(93), "SetModifierMapping"},
        {"pointer map of 20 buttons in 5 bytes", Writer().u8(20).u32(0x04030201).packet(94), "SetPointerMapping"},
        {"keyboard map with a partial keysym", Writer().u8(1).u8(200).u8(1).u8(0x61).packet(92),
         "ChangeKeyboardMapping"},
        {"keyboard map of 2 bytes", Writer().u8(1).u8(200).packet(92), "ChangeKeyboardMapping"},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Marked anew for each row, so a request that slips through is blamed on the payload that
        // caused it.
        markTrace();
        EXPECT_EQ(dispatch(r.p), 16);
        const std::string t = traced();
        EXPECT_EQ(count(t, r.request), 0u) << t;
    }
    EXPECT_EQ(hostErrors(), 0);
}

TEST_F(WindowsReal, MappingsReachTheDisplayAndAreRestored) {
    // Keyboard: keycode 200 gets a and A, then what it had.
    std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&free)> km(
        xcb_get_keyboard_mapping_reply(x_, xcb_get_keyboard_mapping(x_, 200, 1), nullptr), &free);
    ASSERT_TRUE(km);
    const std::string before = tool("xmodmap -pke | grep '^keycode 200 '");
    ASSERT_EQ(dispatch(Writer().u8(1).u8(200).u8(2).u32(0x61).u32(0x41).packet(92)), 0);
    sync();
    EXPECT_NE(tool("xmodmap -pke").find("keycode 200 = a A"), std::string::npos);
    Writer restore;
    // The restore uses the width the server reported and not the 2 of the change above, so that
    // every keysym the keycode had is written back.
    restore.u8(1).u8(200).u8(km->keysyms_per_keycode);
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(km.get());
    for (int i = 0; i < km->keysyms_per_keycode; i++) restore.u32(syms[i]);
    ASSERT_EQ(dispatch(restore.packet(92)), 0);
    sync();
    EXPECT_EQ(tool("xmodmap -pke | grep '^keycode 200 '"), before);

    // Pointer: the first two buttons exchanged, then the identity again; maps of 4
    // and 5 bytes (lengths 2 and 3) are read whole by the display, which refuses
    // them only for their button count.
    std::unique_ptr<xcb_get_pointer_mapping_reply_t, decltype(&free)> pm(
        xcb_get_pointer_mapping_reply(x_, xcb_get_pointer_mapping(x_), nullptr), &free);
    ASSERT_TRUE(pm);
    const int buttons = xcb_get_pointer_mapping_map_length(pm.get());
    // The exchange below touches the third entry, so the device needs at least three buttons.
    ASSERT_GE(buttons, 3);
    // Builds the payload of slot 94: a count byte, then one byte for each button.
    auto pointerMap = [&](std::vector<uint8_t> map) {
        Writer w;
        w.u8(map.size());
        for (uint8_t b : map) w.u8(b);
        return w.packet(94);
    };
    std::vector<uint8_t> swapped(buttons), identity(buttons);
    for (int i = 0; i < buttons; i++) swapped[i] = identity[i] = uint8_t(i + 1);
    // The first and third entries change places, so {1, 2, 3, ...} becomes {3, 2, 1, ...}. The
    // xmodmap lines checked below pair button 1 with 3 and button 3 with 1.
    std::swap(swapped[0], swapped[2]);
    ASSERT_EQ(dispatch(pointerMap(swapped)), 0);
    sync();
    const std::string pp = tool("xmodmap -pp");
    EXPECT_NE(pp.find("        1              3\n"), std::string::npos) << pp;
    EXPECT_NE(pp.find("        3              1\n"), std::string::npos) << pp;
    ASSERT_EQ(dispatch(pointerMap(identity)), 0);
    sync();
    EXPECT_NE(tool("xmodmap -pp").find("        1              1\n"), std::string::npos);
    // Checked before the error callback is replaced below, because errors that arrive after that
    // are no longer counted here.
    EXPECT_EQ(hostErrors(), 0);
    // A wrong length would be BadLength (16); a count the device does not have is
    // BadValue (2), so the display read the request whole.
    static std::vector<int> errorCodes;
    // The vector is static because a lambda used as a plain callback cannot capture a local. It
    // therefore outlives the test and has to be emptied in case the test is run again in the same
    // process.
    errorCodes.clear();
    qorx::gpXio->sio.onerror = [](SioPtr, void* e, int) {
        // Byte 1 of an X error is its code; byte 0 is zero and marks the packet as an error.
        errorCodes.push_back(static_cast<const uint8_t*>(e)[1]);
        return 0;
    };
    for (int n : {4, 5}) {
        SCOPED_TRACE(n);
        // A map with exactly the device's button count would be accepted, and no error would
        // arrive to be checked.
        ASSERT_NE(n, buttons);
        // The handler itself accepts the packet, since the count matches the bytes that follow.
        // The refusal comes later from the display, as an error that sync() brings in.
        ASSERT_EQ(dispatch(pointerMap(std::vector<uint8_t>(identity.begin(), identity.begin() + n))), 0);
        sync();
    }
    EXPECT_EQ(errorCodes, (std::vector<int>{2, 2}));
    // The counting callback goes back in place, and the count starts from zero for the modifier
    // and pointer control checks that follow.
    qorx::gpXio->sio.onerror = countError;
    hostErrors() = 0;

    // Modifiers: the map as it is, with keycode 200 added to mod5, then as it was.
    std::unique_ptr<xcb_get_modifier_mapping_reply_t, decltype(&free)> mm(
        xcb_get_modifier_mapping_reply(x_, xcb_get_modifier_mapping(x_), nullptr), &free);
    ASSERT_TRUE(mm);
    const int per = mm->keycodes_per_modifier;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mm.get());
    // The map holds eight rows of per keycodes each, in the fixed order shift, lock, control, mod1
    // to mod5. Row 7 is therefore mod5; with 4 keycodes per modifier it is bytes 28 to 31.
    std::vector<uint8_t> original(codes, codes + 8 * per), changed = original;
    int slot = -1;
    // A zero marks an unused place. The loop keeps the last one it finds, and any of them would
    // do.
    for (int i = 0; i < per; i++)
        if (changed[7 * per + i] == 0) slot = i;
    ASSERT_GE(slot, 0) << "mod5 is full";
    changed[7 * per + slot] = 200;
    // Builds the payload of slot 93: the keycodes per modifier, then all eight rows. The display
    // takes the whole map at once, so the unchanged rows have to be sent along.
    auto modifierMap = [&](const std::vector<uint8_t>& m) {
        Writer w;
        w.u8(per);
        for (uint8_t b : m) w.u8(b);
        return w.packet(93);
    };
    ASSERT_EQ(dispatch(modifierMap(changed)), 0);
    sync();
    std::string pmOut = tool("xmodmap -pm | grep '^mod5'");
    // xmodmap prints keycodes in hexadecimal, and 200 is 0xc8.
    EXPECT_NE(pmOut.find("(0xc8)"), std::string::npos) << pmOut;
    ASSERT_EQ(dispatch(modifierMap(original)), 0);
    sync();
    pmOut = tool("xmodmap -pm | grep '^mod5'");
    EXPECT_EQ(pmOut.find("(0xc8)"), std::string::npos) << pmOut;

    // Pointer control: acceleration 3/2 with threshold 5, then what it was.
    std::unique_ptr<xcb_get_pointer_control_reply_t, decltype(&free)> pc(
        xcb_get_pointer_control_reply(x_, xcb_get_pointer_control(x_), nullptr), &free);
    ASSERT_TRUE(pc);
    ASSERT_EQ(dispatch(Writer().u16(3).u16(2).u16(5).u8(1).u8(1).packet(95)), 0);
    sync();
    std::unique_ptr<xcb_get_pointer_control_reply_t, decltype(&free)> now(
        xcb_get_pointer_control_reply(x_, xcb_get_pointer_control(x_), nullptr), &free);
    ASSERT_TRUE(now);
    EXPECT_EQ(now->acceleration_numerator, 3);
    EXPECT_EQ(now->acceleration_denominator, 2);
    EXPECT_EQ(now->threshold, 5);
    // The values read before the change go back in the same layout, with both trailing flags set
    // so that acceleration and threshold are both taken.
    ASSERT_EQ(dispatch(Writer()
                           .u16(pc->acceleration_numerator)
                           .u16(pc->acceleration_denominator)
                           .u16(pc->threshold)
                           .u8(1)
                           .u8(1)
                           .packet(95)),
              0);
    EXPECT_EQ(hostErrors(), 0);
}

}  // namespace

namespace {

// The host pointer as QueryPointer reports it: relative to the window.
struct PointerAt {
    // The value when there is no reply. The positions the tests wait for are positive, so a failed
    // query cannot pass for a match.
    int16_t x = -1, y = -1;
};
PointerAt pointerIn(xcb_connection_t* c, uint32_t window) {
    std::unique_ptr<xcb_query_pointer_reply_t, decltype(&free)> r(
        xcb_query_pointer_reply(c, xcb_query_pointer(c, window), nullptr), &free);
    return r ? PointerAt{r->win_x, r->win_y} : PointerAt{};
}

// In mode 1 the warp is sent at once. In mode 0, with the pointer outside, it is stored and
// carried out by the enter handler, which is why the second half installs the event handlers and
// feeds them real pointer motion.
TEST_F(WindowsReal, AWarpMovesThePointerAtOnceInMode1AndOnTheNextEntryInMode0) {
    root(1);
    ASSERT_EQ(dispatch({create(0x200002, kRoot, 30, 40, 100, 80), window(59, 0x200002)}), 0);
    sync();
    const uint32_t top = hostIdOf(RES_WINDOW, 0x200002);
    ASSERT_EQ(dispatch(Writer().u32(0x200002).u16(12).u16(21).packet(30)), 0);
    sync();
    PointerAt p = pointerIn(x_, top);
    EXPECT_EQ(p.x, 12);
    EXPECT_EQ(p.y, 21);

    // Mode 0 with the pointer outside the session: kept, then carried out when the
    // pointer enters the session root's window.
    TearDown();
    SetUp();
    qorx::installHostEventHandlers();
    // Event 7 is EnterNotify, the one that carries out a stored warp. Without its handler the wait
    // below would run into its time limit.
    qorx::xioSetEventHandler(qorx::gpXio, 7, qorx::hostEventTable[7]);
    root(0);
    const uint32_t rootHost = hostIdOf(RES_WINDOW, kRoot);
    // The session has not mapped its root in this test, and a pointer can only enter a window that
    // is mapped.
    qorx::hostMapWindow(rootHost);
    sync();
    // The pointer is first parked away from the root's window, so that the later move crosses its
    // border and really produces an enter event.
    ASSERT_EQ(tool("xdotool mousemove 639 479"), "");
    xdt.allow_to_follow_pointer = 0;
    ASSERT_EQ(dispatch(Writer().u32(kRoot).u16(50).u16(60).packet(30)), 0);
    sync();
    EXPECT_EQ(xdt.saved_setpos, 1u);
    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&free)> g(
        xcb_get_geometry_reply(x_, xcb_get_geometry(x_, rootHost), nullptr), &free);
    ASSERT_TRUE(g);
    // The entry point is 5 pixels inside the window, well away from (50, 60), so only the stored
    // warp can bring the pointer to the expected place.
    ASSERT_EQ(tool("xdotool mousemove " + std::to_string(g->x + 5) + " " + std::to_string(g->y + 5)), "");
    // Each round first syncs so that the enter event can arrive, then runs the queued events
    // through the handlers, then syncs again so that the warp they sent has taken effect before
    // the pointer is queried.
    EXPECT_TRUE(qortest::waitUntil(
        [&] {
            sync();
            qorx::gpXio->dispatchQueued(qorx::gpXio);
            sync();
            p = pointerIn(x_, rootHost);
            return p.x == 50 && p.y == 60;
        },
        std::chrono::seconds(10)))
        << p.x << "," << p.y;
    // The stored warp is used up by the first entry, so later entries leave the pointer alone.
    EXPECT_EQ(xdt.saved_setpos, 0u);
}

}  // namespace

namespace {

// The same display managed by openbox (started after xtrace, on the display itself).
class WindowsUnderOpenbox : public WindowsReal {
protected:
    // The base class has to start the servers first, because openbox needs the display. The shell
    // puts openbox in the background and prints its process id, and openbox's own output is
    // discarded so that only this number is read.
    static void SetUpTestSuite() {
        WindowsReal::SetUpTestSuite();
        std::string out;
        ASSERT_EQ(qortest::runCommand("DISPLAY=" + xvfb->display() + " openbox --sm-disable >/dev/null 2>&1 & echo $!",
                                      &out),
                  0);
        openbox = static_cast<pid_t>(atoi(out.c_str()));
        // A window manager needs time to take over the display, and a test that ran earlier would
        // see the bare display's behaviour.
        ASSERT_TRUE(qortest::waitUntil(
            [] {
                std::string p;
                qortest::runCommand("DISPLAY=" + xvfb->display() + " xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null",
                                    &p);
                if (p.find("window id") == std::string::npos) return false;
                // Up once it has also published the desktops' work areas.
                qortest::runCommand("DISPLAY=" + xvfb->display() + " xprop -root _NET_WORKAREA 2>/dev/null", &p);
                return p.find("_NET_WORKAREA(CARDINAL) =") != std::string::npos;
            },
            std::chrono::seconds(30)));
    }
    static void TearDownTestSuite() {
        // The id stays 0 when the start failed, and kill with 0 would signal the test's own
        // process group.
        if (openbox > 0) {
            kill(openbox, SIGTERM);
            (void)qortest::waitUntil([] { return kill(openbox, 0) != 0; }, std::chrono::seconds(5));
        }
        WindowsReal::TearDownTestSuite();
    }
    // Static because the suite's set-up and tear-down are static functions without a fixture
    // object.
    static inline pid_t openbox = 0;
};

TEST_F(WindowsUnderOpenbox, FrameExtentsAreAskedOfTheWindowManager) {
    root(1);
    // The window is never mapped here: the extents are asked for while the window manager has not
    // yet framed it.
    ASSERT_EQ(dispatch(create(0x200002, kRoot, 20, 20, 120, 90)), 0);
    const uint32_t host = hostIdOf(RES_WINDOW, 0x200002);
    markTrace();
    ASSERT_EQ(dispatch(manipulate(12, 0x200002)), 0);
    EXPECT_TRUE(pio.requests.empty()) << "the extents come from the window manager, not as zeros";
    sync();
    const std::string t = traced();
    // The request to the window manager is a client message, which X clients deliver with
    // SendEvent.
    EXPECT_NE(t.find("SendEvent"), std::string::npos) << t;
    std::string extents;
    // openbox answers in its own time by setting a property on the window, so the property is
    // polled and not read once.
    EXPECT_TRUE(qortest::waitUntil(
        [&] {
            extents = tool("xprop -id " + std::to_string(host) + " _NET_FRAME_EXTENTS");
            return extents.find("_NET_FRAME_EXTENTS(CARDINAL) = ") != std::string::npos;
        },
        std::chrono::seconds(10)))
        << extents;
    // An answer of all zeros would look just like the one given without a window manager, so at
    // least one side must have a real width.
    EXPECT_EQ(extents.find("= 0, 0, 0, 0"), std::string::npos) << extents;
}

}  // namespace
