// Drag and drop over a real display (bare Xvfb).  The test's own xcb client plays
// the other side of the XDND protocol with windows it makes itself, so that every
// message sent to them arrives here: as a drop target (aware windows at several
// depths below a top-level, two targets side by side, a target that never accepts,
// the conversion of the drag data, small and past the direct-property limit) and as
// a drag source (enter, position, drop and leave into a session window, the data
// arriving at the recording session connection as format-10 chunks, a refused or
// INCR answer finishing the drop as not accepted, "ForceXdndActionCopy").  Then the
// same with a real toolkit: the GTK peer dragged by xdotool onto a session window,
// and a session drag dropped on the GTK peer's target, in both window modes.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <event2/event.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "../display/adaptor_fixture.h"
#include "proxy/bridge/atom_map.h"
#include "proxy/bridge/selection.h"
#include "proxy/bridge/xdnd.h"
#include "proxy/display/bridge_calls.h"
#include "proxy/display/fullscreen.h"
#include "proxy/display/host_input.h"
#include "proxy/display/host_structure.h"
#include "proxy/display/toplevel.h"
#include "proxy/translate/windows.h"
#include "proxy/engine/profile.h"
#include "proxy/engine/qorx_engine.h"
#include "support/peer_process.h"
#include "support/plova_requests.h"
#include "support/xtrace_proxy.h"
#include "support/test_util.h"

namespace {

using qorxtest::AdaptorDisplay;
using qorxtest::AdaptorHost;

constexpr uint32_t kRootId = 0x200001;
constexpr uint32_t kSourceTopId = 0x200010;

AdaptorDisplay* sharedDisplay() {
    static std::unique_ptr<AdaptorDisplay> d;
    if (!d) {
        d = std::make_unique<AdaptorDisplay>();
        if (!d->start(false)) d.reset();
    }
    return d.get();
}

// A client message as the test client received it.
struct Message {
    uint32_t window = 0, type = 0;
    uint32_t l[5] = {};
};

// The session messages of one minor.
std::vector<qortest::plova::Bytes> ofMinor(const std::vector<qortest::plova::Bytes>& all, uint8_t minor) {
    std::vector<qortest::plova::Bytes> out;
    for (const auto& r : all)
        if (r.size() >= 4 && r[0] == 128 && r[1] == minor) out.push_back(r);
    return out;
}

// Minor 40 is the position report too; the drop-target message has no window and
// ends in 8.
bool isDropTarget(const qortest::plova::Bytes& r) {
    return r.size() == 32 && r[0] == 128 && r[1] == 40 && qorx::xioGet32(r.data() + 4) == 0 && r[31] == 8;
}
std::vector<qortest::plova::Bytes> dropTargets(const std::vector<qortest::plova::Bytes>& all) {
    std::vector<qortest::plova::Bytes> out;
    for (const auto& r : all)
        if (isDropTarget(r)) out.push_back(r);
    return out;
}

// The minors of the input messages (press, release, motion) and drop-target
// reports in order.
std::vector<int> inputMinors(const std::vector<qortest::plova::Bytes>& all) {
    std::vector<int> out;
    for (const auto& r : all)
        if (r.size() >= 4 && r[0] == 128 && (r[1] == 9 || r[1] == 19 || r[1] == 24 || isDropTarget(r)))
            out.push_back(r[1]);
    return out;
}

std::string dropData(const std::vector<qortest::plova::Bytes>& all, std::vector<uint32_t>* chunkSizes = nullptr) {
    std::string out;
    for (const auto& r : ofMinor(all, 34)) {
        EXPECT_EQ(r[4], 10) << "format of drop data";
        const uint32_t n = qorx::xioGet16(r.data() + 6);
        EXPECT_EQ(r.size(), 8 + ((n + 3) & ~3u));
        EXPECT_EQ(qorx::xioGet16(r.data() + 2), 2 + (n + 3) / 4);
        if (chunkSizes) chunkSizes->push_back(n);
        out.append(reinterpret_cast<const char*>(r.data() + 8), n);
    }
    return out;
}

class Xdnd : public ::testing::Test {
protected:
    void open(const std::string& config = "{}", int wm = 1, const std::string& through = "") {
        display = sharedDisplay();
        ASSERT_NE(display, nullptr);
        h = std::make_unique<AdaptorHost>(through.empty() ? display->xvfb.display() : through,
                                          qorxtest::configOf(config));
        ASSERT_TRUE(h->host.opened);
        x = xcb_connect(display->xvfb.display().c_str(), nullptr);
        ASSERT_EQ(xcb_connection_has_error(x), 0);
        screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
        xdt.wm = wm;
        h->createRoot(kRootId, 1280, 1024);
        xdt.input_enabled = 1;
        qorx::installHostEventHandlers();
        qorx::installSelectionBridge();
        qorx::installXdnd();
        // PropertyNotify as engine start installs it: the INCR answers' deletes.
        qorx::hostEventTable[28] = qorx::onPropertyNotify;
        for (int code = 2; code < qorx::kHostEventSlots; code++)
            if (qorx::hostEventTable[code]) qorx::xioSetEventHandler(h->host.c, code, qorx::hostEventTable[code]);
        // The selection bridge's callbacks hand the drag's SelectionNotify and
        // SelectionRequest over to the drag-and-drop side.
        const uint32_t mask = 0x400000;
        qorx::initSelectionBridge(h->host.c, qorx::hostCreateWindow(0, 0, 0, 0, -10, -10, 1, 1, 0, 1, 0, 0x800, &mask));
        ASSERT_TRUE(qorx::xdndInternAtoms());
        // A session top-level at the top left: the drag source's host window.
        sessionTop = qorx::CreateWindow(kSourceTopId, kRootId, 0, 0, 200, 200, 0, 0, 1);
        qorx::hostCreateWindow(sessionTop->drawable.host_id, 0, kSourceTopId, 0, 0, 0, 200, 200, 0, 1, 0, 0, nullptr);
        qorx::adjustTopLevelWindow(sessionTop);
        qorx::MapWindow(sessionTop);
        qorx::hostMapWindow(sessionTop->drawable.host_id);
        h->host.sync();
        h->pio.requests.clear();
    }
    void TearDown() override {
        for (uint32_t w : made) xcb_destroy_window(x, w);
        if (x) {
            xcb_flush(x);
            xcb_disconnect(x);
        }
        qorx::xdndShutdown();
        qorx::releaseSelectionBridge();
        qorx::selectionDragHooks = qorx::SelectionDragHooks{};
        h.reset();
        qorx::resetHostInput();
        qorx::resetHostStructure();
        qorx::hostBridgeCalls = qorx::HostBridgeCalls{};
        qorx::hostEventTable[6] = qorx::hostEventTable[8] = nullptr;
        qorx::windowRequestState = qorx::WindowRequestState{};
        qorx::hostProfile = qorx::HostProfile{};
        for (int code : {28, 29, 30, 31}) qorx::hostEventTable[code] = nullptr;
    }

    xcb_atom_t atom(const char* name) {
        auto* r = xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : 0;
        free(r);
        return a;
    }
    // A mapped InputOutput window of the test client, aware of XDND `version` (0: not).
    uint32_t window(uint32_t parent, int16_t wx, int16_t wy, uint16_t w, uint16_t hh, uint32_t version = 0) {
        const uint32_t id = xcb_generate_id(x);
        const uint32_t mask[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
        xcb_create_window(x, XCB_COPY_FROM_PARENT, id, parent ? parent : screen->root, wx, wy, w, hh, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, mask);
        if (version) xcb_change_property(x, XCB_PROP_MODE_REPLACE, id, atom("XdndAware"), XCB_ATOM_ATOM, 32, 1, &version);
        xcb_map_window(x, id);
        if (!parent) made.push_back(id);
        sync();
        return id;
    }
    void sync() { free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr)); }
    void warp(int16_t px, int16_t py) {
        xcb_warp_pointer(x, XCB_NONE, screen->root, 0, 0, 0, 0, px, py);
        sync();
    }
    // The events that reached the test client meanwhile (ours handled first).
    void collect() {
        if (h->host.c->sio.flush) h->host.c->sio.flush(&h->host.c->sio);
        h->pump();
        sync();
        while (xcb_generic_event_t* e = xcb_poll_for_event(x)) {
            const uint8_t code = e->response_type & 0x7F;
            if (code == XCB_CLIENT_MESSAGE) {
                auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
                Message out;
                out.window = m->window;
                out.type = m->type;
                for (int i = 0; i < 5; i++) out.l[i] = m->data.data32[i];
                messages.push_back(out);
            } else if (code == XCB_SELECTION_REQUEST || code == XCB_SELECTION_NOTIFY || code == XCB_PROPERTY_NOTIFY) {
                events.emplace_back(reinterpret_cast<uint8_t*>(e), reinterpret_cast<uint8_t*>(e) + 32);
            }
            free(e);
        }
    }
    bool collectUntil(const std::function<bool()>& pred) {
        return qortest::waitUntil(
            [&] {
                collect();
                return pred();
            },
            std::chrono::seconds(10));
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        const qorx::XdndAtoms& a = qorx::xdndAtoms;
        for (const Message& m : messages) {
            const char* n = m.type == a.enter      ? "Enter"
                            : m.type == a.position ? "Position"
                            : m.type == a.leave    ? "Leave"
                            : m.type == a.drop     ? "Drop"
                            : m.type == a.status   ? "Status"
                            : m.type == a.finished ? "Finished"
                                                   : "other";
            out.push_back(n);
        }
        return out;
    }

    // ---- The session as the drag source --------------------------------------------
    uint32_t sourceWindow() const { return sessionTop->drawable.host_id; }
    // A session drag under way leaves the session window (the grab's host window).
    void startDragOut() {
        qorx::hostInput.pressedButtonMask = 0x100;
        qorx::windowRequestState.activeGrab = sourceWindow();
        uint8_t e[32] = {8, 0};
        qorx::xioPut32(e + 12, sourceWindow());
        qorx::onLeaveNotify(h->host.c, e);
        h->host.sync();
    }
    // A pointer motion of the grab with the pointer at (px, py) on the host.
    void motion(int16_t px, int16_t py) {
        warp(px, py);
        uint8_t e[32] = {6, 0};
        qorx::xioPut32(e + 12, sourceWindow());
        qorx::xioPut16(e + 20, static_cast<uint16_t>(px));
        qorx::xioPut16(e + 22, static_cast<uint16_t>(py));
        qorx::xioPut16(e + 28, 0x100);
        qorx::onMotionNotify(h->host.c, e);
        collect();
    }
    // The client answers the last position with XdndStatus (accepting or not).
    void status(uint32_t from, bool accept) {
        xcb_client_message_event_t m{};
        m.response_type = XCB_CLIENT_MESSAGE;
        m.format = 32;
        m.window = sourceWindow();
        m.type = qorx::xdndAtoms.status;
        m.data.data32[0] = from;
        m.data.data32[1] = accept ? 3 : 0;
        m.data.data32[4] = accept ? qorx::xdndAtoms.actionCopy : 0;
        xcb_send_event(x, 0, sourceWindow(), 0, reinterpret_cast<const char*>(&m));
        sync();
        collect();
    }
    void release() {
        uint8_t e[32] = {5, 1};
        qorx::xioPut32(e + 4, 1234);
        qorx::xioPut32(e + 12, sourceWindow());
        qorx::onButtonRelease(h->host.c, e);
        collect();
    }

    // ---- The session as the drop target --------------------------------------------
    // The session's host window that the test's source drags over.
    uint32_t dropWindow() const { return sessionTop->drawable.host_id; }
    void sendToSession(uint32_t type, uint32_t l0, uint32_t l1, uint32_t l2, uint32_t l3, uint32_t l4) {
        xcb_client_message_event_t m{};
        m.response_type = XCB_CLIENT_MESSAGE;
        m.format = 32;
        m.window = dropWindow();
        m.type = type;
        const uint32_t l[5] = {l0, l1, l2, l3, l4};
        for (int i = 0; i < 5; i++) m.data.data32[i] = l[i];
        xcb_send_event(x, 0, dropWindow(), 0, reinterpret_cast<const char*>(&m));
        sync();
        collect();
    }
    // Answers the conversion requests the test's source got: with `data` as
    // UTF8_STRING, with a refusal (property None), or with an INCR announcement.
    enum class Answer { Data, Refuse, Incr };
    void answerRequests(const std::string& data, Answer how) {
        for (const auto& ev : events) {
            if ((ev[0] & 0x7F) != XCB_SELECTION_REQUEST) continue;
            auto* r = reinterpret_cast<const xcb_selection_request_event_t*>(ev.data());
            xcb_selection_notify_event_t n{};
            n.response_type = XCB_SELECTION_NOTIFY;
            n.time = r->time;
            n.requestor = r->requestor;
            n.selection = r->selection;
            n.target = r->target;
            n.property = how == Answer::Refuse ? 0 : r->property;
            if (how == Answer::Data)
                xcb_change_property(x, XCB_PROP_MODE_REPLACE, r->requestor, r->property, r->target, 8,
                                    static_cast<uint32_t>(data.size()), data.data());
            if (how == Answer::Incr) {
                const uint32_t size = static_cast<uint32_t>(data.size());
                xcb_change_property(x, XCB_PROP_MODE_REPLACE, r->requestor, r->property, atom("INCR"), 32, 1, &size);
            }
            xcb_send_event(x, 0, r->requestor, 0, reinterpret_cast<const char*>(&n));
            answered++;
        }
        events.clear();
        sync();
        collect();
    }
    bool hasRequest() const {
        for (const auto& ev : events)
            if ((ev[0] & 0x7F) == XCB_SELECTION_REQUEST) return true;
        return false;
    }
    // A source window of the test client that owns XdndSelection.
    uint32_t ownSource() {
        const uint32_t w = window(0, 900, 900, 50, 50);
        xcb_set_selection_owner(x, w, qorx::xdndAtoms.selection, XCB_CURRENT_TIME);
        sync();
        return w;
    }

    AdaptorDisplay* display = nullptr;
    std::unique_ptr<AdaptorHost> h;
    xcb_connection_t* x = nullptr;
    xcb_screen_t* screen = nullptr;
    qorx::ShadowWindow* sessionTop = nullptr;
    std::vector<uint32_t> made;
    std::vector<Message> messages;
    std::vector<std::vector<uint8_t>> events;
    int answered = 0;
};

// ---- Session to host: the target search over test-made windows ---------------------

// A top-level with a chain of plain windows below it; the aware one at `level` (1:
// a child of the top-level) with `version`.  Whether the drag finds it.
TEST_F(Xdnd, TargetSearchByDepthAndVersion) {
    open();
    struct Row {
        int level;
        uint32_t version;
        bool found;
    };
    const Row rows[] = {
        {0, 5, true},   // the top-level itself
        {0, 2, false},  // version 2 is no target
        {3, 5, true},  {5, 5, true}, {6, 5, false}, {3, 2, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("level " + std::to_string(r.level) + " version " + std::to_string(r.version));
        const uint32_t top = window(0, 400, 300, 300, 300, r.level == 0 ? r.version : 0);
        uint32_t aware = top;
        uint32_t parent = top;
        for (int level = 1; level <= r.level; level++) {
            // Each level 10 pixels in, so the pointer at (500, 400) is inside them all.
            parent = window(parent, 10, 10, static_cast<uint16_t>(280 - 20 * level), static_cast<uint16_t>(280 - 20 * level),
                            level == r.level ? r.version : 0);
            aware = parent;
        }
        messages.clear();
        startDragOut();
        motion(500, 400);
        if (r.found) {
            ASSERT_EQ(names(), (std::vector<std::string>{"Enter", "Position"}));
            EXPECT_EQ(messages[0].window, aware);
            EXPECT_EQ(messages[0].l[0], sourceWindow());
            EXPECT_EQ(messages[0].l[1], 0x03000000u);
            EXPECT_EQ(messages[0].l[2], qorx::xdndAtoms.utf8String);
            EXPECT_EQ(messages[1].l[2], (500u << 16) | 400u);
            EXPECT_EQ(messages[1].l[4], qorx::xdndAtoms.actionCopy);
            EXPECT_EQ(qorx::xdndState.target, aware);
        } else {
            EXPECT_TRUE(messages.empty());
            EXPECT_EQ(qorx::xdndState.target, 0u);
        }
        // The release without an accepted action leaves the target.
        release();
        EXPECT_EQ(qorx::xdndState.role, qorx::kXdndRoleNone);
        xcb_destroy_window(x, top);
        made.pop_back();
        sync();
        collect();
    }
}

// Moving from one aware window to another: the first hears Leave, the second Enter
// and Position; the server gets the new target's geometry each time.
TEST_F(Xdnd, MovingBetweenTargets) {
    open();
    const uint32_t a = window(0, 300, 300, 200, 200, 5);
    const uint32_t b = window(0, 600, 300, 200, 200, 5);
    startDragOut();
    motion(350, 350);
    motion(360, 360);
    motion(650, 350);
    ASSERT_EQ(names(), (std::vector<std::string>{"Enter", "Position", "Position", "Leave", "Enter", "Position"}));
    const uint32_t to[] = {a, a, a, a, b, b};
    for (size_t i = 0; i < messages.size(); i++) EXPECT_EQ(messages[i].window, to[i]) << i;
    EXPECT_EQ(messages[3].l[0], sourceWindow());
    // Drop-target reports: zeros before the first target, then each target's geometry.
    const auto reports = dropTargets(h->pio.requests);
    ASSERT_EQ(reports.size(), 3u);
    const int16_t expectX[] = {0, 300, 600};
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(int16_t(qorx::xioGet16(reports[i].data() + 12)), expectX[i]);
        EXPECT_EQ(reports[i][31], 8);
    }
    EXPECT_EQ(qorx::xioGet16(reports[2].data() + 16), 200);
}

// Back over the session's own window: no target, and the old one hears Leave.
TEST_F(Xdnd, SessionWindowIsNoTarget) {
    open();
    window(0, 300, 300, 200, 200, 5);
    startDragOut();
    motion(350, 350);
    motion(50, 50);
    EXPECT_EQ(names(), (std::vector<std::string>{"Enter", "Position", "Leave"}));
    EXPECT_EQ(qorx::xdndState.target, 0u);
}

// A target that never accepts gets Leave at the release; one that accepts gets
// Drop with the release time, and its conversion gets the drag data.
TEST_F(Xdnd, ReleaseEndsWithLeaveOrDrop) {
    open();
    const uint32_t t = window(0, 300, 300, 200, 200, 5);
    startDragOut();
    motion(350, 350);
    status(t, false);
    release();
    EXPECT_EQ(names(), (std::vector<std::string>{"Enter", "Position", "Leave"}));

    messages.clear();
    startDragOut();
    motion(350, 350);
    status(t, true);
    EXPECT_EQ(qorx::xdndState.action, qorx::xdndAtoms.actionCopy);
    release();
    ASSERT_EQ(names(), (std::vector<std::string>{"Enter", "Position", "Drop"}));
    EXPECT_EQ(messages[2].l[0], sourceWindow());
    EXPECT_EQ(messages[2].l[2], 1234u);
    EXPECT_EQ(qorx::xdndState.role, qorx::kXdndRoleNone);
}

// The target's conversion of XdndSelection: the drag data written on its window
// with the requested type, in one property up to the limit and by INCR past it (1
// MiB arriving whole); without drag data the conversion is refused.
TEST_F(Xdnd, ConversionGetsDragData) {
    open();
    const uint32_t t = window(0, 300, 300, 200, 200, 5);
    const xcb_atom_t prop = atom("XDND_TEST_DATA");
    // The drag out makes the session's window the owner of XdndSelection.
    startDragOut();
    for (const uint32_t size : {5u, qorx::kSelectionIncrChunk, qorx::kSelectionIncrChunk + 1, 1u << 20, 0u}) {
        SCOPED_TRACE(size);
        std::string data(size, 'a');
        for (uint32_t i = 0; i < size; i++) data[i] = static_cast<char>('a' + i % 26);
        if (size) {
            // The server's chunks (slot 70 dest 7), with one it marks to be ignored.
            for (uint32_t at = 0; at < size; at += 65536) {
                const uint32_t n = size - at < 65536 ? size - at : 65536;
                const auto p = qortest::plova::dragData(data.substr(at, n), at + n == size);
                qorx::plXSelectionData(h->pio.pio(), p.payload.data(), static_cast<uint32_t>(p.payload.size()));
                if (at == 0) {
                    const auto skip = qortest::plova::dragData("IGNORED", false, 2);
                    qorx::plXSelectionData(h->pio.pio(), skip.payload.data(), static_cast<uint32_t>(skip.payload.size()));
                }
            }
        }
        xcb_convert_selection(x, t, qorx::xdndAtoms.selection, qorx::xdndAtoms.utf8String, prop, XCB_CURRENT_TIME);
        events.clear();
        ASSERT_TRUE(collectUntil([&] {
            for (const auto& ev : events)
                if ((ev[0] & 0x7F) == XCB_SELECTION_NOTIFY) return true;
            return false;
        }));
        const xcb_selection_notify_event_t n = *reinterpret_cast<const xcb_selection_notify_event_t*>(events.back().data());
        EXPECT_EQ(n.requestor, t);
        if (!size) {
            EXPECT_EQ(n.property, 0u);
            continue;
        }
        ASSERT_EQ(n.property, prop);
        auto read = [&](bool remove) {
            auto* p = xcb_get_property_reply(x, xcb_get_property(x, remove, t, prop, XCB_ATOM_ANY, 0, 1 << 20), nullptr);
            std::pair<uint32_t, std::string> out{0, ""};
            if (p) {
                out.first = p->type;
                out.second.assign(static_cast<const char*>(xcb_get_property_value(p)), xcb_get_property_value_length(p));
            }
            free(p);
            return out;
        };
        if (size <= qorx::kSelectionIncrChunk) {
            const auto got = read(true);
            EXPECT_EQ(got.first, qorx::xdndAtoms.utf8String);
            EXPECT_EQ(got.second, data);
        } else {
            // INCR: each delete brings the next chunk, an empty one ends it.
            const auto head = read(true);
            ASSERT_EQ(head.first, qorx::xdndAtoms.incr);
            ASSERT_EQ(head.second.size(), 4u);
            uint32_t announced = 0;
            memcpy(&announced, head.second.data(), 4);
            EXPECT_EQ(announced, size);
            std::string whole;
            for (;;) {
                events.clear();
                ASSERT_TRUE(collectUntil([&] {
                    for (const auto& ev : events) {
                        auto* pn = reinterpret_cast<const xcb_property_notify_event_t*>(ev.data());
                        if ((ev[0] & 0x7F) == XCB_PROPERTY_NOTIFY && pn->atom == prop && pn->state == XCB_PROPERTY_NEW_VALUE)
                            return true;
                    }
                    return false;
                }));
                const auto chunk = read(true);
                EXPECT_EQ(chunk.first, qorx::xdndAtoms.utf8String);
                if (chunk.second.empty()) break;
                whole += chunk.second;
                ASSERT_LE(whole.size(), data.size());
            }
            EXPECT_EQ(whole, data);
        }
        // The drag data is freed after the answer.
        EXPECT_EQ(qorx::dragData.bytes, nullptr);
    }
}

// ---- Host to session: the test client drags into a session window --------------------

struct DropRow {
    const char* name;
    uint32_t size;
    // How the source answers the conversion.
    int answer;  // 0 data, 1 refuse, 2 INCR
    bool accepted;
};

TEST_F(Xdnd, DropIntoSession) {
    const DropRow rows[] = {
        {"text", 11, 0, true},
        {"100 KiB of text", 100 * 1024, 0, true},
        {"refused conversion", 11, 1, false},
        {"INCR answer", 2 * 1024 * 1024, 2, false},
    };
    open();
    for (const DropRow& r : rows) {
        SCOPED_TRACE(r.name);
        h->pio.requests.clear();
        messages.clear();
        const uint32_t src = ownSource();
        std::string data(r.size, 0);
        for (uint32_t i = 0; i < r.size; i++) data[i] = static_cast<char>('A' + i % 23);
        const qorx::XdndAtoms& a = qorx::xdndAtoms;
        sendToSession(a.enter, src, 0x05000000, a.utf8String, 0, 0);
        sendToSession(a.position, src, 0, (120u << 16) | 80u, 0, a.actionCopy);
        ASSERT_TRUE(collectUntil([&] { return hasRequest(); }));
        // The status accepts the copy.
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(names()[0], "Status");
        EXPECT_EQ(messages[0].window, src);
        EXPECT_EQ(messages[0].l[0], dropWindow());
        EXPECT_EQ(messages[0].l[1], 3u);
        EXPECT_EQ(messages[0].l[4], a.actionCopy);
        answerRequests(data, r.answer == 0 ? Answer::Data : r.answer == 1 ? Answer::Refuse : Answer::Incr);
        sendToSession(a.drop, src, 0, 5678, 0, 0);
        ASSERT_TRUE(collectUntil([&] { return !names().empty() && names().back() == "Finished"; }));
        const Message& f = messages.back();
        EXPECT_EQ(f.window, src);
        EXPECT_EQ(f.l[0], dropWindow());
        EXPECT_EQ(f.l[1], r.accepted ? 1u : 0u);
        EXPECT_EQ(f.l[2], r.accepted ? a.actionCopy : 0u);
        // Server: drop target, press, motion, data, release at the drop point.
        const auto& all = h->pio.requests;
        EXPECT_EQ(inputMinors(all), (std::vector<int>{40, 19, 9, 24}));
        const auto release = ofMinor(all, 24);
        ASSERT_EQ(release.size(), 1u);
        EXPECT_EQ(qorx::xioGet16(release[0].data() + 4), 120);
        EXPECT_EQ(qorx::xioGet16(release[0].data() + 6), 80);
        std::vector<uint32_t> chunks;
        EXPECT_EQ(dropData(all, &chunks), r.accepted ? data : std::string());
        if (r.size == 100 * 1024 && r.accepted) {
            EXPECT_EQ(chunks, (std::vector<uint32_t>{65527, 100 * 1024 - 65527}));
        }
        // No button stays down, and the state is back at rest.
        EXPECT_EQ(qorx::hostInput.pressedButtonMask & 0x100, 0u);
        EXPECT_EQ(qorx::hostInput.button1State, 0);
        EXPECT_EQ(qorx::xdndState.role, qorx::kXdndRoleNone);
        EXPECT_EQ(answered, 1) << "one conversion per drop";
        answered = 0;
    }
}

// The source leaves without a drop: the simulated press is released.
TEST_F(Xdnd, SourceLeavesSession) {
    open();
    const uint32_t src = ownSource();
    const qorx::XdndAtoms& a = qorx::xdndAtoms;
    sendToSession(a.enter, src, 0x05000000, a.utf8String, 0, 0);
    // An older source (version 2) and a leave of a stranger are not taken.
    sendToSession(a.leave, src + 1, 0, 0, 0, 0);
    EXPECT_EQ(qorx::hostInput.button1State, 2);
    sendToSession(a.leave, src, 0, 0, 0, 0);
    EXPECT_EQ(inputMinors(h->pio.requests), (std::vector<int>{40, 19, 24}));
    EXPECT_EQ(qorx::hostInput.button1State, 0);
    h->pio.requests.clear();
    sendToSession(a.enter, src, 0x02000000, a.utf8String, 0, 0);
    EXPECT_TRUE(h->pio.requests.empty());
    EXPECT_EQ(qorx::xdndState.role, qorx::kXdndRoleNone);
}

// "ForceXdndActionCopy": a move is refused, a copy accepted.
TEST_F(Xdnd, ForcedCopyRefusesOtherActions) {
    open(R"({"ForceXdndActionCopy": 1})");
    const uint32_t src = ownSource();
    const qorx::XdndAtoms& a = qorx::xdndAtoms;
    sendToSession(a.enter, src, 0x05000000, a.utf8String, 0, 0);
    sendToSession(a.position, src, 0, (10u << 16) | 10u, 0, a.actionMove);
    sendToSession(a.position, src, 0, (10u << 16) | 10u, 0, a.actionCopy);
    ASSERT_EQ(names(), (std::vector<std::string>{"Status", "Status"}));
    EXPECT_EQ(messages[0].l[1], 0u);
    EXPECT_EQ(messages[0].l[4], 0u);
    EXPECT_EQ(messages[1].l[1], 3u);
    EXPECT_EQ(messages[1].l[4], a.actionCopy);
    sendToSession(a.leave, src, 0, 0, 0, 0);
}

// Drag and drop off (the Wayland rule, or "EnableDragDrop" 0): the messages are not
// taken and a session drag leaving the window starts nothing.
TEST_F(Xdnd, OffDoesNothing) {
    open();
    qorx::hostProfile.enableDragDrop = false;
    const uint32_t src = ownSource();
    const qorx::XdndAtoms& a = qorx::xdndAtoms;
    sendToSession(a.enter, src, 0x05000000, a.utf8String, 0, 0);
    sendToSession(a.position, src, 0, (10u << 16) | 10u, 0, a.actionCopy);
    window(0, 300, 300, 200, 200, 5);
    startDragOut();
    motion(350, 350);
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(dropTargets(h->pio.requests).empty());
    EXPECT_TRUE(ofMinor(h->pio.requests, 19).empty());
    EXPECT_EQ(qorx::xdndState.role, qorx::kXdndRoleNone);
}

// ---- With the GTK peer --------------------------------------------------------------

// The GTK peer on the test's display, started with the program's arguments.
class GtkPeer {
public:
    bool start(const std::string& display, const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"/usr/bin/env", "DISPLAY=" + display, "NO_AT_BRIDGE=1", "GTK_THEME=Adwaita",
                                         "GDK_BACKEND=x11", std::string(QOR_BINARY_DIR) + "/tests/qor_test_dnd_peer"};
        argv.insert(argv.end(), args.begin(), args.end());
        if (!p.start(argv)) return false;
        std::string line;
        return p.readLine(&line, 20000) && line.rfind("ready", 0) == 0;
    }
    // The next line the peer prints, pumping `pump` meanwhile (20 s at most).
    std::string next(const std::function<void()>& pump) {
        std::string line;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            if (p.readLine(&line, 20)) return line;
            pump();
        }
        return "(nothing)";
    }
    qortest::PeerProcess p;
};

class XdndGtk : public Xdnd {
protected:
    // Pointer steps with xdotool, our side pumped after each.
    void pointer(const std::string& command) {
        display->run("xdotool " + command);
        for (int i = 0; i < 3; i++) {
            collect();
            usleep(10000);
        }
    }
    void dragPointer(int fromX, int fromY, int toX, int toY) {
        pointer("mousemove " + std::to_string(fromX) + " " + std::to_string(fromY) + " mousedown 1");
        for (int i = 1; i <= 12; i++)
            pointer("mousemove " + std::to_string(fromX + (toX - fromX) * i / 12) + " " +
                    std::to_string(fromY + (toY - fromY) * i / 12));
        pointer("mouseup 1");
    }
    qortest::TempDir dir;
};

// The GTK source dragged onto the session window: the server sees the drop target,
// the press, motion, the text in format-10 chunks and the release at the drop
// point, and the source hears that the drop was accepted.  A file drag (only
// text/uri-list) and a source too large for one property (INCR) end as not accepted,
// with the release at the server all the same.
TEST_F(XdndGtk, GtkSourceDropsIntoSession) {
    struct Row {
        const char* name;
        uint32_t size;
        bool uri;
        bool accepted;
    };
    const Row rows[] = {
        {"100 KiB of text", 100 * 1024, false, true},
        {"file drag", 40, true, false},
        {"2 MiB by INCR", 2 * 1024 * 1024, false, false},
    };
    open();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string text(r.size, 0);
        for (uint32_t i = 0; i < r.size; i++) text[i] = static_cast<char>('a' + i % 26);
        if (r.uri) text = "file:///tmp/dropped.txt\r\n";
        const std::string file = dir.file("source.txt");
        ASSERT_TRUE(qortest::writeFile(file, text));
        GtkPeer peer;
        std::vector<std::string> args = {"source", "@" + file, "--at", "600", "100"};
        if (r.uri) args.push_back("--uri");
        ASSERT_TRUE(peer.start(display->xvfb.display(), args));
        h->pio.requests.clear();
        dragPointer(700, 200, 100, 120);
        EXPECT_EQ(peer.next([&] { collect(); }), r.accepted ? "accepted" : "refused");
        ASSERT_TRUE(collectUntil([&] { return !ofMinor(h->pio.requests, 24).empty(); }));
        const auto& all = h->pio.requests;
        const auto minors = inputMinors(all);
        ASSERT_GE(minors.size(), 4u);
        EXPECT_EQ(minors[0], 40);
        EXPECT_EQ(minors[1], 19);
        EXPECT_EQ(minors[2], 9);
        EXPECT_EQ(minors.back(), 24);
        const auto release = ofMinor(all, 24);
        ASSERT_EQ(release.size(), 1u);
        EXPECT_EQ(qorx::xioGet16(release[0].data() + 4), 100);
        EXPECT_EQ(qorx::xioGet16(release[0].data() + 6), 120);
        std::vector<uint32_t> chunks;
        const std::string got = dropData(all, &chunks);
        if (r.accepted) {
            EXPECT_EQ(got.size(), text.size());
            EXPECT_TRUE(got == text);
            for (size_t i = 0; i + 1 < chunks.size(); i++) EXPECT_EQ(chunks[i], 65527u);
        } else {
            EXPECT_TRUE(got.empty());
        }
        EXPECT_EQ(qorx::hostInput.pressedButtonMask & 0x100, 0u);
        EXPECT_EQ(qorx::xdndState.role, qorx::kXdndRoleNone);
    }
}

// "ForceXdndActionCopy" 1 with a source that offers only a move: refused.
TEST_F(XdndGtk, ForcedCopyRefusesMoveOnlySource) {
    open(R"({"ForceXdndActionCopy": 1})");
    GtkPeer peer;
    ASSERT_TRUE(peer.start(display->xvfb.display(), {"source", "moved", "--move", "--at", "600", "100"}));
    dragPointer(700, 200, 100, 120);
    EXPECT_EQ(peer.next([&] { collect(); }), "refused");
    ASSERT_TRUE(collectUntil([&] { return qorx::xdndState.role == qorx::kXdndRoleNone; }));
    EXPECT_TRUE(ofMinor(h->pio.requests, 34).empty());
}

// A session drag dropped on the GTK target, in both window modes (in single-window
// mode the adaptor is the source): "enter", then "drop UTF8_STRING n" with the
// server's bytes; 1 MiB arrives whole by INCR.
TEST_F(XdndGtk, SessionDragDropsOnGtkTarget) {
    struct Row {
        int wm;
        uint32_t size;
    };
    for (const Row& r : {Row{1, 13}, Row{0, 13}, Row{1, 1u << 20}}) {
        SCOPED_TRACE("wm " + std::to_string(r.wm) + " size " + std::to_string(r.size));
        open("{}", r.wm);
        const uint32_t source = r.wm ? sourceWindow() : qorx::rootAdaptor.adaptorWindow;
        ASSERT_NE(source, 0u);
        const std::string out = dir.file("dropped.bin");
        GtkPeer peer;
        ASSERT_TRUE(peer.start(display->xvfb.display(), {"target", out, "--at", "600", "100"}));
        // The crossing events of the new windows are handled before the drag starts.
        warp(650, 150);
        collect();
        std::string data(r.size, 0);
        for (uint32_t i = 0; i < r.size; i++) data[i] = static_cast<char>('A' + i % 26);
        // The server's drag data, then the drag leaves the session window.
        qorx::selectionDragHooks.dragData(reinterpret_cast<const uint8_t*>(data.data()), r.size, 0, 1);
        qorx::hostInput.pressedButtonMask = 0x100;
        qorx::windowRequestState.activeGrab = r.wm ? source : 0;
        uint8_t leave[32] = {8, 0};
        qorx::xioPut32(leave + 12, source);
        qorx::onLeaveNotify(h->host.c, leave);
        ASSERT_EQ(qorx::xdndState.role, qorx::kXdndRoleSource);
        auto move = [&](int16_t px, int16_t py) {
            warp(px, py);
            uint8_t e[32] = {6, 0};
            qorx::xioPut32(e + 12, source);
            qorx::xioPut16(e + 20, static_cast<uint16_t>(px));
            qorx::xioPut16(e + 22, static_cast<uint16_t>(py));
            qorx::xioPut16(e + 28, 0x100);
            qorx::onMotionNotify(h->host.c, e);
            collect();
        };
        move(650, 150);
        EXPECT_EQ(peer.next([&] { collect(); }), "enter");
        move(700, 200);
        ASSERT_TRUE(collectUntil([&] { return qorx::xdndState.action != 0; })) << "the target accepts";
        uint8_t e[32] = {5, 1};
        qorx::xioPut32(e + 4, 0);
        qorx::xioPut32(e + 12, source);
        qorx::onButtonRelease(h->host.c, e);
        EXPECT_EQ(peer.next([&] { collect(); }), "drop UTF8_STRING " + std::to_string(r.size));
        EXPECT_TRUE(qortest::readFile(out) == data);
        ASSERT_TRUE(collectUntil([&] { return qorx::xdndState.role == qorx::kXdndRoleNone; }));
        TearDown();
        made.clear();
        messages.clear();
        x = nullptr;
    }
}

// ---- Pointer motion and leave ---------------------------------------------------------

// What a motion sends the server after the drag-and-drop part: the button and
// modifier state once after a press or release (code 10), then the position (root
// coordinates in multiple-window mode, window coordinates over the session root in
// single-window mode); nothing during a window-manager move, nothing without input.
TEST_F(Xdnd, MotionReachesTheServer) {
    struct Row {
        const char* name;
        int wm;
        bool overRoot;  // single-window mode: the event's window is the session root's
        bool resend;
        bool moving;
        bool input;
        std::vector<std::string> sent;
    };
    const Row rows[] = {
        {"multiple, after a press", 1, false, true, false, true, {"38:10:257", "9:300:400"}},
        {"multiple", 1, false, false, false, true, {"9:300:400"}},
        {"multiple, window-manager move", 1, false, true, true, true, {}},
        {"multiple, input off", 1, false, true, false, false, {}},
        {"single, over the root", 0, true, false, false, true, {"9:30:40"}},
        {"single, elsewhere", 0, false, false, false, true, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        open("{}", r.wm);
        xdt.input_enabled = r.input ? 1 : 0;
        qorx::hostInput.motionResend = r.resend ? 1 : 0;
        qorx::moveResize.direction = r.moving ? 0 : qorx::kMoveResizeNone;
        uint8_t e[32] = {6, 0};
        qorx::xioPut32(e + 12, r.overRoot ? h->rootHost() : sourceWindow());
        qorx::xioPut16(e + 20, 300);
        qorx::xioPut16(e + 22, 400);
        qorx::xioPut16(e + 24, 30);
        qorx::xioPut16(e + 26, 40);
        qorx::xioPut16(e + 28, 0x101);
        qorx::onMotionNotify(h->host.c, e);
        std::vector<std::string> sent;
        for (const auto& m : h->pio.requests) {
            if (m.size() < 8 || m[0] != 128) continue;
            if (m[1] == 38)
                sent.push_back("38:" + std::to_string(qorx::xioGet16(m.data() + 4)) + ":" +
                               std::to_string(qorx::xioGet16(m.data() + 6)));
            if (m[1] == 9)
                sent.push_back("9:" + std::to_string(qorx::xioGet16(m.data() + 4)) + ":" +
                               std::to_string(qorx::xioGet16(m.data() + 6)));
        }
        EXPECT_EQ(sent, r.sent);
        if (r.resend && !r.moving) {
            // The buttons of the state are recorded and the next motion is plain.
            EXPECT_EQ(qorx::hostInput.pressedButtonMask & 0x1F00, 0x100u);
            EXPECT_EQ(qorx::hostInput.motionResend, 0);
        }
        qorx::moveResize = qorx::MoveResizeState{};
        TearDown();
        made.clear();
        x = nullptr;
    }
}

// With "FullScreen" on and the session in full screen, the pointer at the top edge
// raises the full-screen toolbar (3).
TEST_F(Xdnd, TopEdgeRaisesTheToolbar) {
    open(R"({"FullScreen": 1})", 0);
    qortest::drainSignals();
    const int was = bFullscreen.load();
    bFullscreen = 1;
    for (const int16_t y : {1, 2}) {
        uint8_t e[32] = {6, 0};
        qorx::xioPut32(e + 12, h->rootHost());
        qorx::xioPut16(e + 20, 50);
        qorx::xioPut16(e + 22, static_cast<uint16_t>(y));
        qorx::onMotionNotify(h->host.c, e);
        std::vector<long> values;
        while (EngineSignal sig = engine2gui_signal()) {
            if (sig->type == GUI_FSTOOLBAR) values.push_back(sig->u.code);
            engineSignalFree(sig);
        }
        EXPECT_EQ(values, y <= 1 ? std::vector<long>{3} : std::vector<long>{}) << y;
    }
    bFullscreen = was;
}

// Leaving a session window starts the 137 ms timer that the next EnterNotify
// cancels (and then skips the PRIMARY check); the position of the pointer is kept
// while a button is held, else (-1, -1).
TEST_F(Xdnd, LeaveTimerAndPosition) {
    open("{}", 0);
    // The host connection's event loop carries the timer.
    SioContext ctx = sioContext_init();
    ASSERT_NE(ctx, nullptr);
    h->host.c->sio.sc = ctx;
    uint8_t e[32] = {8, 0};
    qorx::xioPut32(e + 12, h->rootHost());
    qorx::xioPut16(e + 24, 33);
    qorx::xioPut16(e + 26, 44);
    qorx::onLeaveNotify(h->host.c, e);
    EXPECT_NE(qorx::xdndLeaveTimer, nullptr);
    EXPECT_EQ(qorx::hostInput.lastPointerPosition[0], -1);
    EXPECT_EQ(qorx::hostInput.lastPointerPosition[1], -1);
    // A second leave restarts it.
    qorx::hostInput.pressedButtonMask = 0x200;
    qorx::onLeaveNotify(h->host.c, e);
    EXPECT_NE(qorx::xdndLeaveTimer, nullptr);
    EXPECT_EQ(qorx::hostInput.lastPointerPosition[0], 33);
    EXPECT_EQ(qorx::hostInput.lastPointerPosition[1], 44);
    EXPECT_EQ(qorx::hostBridgeCalls.cancelLeaveTimer(), 1);
    EXPECT_EQ(qorx::hostBridgeCalls.cancelLeaveTimer(), 0);
    // A leave into an inferior window is no leave.
    e[1] = 2;
    qorx::onLeaveNotify(h->host.c, e);
    EXPECT_EQ(qorx::xdndLeaveTimer, nullptr);
    // Left alone, the timer ends by itself: the loop returns once it has run.
    e[1] = 0;
    qorx::onLeaveNotify(h->host.c, e);
    ASSERT_NE(qorx::xdndLeaveTimer, nullptr);
    event_base_loop(ctx->evBase, EVLOOP_ONCE);
    EXPECT_EQ(qorx::xdndLeaveTimer, nullptr);
    EXPECT_EQ(qorx::hostBridgeCalls.cancelLeaveTimer(), 0);
    h->host.c->sio.sc = nullptr;
    sioContext_destroy(ctx, nullptr, nullptr);
}

// The engine's end frees its resources as the loop's last action and frees the loop
// after it: the drag's leave timer, an INCR answer's time-out and a full-screen timer
// armed then go with the loop.  Left in it, the bridges' release after the loop
// would kill them on a freed loop.
TEST_F(Xdnd, TheEngineEndTakesTheBridgeAndFullScreenTimersWhileItsLoopLives) {
    open();
    SioContext ctx = sioContext_init();
    ASSERT_NE(ctx, nullptr);
    h->host.c->sio.sc = ctx;
    uint8_t leave[32] = {8, 0};
    qorx::xioPut32(leave + 12, sourceWindow());
    qorx::onLeaveNotify(h->host.c, leave);
    uint8_t request[32] = {30};
    qorx::xioPut32(request + 12, window(0, 900, 0, 20, 20));
    qorx::xioPut32(request + 16, atom("PRIMARY"));
    qorx::xioPut32(request + 20, atom("UTF8_STRING"));
    qorx::xioPut32(request + 24, atom("QOR_TEST_ANSWER"));
    const std::vector<uint8_t> big(qorx::kSelectionIncrChunk + 1, 'q');
    ASSERT_TRUE(qorx::selectionWriteAnswer(request, atom("UTF8_STRING"), 8, big.data(), uint32_t(big.size())));
    qorx::armFullScreenSettleTimer();
    ASSERT_NE(qorx::xdndLeaveTimer, nullptr);
    ASSERT_NE(qorx::_plsel.incrSend.timer, nullptr);
    ASSERT_NE(qorx::fullScreenState.settleTimer, nullptr);

    sioContext_destroy(ctx, [](void*) { qorx::hostFreeAllResources(); }, nullptr);
    h->host.c->sio.sc = nullptr;
    EXPECT_EQ(qorx::xdndLeaveTimer, nullptr);
    EXPECT_FALSE(qorx::_plsel.incrSending);
    EXPECT_EQ(qorx::_plsel.incrSend.timer, nullptr);
    EXPECT_EQ(qorx::fullScreenState.settleTimer, nullptr);
    // What the host display's release does after the loop has gone.
    qorx::releaseSelectionBridge();
    qorx::xdndShutdown();
    qorx::stopFullScreenTimers();
}

// With "XDG_SESSION_TYPE" "wayland" and no "DisableDragDropOnWayland", drag and drop
// makes no host request at all: no XdndAware on new windows, no answer to a
// source's messages, no selection ownership or conversion for a drag out.
TEST_F(Xdnd, WaylandSessionMakesNoXdndRequest) {
    ASSERT_NE(sharedDisplay(), nullptr);
    qortest::TempDir dir;
    qortest::XtraceProxy trace;
    ASSERT_TRUE(trace.start(sharedDisplay()->xvfb.display(), dir.file("trace.txt")));
    setenv("XDG_SESSION_TYPE", "wayland", 1);
    open("{}", 1, trace.display());
    qorx::reloadHostProfile();
    ASSERT_FALSE(qorx::hostProfile.enableDragDrop);
    // A window made now, a drop from a source, a drag out over an aware window.
    qorx::hostCreateWindow(0, 0, 0, 0, 500, 500, 10, 10, 0, 1, 0, 0, nullptr);
    h->host.sync();
    const uint32_t src = ownSource();
    const qorx::XdndAtoms& a = qorx::xdndAtoms;
    sendToSession(a.enter, src, 0x05000000, a.utf8String, 0, 0);
    sendToSession(a.position, src, 0, (10u << 16) | 10u, 0, a.actionCopy);
    sendToSession(a.drop, src, 0, 0, 0, 0);
    window(0, 300, 300, 200, 200, 5);
    startDragOut();
    motion(350, 350);
    release();
    unsetenv("XDG_SESSION_TYPE");
    EXPECT_TRUE(messages.empty());
    // Our side closes through the proxy before it stops.
    TearDown();
    made.clear();
    x = nullptr;
    trace.stop();
    // Only our connection goes through the proxy (the test client's requests go
    // straight to the display): its requests, from the window made after the reload.
    const std::string out = trace.output();
    const size_t from = out.find("x=500 y=500 width=10 height=10");
    ASSERT_NE(from, std::string::npos);
    std::vector<std::string> xdnd;
    size_t at = out.rfind('\n', from);
    while (at != std::string::npos && at < out.size()) {
        const size_t end = out.find('\n', at + 1);
        const std::string line = out.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        if (line.find("Request(") != std::string::npos &&
            (line.find("Xdnd") != std::string::npos || line.find("SendEvent") != std::string::npos ||
             line.find("Selection") != std::string::npos))
            xdnd.push_back(line);
        at = end;
    }
    EXPECT_TRUE(xdnd.empty()) << xdnd.front();
}

}  // namespace
