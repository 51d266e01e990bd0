// The merge words of the sixteen raster operations and pixel replication.
#include "xserver/fb/fb.h"

#define O 0
#define I FB_ALLONES
// ca1, cx1, ca2, cx2 by function, GXclear to GXset.
const FbMergeRopRec FbMergeRopBits[16] = {
    {O, O, O, O},  // clear
    {I, O, O, O},  // and
    {I, O, I, O},  // andReverse
    {O, O, I, O},  // copy
    {I, I, O, O},  // andInverted
    {O, I, O, O},  // noop
    {O, I, I, O},  // xor
    {I, I, I, O},  // or
    {I, I, I, I},  // nor
    {O, I, I, I},  // equiv
    {O, I, O, I},  // invert
    {I, I, O, I},  // orReverse
    {O, O, I, I},  // copyInverted
    {I, O, I, I},  // orInverted
    {I, O, O, I},  // nand
    {O, O, O, I},  // set
};
#undef O
#undef I

FbBits fbReplicatePixel(unsigned long p, int bpp) {
    FbBits b = FbBits(p);
    if (bpp >= FB_UNIT) return b;
    if (bpp <= 0) return 0;
    b &= FbFullMask(bpp);
    while (bpp < FB_UNIT) {
        b |= b << bpp;
        bpp <<= 1;
    }
    return b;
}
