// The entry dialog: a small modal dialog with a message and its icon, two labelled
// entries (the second hides its text) and one or two buttons, run in a nested GTK
// main loop until it is closed.  It serves the proxy credential prompt (an HTTP proxy
// answered 407) and the session-unlock prompt of the reconnect loop.
//
// The answer travels through the engine's username, password and bPrepareStr
// (engine/gui_calls.h): the caller creates both strings (with the initial texts)
// before RunEntryDlg and destroys them after reading; every edit of an entry is
// written into them.
//
// Threads: GUI thread only; the caller is blocked inside the nested loop.
#pragma once

#include <string>

// Builds and shows the dialog and returns once it has been destroyed.  messageType
// is a GtkMessageType; either button text may be null (not both); readOnly1 makes
// the first entry read-only (the unlock prompt) and keeps the title whole.
void RunEntryDlg(const char* title, const char* message, int messageType, const char* button1,
                 const char* button2, const char* label1, const char* label2, int readOnly1);

// The proxy credential prompt for the proxy named by its host and port text,
// pre-filled from the previous answer "user:password" (may be null).  Returns a new
// text (malloc) "user:password" that the caller wipes and frees, or null when the
// user cancelled or left a text empty.
char* getUsernameAndPassword(const char* proxy, const char* previous);

// The title the dialog shows for the given title (null: the client's fixed title).
// With an editable first entry the title is cut at its first dash.
std::string entryDlgTitle(const char* title, bool readOnly1);
