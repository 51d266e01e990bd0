// Trapezoids, triangles and traps through pixman's rasterizer.
#include "xserver/fb/fbpict.h"
#include "xserver/include/damagestr.h"

static_assert(sizeof(xTrapezoid) == sizeof(pixman_trapezoid_t), "trapezoids are pixman's");
static_assert(sizeof(xTriangle) == sizeof(pixman_triangle_t), "triangles are pixman's");
static_assert(sizeof(xTrap) == sizeof(pixman_trap_t), "traps are pixman's");

namespace {

// Draws the shapes all at once through a mask of maskFormat's alpha width, or, with
// no mask format, one by one through an a1 (sharp edges) or a8 (smooth) mask.
template <typename Shape, typename Composite>
void fbShapes(Composite composite, CARD8 op, PicturePtr pSrc, PicturePtr pDst, PictFormatPtr maskFormat, int xSrc,
              int ySrc, int nshapes, const Shape* shapes) {
    if (!PictOpValid(op)) return;
    miCompositeSourceValidate(pSrc);
    int sx, sy, dx, dy;
    pixman_image_t* src = image_from_pict(pSrc, FALSE, &sx, &sy);
    pixman_image_t* dst = image_from_pict(pDst, TRUE, &dx, &dy);
    if (src && dst) {
        // The shapes may reach anywhere inside the composite clip: all of it is
        // reported (a copy, since the report clips the region it is given).
        if (pDst->pCompositeClip) {
            RegionRec changed;
            RegionNull(&changed);
            RegionCopy(&changed, pDst->pCompositeClip);
            damageRegionAppend(pDst->pDrawable, &changed, FALSE, -1);
            RegionUninit(&changed);
        }
        if (maskFormat) {
            pixman_format_code_t format;
            switch (PICT_FORMAT_A(maskFormat->format)) {
                case 1: format = PIXMAN_a1; break;
                case 4: format = PIXMAN_a4; break;
                default: format = PIXMAN_a8; break;
            }
            composite(pixman_op_t(op), src, dst, format, xSrc + sx, ySrc + sy, dx, dy, nshapes, shapes);
        } else {
            const pixman_format_code_t format = pDst->polyEdge == PolyEdgeSharp ? PIXMAN_a1 : PIXMAN_a8;
            for (int i = 0; i < nshapes; i++)
                composite(pixman_op_t(op), src, dst, format, xSrc + sx, ySrc + sy, dx, dy, 1, shapes + i);
        }
        damageRegionProcessPending(pDst->pDrawable);
    }
    free_pixman_pict(pSrc, src);
    free_pixman_pict(pDst, dst);
}

}  // namespace

void fbTrapezoids(CARD8 op, PicturePtr pSrc, PicturePtr pDst, PictFormatPtr maskFormat, INT16 xSrc, INT16 ySrc,
                  int ntrap, xTrapezoid* traps) {
    if (ntrap <= 0) return;
    // The source is placed relative to the first trapezoid's first left point.
    const int x = xSrc - pixman_fixed_to_int(traps[0].left.p1.x);
    const int y = ySrc - pixman_fixed_to_int(traps[0].left.p1.y);
    fbShapes(
        [](pixman_op_t o, pixman_image_t* s, pixman_image_t* d, pixman_format_code_t f, int xs, int ys, int xd, int yd,
           int n, const xTrapezoid* t) {
            pixman_composite_trapezoids(o, s, d, f, xs, ys, xd, yd, n, reinterpret_cast<const pixman_trapezoid_t*>(t));
        },
        op, pSrc, pDst, maskFormat, x, y, ntrap, traps);
}

void fbTriangles(CARD8 op, PicturePtr pSrc, PicturePtr pDst, PictFormatPtr maskFormat, INT16 xSrc, INT16 ySrc,
                 int ntris, xTriangle* tris) {
    if (ntris <= 0) return;
    const int x = xSrc - pixman_fixed_to_int(tris[0].p1.x);
    const int y = ySrc - pixman_fixed_to_int(tris[0].p1.y);
    fbShapes(
        [](pixman_op_t o, pixman_image_t* s, pixman_image_t* d, pixman_format_code_t f, int xs, int ys, int xd, int yd,
           int n, const xTriangle* t) {
            pixman_composite_triangles(o, s, d, f, xs, ys, xd, yd, n, reinterpret_cast<const pixman_triangle_t*>(t));
        },
        op, pSrc, pDst, maskFormat, x, y, ntris, tris);
}

void fbRasterizeTrapezoid(PicturePtr pPicture, xTrapezoid* trap, int x_off, int y_off) {
    int dx, dy;
    pixman_image_t* image = image_from_pict(pPicture, FALSE, &dx, &dy);
    if (!image) return;
    pixman_rasterize_trapezoid(image, reinterpret_cast<pixman_trapezoid_t*>(trap), x_off + dx, y_off + dy);
    free_pixman_pict(pPicture, image);
}

void fbAddTraps(PicturePtr pPicture, INT16 x_off, INT16 y_off, int ntrap, xTrap* traps) {
    int dx, dy;
    pixman_image_t* image = image_from_pict(pPicture, FALSE, &dx, &dy);
    if (!image) return;
    pixman_add_traps(image, int16_t(x_off + dx), int16_t(y_off + dy), ntrap, reinterpret_cast<pixman_trap_t*>(traps));
    free_pixman_pict(pPicture, image);
}

void fbAddTriangles(PicturePtr pPicture, INT16 x_off, INT16 y_off, int ntri, xTriangle* tris) {
    int dx, dy;
    pixman_image_t* image = image_from_pict(pPicture, FALSE, &dx, &dy);
    if (!image) return;
    pixman_add_triangles(image, x_off + dx, y_off + dy, ntri, reinterpret_cast<pixman_triangle_t*>(tris));
    free_pixman_pict(pPicture, image);
}
