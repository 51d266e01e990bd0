// The bridge between the session's selection and the local PRIMARY and CLIPBOARD
// selections.
//
// Session to local: when the engine has stored the server's selection it calls
// copyDataToDesktop on its own thread.  That copies the held bytes there (the store is
// the engine thread's) and posts the offer to the GUI thread, which takes the local
// selection and answers every local request from its own copy; no GTK call and no
// shared buffer cross the threads.
//
// Local to session: one pair of owner-change handlers for the whole process (not one
// per window) asks a new local owner for its targets and sends PRIMARY text (paste
// type 1) and CLIPBOARD images as PNG (paste type 5) through the session calls.
//
// GUI thread unless stated.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <cstdint>
#include <string>

// The local selection whose owner changed last: 0 PRIMARY, 1 CLIPBOARD.
extern int current_sel_buffer;
// 1 from the moment the client takes a local selection for the session's data until
// the one-second timer clears it; owner changes are ignored meanwhile.
extern int got_data_from_proxy;
// Length of the last local image sent to the server; the same timer clears it.
extern int image_sent_lenght;

// What the session's selection formats are offered as; false for a format outside
// the table (nothing is offered).  `clipboard`: CLIPBOARD, else PRIMARY.
struct SelectionOffer {
    bool clipboard;
    const char* target;
    guint info;
};
bool selectionOfferFor(int format, SelectionOffer* offer);


// Engine thread (any thread): offers the held selection of this format locally.
void copyDataToDesktop(int format);

// Connects the owner-change handlers of PRIMARY and CLIPBOARD on the default display
// (once per process; later calls do nothing).  Every window controller calls it when
// it is created.
void clipboardConnectOwnerChange();

// The GTK callbacks.
void on_get_data(GtkClipboard* clipboard, GtkSelectionData* selection_data, guint info, gpointer user_data);
void on_clear_data(GtkClipboard* clipboard, gpointer user_data);
void on_primary_changed(GtkClipboard* clipboard, GdkEventOwnerChange* event, gpointer user_data);
void on_clipboard_changed(GtkClipboard* clipboard, GdkEventOwnerChange* event, gpointer user_data);
void targets_received_callback(GtkClipboard* clipboard, GdkAtom* targets, gint n_targets, gpointer user_data);
void on_contents_received(GtkClipboard* clipboard, GtkSelectionData* selection_data, gpointer user_data);
gboolean timeout_callback(gpointer user_data);
