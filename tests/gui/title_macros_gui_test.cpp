// The title templates: every macro with and without a configuration and TLS, the walk
// rules of the expander, the desktop title (default, classic, cut at 1000), the
// server and local addresses of a real loopback session, and the suspend description.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

#include "engine/cmdline.h"
#include "engine/proxy_manager.h"
#include "gui/gui_state.h"
#include "gui/title_macros.h"
#include "support/fake_server.h"
#include "support/notify_session.h"

namespace {

// Checks the text that title templates expand to, and the desktop title and suspend description
// made with the same macros. The inputs come from two places: the configuration passed with a
// call, and process globals such as the remembered address, proxy and target host names, GUI
// configuration and TLS flag. The fixture puts those globals in a known state before a test and
// clears them afterwards, so a test sets just what differs. Its helpers turn JSON text and C
// strings into the calls under test and hand back a std::string to compare. One test needs a live
// socket and runs a loopback session for it.
class TitleMacrosTest : public ::testing::Test {
protected:
    // The port in the remembered address is there to be dropped: "srv.example.com:5632" with
    // "DisplayNum" 7 shows as "srv.example.com:7" for @d and as "srv.example.com" for @n.
    void SetUp() override {
        strcpy(pszRemember_CommandlineHost, "srv.example.com:5632");
        guiSetProxyHostname("");
        guiSetTargetHost("target1", "10.1.2.3");
        guiCfgRootSet(cJSON_Parse("{\"DisplayNum\":7}"));
        bUseSSLDesktop = 0;
        guiProxyBuild = 0;
        // Null clears a chosen description; one left set would be returned by
        // getSuspendDescription() in place of the computed text.
        SetSuspendDescription(nullptr);
    }
    void TearDown() override {
        pszRemember_CommandlineHost[0] = 0;
        guiSetProxyHostname("");
        guiSetTargetHost("", "");
        guiCfgRootShutdown();
        bUseSSLDesktop = 0;
        guiProxyBuild = 0;
        SetSuspendDescription(nullptr);
    }

    static std::string expand(const std::string& tmpl, const char* json, PioPtr pio = nullptr) {
        cJSON* cfg = json ? cJSON_Parse(json) : nullptr;
        bstring b = bfromcstr("");
        // Assigned by length, and read back by length below, so the bytes reach the expander and
        // the comparison unchanged.
        bassignblk(b, tmpl.data(), static_cast<int>(tmpl.size()));
        expandMacros(pio, b, cfg);
        std::string out(bdata(b), blength(b));
        bdestroy(b);
        cJSON_Delete(cfg);
        return out;
    }
    // The caller owns the returned bstring and destroys it. A null result becomes "<null>", so it
    // fails as a readable mismatch instead of crashing the test.
    static std::string title(const char* json) {
        cJSON* cfg = json ? cJSON_Parse(json) : nullptr;
        bstring b = getDesktopTitle(nullptr, cfg);
        std::string out = b ? std::string(bdata(b), blength(b)) : "<null>";
        bdestroy(b);
        cJSON_Delete(cfg);
        return out;
    }
};

const char* kFull =
    "{\"UserEmail\":\"ann@example.com\",\"SuspendDescription\":\"my work\",\"XAppName\":\"xterm\","
    "\"UserLoginName\":\"ann\",\"Type\":0,\"SendProxyHostnameToDesktop\":0}";

// Several macros fall back in steps. @E takes "SuspendDescription" ("my work"), then "XAppName"
// when that is empty ("gedit"), then "default". @h gives the server's name when
// "SendProxyHostnameToDesktop" is 0 or "0", and the target when it is 1. @x is empty when "Type"
// is 2 or true, even with an "XAppName" present.
TEST_F(TitleMacrosTest, EveryMacroWithAndWithoutConfigurationAndTls) {
    struct Row {
        const char* tmpl;
        const char* cfg;
        int tls;
        const char* want;
    } rows[] = {
        {"@#", nullptr, 0, ":7"},
        {"@A|@a", nullptr, 0, "???|???"},
        {"@C", nullptr, 0, "???"},
        {"@D|@d", nullptr, 0, "srv.example.com:7|srv.example.com:7"},
        {"@E", nullptr, 0, "default"},
        {"@e", kFull, 0, "my work"},
        {"@E", "{\"SuspendDescription\":\"\",\"XAppName\":\"gedit\"}", 0, "gedit"},
        {"@E", "{\"SuspendDescription\":5}", 0, "default"},
        {"@H", nullptr, 0, "target1"},
        {"@h", kFull, 0, "srv.example.com"},
        {"@h", "{\"SendProxyHostnameToDesktop\":\"0\"}", 0, "srv.example.com"},
        {"@h", "{\"SendProxyHostnameToDesktop\":1}", 0, "target1"},
        {"@I", nullptr, 0, "10.1.2.3"},
        {"@i", kFull, 0, "???"},
        {"@M|@m", kFull, 0, "ann@example.com|ann@example.com"},
        {"[@M]", nullptr, 0, "[]"},
        {"@N|@n", nullptr, 0, "srv.example.com|srv.example.com"},
        {"@S|@s", nullptr, 0, "[Not Secure]|[Not Secure]"},
        {"<@S>", nullptr, 1, "<>"},
        {"@U", nullptr, 0, "user"},
        {"@u", kFull, 0, "ann"},
        {"@X", nullptr, 0, "default"},
        {"@x", kFull, 0, "xterm"},
        {"[@x]", "{\"Type\":2,\"XAppName\":\"xterm\"}", 0, "[]"},
        {"[@x]", "{\"Type\":true,\"XAppName\":\"xterm\"}", 0, "[]"},
        // The walk: unknown letters, a trailing '@', "@@", "@,", high bytes.
        {"a@qb", nullptr, 0, "ab"},
        {"@q", nullptr, 0, ""},
        {"ab@", nullptr, 0, "ab@"},
        {"@@", nullptr, 0, "@"},
        {"@@u", nullptr, 0, "@u"},
        {"a@,b", nullptr, 0, "a,b"},
        {"@\xC3\xA9t\xC3\xA9", nullptr, 0, "\xC3\xA9t\xC3\xA9"},
        {"@", nullptr, 0, "@"},
        {"u", nullptr, 0, "u"},
        {"", nullptr, 0, ""},
    };
    for (const Row& r : rows) {
        // The TLS state is a global that @S reads, not part of the passed configuration, so it is
        // set afresh for each row.
        bUseSSLDesktop = r.tls;
        EXPECT_EQ(expand(r.tmpl, r.cfg), r.want) << r.tmpl << " cfg " << (r.cfg ? r.cfg : "none");
    }
}

// Without a remembered address the server's host name stands in for it; a GUI
// configuration without "DisplayNum" gives 1.
TEST_F(TitleMacrosTest, ServerHostNameStandsInForTheAddress) {
    pszRemember_CommandlineHost[0] = 0;
    guiSetProxyHostname("gw.example.org");
    // This replaces the configuration from SetUp, whose "DisplayNum" of 7 would otherwise show in
    // @d.
    guiCfgRootSet(nullptr);
    EXPECT_EQ(expand("@d @n @h", "{\"SendProxyHostnameToDesktop\":0}"),
              "gw.example.org:1 gw.example.org gw.example.org");
}

// A missing, empty or non-string "CustomTitle" gives the default title. Under TLS its leading @S
// expands to nothing but the space after it stays, hence " srv.example.com:7". "@z" or "@Z"
// selects the classic title only as the whole template: in "@zz" the unknown macro is dropped and
// "z" remains.
TEST_F(TitleMacrosTest, DesktopTitle) {
    const std::string product = " - Quillo Dravel Client";
    struct Row {
        const char* cfg;
        int tls;
        std::string want;
    } rows[] = {
        {nullptr, 0, "[Not Secure] srv.example.com:7 - default - user" + product},
        {"{\"CustomTitle\":\"\",\"XAppName\":\"xterm\",\"UserLoginName\":\"ann\"}", 0,
         "[Not Secure] srv.example.com:7 - xterm - ann" + product},
        {"{\"CustomTitle\":7}", 1, " srv.example.com:7 - default - user" + product},
        {"{\"CustomTitle\":\"@u on @n\",\"UserLoginName\":\"ann\"}", 1, "ann on srv.example.com" + product},
        // The classic title: the display of the passed configuration.
        {"{\"CustomTitle\":\"@z\",\"DisplayNum\":3,\"XAppName\":\"xterm\"}", 0,
         "[Not Secure] srv.example.com:3 - xterm - user - Quillo Dravel Client"},
        {"{\"CustomTitle\":\"@Z\",\"UserLoginName\":\"ann\"}", 1,
         "srv.example.com:1 - default - ann - Quillo Dravel Client"},
        {"{\"CustomTitle\":\"@zz\"}", 1, "z" + product},
    };
    for (const Row& r : rows) {
        bUseSSLDesktop = r.tls;
        EXPECT_EQ(title(r.cfg), r.want) << (r.cfg ? r.cfg : "none");
    }
    // The remembered address is still set here, yet the classic title takes the proxy host name
    // and shows it without a display number.
    guiSetProxyHostname("gw.example.org");
    bUseSSLDesktop = 1;
    EXPECT_EQ(title("{\"CustomTitle\":\"@z\"}"), "gw.example.org - default - user - Quillo Dravel Client");
}

TEST_F(TitleMacrosTest, LongTitleIsCut) {
    const std::string product = " - Quillo Dravel Client";
    std::string app(1500, 'a');
    const std::string cfg = "{\"CustomTitle\":\"@x\",\"XAppName\":\"" + app + "\"}";
    // The cut applies to the expanded text before the product name is added: 997 characters and
    // "..." make 1000, and the suffix follows in full.
    EXPECT_EQ(title(cfg.c_str()), std::string(997, 'a') + "..." + product);
    // 1000 characters are kept whole.
    app.resize(1000);
    const std::string cfg2 = "{\"CustomTitle\":\"@x\",\"XAppName\":\"" + app + "\"}";
    EXPECT_EQ(title(cfg2.c_str()), app + product);
}

// @A and @C of a real loopback session are the two ends of its socket.
TEST_F(TitleMacrosTest, AddressesOfALoopbackSession) {
    qortest::FakeSessionServer server("[{\"op\":\"drain\",\"timeout\":30}]");
    ASSERT_GT(server.port(), 0);
    qortest::NotifySession session(server.port());
    ASSERT_TRUE(session.ok());
    // Reads an end's address from the socket itself, so the expected text does not depend on the
    // expander. The storage fits both address families, since the loopback connection may be IPv4
    // or IPv6.
    auto endText = [](int fd, bool peer) {
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        if ((peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len)
                  : getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len)) != 0)
            return std::string("error");
        char buf[INET6_ADDRSTRLEN] = {};
        if (ss.ss_family == AF_INET)
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&ss)->sin_addr, buf, sizeof buf);
        else
            inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr, buf, sizeof buf);
        return std::string(buf);
    };
    const int fd = session.pio()->sio.sock;
    EXPECT_EQ(expand("@A|@C", nullptr, session.pio()), endText(fd, true) + "|" + endText(fd, false));
    EXPECT_EQ(expand("@i", "{\"SendProxyHostnameToDesktop\":0}", session.pio()), endText(fd, true));
    // The client's end is closed before the wait, so the server is not asked to finish while the
    // session still holds the connection.
    session.closeSocket();
    server.wait(std::chrono::seconds(30));
}

// The target is named only when it adds something: an empty one, "[Multiple]", one equal to the
// remembered address, or a "windowsapp" or "windowsdirect" start leaves just "default on
// srv.example.com:7". The separator is "?" normally and a UTF-8 arrow when guiProxyBuild is set. A
// non-empty "DefaultSuspendDescription" is used as the template instead.
TEST_F(TitleMacrosTest, SuspendDescription) {
    struct Row {
        const char* guiCfg;
        const char* target;
        int proxyBuild;
        const char* want;
    } rows[] = {
        {"{\"DisplayNum\":7,\"XAppName\":\"xterm\"}", "target1", 0, "xterm ? target1 on srv.example.com:7"},
        {"{\"DisplayNum\":7,\"XAppName\":\"xterm\"}", "target1", 1,
         "xterm \xE2\x86\x92 target1 on srv.example.com:7"},
        {"{\"DisplayNum\":7}", "", 0, "default on srv.example.com:7"},
        {"{\"DisplayNum\":7}", "[Multiple]", 0, "default on srv.example.com:7"},
        {"{\"DisplayNum\":7}", "srv.example.com:5632", 0, "default on srv.example.com:7"},
        {"{\"DisplayNum\":7,\"StartMethod\":\"windowsapp\"}", "target1", 0, "default on srv.example.com:7"},
        {"{\"DisplayNum\":7,\"StartMethod\":\"windowsdirect\"}", "target1", 0, "default on srv.example.com:7"},
        {"{\"DisplayNum\":7,\"DefaultSuspendDescription\":\"@u at @d\",\"UserLoginName\":\"ann\"}", "target1",
         0, "ann at srv.example.com:7"},
        {"{\"DisplayNum\":7,\"DefaultSuspendDescription\":\"\"}", "target1", 0,
         "default ? target1 on srv.example.com:7"},
    };
    for (const Row& r : rows) {
        // The description is computed from the GUI configuration, target and build flag together,
        // so all three are set before it is asked for.
        guiCfgRootSet(cJSON_Parse(r.guiCfg));
        guiSetTargetHost(r.target, "");
        guiProxyBuild = r.proxyBuild;
        const char* d = getSuspendDescription();
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(d, r.want) << r.guiCfg << " target " << r.target;
    }
    // A chosen description is returned as it stands, macros and all.
    SetSuspendDescription("keep @u @@");
    EXPECT_STREQ(getSuspendDescription(), "keep @u @@");
    SetSuspendDescription("");
    // An empty description counts as none, so the text is computed again from the state the last
    // row left: target1, no proxy build and an empty "DefaultSuspendDescription".
    EXPECT_STREQ(getSuspendDescription(), "default ? target1 on srv.example.com:7");
}

}  // namespace
