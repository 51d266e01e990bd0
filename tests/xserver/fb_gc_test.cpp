// Framebuffer GCs over the framebuffer test screen: the raster forms against the
// protocol's truth table, validation (colours, plane masks, dashes, patterns and
// composite clips of pixmaps and windows) and the client clip functions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "xserver/fb_fixture.h"
#include "xserver/include/window.h"
#include "xserver/mi/mi.h"

namespace {

using qortest::changeGC;
using qortest::FbServer;
using qortest::fbPixel;
using qortest::fbSetPixel;
using qortest::protocolPixel;
using qortest::protocolRop;


std::vector<BoxRec> boxesOf(RegionPtr r) {
    if (!r || RegionNil(r)) return {};
    return std::vector<BoxRec>(RegionRects(r), RegionRects(r) + RegionNumRects(r));
}

TEST(FbRaster, ReducedAndMergeFormsFollowTheProtocolTruthTable) {
    // Every function, every (source, destination) bit pair, with the planes under the
    // mask following the function and the others kept.
    const uint32_t pm = 0x0F0F00FFu;
    for (int alu = 0; alu < 16; alu++) {
        for (int s = 0; s < 2; s++) {
            for (int d = 0; d < 2; d++) {
                const uint32_t src = s ? ~0u : 0u, dst = d ? ~0u : 0u;
                const uint32_t want = protocolPixel(alu, src, dst, pm);
                EXPECT_EQ((dst & fbAnd(alu, src, pm)) ^ fbXor(alu, src, pm), want) << "reduced alu " << alu << " s" << s << " d" << d;
                const FbMergeRopRec r = fbInitializeMergeRop(alu, pm);
                EXPECT_EQ(FbDoMergeRop(r, src, dst), want) << "merge alu " << alu << " s" << s << " d" << d;
                // Restricted to a mask, bits outside it stay.
                const uint32_t m = 0x00FFFF00u;
                EXPECT_EQ(FbDoMaskMergeRop(r, src, dst, m), (want & m) | (dst & ~m)) << "masked alu " << alu;
            }
        }
        // Mixed words give the same as bit by bit.
        const uint32_t src = 0xA5C3F00Fu, dst = 0x3C5AFF00u;
        EXPECT_EQ((dst & fbAnd(alu, src, ~0u)) ^ fbXor(alu, src, ~0u), protocolRop(alu, src, dst)) << alu;
        EXPECT_EQ(FbDoMergeRop(fbInitializeMergeRop(alu, ~0u), src, dst), protocolRop(alu, src, dst)) << alu;
        // Destination-invariant exactly for the functions that ignore the destination.
        const bool invariant = protocolRop(alu, src, 0) == protocolRop(alu, src, ~0u);
        EXPECT_EQ(fbDestInvariantMergeRop(fbInitializeMergeRop(alu, ~0u)), invariant) << alu;
        // With plane mask 0 nothing changes.
        EXPECT_EQ(fbAnd(alu, src, 0), ~0u);
        EXPECT_EQ(fbXor(alu, src, 0), 0u);
    }
    struct {
        int alu;
        uint32_t fg, wantAnd, wantXor;
    } cases[] = {
        {GXcopy, 0x123456u, 0, 0x123456u}, {6, 0x123456u, ~0u, 0x123456u}, {10, 0x123456u, ~0u, ~0u}, {5, 0x123456u, ~0u, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fbAnd(c.alu, c.fg, ~0u), c.wantAnd) << c.alu;
        EXPECT_EQ(fbXor(c.alu, c.fg, ~0u), c.wantXor) << c.alu;
    }
}

TEST(FbRaster, ReplicatePixel) {
    EXPECT_EQ(fbReplicatePixel(0x1234, 8), 0x34343434u);
    EXPECT_EQ(fbReplicatePixel(0x12345, 16), 0x23452345u);
    EXPECT_EQ(fbReplicatePixel(0xDEADBEEF, 32), 0xDEADBEEFu);
    EXPECT_EQ(fbReplicatePixel(0x5, 1), 0xFFFFFFFFu);
    EXPECT_EQ(fbReplicatePixel(0x6, 4), 0x66666666u);
}

TEST(FbValidate, ColoursPlaneMasksAndDashes) {
    FbServer server({true});
    struct {
        int depth;
        int alu;
        uint32_t planemask, fg, bg;
        uint32_t wantFg, wantBg, wantPm, wantAnd, wantXor;
    } cases[] = {
        // 16 bits: the pixel masked to 16 bits in both halves.
        {16, GXcopy, ~0u, 0x12345u, 0x1u, 0x23452345u, 0x00010001u, ~0u, 0, 0x23452345u},
        // Depth 24 in 32 bits: a mask of all depth planes gives all 32 bits.
        {24, GXcopy, 0x00FFFFFFu, 0xFF00FF00u, 0, 0xFF00FF00u, 0, ~0u, 0, 0xFF00FF00u},
        {24, GXcopy, 0x00FF00FFu, 0x00FFFFFFu, 0, 0x00FFFFFFu, 0, 0x00FF00FFu, 0xFF00FF00u, 0x00FF00FFu},
        {24, 6, ~0u, 0x10u, 0, 0x10u, 0, ~0u, ~0u, 0x10u},
        {8, 10, ~0u, 0x7u, 0, 0x07070707u, 0, ~0u, ~0u, ~0u},
        {8, 5, 0x0Fu, 0x7u, 0, 0x07070707u, 0, 0x0F0F0F0Fu, ~0u, 0},
        {1, GXcopy, 0x1u, 0x3u, 0, ~0u, 0, ~0u, 0, ~0u},
        {4, GXcopy, 0x0Fu, 0xABu, 0, 0xABABABABu, 0, 0xFFFFFFFFu, 0, 0xABABABABu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << " alu " << c.alu);
        PixmapPtr pix = server.screen->CreatePixmap(server.screen, 8, 8, c.depth, 0);
        GCPtr gc = server.gc(c.depth);
        changeGC(gc, GCFunction | GCPlaneMask | GCForeground | GCBackground, {CARD32(c.alu), c.planemask, c.fg, c.bg});
        ValidateGC(&pix->drawable, gc);
        FbGCPrivPtr priv = fbGetGCPrivate(gc);
        EXPECT_EQ(priv->fg, c.wantFg);
        EXPECT_EQ(priv->bg, c.wantBg);
        EXPECT_EQ(priv->pm, c.wantPm);
        EXPECT_EQ(priv->and_, c.wantAnd);
        EXPECT_EQ(priv->xor_, c.wantXor);
        EXPECT_EQ(priv->bgand, fbAnd(c.alu, priv->bg, priv->pm));
        EXPECT_EQ(priv->bgxor, fbXor(c.alu, priv->bg, priv->pm));
        FreeGC(gc, 0);
        server.screen->DestroyPixmap(pix);
    }
    // Dash lists: the default (4, 4), then (3, 1).
    PixmapPtr pix = server.screen->CreatePixmap(server.screen, 8, 8, 24, 0);
    GCPtr gc = server.gc(24);
    ValidateGC(&pix->drawable, gc);
    EXPECT_EQ(fbGetGCPrivate(gc)->dashLength, 8u);
    unsigned char* dash = static_cast<unsigned char*>(malloc(2));
    dash[0] = 3;
    dash[1] = 1;
    gc->dash = dash;
    gc->numInDashList = 2;
    gc->stateChanges |= GCDashList;
    ValidateGC(&pix->drawable, gc);
    EXPECT_EQ(fbGetGCPrivate(gc)->dashLength, 4u);
    FreeGC(gc, 0);
    server.screen->DestroyPixmap(pix);
}

TEST(FbValidate, NarrowTilesAndStipplesArePadded) {
    FbServer server;
    PixmapPtr target = server.screen->CreatePixmap(server.screen, 8, 8, 8, 0);
    // A tile 2 pixels wide at 8 bits: each row's first word holds the two pixels twice.
    PixmapPtr tile2 = server.screen->CreatePixmap(server.screen, 2, 2, 8, 0);
    PixmapPtr tile3 = server.screen->CreatePixmap(server.screen, 3, 2, 8, 0);
    for (PixmapPtr t : {tile2, tile3})
        for (int y = 0; y < 2; y++)
            for (int x = 0; x < t->drawable.width; x++) fbSetPixel(t, x, y, uint32_t(0x10 * (y + 1) + x + 1));
    GCPtr gc = server.gc(8);
    ChangeGCVal v;
    v.ptr = tile2;
    ASSERT_EQ(ChangeGC(nullptr, gc, GCTile, &v), Success);
    ValidateGC(&target->drawable, gc);
    EXPECT_EQ(static_cast<uint32_t*>(tile2->devPrivate)[0], 0x12111211u);
    EXPECT_EQ(static_cast<uint32_t*>(tile2->devPrivate)[1], 0x22212221u);
    v.ptr = tile3;
    ASSERT_EQ(ChangeGC(nullptr, gc, GCTile, &v), Success);
    ValidateGC(&target->drawable, gc);
    EXPECT_EQ(static_cast<uint32_t*>(tile3->devPrivate)[0], 0x00131211u);  // not a power of two: unchanged
    // A stipple narrower than a word at the drawable's size is repeated across it.
    PixmapPtr stip = server.screen->CreatePixmap(server.screen, 3, 1, 1, 0);
    static_cast<uint32_t*>(stip->devPrivate)[0] = 0x5;  // 1 0 1
    v.ptr = stip;
    ASSERT_EQ(ChangeGC(nullptr, gc, GCStipple, &v), Success);
    ValidateGC(&target->drawable, gc);
    const uint32_t padded = static_cast<uint32_t*>(stip->devPrivate)[0];
    for (int x = 0; x < 32; x++) EXPECT_EQ((padded >> x) & 1, uint32_t((0x5 >> (x % 3)) & 1)) << x;
    FreeGC(gc, 0);
    for (PixmapPtr p : {tile2, tile3, stip, target}) server.screen->DestroyPixmap(p);
}

TEST(FbValidate, PixmapCompositeClips) {
    FbServer server;
    PixmapPtr pix = server.screen->CreatePixmap(server.screen, 12, 12, 24, 0);
    GCPtr gc = server.gc(24);
    ValidateGC(&pix->drawable, gc);
    EXPECT_TRUE(gc->freeCompClip);
    EXPECT_EQ(boxesOf(gc->pCompositeClip), (std::vector<BoxRec>{{0, 0, 12, 12}}));
    // Client clip (0,0)-(10,10) with origin (5,5): (5,5)-(15,15) within the bounds.
    BoxRec box = {0, 0, 10, 10};
    gc->funcs->ChangeClip(gc, CT_REGION, RegionCreate(&box, 1), 0);
    changeGC(gc, GCClipXOrigin | GCClipYOrigin, {5, 5});
    ValidateGC(&pix->drawable, gc);
    EXPECT_EQ(boxesOf(gc->pCompositeClip), (std::vector<BoxRec>{{5, 5, 12, 12}}));
    EXPECT_EQ(boxesOf(gc->clientClip), (std::vector<BoxRec>{{0, 0, 10, 10}}));  // translated back
    // A colour change alone keeps the composite clip; another drawable recomputes it.
    RegionPtr kept = gc->pCompositeClip;
    changeGC(gc, GCForeground, {1});
    ValidateGC(&pix->drawable, gc);
    EXPECT_EQ(gc->pCompositeClip, kept);
    PixmapPtr small = server.screen->CreatePixmap(server.screen, 7, 9, 24, 0);
    ValidateGC(&small->drawable, gc);
    EXPECT_EQ(boxesOf(gc->pCompositeClip), (std::vector<BoxRec>{{5, 5, 7, 9}}));
    // A negative origin.
    changeGC(gc, GCClipXOrigin | GCClipYOrigin, {CARD32(-8), CARD32(-3)});
    ValidateGC(&pix->drawable, gc);
    EXPECT_EQ(boxesOf(gc->pCompositeClip), (std::vector<BoxRec>{{0, 0, 2, 7}}));
    FreeGC(gc, 0);
    server.screen->DestroyPixmap(pix);
    server.screen->DestroyPixmap(small);
}

TEST(FbValidate, WindowCompositeClipsByMode) {
    FbServer server;
    CreateRootWindow(server.screen);  // its clip list is the whole screen
    WindowPtr root = server.screen->root;
    ASSERT_NE(root, nullptr);
    ASSERT_TRUE(server.screen->CreateWindow(root));
    EXPECT_EQ(fbGetWindowPixmap(root), server.screen->devPrivate);
    GCPtr gc = server.gc(24);

    // ClipByChildren without a client clip: the clip list itself, not owned.
    ValidateGC(&root->drawable, gc);
    EXPECT_EQ(gc->pCompositeClip, &root->clipList);
    EXPECT_FALSE(gc->freeCompClip);
    // With a client clip: a region of its own holding the intersection.
    BoxRec box = {-10, -10, 20, 30};
    gc->funcs->ChangeClip(gc, CT_REGION, RegionCreate(&box, 1), 0);
    ValidateGC(&root->drawable, gc);
    EXPECT_TRUE(gc->freeCompClip);
    EXPECT_NE(gc->pCompositeClip, &root->clipList);
    EXPECT_EQ(boxesOf(gc->pCompositeClip), (std::vector<BoxRec>{{0, 0, 20, 30}}));
    EXPECT_EQ(boxesOf(&root->clipList), (std::vector<BoxRec>{{0, 0, 1024, 768}}));
    // Again, into the same region.
    changeGC(gc, GCClipXOrigin, {4});
    ValidateGC(&root->drawable, gc);
    EXPECT_EQ(boxesOf(gc->pCompositeClip), (std::vector<BoxRec>{{0, 0, 24, 30}}));
    // IncludeInferiors without a client clip: a temporary region the GC owns.
    gc->funcs->ChangeClip(gc, CT_NONE, nullptr, 0);
    changeGC(gc, GCSubwindowMode, {1});
    ValidateGC(&root->drawable, gc);
    EXPECT_TRUE(gc->freeCompClip);
    EXPECT_NE(gc->pCompositeClip, &root->clipList);
    // And back to ClipByChildren: the owned region is released (ASan checks).
    changeGC(gc, GCSubwindowMode, {0});
    ValidateGC(&root->drawable, gc);
    EXPECT_EQ(gc->pCompositeClip, &root->clipList);
    EXPECT_FALSE(gc->freeCompClip);
    FreeGC(gc, 0);
    DeleteWindow(root, 0);
}

TEST(FbGcClip, ChangeCopyAndDestroyClips) {
    FbServer server;
    PixmapPtr pix = server.screen->CreatePixmap(server.screen, 16, 16, 8, 0);
    GCPtr a = server.gc(8), b = server.gc(8);
    // A clip of type none: no client clip, and the clip still counts as changed.
    a->stateChanges = 0;
    a->funcs->ChangeClip(a, CT_NONE, nullptr, 0);
    EXPECT_EQ(a->clientClip, nullptr);
    EXPECT_TRUE(a->stateChanges & GCClipMask);
    // A rectangle list (its array is the clip code's to free) in each ordering.
    for (int type : {CT_UNSORTED, CT_YSORTED, CT_YXSORTED, CT_YXBANDED}) {
        xRectangle* rects = static_cast<xRectangle*>(malloc(2 * sizeof(xRectangle)));
        rects[0] = {0, 0, 4, 4};
        rects[1] = {8, 0, 4, 4};
        a->funcs->ChangeClip(a, type, rects, 2);
        EXPECT_EQ(boxesOf(a->clientClip), (std::vector<BoxRec>{{0, 0, 4, 4}, {8, 0, 12, 4}})) << type;
    }
    // Copying gives the destination a region of its own.
    a->funcs->CopyClip(b, a);
    ASSERT_NE(b->clientClip, nullptr);
    EXPECT_NE(b->clientClip, a->clientClip);
    EXPECT_EQ(boxesOf(b->clientClip), boxesOf(a->clientClip));
    // Copying from a GC without a client clip removes the destination's.
    a->funcs->DestroyClip(a);
    EXPECT_EQ(a->clientClip, nullptr);
    a->funcs->CopyClip(b, a);
    EXPECT_EQ(b->clientClip, nullptr);

    // An all-zero bitmap gives an empty client clip: nothing is drawn.
    PixmapPtr mask = server.screen->CreatePixmap(server.screen, 16, 16, 1, 0);
    ChangeGCVal v;
    v.ptr = mask;
    ASSERT_EQ(ChangeGC(nullptr, a, GCClipMask, &v), Success);  // the GC's reference is released by the clip code
    ASSERT_NE(a->clientClip, nullptr);
    EXPECT_FALSE(RegionNotEmpty(a->clientClip));
    changeGC(a, GCForeground, {0xFF});
    ValidateGC(&pix->drawable, a);
    xRectangle all = {0, 0, 16, 16};
    a->ops->PolyFillRect(&pix->drawable, a, 1, &all);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) ASSERT_EQ(fbPixel(pix, x, y), 0u);
    // A bitmap with a diagonal: exactly those pixels are drawn.
    for (int i = 0; i < 16; i++) fbSetPixel(mask, i, i, 1);
    v.ptr = mask;
    ASSERT_EQ(ChangeGC(nullptr, a, GCClipMask, &v), Success);
    ValidateGC(&pix->drawable, a);
    a->ops->PolyFillRect(&pix->drawable, a, 1, &all);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) ASSERT_EQ(fbPixel(pix, x, y), x == y ? 0xFFu : 0u) << x << "," << y;
    server.screen->DestroyPixmap(mask);
    FreeGC(a, 0);
    FreeGC(b, 0);
    server.screen->DestroyPixmap(pix);
}

TEST(FbGc, TablesAndCreation) {
    FbServer server;
    GCPtr gc = server.gc(24);
    EXPECT_EQ(gc->ops, &fbGCOps);
    EXPECT_EQ(gc->funcs, &fbGCFuncs);
    EXPECT_TRUE(gc->miTranslate);
    EXPECT_TRUE(gc->fExpose);
    EXPECT_EQ(fbGCOps.FillSpans, fbFillSpans);
    EXPECT_EQ(fbGCOps.PolyFillRect, fbPolyFillRect);
    EXPECT_EQ(fbGCOps.CopyArea, fbCopyArea);
    EXPECT_EQ(fbGCOps.SetSpans, fbSetSpans);
    EXPECT_EQ(fbGCFuncs.ValidateGC, fbValidateGC);
    EXPECT_EQ(fbGCFuncs.ChangeClip, miChangeClip);
    EXPECT_EQ(fbGCFuncs.CopyClip, miCopyClip);
    // A copy inside the pixmap reports no exposures; operations still to come draw
    // nothing.
    PixmapPtr pix = server.screen->CreatePixmap(server.screen, 4, 4, 24, 0);
    ValidateGC(&pix->drawable, gc);
    EXPECT_EQ(gc->ops->CopyArea(&pix->drawable, &pix->drawable, gc, 0, 0, 2, 2, 1, 1), nullptr);
    EXPECT_EQ(gc->ops->PolyText8(&pix->drawable, gc, 7, 1, 0, nullptr), 7);
    FreeGC(gc, 0);
    server.screen->DestroyPixmap(pix);
}

TEST(FbGc, CoreDefaultStippleIsDrawn) {
    // The core fills its default stipple through a scratch GC's PolyFillRect: real
    // pixels now, at the size the framebuffer's best-size rule gives.
    FbServer server;
    PixmapPtr stipple = server.screen->PixmapPerDepth[0];
    ASSERT_NE(stipple, nullptr);
    EXPECT_EQ(stipple->drawable.width, 16);
    for (int y = 0; y < stipple->drawable.height; y++)
        for (int x = 0; x < stipple->drawable.width; x++) ASSERT_EQ(fbPixel(stipple, x, y), 1u);
}

}  // namespace
