// Zero-width segments through the composite clip, and the Bresenham steppers that
// draw their visible stretches.
//
// fbSegment sets up the error terms of the whole segment once, then clips it against
// each box of the composite clip.  The clipped end points are computed from the
// unclipped line (with the screen's zero-line bias), and a stretch that starts at a
// clipped point gets the error term and the dash position the unclipped line has
// there, so the pixels drawn never depend on the clip.
#include <cstdlib>

#include "xserver/fb/fb.h"
#include "xserver/mi/mi.h"

namespace {

// Octant bits of a segment.
constexpr unsigned kYMajor = 1, kYDecreasing = 2, kXDecreasing = 4;
// Outcodes.
constexpr unsigned kOutBelow = 1, kOutAbove = 2, kOutRight = 4, kOutLeft = 8;

// Outcodes against the half-open box.
unsigned outcodes(int x, int y, const BoxRec& b) {
    unsigned oc = 0;
    if (x < b.x1)
        oc |= kOutLeft;
    else if (x >= b.x2)
        oc |= kOutRight;
    if (y < b.y1)
        oc |= kOutAbove;
    else if (y >= b.y2)
        oc |= kOutBelow;
    return oc;
}

// Outcodes against the inclusive box.
unsigned outcodesInclusive(int x, int y, int xmin, int ymin, int xmax, int ymax) {
    unsigned oc = 0;
    if (x < xmin)
        oc |= kOutLeft;
    else if (x > xmax)
        oc |= kOutRight;
    if (y < ymin)
        oc |= kOutAbove;
    else if (y > ymax)
        oc |= kOutBelow;
    return oc;
}

// The clip equations: t = (2 * N * (ady or adx) + term) / (2 * (adx or ady)) [+ 1].
enum Eqn { E1, E2, E3, E3B, E4, E4B, E5, E5B, E6, E6B, E7, E8 };

// The step count of an equation, in unsigned 32-bit arithmetic.
uint32_t solve(Eqn eqn, uint32_t n, uint32_t adx, uint32_t ady, uint32_t b) {
    const uint32_t ndy = 2u * n * ady, ndx = 2u * n * adx;
    switch (eqn) {
        case E1: return (ndy + adx - b) / (2u * adx);
        case E2: return (ndy + adx + b - 1u) / (2u * adx);
        case E3: return (ndy - ady + b - 1u) / (2u * adx) + 1u;
        case E3B: return (ndy + ady + b - 1u) / (2u * adx);
        case E4: return (ndy - ady - b) / (2u * adx) + 1u;
        case E4B: return (ndy + ady - b) / (2u * adx);
        case E5: return (ndx - adx + b - 1u) / (2u * ady) + 1u;
        case E5B: return (ndx + adx + b - 1u) / (2u * ady);
        case E6: return (ndx - adx - b) / (2u * ady) + 1u;
        case E6B: return (ndx + adx - b) / (2u * ady);
        case E7: return (ndx + ady - b) / (2u * ady);
        case E8: return (ndx + ady + b - 1u) / (2u * ady);
    }
    return 0;
}

struct ClipPoint {
    int x, y;          // the point, moved by the clip
    int ox, oy;        // the unclipped point
    unsigned oc;       // its outcode against the inclusive box
    unsigned clipped;  // the outcodes it was clipped by
};

// Clips the segment against the inclusive box, moving only point 1 at a time (the
// points are exchanged when point 1 is inside).  False when the segment misses the
// box.
bool clipSegment(int xmin, int ymin, int xmax, int ymax, ClipPoint& p1in, ClipPoint& p2in, uint32_t adx,
                 uint32_t ady, unsigned octant, uint32_t b) {
    ClipPoint* p1 = &p1in;
    ClipPoint* p2 = &p2in;
    const bool xmajor = !(octant & kYMajor);
    bool swapped = false;
    for (;;) {
        if (p1->oc & p2->oc) return false;
        if (!(p1->oc | p2->oc)) return true;  // both are in place, whichever was moved
        if (!p1->oc) {
            ClipPoint* t = p1;
            p1 = p2;
            p2 = t;
            swapped = !swapped;
        }
        p1->clipped |= p1->oc;
        bool negslope;
        uint32_t n;
        int anchor;
        Eqn eqn;
        bool xEdge;  // a left or right edge: y is computed
        if (p1->oc & (kOutLeft | kOutRight)) {
            xEdge = true;
            const bool left = p1->oc & kOutLeft;
            negslope = octant & kYDecreasing;
            n = left ? uint32_t(xmin) - uint32_t(p1->ox) : uint32_t(p1->ox) - uint32_t(xmax);
            if (n <= 32767u) {
                eqn = xmajor ? (swapped ? E2 : E1) : (swapped ? E4 : E3);
                anchor = p1->oy;
            } else {
                n = left ? uint32_t(p2->ox) - uint32_t(xmin) : uint32_t(xmax) - uint32_t(p2->ox);
                eqn = xmajor ? (swapped ? E1 : E2) : (swapped ? E3B : E4B);
                anchor = p2->oy;
                negslope = !negslope;
            }
            p1->x = left ? xmin : xmax;
        } else {
            xEdge = false;
            const bool above = p1->oc & kOutAbove;
            negslope = octant & kXDecreasing;
            n = above ? uint32_t(ymin) - uint32_t(p1->oy) : uint32_t(p1->oy) - uint32_t(ymax);
            if (n <= 32767u) {
                eqn = xmajor ? (swapped ? E6 : E5) : (swapped ? E8 : E7);
                anchor = p1->ox;
            } else {
                n = above ? uint32_t(p2->oy) - uint32_t(ymin) : uint32_t(ymax) - uint32_t(p2->oy);
                eqn = xmajor ? (swapped ? E5B : E6B) : (swapped ? E7 : E8);
                anchor = p2->ox;
                negslope = !negslope;
            }
            p1->y = above ? ymin : ymax;
        }
        if (swapped) negslope = !negslope;
        uint32_t t = solve(eqn, n, adx, ady, b);
        if (negslope) t = 0u - t;
        const int moved = int(uint32_t(anchor) + t);
        if (xEdge)
            p1->y = moved;
        else
            p1->x = moved;
        p1->oc = outcodesInclusive(p1->x, p1->y, xmin, ymin, xmax, ymax);
    }
}

// The pixel mask of a pixel size at bit position x of a word, and the step to the
// neighbouring pixel (towards bit 0 when signdx < 0); 0 when the step leaves the word
// (always at 32 bits per pixel).
inline FbBits shiftMask(FbBits mask, int signdx, int bpp) {
    if (bpp >= FB_UNIT) return 0;
    return signdx > 0 ? mask << bpp : mask >> bpp;
}

// The start of a dash walk: the position taken modulo the pattern's length, then the
// dash it falls in, whether that dash is even and the pixels left in it.
struct DashWalk {
    const unsigned char* dash;
    const unsigned char* first;
    const unsigned char* end;
    int left;
    bool even;
    DashWalk(GCPtr pGC, FbGCPrivPtr pPriv, int dashOffset) {
        first = dash = pGC->dash;
        end = first + pGC->numInDashList;
        even = true;
        uint32_t off = uint32_t(dashOffset) % pPriv->dashLength;
        while (off >= *dash) {
            off -= *dash;
            even = !even;
            if (++dash == end) dash = first;
        }
        left = int(*dash - off);
    }
    void next() {
        if (++dash == end) dash = first;
        left = *dash;
    }
    void step() {
        if (!--left) {
            next();
            even = !even;
        }
    }
};

// One pixel of a masked merge walk: the word and the pixel's mask in it.
struct MaskWalk {
    FbBits* dst;
    FbStride stride;
    FbBits mask, mask0;
    int signdx, bpp;
    MaskWalk(DrawablePtr pDrawable, int x1, int y1, int sdx, int sdy) : signdx(sdx) {
        FbBits* bits;
        int xoff, yoff;
        fbGetDrawable(pDrawable, bits, stride, bpp, xoff, yoff);
        dst = bits + long(y1 + yoff) * stride;
        const int x = (x1 + xoff) * bpp;
        dst += x >> FB_SHIFT;
        const FbBits one = FbFullMask(bpp);
        mask = one << (x & FB_MASK);
        mask0 = signdx < 0 ? one << (FB_UNIT - bpp) : one;
        if (sdy < 0) stride = -stride;
    }
    void stepX() {
        mask = shiftMask(mask, signdx, bpp);
        if (!mask) {
            dst += signdx;
            mask = mask0;
        }
    }
    void stepY() { dst += stride; }
    void write(FbBits and_, FbBits xor_, FbBits m) { *dst = (*dst & (and_ | ~m)) ^ (xor_ & m); }
};

}  // namespace

void fbBresSolid(DrawablePtr pDrawable, GCPtr pGC, int, int signdx, int signdy, int axis, int x1, int y1, int e,
                 int e1, int e3, int len) {
    FbGCPrivPtr pPriv = fbGetGCPrivate(pGC);
    const FbBits and_ = pPriv->and_, xor_ = pPriv->xor_;
    MaskWalk w(pDrawable, x1, y1, signdx, signdy);
    if (axis == X_AXIS) {
        // The pixels of one word in one row are gathered and written together.
        FbBits bits = 0;
        while (len--) {
            bits |= w.mask;
            w.mask = shiftMask(w.mask, signdx, w.bpp);
            if (!w.mask) {
                w.write(and_, xor_, bits);
                bits = 0;
                w.dst += signdx;
                w.mask = w.mask0;
            }
            e += e1;
            if (e >= 0) {
                if (bits) {
                    w.write(and_, xor_, bits);
                    bits = 0;
                }
                w.stepY();
                e += e3;
            }
        }
        if (bits) w.write(and_, xor_, bits);
    } else {
        while (len--) {
            w.write(and_, xor_, w.mask);
            w.stepY();
            e += e1;
            if (e >= 0) {
                e += e3;
                w.stepX();
            }
        }
    }
}

void fbBresDash(DrawablePtr pDrawable, GCPtr pGC, int dashOffset, int signdx, int signdy, int axis, int x1, int y1,
                int e, int e1, int e3, int len) {
    FbGCPrivPtr pPriv = fbGetGCPrivate(pGC);
    const FbBits and_ = pPriv->and_, xor_ = pPriv->xor_, bgand = pPriv->bgand, bgxor = pPriv->bgxor;
    const bool doOdd = pGC->lineStyle == LineDoubleDash;
    DashWalk dash(pGC, pPriv, dashOffset);
    MaskWalk w(pDrawable, x1, y1, signdx, signdy);
    while (len--) {
        if (dash.even)
            w.write(and_, xor_, w.mask);
        else if (doOdd)
            w.write(bgand, bgxor, w.mask);
        e += e1;
        if (axis == X_AXIS) {
            w.stepX();
            if (e >= 0) {
                w.stepY();
                e += e3;
            }
        } else {
            w.stepY();
            if (e >= 0) {
                e += e3;
                w.stepX();
            }
        }
        dash.step();
    }
}

void fbBresFill(DrawablePtr pDrawable, GCPtr pGC, int, int signdx, int signdy, int axis, int x1, int y1, int e,
                int e1, int e3, int len) {
    while (len--) {
        fbFill(pDrawable, pGC, x1, y1, 1, 1);
        e += e1;
        if (axis == X_AXIS) {
            x1 += signdx;
            if (e >= 0) {
                e += e3;
                y1 += signdy;
            }
        } else {
            y1 += signdy;
            if (e >= 0) {
                e += e3;
                x1 += signdx;
            }
        }
    }
}

void fbSetFg(DrawablePtr pDrawable, GCPtr pGC, Pixel fg) {
    if (fg == pGC->fgPixel) return;
    ChangeGCVal v;
    v.val = CARD32(fg);
    ChangeGC(nullptr, pGC, GCForeground, &v);
    ValidateGC(pDrawable, pGC);
}

void fbBresFillDash(DrawablePtr pDrawable, GCPtr pGC, int dashOffset, int signdx, int signdy, int axis, int x1,
                    int y1, int e, int e1, int e3, int len) {
    FbGCPrivPtr pPriv = fbGetGCPrivate(pGC);
    const Pixel fg = pGC->fgPixel, bg = pGC->bgPixel;
    const bool doOdd = pGC->lineStyle == LineDoubleDash;
    // Odd dashes of solid and transparent-stipple fills are drawn in the background:
    // the GC's foreground is switched for them.
    const bool doBg = doOdd && (pGC->fillStyle == FillSolid || pGC->fillStyle == FillStippled);
    DashWalk dash(pGC, pPriv, dashOffset);
    while (len--) {
        if (dash.even || doOdd) {
            if (doBg) fbSetFg(pDrawable, pGC, dash.even ? fg : bg);
            fbFill(pDrawable, pGC, x1, y1, 1, 1);
        }
        e += e1;
        if (axis == X_AXIS) {
            x1 += signdx;
            if (e >= 0) {
                e += e3;
                y1 += signdy;
            }
        } else {
            y1 += signdy;
            if (e >= 0) {
                e += e3;
                x1 += signdx;
            }
        }
        dash.step();
    }
    if (doBg) fbSetFg(pDrawable, pGC, fg);
}

FbBres* fbSelectBres(DrawablePtr pDrawable, GCPtr pGC) {
    FbGCPrivPtr pPriv = fbGetGCPrivate(pGC);
    const int bpp = pDrawable->bitsPerPixel;
    if (pGC->lineStyle == LineSolid) {
        if (pGC->fillStyle != FillSolid) return fbBresFill;
        if (pPriv->and_) return fbBresSolid;
        switch (bpp) {
            case 8: return fbBresSolid8;
            case 16: return fbBresSolid16;
            case 32: return fbBresSolid32;
            default: return fbBresSolid;
        }
    }
    if (pGC->fillStyle != FillSolid) return fbBresFillDash;
    if (pPriv->and_ || (pGC->lineStyle != LineOnOffDash && pPriv->bgand)) return fbBresDash;
    switch (bpp) {
        case 8: return fbBresDash8;
        case 16: return fbBresDash16;
        case 32: return fbBresDash32;
        default: return fbBresDash;
    }
}

void fbSegment(DrawablePtr pDrawable, GCPtr pGC, int x1, int y1, int x2, int y2, Bool drawLast, int* dashOffset) {
    RegionPtr pClip = fbGetCompositeClip(pGC);
    FbBres* bres = fbSelectBres(pDrawable, pGC);
    const unsigned bias = miGetZeroLineBias(pDrawable->pScreen);

    unsigned octant = 0;
    int adx = x2 - x1, ady = y2 - y1, signdx = 1, signdy = 1;
    if (adx < 0) {
        adx = -adx;
        signdx = -1;
        octant |= kXDecreasing;
    }
    if (ady < 0) {
        ady = -ady;
        signdy = -1;
        octant |= kYDecreasing;
    }
    int axis, e, e1, e2, len;
    if (adx > ady) {
        axis = X_AXIS;
        e1 = ady << 1;
        e2 = e1 - (adx << 1);
        e = e1 - adx;
        len = adx;
    } else {
        axis = Y_AXIS;
        e1 = adx << 1;
        e2 = e1 - (ady << 1);
        e = e1 - ady;
        len = ady;
        octant |= kYMajor;
    }
    const int b = int((bias >> octant) & 1);
    e -= b;
    const int e3 = e2 - e1;
    e -= e1;
    if (drawLast) len++;
    const int dashoff = *dashOffset;
    *dashOffset = dashoff + len;

    const int nbox = RegionNumRects(pClip);
    const BoxRec* pbox = RegionRects(pClip);
    for (int i = 0; i < nbox; i++) {
        const BoxRec& box = pbox[i];
        const unsigned oc1 = outcodes(x1, y1, box), oc2 = outcodes(x2, y2, box);
        if (!(oc1 | oc2)) {
            bres(pDrawable, pGC, dashoff, signdx, signdy, axis, x1, y1, e, e1, e3, len);
            return;
        }
        if (oc1 & oc2) continue;
        const int xmin = box.x1, ymin = box.y1, xmax = box.x2 - 1, ymax = box.y2 - 1;
        ClipPoint p1{x1, y1, x1, y1, outcodesInclusive(x1, y1, xmin, ymin, xmax, ymax), 0};
        ClipPoint p2{x2, y2, x2, y2, outcodesInclusive(x2, y2, xmin, ymin, xmax, ymax), 0};
        if (!clipSegment(xmin, ymin, xmax, ymax, p1, p2, uint32_t(adx), uint32_t(ady), octant, uint32_t(b))) continue;
        int runLen = axis == X_AXIS ? abs(p2.x - p1.x) : abs(p2.y - p1.y);
        if (p2.clipped || drawLast) runLen++;
        if (!runLen) continue;
        int doff = dashoff, err = e;
        if (p1.clipped) {
            // The error term and dash position the unclipped line has at the new start
            // (the products may pass the int range; their sum does not).
            const uint32_t clipdx = uint32_t(abs(p1.x - x1)), clipdy = uint32_t(abs(p1.y - y1));
            if (axis == X_AXIS) {
                doff += int(clipdx);
                err = int(uint32_t(e) + uint32_t(e1) * clipdx + uint32_t(e3) * clipdy);
            } else {
                doff += int(clipdy);
                err = int(uint32_t(e) + uint32_t(e1) * clipdy + uint32_t(e3) * clipdx);
            }
        }
        bres(pDrawable, pGC, doff, signdx, signdy, axis, p1.x, p1.y, err, e1, e3, runLen);
    }
}
