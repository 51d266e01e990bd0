// What the presentation knows of the host's window manager and monitors: the size
// of the frame the window manager puts around a top-level window, the work areas of
// the host desktops, the full-screen state of the adaptor and the monitor layout
// from which the root sizes of the window modes follow.
//
// Threads: the engine thread.
#pragma once

#include <cstdint>

#include "engine/pio.h"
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

struct FullScreenState {
    int toggleBusy = 0;
    struct event* toggleTimer = nullptr;
    int restoreToFullScreen = 0;  // left full screen to be iconified; returns when restored
    int waitingForMinimized = 0;  // an iconify request is on its way
    int normalState = 1;          // the adaptor's WM_STATE is NormalState
    int startedFullScreen = 0;    // the root was created full screen
    struct event* restoreTimer = nullptr;
    struct event* settleTimer = nullptr;  // the 500 ms settle after a full-screen start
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

// Bounds of the frame probe's wait for the utility window to be mapped.
constexpr int kViewableWaitStepMs = 10;
constexpr int kViewableWaitLimitMs = 2000;

}  // namespace qorx
