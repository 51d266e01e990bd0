/*
 * Measures how much room the host's window manager leaves for the session window, and drives that
 * window in and out of full screen. Measuring starts from the host screen size, narrows the
 * single-window size to the current desktop's work area, then maps a probe window to learn the
 * frame size and subtracts it. Full-screen switches are requests to the window manager: the wanted
 * state flips at once, and a timer settles the change afterwards. WM_STATE and _NET_WM_STATE
 * changes come back through the two handlers at the end, which use the flags in fullScreenState to
 * tell requested changes from the user's own.
 */
#include "proxy/display/fullscreen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/desktop.h"
#include "engine/signals.h"
#include "engine/window_cfg.h"
#include "engine/xconfig.h"
#include "proxy/display/host_clock.h"
#include "proxy/display/host_requests.h"
#include "proxy/display/host_state.h"
#include "proxy/display/input_map.h"
#include "proxy/display/root_adaptor.h"
#include "proxy/display/xio_connection.h"

namespace qorx {

WmFrameState wmFrame{};
FullScreenState fullScreenState{};

namespace {

constexpr uint32_t kAtomNetCurrentDesktop = 79;
constexpr uint32_t kAtomNetWorkArea = 80;

bool hostEnded() { return !gpXio || sioEof(&gpXio->sio); }

// The value of item 0 of a property by its format.
uint32_t firstItem(const XioProperty& p) {
    // The caller must have checked that the value is there and holds at least one item.
    const auto* v = static_cast<const uint8_t*>(p.value);
    switch (p.format) {
    case 8: return v[0];
    case 16: return xioGet16(v);
    default: return xioGet32(v);
    }
}

}  // namespace

int hostMapState(uint32_t window) {
    if (hostEnded()) return -1;
    // Request 3 of the X protocol is GetWindowAttributes, two 4-byte units long. An answer
    // starting with 1 is a reply rather than an error, and its byte 26 holds the map state.
    uint8_t req[8] = {3, 0, 2, 0};
    xioPut32(req + 4, window);
    const uint8_t* r = gpXio->sendWait(gpXio, req, 8);
    if (!r || r[0] != 1) return -1;
    return r[26];
}

bool readNetFrameExtents(uint32_t window, int32_t* width, int32_t* height) {
    if (hostEnded()) return false;
    const uint32_t extents = xioInternAtom(gpXio, "_NET_FRAME_EXTENTS");
    if (!extents) return false;
    XioProperty p{};
    p.window = window;
    p.property = extents;
    bool read = false;
    // The four values come as left, right, top, bottom: 1, 1, 24, 1 gives a width of 2 and a
    // height of 25.
    if (xioGetProperty(gpXio, &p) && p.type != 0 && p.format == 32 && p.count >= 4 && p.value) {
        const auto* v = static_cast<const uint8_t*>(p.value);
        *width = static_cast<int32_t>(xioGet32(v) + xioGet32(v + 4));
        *height = static_cast<int32_t>(xioGet32(v + 8) + xioGet32(v + 12));
        read = true;
    }
    // Runs whether or not the property was usable, since a value of the wrong type or size still
    // has to be released; free accepts null.
    free(p.value);
    return read;
}

int readHostWorkArea() {
    wmFrame.workAreaCount = 0;
    memset(wmFrame.workAreas, 0, sizeof wmFrame.workAreas);
    const XioScreen* screen = hostScreen();
    if (!gpXio || !screen) return 0;
    const uint32_t root = static_cast<uint32_t>(screen->root);
    // Once a desktop number is known it is not read again; while it is -1 each call tries anew and
    // gives up without work areas if the read fails.
    if (wmFrame.currentDesktop == -1) {
        XioProperty p{};
        p.window = root;
        p.property = mapSessionAtom(kAtomNetCurrentDesktop);
        if (xioGetProperty(gpXio, &p) && p.type != 0 && p.count >= 1 && p.value)
            wmFrame.currentDesktop = static_cast<int32_t>(firstItem(p));
        free(p.value);
        if (wmFrame.currentDesktop == -1) return 0;
    }
    XioProperty p{};
    p.window = root;
    p.property = mapSessionAtom(kAtomNetWorkArea);
    if (xioGetProperty(gpXio, &p) && p.type != 0 && p.format == 32 && p.value) {
        // Each desktop has four 32-bit values, 16 bytes in all, so a count of 8 means two areas.
        // The cut to kMaxWorkAreas keeps the copy inside the fixed array.
        uint32_t n = p.count / 4;
        if (n > kMaxWorkAreas) n = kMaxWorkAreas;
        const auto* v = static_cast<const uint8_t*>(p.value);
        for (uint32_t i = 0; i < n; i++) {
            WorkAreaRect& a = wmFrame.workAreas[i];
            a.x = static_cast<int32_t>(xioGet32(v + 16 * i));
            a.y = static_cast<int32_t>(xioGet32(v + 16 * i + 4));
            a.width = static_cast<int32_t>(xioGet32(v + 16 * i + 8));
            a.height = static_cast<int32_t>(xioGet32(v + 16 * i + 12));
        }
        wmFrame.workAreaCount = static_cast<int32_t>(n);
        wmFrame.workAreaKnown = 1;
    }
    free(p.value);
    // The desktop number comes from the host and may exceed the list, so it is checked before
    // anyone indexes with it.
    return wmFrame.workAreaCount != 0 && wmFrame.currentDesktop >= 0 &&
           wmFrame.currentDesktop < wmFrame.workAreaCount;
}

void measureFrameExtents() {
    readHostWorkArea();
    const XioScreen* screen = hostScreen();
    if (!screen) return;
    const int32_t sw = screen->width, sh = screen->height;
    // All three window modes start at the full screen size; only the single-window one is reduced
    // below.
    xdt.width = {sw, sw, sw};
    xdt.height = {sh, sh, sh};
    xdt.mmwidth = {screen->width_mm, screen->width_mm, screen->width_mm};
    xdt.mmheight = {screen->height_mm, screen->height_mm, screen->height_mm};
    // A screen that reports no physical size gets a ratio of 0, which also guards the divisions
    // below.
    xdt.pixel_per_mm_width = screen->width_mm ? double(sw) / screen->width_mm : 0;
    xdt.pixel_per_mm_height = screen->height_mm ? double(sh) / screen->height_mm : 0;
    const int32_t cd = wmFrame.currentDesktop;
    // The desktop and area count are tested again because the result of readHostWorkArea is not
    // used. On a screen 1920 pixels and 480 mm wide the ratio is 4, so an area 1860 wide becomes
    // 465 mm.
    if (cd >= 0 && cd < wmFrame.workAreaCount) {
        const WorkAreaRect& a = wmFrame.workAreas[cd];
        if (a.width != sw) {
            xdt.width.wm_single = a.width;
            if (xdt.pixel_per_mm_width > 0)
                xdt.mmwidth.wm_single = static_cast<int32_t>(a.width / xdt.pixel_per_mm_width);
        }
        if (a.height != sh) {
            xdt.height.wm_single = a.height;
            if (xdt.pixel_per_mm_height > 0)
                xdt.mmheight.wm_single = static_cast<int32_t>(a.height / xdt.pixel_per_mm_height);
        }
    }

    // -1 marks the size as unknown and keeps the fallback loop below running until something is
    // measured.
    wmFrame.frameWidth = wmFrame.frameHeight = -1;
    wmFrame.frameWaited = 0;
    const uint32_t probe = xdt.shell;
    if (probe && !hostEnded()) {
        // Position and size stated by the program (USPosition | USSize): a window
        // manager that places new windows interactively (twm grabs the server until
        // the user clicks) places this one where it is.
        uint8_t hints[72] = {3};
        xioChangeProperty(probe, 40, 41, 32, hints, sizeof hints);  // WM_NORMAL_HINTS, WM_SIZE_HINTS
        hostMapWindow(probe);
        // A window manager maps the window once it has framed it; one that never does
        // must not hold the engine thread, so the wait is bounded.  The wait is for
        // IsViewable: a reparenting manager maps the window inside its frame before it
        // maps the frame and announces the frame's extents.
        for (int waited = 0; !hostEnded(); waited += kViewableWaitStepMs) {
            const int state = hostMapState(probe);
            // Ends on IsViewable, on a failed query, or after 2000 ms in steps of 10; the
            // measuring goes on in each case.
            if (state == 2 || state < 0 || waited >= kViewableWaitLimitMs) break;
            hostSleepMs(kViewableWaitStepMs);
        }
        // The result can be ignored: on failure both sizes stay -1 and the geometry comparison
        // takes over.
        readNetFrameExtents(probe, &wmFrame.frameWidth, &wmFrame.frameHeight);
        // Fallback for window managers that do not announce extents: the frame is the difference
        // between the top-level window and the probe inside it. A top level of 802 x 627 around a
        // probe of 800 x 600 gives 2 and 27. A negative difference counts as unknown and is tried
        // again, for at most 2000 ms.
        while ((wmFrame.frameWidth < 0 || wmFrame.frameHeight < 0) && wmFrame.frameWaited < 2000 && !hostEnded()) {
            const uint32_t top = hostFindTopLevel(probe);
            uint16_t tw = 0, th = 0, pw = 0, ph = 0;
            if (top && xioGetGeometry(top, nullptr, nullptr, &tw, &th, nullptr) &&
                xioGetGeometry(probe, nullptr, nullptr, &pw, &ph, nullptr)) {
                wmFrame.frameWidth = int32_t{tw} - pw;
                wmFrame.frameHeight = int32_t{th} - ph;
            }
            wmFrame.frameWaited += 100;
            hostSleepMs(100);
        }
        // The probe was mapped only for the measurement and must not stay on the user's screen.
        if (!hostEnded()) hostUnmapWindow(probe);
    }
    // If either size is still unknown both become 0, so that the subtraction below cannot enlarge
    // the root.
    if (wmFrame.frameWidth < 0 || wmFrame.frameHeight < 0) wmFrame.frameWidth = wmFrame.frameHeight = 0;
    xdt.width.wm_single -= wmFrame.frameWidth;
    xdt.height.wm_single -= wmFrame.frameHeight;
    // The negotiation takes the frame off the monitor layout's single-window area.
    frameExtraWidth = wmFrame.frameWidth;
    frameExtraHeight = wmFrame.frameHeight;
    placeAdaptorOrigin();
}

void placeAdaptorOrigin() {
    XconfigRef c = XCONFIGget();
    // Both modes that cover the whole screen share one rectangle; its first two values are the
    // corner.
    const int64_t* corner =
        c->m_bFullScreen || c->m_bMultipleWindowMode ? monitorLayout.fullScreenRect : monitorLayout.singleWindowRect;
    rootAdaptor.adaptorOrigin[0] = static_cast<int32_t>(corner[0]);
    rootAdaptor.adaptorOrigin[1] = static_cast<int32_t>(corner[1]);
}

void measureFrameExtentsAtNegotiation(PioPtr) {
    // With the host connection gone, the sizes measured earlier stay in force.
    if (!hostEnded()) measureFrameExtents();
}

// ---- Full screen -----------------------------------------------------------------

void (*fullScreenRootSizeStep)(int32_t width, int32_t height) = nullptr;

namespace {

constexpr int kToggleSettleMs = 50;
constexpr int kDeferredToggleMs = 50;
constexpr int kRestoreMs = 200;
constexpr int kSettleMs = 500;
constexpr uint32_t kIconicState = 3;

uint32_t netWmState() { return gpXio ? xioInternAtom(gpXio, "_NET_WM_STATE") : 0; }
uint32_t stateAtom(const char* name) { return gpXio ? xioInternAtom(gpXio, name) : 0; }

int toggleSettled(void* closure) {
    // The slot is emptied before the callback runs, because the timer has fired and a filled slot
    // would block the next arming.
    fullScreenState.toggleTimer = nullptr;
    return cb_fullscreen_settled(closure);
}

int settleAfterStart(void* closure) {
    fullScreenState.settleTimer = nullptr;
    return cb_adaptor_raise(closure);
}

struct event* armTimer(int ms, int (*callback)(void*)) {
    // Without a connection the result is null, so the slot stays free and a later call can arm it.
    return gpXio ? sioTimerAdd(&gpXio->sio, ms, callback, nullptr) : nullptr;
}

}  // namespace

void toggleFullScreen(XioConnection*, int) {
    // A timer already in the slot is left running, so a quick second toggle does not push its end
    // back.
    if (!fullScreenState.toggleTimer) fullScreenState.toggleTimer = armTimer(kToggleSettleMs, toggleSettled);
    // While this is set, onFullScreenNetWmState ignores the state changes that the requests below
    // cause.
    windowStateChanging = 1;
    const uint32_t window = rootAdaptor.fullScreenWindow;
    if (window && gpXio) {
        const uint32_t type = netWmState();
        // In these messages 0 removes a state and 1 adds it. Leaving also removes both maximised
        // states, which a window can hold independently of full screen.
        if (rootAdaptor.fullScreen) {
            for (const char* name :
                 {"_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"})
                hostSendRootClientMessage(window, type, 0, stateAtom(name), 0);
        } else {
            const XioScreen* screen = hostScreen();
            // The root size step comes before the request, so it runs ahead of the window
            // manager's answer.
            if (XCONFIGget()->m_bScalingMode == 2 && fullScreenRootSizeStep && screen)
                fullScreenRootSizeStep(screen->width, screen->height);
            hostSendRootClientMessage(window, type, 1, stateAtom("_NET_WM_STATE_FULLSCREEN"), 0);
            hostSendFullScreenMonitors(window, stateAtom("_NET_WM_FULLSCREEN_MONITORS"),
                                       fullScreenState.fullScreenMonitors);
        }
    }
    // Flipped last, because the branch above reads the old value to choose between entering and
    // leaving.
    rootAdaptor.fullScreen = !rootAdaptor.fullScreen;
}

void fullScreenToIconic(XioConnection* conn) {
    if (!rootAdaptor.fullScreen) {
        fullScreenState.restoreToFullScreen = 0;
        return;
    }
    // The window is full screen at this point, so the toggle can only leave it.
    toggleFullScreen(conn, kIconicState);
    fullScreenState.restoreToFullScreen = 1;
    // Until IconicState is reported, this keeps a NormalState report caused by leaving full screen
    // from sending the window straight back.
    fullScreenState.waitingForMinimized = 1;
    printf("FullScreen2Iconic called\n");
    if (rootAdaptor.fullScreenWindow && gpXio)
        hostSendRootClientMessage(rootAdaptor.fullScreenWindow, stateAtom("WM_CHANGE_STATE"), kIconicState, 0, 0);
}

// The engine thread holds the read side of pioLock for its whole life, timers
// included, so the toggle and the signal below run under it.
int deferredFullScreenToggle(void*) {
    // Must be cleared before the toggle: toggleFullScreen arms its settle timer in this same slot
    // and would find it taken.
    fullScreenState.toggleTimer = nullptr;
    // If the window was iconified during the delay the toggle is dropped.
    if (fullScreenState.normalState) {
        toggleFullScreen(gpXio, 1);
        raise_signal_int(GUI_FSTOOLBAR, 2);
    }
    fullScreenState.normalState = 1;
    return 0;
}

int fullScreenRestoreTimer(void*) {
    bMinimized = 0;
    bFullscreen = 0;
    fullScreenState.restoreTimer = nullptr;
    // Forces the toggle below to enter full screen, whatever the flag said before.
    rootAdaptor.fullScreen = 0;
    toggleFullScreen(gpXio, 1);
    raise_signal_int(GUI_FSTOOLBAR, 2);
    return 0;
}

void armDeferredFullScreenToggle() {
    // The slot is shared with the settle timer, so nothing is armed while a toggle is still
    // settling.
    if (!fullScreenState.toggleTimer) fullScreenState.toggleTimer = armTimer(kDeferredToggleMs, deferredFullScreenToggle);
}

void armFullScreenRestoreTimer() {
    if (!fullScreenState.restoreTimer) fullScreenState.restoreTimer = armTimer(kRestoreMs, fullScreenRestoreTimer);
}

void armFullScreenSettleTimer() {
    if (!fullScreenState.settleTimer) fullScreenState.settleTimer = armTimer(kSettleMs, settleAfterStart);
}

void stopFullScreenTimers() {
    for (struct event** timer :
         {&fullScreenState.toggleTimer, &fullScreenState.restoreTimer, &fullScreenState.settleTimer}) {
        // The slots are visited by address so that each is emptied as well as killed; a stale
        // pointer would block later arming.
        if (*timer) sioTimerKill(gpXio ? &gpXio->sio : nullptr, *timer);
        *timer = nullptr;
    }
}

bool fullScreenToggleKey(uint8_t keycode) {
    // Keycode 0 is refused first, so an unset toggle key of 0 cannot match it.
    if (xdt.wm != 0 || !keycode || keycode != fullScreenToggleKeycode || !fullScreenConfigured()) return false;
    toggleFullScreen(gpXio, 1);
    printf("Got F11 Key to ToggleFullScreen(NormalState)\n");
    raise_signal_int(GUI_FSTOOLBAR, 2);
    return true;
}

void onFullScreenWmState(bool hasValue, uint32_t state) {
    // The iconify request has arrived, so the next NormalState means the user restored the window.
    // restoreToFullScreen stays set for that moment.
    if (hasValue && state == kIconicState) {
        printf("IconicState, fWaitingForMinimized = %d\n", fullScreenState.waitingForMinimized);
        fullScreenState.normalState = 0;
        raise_signal_int(GUI_FSTOOLBAR, 1);
        fullScreenState.waitingForMinimized = 0;
        return;
    }
    // A missing value or another state leaves the bookkeeping as it was.
    if (!hasValue || state != 1) return;
    printf("NormalState, fWaitingForMinimized = %d, fRestoreToFullscreen = %d\n", fullScreenState.waitingForMinimized,
           fullScreenState.restoreToFullScreen);
    fullScreenState.normalState = 1;
    // After fullScreenToIconic, a NormalState that comes before IconicState finds
    // waitingForMinimized at 1 and does nothing; the one after it toggles back, and clearing the
    // flag makes that happen once.
    if (!fullScreenState.waitingForMinimized && fullScreenState.restoreToFullScreen) {
        toggleFullScreen(gpXio, 1);
        printf("ToggleFullScreen(NormalState) called\n");
        raise_signal_int(GUI_FSTOOLBAR, 2);
        fullScreenState.restoreToFullScreen = 0;
    }
}

uint32_t fsMaximizedSpan() {
    if (bUbuntuDesktop) return 0;
    const int span = configInt("FsMaximizedSpan", 0);
    // A negative setting is treated like 0 and gives 1000.
    return span > 0 ? static_cast<uint32_t>(span) : 1000u;
}

void onFullScreenNetWmState(const uint32_t* atoms, uint32_t count) {
    if (!atoms || windowStateChanging || rootAdaptor.fullScreen || !gpXio) return;
    // Host server time: local milliseconds less the connection's offset.
    const uint32_t now = static_cast<uint32_t>(hostWallClockMs()) - gpXio->time_offset;
    // Unsigned subtraction survives the wrap of the 32-bit clock: from 4294967200 to 100 the gap
    // is 196.
    const uint32_t gap = now - fullScreenState.lastNetWmStateTime;
    // Recorded before the tests below, so the gap runs from the previous change even if that one
    // was rejected. With a span of 1000, changes at 5000, 5600 and 7000 have gaps of 600 and 1400,
    // and only the last can pass.
    fullScreenState.lastNetWmStateTime = now;
    if (count <= 1 || gap <= fsMaximizedSpan()) return;
    const uint32_t vert = stateAtom("_NET_WM_STATE_MAXIMIZED_VERT"), horz = stateAtom("_NET_WM_STATE_MAXIMIZED_HORZ");
    bool maximised = false;
    // Either direction of maximising is enough.
    for (uint32_t i = 0; i < count && !maximised; i++) maximised = atoms[i] == vert || atoms[i] == horz;
    if (!maximised) return;
    printf("In interceptMinMax: calling doToggle\n");
    // The toggle is delayed rather than made here, which gives an iconify report time to arrive
    // and cancel it through normalState.
    armDeferredFullScreenToggle();
}

}  // namespace qorx
