// The window requests: the session's window tree built and changed in the embedded
// server (create, input-only create, attributes, configure with shapes, map, unmap,
// reparent), the window-manager operations of ManipulateWindow and the grab cursor.
// The core sends no events; the device layer's window hooks turn the changes into
// GUI signals.  Engine thread only.
#pragma once

#include <cstdint>

#include "ddx/handlers/plova_vector.h"
#include "foundation/wire_cursor.h"
#include "xserver/include/windowstr.h"

// The last window-manager operation the GUI finished (ManipulateWindow code 9 sets
// 11) and the window it was for.
extern int nwmOp;
extern uint32_t nwmID;

// The operations of ManipulateWindow (9 and 10 have no name of their own).
enum ManipOp {
    ManipMapSubwindows = 0,
    ManipUnmapSubwindows = 1,
    ManipMinimize = 2,
    ManipGrabPointer = 3,
    ManipUngrabPointer = 4,
    ManipDestroySubwindows = 5,
    ManipSetFocus = 6,
    ManipConfigureReq = 7,
    ManipGrabServer = 8,
    ManipMaximize = 11,
    ManipRequestFrameExtents = 12,
    ManipSendUnmapWindow = 13,
};

// The value a ConfigureWindow leaves in prevX / prevY when there is no previous
// position to remember.
inline constexpr int32_t kNoPrevPosition = -30001;

// The shape kinds a ConfigureWindow names by bit.
inline constexpr uint32_t kShapeClipBit = 0x80000000u;
inline constexpr uint32_t kShapeBoundingBit = 0x40000000u;
inline constexpr uint32_t kShapeInputBit = 0x20000000u;

// Unpacks the compact window-attribute list at `in` (CARD32 mask, then one field per
// set bit in increasing bit order) into X values in mask-bit order.  Skipped fields
// (backing planes, backing pixel, do-not-propagate mask) are passed over, a colormap
// that names no existing colormap (or is 0, CopyFromParent) drops its bit, and
// reading stops at the end of the
// bytes: bits whose fields lie beyond are dropped.  Returns the mask of the stored
// bits (at most 0x7fff); a list too short for its mask gives 0.
uint32_t plUnpackWindowAttributes(WireCursor in, XID values[15]);

// Sets the window's bounding, clip or input shape (kind bit 0x40000000, 0x80000000,
// 0x20000000) from a ConfigureWindow's shape list: exactly one byte removes the
// shape, otherwise boxes of INT16 x1, y1, CARD16 x2, y2 (fewer than 8 bytes: an empty
// shape).  The boxes are handed on as YX-banded; the region code sorts and merges a
// list that is not.  0, 2 for another kind bit, 11 when memory runs out.
int shapeSet(WindowPtr pWin, uint32_t kindBit, const uint8_t* list, uint32_t length);

// Slot 72: an input-output window.
PLOVA_HANDLER(plCreateSubwindow);
// Slot 77: an input-only window.
PLOVA_HANDLER(plCreateInputWindow);
// Slot 57.
PLOVA_HANDLER(plChangeWindowAttributes);
// Slot 58: geometry, border, stacking, then the shapes the mask names.
PLOVA_HANDLER(plConfigureWindow);
// Slot 59.
PLOVA_HANDLER(plMapWindow);
// Slot 60.
PLOVA_HANDLER(plUnmapWindow);
// Slot 73: the reparent of a window, without events.
PLOVA_HANDLER(plReparentWindow);
// Slot 74: the window-manager operations (ManipOp, 9 move-resize done, 10 window
// name prompt).
PLOVA_HANDLER(plManipulateWindow);
// Slot 98: the cursor of the active pointer grab.
PLOVA_HANDLER(plChangeActivePointerGrab);
