// The engine's desktop state: one record (xdt) that engine start and the
// negotiation fill, the handlers and the GUI-side calls read, and engine shutdown
// clears (all but `slave` and `userID`, which describe the user, not the session).
//
// The record is plain data: it starts zero-filled and shutdown clears it byte for
// byte.  It holds no X-server object, so that every program that links the engine
// can use it; the fixed-depth scratch pixmaps of the embedded X server are kept by
// the X start-up (engine/xstart/xserver_start.h).
#pragma once

#include <cstdint>

#include "foundation/bstring.h"
#include "foundation/dyna_buf.h"
#include "foundation/sio.h"

// Root size in one of the three window modes.
struct KpzGeom {
    int32_t wm_multiple;
    int32_t wm_single;
    int32_t wm_fullscreen;
};

struct QorDesktopRect {
    int32_t x, y, width, height;
};

#define QOR_MAX_HOST_DESKTOPS 32
#define QOR_MAX_DEPTH 32

struct QorDesktop {
    DynaBuf serverOverlayVisuals;  // overlay visual data of the server
    char* display;                 // name of the local display (engine start)
    bstring root_title;            // title of the session's root window (engine start)
    char* home;                    // the user directory (engine start)
    char** hostExtensions;         // extensions of the host display, null-terminated
    char* userID;                  // user id of a joined session; survives shutdown
    bstring ownerID;               // owner of the session
    SioContext context;            // the engine's event loop

    // Root size per window mode, in pixels and in millimetres (negotiation).
    KpzGeom width, height, mmwidth, mmheight;
    double pixel_per_mm_width, pixel_per_mm_height;
    int32_t delta_x, delta_y;  // root offsets (0 after negotiation)

    int32_t numDesktop;  // number of host desktops
    QorDesktopRect hostDesktop[QOR_MAX_HOST_DESKTOPS];
    int32_t launchDesktop;  // -1 after engine start

    int32_t depth, visual;
    int32_t overloaded_visuals[32];
    int32_t wm, wm_cfg, isPassiveCfg;  // window-manager mode (reloadProfile)
    int32_t auto_copy_paste, version, x, y;
    struct {
        int32_t x, y;
        uint32_t window;
    } plpos;  // pointer position
    int32_t backingstore;  // backing-store support reported at negotiation
    int32_t overloadedPseudoColorVisuals, overloadedTrueColorVisuals;
    // Bit 1 is set by an abort; aborts and broken-connection reports are ignored
    // while bit 0 or 1 is set.
    int32_t dispatchException;
    int32_t scratchGC[QOR_MAX_DEPTH + 1];
    int32_t scratchGC_reserved[QOR_MAX_DEPTH + 1];
    int32_t fcPixmap, fcGC;
    uint32_t shell;
    int32_t aborted_reason;  // reason of the last abort

    // The flag word.
    unsigned engine_started : 1;
    unsigned aborted : 1;
    unsigned input_enabled : 1;
    unsigned paused : 1;
    unsigned allow_to_follow_pointer : 1;
    unsigned follow_pointer : 1;
    unsigned saved_setpos : 1;
    unsigned sharing : 1;
    unsigned slave : 1;  // joined session; survives shutdown
    unsigned multiMonitor : 1;
    unsigned supportDepth8 : 1;
    unsigned supportShape : 1;
    unsigned supportRender : 1;
    unsigned supportGlx : 1;
    unsigned supportXinerama : 1;
    unsigned supportRandR : 1;
    unsigned supportXF86Misc : 1;
    unsigned supportXF86VidMode : 1;
    unsigned supportComposite : 1;
    unsigned supportXKB : 1;
    unsigned requestOverlay : 1;
    unsigned rebuildInProgress : 1;
    unsigned : 10;

    struct {
        uint8_t major, minor;
    } renderVersion;
    int32_t xineramaMonitors;          // number of monitors
    QorDesktopRect* xineramaMonitor;   // xineramaMonitors rectangles
};

extern QorDesktop xdt;
