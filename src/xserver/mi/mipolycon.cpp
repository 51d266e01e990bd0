// The convex path of FillPolygon: two walkers go down from the top vertex, one
// forward and one backward through the points, and every scan line between them is
// one span (its right end not filled).  Input that turns out not to be convex draws
// nothing.  All spans go to FillSpans in one call.
#include <cstdlib>

#include "xserver/mi/mipoly.h"

void miFillConvexPoly(DrawablePtr dst, GCPtr pgc, int count, const WidePoint* ptsIn) {
    if (count < 3) return;
    // The first vertex of least y, and the greatest y.
    int imin = 0;
    int ymin = ptsIn[0].y, ymax = ptsIn[0].y;
    for (int i = 1; i < count; i++) {
        if (ptsIn[i].y < ymin) {
            ymin = ptsIn[i].y;
            imin = i;
        }
        if (ptsIn[i].y > ymax) ymax = ptsIn[i].y;
    }
    // All on one line: no scan line lies between the edges.
    if (ymax == ymin) return;
    const size_t lines = size_t(int64_t(ymax) - ymin + 1);
    void* block = malloc(lines * (sizeof(DDXPointRec) + sizeof(int)));
    if (!block) return;
    DDXPointPtr firstPoint = static_cast<DDXPointPtr>(block);
    int* firstWidth = reinterpret_cast<int*>(firstPoint + lines);
    DDXPointPtr ptsOut = firstPoint;
    int* width = firstWidth;

    int nextleft = imin, nextright = imin;
    int y = ptsIn[nextleft].y;
    BRESINFO l{}, r{};
    do {
        // A new left edge where the left walker's vertex is on this line (horizontal
        // edges are passed over).
        while (ptsIn[nextleft].y == y) {
            const int left = nextleft;
            if (++nextleft >= count) nextleft = 0;
            const int dy = ptsIn[nextleft].y - ptsIn[left].y;
            if (dy != 0) miBresInit(dy, ptsIn[left].x, ptsIn[nextleft].x, &l);
        }
        while (ptsIn[nextright].y == y) {
            const int right = nextright;
            if (--nextright < 0) nextright = count - 1;
            const int dy = ptsIn[nextright].y - ptsIn[right].y;
            if (dy != 0) miBresInit(dy, ptsIn[right].x, ptsIn[nextright].x, &r);
        }
        int i = (ptsIn[nextleft].y < ptsIn[nextright].y ? ptsIn[nextleft].y : ptsIn[nextright].y) - y;
        if (i < 0) {
            // A vertex above the current line: the polygon is not convex.
            free(block);
            return;
        }
        while (i-- > 0) {
            ptsOut->y = int16_t(y);
            if (l.minor < r.minor) {
                *width++ = r.minor - l.minor;
                ptsOut->x = int16_t(l.minor);
            } else {
                *width++ = l.minor - r.minor;
                ptsOut->x = int16_t(r.minor);
            }
            ptsOut++;
            y++;
            miBresStep(&l);
            miBresStep(&r);
        }
    } while (y != ymax);
    pgc->ops->FillSpans(dst, pgc, int(ptsOut - firstPoint), firstPoint, firstWidth, TRUE);
    free(block);
}
