// qorcx's session messages: its handler table as qorxEngineInstall leaves it, over a
// host connection to Xvfb, each message dispatched with plovaDispatchBatch and
// checked by the signal it queues for the GUI and the bytes it sends: the slots of
// the table, the error-message codes and severities, the two idle questions, the
// ends of the session with both connections, the suspension with its
// acknowledgement and the closed host socket, the tokens, the close of a client
// slot on the host (X-Resource counts), the configuration pushes, the host requests
// written out before a message acts, and payloads cut below their fixed fields.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/desktop.h"
#include "engine/engine_display.h"
#include "engine/engine_variant.h"
#include "engine/gui_calls.h"
#include "engine/plova_handlers.h"
#include "engine/read_thread.h"
#include "engine/session_calls.h"
#include "engine/signals.h"
#include "engine/xconfig.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/xio_connection.h"
#include "proxy/engine/qorx_handlers.h"
#include "proxy/engine/qorx_install.h"
#include "proxy/translate/translate_slots.h"
#include "../display/host_fixture.h"
#include "support/host_res_counter.h"
#include "support/plova_dispatch.h"
#include "support/plova_requests.h"
#include "support/test_util.h"
#include "support/xvfb_server.h"

namespace {

namespace pl = qortest::plova;
using qortest::Signal;
using qorxtest::Host;

// The code whose notice the stub below reports as still on the user's screen. It sits at namespace
// scope because a plain function has to reach it.
int noticeOpen = 0;
int noticeOpenFor(int code) { return code == noticeOpen ? 1 : 0; }

// Runs the handlers on the test's own thread: run() dispatches a packet and returns once it has
// been handled, so signals, sent bytes and flags can be checked straight away. Each test has its
// own host connection and recording session connection, while Xvfb is shared by the suite.
class QorxSessionMessages : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        xvfb = new qortest::XvfbServer;
        ASSERT_TRUE(xvfb->start({"-noreset"})) << xvfb->log();
    }
    static void TearDownTestSuite() {
        delete xvfb;
        xvfb = nullptr;
    }
    void SetUp() override {
        // The record and the tables are copied before the install changes them; TearDown writes
        // these copies back.
        savedXdt_ = xdt;
        savedCalls_ = engineGuiCalls;
        savedOps_ = engineDisplayOps;
        savedVariant_ = engineVariant;
        savedSession_ = guiSessionCalls;
        qorx::qorxEngineInstall();
        // The dispatcher's sequence counter outlives a test, so it is set back to 0 and numbering
        // does not depend on which tests ran before.
        plovaDispatchSequence() = 0;
        qortest::drainSignals();
        host_ = new Host(xvfb->display());
        ASSERT_TRUE(host_->opened);
    }
    void TearDown() override {
        qortest::drainSignals();
        // Order matters here: freeing a window resource may call the delete callback, which sends
        // a request over host_. The resources go first, then the callback, then the connection.
        qorx::FreeAllResources();
        qorx::setDeleteType(qorx::RES_WINDOW, nullptr);
        delete host_;
        plovaInstallHandlerLayer(nullptr);
        xdt = savedXdt_;
        engineGuiCalls = savedCalls_;
        engineDisplayOps = savedOps_;
        engineVariant = savedVariant_;
        guiSessionCalls = savedSession_;
        // A configuration push in a test replaces the process-wide root. Clearing it and loading
        // again brings the values read from it back to the state without a configuration.
        XCONFIGsetRoot(nullptr);
        XCONFIGload();
    }
    // Dispatches one packet and returns 0 when it was carried out, or else the code from the last
    // error report it caused, such as 1 for an opcode without a slot and 16 for a payload that is
    // too short. Earlier requests are cleared first so that an old report is not taken for a new
    // one. The signals are drained even when the caller does not want them, which keeps them out
    // of the next call's result.
    int run(const pl::Packet& p, std::vector<Signal>* signals = nullptr) {
        pio_.requests.clear();
        qortest::dispatchPackets(pio_.pio(), {p});
        const int result = qortest::lastErrorResult(pio_.requests);
        auto got = qortest::drainSignals();
        if (signals) *signals = got;
        return result;
    }
    bool hostEnded() const { return sioEof(&host_->c->sio); }
    // A host window made through the host connection and left in its output buffer.
    uint32_t queuedWindow(uint32_t n) {
        // The id comes from the range of host_'s own connection, as the X server requires of a new
        // window. The caller passes a different n for each window it makes.
        const uint32_t wid = host_->id(n);
        qorxtest::createWindow(*host_, wid, 0, 0, 8, 8, 0, 0);
        return wid;
    }
    // Whether a second client sees the window (GetGeometry on a connection of its own).
    bool windowOnServer(uint32_t wid) {
        bool seen = false;
        {
            Host other(xvfb->display());  // publishes itself as gpXio while it lives
            if (other.opened) {
                // A GetGeometry request: opcode 14, a length of 2 units of four bytes, and the
                // window id in bytes 4 to 7.
                uint8_t req[8] = {14, 0, 2, 0};
                qorx::xioPut32(req + 4, wid);
                // A missing window is an ordinary answer here, so the X error gets a handler that
                // does nothing and sendWait's result decides.
                other.c->sio.onerror = [](SioPtr, void*, int) { return 0; };
                const uint8_t* r = other.c->sendWait(other.c, req, 8);
                seen = r && r[0] == 1;  // a reply, not an error
            }
        }
        // The second connection took over gpXio when it was made. It has to point at host_ again
        // once that connection is gone, because the handlers dispatched next write out the
        // connection found there.
        qorx::gpXio = host_->c;
        return seen;
    }
    static qortest::XvfbServer* xvfb;
    Host* host_ = nullptr;
    qortest::RecordingPio pio_;
    QorDesktop savedXdt_;
    EngineGuiCalls savedCalls_;
    EngineDisplayOps savedOps_;
    EngineVariant savedVariant_;
    GuiSessionCalls savedSession_;
};
qortest::XvfbServer* QorxSessionMessages::xvfb = nullptr;

// Builds the expected value for expectOne, which compares type, both texts, a and b. The field d
// is not part of that comparison and is checked separately in the token test.
Signal sig(int type, std::string first = {}, int a = 0, int b = 0, std::string second = {}) {
    Signal s;
    s.type = type;
    s.first = std::move(first);
    s.a = a;
    s.b = b;
    s.second = std::move(second);
    return s;
}
// The negative type marks a row that must queue no signal at all.
const Signal kNone = sig(-1);

// Demands exactly one signal, so a handler that queues its signal twice fails as well. The ASSERT
// leaves this helper only; the calling test goes on with its next row.
void expectOne(const std::vector<Signal>& got, const Signal& want) {
    if (want.type < 0) {
        EXPECT_TRUE(got.empty());
        return;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, want.type);
    EXPECT_EQ(got[0].first, want.first);
    EXPECT_EQ(got[0].second, want.second);
    EXPECT_EQ(got[0].a, want.a);
    EXPECT_EQ(got[0].b, want.b);
}

TEST_F(QorxSessionMessages, TheTableHoldsTheSessionSlotsTheResetAndTheClientClose) {
    const PlovaHandlerLayer* layer = plovaHandlerLayer();
    ASSERT_EQ(layer, &qorx::qorxHandlerLayer());
    std::vector<int> filled;
    for (int op = 0; op < PLOVA_VECTOR_SIZE; op++)
        if (layer->plovaVector[op]) filled.push_back(op);
    // The session slots (the ping, the fixed answers and the response delay among
    // them), the reset and the client close, MatchVisuals, the GLX requests (100),
    // the device redirection (131), the atom numbers (111), the selection data (70)
    // and the slots that the request translation fills.
    std::vector<int> want = {18,  19,  39,  47,  49,  50,  54,  55,  56,  65,  66,  67,  68,  70,  71,
                             79,  89,  90,  91,  96,  97,  99,  100, 101, 104, 106, 107, 108, 109,
                             110, 111, 112, 113, 114, 115, 116, 119, 131, 132, 133, 134};
    // Starts with empty slots, and the same fill functions the translation offers write into it.
    // The expected list therefore follows the translation when it gains a slot, and only the
    // numbers written out above need changing by hand.
    PlovaHandlerLayer translated{};
    qorx::fillDrawingSlots(translated);
    qorx::fillGCSlots(translated);
    qorx::fillColormapSlots(translated);
    qorx::fillCursorSlots(translated);
    qorx::fillImageSlots(translated);
    qorx::fillFontSlots(translated);
    qorx::fillRenderSlots(translated);
    qorx::fillCompositeSlots(translated);
    qorx::fillWindowSlots(translated);
    qorx::fillPropertySlots(translated);
    for (int op = 0; op < PLOVA_VECTOR_SIZE; op++)
        if (translated.plovaVector[op]) want.push_back(op);
    // The loop over the table yields ascending opcodes without repeats. The expected list gets the
    // same form, since an opcode may be both written out above and filled by the translation.
    std::sort(want.begin(), want.end());
    want.erase(std::unique(want.begin(), want.end()), want.end());
    EXPECT_EQ(filled, want);
    EXPECT_NE(layer->RefreshMarkDirty, nullptr);
    EXPECT_EQ(layer->doRefresh, nullptr) << "no repaint timer";
    EXPECT_EQ(engineDisplayOps.configScreenChanged, nullptr);
    // Installing again keeps the table (and what later layers wrote into it).
    qorx::qorxEngineInstall();
    // Comparing addresses shows that a second install reuses the table and does not build a new
    // one.
    EXPECT_EQ(plovaHandlerLayer(), layer);
    // Opcodes without a slot, qorc's watermark (128) among them, are refused with 1.
    for (uint8_t op : {0, 51, 128, 129, 200}) {
        SCOPED_TRACE(int(op));
        EXPECT_EQ(run(pl::text(op, "x")), 1);
    }
}

TEST_F(QorxSessionMessages, EachForwarderQueuesItsSignalWithACopyOfItsBytes) {
    // The length is given explicitly because the text holds a zero byte. A handler that treated
    // the payload as a C string would pass on one byte of the four.
    const std::string bin("a\0b\xff", 4);
    // For messages that carry a block of bytes, a is the number of bytes: 2 for "j1", 3 for "50%",
    // 4 for bin. Session status and is-tracing put their own numbers there. The print-files,
    // unsecured and file-transfer-off rows expect an empty text although the packet has one, and
    // the last two share one signal.
    const struct {
        const char* name;
        pl::Packet packet;
        Signal want;
    } rows[] = {
        {"xdmcp hosts", pl::text(19, "host-a"), sig(GUI_XDMCP, "host-a")},
        {"xdmcp empty", pl::empty(19), kNone},
        {"target host", pl::text(49, "node7"), sig(GUI_TARGET_HOST_INFO, "node7")},
        {"prompt", pl::text(54, "P:q"), sig(GUI_PROMPT, "P:q")},
        {"token owner", pl::text(65, "alice"), sig(GUI_TOKEN_OWNER, "alice")},
        {"print files", pl::text(66, "a.ps"), sig(GUI_PRINT_FILES)},
        {"proxy host", pl::text(79, "gw"), sig(GUI_PROXY_HOSTNAME, "gw")},
        {"proxy host empty", pl::empty(79), kNone},
        {"file transfer off", pl::text(89, "off"), sig(GUI_UNSECURED_DESKTOP)},
        {"trace file", pl::counted32(106, "t.log"), sig(GUI_EXISTING_TRACE_FILE, "t.log")},
        {"file name", pl::counted32(107, "d/f"), sig(GUI_FILE_NAME, "d/f")},
        {"file read", pl::fileRead(pl::Bytes(bin.begin(), bin.end())), sig(GUI_FILE_READ, bin, 4)},
        {"unsecured", pl::text(109, "x"), sig(GUI_UNSECURED_DESKTOP)},
        {"shadow confirm", pl::twoTexts(110, "bob", "tok"), sig(GUI_SHADOW_CONFIRM, "bob", 0, 0, "tok")},
        {"print list", pl::text(112, "j1"), sig(GUI_PRINT_LIST, "j1", 2)},
        {"log file", pl::counted32(113, "log"), sig(GUI_LOG_FILE_READ, "log", 3)},
        {"is tracing", pl::isTracing(3), sig(GUI_IS_TRACING, "", 3)},
        {"transfer", pl::text(115, bin), sig(GUI_TRANSFER_FILE, bin, 4)},
        {"listing", pl::text(116, "d1"), sig(GUI_GET_REMOTE_LIST, "d1", 2)},
        {"ft status", pl::text(119, "50%"), sig(GUI_FT_STATUS_REPORT, "50%", 3)},
        {"share confirm", pl::twoTexts(132, "carol", "perm"), sig(GUI_SHARE_CONFIRM, "carol", 0, 0, "perm")},
        {"session status", pl::sessionStatus(7, 40, "go"), sig(GUI_SESSION_STATUS, "go", 7, 40)},
        {"session status empty", pl::empty(133), kNone},
        {"ready to lock", pl::empty(134), kNone},
        {"reset", pl::text(18, "ignored"), sig(GUI_RESET)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<Signal> got;
        // Result 0 is required of the rows without a signal too: an empty host list or status is
        // accepted in silence, not refused.
        ASSERT_EQ(run(row.packet, &got), 0);
        expectOne(got, row.want);
    }
    // The ready-to-lock row sets this flag in place of a signal, and TearDown does not clear it.
    bLockSession = 0;
}

TEST_F(QorxSessionMessages, ErrorMessagesTakeTheProxyCodesAndSeverities) {
    engineGuiCalls.messageNoticeOpen = noticeOpenFor;
    noticeOpen = 0;
    // Each packet carries the text "detail", so an empty last column means that the handler leaves
    // the text out for that code. Codes 246 and 251 depend on who receives them: severity 0 for a
    // participant, 5 for the owner. Code 1 raises nothing for either.
    const struct {
        uint8_t flags, code;
        bool slave;
        int severity;  // -1: nothing raised
        const char* detail;
    } rows[] = {
        {0, 1, false, -1, ""},           // code 1 is never shown
        {1, 1, true, -1, ""},
        {1, 246, true, 0, ""},           // a participant
        {1, 246, false, 5, ""},          // the owner
        {0, 251, true, 0, ""},
        {2, 251, false, 5, ""},
        {2, 247, false, 2, ""},          // no text
        {0, 254, false, 3, "detail"},    // the server's text
        {0, 17, false, 5, ""},
        {2, 253, false, 5, ""},
        {0, 0, false, 3, "detail"},
        {4, 19, false, 2, "detail"},
        {0, 59, false, 3, "detail"},
        {3, 2, false, 5, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("flags " + std::to_string(row.flags) + " code " + std::to_string(row.code) +
                     (row.slave ? " participant" : ""));
        xdt.slave = row.slave;
        std::vector<Signal> got;
        ASSERT_EQ(run(pl::errorMessage(row.flags, row.code, "detail"), &got), 0);
        if (row.severity < 0) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].type, GUI_MSG);
        EXPECT_EQ(got[0].a, row.code);
        EXPECT_EQ(got[0].b, row.severity);
        EXPECT_EQ(got[0].first, row.detail);
    }
    xdt.slave = 0;
    // 19 and 59 are dropped while the user keeps their notice.
    for (int open : {19, 59}) {
        noticeOpen = open;
        std::vector<Signal> got;
        ASSERT_EQ(run(pl::errorMessage(0, static_cast<uint8_t>(open), "again"), &got), 0);
        EXPECT_TRUE(got.empty()) << open;
    }
    noticeOpen = 0;
}

// Observes the flush twice: the output buffer is empty after the message, and a second client can
// see the window.
TEST_F(QorxSessionMessages, HostRequestsLeaveBeforeAMessageActs) {
    // A window request waits in the host connection's buffer; each of these messages
    // writes it out before the GUI hears of the message.
    const struct {
        const char* name;
        pl::Packet packet;
    } rows[] = {
        {"error message", pl::errorMessage(0, 2, "")},
        {"token", pl::tokenNotify(1)},
        {"quit", pl::empty(50)},
    };
    // As engine start sets it: small requests are collected until a flush.
    host_->c->sio.flush_margin = 8192;
    // A check of the probe itself: it must say no for an id without a window, or the "still in the
    // buffer" answers below would be worthless. Id 100 is clear of the ids 1 to 3 used by the
    // rows.
    EXPECT_FALSE(windowOnServer(host_->id(100))) << "a window never made";
    uint32_t n = 1;
    // The quit stands last in the table because it ends the host connection, which the other rows
    // still need.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const uint32_t wid = queuedWindow(n++);
        EXPECT_GT(bufLen(host_->c->sio.obuf), 0u);
        EXPECT_FALSE(windowOnServer(wid)) << "still in the buffer";
        run(row.packet);
        EXPECT_EQ(bufLen(host_->c->sio.obuf), 0u) << "written out";
        // The X server keeps no order between two connections, so the probe may be answered before
        // the window request is processed. It is repeated until the window appears.
        EXPECT_TRUE(qortest::waitUntil([&] { return windowOnServer(wid); }, std::chrono::seconds(20)));
    }
}

TEST_F(QorxSessionMessages, AbortsAskOrEndWithBothConnections) {
    // The codes ';' and '<' ask the GUI a question and leave both connections open. Other codes
    // end the session, and GUI_QUIT carries reason 0 whatever the message said: code 7 also
    // arrives as 0.
    const struct {
        const char* name;
        pl::Packet packet;
        int signal, reason;
        bool ended;
    } rows[] = {
        {"ask to confirm idle", pl::abort(';'), GUI_CONFIRM_IDLE, 0, false},
        {"last window closed", pl::abort('<'), GUI_CANCEL_TERMINATE, 0, false},
        {"reason 7", pl::abort(7), GUI_QUIT, 0, true},
        {"reason 0", pl::abort(0), GUI_QUIT, 0, true},
        {"quit", pl::empty(50), GUI_QUIT, 0, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Both connections keep the ended state of the previous row, so it is cleared first.
        // Without this a question row placed after a quit would look as if it had ended the
        // session.
        pio_.reopen();
        (void)sioExchangeEof(&host_->c->sio, false);
        std::vector<Signal> got;
        ASSERT_EQ(run(row.packet, &got), 0);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].type, row.signal);
        if (row.signal == GUI_QUIT) {
            EXPECT_EQ(got[0].a, row.reason);
        }
        EXPECT_EQ(pio_.ended(), row.ended);
        EXPECT_EQ(hostEnded(), row.ended);
        EXPECT_TRUE(pio_.requests.empty());
    }
    (void)sioExchangeEof(&host_->c->sio, false);
    pio_.reopen();
}

TEST_F(QorxSessionMessages, SuspensionAcknowledgesAbortsOnceAndClosesTheHostSocket) {
    // A started engine that has not been aborted yet: the state in which the suspension counts as
    // the first abort and raises GUI_QUIT.
    xdt.engine_started = 1;
    xdt.aborted = 0;
    xdt.dispatchException = 0;
    const auto before = std::chrono::steady_clock::now();
    std::vector<Signal> got;
    ASSERT_EQ(run(pl::empty(56), &got), 0);
    const auto took = std::chrono::steady_clock::now() - before;
    // Eight bytes in the same form as the error reports: byte 2 is the length in units of four
    // bytes, 2 * 4 = 8.
    const pl::Bytes ack = {128, 38, 2, 0, 2, 0, 0, 0};
    EXPECT_EQ(pio_.requests, std::vector<pl::Bytes>{ack});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, GUI_QUIT);
    EXPECT_EQ(got[0].a, 4);
    EXPECT_EQ(xdt.aborted, 1u);
    EXPECT_EQ(xdt.aborted_reason, 4);
    // The exception field is a set of bits, so the one bit is tested and others may be set beside
    // it.
    EXPECT_TRUE(xdt.dispatchException & 2);
    EXPECT_FALSE(pio_.ended()) << "the session connection is left to the abort's end";
    // The handler itself spends the grace period, so the time is measured around the dispatch
    // call.
    EXPECT_GE(took, std::chrono::milliseconds(200)) << "the host socket closes after the grace period";
    // The host socket takes no more requests.
    static const uint8_t noop[4] = {127, 0, 1, 0};
    // A NoOperation request written straight to the socket, past the output buffer, so the failure
    // shows at once. MSG_NOSIGNAL makes send return -1 where a SIGPIPE would otherwise end the
    // test process.
    EXPECT_EQ(send(host_->c->sio.sock, noop, sizeof noop, MSG_NOSIGNAL), -1);

    // A second suspension after the abort: the acknowledgement again, no GUI_QUIT.
    ASSERT_EQ(run(pl::empty(56), &got), 0);
    EXPECT_EQ(pio_.requests, std::vector<pl::Bytes>{ack});
    EXPECT_TRUE(got.empty());
}

TEST_F(QorxSessionMessages, TokensSetTheInputFlags) {
    // Kinds 0, 1, 3 and 4 switch input on and kind 2 switches it off; all five switch pointer
    // following on. Kind 9 touches neither flag: input keeps the value from before, shown once
    // with 1 and once with 0, and following stays at the 0 set below.
    const struct {
        uint8_t kind;
        bool inputBefore;
        unsigned inputAfter, followAfter;
    } rows[] = {
        {0, false, 1, 1}, {1, false, 1, 1}, {2, true, 0, 1}, {3, false, 1, 1}, {4, false, 1, 1}, {9, true, 1, 0},
        {9, false, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(int(row.kind));
        xdt.input_enabled = row.inputBefore;
        xdt.follow_pointer = 0;
        xdt.slave = 0;
        std::vector<Signal> got;
        ASSERT_EQ(run(pl::tokenNotify(row.kind), &got), 0);
        EXPECT_EQ(xdt.input_enabled, row.inputAfter);
        EXPECT_EQ(xdt.follow_pointer, row.followAfter);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].type, GUI_TOKEN);
        EXPECT_EQ(got[0].a, row.kind);
        // The signal also reports the input flag as it stands after the token, so for kind 2 the
        // GUI receives 0.
        EXPECT_EQ(got[0].d, static_cast<int>(row.inputAfter));
    }
}

TEST_F(QorxSessionMessages, ClientCloseFreesThatSlotsHostObjects) {
    // With 21 bits for the object, the client is the id shifted right by 21: 0x200001 and 0x200002
    // belong to client 1, 0x400001 to client 2.
    qorx::setRemoteIdMask(0x1FFFFF);
    ASSERT_TRUE(qorx::setHostIdRangeFromHost());
    qorx::resetHostToRemoteMap();
    qorx::setDeleteType(qorx::RES_WINDOW, qorxtest::destroyWindowOnHost);
    // Windows of clients 1 and 2: the table has three slots.
    auto add = [&](uint32_t remote) {
        auto* r = static_cast<qorx::ShadowResource*>(calloc(1, sizeof(qorx::ShadowResource)));
        r->remote_id = remote;
        r->host_id = qorx::AddResource(remote, qorx::RES_WINDOW, r);
        qorxtest::createWindow(*host_, r->host_id, 0, 0, 4, 4, 0, 0);
    };
    add(0x200001);
    add(0x200002);
    add(0x400001);
    // Counts what the X server holds for this client. The sync comes first so that creations and
    // destructions still in the buffer are included. When the server lists no windows, the map
    // lookup yields 0.
    auto windows = [&] {
        host_->sync();
        std::map<std::string, int> counts;
        EXPECT_TRUE(qortest::hostResourceCounts(xvfb->display(), host_->id(0), &counts));
        return counts["WINDOW"];
    };
    ASSERT_EQ(windows(), 3);
    // Slots 0 to 2 exist, so 3 is the first index outside the table and 65535 the largest the
    // field can hold. Such an index is ignored without an error report.
    for (uint16_t index : {3, 4, 2048, 65535}) {
        EXPECT_EQ(run(pl::freeClientResource(index)), 0);
        EXPECT_EQ(windows(), 3) << "index " << index << " is not a slot";
    }
    // Client 2 owns one window and client 1 owns two, so the count goes from 3 to 2 and then to 0.
    EXPECT_EQ(run(pl::freeClientResource(2)), 0);
    EXPECT_EQ(windows(), 2);
    EXPECT_EQ(run(pl::freeClientResource(1)), 0);
    EXPECT_EQ(windows(), 0);
    // The mapping must be gone along with the window; a lookup that finds nothing returns 0.
    EXPECT_EQ(qorx::LookupIDByType(qorx::RES_WINDOW, 0x200001), 0u);
}

TEST_F(QorxSessionMessages, ConfigurationPushesTakeKnownKeysOrReplace) {
    // Sends one push and returns the number of update signals it raised. Flags 0 merges the text
    // into the present configuration, flags 2 replaces it.
    auto load = [&](uint8_t flags, const std::string& json) {
        std::vector<Signal> got;
        EXPECT_EQ(run(pl::Writer().u8(flags).text(json).packet(99), &got), 0);
        int updates = 0;
        for (const auto& s : got) updates += s.type == GUI_UPDATE_CONFIG;
        return updates;
    };
    // Returns the configuration as compact JSON, or an empty text without a root. Members print in
    // their stored order, so comparing the text also checks that a merge leaves the order alone.
    // The printed text is allocated by cJSON and freed here.
    auto current = [] {
        XconfigTree t = XCONFIGroot();
        char* text = t ? cJSON_PrintUnformatted(t.get()) : nullptr;
        std::string s = text ? text : "";
        free(text);
        return s;
    };
    XCONFIGsetRoot(cJSON_Parse(R"({"RefreshPeriod":16,"FullScreen":0})"));
    XCONFIGload();
    EXPECT_EQ(load(0, R"({"Unknown":1,"AlsoUnknown":"x"})"), 1) << "raised all the same";
    EXPECT_EQ(current(), R"({"RefreshPeriod":16,"FullScreen":0})");
    // A known key is replaced in its place, found without regard to case; the unknown
    // one beside it is dropped; "ScalingMode" stops nothing.
    EXPECT_EQ(load(0, R"({"scalingmode":1,"refreshperiod":40,"New":2})"), 1);
    EXPECT_EQ(XCONFIGget()->m_nRefreshPeriod, 40);
    EXPECT_EQ(current().find("New"), std::string::npos);
    // On replacement the filter for known keys does not apply: "New", dropped by the merge before,
    // is now the whole configuration.
    EXPECT_EQ(load(2, R"({"New":2})"), 1);
    EXPECT_EQ(current(), R"({"New":2})");
    // The flags byte alone, and a text that is not an object, change nothing.
    EXPECT_EQ(load(0, ""), 0);
    EXPECT_EQ(load(2, "[1,2]"), 0);
    EXPECT_EQ(current(), R"({"New":2})");
}

TEST_F(QorxSessionMessages, PayloadsCutBelowTheirFieldsAreRefusedWithNothingDone) {
    const pl::Packet full[] = {
        pl::errorMessage(1, 0, "x"), pl::abort(3),          pl::tokenNotify(1),       pl::counted32(106, "ab"),
        pl::counted32(107, "ab"),    pl::fileRead({1, 2}),  pl::twoTexts(110, "a", "b"), pl::counted32(113, "ab"),
        pl::isTracing(1),            pl::twoTexts(132, "a", "b"), pl::freeClientResource(0),
        pl::sessionStatus(1, 2, "r"), pl::Writer().u8(0).text("{}").packet(99),
    };
    // The size in bytes of the fixed fields of the packet at the same index above; the two arrays
    // must be kept in step. The error message has 2, so it is cut to 0 and 1 bytes; the file read
    // has 8 and is cut to 0 through 7.
    const uint32_t fixed[] = {2, 1, 1, 4, 4, 8, 2, 4, 4, 2, 2, 2, 1};
    // The token packet in the list would switch input on if it were carried out, so a flag that
    // stays 0 shows that the cut one had no effect.
    xdt.input_enabled = 0;
    for (size_t i = 0; i < std::size(full); i++) {
        // An empty session status is accepted without a signal, so its cuts begin at one byte.
        const uint32_t from = full[i].opcode == 133 ? 1 : 0;
        for (uint32_t len = from; len < fixed[i]; len++) {
            SCOPED_TRACE(std::to_string(full[i].opcode) + " cut to " + std::to_string(len));
            pl::Packet cut{full[i].opcode, pl::Bytes(full[i].payload.begin(), full[i].payload.begin() + len)};
            std::vector<Signal> got;
            // 16 is the result for a payload shorter than its fixed fields, distinct from the 1
            // given to opcodes without a slot.
            EXPECT_EQ(run(cut, &got), 16);
            EXPECT_TRUE(got.empty());
            EXPECT_FALSE(pio_.ended());
            EXPECT_FALSE(hostEnded());
            EXPECT_EQ(xdt.input_enabled, 0u);
        }
    }
    // The reset reads nothing: every length is whole.
    for (uint32_t len : {0u, 1u, 3u}) {
        std::vector<Signal> got;
        EXPECT_EQ(run(pl::Packet{18, pl::Bytes(len, 7)}, &got), 0);
        expectOne(got, sig(GUI_RESET));
    }
}

}  // namespace
