// The controller of the GTK window that shows one remote top-level window: it owns
// the window, its drawing area and the backing surface that holds the window's pixels
// as the engine painted them.  Created by qorgtkCreateWindow, registered in the window
// registry under its remote id, and released when its GTK window is destroyed
// (on_destroy_window).  GUI thread only, except the fields the engine thread reads
// under the registry lock (the recorded geometry and `fullscreen`).
#pragma once

#include <gtk/gtk.h>

#include <cstdint>

class XWindowController {
public:
    XWindowController() = default;
    XWindowController(const XWindowController&) = delete;
    XWindowController& operator=(const XWindowController&) = delete;

    // Destroys the GTK window when there still is one.
    virtual ~XWindowController();
    virtual GtkWindow* GetWindow();
    virtual void SetCoordinate(int x, int y);
    virtual void SetContentMaxSize(int w, int h);
    virtual void SetContentMinSize(int w, int h);
    // Builds the drawing area and the backing surface and shows the window.
    virtual void RealizeWindow();

    uint64_t idXWindow = 0;
    GtkWidget* scrolled_window = nullptr;  // the root controller's scrolled container
    GdkRectangle oldFrame = {0, 0, 0, 0};
    int liveResizing = 0, checkingIsZoomed = 0, orderOutAlready = 0;
    int captionHeight = 0;  // what the frame adds in height
    int windowBorder = 0;   // what the frame adds in width
    int frameXOrigin = 0, frameYOrigin = 0, frameWidth = 0, frameHeight = 0;
    int contentWidth = 0, contentHeight = 0;
    GtkWindowType style = GTK_WINDOW_TOPLEVEL;
    int minimized = 0, fullscreen = 0, focused = 0;
    GtkWidget* window = nullptr;
    GtkWidget* canvas = nullptr;
    cairo_surface_t* surface = nullptr;  // colour only, frameWidth x frameHeight
    int contentMaxWidth = 0, contentMaxHeight = 0, contentMinWidth = 0, contentMinHeight = 0;
    int mouseEventMonitor = 0;  // 1: button releases are not forwarded
    // Mapped, and the window manager has not yet said where it placed the window: the
    // position the server gave stands (see configure_callback).
    int awaitingPlacement = 0;

    // The watermark is drawn (one setting for every window).
    static int showwatermark;
};

// "draw" of the drawing area: paints the backing surface, then the watermark when
// watermarks are shown.
gboolean on_window_draw(GtkWidget* widget, cairo_t* cr, gpointer controller);
// "destroy" of the window: releases the drawing resources, removes the registry
// entry and releases the controller.
void on_destroy_window(GtkWidget* widget, gpointer controller);
