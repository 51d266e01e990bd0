// The scaled root: while the root adaptor shows the session's root scaled (scaling
// mode 1), drawing is followed by a refresh of the adaptor on the host display, at
// most once per the configuration's RefreshPeriod milliseconds however many drawing
// batches arrive.  The scheduler is the handler layer's RefreshMarkDirty; the refresh
// is a one-shot timer on the host display connection.
//
// Threads: the engine thread only (the draw stage and the host connection's timers).
#pragma once

#include <cstdint>

struct event;

namespace qorx {

// The root adaptor's scaling mode (1: the root is shown scaled).  0 until the
// adaptor's scaling code sets it.
extern int rootScalingMode;

struct ScaledRootRefresh {
    struct event* timer = nullptr;  // the pending refresh, null when none
    uint64_t lastRefreshMs = 0;     // wall-clock time of the last refresh, 0 before the first
    int armedDelayMs = 0;           // the delay the pending (or last) refresh was armed with
};
extern ScaledRootRefresh scaledRootRefresh;

// What the adaptor's scaling and scrolling keep: the input capture window of the
// scaled mode with its pixmap and pictures, the view's scale and offsets, the corner
// and panning windows, and the sizes last seen.  The values here are the start
// values; the adaptor resets them when it goes.
struct ScalingState {
    int mode = 0;  // the scaling mode the adaptor was built with (0, 1 scaled, 2)
    char filterName[8] = "good";  // RENDER filter of the scaled mode
    uint32_t captureWindow = 0, capturePixmap = 0;
    uint32_t sourcePicture = 0, destinationPicture = 0;
    uint32_t currentCursor = 0;
    int captureFresh = 0;
    int32_t scaledWidth = 0, scaledHeight = 0;  // size of the scaled content
    double scaleX = 1.0, scaleY = 1.0;           // root pixels per adaptor pixel
    int32_t offsetX = 0, offsetY = 0;            // the view's offsets in the adaptor
    uint8_t hostRootDepth = 0;
    uint32_t cornerWindow = 0, panIndicatorWindow = 0;
    int scrollBarsShown = 1;
    int maximizedVert = 0, maximizedHorz = 0;  // kept by the _NET_WM_STATE handler
    int32_t lastAdaptorWidth = 0, lastAdaptorHeight = 0;
    int adaptorFollowsRoot = 0;  // set by modes 0 and 2: the server's root size resizes the adaptor
};
extern ScalingState scalingState;

// One scroll bar of the adaptor: its six host ids (bar, track, thumb, the two
// arrows and the thumb's pixmap).
struct ScrollBar {
    uint32_t ids[6] = {};
    int shown = 0;
};
extern ScrollBar scrollBars[2];  // 0 horizontal, 1 vertical

// Wall-clock milliseconds (CLOCK_REALTIME); a test may replace it.
extern uint64_t (*scaledRootClockMs)();

// The delay of the next refresh: 1 ms before the first one; otherwise, with t the
// milliseconds since the last one, period - t while 0 <= t < period, else 1 ms (a
// clock that went back counts as a long time ago).
int scaledRootRefreshDelay(uint64_t nowMs, uint64_t lastMs, int periodMs);

// PlovaHandlerLayer::RefreshMarkDirty: after a batch that drew, arms the refresh on
// the host connection when the mode is 1 and none is pending.
void RefreshMarkDirty();

// The refresh timer's procedure: clears the pending handle, records the time and
// ends the timer (0).  The drawing of the scaled root joins it with the adaptor.
int refreshScaledRoot(void* closure);

// Ends a pending refresh and forgets the last one (engine shutdown, tests).
void resetScaledRootRefresh();

}  // namespace qorx
