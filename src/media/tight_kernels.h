// Tight pixel kernels: the per-pixel steps of the tight image codec and of the
// YCoCg-L JPEG colour space, and the table of kernel pointers through which every
// caller reaches them.
//
// Each kernel works on one run of pixels in caller-owned buffers, keeps no state
// between calls (the difference kernels restart their running state at zero) and
// returns nothing.  The plain kernels declared here define the results byte for
// byte; the accelerated variants (tight_kernel_variants.h) give the same bytes and
// are installed into the table by tightInit according to the processor's features.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/cpu_support.h"

// Raster pixel layouts, named by their byte order in memory (first byte first);
// X is an unused byte, written as 0.  Values above tightXBGR are not layouts: the
// kernels that take a format do nothing for them.
enum tightFormat : uint32_t {
    tightRGB = 0,   // 3 bytes a pixel
    tightBGR = 1,   // 3 bytes a pixel
    tightRGBX = 2,  // 4 bytes a pixel from here on
    tightBGRX = 3,
    tightXRGB = 4,
    tightXBGR = 5,
};

inline constexpr uint32_t tightFormatCount = 6;

// Bytes per pixel and byte offsets of R, G and B of each layout.
struct tightFormatLayout {
    uint8_t bpp, roff, goff, boff;
};
inline constexpr tightFormatLayout tightLayouts[tightFormatCount] = {
    {3, 0, 1, 2}, {3, 2, 1, 0}, {4, 0, 1, 2}, {4, 2, 1, 0}, {4, 1, 2, 3}, {4, 3, 2, 1},
};

// Pointer types of the kernel table.
typedef void (*tightSquishFunc)(uint8_t* in, size_t inBytes);
typedef void (*tightUndeltaFunc)(uint8_t* in, size_t inBytes);
typedef void (*pixel2rgbFunc)(uint8_t* dst, const uint8_t* src, uint32_t pixels);
typedef void (*pixel2YCoCgFunc)(tightFormat format, const uint8_t* in, uint8_t* y, uint8_t* Co,
                                uint8_t* Cg, int pixels);
typedef void (*YCoCg2pixelFunc)(tightFormat format, uint8_t* out, const uint8_t* y,
                                const uint8_t* Co, const uint8_t* Cg, int pixels);
typedef void (*tightrgb2pixel32Func)(tightFormat fmt, char* dst, const char* src, unsigned pixels);
typedef void (*bitOrderInvertFunc)(uint8_t* dst, const uint8_t* src, int nbytes);

// ---- Plain kernels ------------------------------------------------------------

// Index packing in place: 1, 2 or 4 bits an index, the first index of each byte in
// its lowest bits; a last partial byte is zero-filled above.  ceil(inBytes / 8, 4
// or 2) bytes are written over the start of `in`, the rest is left as it was.
// Indices must be below 2, 4 or 16.
void tightSquish1c(uint8_t* in, size_t inBytes);
void tightSquish2c(uint8_t* in, size_t inBytes);
void tightSquish4c(uint8_t* in, size_t inBytes);

// Prefix sums in place over N-byte pixels: in[i] += in[i - N] (mod 256) for i from N
// upward.
void tightUndelta1(uint8_t* in, size_t inBytes);
void tightUndelta2(uint8_t* in, size_t inBytes);
void tightUndelta3(uint8_t* in, size_t inBytes);
void tightUndelta4(uint8_t* in, size_t inBytes);

// Pixels of the named layout to packed R, G, B (3 bytes a pixel).  dst may equal src.
void pixel2rgbRGB(uint8_t* dst, const uint8_t* src, uint32_t pixels);
void pixel2rgbBGR(uint8_t* dst, const uint8_t* src, uint32_t pixels);
void pixel2rgbRGBX(uint8_t* dst, const uint8_t* src, uint32_t pixels);
void pixel2rgbBGRX(uint8_t* dst, const uint8_t* src, uint32_t pixels);
void pixel2rgbXRGB(uint8_t* dst, const uint8_t* src, uint32_t pixels);
void pixel2rgbXBGR(uint8_t* dst, const uint8_t* src, uint32_t pixels);

// The same, each component written as its difference from the previous pixel's
// (mod 256; the first pixel's predecessor is 0, 0, 0).  dst may equal src.
void pixel2rgbdeltaRGB(uint8_t* dst, const uint8_t* src, uint32_t pixels);
void pixel2rgbdeltaBGR(uint8_t* dst, const uint8_t* src, uint32_t pixels);
void pixel2rgbdeltaRGBX(uint8_t* dst, const uint8_t* src, uint32_t pixels);
void pixel2rgbdeltaBGRX(uint8_t* dst, const uint8_t* src, uint32_t pixels);
void pixel2rgbdeltaXRGB(uint8_t* dst, const uint8_t* src, uint32_t pixels);
void pixel2rgbdeltaXBGR(uint8_t* dst, const uint8_t* src, uint32_t pixels);

// Lossless YCoCg on bytes (mod 256): Co = B - R, t = R + (Co >> 1), Cg = t - G,
// Y = G + (Cg >> 1); the Delta forms store plane differences along the run.
void pixel2yCoCgC(tightFormat format, const uint8_t* in, uint8_t* y, uint8_t* Co, uint8_t* Cg,
                  int pixels);
void pixel2yCoCgDeltaC(tightFormat format, const uint8_t* in, uint8_t* y, uint8_t* Co,
                       uint8_t* Cg, int pixels);
void yCoCg2pixelC(tightFormat format, uint8_t* out, const uint8_t* y, const uint8_t* Co,
                  const uint8_t* Cg, int pixels);
void yCoCgDelta2pixelC(tightFormat format, uint8_t* out, const uint8_t* y, const uint8_t* Co,
                       const uint8_t* Cg, int pixels);

// YCoCg-L, the lifting form (signed, shifts round towards minus infinity), planes
// biased by 128.  The inverse clamps through tight_clamp, so it needs tightInit.
void pixel2yCoCgLC(tightFormat format, const uint8_t* in, uint8_t* y, uint8_t* Co, uint8_t* Cg,
                   int pixels);
void yCoCgL2pixelC(tightFormat format, uint8_t* out, const uint8_t* y, const uint8_t* Co,
                   const uint8_t* Cg, int pixels);

// Packed R, G, B to whole 4-byte pixels (X = 0); nothing for the 3-byte layouts.
void tightrgb2pixel32c(tightFormat fmt, char* dst, const char* src, unsigned pixels);

// dst[i] = src[i] with its bit order reversed; dst may equal src.
void BitOrderInvertAndCopy64(uint8_t* dst, const uint8_t* src, int nbytes);

// ---- The table ------------------------------------------------------------------

// Every pointer starts at its plain kernel and is raised by tightInit.
extern tightSquishFunc tightSquish1;
extern tightSquishFunc tightSquish2;
extern tightSquishFunc tightSquish4;
extern tightUndeltaFunc tightUndelta[5];     // by bytes per pixel; entry 0 is null
extern pixel2rgbFunc pixel2rgbfmt[6];        // by tightFormat
extern pixel2rgbFunc pixel2rgbdeltafmt[6];   // by tightFormat
extern pixel2YCoCgFunc pixel2yCoCg;
extern pixel2YCoCgFunc pixel2yCoCgDelta;
extern pixel2YCoCgFunc pixel2yCoCgL;
extern YCoCg2pixelFunc yCoCg2pixel;
extern YCoCg2pixelFunc yCoCgDelta2pixel;
extern YCoCg2pixelFunc yCoCgL2pixel;
extern tightrgb2pixel32Func trgb2pixel32;
extern bitOrderInvertFunc BitOrderInvertAndCopy;

// Entries 0..255 hold their index, 256..511 hold 255, 512..1023 hold 0: entry
// (v & 1023) clamps v in -512..511 to 0..255.  All zeros until tightInit.
extern uint8_t tight_clamp[1024];
// Mask c moves byte c of four 4-byte pixels into the low bytes of 16-bit lanes 0-3
// (low) or 4-7 (high) and zeroes the rest.  Read by the YCoCg-L encoders.
extern uint8_t tight_lowshuffle[4][16];
extern uint8_t tight_highshuffle[4][16];

// The cap words of the "MaxCPUFeature" setting and the feature bits each keeps.
struct featureType {
    const char* name;
    uint32_t mask;
};
extern const featureType featureList[14];

// Mask of the first featureList row named exactly `name`, or 0xFFFFFFFF.
uint32_t lookupFeature(const char* name);

// The processor's feature mask capped by the "MaxCPUFeature" text `max` (null when
// the key is absent or not a text).  An unknown or empty word caps nothing; "none"
// and "sse2" give 0 without asking the processor.  `probe` asks the processor; tests
// hand in their own.
uint32_t kpzCpuSupport(const char* max, uint32_t (*probe)() = cpuSupport);

// Fills the tables, sets kpzCPU = cpu and installs the fastest variants that `cpu`
// allows.  Pointers without a plain-SSE2 variant are only ever raised by it.
void tightInit(uint32_t cpu);

// Puts every pointer back to its plain kernel (tests and benchmarks).
void tightResetKernels();
