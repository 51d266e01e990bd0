// The font and glyph metric records the X server core reads (text damage extents).
// The device layer owns fonts: it fills these fields and maps character codes to
// glyphs (DdxHooks.dixGetGlyphs); the core only reads them.
#pragma once

#include "xserver/include/misc.h"

typedef struct _xCharInfo {
    INT16 leftSideBearing;
    INT16 rightSideBearing;
    INT16 characterWidth;
    INT16 ascent;
    INT16 descent;
    CARD16 attributes;
} xCharInfo;

typedef struct _CharInfo {
    xCharInfo metrics;
    char* bits;
} CharInfoRec, *CharInfoPtr;

typedef struct _FontInfo {
    unsigned short firstCol;
    unsigned short lastCol;
    unsigned short firstRow;
    unsigned short lastRow;  // 0: 16-bit codes are linear
    unsigned short defaultCh;
    unsigned int noOverlap : 1;  // no glyph's ink reaches into the next cell
    unsigned int terminalFont : 1;
    unsigned int constantMetrics : 1;  // every glyph has the same metrics
    unsigned int constantWidth : 1;
    unsigned int inkInside : 1;
    unsigned int inkMetrics : 1;
    unsigned int allExist : 1;
    unsigned int drawDirection : 2;
    unsigned int cachable : 1;
    unsigned int anamorphic : 1;
    short maxOverlap;
    short pad;
    xCharInfo maxbounds;
    xCharInfo minbounds;
    xCharInfo ink_maxbounds;
    xCharInfo ink_minbounds;
    short fontAscent;
    short fontDescent;
} FontInfoRec, *FontInfoPtr;

// The font record: the reference count first (a GC raises it when it takes the
// font), then the font-wide information; the device layer keeps its own data behind
// devPrivate.
typedef struct _Font {
    int refcnt;
    FontInfoRec info;
    void* devPrivate;
} FontRec;

// Encodings of dixGetGlyphs.
#define Linear8Bit 0
#define TwoD8Bit 1
#define Linear16Bit 2
#define TwoD16Bit 3
