// Triangle strips and fans as lists of triangles.
#include <cstdlib>

#include "xserver/include/os.h"
#include "xserver/include/picturestr.h"

namespace {

// Turns strips and fans into separate triangles and hands them to CompositeTriangles in one call.
// The two entry points differ only in the function that names each triangle's first corner.
template <typename Corner>
void compositeTriangleList(CARD8 op, PicturePtr pSrc, PicturePtr pDst, PictFormatPtr maskFormat, INT16 xSrc,
                           INT16 ySrc, int npoints, xPointFixed* points, Corner first) {
    // Fewer than three points make no triangle.
    if (npoints < 3) return;
    // Each point after the second adds one triangle, so five points give three.
    const int ntri = npoints - 2;
    xTriangle* tris = static_cast<xTriangle*>(xreallocarray(nullptr, size_t(ntri), sizeof(xTriangle)));
    if (!tris) return;
    // A strip yields points 0,1,2 then 1,2,3; a fan yields 0,1,2 then 0,2,3.
    for (int i = 0; i < ntri; i++) tris[i] = xTriangle{points[first(i)], points[i + 1], points[i + 2]};
    CompositeTriangles(op, pSrc, pDst, maskFormat, xSrc, ySrc, ntri, tris);
    free(tris);
}

}  // namespace

void miTriStrip(CARD8 op, PicturePtr pSrc, PicturePtr pDst, PictFormatPtr maskFormat, INT16 xSrc, INT16 ySrc,
                int npoints, xPointFixed* points) {
    compositeTriangleList(op, pSrc, pDst, maskFormat, xSrc, ySrc, npoints, points, [](int i) { return i; });
}

void miTriFan(CARD8 op, PicturePtr pSrc, PicturePtr pDst, PictFormatPtr maskFormat, INT16 xSrc, INT16 ySrc,
              int npoints, xPointFixed* points) {
    compositeTriangleList(op, pSrc, pDst, maskFormat, xSrc, ySrc, npoints, points, [](int) { return 0; });
}
