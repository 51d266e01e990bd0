// Framebuffer window procedures: the pixmap a window draws into, and padding of
// narrow background and border pixmaps.
#include "xserver/fb/fb.h"

Bool fbCreateWindow(WindowPtr pWin) {
    dixSetPrivate(&pWin->devPrivates, fbGetWinPrivateKey(pWin), pWin->drawable.pScreen->devPrivate);
    return TRUE;
}

Bool fbDestroyWindow(WindowPtr) { return TRUE; }
Bool fbRealizeWindow(WindowPtr) { return TRUE; }
Bool fbUnrealizeWindow(WindowPtr) { return TRUE; }
Bool fbPositionWindow(WindowPtr, int, int) { return TRUE; }

PixmapPtr _fbGetWindowPixmap(WindowPtr pWin) { return fbGetWindowPixmap(pWin); }

void _fbSetWindowPixmap(WindowPtr pWin, PixmapPtr pPixmap) {
    dixSetPrivate(&pWin->devPrivates, fbGetWinPrivateKey(pWin), pPixmap);
}

namespace {

// A pattern of at most one word whose width in bits is a power of two is repeated
// across the word, as the fills expect it.
void padEvenPattern(PixmapPtr pPixmap) {
    const int bits = pPixmap->drawable.width * pPixmap->drawable.bitsPerPixel;
    if (bits > 0 && bits <= FB_UNIT && !(bits & (bits - 1))) fbPadPixmap(pPixmap);
}

}  // namespace

Bool fbChangeWindowAttributes(WindowPtr pWin, unsigned long mask) {
    if ((mask & CWBackPixmap) && pWin->backgroundState == BackgroundPixmap) padEvenPattern(pWin->background.pixmap);
    if ((mask & CWBorderPixmap) && !pWin->borderIsPixel) padEvenPattern(pWin->border.pixmap);
    return TRUE;
}
