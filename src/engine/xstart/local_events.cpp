// The GUI's local window events applied to the embedded X server.  Windows are looked
// up among the resources of the server's own client; an unknown window ends the
// handling of an event.  The device layer's work goes through DdxHooks; its state
// (window-manager mode, bDownCalling, the focus and owner list, the screen's dirty
// flag) sits beside those hooks in the core.
#include <cstdint>
#include <cstdlib>

#include "engine/gui_calls.h"
#include "engine/xstart/xstart.h"
#include "foundation/log.h"
#include "xserver/include/ddx_hooks.h"
#include "xserver/include/dix.h"
#include "xserver/include/dixstruct.h"
#include "xserver/include/os.h"
#include "xserver/include/window.h"
#include "xserver/include/windowstr.h"

namespace {

WindowPtr lookup(uint32_t id) {
    if (!serverClient) return nullptr;
    WindowPtr w = nullptr;
    if (dixLookupWindow(&w, id, serverClient, DixReadAccess) != Success) return nullptr;
    return w;
}

void wmNotify(PioPtr pio, WindowPtr w, unsigned code) {
    const DdxHooks* h = ddxHooks();
    if (h && h->plSendWmNotify) h->plSendWmNotify(pio, w, code);
}

void configureNotify(PioPtr pio, WindowPtr w, unsigned flags) {
    const DdxHooks* h = ddxHooks();
    if (h && h->plSendConfigureNotify) h->plSendConfigureNotify(pio, w, flags);
}

void niceToDocks(WindowPtr w) {
    const DdxHooks* h = ddxHooks();
    if (h && h->beNiceToDocks) h->beNiceToDocks(w);
}

// Configures the window on behalf of the server's client with bDownCalling set, so
// that the device layer's hooks do not report the GUI's own change back to it.
void configureFromGui(WindowPtr w, Mask mask, XID* values) {
    const int saved = bDownCalling;
    bDownCalling = 1;
    ConfigureWindow(w, mask, values, serverClient);
    bDownCalling = saved;
}

// A minimised window shown again: normal state, reported to the server.
void restoreState(PioPtr pio, WindowPtr w) {
    if (w->devPriv.state != 3) return;
    w->devPriv.state = 1;
    wmNotify(pio, w, 5);
}

}  // namespace

void xstartWindowResized(PioPtr pio, uint32_t window, int32_t x, int32_t y, int32_t width, int32_t height) {
    const DdxHooks* h = ddxHooks();
    if (h && h->linuxWindowResized) h->linuxWindowResized(pio, window, x, y, width, height);
}

void xstartWindowLostFocus(PioPtr pio, uint32_t window) {
    if (window == 0) return wmNotify(pio, nullptr, 2);
    if (WindowPtr w = lookup(window)) wmNotify(pio, w, 2);
}

void xstartWindowMinimized(PioPtr pio, uint32_t window) {
    const DdxHooks* h = ddxHooks();
    if (h && h->linuxWindowMinimized) h->linuxWindowMinimized(pio, window);
}

void xstartScreenChanged(PioPtr pio) {
    const DdxHooks* h = ddxHooks();
    if (h && h->linuxScreenParametersChanged) h->linuxScreenParametersChanged(pio, 0);
}

void xstartMoveResizeDone(PioPtr pio, uint32_t window) {
    WindowPtr w = lookup(window);
    const DdxHooks* h = ddxHooks();
    if (w && h && h->plSendConfigureNotify) h->plSendConfigureNotify(pio, w, 0);
    wmNotify(pio, w, 7);
}

void xstartWindowDestroyed(PioPtr pio, uint32_t window) {
    if (WindowPtr w = lookup(window)) wmNotify(pio, w, 10);
}

void xstartWindowMoved(PioPtr pio, uint32_t window, int32_t x, int32_t y) {
    if (window == 0 || fWindowManager == WindowManager::X) return;
    WindowPtr w = lookup(window);
    if (!w || !w->parent) return;
    WindowPtr parent = w->parent;
    const int bw = w->borderWidth;
    // The GUI reports where the inside of a framed top-level window is; the window's
    // position is its border's corner, and the caption sits above the inside.
    if (!parent->parent && !w->overrideRedirect) {
        int (*captionHeight)() = engineGuiCalls.qorgtkGetWindowCaptionHeight;
        x -= bw;
        y = y - bw + (captionHeight ? captionHeight() : 0);
    }
    const int curX = w->drawable.x - parent->drawable.x - bw;
    const int curY = w->drawable.y - parent->drawable.y - bw;
    if (x == curX && y == curY && !w->devPriv.xyDirty) return;
    XID values[2] = {XID(x), XID(y)};
    configureFromGui(w, CWX | CWY, values);
    iPadScreen.dirty = 1;
    configureNotify(pio, w, 0);
    w->devPriv.xyDirty = 0;
    _debug("didMove %x:+%d+%d\n", window, x, y);
}

void xstartWindowGotFocus(PioPtr pio, uint32_t window) {
    WindowPtr w = lookup(window);
    if (!w || !w->parent) return;
    if (window == LastFocusID) {
        if (fWindowManager == WindowManager::X) niceToDocks(w);
        _debug("Same Focus %x\n", window);
        return;
    }
    LastFocusID = window;
    if (fWindowManager != WindowManager::NATIVE) return niceToDocks(w);

    // The local window manager focused an owner: its transient windows follow it.
    const DdxHooks* h = ddxHooks();
    bOwnerFound = 0;
    if (h && h->linuxOwnerWindowsSetFocus) h->linuxOwnerWindowsSetFocus(w, w->prevSib);
    while (mifamPtr node = syncOwnerHead) {
        syncOwnerHead = node->next;
        if (node->pWin && h && h->linuxSetFocus) h->linuxSetFocus(node->pWin);
        free(node);
    }
    syncOwnerTail = nullptr;
    if (bOwnerFound) return;

    XID above = Above;
    configureFromGui(w, CWStackMode, &above);
    restoreState(pio, w);
    configureNotify(pio, w, 0x40000000);
    if (!w->overrideRedirect) {
        _debug("Wm_Focus %x\n", window);
        wmNotify(pio, w, 1);
    }
}

// A click changes nothing in the tree: the window under the point would only matter
// to a restack that no window-manager mode reaches, so only the window is checked.
void xstartWindowClicked(PioPtr, uint32_t window, int32_t, int32_t) { (void)lookup(window); }

void xstartWindowRestored(PioPtr pio, uint32_t window) {
    WindowPtr w = lookup(window);
    if (!w) return;
    iPadScreen.dirty = 1;
    restoreState(pio, w);
}
