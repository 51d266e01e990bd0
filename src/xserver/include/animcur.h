// Animated cursors and the cursor image record.  The server draws no cursors: the GUI
// shows them from ARGB image records (cursorData, one per animation frame) that the
// device layer fills with fillData.  An animated cursor is a cursor record whose bits
// are the shared marker animCursorBits, with its AnimCurRec stored directly after the
// record and its private area; the frames are ordinary cursors.  Engine thread only.
#pragma once

#include <cstddef>

#include "xserver/include/cursorstr.h"
#include "xserver/include/scrnintstr.h"

struct cursorData;

typedef struct _AnimCurElt {
    CursorPtr pCursor;  // the frame (holds a reference)
    CARD32 delay;       // milliseconds
} AnimCurElt;

typedef struct _AnimCur {
    int nelt;
    AnimCurElt* elts;
} AnimCurRec, *AnimCurPtr;

typedef struct _AnimScrPriv {
    CloseScreenProcPtr CloseScreen;
    RecolorCursorProcPtr RecolorCursor;
} AnimScrPrivRec, *AnimScrPrivPtr;

extern DevPrivateKeyRec AnimCurScreenPrivateKeyRec;
#define AnimCurScreenPrivateKey (&AnimCurScreenPrivateKeyRec)

// The bits every animated cursor points at.
extern CursorBits animCursorBits;

// Bytes of a cursor record with its private area: where the AnimCurRec begins.
static inline size_t AnimCurRecOffset(void) {
    return ((sizeof(CursorRec) + 7) & ~size_t(7)) + size_t(dixPrivatesSize(PRIVATE_CURSOR));
}
static inline Bool IsAnimCur(CursorPtr pCursor) { return pCursor && pCursor->bits == &animCursorBits; }
static inline AnimCurPtr GetAnimCur(CursorPtr pCursor) {
    return reinterpret_cast<AnimCurPtr>(reinterpret_cast<char*>(pCursor) + AnimCurRecOffset());
}

// Fills the record's hot spot, size and pixels (0xAARRGGBB, rows without padding) from
// the cursor; the delay is the caller's.  A pixel buffer that cannot be allocated
// leaves the pixels null.  A two-colour cursor is drawn through screen 0.
void fillData(CursorPtr pCursor, cursorData* record);

// Wraps the screen's CloseScreen and RecolorCursor; a failure leaves them unwrapped.
Bool AnimCurInit(ScreenPtr pScreen);
void AnimCurRecolorCursor(DeviceIntPtr pDev, ScreenPtr pScreen, CursorPtr pCursor, Bool displayed);
Bool AnimCurCloseScreen(ScreenPtr pScreen);
