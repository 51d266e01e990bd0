// The SSE4.1 builds of the one-bit expansion: four 32-bit lanes or 16, 8 and 4 byte
// lanes a step, blended by the lane masks.
#include "xserver/fb/kpzbltone_simd128.h"

KPZ_BLTONE_128_BUILDS(SSE4)
