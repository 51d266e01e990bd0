// Root sizes as a function of the monitors and the session configuration, over
// snapshots of one monitor under a 40-pixel top panel and of two monitors.
#include <gtest/gtest.h>

#include <string>

#include "gui/root_size.h"

namespace {

// Two integers compared as one value: width and height for a size, x and y for an offset. It stays
// an aggregate so that the table below can write each as a bare brace pair.
struct Pair {
    int a, b;
    bool operator==(const Pair& o) const { return a == o.a && b == o.b; }
};
// EXPECT_EQ finds this by argument-dependent lookup, so a failed check prints "1920 x 1040"
// instead of the raw bytes of the struct. It has to stay in the same namespace as Pair for that.
std::ostream& operator<<(std::ostream& os, const Pair& p) { return os << p.a << " x " << p.b; }

// 1920 x 1080 at the origin (508 x 286 mm) with a panel across its top 40 pixels.
MonitorInfo panelled() { return {{0, 0, 1920, 1080}, {0, 40, 1920, 1040}, 508, 286}; }
// 1280 x 1024 to its right (338 x 270 mm), no panel.
MonitorInfo second() { return {{1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}, 338, 270}; }

// The number after the monitor list is the index of the primary monitor, counted from 0.
MonitorSnapshot one() { return {{panelled()}, 0}; }
// The bounding box of the pair is 3200 x 1080: 1920 + 1280 wide, and as high as the taller
// monitor. Rows that expect a union over both use that size.
MonitorSnapshot two() { return {{panelled(), second()}, 0}; }

// The expected answers, filled by position in the table, so reordering these members silently
// shifts the meaning of every row. singleMax is checked against two pairs of fields, and single
// differs from it only where a custom size is taken.
struct Want {
    Pair single, singleMax, singleMM, fullScreen, fullScreenMM, multiple, multipleMM, offset;
};

// One case. The snapshot is held by value, the configuration is JSON text parsed afresh in the
// loop, and shared is handed on as the last argument of rootSizeCompute.
struct Row {
    const char* name;
    MonitorSnapshot snap;
    const char* config;  // null: no configuration
    int shared;
    Want want;
};

// Shorthands for the common parts of the one-monitor answers.
constexpr Pair kFull = {1920, 1080}, kFullMM = {508, 286};
// The work area spans the full width of the monitor, so the width in millimetres stays 508 and
// only the height shrinks.
constexpr Pair kWorkArea = {1920, 1040}, kWorkAreaMM = {508, 275};  // 1040 * 286 / 1080, truncated

// Each row runs on its own record, and the row name is streamed into every check. A failed EXPECT
// lets the remaining rows run, while a failed ASSERT ends the test at that row.
TEST(RootSize, TableOfMonitorsAndConfigurations) {
    // MonitorToUse counts monitors from 1: [2] picks the one at x 1920, and 0 and 9 match none. In
    // the row with "2" and true, the text is skipped and true counts as 1, which leaves the
    // primary work area; had the text counted, the union of 3200 x 1080 would come out. Millimetre
    // heights truncate as above: 1024 * 286 / 1080 gives 271. The pairs 1280 x 599 and 799 x 700
    // sit just under the 800 x 600 minimum, one in each direction.
    const Row rows[] = {
        // The single-window area.
        {"no configuration: unions from the origin, offsets of the work area", one(), nullptr, 0,
         {kFull, kFull, kFullMM, kFull, kFullMM, kWorkArea, kWorkAreaMM, {0, 40}}},
        {"SWMUseAllMonitors 1 starts at the origin", one(), "{\"SWMUseAllMonitors\":1}", 0,
         {kFull, kFull, kFullMM, kFull, kFullMM, kWorkArea, kWorkAreaMM, {0, 40}}},
        {"SWMUseAllMonitors 0 is the work area", one(), "{\"SWMUseAllMonitors\":0}", 0,
         {kWorkArea, kWorkArea, kWorkAreaMM, kFull, kFullMM, kWorkArea, kWorkAreaMM, {0, 40}}},
        {"SWMUseAllMonitors 3 on one monitor is empty", one(), "{\"SWMUseAllMonitors\":3}", 0,
         {{0, 0}, {0, 0}, {508, 0}, kFull, kFullMM, kWorkArea, kWorkAreaMM, {0, 40}}},
        {"SWMUseAllMonitors 3 on two monitors is the second", two(), "{\"SWMUseAllMonitors\":3,\"UseAllMonitors\":2}", 0,
         {{1280, 1024}, {1280, 1024}, {508, 271}, kFull, kFullMM, kWorkArea, kWorkAreaMM, {0, 40}}},
        {"another SWMUseAllMonitors value is the primary monitor whole", one(), "{\"SWMUseAllMonitors\":7}", 0,
         {kFull, kFull, kFullMM, kFull, kFullMM, kWorkArea, kWorkAreaMM, {0, 40}}},
        {"SWMUseAllMonitors 1 over two monitors", two(), "{\"UseAllMonitors\":2}", 0,
         {{3200, 1080}, {3200, 1080}, kFullMM, kFull, kFullMM, kWorkArea, kWorkAreaMM, {0, 40}}},
        {"single-window mode keeps the single area's origin", one(),
         "{\"MultipleWindowMode\":0,\"SWMUseAllMonitors\":0}", 0,
         {kWorkArea, kWorkArea, kWorkAreaMM, kFull, kFullMM, kWorkArea, kWorkAreaMM, {0, 40}}},
        {"single-window mode, area from the origin", one(), "{\"MultipleWindowMode\":\"0\"}", 0,
         {kFull, kFull, kFullMM, kFull, kFullMM, kWorkArea, kWorkAreaMM, {0, 0}}},

        // Custom sizes, in single-window mode only, never when shared.
        {"custom 799 wide keeps the area", one(),
         "{\"MultipleWindowMode\":0,\"CustomSize\":1,\"CustomWidth\":799,\"CustomHeight\":700}", 0,
         {kFull, kFull, kFullMM, kFull, kFullMM, kWorkArea, kWorkAreaMM, {0, 0}}},
        {"custom without sizes is 1024 x 768", one(), "{\"MultipleWindowMode\":0,\"CustomSize\":1}", 0,
         {{1024, 768}, kFull, kFullMM, kFull, kFullMM, kWorkArea, kWorkAreaMM, {0, 0}}},
        {"Width and Height 1280 x 720", one(), "{\"MultipleWindowMode\":0,\"Width\":1280,\"Height\":720}", 0,
         {{1280, 720}, kFull, kFullMM, kFull, kFullMM, kWorkArea, kWorkAreaMM, {0, 0}}},
        {"custom 1 x 1 takes nothing", one(),
         "{\"MultipleWindowMode\":0,\"CustomWidth\":1,\"CustomHeight\":1,\"Width\":1280,\"Height\":720}", 0,
         {kFull, kFull, kFullMM, kFull, kFullMM, kWorkArea, kWorkAreaMM, {0, 0}}},
        {"Width and Height below 800 x 600", one(), "{\"MultipleWindowMode\":0,\"Width\":1280,\"Height\":599}", 0,
         {kFull, kFull, kFullMM, kFull, kFullMM, kWorkArea, kWorkAreaMM, {0, 0}}},
        {"a shared session takes no custom size", one(), "{\"MultipleWindowMode\":0,\"CustomSize\":1}", 1,
         {kFull, kFull, kFullMM, kFull, kFullMM, kWorkArea, kWorkAreaMM, {0, 0}}},
        {"multiple-window mode takes no custom size", one(), "{\"MultipleWindowMode\":1,\"CustomSize\":1}", 0,
         {kFull, kFull, kFullMM, kFull, kFullMM, kWorkArea, kWorkAreaMM, {0, 40}}},
        {"no MultipleWindowMode takes no custom size", one(), "{\"CustomSize\":1}", 0,
         {kFull, kFull, kFullMM, kFull, kFullMM, kWorkArea, kWorkAreaMM, {0, 40}}},

        // The multiple-window area.
        {"UseAllMonitors 1 over two monitors", two(), "{\"UseAllMonitors\":1}", 0,
         {{3200, 1080}, {3200, 1080}, kFullMM, kFull, kFullMM, {3200, 1080}, kFullMM, {0, 0}}},
        {"UseAllMonitors unreadable counts as 1", two(), "{\"UseAllMonitors\":[1]}", 0,
         {{3200, 1080}, {3200, 1080}, kFullMM, kFull, kFullMM, {3200, 1080}, kFullMM, {0, 0}}},
        {"UseAllMonitors 0 with [1] keeps the primary work area", two(), "{\"UseAllMonitors\":0,\"MonitorToUse\":[1]}",
         0, {{3200, 1080}, {3200, 1080}, kFullMM, kFull, kFullMM, kWorkArea, kWorkAreaMM, {0, 40}}},
        {"UseAllMonitors 0 with [2] is the second monitor", two(), "{\"UseAllMonitors\":0,\"MonitorToUse\":[2]}", 0,
         {{3200, 1080}, {3200, 1080}, kFullMM, kFull, kFullMM, {1280, 1024}, {338, 256}, {1920, 0}}},
        {"UseAllMonitors 0 with [1, 2] is the union from the origin", two(),
         "{\"UseAllMonitors\":0,\"MonitorToUse\":[1,2]}", 0,
         {{3200, 1080}, {3200, 1080}, kFullMM, kFull, kFullMM, {3200, 1080}, kFullMM, {0, 0}}},
        {"UseAllMonitors 0 with [2] on one monitor keeps the work area", one(),
         "{\"UseAllMonitors\":0,\"MonitorToUse\":[2]}", 0,
         {kFull, kFull, kFullMM, kFull, kFullMM, kWorkArea, kWorkAreaMM, {0, 40}}},
        {"UseAllMonitors 0 skips texts and takes booleans", two(),
         "{\"UseAllMonitors\":0,\"MonitorToUse\":[\"2\",true]}", 0,
         {{3200, 1080}, {3200, 1080}, kFullMM, kFull, kFullMM, kWorkArea, kWorkAreaMM, {0, 40}}},
        {"UseAllMonitors 0 with only unknown monitors keeps the work area", two(),
         "{\"UseAllMonitors\":0,\"MonitorToUse\":[0,9]}", 0,
         {{3200, 1080}, {3200, 1080}, kFullMM, kFull, kFullMM, kWorkArea, kWorkAreaMM, {0, 40}}},
        {"UseAllMonitors 0 without a list keeps the work area", two(), "{\"UseAllMonitors\":0,\"MonitorToUse\":3}", 0,
         {{3200, 1080}, {3200, 1080}, kFullMM, kFull, kFullMM, kWorkArea, kWorkAreaMM, {0, 40}}},
        {"UseAllMonitors 3 is all but the first", two(), "{\"UseAllMonitors\":3}", 0,
         {{3200, 1080}, {3200, 1080}, kFullMM, kFull, kFullMM, {3200, 1024}, {338, 256}, {0, 0}}},
        {"UseAllMonitors 3 on one monitor keeps the work area", one(), "{\"UseAllMonitors\":3}", 0,
         {kFull, kFull, kFullMM, kFull, kFullMM, kWorkArea, kWorkAreaMM, {0, 40}}},
        {"the primary monitor need not be the first", {{second(), panelled()}, 1}, "{\"UseAllMonitors\":2}", 0,
         {{3200, 1080}, {3200, 1080}, kFullMM, kFull, kFullMM, kWorkArea, kWorkAreaMM, {0, 40}}},
    };
    for (const Row& r : rows) {
        cJSON* config = r.config ? cJSON_Parse(r.config) : nullptr;
        // Tells a row without configuration from one whose JSON does not parse. Without this check
        // a typo in the text would yield a null tree and quietly test the no-configuration case.
        ASSERT_TRUE(!r.config || config) << r.name;
        RootSize rs = {};
        // Values other than the zero of a fresh record, so that a call which clears or recomputes
        // these three fields is caught by the checks at the end of the loop.
        rs.masterSizeUsed = 1;
        rs.widthMaster = 111;
        rs.heightMaster = 222;
        ASSERT_TRUE(rootSizeCompute(&rs, r.snap, config, r.shared)) << r.name;
        // The checks below read only numbers from rs, so the tree can go first. cJSON_Delete
        // accepts the null of a row without configuration.
        cJSON_Delete(config);
        const Want& w = r.want;
        // The parentheses around the braces keep the comma from splitting the macro argument;
        // Pair{a, b} would not compile here.
        EXPECT_EQ(Pair({rs.widthSingle, rs.heightSingle}), w.single) << r.name;
        EXPECT_EQ(Pair({rs.widthSingleMaxAllowed, rs.heightSingleMaxAllowed}), w.singleMax) << r.name;
        // The size before customizing must equal the maximum: with Width 1280 and Height 720,
        // single is 1280 x 720 while both of these stay 1920 x 1080.
        EXPECT_EQ(Pair({rs.widthSingleWithoutCustomize, rs.heightSingleWithoutCustomize}), w.singleMax) << r.name;
        // A custom size leaves the millimetres alone too; they describe the area it was taken
        // from.
        EXPECT_EQ(Pair({rs.widthSingleMM, rs.heightSingleMM}), w.singleMM) << r.name;
        // The same in every row, as it follows the primary monitor. The last row proves this: its
        // first monitor is 1280 x 1024, yet 1920 x 1080 is expected.
        EXPECT_EQ(Pair({rs.widthFullScreen, rs.heightFullScreen}), w.fullScreen) << r.name;
        EXPECT_EQ(Pair({rs.widthFullScreenMM, rs.heightFullScreenMM}), w.fullScreenMM) << r.name;
        EXPECT_EQ(Pair({rs.widthMultiple, rs.heightMultiple}), w.multiple) << r.name;
        EXPECT_EQ(Pair({rs.widthMultipleMM, rs.heightMultipleMM}), w.multipleMM) << r.name;
        // In single-window mode this is the origin of the single area, so the panel's 40 pixels
        // appear only when that area is the work area. In the other rows it belongs to the
        // multiple-window area.
        EXPECT_EQ(Pair({rs.xOffset, rs.yOffset}), w.offset) << r.name;
        // The record starts at zero, so the call itself has to write both scales. Exact comparison
        // is fine because 1.0 has an exact binary form.
        EXPECT_EQ(rs.SWMscale, 1.0) << r.name;
        EXPECT_EQ(rs.MWMscale, 1.0) << r.name;
        // What the root window sets is left alone.
        EXPECT_EQ(rs.masterSizeUsed, 1) << r.name;
        EXPECT_EQ(Pair({rs.widthMaster, rs.heightMaster}), Pair({111, 222})) << r.name;
        EXPECT_EQ(rs.yFlip, 0) << r.name;
    }
}

// Both cases share one record: the first call must fail without touching it, the second must
// succeed and overwrite it.
TEST(RootSize, NoMonitorLeavesTheRecordAndDegenerateMonitorsDoNotDivideByZero) {
    RootSize rs = {};
    // A marker that no monitor here would produce, to show that the failed call wrote nothing to
    // this field.
    rs.widthSingle = 77;
    EXPECT_FALSE(rootSizeCompute(&rs, MonitorSnapshot{}, nullptr, 0));
    EXPECT_EQ(rs.widthSingle, 77);

    // A monitor without height: millimetre heights are 0, the full-screen size at
    // least 1 x 1.
    const MonitorSnapshot flat = {{{{0, 0, 0, 0}, {0, 0, 0, 0}, 0, 0}}, 0};
    // A monitor of zero size still counts as a monitor, so the call returns true. Scaling
    // millimetres by its pixel height would divide by zero.
    ASSERT_TRUE(rootSizeCompute(&rs, flat, nullptr, 0));
    EXPECT_EQ(rs.heightSingleMM, 0);
    EXPECT_EQ(rs.heightMultipleMM, 0);
    EXPECT_EQ(Pair({rs.widthFullScreen, rs.heightFullScreen}), Pair({1, 1}));
}

}  // namespace
