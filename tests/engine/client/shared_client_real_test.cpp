// The shared client core as a program of its own (the probe): its link set holds no
// pixman and no Wayland client while qorc's holds pixman; without a display it ends
// as a client does; the GUI's common part leaves the window entries null; a program
// that forces the X11 back end cannot run on a Wayland desktop without an X display,
// while qorc's record opens the Wayland display.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/fake_server.h"
#include "support/gtk/gtk_rig.h"
#include "support/test_util.h"

namespace {

using namespace std::chrono_literals;

// A user's session has USER set; a test runner may not.
std::string userName() {
    const passwd* pw = getpwuid(getuid());
    return pw && pw->pw_name ? pw->pw_name : "root";
}

std::string probe() { return std::string(QOR_BINARY_DIR) + "/tests/qor_shared_client_probe"; }
std::string qorc() { return std::string(QOR_BINARY_DIR) + "/apps/qorc/qorc"; }

// The NEEDED entries of a program's dynamic section.
std::vector<std::string> needed(const std::string& program) {
    std::string out;
    EXPECT_EQ(qortest::runCommand("readelf -d " + program, &out), 0);
    std::vector<std::string> libs;
    size_t at = 0;
    while ((at = out.find("(NEEDED)", at)) != std::string::npos) {
        const size_t open = out.find('[', at), close = out.find(']', open);
        libs.push_back(out.substr(open + 1, close - open - 1));
        at = close;
    }
    return libs;
}

bool hasLib(const std::vector<std::string>& libs, const std::string& prefix) {
    for (const auto& l : libs)
        if (l.rfind(prefix, 0) == 0) return true;
    return false;
}

TEST(SharedClient, LinksNoPixmanAndNoWaylandClient) {
    const std::vector<std::string> p = needed(probe());
    ASSERT_TRUE(hasLib(p, "libgtk-3")) << "the probe is a GTK program";
    EXPECT_FALSE(hasLib(p, "libpixman-1"));
    EXPECT_FALSE(hasLib(p, "libwayland-client"));
    EXPECT_TRUE(hasLib(needed(qorc()), "libpixman-1")) << "qorc's embedded server draws with pixman";
}

TEST(SharedClient, WithoutADisplayItEndsAsAClientDoes) {
    std::string out;
    const int rc = qortest::runCommand("cd /tmp && env -u DISPLAY -u WAYLAND_DISPLAY USER=" + userName() + " " + probe() + " 2>&1", &out);
    EXPECT_EQ(rc, 1) << out;
    EXPECT_NE(out.find("Cannot open display. Exiting..."), std::string::npos) << out;
}

TEST(SharedClient, TheCommonGuiLeavesTheWindowEntriesNull) {
    std::string out;
    ASSERT_EQ(qortest::runCommand(probe() + " --entries", &out), 0);
    for (const char* windowEntry : {"SwitchScaleMode", "DestroyQORObject", "InitQORObject", "qorgtkSetRootSize",
                                    "qorgtkGetRootSize", "qorgtkIsFullScreen", "getScalingMode",
                                    "engineIsMultipleWindowMode", "copyDataToDesktop"})
        EXPECT_NE(out.find(std::string(windowEntry) + " null\n"), std::string::npos) << windowEntry << "\n" << out;
    for (const char* common : {"RunMain", "ShowMessage", "getDesktopTitle", "setShareStatus", "CreateToolBarWindow"})
        EXPECT_NE(out.find(std::string(common) + " set\n"), std::string::npos) << common << "\n" << out;
}

TEST(SharedClient, ForcedX11BackEndOnAWaylandDesktop) {
    qortest::WestonHeadless weston;
    ASSERT_TRUE(weston.start()) << weston.log();
    std::vector<std::string> env = weston.clientEnv();  // no DISPLAY
    env.push_back("USER=" + userName());

    // The forced record: GTK is told to use X11, and there is no X display.
    {
        qortest::BackgroundProgram forced;
        ASSERT_TRUE(forced.start({probe(), "--force-x11", "-server", "127.0.0.1:1"}, env));
        ASSERT_TRUE(qortest::waitUntil([&] { return !forced.running(); }, 30s)) << forced.log();
        EXPECT_NE(forced.log().find("Cannot open display. Exiting..."), std::string::npos) << forced.log();
        EXPECT_EQ(forced.exitStatus(), 1) << forced.log();
    }
    // qorc's record opens the Wayland display and goes on to connect to the server.
    qortest::FakeSessionServer server(R"([{"op":"close"}])");
    ASSERT_GT(server.port(), 0);
    qortest::BackgroundProgram plain;
    ASSERT_TRUE(plain.start({probe(), "-server", "127.0.0.1:" + std::to_string(server.port())}, env));
    const bool connected = qortest::waitUntil([&] {
        for (const auto& l : server.logLines())
            if (l.find("\"accepted\"") != std::string::npos) return true;
        return false;
    }, 30s);
    EXPECT_TRUE(connected) << plain.log();
    EXPECT_EQ(plain.log().find("Cannot open display"), std::string::npos) << plain.log();
    plain.stop();
}

}  // namespace
