// The 32-bit solid fill with 256-bit stores: blocks of 8 pixels, one block of 4 when
// the destination is read anyway (and != 0), then single pixels.  A pure store
// (and = 0) never reads the destination.
#include <immintrin.h>

#include "xserver/fb/kpzkernels.h"

void fbSolid32AVX2(FbBits* dst, FbStride dstStride, int dstX, int width, int height, FbBits and_, FbBits xor_) {
    dst += dstX >> FB_SHIFT;
    const int n = width >> FB_SHIFT;
    const __m256i vand = _mm256_set1_epi32(int(and_)), vxor = _mm256_set1_epi32(int(xor_));
    for (; height > 0; height--, dst += dstStride) {
        FbBits* d = dst;
        int left = n;
        if (!and_) {
            for (; left >= 8; left -= 8, d += 8) _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), vxor);
            for (; left > 0; left--) *d++ = xor_;
            continue;
        }
        for (; left >= 8; left -= 8, d += 8) {
            __m256i* p = reinterpret_cast<__m256i*>(d);
            _mm256_storeu_si256(p, _mm256_xor_si256(_mm256_and_si256(_mm256_loadu_si256(p), vand), vxor));
        }
        if (left >= 4) {
            __m128i* p = reinterpret_cast<__m128i*>(d);
            _mm_storeu_si128(p, _mm_xor_si128(_mm_and_si128(_mm_loadu_si128(p), _mm256_castsi256_si128(vand)),
                                              _mm256_castsi256_si128(vxor)));
            left -= 4;
            d += 4;
        }
        for (; left > 0; left--, d++) *d = (*d & and_) ^ xor_;
    }
}
