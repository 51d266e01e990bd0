// Exposed window areas are painted with their background at once: this server keeps
// no obscured contents and delivers no exposure events, so what such an event would
// announce is repainted on the spot.  Also the exposures of area copies and the
// clearing of windows and drawables.
#include <cstdlib>

#include "xserver/include/window.h"
#include "xserver/mi/mi.h"

namespace {

// Only decides whether miWindowExposures may merge a region. A window without the optional record
// has no other selections to add.
bool exposureSelected(WindowPtr pWin) {
    const Mask other = pWin->optional ? pWin->optional->otherEventMasks : 0;
    return ((pWin->eventMask | other) & ExposureMask) != 0;
}

}  // namespace

// Consumes the region: once painted, the caller's prgn is left empty. The region is in screen
// coordinates, like clipList.
void miWindowExposures(WindowPtr pWin, RegionPtr prgn) {
    if (!prgn || !RegionNotEmpty(prgn)) return;
    if (exposureSelected(pWin) && RegionNumRects(prgn) > RECTLIMIT) {
        // Too many pieces: repaint their bounding box within what is visible.
        BoxRec box = *RegionExtents(prgn);
        RegionReset(prgn, &box);
        // The box also spans gaps that were not exposed, and miPaintWindow takes rectangles as
        // they come, so it is cut back to the visible area here.
        RegionIntersect(prgn, prgn, &pWin->clipList);
    }
    pWin->drawable.pScreen->PaintWindow(pWin, prgn, PW_BACKGROUND);
    miRegionEmpty(prgn);
}

// Fills prgn, given in screen coordinates, with the window's background or border. The caller's
// region is not changed. If memory or a scratch GC cannot be had, nothing is painted.
void miPaintWindow(WindowPtr pWin, RegionPtr prgn, int what) {
    ScreenPtr pScreen = pWin->drawable.pScreen;
    DrawablePtr drawable;
    int draw_x_off, draw_y_off;
    bool solid = true;
    unsigned long pixel = 0;
    PixmapPtr tile = nullptr;
    int tile_x_off = 0, tile_y_off = 0;

    if (what == PW_BACKGROUND) {
        // Only the fill comes from the ancestor; the target and its offsets stay those of pWin.
        WindowPtr pBgWin = pWin;
        while (pBgWin->backgroundState == ParentRelative) pBgWin = pBgWin->parent;
        drawable = &pWin->drawable;
        draw_x_off = pWin->drawable.x;
        draw_y_off = pWin->drawable.y;
        if (pBgWin->inhibitBGPaint || pBgWin->backgroundState == None) return;
        if (pBgWin->backgroundState == BackgroundPixel) {
            pixel = pBgWin->background.pixel;
        } else {
            solid = false;
            tile = pBgWin->background.pixmap;
            // The tile origin is the ancestor's corner as seen from the target, so the pattern
            // runs on unbroken across both windows. With the ancestor at x 100 and pWin at 150,
            // the offset is -50.
            tile_x_off = pBgWin->drawable.x - draw_x_off;
            tile_y_off = pBgWin->drawable.y - draw_y_off;
        }
    } else {
        // The border lies outside the window's own drawable, so it is drawn into the pixmap behind
        // the window, whose screen_x and screen_y turn screen positions into pixmap positions.
        if (!pScreen->GetWindowPixmap) return;
        PixmapPtr pixmap = pScreen->GetWindowPixmap(pWin);
        drawable = &pixmap->drawable;
        draw_x_off = pixmap->screen_x;
        draw_y_off = pixmap->screen_y;
        if (pWin->borderIsPixel) {
            pixel = pWin->border.pixel;
        } else {
            solid = false;
            tile = pWin->border.pixmap;
            // A border tile is aligned to the window that supplies the background origin, not to
            // the border's own corner.
            WindowPtr pOrgWin = pWin;
            while (pOrgWin->backgroundState == ParentRelative) pOrgWin = pOrgWin->parent;
            tile_x_off = pOrgWin->drawable.x - draw_x_off;
            tile_y_off = pOrgWin->drawable.y - draw_y_off;
        }
    }

    // A depth-32 target under a depth-24 window shows the window opaque.
    if (solid && drawable->depth == 32) {
        bool opaque = pWin->drawable.depth == 24;
        if (!opaque && pWin->drawable.depth == 32) {
            // The walk stops before the root, whose parent is null, so the root's depth never
            // counts.
            for (WindowPtr p = pWin->parent; p && p->parent; p = p->parent) {
                if (p->drawable.depth == 24) {
                    opaque = true;
                    break;
                }
            }
        }
        if (opaque) pixel |= 0xFF000000ul;
    }

    const int numRects = RegionNumRects(prgn);
    if (!numRects) return;
    xRectangle* prect = static_cast<xRectangle*>(malloc(sizeof(xRectangle) * size_t(numRects)));
    if (!prect) return;
    GCPtr pGC = GetScratchGC(drawable->depth, drawable->pScreen);
    if (!pGC) {
        free(prect);
        return;
    }
    // ChangeGC takes the values in ascending order of the mask bits, so the array order must
    // follow the bits, not the order in which they are written in the mask.
    ChangeGCVal gcval[5];
    BITS32 gcmask;
    gcval[0].val = GXcopy;
    if (solid) {
        gcmask = GCFunction | GCForeground | GCFillStyle;
        gcval[1].val = CARD32(pixel);
        gcval[2].val = FillSolid;
    } else {
        gcmask = GCFunction | GCFillStyle | GCTile | GCTileStipXOrigin | GCTileStipYOrigin;
        gcval[1].val = FillTiled;
        gcval[2].ptr = tile;
        gcval[3].val = CARD32(tile_x_off);
        gcval[4].val = CARD32(tile_y_off);
    }
    ChangeGC(nullptr, pGC, gcmask, gcval);
    // Validation must follow the change and precede the fill, because it picks the drawing ops for
    // this drawable and GC state.
    ValidateGC(drawable, pGC);

    const BoxRec* pbox = RegionRects(prgn);
    for (int i = 0; i < numRects; i++) {
        prect[i].x = int16_t(pbox[i].x1 - draw_x_off);
        prect[i].y = int16_t(pbox[i].y1 - draw_y_off);
        prect[i].width = uint16_t(pbox[i].x2 - pbox[i].x1);
        prect[i].height = uint16_t(pbox[i].y2 - pbox[i].y1);
    }
    pGC->ops->PolyFillRect(drawable, pGC, numRects, prect);
    free(prect);
    FreeScratchGC(pGC);
}

// Takes window coordinates; a zero w or h means up to the window's right or bottom edge. In a
// window 200 wide, x 50 with w 0 clears columns 50 to 199.
void miClearToBackground(WindowPtr pWin, int x, int y, int w, int h, Bool generateExposures) {
    int x1 = pWin->drawable.x + x;
    int y1 = pWin->drawable.y + y;
    const int x2 = w ? x1 + w : pWin->drawable.x + int(pWin->drawable.width);
    const int y2 = h ? y1 + h : pWin->drawable.y + int(pWin->drawable.height);
    const BoxRec* ext = RegionExtents(&pWin->clipList);
    BoxRec box;
    box.x1 = int16_t(x1 < ext->x1 ? ext->x1 : x1);
    box.y1 = int16_t(y1 < ext->y1 ? ext->y1 : y1);
    box.x2 = int16_t(x2 > ext->x2 ? ext->x2 : x2);
    box.y2 = int16_t(y2 > ext->y2 ? ext->y2 : y2);
    // A rectangle that misses the visible extents would give an inverted box, so it is replaced by
    // an empty one before the region is built.
    if (box.x1 >= box.x2 || box.y1 >= box.y2) box = BoxRec{0, 0, 0, 0};
    RegionRec reg;
    RegionInit(&reg, &box, 1);
    RegionIntersect(&reg, &reg, &pWin->clipList);
    if (generateExposures)
        pWin->drawable.pScreen->WindowExposures(pWin, &reg);
    else if (pWin->backgroundState != None)
        pWin->drawable.pScreen->PaintWindow(pWin, &reg, PW_BACKGROUND);
    RegionUninit(&reg);
}

// Finds the parts of the copy's source that were unavailable, paints them with the background in a
// destination window, and returns them in destination coordinates if the GC asks for graphics
// exposures. The caller owns the returned region; null means there is nothing to report.
RegionPtr miHandleExposures(DrawablePtr pSrcDrawable, DrawablePtr pDstDrawable, GCPtr pGC, int srcx, int srcy,
                            int width, int height, int dstx, int dsty) {
    if (!pGC->graphicsExposures && pDstDrawable->type == DRAWABLE_PIXMAP) return nullptr;

    BoxRec srcBox = {int16_t(srcx), int16_t(srcy), int16_t(srcx + width), int16_t(srcy + height)};
    RegionPtr prgnSrcClip;
    if (pSrcDrawable->type != DRAWABLE_PIXMAP) {
        WindowPtr pSrcWin = reinterpret_cast<WindowPtr>(pSrcDrawable);
        BoxRec TsrcBox = {int16_t(srcx + pSrcDrawable->x), int16_t(srcy + pSrcDrawable->y),
                          int16_t(srcx + pSrcDrawable->x + width), int16_t(srcy + pSrcDrawable->y + height)};
        if (pGC->subWindowMode == 1) {
            prgnSrcClip = NotClippedByChildren(pSrcWin);
        } else {
            prgnSrcClip = RegionCreate(nullptr, 1);
            RegionCopy(prgnSrcClip, &pSrcWin->clipList);
        }
        // A fully available source ends the work here, before any destination clip is built. The
        // test is done in screen coordinates, since the clip is only made drawable-relative
        // afterwards.
        if (RegionContainsRect(prgnSrcClip, &TsrcBox) == PIXMAN_REGION_IN) {
            RegionDestroy(prgnSrcClip);
            return nullptr;
        }
        RegionTranslate(prgnSrcClip, -pSrcDrawable->x, -pSrcDrawable->y);
    } else {
        if (srcBox.x1 >= 0 && srcBox.y1 >= 0 && srcBox.x2 <= pSrcDrawable->width &&
            srcBox.y2 <= pSrcDrawable->height)
            return nullptr;
        BoxRec box = {0, 0, int16_t(pSrcDrawable->width), int16_t(pSrcDrawable->height)};
        prgnSrcClip = RegionCreate(&box, 1);
    }

    RegionPtr prgnDstClip;
    if (pDstDrawable == pSrcDrawable) {
        // Both names now share one region, so the cleanup below must destroy it only once.
        prgnDstClip = prgnSrcClip;
    } else if (pDstDrawable->type != DRAWABLE_PIXMAP) {
        WindowPtr pDstWin = reinterpret_cast<WindowPtr>(pDstDrawable);
        if (pGC->subWindowMode == 1) {
            prgnDstClip = NotClippedByChildren(pDstWin);
        } else {
            prgnDstClip = RegionCreate(nullptr, 1);
            RegionCopy(prgnDstClip, &pDstWin->clipList);
        }
        RegionTranslate(prgnDstClip, -pDstDrawable->x, -pDstDrawable->y);
    } else {
        BoxRec box = {0, 0, int16_t(pDstDrawable->width), int16_t(pDstDrawable->height)};
        prgnDstClip = RegionCreate(&box, 1);
    }

    RegionRec rgnExposed;
    // Copying 100 columns from x 80 of a pixmap 100 wide to x 10: the source 80 to 180 minus 0 to
    // 100 leaves 100 to 180, and the shift by -70 makes it 30 to 110.
    RegionInit(&rgnExposed, &srcBox, 1);
    RegionSubtract(&rgnExposed, &rgnExposed, prgnSrcClip);
    RegionTranslate(&rgnExposed, dstx - srcx, dsty - srcy);
    RegionIntersect(&rgnExposed, &rgnExposed, prgnDstClip);
    if (pGC->clientClip) RegionIntersect(&rgnExposed, &rgnExposed, pGC->clientClip);

    bool extents = false;
    if (pGC->graphicsExposures && pDstDrawable->type != DRAWABLE_PIXMAP &&
        RegionNumRects(&rgnExposed) > RECTLIMIT) {
        extents = true;
        if (pSrcDrawable->type != DRAWABLE_PIXMAP) {
            WindowPtr pSrcWin = reinterpret_cast<WindowPtr>(pSrcDrawable);
            RegionPtr shape = wClipShape(pSrcWin) ? wClipShape(pSrcWin) : wBoundingShape(pSrcWin);
            // When the source box reaches outside the window's shape, the pieces follow that
            // shape, and one box would also cover pixels that were copied correctly.
            if (shape && RegionContainsRect(shape, &srcBox) != PIXMAN_REGION_IN) extents = false;
        }
        if (extents) {
            BoxRec box = *RegionExtents(&rgnExposed);
            RegionReset(&rgnExposed, &box);
        }
    }
    if (pDstDrawable->type != DRAWABLE_PIXMAP &&
        reinterpret_cast<WindowPtr>(pDstDrawable)->backgroundState != None) {
        WindowPtr pWin = reinterpret_cast<WindowPtr>(pDstDrawable);
        // Saved in drawable coordinates before the region is moved and clipped for painting, so
        // that the whole box can be reported afterwards.
        const BoxRec expBox = *RegionExtents(&rgnExposed);
        RegionTranslate(&rgnExposed, pDstDrawable->x, pDstDrawable->y);
        // Merging undid the earlier clipping, so the box must be clipped again before it is
        // painted.
        if (extents) RegionIntersect(&rgnExposed, &rgnExposed, &pWin->clipList);
        pWin->drawable.pScreen->PaintWindow(pWin, &rgnExposed, PW_BACKGROUND);
        if (extents) {
            BoxRec box = expBox;
            RegionReset(&rgnExposed, &box);
        } else {
            RegionTranslate(&rgnExposed, -pDstDrawable->x, -pDstDrawable->y);
        }
    }
    if (prgnDstClip != prgnSrcClip) RegionDestroy(prgnDstClip);
    RegionDestroy(prgnSrcClip);
    if (pGC->graphicsExposures) {
        // rgnExposed lives on the stack, so the caller gets a heap copy.
        RegionPtr exposed = RegionCreate(nullptr, 0);
        RegionCopy(exposed, &rgnExposed);
        RegionUninit(&rgnExposed);
        return exposed;
    }
    RegionUninit(&rgnExposed);
    return nullptr;
}

// Fills the whole drawable by lending the GC its background pixel as foreground. The rest of the
// GC state, such as its clip and fill style, still applies.
void miClearDrawable(DrawablePtr pDraw, GCPtr pGC) {
    ChangeGCVal fg, bg;
    fg.val = CARD32(pGC->fgPixel);
    bg.val = CARD32(pGC->bgPixel);
    ChangeGC(nullptr, pGC, GCForeground, &bg);
    ValidateGC(pDraw, pGC);
    xRectangle rect = {0, 0, pDraw->width, pDraw->height};
    pGC->ops->PolyFillRect(pDraw, pGC, 1, &rect);
    // The GC belongs to the caller: its foreground is put back and validated again, so that later
    // drawing does not use the background pixel.
    ChangeGC(nullptr, pGC, GCForeground, &fg);
    ValidateGC(pDraw, pGC);
}
