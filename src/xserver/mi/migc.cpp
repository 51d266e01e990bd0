// Client clips of GCs: replacing, releasing and copying them.  The composite clip is
// the framebuffer's (computed at validation); here it is only released.
#include <cstdlib>

#include "xserver/mi/mi.h"

void miChangeGC(GCPtr, unsigned long) {}

void miCopyGC(GCPtr, unsigned long, GCPtr) {}

void miDestroyGC(GCPtr pGC) {
    if (pGC->freeCompClip) RegionDestroy(pGC->pCompositeClip);
    pGC->pCompositeClip = nullptr;
    pGC->freeCompClip = FALSE;
}

void miDestroyClip(GCPtr pGC) {
    if (pGC->clientClip) RegionDestroy(pGC->clientClip);
    pGC->clientClip = nullptr;
}

void miChangeClip(GCPtr pGC, int type, void* pvalue, int nrects) {
    // Through the table, so that a layer wrapping the GC functions sees it.
    pGC->funcs->DestroyClip(pGC);
    switch (type) {
        case CT_NONE: break;
        case CT_PIXMAP: {
            PixmapPtr pPixmap = static_cast<PixmapPtr>(pvalue);
            ScreenPtr pScreen = pGC->pScreen;
            pGC->clientClip = pScreen->BitmapToRegion(pPixmap);
            pScreen->DestroyPixmap(pPixmap);
            break;
        }
        case CT_REGION: pGC->clientClip = static_cast<RegionPtr>(pvalue); break;
        default:
            pGC->clientClip = RegionFromRects(nrects, static_cast<const xRectangle*>(pvalue), type);
            free(pvalue);
            break;
    }
    pGC->stateChanges |= GCClipMask;
}

void miCopyClip(GCPtr pgcDst, GCPtr pgcSrc) {
    if (pgcSrc->clientClip) {
        RegionPtr prgnNew = RegionCreate(nullptr, 1);
        if (prgnNew != &RegionBrokenRegion) RegionCopy(prgnNew, pgcSrc->clientClip);
        pgcDst->funcs->ChangeClip(pgcDst, CT_REGION, prgnNew, 0);
    } else {
        pgcDst->funcs->ChangeClip(pgcDst, CT_NONE, nullptr, 0);
    }
}
