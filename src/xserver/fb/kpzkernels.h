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
#include "xserver/fb/kpzstipple.h"

// ---- Solid fill ------------------------------------------------------------------

// fbsolid_avx2.cpp: fbSolid at 32 bits per pixel (dstX and width in bits).
void fbSolid32AVX2(FbBits* dst, FbStride dstStride, int dstX, int width, int height, FbBits and_, FbBits xor_);

typedef void (*FbSolid32Proc)(FbBits* dst, FbStride dstStride, int dstX, int width, int height, FbBits and_,
                              FbBits xor_);

// The form fbSolid runs at 32 bits per pixel under the present feature mask: the AVX2
// build when kpzCPU has CPU_AVX2, else the built-in fbSolid32.
static inline FbSolid32Proc fbSolid32Choice() { return (kpzCPU & CPU_AVX2) ? fbSolid32AVX2 : fbSolid32; }

// ---- Stipple fills -----------------------------------------------------------------

// The builds of the stipple families (kpzstipple.h has the built-in forms and the
// arguments): kpzstipple_sse41.cpp (SSE4), kpzstipple_avx.cpp (AVX1) and
// kpzstipple_avx2.cpp (AVX2, 32 bits per pixel only).
#define KPZ_STIPPLE_DECL(name)                                                                                   \
    void name(FbBits* dst, FbStride dstStride, int dstX, int width, int height, FbStip* stip, FbStride stipStride, \
              int stipWidth, int stipHeight, FbBits fgand, FbBits fgxor, FbBits bgand, FbBits bgxor, int xRot,     \
              int yRot)
#define KPZ_STIPPLE_DECL_TIER(suffix)                 \
    KPZ_STIPPLE_DECL(kpzEvenStipple32##suffix);        \
    KPZ_STIPPLE_DECL(kpzEvenOpaqueStipple32##suffix);  \
    KPZ_STIPPLE_DECL(kpzEvenGeneralStipple32##suffix); \
    KPZ_STIPPLE_DECL(kpzOddStipple32##suffix);         \
    KPZ_STIPPLE_DECL(kpzOddGeneralStipple32##suffix)
KPZ_STIPPLE_DECL_TIER(SSE4);
KPZ_STIPPLE_DECL_TIER(AVX1);
KPZ_STIPPLE_DECL_TIER(AVX2);
KPZ_STIPPLE_DECL(kpzEvenOpaqueStipple8SSE4);
KPZ_STIPPLE_DECL(kpzEvenGeneralStipple8SSE4);
KPZ_STIPPLE_DECL(kpzEvenOpaqueStipple8AVX1);
KPZ_STIPPLE_DECL(kpzEvenGeneralStipple8AVX1);
#undef KPZ_STIPPLE_DECL_TIER
#undef KPZ_STIPPLE_DECL

// ---- Catalogue ---------------------------------------------------------------------

// One form of a kernel: its name, its function and the feature bits (CPU_*) it needs
// (0 for the plain code and the built-in SSE2 forms).  The helpers here have internal
// linkage: the kernel files include this header with their own instruction sets.
template <class Fn>
struct kpzKernelForm {
    const char* name;
    Fn fn;
    uint32_t needs;
};

#define KPZ_FORM(f, needs) kpzKernelForm<decltype(&f)>{#f, &f, needs}

// True when a form with these needs may run under the feature mask.
static inline bool kpzFormRuns(uint32_t needs, uint32_t mask) { return (mask & needs) == needs; }

// The 32-bit solid fill: the built-in four-pixel form first.
inline constexpr kpzKernelForm<FbSolid32Proc> fbSolid32Forms[] = {
    KPZ_FORM(fbSolid32, 0),
    KPZ_FORM(fbSolid32AVX2, CPU_AVX2),
};

// The stipple families, indexed by KpzStippleFamily: each family's built-in form (the
// SSE2 four-lane code without the look for a build; none at 8 bits per pixel) and its
// builds, widest last.  The generic path (fbStippleGeneric) is every family's
// reference.
struct kpzStippleFamilyForms {
    const char* family;
    int bpp;
    kpzKernelForm<KpzStippleProc> forms[4];
    int count;
};

inline constexpr kpzStippleFamilyForms kpzStippleForms[KpzStippleFamilies] = {
    {"kpzEvenStipple32", 32,
     {KPZ_FORM(kpzEvenStipple32SSE2, 0), KPZ_FORM(kpzEvenStipple32SSE4, CPU_SSE41),
      KPZ_FORM(kpzEvenStipple32AVX1, CPU_AVX), KPZ_FORM(kpzEvenStipple32AVX2, CPU_AVX2)},
     4},
    {"kpzEvenOpaqueStipple32", 32,
     {KPZ_FORM(kpzEvenOpaqueStipple32SSE2, 0), KPZ_FORM(kpzEvenOpaqueStipple32SSE4, CPU_SSE41),
      KPZ_FORM(kpzEvenOpaqueStipple32AVX1, CPU_AVX), KPZ_FORM(kpzEvenOpaqueStipple32AVX2, CPU_AVX2)},
     4},
    {"kpzEvenGeneralStipple32", 32,
     {KPZ_FORM(kpzEvenGeneralStipple32SSE2, 0), KPZ_FORM(kpzEvenGeneralStipple32SSE4, CPU_SSE41),
      KPZ_FORM(kpzEvenGeneralStipple32AVX1, CPU_AVX), KPZ_FORM(kpzEvenGeneralStipple32AVX2, CPU_AVX2)},
     4},
    {"kpzOddStipple32", 32,
     {KPZ_FORM(kpzOddStipple32SSE2, 0), KPZ_FORM(kpzOddStipple32SSE4, CPU_SSE41),
      KPZ_FORM(kpzOddStipple32AVX1, CPU_AVX), KPZ_FORM(kpzOddStipple32AVX2, CPU_AVX2)},
     4},
    {"kpzOddGeneralStipple32", 32,
     {KPZ_FORM(kpzOddGeneralStipple32SSE2, 0), KPZ_FORM(kpzOddGeneralStipple32SSE4, CPU_SSE41),
      KPZ_FORM(kpzOddGeneralStipple32AVX1, CPU_AVX), KPZ_FORM(kpzOddGeneralStipple32AVX2, CPU_AVX2)},
     4},
    {"kpzEvenOpaqueStipple8", 8,
     {KPZ_FORM(kpzEvenOpaqueStipple8SSE4, CPU_SSE41), KPZ_FORM(kpzEvenOpaqueStipple8AVX1, CPU_AVX)},
     2},
    {"kpzEvenGeneralStipple8", 8,
     {KPZ_FORM(kpzEvenGeneralStipple8SSE4, CPU_SSE41), KPZ_FORM(kpzEvenGeneralStipple8AVX1, CPU_AVX)},
     2},
};

// ---- One-bit expansion and plane extraction --------------------------------------------

// The arguments of fbBltOne at one pixel size (32 or 8 bits, as the form expects) and
// of fbBltPlane for 32-bit source pixels; dstX, srcX and width in bits.
typedef void (*KpzBltOneProc)(FbStip* src, FbStride srcStride, int srcX, FbBits* dst, FbStride dstStride, int dstX,
                              int width, int height, FbBits fgand, FbBits fgxor, FbBits bgand, FbBits bgxor);
typedef void (*KpzBltPlaneProc)(FbBits* src, FbStride srcStride, int srcX, FbStip* dst, FbStride dstStride, int dstX,
                                int width, int height, FbStip fgand, FbStip fgxor, FbStip bgand, FbStip bgxor,
                                FbBits planeMask);

// The builds: kpzbltone_sse41.cpp (SSE4), kpzbltone_avx.cpp (AVX1) and
// kpzbltone_avx2.cpp (AVX2; no 8-bit build).  The 32-bit builds have an opaque, a
// transparent and a general inner loop; the 8-bit builds an opaque one and one for
// all other masks.
#define KPZ_BLTONE_DECL(name)                                                                                  \
    void name(FbStip* src, FbStride srcStride, int srcX, FbBits* dst, FbStride dstStride, int dstX, int width, \
              int height, FbBits fgand, FbBits fgxor, FbBits bgand, FbBits bgxor)
KPZ_BLTONE_DECL(kpzBltOne32SSE4);
KPZ_BLTONE_DECL(kpzBltOne32AVX1);
KPZ_BLTONE_DECL(kpzBltOne32AVX2);
KPZ_BLTONE_DECL(kpzBltOne8SSE4);
KPZ_BLTONE_DECL(kpzBltOne8AVX1);
// fbbltone.cpp: the built-in four-lane form, kpzBltOne32Opaque, kpzBltOne32Transparent
// or kpzBltOne32General by the class of the masks.
KPZ_BLTONE_DECL(kpzBltOne32SSE2);
#undef KPZ_BLTONE_DECL
void kpzBltPlane32AVX2(FbBits* src, FbStride srcStride, int srcX, FbStip* dst, FbStride dstStride, int dstX, int width,
                       int height, FbStip fgand, FbStip fgxor, FbStip bgand, FbStip bgxor, FbBits planeMask);

// The choice inside fbBltOne and fbBltPlane (fbbltone.cpp), kpzCPU read afresh at
// every call.  kpzBltOne32Choice: above 128 bits the AVX2, AVX or SSE4.1 build, else
// (or with none allowed) the built-in kpzBltOne32SSE2.  kpzBltOne8Build: the AVX or
// SSE4.1 build at any width, null when none is allowed.  kpzBltPlane32Choice: above
// 96 bits the AVX2 build or the built-in kpzBltPlane32SSE2, null for narrower runs
// (the one-pixel loop of fbBltPlane).
KpzBltOneProc kpzBltOne32Choice(int width);
KpzBltOneProc kpzBltOne8Build();
KpzBltPlaneProc kpzBltPlane32Choice(int width);

// The choosing steps themselves: kpzBltOne32 always draws; kpzBltOne8 and kpzBltPlane32
// return false, drawing nothing, when the call is not theirs (no 8-bit build allowed;
// a plane run of 96 bits or fewer).
void kpzBltOne32(FbStip* src, FbStride srcStride, int srcX, FbBits* dst, FbStride dstStride, int dstX, int width,
                 int height, FbBits fgand, FbBits fgxor, FbBits bgand, FbBits bgxor);
bool kpzBltOne8(FbStip* src, FbStride srcStride, int srcX, FbBits* dst, FbStride dstStride, int dstX, int width,
                int height, FbBits fgand, FbBits fgxor, FbBits bgand, FbBits bgxor);
bool kpzBltPlane32(FbBits* src, FbStride srcStride, int srcX, FbStip* dst, FbStride dstStride, int dstX, int width,
                   int height, FbStip fgand, FbStip fgxor, FbStip bgand, FbStip bgxor, FbBits planeMask);

// The forms of each, built-in first, widest last.  The table-driven fbBltOneGeneral
// at the same pixel size is the reference of the expansion forms, the one-pixel loop
// of fbBltPlane (a run of 96 bits or fewer) that of the plane forms.
inline constexpr kpzKernelForm<KpzBltOneProc> kpzBltOne32Forms[] = {
    KPZ_FORM(kpzBltOne32SSE2, 0),
    KPZ_FORM(kpzBltOne32SSE4, CPU_SSE41),
    KPZ_FORM(kpzBltOne32AVX1, CPU_AVX),
    KPZ_FORM(kpzBltOne32AVX2, CPU_AVX2),
};
inline constexpr kpzKernelForm<KpzBltOneProc> kpzBltOne8Forms[] = {
    KPZ_FORM(kpzBltOne8SSE4, CPU_SSE41),
    KPZ_FORM(kpzBltOne8AVX1, CPU_AVX),
};
inline constexpr kpzKernelForm<KpzBltPlaneProc> kpzBltPlane32Forms[] = {
    KPZ_FORM(kpzBltPlane32SSE2, 0),
    KPZ_FORM(kpzBltPlane32AVX2, CPU_AVX2),
};

// The 32-bit zero-width segment kernel: the built-in form (128-bit SSE2 stores) and
// its AVX build; kpzPolySegment32 chooses between them.
typedef void (*KpzPolySegmentProc)(DrawablePtr pDrawable, GCPtr pGC, int nseg, xSegment* pseg);
inline constexpr kpzKernelForm<KpzPolySegmentProc> kpzPolySegment32Forms[] = {
    KPZ_FORM(kpzPolySegment32SSE2, 0),
    KPZ_FORM(kpzPolySegment32avx1, CPU_AVX),
};
