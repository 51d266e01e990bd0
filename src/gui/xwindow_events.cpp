#include "gui/xwindow_events.h"

// What these handlers send to the engine comes with the window-event and input layer
// of the session window; until then each one lets GTK go on, and a close request
// leaves the window open (the engine destroys it).

gboolean window_state_event_cb(GtkWidget*, GdkEventWindowState*, gpointer) { return FALSE; }
gboolean configure_callback(GtkWidget*, GdkEventConfigure*, gpointer) { return FALSE; }
gboolean on_key_press(GtkWidget*, GdkEventKey*, gpointer) { return FALSE; }
gboolean on_key_release(GtkWidget*, GdkEventKey*, gpointer) { return FALSE; }
gboolean on_delete_window(GtkWidget*, GdkEvent*, gpointer) { return TRUE; }
gboolean on_enter_notify(GtkWidget*, GdkEventCrossing*, gpointer) { return FALSE; }
gboolean on_scroll(GtkWidget*, GdkEventScroll*, gpointer) { return TRUE; }
gboolean on_leave(GtkWidget*, GdkEventCrossing*, gpointer) { return FALSE; }
gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer) { return FALSE; }
gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer) { return FALSE; }
gboolean on_motion(GtkWidget*, GdkEventMotion*, gpointer) { return FALSE; }
