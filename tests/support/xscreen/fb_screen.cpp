/*
 * Builds a software-rendered screen on the plain framebuffer layer and pixmaps whose memory
 * borders on inaccessible pages. Adding a screen stores the options, then registers it with an
 * init callback that fills the screen's procedure table and only afterwards starts the optional
 * picture and damage layers. The options, the pixel buffer and the pixmap count are file-wide
 * variables, so they serve one screen at a time. The buffer outlives the screen's pixmap and is
 * freed after the screen is removed.
 */
#include "support/xscreen/fb_screen.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "support/xscreen/xscreen.h"
#include "xserver/fb/fb.h"
#include "xserver/include/picturestr.h"
#include "xserver/include/damage.h"
#include "xserver/mi/mi.h"

namespace qortest {

namespace {

// The init callback's signature is fixed and carries no options, so fbScreenAdd leaves them here
// before registering the screen.
FbScreenOptions nextOptions;
int livePixmaps = 0;
void* frameBuffer = nullptr;  // the screen pixmap's pixels, as the device layer owns them

void noDestroyColormap(ColormapPtr) {}
void noStoreColors(ColormapPtr, int, xColorItem*) {}

// Counting over the framebuffer's pixmap procedures, the way a layer wraps them.
PixmapPtr countCreatePixmap(ScreenPtr pScreen, int width, int height, int depth, unsigned usage_hint) {
    PixmapPtr p = fbCreatePixmap(pScreen, width, height, depth, usage_hint);
    if (p) livePixmaps++;
    return p;
}
Bool countDestroyPixmap(PixmapPtr p) {
    // Tested before the call below, which may free the record. With two references the first
    // destroy leaves the count alone and the second lowers it.
    if (p->refcnt == 1) livePixmaps--;
    return fbDestroyPixmap(p);
}

Bool addDepth16(ScreenPtr pScreen) {
    PixmapFormatRec& f = screenInfo.formats[screenInfo.numPixmapFormats++];
    f = PixmapFormatRec{16, 16, 32};
    // Two 16-bit pixels fill a 4-byte unit, so a row rounds up by one pixel, halves, then
    // multiplies by 4: width 3 gives (3 + 1) / 2 = 2 units, or 8 bytes.
    PixmapWidthPaddingInfo[16] = PaddingInfo{1, 1, 2, 0, 0, 16};
    DepthPtr depths = static_cast<DepthPtr>(realloc(pScreen->allowedDepths, sizeof(DepthRec) * (pScreen->numDepths + 1)));
    if (!depths) return FALSE;
    // Stored only after realloc succeeded; on failure the screen keeps its old list.
    pScreen->allowedDepths = depths;
    depths[pScreen->numDepths++] = DepthRec{16, 0, nullptr};
    return TRUE;
}

}  // namespace

int& fbScreenPixmaps() { return livePixmaps; }

Bool fbScreenInit(ScreenPtr pScreen, int argc, char** argv) {
    // The record, visuals and window management of the stand-in screen.
    if (!xscreenInit(pScreen, argc, argv)) return FALSE;
    // This table is global and outlives a screen, so an entry left by an earlier depth-16 screen
    // is cleared first.
    PixmapWidthPaddingInfo[16] = PaddingInfo{};
    if (nextOptions.depth16 && !addDepth16(pScreen)) return FALSE;
    if (!fbAllocatePrivates(pScreen)) return FALSE;
    pScreen->QueryBestSize = fbQueryBestSize;
    pScreen->CreateWindow = fbCreateWindow;
    pScreen->GetSpans = fbGetSpans;
    pScreen->CopyWindow = fbCopyWindow;
    pScreen->DestroyWindow = fbDestroyWindow;
    pScreen->PositionWindow = fbPositionWindow;
    pScreen->ChangeWindowAttributes = fbChangeWindowAttributes;
    pScreen->RealizeWindow = fbRealizeWindow;
    pScreen->UnrealizeWindow = fbUnrealizeWindow;
    pScreen->CreatePixmap = countCreatePixmap;
    pScreen->DestroyPixmap = countDestroyPixmap;
    pScreen->RealizeFont = fbRealizeFont;
    pScreen->UnrealizeFont = fbUnrealizeFont;
    pScreen->CreateGC = fbCreateGC;
    pScreen->BitmapToRegion = fbPixmapToRegion;
    pScreen->GetImage = fbGetImage;
    pScreen->GetWindowPixmap = _fbGetWindowPixmap;
    pScreen->SetWindowPixmap = _fbSetWindowPixmap;
    pScreen->CreateColormap = fbInitializeColormap;
    pScreen->DestroyColormap = noDestroyColormap;
    pScreen->InstallColormap = fbInstallColormap;
    pScreen->UninstallColormap = fbUninstallColormap;
    pScreen->ListInstalledColormaps = fbListInstalledColormaps;
    pScreen->StoreColors = noStoreColors;
    pScreen->ResolveColor = fbResolveColor;
    if (!dixRegisterPrivateKey(&micmapScrPrivateKeyRec, PRIVATE_SCREEN, 0)) return FALSE;
    // The zero-line bias the device screen sets (octants 3, 4, 6 and 7).
    if (!dixRegisterPrivateKey(&miZeroLineScreenKeyRec, PRIVATE_SCREEN, 0)) return FALSE;
    // The value sits in the pointer itself, one bit per octant: 8 + 16 + 64 + 128 = 216. The key
    // must be registered before it is set.
    dixSetPrivate(&pScreen->devPrivates, &miZeroLineScreenKeyRec, reinterpret_cast<void*>(uintptr_t{216}));
    // The machine-independent pixmap and window procedures, as the device screen
    // installs them; the screen pixmap is made over a frame buffer of our own.
    const int paddedBytes = miPaddedBytesPerLine(pScreen->width, pScreen->rootDepth);
    frameBuffer = calloc(size_t(paddedBytes) * size_t(pScreen->height), 1);
    miScreenInitParmsPtr parms = static_cast<miScreenInitParmsPtr>(malloc(sizeof(miScreenInitParmsRec)));
    if (!frameBuffer || !parms) {
        // Only the parameters are freed here; fbScreenAdd frees the frame buffer when init fails.
        free(parms);
        return FALSE;
    }
    parms->pbits = frameBuffer;
    // The row length goes back from bytes to pixels, padding included: 4096 bytes at 32 bits per
    // pixel give 1024.
    parms->width = paddedBytes * 8 / PixmapWidthPaddingInfo[pScreen->rootDepth].bitsPerPixel;
    // A temporary use of devPrivate: miCreateScreenResources reads the parameters from it, frees
    // them and puts the screen pixmap there.
    pScreen->devPrivate = parms;
    pScreen->ModifyPixmapHeader = miModifyPixmapHeader;
    pScreen->CreateScreenResources = miCreateScreenResources;
    pScreen->GetScreenPixmap = miGetScreenPixmap;
    pScreen->SetScreenPixmap = miSetScreenPixmap;
    pScreen->ValidateTree = miValidateTree;
    pScreen->PostValidateTree = nullptr;
    pScreen->WindowExposures = miWindowExposures;
    pScreen->ClearToBackground = miClearToBackground;
    pScreen->PaintWindow = miPaintWindow;
    pScreen->MarkWindow = miMarkWindow;
    pScreen->MarkOverlappedWindows = miMarkOverlappedWindows;
    pScreen->GetLayerWindow = miGetLayerWindow;
    pScreen->MoveWindow = miMoveWindow;
    pScreen->ResizeWindow = miResizeWindow;
    pScreen->SetShape = miSetShape;
    pScreen->ChangeBorderWidth = miChangeBorderWidth;
    pScreen->XYToWindow = miXYToWindow;
    pScreen->HandleExposures = miHandleValidateExposures;
    pScreen->MarkUnrealizedWindow = miMarkUnrealizedWindow;
    pScreen->ClipNotify = nullptr;
    pScreen->RestackWindow = nullptr;
    pScreen->CloseScreen = fbCloseScreen;
    // The hook sees the full procedure table before any layer wraps it. Pictures come before
    // damage because damage wraps the picture procedures only if they already exist.
    if (nextOptions.beforeLayers) nextOptions.beforeLayers(pScreen);
    if (nextOptions.pictures && !PictureInit(pScreen)) return FALSE;
    if (nextOptions.damage && !DamageSetup(pScreen)) return FALSE;
    return TRUE;
}

ScreenPtr fbScreenAdd(const FbScreenOptions& options) {
    nextOptions = options;
    livePixmaps = 0;
    ScreenPtr pScreen = xscreenAddScreen(fbScreenInit);
    if (!pScreen) {
        // Init may have failed before or after allocating the buffer; freeing null does nothing.
        free(frameBuffer);
        frameBuffer = nullptr;
        return nullptr;
    }
    // The screen pixmap, as the screen's resources make it; the framebuffer's close
    // procedure frees it (not counted among the pixmaps a test must give back).
    if (!options.deferScreenResources) {
        if (!pScreen->CreateScreenResources(pScreen)) {
            fbScreenRemove(pScreen);
            return nullptr;
        }
        // Creating the screen pixmap went through countCreatePixmap, so this takes the count from
        // 1 back to 0.
        livePixmaps--;
    }
    return pScreen;
}

void fbScreenRemove(ScreenPtr pScreen) {
    // The screen goes first, since its pixmap still points into the buffer.
    xscreenRemoveScreen(pScreen);
    free(frameBuffer);
    frameBuffer = nullptr;
}

GuardedPixmap::GuardedPixmap(ScreenPtr pScreen, int width, int height, int depth, bool guardBefore, uint8_t fill) {
    const int bpp = PixmapWidthPaddingInfo[depth].bitsPerPixel;
    // Rows are rounded up to whole 32-bit units: 17 pixels at 8 bits are 136 bits, so 5 units or
    // 20 bytes.
    const size_t stride = ((size_t(width) * size_t(bpp) + 31) / 32) * 4;
    const size_t bytes = stride * size_t(height);
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t dataPages = (bytes + page - 1) / page;
    // The two extra pages are the guards, one on each side of the data pages.
    mapBytes_ = (dataPages + 2) * page;
    void* map = mmap(nullptr, mapBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return;
    map_ = map;
    char* base = static_cast<char*>(map);
    mprotect(base, page, PROT_NONE);
    mprotect(base + (dataPages + 1) * page, page, PROT_NONE);
    // The pixels touch just one guard. With 4096-byte pages and 100 bytes of data, they start at
    // offset 4096 against the front guard, or at 8092 so that they end at the rear guard at 8192.
    // An overrun on the other side can land in the page's unused part without faulting.
    char* data = guardBefore ? base + page : base + (dataPages + 1) * page - bytes;
    memset(data, fill, bytes);
    // Made with zero size so that the header can then be pointed at the mapping, with its own size
    // and stride.
    pixmap_ = pScreen->CreatePixmap(pScreen, 0, 0, depth, 0);
    if (!pixmap_) return;
    pixmap_->drawable.width = uint16_t(width);
    pixmap_->drawable.height = uint16_t(height);
    pixmap_->devKind = int(stride);
    pixmap_->devPrivate = data;
}

GuardedPixmap::~GuardedPixmap() {
    if (pixmap_) {
        pixmap_->devPrivate = nullptr;  // the memory is the mapping's
        pixmap_->drawable.pScreen->DestroyPixmap(pixmap_);
    }
    if (map_) munmap(map_, mapBytes_);
}

}  // namespace qortest
