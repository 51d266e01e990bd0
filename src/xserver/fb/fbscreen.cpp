// Framebuffer screen procedures: the privates, best sizes, fonts and closing.
#include <cstdlib>

#include "xserver/fb/fb.h"
#include "xserver/include/cursorstr.h"
#include "xserver/mi/mi.h"

DevPrivateKeyRec fbScreenPrivateKeyRec;
pixman_glyph_cache_t* glyphCache = nullptr;

Bool fbAllocatePrivates(ScreenPtr pScreen) {
    if (!dixRegisterPrivateKey(&fbScreenPrivateKeyRec, PRIVATE_SCREEN, sizeof(FbScreenPrivRec))) return FALSE;
    FbScreenPrivPtr pPriv = fbGetScreenPrivate(pScreen);
    if (!dixRegisterScreenSpecificPrivateKey(pScreen, &pPriv->gcPrivateKeyRec, PRIVATE_GC, sizeof(FbGCPrivRec)))
        return FALSE;
    // The key record may have moved with the screen's private area.
    pPriv = fbGetScreenPrivate(pScreen);
    return dixRegisterScreenSpecificPrivateKey(pScreen, &pPriv->winPrivateKeyRec, PRIVATE_WINDOW, 0);
}

void fbQueryBestSize(int c_class, unsigned short* width, unsigned short* height, ScreenPtr pScreen) {
    switch (c_class) {
        case CursorShape: {
            // No larger than the screen, nor than the largest cursor a request may make.
            const int maxWidth = pScreen->width < MAX_CURSOR_SIDE ? pScreen->width : MAX_CURSOR_SIDE;
            const int maxHeight = pScreen->height < MAX_CURSOR_SIDE ? pScreen->height : MAX_CURSOR_SIDE;
            if (*width > maxWidth) *width = (unsigned short)maxWidth;
            if (*height > maxHeight) *height = (unsigned short)maxHeight;
            break;
        }
        case TileShape:
        case StippleShape: {
            const unsigned w = *width;
            if ((w & (w - 1)) && w < FB_UNIT) {
                unsigned test = 1;
                while (test < w) test <<= 1;
                *width = (unsigned short)test;
            }
            break;
        }
        default: break;
    }
}

Bool fbRealizeFont(ScreenPtr, FontPtr) { return TRUE; }
Bool fbUnrealizeFont(ScreenPtr, FontPtr) { return TRUE; }

Bool fbCloseScreen(ScreenPtr pScreen) {
    if (glyphCache) {
        pixman_glyph_cache_destroy(glyphCache);
        glyphCache = nullptr;
    }
    for (int d = 0; d < pScreen->numDepths; d++) free(pScreen->allowedDepths[d].vids);
    free(pScreen->allowedDepths);
    pScreen->allowedDepths = nullptr;
    pScreen->numDepths = 0;
    free(pScreen->visuals);
    pScreen->visuals = nullptr;
    pScreen->numVisuals = 0;
    // Only the pixmap the screen resources made is ours to free: before them the word
    // holds their initialisation record, without a pixmap the bare frame buffer,
    // which belongs to the device layer.
    if (miScreenPixmapIsOwn(pScreen)) FreePixmap(static_cast<PixmapPtr>(pScreen->devPrivate));
    miForgetScreenPixmap(pScreen);
    pScreen->devPrivate = nullptr;
    fbFlushPixmapCache();
    return TRUE;
}
