// Engine fonts and core text.  The embedded server has no font library: the session
// server builds each font glyph by glyph (CreateFont, AddGlyph), and DrawText draws
// 8- or 16-bit strings through the GC's text operations, which take their glyphs from
// dixGetGlyphs.  The font resource's delete function (and a GC letting its font go)
// reaches CloseFont through the core's DdxHooks.
//
// The font record (FontRec) keeps its glyph table behind devPrivate: (lastRow -
// firstRow + 1) rows of 257 glyph pointers; the glyph of row r, column c sits at
// (r - firstRow) * 257 + c, empty entries null.  Each glyph (CharInfoRec) has its
// bitmap just behind the record: ascent + descent rows of ceil((right - left) / 8)
// bytes, each padded to 4 bytes, least significant bit first as the framebuffer reads
// them (bit 0 of a row's first byte is its leftmost pixel; the session sends the most
// significant bit first and AddGlyph reverses each byte) with the bits past the
// glyph's width cleared.  Engine thread only.
#pragma once

#include "ddx/handlers/plova_vector.h"
#include "xserver/include/fontstruct.h"
#include "xserver/include/scrnintstr.h"

// 87: CARD32 font, CARD8 first row, last row, first column, last column, CARD16
// ascent, descent.  14 for an id that is not a legal new one, 2 for a last row below
// the first, 11 when the font cannot be made.
PLOVA_HANDLER(plCreateFont);
// 88: CARD32 font, CARD8 row, CARD8 column, CARD8 flags, then the metrics: with flag
// 0x2 five INT8 (left bearing, right bearing, width, ascent, descent), otherwise five
// INT16 in that order; then ascent + descent rows of ceil((right - left) / 8) bytes
// each, unpadded, the leftmost column in the most significant bit.  A row outside
// the font's rows, right < left or ascent + descent < 0 give 2; a payload that does
// not hold every row gives 16.  A glyph already at the position is replaced.
PLOVA_HANDLER(plAddGlyph);
// 85: CARD32 font.  The font goes when nothing else (a GC) still holds it.
PLOVA_HANDLER(plDestroyFont);
// 84: CARD32 drawable, CARD32 gc, CARD8 kind, INT16 x, INT16 y, then the string.
// Kind bits 0-1: 1 8-bit characters, 2 16-bit characters (two bytes each, first byte
// the row), 0 or 3 give 2; bit 2: image text (the background box filled) instead of
// poly text.  Strings longer than the text operations' glyph list are drawn in
// pieces, each starting where the one before ended.
PLOVA_HANDLER(plDrawText);

// The core's look-up of a string's glyphs (DdxHooks::dixGetGlyphs): encodings
// Linear8Bit and TwoD8Bit (fonts whose first row is 0: column = code, up to the last
// column), Linear16Bit (first row 0: column = the two bytes as one code, up to the
// last column) and TwoD16Bit (first byte the row, second the column).  Characters
// without a glyph are skipped; *glyphcount gets the number found.  Returns 0.
int dixGetGlyphs(FontPtr font, unsigned long count, unsigned char* chars, int fontEncoding,
                 unsigned long* glyphcount, CharInfoPtr* glyphs);

// The font resource's delete function (DdxHooks::CloseFont): drops one reference;
// the last one unrealizes the font on the screen and frees every glyph of its table,
// the table and the record.  A null font does nothing.  Returns 0.
int CloseFont(void* font, XID fontId);
