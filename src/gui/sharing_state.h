// The sharing state of the session as the main window shows it, and the questions of
// a shared session.  The engine reports the sharing state, the input token of this
// client and the name of the token's holder; the title computation turns them into
// the marks of the main window's title, the tray icon's tooltip and the full-screen
// toolbar's title ("[In Control - ann] ...", "[Paused] ..."), tells a participant when
// control comes or goes, and lets the software cursor follow the token.  The server's
// questions (may an administrator shadow the session, may a user join it, should a
// hung application be killed, should a mismatched session start anyway) are asked
// here; the answers of the modeless ones arrive in the notification-dialog code.
//
// Threads: GUI thread only.  The title computation holds the connection's read lock
// while it builds the session title and queues its requests.
#pragma once

#include <gtk/gtk.h>

#include "engine/signals.h"

// ---- State of the sharing marks ----------------------------------------------------------
namespace sharestate {
// The input token of this client: 0 or 1 in control, 2 view only, 4 collaborative;
// other values show no state word.
extern int token;
// The name of the user who holds the token (malloc), or null.
extern char* token_owner;
// The token at the previous title update, and whether no update has happened yet.
extern int oldCode;
extern int firstTime;
// Forgets token, owner and the update history (end of the process, tests).
void reset();
}  // namespace sharestate

// The full-screen toolbar's title, its undecorated copy (both cut at 255 characters)
// and its title label (null while there is no toolbar).  The toolbar fills
// fsTitleSaved and the label; the title computation writes fsTitle and the label.
extern char fsTitle[256];
extern char fsTitleSaved[256];
extern GtkWidget* fsLabelHost;

// ---- Handlers of the main window's custom signals ----------------------------------------
// Each takes the main window, the engine's record and &mainData.
void on_gui_token(GtkWidget* window, EngineSignal record, gpointer data);
// Takes the record's owner name over (the record no longer holds it afterwards).
void on_gui_token_owner(GtkWidget* window, EngineSignal record, gpointer data);
void on_gui_sharing_status(GtkWidget* window, EngineSignal record, gpointer data);
void on_join_shadow_confirm(GtkWidget* window, EngineSignal record, gpointer data);
void on_join_shared_confirm(GtkWidget* window, EngineSignal record, gpointer data);
void on_killwindow_confirm(GtkWidget* window, EngineSignal record, gpointer data);
void on_session_confirm(GtkWidget* window, EngineSignal record, gpointer data);

// Recomputes the titles of the main window, the tray icon and the full-screen toolbar
// from the sharing state, and queues the title and software-cursor requests.
void CheckSetInControlAndPausedTitle();

// ---- What the proxy build adds ---------------------------------------------------------
// The proxy build installs these before the session starts; null entries do nothing.
struct SharingProxyHooks {
    // The record's participant flag of every token and sharing-state update.
    void (*keepParticipantFlag)(unsigned slave);
    // Whether this client may give input to the host windows, as the title
    // computation decides it from the token and the sharing state.
    void (*setInputControl)(int enabled);
};
extern SharingProxyHooks sharingProxyHooks;

// Fills the sharing and question slots of the main window's handler table.
void sharingStateInstall();
