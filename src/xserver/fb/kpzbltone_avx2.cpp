// The AVX2 builds of the one-bit expansion to 32-bit pixels and of the plane
// extraction of 32-bit pixels.
//
// Expansion: the row walk of kpzbltone_lanes.h with 256-bit lanes: groups of 8 pixels
// while 8 remain (the selector broadcast, ANDed with {1, 2, ..., 128} and compared),
// then one group of 4, then the last 0 to 3 pixels one by one.
//
// Plane extraction: each lane compares (pixel AND planeMask) with planeMask; the lane
// results are packed into 16- or 32-bit masks.  Pixels of a partly covered 16-bit half
// are read by masked loads, which touch no pixel past the run.
#include <immintrin.h>

#include "xserver/fb/kpzbltone_lanes.h"
#include "xserver/fb/kpzkernels.h"

namespace {

using kpzstipple::Rule;

struct Lanes8 {
    struct Consts {
        __m256i lanes, fga, fgx, bga, bgx;
        FbBits fgand, fgxor, bgand, bgxor;
    };
    static Consts consts(FbBits fa, FbBits fx, FbBits ba, FbBits bx) {
        return {_mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128),
                _mm256_set1_epi32(int(fa)),
                _mm256_set1_epi32(int(fx)),
                _mm256_set1_epi32(int(ba)),
                _mm256_set1_epi32(int(bx)),
                fa,
                fx,
                ba,
                bx};
    }

    // Eight pixels under the low 8 selector bits.
    template <Rule R>
    static void group8(FbBits* d, FbStip bits, const Consts& c) {
        __m256i* p = reinterpret_cast<__m256i*>(d);
        const __m256i m = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(int(bits)), c.lanes), c.lanes);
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

    // Four pixels under the low 4 selector bits.
    template <Rule R>
    static void group4(FbBits* d, FbStip bits, const Consts& c) {
        __m128i* p = reinterpret_cast<__m128i*>(d);
        const __m128i lanes = _mm256_castsi256_si128(c.lanes);
        const __m128i m = _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(int(bits)), lanes), lanes);
        const __m128i fga = _mm256_castsi256_si128(c.fga), fgx = _mm256_castsi256_si128(c.fgx);
        if constexpr (R == Rule::Opaque) {
            _mm_storeu_si128(p, _mm_blendv_epi8(_mm256_castsi256_si128(c.bgx), fgx, m));
        } else if constexpr (R == Rule::General) {
            const __m128i v = _mm_loadu_si128(p);
            const __m128i fg = _mm_xor_si128(_mm_and_si128(v, fga), fgx);
            const __m128i bg =
                _mm_xor_si128(_mm_and_si128(v, _mm256_castsi256_si128(c.bga)), _mm256_castsi256_si128(c.bgx));
            _mm_storeu_si128(p, _mm_blendv_epi8(bg, fg, m));
        } else {
            if (!(bits & 0xF)) return;
            const __m128i v = _mm_loadu_si128(p);
            const __m128i fg = R == Rule::TransparentCopy ? fgx : _mm_xor_si128(_mm_and_si128(v, fga), fgx);
            _mm_storeu_si128(p, _mm_blendv_epi8(v, fg, m));
        }
    }

    // Up to 32 pixels: 8-lane groups (bits shifted right by 8 after each), one 4-lane
    // group (shifted by 4), then the last 0 to 3 pixels from bit 0 upward; the
    // transparent rules stop at the last set bit.
    template <Rule R>
    static void chunk(FbBits* d, int m, FbStip bits, const Consts& c) {
        for (; m >= 8; m -= 8, d += 8, bits >>= 8) group8<R>(d, bits, c);
        if (m >= 4) {
            group4<R>(d, bits, c);
            m -= 4;
            d += 4;
            bits >>= 4;
        }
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
};

// Lane j all ones when the plane bit is set in pixel j.
inline __m256i planeLanes(__m256i v, __m256i pm) { return _mm256_cmpeq_epi32(_mm256_and_si256(v, pm), pm); }

inline __m256i load8(const FbBits* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// 32 pixels to 32 bits.  The two packs work inside 128-bit halves, leaving the
// four-pixel groups in the order 0, 8, 16, 24, 4, 12, 20, 28 (pixel numbers of each
// group's first); the permute puts them back in pixel order.
inline FbStip planeBits32(const FbBits* p, __m256i pm) {
    const __m256i a = _mm256_packs_epi32(planeLanes(load8(p), pm), planeLanes(load8(p + 8), pm));
    const __m256i b = _mm256_packs_epi32(planeLanes(load8(p + 16), pm), planeLanes(load8(p + 24), pm));
    const __m256i x = _mm256_permutevar8x32_epi32(_mm256_packs_epi16(a, b), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    return FbStip(_mm256_movemask_epi8(x));
}

// 16 pixels to 16 bits.
inline FbStip planeBits16(const FbBits* p, __m256i pm) {
    const __m256i a = _mm256_packs_epi32(planeLanes(load8(p), pm), planeLanes(load8(p + 8), pm));
    const __m128i lo = _mm256_castsi256_si128(a), hi = _mm256_extracti128_si256(a, 1);
    const __m128i x = _mm_packs_epi16(_mm_unpacklo_epi64(lo, hi), _mm_unpackhi_epi64(lo, hi));
    return FbStip(_mm_movemask_epi8(x)) & 0xFFFFu;
}

// k pixels (1 to 15) to k bits, loading only those pixels.
inline FbStip planeBitsMasked(const FbBits* p, int k, __m256i pm) {
    const __m256i index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    auto lanes8 = [&](const FbBits* q, int count) {
        const __m256i m = _mm256_cmpgt_epi32(_mm256_set1_epi32(count), index);
        const __m256i v = _mm256_maskload_epi32(reinterpret_cast<const int*>(q), m);
        return FbStip(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_and_si256(planeLanes(v, pm), m))));
    };
    FbStip bits = lanes8(p, k < 8 ? k : 8);
    if (k > 8) bits |= lanes8(p + 8, k - 8) << 8;
    return bits;
}

}  // namespace

void kpzBltOne32AVX2(FbStip* src, FbStride srcStride, int srcX, FbBits* dst, FbStride dstStride, int dstX, int width,
                     int height, FbBits fgand, FbBits fgxor, FbBits bgand, FbBits bgxor) {
    kpzbltone::bltOne32<Lanes8>(src, srcStride, srcX, dst, dstStride, dstX, width, height, fgand, fgxor, bgand, bgxor);
}

// The destination is assembled in 16-bit halves: a head of up to 15 pixels brings the
// destination bit to a multiple of 16, a half of 16 pixels completes a word begun at
// bit 16, whole words of 32 pixels follow, then one half and a tail of up to 15
// pixels.  A partly covered word changes only inside the bits the row covers in it.
void kpzBltPlane32AVX2(FbBits* src, FbStride srcStride, int srcX, FbStip* dst, FbStride dstStride, int dstX, int width,
                       int height, FbStip fgand, FbStip fgxor, FbStip bgand, FbStip bgxor, FbBits planeMask) {
    const int n = width >> FB_SHIFT;
    if (n <= 0 || height <= 0) return;
    src += srcX >> FB_SHIFT;
    dst += dstX >> FB_SHIFT;
    const int firstBit = dstX & FB_MASK;
    const __m256i pm = _mm256_set1_epi32(int(planeMask));
    auto rule = [&](FbStip d, FbStip acc) {
        return (d & ((fgand & acc) | (bgand & ~acc))) ^ ((fgxor & acc) | (bgxor & ~acc));
    };
    for (; height > 0; height--, src += srcStride, dst += dstStride) {
        const FbBits* s = src;
        FbStip* d = dst;
        int bit = firstBit, left = n;
        FbStip acc = 0, covered = 0;
        while (left > 0) {
            if (!bit && left >= FB_UNIT) {
                for (; left >= FB_UNIT; left -= FB_UNIT, s += FB_UNIT, d++) *d = rule(*d, planeBits32(s, pm));
                continue;
            }
            // Pixels up to the next multiple of 16 bits or the end of the row: a whole or partial half.
            const int room = 16 - (bit & 15), k = left < room ? left : room;
            acc |= (k == 16 ? planeBits16(s, pm) : planeBitsMasked(s, k, pm)) << bit;
            covered |= ((FbStip(1) << k) - 1) << bit;
            s += k;
            left -= k;
            bit += k;
            if (bit == FB_UNIT) {
                *d = (*d & ~covered) | (rule(*d, acc) & covered);
                d++;
                bit = 0;
                acc = covered = 0;
            }
        }
        if (covered) *d = (*d & ~covered) | (rule(*d, acc) & covered);
    }
}
