// The engine's display side: what the engine thread asks of the program's display
// (qorc's embedded X server, or qorcx's host display).  One record of function
// pointers, null until the display layer's installers fill it at start-up (qorc:
// xstartInstall of the X start-up target and ddxInstall of the device layer; qorcx:
// its own).  A null entry does
// nothing, which is what a run without a display (and a test) needs.
//
// The local window events that the GUI queues are decoded by the engine
// (engineApplyLocalEvent) and handed to these entries with their fields; every entry
// runs on the engine thread, which holds pioLock for reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/pio.h"

struct DeviceFacts;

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
    // The server closed one of the session's X clients (opcode 91; index 0 to 65535
    // as sent: the entry decides which slots it has).
    void (*freeClient)(PioPtr pio, uint16_t index);
    // A configuration the server sent changed a key of the root's size (after the
    // configuration has been applied again).
    void (*configScreenChanged)(PioPtr pio);
    // The window mode the negotiation decided (engine thread): multiple-window mode
    // on or off and who manages the windows (0 single window, 1 the session's own
    // X window manager, 2 the local one).
    void (*setupWindowMode)(int multipleWindowMode, int windowManager);

    // ---- A display the program reaches as a client (a host X display) ----
    // Null in qorc, whose display is its own server: each null entry does what qorc
    // has always done.

    // Opens and prepares the display, on the GUI thread, after the session socket is
    // registered with the engine's context and before the connection set-up.  0 when
    // it cannot be used: `error` holds the text for the user, nothing is sent to the
    // server and the start ends with result 4.
    int (*prepareDisplay)(std::string* error);
    // The resource-id mask of the accepted connection set-up (GUI thread, beside
    // limitClients).
    void (*setResourceIdMask)(uint32_t mask);
    // At the end of a successful start, before the engine thread is made: 0 when the
    // display's connection has ended meanwhile (the start then ends with result 4).
    int (*displayAlive)();
    // The engine thread runs (first thing on that thread, before its event loop).
    void (*engineStarted)(PioPtr pio);
    // Writes out what is queued for the display: first in an abort, after the
    // session's flushes of each draw slice, and after the GUI's records are sent.
    void (*flush)();
    // Closes the display's connection: last step of an abort, after the grace period.
    void (*closeDisplay)();
    // The server ended the session (Quit, an Abort that is not a question): the
    // display's connection is marked ended with the session's.
    void (*markDisplayEof)();
    // The geometry GUI_QUIT carries besides the reason (frame x, frame y, width,
    // height, border width of the session's window on the display): true when it
    // could be read.  False or null: GUI_QUIT carries the reason alone.
    bool (*quitGeometry)(int out[5]);
    // A local window record with code 0 to 6 (codes qorc's GUI never queues), whole:
    // true when something may have been sent (the caller flushes).
    bool (*applyLocalRecord)(PioPtr pio, const uint8_t* record, uint32_t length);
    // The profile was read again (end of reloadProfile: at negotiation and when the
    // server sends new settings).
    void (*profileReloaded)();
    // The server's configuration is applied (after the profile reload), before the
    // root sizes are worked out.
    void (*negotiationConfigured)(PioPtr pio);
    // Works out the root sizes of the three window modes into the desktop state:
    // true replaces the GUI's monitor-based computation.
    bool (*computeRootSizes)();
    // Completes the facts of the device document (last step of deviceFactsNow).
    void (*fillDeviceFacts)(DeviceFacts* facts);
    // A comment for the trace the server starts (the display's vendor and release):
    // writes at most `size` bytes and returns the text's length; above 0 the trace
    // start carries it as a third record.
    int (*traceHostComment)(char* text, size_t size);
};

// The record in force (zero at start); installers write their entries into it.
extern EngineDisplayOps engineDisplayOps;

// Decodes one local window event (first byte 0, second the event code) of `len`
// bytes and carries it out: the close (16) and copy-selection (20) requests are sent
// by the engine itself, the session choice goes to the negotiation, the window events
// go to the entries above; short records and other codes are ignored.  Returns true
// when something may have been sent (the caller flushes).
bool engineApplyLocalEvent(PioPtr pio, const uint8_t* rec, uint32_t len);
