/*
 * Keeps the embedded server's root and top-level windows in step with the local desktop. GUI
 * events (minimise, move or resize, screen change, mode change) come in here and are applied
 * through the server's own window calls, and the results go out as notifications or a desktop
 * description on the connection. DynamicRootEx is the centre of the root's part: it swaps the
 * screen pixmap, has resizeRootRegions rebuild the clipping and then reports the new size. Shared
 * flags stop echoes: bDownCalling silences the window hooks during a change from the GUI, and
 * fIgnoreMoveRequest the position hook during root resizes.
 */
#include "ddx/wm_glue.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ddx/handlers/cursors.h"
#include "ddx/window_hooks.h"
#include "ddx/wm_props.h"
#include "engine/desktop.h"
#include "engine/gui_calls.h"
#include "engine/negotiate.h"
#include "engine/plova_request.h"
#include "engine/signals.h"
#include "engine/xconfig.h"
#include "foundation/log.h"
#include "xserver/include/dix.h"
#include "xserver/include/dixstruct.h"
#include "xserver/include/gcstruct.h"
#include "xserver/include/os.h"
#include "xserver/include/pixmapstr.h"
#include "xserver/include/regionstr.h"
#include "xserver/include/scrnintstr.h"
#include "xserver/include/window.h"
#include "xserver/mi/mi.h"

// While this is nonzero plSendConfigureNotify drops its messages; they are not kept for later.
int fSupressConfigureNotify = 0;
// Set for the length of a root resize in DynamicRootEx. notify_desktop_changes reads it to leave
// the multiple-window size out of the description in single-window mode.
int fFromDynamicRoot = 0;

namespace {
// The screen pixmap the dynamic root made last (the screen set-up's own one is over
// the frame buffer and freed by the framebuffer layer).
PixmapPtr dynamicScreenPixmap = nullptr;
}  // namespace

void wmGlueCloseScreen(ScreenPtr pScreen) {
    // The pixmap is destroyed only while the screen still points at it, and devPrivate is cleared
    // so that later close steps do not find a freed pixmap. The record is dropped in either case,
    // so that it cannot carry over to another screen.
    if (dynamicScreenPixmap && pScreen->devPrivate == dynamicScreenPixmap) {
        pScreen->DestroyPixmap(dynamicScreenPixmap);
        pScreen->devPrivate = nullptr;
    }
    dynamicScreenPixmap = nullptr;
}

namespace {

int captionHeight() {
    int (*caption)() = engineGuiCalls.qorgtkGetWindowCaptionHeight;
    return caption ? caption() : 0;
}

RootSize rootSizes() {
    if (engineGuiCalls.qorgtkGetRootSize) return engineGuiCalls.qorgtkGetRootSize();
    return RootSize{};
}

// A number of the session configuration tree with its default (the record's copies
// of some keys use other defaults).
int configInt(const char* key, int fallback) {
    const XconfigTree root = XCONFIGroot();
    // A missing tree, a missing key and a value that is not a number all give the fallback. The
    // tree reference stays in scope while the item is read, since the item belongs to the tree.
    const cJSON* item = root ? cJSON_GetObjectItemCaseSensitive(root.get(), key) : nullptr;
    return cJSON_IsNumber(item) ? item->valueint : fallback;
}

int multipleWindowModeKey() { return XCONFIGget()->m_bMultipleWindowMode; }

// The window's geometry as ConfigureWindow takes it: the border's corner relative to
// the parent, and the inside size.
struct Geometry {
    int x, y, width, height;
};
Geometry configureGeometry(WindowPtr pWin) {
    // Takes the border off because drawable coordinates are those of the inside, on the screen.
    // With the parent at 10,20, the window at 62,73 and a border of 2, the result is 50,51.
    const int bw = pWin->borderWidth;
    const int px = pWin->parent ? pWin->parent->drawable.x : 0;
    const int py = pWin->parent ? pWin->parent->drawable.y : 0;
    return {pWin->drawable.x - px - bw, pWin->drawable.y - py - bw, pWin->drawable.width, pWin->drawable.height};
}

void logOuter(const char* format, WindowPtr pWin) {
    const int bw = pWin->borderWidth;
    _debug(format, unsigned(pWin->drawable.id), pWin->drawable.x - bw, pWin->drawable.y - bw,
           pWin->drawable.width + 2 * bw, pWin->drawable.height + 2 * bw, bw);
}

void mapChildrenBottomUp(WindowPtr root, void (*each)(PioPtr, WindowPtr), PioPtr pio) {
    // lastChild is the lowest window, so a visitor that stacks or maps windows meets the higher
    // ones later. A null root visits nothing.
    for (WindowPtr w = root ? root->lastChild : nullptr; w;) {
        WindowPtr above = w->prevSib;  // the visit may restack or destroy the window
        each(pio, w);
        w = above;
    }
}

}  // namespace

void resizeRootRegions(ScreenPtr pScreen, WindowPtr root) {
    // The work has a fixed order for a viewable root: mark the windows against the old clipping,
    // change the size and the regions, mark again for the new size, then validate and expose. The
    // marks taken first are what lets validation compare old with new.
    const bool wasViewable = root->viewable;
    bool anyMarked = false;
    if (wasViewable) {
        WindowPtr layer = nullptr;
        for (WindowPtr c = root->firstChild; c; c = c->nextSib)
            if (pScreen->MarkOverlappedWindows) (void)pScreen->MarkOverlappedWindows(c, c, &layer);
        if (pScreen->MarkWindow) pScreen->MarkWindow(root);
        anyMarked = true;
        if (root->valdata && root->valdata != UnmapValData) {
            if (HasBorder(root) || wBoundingShape(root)) {
                // The part of the old border that was visible has to be worked out now, because
                // borderClip and winSize are overwritten further down.
                RegionPtr borderVisible = RegionCreate(nullptr, 1);
                if (borderVisible) RegionSubtract(borderVisible, &root->borderClip, &root->winSize);
                root->valdata->before.borderVisible = borderVisible;
            }
            root->valdata->before.resized = TRUE;
        }
    }
    BoxRec box = {0, 0, pScreen->width, pScreen->height};
    root->drawable.width = uint16_t(pScreen->width);
    root->drawable.height = uint16_t(pScreen->height);
    RegionReset(&root->winSize, &box);
    RegionReset(&root->borderSize, &box);
    if (wasViewable) RegionReset(&root->borderClip, &box);
    // The old clip list does not fit the new size; for a viewable root ValidateTree computes it
    // anew.
    RegionBreak(&root->clipList);
    // With all deltas zero the children stay where they are; only their regions, which are clipped
    // to the parent, are computed for the new root.
    ResizeChildrenWinSize(root, 0, 0, 0, 0);
    // A root that is not viewable has nothing on screen to validate or expose, so new sizes and
    // regions are enough.
    if (!wasViewable) return;
    if (root->firstChild && pScreen->MarkOverlappedWindows) {
        anyMarked |= pScreen->MarkOverlappedWindows(root->firstChild, root->firstChild, nullptr) != 0;
    } else if (pScreen->MarkWindow) {
        pScreen->MarkWindow(root);
        anyMarked = true;
    }
    if (!anyMarked) return;
    // The order matters: validation finds the exposed areas, HandleExposures paints and reports
    // them, and the post-validation step comes last.
    if (pScreen->ValidateTree) pScreen->ValidateTree(root, nullptr, VTOther);
    if (pScreen->HandleExposures) pScreen->HandleExposures(root);
    if (pScreen->PostValidateTree) pScreen->PostValidateTree(root, nullptr, VTOther);
}

WindowPtr RootWindow() {
    if (screenInfo.numScreens < 1 || !screenInfo.screens[0]) return nullptr;
    return screenInfo.screens[0]->root;
}

// ---- Notifications -------------------------------------------------------------------

void configureNotifyBuild(WindowPtr pWin, unsigned flags, int caption, uint8_t out[32]) {
    ConfigureNotifyFields f;
    f.window = uint32_t(pWin->drawable.id);
    // All ones means there is no sibling above, so it cannot be confused with a window id.
    f.sibling = pWin->prevSib ? uint32_t(pWin->prevSib->drawable.id) : 0xFFFFFFFFu;
    // The message carries the inside geometry, with the caption height beside it; the log line in
    // plSendConfigureNotify prints the outer rectangle instead.
    f.x = pWin->drawable.x;
    f.y = pWin->drawable.y;
    f.width = pWin->drawable.width;
    f.height = pWin->drawable.height;
    f.captionHeight = caption;
    f.minimised = pWin->devPriv.state == 3;
    f.mapped = pWin->mapped;
    f.flags = flags;
    configureNotifyMessage(f, out);
}

void plSendConfigureNotify(PioPtr pio, WindowPtr pWin, unsigned flags) {
    if (!pWin || fSupressConfigureNotify) return;
    const int caption = captionHeight();
    uint8_t msg[32];
    configureNotifyBuild(pWin, flags, caption, msg);
    const int bw = pWin->borderWidth;
    _debug("Conf Notify %x:+%d+%d+%dx%d-%d-%d,Prev=%x\n", unsigned(pWin->drawable.id), pWin->drawable.x - bw,
           pWin->drawable.y - bw, pWin->drawable.width + 2 * bw, pWin->drawable.height + 2 * bw, bw, caption,
           pWin->prevSib ? unsigned(pWin->prevSib->drawable.id) : 0xFFFFFFFFu);
    (void)plovaSend(pio, msg, sizeof msg, false);
}

void plSendWmNotify(PioPtr pio, WindowPtr pWin, unsigned code) {
    // Without a connection nothing is sent; a null window is allowed and goes out as id 0.
    if (!pio) return;
    const auto msg = wmNotifyMessage(code, pWin ? uint32_t(pWin->drawable.id) : 0);
    (void)plovaSend(pio, msg.data(), msg.size(), false);
}

void notify_desktop_changes(PioPtr pio, int widthDynamic, int heightDynamic, int proxyRequest) {
    const RootSize rs = rootSizes();
    // Mode 0 describes the single root by its size without customisation. Other modes use the size
    // passed in, or the GUI's own single size when either number is not positive: DynamicRootEx
    // passes the new size, such as 1024x768, while linuxScreenParametersChanged passes -1, -1.
    const int scalingMode = configInt("ScalingMode", 2);
    cJSON* o = cJSON_CreateObject();
    if (!o) return;
    if (!(fFromDynamicRoot && multipleWindowModeKey() == 0))
        cJSON_AddItemToObject(o, "root multiple", jsonWH(rs.widthMultiple, rs.heightMultiple));
    if (scalingMode == 0)
        cJSON_AddItemToObject(o, "root single",
                              jsonWH(rs.widthSingleWithoutCustomize, rs.heightSingleWithoutCustomize));
    else if (widthDynamic <= 0 || heightDynamic <= 0)
        cJSON_AddItemToObject(o, "root single", jsonWH(rs.widthSingle, rs.heightSingle));
    else
        cJSON_AddItemToObject(o, "root single", jsonWH(widthDynamic, heightDynamic));
    cJSON_AddItemToObject(o, "root full screen", jsonWH(rs.widthFullScreen, rs.heightFullScreen));
    // Only the low byte of proxyRequest counts, and only in scaling mode 0.
    if ((proxyRequest & 0xFF) && scalingMode == 0) cJSON_AddStringToObject(o, "client root update", "on");
    sendDesktopDescription(pio, o);
}

// ---- Local window events ---------------------------------------------------------------

int linuxWindowMinimized(PioPtr pio, XID id) {
    WindowPtr pWin = nullptr;
    const int rc = dixLookupWindow(&pWin, id, serverClient, DixReadAccess);
    if (rc != Success) return rc;
    plSendWmNotify(pio, pWin, 3);
    // Recorded after the notification; configureNotifyBuild reports the window as minimised while
    // the state is 3.
    pWin->devPriv.state = 3;
    return Success;
}

int linuxWindowResized(PioPtr pio, XID id, int x, int y, int width, int height) {
    WindowPtr pWin = nullptr;
    const int rc = dixLookupWindow(&pWin, id, serverClient, DixReadAccess);
    if (rc != Success) return rc;
    // Only the root and its direct children have a size that the GUI can change; deeper windows
    // are accepted and ignored.
    if (pWin->parent && pWin->parent->parent) return Success;
    const int bw = pWin->borderWidth;
    const int caption = captionHeight();
    // The GUI's size includes the caption and both borders. For 300x220 at 100,50 with a border of
    // 1 and a caption of 20 this gives 298x198, and the position computed below is 99,69.
    const int w = width - 2 * bw;
    const int h = height - caption - 2 * bw;

    if (CARD32(id) == rootID || !pWin->parent) {
        const int mode = engineGuiCalls.getScalingMode ? engineGuiCalls.getScalingMode() : -1;
        // The root follows its GUI window only in scaling mode 2 with single-window mode.
        // Elsewhere the event succeeds without any change.
        if (mode == 2 && multipleWindowModeKey() == 0) {
            fIgnoreMoveRequest = 1;
            DynamicRootEx(pio, w, h, 0);
            fIgnoreMoveRequest = 0;
        }
        return Success;
    }
    // Override-redirect windows, and windows under the session's own window manager, are not
    // placed by the GUI.
    if (pWin->overrideRedirect || fWindowManager == WindowManager::X) return Success;
    const int nx = x - bw;
    const int ny = y + caption - bw;

    const Geometry now = configureGeometry(pWin);
    // Nothing to apply. If a move was pending, it has now arrived, so the flag is cleared and the
    // session gets the final geometry.
    if (now.x == nx && now.y == ny && now.width == w && now.height == h) {
        if (pWin->devPriv.xyDirty) {
            pWin->devPriv.xyDirty = 0;
            plSendConfigureNotify(pio, pWin, kConfGeometry);
        }
        return Success;
    }
    if (pWin->devPriv.xyDirty) {
        pWin->devPriv.xyDirty = 0;
        // The GUI echoes the move the server itself asked for: nothing to apply.
        const XGCWindowRec& d = pWin->devPriv;
        // -30001 marks a coordinate with no earlier value and switches its test off. The y test
        // compares bottom edges: with prevY 100, prevH 300 and a height of 280 now, a new y of 120
        // counts as the echo.
        if ((d.prevY != -30001 && ny == d.prevY + d.prevH - int(pWin->drawable.height)) ||
            (d.prevX != -30001 && nx == d.prevX))
            return Success;
    }

    // The old value is put back instead of 0, so that an outer change from the GUI stays marked.
    // While the flag is set the hooks raise no signal, and the move is not sent back to the GUI it
    // came from.
    const int saved = bDownCalling;
    bDownCalling = 1;
    logOuter("didMoveSize1 %x:+%d+%d+%dx%d-%d\n", pWin);
    // ConfigureWindow takes the values in the order of the mask bits, so x, y, width, height must
    // stay in this order.
    XID values[4] = {XID(nx), XID(ny), XID(w), XID(h)};
    const int result = ConfigureWindow(pWin, CWX | CWY | CWWidth | CWHeight, values, serverClient);
    logOuter("didMoveSize2 %x:+%d+%d+%dx%d-%d\n", pWin);
    pWin->devPriv.checkShape = 1;
    bDownCalling = saved;
    iPadScreen.dirty = 1;
    plSendConfigureNotify(pio, pWin, kConfGeometry);
    return result;
}

void linuxScreenParametersChanged(PioPtr pio, int fromProxy) {
    // A desktop that is not the master leaves the root as it is and only describes its sizes.
    if (!QORisMasterDesktop()) {
        notify_desktop_changes(pio, -1, -1, 0);
        return;
    }
    const RootSize rs = rootSizes();
    if (fWindowManager == WindowManager::SINGLE) {
        const int fullScreen = engineGuiCalls.qorgtkIsFullScreen ? engineGuiCalls.qorgtkIsFullScreen(rootID) : 0;
        if (fullScreen || XCONFIGget()->m_bFullScreen) {
            fIgnoreMoveRequest = 1;
            DynamicRootEx(pio, rs.widthFullScreen, rs.heightFullScreen, 0);
            fIgnoreMoveRequest = 0;
        } else {
            // fromProxy is passed on so that DynamicRootEx does not report the size back to the
            // side that asked for it. For the same reason the branch below only fits the GUI
            // window and returns before the description is sent.
            DynamicRootEx(pio, rs.widthSingle, rs.heightSingle, fromProxy);
            if (fromProxy && RootWindow()) {
                raise_signal_geometry(GUI_MOVE_WINDOW, int(rootID), 0, 0, rs.widthSingle, rs.heightSingle, 0);
                return;
            }
        }
        notify_desktop_changes(pio, -1, -1, 0);
        return;
    }
    fIgnoreMoveRequest = 1;
    DynamicRootEx(pio, rs.widthMultiple, rs.heightMultiple, 0);
    fIgnoreMoveRequest = 0;
    (void)linuxWindowResized(pio, rootID, 0, 0, rs.widthSingle, rs.heightSingle);
    notify_desktop_changes(pio, -1, -1, 0);
}

int updateWindowPixmap(WindowPtr pWin, void* swap) {
    auto* pixmaps = static_cast<PixmapPtr*>(swap);
    ScreenPtr pScreen = pWin->drawable.pScreen;
    // A window that draws into a pixmap of its own keeps it, and the walk skips its children too.
    // Only windows on the old screen pixmap move to the new one.
    if (pScreen->GetWindowPixmap(pWin) != pixmaps[0]) return WT_DONTWALKCHILDREN;
    pScreen->SetWindowPixmap(pWin, pixmaps[1]);
    return WT_WALKCHILDREN;
}

void DynamicRootEx(PioPtr pio, int width, int height, int fromProxy) {
    WindowPtr root = RootWindow();
    if (!root) return;
    ScreenPtr pScreen = root->drawable.pScreen;
    {
        const XconfigRef cfg = XCONFIGget();
        // The lower limits apply before the comparison with the present size: with limits of
        // 640x480, a request for 100x900 becomes 640x900. A request that the limits turn into the
        // present size ends below without any notification.
        if (cfg->m_nMinimumSize & 0xFF) {
            width = std::max({width, 200, cfg->m_nWidthLimit});
            height = std::max({height, 200, cfg->m_nHeightLimit});
        }
    }
    if (width == root->drawable.width && height == root->drawable.height) return;
    // The screen record holds 16-bit sizes; the framebuffer refuses larger pixmaps.
    if (width <= 0 || height <= 0 || width > 0x7FFF || height > 0x7FFF) {
        ErrorF("DynamicRootEx: %dx%d refused\n", width, height);
        return;
    }

    // The new screen pixmap first: when it cannot be made, the root, its pixmap and
    // its size stay as they are.
    PixmapPtr oldPixmap = pScreen->GetScreenPixmap ? pScreen->GetScreenPixmap(pScreen) : nullptr;
    PixmapPtr newPixmap = nullptr;
    if (oldPixmap && (oldPixmap->drawable.width != width || oldPixmap->drawable.height != height)) {
        newPixmap = pScreen->CreatePixmap(pScreen, width, height, root->drawable.depth,
                                          CREATE_PIXMAP_USAGE_BACKING_PIXMAP);
        if (!newPixmap) {
            ErrorF("DynamicRootEx: no screen pixmap of %dx%d\n", width, height);
            return;
        }
        // Copies the area common to both sizes, so the picture survives: from 800x600 to 1024x768
        // it is 800x600 at the origin. Without a scratch GC the resize goes on with no copy.
        if (GCPtr gc = GetScratchGC(root->drawable.depth, pScreen)) {
            ValidateGC(&newPixmap->drawable, gc);
            gc->ops->CopyArea(&oldPixmap->drawable, &newPixmap->drawable, gc, 0, 0,
                              std::min<int>(oldPixmap->drawable.width, width),
                              std::min<int>(oldPixmap->drawable.height, height), 0, 0);
            FreeScratchGC(gc);
        }
    }

    fFromDynamicRoot = 1;
    pScreen->width = int16_t(width);
    pScreen->height = int16_t(height);
    root->drawable.width = uint16_t(width);
    root->drawable.height = uint16_t(height);
    if (newPixmap) {
        PixmapPtr swap[2] = {oldPixmap, newPixmap};
        // Windows must leave the old pixmap before it is destroyed below. The screen's own pointer
        // is switched in between, so nothing still refers to the old one at that moment.
        TraverseTree(root, updateWindowPixmap, swap);
        // The framebuffer layer frees the set-up's screen pixmap at close unless told
        // that it is gone.
        if (miScreenPixmapIsOwn(pScreen)) miForgetScreenPixmap(pScreen);
        pScreen->SetScreenPixmap(newPixmap);
        pScreen->DestroyPixmap(oldPixmap);
        // Remembered so that wmGlueCloseScreen can free it; the old one, whether made here or by
        // the set-up, is gone by now.
        dynamicScreenPixmap = newPixmap;
    }
    resizeRootRegions(pScreen, root);

    if (root->realized) WindowsRestructured();
    if (!fromProxy) notify_desktop_changes(pio, width, height, 0);
    fFromDynamicRoot = 0;
}

void plReflectWindowModeChange(PioPtr pio) {
    // Read before the configuration is loaded and the mode set up again, since that may change it.
    const WindowManager before = fWindowManager;
    XCONFIGload();
    linuxSetupWindowMode();
    const WindowManager after = fWindowManager;
    WindowPtr root = RootWindow();
    const bool wasMultiple = before != WindowManager::SINGLE;
    // Going to a single window destroys the GUI windows of the root's children first and then
    // tells the GUI to switch. From X to NATIVE the windows stay and mapped ones run their map
    // steps again without creation. From SINGLE to NATIVE only the GUI is told. Other changes load
    // the settings and raise nothing here.
    if (wasMultiple && after == WindowManager::SINGLE) {
        mapChildrenBottomUp(root, [](PioPtr, WindowPtr w) { raise_signal_int(GUI_DESTROY_WINDOW, int(w->drawable.id)); },
                            pio);
        raise_signal(GUI_UPDATE_CONFIG);
        raise_signal_int(GUI_FORCE_SINGLE, 1);
    } else if (before == WindowManager::X && after == WindowManager::NATIVE) {
        mapChildrenBottomUp(root, [](PioPtr p, WindowPtr w) {
            if (w->mapped) ilinuxMapWindow(p, w, 0);
        }, pio);
    } else if (before == WindowManager::SINGLE && after == WindowManager::NATIVE) {
        raise_signal(GUI_UPDATE_CONFIG);
        raise_signal_int(GUI_FORCE_SINGLE, 0);
    }
}

void linuxOwnerWindowsSetFocus(WindowPtr pWin, WindowPtr start) {
    // Searches from start upwards for windows owned by pWin and appends them to the shared owner
    // list, each followed by the windows it owns itself. If D belongs to W and E, above D, belongs
    // to D, a call for W lists D, then E.
    for (WindowPtr w = start; w; w = w->prevSib) {
        if (!w->realized || GetOwner(w) != pWin) continue;
        bOwnerFound = 1;
        // An owned window of another level ends the walk at once, but bOwnerFound is already set,
        // so the caller still learns that there was one.
        if (w->devPriv.level != 1) return;
        // When memory runs out the window is left out of the list, and the search goes on. The
        // nodes stay allocated on the list; none is freed here.
        if (auto* node = static_cast<mifamPtr>(calloc(1, sizeof(mifamRec)))) {
            node->next = nullptr;
            node->pWin = w;
            if (!syncOwnerHead)
                syncOwnerHead = node;
            else
                syncOwnerTail->next = node;
            syncOwnerTail = node;
        }
        linuxOwnerWindowsSetFocus(w, w->prevSib);
    }
}
