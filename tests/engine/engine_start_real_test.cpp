// engine_start over loopback against the scripted server: a started engine whose
// thread reads the QueryDesktop reply, refused and broken set-ups with their results
// and messages, a silent server cut at the configured connection time-out, and the
// failures before any set-up.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <cjson/cJSON.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/client_log.h"
#include "engine/desktop.h"
#include "engine/engine_start.h"
#include "engine/gui_calls.h"
#include "engine/pio.h"
#include "engine/proxy_tunnel.h"
#include "engine/user_dirs.h"
#include "engine/xconfig.h"
#include "foundation/sio.h"
#include "foundation/tls_transport.h"
#include "foundation/tls_wrap.h"
#include "support/fake_server.h"
#include "support/http_proxy.h"
#include "support/tls_pki.h"

namespace {

using namespace std::chrono_literals;
using qortest::FakeSessionServer;

// Taken for each append to shown, because a started engine has a thread of its own beside the
// test's.
std::mutex shownLock;
std::vector<std::string> shown;
// Installed as the ShowMessage callback: it keeps the text instead of displaying it, so a test can
// check both the wording and how often a message was shown.
void recordMessage(void*, int, int, const char* text) {
    std::lock_guard<std::mutex> g(shownLock);
    shown.push_back(text);
}

// The engine keeps its state in globals: callbacks, configuration, time-out, proxy and error text.
// SetUp() and TearDown() put these back around each test, so that one start does not influence the
// next.
class EngineStart : public ::testing::Test {
protected:
    void SetUp() override {
        engineGuiCalls = EngineGuiCalls{};
        engineGuiCalls.ShowMessage = recordMessage;
        shown.clear();
        auto_reconnect = AR_UNUSED;
        // Emptied so that a message left by an earlier test cannot pass for one of this test.
        error_buf[0] = 0;
    }
    void TearDown() override {
        // Comes first, so the engine is stopped before its callbacks and configuration are
        // replaced. Some tests have already shut down by then, so engine_shutdown() must bear a
        // second call.
        engine_shutdown();
        engineGuiCalls = EngineGuiCalls{};
        XCONFIGsetRoot(nullptr);
        XCONFIGload();
        // Tests change this value through the configuration as well, for example to 7000, so it is
        // set back explicitly after the reload.
        SetProxyConnectionTimeout(30000);
        auto_reconnect = -1;
        HTTPProxyChainReset();
    }
    // The same text serves as the address to connect to and as the one expected in the proxy's
    // access log.
    static std::string addressOf(const FakeSessionServer& server) {
        return "127.0.0.1:" + std::to_string(server.port());
    }
    static std::string line(const FakeSessionServer& server, const std::string& prefix) {
        for (const auto& l : server.logLines())
            if (l.rfind(prefix, 0) == 0) return l;
        return "";
    }
};

// A QueryDesktop reply carrying the configuration text (plain).
std::string queryDesktopReplyHex(const std::string& json) {
    // Pads with spaces to a multiple of four, which JSON ignores after the closing brace. The
    // outer % 4 turns a padding of 4 into 0: 24 bytes get none, 25 bytes get 3.
    std::string block = json + std::string((4 - json.size() % 4) % 4, ' ');
    // The header carries both sizes: words counts the padded block in units of four bytes, j is
    // the text's length without padding. For the 24 bytes of {"ConnectionTimeout": 7} they are 6
    // and 24.
    const uint32_t words = uint32_t(block.size() / 4), j = uint32_t(json.size());
    std::string f(32, '\0');
    f[0] = 1;
    f[1] = 1;
    // Both numbers are copied in the machine's own byte order, at offsets 4 and 16 of the 32-byte
    // header.
    memcpy(&f[4], &words, 4);
    memcpy(&f[16], &j, 4);
    f += block;
    static const char* d = "0123456789abcdef";
    std::string hex;
    // The bytes are taken as unsigned: with a signed char, values from 0x80 up would give a
    // negative index into the digits.
    for (unsigned char c : f) {
        hex += d[c >> 4];
        hex += d[c & 15];
    }
    return hex;
}

TEST_F(EngineStart, StartsAndTheEngineThreadReadsTheQueryDesktopReply) {
    // The server accepts with a 21-bit mask, waits for the request with minor code 1, answers it
    // with the configuration and then keeps reading, so the connection stays open while the test
    // looks at the engine.
    FakeSessionServer server(R"([{"op":"setup","mask":2097151},{"op":"expect","minor":1},
                                 {"op":"send_raw","hex":")" +
                             queryDesktopReplyHex(R"({"ConnectionTimeout": 7})") +
                             R"("},{"op":"drain","timeout":20}])");
    ASSERT_GT(server.port(), 0);
    ASSERT_EQ(engine_start(addressOf(server).c_str(), nullptr, nullptr, 0), ENGINE_START_OK) << error_buf;
    EXPECT_TRUE(shown.empty());
    {
        // The reference from pioGet() is given back at the end of this block, before
        // engine_shutdown() takes the connection down.
        PioPtr pio = pioGet();
        ASSERT_NE(pio, nullptr);
        EXPECT_EQ(pio->state, PIO_STATE_NEGOTIATING);
        EXPECT_EQ(pio->sio.onbroken, onbroken_socket);
        EXPECT_EQ(pio->sio.onerror, onerror_pio);
        pioCleanupRelease(&pio);
    }
    EXPECT_EQ(xdt.engine_started, 1u);
    EXPECT_EQ(xdt.launchDesktop, -1);
    EXPECT_EQ(xdt.input_enabled, 1u);
    EXPECT_EQ(xdt.supportRender, 1u);
    ASSERT_NE(xdt.context, nullptr);
    EXPECT_NE(xdt.context->thread, pthread_t{});
    EXPECT_NE(perfTimer, nullptr);
    // The reply is read on the engine thread: its configuration takes effect.
    const auto until = std::chrono::steady_clock::now() + 10s;
    // engine_start() may return before the reply has been read, so the value is polled. The 7
    // seconds of the configuration become 7000 ms; after 10 s the loop gives up and the check
    // below reports the failure.
    while (GetProxyConnectionTimeout() != 7000 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(GetProxyConnectionTimeout(), 7000);
    // Shut down before server.wait(), since the server's last step is still reading from this
    // connection.
    engine_shutdown();
    EXPECT_EQ(SharedPio, nullptr);
    EXPECT_EQ(xdt.context, nullptr);
    ASSERT_EQ(server.wait(), 0);
    EXPECT_NE(line(server, "{\"setup\"").find("\"len\": 24"), std::string::npos);
    // Eight bytes: the minor code 1 is the second, and the 2 after it is the request's length in
    // units of four bytes.
    EXPECT_NE(line(server, "{\"request\"").find("\"hex\": \"8001020000000000\""), std::string::npos);
}

TEST_F(EngineStart, RefusedSetUpsGiveTheirResultsAndMessages) {
    struct Case {
        const char* step;
        const char* extraKey;
        int join;
        int result;
        std::string text;
    };
    // A key turns "negotiate" into "resume" in the message. Only the reason starting with 5 gives
    // the result 5; the others give 6, also when the reply was unusable and no reason follows the
    // text.
    const Case cases[] = {
        {R"({"op":"setup","accept":false,"reason":"5 not suspended"})", "tok", 0, 5,
         "Failed to resume with QOR Proxy: 5 not suspended"},
        {R"({"op":"setup","accept":false})", nullptr, 0, 6,
         std::string("Failed to negotiate with QOR Proxy: ") + SETUP_NO_REASON},
        {R"({"op":"setup","mask":131071})", nullptr, 0, 6, "Failed to negotiate with QOR Proxy"},
        {R"({"op":"setup","words":2})", "t:alice", 1, 6, "Failed to resume with QOR Proxy"},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so that the size of 1 checked below counts this attempt's message
        // alone.
        shown.clear();
        FakeSessionServer server(std::string("[") + c.step + "]");
        ASSERT_GT(server.port(), 0);
        EXPECT_EQ(engine_start(addressOf(server).c_str(), nullptr, c.extraKey, c.join), c.result) << c.step;
        EXPECT_EQ(std::string(engine_start_error_string()), c.text) << c.step;
        ASSERT_EQ(shown.size(), 1u) << c.step;
        EXPECT_EQ(shown[0], c.text);
        // Shut down again: nothing of the attempt is left.
        EXPECT_EQ(SharedPio, nullptr);
        // The test has not called engine_shutdown() here: a failed engine_start() must itself
        // remove the context and the shared connection.
        EXPECT_EQ(xdt.context, nullptr);
        EXPECT_EQ(xdt.engine_started, 0u);
        EXPECT_EQ(server.wait(), 0) << c.step;
    }
    // The joined attempt took the user name from the token; it survives shutdown.
    ASSERT_NE(xdt.userID, nullptr);
    // The name is the part of the key "t:alice" behind the colon.
    EXPECT_STREQ(xdt.userID, "alice");
    EXPECT_EQ(xdt.slave, 1u);
    // As shutdown leaves the user name and the slave flag in place, the test frees and clears them
    // itself; otherwise later tests would start with them.
    free(xdt.userID);
    xdt.userID = nullptr;
    xdt.slave = 0;
}

TEST_F(EngineStart, ASilentServerIsCutAtTheConfiguredTimeOut) {
    // The configuration must be loaded before the start, which takes its time-out of one second
    // from there.
    XCONFIGsetRoot(cJSON_Parse(R"({"ConnectionTimeout": 1})"));
    XCONFIGload();
    FakeSessionServer server(R"([{"op":"setup","silent":true,"timeout":20}])");
    ASSERT_GT(server.port(), 0);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(engine_start(addressOf(server).c_str(), nullptr, nullptr, 0), ENGINE_START_SETUP_FAILED);
    // 15 s is half of the usual 30 s, so a start that ignored the configured value would fail this
    // check.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 15s);
    // The message ends without a colon and reason, because the server never sent one.
    EXPECT_STREQ(engine_start_error_string(), "Failed to negotiate with QOR Proxy");
    EXPECT_EQ(server.wait(), 0);
}

// With a proxy but no cookie the tunnel still runs, so the set-up reaches the
// server and not the proxy.
TEST_F(EngineStart, ThroughTinyproxyWithoutACookieTheSetUpReachesTheServer) {
    qortest::HttpProxy tiny(qortest::HttpProxy::Tinyproxy);
    ASSERT_TRUE(tiny.start()) << tiny.log();
    FakeSessionServer server(R"([{"op":"setup"},{"op":"expect","minor":1},{"op":"drain","timeout":20}])");
    ASSERT_GT(server.port(), 0);
    // From here on engine_start() goes through the proxy, until HTTPProxyChainReset() drops it.
    setHTTPProxyServer(tiny.address().c_str());
    ASSERT_EQ(engine_start(addressOf(server).c_str(), nullptr, nullptr, 0), ENGINE_START_OK) << error_buf;
    engine_shutdown();
    ASSERT_EQ(server.wait(), 0);
    EXPECT_NE(line(server, "{\"setup\"").find("\"len\": 24"), std::string::npos);
    // The server's log alone could also come from a direct connection; the CONNECT line proves
    // that the proxy was used.
    EXPECT_NE(tiny.accessLog().find("CONNECT " + addressOf(server)), std::string::npos) << tiny.accessLog();

    // A proxy that cannot be reached is named in the message.
    HTTPProxyChainReset();
    const std::string dead = "127.0.0.1:" + std::to_string(qortest::unusedLoopbackPort());
    setHTTPProxyServer(dead.c_str());
    // The address is still the server's, but the connect goes to the dead proxy, which is why the
    // message below names that one.
    EXPECT_EQ(engine_start(addressOf(server).c_str(), nullptr, nullptr, 0), ENGINE_START_UNREACHABLE);
    EXPECT_EQ(std::string(engine_start_error_string()), "Failed to connect to host " + dead + ".");
}

TEST_F(EngineStart, FailuresBeforeTheSetUp) {
    EXPECT_EQ(engine_start(nullptr, nullptr, nullptr, 0), ENGINE_START_NO_ADDRESS);
    EXPECT_EQ(engine_start("", nullptr, nullptr, 0), ENGINE_START_NO_ADDRESS);
    // A port with nobody listening: bound, never listened on.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the address is 0, so the system picks a free one, and getsockname() reads back
    // which.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const std::string addr = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    EXPECT_EQ(engine_start(addr.c_str(), nullptr, nullptr, 0), ENGINE_START_UNREACHABLE);
    EXPECT_EQ(std::string(engine_start_error_string()), "Failed to connect to host " + addr + ".");
    // Failures before the set-up leave their text in the error string only; ShowMessage is not
    // called for them.
    EXPECT_TRUE(shown.empty());
    // Held open until now, so that no other program could take the port and listen on it during
    // the attempt.
    close(fd);
}

// A refused pre-handshake: its message is shown here (once) and the client main is
// told not to show another.
TEST_F(EngineStart, APreHandshakeRefusalIsShownOnce) {
    FakeSessionServer server(R"([{"op":"pm_probe","code":9},{"op":"drain","timeout":20}])");
    ASSERT_GT(server.port(), 0);
    // Cleared first, so that the 1 expected below can only come from this start.
    bDontShowFailedConnDlg = 0;
    // Passing a cookie brings in the pre-handshake; the tests without one go straight to the
    // set-up.
    EXPECT_EQ(engine_start(addressOf(server).c_str(), "cookie-1", nullptr, 0), ENGINE_START_PREHANDSHAKE);
    EXPECT_EQ(bDontShowFailedConnDlg, 1);
    EXPECT_STREQ(engine_start_error_string(), "The session you are trying to connect does not exist.");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], engine_start_error_string());
    EXPECT_EQ(SharedPio, nullptr);
    EXPECT_EQ(server.wait(), 0);
    bDontShowFailedConnDlg = 0;
}

// The proxy manager asks for TLS but this client has none: the session does not go
// on in plain text; the process ends with status 0 after the message.
TEST_F(EngineStart, TlsAskedForButUnavailableEndsTheProcess) {
    ASSERT_TRUE(qortest::testPki().ok);
    // The server presents the same certificate, leafA, whose fingerprint the client is given
    // below.
    const std::string cred = "\"cert\":\"" + qortest::testPki().cert("leafA") + "\",\"key\":\"" +
                             qortest::testPki().key("leafA") + "\"";
    FakeSessionServer server(R"([{"op":"pm_probe"},{"op":"pm_cookie",)" + cred + R"(},{"op":"drain","timeout":20}])");
    ASSERT_GT(server.port(), 0);
    const std::string address = addressOf(server);
    // The statement runs in a child process, so its TLS context and settings do not reach the
    // other tests. Should engine_start() return, the child ends with status 3 instead of 0 and the
    // test fails.
    EXPECT_EXIT(
        {
            SSLIOInit();
            SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
            KSW_set_client_context(ctx);
            SSL_CTX_free(ctx);
            SSLIOSetFingerPrint(qortest::sha256Hex(qortest::testPki().cert("leafA")).c_str());
            CONFIGsetSSLAvailable(0);
            engine_start(address.c_str(), "cookie-1", nullptr, 0);
            fprintf(stderr, "went on in plain text\n");
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "");
    // The server belongs to the parent process, so its result and log can still be read after the
    // child has ended.
    EXPECT_EQ(server.wait(), 0);
    // The server saw the cookie over TLS, then nothing in plain text.
    for (const auto& l : server.logLines()) EXPECT_EQ(l.find("\"setup\""), std::string::npos) << l;
}

}  // namespace
