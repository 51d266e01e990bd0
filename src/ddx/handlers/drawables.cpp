#include "ddx/handlers/drawables.h"

#include <cstdlib>
#include <mutex>

#include "ddx/handlers/client.h"
#include "engine/plova_request.h"
#include "ddx/screen.h"
#include "ddx/wm_glue.h"
#include "engine/desktop.h"
#include "xserver/include/ddx_hooks.h"
#include "xserver/include/dix.h"
#include "xserver/include/dixstruct.h"
#include "xserver/include/pixbudget.h"
#include "xserver/include/regionstr.h"
#include "xserver/include/resource.h"
#include "xserver/include/window.h"
#include "xserver/include/windowstr.h"

namespace {

void* (*frameAlloc)(size_t, size_t) = nullptr;

constexpr int kMaxPixmapSide = 32767;

ScreenPtr theScreen() { return screenInfo.numScreens > 0 ? screenInfo.screens[0] : nullptr; }

bool isPixmapDepth(int depth) {
    for (int i = 0; i < screenInfo.numPixmapFormats; i++)
        if (screenInfo.formats[i].depth == depth) return true;
    return false;
}

bool isScreenDepth(ScreenPtr pScreen, int depth) {
    for (int i = 0; i < pScreen->numDepths; i++)
        if (pScreen->allowedDepths[i].depth == depth) return true;
    return false;
}

// Kind 1: a pixmap.  An id that is not a legal new id is accepted and ignored.
int createPixmap(ClientPtr client, XID id, int width, int height, int depth) {
    if (!LegalNewID(id, client)) return Success;
    ScreenPtr pScreen = theScreen();
    // Only the depths of the screen's pixmap formats: the framebuffer sizes rows from
    // the depth's padding entry, which other depths do not have.
    if (!pScreen || !isPixmapDepth(depth)) {
        client->errorValue = XID(depth);
        return BadValue;
    }
    // As in X: an empty pixmap, or one past the 16-bit signed coordinates that
    // bounding boxes use, is a bad value.
    if (width <= 0 || height <= 0 || width > kMaxPixmapSide || height > kMaxPixmapSide) {
        client->errorValue = XID(width <= 0 || width > kMaxPixmapSide ? width : height);
        return BadValue;
    }
    PixmapPtr pPixmap = pScreen->CreatePixmap(pScreen, width, height, depth, 0);
    if (!pPixmap) return BadAlloc;
    pPixmap->drawable.serialNumber = NEXT_SERIAL_NUMBER();
    pPixmap->drawable.id = id;
    // A failed registration has already destroyed the pixmap through its delete
    // function.
    if (!AddResource(id, RT_PIXMAP, pPixmap)) return BadAlloc;
    return Success;
}

// The padded bytes of a root row of `width` pixels at depth 24, in 64 bits.
uint64_t rootRowBytes(uint64_t width) {
    const PaddingInfo& f = PixmapWidthPaddingInfo[24];
    if (f.notPower2)
        return ((width * uint64_t(f.bytesPerPixel) + uint64_t(f.bytesPerPixel)) >> f.padBytesLog2) << f.padBytesLog2;
    return ((width + uint64_t(f.padRoundUp)) >> f.padPixelsLog2) << f.padBytesLog2;
}

// Kind 0: names and sizes the root, once per server generation.  The size is checked
// and the new frame buffer allocated before anything changes, so that a refused or
// failed request leaves the old root drawing into the old buffer.
int nameRoot(ClientPtr client, XID id, int width, int height) {
    ScreenPtr pScreen = theScreen();
    WindowPtr root = pScreen ? pScreen->root : nullptr;
    if (!root) return BadImplementation;
    if (root->drawable.id != 0) return Success;
    // The name must be a fresh id: 0 would leave the root unnamed (and a later name
    // would register it twice), an id in use would stand for two resources.
    if (id == 0 || !LegalNewID(id, client)) {
        client->errorValue = id;
        return BadIDChoice;
    }

    const PaddingInfo& f = PixmapWidthPaddingInfo[24];
    const uint64_t rowBytes = f.bitsPerPixel > 0 ? rootRowBytes(uint64_t(width)) : 0;
    // Sizes are computed in 64 bits; a size the framebuffer cannot make a pixmap of,
    // or an empty one, is refused.
    const bool widthBad = width <= 0 || rowBytes == 0 || rowBytes > kFrameBufferMaxStride;
    if (widthBad || height <= 0 || height > kFrameBufferMaxHeight) {
        client->errorValue = XID(widthBad ? width : height);
        return BadValue;
    }
    const uint64_t frameBytes = rowBytes * uint64_t(height);
    auto* memory = static_cast<unsigned char*>(frameAlloc ? frameAlloc(1, size_t(frameBytes))
                                                          : calloc(1, size_t(frameBytes)));
    if (!memory) return BadAlloc;

    pScreen->width = int16_t(width);
    pScreen->height = int16_t(height);
    root->drawable.width = uint16_t(width);
    root->drawable.height = uint16_t(height);
    if (root->optional) {
        root->optional->colormap = pScreen->defColormap;
        root->optional->visual = pScreen->rootVisual;
    }
    BoxRec box = {0, 0, int16_t(width), int16_t(height)};
    RegionReset(&root->clipList, &box);
    RegionReset(&root->borderClip, &box);
    RegionReset(&root->winSize, &box);
    RegionReset(&root->borderSize, &box);
    root->drawable.serialNumber = NEXT_SERIAL_NUMBER();

    unsigned char* old = nullptr;
    {
        std::lock_guard<std::mutex> lock(iPadScreen.mutex);
        iPadScreen.width = width;
        iPadScreen.height = height;
        iPadScreen.paddedBytesWidth = int(rowBytes);
        iPadScreen.bitsPerPixel = f.bitsPerPixel;
        iPadScreen.paddedWidth =
            f.bitsPerPixel < 8 ? int(rowBytes * 8) : int(rowBytes / uint64_t(f.bitsPerPixel / 8));
        iPadScreen.sizeInBytes = frameBytes;
        old = iPadScreen.pfbMemory;
        iPadScreen.pfbMemory = memory;
    }
    PixmapPtr screenPixmap = pScreen->GetScreenPixmap(pScreen);
    pScreen->ModifyPixmapHeader(screenPixmap, width, height, screenPixmap->drawable.depth,
                                screenPixmap->drawable.bitsPerPixel, int(rowBytes), memory);
    pScreen->SetWindowPixmap(root, screenPixmap);
    free(old);
    PixmapBudgetSetScreen(frameBytes);

    root->drawable.id = id;
    root->mapped = FALSE;
    root->realized = FALSE;
    MapWindow(root, client);
    // Windows made before the root was named were clipped to the old screen: their
    // sizes and clip lists are computed again against the new one, or drawing into
    // them (their exposures first) would reach past the new frame buffer.
    if (root->firstChild) resizeRootRegions(pScreen, root);
    xdt.allow_to_follow_pointer = 1;
    return AddResource(id, RT_WINDOW, root) ? Success : BadAlloc;
}

}  // namespace

void plovaSetFrameBufferAlloc(void* (*alloc)(size_t, size_t)) { frameAlloc = alloc; }

void setDashes(GCPtr pGC, const PlovaGCValues& values) {
    const uint16_t n = values.dashCount;
    if (!values.hasDashes || n == 0) return;
    for (uint16_t i = 0; i < n; i++)
        if (values.dashes[i] == 0) return;  // a GC's dash list never holds a zero
    const size_t total = (n & 1) ? 2 * size_t(n) : size_t(n);
    auto* dash = static_cast<unsigned char*>(malloc(total));
    if (!dash) return;
    for (size_t i = 0; i < total; i++) dash[i] = values.dashes[i % n];
    pGC->serialNumber |= GC_CHANGE_SERIAL_BIT;
    if (pGC->dash != DefaultDash) free(pGC->dash);
    pGC->dash = dash;
    pGC->numInDashList = uint16_t(total);
    pGC->stateChanges |= GCDashList;
    pGC->funcs->ChangeGC(pGC, GCDashList);
}

int setGCValuesEx(ClientPtr client, GCPtr pGC, uint32_t mask, WireCursor tail) {
    if (!(mask & kGCClipRectangles)) return Success;
    PlovaBoxList boxes = plovaBoxList(tail);
    if (boxes.none) {
        ChangeGCVal none;
        none.ptr = nullptr;
        (void)ChangeGC(client, pGC, GCClipMask, &none);
        return Success;
    }
    const size_t n = boxes.count;
    auto* rects = static_cast<xRectangle*>(malloc((n ? n : 1) * sizeof(xRectangle)));
    if (!rects) return BadAlloc;
    for (size_t i = 0; i < n; i++) {
        PlovaRect r;
        (void)plovaReadBox(&boxes.boxes, &r);
        rects[i] = {r.x, r.y, r.width, r.height};
    }
    pGC->serialNumber |= GC_CHANGE_SERIAL_BIT;
    pGC->stateChanges |= GCClipXOrigin | GCClipYOrigin;
    // Handed on as YX-banded: the region code checks that and sorts and merges a list
    // that is not, so a client that clips to a region's own boxes skips the sort.
    pGC->funcs->ChangeClip(pGC, CT_YXBANDED, rects, int(n));
    pGC->funcs->ChangeGC(pGC, GCClipXOrigin | GCClipYOrigin | GCClipMask);
    return Success;
}

PLOVA_HANDLER(plCreateDrawable) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 14, &in)) return rc;
    uint32_t id = 0;
    uint8_t kind = 0, depth = 0;
    int16_t x = 0, y = 0;
    uint16_t width = 0, height = 0;
    (void)(in.u32(&id) && in.u8(&kind) && in.i16(&x) && in.i16(&y) && in.u16(&width) && in.u16(&height) &&
           in.u8(&depth));
    ClientPtr client = nullptr;
    if (int rc = plovaClient(id, &client)) return rc;
    switch (kind) {
        case 0: return nameRoot(client, id, width, height);
        case 1: return createPixmap(client, id, width, height, depth);
        default: client->errorValue = kind; return BadValue;
    }
}

PLOVA_HANDLER(plDestroyDrawable) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 4, &in)) return rc;
    uint32_t id = 0;
    (void)in.u32(&id);
    ClientPtr client = nullptr;
    if (int rc = plovaClient(id, &client)) return rc;
    DrawablePtr pDraw = nullptr;
    if (int rc = dixLookupDrawable(&pDraw, id, client, M_ANY, DixDestroyAccess)) return rc;
    // The root stays, as in X: the screen's windows and procedures rely on it.
    if (pDraw->type != DRAWABLE_PIXMAP && !reinterpret_cast<WindowPtr>(pDraw)->parent) return Success;
    FreeResource(id, 0);
    return Success;
}

PLOVA_HANDLER(plCreateGC) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 9, &in)) return rc;
    uint32_t id = 0, mask = 0;
    uint8_t depth = 0;
    (void)(in.u32(&id) && in.u8(&depth) && in.u32(&mask));
    ClientPtr client = nullptr;
    if (int rc = plovaClient(id, &client)) return rc;
    PlovaGCValues values;
    if (!plovaDecodeGCValues(&in, mask, &values)) return BadLength;
    if (!LegalNewID(id, client)) {
        client->errorValue = id;
        return BadIDChoice;
    }
    // The depths of the screen are those with a per-depth scratch pixmap.
    ScreenPtr pScreen = theScreen();
    if (!pScreen || !isScreenDepth(pScreen, depth)) {
        client->errorValue = depth;
        return BadValue;
    }
    GCPtr pGC = NewGCObject(pScreen, depth);
    if (!pGC) return BadAlloc;
    pGC->serialNumber = GC_CHANGE_SERIAL_BIT;
    pGC->stateChanges = GCAllBits;
    // Without a foreground the tile is the default pixel; with one, ChangeGC makes the
    // foreground the tile pixel.
    pGC->tileIsPixel = (mask & GCForeground) ? FALSE : TRUE;
    int error = Success;
    if (!pScreen->CreateGC(pGC))
        error = BadAlloc;
    else if (values.valueMask)
        error = ChangeGCXIDs(client, pGC, values.valueMask, values.values);
    if (error != Success) {
        if (!pGC->tileIsPixel && !pGC->tile.pixmap) pGC->tileIsPixel = TRUE;
        FreeGC(pGC, 0);
        return error;
    }
    if (!AddResource(id, RT_GC, pGC)) return BadAlloc;
    setDashes(pGC, values);
    return setGCValuesEx(client, pGC, mask, in);
}

PLOVA_HANDLER(plChangeGC) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 8, &in)) return rc;
    uint32_t id = 0, mask = 0;
    (void)(in.u32(&id) && in.u32(&mask));
    ClientPtr client = nullptr;
    if (int rc = plovaClient(id, &client)) return rc;
    GCPtr pGC = nullptr;
    if (int rc = dixLookupGC(&pGC, id, client, DixSetAttrAccess)) return rc;
    PlovaGCValues values;
    if (!plovaDecodeGCValues(&in, mask, &values)) return BadLength;
    if (int rc = ChangeGCXIDs(client, pGC, values.valueMask, values.values)) return rc;
    setDashes(pGC, values);
    return setGCValuesEx(client, pGC, mask, in);
}

PLOVA_HANDLER(plDestroyGC) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 4, &in)) return rc;
    uint32_t id = 0;
    (void)in.u32(&id);
    ClientPtr client = nullptr;
    if (int rc = plovaClient(id, &client)) return rc;
    GCPtr pGC = nullptr;
    if (int rc = dixLookupGC(&pGC, id, client, DixDestroyAccess)) return rc;
    FreeResource(id, 0);
    return Success;
}
