// The drawables the server names itself (the root window and pixmaps) and the
// graphics contexts of the core drawing requests, with the system's compact GC
// value list and its clip part (engine/plova_payload.h reads both).
//
// Engine thread only.
#pragma once

#include <cstdint>

#include "ddx/handlers/plova_vector.h"
#include "engine/plova_payload.h"
#include "foundation/wire_cursor.h"
#include "xserver/include/gcstruct.h"

inline constexpr uint32_t kGCClipRectangles = kPlovaGCClipRectangles;
static_assert(kPlovaGCDashListBit == uint32_t(GCDashList) && kPlovaGCFields == GCLastBit + 1,
              "the value list has a field for each GC bit");

// Applies a decoded value list's dash list when it has one: n odd gives the n bytes
// twice, n even the n bytes; a count of 0 or a zero dash leaves the GC's dashes as
// they were.
void setDashes(GCPtr pGC, const PlovaGCValues& values);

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
