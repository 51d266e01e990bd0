// The suspend description dialog: asks for a description of the session before the
// owner suspends it, and tells the owner how many other participants the suspension
// affects.  Modeless: its answer (DLG_RET_SUSPEND or DLG_RET_CANCEL) reaches the parent
// through the parent's "notify_dlg_destroyed" signal.
//
// Threads: GUI thread only.
#pragma once

#include <gtk/gtk.h>

// Builds the dialog over the parent (the main window, may be null) without showing
// it; null while one is open.
GtkWidget* AskSuspendDescription(GtkWidget* parent);
// The open dialog, or null.
GtkWidget* suspendDescriptionDlg();
