// Framebuffer window procedures: the pixmap a window draws into, padding of
// narrow background and border pixmaps, and moving window contents.
#include "xserver/fb/fb.h"
#include "xserver/mi/mi.h"

Bool fbCreateWindow(WindowPtr pWin) {
    dixSetPrivate(&pWin->devPrivates, fbGetWinPrivateKey(pWin), pWin->drawable.pScreen->devPrivate);
    return TRUE;
}

Bool fbDestroyWindow(WindowPtr) { return TRUE; }
Bool fbRealizeWindow(WindowPtr) { return TRUE; }
Bool fbUnrealizeWindow(WindowPtr) { return TRUE; }
Bool fbPositionWindow(WindowPtr, int, int) { return TRUE; }

PixmapPtr _fbGetWindowPixmap(WindowPtr pWin) { return fbGetWindowPixmap(pWin); }

void _fbSetWindowPixmap(WindowPtr pWin, PixmapPtr pPixmap) {
    dixSetPrivate(&pWin->devPrivates, fbGetWinPrivateKey(pWin), pPixmap);
}

namespace {

// A pattern of at most one word whose width in bits is a power of two is repeated
// across the word, as the fills expect it.
void padEvenPattern(PixmapPtr pPixmap) {
    const int bits = pPixmap->drawable.width * pPixmap->drawable.bitsPerPixel;
    if (bits > 0 && bits <= FB_UNIT && !(bits & (bits - 1))) fbPadPixmap(pPixmap);
}

}  // namespace

Bool fbChangeWindowAttributes(WindowPtr pWin, unsigned long mask) {
    if ((mask & CWBackPixmap) && pWin->backgroundState == BackgroundPixmap) padEvenPattern(pWin->background.pixmap);
    if ((mask & CWBorderPixmap) && !pWin->borderIsPixel) padEvenPattern(pWin->border.pixmap);
    return TRUE;
}

void fbCopyWindowProc(DrawablePtr pSrcDrawable, DrawablePtr pDstDrawable, GCPtr pGC, BoxPtr pbox, int nbox, int dx,
                      int dy, Bool reverse, Bool upsidedown, Pixel bitplane, void* closure) {
    (void)pGC;
    (void)bitplane;
    (void)closure;
    FbBits *src, *dst;
    FbStride srcStride, dstStride;
    int srcBpp, dstBpp, srcXoff, srcYoff, dstXoff, dstYoff;
    fbGetDrawable(pSrcDrawable, src, srcStride, srcBpp, srcXoff, srcYoff);
    fbGetDrawable(pDstDrawable, dst, dstStride, dstBpp, dstXoff, dstYoff);
    for (; nbox > 0; nbox--, pbox++)
        fbBlt(src + ptrdiff_t(pbox->y1 + dy + srcYoff) * srcStride, srcStride, (pbox->x1 + dx + srcXoff) * srcBpp,
              dst + ptrdiff_t(pbox->y1 + dstYoff) * dstStride, dstStride, (pbox->x1 + dstXoff) * dstBpp,
              (pbox->x2 - pbox->x1) * dstBpp, pbox->y2 - pbox->y1, GXcopy, FB_ALLONES, dstBpp, reverse, upsidedown);
}

void fbCopyWindow(WindowPtr pWin, DDXPointRec ptOldOrg, RegionPtr prgnSrc) {
    PixmapPtr pPixmap = fbGetWindowPixmap(pWin);
    DrawablePtr pDrawable = &pPixmap->drawable;
    const int dx = ptOldOrg.x - pWin->drawable.x, dy = ptOldOrg.y - pWin->drawable.y;
    RegionTranslate(prgnSrc, -dx, -dy);
    RegionRec rgnDst;
    RegionNull(&rgnDst);
    RegionIntersect(&rgnDst, &pWin->borderClip, prgnSrc);
    // A window pixmap that does not start at the screen's origin is addressed from
    // its own corner.
    if (pPixmap->screen_x || pPixmap->screen_y) RegionTranslate(&rgnDst, -pPixmap->screen_x, -pPixmap->screen_y);
    miCopyRegion(pDrawable, pDrawable, nullptr, &rgnDst, dx, dy, fbCopyWindowProc, 0, nullptr);
    RegionUninit(&rgnDst);
}
