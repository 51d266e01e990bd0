// The engine's display side: what the engine thread asks of the program's display
// (qorc's embedded X server, or qorcx's host display).  One record of function
// pointers, null until the display layer's installer fills it at start-up (qorc:
// xstartInstall of the X start-up target; qorcx: its own).  A null entry does
// nothing, which is what a run without a display (and a test) needs.
//
// The local window events that the GUI queues are decoded by the engine
// (engineApplyLocalEvent) and handed to these entries with their fields; every entry
// runs on the engine thread, which holds pioLock for reading.
#pragma once

#include <cstdint>

#include "engine/pio.h"

struct EngineDisplayOps {
    // The GUI moved or resized a top-level window or the root (size with border and
    // caption).
    void (*windowResized)(PioPtr pio, uint32_t window, int32_t x, int32_t y, int32_t width, int32_t height);
    // The GUI moved a top-level window to x, y.
    void (*windowMoved)(PioPtr pio, uint32_t window, int32_t x, int32_t y);
    void (*windowGotFocus)(PioPtr pio, uint32_t window);
    void (*windowClicked)(PioPtr pio, uint32_t window, int32_t x, int32_t y);
    void (*windowLostFocus)(PioPtr pio, uint32_t window);
    void (*windowMinimized)(PioPtr pio, uint32_t window);
    void (*windowRestored)(PioPtr pio, uint32_t window);
    // The local screen changed (monitors, work area).
    void (*screenChanged)(PioPtr pio);
    // The user finished an interactive move or resize of the window.
    void (*moveResizeDone)(PioPtr pio, uint32_t window);
    // The GUI's window of a remote window was destroyed.
    void (*windowDestroyed)(PioPtr pio, uint32_t window);

    // The display's own server, when it has one.  Engine start opens a generation
    // before it connects (serverInit) and builds the screen, its objects and the root
    // once the set-up has succeeded (serverFinish); the server's reset runs both
    // again.  Engine shutdown closes the generation (serverShutdown: clients,
    // extensions, resources, screen, the server client's private storage, the depth
    // pixmaps) after the engine's loop is gone; freeAllResources frees every resource
    // (the last action of the loop context's destruction).  Not on the engine thread
    // at start and shutdown; the thread holds no lock the entry takes.
    void (*serverInit)();
    void (*serverFinish)();
    void (*serverShutdown)();
    void (*freeAllResources)();
    // The client limit that the accepted connection set-up gives (a power of two,
    // 1 to 2048); engine start calls it on the GUI thread before serverFinish.
    void (*limitClients)(int limit);
    // The window mode the negotiation decided (engine thread): multiple-window mode
    // on or off and who manages the windows (0 single window, 1 the session's own
    // X window manager, 2 the local one).
    void (*setupWindowMode)(int multipleWindowMode, int windowManager);
};

// The record in force (zero at start); installers write their entries into it.
extern EngineDisplayOps engineDisplayOps;

// Decodes one local window event (first byte 0, second the event code) of `len`
// bytes and carries it out: the close (16) and copy-selection (20) requests are sent
// by the engine itself, the session choice goes to the negotiation, the window events
// go to the entries above; short records and other codes are ignored.  Returns true
// when something may have been sent (the caller flushes).
bool engineApplyLocalEvent(PioPtr pio, const uint8_t* rec, uint32_t len);
