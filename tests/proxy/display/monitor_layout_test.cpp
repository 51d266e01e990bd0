// The monitor layout worked out from monitor lists made here, with the usable area of
// each monitor given by the test (a 40-pixel panel at the bottom of every monitor):
// the full-screen and single-window areas by the span rule, the largest box of a
// union across and down, the four spanned monitors by policy, the fallbacks without
// monitors, and what the negotiation takes from it.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <string>
#include <vector>

#include "engine/desktop.h"
#include "engine/window_cfg.h"
#include "engine/xconfig.h"
#include "proxy/display/fullscreen.h"
#include "proxy/display/monitor_layout.h"
#include "proxy/display/monitors.h"
#include "proxy/display/root_adaptor.h"

namespace {

constexpr int kPanel = 40;

struct Mon {
    int16_t x, y;
    uint16_t w, h;
    bool primary = false;
};

int probes = 0;
void panelProbe(int32_t* w, int32_t* h, int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
    probes++;
    *w = static_cast<int32_t>(x2 - x1);
    *h = static_cast<int32_t>(y2 - y1 - kPanel);
}

class MonitorLayoutTable : public ::testing::Test {
protected:
    void SetUp() override {
        savedXdt_ = xdt;
        savedCfg_ = cfg;
        xdt.xineramaMonitor = nullptr;
        xdt.xineramaMonitors = 0;
        qorx::usableAreaProbe = panelProbe;
        probes = 0;
        qorx::resetMonitorLayout();
        qorx::fullScreenState = qorx::FullScreenState{};
        qorx::wmFrame = qorx::WmFrameState{};
        configure(R"({"MultipleWindowMode": 0})");
    }
    void TearDown() override {
        qorx::clearHostMonitors();
        qorx::resetMonitorLayout();
        qorx::fullScreenState = qorx::FullScreenState{};
        qorx::usableAreaProbe = qorx::measureUsableArea;
        xdt = savedXdt_;
        cfg = savedCfg_;
        XCONFIGsetRoot(nullptr);
        XCONFIGload();
    }
    static void configure(const std::string& json) {
        XCONFIGsetRoot(cJSON_Parse(json.c_str()));
        XCONFIGload();
    }
    // The monitor list, both sets selecting `mask0` / `mask1` under the policies.
    void monitors(const std::vector<Mon>& list, uint32_t mask0, int policy0, uint32_t mask1 = 0xFFFFFFFF,
                  int policy1 = 1) {
        qorx::clearHostMonitors();
        auto* m = static_cast<XineramaScreenInfo*>(calloc(list.size() + 1, sizeof(XineramaScreenInfo)));
        for (size_t i = 0; i < list.size(); i++)
            m[i] = {list[i].x, list[i].y, list[i].w, list[i].h, 0, 0, static_cast<uint8_t>(list[i].primary)};
        xdt.xineramaMonitor = m;
        xdt.xineramaMonitors = static_cast<int32_t>(list.size());
        xdt.multiMonitor = 1;
        cfg.mode[0] = {mask0, policy0};
        cfg.mode[1] = {mask1, policy1};
        int64_t w = 0, h = 0;
        for (const Mon& x : list) w = std::max<int64_t>(w, x.x + x.w), h = std::max<int64_t>(h, x.y + x.h);
        xdt.width.wm_multiple = static_cast<int32_t>(w);
        xdt.height.wm_multiple = static_cast<int32_t>(h);
    }
    static std::vector<int64_t> rect(const int64_t r[4]) { return {r[0], r[1], r[2], r[3]}; }
    static std::vector<uint32_t> spanned() {
        const uint32_t* f = qorx::fullScreenState.fullScreenMonitors;
        return {f[0], f[1], f[2], f[3]};  // top, bottom, left, right
    }

    QorDesktop savedXdt_;
    cfgRec savedCfg_;
};

const Mon kLeft1080 = {0, 0, 1920, 1080};
const Mon kRight1080 = {1920, 0, 1920, 1080, true};

TEST_F(MonitorLayoutTable, TwoSideBySideMonitorsSpanTheBoundingBoxUnderTheSpanRule) {
    configure(R"({"MultipleWindowMode": 0, "FullScreen": 1})");
    monitors({kLeft1080, kRight1080}, 0x3, 1);
    qorx::updateMonitorLayout();
    const qorx::MonitorLayout& L = qorx::monitorLayout;
    EXPECT_EQ(L.layoutValid, 1);
    EXPECT_EQ(L.fullScreenWidth, 3840);
    EXPECT_EQ(L.fullScreenHeight, 1080);
    EXPECT_EQ(rect(L.singleWindowRect), (std::vector<int64_t>{0, 0, 3840, 1080}));
    EXPECT_EQ(spanned(), (std::vector<uint32_t>{0, 0, 0, 1}));
    EXPECT_EQ(qorx::fullScreenState.selectedRectCount, 2);
    EXPECT_EQ(qorx::fullScreenState.toolbarMonitorX, 0);
    EXPECT_EQ(qorx::fullScreenState.toolbarMonitorWidth, 1920);
    EXPECT_EQ(qorx::hostMonitorCount(), 2);
    // Both sets measured every selected monitor.
    EXPECT_EQ(probes, 4);
    EXPECT_EQ(L.multipleSpanWidth, 3840);
    EXPECT_EQ(L.multipleSpan[2], 3840);
    qorx::placeAdaptorOrigin();
    EXPECT_EQ(qorx::rootAdaptor.adaptorOrigin[0], 0);
}

TEST_F(MonitorLayoutTable, OutsideFullScreenAndTheWindowManagerModesTheBoxIsOfTheUsableRectangles) {
    monitors({kLeft1080, kRight1080}, 0x3, 1);
    qorx::updateMonitorLayout();
    EXPECT_EQ(rect(qorx::monitorLayout.monitorSets[0].box), (std::vector<int64_t>{0, 0, 3840, 1080 - kPanel}));
    EXPECT_EQ(rect(qorx::monitorLayout.singleWindowRect), (std::vector<int64_t>{0, 0, 3840, 1080 - kPanel}));
    EXPECT_EQ(qorx::monitorLayout.fullScreenHeight, 1080 - kPanel);
}

TEST_F(MonitorLayoutTable, WithoutTheSpanRuleTheLargestBoxOfTheUnionWins) {
    struct Case {
        const char* name;
        std::vector<Mon> list;
        std::vector<int64_t> fullScreen;
    };
    const Case cases[] = {
        // 3200 x 1024 across both is larger than the 1920 x 1080 monitor.
        {"across", {kLeft1080, {1920, 0, 1280, 1024}}, {0, 0, 3200, 1024}},
        // Stacked: 1280 x 2104 down both (found on the transposed rectangles).
        {"down", {kLeft1080, {0, 1080, 1280, 1024}}, {0, 0, 1280, 2104}},
        // Apart: the larger monitor alone.
        {"apart", {{0, 0, 1280, 1024}, {3000, 0, 1920, 1080}}, {3000, 0, 4920, 1080}},
        // Offset by 100: the band both cover.
        {"offset", {{0, 0, 1920, 1080}, {1920, 100, 1920, 1080}}, {0, 100, 3840, 1080}},
    };
    configure(R"({"MultipleWindowMode": 0, "XineramaSingleWindowMode": 0})");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        monitors(c.list, 0x3, 1);
        qorx::updateMonitorLayout();
        EXPECT_EQ(qorx::monitorLayout.spanWithBoundingBox, 0);
        EXPECT_EQ(rect(qorx::monitorLayout.fullScreenRect), c.fullScreen);
        EXPECT_EQ(qorx::monitorLayout.fullScreenWidth, c.fullScreen[2] - c.fullScreen[0]);
    }
}

TEST_F(MonitorLayoutTable, SpannedMonitorsFollowThePolicy) {
    struct Case {
        const char* name;
        uint32_t mask;
        int policy;
        std::vector<uint32_t> want;  // top, bottom, left, right
    };
    // A 2 x 2 wall: 0 top left, 1 top right, 2 bottom left, 3 bottom right.
    const std::vector<Mon> wall = {{0, 0, 1000, 800}, {1000, 0, 1000, 800}, {0, 800, 1000, 800}, {1000, 800, 1000, 800}};
    const Case cases[] = {
        {"all", 0xF, 1, {0, 2, 0, 1}},
        {"primary", 0x1, 2, {0, 0, 0, 0}},
        {"list of the right column", 0xA, 0, {1, 3, 1, 1}},
        {"list of the bottom row", 0xC, 0, {2, 2, 2, 3}},
        {"a list naming no monitor is the primary", 0x30, 0, {0, 0, 0, 0}},
        {"all but the first", 0xE, 3, {1, 2, 2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        monitors(wall, c.mask, c.policy);
        qorx::updateMonitorLayout();
        EXPECT_EQ(spanned(), c.want);
    }
    monitors({kLeft1080}, 0x1, 3);
    qorx::updateMonitorLayout();
    EXPECT_EQ(spanned(), (std::vector<uint32_t>{0, 0, 0, 0}));
}

TEST_F(MonitorLayoutTable, TheBoundingBoxStandsForTheSelectionOnlyWhenNoOtherMonitorMeetsIt) {
    // Monitors 0 and 1 of unequal heights selected; monitor 2, not selected, lies
    // apart: the single-window area is the selection's (usable) bounding box.
    const Mon m0 = {0, 0, 1000, 800}, m1 = {1000, 0, 1000, 600};
    monitors({m0, m1, {3000, 0, 1000, 800}}, 0x3, 0);
    qorx::updateMonitorLayout();
    EXPECT_EQ(rect(qorx::monitorLayout.fullScreenRect), (std::vector<int64_t>{0, 0, 2000, 800 - kPanel}));
    EXPECT_EQ(rect(qorx::monitorLayout.singleWindowRect), (std::vector<int64_t>{0, 0, 2000, 800 - kPanel}));
    // Monitor 2 mirrors monitor 0: the largest usable box inside the selection.
    monitors({m0, m1, m0}, 0x3, 0);
    qorx::updateMonitorLayout();
    EXPECT_EQ(rect(qorx::monitorLayout.fullScreenRect), (std::vector<int64_t>{0, 0, 2000, 800 - kPanel}));
    EXPECT_EQ(rect(qorx::monitorLayout.singleWindowRect), (std::vector<int64_t>{0, 0, 2000, 600 - kPanel}));
}

TEST_F(MonitorLayoutTable, WithoutMonitorsOneRectangleComesFromTheWorkAreaOrThePrimaryMonitor) {
    qorx::wmFrame.workAreas[0] = {0, 0, 1600, 900};
    xdt.multiMonitor = 0;
    qorx::updateMonitorLayout();
    EXPECT_EQ(rect(qorx::monitorLayout.fullScreenRect), (std::vector<int64_t>{0, 0, 1600, 900}));
    EXPECT_EQ(qorx::monitorLayout.monitorSets[0].lastIndex, 0);
    EXPECT_EQ(probes, 0);
    EXPECT_EQ(qorx::hostMonitorCount(), 1);

    // A set that selects nothing: the primary monitor (the second here), measured.
    qorx::resetMonitorLayout();
    monitors({kLeft1080, {1920, 0, 1280, 1024, true}}, 0, 0, 0, 0);
    qorx::updateMonitorLayout();
    EXPECT_EQ(rect(qorx::monitorLayout.fullScreenRect), (std::vector<int64_t>{0, 0, 1280, 1024}));
    EXPECT_EQ(rect(qorx::monitorLayout.singleWindowRect), (std::vector<int64_t>{0, 0, 1280, 1024 - kPanel}));

    // Once computed, a set keeps its rectangles when a later layout finds none.
    monitors({kLeft1080, kRight1080}, 0x3, 1);
    qorx::updateMonitorLayout();
    monitors({kLeft1080, kRight1080}, 0, 0, 0, 0);
    qorx::updateMonitorLayout();
    EXPECT_EQ(qorx::monitorLayout.monitorSets[0].lastIndex, 1);
    EXPECT_EQ(qorx::monitorLayout.fullScreenWidth, 3840);
}

TEST_F(MonitorLayoutTable, TheNegotiationTakesBothAreasAndTheOrigin) {
    monitors({{-1920, 0, 1920, 1080}, {0, 0, 1920, 1080, true}}, 0x2, 2);
    qorx::updateMonitorLayoutForNegotiation();
    EXPECT_EQ(cfg.fs.Rect.left, 0);
    EXPECT_EQ(cfg.fs.width, 1920);
    EXPECT_EQ(cfg.fs.height, 1080);
    EXPECT_EQ(cfg.nf.height, 1080 - kPanel);
    EXPECT_EQ(qorx::rootAdaptor.adaptorOrigin[0], 0);
    monitors({{-1920, 0, 1920, 1080, true}, {0, 0, 1920, 1080}}, 0x1, 2);
    qorx::updateMonitorLayoutForNegotiation();
    EXPECT_EQ(cfg.nf.Rect.left, -1920);
    EXPECT_EQ(qorx::rootAdaptor.adaptorOrigin[0], -1920);
}

}  // namespace
