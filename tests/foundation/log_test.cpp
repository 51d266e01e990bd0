/*
 * Captures what the logging functions emit and compares it with exact texts: level filtering and
 * prefixes, long and cut messages, concurrent writers, trace mask words, debug prints and hex
 * dumps. The LogTest cases install captureSink, which collects into shared vectors under a mutex,
 * and restore the log level afterwards. The remaining tests work without that fixture, on global
 * masks, stderr or a separate debug hook, so they reset what they change themselves.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/log.h"

namespace {

// Guards gTexts and gNullTexts against sink calls from several threads. The tests read them
// without the lock, which holds only because any writer threads have been joined by then.
std::mutex gMutex;
std::vector<std::string> gTexts;
int gNullTexts = 0;

void captureSink(const char* text, int len) {
    std::lock_guard<std::mutex> lock(gMutex);
    // A null text is counted apart, as building a string from it would be undefined.
    if (!text) {
        gNullTexts++;
        return;
    }
    gTexts.emplace_back(text, static_cast<size_t>(len));
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        gTexts.clear();
        gNullTexts = 0;
        saved_ = KpzUtilGetLogLevel();
        kpzSetLogCallback(captureSink);
    }
    void TearDown() override {
        kpzSetLogCallback(nullptr);
        KpzUtilSetLogLevel(saved_);
    }
    int saved_ = 2;
};

TEST_F(LogTest, LevelsAndPrefixes) {
    // A message passes when its level is not above the set one: -1 passes at 0 but not at -5. The
    // prefix follows the message level, with 4 and 5 sharing Trace, while -1 and 9 get none.
    struct {
        int setLevel, msgLevel;
        const char* want;  // null: dropped
    } cases[] = {
        {2, 3, nullptr},          {2, 2, "Info:  m 1\n"},  {2, 0, "Error: m 1\n"}, {2, 1, "Warn:  m 1\n"},
        {3, 3, "Debug: m 1\n"},   {5, 4, "Trace: m 1\n"}, {5, 5, "Trace: m 1\n"}, {9, 9, "m 1\n"},
        {0, -1, "m 1\n"},         {-5, -1, nullptr},
    };
    for (const auto& c : cases) {
        gTexts.clear();
        KpzUtilSetLogLevel(c.setLevel);
        KpzUtilLogWriteTyped(c.msgLevel, "m %d\n", 1);
        if (!c.want) {
            EXPECT_TRUE(gTexts.empty()) << c.setLevel << "/" << c.msgLevel;
        } else {
            ASSERT_EQ(gTexts.size(), 1u) << c.setLevel << "/" << c.msgLevel;
            EXPECT_EQ(gTexts[0], c.want);
        }
    }
}

TEST_F(LogTest, UntypedAndLongTexts) {
    KpzUtilSetLogLevel(0);
    KpzUtilLogWrite("plain %s", "text");
    std::string big(10000, 'x');
    KpzUtilLogWriteTyped(0, "%s|%s\n", big.c_str(), big.c_str());
    ASSERT_EQ(gTexts.size(), 2u);
    EXPECT_EQ(gTexts[0], "plain text");
    // 7 + 10000 + 1 + 10000 + 1 = 20009 characters, which must reach the sink in a single call.
    EXPECT_EQ(gTexts[1], "Error: " + big + "|" + big + "\n");
}

TEST_F(LogTest, NoSinkDropsSilently) {
    kpzSetLogCallback(nullptr);
    KpzUtilLogWriteTyped(0, "dropped\n");
    KpzUtilLogWriteOOM("dropped\n");
    EXPECT_TRUE(gTexts.empty());
}

TEST_F(LogTest, OomWriterCutsAt1023) {
    std::string big(3000, 'y');
    KpzUtilLogWriteOOM("%s", big.c_str());
    ASSERT_EQ(gTexts.size(), 1u);
    EXPECT_EQ(gTexts[0], std::string(1023, 'y'));
    // A short message after the cut one shows that nothing of the long text lingers.
    KpzUtilLogWriteOOM("Fatal: insufficient memory (require %zu)\n", size_t{17408});
    EXPECT_EQ(gTexts[1], "Fatal: insufficient memory (require 17408)\n");
}

TEST_F(LogTest, ConcurrentWritersDeliverWholeTexts) {
    KpzUtilSetLogLevel(2);
    constexpr int kThreads = 8, kEach = 2000;
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; t++) {
        ts.emplace_back([t] {
            for (int i = 0; i < kEach; i++) {
                // Every third message takes the other writer, so both compete for the sink at
                // once.
                if (i % 3 == 0) KpzUtilLogWriteOOM("oom %d %d\n", t, i);
                else KpzUtilLogWriteTyped(2, "thread %d message %d %s\n", t, i, "with some padding text");
            }
        });
    }
    for (auto& t : ts) t.join();
    ASSERT_EQ(gTexts.size(), static_cast<size_t>(kThreads * kEach));
    // The index expected next from each thread. Both writers share one sequence, so a message
    // lost, doubled or overtaken by the other writer's shows up.
    std::vector<int> next(kThreads, 0);
    for (const auto& s : gTexts) {
        int t, i;
        if (sscanf(s.c_str(), "Info:  thread %d message %d with some padding text\n", &t, &i) == 2 ||
            sscanf(s.c_str(), "oom %d %d\n", &t, &i) == 2) {
            ASSERT_GE(t, 0);
            ASSERT_LT(t, kThreads);
            EXPECT_EQ(i, next[t]) << "messages of one thread arrive in order";
            next[t] = i + 1;
        } else {
            ADD_FAILURE() << "mangled text: " << s;
        }
    }
}

TEST(TraceMask, Words) {
    // Bits add up across words: x is 0x1 and connection with resource 0xC, so adding debug's
    // 0x80000000 gives 0x8000000D. "none" clears the mask and ends the scan, or the x after it
    // would leave 0x1. Words are case-sensitive, and unknown or empty ones add nothing.
    struct {
        const char* setting;
        uint32_t want;
    } cases[] = {
        {"error,warning,connection,resource", 0x6000000C},
        {"socket", 0x3},
        {"protocol", 0x3},
        {"x pl", 0x3},
        {"plova", 0x2},
        {"debug+all+x", 0xFFFFFFFF},
        {"resource;none;x", 0},
        {"ALL", 0},
        {"", 0},
        {"x/resource|connection\tdebug", 0x8000000D},
        {"bogus,x,,", 0x1},
    };
    for (const auto& c : cases) {
        // A nonzero start proves that the setting replaces the old mask, even when it yields 0.
        __trace__ = 0x12345;
        set_trace_mask(c.setting);
        EXPECT_EQ(__trace__, c.want) << c.setting;
    }
    __trace__ = 0;
}

TEST(DebugPrint, PrefixesAndMask) {
    uint32_t savedMask = unPrintMask;
    strcpy(szDebugPre, "qorc: ");
    unPrintMask = 1;
    testing::internal::CaptureStderr();
    // A leading "[[" comes out as eight spaces, without seconds or prefix. Category 2 shares no
    // bit with mask 1 and stays hidden.
    debugPrintL(1, "[[abc\n");
    debugPrintL(2, "hidden\n");
    // Zero stands for no earlier stamped line, which makes the next one report (0) whatever the
    // clock says.
    nLastPrint = 0;
    debugPrintL(1, "v=%d\n", 5);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "        abc\n(0) qorc: v=5\n");
    // The next stamped line reports the whole seconds since the previous one.
    nLastPrint -= 3;
    testing::internal::CaptureStderr();
    debugPrintL(1, "later\n");
    out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "(3) qorc: later\n");
    unPrintMask = savedMask;
    szDebugPre[0] = 0;
}

std::vector<std::string> gDebug;
void debugHook(const char* text, int len) { gDebug.emplace_back(text, static_cast<size_t>(len)); }

TEST(Dumpbin, Layout) {
    gDebug.clear();
    kpzSetDebugHook(debugHook);
    unsigned char data[17];
    // Bytes 0 to 7 are the letters A to H, byte 8 is zero and bytes 9 to 16 run from 0x88 to 0x8F,
    // so the text column shows both printable characters and dots.
    for (int i = 0; i < 17; i++) data[i] = static_cast<unsigned char>(i < 8 ? 'A' + i : (i == 8 ? 0x00 : 0x7F + i));
    dumpbin("title %d", data, 17, 7);
    ASSERT_EQ(gDebug.size(), 3u);
    EXPECT_EQ(gDebug[0], "title 7\n");
    std::string l1 = gDebug[1];
    EXPECT_EQ(l1.substr(0, 6), "0000  ");
    std::string text = l1.substr(6, l1.size() - 7);
    // 26 for eight bytes and the dash, 24 for the other eight, 4 spaces and 17 text characters
    // make 71. The 7 taken off above are the offset column and the newline.
    ASSERT_EQ(text.size(), 71u);
    EXPECT_EQ(text.substr(0, 26), "41 42 43 44 45 46 47 48 - ");
    EXPECT_EQ(text.substr(26, 24), "00 88 89 8A 8B 8C 8D 8E ");
    EXPECT_EQ(text.substr(50, 4), "    ");
    EXPECT_EQ(text.substr(54), "ABCDEFGH-........");
    EXPECT_EQ(l1.back(), '\n');
    // The last partial line: offset 0010 and one byte.
    std::string l2 = gDebug[2];
    EXPECT_EQ(l2.substr(0, 8), "0010  8F");
    // 8 + 52 = 60 puts the dot in the column where a full line's text starts, 6 + 54.
    EXPECT_EQ(l2, "0010  8F" + std::string(52, ' ') + ".\n");

    gDebug.clear();
    dumpbin("only title", data, 0);
    dumpbin(nullptr, data, -4);
    dumpbin("%s", data, 1, "");
    // Length 0 leaves just the title, a null title with a negative length prints nothing, and a
    // title that formats to nothing is skipped while its data line still appears.
    ASSERT_EQ(gDebug.size(), 2u);
    EXPECT_EQ(gDebug[0], "only title\n");
    EXPECT_EQ(gDebug[1].substr(0, 8), "0000  41");
    kpzSetDebugHook(nullptr);
}

TEST(Debug, ReturnsFullLength) {
    // "abc=12345" has 3 + 1 + 5 = 9 characters.
    EXPECT_EQ(_debug("%s=%d", "abc", 12345), 9);
    std::string big(3 << 20, 'z');
    EXPECT_EQ(_debug("%s", big.c_str()), 3 << 20);
}

}  // namespace
