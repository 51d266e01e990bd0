// The value list of the depth-8 indexed format against Xvfb's QueryPictIndexValues
// on the same default PseudoColor colormap.
#include <gtest/gtest.h>
#include <xcb/render.h>
#include <xcb/xcb.h>

#include <tuple>
#include <vector>

#include "support/xvfb_server.h"
#include "xserver/include/colormap.h"
#include "xserver/include/dixstruct.h"
#include "xserver/picture_fixture.h"

namespace {

using Value = std::tuple<uint32_t, uint16_t, uint16_t, uint16_t, uint16_t>;

// Xvfb is queried first and its answer copied into plain values, so the connection is closed
// before the in-process screen is built. That screen then takes over Xvfb's black and white pixels
// and its bits per channel, and both value lists are compared as tuples of pixel, red, green, blue
// and alpha.
TEST(IndexedFormatReal, ValueListAgreesWithXvfb) {
    qortest::XvfbServer xvfb;
    ASSERT_TRUE(xvfb.start({"-noreset", "-screen", "0", "640x480x8"})) << xvfb.log();
    xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    const xcb_screen_t* xs = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    uint8_t bitsPerRgb = 0;
    for (auto d = xcb_screen_allowed_depths_iterator(xs); d.rem; xcb_depth_next(&d))
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
            if (v.data->visual_id == xs->root_visual) bitsPerRgb = v.data->bits_per_rgb_value;

    // The null last argument drops the error details, so a failed request shows up only as a null
    // reply. The caller owns the reply and has to free it.
    xcb_render_query_pict_formats_reply_t* formats =
        xcb_render_query_pict_formats_reply(c, xcb_render_query_pict_formats(c), nullptr);
    ASSERT_NE(formats, nullptr);
    xcb_render_pictformat_t indexed = 0;
    // The format of the root visual (Xvfb offers an indexed format for each of its
    // depth-8 visuals).
    for (auto sc = xcb_render_query_pict_formats_screens_iterator(formats); sc.rem; xcb_render_pictscreen_next(&sc))
        for (auto d = xcb_render_pictscreen_depths_iterator(sc.data); d.rem; xcb_render_pictdepth_next(&d))
            for (auto pv = xcb_render_pictdepth_visuals_iterator(d.data); pv.rem; xcb_render_pictvisual_next(&pv))
                if (pv.data->visual == xs->root_visual) indexed = pv.data->format;
    // The iterators above point into this reply, so it can go only once the format id has been
    // copied out. An id still 0 means that no entry matched the root visual.
    free(formats);
    ASSERT_NE(indexed, 0u);
    xcb_render_query_pict_index_values_reply_t* rep =
        xcb_render_query_pict_index_values_reply(c, xcb_render_query_pict_index_values(c, indexed), nullptr);
    ASSERT_NE(rep, nullptr);
    std::vector<Value> theirs;
    // Points into rep, hence the copy into tuples before rep is freed.
    const xcb_render_indexvalue_t* v = xcb_render_query_pict_index_values_values(rep);
    for (int i = 0; i < xcb_render_query_pict_index_values_values_length(rep); i++)
        theirs.emplace_back(v[i].pixel, v[i].red, v[i].green, v[i].blue, v[i].alpha);
    free(rep);
    // xs points into setup data that belongs to the connection, so both pixels are read before the
    // disconnect.
    const uint32_t white = xs->white_pixel, black = xs->black_pixel;
    xcb_disconnect(c);

    // Our screen as Xvfb's: the same pixels for black and white, the same bits per
    // channel, then the default colormap bound to the root visual's format.
    qortest::PictureServer srv(qortest::xscreenInitPseudoColorWithPictures);
    srv.screen->visuals[2].bitsPerRGBValue = bitsPerRgb;
    srv.screen->whitePixel = white;
    srv.screen->blackPixel = black;
    ASSERT_TRUE(qortest::xscreenCreateDefaultColormap(srv.screen));
    void* found = nullptr;
    ASSERT_EQ(dixLookupResourceByType(&found, srv.screen->defColormap, RT_COLORMAP, serverClient, DixReadAccess), 0);
    PictFormatPtr format = PictureWindowFormat(srv.root);
    ASSERT_TRUE(format && format->type == PictTypeIndexed);
    // InitIndexed builds its tables from this colormap and refuses a format without one, so it is
    // set before the call.
    format->index.pColormap = static_cast<ColormapPtr>(found);
    ASSERT_TRUE(GetPictureScreen(srv.screen)->InitIndexed(srv.screen, format));
    std::vector<Value> ours;
    for (int i = 0; i < format->index.nvalues; i++) {
        const xIndexValue& x = format->index.pValues[i];
        ours.emplace_back(x.pixel, x.red, x.green, x.blue, x.alpha);
    }
    // Vector equality covers length and order too, so both servers must list the same pixels in
    // the same sequence.
    EXPECT_EQ(ours, theirs);
    // 64 cube colours plus 13 ramp grays, less the 4 grays found in both, make 73.
    EXPECT_EQ(ours.size(), 73u);
    // The format merely borrowed the colormap found by its id, so the pointer is dropped before
    // srv is torn down.
    format->index.pColormap = nullptr;
}

}  // namespace
