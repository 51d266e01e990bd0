// The 32-bit glyph drawer with eight-lane masked stores (AVX2).
#include <immintrin.h>

#include "xserver/fb/kpzglyph.h"

// Takes each row's word eight bits at a time, lowest first, and stores the pixel value only in
// lanes whose bit is set.
void kpzGlyph32AVX2(FbBits* dstLine, FbStride dstStride, int, FbStip* stipple, FbBits fg, int x, int height) {
    const __m256i pixel = _mm256_set1_epi32(int(fg));
    const __m256i lanes = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    FbBits* line = dstLine + x;
    for (; height > 0; height--, line += dstStride) {
        FbStip bits = *stipple++;
        for (FbBits* d = line; bits; bits >>= 8, d += 8) {
            if (!(bits & 255)) continue;
            const __m256i set = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(int(bits & 255)), lanes), lanes);
            // Lanes with a clear mask are neither written nor able to fault, so d may reach past
            // the glyph's right edge.
            _mm256_maskstore_epi32(reinterpret_cast<int*>(d), set, pixel);
        }
    }
}
