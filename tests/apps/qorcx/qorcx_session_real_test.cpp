// A session of the qorcx program against the scripted server on Xvfb with openbox, as
// a user starts it: the device is registered, the main window carries the session's
// title and the client's class hint, and the program ends with status 0 when the
// server ends the session; the same when GTK is told to use a Wayland display.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "qorcx_run.h"
#include "support/fake_server.h"
#include "support/gtk/gtk_rig.h"
#include "support/http_proxy.h"
#include "support/session_scripts.h"
#include "support/test_util.h"
#include "support/xvfb_server.h"

namespace {

using namespace std::chrono_literals;
using qorcxtest::logged;
using qortest::BackgroundProgram;
using qortest::FakeSessionServer;
using qortest::TempDir;

std::string run(const std::string& display, const std::string& command) {
    std::string out;
    qortest::runCommand("DISPLAY=" + display + " " + command + " 2>/dev/null", &out);
    return out;
}

class QorcxSession : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        xvfb_ = new qortest::XvfbServer;
        if (!xvfb_->start({"-noreset"})) return;
        wm_ = new BackgroundProgram;
        if (!wm_->start({"openbox", "--sm-disable"}, {"DISPLAY=" + xvfb_->display()})) return;
        wmUp_ = qortest::waitUntil(
            [] { return run(xvfb_->display(), "xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") !=
                        std::string::npos; },
            30s);
    }
    static void TearDownTestSuite() {
        delete wm_;
        wm_ = nullptr;
        delete xvfb_;
        xvfb_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(wmUp_) << "Xvfb with openbox did not start"; }
    static const std::string& display() { return xvfb_->display(); }

    static qortest::XvfbServer* xvfb_;
    static BackgroundProgram* wm_;
    static bool wmUp_;
};
qortest::XvfbServer* QorcxSession::xvfb_ = nullptr;
BackgroundProgram* QorcxSession::wm_ = nullptr;
bool QorcxSession::wmUp_ = false;

TEST_F(QorcxSession, RunsOnTheXDisplayAndEndsWithTheServer) {
    for (const bool waylandAsked : {false, true}) {
        SCOPED_TRACE(waylandAsked ? "GDK_BACKEND=wayland" : "GDK_BACKEND unset");
        TempDir home, until;
        const std::string shot = until.file("done");
        const std::string script = qorcxtest::demoScript("--until-file " + shot + " --serve-for 60");
        ASSERT_FALSE(script.empty());
        FakeSessionServer fake(script);
        ASSERT_GT(fake.port(), 0);
        std::vector<std::string> env = qorcxtest::runEnv(home, display());
        env.push_back(waylandAsked ? "GDK_BACKEND=wayland" : "GDK_BACKEND");
        std::vector<std::string> argv = {qorcxtest::qorcxPath()};
        for (const std::string& a : qorcxtest::demoArgs(fake)) argv.push_back(a);
        BackgroundProgram client;
        ASSERT_TRUE(client.start(argv, env));

        // The main window: the client's class hint, the session's title.
        std::string ids;
        ASSERT_TRUE(qortest::waitUntil(
            [&] {
                ids = run(display(), "xdotool search --onlyvisible --classname '^qorc$'");
                return !ids.empty() || !client.running();
            },
            60s));
        ASSERT_FALSE(ids.empty()) << client.log();
        const std::string id = ids.substr(0, ids.find('\n'));
        EXPECT_NE(run(display(), "xprop -id " + id + " WM_CLASS").find("\"qorc\", \"Quillo Dravel\""),
                  std::string::npos);
        EXPECT_NE(run(display(), "xprop -id " + id + " _NET_WM_NAME")
                      .find("127.0.0.1:1 - Demo desktop - demo - Quillo Dravel Client\""),
                  std::string::npos)
            << run(display(), "xprop -id " + id + " _NET_WM_NAME");
        // The device registration follows the negotiation and may come after the
        // main window is shown on a loaded machine.
        EXPECT_TRUE(qortest::waitUntil(
            [&] { return logged(fake, "{\"request\": {\"major\": 128, \"minor\": 2,"); }, 30s))
            << "RegisterDevice";
        // The client context of the TLS library was made: the session runs over TLS.
        EXPECT_TRUE(logged(fake, "{\"session_tls\""));

        // The server ends the session; the program ends with status 0.
        ASSERT_TRUE(qortest::writeFile(shot, ""));
        ASSERT_TRUE(qortest::waitUntil([&] { return !client.running(); }, 60s)) << client.log();
        EXPECT_EQ(client.exitStatus(), 0) << client.log();
        EXPECT_EQ(fake.wait(), 0);
        EXPECT_TRUE(logged(fake, "{\"closed\"")) << client.log();
    }
}

}  // namespace

// The server drops the first session after ClientReady with both reconnect switches
// on: qorcx shows the reconnect window (its reason from "nmcli", which matches
// nothing here, and no clock jump), connects again with the first session's token
// and ends with status 0 when the second session ends.
TEST_F(QorcxSession, ADroppedSessionIsResumedOnASecondConnection) {
    const auto session = qortest::droppedSessionScript;
    FakeSessionServer fake(R"({"connections": [)" +
                           session(R"({"AutoReconnect":1,"CrashRecovery":1,"AutoReconnectToken":"tok-9"})") + "," +
                           session(R"({"AutoReconnect":0,"AutoReconnectToken":"tok-10","LogLevel":3})") + "]}");
    ASSERT_GT(fake.port(), 0);
    TempDir home, bin;
    ASSERT_TRUE(qortest::writeFile(bin.file("nmcli"),
                                   "#!/bin/sh\nprintf 'DEVICE  TYPE      STATE      CONNECTION\\n"
                                   "eth0    ethernet  connected  wired\\n'\n"));
    ASSERT_EQ(chmod(bin.file("nmcli").c_str(), 0755), 0);
    std::vector<std::string> env = qorcxtest::runEnv(home, display());
    env.push_back("PATH=" + bin.path() + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"));
    BackgroundProgram client;
    ASSERT_TRUE(client.start({qorcxtest::qorcxPath(), "-server", "127.0.0.1:" + std::to_string(fake.port())}, env));

    // The reconnect window, between the two sessions.
    EXPECT_TRUE(qortest::waitUntil(
        [&] { return !run(display(), "xdotool search --name '^Quillo Dravel Client - 127.0.0.1'").empty(); }, 60s))
        << client.log();
    ASSERT_TRUE(qortest::waitUntil([&] { return !client.running(); }, 90s)) << client.log();
    EXPECT_EQ(client.exitStatus(), 0) << client.log();
    ASSERT_EQ(fake.wait(), 0);
    std::vector<std::string> setups;
    bool reasonLogged = false;
    for (const std::string& l : fake.logLines()) {
        if (l.rfind("{\"setup\"", 0) == 0) setups.push_back(l);
        if (l.find("reason: Reason: unknown") != std::string::npos) reasonLogged = true;
    }
    ASSERT_EQ(setups.size(), 2u) << client.log();
    EXPECT_NE(setups[0].find("\"auth\": \"MAMUWKPFA\""), std::string::npos) << setups[0];
    EXPECT_NE(setups[1].find("\"auth\": \"MAMUWKPFAtok-9\""), std::string::npos) << setups[1];
    EXPECT_TRUE(reasonLogged) << "the loss's reason reaches the server's log with the next session";
}

// The server chosen through two chained proxies, the second asking for a login that
// qorcx was not given: the user types it into the entry dialog and the second proxy
// builds the tunnel to the candidate; with Escape instead the choice is made directly,
// and of a dead and a live candidate the live one is taken.
TEST_F(QorcxSession, ChainedProxiesWithALoginTypedByTheUser) {
    qortest::HttpProxy first(qortest::HttpProxy::Tinyproxy), second(qortest::HttpProxy::Tinyproxy);
    ASSERT_TRUE(first.start()) << first.log();
    ASSERT_TRUE(second.start("alice", "s3cret")) << second.log();
    const std::string dead = "127.0.0.1:" + std::to_string(qortest::unusedLoopbackPort());
    struct Row {
        const char* name;
        const char* keys;  // typed into the entry dialog
        bool typed;        // a login: the tunnel goes through the second proxy
    };
    for (const Row r : {Row{"login typed", "type --delay 10 alice key Tab type --delay 10 s3cret key alt+o", true},
                        Row{"Escape", "key Escape", false}}) {
        SCOPED_TRACE(r.name);
        FakeSessionServer fake(R"([{"op":"drain","timeout":60}])");
        ASSERT_GT(fake.port(), 0);
        const std::string live = "127.0.0.1:" + std::to_string(fake.port());
        TempDir home;
        std::vector<std::string> env = qorcxtest::runEnv(home, display());
        env.push_back("QOR_PROXY=http://" + first.address() + ",http://" + second.address());
        env.push_back("QOR_PROXY_CRED");
        BackgroundProgram client;
        const std::string candidates = r.typed ? live + "," + live : dead + "," + live;
        ASSERT_TRUE(client.start({qorcxtest::qorcxPath(), "-server", candidates}, env));
        std::string dialog;
        ASSERT_TRUE(qortest::waitUntil(
            [&] {
                dialog = run(display(), "xdotool search --onlyvisible --name '^Authentication Required$'");
                return !dialog.empty() || !client.running();
            },
            60s))
            << client.log();
        ASSERT_FALSE(dialog.empty()) << client.log();
        const std::string id = dialog.substr(0, dialog.find('\n'));
        EXPECT_NE(run(display(), "xprop -id " + id + " WM_CLASS").find("\"qorc\", \"Quillo Dravel\""),
                  std::string::npos);
        run(display(), "xdotool windowactivate --sync " + id + " " + r.keys);
        if (r.typed) {
            EXPECT_TRUE(second.waitLog("CONNECT " + live, 30s)) << second.accessLog() << client.log();
        } else {
            // The direct choice: the live candidate, reached without a proxy.
            EXPECT_TRUE(qortest::waitUntil([&] { return logged(fake, "{\"accepted\""); }, 30s)) << client.log();
            EXPECT_EQ(second.accessLog().find("CONNECT " + live), std::string::npos) << second.accessLog();
        }
        client.stop();
    }
}
