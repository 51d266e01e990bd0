// Colormaps in-process: allocation per visual class, reference counts, freeing over
// plane masks, per-client accounting with the colour resource, colormap release,
// the visual array growth and the bounds of every per-client index.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "xserver/include/colormap.h"
#include "xserver/include/privates.h"
#include "xserver/tree_fixture.h"

namespace {

using qortest::ScreenServer;
using qortest::xscreenLog;

VisualPtr visual(ScreenPtr s, VisualID vid) {
    for (int i = 0; i < s->numVisuals; i++)
        if (s->visuals[i].vid == vid) return &s->visuals[i];
    return nullptr;
}

ColormapPtr makeMap(ScreenServer& srv, VisualID vid, int owner, int alloc = AllocNone, int* rc = nullptr) {
    srv.client(owner);
    ColormapPtr pmap = nullptr;
    const int r = CreateColormap(FakeClientID(owner), srv.screen, visual(srv.screen, vid), &pmap, alloc, owner);
    if (rc) *rc = r;
    return r == Success ? pmap : nullptr;
}

struct Alloc {
    int rc;
    Pixel pixel;
    xrgb colour;
};
Alloc alloc(ColormapPtr pmap, int client, uint16_t r, uint16_t g, uint16_t b, Pixel hint = 0) {
    Alloc a{0, hint, {r, g, b}};
    a.rc = AllocColor(pmap, &a.colour.red, &a.colour.green, &a.colour.blue, &a.pixel, client);
    return a;
}

// Resources of type t filed for a client.
int countResources(int client, RESTYPE t) {
    int n = 0;
    const ClientResourceRec& table = clientTable[client];
    for (int b = 0; b < table.buckets; b++)
        for (ResourcePtr r = table.resources[b]; r; r = r->next) n += r->type == t;
    return n;
}

TEST(Colormap, TrueColorComposesPixelsFromTheFilledChannels) {
    ScreenServer srv;
    ColormapPtr rgb = makeMap(srv, 0x21, 1);
    ColormapPtr argb = makeMap(srv, 0x22, 1);
    ASSERT_TRUE(rgb && argb);
    struct Row {
        uint16_t r, g, b;
        Pixel pixel24;
        xrgb got;
    } rows[] = {
        {0xFFFF, 0, 0, 0xFF0000, {0xFFFF, 0, 0}},
        {0, 0xFFFF, 0, 0x00FF00, {0, 0xFFFF, 0}},
        {0x1234, 0x5678, 0x9ABC, 0x12569A, {0x1212, 0x5656, 0x9A9A}},
        {0x00FF, 0x0100, 0xFFFE, 0x0001FF, {0, 0x0101, 0xFFFF}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pixel24);
        Alloc a = alloc(rgb, 1, row.r, row.g, row.b);
        EXPECT_EQ(a.rc, Success);
        EXPECT_EQ(a.pixel, row.pixel24);
        EXPECT_EQ(a.colour.red, row.got.red);
        EXPECT_EQ(a.colour.green, row.got.green);
        EXPECT_EQ(a.colour.blue, row.got.blue);
        // 32 planes: every bit outside the channels is set too.
        Alloc b = alloc(argb, 1, row.r, row.g, row.b);
        EXPECT_EQ(b.pixel, row.pixel24 | 0xFF000000u);
    }
    // Each channel keeps its own index list; cells of a static class are never
    // freed, only forgotten.
    EXPECT_EQ(rgb->numPixelsRed[1], 4);
    EXPECT_EQ(rgb->numPixelsGreen[1], 4);
    EXPECT_EQ(rgb->clientPixelsBlue[1][2], 0x9Au);
    Pixel p = 0x12569A;
    EXPECT_EQ(FreeCo(rgb, 1, GREENMAP, 1, &p, 0), Success);
    EXPECT_EQ(rgb->numPixelsGreen[1], 3);
    EXPECT_EQ(rgb->green[0x56].refcnt, 0);
    // A bit outside the three channels of a 24-plane visual is a bad value.
    p = 0x1000000;
    EXPECT_EQ(FreeCo(rgb, 1, REDMAP, 1, &p, 0), BadValue);
    EXPECT_EQ(srv.client(1)->errorValue, 0x1000000u);
}

TEST(Colormap, PseudoColorCountsReferencesAndFreesOverPlaneMasks) {
    ScreenServer srv(qortest::xscreenInitPseudoColor);
    ColormapPtr pmap = makeMap(srv, 0x23, 1);
    ASSERT_TRUE(pmap);
    Alloc a = alloc(pmap, 1, 0x1000, 0x2000, 0x3000);
    ASSERT_EQ(a.rc, Success);
    EXPECT_EQ(a.pixel, 0u);
    EXPECT_EQ(a.colour.red, 0x1010);  // reduced to 8 bits and spread back
    Alloc again = alloc(pmap, 1, 0x1000, 0x2000, 0x3000);
    EXPECT_EQ(again.pixel, a.pixel);
    EXPECT_EQ(pmap->red[0].refcnt, 2);
    EXPECT_EQ(pmap->freeRed, 255);
    EXPECT_GT(xscreenLog().storedColors, 0);
    Pixel p = a.pixel;
    EXPECT_EQ(FreeCo(pmap, 1, PSEUDOMAP, 1, &p, 0), Success);
    EXPECT_EQ(pmap->red[0].refcnt, 1);  // still allocated
    EXPECT_EQ(alloc(pmap, 1, 0, 0, 0xFFFF).pixel, 1u);
    EXPECT_EQ(FreeCo(pmap, 1, PSEUDOMAP, 1, &p, 0), Success);
    EXPECT_EQ(pmap->red[0].refcnt, 0);
    EXPECT_EQ(FreeCo(pmap, 1, PSEUDOMAP, 1, &p, 0), BadAccess);

    // Four cells p, p|1, p|2, p|3 go with one pixel and plane mask 0x3.
    for (uint16_t i = 0; i < 8; i++) alloc(pmap, 1, uint16_t(0x4000 + 0x100 * i), 0, 0);
    EXPECT_EQ(pmap->freeRed, 256 - 9);
    p = 4;
    EXPECT_EQ(FreeCo(pmap, 1, PSEUDOMAP, 1, &p, 0x3), Success);
    for (int i = 4; i < 8; i++) EXPECT_EQ(pmap->red[i].refcnt, 0) << i;
    EXPECT_EQ(pmap->red[3].refcnt, 1);
    EXPECT_EQ(pmap->red[8].refcnt, 1);
    EXPECT_EQ(pmap->numPixelsRed[1], 5);
    // Errors: outside the map (the last one met is reported), then not held.
    Pixel bad[] = {300, 9};
    EXPECT_EQ(FreeCo(pmap, 1, PSEUDOMAP, 2, bad, 0), BadAccess);
    EXPECT_EQ(srv.client(1)->errorValue, 300u);
    // Colour channels a one-channel colormap does not have.
    for (int channel : {GREENMAP, BLUEMAP}) {
        Pixel q = 7;
        EXPECT_EQ(FreeCo(pmap, 1, channel, 1, &q, 0), BadValue);
        EXPECT_EQ(srv.client(1)->errorValue, 7u);
    }
    Pixel outside = 0xFE;
    EXPECT_EQ(FreeCo(pmap, 1, PSEUDOMAP, 1, &outside, 0x100), BadValue);
    EXPECT_EQ(srv.client(1)->errorValue, 0x1FEu);

    // Fill the rest; a new colour then fails, a known one still succeeds.
    int taken = 0;
    for (uint16_t i = 0; pmap->freeRed > 0; i++) {
        ASSERT_EQ(alloc(pmap, 1, 0, uint16_t(0x100 * (i + 1)), 0xFF00).rc, Success);
        taken++;
    }
    EXPECT_EQ(taken, 256 - 5);
    EXPECT_EQ(alloc(pmap, 1, 0x7777, 0x7777, 0x7777).rc, BadAlloc);
    EXPECT_EQ(alloc(pmap, 1, 0, 0, 0xFFFF).rc, Success);
}

TEST(Colormap, AllocAllAndStaticClasses) {
    ScreenServer srv(qortest::xscreenInitPseudoColor);
    int rc = 0;
    EXPECT_EQ(makeMap(srv, 0x21, 1, AllocAll, &rc), nullptr);
    EXPECT_EQ(rc, BadMatch);
    ColormapPtr all = makeMap(srv, 0x23, 1, AllocAll);
    ASSERT_TRUE(all);
    EXPECT_TRUE(all->flags & AllAllocated);
    EXPECT_EQ(all->freeRed, 0);
    EXPECT_EQ(all->red[255].refcnt, AllocPrivate);
    ASSERT_EQ(all->numPixelsRed[1], 256);
    EXPECT_EQ(all->clientPixelsRed[1][200], 200u);
    EXPECT_EQ(alloc(all, 1, 1, 2, 3).rc, BadAlloc);
    // The server may fill a static colormap completely.
    ColormapPtr serverMap = nullptr;
    EXPECT_EQ(CreateColormap(FakeClientID(0), srv.screen, visual(srv.screen, 0x21), &serverMap, AllocAll, 0), Success);
}

TEST(Colormap, FindBestPixelIsExactAndTakesTheLowestIndexOnATie) {
    Entry e[4] = {};
    e[0].co.local = LOCO{0, 0, 0};
    e[1].co.local = LOCO{0xFFFF, 0xFFFF, 0xFFFF};
    e[2].co.local = LOCO{0x8000, 0, 0};
    e[3].co.local = LOCO{0x8000, 0, 0};
    xrgb want{0x7FFF, 0, 0};
    EXPECT_EQ(FindBestPixel(e, 4, &want, PSEUDOMAP), 2u);
    // Sums beyond 32 bits: three full differences against one slightly smaller.
    want = xrgb{0xFFFF, 0xFFFF, 0xFFFE};
    EXPECT_EQ(FindBestPixel(e, 2, &want, PSEUDOMAP), 1u);
    want = xrgb{0, 0, 0xFFFF};
    EXPECT_EQ(FindBestPixel(e, 4, &want, BLUEMAP), 1u);
    EXPECT_EQ(FindBestPixel(e, 4, &want, REDMAP), 0u);
}

TEST(Colormap, ClientPixelsInAnotherClientsMapGoWithTheColourResource) {
    ScreenServer srv(qortest::xscreenInitPseudoColor);
    ColormapPtr pmap = makeMap(srv, 0x23, 1);
    ASSERT_TRUE(pmap);
    srv.client(2);
    EXPECT_EQ(alloc(pmap, 1, 0x1111, 0, 0).rc, Success);
    EXPECT_EQ(countResources(1, RT_CMAPENTRY), 0);  // the owner needs none
    EXPECT_EQ(alloc(pmap, 2, 0x2222, 0, 0).pixel, 1u);
    EXPECT_EQ(alloc(pmap, 2, 0x1111, 0, 0).pixel, 0u);
    EXPECT_EQ(alloc(pmap, 2, 0x3333, 0, 0).pixel, 2u);
    EXPECT_EQ(countResources(2, RT_CMAPENTRY), 1);
    EXPECT_EQ(pmap->red[0].refcnt, 2);
    FreeClientResources(srv.client(2));
    EXPECT_EQ(pmap->red[0].refcnt, 1);
    EXPECT_EQ(pmap->red[1].refcnt, 0);
    EXPECT_EQ(pmap->red[2].refcnt, 0);
    EXPECT_EQ(pmap->freeRed, 255);
    EXPECT_EQ(pmap->numPixelsRed[2], 0);

    // The colormap going first leaves the record to be released on its own.
    ColormapPtr other = makeMap(srv, 0x23, 1);
    ASSERT_TRUE(InitClientResources(srv.client(2)));
    EXPECT_EQ(alloc(other, 2, 0x4444, 0, 0).rc, Success);
    FreeResource(other->mid, RT_NONE);
    FreeClientResources(srv.client(2));
    EXPECT_EQ(countResources(2, RT_CMAPENTRY), 0);
}

TEST(Colormap, EveryClientIndexStaysInsideTheTables) {
    ScreenServer srv(qortest::xscreenInitPseudoColor);
    ColormapPtr pmap = makeMap(srv, 0x23, 1);
    ASSERT_TRUE(pmap);
    for (int client : {-1, MAXCLIENTS, MAXCLIENTS + 7, 100000}) {
        SCOPED_TRACE(client);
        EXPECT_EQ(alloc(pmap, client, 1, 2, 3).rc, BadAlloc);
        Pixel p = 0;
        EXPECT_EQ(FreeCo(pmap, client, PSEUDOMAP, 1, &p, 0), BadAccess);
        ColormapPtr out = nullptr;
        EXPECT_EQ(CreateColormap(FakeClientID(0), srv.screen, pmap->pVisual, &out, AllocAll, client), BadAlloc);
    }
    // The last slot of the tables is a client like any other.
    EXPECT_EQ(alloc(pmap, MAXCLIENTS - 1, 0x5555, 0, 0).rc, Success);
    EXPECT_EQ(pmap->numPixelsRed[MAXCLIENTS - 1], 1);
}

// Freeing a colormap frees the pixel list of every client that holds one, wherever
// its slot lies among the groups the release walks (a list left behind is a leak the
// sanitized run reports).
TEST(Colormap, FreeingAColormapFreesTheListsOfEveryClientSlot) {
    ScreenServer srv(qortest::xscreenInitPseudoColor);
    ColormapPtr pmap = makeMap(srv, 0x23, 1);
    ASSERT_TRUE(pmap);
    const int slots[] = {0, 7, 8, 9, 15, 16, 1001, MAXCLIENTS - 8, MAXCLIENTS - 1};
    uint16_t red = 0x1000;
    for (int client : slots) {
        SCOPED_TRACE(client);
        ASSERT_EQ(alloc(pmap, client, red, 0, 0).rc, Success);
        red = uint16_t(red + 0x1000);
        EXPECT_EQ(pmap->numPixelsRed[client], 1);
        EXPECT_NE(pmap->clientPixelsRed[client], nullptr);
    }
    FreeResource(pmap->mid, RT_NONE);
    for (int client : slots)
        if (client != 1) FreeClientResources(srv.client(client));
}

TEST(Colormap, QueryColorsReportsPixelsOutsideTheMap) {
    ScreenServer srv;
    ColormapPtr pmap = makeMap(srv, 0x21, 1);
    ASSERT_TRUE(pmap);
    Pixel pixels[] = {0xFF0000, 0x123456, 0x1000000, 0x00FFFF};
    xrgb out[4] = {};
    EXPECT_EQ(QueryColors(pmap, 4, pixels, out, srv.client(1)), BadValue);
    EXPECT_EQ(srv.client(1)->errorValue, 0x1000000u);
    EXPECT_EQ(out[0].red, 0xFFFF);
    EXPECT_EQ(out[0].green, 0);
    EXPECT_EQ(out[1].green, 0x3434);
    EXPECT_EQ(out[3].blue, 0xFFFF);
}

// A DirectColor visual added at run time (the way composite adds its visual), with
// four entries per channel: the server's colormaps follow the moved array, and a
// channel that runs out undoes the channels already taken.
TEST(Colormap, AddedDirectColorVisualAndChannelUndo) {
    ScreenServer srv;
    ColormapPtr serverMap = nullptr;
    ASSERT_EQ(CreateColormap(FakeClientID(0), srv.screen, visual(srv.screen, 0x22), &serverMap, AllocNone, 0),
              Success);
    DepthPtr d24 = &srv.screen->allowedDepths[3];
    ASSERT_EQ(d24->depth, 24);
    const int before = srv.screen->numVisuals;
    ASSERT_TRUE(ResizeVisualArray(srv.screen, 1, d24));
    EXPECT_EQ(srv.screen->numVisuals, before + 1);
    EXPECT_EQ(d24->numVids, 2);
    EXPECT_EQ(serverMap->pVisual, &srv.screen->visuals[1]);  // same index, new array
    EXPECT_EQ(serverMap->pVisual->vid, 0x22u);
    VisualRec& dc = srv.screen->visuals[before];
    EXPECT_EQ(dc.vid, d24->vids[1]);
    dc.c_class = DirectColor;
    dc.bitsPerRGBValue = 8;
    dc.ColormapEntries = 4;
    dc.nplanes = 6;
    dc.redMask = 0x30;
    dc.offsetRed = 4;
    dc.greenMask = 0x0C;
    dc.offsetGreen = 2;
    dc.blueMask = 0x03;
    dc.offsetBlue = 0;
    ColormapPtr pmap = makeMap(srv, dc.vid, 1);
    ASSERT_TRUE(pmap);
    EXPECT_EQ(pmap->freeRed, 4);
    // Four reds, each with the same green and blue: green and blue cells are shared.
    for (uint16_t i = 0; i < 4; i++) {
        Alloc a = alloc(pmap, 1, uint16_t(0x1000 * (i + 1)), 0x2000, 0x3000);
        ASSERT_EQ(a.rc, Success);
        EXPECT_EQ(a.pixel, Pixel(i << 4)) << i;
    }
    EXPECT_EQ(pmap->green[0].refcnt, 4);
    EXPECT_EQ(pmap->freeRed, 0);
    // A fifth red fails at once; a known red with four new greens fills green, and
    // the fifth green gives the red it took back.
    EXPECT_EQ(alloc(pmap, 1, 0x5000, 0x2000, 0x3000).rc, BadAlloc);
    for (uint16_t i = 1; i < 4; i++) ASSERT_EQ(alloc(pmap, 1, 0x1000, uint16_t(0x2000 + 0x100 * i), 0x3000).rc, 0);
    EXPECT_EQ(pmap->freeGreen, 0);
    const int redRefs = pmap->red[0].refcnt;
    EXPECT_EQ(alloc(pmap, 1, 0x1000, 0x7000, 0x3000).rc, BadAlloc);
    EXPECT_EQ(pmap->red[0].refcnt, redRefs);
    EXPECT_EQ(pmap->numPixelsRed[1], pmap->numPixelsGreen[1]);
    // Freeing a combined pixel goes channel by channel.
    Pixel p = 0x30;
    EXPECT_EQ(FreeCo(pmap, 1, REDMAP, 1, &p, 0), Success);
    EXPECT_EQ(pmap->red[3].refcnt, 0);
    EXPECT_EQ(pmap->freeRed, 1);
    p = 0x40;  // outside the six planes
    EXPECT_EQ(FreeCo(pmap, 1, BLUEMAP, 1, &p, 0), BadValue);
}

TEST(Colormap, FreeingAColormapClearsTheWindowsThatNameIt) {
    qortest::TreeServer srv;
    ColormapPtr pmap = makeMap(srv, 0x21, 1);
    ASSERT_TRUE(pmap);
    WindowPtr a = srv.window(srv.root, 0, 0, 10, 10);
    WindowPtr b = srv.window(a, 0, 0, 5, 5);
    WindowPtr c = srv.window(srv.root, 20, 0, 10, 10);
    ASSERT_TRUE(a && b && c);
    XID cmap = pmap->mid;
    ASSERT_EQ(ChangeWindowAttributes(a, CWColormap, &cmap, srv.client(1)), Success);
    EXPECT_EQ(wColormap(b), srv.screen->defColormap);  // b keeps what it inherited
    WindowPtr d = srv.window(a, 1, 1, 5, 5);
    ASSERT_TRUE(d);
    EXPECT_EQ(wColormap(d), pmap->mid);
    xscreenLog().installed = pmap;
    FreeResource(pmap->mid, RT_NONE);
    EXPECT_EQ(wColormap(a), XID(None));
    EXPECT_EQ(wColormap(d), XID(None));
    EXPECT_EQ(wColormap(c), srv.screen->defColormap);
    EXPECT_EQ(xscreenLog().installed, nullptr);
}

// The default colormap's private area is allocated apart from the record: keys
// registered after it exists lengthen it.
TEST(Colormap, DefaultColormapPrivatesGrowWithLaterKeys) {
    ScreenServer srv(qortest::xscreenInitPseudoColor);
    ASSERT_TRUE(qortest::xscreenCreateDefaultColormap(srv.screen));
    EXPECT_EQ(srv.screen->whitePixel, 1u);
    EXPECT_EQ(srv.screen->blackPixel, 0u);
    void* found = nullptr;
    ASSERT_EQ(dixLookupResourceByType(&found, srv.screen->defColormap, RT_COLORMAP, serverClient, DixReadAccess),
              Success);
    ColormapPtr def = static_cast<ColormapPtr>(found);
    EXPECT_TRUE(def->flags & IsDefault);
    static DevPrivateKeyRec keys[3];
    for (DevPrivateKeyRec& k : keys) {
        k = DevPrivateKeyRec{};
        ASSERT_TRUE(dixRegisterPrivateKey(&k, PRIVATE_COLORMAP, 64));
        memset(dixLookupPrivate(&def->devPrivates, &k), 0x5A, 64);
    }
    // A key of type 0 goes in front of every early area: the data moves up with it.
    static DevPrivateKeyRec front;
    front = DevPrivateKeyRec{};
    ASSERT_TRUE(dixRegisterPrivateKey(&front, PRIVATE_XSELINUX, 16));
    for (DevPrivateKeyRec& k : keys) {
        const unsigned char* area = static_cast<unsigned char*>(dixLookupPrivate(&def->devPrivates, &k));
        for (int i = 0; i < 64; i++) ASSERT_EQ(area[i], 0x5A) << i;
    }
    const unsigned char* head = static_cast<unsigned char*>(dixLookupPrivate(&def->devPrivates, &front));
    for (int i = 0; i < 16; i++) EXPECT_EQ(head[i], 0) << i;
    // A colormap made later carries the whole area in its own block.
    ColormapPtr later = makeMap(srv, 0x23, 1);
    ASSERT_TRUE(later);
    memset(dixLookupPrivate(&later->devPrivates, &keys[2]), 0x5A, 64);
    // Hints from the default colormap: white is found at the default's pixel.
    EXPECT_EQ(alloc(later, 1, 0x0101, 0x0202, 0x0303).pixel, 0u);
    EXPECT_EQ(alloc(later, 1, 0xFFFF, 0xFFFF, 0xFFFF).pixel, 1u);
    EXPECT_EQ(alloc(later, 1, 0, 0, 0).pixel, 2u);  // 0 is taken here
}

}  // namespace
