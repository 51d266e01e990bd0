// The steppers and direct line drawers for 8-, 16- and 32-bit pixels: pixels are
// addressed as units of their size and stored (or merged) without masks.
#include "xserver/fb/kpzkernels.h"
#include "xserver/fb/kpzseg.h"

namespace {

// Addressing of a stepper in units: the unit of (x1, y1) and the major and minor steps.
template <class Unit>
struct UnitWalk {
    // The pixel drawn next. Each call of steps leaves it just past the last pixel walked, so a
    // following call carries on from there.
    Unit* bits;
    // Signed distances in units, not bytes or words: major is added on every step, minor only when
    // the error term reaches zero.
    FbStride major, minor;
    UnitWalk(DrawablePtr pDrawable, int signdx, int signdy, int axis, int x1, int y1) {
        FbBits* dst;
        FbStride dstStride;
        int bpp, xoff, yoff;
        fbGetDrawable(pDrawable, dst, dstStride, bpp, xoff, yoff);
        (void)bpp;
        // The drawable's stride counts FbBits words, so it is scaled by the units in a word: 100
        // words become 200 units for 16-bit pixels. The cast keeps the factor signed like the
        // stride.
        FbStride stride = dstStride * FbStride(sizeof(FbBits) / sizeof(Unit));
        // The start address needs the stride as it lies in memory, so this must come before the
        // sign change for lines that go up.
        bits = reinterpret_cast<Unit*>(dst) + long(y1 + yoff) * stride + (x1 + xoff);
        if (signdy < 0) stride = -stride;
        // On an x-major line the major step is one pixel sideways and the minor step one row. On a
        // y-major line the two swap roles.
        major = axis == X_AXIS ? signdx : stride;
        minor = axis == X_AXIS ? stride : signdx;
    }
    // n steps, storing v at each pixel first when store is set.
    void steps(int n, bool store, Unit v, int& e, int e1, int e3) {
        // A count of zero walks nothing. The count must not be negative, because the loop ends
        // only on reaching zero.
        while (n--) {
            if (store) *bits = v;
            bits += major;
            // With e = -4, e1 = 4 and e3 = -8, the first step brings e to 0, so the walk takes a
            // minor step and e falls to -8. The second step gives -4 and stays on the line, the
            // third gives 0 and moves over again. As e is a reference, the caller's next run
            // continues in the same phase.
            if ((e += e1) >= 0) {
                e += e3;
                bits += minor;
            }
        }
    }
};

template <class Unit>
void bresSolid(DrawablePtr pDrawable, GCPtr pGC, int signdx, int signdy, int axis, int x1, int y1, int e, int e1,
               int e3, int len) {
    UnitWalk<Unit> w(pDrawable, signdx, signdy, axis, x1, y1);
    // The value is stored without reading the destination and only xor_ is taken from the private
    // record, so this suits only rules whose result does not depend on the old pixel.
    w.steps(len, true, Unit(fbGetGCPrivate(pGC)->xor_), e, e1, e3);
}

// The dash walk in whole runs: even dashes store the foreground, odd dashes the
// background for double dashes and nothing for on-off dashes.  The list has an even
// number of entries, so the step from an even dash never wraps.
template <class Unit>
void bresDash(DrawablePtr pDrawable, GCPtr pGC, int dashOffset, int signdx, int signdy, int axis, int x1, int y1,
              int e, int e1, int e3, int len) {
    FbGCPrivPtr pPriv = fbGetGCPrivate(pGC);
    const Unit fg = Unit(pPriv->xor_), bg = Unit(pPriv->bgxor);
    const bool doOdd = pGC->lineStyle == LineDoubleDash;
    const unsigned char* first = pGC->dash;
    const unsigned char* end = first + pGC->numInDashList;
    const unsigned char* dash = first;
    bool even = true;
    // Whole repeats of the pattern are dropped first, which needs a nonzero dashLength and keeps
    // the search below short.
    uint32_t off = uint32_t(dashOffset) % pPriv->dashLength;
    // For dashes 4, 2 and an offset of 5, the first dash is passed, leaving off = 1 inside the odd
    // dash with one pixel to go. An offset equal to a dash's length moves on to the next dash, so
    // the first run is never empty.
    while (off >= *dash) {
        off -= *dash;
        even = !even;
        if (++dash == end) dash = first;
    }
    int dashlen = int(*dash - off);
    UnitWalk<Unit> w(pDrawable, signdx, signdy, axis, x1, y1);
    for (;;) {
        const int n = dashlen < len ? dashlen : len;
        // Gaps of an on-off line are walked too, only without storing, so position and error term
        // are right when the next even dash begins.
        w.steps(n, even || doOdd, even ? fg : bg, e, e1, e3);
        len -= n;
        if (!len) return;
        if (even) {
            ++dash;
        } else if (++dash == end) {
            dash = first;
        }
        // Only the first run can start part-way into a dash; later ones take the full entry.
        dashlen = *dash;
        even = !even;
    }
}

}  // namespace

// The unnamed parameter sits where the dashed steppers take their dash offset. A solid line has no
// use for it, but both kinds keep the same parameter types.
void fbBresSolid8(DrawablePtr d, GCPtr g, int, int sx, int sy, int axis, int x1, int y1, int e, int e1, int e3, int len) {
    bresSolid<uint8_t>(d, g, sx, sy, axis, x1, y1, e, e1, e3, len);
}
void fbBresSolid16(DrawablePtr d, GCPtr g, int, int sx, int sy, int axis, int x1, int y1, int e, int e1, int e3,
                   int len) {
    bresSolid<uint16_t>(d, g, sx, sy, axis, x1, y1, e, e1, e3, len);
}
void fbBresSolid32(DrawablePtr d, GCPtr g, int, int sx, int sy, int axis, int x1, int y1, int e, int e1, int e3,
                   int len) {
    bresSolid<uint32_t>(d, g, sx, sy, axis, x1, y1, e, e1, e3, len);
}
void fbBresDash8(DrawablePtr d, GCPtr g, int off, int sx, int sy, int axis, int x1, int y1, int e, int e1, int e3,
                 int len) {
    bresDash<uint8_t>(d, g, off, sx, sy, axis, x1, y1, e, e1, e3, len);
}
void fbBresDash16(DrawablePtr d, GCPtr g, int off, int sx, int sy, int axis, int x1, int y1, int e, int e1, int e3,
                  int len) {
    bresDash<uint16_t>(d, g, off, sx, sy, axis, x1, y1, e, e1, e3, len);
}
void fbBresDash32(DrawablePtr d, GCPtr g, int off, int sx, int sy, int axis, int x1, int y1, int e, int e1, int e3,
                  int len) {
    bresDash<uint32_t>(d, g, off, sx, sy, axis, x1, y1, e, e1, e3, len);
}

void fbPolyline8(DrawablePtr pDrawable, GCPtr pGC, int mode, int npt, DDXPointPtr ppt) {
    kpzseg::polyline<uint8_t>(pDrawable, pGC, mode, npt, ppt);
}
void fbPolyline16(DrawablePtr pDrawable, GCPtr pGC, int mode, int npt, DDXPointPtr ppt) {
    kpzseg::polyline<uint16_t>(pDrawable, pGC, mode, npt, ppt);
}
void fbPolyline32(DrawablePtr pDrawable, GCPtr pGC, int mode, int npt, DDXPointPtr ppt) {
    kpzseg::polyline<uint32_t>(pDrawable, pGC, mode, npt, ppt);
}

void fbPolySegment8(DrawablePtr pDrawable, GCPtr pGC, int nseg, xSegment* pseg) {
    kpzseg::polySegment<uint8_t, 3>(pDrawable, pGC, nseg, pseg);
}
void fbPolySegment16(DrawablePtr pDrawable, GCPtr pGC, int nseg, xSegment* pseg) {
    kpzseg::polySegment<uint16_t, 3>(pDrawable, pGC, nseg, pseg);
}

// The form for processors without the AVX bit, built from the same template as the 8- and 16-bit
// versions above.
void kpzPolySegment32SSE2(DrawablePtr pDrawable, GCPtr pGC, int nseg, xSegment* pseg) {
    kpzseg::polySegment<uint32_t, -1>(pDrawable, pGC, nseg, pseg);
}

// The processor bits are tested on every call, and exactly one of the two forms draws the whole
// list.
void kpzPolySegment32(DrawablePtr pDrawable, GCPtr pGC, int nseg, xSegment* pseg) {
    if (kpzCPU & CPU_AVX) {
        kpzPolySegment32avx1(pDrawable, pGC, nseg, pseg);
        return;
    }
    kpzPolySegment32SSE2(pDrawable, pGC, nseg, pseg);
}
