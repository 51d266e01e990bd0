// Area copies between drawables of one depth: the GC's CopyArea and the copy
// procedure that moves each box, through the pixel library's block copy for plain
// copies of tall boxes and through fbBlt otherwise.
#include <pixman.h>

#include "xserver/fb/fb.h"
#include "xserver/mi/mi.h"

// The boxes are destination boxes in absolute coordinates. Adding dx and dy gives the matching
// source position, and each drawable's own offsets then lead into its pixmap. Without a GC the
// copy is GXcopy on all planes.
void fbCopyNtoN(DrawablePtr pSrcDrawable, DrawablePtr pDstDrawable, GCPtr pGC, BoxPtr pbox, int nbox, int dx, int dy,
                Bool reverse, Bool upsidedown, Pixel bitplane, void* closure) {
    (void)bitplane;
    (void)closure;
    const int alu = pGC ? pGC->alu : GXcopy;
    const FbBits pm = pGC ? fbGetGCPrivate(pGC)->pm : FB_ALLONES;
    FbBits *src, *dst;
    FbStride srcStride, dstStride;
    int srcBpp, dstBpp, srcXoff, srcYoff, dstXoff, dstYoff;
    fbGetDrawable(pSrcDrawable, src, srcStride, srcBpp, srcXoff, srcYoff);
    fbGetDrawable(pDstDrawable, dst, dstStride, dstBpp, dstXoff, dstYoff);
    // pixman_blt is given no raster operation, plane mask or direction, so a copy that needs one
    // of these must take fbBlt.
    const bool plain = pm == FB_ALLONES && alu == GXcopy && !reverse && !upsidedown;
    for (; nbox > 0; nbox--, pbox++) {
        const int w = pbox->x2 - pbox->x1, h = pbox->y2 - pbox->y1;
        // A false return means the library did not copy the box, and it falls through to fbBlt.
        if (plain && h > 16 &&
            pixman_blt(src, dst, srcStride, dstStride, srcBpp, dstBpp, pbox->x1 + dx + srcXoff,
                       pbox->y1 + dy + srcYoff, pbox->x1 + dstXoff, pbox->y1 + dstYoff, w, h))
            continue;
        // fbBlt counts columns in bits: at 32 bits per pixel, column 10 starts at bit 320.
        fbBlt(src + ptrdiff_t(pbox->y1 + dy + srcYoff) * srcStride, srcStride, (pbox->x1 + dx + srcXoff) * srcBpp,
              dst + ptrdiff_t(pbox->y1 + dstYoff) * dstStride, dstStride, (pbox->x1 + dstXoff) * dstBpp, w * dstBpp,
              h, alu, pm, dstBpp, reverse, upsidedown);
    }
}

RegionPtr fbCopyArea(DrawablePtr pSrcDrawable, DrawablePtr pDstDrawable, GCPtr pGC, int xIn, int yIn, int widthSrc,
                     int heightSrc, int xOut, int yOut) {
    return miDoCopy(pSrcDrawable, pDstDrawable, pGC, xIn, yIn, widthSrc, heightSrc, xOut, yOut, fbCopyNtoN, 0,
                    nullptr);
}
