// The monitor layout over the RANDR outputs of the dummy-driver Xorg, with the host
// display prepared as engine start prepares it and the monitors queried and selected
// as the negotiation does: two 1920 x 1080 outputs side by side spanned full screen,
// and 1920 x 1080 beside 1280 x 1024 without the span rule.  No window manager runs,
// so each usable area is its monitor (the probes' waits do not sleep here).
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <string>
#include <vector>

#include "engine/desktop.h"
#include "engine/window_cfg.h"
#include "engine/xconfig.h"
#include "prepare_fixture.h"
#include "proxy/display/desktop_changes.h"
#include "proxy/display/fullscreen.h"
#include "proxy/display/host_clock.h"
#include "proxy/display/monitor_layout.h"
#include "proxy/display/monitors.h"
#include "support/xorg_dummy.h"

namespace {

struct Layout {
    int32_t fullWidth, fullHeight;
    std::vector<uint32_t> spanned;  // top, bottom, left, right
    int monitors;
    uint32_t leftmost, rightmost;   // the list's indexes of the monitors at x 0 and x 1920
};

Layout layoutOf(const std::string& display, const std::string& config) {
    qorxtest::PreparedDisplay prepared(display);
    EXPECT_TRUE(prepared.ok) << prepared.error;
    XCONFIGsetRoot(cJSON_Parse(config.c_str()));
    XCONFIGload();
    xdt.multiMonitor = 1;
    qorx::hostSleepMs = [](int) {};
    qorx::measureFrameExtents();  // the root sizes the search starts from
    qorx::queryHostMonitors();
    cfg.mode[CFG_MODE_SINGLE].UseAllMonitors = 1;
    cfg.mode[CFG_MODE_MULTIPLE].UseAllMonitors = 1;
    qorx::selectHostMonitors(CFG_MODE_SINGLE, "SWMMonitorToUse");
    qorx::selectHostMonitors(CFG_MODE_MULTIPLE, "MonitorToUse");
    qorx::updateMonitorLayoutForNegotiation();
    const uint32_t* f = qorx::fullScreenState.fullScreenMonitors;
    Layout l{qorx::monitorLayout.fullScreenWidth, qorx::monitorLayout.fullScreenHeight, {f[0], f[1], f[2], f[3]},
             xdt.xineramaMonitors, 99, 99};
    for (int i = 0; i < xdt.xineramaMonitors; i++) {
        if (xdt.xineramaMonitor[i].x_org == 0) l.leftmost = static_cast<uint32_t>(i);
        if (xdt.xineramaMonitor[i].x_org == 1920) l.rightmost = static_cast<uint32_t>(i);
    }
    EXPECT_EQ(cfg.fs.width, l.fullWidth);
    qorx::hostSleepMs = qorx::hostSleepMsDefault;
    qorx::resetMonitorLayout();
    qorx::fullScreenState = qorx::FullScreenState{};
    qorx::clearHostMonitors();
    XCONFIGsetRoot(nullptr);
    XCONFIGload();
    return l;
}

TEST(MonitorLayoutXorg, OutputsSideBySideSpanTheScreenOrTheLargestBox) {
    const std::string why = qortest::XorgDummy::unavailable();
    if (!why.empty()) {
        if (getenv("CI")) FAIL() << why;
        GTEST_SKIP() << why;
    }
    const cfgRec savedCfg = cfg;
    qortest::XorgDummy xorg;
    ASSERT_TRUE(xorg.start()) << xorg.log();
    setenv("XAUTHORITY", xorg.authFile().c_str(), 1);

    ASSERT_TRUE(xorg.setOutputs({{0, 1920, 1080, 0, 0}, {1, 1920, 1080, 1920, 0, true}}));
    Layout l = layoutOf(xorg.display(), R"({"MultipleWindowMode": 0, "FullScreen": 1, "XineramaSingleWindowMode": 1})");
    EXPECT_EQ(l.monitors, 2);
    EXPECT_EQ(l.fullWidth, 3840);
    EXPECT_EQ(l.fullHeight, 1080);
    // The list is in the server's CRTC order; all four sides span from the first.
    EXPECT_EQ(l.spanned, (std::vector<uint32_t>{0, 0, l.leftmost, l.rightmost}));
    EXPECT_NE(l.leftmost, l.rightmost);

    ASSERT_TRUE(xorg.setOutputs({{0, 1920, 1080, 0, 0}, {1, 1280, 1024, 1920, 0}}));
    l = layoutOf(xorg.display(), R"({"MultipleWindowMode": 0, "FullScreen": 1, "XineramaSingleWindowMode": 0})");
    EXPECT_EQ(l.monitors, 2);
    EXPECT_EQ(l.fullWidth, 3200);
    EXPECT_EQ(l.fullHeight, 1024);
    cfg = savedCfg;
}

}  // namespace
