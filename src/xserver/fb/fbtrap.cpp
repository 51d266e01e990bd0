// Trapezoids, triangles and traps through pixman's rasterizer.
#include <algorithm>
#include <cstdint>

#include "xserver/fb/fbpict.h"
#include "xserver/include/pixbudget.h"
#include "xserver/include/damagestr.h"

static_assert(sizeof(xTrapezoid) == sizeof(pixman_trapezoid_t), "trapezoids are pixman's");
static_assert(sizeof(xTriangle) == sizeof(pixman_triangle_t), "triangles are pixman's");
static_assert(sizeof(xTrap) == sizeof(pixman_trap_t), "traps are pixman's");

namespace {

// A rectangle in the shapes' coordinates (the destination drawable's), in 64 bits
// so that the extents of far-away edges cannot wrap.
struct Box64 {
    int64_t x1, y1, x2, y2;
    bool empty() const { return x1 >= x2 || y1 >= y2; }
    bool operator==(const Box64&) const = default;
};

Box64 intersect(const Box64& a, const Box64& b) {
    return {std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::min(a.x2, b.x2), std::min(a.y2, b.y2)};
}

int64_t fixedFloor(pixman_fixed_t f) { return int64_t(f) >> 16; }
int64_t fixedCeil(pixman_fixed_t f) { return (int64_t(f) + 0xFFFF) >> 16; }

void extend(Box64* b, pixman_fixed_t x) {
    b->x1 = std::min(b->x1, fixedFloor(x));
    b->x2 = std::max(b->x2, fixedCeil(x));
}

// The pixels the shapes can reach: the extents of every trapezoid that is not empty
// (pixman's test), its edges' end points included.  False when none is left.
bool shapeExtents(const xTrapezoid* traps, int n, Box64* box) {
    *box = {INT64_MAX, INT64_MAX, INT64_MIN, INT64_MIN};
    for (int i = 0; i < n; i++) {
        const auto* t = reinterpret_cast<const pixman_trapezoid_t*>(traps + i);
        if (!pixman_trapezoid_valid(t)) continue;
        box->y1 = std::min(box->y1, fixedFloor(t->top));
        box->y2 = std::max(box->y2, fixedCeil(t->bottom));
        extend(box, t->left.p1.x);
        extend(box, t->left.p2.x);
        extend(box, t->right.p1.x);
        extend(box, t->right.p2.x);
    }
    return !box->empty();
}

// A triangle covers its corners' bounding box, unless its corners share one row.
bool shapeExtents(const xTriangle* tris, int n, Box64* box) {
    *box = {INT64_MAX, INT64_MAX, INT64_MIN, INT64_MIN};
    for (int i = 0; i < n; i++) {
        const xPointFixed* p[3] = {&tris[i].p1, &tris[i].p2, &tris[i].p3};
        if (p[0]->y == p[1]->y && p[1]->y == p[2]->y) continue;
        for (const xPointFixed* q : p) {
            extend(box, q->x);
            box->y1 = std::min(box->y1, fixedFloor(q->y));
            box->y2 = std::max(box->y2, fixedCeil(q->y));
        }
    }
    return !box->empty();
}

void rasterize(pixman_image_t* mask, int dx, int dy, int n, const xTrapezoid* traps) {
    for (int i = 0; i < n; i++) {
        const auto* t = reinterpret_cast<const pixman_trapezoid_t*>(traps + i);
        if (pixman_trapezoid_valid(t)) pixman_rasterize_trapezoid(mask, t, dx, dy);
    }
}

void rasterize(pixman_image_t* mask, int dx, int dy, int n, const xTriangle* tris) {
    pixman_add_triangles(mask, dx, dy, n, reinterpret_cast<const pixman_triangle_t*>(tris));
}

void pixmanComposite(pixman_op_t o, pixman_image_t* s, pixman_image_t* d, pixman_format_code_t f, int xs, int ys,
                     int xd, int yd, int n, const xTrapezoid* t) {
    pixman_composite_trapezoids(o, s, d, f, xs, ys, xd, yd, n, reinterpret_cast<const pixman_trapezoid_t*>(t));
}

void pixmanComposite(pixman_op_t o, pixman_image_t* s, pixman_image_t* d, pixman_format_code_t f, int xs, int ys,
                     int xd, int yd, int n, const xTriangle* t) {
    pixman_composite_triangles(o, s, d, f, xs, ys, xd, yd, n, reinterpret_cast<const pixman_triangle_t*>(t));
}

// Operators under which a transparent source leaves the destination as it is, so
// that pixels outside the shapes need no compositing.  Any other operator (this list
// may be short of some, which only costs time) composites the whole destination.
bool zeroSourceKeepsDest(CARD8 op) {
    switch (op) {
        case PictOpDst:
        case PictOpOver:
        case PictOpOverReverse:
        case PictOpOutReverse:
        case PictOpAtop:
        case PictOpXor:
        case PictOpAdd:
        case PictOpSaturate: return true;
        default: return op >= 0x30;  // the blend modes keep the destination where the source is transparent
    }
}

// Composites the shapes through a mask of `format`.  The mask covers what the shapes
// (or, for an operator that changes pixels outside them, the destination) reach,
// cut to `limits`: the part of the destination that the composite clip lets
// drawing change.  The pixels are those of pixman's own composite of the shapes,
// which is called as it is when nothing needs cutting; the mask is reserved in the
// pixel budget, so a shape far outside the destination costs neither memory nor
// time.
template <typename Shape>
void compositeShapes(CARD8 op, pixman_image_t* src, pixman_image_t* dst, pixman_format_code_t format, int xs, int ys,
                     int xd, int yd, int n, const Shape* shapes, const Box64& limits) {
    Box64 full;
    if (!zeroSourceKeepsDest(op))
        full = {0, 0, pixman_image_get_width(dst), pixman_image_get_height(dst)};
    else if (!shapeExtents(shapes, n, &full))
        return;
    const Box64 box = intersect(full, limits);
    if (box.empty()) return;
    const int w = int(box.x2 - box.x1), h = int(box.y2 - box.y1);
    const uint64_t rowBytes = ((uint64_t(w) * PIXMAN_FORMAT_BPP(format) + 31) / 32) * 4;
    PixmapBudgetHold hold;
    if (!hold.reserve(rowBytes * uint64_t(h))) return;
    if (box == full) {
        pixmanComposite(pixman_op_t(op), src, dst, format, xs, ys, xd, yd, n, shapes);
        return;
    }
    pixman_image_t* mask = pixman_image_create_bits(format, w, h, nullptr, -1);
    if (!mask) return;
    rasterize(mask, int(-box.x1), int(-box.y1), n, shapes);
    pixman_image_composite32(pixman_op_t(op), src, mask, dst, xs + int(box.x1), ys + int(box.y1), 0, 0,
                             xd + int(box.x1), yd + int(box.y1), w, h);
    pixman_image_unref(mask);
}

// Draws the shapes all at once through a mask of maskFormat's alpha width, or, with
// no mask format, one by one through an a1 (sharp edges) or a8 (smooth) mask.
template <typename Shape>
void fbShapes(CARD8 op, PicturePtr pSrc, PicturePtr pDst, PictFormatPtr maskFormat, int xSrc, int ySrc, int nshapes,
              const Shape* shapes) {
    if (!PictOpValid(op)) return;
    miCompositeSourceValidate(pSrc);
    int sx, sy, dx, dy;
    pixman_image_t* src = image_from_pict(pSrc, FALSE, &sx, &sy);
    pixman_image_t* dst = image_from_pict(pDst, TRUE, &dx, &dy);
    if (src && dst) {
        // What drawing can change, in the shapes' coordinates: the destination
        // image, cut to the composite clip (kept in screen coordinates).  The shapes
        // may reach anywhere inside the clip: all of it is reported as damage (a
        // copy, since the report clips the region it is given).
        Box64 limits = {-dx, -dy, int64_t(pixman_image_get_width(dst)) - dx, int64_t(pixman_image_get_height(dst)) - dy};
        if (pDst->pCompositeClip) {
            RegionRec changed;
            RegionNull(&changed);
            RegionCopy(&changed, pDst->pCompositeClip);
            damageRegionAppend(pDst->pDrawable, &changed, FALSE, -1);
            RegionUninit(&changed);
            const BoxRec* e = RegionExtents(pDst->pCompositeClip);
            const int ox = pDst->pDrawable->x, oy = pDst->pDrawable->y;
            limits = intersect(limits, {e->x1 - ox, e->y1 - oy, e->x2 - ox, e->y2 - oy});
        }
        if (maskFormat) {
            pixman_format_code_t format;
            switch (PICT_FORMAT_A(maskFormat->format)) {
                case 1: format = PIXMAN_a1; break;
                case 4: format = PIXMAN_a4; break;
                default: format = PIXMAN_a8; break;
            }
            compositeShapes(op, src, dst, format, xSrc + sx, ySrc + sy, dx, dy, nshapes, shapes, limits);
        } else {
            const pixman_format_code_t format = pDst->polyEdge == PolyEdgeSharp ? PIXMAN_a1 : PIXMAN_a8;
            for (int i = 0; i < nshapes; i++)
                compositeShapes(op, src, dst, format, xSrc + sx, ySrc + sy, dx, dy, 1, shapes + i, limits);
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
    fbShapes(op, pSrc, pDst, maskFormat, x, y, ntrap, traps);
}

void fbTriangles(CARD8 op, PicturePtr pSrc, PicturePtr pDst, PictFormatPtr maskFormat, INT16 xSrc, INT16 ySrc,
                 int ntris, xTriangle* tris) {
    if (ntris <= 0) return;
    const int x = xSrc - pixman_fixed_to_int(tris[0].p1.x);
    const int y = ySrc - pixman_fixed_to_int(tris[0].p1.y);
    fbShapes(op, pSrc, pDst, maskFormat, x, y, ntris, tris);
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
