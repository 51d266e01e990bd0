// The AVX builds of the one-bit expansion: the SSE4.1 source in the VEX
// (three-operand) encoding; no 256-bit operation is used.
#include "xserver/fb/kpzbltone_simd128.h"

KPZ_BLTONE_128_BUILDS(AVX1)
