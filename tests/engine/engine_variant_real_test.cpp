// The engine variant: notifications of dropped codes queue nothing and free what they
// were given, while the others still reach the server; signals of dropped codes are
// never raised; the configuration signal without the scale decision; a program
// without the "flushes" counter (checked in a fresh process, since the counters are
// registered once per process).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/desktop.h"
#include "engine/engine_start.h"
#include "engine/engine_variant.h"
#include "engine/notify.h"
#include "engine/signals.h"
#include "engine/xconfig.h"
#include "foundation/perf_data.h"
#include "support/fake_server.h"
#include "support/notify_session.h"

namespace {

DynaBuf readyMade(const std::string& bytes) {
    auto* b = static_cast<DynaBuf>(malloc(sizeof(_DynaBuf) + bytes.size()));
    b->len = b->size = static_cast<uint32_t>(bytes.size());
    memcpy(b->buf, bytes.data(), bytes.size());
    return b;
}

class EngineVariantRows : public ::testing::Test {
protected:
    void TearDown() override {
        engineVariant = EngineVariant{};
        while (EngineSignal s = engine2gui_signal()) engineSignalFree(s);
    }
};

TEST_F(EngineVariantRows, DroppedNotificationsQueueNothingAndFreeTheirBuffers) {
    engineVariantSet(engineVariant.notifyDropped, GUI_POINTER_EVENT);
    engineVariantSet(engineVariant.notifyDropped, GUI_FORWARD_TO_PROXY);
    qortest::FakeSessionServer server(R"([{"op":"expect","minor":99},{"op":"drain","timeout":3}])");
    ASSERT_GT(server.port(), 0);
    qortest::NotifySession session(server.port());
    ASSERT_TRUE(session.ok());
    EngineNotify pointer{};
    pointer.type = GUI_POINTER_EVENT;
    pointer.u.pointer = {9, 10, 20};
    engine_notify(&pointer);
    EngineNotify forward{};
    forward.type = GUI_FORWARD_TO_PROXY;
    forward.u.ptr = readyMade(std::string("\x80\x64\x01\x00", 4));  // freed by the drop (LeakSanitizer)
    engine_notify(&forward);
    EngineNotify kept{};
    kept.type = DATA_BUF;
    kept.u.dataBuf = readyMade(std::string("\x80\x63\x01\x00", 4));
    engine_notify(&kept);
    session.start();
    ASSERT_TRUE(qortest::waitUntil([&] { return qortest::LoggedRequests(server).size() >= 1; },
                                   std::chrono::seconds(10)));
    session.closeSocket();
    ASSERT_EQ(server.wait(), 0);
    qortest::LoggedRequests got(server);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got.minor(0), 99);
}

TEST_F(EngineVariantRows, DroppedSignalsAreNeverRaised) {
    engineVariantSet(engineVariant.signalDropped, GUI_CREATE_WINDOW);
    raise_signal_geometry(GUI_CREATE_WINDOW, 7, 1, 2, 30, 40, 0);
    EXPECT_EQ(engine2gui_signal(), nullptr);
    // Another code still goes through, and the same code once the bit is cleared.
    raise_signal_int(GUI_MAP_WINDOW, 7);
    EngineSignal s = engine2gui_signal();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->type, GUI_MAP_WINDOW);
    engineSignalFree(s);
    engineVariant = EngineVariant{};
    raise_signal_geometry(GUI_CREATE_WINDOW, 7, 1, 2, 30, 40, 0);
    s = engine2gui_signal();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->type, GUI_CREATE_WINDOW);
    engineSignalFree(s);
}

TEST_F(EngineVariantRows, ConfigurationSignalWithoutTheScaleDecision) {
    engineVariant.configSignalWithoutScaleMode = true;
    XCONFIGsetRoot(cJSON_Parse("{\"Width\":640}"));
    raise_signal(GUI_UPDATE_CONFIG);
    EngineSignal s = engine2gui_signal();
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->u.config.json, nullptr);
    EXPECT_TRUE(cJSON_Compare(s->u.config.json, XCONFIGroot().get(), 1));
    EXPECT_EQ(s->u.config.scaleMode, 0);
    EXPECT_EQ(s->u.config.switchScaleMode, 0);
    engineSignalFree(s);
    XCONFIGsetRoot(nullptr);
}

// Run by the row below in a process of its own (the counters of a process are
// registered by its first engine start).
TEST(EngineVariantChild, NoFlushesCounter) {
    if (!getenv("QOR_VARIANT_CHILD")) GTEST_SKIP() << "runs in the child of NoFlushesCounterInAFreshProcess";
    engineVariant.noFlushesCounter = getenv("QOR_VARIANT_CHILD")[0] == '1';
    EXPECT_EQ(engine_start(nullptr, nullptr, nullptr, 0), ENGINE_START_NO_ADDRESS);
    perfDataItem item{};
    EXPECT_TRUE(perfDataFind(nullptr, "bytes sent", &item));
    EXPECT_EQ(perfDataFind(nullptr, "flushes", &item), !engineVariant.noFlushesCounter);
    engine_shutdown();
}

TEST_F(EngineVariantRows, NoFlushesCounterInAFreshProcess) {
    for (const char* flag : {"1", "0"}) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setenv("QOR_VARIANT_CHILD", flag, 1);
            execl("/proc/self/exe", "test_engine_real", "--gtest_filter=EngineVariantChild.NoFlushesCounter",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "flag " << flag;
    }
}

}  // namespace
