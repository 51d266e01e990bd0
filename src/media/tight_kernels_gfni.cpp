// GFNI form of the bit-order inversion: one affine transformation over GF(2) per 16
// bytes, in the legacy SSE encoding, so it runs on processors without AVX2.
#include <immintrin.h>

#include "media/tight_kernel_variants.h"

void BitOrderInvertAndCopyGFNI(uint8_t* dst, const uint8_t* src, int nbytes) {
    if (nbytes <= 0) return;
    // Row i of the 8x8 bit matrix selects source bit 7 - i: the bit order reversed.
    const __m128i reverse = _mm_set1_epi64x(0x8040201008040201ll);
    int i = 0;
    for (; i + 16 <= nbytes; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_gf2p8affine_epi64_epi8(x, reverse, 0));
    }
    BitOrderInvertAndCopy64(dst + i, src + i, nbytes - i);  // the last 0..15 bytes
}
