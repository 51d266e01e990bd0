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

// Bytes of each value-list field, by bit; the dash list (bit 21) is counted apart.
constexpr uint8_t kFieldBytes[GCLastBit + 1] = {
    1, 4, 4, 4,  // function, plane mask, foreground, background
    2, 1, 1, 1,  // line width, line, cap, join style
    1, 1, 5, 4,  // fill style, fill rule, tile (a skipped byte + id), stipple
    2, 2, 4, 1,  // tile/stipple origin x, y, font, subwindow mode
    1, 2, 2, 4,  // graphics exposures, clip origin x, y, clip mask
    2, 0, 1,     // dash offset, dash list, arc mode
};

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

bool unpackGC(WireCursor* in, uint32_t mask, CARD32 values[GCLastBit + 1], uint32_t* outMask) {
    int n = 0;
    for (int bit = 0; bit <= GCLastBit; bit++) {
        if (!(mask & (1u << bit))) continue;
        if (bit == 21) {  // the dash list: setDashes reads it
            uint16_t count = 0;
            if (!in->u16(&count) || !in->skip(count)) return false;
            continue;
        }
        uint32_t v = 0;
        switch (kFieldBytes[bit]) {
            case 1: {
                uint8_t b = 0;
                if (!in->u8(&b)) return false;
                v = b;
                break;
            }
            case 2: {
                uint16_t w = 0;
                if (!in->u16(&w)) return false;
                v = w;
                break;
            }
            case 5:
                if (!in->skip(1) || !in->u32(&v)) return false;
                break;
            default:
                if (!in->u32(&v)) return false;
                break;
        }
        values[n++] = v;
    }
    *outMask = mask & kGCValueBits;
    return true;
}

void setDashes(GCPtr pGC, uint32_t mask, WireCursor list) {
    if (!(mask & GCDashList)) return;
    for (int bit = 0; bit < 21; bit++)
        if ((mask & (1u << bit)) && !list.skip(kFieldBytes[bit])) return;
    uint16_t n = 0;
    const uint8_t* dashes = nullptr;
    if (!list.u16(&n) || !list.bytes(&dashes, n) || n == 0) return;
    for (uint16_t i = 0; i < n; i++)
        if (dashes[i] == 0) return;  // a GC's dash list never holds a zero
    const size_t total = (n & 1) ? 2 * size_t(n) : size_t(n);
    auto* dash = static_cast<unsigned char*>(malloc(total));
    if (!dash) return;
    for (size_t i = 0; i < total; i++) dash[i] = dashes[i % n];
    pGC->serialNumber |= GC_CHANGE_SERIAL_BIT;
    if (pGC->dash != DefaultDash) free(pGC->dash);
    pGC->dash = dash;
    pGC->numInDashList = uint16_t(total);
    pGC->stateChanges |= GCDashList;
    pGC->funcs->ChangeGC(pGC, GCDashList);
}

int setGCValuesEx(ClientPtr client, GCPtr pGC, uint32_t mask, WireCursor tail) {
    if (!(mask & kGCClipRectangles)) return Success;
    if (tail.remaining() == 1) {
        ChangeGCVal none;
        none.ptr = nullptr;
        (void)ChangeGC(client, pGC, GCClipMask, &none);
        return Success;
    }
    const size_t n = tail.remaining() / 8;
    auto* rects = static_cast<xRectangle*>(malloc((n ? n : 1) * sizeof(xRectangle)));
    if (!rects) return BadAlloc;
    for (size_t i = 0; i < n; i++) {
        int16_t x1 = 0, y1 = 0;
        uint16_t x2 = 0, y2 = 0;
        (void)(tail.i16(&x1) && tail.i16(&y1) && tail.u16(&x2) && tail.u16(&y2));
        rects[i] = {x1, y1, uint16_t(x2 - uint16_t(x1)), uint16_t(y2 - uint16_t(y1))};
    }
    pGC->serialNumber |= GC_CHANGE_SERIAL_BIT;
    pGC->stateChanges |= GCClipXOrigin | GCClipYOrigin;
    pGC->funcs->ChangeClip(pGC, CT_UNSORTED, rects, int(n));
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
    const WireCursor list = in;
    CARD32 values[GCLastBit + 1] = {};
    uint32_t valueMask = 0;
    if (!unpackGC(&in, mask, values, &valueMask)) return BadLength;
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
    else if (valueMask)
        error = ChangeGCXIDs(client, pGC, valueMask, values);
    if (error != Success) {
        if (!pGC->tileIsPixel && !pGC->tile.pixmap) pGC->tileIsPixel = TRUE;
        FreeGC(pGC, 0);
        return error;
    }
    if (!AddResource(id, RT_GC, pGC)) return BadAlloc;
    setDashes(pGC, mask, list);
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
    const WireCursor list = in;
    CARD32 values[GCLastBit + 1] = {};
    uint32_t valueMask = 0;
    if (!unpackGC(&in, mask, values, &valueMask)) return BadLength;
    if (int rc = ChangeGCXIDs(client, pGC, valueMask, values)) return rc;
    setDashes(pGC, mask, list);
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
