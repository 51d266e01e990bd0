// Core text glyphs: PolyGlyphBlt draws the set bits of each glyph in the GC's fill,
// ImageGlyphBlt fills the text's background box and then draws the glyphs in the
// foreground.  Glyphs of at most 32 columns that lie wholly inside the composite clip
// go to a glyph drawer that stores the pixel straight into the rows; all others go
// through the one-bit image routines, which clip.
#include <cstring>

#include "foundation/cpu_support.h"
#include "xserver/fb/kpzglyph.h"
#include "xserver/include/fontstruct.h"

namespace {

// Groups of four pixels: `bits` (low four bits) says which pixels of the group at
// byte `d` are set.  Pixel values are already repeated across the word.
inline void store8(uint8_t* d, FbBits fg) { *d = uint8_t(fg); }
inline void store16(uint8_t* d, FbBits fg) {
    const uint16_t v = uint16_t(fg);
    memcpy(d, &v, 2);
}
inline void store32(uint8_t* d, FbBits fg) { memcpy(d, &fg, 4); }

// One group of four pixels with the set pixels B (bit i: pixel i): neighbouring set
// pixels of an aligned pair or of the whole group go in one wider store.
template <int Bpp, unsigned B>
inline void groupOf(uint8_t* d, FbBits fg) {
    if constexpr (Bpp == 8) {
        if constexpr (B == 0xF) {
            store32(d, fg);
        } else {
            if constexpr ((B & 3) == 3) store16(d, fg);
            else if constexpr (B & 1) store8(d, fg);
            else if constexpr (B & 2) store8(d + 1, fg);
            if constexpr ((B & 12) == 12) store16(d + 2, fg);
            else if constexpr (B & 4) store8(d + 2, fg);
            else if constexpr (B & 8) store8(d + 3, fg);
        }
    } else if constexpr (Bpp == 16) {
        if constexpr ((B & 3) == 3) store32(d, fg);
        else if constexpr (B & 1) store16(d, fg);
        else if constexpr (B & 2) store16(d + 2, fg);
        if constexpr ((B & 12) == 12) store32(d + 4, fg);
        else if constexpr (B & 4) store16(d + 4, fg);
        else if constexpr (B & 8) store16(d + 6, fg);
    } else {
        if constexpr (B & 1) store32(d, fg);
        if constexpr (B & 2) store32(d + 4, fg);
        if constexpr (B & 4) store32(d + 8, fg);
        if constexpr (B & 8) store32(d + 12, fg);
    }
}

// The group's set bits (low four bits of `bits`) to one of the sixteen store patterns.
template <int Bpp>
inline void group(uint8_t* d, unsigned bits, FbBits fg) {
    switch (bits & 15) {
        case 0: groupOf<Bpp, 0>(d, fg); break;
        case 1: groupOf<Bpp, 1>(d, fg); break;
        case 2: groupOf<Bpp, 2>(d, fg); break;
        case 3: groupOf<Bpp, 3>(d, fg); break;
        case 4: groupOf<Bpp, 4>(d, fg); break;
        case 5: groupOf<Bpp, 5>(d, fg); break;
        case 6: groupOf<Bpp, 6>(d, fg); break;
        case 7: groupOf<Bpp, 7>(d, fg); break;
        case 8: groupOf<Bpp, 8>(d, fg); break;
        case 9: groupOf<Bpp, 9>(d, fg); break;
        case 10: groupOf<Bpp, 10>(d, fg); break;
        case 11: groupOf<Bpp, 11>(d, fg); break;
        case 12: groupOf<Bpp, 12>(d, fg); break;
        case 13: groupOf<Bpp, 13>(d, fg); break;
        case 14: groupOf<Bpp, 14>(d, fg); break;
        case 15: groupOf<Bpp, 15>(d, fg); break;
    }
}

// The rows of one glyph in groups of four pixels aligned to a multiple of four: the
// first group takes the first 4 - x mod 4 bits at its positions x mod 4 and up.
template <int Bpp>
inline void glyphRows(FbBits* dstLine, FbStride dstStride, FbStip* stipple, FbBits fg, int x, int height) {
    uint8_t* line = reinterpret_cast<uint8_t*>(dstLine) + size_t(x & ~3) * (Bpp / 8);
    const int shift = x & 3;
    for (; height > 0; height--, line += size_t(dstStride) * sizeof(FbBits)) {
        uint64_t bits = uint64_t(*stipple++) << shift;
        for (uint8_t* d = line; bits; bits >>= 4, d += 4 * (Bpp / 8)) group<Bpp>(d, unsigned(bits), fg);
    }
}

// The solid background of image text, part by part of the clip: through the pixel
// library's fill when it stores a pixel over at least 8 pixels, else fbSolid.
void solidBoxClipped(DrawablePtr pDrawable, RegionPtr pClip, int x1, int y1, int x2, int y2, FbBits and_,
                     FbBits xor_) {
    FbBits* dst;
    FbStride dstStride;
    int dstBpp, dstXoff, dstYoff;
    fbGetDrawable(pDrawable, dst, dstStride, dstBpp, dstXoff, dstYoff);
    const BoxRec* pbox = RegionRects(pClip);
    for (int n = RegionNumRects(pClip); n > 0; n--, pbox++) {
        const int px1 = x1 > pbox->x1 ? x1 : pbox->x1, px2 = x2 < pbox->x2 ? x2 : pbox->x2;
        const int py1 = y1 > pbox->y1 ? y1 : pbox->y1, py2 = y2 < pbox->y2 ? y2 : pbox->y2;
        if (px1 >= px2 || py1 >= py2) continue;
        const int w = px2 - px1, h = py2 - py1;
        if (and_ || w < 8 || !pixman_fill(dst, dstStride, dstBpp, px1 + dstXoff, py1 + dstYoff, w, h, xor_))
            fbSolid(dst + long(py1 + dstYoff) * dstStride, dstStride, (px1 + dstXoff) * dstBpp, dstBpp, w * dstBpp, h,
                    and_, xor_);
    }
}

// A glyph's size; glyphs whose metrics give no columns or no rows draw nothing.
struct GlyphSize {
    int width, height;
    bool empty() const { return width <= 0 || height <= 0; }
};
inline GlyphSize glyphSize(const CharInfoRec* pci) {
    return {pci->metrics.rightSideBearing - pci->metrics.leftSideBearing, pci->metrics.ascent + pci->metrics.descent};
}

}  // namespace

void fbGlyph8(FbBits* dstLine, FbStride dstStride, int, FbStip* stipple, FbBits fg, int x, int height) {
    glyphRows<8>(dstLine, dstStride, stipple, fg, x, height);
}
void fbGlyph16(FbBits* dstLine, FbStride dstStride, int, FbStip* stipple, FbBits fg, int x, int height) {
    glyphRows<16>(dstLine, dstStride, stipple, fg, x, height);
}
void fbGlyph32(FbBits* dstLine, FbStride dstStride, int, FbStip* stipple, FbBits fg, int x, int height) {
    glyphRows<32>(dstLine, dstStride, stipple, fg, x, height);
}

FbGlyphProc fbGlyphDrawer(int bpp) {
    switch (bpp) {
        case 8: return fbGlyph8;
        case 16: return fbGlyph16;
        case 32:
            if (kpzCPU & CPU_AVX2) return kpzGlyph32AVX2;
            if (kpzCPU & CPU_AVX) return kpzGlyph32AVX1;
            return fbGlyph32;
        default: return nullptr;
    }
}

Bool fbGlyphIn(RegionPtr pRegion, int x, int y, int width, int height) {
    // The extents first: they also keep the box below within 16-bit coordinates.
    const BoxRec* e = RegionExtents(pRegion);
    if (x < e->x1 || e->x2 < x + width || y < e->y1 || e->y2 < y + height) return FALSE;
    BoxRec box;
    box.x1 = int16_t(x);
    box.y1 = int16_t(y);
    box.x2 = int16_t(x + width);
    box.y2 = int16_t(y + height);
    return RegionContainsRect(pRegion, &box) == PIXMAN_REGION_IN;
}

void fbPolyGlyphBlt(DrawablePtr pDrawable, GCPtr pGC, int x, int y, unsigned int nglyph, CharInfoPtr* ppci, void*) {
    FbGCPrivPtr pPriv = fbGetGCPrivate(pGC);
    RegionPtr pClip = fbGetCompositeClip(pGC);
    FbBits* dst = nullptr;
    FbStride dstStride = 0;
    int dstBpp = 0, dstXoff = 0, dstYoff = 0;
    FbGlyphProc glyph = nullptr;
    if (pGC->fillStyle == FillSolid && pPriv->and_ == 0) {
        fbGetDrawable(pDrawable, dst, dstStride, dstBpp, dstXoff, dstYoff);
        glyph = fbGlyphDrawer(dstBpp);
    }
    x += pDrawable->x;
    y += pDrawable->y;
    for (; nglyph > 0; nglyph--) {
        const CharInfoRec* pci = *ppci++;
        const GlyphSize g = glyphSize(pci);
        if (!g.empty()) {
            const int gx = x + pci->metrics.leftSideBearing, gy = y - pci->metrics.ascent;
            FbStip* bits = reinterpret_cast<FbStip*>(pci->bits);
            if (glyph && g.width <= 32 && fbGlyphIn(pClip, gx, gy, g.width, g.height))
                glyph(dst + long(gy + dstYoff) * dstStride, dstStride, dstBpp, bits, pPriv->xor_, gx + dstXoff,
                      g.height);
            else
                fbPushImage(pDrawable, pGC, bits, (g.width + 31) / 32, 0, gx, gy, g.width, g.height);
        }
        x += pci->metrics.characterWidth;
    }
}

void fbImageGlyphBlt(DrawablePtr pDrawable, GCPtr pGC, int x, int y, unsigned int nglyph, CharInfoPtr* ppci, void*) {
    FbGCPrivPtr pPriv = fbGetGCPrivate(pGC);
    RegionPtr pClip = fbGetCompositeClip(pGC);
    FbBits* dst = nullptr;
    FbStride dstStride = 0;
    int dstBpp = 0, dstXoff = 0, dstYoff = 0;
    FbGlyphProc glyph = nullptr;
    if (pPriv->and_ == 0) {
        fbGetDrawable(pDrawable, dst, dstStride, dstBpp, dstXoff, dstYoff);
        glyph = fbGlyphDrawer(dstBpp);
    }
    x += pDrawable->x;
    y += pDrawable->y;

    // A terminal font's glyphs fill their cells: without a drawer they are drawn
    // opaque, which paints the background box on the way.
    const FontInfoRec* info = pGC->font ? &pGC->font->info : nullptr;
    const bool opaque = !glyph && info && info->terminalFont;
    if (!opaque) {
        long width = 0;
        for (unsigned i = 0; i < nglyph; i++) width += ppci[i]->metrics.characterWidth;
        long xBack = x;
        if (width < 0) {
            xBack += width;
            width = -width;
        }
        const int ascent = info ? info->fontAscent : 0, descent = info ? info->fontDescent : 0;
        // The function does not apply to the background: a plain store under the plane mask.
        solidBoxClipped(pDrawable, pClip, int(xBack), y - ascent, int(xBack + width), y + descent,
                        fbAnd(GXcopy, pPriv->bg, pPriv->pm), fbXor(GXcopy, pPriv->bg, pPriv->pm));
    }

    for (; nglyph > 0; nglyph--) {
        const CharInfoRec* pci = *ppci++;
        const GlyphSize g = glyphSize(pci);
        if (!g.empty()) {
            const int gx = x + pci->metrics.leftSideBearing, gy = y - pci->metrics.ascent;
            FbStip* bits = reinterpret_cast<FbStip*>(pci->bits);
            if (glyph && g.width <= 32 && fbGlyphIn(pClip, gx, gy, g.width, g.height))
                glyph(dst + long(gy + dstYoff) * dstStride, dstStride, dstBpp, bits, pPriv->fg, gx + dstXoff,
                      g.height);
            else
                fbPutXYImage(pDrawable, pClip, pPriv->fg, pPriv->bg, pPriv->pm, GXcopy, opaque, gx, gy, g.width,
                             g.height, bits, (g.width + 31) / 32, 0);
        }
        x += pci->metrics.characterWidth;
    }
}
