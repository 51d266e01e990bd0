// Stipple fills of a run of bits: the choice between the pattern-walking forms of
// kpzstipple_sse2.cpp (32 bits per pixel), the 8-bit steps, and the generic path of
// bands and pieces through fbBltOne.
#include "xserver/fb/kpzstipple.h"

// Fills a run of bits from a repeating one-bit pattern, with one pair of and/xor words for
// foreground and one for background. fbStipple takes a path from fbStippleChoose and runs it; an
// 8-bit step may report that it drew nothing, and fbStippleGeneric then does the fill. The
// counters here are shared by all calls and updated without a lock.
unsigned long fbStipplePathCalls[FbStipplePaths];

namespace {

// Clearing the lowest set bit leaves zero only for a power of two: 8 & 7 is 0, but 12 & 11 is 8.
inline bool evenStipple(int stipWidth) { return stipWidth > 0 && stipWidth <= FB_UNIT && !(stipWidth & (stipWidth - 1)); }

}  // namespace

FbStipplePath fbStippleChoose(int dstBpp, int stipWidth, FbBits fgand, FbBits bgand, FbBits bgxor) {
    const bool even = evenStipple(stipWidth);
    // Transparency is tested before opacity.
    const bool transparent = bgand == FB_ALLONES && !bgxor;
    // With both and-words zero, no old destination bit survives the merge. Only even widths have
    // an opaque path; odd ones take the general one.
    const bool opaque = !fgand && !bgand;
    if (dstBpp == 32) {
        if (even) return transparent ? FbStipplePathEven32 : opaque ? FbStipplePathEvenOpaque32 : FbStipplePathEvenGeneral32;
        return transparent ? FbStipplePathOdd32 : FbStipplePathOddGeneral32;
    }
    if (dstBpp == 8 && even) return opaque ? FbStipplePathEvenOpaque8 : FbStipplePathEvenGeneral8;
    return FbStipplePathGeneric;
}

void fbStippleGeneric(FbBits* dst, FbStride dstStride, int dstX, int dstBpp, int width, int height, FbStip* stip,
                      FbStride stipStride, int stipWidth, int stipHeight, FbBits fgand, FbBits fgxor, FbBits bgand,
                      FbBits bgxor, int xRot, int yRot) {
    if (width <= 0 || height <= 0 || stipWidth <= 0 || stipHeight <= 0) return;
    // The modulo keeps the first row in range: yRot 3 with stipHeight 8 gives row 5, so the first
    // band has at most 3 rows.
    int stipY = fbPositiveMod(-yRot, stipHeight);
    const int stipX = fbPositiveMod(dstX / dstBpp - xRot, stipWidth);
    while (height > 0) {
        const int h = stipHeight - stipY < height ? stipHeight - stipY : height;
        FbStip* stipRow = stip + long(stipY) * stipStride;
        int x = dstX, w = width, sx = stipX;
        while (w > 0) {
            // Pieces are in bits but sx is in stipple pixels: stipWidth 10, sx 7 and 8 bpp give at
            // most 24 bits before the pattern restarts at 0.
            const int piece = (stipWidth - sx) * dstBpp < w ? (stipWidth - sx) * dstBpp : w;
            fbBltOne(stipRow, stipStride, sx, dst, dstStride, x, dstBpp, piece, h, fgand, fgxor, bgand, bgxor);
            x += piece;
            w -= piece;
            sx = 0;
        }
        dst += long(h) * dstStride;
        height -= h;
        stipY = 0;
    }
}

void fbStipple(FbBits* dst, FbStride dstStride, int dstX, int dstBpp, int width, int height, FbStip* stip,
               FbStride stipStride, int stipWidth, int stipHeight, FbBits fgand, FbBits fgxor, FbBits bgand,
               FbBits bgxor, int xRot, int yRot) {
    // Empty fills leave here uncounted.
    if (width <= 0 || height <= 0 || stipWidth <= 0 || stipHeight <= 0) return;
    const FbStipplePath path = fbStippleChoose(dstBpp, stipWidth, fgand, bgand, bgxor);
    // Counted is the path that draws: an 8-bit step without a build counts as generic.
#define ARGS dst, dstStride, dstX, width, height, stip, stipStride, stipWidth, stipHeight, fgand, fgxor, bgand, bgxor, xRot, yRot
    bool done = true;
    switch (path) {
        case FbStipplePathEven32: kpzEvenStipple32(ARGS); break;
        case FbStipplePathEvenOpaque32: kpzEvenOpaqueStipple32(ARGS); break;
        case FbStipplePathEvenGeneral32: kpzEvenGeneralStipple32(ARGS); break;
        case FbStipplePathOdd32: kpzOddStipple32(ARGS); break;
        case FbStipplePathOddGeneral32: kpzOddGeneralStipple32(ARGS); break;
        case FbStipplePathEvenOpaque8: done = kpzEvenOpaqueStipple8(ARGS); break;
        case FbStipplePathEvenGeneral8: done = kpzEvenGeneralStipple8(ARGS); break;
        default: done = false; break;
    }
#undef ARGS
    if (done) {
        fbStipplePathCalls[path]++;
        return;
    }
    fbStipplePathCalls[FbStipplePathGeneric]++;
    fbStippleGeneric(dst, dstStride, dstX, dstBpp, width, height, stip, stipStride, stipWidth, stipHeight, fgand,
                     fgxor, bgand, bgxor, xRot, yRot);
}
