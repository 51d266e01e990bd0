// The About box's handlers (the box itself is the main window's): a click on it closes
// it, and so does Escape; other keys go on to the box's other handlers.
//
// Threads: GUI thread only.
#pragma once

#include <gtk/gtk.h>

void aboutBoxClicked(GtkWidget* about);
// TRUE when the key was taken (Escape closed the box).
gboolean aboutBoxKey(GtkWidget* about, unsigned keyval);
