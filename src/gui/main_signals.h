// The custom signals of the main window's type, through which the pump hands session
// events to the main window's handlers (run-last, action, no return value).  The
// handlers get the signal record (an EngineSignal, readable only during the
// emission) and the main window's data record as user data; "session_close" has no
// parameter, "show_xdmcp" passes the host text, and "notify_dlg_destroyed" (emitted
// by the message boxes) passes the answer and the box.
#pragma once

#include <glib-object.h>

// Creates the fourteen signals on the type (once: a signal that exists is kept).
void mainWndRegisterSignals(GType type);

// The signal names, in the order above ("gui_quit" first, "notify_dlg_destroyed"
// last).
extern const char* const kMainWndSignals[14];
