// 256-bit building blocks shared by the AVX2 and AVX-512 VBMI kernel files, included
// only by them.  Internal linkage on purpose, as in tight_simd128.h: each kernel file
// compiles its own copy with its own instruction set.
#pragma once

#include <immintrin.h>

#include "media/tight_simd128.h"

namespace {

inline __m256i loadu256(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void storeu256(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
inline uint8_t lastByte256(__m256i v) { return uint8_t(_mm256_extract_epi8(v, 31)); }

// The YCoCg inverse with x - (x >> 1) = (x + 1) >> 1 (the rounding average with 0):
// G = Y - (Cg >> 1) = Y + avg(Cg) - Cg, B = R + Co = Y + avg(Cg) + avg(Co), and
// R = B - Co; six operations where the halvings by shift and mask take eight.
inline void invYCoCg32(__m256i Y, __m256i co, __m256i cg, __m256i& r, __m256i& g, __m256i& b) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i t = _mm256_add_epi8(Y, _mm256_avg_epu8(cg, zero));
    g = _mm256_sub_epi8(t, cg);
    b = _mm256_add_epi8(t, _mm256_avg_epu8(co, zero));
    r = _mm256_sub_epi8(b, co);
}

// The YCoCg delta decoder, 32 pixels of layout F a step: `sum(x, state)` gives the
// running sums of a plane's 32 bytes and moves its state on (zero at the start, the
// plane's sum so far in its last byte after each step); `store(p, r, g, b)` writes the
// pixels.  The last 0..31 pixels go through the 128-bit loop.
template <uint32_t F, class Sum, class Store>
inline void yCoCgDeltaInverse256(uint8_t* out, const uint8_t* y, const uint8_t* Co, const uint8_t* Cg, int n,
                                 Sum sum, Store store) {
    constexpr tightFormatLayout L = tightLayouts[F];
    __m256i sY = _mm256_setzero_si256(), sCo = sY, sCg = sY;
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i Y = sum(loadu256(y + i), sY);
        const __m256i co = sum(loadu256(Co + i), sCo);
        const __m256i cg = sum(loadu256(Cg + i), sCg);
        __m256i r, g, b;
        invYCoCg32(Y, co, cg, r, g, b);
        store(out + size_t(i) * L.bpp, r, g, b);
    }
    if (i < n)
        yCoCgInverse16<F, true>(out + size_t(i) * L.bpp, y + i, Co + i, Cg + i, n - i,
                                {lastByte256(sY), lastByte256(sCo), lastByte256(sCg)});
}

}  // namespace
