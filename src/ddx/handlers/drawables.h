// The drawables the server names itself (the root window and pixmaps) and the
// graphics contexts of the core drawing requests, with the system's compact GC
// value list:
//
//   CARD32 value mask, then one field per set bit in increasing bit order, packed
//   without alignment: function CARD8, plane mask, foreground, background CARD32,
//   line width CARD16, line, cap and join style, fill style and rule CARD8, tile (a
//   skipped byte, then CARD32 pixmap id), stipple CARD32, tile/stipple origin x, y
//   CARD16, font CARD32, subwindow mode, graphics exposures CARD8, clip origin x, y
//   CARD16, clip mask CARD32, dash offset CARD16, dash list (CARD16 n, n bytes), arc
//   mode CARD8.  Bits 0x800000 to 0x40000000 have no field.  Bit 0x80000000 makes
//   the rest of the payload a clip-rectangle list: one byte alone = clip mask None,
//   otherwise 8-byte rectangles (INT16 x1, y1, CARD16 x2, y2), a ragged remainder
//   ignored.
//
// Engine thread only.
#pragma once

#include <cstdint>

#include "ddx/handlers/plova_vector.h"
#include "foundation/wire_cursor.h"
#include "xserver/include/gcstruct.h"

inline constexpr uint32_t kGCClipRectangles = 0x80000000u;
// The bits that carry a value for ChangeGC (all but the dash list).
inline constexpr uint32_t kGCValueBits = 0x7FFFFFu & ~uint32_t(GCDashList);

// Reads the value list at `in` into `values` (one 32-bit value per set bit below
// 0x800000 except the dash list, whose bytes are skipped) and stores in *outMask
// the mask with the dash-list bit and every bit from 0x800000 up cleared.  False
// (16, BadLength, for the caller) when the list runs past the payload; `in` then
// stands somewhere inside it.
[[nodiscard]] bool unpackGC(WireCursor* in, uint32_t mask, CARD32 values[GCLastBit + 1], uint32_t* outMask);

// Applies the dash list of a value list (`list` at its start) when the mask has
// the dash-list bit: n odd gives the n bytes twice, n even the n bytes; a count of 0
// or a zero dash leaves the GC's dashes as they were.
void setDashes(GCPtr pGC, uint32_t mask, WireCursor list);

// Applies the clip-rectangle list after the value list (`tail`, all the remaining
// payload bytes) when the mask has bit 0x80000000.  0, or 11 (BadAlloc).
[[nodiscard]] int setGCValuesEx(ClientPtr client, GCPtr pGC, uint32_t mask, WireCursor tail);

// The allocator of root frame buffers (null: calloc); tests put a failing one in
// place.  The block must come zero-filled and be freeable with free().
void plovaSetFrameBufferAlloc(void* (*alloc)(size_t count, size_t size));

PLOVA_HANDLER(plCreateDrawable);   // 1: CARD32 id, CARD8 kind, INT16 x, y, CARD16 w, h, CARD8 depth
PLOVA_HANDLER(plDestroyDrawable);  // 2: CARD32 id
PLOVA_HANDLER(plCreateGC);         // 3: CARD32 gc, CARD8 depth, value list, clip tail
PLOVA_HANDLER(plChangeGC);         // 4: CARD32 gc, value list, clip tail
PLOVA_HANDLER(plDestroyGC);        // 5: CARD32 gc
