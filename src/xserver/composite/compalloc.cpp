// Redirection records: which clients redirected a window, the window's own pixmap and
// its damage, and the rule by which the server redirects windows by itself.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "xserver/include/compint.h"
#include "xserver/include/config_hooks.h"
#include "xserver/include/dixstruct.h"
#include "xserver/include/gcstruct.h"
#include "xserver/include/window.h"

namespace {

// Marks the windows a change of the window's redirection exposes; only a viewable
// window has any.  TRUE when something was marked (then *ppLayerWin is set).
Bool compMarkWindows(WindowPtr pWin, WindowPtr* ppLayerWin) {
    ScreenPtr pScreen = pWin->drawable.pScreen;
    WindowPtr pLayerWin = pWin;
    if (!pWin->viewable) return FALSE;
    pScreen->MarkOverlappedWindows(pWin, pWin, &pLayerWin);
    pScreen->MarkWindow(pLayerWin->parent);
    *ppLayerWin = pLayerWin;
    return TRUE;
}

// Zeroes the pixels of a new backing pixmap outside box (pixmap coordinates; an empty
// box clears all), which the seed copy then fills.  Partial bytes at the box's
// edges are cleared too: the copy comes after and sets them.
void clearOutside(PixmapPtr pPixmap, BoxRec box) {
    char* bits = static_cast<char*>(pPixmap->devPrivate);
    const size_t stride = size_t(pPixmap->devKind);
    const int height = pPixmap->drawable.height, bpp = pPixmap->drawable.bitsPerPixel;
    if (box.x1 >= box.x2 || box.y1 >= box.y2) box = BoxRec{0, 0, 0, 0};
    memset(bits, 0, size_t(box.y1) * stride);
    const size_t left = (size_t(box.x1) * bpp + 7) / 8, right = size_t(box.x2) * bpp / 8;
    for (int y = box.y1; y < box.y2; y++) {
        char* row = bits + size_t(y) * stride;
        memset(row, 0, left);
        memset(row + right, 0, stride - right);
    }
    memset(bits + size_t(box.y2) * stride, 0, size_t(height - box.y2) * stride);
}

void compHandleMarkedWindows(WindowPtr pWin, WindowPtr pLayerWin) {
    ScreenPtr pScreen = pWin->drawable.pScreen;
    pScreen->ValidateTree(pLayerWin->parent, pLayerWin, VTOther);
    pScreen->HandleExposures(pLayerWin->parent);
    if (pScreen->PostValidateTree) pScreen->PostValidateTree(pLayerWin->parent, pLayerWin, VTOther);
}

}  // namespace

Bool compImplicitRedirect(WindowPtr pWin, WindowPtr pParent) {
    const int mode = xserverImplicitRedirectMode();
    if (!pParent) return FALSE;
    if (mode && !pParent->parent) return TRUE;
    if (pWin->drawable.depth != pParent->drawable.depth) return TRUE;

    ScreenPtr pScreen = pWin->drawable.pScreen;
    const VisualID winVisual = wVisual(pWin);
    const VisualID parentVisual = wVisual(pParent);
    CompScreenPtr cs = GetCompScreen(pScreen);
    if (cs) {
        for (int i = 0; i < cs->numImplicitRedirectExceptions; i++) {
            if (cs->implicitRedirectExceptions[i].parentVisual == parentVisual &&
                cs->implicitRedirectExceptions[i].winVisual == winVisual)
                return FALSE;
        }
    }
    if (winVisual == parentVisual) return FALSE;
    return compIsAlternateVisual(pScreen, winVisual) || compIsAlternateVisual(pScreen, parentVisual);
}

int compRedirectWindow(ClientPtr pClient, WindowPtr pWin, int update) {
    ScreenPtr pScreen = pWin->drawable.pScreen;
    CompScreenPtr cs = GetCompScreen(pScreen);
    CompWindowPtr cw = GetCompWindow(pWin);
    WindowPtr pLayerWin = nullptr;
    Bool anyMarked = FALSE;

    if (cs && pWin == cs->pOverlayWin) return Success;
    if (!pWin->parent) return BadMatch;

    // Only one client may update a window by hand.
    if (cw && update == CompositeRedirectManual) {
        for (CompClientWindowPtr ccw = cw->clients; ccw; ccw = ccw->next)
            if (ccw->update == CompositeRedirectManual) return BadAccess;
    }

    CompClientWindowPtr ccw = static_cast<CompClientWindowPtr>(malloc(sizeof(CompClientWindowRec)));
    if (!ccw) return BadAlloc;
    ccw->id = FakeClientID(pClient->index);
    ccw->update = update;

    if (!cw) {
        cw = static_cast<CompWindowPtr>(malloc(sizeof(CompWindowRec)));
        if (!cw) {
            free(ccw);
            return BadAlloc;
        }
        cw->damage = DamageCreate(compReportDamage, compDestroyDamage, DamageReportNonEmpty, FALSE, pScreen, pWin);
        if (!cw->damage) {
            free(ccw);
            free(cw);
            return BadAlloc;
        }
        anyMarked = compMarkWindows(pWin, &pLayerWin);
        RegionNull(&cw->borderClip);
        cw->update = CompositeRedirectAutomatic;
        cw->clients = nullptr;
        cw->oldx = COMP_ORIGIN_INVALID;
        cw->oldy = COMP_ORIGIN_INVALID;
        cw->damageRegistered = FALSE;
        cw->damaged = FALSE;
        cw->pOldPixmap = nullptr;
        cw->borderClipX = 0;
        cw->borderClipY = 0;
        dixSetPrivate(&pWin->devPrivates, CompWindowPrivateKey, cw);
    }
    ccw->next = cw->clients;
    cw->clients = ccw;
    // A failed AddResource has already run the free callback for the id.
    if (!AddResource(ccw->id, CompositeClientWindowType, pWin)) return BadAlloc;

    if (ccw->update == CompositeRedirectManual) {
        if (!anyMarked) anyMarked = compMarkWindows(pWin, &pLayerWin);
        if (cw->damageRegistered) {
            DamageUnregister(cw->damage);
            cw->damageRegistered = FALSE;
        }
        cw->update = CompositeRedirectManual;
    } else if (cw->update == CompositeRedirectAutomatic && !cw->damageRegistered) {
        if (!anyMarked) anyMarked = compMarkWindows(pWin, &pLayerWin);
    }

    if (!compCheckRedirect(pWin)) {
        // No pixmap (out of memory, or past the pixel budget): the windows marked for
        // the change are validated as they stand, which also releases their marks.
        if (anyMarked) compHandleMarkedWindows(pWin, pLayerWin);
        FreeResource(ccw->id, RT_NONE);
        return BadAlloc;
    }
    if (anyMarked) compHandleMarkedWindows(pWin, pLayerWin);
    return Success;
}

int compUnredirectWindow(ClientPtr pClient, WindowPtr pWin, int update) {
    CompWindowPtr cw = GetCompWindow(pWin);
    if (!cw) return BadValue;
    for (CompClientWindowPtr ccw = cw->clients; ccw; ccw = ccw->next) {
        if (ccw->update == update && CLIENT_ID(ccw->id) == pClient->index) {
            FreeResource(ccw->id, RT_NONE);
            return Success;
        }
    }
    return BadValue;
}

void FreeCompositeClientWindow(void* value, XID ccwid) {
    WindowPtr pWin = static_cast<WindowPtr>(value);
    CompWindowPtr cw = GetCompWindow(pWin);
    if (!cw) return;

    for (CompClientWindowPtr *prev = &cw->clients, ccw; (ccw = *prev); prev = &ccw->next) {
        if (ccw->id == ccwid) {
            *prev = ccw->next;
            if (ccw->update == CompositeRedirectManual) cw->update = CompositeRedirectAutomatic;
            free(ccw);
            break;
        }
    }

    ScreenPtr pScreen = pWin->drawable.pScreen;
    WindowPtr pLayerWin = nullptr;
    if (!cw->clients) {
        // The last redirection went: the window draws into its parent again.
        const Bool anyMarked = compMarkWindows(pWin, &pLayerWin);
        PixmapPtr pPixmap = nullptr;
        if (pWin->redirectDraw) {
            pPixmap = pScreen->GetWindowPixmap(pWin);
            compSetParentPixmap(pWin);
        }
        if (cw->damage) DamageDestroy(cw->damage);
        RegionUninit(&cw->borderClip);
        dixSetPrivate(&pWin->devPrivates, CompWindowPrivateKey, nullptr);
        free(cw);
        if (anyMarked) compHandleMarkedWindows(pWin, pLayerWin);
        if (pPixmap) {
            compRestoreWindow(pWin, pPixmap);
            pScreen->DestroyPixmap(pPixmap);
        }
    } else if (cw->update == CompositeRedirectAutomatic && !cw->damageRegistered && pWin->redirectDraw) {
        // The manual client left: the server paints the window again.
        const Bool anyMarked = compMarkWindows(pWin, &pLayerWin);
        DamageRegister(&pWin->drawable, cw->damage);
        cw->damageRegistered = TRUE;
        pWin->redirectDraw = 1;
        DamageDamageRegion(&pWin->drawable, &pWin->borderSize);
        if (anyMarked) compHandleMarkedWindows(pWin, pLayerWin);
    }
}

Bool compCheckRedirect(WindowPtr pWin) {
    CompWindowPtr cw = GetCompWindow(pWin);
    CompScreenPtr cs = GetCompScreen(pWin->drawable.pScreen);
    const Bool should = pWin->realized && pWin->drawable.c_class != InputOnly && cw && pWin->parent &&
                        !(cs && pWin == cs->pOverlayWin);

    if (should == (pWin->redirectDraw != 0)) {
        if (should) pWin->redirectDraw = cw->update == CompositeRedirectManual ? 2 : 1;
        return TRUE;
    }
    if (should) {
        const int bw = pWin->borderWidth;
        PixmapPtr pPixmap = compNewPixmap(pWin, pWin->drawable.x - bw, pWin->drawable.y - bw,
                                          pWin->drawable.width + 2 * bw, pWin->drawable.height + 2 * bw);
        if (pPixmap) {
            pWin->redirectDraw = cw->update == CompositeRedirectManual ? 2 : 1;
            compSetPixmap(pWin, pPixmap, bw);
            cw->oldx = COMP_ORIGIN_INVALID;
            cw->oldy = COMP_ORIGIN_INVALID;
            cw->damageRegistered = FALSE;
            if (cw->update == CompositeRedirectAutomatic) {
                DamageRegister(&pWin->drawable, cw->damage);
                cw->damageRegistered = TRUE;
            }
        }
        // The border clip is saved whether or not the pixmap was made.
        RegionCopy(&cw->borderClip, &pWin->borderClip);
        cw->borderClipX = pWin->drawable.x;
        cw->borderClipY = pWin->drawable.y;
        return pPixmap != nullptr;
    }
    // Redirected but should not be: back into the parent.
    ScreenPtr pScreen = pWin->drawable.pScreen;
    PixmapPtr pPixmap = pScreen->GetWindowPixmap(pWin);
    compSetParentPixmap(pWin);
    compRestoreWindow(pWin, pPixmap);
    pScreen->DestroyPixmap(pPixmap);
    return TRUE;
}

PixmapPtr compNewPixmap(WindowPtr pWin, int x, int y, int w, int h) {
    ScreenPtr pScreen = pWin->drawable.pScreen;
    WindowPtr pParent = pWin->parent;
    PixmapPtr pPixmap = pScreen->CreatePixmap(pScreen, w, h, pWin->drawable.depth, CREATE_PIXMAP_USAGE_BACKING_PIXMAP);
    if (!pPixmap) return nullptr;
    pPixmap->screen_x = x;
    pPixmap->screen_y = y;

    // Seed the pixmap with what the parent shows there.
    if (pParent->drawable.depth == pWin->drawable.depth) {
        GCPtr pGC = GetScratchGC(pWin->drawable.depth, pScreen);
        // A copy from the root with IncludeInferiors takes every pixel of the root's
        // area, as from a pixmap; from any other parent it depends on the clip lists,
        // so the whole pixmap is cleared first.
        BoxRec seeded = {0, 0, 0, 0};
        if (pGC && !pParent->parent && RegionNotEmpty(&pParent->borderClip)) {
            // Worked out in int and kept inside the pixmap: a window far off the root
            // (its corner at -32768, say) puts the root's edges past 16 bits.
            auto inside = [](int v, int limit) { return int16_t(std::clamp(v, 0, limit)); };
            seeded.x1 = inside(pParent->drawable.x - x, w);
            seeded.y1 = inside(pParent->drawable.y - y, h);
            seeded.x2 = inside(pParent->drawable.x + pParent->drawable.width - x, w);
            seeded.y2 = inside(pParent->drawable.y + pParent->drawable.height - y, h);
        }
        clearOutside(pPixmap, seeded);
        if (pGC) {
            ChangeGCVal val;
            val.val = IncludeInferiors;
            ChangeGC(nullptr, pGC, GCSubwindowMode, &val);
            ValidateGC(&pPixmap->drawable, pGC);
            pGC->ops->CopyArea(&pParent->drawable, &pPixmap->drawable, pGC, x - pParent->drawable.x,
                               y - pParent->drawable.y, w, h, 0, 0);
            FreeScratchGC(pGC);
        }
    } else {
        clearOutside(pPixmap, BoxRec{0, 0, 0, 0});
        PictFormatPtr pSrcFormat = PictureWindowFormat(pParent);
        PictFormatPtr pDstFormat = PictureWindowFormat(pWin);
        XID inferiors = IncludeInferiors;
        int error = 0;
        PicturePtr pSrcPicture = CreatePicture(None, &pParent->drawable, pSrcFormat, CPSubwindowMode, &inferiors,
                                               serverClient, &error);
        PicturePtr pDstPicture =
            CreatePicture(None, &pPixmap->drawable, pDstFormat, 0, nullptr, serverClient, &error);
        if (pSrcPicture && pDstPicture)
            CompositePicture(PictOpSrc, pSrcPicture, nullptr, pDstPicture, INT16(x - pParent->drawable.x),
                             INT16(y - pParent->drawable.y), 0, 0, 0, 0, CARD16(w), CARD16(h));
        if (pSrcPicture) FreePicture(pSrcPicture, 0);
        if (pDstPicture) FreePicture(pDstPicture, 0);
    }
    return pPixmap;
}

void compSetParentPixmap(WindowPtr pWin) {
    ScreenPtr pScreen = pWin->drawable.pScreen;
    CompWindowPtr cw = GetCompWindow(pWin);
    if (cw->damageRegistered) {
        DamageUnregister(cw->damage);
        cw->damageRegistered = FALSE;
        DamageEmpty(cw->damage);
    }
    // The saved border clip is what the window shows in its parent.
    RegionCopy(&pWin->borderClip, &cw->borderClip);
    PixmapPtr pParentPixmap = pScreen->GetWindowPixmap(pWin->parent);
    pWin->redirectDraw = 0;
    compSetPixmap(pWin, pParentPixmap, pWin->borderWidth);
}

void compRestoreWindow(WindowPtr pWin, PixmapPtr pPixmap) {
    ScreenPtr pScreen = pWin->drawable.pScreen;
    WindowPtr pParent = pWin->parent;
    if (pParent->drawable.depth != pWin->drawable.depth) return;
    GCPtr pGC = GetScratchGC(pWin->drawable.depth, pScreen);
    if (!pGC) return;
    const int bw = pWin->borderWidth;
    ChangeGCVal val;
    val.val = IncludeInferiors;
    ChangeGC(nullptr, pGC, GCSubwindowMode, &val);
    ValidateGC(&pWin->drawable, pGC);
    pGC->ops->CopyArea(&pPixmap->drawable, &pWin->drawable, pGC, bw, bw, pWin->drawable.width, pWin->drawable.height,
                       0, 0);
    FreeScratchGC(pGC);
}

void compMarkAncestors(WindowPtr pWin) {
    for (pWin = pWin->parent; pWin; pWin = pWin->parent) {
        if (pWin->damagedDescendants) break;
        pWin->damagedDescendants = TRUE;
    }
}

void compReportDamage(DamagePtr, RegionPtr, void* closure) {
    WindowPtr pWin = static_cast<WindowPtr>(closure);
    CompWindowPtr cw = GetCompWindow(pWin);
    cw->damaged = TRUE;
    compMarkAncestors(pWin);
}

void compDestroyDamage(DamagePtr, void* closure) {
    WindowPtr pWin = static_cast<WindowPtr>(closure);
    CompWindowPtr cw = GetCompWindow(pWin);
    cw->damage = nullptr;
    cw->damaged = FALSE;
    cw->damageRegistered = FALSE;
}
