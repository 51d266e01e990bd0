// Colormaps against Xvfb: the same allocations, frees and queries on a colormap of
// the root visual give the same pixels, colours, errors and bad values, on a depth-8
// PseudoColor screen and on a depth-24 TrueColor screen.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/xvfb_server.h"
#include "xserver/core_fixture.h"
#include "xserver/include/colormap.h"

namespace {

// Plays each colormap request twice, once over a connection to Xvfb and once through the
// in-process functions, and expects matching results. Both pairs the two colormaps with the client
// whose errorValue the in-process calls set; Oracle starts the server and finds its root visual. A
// test first lines up the local visual with Xvfb's, then creates both colormaps under one id and
// runs its requests. Order matters: both maps carry state from call to call, so one divergence can
// spread into later comparisons.
struct Both {
    xcb_connection_t* c;
    xcb_colormap_t cm;
    ColormapPtr ours;
    ClientPtr client;
    int compared = 0;

    Pixel alloc(uint16_t r, uint16_t g, uint16_t b, const std::string& what) {
        xcb_generic_error_t* e = nullptr;
        xcb_alloc_color_reply_t* rep = xcb_alloc_color_reply(c, xcb_alloc_color(c, cm, r, g, b), &e);
        // AllocColor writes the colour it really allocated back through these pointers, so it gets
        // copies, which are then compared with the colour in the reply.
        unsigned short R = r, G = g, B = b;
        Pixel pixel = 0;
        const int rc = AllocColor(ours, &R, &G, &B, &pixel, client->index);
        EXPECT_EQ(rc, e ? e->error_code : 0) << what;
        if (rep && rc == Success) {
            EXPECT_EQ(pixel, rep->pixel) << what;
            EXPECT_EQ(R, rep->red) << what;
            EXPECT_EQ(G, rep->green) << what;
            EXPECT_EQ(B, rep->blue) << what;
        }
        free(rep);
        free(e);
        compared++;
        // All bits set marks a failed allocation; the fill loop in the PseudoColor test stops on
        // it.
        return rc == Success ? pixel : ~Pixel(0);
    }
    // The FreeColors request: a decomposed class frees each channel with its share of
    // the plane mask; the last error counts.
    void freeColors(std::vector<Pixel> pixels, Pixel mask, const std::string& what) {
        // FreeColors has no reply, so the checked form is needed to wait for the server's verdict;
        // a null result means success.
        xcb_generic_error_t* e =
            xcb_request_check(c, xcb_free_colors_checked(c, cm, mask, uint32_t(pixels.size()), pixels.data()));
        VisualPtr v = ours->pVisual;
        const int n = int(pixels.size());
        int rc;
        // DynamicClass is the low bit of the class, so TrueColor (4) and DirectColor (5) both
        // match here, while PseudoColor (3) stays 3 and takes the other branch.
        if ((ours->c_class | DynamicClass) == DirectColor) {
            rc = FreeCo(ours, client->index, REDMAP, n, pixels.data(), mask & Pixel(v->redMask));
            int r = FreeCo(ours, client->index, GREENMAP, n, pixels.data(), mask & Pixel(v->greenMask));
            // Only a failure replaces rc, so a later channel that succeeds does not hide an
            // earlier error.
            if (r != Success) rc = r;
            r = FreeCo(ours, client->index, BLUEMAP, n, pixels.data(), mask & Pixel(v->blueMask));
            if (r != Success) rc = r;
        } else {
            rc = FreeCo(ours, client->index, PSEUDOMAP, n, pixels.data(), mask);
        }
        EXPECT_EQ(rc, e ? e->error_code : 0) << what;
        // The offending value is compared for BadValue only; the generic xcb error holds it in
        // resource_id.
        if (e && e->error_code == BadValue && rc == BadValue) {
            EXPECT_EQ(client->errorValue, e->resource_id) << what;
        }
        free(e);
        compared++;
    }
    void query(std::vector<Pixel> pixels, const std::string& what) {
        xcb_generic_error_t* e = nullptr;
        xcb_query_colors_reply_t* rep = xcb_query_colors_reply(
            c, xcb_query_colors(c, cm, uint32_t(pixels.size()), pixels.data()), &e);
        std::vector<xrgb> mine(pixels.size());
        const int rc = QueryColors(ours, int(pixels.size()), pixels.data(), mine.data(), client);
        EXPECT_EQ(rc, e ? e->error_code : 0) << what;
        if (rep && rc == Success) {
            // This points into rep, so the reply must outlive the loop.
            const xcb_rgb_t* theirs = xcb_query_colors_colors(rep);
            for (size_t i = 0; i < pixels.size(); i++) {
                EXPECT_EQ(mine[i].red, theirs[i].red) << what << " pixel " << pixels[i];
                EXPECT_EQ(mine[i].green, theirs[i].green) << what << " pixel " << pixels[i];
                EXPECT_EQ(mine[i].blue, theirs[i].blue) << what << " pixel " << pixels[i];
            }
        }
        if (e && rc == BadValue) {
            EXPECT_EQ(client->errorValue, e->resource_id) << what;
        }
        free(rep);
        free(e);
        compared++;
    }
};

struct Oracle {
    qortest::XvfbServer xvfb;
    xcb_connection_t* c = nullptr;
    xcb_screen_t* xs = nullptr;
    xcb_visualtype_t* root = nullptr;
    uint32_t idBase = 0;
    // Returns false if the server, the connection or the search for the root visual fails. A
    // failed connection stays in c, since xcb wants it disconnected as well.
    bool start(const char* screen) {
        if (!xvfb.start({"-noreset", "-screen", "0", screen})) return false;
        c = xcb_connect(xvfb.display().c_str(), nullptr);
        if (xcb_connection_has_error(c)) return false;
        const xcb_setup_t* setup = xcb_get_setup(c);
        // The tests turn this base into a client index with CLIENT_ID, so ids from xcb_generate_id
        // belong to the matching in-process client.
        idBase = setup->resource_id_base;
        xs = xcb_setup_roots_iterator(setup).data;
        for (auto d = xcb_screen_allowed_depths_iterator(xs); d.rem; xcb_depth_next(&d))
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
                if (v.data->visual_id == xs->root_visual) root = v.data;
        return root != nullptr;
    }
    // The body runs before the members are destroyed, so the connection closes before xvfb goes.
    ~Oracle() {
        if (c) xcb_disconnect(c);
    }
};

TEST(ColormapReal, PseudoColorAgreesWithXvfb) {
    Oracle x;
    ASSERT_TRUE(x.start("640x480x8")) << x.xvfb.log();
    ASSERT_EQ(x.root->_class, XCB_VISUAL_CLASS_PSEUDO_COLOR);
    ASSERT_EQ(x.root->colormap_entries, 256);

    qortest::ScreenServer srv(qortest::xscreenInitPseudoColor);
    VisualPtr v = &srv.screen->visuals[2];
    v->bitsPerRGBValue = int16_t(x.root->bits_per_rgb_value);
    // Set before the default colormap is created; the checks after it make sure that creation left
    // both pixels where Xvfb has them.
    srv.screen->whitePixel = x.xs->white_pixel;
    srv.screen->blackPixel = x.xs->black_pixel;
    ASSERT_TRUE(qortest::xscreenCreateDefaultColormap(srv.screen));
    EXPECT_EQ(srv.screen->whitePixel, x.xs->white_pixel);
    EXPECT_EQ(srv.screen->blackPixel, x.xs->black_pixel);
    // The render layer's start-up takes a 4 x 4 x 4 colour cube and a 13-level gray
    // ramp from a default PseudoColor colormap (read-only, as the server); Xvfb's
    // default colormap holds them, so ours gets the same allocations, in that order.
    void* found = nullptr;
    ASSERT_EQ(dixLookupResourceByType(&found, srv.screen->defColormap, RT_COLORMAP, serverClient, DixReadAccess), 0);
    ColormapPtr def = static_cast<ColormapPtr>(found);
    // Spreads step i of n over 0..65535, rounded to nearest: level(1, 4) = (65535 + 1) / 3 =
    // 0x5555, and level(4, 13) = (262140 + 6) / 12 gives 0x5555 too.
    auto level = [](int i, int n) { return uint16_t((i * 65535 + (n - 1) / 2) / (n - 1)); };
    std::vector<xrgb> startColours;
    for (int r = 0; r < 4; r++)
        for (int g = 0; g < 4; g++)
            for (int bl = 0; bl < 4; bl++) startColours.push_back({level(r, 4), level(g, 4), level(bl, 4)});
    for (int g = 0; g < 13; g++) startColours.push_back({level(g, 13), level(g, 13), level(g, 13)});
    for (xrgb col : startColours) {
        Pixel pixel = 0;
        ASSERT_EQ(AllocColor(def, &col.red, &col.green, &col.blue, &pixel, 0), Success);
    }
    {
        Both d{x.c, x.xs->default_colormap, def, serverClient};
        std::vector<Pixel> all(256);
        for (Pixel i = 0; i < 256; i++) all[i] = i;
        d.query(all, "the default colormaps");
        // The cube has 64 colours and the ramp 13, but ramp steps 0, 4, 8 and 12 equal the cube's
        // four grays, so 64 + 13 - 4 = 73 cells are taken. Black and white are among them.
        EXPECT_EQ(def->freeRed, 256 - 73);
    }

    ClientPtr client = srv.client(CLIENT_ID(x.idBase));
    Both b{x.c, xcb_generate_id(x.c), nullptr, client};
    xcb_create_colormap(x.c, XCB_COLORMAP_ALLOC_NONE, b.cm, x.xs->root, x.xs->root_visual);
    ASSERT_EQ(CreateColormap(b.cm, srv.screen, v, &b.ours, AllocNone, client->index), Success);

    const Pixel p1 = b.alloc(0x1234, 0x5678, 0x9ABC, "first colour");
    EXPECT_EQ(b.alloc(0x1234, 0x5678, 0x9ABC, "the same colour"), p1);
    // An equal colour shares the cell and adds a reference, so the first free below leaves it
    // allocated, the second releases it and the third finds nothing held.
    EXPECT_EQ(b.ours->red[p1].refcnt, 2);
    b.freeColors({p1}, 0, "free once");
    b.alloc(0, 0, 0xFFFF, "another colour after one free");
    b.query({p1}, "still allocated");
    b.freeColors({p1}, 0, "free twice");
    b.freeColors({p1}, 0, "free a third time");
    b.alloc(0xFFFF, 0xFFFF, 0xFFFF, "white, with the default colormap's hint");
    b.alloc(0, 0, 0, "black, with the default colormap's hint");

    std::vector<Pixel> held;
    for (uint16_t i = 0; i < 12; i++) held.push_back(b.alloc(uint16_t(0x3000 + 0x400 * i), 0x1000, 0x2000, "row"));
    // The first p with p .. p|3 all held goes with plane mask 0x3.
    Pixel p = ~Pixel(0);
    for (Pixel q : held) {
        // A group starts at a pixel with its two low bits clear. A failed allocation has every bit
        // set, so it is skipped here too.
        if ((q & 3) != 0) continue;
        bool all = true;
        for (Pixel k = 1; k < 4; k++) all = all && std::find(held.begin(), held.end(), q | k) != held.end();
        if (all) {
            p = q;
            break;
        }
    }
    ASSERT_NE(p, ~Pixel(0));
    // One pixel with mask 0x3 names four cells: p, p|1, p|2 and p|3.
    b.freeColors({p}, 0x3, "plane mask 0x3");
    for (Pixel k = 0; k < 4; k++) EXPECT_EQ(b.ours->red[p | k].refcnt, 0);
    b.query({p, p | 3, 255}, "freed cells keep their colour");
    b.freeColors({300}, 0, "outside the colormap");
    // The first pixel was just released and the second, 261, lies past the 256 entries, so this
    // shows which of two different errors is reported.
    b.freeColors({p, 256 + 5}, 0, "outside after not held");
    b.freeColors({250}, 0, "not held");
    b.query({3, 256, 1}, "query outside the colormap");
    b.alloc(0x7000, 0x7000, 0x7000, "after the plane-mask free");

    // Fill the map: every pixel alike, then the same BadAlloc.
    int allocated = 0;
    for (int i = 1; i < 400; i++) {
        // No two values of i give the same colour, even at 8 bits a channel: i = 255 has red
        // 0xFF00 and green 0x1000, i = 256 has red 0 and green 0x2000. Each success therefore
        // takes a new cell, and 399 tries are more than the map can hold.
        const Pixel got = b.alloc(uint16_t((i % 256) << 8), uint16_t((i / 256 + 1) << 12), 0x4400, "fill");
        if (got == ~Pixel(0)) break;
        allocated++;
    }
    EXPECT_GT(allocated, 200);
    EXPECT_EQ(b.ours->freeRed, 0);
    b.alloc(0x0102, 0x0304, 0x0506, "full colormap");
    // Blue was allocated before the fill and never freed, so this needs only another reference,
    // not a free cell.
    b.alloc(0, 0, 0xFFFF, "a colour the full map holds");
    EXPECT_GT(b.compared, 250);
    xcb_free_colormap(x.c, b.cm);
}

TEST(ColormapReal, TrueColorAgreesWithXvfb) {
    Oracle x;
    ASSERT_TRUE(x.start("640x480x24")) << x.xvfb.log();
    ASSERT_EQ(x.root->_class, XCB_VISUAL_CLASS_TRUE_COLOR);
    qortest::ScreenServer srv;
    VisualPtr v = &srv.screen->visuals[0];
    ASSERT_EQ(v->redMask, x.root->red_mask);
    ASSERT_EQ(v->bitsPerRGBValue, x.root->bits_per_rgb_value);
    ClientPtr client = srv.client(CLIENT_ID(x.idBase));
    Both b{x.c, xcb_generate_id(x.c), nullptr, client};
    xcb_create_colormap(x.c, XCB_COLORMAP_ALLOC_NONE, b.cm, x.xs->root, x.xs->root_visual);
    ASSERT_EQ(CreateColormap(b.cm, srv.screen, v, &b.ours, AllocNone, client->index), Success);

    // Each channel keeps its top 8 bits, so full red lands in bits 16 to 23.
    EXPECT_EQ(b.alloc(0xFFFF, 0, 0, "red"), 0xFF0000u);
    struct Colour {
        uint16_t r, g, b;
    } colours[] = {{0, 0xFFFF, 0}, {0x1234, 0x5678, 0x9ABC}, {0x00FF, 0x0100, 0xFFFE}, {0x8080, 0x7F7F, 1},
                   {0xFFFF, 0xFFFF, 0xFFFF}, {0xFFFF, 0, 0}};
    for (const Colour& col : colours) b.alloc(col.r, col.g, col.b, "colour");
    b.query({0xFF0000, 0x123456, 0x00FFFF, 0}, "query");
    b.query({0x1000000}, "query outside the planes");
    // Red was allocated twice, by the first call and by the last table row, so both this free and
    // the next have a reference to give back.
    b.freeColors({0xFF0000}, 0, "free red");
    b.freeColors({0xFF0000}, 0, "free red again");
    b.freeColors({0x010203}, 0, "not held");
    b.freeColors({0x1000000}, 0, "outside the planes");
    // Puts a pixel outside the planes between two held ones: 0x12569A comes from the table's
    // second row, 0xFFFFFF from its white.
    b.freeColors({0x12569A, 0x1000000, 0xFFFFFF}, 0, "mixed");
    b.alloc(0xFFFF, 0, 0, "red again");
    EXPECT_GT(b.compared, 12);
    xcb_free_colormap(x.c, b.cm);
}

// DirectColor, with a visual added the way composite adds one and given Xvfb's
// depth-24 DirectColor masks.
TEST(ColormapReal, DirectColorAgreesWithXvfb) {
    Oracle x;
    ASSERT_TRUE(x.start("640x480x24")) << x.xvfb.log();
    xcb_visualtype_t* theirs = nullptr;
    for (auto d = xcb_screen_allowed_depths_iterator(x.xs); d.rem; xcb_depth_next(&d))
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
            if (!theirs && d.data->depth == 24 && v.data->_class == XCB_VISUAL_CLASS_DIRECT_COLOR) theirs = v.data;
    ASSERT_NE(theirs, nullptr);
    qortest::ScreenServer srv;
    DepthPtr d24 = &srv.screen->allowedDepths[3];
    ASSERT_TRUE(ResizeVisualArray(srv.screen, 1, d24));
    // Taken after the resize, which can move the visual array; the added visual is the last one.
    VisualRec& v = srv.screen->visuals[srv.screen->numVisuals - 1];
    v.c_class = DirectColor;
    v.bitsPerRGBValue = int16_t(theirs->bits_per_rgb_value);
    v.ColormapEntries = int16_t(theirs->colormap_entries);
    v.nplanes = 24;
    v.redMask = theirs->red_mask;
    v.greenMask = theirs->green_mask;
    v.blueMask = theirs->blue_mask;
    // The offset is the number of zero bits below the mask, 16 for 0xFF0000. The mask must not be
    // zero, for which the builtin is undefined.
    v.offsetRed = __builtin_ctz(theirs->red_mask);
    v.offsetGreen = __builtin_ctz(theirs->green_mask);
    v.offsetBlue = __builtin_ctz(theirs->blue_mask);
    ClientPtr client = srv.client(CLIENT_ID(x.idBase));
    Both b{x.c, xcb_generate_id(x.c), nullptr, client};
    xcb_create_colormap(x.c, XCB_COLORMAP_ALLOC_NONE, b.cm, x.xs->root, theirs->visual_id);
    ASSERT_EQ(CreateColormap(b.cm, srv.screen, &v, &b.ours, AllocNone, client->index), Success);

    const Pixel p1 = b.alloc(0x1234, 0x5678, 0x9ABC, "first colour");
    EXPECT_EQ(b.alloc(0x1234, 0x5678, 0x9ABC, "the same colour"), p1);
    // Channels are allocated separately here: red gains a third reference to its cell, while green
    // and blue take other cells.
    b.alloc(0x1234, 0xFFFF, 0, "the same red");
    b.alloc(0xFFFF, 0, 0, "red");
    b.query({p1, 0x010101, 0}, "query");
    b.freeColors({p1}, 0, "free once");
    b.alloc(0x2222, 0x5678, 0x9ABC, "after one free");
    b.freeColors({p1}, 0, "free twice");
    // This one still has something to free: red got its third reference from "the same red", green
    // and blue theirs from "after one free".
    b.freeColors({p1}, 0, "free a third time");
    b.freeColors({0x1000000}, 0, "outside the planes");
    b.alloc(0x3333, 0x4444, 0x5555, "after the frees");
    EXPECT_GT(b.compared, 10);
    xcb_free_colormap(x.c, b.cm);
}

}  // namespace
