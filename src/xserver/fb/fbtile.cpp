// Tiling a run of bits: bands of tile rows, each cut across into pieces that never
// wrap around the tile's width, each piece one block transfer.
#include "xserver/fb/fb.h"

namespace {

inline int positiveMod(int a, int m) {
    const int r = a % m;
    return r < 0 ? r + m : r;
}

}  // namespace

void fbTile(FbBits* dst, FbStride dstStride, int dstX, int width, int height, FbBits* tile, FbStride tileStride,
            int tileWidth, int tileHeight, int alu, FbBits pm, int bpp, int xRot, int yRot) {
    if (height <= 0 || width <= 0 || tileWidth <= 0 || tileHeight <= 0) return;
    int tileY = positiveMod(-yRot, tileHeight);
    const int tileX0 = positiveMod(dstX - xRot, tileWidth);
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
