// Damage tracking: the damage objects, their lists, the reports by level and the
// wrappers over the screen and picture procedures that drawing and window changes
// pass through.
//
// Every registered object is on exactly one pixmap list (a pixmap's own, the list of
// the pixmap its window draws into, or the screen's list for a window without a
// pixmap), so a drawing visits the objects of every window sharing the destination's
// pixmap and each clips the change to its own drawable.  Window objects are also on
// the window's own list, so that they follow pixmap changes and die with the window.
#include "xserver/include/damage.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "xserver/include/damagestr.h"
#include "xserver/include/glyphstr.h"
#include "xserver/include/window.h"

DevPrivateKeyRec damageScrPrivateKeyRec;
DevPrivateKeyRec damageGCPrivateKeyRec;
DevPrivateKeyRec damagePixPrivateKeyRec;
DevPrivateKeyRec damageWinPrivateKeyRec;
bool damageBoxShortcuts = true;

namespace {

// The wrapping pattern: a wrapper puts the kept procedure back, calls it, keeps
// whatever the slot then holds and installs itself again.
#define DAMAGE_UNWRAP(priv, real, field) ((real)->field = (priv)->field)
#define DAMAGE_WRAP(priv, real, field, wrapper) \
    do {                                        \
        (priv)->field = (real)->field;          \
        (real)->field = (wrapper);              \
    } while (0)

inline int16_t clampCoord(long v) { return int16_t(std::clamp<long>(v, SHRT_MIN, SHRT_MAX)); }

inline Bool boxNotEmpty(const BoxRec& b) { return b.x1 < b.x2 && b.y1 < b.y2; }

// A region that covers nothing: no boxes, or extents of no area.
inline Bool regionCoversNothing(RegionPtr r) {
    return RegionNumRects(r) == 0 || r->extents.x1 >= r->extents.x2 || r->extents.y1 >= r->extents.y2;
}

void damageInsertDamage(DamagePtr* pPrev, DamagePtr pDamage) {
    pDamage->pNext = *pPrev;
    *pPrev = pDamage;
}

void damageRemoveDamage(DamagePtr* pPrev, DamagePtr pDamage) {
    while (*pPrev) {
        if (*pPrev == pDamage) {
            *pPrev = pDamage->pNext;
            return;
        }
        pPrev = &(*pPrev)->pNext;
    }
}

void damageRemoveFromWindow(WindowPtr pWindow, DamagePtr pDamage) {
    for (DamagePtr* pPrev = winDamageRef(pWindow); *pPrev; pPrev = &(*pPrev)->pNextWin) {
        if (*pPrev == pDamage) {
            *pPrev = pDamage->pNextWin;
            return;
        }
    }
}

int freshWindowSerial(WindowPtr pWin, void*) {
    pWin->drawable.serialNumber = NEXT_SERIAL_NUMBER();
    return WT_WALKCHILDREN;
}

// The destination picture's damage test shared by the picture wrappers: objects on
// its drawable and a composite clip that is not empty.  A picture not validated yet
// (no composite clip) counts as unclipped.
Bool checkPictureDamage(PicturePtr p) {
    return p->pDrawable && getDrawableDamage(p->pDrawable) && (!p->pCompositeClip || RegionNotEmpty(p->pCompositeClip));
}

// Reports [x1, x2) x [y1, y2) (wide coordinates) trimmed to the picture's composite
// clip extents.
void damagePictureBox(PicturePtr pDst, long x1, long y1, long x2, long y2) {
    if (RegionPtr clip = pDst->pCompositeClip) {
        const BoxRec& e = clip->extents;
        x1 = std::max<long>(x1, e.x1);
        y1 = std::max<long>(y1, e.y1);
        x2 = std::min<long>(x2, e.x2);
        y2 = std::min<long>(y2, e.y2);
    }
    BoxRec box = {clampCoord(x1), clampCoord(y1), clampCoord(x2), clampCoord(y2)};
    if (boxNotEmpty(box)) damageDamageBox(pDst->pDrawable, &box, pDst->subWindowMode);
}

// A 16.16 value's floor and ceiling as integers (wide, so the ceiling of the
// largest values does not overflow).
inline long fixedFloor(xFixed f) { return long(f) >> 16; }
inline long fixedCeil(xFixed f) { return (long(f) + 0xFFFF) >> 16; }

}  // namespace

// The machine-independent hooks.
void miDamageCreate(DamagePtr) {}
void miDamageRegister(DrawablePtr pDrawable, DamagePtr) {
    if (pDrawable->type == DRAWABLE_WINDOW)
        TraverseTree(reinterpret_cast<WindowPtr>(pDrawable), freshWindowSerial, nullptr);
    else
        pDrawable->serialNumber = NEXT_SERIAL_NUMBER();
}
void miDamageUnregister(DrawablePtr pDrawable, DamagePtr pDamage) { miDamageRegister(pDrawable, pDamage); }
void miDamageDestroy(DamagePtr) {}

namespace {

inline DamagePtr* drawableDamageRef(DrawablePtr pDrawable, DamageScrPrivPtr pScrPriv) {
    if (pDrawable->type != DRAWABLE_WINDOW) return getPixmapDamageRef(reinterpret_cast<PixmapPtr>(pDrawable));
    ScreenPtr pScreen = pDrawable->pScreen;
    PixmapPtr pPixmap =
        pScreen->GetWindowPixmap ? pScreen->GetWindowPixmap(reinterpret_cast<WindowPtr>(pDrawable)) : nullptr;
    return pPixmap ? getPixmapDamageRef(pPixmap) : &pScrPriv->pScreenDamage;
}

// The reports held for after the drawing (objects with reportAfter).
void processPending(DamagePtr pDamage) {
    DamagePtr pNext;
    for (; pDamage; pDamage = pNext) {
        pNext = pDamage->pNext;
        if (!pDamage->reportAfter) continue;
        // The pending region leaves the object before the report, so that a
        // callback that destroys the object leaves nothing behind to touch.
        RegionRec pending = pDamage->pendingDamage;
        RegionNull(&pDamage->pendingDamage);
        // Nothing appended since the last time: nothing to report.
        if (RegionNotEmpty(&pending)) {
            if (pDamage->damageReport)
                DamageReportDamage(pDamage, &pending);
            else
                RegionUnion(&pDamage->damage, &pDamage->damage, &pending);
        }
        RegionUninit(&pending);
    }
}

}  // namespace

DamagePtr* getDrawableDamageRef(DrawablePtr pDrawable) {
    return drawableDamageRef(pDrawable, damageGetScrPriv(pDrawable->pScreen));
}

void DamageReportDamage(DamagePtr pDamage, RegionPtr pDamageRegion) {
    DamageReportFunc report = pDamage->damageReport;
    switch (pDamage->damageLevel) {
        case DamageReportRawRegion:
            RegionUnion(&pDamage->damage, &pDamage->damage, pDamageRegion);
            if (report) report(pDamage, pDamageRegion, pDamage->closure);
            break;
        case DamageReportDeltaRegion: {
            RegionRec delta;
            RegionNull(&delta);
            RegionSubtract(&delta, pDamageRegion, &pDamage->damage);
            if (RegionNotEmpty(&delta)) {
                RegionUnion(&pDamage->damage, &pDamage->damage, pDamageRegion);
                if (report) report(pDamage, &delta, pDamage->closure);
            }
            RegionUninit(&delta);
            break;
        }
        case DamageReportBoundingBox: {
            const BoxRec before = pDamage->damage.extents;
            RegionUnion(&pDamage->damage, &pDamage->damage, pDamageRegion);
            const BoxRec& after = pDamage->damage.extents;
            if (before.x1 != after.x1 || before.y1 != after.y1 || before.x2 != after.x2 || before.y2 != after.y2) {
                if (report) report(pDamage, &pDamage->damage, pDamage->closure);
            }
            break;
        }
        case DamageReportNonEmpty: {
            const Bool wasEmpty = !RegionNotEmpty(&pDamage->damage);
            RegionUnion(&pDamage->damage, &pDamage->damage, pDamageRegion);
            if (wasEmpty && RegionNotEmpty(&pDamage->damage) && report)
                report(pDamage, &pDamage->damage, pDamage->closure);
            break;
        }
        case DamageReportNone: RegionUnion(&pDamage->damage, &pDamage->damage, pDamageRegion); break;
        default: break;
    }
}

namespace {

// One of the region's first boxes holds all of the (non-empty) box: a test that
// costs little next to the region operation it may spare (false does not mean the
// region misses the box).  The boxes come in bands from the top, so none after the
// first that starts below the box can hold it.
inline bool oneBoxHolds(RegionPtr r, const BoxRec& box) {
    if (!r->data) return r->extents.x1 <= box.x1 && r->extents.x2 >= box.x2 && r->extents.y1 <= box.y1 &&
                         r->extents.y2 >= box.y2;
    constexpr long kLook = 8;
    const BoxRec* b = RegionBoxptr(r);
    for (const BoxRec* end = b + std::min(r->data->numRects, kLook); b != end && b->y1 <= box.y1; b++)
        if (b->y2 >= box.y2 && b->x1 <= box.x1 && b->x2 >= box.x2) return true;
    return false;
}

}  // namespace

// Drawing in raster order reports boxes that continue the damage's last box to the
// right, in the last band and with its height: the union then only widens that box,
// and joins the last band to the one above when the two come to match.  Done here in
// place, the region ends exactly as the union leaves it (coalesced, one box without
// data); false, the region untouched, for any other box.
bool damageExtendInPlace(RegionPtr r, const BoxRec& box) {
    if (!r->data) {
        // One box: a box beside it on the same rows, or on the same columns above or
        // below it, touching or overlapping, makes one box again.
        BoxRec& e = r->extents;
        if (box.y1 == e.y1 && box.y2 == e.y2 && box.x1 <= e.x2 && box.x2 >= e.x1) {
            e.x1 = std::min(e.x1, box.x1);
            e.x2 = std::max(e.x2, box.x2);
            return true;
        }
        if (box.x1 == e.x1 && box.x2 == e.x2 && box.y1 <= e.y2 && box.y2 >= e.y1) {
            e.y1 = std::min(e.y1, box.y1);
            e.y2 = std::max(e.y2, box.y2);
            return true;
        }
        return false;
    }
    const long n = r->data->numRects;
    if (n < 2) return false;
    BoxRec* boxes = RegionBoxptr(r);
    BoxRec& last = boxes[n - 1];
    // In the last band, with its height, starting inside its last box or at its right
    // edge: the boxes before it in the band end left of that box, so only it changes.
    if (box.y1 != last.y1 || box.y2 != last.y2 || box.x1 < last.x1 || box.x1 > last.x2) return false;
    if (box.x2 <= last.x2) return true;
    last.x2 = box.x2;
    r->extents.x2 = std::max(r->extents.x2, box.x2);
    // The band above, when it ends where the last starts and has the same columns,
    // takes the last band's rows.
    long first = n - 1;
    while (first > 0 && boxes[first - 1].y1 == last.y1) first--;
    const long width = n - first;
    if (first < width) return true;
    const long above = first - width;
    const BoxRec* upper = boxes + above;
    if (upper[0].y1 != boxes[first - 1].y1 || upper[0].y2 != last.y1 ||
        (above > 0 && boxes[above - 1].y1 == upper[0].y1))
        return true;
    for (long i = 0; i < width; i++)
        if (upper[i].x1 != boxes[first + i].x1 || upper[i].x2 != boxes[first + i].x2) return true;
    for (long i = 0; i < width; i++) boxes[above + i].y2 = last.y2;
    r->data->numRects = first;
    if (first == 1) {
        const BoxRec only = boxes[0];
        RegionUninit(r);
        r->extents = only;
        r->data = nullptr;
    }
    return true;
}

namespace {

// Adds a change to accumulated damage.  A box the damage already holds leaves it as
// it is (the union's result would be the same region), so the union is skipped; a
// box that continues the damage's last box widens it in place.
inline void addDamage(RegionPtr pDamage, RegionPtr pChange) {
    if (!pChange->data && damageBoxShortcuts && boxNotEmpty(pChange->extents) &&
        (oneBoxHolds(pDamage, pChange->extents) || damageExtendInPlace(pDamage, pChange->extents)))
        return;
    RegionUnion(pDamage, pDamage, pChange);
}

// The object's report of what reached it (in its coordinates): held for after the
// drawing, or added to its damage and reported at its level (the raw level, the
// repaint's on every drawing, without the level dispatch).
inline void reportTo(DamagePtr pDamage, RegionPtr pDamageRegion) {
    if (pDamage->reportAfter)
        RegionUnion(&pDamage->pendingDamage, &pDamage->pendingDamage, pDamageRegion);
    else if (pDamage->damageReport && pDamage->damageLevel == DamageReportRawRegion) {
        addDamage(&pDamage->damage, pDamageRegion);
        pDamage->damageReport(pDamage, pDamageRegion, pDamage->closure);
    } else if (pDamage->damageReport)
        DamageReportDamage(pDamage, pDamageRegion);
    else
        addDamage(&pDamage->damage, pDamageRegion);
}

// An object that hears nothing now: the screen is drawing internally and the object
// is not internal, or its window is not realized.
inline bool objectDeaf(DamagePtr pDamage, DamageScrPrivPtr pScrPriv) {
    if (pScrPriv->internalLevel > 0 && !pDamage->isInternal) return true;
    DrawablePtr pTarget = pDamage->pDrawable;
    return pTarget->type == DRAWABLE_WINDOW && !reinterpret_cast<WindowPtr>(pTarget)->realized;
}

// The object's drawable origin in screen coordinates.
inline void objectOrigin(DrawablePtr pTarget, int& draw_x, int& draw_y) {
    draw_x = pTarget->x;
    draw_y = pTarget->y;
    if (pTarget->type == DRAWABLE_PIXMAP) {
        draw_x += reinterpret_cast<PixmapPtr>(pTarget)->screen_x;
        draw_y += reinterpret_cast<PixmapPtr>(pTarget)->screen_y;
    }
}

// A pixmap object's area in screen coordinates.
inline BoxRec pixmapArea(DrawablePtr pTarget, int draw_x, int draw_y) {
    return {clampCoord(draw_x), clampCoord(draw_y), clampCoord(long(draw_x) + pTarget->width),
            clampCoord(long(draw_y) + pTarget->height)};
}

// The objects from pDamage on, with the region in screen coordinates and already
// clipped to the destination window: each gets the part inside its drawable (all of
// it when it is the destination and no clip is asked), in its coordinates.  TRUE when
// one of them (or an earlier one, pendingAfter) reports after drawing.
Bool appendToObjects(DrawablePtr pDrawable, RegionPtr pRegion, DamagePtr pDamage, DamageScrPrivPtr pScrPriv,
                     Bool clip, Bool pendingAfter) {
    RegionRec clippedRec;
    RegionNull(&clippedRec);
    DamagePtr pNext;
    for (; pDamage; pDamage = pNext) {
        pNext = pDamage->pNext;
        pendingAfter |= pDamage->reportAfter;
        if (objectDeaf(pDamage, pScrPriv)) continue;
        DrawablePtr pTarget = pDamage->pDrawable;
        int draw_x, draw_y;
        objectOrigin(pTarget, draw_x, draw_y);

        // Another drawable sharing the pixmap (or any drawable when asked) sees
        // only what lies inside it.
        RegionPtr pDamageRegion = pRegion;
        if (clip || pTarget != pDrawable) {
            pDamageRegion = &clippedRec;
            if (pTarget->type == DRAWABLE_WINDOW) {
                RegionIntersect(pDamageRegion, pRegion, &reinterpret_cast<WindowPtr>(pTarget)->borderClip);
            } else {
                BoxRec box = pixmapArea(pTarget, draw_x, draw_y);
                RegionRec pixClip;
                RegionInit(&pixClip, &box, 1);
                RegionIntersect(pDamageRegion, pRegion, &pixClip);
                RegionUninit(&pixClip);
            }
            if (!RegionNotEmpty(pDamageRegion)) continue;
        }

        // Into the object's coordinates.
        if (draw_x || draw_y) RegionTranslate(pDamageRegion, -draw_x, -draw_y);
        reportTo(pDamage, pDamageRegion);
        if (pDamageRegion == pRegion && (draw_x || draw_y)) RegionTranslate(pRegion, draw_x, draw_y);
    }
    RegionUninit(&clippedRec);
    return pendingAfter;
}

// damageRegionAppend in general: the region into screen coordinates, clipped to the
// destination window as the subwindow mode asks (in place), through the objects,
// then back into the drawable's coordinates.
[[gnu::noinline]] Bool appendRegionGeneral(DrawablePtr pDrawable, RegionPtr pRegion, DamagePtr pFirst,
                                            DamageScrPrivPtr pScrPriv, Bool clip, int subWindowMode) {
    // Pixmap coordinates to screen coordinates.
    int screen_x = 0, screen_y = 0;
    if (pDrawable->type != DRAWABLE_WINDOW) {
        PixmapPtr pPixmap = reinterpret_cast<PixmapPtr>(pDrawable);
        screen_x = pPixmap->screen_x - pDrawable->x;
        screen_y = pPixmap->screen_y - pDrawable->y;
    }
    if (screen_x || screen_y) RegionTranslate(pRegion, screen_x, screen_y);

    if (pDrawable->type == DRAWABLE_WINDOW) {
        WindowPtr pWindow = reinterpret_cast<WindowPtr>(pDrawable);
        // A window with backing store keeps what is drawn under its children too.
        if (pWindow->backingStore == NotUseful) {
            if (subWindowMode == ClipByChildren) {
                RegionIntersect(pRegion, pRegion, &pWindow->clipList);
            } else if (subWindowMode == IncludeInferiors) {
                RegionPtr pTemp = NotClippedByChildren(pWindow);
                RegionIntersect(pRegion, pRegion, pTemp);
                RegionDestroy(pTemp);
            }
        }
    }

    const Bool pendingAfter = appendToObjects(pDrawable, pRegion, pFirst, pScrPriv, clip, FALSE);
    if (screen_x || screen_y) RegionTranslate(pRegion, -screen_x, -screen_y);
    return pendingAfter;
}

// Moves the box by (dx, dy) when it stays inside the coordinate range (where a
// region translation neither clips nor empties it); false, the box unchanged,
// when it would leave it.
inline bool moveBox(BoxRec& box, int dx, int dy) {
    const int x1 = box.x1 + dx, y1 = box.y1 + dy, x2 = box.x2 + dx, y2 = box.y2 + dy;
    auto fits = [](int v) { return unsigned(v - SHRT_MIN) <= unsigned(SHRT_MAX - SHRT_MIN); };
    if (!(fits(x1) & fits(y1) & fits(x2) & fits(y2))) return false;
    box = {int16_t(x1), int16_t(y1), int16_t(x2), int16_t(y2)};
    return true;
}

// The part of a box inside a clip: the box itself (trimmed), nothing, or a shape
// that needs the region operations.
enum class BoxClip { In, Out, Part };

// Trims box to a one-box clip the way a region intersection of two single boxes
// does (boxes that only touch meet nowhere).
inline BoxClip trimToBox(BoxRec& box, const BoxRec& c) {
    if (!(box.x2 > c.x1 && box.x1 < c.x2 && box.y2 > c.y1 && box.y1 < c.y2)) return BoxClip::Out;
    box = {std::max(box.x1, c.x1), std::max(box.y1, c.y1), std::min(box.x2, c.x2), std::min(box.y2, c.y2)};
    return BoxClip::In;
}

// Trims box to a region: exactly, when the region is one box; otherwise the box
// when the region holds all of it, nothing when the region misses it.
inline BoxClip trimToRegion(BoxRec& box, RegionPtr clip) {
    if (!clip->data) return trimToBox(box, clip->extents);
    const BoxRec& e = clip->extents;
    if (!(box.x2 > e.x1 && box.x1 < e.x2 && box.y2 > e.y1 && box.y1 < e.y2)) return BoxClip::Out;
    if (oneBoxHolds(clip, box)) return BoxClip::In;
    switch (RegionContainsRect(clip, &box)) {
        case PIXMAN_REGION_IN: return BoxClip::In;
        case PIXMAN_REGION_OUT: return BoxClip::Out;
        default: return BoxClip::Part;
    }
}

// The rare steps of appendBox, kept out of its loop.
// The general form from pDamage on, for a region in the destination's coordinates.
[[gnu::noinline]] Bool handOver(DrawablePtr pDrawable, RegionPtr pRegion, DamagePtr pDamage, DamageScrPrivPtr pScrPriv,
                                Bool clip, int screen_x, int screen_y, Bool pendingAfter) {
    if (screen_x || screen_y) RegionTranslate(pRegion, screen_x, screen_y);
    pendingAfter = appendToObjects(pDrawable, pRegion, pDamage, pScrPriv, clip, pendingAfter);
    if (screen_x || screen_y) RegionTranslate(pRegion, -screen_x, -screen_y);
    return pendingAfter;
}
// The part of the box inside a window's border clip of several boxes, through the
// region operations as the general form does them.
[[gnu::noinline]] void reportShape(DamagePtr pDamage, RegionPtr pBox, RegionPtr pClip, int draw_x, int draw_y) {
    RegionRec part;
    RegionNull(&part);
    RegionIntersect(&part, pBox, pClip);
    if (RegionNotEmpty(&part)) {
        if (draw_x || draw_y) RegionTranslate(&part, -draw_x, -draw_y);
        reportTo(pDamage, &part);
    }
    RegionUninit(&part);
}
// A box that leaves the coordinate range in the object's coordinates: clipped by
// the region translation, as in the general form.
[[gnu::noinline]] void reportMovedOut(DamagePtr pDamage, RegionPtr pBox, int draw_x, int draw_y) {
    RegionTranslate(pBox, -draw_x, -draw_y);
    reportTo(pDamage, pBox);
    RegionUninit(pBox);
}

// One object's report of a change of one box (the region's, moved by screen_x,
// screen_y into screen coordinates) other than the destination's own unmoved
// report: clipped to the object's drawable unless it is the destination and no
// clip is asked, then moved into its coordinates.  False, nothing reported, when the
// destination's own report would leave the coordinate range (the general form takes
// over there).
[[gnu::noinline]] bool reportBoxTo(DamagePtr pDamage, DrawablePtr pDrawable, RegionPtr pRegion, int screen_x,
                                   int screen_y, Bool clip) {
    const BoxRec& e = pRegion->extents;
    const BoxRec box = {int16_t(e.x1 + screen_x), int16_t(e.y1 + screen_y), int16_t(e.x2 + screen_x),
                        int16_t(e.y2 + screen_y)};
    DrawablePtr pTarget = pDamage->pDrawable;
    int draw_x, draw_y;
    objectOrigin(pTarget, draw_x, draw_y);
    RegionRec one;
    one.extents = box;
    one.data = nullptr;
    if (pTarget == pDrawable && !clip) {
        // Moved, a box inside the coordinate range comes back as it was.
        if (!moveBox(one.extents, -draw_x, -draw_y)) return false;
        reportTo(pDamage, &one);
        return true;
    }
    // Another drawable sharing the pixmap (or any drawable when asked) sees only
    // what lies inside it.
    if (pTarget->type == DRAWABLE_WINDOW) {
        RegionPtr pClip = &reinterpret_cast<WindowPtr>(pTarget)->borderClip;
        const BoxClip c = trimToRegion(one.extents, pClip);
        if (c == BoxClip::Out) return true;
        if (c == BoxClip::Part) {
            reportShape(pDamage, &one, pClip, draw_x, draw_y);
            return true;
        }
    } else if (trimToBox(one.extents, pixmapArea(pTarget, draw_x, draw_y)) == BoxClip::Out) {
        return true;
    }
    // Into the object's coordinates.
    if ((draw_x | draw_y) && !moveBox(one.extents, -draw_x, -draw_y)) {
        reportMovedOut(pDamage, &one, draw_x, draw_y);
        return true;
    }
    reportTo(pDamage, &one);
    return true;
}

// damageRegionAppend for a region of one box, without building, copying or
// translating regions where box arithmetic gives the same result: the same clips,
// the same objects in the same order and the same reports (each in a box region
// on the stack) as the general form.  Hands over to the general form at the first
// step box arithmetic cannot follow, with the region and the objects already
// visited as that form would have left them; -1 when it hands over before touching
// anything.
[[gnu::always_inline]] inline int appendBox(DrawablePtr pDrawable, RegionPtr pRegion, DamagePtr pFirst,
                                            DamageScrPrivPtr pScrPriv, Bool clip, int subWindowMode) {
    // Into screen coordinates (the general form's move there and back leaves a box
    // inside the coordinate range as it was).  The destination's own objects, when
    // no clip is asked, get the region moved on from there into their coordinates:
    // when the two moves cancel (the destination's origin is 0, 0), the caller's
    // region itself.
    int screen_x = 0, screen_y = 0;
    if (pDrawable->type != DRAWABLE_WINDOW) {
        PixmapPtr pPixmap = reinterpret_cast<PixmapPtr>(pDrawable);
        screen_x = pPixmap->screen_x - pDrawable->x;
        screen_y = pPixmap->screen_y - pDrawable->y;
        if (screen_x | screen_y) [[unlikely]] {
            BoxRec moved = pRegion->extents;
            if (!moveBox(moved, screen_x, screen_y)) return -1;
        }
    } else {
        // The destination window's clip, applied to the caller's region as the
        // general form applies it.
        WindowPtr pWindow = reinterpret_cast<WindowPtr>(pDrawable);
        if (pWindow->backingStore == NotUseful) {
            if (subWindowMode == ClipByChildren) {
                BoxRec box = pRegion->extents;
                if (trimToRegion(box, &pWindow->clipList) != BoxClip::In) return -1;
                pRegion->extents = box;
            } else if (subWindowMode == IncludeInferiors) {
                return -1;
            }
        }
    }
    const bool destAsIs = !clip && !(pDrawable->x | pDrawable->y);

    Bool pendingAfter = FALSE;
    DamagePtr pNext;
    for (DamagePtr pDamage = pFirst; pDamage; pDamage = pNext) {
        pNext = pDamage->pNext;
        pendingAfter |= pDamage->reportAfter;
        if (objectDeaf(pDamage, pScrPriv)) continue;
        if (pDamage->pDrawable == pDrawable && destAsIs) {
            reportTo(pDamage, pRegion);
            continue;
        }
        if (!reportBoxTo(pDamage, pDrawable, pRegion, screen_x, screen_y, clip)) [[unlikely]]
            return handOver(pDrawable, pRegion, pDamage, pScrPriv, clip, screen_x, screen_y, pendingAfter);
    }
    return pendingAfter;
}

// The screen's damage record (the key is registered without space of its own, so
// the slot holds the record's address); null without a damage layer.
inline DamageScrPrivPtr scrPrivOf(ScreenPtr pScreen) {
    return dixPrivateKeyRegistered(damageScrPrivateKey)
               ? static_cast<DamageScrPrivPtr>(dixGetPrivate(&pScreen->devPrivates, damageScrPrivateKey))
               : nullptr;
}

// damageRegionAppend for a region of several boxes (or none).
[[gnu::noinline]] Bool appendRegionOfBoxes(DrawablePtr pDrawable, RegionPtr pRegion, Bool clip, int subWindowMode) {
    if (regionCoversNothing(pRegion)) return FALSE;
    DamageScrPrivPtr pScrPriv = scrPrivOf(pDrawable->pScreen);
    if (!pScrPriv) return FALSE;
    DamagePtr pFirst = *drawableDamageRef(pDrawable, pScrPriv);
    if (!pFirst) return FALSE;  // nobody listens: the region is left alone
    return appendRegionGeneral(pDrawable, pRegion, pFirst, pScrPriv, clip, subWindowMode);
}

// damageRegionAppend; TRUE when an object on the list reports after drawing (only
// then is there pending damage to process).
[[gnu::always_inline]] inline Bool appendRegion(DrawablePtr pDrawable, RegionPtr pRegion, Bool clip,
                                                int subWindowMode) {
    if (pRegion->data || !damageBoxShortcuts) return appendRegionOfBoxes(pDrawable, pRegion, clip, subWindowMode);
    if (!boxNotEmpty(pRegion->extents)) return FALSE;
    DamageScrPrivPtr pScrPriv = scrPrivOf(pDrawable->pScreen);
    if (!pScrPriv) return FALSE;
    DamagePtr pFirst = *drawableDamageRef(pDrawable, pScrPriv);
    if (!pFirst) return FALSE;  // nobody listens: the region is left alone
    const int r = appendBox(pDrawable, pRegion, pFirst, pScrPriv, clip, subWindowMode);
    if (r >= 0) return r;
    return appendRegionGeneral(pDrawable, pRegion, pFirst, pScrPriv, clip, subWindowMode);
}

}  // namespace

void damageRegionAppend(DrawablePtr pDrawable, RegionPtr pRegion, Bool clip, int subWindowMode) {
    appendRegion(pDrawable, pRegion, clip, subWindowMode);
}

void damageRegionProcessPending(DrawablePtr pDrawable) {
    if (DamageScrPrivPtr pScrPriv = damageGetScrPriv(pDrawable->pScreen))
        processPending(*drawableDamageRef(pDrawable, pScrPriv));
}

void damageDamageBox(DrawablePtr pDrawable, BoxPtr pBox, int subWindowMode) {
    RegionRec region;
    RegionInit(&region, pBox, 1);
    appendRegion(pDrawable, &region, TRUE, subWindowMode);
    RegionUninit(&region);
}

// Picture wrappers.
void damageComposite(CARD8 op, PicturePtr pSrc, PicturePtr pMask, PicturePtr pDst, INT16 xSrc, INT16 ySrc,
                     INT16 xMask, INT16 yMask, INT16 xDst, INT16 yDst, CARD16 width, CARD16 height) {
    ScreenPtr pScreen = pDst->pDrawable->pScreen;
    PictureScreenPtr ps = GetPictureScreen(pScreen);
    DamageScrPrivPtr pScrPriv = damageGetScrPriv(pScreen);
    if (checkPictureDamage(pDst)) {
        const long x1 = long(xDst) + pDst->pDrawable->x, y1 = long(yDst) + pDst->pDrawable->y;
        damagePictureBox(pDst, x1, y1, x1 + width, y1 + height);
    }
    // Validating a source on a window may composite other windows first (the
    // children composite paints): done before unwrapping so that their damage is
    // reported through this wrapper too.
    if (pSrc && pSrc->pDrawable && pSrc->pDrawable->type != DRAWABLE_PIXMAP) miCompositeSourceValidate(pSrc);
    if (pMask && pMask->pDrawable && pMask->pDrawable->type != DRAWABLE_PIXMAP) miCompositeSourceValidate(pMask);
    DAMAGE_UNWRAP(pScrPriv, ps, Composite);
    if (ps->Composite) ps->Composite(op, pSrc, pMask, pDst, xSrc, ySrc, xMask, yMask, xDst, yDst, width, height);
    damageRegionProcessPending(pDst->pDrawable);
    DAMAGE_WRAP(pScrPriv, ps, Composite, damageComposite);
}

void damageGlyphs(CARD8 op, PicturePtr pSrc, PicturePtr pDst, PictFormatPtr maskFormat, INT16 xSrc, INT16 ySrc,
                  int nlist, GlyphListPtr list, GlyphPtr* glyphs) {
    ScreenPtr pScreen = pDst->pDrawable->pScreen;
    PictureScreenPtr ps = GetPictureScreen(pScreen);
    DamageScrPrivPtr pScrPriv = damageGetScrPriv(pScreen);
    if (checkPictureDamage(pDst)) {
        long bx1 = SHRT_MAX, by1 = SHRT_MAX, bx2 = -SHRT_MAX, by2 = -SHRT_MAX;
        long x = pDst->pDrawable->x, y = pDst->pDrawable->y;
        GlyphPtr* g = glyphs;
        for (int l = 0; l < nlist; l++) {
            x += list[l].xOff;
            y += list[l].yOff;
            for (int n = list[l].len; n > 0; n--) {
                GlyphPtr glyph = *g++;
                const long x1 = x - glyph->info.x, y1 = y - glyph->info.y;
                bx1 = std::min(bx1, x1);
                by1 = std::min(by1, y1);
                bx2 = std::max(bx2, x1 + glyph->info.width);
                by2 = std::max(by2, y1 + glyph->info.height);
                x += glyph->info.xOff;
                y += glyph->info.yOff;
            }
        }
        damagePictureBox(pDst, bx1, by1, bx2, by2);
    }
    DAMAGE_UNWRAP(pScrPriv, ps, Glyphs);
    if (ps->Glyphs) ps->Glyphs(op, pSrc, pDst, maskFormat, xSrc, ySrc, nlist, list, glyphs);
    damageRegionProcessPending(pDst->pDrawable);
    DAMAGE_WRAP(pScrPriv, ps, Glyphs, damageGlyphs);
}

void damageAddTraps(PicturePtr pPicture, INT16 x_off, INT16 y_off, int ntrap, xTrap* traps) {
    ScreenPtr pScreen = pPicture->pDrawable->pScreen;
    PictureScreenPtr ps = GetPictureScreen(pScreen);
    DamageScrPrivPtr pScrPriv = damageGetScrPriv(pScreen);
    if (checkPictureDamage(pPicture)) {
        long bx1 = SHRT_MAX, by1 = SHRT_MAX, bx2 = -SHRT_MAX, by2 = -SHRT_MAX;
        const long x = int16_t(pPicture->pDrawable->x + x_off), y = int16_t(pPicture->pDrawable->y + y_off);
        for (int i = 0; i < ntrap; i++) {
            const xTrap& t = traps[i];
            bx1 = std::min(bx1, x + fixedFloor(std::min(t.top.l, t.bot.l)));
            bx2 = std::max(bx2, x + fixedCeil(std::max(t.top.r, t.bot.r)));
            by1 = std::min(by1, y + fixedFloor(t.top.y));
            by2 = std::max(by2, y + fixedCeil(t.bot.y));
        }
        damagePictureBox(pPicture, bx1, by1, bx2, by2);
    }
    DAMAGE_UNWRAP(pScrPriv, ps, AddTraps);
    if (ps->AddTraps) ps->AddTraps(pPicture, x_off, y_off, ntrap, traps);
    damageRegionProcessPending(pPicture->pDrawable);
    DAMAGE_WRAP(pScrPriv, ps, AddTraps, damageAddTraps);
}

// Screen wrappers.
void damageCopyWindow(WindowPtr pWindow, DDXPointRec ptOldOrg, RegionPtr prgnSrc) {
    ScreenPtr pScreen = pWindow->drawable.pScreen;
    DamageScrPrivPtr pScrPriv = damageGetScrPriv(pScreen);
    if (getDrawableDamage(&pWindow->drawable)) {
        // The region comes at the old place; the change is at the new one.
        const int dx = pWindow->drawable.x - ptOldOrg.x, dy = pWindow->drawable.y - ptOldOrg.y;
        RegionTranslate(prgnSrc, dx, dy);
        damageRegionAppend(&pWindow->drawable, prgnSrc, FALSE, -1);
        RegionTranslate(prgnSrc, -dx, -dy);
    }
    DAMAGE_UNWRAP(pScrPriv, pScreen, CopyWindow);
    if (pScreen->CopyWindow) pScreen->CopyWindow(pWindow, ptOldOrg, prgnSrc);
    damageRegionProcessPending(&pWindow->drawable);
    DAMAGE_WRAP(pScrPriv, pScreen, CopyWindow, damageCopyWindow);
}

Bool damageDestroyPixmap(PixmapPtr pPixmap) {
    ScreenPtr pScreen = pPixmap->drawable.pScreen;
    DamageScrPrivPtr pScrPriv = damageGetScrPriv(pScreen);
    if (pPixmap->refcnt == 1) {
        DamagePtr* pPrev = getPixmapDamageRef(pPixmap);
        while (DamagePtr pDamage = *pPrev) {
            damageRemoveDamage(pPrev, pDamage);
            // Window objects live on with their window.
            if (!pDamage->isWindow) DamageDestroy(pDamage);
        }
    }
    DAMAGE_UNWRAP(pScrPriv, pScreen, DestroyPixmap);
    const Bool ret = pScreen->DestroyPixmap ? pScreen->DestroyPixmap(pPixmap) : TRUE;
    DAMAGE_WRAP(pScrPriv, pScreen, DestroyPixmap, damageDestroyPixmap);
    return ret;
}

Bool damageDestroyWindow(WindowPtr pWindow) {
    ScreenPtr pScreen = pWindow->drawable.pScreen;
    DamageScrPrivPtr pScrPriv = damageGetScrPriv(pScreen);
    while (DamagePtr pDamage = damageGetWinPriv(pWindow)) DamageDestroy(pDamage);
    DAMAGE_UNWRAP(pScrPriv, pScreen, DestroyWindow);
    const Bool ret = pScreen->DestroyWindow ? pScreen->DestroyWindow(pWindow) : TRUE;
    DAMAGE_WRAP(pScrPriv, pScreen, DestroyWindow, damageDestroyWindow);
    return ret;
}

void damageSetWindowPixmap(WindowPtr pWindow, PixmapPtr pPixmap) {
    ScreenPtr pScreen = pWindow->drawable.pScreen;
    DamageScrPrivPtr pScrPriv = damageGetScrPriv(pScreen);
    // The lists are looked up through the window, so a window without a pixmap
    // before or after uses the screen's list.
    if (DamagePtr pDamage = damageGetWinPriv(pWindow)) {
        DamagePtr* pPrev = getDrawableDamageRef(&pWindow->drawable);
        for (; pDamage; pDamage = pDamage->pNextWin) damageRemoveDamage(pPrev, pDamage);
    }
    DAMAGE_UNWRAP(pScrPriv, pScreen, SetWindowPixmap);
    if (pScreen->SetWindowPixmap) pScreen->SetWindowPixmap(pWindow, pPixmap);
    DAMAGE_WRAP(pScrPriv, pScreen, SetWindowPixmap, damageSetWindowPixmap);
    if (DamagePtr pDamage = damageGetWinPriv(pWindow)) {
        DamagePtr* pPrev = getDrawableDamageRef(&pWindow->drawable);
        for (; pDamage; pDamage = pDamage->pNextWin) damageInsertDamage(pPrev, pDamage);
    }
}

// Puts back every procedure the layer wrapped (the picture ones while the picture
// record is still there and holds this layer's wrappers), so that nothing reaches
// the freed record, then closes the screen below.
Bool damageCloseScreen(ScreenPtr pScreen) {
    DamageScrPrivPtr pScrPriv = damageGetScrPriv(pScreen);
    DAMAGE_UNWRAP(pScrPriv, pScreen, DestroyPixmap);
    DAMAGE_UNWRAP(pScrPriv, pScreen, CreateGC);
    DAMAGE_UNWRAP(pScrPriv, pScreen, CopyWindow);
    DAMAGE_UNWRAP(pScrPriv, pScreen, CloseScreen);
    DAMAGE_UNWRAP(pScrPriv, pScreen, SetWindowPixmap);
    DAMAGE_UNWRAP(pScrPriv, pScreen, DestroyWindow);
    if (PictureScreenPtr ps = GetPictureScreenIfSet(pScreen)) {
        if (ps->Composite == damageComposite) DAMAGE_UNWRAP(pScrPriv, ps, Composite);
        if (ps->Glyphs == damageGlyphs) DAMAGE_UNWRAP(pScrPriv, ps, Glyphs);
        if (ps->AddTraps == damageAddTraps) DAMAGE_UNWRAP(pScrPriv, ps, AddTraps);
    }
    dixSetPrivate(&pScreen->devPrivates, damageScrPrivateKey, nullptr);
    free(pScrPriv);
    return pScreen->CloseScreen ? pScreen->CloseScreen(pScreen) : TRUE;
}

Bool DamageSetup(ScreenPtr pScreen) {
    if (!dixRegisterPrivateKey(&damageScrPrivateKeyRec, PRIVATE_SCREEN, 0)) return FALSE;
    if (dixLookupPrivate(&pScreen->devPrivates, damageScrPrivateKey)) return TRUE;
    if (!dixRegisterPrivateKey(&damageGCPrivateKeyRec, PRIVATE_GC, sizeof(DamageGCPrivRec))) return FALSE;
    if (!dixRegisterPrivateKey(&damagePixPrivateKeyRec, PRIVATE_PIXMAP, 0)) return FALSE;
    if (!dixRegisterPrivateKey(&damageWinPrivateKeyRec, PRIVATE_WINDOW, 0)) return FALSE;

    DamageScrPrivPtr pScrPriv = static_cast<DamageScrPrivPtr>(calloc(1, sizeof(DamageScrPrivRec)));
    if (!pScrPriv) return FALSE;
    pScrPriv->internalLevel = 0;
    pScrPriv->pScreenDamage = nullptr;
    DAMAGE_WRAP(pScrPriv, pScreen, DestroyPixmap, damageDestroyPixmap);
    DAMAGE_WRAP(pScrPriv, pScreen, CreateGC, damageCreateGC);
    DAMAGE_WRAP(pScrPriv, pScreen, DestroyWindow, damageDestroyWindow);
    DAMAGE_WRAP(pScrPriv, pScreen, SetWindowPixmap, damageSetWindowPixmap);
    DAMAGE_WRAP(pScrPriv, pScreen, CopyWindow, damageCopyWindow);
    DAMAGE_WRAP(pScrPriv, pScreen, CloseScreen, damageCloseScreen);
    if (PictureScreenPtr ps = GetPictureScreenIfSet(pScreen)) {
        DAMAGE_WRAP(pScrPriv, ps, Glyphs, damageGlyphs);
        DAMAGE_WRAP(pScrPriv, ps, Composite, damageComposite);
        DAMAGE_WRAP(pScrPriv, ps, AddTraps, damageAddTraps);
    }
    pScrPriv->funcs.Create = miDamageCreate;
    pScrPriv->funcs.Register = miDamageRegister;
    pScrPriv->funcs.Unregister = miDamageUnregister;
    pScrPriv->funcs.Destroy = miDamageDestroy;
    dixSetPrivate(&pScreen->devPrivates, damageScrPrivateKey, pScrPriv);
    return TRUE;
}

DamagePtr DamageCreate(DamageReportFunc damageReport, DamageDestroyFunc damageDestroy, DamageReportLevel damageLevel,
                       Bool isInternal, ScreenPtr pScreen, void* closure) {
    DamageScrPrivPtr pScrPriv = damageGetScrPriv(pScreen);
    if (!pScrPriv) return nullptr;
    DamagePtr pDamage = static_cast<DamagePtr>(calloc(1, sizeof(DamageRec)));
    if (!pDamage) return nullptr;
    pDamage->pNext = nullptr;
    pDamage->pNextWin = nullptr;
    RegionNull(&pDamage->damage);
    RegionNull(&pDamage->pendingDamage);
    pDamage->damageLevel = damageLevel;
    pDamage->isInternal = isInternal;
    pDamage->closure = closure;
    pDamage->isWindow = FALSE;
    pDamage->pDrawable = nullptr;
    pDamage->reportAfter = FALSE;
    pDamage->damageReport = damageReport;
    pDamage->damageDestroy = damageDestroy;
    pDamage->pScreen = pScreen;
    pScrPriv->funcs.Create(pDamage);
    return pDamage;
}

void DamageRegister(DrawablePtr pDrawable, DamagePtr pDamage) {
    // An object is on one drawable at a time: a second registration moves it.
    if (pDamage->pDrawable) DamageUnregister(pDamage);
    DamageScrPrivPtr pScrPriv = damageGetScrPriv(pDrawable->pScreen);
    if (pDrawable->type == DRAWABLE_WINDOW) {
        DamagePtr* pPrev = winDamageRef(reinterpret_cast<WindowPtr>(pDrawable));
        pDamage->pNextWin = *pPrev;
        *pPrev = pDamage;
        pDamage->isWindow = TRUE;
    } else {
        pDamage->isWindow = FALSE;
    }
    pDamage->pDrawable = pDrawable;
    damageInsertDamage(getDrawableDamageRef(pDrawable), pDamage);
    pScrPriv->funcs.Register(pDrawable, pDamage);
}

void DamageUnregister(DamagePtr pDamage) {
    DrawablePtr pDrawable = pDamage->pDrawable;
    if (!pDrawable) return;
    DamageScrPrivPtr pScrPriv = damageGetScrPriv(pDrawable->pScreen);
    pScrPriv->funcs.Unregister(pDrawable, pDamage);
    if (pDrawable->type == DRAWABLE_WINDOW) {
        damageRemoveFromWindow(reinterpret_cast<WindowPtr>(pDrawable), pDamage);
        pDamage->pNextWin = nullptr;
    }
    pDamage->pDrawable = nullptr;
    damageRemoveDamage(getDrawableDamageRef(pDrawable), pDamage);
    pDamage->pNext = nullptr;
}

void DamageDestroy(DamagePtr pDamage) {
    if (!pDamage) return;
    if (pDamage->pDrawable) DamageUnregister(pDamage);
    if (pDamage->damageDestroy) pDamage->damageDestroy(pDamage, pDamage->closure);
    if (DamageScrPrivPtr pScrPriv = damageGetScrPriv(pDamage->pScreen)) pScrPriv->funcs.Destroy(pDamage);
    RegionUninit(&pDamage->damage);
    RegionUninit(&pDamage->pendingDamage);
    free(pDamage);
}

void DamageEmpty(DamagePtr pDamage) {
    RegionUninit(&pDamage->damage);
    RegionNull(&pDamage->damage);
}

RegionPtr DamageRegion(DamagePtr pDamage) { return &pDamage->damage; }

void DamageDamageRegion(DrawablePtr pDrawable, RegionPtr pRegion) {
    if (appendRegion(pDrawable, pRegion, FALSE, -1)) damageRegionProcessPending(pDrawable);
}
