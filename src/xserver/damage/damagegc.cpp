// The damage layer's GC wrappers: every GC of the screen gets damageGCFuncs, and
// after its first validation damageGCOps, so that each core drawing operation
// reports the box it may change (trimmed to the GC's composite clip) before it draws.
// Boxes are computed in wide integers and clamped to the 16-bit coordinate range
// only when stored, so that requests near the ends of the range are not lost.
#include <algorithm>
#include <climits>
#include <cstdlib>

#include "xserver/include/damagestr.h"
#include "xserver/include/ddx_hooks.h"
#include "xserver/include/fontstruct.h"
#include "xserver/include/os.h"

#define CoordModePrevious 1
#define CapProjecting 3

namespace {

// Function wrappers: the GC's own vectors are put back around the call and kept
// again afterwards (the function may replace them).
struct FuncsUnwrapped {
    GCPtr gc;
    DamageGCPrivPtr priv;
    explicit FuncsUnwrapped(GCPtr pGC) : gc(pGC), priv(damageGetGCPriv(pGC)) {
        gc->funcs = priv->funcs;
        if (priv->ops) gc->ops = priv->ops;
    }
    ~FuncsUnwrapped() {
        priv->funcs = gc->funcs;
        gc->funcs = &damageGCFuncs;
        if (priv->ops) {
            priv->ops = gc->ops;
            gc->ops = &damageGCOps;
        }
    }
};

// Operation wrappers: the GC's own vectors for the length of the operation, then
// the pending reports of the drawable.
struct OpsUnwrapped {
    GCPtr gc;
    DrawablePtr drawable;
    DamageGCPrivPtr priv;
    const GCFuncs* oldFuncs;
    OpsUnwrapped(GCPtr pGC, DrawablePtr pDrawable)
        : gc(pGC), drawable(pDrawable), priv(damageGetGCPriv(pGC)), oldFuncs(pGC->funcs) {
        gc->funcs = priv->funcs;
        gc->ops = priv->ops;
    }
    ~OpsUnwrapped() {
        damageRegionProcessPending(drawable);
        priv->funcs = gc->funcs;
        priv->ops = gc->ops;
        gc->funcs = oldFuncs;
        gc->ops = &damageGCOps;
    }
};

// The drawable has damage objects and the GC can draw somewhere.
bool checkGCDamage(DrawablePtr pDrawable, GCPtr pGC) {
    return getDrawableDamage(pDrawable) && (!pGC->pCompositeClip || RegionNotEmpty(pGC->pCompositeClip));
}

inline int16_t clamp16(long v) { return int16_t(std::clamp<long>(v, SHRT_MIN, SHRT_MAX)); }

// A box under construction, in wide coordinates.
struct WideBox {
    long x1 = LONG_MAX, y1 = LONG_MAX, x2 = LONG_MIN, y2 = LONG_MIN;
    void add(long ax1, long ay1, long ax2, long ay2) {
        x1 = std::min(x1, ax1);
        y1 = std::min(y1, ay1);
        x2 = std::max(x2, ax2);
        y2 = std::max(y2, ay2);
    }
    void grow(long by) {
        x1 -= by;
        y1 -= by;
        x2 += by;
        y2 += by;
    }
};

// The box of a wide line or arc as its pixels may land.  The wide-line and arc code
// keeps each span's coordinates, moved by the drawable's origin, in 16 bits: a span that starts left of -32768 (or on
// a row above it) wraps round and puts its pixels at the other end of the range, so
// a box that passes the range on one side reaches the other side as well; the clip
// then trims it to what can be drawn.
WideBox wrappedReach(WideBox b) {
    constexpr long kFar = 1L << 40;
    if (b.x1 < INT16_MIN) b.x2 = kFar;
    if (b.x2 > INT16_MAX + 1L) b.x1 = -kFar;
    if (b.y1 < INT16_MIN) b.y2 = kFar;
    if (b.y2 > INT16_MAX + 1L) b.y1 = -kFar;
    return b;
}

// Reports the box: moved by the drawable origin when asked, reaching where wrapped
// spans land when `wide` (a wide line or arc), trimmed to the GC's composite clip,
// then clamped to the coordinate range.
void reportBox(DrawablePtr pDrawable, GCPtr pGC, WideBox b, bool translate, bool wide = false) {
    if (translate) {
        b.x1 += pDrawable->x;
        b.x2 += pDrawable->x;
        b.y1 += pDrawable->y;
        b.y2 += pDrawable->y;
    }
    if (wide) b = wrappedReach(b);
    if (RegionPtr clip = pGC->pCompositeClip) {
        const BoxRec& e = clip->extents;
        b.x1 = std::max<long>(b.x1, e.x1);
        b.y1 = std::max<long>(b.y1, e.y1);
        b.x2 = std::min<long>(b.x2, e.x2);
        b.y2 = std::min<long>(b.y2, e.y2);
    }
    if (b.x1 >= b.x2 || b.y1 >= b.y2) return;
    BoxRec box = {clamp16(b.x1), clamp16(b.y1), clamp16(b.x2), clamp16(b.y2)};
    if (box.x1 < box.x2 && box.y1 < box.y2) damageDamageBox(pDrawable, &box, pGC->subWindowMode);
}

// The box of a list of points, CoordModePrevious taken as running sums.
WideBox pointsBox(int mode, int npt, const DDXPointRec* ppt) {
    WideBox b;
    long x = 0, y = 0;
    for (int i = 0; i < npt; i++) {
        if (mode == CoordModePrevious && i) {
            x += ppt[i].x;
            y += ppt[i].y;
        } else {
            x = ppt[i].x;
            y = ppt[i].y;
        }
        b.add(x, y, x, y);
    }
    return b;
}

WideBox spansBox(int n, const DDXPointRec* ppt, const int* pwidth) {
    WideBox b;
    for (int i = 0; i < n; i++) b.add(ppt[i].x, ppt[i].y, long(ppt[i].x) + pwidth[i], long(ppt[i].y) + 1);
    return b;
}

bool hasMetrics(const xCharInfo& m) {
    return m.leftSideBearing || m.rightSideBearing || m.characterWidth || m.ascent || m.descent;
}

// The ink (or, for image text, the cell) extents of the glyphs at (x, y), reported
// without trimming to the GC clip (the report clips to each object's drawable).
void damageDamageChars(DrawablePtr pDrawable, FontPtr font, long x, long y, unsigned n, CharInfoPtr* charinfo,
                       bool imageblt, int subWindowMode) {
    unsigned first = 0;
    while (first < n && !hasMetrics(charinfo[first]->metrics)) first++;
    if (first == n) return;
    const xCharInfo& m0 = charinfo[first]->metrics;
    long ascent = m0.ascent, descent = m0.descent, left = m0.leftSideBearing, right = m0.rightSideBearing;
    long width = m0.characterWidth;
    if (font->info.noOverlap && font->info.constantMetrics) {
        width = long(m0.characterWidth) * long(n);
        right += width - m0.characterWidth;
    } else {
        for (unsigned i = first + 1; i < n; i++) {
            const xCharInfo& m = charinfo[i]->metrics;
            if (!hasMetrics(m)) continue;
            ascent = std::max<long>(ascent, m.ascent);
            descent = std::max<long>(descent, m.descent);
            left = std::min(left, width + m.leftSideBearing);
            right = std::max(right, width + m.rightSideBearing);
            width += m.characterWidth;
        }
    }
    if (imageblt) {
        // The background box runs from the pen to the pen plus the advances, either way.
        right = std::max(right, width);
        right = std::max(right, 0L);
        left = std::min(left, width);
        left = std::min(left, 0L);
        ascent = std::max<long>(ascent, font->info.fontAscent);
        descent = std::max<long>(descent, font->info.fontDescent);
    }
    BoxRec box = {clamp16(x + left), clamp16(y - ascent), clamp16(x + right), clamp16(y + descent)};
    if (box.x1 < box.x2 && box.y1 < box.y2) damageDamageBox(pDrawable, &box, subWindowMode);
}

void damageText(DrawablePtr pDrawable, GCPtr pGC, int x, int y, unsigned long count, unsigned char* chars,
                int fontEncoding, bool imageblt) {
    if (!count || !pGC->font || !checkGCDamage(pDrawable, pGC)) return;
    const DdxHooks* hooks = ddxHooks();
    if (!hooks || !hooks->dixGetGlyphs) return;
    CharInfoPtr* charinfo = static_cast<CharInfoPtr*>(xreallocarray(nullptr, count, sizeof(CharInfoPtr)));
    if (!charinfo) return;
    unsigned long n = 0;
    hooks->dixGetGlyphs(pGC->font, count, chars, fontEncoding, &n, charinfo);
    if (n) {
        damageDamageChars(pDrawable, pGC->font, long(x) + pDrawable->x, long(y) + pDrawable->y, unsigned(n), charinfo,
                          imageblt, pGC->subWindowMode);
    }
    free(charinfo);
}

int encoding16(GCPtr pGC) { return pGC->font && pGC->font->info.lastRow == 0 ? Linear16Bit : TwoD16Bit; }

// ---- Function wrappers ----

void damageValidateGC(GCPtr pGC, unsigned long changes, DrawablePtr pDrawable) {
    FuncsUnwrapped w(pGC);
    pGC->funcs->ValidateGC(pGC, changes, pDrawable);
    // From now on the GC's operations are wrapped.
    w.priv->ops = pGC->ops;
}

void damageChangeGC(GCPtr pGC, unsigned long mask) {
    FuncsUnwrapped w(pGC);
    pGC->funcs->ChangeGC(pGC, mask);
}

void damageCopyGC(GCPtr pGCSrc, unsigned long mask, GCPtr pGCDst) {
    FuncsUnwrapped w(pGCDst);
    pGCDst->funcs->CopyGC(pGCSrc, mask, pGCDst);
}

void damageDestroyGC(GCPtr pGC) {
    FuncsUnwrapped w(pGC);
    pGC->funcs->DestroyGC(pGC);
}

void damageChangeClip(GCPtr pGC, int type, void* pvalue, int nrects) {
    FuncsUnwrapped w(pGC);
    pGC->funcs->ChangeClip(pGC, type, pvalue, nrects);
}

void damageDestroyClip(GCPtr pGC) {
    FuncsUnwrapped w(pGC);
    pGC->funcs->DestroyClip(pGC);
}

void damageCopyClip(GCPtr pgcDst, GCPtr pgcSrc) {
    FuncsUnwrapped w(pgcDst);
    pgcDst->funcs->CopyClip(pgcDst, pgcSrc);
}

// ---- Operation wrappers ----

void damageFillSpans(DrawablePtr pDrawable, GCPtr pGC, int npt, DDXPointPtr ppt, int* pwidth, int fSorted) {
    OpsUnwrapped w(pGC, pDrawable);
    if (npt && checkGCDamage(pDrawable, pGC)) reportBox(pDrawable, pGC, spansBox(npt, ppt, pwidth), !pGC->miTranslate);
    pGC->ops->FillSpans(pDrawable, pGC, npt, ppt, pwidth, fSorted);
}

void damageSetSpans(DrawablePtr pDrawable, GCPtr pGC, char* pcharsrc, DDXPointPtr ppt, int* pwidth, int npt,
                    int fSorted) {
    OpsUnwrapped w(pGC, pDrawable);
    if (npt && checkGCDamage(pDrawable, pGC)) reportBox(pDrawable, pGC, spansBox(npt, ppt, pwidth), !pGC->miTranslate);
    pGC->ops->SetSpans(pDrawable, pGC, pcharsrc, ppt, pwidth, npt, fSorted);
}

void damagePutImage(DrawablePtr pDrawable, GCPtr pGC, int depth, int x, int y, int w, int h, int leftPad, int format,
                    char* pImage) {
    OpsUnwrapped u(pGC, pDrawable);
    if (checkGCDamage(pDrawable, pGC)) {
        WideBox b;
        b.add(x, y, long(x) + w, long(y) + h);
        reportBox(pDrawable, pGC, b, true);
    }
    pGC->ops->PutImage(pDrawable, pGC, depth, x, y, w, h, leftPad, format, pImage);
}

RegionPtr damageCopyArea(DrawablePtr pSrc, DrawablePtr pDst, GCPtr pGC, int srcx, int srcy, int width, int height,
                         int dstx, int dsty) {
    OpsUnwrapped u(pGC, pDst);
    if (checkGCDamage(pDst, pGC)) {
        WideBox b;
        b.add(dstx, dsty, long(dstx) + width, long(dsty) + height);
        reportBox(pDst, pGC, b, true);
    }
    return pGC->ops->CopyArea(pSrc, pDst, pGC, srcx, srcy, width, height, dstx, dsty);
}

RegionPtr damageCopyPlane(DrawablePtr pSrc, DrawablePtr pDst, GCPtr pGC, int srcx, int srcy, int width, int height,
                          int dstx, int dsty, unsigned long bitPlane) {
    OpsUnwrapped u(pGC, pDst);
    if (checkGCDamage(pDst, pGC)) {
        WideBox b;
        b.add(dstx, dsty, long(dstx) + width, long(dsty) + height);
        reportBox(pDst, pGC, b, true);
    }
    return pGC->ops->CopyPlane(pSrc, pDst, pGC, srcx, srcy, width, height, dstx, dsty, bitPlane);
}

void damagePolyPoint(DrawablePtr pDrawable, GCPtr pGC, int mode, int npt, DDXPointPtr ppt) {
    OpsUnwrapped u(pGC, pDrawable);
    if (npt && checkGCDamage(pDrawable, pGC)) {
        WideBox b = pointsBox(mode, npt, ppt);
        b.x2++;
        b.y2++;
        reportBox(pDrawable, pGC, b, true);
    }
    pGC->ops->PolyPoint(pDrawable, pGC, mode, npt, ppt);
}

void damagePolylines(DrawablePtr pDrawable, GCPtr pGC, int mode, int npt, DDXPointPtr ppt) {
    OpsUnwrapped u(pGC, pDrawable);
    if (npt && checkGCDamage(pDrawable, pGC)) {
        WideBox b = pointsBox(mode, npt, ppt);
        if (pGC->lineWidth && pGC->lineStyle != LineSolid && pGC->capStyle == CapProjecting) {
            // The cap a closed dashed line puts back on its first face when it ends in
            // a gap may, on a vertical face, run the first segment's length past the
            // first point: the first segment mirrored about that point.
            const long x0 = ppt[0].x, y0 = ppt[0].y;
            long x = x0, y = y0;
            for (int i = 1; i < npt && x == x0 && y == y0; i++) {
                x = mode == CoordModePrevious ? x + ppt[i].x : ppt[i].x;
                y = mode == CoordModePrevious ? y + ppt[i].y : ppt[i].y;
            }
            b.add(2 * x0 - x, 2 * y0 - y, 2 * x0 - x, 2 * y0 - y);
        }
        b.x2++;
        b.y2++;
        long extra = pGC->lineWidth >> 1;
        if (npt > 1) {
            // A miter join may reach far beyond the points.
            if (pGC->joinStyle == JoinMiter)
                extra = 6L * pGC->lineWidth;
            else if (pGC->capStyle == CapProjecting)
                extra = pGC->lineWidth;
        }
        b.grow(extra);
        reportBox(pDrawable, pGC, b, true, pGC->lineWidth != 0);
    }
    pGC->ops->Polylines(pDrawable, pGC, mode, npt, ppt);
}

void damagePolySegment(DrawablePtr pDrawable, GCPtr pGC, int nSeg, xSegment* pSeg) {
    OpsUnwrapped u(pGC, pDrawable);
    if (nSeg && checkGCDamage(pDrawable, pGC)) {
        WideBox b;
        for (int i = 0; i < nSeg; i++) {
            b.add(std::min(pSeg[i].x1, pSeg[i].x2), std::min(pSeg[i].y1, pSeg[i].y2), std::max(pSeg[i].x1, pSeg[i].x2),
                  std::max(pSeg[i].y1, pSeg[i].y2));
        }
        b.x2++;
        b.y2++;
        b.grow(pGC->capStyle == CapProjecting ? pGC->lineWidth : pGC->lineWidth >> 1);
        reportBox(pDrawable, pGC, b, true, pGC->lineWidth != 0);
    }
    pGC->ops->PolySegment(pDrawable, pGC, nSeg, pSeg);
}

void damagePolyRectangle(DrawablePtr pDrawable, GCPtr pGC, int nRects, xRectangle* pRects) {
    OpsUnwrapped u(pGC, pDrawable);
    if (nRects && checkGCDamage(pDrawable, pGC)) {
        const long w2 = pGC->lineWidth ? pGC->lineWidth : 1, w1 = w2 / 2, w3 = w2 - w1;
        for (int i = 0; i < nRects; i++) {
            const long x = pRects[i].x, y = pRects[i].y, w = pRects[i].width, h = pRects[i].height;
            const long sides[4][4] = {
                {x - w1, y - w1, x + w + w3, y + w3},          // top
                {x - w1, y + w3, x + w3, y + h - w1},          // left
                {x + w - w1, y + w3, x + w + w3, y + h - w1},  // right
                {x - w1, y + h - w1, x + w + w3, y + h + w3},  // bottom
            };
            for (const auto& s : sides) {
                WideBox b;
                b.add(s[0], s[1], s[2], s[3]);
                reportBox(pDrawable, pGC, b, true);
            }
        }
    }
    pGC->ops->PolyRectangle(pDrawable, pGC, nRects, pRects);
}

WideBox arcsBox(int nArcs, const xArc* pArcs) {
    WideBox b;
    for (int i = 0; i < nArcs; i++)
        b.add(pArcs[i].x, pArcs[i].y, long(pArcs[i].x) + pArcs[i].width, long(pArcs[i].y) + pArcs[i].height);
    return b;
}

void damagePolyArc(DrawablePtr pDrawable, GCPtr pGC, int nArcs, xArc* pArcs) {
    OpsUnwrapped u(pGC, pDrawable);
    if (nArcs && checkGCDamage(pDrawable, pGC)) {
        WideBox b = arcsBox(nArcs, pArcs);
        if (pGC->lineWidth > 1) b.grow(pGC->lineWidth >> 1);
        b.x2++;
        b.y2++;
        reportBox(pDrawable, pGC, b, true, pGC->lineWidth != 0);
    }
    pGC->ops->PolyArc(pDrawable, pGC, nArcs, pArcs);
}

void damageFillPolygon(DrawablePtr pDrawable, GCPtr pGC, int shape, int mode, int npt, DDXPointPtr ppt) {
    OpsUnwrapped u(pGC, pDrawable);
    if (npt > 2 && checkGCDamage(pDrawable, pGC)) {
        WideBox b = pointsBox(mode, npt, ppt);
        b.x2++;
        b.y2++;
        reportBox(pDrawable, pGC, b, true);
    }
    pGC->ops->FillPolygon(pDrawable, pGC, shape, mode, npt, ppt);
}

void damagePolyFillRect(DrawablePtr pDrawable, GCPtr pGC, int nRects, xRectangle* pRects) {
    OpsUnwrapped u(pGC, pDrawable);
    if (nRects && checkGCDamage(pDrawable, pGC)) {
        WideBox b;
        for (int i = 0; i < nRects; i++)
            b.add(pRects[i].x, pRects[i].y, long(pRects[i].x) + pRects[i].width, long(pRects[i].y) + pRects[i].height);
        reportBox(pDrawable, pGC, b, true);
    }
    pGC->ops->PolyFillRect(pDrawable, pGC, nRects, pRects);
}

void damagePolyFillArc(DrawablePtr pDrawable, GCPtr pGC, int nArcs, xArc* pArcs) {
    OpsUnwrapped u(pGC, pDrawable);
    if (nArcs && checkGCDamage(pDrawable, pGC)) reportBox(pDrawable, pGC, arcsBox(nArcs, pArcs), true);
    pGC->ops->PolyFillArc(pDrawable, pGC, nArcs, pArcs);
}

int damagePolyText8(DrawablePtr pDrawable, GCPtr pGC, int x, int y, int count, char* chars) {
    OpsUnwrapped u(pGC, pDrawable);
    damageText(pDrawable, pGC, x, y, (unsigned long)std::max(count, 0), reinterpret_cast<unsigned char*>(chars),
               Linear8Bit, false);
    return pGC->ops->PolyText8(pDrawable, pGC, x, y, count, chars);
}

int damagePolyText16(DrawablePtr pDrawable, GCPtr pGC, int x, int y, int count, unsigned short* chars) {
    OpsUnwrapped u(pGC, pDrawable);
    damageText(pDrawable, pGC, x, y, (unsigned long)std::max(count, 0), reinterpret_cast<unsigned char*>(chars),
               encoding16(pGC), false);
    return pGC->ops->PolyText16(pDrawable, pGC, x, y, count, chars);
}

void damageImageText8(DrawablePtr pDrawable, GCPtr pGC, int x, int y, int count, char* chars) {
    OpsUnwrapped u(pGC, pDrawable);
    damageText(pDrawable, pGC, x, y, (unsigned long)std::max(count, 0), reinterpret_cast<unsigned char*>(chars),
               Linear8Bit, true);
    pGC->ops->ImageText8(pDrawable, pGC, x, y, count, chars);
}

void damageImageText16(DrawablePtr pDrawable, GCPtr pGC, int x, int y, int count, unsigned short* chars) {
    OpsUnwrapped u(pGC, pDrawable);
    damageText(pDrawable, pGC, x, y, (unsigned long)std::max(count, 0), reinterpret_cast<unsigned char*>(chars),
               encoding16(pGC), true);
    pGC->ops->ImageText16(pDrawable, pGC, x, y, count, chars);
}

void damageImageGlyphBlt(DrawablePtr pDrawable, GCPtr pGC, int x, int y, unsigned int nglyph, CharInfoPtr* ppci,
                         void* pglyphBase) {
    OpsUnwrapped u(pGC, pDrawable);
    if (pGC->font)
        damageDamageChars(pDrawable, pGC->font, long(x) + pDrawable->x, long(y) + pDrawable->y, nglyph, ppci, true,
                          pGC->subWindowMode);
    pGC->ops->ImageGlyphBlt(pDrawable, pGC, x, y, nglyph, ppci, pglyphBase);
}

void damagePolyGlyphBlt(DrawablePtr pDrawable, GCPtr pGC, int x, int y, unsigned int nglyph, CharInfoPtr* ppci,
                        void* pglyphBase) {
    OpsUnwrapped u(pGC, pDrawable);
    if (pGC->font)
        damageDamageChars(pDrawable, pGC->font, long(x) + pDrawable->x, long(y) + pDrawable->y, nglyph, ppci, false,
                          pGC->subWindowMode);
    pGC->ops->PolyGlyphBlt(pDrawable, pGC, x, y, nglyph, ppci, pglyphBase);
}

void damagePushPixels(GCPtr pGC, PixmapPtr pBitMap, DrawablePtr pDrawable, int dx, int dy, int xOrg, int yOrg) {
    OpsUnwrapped u(pGC, pDrawable);
    if (checkGCDamage(pDrawable, pGC)) {
        WideBox b;
        b.add(xOrg, yOrg, long(xOrg) + dx, long(yOrg) + dy);
        reportBox(pDrawable, pGC, b, !pGC->miTranslate);
    }
    pGC->ops->PushPixels(pGC, pBitMap, pDrawable, dx, dy, xOrg, yOrg);
}

}  // namespace

const GCFuncs damageGCFuncs = {
    damageValidateGC, damageChangeGC, damageCopyGC, damageDestroyGC, damageChangeClip, damageDestroyClip,
    damageCopyClip,
};

const GCOps damageGCOps = {
    damageFillSpans,    damageSetSpans,      damagePutImage,     damageCopyArea,      damageCopyPlane,
    damagePolyPoint,    damagePolylines,     damagePolySegment,  damagePolyRectangle, damagePolyArc,
    damageFillPolygon,  damagePolyFillRect,  damagePolyFillArc,  damagePolyText8,     damagePolyText16,
    damageImageText8,   damageImageText16,   damageImageGlyphBlt, damagePolyGlyphBlt, damagePushPixels,
};

Bool damageCreateGC(GCPtr pGC) {
    ScreenPtr pScreen = pGC->pScreen;
    DamageScrPrivPtr pScrPriv = damageGetScrPriv(pScreen);
    pScreen->CreateGC = pScrPriv->CreateGC;
    const Bool ret = pScreen->CreateGC ? pScreen->CreateGC(pGC) : TRUE;
    if (ret) {
        DamageGCPrivPtr pGCPriv = damageGetGCPriv(pGC);
        pGCPriv->ops = nullptr;
        pGCPriv->funcs = pGC->funcs;
        pGC->funcs = &damageGCFuncs;
    }
    pScrPriv->CreateGC = pScreen->CreateGC;
    pScreen->CreateGC = damageCreateGC;
    return ret;
}
