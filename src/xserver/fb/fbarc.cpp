// The PolyArc operation of a framebuffer GC.  Wide arcs (any line width but 0) go to
// the machine-independent wide-arc code; thin arcs are drawn below.
#include <climits>
#include <cstdint>

#include "xserver/fb/fb.h"
#include "xserver/mi/miarc.h"
#include "xserver/mi/mizerarc.h"

namespace {

// The solid thin-arc steps of miZeroArcPts, each pixel written as it is produced.
// The rows the stepping touches are followed by pointer: y moves by at most one a
// step, and so does x in the mirrored octant of an even circle.
template <typename Unit, bool Store>
void arcUnit(FbBits* dst, FbStride dstStride, const xArc* arc, int xorg, int yorg, FbBits and_, FbBits xor_) {
    // Strides count 32-bit words while the pointers here step in pixels: 100 words are 200 units
    // at 16 bits per pixel and 400 at 8.
    const ptrdiff_t stride = ptrdiff_t(dstStride) * ptrdiff_t(sizeof(FbBits) / sizeof(Unit));
    // Pixel (0, 0) of the drawable, so that the drawable-relative positions in info index from it
    // directly.
    Unit* const bits = reinterpret_cast<Unit*>(dst) + stride * yorg + xorg;
    const Unit band = Unit(and_), bxor = Unit(xor_);
    auto put = [band, bxor](Unit* p) {
        // With an and mask of 0 the old pixel cannot matter, so this form stores without reading
        // the destination.
        if constexpr (Store)
            *p = bxor;
        else
            *p = Unit((*p & band) ^ bxor);
    };
    auto pixel = [&](int px, int py) { put(bits + stride * py + px); };
    miZeroArcRec info;
    const bool do360 = miZeroArcSetup(arc, &info, TRUE);
    int x = info.x, y = info.y, k1 = info.k1, k3 = info.k3, a = info.a, b = info.b, d = info.d, dx = info.dx,
        dy = info.dy;
    int mask = info.initialMask;
    if (!(arc->width & 1)) {
        if (mask & 2) pixel(info.xorgo, info.yorg);
        if (mask & 8) pixel(info.xorgo, info.yorgo);
    }
    // An end at x 0 or y 0 takes effect before the first group of the loop; the alternate end then
    // becomes the one the loop looks for.
    if (!info.end.x || !info.end.y) {
        mask = info.end.mask;
        info.end = info.altend;
    }
    // Rows yorg + y and yorgo - y.
    Unit* top = bits + stride * (info.yorg + y);
    Unit* bot = bits + stride * (info.yorgo - y);
    // An even circle is also symmetric about its diagonals, so one octant is stepped and each (x,
    // y) gives eight pixels. With h = 10, the point (3, 0) gives columns xorg - 3 and xorg + 3 on
    // the top and bottom rows, and columns xorg - 10 and xorg + 10 on rows yorg + 7 and yorg + 13.
    if (do360 && arc->width == arc->height && !(arc->width & 1)) {
        const int xorghp = info.xorg + info.h;
        const int xorghn = info.xorg - info.h;
        // Rows yorg + h - x and yorg + h + x of the mirrored octant.
        Unit* up = bits + stride * (info.yorg + info.h - x);
        Unit* down = bits + stride * (info.yorg + info.h + x);
        // The last pixel of the mirrored group written before.
        const Unit* last = nullptr;
        for (;;) {
            // A negative a ends the octant; the group still pending has only its four direct
            // pixels to draw.
            if (a < 0) {
                // The final group: left out when it repeats the mirrored group just
                // written, where the two octants meet.
                if (!(x > 1 && bot + info.xorg + x == last)) {
                    put(top + info.xorg + x);
                    put(top + info.xorg - x);
                    put(bot + info.xorg - x);
                    put(bot + info.xorg + x);
                }
                break;
            }
            put(top + info.xorg + x);
            put(top + info.xorg - x);
            put(bot + info.xorg - x);
            put(bot + info.xorg + x);
            put(up + xorghp - y);
            put(up + xorghn + y);
            put(down + xorghn + y);
            put(down + xorghp - y);
            // One pixel stands for the whole group: by symmetry, if it recurs in the final group
            // the others do too. Writing them again would undo an inverting function, where and is
            // all ones.
            last = down + xorghp - y;
            const int oy = y;
            miZeroArcCircleStep(x, y, a, b, d, k1, k3);
            // These rows depend on x, not y, and move at every step; that is right only while each
            // circle step advances x by exactly one.
            up -= stride;
            down += stride;
            if (y != oy) {
                top += stride;
                bot -= stride;
            }
        }
        // Leaves x and y where the other two loops end, since the closing code below draws the
        // last points from them.
        x = info.w;
        y = info.h;
    } else if (do360) {
        while (y < info.h || x < info.w) {
            miZeroArcOctantShift(info, y, a, b, d, k1, k3, dx, dy);
            put(top + info.xorg + x);
            put(top + info.xorgo - x);
            put(bot + info.xorgo - x);
            put(bot + info.xorg + x);
            const int oy = y;
            miZeroArcStep(x, y, a, b, d, k1, k3, dx, dy);
            if (y != oy) {
                top += stride;
                bot -= stride;
            }
        }
    } else {
        while (y < info.h || x < info.w) {
            miZeroArcOctantShift(info, y, a, b, d, k1, k3, dx, dy);
            // Mask bits 1, 2, 4 and 8 enable the upper right, upper left, lower left and lower
            // right quadrants. A start changes the mask before the group is drawn, so its own
            // pixel already follows the new mask.
            if (x == info.start.x || y == info.start.y) {
                mask = info.start.mask;
                info.start = info.altstart;
            }
            if (mask & 1) put(top + info.xorg + x);
            if (mask & 2) put(top + info.xorgo - x);
            if (mask & 4) put(bot + info.xorgo - x);
            if (mask & 8) put(bot + info.xorg + x);
            // An end is tested after drawing, so the group at the end point still uses the old
            // mask.
            if (x == info.end.x || y == info.end.y) {
                mask = info.end.mask;
                info.end = info.altend;
            }
            const int oy = y;
            miZeroArcStep(x, y, a, b, d, k1, k3, dx, dy);
            if (y != oy) {
                top += stride;
                bot -= stride;
            }
        }
    }
    // The loops stop before drawing the point at (w, h), so a start lying there has to be applied
    // here.
    if (x == info.start.x || y == info.start.y) mask = info.start.mask;
    if (mask & 1) pixel(info.xorg + x, info.yorg + y);
    if (mask & 4) pixel(info.xorgo - x, info.yorgo - y);
    // An odd height has two middle rows (5 and 6 for height 11), each needing both sides. An even
    // height has one (5 for height 10), where bits 2 and 8 would hit the pixels of bits 4 and 1
    // again.
    if (arc->height & 1) {
        if (mask & 2) pixel(info.xorgo - x, info.yorg + y);
        if (mask & 8) pixel(info.xorg + x, info.yorgo - y);
    }
}

template <typename Unit>
void arcDraw(FbBits* dst, FbStride dstStride, const xArc* arc, int xorg, int yorg, FbBits and_, FbBits xor_) {
    // Tested after narrowing to one pixel, which is enough because the masks repeat across the
    // word. GXcopy with all planes gives and = 0 and the plain store; a partial plane mask leaves
    // ones in and, so the old pixel must be read.
    if (Unit(and_))
        arcUnit<Unit, false>(dst, dstStride, arc, xorg, yorg, and_, xor_);
    else
        arcUnit<Unit, true>(dst, dstStride, arc, xorg, yorg, and_, xor_);
}

}  // namespace

// The pixel size argument is unnamed in these three drawers because the unit type already fixes
// it; they share one signature so that fbPolyArc can choose by pointer.
void fbArc8(FbBits* dst, FbStride dstStride, int, const xArc* arc, int xorg, int yorg, FbBits and_, FbBits xor_) {
    arcDraw<uint8_t>(dst, dstStride, arc, xorg, yorg, and_, xor_);
}
void fbArc16(FbBits* dst, FbStride dstStride, int, const xArc* arc, int xorg, int yorg, FbBits and_, FbBits xor_) {
    arcDraw<uint16_t>(dst, dstStride, arc, xorg, yorg, and_, xor_);
}
void fbArc32(FbBits* dst, FbStride dstStride, int, const xArc* arc, int xorg, int yorg, FbBits and_, FbBits xor_) {
    arcDraw<uint32_t>(dst, dstStride, arc, xorg, yorg, and_, xor_);
}

// Chooses one direct drawer for the whole request from the GC and pixel size, then decides arc by
// arc whether it may be used; an arc that fails a test falls back alone to miZeroPolyArc.
void fbPolyArc(DrawablePtr pDrawable, GCPtr pGC, int narcs, xArc* parcs) {
    if (pGC->lineWidth != 0) {
        miWideArc(pDrawable, pGC, narcs, parcs);
        return;
    }
    using FbArc = void (*)(FbBits*, FbStride, int, const xArc*, int, int, FbBits, FbBits);
    FbArc arc = nullptr;
    if (pGC->lineStyle == LineSolid && pGC->fillStyle == FillSolid) {
        switch (pDrawable->bitsPerPixel) {
            case 8: arc = fbArc8; break;
            case 16: arc = fbArc16; break;
            case 32: arc = fbArc32; break;
            default: break;
        }
    }
    // Dashes, patterned fills and other pixel sizes have no direct drawer, so the whole list goes
    // over in one call.
    if (!arc) {
        miZeroPolyArc(pDrawable, pGC, narcs, parcs);
        return;
    }
    const FbGCPrivPtr pPriv = fbGetGCPrivate(pGC);
    const RegionPtr cclip = fbGetCompositeClip(pGC);
    FbBits* dst;
    FbStride dstStride;
    int dstBpp, dstXoff, dstYoff;
    fbGetDrawable(pDrawable, dst, dstStride, dstBpp, dstXoff, dstYoff);
    for (int i = 0; i < narcs; i++) {
        xArc* a = &parcs[i];
        if (miCanZeroArc(a)) {
            // The drawers address pixels without clipping: the arc's whole box must lie
            // in the clip and be expressible in 16-bit coordinates.
            const int x1 = a->x + pDrawable->x, y1 = a->y + pDrawable->y;
            // An arc covers width + 1 columns and the box excludes its far edge: x 10 in a
            // drawable at 5 with width 20 gives 15 to 36, columns 15 to 35. The sums are done in
            // int, so the range test below sees them before they are narrowed.
            const int x2 = x1 + int(a->width) + 1, y2 = y1 + int(a->height) + 1;
            if (x1 >= SHRT_MIN && y1 >= SHRT_MIN && x2 <= SHRT_MAX && y2 <= SHRT_MAX) {
                BoxRec box = {int16_t(x1), int16_t(y1), int16_t(x2), int16_t(y2)};
                // Only full containment will do; a partly covered box would let the drawer write
                // outside the clip.
                if (RegionContainsRect(cclip, &box) == PIXMAN_REGION_IN) {
                    arc(dst, dstStride, dstBpp, a, pDrawable->x + dstXoff, pDrawable->y + dstYoff, pPriv->and_,
                        pPriv->xor_);
                    continue;
                }
            }
        }
        miZeroPolyArc(pDrawable, pGC, 1, a);
    }
}
