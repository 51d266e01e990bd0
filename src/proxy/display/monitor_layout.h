// The monitor layout of the host display as the window modes use it: per monitor
// its full rectangle and the rectangle a maximised window gets there, two selections
// of monitors (set 0 for single-window mode, set 1 for the window-manager modes),
// and from them the full-screen area, the single-window area, the span of the
// window-manager modes and the four monitors a full-screen adaptor spans.
//
// The monitor list itself is the desktop record's (xdt.xineramaMonitor, read by
// queryHostMonitors); the selections come from the window-mode record (cfg.mode,
// filled by selectHostMonitors).
//
// Threads: the engine thread.
#pragma once

#include <cstdint>

namespace qorx {

struct MonitorRect {
    int32_t reserved0;
    int64_t x1, y1, x2, y2;      // the monitor's full rectangle
    int64_t ux1, uy1, ux2, uy2;  // what a maximised window gets
    int32_t reserved1;
};

struct MonitorSet {
    uint32_t mask = 0;  // bit n selects monitor n
    // 0 the monitors of the mask, 1 all monitors, 2 the primary ones, 3 those that
    // are not primary.
    int policy = 0;
    MonitorRect* rects = nullptr;  // lastIndex + 1 entries (malloc'd)
    int lastIndex = -1;            // index of the last rectangle; -1 while not computed
    int64_t box[4] = {};           // x1, y1, x2, y2 of the bounding box
};

struct MonitorLayout {
    MonitorSet monitorSets[2];  // 0 single-window mode, 1 the window-manager modes
    // "XineramaSingleWindowMode": with more than one selected rectangle the areas are
    // the selection's bounding box instead of the largest rectangle inside it.
    int spanWithBoundingBox = 1;
    int64_t fullScreenRect[4] = {};
    int64_t singleWindowRect[4] = {};
    int32_t fullScreenWidth = 0, fullScreenHeight = 0;
    int32_t singleWindowWidth = 0, singleWindowHeight = 0;
    int32_t multipleSpanWidth = 0, multipleSpanHeight = 0;
    uint16_t multipleSpan[4] = {};  // set 1's box as x, y, width, height
    int layoutValid = 0;            // 0 while the layout is being recomputed
    int desktopChanged = 0;         // the host desktop changed: the next size check tells the server
    int firstLayout = 1;            // 1 until the first updateMonitorLayout
};
extern MonitorLayout monitorLayout;

// The size a maximised window gets on the monitor x1, y1 - x2, y2, measured with a
// probe window that asks the window manager to maximise it.  The probe is destroyed
// and its local id given back afterwards; without a window (no local id left, no
// host) the outputs stay as they are.  The waits for the window manager are bounded.
void measureUsableArea(int32_t* width, int32_t* height, int64_t x1, int64_t y1, int64_t x2, int64_t y2);
// What computeMonitorSet measures with (measureUsableArea unless a test or a fuzz
// target puts its own in).
extern void (*usableAreaProbe)(int32_t* width, int32_t* height, int64_t x1, int64_t y1, int64_t x2, int64_t y2);

// The rectangles of one set from the monitor list and the set's mask.
void computeMonitorSet(int set);
// The largest box inside the union of set 0's rectangles (full or usable), also
// looked for across monitors stacked vertically.  All zero when the set has none.
void largestMonitorRect(int64_t out[4], bool useFullRects);
// Recomputes the whole layout (the selections from cfg.mode, the span rule from the
// profile) and publishes the monitor count the GUI waits for.
void updateMonitorLayout();
// The negotiation's step (host_description's updateMonitorLayoutStep): the layout,
// then cfg.nf and cfg.fs from it, and the adaptor's origin.
void updateMonitorLayoutForNegotiation();

// Frees both sets' rectangles and resets the layout (engine shutdown, tests).
void resetMonitorLayout();

}  // namespace qorx
