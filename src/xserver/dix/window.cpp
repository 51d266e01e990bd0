// The window tree: records, creation, attributes and destruction, and the map,
// unmap, configure and restack operations.  Clip lists, exposures and repainting are
// the window management's work behind the screen procedures; this file fixes the
// order in which those procedures are called.  No event is delivered.
#include "xserver/include/window.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "xserver/include/colormapst.h"
#include "xserver/include/ddx_hooks.h"
#include "xserver/include/os.h"
#include "xserver/include/property.h"
#include "xserver/include/resource.h"

// Keeps the window tree and carries out requests on it: each request is checked, the tree's links,
// flags and geometry are changed, and the screen procedures are then called to bring clipping and
// pixels up to date. Siblings are linked from top to bottom, so firstChild is the highest. Visual,
// colormap and cursor live in an optional record, and a window without one takes visual and
// colormap from its nearest ancestor that has one. For viewable windows the screen calls run as
// mark, validate, handle exposures, post-validate. Sizes are computed from the parent down, as a
// child is clipped to its parent's winSize.
RealChildHeadProcPtr realChildHeadProc = nullptr;
int screenIsSaved = 1;

namespace {

// Attributes an InputOnly window accepts; ChangeWindowAttributes answers BadMatch to a request
// holding any other bit before it applies anything.
constexpr Mask INPUT_ONLY_ATTRIBUTES = CWWinGravity | CWEventMask | CWDontPropagate | CWOverrideRedirect | CWCursor;
constexpr Mask CONFIGURE_GEOMETRY = CWX | CWY | CWWidth | CWHeight;

// Called once a change to the tree, or to a realized window's cursor, is complete, so the device
// layer sees the final state. The hook is optional.
void windowsRestructured() {
    const DdxHooks* hooks = ddxHooks();
    if (hooks && hooks->WindowsRestructured) hooks->WindowsRestructured();
}

// The region of a box that clamping may have emptied (a window at the edge of the
// 16-bit range): the empty region then, never a rectangle of no area.
void resetToBox(RegionPtr region, BoxRec box) {
    if (box.x1 < box.x2 && box.y1 < box.y2) {
        RegionReset(region, &box);
        return;
    }
    // The old rectangle storage is released before the region is made empty.
    RegionUninit(region);
    RegionNull(region);
}

// Returns 0 for a depth without a pixmap format, such as depth 0 of an InputOnly window.
int bitsPerPixelForDepth(int depth) {
    for (int i = 0; i < screenInfo.numPixmapFormats; i++)
        if (screenInfo.formats[i].depth == depth) return screenInfo.formats[i].bitsPerPixel;
    return 0;
}

// Leaves parent, nextSib, drawable, geometry, regions, background and border to the caller. It
// also clears optional without freeing it, so it must run before an optional record is attached.
void SetWindowToDefaults(WindowPtr pWin) {
    pWin->prevSib = nullptr;
    pWin->firstChild = nullptr;
    pWin->lastChild = nullptr;
    pWin->valdata = nullptr;
    pWin->optional = nullptr;
    pWin->cursorIsNone = TRUE;
    pWin->backingStore = NotUseful;
    pWin->backStorage = 0;
    pWin->mapped = FALSE;
    pWin->realized = FALSE;
    pWin->viewable = FALSE;
    pWin->visibility = VisibilityNotViewable;
    pWin->overrideRedirect = FALSE;
    pWin->saveUnder = FALSE;
    pWin->DIXsaveUnder = FALSE;
    pWin->bitGravity = ForgetGravity;
    pWin->winGravity = NorthWestGravity;
    pWin->eventMask = 0;
    pWin->deliverableEvents = 0;
    pWin->dontPropagate = 0;
    pWin->redirectDraw = 0;
    pWin->forcedBG = FALSE;
    pWin->unhittable = FALSE;
    pWin->damagedDescendants = FALSE;
    pWin->inhibitBGPaint = FALSE;
}

// A depth's visual list holds the visual.
Bool visualAtDepth(ScreenPtr pScreen, VisualID visual, int depth, Bool anyDepth) {
    for (int i = 0; i < pScreen->numDepths; i++) {
        const DepthRec& d = pScreen->allowedDepths[i];
        if (!anyDepth && d.depth != depth) continue;
        for (int j = 0; j < d.numVids; j++)
            if (d.vids[j] == visual) return TRUE;
    }
    return FALSE;
}

// Drops the record's cursor references and frees the record. The shape regions are not released
// here; FreeWindowResources destroys them first, while the record can still be reached.
void DisposeWindowOptional(WindowPtr pWin) {
    WindowOptPtr optional = pWin->optional;
    if (!optional) return;
    if (optional->cursor) {
        FreeCursor(optional->cursor, 0);
        pWin->cursorIsNone = FALSE;
    } else {
        pWin->cursorIsNone = TRUE;
    }
    for (DevCursNodePtr node = optional->deviceCursors, next; node; node = next) {
        next = node->next;
        FreeCursor(node->cursor, 0);
        free(node);
    }
    free(optional);
    pWin->optional = nullptr;
}

// Releases what the window holds but neither unlinks nor frees the window itself. The optional
// record goes last, after the screen's DestroyWindow has run.
void FreeWindowResources(WindowPtr pWin) {
    ScreenPtr pScreen = pWin->drawable.pScreen;
    RegionUninit(&pWin->clipList);
    RegionUninit(&pWin->winSize);
    RegionUninit(&pWin->borderClip);
    RegionUninit(&pWin->borderSize);
    if (WindowOptPtr o = pWin->optional) {
        if (o->boundingShape) RegionDestroy(o->boundingShape);
        if (o->clipShape) RegionDestroy(o->clipShape);
        if (o->inputShape) RegionDestroy(o->inputShape);
        o->boundingShape = o->clipShape = o->inputShape = nullptr;
    }
    // borderIsPixel and backgroundState tell which union member is live; a pixmap there is a
    // reference the window owns and gives back here.
    if (!pWin->borderIsPixel) pScreen->DestroyPixmap(pWin->border.pixmap);
    if (pWin->backgroundState == BackgroundPixmap) pScreen->DestroyPixmap(pWin->background.pixmap);
    DeleteAllWindowProperties(pWin);
    pScreen->DestroyWindow(pWin);
    DisposeWindowOptional(pWin);
}

// Requires a parent, so DeleteWindow does not call it for the root. The parent's end pointers are
// moved while the window's own sibling links are still intact.
void unlinkFromParent(WindowPtr pWin) {
    WindowPtr pParent = pWin->parent;
    if (pParent->firstChild == pWin) pParent->firstChild = pWin->nextSib;
    if (pParent->lastChild == pWin) pParent->lastChild = pWin->prevSib;
    if (pWin->nextSib) pWin->nextSib->prevSib = pWin->prevSib;
    if (pWin->prevSib) pWin->prevSib->nextSib = pWin->nextSib;
    pWin->nextSib = pWin->prevSib = nullptr;
}

// A window's border box in screen coordinates.
BoxRec borderBox(WindowPtr w) {
    const int bw = w->borderWidth;
    return BoxRec{clamp16(w->drawable.x - bw), clamp16(w->drawable.y - bw), clamp16(w->drawable.x + w->drawable.width + bw),
                  clamp16(w->drawable.y + w->drawable.height + bw)};
}

// Boxes overlap when each starts before the other ends on both axes.
inline bool boxesOverlap(const BoxRec& a, const BoxRec& b) {
    return !(a.x2 <= b.x1 || a.x1 >= b.x2 || a.y2 <= b.y1 || a.y1 >= b.y2);
}

void postValidate(ScreenPtr pScreen, WindowPtr pParent, WindowPtr pChild, VTKind kind) {
    if (pScreen->PostValidateTree) pScreen->PostValidateTree(pParent, pChild, kind);
}

// The pixmap a background or border attribute names; on failure the client's
// errorValue is the id.
int lookupWindowPixmap(XID pixID, ClientPtr client, PixmapPtr* out) {
    const int rc = dixLookupResourceByType(reinterpret_cast<void**>(out), pixID, RT_PIXMAP, client, DixReadAccess);
    if (rc != Success) client->errorValue = pixID;
    return rc;
}

// A window's background or border pixmap must have its depth and screen.
int checkWindowPixmap(WindowPtr pWin, PixmapPtr pPixmap) {
    if (pPixmap->drawable.depth != pWin->drawable.depth || pPixmap->drawable.pScreen != pWin->drawable.pScreen)
        return BadMatch;
    return Success;
}

}  // namespace

// The search ends at the root at the latest, and CreateRootWindow gives the root an optional
// record, so the result can be dereferenced.
VisualID wVisual(WindowPtr w) { return FindWindowWithOptional(w)->optional->visual; }

Colormap wColormap(WindowPtr w) {
    if (w->drawable.c_class == InputOnly) return None;
    return FindWindowWithOptional(w)->optional->colormap;
}

// cursorIsNone is tested first because a None cursor must not be replaced by one found on an
// ancestor.
CursorPtr wCursor(WindowPtr w) {
    if (w->cursorIsNone) return nullptr;
    return FindWindowWithOptional(w)->optional->cursor;
}

WindowPtr FindWindowWithOptional(WindowPtr w) {
    while (!w->optional && w->parent) w = w->parent;
    return w;
}

// An optional record, once made, stays with its window until DisposeWindowOptional.
void CheckWindowOptionalNeed(WindowPtr) {}

// Copies visual, colormap and cursor from the nearest ancestor record, so that gaining a record
// does not change what the window shows. From then on, changes to the ancestor no longer reach it;
// ChangeWindowAttributes uses this to shield children. The cursor copy takes its own reference,
// and FALSE means the allocation failed.
Bool MakeWindowOptional(WindowPtr pWin) {
    if (pWin->optional) return TRUE;
    WindowOptPtr optional = static_cast<WindowOptPtr>(calloc(1, sizeof(WindowOptRec)));
    if (!optional) return FALSE;
    optional->backingBitPlanes = ~0u;
    optional->backingPixel = 0;
    if (pWin->parent) {
        WindowOptPtr ancestor = FindWindowWithOptional(pWin->parent)->optional;
        if (ancestor) {
            optional->visual = ancestor->visual;
            optional->colormap = ancestor->colormap;
            if (!pWin->cursorIsNone) optional->cursor = RefCursor(ancestor->cursor);
        }
    }
    pWin->optional = optional;
    return TRUE;
}

// Builds the root's record and links it to the screen, but does not call the screen's CreateWindow
// or map anything; InitRootWindow does that later. Running out of memory here is fatal.
void CreateRootWindow(ScreenPtr pScreen) {
    WindowPtr pWin = dixAllocateScreenObjectWithPrivates(pScreen, WindowRec, PRIVATE_WINDOW);
    if (!pWin) FatalError("failed to create root window\n");

    pScreen->screensaver.pWindow = nullptr;
    pScreen->screensaver.wid = FakeClientID(0);
    pScreen->screensaver.ExternalScreenSaver = nullptr;
    screenIsSaved = 1;

    pScreen->root = pWin;
    pWin->drawable.pScreen = pScreen;
    pWin->drawable.type = DRAWABLE_WINDOW;
    pWin->drawable.depth = pScreen->rootDepth;
    pWin->drawable.bitsPerPixel = (unsigned char)bitsPerPixelForDepth(pScreen->rootDepth);
    pWin->drawable.serialNumber = NEXT_SERIAL_NUMBER();
    pWin->parent = nullptr;
    SetWindowToDefaults(pWin);

    // The root needs its record because every search for an inherited visual or colormap ends
    // here. It is attached after SetWindowToDefaults, which would have cleared the pointer.
    pWin->optional = static_cast<WindowOptPtr>(calloc(1, sizeof(WindowOptRec)));
    if (!pWin->optional) FatalError("failed to create root window\n");
    pWin->optional->backingBitPlanes = ~0u;
    pWin->optional->colormap = pScreen->defColormap;
    pWin->optional->visual = pScreen->rootVisual;

    (void)FakeClientID(0);
    // The root's id is 0; the id minted just before is used up and kept nowhere.
    pWin->drawable.id = 0;

    pWin->origin.x = pWin->origin.y = 0;
    pWin->drawable.width = uint16_t(pScreen->width);
    pWin->drawable.height = uint16_t(pScreen->height);
    pWin->drawable.x = pWin->drawable.y = 0;
    // With no parent or border to account for, all four regions start as the full screen.
    BoxRec box = {0, 0, pScreen->width, pScreen->height};
    RegionInit(&pWin->clipList, &box, 1);
    RegionInit(&pWin->winSize, &box, 1);
    RegionInit(&pWin->borderSize, &box, 1);
    RegionInit(&pWin->borderClip, &box, 1);

    pWin->drawable.c_class = InputOutput;
    pWin->backgroundState = BackgroundPixel;
    pWin->background.pixel = pScreen->whitePixel;
    pWin->borderIsPixel = TRUE;
    pWin->border.pixel = pScreen->blackPixel;
    pWin->borderWidth = 0;

    pScreen->backingStoreSupport = Always;
    pScreen->saveUnderSupport = NotUseful;
}

// Expects CreateRootWindow to have run and rootCursor to be set. The background changes here from
// the white pixel to the black one, and the screen learns of it before the map can paint it.
void InitRootWindow(WindowPtr pWin) {
    ScreenPtr pScreen = pWin->drawable.pScreen;
    if (!pScreen->CreateWindow(pWin)) return;  // the root stays unmapped
    pScreen->PositionWindow(pWin, 0, 0);
    pWin->cursorIsNone = FALSE;
    // The root takes its own reference to the cursor, which DisposeWindowOptional gives back.
    pWin->optional->cursor = RefCursor(rootCursor);
    pWin->background.pixel = pScreen->blackPixel;
    pWin->backingStore = NotUseful;
    pScreen->ChangeWindowAttributes(pWin, CWCursor | CWBackingStore | CWBorderPixel | CWBackPixel);
    MapWindow(pWin, serverClient);
}

// The root has no parent to show through, so None and ParentRelative both become a solid black
// pixel. Rewriting *index2 makes the screen hear of a pixel change instead of a pixmap change.
void SetRootWindowBackground(WindowPtr pWin, ScreenPtr pScreen, Mask* index2) {
    pWin->backgroundState = BackgroundPixel;
    pWin->background.pixel = pScreen->blackPixel;
    *index2 = CWBackPixel;
}

// The checks come first, then the window is allocated, linked below its parent, sized, announced
// to the screen and given its attributes. A null return comes with the reason in *error. The id is
// not filed in the resource table here.
WindowPtr CreateWindow(XID wid, WindowPtr pParent, int x, int y, unsigned w, unsigned h, unsigned bw,
                       unsigned c_class, Mask vmask, XID* vlist, int depth, ClientPtr client, VisualID visual,
                       int* error) {
    ScreenPtr pScreen = pParent->drawable.pScreen;
    // A window of no width or height cannot exist (a configure refuses it the same way).
    if (w == 0 || h == 0) {
        client->errorValue = 0;
        *error = BadValue;
        return nullptr;
    }
    if (c_class == CopyFromParent) c_class = pParent->drawable.c_class;
    if (c_class != InputOutput && c_class != InputOnly) {
        client->errorValue = c_class;
        *error = BadValue;
        return nullptr;
    }
    // An InputOnly window is never drawn, so a border or an explicit depth is a mismatch; its
    // depth stays 0.
    if (c_class == InputOnly) {
        if (bw != 0 || depth != 0) {
            *error = BadMatch;
            return nullptr;
        }
    } else {
        if (pParent->drawable.c_class == InputOnly) {
            *error = BadMatch;
            return nullptr;
        }
        if (depth == 0) depth = pParent->drawable.depth;
    }
    // The parent may have no record of its own, so its effective visual comes from the nearest
    // ancestor that has one.
    WindowOptPtr ancwopt = FindWindowWithOptional(pParent)->optional;
    if (visual == CopyFromParent) visual = ancwopt->visual;

    // Matching the parent in both visual and depth needs no lookup, as the parent's pair was
    // accepted earlier. An InputOnly child of a drawable parent gets here through its depth of 0.
    if (visual != ancwopt->visual || depth != pParent->drawable.depth) {
        if (!visualAtDepth(pScreen, visual, depth, c_class == InputOnly)) {
            *error = BadMatch;
            return nullptr;
        }
        // The border is inherited from the parent by default, and a border pixmap must match the
        // window's depth, so a window of another depth has to name its own border.
        if (!(vmask & (CWBorderPixmap | CWBorderPixel)) && c_class != InputOnly && depth != pParent->drawable.depth) {
            *error = BadMatch;
            return nullptr;
        }
    }

    WindowPtr pWin = dixAllocateScreenObjectWithPrivates(pScreen, WindowRec, PRIVATE_WINDOW);
    if (!pWin) {
        *error = BadAlloc;
        return nullptr;
    }
    // The copy carries over the screen and the other shared fields; what differs is then
    // overwritten.
    pWin->drawable = pParent->drawable;
    pWin->drawable.depth = (unsigned char)depth;
    if (depth == pParent->drawable.depth)
        pWin->drawable.bitsPerPixel = pParent->drawable.bitsPerPixel;
    else
        pWin->drawable.bitsPerPixel = (unsigned char)bitsPerPixelForDepth(depth);
    if (c_class == InputOnly) pWin->drawable.type = UNDRAWABLE_WINDOW;
    pWin->drawable.serialNumber = NEXT_SERIAL_NUMBER();
    pWin->drawable.id = wid;
    pWin->drawable.c_class = (unsigned char)c_class;
    pWin->parent = pParent;
    SetWindowToDefaults(pWin);

    if (visual != ancwopt->visual) {
        if (!MakeWindowOptional(pWin)) {
            // The window is not linked yet and holds no references, so freeing the object is
            // enough here.
            dixFreeObjectWithPrivates(pWin, PRIVATE_WINDOW);
            *error = BadAlloc;
            return nullptr;
        }
        pWin->optional->visual = visual;
        // The parent's colormap belongs to a different visual, so the window starts with none
        // until CWColormap supplies one.
        pWin->optional->colormap = None;
    }

    pWin->borderWidth = (unsigned short)bw;
    pWin->backgroundState = None;
    pWin->background.pixel = pScreen->whitePixel;
    pWin->borderIsPixel = pParent->borderIsPixel;
    pWin->border = pParent->border;
    // The shared border pixmap gains a holder, matching the DestroyPixmap in FreeWindowResources.
    if (!pWin->borderIsPixel) pWin->border.pixmap->refcnt++;

    // Requests give the outer border corner while origin is the inside corner: x = 10 with border
    // 2 gives 12, and under a parent at screen x 100 the drawable starts at 112.
    pWin->origin.x = clamp16(x + int(bw));
    pWin->origin.y = clamp16(y + int(bw));
    pWin->drawable.width = (uint16_t)w;
    pWin->drawable.height = (uint16_t)h;
    pWin->drawable.x = clamp16(pParent->drawable.x + pWin->origin.x);
    pWin->drawable.y = clamp16(pParent->drawable.y + pWin->origin.y);
    // The regions must be valid before SetWinSize and SetBorderSize, which release or overwrite
    // their old contents.
    RegionNull(&pWin->clipList);
    RegionNull(&pWin->borderClip);
    RegionNull(&pWin->winSize);
    RegionNull(&pWin->borderSize);

    // A new window goes on top of its siblings, but directly below the last of the head children
    // if the hook names one.
    if (WindowPtr pHead = RealChildHead(pParent)) {
        pWin->nextSib = pHead->nextSib;
        if (pHead->nextSib)
            pHead->nextSib->prevSib = pWin;
        else
            pParent->lastChild = pWin;
        pHead->nextSib = pWin;
        pWin->prevSib = pHead;
    } else {
        pWin->nextSib = pParent->firstChild;
        if (pParent->firstChild)
            pParent->firstChild->prevSib = pWin;
        else
            pParent->lastChild = pWin;
        pParent->firstChild = pWin;
    }

    // The interior comes before the border, since SetBorderSize copies or merges winSize.
    SetWinSize(pWin);
    SetBorderSize(pWin);
    if (!pScreen->CreateWindow(pWin)) {
        *error = BadAlloc;
        // The window is linked by now, so it is undone through DeleteWindow, which also takes it
        // out of the parent's child list.
        DeleteWindow(pWin, None);
        return nullptr;
    }
    pScreen->PositionWindow(pWin, pWin->drawable.x, pWin->drawable.y);

    if (vmask) {
        const int cid = CLIENT_ID(wid);
        // Ids in the attribute list are looked up on behalf of the client whose bits are in wid,
        // if it exists, and otherwise for the caller. An error value recorded on that client is
        // then copied back to the caller.
        ClientPtr owner = cid >= 0 && cid < MAXCLIENTS && clients[cid] ? clients[cid] : client;
        *error = ChangeWindowAttributes(pWin, vmask, vlist, owner);
        if (owner != client) client->errorValue = owner->errorValue;
    } else {
        *error = Success;
    }
    if (*error != Success) {
        DeleteWindow(pWin, None);
        return nullptr;
    }
    return pWin;
}

// Values are taken from vlist in order of rising mask bit, one per bit set. Attributes applied
// before an error stay applied, and the screen is still told of them at PatchUp before the error
// is returned.
int ChangeWindowAttributes(WindowPtr pWin, Mask vmask, XID* vlist, ClientPtr client) {
    ScreenPtr pScreen = pWin->drawable.pScreen;
    if (pWin->drawable.c_class == InputOnly && (vmask & ~INPUT_ONLY_ATTRIBUTES)) return BadMatch;

    int error = Success;
    // Collects the attributes that took effect, which can differ from the request when one of them
    // is turned into another.
    Mask vmaskCopy = 0;
    Bool borderRelative = FALSE;
    XID* pVlist = vlist;
    Mask tmask = vmask;
    while (tmask) {
        // A mask ANDed with its two's complement negative keeps the lowest set bit: 1010 binary
        // gives 0010, then 1000 on the next round.
        Mask index2 = tmask & (~tmask + 1);  // lowest bit first
        tmask &= ~index2;
        switch (index2) {
            case CWBackPixmap: {
                const XID pixID = *pVlist++;
                // A ParentRelative background shares the parent's tile origin. Leaving or entering
                // that state moves the origin for a pixmap border as well, so the border must be
                // repainted.
                if (pWin->backgroundState == ParentRelative) borderRelative = TRUE;
                if (pixID == None) {
                    if (pWin->backgroundState == BackgroundPixmap) pScreen->DestroyPixmap(pWin->background.pixmap);
                    if (!pWin->parent) {
                        SetRootWindowBackground(pWin, pScreen, &index2);
                    } else {
                        pWin->backgroundState = None;
                        pWin->background.pixel = pScreen->whitePixel;
                    }
                } else if (pixID == ParentRelative) {
                    // ParentRelative shows the parent's background in this window, which is
                    // possible only at equal depth.
                    if (pWin->parent && pWin->drawable.depth != pWin->parent->drawable.depth) {
                        error = BadMatch;
                        goto PatchUp;
                    }
                    if (pWin->backgroundState == BackgroundPixmap) pScreen->DestroyPixmap(pWin->background.pixmap);
                    if (!pWin->parent)
                        SetRootWindowBackground(pWin, pScreen, &index2);
                    else
                        pWin->backgroundState = ParentRelative;
                    // A pixmap border's pattern now starts at the parent's origin.
                    borderRelative = TRUE;
                } else {
                    PixmapPtr pPixmap = nullptr;
                    error = lookupWindowPixmap(pixID, client, &pPixmap);
                    if (error != Success) goto PatchUp;
                    error = checkWindowPixmap(pWin, pPixmap);
                    if (error != Success) goto PatchUp;
                    pPixmap->refcnt++;  // before the old one goes: it may be the same pixmap
                    if (pWin->backgroundState == BackgroundPixmap) pScreen->DestroyPixmap(pWin->background.pixmap);
                    pWin->backgroundState = BackgroundPixmap;
                    pWin->background.pixmap = pPixmap;
                }
                break;
            }
            case CWBackPixel:
                if (pWin->backgroundState == ParentRelative) borderRelative = TRUE;
                if (pWin->backgroundState == BackgroundPixmap) pScreen->DestroyPixmap(pWin->background.pixmap);
                pWin->backgroundState = BackgroundPixel;
                pWin->background.pixel = *pVlist++;
                // The bits are handled in rising order, so when both background attributes are
                // given the pixel comes second and wins; the screen is told of the pixel alone.
                vmaskCopy &= ~CWBackPixmap;
                break;
            case CWBorderPixmap: {
                XID pixID = *pVlist++;
                PixmapPtr pPixmap = nullptr;
                if (pixID == CopyFromParent) {
                    // CopyFromParent needs a parent of the same depth, as its border pixmap or
                    // pixel value means something else at another depth.
                    if (!pWin->parent || pWin->drawable.depth != pWin->parent->drawable.depth) {
                        error = BadMatch;
                        goto PatchUp;
                    }
                    if (pWin->parent->borderIsPixel) {
                        if (!pWin->borderIsPixel) pScreen->DestroyPixmap(pWin->border.pixmap);
                        pWin->border = pWin->parent->border;
                        pWin->borderIsPixel = TRUE;
                        // The parent has a solid border, so the change is reported as a pixel; the
                        // break leaves the switch and the new index2 is recorded below.
                        index2 = CWBorderPixel;
                        break;
                    }
                    // The parent's own border pixmap, held by the parent whether or not
                    // its id still names it.
                    pPixmap = pWin->parent->border.pixmap;
                } else {
                    error = lookupWindowPixmap(pixID, client, &pPixmap);
                    if (error != Success) goto PatchUp;
                }
                error = checkWindowPixmap(pWin, pPixmap);
                if (error != Success) goto PatchUp;
                // The new reference is taken before the old one is dropped, since both may be the
                // same pixmap and its last holder could otherwise be lost.
                pPixmap->refcnt++;
                if (!pWin->borderIsPixel) pScreen->DestroyPixmap(pWin->border.pixmap);
                pWin->borderIsPixel = FALSE;
                pWin->border.pixmap = pPixmap;
                break;
            }
            case CWBorderPixel:
                if (!pWin->borderIsPixel) pScreen->DestroyPixmap(pWin->border.pixmap);
                pWin->borderIsPixel = TRUE;
                pWin->border.pixel = *pVlist++;
                vmaskCopy &= ~CWBorderPixmap;
                break;
            case CWBitGravity:
            case CWWinGravity:
            case CWBackingStore: {
                // Only the low byte of the value counts; it is checked against the highest
                // constant for the attribute, and a value above it is reported back in errorValue.
                const unsigned val = (CARD8)*pVlist++;
                if (val > (index2 == CWBackingStore ? unsigned(Always) : unsigned(StaticGravity))) {
                    error = BadValue;
                    client->errorValue = val;
                    goto PatchUp;
                }
                if (index2 == CWBitGravity)
                    pWin->bitGravity = val;
                else if (index2 == CWWinGravity)
                    pWin->winGravity = val;
                else
                    pWin->backingStore = val;
                break;
            }
            case CWBackingPlanes:
            case CWBackingPixel: {
                const CARD32 val = (CARD32)*pVlist++;
                // These defaults are what MakeWindowOptional puts in a new record. A window
                // without a record that asks for the default therefore needs no allocation.
                const CARD32 needsNoRecord = index2 == CWBackingPlanes ? ~0u : 0u;
                if (pWin->optional || val != needsNoRecord) {
                    if (!MakeWindowOptional(pWin)) {
                        error = BadAlloc;
                        goto PatchUp;
                    }
                    if (index2 == CWBackingPlanes)
                        pWin->optional->backingBitPlanes = val;
                    else
                        pWin->optional->backingPixel = val;
                }
                break;
            }
            case CWOverrideRedirect:
            case CWSaveUnder: {
                const unsigned val = (CARD8)*pVlist++;
                if (val > 1) {
                    error = BadValue;
                    client->errorValue = val;
                    goto PatchUp;
                }
                if (index2 == CWOverrideRedirect)
                    pWin->overrideRedirect = val;
                else
                    pWin->saveUnder = val;
                break;
            }
            case CWEventMask:
            case CWDontPropagate:
                pVlist++;  // no events are delivered
                break;
            case CWColormap: {
                XID cmap = *pVlist++;
                if (cmap == CopyFromParent) {
                    // The parent's colormap fits only if the visuals agree. Without an optional
                    // record the window shares the inherited visual by definition; otherwise the
                    // two are compared, and a mismatch ends as BadMatch.
                    if (pWin->parent && (!pWin->optional || pWin->optional->visual == wVisual(pWin->parent)))
                        cmap = wColormap(pWin->parent);
                    else
                        cmap = None;
                }
                if (cmap == None) {
                    error = BadMatch;
                    goto PatchUp;
                }
                ColormapRec* pCmap;
                const int rc =
                    dixLookupResourceByType(reinterpret_cast<void**>(&pCmap), cmap, RT_COLORMAP, client, DixReadAccess);
                if (rc != Success) {
                    error = rc;
                    client->errorValue = cmap;
                    goto PatchUp;
                }
                // A colormap is tied to one visual on one screen, and both must be the window's.
                if (pCmap->pVisual->vid != wVisual(pWin) || pCmap->pScreen != pScreen) {
                    error = BadMatch;
                    goto PatchUp;
                }
                if (cmap != wColormap(pWin)) {
                    if (!pWin->optional && !MakeWindowOptional(pWin)) {
                        error = BadAlloc;
                        goto PatchUp;
                    }
                    // The children keep the colormap they inherited.
                    for (WindowPtr pChild = pWin->firstChild; pChild; pChild = pChild->nextSib) {
                        if (!pChild->optional && !MakeWindowOptional(pChild)) {
                            error = BadAlloc;
                            goto PatchUp;
                        }
                    }
                    // This assignment comes after the loop, because MakeWindowOptional copies the
                    // inherited colormap from this window and the children must receive the old
                    // one. Deeper descendants then find the child's record first.
                    pWin->optional->colormap = cmap;
                }
                break;
            }
            case CWCursor: {
                const XID cursorID = *pVlist++;
                CursorPtr pCursor = nullptr;
                if (cursorID == None) {
                    // The root has no ancestor to fall back on, so None restores rootCursor there.
                    if (pWin == pScreen->root) pCursor = rootCursor;
                } else {
                    const int rc = dixLookupResourceByType(reinterpret_cast<void**>(&pCursor), cursorID, RT_CURSOR,
                                                           client, DixReadAccess);
                    if (rc != Success) {
                        error = rc;
                        client->errorValue = cursorID;
                        goto PatchUp;
                    }
                }
                if (pCursor != wCursor(pWin)) {
                    // Children that inherit the cursor keep the one they had.
                    for (WindowPtr pChild = pWin->firstChild; pChild; pChild = pChild->nextSib) {
                        // A child with its own record or a None cursor does not inherit, so it
                        // needs nothing. The others get their record before this window's cursor
                        // changes, so that they copy the old one.
                        if (!pChild->optional && !pChild->cursorIsNone && !MakeWindowOptional(pChild)) {
                            error = BadAlloc;
                            goto PatchUp;
                        }
                    }
                    CursorPtr pOldCursor = nullptr;
                    if (!pCursor) {
                        pWin->cursorIsNone = TRUE;
                        if (pWin->optional) {
                            pOldCursor = pWin->optional->cursor;
                            pWin->optional->cursor = nullptr;
                        }
                    } else {
                        if (!pWin->optional && !MakeWindowOptional(pWin)) {
                            error = BadAlloc;
                            goto PatchUp;
                        }
                        // The old cursor is kept aside and released after the new reference is
                        // stored and the device layer has been told.
                        pOldCursor = pWin->optional->cursor;
                        pWin->optional->cursor = RefCursor(pCursor);
                        pWin->cursorIsNone = FALSE;
                    }
                    // Until the window is realized its cursor cannot show, so there is nothing to
                    // report.
                    if (pWin->realized) windowsRestructured();
                    // A window whose cursor was None held none.
                    if (pOldCursor) FreeCursor(pOldCursor, 0);
                }
                break;
            }
            default:
                client->errorValue = vmask;
                error = BadValue;
                goto PatchUp;
        }
        vmaskCopy |= index2;
    }
PatchUp:
    // Reached on success and failure alike, so the screen's state follows the fields that did
    // change.
    if (pScreen->ChangeWindowAttributes) pScreen->ChangeWindowAttributes(pWin, vmaskCopy);
    // A border is repainted only where it can be seen: borderClip minus winSize leaves the visible
    // part outside the interior.
    if (((vmaskCopy & (CWBorderPixel | CWBorderPixmap)) || borderRelative) && pWin->viewable && HasBorder(pWin)) {
        RegionRec exposed;
        RegionNull(&exposed);
        RegionSubtract(&exposed, &pWin->borderClip, &pWin->winSize);
        pScreen->PaintWindow(pWin, &exposed, 1);
        RegionUninit(&exposed);
    }
    return error;
}

// Unmapping comes first, while the window is still linked and its neighbours can be marked and
// exposed. The descendants go next, then the window's own resources, and the parent's links are
// mended last. The window's own id is not removed from the resource table here. For a root,
// UnmapWindow does nothing and the screen's root pointer is cleared.
int DeleteWindow(void* value, XID) {
    WindowPtr pWin = static_cast<WindowPtr>(value);
    UnmapWindow(pWin, FALSE);
    CrushTree(pWin);
    WindowPtr pParent = pWin->parent;
    ScreenPtr pScreen = pWin->drawable.pScreen;
    FreeWindowResources(pWin);
    if (pParent)
        unlinkFromParent(pWin);
    else
        pScreen->root = nullptr;
    dixFreeObjectWithPrivates(pWin, PRIVATE_WINDOW);
    return Success;
}

// Frees all descendants but not pWin itself, children before their parents and without recursion.
// With children A and D, where A holds B and C, the order is B, C, A, D.
void CrushTree(WindowPtr pWin) {
    WindowPtr pChild = pWin->firstChild;
    if (!pChild) return;
    UnrealizeWindowProcPtr Unrealize = pWin->drawable.pScreen->UnrealizeWindow;
    for (;;) {
        if (pChild->firstChild) {
            pChild = pChild->firstChild;
            continue;
        }
        for (;;) {
            WindowPtr pParent = pChild->parent;
            // The sibling and parent are read now because the window is gone by the time the walk
            // moves on.
            WindowPtr pSib = pChild->nextSib;
            if (pSib) pSib->prevSib = nullptr;
            pParent->firstChild = pSib;
            // Its resource goes without its delete function: this walk frees it.
            FreeResource(pChild->drawable.id, RT_WINDOW);
            pChild->viewable = FALSE;
            if (pChild->realized) {
                pChild->realized = FALSE;
                Unrealize(pChild);
            }
            FreeWindowResources(pChild);
            dixFreeObjectWithPrivates(pChild, PRIVATE_WINDOW);
            // A remaining sibling goes back to the outer loop, which first descends to its deepest
            // child. Without one the parent is childless and is freed next, unless it is pWin.
            if ((pChild = pSib)) break;
            pChild = pParent;
            pChild->firstChild = pChild->lastChild = nullptr;
            if (pChild == pWin) return;
        }
    }
}

// Cuts a screen-coordinate box down to the window's interior. With an interior of 0..100, x = 90
// and w = 50 give 90..100. With x = -50 and w = 20 the right edge falls left of 0, is pulled back
// to 0, and the result is empty.
void ClippedRegionFromBox(WindowPtr pWin, RegionPtr Rgn, int x, int y, int w, int h) {
    BoxRec box = *RegionExtents(&pWin->winSize);
    if (x > box.x1) box.x1 = clamp16(x);
    if (y > box.y1) box.y1 = clamp16(y);
    x += w;
    if (x < box.x2) box.x2 = clamp16(x);
    if (box.x1 > box.x2) box.x2 = box.x1;
    y += h;
    if (y < box.y2) box.y2 = clamp16(y);
    if (box.y1 > box.y2) box.y2 = box.y1;
    // A box outside the window clips to nothing (a reparent recomputes a subtree's
    // sizes before its children have their new positions).
    if (box.x1 == box.x2 || box.y1 == box.y2) {
        RegionUninit(Rgn);
        RegionNull(Rgn);
        return;
    }
    RegionReset(Rgn, &box);
    // The extents are only the bounding rectangle; the interior may be a shape or already clipped,
    // so the exact region is intersected too.
    RegionIntersect(Rgn, Rgn, &pWin->winSize);
}

// The parent's winSize must be current, since the child's box is clipped to it; walks that
// recompute a subtree therefore go from the top down. The root and redirected windows take their
// full box instead.
void SetWinSize(WindowPtr pWin) {
    const int x = pWin->drawable.x, y = pWin->drawable.y, w = pWin->drawable.width, h = pWin->drawable.height;
    if (pWin->redirectDraw || !pWin->parent) {
        resetToBox(&pWin->winSize, {clamp16(x), clamp16(y), clamp16(x + w), clamp16(y + h)});
    } else {
        ClippedRegionFromBox(pWin->parent, &pWin->winSize, x, y, w, h);
    }
    if (wBoundingShape(pWin) || wClipShape(pWin)) {
        // Shapes are stored relative to the window's inside corner, so the region is moved there
        // for the intersections and then back to screen coordinates.
        RegionTranslate(&pWin->winSize, -x, -y);
        if (RegionPtr b = wBoundingShape(pWin)) RegionIntersect(&pWin->winSize, &pWin->winSize, b);
        if (RegionPtr c = wClipShape(pWin)) RegionIntersect(&pWin->winSize, &pWin->winSize, c);
        RegionTranslate(&pWin->winSize, x, y);
    }
}

// Call after SetWinSize: without a border the result is a copy of winSize, and with a bounding
// shape winSize is merged in at the end so that the border region still covers the interior.
void SetBorderSize(WindowPtr pWin) {
    if (!HasBorder(pWin)) {
        RegionCopy(&pWin->borderSize, &pWin->winSize);
        return;
    }
    const int x = pWin->drawable.x, y = pWin->drawable.y, w = pWin->drawable.width, h = pWin->drawable.height;
    const int bw = pWin->borderWidth;
    if (pWin->redirectDraw || !pWin->parent) {
        // The border lies outside the drawable on both sides: x = 100, w = 50 and bw = 2 give 98
        // to 152.
        resetToBox(&pWin->borderSize, {clamp16(x - bw), clamp16(y - bw), clamp16(x + w + bw), clamp16(y + h + bw)});
    } else {
        ClippedRegionFromBox(pWin->parent, &pWin->borderSize, x - bw, y - bw, w + 2 * bw, h + 2 * bw);
    }
    if (RegionPtr b = wBoundingShape(pWin)) {
        RegionTranslate(&pWin->borderSize, -x, -y);
        RegionIntersect(&pWin->borderSize, &pWin->borderSize, b);
        RegionTranslate(&pWin->borderSize, x, y);
        RegionUnion(&pWin->borderSize, &pWin->borderSize, &pWin->winSize);
    }
}

// Returns a new region that the caller must destroy, as ShapeOverlap does.
RegionPtr MakeBoundingRegion(WindowPtr pWin, BoxPtr pBox) {
    RegionPtr pRgn = RegionCreate(pBox, 1);
    if (RegionPtr b = wBoundingShape(pWin)) {
        RegionTranslate(pRgn, -pWin->origin.x, -pWin->origin.y);
        RegionIntersect(pRgn, pRgn, b);
        RegionTranslate(pRgn, pWin->origin.x, pWin->origin.y);
    }
    return pRgn;
}

// borderClip takes in the border, so intersecting it with winSize leaves the interior part. The
// caller owns the returned region.
RegionPtr NotClippedByChildren(WindowPtr pWin) {
    RegionPtr pReg = RegionCreate(nullptr, 1);
    // The root too: no screen-saver window ever covers it.
    RegionIntersect(pReg, &pWin->borderClip, &pWin->winSize);
    return pReg;
}

// Null means that no children are kept at the head of the list, and new windows may go to the very
// top.
WindowPtr RealChildHead(WindowPtr pWin) { return realChildHeadProc ? realChildHeadProc(pWin) : nullptr; }

// Visits pWin and its descendants, parents before children, without recursion. The visitor can
// stop the walk, descend, or skip a window's children. The links are read after the visitor
// returns, so it must not free the window it was given.
int TraverseTree(WindowPtr pWin, VisitWindowProcPtr func, void* data) {
    if (!pWin) return WT_NOMATCH;
    WindowPtr pChild = pWin;
    for (;;) {
        const int result = func(pChild, data);
        if (result == WT_STOPWALKING) return WT_STOPWALKING;
        if (result == WT_WALKCHILDREN && pChild->firstChild) {
            pChild = pChild->firstChild;
            continue;
        }
        while (!pChild->nextSib && pChild != pWin) pChild = pChild->parent;
        // Climbing stops at pWin, so its own siblings are not visited.
        if (pChild == pWin) break;
        pChild = pChild->nextSib;
    }
    return WT_NOMATCH;
}

int WalkTree(ScreenPtr pScreen, VisitWindowProcPtr func, void* data) { return TraverseTree(pScreen->root, func, data); }

// A visitor for TraverseTree or WalkTree whose data points to the wanted XID; a final
// WT_STOPWALKING means the id was found.
int CompareWIDs(WindowPtr pWin, void* value) {
    return pWin->drawable.id == *static_cast<XID*>(value) ? WT_STOPWALKING : WT_WALKCHILDREN;
}

void GetWindowBytes(void* value, XID, ResourceSizePtr size) {
    WindowPtr pWin = static_cast<WindowPtr>(value);
    size->resourceSize = 0;
    size->pixmapRefSize = 0;
    size->refCnt = 1;
    ResourceSizeRec pixmapSize;
    if (pWin->backgroundState == BackgroundPixmap) {
        // The pixmap size function is private to the resource code, so it is reached through the
        // type table, which must have been set up.
        resourceTypes[RT_PIXMAP & TypeMask].sizeFunc(pWin->background.pixmap, pWin->background.pixmap->drawable.id,
                                                     &pixmapSize);
        size->pixmapRefSize += pixmapSize.pixmapRefSize;
    }
    if (!pWin->borderIsPixel) {
        resourceTypes[RT_PIXMAP & TypeMask].sizeFunc(pWin->border.pixmap, pWin->border.pixmap->drawable.id, &pixmapSize);
        size->pixmapRefSize += pixmapSize.pixmapRefSize;
    }
}

void FindWindowSubRes(void* value, void (*func)(void*, XID, RESTYPE, void*), void* cdata) {
    WindowPtr pWin = static_cast<WindowPtr>(value);
    if (pWin->backgroundState == BackgroundPixmap)
        func(pWin->background.pixmap, pWin->background.pixmap->drawable.id, RT_PIXMAP, cdata);
    if (!pWin->borderIsPixel) func(pWin->border.pixmap, pWin->border.pixmap->drawable.id, RT_PIXMAP, cdata);
}

// Map and unmap.

void RealizeTree(WindowPtr pWin) {
    RealizeWindowProcPtr Realize = pWin->drawable.pScreen->RealizeWindow;
    WindowPtr pChild = pWin;
    for (;;) {
        if (pChild->mapped) {
            pChild->realized = TRUE;
            pChild->viewable = (pChild->drawable.c_class == InputOutput);
            Realize(pChild);
            if (pChild->firstChild) {
                pChild = pChild->firstChild;
                continue;
            }
        }
        while (!pChild->nextSib && pChild != pWin) pChild = pChild->parent;
        if (pChild == pWin) return;
        pChild = pChild->nextSib;
    }
}

int MapWindow(WindowPtr pWin, ClientPtr) {
    if (pWin->mapped) return Success;
    ScreenPtr pScreen = pWin->drawable.pScreen;
    if (WindowPtr pParent = pWin->parent) {
        pWin->mapped = TRUE;
        // Below an unrealized parent only the flag is set; RealizeTree picks the window up when
        // that ancestor is mapped.
        if (!pParent->realized) return Success;
        RealizeTree(pWin);
        // Marking may report a different layer window, and validation then starts from that one's
        // parent. If nothing was marked, the clip lists need no recomputing.
        if (pWin->viewable) {
            WindowPtr pLayerWin = pWin;
            if (pScreen->MarkOverlappedWindows(pWin, pWin, &pLayerWin)) {
                pScreen->ValidateTree(pLayerWin->parent, pLayerWin, VTMap);
                pScreen->HandleExposures(pLayerWin->parent);
                postValidate(pScreen, pLayerWin->parent, pLayerWin, VTMap);
            }
        }
        windowsRestructured();
    } else {
        // The root has no siblings or parent to validate, so it is realized directly and its whole
        // clip list is exposed.
        pWin->mapped = TRUE;
        pWin->realized = TRUE;
        pWin->viewable = (pWin->drawable.c_class == InputOutput);
        pScreen->RealizeWindow(pWin);
        if (pScreen->ClipNotify) pScreen->ClipNotify(pWin, 0, 0);
        postValidate(pScreen, nullptr, pWin, VTMap);
        // WindowExposures is given a copy, so that whatever it does to the region leaves the
        // window's clipList alone.
        RegionPtr temp = RegionCreate(nullptr, 0);
        RegionCopy(temp, &pWin->clipList);
        if (pScreen->WindowExposures) pScreen->WindowExposures(pWin, temp);
        RegionDestroy(temp);
    }
    return Success;
}

// Clears the realized state from pWin downwards. A window that is not realized is skipped with its
// subtree, since RealizeTree does not realize children below one.
void UnrealizeTree(WindowPtr pWin, Bool fromConfigure) {
    ScreenPtr pScreen = pWin->drawable.pScreen;
    WindowPtr pChild = pWin;
    for (;;) {
        if (pChild->realized) {
            pChild->realized = FALSE;
            pChild->visibility = VisibilityNotViewable;
            pScreen->UnrealizeWindow(pChild);
            // Only viewable windows had a clip to give up, so only they are marked. The fresh
            // serial number makes a GC validated against the old state validate again before
            // drawing.
            if (pChild->viewable) {
                pChild->viewable = FALSE;
                pScreen->MarkUnrealizedWindow(pChild, pWin, fromConfigure);
                pChild->drawable.serialNumber = NEXT_SERIAL_NUMBER();
            }
            if (pChild->firstChild) {
                pChild = pChild->firstChild;
                continue;
            }
        }
        while (!pChild->nextSib && pChild != pWin) pChild = pChild->parent;
        if (pChild == pWin) return;
        pChild = pChild->nextSib;
    }
}

// Does nothing for an unmapped window or for the root. With fromConfigure set, marking, validation
// and exposures are left to the caller.
int UnmapWindow(WindowPtr pWin, Bool fromConfigure) {
    if (!pWin->mapped || !pWin->parent) return Success;
    ScreenPtr pScreen = pWin->drawable.pScreen;
    // UnrealizeTree clears both flags, yet the steps after it depend on what they were, so they
    // are saved first.
    const Bool wasRealized = pWin->realized;
    const Bool wasViewable = pWin->viewable;
    WindowPtr pLayerWin = pWin;
    if (wasViewable && !fromConfigure) {
        // Neighbours must be marked while the window is still mapped and viewable; the validation
        // after unrealizing then hands the freed area to them.
        pWin->valdata = UnmapValData;
        pScreen->MarkOverlappedWindows(pWin, pWin->nextSib, &pLayerWin);
        pScreen->MarkWindow(pLayerWin->parent);
    }
    pWin->mapped = FALSE;
    if (wasRealized) UnrealizeTree(pWin, fromConfigure);
    if (wasViewable && !fromConfigure) {
        pScreen->ValidateTree(pLayerWin->parent, pWin, VTUnmap);
        pScreen->HandleExposures(pLayerWin->parent);
        postValidate(pScreen, pLayerWin->parent, pWin, VTUnmap);
    }
    if (wasRealized && !fromConfigure) windowsRestructured();
    return Success;
}

// Unmaps the children from the bottom up and validates once for all of them instead of once per
// child. Head children kept by the hook stay mapped, as the loop stops at pHead.
void UnmapSubwindows(WindowPtr pWin) {
    if (!pWin->firstChild) return;
    ScreenPtr pScreen = pWin->drawable.pScreen;
    const Bool wasRealized = pWin->realized;
    const Bool wasViewable = pWin->viewable;
    Bool anyMarked = FALSE;
    WindowPtr pHead = RealChildHead(pWin);
    WindowPtr pLayerWin = nullptr;
    // The layer window is found before any child is unmapped, and only when there will be
    // something to validate.
    if (wasViewable) pLayerWin = pScreen->GetLayerWindow(pWin);
    for (WindowPtr pChild = pWin->lastChild; pChild != pHead; pChild = pChild->prevSib) {
        if (!pChild->mapped) continue;
        if (pChild->viewable) {
            pChild->valdata = UnmapValData;
            anyMarked = TRUE;
        }
        pChild->mapped = FALSE;
        if (pChild->realized) UnrealizeTree(pChild, FALSE);
    }
    if (wasViewable && anyMarked && pLayerWin) {
        // When the layer's parent is this window, marking it alone is enough. Otherwise the
        // overlapped windows and each ancestor up to the layer's parent are marked, so that the
        // validation starting there reaches this window.
        if (pLayerWin->parent == pWin) {
            pScreen->MarkWindow(pWin);
        } else {
            pScreen->MarkOverlappedWindows(pWin, pLayerWin, nullptr);
            pScreen->MarkWindow(pLayerWin->parent);
            for (WindowPtr ptmp = pWin; ptmp && ptmp != pLayerWin->parent; ptmp = ptmp->parent) pScreen->MarkWindow(ptmp);
            pHead = pWin->firstChild;
        }
        pScreen->ValidateTree(pLayerWin->parent, pHead, VTUnmap);
        pScreen->HandleExposures(pLayerWin->parent);
        postValidate(pScreen, pLayerWin->parent, pHead, VTUnmap);
    }
    if (wasRealized) windowsRestructured();
}

// Configure and restack.

int IsSiblingAboveMe(WindowPtr pMe, WindowPtr pSib) {
    for (WindowPtr pWin = pMe->parent->firstChild; pWin; pWin = pWin->nextSib) {
        if (pWin == pSib) return Above;
        if (pWin == pMe) return Below;
    }
    return Below;
}

// Callers have already found that the boxes overlap, so two unshaped windows need no regions. Both
// temporary regions are destroyed here.
Bool ShapeOverlap(WindowPtr pWin, BoxPtr pWinBox, WindowPtr pSib, BoxPtr pSibBox) {
    if (!wBoundingShape(pWin) && !wBoundingShape(pSib)) return TRUE;
    RegionPtr pWinRgn = MakeBoundingRegion(pWin, pWinBox);
    RegionPtr pSibRgn = MakeBoundingRegion(pSib, pSibBox);
    RegionIntersect(pWinRgn, pWinRgn, pSibRgn);
    const Bool ret = RegionNotEmpty(pWinRgn);
    RegionDestroy(pWinRgn);
    RegionDestroy(pSibRgn);
    return ret;
}

// Looks at the higher siblings only, stopping before the head children; unmapped siblings cover
// nothing.
Bool AnyWindowOverlapsMe(WindowPtr pWin, WindowPtr pHead, BoxPtr box) {
    for (WindowPtr pSib = pWin->prevSib; pSib && pSib != pHead; pSib = pSib->prevSib) {
        if (!pSib->mapped) continue;
        BoxRec sbox = borderBox(pSib);
        if (boxesOverlap(sbox, *box) && ShapeOverlap(pWin, box, pSib, &sbox)) return TRUE;
    }
    return FALSE;
}

// Looks at the lower siblings. No head limit is needed, as the head children sit at the top of the
// list.
Bool IOverlapAnyWindow(WindowPtr pWin, BoxPtr box) {
    for (WindowPtr pSib = pWin->nextSib; pSib; pSib = pSib->nextSib) {
        if (!pSib->mapped) continue;
        BoxRec sbox = borderBox(pSib);
        if (boxesOverlap(sbox, *box) && ShapeOverlap(pWin, box, pSib, &sbox)) return TRUE;
    }
    return FALSE;
}

// Returns the sibling that should come directly below pWin, or null for the bottom of the stack;
// returning pWin->nextSib means no move. The box is the outer border box in screen coordinates.
WindowPtr WhereDoIGoInTheStack(WindowPtr pWin, WindowPtr pSib, int16_t x, int16_t y, uint16_t w, uint16_t h,
                               int smode) {
    WindowPtr pParent = pWin->parent;
    if (pWin == pParent->firstChild && pWin == pParent->lastChild) return nullptr;
    WindowPtr pHead = RealChildHead(pParent);
    WindowPtr pFirst = pHead ? pHead->nextSib : pParent->firstChild;
    BoxRec box = {x, y, clamp16(x + int(w)), clamp16(y + int(h))};
    auto meets = [&](WindowPtr s) { return RegionContainsRect(&s->borderSize, &box) != PIXMAN_REGION_OUT; };
    switch (smode) {
        // Being above a sibling means having it as the next one. Without a sibling, in the order
        // A, B, C, raising C returns A, while raising A returns B and so changes nothing.
        case Above:
            if (pSib) return pSib;
            return pWin == pFirst ? pWin->nextSib : pFirst;
        case Below:
            // To go below a sibling is to precede its successor: in A, B, C, placing C below A
            // returns B. If pWin already follows the sibling, its own successor is returned and it
            // stays.
            if (pSib) return pSib->nextSib != pWin ? pSib->nextSib : pWin->nextSib;
            return nullptr;
        case TopIf:
            if (!pWin->mapped || (pSib && !pSib->mapped)) return pWin->nextSib;
            // Raises pWin only if the named sibling is above it and its border region meets the
            // new box, which means that it covers pWin.
            if (pSib) return IsSiblingAboveMe(pWin, pSib) == Above && meets(pSib) ? pFirst : pWin->nextSib;
            return AnyWindowOverlapsMe(pWin, pHead, &box) ? pFirst : pWin->nextSib;
        case BottomIf:
            if (!pWin->mapped || (pSib && !pSib->mapped)) return pWin->nextSib;
            // The mirror case: pWin goes to the bottom only if it covers the named sibling.
            if (pSib) return IsSiblingAboveMe(pWin, pSib) == Below && meets(pSib) ? nullptr : pWin->nextSib;
            return IOverlapAnyWindow(pWin, &box) ? nullptr : pWin->nextSib;
        case Opposite:
            if (!pWin->mapped || (pSib && !pSib->mapped)) return pWin->nextSib;
            if (pSib) {
                if (!meets(pSib)) return pWin->nextSib;
                return IsSiblingAboveMe(pWin, pSib) == Above ? pFirst : nullptr;
            }
            // Being covered is tested before covering, so a window that does both is raised.
            if (AnyWindowOverlapsMe(pWin, pHead, &box)) return pFirst;
            if (IOverlapAnyWindow(pWin, &box)) return nullptr;
            return pWin->nextSib;
        default:
            return pWin->nextSib;
    }
}

// Relinks pWin directly above pNextSib, which must be another child of the same parent, or at the
// bottom if it is null. Returns the highest window whose place changed, from which the caller
// starts marking. In A, B, C, D, moving B above D gives A, C, B, D and returns C.
WindowPtr MoveWindowInStack(WindowPtr pWin, WindowPtr pNextSib) {
    WindowPtr pParent = pWin->parent;
    WindowPtr pFirstChange = pWin;
    WindowPtr pOldNextSib = pWin->nextSib;
    if (pOldNextSib == pNextSib) return pFirstChange;
    if (!pNextSib) {
        // To the bottom.
        if (pParent->firstChild == pWin) pParent->firstChild = pWin->nextSib;
        pFirstChange = pWin->nextSib;
        // pWin has a next sibling here, or the early return would have been taken; for the same
        // reason lastChild below is a different window.
        pWin->nextSib->prevSib = pWin->prevSib;
        if (pWin->prevSib) pWin->prevSib->nextSib = pWin->nextSib;
        pParent->lastChild->nextSib = pWin;
        pWin->prevSib = pParent->lastChild;
        pWin->nextSib = nullptr;
        pParent->lastChild = pWin;
    } else if (pParent->firstChild == pNextSib) {
        // To the top.
        pFirstChange = pWin;
        // pWin cannot be the first child here, so prevSib is a valid new last child.
        if (pParent->lastChild == pWin) pParent->lastChild = pWin->prevSib;
        if (pWin->nextSib) pWin->nextSib->prevSib = pWin->prevSib;
        if (pWin->prevSib) pWin->prevSib->nextSib = pWin->nextSib;
        pWin->nextSib = pParent->firstChild;
        pWin->prevSib = nullptr;
        pNextSib->prevSib = pWin;
        pParent->firstChild = pWin;
    } else {
        // Into the middle.
        pFirstChange = nullptr;
        if (pParent->firstChild == pWin) pFirstChange = pParent->firstChild = pWin->nextSib;
        if (pParent->lastChild == pWin) {
            pFirstChange = pWin;
            pParent->lastChild = pWin->prevSib;
        }
        if (pWin->nextSib) pWin->nextSib->prevSib = pWin->prevSib;
        if (pWin->prevSib) pWin->prevSib->nextSib = pWin->nextSib;
        pWin->nextSib = pNextSib;
        pWin->prevSib = pNextSib->prevSib;
        if (pNextSib->prevSib) pNextSib->prevSib->nextSib = pWin;
        pNextSib->prevSib = pWin;
        // Neither end of the list moved, so the first change is whichever comes first in the new
        // order: pWin if it went up, or its old successor if it went down.
        if (!pFirstChange) {
            pFirstChange = pParent->firstChild;
            while (pFirstChange != pWin && pFirstChange != pOldNextSib) pFirstChange = pFirstChange->nextSib;
        }
    }
    ScreenPtr pScreen = pWin->drawable.pScreen;
    // The screen is told after relinking and gets the old successor, which the list no longer
    // shows.
    if (pScreen->RestackWindow) pScreen->RestackWindow(pWin, pOldNextSib);
    return pFirstChange;
}

// Restacks the window and repairs the clip lists, but only a window that was viewable can expose
// or cover anything. If marking names another layer window, validation starts from that one.
void ReflectStackChange(WindowPtr pWin, WindowPtr pSib, VTKind kind) {
    if (!pWin->parent) return;
    ScreenPtr pScreen = pWin->drawable.pScreen;
    const Bool wasViewable = pWin->viewable;
    WindowPtr pFirstChange = MoveWindowInStack(pWin, pSib);
    if (wasViewable) {
        WindowPtr pLayerWin = pWin;
        const Bool anyMarked = pScreen->MarkOverlappedWindows(pWin, pFirstChange, &pLayerWin);
        if (pLayerWin != pWin) pFirstChange = pLayerWin;
        if (anyMarked) {
            pScreen->ValidateTree(pLayerWin->parent, pFirstChange, kind);
            pScreen->HandleExposures(pLayerWin->parent);
            postValidate(pScreen, pLayerWin->parent, pFirstChange, kind);
        }
    }
    if (pWin->realized) windowsRestructured();
}

// Moves a child for a parent that grew by dw and dh. With dw = 10, a child at x = 50 goes to 60
// for an east gravity and to 55 for a central one. Halves round toward zero, so dw = -5 shifts by
// -2. The inputs are passed by value, so the results may be written over the caller's own
// variables.
void GravityTranslate(int x, int y, int oldx, int oldy, int dw, int dh, unsigned gravity, int* destx, int* desty) {
    switch (gravity) {
        case NorthGravity: *destx = x + dw / 2; *desty = y; break;
        case NorthEastGravity: *destx = x + dw; *desty = y; break;
        case WestGravity: *destx = x; *desty = y + dh / 2; break;
        case CenterGravity: *destx = x + dw / 2; *desty = y + dh / 2; break;
        case EastGravity: *destx = x + dw; *desty = y + dh / 2; break;
        case SouthWestGravity: *destx = x; *desty = y + dh; break;
        case SouthGravity: *destx = x + dw / 2; *desty = y + dh; break;
        case SouthEastGravity: *destx = x + dw; *desty = y + dh; break;
        case StaticGravity: *destx = oldx; *desty = oldy; break;
        default: *destx = x; *desty = y; break;
    }
}

// pWin's own position and winSize must already be the new ones. dx and dy are how far pWin itself
// moved, and dw and dh how much it grew.
void ResizeChildrenWinSize(WindowPtr pWin, int dx, int dy, int dw, int dh) {
    ScreenPtr pScreen = pWin->drawable.pScreen;
    // Each window gets its position from its parent, then its interior, then its border region,
    // and only then is the screen told; parents have to be placed before their children.
    auto place = [pScreen](WindowPtr w) {
        w->drawable.x = clamp16(w->parent->drawable.x + w->origin.x);
        w->drawable.y = clamp16(w->parent->drawable.y + w->origin.y);
        SetWinSize(w);
        SetBorderSize(w);
        pScreen->PositionWindow(w, w->drawable.x, w->drawable.y);
    };
    for (WindowPtr pSib = pWin->firstChild; pSib; pSib = pSib->nextSib) {
        if ((dw || dh) && pSib->winGravity > NorthWestGravity) {
            int cwsx = pSib->origin.x, cwsy = pSib->origin.y;
            // The last pair of positions serves StaticGravity: if the parent moved right by 5, a
            // child at 20 goes to 15 and stays at the same place on the screen.
            GravityTranslate(cwsx, cwsy, cwsx - dx, cwsy - dy, dw, dh, pSib->winGravity, &cwsx, &cwsy);
            pSib->origin.x = clamp16(cwsx);
            pSib->origin.y = clamp16(cwsy);
        }
        place(pSib);
        WindowPtr pChild = pSib->firstChild;
        if (!pChild) continue;
        for (;;) {
            // Deeper descendants keep their origin, because their own parent was not resized; only
            // their screen positions and regions are recomputed.
            place(pChild);
            if (pChild->firstChild) {
                pChild = pChild->firstChild;
                continue;
            }
            while (!pChild->nextSib && pChild != pSib) pChild = pChild->parent;
            if (pChild == pSib) break;
            pChild = pChild->nextSib;
        }
    }
}

// Reads and checks the values, drops a request that changes nothing, asks the screen, and only
// then applies the change as a move, resize, border change or restack. An error is therefore
// returned before the window is touched.
int ConfigureWindow(WindowPtr pWin, Mask mask, XID* vlist, ClientPtr client) {
    enum { RESTACK_WIN, MOVE_WIN, RESIZE_WIN, REBORDER_WIN };
    if (pWin->drawable.c_class == InputOnly && (mask & CWBorderWidth)) return BadMatch;
    // A sibling has a meaning only together with a stacking mode.
    if ((mask & CWSibling) && !(mask & CWStackMode)) return BadMatch;

    WindowPtr pParent = pWin->parent;
    WindowPtr pSib = nullptr;
    XID* pVlist = vlist;
    unsigned short bw = pWin->borderWidth;
    int x, y;
    if (pParent) {
        // x and y are the outer border corner relative to the parent, as clients give them: a
        // drawable at 112 in a parent at 100 with border 2 is at 10.
        x = pWin->drawable.x - pParent->drawable.x - int(bw);
        y = pWin->drawable.y - pParent->drawable.y - int(bw);
    } else {
        x = pWin->drawable.x;
        y = pWin->drawable.y;
    }
    const int beforeX = x, beforeY = y;
    unsigned w = pWin->drawable.width, h = pWin->drawable.height;
    int smode = Above;
    int action = RESTACK_WIN;
    if ((mask & (CWX | CWY)) && !(mask & (CWWidth | CWHeight))) {
        // Positions are signed 16-bit values, so 0xFFFF means -1. The values are read in the order
        // x, y, width, height, which is that of their mask bits.
        if (mask & CWX) x = (INT16)*pVlist++;
        if (mask & CWY) y = (INT16)*pVlist++;
        action = MOVE_WIN;
    } else if (mask & CONFIGURE_GEOMETRY) {
        if (mask & CWX) x = (INT16)*pVlist++;
        if (mask & CWY) y = (INT16)*pVlist++;
        if (mask & CWWidth) w = (CARD16)*pVlist++;
        if (mask & CWHeight) h = (CARD16)*pVlist++;
        if (!w || !h) {
            client->errorValue = 0;
            return BadValue;
        }
        action = RESIZE_WIN;
    }
    Mask tmask = mask & ~CONFIGURE_GEOMETRY;
    while (tmask) {
        const Mask index2 = tmask & (~tmask + 1);
        tmask &= ~index2;
        switch (index2) {
            case CWBorderWidth: bw = (CARD16)*pVlist++; break;
            case CWSibling: {
                const XID sibwid = *pVlist++;
                const int rc = dixLookupWindow(&pSib, sibwid, client, DixGetAttrAccess);
                if (rc != Success) {
                    client->errorValue = sibwid;
                    return rc;
                }
                // Restacking works within one child list, so the sibling must share the parent and
                // be another window.
                if (pSib->parent != pParent || pSib == pWin) return BadMatch;
                break;
            }
            case CWStackMode:
                smode = (CARD8)*pVlist++;
                if (smode > Opposite) {
                    client->errorValue = XID(smode);
                    return BadValue;
                }
                break;
            default:
                client->errorValue = mask;
                return BadValue;
        }
    }
    // For the root the values are still checked, so errors are reported, but nothing is applied.
    if (!pParent) return Success;  // the root does not move

    ScreenPtr pScreen = pWin->drawable.pScreen;
    // From here on pSib is no longer the named sibling but the window that should follow pWin. The
    // size passed includes both borders: w = 50 with bw = 2 gives 54.
    if (mask & CWStackMode)
        pSib = WhereDoIGoInTheStack(pWin, pSib, clamp16(pParent->drawable.x + x), clamp16(pParent->drawable.y + y),
                                    uint16_t(w + 2u * bw), uint16_t(h + 2u * bw), smode);
    else
        pSib = pWin->nextSib;

    // A resize to the present size is reduced to the cheaper action that still covers the other
    // bits in the request, or ends here if there are none.
    if (action == RESIZE_WIN && w == pWin->drawable.width && h == pWin->drawable.height) {
        if (mask & (CWX | CWY))
            action = MOVE_WIN;
        else if (mask & (CWStackMode | CWBorderWidth))
            action = RESTACK_WIN;
        else
            return Success;
    }
    // Compares every requested field with the present state, so a request without effect succeeds
    // without reaching the screen.
    if ((action == MOVE_WIN || action == RESTACK_WIN) && (!(mask & CWX) || x == beforeX) &&
        (!(mask & CWY) || y == beforeY) && (!(mask & CWBorderWidth) || bw == pWin->borderWidth) &&
        (!(mask & CWStackMode) || pWin->nextSib == pSib))
        return Success;

    // The screen can refuse with a nonzero status, and nothing has been changed at this point.
    if (pScreen->ConfigNotify) {
        const int ret = pScreen->ConfigNotify(pWin, x, y, int(w), int(h), bw, pSib);
        if (ret) {
            client->errorValue = 0;
            return ret;
        }
    }

    if (mask & CWBorderWidth) {
        // A new border width shifts the inside corner even when only a restack was asked for, so
        // it is carried out as a move.
        if (action == RESTACK_WIN) {
            action = MOVE_WIN;
            pWin->borderWidth = bw;
        } else if (action == MOVE_WIN && beforeX + int(pWin->borderWidth) == x + int(bw) &&
                   beforeY + int(pWin->borderWidth) == y + int(bw)) {
            action = REBORDER_WIN;
            pScreen->ChangeBorderWidth(pWin, bw);
        } else {
            pWin->borderWidth = bw;
        }
    }
    // A move or resize receives pSib and so covers the restack as well. After a pure border
    // change, or with no geometry change, the stacking is handled separately.
    if (action == MOVE_WIN)
        pScreen->MoveWindow(pWin, x, y, pSib, (mask & CWBorderWidth) ? VTOther : VTMove);
    else if (action == RESIZE_WIN)
        pScreen->ResizeWindow(pWin, x, y, w, h, pSib);
    else if (mask & CWStackMode)
        ReflectStackChange(pWin, pSib, VTOther);
    return Success;
}
