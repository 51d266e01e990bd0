// SSE2 forms of the tight kernels (present on every x86-64 processor).  The YCoCg
// kernels vectorise the 4-byte layouts and hand the 3-byte ones to the plain kernel.
#include "media/tight_kernel_variants.h"
#include "media/tight_simd128.h"

// Packs one-byte palette indices into 1, 2 or 4 bits, reverses bit order, and gives the 128-bit
// undelta and YCoCg templates plain entry points. The squish kernels work in place: each step
// loads its whole input before storing a shorter result at a write position that trails the read
// position, and squishTail gets the inputs short of a full step. No kernel here keeps state
// between calls.
void tightSquish1sse(uint8_t* in, size_t inBytes) {
    // Output bytes k*2.. are behind the 16 inputs read at step k, so in place is safe.
    size_t k = 0;
    for (; (k + 1) * 16 <= inBytes; ++k) {
        // Bit 0 of each index moves to the top of its byte, where movemask picks it up.
        const unsigned m = unsigned(_mm_movemask_epi8(_mm_slli_epi16(loadu(in + 16 * k), 7)));
        // The first input lands in the lowest bit: indices 1,0,1,1,0,0,0,0 give 0x0D.
        in[2 * k] = uint8_t(m);
        in[2 * k + 1] = uint8_t(m >> 8);
    }
    squishTail(in + 2 * k, in + 16 * k, inBytes - 16 * k, 1);
}

void tightSquish2sse(uint8_t* in, size_t inBytes) {
    const __m128i lo16 = _mm_set1_epi16(0x00FF), lo32 = _mm_set1_epi32(0xFF);
    size_t k = 0;
    for (; (k + 1) * 16 <= inBytes; ++k) {
        __m128i x = loadu(in + 16 * k);
        // Each byte must be below 4, as higher bits would run into the neighbouring fields.
        x = _mm_and_si128(_mm_or_si128(x, _mm_srli_epi16(x, 6)), lo16);    // i0 | i1 << 2
        // Indices 1, 2, 3, 0 become 1 | 8 | 48 | 0 = 57.
        x = _mm_and_si128(_mm_or_si128(x, _mm_srli_epi32(x, 12)), lo32);   // ... | i2 << 4 | i3 << 6
        // Each 32-bit lane holds 0..255, so neither saturating pack alters it; the low four bytes
        // are the result.
        const uint32_t w = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(x, x), x)));
        std::memcpy(in + 4 * k, &w, 4);
    }
    squishTail(in + 4 * k, in + 16 * k, inBytes - 16 * k, 2);
}

void tightSquish4sse(uint8_t* in, size_t inBytes) {
    const __m128i lo16 = _mm_set1_epi16(0x00FF);
    size_t k = 0;
    for (; (k + 1) * 32 <= inBytes; ++k) {
        const __m128i a = loadu(in + 32 * k), b = loadu(in + 32 * k + 16);
        // Indices must be below 16: 3 then 10 gives 0xA3.
        const __m128i pa = _mm_and_si128(_mm_or_si128(a, _mm_srli_epi16(a, 4)), lo16);
        const __m128i pb = _mm_and_si128(_mm_or_si128(b, _mm_srli_epi16(b, 4)), lo16);
        storeu(in + 16 * k, _mm_packus_epi16(pa, pb));
    }
    squishTail(in + 16 * k, in + 32 * k, inBytes - 32 * k, 4);
}

// The template argument is the pixel size in bytes.
void tightUndelta1SSE2(uint8_t* in, size_t inBytes) { undelta128<1>(in, inBytes); }
void tightUndelta2SSE2(uint8_t* in, size_t inBytes) { undelta128<2>(in, inBytes); }
void tightUndelta3SSE2(uint8_t* in, size_t inBytes) { undelta128<3>(in, inBytes); }
void tightUndelta4SSE2(uint8_t* in, size_t inBytes) { undelta128<4>(in, inBytes); }

void pixel2yCoCgSSE2(tightFormat format, const uint8_t* in, uint8_t* y, uint8_t* Co, uint8_t* Cg, int pixels) {
    // The flag selects the difference form.
    yCoCgForward128<false>(format, in, y, Co, Cg, pixels);
}
void pixel2yCoCgDeltaSSE2(tightFormat format, const uint8_t* in, uint8_t* y, uint8_t* Co, uint8_t* Cg,
                          int pixels) {
    yCoCgForward128<true>(format, in, y, Co, Cg, pixels);
}
void yCoCg2pixelSSE2(tightFormat format, uint8_t* out, const uint8_t* y, const uint8_t* Co, const uint8_t* Cg,
                     int pixels) {
    yCoCgInverse128<false>(format, out, y, Co, Cg, pixels);
}
void yCoCgDelta2pixelSSE2(tightFormat format, uint8_t* out, const uint8_t* y, const uint8_t* Co,
                          const uint8_t* Cg, int pixels) {
    yCoCgInverse128<true>(format, out, y, Co, Cg, pixels);
}
void yCoCgL2pixelSSE2(tightFormat format, uint8_t* out, const uint8_t* y, const uint8_t* Co, const uint8_t* Cg,
                      int pixels) {
    yCoCgLInverse128(format, out, y, Co, Cg, pixels);
}

void BitOrderInvertAndCopySSE2(uint8_t* dst, const uint8_t* src, int nbytes) {
    // Keeps a zero or negative count from reaching the tail call.
    if (nbytes <= 0) return;
    const __m128i m1 = _mm_set1_epi8(0x55), m2 = _mm_set1_epi8(0x33), m4 = _mm_set1_epi8(0x0F);
    int i = 0;
    for (; i + 16 <= nbytes; i += 16) {
        __m128i x = loadu(src + i);
        // SSE2 has no byte shifts, so the masks drop bits that 16-bit shifts would carry between
        // neighbouring bytes. Swapping bits, pairs, then nibbles takes 0x16 through 0x29 and 0x86
        // to 0x68.
        x = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(x, 1), m1), _mm_slli_epi16(_mm_and_si128(x, m1), 1));
        x = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(x, 2), m2), _mm_slli_epi16(_mm_and_si128(x, m2), 2));
        x = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(x, 4), m4), _mm_slli_epi16(_mm_and_si128(x, m4), 4));
        storeu(dst + i, x);
    }
    BitOrderInvertAndCopy64(dst + i, src + i, nbytes - i);
}
