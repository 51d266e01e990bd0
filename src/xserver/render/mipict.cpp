// The machine-independent picture procedures: client clips, composite clips and the
// procedures that need do nothing here.
#include <cstdlib>

#include "xserver/include/picturestr.h"
#include "xserver/include/window.h"

// Supplies the default clip handling of pictures, with several hooks that simply succeed. A client
// clip enters through miChangePictureClip, and miValidatePicture combines it with the drawable's
// own extent into pCompositeClip. The flag freeCompClip records who owns that region: when it is
// false the region is the window's clip list and must be neither changed nor destroyed.
// miDestroyPicture and miDestroyPictureClip release the two regions and leave null pointers
// behind.
int miCreatePicture(PicturePtr) { return Success; }

// Destroys the composite clip only if the picture owns it; a borrowed one lives inside the window
// record.
void miDestroyPicture(PicturePtr pPicture) {
    if (pPicture->freeCompClip) RegionDestroy(pPicture->pCompositeClip);
    pPicture->pCompositeClip = nullptr;
    pPicture->freeCompClip = FALSE;
}

// Also used when a clip is replaced, so it must leave the picture in a valid state with no client
// clip.
void miDestroyPictureClip(PicturePtr pPicture) {
    if (pPicture->clientClip) RegionDestroy(pPicture->clientClip);
    pPicture->clientClip = nullptr;
}

// Takes over what value holds: the clip pixmap's reference (dropped), the region,
// or the rectangle array (freed).
int miChangePictureClip(PicturePtr pPicture, int type, void* value, int n) {
    // The picture needs a drawable here, since the screen comes from it; ChangePicture refuses the
    // clip mask of a source picture before calling this.
    ScreenPtr pScreen = pPicture->pDrawable->pScreen;
    PictureScreenPtr ps = GetPictureScreen(pScreen);
    RegionPtr clientClip;
    switch (type) {
        case CT_PIXMAP: {
            PixmapPtr pPixmap = static_cast<PixmapPtr>(value);
            clientClip = pScreen->BitmapToRegion ? pScreen->BitmapToRegion(pPixmap) : nullptr;
            // Drops the reference ChangePicture took, on success and failure alike; the region no
            // longer needs the bitmap.
            pScreen->DestroyPixmap(pPixmap);
            if (!clientClip) return BadAlloc;
            break;
        }
        case CT_REGION: clientClip = static_cast<RegionPtr>(value); break;
        case CT_NONE: clientClip = nullptr; break;
        default:
            // For rectangle lists the type argument itself carries the ordering promised for the
            // rectangles and is passed on.
            clientClip = RegionFromRects(n, static_cast<xRectangle*>(value), type);
            free(value);
            // A region that could not be built is reported as out of memory, with the rectangle
            // array already freed.
            if (RegionNar(clientClip)) {
                RegionDestroy(clientClip);
                return BadAlloc;
            }
            break;
    }
    // The old clip goes only once the new one is ready, so the error returns above leave the
    // picture's clip intact.
    ps->DestroyPictureClip(pPicture);
    pPicture->clientClip = clientClip;
    // Marks the clip as changed for miValidatePicture. Validation is triggered by the serial
    // number, which ChangePicture marks, not by this bit.
    pPicture->stateChanges = (pPicture->stateChanges | CPClipMask) & ((1u << CPLastBit) - 1);
    return Success;
}

void miChangePicture(PicturePtr, Mask) {}

int miChangePictureTransform(PicturePtr, PictTransform*) { return Success; }

int miChangePictureFilter(PicturePtr, int, xFixed*, int) { return Success; }

// The composite clip in screen coordinates: the window's clip list (or everything
// not clipped by children) or the pixmap's box, intersected with the client clip
// placed at the drawable's position plus the clip origin.
void miValidatePicture(PicturePtr pPicture, Mask mask) {
    DrawablePtr pDrawable = pPicture->pDrawable;
    // Nothing to rebuild if no clip attribute changed and the drawable's serial is the same apart
    // from the change bit, as after setting only the repeat mode.
    if (!(mask & (CPClipXOrigin | CPClipYOrigin | CPClipMask | CPSubwindowMode)) &&
        pDrawable->serialNumber == (pPicture->serialNumber & ~GC_CHANGE_SERIAL_BIT))
        return;
    const int dx = pDrawable->x + pPicture->clipOrigin.x, dy = pDrawable->y + pPicture->clipOrigin.y;
    if (pDrawable->type == DRAWABLE_WINDOW) {
        WindowPtr pWin = reinterpret_cast<WindowPtr>(pDrawable);
        RegionPtr pregWin;
        Bool freeTmpClip;
        if (pPicture->subWindowMode == IncludeInferiors) {
            // This call yields a region of our own, to be kept or destroyed below, whereas the
            // clip list remains the window's.
            pregWin = NotClippedByChildren(pWin);
            freeTmpClip = TRUE;
        } else {
            pregWin = &pWin->clipList;
            freeTmpClip = FALSE;
        }
        const Bool freeCompClip = pPicture->freeCompClip;
        if (!pPicture->clientClip) {
            // No copy needed: keep the region and whether it is ours to destroy.
            if (freeCompClip) RegionDestroy(pPicture->pCompositeClip);
            pPicture->pCompositeClip = pregWin;
            pPicture->freeCompClip = freeTmpClip;
            return;
        }
        // The client clip is moved in place to screen coordinates and moved back before returning,
        // so it stays relative to the drawable.
        RegionTranslate(pPicture->clientClip, dx, dy);
        // Picks a region that may be written: the picture's own composite clip, else the temporary
        // one, else a new one. The window's clip list is only read.
        if (freeCompClip) {
            RegionIntersect(pPicture->pCompositeClip, pregWin, pPicture->clientClip);
            if (freeTmpClip) RegionDestroy(pregWin);
        } else if (freeTmpClip) {
            RegionIntersect(pregWin, pregWin, pPicture->clientClip);
            pPicture->pCompositeClip = pregWin;
        } else {
            pPicture->pCompositeClip = RegionCreate(nullptr, 0);
            RegionIntersect(pPicture->pCompositeClip, pregWin, pPicture->clientClip);
        }
        pPicture->freeCompClip = TRUE;
        RegionTranslate(pPicture->clientClip, -dx, -dy);
        return;
    }
    BoxRec pixbounds = {pDrawable->x, pDrawable->y, int16_t(pDrawable->x + pDrawable->width),
                        int16_t(pDrawable->y + pDrawable->height)};
    // Reuses an owned region; otherwise creates one and takes ownership, so a pixmap's composite
    // clip is always the picture's own.
    if (pPicture->freeCompClip) {
        RegionReset(pPicture->pCompositeClip, &pixbounds);
    } else {
        pPicture->freeCompClip = TRUE;
        pPicture->pCompositeClip = RegionCreate(&pixbounds, 1);
    }
    if (!pPicture->clientClip) return;
    if (pDrawable->x || pDrawable->y) {
        RegionTranslate(pPicture->clientClip, dx, dy);
        RegionIntersect(pPicture->pCompositeClip, pPicture->pCompositeClip, pPicture->clientClip);
        RegionTranslate(pPicture->clientClip, -dx, -dy);
    } else {
        // With the drawable at 0,0 the box is moved instead of the client clip, with the same
        // result. For a 100 by 50 pixmap and clip origin 10,5 the box becomes -10,-5 to 90,45, is
        // intersected, and moves back.
        RegionTranslate(pPicture->pCompositeClip, -pPicture->clipOrigin.x, -pPicture->clipOrigin.y);
        RegionIntersect(pPicture->pCompositeClip, pPicture->pCompositeClip, pPicture->clientClip);
        RegionTranslate(pPicture->pCompositeClip, pPicture->clipOrigin.x, pPicture->clipOrigin.y);
    }
}

void miCompositeSourceValidate(PicturePtr pPicture) {
    // Covers the alpha map as well, since its pixels are read along with the source. A null
    // picture and pictures without a drawable are skipped.
    PicturePtr both[2] = {pPicture, pPicture ? pPicture->alphaMap : nullptr};
    for (PicturePtr p : both) {
        DrawablePtr pDrawable = p ? p->pDrawable : nullptr;
        if (!pDrawable) continue;
        ScreenPtr pScreen = pDrawable->pScreen;
        if (pScreen->SourceValidate)
            pScreen->SourceValidate(pDrawable, 0, 0, pDrawable->width, pDrawable->height, p->subWindowMode);
    }
}
