// Cursor image records for the GUI and the animated-cursor screen wrap.  Frame timing
// is the GUI's (from the records' delays), so the wrap only keeps recolouring and
// screen close consistent.
#include "xserver/include/animcur.h"

#include <cstdlib>
#include <cstring>

#include "foundation/window_records.h"
#include "xserver/include/dixstruct.h"
#include "xserver/include/gcstruct.h"
#include "xserver/include/pixmapstr.h"

// Turns a cursor's bits into a plain array of 32-bit pixels, and stands between the server and a
// screen's RecolorCursor and CloseScreen procedures. AnimCurInit saves both procedures in a record
// kept under the screen's private key; the two wrappers look the record up there and call down
// through it. Recolouring unwraps only for the length of the call, while closing unwraps for good
// and frees the record. fillData is independent of the wrap.
DevPrivateKeyRec AnimCurScreenPrivateKeyRec;

namespace {

unsigned char noBits[4];
constexpr int kGXand = 0x1;

AnimScrPrivPtr GetAnimCurScreen(ScreenPtr pScreen) {
    return static_cast<AnimScrPrivPtr>(dixLookupPrivate(&pScreen->devPrivates, AnimCurScreenPrivateKey));
}

// Keeps the high byte of each 16-bit channel under a full alpha: red 0xffff, green 0x8000, blue 0
// gives 0xffff8000.
CARD32 argbOf(unsigned short red, unsigned short green, unsigned short blue) {
    return 0xff000000u | CARD32(red >> 8) << 16 | CARD32(green >> 8) << 8 | CARD32(blue >> 8);
}

// Bytes in a row of a depth-1 bitmap (rows padded to 32 bits).
int bitmapStride(int width) { return ((width + 31) >> 5) * 4; }

}  // namespace

CursorBits animCursorBits = {noBits, noBits, TRUE, 0, 0, 0, 0, 1, nullptr, nullptr, 0};

// The new pixel array is the caller's to free; an earlier pointer in the record is overwritten,
// not freed. Null pixels mean the allocation failed, while a later failure to get a GC or the
// 32-bit header leaves them all zero.
void fillData(CursorPtr pCursor, cursorData* record) {
    CursorBitsPtr bits = pCursor->bits;
    const int width = bits->width, height = bits->height;
    record->xhot = bits->xhot;
    record->yhot = bits->yhot;
    record->width = bits->width;
    record->height = bits->height;
    const size_t count = size_t(width) * size_t(height);
    // At least one element is requested, so that a cursor with no area does not look like a failed
    // allocation.
    record->pixels = static_cast<uint32_t*>(calloc(count ? count : 1, sizeof(uint32_t)));
    if (!record->pixels) return;

    if (bits->argb) {
        memcpy(record->pixels, bits->argb, size_t(width) * size_t(height) * 4);
        return;
    }

    // A two-colour cursor: the source plane selects foreground or background, then
    // the mask plane, ANDed in, keeps the shown pixels and clears the others.
    ScreenPtr pScreen = screenInfo.screens[0];
    GCPtr pGC = GetScratchGC(32, pScreen);
    if (!pGC) return;
    ChangeGCVal gcv[2];
    gcv[0].val = argbOf(pCursor->foreRed, pCursor->foreGreen, pCursor->foreBlue);
    gcv[1].val = argbOf(pCursor->backRed, pCursor->backGreen, pCursor->backBlue);
    ChangeGC(serverClient, pGC, GCForeground | GCBackground, gcv);

    // The header wraps the record's own array, so the CopyPlane calls below write straight into
    // record->pixels.
    PixmapPtr pArgb = GetScratchPixmapHeader(pScreen, width, height, 32, 32, width * 4, record->pixels);
    if (!pArgb) {
        FreeScratchGC(pGC);
        return;
    }
    PixmapPtr pSource = GetScratchPixmapHeader(pScreen, width, height, 1, 1, bitmapStride(width), bits->source);
    ValidateGC(&pArgb->drawable, pGC);
    if (pSource) {
        pGC->ops->CopyPlane(&pSource->drawable, &pArgb->drawable, pGC, 0, 0, width, height, 0, 0, 1);
        FreeScratchPixmapHeader(pSource);
    }

    ChangeGCVal andv[3];
    // With AND, a set mask bit combines the pixel with 0xffffffff and keeps it, and a clear bit
    // combines it with 0. The source plane must therefore be drawn first.
    andv[0].val = kGXand;
    andv[1].val = 0xffffffffu;
    andv[2].val = 0;
    ChangeGC(serverClient, pGC, GCFunction | GCForeground | GCBackground, andv);
    ValidateGC(&pArgb->drawable, pGC);
    if (bits->mask) {
        PixmapPtr pMask = GetScratchPixmapHeader(pScreen, width, height, 1, 1, bitmapStride(width), bits->mask);
        if (pMask) {
            pGC->ops->CopyPlane(&pMask->drawable, &pArgb->drawable, pGC, 0, 0, width, height, 0, 0, 1);
            FreeScratchPixmapHeader(pMask);
        }
    }
    FreeScratchPixmapHeader(pArgb);
    FreeScratchGC(pGC);
}

void AnimCurRecolorCursor(DeviceIntPtr pDev, ScreenPtr pScreen, CursorPtr pCursor, Bool displayed) {
    AnimScrPrivPtr as = GetAnimCurScreen(pScreen);
    pScreen->RecolorCursor = as->RecolorCursor;
    if (IsAnimCur(pCursor)) {
        AnimCurPtr ac = GetAnimCur(pCursor);
        // The server never advances an animation (the GUI times the frames), so the
        // frame a device shows is the first.
        const int shown = 0;
        for (int i = 0; i < ac->nelt; i++)
            if (pScreen->RecolorCursor)
                pScreen->RecolorCursor(pDev, pScreen, ac->elts[i].pCursor, displayed && i == shown);
    } else if (pScreen->RecolorCursor) {
        pScreen->RecolorCursor(pDev, pScreen, pCursor, displayed);
    }
    // The procedure is read back from the screen because the call below may have installed another
    // one.
    as->RecolorCursor = pScreen->RecolorCursor;
    pScreen->RecolorCursor = AnimCurRecolorCursor;
}

// The record is read before its private is cleared and freed only after the lower CloseScreen has
// returned.
Bool AnimCurCloseScreen(ScreenPtr pScreen) {
    AnimScrPrivPtr as = GetAnimCurScreen(pScreen);
    pScreen->CloseScreen = as->CloseScreen;
    pScreen->RecolorCursor = as->RecolorCursor;
    dixSetPrivate(&pScreen->devPrivates, AnimCurScreenPrivateKey, nullptr);
    const Bool ret = pScreen->CloseScreen ? pScreen->CloseScreen(pScreen) : TRUE;
    free(as);
    return ret;
}

// Call once per screen until it closes: a second call would save the wrappers as their own lower
// procedures, and they would then call themselves. On failure the screen's procedures are
// untouched.
Bool AnimCurInit(ScreenPtr pScreen) {
    if (!dixRegisterPrivateKey(&AnimCurScreenPrivateKeyRec, PRIVATE_SCREEN, 0)) return FALSE;
    AnimScrPrivPtr as = static_cast<AnimScrPrivPtr>(malloc(sizeof(AnimScrPrivRec)));
    if (!as) return FALSE;
    as->CloseScreen = pScreen->CloseScreen;
    pScreen->CloseScreen = AnimCurCloseScreen;
    as->RecolorCursor = pScreen->RecolorCursor;
    pScreen->RecolorCursor = AnimCurRecolorCursor;
    dixSetPrivate(&pScreen->devPrivates, AnimCurScreenPrivateKey, as);
    return TRUE;
}
