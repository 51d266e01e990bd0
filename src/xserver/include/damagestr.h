// The damage layer's records and private keys, and the entries the drawing wrappers
// call around each operation.
#pragma once

#include "xserver/include/damage.h"
#include "xserver/include/gcstruct.h"
#include "xserver/include/picturestr.h"
#include "xserver/include/privates.h"
#include "xserver/include/windowstr.h"

typedef struct _damage {
    DamagePtr pNext;     // next object on the same pixmap list
    DamagePtr pNextWin;  // next object registered on the same window
    RegionRec damage;    // accumulated, in the registered drawable's coordinates
    DamageReportLevel damageLevel;
    Bool isInternal;  // receives damage while the screen's internal level is positive
    void* closure;
    Bool isWindow;
    DrawablePtr pDrawable;  // null while unregistered
    DamageReportFunc damageReport;
    DamageDestroyFunc damageDestroy;
    Bool reportAfter;          // report after drawing (never set in this server)
    RegionRec pendingDamage;   // held for the report after drawing
    ScreenPtr pScreen;
} DamageRec;

typedef struct _damageScrPriv {
    int internalLevel;
    DamagePtr pScreenDamage;  // objects of windows that have no pixmap
    CopyWindowProcPtr CopyWindow;
    CloseScreenProcPtr CloseScreen;
    CreateGCProcPtr CreateGC;
    DestroyPixmapProcPtr DestroyPixmap;
    SetWindowPixmapProcPtr SetWindowPixmap;
    DestroyWindowProcPtr DestroyWindow;
    CompositeProcPtr Composite;
    GlyphsProcPtr Glyphs;
    AddTrapsProcPtr AddTraps;
    DamageScreenFuncsRec funcs;
} DamageScrPrivRec, *DamageScrPrivPtr;

// A GC's wrapped vectors (the GC key's 16 bytes): ops is null until the first
// validation.
typedef struct _damageGCPriv {
    const GCOps* ops;
    const GCFuncs* funcs;
} DamageGCPrivRec, *DamageGCPrivPtr;
static_assert(sizeof(DamageGCPrivRec) == 16, "the GC key holds two pointers");

extern DevPrivateKeyRec damageScrPrivateKeyRec;
extern DevPrivateKeyRec damageGCPrivateKeyRec;
extern DevPrivateKeyRec damagePixPrivateKeyRec;
extern DevPrivateKeyRec damageWinPrivateKeyRec;
#define damageScrPrivateKey (&damageScrPrivateKeyRec)
#define damageGCPrivateKey (&damageGCPrivateKeyRec)
#define damagePixPrivateKey (&damagePixPrivateKeyRec)
#define damageWinPrivateKey (&damageWinPrivateKeyRec)

// The screen's record; null when the screen has no damage layer.
static inline DamageScrPrivPtr damageGetScrPriv(ScreenPtr pScreen) {
    return dixPrivateKeyRegistered(damageScrPrivateKey)
               ? static_cast<DamageScrPrivPtr>(dixLookupPrivate(&pScreen->devPrivates, damageScrPrivateKey))
               : nullptr;
}
static inline DamageGCPrivPtr damageGetGCPriv(GCPtr pGC) {
    return static_cast<DamageGCPrivPtr>(dixLookupPrivate(&pGC->devPrivates, damageGCPrivateKey));
}
// The head of a pixmap's list and of a window's own list.
static inline DamagePtr* getPixmapDamageRef(PixmapPtr pPixmap) {
    return reinterpret_cast<DamagePtr*>(dixLookupPrivateAddr(&pPixmap->devPrivates, damagePixPrivateKey));
}
static inline DamagePtr* winDamageRef(WindowPtr pWindow) {
    return reinterpret_cast<DamagePtr*>(dixLookupPrivateAddr(&pWindow->devPrivates, damageWinPrivateKey));
}
static inline DamagePtr damageGetWinPriv(WindowPtr pWindow) { return *winDamageRef(pWindow); }
// The list every drawing into the drawable visits: the pixmap's own, the list of the
// pixmap a window draws into, or the screen's for a window without a pixmap.
DamagePtr* getDrawableDamageRef(DrawablePtr pDrawable);
static inline DamagePtr getDrawableDamage(DrawablePtr pDrawable) { return *getDrawableDamageRef(pDrawable); }

// Around one drawing operation: the area it may change, appended to every object on
// the drawable's list (clip: clip each to its drawable even when it is the
// destination; subWindowMode: 0 clip by children, 1 include inferiors, any other
// value no window clip), then the reports held for after the drawing.
void damageRegionAppend(DrawablePtr pDrawable, RegionPtr pRegion, Bool clip, int subWindowMode);
// A change of one box goes through box arithmetic where that gives what the region
// operations give, and a box the damage already holds is not united with it (on by
// default).  Off, every change takes the region operations; tests compare the two.
extern bool damageBoxShortcuts;
// The union of r with a non-empty box that continues r's last box (or r's one box)
// to the right, or r's one box up or down, done in place with the union's exact
// result; false, r untouched, when the box is of another kind.
bool damageExtendInPlace(RegionPtr r, const BoxRec& box);
void damageRegionProcessPending(DrawablePtr pDrawable);
// A box (null: nothing) appended with clip.
void damageDamageBox(DrawablePtr pDrawable, BoxPtr pBox, int subWindowMode);

// The GC vectors every GC of a damaged screen carries (ops after its first
// validation); the GC's own vectors are kept in its DamageGCPrivRec.
extern const GCFuncs damageGCFuncs;
extern const GCOps damageGCOps;

// The wrappers DamageSetup installs.
Bool damageCloseScreen(ScreenPtr pScreen);
Bool damageCreateGC(GCPtr pGC);
Bool damageDestroyPixmap(PixmapPtr pPixmap);
Bool damageDestroyWindow(WindowPtr pWindow);
void damageSetWindowPixmap(WindowPtr pWindow, PixmapPtr pPixmap);
void damageCopyWindow(WindowPtr pWindow, DDXPointRec ptOldOrg, RegionPtr prgnSrc);
void damageComposite(CARD8 op, PicturePtr pSrc, PicturePtr pMask, PicturePtr pDst, INT16 xSrc, INT16 ySrc,
                     INT16 xMask, INT16 yMask, INT16 xDst, INT16 yDst, CARD16 width, CARD16 height);
void damageGlyphs(CARD8 op, PicturePtr pSrc, PicturePtr pDst, PictFormatPtr maskFormat, INT16 xSrc, INT16 ySrc,
                  int nlist, struct _GlyphList* list, struct _Glyph** glyphs);
void damageAddTraps(PicturePtr pPicture, INT16 x_off, INT16 y_off, int ntrap, xTrap* traps);
