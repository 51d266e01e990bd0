// What every dialog window of the library does alike once it is built: the client
// icon, and after it is shown the window class (res_name "qorc", res_class "Quillo
// Dravel") by which window managers and the tests find it.
#pragma once

#include <gtk/gtk.h>

// Gives the window the client icon.
void dlgSetClientIcon(GtkWindow* window);
// Sets the window class of a shown window on an X11 display; in qorcx (always on X11)
// without asking the display back end.
void dlgSetWindowClass(GtkWidget* window);
