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

// Root sizes of the three window modes, filled by the session window.
struct tagRootSize {
    int32_t widthMultiple, heightMultiple, widthSingle, heightSingle, widthFullScreen, heightFullScreen;
    int32_t widthMultipleMM, heightMultipleMM, widthSingleMM, heightSingleMM, widthFullScreenMM,
        heightFullScreenMM;
    int32_t xOffset, yOffset;
    double xScale, yScale;
};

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
    // Opens the performance panel.  Null: there is no panel.
    void (*ShowPerfPanel)();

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
    // Switches the session window between fixed size (0) and dynamic scaling.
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

    // ---- Window registry and root sizes (engine thread) ---------------------------------
    void (*DestroyQORObject)();
    // Computes the root sizes of the three modes from the monitors and the
    // configuration; engine thread, during negotiation.  Null: nothing is computed.
    void (*qorgtkSetRootSize)(const cJSON* config);
    // Copies the root sizes.  Null: all zero.
    void (*qorgtkGetRootSize)(tagRootSize* out);
    // The caption height in pixels.  Null: 0.
    int (*qorgtkGetWindowCaptionHeight)();
    // Non-zero while the GUI's notice for the message code is open (19: a selection
    // of bad length, 59: a paste of bad length); the engine thread then drops another
    // such message.  Null: no notice is ever open.
    int (*messageNoticeOpen)(int code);
};

// The record the upper layers fill (zero at start).
extern EngineGuiCalls engineGuiCalls;
