// The session window's configuration record: what the negotiation decides about the
// window modes (use-all-monitors per mode, a custom size, the full-screen flag).
// Only the negotiation writes it (engine thread); the session window reads it when
// it computes the root sizes (qorgtkSetRootSize, called from the negotiation).
#pragma once

struct cfgModeRec {
    int UseAllMonitors;
};

#define CFG_MODE_SINGLE 0
#define CFG_MODE_MULTIPLE 1

struct cfgRec {
    cfgModeRec mode[2];  // CFG_MODE_SINGLE, CFG_MODE_MULTIPLE
    int customSize;      // a custom window size is in force
    int customWidth, customHeight;
    int width, height;   // the window size of a custom size
    int cfgFullScreen;   // cleared by a custom size
};

extern cfgRec cfg;
