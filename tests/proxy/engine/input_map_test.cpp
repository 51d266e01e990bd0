// The device description against a scripted host whose answers are made here: the
// requests as the host reads them, the XKB map's pad byte sent as 0, answers that
// hold less than their counts say (each is no answer: its message is not sent and
// the chain stops there, the closing status message still goes), error answers, an
// XKB version of 0, and a keyboard mapping with no keysyms per keycode.  A host
// error is also reported to the server (minor 89) by the host connection.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <initializer_list>
#include <memory>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "../fuzz/host_responder.h"
#include "engine/desktop.h"
#include "engine/pio.h"
#include "prepare_fixture.h"
#include "proxy/display/host_state.h"
#include "proxy/display/input_map.h"
#include "support/plova_dispatch.h"

using qorxtest::HostRequest;
using qorxtest::hostError;
using qorxtest::hostReply;
using qorxtest::le16;
using qorxtest::le32;
using qorxtest::RespondingHost;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kXkb = 135;  // XKEYBOARD of the scripted host

// Answers by (major, minor) once armed; the rest as the default host does.
class Answers {
public:
    void set(uint8_t major, int minor, std::string answer) {
        std::lock_guard<std::mutex> g(m_);
        table_[{major, minor}] = std::move(answer);
    }
    void arm() { armed_ = true; }
    std::string answer(const HostRequest& q) {
        if (!armed_) return RespondingHost::kDefault;
        std::lock_guard<std::mutex> g(m_);
        auto it = table_.find({q.major, q.major >= 128 ? q.minor : -1});
        if (it == table_.end()) return RespondingHost::kDefault;
        // The sequence number goes in at bytes 2 and 3.
        std::string a = it->second;
        if (a.size() >= 4) {
            a[2] = char(q.sequence & 0xFF);
            a[3] = char(q.sequence >> 8);
        }
        return a;
    }

private:
    std::atomic<bool> armed_{false};
    std::mutex m_;
    std::map<std::pair<uint8_t, int>, std::string> table_;
};

// A reply with detail byte `detail` and the body (from byte 8) given.
std::string reply(uint8_t detail, const std::string& body = std::string(24, '\0')) {
    return hostReply(0, body, detail);
}

std::string zeros(size_t n) { return std::string(n, '\0'); }
std::string bytes(std::initializer_list<uint8_t> list) { return std::string(list.begin(), list.end()); }

class ScriptedDevices : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host_.ok());
        host_.start([this](const HostRequest& q) { return answers_.answer(q); });
        prepared_ = std::make_unique<qorxtest::PreparedScripted>(host_);
        ASSERT_NE(qorx::gpXio, nullptr);
        ASSERT_TRUE(xdt.supportXKB);
        pthread_rwlock_wrlock(&pioLock);
        saved_ = SharedPio;
        SharedPio = pio_.pio();
        pthread_rwlock_unlock(&pioLock);
        wholeAnswers();
        answers_.arm();
    }
    // Every mapping answer of a host that has one key code with one keysym.
    void wholeAnswers() {
        answers_.set(117, -1, reply(3, zeros(24) + bytes({3, 1, 2, 0})));
        answers_.set(106, -1, reply(0, le16(5) + le16(2) + le16(6) + zeros(18)));
        answers_.set(101, -1, reply(1, zeros(24) + le32(0xFFC8)));
        answers_.set(119, -1, reply(1, zeros(24) + bytes({50, 66, 37, 64, 77, 0, 133, 92})));
        answers_.set(kXkb, 0, reply(1, le16(1) + le16(0) + zeros(20)));
        // GetMap: bytes 8 to 39 with a pad byte 37 of 0xEE, then two data words.
        std::string head = zeros(32);
        for (int i = 0; i < 32; i++) head[size_t(i)] = char(0x10 + i);
        head[37 - 8] = char(0xEE);
        answers_.set(kXkb, 8, reply(3, head + "ABCDEFGH"));
        answers_.set(kXkb, 17, reply(3, zeros(24) + "WXYZ"));
    }
    void TearDown() override {
        pthread_rwlock_wrlock(&pioLock);
        SharedPio = saved_;
        pthread_rwlock_unlock(&pioLock);
        prepared_.reset();
        qorx::inputMapRelease();
    }
    // The requests the host read from the device description on: (major, minor).
    std::vector<std::string> asked() {
        std::vector<std::string> out;
        bool on = false;
        for (const HostRequest& q : host_.requests()) {
            if (q.major == kXkb && q.minor == 0) on = true;
            if (q.major == 117 && !on) on = true;
            if (on) out.push_back(std::to_string(q.major) + (q.major >= 128 ? "." + std::to_string(q.minor) : ""));
        }
        return out;
    }
    std::vector<std::string> minors() {
        std::vector<std::string> out;
        for (const Bytes& b : pio_.requests) {
            std::string m = std::to_string(b[1]);
            if (b[1] == 38) m += "/" + std::to_string(b[4]);
            out.push_back(m);
        }
        return out;
    }
    void describe() {
        pio_.requests.clear();
        qorx::initProxyDevice(pio_.pio());
        ASSERT_TRUE(RespondingHost::sync(qorx::gpXio));
    }

    RespondingHost host_;
    Answers answers_;
    std::unique_ptr<qorxtest::PreparedScripted> prepared_;
    qortest::RecordingPio pio_;
    PioPtr saved_ = nullptr;
};

TEST_F(ScriptedDevices, WholeAnswersMakeEveryMessage) {
    describe();
    EXPECT_EQ(minors(), (std::vector<std::string>{"38/8", "84", "84", "61", "62", "59", "60", "38/9"}));
    EXPECT_EQ(asked(), (std::vector<std::string>{"135.0", "135.8", "135.17", "117", "106", "101", "119", "43"}));
    const std::vector<HostRequest> reqs = host_.requests();
    for (const HostRequest& q : reqs) {
        if (q.major == kXkb && q.minor == 0) {
            EXPECT_EQ(q.bytes, bytes({kXkb, 0, 2, 0, 1, 0, 0, 0}));
        }
        if (q.major == kXkb && q.minor == 8) {
            EXPECT_EQ(q.bytes, bytes({kXkb, 8, 7, 0, 0, 1, 0xFF, 0}) + zeros(20));
        }
        if (q.major == kXkb && q.minor == 17) {
            EXPECT_EQ(q.bytes, bytes({kXkb, 17, 3, 0, 0, 1, 0, 0, 0xC0, 2, 0, 0}));
        }
        if (q.major == 101) {
            EXPECT_EQ(q.u16(2), 2);
            EXPECT_EQ(uint8_t(q.bytes[4]), qorx::gpXio->setup->min_keycode);
            EXPECT_EQ(uint8_t(q.bytes[5]), qorx::gpXio->setup->max_keycode - qorx::gpXio->setup->min_keycode + 1);
        }
    }
    ASSERT_EQ(pio_.requests.size(), 8u);
    // The keyboard map: n = 4 words, bytes 10 to 39 with the pad byte as 0.
    const Bytes& map = pio_.requests[1];
    ASSERT_EQ(map.size(), 4u * 2 + 44);
    EXPECT_EQ(map[2], 13);
    EXPECT_EQ(map[4], 2);
    EXPECT_EQ((Bytes{map[8], map[9], map[10], map[11]}), (Bytes{0, 0, 1, 0}));
    EXPECT_EQ(map[12], 0x12) << "reply byte 10";
    EXPECT_EQ(map[12 + 27], 0) << "reply byte 37, the pad";
    EXPECT_EQ(map[12 + 26], 0x10 + 36 - 8) << "reply byte 36";
    EXPECT_EQ(map[41], 0x10 + 39 - 8) << "reply byte 39";
    EXPECT_EQ((Bytes{map[42], map[43]}), (Bytes{0, 0}));
    EXPECT_EQ(std::string(map.begin() + 44, map.end()), "ABCDEFGH");
    const Bytes& names = pio_.requests[2];
    ASSERT_EQ(names.size(), 4u * 1 + 32);
    EXPECT_EQ(names[2], 9);
    EXPECT_EQ(names[4], 1);
    EXPECT_EQ(std::string(names.begin() + 32, names.end()), "WXYZ");
    EXPECT_EQ(pio_.requests[3], (Bytes{128, 61, 3, 0, 3, 0, 0, 0, 3, 1, 2, 0}));
    EXPECT_EQ(pio_.requests[4], (Bytes{128, 62, 3, 0, 5, 0, 2, 0, 6, 0, 0, 0}));
    EXPECT_EQ(pio_.requests[6], (Bytes{128, 60, 4, 0, 1, 0, 0, 0, 50, 66, 37, 64, 77, 0, 133, 92}));
    EXPECT_EQ(qorx::modifierKeycodesPerRow, 1u);
}

TEST_F(ScriptedDevices, AnswersShortOfTheirCountsAreNoAnswers) {
    struct Row {
        const char* what;
        uint8_t major;
        int minor;
        std::string answer;
        std::vector<std::string> sent;
    };
    const std::string error = hostError(0, 8, 0, 0);
    const Row rows[] = {
        {"a keyboard map under 40 bytes: no names asked", kXkb, 8, reply(0, zeros(24) + "ABCD"),
         {"38/8", "61", "62", "59", "60", "38/9"}},
        {"a keyboard map of 32 bytes", kXkb, 8, reply(0), {"38/8", "61", "62", "59", "60", "38/9"}},
        {"an error for the keyboard map", kXkb, 8, error, {"38/8", "89", "61", "62", "59", "60", "38/9"}},
        {"XKB version 0", kXkb, 0, reply(1, le16(0) + zeros(22)), {"38/8", "61", "62", "59", "60", "38/9"}},
        {"an error for the names", kXkb, 17, error, {"38/8", "84", "89", "61", "62", "59", "60", "38/9"}},
        {"a pointer map of 10 buttons in no bytes", 117, -1, reply(10), {"38/8", "84", "84", "38/9"}},
        {"an error for the pointer control", 106, -1, error, {"38/8", "84", "84", "61", "89", "38/9"}},
        {"an error for the keyboard mapping", 101, -1, error, {"38/8", "84", "84", "61", "62", "89", "38/9"}},
        {"four modifier keys per row in no bytes", 119, -1, reply(4), {"38/8", "84", "84", "61", "62", "59", "38/9"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Each row starts from whole answers.
        wholeAnswers();
        answers_.set(r.major, r.minor, r.answer);
        describe();
        EXPECT_EQ(minors(), r.sent);
    }
}

TEST_F(ScriptedDevices, ModifierRowsAreKeptOnlyWhenThereAreSome) {
    describe();
    ASSERT_EQ(qorx::modifierKeycodesPerRow, 1u);
    answers_.set(119, -1, reply(2, zeros(24) + bytes({50, 62, 66, 0, 37, 105, 64, 108, 77, 0, 0, 0, 133, 134, 92, 0})));
    qorx::sendHostModifierMapping(pio_.pio());
    ASSERT_EQ(qorx::modifierKeycodesPerRow, 2u);
    EXPECT_EQ(Bytes(qorx::modifiers, qorx::modifiers + 16),
              (Bytes{50, 62, 66, 0, 37, 105, 64, 108, 77, 0, 0, 0, 133, 134, 92, 0}));
    // No keycodes per modifier: the message goes, the copy stays.
    pio_.requests.clear();
    answers_.set(119, -1, reply(0));
    qorx::sendHostModifierMapping(pio_.pio());
    ASSERT_EQ(pio_.requests.size(), 1u);
    EXPECT_EQ(pio_.requests[0], (Bytes{128, 60, 2, 0, 0, 0, 0, 0}));
    EXPECT_EQ(qorx::modifierKeycodesPerRow, 2u);
}

TEST_F(ScriptedDevices, KeyboardMappingWithoutKeysymsPerKeycode) {
    // Three keysyms but none per keycode: sent as the host says, no keycode derived.
    answers_.set(101, -1, reply(0, zeros(24) + le32(0xFFC8) + le32(0xFFC8) + le32(0xFFC8)));
    qorx::fullScreenToggleKeycode = 42;
    EXPECT_EQ(qorx::sendHostKeyboardMapping(pio_.pio(), 8, 255), 1);
    ASSERT_EQ(pio_.requests.size(), 1u);
    EXPECT_EQ(pio_.requests[0].size(), 12u + 12);
    EXPECT_EQ(pio_.requests[0][5], 0);
    EXPECT_EQ(qorx::fullScreenToggleKeycode, 42);
    // No session connection took the message: 0.
    pio_.requests.clear();
    EXPECT_EQ(qorx::sendHostKeyboardMapping(nullptr, 8, 255), 0);
}

}  // namespace
