// The device screen's visuals and millimetre sizes against Xvfb at 1920 x 1080 x 24,
// 100 dots per inch (its set-up data through xcb).
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <set>
#include <utility>

#include "ddx/screen.h"
#include "device_screen_fixture.h"
#include "support/xvfb_server.h"
#include "xserver/include/colormap.h"
#include "xserver/include/colormapst.h"
#include "xserver/core_fixture.h"

namespace qortest {
namespace {

// Takes the visuals, depths and sizes that a running Xvfb reports over xcb as the expected values
// for the device screen. The first test runs just the visual set-up on a bare ScreenRec, while the
// second starts the whole embedded server at the same size and also checks the pixels and the
// default colormap. Both skip when Xvfb can't start, and both disconnect only after the last
// comparison, because xs points into the connection's set-up data. Visuals are matched by class,
// as each server hands out its own ids.
TEST(DeviceScreenReal, Depth24VisualsAndMillimetresAsXvfbHasThem) {
    XvfbServer xvfb;
    if (!xvfb.start({"-screen", "0", "1920x1080x24", "-dpi", "100"})) GTEST_SKIP() << "Xvfb: " << xvfb.log();
    xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    const xcb_screen_t* xs = xcb_setup_roots_iterator(xcb_get_setup(c)).data;

    CoreServer server;
    // The format list belongs to a process-wide global, so the whole structure is saved here and
    // put back once the visuals are made. The checks after that read only s.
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
            // There is no break, so the last visual of the class would win; this search relies on
            // the set-up making one visual per class.
            for (int i = 0; i < s.numVisuals; i++)
                if (s.visuals[i].c_class == xv._class) ours = &s.visuals[i];
            ASSERT_NE(ours, nullptr);
            EXPECT_EQ(ours->bitsPerRGBValue, xv.bits_per_rgb_value);
            EXPECT_EQ(ours->ColormapEntries, xv.colormap_entries);
            EXPECT_EQ(ours->redMask, xv.red_mask);
            EXPECT_EQ(ours->greenMask, xv.green_mask);
            EXPECT_EQ(ours->blueMask, xv.blue_mask);
            // Ours was found by class, so this holds only when both servers gave their root window
            // a visual of the same class.
            if (xv.visual_id == xs->root_visual) {
                EXPECT_EQ(ours->vid, s.rootVisual);
            }
            xvfbClasses.insert(xv._class);
        }
    }
    // Xvfb repeats visuals of a class (one per GL configuration); the classes are ours.
    EXPECT_EQ(xvfbClasses, ourClasses);
    // A resolution of 0 counts as 100 dots per inch: 1920 x 25.4 / 100 = 487.68 gives 488, and
    // 1080 gives 274.32, so 274.
    EXPECT_EQ(iPadScreenMillimetres(1920, 0), xs->width_in_millimeters);
    EXPECT_EQ(iPadScreenMillimetres(1080, 0), xs->height_in_millimeters);
    xcb_disconnect(c);

    // No CloseScreen was set on this bare ScreenRec, so the test frees the lists itself, each
    // depth's ids before the array that points to them.
    for (int i = 0; i < s.numDepths; i++) free(s.allowedDepths[i].vids);
    free(s.allowedDepths);
    free(s.visuals);
}

// The set-up as it runs at start-up when no monitor resolution is configured.
Bool screenInitWithoutResolution(ScreenPtr pScreen, int argc, char** argv) {
    // Cleared inside the screen procedure, so that 0 is in force when linuxScreenInit runs,
    // whatever the earlier start-up steps left there.
    monitorResolution = 0;
    return linuxScreenInit(pScreen, argc, argv);
}

// A depth lists its visuals by id only, so this leads from an id to the record. The result points
// into the screen's own array and is null for an unknown id.
const VisualRec* findVisual(ScreenPtr s, VisualID vid) {
    for (int i = 0; i < s->numVisuals; i++)
        if (s->visuals[i].vid == vid) return &s->visuals[i];
    return nullptr;
}

// The screen the embedded server starts with, against the set-up data of Xvfb's.
TEST(DeviceScreenReal, TheStartedScreenAsXvfbHasIt) {
    XvfbServer xvfb;
    if (!xvfb.start({"-screen", "0", "1920x1080x24", "-dpi", "100"})) GTEST_SKIP() << "Xvfb: " << xvfb.log();
    xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    const xcb_screen_t* xs = xcb_setup_roots_iterator(xcb_get_setup(c)).data;

    DeviceScreenServer server(1920, 1080, screenInitWithoutResolution);
    ScreenPtr s = server.screen;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->width, xs->width_in_pixels);
    EXPECT_EQ(s->height, xs->height_in_pixels);
    EXPECT_EQ(s->mmWidth, xs->width_in_millimeters);
    EXPECT_EQ(s->mmHeight, xs->height_in_millimeters);
    EXPECT_EQ(s->mmWidth, 488);
    EXPECT_EQ(s->mmHeight, 274);
    EXPECT_EQ(s->rootDepth, xs->root_depth);
    EXPECT_EQ(s->blackPixel, xs->black_pixel);
    EXPECT_EQ(s->whitePixel, xs->white_pixel);
    EXPECT_EQ(s->whitePixel, 0xFFFFFFu);
    EXPECT_EQ(s->blackPixel, 0u);

    // Per depth and class, the visual fields (Xvfb repeats a class once per GL
    // configuration; we have one of each).
    int xvfbRootClass = -1;
    for (auto d = xcb_screen_allowed_depths_iterator(xs); d.rem; xcb_depth_next(&d)) {
        const int depth = d.data->depth;
        // Other depths that Xvfb lists are passed over, so their visuals need not agree.
        if (depth != 24 && depth != 32) continue;
        const DepthRec* ours = nullptr;
        for (int i = 0; i < s->numDepths; i++)
            if (s->allowedDepths[i].depth == depth) ours = &s->allowedDepths[i];
        ASSERT_NE(ours, nullptr) << depth;
        for (auto it = xcb_depth_visuals_iterator(d.data); it.rem; xcb_visualtype_next(&it)) {
            const xcb_visualtype_t& xv = *it.data;
            if (xv.visual_id == xs->root_visual) xvfbRootClass = xv._class;
            SCOPED_TRACE(testing::Message() << "depth " << depth << " class " << int(xv._class));
            const VisualRec* v = nullptr;
            // The search stays within this depth's ids because TrueColor exists at both 24 and 32;
            // class alone could pick the visual of the wrong depth.
            for (int k = 0; k < ours->numVids && !v; k++) {
                const VisualRec* cand = findVisual(s, ours->vids[k]);
                if (cand && cand->c_class == xv._class) v = cand;
            }
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(v->nplanes, depth);
            EXPECT_EQ(v->bitsPerRGBValue, xv.bits_per_rgb_value);
            EXPECT_EQ(v->ColormapEntries, xv.colormap_entries);
            EXPECT_EQ(v->redMask, xv.red_mask);
            EXPECT_EQ(v->greenMask, xv.green_mask);
            EXPECT_EQ(v->blueMask, xv.blue_mask);
        }
    }
    // One TrueColor and one DirectColor visual at depth 24, one TrueColor ARGB visual at
    // depth 32 (Composite's), and the root visual is the depth-24 TrueColor one.
    std::multiset<std::pair<int, int>> classes;
    // A multiset keeps duplicates, so a second TrueColor visual at depth 24 would fail the
    // comparison.
    for (int i = 0; i < s->numVisuals; i++) classes.insert({s->visuals[i].nplanes, s->visuals[i].c_class});
    EXPECT_EQ(classes, (std::multiset<std::pair<int, int>>{{24, TrueColor}, {24, DirectColor}, {32, TrueColor}}));
    const VisualRec* root = findVisual(s, s->rootVisual);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->c_class, xvfbRootClass);
    EXPECT_EQ(root->nplanes, 24);

    // The default colormap: id 0, of the root visual, installed, black and white in it.
    EXPECT_EQ(s->defColormap, 0u);
    void* value = nullptr;
    ASSERT_EQ(dixLookupResourceByType(&value, 0, RT_COLORMAP, serverClient, DixReadAccess), Success);
    ColormapPtr cmap = static_cast<ColormapPtr>(value);
    EXPECT_EQ(cmap->pVisual, root);
    // Filled with 1, so that the 0 checked below must have been written by the call.
    XID installed[2] = {1, 1};
    ASSERT_EQ(s->ListInstalledColormaps(s, installed), 1);
    EXPECT_EQ(installed[0], 0u);
    // Colormap levels have 16 bits, so white's 8-bit channel value 0xFF reads back as full scale,
    // 0xFFFF.
    for (auto [pixel, level] : {std::pair<Pixel, unsigned short>{0, 0}, {0xFFFFFF, 0xFFFF}}) {
        xrgb rgb{};
        QueryColors(cmap, 1, &pixel, &rgb, serverClient);
        EXPECT_EQ(rgb.red, level);
        EXPECT_EQ(rgb.green, level);
        EXPECT_EQ(rgb.blue, level);
    }
    xcb_disconnect(c);
}

}  // namespace
}  // namespace qortest
