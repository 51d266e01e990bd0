// One rectangle filled with the GC's fill style.  Solid fills that store a pixel
// (and = 0) and are at least 8 pixels wide go to the pixel library's fill; the rest
// to fbSolid.  Tiled fills go through fbTile; stippled fills through fbTile on a
// one-bit destination (the stipple's bits as the tile, with a one-bit raster
// operation) and through fbStipple on deeper ones.  The pattern origin is the GC's,
// relative to the drawable.
#include "xserver/fb/fb.h"

void fbFill(DrawablePtr pDrawable, GCPtr pGC, int x, int y, int width, int height) {
    FbBits* dst;
    FbStride dstStride;
    int dstBpp, dstXoff, dstYoff;
    fbGetDrawable(pDrawable, dst, dstStride, dstBpp, dstXoff, dstYoff);
    FbGCPrivPtr pPriv = fbGetGCPrivate(pGC);
    FbBits* row = dst + long(y + dstYoff) * dstStride;
    // The pattern origin in absolute coordinates, and in pixmap columns.
    const int patX = pGC->patOrg.x + pDrawable->x, patY = pGC->patOrg.y + pDrawable->y;
    switch (pGC->fillStyle) {
        case FillSolid:
            if (pPriv->and_ || width <= 7 ||
                !pixman_fill(dst, dstStride, dstBpp, x + dstXoff, y + dstYoff, width, height, pPriv->xor_))
                fbSolid(row, dstStride, (x + dstXoff) * dstBpp, dstBpp, width * dstBpp, height, pPriv->and_,
                        pPriv->xor_);
            break;
        case FillTiled: {
            PixmapPtr pTile = pGC->tile.pixmap;
            FbBits* tile;
            FbStride tileStride;
            int tileBpp, tileXoff, tileYoff;
            fbGetDrawable(&pTile->drawable, tile, tileStride, tileBpp, tileXoff, tileYoff);
            (void)tileXoff;
            (void)tileYoff;
            fbTile(row, dstStride, (x + dstXoff) * dstBpp, width * dstBpp, height, tile, tileStride,
                   pTile->drawable.width * tileBpp, pTile->drawable.height, pGC->alu, pPriv->pm, dstBpp,
                   (patX + dstXoff) * dstBpp, patY - y);
            break;
        }
        case FillStippled:
        case FillOpaqueStippled: {
            PixmapPtr pStip = pGC->stipple;
            FbStip* stip;
            FbStride stipStride;
            int stipBpp, stipXoff, stipYoff;
            fbGetStipDrawable(&pStip->drawable, stip, stipStride, stipBpp, stipXoff, stipYoff);
            (void)stipBpp;
            (void)stipXoff;
            (void)stipYoff;
            const int stipWidth = pStip->drawable.width, stipHeight = pStip->drawable.height;
            if (dstBpp == 1) {
                const int alu = pGC->fillStyle == FillStippled
                                    ? fbStipple1Rop(pGC->alu, FbBits(pGC->fgPixel))
                                    : fbOpaqueStipple1Rop(pGC->alu, FbBits(pGC->fgPixel), FbBits(pGC->bgPixel));
                fbTile(row, dstStride, x + dstXoff, width, height, reinterpret_cast<FbBits*>(stip), stipStride,
                       stipWidth, stipHeight, alu, pPriv->pm, 1, patX + dstXoff, patY - y);
                break;
            }
            FbBits bgand = FB_ALLONES, bgxor = 0;  // FillStippled: pixels under 0 bits are kept
            if (pGC->fillStyle == FillOpaqueStippled) {
                bgand = pPriv->bgand;
                bgxor = pPriv->bgxor;
            }
            fbStipple(row, dstStride, (x + dstXoff) * dstBpp, dstBpp, width * dstBpp, height, stip, stipStride,
                      stipWidth, stipHeight, pPriv->and_, pPriv->xor_, bgand, bgxor, patX + dstXoff, patY - y);
            break;
        }
        default: break;
    }
}
