#include "proxy/engine/settings_ops.h"

#include "engine/desktop.h"
#include "engine/signals.h"
#include "engine/xconfig.h"
#include "foundation/log.h"
#include "proxy/display/desktop_changes.h"
#include "proxy/display/fullscreen.h"
#include "proxy/display/host_clock.h"
#include "proxy/display/host_requests.h"
#include "proxy/display/host_state.h"
#include "proxy/display/monitor_layout.h"
#include "proxy/display/monitors.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/root_adaptor.h"
#include "proxy/display/scaling.h"
#include "proxy/display/shadow_tree.h"
#include "proxy/display/toplevel.h"
#include "proxy/display/xio_connection.h"

namespace qorx {

void (*sharingScalingStep)(int mode) = nullptr;

namespace {

constexpr uint32_t kPropertyChange = 0x400000;
constexpr uint32_t kFocusChange = 0x200000;
constexpr uint32_t kWindowManagerMask = 0x004C0000;  // PropertyChange, SubstructureNotify, ResizeRedirect
constexpr int kRebuildPauseMs = 200;
constexpr int kDesktopCheckMs = 500;

const char* windowManagerName(int wm) {
    switch (wm) {
    case 0: return "WM_NONE";
    case 1: return "WM_NATIVE";
    case 2: return "WM_X";
    default: return "WM_UNKNOWN";
    }
}

void sendWindowRequest(uint8_t opcode, uint32_t window) {
    uint8_t req[8] = {opcode, 0, 2, 0};
    xioPut32(req + 4, window);
    gpXio->send(gpXio, req, sizeof req);
}

// 1, 2 and 8: the size of the root of the window mode in force.
void rootSize(uint8_t sub, uint16_t width, uint16_t height) {
    int32_t* w = &xdt.width.wm_multiple;
    int32_t* h = &xdt.height.wm_multiple;
    if (xdt.wm == 0) {
        const bool fullScreen = bInFullScreen.load() != 0;
        w = fullScreen ? &xdt.width.wm_fullscreen : &xdt.width.wm_single;
        h = fullScreen ? &xdt.height.wm_fullscreen : &xdt.height.wm_single;
    }
    if (sub == 1 || sub == 8) *w = width;
    if (sub == 2 || sub == 8) *h = height;
    if (sub != 8) return;
    if (xdt.wm == 0 && rootAdaptor.adaptorWindow && scalingState.adaptorFollowsRoot && gpXio) {
        const uint32_t size[2] = {width, height};
        hostConfigureWindow(rootAdaptor.adaptorWindow, 0xC, size);
    }
    checkHostRootSize(SharedPio);
}

void depth(uint16_t value) { xdt.depth = value; }

// 6 (after the frame's edit of the window-mode keys): the window mode.  Sub-code 9
// means nothing to this client.
void windowMode(PioPtr, uint8_t sub, uint16_t value) {
    if (sub != 6) return;
    const int old = xdt.wm;
    xdt.wm = value;
    if (unPrintMask & TRACE_PLOVA) _debug("WINDOW_MANAGER: %d %s\n", xdt.wm, windowManagerName(xdt.wm));
    XCONFIGload();
    if (xdt.rebuildInProgress) raise_signal_int(GUI_FORCE_SINGLE, xdt.wm == 0 ? 1 : 0);
    if (!gpXio || sioEof(&gpXio->sio)) return;
    // The root keeps the selection it was created with in the other modes: the work
    // area, the desktop layout and the focus are followed through it.
    const XioScreen* screen = hostScreen();
    uint8_t req[16] = {2, 0, 4, 0};
    xioPut32(req + 4, screen ? static_cast<uint32_t>(screen->root) : 0);
    xioPut32(req + 8, 0x800);
    xioPut32(req + 12, hostRootEventMask(xdt.wm));
    gpXio->send(gpXio, req, sizeof req);
    if (old == xdt.wm || !shadowRoot) return;
    for (ShadowWindow* w = shadowRoot->firstChild; w; w = w->nextSib)
        if (w->mapped()) sendWindowRequest(10, w->drawable.host_id);
    static const uint8_t getInputFocus[4] = {43, 0, 1, 0};
    (void)gpXio->sendWait(gpXio, getInputFocus, sizeof getInputFocus);
    hostSleepMs(kRebuildPauseMs);
    for (ShadowWindow* w = shadowRoot->firstChild; w; w = w->nextSib) adjustTopLevelWindow(w);
    for (ShadowWindow* w = shadowRoot->firstChild; w; w = w->nextSib)
        if (w->mapped()) sendWindowRequest(8, w->drawable.host_id);
}

// 7: a rebuild starts (1): every client's resources go, and the GCs the server's own
// slot still holds; the window mapping leaves out the position hints meanwhile.
void rebuild(PioPtr, uint16_t value) {
    if (value != 1) {
        hostExtensionFlags &= ~kHostExtWmHintsPosition;
        return;
    }
    for (uint32_t c = clientTableCount; c-- > 1;) FreeClientResources(c);
    FreeResourcesOfType(RES_GC);
    hostExtensionFlags |= kHostExtWmHintsPosition;
}

// 10: sharing on turns the adaptor's own-size mode (2) into scroll bars; off brings
// the configured mode back.
void sharingChanged(uint16_t value) {
    if (value == 1) {
        xdt.sharing = 1;
        if (XCONFIGget()->m_bScalingMode == 2 && sharingScalingStep) sharingScalingStep(0);
    } else if (value == 0) {
        xdt.sharing = 0;
        if (sharingScalingStep) sharingScalingStep(configInt("ScalingMode", 2));
    }
}

// 23: the layout of the host desktop changed: the monitors again, the layout, and
// one size check 500 ms later however many messages come meanwhile.
void desktopLayout(PioPtr) {
    pendingClientRootUpdate = 1;
    monitorLayout.desktopChanged = 1;
    if (xdt.supportXF86VidMode) queryHostMonitors();
    updateMonitorLayout();
    if (!checkHostRootSizeTimerHandle && gpXio)
        checkHostRootSizeTimerHandle = sioTimerAdd(&gpXio->sio, kDesktopCheckMs, checkHostRootSizeTimer, nullptr);
}

}  // namespace

uint32_t hostRootEventMask(int wm) {
    if (wm == 2) return kWindowManagerMask;
    return kPropertyChange | (wm == 1 || wm == 3 ? kFocusChange : 0u);
}

SettingsChangeOps qorxSettingsChangeOps() {
    SettingsChangeOps ops{};
    ops.windowMode = windowMode;
    ops.rebuild = rebuild;
    ops.rootSize = rootSize;
    ops.depth = depth;
    ops.sharingChanged = sharingChanged;
    ops.desktopLayout = desktopLayout;
    return ops;
}

}  // namespace qorx
