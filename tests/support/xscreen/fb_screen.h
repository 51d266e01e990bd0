// A framebuffer screen for tests of the X server and its drawing: the stand-in
// screen's record and window management (see xscreen.h) with the framebuffer's keys
// and procedures installed over it the way the device screen's set-up installs them,
// a screen pixmap, and a count of live pixmaps.  Depth 16 is added on request (Xvfb
// always has it, so the 16-bit paths can be compared), and so is the damage layer
// on top of the framebuffer's procedures.
#pragma once

#include "xserver/include/pixmapstr.h"
#include "xserver/include/scrnintstr.h"

namespace qortest {

struct FbScreenOptions {
    bool depth16 = false;
    bool pictures = false;  // PictureInit after the framebuffer procedures
    bool damage = false;    // then DamageSetup
    bool deferScreenResources = false;  // leave the screen without its resources (the caller makes them)
    // Called after the framebuffer procedures are installed and before the picture
    // and damage layers wrap them (a test puts its own recorders there).
    void (*beforeLayers)(ScreenPtr pScreen) = nullptr;
};

// The screen-init procedure (the signature the server's AddScreen takes), with the
// options of the next fbScreenAdd.
Bool fbScreenInit(ScreenPtr pScreen, int argc, char** argv);

// Adds the screen (1024 x 768, root depth 24; depths 1, 4, 8, 24, 32 and 16 on
// request) with its per-screen objects, the machine-independent window management
// and colormaps, and its screen pixmap over a frame buffer.  Null on failure.
ScreenPtr fbScreenAdd(const FbScreenOptions& options = {});
void fbScreenRemove(ScreenPtr pScreen);

// Pixmaps made through the screen's CreatePixmap and not yet freed.
int& fbScreenPixmaps();

// A pixmap whose pixel memory ends at (or, with guardBefore, starts at) a page that
// may not be touched: any access past the rows faults.  The pixel memory is filled
// with `fill`.  The header is a normal pixmap of the screen.
class GuardedPixmap {
public:
    GuardedPixmap(ScreenPtr pScreen, int width, int height, int depth, bool guardBefore = false, uint8_t fill = 0);
    ~GuardedPixmap();
    GuardedPixmap(const GuardedPixmap&) = delete;
    GuardedPixmap& operator=(const GuardedPixmap&) = delete;
    PixmapPtr pixmap() const { return pixmap_; }

private:
    PixmapPtr pixmap_ = nullptr;
    void* map_ = nullptr;
    size_t mapBytes_ = 0;
};

}  // namespace qortest
