// Machine-independent drawing support: the GC functions that manage client clips.
// Engine thread only.
#pragma once

#include "xserver/include/gcstruct.h"

// migc.cpp: six of the seven functions of a framebuffer GC's function table.
void miChangeGC(GCPtr pGC, unsigned long mask);
void miCopyGC(GCPtr pGCSrc, unsigned long changes, GCPtr pGCDst);
void miDestroyGC(GCPtr pGC);
// Replaces the client clip: CT_NONE, CT_PIXMAP (a one-bit pixmap, which is
// destroyed), CT_REGION (the GC takes the region), or a rectangle list with its
// ordering (CT_UNSORTED .. CT_YXBANDED; the malloc'd array is freed).
void miChangeClip(GCPtr pGC, int type, void* pvalue, int nrects);
void miDestroyClip(GCPtr pGC);
void miCopyClip(GCPtr pgcDst, GCPtr pgcSrc);

#include "xserver/include/colormapst.h"
#include "xserver/include/pixmapstr.h"
#include "xserver/include/privates.h"
#include "xserver/include/regionstr.h"
#include "xserver/include/scrnintstr.h"
#include "xserver/include/spritestr.h"
#include "xserver/include/windowstr.h"

// Empties a region in place: its boxes are released and its extents collapse to
// their top-left corner.
static inline void miRegionEmpty(RegionPtr reg) {
    RegionUninit(reg);
    reg->extents.x2 = reg->extents.x1;
    reg->extents.y2 = reg->extents.y1;
    reg->data = &RegionEmptyData;
}

// miscrinit.cpp: the visual registry, the screen pixmap over the frame buffer.

// One registered depth with the visual classes it offers (bit n = class n).  The
// screen set-up walks the list once, frees every node and empties the head.
typedef struct _miVisuals {
    struct _miVisuals* next;
    int depth;
    int bitsPerRGB;
    int visuals;  // class mask
    int count;    // classes in the mask
    int preferredCVC;  // -1: none
    uint32_t redMask, greenMask, blueMask;
} miVisualsRec, *miVisualsPtr;

extern miVisualsPtr miVisuals;

// Registers a depth at the end of the list.  When any mask is zero all three come
// from the depth: red in the lowest bits, then green, blue at the top.  FALSE when
// the node cannot be allocated (nothing is registered then).
Bool miSetVisualTypesAndMasks(int depth, int visuals, int bitsPerRGB, int preferredCVC, uint32_t redMask,
                              uint32_t greenMask, uint32_t blueMask);
// Trailing zero bits of the mask (0 for an empty mask).
int maskShift(uint32_t mask);
// Bytes per scanline of w pixels at depth d, from the padding row of the depth.
int miPaddedBytesPerLine(int width, int depth);

// What the screen set-up leaves in the screen's devPrivate word before the screen's
// resources exist: the frame buffer and its padded width in pixels (0: keep the bare
// address, make no screen pixmap).
typedef struct {
    void* pbits;
    int width;
} miScreenInitParmsRec, *miScreenInitParmsPtr;

Bool miModifyPixmapHeader(PixmapPtr pPixmap, int width, int height, int depth, int bitsPerPixel, int devKind,
                          void* pPixData);
// Replaces the initialisation record by the screen pixmap (or the bare frame-buffer
// address).  On failure the record and any pixmap already made are freed and the
// word is NULL.
Bool miCreateScreenResources(ScreenPtr pScreen);
Bool miCloseScreen(ScreenPtr pScreen);
PixmapPtr miGetScreenPixmap(ScreenPtr pScreen);
void miSetScreenPixmap(PixmapPtr pPix);
// TRUE while the devPrivate word holds the screen pixmap miCreateScreenResources
// made; miForgetScreenPixmap clears that mark once the pixmap is gone.
Bool miScreenPixmapIsOwn(ScreenPtr pScreen);
void miForgetScreenPixmap(ScreenPtr pScreen);

// The bias of zero-width lines: an 8-bit mask (bit k for octant code k) kept as the
// value of this pointer-sized screen private; set by the screen set-up.
extern DevPrivateKeyRec miZeroLineScreenKeyRec;
static inline unsigned miGetZeroLineBias(ScreenPtr pScreen) {
    if (!dixPrivateKeyRegistered(&miZeroLineScreenKeyRec)) return 0;
    return unsigned(reinterpret_cast<uintptr_t>(dixLookupPrivate(&pScreen->devPrivates, &miZeroLineScreenKeyRec)));
}

// miexpose.cpp: painting exposed areas, since no exposure events are delivered.

#define PW_BACKGROUND 0
#define PW_BORDER 1
// Regions of more than this many rectangles become their bounding box where a
// client selected exposures.
#define RECTLIMIT 25
#define ExposureMask (1L << 15)

void miWindowExposures(WindowPtr pWin, RegionPtr prgn);
void miPaintWindow(WindowPtr pWin, RegionPtr prgn, int what);
void miClearToBackground(WindowPtr pWin, int x, int y, int w, int h, Bool generateExposures);
RegionPtr miHandleExposures(DrawablePtr pSrcDrawable, DrawablePtr pDstDrawable, GCPtr pGC, int srcx, int srcy,
                            int width, int height, int dstx, int dsty);
void miClearDrawable(DrawablePtr pDraw, GCPtr pGC);

// mivaltree.cpp, miwindow.cpp: marking, validating and the exposure pass.

// The record hung on a marked window: first what marking knew, then (over the same
// memory) what validation found.
struct BeforeValidate {
    DDXPointRec oldAbsCorner;  // the drawable position when marked
    RegionPtr borderVisible;   // old visible border handed over by a caller, or NULL
    Bool resized;
};
struct AfterValidate {
    RegionRec exposed;        // newly exposed inside
    RegionRec borderExposed;  // newly exposed border
};
typedef struct _Validate {
    union {
        struct BeforeValidate before;
        struct AfterValidate after;
    };
} ValidateRec;
static_assert(sizeof(ValidateRec) == 32, "validation record");

void miMarkWindow(WindowPtr pWin);
Bool miMarkOverlappedWindows(WindowPtr pWin, WindowPtr pFirst, WindowPtr* ppLayerWin);
int miValidateTree(WindowPtr pParent, WindowPtr pChild, VTKind kind);
void miHandleValidateExposures(WindowPtr pWin);
void miMarkUnrealizedWindow(WindowPtr pChild, WindowPtr pWin, Bool fromConfigure);
WindowPtr miGetLayerWindow(WindowPtr pWin);

// Geometry changes of one window (x, y: the outer corner relative to the parent's
// inside).  Each ends by telling the device layer that the window under the pointer
// may have changed, when the window is realized.
void miMoveWindow(WindowPtr pWin, int x, int y, WindowPtr pNextSib, VTKind kind);
void miResizeWindow(WindowPtr pWin, int x, int y, unsigned int w, unsigned int h, WindowPtr pSib);
// kind: ShapeBounding, ShapeClip or ShapeInput (which changes no clip).
void miSetShape(WindowPtr pWin, int kind);
void miChangeBorderWidth(WindowPtr pWin, unsigned int width);
// Tree-walk step of the resize: value is the region of pixels copied intact; the
// marked window's exposed inside and border become what of them lies outside it.
int miRecomputeExposures(WindowPtr pWin, void* value);

// miwindow_xy.cpp: the windows under a point, from the root down, left in the
// sprite's trace (which grows by 10 entries when full); returns the deepest.
WindowPtr miXYToWindow(ScreenPtr pScreen, SpritePtr pSprite, int x, int y);

// fbcmap.cpp lives with the framebuffer (xserver/fb/fb.h); the installed colormap
// is kept under this key.
extern DevPrivateKeyRec micmapScrPrivateKeyRec;

// micopy.cpp: the copy driver.  A copy procedure receives the destination boxes
// (absolute coordinates, in the order miCopyRegion chose); the source of a box is
// the box moved by (dx, dy).  reverse: walk each row right to left; upsidedown:
// walk the rows bottom to top.
typedef void (*miCopyProc)(DrawablePtr pSrcDrawable, DrawablePtr pDstDrawable, GCPtr pGC, BoxPtr pDstBox, int nbox,
                           int dx, int dy, Bool reverse, Bool upsidedown, Pixel bitplane, void* closure);

// Hands the boxes of the destination region to copyProc in an order that keeps an
// overlapping copy inside one drawable (or between windows) correct.  pGC may be
// NULL.  Nothing is copied when the reordered list cannot be allocated.
void miCopyRegion(DrawablePtr pSrcDrawable, DrawablePtr pDstDrawable, GCPtr pGC, RegionPtr pDstRegion, int dx, int dy,
                  miCopyProc copyProc, Pixel bitPlane, void* closure);
// Clips a copy of (xIn, yIn, widthSrc, heightSrc) in the source to (xOut, yOut) in
// the destination (drawable coordinates), copies through copyProc and returns the
// graphics-exposure region (drawable coordinates of the destination) or NULL.
RegionPtr miDoCopy(DrawablePtr pSrcDrawable, DrawablePtr pDstDrawable, GCPtr pGC, int xIn, int yIn, int widthSrc,
                   int heightSrc, int xOut, int yOut, miCopyProc copyProc, Pixel bitplane, void* closure);

// mipolytext.cpp: core text through the GC's font and glyph operations.  8-bit
// strings are looked up linearly; 16-bit ones (two bytes a character, first byte
// high) linearly when the font has one row, else by row and column.  Characters the
// font lacks are skipped.  Strings of more than 255 characters are drawn in pieces
// of 255, each starting where the one before ended.  The poly forms return x plus
// the advances of the glyphs found.
int miPolyText8(DrawablePtr pDraw, GCPtr pGC, int x, int y, int count, char* chars);
int miPolyText16(DrawablePtr pDraw, GCPtr pGC, int x, int y, int count, unsigned short* chars);
void miImageText8(DrawablePtr pDraw, GCPtr pGC, int x, int y, int count, char* chars);
void miImageText16(DrawablePtr pDraw, GCPtr pGC, int x, int y, int count, unsigned short* chars);

// miwideline.cpp: lines of a width other than 0 (points drawable-relative): solid
// polylines and dashed polylines.
void miWideLine(DrawablePtr pDrawable, GCPtr pGC, int mode, int npt, DDXPointPtr ppt);
void miWideDash(DrawablePtr pDrawable, GCPtr pGC, int mode, int npt, DDXPointPtr ppt);

// mipolyseg.cpp: separate segments, each a two-point polyline through the GC's
// Polylines (both caps, no joins).
void miPolySegment(DrawablePtr pDrawable, GCPtr pGC, int nseg, xSegment* pSegs);

// mipolyrect.cpp: rectangle outlines (the PolyRectangle operation).  Solid mitred
// outlines of a non-zero width become filled rectangles (one call of the GC's
// PolyFillRect; nothing is drawn when their array cannot be allocated), a 0 x 0 one
// a two-point polyline; any other outline a closed five-point polyline whose right
// and bottom edges are limited to 32767.
void miPolyRectangle(DrawablePtr pDraw, GCPtr pGC, int nrects, xRectangle* pRects);

// midash.cpp: advances the dash position (index into the list, offset into that
// entry) by dist pixels.  The list holds at least one entry and none of 0; a distance
// beyond the list's sum wraps modulo the sum.
void miStepDash(int dist, int* pDashIndex, const unsigned char* pDash, int numInDashList, int* pDashOffset);
