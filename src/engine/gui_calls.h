// The calls that the engine and the device layer make into the layers above them (the
// session window and the dialogs).  Those layers sit above the engine in the link
// order, so they fill the entries of one process-wide record at start-up, before the
// engine starts; each layer fills only its own entries.  Every entry starts null, and
// a null entry does what a run without a GUI (and a test) needs: it is described with
// the entry.  Tests fill entries with doubles and clear them again.
//
// Threads: filled on the GUI thread before the engine starts; called on the GUI
// thread unless an entry says otherwise.
#pragma once

#include <cjson/cJSON.h>

#include <cstdint>

#include "foundation/bstring.h"

typedef struct _Pio* PioPtr;

// Root sizes of the three window modes, computed by the session window from the local
// monitors and the session configuration (pixels unless named MM).  Copied by value.
typedef struct tagRootSize {
    int32_t widthMultiple, heightMultiple;        // multiple-window area
    int32_t widthSingle, heightSingle;            // single-window root (after a custom size)
    int32_t widthFullScreen, heightFullScreen;    // full-screen root, at least 1 each
    int32_t widthMultipleMM, heightMultipleMM;
    int32_t widthSingleMM, heightSingleMM;
    int32_t widthFullScreenMM, heightFullScreenMM;
    int32_t widthSingleMaxAllowed, heightSingleMaxAllowed;            // single-window area
    int32_t widthSingleWithoutCustomize, heightSingleWithoutCustomize;
    int32_t xOffset, yOffset;  // origin of the area the root window is placed in
    int32_t yFlip;             // always 0
    double SWMscale;           // single-window scale, 1.0
    double MWMscale;           // multiple-window scale, 1.0
    int32_t masterSizeUsed;    // the root window is limited to the master's size
    int32_t widthMaster, heightMaster;  // root size of the session as the server made it
} RootSize;

struct EngineGuiCalls {
    // ---- Dialogs ----------------------------------------------------------------------
    // The proxy credential prompt of the dialogs: asks for the user name and the
    // password of the proxy (its host and port text), pre-filled from the previous
    // answer (may be null).  Returns a newly allocated (malloc) text "user:password",
    // which the caller frees, or null when the prompt was cancelled.
    // Null entry: no prompt can be shown; taken as cancelled.
    char* (*getUsernameAndPassword)(const char* proxy, const char* previous);
    // The entry dialog (title, message, message type, first and second button texts or
    // null, the two field labels, first field read-only); runs until it is closed.
    // Null: nothing is shown and the prepared flag stays as it was.
    void (*RunEntryDlg)(const char* title, const char* message, int messageType, const char* button1,
                        const char* button2, const char* label1, const char* label2, int readOnly1);
    // The reconnect window: wait (seconds) while processing events, relabel its button
    // with a closing text, wait until it is closed, destroy it.  Null: no window exists,
    // so each returns at once (the closing text still goes to the client log).
    void (*AutoReconnectDlgYield)(int seconds);
    void (*AutoReconnectDlgSetButtonClose)(const char* text);
    void (*AutoReconnectDlgWaitClose)();
    void (*AutoReconnectDlgDestroy)();
    // Creates and shows the reconnect window (nothing when it exists); it finds the
    // reason of the interruption itself.  Null: no window is ever shown.
    void (*AutoReconnectDlgCreate)();
    // Non-zero when no reconnect window is open.  Null: 1 (there is never one).
    int (*AutoReconnectDlgClosed)();
    // Opens the performance panel.  Null: there is no panel.
    void (*ShowPerfPanel)();

    // ---- The session window's run ------------------------------------------------------
    // Builds the main window and runs the GTK main loop until the session ends (GUI
    // thread, once per run of the client main, after a successful engine start).
    // Null: a headless loop drains the engine's signals, logs them and ends on
    // GUI_QUIT (engine/client/client_main.h).
    void (*RunMain)();
    // Adds a folder in front of the session window's picture search list.  Null:
    // there is no list.
    void (*add_pixmap_directory)(const char* directory);

    // ---- Messages ---------------------------------------------------------------------
    // A modal message box (parent window or null, error flag, title source, text).
    // Null: the text goes to the log at warning level.
    void (*ShowMessage)(void* parent, int error, int titleSource, const char* text);
    // A modal information box with its own title.  Null: the text goes to the log.
    void (*ShowInfoMessageWithTitle)(const char* title, const char* text);
    // Moves a window (a GtkWidget) to the middle of the screen.  Null: it stays.
    int (*GTKwindowMoveToCenter)(void* window);

    // ---- Main window, toolbar, scaling, titles ------------------------------------------
    // Applies the session configuration to the main window's menus, tray and toolbar.
    void (*initialUpdate)(int flag);
    // Saves (1) or applies (0) the full-screen or minimised state of the session window.
    void (*fsModeNameToSave)(int suspend);
    void (*CreateToolBarWindow)();
    void (*destroyFsToolbar)();
    // Switches the session window between fixed size (0) and dynamic scaling.  Any
    // thread (the negotiation calls it on the engine thread): the mode is taken at
    // once, the window changes follow on the GUI thread.
    void (*SwitchScaleMode)(int mode);
    // The session window title from the configuration's macros: a new string the
    // caller frees, or null.  Null entry: no title (the caller's default holds).
    bstring (*getDesktopTitle)(PioPtr pio, const cJSON* config);
    // Keeps a copy of the default suspend description.
    void (*SetSuspendDescription)(const char* text);
    // Sets the session window's joined-view state fShareStatus (0 not shared,
    // 1 shared, 2 paused).  Null entry: there is no session window; nothing is kept.
    void (*setShareStatus)(int value);
    // Reads fShareStatus.  Null: 0 (not a joined view).
    int (*getShareStatus)();
    // The number of desktops in the session (nNumberOfDesktops) and whether the
    // session goes on for the others while the owner is away (fShareSuspended);
    // engine thread.  Null: there is no session window; nothing is kept.
    void (*setNumberOfDesktops)(int count);
    void (*setShareSuspended)(int suspended);

    // ---- Window registry and root sizes (engine thread) ---------------------------------
    // None of these makes a GDK or GTK call on the calling thread.
    void (*DestroyQORObject)();
    // Creates the registry and takes the first snapshot of the monitors, on the GUI
    // thread once the display is open: the negotiation's root sizes need it.  Null:
    // nothing.
    void (*InitQORObject)();
    // Computes the root sizes of the three modes from the GUI's last snapshot of the
    // monitors and the configuration (may be null); engine thread, during negotiation.
    // Null: nothing is computed.
    void (*qorgtkSetRootSize)(const cJSON* config);
    // A copy of the root sizes.  Null: all zero.
    tagRootSize (*qorgtkGetRootSize)();
    // The caption height in pixels.  Null: 0.
    int (*qorgtkGetWindowCaptionHeight)();
    // The style mask for GUI_SET_WINDOW_STYLE_MASK.  Null: 0.
    int (*qorgtkWindowStyleToLinuxStyleMask)();
    // Whether the GUI window of a remote window is in full screen.  Null: 0.
    int (*qorgtkIsFullScreen)(uint64_t wid);
    // The recorded frame origin and content size of a remote window's GUI window, 0
    // when unknown.  Any thread.  Null: 0.
    int (*qorgtkGetWindowFrameXOrigin)(uint64_t wid);
    int (*qorgtkGetWindowFrameYOrigin)(uint64_t wid);
    int (*qorgtkGetWindowContentWidth)(uint64_t wid);
    int (*qorgtkGetWindowContentHeight)(uint64_t wid);
    // Queue GUI_SET_FULLSCREEN with the configured "FullScreen" for a window, and
    // leaving full screen, a move to (x, y, width, height) and a map.  They only raise
    // signals.  Null: nothing is queued.
    void (*delayToggleFullScreen)(uint64_t wid);
    void (*RestoreFromFullScreenAndDelayMoveWindow)(uint64_t wid, int x, int y, int width, int height);
    // The session window's scale mode (scaling_mode: 0 fixed, 1 scaled, 2 dynamic,
    // -1 before the first configuration).  Any thread.  Null: -1 (no session window
    // to scale).
    int (*getScalingMode)();
    // Whether the session runs in multiple-window mode ("MultipleWindowMode", default
    // 1).  Any thread.  Null: the caller reads the configuration itself.
    int (*engineIsMultipleWindowMode)();
    // Non-zero while the GUI's notice for the message code is open (19: a selection
    // of bad length, 59: a paste of bad length); the engine thread then drops another
    // such message.  Null: no notice is ever open.
    int (*messageNoticeOpen)(int code);

    // ---- Local clipboard ----------------------------------------------------------------
    // Offers the held selection of the session (its data format) on the local
    // selection; engine thread, called when the server's selection has been stored.
    // Null: nothing is offered locally.
    void (*copyDataToDesktop)(int format);
};

// The entry dialog's answer: the two field texts (created and destroyed by the caller
// around one RunEntryDlg call, pre-filled with the initial values; the dialog writes
// every edit into them) and the prepared flag, set when the first button confirmed
// both texts and cleared by the second button.  The flag keeps its last value between
// calls: callers test it together with non-empty texts.
extern bstring username;
extern bstring password;
extern int bPrepareStr;

// The reconnect window's message, formatted by the window when it is created and at
// each wait; the reconnect loop writes it to the client log (empty without a window).
#define AUTO_RECONNECT_MESSAGE_SIZE 512
extern char auto_reconnect_message[AUTO_RECONNECT_MESSAGE_SIZE];

// The record the upper layers fill (zero at start).
extern EngineGuiCalls engineGuiCalls;
