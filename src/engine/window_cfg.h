// The session window's configuration record: what the negotiation decides about the
// window modes (use-all-monitors and the monitor set per mode, a custom size, the
// full-screen flag) and, for a program that measures its local display itself, the
// monitors found there and the single-window and full-screen areas.
// Only the negotiation writes it (engine thread); the session window reads it when
// it computes the root sizes (qorgtkSetRootSize, called from the negotiation).
#pragma once

#include <cstdint>

struct cfgModeRec {
    uint32_t MonitorMask;  // bit n: local monitor n is in the mode's set
    // 0 the monitors of a list, 1 all monitors, 2 the primary ones, 3 those that
    // are not primary.
    int32_t UseAllMonitors;
};

#define CFG_MODE_SINGLE 0
#define CFG_MODE_MULTIPLE 1

struct cfgRect {
    int32_t left, top, right, bottom;
};

// An area of the local display: its rectangle and its size.
struct cfgArea {
    cfgRect Rect;
    int32_t width, height;
};

struct cfgRec {
    cfgModeRec mode[2];  // CFG_MODE_SINGLE, CFG_MODE_MULTIPLE
    int customSize;      // a custom window size is in force
    int customWidth, customHeight;
    int width, height;   // the window size of a custom size
    int cfgFullScreen;   // cleared by a custom size
    uint32_t sysMonitorMask;  // one bit per local monitor
    int32_t sysMonitorCount;
    cfgArea nf;  // the single-window area
    cfgArea fs;  // the full-screen area
};

extern cfgRec cfg;

// How much wider and taller the local window manager's frame is than the window it
// frames (measured at negotiation).
extern int32_t frameExtraWidth, frameExtraHeight;
