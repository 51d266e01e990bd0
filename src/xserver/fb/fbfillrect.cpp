// PolyFillRectangle: each rectangle clamped to the composite clip's extents, then
// filled whole (one clip box) or box by box over the bands it crosses.
#include <algorithm>

#include "xserver/fb/fb.h"

void fbPolyFillRect(DrawablePtr pDrawable, GCPtr pGC, int nrect, xRectangle* prect) {
    RegionPtr pClip = fbGetCompositeClip(pGC);
    const BoxRec extents = *RegionExtents(pClip);
    const int xorg = pDrawable->x, yorg = pDrawable->y;
    for (; nrect > 0; nrect--, prect++) {
        int x1 = prect->x + xorg, y1 = prect->y + yorg;
        int x2 = x1 + int(prect->width), y2 = y1 + int(prect->height);
        x1 = std::max(x1, int(extents.x1));
        y1 = std::max(y1, int(extents.y1));
        x2 = std::min(x2, int(extents.x2));
        y2 = std::min(y2, int(extents.y2));
        if (x1 >= x2 || y1 >= y2) continue;
        const int n = RegionNumRects(pClip);
        if (n == 1) {
            fbFill(pDrawable, pGC, x1, y1, x2 - x1, y2 - y1);
            continue;
        }
        // The clip's boxes come in bands from the top, so their bottoms never decrease:
        // start at the first band that reaches below the rectangle's top, stop at the
        // first that starts below its bottom.
        const BoxRec* pbox = RegionRects(pClip);
        const BoxRec* end = pbox + n;
        pbox = std::partition_point(pbox, end, [y1](const BoxRec& b) { return b.y2 <= y1; });
        for (; pbox != end && pbox->y1 < y2; pbox++) {
            const int px1 = std::max(x1, int(pbox->x1)), py1 = std::max(y1, int(pbox->y1));
            const int px2 = std::min(x2, int(pbox->x2)), py2 = std::min(y2, int(pbox->y2));
            if (px1 < px2 && py1 < py2) fbFill(pDrawable, pGC, px1, py1, px2 - px1, py2 - py1);
        }
    }
}
