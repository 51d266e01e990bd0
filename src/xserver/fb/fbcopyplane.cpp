// Plane copies: CopyPlane from a bitmap into pixels (two colours through the
// one-bit expansion), and from one plane of pixels into a bitmap or into pixels
// (through a temporary bitmap of the plane).
#include <cstdlib>

#include "xserver/fb/fb.h"
#include "xserver/mi/mi.h"

// Serves one-bit sources, so source columns are already bit positions and are not multiplied by
// srcBpp. Unlike fbCopyNtoN it needs a GC, whose colours decide what 1 and 0 bits become.
void fbCopy1toN(DrawablePtr pSrcDrawable, DrawablePtr pDstDrawable, GCPtr pGC, BoxPtr pbox, int nbox, int dx, int dy,
                Bool reverse, Bool upsidedown, Pixel bitplane, void* closure) {
    (void)bitplane;
    (void)closure;
    FbGCPrivPtr pPriv = fbGetGCPrivate(pGC);
    FbBits *src, *dst;
    FbStride srcStride, dstStride;
    int srcBpp, dstBpp, srcXoff, srcYoff, dstXoff, dstYoff;
    fbGetDrawable(pSrcDrawable, src, srcStride, srcBpp, srcXoff, srcYoff);
    fbGetDrawable(pDstDrawable, dst, dstStride, dstBpp, dstXoff, dstYoff);
    for (; nbox > 0; nbox--, pbox++) {
        const int w = pbox->x2 - pbox->x1, h = pbox->y2 - pbox->y1;
        FbBits* s = src + ptrdiff_t(pbox->y1 + dy + srcYoff) * srcStride;
        FbBits* d = dst + ptrdiff_t(pbox->y1 + dstYoff) * dstStride;
        // Between bitmaps, both colours and the function fold into one raster operation, and fbBlt
        // gets the direction flags because source and destination may overlap. A deeper
        // destination cannot be the one-bit source itself, so fbBltOne needs no direction.
        if (dstBpp == 1)
            fbBlt(s, srcStride, pbox->x1 + dx + srcXoff, d, dstStride, pbox->x1 + dstXoff, w, h,
                  fbOpaqueStipple1Rop(pGC->alu, FbBits(pGC->fgPixel), FbBits(pGC->bgPixel)), pPriv->pm, dstBpp,
                  reverse, upsidedown);
        else
            fbBltOne(reinterpret_cast<FbStip*>(s), srcStride, pbox->x1 + dx + srcXoff, d, dstStride,
                     (pbox->x1 + dstXoff) * dstBpp, dstBpp, w * dstBpp, h, pPriv->and_, pPriv->xor_, pPriv->bgand,
                     pPriv->bgxor);
    }
}

// The direction flags can be ignored for deeper destinations because a box's whole plane is read
// into the temporary bitmap before any of its pixels are written.
void fbCopyNto1(DrawablePtr pSrcDrawable, DrawablePtr pDstDrawable, GCPtr pGC, BoxPtr pbox, int nbox, int dx, int dy,
                Bool reverse, Bool upsidedown, Pixel bitplane, void* closure) {
    (void)reverse;
    (void)upsidedown;
    (void)closure;
    FbGCPrivPtr pPriv = fbGetGCPrivate(pGC);
    FbBits *src, *dst;
    FbStride srcStride, dstStride;
    int srcBpp, dstBpp, srcXoff, srcYoff, dstXoff, dstYoff;
    fbGetDrawable(pSrcDrawable, src, srcStride, srcBpp, srcXoff, srcYoff);
    fbGetDrawable(pDstDrawable, dst, dstStride, dstBpp, dstXoff, dstYoff);
    for (; nbox > 0; nbox--, pbox++) {
        const int w = pbox->x2 - pbox->x1, h = pbox->y2 - pbox->y1;
        FbBits* s = src + ptrdiff_t(pbox->y1 + dy + srcYoff) * srcStride;
        const int sx = (pbox->x1 + dx + srcXoff) * srcBpp;
        FbBits* d = dst + ptrdiff_t(pbox->y1 + dstYoff) * dstStride;
        if (dstBpp == 1) {
            // Source x and width are in bits of srcBpp, while the destination x is in single bits.
            // The GC's and/xor pairs apply directly here, without a temporary.
            fbBltPlane(s, srcStride, sx, srcBpp, reinterpret_cast<FbStip*>(d), dstStride, pbox->x1 + dstXoff,
                       w * srcBpp, h, pPriv->and_, pPriv->xor_, pPriv->bgand, pPriv->bgxor, FbBits(bitplane));
            continue;
        }
        // The plane as a bitmap (1 where its bit is set), then expanded in two colours.
        const FbStride tmpStride = (w + FB_MASK) >> FB_SHIFT;
        // The stride rounds up to whole words: with 32-bit words, 33 pixels need (33 + 31) >> 5 =
        // 2. The buffer is sized for this box alone and freed before the next.
        FbStip* tmp = static_cast<FbStip*>(malloc(size_t(tmpStride) * size_t(h) * sizeof(FbStip)));
        if (!tmp) return;  // this box and the rest are dropped
        // The constant pairs make a plain bitmap: and 0 with xor all ones stores 1 where the plane
        // is set, and 0 with 0 stores 0 elsewhere. The GC's function and plane mask must wait for
        // the second step, or they would be applied twice.
        fbBltPlane(s, srcStride, sx, srcBpp, tmp, tmpStride, 0, w * srcBpp, h, 0, FB_ALLONES, 0, 0, FbBits(bitplane));
        fbBltOne(tmp, tmpStride, 0, d, dstStride, (pbox->x1 + dstXoff) * dstBpp, dstBpp, w * dstBpp, h, pPriv->and_,
                 pPriv->xor_, pPriv->bgand, pPriv->bgxor);
        free(tmp);
    }
}

// The source's depth picks the copy procedure. bitplane is a mask with the plane's bit set, not a
// plane number, so the single plane of a bitmap is 1.
RegionPtr fbCopyPlane(DrawablePtr pSrcDrawable, DrawablePtr pDstDrawable, GCPtr pGC, int xIn, int yIn, int widthSrc,
                      int heightSrc, int xOut, int yOut, unsigned long bitplane) {
    if (pSrcDrawable->bitsPerPixel > 1)
        return miDoCopy(pSrcDrawable, pDstDrawable, pGC, xIn, yIn, widthSrc, heightSrc, xOut, yOut, fbCopyNto1,
                        Pixel(bitplane), nullptr);
    if (bitplane & 1)
        return miDoCopy(pSrcDrawable, pDstDrawable, pGC, xIn, yIn, widthSrc, heightSrc, xOut, yOut, fbCopy1toN,
                        Pixel(bitplane), nullptr);
    // A bitmap has no other plane: nothing to copy, only the exposures.
    return miHandleExposures(pSrcDrawable, pDstDrawable, pGC, xIn, yIn, widthSrc, heightSrc, xOut, yOut);
}
