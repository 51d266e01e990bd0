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

// Puts iPadScreen.closeScreen back as the screen's CloseScreen, ends the screen's
// compositor connection (xwl_screen_close), frees the frame buffer under
// iPadScreen.mutex, then calls the restored procedure.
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

// ---- The screen set-up ---------------------------------------------------------------

// The screen procedures the device layer's window hooks wrap, in the order of the
// screen record.  Only CreateWindow, RealizeWindow, UnrealizeWindow, DestroyWindow,
// PositionWindow, ResizeWindow, ReparentWindow and RestackWindow are filled and used.
struct linuxScreenRec {
    PositionWindowProcPtr PositionWindow;
    CopyWindowProcPtr CopyWindow;
    CreateWindowProcPtr CreateWindow;
    DestroyWindowProcPtr DestroyWindow;
    RealizeWindowProcPtr RealizeWindow;
    UnrealizeWindowProcPtr UnrealizeWindow;
    ClipNotifyProcPtr ClipNotify;
    ConfigNotifyProcPtr ConfigNotify;
    MoveWindowProcPtr MoveWindow;
    ResizeWindowProcPtr ResizeWindow;
    ChangeBorderWidthProcPtr ChangeBorderWidth;
    ReparentWindowProcPtr ReparentWindow;
    ChangeWindowAttributesProcPtr ChangeWindowAttributes;
    RestackWindowProcPtr RestackWindow;
};
extern linuxScreenRec linuxScreen;

// The device layer's window hooks.  Each one puts the saved procedure back, calls it
// (when there is one), saves what is installed afterwards and installs itself again,
// so that layers wrapped above or below keep their places.
Bool linuxCreateWindow(WindowPtr pWin);
Bool linuxMapWindow(WindowPtr pWin);    // the screen's RealizeWindow
Bool linuxUnmapWindow(WindowPtr pWin);  // the screen's UnrealizeWindow
Bool linuxDestroyWindow(WindowPtr pWin);
Bool linuxPositionWindow(WindowPtr pWin, int x, int y);
void linuxMoveResizeWindow(WindowPtr pWin, int x, int y, unsigned int w, unsigned int h, WindowPtr pSib);
void linuxReparentWindow(WindowPtr pWin, WindowPtr pPriorParent);
void linuxRestackWindow(WindowPtr pWin, WindowPtr pOldNextSib);

// The cursor the GUI shows (null: none handed over yet) and whether a pointer grab
// holds the cursor; kept by the cursor handlers.
extern CursorPtr CurrentCursor;
extern int cursor_grabbed;

// A cursor's colours changed: when it is the one shown and no grab holds the cursor,
// the shown cursor is forgotten and the window tree re-evaluated (WindowsRestructured
// of the device hooks), which hands the cursor to the GUI again with its new colours.
void iPadRecolorCursor(DeviceIntPtr dev, ScreenPtr pScreen, CursorPtr cursor, Bool displayed);

// The bias of zero-width lines the screen set-up gives the screen: octant codes 3, 4,
// 6 and 7.
inline constexpr unsigned kZeroLineBias = 0xD8;

// Sets up the embedded server's one screen: frame buffer, visual types, framebuffer
// procedures and privates, visuals and depths, geometry and the machine-independent
// procedures, pictures, the device hooks, the default colormap, the close procedure,
// Damage, Composite, and the repaint.  argc and argv are unused.  FALSE when the frame
// buffer or the framebuffer and visual set-up fails or the repaint cannot be set up;
// otherwise whether the default colormap was made with its black and white.
Bool linuxScreenInit(ScreenPtr pScreen, int argc, char** argv);
