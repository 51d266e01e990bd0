/*
 * Builds the embedded server's screen from the size stored in iPadScreen and tears it down again.
 * linuxScreenInit drives the set-up: it sizes and allocates the frame buffer, declares visual
 * types in the miVisuals registry, converts them into the screen's depth and visual lists, then
 * fills the screen's procedure table and layers the window hooks, Damage, Composite and the
 * repaint over it. The order matters, because later steps read what earlier ones left in
 * iPadScreen, the registry or the screen record. The frame buffer pointer is published and freed
 * under iPadScreen.mutex.
 */
#include "ddx/screen.h"

#include <cstdlib>

#include "ddx/handlers/cursors.h"
#include "ddx/refresh.h"
#include "ddx/wm_glue.h"
#include "ddx/wm_props.h"
#include "engine/cmdline.h"
#include "input/wayland/xwayland.h"
#include "xserver/fb/fb.h"
#include "xserver/fb/fbpict.h"
#include "xserver/include/animcur.h"
#include "xserver/include/colormap.h"
#include "xserver/include/colormapst.h"
#include "xserver/include/compint.h"
#include "xserver/include/damage.h"
#include "xserver/include/dixstruct.h"
#include "xserver/include/pixbudget.h"
#include "xserver/include/picturestr.h"
#include "xserver/include/resource.h"
#include "xserver/mi/mi.h"

bool iPadFrameBufferInit() {
    const PaddingInfo& f = PixmapWidthPaddingInfo[24];
    if (f.bitsPerPixel <= 0) return false;
    if (iPadScreen.width < 0 || iPadScreen.height < 0) return false;
    const uint64_t width = uint64_t(iPadScreen.width);
    uint64_t rowBytes = 0;
    if (f.notPower2) {
        // Formats whose pixel size is not a power of two are padded in bytes. With 3 bytes per
        // pixel and padBytesLog2 2, a width of 5 gives (15 + 3) >> 2 << 2 = 16 bytes.
        rowBytes = ((width * uint64_t(f.bytesPerPixel) + uint64_t(f.bytesPerPixel)) >> f.padBytesLog2)
                   << f.padBytesLog2;
    } else {
        // Other formats are padded in whole pixels first and then turned into bytes. With 32-bit
        // pixels padded to 32 bits (padRoundUp 0, padPixelsLog2 0, padBytesLog2 2), a width of
        // 1024 gives 4096 bytes.
        rowBytes = ((width + uint64_t(f.padRoundUp)) >> f.padPixelsLog2) << f.padBytesLog2;
    }
    // This check has to come before the narrowing to int below. It also bounds the size: at 4
    // bytes per pixel the stride limit of 131071 bytes admits 32767 pixels a row.
    if (rowBytes > kFrameBufferMaxStride || iPadScreen.height > kFrameBufferMaxHeight) return false;
    const uint64_t size = rowBytes * uint64_t(iPadScreen.height);

    iPadScreen.paddedBytesWidth = int(rowBytes);
    iPadScreen.bitsPerPixel = f.bitsPerPixel;
    // The padded width is the stride counted in pixels: 4096 bytes at 32 bits per pixel are 1024.
    // installScreenGeometry hands it to the screen pixmap.
    iPadScreen.paddedWidth = f.bitsPerPixel < 8 ? int(rowBytes * 8) : int(rowBytes / uint64_t(f.bitsPerPixel / 8));
    if (iPadScreen.pfbMemory) {
        PixmapBudgetSetScreen(iPadScreen.sizeInBytes);
        return true;
    }
    // A screen of zero width or height still asks for one byte, so that a null result can only
    // mean that memory ran out.
    unsigned char* memory = static_cast<unsigned char*>(calloc(1, size ? size_t(size) : 1));
    if (!memory) return false;
    // Size and pointer are published under one lock, the same one linuxCloseScreen takes to free
    // the buffer.
    std::lock_guard<std::mutex> lock(iPadScreen.mutex);
    iPadScreen.sizeInBytes = size;
    iPadScreen.pfbMemory = memory;
    PixmapBudgetSetScreen(size);
    return true;
}

int iPadScreenMillimetres(int pixels, int dpi) {
    const int64_t r = dpi > 0 ? dpi : 100;
    // An inch is 25.4 mm, so the length is pixels * 254 / (r * 10); adding r * 5, half the
    // divisor, rounds it. For 1920 pixels at 96 dpi: (487680 + 480) / 960 = 508. The product is
    // formed in 64 bits so that a large pixel count cannot overflow it.
    return int((int64_t(pixels) * 254 + r * 5) / (r * 10));
}

Bool iPadSaveScreen(ScreenPtr, int) { return TRUE; }
Bool iPadRealizeCursor(DeviceIntPtr, ScreenPtr, CursorPtr) { return TRUE; }
// An animated cursor that goes releases the references it holds on its frames.
Bool iPadUnrealizeCursor(DeviceIntPtr, ScreenPtr pScreen, CursorPtr cursor) {
    // The frame references are dropped for screen 0 only, so a cursor unrealized on several
    // screens does not release them more than once.
    if (IsAnimCur(cursor) && pScreen->myNum == 0) {
        AnimCurPtr ac = GetAnimCur(cursor);
        for (int i = 0; i < ac->nelt; i++) FreeCursor(ac->elts[i].pCursor, 0);
        // With the count at zero, a second call for the same cursor finds no frames left to free.
        ac->nelt = 0;
    }
    return TRUE;
}

Bool linuxCloseScreen(ScreenPtr pScreen) {
    // Restoring the procedure saved by linuxScreenInit takes this function out of the chain, so
    // the call at the end reaches the layer below instead of coming back here.
    pScreen->CloseScreen = iPadScreen.closeScreen;
    cursorsReset();
    wmGlueCloseScreen(pScreen);
    // The next generation (after a reset, or the next session) reuses window ids.
    wmClearBackdropList();
    xwl_screen_close(pScreen);
    {
        std::lock_guard<std::mutex> lock(iPadScreen.mutex);
        free(iPadScreen.pfbMemory);
        // The null pointer makes the next iPadFrameBufferInit allocate a fresh zeroed buffer
        // instead of keeping a freed one.
        iPadScreen.pfbMemory = nullptr;
    }
    return pScreen->CloseScreen ? pScreen->CloseScreen(pScreen) : TRUE;
}

bool iPadDeclareVisualTypes() {
    if (!miSetVisualTypesAndMasks(24, (1 << TrueColor) | (1 << DirectColor), 8, TrueColor, 0xFF0000, 0xFF00, 0xFF))
        return false;
    // The registry is searched again for each format, so entries added by this loop count too and
    // two formats of the same depth produce one entry.
    for (int i = 0; i < screenInfo.numPixmapFormats; i++) {
        const int depth = screenInfo.formats[i].depth;
        bool declared = false;
        for (miVisualsPtr v = miVisuals; v && !declared; v = v->next) declared = v->depth == depth;
        // No class bits and a preferred class of -1: such a depth appears in the screen's depth
        // list but offers no visuals and can never become the root depth.
        if (!declared && !miSetVisualTypesAndMasks(depth, 0, 8, -1, 0, 0, 0)) return false;
    }
    return true;
}

namespace {

// Leaves miVisuals null, so emptying the registry again, as failSetUp does, is harmless.
void freeVisualRegistry() {
    while (miVisuals) {
        miVisualsPtr next = miVisuals->next;
        free(miVisuals);
        miVisuals = next;
    }
}

// Also works on a half-filled list: the array comes from calloc, so a depth that never got its id
// list holds null, which free ignores.
void freeDepths(DepthPtr depths, int count) {
    for (int i = 0; i < count; i++) free(depths[i].vids);
    free(depths);
}

}  // namespace

// Works in two passes over the registry. The first counts depths and class bits to size the
// arrays, the second fills them in the same order, so the indexes d and n stay within those
// counts.
bool iPadInitVisuals(ScreenPtr pScreen) {
    static constexpr int kClassOrder[] = {PseudoColor, GrayScale, StaticColor, TrueColor, DirectColor, StaticGray};
    int numDepths = 0, numVisuals = 0;
    for (miVisualsPtr v = miVisuals; v; v = v->next) {
        numDepths++;
        // Each class is one bit of the mask; a depth declared with TrueColor and DirectColor adds
        // 2.
        for (int cls : kClassOrder) numVisuals += (v->visuals >> cls) & 1;
    }
    // At least one element is requested, so a null result means failure even when the registry is
    // empty.
    DepthPtr depths = static_cast<DepthPtr>(calloc(size_t(numDepths ? numDepths : 1), sizeof(DepthRec)));
    VisualPtr visuals = static_cast<VisualPtr>(calloc(size_t(numVisuals ? numVisuals : 1), sizeof(VisualRec)));
    bool ok = depths && visuals;
    int d = 0, n = 0, rootDepth = 0;
    VisualID rootVisual = 0;
    for (miVisualsPtr v = miVisuals; ok && v; v = v->next, d++) {
        DepthRec& depth = depths[d];
        depth.depth = uint8_t(v->depth);
        int count = 0;
        for (int cls : kClassOrder) count += (v->visuals >> cls) & 1;
        // A depth without classes keeps the null list and zero count that calloc gave it.
        if (count) {
            depth.vids = static_cast<VisualID*>(calloc(size_t(count), sizeof(VisualID)));
            if (!depth.vids) {
                ok = false;
                break;
            }
        }
        for (int cls : kClassOrder) {
            if (!((v->visuals >> cls) & 1)) continue;
            VisualRec& visual = visuals[n++];
            visual.vid = FakeClientID(0);
            visual.c_class = int16_t(cls);
            visual.bitsPerRGBValue = int16_t(v->bitsPerRGB);
            visual.nplanes = int16_t(v->depth);
            const bool direct = cls == TrueColor || cls == DirectColor;
            // For the direct classes the entry count follows one colour component, not the whole
            // pixel: depth 24 gives (24 + 2) / 3 = 8 bits, hence 256 entries. For the other
            // classes depth 8 also gives 256.
            const int bits = direct ? (v->depth + 2) / 3 : v->depth;
            // The field is 16 bits and signed, so 15 bits or more are capped at 0x7FFF, because 1
            // << 15 would no longer fit.
            visual.ColormapEntries = int16_t(bits < 15 ? 1 << bits : 0x7FFF);
            if (direct) {
                visual.redMask = v->redMask;
                visual.greenMask = v->greenMask;
                visual.blueMask = v->blueMask;
                visual.offsetRed = maskShift(v->redMask);
                visual.offsetGreen = maskShift(v->greenMask);
                visual.offsetBlue = maskShift(v->blueMask);
            }
            // numVids starts at zero and serves as the write index, so it ends equal to the number
            // of ids allocated above.
            depth.vids[depth.numVids++] = visual.vid;
            // The first match wins, since a non-zero rootDepth blocks later ones. With the types
            // declared here that is the TrueColor visual of depth 24.
            if (!rootDepth && v->preferredCVC == cls) {
                rootDepth = v->depth;
                rootVisual = visual.vid;
            }
        }
    }
    freeVisualRegistry();
    // Nothing has been written to the screen yet, so a failure only has to free the local arrays.
    if (!ok || !rootDepth) {
        if (depths) freeDepths(depths, numDepths);
        free(visuals);
        return false;
    }
    // From here the screen record owns both arrays and the id lists inside the depths.
    pScreen->numDepths = int16_t(numDepths);
    pScreen->allowedDepths = depths;
    pScreen->numVisuals = int16_t(numVisuals);
    pScreen->visuals = visuals;
    pScreen->rootDepth = uint8_t(rootDepth);
    pScreen->rootVisual = rootVisual;
    return true;
}

// ---- linuxScreenInit -------------------------------------------------------------------

namespace {

// Empty procedures fill these slots because the server calls them without testing for null.
void noDestroyColormap(ColormapPtr) {}
void noStoreColors(ColormapPtr, int, xColorItem*) {}
void noBlockHandler(ScreenPtr, void*) {}
void noWakeupHandler(ScreenPtr, int) {}

// The generation in which Composite was last set up on a screen.
uint64_t compositeSetUpGeneration = 0;

// Step 3: the framebuffer's privates and procedures.  FALSE when a key cannot be
// registered or the bits per pixel are not a power of two.
bool installFramebuffer(ScreenPtr pScreen) {
    if (!fbAllocatePrivates(pScreen)) return false;
    pScreen->defColormap = FakeClientID(0);
    pScreen->QueryBestSize = fbQueryBestSize;
    pScreen->CreateWindow = fbCreateWindow;
    pScreen->DestroyWindow = fbDestroyWindow;
    pScreen->PositionWindow = fbPositionWindow;
    pScreen->ChangeWindowAttributes = fbChangeWindowAttributes;
    pScreen->RealizeWindow = fbRealizeWindow;
    pScreen->UnrealizeWindow = fbUnrealizeWindow;
    pScreen->CreatePixmap = fbCreatePixmap;
    pScreen->DestroyPixmap = fbDestroyPixmap;
    pScreen->RealizeFont = fbRealizeFont;
    pScreen->UnrealizeFont = fbUnrealizeFont;
    pScreen->CreateGC = fbCreateGC;
    pScreen->CreateColormap = fbInitializeColormap;
    pScreen->DestroyColormap = noDestroyColormap;
    pScreen->InstallColormap = fbInstallColormap;
    pScreen->UninstallColormap = fbUninstallColormap;
    pScreen->ListInstalledColormaps = fbListInstalledColormaps;
    pScreen->StoreColors = noStoreColors;
    pScreen->ResolveColor = fbResolveColor;
    pScreen->BitmapToRegion = fbPixmapToRegion;
    pScreen->GetImage = fbGetImage;
    pScreen->GetSpans = fbGetSpans;
    pScreen->CopyWindow = fbCopyWindow;
    pScreen->GetWindowPixmap = _fbGetWindowPixmap;
    pScreen->SetWindowPixmap = _fbSetWindowPixmap;
    const int bpp = iPadScreen.bitsPerPixel;
    // A power of two shares no bits with the number below it: 32 & 31 is 0, while 24 & 23 is 16
    // and is refused.
    return bpp > 0 && (bpp & (bpp - 1)) == 0;
}

// Step 5: geometry, the machine-independent procedures, the creation parameters of
// the screen pixmap.  FALSE when the parameters or the bias key cannot be had.
bool installScreenGeometry(ScreenPtr pScreen) {
    // Allocated before the screen is touched, so that both early failures leave it as it was.
    miScreenInitParmsPtr parms = static_cast<miScreenInitParmsPtr>(malloc(sizeof(miScreenInitParmsRec)));
    if (!parms) return false;
    if (!dixRegisterPrivateKey(&miZeroLineScreenKeyRec, PRIVATE_SCREEN, 0)) {
        free(parms);
        return false;
    }
    pScreen->width = int16_t(iPadScreen.width);
    pScreen->height = int16_t(iPadScreen.height);
    pScreen->mmWidth = int16_t(iPadScreenMillimetres(iPadScreen.width, monitorResolution));
    pScreen->mmHeight = int16_t(iPadScreenMillimetres(iPadScreen.height, monitorResolution));
    pScreen->minInstalledCmaps = 1;
    pScreen->maxInstalledCmaps = 1;
    pScreen->backingStoreSupport = NotUseful;
    pScreen->saveUnderSupport = NotUseful;
    pScreen->ModifyPixmapHeader = miModifyPixmapHeader;
    pScreen->CreateScreenResources = miCreateScreenResources;
    pScreen->GetScreenPixmap = miGetScreenPixmap;
    pScreen->SetScreenPixmap = miSetScreenPixmap;
    pScreen->CloseScreen = miCloseScreen;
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
    pScreen->BlockHandler = noBlockHandler;
    pScreen->WakeupHandler = noWakeupHandler;
    pScreen->SourceValidate = nullptr;
    pScreen->ClipNotify = nullptr;
    pScreen->RestackWindow = nullptr;
    pScreen->ReparentWindow = nullptr;
    // The bias itself is stored in the pointer-sized private, not an address, so there is nothing
    // to free for it.
    dixSetPrivate(&pScreen->devPrivates, &miZeroLineScreenKeyRec,
                  reinterpret_cast<void*>(uintptr_t{kZeroLineBias}));
    // A screen the engine has not sized yet (0 x 0) still gets a screen pixmap, of
    // 0 x 0: a zero width here would leave the bare frame-buffer address where windows
    // look for their pixmap.
    parms->pbits = iPadScreen.pfbMemory;
    parms->width = iPadScreen.paddedWidth > 0 ? iPadScreen.paddedWidth : 1;
    // The parameters now belong to the screen. miCreateScreenResources later consumes them and
    // puts the screen pixmap in this field.
    pScreen->devPrivate = parms;
    pScreen->CloseScreen = fbCloseScreen;
    pScreen->defColormap = 0;
    return true;
}

// Step 7: SaveScreen, the window hooks over the procedures installed so far, the
// cursor procedures, black and white.
void installDeviceHooks(ScreenPtr pScreen) {
    pScreen->SaveScreen = iPadSaveScreen;
    linuxScreen = linuxScreenRec{};
    // The current procedures must be saved before the hooks replace them; saved afterwards, each
    // hook would find itself and call itself without end.
    linuxScreen.CreateWindow = pScreen->CreateWindow;
    linuxScreen.RealizeWindow = pScreen->RealizeWindow;
    linuxScreen.UnrealizeWindow = pScreen->UnrealizeWindow;
    linuxScreen.DestroyWindow = pScreen->DestroyWindow;
    linuxScreen.PositionWindow = pScreen->PositionWindow;
    linuxScreen.ResizeWindow = pScreen->ResizeWindow;
    linuxScreen.ReparentWindow = pScreen->ReparentWindow;
    linuxScreen.RestackWindow = pScreen->RestackWindow;
    pScreen->CreateWindow = linuxCreateWindow;
    pScreen->RealizeWindow = linuxMapWindow;
    pScreen->UnrealizeWindow = linuxUnmapWindow;
    pScreen->DestroyWindow = linuxDestroyWindow;
    pScreen->PositionWindow = linuxPositionWindow;
    pScreen->ResizeWindow = linuxMoveResizeWindow;
    pScreen->ReparentWindow = linuxReparentWindow;
    pScreen->RestackWindow = linuxRestackWindow;
    pScreen->RealizeCursor = iPadRealizeCursor;
    pScreen->UnrealizeCursor = iPadUnrealizeCursor;
    pScreen->RecolorCursor = iPadRecolorCursor;
    pScreen->blackPixel = 0;
    // All bits of the root depth are set: depth 24 gives 0xFFFFFF. Depth 32 is a separate case
    // because shifting a 32-bit unsigned long by 32 is undefined.
    pScreen->whitePixel = pScreen->rootDepth >= 32 ? 0xFFFFFFFFul : (1ul << pScreen->rootDepth) - 1;
}

// Step 8: the default colormap under the screen's default colormap id, with white and
// black allocated in it, installed.  FALSE when any part fails.
bool createDefaultColormap(ScreenPtr pScreen) {
    // A failed registration does not stop the work here; it is kept in ok and becomes the result
    // after the colormap is installed.
    bool ok = dixRegisterPrivateKey(&micmapScrPrivateKeyRec, PRIVATE_SCREEN, 0);
    VisualPtr root = nullptr;
    for (int i = 0; i < pScreen->numVisuals && !root; i++)
        if (pScreen->visuals[i].vid == pScreen->rootVisual) root = &pScreen->visuals[i];
    if (!root) return false;
    // A class with the DynamicClass bit has writable cells, which are left free for clients. A
    // static class such as TrueColor has fixed cells, so all are allocated at once.
    const int alloc = pScreen->rootDepth == 1 || (root->c_class & DynamicClass) ? AllocNone : AllocAll;
    ColormapPtr cmap = nullptr;
    if (CreateColormap(pScreen->defColormap, pScreen, root, &cmap, alloc, 0) != Success) return false;
    // A one-bit screen skips the allocation and keeps the pixels set by installDeviceHooks, 0 for
    // black and 1 for white.
    if (pScreen->rootDepth > 1) {
        unsigned short r = 0xFFFF, g = 0xFFFF, b = 0xFFFF;
        Pixel white = pScreen->whitePixel, black = pScreen->blackPixel;
        if (AllocColor(cmap, &r, &g, &b, &white, 0) != Success) return false;
        // AllocColor writes the colour it actually got back into r, g and b, so they are set anew
        // for black.
        r = g = b = 0;
        if (AllocColor(cmap, &r, &g, &b, &black, 0) != Success) return false;
        // The screen takes the allocated pixels only once both colours succeeded.
        pScreen->whitePixel = white;
        pScreen->blackPixel = black;
    }
    pScreen->InstallColormap(cmap);
    return ok;
}

// The failure of steps 1 to 4: the fake colormap id is dropped, a frame buffer made
// by this set-up is freed, the registry is emptied.
Bool failSetUp(ScreenPtr pScreen, unsigned char* ownBuffer) {
    // Callers pass null as ownBuffer when the frame buffer was there before the set-up or was
    // never allocated, and then it is left alone.
    pScreen->defColormap = 0;
    while (miVisuals) {
        miVisualsPtr next = miVisuals->next;
        free(miVisuals);
        miVisuals = next;
    }
    if (ownBuffer) {
        std::lock_guard<std::mutex> lock(iPadScreen.mutex);
        // The pointer is compared under the lock, so the buffer is freed only while it is still
        // the published one.
        if (iPadScreen.pfbMemory == ownBuffer) {
            free(ownBuffer);
            iPadScreen.pfbMemory = nullptr;
        }
    }
    return FALSE;
}

}  // namespace

Bool linuxScreenInit(ScreenPtr pScreen, int, char**) {
    // 1. The frame buffer.
    unsigned char* before = iPadScreen.pfbMemory;
    if (!iPadFrameBufferInit()) return failSetUp(pScreen, nullptr);
    // iPadFrameBufferInit keeps a buffer that is already set, so only one that was absent before
    // the call belongs to this set-up and may be freed on failure.
    unsigned char* own = before ? nullptr : iPadScreen.pfbMemory;
    // 2. The visual types.
    if (!iPadDeclareVisualTypes()) return failSetUp(pScreen, own);
    // 3. The framebuffer screen.
    if (!installFramebuffer(pScreen)) return failSetUp(pScreen, own);
    // 4. Visuals and depths.
    if (!iPadInitVisuals(pScreen)) return failSetUp(pScreen, own);
    // 5. Geometry and the machine-independent procedures.
    if (!installScreenGeometry(pScreen)) {
        // The screen already holds the depth and visual lists from step 4. fbCloseScreen releases
        // those, while failSetUp deals only with the registry, the colormap id and the frame
        // buffer.
        fbCloseScreen(pScreen);
        return failSetUp(pScreen, own);
    }
    // 6. Pictures: the screen works without them.
    (void)PictureInit(pScreen);
    // 7. The device hooks.
    installDeviceHooks(pScreen);
    // 8. The default colormap.
    const bool colormap = createDefaultColormap(pScreen);
    // 9. The frame buffer goes before the layers below close the screen.
    iPadScreen.closeScreen = pScreen->CloseScreen;
    pScreen->CloseScreen = linuxCloseScreen;
    // 10. Damage, unless the screen has it already; it works without.
    (void)DamageSetup(pScreen);
    // 11. Composite, once per server generation; it works without.
    if (compositeSetUpGeneration != serverGeneration && compScreenInit(pScreen)) compositeSetUpGeneration = serverGeneration;
    // 12. The compositor connection of the seats, on a Wayland desktop only (on X11
    // there is no compositor to ask); the screen works without one.
    if (bIsWaylandBackend) (void)xwl_screen_init(pScreen);
    // 13. The repaint.
    if (!RefreshInit(pScreen)) return FALSE;
    // A colormap failure from step 8 is reported only now, after the close procedure and the
    // remaining layers are in place.
    return colormap ? TRUE : FALSE;
}
