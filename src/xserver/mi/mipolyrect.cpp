// Rectangle outlines through the GC's own operations: solid mitred outlines of a
// non-zero width as filled rectangles, everything else as closed polylines, so that
// every wrapper of the GC's operations sees everything drawn.
#include <cstdlib>
#include <algorithm>

#include "xserver/mi/mi.h"
#include "xserver/mi/mipoly.h"

namespace {

int16_t clampPos(long v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }
uint16_t clampSize(long v) { return uint16_t(v < 0 ? 0 : v > 65535 ? 65535 : v); }

xRectangle outlineRect(long x, long y, long w, long h) { return {clampPos(x), clampPos(y), clampSize(w), clampSize(h)}; }

}  // namespace

void miPolyRectangle(DrawablePtr pDraw, GCPtr pGC, int nrects, xRectangle* pRects) {
    if (nrects <= 0) return;
    if (pGC->lineStyle == LineSolid && pGC->joinStyle == JoinMiter && pGC->lineWidth != 0) {
        // Four rectangles at most per outline.
        const size_t room = size_t(nrects) * 4;
        xRectangle* tmp = static_cast<xRectangle*>(malloc(room * sizeof(xRectangle)));
        if (!tmp) return;
        const long o2 = pGC->lineWidth, o1 = o2 >> 1, o3 = o2 - o1;
        size_t n = 0;
        for (int i = 0; i < nrects; i++) {
            const long x = pRects[i].x, y = pRects[i].y, w = pRects[i].width, h = pRects[i].height;
            if (w == 0 && h == 0) {
                DDXPointRec pt[2] = {{pRects[i].x, pRects[i].y}, {pRects[i].x, pRects[i].y}};
                pGC->ops->Polylines(pDraw, pGC, CoordModeOrigin, 2, pt);
            } else if (h < o2 || w < o1) {
                // Too thin for a hollow outline: one filled block.
                const long rx = h == 0 ? x : x - o1, rw = h == 0 ? w : w + o2;
                const long ry = w == 0 ? y : y - o1, rh = w == 0 ? h : h + o2;
                tmp[n++] = outlineRect(rx, ry, rw, rh);
            } else {
                tmp[n++] = outlineRect(x - o1, y - o1, w + o2, o2);          // top
                tmp[n++] = outlineRect(x - o1, y + o3, o2, h - o2);          // left
                tmp[n++] = outlineRect(x + w - o1, y + o3, o2, h - o2);      // right
                tmp[n++] = outlineRect(x - o1, y + h - o1, w + o2, o2);      // bottom
            }
        }
        if (n) pGC->ops->PolyFillRect(pDraw, pGC, int(n), tmp);
        free(tmp);
        return;
    }
    for (int i = 0; i < nrects; i++) {
        const int x = pRects[i].x, y = pRects[i].y;
        const int16_t x2 = int16_t(std::min(x + int(pRects[i].width), 32767));
        const int16_t y2 = int16_t(std::min(y + int(pRects[i].height), 32767));
        DDXPointRec pt[5] = {{int16_t(x), int16_t(y)}, {x2, int16_t(y)}, {x2, y2}, {int16_t(x), y2},
                             {int16_t(x), int16_t(y)}};
        pGC->ops->Polylines(pDraw, pGC, CoordModeOrigin, 5, pt);
    }
}
