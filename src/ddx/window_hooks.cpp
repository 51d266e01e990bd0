// The device layer's wrappers of the screen's window procedures and the window
// signals they raise for the GUI.
#include "ddx/window_hooks.h"

#include <cstring>
#include <type_traits>

#include "ddx/refresh.h"
#include "ddx/screen.h"
#include "ddx/wm_props.h"
#include "engine/desktop.h"
#include "engine/gui_calls.h"
#include "engine/signals.h"
#include "foundation/window_records.h"
#include "media/video_decode.h"
#include "engine/xconfig.h"
#include "xserver/include/os.h"

// Doubles as the flag that the root's GUI window exists: rootMapped creates the window only while
// this is 0, and destroyWindowSignal clears it so that a later map creates the window again.
CARD32 rootID = 0;
int fIgnoreMoveRequest = 0;

namespace {

// Runs the procedure saved in `saved` in the screen's slot `slot`: puts it back, calls
// it (a missing one counts as success), keeps whatever is installed afterwards as the
// new saved procedure, and puts `self` back in the slot.
template <typename Proc, typename... Args>
auto passThrough(Proc ScreenRec::*slot, Proc linuxScreenRec::*saved, Proc self, ScreenPtr pScreen, Args... args) {
    // While the saved procedure runs, the slot holds that procedure and not the hook, so a nested
    // call through the slot does not enter the hook again. The slot is read back afterwards
    // because the callee may have installed another procedure; without that, its change would be
    // lost when the hook returns to the slot.
    pScreen->*slot = linuxScreen.*saved;
    using Result = decltype((pScreen->*slot)(args...));
    // A void result cannot be held in a variable, so the procedures without a result need their
    // own branch with the same order of steps.
    if constexpr (std::is_void_v<Result>) {
        if (pScreen->*slot) (pScreen->*slot)(args...);
        linuxScreen.*saved = pScreen->*slot;
        pScreen->*slot = self;
    } else {
        const Result result = pScreen->*slot ? (pScreen->*slot)(args...) : Result(TRUE);
        linuxScreen.*saved = pScreen->*slot;
        pScreen->*slot = self;
        return result;
    }
}

// The hooks run on the engine thread, which holds the read side of the connection
// lock for its whole life (and engine start holds it around the root's first map):
// the connection is read as it is, without taking the lock a second time.
PioPtr heldConnection() { return SharedPio; }

// A null window gives id 0. The stacking signals rely on this: the topmost window has no prevSib,
// and 0 as the sibling stands for the top of the stack.
CARD32 idOf(WindowPtr pWin) { return pWin ? CARD32(pWin->drawable.id) : 0; }

struct Rect {
    int x, y, width, height;
};

// The rectangle the GUI gets for a window: border included, and moved up by the
// caption when a local move is pending under the local window manager.
Rect outerRect(WindowPtr pWin) {
    // An inside of 200x100 at 100,50 with a border of 2 gives 204x104 at 98,48. With a pending
    // move and a caption of 20 the y becomes 28; the height does not grow by the caption.
    const int bw = pWin->borderWidth;
    Rect r{pWin->drawable.x - bw, pWin->drawable.y - bw, pWin->drawable.width + 2 * bw,
           pWin->drawable.height + 2 * bw};
    if (pWin->devPriv.xyDirty && fWindowManager == WindowManager::NATIVE && !pWin->overrideRedirect) {
        int (*caption)() = engineGuiCalls.qorgtkGetWindowCaptionHeight;
        r.y -= caption ? caption() : 0;
    }
    return r;
}

void raiseMove(WindowPtr pWin, const char* logFormat) {
    const Rect r = outerRect(pWin);
    // The log line is optional: ilinuxMapWindow passes null, the position and resize hooks pass
    // their own format. The format must take the id, four geometry numbers and the border width,
    // in that order.
    if (logFormat) ErrorF(logFormat, idOf(pWin), r.x, r.y, r.width, r.height, int(pWin->borderWidth));
    raise_signal_geometry(GUI_MOVE_WINDOW, int(idOf(pWin)), r.x, r.y, r.width, r.height, pWin->borderWidth);
}

void configureNotify(PioPtr pio, WindowPtr pWin, unsigned flags) {
    const DdxHooks* h = ddxHooks();
    if (h && h->plSendConfigureNotify) h->plSendConfigureNotify(pio, pWin, flags);
}

bool isDockOrBelowDock(WindowPtr pWin) { return IsDockType(pWin) || (pWin->prevSib && IsDockType(pWin->prevSib)); }

// The scale mode of the root's GUI window in single-window mode.
uint32_t rootScaleMode() {
    // Without the GUI's callback the mode is -1, which ends in NONE like any mode other than 1 and
    // 2.
    const int mode = engineGuiCalls.getScalingMode ? engineGuiCalls.getScalingMode() : -1;
    if (mode == 1) return XCONFIGget()->m_bAspectRatio ? PROPORTIONALLY_UP_OR_DOWN : AXES_INDEPENDENTLY;
    if (mode == 2) return SCALE_DYNAMIC;
    return NONE;
}

// The root's part of a map: its GUI window the first time, then shown (single-window
// mode) or hidden (multiple-window mode) on every map.
void rootMapped(PioPtr pio, WindowPtr root) {
    const CARD32 id = idOf(root);
    const int width = root->drawable.width, height = root->drawable.height;
    // Creation, title and scale mode happen once for the life of the root's GUI window; the part
    // after this block runs on each map.
    if (rootID == 0) {
        rootID = id;
        root->devPriv.guiWidth = root->devPriv.guiHeight = 0;
        raise_signal_geometry(GUI_CREATE_WINDOW, int(id), 0, 0, width, height, ROOT);
        bstring title = nullptr;
        if (engineGuiCalls.getDesktopTitle) {
            // The tree reference is held in a local so that the pointer handed to the callback
            // stays valid during the call.
            const XconfigTree config = XCONFIGroot();
            title = engineGuiCalls.getDesktopTitle(pio, config.get());
        }
        if (title && title->data)
            raise_signal_title(id, title->data, strlen(reinterpret_cast<const char*>(title->data)));
        else
            raise_signal_title(id, "", 0);
        // The title string belongs to this function once the callback has returned it. It is
        // destroyed only after the title signal, which reads its data.
        if (title) bdestroy(title);
        if (!bMultipleWindowMode) raise_signal_style(GUI_SET_WINDOW_SCALE_MODE, id, rootScaleMode());
    }
    // In multiple-window mode the root's window exists but stays hidden, so the size and
    // full-screen steps below do not apply.
    if (bMultipleWindowMode) {
        raise_signal_int(GUI_UNMAP_WINDOW, int(id));
        return;
    }
    const int fullScreen = engineGuiCalls.qorgtkIsFullScreen ? engineGuiCalls.qorgtkIsFullScreen(id) : 0;
    const int configured = XCONFIGget()->m_bFullScreen;
    // A window that is not full screen is placed at 0,0 with the root's size and shown; full
    // screen is then either toggled later by the GUI (scaling mode 1) or set at once from the
    // configuration. A window that is already full screen is restored when the configuration does
    // not ask for it, and otherwise gets no signal.
    if (!fullScreen) {
        raise_signal_geometry(GUI_MOVE_WINDOW, int(id), 0, 0, width, height, 0);
        raise_signal_int(GUI_MAP_WINDOW, int(id));
        const int mode = engineGuiCalls.getScalingMode ? engineGuiCalls.getScalingMode() : -1;
        if (mode == 1) {
            if (engineGuiCalls.delayToggleFullScreen) engineGuiCalls.delayToggleFullScreen(id);
        } else {
            raise_signal_style(GUI_SET_FULLSCREEN, id, uint32_t(configured));
        }
    } else if (!configured) {
        if (engineGuiCalls.RestoreFromFullScreenAndDelayMoveWindow)
            engineGuiCalls.RestoreFromFullScreenAndDelayMoveWindow(id, 0, 0, width, height);
    }
}

// The minimum, maximum and increment sizes of WM_NORMAL_HINTS for the GUI window.
void raiseSizeHints(WindowPtr pWin) {
    // Each kind of hint is sent only when the property carries it. The values travel in the width
    // and height of the geometry signal, with the position unused.
    const WmSizeHints h = wmGetSizeHints(pWin);
    const int id = int(idOf(pWin));
    if (h.hasMin) raise_signal_geometry(GUI_SET_MIN_CONTENT_SIZE, id, 0, 0, h.minWidth, h.minHeight, 0);
    if (h.hasMax) raise_signal_geometry(GUI_SET_MAX_CONTENT_SIZE, id, 0, 0, h.maxWidth, h.maxHeight, 0);
    if (h.hasInc) raise_signal_geometry(GUI_SET_CONTENT_RESIZE_INCREMENTS, id, 0, 0, h.widthInc, h.heightInc, 0);
}

}  // namespace

bool linuxIsTopLevel(WindowPtr pWin) {
    // The root fails the test for having no parent, and deeper windows fail it for having a
    // grandparent. The mode is read from the configuration each time, so the answer for the same
    // window can change when the configuration is loaded again.
    return pWin && pWin->parent && !pWin->parent->parent && pWin->drawable.c_class != InputOnly &&
           XCONFIGget()->m_bMultipleWindowMode;
}

// ---- Signals --------------------------------------------------------------------------

void createWindowSignal(WindowPtr pWin) {
    if (bDownCalling || !linuxIsTopLevel(pWin)) return;
    pWin->devPriv.guiWidth = pWin->devPriv.guiHeight = 0;
    if (pWin->overrideRedirect || fWindowManager == WindowManager::X) {
        const int bw = pWin->borderWidth;
        raise_signal_geometry(GUI_CREATE_WINDOW, int(idOf(pWin)), pWin->drawable.x - bw, pWin->drawable.y - bw,
                              pWin->drawable.width + 2 * bw, pWin->drawable.height + 2 * bw, POPUP);
    } else {
        raise_signal_geometry(GUI_CREATE_WINDOW, int(idOf(pWin)), pWin->drawable.x, pWin->drawable.y,
                              pWin->drawable.width, pWin->drawable.height, NORMAL);
    }
}

void destroyWindowSignal(WindowPtr pWin, int force) {
    if (!pWin) return;
    // Only the root has no parent. Its signal is sent whatever force and bDownCalling say.
    if (!pWin->parent) {
        rootID = 0;
        raise_signal_int(GUI_DESTROY_WINDOW, int(idOf(pWin)));
        return;
    }
    // force is for callers whose window has already left the root, as in linuxReparentWindow: the
    // top-level test would fail there although a GUI window still has to go.
    if (force || (linuxIsTopLevel(pWin) && !bDownCalling)) raise_signal_int(GUI_DESTROY_WINDOW, int(idOf(pWin)));
}

void linuxDestroyIconWindow(WindowPtr pWin) {
    const CARD32 icon = GetWindowHint(pWin, WmIconWindowHint);
    if (icon) raise_signal_int(GUI_DESTROY_WINDOW, int(icon));
}

void ilinuxMapWindow(PioPtr pio, WindowPtr pWin, int create) {
    if (bDownCalling || !linuxIsTopLevel(pWin)) return;
    const CARD32 id = idOf(pWin);
    // Comes first because the signals that follow name the GUI window by its id. With create 0 the
    // window is taken to exist already.
    if (create) createWindowSignal(pWin);
    const bool backdrop = wmIsBackdrop(pWin);
    if (backdrop) raise_signal_style(GUI_SET_WINDOW_STYLE, id, BACKDROP);
    UpdateCaption(pWin, 0);
    // The signal that finally shows the window; it turns into a minimise below when the window
    // asks to start as an icon.
    SignalType shown = GUI_MAP_WINDOW;
    if (pWin->overrideRedirect) {
        raise_signal_style(GUI_SET_WINDOW_STYLE, id, POPUP);
        // The level is raised only once fUseWindowLevel is set, which the branch below does when
        // it maps a window that is not override-redirect.
        if (fWindowManager == WindowManager::X && !backdrop && fUseWindowLevel)
            raise_signal_style(GUI_SET_WINDOW_LEVEL, id, 1);
    } else {
        fUseWindowLevel = 1;
        if (fWindowManager == WindowManager::X) {
            raise_signal_style(GUI_SET_WINDOW_STYLE, id, POPUP);
        } else {
            // A known owner takes precedence. Only when there is none, but the transient property
            // is present all the same, is the window given level 1, the level
            // linuxOwnerWindowsSetFocus looks for.
            if (WindowPtr owner = GetOwner(pWin)) {
                raise_signal_windows(GUI_ADD_CHILD_WINDOW, idOf(owner), id);
            } else {
                uint32_t n = 0;
                if (wmPropWords(pWin, XA_WM_TRANSIENT_FOR, &n)) pWin->devPriv.level = 1;
            }
            int (*mask)() = engineGuiCalls.qorgtkWindowStyleToLinuxStyleMask;
            raise_signal_style(GUI_SET_WINDOW_STYLE_MASK, id, uint32_t(mask ? mask() : 0));
            raiseSizeHints(pWin);
            linuxDestroyIconWindow(pWin);
            // 3 is IconicState in WM_HINTS. The hint counts only while the window's own state is
            // still 0, so a window that has already been given another state is not minimised
            // again by its initial hint.
            if (pWin->devPriv.state == 0 && GetWindowHint(pWin, WmStateHint) == 3) {
                const DdxHooks* h = ddxHooks();
                if (h && h->linuxWindowMinimized) h->linuxWindowMinimized(pio, id);
                shown = GUI_MINIMIZE_WINDOW;
            }
        }
    }
    raiseMove(pWin, nullptr);
    // During a rebuild the window has its style, title and position by now, but no map signal,
    // configure notification or restacking follows. Only a window whose recorded state is 3 is
    // minimised.
    if (xdt.rebuildInProgress) {
        if (wmGetWindowState(pWin) == 3) linuxMinimize(pWin);
        return;
    }
    raise_signal_int(shown, int(id));
    configureNotify(pio, pWin, 0x80000000u);
    // Under the native window manager the stacking is left alone; otherwise the siblings are sent
    // again, since a newly mapped window has to take its place among them.
    if (fWindowManager != WindowManager::NATIVE) linuxSyncXStack(pWin);
}

void linuxSyncXStack(WindowPtr pWin) {
    if (!pWin) return;
    ErrorF("Sync to X %x\n", idOf(pWin));
    if (!pWin->parent) return;
    // firstChild is the topmost window, so the search runs from top to bottom. With A
    // (override-redirect), B and C from the top, B goes to the top with the focus, C goes below B,
    // and A gets no signal.
    WindowPtr first = pWin->parent->firstChild;
    while (first && !(first->mapped && !first->overrideRedirect && !wmIsBackdrop(first))) first = first->nextSib;
    if (!first) return;
    int position = 1;
    raise_signal_windows(GUI_MOVE_WINDOW_BELOW, idOf(first), 0);
    raise_signal_int(GUI_SETFOCUS, int(idOf(first)));
    ErrorF("X %d %x\n", position, idOf(first));
    for (WindowPtr s = first->nextSib; s; s = s->nextSib) {
        if (!s->mapped || wmIsBackdrop(s)) continue;
        raise_signal_windows(GUI_MOVE_WINDOW_BELOW, idOf(s), idOf(s->prevSib));
        ErrorF("X %d %x\n", ++position, idOf(s));
    }
}

void linuxRaiseAbove2(WindowPtr pWin) {
    if (!pWin || !pWin->parent) return;
    ErrorF("Raise2 %x Prev %x\n", idOf(pWin), idOf(pWin->prevSib));
    // A backdrop is not moved itself but still serves as the base for the siblings above it.
    if (!wmIsBackdrop(pWin)) raise_signal_windows(GUI_MOVE_WINDOW_BELOW, idOf(pWin), 0);
    // Each window raised goes directly above the one raised before it.
    WindowPtr below = pWin;
    // Walks upwards from the nearest sibling. For A, B, W from the top, W goes to the top, B above
    // W and A above B, which gives A, B, W again.
    for (WindowPtr s = pWin->prevSib; s; s = s->prevSib) {
        if (!s->mapped || wmIsBackdrop(s)) continue;
        raise_signal_windows(GUI_MOVE_WINDOW_ABOVE, idOf(s), idOf(below));
        below = s;
    }
}

void beNiceToDocks(WindowPtr pWin) {
    if (!pWin || fWindowManager != WindowManager::X) return;
    if (isDockOrBelowDock(pWin)) linuxRaiseAbove2(pWin);
}

void linuxSetFocus(WindowPtr pWin) {
    if (bDownCalling || !linuxIsTopLevel(pWin)) return;
    // Recorded only after the checks, so a focus change that came from the GUI or that names a
    // window below the top level leaves LastFocusID as it was.
    LastFocusID = idOf(pWin);
    ErrorF("Set Focus %x\n", idOf(pWin));
    raise_signal_int(GUI_SETFOCUS, int(idOf(pWin)));
}

void linuxMinimize(WindowPtr pWin) {
    if (bDownCalling || !linuxIsTopLevel(pWin)) return;
    raise_signal_int(GUI_MINIMIZE_WINDOW, int(idOf(pWin)));
}

// ---- The screen procedure wrappers ---------------------------------------------------

Bool linuxCreateWindow(WindowPtr pWin) {
    // No signal here: the GUI window is made when the window is mapped, by ilinuxMapWindow.
    return passThrough(&ScreenRec::CreateWindow, &linuxScreenRec::CreateWindow, &linuxCreateWindow,
                       pWin->drawable.pScreen, pWin);
}

Bool linuxMapWindow(WindowPtr pWin) {
    const Bool ok = passThrough(&ScreenRec::RealizeWindow, &linuxScreenRec::RealizeWindow, &linuxMapWindow,
                                pWin->drawable.pScreen, pWin);
    if (!ok) return ok;
    PioPtr pio = heldConnection();
    // The two calls exclude each other in effect: rootMapped handles the root alone, and
    // ilinuxMapWindow returns at once for the root because it is not a top-level window.
    if (!pWin->parent && pWin->drawable.id != 0) rootMapped(pio, pWin);
    ilinuxMapWindow(pio, pWin, 1);
    return ok;
}

Bool linuxUnmapWindow(WindowPtr pWin) {
    const Bool ok = passThrough(&ScreenRec::UnrealizeWindow, &linuxScreenRec::UnrealizeWindow, &linuxUnmapWindow,
                                pWin->drawable.pScreen, pWin);
    if (!ok || bDownCalling || !linuxIsTopLevel(pWin)) return ok;
    // The GUI window goes with the unmap; the next map creates it again.
    raise_signal_int(GUI_DESTROY_WINDOW, int(idOf(pWin)));
    if (fWindowManager == WindowManager::X) {
        // linuxSyncXStack works from the parent's child list, so one call with whichever mapped
        // child comes first restacks all the siblings.
        for (WindowPtr c = pWin->parent->firstChild; c; c = c->nextSib) {
            if (!c->mapped) continue;
            linuxSyncXStack(c);
            break;
        }
    }
    return ok;
}

Bool linuxDestroyWindow(WindowPtr pWin) {
    // A video decode context made for the window goes with it.
    if (pWin->pVideoCtx) {
        VideoDestroyDecodeContext(pWin->pVideoCtx);
        pWin->pVideoCtx = nullptr;
    }
    const Bool ok = passThrough(&ScreenRec::DestroyWindow, &linuxScreenRec::DestroyWindow, &linuxDestroyWindow,
                                pWin->drawable.pScreen, pWin);
    // Raised only when the saved procedure succeeded. pWin is still read at this point, for its
    // parent and its id.
    if (ok) destroyWindowSignal(pWin, 0);
    return ok;
}

Bool linuxPositionWindow(WindowPtr pWin, int x, int y) {
    if (fIgnoreMoveRequest) return TRUE;
    const Bool ok = passThrough(&ScreenRec::PositionWindow, &linuxScreenRec::PositionWindow, &linuxPositionWindow,
                                pWin->drawable.pScreen, pWin, x, y);
    // The signal comes after the saved procedure and only for realized windows; one that is not
    // realized gets its position from ilinuxMapWindow when it is mapped.
    if (ok && !bDownCalling && pWin->realized && linuxIsTopLevel(pWin)) raiseMove(pWin, "linuxPos %x:+%d+%d+%dx%d-%d\n");
    return TRUE;
}

void linuxMoveResizeWindow(WindowPtr pWin, int x, int y, unsigned int w, unsigned int h, WindowPtr pSib) {
    // The saved procedure has to run first, because raiseMove takes the geometry from the window
    // and not from the arguments.
    passThrough(&ScreenRec::ResizeWindow, &linuxScreenRec::ResizeWindow, &linuxMoveResizeWindow,
                pWin->drawable.pScreen, pWin, x, y, w, h, pSib);
    if (!bDownCalling && pWin->realized && linuxIsTopLevel(pWin)) raiseMove(pWin, "linuxMoveSize %x:+%d+%d+%dx%d-%d\n");
}

void linuxReparentWindow(WindowPtr pWin, WindowPtr pPriorParent) {
    passThrough(&ScreenRec::ReparentWindow, &linuxScreenRec::ReparentWindow, &linuxReparentWindow,
                pWin->drawable.pScreen, pWin, pPriorParent);
    if (bDownCalling || !bMultipleWindowMode) return;
    WindowPtr parent = pWin->parent;
    const bool fromRoot = pPriorParent && !pPriorParent->parent;
    const bool toRoot = parent && !parent->parent;
    // A move between two parents below the root, or back to the same parent, leaves the window's
    // top-level standing unchanged.
    if ((!fromRoot && !toRoot) || parent == pPriorParent) return;
    if (toRoot) {
        if (pWin->drawable.c_class == InputOnly) return;
        RefreshReparentWindow(pWin, pPriorParent);
        // An unmapped window gets its GUI window later, when it is mapped.
        if (pWin->mapped) createWindowSignal(pWin);
    } else {
        destroyWindowSignal(pWin, 1);
    }
}

void linuxRestackWindow(WindowPtr pWin, WindowPtr pOldNextSib) {
    passThrough(&ScreenRec::RestackWindow, &linuxScreenRec::RestackWindow, &linuxRestackWindow,
                pWin->drawable.pScreen, pWin, pOldNextSib);
    if (bDownCalling || !linuxIsTopLevel(pWin)) return;
    // A dock, or a window directly below one, must not simply go below its sibling: it is raised
    // and the siblings above it are put back on top, which keeps the dock's place. This path sends
    // no configure notification.
    if (fWindowManager == WindowManager::X && isDockOrBelowDock(pWin)) {
        linuxRaiseAbove2(pWin);
        return;
    }
    raise_signal_windows(GUI_MOVE_WINDOW_BELOW, idOf(pWin), idOf(pWin->prevSib));
    if (fWindowManager == WindowManager::NATIVE) configureNotify(heldConnection(), pWin, 0x40000000u);
}
