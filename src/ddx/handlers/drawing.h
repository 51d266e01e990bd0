// The core drawing requests: their payloads are the X11 requests' data in
// little-endian form without the request header.  Each handler looks its drawable
// and GC up with the id's client, requires the same depth and screen (8 otherwise),
// validates the GC when its serial number differs from the drawable's and calls one
// operation of the GC's operation vector.  Lists are used in place when aligned and
// copied otherwise.  A payload shorter than its fixed fields gives 16.  Engine thread
// only.
#pragma once

#include "ddx/handlers/plova_vector.h"

// CARD32 drawable, CARD32 gc, then the list.
PLOVA_HANDLER(plPolyPoint);        // 10: points (4 bytes)
PLOVA_HANDLER(plPolyLine);         // 11: points; fewer than 2 draw nothing
PLOVA_HANDLER(plPolySegment);      // 12: segments (8 bytes)
PLOVA_HANDLER(plPolyRectangle);    // 13: rectangles (8 bytes)
PLOVA_HANDLER(plPolyFillRect);     // 14: rectangles
PLOVA_HANDLER(plPolyArc);          // 15: arcs (12 bytes); a partial arc gives 16
PLOVA_HANDLER(plPolyFillArc);      // 16: arcs; a partial arc gives 16
PLOVA_HANDLER(plPolyFillPolygon);  // 17: CARD8 shape, then points
// CARD32 source, CARD32 destination, CARD32 gc, INT16 source x, y, destination x, y,
// CARD16 width, height.
PLOVA_HANDLER(plCopyArea);   // 22
PLOVA_HANDLER(plCopyPlane);  // 23: then CARD32 bit plane
// CARD32 window, INT16 x, y, CARD16 width, height.
PLOVA_HANDLER(plClearArea);  // 75
