// The bit-block transfer every copy, tile and span routine ends in: rows of bits
// from a source to a destination under a raster operation and a plane mask.
#include <cstring>

#include "xserver/fb/fb.h"

namespace {

// Screen-left and screen-right shifts of a word: with the least significant bit on
// the left, moving bits to the left of the screen is a right shift.
inline FbBits scrLeft(FbBits x, int n) { return x >> n; }
inline FbBits scrRight(FbBits x, int n) { return x << n; }

inline void store8(FbBits* d, int byte, FbBits v) { reinterpret_cast<uint8_t*>(d)[byte] = uint8_t(v >> (byte * 8)); }
inline void store16(FbBits* d, int byte, FbBits v) {
    const uint16_t h = uint16_t(v >> (byte * 8));
    memcpy(reinterpret_cast<uint8_t*>(d) + byte, &h, sizeof h);
}

// A partial destination word under mask m.  A destination-invariant operation
// whose edge falls on byte boundaries stores exactly the covered bytes (bytes and
// 16-bit units), so the word is not read; everything else is a masked merge.
inline void edgeStore(FbBits* d, FbBits s, FbBits m, const FbMergeRopRec& rop, bool destInvariant) {
    if (destInvariant) {
        const FbBits v = (s & rop.ca2) ^ rop.cx2;
        switch (m) {
            // Start edges, running to the end of the word.
            case 0xFFFFFF00u:
                store8(d, 1, v);
                store16(d, 2, v);
                return;
            case 0xFFFF0000u: store16(d, 2, v); return;
            case 0xFF000000u: store8(d, 3, v); return;
            // End edges, running from the start of the word.
            case 0x000000FFu: store8(d, 0, v); return;
            case 0x0000FFFFu: store16(d, 0, v); return;
            case 0x00FFFFFFu:
                store16(d, 0, v);
                store8(d, 2, v);
                return;
            // Runs inside one word.
            case 0x0000FF00u: store8(d, 1, v); return;
            case 0x00FFFF00u:
                store8(d, 1, v);
                store8(d, 2, v);
                return;
            case 0x00FF0000u: store8(d, 2, v); return;
            default: break;
        }
    }
    *d = FbDoMaskMergeRop(rop, s, *d, m);
}

inline void middleStore(FbBits* d, FbBits s, const FbMergeRopRec& rop, bool destInvariant) {
    *d = destInvariant ? (s & rop.ca2) ^ rop.cx2 : FbDoMergeRop(rop, s, *d);
}

}  // namespace

void fbBlt(FbBits* srcLine, FbStride srcStride, int srcX, FbBits* dstLine, FbStride dstStride, int dstX, int width,
           int height, int alu, FbBits pm, int bpp, Bool reverse, Bool upsidedown) {
    (void)bpp;  // pm is already replicated across the word for the pixel size
    if (width <= 0 || height <= 0) return;

    // Plain byte-aligned copies whose first rows do not overlap: one memcpy a row.
    if (alu == GXcopy && pm == FB_ALLONES && !((srcX | dstX | width) & 7)) {
        const uint8_t* s = reinterpret_cast<const uint8_t*>(srcLine) + (srcX >> 3);
        uint8_t* d = reinterpret_cast<uint8_t*>(dstLine) + (dstX >> 3);
        const size_t n = size_t(width >> 3);
        if (d >= s + n || s >= d + n) {
            const ptrdiff_t sStep = ptrdiff_t(srcStride) * ptrdiff_t(sizeof(FbBits));
            const ptrdiff_t dStep = ptrdiff_t(dstStride) * ptrdiff_t(sizeof(FbBits));
            if (upsidedown) {
                s += sStep * (height - 1);
                d += dStep * (height - 1);
                for (int h = height; h > 0; h--, s -= sStep, d -= dStep) memcpy(d, s, n);
            } else {
                for (int h = height; h > 0; h--, s += sStep, d += dStep) memcpy(d, s, n);
            }
            return;
        }
    }

    const FbMergeRopRec rop = fbInitializeMergeRop(alu, pm);
    const bool destInvariant = fbDestInvariantMergeRop(rop);

    if (upsidedown) {
        srcLine += ptrdiff_t(height - 1) * srcStride;
        dstLine += ptrdiff_t(height - 1) * dstStride;
        srcStride = -srcStride;
        dstStride = -dstStride;
    }

    const FbEdgeMasks m = FbMaskBits(dstX & FB_MASK, width);
    const FbBits startmask = m.start, endmask = m.end;
    const int nmiddle = m.middle;

    // Reverse walks begin just after the word holding the last bit of the run.
    if (reverse) {
        srcLine += ((srcX + width - 1) >> FB_SHIFT) + 1;
        dstLine += ((dstX + width - 1) >> FB_SHIFT) + 1;
        srcX = (srcX + width - 1) & FB_MASK;
        dstX = (dstX + width - 1) & FB_MASK;
    } else {
        srcLine += srcX >> FB_SHIFT;
        dstLine += dstX >> FB_SHIFT;
        srcX &= FB_MASK;
        dstX &= FB_MASK;
    }

    if (srcX == dstX) {
        // Every destination word takes one source word.
        for (; height > 0; height--, srcLine += srcStride, dstLine += dstStride) {
            const FbBits* src = srcLine;
            FbBits* dst = dstLine;
            if (reverse) {
                if (endmask) {
                    --dst;
                    edgeStore(dst, *--src, endmask, rop, destInvariant);
                }
                for (int n = nmiddle; n > 0; n--) {
                    --dst;
                    middleStore(dst, *--src, rop, destInvariant);
                }
                if (startmask) {
                    --dst;
                    edgeStore(dst, *--src, startmask, rop, destInvariant);
                }
            } else {
                if (startmask) edgeStore(dst++, *src++, startmask, rop, destInvariant);
                for (int n = nmiddle; n > 0; n--) middleStore(dst++, *src++, rop, destInvariant);
                if (endmask) edgeStore(dst, *src, endmask, rop, destInvariant);
            }
        }
        return;
    }

    // Each destination word is assembled from two neighbouring source words.
    int leftShift, rightShift;
    if (srcX > dstX) {
        leftShift = srcX - dstX;
        rightShift = FB_UNIT - leftShift;
    } else {
        rightShift = dstX - srcX;
        leftShift = FB_UNIT - rightShift;
    }
    for (; height > 0; height--, srcLine += srcStride, dstLine += dstStride) {
        const FbBits* src = srcLine;
        FbBits* dst = dstLine;
        FbBits bits1 = 0, bits;
        if (reverse) {
            if (srcX < dstX) bits1 = *--src;
            if (endmask) {
                bits = scrRight(bits1, rightShift);
                if (scrRight(endmask, leftShift)) {
                    bits1 = *--src;
                    bits |= scrLeft(bits1, leftShift);
                }
                --dst;
                edgeStore(dst, bits, endmask, rop, destInvariant);
            }
            for (int n = nmiddle; n > 0; n--) {
                bits = scrRight(bits1, rightShift);
                bits1 = *--src;
                bits |= scrLeft(bits1, leftShift);
                --dst;
                middleStore(dst, bits, rop, destInvariant);
            }
            if (startmask) {
                bits = scrRight(bits1, rightShift);
                if (scrRight(startmask, leftShift)) {
                    bits1 = *--src;
                    bits |= scrLeft(bits1, leftShift);
                }
                --dst;
                edgeStore(dst, bits, startmask, rop, destInvariant);
            }
        } else {
            if (srcX > dstX) bits1 = *src++;
            if (startmask) {
                bits = scrLeft(bits1, leftShift);
                if (scrLeft(startmask, rightShift)) {
                    bits1 = *src++;
                    bits |= scrRight(bits1, rightShift);
                }
                edgeStore(dst++, bits, startmask, rop, destInvariant);
            }
            for (int n = nmiddle; n > 0; n--) {
                bits = scrLeft(bits1, leftShift);
                bits1 = *src++;
                bits |= scrRight(bits1, rightShift);
                middleStore(dst++, bits, rop, destInvariant);
            }
            if (endmask) {
                bits = scrLeft(bits1, leftShift);
                if (scrLeft(endmask, rightShift)) {
                    bits1 = *src;
                    bits |= scrRight(bits1, rightShift);
                }
                edgeStore(dst, bits, endmask, rop, destInvariant);
            }
        }
    }
}
