// RENDER pictures over drawables and source-only pictures (a solid colour or a
// gradient): created, changed and freed in the embedded server's render layer.
// Sub-requests of plRender (render_dispatch.h); payloads after the sub-opcode,
// little-endian and packed.  A payload shorter than its fixed fields gives 16.
// Engine thread only.
#pragma once

#include "ddx/handlers/render_common.h"

// The ChangePicture mask bit of the filter (with the RENDER attribute bits 0x1 to
// 0x1000 the only bits accepted).
inline constexpr uint32_t kRenderFilterBit = 0x1000000u;

PLOVA_HANDLER(renderCreatePicture);   // 6: CARD32 picture, CARD32 drawable, CARD32 format word
PLOVA_HANDLER(renderDestroyPicture);  // 7: CARD32 picture
// 8: CARD32 picture, CARD32 mask, then the present fields: a CARD8 of packed flags
// when any of 0x1, 0x80, 0x100, 0x200, 0x400, 0x1000 is set (repeat bits 5-7,
// graphics exposures bit 4, subwindow mode 3, poly edge 2, poly mode 1, component
// alpha 0); CARD32 alpha map (0x2); CARD16 alpha x, y, clip x, y origins (0x4 to
// 0x20); CARD32 clip mask pixmap (0x40); CARD32 dither (0x800); for 0x1000000 the
// filter: CARD8 index (0 nearest, 1 bilinear, 2 fast, 3 good, 4 best, 5
// convolution, above: nearest), a variable-length count n and n INT32 parameters
// (n more than the bytes left hold gives 16).
PLOVA_HANDLER(renderChangePicture);
// 9: CARD32 picture, then boxes of INT16 x1, y1, x2, y2 (a partial box gives 16).
PLOVA_HANDLER(renderChangePictureClip);
// 10: CARD32 picture, then (a payload of 40 bytes or more) nine INT32 16.16 matrix
// entries row by row; a shorter payload removes the transform.
PLOVA_HANDLER(renderChangePictureTransform);
PLOVA_HANDLER(renderCreateSolidPicture);  // 16: CARD32 picture, CARD32 ARGB colour
// Gradients: CARD32 picture, the geometry (INT32 16.16), then n stops: n INT32
// positions, then n colours of CARD16 red, green, blue, alpha (n = bytes left / 12;
// no stops give 2).
PLOVA_HANDLER(renderCreateLinearPicture);   // 17: p1.x, p1.y, p2.x, p2.y
PLOVA_HANDLER(renderCreateRadialPicture);   // 18: inner x, y, outer x, y, inner radius, outer radius
PLOVA_HANDLER(renderCreateConicalPicture);  // 19: centre x, y, angle
