// Which vector build of a stipple family runs: kpzCPU is read afresh at every call and
// tested in the order AVX2, AVX, SSE4.1; a family without a build for a tier skips
// that test (the 8-bit families have no AVX2 build, so an AVX2 processor, which also
// has the AVX bit, runs their AVX build).
#include "xserver/fb/kpzkernels.h"

namespace {

struct Builds {
    KpzStippleProc avx2, avx1, sse4;
};

constexpr Builds kBuilds[KpzStippleFamilies] = {
    {kpzEvenStipple32AVX2, kpzEvenStipple32AVX1, kpzEvenStipple32SSE4},
    {kpzEvenOpaqueStipple32AVX2, kpzEvenOpaqueStipple32AVX1, kpzEvenOpaqueStipple32SSE4},
    {kpzEvenGeneralStipple32AVX2, kpzEvenGeneralStipple32AVX1, kpzEvenGeneralStipple32SSE4},
    {kpzOddStipple32AVX2, kpzOddStipple32AVX1, kpzOddStipple32SSE4},
    {kpzOddGeneralStipple32AVX2, kpzOddGeneralStipple32AVX1, kpzOddGeneralStipple32SSE4},
    {nullptr, kpzEvenOpaqueStipple8AVX1, kpzEvenOpaqueStipple8SSE4},
    {nullptr, kpzEvenGeneralStipple8AVX1, kpzEvenGeneralStipple8SSE4},
};

}  // namespace

KpzStippleProc kpzStippleBuild(KpzStippleFamily family) {
    if (family < 0 || family >= KpzStippleFamilies) return nullptr;
    const Builds& b = kBuilds[family];
    const uint32_t cpu = kpzCPU;
    if ((cpu & CPU_AVX2) && b.avx2) return b.avx2;
    if ((cpu & CPU_AVX) && b.avx1) return b.avx1;
    if ((cpu & CPU_SSE41) && b.sse4) return b.sse4;
    return nullptr;
}

KpzStippleProc kpzStippleWideBuild(KpzStippleFamily family, int width) {
    return width > 128 ? kpzStippleBuild(family) : nullptr;
}
