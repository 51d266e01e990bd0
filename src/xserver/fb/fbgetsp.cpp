// Reading spans of pixels out of a drawable into a buffer of padded rows.
#include <cstdint>

#include "xserver/fb/fb.h"
#include "xserver/mi/mi.h"

void fbGetSpans(DrawablePtr pDrawable, int wMax, DDXPointPtr ppt, int* pwidth, int nspans, char* pchardstStart) {
    (void)wMax;
    // A window with nothing of its own on the screen has no pixels to give.
    if (pDrawable->type != DRAWABLE_PIXMAP && RegionNil(&reinterpret_cast<WindowPtr>(pDrawable)->borderClip)) return;
    FbBits* src;
    FbStride srcStride;
    int srcBpp, srcXoff, srcYoff;
    fbGetDrawable(pDrawable, src, srcStride, srcBpp, srcXoff, srcYoff);
    for (; nspans > 0; nspans--, ppt++, pwidth++) {
        // The buffer is addressed in words: the byte address aligned down, the rest
        // as a bit offset.
        const int off = int(reinterpret_cast<uintptr_t>(pchardstStart) & (FB_MASK >> 3));
        FbBits* dst = reinterpret_cast<FbBits*>(pchardstStart - off);
        fbBlt(src + ptrdiff_t(ppt->y + srcYoff) * srcStride, srcStride, (ppt->x + srcXoff) * srcBpp, dst, 1, off << 3,
              *pwidth * srcBpp, 1, GXcopy, FB_ALLONES, srcBpp, FALSE, FALSE);
        pchardstStart += miPaddedBytesPerLine(*pwidth, pDrawable->depth);
    }
}
