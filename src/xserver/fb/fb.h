// The framebuffer layer: drawing into the pixel memory of pixmaps (a window draws into
// the pixmap behind it).  Conventions every framebuffer routine follows:
//
// - Pixel memory is an array of 32-bit words (FbBits; FbStip for one-bit images);
//   rows are padded to whole words and strides count words (FbStride).
// - Bit order is least significant bit first: at b bits per pixel, pixel i of a row
//   occupies bits (i*b mod 32) .. (i*b mod 32)+b-1 of word i*b/32.  Screen left is
//   towards bit 0.  Routines that work on bits take positions and widths in bits.
// - Raster operations are reduced to an and/xor pair for solid colours, or to the
//   four merge words of FbMergeRopBits when a source takes part.
// - Drawing routines receive absolute coordinates (drawable coordinates plus the
//   drawable's x and y, as the composite clip has them); fbGetDrawable gives the
//   offsets that turn them into pixel rows and columns.
//
// Engine thread only.
#pragma once

#include <cstdint>

#include "xserver/include/colormapst.h"
#include "xserver/include/gcstruct.h"
#include "xserver/include/pixmapstr.h"
#include "xserver/include/privates.h"
#include "xserver/include/regionstr.h"
#include "xserver/include/scrnintstr.h"
#include "xserver/include/windowstr.h"

typedef uint32_t FbBits;
typedef uint32_t FbStip;
typedef int32_t FbStride;

#define FB_UNIT 32
#define FB_SHIFT 5
#define FB_MASK (FB_UNIT - 1)
#define FB_ALLONES ((FbBits)0xFFFFFFFFu)

// Mask of the low n bits (1 <= n <= 32).
static inline FbBits FbFullMask(int n) { return n >= FB_UNIT ? FB_ALLONES : ((FbBits)1 << n) - 1; }
// Bits x .. x+w-1 of one word (0 <= x, x + w <= 32).
static inline FbBits FbBitsMask(int x, int w) { return w <= 0 ? 0 : FbFullMask(w) << x; }

// Edge masks of a run of w bits starting at bit position x of a row: the partial
// first word (0 when the run starts on a word), the whole words between, and the
// partial last word (0 when the run ends on a word).  A run inside one word has only
// a start mask.
struct FbEdgeMasks {
    FbBits start;
    int middle;
    FbBits end;
};
static inline FbEdgeMasks FbMaskBits(int x, int w) {
    FbEdgeMasks m;
    const int l = x & FB_MASK;
    const int r = (x + w) & FB_MASK;
    m.start = l ? FB_ALLONES << l : 0;
    m.end = r ? FbFullMask(r) : 0;
    int n = w;
    if (m.start) {
        n -= FB_UNIT - l;
        if (n < 0) {
            m.start &= m.end;
            m.end = 0;
            n = 0;
        }
    }
    m.middle = n >> FB_SHIFT;
    return m;
}

// Reduced form of a solid colour c under function alu and plane mask pm: the new
// pixel is (d AND and) XOR xor.  Bit k of alu is the result for the (source,
// destination) pair 3-k read as two bits: bit 0 for (1, 1), bit 1 for (1, 0),
// bit 2 for (0, 1), bit 3 for (0, 0).
// a mod m, made non-negative (m > 0): the phase of a pattern origin.
static inline int fbPositiveMod(int a, int m) {
    const int r = a % m;
    return r < 0 ? r + m : r;
}
static inline FbBits fbAluBit(int alu, int k) { return ((alu >> k) & 1) ? FB_ALLONES : 0; }
static inline FbBits fbAnd(int alu, FbBits c, FbBits pm) {
    return ((c & (fbAluBit(alu, 0) ^ fbAluBit(alu, 1))) | (~c & (fbAluBit(alu, 2) ^ fbAluBit(alu, 3)))) | ~pm;
}
static inline FbBits fbXor(int alu, FbBits c, FbBits pm) {
    return ((c & fbAluBit(alu, 1)) | (~c & fbAluBit(alu, 3))) & pm;
}

// Source-dependent raster operations: with source s and destination d the result
// is (d AND ((s AND ca1) XOR cx1)) XOR ((s AND ca2) XOR cx2).
typedef struct _FbMergeRop {
    FbBits ca1, cx1, ca2, cx2;
} FbMergeRopRec, *FbMergeRopPtr;
extern const FbMergeRopRec FbMergeRopBits[16];

// The merge words of alu under plane mask pm.
static inline FbMergeRopRec fbInitializeMergeRop(int alu, FbBits pm) {
    const FbMergeRopRec& b = FbMergeRopBits[alu & 15];
    return FbMergeRopRec{b.ca1 & pm, b.cx1 | ~pm, b.ca2 & pm, b.cx2 & pm};
}
static inline FbBits FbDoMergeRop(const FbMergeRopRec& r, FbBits s, FbBits d) {
    return (d & ((s & r.ca1) ^ r.cx1)) ^ ((s & r.ca2) ^ r.cx2);
}
// The same, changing only the bits of m.
static inline FbBits FbDoMaskMergeRop(const FbMergeRopRec& r, FbBits s, FbBits d, FbBits m) {
    return (d & (((s & r.ca1) ^ r.cx1) | ~m)) ^ (((s & r.ca2) ^ r.cx2) & m);
}
// True when the result does not depend on the destination.
static inline bool fbDestInvariantMergeRop(const FbMergeRopRec& r) { return !r.ca1 && !r.cx1; }

// p masked to its low bpp bits and repeated across the word.
FbBits fbReplicatePixel(unsigned long p, int bpp);

// The framebuffer's GC private: the reduced forms of the foreground and background,
// the pixels and plane mask masked to the drawable's pixel size and repeated across
// the word, and the sum of the dash list.
typedef struct _FbGCPriv {
    uint32_t and_;
    uint32_t xor_;
    uint32_t bgand;
    uint32_t bgxor;
    uint32_t fg;
    uint32_t bg;
    uint32_t pm;
    uint32_t dashLength;
} FbGCPrivRec, *FbGCPrivPtr;

// The framebuffer's screen private: the keys of its GC private and of its window
// private (the pixmap a window draws into).
typedef struct _FbScreenPriv {
    DevPrivateKeyRec gcPrivateKeyRec;
    DevPrivateKeyRec winPrivateKeyRec;
} FbScreenPrivRec, *FbScreenPrivPtr;

extern DevPrivateKeyRec fbScreenPrivateKeyRec;

static inline FbScreenPrivPtr fbGetScreenPrivate(ScreenPtr pScreen) {
    return (FbScreenPrivPtr)dixLookupPrivate(&pScreen->devPrivates, &fbScreenPrivateKeyRec);
}
static inline DevPrivateKey fbGetGCPrivateKey(GCPtr pGC) { return &fbGetScreenPrivate(pGC->pScreen)->gcPrivateKeyRec; }
static inline FbGCPrivPtr fbGetGCPrivate(GCPtr pGC) {
    return (FbGCPrivPtr)dixLookupPrivate(&pGC->devPrivates, fbGetGCPrivateKey(pGC));
}
static inline DevPrivateKey fbGetWinPrivateKey(WindowPtr pWin) {
    return &fbGetScreenPrivate(pWin->drawable.pScreen)->winPrivateKeyRec;
}
static inline PixmapPtr fbGetWindowPixmap(WindowPtr pWin) {
    return (PixmapPtr)dixLookupPrivate(&pWin->devPrivates, fbGetWinPrivateKey(pWin));
}
static inline RegionPtr fbGetCompositeClip(GCPtr pGC) { return pGC->pCompositeClip; }

// The pixmap a drawable's pixels live in, with the offsets that turn absolute
// coordinates into its pixel columns and rows.
static inline PixmapPtr fbGetDrawablePixmap(DrawablePtr pDrawable, int& xoff, int& yoff) {
    PixmapPtr pPixmap;
    if (pDrawable->type != DRAWABLE_PIXMAP) {
        pPixmap = fbGetWindowPixmap((WindowPtr)pDrawable);
        xoff = pPixmap->drawable.x - pPixmap->screen_x;
        yoff = pPixmap->drawable.y - pPixmap->screen_y;
    } else {
        pPixmap = (PixmapPtr)pDrawable;
        xoff = pPixmap->drawable.x;
        yoff = pPixmap->drawable.y;
    }
    return pPixmap;
}
// Drawable access: pixel words, stride in words, bits per pixel and the offsets.
static inline void fbGetDrawable(DrawablePtr pDrawable, FbBits*& pointer, FbStride& stride, int& bpp, int& xoff,
                                 int& yoff) {
    PixmapPtr pPixmap = fbGetDrawablePixmap(pDrawable, xoff, yoff);
    pointer = (FbBits*)pPixmap->devPrivate;
    stride = (FbStride)(pPixmap->devKind / (int)sizeof(FbBits));
    bpp = pPixmap->drawable.bitsPerPixel;
}
static inline void fbGetStipDrawable(DrawablePtr pDrawable, FbStip*& pointer, FbStride& stride, int& bpp, int& xoff,
                                     int& yoff) {
    FbBits* bits;
    fbGetDrawable(pDrawable, bits, stride, bpp, xoff, yoff);
    pointer = (FbStip*)bits;
}

// Screen set-up: registers the framebuffer's screen private and, for this screen,
// its GC and window privates.  FALSE when a key cannot be registered.
Bool fbAllocatePrivates(ScreenPtr pScreen);

// fbgc.cpp
extern const GCOps fbGCOps;
extern const GCFuncs fbGCFuncs;
Bool fbCreateGC(GCPtr pGC);
void fbValidateGC(GCPtr pGC, unsigned long changes, DrawablePtr pDrawable);
void fbPadPixmap(PixmapPtr pPixmap);

// fbpixmap.cpp
PixmapPtr fbCreatePixmap(ScreenPtr pScreen, int width, int height, int depth, unsigned usage_hint);
Bool fbDestroyPixmap(PixmapPtr pPixmap);
// Frees the blocks of large pixmaps kept for reuse (fbCloseScreen calls it).
void fbFlushPixmapCache();
RegionPtr fbPixmapToRegion(PixmapPtr pPix);

// fbwindow.cpp
Bool fbCreateWindow(WindowPtr pWin);
Bool fbDestroyWindow(WindowPtr pWin);
Bool fbRealizeWindow(WindowPtr pWin);
Bool fbUnrealizeWindow(WindowPtr pWin);
Bool fbPositionWindow(WindowPtr pWin, int x, int y);
Bool fbChangeWindowAttributes(WindowPtr pWin, unsigned long mask);
PixmapPtr _fbGetWindowPixmap(WindowPtr pWin);
void _fbSetWindowPixmap(WindowPtr pWin, PixmapPtr pPixmap);
// Moves a window's contents with the window: prgnSrc (absolute, at the old origin;
// left translated to the new one) is copied to the window's border clip.
void fbCopyWindow(WindowPtr pWin, DDXPointRec ptOldOrg, RegionPtr prgnSrc);
// The copy procedure of fbCopyWindow: plain copies of every box, all planes.
void fbCopyWindowProc(DrawablePtr pSrcDrawable, DrawablePtr pDstDrawable, GCPtr pGC, BoxPtr pbox, int nbox, int dx,
                      int dy, Bool reverse, Bool upsidedown, Pixel bitplane, void* closure);

// fbscreen.cpp
void fbQueryBestSize(int c_class, unsigned short* width, unsigned short* height, ScreenPtr pScreen);
Bool fbRealizeFont(ScreenPtr pScreen, FontPtr pFont);
Bool fbUnrealizeFont(ScreenPtr pScreen, FontPtr pFont);
Bool fbCloseScreen(ScreenPtr pScreen);

// fbcmap.cpp: colormaps without colour hardware; the installed one is only recorded.
Bool fbInitializeColormap(ColormapPtr pmap);
void fbResolveColor(unsigned short* pred, unsigned short* pgreen, unsigned short* pblue, VisualPtr pVisual);
void fbInstallColormap(ColormapPtr pmap);
void fbUninstallColormap(ColormapPtr pmap);
int fbListInstalledColormaps(ScreenPtr pScreen, XID* pmaps);

// fbfill.cpp: fills one rectangle (absolute coordinates, width and height >= 1) with
// the GC's fill style.  The pattern of tiles and stipples is aligned to the GC's
// pattern origin, relative to the drawable.
void fbFill(DrawablePtr pDrawable, GCPtr pGC, int x, int y, int width, int height);

// fbtile.cpp: tiles a run of bits (dstX, width, tileWidth and xRot in bits; tileHeight
// and yRot in rows): the first bit of the first row shows tile bit (dstX - xRot) mod
// tileWidth of tile row (-yRot) mod tileHeight, drawn with alu under plane mask pm.
void fbTile(FbBits* dst, FbStride dstStride, int dstX, int width, int height, FbBits* tile, FbStride tileStride,
            int tileWidth, int tileHeight, int alu, FbBits pm, int bpp, int xRot, int yRot);

// fbstipple.cpp: a stipple fill of a run of bits (dstX and width in bits; stipWidth,
// stipHeight and xRot in pixels, yRot in rows): the first pixel of the first row
// shows stipple pixel ((dstX / dstBpp - xRot) mod stipWidth, (-yRot) mod
// stipHeight); pixels under 1 bits become (d AND fgand) XOR fgxor, under 0 bits
// (d AND bgand) XOR bgxor.  Chooses the built-in forms, the vector builds or the
// generic band-and-piece path through fbBltOne.
void fbStipple(FbBits* dst, FbStride dstStride, int dstX, int dstBpp, int width, int height, FbStip* stip,
               FbStride stipStride, int stipWidth, int stipHeight, FbBits fgand, FbBits fgxor, FbBits bgand,
               FbBits bgxor, int xRot, int yRot);
// The generic path alone (any pixel size with an expansion table): bands of stipple
// rows cut into pieces that never wrap around the stipple's width, each expanded by
// fbBltOne.
void fbStippleGeneric(FbBits* dst, FbStride dstStride, int dstX, int dstBpp, int width, int height, FbStip* stip,
                      FbStride stipStride, int stipWidth, int stipHeight, FbBits fgand, FbBits fgxor, FbBits bgand,
                      FbBits bgxor, int xRot, int yRot);

// fbsolid.cpp: every pixel of the run (dstX and width in bits) of each row becomes
// (d AND and) XOR xor.
void fbSolid(FbBits* dst, FbStride dstStride, int dstX, int bpp, int width, int height, FbBits and_, FbBits xor_);
// The 32-bit form (dstX and width in bits, multiples of 32), four pixels a store.
void fbSolid32(FbBits* dst, FbStride dstStride, int dstX, int width, int height, FbBits and_, FbBits xor_);

// fbfillrect.cpp, fbfillsp.cpp: the GC operations.
void fbPolyFillRect(DrawablePtr pDrawable, GCPtr pGC, int nrectFill, xRectangle* prectInit);
void fbFillSpans(DrawablePtr pDrawable, GCPtr pGC, int n, DDXPointPtr ppt, int* pwidth, int fSorted);

// fbblt.cpp: copies height rows of width bits from bit srcX of each source row to
// bit dstX of each destination row with raster operation alu under plane mask pm
// (replicated for bpp).  reverse walks each row right to left, upsidedown the rows
// bottom to top, so that overlapping copies can run away from their source.
void fbBlt(FbBits* src, FbStride srcStride, int srcX, FbBits* dst, FbStride dstStride, int dstX, int width, int height,
           int alu, FbBits pm, int bpp, Bool reverse, Bool upsidedown);

// fbcopy.cpp: area copies between drawables of one depth.
RegionPtr fbCopyArea(DrawablePtr pSrcDrawable, DrawablePtr pDstDrawable, GCPtr pGC, int xIn, int yIn, int widthSrc,
                     int heightSrc, int xOut, int yOut);
// The copy procedure of fbCopyArea (GC may be NULL: GXcopy, all planes).
void fbCopyNtoN(DrawablePtr pSrcDrawable, DrawablePtr pDstDrawable, GCPtr pGC, BoxPtr pbox, int nbox, int dx, int dy,
                Bool reverse, Bool upsidedown, Pixel bitplane, void* closure);

// fbgetsp.cpp, fbsetsp.cpp: spans (absolute points) to and from buffers whose rows
// are padded for the drawable's depth.
void fbGetSpans(DrawablePtr pDrawable, int wMax, DDXPointPtr ppt, int* pwidth, int nspans, char* pchardstStart);
void fbSetSpans(DrawablePtr pDrawable, GCPtr pGC, char* src, DDXPointPtr ppt, int* pwidth, int nspans, int fSorted);

// The render layer's shared glyph cache of the pixel library: made by the first glyph
// drawing, destroyed by fbCloseScreen.
extern pixman_glyph_cache_t* glyphCache;

// The one-bit raster operation of a one-bit source drawn onto a one-bit destination:
// the function applied where the source is 1 is the GC function with the source
// fixed to bit 0 of the foreground, where it is 0 the function with the source fixed
// to bit 0 of the background.  pick(alu, c) is the half of alu for source bit c.
static inline int fbStipple1RopPick(int alu, FbBits c) { return (c & 1) ? alu & 3 : (alu >> 2) & 3; }
// Foreground and background: both halves chosen by the two pixels.
static inline int fbOpaqueStipple1Rop(int alu, FbBits fg, FbBits bg) {
    return fbStipple1RopPick(alu, fg) | (fbStipple1RopPick(alu, bg) << 2);
}
// Foreground only: where the source is 0 the destination is kept (GXnoop's half).
static inline int fbStipple1Rop(int alu, FbBits fg) { return fbStipple1RopPick(alu, fg) | 4; }

// fbbltone.cpp: one-bit sources expanded to pixels, one plane of pixels gathered into
// bits.
//
// The word in which pixel k has all its bits set when bit k of the index is 1, for
// 32, 16, 8 and 4 bits per pixel (1, 2, 4 and 8 pixels a word).
extern const FbBits fbStipple1Bits[2];
extern const FbBits fbStipple2Bits[4];
extern const FbBits fbStipple4Bits[16];
extern const FbBits fbStipple8Bits[256];
// Source pixel i of a row (bit srcX + i) chooses the rule of destination pixel i (bits
// dstX + i * dstBpp onwards): (d AND fgand) XOR fgxor where it is 1, (d AND bgand) XOR
// bgxor where it is 0.  width is in destination bits.  No source word at or past
// src + height * srcStride is read.
void fbBltOne(FbStip* src, FbStride srcStride, int srcX, FbBits* dst, FbStride dstStride, int dstX, int dstBpp,
              int width, int height, FbBits fgand, FbBits fgxor, FbBits bgand, FbBits bgxor);
// The table-driven form fbBltOne takes for pixel sizes without vector forms; it
// handles 32 bits per pixel as well (tests compare the vector forms with it).
void fbBltOneGeneral(FbStip* src, FbStride srcStride, int srcX, FbBits* dst, FbStride dstStride, int dstX,
                     int dstBpp, int width, int height, FbBits fgand, FbBits fgxor, FbBits bgand, FbBits bgxor);
// Source pixel i (bits srcX + i * srcBpp onwards, width in source bits) gives bit 1
// when its bit of planeMask (one plane) is set; destination bit dstX + i then gets
// the rule of that bit.  Bits outside the run keep their value.
void fbBltPlane(FbBits* src, FbStride srcStride, int srcX, int srcBpp, FbStip* dst, FbStride dstStride, int dstX,
                int width, int height, FbStip fgand, FbStip fgxor, FbStip bgand, FbStip bgxor, FbBits planeMask);
// The one-pixel loop fbBltPlane takes for pixel sizes without vector forms and for
// narrow 32-bit runs; it handles every width (tests compare the vector forms with it).
void fbBltPlaneGeneral(FbBits* src, FbStride srcStride, int srcX, int srcBpp, FbStip* dst, FbStride dstStride,
                       int dstX, int width, int height, FbStip fgand, FbStip fgxor, FbStip bgand, FbStip bgxor,
                       FbBits planeMask);

// kpzbltone_sse2.cpp: the four-lane forms of the 32-bit expansion (pure stores when
// fgand and bgand are 0; foreground only when bgand is all ones and bgxor 0; the full
// rule otherwise) and the sixteen-pixel plane extraction of 32-bit pixels.  Same
// arguments and results as fbBltOne and fbBltPlane at 32 bits per pixel.
void kpzBltOne32Opaque(FbStip* src, FbStride srcStride, int srcX, FbBits* dst, FbStride dstStride, int dstX,
                       int width, int height, FbBits fgand, FbBits fgxor, FbBits bgand, FbBits bgxor);
void kpzBltOne32Transparent(FbStip* src, FbStride srcStride, int srcX, FbBits* dst, FbStride dstStride, int dstX,
                            int width, int height, FbBits fgand, FbBits fgxor, FbBits bgand, FbBits bgxor);
void kpzBltOne32General(FbStip* src, FbStride srcStride, int srcX, FbBits* dst, FbStride dstStride, int dstX,
                        int width, int height, FbBits fgand, FbBits fgxor, FbBits bgand, FbBits bgxor);
void kpzBltPlane32SSE2(FbBits* src, FbStride srcStride, int srcX, FbStip* dst, FbStride dstStride, int dstX,
                       int width, int height, FbStip fgand, FbStip fgxor, FbStip bgand, FbStip bgxor,
                       FbBits planeMask);

// fbimage.cpp: client images drawn into drawables and read back.
void fbPutImage(DrawablePtr pDrawable, GCPtr pGC, int depth, int x, int y, int w, int h, int leftPad, int format,
                char* pImage);
// One-bit rows (srcX the bit of the first pixel) drawn at the absolute point (x, y):
// set bits in fg, clear bits in bg when opaque, else left alone.
void fbPutXYImage(DrawablePtr pDrawable, RegionPtr pClip, FbBits fg, FbBits bg, FbBits pm, int alu, Bool opaque,
                  int x, int y, int width, int height, FbStip* src, FbStride srcStride, int srcX);
void fbGetImage(DrawablePtr pDrawable, int x, int y, int w, int h, unsigned int format, unsigned long planeMask,
                char* d);

// fbpush.cpp: the 1 bits of a one-bit image drawn in the GC's fill style; pixel (0, 0)
// of the image lands on the absolute point (x, y).
void fbPushImage(DrawablePtr pDrawable, GCPtr pGC, FbStip* src, FbStride srcStride, int srcX, int x, int y, int width,
                 int height);
void fbPushPixels(GCPtr pGC, PixmapPtr pBitmap, DrawablePtr pDrawable, int dx, int dy, int xOrg, int yOrg);

// fbarc.cpp: the PolyArc operation.
void fbPolyArc(DrawablePtr pDrawable, GCPtr pGC, int narcs, xArc* parcs);

// fbcopyplane.cpp: CopyPlane.  A source of more than one bit per pixel copies the
// plane `bitplane` through fbCopyNto1; a bitmap source with bit plane 1 draws its set
// bits in the foreground and clear bits in the background through fbCopy1toN; a
// bitmap with any other plane copies nothing and only reports the exposures.
RegionPtr fbCopyPlane(DrawablePtr pSrcDrawable, DrawablePtr pDstDrawable, GCPtr pGC, int xIn, int yIn, int widthSrc,
                      int heightSrc, int xOut, int yOut, unsigned long bitplane);
void fbCopy1toN(DrawablePtr pSrcDrawable, DrawablePtr pDstDrawable, GCPtr pGC, BoxPtr pbox, int nbox, int dx, int dy,
                Bool reverse, Bool upsidedown, Pixel bitplane, void* closure);
void fbCopyNto1(DrawablePtr pSrcDrawable, DrawablePtr pDstDrawable, GCPtr pGC, BoxPtr pbox, int nbox, int dx, int dy,
                Bool reverse, Bool upsidedown, Pixel bitplane, void* closure);

// fbglyph.cpp: the GC's glyph operations (x, y drawable-relative pen position; each
// glyph's bitmap rows padded to 32 bits, least significant bit first).  The glyph
// drawers are declared in kpzglyph.h.
void fbPolyGlyphBlt(DrawablePtr pDrawable, GCPtr pGC, int x, int y, unsigned int nglyph, CharInfoPtr* ppci,
                    void* pglyphBase);
void fbImageGlyphBlt(DrawablePtr pDrawable, GCPtr pGC, int x, int y, unsigned int nglyph, CharInfoPtr* ppci,
                     void* pglyphBase);
// True when the rectangle (absolute coordinates) lies wholly inside the region.
Bool fbGlyphIn(RegionPtr pRegion, int x, int y, int width, int height);

// ---- Zero-width lines (fbseg.cpp, fbline.cpp, fbbits.cpp) ---------------------------
#ifndef LineOnOffDash
#define LineOnOffDash 1
#endif
#ifndef LineDoubleDash
#define LineDoubleDash 2
#endif
#ifndef CapNotLast
#define CapNotLast 0
#endif
#ifndef X_AXIS
#define X_AXIS 0
#endif
#ifndef Y_AXIS
#define Y_AXIS 1
#endif

// A stepper: draws len pixels of a Bresenham line from the absolute point (x1, y1),
// stepping signdx along x and signdy along y, the major axis being axis; e is the
// error before the first step (compared against 0 after adding e1), e1 is added at
// every step and e3 as well on a minor step.  dashOffset is the pattern position of
// the first pixel.
typedef void FbBres(DrawablePtr pDrawable, GCPtr pGC, int dashOffset, int signdx, int signdy, int axis, int x1,
                    int y1, int e, int e1, int e3, int len);
FbBres fbBresSolid, fbBresSolid8, fbBresSolid16, fbBresSolid32;
FbBres fbBresDash, fbBresDash8, fbBresDash16, fbBresDash32;
FbBres fbBresFill, fbBresFillDash;
// The stepper fbSegment uses for the GC's line style, fill style and raster masks on
// the drawable's pixel size.
FbBres* fbSelectBres(DrawablePtr pDrawable, GCPtr pGC);
// Changes the GC's foreground to fg (through ChangeGC and ValidateGC) when it differs.
void fbSetFg(DrawablePtr pDrawable, GCPtr pGC, Pixel fg);
// One zero-width segment between absolute points, clipped against every box of the
// GC's composite clip so that exactly the pixels of the unclipped line inside the
// boxes are drawn; drawLast draws the end point.  *dashOffset advances by the number
// of pixels the whole segment covers.
void fbSegment(DrawablePtr pDrawable, GCPtr pGC, int x1, int y1, int x2, int y2, Bool drawLast, int* dashOffset);

// The GC's Polylines and PolySegment operations (points drawable-relative).
void kpzPolyLine(DrawablePtr pDrawable, GCPtr pGC, int mode, int npt, DDXPointPtr ppt);
void kpzPolySegment(DrawablePtr pDrawable, GCPtr pGC, int nseg, xSegment* pseg);
// The choice between the wide-line code, the general zero-width path and the direct
// drawers for 8, 16 and 32 bits per pixel.
void fbPolyLine(DrawablePtr pDrawable, GCPtr pGC, int mode, int npt, DDXPointPtr ppt);
void fbPolySegment(DrawablePtr pDrawable, GCPtr pGC, int nseg, xSegment* pseg);
// Every segment through fbSegment: a polyline's dash runs on across its vertices,
// separate segments each start at the GC's dash offset.
void fbZeroLine(DrawablePtr pDrawable, GCPtr pGC, int mode, int npt, DDXPointPtr ppt);
void fbZeroSegment(DrawablePtr pDrawable, GCPtr pGC, int nseg, xSegment* pseg);
// Relative points made absolute in place (16-bit wrap-around).
void fbFixCoordModePrevious(int npt, DDXPointPtr ppt);
// Solid lines on a drawable whose composite clip is one box: segments with both ends
// inside it are drawn straight into the pixels, the others through fbSegment.
void fbPolyline8(DrawablePtr pDrawable, GCPtr pGC, int mode, int npt, DDXPointPtr ppt);
void fbPolyline16(DrawablePtr pDrawable, GCPtr pGC, int mode, int npt, DDXPointPtr ppt);
void fbPolyline32(DrawablePtr pDrawable, GCPtr pGC, int mode, int npt, DDXPointPtr ppt);
void fbPolySegment8(DrawablePtr pDrawable, GCPtr pGC, int nseg, xSegment* pseg);
void fbPolySegment16(DrawablePtr pDrawable, GCPtr pGC, int nseg, xSegment* pseg);
// 32 bits per pixel: the AVX build runs when kpzCPU has CPU_AVX, else the built-in
// form kpzPolySegment32SSE2 (horizontal runs four pixels a 128-bit store).
void kpzPolySegment32(DrawablePtr pDrawable, GCPtr pGC, int nseg, xSegment* pseg);
void kpzPolySegment32SSE2(DrawablePtr pDrawable, GCPtr pGC, int nseg, xSegment* pseg);
void kpzPolySegment32avx1(DrawablePtr pDrawable, GCPtr pGC, int nseg, xSegment* pseg);

// fbpoint.cpp: the PolyPoint operation (CoordModePrevious points are made absolute in
// place) and its dot drawers.  A drawer writes each point (drawable coordinates) that
// lies in the box (absolute coordinates) as (d AND and) XOR xor; xorg, yorg are the
// drawable's position, xoff, yoff the offsets of fbGetDrawable.
void fbPolyPoint(DrawablePtr pDrawable, GCPtr pGC, int mode, int npt, DDXPointPtr ppt);
typedef void (*FbDots)(FbBits* dst, FbStride dstStride, int dstBpp, const BoxRec* pBox, const DDXPointRec* pts,
                       int npt, int xorg, int yorg, int xoff, int yoff, FbBits and_, FbBits xor_);
void fbDots8(FbBits* dst, FbStride dstStride, int dstBpp, const BoxRec* pBox, const DDXPointRec* pts, int npt,
             int xorg, int yorg, int xoff, int yoff, FbBits and_, FbBits xor_);
void fbDots16(FbBits* dst, FbStride dstStride, int dstBpp, const BoxRec* pBox, const DDXPointRec* pts, int npt,
              int xorg, int yorg, int xoff, int yoff, FbBits and_, FbBits xor_);
void fbDots32(FbBits* dst, FbStride dstStride, int dstBpp, const BoxRec* pBox, const DDXPointRec* pts, int npt,
              int xorg, int yorg, int xoff, int yoff, FbBits and_, FbBits xor_);
// Any pixel size (a pixel may straddle two words).
void fbDots(FbBits* dst, FbStride dstStride, int dstBpp, const BoxRec* pBox, const DDXPointRec* pts, int npt,
            int xorg, int yorg, int xoff, int yoff, FbBits and_, FbBits xor_);

// fbarc.cpp: the thin-arc drawers of solid arcs wholly inside the clip: exactly the
// pixels of miZeroArcPts, each written once as (d AND and) XOR xor, without clipping.
// xorg, yorg: the drawable's position plus the offsets of fbGetDrawable.
void fbArc8(FbBits* dst, FbStride dstStride, int dstBpp, const xArc* arc, int xorg, int yorg, FbBits and_,
            FbBits xor_);
void fbArc16(FbBits* dst, FbStride dstStride, int dstBpp, const xArc* arc, int xorg, int yorg, FbBits and_,
             FbBits xor_);
void fbArc32(FbBits* dst, FbStride dstStride, int dstBpp, const xArc* arc, int xorg, int yorg, FbBits and_,
             FbBits xor_);
