// Solid RENDER rectangles: straight GC fills where the operator allows, else a
// composite per rectangle from a one-pixel repeating source.
#include "xserver/include/dixstruct.h"
#include "xserver/include/gcstruct.h"
#include "xserver/include/picturestr.h"

// Fills rectangles with one colour. miCompositeRects sends operators that merely replace the
// destination to miColorRects, which fills through a scratch GC, once for the picture and once for
// its alpha map. Other operators go through CompositePicture with a temporary 1x1 source picture
// that repeats over each rectangle.
void miColorRects(PicturePtr pDst, PicturePtr pClipPict, xRenderColor* color, int nRect, xRectangle* rects, int xoff,
                  int yoff) {
    CARD32 pixel = 0;
    miRenderColorToPixel(pDst->pFormat, color, &pixel);
    GCPtr pGC = GetScratchGC(pDst->pDrawable->depth, pDst->pDrawable->pScreen);
    if (!pGC) return;
    // Values are listed in ascending order of their mask bits, the order in which ChangeGC
    // consumes them.
    ChangeGCVal values[5];
    values[0].val = GXcopy;
    values[1].val = pixel;
    values[2].val = pDst->subWindowMode;
    BITS32 mask = GCFunction | GCForeground | GCSubwindowMode;
    if (pClipPict->clientClip) {
        // The clip origin shifts by the same offset as the rectangles, so the clip keeps its place
        // relative to them.
        values[3].val = CARD32(pDst->clipOrigin.x - xoff);
        values[4].val = CARD32(pDst->clipOrigin.y - yoff);
        mask |= GCClipXOrigin | GCClipYOrigin;
        RegionPtr pClip = RegionCreate(nullptr, 1);
        // The GC receives a copy, leaving the picture's own client clip in place when the scratch
        // GC is released.
        if (pClip != &RegionBrokenRegion) RegionCopy(pClip, pClipPict->clientClip);
        pGC->funcs->ChangeClip(pGC, CT_REGION, pClip, 0);
    }
    (void)ChangeGC(nullptr, pGC, mask, values);
    ValidateGC(pDst->pDrawable, pGC);
    if (xoff || yoff) {
        // Shifts the caller's array in place; the matching loop after the fill restores it,
        // because miCompositeRects uses the same rectangles again for the alpha map.
        for (int i = 0; i < nRect; i++) {
            rects[i].x = int16_t(rects[i].x - xoff);
            rects[i].y = int16_t(rects[i].y - yoff);
        }
    }
    pGC->ops->PolyFillRect(pDst->pDrawable, pGC, nRect, rects);
    if (xoff || yoff) {
        for (int i = 0; i < nRect; i++) {
            rects[i].x = int16_t(rects[i].x + xoff);
            rects[i].y = int16_t(rects[i].y + yoff);
        }
    }
    FreeScratchGC(pGC);
}

void miCompositeRects(CARD8 op, PicturePtr pDst, xRenderColor* color, int nRect, xRectangle* rects) {
    // Over with a fully opaque colour replaces the destination, so it can take the fill path.
    if (color->alpha == 0xffff && op == PictOpOver) op = PictOpSrc;
    xRenderColor colour = *color;
    // Clear ignores the given colour and stores zero in all four channels.
    if (op == PictOpClear) colour = xRenderColor{0, 0, 0, 0};
    if (op == PictOpSrc || op == PictOpClear) {
        miColorRects(pDst, pDst, &colour, nRect, rects, 0, 0);
        if (pDst->alphaMap)
            miColorRects(pDst->alphaMap, pDst, &colour, nRect, rects, pDst->alphaOrigin.x, pDst->alphaOrigin.y);
        return;
    }
    ScreenPtr pScreen = pDst->pDrawable->pScreen;
    PictFormatPtr rgbaFormat = PictureMatchFormat(pScreen, 32, PICT_a8r8g8b8);
    if (!rgbaFormat) return;
    PixmapPtr pPixmap = pScreen->CreatePixmap(pScreen, 1, 1, rgbaFormat->depth, CREATE_PIXMAP_USAGE_SCRATCH);
    if (!pPixmap) return;
    CARD32 pixel = 0;
    miRenderColorToPixel(rgbaFormat, &colour, &pixel);
    GCPtr pGC = GetScratchGC(rgbaFormat->depth, pScreen);
    if (pGC) {
        ChangeGCVal values[2];
        values[0].val = GXcopy;
        values[1].val = pixel;
        (void)ChangeGC(nullptr, pGC, GCFunction | GCForeground, values);
        ValidateGC(&pPixmap->drawable, pGC);
        // Writes the colour into the single source pixel before the picture reads it.
        xRectangle one = {0, 0, 1, 1};
        pGC->ops->PolyFillRect(&pPixmap->drawable, pGC, 1, &one);
        XID repeat = RepeatNormal;
        int error = Success;
        // The new picture takes its own reference to the pixmap, so freeing the picture and
        // destroying the pixmap below are both needed.
        PicturePtr pSrc = CreatePicture(0, &pPixmap->drawable, rgbaFormat, CPRepeat, &repeat, serverClient, &error);
        if (pSrc) {
            for (int i = 0; i < nRect; i++)
                CompositePicture(op, pSrc, nullptr, pDst, 0, 0, 0, 0, rects[i].x, rects[i].y, rects[i].width,
                                 rects[i].height);
            FreePicture(pSrc, 0);
        }
        FreeScratchGC(pGC);
    }
    pScreen->DestroyPixmap(pPixmap);
}
