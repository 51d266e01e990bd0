// SSSE3 forms of the tight kernels: byte shuffles (pshufb) for the prefix-sum
// carries, the RGBX / BGRX packing and the packed-RGB expansion.
#include "media/tight_kernel_variants.h"
#include "media/tight_simd128.h"

void tightUndelta1SSSE3(uint8_t* in, size_t inBytes) { undelta128<1>(in, inBytes); }
void tightUndelta2SSSE3(uint8_t* in, size_t inBytes) { undelta128<2>(in, inBytes); }
void tightUndelta3SSSE3(uint8_t* in, size_t inBytes) { undelta128<3>(in, inBytes); }

void pixel2yCoCgLSSSE3(tightFormat format, const uint8_t* in, uint8_t* y, uint8_t* Co, uint8_t* Cg, int pixels) {
    yCoCgLForward128(format, in, y, Co, Cg, pixels);
}

namespace {

// The R, G and B bytes of the four pixels of input vector k (of four) that land in
// output vector j (of three) of packed RGB, at their places there.
constexpr Mask16 compact4(const tightFormatLayout& L, int k, int j) {
    const int off[3] = {L.roff, L.goff, L.boff};
    Mask16 m{};
    for (int t = 0; t < 16; ++t) {
        const int q = 16 * j + t, p = q / 3;
        m.b[t] = p / 4 == k ? uint8_t(4 * (p % 4) + off[q % 3]) : Z;
    }
    return m;
}
template <uint32_t F, int K, int J>
inline constexpr Mask16 kCompact4 = compact4(tightLayouts[F], K, J);

// 16 pixels a step: 64 bytes in, 48 bytes out.  All 64 bytes are read before the
// 48 are written, and the next step reads beyond them, so dst may equal src.
template <uint32_t F, bool Delta>
void toRgb16(uint8_t* dst, const uint8_t* src, uint32_t pixels) {
    constexpr tightFormatLayout L = tightLayouts[F];
    // The previous step's last output vector: its bytes 13-15 are the R, G and B of the
    // pixel before this step.
    __m128i last = _mm_setzero_si128();
    uint32_t i = 0;
    for (; i + 16 <= pixels; i += 16, src += 64, dst += 48) {
        const __m128i v0 = loadu(src), v1 = loadu(src + 16), v2 = loadu(src + 32), v3 = loadu(src + 48);
        // Each output vector takes its bytes from two input vectors, one shuffle each.
        auto part = [](__m128i v, const Mask16& m) { return _mm_shuffle_epi8(v, loadMask(m)); };
        const __m128i o0 = _mm_or_si128(part(v0, kCompact4<F, 0, 0>), part(v1, kCompact4<F, 1, 0>));
        const __m128i o1 = _mm_or_si128(part(v1, kCompact4<F, 1, 1>), part(v2, kCompact4<F, 2, 1>));
        const __m128i o2 = _mm_or_si128(part(v2, kCompact4<F, 2, 2>), part(v3, kCompact4<F, 3, 2>));
        if constexpr (Delta) {
            // Packed, each byte's predecessor is 3 bytes earlier.
            storeu(dst, _mm_sub_epi8(o0, _mm_alignr_epi8(o0, last, 13)));
            storeu(dst + 16, _mm_sub_epi8(o1, _mm_alignr_epi8(o1, o0, 13)));
            storeu(dst + 32, _mm_sub_epi8(o2, _mm_alignr_epi8(o2, o1, 13)));
            last = o2;
        } else {
            storeu(dst, o0);
            storeu(dst + 16, o1);
            storeu(dst + 32, o2);
        }
    }
    if (i == pixels) return;
    if constexpr (Delta) {
        const uint32_t w = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(last, 13)));
        uint8_t pr = uint8_t(w), pg = uint8_t(w >> 8), pb = uint8_t(w >> 16);
        for (; i < pixels; ++i, src += 4, dst += 3) {
            const uint8_t r = src[L.roff], g = src[L.goff], b = src[L.boff];
            dst[0] = uint8_t(r - pr);
            dst[1] = uint8_t(g - pg);
            dst[2] = uint8_t(b - pb);
            pr = r;
            pg = g;
            pb = b;
        }
    } else if constexpr (F == tightRGBX) {
        pixel2rgbRGBX(dst, src, pixels - i);
    } else {
        pixel2rgbBGRX(dst, src, pixels - i);
    }
}

// Place packed R, G, B of four pixels into whole words of layout F, X = 0.
constexpr Mask16 expand4(const tightFormatLayout& L) {
    Mask16 m{};
    for (int p = 0; p < 4; ++p) {
        for (int j = 0; j < 4; ++j) m.b[4 * p + j] = Z;
        m.b[4 * p + L.roff] = uint8_t(3 * p);
        m.b[4 * p + L.goff] = uint8_t(3 * p + 1);
        m.b[4 * p + L.boff] = uint8_t(3 * p + 2);
    }
    return m;
}
template <uint32_t F>
inline constexpr Mask16 kExpand4 = expand4(tightLayouts[F]);

template <uint32_t F>
void rgbToPixel32(uint8_t* dst, const uint8_t* src, unsigned pixels) {
    const __m128i m = loadMask(kExpand4<F>);
    unsigned i = 0;
    for (; i + 16 <= pixels; i += 16, src += 48, dst += 64) {
        const __m128i v0 = loadu(src), v1 = loadu(src + 16), v2 = loadu(src + 32);
        storeu(dst, _mm_shuffle_epi8(v0, m));
        storeu(dst + 16, _mm_shuffle_epi8(_mm_alignr_epi8(v1, v0, 12), m));
        storeu(dst + 32, _mm_shuffle_epi8(_mm_alignr_epi8(v2, v1, 8), m));
        storeu(dst + 48, _mm_shuffle_epi8(_mm_srli_si128(v2, 4), m));
    }
    if (i < pixels)
        tightrgb2pixel32c(tightFormat(F), reinterpret_cast<char*>(dst), reinterpret_cast<const char*>(src), pixels - i);
}

}  // namespace

void pixel2rgbRGBX_ssse3(uint8_t* dst, const uint8_t* src, uint32_t pixels) { toRgb16<tightRGBX, false>(dst, src, pixels); }
void pixel2rgbBGRX_ssse3(uint8_t* dst, const uint8_t* src, uint32_t pixels) { toRgb16<tightBGRX, false>(dst, src, pixels); }
void pixel2rgbdeltaRGBX_ssse3(uint8_t* dst, const uint8_t* src, uint32_t pixels) { toRgb16<tightRGBX, true>(dst, src, pixels); }
void pixel2rgbdeltaBGRX_ssse3(uint8_t* dst, const uint8_t* src, uint32_t pixels) { toRgb16<tightBGRX, true>(dst, src, pixels); }

void tightrgb2pixel32ssse3(tightFormat fmt, char* dst, const char* src, unsigned pixels) {
    auto* out = reinterpret_cast<uint8_t*>(dst);
    const auto* in = reinterpret_cast<const uint8_t*>(src);
    switch (fmt) {
        case tightRGBX: rgbToPixel32<tightRGBX>(out, in, pixels); break;
        case tightBGRX: rgbToPixel32<tightBGRX>(out, in, pixels); break;
        case tightXRGB: rgbToPixel32<tightXRGB>(out, in, pixels); break;
        case tightXBGR: rgbToPixel32<tightXBGR>(out, in, pixels); break;
        default: break;  // 3-byte layouts and values above 5: nothing
    }
}
