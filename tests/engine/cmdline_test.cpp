// The command line, the proxy list and the proxy environment: each option, repeated
// and missing values, rebuilt lists with null entries, "-h", QOR_PROXY and
// QOR_PROXY_CRED, and the direct server choice at the end of the parse.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/client_log.h"
#include "engine/cmdline.h"
#include "engine/gui_calls.h"
#include "engine/proxy_tunnel.h"
#include "foundation/log.h"
#include "foundation/tls_wrap.h"
#include "support/loopback_socket.h"
#include "support/test_util.h"

namespace {

std::vector<int> shareStatusCalls;
void recordShareStatus(int v) { shareStatusCalls.push_back(v); }

const char* const kNoLibrary[] = {"libqortest-no-such-proxy-library.so", nullptr};

class CommandLine : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override {
        reset();
        loadPROXYLibReset(nullptr);
        KSW_SetFingerPrint(nullptr);
        set_trace_mask("");
    }
    static void reset() {
        freeArgs();
        for (char* t : {pszRemember_CommandlineHost, pszRemember_AutoServer, pszRemember_Cookie, pszRemember_Certfp,
                        pszRemember_Username, pszRemember_Host})
            t[0] = 0;
        bSessionResuming = 0;
        HTTPProxyChainReset();
        unsetenv("QOR_PROXY");
        unsetenv("QOR_PROXY_CRED");
        engineGuiCalls = {};
        engineGuiCalls.setShareStatus = recordShareStatus;
        shareStatusCalls.clear();
        proxyLogSetDebugFile(nullptr);
    }
    // Parses the arguments; a null entry in the list stands for a null argument.
    static void parse(std::vector<const char*> argv, int argc = -1) {
        std::vector<char*> v;
        for (const char* a : argv) v.push_back(const_cast<char*>(a));
        v.push_back(nullptr);
        parseCommandLine(argc < 0 ? static_cast<int>(argv.size()) : argc, v.data());
    }
    static std::string str(const char* s) { return s ? s : "(null)"; }
};

TEST_F(CommandLine, EachOptionFillsItsFields) {
    testing::internal::CaptureStdout();
    parse({"qorc", "-server", "srv:5510", "-autoserver", "auto:1", "-cookie", "c00k", "-url", "https://dash",
           "-helpurl", "https://help", "-lang", "deu", "-certfp", "00a1ff", "-username", "alice"});
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_STREQ(pszRemember_CommandlineHost, "srv:5510");
    EXPECT_STREQ(pszRemember_AutoServer, "srv:5510");  // one server: nothing to choose
    EXPECT_EQ(str(args.server), "srv:5510");
    EXPECT_STREQ(pszRemember_Host, "srv:5510");
    EXPECT_EQ(str(args.autoserver), "auto:1");
    EXPECT_STREQ(pszRemember_Cookie, "c00k");
    EXPECT_EQ(str(QORgetCookie()), "c00k");
    EXPECT_EQ(str(QORgetDashboard()), "https://dash");
    EXPECT_EQ(str(QORgetHelp()), "https://help");
    EXPECT_EQ(str(QORgetLang()), "deu");
    EXPECT_STREQ(pszRemember_Certfp, "00a1ff");
    EXPECT_EQ(str(args.Certfp), "00a1ff");
    ASSERT_EQ(fingerprint_len, 3);  // the pin was set from the text
    EXPECT_EQ(fingerprint_wanted[2], 0xff);
    EXPECT_STREQ(pszRemember_Username, "alice");
    EXPECT_EQ(str(args.Username), "alice");
    EXPECT_EQ(out, "");  // no user name on standard output
    EXPECT_EQ(QORgetExtraKey(), nullptr);
    EXPECT_EQ(args.isJoin, 0);
    EXPECT_EQ(bSessionResuming, 0);
    EXPECT_TRUE(shareStatusCalls.empty());
}

TEST_F(CommandLine, ResumeThenJoinKeepsTheJoinTokenAndBothFlags) {
    parse({"qorc", "-resume", "tok-r", "-join", "tok-j:bob"});
    EXPECT_EQ(str(args.extrakey), "tok-j:bob");
    EXPECT_EQ(args.isJoin, 1);
    EXPECT_EQ(bSessionResuming, 1);
    EXPECT_EQ(shareStatusCalls, std::vector<int>{1});

    // The join flag is cleared by the next parse; the resume flag is not.
    parse({"qorc", "-resume", "tok-2"});
    EXPECT_EQ(args.isJoin, 0);
    EXPECT_EQ(str(args.extrakey), "tok-2");
    EXPECT_EQ(bSessionResuming, 1);

    // Without a session window the join sets nothing else.
    engineGuiCalls.setShareStatus = nullptr;
    parse({"qorc", "-join", "tok-3"});
    EXPECT_EQ(args.isJoin, 1);

    // A parse starts from an empty record: no token of the previous list survives.
    parse({"qorc", "-server", "h:1"});
    EXPECT_EQ(QORgetExtraKey(), nullptr);
    EXPECT_EQ(args.isJoin, 0);
}

TEST_F(CommandLine, SwitchesSetTheTraceMasksAndUnknownArgumentsAreSkippedOneByOne) {
    struct Case {
        std::vector<const char*> argv;
        uint32_t mask;
        const char* cookie;
    } cases[] = {
        {{"qorc", "-d"}, TRACE_ERROR | TRACE_WARNING | TRACE_CONNECTION | TRACE_RESOURCE, ""},
        {{"qorc", "-m"}, TRACE_SOCKET, ""},
        {{"qorc", "-d", "-m"}, TRACE_SOCKET, ""},
        // "-d filename": the name is taken as the file, not skipped as an argument.
        {{"qorc", "-d", "trace.txt", "-cookie", "c0"}, TRACE_ERROR | TRACE_WARNING | TRACE_CONNECTION | TRACE_RESOURCE,
         "c0"},
        {{"qorc", "-dx", "-mm", "-h1"}, 0, ""},
        // An unknown option's value is an argument of its own, and so is an option name.
        {{"qorc", "-foo", "-cookie", "c1"}, 0, "c1"},
        {{"qorc", "-Cookie", "c2", "-cookie", "c3"}, 0, "c3"},
    };
    for (const auto& c : cases) {
        reset();
        set_trace_mask("");
        parse(c.argv);
        EXPECT_EQ(__trace__, c.mask) << c.argv[1];
        EXPECT_STREQ(pszRemember_Cookie, c.cookie) << c.argv[1];
    }
}

TEST_F(CommandLine, MissingValuesAndNullEntriesEndTheScan) {
    // A value-taking option that stands last is ignored.
    parse({"qorc", "-cookie", "c1", "-server"});
    EXPECT_STREQ(pszRemember_Cookie, "c1");
    EXPECT_STREQ(pszRemember_CommandlineHost, "");
    EXPECT_EQ(str(args.server), "");

    // A rebuilt list: 13 entries, the later ones null, parses like the shorter list.
    reset();
    parse({"qorc", "-server", "h:1", "-cookie", "ck", "-certfp", "", "-username", "", nullptr, nullptr, nullptr,
           nullptr},
          13);
    EXPECT_STREQ(pszRemember_CommandlineHost, "h:1");
    EXPECT_STREQ(pszRemember_Cookie, "ck");
    EXPECT_EQ(str(args.Username), "");
    EXPECT_EQ(str(args.server), "h:1");

    // A null entry stops the scan even when more follow, and a value that is null
    // is no value.
    reset();
    parse({"qorc", "-cookie", "ck", nullptr, "-server", "h:2"}, 6);
    EXPECT_STREQ(pszRemember_CommandlineHost, "");
    reset();
    parse({"qorc", "-server", nullptr, "-cookie", "x"}, 5);
    EXPECT_STREQ(pszRemember_CommandlineHost, "");
    EXPECT_STREQ(pszRemember_Cookie, "");
}

TEST_F(CommandLine, LongValuesAreCutInTheRememberedTextsOnlyAndRepeatsReplace) {
    std::string longCookie(300, 'k');
    parse({"qorc", "-cookie", "first", "-cookie", longCookie.c_str(), "-url", "u1", "-url", "u2"});
    EXPECT_EQ(std::string(pszRemember_Cookie), longCookie.substr(0, 255));
    EXPECT_EQ(str(args.cookie), longCookie);
    EXPECT_EQ(str(QORgetDashboard()), "u2");
}

TEST_F(CommandLine, HelpPrintsTheUsageAndEndsWithStatusOne) {
    qortest::TempDir dir;
    std::string out = dir.file("usage.txt");
    EXPECT_EXIT(
        {
            if (!freopen(out.c_str(), "w", stdout)) _exit(99);
            parse({"qorc", "-cookie", "c", "-h", "-server", "h:1"});
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(qortest::readFile(out), std::string(kQorUsage) + "\n");
    EXPECT_EQ(qortest::readFile(out).rfind("Usage: qorc [-options ...]\n\nwhere options include:\n", 0), 0u);
}

TEST_F(CommandLine, ServerListIsResolvedByTheDirectChoice) {
    uint16_t up = 0, down = 0;
    qortest::Fd listener = qortest::listenLoopback(4, &up);
    qortest::Fd refusing = qortest::refusingLoopback(4, &down);
    ASSERT_TRUE(listener);
    std::string list = "127.0.0.1:" + std::to_string(down) + ",127.0.0.1:" + std::to_string(up);
    parse({"qorc", "-server", list.c_str(), "-cookie", "ck"});
    EXPECT_EQ(std::string(pszRemember_CommandlineHost), list);
    EXPECT_EQ(str(args.server), "127.0.0.1:" + std::to_string(up));
    EXPECT_STREQ(pszRemember_Host, args.server);
    EXPECT_STREQ(pszRemember_AutoServer, args.server);
}

// ---- The proxy list ------------------------------------------------------------------

TEST_F(CommandLine, ProxyListTable) {
    struct Case {
        const char* list;
        std::vector<std::string> hosts;
        std::vector<std::string> creds;
        const char* first;
        const char* firstCred;
    } cases[] = {
        {"direct://", {}, {}, "", ""},
        {"DIRECT", {}, {}, "", ""},
        {"", {}, {}, "", ""},
        {"http://user:pw@h1:3128/,h2:8080", {"h1:3128/", "h2:8080"}, {"user:pw", ""}, "h1:3128", "user:pw"},
        {"p1:1,,p2:2,", {"p1:1", "p2:2"}, {"", ""}, "p1:1", ""},
        {"p1:1,direct://,p2:2", {"p1:1"}, {""}, "p1:1", ""},
        {"https://a:b@c@h:1/x/y", {"h:1/x/y"}, {"a:b@c"}, "h:1/x", "a:b@c"},
        {"p1:1,u:p@p2:2", {"p1:1", "p2:2"}, {"", "u:p"}, "p1:1", ""},
    };
    for (const auto& c : cases) {
        reset();
        setHTTPProxyServer(c.list);
        ASSERT_EQ(nChainedHTTPProxyServer, static_cast<int>(c.hosts.size())) << c.list;
        for (size_t i = 0; i < c.hosts.size(); i++) {
            EXPECT_EQ(ChainedHTTPProxyServer[i], c.hosts[i]) << c.list;
            EXPECT_EQ(ChainedHTTPProxyCredential[i], c.creds[i]) << c.list;
        }
        EXPECT_STREQ(HTTPProxyServer, c.first) << c.list;
        EXPECT_STREQ(HTTPProxyCredential, c.firstCred) << c.list;
        const char* env = getenv("QOR_PROXY");
        if (c.hosts.empty())
            EXPECT_EQ(env, nullptr) << c.list;
        else
            EXPECT_STREQ(env, c.list);
    }

    // More than 15 entries: the first 15.
    reset();
    std::string many;
    for (int i = 0; i < 17; i++) many += (i ? "," : "") + std::string("h") + std::to_string(i) + ":1";
    setHTTPProxyServer(many.c_str());
    EXPECT_EQ(nChainedHTTPProxyServer, 15);
    EXPECT_STREQ(ChainedHTTPProxyServer[14], "h14:1");
    EXPECT_STREQ(ChainedHTTPProxyServer[15], "");

    // setHTTPProxyCredential ignores an empty text.
    setHTTPProxyCredential("");
    EXPECT_STREQ(HTTPProxyCredential, "");
    setHTTPProxyCredential("x:y");
    EXPECT_STREQ(HTTPProxyCredential, "x:y");
}

TEST_F(CommandLine, ProxyListKeepsPromptedCredentialsWhileItNamesTheSameProxies) {
    setHTTPProxyServer("p1:1,p2:2");
    strcpy(ChainedHTTPProxyCredential[1], "asked:once");
    setHTTPProxyServer("p1:1,p2:2");  // the next run reads the same list
    EXPECT_STREQ(ChainedHTTPProxyCredential[1], "asked:once");
    setHTTPProxyServer("p1:1,p3:3");
    EXPECT_STREQ(ChainedHTTPProxyCredential[1], "");
    EXPECT_EQ(nChainedHTTPProxyServer, 2);
}

TEST_F(CommandLine, ProxyEnvironment) {
    struct Case {
        const char* proxy;  // null: unset
        const char* cred;
        std::vector<std::string> hosts;
        const char* credential;
    } cases[] = {
        {nullptr, "u:p", {}, ""},
        {"direct://", "u:p", {}, ""},
        {"http://direct://", "u:p", {}, ""},
        {"h1:3128,h2:8080", nullptr, {"h1:3128", "h2:8080"}, ""},
        {"a:b@h1:3128", "u:p", {"h1:3128"}, "u:p"},
        // The desktop's proxy library cannot be loaded here: "system://" alone gives
        // no proxy (the credential is kept all the same), a further proxy stays
        // (without its separator).
        {"system://", "u:p", {}, "u:p"},
        {"system://,p2:2", "u:p", {"p2:2"}, "u:p"},
    };
    for (const auto& c : cases) {
        reset();
        loadPROXYLibReset(kNoLibrary);
        if (c.proxy) setenv("QOR_PROXY", c.proxy, 1);
        if (c.cred) setenv("QOR_PROXY_CRED", c.cred, 1);
        parse({"qorc", "-server", "srv:5510"});
        ASSERT_EQ(nChainedHTTPProxyServer, static_cast<int>(c.hosts.size())) << str(c.proxy);
        for (size_t i = 0; i < c.hosts.size(); i++) EXPECT_EQ(ChainedHTTPProxyServer[i], c.hosts[i]);
        EXPECT_STREQ(HTTPProxyCredential, c.credential) << str(c.proxy);
        EXPECT_EQ(str(args.server), "srv:5510");
    }
}

TEST_F(CommandLine, SystemProxyLookUpWithoutServerOrLibrary) {
    char out[1023];
    loadPROXYLibReset(kNoLibrary);
    GetHttpProxyServerForUrl("system://,p2:2", out, sizeof out);
    EXPECT_STREQ(out, "");  // no server to ask for
    strcpy(pszRemember_AutoServer, "a:1,,b:2");
    GetHttpProxyServerForUrl("system://,p2:2,p3:3", out, sizeof out);
    EXPECT_STREQ(out, "p2:2,p3:3");
    GetHttpProxyServerForUrl("system://", out, sizeof out);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(loadPROXYLib(), 0);  // tried once, stays unloaded
}

// ---- The direct choice and address look-up ---------------------------------------------

TEST_F(CommandLine, SelectionWithoutProxyIsTheDirectChoice) {
    char host[256] = "only:1";
    EXPECT_EQ(HTTPSelectHost(host, sizeof host, "fb:1", 1), 0);
    EXPECT_STREQ(host, "only:1");
    uint16_t up = 0, down = 0;
    qortest::Fd listener = qortest::listenLoopback(4, &up);
    qortest::Fd refusing = qortest::refusingLoopback(4, &down);
    snprintf(host, sizeof host, "127.0.0.1:%u,127.0.0.1:%u", down, up);
    EXPECT_EQ(HTTPSelectHost(host, sizeof host, "", 5), 1);
    EXPECT_EQ(std::string(host), "127.0.0.1:" + std::to_string(up));
}

TEST_F(CommandLine, ProxyAddressLookUp) {
    EXPECT_STREQ(getProxyIpAddr("127.0.0.1"), "127.0.0.1");
    EXPECT_STREQ(getProxyIpAddr("::1"), "::1");
    std::string local = getProxyIpAddr("localhost");
    EXPECT_TRUE(local == "127.0.0.1" || local == "::1") << local;
    EXPECT_STREQ(getProxyIpAddr("no-such-host.invalid"), "0.0.0.0");
    EXPECT_STREQ(getProxyIpAddr(""), "0.0.0.0");
}

}  // namespace
