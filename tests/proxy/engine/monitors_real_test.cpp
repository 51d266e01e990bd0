// The host monitor layout on real servers: Xvfb's one screen-sized monitor without
// millimetres; Xvfb with XINERAMA and no RANDR over two screens; the dummy Xorg with
// three outputs, the second primary, compared with xrandr, in two round trips with
// the output and CRTC queries pipelined between them.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "engine/desktop.h"
#include "prepare_fixture.h"
#include "proxy/display/monitors.h"
#include "support/test_util.h"
#include "support/xorg_dummy.h"
#include "proxy/display/xio_connection.h"
#include "support/xvfb_server.h"

namespace {

using Monitor = std::tuple<int, int, int, int, int, int, int>;  // x, y, w, h, mm w, mm h, primary

std::vector<Monitor> queried(const std::string& display) {
    qorxtest::PreparedDisplay prepared(display);
    EXPECT_TRUE(prepared.ok) << prepared.error;
    qorx::queryHostMonitors();
    std::vector<Monitor> out;
    for (int i = 0; i < xdt.xineramaMonitors; i++) {
        const XineramaScreenInfo& m = xdt.xineramaMonitor[i];
        out.emplace_back(m.x_org, m.y_org, m.width, m.height, m.widthMM, m.heightMM, m.primary);
    }
    qorx::clearHostMonitors();
    std::sort(out.begin(), out.end());
    return out;
}

// xrandr's monitors with the outputs' own millimetres (--listmonitors gives sizes
// made up from the resolution where an output reports none).
std::vector<Monitor> xrandrMonitors(const std::string& display, const std::string& auth) {
    const std::string env = "XAUTHORITY=" + auth + " xrandr -d " + display;
    std::string list, query;
    qortest::runCommand(env + " --listmonitors", &list);
    qortest::runCommand(env + " --query", &query);
    std::vector<Monitor> out;
    const std::regex monitor(R"(\d+: \+(\*?)(\S+) (\d+)/\d+x(\d+)/\d+([+-]\d+)([+-]\d+))");
    for (std::sregex_iterator it(list.begin(), list.end(), monitor), end; it != end; ++it) {
        const std::smatch& m = *it;
        int mmw = 0, mmh = 0;
        const std::regex output("\n" + m[2].str() + R"( connected[^\n]* (\d+)mm x (\d+)mm)");
        std::smatch o;
        if (std::regex_search(query, o, output)) {
            mmw = std::stoi(o[1]);
            mmh = std::stoi(o[2]);
        }
        out.emplace_back(std::stoi(m[5]), std::stoi(m[6]), std::stoi(m[3]), std::stoi(m[4]), mmw, mmh,
                         m[1].length() ? 1 : 0);
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(HostMonitorsReal, XvfbHasOneMonitorWithoutMillimetres) {
    qortest::XvfbServer x;
    qortest::XvfbAccess access;
    access.authority = true;
    ASSERT_TRUE(x.startWith(access, {"-noreset", "-screen", "0", "1600x900x24"}));
    setenv("XAUTHORITY", x.authFile().c_str(), 1);
    const std::vector<Monitor> got = queried(x.display());
    EXPECT_EQ(got, (std::vector<Monitor>{{0, 0, 1600, 900, 0, 0, 1}}));
    const std::vector<Monitor> tool = xrandrMonitors(x.display(), x.authFile());
    ASSERT_EQ(tool.size(), 1u);
    EXPECT_EQ(std::get<2>(tool[0]), 1600);
    EXPECT_EQ(std::get<3>(tool[0]), 900);
}

// Without RANDR the screens of XINERAMA are asked for their list.
TEST(HostMonitorsReal, XineramaWithoutRandrGivesBothScreens) {
    qortest::XvfbServer x;
    qortest::XvfbAccess access;
    access.authority = true;
    ASSERT_TRUE(x.startWith(access, {"-noreset", "+xinerama", "-extension", "RANDR", "-screen", "0", "800x600x24", "-screen", "1",
                                     "640x480x24"}));
    setenv("XAUTHORITY", x.authFile().c_str(), 1);
    // The heads as xdpyinfo reads them (Xvfb puts every screen at the origin).
    std::string info;
    qortest::runCommand("DISPLAY=" + x.display() + " xdpyinfo -ext XINERAMA", &info);
    std::vector<Monitor> heads;
    const std::regex head(R"(head #(\d+): (\d+)x(\d+) @ (-?\d+),(-?\d+))");
    for (std::sregex_iterator it(info.begin(), info.end(), head), end; it != end; ++it)
        heads.emplace_back(std::stoi((*it)[4]), std::stoi((*it)[5]), std::stoi((*it)[2]), std::stoi((*it)[3]), 0, 0,
                           (*it)[1] == "0" ? 1 : 0);
    std::sort(heads.begin(), heads.end());
    ASSERT_EQ(heads.size(), 2u) << info;
    EXPECT_EQ(queried(x.display()), heads);
}

TEST(HostMonitorsReal, DummyXorgThreeOutputsTheSecondPrimary) {
    const std::string why = qortest::XorgDummy::unavailable();
    if (!why.empty()) {
        if (getenv("CI")) FAIL() << why;
        GTEST_SKIP() << why;
    }
    qortest::XorgDummy xorg;
    ASSERT_TRUE(xorg.start()) << xorg.log();
    ASSERT_TRUE(xorg.setOutputs({{0, 1280, 1024, 0, 0}, {1, 1024, 768, 1280, 0, true}, {2, 800, 600, 0, 1024}}));
    setenv("XAUTHORITY", xorg.authFile().c_str(), 1);
    const std::vector<Monitor> tool = xrandrMonitors(xorg.display(), xorg.authFile());
    EXPECT_EQ(tool, (std::vector<Monitor>{{0, 0, 1280, 1024, 0, 0, 0}, {0, 1024, 800, 600, 0, 0, 0},
                                          {1280, 0, 1024, 768, 0, 0, 1}}));

    EXPECT_EQ(queried(xorg.display()), tool);

    // The cost: two waits, the output and CRTC queries written between them without
    // one (a wrapped send-and-wait counts the waits).
    qorxtest::PreparedDisplay prepared(xorg.display());
    ASSERT_TRUE(prepared.ok) << prepared.error;
    static uint8_t* (*realWait)(qorx::XioConnection*, const void*, int32_t);
    static int waits, queries;
    static int32_t (*realSend)(qorx::XioConnection*, const void*, int32_t);
    waits = queries = 0;
    realWait = qorx::gpXio->sendWait;
    realSend = qorx::gpXio->send;
    qorx::gpXio->sendWait = [](qorx::XioConnection* c, const void* req, int32_t n) {
        waits++;
        return realWait(c, req, n);
    };
    qorx::gpXio->send = [](qorx::XioConnection* c, const void* req, int32_t n) {
        const uint8_t minor = n > 1 ? static_cast<const uint8_t*>(req)[1] : 0;
        queries += minor == 9 || minor == 20;
        return realSend(c, req, n);
    };
    qorx::queryHostMonitors();
    qorx::gpXio->sendWait = realWait;
    qorx::gpXio->send = realSend;
    EXPECT_EQ(xdt.xineramaMonitors, 3);
    qorx::clearHostMonitors();
    EXPECT_EQ(waits, 2);
    EXPECT_GE(queries, 3 + 3);  // every output of the driver, every CRTC
}

}  // namespace
