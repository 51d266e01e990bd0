// The device screen: the frame buffer behind the embedded server's one screen
// (iPadScreen, declared with the device hooks), its geometry, and the screen
// procedures of the device layer that need no window or cursor state.
#pragma once

#include <cstdint>

#include "xserver/include/ddx_hooks.h"
#include "xserver/include/scrnintstr.h"

// The largest frame buffer the framebuffer layer makes a pixmap over: rows of at most
// 0x1FFFF bytes and at most 32767 rows.
inline constexpr uint64_t kFrameBufferMaxStride = 0x1FFFF;
inline constexpr int kFrameBufferMaxHeight = 0x7FFF;

// The frame buffer of iPadScreen's width and height: fills the row and size fields
// from the depth-24 pixmap format (computed in 64 bits) and allocates the buffer
// (zero-filled) when none is set.  False, the buffer left as it was, when the depth-24
// format is missing, when a size is negative or beyond the framebuffer's pixmap
// limits, or when the memory cannot be had.
bool iPadFrameBufferInit();

// A screen length in millimetres for `pixels` at `dpi` dots per inch, rounded to the
// nearest; a dpi of 0 or less counts as 100.
int iPadScreenMillimetres(int pixels, int dpi);

// Nothing to blank: TRUE.
Bool iPadSaveScreen(ScreenPtr pScreen, int on);
// Cursors have no per-screen form (the GUI gets cursor images): TRUE.
Bool iPadRealizeCursor(DeviceIntPtr dev, ScreenPtr pScreen, CursorPtr cursor);
Bool iPadUnrealizeCursor(DeviceIntPtr dev, ScreenPtr pScreen, CursorPtr cursor);

// Puts iPadScreen.closeScreen back as the screen's CloseScreen, frees the frame
// buffer under iPadScreen.mutex, then calls the restored procedure.
Bool linuxCloseScreen(ScreenPtr pScreen);

// Declares the screen's visual types: depth 24 with TrueColor and DirectColor (8 bits
// per RGB value, TrueColor preferred, masks 0xFF0000, 0xFF00, 0xFF), then every other
// depth of the server's pixmap formats that has no entry yet, without visual classes.
// False when a declaration cannot be allocated.
bool iPadDeclareVisualTypes();

// Turns the declared visual types into the screen's depth and visual lists (the
// registry is emptied, whatever the outcome).  Within a depth one visual per class it
// offers, in the order PseudoColor, GrayScale, StaticColor, TrueColor, DirectColor,
// StaticGray, each with a fresh fake id, the depth's bits per RGB value and 1 << depth
// colormap entries (1 << ((depth + 2) / 3) for TrueColor and DirectColor, which also
// get the masks and their shifts).  The root depth is the one declared with a
// preferred class, the root visual its visual of that class.  False, the screen's
// lists untouched, when memory runs out or no depth has a preferred class.
bool iPadInitVisuals(ScreenPtr pScreen);
