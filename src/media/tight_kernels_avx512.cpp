// AVX-512 (F, BW, VL) form of the YCoCg delta decoder: 64 pixels a step on 512-bit
// vectors, for the 3- and 4-byte layouts alike.  The three running sums are what
// bound the narrower forms; here each is one in-quadword prefix, a prefix over the
// eight quadword totals and a single add that carries the sum into the next step.
// The last 0..63 pixels go through the 128-bit loop (compiled here in its EVEX form).
// GCC 12's 512-bit intrinsics start their masked builtins from an undefined vector
// (`__m512i __Y = __Y`), which its own uninitialised-use check then reports at every
// use; the values are never read.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include "media/tight_kernel_variants.h"
#include "media/tight_simd128.h"
#include "media/tight_simd512.h"

namespace {

inline void storeu512(uint8_t* p, __m512i v) { _mm512_storeu_si512(p, v); }
inline __m512i all4(const Mask16& m) { return _mm512_broadcast_i32x4(loadMask(m)); }

// Quadwords moved up by K places, zeros shifted in: [0 x K, v[0 .. 7 - K]].
template <int K>
inline __m512i shiftUpQwords(__m512i v) {
    return _mm512_alignr_epi64(v, _mm512_setzero_si512(), 8 - K);
}

// Running byte sums of x on top of carry (every byte of carry holds the sum so far);
// carry becomes the sum after the last byte of x.
inline __m512i runningSum512(__m512i x, __m512i& carry) {
    static constexpr Mask16 lastOfQword = {{7, 7, 7, 7, 7, 7, 7, 7, 15, 15, 15, 15, 15, 15, 15, 15}};
    x = _mm512_add_epi8(x, _mm512_slli_epi64(x, 8));
    x = _mm512_add_epi8(x, _mm512_slli_epi64(x, 16));
    x = _mm512_add_epi8(x, _mm512_slli_epi64(x, 32));
    // Each quadword's total in all of its bytes, then the totals of the quadwords
    // before each one.
    const __m512i total = _mm512_shuffle_epi8(x, all4(lastOfQword));
    __m512i before = shiftUpQwords<1>(total);
    before = _mm512_add_epi8(before, shiftUpQwords<1>(before));
    before = _mm512_add_epi8(before, shiftUpQwords<2>(before));
    before = _mm512_add_epi8(before, shiftUpQwords<4>(before));
    x = _mm512_add_epi8(_mm512_add_epi8(x, before), carry);
    const __m512i all = _mm512_permutexvar_epi64(_mm512_set1_epi64(7), _mm512_add_epi8(before, total));
    carry = _mm512_add_epi8(carry, all);
    return x;
}

// R, G and B planes into 64 pixels of 4-byte layout F (X bytes 0).
template <uint32_t F>
inline void store64x4(uint8_t* p, __m512i r, __m512i g, __m512i b) {
    constexpr tightFormatLayout L = tightLayouts[F];
    const __m512i zero = _mm512_setzero_si512();
    auto at = [&](int off) { return off == L.roff ? r : off == L.goff ? g : off == L.boff ? b : zero; };
    const __m512i c0 = at(0), c1 = at(1), c2 = at(2), c3 = at(3);
    const __m512i lo01 = _mm512_unpacklo_epi8(c0, c1), hi01 = _mm512_unpackhi_epi8(c0, c1);
    const __m512i lo23 = _mm512_unpacklo_epi8(c2, c3), hi23 = _mm512_unpackhi_epi8(c2, c3);
    // Lane k of o0 .. o3 holds pixels 16k + 0-3, 4-7, 8-11, 12-15.
    const __m512i o0 = _mm512_unpacklo_epi16(lo01, lo23), o1 = _mm512_unpackhi_epi16(lo01, lo23);
    const __m512i o2 = _mm512_unpacklo_epi16(hi01, hi23), o3 = _mm512_unpackhi_epi16(hi01, hi23);
    const __m512i a01 = _mm512_shuffle_i64x2(o0, o1, _MM_SHUFFLE(1, 0, 1, 0));  // o0.0 o0.1 o1.0 o1.1
    const __m512i a23 = _mm512_shuffle_i64x2(o2, o3, _MM_SHUFFLE(1, 0, 1, 0));
    const __m512i b01 = _mm512_shuffle_i64x2(o0, o1, _MM_SHUFFLE(3, 2, 3, 2));  // o0.2 o0.3 o1.2 o1.3
    const __m512i b23 = _mm512_shuffle_i64x2(o2, o3, _MM_SHUFFLE(3, 2, 3, 2));
    storeu512(p, _mm512_shuffle_i64x2(a01, a23, _MM_SHUFFLE(2, 0, 2, 0)));
    storeu512(p + 64, _mm512_shuffle_i64x2(a01, a23, _MM_SHUFFLE(3, 1, 3, 1)));
    storeu512(p + 128, _mm512_shuffle_i64x2(b01, b23, _MM_SHUFFLE(2, 0, 2, 0)));
    storeu512(p + 192, _mm512_shuffle_i64x2(b01, b23, _MM_SHUFFLE(3, 1, 3, 1)));
}

// R, G and B planes into 64 pixels of 3-byte layout F (192 bytes).  Within each lane
// the 128-bit masks give the three 16-byte pieces of that lane's 16 pixels; the
// pieces are then laid out in order across the three output vectors.
template <uint32_t F>
inline void store64x3(uint8_t* p, __m512i r, __m512i g, __m512i b) {
    constexpr tightFormatLayout L = tightLayouts[F];
    static_assert(L.bpp == 3, "3-byte layouts only");
    auto at = [&](int off) { return off == L.roff ? r : off == L.goff ? g : b; };
    const __m512i lo = _mm512_unpacklo_epi8(at(0), at(1)), hi = _mm512_unpackhi_epi8(at(0), at(1)), c2 = at(2);
    auto from = [](__m512i v, const Mask16& m) { return _mm512_shuffle_epi8(v, all4(m)); };
    // Piece 0, 1 and 2 (bytes 0-15, 16-31, 32-47 of 16 pixels) in every lane.
    const __m512i s0 = _mm512_or_si512(from(lo, kScatterPairs3<0, 0>), from(c2, kScatterPairs3<2, 0>));
    const __m512i s1 = _mm512_or_si512(_mm512_or_si512(from(lo, kScatterPairs3<0, 1>), from(hi, kScatterPairs3<1, 1>)),
                                       from(c2, kScatterPairs3<2, 1>));
    const __m512i s2 = _mm512_or_si512(from(hi, kScatterPairs3<1, 2>), from(c2, kScatterPairs3<2, 2>));
    // Output lanes in order: s0.0 s1.0 s2.0 s0.1 | s1.1 s2.1 s0.2 s1.2 | s2.2 s0.3 s1.3 s2.3
    // (quadword indices 0-7 name the first table, 8-15 the second).
    const __m512i v0 = _mm512_mask_permutexvar_epi64(_mm512_permutex2var_epi64(s0, _mm512_setr_epi64(0, 1, 8, 9, 0, 0, 2, 3), s1),
                                                     0x30, _mm512_setr_epi64(0, 0, 0, 0, 0, 1, 0, 0), s2);
    const __m512i v1 = _mm512_mask_permutexvar_epi64(_mm512_permutex2var_epi64(s1, _mm512_setr_epi64(2, 3, 0, 0, 12, 13, 4, 5), s0),
                                                     0x0C, _mm512_setr_epi64(0, 0, 2, 3, 0, 0, 0, 0), s2);
    const __m512i v2 = _mm512_mask_permutexvar_epi64(_mm512_permutex2var_epi64(s2, _mm512_setr_epi64(4, 5, 14, 15, 0, 0, 6, 7), s0),
                                                     0x30, _mm512_setr_epi64(0, 0, 0, 0, 6, 7, 0, 0), s1);
    storeu512(p, v0);
    storeu512(p + 64, v1);
    storeu512(p + 128, v2);
}

}  // namespace

void yCoCgDelta2pixelAVX512(tightFormat format, uint8_t* out, const uint8_t* y, const uint8_t* Co,
                            const uint8_t* Cg, int pixels) {
    if (pixels <= 0) return;
    byFormat(format, [&](auto F) {
        constexpr uint32_t f = decltype(F)::value;
        yCoCgDeltaInverse512<f>(
            out, y, Co, Cg, pixels, [](__m512i x, __m512i& carry) { return runningSum512(x, carry); },
            [](uint8_t* p, __m512i r, __m512i g, __m512i b) {
                if constexpr (tightLayouts[f].bpp == 4)
                    store64x4<f>(p, r, g, b);
                else
                    store64x3<f>(p, r, g, b);
            });
    });
}
