// The client log reaches the scripted server: texts kept before the engine starts go
// out in one flush ahead of later ones, concurrent texts arrive whole and once, a
// large cache arrives whole in requests the length field can describe, and the cache
// stays within its cap.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/client_log.h"
#include "engine/notify.h"
#include "engine/plova_handlers.h"
#include "foundation/log.h"
#include "support/fake_server.h"
#include "support/notify_session.h"

namespace {

std::atomic<int> started{0};
int engineStartedDouble() { return started.load(); }

// Installs the sink and the engine-started flag for one test.
class ClientLog : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = kpzGetLogCallback();
        hooks_.engineStarted = engineStartedDouble;
        plovaInstallSessionHooks(&hooks_);
        started = 0;
    }
    // Starts the capture once the test's connection exists (its own log lines are not
    // part of what the test sends).
    void begin() {
        proxyLogResetForTest();
        InitProxyLog();
    }
    void TearDown() override {
        kpzSetLogCallback(previous_);
        plovaInstallSessionHooks(nullptr);
        started = 0;
        proxyLogResetForTest();
    }
    // The texts of the client-log requests, in arrival order.
    static std::vector<std::string> texts(const qortest::FakeSessionServer& server) {
        qortest::LoggedRequests log(server);
        std::vector<std::string> out;
        for (size_t i = 0; i < log.size(); i++) {
            EXPECT_EQ(log.minor(i), 77);
            // The 16-bit length describes the whole request.
            EXPECT_EQ(static_cast<size_t>(log.num(i, "words")) * 4, log.hex(i).size() / 2);
            out.push_back(log.str(i, "text"));
        }
        return out;
    }

    kpzLogProc previous_ = nullptr;
    PlovaSessionHooks hooks_{};
};

}  // namespace

TEST_F(ClientLog, KeptTextsGoFirstInOneRequest) {
    qortest::FakeSessionServer server("[{\"op\":\"requests\",\"count\":3,\"timeout\":20}]");
    ASSERT_GT(server.port(), 0);
    qortest::NotifySession session(server.port());
    ASSERT_TRUE(session.ok());
    session.start();
    begin();
    KpzUtilLogWrite("before one\n");
    KpzUtilLogWrite("before two\n");
    EXPECT_EQ(proxyLogCachedBytes(), 22u);
    started = 1;
    FlushCachedProxyLog();  // the kept texts, then the empty text itself
    KpzUtilLogWrite("after\n");
    ASSERT_EQ(server.wait(std::chrono::seconds(30)), 0);
    EXPECT_EQ(texts(server), (std::vector<std::string>{"before one\nbefore two\n", "", "after\n"}));
    EXPECT_EQ(proxyLogCachedBytes(), 0u);
}

TEST_F(ClientLog, FlushWithNothingKeptSendsOneEmptyRequest) {
    qortest::FakeSessionServer server("[{\"op\":\"requests\",\"count\":1,\"timeout\":20}]");
    ASSERT_GT(server.port(), 0);
    qortest::NotifySession session(server.port());
    ASSERT_TRUE(session.ok());
    session.start();
    begin();
    started = 1;
    FlushCachedProxyLog();
    ASSERT_EQ(server.wait(std::chrono::seconds(30)), 0);
    qortest::LoggedRequests log(server);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log.hex(0), "804d020000000000");
}

TEST_F(ClientLog, ConcurrentTextsArriveOnceAndWhole) {
    constexpr int kThreads = 32, kLines = 1000;
    qortest::FakeSessionServer server("[{\"op\":\"requests\",\"count\":" + std::to_string(kThreads * kLines) +
                                      ",\"timeout\":120}]");
    ASSERT_GT(server.port(), 0);
    qortest::NotifySession session(server.port());
    ASSERT_TRUE(session.ok());
    session.start();
    begin();
    started = 1;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; i++) KpzUtilLogWrite("thread %02d line %04d of the test\n", t, i);
        });
    for (auto& th : threads) th.join();
    ASSERT_EQ(server.wait(std::chrono::seconds(180)), 0);
    const std::vector<std::string> got = texts(server);
    ASSERT_EQ(got.size(), static_cast<size_t>(kThreads * kLines));
    std::set<std::string> seen(got.begin(), got.end());
    EXPECT_EQ(seen.size(), got.size());
    std::vector<int> next(kThreads, 0);
    for (const std::string& s : got) {
        int t = -1, i = -1;
        ASSERT_EQ(sscanf(s.c_str(), "thread %d line %d of the test\n", &t, &i), 2) << s;
        ASSERT_EQ(s, std::string(s.c_str()));
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(i, next[t]++);  // each thread's lines in its own order
    }
}

TEST_F(ClientLog, LargeCacheArrivesWhole) {
    // About 2 MB kept while no engine runs.
    std::vector<std::string> lines;
    std::string expected;
    for (int i = 0; i < 2100; i++) {
        char line[1100];
        const int n = snprintf(line, sizeof line, "%05d %s\n", i, std::string(1000, 'a' + i % 26).c_str());
        lines.emplace_back(line, n);
        expected += lines.back();
    }
    // Whole texts are joined into requests of at most NOTIFY_MAX_LOG_BYTES.
    size_t requests = 1, fill = 0;
    for (const std::string& l : lines) {
        if (fill + l.size() > NOTIFY_MAX_LOG_BYTES) {
            requests++;
            fill = 0;
        }
        fill += l.size();
    }
    requests++;  // the text that flushes them
    qortest::FakeSessionServer server("[{\"op\":\"requests\",\"count\":" + std::to_string(requests) +
                                      ",\"timeout\":60}]");
    ASSERT_GT(server.port(), 0);
    qortest::NotifySession session(server.port());
    ASSERT_TRUE(session.ok());
    session.start();
    begin();
    for (const std::string& l : lines) KpzUtilLogWrite("%s", l.c_str());
    EXPECT_EQ(proxyLogCachedBytes(), expected.size());
    started = 1;
    KpzUtilLogWrite("last\n");
    ASSERT_EQ(server.wait(std::chrono::seconds(90)), 0);
    const std::vector<std::string> got = texts(server);
    ASSERT_EQ(got.size(), requests);
    std::string joined;
    for (size_t i = 0; i + 1 < got.size(); i++) {
        EXPECT_LE(got[i].size(), NOTIFY_MAX_LOG_BYTES);
        joined += got[i];
    }
    EXPECT_EQ(joined, expected);
    EXPECT_EQ(got.back(), "last\n");
}

TEST_F(ClientLog, CacheKeepsTheNewestWithinItsCap) {
    const std::string line(1023, 'z');
    const size_t lines = PROXY_LOG_CACHE_CAP / 1024 + 100;
    // The cap holds this many of the 1024-byte lines beside the newest text; whole
    // texts are joined into requests (255 of these lines fill one, the last takes the
    // newest text too), after the line on the dropped texts; then the empty text.
    const size_t keptLines = (PROXY_LOG_CACHE_CAP - 7) / 1024;
    const size_t perRequest = NOTIFY_MAX_LOG_BYTES / 1024;
    const size_t requests = 1 + (keptLines + perRequest - 1) / perRequest + 1;
    qortest::FakeSessionServer server("[{\"op\":\"requests\",\"count\":" + std::to_string(requests) +
                                      ",\"timeout\":60}]");
    ASSERT_GT(server.port(), 0);
    qortest::NotifySession session(server.port());
    ASSERT_TRUE(session.ok());
    session.start();
    begin();
    for (size_t i = 0; i < lines; i++) KpzUtilLogWrite("%s\n", line.c_str());
    KpzUtilLogWrite("newest\n");
    EXPECT_EQ(proxyLogCachedBytes(), keptLines * 1024 + 7);
    started = 1;
    FlushCachedProxyLog();
    EXPECT_EQ(proxyLogCachedBytes(), 0u);
    ASSERT_EQ(server.wait(std::chrono::seconds(90)), 0);
    const std::vector<std::string> got = texts(server);
    ASSERT_GE(got.size(), 3u);
    size_t dropped = 0;
    ASSERT_EQ(sscanf(got[0].c_str(), "%zu log texts were dropped while no engine ran", &dropped), 1) << got[0];
    EXPECT_GT(dropped, 0u);
    // The newest text is kept, at the end of the flushed texts, before the empty one.
    const std::string& lastKept = got[got.size() - 2];
    ASSERT_GE(lastKept.size(), 7u);
    EXPECT_EQ(lastKept.substr(lastKept.size() - 7), "newest\n");
    EXPECT_EQ(got.back(), "");
}

TEST_F(ClientLog, StampedLineAndItsLimit) {
    qortest::FakeSessionServer server("[{\"op\":\"requests\",\"count\":4,\"timeout\":20}]");
    ASSERT_GT(server.port(), 0);
    qortest::NotifySession session(server.port());
    ASSERT_TRUE(session.ok());
    session.start();
    begin();
    started = 1;
    EXPECT_EQ(LOGlogInfo("short %d\n", 5), 8);
    const std::string big(20000, 'q');
    EXPECT_EQ(LOGlogInfo("%s", big.c_str()), 16383);
    ASSERT_EQ(server.wait(std::chrono::seconds(30)), 0);
    const std::vector<std::string> got = texts(server);
    ASSERT_EQ(got.size(), 4u);
    int y, mo, d, h, mi, s;
    EXPECT_EQ(sscanf(got[0].c_str(), "%4d-%2d-%2d %2d:%2d:%2d ", &y, &mo, &d, &h, &mi, &s), 6) << got[0];
    EXPECT_EQ(got[0].size(), 20u);
    EXPECT_EQ(got[1], "short 5\n");
    EXPECT_EQ(got[3], big.substr(0, 16383));
}

TEST(ReconnectState, Queries) {
    const int saved = auto_reconnect;
    struct Case {
        int state;
        bool unused, stop;
    };
    const Case cases[] = {{-1, false, false}, {AR_UNUSED, true, false}, {AR_FIRST_LOSS, false, false},
                          {AR_RECONNECTING, false, false}, {AR_STOP, false, true}};
    for (const Case& c : cases) {
        auto_reconnect = c.state;
        EXPECT_EQ(CONNmngrAutoReconnectCheckUnused(), c.unused) << c.state;
        EXPECT_EQ(CONNmngrAutoReconnectCheckStop(), c.stop) << c.state;
    }
    auto_reconnect = saved;
    auto_reconnect_attempted = 1;
    EXPECT_EQ(CONNmngrAutoReconnectAttempted(), 1);
    auto_reconnect_attempted = 0;
}
