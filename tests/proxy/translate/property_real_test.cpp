// The session's window properties through slot 64 on Xvfb, behind xtrace: what the
// host window carries afterwards (read back with xcb), in host ids and host atoms;
// values of the wrong length refused with nothing sent; the long forms (hints that
// outgrow the property block, an icon beyond 65535 words); the properties that go
// to the host root as client messages (a root client selecting SubstructureNotify
// sees them, as a window manager would); and deletion from host and cache.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/desktop.h"
#include "proxy/display/host_state.h"
#include "proxy/display/host_structure.h"
#include "proxy/display/property_upload.h"
#include "proxy/display/root_adaptor.h"
#include "proxy/display/shadow_tree.h"
#include "proxy/display/toplevel.h"
#include "proxy/translate/property.h"
#include "proxy/translate/shadow_hooks.h"
#include "translate_fixture.h"

namespace {

using namespace qorxtest;
using qortest::plova::Bytes;
using qortest::plova::setProperty;
using qortest::plova::words32;
using qorx::RES_PIXMAP;
using qorx::RES_WINDOW;

// These are ids as the session numbers them; hostIdOf() gives the host's number for the same
// object. The tests also use 0x2000FF, 0x2000EE and 0x1FFFFF, which desktop() does not create, as
// ids that must be treated as unknown.
constexpr uint32_t kRoot = 0x200001;
constexpr uint32_t kWin = 0x200002;
constexpr uint32_t kOther = 0x200003;
constexpr uint32_t kPixmap = 0x200010;

// Kept at namespace scope because qorx::propertyClock is a plain function pointer and can carry no
// context. A test moves time on by assigning here.
uint32_t clockNow = 0;
uint32_t steppedClock() { return clockNow; }

// A default-made value means the window lacks the property. That is not the same as a property of
// length zero, which has present set and an empty value.
struct HostProperty {
    bool present = false;
    uint32_t type = 0;
    int format = 0;
    Bytes value;
    // Past the end this gives ~0u instead of reading outside the buffer: with 8 bytes, word(1) is
    // read and word(2) is ~0u. A stored 0xFFFFFFFF looks the same, so check words() first where
    // that matters.
    uint32_t word(size_t i) const { return i * 4 + 4 <= value.size() ? qorx::xioGet32(value.data() + 4 * i) : ~0u; }
    // Counts whole 4-byte groups whatever the format, so 4073 bytes would count as 1018 words.
    size_t words() const { return value.size() / 4; }
};

// Packets go in through dispatch() on the proxy's side, and the results are looked up over a
// second, independent host connection. The fixture changes three process-wide settings, so each
// one saved in SetUp() has to be put back in TearDown().
class PropertyReal : public TranslateTest {
protected:
    // With -noreset the server keeps its state when its last client leaves. Atoms and root window
    // properties therefore last from one test to the next, and a test that writes to the root must
    // clear up after itself.
    static void SetUpTestSuite() { startServers({"-noreset", "-screen", "0", "640x480x24"}); }
    static void TearDownTestSuite() { stopServers(); }
    void SetUp() override {
        TranslateTest::SetUp();
        savedWm_ = xdt.wm;
        savedFlags_ = qorx::hostExtensionFlags;
        qorx::fillShadowScreenOps(&ops_);
        savedOps_ = qorx::shadowScreenOps;
        // From here on the global points into this fixture object, so it must be set back before
        // the object is destroyed.
        qorx::shadowScreenOps = &ops_;
        // A connection of the test's own shows what the server really holds, not what the proxy
        // believes it has sent.
        x_ = xcb_connect(xvfb->display().c_str(), nullptr);
        // xcb_connect() returns a connection object even when it fails, so the error has to be
        // asked for. After a fatal failure here gtest skips the test body but still runs
        // TearDown().
        ASSERT_FALSE(xcb_connection_has_error(x_));
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(x_)).data;
    }
    // The base class is torn down first, while ops_ is still installed; only then do the saved
    // pointer and settings return.
    void TearDown() override {
        TranslateTest::TearDown();
        qorx::shadowScreenOps = savedOps_;
        xcb_disconnect(x_);
        xdt.wm = savedWm_;
        qorx::hostExtensionFlags = savedFlags_;
    }

    // The session root in a window-manager mode, a top-level and a pixmap.
    void desktop(int wm) {
        // The mode is set before any window exists, so the root and the top-levels are created
        // under it.
        xdt.wm = wm;
        // The root has to come first, because the window packets below refer to kRoot.
        ASSERT_EQ(dispatch(Writer().u32(kRoot).u8(0).u16(0).u16(0).u16(400).u16(300).u8(24).packet(1)), 0);
        // kWin receives the properties. kOther exists mainly to be named inside values, so that
        // the translation of a window id can be checked against a second window.
        for (uint32_t id : {kWin, kOther})
            ASSERT_EQ(dispatch(Writer()
                                   .u32(id)
                                   .u32(kRoot)
                                   .u8(0)
                                   .u16(10)
                                   .u16(10)
                                   .u16(50)
                                   .u16(40)
                                   .u16(0)
                                   .u32(0)
                                   .u32(0)
                                   .u32(0)
                                   .packet(72)),
                      0);
        ASSERT_EQ(dispatch(createPixmapPacket(kPixmap, 16, 16, 24)), 0);
        // Remembered for the one-argument read() and for comparing with the window field of root
        // messages.
        host_ = hostIdOf(RES_WINDOW, kWin);
        ASSERT_NE(host_, 0u);
    }
    // Interns the name if the host does not know it yet, so a result says nothing about whether
    // the proxy had interned it. Equal atoms do prove equal names, since a server has one atom per
    // name. A failed request gives 0.
    uint32_t atom(const char* name) {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> r(
            xcb_intern_atom_reply(x_, xcb_intern_atom(x_, 0, static_cast<uint16_t>(strlen(name)), name), nullptr),
            &free);
        return r ? r->atom : 0;
    }
    HostProperty read(uint32_t window, uint32_t property) {
        // The proxy writes on another connection, and the server keeps order only within one
        // connection. Without this the read could overtake the write it is meant to see.
        sync();
        HostProperty out;
        // Type 0 accepts any type, and the length counts 4-byte units, so 0x1FFFFFFF asks for the
        // whole value in one reply.
        std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> r(
            xcb_get_property_reply(x_, xcb_get_property(x_, 0, window, property, 0, 0, 0x1FFFFFFF), nullptr), &free);
        // For a property that does not exist the server sends a normal reply with type 0, not an
        // error.
        if (!r || r->type == 0) return out;
        out.present = true;
        out.type = r->type;
        out.format = r->format;
        const auto* v = static_cast<const uint8_t*>(xcb_get_property_value(r.get()));
        out.value.assign(v, v + xcb_get_property_value_length(r.get()));
        return out;
    }
    HostProperty read(uint32_t property) { return read(host_, property); }
    static Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
    qorx::ShadowWindow* shadow(uint32_t id) {
        return static_cast<qorx::ShadowWindow*>(qorx::LookupResourceByType(RES_WINDOW, id));
    }
    // The search resumes one character after each hit, so overlapping matches count as well.
    static size_t count(const std::string& t, const std::string& what) {
        size_t n = 0;
        for (size_t at = t.find(what); at != std::string::npos; at = t.find(what, at + 1)) n++;
        return n;
    }

    // The client messages to the root that a root client selecting
    // SubstructureNotify sees: (type, data words).
    void watchRoot() {
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(x_, screen_->root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(x_);
        // A round trip: once the reply is here the server has handled the event selection, and
        // messages the test causes next cannot be missed.
        free(xcb_get_input_focus_reply(x_, xcb_get_input_focus(x_), nullptr));
    }
    // The window field is the window the message is about, not the root it was sent to.
    struct RootMessage {
        uint32_t window, type;
        uint32_t data[5];
    };
    std::vector<RootMessage> rootMessages() {
        sync();
        // The server sends events and replies on one connection in order. When this reply arrives,
        // earlier events are already in xcb's queue, and polling without waiting finds them all.
        // The queue is emptied, so each call returns only what came since the last one.
        free(xcb_get_input_focus_reply(x_, xcb_get_input_focus(x_), nullptr));
        std::vector<RootMessage> out;
        while (xcb_generic_event_t* e = xcb_poll_for_event(x_)) {
            // The server sets the top bit on events made with SendEvent: 0xA1 & 0x7F is 0x21,
            // which is 33, a client message. The root selection also brings notices such as
            // MapNotify, which are dropped here.
            if ((e->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
                auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
                RootMessage r{m->window, m->type, {}};
                for (int i = 0; i < 5; i++) r.data[i] = m->data.data32[i];
                out.push_back(r);
            }
            free(e);
        }
        return out;
    }

    uint32_t host_ = 0;
    xcb_connection_t* x_ = nullptr;
    const xcb_screen_t* screen_ = nullptr;
    qorx::ShadowScreenOps ops_{};
    qorx::ShadowScreenOps* savedOps_ = nullptr;
    int savedWm_ = 0;
    uint32_t savedFlags_ = 0;
};

TEST_F(PropertyReal, TitlesAndNamesReachTheHostWithTheirTypeCutTo1000Bytes) {
    desktop(1);
    const uint32_t utf8 = atom("UTF8_STRING");
    const std::string long1500(1500, 'n');
    // Numbers up to 68 are X's predefined atoms and are the same on both sides, as with 39 and 31.
    // Higher ones are the session's own and are expected under the host's atom for the name. The
    // bytes column counts bytes, not characters, so "café" is 5. WM_CLASS passes its length of 12
    // because the text contains NUL bytes.
    struct Row {
        const char* name;
        uint32_t property, type;
        std::string value;
        uint32_t hostProperty, hostType;
        size_t bytes;
    } rows[] = {
        {"WM_NAME as STRING", 39, 31, "Demo window one", 39, 31, 15},
        {"WM_NAME of type 0", 39, 0, long1500, 39, utf8, 1000},
        {"_NET_WM_NAME", 108, 135, "caf\xc3\xa9", atom("_NET_WM_NAME"), utf8, 5},
        {"WM_CLASS", 67, 31, std::string("xterm\0XTerm\0", 12), 67, 31, 12},
        {"WM_ICON_NAME", 37, 31, "icon", 37, 31, 4},
        {"_NET_WM_VISIBLE_ICON_NAME", 111, 135, "vis", atom("_NET_WM_VISIBLE_ICON_NAME"), utf8, 3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(dispatch(setProperty(kWin, r.property, r.type, text(r.value))), 0);
        const HostProperty p = read(r.hostProperty);
        ASSERT_TRUE(p.present);
        EXPECT_EQ(p.type, r.hostType);
        EXPECT_EQ(p.format, 8);
        EXPECT_EQ(std::string(p.value.begin(), p.value.end()), r.value.substr(0, r.bytes));
    }
    // The cache keeps what the session sent, whole.
    const qorx::PropertyNode* n = qorx::cachedWindowProperty(shadow(kWin), 39);
    ASSERT_NE(n, nullptr);
    // The second row was the last to write property 39, so the cache holds all 1500 bytes although
    // the host received 1000.
    EXPECT_EQ(n->count, 1500u);
    EXPECT_TRUE(n->fromSession);
}

TEST_F(PropertyReal, ValuesOfTheWrongLengthAreRefusedWithNothingSentButCached) {
    desktop(1);
    // The lengths sit beside accepted ones: WM_HINTS goes through with nine words, 36 bytes, so 32
    // and 40 bracket it. Size hints of 4080 bytes pass in a later test, while 4081 gives 11
    // instead of the 2 that the other rows give.
    struct Row {
        const char* name;
        uint32_t property;
        size_t length;
        int want;
    } rows[] = {
        {"WM_HINTS of 32", 35, 32, 2},
        {"WM_HINTS of 40", 35, 40, 2},
        {"WM_ICON_SIZE of 20", 38, 20, 2},
        {"WM_NORMAL_HINTS of 59", 40, 59, 2},
        {"WM_NORMAL_HINTS of 4081", 40, 4081, 11},
        {"WM_TRANSIENT_FOR of 3", 68, 3, 2},
        {"_MOTIF_WM_HINTS of 6", 69, 6, 2},
        {"_MOTIF_WM_INFO of 4", 71, 4, 2},
        {"WM_STATE of 3", 73, 3, 2},
        {"_WIN_WORKSPACE of 8", 83, 8, 2},
        {"_NET_WM_DESKTOP of 3", 113, 3, 2},
        {"KPZ_BACKDROP of 4096", 70, 4096, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Marked for each row, so the counts below concern this row's packet alone.
        markTrace();
        EXPECT_EQ(dispatch(setProperty(kWin, r.property, 31, Bytes(r.length, '7'))), r.want);
        const std::string t = traced();
        EXPECT_EQ(count(t, "ChangeProperty"), 0u) << t;
        EXPECT_EQ(count(t, "SendEvent"), 0u) << t;
        const qorx::PropertyNode* n = qorx::cachedWindowProperty(shadow(kWin), r.property);
        ASSERT_NE(n, nullptr);
        // The refused value is cached at its full length, so a refusal concerns the host only.
        EXPECT_EQ(n->count, r.length);
    }
    EXPECT_EQ(hostErrors(), 0);
    // An unknown window, and one too short for the fixed fields.
    EXPECT_EQ(dispatch(setProperty(0x2000FF, 39, 31, text("x"))), 3);
    // The body ends after 1 + 4 + 4 + 2 = 11 bytes. The window is a known one, so the 16 comes
    // from the length and differs from the 3 for an unknown window.
    EXPECT_EQ(dispatch(Writer().u8(8).u32(kWin).u32(39).u16(31).packet(64)), 16);
}

TEST_F(PropertyReal, IdsAndAtomsInsideValuesBecomeTheHosts) {
    desktop(1);
    const uint32_t hostPixmap = hostIdOf(RES_PIXMAP, kPixmap);
    const uint32_t hostOther = hostIdOf(RES_WINDOW, kOther);
    ASSERT_NE(hostPixmap, 0u);

    // WM_HINTS: icon pixmap and mask as host pixmaps (an unknown one 0), icon window
    // and window group as host windows; the state hint cleared once the server asked.
    qorx::hostExtensionFlags |= qorx::kHostExtWmHintsPosition;
    ASSERT_EQ(dispatch(setProperty(kWin, 35, 35, words32({0x7F, 1, 1, 0x2000EE, kOther, 5, 6, kPixmap, kOther}))),
              0);
    HostProperty p = read(35);
    ASSERT_EQ(p.words(), 9u);
    EXPECT_EQ(p.type, 35u);
    // 0x7F without bit 0x02, the state hint, is 0x7D. The other flags stay, including the one for
    // the icon pixmap whose unknown id has become 0.
    EXPECT_EQ(p.word(0), 0x7Du);
    EXPECT_EQ(p.word(3), 0u);
    EXPECT_EQ(p.word(4), hostOther);
    EXPECT_EQ(p.word(5), 5u);
    EXPECT_EQ(p.word(7), hostPixmap);
    EXPECT_EQ(p.word(8), hostOther);
    qorx::hostExtensionFlags &= ~qorx::kHostExtWmHintsPosition;
    // With the extension flag off the hints word passes unchanged. This time the pixmap is known
    // and the window group is not, so each field is seen both translated and zeroed.
    ASSERT_EQ(dispatch(setProperty(kWin, 35, 35, words32({0x7F, 1, 1, kPixmap, 0, 0, 0, 0, 0x2000EE}))), 0);
    p = read(35);
    EXPECT_EQ(p.word(0), 0x7Fu);
    EXPECT_EQ(p.word(3), hostPixmap);
    EXPECT_EQ(p.word(8), 0u);

    // WM_PROTOCOLS keeps WM_DELETE_WINDOW and WM_TAKE_FOCUS, as host atoms.
    ASSERT_EQ(dispatch(setProperty(kWin, 74, 4, words32({75, 130, 76}))), 0);
    p = read(atom("WM_PROTOCOLS"));
    EXPECT_EQ(p.type, 4u);
    // Entry 130 is dropped and the two kept atoms close up in their original order.
    ASSERT_EQ(p.words(), 2u);
    EXPECT_EQ(p.word(0), atom("WM_DELETE_WINDOW"));
    EXPECT_EQ(p.word(1), atom("WM_TAKE_FOCUS"));
    // Nothing kept: an empty list.
    ASSERT_EQ(dispatch(setProperty(kWin, 74, 4, words32({130}))), 0);
    p = read(atom("WM_PROTOCOLS"));
    // A list filtered down to nothing is still written as an empty property. Only a request that
    // itself has length zero deletes.
    EXPECT_TRUE(p.present);
    EXPECT_EQ(p.words(), 0u);

    struct Row {
        const char* name;
        uint32_t property;
        Bytes value;
        uint32_t hostProperty, hostType;
        std::vector<uint32_t> want;
    } rows[] = {
        {"WM_TRANSIENT_FOR", 68, words32({kOther}), 68, 33, {hostOther}},
        {"_MOTIF_WM_INFO", 71, words32({2, kOther}), atom("_MOTIF_WM_INFO"), atom("_MOTIF_WM_INFO"), {2, hostOther}},
        {"_NET_WM_WINDOW_TYPE", 86, words32({93, 94}), atom("_NET_WM_WINDOW_TYPE"), 4,
         {atom("_NET_WM_WINDOW_TYPE_DIALOG"), atom("_NET_WM_WINDOW_TYPE_NORMAL")}},
        {"_MOTIF_WM_HINTS", 69, words32({2, 0, 0, 0, 0}), atom("_MOTIF_WM_HINTS"), atom("_MOTIF_WM_HINTS"),
         {2, 0, 0, 0, 0}},
        {"WM_ICON_SIZE", 38, words32({1, 2, 3, 4, 5, 6}), 38, 38, {1, 2, 3, 4, 5, 6}},
        {"_WIN_WORKSPACE", 83, words32({3}), atom("_WIN_WORKSPACE"), atom("_WIN_WORKSPACE"), {3}},
        {"_NET_WM_USER_TIME", 129, words32({123456}), atom("_NET_WM_USER_TIME"), 6, {123456}},
        {"WM_STATE normal", 73, words32({1, 0x2000EE}), atom("WM_STATE"), atom("WM_STATE"), {1, 0}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row is sent with type 4, yet the host types differ: the type follows from the
        // property, not from the packet. In the WM_STATE row the unknown icon window becomes 0.
        ASSERT_EQ(dispatch(setProperty(kWin, r.property, 4, r.value)), 0);
        p = read(r.hostProperty);
        ASSERT_TRUE(p.present);
        EXPECT_EQ(p.type, r.hostType);
        EXPECT_EQ(p.format, 32);
        ASSERT_EQ(p.words(), r.want.size());
        for (size_t i = 0; i < r.want.size(); i++) EXPECT_EQ(p.word(i), r.want[i]) << i;
    }
    // _NET_WM_STATE outside the reporting modes is a property of host atoms.
    xdt.wm = 2;
    // In mode 1 the same two states leave as a root message and no property is written, as the
    // test of root messages shows.
    ASSERT_EQ(dispatch(setProperty(kWin, 95, 4, words32({105, 104}))), 0);
    p = read(atom("_NET_WM_STATE"));
    ASSERT_EQ(p.words(), 2u);
    EXPECT_EQ(p.word(0), atom("_NET_WM_STATE_ABOVE"));
    EXPECT_EQ(p.word(1), atom("_NET_WM_STATE_FULLSCREEN"));
    EXPECT_EQ(hostErrors(), 0);
}

TEST_F(PropertyReal, SizeHintsAndIconsPastTheBlockAndTheShortFormGoWhole) {
    desktop(1);
    for (uint32_t length : {72u, 4073u, 4080u}) {
        SCOPED_TRACE(length);
        Bytes v(length);
        // Neighbouring bytes differ, so a piece that is shifted or missing where the value is
        // split shows up in the comparison.
        for (uint32_t i = 0; i < length; i++) v[i] = static_cast<uint8_t>(i * 7 + 1);
        ASSERT_EQ(dispatch(setProperty(kWin, 40, 41, v)), 0);
        const HostProperty p = read(40);
        EXPECT_EQ(p.type, 41u);
        // Only whole words are sent: 4073 / 4 * 4 is 4072, so the last byte is dropped, while 72
        // and 4080 go complete.
        ASSERT_EQ(p.value.size(), length / 4 * 4);
        EXPECT_TRUE(std::equal(p.value.begin(), p.value.end(), v.begin()));
    }
    // An icon of 70000 words: above the short form's 65535.
    std::vector<uint32_t> icon(70000);
    // An icon of 264 by 265 needs 69960 words plus these two for its size, 69962 in all. The
    // remaining 38 words must reach the host too, since the whole length is compared.
    icon[0] = 264;
    icon[1] = 265;
    // Multiplying by an odd number modulo 2^32 gives each index its own word, so the check of the
    // last word shows that the tail is in its right place.
    for (size_t i = 2; i < icon.size(); i++) icon[i] = static_cast<uint32_t>(i * 2654435761u);
    ASSERT_EQ(dispatch(setProperty(kWin, 85, 6, words32(icon))), 0);
    const HostProperty p = read(atom("_NET_WM_ICON"));
    ASSERT_EQ(p.words(), icon.size());
    EXPECT_EQ(p.word(69999), icon[69999]);
    EXPECT_EQ(hostErrors(), 0);
}

TEST_F(PropertyReal, LengthZeroDeletesOnTheHostAndInTheCache) {
    desktop(1);
    ASSERT_EQ(dispatch(setProperty(kWin, 39, 31, text("title"))), 0);
    // Checked before the deletion, so that the absence afterwards is the work of the empty value.
    ASSERT_TRUE(read(39).present);
    ASSERT_NE(qorx::cachedWindowProperty(shadow(kWin), 39), nullptr);
    ASSERT_EQ(dispatch(setProperty(kWin, 39, 31, {})), 0);
    EXPECT_FALSE(read(39).present);
    EXPECT_EQ(qorx::cachedWindowProperty(shadow(kWin), 39), nullptr);
    // A property that only the cache holds goes from the cache too.
    ASSERT_EQ(dispatch(setProperty(kWin, 133, 31, text("us"))), 0);
    ASSERT_NE(qorx::cachedWindowProperty(shadow(kWin), 133), nullptr);
    ASSERT_EQ(dispatch(setProperty(kWin, 133, 31, {})), 0);
    EXPECT_EQ(qorx::cachedWindowProperty(shadow(kWin), 133), nullptr);
}

TEST_F(PropertyReal, TheBackdropNamesAHostDrawableOnTheHostRoot) {
    desktop(1);
    const uint32_t backdrop = atom("KPZ_BACKDROP");
    xcb_delete_property(x_, screen_->root, backdrop);
    ASSERT_EQ(dispatch(setProperty(kWin, 70, 31, text("2097151"))), 0);  // 0x1FFFFF: no such drawable
    EXPECT_FALSE(read(screen_->root, backdrop).present);
    // The id travels as decimal text, here "2097168" for 0x200010. The host gets a single 32-bit
    // word with the host's pixmap id, on the root and not on kWin.
    ASSERT_EQ(dispatch(setProperty(kWin, 70, 31, text(std::to_string(kPixmap)))), 0);
    const HostProperty p = read(screen_->root, backdrop);
    ASSERT_TRUE(p.present);
    EXPECT_EQ(p.type, 4u);
    ASSERT_EQ(p.words(), 1u);
    EXPECT_EQ(p.word(0), hostIdOf(RES_PIXMAP, kPixmap));
    xcb_delete_property(x_, screen_->root, backdrop);
    // No reply is awaited after the deletion, so it has to be flushed by hand to leave the buffer.
    xcb_flush(x_);
}

TEST_F(PropertyReal, StatesGoToTheWindowManagerAsRootMessages) {
    desktop(1);
    watchRoot();
    const uint32_t netWmState = atom("_NET_WM_STATE");
    // Iconic: no property, a WM_CHANGE_STATE with 3.
    ASSERT_EQ(dispatch(setProperty(kWin, 73, 73, words32({3, 0}))), 0);
    EXPECT_FALSE(read(atom("WM_STATE")).present);
    // The read() just before does not lose the message: events that arrive along with its reply
    // stay queued in xcb until they are polled.
    std::vector<RootMessage> m = rootMessages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].window, host_);
    EXPECT_EQ(m[0].type, atom("WM_CHANGE_STATE"));
    EXPECT_EQ(m[0].data[0], 3u);

    // Normal: the property and the two removals.
    ASSERT_EQ(dispatch(setProperty(kWin, 73, 73, words32({1, 0}))), 0);
    m = rootMessages();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].type, netWmState);
    // In a _NET_WM_STATE message the first word is the action, 0 to remove and 1 to add, followed
    // by up to two state atoms. That is why both maximized states fit in one message.
    EXPECT_EQ(m[0].data[0], 0u);
    EXPECT_EQ(m[0].data[1], atom("_NET_WM_STATE_FULLSCREEN"));
    EXPECT_EQ(m[1].data[0], 0u);
    EXPECT_EQ(m[1].data[1], atom("_NET_WM_STATE_MAXIMIZED_VERT"));
    EXPECT_EQ(m[1].data[2], atom("_NET_WM_STATE_MAXIMIZED_HORZ"));

    // _NET_WM_STATE {ABOVE, FULLSCREEN} then {ABOVE, HIDDEN}: one removal, one addition.
    ASSERT_EQ(dispatch(setProperty(kWin, 95, 4, words32({105, 104}))), 0);
    m = rootMessages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].data[0], 1u);
    EXPECT_EQ(m[0].data[1], atom("_NET_WM_STATE_ABOVE"));
    EXPECT_EQ(m[0].data[2], atom("_NET_WM_STATE_FULLSCREEN"));
    ASSERT_EQ(dispatch(setProperty(kWin, 95, 4, words32({105, 103}))), 0);
    // Only the difference from the previous list is sent. ABOVE (105) is in both lists and causes
    // nothing, FULLSCREEN (104) is removed first, then HIDDEN (103) is added. An unused second
    // atom is 0.
    m = rootMessages();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].data[0], 0u);
    EXPECT_EQ(m[0].data[1], atom("_NET_WM_STATE_FULLSCREEN"));
    EXPECT_EQ(m[0].data[2], 0u);
    EXPECT_EQ(m[1].data[0], 1u);
    EXPECT_EQ(m[1].data[1], atom("_NET_WM_STATE_HIDDEN"));
    EXPECT_FALSE(read(netWmState).present);
}

TEST_F(PropertyReal, TheDesktopOfAWindowNotShownYetWaitsForItsMapNotify) {
    desktop(1);
    watchRoot();
    const uint32_t desktopAtom = atom("_NET_WM_DESKTOP");
    ASSERT_EQ(dispatch(setProperty(kWin, 113, 6, words32({2}))), 0);
    EXPECT_TRUE(rootMessages().empty());
    // The host's MapNotify of the window (no window manager runs: it maps at once).
    qorx::ShadowWindow* w = shadow(kWin);
    ASSERT_NE(w->qorAdjust, nullptr);
    // 44 bytes is one X SendEvent request: 12 for header, destination and mask, plus the 32-byte
    // event. The message is thus already built and only held back.
    EXPECT_EQ(w->qorAdjust->deferredBytes, 44u);
    // A MapNotify made by hand: code 19, the reporting window at offset 4 and the mapped window at
    // offset 8, both as host ids.
    uint8_t event[32] = {19};
    qorx::xioPut32(event + 4, host_);
    qorx::xioPut32(event + 8, host_);
    qorx::onMapNotify(qorx::gpXio, event);
    std::vector<RootMessage> m = rootMessages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].type, desktopAtom);
    EXPECT_EQ(m[0].window, host_);
    EXPECT_EQ(m[0].data[0], 2u);
    // The held bytes are cleared once sent, so another MapNotify would not repeat the message.
    EXPECT_EQ(w->qorAdjust->deferredBytes, 0u);
    // Shown: at once.
    ASSERT_EQ(dispatch(setProperty(kWin, 113, 6, words32({5}))), 0);
    m = rootMessages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].data[0], 5u);
}

TEST_F(PropertyReal, TheTopLevelSetUpWritesItsProtocolsWithoutCaching) {
    desktop(1);
    // Nothing has set property 74 in this test; creating the top-level in desktop() is enough to
    // put it on the host.
    const HostProperty p = read(atom("WM_PROTOCOLS"));
    ASSERT_EQ(p.words(), 1u);
    EXPECT_EQ(p.type, 4u);
    EXPECT_EQ(p.word(0), atom("WM_DELETE_WINDOW"));
    // The cache stands for what the session sent, so the proxy's own write must leave no entry
    // there.
    EXPECT_EQ(qorx::cachedWindowProperty(shadow(kWin), 74), nullptr);
}

TEST_F(PropertyReal, TheSessionsOwnWriteReportedBackIsNotUploaded) {
    desktop(1);
    uint32_t (*saved)() = qorx::propertyClock;
    qorx::propertyClock = steppedClock;
    clockNow = 5000;
    ASSERT_EQ(dispatch(setProperty(kWin, 39, 31, text("title"))), 0);
    clockNow += 50;
    // Drops whatever was recorded so far, so that the counts below belong to the two calls that
    // follow.
    pio.requests.clear();
    qorx::plChangePropertyReq(pio.pio(), kWin, 39, 31, 8, 5, "title");
    EXPECT_TRUE(pio.requests.empty());
    // Same property, type, length and time, but other text: this one is uploaded, so it is the
    // content that decides, not merely a recent write to the same property.
    qorx::plChangePropertyReq(pio.pio(), kWin, 39, 31, 8, 5, "other");
    EXPECT_EQ(pio.requests.size(), 1u);
    qorx::propertyClock = saved;
}

}  // namespace
