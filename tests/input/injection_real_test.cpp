// Key and pointer input from the GUI's calls to the bytes the scripted server
// receives and decodes; the Ctrl+Alt+Delete sequence with its pause, its gate and its
// order against pointer events from another thread; the key codes it uses in the X
// server's default keymap (Xvfb).
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/desktop.h"
#include "engine/session_calls.h"
#include "input/injection.h"
#include "input/input_install.h"
#include "support/fake_server.h"
#include "support/notify_session.h"
#include "support/xvfb_server.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string hexOf(const uint8_t* data, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; i++) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// What reached the hand-over to the engine, in order, with the time it arrived.  The
// record is kept and forwarded under one mutex, so the order kept here is the order
// of the engine's queue.
struct Handed {
    Clock::time_point t;
    std::string what;  // the ready-made request's bytes, or "pointer TYPE X Y"
};
std::mutex seamMutex;
std::condition_variable seamChanged;
std::vector<Handed> seam;

void recordingNotify(PioPtr pio, const EngineNotify* n) {
    std::lock_guard<std::mutex> g(seamMutex);
    Handed h{Clock::now(), ""};
    if (n->type == GUI_FORWARD_TO_PROXY || n->type == DATA_BUF) {
        auto* b = static_cast<DynaBuf>(n->u.ptr);
        h.what = hexOf(b->buf, bufLen(b));
    } else if (n->type == GUI_POINTER_EVENT) {
        h.what = "pointer " + std::to_string(n->u.pointer.type) + " " + std::to_string(n->u.pointer.x) + " " +
                 std::to_string(n->u.pointer.y);
    } else {
        h.what = "code " + std::to_string(n->type);
    }
    seam.push_back(h);
    engine_notify_held(pio, n);
    seamChanged.notify_all();
}

std::vector<Handed> seamCopy() {
    std::lock_guard<std::mutex> g(seamMutex);
    return seam;
}

// The request hex of a pointer event as the protocol lays it out.
std::string pointerHex(int minor, int x, int y) {
    uint8_t b[8] = {128, static_cast<uint8_t>(minor), 2, 0, static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8),
                    static_cast<uint8_t>(y), static_cast<uint8_t>(y >> 8)};
    return hexOf(b, 8);
}

// A decoded field as JSON text ("3", "true", "-5").
std::string field(const qortest::LoggedRequests& log, size_t i, const char* key) {
    const cJSON* v = cJSON_GetObjectItem(log.at(i), key);
    if (!v) return "(none)";
    char* text = cJSON_PrintUnformatted(v);
    std::string out = text ? text : "";
    free(text);
    return out;
}

// The input calls installed, a hand-over that records, input enabled.
class InputCalls : public ::testing::Test {
protected:
    void SetUp() override {
        {
            std::lock_guard<std::mutex> g(seamMutex);
            seam.clear();
        }
        guiSessionCalls = GuiSessionCalls{};
        inputInstall();
        inputSetNotify(recordingNotify);
        xdt.input_enabled = 1;
    }
    void TearDown() override {
        inputSetNotify(nullptr);
        xdt.input_enabled = 0;
        guiSessionCalls = GuiSessionCalls{};
    }
    static std::string requests(int count) {
        return "[{\"op\":\"requests\",\"count\":" + std::to_string(count) + ",\"timeout\":20}]";
    }
    // Ctrl+Alt+Delete as the main window sends it: under the read side of the lock.
    static void controlAltDelete() {
        PioPtr pio = pioGet();
        guiSessionCalls.qorSendControlAltDelete(pio);
        pioCleanupRelease(&pio);
    }
};

TEST_F(InputCalls, InstallerFillsTheInputEntriesOnly) {
    const GuiSessionCalls& c = guiSessionCalls;
    EXPECT_EQ(c.engineSendKeyPress, engineSendKeyPress);
    EXPECT_EQ(c.engineSendKeyRelease, engineSendKeyRelease);
    EXPECT_EQ(c.engineSendButtonPress, engineSendButtonPress);
    EXPECT_EQ(c.engineSendButtonRelease, engineSendButtonRelease);
    EXPECT_EQ(c.engineSendMouseMove, engineSendMouseMove);
    EXPECT_EQ(c.qorSendControlAltDelete, qorSendControlAltDelete);
    // The device layer's entries are its own installer's.
    EXPECT_EQ(c.KpzDoMouseMove, nullptr);
    EXPECT_EQ(c.getSelection, nullptr);
    EXPECT_EQ(c.selectionClear, nullptr);
    EXPECT_EQ(c._paste, nullptr);
    EXPECT_EQ(c._pasteImage, nullptr);
    EXPECT_EQ(c.watermarkText, nullptr);
}

// Every GUI call through the session calls, in one session: the bytes the server
// receives in call order and the fields its own decoder reads; the calls that send
// nothing do not even reach the engine.
TEST_F(InputCalls, GuiCallsBecomeRequests) {
    struct Row {
        const char* name;
        std::function<void()> call;
        std::string hex;  // "" = nothing sent
        std::vector<std::pair<const char*, std::string>> decoded;
    };
    const GuiSessionCalls& c = guiSessionCalls;
    const std::vector<Row> rows = {
        {"button 3 press", [&] { c.engineSendButtonPress(3, 10, 20); }, "801502000a001400",
         {{"button", "3"}, {"pressed", "true"}, {"x", "10"}, {"y", "20"}}},
        {"button 3 release", [&] { c.engineSendButtonRelease(3, 10, 20); }, "801a02000a001400",
         {{"button", "3"}, {"pressed", "false"}, {"x", "10"}, {"y", "20"}}},
        {"button 0 press", [&] { c.engineSendButtonPress(0, 1, 1); }, "", {}},
        {"button 0 release", [&] { c.engineSendButtonRelease(0, 1, 1); }, "", {}},
        {"button 6 press", [&] { c.engineSendButtonPress(6, 1, 1); }, "", {}},
        {"button 6 release", [&] { c.engineSendButtonRelease(6, 1, 1); }, "", {}},
        {"button 8 press", [&] { c.engineSendButtonPress(8, 1, 1); }, "", {}},
        {"button -1 release", [&] { c.engineSendButtonRelease(-1, 1, 1); }, "", {}},
        {"button 1 press", [&] { c.engineSendButtonPress(1, -3, 4); }, "80130200fdff0400",
         {{"button", "1"}, {"pressed", "true"}, {"x", "-3"}, {"y", "4"}}},
        {"wheel down press", [&] { c.engineSendButtonPress(5, 0, 0); }, "8017020000000000",
         {{"button", "5"}, {"pressed", "true"}}},
        {"wheel down release", [&] { c.engineSendButtonRelease(5, 0, 0); }, "801c020000000000",
         {{"button", "5"}, {"pressed", "false"}}},
        {"button 1 release", [&] { c.engineSendButtonRelease(1, 0, 0); }, "8018020000000000",
         {{"button", "1"}, {"pressed", "false"}}},
        {"motion past 16 bits", [&] { c.engineSendMouseMove(-1, 70000); }, "80090200ffff7011",
         {{"x", "65535"}, {"y", "4464"}}},
        {"key press", [&] { c.engineSendKeyPress(38, -5, 7, 1); }, "803903002600fbff07000100",
         {{"key", "38"}, {"x", "-5"}, {"y", "7"}, {"state", "1"}}},
        {"key release, state past 16 bits", [&] { c.engineSendKeyRelease(38, -1, -1, 0x10004); },
         "803a03002600ffffffff0400", {{"key", "38"}, {"x", "-1"}, {"y", "-1"}, {"state", "4"}}},
        {"pointer event, type past 8 bits", [] { engineSendPointerEvent(0x109, 0x12345, -2); }, "800902004523feff",
         {{"x", "9029"}, {"y", "65534"}}},
    };
    int sent = 0;
    for (const Row& r : rows) sent += !r.hex.empty();
    qortest::FakeSessionServer server(requests(sent));
    ASSERT_GT(server.port(), 0);
    qortest::NotifySession session(server.port());
    ASSERT_TRUE(session.ok());
    session.start();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const size_t before = seamCopy().size();
        r.call();
        EXPECT_EQ(seamCopy().size(), before + (r.hex.empty() ? 0 : 1));
    }
    // The pointer entries hand over the type in 8 bits and x and y in 16.
    std::vector<std::string> pointers;
    for (const Handed& h : seamCopy())
        if (h.what.compare(0, 8, "pointer ") == 0) pointers.push_back(h.what);
    ASSERT_GE(pointers.size(), 2u);
    EXPECT_EQ(pointers[pointers.size() - 2], "pointer 9 65535 4464");
    EXPECT_EQ(pointers.back(), "pointer 9 9029 65534");
    ASSERT_EQ(server.wait(std::chrono::seconds(30)), 0);
    qortest::LoggedRequests log(server);
    ASSERT_EQ(log.size(), static_cast<size_t>(sent));
    size_t i = 0;
    for (const Row& r : rows) {
        if (r.hex.empty()) continue;
        SCOPED_TRACE(r.name);
        EXPECT_EQ(log.hex(i), r.hex);
        for (const auto& [key, value] : r.decoded) EXPECT_EQ(field(log, i, key), value) << key;
        i++;
    }
}

// The key requests of Ctrl+Alt+Delete, as the protocol lays them out: Control_L,
// Alt_L with Control held, Delete with both held, then the releases backwards; x and y
// 0xFFFF.
const std::vector<std::string> kSequence = {
    "803903002500ffffffff0000", "803903004000ffffffff0400", "803903007700ffffffff0c00",
    "803a03007700ffffffff0c00", "803a03004000ffffffff0400", "803a03002500ffffffff0000",
};

bool isKey(const std::string& what) { return what.compare(0, 4, "8039") == 0 || what.compare(0, 4, "803a") == 0; }

TEST_F(InputCalls, ControlAltDeleteSequence) {
    qortest::FakeSessionServer server(requests(6));
    ASSERT_GT(server.port(), 0);
    qortest::NotifySession session(server.port());
    ASSERT_TRUE(session.ok());
    session.start();
    controlAltDelete();
    const std::vector<Handed> handed = seamCopy();
    ASSERT_EQ(handed.size(), 6u);
    for (size_t i = 0; i < 6; i++) EXPECT_EQ(handed[i].what, kSequence[i]) << i;
    // The releases are handed over at least 20 ms after the last press.
    EXPECT_GE(handed[3].t - handed[2].t, std::chrono::milliseconds(20));
    ASSERT_EQ(server.wait(std::chrono::seconds(30)), 0);
    qortest::LoggedRequests log(server);
    ASSERT_EQ(log.size(), 6u);
    const int keys[6] = {37, 64, 119, 119, 64, 37}, states[6] = {0, 4, 12, 12, 4, 0};
    for (size_t i = 0; i < 6; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log.hex(i), kSequence[i]);
        EXPECT_EQ(log.minor(i), i < 3 ? 57 : 58);
        EXPECT_EQ(log.num(i, "key"), keys[i]);
        EXPECT_EQ(log.num(i, "state"), states[i]);
        EXPECT_EQ(log.num(i, "x"), -1);
        EXPECT_EQ(log.num(i, "y"), -1);
    }
}

// Without a session, or with input not enabled, no key of the sequence (nor a single
// key) is handed over or sent; the pointer motion behind them still goes out first.
TEST_F(InputCalls, NoKeysWhenInputIsOff) {
    struct Row {
        const char* name;
        bool session;
        bool enabled;
    } rows[] = {{"input not enabled", true, false}, {"no session", false, true}, {"neither", false, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        {
            std::lock_guard<std::mutex> g(seamMutex);
            seam.clear();
        }
        xdt.input_enabled = r.enabled ? 1 : 0;
        if (!r.session) {
            controlAltDelete();
            qorSendSingleKey(nullptr, 1, 38, 0);
            EXPECT_TRUE(seamCopy().empty());
            continue;
        }
        qortest::FakeSessionServer server(requests(1));
        ASSERT_GT(server.port(), 0);
        qortest::NotifySession session(server.port());
        ASSERT_TRUE(session.ok());
        session.start();
        controlAltDelete();
        qorSendSingleKey(session.pio(), 1, 38, 0);
        guiSessionCalls.engineSendMouseMove(5, 6);
        const std::vector<Handed> handed = seamCopy();
        ASSERT_EQ(handed.size(), 1u);
        EXPECT_EQ(handed[0].what, "pointer 9 5 6");
        ASSERT_EQ(server.wait(std::chrono::seconds(30)), 0);
        qortest::LoggedRequests log(server);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log.hex(0), "8009020005000600");
    }
}

// Pointer motion from a second GUI-side thread while the sequence pauses: every
// request reaches the server in the order it was handed over, the keys in their own
// order, the motions in theirs, the motions started after the presses behind them.
TEST_F(InputCalls, PointerEventsKeepTheirOrderAroundTheSequence) {
    constexpr int kMotions = 200;
    qortest::FakeSessionServer server(requests(6 + kMotions + 2));
    ASSERT_GT(server.port(), 0);
    qortest::NotifySession session(server.port());
    ASSERT_TRUE(session.ok());
    session.start();
    guiSessionCalls.engineSendMouseMove(1000, 1000);
    std::thread mover([] {
        {
            // Starts once the three presses are handed over.
            std::unique_lock<std::mutex> g(seamMutex);
            const bool pressed = seamChanged.wait_for(g, std::chrono::seconds(20), [] {
                int keys = 0;
                for (const Handed& h : seam) keys += isKey(h.what);
                return keys >= 3;
            });
            if (!pressed) return;
        }
        for (int i = 0; i < kMotions; i++) guiSessionCalls.engineSendMouseMove(i, i + 1);
    });
    controlAltDelete();
    mover.join();
    guiSessionCalls.engineSendMouseMove(2000, 2000);

    const std::vector<Handed> handed = seamCopy();
    ASSERT_EQ(handed.size(), static_cast<size_t>(6 + kMotions + 2));
    EXPECT_EQ(handed.front().what, "pointer 9 1000 1000");
    EXPECT_EQ(handed.back().what, "pointer 9 2000 2000");
    std::vector<std::string> keys, motions;
    size_t thirdPress = 0;
    for (size_t i = 0; i < handed.size(); i++) {
        if (isKey(handed[i].what)) {
            keys.push_back(handed[i].what);
            if (keys.size() == 3) thirdPress = i;
        } else if (i != 0 && i + 1 != handed.size()) {
            motions.push_back(handed[i].what);
            EXPECT_GT(i, thirdPress) << "motion " << motions.size() << " before the presses";
        }
    }
    EXPECT_EQ(keys, kSequence);
    ASSERT_EQ(motions.size(), static_cast<size_t>(kMotions));
    for (int i = 0; i < kMotions; i++)
        EXPECT_EQ(motions[i], "pointer 9 " + std::to_string(i) + " " + std::to_string(i + 1)) << i;

    ASSERT_EQ(server.wait(std::chrono::seconds(30)), 0);
    qortest::LoggedRequests log(server);
    ASSERT_EQ(log.size(), handed.size());
    for (size_t i = 0; i < handed.size(); i++) {
        const std::string& w = handed[i].what;
        if (isKey(w)) {
            EXPECT_EQ(log.hex(i), w) << i;
        } else {
            int type = 0, x = 0, y = 0;
            ASSERT_EQ(sscanf(w.c_str(), "pointer %d %d %d", &type, &x, &y), 3) << w;
            EXPECT_EQ(log.hex(i), pointerHex(type, x, y)) << i;
        }
    }
}

// The key codes of the sequence name Control_L, Alt_L and Delete in the X server's
// default keymap.
TEST(DefaultKeymap, SequenceKeyCodes) {
    qortest::XvfbServer xvfb;
    ASSERT_TRUE(xvfb.start({"-noreset"})) << xvfb.log();
    xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    struct Row {
        uint8_t keycode;
        xcb_keysym_t keysym;
        const char* name;
    } rows[] = {{37, 0xffe3, "Control_L"}, {64, 0xffe9, "Alt_L"}, {119, 0xffff, "Delete"}};
    for (const Row& r : rows) {
        xcb_get_keyboard_mapping_reply_t* reply =
            xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, r.keycode, 1), nullptr);
        ASSERT_NE(reply, nullptr) << r.name;
        ASSERT_GE(reply->keysyms_per_keycode, 1) << r.name;
        EXPECT_EQ(xcb_get_keyboard_mapping_keysyms(reply)[0], r.keysym) << r.name;
        free(reply);
    }
    xcb_disconnect(c);
}

}  // namespace
