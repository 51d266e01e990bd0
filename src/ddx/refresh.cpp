// The repaint: damage records on the shown windows, the dirty mark and the timer pass
// that turns each shown window's damage into window image records for the GUI.
#include "ddx/refresh.h"

#include <cstring>

#include "engine/signals.h"
#include "foundation/perf_data.h"
#include "foundation/window_records.h"
#include "xserver/include/ddx_hooks.h"
#include "xserver/include/gcstruct.h"
#include "xserver/include/os.h"
#include "xserver/include/picturestr.h"
#include "xserver/include/pixmapstr.h"
#include "xserver/include/privates.h"
#include "xserver/include/window.h"

namespace {

DevPrivateKeyRec RefreshScreenPrivateKeyRec;
#define RefreshScreenPrivateKey (&RefreshScreenPrivateKeyRec)

// The counter "frames": one per pass that found the screen dirty.
perfDataItem perfFps;

// The time of the first dirty mark since the last pass; 0: no mark pending.
CARD32 dirtyTime = 0;

// Marks this close together wait for the timer; a mark this old repaints at once.
constexpr CARD32 kMarkRepaintMs = 27;
constexpr int kRefreshIntervalMs = 16;
// A damage of more rectangles than this is collapsed to its bounding box.
constexpr int kMaxDamageRects = 64;

RefreshClock refreshClock = GetTimeInMillis;
RefreshImageAlloc refreshImageAlloc = qorImageDataAlloc;

CreateWindowProcPtr savedCreateWindow(ScreenPtr pScreen) {
    return reinterpret_cast<CreateWindowProcPtr>(dixLookupPrivate(&pScreen->devPrivates, RefreshScreenPrivateKey));
}
void saveCreateWindow(ScreenPtr pScreen, CreateWindowProcPtr proc) {
    dixSetPrivate(&pScreen->devPrivates, RefreshScreenPrivateKey, reinterpret_cast<void*>(proc));
}

// The windows whose pixels the GUI shows: the root, and in multiple-window mode the
// InputOutput children of the root.
bool shownWindow(WindowPtr pWin) {
    if (pWin->drawable.c_class != InputOutput) return false;
    WindowPtr parent = pWin->parent;
    return !parent || (bMultipleWindowMode && !parent->parent);
}

// Gives the window a damage record of its own when it has none; a record that
// cannot be made leaves the window untracked.
void giveDamage(WindowPtr pWin) {
    if (pWin->devPriv.pDamage) return;
    DamagePtr pDamage = DamageCreate(refreshReportDamage, refreshDestroyDamage, DamageReportRawRegion, FALSE,
                                     pWin->drawable.pScreen, pWin);
    if (!pDamage) return;
    pWin->devPriv.pDamage = pDamage;
    DamageRegister(&pWin->drawable, pDamage);
}

// Paints the part of the pixmap outside the window's border clip with the screen's
// white pixel (what a resize leaves uncovered there).
void clearOutsideBorderClip(WindowPtr pWin, PixmapPtr pPixmap) {
    ScreenPtr pScreen = pWin->drawable.pScreen;
    BoxRec box = {pPixmap->screen_x, pPixmap->screen_y, int16_t(pPixmap->screen_x + pPixmap->drawable.width),
                  int16_t(pPixmap->screen_y + pPixmap->drawable.height)};
    RegionRec outside;
    RegionInit(&outside, &box, 1);
    RegionSubtract(&outside, &outside, &pWin->borderClip);
    const int n = RegionNumRects(&outside);
    if (n > 0) {
        if (GCPtr pGC = GetScratchGC(pWin->drawable.depth, pScreen)) {
            ChangeGCVal fg;
            fg.val = CARD32(pScreen->whitePixel);
            ChangeGC(nullptr, pGC, GCForeground, &fg);
            ValidateGC(&pPixmap->drawable, pGC);
            const BoxRec* b = RegionRects(&outside);
            for (int i = 0; i < n; i++) {
                xRectangle r = {int16_t(b[i].x1 - pPixmap->screen_x), int16_t(b[i].y1 - pPixmap->screen_y),
                                uint16_t(b[i].x2 - b[i].x1), uint16_t(b[i].y2 - b[i].y1)};
                pGC->ops->PolyFillRect(&pPixmap->drawable, pGC, 1, &r);
            }
            FreeScratchGC(pGC);
        }
    }
    RegionUninit(&outside);
}

}  // namespace

Bool RefreshInit(ScreenPtr pScreen) {
    if (!dixRegisterPrivateKey(RefreshScreenPrivateKey, PRIVATE_SCREEN, 0)) return FALSE;
    saveCreateWindow(pScreen, pScreen->CreateWindow);
    pScreen->CreateWindow = RefreshCreateWindow;

    pthread_mutex_lock(&perfDataLock);
    bool known = false;
    for (int32_t i = 0; i < defaultctx.items && !known; i++) known = strcmp(defaultctx.db[i]->name, "frames") == 0;
    if (!known) perfDataRegisterLocked(&defaultctx, &perfFps, "frames", PERF_FLAG_SUM);
    pthread_mutex_unlock(&perfDataLock);
    // A counter registered before (an earlier screen set-up, or another producer)
    // is the one counted.
    if (known) perfDataFind(&defaultctx, "frames", &perfFps);
    return TRUE;
}

Bool RefreshCreateWindow(WindowPtr pWin) {
    ScreenPtr pScreen = pWin->drawable.pScreen;
    pScreen->CreateWindow = savedCreateWindow(pScreen);
    const Bool ok = pScreen->CreateWindow ? pScreen->CreateWindow(pWin) : TRUE;
    saveCreateWindow(pScreen, pScreen->CreateWindow);
    pScreen->CreateWindow = RefreshCreateWindow;
    if (!ok) return ok;
    if (shownWindow(pWin)) giveDamage(pWin);
    return TRUE;
}

void RefreshReparentWindow(WindowPtr pWin, WindowPtr) {
    if (pWin->parent && shownWindow(pWin)) giveDamage(pWin);
}

void refreshReportDamage(DamagePtr pDamage, RegionPtr, void*) {
    RegionPtr damage = DamageRegion(pDamage);
    if (RegionNumRects(damage) <= kMaxDamageRects) return;
    BoxRec extents = damage->extents;
    RegionUninit(damage);
    RegionInit(damage, &extents, 1);
}

void refreshDestroyDamage(DamagePtr, void* closure) { static_cast<WindowPtr>(closure)->devPriv.pDamage = nullptr; }

void RefreshMarkDirty() {
    iPadScreen.dirty = 1;
    const CARD32 now = refreshClock();
    if (dirtyTime == 0) {
        dirtyTime = now;
        return;
    }
    if (CARD32(now - dirtyTime) < kMarkRepaintMs) return;
    doRefresh(nullptr);
}

int doRefresh(void*) {
    // Border repaints queued by the window changes run first, so that this pass
    // sends their pixels.
    ProcessWorkQueue();
    if (screenInfo.numScreens < 1) return kRefreshIntervalMs;
    ScreenPtr pScreen = screenInfo.screens[0];
    if (!pScreen || !pScreen->root || !iPadScreen.dirty) return kRefreshIntervalMs;
    iPadScreen.dirty = 0;
    dirtyTime = 0;
    WalkTree(pScreen, Repaint, nullptr);
    perfDataAdd(&perfFps, 1);
    return kRefreshIntervalMs;
}

int Repaint(WindowPtr pWin, void*) {
    if (pWin->drawable.c_class != InputOutput || !pWin->realized) return WT_DONTWALKCHILDREN;
    if (bMultipleWindowMode && !pWin->parent) return WT_WALKCHILDREN;

    ScreenPtr pScreen = pWin->drawable.pScreen;
    PixmapPtr pPixmap = pScreen->GetWindowPixmap ? pScreen->GetWindowPixmap(pWin) : nullptr;
    // The records carry 32-bit pixels: a pixmap of another size has none to give.
    if (!pPixmap || pPixmap->drawable.bitsPerPixel != 32 || !pPixmap->devPrivate) return WT_DONTWALKCHILDREN;
    if (pScreen->SourceValidate)
        pScreen->SourceValidate(&pWin->drawable, 0, 0, pWin->drawable.width, pWin->drawable.height, IncludeInferiors);

    XGCWindowRec& dev = pWin->devPriv;
    if (dev.checkShape) {
        dev.checkShape = 0;
        if (pWin->optional && pWin->parent) clearOutsideBorderClip(pWin, pPixmap);
    }

    // A window whose record could not be made has nothing to send.
    DamagePtr pDamage = dev.pDamage;
    if (!pDamage) return WT_DONTWALKCHILDREN;
    RegionPtr damage = DamageRegion(pDamage);
    if (RegionNumRects(damage) == 0) return WT_DONTWALKCHILDREN;

    const int width = pPixmap->drawable.width, height = pPixmap->drawable.height;
    BoxRec whole = {0, 0, int16_t(width), int16_t(height)};
    // The rectangles to send, in pixmap coordinates: the whole pixmap after a size
    // change, else the damage moved from the window's coordinates and clipped.
    RegionRec send;
    const uint16_t sentWidth = dev.guiWidth, sentHeight = dev.guiHeight;
    const bool resized = width != sentWidth || height != sentHeight;
    if (resized) {
        dev.guiWidth = uint16_t(width);
        dev.guiHeight = uint16_t(height);
        RegionInit(&send, &whole, 1);
    } else {
        RegionNull(&send);
        RegionCopy(&send, damage);
        RegionTranslate(&send, pWin->drawable.x - pPixmap->screen_x, pWin->drawable.y - pPixmap->screen_y);
        RegionRec clip;
        RegionInit(&clip, &whole, 1);
        RegionIntersect(&send, &send, &clip);
        RegionUninit(&clip);
        if (RegionNumRects(&send) == 0 || !RegionNotEmpty(&send)) {
            RegionUninit(&send);
            DamageEmpty(pDamage);
            return WT_DONTWALKCHILDREN;
        }
    }

    const auto* pixels = static_cast<const uint8_t*>(pPixmap->devPrivate);
    const size_t stride = size_t(pPixmap->devKind);
    const int n = RegionNumRects(&send);
    const BoxRec* b = RegionRects(&send);
    for (int i = 0; i < n; i++) {
        const uint16_t w = uint16_t(b[i].x2 - b[i].x1), h = uint16_t(b[i].y2 - b[i].y1);
        qorImageData* image =
            refreshImageAlloc(uint16_t(width), uint16_t(height), uint16_t(b[i].x1), uint16_t(b[i].y1), w, h);
        if (!image) {
            // The damage stays for the next pass, and so does a size change not sent.
            dev.guiWidth = sentWidth;
            dev.guiHeight = sentHeight;
            RegionUninit(&send);
            return WT_DONTWALKCHILDREN;
        }
        auto* out = reinterpret_cast<uint8_t*>(qorImageDataPixels(image));
        const uint8_t* in = pixels + size_t(b[i].y1) * stride + size_t(b[i].x1) * 4;
        const size_t row = size_t(w) * 4;
        for (int r = 0; r < h; r++, in += stride, out += row) memcpy(out, in, row);
        raise_signal_image(uint32_t(pWin->drawable.id), image);
    }
    RegionUninit(&send);
    DamageEmpty(pDamage);
    return WT_DONTWALKCHILDREN;
}

void RefreshSetClock(RefreshClock clock) { refreshClock = clock ? clock : GetTimeInMillis; }

void RefreshSetImageAlloc(RefreshImageAlloc alloc) { refreshImageAlloc = alloc ? alloc : qorImageDataAlloc; }
