// The root window of single-window mode: the whole remote desktop in one GTK window,
// its drawing area inside a scrolled window that always shows both scroll bars.  Its
// size and limits come from the root sizes and the scale mode, and its close button
// asks to close the session.  In multiple-window mode the controller is built and
// registered, but never realised.  GUI thread.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>

#include "gui/xwindow_controller.h"

class XRootWindowController : public XWindowController {
public:
    ~XRootWindowController() override;
    // The scrolled window, the viewport and the drawing area; shows the window.
    void RealizeWindow() override;

    GdkPoint curScrollOrigin = {0, 0};
    GdkRectangle visibleFrame = {0, 0, 0, 0};
    GdkRectangle unzoomedFrame = {0, 0, 0, 0};
    int zoomedBeforeMove = 0;

    // A move or a resize of the root window, told to the engine; in dynamic scaling
    // the backing surface follows the window.
    static gboolean configure_callback(GtkWidget* widget, GdkEventConfigure* event, gpointer controller);
    // The close button: asks the main window to close the session; the window stays.
    static gboolean on_delete_window(GtkWidget* widget, GdkEvent* event, gpointer controller);
    static gboolean on_enter_notify(GtkWidget* widget, GdkEventCrossing* event, gpointer controller);
};

// Builds, sizes, places and registers the root controller of remote window wid;
// realises it when "MultipleWindowMode" is present and 0.
void qorgtkCreateRootWindow(uint64_t wid, int x, int y, int width, int height);
