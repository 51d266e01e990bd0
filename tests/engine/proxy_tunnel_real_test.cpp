// The HTTP proxy tunnel and the selection through proxies, against real tinyproxy
// and squid on loopback and the scripted server behind them; and the desktop's proxy
// settings through the real system proxy library.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cmdline.h"
#include "engine/gui_calls.h"
#include "engine/proxy_manager.h"
#include "engine/proxy_tunnel.h"
#include "foundation/sio.h"
#include "foundation/tls_transport.h"
#include "foundation/tls_wrap.h"
#include "support/captured_log.h"
#include "support/fake_server.h"
#include "support/http_proxy.h"
#include "support/loopback_socket.h"
#include "support/tls_pki.h"

namespace {

using qortest::FakeSessionServer;
using qortest::HttpProxy;
using qortest::testPki;

// The prompt double: answers in turn (a null entry cancels), records each call.
struct Prompt {
    std::vector<const char*> answers;
    std::vector<std::string> proxies;
    std::vector<std::string> previous;
};
// The engine calls the prompt through a plain function pointer that carries no state, so the
// double finds its data here. SetUp() points it at the fixture's member and TearDown() clears it.
Prompt* prompt = nullptr;

// The call is recorded first, and its position in the list selects the answer. Running out of
// answers therefore cancels just like a null entry. Null arguments are stored as the text (null),
// because a std::string cannot be built from a null pointer.
char* promptDouble(const char* proxy, const char* previous) {
    prompt->proxies.emplace_back(proxy ? proxy : "(null)");
    prompt->previous.emplace_back(previous ? previous : "(null)");
    size_t i = prompt->proxies.size() - 1;
    const char* a = i < prompt->answers.size() ? prompt->answers[i] : nullptr;
    // The answer goes out as a heap copy, since the entries are string literals that must be
    // neither changed nor freed.
    return a ? strdup(a) : nullptr;
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// Runs the engine's proxy code against proxy processes started by each test. The proxy chain,
// QOR_PROXY and the callback table are global to the process, so they are reset both before and
// after a test. The usual order in a test is to set the chain, open s_ to its first proxy, build
// the tunnel with openPM(), and then run the probe and cookie steps through it.
class ProxyTunnel : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testPki().ok);
        ASSERT_EQ(SSLIOInit(), 1);
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        ASSERT_NE(ctx, nullptr);
        SSL_CTX_set_options(ctx, SSL_OP_ALL | SSL_OP_NO_TICKET);
        KSW_set_client_context(ctx);
        SSL_CTX_free(ctx);
        SSLIOSetFingerPrint(qortest::sha256Hex(testPki().cert("leafA")).c_str());
        HTTPProxyChainReset();
        // A value from the environment of whoever runs the tests would otherwise reach
        // parseCommandLine() and change the chain.
        unsetenv("QOR_PROXY");
        engineGuiCalls = {};
        engineGuiCalls.getUsernameAndPassword = promptDouble;
        prompt = &prompt_;
        bUseSSLDesktop = 0;
    }
    void TearDown() override {
        sioClose(s_);
        KSW_Exit();
        HTTPProxyChainReset();
        unsetenv("QOR_PROXY");
        engineGuiCalls = {};
        prompt = nullptr;
    }

    // The engine start's socket: opened to the first proxy.
    bool openToProxy() {
        // HTTPProxyServer is read at this moment, so the chain must be set before, by
        // setHTTPProxyServer() or through the command line.
        s_ = sioOpen("proxy", HTTPProxyServer);
        return s_ != nullptr;
    }
    static std::string cookieSteps() {
        // The extra byte 00 in the cookie reply selects TLS choice 0, so bUseSSLDesktop is 0 after
        // the step.
        return "{\"op\":\"pm_probe\"},{\"op\":\"pm_cookie\",\"cert\":\"" + testPki().cert("leafA") + "\",\"key\":\"" +
               testPki().key("leafA") + "\",\"extra_hex\":\"00\"}";
    }

    Prompt prompt_;
    SioPtr s_ = nullptr;
};

TEST_F(ProxyTunnel, TinyproxyAsksOnceThenTheTunnelIsBuiltAgainOnAFreshConnection) {
    HttpProxy tiny(HttpProxy::Tinyproxy);
    ASSERT_TRUE(tiny.start("user", "pass")) << tiny.log();
    FakeSessionServer server("[" + cookieSteps() + "]");
    ASSERT_GT(server.port(), 0);
    const std::string target = "127.0.0.1:" + std::to_string(server.port());
    setHTTPProxyServer(tiny.address().c_str());
    ASSERT_TRUE(openToProxy());
    // Kept for the check after the tunnel step, which must leave the caller's s_ usable even
    // though the connection under it was replaced.
    const int fd = s_->sock;

    // A wrong answer first: the proxy asks again, pre-filled with it.
    prompt_.answers = {"user:wrong", "user:pass"};
    qortest::CapturedLog log;
    ASSERT_EQ(openPM(s_, nullptr, PM_STEP_TUNNEL, target.c_str()), 0)
        << pm_error_buf << ::testing::PrintToString(log.lines());
    EXPECT_EQ(LibcurlFailed, 0);
    EXPECT_EQ(prompt_.proxies, (std::vector<std::string>{tiny.address(), tiny.address()}));
    // The first prompt has nothing to offer, and the second carries the answer that was just
    // refused.
    EXPECT_EQ(prompt_.previous, (std::vector<std::string>{"(null)", "user:wrong"}));
    EXPECT_EQ(s_->sock, fd);  // the fresh socket took the old number
    // The accepted answer is stored with the proxy's entry in the chain. The reconnect at the end
    // of this test relies on it.
    EXPECT_STREQ(ChainedHTTPProxyCredential[0], "user:pass");

    ASSERT_EQ(openPM(s_, "ck", PM_STEP_PROBE, target.c_str()), 0) << pm_error_buf;
    ASSERT_EQ(openPM(s_, "ck", PM_STEP_COOKIE, target.c_str()), 0) << pm_error_buf;
    ASSERT_EQ(server.wait(), 0);
    // Three requests for the server; tinyproxy closes after each refusal, so each
    // came on a connection of its own.
    std::string access = tiny.accessLog();
    // One request went out without a credential, one with the wrong answer and one with the right
    // one.
    EXPECT_EQ(occurrences(access, "CONNECT " + target), 3u) << access;

    // A reconnect in the same process passes without asking again.
    sioClose(s_);
    // Cleared because a failing assertion before the next open would make TearDown() close the
    // same socket twice.
    s_ = nullptr;
    // A second server has another port, so this shows that the stored credential belongs to the
    // proxy and not to the target.
    FakeSessionServer again("[{\"op\":\"pm_probe\"}]");
    const std::string target2 = "127.0.0.1:" + std::to_string(again.port());
    ASSERT_TRUE(openToProxy());
    ASSERT_EQ(openPM(s_, nullptr, PM_STEP_TUNNEL, target2.c_str()), 0) << pm_error_buf;
    ASSERT_EQ(openPM(s_, "ck", PM_STEP_PROBE, target2.c_str()), 0) << pm_error_buf;
    // Still the two prompts from the first connection.
    EXPECT_EQ(prompt_.proxies.size(), 2u);
}

// A prompt that is cancelled and a prompt that is not installed must end the same way. Only the
// number of recorded calls tells them apart.
TEST_F(ProxyTunnel, CancelledOrMissingPromptFailsWith50407) {
    HttpProxy tiny(HttpProxy::Tinyproxy);
    ASSERT_TRUE(tiny.start("user", "pass")) << tiny.log();
    uint16_t port = 0;
    // The target really listens, so the failure can only come from the proxy's demand for a
    // credential.
    qortest::Fd target = qortest::listenLoopback(4, &port);
    const std::string server = "127.0.0.1:" + std::to_string(port);
    for (bool withPrompt : {true, false}) {
        SCOPED_TRACE(withPrompt);
        HTTPProxyChainReset();
        setHTTPProxyServer(tiny.address().c_str());
        engineGuiCalls.getUsernameAndPassword = withPrompt ? promptDouble : nullptr;
        // Without answers the double cancels at its first call. The assignment also drops the
        // calls recorded in the previous round, while the global pointer still refers to the same
        // object.
        prompt_ = {};
        sioClose(s_);
        ASSERT_TRUE(openToProxy());
        EXPECT_EQ(openPM(s_, nullptr, PM_STEP_TUNNEL, server.c_str()), -1);
        EXPECT_STREQ(pm_error_buf, "Failed to negotiate with HTTP Proxy (50407)");
        EXPECT_EQ(LibcurlFailed, 1);
        EXPECT_EQ(prompt_.proxies.size(), withPrompt ? 1u : 0u);
        EXPECT_STREQ(HTTPProxyServer, tiny.address().c_str());  // the next attempt still starts there
        // The failed host is the server the tunnel was meant for, not the proxy that refused.
        EXPECT_EQ(std::string(HTTPProxyFailedHost()), server);
    }
    // The next step clears the flag (here a tunnel step without a proxy).
    HTTPProxyChainReset();
    // The chain has just been emptied, so the step succeeds without doing any negotiation on s_.
    EXPECT_EQ(openPM(s_, nullptr, PM_STEP_TUNNEL, server.c_str()), 0);
    EXPECT_EQ(LibcurlFailed, 0);
}

// The proxy runs without a credential, so the failure comes from the server behind it and nobody
// is asked for a password.
TEST_F(ProxyTunnel, UnreachableServerFailsWith50504) {
    HttpProxy tiny(HttpProxy::Tinyproxy);
    ASSERT_TRUE(tiny.start()) << tiny.log();
    uint16_t port = 0;
    // The descriptor is held to the end of the test so that the port stays reserved and keeps
    // refusing.
    qortest::Fd refusing = qortest::refusingLoopback(4, &port);
    const std::string server = "127.0.0.1:" + std::to_string(port);
    setHTTPProxyServer(tiny.address().c_str());
    ASSERT_TRUE(openToProxy());
    EXPECT_EQ(openPM(s_, nullptr, PM_STEP_TUNNEL, server.c_str()), -1);
    EXPECT_STREQ(pm_error_buf, "Failed to negotiate with HTTP Proxy (50504)");
    EXPECT_EQ(LibcurlFailed, 1);
    EXPECT_TRUE(prompt_.proxies.empty());
}

TEST_F(ProxyTunnel, SquidThenTinyproxyWithTheCredentialFromTheList) {
    HttpProxy squid(HttpProxy::Squid);
    ASSERT_TRUE(squid.start()) << squid.log();
    HttpProxy tiny(HttpProxy::Tinyproxy);
    ASSERT_TRUE(tiny.start("user", "pass")) << tiny.log();
    FakeSessionServer server("[" + cookieSteps() + "]");
    ASSERT_GT(server.port(), 0);
    const std::string target = "127.0.0.1:" + std::to_string(server.port());
    setHTTPProxyServer(("http://" + squid.address() + ",user:pass@" + tiny.address()).c_str());
    ASSERT_EQ(nChainedHTTPProxyServer, 2);
    ASSERT_TRUE(openToProxy());
    ASSERT_EQ(openPM(s_, nullptr, PM_STEP_TUNNEL, target.c_str()), 0) << pm_error_buf;
    EXPECT_TRUE(prompt_.proxies.empty());  // the list's credential sufficed
    ASSERT_EQ(openPM(s_, "ck", PM_STEP_PROBE, target.c_str()), 0) << pm_error_buf;
    ASSERT_EQ(openPM(s_, "ck", PM_STEP_COOKIE, target.c_str()), 0) << pm_error_buf;
    ASSERT_EQ(server.wait(), 0);
    sioClose(s_);
    s_ = nullptr;
    // squid writes a tunnel's line when it ends.
    EXPECT_TRUE(squid.waitLog("CONNECT " + tiny.address(), std::chrono::seconds(20))) << squid.accessLog();
    EXPECT_TRUE(tiny.waitLog("CONNECT " + target, std::chrono::seconds(5))) << tiny.accessLog();
}

// The counterpart of the tinyproxy test with a proxy that does not hang up after asking for a
// credential. One prompt must be enough, and the probe must then reach the server through the
// finished tunnel.
TEST_F(ProxyTunnel, SquidKeepsTheConnectionAfterItsAnswer407) {
    HttpProxy squid(HttpProxy::Squid);
    ASSERT_TRUE(squid.start("user", "pass")) << squid.log();
    FakeSessionServer server("[{\"op\":\"pm_probe\"}]");
    ASSERT_GT(server.port(), 0);
    const std::string target = "127.0.0.1:" + std::to_string(server.port());
    setHTTPProxyServer(squid.address().c_str());
    ASSERT_TRUE(openToProxy());
    // Set before the tunnel step, because the prompt is called from inside openPM().
    prompt_.answers = {"user:pass"};
    ASSERT_EQ(openPM(s_, nullptr, PM_STEP_TUNNEL, target.c_str()), 0) << pm_error_buf;
    EXPECT_EQ(prompt_.proxies.size(), 1u);
    ASSERT_EQ(openPM(s_, "ck", PM_STEP_PROBE, target.c_str()), 0) << pm_error_buf;
    ASSERT_EQ(server.wait(), 0);
}

// ---- Selection through the chain ---------------------------------------------------

TEST_F(ProxyTunnel, SelectionPicksTheCandidateThatTheProxyReaches) {
    HttpProxy tiny(HttpProxy::Tinyproxy);
    ASSERT_TRUE(tiny.start("user", "pass")) << tiny.log();
    uint16_t upPort = 0, downPort = 0;
    qortest::Fd up = qortest::listenLoopback(4, &upPort);
    qortest::Fd down = qortest::refusingLoopback(4, &downPort);
    const std::string a = "127.0.0.1:" + std::to_string(downPort);
    const std::string b = "127.0.0.1:" + std::to_string(upPort);
    setHTTPProxyServer(tiny.address().c_str());
    prompt_.answers = {"user:pass"};
    // The buffer works in both directions: it holds the list separated by commas on entry and the
    // chosen candidate on return.
    char host[256];
    snprintf(host, sizeof host, "%s,%s", a.c_str(), b.c_str());
    EXPECT_EQ(HTTPSelectHost(host, sizeof host, "", 30), 1);
    EXPECT_EQ(std::string(host), b);
    EXPECT_EQ(nChainedHTTPProxyServer, 1);  // the chain stays, without the candidate
    // Index 1 is the place right behind the only proxy, where nothing may be left over from the
    // selection.
    EXPECT_STREQ(ChainedHTTPProxyServer[1], "");
    EXPECT_STREQ(HTTPProxyServer, tiny.address().c_str());
    EXPECT_EQ(prompt_.proxies.size(), 1u);
    EXPECT_TRUE(tiny.waitLog("CONNECT " + b, std::chrono::seconds(5))) << tiny.accessLog();

    // The same through the command line.
    setenv("QOR_PROXY", tiny.address().c_str(), 1);
    freeArgs();
    std::string list = a + "," + b;
    // The argument count passed below is 3 and leaves out the closing null, as in main().
    // list.data() is used because argv needs writable characters.
    std::vector<char*> argv = {const_cast<char*>("qorc"), const_cast<char*>("-server"), list.data(), nullptr};
    parseCommandLine(3, argv.data());
    EXPECT_EQ(std::string(args.server), b);
    // args.server holds the one host that was chosen, while the remembered value keeps the whole
    // list as it was typed.
    EXPECT_EQ(std::string(pszRemember_CommandlineHost), list);
    EXPECT_EQ(prompt_.proxies.size(), 1u);  // the answer is kept
    freeArgs();
}

// When the proxies cannot deliver a candidate, the selection drops the chain and tries the same
// list directly. The last part covers the exception, a first proxy that cannot be reached at all,
// where the chain is kept.
TEST_F(ProxyTunnel, SelectionFallsBackToTheDirectChoice) {
    HttpProxy tiny(HttpProxy::Tinyproxy);
    ASSERT_TRUE(tiny.start("user", "pass")) << tiny.log();
    uint16_t upPort = 0, downPort = 0, deadProxyPort = 0;
    qortest::Fd up = qortest::listenLoopback(4, &upPort);
    qortest::Fd down = qortest::refusingLoopback(4, &downPort);
    // A proxy address that refuses connections. It serves as the second hop in the first case and
    // as the only proxy at the end.
    qortest::Fd deadProxy = qortest::refusingLoopback(4, &deadProxyPort);
    const std::string a = "127.0.0.1:" + std::to_string(downPort);
    const std::string b = "127.0.0.1:" + std::to_string(upPort);
    const std::string dead = "127.0.0.1:" + std::to_string(deadProxyPort);
    struct Case {
        const char* what;
        std::string chain;
        std::vector<const char*> answers;
        // Null means that the log is not checked for this case.
        const char* logged;
    } cases[] = {
        // The second proxy cannot be reached: the chain is broken, whatever the candidate.
        {"broken chain", "user:pass@" + tiny.address() + "," + dead, {}, "The HTTP proxy chain is broken"},
        {"cancelled prompt", tiny.address(), {nullptr}, nullptr},
        {"no candidate reached", "user:pass@" + tiny.address(), {}, nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Created anew in each round, so a line logged by an earlier case cannot satisfy this one.
        qortest::CapturedLog log;
        HTTPProxyChainReset();
        setHTTPProxyServer(c.chain.c_str());
        prompt_ = {};
        prompt_.answers = c.answers;
        // This case lists the refusing address twice, so the direct attempt fails too and the
        // result is 0. The other lists contain b, which is reachable without a proxy, and must
        // return 1 with b chosen.
        std::string list = std::string(c.what) == std::string("no candidate reached") ? a + "," + a : a + "," + b;
        char host[256];
        snprintf(host, sizeof host, "%s", list.c_str());
        int r = HTTPSelectHost(host, sizeof host, "", 5);
        // The chain is forgotten and the candidates are tried directly.
        EXPECT_EQ(nChainedHTTPProxyServer, 0);
        EXPECT_STREQ(HTTPProxyServer, "");
        EXPECT_STREQ(ChainedHTTPProxyServer[0], "");
        if (list == a + "," + b) {
            EXPECT_EQ(r, 1);
            EXPECT_EQ(std::string(host), b);
        } else {
            EXPECT_EQ(r, 0);
        }
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged));
        }
    }

    // The first proxy itself cannot be reached: the fallback server, chain kept.
    HTTPProxyChainReset();
    // The contrast to the cases above: the result is 0, the third argument is copied into host,
    // and the chain still counts 1 instead of 0.
    setHTTPProxyServer(dead.c_str());
    char host[256];
    snprintf(host, sizeof host, "%s,%s", a.c_str(), b.c_str());
    EXPECT_EQ(HTTPSelectHost(host, sizeof host, "fallback:1", 5), 0);
    EXPECT_STREQ(host, "fallback:1");
    EXPECT_EQ(nChainedHTTPProxyServer, 1);
}

// Follows a whole start: the command line selects a server through the proxy, and then a new
// connection builds the tunnel and runs both steps. The credential given during the selection must
// carry over to the second connection.
TEST_F(ProxyTunnel, SelectionProbeThenTunnelAndPreHandshakeOnTheNextConnection) {
    HttpProxy tiny(HttpProxy::Tinyproxy);
    ASSERT_TRUE(tiny.start("user", "pass")) << tiny.log();
    // The server sees the selection's probe (closed once the tunnel stands), then the
    // connection of the engine start.
    FakeSessionServer server("{\"connections\":[[{\"op\":\"drain\"}],[" + cookieSteps() + "]]}");
    ASSERT_GT(server.port(), 0);
    uint16_t downPort = 0;
    qortest::Fd down = qortest::refusingLoopback(4, &downPort);
    const std::string a = "127.0.0.1:" + std::to_string(downPort);
    const std::string b = "127.0.0.1:" + std::to_string(server.port());
    setenv("QOR_PROXY", tiny.address().c_str(), 1);
    // A single answer is provided. If the tunnel step asked again, the double would cancel and the
    // step would fail.
    prompt_.answers = {"user:pass"};
    freeArgs();
    std::string list = a + "," + b;
    std::vector<char*> argv = {const_cast<char*>("qorc"), const_cast<char*>("-server"), list.data(),
                               const_cast<char*>("-cookie"), const_cast<char*>("ck"), nullptr};
    parseCommandLine(5, argv.data());
    ASSERT_EQ(std::string(args.server), b);

    // The test never sets the chain itself. The address opened here was put into HTTPProxyServer
    // by parseCommandLine() from QOR_PROXY.
    ASSERT_TRUE(openToProxy());
    ASSERT_EQ(openPM(s_, args.cookie, PM_STEP_TUNNEL, args.server), 0) << pm_error_buf;
    ASSERT_EQ(openPM(s_, args.cookie, PM_STEP_PROBE, args.server), 0) << pm_error_buf;
    ASSERT_EQ(openPM(s_, args.cookie, PM_STEP_COOKIE, args.server), 0) << pm_error_buf;
    EXPECT_EQ(bUseSSLDesktop, 0);
    EXPECT_EQ(prompt_.proxies.size(), 1u);  // asked during the selection only
    // Waits for the script to end before the log is read, so that the lines of both connections
    // are in it.
    ASSERT_EQ(server.wait(), 0);
    std::string log;
    for (const auto& l : server.logLines()) log += l + "\n";
    // Both connection numbers must appear, which shows that the selection and the start each used
    // a connection of their own.
    EXPECT_NE(log.find("{\"connection\": 0}"), std::string::npos) << log;
    EXPECT_NE(log.find("{\"connection\": 1}"), std::string::npos) << log;
    EXPECT_NE(log.find("\"cookie\": \"ck\""), std::string::npos) << log;
    freeArgs();
}

// ---- The desktop's proxy settings ---------------------------------------------------

TEST_F(ProxyTunnel, SystemProxyFromTheDesktopSettings) {
    loadPROXYLibReset(nullptr);
    const char* saved[] = {"https_proxy", "http_proxy", "HTTPS_PROXY", "HTTP_PROXY", "no_proxy", "NO_PROXY"};
    // Both spellings are cleared, so the result depends only on the https_proxy value that each
    // case sets.
    for (const char* v : saved) unsetenv(v);
    struct Case {
        const char* env;  // https_proxy, null: none
        const char* qorProxy;
        std::vector<std::string> chain;
    } cases[] = {
        {"http://127.0.0.1:3999", "system://", {"127.0.0.1:3999"}},
        {"http://127.0.0.1:3999", "system://,p2:8080", {"127.0.0.1:3999", "p2:8080"}},
        {nullptr, "system://", {}},
        {nullptr, "system://,p2:8080", {"p2:8080"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.qorProxy);
        // The previous case may have left two entries, which would spoil the count of a case that
        // expects none.
        HTTPProxyChainReset();
        if (c.env)
            setenv("https_proxy", c.env, 1);
        else
            unsetenv("https_proxy");
        setenv("QOR_PROXY", c.qorProxy, 1);
        freeArgs();
        std::vector<char*> argv = {const_cast<char*>("qorc"), const_cast<char*>("-server"),
                                   const_cast<char*>("node.example:5510"), nullptr};
        parseCommandLine(3, argv.data());
        // Checked in each case because an empty chain could also come from a library that did not
        // load, and the cases without a system proxy would then prove nothing.
        ASSERT_EQ(loadPROXYLib(), 1);
        // Stops the test on a wrong count, since the loop below reads that many entries.
        ASSERT_EQ(nChainedHTTPProxyServer, static_cast<int>(c.chain.size()));
        for (size_t i = 0; i < c.chain.size(); i++) EXPECT_EQ(ChainedHTTPProxyServer[i], c.chain[i]);
        // With a single host there is nothing to choose, so the name comes through unchanged
        // whatever the chain holds.
        EXPECT_EQ(std::string(args.server), "node.example:5510");
    }
    unsetenv("https_proxy");
    freeArgs();
}

}  // namespace
