// Stipple fills that walk the pattern themselves: the built-in four-lane forms for
// 32 bits per pixel (SSE2 only), the 8-bit steps, and the hook through which the
// builds for wider instruction sets are reached.
//
// Every form has the same arguments: dst is the first word of the first destination
// row, dstX and width are in bits (pixel index times bits per pixel), height in rows;
// the stipple is stipHeight rows of stipStride words, stipWidth pixels wide, least
// significant bit first.  The first pixel of the first row shows stipple pixel
// ((dstX / bpp - xRot) mod stipWidth, (-yRot) mod stipHeight), both made
// non-negative.  A pixel under a 1 bit becomes (d AND fgand) XOR fgxor, one under a
// 0 bit (d AND bgand) XOR bgxor.  Exactly the pixels of the run are read and
// written, and no stipple word past the rows in use is read.
//
// The forms are chosen by fbStipple (fbstipple.cpp):
//   even stipple: width 1, 2, 4, 8, 16 or 32 pixels, one word a row;
//   odd stipple: any other width;
//   transparent: bgand all ones and bgxor 0 (tested first); opaque: fgand = bgand = 0.
#pragma once

#include "xserver/fb/fb.h"

typedef void (*KpzStippleProc)(FbBits* dst, FbStride dstStride, int dstX, int width, int height, FbStip* stip,
                               FbStride stipStride, int stipWidth, int stipHeight, FbBits fgand, FbBits fgxor,
                               FbBits bgand, FbBits bgxor, int xRot, int yRot);

// The families of stipple fills, in the order of the choice table.
enum KpzStippleFamily {
    KpzEvenStipple32,         // 32 bpp, even, transparent
    KpzEvenOpaqueStipple32,   // 32 bpp, even, opaque
    KpzEvenGeneralStipple32,  // 32 bpp, even, any other masks
    KpzOddStipple32,          // 32 bpp, odd, transparent
    KpzOddGeneralStipple32,   // 32 bpp, odd, any other masks
    KpzEvenOpaqueStipple8,    // 8 bpp, even, opaque
    KpzEvenGeneralStipple8,   // 8 bpp, even, any other masks
    KpzStippleFamilies
};

// The build of a family that the processor-feature mask allows for this call, or
// null when it allows none (then the built-in form, or for 8 bits per pixel the
// generic path, runs).  Read at every call: a new feature mask applies at once.
// Defined in kpzstipple_builds.cpp.
KpzStippleProc kpzStippleBuild(KpzStippleFamily family);

// The build a built-in 32-bit form hands a run of width bits to: kpzStippleBuild's
// choice for runs wider than 128 bits (five pixels or more), null for narrower ones,
// which the built-in form draws itself.
KpzStippleProc kpzStippleWideBuild(KpzStippleFamily family, int width);

// The built-in forms at 32 bits per pixel.  Each first takes the build of its family
// for runs wider than 128 bits (five pixels or more) when one is allowed.
void kpzEvenStipple32(FbBits* dst, FbStride dstStride, int dstX, int width, int height, FbStip* stip,
                      FbStride stipStride, int stipWidth, int stipHeight, FbBits fgand, FbBits fgxor, FbBits bgand,
                      FbBits bgxor, int xRot, int yRot);
void kpzEvenOpaqueStipple32(FbBits* dst, FbStride dstStride, int dstX, int width, int height, FbStip* stip,
                            FbStride stipStride, int stipWidth, int stipHeight, FbBits fgand, FbBits fgxor,
                            FbBits bgand, FbBits bgxor, int xRot, int yRot);
void kpzEvenGeneralStipple32(FbBits* dst, FbStride dstStride, int dstX, int width, int height, FbStip* stip,
                             FbStride stipStride, int stipWidth, int stipHeight, FbBits fgand, FbBits fgxor,
                             FbBits bgand, FbBits bgxor, int xRot, int yRot);
void kpzOddStipple32(FbBits* dst, FbStride dstStride, int dstX, int width, int height, FbStip* stip,
                     FbStride stipStride, int stipWidth, int stipHeight, FbBits fgand, FbBits fgxor, FbBits bgand,
                     FbBits bgxor, int xRot, int yRot);
void kpzOddGeneralStipple32(FbBits* dst, FbStride dstStride, int dstX, int width, int height, FbStip* stip,
                            FbStride stipStride, int stipWidth, int stipHeight, FbBits fgand, FbBits fgxor,
                            FbBits bgand, FbBits bgxor, int xRot, int yRot);

// The same forms without the look for a build: what the built-in code itself draws
// (the builds are compared with these).
void kpzEvenStipple32SSE2(FbBits* dst, FbStride dstStride, int dstX, int width, int height, FbStip* stip,
                          FbStride stipStride, int stipWidth, int stipHeight, FbBits fgand, FbBits fgxor,
                          FbBits bgand, FbBits bgxor, int xRot, int yRot);
void kpzEvenOpaqueStipple32SSE2(FbBits* dst, FbStride dstStride, int dstX, int width, int height, FbStip* stip,
                                FbStride stipStride, int stipWidth, int stipHeight, FbBits fgand, FbBits fgxor,
                                FbBits bgand, FbBits bgxor, int xRot, int yRot);
void kpzEvenGeneralStipple32SSE2(FbBits* dst, FbStride dstStride, int dstX, int width, int height, FbStip* stip,
                                 FbStride stipStride, int stipWidth, int stipHeight, FbBits fgand, FbBits fgxor,
                                 FbBits bgand, FbBits bgxor, int xRot, int yRot);
void kpzOddStipple32SSE2(FbBits* dst, FbStride dstStride, int dstX, int width, int height, FbStip* stip,
                         FbStride stipStride, int stipWidth, int stipHeight, FbBits fgand, FbBits fgxor, FbBits bgand,
                         FbBits bgxor, int xRot, int yRot);
void kpzOddGeneralStipple32SSE2(FbBits* dst, FbStride dstStride, int dstX, int width, int height, FbStip* stip,
                                FbStride stipStride, int stipWidth, int stipHeight, FbBits fgand, FbBits fgxor,
                                FbBits bgand, FbBits bgxor, int xRot, int yRot);

// The 8-bit steps: they run the build of their family and return true, or return
// false when no build is allowed (fbStipple then takes the generic path).
bool kpzEvenOpaqueStipple8(FbBits* dst, FbStride dstStride, int dstX, int width, int height, FbStip* stip,
                           FbStride stipStride, int stipWidth, int stipHeight, FbBits fgand, FbBits fgxor,
                           FbBits bgand, FbBits bgxor, int xRot, int yRot);
bool kpzEvenGeneralStipple8(FbBits* dst, FbStride dstStride, int dstX, int width, int height, FbStip* stip,
                            FbStride stipStride, int stipWidth, int stipHeight, FbBits fgand, FbBits fgxor,
                            FbBits bgand, FbBits bgxor, int xRot, int yRot);

// The paths of fbStipple, in the order of its choice table, and how often each has
// been taken (the tests read the counts to see which path a fill took).
enum FbStipplePath {
    FbStipplePathEven32,
    FbStipplePathEvenOpaque32,
    FbStipplePathEvenGeneral32,
    FbStipplePathOdd32,
    FbStipplePathOddGeneral32,
    FbStipplePathEvenOpaque8,
    FbStipplePathEvenGeneral8,
    FbStipplePathGeneric,
    FbStipplePaths
};
extern unsigned long fbStipplePathCalls[FbStipplePaths];

// The path fbStipple takes for a pixel size, stipple width and raster masks
// (FbStipplePathEvenOpaque8 and FbStipplePathEvenGeneral8 fall back to the generic
// path when their step reports false).
FbStipplePath fbStippleChoose(int dstBpp, int stipWidth, FbBits fgand, FbBits bgand, FbBits bgxor);
