// Pixmap records: the one-block allocation, the scratch pixmap header that wraps
// caller memory, and release.
#include <cstdint>
#include <cstdlib>

#include "xserver/include/pixbudget.h"
#include "xserver/include/pixmapstr.h"
#include "xserver/include/scrnintstr.h"

// Allocates a pixmap record, its private data and its pixels as one block, charges the pixels to
// the memory budget, and caches one spare header per screen. CreateScratchPixmapsForScreen must
// run before AllocatePixmap, which relies on the size it computes.
unsigned long globalSerialNumber = 0;

Bool CreateScratchPixmapsForScreen(ScreenPtr pScreen) {
    const unsigned pixmap_size = unsigned(sizeof(PixmapRec)) + unsigned(dixScreenSpecificPrivatesSize(pScreen, PRIVATE_PIXMAP));
    // Rounds up to a multiple of 4, so 93 becomes 96.
    pScreen->totalPixmapSize = (pixmap_size + 3u) & ~3u;
    pScreen->pScratchPixmap = nullptr;
    return TRUE;
}

void FreeScratchPixmapsForScreen(ScreenPtr pScreen) {
    // The slot still holds this pixmap during the call, so it is destroyed and not cached again.
    FreeScratchPixmapHeader(pScreen->pScratchPixmap);
    pScreen->pScratchPixmap = nullptr;
}

PixmapPtr AllocatePixmap(ScreenPtr pScreen, int pixDataSize) {
    // Refuses a negative size and a sum that would overflow size_t.
    if (pixDataSize < 0 || size_t(pScreen->totalPixmapSize) > SIZE_MAX - size_t(pixDataSize)) return nullptr;
    if (!PixmapBudgetReserve(uint64_t(pixDataSize))) return nullptr;
    PixmapPtr pPixmap = static_cast<PixmapPtr>(malloc(size_t(pScreen->totalPixmapSize) + size_t(pixDataSize)));
    if (!pPixmap) {
        PixmapBudgetRelease(uint64_t(pixDataSize));
        return nullptr;
    }
    // Private data starts right behind the record. The other fields are not initialised here.
    _dixInitScreenPrivates(pScreen, &pPixmap->devPrivates, pPixmap + 1, PRIVATE_PIXMAP);
    pPixmap->budgetBytes = uint64_t(pixDataSize);
    return pPixmap;
}

void FreePixmap(PixmapPtr pPixmap) {
    _dixFiniPrivates(pPixmap->devPrivates, PRIVATE_PIXMAP);
    // Returns the amount stored at allocation, and must read it before the free.
    PixmapBudgetRelease(pPixmap->budgetBytes);
    free(pPixmap);
}

int dixDestroyPixmap(void* value, XID) {
    PixmapPtr pPixmap = static_cast<PixmapPtr>(value);
    return pPixmap->drawable.pScreen->DestroyPixmap(pPixmap);
}

PixmapPtr GetScratchPixmapHeader(ScreenPtr pScreen, int width, int height, int depth, int bitsPerPixel, int devKind,
                                 void* pPixData) {
    PixmapPtr pPixmap = pScreen->pScratchPixmap;
    // Emptying the slot gives the cached header to one caller; a nested request creates its own.
    if (pPixmap)
        pScreen->pScratchPixmap = nullptr;
    else
        pPixmap = pScreen->CreatePixmap(pScreen, 0, 0, depth, 0);
    if (pPixmap &&
        !pScreen->ModifyPixmapHeader(pPixmap, width, height, depth, bitsPerPixel, devKind, pPixData)) {
        pScreen->DestroyPixmap(pPixmap);
        return nullptr;
    }
    return pPixmap;
}

void FreeScratchPixmapHeader(PixmapPtr pPixmap) {
    if (!pPixmap) return;
    ScreenPtr pScreen = pPixmap->drawable.pScreen;
    pPixmap->devPrivate = nullptr;  // the memory was the caller's
    // One header is kept for reuse; a second one is destroyed.
    if (pScreen->pScratchPixmap)
        pScreen->DestroyPixmap(pPixmap);
    else
        pScreen->pScratchPixmap = pPixmap;
}
