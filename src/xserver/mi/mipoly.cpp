// FillPolygon: the points into 32-bit absolute coordinates, then the convex walk for
// a polygon the client calls convex and the edge-table fill for every other shape.
#include <cstdlib>

#include "xserver/include/pixmapstr.h"
#include "xserver/mi/mipoly.h"

namespace {

// Points kept with the call; larger polygons allocate.
constexpr int kStackPoints = 1024;

// Relative coordinates add up; the running sum stays within this range so that the
// steppers' arithmetic cannot overflow.  Only vertices a million pixels away from
// any drawable are moved.
constexpr int64_t kWideLimit = 1 << 20;

inline int32_t saturate(int64_t v) { return int32_t(v < -kWideLimit ? -kWideLimit : v > kWideLimit ? kWideLimit : v); }

}  // namespace

void miFillPolygon(DrawablePtr dst, GCPtr pgc, int shape, int mode, int count, DDXPointPtr pPts) {
    if (count <= 0) return;
    WidePoint stackPoints[kStackPoints];
    WidePoint* points = stackPoints;
    if (count > kStackPoints) {
        points = static_cast<WidePoint*>(malloc(size_t(count) * sizeof(WidePoint)));
        if (!points) return;  // nothing is drawn
    }
    const int xorg = pgc->miTranslate ? dst->x : 0, yorg = pgc->miTranslate ? dst->y : 0;
    int64_t x = xorg, y = yorg;
    for (int i = 0; i < count; i++) {
        if (mode == CoordModePrevious && i > 0) {
            x = saturate(x + pPts[i].x);
            y = saturate(y + pPts[i].y);
        } else {
            x = int64_t(pPts[i].x) + xorg;
            y = int64_t(pPts[i].y) + yorg;
        }
        points[i].x = int32_t(x);
        points[i].y = int32_t(y);
    }
    if (shape == Convex)
        miFillConvexPoly(dst, pgc, count, points);
    else
        miFillGeneralPoly(dst, pgc, count, points);
    if (points != stackPoints) free(points);
}
