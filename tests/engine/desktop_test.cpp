// The abort's rules (first reason wins, except after a failed start), the decision
// to reconnect by itself, the error and broken-connection callbacks, and the
// session hooks the desktop installs.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cjson/cJSON.h>
#include <cstring>
#include <string>
#include <vector>

#include "engine/desktop.h"
#include "engine/gui_calls.h"
#include "engine/plova_handlers.h"
#include "engine/signals.h"
#include "engine/xconfig.h"
#include "foundation/perf_data.h"
#include "foundation/sys_info.h"
#include "support/captured_log.h"

namespace {

// The text log of calls made through the GUI table, in order: "save N" with the suspend argument,
// or "toolbar". A test compares the whole list, so an extra or repeated call fails it too.
std::vector<std::string> guiCalls;

// Empties the signal queue as it reads: other signals are freed and dropped, so a second call
// returns only the quits raised since the first. SetUp calls it for that effect alone and ignores
// the result.
std::vector<int> quitReasons() {
    std::vector<int> out;
    while (EngineSignal s = engine2gui_signal()) {
        if (s->type == GUI_QUIT) out.push_back(s->u.geometry.code);
        engineSignalFree(s);
    }
    return out;
}

// The session record, the GUI table, the configuration and the reconnect flags are globals shared
// by the tests in this process, so the fixture resets them on both sides of each test.
class Desktop : public ::testing::Test {
protected:
    void SetUp() override {
        engine_shutdown();
        // Drained after the shutdown, so that whatever is still queued at that point cannot be
        // counted as a quit of the coming test.
        quitReasons();
        guiCalls.clear();
        engineGuiCalls = EngineGuiCalls{};
        engineGuiCalls.fsModeNameToSave = [](int suspend) { guiCalls.push_back("save " + std::to_string(suspend)); };
        engineGuiCalls.destroyFsToolbar = [] { guiCalls.push_back("toolbar"); };
        was_connection_terminated = 0;
        was_client_ready_for_autoreconnect = 0;
    }
    void TearDown() override {
        engineGuiCalls = EngineGuiCalls{};
        engine_shutdown();
        // Drops the document that configure() installed; the load after it makes the switches
        // follow, so they do not leak into the next test.
        XCONFIGsetRoot(nullptr);
        XCONFIGload();
        was_connection_terminated = 0;
        was_client_ready_for_autoreconnect = 0;
    }
    // Replaces the whole configuration with a document of just these two switches. The load must
    // come after the root is set, and the tree is not deleted here once it has been handed over.
    static void configure(int autoReconnect, int crashRecovery) {
        cJSON* root = cJSON_CreateObject();
        cJSON_AddNumberToObject(root, "AutoReconnect", autoReconnect);
        cJSON_AddNumberToObject(root, "CrashRecovery", crashRecovery);
        XCONFIGsetRoot(root);
        XCONFIGload();
    }
};

// Each case feeds its reasons to the abort in order. A failed start records its reason but leaves
// the aborted flag clear, so START then BROKEN ends as BROKEN with one "toolbar" call, while
// BROKEN then CLOSED stays BROKEN and adds no second call.
TEST_F(Desktop, AbortKeepsTheFirstReasonExceptAfterAFailedStart) {
    struct Case {
        std::vector<int> reasons;
        int reason;
        bool aborted;
        std::vector<std::string> gui;
    } cases[] = {
        {{QOR_ABORT_START}, QOR_ABORT_START, false, {}},
        {{QOR_ABORT_START, QOR_ABORT_BROKEN}, QOR_ABORT_BROKEN, true, {"toolbar"}},
        {{QOR_ABORT_BROKEN, QOR_ABORT_CLOSED}, QOR_ABORT_BROKEN, true, {"toolbar"}},
        {{QOR_ABORT_CLOSED, QOR_ABORT_BROKEN}, QOR_ABORT_CLOSED, true, {}},
        {{QOR_ABORT_FULLSCREEN}, QOR_ABORT_FULLSCREEN, true, {"save 1"}},
        {{QOR_ABORT_START, QOR_ABORT_START}, QOR_ABORT_START, false, {}},
    };
    for (const Case& c : cases) {
        std::string name;
        for (int r : c.reasons) name += std::to_string(r) + " ";
        SCOPED_TRACE(name);
        guiCalls.clear();
        for (int r : c.reasons) _AbortDDX(nullptr, r);
        EXPECT_EQ(xdt.aborted_reason, c.reason);
        EXPECT_EQ(bool(xdt.aborted), c.aborted);
        // Set even after a failed start, where the aborted flag stays clear: the two marks are
        // separate.
        EXPECT_EQ(xdt.dispatchException, 2);
        EXPECT_EQ(guiCalls, c.gui);
        // No engine runs: the GUI is not told.
        EXPECT_TRUE(quitReasons().empty());
        // Clears the abort before the next case; otherwise the reason kept from this one would win
        // there as well.
        engine_shutdown();
    }
}

TEST_F(Desktop, AbortWhileTheEngineRunsRaisesQuitOnce) {
    // Setting the flag by hand is enough for the abort to tell the GUI; no engine thread is
    // needed.
    xdt.engine_started = 1;
    _AbortDDX(nullptr, QOR_ABORT_BROKEN);
    _AbortDDX(nullptr, QOR_ABORT_CLOSED);
    EXPECT_EQ(quitReasons(), std::vector<int>{QOR_ABORT_BROKEN});
}

// The first row is the only one that reconnects, and each later row changes exactly one of its
// inputs, so a failing row points at the condition that is not honoured.
TEST_F(Desktop, ReconnectOnlyAfterABrokenConnectionWithEverySwitchOn) {
    struct Case {
        int reason;  // -1: no abort
        int clientReady, terminated, autoReconnect, crashRecovery;
        int want;
    } cases[] = {
        {QOR_ABORT_BROKEN, 1, 0, 1, 1, 1},
        {QOR_ABORT_BROKEN, 0, 0, 1, 1, 0},
        {QOR_ABORT_BROKEN, 1, 1, 1, 1, 0},
        {QOR_ABORT_BROKEN, 1, 0, 0, 1, 0},
        {QOR_ABORT_BROKEN, 1, 0, 1, 0, 0},
        {QOR_ABORT_CLOSED, 1, 0, 1, 1, 0},
        {QOR_ABORT_START, 1, 0, 1, 1, 0},
        {QOR_ABORT_FULLSCREEN, 1, 0, 1, 1, 0},
        {-1, 1, 0, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.reason) + " ready " + std::to_string(c.clientReady) + " terminated " +
                     std::to_string(c.terminated) + " switches " + std::to_string(c.autoReconnect) +
                     std::to_string(c.crashRecovery));
        configure(c.autoReconnect, c.crashRecovery);
        was_client_ready_for_autoreconnect = c.clientReady;
        was_connection_terminated = c.terminated;
        if (c.reason >= 0) _AbortDDX(nullptr, c.reason);
        EXPECT_EQ(connection_reconnect(), c.want);
        engine_shutdown();
    }
    // A failed start, then the break: the break decides.
    configure(1, 1);
    was_client_ready_for_autoreconnect = 1;
    _AbortDDX(nullptr, QOR_ABORT_START);
    _AbortDDX(nullptr, QOR_ABORT_BROKEN);
    EXPECT_EQ(connection_reconnect(), 1);
    // The server's message 17 ends the session for good.
    raise_signal_message(GUI_MSG, 17, 0, "x", 1);
    // The reason is still BROKEN and the switches are still on, so the message alone turns the
    // answer from 1 to 0.
    EXPECT_EQ(connection_reconnect(), 0);
}

TEST_F(Desktop, BrokenAndErrorCallbacksAbortWithTheirReasons) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    Sio session{}, other{};
    // The type tag decides the reason: a socket with this tag aborts as BROKEN, while the one
    // tagged 'x' below aborts as CLOSED.
    session.type = PIO_TYPE_TAG;
    session.sock = fds[0];
    session.name = const_cast<char*>("session");
    other.type = 'x';
    other.name = const_cast<char*>("other");

    // Without an engine loop the abort runs on the caller's thread; a second report
    // of the same session is ignored.
    onbroken_socket(&session);
    EXPECT_EQ(xdt.aborted_reason, QOR_ABORT_BROKEN);
    // The abort's marks are cleared by hand, since an abort under way would by itself make the
    // second report do nothing. What is left to stop it is the memory of this session having been
    // reported.
    xdt.aborted = 0;
    xdt.dispatchException = 0;
    onbroken_socket(&session);
    EXPECT_FALSE(xdt.aborted);
    engine_shutdown();

    onbroken_socket(&other);
    EXPECT_TRUE(xdt.aborted);
    EXPECT_EQ(xdt.aborted_reason, QOR_ABORT_CLOSED);
    engine_shutdown();

    // An abort under way: the report changes nothing.
    xdt.dispatchException = 1;
    onbroken_socket(&session);
    EXPECT_FALSE(xdt.aborted);
    engine_shutdown();

    qortest::CapturedLog log;
    std::vector<uint8_t> bad(300);
    // The first byte is 7 and the second 8, so "req=7" in the log shows that the request code is
    // taken from byte 0.
    for (size_t i = 0; i < bad.size(); i++) bad[i] = uint8_t(i + 7);
    session.length = 300;
    EXPECT_EQ(onerror_pio(&session, bad.data(), int(bad.size())), 1);
    EXPECT_TRUE(xdt.aborted);
    EXPECT_EQ(xdt.aborted_reason, QOR_ABORT_CLOSED);
    EXPECT_TRUE(log.contains("PIO error: bad request (req=7, buf length=300)\n"));
    // At most 256 bytes are shown: the last row starts at 0xf0.
    EXPECT_TRUE(log.contains("00f0:"));
    EXPECT_FALSE(log.contains("0100:"));
    close(fds[0]);
    close(fds[1]);
}

TEST_F(Desktop, SessionHooksAndQueries) {
    desktopInstallSessionHooks();
    const PlovaSessionHooks* h = plovaSessionHooks();
    ASSERT_NE(h, nullptr);
    // Starts from a non-zero count so that the reset can be seen.
    cb_keep_alive_cnt = 5;
    h->keepAliveReset();
    EXPECT_EQ(cb_keep_alive_cnt.load(), 0);
    EXPECT_EQ(h->isJoined(), 0);
    EXPECT_EQ(QORisMasterDesktop(), 1);
    xdt.slave = 1;
    EXPECT_EQ(h->isJoined(), 1);
    EXPECT_EQ(QORisMasterDesktop(), 0);
    EXPECT_EQ(h->engineStarted(), 0);
    // Must precede the abort through the hook, which raises GUI_QUIT only while the engine counts
    // as started.
    xdt.engine_started = 1;
    EXPECT_EQ(h->engineStarted(), 1);
    h->abortSession(QOR_ABORT_CLOSED);
    EXPECT_TRUE(xdt.aborted);
    EXPECT_EQ(quitReasons(), std::vector<int>{QOR_ABORT_CLOSED});
    // The hooks are installed for the whole process, so they are taken out again before other
    // tests run.
    plovaInstallSessionHooks(nullptr);

    EXPECT_STREQ(QORgetProxyIP(nullptr), "???");
    EXPECT_STREQ(QORgetLocalIP(nullptr), "???");
    // Shutdown keeps who the user is, and of the record only that.
    xdt.userID = strdup("user-7");
    xdt.root_title = bfromcstr("title");
    xdt.display = strdup(":5");
    // The session window's flags outlive the session (a reconnect restores full
    // screen from them); its main window does not.
    bInFullScreen = 1;
    // These flags get the opposite of the values put back at the end of the test, so a shutdown
    // that reset them would show.
    bFullscreen = 0;
    bUbuntuDesktop = 1;
    mainWindowXid = 0x1200007;
    engine_shutdown();
    EXPECT_TRUE(xdt.slave);
    EXPECT_STREQ(xdt.userID, "user-7");
    EXPECT_FALSE(xdt.engine_started);
    EXPECT_FALSE(xdt.aborted);
    EXPECT_EQ(xdt.display, nullptr);
    EXPECT_EQ(bInFullScreen.load(), 1);
    EXPECT_EQ(bFullscreen.load(), 0);
    EXPECT_EQ(bUbuntuDesktop.load(), 1);
    EXPECT_EQ(mainWindowXid.load(), 0u);
    // Shutdown leaves the flags, the user ID and the slave mark alone, so the test has to restore
    // them itself and free the string it allocated.
    bInFullScreen = 0;
    bFullscreen = 1;
    bUbuntuDesktop = 0;
    free(xdt.userID);
    xdt.userID = nullptr;
    xdt.slave = 0;
}

}  // namespace

namespace {

TEST_F(Desktop, PerformanceTickMeasuresLoadsAndSocketBuffers) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    qorSysInfo = QorSysInfoNew(QOR_SYSINFO_PROCESS | QOR_SYSINFO_TOTAL | QOR_SYSINFO_EACH);
    ASSERT_NE(qorSysInfo, nullptr);
    perfDataRegister(nullptr, &pdSoRcvBuf, "cli_SO_RCVBUF", PERF_FLAG_KEEP);
    perfDataRegister(nullptr, &pdSoSndBuf, "cli_SO_SNDBUF", PERF_FLAG_KEEP);
    const uint64_t tick = defaultctx.tick;
    // The descriptor travels as the pointer's own value, not as an address to read from.
    EXPECT_EQ(cb_perf_tick(reinterpret_cast<void*>(intptr_t(fds[0]))), 1000);
    EXPECT_EQ(defaultctx.tick, tick + 1);
    EXPECT_GT(perfDataGetByName(nullptr, "cli_SO_RCVBUF"), 0);
    EXPECT_GT(perfDataGetByName(nullptr, "cli_SO_SNDBUF"), 0);
    // The loads are registered (their values may be "no data": the sample spans
    // microseconds), one counter per processor of the sample.
    auto registered = [](const std::string& name) {
        for (int i = 0; i < defaultctx.items; i++)
            if (name == defaultctx.db[i]->name) return true;
        return false;
    };
    EXPECT_TRUE(registered("client cpu qorc"));
    EXPECT_TRUE(registered("client cpu all"));
    ASSERT_GT(qorSysInfo->numCPUs, 0);
    for (int i = 0; i < qorSysInfo->numCPUs; i++) EXPECT_TRUE(registered("client cpu " + std::to_string(i))) << i;
    // The processor numbers start at 0, so the count itself is one past the last: with 4
    // processors, 0 to 3 are registered and 4 must not be.
    EXPECT_FALSE(registered("client cpu " + std::to_string(qorSysInfo->numCPUs)));
    // A descriptor that is gone reads as 0.
    close(fds[0]);
    close(fds[1]);
    // The same number is passed after the close, so the query fails. The counter must then drop to
    // 0 and not keep the size measured by the first tick.
    cb_perf_tick(reinterpret_cast<void*>(intptr_t(fds[0])));
    EXPECT_EQ(perfDataGetByName(nullptr, "cli_SO_RCVBUF"), 0);
    QorSysInfoFree(qorSysInfo);
    // Cleared after the free, so that nothing later reads the released sample through the global.
    qorSysInfo = nullptr;
}

}  // namespace
