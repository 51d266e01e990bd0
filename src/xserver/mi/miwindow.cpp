// Marking the windows a tree change touches, the exposure pass that paints what the
// validation found newly visible, and the marks of windows that stop being viewable.
#include <cstdlib>

#include "xserver/include/ddx_hooks.h"
#include "xserver/include/os.h"
#include "xserver/include/window.h"
#include "xserver/mi/mi.h"

void miMarkWindow(WindowPtr pWin) {
    if (pWin->valdata) return;
    ValidateRec* val = static_cast<ValidateRec*>(XNFalloc(sizeof(ValidateRec)));
    val->before.oldAbsCorner.x = pWin->drawable.x;
    val->before.oldAbsCorner.y = pWin->drawable.y;
    val->before.borderVisible = nullptr;
    val->before.resized = FALSE;
    pWin->valdata = val;
}

namespace {

inline void repairSizes(WindowPtr pWin) {
    if (RegionNar(&pWin->winSize)) SetWinSize(pWin);
    if (RegionNar(&pWin->borderSize)) SetBorderSize(pWin);
}

}  // namespace

Bool miMarkOverlappedWindows(WindowPtr pWin, WindowPtr pFirst, WindowPtr* ppLayerWin) {
    MarkWindowProcPtr MarkWindow = pWin->drawable.pScreen->MarkWindow;
    Bool anyMarked = FALSE;
    if (ppLayerWin) *ppLayerWin = pWin;

    if (pWin == pFirst) {
        // The window and every viewable window inside it.
        WindowPtr pChild = pWin;
        for (;;) {
            if (pChild->viewable) {
                repairSizes(pChild);
                MarkWindow(pChild);
                if (pChild->firstChild) {
                    pChild = pChild->firstChild;
                    continue;
                }
            }
            while (!pChild->nextSib && pChild != pWin) pChild = pChild->parent;
            if (pChild == pWin) break;
            pChild = pChild->nextSib;
        }
        anyMarked = TRUE;
        pFirst = pFirst->nextSib;
    }

    if (WindowPtr pChild = pFirst) {
        // The siblings from pFirst down, and their insides, that the window's border
        // area touches.
        BoxPtr box = RegionExtents(&pWin->borderSize);
        WindowPtr pLast = pChild->parent->lastChild;
        for (;;) {
            if (pChild->viewable) {
                repairSizes(pChild);
                if (RegionContainsRect(&pChild->borderSize, box) != PIXMAN_REGION_OUT) {
                    MarkWindow(pChild);
                    anyMarked = TRUE;
                    if (pChild->firstChild) {
                        pChild = pChild->firstChild;
                        continue;
                    }
                }
            }
            while (!pChild->nextSib && pChild != pLast) pChild = pChild->parent;
            if (pChild == pLast) break;
            pChild = pChild->nextSib;
        }
    }
    if (anyMarked) MarkWindow(pWin->parent);
    return anyMarked;
}

void miHandleValidateExposures(WindowPtr pWin) {
    ScreenPtr pScreen = pWin->drawable.pScreen;
    WindowExposuresProcPtr WindowExposures = pScreen->WindowExposures;
    WindowPtr pChild = pWin;
    for (;;) {
        if (ValidateRec* val = pChild->valdata) {
            if (RegionNotEmpty(&val->after.borderExposed))
                pScreen->PaintWindow(pChild, &val->after.borderExposed, PW_BORDER);
            RegionUninit(&val->after.borderExposed);
            WindowExposures(pChild, &val->after.exposed);
            RegionUninit(&val->after.exposed);
            free(val);
            pChild->valdata = nullptr;
            if (pChild->firstChild) {
                pChild = pChild->firstChild;
                continue;
            }
        }
        while (!pChild->nextSib && pChild != pWin) pChild = pChild->parent;
        if (pChild == pWin) break;
        pChild = pChild->nextSib;
    }
}

void miMarkUnrealizedWindow(WindowPtr pChild, WindowPtr pWin, Bool fromConfigure) {
    if (pChild == pWin && !fromConfigure) return;  // validation handles the window itself
    miRegionEmpty(&pChild->clipList);
    if (pChild->drawable.pScreen->ClipNotify) pChild->drawable.pScreen->ClipNotify(pChild, 0, 0);
    miRegionEmpty(&pChild->borderClip);
}

WindowPtr miGetLayerWindow(WindowPtr pWin) { return pWin->firstChild; }

// Geometry changes: move, resize with bit and window gravity, shape and border
// width.  Each marks what the change touches, validates, copies the pixels that stay
// valid with the screen's CopyWindow, lets the exposure pass paint the rest, and
// tells the device layer that the window under the pointer may have changed.

namespace {

void windowsRestructured() {
    const DdxHooks* hooks = ddxHooks();
    if (hooks && hooks->WindowsRestructured) hooks->WindowsRestructured();
}

}  // namespace

void miMoveWindow(WindowPtr pWin, int x, int y, WindowPtr pNextSib, VTKind kind) {
    WindowPtr pParent = pWin->parent;
    if (!pParent) return;
    ScreenPtr pScreen = pWin->drawable.pScreen;
    const Bool wasViewable = pWin->viewable;
    const int bw = pWin->borderWidth;
    DDXPointRec oldpt;
    oldpt.x = pWin->drawable.x;
    oldpt.y = pWin->drawable.y;
    Bool anyMarked = FALSE;
    WindowPtr pLayerWin = pWin;
    RegionPtr oldRegion = nullptr;
    if (wasViewable) {
        oldRegion = RegionCreate(nullptr, 1);
        RegionCopy(oldRegion, &pWin->borderClip);
        anyMarked = pScreen->MarkOverlappedWindows(pWin, pWin, &pLayerWin);
    }
    pWin->origin.x = clamp16(x + bw);
    pWin->origin.y = clamp16(y + bw);
    pWin->drawable.x = clamp16(pParent->drawable.x + pWin->origin.x);
    pWin->drawable.y = clamp16(pParent->drawable.y + pWin->origin.y);
    SetWinSize(pWin);
    SetBorderSize(pWin);
    pScreen->PositionWindow(pWin, pWin->drawable.x, pWin->drawable.y);
    WindowPtr windowToValidate = MoveWindowInStack(pWin, pNextSib);
    ResizeChildrenWinSize(pWin, pWin->drawable.x - oldpt.x, pWin->drawable.y - oldpt.y, 0, 0);

    if (wasViewable) {
        anyMarked |= pScreen->MarkOverlappedWindows(pWin, pLayerWin == pWin ? windowToValidate : pLayerWin, nullptr);
        if (anyMarked) {
            pScreen->ValidateTree(pLayerWin->parent, nullptr, kind);
            // What the window showed before moves with it.
            pScreen->CopyWindow(pWin, oldpt, oldRegion);
            RegionDestroy(oldRegion);
            pScreen->HandleExposures(pLayerWin->parent);
            if (pScreen->PostValidateTree) pScreen->PostValidateTree(pLayerWin->parent, nullptr, kind);
        } else {
            RegionDestroy(oldRegion);
        }
    }
    if (pWin->realized) windowsRestructured();
}

int miRecomputeExposures(WindowPtr pWin, void* value) {
    RegionPtr pValid = static_cast<RegionPtr>(value);
    if (!pWin->valdata) return WT_NOMATCH;
    // A redirected window keeps its pixels in its own pixmap: its parent's gravity
    // moved none of them.
    if (pWin->redirectDraw) return WT_DONTWALKCHILDREN;
    RegionSubtract(&pWin->valdata->after.exposed, &pWin->clipList, pValid);
    RegionSubtract(&pWin->valdata->after.borderExposed, &pWin->borderClip, &pWin->winSize);
    RegionSubtract(&pWin->valdata->after.borderExposed, &pWin->valdata->after.borderExposed, pValid);
    return WT_WALKCHILDREN;
}

void miResizeWindow(WindowPtr pWin, int x, int y, unsigned int w, unsigned int h, WindowPtr pSib) {
    WindowPtr pParent = pWin->parent;
    if (!pParent) return;
    ScreenPtr pScreen = pWin->drawable.pScreen;
    const Bool wasViewable = pWin->viewable;
    const unsigned short oldWidth = pWin->drawable.width, oldHeight = pWin->drawable.height;
    const int oldx = pWin->drawable.x, oldy = pWin->drawable.y;
    const int bw = pWin->borderWidth;
    const int16_t originX = clamp16(x + bw), originY = clamp16(y + bw);
    const int newx = clamp16(pParent->drawable.x + originX);
    const int newy = clamp16(pParent->drawable.y + originY);

    // One region per gravity value: the border clips of the children of that window
    // gravity, then what of them (and, for the bit gravity, of the window's own
    // contents) can be copied.
    RegionPtr gravitate[StaticGravity + 1] = {};
    Bool anyMarked = FALSE;
    WindowPtr pLayerWin = pWin;
    RegionPtr oldRegion = nullptr;      // the old inside: the pixels that may still be copied
    RegionPtr oldWinClip = nullptr;     // the old clip list, kept under bit gravity
    RegionPtr borderVisible = nullptr;  // the part of the old border that stays on screen

    if (wasViewable) {
        oldRegion = RegionCreate(nullptr, 1);
        RegionCopy(oldRegion, &pWin->winSize);
        for (WindowPtr pChild = pWin->firstChild; pChild; pChild = pChild->nextSib) {
            const unsigned g = pChild->winGravity;
            if (g == UnmapGravity) {
                UnmapWindow(pChild, TRUE);
                anyMarked = TRUE;
                continue;
            }
            if (!gravitate[g]) gravitate[g] = RegionCreate(nullptr, 1);
            RegionUnion(gravitate[g], gravitate[g], &pChild->borderClip);
        }
        anyMarked |= pScreen->MarkOverlappedWindows(pWin, pWin, &pLayerWin);

        if (pWin->bitGravity != ForgetGravity) {
            oldWinClip = RegionCreate(nullptr, 1);
            RegionCopy(oldWinClip, &pWin->clipList);
        }
        const bool shrunk = oldHeight > h || oldWidth > w;
        const bool moved = newx != oldx || newy != oldy;
        if ((oldHeight != h || oldWidth != w) && HasBorder(pWin)) {
            // Without help the validation cannot tell which border pixels are still
            // right; a pattern border that moved is painted again whole.
            borderVisible = RegionCreate(nullptr, 1);
            if (pWin->borderIsPixel || !moved) {
                if (shrunk || moved)
                    RegionSubtract(borderVisible, &pWin->borderClip, &pWin->winSize);
                else
                    RegionCopy(borderVisible, &pWin->borderClip);
            }
        }
    }

    pWin->origin.x = originX;
    pWin->origin.y = originY;
    pWin->drawable.height = uint16_t(h);
    pWin->drawable.width = uint16_t(w);
    pWin->drawable.x = int16_t(newx);
    pWin->drawable.y = int16_t(newy);
    SetWinSize(pWin);
    SetBorderSize(pWin);
    const int16_t dw = int16_t(int(w) - int(oldWidth));
    const int16_t dh = int16_t(int(h) - int(oldHeight));
    ResizeChildrenWinSize(pWin, newx - oldx, newy - oldy, dw, dh);
    pScreen->PositionWindow(pWin, pWin->drawable.x, pWin->drawable.y);
    WindowPtr pFirstChange = MoveWindowInStack(pWin, pSib);

    if (!wasViewable) {
        if (pWin->realized) windowsRestructured();
        return;
    }

    RegionPtr pRegion = RegionCreate(nullptr, 1);
    anyMarked |= pScreen->MarkOverlappedWindows(pWin, pLayerWin == pWin ? pFirstChange : pLayerWin, nullptr);
    if (pWin->valdata) {
        pWin->valdata->before.resized = TRUE;
        pWin->valdata->before.borderVisible = borderVisible;
    } else if (borderVisible) {
        RegionDestroy(borderVisible);
    }
    if (anyMarked) pScreen->ValidateTree(pLayerWin->parent, pFirstChange, VTOther);
    // All of the window is exposed unless its bit gravity saves some of it.
    RegionCopy(&pWin->valdata->after.exposed, &pWin->clipList);

    int nx, ny;
    GravityTranslate(newx, newy, oldx, oldy, dw, dh, pWin->bitGravity, &nx, &ny);

    if (HasBorder(pWin)) {
        // The children's old border clips are cut to the inside, winSize laid over
        // each in turn where the content of that gravity was (old coordinates);
        // the shifts accumulate so that winSize moves only by differences.
        int offx = 0, offy = 0;
        for (unsigned g = 0; g <= StaticGravity; g++) {
            if (!gravitate[g]) continue;
            int gx, gy;
            GravityTranslate(newx, newy, oldx, oldy, dw, dh, g, &gx, &gy);
            const int dx = (oldx - gx) - offx, dy = (oldy - gy) - offy;
            if (dx || dy) {
                RegionTranslate(&pWin->winSize, dx, dy);
                offx += dx;
                offy += dy;
            }
            RegionIntersect(gravitate[g], gravitate[g], &pWin->winSize);
        }
        if (offx || offy) RegionTranslate(&pWin->winSize, -offx, -offy);
    }

    if (oldWinClip) {
        // The window's own contents: what lands inside the new clip list, less what
        // the slots copied after it will write, goes into the bit gravity's slot.
        RegionCopy(pRegion, oldWinClip);
        RegionTranslate(pRegion, nx - oldx, ny - oldy);
        RegionIntersect(oldWinClip, pRegion, &pWin->clipList);
        for (unsigned g = pWin->bitGravity + 1; g <= StaticGravity; g++)
            if (gravitate[g]) RegionSubtract(oldWinClip, oldWinClip, gravitate[g]);
        RegionTranslate(oldWinClip, oldx - nx, oldy - ny);
        const unsigned g = pWin->bitGravity;
        if (!gravitate[g]) {
            gravitate[g] = oldWinClip;
        } else {
            RegionUnion(gravitate[g], gravitate[g], oldWinClip);
            RegionDestroy(oldWinClip);
        }
    }

    // The copies, in gravity order.  CopyWindow translates the slot it is given into
    // the destination; a slot that needs no copy is in place already, so after this
    // step every slot is in new coordinates.
    RegionPtr destClip = nullptr;  // destination already written
    for (unsigned g = 0; g <= StaticGravity; g++) {
        if (!gravitate[g]) continue;
        int gx, gy;
        GravityTranslate(newx, newy, oldx, oldy, dw, dh, g, &gx, &gy);
        DDXPointRec oldpt;
        oldpt.x = int16_t(oldx + (newx - gx));
        oldpt.y = int16_t(oldy + (newy - gy));
        // Only pixels that are still valid, and none over what is already written.
        RegionIntersect(gravitate[g], gravitate[g], oldRegion);
        if (destClip) {
            RegionTranslate(destClip, oldpt.x - newx, oldpt.y - newy);
            RegionSubtract(gravitate[g], gravitate[g], destClip);
            RegionTranslate(destClip, newx - oldpt.x, newy - oldpt.y);
        }
        if (oldpt.x != newx || oldpt.y != newy || pWin->redirectDraw) pScreen->CopyWindow(pWin, oldpt, gravitate[g]);
        RegionSubtract(oldRegion, oldRegion, gravitate[g]);
        for (WindowPtr pChild = pWin->firstChild; pChild; pChild = pChild->nextSib) {
            if (pChild->winGravity != g) continue;
            RegionIntersect(pRegion, &pChild->borderClip, gravitate[g]);
            TraverseTree(pChild, miRecomputeExposures, pRegion);
        }
        if (g == pWin->bitGravity)
            RegionSubtract(&pWin->valdata->after.exposed, &pWin->valdata->after.exposed, gravitate[g]);
        if (!destClip) {
            destClip = gravitate[g];
        } else {
            RegionUnion(destClip, destClip, gravitate[g]);
            RegionDestroy(gravitate[g]);
        }
    }

    RegionDestroy(oldRegion);
    RegionDestroy(pRegion);
    if (destClip) RegionDestroy(destClip);
    if (anyMarked) {
        pScreen->HandleExposures(pLayerWin->parent);
        if (pScreen->PostValidateTree) pScreen->PostValidateTree(pLayerWin->parent, pFirstChange, VTOther);
    }
    if (pWin->realized) windowsRestructured();
}

void miSetShape(WindowPtr pWin, int kind) {
    // The input shape only decides where the pointer finds the window.
    if (kind != ShapeInput) {
        ScreenPtr pScreen = pWin->drawable.pScreen;
        const Bool wasViewable = pWin->viewable;
        Bool anyMarked = FALSE;
        WindowPtr pLayerWin = pWin;
        if (wasViewable) {
            anyMarked = pScreen->MarkOverlappedWindows(pWin, pWin, &pLayerWin);
            if (pWin->valdata) {
                if (HasBorder(pWin)) {
                    RegionPtr borderVisible = RegionCreate(nullptr, 1);
                    RegionSubtract(borderVisible, &pWin->borderClip, &pWin->winSize);
                    pWin->valdata->before.borderVisible = borderVisible;
                }
                pWin->valdata->before.resized = TRUE;
            }
        }
        SetWinSize(pWin);
        SetBorderSize(pWin);
        ResizeChildrenWinSize(pWin, 0, 0, 0, 0);
        if (wasViewable) {
            anyMarked |= pScreen->MarkOverlappedWindows(pWin, pWin, nullptr);
            if (anyMarked) {
                pScreen->ValidateTree(pLayerWin->parent, nullptr, VTOther);
                pScreen->HandleExposures(pLayerWin->parent);
                if (pScreen->PostValidateTree) pScreen->PostValidateTree(pLayerWin->parent, nullptr, VTOther);
            }
        }
    }
    if (pWin->realized) windowsRestructured();
}

void miChangeBorderWidth(WindowPtr pWin, unsigned int width) {
    const unsigned oldWidth = pWin->borderWidth;
    if (oldWidth == width) return;
    ScreenPtr pScreen = pWin->drawable.pScreen;
    const Bool wasViewable = pWin->viewable;
    const bool hadBorder = HasBorder(pWin);
    Bool anyMarked = FALSE;
    WindowPtr pLayerWin = pWin;
    // A shrinking border is marked while it still covers its old area, a growing one
    // once it covers its new one.
    if (wasViewable && width < oldWidth) anyMarked = pScreen->MarkOverlappedWindows(pWin, pWin, &pLayerWin);
    pWin->borderWidth = uint16_t(width);
    SetBorderSize(pWin);
    if (wasViewable) {
        if (width > oldWidth) {
            anyMarked = pScreen->MarkOverlappedWindows(pWin, pWin, &pLayerWin);
            // The border shown so far stays right; only the new part is exposed.
            if (pWin->valdata && hadBorder) {
                RegionPtr borderVisible = RegionCreate(nullptr, 1);
                RegionSubtract(borderVisible, &pWin->borderClip, &pWin->winSize);
                pWin->valdata->before.borderVisible = borderVisible;
            }
        }
        if (anyMarked) {
            pScreen->ValidateTree(pLayerWin->parent, pLayerWin, VTOther);
            pScreen->HandleExposures(pLayerWin->parent);
            if (pScreen->PostValidateTree) pScreen->PostValidateTree(pLayerWin->parent, pLayerWin, VTOther);
        }
    }
    if (pWin->realized) windowsRestructured();
}
