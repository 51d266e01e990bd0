// The machine-independent copy driver: clipping a copy between two drawables,
// ordering its boxes so that overlapping copies stay correct, and the graphics
// exposures of the parts of the source that are not available.
#include <cstdlib>

#include "xserver/include/window.h"
#include "xserver/mi/mi.h"

namespace {

constexpr unsigned kIncludeInferiors = 1;  // the GC's subwindow mode

inline int16_t clampShort(int v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

}  // namespace

void miCopyRegion(DrawablePtr pSrcDrawable, DrawablePtr pDstDrawable, GCPtr pGC, RegionPtr pDstRegion, int dx, int dy,
                  miCopyProc copyProc, Pixel bitPlane, void* closure) {
    BoxPtr pbox = RegionRects(pDstRegion);
    const int nbox = int(RegionNumRects(pDstRegion));
    Bool upsidedown = FALSE, reverse = FALSE;
    BoxPtr pboxNew1 = nullptr, pboxNew2 = nullptr;

    // Inside one drawable, and between windows (which share their pixels), a box may
    // be overwritten before it is read unless the walk runs away from the source.
    const bool careful =
        pSrcDrawable == pDstDrawable ||
        (pSrcDrawable->type == DRAWABLE_WINDOW && pDstDrawable->type == DRAWABLE_WINDOW);

    if (careful && dy < 0) {
        // The source lies above: rows bottom to top, bands in reverse order, the
        // boxes of a band in their own order.
        upsidedown = TRUE;
        if (nbox > 1) {
            pboxNew1 = static_cast<BoxPtr>(malloc(sizeof(BoxRec) * size_t(nbox)));
            if (!pboxNew1) return;
            BoxPtr out = pboxNew1;
            BoxPtr pboxBase = pbox + nbox - 1, pboxNext = pboxBase;
            while (pboxBase >= pbox) {
                while (pboxNext >= pbox && pboxBase->y1 == pboxNext->y1) pboxNext--;
                for (BoxPtr t = pboxNext + 1; t <= pboxBase; t++) *out++ = *t;
                pboxBase = pboxNext;
            }
            pbox = pboxNew1;
        }
    }
    if (careful && dx < 0) {
        // The source lies to the left: rows right to left (when the rows do not move
        // down) and the boxes of each band in reverse order.
        reverse = dy <= 0;
        if (nbox > 1) {
            pboxNew2 = static_cast<BoxPtr>(malloc(sizeof(BoxRec) * size_t(nbox)));
            if (!pboxNew2) {
                free(pboxNew1);
                return;
            }
            BoxPtr out = pboxNew2;
            BoxPtr pboxBase = pbox, pboxNext = pbox;
            while (pboxBase < pbox + nbox) {
                while (pboxNext < pbox + nbox && pboxNext->y1 == pboxBase->y1) pboxNext++;
                for (BoxPtr t = pboxNext; t != pboxBase;) *out++ = *--t;
                pboxBase = pboxNext;
            }
            pbox = pboxNew2;
        }
    }

    copyProc(pSrcDrawable, pDstDrawable, pGC, pbox, nbox, dx, dy, reverse, upsidedown, bitPlane, closure);

    free(pboxNew1);
    free(pboxNew2);
}

RegionPtr miDoCopy(DrawablePtr pSrcDrawable, DrawablePtr pDstDrawable, GCPtr pGC, int xIn, int yIn, int widthSrc,
                   int heightSrc, int xOut, int yOut, miCopyProc copyProc, Pixel bitPlane, void* closure) {
    // Nothing is drawn into a window that is not on the screen.
    if (pDstDrawable->type == DRAWABLE_WINDOW && !reinterpret_cast<WindowPtr>(pDstDrawable)->realized) return nullptr;

    ScreenPtr pScreen = pSrcDrawable->pScreen;
    if (pScreen->SourceValidate)
        pScreen->SourceValidate(pSrcDrawable, xIn, yIn, widthSrc, heightSrc, pGC->subWindowMode);

    // The source clip.  A fast source is clipped to its own bounds only.
    RegionPtr prgnSrcClip = nullptr;
    bool freeSrcClip = false, fastSrc = false, fastDst = false, fastExpose = false;
    if (pSrcDrawable->type == DRAWABLE_PIXMAP) {
        if (pSrcDrawable == pDstDrawable && !pGC->clientClip)
            prgnSrcClip = pGC->pCompositeClip;
        else
            fastSrc = true;
    } else {
        WindowPtr pSrcWin = reinterpret_cast<WindowPtr>(pSrcDrawable);
        if (pGC->subWindowMode == kIncludeInferiors) {
            if (!pSrcWin->parent && RegionNotEmpty(&pSrcWin->borderClip)) {
                fastSrc = true;
            } else if (pSrcDrawable == pDstDrawable && !pGC->clientClip) {
                prgnSrcClip = pGC->pCompositeClip;
            } else {
                prgnSrcClip = NotClippedByChildren(pSrcWin);
                freeSrcClip = true;
            }
        } else {
            prgnSrcClip = &pSrcWin->clipList;
        }
    }

    const int srcx = xIn + pSrcDrawable->x, srcy = yIn + pSrcDrawable->y;
    const int dstx = xOut + pDstDrawable->x, dsty = yOut + pDstDrawable->y;
    const int dx = srcx - dstx, dy = srcy - dsty;

    int x1 = srcx, y1 = srcy, x2 = srcx + widthSrc, y2 = srcy + heightSrc;
    if (fastSrc) {
        fastExpose = true;
        if (x1 < pSrcDrawable->x) {
            x1 = pSrcDrawable->x;
            fastExpose = false;
        }
        if (y1 < pSrcDrawable->y) {
            y1 = pSrcDrawable->y;
            fastExpose = false;
        }
        if (x2 > pSrcDrawable->x + int(pSrcDrawable->width)) {
            x2 = pSrcDrawable->x + int(pSrcDrawable->width);
            fastExpose = false;
        }
        if (y2 > pSrcDrawable->y + int(pSrcDrawable->height)) {
            y2 = pSrcDrawable->y + int(pSrcDrawable->height);
            fastExpose = false;
        }
        x1 -= dx;
        x2 -= dx;
        y1 -= dy;
        y2 -= dy;
        RegionPtr cclip = pGC->pCompositeClip;
        if (RegionNumRects(cclip) == 1) {
            const BoxRec* b = RegionRects(cclip);
            if (x1 < b->x1) x1 = b->x1;
            if (x2 > b->x2) x2 = b->x2;
            if (y1 < b->y1) y1 = b->y1;
            if (y2 > b->y2) y2 = b->y2;
            fastDst = true;
        }
    }

    RegionRec rgnDst;
    if (x1 >= x2 || y1 >= y2) {
        RegionNull(&rgnDst);
    } else {
        BoxRec box = {clampShort(x1), clampShort(y1), clampShort(x2), clampShort(y2)};
        RegionInit(&rgnDst, &box, 1);
    }
    if (!fastSrc) {
        RegionIntersect(&rgnDst, &rgnDst, prgnSrcClip);
        RegionTranslate(&rgnDst, -dx, -dy);
    }
    if (!fastDst) RegionIntersect(&rgnDst, &rgnDst, pGC->pCompositeClip);

    if (RegionNumRects(&rgnDst) && widthSrc && heightSrc)
        miCopyRegion(pSrcDrawable, pDstDrawable, pGC, &rgnDst, dx, dy, copyProc, bitPlane, closure);

    // Parts of the source that were not there become exposures of the destination.
    RegionPtr prgnExposed = nullptr;
    if (!fastExpose && pGC->fExpose)
        prgnExposed = miHandleExposures(pSrcDrawable, pDstDrawable, pGC, xIn, yIn, widthSrc, heightSrc, xOut, yOut);

    RegionUninit(&rgnDst);
    if (freeSrcClip) RegionDestroy(prgnSrcClip);
    return prgnExposed;
}
