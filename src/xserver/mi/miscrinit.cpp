// The visual registry the screen set-up fills and consumes, and the screen pixmap
// that windows draw into, made over the frame buffer.
#include <cstdlib>

#include "xserver/mi/mi.h"

// Keeps a process-wide list of visual descriptions, works out padded row sizes and edits pixmap
// headers. Its screen half relies on devPrivate changing meaning: it arrives holding the init
// parameters, and miCreateScreenResources frees them and leaves a pixmap or the bare pbits
// pointer. A screen private records which pixmap was made here, so later calls can tell it from a
// replacement.
miVisualsPtr miVisuals = nullptr;
DevPrivateKeyRec miZeroLineScreenKeyRec;

namespace {

// The mark that the devPrivate word holds the pixmap miCreateScreenResources made:
// a pointer-sized screen private, non-null while the pixmap is there.
DevPrivateKeyRec miScreenPixmapKeyRec;

}  // namespace

// Zero is tested first because __builtin_ctz is undefined for it; 0xF800 gives 11.
int maskShift(uint32_t mask) { return mask ? __builtin_ctz(mask) : 0; }

Bool miSetVisualTypesAndMasks(int depth, int visuals, int bitsPerRGB, int preferredCVC, uint32_t redMask,
                              uint32_t greenMask, uint32_t blueMask) {
    miVisualsPtr node = static_cast<miVisualsPtr>(malloc(sizeof(miVisualsRec)));
    if (!node) return FALSE;
    // One missing mask discards all three. Depth 16 gives r = 6, g = 5, b = 5, so the masks become
    // 0x3F, 0x7C0 and 0xF800.
    if (!redMask || !greenMask || !blueMask) {
        // Red in the lowest bits, green above it, blue at the top.
        const int r = (depth + 2) / 3;
        const int g = (depth - r + 1) / 2;
        const int b = depth - r - g;
        // Shifting a 32-bit value by 32 is undefined, hence the separate case.
        auto ones = [](int n) { return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1; };
        redMask = ones(r);
        greenMask = ones(g) << r;
        blueMask = ones(b) << (r + g);
    }
    node->next = nullptr;
    node->depth = depth;
    node->bitsPerRGB = bitsPerRGB;
    node->visuals = visuals;
    node->count = __builtin_popcount(unsigned(visuals));
    node->preferredCVC = preferredCVC;
    node->redMask = redMask;
    node->greenMask = greenMask;
    node->blueMask = blueMask;
    // Walking the links themselves appends in call order and needs no special case for an empty
    // list.
    miVisualsPtr* tail = &miVisuals;
    while (*tail) tail = &(*tail)->next;
    *tail = node;
    return TRUE;
}

// The depth indexes the padding table unchecked, so it must be a valid entry. With 3 bytes per
// pixel and 4-byte padding, width 5 gives (15 + 3) >> 2 << 2 = 16.
int miPaddedBytesPerLine(int width, int depth) {
    const PaddingInfo& p = PixmapWidthPaddingInfo[depth];
    if (p.notPower2) return ((width * p.bytesPerPixel + p.bytesPerPixel) >> p.padBytesLog2) << p.padBytesLog2;
    return ((width + p.padRoundUp) >> p.padPixelsLog2) << p.padBytesLog2;
}

// When every argument is positive and pPixData is set, the header is rebuilt with refcnt 1.
// Otherwise zero or null keeps a field, and a negative bitsPerPixel or devKind asks for it to be
// derived.
Bool miModifyPixmapHeader(PixmapPtr pPixmap, int width, int height, int depth, int bitsPerPixel, int devKind,
                          void* pPixData) {
    if (!pPixmap) return FALSE;
    if (width > 0 && height > 0 && depth > 0 && bitsPerPixel > 0 && devKind > 0 && pPixData) {
        pPixmap->drawable.depth = (unsigned char)depth;
        pPixmap->drawable.bitsPerPixel = (unsigned char)bitsPerPixel;
        pPixmap->drawable.id = 0;
        pPixmap->drawable.x = 0;
        pPixmap->drawable.y = 0;
        pPixmap->drawable.width = (uint16_t)width;
        pPixmap->drawable.height = (uint16_t)height;
        pPixmap->devKind = devKind;
        pPixmap->refcnt = 1;
        pPixmap->devPrivate = pPixData;
    } else {
        if (width > 0) pPixmap->drawable.width = (uint16_t)width;
        if (height > 0) pPixmap->drawable.height = (uint16_t)height;
        if (depth > 0) pPixmap->drawable.depth = (unsigned char)depth;
        if (bitsPerPixel > 0)
            pPixmap->drawable.bitsPerPixel = (unsigned char)bitsPerPixel;
        else if (bitsPerPixel < 0 && depth > 0)
            pPixmap->drawable.bitsPerPixel = (unsigned char)PixmapWidthPaddingInfo[depth].bitsPerPixel;
        // Must follow the width and depth updates, since the derived stride reads them back from
        // the drawable.
        if (devKind > 0)
            pPixmap->devKind = devKind;
        else if (devKind < 0 && (width > 0 || depth > 0))
            pPixmap->devKind = miPaddedBytesPerLine(pPixmap->drawable.width, pPixmap->drawable.depth);
        if (pPixData) pPixmap->devPrivate = pPixData;
    }
    // A new serial number makes a GC validated against the old header validate again.
    pPixmap->drawable.serialNumber = NEXT_SERIAL_NUMBER();
    return TRUE;
}

Bool miCreateScreenResources(ScreenPtr pScreen) {
    miScreenInitParmsPtr pScrInitParms = static_cast<miScreenInitParmsPtr>(pScreen->devPrivate);
    if (!dixRegisterPrivateKey(&miScreenPixmapKeyRec, PRIVATE_SCREEN, 0)) return FALSE;
    void* value;
    PixmapPtr pPixmap = nullptr;
    if (pScrInitParms->width) {
        // Created 0 by 0, then pointed at pbits; the stride comes from the parameters' width,
        // which may differ from the visible width.
        pPixmap = pScreen->CreatePixmap(pScreen, 0, 0, pScreen->rootDepth, 0);
        const int depth = pScreen->rootDepth;
        if (!pPixmap ||
            !pScreen->ModifyPixmapHeader(pPixmap, pScreen->width, pScreen->height, depth,
                                         PixmapWidthPaddingInfo[depth].bitsPerPixel,
                                         miPaddedBytesPerLine(pScrInitParms->width, depth), pScrInitParms->pbits)) {
            // Nothing half-made stays behind: the close procedure must not take the
            // record, or a pixmap over memory it does not own, for the screen pixmap.
            if (pPixmap) pScreen->DestroyPixmap(pPixmap);
            free(pScrInitParms);
            pScreen->devPrivate = nullptr;
            return FALSE;
        }
        value = pPixmap;
    } else {
        // Without a width no pixmap exists, so the private is set to null below.
        value = pScrInitParms->pbits;
    }
    free(pScrInitParms);
    pScreen->devPrivate = value;
    dixSetPrivate(&pScreen->devPrivates, &miScreenPixmapKeyRec, pPixmap);
    return TRUE;
}

// The non-null test stops two null pointers from matching. After miSetScreenPixmap installs
// another pixmap, the comparison fails.
Bool miScreenPixmapIsOwn(ScreenPtr pScreen) {
    return dixPrivateKeyRegistered(&miScreenPixmapKeyRec) && pScreen->devPrivate &&
           dixLookupPrivate(&pScreen->devPrivates, &miScreenPixmapKeyRec) == pScreen->devPrivate;
}

// Clears only the mark; devPrivate and the pixmap stay.
void miForgetScreenPixmap(ScreenPtr pScreen) {
    if (dixPrivateKeyRegistered(&miScreenPixmapKeyRec))
        dixSetPrivate(&pScreen->devPrivates, &miScreenPixmapKeyRec, nullptr);
}

// devPrivate must hold a pixmap here, not the bare pbits of a zero-width set-up.
Bool miCloseScreen(ScreenPtr pScreen) {
    return pScreen->DestroyPixmap(static_cast<PixmapPtr>(pScreen->devPrivate));
}

PixmapPtr miGetScreenPixmap(ScreenPtr pScreen) { return static_cast<PixmapPtr>(pScreen->devPrivate); }

// Neither destroys the previous pixmap nor updates the private mark.
void miSetScreenPixmap(PixmapPtr pPix) {
    if (pPix) pPix->drawable.pScreen->devPrivate = pPix;
}
