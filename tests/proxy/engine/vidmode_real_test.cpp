// The video-mode state read from Xorg with the dummy driver (the one server here with
// the XFree86 video-mode extension): the gamma that xgamma set and reports, the mode
// line that xvidtune shows as current and finds among all mode lines, and the
// monitor's names from the configuration.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "engine/desktop.h"
#include "prepare_fixture.h"
#include "proxy/display/host_state.h"
#include "support/test_util.h"
#include "support/xorg_dummy.h"

namespace {

// Runs the X tools against a dummy Xorg and takes their printed output as the reference for what
// PreparedDisplay reads into qorx::scrn. The gamma must be set before PreparedDisplay is made,
// because the comparison is with the state it read. This helper drops the exit status; a tool that
// failed shows up when its output does not match the expected pattern.
std::string run(const std::string& command) {
    std::string out;
    qortest::runCommand(command, &out);
    return out;
}

TEST(VidModeReal, StateMatchesTheTools) {
    const std::string why = qortest::XorgDummy::unavailable();
    if (!why.empty()) {
        // On a CI machine a missing server is a failure, so the test can't drop out unnoticed;
        // elsewhere it is skipped.
        if (getenv("CI")) FAIL() << why;
        GTEST_SKIP() << why;
    }
    qortest::XorgDummy xorg;
    ASSERT_TRUE(xorg.start()) << xorg.log();
    // Set in this process, so the tools it starts and its own connection both find the server's
    // authority file.
    setenv("XAUTHORITY", xorg.authFile().c_str(), 1);
    const std::string env = "DISPLAY=" + xorg.display() + " ";
    // Three different values, so that swapped channels would be noticed.
    run(env + "xgamma -rgamma 1.5 -ggamma 0.8 -bgamma 2.0 2>&1");
    const std::string gamma = run(env + "xgamma 2>&1");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(gamma, m, std::regex("Red\\s+([0-9.]+), Green\\s+([0-9.]+), Blue\\s+([0-9.]+)")))
        << gamma;
    const std::string shown = run(env + "xvidtune -show 2>&1");
    std::smatch v;
    // Group 1 is the clock, 2 to 5 the horizontal timings, 6 to 9 the vertical ones, and 10 and 11
    // the sync signs.
    ASSERT_TRUE(std::regex_search(shown, v,
                                  std::regex("\"[^\"]*\"\\s+([0-9.]+)\\s+(\\d+) (\\d+) (\\d+) (\\d+)\\s+(\\d+) (\\d+) "
                                             "(\\d+) (\\d+)\\s+([+-])hsync ([+-])vsync")))
        << shown;

    qorxtest::PreparedDisplay prepared(xorg.display());
    ASSERT_TRUE(prepared.ok) << prepared.error;
    ASSERT_EQ(xdt.supportXF86VidMode, 1u);
    EXPECT_EQ(qorx::vidModeMajorVersion, 2u);
    // The tolerance is half a unit of the third decimal, enough for the rounding in the printed
    // value.
    EXPECT_NEAR(qorx::scrn.gammaRed, std::stod(m[1]), 0.0005);
    EXPECT_NEAR(qorx::scrn.gammaGreen, std::stod(m[2]), 0.0005);
    EXPECT_NEAR(qorx::scrn.gammaBlue, std::stod(m[3]), 0.0005);
    EXPECT_GT(qorx::scrn.gammaRampSize, 0u);

    const qorx::DisplayModeRec& cur = qorx::scrn.currentMode;
    char clock[32];
    // The clock is held in kHz and shown in MHz: 65000 becomes "65.00", compared as text.
    snprintf(clock, sizeof clock, "%.2f", cur.clock / 1000.0);
    EXPECT_EQ(std::string(clock), v[1].str());
    const uint32_t want[8] = {uint32_t(std::stoul(v[2])), uint32_t(std::stoul(v[3])), uint32_t(std::stoul(v[4])),
                              uint32_t(std::stoul(v[5])), uint32_t(std::stoul(v[6])), uint32_t(std::stoul(v[7])),
                              uint32_t(std::stoul(v[8])), uint32_t(std::stoul(v[9]))};
    const uint32_t got[8] = {cur.hdisplay, cur.hsyncstart, cur.hsyncend, cur.htotal,
                             cur.vdisplay, cur.vsyncstart, cur.vsyncend, cur.vtotal};
    for (int i = 0; i < 8; i++) EXPECT_EQ(got[i], want[i]) << i;
    // Flags: bit 0 +hsync, 1 -hsync, 2 +vsync, 3 -vsync.
    EXPECT_EQ(cur.flags & 3, v[10] == "+" ? 1u : 2u);
    // The shift is done before the mask. For +hsync -vsync the flags are 1 + 8 = 9: 9 & 3 is 1,
    // and 9 >> 2 & 3 is 2.
    EXPECT_EQ(cur.flags >> 2 & 3, v[11] == "+" ? 1u : 2u);
    ASSERT_GT(qorx::scrn.modeCount, 0u);
    bool listed = false;
    for (uint32_t i = 0; i < qorx::scrn.modeCount; i++) {
        const qorx::DisplayModeRec& l = qorx::scrn.modes[i];
        // One match anywhere in the list is enough. The sync start and end positions are not
        // compared.
        listed |= l.clock == cur.clock && l.hdisplay == cur.hdisplay && l.htotal == cur.htotal &&
                  l.vdisplay == cur.vdisplay && l.vtotal == cur.vtotal && l.flags == cur.flags;
    }
    EXPECT_TRUE(listed);
    ASSERT_NE(qorx::scrn.monitor.vendor, nullptr);
    EXPECT_STREQ(qorx::scrn.monitor.vendor, qortest::XorgDummy::kVendor);
    ASSERT_NE(qorx::scrn.monitor.model, nullptr);
    EXPECT_STREQ(qorx::scrn.monitor.model, qortest::XorgDummy::kModel);
    EXPECT_GE(qorx::scrn.monitor.nHsync, 1);
    EXPECT_GE(qorx::scrn.monitor.nVrefresh, 1);
}

}  // namespace
