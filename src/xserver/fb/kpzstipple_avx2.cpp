// The AVX2 builds of the 32-bit stipple fills: groups of 8 lanes while 8 pixels
// remain, then one group of 4, then the last 0 to 3 pixels one by one.  The lane mask
// of a group is the selector byte broadcast, ANDed with {1, 2, ..., 128} and compared
// equal to it; the lane results are blended by it.
#include <immintrin.h>

#include "xserver/fb/kpzkernels.h"
#include "xserver/fb/kpzstipple_lanes.h"

namespace {

using kpzstipple::Rule;

inline FbStip rotr(FbStip w, int k) { return (w >> k) | (w << (FB_UNIT - k)); }

struct Consts8 {
    __m256i lanes, fga, fgx, bga, bgx;
    FbBits fgand, fgxor, bgand, bgxor;
    Consts8(FbBits fa, FbBits fx, FbBits ba, FbBits bx)
        : lanes(_mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128)),
          fga(_mm256_set1_epi32(int(fa))),
          fgx(_mm256_set1_epi32(int(fx))),
          bga(_mm256_set1_epi32(int(ba))),
          bgx(_mm256_set1_epi32(int(bx))),
          fgand(fa),
          fgxor(fx),
          bgand(ba),
          bgxor(bx) {}
};

inline __m256i laneMask8(FbStip bits, __m256i lanes) {
    return _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(int(bits)), lanes), lanes);
}

// Eight pixels at d under the low 8 selector bits, whose lane mask is m.
template <Rule R>
inline void group8(FbBits* d, FbStip bits, __m256i m, const Consts8& c) {
    __m256i* p = reinterpret_cast<__m256i*>(d);
    if constexpr (R == Rule::Opaque) {
        _mm256_storeu_si256(p, _mm256_blendv_epi8(c.bgx, c.fgx, m));
    } else if constexpr (R == Rule::General) {
        const __m256i v = _mm256_loadu_si256(p);
        const __m256i fg = _mm256_xor_si256(_mm256_and_si256(v, c.fga), c.fgx);
        const __m256i bg = _mm256_xor_si256(_mm256_and_si256(v, c.bga), c.bgx);
        _mm256_storeu_si256(p, _mm256_blendv_epi8(bg, fg, m));
    } else {
        // A group without a set bit changes nothing.
        const FbStip byte = bits & 0xFF;
        if (!byte) return;
        if constexpr (R == Rule::TransparentCopy) {
            if (byte == 0xFF) {
                _mm256_storeu_si256(p, c.fgx);
                return;
            }
            _mm256_storeu_si256(p, _mm256_blendv_epi8(_mm256_loadu_si256(p), c.fgx, m));
        } else {
            const __m256i v = _mm256_loadu_si256(p);
            _mm256_storeu_si256(p, _mm256_blendv_epi8(v, _mm256_xor_si256(_mm256_and_si256(v, c.fga), c.fgx), m));
        }
    }
}

// Four pixels at d under the low 4 selector bits.
template <Rule R>
inline void group4(FbBits* d, FbStip bits, const Consts8& c) {
    __m128i* p = reinterpret_cast<__m128i*>(d);
    const __m128i lanes = _mm256_castsi256_si128(c.lanes);
    const __m128i m = _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(int(bits)), lanes), lanes);
    const __m128i fga = _mm256_castsi256_si128(c.fga), fgx = _mm256_castsi256_si128(c.fgx);
    if constexpr (R == Rule::Opaque) {
        _mm_storeu_si128(p, _mm_blendv_epi8(_mm256_castsi256_si128(c.bgx), fgx, m));
    } else if constexpr (R == Rule::General) {
        const __m128i v = _mm_loadu_si128(p);
        const __m128i fg = _mm_xor_si128(_mm_and_si128(v, fga), fgx);
        const __m128i bg = _mm_xor_si128(_mm_and_si128(v, _mm256_castsi256_si128(c.bga)), _mm256_castsi256_si128(c.bgx));
        _mm_storeu_si128(p, _mm_blendv_epi8(bg, fg, m));
    } else {
        if (!(bits & 0xF)) return;
        const __m128i v = _mm_loadu_si128(p);
        const __m128i fg = R == Rule::TransparentCopy ? fgx : _mm_xor_si128(_mm_and_si128(v, fga), fgx);
        _mm_storeu_si128(p, _mm_blendv_epi8(v, fg, m));
    }
}

// The last 0 to 3 pixels from bit 0 upward; the transparent rules stop at the last
// set bit.
template <Rule R>
inline void tail(FbBits* d, int m, FbStip bits, const Consts8& c) {
    for (; m > 0; m--, d++, bits >>= 1) {
        const bool set = bits & 1;
        if constexpr (R == Rule::Opaque) {
            *d = set ? c.fgxor : c.bgxor;
        } else if constexpr (R == Rule::General) {
            *d = set ? (*d & c.fgand) ^ c.fgxor : (*d & c.bgand) ^ c.bgxor;
        } else {
            if (!bits) return;
            if (set) *d = R == Rule::TransparentCopy ? c.fgxor : (*d & c.fgand) ^ c.fgxor;
        }
    }
}

// Up to 32 pixels under their 32 selector bits: 8-lane groups (bits shifted right by 8
// after each), one 4-lane group, the tail.
template <Rule R>
inline void chunk(FbBits* d, int m, FbStip bits, const Consts8& c) {
    for (; m >= 8; m -= 8, d += 8, bits >>= 8) group8<R>(d, bits, laneMask8(bits, c.lanes), c);
    if (m >= 4) {
        group4<R>(d, bits, c);
        m -= 4;
        d += 4;
        bits >>= 4;
    }
    tail<R>(d, m, bits, c);
}

// Even stipples: one selector word a row, rotated right by 8 after each 8-lane group.
// With a stipple of 8 pixels or fewer the rotation changes nothing, so the lane mask
// is made once a row.
template <Rule R>
void evenStipple32(FbBits* dst, FbStride dstStride, int dstX, int width, int height, const FbStip* stip,
                   FbStride stipStride, int stipWidth, int stipHeight, FbBits fgand, FbBits fgxor, FbBits bgand,
                   FbBits bgxor, int xRot, int yRot) {
    const int n = width >> FB_SHIFT;
    if (n <= 0 || height <= 0) return;
    const Consts8 c(fgand, fgxor, bgand, bgxor);
    const int stipX0 = fbPositiveMod((dstX >> FB_SHIFT) - xRot, stipWidth);
    int sy = fbPositiveMod(-yRot, stipHeight);
    const bool rotate = stipWidth > 8;
    dst += dstX >> FB_SHIFT;
    for (; height > 0; height--, dst += dstStride) {
        FbStip word = kpzstipple::evenSelector(stip[long(sy) * stipStride], stipWidth, stipX0);
        if (++sy == stipHeight) sy = 0;
        FbBits* d = dst;
        int left = n;
        if (rotate) {
            for (; left >= 8; left -= 8, d += 8, word = rotr(word, 8)) group8<R>(d, word, laneMask8(word, c.lanes), c);
        } else {
            const __m256i m = laneMask8(word, c.lanes);
            for (; left >= 8; left -= 8, d += 8) group8<R>(d, word, m, c);
        }
        if (left >= 4) {
            group4<R>(d, word, c);
            left -= 4;
            d += 4;
            word >>= 4;
        }
        tail<R>(d, left, word, c);
    }
}

// Odd stipples: the bands and pieces of the four-lane walk, each piece in 32-pixel
// chunks of selector bits taken from two neighbouring stipple words; a word at or
// past the end of the band's rows reads as 0 (its bits fall outside the piece).
template <Rule R>
void oddStipple32(FbBits* dst, FbStride dstStride, int dstX, int width, int height, const FbStip* stip,
                  FbStride stipStride, int stipWidth, int stipHeight, FbBits fgand, FbBits fgxor, FbBits bgand,
                  FbBits bgxor, int xRot, int yRot) {
    const int n = width >> FB_SHIFT;
    if (n <= 0 || height <= 0) return;
    const Consts8 c(fgand, fgxor, bgand, bgxor);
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
                int count = stipWidth - sx < left ? stipWidth - sx : left;
                left -= count;
                const FbStip* s = srow + (sx >> FB_SHIFT);
                const int shift = sx & FB_MASK;
                FbStip previous = s < bandEnd ? *s : 0;
                s++;
                while (count > 0) {
                    FbStip bits = previous;
                    if (shift) {
                        const FbStip next = s < bandEnd ? *s : 0;
                        s++;
                        bits = (previous >> shift) | (next << (FB_UNIT - shift));
                        previous = next;
                    }
                    const int m = count < FB_UNIT ? count : FB_UNIT;
                    chunk<R>(d, m, bits, c);
                    d += m;
                    count -= m;
                    if (count && !shift) {
                        previous = s < bandEnd ? *s : 0;
                        s++;
                    }
                }
                sx = 0;
            }
        }
        height -= bandHeight;
        sy = 0;
    }
}

}  // namespace

#define ARGS                                                                                                      \
    FbBits *dst, FbStride dstStride, int dstX, int width, int height, FbStip *stip, FbStride stipStride,          \
        int stipWidth, int stipHeight, FbBits fgand, FbBits fgxor, FbBits bgand, FbBits bgxor, int xRot, int yRot
#define PASS                                                                                                      \
    dst, dstStride, dstX, width, height, stip, stipStride, stipWidth, stipHeight, fgand, fgxor, bgand, bgxor, xRot, \
        yRot

void kpzEvenStipple32AVX2(ARGS) {
    if (!fgand)
        evenStipple32<Rule::TransparentCopy>(PASS);
    else
        evenStipple32<Rule::Transparent>(PASS);
}
void kpzEvenOpaqueStipple32AVX2(ARGS) { evenStipple32<Rule::Opaque>(PASS); }
void kpzEvenGeneralStipple32AVX2(ARGS) { evenStipple32<Rule::General>(PASS); }
void kpzOddStipple32AVX2(ARGS) {
    if (!fgand)
        oddStipple32<Rule::TransparentCopy>(PASS);
    else
        oddStipple32<Rule::Transparent>(PASS);
}
void kpzOddGeneralStipple32AVX2(ARGS) { oddStipple32<Rule::General>(PASS); }
