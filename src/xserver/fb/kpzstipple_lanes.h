// The four-lane stipple fill algorithms of 32 bits per pixel, written once over a
// lane policy so that each instruction-set build compiles the same walk of the
// pattern.  A policy L provides:
//   typedef vec;                               the 128-bit lane type
//   static vec set1(FbBits);                   the word in every lane
//   static vec laneMask4();                    the lane constants {1, 2, 4, 8}
//   static vec load(const FbBits*);            four pixels, unaligned
//   static void store(FbBits*, vec);           four pixels, unaligned
//   static vec laneMask(FbStip bits, vec lanes);  lane j all ones when bit j is set
//   static vec select(vec m, vec a, vec b);    a where m is all ones, else b
//   static vec andv(vec, vec), xorv(vec, vec);
//
// Everything here has internal linkage: each source that includes this header is
// compiled for its own instruction set, and no copy may stand in for another.
#pragma once

#include "xserver/fb/kpzstipple.h"

namespace kpzstipple {
namespace {

// The 32 selector bits of one even stipple row: the row's low stipWidth bits
// repeated across the word, then rotated right by stipX0 so that bit i selects
// pixel i of the run.  The pattern repeats every stipWidth pixels and stipWidth
// divides 32, so the same word serves every 32 pixels of the row.
inline FbStip evenSelector(FbStip row, int stipWidth, int stipX0) {
    FbStip w = row & FbFullMask(stipWidth);
    for (int s = stipWidth; s < FB_UNIT; s <<= 1) w |= w << s;
    return stipX0 ? (w >> stipX0) | (w << (FB_UNIT - stipX0)) : w;
}

// The lane results of the three mask classes.
enum class Rule {
    Transparent,      // clear bits keep the pixel; set bits (d AND fgand) XOR fgxor
    TransparentCopy,  // the same with fgand 0: set bits store fgxor
    Opaque,           // fgand = bgand = 0: fgxor or bgxor, the destination is not read
    General,          // both rules in full
};

template <class L>
struct Consts {
    typename L::vec lanes, fga, fgx, bga, bgx;
    FbBits fgand, fgxor, bgand, bgxor;
    Consts(FbBits fa, FbBits fx, FbBits ba, FbBits bx)
        : lanes(L::laneMask4()), fga(L::set1(fa)), fgx(L::set1(fx)), bga(L::set1(ba)), bgx(L::set1(bx)),
          fgand(fa), fgxor(fx), bgand(ba), bgxor(bx) {}
};

// Up to 32 pixels from d on, pixel i selected by bit i of bits.
template <class L, Rule R>
inline void chunk(FbBits* d, int m, FbStip bits, const Consts<L>& c) {
    for (; m >= 4; m -= 4, d += 4, bits >>= 4) {
        if constexpr (R == Rule::Opaque) {
            L::store(d, L::select(L::laneMask(bits, c.lanes), c.fgx, c.bgx));
        } else if constexpr (R == Rule::General) {
            const typename L::vec v = L::load(d);
            const typename L::vec fg = L::xorv(L::andv(v, c.fga), c.fgx);
            const typename L::vec bg = L::xorv(L::andv(v, c.bga), c.bgx);
            L::store(d, L::select(L::laneMask(bits, c.lanes), fg, bg));
        } else {
            // Groups without a set bit change nothing and are passed over.
            const FbStip nibble = bits & 0xF;
            if (!nibble) continue;
            if constexpr (R == Rule::TransparentCopy) {
                if (nibble == 0xF) {
                    L::store(d, c.fgx);
                    continue;
                }
                L::store(d, L::select(L::laneMask(bits, c.lanes), c.fgx, L::load(d)));
            } else {
                const typename L::vec v = L::load(d);
                L::store(d, L::select(L::laneMask(bits, c.lanes), L::xorv(L::andv(v, c.fga), c.fgx), v));
            }
        }
    }
    // The last 0 to 3 pixels; the transparent rules stop at the last set bit.
    for (; m > 0; m--, d++, bits >>= 1) {
        const bool set = bits & 1;
        if constexpr (R == Rule::Opaque) {
            *d = set ? c.fgxor : c.bgxor;
        } else if constexpr (R == Rule::General) {
            *d = set ? (*d & c.fgand) ^ c.fgxor : (*d & c.bgand) ^ c.bgxor;
        } else {
            if (!bits) break;
            if (set) *d = R == Rule::TransparentCopy ? c.fgxor : (*d & c.fgand) ^ c.fgxor;
        }
    }
}

// Even stipples: per row one selector word, used for every 32 pixels of the row.
template <class L, Rule R>
void evenStipple32(FbBits* dst, FbStride dstStride, int dstX, int width, int height, const FbStip* stip,
                   FbStride stipStride, int stipWidth, int stipHeight, FbBits fgand, FbBits fgxor, FbBits bgand,
                   FbBits bgxor, int xRot, int yRot) {
    const int n = width >> FB_SHIFT;
    if (n <= 0 || height <= 0) return;
    const Consts<L> c(fgand, fgxor, bgand, bgxor);
    const int stipX0 = fbPositiveMod((dstX >> FB_SHIFT) - xRot, stipWidth);
    int sy = fbPositiveMod(-yRot, stipHeight);
    dst += dstX >> FB_SHIFT;
    for (; height > 0; height--, dst += dstStride) {
        const FbStip word = evenSelector(stip[long(sy) * stipStride], stipWidth, stipX0);
        if (++sy == stipHeight) sy = 0;
        FbBits* d = dst;
        for (int left = n; left > 0; left -= FB_UNIT, d += FB_UNIT)
            chunk<L, R>(d, left < FB_UNIT ? left : FB_UNIT, word, c);
    }
}

// One piece of an odd stipple row: `count` pixels from stipple column sx, none of
// them past the stipple's width.  The selector bits come from two neighbouring words
// shifted together; a word at or past bandEnd (the end of the band's rows) reads as
// 0, and its bits only ever fall outside the piece.
template <class L, Rule R>
inline void oddPiece(FbBits* d, int count, const FbStip* srow, int sx, const FbStip* bandEnd, const Consts<L>& c) {
    const FbStip* s = srow + (sx >> FB_SHIFT);
    const int shift = sx & FB_MASK;
    auto fetch = [&]() -> FbStip {
        const FbStip w = s < bandEnd ? *s : 0;
        s++;
        return w;
    };
    FbStip previous = fetch();
    for (;;) {
        FbStip bits;
        if (shift) {
            const FbStip next = fetch();
            bits = (previous >> shift) | (next << (FB_UNIT - shift));
            previous = next;
        } else {
            bits = previous;
        }
        const int m = count < FB_UNIT ? count : FB_UNIT;
        chunk<L, R>(d, m, bits, c);
        count -= m;
        if (!count) return;
        d += m;
        if (!shift) previous = fetch();
    }
}

// Odd stipples: bands of stipple rows, each cut across into pieces that never wrap
// around the stipple's width.
template <class L, Rule R>
void oddStipple32(FbBits* dst, FbStride dstStride, int dstX, int width, int height, const FbStip* stip,
                  FbStride stipStride, int stipWidth, int stipHeight, FbBits fgand, FbBits fgxor, FbBits bgand,
                  FbBits bgxor, int xRot, int yRot) {
    const int n = width >> FB_SHIFT;
    if (n <= 0 || height <= 0) return;
    const Consts<L> c(fgand, fgxor, bgand, bgxor);
    const int stipX0 = fbPositiveMod((dstX >> FB_SHIFT) - xRot, stipWidth);
    int sy = fbPositiveMod(-yRot, stipHeight);
    dst += dstX >> FB_SHIFT;
    while (height > 0) {
        const int bandHeight = stipHeight - sy < height ? stipHeight - sy : height;
        const FbStip* srow = stip + long(sy) * stipStride;
        const FbStip* const bandEnd = stip + long(sy + bandHeight) * stipStride;
        for (int k = 0; k < bandHeight; k++, srow += stipStride, dst += dstStride) {
            FbBits* d = dst;
            int sx = stipX0;
            for (int left = n; left > 0;) {
                const int piece = stipWidth - sx < left ? stipWidth - sx : left;
                oddPiece<L, R>(d, piece, srow, sx, bandEnd, c);
                d += piece;
                left -= piece;
                sx = 0;
            }
        }
        height -= bandHeight;
        sy = 0;
    }
}

}  // namespace
}  // namespace kpzstipple
