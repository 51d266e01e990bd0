// RENDER glyphs and glyph sets.  A glyph is named by the SHA-1 of its metrics and
// bits and shared: one global hash per depth class holds every live glyph, and a
// glyph set maps the client's glyph ids to those shared records.  Engine thread only.
#pragma once

#include "xserver/include/picturestr.h"

typedef struct _xGlyphInfo {
    CARD16 width, height;
    INT16 x, y;  // the glyph origin inside its image
    INT16 xOff, yOff;  // pen advance
} xGlyphInfo;
static_assert(sizeof(xGlyphInfo) == 12, "the glyph information is 12 bytes on the wire");

// One block: this record, one picture pointer per screen (GlyphPicture), then the
// glyph's private area (PRIVATE_GLYPH).
typedef struct _Glyph {
    CARD32 refcnt;
    PrivateRec* devPrivates;
    unsigned char sha1[20];
    CARD32 size;  // bytes of the glyph's data, set at upload
    xGlyphInfo info;
} GlyphRec, *GlyphPtr;

static inline PicturePtr* GlyphPicture(GlyphPtr glyph) { return reinterpret_cast<PicturePtr*>(glyph + 1); }

// A hash slot: an empty slot has no glyph; DeletedGlyph marks a slot whose glyph
// went (the probe sequence runs on past it).
typedef struct _GlyphRef {
    CARD32 signature;
    GlyphPtr glyph;
} GlyphRefRec, *GlyphRefPtr;
#define DeletedGlyph (reinterpret_cast<GlyphPtr>(1))
static inline bool GlyphSlotLive(const GlyphRefRec& r) { return r.glyph && r.glyph != DeletedGlyph; }

// A row of the size table: the live glyphs it holds, its slot count (a prime) and
// the second prime of the pair (size - 2), which gives the probe step.
typedef struct _GlyphHashSet {
    CARD32 entries;
    CARD32 size;
    CARD32 rehash;
} GlyphHashSetRec, *GlyphHashSetPtr;

typedef struct _GlyphHash {
    GlyphRefPtr table;
    GlyphHashSetPtr hashSet;  // the current row; null while the hash has no table
    CARD32 tableEntries;
} GlyphHashRec, *GlyphHashPtr;

typedef struct _GlyphSet {
    CARD32 refcnt;
    int fdepth;  // depth class, 0 .. GlyphFormatNum - 1
    PictFormatPtr format;
    GlyphHashRec hash;  // keyed by glyph id
    PrivateRec* devPrivates;  // PRIVATE_GLYPHSET
} GlyphSetRec, *GlyphSetPtr;

// Glyphs of one run: the pen moves by (xOff, yOff) before the run's first glyph.
typedef struct _GlyphList {
    INT16 xOff;
    INT16 yOff;
    CARD8 len;
    PictFormatPtr format;
} GlyphListRec, *GlyphListPtr;

// Depth classes: 1, 4, 8, 16 and 32 bits.
#define GlyphFormat1 0
#define GlyphFormat4 1
#define GlyphFormat8 2
#define GlyphFormat16 3
#define GlyphFormat32 4
#define GlyphFormatNum 5

#define NGLYPHHASHSETS 25
extern GlyphHashSetRec glyphHashSets[NGLYPHHASHSETS];
extern GlyphHashRec globalGlyphs[GlyphFormatNum];

// The signature of a glyph in a global hash: the first four bytes of its SHA-1.
CARD32 GlyphSignature(const unsigned char sha1[20]);

// The slot of signature: the live slot that matches (with match set, all 20 SHA-1
// bytes must agree too), else the slot to fill (the first tombstone the probe met,
// or the empty slot that ended it).
GlyphRefPtr FindGlyphRef(GlyphHashPtr hash, CARD32 signature, Bool match, const unsigned char sha1[20]);
// Moves the hash to the smallest row that holds tableEntries + change glyphs,
// dropping tombstones; FALSE (hash unchanged) when no row is large enough or
// memory runs out.
Bool ResizeGlyphHash(GlyphHashPtr hash, CARD32 change, Bool global);
// A glyph with no references and no pictures (its private area zeroed); null when
// out of memory.  The upload fills sha1, size and the pictures.
GlyphPtr AllocateGlyph(const xGlyphInfo* gi, CARD32 size);
// Drops one reference; the last one takes the glyph out of its global hash, releases
// its pictures and frees it.
void FreeGlyph(GlyphPtr glyph, int fdepth);
// The delete function of GlyphSetType; Success.
int FreeGlyphSet(void* value, XID gid);
PicturePtr GetGlyphPicture(GlyphPtr glyph, ScreenPtr pScreen);
// Releases every glyph picture of the screen (the screen is closing).
void GlyphUninit(ScreenPtr pScreen);

Bool miRealizeGlyph(ScreenPtr pScreen, GlyphPtr glyph);
void miUnrealizeGlyph(ScreenPtr pScreen, GlyphPtr glyph);
// Picture-by-picture glyph drawing (through a mask of maskFormat when given).
void miGlyphs(CARD8 op, PicturePtr pSrc, PicturePtr pDst, PictFormatPtr maskFormat, INT16 xSrc, INT16 ySrc,
              int nlist, GlyphListPtr list, GlyphPtr* glyphs);
