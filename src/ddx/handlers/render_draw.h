// The RENDER drawing sub-requests: composites, filled rectangles, trapezoids (the
// RENDER form and two compact forms of the system's own), traps and triangles.
// Sub-requests of plRender (render_dispatch.h); payloads after the sub-opcode,
// little-endian and packed; coordinates carried in 16 bits are signed.  A payload
// shorter than its fixed fields gives 16.  Engine thread only.
//
//   Trapezoid (40 bytes): INT32 top, bottom, left p1 x, y, p2 x, y, right p1 x, y,
//   p2 x, y.  Trap (24): INT32 top l, r, y, bottom l, r, y.  Triangle (24): three
//   INT32 points.  Compact trapezoids give top, bottom, left top x, left bottom x,
//   right top x, right bottom x; their edges run from the top line to the bottom
//   line.
#pragma once

#include "ddx/handlers/render_common.h"

// 0: CARD8 op, CARD32 source, mask (0 none), destination, INT16 source x, y, mask
// x, y, destination x, y, CARD16 width, height.
PLOVA_HANDLER(renderComposite);
// 2: CARD8 op, CARD32 destination, CARD32 ARGB colour, rectangles (INT16 x, y,
// CARD16 width, height; a partial one gives 16).
PLOVA_HANDLER(renderRects);
PLOVA_HANDLER(renderRasterizeTrapezoid);  // 3: CARD32 picture, one trapezoid
PLOVA_HANDLER(renderAddTraps);            // 4: CARD32 picture, INT16 x, y offset, traps (partial: 16)
PLOVA_HANDLER(renderAddTriangles);        // 5: CARD32 picture, triangles (partial: 16)
// The trapezoid header (17 bytes): CARD8 op, CARD32 source, destination, mask
// format word (0 none), INT16 source x, y.
PLOVA_HANDLER(renderTrapezoids);  // 20: header, trapezoids
// 21: header, 18-byte trapezoids of six compact 24-bit values.
PLOVA_HANDLER(renderTrapezoid16v8s);
// 22: header, INT16 x base, y base, 12-byte trapezoids of six CARD16 8.8 offsets:
// a y value is (y base << 16) + offset * 256, an x value (x base << 16) + offset *
// 256.
PLOVA_HANDLER(renderTrapezoid8v8s);

// How many expanded compact trapezoids are held without allocation.
inline constexpr int kRenderTrapezoidsOnStack = 64;
