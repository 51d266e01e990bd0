// Glyph drawers: one glyph bitmap (one 32-bit word a row, least significant bit
// first, at most 32 pixels wide) stored in a pixel value into the rows of a drawable.
// Arguments: the first word of the row that holds the glyph's top row, the stride in
// words, the bits per pixel, the glyph rows, the pixel value (repeated across the
// word for pixels below 32 bits), the pixel column of the glyph's left edge and the
// number of rows.  Pixels whose bit is clear are not touched, and no destination
// pixel is read.  The vector builds give exactly the pixels of fbGlyph32.
#pragma once

#include "xserver/fb/fb.h"
#include "xserver/fb/kpzkernels.h"

typedef void (*FbGlyphProc)(FbBits* dstLine, FbStride dstStride, int dstBpp, FbStip* stipple, FbBits fg, int x,
                            int height);

// Groups of four pixels aligned to a multiple of four, neighbouring set pixels
// written with one wider store; a row ends at its last set bit.
void fbGlyph8(FbBits* dstLine, FbStride dstStride, int dstBpp, FbStip* stipple, FbBits fg, int x, int height);
void fbGlyph16(FbBits* dstLine, FbStride dstStride, int dstBpp, FbStip* stipple, FbBits fg, int x, int height);
void fbGlyph32(FbBits* dstLine, FbStride dstStride, int dstBpp, FbStip* stipple, FbBits fg, int x, int height);

// 32 bits per pixel with masked stores of 4 (AVX) or 8 (AVX2) lanes; rows whose
// word is 0 are skipped.  Callers check the processor's features first.
void kpzGlyph32AVX1(FbBits* dstLine, FbStride dstStride, int dstBpp, FbStip* stipple, FbBits fg, int x, int height);
void kpzGlyph32AVX2(FbBits* dstLine, FbStride dstStride, int dstBpp, FbStip* stipple, FbBits fg, int x, int height);

// The drawer for a pixel size as the processor's feature mask chooses it now (read
// afresh at every call); null for pixel sizes without one.
FbGlyphProc fbGlyphDrawer(int bpp);

// The 32-bit glyph drawer's forms for tests and benchmarks: the plain one first.
inline constexpr kpzKernelForm<FbGlyphProc> fbGlyph32Forms[] = {
    KPZ_FORM(fbGlyph32, 0),
    KPZ_FORM(kpzGlyph32AVX1, CPU_AVX),
    KPZ_FORM(kpzGlyph32AVX2, CPU_AVX | CPU_AVX2),
};
