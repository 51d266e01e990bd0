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
struct ShadowWindow;
}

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
    int maximizedVert = 0, maximizedHorz = 0;  // kept by the _NET_WM_STATE handler
    int16_t lastPointerX = 0, lastPointerY = 0;  // root position last seen on the capture window
    int adaptorFollowsRoot = 0;  // set by modes 0 and 2: the server's root size resizes the adaptor
};
extern ScalingState scalingState;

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

// Switches the adaptor to scaling mode 0 (scrolling), 1 (scaled) or 2 (following).
// Nothing without a shadow root and its adaptor, or when the mode is the current one
// and no re-apply was asked for (rootAdaptor.forceScalingApply).  Mode 1 becomes 0
// on a host without Composite 0.4.
void applyScalingMode(int mode);
// FreePixmap of the capture pixmap and RENDER FreePicture of both pictures, each
// only when its id is non-zero (the ids are kept).
void freeScalingPictures();
// Names the redirected root's pixmap and creates the source picture on it (with the
// filter) and the destination picture on the adaptor.
void createScalingPictures();
// RENDER SetPictureTransform of a scale by sx, sy (16.16, truncated).
void setScaleTransform(uint32_t picture, double sx, double sy);
// The refresh timer's procedure: composites the scaled root into the adaptor.
int scaledRepaint(void* closure);
// The RENDER picture format for a depth and visual: the indexed format of the
// visual, else the direct format of its channel masks; 0 when the host has none.
uint32_t scalingPictFormat(uint8_t depth, uint32_t visual);
// A host input event on the capture window rewritten to the root's host window in
// root coordinates; the capture window's cursor follows the window under the pointer.
void trackPointerCursor(uint8_t* event);
// The capture window's cursor set to the one in force on `window` (scaled mode, the
// window under the last pointer position only).
void updateHostCursor(ShadowWindow* window);
// The deepest mapped shadow window under a root position (the root when no child).
ShadowWindow* findShadowWindowAt(int32_t x, int32_t y);
// The host events of the scaled mode: an Expose of the adaptor or the root's host
// window (1: it was one of those and only the repaint was armed), and the adaptor's
// MapNotify (the pictures made again, the transform set, the repaint armed).
int scaledExpose(uint32_t window);
void scaledAdaptorMapped();
// The adaptor's new size in the scaled mode: the scale factors and the transform.
void scaledAdaptorResized(int32_t width, int32_t height);

}  // namespace qorx
