// The built-in forms of the 32-bit stipple fills: four lanes with SSE2 only, which
// every x86-64 processor has.  The lane blend is (mask AND a) OR (NOT mask AND b).
// Each public form first looks for a build of its family for runs wider than 128
// bits.
#include <emmintrin.h>

#include "xserver/fb/kpzstipple.h"
#include "xserver/fb/kpzstipple_lanes.h"

namespace {

// Fills 32-bit pixels from a 1-bit stipple by handing these four-lane operations to the shared
// even and odd templates, with a Rule fixed at compile time. The public 32-bit entries choose per
// call between a wider build and the SSE2 form, so they always draw. The 8-bit entries have no
// SSE2 form here and report through their result whether anything was drawn.
struct Sse2Lanes {
    typedef __m128i vec;
    static vec set1(FbBits x) { return _mm_set1_epi32(int(x)); }
    // setr puts 1 in the lowest lane, so stipple bit 0 governs the pixel at the lowest address.
    static vec laneMask4() { return _mm_setr_epi32(1, 2, 4, 8); }
    static vec load(const FbBits* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void store(FbBits* p, vec v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    // Comparing with lanes rather than zero gives all ones where the bit is set: bits 5 against 1,
    // 2, 4, 8 leaves 1, 0, 4, 0, hence lanes on, off, on, off.
    static vec laneMask(FbStip bits, vec lanes) {
        return _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(int(bits)), lanes), lanes);
    }
    // andnot complements its first operand, so m must come first; each lane of m must be all ones
    // or all zeros.
    static vec select(vec m, vec a, vec b) { return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b)); }
    static vec andv(vec a, vec b) { return _mm_and_si128(a, b); }
    static vec xorv(vec a, vec b) { return _mm_xor_si128(a, b); }
};

using kpzstipple::Rule;

}  // namespace

// Both lists must keep the same order: many neighbouring parameters share a type, so a swap would
// still compile.
#define KPZ_STIPPLE_ARGS                                                                                          \
    FbBits *dst, FbStride dstStride, int dstX, int width, int height, FbStip *stip, FbStride stipStride,          \
        int stipWidth, int stipHeight, FbBits fgand, FbBits fgxor, FbBits bgand, FbBits bgxor, int xRot, int yRot
#define KPZ_STIPPLE_PASS                                                                                          \
    dst, dstStride, dstX, width, height, stip, stipStride, stipWidth, stipHeight, fgand, fgxor, bgand, bgxor, xRot, \
        yRot

void kpzEvenStipple32SSE2(KPZ_STIPPLE_ARGS) {
    // With fgand zero, nothing of the old pixel survives the AND, so the foreground is plain fgxor
    // and the copy rule suffices.
    if (!fgand)
        kpzstipple::evenStipple32<Sse2Lanes, Rule::TransparentCopy>(KPZ_STIPPLE_PASS);
    else
        kpzstipple::evenStipple32<Sse2Lanes, Rule::Transparent>(KPZ_STIPPLE_PASS);
}

void kpzEvenOpaqueStipple32SSE2(KPZ_STIPPLE_ARGS) {
    kpzstipple::evenStipple32<Sse2Lanes, Rule::Opaque>(KPZ_STIPPLE_PASS);
}

void kpzEvenGeneralStipple32SSE2(KPZ_STIPPLE_ARGS) {
    kpzstipple::evenStipple32<Sse2Lanes, Rule::General>(KPZ_STIPPLE_PASS);
}

void kpzOddStipple32SSE2(KPZ_STIPPLE_ARGS) {
    if (!fgand)
        kpzstipple::oddStipple32<Sse2Lanes, Rule::TransparentCopy>(KPZ_STIPPLE_PASS);
    else
        kpzstipple::oddStipple32<Sse2Lanes, Rule::Transparent>(KPZ_STIPPLE_PASS);
}

void kpzOddGeneralStipple32SSE2(KPZ_STIPPLE_ARGS) {
    kpzstipple::oddStipple32<Sse2Lanes, Rule::General>(KPZ_STIPPLE_PASS);
}

// The test uses the width parameter that KPZ_STIPPLE_ARGS declares; a null build falls back to the
// pasted SSE2 name, which must already be declared.
#define KPZ_BUILT_IN(name, family)                          \
    void name(KPZ_STIPPLE_ARGS) {                           \
        if (KpzStippleProc build = kpzStippleWideBuild(family, width)) \
            build(KPZ_STIPPLE_PASS);                        \
        else                                                \
            name##SSE2(KPZ_STIPPLE_PASS);                   \
    }

KPZ_BUILT_IN(kpzEvenStipple32, KpzEvenStipple32)
KPZ_BUILT_IN(kpzEvenOpaqueStipple32, KpzEvenOpaqueStipple32)
KPZ_BUILT_IN(kpzEvenGeneralStipple32, KpzEvenGeneralStipple32)
KPZ_BUILT_IN(kpzOddStipple32, KpzOddStipple32)
KPZ_BUILT_IN(kpzOddGeneralStipple32, KpzOddGeneralStipple32)

bool kpzEvenOpaqueStipple8(KPZ_STIPPLE_ARGS) {
    KpzStippleProc build = kpzStippleBuild(KpzEvenOpaqueStipple8);
    // False means dst is untouched and the caller still has to draw the fill.
    if (!build) return false;
    build(KPZ_STIPPLE_PASS);
    return true;
}

bool kpzEvenGeneralStipple8(KPZ_STIPPLE_ARGS) {
    KpzStippleProc build = kpzStippleBuild(KpzEvenGeneralStipple8);
    if (!build) return false;
    build(KPZ_STIPPLE_PASS);
    return true;
}
