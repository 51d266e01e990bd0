// One rectangle filled with the GC's fill style.  Solid fills that store a pixel
// (and = 0) and are at least 8 pixels wide go to the pixel library's fill; the rest
// to fbSolid.  Tiled and stippled fills come with the tile and stipple kernels and
// draw nothing until then.
#include "xserver/fb/fb.h"

void fbFill(DrawablePtr pDrawable, GCPtr pGC, int x, int y, int width, int height) {
    FbBits* dst;
    FbStride dstStride;
    int dstBpp, dstXoff, dstYoff;
    fbGetDrawable(pDrawable, dst, dstStride, dstBpp, dstXoff, dstYoff);
    FbGCPrivPtr pPriv = fbGetGCPrivate(pGC);
    switch (pGC->fillStyle) {
        case FillSolid:
            if (pPriv->and_ || width <= 7 ||
                !pixman_fill(dst, dstStride, dstBpp, x + dstXoff, y + dstYoff, width, height, pPriv->xor_))
                fbSolid(dst + long(y + dstYoff) * dstStride, dstStride, (x + dstXoff) * dstBpp, dstBpp, width * dstBpp,
                        height, pPriv->and_, pPriv->xor_);
            break;
        default: break;
    }
}
