// The Polylines and PolySegment operations of framebuffer GCs: the choice between the
// wide-line code, the general zero-width path through fbSegment and the direct
// drawers for 8, 16 and 32 bits per pixel, which are taken only for solid lines in a
// solid fill whose composite clip is one box.
#include "xserver/fb/fb.h"
#include "xserver/mi/mi.h"
#include "xserver/mi/mipoly.h"

void kpzPolyLine(DrawablePtr pDrawable, GCPtr pGC, int mode, int npt, DDXPointPtr ppt) {
    fbPolyLine(pDrawable, pGC, mode, npt, ppt);
}

void kpzPolySegment(DrawablePtr pDrawable, GCPtr pGC, int nseg, xSegment* pseg) {
    fbPolySegment(pDrawable, pGC, nseg, pseg);
}

namespace {

// An empty clip has zero boxes and therefore also takes the general path.
bool directLines(GCPtr pGC) {
    return pGC->fillStyle == FillSolid && pGC->lineStyle == LineSolid &&
           RegionNumRects(fbGetCompositeClip(pGC)) == 1;
}

}  // namespace

void fbPolyLine(DrawablePtr pDrawable, GCPtr pGC, int mode, int npt, DDXPointPtr ppt) {
    void (*line)(DrawablePtr, GCPtr, int, int, DDXPointPtr) = fbZeroLine;
    if (pGC->lineWidth != 0) {
        // Every style other than solid counts as dashed here.
        line = pGC->lineStyle != LineSolid ? miWideDash : miWideLine;
    } else if (directLines(pGC)) {
        switch (pDrawable->bitsPerPixel) {
            case 8: line = fbPolyline8; break;
            case 16: line = fbPolyline16; break;
            case 32: line = fbPolyline32; break;
            // Other pixel sizes keep fbZeroLine, the initial choice.
            default: break;
        }
    }
    line(pDrawable, pGC, mode, npt, ppt);
}

void fbPolySegment(DrawablePtr pDrawable, GCPtr pGC, int nseg, xSegment* pseg) {
    void (*seg)(DrawablePtr, GCPtr, int, xSegment*) = fbZeroSegment;
    if (pGC->lineWidth != 0) {
        seg = miPolySegment;
    } else if (directLines(pGC)) {
        switch (pDrawable->bitsPerPixel) {
            case 8: seg = fbPolySegment8; break;
            case 16: seg = fbPolySegment16; break;
            case 32: seg = kpzPolySegment32; break;
            default: break;
        }
    }
    seg(pDrawable, pGC, nseg, pseg);
}

void fbZeroLine(DrawablePtr pDrawable, GCPtr pGC, int mode, int npt, DDXPointPtr ppt) {
    if (npt < 2) return;
    const int x = pDrawable->x, y = pDrawable->y;
    // With CapNotLast the final point of the whole polyline is left out.
    const bool drawEnd = pGC->capStyle != CapNotLast;
    // One offset serves the whole polyline: fbSegment gets its address, so the dash pattern can
    // run on across the joints.
    int dashOffset = pGC->dashOffset;
    int x1 = ppt[0].x, y1 = ppt[0].y;
    for (int i = 1; i < npt; i++) {
        int x2 = ppt[i].x, y2 = ppt[i].y;
        // x1, y1 hold the previous point in absolute form, so relative points add up: (10,10),
        // (5,0), (0,5) become (10,10), (15,10), (15,15). The caller's list is not modified.
        if (mode == CoordModePrevious) {
            x2 += x1;
            y2 += y1;
        }
        // A joint is left to the next segment, which starts on it; drawing it twice would undo
        // itself under an alu such as GXxor.
        fbSegment(pDrawable, pGC, x1 + x, y1 + y, x2 + x, y2 + y, i == npt - 1 && drawEnd, &dashOffset);
        x1 = x2;
        y1 = y2;
    }
}

void fbZeroSegment(DrawablePtr pDrawable, GCPtr pGC, int nseg, xSegment* pseg) {
    const int x = pDrawable->x, y = pDrawable->y;
    const Bool drawLast = pGC->capStyle != CapNotLast;
    for (; nseg > 0; nseg--, pseg++) {
        // Segments are independent, so each starts the dash pattern afresh.
        int dashOffset = pGC->dashOffset;
        fbSegment(pDrawable, pGC, pseg->x1 + x, pseg->y1 + y, pseg->x2 + x, pseg->y2 + y, drawLast, &dashOffset);
    }
}

// Makes relative points absolute in place. The order must be ascending, since each step needs the
// previous point already converted, and a second call on the same list would add the offsets
// again. Sums are cut to 16 bits.
void fbFixCoordModePrevious(int npt, DDXPointPtr ppt) {
    for (int i = 1; i < npt; i++) {
        ppt[i].x = int16_t(ppt[i].x + ppt[i - 1].x);
        ppt[i].y = int16_t(ppt[i].y + ppt[i - 1].y);
    }
}
