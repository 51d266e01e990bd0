// Accelerated forms of the tight pixel kernels, one source file per instruction set
// (tight_kernels_<isa>.cpp, compiled with that set's flags only).  Each gives exactly
// the bytes of its plain kernel (tight_kernels.h), reads nothing outside its input
// runs and writes nothing outside its output runs.  A variant may only be called on
// a processor that has its instruction set; tightInit installs them, and the
// catalogue at the end of this file lets tests and benchmarks call each directly.
#pragma once

#include "media/tight_kernels.h"

// SSE2 (always present on x86-64).
void tightSquish1sse(uint8_t* in, size_t inBytes);
// The buffer is both input and output: no destination is passed, so the caller's bytes are
// overwritten. The length counts bytes, while the pixel converters below count pixels.
void tightSquish2sse(uint8_t* in, size_t inBytes);
void tightSquish4sse(uint8_t* in, size_t inBytes);
// No starting value is passed and nothing before the run is read, so one call has to cover a whole
// chain of differences. The one-byte differences 5, 1, 1 stand for 5, 6, 7; if the third byte were
// handed over in a second call, the sum of 6 carried so far would be lost.
void tightUndelta1SSE2(uint8_t* in, size_t inBytes);
void tightUndelta2SSE2(uint8_t* in, size_t inBytes);
void tightUndelta3SSE2(uint8_t* in, size_t inBytes);
void tightUndelta4SSE2(uint8_t* in, size_t inBytes);
// The three planes are separate output runs, so the caller works out where each begins. For a 4 x
// 2 image pixels is 8 and each plane takes 8 bytes, 24 in all.
void pixel2yCoCgSSE2(tightFormat format, const uint8_t* in, uint8_t* y, uint8_t* Co, uint8_t* Cg, int pixels);
// As with the undelta kernels, no earlier pixel can be passed in, so an image cut into two calls
// would start its differences afresh at the cut and give other bytes than one call.
void pixel2yCoCgDeltaSSE2(tightFormat format, const uint8_t* in, uint8_t* y, uint8_t* Co, uint8_t* Cg, int pixels);
// In this direction the second argument is the destination and the planes are the sources; in the
// pixel2yCoCg family the second argument is the source.
void yCoCg2pixelSSE2(tightFormat format, uint8_t* out, const uint8_t* y, const uint8_t* Co, const uint8_t* Cg, int pixels);
void yCoCgDelta2pixelSSE2(tightFormat format, uint8_t* out, const uint8_t* y, const uint8_t* Co, const uint8_t* Cg, int pixels);
void yCoCgL2pixelSSE2(tightFormat format, uint8_t* out, const uint8_t* y, const uint8_t* Co, const uint8_t* Cg, int pixels);
void BitOrderInvertAndCopySSE2(uint8_t* dst, const uint8_t* src, int nbytes);

// SSSE3.
void tightUndelta1SSSE3(uint8_t* in, size_t inBytes);
void tightUndelta2SSSE3(uint8_t* in, size_t inBytes);
void tightUndelta3SSSE3(uint8_t* in, size_t inBytes);
// This is the lowest accelerated form of pixel2yCoCgL. The opposite direction, yCoCgL2pixel,
// already has one at SSE2, so the two directions can run on different instruction sets on the same
// processor.
void pixel2yCoCgLSSSE3(tightFormat format, const uint8_t* in, uint8_t* y, uint8_t* Co, uint8_t* Cg, int pixels);
// This signature has no format argument, so the caller picks the pixel layout by picking the
// function. That is why the layouts and their delta versions have a catalogue list each.
void pixel2rgbRGBX_ssse3(uint8_t* dst, const uint8_t* src, uint32_t pixels);
void pixel2rgbBGRX_ssse3(uint8_t* dst, const uint8_t* src, uint32_t pixels);
void pixel2rgbdeltaRGBX_ssse3(uint8_t* dst, const uint8_t* src, uint32_t pixels);
void pixel2rgbdeltaBGRX_ssse3(uint8_t* dst, const uint8_t* src, uint32_t pixels);
// The char pointers and unsigned count differ from the neighbouring kernels but have to stay as
// they are: the catalogue accepts a function only if its type is exactly that of its role.
void tightrgb2pixel32ssse3(tightFormat fmt, char* dst, const char* src, unsigned pixels);

// SSE4.1.
void pixel2yCoCgSSE4(tightFormat format, const uint8_t* in, uint8_t* y, uint8_t* Co, uint8_t* Cg, int pixels);
void pixel2yCoCgDeltaSSE4(tightFormat format, const uint8_t* in, uint8_t* y, uint8_t* Co, uint8_t* Cg, int pixels);
void yCoCgDelta2pixelSSE4(tightFormat format, uint8_t* out, const uint8_t* y, const uint8_t* Co, const uint8_t* Cg, int pixels);

// AVX, 128-bit VEX forms only.
void pixel2yCoCgAVX1(tightFormat format, const uint8_t* in, uint8_t* y, uint8_t* Co, uint8_t* Cg, int pixels);
// These forms are offered to processors that report AVX without AVX2. Integer operations on
// 256-bit vectors arrived with AVX2, so widening the vectors here would fault on such a processor.
void pixel2yCoCgDeltaAVX1(tightFormat format, const uint8_t* in, uint8_t* y, uint8_t* Co, uint8_t* Cg, int pixels);
void pixel2yCoCgLAVX1(tightFormat format, const uint8_t* in, uint8_t* y, uint8_t* Co, uint8_t* Cg, int pixels);
void yCoCg2pixelAVX1(tightFormat format, uint8_t* out, const uint8_t* y, const uint8_t* Co, const uint8_t* Cg, int pixels);
void yCoCgDelta2pixelAVX1(tightFormat format, uint8_t* out, const uint8_t* y, const uint8_t* Co, const uint8_t* Cg, int pixels);
void yCoCgL2pixelAVX1(tightFormat format, uint8_t* out, const uint8_t* y, const uint8_t* Co, const uint8_t* Cg, int pixels);

// AVX2.
void tightSquish1avx(uint8_t* in, size_t inBytes);
void tightSquish2avx(uint8_t* in, size_t inBytes);
void tightUndelta1AVX2(uint8_t* in, size_t inBytes);
void tightUndelta2AVX2(uint8_t* in, size_t inBytes);
void tightUndelta3AVX2(uint8_t* in, size_t inBytes);
void tightUndelta4AVX2(uint8_t* in, size_t inBytes);
void pixel2yCoCgAVX2(tightFormat format, const uint8_t* in, uint8_t* y, uint8_t* Co, uint8_t* Cg, int pixels);
void pixel2yCoCgDeltaAVX2(tightFormat format, const uint8_t* in, uint8_t* y, uint8_t* Co, uint8_t* Cg, int pixels);
void pixel2yCoCgLAVX2(tightFormat format, const uint8_t* in, uint8_t* y, uint8_t* Co, uint8_t* Cg, int pixels);
void yCoCgDelta2pixelAVX2(tightFormat format, uint8_t* out, const uint8_t* y, const uint8_t* Co, const uint8_t* Cg, int pixels);
void yCoCgL2pixelAVX2(tightFormat format, uint8_t* out, const uint8_t* y, const uint8_t* Co, const uint8_t* Cg, int pixels);
void BitOrderInvertAndCopyAVX2(uint8_t* dst, const uint8_t* src, int nbytes);

// AVX-512 F, BW and VL.
void yCoCgDelta2pixelAVX512(tightFormat format, uint8_t* out, const uint8_t* y, const uint8_t* Co, const uint8_t* Cg, int pixels);

// AVX-512 VBMI with F, BW and VL (the bits kTightVbmi), 256-bit vectors only.
inline constexpr uint32_t kTightVbmi = CPU_AVX512F | CPU_AVX512BW | CPU_AVX512VL | CPU_AVX512VBMI;
void tightUndelta1VBMI(uint8_t* in, size_t inBytes);
void tightUndelta2VBMI(uint8_t* in, size_t inBytes);
void tightUndelta3VBMI(uint8_t* in, size_t inBytes);
void tightUndelta4VBMI(uint8_t* in, size_t inBytes);
void yCoCgDelta2pixelVBMI(tightFormat format, uint8_t* out, const uint8_t* y, const uint8_t* Co, const uint8_t* Cg, int pixels);

// GFNI (128-bit, legacy SSE encoding: needs neither AVX nor AVX2).
void BitOrderInvertAndCopyGFNI(uint8_t* dst, const uint8_t* src, int nbytes);

// ---- Catalogue --------------------------------------------------------------------

// One kernel form: its name, its function and the feature bits (CPU_*) it needs;
// 0 for the plain kernels and the SSE2 forms.
template <class Fn>
struct tightKernelForm {
    // A string literal made from the function's identifier, so it lives as long as the program and
    // is never freed.
    const char* name;
    Fn fn;
    // All the bits have to be present, so test (features & needs) == needs. A test for a nonzero
    // result would let a processor with AVX-512 F, BW and VL but no VBMI run a kTightVbmi form and
    // stop on an illegal instruction. With needs 0 the equality holds on any processor.
    uint32_t needs;
};

// decltype gives the entry the function's exact type, and entries of different types don't
// convert, so a kernel with the wrong signature fails to compile in a list. Kernels that share a
// signature aren't told apart: a squish form placed in an undelta list would still compile.
#define TIGHT_FORM(f, needs) tightKernelForm<decltype(&f)>{#f, &f, needs}

// Every form of each table role, the plain kernel first.
inline constexpr tightKernelForm<tightSquishFunc> tightSquish1Forms[] = {
    TIGHT_FORM(tightSquish1c, 0), TIGHT_FORM(tightSquish1sse, 0), TIGHT_FORM(tightSquish1avx, CPU_AVX2)};
// The array length comes from the initialisers and differs between roles, so loop over the array
// itself rather than a fixed count.
inline constexpr tightKernelForm<tightSquishFunc> tightSquish2Forms[] = {
    TIGHT_FORM(tightSquish2c, 0), TIGHT_FORM(tightSquish2sse, 0), TIGHT_FORM(tightSquish2avx, CPU_AVX2)};
// There is no AVX2 form for this role, so an AVX2 processor still uses the SSE2 one. The
// instruction sets present in one list can't be assumed for another.
inline constexpr tightKernelForm<tightSquishFunc> tightSquish4Forms[] = {
    TIGHT_FORM(tightSquish4c, 0), TIGHT_FORM(tightSquish4sse, 0)};
// Entry 0 is the reference: its bytes are what the other entries have to reproduce for the same
// input, so a test can run each supported entry on a copy and compare. It needs a fresh copy each
// time because these kernels change their buffer.
inline constexpr tightKernelForm<tightUndeltaFunc> tightUndelta1Forms[] = {
    TIGHT_FORM(tightUndelta1, 0), TIGHT_FORM(tightUndelta1SSE2, 0),
    TIGHT_FORM(tightUndelta1SSSE3, CPU_SSSE3), TIGHT_FORM(tightUndelta1AVX2, CPU_AVX2),
    TIGHT_FORM(tightUndelta1VBMI, kTightVbmi)};
inline constexpr tightKernelForm<tightUndeltaFunc> tightUndelta2Forms[] = {
    TIGHT_FORM(tightUndelta2, 0), TIGHT_FORM(tightUndelta2SSE2, 0), TIGHT_FORM(tightUndelta2SSSE3, CPU_SSSE3),
    TIGHT_FORM(tightUndelta2AVX2, CPU_AVX2), TIGHT_FORM(tightUndelta2VBMI, kTightVbmi)};
inline constexpr tightKernelForm<tightUndeltaFunc> tightUndelta3Forms[] = {
    TIGHT_FORM(tightUndelta3, 0), TIGHT_FORM(tightUndelta3SSE2, 0), TIGHT_FORM(tightUndelta3SSSE3, CPU_SSSE3),
    TIGHT_FORM(tightUndelta3AVX2, CPU_AVX2), TIGHT_FORM(tightUndelta3VBMI, kTightVbmi)};
// No SSSE3 form exists here, unlike the three undelta lists above, so a processor with SSSE3 but
// no AVX2 gets the SSE2 form.
inline constexpr tightKernelForm<tightUndeltaFunc> tightUndelta4Forms[] = {
    TIGHT_FORM(tightUndelta4, 0), TIGHT_FORM(tightUndelta4SSE2, 0), TIGHT_FORM(tightUndelta4AVX2, CPU_AVX2),
    TIGHT_FORM(tightUndelta4VBMI, kTightVbmi)};
// With no SSE2 form in the four pixel2rgb lists, a processor without SSSE3 runs the plain kernel.
inline constexpr tightKernelForm<pixel2rgbFunc> pixel2rgbRGBXForms[] = {
    TIGHT_FORM(pixel2rgbRGBX, 0), TIGHT_FORM(pixel2rgbRGBX_ssse3, CPU_SSSE3)};
inline constexpr tightKernelForm<pixel2rgbFunc> pixel2rgbBGRXForms[] = {
    TIGHT_FORM(pixel2rgbBGRX, 0), TIGHT_FORM(pixel2rgbBGRX_ssse3, CPU_SSSE3)};
inline constexpr tightKernelForm<pixel2rgbFunc> pixel2rgbdeltaRGBXForms[] = {
    TIGHT_FORM(pixel2rgbdeltaRGBX, 0), TIGHT_FORM(pixel2rgbdeltaRGBX_ssse3, CPU_SSSE3)};
inline constexpr tightKernelForm<pixel2rgbFunc> pixel2rgbdeltaBGRXForms[] = {
    TIGHT_FORM(pixel2rgbdeltaBGRX, 0), TIGHT_FORM(pixel2rgbdeltaBGRX_ssse3, CPU_SSSE3)};
// One list serves the different layouts because the format is an argument of the kernel, so a
// comparison of the forms should be repeated for each format.
inline constexpr tightKernelForm<tightrgb2pixel32Func> trgb2pixel32Forms[] = {
    TIGHT_FORM(tightrgb2pixel32c, 0), TIGHT_FORM(tightrgb2pixel32ssse3, CPU_SSSE3)};
inline constexpr tightKernelForm<pixel2YCoCgFunc> pixel2yCoCgForms[] = {
    TIGHT_FORM(pixel2yCoCgC, 0), TIGHT_FORM(pixel2yCoCgSSE2, 0), TIGHT_FORM(pixel2yCoCgSSE4, CPU_SSE41),
    TIGHT_FORM(pixel2yCoCgAVX1, CPU_AVX), TIGHT_FORM(pixel2yCoCgAVX2, CPU_AVX2)};
inline constexpr tightKernelForm<pixel2YCoCgFunc> pixel2yCoCgDeltaForms[] = {
    TIGHT_FORM(pixel2yCoCgDeltaC, 0), TIGHT_FORM(pixel2yCoCgDeltaSSE2, 0),
    TIGHT_FORM(pixel2yCoCgDeltaSSE4, CPU_SSE41), TIGHT_FORM(pixel2yCoCgDeltaAVX1, CPU_AVX),
    TIGHT_FORM(pixel2yCoCgDeltaAVX2, CPU_AVX2)};
inline constexpr tightKernelForm<pixel2YCoCgFunc> pixel2yCoCgLForms[] = {
    TIGHT_FORM(pixel2yCoCgLC, 0), TIGHT_FORM(pixel2yCoCgLSSSE3, CPU_SSSE3),
    TIGHT_FORM(pixel2yCoCgLAVX1, CPU_AVX), TIGHT_FORM(pixel2yCoCgLAVX2, CPU_AVX2)};
// The highest form here needs only AVX, so it also serves AVX2 and AVX-512 processors.
inline constexpr tightKernelForm<YCoCg2pixelFunc> yCoCg2pixelForms[] = {
    TIGHT_FORM(yCoCg2pixelC, 0), TIGHT_FORM(yCoCg2pixelSSE2, 0), TIGHT_FORM(yCoCg2pixelAVX1, CPU_AVX)};
// The needs of the VBMI form include the three bits of the AVX-512 form before it, so a processor
// that can run the last entry can run and compare both.
inline constexpr tightKernelForm<YCoCg2pixelFunc> yCoCgDelta2pixelForms[] = {
    TIGHT_FORM(yCoCgDelta2pixelC, 0), TIGHT_FORM(yCoCgDelta2pixelSSE2, 0),
    TIGHT_FORM(yCoCgDelta2pixelSSE4, CPU_SSE41), TIGHT_FORM(yCoCgDelta2pixelAVX1, CPU_AVX),
    TIGHT_FORM(yCoCgDelta2pixelAVX2, CPU_AVX2),
    TIGHT_FORM(yCoCgDelta2pixelAVX512, CPU_AVX512F | CPU_AVX512BW | CPU_AVX512VL),
    TIGHT_FORM(yCoCgDelta2pixelVBMI, kTightVbmi)};
inline constexpr tightKernelForm<YCoCg2pixelFunc> yCoCgL2pixelForms[] = {
    TIGHT_FORM(yCoCgL2pixelC, 0), TIGHT_FORM(yCoCgL2pixelSSE2, 0), TIGHT_FORM(yCoCgL2pixelAVX1, CPU_AVX),
    TIGHT_FORM(yCoCgL2pixelAVX2, CPU_AVX2)};
// The needs don't build on each other here: the GFNI form can run where the AVX2 form before it
// can't. A search has to skip an unsupported entry and go on, since stopping at AVX2 would miss
// GFNI on a processor that has only the latter.
inline constexpr tightKernelForm<bitOrderInvertFunc> bitOrderInvertForms[] = {
    TIGHT_FORM(BitOrderInvertAndCopy64, 0), TIGHT_FORM(BitOrderInvertAndCopySSE2, 0),
    TIGHT_FORM(BitOrderInvertAndCopyAVX2, CPU_AVX2), TIGHT_FORM(BitOrderInvertAndCopyGFNI, CPU_GFNI)};

#undef TIGHT_FORM
