// qorcx's engine start, shutdown and abort against the scripted session server with
// Xvfb as the host display: the set-up bytes and the session's id geometry, the
// QueryDesktop that follows, the trace start with the host's vendor and release (as
// xcb reads them); a display that cannot be opened and one that goes away during the
// start (result 4); shutdowns that leave no host resource and no timer; an abort
// that closes the host socket, also from another thread while the engine writes to
// the host; the pointer poll over a stand-in adaptor (xdotool); the clock timer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/client_log.h"
#include "engine/cmdline.h"
#include "engine/desktop.h"
#include "engine/engine_display.h"
#include "engine/engine_start.h"
#include "engine/engine_variant.h"
#include "engine/gui_calls.h"
#include "engine/notify.h"
#include "engine/pio.h"
#include "engine/proxy_tunnel.h"
#include "engine/signals.h"
#include "engine/xconfig.h"
#include "foundation/wire_cursor.h"
#include "proxy/display/host_requests.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/root_adaptor.h"
#include "proxy/display/xio_connection.h"
#include "proxy/engine/host_prepare.h"
#include "proxy/engine/qorx_engine.h"
#include "proxy/engine/qorx_install.h"
#include "support/fake_server.h"
#include "support/host_res_counter.h"
#include "support/server_log.h"
#include "support/test_util.h"
#include "support/xtrace_proxy.h"
#include "support/xvfb_server.h"
#include "prepare_fixture.h"
#include "qorx_session.h"

namespace {

using namespace std::chrono_literals;
using qortest::FakeSessionServer;

// The script of a session that negotiates and then reads the client's requests
// until it ends its stream.
const char* kSession = R"([{"op":"setup"},
    {"op":"query_desktop","config":{"Width":1024,"Height":768}},
    {"op":"register_device","accept":true},
    {"op":"drain","timeout":40}])";

struct Xcb {
    explicit Xcb(const std::string& display) : c(xcb_connect(display.c_str(), nullptr)) {}
    ~Xcb() { xcb_disconnect(c); }
    bool ok() const { return c && !xcb_connection_has_error(c); }
    xcb_connection_t* c;
};

std::string hexText(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// The text of a trace comment request (minor 35) from its logged bytes.
std::string commentText(const cJSON* logged) {
    const cJSON* req = cJSON_GetObjectItem(logged, "request");
    const std::string bytes = hexText(cJSON_GetStringValue(cJSON_GetObjectItem(req, "hex")));
    if (bytes.size() < 8) return std::string();
    const size_t n = uint8_t(bytes[6]) | size_t(uint8_t(bytes[7])) << 8;
    return bytes.substr(8, n);
}

std::vector<std::pair<int, int>> motionsOf(const FakeSessionServer& server) {
    std::vector<std::pair<int, int>> out;
    for (cJSON* o : qortest::requestsOf(server, 9)) {
        const std::string b = hexText(cJSON_GetStringValue(cJSON_GetObjectItem(cJSON_GetObjectItem(o, "request"), "hex")));
        if (b.size() >= 8)
            out.emplace_back(int16_t(uint8_t(b[4]) | uint8_t(b[5]) << 8), int16_t(uint8_t(b[6]) | uint8_t(b[7]) << 8));
        cJSON_Delete(o);
    }
    return out;
}

size_t countOf(const std::string& text, const std::string& word) {
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) n++;
    return n;
}

int (*realPrepare)(std::string*) = nullptr;
void (*realMask)(uint32_t) = nullptr;
std::atomic<pid_t> killOnMask{-1};
uint32_t standInAdaptor = 0;

// A mapped 300 x 300 window of the test's own at x, y that the engine's pointer poll
// reads over (set as the adaptor once the host is prepared).
void useStandInAdaptor(const Xcb& x, int16_t px, int16_t py) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x.c)).data;
    standInAdaptor = xcb_generate_id(x.c);
    xcb_create_window(x.c, XCB_COPY_FROM_PARENT, standInAdaptor, screen->root, px, py, 300, 300, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_map_window(x.c, standInAdaptor);
    free(xcb_get_input_focus_reply(x.c, xcb_get_input_focus(x.c), nullptr));
    engineDisplayOps.prepareDisplay = [](std::string* error) {
        const int ok = realPrepare(error);
        qorx::rootAdaptor.adaptorWindow = standInAdaptor;
        qorx::rootAdaptor.do_querypointer = 1;
        return ok;
    };
}

class QorxEngineStart : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        xvfb = new qortest::XvfbServer();
        qortest::XvfbAccess access;
        access.authority = true;
        if (!xvfb->startWith(access, {"-noreset"})) {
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
        setenv("XAUTHORITY", xvfb->authFile().c_str(), 1);
        engine_ = std::make_unique<qorxtest::InstalledQorxEngine>(xvfb->display());
        realPrepare = engineDisplayOps.prepareDisplay;
        realMask = engineDisplayOps.setResourceIdMask;
    }
    void TearDown() override {
        engine_.reset();
        killOnMask = -1;
        standInAdaptor = 0;
    }
    static void useDisplay(const std::string& name) { qorxtest::InstalledQorxEngine::useDisplay(name); }
    static std::string addressOf(const FakeSessionServer& server) { return "127.0.0.1:" + std::to_string(server.port()); }
    static EngineSignal waitSignal(SignalType type, std::chrono::milliseconds timeout) {
        return qorxtest::waitSignal(type, timeout);
    }
    static bool negotiated() { return qorxtest::waitNegotiated(30s); }
    static qortest::XvfbServer* xvfb;
    std::unique_ptr<qorxtest::InstalledQorxEngine> engine_;
};
qortest::XvfbServer* QorxEngineStart::xvfb = nullptr;

TEST_F(QorxEngineStart, SetUpBytesMaskQueryDesktopAndTheHostsTraceComment) {
    FakeSessionServer server(R"([{"op":"setup","mask":4194303},
        {"op":"query_desktop","config":{"Width":1024,"Height":768}},
        {"op":"register_device","accept":true},
        {"op":"expect","minor":35,"timeout":30},{"op":"expect","minor":35,"timeout":30},
        {"op":"drain","timeout":5}])");
    ASSERT_GT(server.port(), 0);
    ASSERT_EQ(engine_start(addressOf(server).c_str(), nullptr, "tok:42", 0), ENGINE_START_OK) << error_buf;
    EXPECT_EQ(qorx::RESOURCE_ID_MASK, 4194303u);
    EXPECT_EQ(qorx::CLIENTOFFSET, 22u);
    ASSERT_TRUE(negotiated());
    EngineNotify trace{};
    trace.type = GUI_TRACE_START;
    engine_notify(&trace);
    ASSERT_TRUE(qortest::waitUntil([&] {
        std::vector<cJSON*> t = qortest::requestsOf(server, 35);
        const bool two = t.size() >= 2;
        qortest::freeAll(t);
        return two;
    }, 30s));
    engine_shutdown();
    ASSERT_EQ(server.wait(), 0);

    // 'l', 'B', 11.0, no name, 9 + 6 bytes of data: the magic and the token, padded.
    std::vector<cJSON*> setups = qortest::logObjects(server, "setup");
    ASSERT_EQ(setups.size(), 1u);
    const cJSON* s = cJSON_GetObjectItem(setups[0], "setup");
    EXPECT_EQ(std::string(cJSON_GetStringValue(cJSON_GetObjectItem(s, "hex"))),
              "6c420b00000000000f000000" + [] {
                  std::string h;
                  for (char c : std::string("MAMUWKPFAtok:42")) {
                      char b[3];
                      snprintf(b, sizeof b, "%02x", uint8_t(c));
                      h += b;
                  }
                  return h + "00";
              }());
    qortest::freeAll(setups);

    // QueryDesktop is the first request after the set-up.
    std::vector<cJSON*> all = qortest::logObjects(server, "request");
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(all[0], "request"), "minor")->valueint, 1);
    qortest::freeAll(all);

    Xcb x(xvfb->display());
    ASSERT_TRUE(x.ok());
    const xcb_setup_t* st = xcb_get_setup(x.c);
    const std::string vendor(xcb_setup_vendor(st), size_t(xcb_setup_vendor_length(st)));
    std::vector<cJSON*> comments = qortest::requestsOf(server, 35);
    ASSERT_EQ(comments.size(), 2u);
    EXPECT_EQ(commentText(comments[0]).rfind("client version: ", 0), 0u);
    EXPECT_EQ(commentText(comments[1]), "Host X server: " + vendor + " version " + std::to_string(st->release_number));
    qortest::freeAll(comments);
}

TEST_F(QorxEngineStart, ADisplayThatCannotBeUsedEndsTheStartWithFour) {
    // No server on this display: nothing goes to the session server.
    {
        FakeSessionServer server(R"([{"op":"drain","timeout":10}])");
        ASSERT_GT(server.port(), 0);
        // A number far above those the servers of parallel tests take (each takes the
        // lowest free one): a display just stopped is soon another test's.
        const std::string name = ":60123";
        ASSERT_NE(access("/tmp/.X11-unix/X60123", F_OK), 0);
        useDisplay(name);
        EXPECT_EQ(engine_start(addressOf(server).c_str(), nullptr, nullptr, 0), ENGINE_START_NO_ADDRESS);
        EXPECT_EQ(std::string(error_buf), "Failed to connect host X server : " + name);
        EXPECT_EQ(qorx::gpXio, nullptr);
        ASSERT_EQ(server.wait(), 0);
        EXPECT_TRUE(qortest::logObjects(server, "setup").empty());
    }
    // The host goes away between the set-up and the end of the start.
    {
        qortest::XvfbServer host;
        qortest::XvfbAccess access;
        access.authority = true;
        ASSERT_TRUE(host.startWith(access, {"-noreset"}));
        setenv("XAUTHORITY", host.authFile().c_str(), 1);
        useDisplay(host.display());
        killOnMask = host.pid();
        engineDisplayOps.setResourceIdMask = [](uint32_t mask) {
            realMask(mask);
            const pid_t pid = killOnMask.exchange(-1);
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        };
        FakeSessionServer server(kSession);
        ASSERT_GT(server.port(), 0);
        EXPECT_EQ(engine_start(addressOf(server).c_str(), nullptr, nullptr, 0), ENGINE_START_NO_ADDRESS);
        EXPECT_EQ(qorx::gpXio, nullptr);
        EXPECT_FALSE(xdt.engine_started);
        server.wait();
    }
}

// Two sessions and two shutdowns: what the first made on the host is gone, and the
// engine's host timers with it.
TEST_F(QorxEngineStart, ShutdownTwiceLeavesNoHostResourceAndNoTimer) {
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        FakeSessionServer server(kSession);
        ASSERT_GT(server.port(), 0);
        ASSERT_EQ(engine_start(addressOf(server).c_str(), nullptr, nullptr, 0), ENGINE_START_OK) << error_buf;
        ASSERT_TRUE(negotiated());
        ASSERT_NE(qorx::gpXio, nullptr);
        const uint32_t base = static_cast<uint32_t>(qorx::gpXio->setup->resource_id_base);
        std::map<std::string, int> counts;
        ASSERT_TRUE(qortest::hostResourceCounts(xvfb->display(), base, &counts));
        EXPECT_FALSE(counts.empty());  // the shell window, the scratch objects
        EXPECT_NE(qorx::queryPointerTimer, nullptr);
        EXPECT_NE(qorx::clockJumpTimer, nullptr);
        engine_shutdown();
        engine_shutdown();
        EXPECT_EQ(qorx::gpXio, nullptr);
        EXPECT_EQ(qorx::queryPointerTimer, nullptr);
        EXPECT_EQ(qorx::clockJumpTimer, nullptr);
        EXPECT_EQ(qorx::allocLocalXID() & 0x3FF, 1u);  // the local ids start again at 1
        ASSERT_TRUE(qortest::waitUntil([&] {
            std::map<std::string, int> after;
            return qortest::hostResourceCounts(xvfb->display(), base, &after) && after.empty();
        }, 20s));
        ASSERT_EQ(server.wait(), 0);
    }
}

// An abort from a thread other than the engine's: GUI_QUIT, then the host socket is
// closed on the engine thread after the grace.  Meanwhile the engine thread keeps
// writing to the host (the pointer poll's round trips): xtrace reads the whole
// stream without a protocol error.
TEST_F(QorxEngineStart, AnAbortFromAnotherThreadClosesTheHostSocketAndKeepsTheStreamWhole) {
    qortest::TempDir dir;
    qortest::XtraceProxy trace;
    ASSERT_TRUE(trace.start(xvfb->display(), dir.path() + "/trace.txt"));
    useDisplay(trace.display());
    // A stand-in adaptor: a window of our own on the host, so that the poll asks
    // every 10 ms.
    Xcb x(xvfb->display());
    ASSERT_TRUE(x.ok());
    useStandInAdaptor(x, 0, 0);
    FakeSessionServer server(kSession);
    ASSERT_GT(server.port(), 0);
    ASSERT_EQ(engine_start(addressOf(server).c_str(), nullptr, nullptr, 0), ENGINE_START_OK) << error_buf;
    ASSERT_TRUE(negotiated());
    qorx::XioConnection* host = qorx::gpXio;
    ASSERT_NE(host, nullptr);
    // Polls run meanwhile; the abort comes from this thread.
    ASSERT_TRUE(qortest::waitUntil([&] { return countOf(trace.output(), "QueryPointer") >= 20; }, 30s))
        << trace.output();
    {
        PioPtr pio = pioGet();
        _AbortDDX(pio, QOR_ABORT_BROKEN);
        pioCleanupRelease(&pio);
    }
    EngineSignal quit = waitSignal(GUI_QUIT, 10s);
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(quit->u.geometry.code, QOR_ABORT_BROKEN);
    engineSignalFree(quit);
    EXPECT_TRUE(qortest::waitUntil([&] { return sioEof(&host->sio); }, 10s));
    engine_shutdown();
    server.wait();
    const size_t polls = countOf(trace.output(), "QueryPointer");
    trace.stop();
    // Every request of the host connection (xtrace's connection 000; the GL probe's
    // own connection follows it) went through whole: no error, nothing that xtrace
    // could not take apart.
    const std::string out = trace.output();
    EXPECT_GE(polls, 20u);
    size_t errors = 0;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        errors += line.rfind("000:>:", 0) == 0 && line.find(":Error ") != std::string::npos;
    EXPECT_EQ(errors, 0u) << out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
    EXPECT_EQ(countOf(out, "nexpected"), 0u);
}

// The pointer over the stand-in adaptor, moved by xdotool: one motion request a
// change, at the window's coordinates.
TEST_F(QorxEngineStart, APointerMoveReachesTheServerOncePerChange) {
    Xcb x(xvfb->display());
    ASSERT_TRUE(x.ok());
    useStandInAdaptor(x, 100, 50);
    const std::string tool = "DISPLAY=" + xvfb->display() + " xdotool mousemove ";
    ASSERT_EQ(qortest::runCommand(tool + "110 60"), 0);
    FakeSessionServer server(kSession);
    ASSERT_GT(server.port(), 0);
    ASSERT_EQ(engine_start(addressOf(server).c_str(), nullptr, nullptr, 0), ENGINE_START_OK) << error_buf;
    ASSERT_TRUE(negotiated());
    ASSERT_TRUE(qortest::waitUntil([&] { return motionsOf(server).size() == 1; }, 20s));
    ASSERT_EQ(qortest::runCommand(tool + "150 90"), 0);
    ASSERT_TRUE(qortest::waitUntil([&] { return motionsOf(server).size() == 2; }, 20s));
    ASSERT_EQ(qortest::runCommand(tool + "150 90"), 0);  // not a change
    ASSERT_EQ(qortest::runCommand(tool + "20 30"), 0);   // left of the window: negative
    ASSERT_TRUE(qortest::waitUntil([&] { return motionsOf(server).size() == 3; }, 20s));
    engine_shutdown();
    server.wait();
    EXPECT_EQ(motionsOf(server), (std::vector<std::pair<int, int>>{{10, 10}, {50, 40}, {-80, -20}}));
}

// The clock timer's step: only a step forward of more than the connection time-out
// between two ticks is a jump, and only with automatic reconnection on.
TEST(QorxClockJump, AStepForwardBeyondTheTimeOutIsAJump) {
    struct Row {
        const char* config;
        int64_t first, second;
        int jump;
    } rows[] = {
        {R"({"ConnectionTimeout":30})", 1000, 1030, 0},
        {R"({"ConnectionTimeout":30})", 1000, 1031, 1},
        {R"({"ConnectionTimeout":30})", 1000, 900, 0},
        {R"({"ConnectionTimeout":30,"AutoReconnect":0})", 1000, 5000, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.config);
        XCONFIGsetRoot(cJSON_Parse(r.config));
        XCONFIGload();
        LastVisit = 0;
        DetectedClockJump = 0;
        clockJumpCheck(r.first);
        clockJumpCheck(r.second);
        EXPECT_EQ(DetectedClockJump.load(), r.jump);
    }
    XCONFIGsetRoot(nullptr);
    XCONFIGload();
    LastVisit = 0;
    DetectedClockJump = 0;
}

}  // namespace

namespace {

// The presentation timers on Xvfb: the raise puts the adaptor's window on top and
// the focus on the main window and marks a change in progress, which the map
// focus repeats and the full-screen settle ends.
TEST(QorxPresentationTimers, RaiseFocusAndSettle) {
    qortest::XvfbServer xvfb;
    qortest::XvfbAccess access;
    access.authority = true;
    ASSERT_TRUE(xvfb.startWith(access, {"-noreset"}));
    setenv("XAUTHORITY", xvfb.authFile().c_str(), 1);
    Xcb x(xvfb.display());
    ASSERT_TRUE(x.ok());
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x.c)).data;
    xcb_window_t ids[3];
    for (xcb_window_t& id : ids) {
        id = xcb_generate_id(x.c);
        xcb_create_window(x.c, XCB_COPY_FROM_PARENT, id, screen->root, 0, 0, 100, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, 0, nullptr);
        xcb_map_window(x.c, id);
    }
    free(xcb_get_input_focus_reply(x.c, xcb_get_input_focus(x.c), nullptr));
    const xcb_window_t main = ids[0], adaptor = ids[1];
    qorxtest::PreparedDisplay prepared(xvfb.display());
    ASSERT_TRUE(prepared.ok) << prepared.error;
    mainWindowXid = main;
    qorx::rootAdaptor.adaptorWindow = adaptor;

    EXPECT_EQ(qorx::cb_adaptor_raise(nullptr), 0);
    EXPECT_EQ(qorx::windowStateChanging, 1);
    qorxtest::RespondingHost::sync(qorx::gpXio);
    xcb_get_input_focus_reply_t* focus = xcb_get_input_focus_reply(x.c, xcb_get_input_focus(x.c), nullptr);
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ(focus->focus, main);
    EXPECT_EQ(focus->revert_to, XCB_INPUT_FOCUS_PARENT);
    free(focus);
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(x.c, xcb_query_tree(x.c, screen->root), nullptr);
    ASSERT_NE(tree, nullptr);
    const xcb_window_t* children = xcb_query_tree_children(tree);
    const int n = xcb_query_tree_children_length(tree);
    EXPECT_EQ(children[n - 1], adaptor);  // on top of its siblings
    free(tree);

    EXPECT_EQ(qorx::cb_map_focus(nullptr), 1);  // again while the change lasts
    EXPECT_EQ(qorx::cb_fullscreen_settled(nullptr), 0);
    EXPECT_EQ(qorx::windowStateChanging, 0);
    EXPECT_EQ(qorx::cb_map_focus(nullptr), 0);
    mainWindowXid = 0;
    qorx::rootAdaptor = qorx::RootAdaptorState{};
}

}  // namespace

namespace {

// The refusals of a qorcx start: the set-up (5 for a reason beginning with 5, else
// 6; a token too long for the set-up is never sent), QueryDesktop (the start
// succeeds, the negotiation aborts with 3, nothing more is sent) and RegisterDevice
// (the GUI is asked with the server's mismatch code and text).
TEST_F(QorxEngineStart, RefusalRows) {
    struct Row {
        const char* name;
        std::string script;
        std::string token;
        int result;
    };
    const std::vector<Row> rows = {
        {"set-up refused, not suspended", R"([{"op":"setup","accept":false,"reason":"5 not suspended"}])", "", 5},
        {"set-up refused", R"([{"op":"setup","accept":false,"reason":"8 bad credentials"}])", "", 6},
        {"a token of 235 bytes", R"([{"op":"drain","timeout":5}])", std::string(235, 'k'), 6},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        FakeSessionServer server(r.script);
        ASSERT_GT(server.port(), 0);
        EXPECT_EQ(engine_start(addressOf(server).c_str(), nullptr, r.token.empty() ? nullptr : r.token.c_str(), 0),
                  r.result);
        EXPECT_EQ(qorx::gpXio, nullptr);
        server.wait();
        if (!r.token.empty()) {
            EXPECT_TRUE(qortest::logObjects(server, "setup").empty());
        }
    }

    {
        SCOPED_TRACE("QueryDesktop refused");
        FakeSessionServer server(R"([{"op":"setup"},{"op":"query_desktop","status":0},{"op":"drain","timeout":20}])");
        ASSERT_GT(server.port(), 0);
        ASSERT_EQ(engine_start(addressOf(server).c_str(), nullptr, nullptr, 0), ENGINE_START_OK);
        EngineSignal quit = waitSignal(GUI_QUIT, 20s);
        ASSERT_NE(quit, nullptr);
        EXPECT_EQ(quit->u.geometry.code, QOR_ABORT_START);
        engineSignalFree(quit);
        engine_shutdown();
        server.wait();
        EXPECT_TRUE(qortest::requestsOf(server, 2).empty());
    }
    {
        SCOPED_TRACE("RegisterDevice refused");
        FakeSessionServer server(R"([{"op":"setup"},{"op":"query_desktop","config":{"Width":800,"Height":600}},
            {"op":"register_device","accept":false,"unmatch":6,"message":"another device"},
            {"op":"drain","timeout":20}])");
        ASSERT_GT(server.port(), 0);
        ASSERT_EQ(engine_start(addressOf(server).c_str(), nullptr, nullptr, 0), ENGINE_START_OK);
        EngineSignal asked = waitSignal(GUI_SESSION, 30s);
        ASSERT_NE(asked, nullptr);
        EXPECT_EQ(asked->u.sessionConfirm.unmatch, 6u);
        EXPECT_STREQ(asked->u.sessionConfirm.msg, "another device");
        engineSignalFree(asked);
        engine_shutdown();
        server.wait();
    }
}

}  // namespace

namespace {

// Once the host has reported pointer motion itself the poll ends for good (its
// handle cleared); without an adaptor it only waits for the next tick.
TEST(QorxPointerPoll, EndsOnceTheHostReportsMotion) {
    qorx::rootAdaptor = qorx::RootAdaptorState{};
    EXPECT_EQ(qorx::cb_query_pointer(nullptr), 10);
    qorx::enable_querypointer = 0;
    qorx::queryPointerTimer = reinterpret_cast<struct event*>(&qorx::enable_querypointer);  // a live handle
    EXPECT_EQ(qorx::cb_query_pointer(nullptr), 0);
    EXPECT_EQ(qorx::queryPointerTimer, nullptr);
    qorx::enable_querypointer = 1;
}

}  // namespace
