// What the presentation knows of the host's window manager and monitors: the size
// of the frame the window manager puts around a top-level window, the work areas of
// the host desktops, the full-screen state of the adaptor and the monitor layout
// from which the root sizes of the window modes follow.
//
// Threads: the engine thread.
#pragma once

#include <cstdint>

#include "engine/pio.h"
#include "proxy/display/xio_connection.h"
#include "proxy/display/monitor_layout.h"

struct event;

namespace qorx {

constexpr int kMaxWorkAreas = 32;

struct WorkAreaRect {
    int32_t x, y, width, height;
};

struct WmFrameState {
    // Total width (left + right) and height (top + bottom) of the window manager's
    // frame: -1 while unknown, 0 when it could not be measured.
    int32_t frameWidth = -1, frameHeight = -1;
    int32_t frameWaited = 0;  // milliseconds spent waiting for the frame
    WorkAreaRect workAreas[kMaxWorkAreas] = {};
    int32_t workAreaCount = 0;
    int32_t currentDesktop = -1;  // from _NET_CURRENT_DESKTOP; -1 until read
    int workAreaKnown = 0;        // _NET_WORKAREA has been read
};
extern WmFrameState wmFrame;

// The toggle-busy flag of a full-screen switch is windowStateChanging (root_adaptor.h),
// which the 500 ms settle also sets and the 50 ms settle clears.
struct FullScreenState {
    struct event* toggleTimer = nullptr;  // the 50 ms settle, or the deferred toggle
    int restoreToFullScreen = 0;  // left full screen to be iconified; returns when restored
    int waitingForMinimized = 0;  // an iconify request is on its way
    int normalState = 1;          // the adaptor's WM_STATE is NormalState
    int startedFullScreen = 0;    // the root was created full screen
    struct event* restoreTimer = nullptr;
    struct event* settleTimer = nullptr;  // the 500 ms settle after a full-screen start
    uint32_t lastNetWmStateTime = 0;      // host time of the adaptor's last _NET_WM_STATE change
    uint32_t fullScreenMonitors[4] = {};  // top, bottom, left, right
    int32_t toolbarMonitorX = 0, toolbarMonitorWidth = 0, selectedRectCount = 0;
};
extern FullScreenState fullScreenState;


// Empties the work-area list and reads the current desktop (once) and the work
// areas of the host root: non-zero when the current desktop has a work area.
int readHostWorkArea();

// The root sizes of the desktop state from the host screen and the work area, and
// the frame size measured on the host utility window (mapped for the measure; the
// wait for the window manager is bounded); then the adaptor's origin.  Also the
// negotiation's filler (EngineDisplayOps::negotiationConfigured) while the display
// is open, and the last step of the session reset.
void measureFrameExtents();
void measureFrameExtentsAtNegotiation(PioPtr pio);

// The adaptor's origin: the top-left corner of the full-screen area with
// "FullScreen" or "MultipleWindowMode" on, else of the single-window area.
void placeAdaptorOrigin();

// The map state of a host window (0 IsUnmapped, 1 IsUnviewable, 2 IsViewable), one
// round trip; -1 without an answer or a host connection.
int hostMapState(uint32_t window);
// _NET_FRAME_EXTENTS of a window (format 32, at least four values) as the frame's
// total width (left + right) and height (top + bottom); false, with the outputs
// untouched, when the property is not there.
bool readNetFrameExtents(uint32_t window, int32_t* width, int32_t* height);

// ---- Full screen of the adaptor --------------------------------------------------

// Enters full screen when rootAdaptor.fullScreen is 0, else leaves it, by asking the
// window manager (_NET_WM_STATE on fullScreenWindow, the spanned monitors when
// entering); fullScreen flips also when there is no window to ask for.  `state` (1
// normal, 3 iconic) tells the caller's reason only.  Arms the 50 ms settle.
void toggleFullScreen(XioConnection* conn, int state);
// The GUI asked to iconify a full-screen session: leaves full screen, remembers to
// come back to it and asks for IconicState.  Outside full screen it forgets that.
void fullScreenToIconic(XioConnection* conn);
// Timer procedures (closure unused, 0 ends the timer).  The deferred toggle after the
// window manager maximised the adaptor (50 ms), and the return to full screen of a
// root that started full screen (200 ms).
int deferredFullScreenToggle(void*);
int fullScreenRestoreTimer(void*);
// Arm the timers above, and the 500 ms settle after a full-screen start
// (cb_adaptor_raise), each unless it runs.
void armDeferredFullScreenToggle();
void armFullScreenRestoreTimer();
void armFullScreenSettleTimer();
// Kills whichever of the three timers is armed (the loop that carries them is still
// there): the end of a session leaves none of them behind.
void stopFullScreenTimers();

// Single-window mode with "FullScreen" on: the toggle key (fullScreenToggleKeycode)
// switches full screen.  True when the key was taken (it is not sent).
bool fullScreenToggleKey(uint8_t keycode);
// The adaptor's WM_STATE (hasValue false: the property has no value) as the full-
// screen bookkeeping follows it.
void onFullScreenWmState(bool hasValue, uint32_t state);
// The adaptor's _NET_WM_STATE atoms (host atoms): a window manager that maximises a
// full-screen adaptor after it left full screen gets it back to full screen.
void onFullScreenNetWmState(const uint32_t* atoms, uint32_t count);

// "FsMaximizedSpan" in milliseconds: 1000 when missing or 0, 0 on an Ubuntu desktop.
uint32_t fsMaximizedSpan();

// What entering full screen calls in scaling mode 2 with the host screen's size
// (the scaling code's setRootSizeFromAdaptor); null: nothing.
extern void (*fullScreenRootSizeStep)(int32_t width, int32_t height);

// Bounds of the frame probe's wait for the utility window to be mapped.
constexpr int kViewableWaitStepMs = 10;
constexpr int kViewableWaitLimitMs = 2000;

}  // namespace qorx
