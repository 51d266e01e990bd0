// Marking the windows a tree change touches, the exposure pass that paints what the
// validation found newly visible, and the marks of windows that stop being viewable.
#include <cstdlib>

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
