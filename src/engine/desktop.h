// The engine's desktop state: one record (xdt) that engine start and the
// negotiation fill, the handlers and the GUI-side calls read, and engine shutdown
// clears (all but `slave` and `userID`, which describe the user, not the session).
//
// The record is plain data: it starts zero-filled and shutdown clears it byte for
// byte.  It holds no X-server object, so that every program that links the engine
// can use it; the fixed-depth scratch pixmaps of the embedded X server are kept by
// the X start-up (engine/xstart/xserver_start.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/pio.h"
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

// One monitor of the local display: its place on the root, its size in pixels and,
// when the display knows it, in millimetres (0 x 0 otherwise), and whether it is a
// primary monitor.
struct XineramaScreenInfo {
    int16_t x_org, y_org;
    uint16_t width, height;
    uint16_t widthMM, heightMM;
    uint8_t primary;
};

#define QOR_MAX_HOST_DESKTOPS 32
#define QOR_MAX_DEPTH 32

// A flag that one thread writes while another reads it.  Copyable, so that the whole
// desktop record can still be saved and restored.
struct QorSharedFlag {
    std::atomic<uint8_t> v{0};
    QorSharedFlag() = default;
    QorSharedFlag(const QorSharedFlag& o) : v(o.v.load()) {}
    QorSharedFlag& operator=(const QorSharedFlag& o) {
        v.store(o.v.load());
        return *this;
    }
    QorSharedFlag& operator=(unsigned x) {
        v.store(uint8_t(x != 0));
        return *this;
    }
    operator uint8_t() const { return v.load(); }
};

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

    // Read by the GUI thread while the engine thread runs: each in a location of its
    // own, never in the flag word below, whose bits the engine thread writes.
    QorSharedFlag engine_started;
    QorSharedFlag slave;  // joined session; survives shutdown

    // The flag word.
    unsigned aborted : 1;
    unsigned input_enabled : 1;
    unsigned paused : 1;
    unsigned allow_to_follow_pointer : 1;
    unsigned follow_pointer : 1;
    unsigned saved_setpos : 1;
    unsigned sharing : 1;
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
    unsigned : 12;

    struct {
        uint8_t major, minor;
    } renderVersion;
    int32_t xineramaMonitors;              // number of monitors
    XineramaScreenInfo* xineramaMonitor;   // xineramaMonitors entries (malloc'd)
};

extern QorDesktop xdt;

// ---- Session-window state the engine reads ----------------------------------------
// The GUI thread writes these while the engine thread may read them (root sizes,
// window modes), so each is an atomic of its own.  The four flags describe the session
// window and the desktop, not the connection: engine shutdown keeps them, since the
// next session of a reconnect restores the full-screen state from them.
extern std::atomic<int> bInFullScreen;   // last full-screen state a window-state event reported
extern std::atomic<int> bFullscreen;     // the session window is in full screen (starts set)
extern std::atomic<int> bMinimized;      // minimised from full screen
extern std::atomic<int> bUbuntuDesktop;  // the desktop session names Ubuntu; set, never cleared
// The X id of the main window on the host display: set by launchMainWnd once the
// window is shown (X11 only), 0 before and after a session (engine shutdown clears it).
extern std::atomic<unsigned long> mainWindowXid;

// ---- Session state beside the record ------------------------------------------------

// Keep-alive ticks without traffic after which the socket is shut down
// (configuration); the count of ticks since the last packet.
extern int keepAliveTimeout;
extern int bPromptOwnerToJoin;  // joined session whose owner is asked: never cut
extern std::atomic<int> cb_keep_alive_cnt;
extern uint64_t TimeSendPong;  // GetTimeInMicros of the last keep-alive
// Timer handles of the engine's loop (null when none runs).  Engine start arms the
// performance and repaint timers; keepAlive arms its own.
extern struct event* keepAliveTimer;
extern struct event* perfTimer;
extern struct event* refreshTimer;
// The performance tick's inputs: the process's system-information sampler (none:
// no processor loads) and the socket-buffer counters "cli_SO_RCVBUF" and
// "cli_SO_SNDBUF" (unregistered: not measured), both set up by engine start.
struct QorSysInfo;
struct perfDataItem;
extern QorSysInfo* qorSysInfo;
extern perfDataItem pdSoRcvBuf, pdSoSndBuf;
// The wall clock as the clock timer last saw it (seconds; 0 before its first
// tick) and whether it has jumped forward by more than the connection time-out
// between two ticks (a suspended machine: read by the reconnect window).
extern std::atomic<int64_t> LastVisit;
extern std::atomic<int> DetectedClockJump;
// One tick of the clock timer at `seconds` of wall-clock time: only with
// "AutoReconnect" on, a step from LastVisit of more than "ConnectionTimeout" seconds
// sets DetectedClockJump; LastVisit becomes `seconds`.
void clockJumpCheck(int64_t seconds);
// The clock timer procedure (closure unused): clockJumpCheck of the wall clock now.
// Returns 5000.
int cb_clock_jump(void*);
// Its interval in ms.
#define QOR_CLOCK_JUMP_INTERVAL 5000
// Set once ClientReady has been reached in negotiation; needed for an automatic
// reconnect.
extern int was_client_ready_for_autoreconnect;

// Abort reasons.
#define QOR_ABORT_CLOSED 0      // malformed input, the user's close, GUI_QUIT with 0
#define QOR_ABORT_BROKEN 1      // the session connection broke: may reconnect
#define QOR_ABORT_START 3       // start or negotiation failed; does not set `aborted`
#define QOR_ABORT_FULLSCREEN 4  // the full-screen state is saved for the next start

// Starts (on) or stops the keep-alive on the connection's loop; the first tick
// comes after 5000 ms.  A null connection only forgets the handle.
void keepAlive(PioPtr pio, int on);
// The keep-alive timer procedure (closure: the connection): sends 128, 79, 1,
// stamps TimeSendPong, raises GUI_NETWORK_STATUS and, after keepAliveTimeout silent
// ticks (never in a joined session whose owner is asked), shuts the socket down so
// that the read thread sees the end of the stream.  Returns 1000, 0 without a
// connection.
int cb_keep_alive(void* pio);
// The performance timer procedure (closure: the socket descriptor as an integer):
// processor loads, socket buffer sizes, then one second of the client's counters
// closed.  Returns 1000.
int cb_perf_tick(void* fd);

// Aborts the session: records the reason once (see the reasons above), flushes the
// display (when it has an entry for it) and the connection (when given) and, while
// an engine runs, raises GUI_QUIT, gives the GUI 200 ms to leave its loop and closes
// the display's connection (when it has an entry for it).  Any thread; for a display
// reached as a client the flushes, GUI_QUIT with its geometry and the close run on
// the engine thread (handed to its loop when the caller is another thread).
void _AbortDDX(PioPtr pio, int reason);
// The engine thread marks the time it runs the session context's loop (called by
// that thread on entering and leaving it): work that belongs to it is handed to the
// loop from any other thread while the mark is set.
void engineLoopThreadEnter();
void engineLoopThreadLeave();
// GUI_QUIT with the reason, and the geometry of the session's window on the display
// when the display can tell it (EngineDisplayOps::quitGeometry).
void raise_quit_signal(int reason);
// The session connection's broken callback; any thread.  The first report of a
// session is recorded and the abort runs on the engine thread.
void onbroken_socket(SioPtr s);
// The session connection's error callback: logs the bad input, aborts with 0.
int onerror_pio(SioPtr s, void* data, int length);
// 1 when the client should reconnect by itself: the connection broke (reason 1),
// ClientReady had been reached, the server did not end the session, and the
// configuration has "AutoReconnect" and "CrashRecovery".
int connection_reconnect();
// Stops the engine's threads and timers, closes the session connection, ends the
// embedded X server's generation and clears xdt (keeping `slave` and `userID`) and
// mainWindowXid.
// Idempotent; must run without pioLock on a thread other than the engine's three.
void engine_shutdown();
int QORisMasterDesktop();
// Numeric address of the server end / the local end of the session socket; "???"
// without a connection or descriptor.
const char* QORgetProxyIP(PioPtr pio);
const char* QORgetLocalIP(PioPtr pio);
// Frees every resource of the embedded X server (through the display side).
void _free_all_resources();
// Installs the engine's session hooks (keep-alive reset, abort, joined and
// engine-started queries) for the dispatch stage and the notifications.
void desktopInstallSessionHooks();
