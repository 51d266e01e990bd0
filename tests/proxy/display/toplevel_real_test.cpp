// Top-level windows on Xvfb: the host attributes per window-manager mode (event
// masks and override-redirect as the server reports them), shapes read back with
// xcb-shape (set, cleared, emptied, 16384 rectangles in the long form and refused
// without BIG-REQUESTS), an interactive resize from the top-left corner, a round
// decoration, the _NET_WM_STATE client messages, and host root properties that
// reach the session server as property uploads.
#include <gtest/gtest.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <array>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "adaptor_fixture.h"
#include "proxy/display/property_upload.h"
#include "support/captured_log.h"

namespace {

using qorxtest::AdaptorDisplay;
using qorxtest::AdaptorHost;
using qorxtest::hexId;

constexpr uint32_t kRootId = 0x200001;

class TopLevelReal : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        display = new AdaptorDisplay;
        ASSERT_TRUE(display->start(false)) << display->xvfb.log();
    }
    static void TearDownTestSuite() {
        delete display;
        display = nullptr;
    }
    void SetUp() override {
        h = new AdaptorHost(display->xvfb.display(), qorxtest::configOf(R"({"ScalingMode": 0})"));
        ASSERT_TRUE(h->host.opened);
        x = xcb_connect(display->xvfb.display().c_str(), nullptr);
        ASSERT_EQ(xcb_connection_has_error(x), 0);
        // The window-manager modes make no adaptor: the root's host window stands alone.
        xdt.wm = 1;
        h->createRoot(kRootId, 800, 600);
        xdt.wm = 0;
    }
    void TearDown() override {
        xcb_disconnect(x);
        delete h;
    }
    // A session window with its host window (InputOutput, mapped when asked).
    qorx::ShadowWindow* window(uint32_t id, uint32_t parent, int16_t wx, int16_t wy, uint16_t w, uint16_t hh,
                               bool map = false) {
        qorx::ShadowWindow* win = qorx::CreateWindow(id, parent, wx, wy, w, hh, 0, 0, 1);
        auto* p = static_cast<qorx::ShadowWindow*>(qorx::LookupResourceByType(qorx::RES_WINDOW, parent));
        qorx::hostCreateWindow(win->drawable.host_id, p->drawable.host_id, id, 0, wx, wy, w, hh, 0, 1, 0, 0, nullptr);
        if (map) qorx::hostMapWindow(win->drawable.host_id);
        h->host.sync();
        return win;
    }
    std::pair<uint32_t, bool> attributes(uint32_t w) {
        auto* r = xcb_get_window_attributes_reply(x, xcb_get_window_attributes(x, w), nullptr);
        if (!r) return {0, false};
        // The mask of the host connection that made the window is all_event_masks
        // less what this connection selected (nothing).
        const std::pair<uint32_t, bool> out{r->all_event_masks, r->override_redirect != 0};
        free(r);
        return out;
    }
    std::vector<xcb_rectangle_t> shape(uint32_t w, uint8_t kind, bool* shaped) {
        auto* e = xcb_shape_query_extents_reply(x, xcb_shape_query_extents(x, w), nullptr);
        *shaped = e && (kind == 0 ? e->bounding_shaped : e->clip_shaped);
        free(e);
        std::vector<xcb_rectangle_t> out;
        auto* r = xcb_shape_get_rectangles_reply(x, xcb_shape_get_rectangles(x, w, kind), nullptr);
        if (!r) return out;
        const xcb_rectangle_t* p = xcb_shape_get_rectangles_rectangles(r);
        out.assign(p, p + xcb_shape_get_rectangles_rectangles_length(r));
        free(r);
        return out;
    }
    static std::vector<uint8_t> boxes(const std::vector<std::array<int16_t, 4>>& list) {
        std::vector<uint8_t> out;
        for (const auto& b : list)
            for (int16_t v : b) {
                out.push_back(static_cast<uint8_t>(v));
                out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
            }
        return out;
    }

    static AdaptorDisplay* display;
    AdaptorHost* h = nullptr;
    xcb_connection_t* x = nullptr;
};
AdaptorDisplay* TopLevelReal::display = nullptr;

TEST_F(TopLevelReal, EventMasksAndOverrideRedirectFollowTheMode) {
    qorx::ShadowWindow* top = window(0x200002, kRootId, 10, 10, 100, 80);
    qorx::ShadowWindow* nested = window(0x200003, 0x200002, 5, 5, 20, 20);
    top->eventMask = 0x4;  // the session's own ButtonPress
    struct Row {
        int wm;
        uint32_t mask;
        bool overrideRedirect;
        bool record;
    };
    const Row rows[] = {
        {1, 0x62807F | 0x4, false, true},
        {2, 0x62807F | 0x4, true, true},
        {0, 0x28000 | 0x4, true, false},  // override-redirect is not sent again in mode 0
        {1, 0x62807F | 0x4, false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.wm);
        xdt.wm = r.wm;
        qorx::adjustTopLevelWindow(top);
        h->host.sync();
        const auto a = attributes(top->drawable.host_id);
        EXPECT_EQ(a.first, r.mask);
        EXPECT_EQ(a.second, r.overrideRedirect);
        EXPECT_EQ(top->qorAdjust != nullptr, r.record);
        if (top->qorAdjust) {
            EXPECT_EQ(top->qorAdjust->flags & qorx::QOR_ADJUST_WM_X, r.wm == 2 ? 1 : 0);
        }
    }
    const std::string p = display->run("xprop -id " + hexId(top->drawable.host_id) + " WM_PROTOCOLS");
    EXPECT_NE(p.find("protocols  WM_DELETE_WINDOW"), std::string::npos) << p;
    // A window below a top-level window has the exposure mask only, in every mode.
    qorx::adjustTopLevelWindow(nested);
    h->host.sync();
    EXPECT_EQ(attributes(nested->drawable.host_id).first, 0x8000u);
    EXPECT_EQ(nested->qorAdjust, nullptr);
    // The session root's host window: the full mask of the adaptor's content.
    EXPECT_EQ(attributes(h->rootHost()).first, 0x62807Fu | 0x800000u);
    xdt.wm = 0;
}

TEST_F(TopLevelReal, ShapesEqualWhatTheHostReadsBack) {
    qorx::ShadowWindow* top = window(0x200002, kRootId, 0, 0, 300, 300, true);
    const uint32_t host = top->drawable.host_id;
    bool shaped = false;

    const auto set = boxes({{0, 0, 100, 10}, {20, 10, 60, 30}, {70, 10, 90, 30}});
    qorx::setWindowShape(h->host.c, top, qorx::kShapeBoundingFlag, set.data(), static_cast<uint32_t>(set.size()));
    h->host.sync();
    auto got = shape(host, 0, &shaped);
    EXPECT_TRUE(shaped);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].x, 20);
    EXPECT_EQ(got[1].width, 40);
    EXPECT_EQ(got[2].height, 20);
    EXPECT_EQ(qorxtest::boxesOf(top->optional->boundingShape),
              (qorxtest::BoxList{{0, 0, 100, 10}, {20, 10, 60, 30}, {70, 10, 90, 30}}));

    // One byte clears the shape.
    const uint8_t one = 0;
    qorx::setWindowShape(h->host.c, top, qorx::kShapeBoundingFlag, &one, 1);
    h->host.sync();
    shape(host, 0, &shaped);
    EXPECT_FALSE(shaped);
    EXPECT_EQ(top->optional->boundingShape, nullptr);

    // No bytes: an empty shape (a Rectangles request with no rectangles).
    qorx::setWindowShape(h->host.c, top, qorx::kShapeClipFlag, nullptr, 0);
    h->host.sync();
    got = shape(host, 1, &shaped);
    EXPECT_TRUE(shaped);
    EXPECT_TRUE(got.empty());

    // A rectangle is two words: 16384 of them (4 + 32768 words) still fit the short
    // header, 32768 (4 + 65536 words) need the long form.
    std::vector<std::array<int16_t, 4>> many;
    for (int16_t row = 0; row < 256; row++)
        for (int16_t col = 0; col < 128; col++)
            many.push_back({int16_t(2 * col), int16_t(2 * row), int16_t(2 * col + 1), int16_t(2 * row + 1)});
    // The request's header as written, to see its form; the host server reads a long
    // Rectangles request without complaint (what it makes of it is its own matter).
    static std::vector<std::string> heads;
    static int32_t (*writev)(qorx::XioConnection*, const qorx::XioSegment*, int) = nullptr;
    writev = h->host.c->writev;
    h->host.c->writev = [](qorx::XioConnection* c, const qorx::XioSegment* s, int n) {
        if (n > 0 && s[0].length >= 4) {
            const auto* p = static_cast<const uint8_t*>(s[0].data);
            heads.push_back(qortest::plova::hex(qortest::plova::Bytes(p, p + s[0].length)));
        }
        return writev(c, s, n);
    };
    const std::string major = qortest::plova::hex(qortest::plova::Bytes{qorx::hostExt.shape.major, 1});
    for (size_t count : {size_t{16384}, many.size()}) {
        SCOPED_TRACE(count);
        heads.clear();
        const auto big = boxes(std::vector<std::array<int16_t, 4>>(many.begin(), many.begin() + long(count)));
        qorx::setWindowShape(h->host.c, top, qorx::kShapeBoundingFlag, big.data(), static_cast<uint32_t>(big.size()));
        h->host.sync();
        ASSERT_FALSE(heads.empty());
        if (count == 16384) {
            EXPECT_EQ(heads[0], major + "0480");  // 4 + 32768 words
            got = shape(host, 0, &shaped);
            EXPECT_TRUE(shaped);
            EXPECT_EQ(got.size(), count);
        } else {
            EXPECT_EQ(heads[0], major + "0000" "05000100");  // length 0, then 65541 words
        }
        ASSERT_FALSE(h->host.c->sio.eof);
    }
    h->host.c->writev = writev;

    // Without BIG-REQUESTS the same shape is not sent (the host keeps the last one).
    const auto savedBig = qorx::hostExt.bigRequests;
    qorx::hostExt.bigRequests = {};
    const auto four = boxes({{0, 0, 5, 5}});
    qorx::setWindowShape(h->host.c, top, qorx::kShapeBoundingFlag, four.data(), static_cast<uint32_t>(four.size()));
    many.push_back({300, 300, 301, 301});
    const auto bigger = boxes(many);
    qorx::setWindowShape(h->host.c, top, qorx::kShapeBoundingFlag, bigger.data(), static_cast<uint32_t>(bigger.size()));
    qorx::hostExt.bigRequests = savedBig;
    h->host.sync();
    got = shape(host, 0, &shaped);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].width, 5);
}

TEST_F(TopLevelReal, ResizeFromTheTopLeftCorner) {
    qorx::ShadowWindow* top = window(0x200002, kRootId, 100, 80, 300, 200, true);
    qorx::MoveResizeState& s = qorx::moveResize;
    s = qorx::MoveResizeState{};
    s.direction = 0;
    s.window = top;
    s.remoteId = 0x200002;
    s.hostId = top->drawable.host_id;
    s.x = 100, s.y = 80, s.width = 300, s.height = 200;
    s.pressX = 10, s.pressY = 10;
    s.pointerX = 20, s.pointerY = 15;
    s.button1Held = 1;
    EXPECT_EQ(qorx::NetMoveResize(), 1);
    s.button1Held = 0;
    EXPECT_EQ(qorx::NetMoveResize(), 1);
    EXPECT_EQ(s.direction, qorx::kMoveResizeNone);
    EXPECT_EQ(qorx::NetMoveResize(), 0);
    h->host.sync();
    const std::string i = display->run("xwininfo -id " + hexId(top->drawable.host_id));
    EXPECT_NE(i.find("Absolute upper-left X:  110"), std::string::npos) << i;
    EXPECT_NE(i.find("Absolute upper-left Y:  85"), std::string::npos) << i;
    EXPECT_NE(i.find("Width: 290"), std::string::npos) << i;
    EXPECT_NE(i.find("Height: 195"), std::string::npos) << i;
    // The release applied the geometry to the shadow window once.
    EXPECT_EQ(top->drawable.width, 290);
    EXPECT_EQ(top->drawable.height, 195);
}

TEST_F(TopLevelReal, RoundDecorationIsTheCircleOfItsDiameter) {
    const uint32_t parent = h->rootHost();
    std::vector<uint8_t> image(23 * 23 * 4, 0x80);
    const uint32_t pixmap = qorx::allocLocalXID();
    const uint32_t w = qorx::createDecorationWindow(parent, 4, 4, 23, 23, 23, image.data(),
                                                    static_cast<uint32_t>(image.size()), pixmap, 0, 1);
    ASSERT_NE(w, 0u);
    h->host.sync();
    // The pixels whose centres lie within radius 11 of (11, 11), as runs of rows.
    std::vector<std::array<int, 4>> want;
    const int r = 23 / 2;
    for (int y = 0; y < 2 * r; y++) {
        int first = -1, last = -1;
        for (int px = 0; px < 2 * r; px++) {
            const double dx = px + 0.5 - r, dy = y + 0.5 - r;
            if (dx * dx + dy * dy <= double(r) * r) {
                if (first < 0) first = px;
                last = px;
            }
        }
        if (first < 0) continue;
        if (!want.empty() && want.back()[0] == first && want.back()[2] == last - first + 1 &&
            want.back()[1] + want.back()[3] == y)
            want.back()[3]++;
        else
            want.push_back({first, y, last - first + 1, 1});
    }
    bool shaped = false;
    const auto got = shape(w, 0, &shaped);
    EXPECT_TRUE(shaped);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].x, want[i][0]);
        EXPECT_EQ(got[i].y, want[i][1]);
        EXPECT_EQ(got[i].width, want[i][2]);
        EXPECT_EQ(got[i].height, want[i][3]);
    }
    const std::string i = display->run("xwininfo -id " + hexId(w));
    EXPECT_NE(i.find("Width: 23"), std::string::npos) << i;
    qorxtest::freeResource(h->host, 4, w);
    qorxtest::freeResource(h->host, 54, pixmap);
    h->host.sync();
}

TEST_F(TopLevelReal, NetWmStateSendsTheNewStatesInPairs) {
    // This client plays the window manager: it receives what goes to the root with
    // SubstructureRedirect.
    const xcb_window_t root = h->host.root();
    const uint32_t redirect = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
    xcb_change_window_attributes(x, root, XCB_CW_EVENT_MASK, &redirect);
    free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));
    qorx::ShadowWindow* top = window(0x200002, kRootId, 0, 0, 50, 50);
    const uint32_t oldList[1] = {96};
    const uint32_t newList[4] = {96, 97, 98, 99};  // 96 is not new
    qorx::hostSetNetWmState(top, oldList, 1, newList, 4, 1);
    h->host.sync();
    std::vector<xcb_client_message_event_t> got;
    // Collects the client messages until `count` have come (at most 5 s).
    auto collect = [&](size_t count) {
        xcb_flush(x);
        qortest::waitUntil(
            [&] {
                while (xcb_generic_event_t* e = xcb_poll_for_event(x)) {
                    if ((e->response_type & 0x7F) == XCB_CLIENT_MESSAGE)
                        got.push_back(*reinterpret_cast<xcb_client_message_event_t*>(e));
                    free(e);
                }
                return got.size() >= count;
            },
            std::chrono::seconds(5));
    };
    collect(2);
    ASSERT_EQ(got.size(), 2u);
    const uint32_t state = qorx::xioInternAtom(h->host.c, "_NET_WM_STATE");
    for (const auto& m : got) {
        EXPECT_EQ(m.window, top->drawable.host_id);
        EXPECT_EQ(m.type, state);
        EXPECT_EQ(m.format, 32);
        EXPECT_EQ(m.data.data32[0], 1u);
    }
    EXPECT_EQ(got[0].data.data32[1], qorx::mapSessionAtom(97));
    EXPECT_EQ(got[0].data.data32[2], qorx::mapSessionAtom(98));
    EXPECT_EQ(got[1].data.data32[1], qorx::mapSessionAtom(99));
    EXPECT_EQ(got[1].data.data32[2], 0u);
    // The full-screen monitors go without propagation, with the source indication 1.
    got.clear();
    const uint32_t monitors[4] = {0, 1, 2, 3};
    qorx::hostSendFullScreenMonitors(top->drawable.host_id, 77, monitors);
    h->host.sync();
    collect(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, 77u);
    for (int i = 0; i < 4; i++) EXPECT_EQ(got[0].data.data32[i], uint32_t(i));
    EXPECT_EQ(got[0].data.data32[4], 1u);
    const uint32_t none = 0;
    xcb_change_window_attributes(x, root, XCB_CW_EVENT_MASK, &none);
}

TEST_F(TopLevelReal, KeyboardPropertiesOfTheRootReachTheServer) {
    display->run("xprop -root -f XKLAVIER_STATE 32c -set XKLAVIER_STATE 7,8");
    display->run("xprop -root -f _XKB_RULES_NAMES 8s -set _XKB_RULES_NAMES evdev");
    h->pio.requests.clear();
    qorx::forwardHostProperty(0, 133, 1);
    qorx::forwardHostProperty(0, 143, 1);
    ASSERT_EQ(h->pio.requests.size(), 2u);
    const auto& a = h->pio.requests[0];
    // XKLAVIER_STATE: CARDINAL, format 32, two items.
    EXPECT_EQ(qortest::plova::hex(a), "80410800" "01002000" "85000000" "06000000" "20000000" "02000000"
                                      "07000000" "08000000");
    const auto& b = h->pio.requests[1];
    ASSERT_EQ(b.size(), 32u);
    EXPECT_EQ(b[1], 65);
    EXPECT_EQ(qorx::xioGet32(b.data() + 8), 143u);
    EXPECT_EQ(qorx::xioGet32(b.data() + 12), 31u);  // STRING
    EXPECT_EQ(b[16], 8);
    EXPECT_EQ(qorx::xioGet32(b.data() + 20), 5u);  // "evdev"
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 24), 5), "evdev");

    // A value longer than message 65 can describe is not uploaded: one log line.
    std::string huge(300 * 1024, 'k');
    const xcb_atom_t rules = qorx::mapSessionAtom(143);
    xcb_change_property(x, XCB_PROP_MODE_REPLACE, h->host.root(), rules, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(huge.size()), huge.data());
    free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));
    h->pio.requests.clear();
    qortest::CapturedLog log;
    qorx::forwardHostProperty(0, 143, 1);
    EXPECT_TRUE(h->pio.requests.empty());
    EXPECT_EQ(log.count("not uploaded"), 1u);
    display->run("xprop -root -remove _XKB_RULES_NAMES");
    display->run("xprop -root -remove XKLAVIER_STATE");
}

}  // namespace
