// AVX2 forms of the tight kernels, 32 pixels, indices or bytes a step, on 256-bit
// vectors for the 3- and 4-byte layouts alike; the last 0..31 pixels of a run go
// through the 128-bit loops (compiled here in their VEX form).
#include <immintrin.h>

#include "media/tight_kernel_variants.h"
#include "media/tight_simd128.h"
#include "media/tight_simd256.h"

namespace {

inline __m256i both(__m128i m) { return _mm256_broadcastsi128_si256(m); }

// Pack results of 128-bit halves back into pixel order: dwords 0,4,1,5,2,6,3,7.
inline __m256i interleaveDwords() { return _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7); }

inline __m256i half8x(__m256i x) { return _mm256_and_si256(_mm256_srli_epi16(x, 1), _mm256_set1_epi8(0x7F)); }

// [prev[31], cur[0..30]].
inline __m256i predecessor256(__m256i cur, __m256i prev) {
    return _mm256_alignr_epi8(cur, _mm256_permute2x128_si256(prev, cur, 0x21), 15);
}
inline void fwdYCoCg32(__m256i r, __m256i g, __m256i b, __m256i& Y, __m256i& co, __m256i& cg) {
    co = _mm256_sub_epi8(b, r);
    const __m256i t = _mm256_add_epi8(r, half8x(co));
    cg = _mm256_sub_epi8(t, g);
    Y = _mm256_add_epi8(g, half8x(cg));
}
inline void fwdYCoCgL16(__m256i R, __m256i G, __m256i B, __m256i& Y, __m256i& Co, __m256i& Cg) {
    const __m256i bias = _mm256_set1_epi16(128);
    const __m256i co = _mm256_srai_epi16(_mm256_sub_epi16(R, G), 1);
    const __m256i t = _mm256_add_epi16(G, co);
    const __m256i cg = _mm256_srai_epi16(_mm256_sub_epi16(B, t), 1);
    Y = _mm256_add_epi16(t, cg);
    Co = _mm256_add_epi16(co, bias);
    Cg = _mm256_add_epi16(cg, bias);
}
inline void invYCoCgL16(__m256i Y, __m256i Co, __m256i Cg, __m256i& R, __m256i& G, __m256i& B) {
    const __m256i bias = _mm256_set1_epi16(128);
    const __m256i co = _mm256_sub_epi16(Co, bias);
    const __m256i cg = _mm256_sub_epi16(Cg, bias);
    const __m256i t = _mm256_sub_epi16(Y, cg);
    R = _mm256_add_epi16(t, co);
    G = _mm256_sub_epi16(t, co);
    B = _mm256_add_epi16(Y, cg);
}

// 32 pixels of 4-byte layout F into R, G and B planes.
template <uint32_t F>
inline void load32(const uint8_t* p, __m256i& r, __m256i& g, __m256i& b) {
    const __m256i m = both(loadMask(kGroup4<F>));
    const __m256i order = interleaveDwords();
    // Per vector of 8 pixels: quadwords R, G, B, 0.
    auto group = [&](int k) { return _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(loadu256(p + 32 * k), m), order); };
    const __m256i a = group(0), bb = group(1), c = group(2), d = group(3);
    const __m256i rbAB = _mm256_unpacklo_epi64(a, bb), g0AB = _mm256_unpackhi_epi64(a, bb);
    const __m256i rbCD = _mm256_unpacklo_epi64(c, d), g0CD = _mm256_unpackhi_epi64(c, d);
    r = _mm256_permute2x128_si256(rbAB, rbCD, 0x20);
    b = _mm256_permute2x128_si256(rbAB, rbCD, 0x31);
    g = _mm256_permute2x128_si256(g0AB, g0CD, 0x20);
}

// R, G and B planes into 32 pixels of 4-byte layout F (X bytes 0).
template <uint32_t F>
inline void store32(uint8_t* p, __m256i r, __m256i g, __m256i b) {
    constexpr tightFormatLayout L = tightLayouts[F];
    const __m256i zero = _mm256_setzero_si256();
    auto at = [&](int off) { return off == L.roff ? r : off == L.goff ? g : off == L.boff ? b : zero; };
    const __m256i c0 = at(0), c1 = at(1), c2 = at(2), c3 = at(3);
    const __m256i lo01 = _mm256_unpacklo_epi8(c0, c1), hi01 = _mm256_unpackhi_epi8(c0, c1);
    const __m256i lo23 = _mm256_unpacklo_epi8(c2, c3), hi23 = _mm256_unpackhi_epi8(c2, c3);
    // Halves hold pixels 0-3|16-19, 4-7|20-23, 8-11|24-27, 12-15|28-31.
    const __m256i o0 = _mm256_unpacklo_epi16(lo01, lo23), o1 = _mm256_unpackhi_epi16(lo01, lo23);
    const __m256i o2 = _mm256_unpacklo_epi16(hi01, hi23), o3 = _mm256_unpackhi_epi16(hi01, hi23);
    storeu256(p, _mm256_permute2x128_si256(o0, o1, 0x20));
    storeu256(p + 32, _mm256_permute2x128_si256(o2, o3, 0x20));
    storeu256(p + 64, _mm256_permute2x128_si256(o0, o1, 0x31));
    storeu256(p + 96, _mm256_permute2x128_si256(o2, o3, 0x31));
}

// 32 pixels of 3-byte layout F (96 bytes) into R, G and B planes.  The low halves
// take pixels 0-15 (bytes 0-47) and the high halves pixels 16-31 (bytes 48-95), so
// each half gathers its planes with the 128-bit masks and the planes come out in
// pixel order.
template <uint32_t F>
inline void load96(const uint8_t* p, __m256i& r, __m256i& g, __m256i& b) {
    constexpr tightFormatLayout L = tightLayouts[F];
    static_assert(L.bpp == 3, "3-byte layouts only");
    auto pair = [&](int k) { return _mm256_inserti128_si256(_mm256_castsi128_si256(loadu(p + 16 * k)), loadu(p + 48 + 16 * k), 1); };
    const __m256i v0 = pair(0), v1 = pair(1), v2 = pair(2);
    auto plane = [&](auto off) {
        constexpr int o = decltype(off)::value;
        return _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(v0, both(loadMask(kGather3<o, 0>))),
                                               _mm256_shuffle_epi8(v1, both(loadMask(kGather3<o, 1>)))),
                               _mm256_shuffle_epi8(v2, both(loadMask(kGather3<o, 2>))));
    };
    r = plane(std::integral_constant<int, L.roff>{});
    g = plane(std::integral_constant<int, L.goff>{});
    b = plane(std::integral_constant<int, L.boff>{});
}

// 32 pixels of layout F, 3 or 4 bytes, into R, G and B planes in pixel order.
template <uint32_t F>
inline void loadPixels32(const uint8_t* p, __m256i& r, __m256i& g, __m256i& b) {
    if constexpr (tightLayouts[F].bpp == 4)
        load32<F>(p, r, g, b);
    else
        load96<F>(p, r, g, b);
}

// R, G and B planes of 32 pixels (pixels 0-15 in the low halves, 16-31 in the high
// ones) into 96 bytes of 3-byte layout F.  Each half scatters its sixteen pixels into
// three 16-byte blocks; the blocks are then put in order.
template <uint32_t F>
inline void store96(uint8_t* p, __m256i r, __m256i g, __m256i b) {
    constexpr tightFormatLayout L = tightLayouts[F];
    static_assert(L.bpp == 3, "3-byte layouts only");
    auto at = [&](int off) { return off == L.roff ? r : off == L.goff ? g : b; };
    // Channel bytes 0 and 1 interleaved into pairs first, as in the 128-bit form.
    const __m256i lo = _mm256_unpacklo_epi8(at(0), at(1)), hi = _mm256_unpackhi_epi8(at(0), at(1)), c2 = at(2);
    auto from = [](__m256i v, const Mask16& m) { return _mm256_shuffle_epi8(v, both(loadMask(m))); };
    // Block k of pixels 0-15 in the low half, of pixels 16-31 in the high half.
    const __m256i o0 = _mm256_or_si256(from(lo, kScatterPairs3<0, 0>), from(c2, kScatterPairs3<2, 0>));
    const __m256i o1 = _mm256_or_si256(_mm256_or_si256(from(lo, kScatterPairs3<0, 1>), from(hi, kScatterPairs3<1, 1>)),
                                       from(c2, kScatterPairs3<2, 1>));
    const __m256i o2 = _mm256_or_si256(from(hi, kScatterPairs3<1, 2>), from(c2, kScatterPairs3<2, 2>));
    storeu256(p, _mm256_permute2x128_si256(o0, o1, 0x20));
    storeu256(p + 32, _mm256_permute2x128_si256(o2, o0, 0x30));
    storeu256(p + 64, _mm256_permute2x128_si256(o1, o2, 0x31));
}

// R, G and B planes in pixel order into 32 pixels of layout F, 3 or 4 bytes.
template <uint32_t F>
inline void storePixels32(uint8_t* p, __m256i r, __m256i g, __m256i b) {
    if constexpr (tightLayouts[F].bpp == 4)
        store32<F>(p, r, g, b);
    else
        store96<F>(p, r, g, b);
}

template <uint32_t F, bool Delta>
void yCoCgForward32(const uint8_t* in, uint8_t* y, uint8_t* Co, uint8_t* Cg, int n) {
    __m256i pY = _mm256_setzero_si256(), pCo = pY, pCg = pY;
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256i r, g, b, Y, co, cg;
        loadPixels32<F>(in + size_t(i) * tightLayouts[F].bpp, r, g, b);
        fwdYCoCg32(r, g, b, Y, co, cg);
        if constexpr (Delta) {
            storeu256(y + i, _mm256_sub_epi8(Y, predecessor256(Y, pY)));
            storeu256(Co + i, _mm256_sub_epi8(co, predecessor256(co, pCo)));
            storeu256(Cg + i, _mm256_sub_epi8(cg, predecessor256(cg, pCg)));
            pY = Y;
            pCo = co;
            pCg = cg;
        } else {
            storeu256(y + i, Y);
            storeu256(Co + i, co);
            storeu256(Cg + i, cg);
        }
    }
    if (i < n)
        yCoCgForward16<F, Delta>(in + size_t(i) * tightLayouts[F].bpp, y + i, Co + i, Cg + i, n - i,
                                 {lastByte256(pY), lastByte256(pCo), lastByte256(pCg)});
}

// Running sums of 32 bytes in lanes of N bytes (N = 1, 2 or 4: byte k adds to byte
// k + N) after `carry` (each lane's sum so far, in every byte of that lane), which is
// raised by their totals.  Each 128-bit half is summed within itself first: within
// each 64-bit word by shifts (single bytes: by the multiply below), then the low
// word's last pixel is added to every pixel of the high word.  Then the low half's
// last pixel goes into the high half and the carry into both.  The carry is raised by
// the last pixels of the two halves, worked out beside the sums, so one call waits on
// the one before for a single add.
template <int N>
constexpr Mask16 lastPixelOf(int from, int to) {
    Mask16 m{};
    for (int t = 0; t < 16; ++t) m.b[t] = t >= from ? uint8_t(to - N + t % N) : Z;
    return m;
}
// Byte sums within each 64-bit word: pairs by a 16-bit multiply by 0x0101 (the high
// byte gets the low one added), then each upper pair of a 4-byte group and each upper
// group of a word takes the last byte before it.  The multiplier is hidden from the
// optimiser, which would turn the multiply back into a shift and an add.
inline __m256i wordPrefix1(__m256i x) {
    static constexpr Mask16 pairs = {{Z, Z, 1, 1, Z, Z, 5, 5, Z, Z, 9, 9, Z, Z, 13, 13}};
    static constexpr Mask16 quads = {{Z, Z, Z, Z, 3, 3, 3, 3, Z, Z, Z, Z, 11, 11, 11, 11}};
    __m256i byte01 = _mm256_set1_epi16(0x0101);
    asm("" : "+x"(byte01));
    x = _mm256_mullo_epi16(x, byte01);
    x = _mm256_add_epi8(x, _mm256_shuffle_epi8(x, both(loadMask(pairs))));
    return _mm256_add_epi8(x, _mm256_shuffle_epi8(x, both(loadMask(quads))));
}

template <int N>
inline __m256i runningSumN(__m256i x, __m256i& carry) {
    static_assert(N == 1 || N == 2 || N == 4);
    static constexpr Mask16 lowWordLast = lastPixelOf<N>(8, 8);
    static constexpr Mask16 halfLast = lastPixelOf<N>(0, 16);
    if constexpr (N == 1) {
        x = wordPrefix1(x);
    } else {
        if constexpr (N == 2) x = _mm256_add_epi8(x, _mm256_slli_epi64(x, 16));
        x = _mm256_add_epi8(x, _mm256_slli_epi64(x, 32));
    }
    x = _mm256_add_epi8(x, _mm256_shuffle_epi8(x, both(loadMask(lowWordLast))));
    const __m256i t = _mm256_shuffle_epi8(x, both(loadMask(halfLast)));  // each half's last pixel in all of it
    x = _mm256_add_epi8(_mm256_add_epi8(x, carry), _mm256_permute2x128_si256(t, t, 0x08));
    carry = _mm256_add_epi8(carry, _mm256_add_epi8(t, _mm256_permute2x128_si256(t, t, 0x01)));
    return x;
}
// Running byte sums for the delta decoder, whose three plane sums run side by side:
// the carry is taken from the step's last output byte (a shuffle and a lane permute
// after the adds), one operation less than raising it beside the sums; the chains of
// the three planes overlap.
inline __m256i runningSum(__m256i x, __m256i& carry) {
    static constexpr Mask16 lowWordLast = lastPixelOf<1>(8, 8);
    const __m256i last = _mm256_set1_epi8(15);
    x = wordPrefix1(x);
    x = _mm256_add_epi8(x, _mm256_shuffle_epi8(x, both(loadMask(lowWordLast))));
    const __m256i t = _mm256_shuffle_epi8(x, last);  // each half's last byte in all of it
    x = _mm256_add_epi8(_mm256_add_epi8(x, carry), _mm256_permute2x128_si256(t, t, 0x08));
    const __m256i end = _mm256_shuffle_epi8(x, last);
    carry = _mm256_permute2x128_si256(end, end, 0x11);
    return x;
}

template <int N>
void undelta256(uint8_t* in, size_t inBytes) {
    __m256i carry = _mm256_setzero_si256();
    size_t i = 0;
    // Two steps at a time: the second one's sums are worked out beside the first's.
    for (; i + 64 <= inBytes; i += 64) {
        const __m256i a = loadu256(in + i), b = loadu256(in + i + 32);
        storeu256(in + i, runningSumN<N>(a, carry));
        storeu256(in + i + 32, runningSumN<N>(b, carry));
    }
    for (; i + 32 <= inBytes; i += 32) storeu256(in + i, runningSumN<N>(loadu256(in + i), carry));
    for (i = i < N ? N : i; i < inBytes; ++i) in[i] = uint8_t(in[i] + in[i - N]);
}

// Lanes of 3 bytes: 96 bytes (32 pixels) a group, so that every group starts on lane 0;
// the group's second and third vectors start on lanes 2 and 1.  Within each 128-bit
// half the sums come from byte shifts of 3, 6 and 12; the low half's last pixel (bytes
// 13..15, lanes 1, 2, 0 of the half) goes into the high half, whose bytes start on
// lane 1 of it.
inline __m256i prefix3(__m256i x) {
    static constexpr Mask16 last = {{13, 14, 15, 13, 14, 15, 13, 14, 15, 13, 14, 15, 13, 14, 15, 13}};
    x = _mm256_add_epi8(x, _mm256_slli_si256(x, 3));
    x = _mm256_add_epi8(x, _mm256_slli_si256(x, 6));
    x = _mm256_add_epi8(x, _mm256_slli_si256(x, 12));
    const __m256i lowLast = _mm256_shuffle_epi8(x, both(loadMask(last)));
    return _mm256_add_epi8(x, _mm256_permute2x128_si256(lowLast, lowLast, 0x08));
}

// The lane of byte k of a vector that starts on lane s, as an index into bytes 0..2.
constexpr Mask16 lanesFrom(int s, int half) {
    Mask16 m{};
    for (int t = 0; t < 16; ++t) m.b[t] = uint8_t((s + 16 * half + t) % 3);
    return m;
}
inline __m256i lanesFrom256(int s) {
    const Mask16 lo = lanesFrom(s, 0), hi = lanesFrom(s, 1);
    return _mm256_setr_m128i(loadMask(lo), loadMask(hi));
}

// Per-lane sums travel as bytes 0..2 (lanes 0, 1, 2) of both halves.  A group's three
// vectors are summed within the group first, away from the carry; the carry then adds
// to all three and takes the group's end: one add a group on the carry's chain.
void undelta256x3(uint8_t* in, size_t inBytes) {
    const __m256i from0 = lanesFrom256(0), from2 = lanesFrom256(2), from1 = lanesFrom256(1);
    // Bytes 29..31 (13..15 of the high half) of a vector that starts on lane s are
    // lanes s + 2, s, s + 1: each mask puts lanes 0, 1, 2 into bytes 0..2.
    static constexpr Mask16 endFrom0 = {{14, 15, 13, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z}};
    static constexpr Mask16 endFrom2 = {{15, 13, 14, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z}};
    static constexpr Mask16 endFrom1 = {{13, 14, 15, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z}};
    auto ends = [](__m256i v, const Mask16& m) {
        return _mm256_shuffle_epi8(_mm256_permute2x128_si256(v, v, 0x11), both(loadMask(m)));
    };
    __m256i sums = _mm256_setzero_si256();
    size_t i = 0;
    for (; i + 96 <= inBytes; i += 96) {
        const __m256i a = prefix3(loadu256(in + i));
        const __m256i b = _mm256_add_epi8(prefix3(loadu256(in + i + 32)), _mm256_shuffle_epi8(ends(a, endFrom0), from2));
        const __m256i c = _mm256_add_epi8(prefix3(loadu256(in + i + 64)), _mm256_shuffle_epi8(ends(b, endFrom2), from1));
        storeu256(in + i, _mm256_add_epi8(a, _mm256_shuffle_epi8(sums, from0)));
        storeu256(in + i + 32, _mm256_add_epi8(b, _mm256_shuffle_epi8(sums, from2)));
        storeu256(in + i + 64, _mm256_add_epi8(c, _mm256_shuffle_epi8(sums, from1)));
        sums = _mm256_add_epi8(sums, ends(c, endFrom1));
    }
    for (i = i < 3 ? 3 : i; i < inBytes; ++i) in[i] = uint8_t(in[i] + in[i - 3]);
}

// YCoCg-L encoder.  4-byte pixels: channels gathered straight into 16-bit lanes with
// the shared shuffle masks (each 128-bit half takes four pixels of one vector).
// 3-byte pixels go through byte planes; widening and packing within the same halves
// keeps the pixel order.
template <uint32_t F>
void yCoCgLForward32(const uint8_t* in, uint8_t* y, uint8_t* Co, uint8_t* Cg, int n) {
    constexpr tightFormatLayout L = tightLayouts[F];
    int i = 0;
    if constexpr (L.bpp == 4) {
        auto low = [](int c) { return both(_mm_load_si128(reinterpret_cast<const __m128i*>(tight_lowshuffle[c]))); };
        auto high = [](int c) { return both(_mm_load_si128(reinterpret_cast<const __m128i*>(tight_highshuffle[c]))); };
        const __m256i lr = low(L.roff), lg = low(L.goff), lb = low(L.boff);
        const __m256i hr = high(L.roff), hg = high(L.goff), hb = high(L.boff);
        const __m256i order = interleaveDwords();
        for (; i + 32 <= n; i += 32) {
            const uint8_t* p = in + size_t(i) * 4;
            const __m256i v0 = loadu256(p), v1 = loadu256(p + 32), v2 = loadu256(p + 64), v3 = loadu256(p + 96);
            auto gather = [](__m256i a, __m256i b, __m256i ml, __m256i mh) {
                return _mm256_or_si256(_mm256_shuffle_epi8(a, ml), _mm256_shuffle_epi8(b, mh));
            };
            // 16-bit lanes of pixels 0-3, 8-11 | 4-7, 12-15 (and 16.. for the second pair).
            __m256i Y0, co0, cg0, Y1, co1, cg1;
            fwdYCoCgL16(gather(v0, v1, lr, hr), gather(v0, v1, lg, hg), gather(v0, v1, lb, hb), Y0, co0, cg0);
            fwdYCoCgL16(gather(v2, v3, lr, hr), gather(v2, v3, lg, hg), gather(v2, v3, lb, hb), Y1, co1, cg1);
            auto pack = [&](__m256i a, __m256i b) { return _mm256_permutevar8x32_epi32(_mm256_packus_epi16(a, b), order); };
            storeu256(y + i, pack(Y0, Y1));
            storeu256(Co + i, pack(co0, co1));
            storeu256(Cg + i, pack(cg0, cg1));
        }
    } else {
        const __m256i zero = _mm256_setzero_si256();
        for (; i + 32 <= n; i += 32) {
            __m256i r, g, b, Y0, co0, cg0, Y1, co1, cg1;
            load96<F>(in + size_t(i) * 3, r, g, b);
            fwdYCoCgL16(_mm256_unpacklo_epi8(r, zero), _mm256_unpacklo_epi8(g, zero), _mm256_unpacklo_epi8(b, zero),
                        Y0, co0, cg0);
            fwdYCoCgL16(_mm256_unpackhi_epi8(r, zero), _mm256_unpackhi_epi8(g, zero), _mm256_unpackhi_epi8(b, zero),
                        Y1, co1, cg1);
            storeu256(y + i, _mm256_packus_epi16(Y0, Y1));
            storeu256(Co + i, _mm256_packus_epi16(co0, co1));
            storeu256(Cg + i, _mm256_packus_epi16(cg0, cg1));
        }
    }
    if (i < n) yCoCgLForward16<F>(in + size_t(i) * L.bpp, y + i, Co + i, Cg + i, n - i);
}

template <uint32_t F>
void yCoCgLInverse32(uint8_t* out, const uint8_t* y, const uint8_t* Co, const uint8_t* Cg, int n) {
    const __m256i zero = _mm256_setzero_si256();
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i Y = loadu256(y + i), co = loadu256(Co + i), cg = loadu256(Cg + i);
        __m256i r0, g0, b0, r1, g1, b1;
        invYCoCgL16(_mm256_unpacklo_epi8(Y, zero), _mm256_unpacklo_epi8(co, zero), _mm256_unpacklo_epi8(cg, zero),
                    r0, g0, b0);
        invYCoCgL16(_mm256_unpackhi_epi8(Y, zero), _mm256_unpackhi_epi8(co, zero), _mm256_unpackhi_epi8(cg, zero),
                    r1, g1, b1);
        // Unpacking and packing within the same halves keeps the pixel order.
        storePixels32<F>(out + size_t(i) * tightLayouts[F].bpp, _mm256_packus_epi16(r0, r1),
                         _mm256_packus_epi16(g0, g1), _mm256_packus_epi16(b0, b1));
    }
    if (i < n) yCoCgLInverse16<F>(out + size_t(i) * tightLayouts[F].bpp, y + i, Co + i, Cg + i, n - i);
}

}  // namespace

void tightSquish1avx(uint8_t* in, size_t inBytes) {
    size_t k = 0;
    for (; (k + 1) * 32 <= inBytes; ++k) {
        const uint32_t m = uint32_t(_mm256_movemask_epi8(_mm256_slli_epi16(loadu256(in + 32 * k), 7)));
        std::memcpy(in + 4 * k, &m, 4);
    }
    squishTail(in + 4 * k, in + 32 * k, inBytes - 32 * k, 1);
}

void tightSquish2avx(uint8_t* in, size_t inBytes) {
    const __m256i lo16 = _mm256_set1_epi16(0x00FF), lo32 = _mm256_set1_epi32(0xFF);
    const __m256i firsts = _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0);
    size_t k = 0;
    for (; (k + 1) * 32 <= inBytes; ++k) {
        __m256i x = loadu256(in + 32 * k);
        x = _mm256_and_si256(_mm256_or_si256(x, _mm256_srli_epi16(x, 6)), lo16);
        x = _mm256_and_si256(_mm256_or_si256(x, _mm256_srli_epi32(x, 12)), lo32);
        // Each half packs its four result bytes into its dword 0.
        x = _mm256_packus_epi16(_mm256_packs_epi32(x, x), x);
        x = _mm256_permutevar8x32_epi32(x, firsts);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(in + 8 * k), _mm256_castsi256_si128(x));
    }
    squishTail(in + 8 * k, in + 32 * k, inBytes - 32 * k, 2);
}

void tightUndelta1AVX2(uint8_t* in, size_t inBytes) { undelta256<1>(in, inBytes); }
void tightUndelta2AVX2(uint8_t* in, size_t inBytes) { undelta256<2>(in, inBytes); }
void tightUndelta3AVX2(uint8_t* in, size_t inBytes) { undelta256x3(in, inBytes); }
void tightUndelta4AVX2(uint8_t* in, size_t inBytes) { undelta256<4>(in, inBytes); }

void pixel2yCoCgAVX2(tightFormat format, const uint8_t* in, uint8_t* y, uint8_t* Co, uint8_t* Cg, int pixels) {
    if (pixels <= 0) return;
    byFormat(format, [&](auto F) {
        constexpr uint32_t f = decltype(F)::value;
        yCoCgForward32<f, false>(in, y, Co, Cg, pixels);
    });
}

void pixel2yCoCgDeltaAVX2(tightFormat format, const uint8_t* in, uint8_t* y, uint8_t* Co, uint8_t* Cg,
                          int pixels) {
    if (pixels <= 0) return;
    byFormat(format, [&](auto F) {
        constexpr uint32_t f = decltype(F)::value;
        yCoCgForward32<f, true>(in, y, Co, Cg, pixels);
    });
}

void pixel2yCoCgLAVX2(tightFormat format, const uint8_t* in, uint8_t* y, uint8_t* Co, uint8_t* Cg, int pixels) {
    if (pixels <= 0) return;
    byFormat(format, [&](auto F) {
        constexpr uint32_t f = decltype(F)::value;
        yCoCgLForward32<f>(in, y, Co, Cg, pixels);
    });
}

void yCoCgDelta2pixelAVX2(tightFormat format, uint8_t* out, const uint8_t* y, const uint8_t* Co,
                          const uint8_t* Cg, int pixels) {
    if (pixels <= 0) return;
    byFormat(format, [&](auto F) {
        constexpr uint32_t f = decltype(F)::value;
        yCoCgDeltaInverse256<f>(
            out, y, Co, Cg, pixels, [](__m256i x, __m256i& state) { return runningSum(x, state); },
            [](uint8_t* p, __m256i r, __m256i g, __m256i b) { storePixels32<f>(p, r, g, b); });
    });
}

void yCoCgL2pixelAVX2(tightFormat format, uint8_t* out, const uint8_t* y, const uint8_t* Co, const uint8_t* Cg,
                      int pixels) {
    if (pixels <= 0) return;
    byFormat(format, [&](auto F) {
        constexpr uint32_t f = decltype(F)::value;
        yCoCgLInverse32<f>(out, y, Co, Cg, pixels);
    });
}

void BitOrderInvertAndCopyAVX2(uint8_t* dst, const uint8_t* src, int nbytes) {
    if (nbytes <= 0) return;
    // Reversed nibbles: looked up for the high nibble (result in the low nibble) and
    // for the low nibble (result in the high nibble).
    const __m256i revHigh = both(_mm_setr_epi8(0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15));
    const __m256i revLow = both(_mm_setr_epi8(0x00, char(0x80), 0x40, char(0xC0), 0x20, char(0xA0), 0x60, char(0xE0),
                                              0x10, char(0x90), 0x50, char(0xD0), 0x30, char(0xB0), 0x70, char(0xF0)));
    const __m256i nib = _mm256_set1_epi8(0x0F);
    int i = 0;
    for (; i + 32 <= nbytes; i += 32) {
        const __m256i x = loadu256(src + i);
        const __m256i lo = _mm256_and_si256(x, nib), hi = _mm256_and_si256(_mm256_srli_epi16(x, 4), nib);
        storeu256(dst + i, _mm256_or_si256(_mm256_shuffle_epi8(revLow, lo), _mm256_shuffle_epi8(revHigh, hi)));
    }
    BitOrderInvertAndCopy64(dst + i, src + i, nbytes - i);
}
