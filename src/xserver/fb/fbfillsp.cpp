// FillSpans: spans in absolute coordinates, each clipped to the composite clip and
// filled one row high.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "xserver/fb/fb.h"

namespace {

// The part of a span inside [left, right) of one clip row. The end is worked out and
// compared in 64 bits, so a span's width may be any int, negative or near the limits.
bool clipSpan(const DDXPointRec& pt, int width, int left, int right, int& x1, int& x2) {
    const int64_t end = std::min<int64_t>(int64_t(pt.x) + width, right);
    const int64_t start = std::max<int64_t>(pt.x, left);
    if (start >= end) return false;
    x1 = int(start);
    x2 = int(end);
    return true;
}

// Fills n pixels of one row.  A pixel of four equal bytes (black, white) is one
// memset; a row of other pixels past kLoopPixels is filled that far pixel by pixel
// and the rest copied from it in doubling blocks, so that the widest rows take a few
// block copies rather than a store for every pixel.
constexpr int kLoopPixels = 256;
void fillRow32(uint32_t* row, int n, uint32_t pixel) {
    if ((pixel & 0xff) * 0x01010101u == pixel) {
        memset(row, int(pixel & 0xff), size_t(n) * sizeof(uint32_t));
        return;
    }
    const int head = std::min(n, kLoopPixels);
    std::fill_n(row, head, pixel);
    for (int done = head; done < n;) {
        const int k = std::min(done, n - done);
        memcpy(row + done, row, size_t(k) * sizeof(uint32_t));
        done += k;
    }
}

// Solid spans at 32 bits per pixel, the common case of filled arcs, polygons and wide
// lines: each span is one row of a few hundred pixels at most (often one or two, in a
// line of short xor dashes), where the pixel library's fill or the general fill costs
// more to reach than to run.
void solidSpans32(DrawablePtr pDrawable, GCPtr pGC, int n, DDXPointPtr ppt, int* pwidth, const BoxRec& extents) {
    FbBits* dst;
    FbStride dstStride;
    int dstBpp, dstXoff, dstYoff;
    fbGetDrawable(pDrawable, dst, dstStride, dstBpp, dstXoff, dstYoff);
    const uint32_t pixel = fbGetGCPrivate(pGC)->xor_, mask = fbGetGCPrivate(pGC)->and_;
    for (; n > 0; n--, ppt++, pwidth++) {
        const int y = ppt->y;
        if (y < extents.y1 || extents.y2 <= y) continue;
        int x1, x2;
        if (!clipSpan(*ppt, *pwidth, extents.x1, extents.x2, x1, x2)) continue;
        uint32_t* row = reinterpret_cast<uint32_t*>(dst + long(y + dstYoff) * dstStride) + (x1 + dstXoff);
        if (!mask) {
            fillRow32(row, x2 - x1, pixel);
            continue;
        }
        // One pixel a word: the function applied to each as fbSolid applies it.
        for (int i = 0; i < x2 - x1; i++) row[i] = (row[i] & mask) ^ pixel;
    }
}

}  // namespace

void fbFillSpans(DrawablePtr pDrawable, GCPtr pGC, int n, DDXPointPtr ppt, int* pwidth, int) {
    RegionPtr pClip = fbGetCompositeClip(pGC);
    const BoxRec extents = *RegionExtents(pClip);
    const int nbox = RegionNumRects(pClip);
    const BoxRec* boxes = RegionRects(pClip);
    if (nbox == 1 && pGC->fillStyle == FillSolid && pDrawable->bitsPerPixel == 32) {
        solidSpans32(pDrawable, pGC, n, ppt, pwidth, extents);
        return;
    }
    for (; n > 0; n--, ppt++, pwidth++) {
        const int y = ppt->y;
        if (y < extents.y1 || extents.y2 <= y) continue;
        int x1, x2;
        if (!clipSpan(*ppt, *pwidth, extents.x1, extents.x2, x1, x2)) continue;
        if (nbox == 1) {
            fbFill(pDrawable, pGC, x1, y, x2 - x1, 1);
            continue;
        }
        for (int i = 0; i < nbox; i++) {
            const BoxRec& b = boxes[i];
            if (b.y1 <= y && y < b.y2) {
                const int px1 = std::max(x1, int(b.x1)), px2 = std::min(x2, int(b.x2));
                if (px1 < px2) fbFill(pDrawable, pGC, px1, y, px2 - px1, 1);
            }
        }
    }
}
