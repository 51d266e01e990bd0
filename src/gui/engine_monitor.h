// The engine signal pump: the GUI thread's consumer of the engine-to-GUI queue.  A
// 100 ms GLib timeout (registered by the client main) drains the queue at every tick
// while the main window exists and carries out each record by its code: it emits the
// session signals on the main window, keeps the GUI's configuration copy and the
// owner, host-name and flag state, runs the GUI half of the trace-file and server-log
// downloads, and calls into the dialogs.  Each record is freed when its case ends.
#pragma once

#include <gtk/gtk.h>

#include "engine/signals.h"

// The timeout callback: drains the queue when MainWnd exists; always TRUE. Records
// that may open a blocking box or chooser (messages, the trace file's name) are
// carried out from an idle instead, so that the pump keeps running while the box is
// open.
gboolean engine_monitor(gpointer client_data);

// The pump's wake-up beside its 100 ms heartbeat: once installed, a record queued onto
// an empty engine-to-GUI queue (from any thread) adds one idle of default priority to
// the GUI's main context that runs a pass of the pump, so the record is carried out at
// the next turn of the main loop instead of at the next tick.  At most one such idle
// is pending at a time; a pass that is already running (a nested loop of a box it
// opened) is not entered again.  Removing it leaves the heartbeat alone.
void engineMonitorInstallWakeup();
void engineMonitorRemoveWakeup();

// Carries out one record and frees it (what a tick does with each record).
void engineMonitorDispatch(EngineSignal s);

// Test seam: replaces the modal save chooser of a trace file.  The function gets the
// parent, the title, the folder and the proposed name and returns the chosen path
// (g_malloc, freed by the caller) or null for any answer but accept.  Null restores
// the GTK file chooser.
typedef char* (*SaveChooserProc)(GtkWindow* parent, const char* title, const char* folder, const char* name);
void engineMonitorSetSaveChooser(SaveChooserProc proc);
