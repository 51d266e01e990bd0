// The host's input devices described to the server, on a prepared Xvfb with xcb and
// xcb-xkb as the reference: minors 59 to 62 carry what GetKeyboardMapping,
// GetModifierMapping, GetPointerMapping and GetPointerControl answer xcb (after xcb
// changed the pointer's mapping and control, so that no default hides a lost
// field), minor 84 carries the XKB GetMap and GetNames answers in the message
// layout (for the default keymap and for two layouts loaded with setxkbmap), the
// modifier rows are kept, and the full-screen toggle keycode follows
// "FullScreenToggleKeySym" from the configuration and the user settings.  End to end,
// the scripted session server sends its visual list to qorcx's table over loopback
// and decodes the description it gets back with decoders of its own.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>
// xcb/xkb.h names a field "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/user_settings.h"
#include "engine/xconfig.h"
#include "prepare_fixture.h"
#include "proxy/display/input_map.h"
#include "proxy/display/visual_map.h"
#include "proxy/engine/qorx_handlers.h"
#include "support/fake_server.h"
#include "support/plova_dispatch.h"
#include "support/plova_requests.h"
#include "support/plova_session.h"
#include "support/test_util.h"
#include "support/xvfb_server.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the low 16 bits in little-endian order and drops higher bits, so 0x0123 becomes the
// bytes 23 01.
void put16(Bytes* b, uint32_t v) {
    b->push_back(uint8_t(v));
    b->push_back(uint8_t(v >> 8));
}
// Low half first, so the four bytes also come out little-endian: 0x01020304 is appended as 04 03
// 02 01.
void put32(Bytes* b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// The whole wire reply xcb hands out (32 + 4 x length bytes).
template <typename Reply>
Bytes rawReply(const Reply* r) {
    // An xcb reply is one block, its 32-byte head followed directly by the variable part, so it
    // can be copied as flat bytes. The caller still owns the reply and frees it.
    const auto* p = reinterpret_cast<const uint8_t*>(r);
    return Bytes(p, p + 32 + 4 * size_t(r->length));
}

// A second connection to the same Xvfb, independent of the one the tested code uses. It owns the
// connection and is not copyable, because a copy would disconnect it twice. xcb_connect gives a
// connection object even on failure, so the fixture asks xcb_connection_has_error before using it.
struct Xcb {
    explicit Xcb(const std::string& display) : c(xcb_connect(display.c_str(), nullptr)) {}
    ~Xcb() { xcb_disconnect(c); }
    Xcb(const Xcb&) = delete;
    Xcb& operator=(const Xcb&) = delete;
    // A round trip: the server handles a connection's requests in order, so once this reply is
    // back, earlier requests without a reply have taken effect. Without it the other connection
    // could still read the old state.
    void sync() { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }
    const xcb_setup_t* setup() const { return xcb_get_setup(c); }
    // The keyboard mapping of the whole keycode range: (keysyms per keycode, keysyms).
    std::pair<uint8_t, std::vector<uint32_t>> keyboard() {
        const xcb_setup_t* s = setup();
        auto* r = xcb_get_keyboard_mapping_reply(
            c, xcb_get_keyboard_mapping(c, s->min_keycode, uint8_t(s->max_keycode - s->min_keycode + 1)), nullptr);
        std::pair<uint8_t, std::vector<uint32_t>> out;
        // On failure the width stays 0 and the list empty. The callers below test the width before
        // they divide by it or walk the rows.
        if (!r) return out;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r);
        out.first = r->keysyms_per_keycode;
        out.second.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(r));
        free(r);
        return out;
    }
    // The first keycode that carries `sym`, -1 for none.
    int firstKeycodeOf(uint32_t sym) {
        // The keysyms lie in rows of w per keycode, starting at min_keycode. With w = 7 and
        // min_keycode 8, a match at index 15 is in row 15 / 7 = 2, which is keycode 10.
        const auto [w, syms] = keyboard();
        for (size_t i = 0; w && i < syms.size(); i++)
            if (syms[i] == sym) return setup()->min_keycode + int(i / w);
        return -1;
    }
    // The last keycode without any keysym.
    int lastFreeKeycode() {
        // Walks down from max_keycode and takes the first row whose w entries are all 0. Gives -1
        // if no row is empty or the mapping could not be read.
        const auto [w, syms] = keyboard();
        for (int kc = setup()->max_keycode; w && kc >= setup()->min_keycode; kc--) {
            bool empty = true;
            for (int j = 0; j < w; j++) empty = empty && syms[size_t(kc - setup()->min_keycode) * w + j] == 0;
            if (empty) return kc;
        }
        return -1;
    }
    // Replaces the whole row of one keycode, keeping the current width: `sym` goes in the first
    // column and 0 in the others. A `sym` of 0 therefore empties the key. The sync makes the
    // change visible to the other connection before this returns.
    void setKey(int keycode, uint32_t sym) {
        const auto [w, syms] = keyboard();
        std::vector<uint32_t> row(w, 0);
        if (w) row[0] = sym;
        xcb_change_keyboard_mapping(c, 1, xcb_keycode_t(keycode), w, row.data());
        sync();
    }
    xcb_connection_t* c;
};

// One Xvfb serves the whole suite, while each test gets a newly prepared display and its own xcb
// connection. Server state such as the keymap outlives a test, so a test that changes it has to
// put it back.
class InputMapReal : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        xvfb = new qortest::XvfbServer;
        // By default an X server resets when its last client leaves. With -noreset it keeps
        // running with its state while the connections of one test close and those of the next
        // open.
        if (!xvfb->start({"-noreset"})) {
            // The null pointer is what SetUp checks, so each test fails there with a clear
            // assertion instead of connecting to a server that never started.
            delete xvfb;
            xvfb = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete xvfb;
        xvfb = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(xvfb, nullptr);
        prepared_ = std::make_unique<qorxtest::PreparedDisplay>(xvfb->display());
        ASSERT_TRUE(prepared_->ok) << prepared_->error;
        xcb_ = std::make_unique<Xcb>(xvfb->display());
        ASSERT_FALSE(xcb_connection_has_error(xcb_->c));
    }
    // Both connections close first; then the configuration is reloaded without a root and the user
    // settings are dropped, so the values set by the toggle test do not reach a later test.
    void TearDown() override {
        xcb_.reset();
        prepared_.reset();
        XCONFIGsetRoot(nullptr);
        XCONFIGload();
        SETTINGScleanup();
    }
    std::vector<Bytes>& sent() { return pio_.requests; }

    static qortest::XvfbServer* xvfb;
    std::unique_ptr<qorxtest::PreparedDisplay> prepared_;
    std::unique_ptr<Xcb> xcb_;
    qortest::RecordingPio pio_;
};
qortest::XvfbServer* InputMapReal::xvfb = nullptr;

TEST_F(InputMapReal, MappingMessagesCarryWhatXcbReads) {
    xcb_connection_t* c = xcb_->c;
    // Non-default pointer state: buttons 1 and 3 swapped, acceleration 7/3, threshold 9.
    auto* pm = xcb_get_pointer_mapping_reply(c, xcb_get_pointer_mapping(c), nullptr);
    ASSERT_NE(pm, nullptr);
    std::vector<uint8_t> buttons(xcb_get_pointer_mapping_map(pm), xcb_get_pointer_mapping_map(pm) + pm->map_len);
    free(pm);
    ASSERT_GE(buttons.size(), 3u);
    std::vector<uint8_t> swapped = buttons;
    std::swap(swapped[0], swapped[2]);
    free(xcb_set_pointer_mapping_reply(c, xcb_set_pointer_mapping(c, uint8_t(swapped.size()), swapped.data()), nullptr));
    xcb_change_pointer_control(c, 7, 3, 9, 1, 1);
    xcb_->sync();

    // Round 0 compares the changed pointer state, round 1 the restored one. Both rounds read the
    // expected values back through xcb instead of assuming them.
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        // Emptied in each round, so that indices 0 to 3 below match the order of the four calls:
        // pointer mapping, pointer control, keyboard, modifiers.
        sent().clear();
        EXPECT_EQ(qorx::sendHostPointerMapping(pio_.pio()), 1);
        EXPECT_EQ(qorx::sendHostPointerControl(pio_.pio()), 1);
        const xcb_setup_t* s = xcb_->setup();
        EXPECT_EQ(qorx::sendHostKeyboardMapping(pio_.pio(), s->min_keycode, s->max_keycode), 1);
        qorx::sendHostModifierMapping(pio_.pio());
        ASSERT_EQ(sent().size(), 4u);

        auto* p = xcb_get_pointer_mapping_reply(c, xcb_get_pointer_mapping(c), nullptr);
        ASSERT_NE(p, nullptr);
        Bytes expected = {128, 61};
        // The length counts 4-byte words: two for the 8-byte head, plus the button map rounded up.
        // With 10 buttons that is 3 + 2 = 5 words, or 20 bytes, the last two being padding.
        put16(&expected, (p->map_len + 3) / 4 + 2);
        expected.insert(expected.end(), {p->map_len, 0, 0, 0});
        expected.insert(expected.end(), xcb_get_pointer_mapping_map(p), xcb_get_pointer_mapping_map(p) + p->map_len);
        while (expected.size() % 4) expected.push_back(0);
        EXPECT_EQ(qortest::plova::hex(sent()[0]), qortest::plova::hex(expected));
        if (round == 0) {
            // Proves that the swap took effect. Had the server refused it, the comparison above
            // would still pass, but on the default mapping only.
            EXPECT_EQ(xcb_get_pointer_mapping_map(p)[0], swapped[0]);
        }
        free(p);

        auto* pc = xcb_get_pointer_control_reply(c, xcb_get_pointer_control(c), nullptr);
        ASSERT_NE(pc, nullptr);
        // A fixed size of 3 words: these 4 bytes, three 16-bit values and a 16-bit zero make 12
        // bytes.
        expected = {128, 62, 3, 0};
        put16(&expected, pc->acceleration_numerator);
        put16(&expected, pc->acceleration_denominator);
        put16(&expected, pc->threshold);
        put16(&expected, 0);
        EXPECT_EQ(sent()[1], expected);
        if (round == 0) {
            EXPECT_EQ(pc->acceleration_numerator, 7);
        }
        free(pc);

        auto* km = xcb_get_keyboard_mapping_reply(
            c, xcb_get_keyboard_mapping(c, s->min_keycode, uint8_t(s->max_keycode - s->min_keycode + 1)), nullptr);
        ASSERT_NE(km, nullptr);
        expected = {128, 59};
        // Each keysym is one word, so the reply's length is also the number of keysyms. The 3
        // added words are the 12-byte head, which ends with that same number as 32 bits.
        put16(&expected, km->length + 3);
        expected.insert(expected.end(), {s->min_keycode, km->keysyms_per_keycode, 0, 0});
        put32(&expected, km->length);
        const Bytes raw = rawReply(km);
        expected.insert(expected.end(), raw.begin() + 32, raw.end());
        EXPECT_EQ(sent()[2], expected);
        free(km);

        auto* mm = xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr);
        ASSERT_NE(mm, nullptr);
        const uint8_t per = mm->keycodes_per_modifier;
        const uint8_t* codes = xcb_get_modifier_mapping_keycodes(mm);
        expected = {128, 60};
        // Eight modifiers with `per` keycodes each take 8 x per bytes, or 2 x per words, after a
        // head of 2 words. With per = 4 the message is 10 words.
        put16(&expected, 2u * per + 2);
        expected.insert(expected.end(), {per, 0, 0, 0});
        expected.insert(expected.end(), codes, codes + 8 * per);
        EXPECT_EQ(sent()[3], expected);
        // An ASSERT, because the next line reads 8 x per bytes from the kept rows and must not run
        // with a different width.
        ASSERT_EQ(qorx::modifierKeycodesPerRow, per);
        EXPECT_EQ(Bytes(qorx::modifiers, qorx::modifiers + 8 * per), Bytes(codes, codes + 8 * per));
        free(mm);

        // Back to what the server had: the second round reads the defaults.
        free(xcb_set_pointer_mapping_reply(c, xcb_set_pointer_mapping(c, uint8_t(buttons.size()), buttons.data()),
                                           nullptr));
        xcb_change_pointer_control(c, 2, 1, 4, 1, 1);
        xcb_->sync();
    }
}

// The two XKB messages xcb-xkb's answers make in the message layout.
std::vector<Bytes> xkbReference(xcb_connection_t* c) {
    // Returns early with fewer than two messages if a reply is missing; the caller asserts the
    // count before it indexes.
    std::vector<Bytes> out;
    // XKB requires each client to negotiate the version before its other requests, so this must
    // come first on the connection.
    free(xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, 1, 0), nullptr));
    auto* m = xcb_xkb_get_map_reply(
        c, xcb_xkb_get_map(c, XCB_XKB_ID_USE_CORE_KBD, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), nullptr);
    if (!m) return out;
    Bytes raw = rawReply(m);
    free(m);
    // The words after the 32-byte head. The fixed part of a GetMap reply runs on to byte 40, so
    // two of them belong to it and n - 2 are left for the map data.
    const uint32_t n = uint32_t((raw.size() - 32) / 4);
    Bytes map = {128, 84};
    // The total in words: 12 bytes of head, 30 bytes from the reply, 2 zeros and 4n - 8 bytes of
    // map data add up to 4n + 36 bytes, which is n + 9 words.
    put16(&map, n + 9);
    put32(&map, n - 2);
    map.insert(map.end(), {0, 0, 1, 0});
    // Byte 37 is padding in the GetMap reply, so its value carries no meaning; the expected
    // message has 0 there.
    raw[37] = 0;
    map.insert(map.end(), raw.begin() + 10, raw.begin() + 40);
    map.insert(map.end(), {0, 0});
    map.insert(map.end(), raw.begin() + 40, raw.end());
    out.push_back(map);

    auto* names = xcb_xkb_get_names_reply(c, xcb_xkb_get_names(c, XCB_XKB_ID_USE_CORE_KBD, 0x2C0), nullptr);
    if (!names) return out;
    raw = rawReply(names);
    free(names);
    const uint32_t k = uint32_t((raw.size() - 32) / 4);
    Bytes msg = {128, 84};
    // The 8 bytes written here replace the reply's first 8, so the message is as long as the
    // reply: 32 + 4k bytes, or k + 8 words.
    put16(&msg, k + 8);
    put32(&msg, k);
    msg.insert(msg.end(), raw.begin() + 8, raw.end());
    out.push_back(msg);
    return out;
}

TEST_F(InputMapReal, KeyboardMapAndNamesAreTheXkbAnswersInTheMessageLayout) {
    ASSERT_TRUE(xdt.supportXKB);
    struct Layout {
        const char* what;
        const char* command;  // run before, on the Xvfb
    };
    const Layout layouts[] = {{"the server's keymap", nullptr}, {"us and ru", "setxkbmap -layout us,ru"}};
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.what);
        if (l.command) {
            // The keymap changes while the prepared display stays connected, so the second row
            // also shows that the relay reads the map anew on each call.
            ASSERT_EQ(qortest::runCommand("DISPLAY=" + xvfb->display() + " " + l.command, nullptr), 0);
        }
        sent().clear();
        qorx::relayHostKeyboardMap(pio_.pio());
        const std::vector<Bytes> expected = xkbReference(xcb_->c);
        ASSERT_EQ(expected.size(), 2u);
        ASSERT_EQ(sent().size(), 2u);
        EXPECT_EQ(sent()[0].size(), expected[0].size());
        // Compared as a plain condition, so that a mismatch does not print two whole keymaps.
        EXPECT_TRUE(sent()[0] == expected[0]) << "keyboard map differs";
        EXPECT_TRUE(sent()[1] == expected[1]) << "key names differ";
        EXPECT_EQ(sent()[0].size(), size_t(sent()[0][2] | sent()[0][3] << 8) * 4) << "the length counts the message";
        EXPECT_EQ(sent()[1].size(), size_t(sent()[1][2] | sent()[1][3] << 8) * 4);
    }
    // The server keeps its keymap between tests, so the two-layout map must not be left behind.
    ASSERT_EQ(qortest::runCommand("DISPLAY=" + xvfb->display() + " setxkbmap -layout us", nullptr), 0);
}

TEST_F(InputMapReal, ToggleKeycodeFollowsTheSetting) {
    // The three keycodes are looked up before any row edits the mapping. The local `free` hides
    // the C function of that name in this test.
    const int f11 = xcb_->firstKeycodeOf(qorx::kToggleKeySymF11);
    const int escape = xcb_->firstKeycodeOf(0xFF1B);
    const int free = xcb_->lastFreeKeycode();
    ASSERT_GT(f11, 0);
    ASSERT_GT(escape, 0);
    ASSERT_GT(free, 0);
    enum : int { kF11 = -1, kSun = -2, kEscape = -3 };
    struct Row {
        const char* what;
        const char* config;  // "FullScreenToggleKeySym" of the configuration (null: absent)
        const char* user;    // of settings.jcfg (null: absent)
        bool sunF36;         // SunF36 on a free keycode
        // The keycode noted before the call. Where 77 is both former and expected, the row shows
        // that the call leaves the old value alone.
        int former;
        int expected;
        uint32_t keysym;
    };
    // SunF36 wins over F11 when both keys exist, so the second and fifth rows end on the same
    // keycode. Only the keysym column tells whether the configuration or the user setting was
    // used.
    const Row rows[] = {
        {"F11 without SunF36", "ffc8", nullptr, false, 0, kF11, 0xFFC8},
        {"F11 with SunF36: the SunF36 key", "ffc8", nullptr, true, 0, kSun, 0xFFC8},
        {"the default keysym: no keycode noted", nullptr, nullptr, true, 77, 77, 0xFFFFFFFF},
        {"another keysym", "ff1b", nullptr, true, 0, kEscape, 0xFF1B},
        {"the user setting first", "ffc8", "1005ff10", true, 0, kSun, 0x1005FF10},
        {"an empty user setting falls back", "ff1b", "", true, 0, kEscape, 0xFF1B},
        {"keysym 0 matches no empty entry", "0", nullptr, false, 77, 77, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Written in each row, also with 0, so that a SunF36 key from the row before does not
        // remain.
        xcb_->setKey(free, r.sunF36 ? qorx::kToggleKeySymSunF36 : 0);
        cJSON* cfg = cJSON_CreateObject();
        if (r.config) cJSON_AddStringToObject(cfg, "FullScreenToggleKeySym", r.config);
        XCONFIGsetRoot(cfg);
        XCONFIGload();
        // Dropped before the row's own value is set, so a user setting from an earlier row cannot
        // win over this row's configuration.
        SETTINGScleanup();
        (void)SETTINGSgetItem(nullptr);
        if (r.user) SETTINGSsetItem("FullScreenToggleKeySym", cJSON_CreateString(r.user));
        qorx::fullScreenToggleKeycode = uint8_t(r.former);
        const xcb_setup_t* s = xcb_->setup();
        EXPECT_EQ(qorx::sendHostKeyboardMapping(pio_.pio(), s->min_keycode, s->max_keycode), 1);
        EXPECT_EQ(qorx::nFullScreenToggleKeySym, r.keysym);
        const int want = r.expected == kF11 ? f11 : r.expected == kSun ? free : r.expected == kEscape ? escape : r.expected;
        EXPECT_EQ(qorx::fullScreenToggleKeycode, want);
    }
    xcb_->setKey(free, 0);
}

using Json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// Gives -1 for a missing or non-numeric field, which keeps it apart from a real 0.
int num(const cJSON* o, const char* key) {
    const cJSON* v = cJSON_GetObjectItem(o, key);
    return cJSON_IsNumber(v) ? v->valueint : -1;
}
std::vector<uint32_t> numbers(const cJSON* array) {
    std::vector<uint32_t> out;
    // Reads valuedouble because valueint is an int and cannot hold values above 0x7FFFFFFF, while
    // a double holds every 32-bit value exactly. A null array gives an empty list.
    for (const cJSON* v = array ? array->child : nullptr; v; v = v->next) out.push_back(uint32_t(v->valuedouble));
    return out;
}

TEST_F(InputMapReal, TheServersVisualListIsAnsweredWithTheHostsDevices) {
    // One TrueColor visual; the server waits for the modifier mapping and the closing
    // status message.
    qortest::FakeSessionServer server(
        "[{\"op\":\"send\",\"packets\":[{\"opcode\":101,\"visuals\":[{\"id\":4660,\"class\":4,\"bits\":8,"
        "\"entries\":256,\"depth\":24,\"red\":16711680,\"green\":65280,\"blue\":255}]}]},"
        "{\"op\":\"expect\",\"minor\":60,\"timeout\":60},{\"op\":\"requests\",\"count\":1,\"timeout\":60},"
        "{\"op\":\"close\"}]");
    {
        // The wait is inside the session's scope, so the session stays up until the scripted
        // server has finished; the log is read only after the session is gone.
        qortest::PlovaSession session(server.port(), &qorx::qorxHandlerLayer());
        ASSERT_TRUE(session.ok());
        EXPECT_EQ(server.wait(std::chrono::seconds(90)), 0);
    }
    (void)qortest::drainSignals();
    std::vector<Json> requests;
    for (const auto& line : server.logLines()) {
        Json j(cJSON_Parse(line.c_str()), cJSON_Delete);
        if (!j) continue;
        // Detaching moves the request out of its log line, so it survives when `j` is deleted at
        // the end of the iteration. The vector then owns it, and `keys` below points into it.
        if (cJSON* r = cJSON_DetachItemFromObject(j.get(), "request")) requests.emplace_back(r, cJSON_Delete);
    }
    std::vector<std::string> order;
    const cJSON* keys = nullptr;
    for (const Json& r : requests) {
        const int minor = num(r.get(), "minor");
        if (minor == 38) order.push_back("38/" + std::to_string(num(r.get(), "code")));
        if (minor == 84) {
            const cJSON* kind = cJSON_GetObjectItem(r.get(), "kind");
            order.push_back(std::string("84 ") + (cJSON_IsString(kind) ? kind->valuestring : "?"));
            EXPECT_EQ(cJSON_GetObjectItem(r.get(), "error"), nullptr);
            EXPECT_EQ(num(r.get(), "decoded"), num(r.get(), "n_bytes")) << "the blocks take the announced bytes";
        }
        if (minor >= 59 && minor <= 62) order.push_back(std::to_string(minor));
        if (minor == 59) keys = r.get();
    }
    // Compares the whole sequence of the minors collected above, so a missing, repeated or
    // misplaced message fails. The device descriptions must lie between status 38/8 and the
    // closing 38/9, with the XKB map and names before the core mappings.
    EXPECT_EQ(order, (std::vector<std::string>{"38/8", "84 map", "84 names", "61", "62", "59", "60", "38/9"}));
    // 4660 is the visual id in the server's script; a nonzero result means it was matched to a
    // visual of the host.
    EXPECT_NE(qorx::visualRemoteToHost(4660), 0u);
    ASSERT_NE(keys, nullptr);
    const auto [w, syms] = xcb_->keyboard();
    EXPECT_EQ(num(keys, "width"), w);
    EXPECT_EQ(num(keys, "first"), xcb_->setup()->min_keycode);
    EXPECT_EQ(numbers(cJSON_GetObjectItem(keys, "syms")), syms);
}

}  // namespace
