// The main window's handlers of the session's events: the end of the session, the
// user's and the server's close requests, the engine's and the server's messages,
// the session status window and the network-quality icon; the answers of the
// modeless boxes opened over the main window (one is pending at a time, in mainData),
// and the idle warning with its countdown.
//
// Threads: GUI thread only.  The engine thread sets nNumberOfDesktops and
// fShareSuspended (the session-settings message).
#pragma once

#include <gtk/gtk.h>

#include <atomic>

#include "engine/signals.h"
#include "foundation/bstring.h"
#include "gui/main_wnd.h"

// ---- State of the main window's session events ---------------------------------------
extern int bInClose;                  // a close box is open: further close requests are ignored
extern bstring appTitle;              // "<client title> - <host>:<display>" of the boxes
extern char pszHostAndDisplay[256];   // "<host>:<display>"
extern GtkWidget* share_permissionDlg;  // the open sharing-permission box, or null
extern char* saved_permission_msg;    // the text of the last refusal (g_malloc), or null
extern GtkWidget* SessionStatusDlg;   // the session status window, or null
extern GtkStatusIcon* status_icon;    // the network-quality icon, or null
extern GdkPixbuf* Status_icon_pixbuf; // its current image
extern int bOpenAlready;              // a kill question is open
// Clients in the session, the owner included, and whether the session goes on for
// the others when the owner suspends it.
extern std::atomic<int> nNumberOfDesktops;
extern std::atomic<int> fShareSuspended;

// Rebuilds pszHostAndDisplay from the remembered host (up to its first ':') and the
// configured display number, and appTitle from it.
void rebuildAppTitle();

// ---- Handlers of the main window's custom signals --------------------------------------
void on_gui_quit(GtkWidget* window, EngineSignal record, gpointer data);
void on_session_close(GtkWidget* window, gpointer data);
void on_popup_message(GtkWidget* window, EngineSignal record, gpointer data);
void on_session_status(GtkWidget* window, EngineSignal record, gpointer data);
void on_network_status(GtkWidget* window, EngineSignal record, gpointer data);
void on_notify_dlg_destroyed(GtkWidget* window, guint response, gpointer box, gpointer data);

// Shows the network-quality icon, creating it on first use.
void on_NetworkStatus();
// "delete_event" of the main window and "activate" of "itmQuit": asks for the close.
gboolean on_delete_mainwnd(GtkWidget* widget, GdkEvent* event, gpointer data);
// Idle callback (data: the main window): destroys the window when it is still the
// main window, and clears MainWnd.
gboolean destroyMainWnd(gpointer data);
// Leaves the full-screen toolbar for the main window (shown unless the session sits
// in the notification area).
void switchGui(int mode);
// Hides the full-screen toolbar; set by the toolbar (null: there is none).
extern void (*switchGuiHideToolbar)();

// ---- The idle warning ------------------------------------------------------------------
// Opens the idle warning with its countdown (the pump's GUI_CONFIRM_IDLE).
void doConfirmationDialog();
// The countdown's one-second tick; TRUE while it goes on.
gboolean update_seconds_left(gpointer data);

namespace idlewarn {
extern int seconds_left;
extern int nAutoSuspendTimeout, nMaxIdleTime, nSessionLockTimeout;
extern int bLockTimeout;                  // the idle action is the lock: sticky for the process
extern char msg[256];                     // the formatted warning text
extern guint confirmation_idle_timeout_id;  // the running countdown, 0 when none
// The warning box of the running countdown and its message label (weak: null once
// destroyed).
GtkWidget* box();
GtkWidget* label();
// Stops the countdown and forgets the warning (end of the session, tests); the
// lock decision is kept.
void reset();
}  // namespace idlewarn

// Fills the main window's handler table with the handlers above.
void sessionEventsInstall();

// Test seams: how the process ends for the final message codes (normally: flush the
// output and the log, then _exit), and the path of the network-quality image last set.
void sessionEventsSetExitForTest(void (*exitProc)(int status));
const char* sessionEventsStatusIconImage();
