// Separate segments as two-point polylines through the GC's own Polylines: each
// segment gets both its caps and no joins.
#include "xserver/mi/mi.h"
#include "xserver/mi/mipoly.h"

void miPolySegment(DrawablePtr pDraw, GCPtr pGC, int nseg, xSegment* pSegs) {
    for (int i = 0; i < nseg; i++) {
        DDXPointRec pt[2] = {{pSegs[i].x1, pSegs[i].y1}, {pSegs[i].x2, pSegs[i].y2}};
        pGC->ops->Polylines(pDraw, pGC, CoordModeOrigin, 2, pt);
    }
}
