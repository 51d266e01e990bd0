// The PolyPoint operation of a framebuffer GC: each point is one pixel drawn with the
// GC's reduced colour, once per box of the composite clip it falls in.
#include <cstdint>

#include "xserver/fb/fb.h"
#include "xserver/mi/mipoly.h"

namespace {

// A point packed into one word: y in the high half, x in the low half.
inline uint32_t packPoint(int x, int y) { return (uint32_t(y) << 16) | (uint32_t(x) & 0xFFFFu); }

// True when the packed point lies outside the packed box [ul, lr] (inclusive
// corners): a negative half in the point or in either difference.
inline bool packedClipped(uint32_t p, uint32_t ul, uint32_t lr) {
    return ((p | (p - ul) | (lr - p)) & 0x80008000u) != 0;
}

template <typename Unit>
void dotsUnit(FbBits* dst, FbStride dstStride, const BoxRec* pBox, const DDXPointRec* pts, int npt, int xorg, int yorg,
              int xoff, int yoff, FbBits and_, FbBits xor_) {
    const uint32_t ul = packPoint(pBox->x1 - xorg, pBox->y1 - yorg);
    const uint32_t lr = packPoint(pBox->x2 - xorg - 1, pBox->y2 - yorg - 1);
    const ptrdiff_t stride = ptrdiff_t(dstStride) * ptrdiff_t(sizeof(FbBits) / sizeof(Unit));
    Unit* bits = reinterpret_cast<Unit*>(dst) + stride * (yorg + yoff) + (xorg + xoff);
    const Unit band = Unit(and_), bxor = Unit(xor_);
    if (!band) {
        for (int i = 0; i < npt; i++) {
            if (packedClipped(packPoint(pts[i].x, pts[i].y), ul, lr)) continue;
            bits[stride * pts[i].y + pts[i].x] = bxor;
        }
    } else {
        for (int i = 0; i < npt; i++) {
            if (packedClipped(packPoint(pts[i].x, pts[i].y), ul, lr)) continue;
            Unit* p = &bits[stride * pts[i].y + pts[i].x];
            *p = Unit((*p & band) ^ bxor);
        }
    }
}

}  // namespace

void fbDots8(FbBits* dst, FbStride dstStride, int, const BoxRec* pBox, const DDXPointRec* pts, int npt, int xorg, int yorg,
             int xoff, int yoff, FbBits and_, FbBits xor_) {
    dotsUnit<uint8_t>(dst, dstStride, pBox, pts, npt, xorg, yorg, xoff, yoff, and_, xor_);
}
void fbDots16(FbBits* dst, FbStride dstStride, int, const BoxRec* pBox, const DDXPointRec* pts, int npt, int xorg, int yorg,
              int xoff, int yoff, FbBits and_, FbBits xor_) {
    dotsUnit<uint16_t>(dst, dstStride, pBox, pts, npt, xorg, yorg, xoff, yoff, and_, xor_);
}
void fbDots32(FbBits* dst, FbStride dstStride, int, const BoxRec* pBox, const DDXPointRec* pts, int npt, int xorg, int yorg,
              int xoff, int yoff, FbBits and_, FbBits xor_) {
    dotsUnit<uint32_t>(dst, dstStride, pBox, pts, npt, xorg, yorg, xoff, yoff, and_, xor_);
}

void fbDots(FbBits* dstOrig, FbStride dstStride, int dstBpp, const BoxRec* pBox, const DDXPointRec* pts, int npt, int xorg,
            int yorg, int xoff, int yoff, FbBits and_, FbBits xor_) {
    const int x1 = pBox->x1, y1 = pBox->y1, x2 = pBox->x2, y2 = pBox->y2;
    for (int i = 0; i < npt; i++) {
        const int x = pts[i].x + xorg, y = pts[i].y + yorg;
        if (x < x1 || x >= x2 || y < y1 || y >= y2) continue;
        FbBits* d = dstOrig + ptrdiff_t(y + yoff) * dstStride;
        const int bit = (x + xoff) * dstBpp;
        d += bit >> FB_SHIFT;
        const int shift = bit & FB_MASK;
        // A pixel size that does not divide the word may run into the next one.
        const int here = dstBpp < FB_UNIT - shift ? dstBpp : FB_UNIT - shift;
        FbBits mask = FbBitsMask(shift, here);
        *d = (*d & (and_ | ~mask)) ^ (xor_ & mask);
        if (here < dstBpp) {
            mask = FbFullMask(dstBpp - here);
            d[1] = (d[1] & (and_ | ~mask)) ^ (xor_ & mask);
        }
    }
}

void fbPolyPoint(DrawablePtr pDrawable, GCPtr pGC, int mode, int npt, DDXPointRec* ppt) {
    if (mode == CoordModePrevious)
        for (int i = 1; i < npt; i++) {
            ppt[i].x = int16_t(ppt[i].x + ppt[i - 1].x);
            ppt[i].y = int16_t(ppt[i].y + ppt[i - 1].y);
        }
    FbBits* dst;
    FbStride dstStride;
    int dstBpp, dstXoff, dstYoff;
    fbGetDrawable(pDrawable, dst, dstStride, dstBpp, dstXoff, dstYoff);
    const FbGCPrivPtr pPriv = fbGetGCPrivate(pGC);
    FbDots dots;
    switch (dstBpp) {
        case 8: dots = fbDots8; break;
        case 16: dots = fbDots16; break;
        case 32: dots = fbDots32; break;
        default: dots = fbDots; break;
    }
    const RegionPtr pClip = fbGetCompositeClip(pGC);
    const BoxRec* pBox = RegionRects(pClip);
    for (int nBox = int(RegionNumRects(pClip)); nBox--; pBox++)
        dots(dst, dstStride, dstBpp, pBox, ppt, npt, pDrawable->x, pDrawable->y, dstXoff, dstYoff, pPriv->and_,
             pPriv->xor_);
}
