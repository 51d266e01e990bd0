// The proxy-manager pre-handshake against the scripted server: the probe and the
// cookie over a temporary TLS layer as the server sees them, every reply code,
// malformed replies, a silent peer, and the plain connection that follows.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/client_log.h"
#include "engine/proxy_manager.h"
#include "engine/proxy_tunnel.h"
#include "foundation/sio.h"
#include "foundation/tls_transport.h"
#include "foundation/tls_wrap.h"
#include "support/fake_server.h"
#include "support/tls_pki.h"

namespace {

using qortest::FakeSessionServer;
using qortest::testPki;

// Runs openPM() against a scripted server on loopback. openPM() reports through globals
// (bUseSSLDesktop, DirectExclusiveFailed, pm_error_buf), so SetUp() zeroes them along with the
// reconnect flag it is tested with. A test then connects s_ and calls the steps on that one
// socket.
class ProxyManager : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testPki().ok);
        ASSERT_EQ(SSLIOInit(), 1);
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        ASSERT_NE(ctx, nullptr);
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_set_options(ctx, SSL_OP_ALL | SSL_OP_NO_TICKET);
        KSW_set_client_context(ctx);
        // The test drops its own reference as soon as the context is handed over, so nothing below
        // may touch ctx again.
        SSL_CTX_free(ctx);
        // This is the fingerprint of the certificate that cookieStep() gives the server. A test
        // that wants the TLS step to fail replaces it after SetUp().
        SSLIOSetFingerPrint(qortest::sha256Hex(testPki().cert("leafA")).c_str());
        HTTPProxyChainReset();
        bUseSSLDesktop = 0;
        DirectExclusiveFailed = 0;
        auto_reconnect_attempted = 0;
        pm_error_buf[0] = 0;
    }
    void TearDown() override {
        // s_ is still null here when a test stopped before connect() succeeded.
        sioClose(s_);
        KSW_Exit();
        // The timeout outlives a test. Tests below shorten it to 3000 or 500, which would
        // otherwise carry over into the next one.
        SetProxyConnectionTimeout(30000);
        auto_reconnect_attempted = 0;
    }

    // The step-18 step of a script with the test PKI's leaf and the reply options.
    static std::string cookieStep(const std::string& options = "") {
        // The comma goes in only when there are options, which keeps the JSON valid either way: an
        // argument of "code":9 ends the object with ,"code":9}.
        return "{\"op\":\"pm_cookie\",\"cert\":\"" + testPki().cert("leafA") + "\",\"key\":\"" +
               testPki().key("leafA") + "\"" + (options.empty() ? "" : "," + options) + "}";
    }

    // Keeps the address in server_ because openPM() takes the same host:port again and the TLS
    // failure message quotes it. It overwrites s_, so an open socket must be closed first.
    bool connect(const FakeSessionServer& server) {
        server_ = "127.0.0.1:" + std::to_string(server.port());
        s_ = sioOpen("proxy", server_.c_str());
        return s_ != nullptr;
    }

    SioPtr s_ = nullptr;
    std::string server_;
};

// Pulls "key": <number> out of a logged JSON line.
long long field(const std::string& line, const std::string& key) {
    // The skipped prefix is the key plus four characters: two quotes, a colon and a space. For val
    // that is 7. A missing key gives -1, and stoll stops at the first character that is not a
    // digit.
    size_t at = line.find("\"" + key + "\": ");
    return at == std::string::npos ? -1 : std::stoll(line.substr(at + key.size() + 4));
}

TEST_F(ProxyManager, ProbeAndCookieAsTheServerSeesThemThenPlainAgain) {
    // After the two steps the script expects five raw bytes and then sends 6f6b, which is "ok" in
    // ASCII. Both travel on the same connection and show that it is usable without TLS.
    FakeSessionServer server("[{\"op\":\"pm_probe\"}," + cookieStep("\"extra_hex\":\"06\"") +
                             ",{\"op\":\"recv_raw\",\"count\":5},{\"op\":\"send_raw\",\"hex\":\"6f6b\"}]");
    ASSERT_GT(server.port(), 0);
    ASSERT_TRUE(connect(server));
    ASSERT_EQ(openPM(s_, "c00kie-1", PM_STEP_TUNNEL, server_.c_str()), 0);  // no proxy: nothing
    ASSERT_EQ(openPM(s_, "c00kie-1", PM_STEP_PROBE, server_.c_str()), 0) << pm_error_buf;
    ASSERT_EQ(openPM(s_, "c00kie-1", PM_STEP_COOKIE, server_.c_str()), 0) << pm_error_buf;
    // The value comes from the reply's extra byte 0x06. Its low two bits are binary 10, which
    // matches the 2 expected here.
    EXPECT_EQ(bUseSSLDesktop, 2);
    EXPECT_EQ(s_->provider, nullptr);
    // The TLS layer is gone: plain bytes both ways.
    ASSERT_EQ(s_->send(s_, "PLAIN", 5), 5);
    // The script answers only after five bytes have arrived. If PLAIN stayed in a buffer, the read
    // below would wait for a reply that is never sent.
    ASSERT_GE(s_->flush(s_), 0);
    ASSERT_EQ(s_->get(s_, 2), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s_->data), 2), "ok");
    ASSERT_EQ(server.wait(), 0);

    std::vector<std::string> pm, replies;
    std::string raw;
    for (const auto& l : server.logLines()) {
        // rfind with position 0 is a prefix test. The closing quote in the pattern keeps the
        // pm_reply lines out of this list.
        if (l.rfind("{\"pm\"", 0) == 0) pm.push_back(l);
        if (l.rfind("{\"pm_reply\"", 0) == 0) replies.push_back(l);
        if (l.rfind("{\"raw\"", 0) == 0) raw = l;
    }
    // These two checks must stop the test, since the loops below index both lists with 0 and 1.
    ASSERT_EQ(pm.size(), 2u);
    ASSERT_EQ(replies.size(), 2u);
    for (int i = 0; i < 2; i++) {
        EXPECT_NE(pm[i].find("\"header\": \"5451"), std::string::npos) << pm[i];  // "TQ"
        EXPECT_EQ(field(pm[i], "val"), 0);
        // The bytes T (0x54) and Q (0x51) read as a little-endian 16-bit number give 0x5154.
        EXPECT_EQ(field(pm[i], "magic"), 0x5154);
    }
    EXPECT_EQ(field(pm[0], "opcode"), 27);
    EXPECT_EQ(field(pm[0], "len"), 12);
    // 0x1b is 27, the opcode of the probe, followed by a zero byte.
    EXPECT_NE(pm[0].find("\"header\": \"54511b00"), std::string::npos);
    EXPECT_NE(pm[0].find("0000000c\""), std::string::npos);  // big-endian length
    EXPECT_EQ(field(pm[1], "opcode"), 18);
    // The header takes 12 bytes, the cookie c00kie-1 takes 8 and its terminating zero 1, so 21 in
    // all.
    EXPECT_EQ(field(pm[1], "len"), 12 + 8 + 1);
    EXPECT_NE(pm[1].find("\"cookie\": \"c00kie-1\""), std::string::npos);
    EXPECT_NE(pm[1].find("\"cookie_terminated\": true"), std::string::npos);
    EXPECT_NE(pm[1].find("\"tls\": \"TLSv1."), std::string::npos);
    // The hex digits are the ASCII bytes of PLAIN, so the server received them unencrypted.
    EXPECT_NE(raw.find("504c41494e"), std::string::npos);
    // Each request id is random and echoed in the reply header.
    for (int i = 0; i < 2; i++) {
        char id[9];
        uint32_t reqid = static_cast<uint32_t>(field(pm[i], "reqid"));
        // The log gives the id as a number while the reply is logged as bytes, so the id is
        // spelled out lowest byte first: 0x01020304 becomes 04030201. Eight digits and the
        // terminator fill the nine characters.
        snprintf(id, sizeof id, "%02x%02x%02x%02x", reqid & 0xff, (reqid >> 8) & 0xff, (reqid >> 16) & 0xff,
                 reqid >> 24);
        // The expected start of a reply is its magic 54 50, code 0, a zero byte and then the id.
        EXPECT_NE(replies[i].find(std::string("\"hex\": \"54500000") + id), std::string::npos) << replies[i];
    }
}

TEST_F(ProxyManager, ReplyCodesAndMalformedReplies) {
    const std::string unknown = "Received unknown reply from Proxy Manager";
    // Each row is one scripted reply with everything openPM() must leave behind. The step matters
    // as well as the reply: success without extra data is refused for step 18, which needs the TLS
    // byte.
    struct Case {
        const char* what;
        int step;
        std::string options;
        int result;
        // Compared as a prefix, so a row may leave out a variable ending such as the reason of a
        // failed read.
        std::string message;
        // Chooses between the two texts for code 9: the plain one at 0, the one about a failed
        // reconnect at 1.
        int attempted;  // automatic reconnect already attempted
        // Expected DirectExclusiveFailed, which is 1 for codes 43 and 44 and 0 for the other rows.
        int exclusive;
        int tls;
    } cases[] = {
        {"TLS byte 0x06", 18, "\"extra_hex\":\"06\"", 0, "", 0, 0, 2},
        {"TLS byte 0x01", 18, "\"extra_hex\":\"01ff\"", 0, "", 0, 0, 1},
        {"no session", 18, "\"code\":9", -1, "The session you are trying to connect does not exist.", 0, 0, 0},
        {"no session on reconnect", 27, "\"code\":9", -1, "The session no longer exists. Failed to reconnect", 1, 0,
         0},
        {"exclusive user", 18, "\"code\":43,\"extra_hex\":\"00000000616c69636500\"", -1,
         "User alice is logged in to this node with exclusive access. You may not connect to this node with "
         "exclusive access unless user alice terminates their session.",
         0, 1, 0},
        {"exclusive login", 27, "\"code\":44", -1,
         "Cannot login to the system. Please use a valid username and password.", 0, 1, 0},
        {"other code", 27, "\"code\":77", -1, "Failed to negotiate with Proxy Manager (77)", 0, 0, 0},
        {"request magic", 27, "\"magic\":20820", -1, unknown, 0, 0, 0},
        {"other request id", 18, "\"reqid_xor\":1", -1, unknown, 0, 0, 0},
        {"length 11", 27, "\"len\":11", -1, unknown, 0, 0, 0},
        {"length 0", 27, "\"len\":0", -1, unknown, 0, 0, 0},
        {"length above 64 KiB", 27, "\"len\":65537", -1, unknown, 0, 0, 0},
        {"success without its TLS byte", 18, "\"extra_hex\":\"\"", -1, unknown, 0, 0, 0},
        {"length beyond the data", 27, "\"len\":40", -1,
         "Failed to read extra data from Proxy Manager: ", 0, 0, 0},
    };
    SetProxyConnectionTimeout(3000);  // "length beyond the data" waits for bytes that never come
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bUseSSLDesktop = 0;
        DirectExclusiveFailed = 0;
        auto_reconnect_attempted = c.attempted;
        std::string step = c.step == 18 ? cookieStep(c.options) : "{\"op\":\"pm_probe\"," + c.options + "}";
        // The server holds the connection for 4000 ms after its reply, longer than the 3000 ms
        // timeout. The row with too large a length thus runs into the timeout and not into a
        // closed connection.
        FakeSessionServer server("[" + step + ",{\"op\":\"wait\",\"ms\":4000}]");
        ASSERT_GT(server.port(), 0);
        // connect() overwrites s_, so the socket of the previous row is closed first.
        sioClose(s_);
        ASSERT_TRUE(connect(server));
        EXPECT_EQ(openPM(s_, "ck", c.step, server_.c_str()), c.result);
        EXPECT_EQ(std::string(pm_error_buf).rfind(c.message, 0), 0u) << pm_error_buf;
        // The prefix test above passes for any text when the expected message is empty, so success
        // needs this exact check.
        if (c.result == 0) {
            EXPECT_STREQ(pm_error_buf, "");
        }
        EXPECT_EQ(DirectExclusiveFailed, c.exclusive);
        EXPECT_EQ(bUseSSLDesktop, c.tls);
        EXPECT_EQ(s_->provider, nullptr);  // plain again after step 18, whatever happened
        // Several rows in a row expect the same text. Clearing it here means a leftover message
        // cannot satisfy the next row.
        pm_error_buf[0] = 0;
    }
}

// Both steps must end by the client's own timeout of 500 ms. The message is about the reply header
// in both cases, so the cookie step got through its TLS handshake before it timed out.
TEST_F(ProxyManager, SilentPeerFailsWithinTheDeadline) {
    SetProxyConnectionTimeout(500);
    for (int step : {PM_STEP_PROBE, PM_STEP_COOKIE}) {
        SCOPED_TRACE(step);
        std::string s = step == PM_STEP_COOKIE ? cookieStep("\"silent\":true,\"timeout\":20")
                                               : "{\"op\":\"pm_probe\",\"silent\":true,\"timeout\":20}";
        FakeSessionServer server("[" + s + "]");
        ASSERT_GT(server.port(), 0);
        sioClose(s_);
        ASSERT_TRUE(connect(server));
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(openPM(s_, "ck", step, server_.c_str()), -1);
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, std::chrono::seconds(10));  // the peer would stay silent for 20
        EXPECT_STREQ(pm_error_buf, "Failed to read a reply header from Proxy Manager: Connection timed out");
        EXPECT_EQ(s_->provider, nullptr);
    }
}

// The server still presents leafA while the client now expects leafB, so the step fails before any
// reply is read and the message names the server instead of a reply code.
TEST_F(ProxyManager, TlsFailureOfTheCookieStep) {
    SSLIOSetFingerPrint(qortest::sha256Hex(testPki().cert("leafB")).c_str());  // not the server's
    FakeSessionServer server("[" + cookieStep() + "]");
    ASSERT_GT(server.port(), 0);
    ASSERT_TRUE(connect(server));
    EXPECT_EQ(openPM(s_, "ck", PM_STEP_COOKIE, server_.c_str()), -1);
    EXPECT_EQ(std::string(pm_error_buf),
              "Connection could not be established.\nFailed to initialize SSL/TLS connection to " + server_ + ".");
    EXPECT_EQ(s_->provider, nullptr);
    EXPECT_GE(s_->sock, 0);  // the socket is the caller's to close
}

}  // namespace
