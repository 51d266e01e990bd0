/*
 * Backs a screen record with simple procedures so that server code can run against it: pixmaps
 * hold real pixels, while many window and drawing calls just log their names. xscreenAddScreen
 * fills screenInfo, publishes the record, runs an init procedure such as xscreenInit to install
 * the visuals and procedures, then makes the per-screen objects through them.
 * xscreenCreateDefaultColormap needs the root visual, so it comes after the init. The procedures
 * share one log, which also holds the live pixmap count and the installed colormap.
 * xscreenRemoveScreen undoes the set-up, freeing the objects before CloseScreen.
 */
#include "support/xscreen/xscreen.h"

#include <cstdlib>
#include <cstring>

#include "xserver/include/colormap.h"
#include "xserver/include/window.h"

namespace qortest {

namespace {

// One log serves every screen. Adding or removing a screen does not reset it, so entries and
// counts carry over until the caller clears them through xscreenLog.
XScreenLog logRec;
void note(const char* what) { logRec.calls.emplace_back(what); }

// Reads the formats xscreenAddScreen puts in screenInfo, where depth 24 gives 32 bits. A depth
// that is not listed gives 0, which xsCreatePixmap takes as a refusal.
int bppForDepth(int depth) {
    for (int i = 0; i < screenInfo.numPixmapFormats; i++) {
        if (screenInfo.formats[i].depth == depth) return screenInfo.formats[i].bitsPerPixel;
    }
    return 0;
}

// Does no bounds check: callers must clip to the pixmap first. Pixel sizes other than 1, 8 and 32
// bits are ignored. At 1 bit, x = 10 lands in byte 1, bit 2, and only the lowest bit of v counts.
void setPixel(PixmapPtr p, int x, int y, unsigned long v) {
    char* row = static_cast<char*>(p->devPrivate) + size_t(y) * size_t(p->devKind);
    switch (p->drawable.bitsPerPixel) {
        case 1: {
            uint8_t& b = reinterpret_cast<uint8_t*>(row)[x >> 3];
            const uint8_t bit = uint8_t(1u << (x & 7));  // LSBFirst
            b = (v & 1) ? uint8_t(b | bit) : uint8_t(b & ~bit);
            break;
        }
        case 8: reinterpret_cast<uint8_t*>(row)[x] = uint8_t(v); break;
        case 32: reinterpret_cast<uint32_t*>(row)[x] = uint32_t(v); break;
        default: break;
    }
}

// Clips a rectangle to the drawable; false when nothing is left.
bool clipTo(DrawablePtr d, int& x, int& y, int& w, int& h) {
    // Moving a negative edge to 0 has to shorten the span too, so that the far edge stays put: x =
    // -3, w = 10 becomes x = 0, w = 7.
    if (x < 0) {
        w += x;
        x = 0;
    }
    if (y < 0) {
        h += y;
        y = 0;
    }
    if (x + w > d->width) w = d->width - x;
    if (y + h > d->height) h = d->height - y;
    // A rectangle wholly outside ends with a zero or negative size, so this one test covers both
    // sides.
    return w > 0 && h > 0;
}

// GC functions.
void xsValidateGC(GCPtr, unsigned long, DrawablePtr) { note("ValidateGC"); }
void xsChangeGC(GCPtr, unsigned long) {}
void xsCopyGC(GCPtr, unsigned long, GCPtr) {}
// The GC owns its clip region. Clearing the pointer lets this be called again, from xsChangeClip
// or by the server, without a double free.
void xsDestroyClip(GCPtr pGC) {
    if (pGC->clientClip) RegionDestroy(pGC->clientClip);
    pGC->clientClip = nullptr;
}
void xsDestroyGC(GCPtr) { note("DestroyGC"); }
// A clip mask pixmap becomes a region of the pixmap's size (the stand-in does not
// look at its bits) and is released, as the real clip code does.
void xsChangeClip(GCPtr pGC, int type, void* pvalue, int) {
    // The old clip goes first whatever the new type is, so a type that neither branch below
    // handles leaves the GC without a clip.
    xsDestroyClip(pGC);
    if (type == CT_PIXMAP && pvalue) {
        PixmapPtr pPixmap = static_cast<PixmapPtr>(pvalue);
        BoxRec box = {0, 0, int16_t(pPixmap->drawable.width), int16_t(pPixmap->drawable.height)};
        pGC->clientClip = RegionCreate(&box, 1);
        // Goes through the screen's procedure, not xsDestroyPixmap directly, so that a layer
        // wrapped around DestroyPixmap sees the release as well.
        pGC->pScreen->DestroyPixmap(pPixmap);
    } else if (type == CT_REGION) {
        // The region is taken over, not copied; xsDestroyClip frees it later, so the caller must
        // not.
        pGC->clientClip = static_cast<RegionPtr>(pvalue);
    }
}
void xsCopyClip(GCPtr, GCPtr) {}

const GCFuncs xsFuncs = {xsValidateGC, xsChangeGC, xsCopyGC, xsDestroyGC, xsChangeClip, xsDestroyClip, xsCopyClip};

// GC operations: solid fills and copies between pixmaps (CopyPlane also under
// GXand); the rest do nothing.
void xsPolyFillRect(DrawablePtr pDraw, GCPtr pGC, int n, xRectangle* rects) {
    // Logged before the type check, so a fill on a window shows up in the log although it changes
    // no pixels.
    note("PolyFillRect");
    if (pDraw->type != DRAWABLE_PIXMAP) return;
    PixmapPtr p = reinterpret_cast<PixmapPtr>(pDraw);
    for (int i = 0; i < n; i++) {
        int x = rects[i].x, y = rects[i].y, w = rects[i].width, h = rects[i].height;
        if (!clipTo(pDraw, x, y, w, h)) continue;
        // Only the foreground pixel is used; the GC's function, plane mask, fill style and clip
        // play no part in the result.
        for (int yy = y; yy < y + h; yy++)
            for (int xx = x; xx < x + w; xx++) setPixel(p, xx, yy, pGC->fgPixel);
    }
}
RegionPtr xsCopyArea(DrawablePtr pSrc, DrawablePtr pDst, GCPtr, int sx, int sy, int w, int h, int dx, int dy) {
    note("CopyArea");
    if (pSrc->type != DRAWABLE_PIXMAP || pDst->type != DRAWABLE_PIXMAP || pSrc->bitsPerPixel != pDst->bitsPerPixel)
        return nullptr;
    PixmapPtr s = reinterpret_cast<PixmapPtr>(pSrc), d = reinterpret_cast<PixmapPtr>(pDst);
    for (int yy = 0; yy < h; yy++)
        for (int xx = 0; xx < w; xx++) {
            // Source and destination are tested pixel by pixel, so a copy that hangs over either
            // edge moves just the part inside both. Destination pixels with no source keep their
            // value.
            const int X = sx + xx, Y = sy + yy, DX = dx + xx, DY = dy + yy;
            if (X < 0 || Y < 0 || X >= pSrc->width || Y >= pSrc->height) continue;
            if (DX < 0 || DY < 0 || DX >= pDst->width || DY >= pDst->height) continue;
            setPixel(d, DX, DY, xscreenPixel(s, X, Y));
        }
    // Null tells the caller there is no exposed region to report, even when part of the source lay
    // outside.
    return nullptr;
}
RegionPtr xsCopyPlane(DrawablePtr pSrc, DrawablePtr pDst, GCPtr pGC, int sx, int sy, int w, int h, int dx, int dy,
                      unsigned long plane) {
    note("CopyPlane");
    if (pSrc->type != DRAWABLE_PIXMAP || pDst->type != DRAWABLE_PIXMAP) return nullptr;
    PixmapPtr s = reinterpret_cast<PixmapPtr>(pSrc), d = reinterpret_cast<PixmapPtr>(pDst);
    for (int yy = 0; yy < h; yy++)
        for (int xx = 0; xx < w; xx++) {
            const int X = sx + xx, Y = sy + yy, DX = dx + xx, DY = dy + yy;
            if (X < 0 || Y < 0 || X >= pSrc->width || Y >= pSrc->height) continue;
            if (DX < 0 || DY < 0 || DX >= pDst->width || DY >= pDst->height) continue;
            // The plane mask picks the source bit to test: a set bit gives the foreground, a clear
            // one the background. The source may thus have another depth than the destination.
            unsigned long v = (xscreenPixel(s, X, Y) & plane) ? pGC->fgPixel : pGC->bgPixel;
            // Combines with what is already there: a foreground of 0xC over a pixel of 0xA leaves
            // 0x8. Other functions behave as a plain copy.
            if (pGC->alu == 0x1) v &= xscreenPixel(d, DX, DY);  // GXand
            setPixel(d, DX, DY, v);
        }
    return nullptr;
}
void xsFillSpans(DrawablePtr, GCPtr, int, DDXPointPtr, int*, int) {}
void xsSetSpans(DrawablePtr, GCPtr, char*, DDXPointPtr, int*, int, int) {}
void xsPutImage(DrawablePtr, GCPtr, int, int, int, int, int, int, int, char*) { note("PutImage"); }
void xsPolyPoint(DrawablePtr, GCPtr, int, int, DDXPointPtr) {}
void xsPolylines(DrawablePtr, GCPtr, int, int, DDXPointPtr) {}
void xsPolySegment(DrawablePtr, GCPtr, int, xSegment*) {}
void xsPolyRectangle(DrawablePtr, GCPtr, int, xRectangle*) {}
void xsPolyArc(DrawablePtr, GCPtr, int, xArc*) {}
void xsFillPolygon(DrawablePtr, GCPtr, int, int, int, DDXPointPtr) {}
void xsPolyFillArc(DrawablePtr, GCPtr, int, xArc*) {}
// Returning x unchanged means that text has no advance here, so successive items in a request
// start at the same place.
int xsPolyText8(DrawablePtr, GCPtr, int x, int, int, char*) { return x; }
int xsPolyText16(DrawablePtr, GCPtr, int x, int, int, unsigned short*) { return x; }
void xsImageText8(DrawablePtr, GCPtr, int, int, int, char*) {}
void xsImageText16(DrawablePtr, GCPtr, int, int, int, unsigned short*) {}
void xsGlyphBlt(DrawablePtr, GCPtr, int, int, unsigned int, CharInfoPtr*, void*) {}
void xsPushPixels(GCPtr, PixmapPtr, DrawablePtr, int, int, int, int) {}

// Initialised by position, so the entries must keep the order of the GCOps members. xsGlyphBlt
// stands twice because it fills both the image and the poly glyph slots.
const GCOps xsOps = {xsFillSpans,   xsSetSpans,  xsPutImage,     xsCopyArea,   xsCopyPlane,   xsPolyPoint,
                     xsPolylines,   xsPolySegment, xsPolyRectangle, xsPolyArc,  xsFillPolygon, xsPolyFillRect,
                     xsPolyFillArc, xsPolyText8, xsPolyText16,   xsImageText8, xsImageText16, xsGlyphBlt,
                     xsGlyphBlt,    xsPushPixels};

// Screen procedures.
PixmapPtr xsCreatePixmap(ScreenPtr pScreen, int width, int height, int depth, unsigned usage_hint) {
    note("CreatePixmap");
    const int bpp = bppForDepth(depth);
    if (width < 0 || height < 0 || !bpp) return nullptr;
    // Rows are padded to 32 bits: 33 pixels at 1 bit give (33 + 31) >> 5 = 2 words, so 8 bytes.
    // The 64-bit type keeps a huge width from wrapping before the limit check.
    const uint64_t stride = ((uint64_t(width) * unsigned(bpp) + 31) >> 5) * 4;
    if (stride > 0x1FFFF || height > 0x7FFF) return nullptr;  // the framebuffer's limits
    const unsigned base = pScreen->totalPixmapSize;
    // The pixels follow the record and its privates in one block, and their offset is rounded up
    // to a multiple of 8: a base of 324 needs 4 more bytes and puts them at 328.
    const unsigned adjust = (base & 7) ? 8 - (base & 7) : 0;
    const uint64_t datasize = stride * unsigned(height) + adjust;
    PixmapPtr p = AllocatePixmap(pScreen, int(datasize));
    if (!p) return nullptr;
    p->drawable.type = DRAWABLE_PIXMAP;
    p->drawable.c_class = 0;
    p->drawable.pScreen = pScreen;
    p->drawable.depth = (unsigned char)depth;
    p->drawable.bitsPerPixel = (unsigned char)bpp;
    p->drawable.id = 0;
    p->drawable.x = p->drawable.y = 0;
    p->drawable.width = (uint16_t)width;
    p->drawable.height = (uint16_t)height;
    // A fresh serial number keeps a GC validated for another drawable from being taken as valid
    // for this one.
    p->drawable.serialNumber = NEXT_SERIAL_NUMBER();
    p->devKind = int(stride);
    p->refcnt = 1;
    p->devPrivate = reinterpret_cast<char*>(p) + base + adjust;
    memset(p->devPrivate, 0, size_t(stride) * unsigned(height));
    p->screen_x = p->screen_y = 0;
    p->usage_hint = usage_hint;
    p->master_pixmap = nullptr;
    // Counted only once nothing can fail any more, so refused requests leave the number of live
    // pixmaps alone.
    logRec.pixmaps++;
    return p;
}

Bool xsDestroyPixmap(PixmapPtr p) {
    note("DestroyPixmap");
    // Dropping one of several references succeeds without freeing; the live count falls only with
    // the last one.
    if (--p->refcnt) return TRUE;
    FreePixmap(p);
    logRec.pixmaps--;
    return TRUE;
}

Bool xsModifyPixmapHeader(PixmapPtr p, int width, int height, int depth, int bpp, int devKind, void* data) {
    note("ModifyPixmapHeader");
    if (!p) return FALSE;
    // Zero or negative numbers and a null data pointer mean that the field stays as it is, so a
    // caller can change the size alone, say, and keep the pixels.
    if (width > 0) p->drawable.width = (uint16_t)width;
    if (height > 0) p->drawable.height = (uint16_t)height;
    if (depth > 0) p->drawable.depth = (unsigned char)depth;
    if (bpp > 0) p->drawable.bitsPerPixel = (unsigned char)bpp;
    if (devKind > 0) p->devKind = devKind;
    if (data) p->devPrivate = data;
    // The new number makes GCs validate again, since the size, depth or pixel address they were
    // validated against may have changed.
    p->drawable.serialNumber = NEXT_SERIAL_NUMBER();
    return TRUE;
}

Bool xsCreateGC(GCPtr pGC) {
    note("CreateGC");
    pGC->funcs = &xsFuncs;
    pGC->ops = &xsOps;
    return TRUE;
}

void xsQueryBestSize(int c_class, unsigned short* pwidth, unsigned short* pheight, ScreenPtr pScreen) {
    switch (c_class) {
        case CursorShape:
            if (*pwidth > pScreen->width) *pwidth = (unsigned short)pScreen->width;
            if (*pheight > pScreen->height) *pheight = (unsigned short)pScreen->height;
            break;
        case TileShape:
        case StippleShape: {
            unsigned short w = *pwidth;
            // Widths below 32 that are not a power of two are rounded up to one: 5 becomes 8 and
            // 17 becomes 32, while 16 stays. Powers of two have w & (w - 1) equal to 0, and width
            // 0 is left alone.
            if (w && w < 32 && (w & (w - 1))) {
                unsigned short p = 1;
                while (p < w) p = (unsigned short)(p << 1);
                *pwidth = p;
            }
            break;
        }
    }
}

void xsResolveColor(unsigned short* r, unsigned short* g, unsigned short* b, VisualPtr v) {
    const int bits = v->bitsPerRGBValue, shift = 16 - bits;
    const unsigned lim = (1u << bits) - 1;
    // Keeps the top bits and spreads them over the full 16-bit range. With 8 bits, 0x1234 becomes
    // 0x12 * 65535 / 255 = 0x1212, and 0xFFFF stays 0xFFFF.
    auto reduce = [&](unsigned short c) { return (unsigned short)(((c >> shift) * 65535u) / lim); };
    if (v->c_class <= 1) {  // StaticGray, GrayScale
        const unsigned short gray = (unsigned short)((30u * *r + 59u * *g + 11u * *b) / 100u);
        *r = *g = *b = reduce(gray);
    } else {
        *r = reduce(*r);
        *g = reduce(*g);
        *b = reduce(*b);
    }
}

Bool xsCreateWindow(WindowPtr) {
    note("CreateWindow");
    // Tests set failCreateWindow in the log to drive the server's failure path; the call is logged
    // either way.
    return logRec.failCreateWindow ? FALSE : TRUE;
}
Bool xsDestroyWindow(WindowPtr) {
    note("DestroyWindow");
    return TRUE;
}
Bool xsRealizeWindow(WindowPtr) {
    note("RealizeWindow");
    return TRUE;
}
Bool xsUnrealizeWindow(WindowPtr) {
    note("UnrealizeWindow");
    return TRUE;
}
Bool xsPositionWindow(WindowPtr, int, int) { return TRUE; }
Bool xsChangeWindowAttributes(WindowPtr, unsigned long mask) {
    logRec.lastAttributeMask = mask;
    note("ChangeWindowAttributes");
    return TRUE;
}

// Window management: the marking and validation steps only log (no clip lists are
// kept); the layer window is the window itself.
Bool xsMarkOverlappedWindows(WindowPtr pWin, WindowPtr, WindowPtr* pLayerWin) {
    note("MarkOverlappedWindows");
    // The caller may pass null when it does not want the layer window.
    if (pLayerWin) *pLayerWin = pWin;
    return TRUE;
}
void xsMarkWindow(WindowPtr) { note("MarkWindow"); }
int xsValidateTree(WindowPtr, WindowPtr, VTKind) {
    note("ValidateTree");
    return 1;
}
void xsHandleExposures(WindowPtr) { note("HandleExposures"); }
void xsWindowExposures(WindowPtr, RegionPtr) { note("WindowExposures"); }
void xsPaintWindow(WindowPtr, RegionPtr, int what) { note(what ? "PaintWindow border" : "PaintWindow background"); }
void xsMarkUnrealizedWindow(WindowPtr, WindowPtr, Bool) { note("MarkUnrealizedWindow"); }
WindowPtr xsGetLayerWindow(WindowPtr pWin) { return pWin->firstChild; }
void xsRestackWindow(WindowPtr, WindowPtr) { note("RestackWindow"); }

// Geometry changes the way the window management makes them, without clips or
// pixels: a new position (and size), the stacking place, the regions of the window
// and its descendants.
void placeWindow(WindowPtr pWin, int x, int y, unsigned w, unsigned h, WindowPtr pSib) {
    WindowPtr pParent = pWin->parent;
    const int bw = pWin->borderWidth;
    // Saved before the fields are overwritten: the shift passed on to the children at the end is
    // the new position less this one.
    const int oldX = pWin->drawable.x, oldY = pWin->drawable.y;
    const int dw = int(w) - pWin->drawable.width, dh = int(h) - pWin->drawable.height;
    // x and y give the outer corner, while origin and drawable refer to the inside of the border.
    // With x = 10, a border of 2 and a parent at 100, origin.x is 12 and drawable.x is 112.
    pWin->origin.x = int16_t(x + bw);
    pWin->origin.y = int16_t(y + bw);
    pWin->drawable.x = int16_t(pParent->drawable.x + x + bw);
    pWin->drawable.y = int16_t(pParent->drawable.y + y + bw);
    pWin->drawable.width = uint16_t(w);
    pWin->drawable.height = uint16_t(h);
    // Both regions are computed from the position and size just stored, so these calls must follow
    // the assignments.
    SetWinSize(pWin);
    SetBorderSize(pWin);
    pWin->drawable.pScreen->PositionWindow(pWin, pWin->drawable.x, pWin->drawable.y);
    // Restacks only when the sibling below really changes, so a plain move leaves the window list
    // untouched.
    if (pSib != pWin->nextSib) MoveWindowInStack(pWin, pSib);
    // Comes last because the children's screen positions build on this window's new one. The size
    // differences let the children's gravity take effect.
    ResizeChildrenWinSize(pWin, pWin->drawable.x - oldX, pWin->drawable.y - oldY, dw, dh);
}
void xsMoveWindow(WindowPtr pWin, int x, int y, WindowPtr pSib, VTKind) {
    note("MoveWindow");
    // Passing the current size makes both size differences 0, so the descendants only shift along.
    placeWindow(pWin, x, y, pWin->drawable.width, pWin->drawable.height, pSib);
}
void xsResizeWindow(WindowPtr pWin, int x, int y, unsigned w, unsigned h, WindowPtr pSib) {
    note("ResizeWindow");
    // Children of unmap gravity go when their parent's size changes.
    if (w != pWin->drawable.width || h != pWin->drawable.height)
        for (WindowPtr c = pWin->firstChild; c; c = c->nextSib)
            if (c->winGravity == ForgetGravity) UnmapWindow(c, TRUE);
    // Must follow the unmapping loop, since it overwrites the old size that the test above
    // compares with.
    placeWindow(pWin, x, y, w, h, pSib);
}
void xsChangeBorderWidth(WindowPtr pWin, unsigned width) {
    note("ChangeBorderWidth");
    pWin->borderWidth = uint16_t(width);  // the inside stays where it is
    // The inner size does not depend on the border width, so only the border region is computed
    // again.
    SetBorderSize(pWin);
}
Bool xsUnrealizeCursor(DeviceIntPtr, ScreenPtr, CursorPtr) {
    note("UnrealizeCursor");
    return TRUE;
}

// Colormaps: static and TrueColor entries filled from the visual; one installed
// colormap; stored colours only counted.
unsigned short rescale(unsigned v, VisualPtr pVisual) {
    const int bits = pVisual->bitsPerRGBValue, shift = 16 - bits;
    // The same scaling as in xsResolveColor, so colours preset in a colormap equal those the
    // server gets when it resolves a request.
    const unsigned lim = (1u << bits) - 1;
    return (unsigned short)((((v & 0xFFFF) >> shift) * 65535u) / lim);
}
Bool xsCreateColormap(ColormapPtr pmap) {
    note("CreateColormap");
    VisualPtr v = pmap->pVisual;
    const int maxent = v->ColormapEntries - 1;
    // The shifted mask is the highest index of each primary: 0xFF0000 >> 16 = 255.
    const unsigned limr = unsigned(v->redMask >> v->offsetRed), limg = unsigned(v->greenMask >> v->offsetGreen),
                   limb = unsigned(v->blueMask >> v->offsetBlue);
    for (int i = 0; i <= maxent; i++) {
        switch (v->c_class) {
            case TrueColor:
                // Each primary has its own ramp, and entries past its limit are not set. With a
                // limit of 255, index 128 gives 128 * 65535 / 255 = 0x8080, which rescale leaves
                // unchanged at 8 bits.
                if (unsigned(i) <= limr) pmap->red[i].co.local.red = rescale(unsigned(i) * 65535u / limr, v);
                if (unsigned(i) <= limg) pmap->green[i].co.local.green = rescale(unsigned(i) * 65535u / limg, v);
                if (unsigned(i) <= limb) pmap->blue[i].co.local.blue = rescale(unsigned(i) * 65535u / limb, v);
                break;
            case StaticColor: {
                // Here one index packs all three primaries, so the whole colour goes into the red
                // array and the mask fields are taken apart per entry.
                LOCO& c = pmap->red[i].co.local;
                c.red = rescale(unsigned((unsigned(i) & v->redMask) >> v->offsetRed) * 65535u / limr, v);
                c.green = rescale(unsigned((unsigned(i) & v->greenMask) >> v->offsetGreen) * 65535u / limg, v);
                c.blue = rescale(unsigned((unsigned(i) & v->blueMask) >> v->offsetBlue) * 65535u / limb, v);
                break;
            }
            case StaticGray: {
                // The guard keeps a colormap with a single entry from dividing by zero; that entry
                // becomes black.
                const unsigned short g = rescale(unsigned(i) * 65535u / unsigned(maxent > 0 ? maxent : 1), v);
                pmap->red[i].co.local = LOCO{g, g, g};
                break;
            }
            // The cells of the remaining classes are left for clients to allocate and store.
            default: break;
        }
    }
    return TRUE;
}
void xsDestroyColormap(ColormapPtr pmap) {
    note("DestroyColormap");
    // Without this the log would keep a pointer to a freed colormap, which
    // xsListInstalledColormaps would then read.
    if (logRec.installed == pmap) logRec.installed = nullptr;
}
void xsStoreColors(ColormapPtr, int ndef, xColorItem*) { logRec.storedColors += ndef; }
void xsInstallColormap(ColormapPtr pmap) { logRec.installed = pmap; }
void xsUninstallColormap(ColormapPtr pmap) {
    // Does nothing for a colormap that is not installed, nor for the default one, which has no
    // replacement. Otherwise the default is looked up by its ID and takes over.
    if (logRec.installed != pmap || pmap->mid == pmap->pScreen->defColormap) return;
    void* def = nullptr;
    if (dixLookupResourceByType(&def, pmap->pScreen->defColormap, RT_COLORMAP, serverClient, DixReadAccess) ==
        Success)
        logRec.installed = static_cast<ColormapPtr>(def);
}
int xsListInstalledColormaps(ScreenPtr, XID* pmaps) {
    if (!logRec.installed) return 0;
    *pmaps = logRec.installed->mid;
    return 1;
}
// The set pixels of a depth-1 pixmap as a region: one box per run of set bits.
RegionPtr xsBitmapToRegion(PixmapPtr p) {
    note("BitmapToRegion");
    // A row with pixels 1, 2 and 4 set gives two boxes: x = 1 with width 2, and x = 4 with width
    // 1. Each box is one row high.
    std::vector<xRectangle> runs;
    for (int y = 0; y < p->drawable.height; y++) {
        int x = 0;
        while (x < p->drawable.width) {
            if (!xscreenPixel(p, x, y)) {
                x++;
                continue;
            }
            const int x0 = x;
            while (x < p->drawable.width && xscreenPixel(p, x, y)) x++;
            runs.push_back(xRectangle{int16_t(x0), int16_t(y), uint16_t(x - x0), 1});
        }
    }
    // The scan goes down the rows and left to right within each, which is what makes the
    // CT_YXSORTED promise true. Changing the scan order means changing this hint.
    RegionPtr r = RegionFromRects(int(runs.size()), runs.data(), CT_YXSORTED);
    // A region that could not be allocated comes back as the broken region; callers get null
    // instead.
    return RegionNar(r) ? nullptr : r;
}

Bool xsCloseScreen(ScreenPtr pScreen) {
    note("CloseScreen");
    // Releases what the init procedures allocated. Depths without visuals still have the null vids
    // from calloc, which free accepts.
    for (int i = 0; i < pScreen->numDepths; i++) free(pScreen->allowedDepths[i].vids);
    free(pScreen->allowedDepths);
    free(pScreen->visuals);
    return TRUE;
}

}  // namespace

XScreenLog& xscreenLog() { return logRec; }

// The reading counterpart of setPixel, with the same layout and likewise no bounds check. Tests
// use it to look at results; pixel sizes it does not know read as 0.
unsigned long xscreenPixel(PixmapPtr p, int x, int y) {
    const char* row = static_cast<const char*>(p->devPrivate) + size_t(y) * size_t(p->devKind);
    switch (p->drawable.bitsPerPixel) {
        case 1: return (reinterpret_cast<const uint8_t*>(row)[x >> 3] >> (x & 7)) & 1;
        case 8: return reinterpret_cast<const uint8_t*>(row)[x];
        case 32: return reinterpret_cast<const uint32_t*>(row)[x];
        default: return 0;
    }
}

Bool xscreenInit(ScreenPtr pScreen, int, char**) {
    note("ScreenInit");
    pScreen->width = 1024;
    pScreen->height = 768;
    pScreen->mmWidth = 270;
    pScreen->mmHeight = 203;
    // The positions matter: the code below, and xscreenInitPseudoColor, refer to depths 8, 24 and
    // 32 by index 2, 3 and 4.
    static const uint8_t depths[] = {1, 4, 8, 24, 32};
    pScreen->numDepths = 5;
    pScreen->allowedDepths = static_cast<DepthPtr>(calloc(5, sizeof(DepthRec)));
    pScreen->visuals = static_cast<VisualPtr>(calloc(2, sizeof(VisualRec)));
    if (!pScreen->allowedDepths || !pScreen->visuals) return FALSE;
    for (int i = 0; i < 5; i++) pScreen->allowedDepths[i].depth = depths[i];
    VisualRec& v = pScreen->visuals[0];
    v.vid = 0x21;
    v.c_class = 4;  // TrueColor
    v.bitsPerRGBValue = 8;
    v.ColormapEntries = 256;
    v.nplanes = 24;
    v.redMask = 0xFF0000;
    v.greenMask = 0xFF00;
    v.blueMask = 0xFF;
    v.offsetRed = 16;
    v.offsetGreen = 8;
    v.offsetBlue = 0;
    // A TrueColor visual with alpha at depth 32, as composite gives one.
    VisualRec& argb = pScreen->visuals[1];
    // The colour masks are copied as well, so the top 8 bits of a 32-bit pixel belong to none of
    // the three primaries.
    argb = v;
    argb.vid = 0x22;
    argb.nplanes = 32;
    pScreen->numVisuals = 2;
    pScreen->allowedDepths[3].numVids = 1;
    pScreen->allowedDepths[3].vids = static_cast<VisualID*>(malloc(sizeof(VisualID)));
    pScreen->allowedDepths[4].numVids = 1;
    pScreen->allowedDepths[4].vids = static_cast<VisualID*>(malloc(sizeof(VisualID)));
    if (!pScreen->allowedDepths[3].vids || !pScreen->allowedDepths[4].vids) return FALSE;
    pScreen->allowedDepths[3].vids[0] = v.vid;
    pScreen->allowedDepths[4].vids[0] = argb.vid;
    pScreen->rootDepth = 24;
    pScreen->rootVisual = v.vid;
    pScreen->whitePixel = 0xFFFFFF;
    pScreen->blackPixel = 0;
    pScreen->CloseScreen = xsCloseScreen;
    pScreen->QueryBestSize = xsQueryBestSize;
    pScreen->CreateWindow = xsCreateWindow;
    pScreen->DestroyWindow = xsDestroyWindow;
    pScreen->PositionWindow = xsPositionWindow;
    pScreen->ChangeWindowAttributes = xsChangeWindowAttributes;
    pScreen->RealizeWindow = xsRealizeWindow;
    pScreen->UnrealizeWindow = xsUnrealizeWindow;
    pScreen->ValidateTree = xsValidateTree;
    pScreen->WindowExposures = xsWindowExposures;
    pScreen->RestackWindow = xsRestackWindow;
    pScreen->PaintWindow = xsPaintWindow;
    pScreen->MarkWindow = xsMarkWindow;
    pScreen->MarkOverlappedWindows = xsMarkOverlappedWindows;
    pScreen->MoveWindow = xsMoveWindow;
    pScreen->ResizeWindow = xsResizeWindow;
    pScreen->GetLayerWindow = xsGetLayerWindow;
    pScreen->HandleExposures = xsHandleExposures;
    pScreen->ChangeBorderWidth = xsChangeBorderWidth;
    pScreen->MarkUnrealizedWindow = xsMarkUnrealizedWindow;
    pScreen->CreatePixmap = xsCreatePixmap;
    pScreen->DestroyPixmap = xsDestroyPixmap;
    pScreen->ModifyPixmapHeader = xsModifyPixmapHeader;
    pScreen->CreateGC = xsCreateGC;
    pScreen->ResolveColor = xsResolveColor;
    pScreen->UnrealizeCursor = xsUnrealizeCursor;
    pScreen->CreateColormap = xsCreateColormap;
    pScreen->DestroyColormap = xsDestroyColormap;
    pScreen->StoreColors = xsStoreColors;
    pScreen->InstallColormap = xsInstallColormap;
    pScreen->UninstallColormap = xsUninstallColormap;
    pScreen->ListInstalledColormaps = xsListInstalledColormaps;
    pScreen->BitmapToRegion = xsBitmapToRegion;
    return TRUE;
}

// Builds on xscreenInit and then makes an 8-bit visual the root's. The TrueColor visuals stay
// available at their own depths.
Bool xscreenInitPseudoColor(ScreenPtr pScreen, int argc, char** argv) {
    if (!xscreenInit(pScreen, argc, argv)) return FALSE;
    VisualPtr visuals = static_cast<VisualPtr>(realloc(pScreen->visuals, 3 * sizeof(VisualRec)));
    if (!visuals) return FALSE;
    // Stored at once, because realloc may have moved the array and the old pointer is then dead.
    pScreen->visuals = visuals;
    VisualRec& pseudo = visuals[2];
    // The element realloc added holds garbage, so it is cleared before the fields that matter are
    // set; the masks and offsets stay 0.
    pseudo = VisualRec{};
    pseudo.vid = 0x23;
    pseudo.c_class = PseudoColor;
    pseudo.bitsPerRGBValue = 8;
    pseudo.ColormapEntries = 256;
    pseudo.nplanes = 8;
    pScreen->numVisuals = 3;
    DepthRec& d8 = pScreen->allowedDepths[2];
    d8.vids = static_cast<VisualID*>(malloc(sizeof(VisualID)));
    if (!d8.vids) return FALSE;
    d8.vids[0] = pseudo.vid;
    d8.numVids = 1;
    pScreen->rootDepth = 8;
    pScreen->rootVisual = pseudo.vid;
    // Only starting values: xscreenCreateDefaultColormap replaces both with the pixels the
    // colormap really hands out.
    pScreen->whitePixel = 1;
    pScreen->blackPixel = 0;
    return TRUE;
}

// Needs a screen whose rootVisual names one of its visuals, and otherwise returns FALSE before
// making anything.
Bool xscreenCreateDefaultColormap(ScreenPtr pScreen) {
    VisualPtr root = nullptr;
    for (int i = 0; i < pScreen->numVisuals; i++)
        if (pScreen->visuals[i].vid == pScreen->rootVisual) root = &pScreen->visuals[i];
    if (!root) return FALSE;
    pScreen->defColormap = FakeClientID(0);
    ColormapPtr cmap = nullptr;
    if (CreateColormap(pScreen->defColormap, pScreen, root, &cmap, AllocNone, 0) != Success) return FALSE;
    unsigned short ones = 0xFFFF, zero = 0;
    unsigned short r = ones, g = ones, b = ones;
    Pixel wp = Pixel(pScreen->whitePixel), bp = Pixel(pScreen->blackPixel);
    if (AllocColor(cmap, &r, &g, &b, &wp, 0) != Success) return FALSE;
    // AllocColor writes the colour it really gave back into r, g and b, so they must be set afresh
    // before black is asked for.
    r = g = b = zero;
    if (AllocColor(cmap, &r, &g, &b, &bp, 0) != Success) return FALSE;
    pScreen->whitePixel = wp;
    pScreen->blackPixel = bp;
    pScreen->InstallColormap(cmap);
    return TRUE;
}

ScreenPtr xscreenAddScreen(Bool (*init)(ScreenPtr, int, char**)) {
    if (screenInfo.numScreens >= MAXSCREENS) return nullptr;
    // The pixmap formats and padding rows the server's start-up sets.
    static const PixmapFormatRec formats[] = {{1, 1, 32}, {4, 8, 32}, {8, 8, 32}, {24, 32, 32}, {32, 32, 32}};
    screenInfo.imageByteOrder = 0;
    screenInfo.bitmapScanlineUnit = 32;
    screenInfo.bitmapScanlinePad = 32;
    screenInfo.bitmapBitOrder = 0;
    screenInfo.numPixmapFormats = 5;
    for (int i = 0; i < 5; i++) {
        screenInfo.formats[i] = formats[i];
        PaddingInfo& row = PixmapWidthPaddingInfo[formats[i].depth];
        // The number of pixels in one 32-bit unit, from which the row's rounding values follow.
        // Depth 1 has 32, giving 31 and shift 5; depth 8 has 4, giving 3 and 2; depth 24 has 1,
        // giving 0 and 0. The third value is 2 throughout, for 4 bytes.
        const int perPad = formats[i].scanlinePad / formats[i].bitsPerPixel;
        row = PaddingInfo{perPad - 1, __builtin_ctz(unsigned(perPad)), __builtin_ctz(formats[i].scanlinePad / 8u), 0, 0,
                          formats[i].bitsPerPixel};
    }
    // Zeroed so that procedures the init does not set are null, which xscreenRemoveScreen relies
    // on when it tests CloseScreen.
    ScreenPtr pScreen = static_cast<ScreenPtr>(calloc(1, sizeof(ScreenRec)));
    if (!pScreen) return nullptr;
    dixInitScreenSpecificPrivates(pScreen);
    if (!dixAllocatePrivates(&pScreen->devPrivates, PRIVATE_SCREEN)) {
        free(pScreen);
        return nullptr;
    }
    pScreen->myNum = screenInfo.numScreens;
    // An empty xorg_list points at itself, so the zeroed memory is not yet a valid list and
    // walking it would follow a null pointer.
    for (xorg_list* l : {&pScreen->pixmap_dirty_list, &pScreen->unattached_list, &pScreen->unattached_head,
                         &pScreen->output_slave_list, &pScreen->output_head, &pScreen->offload_slave_list,
                         &pScreen->offload_head})
        xorg_list_init(l);
    // Published before init runs, so code called from there can already find the screen by its
    // number.
    screenInfo.screens[screenInfo.numScreens++] = pScreen;
    if (!init(pScreen, 0, nullptr)) {
        // The slot is given back before the record is freed, so screenInfo never keeps a pointer
        // to a dead screen.
        screenInfo.screens[--screenInfo.numScreens] = nullptr;
        dixFreePrivates(pScreen->devPrivates, PRIVATE_SCREEN);
        free(pScreen);
        return nullptr;
    }
    // These make pixmaps and GCs through the procedures init has just installed, so they cannot
    // come earlier. After a failure here the full removal runs, since init has succeeded and
    // CloseScreen has work to do.
    if (!CreateScratchPixmapsForScreen(pScreen) || !CreateGCperDepth(pScreen->myNum) ||
        !CreateDefaultStipple(pScreen->myNum)) {
        xscreenRemoveScreen(pScreen);
        return nullptr;
    }
    return pScreen;
}

void xscreenRemoveScreen(ScreenPtr pScreen) {
    // The per-screen objects go first because releasing them calls the screen's own procedures;
    // CloseScreen then frees the depths and visuals.
    FreeScratchPixmapsForScreen(pScreen);
    FreeGCperDepth(pScreen->myNum);
    FreeDefaultStipple(pScreen->myNum);
    if (pScreen->CloseScreen) pScreen->CloseScreen(pScreen);
    screenInfo.screens[pScreen->myNum] = nullptr;
    // The next screen takes slot numScreens, so screens must be removed in the reverse of the
    // order they were added, or that slot would still be in use.
    screenInfo.numScreens--;
    dixFreePrivates(pScreen->devPrivates, PRIVATE_SCREEN);
    free(pScreen);
}

}  // namespace qortest
