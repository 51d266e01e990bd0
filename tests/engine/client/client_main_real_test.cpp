// The client main with real components: the cipher offer of the client context as
// `openssl s_server -msg` sees it, the qorc program run against the scripted server
// (on a private Xvfb, and without any display), and a locked session that is
// unlocked and resumed on a second connection, run in this process over recording
// window calls.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/client_log.h"
#include "engine/engine_start.h"
#include "engine/cmdline.h"
#include "engine/gui_calls.h"
#include "engine/signals.h"
#include "engine/xconfig.h"
#include "engine/client/client_main.h"
#include "engine/client/process_entry.h"
#include "foundation/bstring.h"
#include "foundation/cpu_support.h"
#include "engine/user_dirs.h"
#include "foundation/tls_cert_failed.h"
#include "foundation/tls_transport.h"
#include "foundation/tls_wrap.h"
#include "support/fake_server.h"
#include "support/http_proxy.h"
#include "support/program_run.h"
#include "support/session_scripts.h"
#include "support/test_util.h"
#include "support/tls_peer.h"
#include "support/tls_pki.h"
#include "support/xvfb_server.h"

namespace {

using namespace std::chrono_literals;
using qortest::FakeSessionServer;
using qortest::TempDir;

// ---- The cipher offer -----------------------------------------------------------------

// The bytes of the first ClientHello in s_server's -msg output.
std::vector<uint8_t> clientHelloOf(const std::string& out) {
    std::vector<uint8_t> bytes;
    std::istringstream in(out);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.find("ClientHello") != std::string::npos) {
            inside = true;
            continue;
        }
        if (!inside) continue;
        if (line.rfind("<<<", 0) == 0 || line.rfind(">>>", 0) == 0 || line.empty()) break;
        std::istringstream hex(line);
        std::string b;
        while (hex >> b) bytes.push_back(uint8_t(std::stoul(b, nullptr, 16)));
    }
    return bytes;
}

struct Offer {
    std::vector<uint16_t> suites;
    std::vector<uint16_t> extensions;
    std::vector<uint16_t> versions;  // of the supported_versions extension
};

uint16_t be16(const std::vector<uint8_t>& b, size_t o) { return uint16_t(b[o] << 8 | b[o + 1]); }

Offer parseOffer(const std::vector<uint8_t>& h) {
    Offer o;
    // type, 3 length bytes, version, 32 random bytes, session id
    size_t p = 4 + 2 + 32;
    if (h.size() < p + 1) return o;
    p += 1 + h[p];
    const size_t n = be16(h, p);
    p += 2;
    for (size_t i = 0; i + 1 < n; i += 2) o.suites.push_back(be16(h, p + i));
    p += n;
    p += 1 + h[p];  // compression methods
    const size_t end = p + 2 + be16(h, p);
    p += 2;
    while (p + 4 <= end && p + 4 <= h.size()) {
        const uint16_t type = be16(h, p), len = be16(h, p + 2);
        o.extensions.push_back(type);
        if (type == 0x002b)
            for (size_t i = 1; i + 1 < size_t(1 + h[p + 4]); i += 2) o.versions.push_back(be16(h, p + 4 + i));
        p += 4 + len;
    }
    return o;
}

bool has(const std::vector<uint16_t>& v, uint16_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

Offer offerOf(uint32_t cpuMask) {
    const qortest::TlsPki& pki = qortest::testPki();
    EXPECT_TRUE(pki.ok);
    qortest::SServer server;
    EXPECT_TRUE(server.start(qortest::SServer::Capture,
                             {"-cert", pki.cert("leafA"), "-key", pki.key("leafA"), "-msg"}));
    SSL_CTX* ctx = initContext(cpuMask);
    EXPECT_NE(ctx, nullptr);
    if (!ctx) return {};
    const int fd = qortest::connectLoopback(server.port());
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    SSL_connect(ssl);
    EXPECT_TRUE(server.waitOutput("ClientHello", 10s));
    // The hex lines follow the title line: wait for the next record's title.
    server.waitOutput(">>>", 10s);
    SSL_free(ssl);
    close(fd);
    SSL_CTX_free(ctx);
    return parseOffer(clientHelloOf(server.output()));
}

bool isTls13(uint16_t s) { return s >= 0x1301 && s <= 0x1305; }

TEST(ClientContext, CipherOfferFollowsTheAesBit) {
    SSLIOInit();
    struct Case {
        uint32_t mask;
        uint16_t first13;                   // the first TLS 1.3 suite
        std::vector<uint16_t> first12Any;   // the first TLS 1.2 suite is one of these
        std::vector<uint16_t> absent;       // suites never offered
    };
    const Case cases[] = {
        // ChaCha20-Poly1305 first in both versions; no SHA-1 suites.
        {0, 0x1303, {0xcca9, 0xcca8, 0xccaa}, {0xc009, 0xc00a, 0xc013, 0xc014, 0x002f, 0x0035}},
        // The library's TLS 1.3 order (AES-256-GCM first) and the HIGH list.
        {CPU_AES, 0x1302, {0xc02c, 0xc030, 0x009f, 0xcca9, 0xcca8, 0xccaa, 0xc0ad, 0xc09f}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        const Offer o = offerOf(c.mask);
        ASSERT_FALSE(o.suites.empty());
        EXPECT_EQ(o.suites[0], c.first13);
        uint16_t first12 = 0;
        for (uint16_t s : o.suites)
            if (!isTls13(s) && s != 0x00ff) {
                first12 = s;
                break;
            }
        EXPECT_TRUE(has(c.first12Any, first12)) << std::hex << first12;
        for (uint16_t s : c.absent) EXPECT_FALSE(has(o.suites, s)) << std::hex << s;
        // TLS 1.2 at least, no session tickets, no ALPN on this context.
        EXPECT_EQ(o.versions, (std::vector<uint16_t>{0x0304, 0x0303}));
        EXPECT_FALSE(has(o.extensions, 0x0023));
        EXPECT_FALSE(has(o.extensions, 0x0010));
    }
}

TEST(ClientContext, EachRunInstallsOneContextAndTheCallback) {
    for (int run = 0; run < 2; run++) {
        setupLibs();
        ASSERT_NE(global_contextp, nullptr);
        EXPECT_EQ(cfFunc, SSLCertificateFailed);
        EXPECT_EQ(CONFIGisSSLAvailable(), 1);
        EXPECT_TRUE(SSL_CTX_get_options(global_contextp) & SSL_OP_NO_TICKET);
        EXPECT_EQ(SSL_CTX_get_min_proto_version(global_contextp), TLS1_2_VERSION);
        KSW_Exit();
        EXPECT_EQ(global_contextp, nullptr);
        EXPECT_EQ(cfFunc, nullptr);
    }
}

// ---- The qorc program ---------------------------------------------------------------

struct QorcRun {
    int status = -1;  // exit status, -1 when it had to be killed
    std::string output;  // standard output, then standard error
    std::string errors;  // standard error alone
};

// Runs qorc in its own folder with the arguments and environment changes (a value of
// null removes the variable).
QorcRun runQorc(const std::vector<std::string>& args, const std::vector<std::pair<std::string, const char*>>& env,
            std::chrono::milliseconds timeout = 60s) {
    TempDir dir;
    std::vector<std::string> changes;
    for (const auto& [k, v] : env) changes.push_back(v ? k + "=" + v : k);
    const qortest::ProgramRun run =
        qortest::runToEnd(std::string(QOR_BINARY_DIR) + "/apps/qorc/qorc", args, changes, dir.path(), timeout);
    QorcRun r;
    r.status = run.status;
    r.errors = run.err;
    r.output = run.out + run.err;
    return r;
}

// One Xvfb for the whole suite: GTK keeps the display it opened in this process for
// the process's life, so the in-process runs must all find the same one.
// The client shows text in its main window: fontconfig's caches, kept for the life of
// the process, are not leaks.
const std::string kLsanOptions =
    "intercept_tls_get_addr=0:suppressions=" + qortest::sourcePath("tests/support/gtk/lsan.supp");

class QorcProgram : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        xvfbShared_ = new qortest::XvfbServer;
        if (!xvfbShared_->start({"-noreset"})) {
            delete xvfbShared_;
            xvfbShared_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete xvfbShared_;
        xvfbShared_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(xvfbShared_, nullptr) << "Xvfb did not start";
        runtime_ = std::make_unique<TempDir>();
        chmod(runtime_->path().c_str(), 0700);
    }
    // The environment of a run on the private Xvfb (or on no display at all).
    std::vector<std::pair<std::string, const char*>> env(bool display) const {
        return {{"DISPLAY", display ? xvfbShared_->display().c_str() : nullptr},
                {"WAYLAND_DISPLAY", nullptr},
                {"XDG_RUNTIME_DIR", runtime_->path().c_str()},
                {"NO_AT_BRIDGE", "1"},
                {"USER", "qortest"},
                {"RUN_MY_DEBUG_QORC", nullptr},
                {"ALREADY_DEBUG", nullptr},
                {"LSAN_OPTIONS", kLsanOptions.c_str()}};
    }
    static std::string server(const FakeSessionServer& s) { return "127.0.0.1:" + std::to_string(s.port()); }
    static std::string demoPath() { return qortest::sourcePath("tests/support/fake_server/demo_session.py"); }
    // The demo session's script, served with the test certificate "leafA", ended by
    // the server `closeAfter` seconds after its packets ("" when it cannot be made).
    static std::string demoScript(const std::string& closeAfter) {
        const qortest::TlsPki& pki = qortest::testPki();
        std::string script;
        if (!pki.ok || qortest::runCommand("/usr/bin/python3 " + demoPath() + " script --close-after " + closeAfter +
                                               " --cert " + pki.cert("leafA") + " --key " + pki.key("leafA"),
                                           &script) != 0)
            return "";
        return script;
    }
    // qorc on the private display with the demo's cookie and the pin (extra arguments
    // after them).
    QorcRun runPinned(const FakeSessionServer& fake, const std::string& pin,
                      const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> args = {"-server", server(fake), "-cookie", "c00kie", "-certfp", pin};
        args.insert(args.end(), extra.begin(), extra.end());
        return runQorc(args, env(true));
    }
    static bool logged(const FakeSessionServer& s, const std::string& prefix) {
        for (const std::string& l : s.logLines())
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }
    static qortest::XvfbServer* xvfbShared_;
    std::unique_ptr<TempDir> runtime_;
};

TEST_F(QorcProgram, TheDemoSessionRunsAndExitsZeroWhenTheServerEndsIt) {
    // The demo's road: the pre-handshake (its cookie step over TLS, the server's
    // certificate pinned), session TLS, the set-up, the negotiation up to
    // ClientReady, the demo desktop's packets, the first keep-alive, and the
    // server's end of the session.
    const std::string script = demoScript("0.3");
    ASSERT_FALSE(script.empty());
    const std::string demo = demoPath();
    FakeSessionServer fake(script);
    ASSERT_GT(fake.port(), 0);
    const QorcRun r = runPinned(fake, qortest::sha256Hex(qortest::testPki().cert("leafA")));
    EXPECT_EQ(r.status, 0) << r.output;
    ASSERT_EQ(fake.wait(), 0);
    for (const char* step :
         {"{\"pm\": {\"header\": \"54511b00", "{\"pm\": {\"header\": \"54511200", "{\"session_tls\"", "{\"setup\"",
          "{\"request\": {\"major\": 128, \"minor\": 1,", "{\"request\": {\"major\": 128, \"minor\": 2,",
          "{\"request\": {\"major\": 128, \"minor\": 12,", "{\"sent\"",
          "{\"request\": {\"major\": 128, \"minor\": 79,", "{\"served\": \"timeout\"", "{\"closed\""})
        EXPECT_TRUE(logged(fake, step)) << step << "\n" << r.output;
    // The session window ran the session (the headless loop, which reports each
    // engine signal, did not).
    EXPECT_EQ(r.output.find("engine signal"), std::string::npos) << r.output;

    // The demo's summary of both logs.
    const std::string clientLog = fake.dir() + "/client.txt";
    ASSERT_TRUE(qortest::writeFile(clientLog, r.output));
    std::string summary;
    ASSERT_EQ(qortest::runCommand("/usr/bin/python3 " + demo + " summary --server-log " + fake.dir() +
                                      "/log.jsonl --client-log " + clientLog + " --status 0",
                                  &summary),
              0)
        << summary;
    for (const char* text : {"pre-handshake request: step 27", "pre-handshake request: step 18", "session TLS: TLSv1",
                             "authorisation \"MAMUWKPFA\"", "QueryDesktop received", "ClientReady received",
                             "session packets sent to the client", "first keep-alive received",
                             "server ended the session", "time from the connection to ClientReady",
                             "Exit status of qorc: 0"})
        EXPECT_NE(summary.find(text), std::string::npos) << text << "\n" << summary;
}

TEST_F(QorcProgram, WithoutADisplayOrWithHelpItExitsOneBeforeAnyConnection) {
    struct Case {
        bool display;
        std::vector<std::string> extra;
        const char* text;
    };
    const Case cases[] = {
        {false, {}, "Cannot open display. Exiting..."},
        {true, {"-h"}, "-server"},  // the usage text names the options
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FakeSessionServer fake(R"([{"op":"setup"}])");
        ASSERT_GT(fake.port(), 0);
        std::vector<std::string> args = c.extra;
        args.push_back("-server");
        args.push_back(server(fake));
        const QorcRun r = runQorc(args, env(c.display));
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find(c.text), std::string::npos) << r.output;
        EXPECT_FALSE(logged(fake, "{\"accepted\"")) << r.output;
    }
}

// The server ends the session at once after the demo desktop's packets, while the
// engine thread still draws and maps its windows: the engine stops before the window
// registry goes (a ThreadSanitizer build of qorc reports any overlap and fails the run).
TEST_F(QorcProgram, ASessionEndedWhileTheEngineDrawsEndsCleanly) {
    for (const char* after : {"0", "0.05"}) {
        SCOPED_TRACE(after);
        const std::string script = demoScript(after);
        ASSERT_FALSE(script.empty());
        FakeSessionServer fake(script);
        ASSERT_GT(fake.port(), 0);
        const QorcRun r = runPinned(fake, qortest::sha256Hex(qortest::testPki().cert("leafA")));
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output.find("ThreadSanitizer"), std::string::npos) << r.output;
        EXPECT_EQ(fake.wait(), 0);
    }
}

// A wrong or malformed pin ends the run before any session: the user reads why on
// standard error, in one line naming the host, with or without "-d".
TEST_F(QorcProgram, AWrongOrMalformedPinIsToldInOneLineNamingTheHost) {
    const qortest::TlsPki& pki = qortest::testPki();
    ASSERT_TRUE(pki.ok);
    const std::string wrong = qortest::sha256Hex(pki.cert("leafB"));
    const struct {
        const char* name;
        std::string pin;
        bool debug;
        const char* says;
    } rows[] = {
        {"another certificate's fingerprint", wrong, false, "does not match the pinned fingerprint"},
        {"the same with -d", wrong, true, "does not match the pinned fingerprint"},
        {"not hexadecimal", std::string(64, 'z'), false, "the pinned fingerprint is not 32 bytes"},
        {"too short", "00ff", true, "the pinned fingerprint is not 32 bytes"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        FakeSessionServer fake(R"([{"op":"pm_probe"},{"op":"pm_cookie","cert":")" + pki.cert("leafA") +
                               R"(","key":")" + pki.key("leafA") + R"("},{"op":"drain","timeout":20}])");
        ASSERT_GT(fake.port(), 0);
        // The certificate warning waits for the user: whoever reads it closes it
        // (Escape), and the run ends.
        std::atomic<bool> done{false};
        std::thread user([&] {
            const std::string onDisplay = "DISPLAY=" + xvfbShared_->display() + " xdotool ";
            while (!done.load()) {
                std::string id;
                if (qortest::runCommand(onDisplay + "search --name 'Security warning' 2>/dev/null", &id) == 0 &&
                    !id.empty()) {
                    id = id.substr(0, id.find('\n'));
                    // No window manager runs on this display: the focus is set directly.
                    qortest::runCommand(onDisplay + "windowfocus " + id + " key Escape >/dev/null 2>&1");
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        const QorcRun run = runPinned(fake, r.pin, r.debug ? std::vector<std::string>{"-d"} : std::vector<std::string>{});
        done = true;
        user.join();
        EXPECT_EQ(run.status, 0) << run.output;
        size_t lines = 0;
        std::istringstream in(run.errors);
        for (std::string line; std::getline(in, line);)
            if (line.find("pinned fingerprint") != std::string::npos) {
                lines++;
                EXPECT_NE(line.find(r.says), std::string::npos) << line;
                EXPECT_NE(line.find("127.0.0.1"), std::string::npos) << line;
            }
        EXPECT_EQ(lines, 1u) << run.errors;
    }
}

qortest::XvfbServer* QorcProgram::xvfbShared_ = nullptr;

// ---- A locked session, unlocked and resumed ----------------------------------------------

// PBKDF2-SHA256 (1000 rounds) of "L1" + "s3cret" with the salt "0123456789abcdef".
const char* const kLockHash = "MDEyMzQ1Njc4OWFiY2RlZg==:KeidweFPt0tliX/om1Hw1UBZ2Sf5qz8nZ+T9PrS7t/o=";

std::vector<std::string> answers;
size_t nextAnswer = 0;
int entryCalls = 0, runs = 0;
std::vector<std::string> infos;

void entryAnswers(const char*, const char*, int, const char*, const char*, const char*, const char*, int) {
    entryCalls++;
    if (nextAnswer >= answers.size()) {
        bPrepareStr = 0;
        return;
    }
    bassigncstr(password, answers[nextAnswer++].c_str());
    bPrepareStr = 1;
}
void recordInfo(const char*, const char* text) { infos.push_back(text); }

// The session window's run: the first session is locked by the server once its
// configuration has arrived; the second ends at once.
void lockingRunMain() {
    if (runs++ == 0) {
        const bool loaded = qortest::waitUntil(
            [] { return XCONFIGget()->m_szAutoReconnectToken && std::string(XCONFIGget()->m_szAutoReconnectToken) == "tok-7"; },
            20s);
        EXPECT_TRUE(loaded);
        bLockSession = 1;
    }
}

TEST_F(QorcProgram, ALockedSessionIsUnlockedAndResumedWithItsToken) {
    const std::string config = std::string(R"({"AutoReconnectToken": "tok-7", "SessionLockPasswordHash": ")") +
                               kLockHash +
                               R"(", "LaunchID": "L1", "XAppName": "Desk", "UserLoginName": "alice",
                                   "SessionLockUserGroup": "staff", "SessionLockTimeout": 15})";
    FakeSessionServer fake(R"({"connections": [[{"op":"setup"},{"op":"expect","minor":1},{"op":"send_raw","hex":")" +
                           qortest::queryDesktopReplyHex(config) +
                           R"("},{"op":"drain","timeout":20}],
                              [{"op":"setup"},{"op":"expect","minor":1},{"op":"drain","timeout":20}]]})");
    ASSERT_GT(fake.port(), 0);
    setenv("DISPLAY", xvfbShared_->display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("XDG_RUNTIME_DIR", runtime_->path().c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("USER", "qortest", 1);
    TempDir cwd;
    ASSERT_EQ(chdir(cwd.path().c_str()), 0);
    freeArgs();  // a process runs its entry once: forget an earlier test's arguments

    engineGuiCalls = EngineGuiCalls{};
    engineGuiCalls.RunMain = lockingRunMain;
    engineGuiCalls.RunEntryDlg = entryAnswers;
    engineGuiCalls.ShowInfoMessageWithTitle = recordInfo;
    answers = {"wrong", "also wrong", "s3cret"};
    const std::string address = server(fake);
    std::vector<std::string> args = {"qorc", "-server", address};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(qorClientProcessEntry(int(args.size()), argv.data(), kQorcProgram), 0);
    engineGuiCalls = EngineGuiCalls{};

    EXPECT_EQ(runs, 2);
    EXPECT_EQ(entryCalls, 3);
    EXPECT_EQ(infos, (std::vector<std::string>{"Password is empty or incorrect.", "Password is empty or incorrect."}));
    ASSERT_EQ(fake.wait(), 0);
    std::vector<std::string> setups;
    for (const std::string& l : fake.logLines())
        if (l.rfind("{\"setup\"", 0) == 0) setups.push_back(l);
    ASSERT_EQ(setups.size(), 2u);
    EXPECT_NE(setups[0].find("\"auth\": \"MAMUWKPFA\""), std::string::npos) << setups[0];
    EXPECT_NE(setups[1].find("\"auth\": \"MAMUWKPFAtok-7\""), std::string::npos) << setups[1];
}

// ---- A dropped session, reconnected with its token ----------------------------------------

std::vector<std::string> windowCalls;
bool windowShown = false;
uint64_t fakeNowMs = 0;
uint64_t fakeClock() { return fakeNowMs; }
void windowCreate() {
    windowCalls.push_back("create");
    windowShown = true;
}
int windowClosed() { return windowShown ? 0 : 1; }
void windowYield(int seconds) {
    windowCalls.push_back("yield " + std::to_string(seconds));
    fakeNowMs += uint64_t(seconds) * 1000u;
}
void windowDestroy() {
    if (windowShown) windowCalls.push_back("destroy");  // nothing to destroy otherwise
    windowShown = false;
}

TEST_F(QorcProgram, ADroppedSessionIsResumedOnASecondConnection) {
    // Both reconnect switches on and a token in the first session's configuration;
    // the server drops the connection after ClientReady.  The second session turns
    // reconnects off and is ended by the server as well.
    const auto session = qortest::droppedSessionScript;
    FakeSessionServer fake(R"({"connections": [)" +
                           session(R"({"AutoReconnect":1,"CrashRecovery":1,"AutoReconnectToken":"tok-9"})") + "," +
                           session(R"({"AutoReconnect":0,"AutoReconnectToken":"tok-10"})") + "]}");
    ASSERT_GT(fake.port(), 0);
    setenv("DISPLAY", xvfbShared_->display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("XDG_RUNTIME_DIR", runtime_->path().c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("USER", "qortest", 1);
    TempDir cwd;
    ASSERT_EQ(chdir(cwd.path().c_str()), 0);
    freeArgs();  // a process runs its entry once: forget an earlier test's arguments

    engineGuiCalls = EngineGuiCalls{};
    engineGuiCalls.AutoReconnectDlgCreate = windowCreate;
    engineGuiCalls.AutoReconnectDlgClosed = windowClosed;
    engineGuiCalls.AutoReconnectDlgYield = windowYield;
    engineGuiCalls.AutoReconnectDlgDestroy = windowDestroy;
    fakeNowMs = 5'000'000;
    processEntrySetClockForTest(fakeClock);
    std::vector<std::string> args = {"qorc", "-server", server(fake)};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(qorClientProcessEntry(int(args.size()), argv.data(), kQorcProgram), 0);
    processEntrySetClockForTest(nullptr);
    engineGuiCalls = EngineGuiCalls{};

    // The window: shown at the loss with 5 s before the second connection, removed
    // once it started; after the second session (no reconnect wanted) the loop ends.
    EXPECT_EQ(windowCalls, (std::vector<std::string>{"create", "yield 5", "yield 0", "destroy", "yield 1", "yield 0"}));
    EXPECT_EQ(auto_reconnect_attempted, 1);
    ASSERT_EQ(fake.wait(), 0);
    std::vector<std::string> setups;
    for (const std::string& l : fake.logLines())
        if (l.rfind("{\"setup\"", 0) == 0) setups.push_back(l);
    ASSERT_EQ(setups.size(), 2u);
    EXPECT_NE(setups[0].find("\"auth\": \"MAMUWKPFA\""), std::string::npos) << setups[0];
    EXPECT_NE(setups[1].find("\"auth\": \"MAMUWKPFAtok-9\""), std::string::npos) << setups[1];
}

// ---- A refused connection is told once ----------------------------------------------------

std::vector<std::string> boxes;
void countBox(void*, int, int, const char* text) { boxes.push_back(text ? text : ""); }

TEST_F(QorcProgram, EachRefusalOfAStartIsShownOnce) {
    // Every way engine_start can fail, run through the process entry as a user starts
    // qorc: each refused attempt opens exactly one message box, whoever words it.
    const std::string refused = "127.0.0.1:" + std::to_string(qortest::unusedLoopbackPort());
    struct Row {
        const char* name;
        std::string script;  // the fake server's connections; "" for a refused port
        bool cookie;
        std::vector<std::string> want;  // what each box says (a part of its text), in order
    };
    const Row rows[] = {
        {"proxy-manager code 9", R"([{"op":"pm_probe","code":9},{"op":"drain","timeout":20}])", true, {""}},
        {"a set-up refusal with a reason", R"([{"op":"setup","accept":false,"reason":"Bad cookie"}])", false,
         {"Failed to negotiate with QOR Proxy: Bad cookie"}},
        {"a set-up refusal without a reason", R"([{"op":"setup","accept":false}])", false,
         {std::string("Failed to negotiate with QOR Proxy: ") + SETUP_NO_REASON}},
        {"a refused port", "", false, {"Failed to connect to host " + refused + "."}},
        // Not suspended: the start asks for a reconnect, whose attempt is refused again.
        {"a session that is not suspended",
         R"({"connections": [[{"op":"setup","accept":false,"reason":"5 not suspended"}],
                             [{"op":"setup","accept":false,"reason":"5 not suspended"}]]})",
         false,
         {"Failed to negotiate with QOR Proxy: 5 not suspended", "5 not suspended"}},
    };
    setenv("DISPLAY", xvfbShared_->display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("XDG_RUNTIME_DIR", runtime_->path().c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("USER", "qortest", 1);
    TempDir cwd;
    ASSERT_EQ(chdir(cwd.path().c_str()), 0);
    fakeNowMs = 5'000'000;
    processEntrySetClockForTest(fakeClock);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::unique_ptr<FakeSessionServer> fake;
        std::string address = refused;
        if (!r.script.empty()) {
            fake = std::make_unique<FakeSessionServer>(r.script);
            ASSERT_GT(fake->port(), 0);
            address = server(*fake);
        }
        // A process runs its entry once: nothing of an earlier row's arguments is left.
        freeArgs();
        for (char* t : {pszRemember_Cookie, pszRemember_Certfp, pszRemember_Username, pszRemember_AutoServer}) t[0] = 0;
        bDontShowFailedConnDlg = 0;
        bSwitchingNetwork = 0;
        engineGuiCalls = EngineGuiCalls{};
        engineGuiCalls.ShowMessage = countBox;
        boxes.clear();
        std::vector<std::string> args = {"qorc", "-server", address};
        if (r.cookie) args.insert(args.end(), {"-cookie", "c00kie"});
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(qorClientProcessEntry(int(args.size()), argv.data(), kQorcProgram), 0);
        engineGuiCalls = EngineGuiCalls{};
        ASSERT_EQ(boxes.size(), r.want.size()) << ::testing::PrintToString(boxes);
        for (size_t i = 0; i < boxes.size(); i++) EXPECT_NE(boxes[i].find(r.want[i]), std::string::npos) << boxes[i];
        if (fake) {
            EXPECT_EQ(fake->wait(), 0);
        }
    }
    processEntrySetClockForTest(nullptr);
}

}  // namespace
