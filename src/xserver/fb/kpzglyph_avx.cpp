// The 32-bit glyph drawer with four-lane masked stores (AVX encoding).
#include <immintrin.h>

#include "xserver/fb/kpzglyph.h"

// Spends each row's word four bits at a time from the lowest, turning them into a lane mask; the
// row ends once no set bits remain.
void kpzGlyph32AVX1(FbBits* dstLine, FbStride dstStride, int, FbStip* stipple, FbBits fg, int x, int height) {
    const __m128 pixel = _mm_castsi128_ps(_mm_set1_epi32(int(fg)));
    const __m128i lanes = _mm_setr_epi32(1, 2, 4, 8);
    FbBits* line = dstLine + x;
    for (; height > 0; height--, line += dstStride) {
        FbStip bits = *stipple++;
        for (FbBits* d = line; bits; bits >>= 4, d += 4) {
            if (!(bits & 15)) continue;
            // Bits 0101 leave 1, 0, 4, 0 after the AND, matching lanes 0 and 2 only.
            const __m128i set = _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(int(bits & 15)), lanes), lanes);
            _mm_maskstore_ps(reinterpret_cast<float*>(d), set, pixel);
        }
    }
}
