// The scroll state of the session window: whether the scroll bars are shown, auto-
// hide, edge scrolling and middle-button panning, the corner window and the panning
// indicator, and the hold on edge scrolling that the session's window requests set
// and clear.  The bars themselves are in scroll_bars.h.
//
// Threads: the engine thread.
#pragma once

#include <cstdint>

struct event;

namespace qorx {

struct ScrollState {
    // Set by the session (a window operation) while it moves the view itself; while
    // set no edge step happens.  The refresh request clears it.
    int edgeScrollHold;
    int scrollBarsShown = 1;  // the bars are meant to be visible
    int autoHide;             // "AutoHideScrollbar"
    struct event* hideTimer;  // the 4000 ms auto-hide timer
    int edgeScrollEnabled = 1;
    int middleEnabled = 1;
    int panOnly;  // edge steps only while panning
    uint32_t panIndicatorWindow;
    int panIndicatorShown, panActive;
    int32_t panOriginX, panOriginY;
    struct event* edgeTimerLeft;
    struct event* edgeTimerRight;
    struct event* edgeTimerUp;
    struct event* edgeTimerDown;
    // End flags of the thumbs and the blocking flags derived from them: while a
    // blocking flag is set the auto-hidden bars are not shown again.
    int hMax, hMin, vLow, vMin;
    int block1, block2, block3;
    uint32_t cornerWindow;
    uint32_t cornerPixmapOff, cornerPixmapOn;
    uint32_t panPixmap;     // the panning indicator's background
    int decorationPixmaps;  // the corner and indicator pixmaps exist on the host
    int32_t lastAdaptorWidth, lastAdaptorHeight;
};
extern ScrollState scrollState;

// Panning is active while the middle button is enabled and a pan was started.
inline bool panningActive() {
    return scrollState.middleEnabled && scrollState.panIndicatorShown && scrollState.panActive;
}

}  // namespace qorx
