// The RENDER glyph records: a glyph (shared by content, one picture per screen
// behind it) and the glyph lists that the Glyphs procedure draws.  The hash tables
// and glyph sets that hold glyphs live with the glyph layer.
#pragma once

#include "xserver/include/picturestr.h"
#include "xserver/include/privates.h"

// Metrics of a glyph image: x, y locate the glyph origin inside the image; xOff,
// yOff advance the pen.
typedef struct _xGlyphInfo {
    CARD16 width;
    CARD16 height;
    INT16 x;
    INT16 y;
    INT16 xOff;
    INT16 yOff;
} xGlyphInfo;
static_assert(sizeof(xGlyphInfo) == 12, "the glyph information is 12 bytes on the wire");

// One allocation: this record, then one picture pointer per screen, then the
// glyph's private storage (PRIVATE_GLYPH).
typedef struct _Glyph {
    CARD32 refcnt;
    PrivateRec* devPrivates;
    unsigned char sha1[20];
    CARD32 size;
    xGlyphInfo info;
} GlyphRec, *GlyphPtr;

// The screen's picture pointers behind a glyph record.
static inline PicturePtr* GlyphPicture(GlyphPtr glyph) { return reinterpret_cast<PicturePtr*>(glyph + 1); }

// A run of glyphs drawn from the pen moved by (xOff, yOff).
typedef struct _GlyphList {
    INT16 xOff;
    INT16 yOff;
    CARD8 len;
    PictFormatPtr format;
} GlyphListRec, *GlyphListPtr;
