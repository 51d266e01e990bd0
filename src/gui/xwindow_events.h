// The handlers of a remote top-level window's GTK events, connected with the
// controller as user data: the window's own events when the controller is created,
// the drawing area's when it is realised.  They turn the events into notifications
// and input for the engine.
#pragma once

#include <gtk/gtk.h>

class XWindowController;

// Records the window's geometry as GTK has it now: the drawing area's allocation, the
// window's position and size (sizes scaled by the single-window scale in
// single-window mode) and what the frame adds.  GUI thread; takes the registry lock.
void cacheEverything(XWindowController* controller);

// Records the frame's origin under the registry lock.
void setOrigin(XWindowController* c, int x, int y);
// Gives the controller a new backing surface of width x height that keeps the old
// pixels in its top-left part and asks for the area to be drawn again; the old surface
// stays when the new one cannot be made.
void resizeSurface(XWindowController* c, int width, int height);

gboolean window_state_event_cb(GtkWidget* widget, GdkEventWindowState* event, gpointer controller);
// A window manager frames a window that maps and then places the frame.  Until it
// says where it put the window (its synthetic configure event), the position GDK gives
// a real configure event of a framed window may be that of the frame not yet placed
// (0,0 under openbox): such a position is not taken, the server's stands.
gboolean configure_callback(GtkWidget* widget, GdkEventConfigure* event, gpointer controller);
// "map" of the window: from here until the window manager's word, configure events
// report no position of their own.
void on_map_window(GtkWidget* widget, gpointer controller);
gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer controller);
gboolean on_key_release(GtkWidget* widget, GdkEventKey* event, gpointer controller);
gboolean on_delete_window(GtkWidget* widget, GdkEvent* event, gpointer controller);
gboolean on_enter_notify(GtkWidget* widget, GdkEventCrossing* event, gpointer controller);
gboolean on_scroll(GtkWidget* widget, GdkEventScroll* event, gpointer controller);
gboolean on_leave(GtkWidget* widget, GdkEventCrossing* event, gpointer controller);
gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer controller);
gboolean on_button_release(GtkWidget* widget, GdkEventButton* event, gpointer controller);
gboolean on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer controller);
