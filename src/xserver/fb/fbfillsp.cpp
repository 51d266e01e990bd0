// FillSpans: spans in absolute coordinates, each clipped to the composite clip and
// filled one row high.
#include <algorithm>
#include <cstdint>

#include "xserver/fb/fb.h"

void fbFillSpans(DrawablePtr pDrawable, GCPtr pGC, int n, DDXPointPtr ppt, int* pwidth, int) {
    RegionPtr pClip = fbGetCompositeClip(pGC);
    const BoxRec extents = *RegionExtents(pClip);
    const int nbox = RegionNumRects(pClip);
    const BoxRec* boxes = RegionRects(pClip);
    for (; n > 0; n--, ppt++, pwidth++) {
        const int y = ppt->y;
        if (y < extents.y1 || extents.y2 <= y) continue;
        // The end in 64 bits: a span's width may be any int.
        const int x1 = std::max(int(ppt->x), int(extents.x1));
        const int x2 = int(std::min<int64_t>(int64_t(ppt->x) + *pwidth, extents.x2));
        if (x1 >= x2) continue;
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
