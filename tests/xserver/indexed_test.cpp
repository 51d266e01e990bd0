// Colour tables of indexed picture formats on the stand-in screen's PseudoColor
// visual: the pixel policy of the default colormap, a private colormap's cube and
// ramp, the reverse tables of colour and gray maps, and colormap stores.
#include <gtest/gtest.h>

#include <vector>

#include "xserver/include/colormap.h"
#include "xserver/include/dixstruct.h"
#include "xserver/picture_fixture.h"

namespace {

using qortest::PictureServer;

struct IndexedServer : PictureServer {
    IndexedServer() : PictureServer(qortest::xscreenInitPseudoColorWithPictures) {
        EXPECT_TRUE(qortest::xscreenCreateDefaultColormap(screen));
        format = PictureWindowFormat(root);
        EXPECT_TRUE(format && format->type == PictTypeIndexed);
    }
    ColormapPtr defaultColormap() {
        void* found = nullptr;
        dixLookupResourceByType(&found, screen->defColormap, RT_COLORMAP, serverClient, DixReadAccess);
        return static_cast<ColormapPtr>(found);
    }
    ColormapPtr privateColormap() {
        ColormapPtr pmap = nullptr;
        client(1);
        EXPECT_EQ(CreateColormap(FakeClientID(1), screen, &screen->visuals[2], &pmap, AllocNone, 1), Success);
        return pmap;
    }
    Bool init(ColormapPtr pmap) {
        format->index.pColormap = pmap;
        return GetPictureScreen(screen)->InitIndexed(screen, format);
    }
    miIndexedPtr tables() { return static_cast<miIndexedPtr>(format->index.devPrivate); }
    CARD32 pixelOf(CARD16 r, CARD16 g, CARD16 b) {
        xRenderColor c{r, g, b, 0xffff};
        CARD32 pixel = 0xdead;
        miRenderColorToPixel(format, &c, &pixel);
        return pixel;
    }
    // The pixel list is increasing, opaque and agrees with the forward table and
    // the colormap.
    void checkValues(ColormapPtr pmap) {
        const IndexFormatRec& ix = format->index;
        for (int i = 0; i < ix.nvalues; i++) {
            const xIndexValue& v = ix.pValues[i];
            if (i) {
                EXPECT_LT(ix.pValues[i - 1].pixel, v.pixel);
            }
            EXPECT_EQ(v.alpha, 0xffff);
            Pixel p = v.pixel;
            xrgb rgb{};
            ASSERT_EQ(QueryColors(pmap, 1, &p, &rgb, serverClient), Success);
            EXPECT_EQ(v.red, rgb.red);
            EXPECT_EQ(tables()->rgba[v.pixel],
                      0xff000000u | CARD32(rgb.red & 0xff00) << 8 | (rgb.green & 0xff00) | (rgb.blue >> 8));
        }
    }
    PictFormatPtr format = nullptr;
};

TEST(IndexedFormat, DefaultColormapPolicySteps) {
    struct Case {
        int freeCells;  // left before the tables are built; -1: as the screen set it up
        int nvalues;
        const char* what;
    };
    const Case cases[] = {
        {-1, 73, "4x4x4 cube and a 13-level ramp; four grays and black and white coincide"},
        {71, 73, "just enough for the cube"},
        {70, 13, "too few for the cube: the gray ramp"},
        {20, 13, "gray ramp"},
        {10, 2, "too few for the ramp: black and white"},
        {5, 2, "black and white"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IndexedServer srv;
        ColormapPtr def = srv.defaultColormap();
        ASSERT_NE(def, nullptr);
        // Colours of no cube or ramp use up cells.
        for (int i = 0; c.freeCells >= 0 && def->freeRed > c.freeCells; i++) {
            unsigned short r = uint16_t(i << 8), g = 0x1200, b = 0x3400;
            Pixel pixel = 0;
            ASSERT_EQ(AllocColor(def, &r, &g, &b, &pixel, 1), Success);
        }
        ASSERT_TRUE(srv.init(def));
        EXPECT_EQ(srv.format->index.nvalues, c.nvalues);
        srv.checkValues(def);
        EXPECT_TRUE(srv.tables()->color);
        // White and black always resolve to themselves.
        EXPECT_EQ(srv.pixelOf(0xffff, 0xffff, 0xffff), srv.screen->whitePixel);
        EXPECT_EQ(srv.pixelOf(0, 0, 0), srv.screen->blackPixel);
        EXPECT_EQ(srv.tables()->ent[0x7fff], srv.screen->whitePixel);
    }
}

TEST(IndexedFormat, PrivateColormapCubeRampAndStores) {
    IndexedServer srv;
    ColormapPtr pmap = srv.privateColormap();
    ASSERT_TRUE(srv.init(pmap));
    // 6 x 6 x 6 cube and a 46-level ramp, six grays shared: every cell.
    EXPECT_EQ(srv.format->index.nvalues, 256);
    EXPECT_EQ(pmap->freeRed, 0);
    srv.checkValues(pmap);
    const miIndexedPtr t = srv.tables();
    struct Case {
        CARD16 r, g, b;
        CARD32 rgba;  // the colour of the pixel it must map to
    };
    const Case cases[] = {
        {0xffff, 0xffff, 0xffff, 0xffffffff}, {0xffff, 0, 0, 0xffff0000},      {0, 0x3333, 0xcccc, 0xff0033cc},
        {0x3400, 0x3000, 0x3300, 0xff333333}, {0x8000, 0x8000, 0x8000, 0xff828282}, {0x0100, 0x0100, 0x0200, 0xff000000},
    };
    for (const Case& c : cases) EXPECT_EQ(t->rgba[srv.pixelOf(c.r, c.g, c.b)], c.rgba) << std::hex << c.rgba;

    // A store changes what a pixel reads, not which pixel a colour writes.
    const CARD32 white = srv.pixelOf(0xffff, 0xffff, 0xffff);
    xColorItem item{white, 0x1234, 0x5678, 0x9abc, 7, 0};
    srv.screen->StoreColors(pmap, 1, &item);
    EXPECT_EQ(t->rgba[white], 0xff12569au);
    EXPECT_EQ(srv.pixelOf(0xffff, 0xffff, 0xffff), white);
    // Items beyond the table are passed over.
    xColorItem outside{300, 1, 2, 3, 7, 0};
    GetPictureScreen(srv.screen)->UpdateIndexed(srv.screen, srv.format, 1, &outside);
    srv.format->index.pColormap = nullptr;
}

TEST(IndexedFormat, GrayScaleMapUsesTheGrayKey) {
    IndexedServer srv;
    srv.screen->visuals[2].c_class = GrayScale;
    ColormapPtr pmap = srv.privateColormap();
    ASSERT_TRUE(srv.init(pmap));
    // No cube on a gray class: 256 gray levels, one per cell.
    EXPECT_EQ(srv.format->index.nvalues, 256);
    EXPECT_FALSE(srv.tables()->color);
    struct Case {
        CARD16 r, g, b;
        CARD32 rgba;
    };
    const Case cases[] = {
        {0x8000, 0x8000, 0x8000, 0xff808080},  // key 16384: level 128 (16448) beats 127 (16319)
        {0xffff, 0xffff, 0xffff, 0xfffefefe},  // key 32640: level 254 (32639) is nearer than 255
        {0, 0, 0, 0xff000000},
        {0xffff, 0, 0, 0xff4c4c4c},  // luminance weights: red 153/512 of the range
        {0, 0, 0xffff, 0xff1d1d1d},
    };
    for (const Case& c : cases)
        EXPECT_EQ(srv.tables()->rgba[srv.pixelOf(c.r, c.g, c.b)], c.rgba) << std::hex << c.rgba;
    srv.format->index.pColormap = nullptr;
}

TEST(IndexedFormat, RefusedAndDirectConversions) {
    IndexedServer srv;
    // No colormap, or a visual with more than 256 entries: refused, nothing kept.
    EXPECT_FALSE(srv.init(nullptr));
    ColormapPtr pmap = srv.privateColormap();
    srv.screen->visuals[2].ColormapEntries = 512;
    EXPECT_FALSE(srv.init(pmap));
    EXPECT_EQ(srv.format->index.devPrivate, nullptr);
    srv.screen->visuals[2].ColormapEntries = 256;
    // Without tables an indexed conversion leaves the pixel alone.
    EXPECT_EQ(srv.pixelOf(1, 2, 3), 0xdeadu);
    srv.format->index.pColormap = nullptr;

    // Direct formats: each channel's top bits at its offset.
    PictFormatPtr argb = PictureMatchFormat(srv.screen, 32, PICT_a8r8g8b8);
    PictFormatPtr rgb16 = PictureMatchFormat(srv.screen, 16, PICT_r5g6b5);
    ASSERT_TRUE(argb);
    xRenderColor c{0x1234, 0x5678, 0x9abc, 0xdef0};
    CARD32 pixel = 0;
    miRenderColorToPixel(argb, &c, &pixel);
    EXPECT_EQ(pixel, 0xde12569au);
    if (rgb16) {
        miRenderColorToPixel(rgb16, &c, &pixel);
        EXPECT_EQ(pixel, CARD32(0x1234 >> 11) << 11 | CARD32(0x5678 >> 10) << 5 | (0x9abc >> 11));
    }
}

}  // namespace
