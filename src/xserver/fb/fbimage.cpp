// Client images drawn into drawables (PutImage, in the three formats of the core
// protocol) and read back (the screen's GetImage).
#include "xserver/fb/fb.h"

namespace {

// Image formats of the core protocol.
constexpr int kXYBitmap = 0;
constexpr int kXYPixmap = 1;
constexpr int kZPixmap = 2;

// Words in a ZPixmap row of w pixels at the depth (the core's padding table).
FbStride zStride(int w, int depth) {
    // The depth indexes the table directly, so callers pass the drawable's own depth and not its
    // bits per pixel.
    const PaddingInfo& p = PixmapWidthPaddingInfo[depth];
    // The pixels are rounded up to whole padding units, the units turned into bytes and the bytes
    // into words. With padRoundUp 3 and both logarithms 2, w = 5 gives (5 + 3) >> 2 = 2 units, 8
    // bytes, 2 words.
    return FbStride((((w + p.padRoundUp) >> p.padPixelsLog2) << p.padBytesLog2) / int(sizeof(FbBits)));
}
// Words in a one-bit row of w pixels starting at bit leftPad.
FbStride bitmapStride(int w) { return FbStride((w + FB_MASK) >> FB_SHIFT); }

}  // namespace

// Draws a one-bit image: set bits take fg, clear bits take bg when opaque and otherwise leave the
// destination alone. x and y already include the drawable's origin, because they are compared with
// the clip boxes; srcX is the bit in each source row where the image begins.
void fbPutXYImage(DrawablePtr pDrawable, RegionPtr pClip, FbBits fg, FbBits bg, FbBits pm, int alu, Bool opaque, int x,
                  int y, int width, int height, FbStip* src, FbStride srcStride, int srcX) {
    FbBits* dst;
    FbStride dstStride;
    int dstBpp, dstXoff, dstYoff;
    fbGetDrawable(pDrawable, dst, dstStride, dstBpp, dstXoff, dstYoff);

    FbBits fgand = 0, fgxor = 0, bgand = 0, bgxor = 0;
    int bitAlu = alu;
    // With one bit per pixel the source bits are pixels already, so both colours fold into a
    // raster op for a plain copy. Deeper pixels need and/xor pairs, applied as (dst & and) ^ xor.
    if (dstBpp == 1) {
        bitAlu = opaque ? fbOpaqueStipple1Rop(alu, fg, bg) : fbStipple1Rop(alu, fg);
    } else {
        fgand = fbAnd(alu, fg, pm);
        fgxor = fbXor(alu, fg, pm);
        if (opaque) {
            bgand = fbAnd(alu, bg, pm);
            bgxor = fbXor(alu, bg, pm);
        } else {
            // And with all ones, then xor with zero, gives back the old pixel: clear bits are
            // transparent.
            bgand = FB_ALLONES;
            bgxor = 0;
        }
    }

    const BoxRec* pbox = RegionRects(pClip);
    for (int n = RegionNumRects(pClip); n > 0; n--, pbox++) {
        // Intersects the image with the clip box. For x = 10, width = 20 and a box from 15 to 25,
        // columns 15 to 25 are drawn and the source starts 5 bits after srcX.
        const int x1 = x > pbox->x1 ? x : pbox->x1, x2 = x + width < pbox->x2 ? x + width : pbox->x2;
        const int y1 = y > pbox->y1 ? y : pbox->y1, y2 = y + height < pbox->y2 ? y + height : pbox->y2;
        if (x1 >= x2 || y1 >= y2) continue;
        FbStip* s = src + long(y1 - y) * srcStride;
        FbBits* d = dst + long(y1 + dstYoff) * dstStride;
        // Bit and pixel positions coincide at depth one; in the other branch the destination
        // position and width are scaled to bits while the source position stays one bit per pixel.
        if (dstBpp == 1)
            fbBlt(reinterpret_cast<FbBits*>(s), srcStride, srcX + x1 - x, d, dstStride, x1 + dstXoff, x2 - x1, y2 - y1,
                  bitAlu, pm, dstBpp, FALSE, FALSE);
        else
            fbBltOne(s, srcStride, srcX + x1 - x, d, dstStride, (x1 + dstXoff) * dstBpp, dstBpp, (x2 - x1) * dstBpp,
                     y2 - y1, fgand, fgxor, bgand, bgxor);
    }
}

void fbPutImage(DrawablePtr pDrawable, GCPtr pGC, int /*depth: the drawable's own rules*/, int x, int y, int w, int h,
                int leftPad, int format, char* pImage) {
    FbGCPrivPtr pPriv = fbGetGCPrivate(pGC);
    RegionPtr pClip = fbGetCompositeClip(pGC);
    x += pDrawable->x;
    y += pDrawable->y;
    switch (format) {
        case kXYBitmap: {
            // The pad bits are part of each row: w = 30 with leftPad = 5 needs 35 bits, hence two
            // words.
            const FbStride srcStride = bitmapStride(w + leftPad);
            fbPutXYImage(pDrawable, pClip, pPriv->fg, pPriv->bg, pPriv->pm, pGC->alu, TRUE, x, y, w, h,
                         reinterpret_cast<FbStip*>(pImage), srcStride, leftPad);
            break;
        }
        case kXYPixmap: {
            // One bitmap per plane, most significant plane first; planes outside the
            // GC's plane mask are skipped but their data still passed over.
            const FbStride srcStride = bitmapStride(w + leftPad);
            FbStip* src = reinterpret_cast<FbStip*>(pImage);
            const int bpp = pDrawable->bitsPerPixel;
            // The unsigned mask reaches zero after plane 0, which ends the loop.
            for (unsigned long plane = 1ul << (pDrawable->depth - 1); plane; plane >>= 1) {
                // Foreground all ones and background zero carry the source bit into the pixel, and
                // the replicated plane as plane mask keeps the other planes unchanged.
                if (pGC->planemask & plane)
                    fbPutXYImage(pDrawable, pClip, FB_ALLONES, 0, fbReplicatePixel(plane, bpp), pGC->alu, TRUE, x, y, w,
                                 h, src, srcStride, leftPad);
                src += long(srcStride) * h;
            }
            break;
        }
        case kZPixmap: {
            FbBits* dst;
            FbStride dstStride;
            int dstBpp, dstXoff, dstYoff;
            fbGetDrawable(pDrawable, dst, dstStride, dstBpp, dstXoff, dstYoff);
            FbBits* src = reinterpret_cast<FbBits*>(pImage);
            // leftPad plays no part here; the core protocol requires it to be zero for this
            // format.
            const FbStride srcStride = zStride(w, pDrawable->depth);
            const BoxRec* pbox = RegionRects(pClip);
            for (int n = RegionNumRects(pClip); n > 0; n--, pbox++) {
                const int x1 = x > pbox->x1 ? x : pbox->x1, x2 = x + w < pbox->x2 ? x + w : pbox->x2;
                const int y1 = y > pbox->y1 ? y : pbox->y1, y2 = y + h < pbox->y2 ? y + h : pbox->y2;
                if (x1 >= x2 || y1 >= y2) continue;
                // Horizontal positions are in bits: at 32 bits per pixel, a clip that cuts 5
                // pixels on the left skips 160 source bits.
                fbBlt(src + long(y1 - y) * srcStride, srcStride, (x1 - x) * dstBpp,
                      dst + long(y1 + dstYoff) * dstStride, dstStride, (x1 + dstXoff) * dstBpp, (x2 - x1) * dstBpp,
                      y2 - y1, pGC->alu, pPriv->pm, dstBpp, FALSE, FALSE);
            }
            break;
        }
        default: break;  // no such format: nothing drawn
    }
}

void fbGetImage(DrawablePtr pDrawable, int x, int y, int w, int h, unsigned int format, unsigned long planeMask,
                char* d) {
    // A window with an empty borderClip has no pixels to read, and d is left as the caller passed
    // it.
    if (pDrawable->type == DRAWABLE_WINDOW && !RegionNotEmpty(&reinterpret_cast<WindowPtr>(pDrawable)->borderClip))
        return;
    FbBits* src;
    FbStride srcStride;
    int srcBpp, srcXoff, srcYoff;
    fbGetDrawable(pDrawable, src, srcStride, srcBpp, srcXoff, srcYoff);
    x += pDrawable->x + srcXoff;
    y += pDrawable->y + srcYoff;
    FbBits* row = src + long(y) * srcStride;
    // At one bit per pixel a plane and the whole pixel are the same, so both formats share the
    // plain copy.
    if (format == unsigned(kZPixmap) || srcBpp == 1) {
        FbBits* dst = reinterpret_cast<FbBits*>(d);
        const FbStride dstStride = zStride(w, pDrawable->depth);
        fbBlt(row, srcStride, x * srcBpp, dst, dstStride, 0, w * srcBpp, h, GXcopy, FB_ALLONES, srcBpp, FALSE, FALSE);
        const FbBits pm = fbReplicatePixel(planeMask, srcBpp);
        // Planes not asked for are cleared after the copy, over whole words and so including the
        // row padding; a full mask skips the pass.
        if (pm != FB_ALLONES)
            for (long i = 0, n = long(dstStride) * h; i < n; i++) dst[i] &= pm;
    } else {
        // Extracts the plane named by planeMask into a bitmap. And 0 with xor all ones writes 1
        // where the plane is set, and 0 with xor 0 writes 0 elsewhere, so the old contents of d do
        // not matter.
        fbBltPlane(row, srcStride, x * srcBpp, srcBpp, reinterpret_cast<FbStip*>(d), bitmapStride(w), 0, w * srcBpp, h,
                   0, FB_ALLONES, 0, 0, FbBits(planeMask));
    }
}
