// What every dialog window of the library does alike once it is built: the client
// icon, and after it is shown the window class (res_name "qorc", res_class "Quillo
// Dravel") by which window managers and the tests find it.
#pragma once

#include <gtk/gtk.h>

#include <initializer_list>
#include <utility>

// Gives the window the client icon.
void dlgSetClientIcon(GtkWindow* window);
// Stores the widgets on the window under their names, where the handlers look them
// up.
void dlgStoreWidgets(GtkWidget* window, std::initializer_list<std::pair<const char*, GtkWidget*>> widgets);
// Sets the window class of a shown window on an X11 display; in qorcx (always on X11)
// without asking the display back end.
void dlgSetWindowClass(GtkWidget* window);
