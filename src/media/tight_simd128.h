// 128-bit building blocks of the accelerated tight kernels, included only by the
// kernel files tight_kernels_<isa>.cpp.  Everything here has internal linkage on
// purpose: each kernel file compiles its own copy with its own instruction set, and
// a shared out-of-line copy could be picked by the linker for a file built for an
// older processor.
//
// The code adapts to the file's flags: with SSSE3 (pshufb) all six layouts are
// handled; with SSE2 alone the 3-byte layouts are handed to the plain kernel whole.
#pragma once

#include <emmintrin.h>
#if defined(__SSSE3__)
#include <tmmintrin.h>
#endif

#include <cstring>
#include <type_traits>

#include "media/tight_kernels.h"

namespace {

#if defined(__SSSE3__)
constexpr bool kPshufb = true;
#else
constexpr bool kPshufb = false;
#endif

constexpr uint8_t Z = 0x80;  // a pshufb index that yields a zero byte

struct alignas(16) Mask16 {
    uint8_t b[16];
};
inline __m128i loadMask(const Mask16& m) { return _mm_load_si128(reinterpret_cast<const __m128i*>(m.b)); }
inline __m128i loadu(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void storeu(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Calls fn with std::integral_constant<uint32_t, format>; nothing for values above 5.
template <class Fn>
inline void byFormat(uint32_t f, Fn&& fn) {
    switch (f) {
        case 0: fn(std::integral_constant<uint32_t, 0>{}); break;
        case 1: fn(std::integral_constant<uint32_t, 1>{}); break;
        case 2: fn(std::integral_constant<uint32_t, 2>{}); break;
        case 3: fn(std::integral_constant<uint32_t, 3>{}); break;
        case 4: fn(std::integral_constant<uint32_t, 4>{}); break;
        case 5: fn(std::integral_constant<uint32_t, 5>{}); break;
        default: break;
    }
}

// ---- Scalar steps for the tails of the difference kernels ------------------------

inline void fwdYCoCg1(uint8_t r, uint8_t g, uint8_t b, uint8_t& Y, uint8_t& co, uint8_t& cg) {
    co = uint8_t(b - r);
    const uint8_t t = uint8_t(r + (co >> 1));
    cg = uint8_t(t - g);
    Y = uint8_t(g + (cg >> 1));
}
inline void invYCoCg1(uint8_t Y, uint8_t co, uint8_t cg, uint8_t& r, uint8_t& g, uint8_t& b) {
    g = uint8_t(Y - (cg >> 1));
    r = uint8_t(g + cg - (co >> 1));
    b = uint8_t(r + co);
}
inline void putPixel(const tightFormatLayout& L, uint8_t* p, uint8_t r, uint8_t g, uint8_t b) {
    if (L.bpp == 4) p[0] = p[1] = p[2] = p[3] = 0;
    p[L.roff] = r;
    p[L.goff] = g;
    p[L.boff] = b;
}

// Running state of the difference kernels: previous plane values (encoder) or the
// running sums (decoder), one byte per plane.
struct PlaneState {
    uint8_t y = 0, co = 0, cg = 0;
};

inline void fwdYCoCgDeltaTail(const tightFormatLayout& L, const uint8_t* in, uint8_t* y, uint8_t* Co,
                              uint8_t* Cg, int n, PlaneState s) {
    for (int i = 0; i < n; ++i, in += L.bpp) {
        uint8_t Y, co, cg;
        fwdYCoCg1(in[L.roff], in[L.goff], in[L.boff], Y, co, cg);
        y[i] = uint8_t(Y - s.y);
        Co[i] = uint8_t(co - s.co);
        Cg[i] = uint8_t(cg - s.cg);
        s = {Y, co, cg};
    }
}
inline void invYCoCgDeltaTail(const tightFormatLayout& L, uint8_t* out, const uint8_t* y,
                              const uint8_t* Co, const uint8_t* Cg, int n, PlaneState s) {
    for (int i = 0; i < n; ++i, out += L.bpp) {
        s.y = uint8_t(s.y + y[i]);
        s.co = uint8_t(s.co + Co[i]);
        s.cg = uint8_t(s.cg + Cg[i]);
        uint8_t r, g, b;
        invYCoCg1(s.y, s.co, s.cg, r, g, b);
        putPixel(L, out, r, g, b);
    }
}

// Packs the remaining n indices (bits 1, 2 or 4) from in to out (out <= in).
inline void squishTail(uint8_t* out, const uint8_t* in, size_t n, unsigned bits) {
    const size_t per = 8 / bits;
    while (n > 0) {
        const size_t k = n < per ? n : per;
        unsigned v = 0;
        for (size_t j = 0; j < k; ++j) v |= unsigned(in[j]) << (bits * j);
        *out++ = uint8_t(v);
        in += k;
        n -= k;
    }
}

inline uint8_t lastByte(__m128i v) { return uint8_t(_mm_extract_epi16(v, 7) >> 8); }

// ---- Byte-vector steps ------------------------------------------------------------

// x >> 1 on each unsigned byte.
inline __m128i half8(__m128i x) { return _mm_and_si128(_mm_srli_epi16(x, 1), _mm_set1_epi8(0x7F)); }

// [prev[15], cur[0..14]]: each byte's predecessor along the run.
inline __m128i predecessor(__m128i cur, __m128i prev) {
#if defined(__SSSE3__)
    return _mm_alignr_epi8(cur, prev, 15);
#else
    return _mm_or_si128(_mm_slli_si128(cur, 1), _mm_srli_si128(prev, 15));
#endif
}

// Byte 15 in every byte.
inline __m128i broadcast15(__m128i x) {
#if defined(__SSSE3__)
    return _mm_shuffle_epi8(x, _mm_set1_epi8(15));
#else
    x = _mm_unpackhi_epi8(x, x);
    return _mm_shuffle_epi32(_mm_shufflehi_epi16(x, 0xFF), 0xFF);
#endif
}

// Running byte sums within the vector.
inline __m128i prefix8(__m128i x) {
    x = _mm_add_epi8(x, _mm_slli_si128(x, 1));
    x = _mm_add_epi8(x, _mm_slli_si128(x, 2));
    x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
    return _mm_add_epi8(x, _mm_slli_si128(x, 8));
}

inline void fwdYCoCg16(__m128i r, __m128i g, __m128i b, __m128i& Y, __m128i& co, __m128i& cg) {
    co = _mm_sub_epi8(b, r);
    const __m128i t = _mm_add_epi8(r, half8(co));
    cg = _mm_sub_epi8(t, g);
    Y = _mm_add_epi8(g, half8(cg));
}
inline void invYCoCg16(__m128i Y, __m128i co, __m128i cg, __m128i& r, __m128i& g, __m128i& b) {
    g = _mm_sub_epi8(Y, half8(cg));
    r = _mm_sub_epi8(_mm_add_epi8(g, cg), half8(co));
    b = _mm_add_epi8(r, co);
}

// YCoCg-L on 16-bit lanes holding 0..255.
inline void fwdYCoCgL8(__m128i R, __m128i G, __m128i B, __m128i& Y, __m128i& Co, __m128i& Cg) {
    const __m128i bias = _mm_set1_epi16(128);
    const __m128i co = _mm_srai_epi16(_mm_sub_epi16(R, G), 1);
    const __m128i t = _mm_add_epi16(G, co);
    const __m128i cg = _mm_srai_epi16(_mm_sub_epi16(B, t), 1);
    Y = _mm_add_epi16(t, cg);
    Co = _mm_add_epi16(co, bias);
    Cg = _mm_add_epi16(cg, bias);
}
// Results unclamped (-255..511); the caller's unsigned pack clamps them.
inline void invYCoCgL8(__m128i Y, __m128i Co, __m128i Cg, __m128i& R, __m128i& G, __m128i& B) {
    const __m128i bias = _mm_set1_epi16(128);
    const __m128i co = _mm_sub_epi16(Co, bias);
    const __m128i cg = _mm_sub_epi16(Cg, bias);
    const __m128i t = _mm_sub_epi16(Y, cg);
    R = _mm_add_epi16(t, co);
    G = _mm_sub_epi16(t, co);
    B = _mm_add_epi16(Y, cg);
}

// ---- Layout shuffles ------------------------------------------------------------

// Gather channel byte `off` of the 3-byte pixels held in source vector k (of three).
constexpr Mask16 gather3(int off, int k) {
    Mask16 m{};
    for (int i = 0; i < 16; ++i) {
        const int q = 3 * i + off - 16 * k;
        m.b[i] = (q >= 0 && q < 16) ? uint8_t(q) : Z;
    }
    return m;
}
// Group the R, G and B bytes of four 4-byte pixels into dwords 0, 1 and 2.
constexpr Mask16 group4(const tightFormatLayout& L) {
    Mask16 m{};
    for (int p = 0; p < 4; ++p) {
        m.b[p] = uint8_t(L.roff + 4 * p);
        m.b[4 + p] = uint8_t(L.goff + 4 * p);
        m.b[8 + p] = uint8_t(L.boff + 4 * p);
        m.b[12 + p] = Z;
    }
    return m;
}

// Scatter into output vector k (of three) of sixteen 3-byte pixels from one of three
// sources: src 0 and 1 are the byte pairs (channel bytes 0 and 1) of pixels 0-7 and
// 8-15, src 2 the plane of channel byte 2.
constexpr Mask16 scatterPairs3(int src, int k) {
    Mask16 m{};
    for (int j = 0; j < 16; ++j) {
        const int q = 16 * k + j, p = q / 3, off = q % 3;
        if (off == 2)
            m.b[j] = src == 2 ? uint8_t(p) : Z;
        else
            m.b[j] = src == (p < 8 ? 0 : 1) ? uint8_t(2 * (p % 8) + off) : Z;
    }
    return m;
}

template <int Off, int K>
inline constexpr Mask16 kGather3 = gather3(Off, K);
template <int Src, int K>
inline constexpr Mask16 kScatterPairs3 = scatterPairs3(Src, K);
template <uint32_t F>
inline constexpr Mask16 kGroup4 = group4(tightLayouts[F]);

// Whether this file's instruction set vectorises layout F.
template <uint32_t F>
inline constexpr bool kVectorLayout = kPshufb || tightLayouts[F].bpp == 4;

// Channel byte Off of sixteen 4-byte pixels, with shifts and packs only.
template <int Off>
inline __m128i channel4(__m128i v0, __m128i v1, __m128i v2, __m128i v3) {
    const __m128i m = _mm_set1_epi32(0xFF);
    const __m128i a0 = _mm_and_si128(_mm_srli_epi32(v0, 8 * Off), m);
    const __m128i a1 = _mm_and_si128(_mm_srli_epi32(v1, 8 * Off), m);
    const __m128i a2 = _mm_and_si128(_mm_srli_epi32(v2, 8 * Off), m);
    const __m128i a3 = _mm_and_si128(_mm_srli_epi32(v3, 8 * Off), m);
    return _mm_packus_epi16(_mm_packs_epi32(a0, a1), _mm_packs_epi32(a2, a3));
}

// Sixteen pixels of layout F into R, G and B byte planes.
template <uint32_t F>
inline void load16(const uint8_t* p, __m128i& r, __m128i& g, __m128i& b) {
    constexpr tightFormatLayout L = tightLayouts[F];
    if constexpr (L.bpp == 4) {
        const __m128i v0 = loadu(p), v1 = loadu(p + 16), v2 = loadu(p + 32), v3 = loadu(p + 48);
#if defined(__SSSE3__)
        const __m128i m = loadMask(kGroup4<F>);
        const __m128i t0 = _mm_shuffle_epi8(v0, m), t1 = _mm_shuffle_epi8(v1, m);
        const __m128i t2 = _mm_shuffle_epi8(v2, m), t3 = _mm_shuffle_epi8(v3, m);
        const __m128i a = _mm_unpacklo_epi32(t0, t1), c = _mm_unpacklo_epi32(t2, t3);
        const __m128i bb = _mm_unpackhi_epi32(t0, t1), d = _mm_unpackhi_epi32(t2, t3);
        r = _mm_unpacklo_epi64(a, c);
        g = _mm_unpackhi_epi64(a, c);
        b = _mm_unpacklo_epi64(bb, d);
#else
        r = channel4<L.roff>(v0, v1, v2, v3);
        g = channel4<L.goff>(v0, v1, v2, v3);
        b = channel4<L.boff>(v0, v1, v2, v3);
#endif
    } else {
        static_assert(kVectorLayout<F>, "3-byte layouts need pshufb");
#if defined(__SSSE3__)
        const __m128i v0 = loadu(p), v1 = loadu(p + 16), v2 = loadu(p + 32);
        auto plane = [&](auto off) {
            constexpr int o = decltype(off)::value;
            return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, loadMask(kGather3<o, 0>)),
                                             _mm_shuffle_epi8(v1, loadMask(kGather3<o, 1>))),
                                _mm_shuffle_epi8(v2, loadMask(kGather3<o, 2>)));
        };
        r = plane(std::integral_constant<int, L.roff>{});
        g = plane(std::integral_constant<int, L.goff>{});
        b = plane(std::integral_constant<int, L.boff>{});
#endif
    }
}

// R, G and B planes into sixteen pixels of layout F (X bytes 0).
template <uint32_t F>
inline void store16(uint8_t* p, __m128i r, __m128i g, __m128i b) {
    constexpr tightFormatLayout L = tightLayouts[F];
    const __m128i zero = _mm_setzero_si128();
    // The plane that goes to each byte of the pixel.
    auto at = [&](int off) { return off == L.roff ? r : off == L.goff ? g : off == L.boff ? b : zero; };
    if constexpr (L.bpp == 4) {
        const __m128i c0 = at(0), c1 = at(1), c2 = at(2), c3 = at(3);
        const __m128i lo01 = _mm_unpacklo_epi8(c0, c1), hi01 = _mm_unpackhi_epi8(c0, c1);
        const __m128i lo23 = _mm_unpacklo_epi8(c2, c3), hi23 = _mm_unpackhi_epi8(c2, c3);
        storeu(p, _mm_unpacklo_epi16(lo01, lo23));
        storeu(p + 16, _mm_unpackhi_epi16(lo01, lo23));
        storeu(p + 32, _mm_unpacklo_epi16(hi01, hi23));
        storeu(p + 48, _mm_unpackhi_epi16(hi01, hi23));
    } else {
        static_assert(kVectorLayout<F>, "3-byte layouts need pshufb");
#if defined(__SSSE3__)
        // Channel bytes 0 and 1 interleaved into pairs first (unpacks are cheaper than
        // byte shuffles), so that each output vector takes two or three shuffles.
        const __m128i lo = _mm_unpacklo_epi8(at(0), at(1)), hi = _mm_unpackhi_epi8(at(0), at(1)), c2 = at(2);
        auto from = [](__m128i v, const Mask16& m) { return _mm_shuffle_epi8(v, loadMask(m)); };
        storeu(p, _mm_or_si128(from(lo, kScatterPairs3<0, 0>), from(c2, kScatterPairs3<2, 0>)));
        storeu(p + 16, _mm_or_si128(_mm_or_si128(from(lo, kScatterPairs3<0, 1>), from(hi, kScatterPairs3<1, 1>)),
                                    from(c2, kScatterPairs3<2, 1>)));
        storeu(p + 32, _mm_or_si128(from(hi, kScatterPairs3<1, 2>), from(c2, kScatterPairs3<2, 2>)));
#endif
    }
}

// ---- Kernel loops (16 pixels a step) ---------------------------------------------

// Forward YCoCg from pixel 0 of the run on; with Delta, `s` holds the plane values
// of the pixel before the run.
template <uint32_t F, bool Delta>
void yCoCgForward16(const uint8_t* in, uint8_t* y, uint8_t* Co, uint8_t* Cg, int n, PlaneState s = {}) {
    constexpr tightFormatLayout L = tightLayouts[F];
    __m128i pY = _mm_set1_epi8(char(s.y)), pCo = _mm_set1_epi8(char(s.co)), pCg = _mm_set1_epi8(char(s.cg));
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i r, g, b, Y, co, cg;
        load16<F>(in + size_t(i) * L.bpp, r, g, b);
        fwdYCoCg16(r, g, b, Y, co, cg);
        if constexpr (Delta) {
            storeu(y + i, _mm_sub_epi8(Y, predecessor(Y, pY)));
            storeu(Co + i, _mm_sub_epi8(co, predecessor(co, pCo)));
            storeu(Cg + i, _mm_sub_epi8(cg, predecessor(cg, pCg)));
            pY = Y;
            pCo = co;
            pCg = cg;
        } else {
            storeu(y + i, Y);
            storeu(Co + i, co);
            storeu(Cg + i, cg);
        }
    }
    if (i == n) return;
    const uint8_t* rest = in + size_t(i) * L.bpp;
    if constexpr (Delta)
        fwdYCoCgDeltaTail(L, rest, y + i, Co + i, Cg + i, n - i, {lastByte(pY), lastByte(pCo), lastByte(pCg)});
    else
        pixel2yCoCgC(tightFormat(F), rest, y + i, Co + i, Cg + i, n - i);
}

// Inverse YCoCg; with Delta, `s` holds the running sums before the run.
template <uint32_t F, bool Delta>
void yCoCgInverse16(uint8_t* out, const uint8_t* y, const uint8_t* Co, const uint8_t* Cg, int n,
                    PlaneState s = {}) {
    constexpr tightFormatLayout L = tightLayouts[F];
    __m128i sY = _mm_set1_epi8(char(s.y)), sCo = _mm_set1_epi8(char(s.co)), sCg = _mm_set1_epi8(char(s.cg));
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i Y = loadu(y + i), co = loadu(Co + i), cg = loadu(Cg + i);
        if constexpr (Delta) {
            Y = _mm_add_epi8(prefix8(Y), sY);
            co = _mm_add_epi8(prefix8(co), sCo);
            cg = _mm_add_epi8(prefix8(cg), sCg);
            sY = broadcast15(Y);
            sCo = broadcast15(co);
            sCg = broadcast15(cg);
        }
        __m128i r, g, b;
        invYCoCg16(Y, co, cg, r, g, b);
        store16<F>(out + size_t(i) * L.bpp, r, g, b);
    }
    if (i == n) return;
    uint8_t* rest = out + size_t(i) * L.bpp;
    if constexpr (Delta)
        invYCoCgDeltaTail(L, rest, y + i, Co + i, Cg + i, n - i, {lastByte(sY), lastByte(sCo), lastByte(sCg)});
    else
        yCoCg2pixelC(tightFormat(F), rest, y + i, Co + i, Cg + i, n - i);
}

template <uint32_t F>
void yCoCgLInverse16(uint8_t* out, const uint8_t* y, const uint8_t* Co, const uint8_t* Cg, int n) {
    constexpr tightFormatLayout L = tightLayouts[F];
    const __m128i zero = _mm_setzero_si128();
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i Y = loadu(y + i), co = loadu(Co + i), cg = loadu(Cg + i);
        __m128i r0, g0, b0, r1, g1, b1;
        invYCoCgL8(_mm_unpacklo_epi8(Y, zero), _mm_unpacklo_epi8(co, zero), _mm_unpacklo_epi8(cg, zero), r0, g0, b0);
        invYCoCgL8(_mm_unpackhi_epi8(Y, zero), _mm_unpackhi_epi8(co, zero), _mm_unpackhi_epi8(cg, zero), r1, g1, b1);
        store16<F>(out + size_t(i) * L.bpp, _mm_packus_epi16(r0, r1), _mm_packus_epi16(g0, g1),
                   _mm_packus_epi16(b0, b1));
    }
    if (i < n) yCoCgL2pixelC(tightFormat(F), out + size_t(i) * L.bpp, y + i, Co + i, Cg + i, n - i);
}

#if defined(__SSSE3__)
// YCoCg-L encoder: 4-byte pixels are gathered straight into 16-bit lanes with the
// tight_lowshuffle / tight_highshuffle masks of each channel offset; 3-byte pixels
// go through byte planes.
template <uint32_t F>
void yCoCgLForward16(const uint8_t* in, uint8_t* y, uint8_t* Co, uint8_t* Cg, int n) {
    constexpr tightFormatLayout L = tightLayouts[F];
    int i = 0;
    if constexpr (L.bpp == 4) {
        auto low = [](int c) { return _mm_load_si128(reinterpret_cast<const __m128i*>(tight_lowshuffle[c])); };
        auto high = [](int c) { return _mm_load_si128(reinterpret_cast<const __m128i*>(tight_highshuffle[c])); };
        const __m128i lr = low(L.roff), lg = low(L.goff), lb = low(L.boff);
        const __m128i hr = high(L.roff), hg = high(L.goff), hb = high(L.boff);
        for (; i + 16 <= n; i += 16) {
            const uint8_t* p = in + size_t(i) * 4;
            const __m128i v0 = loadu(p), v1 = loadu(p + 16), v2 = loadu(p + 32), v3 = loadu(p + 48);
            auto gather = [](__m128i a, __m128i b, __m128i ml, __m128i mh) {
                return _mm_or_si128(_mm_shuffle_epi8(a, ml), _mm_shuffle_epi8(b, mh));
            };
            __m128i Y0, co0, cg0, Y1, co1, cg1;
            fwdYCoCgL8(gather(v0, v1, lr, hr), gather(v0, v1, lg, hg), gather(v0, v1, lb, hb), Y0, co0, cg0);
            fwdYCoCgL8(gather(v2, v3, lr, hr), gather(v2, v3, lg, hg), gather(v2, v3, lb, hb), Y1, co1, cg1);
            storeu(y + i, _mm_packus_epi16(Y0, Y1));
            storeu(Co + i, _mm_packus_epi16(co0, co1));
            storeu(Cg + i, _mm_packus_epi16(cg0, cg1));
        }
    } else {
        const __m128i zero = _mm_setzero_si128();
        for (; i + 16 <= n; i += 16) {
            __m128i r, g, b, Y0, co0, cg0, Y1, co1, cg1;
            load16<F>(in + size_t(i) * 3, r, g, b);
            fwdYCoCgL8(_mm_unpacklo_epi8(r, zero), _mm_unpacklo_epi8(g, zero), _mm_unpacklo_epi8(b, zero), Y0, co0, cg0);
            fwdYCoCgL8(_mm_unpackhi_epi8(r, zero), _mm_unpackhi_epi8(g, zero), _mm_unpackhi_epi8(b, zero), Y1, co1, cg1);
            storeu(y + i, _mm_packus_epi16(Y0, Y1));
            storeu(Co + i, _mm_packus_epi16(co0, co1));
            storeu(Cg + i, _mm_packus_epi16(cg0, cg1));
        }
    }
    if (i < n) pixel2yCoCgLC(tightFormat(F), in + size_t(i) * L.bpp, y + i, Co + i, Cg + i, n - i);
}
#endif

// ---- Entry points shared by the 128-bit kernel files ------------------------------

template <bool Delta>
inline void yCoCgForward128(tightFormat f, const uint8_t* in, uint8_t* y, uint8_t* Co, uint8_t* Cg, int n) {
    if (f >= tightFormatCount || n <= 0) return;
    byFormat(f, [&](auto F) {
        constexpr uint32_t fmt = decltype(F)::value;
        if constexpr (kVectorLayout<fmt>)
            yCoCgForward16<fmt, Delta>(in, y, Co, Cg, n);
        else if constexpr (Delta)
            pixel2yCoCgDeltaC(f, in, y, Co, Cg, n);
        else
            pixel2yCoCgC(f, in, y, Co, Cg, n);
    });
}

template <bool Delta>
inline void yCoCgInverse128(tightFormat f, uint8_t* out, const uint8_t* y, const uint8_t* Co,
                            const uint8_t* Cg, int n) {
    if (f >= tightFormatCount || n <= 0) return;
    byFormat(f, [&](auto F) {
        constexpr uint32_t fmt = decltype(F)::value;
        if constexpr (kVectorLayout<fmt>)
            yCoCgInverse16<fmt, Delta>(out, y, Co, Cg, n);
        else if constexpr (Delta)
            yCoCgDelta2pixelC(f, out, y, Co, Cg, n);
        else
            yCoCg2pixelC(f, out, y, Co, Cg, n);
    });
}

inline void yCoCgLInverse128(tightFormat f, uint8_t* out, const uint8_t* y, const uint8_t* Co,
                             const uint8_t* Cg, int n) {
    if (f >= tightFormatCount || n <= 0) return;
    byFormat(f, [&](auto F) {
        constexpr uint32_t fmt = decltype(F)::value;
        if constexpr (kVectorLayout<fmt>)
            yCoCgLInverse16<fmt>(out, y, Co, Cg, n);
        else
            yCoCgL2pixelC(f, out, y, Co, Cg, n);
    });
}

#if defined(__SSSE3__)
inline void yCoCgLForward128(tightFormat f, const uint8_t* in, uint8_t* y, uint8_t* Co, uint8_t* Cg, int n) {
    if (f >= tightFormatCount || n <= 0) return;
    byFormat(f, [&](auto F) { yCoCgLForward16<decltype(F)::value>(in, y, Co, Cg, n); });
}
#endif

// ---- Prefix sums over N-byte pixels -----------------------------------------------
//
// Each 16-byte step first sums within itself (a few shifts and adds that do not depend
// on the steps before), then adds the carry: per byte, the sum of its lane over all
// earlier steps.  The carry is raised by the step's own last pixel broadcast over its
// lanes, so the only work that one step waits on from the one before is a single add;
// the sums within a step overlap from step to step.

// The 16 bytes of a step summed within the step: byte k holds the sum of bytes
// k, k - N, k - 2N, ... of the step.
template <int N>
inline __m128i stepPrefix(__m128i x) {
    if constexpr (N == 3) {
        x = _mm_add_epi8(x, _mm_slli_si128(x, 3));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 6));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 12));
    } else {
        if constexpr (N == 1) x = _mm_add_epi8(x, _mm_slli_si128(x, 1));
        if constexpr (N <= 2) x = _mm_add_epi8(x, _mm_slli_si128(x, 2));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
    }
    return x;
}

// The last pixel of a step (N = 1, 2 or 4) in every pixel of the vector.
template <int N>
inline __m128i lastPixel(__m128i x) {
#if defined(__SSSE3__)
    if constexpr (N == 1) return _mm_shuffle_epi8(x, _mm_set1_epi8(15));
    if constexpr (N == 2) return _mm_shuffle_epi8(x, _mm_set1_epi16(0x0F0E));
#else
    if constexpr (N == 1) return broadcast15(x);
    if constexpr (N == 2) return _mm_shuffle_epi32(_mm_shufflehi_epi16(x, 0xFF), 0xFF);
#endif
    if constexpr (N == 4) return _mm_shuffle_epi32(x, 0xFF);
}

template <int N>
inline void undelta128(uint8_t* in, size_t n) {
    static_assert(N >= 1 && N <= 4);
    __m128i carry = _mm_setzero_si128();  // each byte: the last sum of its lane so far
    size_t i = 0;
    if constexpr (N != 3) {
        // Four steps at a time: their sums within the four, then the carry.
        for (; i + 64 <= n; i += 64) {
            __m128i a = stepPrefix<N>(loadu(in + i)), b = stepPrefix<N>(loadu(in + i + 16));
            __m128i c = stepPrefix<N>(loadu(in + i + 32)), d = stepPrefix<N>(loadu(in + i + 48));
            b = _mm_add_epi8(b, lastPixel<N>(a));
            d = _mm_add_epi8(d, lastPixel<N>(c));
            const __m128i ab = lastPixel<N>(b);
            c = _mm_add_epi8(c, ab);
            d = _mm_add_epi8(d, ab);
            storeu(in + i, _mm_add_epi8(a, carry));
            storeu(in + i + 16, _mm_add_epi8(b, carry));
            storeu(in + i + 32, _mm_add_epi8(c, carry));
            storeu(in + i + 48, _mm_add_epi8(d, carry));
            carry = _mm_add_epi8(carry, lastPixel<N>(d));
        }
        for (; i + 16 <= n; i += 16) {
            const __m128i x = stepPrefix<N>(loadu(in + i));
            storeu(in + i, _mm_add_epi8(x, carry));
            carry = _mm_add_epi8(carry, lastPixel<N>(x));
        }
    } else {
#if defined(__SSSE3__)
        // 48 bytes (16 pixels) at a time, so that every group starts on lane 0.  Byte
        // k of the carry holds the sum of lane k % 3; the second and third steps of a
        // group start on lanes 1 and 2 and take it turned accordingly.
        const __m128i last = _mm_setr_epi8(13, 14, 15, 13, 14, 15, 13, 14, 15, 13, 14, 15, 13, 14, 15, 13);
        const __m128i from16 = _mm_setr_epi8(1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1);
        const __m128i from32 = _mm_setr_epi8(2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2);
        for (; i + 48 <= n; i += 48) {
            const __m128i a = stepPrefix<3>(loadu(in + i));
            __m128i b = stepPrefix<3>(loadu(in + i + 16)), c = stepPrefix<3>(loadu(in + i + 32));
            // Bytes 13..15 of a step end its lanes in the order the next step starts them.
            b = _mm_add_epi8(b, _mm_shuffle_epi8(a, last));
            c = _mm_add_epi8(c, _mm_shuffle_epi8(b, last));
            storeu(in + i, _mm_add_epi8(a, carry));
            storeu(in + i + 16, _mm_add_epi8(b, _mm_shuffle_epi8(carry, from16)));
            storeu(in + i + 32, _mm_add_epi8(c, _mm_shuffle_epi8(carry, from32)));
            carry = _mm_add_epi8(carry, _mm_shuffle_epi8(c, last));
        }
#else
        // 16 is not a multiple of 3, so the lanes rotate: byte j of the next step
        // continues the lane of byte 13 + j % 3 of this one.
        for (; i + 16 <= n; i += 16) {
            const __m128i x = _mm_add_epi8(stepPrefix<3>(loadu(in + i)), carry);
            storeu(in + i, x);
            __m128i t = _mm_srli_si128(x, 13);
            t = _mm_or_si128(t, _mm_slli_si128(t, 3));
            t = _mm_or_si128(t, _mm_slli_si128(t, 6));
            carry = _mm_or_si128(t, _mm_slli_si128(t, 12));
        }
#endif
    }
    for (i = i < size_t(N) ? size_t(N) : i; i < n; ++i) in[i] = uint8_t(in[i] + in[i - N]);
}

}  // namespace
