// The session's cursors and the pointer position.  The server makes cursors in the
// embedded X server and attaches them to windows; the GUI draws the local pointer.
// The cursor shown is that of the deepest mapped window under the pointer (or of the
// grab window), re-evaluated when the local pointer moves and whenever the window
// tree changes, and handed to the GUI as ARGB frames (GUI_SHOW_POINTER).
//
// Engine thread only, except KpzDoMouseMove (GUI thread): it records the latest
// local pointer position (a newer one replaces it) and wakes an engine task that
// evaluates it; its answer comes from an atomic copy of the grab state.
#pragma once

#include <cstdint>

#include "ddx/handlers/plova_vector.h"
#include "xserver/include/cursorstr.h"
#include "xserver/include/windowstr.h"

// The window id of the pointer grab (0: none); with cursor_grabbed (ddx/screen.h)
// set by the grab handlers through cursorSetGrab.
extern uint32_t cursor_grab_window;
// The last pointer position the server set, in root coordinates.
struct CursorPos {
    uint16_t x, y;
};
extern CursorPos lastCursorPos;

// Slot 26: a two-colour cursor from a source bitmap and an optional mask.
PLOVA_HANDLER(plCreateGlyphCursor);
// Slot 27.
PLOVA_HANDLER(plFreeCursor);
// Slot 29: new foreground and background colours (0x00RRGGBB each).
PLOVA_HANDLER(plRecolorCursor);
// Slot 30: window 0 moves the GUI's software cursor only; otherwise the pointer is
// warped to (x, y) and the cursor re-evaluated there.
PLOVA_HANDLER(plSetCursorPos);
// Slot 76: an ARGB cursor from a picture.
PLOVA_HANDLER(plCreateARGBCursor);
// Slot 78: an animated cursor of existing cursors and frame delays (variable-length
// numbers; one that runs past the payload or needs more than 64 bits gives 16).
PLOVA_HANDLER(plCreateAnimCursor);

// Hands the cursor to the GUI unless it is the one shown.  The shown cursor is held
// by a reference until another is shown or the cursor state is reset; a null cursor
// keeps the image shown.  An allocation failure leaves everything unchanged.
void plSetCursor(CursorPtr cursor);
// The window whose cursor is shown for a point in root coordinates: the deepest
// mapped window containing it (bounding and input shapes included), or the grab
// window when the grab window is neither that window nor one of its ancestors.
WindowPtr cursorWindowAt(int x, int y);
// The cursor of a window: its own, or its nearest ancestor's; null when the walk ends
// at a root without a cursor.
CursorPtr cursorOfWindow(WindowPtr pWin);
// Re-evaluates the cursor at lastCursorPos (the DdxHooks entry the window tree
// calls); nothing while a grab holds the cursor or there is no root.
void WindowsRestructured();

// The local pointer moved to the root position (x, y) (GUI thread): 0 while a grab
// holds the cursor, else 1 after recording the position and waking the engine task.
int KpzDoMouseMove(int x, int y);
// The engine task's work: evaluates the latest recorded local position, if any
// (engine thread).
void cursorEvaluatePointer();

// Makes the engine task of KpzDoMouseMove for the engine's context when there is
// none (engine thread; each repaint tick).  The task ends when the server's
// resources are freed.
void cursorEnsurePointerTask();

// Sets the pointer-grab state (engine thread): cursor_grabbed, its copy for the GUI
// thread, and cursor_grab_window.
void cursorSetGrab(int grabbed, uint32_t window);
// The shown cursor is forgotten (its reference dropped), so that the next evaluation
// sends the cursor again.
void cursorForgetShown();
// End of a server generation: drops the shown cursor, the recorded position and the
// grab.
void cursorsReset();

// The bitmap bytes of a two-colour cursor of that size: rows padded to 32 bits.
inline uint64_t cursorBitmapBytes(uint32_t width, uint32_t height) {
    return uint64_t((width + 31) / 32) * 4 * height;
}
