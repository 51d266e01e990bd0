// The four-lane 32-bit and the 8-bit stipple fills in 128-bit operations with SSE4.1's
// byte blend, included only by kpzstipple_sse41.cpp (legacy SSE encoding) and
// kpzstipple_avx.cpp (the same source in the VEX encoding).  Everything here has
// internal linkage on purpose: each file compiles its own copy for its own
// instruction set, and a shared out-of-line copy could be picked by the linker for a
// file built for an older processor.
//
// KPZ_STIPPLE_128_BUILDS(suffix) defines the seven members of one build:
// kpz{Even,EvenOpaque,EvenGeneral,Odd,OddGeneral}Stipple32<suffix> and
// kpzEven{Opaque,General}Stipple8<suffix>.
#pragma once

#include <smmintrin.h>

#include <cstring>

#include "xserver/fb/kpzkernels.h"
#include "xserver/fb/kpzstipple_lanes.h"

namespace kpzstipple128 {
namespace {

// The lane policy of the four-lane 32-bit walk (kpzstipple_lanes.h).
struct BlendLanes {
    typedef __m128i vec;
    static vec set1(FbBits x) { return _mm_set1_epi32(int(x)); }
    static vec laneMask4() { return _mm_setr_epi32(1, 2, 4, 8); }
    static vec load(const FbBits* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void store(FbBits* p, vec v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static vec laneMask(FbStip bits, vec lanes) {
        return _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(int(bits)), lanes), lanes);
    }
    static vec select(vec m, vec a, vec b) { return _mm_blendv_epi8(b, a, m); }
    static vec andv(vec a, vec b) { return _mm_and_si128(a, b); }
    static vec xorv(vec a, vec b) { return _mm_xor_si128(a, b); }
};

inline FbStip rotr(FbStip w, int k) { return k ? (w >> k) | (w << (FB_UNIT - k)) : w; }

// The 8-bit masks of one group: mask byte j of the word belongs to the pixels at byte
// addresses j mod 4, so a group starting at byte offset o takes the word rotated
// right by 8 * (o mod 4) in every 32-bit lane.
struct Masks8 {
    __m128i fga, fgx, bga, bgx;
    FbBits fgand, fgxor, bgand, bgxor;  // rotated: byte 0 is the run's first byte's
    Masks8(FbBits fa, FbBits fx, FbBits ba, FbBits bx, int firstByte) {
        const int k = (firstByte & 3) * 8;
        fgand = rotr(fa, k);
        fgxor = rotr(fx, k);
        bgand = rotr(ba, k);
        bgxor = rotr(bx, k);
        fga = _mm_set1_epi32(int(fgand));
        fgx = _mm_set1_epi32(int(fgxor));
        bga = _mm_set1_epi32(int(bgand));
        bgx = _mm_set1_epi32(int(bgxor));
    }
};

// One group of byte lanes: lane j is all ones when its selector bit is set (the
// shuffle has already put the selector byte of lane j into it).
template <bool Opaque>
inline __m128i group8(__m128i spread, __m128i d, const Masks8& m) {
    const __m128i bitMasks = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    const __m128i on = _mm_cmpeq_epi8(_mm_and_si128(spread, bitMasks), bitMasks);
    if constexpr (Opaque) {
        return _mm_blendv_epi8(m.bgx, m.fgx, on);
    } else {
        const __m128i fg = _mm_xor_si128(_mm_and_si128(d, m.fga), m.fgx);
        const __m128i bg = _mm_xor_si128(_mm_and_si128(d, m.bga), m.bgx);
        return _mm_blendv_epi8(bg, fg, on);
    }
}

// Even stipples at 8 bits per pixel: per row one selector word (the pattern repeats
// every 32 pixels), then groups of 16, 8 and 4 byte lanes and single bytes.
template <bool Opaque>
void evenStipple8(FbBits* dst, FbStride dstStride, int dstX, int width, int height, const FbStip* stip,
                  FbStride stipStride, int stipWidth, int stipHeight, FbBits fgand, FbBits fgxor, FbBits bgand,
                  FbBits bgxor, int xRot, int yRot) {
    const int n = width >> 3;
    if (n <= 0 || height <= 0) return;
    const int firstByte = dstX >> 3;
    const Masks8 m(fgand, fgxor, bgand, bgxor, firstByte);
    const int stipX0 = fbPositiveMod(firstByte - xRot, stipWidth);
    int sy = fbPositiveMod(-yRot, stipHeight);
    // Byte 0 of the word to lanes 0-7, byte 1 to lanes 8-15.
    const __m128i spread16 = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1);
    const __m128i spread8 = _mm_setzero_si128();
    uint8_t* row = reinterpret_cast<uint8_t*>(dst) + firstByte;
    const long rowBytes = long(dstStride) * 4;
    for (; height > 0; height--, row += rowBytes) {
        FbStip word = kpzstipple::evenSelector(stip[long(sy) * stipStride], stipWidth, stipX0);
        if (++sy == stipHeight) sy = 0;
        uint8_t* d = row;
        int left = n;
        if (left >= 16) {
            for (; left >= 16; left -= 16, d += 16, word = rotr(word, 16)) {
                const __m128i spread = _mm_shuffle_epi8(_mm_cvtsi32_si128(int(word)), spread16);
                __m128i* p = reinterpret_cast<__m128i*>(d);
                const __m128i v = Opaque ? _mm_setzero_si128() : _mm_loadu_si128(p);
                _mm_storeu_si128(p, group8<Opaque>(spread, v, m));
            }
        }
        if (left >= 8) {
            const __m128i spread = _mm_shuffle_epi8(_mm_cvtsi32_si128(int(word)), spread8);
            const __m128i v = Opaque ? _mm_setzero_si128() : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(d));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d), group8<Opaque>(spread, v, m));
            left -= 8;
            d += 8;
            word = rotr(word, 8);
        }
        if (left >= 4) {
            const __m128i spread = _mm_shuffle_epi8(_mm_cvtsi32_si128(int(word)), spread8);
            int32_t in = 0;
            if (!Opaque) memcpy(&in, d, 4);
            const int32_t out = _mm_cvtsi128_si32(group8<Opaque>(spread, _mm_cvtsi32_si128(in), m));
            memcpy(d, &out, 4);
            left -= 4;
            d += 4;
            word = rotr(word, 4);
        }
        // Groups of 16, 8 and 4 keep the byte position mod 4, so the single bytes take
        // the mask bytes from byte 0 of the rotated masks on.
        for (int j = 0; j < left; j++, word >>= 1) {
            const int k = (j & 3) * 8;
            if (word & 1)
                d[j] = uint8_t(Opaque ? m.fgxor >> k : ((d[j] & (m.fgand >> k)) ^ (m.fgxor >> k)));
            else
                d[j] = uint8_t(Opaque ? m.bgxor >> k : ((d[j] & (m.bgand >> k)) ^ (m.bgxor >> k)));
        }
    }
}

}  // namespace
}  // namespace kpzstipple128

#define KPZ_STIPPLE_128_ARGS                                                                                       \
    FbBits *dst, FbStride dstStride, int dstX, int width, int height, FbStip *stip, FbStride stipStride,          \
        int stipWidth, int stipHeight, FbBits fgand, FbBits fgxor, FbBits bgand, FbBits bgxor, int xRot, int yRot
#define KPZ_STIPPLE_128_PASS                                                                                      \
    dst, dstStride, dstX, width, height, stip, stipStride, stipWidth, stipHeight, fgand, fgxor, bgand, bgxor, xRot, \
        yRot

// The transparent families store fgxor without reading where fgand is 0.
#define KPZ_STIPPLE_128_BUILDS(suffix)                                                                            \
    void kpzEvenStipple32##suffix(KPZ_STIPPLE_128_ARGS) {                                                         \
        using kpzstipple::Rule;                                                                                   \
        if (!fgand)                                                                                               \
            kpzstipple::evenStipple32<kpzstipple128::BlendLanes, Rule::TransparentCopy>(KPZ_STIPPLE_128_PASS);    \
        else                                                                                                      \
            kpzstipple::evenStipple32<kpzstipple128::BlendLanes, Rule::Transparent>(KPZ_STIPPLE_128_PASS);        \
    }                                                                                                             \
    void kpzEvenOpaqueStipple32##suffix(KPZ_STIPPLE_128_ARGS) {                                                   \
        kpzstipple::evenStipple32<kpzstipple128::BlendLanes, kpzstipple::Rule::Opaque>(KPZ_STIPPLE_128_PASS);     \
    }                                                                                                             \
    void kpzEvenGeneralStipple32##suffix(KPZ_STIPPLE_128_ARGS) {                                                  \
        kpzstipple::evenStipple32<kpzstipple128::BlendLanes, kpzstipple::Rule::General>(KPZ_STIPPLE_128_PASS);    \
    }                                                                                                             \
    void kpzOddStipple32##suffix(KPZ_STIPPLE_128_ARGS) {                                                          \
        using kpzstipple::Rule;                                                                                   \
        if (!fgand)                                                                                               \
            kpzstipple::oddStipple32<kpzstipple128::BlendLanes, Rule::TransparentCopy>(KPZ_STIPPLE_128_PASS);     \
        else                                                                                                      \
            kpzstipple::oddStipple32<kpzstipple128::BlendLanes, Rule::Transparent>(KPZ_STIPPLE_128_PASS);         \
    }                                                                                                             \
    void kpzOddGeneralStipple32##suffix(KPZ_STIPPLE_128_ARGS) {                                                   \
        kpzstipple::oddStipple32<kpzstipple128::BlendLanes, kpzstipple::Rule::General>(KPZ_STIPPLE_128_PASS);     \
    }                                                                                                             \
    void kpzEvenOpaqueStipple8##suffix(KPZ_STIPPLE_128_ARGS) {                                                    \
        kpzstipple128::evenStipple8<true>(KPZ_STIPPLE_128_PASS);                                                  \
    }                                                                                                             \
    void kpzEvenGeneralStipple8##suffix(KPZ_STIPPLE_128_ARGS) {                                                   \
        kpzstipple128::evenStipple8<false>(KPZ_STIPPLE_128_PASS);                                                 \
    }
