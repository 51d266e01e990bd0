// SSE4.1 forms of the YCoCg encoders and of the difference decoder (all six layouts,
// 16 pixels a step; SSE4.1 implies SSSE3's byte shuffles).
#include "media/tight_kernel_variants.h"
#include "media/tight_simd128.h"

void pixel2yCoCgSSE4(tightFormat format, const uint8_t* in, uint8_t* y, uint8_t* Co, uint8_t* Cg, int pixels) {
    yCoCgForward128<false>(format, in, y, Co, Cg, pixels);
}
void pixel2yCoCgDeltaSSE4(tightFormat format, const uint8_t* in, uint8_t* y, uint8_t* Co, uint8_t* Cg,
                          int pixels) {
    yCoCgForward128<true>(format, in, y, Co, Cg, pixels);
}
void yCoCgDelta2pixelSSE4(tightFormat format, uint8_t* out, const uint8_t* y, const uint8_t* Co,
                          const uint8_t* Cg, int pixels) {
    yCoCgInverse128<true>(format, out, y, Co, Cg, pixels);
}
