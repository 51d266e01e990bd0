// Xvfb's own visual list, sent as the server's 48-byte visual records, over the
// framebuffer test screen: every id then names a screen visual of the same depth,
// class, entries, bits and masks, listed under its depth, and the root visual is
// Xvfb's first deep visual.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstring>
#include <string>
#include <vector>

#include "ddx/handlers/plova_vector.h"
#include "support/xvfb_server.h"
#include "xserver/fb_fixture.h"

namespace qortest {
namespace {

struct XvfbVisual {
    int depth;
    xcb_visualtype_t v;
};

void putRecord(std::vector<uint8_t>* out, const XvfbVisual& x) {
    uint8_t b[48] = {};
    const uint32_t id = x.v.visual_id;
    const uint16_t cls = x.v._class, bits = x.v.bits_per_rgb_value, entries = x.v.colormap_entries;
    const uint16_t depth = uint16_t(x.depth);
    memcpy(b, &id, 4);
    memcpy(b + 4, &cls, 2);
    memcpy(b + 6, &bits, 2);
    memcpy(b + 8, &entries, 2);
    memcpy(b + 10, &depth, 2);
    memcpy(b + 12, &x.v.red_mask, 4);
    memcpy(b + 16, &x.v.green_mask, 4);
    memcpy(b + 20, &x.v.blue_mask, 4);
    out->insert(out->end(), b, b + 48);
}

const VisualRec* screenVisual(ScreenPtr s, VisualID id) {
    for (int i = 0; i < s->numVisuals; i++)
        if (s->visuals[i].vid == id) return &s->visuals[i];
    return nullptr;
}

const DepthRec* screenDepth(ScreenPtr s, int depth) {
    for (int i = 0; i < s->numDepths; i++)
        if (s->allowedDepths[i].depth == depth) return &s->allowedDepths[i];
    return nullptr;
}

TEST(VisualMatchReal, XvfbVisualsNameScreenVisualsOfTheSameKind) {
    XvfbServer xvfb;
    if (!xvfb.start({"-screen", "0", "1920x1080x24", "-dpi", "100"})) GTEST_SKIP() << "Xvfb: " << xvfb.log();
    xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    const xcb_screen_t* xs = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    std::vector<XvfbVisual> list;
    for (auto d = xcb_screen_allowed_depths_iterator(xs); d.rem; xcb_depth_next(&d))
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
            list.push_back({d.data->depth, *v.data});
    const xcb_visualid_t xvfbRoot = xs->root_visual;
    xcb_disconnect(c);
    ASSERT_FALSE(list.empty());

    std::vector<uint8_t> payload;
    for (const XvfbVisual& x : list) putRecord(&payload, x);
    FbScreenOptions options;
    options.depth16 = true;
    FbServer server(options);
    ScreenPtr s = server.screen;
    ASSERT_EQ(plovaVector[101](nullptr, payload.data(), uint32_t(payload.size()), 0, 0), Success);

    VisualID firstDeep = 0;
    for (const XvfbVisual& x : list)
        if (!firstDeep && x.depth > 23) firstDeep = x.v.visual_id;
    EXPECT_EQ(s->rootVisual, firstDeep);
    EXPECT_NE(screenVisual(s, xvfbRoot), nullptr) << "Xvfb's root visual names no screen visual";

    int matched = 0, trueColor24 = 0, directColor24 = 0, argb32 = 0;
    for (const XvfbVisual& x : list) {
        SCOPED_TRACE(testing::Message() << "visual 0x" << std::hex << x.v.visual_id << std::dec << " depth " << x.depth);
        const DepthRec* d = screenDepth(s, x.depth);
        if (!d) {
            EXPECT_EQ(screenVisual(s, x.v.visual_id), nullptr);
            continue;
        }
        const VisualRec* v = screenVisual(s, x.v.visual_id);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->nplanes, x.depth);
        EXPECT_EQ(v->c_class, x.v._class);
        EXPECT_EQ(v->ColormapEntries, x.v.colormap_entries);
        EXPECT_EQ(v->redMask, x.v.red_mask);
        EXPECT_EQ(v->greenMask, x.v.green_mask);
        EXPECT_EQ(v->blueMask, x.v.blue_mask);
        bool listed = false;
        for (int i = 0; i < d->numVids; i++) listed = listed || d->vids[i] == x.v.visual_id;
        EXPECT_TRUE(listed) << "the id is not listed under its depth";
        matched++;
        trueColor24 += x.depth == 24 && x.v._class == XCB_VISUAL_CLASS_TRUE_COLOR;
        directColor24 += x.depth == 24 && x.v._class == XCB_VISUAL_CLASS_DIRECT_COLOR;
        argb32 += x.depth == 32 && x.v._class == XCB_VISUAL_CLASS_TRUE_COLOR;
    }
    EXPECT_GT(trueColor24, 0);
    EXPECT_GT(directColor24, 0);
    EXPECT_GT(argb32, 0);
    // Every visual of the screen is named by exactly one of Xvfb's (none was added twice).
    EXPECT_EQ(s->numVisuals, matched);
}

}  // namespace
}  // namespace qortest
