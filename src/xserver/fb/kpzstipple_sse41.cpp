// The SSE4.1 builds of the stipple fills: four 32-bit lanes or 16/8/4 byte lanes a
// step, blended by the lane masks.
#include "xserver/fb/kpzstipple_simd128.h"

KPZ_STIPPLE_128_BUILDS(SSE4)
