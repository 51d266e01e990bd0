// The AVX builds of the stipple fills: the SSE4.1 source in the VEX (three-operand)
// encoding; no 256-bit operation is used.
#include "xserver/fb/kpzstipple_simd128.h"

KPZ_STIPPLE_128_BUILDS(AVX1)
