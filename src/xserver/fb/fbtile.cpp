// Tiling a run of bits: bands of tile rows, each cut across into pieces that never
// wrap around the tile's width, each piece one block transfer.  When the raster
// operation does not read the destination, the result repeats every tile width
// across and every tile height down: the first tile period is drawn so, and the rest
// is copied from what is already drawn, giving the same bits in far fewer calls.
#include "xserver/fb/fb.h"

namespace {

void tileBands(FbBits* dst, FbStride dstStride, int dstX, int width, int height, FbBits* tile, FbStride tileStride,
               int tileWidth, int tileHeight, int alu, FbBits pm, int bpp, int xRot, int yRot) {
    int tileY = fbPositiveMod(-yRot, tileHeight);
    const int tileX0 = fbPositiveMod(dstX - xRot, tileWidth);
    while (height > 0) {
        const int h = tileHeight - tileY < height ? tileHeight - tileY : height;
        FbBits* tileRow = tile + long(tileY) * tileStride;
        int x = dstX, w = width, tileX = tileX0;
        while (w > 0) {
            const int piece = tileWidth - tileX < w ? tileWidth - tileX : w;
            fbBlt(tileRow, tileStride, tileX, dst, dstStride, x, piece, h, alu, pm, bpp, FALSE, FALSE);
            x += piece;
            w -= piece;
            tileX = 0;
        }
        dst += long(h) * dstStride;
        height -= h;
        tileY = 0;
    }
}

}  // namespace

void fbTile(FbBits* dst, FbStride dstStride, int dstX, int width, int height, FbBits* tile, FbStride tileStride,
            int tileWidth, int tileHeight, int alu, FbBits pm, int bpp, int xRot, int yRot) {
    if (height <= 0 || width <= 0 || tileWidth <= 0 || tileHeight <= 0) return;
    if (!fbDestInvariantMergeRop(fbInitializeMergeRop(alu, pm)) ||
        (width <= 2 * tileWidth && height <= 2 * tileHeight)) {
        tileBands(dst, dstStride, dstX, width, height, tile, tileStride, tileWidth, tileHeight, alu, pm, bpp, xRot,
                  yRot);
        return;
    }
    // One tile period: the first tileWidth bits of the first tileHeight rows.
    const int rows0 = height < tileHeight ? height : tileHeight;
    tileBands(dst, dstStride, dstX, width < tileWidth ? width : tileWidth, rows0, tile, tileStride, tileWidth,
              tileHeight, alu, pm, bpp, xRot, yRot);
    // Across: copy what is drawn (a multiple of the tile width) beside itself.
    for (int done = tileWidth; done < width;) {
        const int n = done < width - done ? done : width - done;
        fbBlt(dst, dstStride, dstX, dst, dstStride, dstX + done, n, rows0, GXcopy, FB_ALLONES, bpp, FALSE, FALSE);
        done += n;
    }
    // Down: copy blocks of whole periods from just above (still in the cache), at most
    // 16 rows or one period at a time.
    int block = tileHeight;
    for (int r = rows0; r < height;) {
        const int n = block < height - r ? block : height - r;
        fbBlt(dst + long(r - block) * dstStride, dstStride, dstX, dst + long(r) * dstStride, dstStride, dstX, width, n,
              GXcopy, FB_ALLONES, bpp, FALSE, FALSE);
        r += n;
        if (block * 2 <= 16) block *= 2;
    }
}
