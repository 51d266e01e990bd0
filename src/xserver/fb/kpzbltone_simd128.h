// The one-bit expansion to 32-bit and to 8-bit pixels in 128-bit operations with
// SSE4.1's byte blend, included only by kpzbltone_sse41.cpp (legacy SSE encoding) and
// kpzbltone_avx.cpp (the same source in the VEX encoding).  The lane code is that of
// the stipple builds: four 32-bit lanes a step, or 16, 8 and 4 byte lanes.
// Everything here has internal linkage on purpose (see kpzstipple_simd128.h).
//
// KPZ_BLTONE_128_BUILDS(suffix) defines kpzBltOne32<suffix> and kpzBltOne8<suffix>.
#pragma once

#include <smmintrin.h>

#include <cstring>

#include "xserver/fb/kpzbltone_lanes.h"
#include "xserver/fb/kpzstipple_simd128.h"

namespace kpzbltone128 {
namespace {

using kpzstipple::Rule;

// The four-lane policy of the 32-bit row walk (kpzbltone_lanes.h).
struct Lanes4 {
    typedef kpzstipple::Consts<kpzstipple128::BlendLanes> Consts;
    static Consts consts(FbBits fa, FbBits fx, FbBits ba, FbBits bx) { return Consts(fa, fx, ba, bx); }
    template <Rule R>
    static void chunk(FbBits* d, int m, FbStip bits, const Consts& c) {
        kpzstipple::chunk<kpzstipple128::BlendLanes, R>(d, m, bits, c);
    }
};

// Up to 32 bytes from d on, byte i selected by bit i of bits: groups of 16 byte lanes
// while 16 remain (lanes 0-7 from selector byte 0, 8-15 from byte 1), then one of 8,
// one of 4, then single bytes.  The groups keep the byte position mod 4, so the
// single bytes take the mask bytes from byte 0 of the rotated masks on.
template <bool Opaque>
inline void chunk8(uint8_t* d, int m, FbStip bits, const kpzstipple128::Masks8& k) {
    const __m128i spread16 = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1);
    const __m128i spread8 = _mm_setzero_si128();
    for (; m >= 16; m -= 16, d += 16, bits >>= 16) {
        const __m128i spread = _mm_shuffle_epi8(_mm_cvtsi32_si128(int(bits)), spread16);
        __m128i* p = reinterpret_cast<__m128i*>(d);
        const __m128i v = Opaque ? _mm_setzero_si128() : _mm_loadu_si128(p);
        _mm_storeu_si128(p, kpzstipple128::group8<Opaque>(spread, v, k));
    }
    if (m >= 8) {
        const __m128i spread = _mm_shuffle_epi8(_mm_cvtsi32_si128(int(bits)), spread8);
        const __m128i v = Opaque ? _mm_setzero_si128() : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(d));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), kpzstipple128::group8<Opaque>(spread, v, k));
        m -= 8;
        d += 8;
        bits >>= 8;
    }
    if (m >= 4) {
        const __m128i spread = _mm_shuffle_epi8(_mm_cvtsi32_si128(int(bits)), spread8);
        int32_t in = 0;
        if (!Opaque) memcpy(&in, d, 4);
        const int32_t out = _mm_cvtsi128_si32(kpzstipple128::group8<Opaque>(spread, _mm_cvtsi32_si128(in), k));
        memcpy(d, &out, 4);
        m -= 4;
        d += 4;
        bits >>= 4;
    }
    for (int j = 0; j < m; j++, bits >>= 1) {
        const int s = (j & 3) * 8;
        if (bits & 1)
            d[j] = uint8_t(Opaque ? k.fgxor >> s : ((d[j] & (k.fgand >> s)) ^ (k.fgxor >> s)));
        else
            d[j] = uint8_t(Opaque ? k.bgxor >> s : ((d[j] & (k.bgand >> s)) ^ (k.bgxor >> s)));
    }
}

// One-bit source to 8-bit pixels (dstX and width in bits): an opaque loop (pure
// stores) and one for all other masks, transparent ones among them (the background
// rule then gives the byte back unchanged).  Byte j of a mask word applies to the
// pixels at byte addresses j mod 4 of the destination rows.
template <bool Opaque>
inline void bltOne8Rows(FbStip* src, FbStride srcStride, int srcX, FbBits* dst, FbStride dstStride, int dstX, int n,
                        int height, const kpzstipple128::Masks8& k) {
    uint8_t* const row0 = reinterpret_cast<uint8_t*>(dst) + (dstX >> 3);
    const long rowBytes = long(dstStride) * 4;
    kpzbltone::eachChunk(src, srcStride, srcX, n, height, [&](int y, int i, int m, FbStip bits) {
        chunk8<Opaque>(row0 + y * rowBytes + i, m, bits, k);
    });
}

inline void bltOne8(FbStip* src, FbStride srcStride, int srcX, FbBits* dst, FbStride dstStride, int dstX, int width,
                    int height, FbBits fgand, FbBits fgxor, FbBits bgand, FbBits bgxor) {
    const int n = width >> 3;
    if (n <= 0 || height <= 0) return;
    const kpzstipple128::Masks8 k(fgand, fgxor, bgand, bgxor, dstX >> 3);
    if (!fgand && !bgand)
        bltOne8Rows<true>(src, srcStride, srcX, dst, dstStride, dstX, n, height, k);
    else
        bltOne8Rows<false>(src, srcStride, srcX, dst, dstStride, dstX, n, height, k);
}

}  // namespace
}  // namespace kpzbltone128

#define KPZ_BLTONE_128_ARGS                                                                                       \
    FbStip *src, FbStride srcStride, int srcX, FbBits *dst, FbStride dstStride, int dstX, int width, int height, \
        FbBits fgand, FbBits fgxor, FbBits bgand, FbBits bgxor
#define KPZ_BLTONE_128_PASS src, srcStride, srcX, dst, dstStride, dstX, width, height, fgand, fgxor, bgand, bgxor

#define KPZ_BLTONE_128_BUILDS(suffix)                                                         \
    void kpzBltOne32##suffix(KPZ_BLTONE_128_ARGS) {                                           \
        kpzbltone::bltOne32<kpzbltone128::Lanes4>(KPZ_BLTONE_128_PASS);                       \
    }                                                                                         \
    void kpzBltOne8##suffix(KPZ_BLTONE_128_ARGS) { kpzbltone128::bltOne8(KPZ_BLTONE_128_PASS); }
