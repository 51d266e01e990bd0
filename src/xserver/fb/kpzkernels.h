// The drawing kernels built for wider instruction sets, and a catalogue of every
// form so that tests and benchmarks can call each one directly.
//
// Each build lives in a file named by its instruction set (compiled with that set's
// flags only: see qor_simd_flags): *_sse41.cpp for the SSE4.1 builds (names ending
// in SSE4), *_avx.cpp for the AVX builds (the SSE4.1 sources in the VEX encoding,
// 128-bit operations only; names ending in AVX1), *_avx2.cpp for the AVX2 builds
// (256-bit operations; names ending in AVX2).  A build may only run on a processor
// that has its instruction set.
//
// How a call site picks a build: it first decides whether the call is a kernel case
// at all (pixel size, pattern shape, raster masks, width), then reads kpzCPU afresh
// (a new "MaxCPUFeature" cap applies from the next call) and tests, in this order,
// CPU_AVX2, CPU_AVX, CPU_SSE41, skipping the tiers it has no build for; with none of
// them it runs its built-in form or the plain path.
//
// Every kernel gives exactly the pixels of the plain path, touches only the pixels of
// its run (unaligned loads and stores, no alignment needed) and keeps no state.
#pragma once

#include <cstdint>

#include "foundation/cpu_support.h"
#include "xserver/fb/fb.h"

// ---- Solid fill ------------------------------------------------------------------

// fbsolid_avx2.cpp: fbSolid at 32 bits per pixel (dstX and width in bits).
void fbSolid32AVX2(FbBits* dst, FbStride dstStride, int dstX, int width, int height, FbBits and_, FbBits xor_);

typedef void (*FbSolid32Proc)(FbBits* dst, FbStride dstStride, int dstX, int width, int height, FbBits and_,
                              FbBits xor_);

// The form fbSolid runs at 32 bits per pixel under the present feature mask: the AVX2
// build when kpzCPU has CPU_AVX2, else the built-in fbSolid32.
inline FbSolid32Proc fbSolid32Choice() { return (kpzCPU & CPU_AVX2) ? fbSolid32AVX2 : fbSolid32; }

// ---- Catalogue ---------------------------------------------------------------------

// One form of a kernel: its name, its function and the feature bits (CPU_*) it needs
// (0 for the plain code and the built-in SSE2 forms).
template <class Fn>
struct kpzKernelForm {
    const char* name;
    Fn fn;
    uint32_t needs;
};

#define KPZ_FORM(f, needs) kpzKernelForm<decltype(&f)>{#f, &f, needs}

// True when a form with these needs may run under the feature mask.
inline bool kpzFormRuns(uint32_t needs, uint32_t mask) { return (mask & needs) == needs; }

// The 32-bit solid fill: the built-in four-pixel form first.
inline constexpr kpzKernelForm<FbSolid32Proc> fbSolid32Forms[] = {
    KPZ_FORM(fbSolid32, 0),
    KPZ_FORM(fbSolid32AVX2, CPU_AVX2),
};
