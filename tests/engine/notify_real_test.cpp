// Notifications from the GUI: every code's record byte for byte, decoded again by the
// scripted server; the engine task's order, single flush and the end after a close.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/notify.h"
#include "engine/plova_handlers.h"
#include "foundation/select_host.h"
#include "support/fake_server.h"
#include "support/notify_session.h"

namespace {

std::string hexOf(const void* data, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; i++) {
        const uint8_t b = static_cast<const uint8_t*>(data)[i];
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}
std::string hexs(const std::string& s) { return hexOf(s.data(), s.size()); }

DynaBuf readyMade(const std::string& bytes) {
    auto* b = static_cast<DynaBuf>(malloc(sizeof(_DynaBuf) + bytes.size()));
    b->size = b->len = static_cast<uint32_t>(bytes.size());
    memcpy(b->buf, bytes.data(), bytes.size());
    return b;
}

struct Row {
    const char* name;
    std::function<EngineNotify()> make;
    std::string hex;         // the record outside a joined session ("" = nothing)
    bool joined;             // the same record in a joined session (else nothing)
    std::vector<std::pair<const char*, std::string>> decoded;  // fields the server decodes
};

EngineNotify rec(SignalType t) {
    EngineNotify n;
    memset(&n, 0, sizeof n);
    n.type = t;
    return n;
}

const uint8_t kKey[2] = {1, 2};
const uint8_t kData[2] = {0xaa, 0xbb};

// The transfer row's request: a chunk of kData with names "d" and "pp".
const std::string kTransferHex =
    "805a0800" "01020304" "0a00000001000000" "0100" "0200" "02000000" "64" "7070" "aabb" "000000";
const std::vector<std::pair<const char*, std::string>> kTransferFields = {
    {"desktop_fname", "d"}, {"proxy_fname", "pp"}, {"data", "aabb"}};

// That request with its chunk read into one made by notifyTransferRecord for these
// names and room.
std::function<EngineNotify()> readIntoRequest(const char* desktop, const char* proxy, uint32_t room) {
    return [=] {
        auto n = rec(GUI_TRANSFER_FILE);
        uint8_t* data = nullptr;
        DynaBuf made = notifyTransferRecord(desktop, proxy, room, &data);
        memcpy(data, kData, 2);
        n.u.ftransfer = {1, 2, 3, 4, 0x10000000Aull, "d", "pp", 2, data, made};
        return n;
    };
}

std::vector<Row> rows() {
    const std::string version = "client version: 12.5.4.9877\n";
    return {
        {"xdmcp choice 1", [] { auto n = rec(GUI_XDMCP); n.u.xdmcp = {1, "ab"}; return n; },
         "801d03000100020061620000", true, {{"choice", "1"}, {"text", "ab"}}},
        {"xdmcp choice 2", [] { auto n = rec(GUI_XDMCP); n.u.xdmcp = {2, nullptr}; return n; },
         "801d020002000000", true, {{"choice", "2"}, {"n", "0"}}},
        {"xdmcp choice 5", [] { auto n = rec(GUI_XDMCP); n.u.xdmcp = {5, "ab"}; return n; }, "", false, {}},
        {"xdmcp choice 1 without host", [] { auto n = rec(GUI_XDMCP); n.u.xdmcp = {1, nullptr}; return n; }, "",
         false, {}},
        {"close window", [] { auto n = rec(GUI_CLOSE_WINDOW); n.u.choice = 0x1234; return n; }, "0010020034120000",
         true, {}},
        {"close session 0", [] { auto n = rec(GUI_CLOSE_SESSION); n.u.choice = 0; return n; }, "8026020001000000",
         false, {{"code", "1"}, {"value", "0"}}},
        {"close session 1", [] { auto n = rec(GUI_CLOSE_SESSION); n.u.choice = 1; return n; }, "", false, {}},
        {"txreq", [] { auto n = rec(GUI_TXREQ); n.u.txreq = {7, 9}; return n; }, "8026020007000900", false,
         {{"code", "7"}, {"value", "9"}}},
        {"token", [] { auto n = rec(GUI_TOKEN); n.u.handle = 2; return n; }, "8026020002000000", true, {}},
        {"trace start", [] { return rec(GUI_TRACE_START); },
         "801f0100" "80230900" "01001c00" + hexs(version), false, {}},
        {"trace stop", [] { return rec(GUI_TRACE_STOP); }, "80200100", false, {}},
        {"trace comment", [] { auto n = rec(GUI_TRACE_COMMENT); n.u.comment = {0, 3, "abc"}; return n; },
         "802303000000030061626300", false, {{"flags", "0"}, {"text", "abc"}}},
        {"existing trace file", [] { auto n = rec(GUI_EXISTING_TRACE_FILE); n.u.filename = "f.zip"; return n; },
         "804804000500000066" "2e7a6970000000", false, {{"text", "f.zip"}}},
        {"file name", [] { auto n = rec(GUI_FILE_NAME); n.u.filename = "x"; return n; },
         "804903000100000078000000", false, {{"text", "x"}}},
        {"log file read", [] { auto n = rec(GUI_LOG_FILE_READ); n.u.fileRead = {5, "log"}; return n; },
         "804a0300030001006c6f6700", false, {{"flag", "1"}, {"text", "log"}}},
        {"file read", [] { auto n = rec(GUI_FILE_READ); n.u.fileRead = {0, "ab"}; return n; },
         "804a030002000000" "61620000", false, {{"flag", "0"}, {"text", "ab"}}},
        {"file delete spool", [] { auto n = rec(GUI_FILE_DELETE); n.u.filename = "/spool/a"; return n; },
         "804b04000400080" "0" + hexs("/spool/a"), false, {{"kind", "4"}, {"text", "/spool/a"}}},
        {"file delete other", [] { auto n = rec(GUI_FILE_DELETE); n.u.filename = "/tmp/a"; return n; },
         "804b040001000600" + hexs("/tmp/a") + "0000", false, {{"kind", "1"}}},
        {"file cancel", [] { auto n = rec(GUI_FILE_CANCEL); n.u.filename = "q"; return n; },
         "804c030001000000" "71000000", false, {{"text", "q"}}},
        {"transfer file",
         [] {
             auto n = rec(GUI_TRANSFER_FILE);
             n.u.ftransfer = {1, 2, 3, 4, 0x10000000Aull, "d", "pp", 2, kData, nullptr};
             return n;
         },
         "805a0800" "01020304" "0a00000001000000" "0100" "0200" "02000000" "64" "7070" "aabb" "000000", false,
         {{"desktop_fname", "d"}, {"proxy_fname", "pp"}, {"data", "aabb"}, {"filesize", "4294967306"}}},
        // A chunk read into a request made beforehand: sent as it is when the names
        // and the length still fit it (here with room to spare), copied out of it when
        // it was made for other names; the bytes are the same either way.
        {"transfer file, read into its request", readIntoRequest("d", "pp", 6), kTransferHex, false, kTransferFields},
        {"transfer file, request made for other names", readIntoRequest("other", "names", 2), kTransferHex, false,
         kTransferFields},
        {"remote list", [] { auto n = rec(GUI_GET_REMOTE_LIST); n.u.getdir = {1, "/h"}; return n; },
         "805b030002000100" "2f680000", false, {{"option", "1"}, {"text", "/h"}}},
        {"rename", [] { auto n = rec(GUI_PROXY_RENAME_FILE); n.u.rename_file = {"a", "bc"}; return n; },
         "805d030001000200" "61626300", false, {{"source", "a"}, {"dest", "bc"}}},
        {"print list", [] { auto n = rec(GUI_PRINT_LIST); n.u.filename = "p"; return n; },
         "8050030001000000" "70000000", false, {{"text", "p"}}},
        {"reset", [] { return rec(GUI_RESET); }, "801e0100", false, {}},
        {"prompt, user only",
         [] {
             auto n = rec(GUI_PROMPT);
             n.u.prompt.user = "\x01" "bob";
             return n;
         },
         "80250500" "000100000000" "0300" "0300626f62" "000000", false, {{"user", "bob"}}},
        {"prompt with key",
         [] {
             auto n = rec(GUI_PROMPT);
             n.u.prompt.user = "\x01" "bob";
             n.u.prompt.pubKey = kKey;
             n.u.prompt.pubKeyLen = 2;
             return n;
         },
         "80250600" "000100000000" "0300" "0300626f62" "02000102" "000000", false,
         {{"user", "bob"}, {"pubkey", "0102"}}},
        {"session choice", [] { auto n = rec(GUI_SESSION); n.u.choice = 1; return n; }, "001601000000", true, {}},
        {"prompt cancel", [] { auto n = rec(GUI_PROMPT_CANCEL); n.u.prompt.index = "#12"; return n; },
         "802402000c000000", true, {{"index", "12"}}},
        {"share confirm", [] { auto n = rec(GUI_SHARE_CONFIRM); n.u.shareConfirm = {1, "tok"}; return n; },
         "80520300030001007" "46f6b00", true, {{"choice", "1"}, {"text", "tok"}}},
        {"focus", [] { return rec(GUI_FOCUS); }, "0001", true, {}},
        {"adaptor ready", [] { auto n = rec(GUI_ADAPTOR_READY); n.u.geometry = {9, 1, 2, 3, 4, 0}; return n; },
         "0000" "01000000" "02000000" "03000000" "04000000" "09000000", true, {}},
        {"reset suspend", [] { return rec(GUI_RESET_SUSPEND); }, "8026020001000100", false, {}},
        {"suspend description", [] { auto n = rec(GUI_SUSPEND_DESCRIPTION); n.u.comment = {0, 2, "hi"}; return n; },
         "8045030002000000" "68690000", false, {{"text", "hi"}}},
        {"unauthorised connection", [] { auto n = rec(GUI_UNAUTHORIZED_XCONNECTION); n.u.unxconn = {1, "h"}; return n; },
         "8043030001000100" "68000000", true, {{"choice", "1"}, {"text", "h"}}},
        {"data buffer", [] { auto n = rec(DATA_BUF); n.u.dataBuf = readyMade(std::string("\x80\x63\x01\x00", 4)); return n; },
         "80630100", true, {}},
        {"forward to proxy", [] { auto n = rec(GUI_FORWARD_TO_PROXY); n.u.ptr = readyMade(std::string("\x80\x64\x01\x00", 4)); return n; },
         "80640100", true, {}},
        {"pointer motion", [] { auto n = rec(GUI_POINTER_EVENT); n.u.pointer = {9, 10, 20}; return n; },
         "800902000a001400", true, {{"x", "10"}, {"y", "20"}}},
        {"log of 5 bytes", [] { auto n = rec(GUI_LOG); n.u.log = {5, "hello"}; return n; },
         "804d0400" "05000000" "68656c6c6f000000", true, {{"len", "5"}, {"text", "hello"}}},
        {"is tracing", [] { return rec(GUI_IS_TRACING); }, "80510100", true, {}},
        {"scale root", [] { auto n = rec(GUI_SCALE_ROOT); n.u.handle = 3; return n; }, "000203000000", true, {}},
        {"set title", [] { auto n = rec(GUI_SET_TITLE); n.u.setTitle = {0, "T"}; return n; },
         "0003030001000000" "54000000", true, {}},
        {"toolbar", [] { auto n = rec(GUI_FSTOOLBAR); n.u.handle = 1; return n; }, "000401000000", true, {}},
        {"software cursor", [] { auto n = rec(GUI_SHOW_SOFTWARE_CURSOR); n.u.choice = 7; return n; }, "000501", true,
         {}},
        {"window destroyed", [] { auto n = rec(GUI_WINDOW_DESTROYED); n.u.handle = 0x55; return n; },
         "0013020055000000", true, {}},
        {"window resized", [] { auto n = rec(GUI_WINDOW_RESIZED); n.u.geometry = {0x10, 1, 2, 3, 4, 0}; return n; },
         "00070600" "10000000" "01000000" "02000000" "03000000" "04000000", true, {}},
        {"window moved", [] { auto n = rec(GUI_WINDOW_MOVED); n.u.geometry = {0x10, -1, 2, 0, 0, 0}; return n; },
         "00080400" "10000000" "ffffffff" "02000000", true, {}},
        {"got focus", [] { auto n = rec(GUI_WINDOW_GOT_FOCUS); n.u.handle = 7; return n; }, "0009020007000000",
         true, {}},
        {"clicked", [] { auto n = rec(GUI_WINDOW_GOT_CLICKED); n.u.geometry = {7, 5, 6, 0, 0, 0}; return n; },
         "000a0400" "07000000" "05000000" "06000000", true, {}},
        {"lost focus", [] { auto n = rec(GUI_WINDOW_LOST_FOCUS); n.u.handle = 7; return n; }, "000b020007000000",
         true, {}},
        {"minimised", [] { auto n = rec(GUI_WINDOW_MINIMIZED); n.u.handle = 7; return n; }, "000c020007000000",
         true, {}},
        {"restored", [] { auto n = rec(GUI_WINDOW_DEMINIMIZED); n.u.handle = 7; return n; }, "000d020007000000",
         true, {}},
        {"entered full screen", [] { auto n = rec(GUI_WINDOW_ENTERED_FULLSCREEN); n.u.handle = 7; return n; },
         "000e020007000000", true, {}},
        {"exited full screen", [] { auto n = rec(GUI_WINDOW_EXITED_FULLSCREEN); n.u.handle = 7; return n; },
         "000f020007000000", true, {}},
        {"prompt dialog", [] { auto n = rec(GUI_PROMPT_DIALOG); n.u.closeWindow = {1, 6}; return n; },
         "000606000000", true, {}},
        {"screen changed", [] { return rec(GUI_SCREEN_PARAMETERS_CHANGED); }, "00110100", true, {}},
        {"paste", [] { auto n = rec(GUI_PASTE); n.u.paste = {1, 1, 3, reinterpret_cast<const uint8_t*>("abc")}; return n; },
         "80220300" "01010300" "61626300", true, {{"paste_type", "1"}, {"last_packet", "1"}, {"data", "616263"}}},
        {"paste without data", [] { auto n = rec(GUI_PASTE); n.u.paste = {2, 0, 9, nullptr}; return n; },
         "8022020002000000", true, {{"n", "0"}}},
        {"copy selection", [] { auto n = rec(GUI_COPY_X_SEL); n.u.handle = 7; return n; }, "0014020007000000", true,
         {}},
        {"clear selection", [] { return rec(GUI_CLEAR_X_SEL); }, "80380100", true, {}},
        {"move-resize done", [] { auto n = rec(GUI_MOVERESIZEDONE); n.u.handle = 7; return n; }, "0012020007000000",
         true, {}},
        {"idle suspend", [] { return rec(GUI_IDLE_SUSPEND); }, "8026020017000000", false, {{"code", "23"}}},
        {"idle terminate", [] { return rec(GUI_IDLE_TERMINATE); }, "8026020016000000", false, {{"code", "22"}}},
        {"idle reset", [] { return rec(GUI_IDLE_RESET); }, "8026020018000000", false, {{"code", "24"}}},
        {"security cancel", [] { return rec(GUI_SECURITY_CANCEL_CONFIRM); }, "8026020019000000", false, {}},
        {"security accept", [] { return rec(GUI_SECURITY_ACCEPT_CONFIRM); }, "802602001a000000", false, {}},
        {"cancel terminate", [] { return rec(GUI_CANCEL_TERMINATE); }, "802602001e000000", false, {}},
        {"drag bridge window", [] { auto n = rec(GUI_DND_BRIDGE_WINDOW); n.u.geometry = {1, 2, 3, 4, 5, 6}; return n; },
         "00150600" "01000000" "02000000" "03000000" "04000000" "05000000", true, {}},
        {"experience", [] { auto n = rec(GUI_SET_EXPERIENCE); n.u.setexperience = {3}; return n; },
         "8026020021000300", false, {{"code", "33"}, {"value", "3"}}},
        {"bandwidth", [] { auto n = rec(GUI_SET_BANDWIDTH); n.u.setbandwidth = {2}; return n; },
         "8026020022000200", false, {{"code", "34"}, {"value", "2"}}},
        {"close session 3", [] { auto n = rec(GUI_CLOSE_SESSION); n.u.choice = 3; return n; }, "80040100", true, {}},
        // Codes the table has no row for, and codes past the list.
        {"quit (engine to GUI only)", [] { return rec(GUI_QUIT); }, "", false, {}},
        {"message (engine to GUI only)", [] { return rec(GUI_MSG); }, "", false, {}},
        {"code 124", [] { return rec(static_cast<SignalType>(124)); }, "", false, {}},
    };
}

std::string built(const Row& r, bool joined) {
    EngineNotify n = r.make();
    DynaBuf b = notifyBuildRecord(nullptr, &n, joined);
    std::string hex = b ? hexOf(b->buf, bufLen(b)) : "";
    free(b);
    // A ready-made buffer that was dropped still belongs to the caller.
    if (!b && (n.type == DATA_BUF || n.type == GUI_FORWARD_TO_PROXY)) free(n.u.ptr);
    return hex;
}

std::string fieldText(const cJSON* v) {
    if (cJSON_IsString(v)) return v->valuestring;
    if (cJSON_IsNumber(v)) {
        char buf[32];
        snprintf(buf, sizeof buf, "%.0f", v->valuedouble);
        return buf;
    }
    return v ? "?" : "(missing)";
}

}  // namespace

TEST(NotifyRecords, EveryCodeJoinedAndNot) {
    for (const Row& r : rows()) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(built(r, false), r.hex);
        EXPECT_EQ(built(r, true), r.joined ? r.hex : "");
    }
}

// The requests reach the server in order, each decoded from the protocol's own
// description of its fields.
TEST(NotifyRecords, ServerDecodesEveryRequest) {
    std::vector<Row> sent;
    for (const Row& r : rows())
        if (r.hex.size() >= 2 && r.hex.compare(0, 2, "80") == 0) sent.push_back(r);
    // The trace start is two requests.
    const size_t expected = sent.size() + 1;
    qortest::FakeSessionServer server("[{\"op\":\"requests\",\"count\":" + std::to_string(expected) +
                                      ",\"timeout\":20}]");
    ASSERT_GT(server.port(), 0);
    qortest::NotifySession session(server.port());
    ASSERT_TRUE(session.ok());
    session.start();
    for (const Row& r : sent) {
        EngineNotify n = r.make();
        engine_notify(&n);
    }
    ASSERT_EQ(server.wait(std::chrono::seconds(30)), 0);
    qortest::LoggedRequests log(server);
    ASSERT_EQ(log.size(), expected);
    size_t i = 0;
    for (const Row& r : sent) {
        SCOPED_TRACE(r.name);
        std::string hex = log.hex(i++);
        if (r.hex.compare(0, 8, "801f0100") == 0) hex += log.hex(i++);
        EXPECT_EQ(hex, r.hex);
        for (const auto& [key, value] : r.decoded)
            EXPECT_EQ(fieldText(cJSON_GetObjectItem(log.at(i - 1), key)), value) << key;
    }
}

namespace {
std::atomic<int> abortReason{-1};
std::atomic<int> abortCount{0};
void recordAbort(int reason) {
    abortReason = reason;
    abortCount++;
}
}  // namespace

// Suspend, close and a pointer event queued before the engine task runs: the first
// two go out with one flush, the session is aborted with reason 0 and the pointer
// event is never sent.
TEST(NotifyTask, CloseEndsTheDrain) {
    qortest::FakeSessionServer server("[{\"op\":\"drain\",\"timeout\":20}]");
    ASSERT_GT(server.port(), 0);
    PlovaSessionHooks hooks{};
    hooks.abortSession = recordAbort;
    plovaInstallSessionHooks(&hooks);
    abortReason = -1;
    abortCount = 0;
    {
        qortest::NotifySession session(server.port());
        ASSERT_TRUE(session.ok());
        EngineNotify suspend = rec(GUI_CLOSE_SESSION);
        suspend.u.choice = 0;
        EngineNotify close = rec(GUI_CLOSE_SESSION);
        close.u.choice = 3;
        EngineNotify pointer = rec(GUI_POINTER_EVENT);
        pointer.u.pointer = {9, 1, 2};
        engine_notify(&suspend);
        engine_notify(&close);
        engine_notify(&pointer);
        session.start();
        ASSERT_TRUE(qortest::waitUntil([] { return abortCount.load() > 0; }, std::chrono::seconds(20)));
        EXPECT_EQ(abortReason.load(), 0);
        EXPECT_EQ(abortCount.load(), 1);
        session.stop();
        // The pointer event is still queued.
        void* left = nullptr;
        EXPECT_EQ(mtqFetch(session.pio()->async_pio, &left), 0u);
        ASSERT_NE(left, nullptr);
        EXPECT_EQ(hexOf(static_cast<DynaBuf>(left)->buf, 2), "8009");
        free(left);
        session.closeSocket();
        ASSERT_EQ(server.wait(std::chrono::seconds(30)), 0);
    }
    plovaInstallSessionHooks(nullptr);
    qortest::LoggedRequests log(server);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log.hex(0), "8026020001000000");
    EXPECT_EQ(log.hex(1), "80040100");
}

// A notification queued while the session runs wakes the engine task; the local
// events that only send requests (close 16, copy selection 20) reach the server.
TEST(NotifyTask, LocalRequestsAndOrder) {
    qortest::FakeSessionServer server("[{\"op\":\"requests\",\"count\":3,\"timeout\":20}]");
    ASSERT_GT(server.port(), 0);
    qortest::NotifySession session(server.port());
    ASSERT_TRUE(session.ok());
    session.start();
    EngineNotify closeWindow = rec(GUI_CLOSE_WINDOW);
    closeWindow.u.choice = 0x200004;
    EngineNotify copy = rec(GUI_COPY_X_SEL);
    copy.u.handle = 0x200004;
    EngineNotify ignored = rec(GUI_WINDOW_ENTERED_FULLSCREEN);
    ignored.u.handle = 0x200004;
    EngineNotify pointer = rec(GUI_POINTER_EVENT);
    pointer.u.pointer = {9, 3, 4};
    engine_notify(&closeWindow);
    engine_notify(&ignored);
    engine_notify(&copy);
    engine_notify(&pointer);
    ASSERT_EQ(server.wait(std::chrono::seconds(30)), 0);
    qortest::LoggedRequests log(server);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log.hex(0), "802d020004002000");
    EXPECT_EQ(log.num(0, "window"), 0x200004);
    // "CopyOnFocusLoss" defaults to 1.
    EXPECT_EQ(log.hex(1), "8031020001000000");
    EXPECT_EQ(log.hex(2), "8009020003000400");
    EXPECT_LE(log.time(0), log.time(2));
}

TEST(NotifyTask, NothingWithoutSession) {
    EngineNotify n = rec(GUI_POINTER_EVENT);
    n.u.pointer = {9, 1, 1};
    engine_notify(&n);  // no connection: nothing is built or kept
    EXPECT_TRUE(engine_notify_try(&n));
}

TEST(FillEnvVars, Expansions) {
    qortest::FakeSessionServer server("[{\"op\":\"drain\",\"timeout\":5}]");
    ASSERT_GT(server.port(), 0);
    qortest::NotifySession session(server.port());
    ASSERT_TRUE(session.ok());
    setenv("QOR_TEST_A", "alpha", 1);
    setenv("QOR_PROXY_CRED", "user:secret", 1);
    setenv("QOR_PROXY", "http://user:secret@proxy.example:3128,other:pw@10.0.0.2:8080,plain:80", 1);
    setenv("https_proxy", "http://me@proxy.example:3128/", 1);
    setenv("QOR_TEST_MAIL", "a@b.example", 1);
    const std::string local = getLocalIPstring(session.pio()->sio.sock);
    const std::string home = getenv("HOME") ? getenv("HOME") : "";
    struct Case {
        const char* list;
        const char* want;  // null: nothing found
    };
    const std::string both = "%HOME%=" + home + ",%c%=" + local;
    const Case cases[] = {
        {"%HOME%,%c%", both.c_str()},
        {"%QOR_TEST_A%", "%QOR_TEST_A%=alpha"},
        {",,%QOR_TEST_A%,", "%QOR_TEST_A%=alpha"},
        {"%NO_SUCH_VARIABLE_HERE%", nullptr},
        {"QOR_TEST_A", nullptr},  // no '%' after the first character
        {"", nullptr},
        {" NA", nullptr},
        // The proxy credentials are never handed to the server.
        {"%QOR_PROXY_CRED%", nullptr},
        {"%QOR_PROXY_CRED%,%QOR_TEST_A%", "%QOR_TEST_A%=alpha"},
        // Proxies are handed out without their logins; other values stay as they are.
        {"%QOR_PROXY%", "%QOR_PROXY%=http://proxy.example:3128,10.0.0.2:8080,plain:80"},
        {"%https_proxy%,%QOR_TEST_MAIL%", "%https_proxy%=http://proxy.example:3128/,%QOR_TEST_MAIL%=a@b.example"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        char* got = fillEnvVars(session.pio(), c.list);
        if (c.want)
            EXPECT_STREQ(got, c.want);
        else
            EXPECT_EQ(got, nullptr);
        free(got);
    }
    for (const char* name : {"QOR_PROXY_CRED", "QOR_PROXY", "https_proxy", "QOR_TEST_MAIL"}) unsetenv(name);
    session.closeSocket();
}

TEST(FillEnvVars, ProxyListsLoseTheirLogins) {
    const struct {
        const char* in;
        const char* want;
    } cases[] = {
        {"u:p@h:8080", "h:8080"},
        {"http://u:p@h:8080,socks5://v@g:1080", "http://h:8080,socks5://g:1080"},
        {"http://u:p@ss@h:8080", "http://h:8080"},  // '@' in the password
        {"http://h:8080/path@x", "http://h:8080/path@x"},  // after the host, not a login
        {"h:8080,,direct", "h:8080,,direct"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(proxiesWithoutCredentials(c.in), c.want) << c.in;
}

TEST(NotifyRecords, LengthsAtTheirLimits) {
    std::string big(70000, 'x');
    EXPECT_EQ(strlen16(big.c_str()), 0xFFFF);
    EXPECT_EQ(strlen16("abc"), 3);
    EXPECT_EQ(strlen16(nullptr), 0);
    // A text of more than 65535 bytes is cut to 65535 in the text family.
    EngineNotify n = rec(GUI_FILE_NAME);
    n.u.filename = big.c_str();
    DynaBuf b = notifyBuildRecord(nullptr, &n, false);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(getCARD16(b->buf + 4), 0xFFFF);
    EXPECT_EQ(getCARD16(b->buf + 2) * 4u, bufLen(b));
    free(b);
    // The longest log text that one request describes, and one byte more.
    std::string text(NOTIFY_MAX_LOG_BYTES + 1, 'y');
    EngineNotify log = rec(GUI_LOG);
    log.u.log = {NOTIFY_MAX_LOG_BYTES, text.c_str()};
    b = notifyBuildRecord(nullptr, &log, false);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(getCARD16(b->buf + 2), 0xFFFF);
    free(b);
    log.u.log.len = NOTIFY_MAX_LOG_BYTES + 1;
    EXPECT_EQ(notifyBuildRecord(nullptr, &log, false), nullptr);
    // A file-transfer record whose data length passes 4 GiB by a few bytes: cut to 32
    // bits it would look small and the copy would run past the record; it is refused
    // on its 64-bit size (the data is never read).
    static const uint8_t kFew[8] = {};
    for (uint64_t len : {(uint64_t(1) << 32) + 8, (uint64_t(1) << 32) - 2, uint64_t(NOTIFY_MAX_WORDS) * 4}) {
        EngineNotify f = rec(GUI_TRANSFER_FILE);
        f.u.ftransfer = {1, 2, 3, 4, 10, "d", "p", len, kFew, nullptr};
        EXPECT_EQ(notifyBuildRecord(nullptr, &f, false), nullptr) << len;
    }
}

#include "engine/signals.h"

namespace {
std::atomic<int> acceptedChoice{-1};
std::atomic<bool> acceptedOnEngineThread{false};
pthread_t engineThreadId;
void recordAccept(PioPtr, int choice) {
    acceptedOnEngineThread = pthread_equal(pthread_self(), engineThreadId) != 0;
    acceptedChoice = choice;
}
}  // namespace

// The server asks only for environment values: the engine answers by itself, the
// GUI sees nothing, and the proxy credentials stay unanswered.
TEST(EnvironmentPrompt, AnsweredByTheEngine) {
    qortest::FakeSessionServer server("[{\"op\":\"requests\",\"count\":1,\"timeout\":20}]");
    ASSERT_GT(server.port(), 0);
    qortest::NotifySession session(server.port());
    ASSERT_TRUE(session.ok());
    session.start();
    setenv("QOR_TEST_B", "beta", 1);
    setenv("QOR_PROXY_CRED", "user:secret", 1);
    const std::string list = "%QOR_TEST_B%,%QOR_PROXY_CRED%";
    std::string msg = std::string("\x36\x00\x00\x00\x00\x01\x01\x00", 8);
    msg += static_cast<char>(list.size());
    msg += '\0';
    msg += list;
    msg += std::string("\x02\x00#7", 4);
    while (EngineSignal s = engine2gui_signal()) engineSignalFree(s);
    // Raised from a handler on the engine thread, which holds the session lock.
    PioPtr held = pioGet();
    raise_signal_bytes(GUI_PROMPT, msg.data(), msg.size());
    pioCleanupRelease(&held);
    EXPECT_EQ(engine2gui_signal(), nullptr);
    ASSERT_EQ(server.wait(std::chrono::seconds(30)), 0);
    qortest::LoggedRequests log(server);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log.minor(0), 37);
    EXPECT_EQ(log.str(0, "env"), "%QOR_TEST_B%=beta");
    EXPECT_EQ(log.str(0, "index"), "#7");
    EXPECT_EQ(log.hex(0).find(hexs("secret")), std::string::npos);
    unsetenv("QOR_PROXY_CRED");
}

// The user's session choice is accepted on the engine thread, not on the caller's.
TEST(NotifyTask, SessionChoiceGoesToTheEngineThread) {
    qortest::FakeSessionServer server("[{\"op\":\"drain\",\"timeout\":20}]");
    ASSERT_GT(server.port(), 0);
    PlovaSessionHooks hooks{};
    hooks.acceptDevice = recordAccept;
    plovaInstallSessionHooks(&hooks);
    acceptedChoice = -1;
    {
        qortest::NotifySession session(server.port());
        ASSERT_TRUE(session.ok());
        session.start();
        engineThreadId = session.engine()->thread;
        EngineNotify n = rec(GUI_SESSION);
        n.u.choice = 2;
        engine_notify(&n);
        ASSERT_TRUE(qortest::waitUntil([] { return acceptedChoice.load() >= 0; }, std::chrono::seconds(20)));
        EXPECT_EQ(acceptedChoice.load(), 2);
        EXPECT_TRUE(acceptedOnEngineThread.load());
        session.closeSocket();
    }
    plovaInstallSessionHooks(nullptr);
    EXPECT_EQ(server.wait(std::chrono::seconds(30)), 0);
    qortest::LoggedRequests log(server);
    EXPECT_EQ(log.size(), 0u);
}

namespace {
int joinedDouble() { return 1; }
}  // namespace

// In a joined session the desktop state's flag drops the owner-only notifications.
TEST(NotifyTask, JoinedSessionDropsOwnerRequests) {
    qortest::FakeSessionServer server("[{\"op\":\"requests\",\"count\":2,\"timeout\":20}]");
    ASSERT_GT(server.port(), 0);
    PlovaSessionHooks hooks{};
    hooks.isJoined = joinedDouble;
    plovaInstallSessionHooks(&hooks);
    {
        qortest::NotifySession session(server.port());
        ASSERT_TRUE(session.ok());
        session.start();
        EngineNotify stop = rec(GUI_TRACE_STOP);
        EngineNotify suspend = rec(GUI_CLOSE_SESSION);
        EngineNotify tracing = rec(GUI_IS_TRACING);
        EngineNotify pointer = rec(GUI_POINTER_EVENT);
        pointer.u.pointer = {9, 1, 2};
        for (EngineNotify* n : {&stop, &suspend, &tracing, &pointer}) engine_notify(n);
        ASSERT_EQ(server.wait(std::chrono::seconds(30)), 0);
    }
    plovaInstallSessionHooks(nullptr);
    qortest::LoggedRequests log(server);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log.minor(0), 81);
    EXPECT_EQ(log.minor(1), 9);
}
