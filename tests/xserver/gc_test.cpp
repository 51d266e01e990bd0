// GCs, pixmaps and cursors over the stand-in screen: attribute changes with their
// errors and reference counts, scratch GCs and pixmap headers, the default stipple
// and tile, cursor blocks and their empty-mask rule.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "xserver/core_fixture.h"
#include "xserver/include/cursorstr.h"
#include "xserver/include/ddx_hooks.h"
#include "xserver/include/gcstruct.h"
#include "xserver/include/resource.h"

namespace {

using qortest::ScreenServer;
using qortest::xscreenLog;
using qortest::xscreenPixel;

struct FakeFont {
    int refcnt;  // the first field of a font record
};
std::vector<FakeFont*> closed;
int recordCloseFont(void* font, XID) {
    FakeFont* f = static_cast<FakeFont*>(font);
    f->refcnt--;
    closed.push_back(f);
    return 0;
}

TEST(Gc, NewGcDefaultsAndTheDefaultStipple) {
    ScreenServer server;
    PixmapPtr stipple = server.screen->PixmapPerDepth[0];
    ASSERT_NE(stipple, nullptr);
    EXPECT_EQ(stipple->drawable.depth, 1);
    EXPECT_EQ(stipple->drawable.width, 16);  // 16 is a power of two: QueryBestSize keeps it
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) ASSERT_EQ(xscreenPixel(stipple, x, y), 1u) << x << "," << y;
    const int refs = stipple->refcnt;
    GCPtr gc = NewGCObject(server.screen, 24);
    ASSERT_NE(gc, nullptr);
    EXPECT_EQ(gc->alu, GXcopy);
    EXPECT_EQ(gc->planemask, 0xFFFFFFFFul);
    EXPECT_EQ(gc->fgPixel, 0u);
    EXPECT_EQ(gc->bgPixel, 1u);
    EXPECT_EQ(gc->capStyle, unsigned(CapButt));
    EXPECT_EQ(gc->arcMode, unsigned(ArcPieSlice));
    EXPECT_TRUE(gc->tileIsPixel);
    EXPECT_TRUE(gc->graphicsExposures);
    EXPECT_EQ(gc->numInDashList, 2);
    EXPECT_EQ(gc->dash[0], 4);
    EXPECT_EQ(gc->font, nullptr);  // there is no default font
    EXPECT_EQ(gc->stipple, stipple);
    EXPECT_EQ(stipple->refcnt, refs + 1);
    FreeGC(gc, 0);  // no funcs yet: nothing but the stipple reference to drop
    EXPECT_EQ(stipple->refcnt, refs);
    // The scratch GCs: depth 1 first, then one per depth.
    EXPECT_EQ(server.screen->GCperDepth[0]->depth, 1);
    for (int i = 0; i < server.screen->numDepths; i++)
        EXPECT_EQ(server.screen->GCperDepth[i + 1]->depth, server.screen->allowedDepths[i].depth);
}

TEST(Gc, ChangeGcErrorsAndBadValues) {
    ScreenServer server;
    ClientPtr c = server.client(1);
    PixmapPtr depth1 = server.screen->CreatePixmap(server.screen, 4, 4, 1, 0);
    PixmapPtr depth24 = server.screen->CreatePixmap(server.screen, 4, 4, 24, 0);
    struct Row {
        BITS32 mask;
        ChangeGCVal value;
        int error;
        XID errorValue;  // checked when the error is BadValue
    } rows[] = {
        {GCFunction, {.val = 16}, BadValue, 16},
        {GCFunction, {.val = 0x10F}, Success, 0},  // only the low byte counts
        {GCLineStyle, {.val = 3}, BadValue, 3},
        {GCCapStyle, {.val = 4}, BadValue, 4},
        {GCJoinStyle, {.val = 3}, BadValue, 3},
        {GCFillStyle, {.val = 4}, BadValue, 4},
        {GCFillRule, {.val = 2}, BadValue, 2},
        {GCSubwindowMode, {.val = 2}, BadValue, 2},
        {GCGraphicsExposures, {.val = 2}, BadValue, 2},
        {GCArcMode, {.val = 2}, BadValue, 2},
        {GCDashList, {.val = 0}, BadValue, 0},
        {GCTile, {.ptr = depth1}, BadMatch, 0},
        {GCStipple, {.ptr = depth24}, BadMatch, 0},
        {GCClipMask, {.ptr = depth24}, BadMatch, 0},
        {1u << 23, {.val = 0}, BadValue, 1u << 23},
    };
    GCPtr gc = CreateScratchGC(server.screen, 24);
    ASSERT_NE(gc, nullptr);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.mask);
        c->errorValue = 0xDEAD;
        ChangeGCVal v = r.value;
        EXPECT_EQ(ChangeGC(c, gc, r.mask, &v), r.error);
        if (r.error == BadValue) {
            EXPECT_EQ(c->errorValue, r.errorValue);
        }
        EXPECT_TRUE(gc->stateChanges & r.mask);  // marked changed before it was checked
        EXPECT_TRUE(gc->serialNumber & GC_CHANGE_SERIAL_BIT);
    }
    EXPECT_EQ(gc->alu, 0x0F);
    FreeGC(gc, 0);
    server.screen->DestroyPixmap(depth1);
    server.screen->DestroyPixmap(depth24);
}

TEST(Gc, DashListsTilesAndFontsKeepTheirReferences) {
    ScreenServer server;
    GCPtr gc = CreateScratchGC(server.screen, 24);
    ChangeGCVal v[2];
    v[0].val = 7;
    ASSERT_EQ(ChangeGC(nullptr, gc, GCDashList, v), Success);
    EXPECT_EQ(gc->dash[0], 7);
    EXPECT_EQ(gc->dash[1], 7);
    v[0].val = 4;  // back to the default list; the custom one is freed (ASan checks)
    ASSERT_EQ(ChangeGC(nullptr, gc, GCDashList, v), Success);
    EXPECT_EQ(gc->dash[0], 4);

    // A tiled fill without a tile gets a 1 x 1 tile of the tile pixel.
    const int before = xscreenLog().pixmaps;
    v[0].val = 0x123456;
    v[1].val = FillTiled;
    ASSERT_EQ(ChangeGC(nullptr, gc, GCForeground | GCFillStyle, v), Success);
    ASSERT_FALSE(gc->tileIsPixel);
    EXPECT_EQ(gc->tile.pixmap->drawable.width, 1);
    EXPECT_EQ(xscreenPixel(gc->tile.pixmap, 0, 0), 0u);  // the tile pixel was 0: no foreground had come first
    EXPECT_EQ(xscreenLog().pixmaps, before + 1);
    // A new tile replaces it; the old one goes.
    PixmapPtr tile = server.screen->CreatePixmap(server.screen, 8, 8, 24, 0);
    v[0].ptr = tile;
    ASSERT_EQ(ChangeGC(nullptr, gc, GCTile, v), Success);
    EXPECT_EQ(tile->refcnt, 2);
    server.screen->DestroyPixmap(tile);
    EXPECT_EQ(xscreenLog().pixmaps, before + 1);

    // Fonts: the GC takes a reference and closes the old font through the hook.
    DdxHooks hooks{};
    hooks.CloseFont = recordCloseFont;
    ddxInstallHooks(&hooks);
    closed.clear();
    FakeFont a{1}, b{1};
    v[0].ptr = &a;
    ASSERT_EQ(ChangeGC(nullptr, gc, GCFont, v), Success);
    EXPECT_EQ(a.refcnt, 2);
    v[0].ptr = &b;
    ASSERT_EQ(ChangeGC(nullptr, gc, GCFont, v), Success);
    EXPECT_EQ(a.refcnt, 1);
    EXPECT_EQ(b.refcnt, 2);
    FreeGC(gc, 0);
    EXPECT_EQ(b.refcnt, 1);
    EXPECT_EQ(closed, (std::vector<FakeFont*>{&a, &b}));
    ddxInstallHooks(nullptr);
    EXPECT_EQ(xscreenLog().pixmaps, before);
}

TEST(Gc, ScratchGcsComeFromTheCacheThenFresh) {
    ScreenServer server;
    GCPtr first = GetScratchGC(24, server.screen);
    GCPtr second = GetScratchGC(24, server.screen);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first, server.screen->GCperDepth[4]);
    EXPECT_NE(second, first);
    EXPECT_TRUE(first->scratch_inuse);
    EXPECT_FALSE(second->scratch_inuse);
    EXPECT_FALSE(second->graphicsExposures);
    FreeScratchGC(second);  // freed
    FreeScratchGC(first);   // back to the cache
    EXPECT_FALSE(first->scratch_inuse);
    EXPECT_EQ(GetScratchGC(24, server.screen), first);
    FreeScratchGC(first);
    // Validation hands the changes to the GC's function and takes the drawable's serial.
    PixmapPtr p = server.screen->CreatePixmap(server.screen, 2, 2, 24, 0);
    GCPtr gc = GetScratchGC(24, server.screen);
    xscreenLog().calls.clear();
    ValidateGC(&p->drawable, gc);
    EXPECT_EQ(xscreenLog().calls, (std::vector<std::string>{"ValidateGC"}));
    EXPECT_EQ(gc->stateChanges, 0u);
    EXPECT_EQ(gc->serialNumber, p->drawable.serialNumber);
    FreeScratchGC(gc);
    server.screen->DestroyPixmap(p);
}

TEST(Pixmaps, ScratchHeadersAndTheFramebufferLimits) {
    ScreenServer server;
    ScreenPtr s = server.screen;
    EXPECT_EQ(s->totalPixmapSize % 4, 0u);
    EXPECT_GE(s->totalPixmapSize, sizeof(PixmapRec));
    uint32_t memA[16], memB[16];
    PixmapPtr a = GetScratchPixmapHeader(s, 4, 4, 24, 32, 16, memA);
    PixmapPtr b = GetScratchPixmapHeader(s, 4, 4, 24, 32, 16, memB);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);  // the second is fresh: the slot was empty
    EXPECT_EQ(a->devPrivate, memA);
    EXPECT_EQ(b->devPrivate, memB);
    FreeScratchPixmapHeader(a);
    EXPECT_EQ(s->pScratchPixmap, a);  // back to the slot
    EXPECT_EQ(a->devPrivate, nullptr);
    FreeScratchPixmapHeader(b);  // the slot is full: destroyed
    EXPECT_EQ(s->pScratchPixmap, a);
    EXPECT_EQ(GetScratchPixmapHeader(s, 2, 2, 8, 8, 4, memA), a);  // the slot's pixmap again
    FreeScratchPixmapHeader(a);

    struct Row {
        int w, h, depth;
        bool made;
    } rows[] = {{32767, 1, 24, true}, {32768, 1, 24, false}, {1, 0x7FFF, 8, true}, {1, 0x8000, 8, false},
                {0, 0, 32, true},     {4, 4, 7, false}};
    for (const Row& r : rows) {
        PixmapPtr p = s->CreatePixmap(s, r.w, r.h, r.depth, 0);
        EXPECT_EQ(p != nullptr, r.made) << r.w << "x" << r.h << "x" << r.depth;
        if (p) s->DestroyPixmap(p);
    }
    // A pixmap resource goes through the screen's DestroyPixmap.
    ClientPtr c = server.client(1);
    PixmapPtr p = s->CreatePixmap(s, 3, 3, 24, 0);
    ASSERT_TRUE(AddResource(c->clientAsMask | 9, RT_PIXMAP, p));
    const int live = xscreenLog().pixmaps;
    FreeResource(c->clientAsMask | 9, RT_NONE);
    EXPECT_EQ(xscreenLog().pixmaps, live - 1);
}

std::vector<void*> visited;
void visit(void* value, XID, RESTYPE type, void*) {
    EXPECT_EQ(type, RT_PIXMAP);
    visited.push_back(value);
}

TEST(Pixmaps, SizeAccountingOfPixmapsAndGcs) {
    ScreenServer server;
    ScreenPtr s = server.screen;
    PixmapPtr p = s->CreatePixmap(s, 10, 10, 24, 0);
    p->refcnt++;
    ResourceSizeRec size;
    resourceTypes[RT_PIXMAP & TypeMask].sizeFunc(p, 0, &size);
    EXPECT_EQ(size.refCnt, 2u);
    EXPECT_EQ(size.resourceSize, 400u);  // 10 x 10 x 4 bytes
    EXPECT_EQ(size.pixmapRefSize, 200u);
    p->refcnt--;

    GCPtr gc = CreateScratchGC(s, 24);
    ChangeGCVal v;
    v.ptr = p;
    ASSERT_EQ(ChangeGC(nullptr, gc, GCTile, &v), Success);  // the GC holds a second reference
    resourceTypes[RT_GC & TypeMask].sizeFunc(gc, 0, &size);
    EXPECT_EQ(size.refCnt, 1u);
    EXPECT_EQ(size.resourceSize, 0u);
    EXPECT_EQ(size.pixmapRefSize, 200u);  // the tile's share; the 1-bit stipple counts 0 bytes a pixel
    visited.clear();
    resourceTypes[RT_GC & TypeMask].findSubResFunc(gc, visit, nullptr);
    EXPECT_EQ(visited, (std::vector<void*>{s->PixmapPerDepth[0], p}));
    FreeGC(gc, 0);
    s->DestroyPixmap(p);
}

TEST(Cursors, OneBlockEmptyMaskAndReferences) {
    ScreenServer server;
    struct Row {
        bool argb;
        int setBit;  // -1: none
        Bool empty;
    } rows[] = {{true, -1, TRUE}, {true, 5, FALSE}, {false, -1, TRUE}, {false, 37, FALSE}};
    for (const Row& r : rows) {
        CursorMetricRec cm = {40, 3, 1, 2};
        const size_t maskBytes = 8 * 3;  // 40 pixels padded to 64 bits, 3 rows
        unsigned char* src = static_cast<unsigned char*>(calloc(maskBytes, 1));
        unsigned char* mask = static_cast<unsigned char*>(calloc(maskBytes, 1));
        CARD32* argb = nullptr;
        if (r.argb) {
            argb = static_cast<CARD32*>(calloc(40 * 3, sizeof(CARD32)));
            for (int i = 0; i < 120; i++) argb[i] = 0x00FFFFFF;  // colour without alpha
            if (r.setBit >= 0) argb[r.setBit] = 0x01000000;
        } else if (r.setBit >= 0) {
            mask[r.setBit / 8] = uint8_t(1u << (r.setBit % 8));
        }
        CursorPtr cur = nullptr;
        ASSERT_EQ(AllocARGBCursor(src, mask, argb, &cm, 1, 2, 3, 4, 5, 6, &cur, server.client(1), 0x00200077), Success);
        EXPECT_EQ(cur->bits->emptyMask, r.empty) << r.argb << " " << r.setBit;
        EXPECT_EQ(cur->bits->refcnt, -1);
        EXPECT_EQ(cur->refcnt, 1);
        EXPECT_EQ(cur->id, 0x00200077u);
        EXPECT_EQ(cur->bits->width, 40);
        EXPECT_EQ(RefCursor(cur), cur);
        EXPECT_EQ(cur->refcnt, 2);
        xscreenLog().calls.clear();
        FreeCursor(cur, 0);
        EXPECT_TRUE(xscreenLog().calls.empty());  // one reference remains
        FreeCursor(cur, 0);                         // the block and the three buffers go (ASan checks)
        EXPECT_EQ(xscreenLog().calls, (std::vector<std::string>{"UnrealizeCursor"}));
    }
    EXPECT_EQ(RefCursor(nullptr), nullptr);
    EXPECT_EQ(FreeCursor(nullptr, 0), Success);  // a window whose cursor was None
    CursorPtr root = CreateRootCursor();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->bits->width, 0);
    EXPECT_TRUE(root->bits->emptyMask);
    FreeCursor(root, 0);
}

TEST(Objects, TenThousandOfEachLeaveThePixmapCountAtItsBaseline) {
    ScreenServer server;
    ScreenPtr s = server.screen;
    ClientPtr c = server.client(1);
    const int baseline = xscreenLog().pixmaps;
    const int stippleRefs = s->PixmapPerDepth[0]->refcnt;
    for (int i = 0; i < 10000; i++) {
        GCPtr gc = CreateScratchGC(s, 24);
        ASSERT_NE(gc, nullptr);
        PixmapPtr pix = s->CreatePixmap(s, 4, 4, 24, 0);
        PixmapPtr bitmap = s->CreatePixmap(s, 4, 4, 1, 0);
        ASSERT_TRUE(pix && bitmap);
        ASSERT_TRUE(AddResource(c->clientAsMask | XID(3 * i + 1), RT_PIXMAP, pix));
        ASSERT_TRUE(AddResource(c->clientAsMask | XID(3 * i + 2), RT_PIXMAP, bitmap));
        CARD32 vals[4] = {c->clientAsMask | XID(3 * i + 1), c->clientAsMask | XID(3 * i + 2), FillTiled,
                          c->clientAsMask | XID(3 * i + 2)};
        // Order of the values follows the mask bits: tile, stipple, (fill style), clip mask.
        CARD32 ordered[4] = {vals[2], vals[0], vals[1], vals[3]};
        ASSERT_EQ(ChangeGCXIDs(c, gc, GCFillStyle | GCTile | GCStipple | GCClipMask, ordered), Success);
        ASSERT_TRUE(AddResource(c->clientAsMask | XID(3 * i + 3), RT_GC, gc));
        CursorMetricRec cm = {16, 16, 0, 0};
        CursorPtr cur;
        ASSERT_EQ(AllocARGBCursor(static_cast<unsigned char*>(calloc(64, 1)), static_cast<unsigned char*>(calloc(64, 1)),
                                  nullptr, &cm, 0, 0, 0, 0, 0, 0, &cur, c, 0),
                  Success);
        ASSERT_TRUE(AddResource(FakeClientID(1), RT_CURSOR, cur));
        if (i % 2) FreeResource(c->clientAsMask | XID(3 * i + 1), RT_NONE);  // the GC still holds the tile
    }
    FreeClientResources(c);
    EXPECT_EQ(xscreenLog().pixmaps, baseline);
    EXPECT_EQ(s->PixmapPerDepth[0]->refcnt, stippleRefs);
}

}  // namespace
