// The RENDER picture layer's records: picture formats, pictures, source pictures
// (solid fills and gradients), the per-screen picture record with its procedures,
// and the operations on them.  There is no RENDER protocol decoder here: the session
// protocol's handlers call these operations with values in host order.  Engine
// thread only.
#pragma once

#include <pixman.h>

#include "xserver/include/colormapst.h"
#include "xserver/include/pixmapstr.h"
#include "xserver/include/privates.h"
#include "xserver/include/regionstr.h"
#include "xserver/include/resource.h"
#include "xserver/include/scrnintstr.h"

// Format codes: bits 24-31 bits per pixel, 22-23 a width shift (0 here), 16-21 type,
// 12-15 alpha, 8-11 red, 4-7 green, 0-3 blue width.
typedef uint32_t PictFormatShort;

#define PICT_FORMAT(bpp, type, a, r, g, b) \
    ((PictFormatShort)(((bpp) << 24) | ((type) << 16) | ((a) << 12) | ((r) << 8) | ((g) << 4) | (b)))
#define PICT_FORMAT_BPP(f) (((f) >> 24) & 0xff)
#define PICT_FORMAT_TYPE(f) (((f) >> 16) & 0x3f)
#define PICT_FORMAT_A(f) (((f) >> 12) & 0x0f)
#define PICT_FORMAT_R(f) (((f) >> 8) & 0x0f)
#define PICT_FORMAT_G(f) (((f) >> 4) & 0x0f)
#define PICT_FORMAT_B(f) ((f)&0x0f)
#define PICT_FORMAT_RGB(f) ((f)&0xfff)
#define PICT_VISFORMAT(bpp, type, vi) (((bpp) << 24) | ((type) << 16) | ((vi)))

#define PICT_TYPE_OTHER 0
#define PICT_TYPE_A 1
#define PICT_TYPE_ARGB 2
#define PICT_TYPE_ABGR 3
#define PICT_TYPE_COLOR 4
#define PICT_TYPE_GRAY 5
#define PICT_TYPE_BGRA 8
#define PICT_FORMAT_COLOR(f)                                                                \
    (PICT_FORMAT_TYPE(f) == PICT_TYPE_ARGB || PICT_FORMAT_TYPE(f) == PICT_TYPE_ABGR ||      \
     PICT_FORMAT_TYPE(f) == PICT_TYPE_BGRA || PICT_FORMAT_TYPE(f) == 9 || PICT_FORMAT_TYPE(f) == 11)

// The codes this layer creates (the RENDER standard's values).
#define PICT_a8r8g8b8 PICT_FORMAT(32, PICT_TYPE_ARGB, 8, 8, 8, 8)
#define PICT_x8r8g8b8 PICT_FORMAT(32, PICT_TYPE_ARGB, 0, 8, 8, 8)
#define PICT_a8b8g8r8 PICT_FORMAT(32, PICT_TYPE_ABGR, 8, 8, 8, 8)
#define PICT_x8b8g8r8 PICT_FORMAT(32, PICT_TYPE_ABGR, 0, 8, 8, 8)
#define PICT_b8g8r8a8 PICT_FORMAT(32, PICT_TYPE_BGRA, 8, 8, 8, 8)
#define PICT_b8g8r8x8 PICT_FORMAT(32, PICT_TYPE_BGRA, 0, 8, 8, 8)
#define PICT_a2r10g10b10 PICT_FORMAT(32, PICT_TYPE_ARGB, 2, 10, 10, 10)
#define PICT_x2r10g10b10 PICT_FORMAT(32, PICT_TYPE_ARGB, 0, 10, 10, 10)
#define PICT_a2b10g10r10 PICT_FORMAT(32, PICT_TYPE_ABGR, 2, 10, 10, 10)
#define PICT_x2b10g10r10 PICT_FORMAT(32, PICT_TYPE_ABGR, 0, 10, 10, 10)
#define PICT_r8g8b8 PICT_FORMAT(24, PICT_TYPE_ARGB, 0, 8, 8, 8)
#define PICT_b8g8r8 PICT_FORMAT(24, PICT_TYPE_ABGR, 0, 8, 8, 8)
#define PICT_r5g6b5 PICT_FORMAT(16, PICT_TYPE_ARGB, 0, 5, 6, 5)
#define PICT_b5g6r5 PICT_FORMAT(16, PICT_TYPE_ABGR, 0, 5, 6, 5)
#define PICT_a1r5g5b5 PICT_FORMAT(16, PICT_TYPE_ARGB, 1, 5, 5, 5)
#define PICT_x1r5g5b5 PICT_FORMAT(16, PICT_TYPE_ARGB, 0, 5, 5, 5)
#define PICT_a1b5g5r5 PICT_FORMAT(16, PICT_TYPE_ABGR, 1, 5, 5, 5)
#define PICT_x1b5g5r5 PICT_FORMAT(16, PICT_TYPE_ABGR, 0, 5, 5, 5)
#define PICT_a4r4g4b4 PICT_FORMAT(16, PICT_TYPE_ARGB, 4, 4, 4, 4)
#define PICT_x4r4g4b4 PICT_FORMAT(16, PICT_TYPE_ARGB, 0, 4, 4, 4)
#define PICT_a4b4g4r4 PICT_FORMAT(16, PICT_TYPE_ABGR, 4, 4, 4, 4)
#define PICT_x4b4g4r4 PICT_FORMAT(16, PICT_TYPE_ABGR, 0, 4, 4, 4)
#define PICT_a8 PICT_FORMAT(8, PICT_TYPE_A, 8, 0, 0, 0)
#define PICT_a4 PICT_FORMAT(4, PICT_TYPE_A, 4, 0, 0, 0)
#define PICT_a1 PICT_FORMAT(1, PICT_TYPE_A, 1, 0, 0, 0)

// Format record types.
#define PictTypeIndexed 0
#define PictTypeDirect 1

// Attribute mask bits of ChangePicture.
#define CPRepeat (1 << 0)
#define CPAlphaMap (1 << 1)
#define CPAlphaXOrigin (1 << 2)
#define CPAlphaYOrigin (1 << 3)
#define CPClipXOrigin (1 << 4)
#define CPClipYOrigin (1 << 5)
#define CPClipMask (1 << 6)
#define CPGraphicsExposure (1 << 7)
#define CPSubwindowMode (1 << 8)
#define CPPolyEdge (1 << 9)
#define CPPolyMode (1 << 10)
#define CPDither (1 << 11)
#define CPComponentAlpha (1 << 12)
#define CPLastBit 12  // stateChanges keeps bits 0 .. CPLastBit - 1

#define RepeatNone 0
#define RepeatNormal 1
#define RepeatPad 2
#define RepeatReflect 3
#define ClipByChildren 0
#define IncludeInferiors 1
#define PolyEdgeSharp 0
#define PolyEdgeSmooth 1
#define PolyModePrecise 0
#define PolyModeImprecise 1

// Kinds of client clip handed to ChangePictureClip (other values: a rectangle
// ordering for RegionFromRects).
#define CT_NONE 0
#define CT_PIXMAP 1
#define CT_REGION 2

// Source picture kinds.
#define SourcePictTypeSolidFill 0
#define SourcePictTypeLinear 1
#define SourcePictTypeRadial 2
#define SourcePictTypeConical 3

// The id of the "nearest" filter, which every screen registers first.
#define PictFilterNearestId 0

typedef XID Picture;
typedef int32_t xFixed;  // 16.16
typedef pixman_transform_t PictTransform, *PictTransformPtr;

typedef struct {
    xFixed x, y;
} xPointFixed;
typedef struct {
    xPointFixed p1, p2;
} xLineFixed;
typedef struct {
    xPointFixed p1, p2, p3;
} xTriangle;
typedef struct {
    xFixed top, bottom;
    xLineFixed left, right;
} xTrapezoid;
typedef struct {
    xFixed l, r, y;
} xSpanFix;
typedef struct {
    xSpanFix top, bot;
} xTrap;
typedef struct {
    CARD16 red, green, blue, alpha;
} xRenderColor;
typedef struct {
    CARD32 pixel;
    CARD16 red, green, blue, alpha;
} xIndexValue;

typedef struct _DirectFormat {
    CARD16 red, redMask;
    CARD16 green, greenMask;
    CARD16 blue, blueMask;
    CARD16 alpha, alphaMask;
} DirectFormatRec;

typedef struct _IndexFormat {
    VisualID vid;
    ColormapPtr pColormap;
    int nvalues;
    xIndexValue* pValues;
    void* devPrivate;  // the colour lookup tables of an indexed format
} IndexFormatRec;

typedef struct _PictFormat {
    CARD32 id;
    CARD32 format;  // without bits per pixel once the screen is set up
    unsigned char type;
    unsigned char depth;
    DirectFormatRec direct;
    IndexFormatRec index;
} PictFormatRec, *PictFormatPtr;

typedef struct _PictGradientStop {
    xFixed x;
    xRenderColor color;
} PictGradientStop, *PictGradientStopPtr;

typedef struct _PictSolidFill {
    unsigned int type;
    CARD32 color;
} PictSolidFill;

typedef struct _PictGradient {
    unsigned int type;
    int nstops;
    PictGradientStopPtr stops;
} PictGradient, *PictGradientPtr;

typedef struct _PictLinearGradient {
    unsigned int type;
    int nstops;
    PictGradientStopPtr stops;
    xPointFixed p1;
    xPointFixed p2;
} PictLinearGradient;

typedef struct _PictCircle {
    xFixed x;
    xFixed y;
    xFixed radius;
} PictCircle;

typedef struct _PictRadialGradient {
    unsigned int type;
    int nstops;
    PictGradientStopPtr stops;
    PictCircle c1;
    PictCircle c2;
} PictRadialGradient;

typedef struct _PictConicalGradient {
    unsigned int type;
    int nstops;
    PictGradientStopPtr stops;
    xPointFixed center;
    xFixed angle;
} PictConicalGradient;

typedef union _SourcePict {
    unsigned int type;
    PictSolidFill solidFill;
    PictGradient gradient;
    PictLinearGradient linear;
    PictRadialGradient radial;
    PictConicalGradient conical;
} SourcePict, *SourcePictPtr;

typedef struct _Picture {
    DrawablePtr pDrawable;  // null for a source picture
    PictFormatPtr pFormat;  // null for a source picture
    PictFormatShort format;  // pFormat's code with the drawable's bits per pixel
    int refcnt;
    CARD32 id;  // 0 for internal pictures
    unsigned int repeat : 1;
    unsigned int graphicsExposures : 1;  // stored, never acted on
    unsigned int subWindowMode : 1;
    unsigned int polyEdge : 1;
    unsigned int polyMode : 1;
    unsigned int freeCompClip : 1;  // the picture owns pCompositeClip
    unsigned int componentAlpha : 1;
    unsigned int repeatType : 2;
    unsigned int filter : 3;
    unsigned int stateChanges : CPLastBit;  // attribute bits changed since validation
    unsigned int unused : 32 - 12 - CPLastBit;
    struct _Picture* pNext;  // next picture of the same window
    struct _Picture* alphaMap;  // holds a reference
    DDXPointRec alphaOrigin;
    DDXPointRec clipOrigin;
    RegionPtr clientClip;  // picture coordinates
    unsigned long serialNumber;  // the drawable's at the last validation
    RegionPtr pCompositeClip;  // screen coordinates
    PrivateRec* devPrivates;   // screen-specific private type PRIVATE_PICTURE
    PictTransform* transform;
    SourcePictPtr pSourcePict;
    xFixed* filter_params;
    int filter_nparams;
} PictureRec, *PicturePtr;

// A screen's filter and alias tables.
typedef struct _PictFilter PictFilterRec, *PictFilterPtr;
typedef Bool (*PictFilterValidateParamsProcPtr)(ScreenPtr pScreen, int id, xFixed* params, int nparams, int* width,
                                                int* height);
struct _PictFilter {
    char* name;
    int id;
    PictFilterValidateParamsProcPtr ValidateParams;
    int width, height;
};
typedef struct _PictFilterAlias {
    char* alias;
    int alias_id;
    int filter_id;
} PictFilterAliasRec, *PictFilterAliasPtr;

struct _GlyphList;
struct _Glyph;

typedef int (*CreatePictureProcPtr)(PicturePtr pPicture);
typedef void (*DestroyPictureProcPtr)(PicturePtr pPicture);
typedef int (*ChangePictureClipProcPtr)(PicturePtr pPicture, int clipType, void* value, int n);
typedef void (*DestroyPictureClipProcPtr)(PicturePtr pPicture);
typedef int (*ChangePictureTransformProcPtr)(PicturePtr pPicture, PictTransform* transform);
typedef int (*ChangePictureFilterProcPtr)(PicturePtr pPicture, int filter, xFixed* params, int nparams);
typedef void (*DestroyPictureFilterProcPtr)(PicturePtr pPicture);
typedef void (*ChangePictureProcPtr)(PicturePtr pPicture, Mask mask);
typedef void (*ValidatePictureProcPtr)(PicturePtr pPicture, Mask mask);
typedef void (*CompositeProcPtr)(CARD8 op, PicturePtr pSrc, PicturePtr pMask, PicturePtr pDst, INT16 xSrc, INT16 ySrc,
                                 INT16 xMask, INT16 yMask, INT16 xDst, INT16 yDst, CARD16 width, CARD16 height);
typedef void (*GlyphsProcPtr)(CARD8 op, PicturePtr pSrc, PicturePtr pDst, PictFormatPtr maskFormat, INT16 xSrc,
                              INT16 ySrc, int nlists, struct _GlyphList* lists, struct _Glyph** glyphs);
typedef void (*CompositeRectsProcPtr)(CARD8 op, PicturePtr pDst, xRenderColor* color, int nRect,
                                      xRectangle* rects);
typedef void (*RasterizeTrapezoidProcPtr)(PicturePtr pMask, xTrapezoid* trap, int x_off, int y_off);
typedef void (*TrapezoidsProcPtr)(CARD8 op, PicturePtr pSrc, PicturePtr pDst, PictFormatPtr maskFormat, INT16 xSrc,
                                  INT16 ySrc, int ntrap, xTrapezoid* traps);
typedef void (*TrianglesProcPtr)(CARD8 op, PicturePtr pSrc, PicturePtr pDst, PictFormatPtr maskFormat, INT16 xSrc,
                                 INT16 ySrc, int ntri, xTriangle* tris);
typedef void (*TriStripProcPtr)(CARD8 op, PicturePtr pSrc, PicturePtr pDst, PictFormatPtr maskFormat, INT16 xSrc,
                                INT16 ySrc, int npoint, xPointFixed* points);
typedef void (*TriFanProcPtr)(CARD8 op, PicturePtr pSrc, PicturePtr pDst, PictFormatPtr maskFormat, INT16 xSrc,
                              INT16 ySrc, int npoint, xPointFixed* points);
typedef Bool (*InitIndexedProcPtr)(ScreenPtr pScreen, PictFormatPtr pFormat);
typedef void (*CloseIndexedProcPtr)(ScreenPtr pScreen, PictFormatPtr pFormat);
typedef void (*UpdateIndexedProcPtr)(ScreenPtr pScreen, PictFormatPtr pFormat, int ndef, xColorItem* pdef);
typedef void (*AddTrapsProcPtr)(PicturePtr pPicture, INT16 xOff, INT16 yOff, int ntrap, xTrap* traps);
typedef void (*AddTrianglesProcPtr)(PicturePtr pPicture, INT16 xOff, INT16 yOff, int ntri, xTriangle* tris);
typedef Bool (*RealizeGlyphProcPtr)(ScreenPtr pScreen, struct _Glyph* glyph);
typedef void (*UnrealizeGlyphProcPtr)(ScreenPtr pScreen, struct _Glyph* glyph);

typedef struct _PictureScreen {
    PictFormatPtr formats;
    PictFormatPtr fallback;
    int nformats;

    CreatePictureProcPtr CreatePicture;
    DestroyPictureProcPtr DestroyPicture;
    ChangePictureClipProcPtr ChangePictureClip;
    DestroyPictureClipProcPtr DestroyPictureClip;
    ChangePictureProcPtr ChangePicture;
    ValidatePictureProcPtr ValidatePicture;

    CompositeProcPtr Composite;
    GlyphsProcPtr Glyphs;
    CompositeRectsProcPtr CompositeRects;

    // The screen procedures this layer wraps.
    DestroyWindowProcPtr DestroyWindow;
    CloseScreenProcPtr CloseScreen;
    StoreColorsProcPtr StoreColors;

    InitIndexedProcPtr InitIndexed;
    CloseIndexedProcPtr CloseIndexed;
    UpdateIndexedProcPtr UpdateIndexed;

    int subpixel;

    PictFilterPtr filters;
    int nfilters;
    PictFilterAliasPtr filterAliases;
    int nfilterAliases;

    ChangePictureTransformProcPtr ChangePictureTransform;
    ChangePictureFilterProcPtr ChangePictureFilter;
    DestroyPictureFilterProcPtr DestroyPictureFilter;

    TrapezoidsProcPtr Trapezoids;
    TrianglesProcPtr Triangles;
    RasterizeTrapezoidProcPtr RasterizeTrapezoid;
    AddTrianglesProcPtr AddTriangles;
    AddTrapsProcPtr AddTraps;
    RealizeGlyphProcPtr RealizeGlyph;
    UnrealizeGlyphProcPtr UnrealizeGlyph;
    TriStripProcPtr TriStrip;
    TriFanProcPtr TriFan;
} PictureScreenRec, *PictureScreenPtr;

// The screen key (the PictureScreenRec) and the window key (the head of the
// window's picture list).
extern DevPrivateKeyRec PictureScreenPrivateKeyRec;
extern DevPrivateKeyRec PictureWindowPrivateKeyRec;
#define PictureScreenPrivateKey (&PictureScreenPrivateKeyRec)
#define PictureWindowPrivateKey (&PictureWindowPrivateKeyRec)

static inline PictureScreenPtr GetPictureScreenIfSet(ScreenPtr pScreen) {
    return dixPrivateKeyRegistered(PictureScreenPrivateKey)
               ? static_cast<PictureScreenPtr>(dixLookupPrivate(&pScreen->devPrivates, PictureScreenPrivateKey))
               : nullptr;
}
#define GetPictureScreen(s) (static_cast<PictureScreenPtr>(dixLookupPrivate(&(s)->devPrivates, PictureScreenPrivateKey)))

// Resource types, made once per server generation by PictureInit.
extern RESTYPE PictureType;
extern RESTYPE PictFormatType;
extern RESTYPE GlyphSetType;
extern uint64_t PictureGeneration;

// Value of ChangePicture's pointer list (internal callers): a pointer or a value.
typedef union {
    void* ptr;
    long val;
    unsigned long uval;
} DevUnion;

// Formats.
PictFormatPtr PictureCreateDefaultFormats(ScreenPtr pScreen, int* nformatp);
Bool PictureInit(ScreenPtr pScreen);
PictFormatPtr PictureMatchFormat(ScreenPtr pScreen, int depth, CARD32 format);
PictFormatPtr PictureMatchVisual(ScreenPtr pScreen, int depth, VisualPtr pVisual);
PictFormatPtr PictureWindowFormat(WindowPtr pWindow);

// Pictures.
PicturePtr CreatePicture(Picture pid, DrawablePtr pDrawable, PictFormatPtr pFormat, Mask vmask, XID* vlist,
                         ClientPtr client, int* error);
int ChangePicture(PicturePtr pPicture, Mask vmask, XID* vlist, DevUnion* ulist, ClientPtr client);
void ValidatePicture(PicturePtr pPicture);
// Drops one reference; the delete function of PictureType.  Always Success.
int FreePicture(void* pPicture, XID pid);
int FreePictFormat(void* pPictFormat, XID pid);
void GetPictureBytes(void* value, XID id, ResourceSizePtr size);
PicturePtr createSourcePicture(void);
void initGradient(SourcePictPtr pGradient, int stopCount, xFixed* stopPoints, xRenderColor* stopColors, int* error);

// Screen procedure wraps.
Bool PictureDestroyWindow(WindowPtr pWindow);
Bool PictureCloseScreen(ScreenPtr pScreen);
void PictureStoreColors(ColormapPtr pColormap, int ndef, xColorItem* pdef);

// The machine-independent picture procedures.
int miCreatePicture(PicturePtr pPicture);
void miDestroyPicture(PicturePtr pPicture);
void miDestroyPictureClip(PicturePtr pPicture);
int miChangePictureClip(PicturePtr pPicture, int type, void* value, int n);
void miChangePicture(PicturePtr pPicture, Mask mask);
void miValidatePicture(PicturePtr pPicture, Mask mask);
int miChangePictureTransform(PicturePtr pPicture, PictTransform* transform);
int miChangePictureFilter(PicturePtr pPicture, int filter, xFixed* params, int nparams);
// Lets the screen bring a source's drawable (and its alpha map's) up to date before
// it is read: the screen's SourceValidate over the whole drawable.
void miCompositeSourceValidate(PicturePtr pPicture);

// Filters and transforms.
int PictureGetFilterId(const char* filter, int len, Bool makeit);
int PictureAddFilter(ScreenPtr pScreen, const char* filter, PictFilterValidateParamsProcPtr ValidateParams,
                     int width, int height);
Bool PictureSetFilterAlias(ScreenPtr pScreen, const char* filter, const char* alias);
PictFilterPtr PictureFindFilter(ScreenPtr pScreen, const char* name, int len);
void PictureResetFilters(ScreenPtr pScreen);
Bool PictureSetDefaultFilters(ScreenPtr pScreen);
Bool convolutionFilterValidateParams(ScreenPtr pScreen, int filter, xFixed* params, int nparams, int* width,
                                     int* height);
int SetPictureTransform(PicturePtr pPicture, PictTransform* transform);

// The colour tables of an indexed format (index.devPrivate), laid out as
// pixman's indexed table: rgba by pixel; ent by 15-bit key, r5 g5 b5 when color
// is true, else a 15-bit gray level.
typedef struct _miIndexed {
    Bool color;
    CARD32 rgba[256];
    uint8_t ent[32768];
} miIndexedRec, *miIndexedPtr;
static_assert(sizeof(miIndexedRec) == sizeof(pixman_indexed_t), "the indexed table is pixman's");

Bool miInitIndexed(ScreenPtr pScreen, PictFormatPtr pFormat);
void miCloseIndexed(ScreenPtr pScreen, PictFormatPtr pFormat);
void miUpdateIndexed(ScreenPtr pScreen, PictFormatPtr pFormat, int ndef, xColorItem* pdef);
// A colour as a pixel of the format; other format types leave the pixel as it is.
void miRenderColorToPixel(PictFormatPtr pFormat, xRenderColor* color, CARD32* pixel);

// RENDER operators.
#define PictOpClear 0
#define PictOpSrc 1
#define PictOpDst 2
#define PictOpOver 3
#define PictOpOverReverse 4
#define PictOpIn 5
#define PictOpInReverse 6
#define PictOpOut 7
#define PictOpOutReverse 8
#define PictOpAtop 9
#define PictOpAtopReverse 10
#define PictOpXor 11
#define PictOpAdd 12
#define PictOpSaturate 13
#define PictOpDisjointClear 0x10
#define PictOpDisjointSrc 0x11
#define PictOpDisjointDst 0x12
#define PictOpConjointClear 0x20
#define PictOpConjointSrc 0x21
#define PictOpConjointDst 0x22

// The operators RENDER defines: the Porter-Duff set, its disjoint and conjoint forms
// and the blend modes.  pixman must never be handed another value.
static inline bool PictOpValid(unsigned op) {
    return op <= PictOpSaturate || (op >= 0x10 && op <= 0x1b) || (op >= 0x20 && op <= 0x2b) ||
           (op >= 0x30 && op <= 0x3e);
}

// Filter ids of the screen's standard filters (registration order).
#define PictFilterBilinearId 1
#define PictFilterGoodId 3
#define PictFilterConvolutionId 5

// Drawing entry points: validate the pictures, then call the screen's procedure.
// CompositePicture first reduces the operator from what it knows of the alphas and
// draws nothing when the reduced operator leaves the destination as it is.
void CompositePicture(CARD8 op, PicturePtr pSrc, PicturePtr pMask, PicturePtr pDst, INT16 xSrc, INT16 ySrc,
                      INT16 xMask, INT16 yMask, INT16 xDst, INT16 yDst, CARD16 width, CARD16 height);
void CompositeTrapezoids(CARD8 op, PicturePtr pSrc, PicturePtr pDst, PictFormatPtr maskFormat, INT16 xSrc, INT16 ySrc,
                         int ntrap, xTrapezoid* traps);
void CompositeTriangles(CARD8 op, PicturePtr pSrc, PicturePtr pDst, PictFormatPtr maskFormat, INT16 xSrc, INT16 ySrc,
                        int ntriangles, xTriangle* triangles);
// The operator CompositePicture hands down for these pictures and source area.
CARD8 ReduceCompositeOp(CARD8 op, PicturePtr pSrc, PicturePtr pMask, PicturePtr pDst, INT16 xSrc, INT16 ySrc,
                        CARD16 width, CARD16 height);

// Solid rectangles in a RENDER colour: straight GC fills for Src and Clear (and Over
// with an opaque colour), else a composite from a one-pixel repeating source.
void miCompositeRects(CARD8 op, PicturePtr pDst, xRenderColor* color, int nRect, xRectangle* rects);
void miColorRects(PicturePtr pDst, PicturePtr pClipPict, xRenderColor* color, int nRect, xRectangle* rects,
                  int xoff, int yoff);
// Triangle strips and fans as one list of triangles.
void miTriStrip(CARD8 op, PicturePtr pSrc, PicturePtr pDst, PictFormatPtr maskFormat, INT16 xSrc, INT16 ySrc,
                int npoints, xPointFixed* points);
void miTriFan(CARD8 op, PicturePtr pSrc, PicturePtr pDst, PictFormatPtr maskFormat, INT16 xSrc, INT16 ySrc,
              int npoints, xPointFixed* points);
