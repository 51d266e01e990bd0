// Cursors: one block holding the cursor, its bits and both private areas; reference
// counts on both; the empty root cursor.
#include <cstdlib>
#include <cstring>

#include "xserver/include/cursorstr.h"
#include "xserver/include/pixbudget.h"
#include "xserver/include/scrnintstr.h"

// Builds a cursor and its bits inside one zeroed allocation, then takes both apart when the last
// reference goes. AllocARGBCursor reserves budget for the images, lays out the block and hands
// back a cursor with one reference; RefCursor adds references and FreeCursor drops them. The final
// FreeCursor unrealizes the cursor on the screens, has FreeCursorBits release the images and their
// budget, and frees the block last.
CursorPtr rootCursor = nullptr;

namespace {
// Rounds up to a multiple of 8, so what follows in the block starts aligned: 13 becomes 16, and 16
// stays 16.
inline size_t round8(size_t n) { return (n + 7u) & ~size_t(7); }
}  // namespace

void FreeCursorBits(CursorBitsPtr bits) {
    if (--bits->refcnt > 0) return;
    free(bits->source);
    free(bits->mask);
    free(bits->argb);
    PixmapBudgetRelease(bits->budgetBytes);
    _dixFiniPrivates(bits->devPrivates, PRIVATE_CURSOR_BITS);
    // Bits inside a cursor block start at -1, so the decrement gives -2 and this test fails;
    // separately allocated bits go from 1 to 0 and are freed here.
    if (bits->refcnt == 0) free(bits);  // allocated on its own; inside a cursor block it goes with the cursor
}

int FreeCursor(void* value, XID) {
    CursorPtr pCurs = static_cast<CursorPtr>(value);
    // A window whose cursor was None holds none: nothing to release.
    if (!pCurs) return Success;
    if (--pCurs->refcnt != 0) return Success;
    // Screens are told while the bits are still intact, before any of the cursor's memory is
    // released.
    for (int n = 0; n < screenInfo.numScreens; n++) {
        ScreenPtr pScreen = screenInfo.screens[n];
        if (pScreen && pScreen->UnrealizeCursor) pScreen->UnrealizeCursor(nullptr, pScreen, pCurs);
    }
    FreeCursorBits(pCurs->bits);
    _dixFiniPrivates(pCurs->devPrivates, PRIVATE_CURSOR);
    free(pCurs);
    return Success;
}

CursorPtr RefCursor(CursorPtr cursor) {
    if (cursor) ++cursor->refcnt;
    return cursor;
}

// Takes ownership of the three image buffers, which must come from malloc: they are freed here on
// failure and by FreeCursorBits later on success. On failure *ppCurs stays null.
int AllocARGBCursor(unsigned char* psrcbits, unsigned char* pmaskbits, CARD32* argb, CursorMetricPtr cm,
                    unsigned foreRed, unsigned foreGreen, unsigned foreBlue, unsigned backRed, unsigned backGreen,
                    unsigned backBlue, CursorPtr* ppCurs, ClientPtr, XID cid) {
    *ppCurs = nullptr;
    // Bitmap rows are padded to 32 bits, so a width of 33 takes 8 bytes per row.
    const uint64_t bitmapBytes = uint64_t((cm->width + 31u) / 32u * 4u) * cm->height;
    const uint64_t imageBytes = (psrcbits ? bitmapBytes : 0) + (pmaskbits ? bitmapBytes : 0) +
                                (argb ? uint64_t(cm->width) * cm->height * 4 : 0);
    const size_t cursorPart = round8(sizeof(CursorRec)) + size_t(dixPrivatesSize(PRIVATE_CURSOR));
    const size_t bitsPart = round8(sizeof(CursorBits)) + size_t(dixPrivatesSize(PRIVATE_CURSOR_BITS));
    bool reserved = false;
    if (cm->width > MAX_CURSOR_SIDE || cm->height > MAX_CURSOR_SIDE)
        PixmapBudgetRefuse(imageBytes);
    else
        reserved = PixmapBudgetReserve(imageBytes);
    // Block order is cursor, cursor privates, bits, bits privates.
    char* block = reserved ? static_cast<char*>(calloc(1, round8(cursorPart) + bitsPart)) : nullptr;
    if (!block) {
        if (reserved) PixmapBudgetRelease(imageBytes);
        free(psrcbits);
        free(pmaskbits);
        free(argb);
        return BadAlloc;
    }
    CursorPtr pCurs = reinterpret_cast<CursorPtr>(block);
    CursorBitsPtr bits = reinterpret_cast<CursorBitsPtr>(block + round8(cursorPart));
    _dixInitPrivates(&pCurs->devPrivates, block + round8(sizeof(CursorRec)), PRIVATE_CURSOR);
    _dixInitPrivates(&bits->devPrivates, reinterpret_cast<char*>(bits) + round8(sizeof(CursorBits)), PRIVATE_CURSOR_BITS);
    bits->source = psrcbits;
    bits->mask = pmaskbits;
    bits->argb = argb;
    bits->width = cm->width;
    bits->height = cm->height;
    bits->xhot = cm->xhot;
    bits->yhot = cm->yhot;
    bits->refcnt = -1;
    // Kept so that FreeCursorBits gives back exactly what was reserved.
    bits->budgetBytes = imageBytes;
    pCurs->bits = bits;
    pCurs->refcnt = 1;

    // No pixel shows: ARGB pixels all with alpha 0, or a mask of zero bytes only.
    Bool empty = TRUE;
    const size_t pixels = size_t(cm->width) * cm->height;
    if (argb) {
        // Alpha is the top byte, so 0x00FFFFFF still counts as empty while 0x01000000 ends the
        // scan.
        for (size_t i = 0; i < pixels && empty; i++) empty = argb[i] <= 0xFFFFFF;
    } else if (pmaskbits) {
        const size_t bytes = size_t((cm->width + 31u) / 32u * 4u) * cm->height;
        for (size_t i = 0; i < bytes && empty; i++) empty = pmaskbits[i] == 0;
    }
    bits->emptyMask = empty;

    pCurs->foreRed = (unsigned short)foreRed;
    pCurs->foreGreen = (unsigned short)foreGreen;
    pCurs->foreBlue = (unsigned short)foreBlue;
    pCurs->backRed = (unsigned short)backRed;
    pCurs->backGreen = (unsigned short)backGreen;
    pCurs->backBlue = (unsigned short)backBlue;
    pCurs->id = cid;
    *ppCurs = pCurs;
    return Success;
}

CursorPtr CreateRootCursor(void) {
    // With zero size and no images, neither scan runs and emptyMask stays TRUE.
    CursorMetricRec cm = {0, 0, 0, 0};
    CursorPtr curs;
    if (AllocARGBCursor(nullptr, nullptr, nullptr, &cm, 0, 0, 0, 0, 0, 0, &curs, serverClient, 0) != Success)
        return nullptr;
    return curs;
}
