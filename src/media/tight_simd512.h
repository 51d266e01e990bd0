// 512-bit building blocks shared by the AVX-512 and AVX-512 VBMI kernel files,
// included only by them.  Internal linkage on purpose, as in tight_simd128.h: each
// kernel file compiles its own copy with its own instruction set.
#pragma once

#include <immintrin.h>

#include "media/tight_simd128.h"

namespace {

// The YCoCg inverse of tight_simd256.h at 512 bits.
inline void invYCoCg64(__m512i Y, __m512i co, __m512i cg, __m512i& r, __m512i& g, __m512i& b) {
    const __m512i zero = _mm512_setzero_si512();
    const __m512i t = _mm512_add_epi8(Y, _mm512_avg_epu8(cg, zero));
    g = _mm512_sub_epi8(t, cg);
    b = _mm512_add_epi8(t, _mm512_avg_epu8(co, zero));
    r = _mm512_sub_epi8(b, co);
}

// The YCoCg delta decoder, 64 pixels of layout F a step: `sum(x, state)` gives the
// running sums of a plane's 64 bytes and moves its state on (zero at the start, the
// plane's sum so far in its last byte after each step); `store(p, r, g, b)` writes the
// pixels.  The last 0..63 pixels go through the 128-bit loop.
template <uint32_t F, class Sum, class Store>
inline void yCoCgDeltaInverse512(uint8_t* out, const uint8_t* y, const uint8_t* Co, const uint8_t* Cg, int n,
                                 Sum sum, Store store) {
    constexpr tightFormatLayout L = tightLayouts[F];
    __m512i sY = _mm512_setzero_si512(), sCo = sY, sCg = sY;
    int i = 0;
    for (; i + 64 <= n; i += 64) {
        const __m512i Y = sum(_mm512_loadu_si512(y + i), sY);
        const __m512i co = sum(_mm512_loadu_si512(Co + i), sCo);
        const __m512i cg = sum(_mm512_loadu_si512(Cg + i), sCg);
        __m512i r, g, b;
        invYCoCg64(Y, co, cg, r, g, b);
        store(out + size_t(i) * L.bpp, r, g, b);
    }
    auto last = [](__m512i s) { return uint8_t(_mm_extract_epi8(_mm512_extracti32x4_epi32(s, 3), 15)); };
    if (i < n)
        yCoCgInverse16<F, true>(out + size_t(i) * L.bpp, y + i, Co + i, Cg + i, n - i, {last(sY), last(sCo), last(sCg)});
}

}  // namespace
