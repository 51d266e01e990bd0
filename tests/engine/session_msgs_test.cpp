// The session messages through the engine's own slots (kPlovaSessionSlots, without
// the device layer or an X server) and plovaDispatchBatch: every slot of the list,
// the signal each one queues for the GUI with its bytes, the empty-payload rules,
// error-message codes and severities, token states, Ping's reply, the response
// delay, the ends of the session with the reconnect decision, payloads cut below
// their fixed fields, counts that run past the payload, and the close of a client
// slot through the display's entry.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/desktop.h"
#include "engine/engine_display.h"
#include "engine/gui_calls.h"
#include "engine/plova_handlers.h"
#include "engine/read_thread.h"
#include "engine/session_handlers.h"
#include "engine/signals.h"
#include "engine/xconfig.h"
#include "foundation/perf_data.h"
#include "support/plova_dispatch.h"
#include "support/plova_requests.h"

namespace {

namespace pl = qortest::plova;
using qortest::Signal;

// Fixture for slots that work on engine globals. It saves xdt, engineGuiCalls and engineDisplayOps
// and puts them back after each test, so a test may overwrite these three freely. Other globals,
// such as bLockSession, was_connection_terminated, was_client_ready_for_autoreconnect and
// TimeSendPong, are not saved here; a test that changes one has to reset it itself.
class SessionMessages : public ::testing::Test {
protected:
    void SetUp() override {
        // The layer goes in by pointer, which is why layer_ is a member: it still exists when
        // TearDown installs nullptr in its place.
        plovaInstallHandlerLayer(&layer_);
        plovaDispatchSequence() = 0;
        // Signals left in the queue by earlier code would otherwise be counted in the first run()
        // of this test.
        qortest::drainSignals();
        savedXdt_ = xdt;
        savedCalls_ = engineGuiCalls;
        savedOps_ = engineDisplayOps;
    }
    void TearDown() override {
        qortest::drainSignals();
        plovaInstallHandlerLayer(nullptr);
        xdt = savedXdt_;
        engineGuiCalls = savedCalls_;
        engineDisplayOps = savedOps_;
    }
    // Dispatches one packet; its result (0 when no error report was sent) and the
    // signals it queued.
    int run(const pl::Packet& p, std::vector<Signal>* signals = nullptr) {
        // Only the requests are cleared, so after run() returns pio_.requests holds what this one
        // packet caused. An ended connection stays ended; a test that goes on after a closing
        // message calls pio_.reopen() first.
        pio_.requests.clear();
        qortest::dispatchPackets(pio_.pio(), {p});
        const int result = qortest::lastErrorResult(pio_.requests);
        // Drained even when the caller passes no vector, so signals never leak into the next
        // run().
        auto got = qortest::drainSignals();
        // Assignment replaces the old contents, so one vector can serve several runs in a row.
        if (signals) *signals = got;
        return result;
    }
    const PlovaHandlerLayer layer_ = qortest::layerOfSlots(kPlovaSessionSlots);
    qortest::RecordingPio pio_;
    QorDesktop savedXdt_;
    EngineGuiCalls savedCalls_;
    EngineDisplayOps savedOps_;
};

// One table line: a packet and the signal it should raise. The test compares type, first, second,
// a and b; the fields c and d are checked only in the token test.
struct Row {
    const char* name;
    pl::Packet packet;
    // The one signal expected, type -1 for none.
    Signal want;
};

// The numbers come before the second text, so a signal with two texts and no numbers is written
// with 0, 0 between them.
Signal sig(int type, std::string first = {}, int a = 0, int b = 0, std::string second = {}) {
    Signal s;
    s.type = type;
    s.first = std::move(first);
    s.a = a;
    s.b = b;
    s.second = std::move(second);
    return s;
}
const Signal kNone = sig(-1);

// Each slot of the list with an empty payload: its result (16 where the message has
// fixed fields, 17 for the requests that are not carried out) and what it raises.
// A slot missing from the list, or one more, fails the first comparison.
TEST_F(SessionMessages, EverySlotOfTheListAnswersAnEmptyPayload) {
    // Rows stand in the order of kPlovaSessionSlots, because the two opcode vectors are compared
    // element by element. A new slot needs its row at the same position, not just anywhere in the
    // table.
    const struct {
        int opcode;
        int result;
        int signal;  // the one signal raised, -1 for none
    } rows[] = {
        {19, 0, -1},  {39, 0, -1},  {47, 16, -1}, {49, 0, -1}, {50, 0, GUI_QUIT},
        {51, 16, -1}, {54, 0, GUI_PROMPT}, {55, 16, -1}, {56, 0, GUI_QUIT},
        {65, 0, GUI_TOKEN_OWNER}, {66, 0, GUI_PRINT_FILES}, {67, 16, -1}, {68, 16, -1}, {71, 17, -1},
        {79, 0, -1},  {89, 0, GUI_UNSECURED_DESKTOP}, {90, 17, -1}, {91, 16, -1}, {96, 0, -1}, {97, 0, -1},
        {99, 16, -1}, {104, 0, -1}, {106, 16, -1}, {107, 16, -1}, {108, 16, -1},
        {109, 0, GUI_UNSECURED_DESKTOP}, {110, 16, -1}, {112, 0, GUI_PRINT_LIST}, {113, 16, -1}, {114, 16, -1},
        {115, 0, GUI_TRANSFER_FILE}, {116, 0, GUI_GET_REMOTE_LIST}, {119, 0, GUI_FT_STATUS_REPORT},
        {129, 16, -1}, {132, 16, -1}, {133, 0, -1}, {134, 0, -1},
    };
    std::vector<int> listed, tabled;
    for (const PlovaSlot& s : kPlovaSessionSlots) listed.push_back(s.opcode);
    for (const auto& row : rows) tabled.push_back(row.opcode);
    ASSERT_EQ(listed, tabled);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.opcode);
        // Opcodes 50 and 56 end the connection, so each row starts on a reopened one.
        pio_.reopen();
        std::vector<Signal> got;
        EXPECT_EQ(run(pl::empty(static_cast<uint8_t>(row.opcode)), &got), row.result);
        if (row.signal < 0) {
            EXPECT_TRUE(got.empty());
        } else {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].type, row.signal);
        }
    }
    // Running the whole list includes 134, which sets bLockSession, and the messages that end the
    // session. The flags are cleared so that later tests don't start from this state.
    pio_.reopen();
    bLockSession = 0;
    was_connection_terminated = 0;
    was_client_ready_for_autoreconnect = 0;
}

// Kept outside the test so that the lambda, which captures nothing, can still record into it.
std::vector<int> freedClients;

TEST_F(SessionMessages, FreeClientResourceHandsTheIndexToTheDisplay) {
    // Without the entry the message is read and nothing else happens.
    EXPECT_EQ(run(pl::freeClientResource(3)), 0);
    freedClients.clear();
    // TearDown restores engineDisplayOps, so the entry does not outlive this test.
    engineDisplayOps.freeClient = [](PioPtr, uint16_t index) { freedClients.push_back(index); };
    // 0 and 65535 are the ends of the 16-bit range. The slot applies no limit of its own: 2048 and
    // 65535 reach the entry just as 2047 does.
    for (uint16_t index : {0, 1, 2047, 2048, 65535}) EXPECT_EQ(run(pl::freeClientResource(index)), 0);
    // One byte where the index takes two: refused with 16, and the entry is not called, since
    // freedClients still holds just the five indexes below.
    EXPECT_EQ(run(pl::Writer().u8(5).packet(91)), 16);
    EXPECT_EQ(freedClients, (std::vector<int>{0, 1, 2047, 2048, 65535})) << "every index as sent";
}

TEST_F(SessionMessages, EachOpcodeQueuesItsSignalWithACopyOfItsBytes) {
    // The length 4 is given explicitly because of the zero byte: built from the bare literal, the
    // string would stop after "a". A slot that treated the payload as a C string would fail the
    // file read and transfer rows.
    const std::string bin("a\0b\xff", 4);
    // Where a signal carries a byte count it is in a: "job1\njob2" is 4 + 1 + 4 = 9. The rows for
    // 66, 89 and 109 send a text but expect a signal without it. None of these messages ends the
    // connection, so the loop needs no reopen.
    const Row rows[] = {
        {"xdmcp hosts", pl::text(19, "host-a host-b"), sig(GUI_XDMCP, "host-a host-b")},
        {"xdmcp empty", pl::empty(19), kNone},
        {"target host", pl::text(49, "node7"), sig(GUI_TARGET_HOST_INFO, "node7")},
        {"prompt", pl::text(54, "P:question"), sig(GUI_PROMPT, "P:question")},
        {"token owner", pl::text(65, "alice"), sig(GUI_TOKEN_OWNER, "alice")},
        {"print files", pl::text(66, "a.ps"), sig(GUI_PRINT_FILES)},
        {"proxy host", pl::text(79, "gw.example"), sig(GUI_PROXY_HOSTNAME, "gw.example")},
        {"proxy host empty", pl::empty(79), kNone},
        {"file transfer off", pl::text(89, "off"), sig(GUI_UNSECURED_DESKTOP)},
        {"trace file", pl::counted32(106, "trace.log"), sig(GUI_EXISTING_TRACE_FILE, "trace.log")},
        {"file name", pl::counted32(107, "dir/f.txt"), sig(GUI_FILE_NAME, "dir/f.txt")},
        {"file read", pl::fileRead(pl::Bytes(bin.begin(), bin.end())), sig(GUI_FILE_READ, bin, 4)},
        {"file read empty", pl::fileRead({}), sig(GUI_FILE_READ, "", 0)},
        {"unsecured", pl::text(109, "x"), sig(GUI_UNSECURED_DESKTOP)},
        {"shadow confirm", pl::twoTexts(110, "bob", "tok-1"), sig(GUI_SHADOW_CONFIRM, "bob", 0, 0, "tok-1")},
        {"shadow confirm no second", pl::twoTexts(110, "bob", ""), sig(GUI_SHADOW_CONFIRM, "bob")},
        {"print list", pl::text(112, "job1\njob2"), sig(GUI_PRINT_LIST, "job1\njob2", 9)},
        {"log file", pl::counted32(113, "log text"), sig(GUI_LOG_FILE_READ, "log text", 8)},
        {"is tracing", pl::isTracing(3), sig(GUI_IS_TRACING, "", 3)},
        {"transfer", pl::text(115, bin), sig(GUI_TRANSFER_FILE, bin, 4)},
        {"listing", pl::text(116, "d1/ f2"), sig(GUI_GET_REMOTE_LIST, "d1/ f2", 6)},
        {"ft status", pl::text(119, "50%"), sig(GUI_FT_STATUS_REPORT, "50%", 3)},
        {"share confirm", pl::twoTexts(132, "carol", "perm"), sig(GUI_SHARE_CONFIRM, "carol", 0, 0, "perm")},
        {"session status", pl::sessionStatus(7, 40, "starting"), sig(GUI_SESSION_STATUS, "starting", 7, 40)},
        {"session status no text", pl::sessionStatus(1, 2, ""), sig(GUI_SESSION_STATUS, "", 1, 2)},
        {"session status empty", pl::empty(133), kNone},
        {"ready to lock", pl::empty(134), kNone},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<Signal> got;
        ASSERT_EQ(run(row.packet, &got), 0);
        if (row.want.type < 0) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].type, row.want.type);
        EXPECT_EQ(got[0].first, row.want.first);
        EXPECT_EQ(got[0].second, row.want.second);
        EXPECT_EQ(got[0].a, row.want.a);
        EXPECT_EQ(got[0].b, row.want.b);
    }
    // The table above already ran 134, so the flag is cleared first; otherwise the check could
    // pass on the earlier value.
    bLockSession = 0;
    run(pl::empty(134));
    EXPECT_EQ(bLockSession, 1) << "ReadyToLock sets the session-lock flag";
    bLockSession = 0;
}

TEST_F(SessionMessages, PayloadsShorterThanTheirFieldsAreRefusedWithNothingRaised) {
    // Paired by index with fixed below: a packet added here needs its byte count at the same
    // position there.
    const pl::Packet full[] = {
        pl::errorMessage(1, 0, "x"), pl::abort(3), pl::tokenNotify(1), pl::counted32(106, "ab"),
        pl::counted32(107, "ab"), pl::fileRead({1, 2}), pl::twoTexts(110, "a", "b"), pl::counted32(113, "ab"),
        pl::isTracing(1), pl::twoTexts(132, "a", "b"), pl::freeClientResource(0), pl::sessionStatus(1, 2, "r"),
    };
    // Bytes of the fixed fields that come before any variable data. For fileRead it is the 8-byte
    // count, so that packet is tried with 0 to 7 bytes.
    const uint32_t fixed[] = {2, 1, 1, 4, 4, 8, 2, 4, 4, 2, 2, 2};
    for (size_t i = 0; i < std::size(full); i++) {
        // The empty status message is a message of its own, not a short one.
        const uint32_t from = full[i].opcode == 133 ? 1 : 0;
        // The loop stops short of fixed[i], so a payload holding just its fixed fields is not
        // tried here. For 133 only length 1 is left.
        for (uint32_t len = from; len < fixed[i]; len++) {
            SCOPED_TRACE(std::to_string(full[i].opcode) + " cut to " + std::to_string(len));
            pl::Packet cut{full[i].opcode, pl::Bytes(full[i].payload.begin(), full[i].payload.begin() + len)};
            std::vector<Signal> got;
            EXPECT_EQ(run(cut, &got), 16);
            EXPECT_TRUE(got.empty());
            // A refusal leaves the connection open, which also lets the next cut run without a
            // reopen.
            EXPECT_FALSE(pio_.ended());
        }
    }
}

TEST_F(SessionMessages, CountsPastThePayloadAreRefused) {
    // The last argument overrides the count written into the packet. The large values target
    // arithmetic that wraps or truncates: 4 + (2^32 - 1) is 3 in 32 bits, and 8 + (2^64 - 1) is 7
    // in 64 bits, both below the real payload size. 2^32 + 3 cut to 32 bits is 3, exactly the
    // number of bytes present. For 132, "ab" and "c" make 3 bytes, so 4 is one past.
    const struct {
        const char* name;
        pl::Packet packet;
    } rows[] = {
        {"106 n one past", pl::counted32(106, "abc", 4)},
        {"107 n one past", pl::counted32(107, "abc", 4)},
        {"113 n one past", pl::counted32(113, "abc", 4)},
        {"113 n = 2^32 - 1", pl::counted32(113, "abc", 0xFFFFFFFFu)},
        {"108 n one past", pl::fileRead({1, 2, 3}, 4)},
        {"108 n = 2^64 - 1", pl::fileRead({1, 2, 3}, ~uint64_t{0})},
        {"108 n = 2^32 + 3", pl::fileRead({1, 2, 3}, (uint64_t{1} << 32) + 3)},
        {"110 n one past", pl::twoTexts(110, "ab", "", 3)},
        {"110 n = 65535", pl::twoTexts(110, "ab", "cd", 65535)},
        {"132 n one past", pl::twoTexts(132, "ab", "c", 4)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<Signal> got;
        EXPECT_EQ(run(row.packet, &got), 16);
        EXPECT_TRUE(got.empty());
    }
    // A count that uses the payload up exactly is whole.
    std::vector<Signal> got;
    EXPECT_EQ(run(pl::twoTexts(110, "abc", "", 3), &got), 0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, "abc");
    EXPECT_EQ(got[0].second, "");
}

// Code whose notice counts as open. The test uses 0 for "neither 59 nor 19".
int noticeOpen = 0;
int noticeOpenFor(int code) { return code == noticeOpen ? 1 : 0; }

TEST_F(SessionMessages, ErrorMessagesCarryTheirDetailOnlyForSomeCodes) {
    // Every row sends the text "detail"; an empty detail column means the slot drops it but still
    // queues GUI_MSG. Among the rows with code 2, flag bit 0 wins over bit 1: flags 2 gives
    // severity 2, while flags 3 gives 5, the same as flags 1.
    const struct {
        uint8_t flags, code;
        int severity;
        const char* detail;
    } rows[] = {
        {1, 2, 5, ""},      {0, 2, 3, ""},        {2, 2, 2, ""},      {3, 2, 5, ""},      {4, 248, 2, "detail"},
        {0, 0, 3, "detail"}, {0, 1, 3, "detail"}, {0, 15, 3, "detail"}, {0, 18, 3, "detail"},
        {0, 19, 3, "detail"}, {0, 59, 3, "detail"}, {0, 254, 3, "detail"}, {0, 255, 3, "detail"},
        {0, 3, 3, ""},      {0, 247, 3, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("flags " + std::to_string(row.flags) + " code " + std::to_string(row.code));
        std::vector<Signal> got;
        ASSERT_EQ(run(pl::errorMessage(row.flags, row.code, "detail"), &got), 0);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].type, GUI_MSG);
        EXPECT_EQ(got[0].a, row.code);
        EXPECT_EQ(got[0].b, row.severity);
        EXPECT_EQ(got[0].first, row.detail);
    }
    // The fixture does not restore this flag, so it is cleared here for the tests that follow.
    was_connection_terminated = 0;
}

TEST_F(SessionMessages, ABadLengthNoticeIsShownOnceAtATime) {
    engineGuiCalls.messageNoticeOpen = noticeOpenFor;
    // Run both ways round, so that each code is held back by its own notice and not by the
    // other's.
    for (int open : {59, 19}) {
        noticeOpen = open;
        std::vector<Signal> got;
        ASSERT_EQ(run(pl::errorMessage(0, static_cast<uint8_t>(open), "again"), &got), 0);
        EXPECT_TRUE(got.empty()) << "code " << open << " while its notice is open";
        const uint8_t other = open == 59 ? 19 : 59;
        ASSERT_EQ(run(pl::errorMessage(0, other, "other"), &got), 0);
        ASSERT_EQ(got.size(), 1u) << "the other notice is not open";
        EXPECT_EQ(got[0].first, "other");
    }
    // With the notice closed the same code 59 gets through again, so the suppression depends on
    // the notice being open and not on the code having been seen before.
    noticeOpen = 0;
    std::vector<Signal> got;
    run(pl::errorMessage(0, 59, "closed"), &got);
    EXPECT_EQ(got.size(), 1u);
}

TEST_F(SessionMessages, TokenNotifySetsTheInputFlagsAndReportsThem) {
    // For kinds 0 to 3 inputBefore is the opposite of inputAfter, so a slot that left the flag
    // alone would fail. Kinds 4 and 200 end with both flags at their starting values;
    // follow_pointer starts at 0 in each row.
    const struct {
        uint8_t kind;
        bool inputBefore;
        unsigned inputAfter, followAfter;
    } rows[] = {
        {0, false, 1, 1}, {1, false, 1, 1}, {2, true, 0, 1}, {3, false, 1, 1}, {4, true, 1, 0}, {200, false, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.kind));
        xdt.input_enabled = row.inputBefore;
        xdt.follow_pointer = 0;
        // slave and paused get different values so that a signal with the two swapped would be
        // noticed.
        xdt.slave = 1;
        xdt.paused = 0;
        std::vector<Signal> got;
        ASSERT_EQ(run(pl::tokenNotify(row.kind), &got), 0);
        EXPECT_EQ(xdt.input_enabled, row.inputAfter);
        EXPECT_EQ(xdt.follow_pointer, row.followAfter);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].type, GUI_TOKEN);
        EXPECT_EQ(got[0].a, row.kind);
        EXPECT_EQ(got[0].b, 1);  // slave
        EXPECT_EQ(got[0].c, 0);  // paused
        EXPECT_EQ(got[0].d, static_cast<int>(row.inputAfter));
    }
}

TEST_F(SessionMessages, PingIsAnsweredAtOnce) {
    ASSERT_EQ(run(pl::empty(39)), 0);
    ASSERT_EQ(pio_.requests.size(), 1u);
    EXPECT_EQ(pio_.requests[0], pl::pingReply());
    // A payload does not matter.
    ASSERT_EQ(run(pl::text(39, "xyz")), 0);
    // run() clears the requests first, so this one is the reply to the second ping.
    EXPECT_EQ(pio_.requests.size(), 1u);
}

TEST_F(SessionMessages, ResponseDelayIsTheTimeSinceTheLastKeepAlive) {
    perfDataItem item{};
    // Registered only when the lookup finds nothing, since other code in the same process may have
    // added the item already.
    if (!perfDataFind(nullptr, "response delay", &item)) perfDataRegister(nullptr, &item, "response delay", 4);
    const uint64_t saved = TimeSendPong;
    const uint64_t before = GetTimeInMicros();
    // Puts the last keep-alive 250000 microseconds, or 250 ms, in the past without sleeping.
    TimeSendPong = before - 250000;
    ASSERT_EQ(run(pl::empty(104)), 0);
    const uint64_t after = GetTimeInMicros();
    perfDataNextTick(nullptr);
    const double ms = perfDataGet(&item);
    // The slot reads the clock somewhere between before and after, so the delay is at least 250 ms
    // and at most 250 ms plus the time the dispatch took. If that was 2000 microseconds, the
    // bounds are 252 and 253 ms. The first upper bound reads TimeSendPong again, so it also fails
    // if the slot moves it forward to the current time.
    EXPECT_GE(ms, 250.0);
    EXPECT_LE(ms, (after - TimeSendPong) / 1000.0);
    EXPECT_LT(ms, 251.0 + (after - before) / 1000.0);
    TimeSendPong = saved;
}

TEST_F(SessionMessages, TheEndsOfTheSession) {
    // Both options are switched on, so that a reconnect value of 0 in the table comes from the
    // message and not from the configuration.
    cJSON* cfg = cJSON_Parse(R"({"AutoReconnect": 1, "CrashRecovery": 1})");
    XCONFIGsetRoot(cfg);
    XCONFIGload();
    // reason is what GUI_QUIT carries in a, ended whether the slot closed the connection, and
    // reconnect the decision afterwards. Aborts 59 and 60 leave the connection open and still
    // allow a reconnect; the other aborts close it and rule one out. Suspend closes it too, but
    // sends one request and keeps the reconnect.
    const struct {
        const char* name;
        pl::Packet packet;
        int reason;
        bool ended;
        int reconnect;
        pl::Bytes sent;
    } rows[] = {
        {"quit", pl::empty(50), 0, true, 0, {}},
        {"abort 59", pl::abort(59), 5, false, 1, {}},
        {"abort 60", pl::abort(60), 6, false, 1, {}},
        {"abort 3", pl::abort(3), 0, true, 0, {}},
        {"abort 0", pl::abort(0), 0, true, 0, {}},
        {"ready to suspend", pl::empty(56), 4, true, 1, pl::codeAndValue(2, {0})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // As a broken connection leaves the session: a reconnect would follow.
        was_connection_terminated = 0;
        // Set again for each row, because the message before may have changed the state the
        // decision rests on. TearDown restores xdt, but not the two was_ flags.
        was_client_ready_for_autoreconnect = 1;
        xdt.aborted = 1;
        xdt.aborted_reason = QOR_ABORT_BROKEN;
        pio_.reopen();
        std::vector<Signal> got;
        ASSERT_EQ(run(row.packet, &got), 0);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].type, GUI_QUIT);
        EXPECT_EQ(got[0].a, row.reason);
        EXPECT_EQ(pio_.ended(), row.ended);
        EXPECT_EQ(connection_reconnect(), row.reconnect);
        // The cases are split because a vector built from an empty sent would hold one empty
        // request, which is not equal to no requests at all.
        if (row.sent.empty())
            EXPECT_TRUE(pio_.requests.empty());
        else
            EXPECT_EQ(pio_.requests, std::vector<pl::Bytes>{row.sent});
    }
    pio_.reopen();
    was_connection_terminated = 0;
    was_client_ready_for_autoreconnect = 0;
    // Drops the test's options and loads again, so that AutoReconnect and CrashRecovery don't
    // carry over into other tests.
    XCONFIGsetRoot(nullptr);
    XCONFIGload();
}

}  // namespace
