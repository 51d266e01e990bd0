// The composite window wrappers: a redirected window's pixmap follows the window
// through its life, and its contents reach the parent lazily, when the parent is
// read.  Each wrapper puts the procedure it replaced back on the screen, calls it,
// keeps whatever the screen then holds and installs itself again.
#include <cstdlib>
#include <unordered_set>

#include "xserver/include/compint.h"
#include "xserver/include/colormapst.h"
#include "xserver/include/dixstruct.h"
#include "xserver/include/gcstruct.h"
#include "xserver/include/os.h"
#include "xserver/include/window.h"

// Between the two macros the screen slot holds the lower procedure, so calls made through that
// slot in the meantime bypass this layer. No return may stand between them: a path that skips
// COMP_WRAP leaves the wrapper uninstalled. COMP_WRAP reads the slot again because the lower
// procedure may have replaced itself during the call.
#define COMP_UNWRAP(cs, pScreen, field) ((pScreen)->field = (cs)->field)
#define COMP_WRAP(cs, pScreen, field, proc) \
    do {                                    \
        (cs)->field = (pScreen)->field;     \
        (pScreen)->field = (proc);          \
    } while (0)

namespace {

constexpr int kPaintBorder = 1;  // PaintWindow's "what": the border
// Compared with screenIsSaved in CompositeRealChildHead. The "on" value is zero, so screenIsSaved
// cannot be tested as a plain boolean.
constexpr int kScreenSaverOn = 0;

// Windows with a border repaint queued: a window gets at most one queued repaint, so
// that changes between two runs of the work queue do not pile items up.
std::unordered_set<XID>& pendingBorderRepaints() {
    // The set holds ids rather than window pointers, so a window destroyed before its repaint runs
    // only causes a failed lookup in compRepaintBorder.
    static std::unordered_set<XID> pending;
    return pending;
}

}  // namespace

// TraverseTree callback of compSetPixmap: gives one window the new pixmap and tells the walk
// whether to go on into its children. The window the walk started from is exempt from the redirect
// test, since it is usually redirected itself and is the one whose pixmap changes.
int compSetPixmapVisitWindow(WindowPtr pWindow, void* data) {
    CompPixmapVisitPtr pVisit = static_cast<CompPixmapVisitPtr>(data);
    ScreenPtr pScreen = pWindow->drawable.pScreen;

    // A redirected descendant keeps its own pixmap, and so do its children.
    if (pWindow != pVisit->pWindow && pWindow->redirectDraw) return WT_DONTWALKCHILDREN;
    pScreen->SetWindowPixmap(pWindow, pVisit->pPixmap);
    // A null pixmap is still handed down to the children, but there is nothing to clip against or
    // repaint, so the region work is skipped.
    if (!pVisit->pPixmap) return WT_WALKCHILDREN;
    // The regions are recomputed so that drawing is clipped against the new pixmap.
    SetWinSize(pWindow);
    SetBorderSize(pWindow);
    // insert().second is true only when the id was not in the set yet, so a second change before
    // the work queue runs queues nothing. If queueing fails the id is taken out again; left in, it
    // would block later repaints of this window.
    if (pVisit->bw && pendingBorderRepaints().insert(pWindow->drawable.id).second) {
        if (!QueueWorkProc(compRepaintBorder, serverClient, (void*)(uintptr_t)pWindow->drawable.id))
            pendingBorderRepaints().erase(pWindow->drawable.id);
    }
    return WT_WALKCHILDREN;
}

// Points pWindow and the descendants that share its pixmap at pPixmap. A nonzero bw also queues a
// border repaint for each visited window; the painting waits for the work queue instead of
// happening during the tree walk.
void compSetPixmap(WindowPtr pWindow, PixmapPtr pPixmap, int bw) {
    CompPixmapVisitRec visitRec;
    visitRec.pWindow = pWindow;
    visitRec.pPixmap = pPixmap;
    visitRec.bw = bw;
    TraverseTree(pWindow, compSetPixmapVisitWindow, &visitRec);
}

// An id whose queued repaint will no longer run would stop compSetPixmapVisitWindow from ever
// queueing that window again, so the set has to be emptied along with such work.
void compForgetBorderRepaints(void) { pendingBorderRepaints().clear(); }

// Work queue procedure; closure carries the window id, not a pointer. It returns TRUE even when
// the lookup fails, which marks the work as done and takes it off the queue.
Bool compRepaintBorder(ClientPtr pClient, void* closure) {
    // Erased before painting, so that a pixmap change from here on can queue a new repaint.
    pendingBorderRepaints().erase((XID)(uintptr_t)closure);
    WindowPtr pWindow = nullptr;
    const int rc = dixLookupWindow(&pWindow, (XID)(uintptr_t)closure, pClient, DixWriteAccess);
    if (rc == Success) {
        RegionRec exposed;
        RegionNull(&exposed);
        // The border is what borderClip covers outside winSize. For a window without a border the
        // difference is empty.
        RegionSubtract(&exposed, &pWindow->borderClip, &pWindow->winSize);
        pWindow->drawable.pScreen->PaintWindow(pWindow, &exposed, kPaintBorder);
        RegionUninit(&exposed);
    }
    return TRUE;
}

Bool compCreateWindow(WindowPtr pWin) {
    ScreenPtr pScreen = pWin->drawable.pScreen;
    CompScreenPtr cs = GetCompScreen(pScreen);
    COMP_UNWRAP(cs, pScreen, CreateWindow);
    const Bool ret = pScreen->CreateWindow(pWin);
    // The root has no parent and so inherits neither a pixmap nor a redirection.
    if (pWin->parent && ret) {
        CompSubwindowsPtr csw = GetCompSubwindows(pWin->parent);
        PixmapPtr parentPixmap = pScreen->GetWindowPixmap(pWin->parent);
        PixmapPtr windowPixmap = pScreen->GetWindowPixmap(pWin);
        // A new window starts out drawing into its parent's pixmap. This comes before the
        // redirections below, which may then give it a pixmap of its own.
        if (parentPixmap != windowPixmap) pScreen->SetWindowPixmap(pWin, parentPixmap);
        if (csw) {
            // Each client that redirected the parent's subwindows gets the new child redirected as
            // well, in its own update mode. The client is recovered from the id of its resource.
            for (CompClientWindowPtr ccw = csw->clients; ccw; ccw = ccw->next)
                compRedirectWindow(clients[CLIENT_ID(ccw->id)], pWin, ccw->update);
        }
        if (compImplicitRedirect(pWin, pWin->parent))
            compRedirectWindow(serverClient, pWin, CompositeRedirectAutomatic);
    }
    COMP_WRAP(cs, pScreen, CreateWindow, compCreateWindow);
    return ret;
}

Bool compDestroyWindow(WindowPtr pWin) {
    ScreenPtr pScreen = pWin->drawable.pScreen;
    CompScreenPtr cs = GetCompScreen(pScreen);
    COMP_UNWRAP(cs, pScreen, DestroyWindow);

    // Freeing a client's resource is expected to take its record off the window, so each pass
    // frees the current first client until the private is gone. FreeCompositeClientSubwindows does
    // this for the second loop by clearing the private along with the last client.
    CompWindowPtr cw;
    while ((cw = GetCompWindow(pWin))) FreeResource(cw->clients->id, RT_NONE);
    CompSubwindowsPtr csw;
    while ((csw = GetCompSubwindows(pWin))) FreeResource(csw->clients->id, RT_NONE);

    // Reached when the window is still redirected after its clients are gone. The pixmap is
    // fetched first, because after compSetParentPixmap the window refers to its parent's pixmap,
    // and destroying that one would take the parent's contents.
    if (pWin->redirectDraw) {
        PixmapPtr pPixmap = pScreen->GetWindowPixmap(pWin);
        compSetParentPixmap(pWin);
        pScreen->DestroyPixmap(pPixmap);
    }
    const Bool ret = pScreen->DestroyWindow(pWin);
    COMP_WRAP(cs, pScreen, DestroyWindow, compDestroyWindow);
    // CompositeRealChildHead compares children with this pointer, so it must not outlive the
    // window.
    if (pWin == cs->pOverlayWin) cs->pOverlayWin = nullptr;
    return ret;
}

Bool compRealizeWindow(WindowPtr pWin) {
    ScreenPtr pScreen = pWin->drawable.pScreen;
    CompScreenPtr cs = GetCompScreen(pScreen);
    // Redirection is brought up to date before the lower procedure runs, so that procedure already
    // finds the window with the pixmap it is to use. compUnrealizeWindow keeps the same order.
    compCheckRedirect(pWin);
    COMP_UNWRAP(cs, pScreen, RealizeWindow);
    const Bool ret = pScreen->RealizeWindow(pWin);
    COMP_WRAP(cs, pScreen, RealizeWindow, compRealizeWindow);
    return ret;
}

Bool compUnrealizeWindow(WindowPtr pWin) {
    ScreenPtr pScreen = pWin->drawable.pScreen;
    CompScreenPtr cs = GetCompScreen(pScreen);
    compCheckRedirect(pWin);
    COMP_UNWRAP(cs, pScreen, UnrealizeWindow);
    const Bool ret = pScreen->UnrealizeWindow(pWin);
    COMP_WRAP(cs, pScreen, UnrealizeWindow, compUnrealizeWindow);
    return ret;
}

Bool compPositionWindow(WindowPtr pWin, int x, int y) {
    ScreenPtr pScreen = pWin->drawable.pScreen;
    CompScreenPtr cs = GetCompScreen(pScreen);
    // The pixmap of a redirected window includes the border, so its origin lies bw left of and
    // above the drawable's: a drawable at x 32 with a border of 2 puts screen_x at 30. The new
    // serial number makes GCs validated against the old position validate again.
    if (pWin->redirectDraw) {
        PixmapPtr pPixmap = pScreen->GetWindowPixmap(pWin);
        const int bw = pWin->borderWidth;
        const int nx = pWin->drawable.x - bw, ny = pWin->drawable.y - bw;
        if (pPixmap->screen_x != nx || pPixmap->screen_y != ny) {
            pPixmap->screen_x = nx;
            pPixmap->screen_y = ny;
            pPixmap->drawable.serialNumber = NEXT_SERIAL_NUMBER();
        }
    }
    COMP_UNWRAP(cs, pScreen, PositionWindow);
    const Bool ret = pScreen->PositionWindow(pWin, x, y);
    COMP_WRAP(cs, pScreen, PositionWindow, compPositionWindow);
    return ret;
}

void compClipNotify(WindowPtr pWin, int dx, int dy) {
    ScreenPtr pScreen = pWin->drawable.pScreen;
    CompScreenPtr cs = GetCompScreen(pScreen);
    CompWindowPtr cw = GetCompWindow(pWin);
    // cw->borderClip is kept in screen coordinates together with the window origin it was computed
    // for. When the origin moves from x 10 to 15 the region is shifted by 5 and the new origin
    // recorded, so a second call at the same place shifts nothing. compPaintChildrenToWindow clips
    // with this region.
    if (cw && (cw->borderClipX != pWin->drawable.x || cw->borderClipY != pWin->drawable.y)) {
        RegionTranslate(&cw->borderClip, pWin->drawable.x - cw->borderClipX, pWin->drawable.y - cw->borderClipY);
        cw->borderClipX = pWin->drawable.x;
        cw->borderClipY = pWin->drawable.y;
    }
    // Without a lower procedure there is nothing to call, and this wrapper simply stays in the
    // slot.
    if (cs->ClipNotify) {
        COMP_UNWRAP(cs, pScreen, ClipNotify);
        pScreen->ClipNotify(pWin, dx, dy);
        COMP_WRAP(cs, pScreen, ClipNotify, compClipNotify);
    }
}

// Runs before the new geometry takes effect and prepares the pixmap for it. A nonzero result, from
// below or BadAlloc from here, refuses the change; the lower procedure is asked first so that no
// pixmap is allocated for a change it rejects.
int compConfigNotify(WindowPtr pWin, int x, int y, int w, int h, int bw, WindowPtr pSib) {
    ScreenPtr pScreen = pWin->drawable.pScreen;
    CompScreenPtr cs = GetCompScreen(pScreen);
    if (cs->ConfigNotify) {
        COMP_UNWRAP(cs, pScreen, ConfigNotify);
        const int ret = pScreen->ConfigNotify(pWin, x, y, w, h, bw, pSib);
        COMP_WRAP(cs, pScreen, ConfigNotify, compConfigNotify);
        if (ret) return ret;
    }
    if (!pWin->redirectDraw) return Success;

    // The pixmap for the new geometry: a new one for a new size, the old one else.
    CompWindowPtr cw = GetCompWindow(pWin);
    WindowPtr pParent = pWin->parent;
    PixmapPtr pOld = pScreen->GetWindowPixmap(pWin);
    if (!pOld) return BadAlloc;
    // The pixmap's previous origin is saved on each configure, resized or not. compCopyWindow
    // needs it to tell how far the pixmap itself has moved.
    cw->oldx = pOld->screen_x;
    cw->oldy = pOld->screen_y;
    const int px = pParent->drawable.x + x, py = pParent->drawable.y + y;
    // The border counts on both sides: w 100, h 50 and bw 2 need a pixmap of 104 by 54. A change
    // that leaves these sums equal keeps the old pixmap.
    const int pw = w + 2 * bw, ph = h + 2 * bw;
    PixmapPtr pNew = pOld;
    if (pw != pOld->drawable.width || ph != pOld->drawable.height) {
        pNew = compNewPixmap(pWin, px, py, pw, ph);
        if (!pNew) return BadAlloc;
        // The old pixmap is kept, not destroyed, because compCopyWindow still has to read the
        // preserved bits from it. compFreeOldPixmap releases it once the whole operation is over.
        cw->pOldPixmap = pOld;
        compSetPixmap(pWin, pNew, bw);
    } else {
        cw->pOldPixmap = nullptr;
    }
    pNew->screen_x = px;
    pNew->screen_y = py;
    return Success;
}

// Called by the move, resize and border width wrappers after the lower procedure returns, when no
// copy can need the old pixmap. The redirectDraw test comes first because a window that is not
// redirected may have no composite record.
void compFreeOldPixmap(WindowPtr pWin) {
    ScreenPtr pScreen = pWin->drawable.pScreen;
    if (!pWin->redirectDraw) return;
    CompWindowPtr cw = GetCompWindow(pWin);
    if (cw->pOldPixmap) {
        pScreen->DestroyPixmap(cw->pOldPixmap);
        cw->pOldPixmap = nullptr;
    }
}

void compMoveWindow(WindowPtr pWin, int x, int y, WindowPtr pSib, VTKind kind) {
    ScreenPtr pScreen = pWin->drawable.pScreen;
    CompScreenPtr cs = GetCompScreen(pScreen);
    COMP_UNWRAP(cs, pScreen, MoveWindow);
    pScreen->MoveWindow(pWin, x, y, pSib, kind);
    COMP_WRAP(cs, pScreen, MoveWindow, compMoveWindow);
    compFreeOldPixmap(pWin);
}

void compResizeWindow(WindowPtr pWin, int x, int y, unsigned int w, unsigned int h, WindowPtr pSib) {
    ScreenPtr pScreen = pWin->drawable.pScreen;
    CompScreenPtr cs = GetCompScreen(pScreen);
    COMP_UNWRAP(cs, pScreen, ResizeWindow);
    pScreen->ResizeWindow(pWin, x, y, w, h, pSib);
    COMP_WRAP(cs, pScreen, ResizeWindow, compResizeWindow);
    compFreeOldPixmap(pWin);
}

void compChangeBorderWidth(WindowPtr pWin, unsigned int bw) {
    ScreenPtr pScreen = pWin->drawable.pScreen;
    CompScreenPtr cs = GetCompScreen(pScreen);
    COMP_UNWRAP(cs, pScreen, ChangeBorderWidth);
    pScreen->ChangeBorderWidth(pWin, bw);
    COMP_WRAP(cs, pScreen, ChangeBorderWidth, compChangeBorderWidth);
    compFreeOldPixmap(pWin);
}

// Handles three cases: a resized redirected window copies between its two pixmaps; one whose
// pixmap moved along with it only reports damage; anything else goes to the lower CopyWindow with
// the pixmap's own movement taken out.
void compCopyWindow(WindowPtr pWin, DDXPointRec ptOldOrg, RegionPtr prgnSrc) {
    ScreenPtr pScreen = pWin->drawable.pScreen;
    CompScreenPtr cs = GetCompScreen(pScreen);
    int dx = 0, dy = 0;

    if (pWin->redirectDraw) {
        PixmapPtr pPixmap = pScreen->GetWindowPixmap(pWin);
        CompWindowPtr cw = GetCompWindow(pWin);
        if (cw->pOldPixmap) {
            // A resize: the preserved bits move from the old pixmap into the new one.
            RegionRec rgnDst;
            // prgnSrc arrives at the old position. With an old origin of x 10 and a new one of 15,
            // dx is -5 and the region moves by +5 to the new position, where the window's
            // borderClip applies. It is then moved again into pixmap coordinates for the copy.
            dx = ptOldOrg.x - pWin->drawable.x;
            dy = ptOldOrg.y - pWin->drawable.y;
            RegionTranslate(prgnSrc, -dx, -dy);
            RegionNull(&rgnDst);
            RegionIntersect(&rgnDst, &pWin->borderClip, prgnSrc);
            RegionTranslate(&rgnDst, -pPixmap->screen_x, -pPixmap->screen_y);
            // dx now leads from a point in the new pixmap to the same content in the old one.
            // Continuing with no border, screen_x 15 and oldx 10 give -5 + 15 - 10 = 0: the window
            // moved but its content keeps its place within the pixmap.
            dx = dx + pPixmap->screen_x - cw->oldx;
            dy = dy + pPixmap->screen_y - cw->oldy;
            GCPtr pGC = GetScratchGC(pPixmap->drawable.depth, pScreen);
            if (pGC) {
                BoxPtr pBox = RegionRects(&rgnDst);
                int nBox = RegionNumRects(&rgnDst);
                ValidateGC(&pPixmap->drawable, pGC);
                while (nBox--) {
                    pGC->ops->CopyArea(&cw->pOldPixmap->drawable, &pPixmap->drawable, pGC, pBox->x1 + dx,
                                       pBox->y1 + dy, pBox->x2 - pBox->x1, pBox->y2 - pBox->y1, pBox->x1, pBox->y1);
                    pBox++;
                }
                FreeScratchGC(pGC);
            }
            RegionUninit(&rgnDst);
            // The lower CopyWindow is not called, since the bits have already been copied between
            // pixmaps. Returning is allowed here because the slot has not been unwrapped yet.
            return;
        }
        // Same size, so the pixmap is the same one and may have moved. The old origin is shifted
        // by that movement: a window and pixmap both going from x 10 to 15 give 10 + 5 = 15, equal
        // to the new origin, so no pixels need to move.
        dx = pPixmap->screen_x - cw->oldx;
        dy = pPixmap->screen_y - cw->oldy;
        ptOldOrg.x = int16_t(ptOldOrg.x + dx);
        ptOldOrg.y = int16_t(ptOldOrg.y + dy);
    }

    COMP_UNWRAP(cs, pScreen, CopyWindow);
    if (ptOldOrg.x != pWin->drawable.x || ptOldOrg.y != pWin->drawable.y) {
        if (dx || dy) RegionTranslate(prgnSrc, dx, dy);
        if (pScreen->CopyWindow) pScreen->CopyWindow(pWin, ptOldOrg, prgnSrc);
        if (dx || dy) RegionTranslate(prgnSrc, -dx, -dy);
    } else {
        // The pixmap moved with the window: the bits are already in place; report
        // the area as changed so that it is painted again.
        ptOldOrg.x = int16_t(ptOldOrg.x - dx);
        // The shift is taken back to recover the true old origin, 10 in the example, so that the
        // region moves by the full 5 to the window's new place before it is reported.
        ptOldOrg.y = int16_t(ptOldOrg.y - dy);
        RegionTranslate(prgnSrc, pWin->drawable.x - ptOldOrg.x, pWin->drawable.y - ptOldOrg.y);
        DamageDamageRegion(&pWin->drawable, prgnSrc);
    }
    COMP_WRAP(cs, pScreen, CopyWindow, compCopyWindow);
}

// Redirections owed to the prior parent are removed before those of the new parent are added, so
// that both sets are never held together.
void compReparentWindow(WindowPtr pWin, WindowPtr pPriorParent) {
    ScreenPtr pScreen = pWin->drawable.pScreen;
    CompScreenPtr cs = GetCompScreen(pScreen);
    CompWindowPtr cw;

    if (compImplicitRedirect(pWin, pPriorParent))
        compUnredirectWindow(serverClient, pWin, CompositeRedirectAutomatic);
    // The subwindow redirections of the prior parent are undone, the new parent's
    // applied; each list stops at its first error.
    if (CompSubwindowsPtr csw = GetCompSubwindows(pPriorParent)) {
        for (CompClientWindowPtr ccw = csw->clients; ccw; ccw = ccw->next)
            if (compUnredirectWindow(clients[CLIENT_ID(ccw->id)], pWin, ccw->update) != Success) break;
    }
    if (CompSubwindowsPtr csw = GetCompSubwindows(pWin->parent)) {
        for (CompClientWindowPtr ccw = csw->clients; ccw; ccw = ccw->next)
            if (compRedirectWindow(clients[CLIENT_ID(ccw->id)], pWin, ccw->update) != Success) break;
    }
    if (compImplicitRedirect(pWin, pWin->parent))
        compRedirectWindow(serverClient, pWin, CompositeRedirectAutomatic);

    // The lists may have changed whether the window is redirected. If it ends up without a pixmap
    // of its own, it and its sharing descendants must draw into the new parent's pixmap rather
    // than the prior parent's.
    compCheckRedirect(pWin);
    if (!pWin->redirectDraw && pWin->parent)
        compSetPixmap(pWin, pScreen->GetWindowPixmap(pWin->parent), pWin->borderWidth);

    if (cs->ReparentWindow) {
        COMP_UNWRAP(cs, pScreen, ReparentWindow);
        pScreen->ReparentWindow(pWin, pPriorParent);
        COMP_WRAP(cs, pScreen, ReparentWindow, compReparentWindow);
    }
    // Looked up only now, because the redirect calls above can create or free the record. Damage
    // not yet painted must be marked on the new ancestors, or compPaintChildrenToWindow would stop
    // at an unmarked one and never reach this window.
    cw = GetCompWindow(pWin);
    if (pWin->damagedDescendants || (cw && cw->damaged)) compMarkAncestors(pWin);
}

Bool compChangeWindowAttributes(WindowPtr pWin, unsigned long mask) {
    ScreenPtr pScreen = pWin->drawable.pScreen;
    CompScreenPtr cs = GetCompScreen(pScreen);
    COMP_UNWRAP(cs, pScreen, ChangeWindowAttributes);
    const Bool ret = pScreen->ChangeWindowAttributes(pWin, mask);
    // Backing store is provided by an automatic redirect on behalf of the server, and backStorage
    // remembers that it was made. An implicit redirect uses the same client and mode, so turning
    // backing store off must leave the redirect in place when compImplicitRedirect still asks for
    // it.
    if (ret && (mask & CWBackingStore) && pScreen->backingStoreSupport != NotUseful) {
        if (pWin->backingStore != NotUseful && !pWin->backStorage) {
            compRedirectWindow(serverClient, pWin, CompositeRedirectAutomatic);
            pWin->backStorage = TRUE;
        } else if (pWin->backingStore == NotUseful && pWin->backStorage) {
            if (!compImplicitRedirect(pWin, pWin->parent))
                compUnredirectWindow(serverClient, pWin, CompositeRedirectAutomatic);
            pWin->backStorage = FALSE;
        }
    }
    COMP_WRAP(cs, pScreen, ChangeWindowAttributes, compChangeWindowAttributes);
    return ret;
}

void compInstallColormap(ColormapPtr pColormap) {
    VisualPtr pVisual = pColormap->pVisual;
    ScreenPtr pScreen = pColormap->pScreen;
    CompScreenPtr cs = GetCompScreen(pScreen);
    // Colormaps of the alternate visuals are not passed down to the lower procedure. The return
    // comes before the unwrap, so the wrapper stays installed.
    for (int a = 0; a < cs->numAlternateVisuals; a++)
        if (pVisual->vid == cs->alternateVisuals[a]) return;
    COMP_UNWRAP(cs, pScreen, InstallColormap);
    if (pScreen->InstallColormap) pScreen->InstallColormap(pColormap);
    COMP_WRAP(cs, pScreen, InstallColormap, compInstallColormap);
}

// Brings the contents of damaged redirected descendants into pWin. It recurses first, so a
// grandchild reaches the child's pixmap before the child is copied to its parent, and it goes from
// the bottom sibling to the top one. Subtrees without damagedDescendants are skipped at once.
void compPaintChildrenToWindow(WindowPtr pWin) {
    if (!pWin->damagedDescendants) return;
    for (WindowPtr pChild = pWin->lastChild; pChild; pChild = pChild->prevSib) {
        compPaintChildrenToWindow(pChild);
        CompWindowPtr cw = GetCompWindow(pChild);
        if (!pChild->redirectDraw || !cw || !cw->damaged) continue;

        ScreenPtr pScreen = pChild->drawable.pScreen;
        PixmapPtr pPixmap = pScreen->GetWindowPixmap(pChild);
        WindowPtr pParent = pChild->parent;
        int error = 0;
        // The child itself covers the area being painted in the parent. With the default
        // ClipByChildren that area would be clipped away.
        XID inferiors = IncludeInferiors;
        PicturePtr pSrcPicture = CreatePicture(None, &pPixmap->drawable, PictureWindowFormat(pChild), 0, nullptr,
                                               serverClient, &error);
        PicturePtr pDstPicture = CreatePicture(None, &pParent->drawable, PictureWindowFormat(pParent),
                                               CPSubwindowMode, &inferiors, serverClient, &error);

        // Only what changed, as far as the child shows in its parent.
        RegionPtr pDamage = DamageRegion(cw->damage);
        RegionRec damage;
        RegionNull(&damage);
        RegionCopy(&damage, pDamage);
        // Damage is relative to the child, borderClip to the screen and the clip to the parent.
        // With the child at (30, 20) and the parent at (10, 10), a box from (0, 0) to (5, 5)
        // becomes (30, 20) to (35, 25), is clipped, and ends as (20, 10) to (25, 15).
        RegionTranslate(&damage, pChild->drawable.x, pChild->drawable.y);
        RegionIntersect(&damage, &damage, &cw->borderClip);
        RegionTranslate(&damage, -pParent->drawable.x, -pParent->drawable.y);
        if (pDstPicture) {
            RegionPtr clip = RegionCreate(nullptr, 1);
            if (clip && RegionCopy(clip, &damage)) {
                PictureScreenPtr ps = GetPictureScreenIfSet(pScreen);
                // On success the picture owns the clip region, so only the other paths destroy it
                // here. The state and serial bits make the picture's composite clip be computed
                // again before it is used.
                if (ps && ps->ChangePictureClip(pDstPicture, CT_REGION, clip, 0) == Success) {
                    pDstPicture->clipOrigin.x = 0;
                    pDstPicture->clipOrigin.y = 0;
                    pDstPicture->stateChanges |= CPClipXOrigin | CPClipYOrigin | CPClipMask;
                    pDstPicture->serialNumber |= GC_CHANGE_SERIAL_BIT;
                } else {
                    RegionDestroy(clip);
                }
            } else if (clip) {
                RegionDestroy(clip);
            }
        }
        RegionUninit(&damage);
        if (pSrcPicture && pDstPicture)
            CompositePicture(PictOpSrc, pSrcPicture, nullptr, pDstPicture, 0, 0, 0, 0,
                             INT16(pPixmap->screen_x - pParent->drawable.x),
                             INT16(pPixmap->screen_y - pParent->drawable.y), pPixmap->drawable.width,
                             pPixmap->drawable.height);
        if (pSrcPicture) FreePicture(pSrcPicture, 0);
        if (pDstPicture) FreePicture(pDstPicture, 0);
        // Emptied after the copy, so that the next read brings over only what changes from here
        // on.
        DamageEmpty(cw->damage);
        cw->damaged = FALSE;
    }
    pWin->damagedDescendants = FALSE;
}

void compGetImage(DrawablePtr pDrawable, int sx, int sy, int w, int h, unsigned format, unsigned long planemask,
                  char* pdstLine) {
    ScreenPtr pScreen = pDrawable->pScreen;
    CompScreenPtr cs = GetCompScreen(pScreen);
    COMP_UNWRAP(cs, pScreen, GetImage);
    // Painting must come before the read so that the image includes the redirected children. It
    // applies to windows only; a pixmap has no children to bring up to date.
    if (pDrawable->type == DRAWABLE_WINDOW) compPaintChildrenToWindow(reinterpret_cast<WindowPtr>(pDrawable));
    if (pScreen->GetImage) pScreen->GetImage(pDrawable, sx, sy, w, h, format, planemask, pdstLine);
    COMP_WRAP(cs, pScreen, GetImage, compGetImage);
}

void compGetSpans(DrawablePtr pDrawable, int wMax, DDXPointPtr ppt, int* pwidth, int nspans, char* pdstStart) {
    ScreenPtr pScreen = pDrawable->pScreen;
    CompScreenPtr cs = GetCompScreen(pScreen);
    COMP_UNWRAP(cs, pScreen, GetSpans);
    if (pDrawable->type == DRAWABLE_WINDOW) compPaintChildrenToWindow(reinterpret_cast<WindowPtr>(pDrawable));
    if (pScreen->GetSpans) pScreen->GetSpans(pDrawable, wMax, ppt, pwidth, nspans, pdstStart);
    COMP_WRAP(cs, pScreen, GetSpans, compGetSpans);
}

void compSourceValidate(DrawablePtr pDrawable, int x, int y, int width, int height, unsigned subWindowMode) {
    ScreenPtr pScreen = pDrawable->pScreen;
    CompScreenPtr cs = GetCompScreen(pScreen);
    COMP_UNWRAP(cs, pScreen, SourceValidate);
    // With any other subwindow mode the reader does not ask for the children's contents, so the
    // paint is left for a later read.
    if (pDrawable->type == DRAWABLE_WINDOW && subWindowMode == IncludeInferiors)
        compPaintChildrenToWindow(reinterpret_cast<WindowPtr>(pDrawable));
    if (pScreen->SourceValidate) pScreen->SourceValidate(pDrawable, x, y, width, height, subWindowMode);
    COMP_WRAP(cs, pScreen, SourceValidate, compSourceValidate);
}

// Returns the last of the special windows at the head of pWin's children, after which ordinary
// ones begin, or null if there is none. With the saver on, children saver, overlay, A give the
// overlay and saver, A give the saver; with it off, overlay, A give the overlay and A alone gives
// null.
WindowPtr CompositeRealChildHead(WindowPtr pWin) {
    CompScreenPtr cs = GetCompScreen(pWin->drawable.pScreen);
    if (!cs) return nullptr;
    WindowPtr pChild, pChildBefore;
    if (pWin->parent || screenIsSaved != kScreenSaverOn || !pWin->drawable.pScreen->screensaver.pWindow) {
        pChild = pWin->firstChild;
        pChildBefore = nullptr;
    } else {
        // The saver window sits above everything else.
        pChildBefore = pWin->firstChild;
        pChild = pChildBefore ? pChildBefore->nextSib : nullptr;
    }
    if (!pChild) return nullptr;
    return pChild == cs->pOverlayWin ? pChild : pChildBefore;
}

// Resource destructor for one client's redirection of a window's subwindows: value is the parent
// window and ccwid the client record's id. An id that is not on the list changes nothing.
void FreeCompositeClientSubwindows(void* value, XID ccwid) {
    WindowPtr pWin = static_cast<WindowPtr>(value);
    CompSubwindowsPtr csw = GetCompSubwindows(pWin);
    if (!csw) return;
    CompClientWindowPtr ccw = nullptr;
    // prev points at the link that leads to the current record, so the first record and a later
    // one are unlinked in the same way.
    for (CompClientWindowPtr* prev = &csw->clients; (ccw = *prev); prev = &ccw->next) {
        if (ccw->id == ccwid) {
            *prev = ccw->next;
            break;
        }
    }
    if (!ccw) return;
    // The end of a manual redirect lets the window paint its own background again. If it is mapped
    // it is cleared, with exposures, to make up for what was held back meanwhile.
    if (ccw->update == CompositeRedirectManual) {
        csw->update = CompositeRedirectAutomatic;
        pWin->inhibitBGPaint = FALSE;
        if (pWin->mapped && pWin->drawable.pScreen->ClearToBackground)
            pWin->drawable.pScreen->ClearToBackground(pWin, 0, 0, 0, 0, TRUE);
    }
    // The record is off the list by now but must stay allocated through this loop, which still
    // reads its update mode to undo the matching redirect on each child.
    for (WindowPtr pChild = pWin->lastChild; pChild; pChild = pChild->prevSib)
        compUnredirectWindow(clients[CLIENT_ID(ccwid)], pChild, ccw->update);
    free(ccw);
    // The private is cleared before the list head is freed, so GetCompSubwindows cannot return a
    // freed record; this also ends the loop in compDestroyWindow.
    if (!csw->clients) {
        dixSetPrivate(&pWin->devPrivates, CompSubwindowsPrivateKey, nullptr);
        free(csw);
    }
}
