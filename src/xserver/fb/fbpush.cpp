// One-bit masks drawn in the GC's fill style: solid fills expand the mask in one
// call per clip box, other fill styles fill each run of set bits, so tiles and
// stipples stay aligned to the GC's pattern origin.
#include "xserver/fb/fb.h"

namespace {

inline bool bitAt(const FbStip* row, int bit) { return (row[bit >> FB_SHIFT] >> (bit & FB_MASK)) & 1; }

// The part of the mask inside one clip box: pixel (0, 0) is source bit srcX of the
// first row and lands on the absolute point (x, y).
void pushPart(DrawablePtr pDrawable, GCPtr pGC, FbStip* src, FbStride srcStride, int srcX, int x, int y, int width,
              int height) {
    if (pGC->fillStyle == FillSolid) {
        FbGCPrivPtr pPriv = fbGetGCPrivate(pGC);
        FbBits* dst;
        FbStride dstStride;
        int dstBpp, dstXoff, dstYoff;
        fbGetDrawable(pDrawable, dst, dstStride, dstBpp, dstXoff, dstYoff);
        dst += long(y + dstYoff) * dstStride;
        if (dstBpp == 1)
            fbBlt(reinterpret_cast<FbBits*>(src), srcStride, srcX, dst, dstStride, x + dstXoff, width, height,
                  fbStipple1Rop(pGC->alu, FbBits(pGC->fgPixel)), pPriv->pm, dstBpp, FALSE, FALSE);
        else
            fbBltOne(src, srcStride, srcX, dst, dstStride, (x + dstXoff) * dstBpp, dstBpp, width * dstBpp, height,
                     pPriv->and_, pPriv->xor_, FB_ALLONES, 0);
        return;
    }
    for (int row = 0; row < height; row++, src += srcStride) {
        int c = 0;
        while (c < width) {
            // Whole words of 0 bits are passed over at once.
            const int b = srcX + c;
            if (!(b & FB_MASK) && !src[b >> FB_SHIFT]) {
                c += FB_UNIT;
                continue;
            }
            if (!bitAt(src, b)) {
                c++;
                continue;
            }
            int end = c + 1;
            while (end < width && bitAt(src, srcX + end)) end++;
            fbFill(pDrawable, pGC, x + c, y + row, end - c, 1);
            c = end;
        }
    }
}

}  // namespace

void fbPushImage(DrawablePtr pDrawable, GCPtr pGC, FbStip* src, FbStride srcStride, int srcX, int x, int y, int width,
                 int height) {
    RegionPtr pClip = fbGetCompositeClip(pGC);
    const BoxRec* pbox = RegionRects(pClip);
    for (int n = RegionNumRects(pClip); n > 0; n--, pbox++) {
        const int x1 = x > pbox->x1 ? x : pbox->x1, x2 = x + width < pbox->x2 ? x + width : pbox->x2;
        const int y1 = y > pbox->y1 ? y : pbox->y1, y2 = y + height < pbox->y2 ? y + height : pbox->y2;
        if (x1 >= x2 || y1 >= y2) continue;
        pushPart(pDrawable, pGC, src + long(y1 - y) * srcStride, srcStride, srcX + x1 - x, x1, y1, x2 - x1, y2 - y1);
    }
}

void fbPushPixels(GCPtr pGC, PixmapPtr pBitmap, DrawablePtr pDrawable, int dx, int dy, int xOrg, int yOrg) {
    FbStip* stip;
    FbStride stipStride;
    int stipBpp, stipXoff, stipYoff;
    fbGetStipDrawable(&pBitmap->drawable, stip, stipStride, stipBpp, stipXoff, stipYoff);
    (void)stipBpp;
    (void)stipXoff;
    (void)stipYoff;
    fbPushImage(pDrawable, pGC, stip, stipStride, 0, xOrg, yOrg, dx, dy);
}
