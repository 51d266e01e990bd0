// Fonts and text on the host display through a glyph cache.
//
// The session does not use host fonts: it sends each glyph's metrics and bitmap
// (AddGlyph) and then draws text by font id and character codes (DrawText).  Each
// font's metrics stay here; every glyph bitmap crosses to the host once, into the
// glyph cache of its row: a depth-1 host pixmap in which the row's glyphs stand side
// by side at y 0.  Text is drawn with ordinary host requests that use the cache as a
// stipple, a clip mask or a CopyPlane source, so that the host GC's colours,
// function and fill apply as on the session's side.
//
// Cache pixmaps take local ids; the id of a replaced cache pixmap is kept as the
// spare for the next one.  The last close of a font frees its cache pixmaps and gives
// their ids back (freeLocalXID); the spare goes back once no font is left.
//
// Threads: the engine thread only.
#pragma once

#include <cstdint>

#include "engine/plova_handlers.h"

namespace qorx {

struct ShadowGC;

struct CachedGlyph {
    int16_t leftSideBearing;
    int16_t rightSideBearing;
    int16_t characterWidth;
    int16_t ascent;
    int16_t descent;
    uint16_t xOffset;     // in the row's cache
    uint32_t cachePixmap; // host id of the cache pixmap that holds it (0: none, an empty glyph)
};

struct CachedFontRow {
    CachedGlyph* glyphs[256];  // by column; null when the session sent none
    uint32_t pixmap;           // host id of the row's cache, 0 while none exists
    uint16_t width, height;
    uint16_t used;             // width taken by glyphs so far
};

// Registered under the font type (RES_FONT); the head is the resource database's.
struct CachedFont {
    uint32_t remote_id;
    uint32_t host_id;  // the database's id for the font; nothing of it exists on the host
    uint32_t refcnt;
    uint8_t firstCol, lastCol, firstRow, lastRow;
    uint16_t fontAscent, fontDescent;
    CachedFontRow* rows;  // lastRow - firstRow + 1 of them
};

// The trace category of the font and text code (debugPrintL).
constexpr uint32_t kFontTrace = 0x40000;

// The font record of a session font id, null when there is none.
CachedFont* lookupCachedFont(uint32_t remote);

// Makes room for a glyph of w x h in the row's cache and uploads its bitmap there
// (rows of ceil(w / 8) bytes, the leftmost column in the most significant bit):
// the cache grows to (width + max(100, 2w)) rounded up to 8 when its free width is
// short (height max(height, h)), or to height h alone.  The glyph takes the x
// offset and the cache pixmap.  0, or kBadAlloc when no id is left for a new cache
// pixmap or the cache would pass 32767 pixels; nothing is sent then.
int growGlyphCache(CachedFontRow* row, CachedGlyph* glyph, uint16_t w, uint16_t h, const uint8_t* bitmap);

// Draws `count` characters (1 or 2 bytes each) at (x, y) on the host drawable with
// the host GC, the session GC's record telling its fill, colours and clip.  0, or
// kBadImplementation for poly text with a tiled or stippled GC that has a clip mask
// (nothing drawn), kBadAlloc when a long string's glyph list cannot be had.
int _fontDrawTextCached(uint32_t drawable, uint32_t gcId, const ShadowGC* gc, CachedFont* font, int16_t x, int16_t y,
                        bool imageText, int bytesPerChar, uint32_t count, const uint8_t* chars);

// Free callback of the font type (also reached from DestroyFont).  Returns the
// database's host id of the font.
uint32_t CloseFont(void* value, uint32_t id);

// The spare cache pixmap id (0: none) and the number of fonts alive, for tests.
uint32_t glyphCacheSpareId();
uint32_t openFontCount();

}  // namespace qorx
