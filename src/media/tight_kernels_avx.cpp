// AVX forms of the YCoCg and YCoCg-L kernels: the 128-bit loops in their VEX
// (three-operand) encoding; no 256-bit operation is used.
#include "media/tight_kernel_variants.h"
#include "media/tight_simd128.h"

// Passes false for the delta switch, so the planes receive the transformed values themselves, byte
// for byte as from pixel2yCoCgC.
void pixel2yCoCgAVX1(tightFormat format, const uint8_t* in, uint8_t* y, uint8_t* Co, uint8_t* Cg, int pixels) {
    yCoCgForward128<false>(format, in, y, Co, Cg, pixels);
}
// Passes true, so the planes receive differences that restart from zero on each call, as in
// pixel2yCoCgDeltaC.
void pixel2yCoCgDeltaAVX1(tightFormat format, const uint8_t* in, uint8_t* y, uint8_t* Co, uint8_t* Cg,
                          int pixels) {
    yCoCgForward128<true>(format, in, y, Co, Cg, pixels);
}
// The shuffle masks that the YCoCg-L encoders read are filled by tightInit, so that must have run
// first.
void pixel2yCoCgLAVX1(tightFormat format, const uint8_t* in, uint8_t* y, uint8_t* Co, uint8_t* Cg, int pixels) {
    yCoCgLForward128(format, in, y, Co, Cg, pixels);
}
void yCoCg2pixelAVX1(tightFormat format, uint8_t* out, const uint8_t* y, const uint8_t* Co, const uint8_t* Cg,
                     int pixels) {
    yCoCgInverse128<false>(format, out, y, Co, Cg, pixels);
}
// Passes true to sum the differences back into plane values before the inverse transform.
void yCoCgDelta2pixelAVX1(tightFormat format, uint8_t* out, const uint8_t* y, const uint8_t* Co,
                          const uint8_t* Cg, int pixels) {
    yCoCgInverse128<true>(format, out, y, Co, Cg, pixels);
}
void yCoCgL2pixelAVX1(tightFormat format, uint8_t* out, const uint8_t* y, const uint8_t* Co, const uint8_t* Cg,
                      int pixels) {
    yCoCgLInverse128(format, out, y, Co, Cg, pixels);
}
