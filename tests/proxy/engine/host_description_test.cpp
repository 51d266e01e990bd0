// The host visual chosen for images and its colour layout, over visual lists of
// hosts of both byte orders; the root sizes of the window modes from a monitor
// layout, in pixels and in millimetres at the host screen's ratio; the made-up
// video mode of a root without the host extension.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstring>
#include <vector>

#include "../fuzz/host_responder.h"
#include "engine/desktop.h"
#include "engine/device_info.h"
#include "engine/window_cfg.h"
#include "engine/xconfig.h"
#include "prepare_fixture.h"
#include "proxy/display/visual_map.h"
#include "proxy/display/xio_connection.h"
#include "proxy/engine/host_description.h"

namespace {

using qorx::XioVisual;

XioVisual visual(uint8_t depth, uint8_t cls, uint64_t r, uint64_t g, uint64_t b) {
    XioVisual v{};
    v.depth = depth;
    v.c_class = cls;
    v.red_mask = r;
    v.green_mask = g;
    v.blue_mask = b;
    return v;
}

struct Choice {
    std::vector<std::pair<int, int>> listed;
    int depth, imageDepth;
    int chosen;  // index of the image visual, -1 for none
    std::vector<int> conv;
    uint32_t layout;
};

Choice choose(std::vector<XioVisual> visuals, uint8_t byteOrder) {
    qorx::XioSetup setup{};
    setup.image_byte_order = byteOrder;
    qorx::XioConnection c{};
    c.setup = &setup;
    c.visuals = visuals.data();
    c.nvisuals = int32_t(visuals.size());
    const qorx::HostVisualChoice got = qorx::chooseHostVisual(&c);
    Choice out{};
    for (const auto& e : got.visuals) out.listed.emplace_back(e.depth, e.cls);
    out.depth = got.depth;
    out.imageDepth = qorx::hostImageDepth;
    out.chosen = c.pixel_visual ? int(c.pixel_visual - visuals.data()) : -1;
    out.conv.assign(c.pixel_conv, c.pixel_conv + 8);
    out.layout = c.pixel_layout;
    return out;
}

TEST(HostVisualChoice, DepthAndLayoutRows) {
    const XioVisual rgb24 = visual(24, 4, 0xFF0000, 0x00FF00, 0x0000FF);
    const XioVisual bgr24 = visual(24, 4, 0x0000FF, 0x00FF00, 0xFF0000);
    const XioVisual direct24 = visual(24, 5, 0xFF0000, 0x00FF00, 0x0000FF);
    const XioVisual argb32 = visual(32, 4, 0xFF0000, 0x00FF00, 0x0000FF);
    const XioVisual rgb565 = visual(16, 4, 0xF800, 0x07E0, 0x001F);
    const XioVisual rgb555 = visual(15, 4, 0x7C00, 0x03E0, 0x001F);
    const XioVisual pseudo8 = visual(8, 3, 0, 0, 0);
    const XioVisual gray8 = visual(8, 0, 0, 0, 0);
    struct Row {
        const char* name;
        std::vector<XioVisual> visuals;
        uint8_t byteOrder;
        Choice want;
    };
    const std::vector<Row> rows = {
        {"24 bits, least significant byte first: BGRX", {rgb24, direct24, argb32}, 0,
         {{{24, 4}, {32, 4}}, 24, 24, 0, {2, 1, 0, 3, 2, 1, 0, 3}, 3}},
        {"the same on a most significant byte first host: XRGB", {rgb24}, 1,
         {{{24, 4}}, 24, 24, 0, {2, 1, 0, 3, 1, 2, 3, 0}, 4}},
        {"red in the low byte: RGBX; the last depth-24 TrueColor wins", {rgb24, bgr24}, 0,
         {{{24, 4}, {24, 4}}, 24, 24, 1, {0, 1, 2, 3, 0, 1, 2, 3}, 2}},
        {"16 bits: described as 24, shifts 3/11, 2/5, 3/0", {rgb565}, 0,
         {{{24, 4}}, 24, 16, 0, {3, 11, 2, 5, 3, 0, 0, 0}, 0}},
        {"16 beats 15 at the same described depth", {rgb555, rgb565}, 0,
         {{{24, 4}, {24, 4}}, 24, 16, 1, {3, 11, 2, 5, 3, 0, 0, 0}, 0}},
        {"a 32-bit visual alone is listed, never chosen", {argb32}, 0, {{{32, 4}}, 0, 0, -1, {0, 0, 0, 0, 0, 0, 0, 0}, 0}},
        {"8 bits without TrueColor: the depth, no image visual", {pseudo8, gray8}, 0,
         {{{8, 3}, {8, 0}}, 8, 8, -1, {0, 0, 0, 0, 0, 0, 0, 0}, 0}},
        {"DirectColor only: nothing", {direct24}, 0, {{}, 0, 0, -1, {0, 0, 0, 0, 0, 0, 0, 0}, 0}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const Choice got = choose(r.visuals, r.byteOrder);
        EXPECT_EQ(got.listed, r.want.listed);
        EXPECT_EQ(got.depth, r.want.depth);
        EXPECT_EQ(got.imageDepth, r.want.imageDepth);
        EXPECT_EQ(got.chosen, r.want.chosen);
        EXPECT_EQ(got.conv, r.want.conv);
        EXPECT_EQ(got.layout, r.want.layout);
    }
    qorx::hostImageDepth = 0;
}

// With a layout the single-window and full-screen roots come from it, the frame
// taken off the single-window one, millimetres at the screen's own ratio.
TEST(HostRootSizes, FromTheLayoutAtTheScreensRatio) {
    qorxtest::RespondingHost host;
    ASSERT_TRUE(host.ok());
    // RANDR and XINERAMA refuse every query but their versions: no monitors.
    host.start([](const qorxtest::HostRequest& q) -> std::string {
        if ((q.major == 140 || q.major == 141) && q.minor != 0) return qorxtest::hostError(q.sequence, 1, 0, q.major, q.minor);
        return qorxtest::RespondingHost::kDefault;
    });
    qorxtest::PreparedScripted prepared(host);
    ASSERT_TRUE(xdt.multiMonitor);  // RANDR and XINERAMA listed
    qorx::XioScreen& screen = qorx::gpXio->setup->screens[0];
    const uint16_t width = screen.width, height = screen.height;
    ASSERT_GT(screen.width_mm, 0);
    const double rw = double(width) / screen.width_mm, rh = double(height) / screen.height_mm;

    // No layout yet: the configuration's sizes stay in force.
    EXPECT_FALSE(qorx::hostComputeRootSizes());

    qorx::updateMonitorLayoutStep = [] {
        cfg.nf = {{10, 20, 810, 620}, 800, 600};
        cfg.fs = {{0, 0, 1280, 1024}, 1280, 1024};
    };
    frameExtraWidth = 4;
    frameExtraHeight = 30;
    XCONFIGsetRoot(cJSON_Parse(R"({"FullScreen":0})"));
    XCONFIGload();
    EXPECT_TRUE(qorx::hostComputeRootSizes());
    EXPECT_EQ(xdt.width.wm_single, 796);
    EXPECT_EQ(xdt.height.wm_single, 570);
    EXPECT_EQ(xdt.width.wm_fullscreen, 1280);
    EXPECT_EQ(xdt.height.wm_fullscreen, 1024);
    EXPECT_EQ(xdt.mmwidth.wm_single, int(796 / rw));
    EXPECT_EQ(xdt.mmheight.wm_fullscreen, int(1024 / rh));
    EXPECT_EQ(xdt.x, 10);
    EXPECT_EQ(xdt.y, 20);
    EXPECT_DOUBLE_EQ(xdt.pixel_per_mm_width, rw);
    // The engine's copy of the host screen has the single-window size.
    EXPECT_EQ(screen.width, 800);
    EXPECT_EQ(screen.height, 600);
    qorx::updateMonitorLayoutStep = nullptr;
    frameExtraWidth = frameExtraHeight = 0;
    cfg = cfgRec{};
    XCONFIGsetRoot(nullptr);
    XCONFIGload();
}

// Without the host's video-mode extension a 1024 x 768 single-window root is
// described by one made-up mode line.
TEST(HostRootSizes, MadeUpVideoModeOfTheRoot) {
    DeviceFacts f;
    f.root.widthSingle = 1024;
    f.root.heightSingle = 768;
    f.windowMode = 0;
    f.vidModeForm = VidModeForm::Object;
    cJSON* doc = buildDeviceDocument(f);
    const cJSON* vm = cJSON_GetObjectItem(doc, "vid mode");
    const cJSON* m = cJSON_GetArrayItem(cJSON_GetObjectItem(vm, "modes"), 0);
    const int want[] = {1024, 1034, 1044, 1054, 768, 778, 788, 798, 5, 50465};
    const char* keys[] = {"h display", "h sync start", "h sync end", "h total", "v display",
                          "v sync start", "v sync end", "v total", "flags", "clock"};
    for (int i = 0; i < 10; i++) EXPECT_EQ(cJSON_GetObjectItem(m, keys[i])->valueint, want[i]) << keys[i];
    const cJSON* mon = cJSON_GetObjectItem(vm, "monitor");
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetArrayItem(cJSON_GetObjectItem(mon, "h syncs"), 0), "hi")->valueint, 7518);
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetArrayItem(cJSON_GetObjectItem(mon, "v refreshes"), 0), "lo")->valueint, 6000);
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(cJSON_GetObjectItem(vm, "gamma ramp"), "red")), 256);
    cJSON_Delete(doc);
}

}  // namespace
