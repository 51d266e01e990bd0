// The GC record with its function and operation vectors, and the device-independent
// GC services: defaults, attribute changes, validation, scratch GCs per depth and the
// default stipple.  Engine thread only.
#pragma once

#include "xserver/include/dix.h"
#include "xserver/include/pixmapstr.h"
#include "xserver/include/privates.h"
#include "xserver/include/regionstr.h"
#include "xserver/include/scrnintstr.h"

// Attribute bits of ChangeGC, lowest first.
#define GCFunction (1L << 0)
#define GCPlaneMask (1L << 1)
#define GCForeground (1L << 2)
#define GCBackground (1L << 3)
#define GCLineWidth (1L << 4)
#define GCLineStyle (1L << 5)
#define GCCapStyle (1L << 6)
#define GCJoinStyle (1L << 7)
#define GCFillStyle (1L << 8)
#define GCFillRule (1L << 9)
#define GCTile (1L << 10)
#define GCStipple (1L << 11)
#define GCTileStipXOrigin (1L << 12)
#define GCTileStipYOrigin (1L << 13)
#define GCFont (1L << 14)
#define GCSubwindowMode (1L << 15)
#define GCGraphicsExposures (1L << 16)
#define GCClipXOrigin (1L << 17)
#define GCClipYOrigin (1L << 18)
#define GCClipMask (1L << 19)
#define GCDashOffset (1L << 20)
#define GCDashList (1L << 21)
#define GCArcMode (1L << 22)
// Number of the highest attribute bit. GCAllBits is derived from it as (1 << 23) - 1 = 0x7FFFFF,
// so a new attribute bit must raise this value too or it falls outside the full mask.
#define GCLastBit 22
#define GCAllBits ((1L << (GCLastBit + 1)) - 1)

// Attribute values.
#define GXclear 0x0
#define GXcopy 0x3
#define LineSolid 0
#define CapButt 1
#define JoinMiter 0
#define FillSolid 0
#define FillTiled 1
#define FillStippled 2
#define FillOpaqueStippled 3
#define EvenOddRule 0
#define WindingRule 1
#define ArcChord 0
#define ArcPieSlice 1
#define ClipByChildren 0

// Shapes of QueryBestSize.
#define CursorShape 0
#define TileShape 1
#define StippleShape 2

// Clip kinds of ChangeClip.
#define CT_NONE 0
#define CT_PIXMAP 1
#define CT_REGION 2

typedef struct _xSegment {
    int16_t x1, y1, x2, y2;
} xSegment;
typedef struct _xArc {
    // Angles are in 64ths of a degree, as in the X protocol: a full circle is 360 * 64 = 23040,
    // which still fits the signed 16 bits.
    int16_t x, y;
    uint16_t width, height;
    int16_t angle1, angle2;
} xArc;
typedef struct _CharInfo* CharInfoPtr;

// The union carries no tag: the mask bit a value belongs to decides which member is read. On
// 64-bit builds an element is wider than a CARD32, so an array of plain 32-bit values cannot be
// cast to this type.
typedef union {
    CARD32 val;
    void* ptr;
} ChangeGCVal, *ChangeGCValPtr;

// Either a pixel or a pixmap (tile).
typedef union _PixUnion {
    PixmapPtr pixmap;
    unsigned long pixel;
} PixUnion;

typedef struct _GCFuncs {
    void (*ValidateGC)(GCPtr pGC, unsigned long stateChanges, DrawablePtr pDrawable);
    void (*ChangeGC)(GCPtr pGC, unsigned long mask);
    void (*CopyGC)(GCPtr pGCSrc, unsigned long mask, GCPtr pGCDst);
    void (*DestroyGC)(GCPtr pGC);
    // type is one of the CT_ values and decides how pvalue is to be read.
    void (*ChangeClip)(GCPtr pGC, int type, void* pvalue, int nrects);
    void (*DestroyClip)(GCPtr pGC);
    // The destination comes first here, while CopyGC takes the source first; both are GCPtr, so
    // the compiler does not notice swapped arguments.
    void (*CopyClip)(GCPtr pgcDst, GCPtr pgcSrc);
} GCFuncs;

typedef struct _GCOps {
    // pptInit and pwidthInit run in parallel: entry i of each gives the start and the width of
    // span i, for nInit spans.
    void (*FillSpans)(DrawablePtr pDrawable, GCPtr pGC, int nInit, DDXPointPtr pptInit, int* pwidthInit, int fSorted);
    void (*SetSpans)(DrawablePtr pDrawable, GCPtr pGC, char* psrc, DDXPointPtr ppt, int* pwidth, int nspans,
                     int fSorted);
    void (*PutImage)(DrawablePtr pDrawable, GCPtr pGC, int depth, int x, int y, int w, int h, int leftPad, int format,
                     char* pBits);
    RegionPtr (*CopyArea)(DrawablePtr pSrc, DrawablePtr pDst, GCPtr pGC, int srcx, int srcy, int w, int h, int dstx,
                          int dsty);
    // bitPlane is a mask with one bit set, not a plane number: plane 3 is passed as 8.
    RegionPtr (*CopyPlane)(DrawablePtr pSrcDrawable, DrawablePtr pDstDrawable, GCPtr pGC, int srcx, int srcy, int width,
                           int height, int dstx, int dsty, unsigned long bitPlane);
    void (*PolyPoint)(DrawablePtr pDrawable, GCPtr pGC, int mode, int npt, DDXPointPtr pptInit);
    void (*Polylines)(DrawablePtr pDrawable, GCPtr pGC, int mode, int npt, DDXPointPtr pptInit);
    void (*PolySegment)(DrawablePtr pDrawable, GCPtr pGC, int nseg, xSegment* pSegs);
    void (*PolyRectangle)(DrawablePtr pDrawable, GCPtr pGC, int nrects, xRectangle* pRects);
    void (*PolyArc)(DrawablePtr pDrawable, GCPtr pGC, int narcs, xArc* parcs);
    void (*FillPolygon)(DrawablePtr pDrawable, GCPtr pGC, int shape, int mode, int count, DDXPointPtr pPts);
    void (*PolyFillRect)(DrawablePtr pDrawable, GCPtr pGC, int nrectFill, xRectangle* prectInit);
    void (*PolyFillArc)(DrawablePtr pDrawable, GCPtr pGC, int narcs, xArc* parcs);
    int (*PolyText8)(DrawablePtr pDrawable, GCPtr pGC, int x, int y, int count, char* chars);
    int (*PolyText16)(DrawablePtr pDrawable, GCPtr pGC, int x, int y, int count, unsigned short* chars);
    void (*ImageText8)(DrawablePtr pDrawable, GCPtr pGC, int x, int y, int count, char* chars);
    void (*ImageText16)(DrawablePtr pDrawable, GCPtr pGC, int x, int y, int count, unsigned short* chars);
    void (*ImageGlyphBlt)(DrawablePtr pDrawable, GCPtr pGC, int x, int y, unsigned int nglyph, CharInfoPtr* ppci,
                          void* pglyphBase);
    void (*PolyGlyphBlt)(DrawablePtr pDrawable, GCPtr pGC, int x, int y, unsigned int nglyph, CharInfoPtr* ppci,
                         void* pglyphBase);
    // Unlike the other operations, this one takes the GC first, and the size comes before the
    // position.
    void (*PushPixels)(GCPtr pGC, PixmapPtr pBitMap, DrawablePtr pDst, int w, int h, int x, int y);
} GCOps;

typedef struct _GC {
    ScreenPtr pScreen;
    unsigned char depth;
    unsigned char alu;
    unsigned short lineWidth;
    unsigned short dashOffset;
    unsigned short numInDashList;
    // May point at the shared DefaultDash, so compare with it before freeing the list or writing
    // to it in place.
    unsigned char* dash;
    unsigned int lineStyle : 2;
    unsigned int capStyle : 2;
    unsigned int joinStyle : 2;
    // Two bits hold just the four fill values, 0 to 3.
    unsigned int fillStyle : 2;
    unsigned int fillRule : 1;
    unsigned int arcMode : 1;
    unsigned int subWindowMode : 1;
    unsigned int graphicsExposures : 1;
    unsigned int miTranslate : 1;
    // Tells which member of tile is live: the pixel when set, the pixmap when clear. Reading the
    // other one would take a pixel value for a pointer.
    unsigned int tileIsPixel : 1;
    unsigned int fExpose : 1;
    unsigned int freeCompClip : 1;
    unsigned int scratch_inuse : 1;
    // Pads the bit-fields to 32 bits: 8 in the four style fields, 9 single flags and these 15. A
    // new flag should take its bit from here.
    unsigned int unused : 15;
    unsigned long planemask;
    unsigned long fgPixel;
    unsigned long bgPixel;
    PixUnion tile;
    PixmapPtr stipple;
    DDXPointRec patOrg;
    DDXPointRec clipOrg;
    FontPtr font;
    RegionPtr clientClip;
    // Attributes changed since the last validation, in the GC bit numbering above; the ValidateGC
    // function receives such a mask.
    unsigned long stateChanges;
    // Compared with the drawable's serial number to tell whether the GC is still valid for it.
    unsigned long serialNumber;
    // Both tables are const and reached by pointer, so a layer that intercepts calls swaps the
    // pointer for its own table instead of editing entries.
    const GCFuncs* funcs;
    const GCOps* ops;
    PrivateRec* devPrivates;  // screen-specific private type PRIVATE_GC
    PixmapPtr pRotatedPixmap;
    RegionPtr pCompositeClip;
} GC;

// The font record belongs to the device layer; its first field is the reference
// count, which a GC raises when it takes the font.
static inline int* FontRefCount(FontPtr font) { return reinterpret_cast<int*>(font); }

// The dash list new GCs share (4, 4); never freed.
extern unsigned char DefaultDash[2];

GCPtr NewGCObject(ScreenPtr pScreen, int depth);
GCPtr CreateScratchGC(ScreenPtr pScreen, unsigned depth);
// Borrows a GC that goes back through FreeScratchGC, not FreeGC. The depth comes first here, the
// screen first in CreateScratchGC.
GCPtr GetScratchGC(unsigned depth, ScreenPtr pScreen);
void FreeScratchGC(GCPtr pGC);
// pval holds one value per set mask bit, packed from the lowest bit up. With GCForeground |
// GCFont, pval[0].val is the pixel and pval[1].ptr the font.
int ChangeGC(ClientPtr client, GCPtr pGC, BITS32 mask, ChangeGCValPtr pval);
// Same packing as ChangeGC, but tile, stipple, font and clip mask arrive as resource ids, which
// are looked up for the client.
int ChangeGCXIDs(ClientPtr client, GCPtr pGC, BITS32 mask, CARD32* pval);
// Call this before drawing through ops whenever the GC or the drawable has changed, since it
// brings pCompositeClip and the operations up to date.
void ValidateGC(DrawablePtr pDraw, GCPtr pGC);
// The delete function of the GC resource type; returns 0.
int FreeGC(void* value, XID gid);
Bool CreateGCperDepth(int screenNum);
void FreeGCperDepth(int screenNum);
Bool CreateDefaultStipple(int screenNum);
void FreeDefaultStipple(int screenNum);
