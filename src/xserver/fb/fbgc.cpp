// Framebuffer GCs: creation, validation for a drawable (composite clip, padded tiles
// and stipples, reduced colours, dash length), pattern padding, and the operation and
// function tables every framebuffer GC carries.
#include "xserver/fb/fb.h"
#include "xserver/include/window.h"
#include "xserver/mi/mi.h"
#include "xserver/mi/miarc.h"
#include "xserver/mi/mipoly.h"

namespace {

// A composite clip the GC owns and may write into: the shared broken region that a
// failed allocation hands out must never be written.
bool ownsWritableClip(GCPtr pGC) { return pGC->freeCompClip && pGC->pCompositeClip != &RegionBrokenRegion; }

// Frees the region only when the GC owns it, then clears pointer and flag together so that a later
// call cannot free it again.
void dropCompositeClip(GCPtr pGC) {
    if (pGC->freeCompClip) RegionDestroy(pGC->pCompositeClip);
    pGC->pCompositeClip = nullptr;
    pGC->freeCompClip = FALSE;
}

// The composite clip of a window GC: the window's clip list (or, in IncludeInferiors
// mode, a temporary region of the window not clipped by its children), intersected
// with the client clip.
void windowCompositeClip(GCPtr pGC, WindowPtr pWin) {
    RegionPtr pregWin;
    Bool freeTmpClip;
    if (pGC->subWindowMode == 1) {  // IncludeInferiors
        // This region is a temporary that must end up either as the composite clip or destroyed;
        // each path below does one of the two.
        pregWin = NotClippedByChildren(pWin);
        freeTmpClip = TRUE;
    } else {
        pregWin = &pWin->clipList;
        freeTmpClip = FALSE;
    }
    // Without a client clip the GC borrows the window's own clipList instead of copying it.
    // freeCompClip is then FALSE, which keeps ownsWritableClip from letting later code write into
    // the window's region.
    if (!pGC->clientClip) {
        if (pGC->freeCompClip) RegionDestroy(pGC->pCompositeClip);
        pGC->pCompositeClip = pregWin;
        pGC->freeCompClip = freeTmpClip;
        return;
    }
    // The client clip is stored relative to the clip origin. It is moved to absolute coordinates
    // for the intersection and moved back at the end, so every path from here must reach that
    // second translation.
    const int dx = pWin->drawable.x + pGC->clipOrg.x, dy = pWin->drawable.y + pGC->clipOrg.y;
    RegionTranslate(pGC->clientClip, dx, dy);
    if (ownsWritableClip(pGC)) {
        RegionIntersect(pGC->pCompositeClip, pregWin, pGC->clientClip);
        if (freeTmpClip) RegionDestroy(pregWin);
    } else if (freeTmpClip && pregWin != &RegionBrokenRegion) {
        // The temporary itself becomes the composite clip, which saves an allocation. Ownership
        // passes to the GC, so it is not destroyed here.
        dropCompositeClip(pGC);
        RegionIntersect(pregWin, pregWin, pGC->clientClip);
        pGC->pCompositeClip = pregWin;
    } else {
        dropCompositeClip(pGC);
        pGC->pCompositeClip = RegionCreate(nullptr, 1);
        // If the allocation failed, the shared broken region stays as the composite clip and
        // nothing is written into it.
        if (pGC->pCompositeClip != &RegionBrokenRegion)
            RegionIntersect(pGC->pCompositeClip, pregWin, pGC->clientClip);
        if (freeTmpClip) RegionDestroy(pregWin);
    }
    pGC->freeCompClip = TRUE;
    RegionTranslate(pGC->clientClip, -dx, -dy);
}

// The composite clip of a pixmap GC: the pixmap's bounds intersected with the client
// clip.
void pixmapCompositeClip(GCPtr pGC, DrawablePtr pDrawable) {
    BoxRec bounds = {pDrawable->x, pDrawable->y, int16_t(pDrawable->x + pDrawable->width),
                     int16_t(pDrawable->y + pDrawable->height)};
    if (ownsWritableClip(pGC)) {
        // A region the GC already owns is reset in place, avoiding a free and an allocation at
        // each validation.
        RegionReset(pGC->pCompositeClip, &bounds);
    } else {
        dropCompositeClip(pGC);
        pGC->pCompositeClip = RegionCreate(&bounds, 1);
        pGC->freeCompClip = TRUE;
    }
    if (!pGC->clientClip || pGC->pCompositeClip == &RegionBrokenRegion) return;
    if (pDrawable->x || pDrawable->y) {
        const int dx = pDrawable->x + pGC->clipOrg.x, dy = pDrawable->y + pGC->clipOrg.y;
        RegionTranslate(pGC->clientClip, dx, dy);
        RegionIntersect(pGC->pCompositeClip, pGC->pCompositeClip, pGC->clientClip);
        RegionTranslate(pGC->clientClip, -dx, -dy);
    } else {
        // For a drawable at 0,0 the composite clip is moved instead of the client clip, with the
        // same result. With clip origin 10, bounds 0..100 become -10..90; a client clip of 0..20
        // leaves 0..20, which moves back to 10..30.
        RegionTranslate(pGC->pCompositeClip, -pGC->clipOrg.x, -pGC->clipOrg.y);
        RegionIntersect(pGC->pCompositeClip, pGC->pCompositeClip, pGC->clientClip);
        RegionTranslate(pGC->pCompositeClip, pGC->clipOrg.x, pGC->clipOrg.y);
    }
}

// True for powers of two up to a word, the widths that repeat evenly within it: 8 & 7 is 0, but 24
// & 23 is 16.
bool evenPattern(int bits) { return bits <= FB_UNIT && bits > 0 && !(bits & (bits - 1)); }

}  // namespace

// The initialisers are positional, so their order must match the members of GCOps. The table is
// const and shared by the GCs that fbCreateGC sets up.
const GCOps fbGCOps = {
    fbFillSpans,     fbSetSpans,      fbPutImage,      fbCopyArea,    fbCopyPlane,   fbPolyPoint,   kpzPolyLine,
    kpzPolySegment,  miPolyRectangle, fbPolyArc,       miFillPolygon, fbPolyFillRect, miPolyFillArc, miPolyText8,
    miPolyText16,    miImageText8,    miImageText16,   fbImageGlyphBlt, fbPolyGlyphBlt, fbPushPixels,
};

const GCFuncs fbGCFuncs = {
    fbValidateGC, miChangeGC, miCopyGC, miDestroyGC, miChangeClip, miDestroyClip, miCopyClip,
};

Bool fbCreateGC(GCPtr pGC) {
    pGC->ops = &fbGCOps;
    pGC->funcs = &fbGCFuncs;
    pGC->miTranslate = 1;  // machine-independent routines hand FillSpans absolute points
    pGC->fExpose = 1;
    return TRUE;
}

// Repeats each row's pattern through its first word by doubling: an 8-bit row is copied at shifts
// 8 and 16 to fill 32 bits. It writes into the pixmap's own padding, and rows wider than a word
// are left alone.
void fbPadPixmap(PixmapPtr pPixmap) {
    FbBits* bits;
    FbStride stride;
    int bpp, xoff, yoff;
    fbGetDrawable(&pPixmap->drawable, bits, stride, bpp, xoff, yoff);
    (void)xoff;
    (void)yoff;
    const int width = pPixmap->drawable.width * bpp;
    if (width <= 0 || width > FB_UNIT) return;
    const FbBits mask = FbBitsMask(0, width);
    for (int h = pPixmap->drawable.height; h > 0; h--, bits += stride) {
        // Old padding must be cleared first, since the copies are ORed in and stale bits would mix
        // with the pattern.
        FbBits b = *bits & mask;
        for (int w = width; w < FB_UNIT; w <<= 1) b |= b << w;
        *bits = b;
    }
}

void fbValidateGC(GCPtr pGC, unsigned long changes, DrawablePtr pDrawable) {
    FbGCPrivPtr pPriv = fbGetGCPrivate(pGC);

    // The clip is also rebuilt when the GC was last validated against another drawable serial. The
    // change bit is masked off so that it alone does not make the serials differ.
    if ((changes & (GCClipXOrigin | GCClipYOrigin | GCClipMask | GCSubwindowMode)) ||
        (pGC->serialNumber & ~GC_CHANGE_SERIAL_BIT) != pDrawable->serialNumber) {
        if (pDrawable->type == DRAWABLE_WINDOW)
            windowCompositeClip(pGC, (WindowPtr)pDrawable);
        else
            pixmapCompositeClip(pGC, pDrawable);
    }

    const int bpp = pDrawable->bitsPerPixel;
    if ((changes & GCTile) && !pGC->tileIsPixel && pGC->tile.pixmap &&
        evenPattern(pGC->tile.pixmap->drawable.width * bpp))
        fbPadPixmap(pGC->tile.pixmap);
    if ((changes & GCStipple) && pGC->stipple && pGC->stipple->drawable.width * bpp < FB_UNIT)
        fbPadPixmap(pGC->stipple);

    if (changes & (GCFunction | GCPlaneMask | GCForeground | GCBackground)) {
        const FbBits mask = FbFullMask(bpp);
        const FbBits depthMask = FbFullMask(pDrawable->depth);
        pPriv->fg = FbBits(pGC->fgPixel) & mask;
        pPriv->bg = FbBits(pGC->bgPixel) & mask;
        // A plane mask covering the whole depth is widened to the whole pixel. At depth 24 in 32
        // bits, 0x00FFFFFF becomes 0xFFFFFFFF, which lets fbCopyNtoN's test for all planes
        // succeed.
        pPriv->pm = (FbBits(pGC->planemask) & depthMask) == depthMask ? mask : FbBits(pGC->planemask) & mask;
        // Repeats the pixel across the word so that drawing can work on whole words: at 8 bits,
        // 0x5A becomes 0x5A5A, then 0x5A5A5A5A.
        for (int s = bpp; s > 0 && s < FB_UNIT; s <<= 1) {
            pPriv->fg |= pPriv->fg << s;
            pPriv->bg |= pPriv->bg << s;
            pPriv->pm |= pPriv->pm << s;
        }
        // Reduces function, colour and plane mask to dst = (dst & and) ^ xor. GXcopy on all planes
        // gives and = 0 and xor = the colour, the case the fill and glyph shortcuts look for.
        // These values depend on fg, bg and pm, so they must come after the repetition.
        pPriv->and_ = fbAnd(pGC->alu, pPriv->fg, pPriv->pm);
        pPriv->xor_ = fbXor(pGC->alu, pPriv->fg, pPriv->pm);
        pPriv->bgand = fbAnd(pGC->alu, pPriv->bg, pPriv->pm);
        pPriv->bgxor = fbXor(pGC->alu, pPriv->bg, pPriv->pm);
    }

    // The length of one pass through the dash list: dashes of 4 and 2 give 6.
    if (changes & GCDashList) {
        unsigned len = 0;
        for (int i = 0; i < pGC->numInDashList; i++) len += pGC->dash[i];
        pPriv->dashLength = len;
    }
}
