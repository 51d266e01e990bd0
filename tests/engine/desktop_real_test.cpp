// The keep-alive and the broken-connection abort against the scripted server over
// loopback, timed by the server's log (arrival of each request, the end of the
// client's stream), and the draw task's bound under a flood.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cjson/cJSON.h>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/desktop.h"
#include "engine/gui_calls.h"
#include "engine/notify.h"
#include "engine/read_thread.h"
#include "engine/signals.h"
#include "support/desktop_engine.h"
#include "support/fake_server.h"

namespace {

using namespace std::chrono_literals;

constexpr int kKeepAliveMinor = 79;
constexpr uint8_t kTrafficOpcode = 5;

// Aborts seen through the full-screen toolbar call that reason 1 makes.
std::atomic<int> toolbarCalls{0};
std::atomic<bool> toolbarOnEngine{false};
std::atomic<uint64_t> toolbarAt{0};  // GetTimeInMicros of the last call
void destroyToolbar() {
    toolbarAt = GetTimeInMicros();
    toolbarCalls++;
    toolbarOnEngine = pthread_equal(pthread_self(), qortest::DesktopEngine::engineThread()) != 0;
}

// The signals raised so far, GUI_QUIT reasons in order (others dropped).
std::vector<int> quitReasons() {
    std::vector<int> out;
    while (EngineSignal s = engine2gui_signal()) {
        if (s->type == GUI_QUIT) out.push_back(s->u.geometry.code);
        engineSignalFree(s);
    }
    return out;
}

int noop(PioPtr, const uint8_t*, uint32_t, uint64_t, uint64_t) { return 0; }

struct ServerLog {
    double accepted = -1, eof = -1;
    std::vector<double> keepAlives;  // arrival times
    std::vector<std::pair<std::string, double>> requests;  // (bytes in hex, arrival)
    explicit ServerLog(const qortest::FakeSessionServer& server) {
        for (const std::string& line : server.logLines()) {
            cJSON* o = cJSON_Parse(line.c_str());
            if (!o) continue;
            if (cJSON* a = cJSON_GetObjectItem(o, "accepted")) accepted = a->valuedouble;
            if (cJSON* e = cJSON_GetObjectItem(o, "eof")) eof = e->valuedouble;
            if (cJSON* r = cJSON_GetObjectItem(o, "request")) {
                const int minor = cJSON_GetObjectItem(r, "minor")->valueint;
                const double t = cJSON_GetObjectItem(r, "t")->valuedouble;
                requests.emplace_back(cJSON_GetObjectItem(r, "hex")->valuestring, t);
                if (minor == kKeepAliveMinor) keepAlives.push_back(t);
            }
            cJSON_Delete(o);
        }
    }
};

class KeepAlive : public ::testing::Test {
protected:
    void SetUp() override {
        toolbarCalls = 0;
        engineGuiCalls = EngineGuiCalls{};
        engineGuiCalls.destroyFsToolbar = destroyToolbar;
        quitReasons();
        for (auto& h : layer_.plovaVector) h = nullptr;
        layer_.plovaVector[kTrafficOpcode] = noop;
        layer_.RefreshMarkDirty = nullptr;
    }
    void TearDown() override {
        engineGuiCalls = EngineGuiCalls{};
        keepAliveTimeout = 0;
        bPromptOwnerToJoin = 0;
        xdt.slave = 0;
    }
    PlovaHandlerLayer layer_{};
};

TEST_F(KeepAlive, SilentServerIsCutAfterTheTimeoutAndTheAbortRunsOnceOnTheEngineThread) {
    qortest::FakeSessionServer server(R"([{"op": "drain", "timeout": 30}])");
    ASSERT_GT(server.port(), 0);
    keepAliveTimeout = 3;
    xdt.engine_started = 1;  // as engine start leaves it, before the engine thread runs
    qortest::DesktopEngine engine(server.port(), &layer_);
    ASSERT_TRUE(engine.ok());
    EXPECT_STREQ(QORgetProxyIP(engine.pio()), "127.0.0.1");
    EXPECT_STREQ(QORgetLocalIP(engine.pio()), "127.0.0.1");
    ASSERT_EQ(server.wait(40s), 0);

    ServerLog log(server);
    ASSERT_GE(log.accepted, 0);
    // Ticks at 5, 6, 7 and 8 s; the fourth silent one exceeds the limit of 3.
    ASSERT_EQ(log.keepAlives.size(), 4u);
    EXPECT_GE(log.keepAlives[0] - log.accepted, 4.9);
    EXPECT_LT(log.keepAlives[0] - log.accepted, 7.0);
    // The tick is periodic: a tick delayed by a loaded machine is followed by one on
    // time, so each is checked against its own slot, never earlier than it, rather than
    // against the gap to the one before.
    for (size_t i = 1; i < log.keepAlives.size(); i++) {
        const double sinceAccept = log.keepAlives[i] - log.accepted;
        EXPECT_GE(sinceAccept, 4.9 + double(i)) << i;
        EXPECT_LT(log.keepAlives[i] - log.keepAlives[i - 1], 2.5) << i;
    }
    ASSERT_GE(log.eof, 0) << "the client never ended its stream";
    EXPECT_GE(log.eof, log.keepAlives.back());
    EXPECT_LT(log.eof - log.keepAlives.back(), 0.5);

    // GUI_QUIT is the abort's last step; its queue orders what came before.
    std::vector<int> quits;
    ASSERT_TRUE(qortest::waitUntil(
        [&] {
            for (int r : quitReasons()) quits.push_back(r);
            return !quits.empty();
        },
        5s));
    EXPECT_EQ(toolbarCalls.load(), 1);
    EXPECT_TRUE(toolbarOnEngine.load());
    // The shut-down socket wakes the read thread at once: the abort follows the end
    // of the stream, not the next keep-alive's failed send a second later.  (The
    // monotonic clock is the same in both processes.)
    EXPECT_LT(double(toolbarAt.load()) / 1e6 - log.eof, 0.5);
    EXPECT_TRUE(xdt.aborted);
    EXPECT_EQ(xdt.aborted_reason, QOR_ABORT_BROKEN);
    EXPECT_EQ(xdt.dispatchException & 2, 2);
    engine.shutdown();
    for (int r : quitReasons()) quits.push_back(r);
    EXPECT_EQ(quits, std::vector<int>{QOR_ABORT_BROKEN});
}

TEST_F(KeepAlive, TrafficKeepsTheSessionThenSilenceEndsIt) {
    qortest::FakeSessionServer server(
        R"([{"op": "trickle", "packet": {"opcode": 5, "len": 4}, "every_ms": 500, "for_ms": 7500},
            {"op": "drain", "timeout": 30}])");
    ASSERT_GT(server.port(), 0);
    keepAliveTimeout = 1;
    qortest::DesktopEngine engine(server.port(), &layer_);
    ASSERT_TRUE(engine.ok());
    ASSERT_EQ(server.wait(50s), 0);
    ServerLog log(server);
    ASSERT_GE(log.eof, 0);
    // Silent, the session would have been cut at the second tick (6 s); the traffic
    // held it for 7.5 s, and two silent ticks after that ended it.
    EXPECT_GT(log.eof - log.accepted, 7.5);
    EXPECT_GE(log.keepAlives.size(), 4u);
    EXPECT_TRUE(qortest::waitUntil([] { return toolbarCalls.load() == 1; }, 10s));
    engine.shutdown();
}

TEST_F(KeepAlive, JoinedSessionWhoseOwnerIsAskedIsNeverCut) {
    qortest::FakeSessionServer server(R"([{"op": "drain", "timeout": 60}])");
    ASSERT_GT(server.port(), 0);
    keepAliveTimeout = 1;
    bPromptOwnerToJoin = 1;
    xdt.slave = 1;
    qortest::DesktopEngine engine(server.port(), &layer_);
    ASSERT_TRUE(engine.ok());
    // Silent, an ordinary session would have been cut at the second tick.
    ASSERT_TRUE(qortest::waitUntil([&] { return ServerLog(server).keepAlives.size() >= 4; }, 30s));
    ServerLog log(server);
    EXPECT_LT(log.eof, 0) << "the client ended its stream";
    EXPECT_EQ(toolbarCalls.load(), 0);
    EXPECT_FALSE(xdt.aborted);
    EXPECT_EQ(QORisMasterDesktop(), 0);
    engine.shutdown();
    EXPECT_EQ(server.wait(30s), 0);
}

// Each flood packet costs the engine thread this long, so that the flood lasts
// several seconds on any machine.
constexpr uint64_t kPacketCostUs = 50;
constexpr int kFloodPackets = 100000;
std::atomic<int> floodSeen{0};
std::atomic<uint64_t> floodFirst{0}, floodLast{0};

int costly(PioPtr, const uint8_t*, uint32_t, uint64_t, uint64_t) {
    const uint64_t t0 = GetTimeInMicros();
    if (floodSeen++ == 0) floodFirst = t0;
    while (GetTimeInMicros() - t0 < kPacketCostUs) {
    }
    floodLast = GetTimeInMicros();
    return 0;
}

TEST_F(KeepAlive, FloodLetsKeepAlivesAndNotificationsThrough) {
    // The flood begins 3.5 s after the connection, so that the keep-alive's ticks
    // (from 5 s) fall inside it.
    const std::string packet = R"({"opcode": 5, "len": 22})";
    qortest::FakeSessionServer server(R"([{"op": "wait", "ms": 3500},
        {"op": "flood", "read": true, "bytes": )" +
                                      std::to_string(kFloodPackets * 24) + R"(, "packet": )" + packet + R"(},
        {"op": "drain", "timeout": 60}])");
    ASSERT_GT(server.port(), 0);
    floodSeen = 0;
    keepAliveTimeout = 60;
    layer_.plovaVector[kTrafficOpcode] = costly;
    qortest::DesktopEngine engine(server.port(), &layer_);
    ASSERT_TRUE(engine.ok());

    // A request from the GUI in the middle of the flood.
    ASSERT_TRUE(qortest::waitUntil([] { return floodSeen.load() >= kFloodPackets / 3; }, 60s));
    EngineNotify n;
    memset(&n, 0, sizeof n);
    n.type = GUI_IDLE_RESET;
    engine_notify(&n);
    const uint64_t queuedAt = GetTimeInMicros();
    ASSERT_TRUE(qortest::waitUntil([] { return floodSeen.load() == kFloodPackets; }, 120s));
    const double first = double(floodFirst.load()) / 1e6, last = double(floodLast.load()) / 1e6;
    ASSERT_GT(last - first, 3.0) << "the flood was too short to show anything";
    engine.shutdown();
    ASSERT_EQ(server.wait(60s), 0);

    ServerLog log(server);
    // The monotonic clock is the same in both processes.
    std::vector<double> during;
    for (double t : log.keepAlives)
        if (t > first && t < last) during.push_back(t);
    ASSERT_GE(during.size(), 2u) << "no keep-alive went out during the flood";
    EXPECT_LT(during.front() - first, 3.0);
    for (size_t i = 1; i < during.size(); i++) EXPECT_LT(during[i] - during[i - 1], 2.0) << i;
    EXPECT_LT(last - during.back(), 2.5);
    double idleReset = -1;
    for (const auto& [hex, t] : log.requests)
        if (hex == "8026020018000000" && idleReset < 0) idleReset = t;  // transfer request 24
    ASSERT_GE(idleReset, 0) << "the GUI's request never arrived";
    EXPECT_GE(idleReset, double(queuedAt) / 1e6 - 0.001);
    EXPECT_LT(idleReset, last) << "the GUI's request waited for the end of the flood";
}

}  // namespace
