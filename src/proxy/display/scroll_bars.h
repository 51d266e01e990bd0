// The scroll bars of the root adaptor: when the session root is larger than the
// adaptor (scrolling mode, or the following mode held at its minimum size), two bars
// drawn by this program move the root's host window inside the adaptor.  Each bar is
// a trough (child of the adaptor) holding a thumb and two arrow buttons; the thumb
// carries a cap at each end.  The corner window between the bars switches edge
// scrolling on and off; the round panning indicator marks where a middle-button pan
// started.  Edge scrolling steps the view every 200 ms while the pointer stays in a
// 50-pixel band along an edge.  In the following mode the root takes the adaptor's
// size once the user has finished resizing it.
//
// Positions: a thumb position runs from minPosition (15) to maxPosition; the root's
// offset is derived from it in applyScrollBar.
//
// Threads: the engine thread only; the timers are timers of the host connection.
#pragma once

#include <cstdint>

struct event;

namespace qorx {

struct ScrollBarEnd {
    uint32_t capWindow, capPixmap;      // 16 x 2 (2 x 16) strip on the thumb's end
    uint32_t arrowWindow, arrowPixmap;  // 16 x 16 button at the trough's end
};

struct ScrollBar {
    int vertical;
    uint32_t troughWindow, troughPixmap;
    int32_t minPosition, maxPosition;
    int32_t trackLength;    // visibleLength - 16
    int32_t travel;         // thumb travel that maps positions to root offsets
    int32_t visibleLength;  // the adaptor's length on this axis
    int32_t contentLength;  // the root's length on this axis
    int32_t troughX, troughY, troughWidth, troughHeight;
    uint32_t thumbWindow, thumbPixmap;
    int32_t thumbLength, appliedThumbLength;
    int32_t position, previousPosition;
    int32_t thumbX, thumbY, thumbWidth, thumbHeight;
    ScrollBarEnd startEnd, endEnd;
    uint32_t reservedPairs[8];  // four window/pixmap pairs nothing creates; freed with the bar
    int32_t rootOffset;         // the root's position on this axis in the adaptor (0 or negative)
    // A thumb drag in progress and the pointer coordinate (root) it last moved from.
    int dragging;
    int32_t dragAnchor;
};
extern ScrollBar verticalBar, horizontalBar;

// The following mode's hold at the minimum size and its resize timers.
struct RootLimitState {
    int heldAtMinimum;
    int holdRequested;
    int savedAutoHide;
    int32_t pendingWidth, pendingHeight;  // the size waiting for button 1's release
    int32_t restoreWidth, restoreHeight;  // adaptor size to restore
    struct event* resizeTimer;            // rootResizeWait or rootResizeApply, whichever is armed
    struct event* restoreTimer;           // restoreAdaptorSize
    int resizing;
};
extern RootLimitState rootLimit;

// The thumb length of a bar of visible length `visible` over a root of length
// `content`: ((visible - 16)^2 / content - 30) rounded down to even, at least 14.
int32_t scrollThumbLength(int32_t visible, int32_t content);
// Recomputes a bar's lengths for a new visible length (the adaptor was resized):
// track, thumb, travel and maximum; the position is lowered to the maximum.
void resizeScrollBar(ScrollBar& bar, int32_t visible);

void initScrollBars();
void createScrollBarWindows(ScrollBar& bar);
// `end` 0 the start, 1 the end of the bar; `which` picks the arrow image.
void createScrollBarEnd(ScrollBar& bar, int end, int which);
// FreePixmap of the bar's pixmaps (their local ids given back); the ids become 0.
void freeScrollBar(ScrollBar& bar);
// The corner's two pictures and the panning indicator's pixmap freed likewise.
void freeScrollDecorations();
void layoutScrollBars(int apply);
void applyScrollBar(ScrollBar& bar);
void showScrollBars(int show);
int updateScrollBarsForSize(int32_t width, int32_t height);
int clampScrollPosition(ScrollBar& bar);

// The step the pointer asks for at `coordinate` (adaptor coordinates along the
// bar's axis) toward the bar's far end (`forward`) or its start: 1 and the step, or
// 0.  The bands and distances of edge scrolling and of panning; no host request.
int edgeScrollStepAt(const ScrollBar& bar, int forward, int32_t coordinate, int32_t* step);
int edgeScrollStepRight(int32_t* step);
int edgeScrollStepLeft(int32_t* step);
int edgeScrollStepUp(int32_t* step);
int edgeScrollStepDown(int32_t* step);
int edgeScrollRight(void*);
int edgeScrollLeft(void*);
int edgeScrollUp(void*);
int edgeScrollDown(void*);
// Stops the four edge timers.
void stopEdgeScrolling();

// The pointer moved over the adaptor's content (a host MotionNotify in the single-
// window modes other than the scaled one): a motion while a thumb is dragged moves
// the thumb (1: the motion was the drag's); otherwise an edge band the pointer is in
// starts its 200 ms timer, and while the session holds edge scrolling the bars are
// hidden.  Returns 0 when the motion is to be handled as usual.
int scrollPointerMotion(const uint8_t* event);
// The adaptor's part of a host MotionNotify in single-window mode, for the motion
// handler: in the scaled mode the capture window's cursor follows the window under
// the pointer (the event itself is left as it is: trackPointerCursor rewrites it
// for a caller that sends it on), otherwise scrollPointerMotion.
void adaptorMotion(const uint8_t* event);

int setRootSizeFromAdaptor(int32_t width, int32_t height);
int rootResizeWait(void*);
int rootResizeApply(void*);
int restoreAdaptorSize(void*);
int autoHideScrollBars(void*);

// The adaptor's ConfigureNotify in the single-window modes (its new size).
void adaptorConfigured(int32_t width, int32_t height);
// Ends a middle-button pan: the indicator unmapped, both flags cleared.
void endPanning();

// The timers and records back to their start (the adaptor is gone; engine
// shutdown).  With `killTimers` the armed timers are removed from the host loop.
void resetScrollBars(bool killTimers);

}  // namespace qorx
