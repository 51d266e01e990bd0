// Writing spans of pixels from a buffer of padded rows into a drawable, clipped by
// the GC and under its function and plane mask.
#include <cstdint>

#include "xserver/fb/fb.h"
#include "xserver/mi/mi.h"

// Draws each span as one-row blits, one for each clip box that crosses its row, with the source
// offset skipping the pixels a box cuts off on the left; src then steps by the span's unclipped
// width.
void fbSetSpans(DrawablePtr pDrawable, GCPtr pGC, char* src, DDXPointPtr ppt, int* pwidth, int nspans, int fSorted) {
    (void)fSorted;
    FbGCPrivPtr pPriv = fbGetGCPrivate(pGC);
    RegionPtr pClip = fbGetCompositeClip(pGC);
    FbBits* dst;
    FbStride dstStride;
    int dstBpp, dstXoff, dstYoff;
    fbGetDrawable(pDrawable, dst, dstStride, dstBpp, dstXoff, dstYoff);
    for (; nspans > 0; nspans--, ppt++, pwidth++) {
        // The blit takes a word pointer and a bit offset, so a src 2 bytes past a word boundary
        // becomes that boundary and xoff 16.
        const int off = int(reinterpret_cast<uintptr_t>(src) & (FB_MASK >> 3));
        FbBits* s = reinterpret_cast<FbBits*>(src - off);
        const int xoff = off << 3;
        const BoxRec* pbox = RegionRects(pClip);
        for (int n = int(RegionNumRects(pClip)); n > 0; n--, pbox++) {
            // Region boxes are sorted by y1, so no later box can reach this row.
            if (pbox->y1 > ppt->y) break;
            if (pbox->y2 <= ppt->y) continue;
            int x1 = ppt->x, x2 = x1 + *pwidth;
            if (x1 < pbox->x1) x1 = pbox->x1;
            if (x2 > pbox->x2) x2 = pbox->x2;
            if (x1 >= x2) continue;
            fbBlt(s, 0, xoff + (x1 - ppt->x) * dstBpp, dst + ptrdiff_t(ppt->y + dstYoff) * dstStride, dstStride,
                  (x1 + dstXoff) * dstBpp, (x2 - x1) * dstBpp, 1, pGC->alu, pPriv->pm, dstBpp, FALSE, FALSE);
        }
        src += miPaddedBytesPerLine(*pwidth, pDrawable->depth);
    }
}
