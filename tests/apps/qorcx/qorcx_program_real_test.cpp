// The qorcx program as a user starts it: its link set holds no pixman and no Wayland
// client (readelf), and a configuration that links the device layer into it fails;
// "-h" prints the usage text and ends with status 1 before any connection; without an
// X display it ends as a client does, also when GTK is told to use a Wayland display
// that exists, while qorc, whose GTK chooses its back end, opens that Wayland display.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/cmdline.h"
#include "qorcx_run.h"
#include "support/fake_server.h"
#include "support/gtk/gtk_rig.h"
#include "support/test_util.h"
#include "support/xvfb_server.h"

namespace {

using namespace std::chrono_literals;
using qorcxtest::qorcPath;
using qorcxtest::qorcxPath;
using qortest::FakeSessionServer;
using qortest::TempDir;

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

bool connected(const FakeSessionServer& s) {
    for (const auto& l : s.logLines())
        if (l.find("\"accepted\"") != std::string::npos) return true;
    return false;
}

TEST(QorcxProgram, LinksNoPixmanAndNoWaylandClient) {
    const std::vector<std::string> p = needed(qorcxPath());
    ASSERT_TRUE(hasLib(p, "libgtk-3")) << "qorcx is a GTK program";
    ASSERT_TRUE(hasLib(p, "libxcb.so")) << "qorcx draws through its own X connection";
    EXPECT_FALSE(hasLib(p, "libpixman-1"));
    EXPECT_FALSE(hasLib(p, "libwayland-client"));
    EXPECT_TRUE(hasLib(needed(qorcPath()), "libpixman-1")) << "qorc's embedded server draws with pixman";
}

// The project configured once more, with qorc's device layer linked into qorcx: the
// configuration fails and names the chain.
TEST(QorcxProgram, LinkingTheDeviceLayerFailsTheConfiguration) {
    TempDir build;
    std::string out;
    const int rc = qortest::runCommand("cmake -S " + qortest::sourcePath("") + " -B " + build.path() +
                                           " -G Ninja -DQOR_TESTS=OFF -DQOR_FUZZ=OFF -DQOR_BENCH=OFF"
                                           " -DQOR_QORCX_EXTRA_LIBS=qor_ddx 2>&1",
                                       &out);
    EXPECT_NE(rc, 0) << out;
    std::string joined;
    for (char c : out) joined += c == '\n' ? ' ' : c;
    EXPECT_NE(joined.find("link rule broken: qorcx must not link"), std::string::npos) << out;
    EXPECT_NE(joined.find("qorcx -> qor_ddx"), std::string::npos) << out;
}

TEST(QorcxProgram, HelpPrintsTheUsageAndEndsBeforeAnyConnection) {
    qortest::XvfbServer xvfb;
    ASSERT_TRUE(xvfb.start({"-noreset"})) << xvfb.log();
    FakeSessionServer fake(R"([{"op":"setup"}])");
    ASSERT_GT(fake.port(), 0);
    TempDir home;
    const qortest::ProgramRun r =
        qortest::runToEnd(qorcxPath(), {"-h", "-server", "127.0.0.1:" + std::to_string(fake.port())},
                          qorcxtest::runEnv(home, xvfb.display()), home.path());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, std::string(kQorUsage) + "\n");
    EXPECT_FALSE(connected(fake)) << r.err;
}

TEST(QorcxProgram, WithoutAnXDisplayItEndsAsAClientDoes) {
    qortest::WestonHeadless weston;
    ASSERT_TRUE(weston.start()) << weston.log();
    FakeSessionServer fake(R"([{"op":"setup"}])");
    ASSERT_GT(fake.port(), 0);
    const std::string server = "127.0.0.1:" + std::to_string(fake.port());
    struct Case {
        const char* name;
        bool wayland;  // a Wayland display exists and GTK is told to use it
    };
    for (const Case c : {Case{"no display at all", false}, Case{"GDK_BACKEND=wayland on weston", true}}) {
        SCOPED_TRACE(c.name);
        TempDir home;
        std::vector<std::string> env = qorcxtest::runEnv(home, "");
        if (c.wayland) {
            for (const std::string& e : weston.clientEnv()) env.push_back(e);
            env.push_back("GDK_BACKEND=wayland");
        }
        const qortest::ProgramRun r = qortest::runToEnd(qorcxPath(), {"-server", server}, env, home.path());
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("Cannot open display. Exiting...\n"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(connected(fake));

    // qorc on the same Wayland display opens it and goes on to connect.
    FakeSessionServer other(R"([{"op":"close"}])");
    ASSERT_GT(other.port(), 0);
    TempDir home;
    std::vector<std::string> env = qorcxtest::runEnv(home, "");
    for (const std::string& e : weston.clientEnv()) env.push_back(e);
    qortest::BackgroundProgram plain;
    ASSERT_TRUE(plain.start({qorcPath(), "-server", "127.0.0.1:" + std::to_string(other.port())}, env));
    EXPECT_TRUE(qortest::waitUntil([&] { return connected(other); }, 30s)) << plain.log();
    EXPECT_EQ(plain.log().find("Cannot open display"), std::string::npos) << plain.log();
    plain.stop();
}

}  // namespace
