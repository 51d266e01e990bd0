// The signal pump: every code raised through the engine's real entry points, the
// emitted session signals, the records it must not act on, the message filter, the
// host names and titles, the adaptor answer, the configuration copy with the owner
// state, and readers of the copy on another thread while it is replaced.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>
#include <thread>

#include "engine/cfg_lookup.h"
#include "engine/desktop.h"
#include "engine/notify.h"
#include "foundation/bstring.h"
#include "foundation/log.h"
#include "engine/session_calls.h"
#include "gui/engine_monitor.h"
#include "gui/main_wnd.h"
#include "gui/title_macros.h"
#include "pump_fixture.h"
#include "support/captured_log.h"
#include "support/fake_server.h"
#include "support/notify_session.h"

namespace {

using qortest::PumpTest;

int cancelChooserCalls = 0;
char* cancelChooser(GtkWindow*, const char*, const char*, const char*) {
    cancelChooserCalls++;
    return nullptr;
}

std::string hexOf(const uint8_t* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; i++) {
        out += d[p[i] >> 4];
        out += d[p[i] & 15];
    }
    return out;
}

// The records queued for the engine thread on a session whose engine does not run.
std::vector<std::string> queuedRecords(PioPtr pio) {
    std::vector<std::string> out;
    if (!pio->async_pio) return out;
    for (;;) {
        void* p = nullptr;
        mtqFetch(pio->async_pio, &p);
        if (!p) break;
        auto* b = static_cast<DynaBuf>(p);
        out.push_back(hexOf(b->buf, b->len));
        free(b);
    }
    return out;
}

std::string recordOf(const EngineNotify& n) {
    DynaBuf b = notifyBuildRecord(SharedPio, &n, false);
    if (!b) return "";
    std::string h = hexOf(b->buf, b->len);
    free(b);
    return h;
}

EngineNotify notifyOf(SignalType t) {
    EngineNotify n;
    memset(&n, 0, sizeof n);
    n.type = t;
    return n;
}

}  // namespace

// Every code from 0 to 121 offered to every entry point of the engine (each takes only
// the codes of its family), then three records that the engine never queues put on the
// queue as they are: two ticks carry out the lot (GUI_FSTOOLBAR outside full screen ends
// the first), each emitted signal reaches its handler once with its record, the three
// have no effect, and everything is freed.
TEST_F(PumpTest, EveryCodeRaisedThroughTheEngineOnce) {
    engineMonitorSetSaveChooser(cancelChooser);
    cancelChooserCalls = 0;
    qortest::CapturedLog log;
    for (int c = 0; c <= GUI_SESSION_STATUS; c++) {
        const auto t = static_cast<SignalType>(c);
        if (t == GUI_QUIT) {
            raise_signal_quit(3, 1, 2, 3, 4, 5);
            continue;
        }
        raise_signal(t);
        raise_signal_int(t, 7);
        raise_signal_bytes(t, "x", 1);
        raise_signal_sharing(t, 1, 0, 0, 1);
        raise_signal_message(t, 246, 0, "m", 1);
        raise_signal_share_confirm(t, "u", 1, "k", 1);
        raise_signal_point(t, 1, 2);
        raise_signal_geometry(t, 9, 1, 2, 3, 4, 0);
        raise_signal_style(t, 9, 1);
        raise_signal_windows(t, 9, 10);
    }
    raise_signal_session(1, "s", 1);
    raise_signal_adaptor(800, 600, 0);
    raise_signal_title(9, "t", 1);
    raise_signal_cursor(1, static_cast<cursorData*>(calloc(1, 64)));
    raise_signal_image(9, static_cast<qorImageData*>(calloc(1, 64)));
    for (int code : {static_cast<int>(GUI_READY_TO_LOCK), static_cast<int>(DATA_BUF), 200}) {
        auto* s = static_cast<EngineSignal>(calloc(1, sizeof(_EngineSignal)));
        memcpy(&s->type, &code, sizeof code);  // 200 is no value of the list of codes
        engineSignalQueueForTest(s);
    }
    tick();
    tick();
    EXPECT_EQ(engine2gui_signal(), nullptr);

    const std::map<std::string, std::vector<int>> expected = {
        {"gui_quit", {GUI_QUIT}},
        {"show_xdmcp", {-1}},
        {"session_close", {-1, -1}},  // GUI_CLOSE_SESSION and GUI_CANCEL_TERMINATE
        {"gui_token", {GUI_TOKEN}},
        {"gui_token_owner", {GUI_TOKEN_OWNER}},
        {"gui_sharing_status", {GUI_SHARING_STATUS}},
        {"popup_message", {GUI_MSG}},
        {"session_confirm", {GUI_SESSION}},
        {"join_shadow_confirm", {GUI_SHADOW_CONFIRM}},
        {"join_shared_confirm", {GUI_SHARE_CONFIRM}},
        {"killwindow_confirm", {GUI_PROMPT_DIALOG}},
        {"network_status", {GUI_NETWORK_STATUS}},
        {"session_status", {GUI_SESSION_STATUS}},
    };
    std::map<std::string, std::vector<int>> got;
    for (const auto& e : seen_) got[e.signal].push_back(e.code);
    EXPECT_EQ(got, expected);
    for (const auto& e : seen_) {
        if (e.signal == "show_xdmcp" || e.signal == "gui_token_owner") {
            EXPECT_EQ(e.text, "x") << e.signal;
        }
    }
    // The state rows.
    EXPECT_EQ(bForceSingleWindowMode, 7);
    EXPECT_EQ(bLastWindowTerminated, 1);
    EXPECT_EQ(bUnsecuredDesktop, 1);
    EXPECT_FALSE(gtk_widget_get_sensitive(itmPrint_));
    EXPECT_FALSE(gtk_widget_get_sensitive(itmScale_));
    EXPECT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(itmScale_)));
    EXPECT_EQ(guiProxyHostname(), "x");
    EXPECT_EQ(guiTargetHostName(), "x");
    EXPECT_EQ(cancelChooserCalls, 1);
    // The dialogs the pump reached are named by their stand-ins.
    for (const char* dialog : {"print spool listing", "file transfer", "remote file list", "file transfer status",
                               "print file list", "next print file", "connection prompt", "File and Print Manager",
                               "XDMCP chooser"})
        EXPECT_EQ(log.count(std::string("no ") + dialog + ":"), 1u) << dialog;
}

// A token owner's name is the handler's to keep; one that no handler keeps goes with
// the record (the leak check of the run sees both cases).
TEST_F(PumpTest, TokenOwnerNameKeptByItsHandlerOrFreed) {
    keepOwner_ = true;
    raise_signal_bytes(GUI_TOKEN_OWNER, "alice", 5);
    tick();
    ASSERT_EQ(keptOwners_.size(), 1u);
    EXPECT_STREQ(keptOwners_[0], "alice");
    keepOwner_ = false;
    raise_signal_bytes(GUI_TOKEN_OWNER, "bob", 3);
    tick();
    EXPECT_EQ(seen_.size(), 2u);
    EXPECT_EQ(keptOwners_.size(), 1u);
}

// Without a main window the records wait; the first tick with one carries them out in
// order.
TEST_F(PumpTest, RecordsWaitWhileThereIsNoMainWindow) {
    MainWnd = nullptr;
    raise_signal_sharing(GUI_TOKEN, 1, 0, 0, 0);
    raise_signal(GUI_NETWORK_STATUS);
    tick();
    EXPECT_TRUE(seen_.empty());
    MainWnd = window_;
    tick();
    EXPECT_EQ(signalsSeen(), (std::vector<std::string>{"gui_token", "network_status"}));
    EXPECT_EQ(engine2gui_signal(), nullptr);
}

// As the client main registers it: the 100 ms timeout carries out what the engine
// raised without anyone calling the pump.
TEST_F(PumpTest, TimeoutOf100msDrainsTheQueue) {
    const guint id = g_timeout_add(100, engine_monitor, nullptr);
    raise_signal_quit(1);
    raise_signal(GUI_NETWORK_STATUS);
    EXPECT_TRUE(qortest::gtkWaitFor([&] { return seen_.size() == 2; }, std::chrono::seconds(30)));
    g_source_remove(id);
    EXPECT_EQ(signalsSeen(), (std::vector<std::string>{"gui_quit", "network_status"}));
}

// With the wake-up installed, a record queued onto an empty queue is carried out at the
// next turn of the idle main loop, ahead of the heartbeat's next tick; each round
// starts from an empty queue again, so every round needs a wake-up of its own.
TEST_F(PumpTest, WakeupRunsTheRecordBeforeTheNextTick) {
    engineMonitorInstallWakeup();
    struct Heartbeat {
        const std::vector<qortest::Emission>* seen;
        size_t expected = 0;
        int early = 0;  // ticks that came while the round's record was still waiting
    } beat{&seen_};
    for (size_t round = 0; round < 20; round++) {
        beat.expected = round + 1;
        raise_signal(GUI_NETWORK_STATUS);
        // Added after the record, so that if the loop is late the wake-up's idle still
        // comes first among the sources of the same priority.
        const guint id = g_timeout_add(
            100,
            [](gpointer p) -> gboolean {
                auto* b = static_cast<Heartbeat*>(p);
                if (b->seen->size() < b->expected) b->early++;
                return engine_monitor(nullptr);
            },
            &beat);
        const bool done = qortest::gtkWaitFor([&] { return seen_.size() == round + 1; }, std::chrono::seconds(30));
        g_source_remove(id);
        ASSERT_TRUE(done) << round;
        EXPECT_EQ(beat.early, 0) << round;
    }
    // Without the wake-up the record waits for a tick.
    engineMonitorRemoveWakeup();
    raise_signal(GUI_NETWORK_STATUS);
    qortest::gtkDrain();
    EXPECT_EQ(seen_.size(), 20u);
    drainQueue();
}

// Records queued before the GUI gets to them go in the one pass the first one woke,
// in the order they were raised.
TEST_F(PumpTest, WakeupDrainsABurstInOnePassInOrder) {
    engineMonitorInstallWakeup();
    raise_signal_quit(1);
    raise_signal_sharing(GUI_TOKEN, 1, 0, 0, 0);
    raise_signal(GUI_NETWORK_STATUS);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (seen_.empty() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(signalsSeen(), (std::vector<std::string>{"gui_quit", "gui_token", "network_status"}));
    EXPECT_EQ(engine2gui_signal(), nullptr);
}

// Two threads raise at once while the GUI drains: the queue runs empty and fills again
// over and over, and no record is left waiting for a wake-up that never comes (there
// is no heartbeat here to hide one).
TEST_F(PumpTest, NoWakeupLostWithTwoRaisingThreads) {
    engineMonitorInstallWakeup();
    constexpr size_t kEach = 5000;
    std::atomic<bool> go{false};
    // Short pauses of varying length between records, so that the queue often runs
    // empty just as the other thread raises.
    auto raiser = [&](unsigned salt) {
        while (!go.load()) std::this_thread::yield();
        std::atomic<unsigned> spin{0};
        for (size_t i = 0; i < kEach; i++) {
            raise_signal(GUI_NETWORK_STATUS);
            const unsigned pause = (static_cast<unsigned>(i) * 2654435761u + salt) >> 18;  // 0..16383
            for (unsigned k = 0; k < pause; k++) spin.fetch_add(1, std::memory_order_relaxed);
        }
    };
    std::thread a(raiser, 1u), b(raiser, 977u);
    go = true;
    const bool all = qortest::gtkWaitFor([&] { return seen_.size() == 2 * kEach; }, std::chrono::seconds(120));
    a.join();
    b.join();
    EXPECT_TRUE(all) << seen_.size() << " of " << 2 * kEach;
    // A last record after the storm still wakes the pump.
    raise_signal_quit(1);
    EXPECT_TRUE(qortest::gtkWaitFor([&] { return seen_.size() == 2 * kEach + 1; }, std::chrono::seconds(30)));
    EXPECT_EQ(seen_.back().signal, "gui_quit");
}

// Which messages reach "popup_message": severities 2 to 5, and severity 0 only for code
// 246; a participant also prints every message's code and severity.
TEST_F(PumpTest, MessageFilter) {
    struct Row {
        int code, severity;
        bool shown;
    };
    const Row rows[] = {{1, 1, false},  {246, 1, false}, {1, 2, true},   {1, 3, true},  {1, 4, true},
                        {1, 5, true},   {1, 6, false},   {1, -1, false}, {1, 0, false}, {246, 0, true},
                        {245, 0, false}, {247, 0, false}};
    for (bool participant : {false, true}) {
        guiSessionOwnerReset();
        if (participant) {
            guiSessionOwnerUpdate("me");
            guiSessionOwnerUpdate("other");
        }
        ASSERT_EQ(guiIsParticipant(), participant);
        for (const Row& r : rows) {
            seen_.clear();
            testing::internal::CaptureStdout();
            raise_signal_message(GUI_MSG, r.code, r.severity, "text", 4);
            tick();
            const std::string out = testing::internal::GetCapturedStdout();
            EXPECT_EQ(seen_.size(), r.shown ? 1u : 0u) << r.code << "/" << r.severity;
            const std::string slaveLine =
                "Slave: code = " + std::to_string(r.code) + " severity = " + std::to_string(r.severity) + "\n";
            EXPECT_EQ(out, participant ? slaveLine : "") << r.code << "/" << r.severity;
        }
    }
}

namespace {

int titleCalls = 0;
bstring fixedTitle(PioPtr, const cJSON* cfg) {
    titleCalls++;
    return bfromcstr(CfgGetString(cfg, "TitleForTest", "Session T"));
}

}  // namespace

// The target host: the name is kept up to the newline and the address after it; the
// sign-out offer stays only when the short names of proxy and target agree (letters in
// any case); a text without newline changes only the name.  The title is set on the
// main window and sent for the proxy build's host window.
TEST_F(PumpTest, TargetHostInfoNamesAndTitle) {
    struct Row {
        const char* proxy;
        const char* text;
        const char* name;
        const char* address;
        int signOut;
    };
    const Row rows[] = {
        {"gate.example.com", "GATE.corp\n10.0.0.1", "GATE.corp", "10.0.0.1", 1},
        {"gate", "gate\n10.0.0.2", "gate", "10.0.0.2", 1},
        {"gate.example.com", "other.example.com\n10.0.0.3", "other.example.com", "10.0.0.3", 0},
        {"gate", "gateway\n10.0.0.4", "gateway", "10.0.0.4", 0},
        {"gate", "gate-no-newline", "gate-no-newline", "old", 1},
        {"gate", "\n", "", "", 0},
    };
    qortest::FakeSessionServer server("[{\"op\":\"drain\",\"timeout\":20}]");
    ASSERT_GT(server.port(), 0);
    qortest::NotifySession session(server.port());  // the engine task never runs: records stay queued
    ASSERT_TRUE(session.ok());
    engineGuiCalls.getDesktopTitle = fixedTitle;
    for (const Row& r : rows) {
        bWinSignOut = 1;
        guiSetTargetHost("", "old");
        raise_signal_bytes(GUI_PROXY_HOSTNAME, r.proxy, strlen(r.proxy));
        raise_signal_bytes(GUI_TARGET_HOST_INFO, r.text, strlen(r.text));
        titleCalls = 0;
        gtk_window_set_title(GTK_WINDOW(window_), "before");
        tick();
        EXPECT_EQ(guiProxyHostname(), r.proxy);
        EXPECT_EQ(guiTargetHostName(), r.name) << r.text;
        EXPECT_EQ(guiTargetHostIP(), r.address) << r.text;
        EXPECT_EQ(bWinSignOut, r.signOut) << r.text;
        const bool complete = strchr(r.text, '\n') != nullptr;
        // The proxy name, then the target host and its sharing marks.
        EXPECT_EQ(titleCalls, complete ? 3 : 1) << r.text;
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window_)), "Session T");
        EngineNotify title = notifyOf(GUI_SET_TITLE);
        title.u.setTitle = {0, "Session T"};
        const std::vector<std::string> queued = queuedRecords(session.pio());
        // The target host's title, then the title with its marks (none: this client owns
        // the session and does not share it).
        const std::vector<std::string> want =
            complete ? std::vector<std::string>{recordOf(title), recordOf(title)} : std::vector<std::string>{};
        EXPECT_EQ(queued, want) << r.text;
    }
    // A long name is cut at 255 characters.
    const std::string longName(300, 'n');
    raise_signal_bytes(GUI_PROXY_HOSTNAME, longName.data(), longName.size());
    tick();
    EXPECT_EQ(guiProxyHostname(), longName.substr(0, 255));
    session.closeSocket();
    EXPECT_EQ(server.wait(std::chrono::seconds(30)), 0);
}

// The adaptor answer: saved geometry (when the configuration asks to save it) kept on
// the 1920 x 1080 screen by at least 10 pixels, else the record's size; nothing in
// full screen or multiple-window mode unless single-window mode is forced.
TEST_F(PumpTest, AdaptorAnswer) {
    struct Row {
        const char* config;
        const char* saved;  // the "ADAPTOR" settings, or null
        int force;
        bool answered;
        int code, x, y, width, height;
    };
    const char* single = "{\"MultipleWindowMode\":0,\"SaveGeometry\":1}";
    const Row rows[] = {
        {single, "{\"X\":-20000,\"Y\":30,\"Width\":800,\"Height\":600}", 0, true, 1, 0, 30, 800, 600},
        {single, "{\"X\":1910,\"Y\":1070,\"Width\":800,\"Height\":600,\"State\":2}", 0, true, 1, 1910, 1070, 800, 600},
        {single, "{\"X\":1911,\"Y\":1071,\"Width\":800,\"Height\":600}", 0, true, 1, 0, 0, 800, 600},
        {single, "{\"X\":-1910,\"Y\":-1070,\"Width\":800,\"Height\":600}", 0, true, 1, -1910, -1070, 800, 600},
        {single, "{\"X\":-1911,\"Y\":-1071,\"Width\":800,\"Height\":600}", 0, true, 1, 0, 0, 800, 600},
        {single, "{\"X\":5,\"Y\":6,\"Width\":0,\"Height\":600}", 0, true, 0, 5, 6, 0, 600},
        {single, nullptr, 0, true, 0, 0, 0, 0, 0},
        {"{\"MultipleWindowMode\":0}", "{\"X\":5,\"Y\":6,\"Width\":7,\"Height\":8}", 0, true, 0, 0, 0, 1024, 768},
        {"{\"MultipleWindowMode\":1}", nullptr, 0, false, 0, 0, 0, 0, 0},
        {"{\"MultipleWindowMode\":1}", nullptr, 1, true, 0, 0, 0, 1024, 768},
        {"{\"MultipleWindowMode\":0,\"FullScreen\":1}", nullptr, 1, false, 0, 0, 0, 0, 0},
    };
    qortest::FakeSessionServer server("[{\"op\":\"drain\",\"timeout\":20}]");
    ASSERT_GT(server.port(), 0);
    qortest::NotifySession session(server.port());
    ASSERT_TRUE(session.ok());
    for (const Row& r : rows) {
        qortest::setEngineConfig(r.config);
        SETTINGScleanup();
        SETTINGSread();
        if (r.saved) SETTINGSsetItem("ADAPTOR", cJSON_Parse(r.saved));
        bForceSingleWindowMode = r.force;
        raise_signal_adaptor(1024, 768, 1);
        tick();
        EngineNotify answer = notifyOf(GUI_ADAPTOR_READY);
        answer.u.geometry = {r.code, r.x, r.y, r.width, r.height, 0};
        EXPECT_EQ(queuedRecords(session.pio()),
                  r.answered ? std::vector<std::string>{recordOf(answer)} : std::vector<std::string>{})
            << r.config << " " << (r.saved ? r.saved : "");
    }
    EXPECT_TRUE(gtk_widget_get_sensitive(itmScale_));
    session.closeSocket();
    EXPECT_EQ(server.wait(std::chrono::seconds(30)), 0);
}

namespace {

std::vector<int> scaleSwitches;
void recordScaleSwitch(int mode) { scaleSwitches.push_back(mode); }
int traceManagerClosed = 0;
void closeTraceManager() { traceManagerClosed++; }

}  // namespace

// The configuration copy and the owner: the first owner is this client's user (the
// server is asked whether a trace runs, minor 81), another owner makes this client a
// participant (the trace manager closes, nothing is sent), the same owner again
// changes nothing, and "Trace" 0 asks nothing.  The engine's scale decision travels
// with the record: the first configuration of a process only records it.
TEST_F(PumpTest, UpdateConfigOwnerAndTrace) {
    struct Row {
        const char* config;
        bool slave;
        int asked;  // requests 81 sent for this configuration
        int closed;
    };
    const Row rows[] = {
        {"{\"OwnerID\":\"alice\",\"TitleForTest\":\"1\"}", false, 1, 0},
        {"{\"OwnerID\":\"alice\"}", false, 0, 0},
        {"{\"OwnerID\":\"bob\"}", true, 0, 1},
        {"{\"OwnerID\":\"bob\"}", true, 0, 0},
        {"{\"OwnerID\":\"alice\",\"Trace\":0}", false, 0, 0},
        {"{\"OwnerID\":\"carol\"}", true, 0, 1},
        {"{\"OwnerID\":\"alice\",\"Trace\":\"1\"}", false, 1, 0},
    };
    int expected81 = 0;
    for (const Row& r : rows) expected81 += r.asked;
    // GUI_NEGOTIATED once as the owner and once as a participant below: one more.
    expected81 += 1;
    qortest::FakeSessionServer server("[{\"op\":\"requests\",\"count\":" + std::to_string(expected81) +
                                      ",\"timeout\":20},{\"op\":\"drain\",\"timeout\":2}]");
    ASSERT_GT(server.port(), 0);
    qortest::NotifySession session(server.port());
    ASSERT_TRUE(session.ok());
    session.start();
    scaleSwitches.clear();
    traceManagerClosed = 0;
    engineGuiCalls.SwitchScaleMode = recordScaleSwitch;
    guiDialogCalls.destroyTraceManager = closeTraceManager;
    for (const Row& r : rows) {
        traceManagerClosed = 0;
        XCONFIGsetRoot(cJSON_Parse(r.config));
        raise_signal(GUI_UPDATE_CONFIG);
        tick();
        EXPECT_EQ(guiIsParticipant(), r.slave) << r.config;
        // The engine's own checks read the same state.
        EXPECT_EQ(QORisMasterDesktop(), r.slave ? 0 : 1) << r.config;
        EXPECT_EQ(xdt.slave != 0, r.slave) << r.config;
        EXPECT_EQ(traceManagerClosed, r.closed) << r.config;
        const GuiCfgTree copy = guiCfgRoot();
        char* text = cJSON_PrintUnformatted(copy.get());
        cJSON* want = cJSON_Parse(r.config);
        char* wantText = cJSON_PrintUnformatted(want);
        EXPECT_STREQ(text, wantText);
        free(text);
        free(wantText);
        cJSON_Delete(want);
        if (&r == &rows[0]) {
            raise_signal(GUI_NEGOTIATED);  // the owner asks
            tick();
        }
        if (&r == &rows[2]) {
            raise_signal(GUI_NEGOTIATED);  // a participant does not
            tick();
        }
    }
    EXPECT_EQ(guiOwnerID(), "alice");
    EXPECT_EQ(guiUserID(), "alice");
    // Recorded by the first configuration, switched by every later one.
    // (The engine's first decision of this process may have come from an earlier test.)
    EXPECT_GE(scaleSwitches.size(), std::size(rows) - 1);
    EXPECT_LE(scaleSwitches.size(), std::size(rows));
    for (int m : scaleSwitches) EXPECT_EQ(m, 2);
    ASSERT_EQ(server.wait(std::chrono::seconds(30)), 0);
    session.closeSocket();
    qortest::LoggedRequests log(server);
    int got81 = 0;
    for (size_t i = 0; i < log.size(); i++) {
        EXPECT_EQ(log.minor(i), 81) << log.hex(i);
        got81 += log.minor(i) == 81;
    }
    EXPECT_EQ(got81, expected81);
}

// A reader on another thread holds the configuration copy and the host names while the
// GUI thread drains 1000 configuration updates and host-name changes: every document
// the reader holds stays whole until it lets go, and no text is torn.
TEST_F(PumpTest, ReadersOnAnotherThreadDuringUpdates) {
    std::atomic<bool> done{false};
    std::atomic<long> reads{0};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done.load()) {
            const auto cfg = guiCfgRoot();
            if (cfg) {
                const int n = CfgGetInt(cfg.get(), "N", -1);
                const char* s = CfgGetString(cfg.get(), "S", "");
                if (std::string(s) != "v" + std::to_string(n)) torn++;
            }
            const std::string p = guiProxyHostname(), t = guiTargetHostName(), a = guiTargetHostIP();
            // Each text is one letter repeated (the name may still carry the address
            // behind its newline for a moment, as it is stored in two steps).
            for (const std::string* v : {&p, &t, &a})
                if (!v->empty() && v->find_first_not_of(std::string(1, v->front()) + "\n") != std::string::npos) torn++;
            reads++;
        }
    });
    for (int i = 0; i < 1000; i++) {
        const std::string doc = "{\"N\":" + std::to_string(i) + ",\"S\":\"v" + std::to_string(i) + "\"}";
        XCONFIGsetRoot(cJSON_Parse(doc.c_str()));
        raise_signal(GUI_UPDATE_CONFIG);
        const std::string host(1 + i % 200, static_cast<char>('a' + i % 26));
        raise_signal_bytes(GUI_PROXY_HOSTNAME, host.data(), host.size());
        const std::string target = host + "\n" + host;
        raise_signal_bytes(GUI_TARGET_HOST_INFO, target.data(), target.size());
        if (i % 10 == 9) tick();
    }
    tick();
    // Let the reader see the last generation at least once.
    const long before = reads.load();
    ASSERT_TRUE(qortest::waitUntil([&] { return reads.load() > before + 10; }, std::chrono::seconds(30)));
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(CfgGetInt(guiCfgRoot().get(), "N", -1), 999);
}

// The fourteen signals of the main window's type: run-last actions without a return
// value, the record (or nothing, or the host text, or the answer and the box) as
// parameters; registering again keeps the signals that exist.
TEST_F(PumpTest, MainWindowSignalsRegisteredOnce) {
    std::vector<guint> ids;
    for (const char* name : kMainWndSignals) ids.push_back(g_signal_lookup(name, GTK_TYPE_WINDOW));
    mainWndRegisterSignals(GTK_TYPE_WINDOW);
    for (size_t i = 0; i < ids.size(); i++) {
        const std::string name = kMainWndSignals[i];
        ASSERT_NE(ids[i], 0u) << name;
        EXPECT_EQ(g_signal_lookup(name.c_str(), GTK_TYPE_WINDOW), ids[i]) << name;
        GSignalQuery q;
        g_signal_query(ids[i], &q);
        EXPECT_EQ(q.signal_flags & (G_SIGNAL_RUN_LAST | G_SIGNAL_ACTION), G_SIGNAL_RUN_LAST | G_SIGNAL_ACTION) << name;
        EXPECT_EQ(q.return_type, G_TYPE_NONE) << name;
        if (name == "session_close") {
            EXPECT_EQ(q.n_params, 0u);
        } else if (name == "notify_dlg_destroyed") {
            ASSERT_EQ(q.n_params, 2u);
            EXPECT_EQ(q.param_types[0], G_TYPE_UINT);
            EXPECT_EQ(q.param_types[1], G_TYPE_POINTER);
        } else {
            ASSERT_EQ(q.n_params, 1u) << name;
            EXPECT_EQ(q.param_types[0], G_TYPE_POINTER) << name;
        }
    }
}

// qorcx's pump: the codes about the session's windows and pointer, which its host
// display side presents, are freed without effect (no window appears on the display,
// nothing is emitted), as is a code above the last handled one; the codes both builds
// handle still are.
namespace {

using qortest::PumpTest;

// The toolkit's top-level windows, shown or not.
size_t toplevels() {
    GList* l = gtk_window_list_toplevels();
    const size_t n = g_list_length(l);
    g_list_free(l);
    return n;
}

std::string rootChildren() {
    std::string out;
    qortest::runCommand("DISPLAY=" + qortest::GtkRig::instance()->display() + " xwininfo -root -children", &out);
    return out;
}

TEST_F(PumpTest, TheProxyBuildFreesTheWindowCodes) {
    guiProxyBuild = 1;
    qortest::gtkDrain();
    const std::string before = rootChildren();
    const size_t windowsBefore = toplevels();
    raise_signal_geometry(GUI_CREATE_WINDOW, 9, 10, 20, 300, 200, 0);
    raise_signal_windows(GUI_MAP_WINDOW, 9, 0);
    raise_signal_image(9, static_cast<qorImageData*>(calloc(1, 64)));
    raise_signal_title(9, "a session window", 16);
    raise_signal_cursor(1, static_cast<cursorData*>(calloc(1, 64)));
    raise_signal_point(GUI_MOVE_SOFTWARE_CURSOR, 5, 6);
    raise_signal_int(GUI_UPDATE_WATERMARK, 1);
    const int unknown = 130;
    auto* s = static_cast<EngineSignal>(calloc(1, sizeof(_EngineSignal)));
    memcpy(&s->type, &unknown, sizeof unknown);
    engineSignalQueueForTest(s);
    raise_signal(GUI_NETWORK_STATUS);
    tick();
    tick();
    guiProxyBuild = 0;
    EXPECT_EQ(engine2gui_signal(), nullptr);
    EXPECT_EQ(toplevels(), windowsBefore);
    EXPECT_EQ(rootChildren(), before);
    EXPECT_EQ(signalsSeen(), std::vector<std::string>{"network_status"});
}

// In a full-screen session over several host monitors the toolbar waits for the
// monitor count: the timer goes on while it is 0 and makes the toolbar once, on the
// tick that first sees it, unless the configuration hides the toolbar.
int monitorTicks = 0;
int toolbarsMade = 0, toolbarTick = 0;

TEST_F(PumpTest, TheToolbarWaitsForTheHostMonitors) {
    const GuiSessionCalls savedSession = guiSessionCalls;
    guiSessionCalls.hostMonitorCount = [] { return ++monitorTicks >= 3 ? 2 : 0; };
    engineGuiCalls.CreateToolBarWindow = [] {
        toolbarsMade++;
        toolbarTick = monitorTicks;
    };
    for (const bool shown : {true, false}) {
        SCOPED_TRACE(shown ? "toolbar shown" : "toolbar hidden");
        qortest::setEngineConfig(shown ? R"({"ShowFullScreenToolbar":1})" : R"({"ShowFullScreenToolbar":0})");
        monitorTicks = toolbarsMade = toolbarTick = 0;
        EXPECT_TRUE(xinerama_monitor(nullptr));
        EXPECT_TRUE(xinerama_monitor(nullptr));
        EXPECT_EQ(toolbarsMade, 0);
        EXPECT_FALSE(xinerama_monitor(nullptr));
        EXPECT_EQ(toolbarsMade, shown ? 1 : 0);
        EXPECT_EQ(toolbarTick, shown ? 3 : 0);
    }
    // Without the entry the count is unknown: the timer goes on.
    guiSessionCalls.hostMonitorCount = nullptr;
    EXPECT_TRUE(xinerama_monitor(nullptr));
    guiSessionCalls = savedSession;
}

}  // namespace
