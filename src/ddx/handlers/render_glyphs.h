// RENDER glyph sets and glyphs: sets are created and freed, glyphs uploaded once and
// composited in lists.  A glyph is named by the SHA-1 of its 12 metric bytes and its
// image, and one global hash per depth class (1, 4, 8, 16, 32 bits) holds each
// distinct glyph once, whatever set or id names it.  Sub-requests of plRender
// (render_dispatch.h); payloads after the sub-opcode, little-endian and packed.
// Engine thread only.
#pragma once

#include "ddx/handlers/render_common.h"

// Glyphs requests of up to this many glyphs and lists allocate nothing.
inline constexpr int kRenderGlyphsOnStack = 256;
inline constexpr int kRenderGlyphListsOnStack = 64;

// 11: CARD32 glyph set, CARD32 format word.  14 for an id not a legal new one, 2 for
// an unknown format, 8 for a format that is not direct or of a depth other than 1,
// 4, 8, 16 or 32.
PLOVA_HANDLER(renderCreateGlyphSet);
// 12: CARD32 glyph set, CARD32 glyph id, CARD16 width, height, x, y, xOff, yOff,
// then height rows of the X row length of the set's depth, padded to 4 bytes.  The
// payload must be exactly 20 bytes plus the padded image (16 otherwise).  An id that
// named a glyph names the new one from then on, in this set only.
PLOVA_HANDLER(renderAddGlyph);
// 13: CARD32 glyph set.
PLOVA_HANDLER(renderFreeGlyphSet);
// 1: CARD8 operator, CARD8 id size (1: 16-bit ids, 2: 32-bit, other: 8-bit), CARD32
// source, destination, mask format word (0 none), glyph set, INT16 x, y source,
// then elements: a list (CARD8 count other than 255, INT16 dx, dy, count ids) or a
// switch of glyph set (CARD8 255, CARD32 glyph set).  Ids the set does not hold are
// skipped; an element cut off by the payload's end gives 16 and nothing is drawn.
PLOVA_HANDLER(renderGlyphs);
