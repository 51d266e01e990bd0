// The built-in SSE2 forms of the 32-bit one-bit expansion and of the plane
// extraction of 32-bit pixels.  Every form writes exactly what the table-driven form
// of fbbltone.cpp writes.
//
// Expansion: the row is drawn in chunks of up to 32 pixels, each with 32 selector
// bits; inside a chunk the selector is broadcast to four lanes, ANDed with
// {1, 2, 4, 8} and compared, so each lane gets an all-ones or all-zeros mask, then
// shifted right by 4; the last 0 to 3 pixels go one by one.  No source word at or
// past src + height * srcStride is read (such a word counts as 0).
#include <emmintrin.h>

#include "xserver/fb/fb.h"

namespace {

enum class Form { Opaque, Transparent, General };

template <Form F>
inline void bltOne32(FbStip* src, FbStride srcStride, int srcX, FbBits* dst, FbStride dstStride, int dstX, int width,
                     int height, FbBits fgand, FbBits fgxor, FbBits bgand, FbBits bgxor) {
    const int n = width >> FB_SHIFT;
    if (n <= 0 || height <= 0) return;
    const FbStip* const srcEnd = src + long(height) * srcStride;
    src += srcX >> FB_SHIFT;
    const int shift = srcX & FB_MASK;
    dst += dstX >> FB_SHIFT;

    const __m128i lanes = _mm_setr_epi32(1, 2, 4, 8);
    const __m128i ones = _mm_set1_epi32(-1);
    const __m128i vfga = _mm_set1_epi32(int(fgand)), vfgx = _mm_set1_epi32(int(fgxor));
    const __m128i vbga = _mm_set1_epi32(int(bgand)), vbgx = _mm_set1_epi32(int(bgxor));

    for (; height > 0; height--, src += srcStride, dst += dstStride) {
        const FbStip* s = src;
        auto fetch = [&]() -> FbStip {
            const FbStip w = s < srcEnd ? *s : 0;
            s++;
            return w;
        };
        FbStip previous = fetch(), bits;
        if (shift) {
            const FbStip w = fetch();
            bits = (previous >> shift) | (w << (FB_UNIT - shift));
            previous = w;
        } else {
            bits = previous;
        }
        FbBits* d = dst;
        int left = n;
        for (;;) {
            int m = left < FB_UNIT ? left : FB_UNIT;
            left -= m;
            for (; m >= 4; m -= 4, d += 4, bits >>= 4) {
                const __m128i sel = _mm_set1_epi32(int(bits));
                const __m128i mask = _mm_cmpeq_epi32(_mm_and_si128(sel, lanes), lanes);
                __m128i* p = reinterpret_cast<__m128i*>(d);
                if constexpr (F == Form::Opaque) {
                    _mm_storeu_si128(p, _mm_or_si128(_mm_and_si128(mask, vfgx), _mm_andnot_si128(mask, vbgx)));
                } else if constexpr (F == Form::Transparent) {
                    const __m128i a = _mm_or_si128(_mm_and_si128(mask, vfga), _mm_andnot_si128(mask, ones));
                    const __m128i x = _mm_and_si128(mask, vfgx);
                    _mm_storeu_si128(p, _mm_xor_si128(_mm_and_si128(_mm_loadu_si128(p), a), x));
                } else {
                    const __m128i a = _mm_or_si128(_mm_and_si128(mask, vfga), _mm_andnot_si128(mask, vbga));
                    const __m128i x = _mm_or_si128(_mm_and_si128(mask, vfgx), _mm_andnot_si128(mask, vbgx));
                    _mm_storeu_si128(p, _mm_xor_si128(_mm_and_si128(_mm_loadu_si128(p), a), x));
                }
            }
            for (; m > 0; m--, d++, bits >>= 1) {
                const bool fg = bits & 1;
                if constexpr (F == Form::Opaque)
                    *d = fg ? fgxor : bgxor;
                else if constexpr (F == Form::Transparent) {
                    if (fg) *d = (*d & fgand) ^ fgxor;
                } else
                    *d = fg ? (*d & fgand) ^ fgxor : (*d & bgand) ^ bgxor;
            }
            if (!left) break;
            if (shift) {
                const FbStip w = fetch();
                bits = (previous >> shift) | (w << (FB_UNIT - shift));
                previous = w;
            } else {
                bits = fetch();
            }
        }
    }
}

// Sixteen 32-bit pixels to sixteen bits: 1 where the plane bit is set.
inline unsigned planeBits16(const FbBits* p, __m128i pm) {
    auto lane = [&](int k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * k));
        return _mm_cmpeq_epi32(_mm_and_si128(v, pm), pm);
    };
    const __m128i lo = _mm_packs_epi32(lane(0), lane(1)), hi = _mm_packs_epi32(lane(2), lane(3));
    return unsigned(_mm_movemask_epi8(_mm_packs_epi16(lo, hi)));
}

}  // namespace

void kpzBltOne32Opaque(FbStip* src, FbStride srcStride, int srcX, FbBits* dst, FbStride dstStride, int dstX, int width,
                       int height, FbBits fgand, FbBits fgxor, FbBits bgand, FbBits bgxor) {
    bltOne32<Form::Opaque>(src, srcStride, srcX, dst, dstStride, dstX, width, height, fgand, fgxor, bgand, bgxor);
}

void kpzBltOne32Transparent(FbStip* src, FbStride srcStride, int srcX, FbBits* dst, FbStride dstStride, int dstX,
                            int width, int height, FbBits fgand, FbBits fgxor, FbBits bgand, FbBits bgxor) {
    bltOne32<Form::Transparent>(src, srcStride, srcX, dst, dstStride, dstX, width, height, fgand, fgxor, bgand, bgxor);
}

void kpzBltOne32General(FbStip* src, FbStride srcStride, int srcX, FbBits* dst, FbStride dstStride, int dstX,
                        int width, int height, FbBits fgand, FbBits fgxor, FbBits bgand, FbBits bgxor) {
    bltOne32<Form::General>(src, srcStride, srcX, dst, dstStride, dstX, width, height, fgand, fgxor, bgand, bgxor);
}

// The destination is assembled in 16-bit halves: a head of single pixels brings the
// destination bit to a multiple of 16, a half completes a word begun at bit 16, whole
// words follow, then one half and a tail of single pixels.  Partly covered words
// change only inside the bits the row covers in them.
void kpzBltPlane32SSE2(FbBits* src, FbStride srcStride, int srcX, FbStip* dst, FbStride dstStride, int dstX, int width,
                       int height, FbStip fgand, FbStip fgxor, FbStip bgand, FbStip bgxor, FbBits planeMask) {
    const int n = width >> FB_SHIFT;
    if (n <= 0) return;
    src += srcX >> FB_SHIFT;
    dst += dstX >> FB_SHIFT;
    const int firstBit = dstX & FB_MASK;
    const __m128i pm = _mm_set1_epi32(int(planeMask));
    auto rule = [&](FbStip d, FbStip acc) {
        return (d & ((fgand & acc) | (bgand & ~acc))) ^ ((fgxor & acc) | (bgxor & ~acc));
    };
    for (; height > 0; height--, src += srcStride, dst += dstStride) {
        const FbBits* s = src;
        FbStip* d = dst;
        int bit = firstBit, left = n;
        FbStip acc = 0, covered = 0;
        auto flush = [&] {
            *d = (*d & ~covered) | (rule(*d, acc) & covered);
            d++;
            bit = 0;
            acc = covered = 0;
        };
        auto single = [&] {
            if ((*s++ & planeMask) == planeMask) acc |= FbStip(1) << bit;
            covered |= FbStip(1) << bit;
            left--;
            if (++bit == FB_UNIT) flush();
        };
        while ((bit & 15) && left) single();
        if (bit == 16 && left >= 16) {
            acc |= FbStip(planeBits16(s, pm)) << 16;
            covered |= 0xFFFF0000u;
            s += 16;
            left -= 16;
            flush();
        }
        if (!bit)
            for (; left >= 32; left -= 32, s += 32, d++)
                *d = rule(*d, FbStip(planeBits16(s, pm)) | FbStip(planeBits16(s + 16, pm)) << 16);
        if (!bit && left >= 16) {
            acc = FbStip(planeBits16(s, pm));
            covered = 0xFFFFu;
            s += 16;
            left -= 16;
            bit = 16;
        }
        while (left) single();
        if (covered) flush();
    }
}
