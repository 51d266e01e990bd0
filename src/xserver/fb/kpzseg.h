// The direct drawers of solid zero-width lines on a drawable whose composite clip is
// one box, written once for 8-, 16- and 32-bit pixel units.  Included by fbbits.cpp
// (the plain builds and the built-in 32-bit segment kernel) and kpzseg_avx.cpp (the
// same 32-bit kernel in the VEX encoding).  Everything here has internal linkage on
// purpose: each file compiles its own copy for its own instruction set, and a shared
// out-of-line copy could be picked by the linker for a file built for an older
// processor.
//
// A point is packed into one word, y in the high half and x in the low half; the
// clip box is packed the same way (drawable-relative, inclusive), and one test of
// the sign bits of p, p - ul and lr - p tells whether a point lies outside it.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "xserver/fb/fb.h"
#include "xserver/mi/mi.h"
#include "xserver/mi/mipoly.h"

namespace kpzseg {
namespace {

inline uint32_t packPoint(int x, int y) { return (uint32_t(y) << 16) | (uint32_t(x) & 0xFFFFu); }
inline bool isClipped(uint32_t p, uint32_t ul, uint32_t lr) { return ((p | (p - ul) | (lr - p)) & 0x80008000u) != 0; }
inline int packedX(uint32_t p) { return int(int16_t(uint16_t(p & 0xFFFFu))); }
inline int packedY(uint32_t p) { return int(int16_t(uint16_t(p >> 16))); }

// A pixel unit written with the raster masks taken at its width.
template <class Unit>
inline void rrop(Unit* p, Unit and_, Unit xor_) {
    *p = Unit((*p & and_) ^ xor_);
}

// What every drawer needs of the drawable and the GC.
template <class Unit>
struct Setup {
    int xoff, yoff;  // the drawable's position
    unsigned bias;
    FbBits* dst;
    FbStride dstStride;  // words
    int dstXoff, dstYoff;
    Unit* base;          // the unit of the drawable's point (0, 0)
    FbStride stride;     // units
    uint32_t ul, lr;     // the clip box, packed
    FbBits andBits, xorBits;
    Unit and_, xor_;
    Setup(DrawablePtr pDrawable, GCPtr pGC) {
        xoff = pDrawable->x;
        yoff = pDrawable->y;
        bias = miGetZeroLineBias(pDrawable->pScreen);
        int dstBpp;
        fbGetDrawable(pDrawable, dst, dstStride, dstBpp, dstXoff, dstYoff);
        stride = dstStride * FbStride(sizeof(FbBits) / sizeof(Unit));
        base = reinterpret_cast<Unit*>(dst) + long(yoff + dstYoff) * stride + (xoff + dstXoff);
        const BoxRec* box = RegionExtents(fbGetCompositeClip(pGC));
        ul = packPoint(box->x1 - xoff, box->y1 - yoff);
        lr = packPoint(box->x2 - xoff - 1, box->y2 - yoff - 1);
        FbGCPrivPtr priv = fbGetGCPrivate(pGC);
        andBits = priv->and_;
        xorBits = priv->xor_;
        and_ = Unit(andBits);
        xor_ = Unit(xorBits);
    }
};

// The Bresenham set-up of the segment from pt1 to pt2 in pixel units: len pixels
// along the major axis, the steps, and the error terms with the zero-line bias.
struct Bres {
    int len, e, e1, e3;
    FbStride stepmajor, stepminor;
    Bres(uint32_t pt1, uint32_t pt2, FbStride stride, unsigned bias) {
        len = packedX(pt2) - packedX(pt1);
        e1 = packedY(pt2) - packedY(pt1);
        stepmajor = 1;
        stepminor = stride;
        unsigned octant = 0;
        if (len < 0) {
            len = -len;
            stepmajor = -1;
            octant |= 4;
        }
        if (e1 < 0) {
            e1 = -e1;
            stepminor = -stride;
            octant |= 2;
        }
        if (len < e1) {
            const int t = len;
            len = e1;
            e1 = t;
            const FbStride s = stepminor;
            stepminor = stepmajor;
            stepmajor = s;
            octant |= 1;
        }
        e = -len;
        e1 <<= 1;
        e3 = e << 1;
        e -= int((bias >> octant) & 1);
    }
    // Draws n pixels from *bits on, leaving bits at the pixel after the last.
    template <class Unit>
    Unit* run(Unit* bits, int n, Unit and_, Unit xor_) {
        if (!and_) {
            while (n--) {
                *bits = xor_;
                bits += stepmajor;
                e += e1;
                if (e >= 0) {
                    bits += stepminor;
                    e += e3;
                }
            }
        } else {
            while (n--) {
                rrop(bits, and_, xor_);
                bits += stepmajor;
                e += e1;
                if (e >= 0) {
                    bits += stepminor;
                    e += e3;
                }
            }
        }
        return bits;
    }
};

// A polyline of solid pixels; in CoordModePrevious the caller's points are made
// absolute first.  The end point of the last segment is drawn unless the cap style
// is CapNotLast or (for a last segment drawn directly) it is the first point again.
template <class Unit>
void polyline(DrawablePtr pDrawable, GCPtr pGC, int mode, int npt, DDXPointPtr ppt) {
    if (npt < 2) return;
    if (mode == CoordModePrevious) fbFixCoordModePrevious(npt, ppt);
    Setup<Unit> s(pDrawable, pGC);
    auto packed = [&](int i) { return packPoint(ppt[i].x, ppt[i].y); };
    const uint32_t first = packed(0);
    const bool drawEnd = pGC->capStyle != CapNotLast;
    int dashoffset = 0;
    uint32_t pt1 = first, pt2 = packed(1);
    int next = 2;
    for (;;) {
        if (isClipped(pt1, s.ul, s.lr) || isClipped(pt2, s.ul, s.lr)) {
            fbSegment(pDrawable, pGC, packedX(pt1) + s.xoff, packedY(pt1) + s.yoff, packedX(pt2) + s.xoff,
                      packedY(pt2) + s.yoff, next == npt && drawEnd, &dashoffset);
            if (next == npt) return;
            pt1 = pt2;
            pt2 = packed(next++);
            continue;
        }
        Unit* bits = s.base + long(packedY(pt1)) * s.stride + packedX(pt1);
        for (;;) {
            Bres b(pt1, pt2, s.stride, s.bias);
            bits = b.run(bits, b.len, s.and_, s.xor_);
            if (next == npt) {
                if (drawEnd && pt2 != first) rrop(bits, s.and_, s.xor_);
                return;
            }
            pt1 = pt2;
            pt2 = packed(next++);
            if (isClipped(pt2, s.ul, s.lr)) break;
        }
    }
}

// The horizontal run of a segment inside the box, pixels left .. right - 1 of row y
// (drawable-relative), in word masks: the partial words masked, the whole ones
// stored (or merged when and is not 0).
template <class Unit>
void spanMasks(const Setup<Unit>& s, int y, int left, int right) {
    constexpr int bpp = int(sizeof(Unit)) * 8;
    int dstX = (left + s.xoff + s.dstXoff) * bpp;
    const int width = (right - left) * bpp;
    FbBits* line = s.dst + long(y + s.yoff + s.dstYoff) * s.dstStride + (dstX >> FB_SHIFT);
    dstX &= FB_MASK;
    const FbEdgeMasks m = FbMaskBits(dstX, width);
    const FbBits a = s.andBits, x = s.xorBits;
    if (m.start) {
        *line = (*line & (a | ~m.start)) ^ (x & m.start);
        line++;
    }
    int n = m.middle;
    if (!a) {
        while (n--) *line++ = x;
    } else {
        for (; n; n--, line++) *line = (*line & a) ^ x;
    }
    if (m.end) *line = (*line & (a | ~m.end)) ^ (x & m.end);
}

// The horizontal run of a 32-bit segment: four pixels a 128-bit store while four
// remain, then one by one.
inline void span32(const Setup<uint32_t>& s, int y, int left, int right) {
    uint32_t* p = s.base + long(y) * s.stride + left;
    int n = right - left;
    const __m128i vx = _mm_set1_epi32(int(s.xor_));
    if (!s.and_) {
        for (; n >= 4; n -= 4, p += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(p), vx);
        for (; n > 0; n--) *p++ = s.xor_;
        return;
    }
    const __m128i va = _mm_set1_epi32(int(s.and_));
    for (; n >= 4; n -= 4, p += 4) {
        __m128i* q = reinterpret_cast<__m128i*>(p);
        _mm_storeu_si128(q, _mm_xor_si128(_mm_and_si128(_mm_loadu_si128(q), va), vx));
    }
    for (; n > 0; n--, p++) *p = (*p & s.and_) ^ s.xor_;
}

// Solid segments, each drawn with its end point unless the cap style is CapNotLast.
// Horizontal segments inside the box of more than minSpan pixels' length are filled
// as a run (word masks below 32 bits, vector stores at 32).
template <class Unit, int minSpan>
void polySegment(DrawablePtr pDrawable, GCPtr pGC, int nseg, xSegment* pseg) {
    Setup<Unit> s(pDrawable, pGC);
    const bool capNotLast = pGC->capStyle == CapNotLast;
    int dashoffset = 0;
    for (; nseg > 0; nseg--, pseg++) {
        const uint32_t pt1 = packPoint(pseg->x1, pseg->y1), pt2 = packPoint(pseg->x2, pseg->y2);
        if (isClipped(pt1, s.ul, s.lr) || isClipped(pt2, s.ul, s.lr)) {
            fbSegment(pDrawable, pGC, pseg->x1 + s.xoff, pseg->y1 + s.yoff, pseg->x2 + s.xoff, pseg->y2 + s.yoff,
                      !capNotLast, &dashoffset);
            continue;
        }
        const int x1 = pseg->x1, x2 = pseg->x2;
        if (pseg->y1 == pseg->y2 && (x2 > x1 ? x2 - x1 : x1 - x2) > minSpan) {
            int left, right;
            if (x2 < x1) {
                left = capNotLast ? x2 + 1 : x2;
                right = x1 + 1;
            } else {
                left = x1;
                right = capNotLast ? x2 : x2 + 1;
            }
            if constexpr (sizeof(Unit) == 4)
                span32(s, pseg->y1, left, right);
            else
                spanMasks(s, pseg->y1, left, right);
            continue;
        }
        Bres b(pt1, pt2, s.stride, s.bias);
        Unit* bits = s.base + long(pseg->y1) * s.stride + x1;
        b.run(bits, capNotLast ? b.len : b.len + 1, s.and_, s.xor_);
    }
}

}  // namespace
}  // namespace kpzseg
