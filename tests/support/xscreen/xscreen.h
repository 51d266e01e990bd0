// A stand-in screen for tests of the X server core until the drawing layer exists:
// the screen procedures the core calls, kept minimal, over plain pixel memory
// (pixmaps with the framebuffer's size limits, solid PolyFillRect, CopyArea and
// CopyPlane between pixmaps, QueryBestSize and ResolveColor), the window procedures
// as logging no-ops, and window moves, resizes and border changes that keep the
// geometry and regions (no clip lists, no pixels), with a log of the calls and a
// count of live pixmaps.
#pragma once

#include <string>
#include <vector>

#include "xserver/include/gcstruct.h"
#include "xserver/include/pixmapstr.h"
#include "xserver/include/scrnintstr.h"

namespace qortest {

struct XScreenLog {
    std::vector<std::string> calls;  // procedure names, in call order
    int pixmaps = 0;                 // pixmaps created and not yet freed
    unsigned long lastAttributeMask = 0;  // of the last ChangeWindowAttributes call
    bool failCreateWindow = false;        // CreateWindow answers FALSE
    int storedColors = 0;                 // colour items handed to StoreColors
    ColormapPtr installed = nullptr;      // the installed colormap
};
XScreenLog& xscreenLog();

// The screen-init procedure (the signature the server's AddScreen takes): 1024 x 768,
// depths 1, 4, 8, 24 and 32, TrueColor visuals 0x21 at depth 24 and 0x22 at depth 32.
Bool xscreenInit(ScreenPtr pScreen, int argc, char** argv);

// xscreenInit plus a PseudoColor visual 0x23 at depth 8 (256 entries, 8 bits per
// colour value) that becomes the root visual (root depth 8, white pixel 1, black 0).
Bool xscreenInitPseudoColor(ScreenPtr pScreen, int argc, char** argv);

// What the screen set-up does for the default colormap: an AllocNone colormap of
// the root visual under a server id, white then black allocated with the screen's
// white and black pixels as hints (the screen keeps the pixels it gets), installed.
// FALSE when any step fails.
Bool xscreenCreateDefaultColormap(ScreenPtr pScreen);

// Adds a screen with the init procedure the way the server's start-up adds one (the
// five pixmap formats, the padding rows, the screen's private sets and area, screen
// slot 0), then makes the per-screen objects: scratch pixmap slot, scratch GCs, the
// default stipple.  Null when any step fails.
ScreenPtr xscreenAddScreen(Bool (*init)(ScreenPtr, int, char**));
// Releases what xscreenAddScreen made, calls CloseScreen and frees the screen.
void xscreenRemoveScreen(ScreenPtr pScreen);

// Pixel access for checks: the value at (x, y) of a pixmap of 1, 8 or 32 bits per pixel.
unsigned long xscreenPixel(PixmapPtr pPixmap, int x, int y);

}  // namespace qortest
