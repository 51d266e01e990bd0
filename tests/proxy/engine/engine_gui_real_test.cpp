// qorcx's engine-GUI interface at the scripted session server, with qorcx's values
// installed: the notifications it keeps give qorc's bytes and the others nothing,
// a joined session keeps the cancel, the delete flags, the close request; the signals
// it drops; Ctrl+Alt+Delete under the engine thread's own writes; the buffer sizing.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/desktop.h"
#include "engine/engine_display.h"
#include "engine/engine_variant.h"
#include "engine/input_requests.h"
#include "engine/notify.h"
#include "engine/plova_handlers.h"
#include "engine/read_thread.h"
#include "engine/session_calls.h"
#include "engine/signals.h"
#include "engine/xconfig.h"
#include "foundation/dyna_buf.h"
#include "proxy/display/xio_connection.h"
#include "proxy/engine/qorx_install.h"
#include "support/control_alt_delete_rig.h"
#include "support/fake_server.h"
#include "support/notify_session.h"
#include "support/test_util.h"

namespace {

// The memset clears the whole record, whichever union member is filled afterwards, so fields that
// a caller does not set are zero or null.
EngineNotify rec(SignalType t) {
    EngineNotify n;
    memset(&n, 0, sizeof n);
    n.type = t;
    return n;
}

// Header and contents are one malloc block, with len and size both set to the number of bytes. The
// caller hands the block over with the notification and must not free it.
DynaBuf readyMade(const std::string& bytes) {
    auto* b = static_cast<DynaBuf>(malloc(sizeof(_DynaBuf) + bytes.size()));
    b->len = b->size = static_cast<uint32_t>(bytes.size());
    memcpy(b->buf, bytes.data(), bytes.size());
    return b;
}

// Notifications with their contents, one per row of the codes qorcx encodes (the
// session choice aside: it goes to the negotiation).
std::vector<EngineNotify> keptNotifications() {
    std::vector<EngineNotify> out;
    // Each row starts from a cleared record, which fill completes before it is copied into the
    // list. The strings are literals, so the pointers in the copies stay valid after this function
    // returns.
    auto add = [&](SignalType t, auto fill) {
        EngineNotify n = rec(t);
        fill(n);
        out.push_back(n);
    };
    auto none = [](EngineNotify&) {};
    add(GUI_XDMCP, [](EngineNotify& n) { n.u.xdmcp = {1, "chooser.example"}; });
    add(GUI_CLOSE_SESSION, none);
    add(GUI_TXREQ, [](EngineNotify& n) { n.u.txreq = {7, 3}; });
    add(GUI_TOKEN, [](EngineNotify& n) { n.u.handle = 2; });
    add(GUI_TRACE_START, none);
    add(GUI_TRACE_STOP, none);
    add(GUI_TRACE_COMMENT, [](EngineNotify& n) { n.u.comment = {0, 5, "hello"}; });
    add(GUI_EXISTING_TRACE_FILE, [](EngineNotify& n) { n.u.filename = "trace.1"; });
    add(GUI_FILE_NAME, [](EngineNotify& n) { n.u.filename = "trace.2"; });
    add(GUI_LOG_FILE_READ, [](EngineNotify& n) { n.u.fileRead = {0, "client.log"}; });
    add(GUI_FILE_READ, [](EngineNotify& n) { n.u.fileRead = {1, "/home/u/a.txt"}; });
    // One path is under /spool and the next is not. The first test expects delete flags 4 and 1
    // from these two rows, in this order.
    add(GUI_FILE_DELETE, [](EngineNotify& n) { n.u.filename = "/spool/x"; });
    add(GUI_FILE_DELETE, [](EngineNotify& n) { n.u.filename = "/tmp/x"; });
    add(GUI_FILE_CANCEL, [](EngineNotify& n) { n.u.filename = "b.txt"; });
    add(GUI_GET_REMOTE_LIST, [](EngineNotify& n) { n.u.getdir = {1, "/home/u"}; });
    add(GUI_PROXY_RENAME_FILE, [](EngineNotify& n) { n.u.rename_file = {"a", "bb"}; });
    add(GUI_PRINT_LIST, [](EngineNotify& n) { n.u.filename = "printer"; });
    add(GUI_RESET, none);
    add(GUI_PROMPT_CANCEL, [](EngineNotify& n) { n.u.prompt.index = "#3"; });
    add(GUI_SHARE_CONFIRM, [](EngineNotify& n) { n.u.shareConfirm = {1, "token"}; });
    add(GUI_RESET_SUSPEND, none);
    add(GUI_SUSPEND_DESCRIPTION, [](EngineNotify& n) { n.u.filename = "lunch"; });
    add(GUI_UNAUTHORIZED_XCONNECTION, [](EngineNotify& n) { n.u.unxconn = {1, "host"}; });
    add(GUI_LOG, [](EngineNotify& n) { n.u.log = {4, "line"}; });
    add(GUI_IDLE_SUSPEND, none);
    add(GUI_IDLE_TERMINATE, none);
    add(GUI_IDLE_RESET, none);
    add(GUI_SECURITY_CANCEL_CONFIRM, none);
    add(GUI_SECURITY_ACCEPT_CONFIRM, none);
    add(GUI_CANCEL_TERMINATE, none);
    add(GUI_SET_EXPERIENCE, [](EngineNotify& n) { n.u.setexperience.experience = 2; });
    add(GUI_SET_BANDWIDTH, [](EngineNotify& n) { n.u.setbandwidth.bandwidth = 3; });
    return out;
}

// The display hook is a plain function with no context argument, so its calls are counted in a
// file-level variable, which SetUp sets to zero.
int windowMovedCalls = 0;
void countWindowMoved(PioPtr, uint32_t, int32_t, int32_t) { windowMovedCalls++; }

// The tests change engine-wide tables: the variant, the display operations, the GUI's session
// calls and the session hooks. SetUp leaves windowMoved as the only display operation, and
// TearDown undoes the changes, so each test begins without qorcx's values and can install them at
// the point it needs.
class EngineGuiRows : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = engineDisplayOps;
        engineDisplayOps = EngineDisplayOps{};
        engineDisplayOps.windowMoved = countWindowMoved;
        windowMovedCalls = 0;
    }
    // The display operations go back to the saved copy, the other tables to their empty defaults.
    // Signals still queued are freed here, so they neither leak nor count in the next test.
    void TearDown() override {
        engineVariant = EngineVariant{};
        engineDisplayOps = saved_;
        guiSessionCalls = GuiSessionCalls{};
        plovaInstallSessionHooks(nullptr);
        xdt.slave = 0;
        while (EngineSignal s = engine2gui_signal()) engineSignalFree(s);
    }
    // Sends the notifications (each with a ready-made buffer where the code hands
    // one over), then "is tracing" as the end mark; the requests the server got,
    // the mark left out.
    static std::vector<std::string> sent(const std::vector<EngineNotify>& records, bool withDropped) {
        // The server serves until it sees minor 81, the end mark sent last, so wait() returns with
        // everything before the mark already logged. The checks here are EXPECT because gtest's
        // ASSERT macros need a function that returns void.
        qortest::FakeSessionServer server("[{\"op\":\"serve\",\"until_minor\":[81],\"timeout\":30}]");
        EXPECT_GT(server.port(), 0);
        qortest::NotifySession session(server.port());
        EXPECT_TRUE(session.ok());
        session.start();
        for (const EngineNotify& n : records) engine_notify(&n);
        // These four go between the kept notifications and the mark, so a request from one of them
        // would appear at the end of the returned list.
        if (withDropped) {
            EngineNotify moved = rec(GUI_WINDOW_MOVED);
            moved.u.geometry = {0, 10, 20, 0, 0, 0};
            EngineNotify pointer = rec(GUI_POINTER_EVENT);
            pointer.u.pointer = {9, 10, 20};
            EngineNotify forward = rec(GUI_FORWARD_TO_PROXY);
            forward.u.ptr = readyMade(std::string("\x80\x64\x01\x00", 4));  // freed by the drop
            static const uint8_t text[] = "pasted";
            EngineNotify paste = rec(GUI_PASTE);
            // 6 is the length of "pasted" without its closing zero. The text is static, so it is
            // still there if the paste is handled after this block ends.
            paste.u.paste = {1, 1, 6, text};
            for (EngineNotify* n : {&moved, &pointer, &forward, &paste}) engine_notify(n);
        }
        EngineNotify mark = rec(GUI_IS_TRACING);
        engine_notify(&mark);
        EXPECT_EQ(server.wait(), 0);
        session.closeSocket();
        qortest::LoggedRequests log(server);
        std::vector<std::string> out;
        for (size_t i = 0; i < log.size(); i++)
            if (log.minor(i) != 81) out.push_back(log.hex(i));
        return out;
    }

private:
    EngineDisplayOps saved_;
};

TEST_F(EngineGuiRows, KeptCodesGiveQorcsBytesAndTheOthersNothing) {
    const std::vector<EngineNotify> kept = keptNotifications();
    // The reference bytes must be taken before qorxEngineInstall, while the default variant is in
    // force. Afterwards the same records are compared with them.
    const std::vector<std::string> qorc = sent(kept, false);
    ASSERT_GE(qorc.size(), kept.size());  // the trace start sends more than one
    // Beside an embedded server the dropped codes do send (or reach the display).
    const std::vector<std::string> qorcDropped = sent({}, true);
    // Of the four notifications, the window move goes to the display hook, which is counted below,
    // and the other three give at least a request each. This proves that the codes do something
    // before the install, so their silence afterwards means something.
    EXPECT_GE(qorcDropped.size(), 3u);
    EXPECT_EQ(windowMovedCalls, 1);

    qorx::qorxEngineInstall();
    // The run above left the counter at 1.
    windowMovedCalls = 0;
    // One comparison checks two things: the kept codes give the same bytes as before, and the four
    // extra notifications add no request.
    EXPECT_EQ(sent(kept, true), qorc);
    EXPECT_EQ(windowMovedCalls, 0);
    // The delete flags: 4 for the spool, 1 for anything else.
    std::vector<std::string> deletes;
    // A request in hex is 80, the minor, a two-byte length and then its data, so 804b is minor 75
    // and the four digits from position 8 are its first data field. The field is little-endian:
    // "0400" is 4.
    for (const std::string& h : qorc)
        if (h.compare(0, 4, "804b") == 0) deletes.push_back(h.substr(8, 4));
    EXPECT_EQ(deletes, (std::vector<std::string>{"0400", "0100"}));
}

int joined() { return 1; }

TEST_F(EngineGuiRows, JoinedSessionKeepsTheCancelAndTheCloseIsOneWord) {
    qorx::qorxEngineInstall();
    PlovaSessionHooks hooks{};
    hooks.isJoined = joined;
    plovaInstallSessionHooks(&hooks);
    EngineNotify txreq = rec(GUI_TXREQ);
    txreq.u.txreq = {7, 3};
    EngineNotify cancel = rec(GUI_PROMPT_CANCEL);
    cancel.u.prompt.index = "#3";
    // Two notifications give one request: the joined session drops the GUI_TXREQ and sends the
    // cancel. 0x24 is minor 36, 0200 a length of two four-byte words, and 03000000 the 3 of "#3".
    EXPECT_EQ(sent({txreq, cancel}, false), (std::vector<std::string>{"80240200" "03000000"}));

    // The close is tested without the joined hook. Its own minor, 4, ends the server's script, so
    // no separate mark is needed.
    plovaInstallSessionHooks(nullptr);
    qortest::FakeSessionServer server("[{\"op\":\"serve\",\"until_minor\":[4],\"timeout\":30}]");
    ASSERT_GT(server.port(), 0);
    qortest::NotifySession session(server.port());
    ASSERT_TRUE(session.ok());
    session.start();
    EngineNotify close = rec(GUI_CLOSE_SESSION);
    close.u.choice = 3;
    engine_notify(&close);
    ASSERT_EQ(server.wait(), 0);
    session.closeSocket();
    qortest::LoggedRequests log(server);
    ASSERT_EQ(log.size(), 1u);
    // The length is one word, the header alone, so the choice of 3 set above is not sent.
    EXPECT_EQ(log.hex(0), "80040100");
    // TearDown does not reset these two, so they are cleared here after the session close, for the
    // tests that follow.
    xdt.aborted = 0;
    xdt.dispatchException = 0;
}

// The queue is empty when engine2gui_signal returns null. Each signal taken from it belongs to the
// caller and is freed here; only their number is returned.
size_t drainSignals() {
    size_t n = 0;
    while (EngineSignal s = engine2gui_signal()) {
        engineSignalFree(s);
        n++;
    }
    return n;
}

// Signals about the GUI's windows of remote windows and the pointer it draws, each
// raised through its own family.
void raiseWindowSignals() {
    // The seven calls below must match the count that the test expects before the install. A
    // signal added here changes that number as well.
    raise_signal_geometry(GUI_CREATE_WINDOW, 7, 1, 2, 30, 40, 0);
    raise_signal_point(GUI_WARP_POINTER, 1, 2);
    raise_signal_cursor(0, nullptr);  // GUI_SHOW_POINTER
    raise_signal_point(GUI_MOVE_SOFTWARE_CURSOR, 3, 4);
    raise_signal_style(GUI_SET_WINDOW_LEVEL, 7, 1);
    raise_signal(GUI_UPDATE_WATERMARK);
    raise_signal_int(GUI_MAP_WINDOW, 7);
}

TEST_F(EngineGuiRows, DroppedSignalsAndTheConfigurationWithoutAScaleDecision) {
    // Signals left by earlier code would spoil the count, so the queue is emptied first.
    drainSignals();
    raiseWindowSignals();
    EXPECT_EQ(drainSignals(), 7u);  // beside an embedded server each is raised
    qorx::qorxEngineInstall();
    raiseWindowSignals();
    EXPECT_EQ(drainSignals(), 0u);
    // Without this one, the zero above could also mean that no signal gets through at all.
    raise_signal_int(GUI_FSTOOLBAR, 1);  // a signal qorcx keeps
    EngineSignal kept = engine2gui_signal();
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->type, GUI_FSTOOLBAR);
    engineSignalFree(kept);

    XCONFIGsetRoot(cJSON_Parse("{\"ScalingMode\":1,\"Width\":640}"));
    raise_signal(GUI_UPDATE_CONFIG);
    EngineSignal s = engine2gui_signal();
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->u.config.json, nullptr);
    EXPECT_TRUE(cJSON_Compare(s->u.config.json, XCONFIGroot().get(), 1));
    // The configuration has ScalingMode 1, yet both scale fields stay 0: the signal passes the
    // configuration on without deciding about scaling.
    EXPECT_EQ(s->u.config.scaleMode, 0);
    EXPECT_EQ(s->u.config.switchScaleMode, 0);
    engineSignalFree(s);
    XCONFIGsetRoot(nullptr);
}

TEST_F(EngineGuiRows, ControlAltDeleteIsTheSharedSender) {
    qorx::qorxEngineInstall();
    // The installed entry must be the shared function itself. The check under load then calls it
    // through the table, as the GUI would.
    ASSERT_EQ(guiSessionCalls.qorSendControlAltDelete, &qorSendControlAltDelete);
    qortest::checkControlAltDeleteUnderFlood(guiSessionCalls.qorSendControlAltDelete);
}

// A host X error reaches the server as an error report of kind 1 with the host's 32
// bytes and the number of the packet being dispatched.
TEST_F(EngineGuiRows, HostErrorsBecomeErrorReports) {
    qorx::qorxEngineInstall();
    qortest::FakeSessionServer server(R"([{"op":"expect","minor":89,"timeout":20}])");
    ASSERT_GT(server.port(), 0);
    qortest::NotifySession session(server.port());
    ASSERT_TRUE(session.ok());
    // The number needs more than 32 bits, so a report that cut it short would fail the comparison
    // below.
    plovaDispatchSequence() = 0x1122334455ull;
    // This is an X error as the protocol lays it out: byte 0 is 0 for an error, byte 1 the code 9
    // (BadDrawable), bytes 2 and 3 the sequence number 7, bytes 4 to 7 the resource 0x7ffffe, and
    // byte 10 the major opcode.
    uint8_t error[32] = {0, 9, 7, 0, 0xFE, 0xFF, 0x7F, 0};
    error[10] = 14;  // GetGeometry
    qorx::hostReportXError(nullptr, error, 32);
    // This test does not call session.start(), so it flushes the report itself; the server is
    // waiting for minor 89.
    session.pio()->sio.flush(&session.pio()->sio);
    ASSERT_EQ(server.wait(), 0);
    session.closeSocket();
    qortest::LoggedRequests log(server);
    ASSERT_EQ(log.size(), 1u);
    const std::string hex = log.hex(0);
    // 160 hex digits are 80 bytes, which agrees with the length field 1400 below: 0x14 is 20 words
    // of four bytes.
    ASSERT_EQ(hex.size(), 160u);
    // 0x59 is minor 89. The second word begins with kind 1 and ends in 09 and 20, equal to the
    // error code and the 32 bytes reported. The last eight bytes are the packet number, lowest
    // byte first.
    EXPECT_EQ(hex.substr(0, 32), "80591400" "01000920" "5544332211000000");
    EXPECT_EQ(hex.substr(32, 16), "00090700feff7f00");  // the host's error from byte 16
    // Digit 52 is byte 26, which is byte 10 of the error after the 16 bytes in front: opcode 14,
    // or 0x0e.
    EXPECT_EQ(hex.substr(52, 2), "0e");
    plovaDispatchSequence() = 0;
}

TEST(EngineGuiBuffers, SizingOfBufAllocAndBufSet) {
    DynaBuf a = bufAlloc(nullptr, 1016);
    ASSERT_NE(a, nullptr);
    // 1016 fits exactly, while one byte more gives 2040. Both sizes are eight short of a multiple
    // of 1024.
    EXPECT_EQ(a->size, 1016u);
    // A buffer that is already large enough comes back as the same pointer, so a and b are each
    // freed just once below.
    EXPECT_EQ(bufAlloc(a, 1016), a);
    DynaBuf b = bufAlloc(nullptr, 1017);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->size, 2040u);
    EXPECT_EQ(bufAlloc(b, 1017), b);
    free(a);
    free(b);
    DynaBuf c = bufSet(nullptr, "0123456789", 10);
    ASSERT_NE(c, nullptr);
    // size is the room in the buffer and len the bytes in use: ten bytes set on a null buffer give
    // 17400 and 10.
    EXPECT_EQ(c->size, 17400u);
    EXPECT_EQ(c->len, 10u);
    EXPECT_EQ(memcmp(c->buf, "0123456789", 10), 0);
    // Setting zero bytes returns null and leaves c dangling, so there is no free(c) to match those
    // of a and b.
    EXPECT_EQ(bufSet(c, "x", 0), nullptr);  // frees the buffer (LeakSanitizer)
}

}  // namespace
