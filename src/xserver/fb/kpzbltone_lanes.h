// The row walk of the one-bit expansion builds, written once for every instruction
// set: the selector bits of each source row are read 32 at a time, from two
// neighbouring words shifted together when the row does not start on a word
// boundary, and each group of up to 32 destination pixels is handed to the build's
// lane code.  No source word at or past srcEnd (the source as passed in plus
// height * srcStride words) is read; such a word counts as 0, and its bits only ever
// fall past the end of the row.
//
// A lane policy P for the 32-bit expansion provides:
//   typedef Consts;                              the masks, built once per call
//   static Consts consts(fgand, fgxor, bgand, bgxor);
//   template <Rule R> static void chunk(FbBits* d, int m, FbStip bits, const Consts&);
//                                                m <= 32 pixels, pixel i under bit i
//
// Everything here has internal linkage: each source that includes this header is
// compiled for its own instruction set, and no copy may stand in for another.
#pragma once

#include "xserver/fb/kpzstipple_lanes.h"

namespace kpzbltone {
namespace {

using kpzstipple::Rule;

// Calls f(row, firstPixel, m, bits) for each group of m <= 32 pixels of each of the
// height rows of n pixels; bit i of bits selects pixel firstPixel + i of the row.
template <class F>
inline void eachChunk(const FbStip* src, FbStride srcStride, int srcX, int n, int height, F&& f) {
    const FbStip* const srcEnd = src + long(height) * srcStride;
    src += srcX >> FB_SHIFT;
    const int shift = srcX & FB_MASK;
    for (int y = 0; y < height; y++, src += srcStride) {
        const FbStip* s = src;
        auto fetch = [&]() -> FbStip {
            const FbStip w = s < srcEnd ? *s : 0;
            s++;
            return w;
        };
        FbStip previous = fetch(), bits = previous;
        if (shift) {
            const FbStip w = fetch();
            bits = (previous >> shift) | (w << (FB_UNIT - shift));
            previous = w;
        }
        for (int i = 0;;) {
            const int m = n - i < FB_UNIT ? n - i : FB_UNIT;
            f(y, i, m, bits);
            i += m;
            if (i >= n) break;
            if (shift) {
                const FbStip w = fetch();
                bits = (previous >> shift) | (w << (FB_UNIT - shift));
                previous = w;
            } else {
                bits = fetch();
            }
        }
    }
}

template <class P, Rule R>
inline void bltOne32Rows(FbStip* src, FbStride srcStride, int srcX, FbBits* dst, FbStride dstStride, int n, int height,
                         const typename P::Consts& c) {
    eachChunk(src, srcStride, srcX, n, height, [&](int y, int i, int m, FbStip bits) {
        // The transparent rules pass over a chunk without a set selector bit: its
        // pixels are neither read nor written.
        if constexpr (R == Rule::Transparent || R == Rule::TransparentCopy)
            if (!bits) return;
        P::template chunk<R>(dst + long(y) * dstStride + i, m, bits, c);
    });
}

// One-bit source to 32-bit pixels (dstX and width in bits), with a separate inner
// loop for opaque masks (fgand and bgand 0: pure stores), transparent ones (bgand all
// ones, bgxor 0: pixels under clear bits untouched; with fgand 0 set bits store
// fgxor) and all others.
template <class P>
inline void bltOne32(FbStip* src, FbStride srcStride, int srcX, FbBits* dst, FbStride dstStride, int dstX, int width,
                     int height, FbBits fgand, FbBits fgxor, FbBits bgand, FbBits bgxor) {
    const int n = width >> FB_SHIFT;
    if (n <= 0 || height <= 0) return;
    dst += dstX >> FB_SHIFT;
    const typename P::Consts c = P::consts(fgand, fgxor, bgand, bgxor);
    if (!fgand && !bgand)
        bltOne32Rows<P, Rule::Opaque>(src, srcStride, srcX, dst, dstStride, n, height, c);
    else if (bgand == FB_ALLONES && !bgxor && !fgand)
        bltOne32Rows<P, Rule::TransparentCopy>(src, srcStride, srcX, dst, dstStride, n, height, c);
    else if (bgand == FB_ALLONES && !bgxor)
        bltOne32Rows<P, Rule::Transparent>(src, srcStride, srcX, dst, dstStride, n, height, c);
    else
        bltOne32Rows<P, Rule::General>(src, srcStride, srcX, dst, dstStride, n, height, c);
}

}  // namespace
}  // namespace kpzbltone
