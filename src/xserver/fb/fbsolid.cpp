// Solid fills of a run of bits in every row: the 32-bit form four pixels a store (or
// the AVX2 build eight a store when the feature mask allows it), other pixel sizes a
// word at a time with masked edges.
#include <emmintrin.h>

#include <cstring>

#include "xserver/fb/fb.h"
#include "xserver/fb/kpzkernels.h"

namespace {

// A partial word under mask m.  With and = 0 and an edge on byte boundaries the
// covered bytes are stored without reading the word.
inline void solidEdge(FbBits* d, FbBits m, FbBits and_, FbBits xor_) {
    if (!and_) {
        const int lo = __builtin_ctz(m), hi = FB_UNIT - __builtin_clz(m);
        if (!(lo & 7) && !(hi & 7)) {
            memcpy(reinterpret_cast<char*>(d) + lo / 8, reinterpret_cast<const char*>(&xor_) + lo / 8,
                   size_t(hi - lo) / 8);
            return;
        }
    }
    *d = (*d & (and_ | ~m)) ^ (xor_ & m);
}

}  // namespace

void fbSolid32(FbBits* dst, FbStride dstStride, int dstX, int width, int height, FbBits and_, FbBits xor_) {
    dst += dstX >> FB_SHIFT;
    const int n = width >> FB_SHIFT;
    const __m128i vand = _mm_set1_epi32(int(and_)), vxor = _mm_set1_epi32(int(xor_));
    for (; height > 0; height--, dst += dstStride) {
        FbBits* d = dst;
        int left = n;
        if (!and_) {
            if (left >= 4)
                for (; left >= 4; left -= 4, d += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(d), vxor);
            for (; left > 0; left--) *d++ = xor_;
        } else {
            if (left >= 4)
                for (; left >= 4; left -= 4, d += 4) {
                    __m128i* p = reinterpret_cast<__m128i*>(d);
                    _mm_storeu_si128(p, _mm_xor_si128(_mm_and_si128(_mm_loadu_si128(p), vand), vxor));
                }
            for (; left > 0; left--, d++) *d = (*d & and_) ^ xor_;
        }
    }
}

void fbSolid(FbBits* dst, FbStride dstStride, int dstX, int bpp, int width, int height, FbBits and_, FbBits xor_) {
    if (bpp == 32) {
        fbSolid32Choice()(dst, dstStride, dstX, width, height, and_, xor_);
        return;
    }
    dst += dstX >> FB_SHIFT;
    const FbEdgeMasks m = FbMaskBits(dstX & FB_MASK, width);
    for (; height > 0; height--, dst += dstStride) {
        FbBits* d = dst;
        if (m.start) solidEdge(d++, m.start, and_, xor_);
        int n = m.middle;
        if (!and_) {
            for (; n > 0; n--) *d++ = xor_;
        } else {
            for (; n > 0; n--, d++) *d = (*d & and_) ^ xor_;
        }
        if (m.end) solidEdge(d, m.end, and_, xor_);
    }
}
