// The GUI's local window events applied to the embedded X server.  Windows are looked
// up among the resources of the server's own client; an unknown window ends the
// handling of an event.  The device layer's part goes through DdxHooks.
#include <cstdint>

#include "engine/xstart/xstart.h"
#include "xserver/include/ddx_hooks.h"
#include "xserver/include/dix.h"
#include "xserver/include/dixstruct.h"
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
