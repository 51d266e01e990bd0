// Validation of the window tree after a change: new clip lists, border clips and
// visibility for the marked windows, and what each of them newly shows (painted by
// the exposure pass afterwards).  Visibility is only recorded: no events.
#include <algorithm>
#include <cstdlib>

#include "xserver/include/compint.h"
#include "xserver/include/damage.h"
#include "xserver/include/window.h"
#include "xserver/mi/mi.h"

namespace {

constexpr unsigned kVisibilityUnobscured = 0;
constexpr unsigned kVisibilityPartiallyObscured = 1;
constexpr unsigned kVisibilityFullyObscured = 2;
constexpr int kRedirectDrawManual = 2;

// A manually redirected window is drawn by its client's compositor: it neither
// hides its siblings nor takes space from its parent.
inline bool TreatAsTransparent(WindowPtr w) { return w->redirectDraw == kRedirectDrawManual; }

inline bool HasParentRelativeBorder(WindowPtr w) {
    return HasBorder(w) && !w->borderIsPixel && w->backgroundState == ParentRelative;
}

// Children are walked from the one nearer the top-left first.
inline bool forwardOrder(WindowPtr first, WindowPtr last) {
    return first->drawable.y < last->drawable.y || (first->drawable.y == last->drawable.y && first->drawable.x < last->drawable.x);
}

// Where the universe partly covers a shaped window's rectangle: the shape's boxes
// decide between in, out and part.
int miShapedWindowIn(RegionPtr universe, RegionPtr bounding, BoxPtr rect, int x, int y) {
    bool someIn = false, someOut = false;
    const int n = RegionNumRects(bounding);
    const BoxRec* boundBox = RegionRects(bounding);
    for (int i = 0; i < n; i++) {
        BoxRec box;
        box.x1 = int16_t(std::max(boundBox[i].x1 + x, int(rect->x1)));
        box.y1 = int16_t(std::max(boundBox[i].y1 + y, int(rect->y1)));
        box.x2 = int16_t(std::min(boundBox[i].x2 + x, int(rect->x2)));
        box.y2 = int16_t(std::min(boundBox[i].y2 + y, int(rect->y2)));
        if (box.x1 > box.x2) box.x2 = box.x1;
        if (box.y1 > box.y2) box.y2 = box.y1;
        switch (RegionContainsRect(universe, &box)) {
            case PIXMAN_REGION_IN:
                if (someOut) return PIXMAN_REGION_PART;
                someIn = true;
                break;
            case PIXMAN_REGION_OUT:
                if (someIn) return PIXMAN_REGION_PART;
                someOut = true;
                break;
            default: return PIXMAN_REGION_PART;
        }
    }
    return someIn ? PIXMAN_REGION_IN : PIXMAN_REGION_OUT;
}

// Every viewable window of the subtree becomes fully obscured.
void miTreeObscured(WindowPtr pParent) {
    WindowPtr pChild = pParent;
    for (;;) {
        if (pChild->viewable) {
            pChild->visibility = kVisibilityFullyObscured;
            if (pChild->firstChild) {
                pChild = pChild->firstChild;
                continue;
            }
        }
        while (!pChild->nextSib && pChild != pParent) pChild = pChild->parent;
        if (pChild == pParent) break;
        pChild = pChild->nextSib;
    }
}

// The clips of one marked window and of its marked descendants within the universe
// (the part of the screen left for the window, border included).  The universe is
// consumed: on return it holds the window's old clip list.
void miComputeClips(WindowPtr pParent, ScreenPtr pScreen, RegionPtr universe, int kind, RegionPtr exposed) {
    const int bw = pParent->borderWidth;
    const int x = pParent->drawable.x, y = pParent->drawable.y;
    BoxRec borderSize;
    borderSize.x1 = int16_t(x - bw);
    borderSize.y1 = int16_t(y - bw);
    borderSize.x2 = int16_t(std::min(x + int(pParent->drawable.width) + bw, 32767));
    borderSize.y2 = int16_t(std::min(y + int(pParent->drawable.height) + bw, 32767));

    if (pParent->redirectDraw) {
        kind &= ~VTBroken;
        if (pParent->redirectDraw == kRedirectDrawManual) miRegionEmpty(universe);
        if (CompWindowPtr cw = GetCompWindow(pParent)) {
            // What the window newly shows of itself becomes damage of its pixmap; the
            // record keeps the clip at the window's present position.
            const int dx = x - cw->borderClipX, dy = y - cw->borderClipY;
            if (dx || dy) RegionTranslate(&cw->borderClip, dx, dy);
            RegionRec damage;
            RegionNull(&damage);
            RegionSubtract(&damage, universe, &cw->borderClip);
            DamageDamageRegion(&pParent->drawable, &damage);
            RegionUninit(&damage);
            RegionCopy(&cw->borderClip, universe);
            cw->borderClipX = x;
            cw->borderClipY = y;
        }
        // The window's own pixmap holds all of it.
        RegionCopy(universe, &pParent->borderSize);
    }

    const unsigned oldVis = pParent->visibility;
    unsigned newVis;
    switch (RegionContainsRect(universe, &borderSize)) {
        case PIXMAN_REGION_IN: newVis = kVisibilityUnobscured; break;
        case PIXMAN_REGION_PART: {
            newVis = kVisibilityPartiallyObscured;
            if (RegionPtr pBounding = wBoundingShape(pParent)) {
                switch (miShapedWindowIn(universe, pBounding, &borderSize, x, y)) {
                    case PIXMAN_REGION_IN: newVis = kVisibilityUnobscured; break;
                    case PIXMAN_REGION_OUT: newVis = kVisibilityFullyObscured; break;
                    default: break;
                }
            }
            break;
        }
        default: newVis = kVisibilityFullyObscured; break;
    }
    pParent->visibility = newVis;

    const int dx = x - pParent->valdata->before.oldAbsCorner.x;
    const int dy = y - pParent->valdata->before.oldAbsCorner.y;

    if (kind & VTBroken) {
        miRegionEmpty(&pParent->borderClip);
        miRegionEmpty(&pParent->clipList);
    } else if (kind == VTMove && oldVis == newVis &&
               (oldVis == kVisibilityFullyObscured || oldVis == kVisibilityUnobscured)) {
        // A whole subtree moved without changing what covers it: its clips move with
        // it and only parent-relative borders show anything new.
        WindowPtr pChild = pParent;
        for (;;) {
            if (pChild->viewable) {
                if (pChild->visibility != kVisibilityFullyObscured) {
                    RegionTranslate(&pChild->borderClip, dx, dy);
                    RegionTranslate(&pChild->clipList, dx, dy);
                    pChild->drawable.serialNumber = NEXT_SERIAL_NUMBER();
                    if (pScreen->ClipNotify) pScreen->ClipNotify(pChild, dx, dy);
                }
                if (pChild->valdata) {
                    RegionNull(&pChild->valdata->after.borderExposed);
                    if (HasParentRelativeBorder(pChild))
                        RegionSubtract(&pChild->valdata->after.borderExposed, &pChild->borderClip, &pChild->winSize);
                    RegionNull(&pChild->valdata->after.exposed);
                }
                if (pChild->firstChild) {
                    pChild = pChild->firstChild;
                    continue;
                }
            }
            while (!pChild->nextSib && pChild != pParent) pChild = pChild->parent;
            if (pChild == pParent) break;
            pChild = pChild->nextSib;
        }
        return;
    } else if (kind != VTMap && kind != VTStack && kind != VTUnmap && (dx || dy)) {
        // Old and new regions must correspond before they are compared.
        RegionTranslate(&pParent->borderClip, dx, dy);
        RegionTranslate(&pParent->clipList, dx, dy);
    }

    RegionPtr borderVisible = pParent->valdata->before.borderVisible;
    RegionNull(&pParent->valdata->after.borderExposed);
    RegionNull(&pParent->valdata->after.exposed);

    if (HasBorder(pParent)) {
        if (borderVisible) {
            RegionSubtract(exposed, universe, borderVisible);
            RegionDestroy(borderVisible);
        } else {
            RegionSubtract(exposed, universe, &pParent->borderClip);
        }
        if (HasParentRelativeBorder(pParent) && (dx || dy))
            RegionSubtract(&pParent->valdata->after.borderExposed, universe, &pParent->winSize);
        else
            RegionSubtract(&pParent->valdata->after.borderExposed, exposed, &pParent->winSize);
        RegionCopy(&pParent->borderClip, universe);
        RegionIntersect(universe, universe, &pParent->winSize);
    } else {
        RegionCopy(&pParent->borderClip, universe);
    }

    WindowPtr pChild = pParent->firstChild;
    if (pChild && pParent->mapped) {
        RegionRec childUniverse, childUnion;
        RegionNull(&childUniverse);
        RegionNull(&childUnion);
        if (forwardOrder(pChild, pParent->lastChild)) {
            for (; pChild; pChild = pChild->nextSib)
                if (pChild->viewable && !TreatAsTransparent(pChild)) RegionAppend(&childUnion, &pChild->borderSize);
        } else {
            for (pChild = pParent->lastChild; pChild; pChild = pChild->prevSib)
                if (pChild->viewable && !TreatAsTransparent(pChild)) RegionAppend(&childUnion, &pChild->borderSize);
        }
        Bool overlap = FALSE;
        RegionValidate(&childUnion, &overlap);
        for (pChild = pParent->firstChild; pChild; pChild = pChild->nextSib) {
            if (!pChild->viewable) continue;
            if (pChild->valdata) {
                RegionIntersect(&childUniverse, universe, &pChild->borderSize);
                miComputeClips(pChild, pScreen, &childUniverse, kind, exposed);
            }
            if (overlap && !TreatAsTransparent(pChild)) RegionSubtract(universe, universe, &pChild->borderSize);
        }
        if (!overlap) RegionSubtract(universe, universe, &childUnion);
        RegionUninit(&childUnion);
        RegionUninit(&childUniverse);
    }

    if (oldVis == kVisibilityFullyObscured || oldVis == VisibilityNotViewable) {
        RegionCopy(&pParent->valdata->after.exposed, universe);
    } else if (newVis != kVisibilityFullyObscured && newVis != VisibilityNotViewable) {
        RegionSubtract(&pParent->valdata->after.exposed, universe, &pParent->clipList);
    }

    // The new clip list goes in; the old one is left in the universe for the caller.
    RegionRec tmp = pParent->clipList;
    pParent->clipList = *universe;
    *universe = tmp;
    pParent->drawable.serialNumber = NEXT_SERIAL_NUMBER();
    if (pScreen->ClipNotify) pScreen->ClipNotify(pParent, dx, dy);
}

}  // namespace

int miValidateTree(WindowPtr pParent, WindowPtr pChild, VTKind kindIn) {
    int kind = kindIn;
    ScreenPtr pScreen = pParent->drawable.pScreen;
    if (!pChild) pChild = pParent->firstChild;

    RegionRec totalClip, childClip, exposed;
    RegionNull(&totalClip);
    RegionNull(&childClip);
    RegionNull(&exposed);
    int numMarked = 0;
    bool forward = true;
    WindowPtr pWin;

    if (RegionNar(&pParent->clipList) && !RegionNar(&pParent->borderClip)) {
        // Memory ran out earlier: rebuild the marked children's clips from scratch.
        kind |= VTBroken;
        RegionIntersect(&totalClip, &pParent->borderClip, &pParent->winSize);
        for (pWin = pParent->firstChild; pWin != pChild; pWin = pWin->nextSib)
            if (pWin->viewable && !TreatAsTransparent(pWin)) RegionSubtract(&totalClip, &totalClip, &pWin->borderSize);
        for (pWin = pChild; pWin; pWin = pWin->nextSib)
            if (pWin->valdata && pWin->viewable) numMarked++;
        miRegionEmpty(&pParent->clipList);
    } else if (pChild) {
        // What the marked children showed is handed out again.
        auto gather = [&](WindowPtr w) {
            if (!w->valdata) return;
            RegionPtr pBorderClip = &w->borderClip;
            if (w->redirectDraw)
                if (CompWindowPtr cw = GetCompWindow(w)) pBorderClip = &cw->borderClip;
            RegionAppend(&totalClip, pBorderClip);
            if (w->viewable) numMarked++;
        };
        forward = forwardOrder(pChild, pParent->lastChild);
        if (forward) {
            for (pWin = pChild; pWin; pWin = pWin->nextSib) gather(pWin);
        } else {
            for (pWin = pParent->lastChild;; pWin = pWin->prevSib) {
                gather(pWin);
                if (pWin == pChild) break;
            }
        }
        Bool dummy;
        RegionValidate(&totalClip, &dummy);
    }

    if (kind != VTStack) RegionUnion(&totalClip, &totalClip, &pParent->clipList);

    // The marked children share out only the part of the total that lies in their
    // borders, so the stacking pass works on that small region instead of the whole
    // total (which holds the parent's clip list, often hundreds of boxes); the total
    // loses their borders once, afterwards.  Same sets as taking each border from the
    // total in turn.  A transparent child's share is not looked at (its clips are its
    // border size), so the region leaves out its border.
    RegionRec borders, local;
    RegionNull(&borders);  // what the opaque marked children cover
    RegionNull(&local);
    auto addBorder = [&](WindowPtr w) {
        if (w->valdata && w->viewable && !TreatAsTransparent(w)) RegionAppend(&borders, &w->borderSize);
    };
    if (pChild) {
        if (forward) {
            for (pWin = pChild; pWin; pWin = pWin->nextSib) addBorder(pWin);
        } else {
            for (pWin = pParent->lastChild;; pWin = pWin->prevSib) {
                addBorder(pWin);
                if (pWin == pChild) break;
            }
        }
    }
    // Each opaque border is taken from the later children's share, unless the borders
    // do not overlap; a restack, or a single child, takes them in turn anyway.
    Bool overlap = TRUE, bordersOverlap = TRUE;
    RegionValidate(&borders, &bordersOverlap);
    if (kind != VTStack && numMarked > 1) overlap = bordersOverlap;
    RegionIntersect(&local, &totalClip, &borders);

    for (pWin = pChild; pWin; pWin = pWin->nextSib) {
        if (pWin->viewable) {
            if (pWin->valdata) {
                RegionIntersect(&childClip, &local, &pWin->borderSize);
                miComputeClips(pWin, pScreen, &childClip, kind, &exposed);
                if (overlap && !TreatAsTransparent(pWin)) RegionSubtract(&local, &local, &pWin->borderSize);
            } else if (pWin->visibility == VisibilityNotViewable) {
                miTreeObscured(pWin);
            }
        } else if (pWin->valdata) {
            // Unmapped (the unmap marker): nothing of it is visible any more.
            miRegionEmpty(&pWin->clipList);
            if (pScreen->ClipNotify) pScreen->ClipNotify(pWin, 0, 0);
            miRegionEmpty(&pWin->borderClip);
            pWin->valdata = nullptr;
        }
    }
    if (kind != VTStack && RegionNotEmpty(&borders)) RegionSubtract(&totalClip, &totalClip, &borders);
    RegionUninit(&borders);
    RegionUninit(&local);

    RegionNull(&pParent->valdata->after.exposed);
    RegionNull(&pParent->valdata->after.borderExposed);
    if (kind != VTStack) {
        if (kind != VTMap) RegionSubtract(&pParent->valdata->after.exposed, &totalClip, &pParent->clipList);
        RegionCopy(&pParent->clipList, &totalClip);
        pParent->drawable.serialNumber = NEXT_SERIAL_NUMBER();
    }

    RegionUninit(&totalClip);
    RegionUninit(&childClip);
    RegionUninit(&exposed);
    if (pScreen->ClipNotify) pScreen->ClipNotify(pParent, 0, 0);
    return 1;
}
