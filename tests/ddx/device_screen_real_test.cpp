// The device screen's visuals and millimetre sizes against Xvfb at 1920 x 1080 x 24,
// 100 dots per inch (its set-up data through xcb).
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <set>

#include "ddx/screen.h"
#include "support/xvfb_server.h"
#include "xserver/core_fixture.h"

namespace qortest {
namespace {

TEST(DeviceScreenReal, Depth24VisualsAndMillimetresAsXvfbHasThem) {
    XvfbServer xvfb;
    if (!xvfb.start({"-screen", "0", "1920x1080x24", "-dpi", "100"})) GTEST_SKIP() << "Xvfb: " << xvfb.log();
    xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    const xcb_screen_t* xs = xcb_setup_roots_iterator(xcb_get_setup(c)).data;

    CoreServer server;
    const ScreenInfo saved = screenInfo;
    screenInfo.numPixmapFormats = 1;
    screenInfo.formats[0] = PixmapFormatRec{24, 32, 32};
    ASSERT_TRUE(iPadDeclareVisualTypes());
    ScreenRec s{};
    ASSERT_TRUE(iPadInitVisuals(&s));
    screenInfo = saved;

    EXPECT_EQ(s.rootDepth, xs->root_depth);
    std::set<int> xvfbClasses, ourClasses;
    for (int i = 0; i < s.numVisuals; i++) ourClasses.insert(s.visuals[i].c_class);
    for (auto d = xcb_screen_allowed_depths_iterator(xs); d.rem; xcb_depth_next(&d)) {
        if (d.data->depth != 24) continue;
        for (auto it = xcb_depth_visuals_iterator(d.data); it.rem; xcb_visualtype_next(&it)) {
            const xcb_visualtype_t& xv = *it.data;
            SCOPED_TRACE(int(xv._class));
            const VisualRec* ours = nullptr;
            for (int i = 0; i < s.numVisuals; i++)
                if (s.visuals[i].c_class == xv._class) ours = &s.visuals[i];
            ASSERT_NE(ours, nullptr);
            EXPECT_EQ(ours->bitsPerRGBValue, xv.bits_per_rgb_value);
            EXPECT_EQ(ours->ColormapEntries, xv.colormap_entries);
            EXPECT_EQ(ours->redMask, xv.red_mask);
            EXPECT_EQ(ours->greenMask, xv.green_mask);
            EXPECT_EQ(ours->blueMask, xv.blue_mask);
            if (xv.visual_id == xs->root_visual) {
                EXPECT_EQ(ours->vid, s.rootVisual);
            }
            xvfbClasses.insert(xv._class);
        }
    }
    // Xvfb repeats visuals of a class (one per GL configuration); the classes are ours.
    EXPECT_EQ(xvfbClasses, ourClasses);
    EXPECT_EQ(iPadScreenMillimetres(1920, 0), xs->width_in_millimeters);
    EXPECT_EQ(iPadScreenMillimetres(1080, 0), xs->height_in_millimeters);
    xcb_disconnect(c);

    for (int i = 0; i < s.numDepths; i++) free(s.allowedDepths[i].vids);
    free(s.allowedDepths);
    free(s.visuals);
}

}  // namespace
}  // namespace qortest
