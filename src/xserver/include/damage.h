// Damage tracking: damage objects record which parts of a drawable drawing changed
// and report them to their owner at one of five levels.  The owners are composite
// (one object per redirected window) and the repaint (one per top-level window).
// Engine thread only.
#pragma once

#include "xserver/include/pixmapstr.h"
#include "xserver/include/regionstr.h"
#include "xserver/include/scrnintstr.h"

typedef struct _damage* DamagePtr;

typedef enum _damageReportLevel {
    DamageReportRawRegion,    // every change, as it comes
    DamageReportDeltaRegion,  // the part of each change not yet in the damage
    DamageReportBoundingBox,  // the whole damage, when its extents grow
    DamageReportNonEmpty,     // the whole damage, when it stops being empty
    DamageReportNone          // nothing: the owner reads the region itself
} DamageReportLevel;

// The region is in the registered drawable's coordinates; the callback may read it
// but must not keep it.
typedef void (*DamageReportFunc)(DamagePtr pDamage, RegionPtr pRegion, void* closure);
typedef void (*DamageDestroyFunc)(DamagePtr pDamage, void* closure);

// The per-screen hooks run on creation, registration, unregistration and
// destruction of every damage object.
typedef void (*DamageScreenCreateFunc)(DamagePtr);
typedef void (*DamageScreenRegisterFunc)(DrawablePtr, DamagePtr);
typedef void (*DamageScreenUnregisterFunc)(DrawablePtr, DamagePtr);
typedef void (*DamageScreenDestroyFunc)(DamagePtr);

typedef struct _damageScreenFuncs {
    DamageScreenCreateFunc Create;
    DamageScreenRegisterFunc Register;
    DamageScreenUnregisterFunc Unregister;
    DamageScreenDestroyFunc Destroy;
} DamageScreenFuncsRec, *DamageScreenFuncsPtr;

// The machine-independent hooks: registration changes give the drawable (a window
// and all its descendants) fresh serial numbers so that GCs revalidate.
void miDamageCreate(DamagePtr pDamage);
void miDamageRegister(DrawablePtr pDrawable, DamagePtr pDamage);
void miDamageUnregister(DrawablePtr pDrawable, DamagePtr pDamage);
void miDamageDestroy(DamagePtr pDamage);

// Wraps the screen's (and its picture record's) drawing procedures.  TRUE when the
// screen is set up (or already was); FALSE when memory ran out.
Bool DamageSetup(ScreenPtr pScreen);

// An unregistered object with an empty region; null when out of memory or when the
// screen has no damage layer.
DamagePtr DamageCreate(DamageReportFunc damageReport, DamageDestroyFunc damageDestroy, DamageReportLevel damageLevel,
                       Bool isInternal, ScreenPtr pScreen, void* closure);
// Registers the object on the drawable (first leaving any drawable it was on).
void DamageRegister(DrawablePtr pDrawable, DamagePtr pDamage);
// Takes the object off its drawable; nothing for an object not registered.
void DamageUnregister(DamagePtr pDamage);
// Unregisters, calls the destroy callback and frees the object.
void DamageDestroy(DamagePtr pDamage);
// Empties the accumulated region.
void DamageEmpty(DamagePtr pDamage);
// The accumulated region itself (the caller may change it).
RegionPtr DamageRegion(DamagePtr pDamage);
// Reports a change of the drawable to every object on it: pixmap coordinates for a
// pixmap, screen coordinates for a window.
void DamageDamageRegion(DrawablePtr pDrawable, RegionPtr pRegion);
// Adds the region to the object's damage and calls its report callback as its level
// asks.
void DamageReportDamage(DamagePtr pDamage, RegionPtr pDamageRegion);
