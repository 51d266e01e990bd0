/*
 * Builds the GTK side of one remote window and takes it down again. RealizeWindow applies the
 * recorded geometry, connects the input handlers with the controller as user data, and makes the
 * backing surface once the widgets are shown. From then on each draw copies that surface to the
 * screen, so a redraw needs nothing from the engine. Teardown runs through on_destroy_window,
 * which drops the surface and widgets, then the registry entry, and deletes the controller last.
 */
#include "gui/xwindow_controller.h"

#include "engine/cfg_lookup.h"
#include "gui/gui_state.h"
#include "gui/qor_object.h"
#include "gui/watermark.h"
#include "gui/window_api.h"
#include "gui/xwindow_events.h"

int XWindowController::showwatermark = 0;

XWindowController::~XWindowController() {
    if (window) {
        GtkWidget* w = window;
        window = nullptr;
        gtk_widget_destroy(w);
    }
}

GtkWindow* XWindowController::GetWindow() { return window ? GTK_WINDOW(window) : nullptr; }

// Only records the origin; the GTK window moves there when RealizeWindow runs.
void XWindowController::SetCoordinate(int x, int y) {
    frameXOrigin = x;
    frameYOrigin = y;
}

void XWindowController::SetContentMaxSize(int w, int h) {
    contentMaxWidth = w;
    contentMaxHeight = h;
}

void XWindowController::SetContentMinSize(int w, int h) {
    contentMinWidth = w;
    contentMinHeight = h;
}

void XWindowController::RealizeWindow() {
    if (!window) return;
    gtk_widget_add_events(window, GDK_STRUCTURE_MASK);
    if (frameWidth > 0 && frameHeight > 0) gtk_window_resize(GTK_WINDOW(window), frameWidth, frameHeight);
    gtk_window_move(GTK_WINDOW(window), frameXOrigin, frameYOrigin);

    canvas = gtk_drawing_area_new();
    gtk_container_add(GTK_CONTAINER(window), canvas);
    g_signal_connect(canvas, "draw", G_CALLBACK(on_window_draw), this);
    // The event mask has to be set before the widget is realized, which gtk_widget_show_all does
    // below.
    gtk_widget_set_events(canvas, GDK_POINTER_MOTION_MASK | GDK_POINTER_MOTION_HINT_MASK | GDK_BUTTON_PRESS_MASK |
                                      GDK_BUTTON_RELEASE_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_SCROLL_MASK);
    {
        const GuiCfgTree cfg = guiCfgRoot();
        if (CfgGetInt(cfg.get(), "MouseWheelHandling", 1) != 0)
            g_signal_connect(canvas, "scroll-event", G_CALLBACK(on_scroll), this);
    }
    g_signal_connect(canvas, "leave-notify-event", G_CALLBACK(on_leave), this);
    g_signal_connect(canvas, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(canvas, "button-release-event", G_CALLBACK(on_button_release), this);
    g_signal_connect(canvas, "motion-notify-event", G_CALLBACK(on_motion), this);

    gtk_widget_show_all(window);
    gtk_widget_set_app_paintable(canvas, TRUE);

    if (GdkWindow* gw = gtk_widget_get_window(canvas)) {
        // A side not yet known counts as 1, so a 0 x 300 frame gets a 1 x 300 surface.
        const int w = frameWidth > 0 ? frameWidth : 1, h = frameHeight > 0 ? frameHeight : 1;
        cairo_surface_t* s = gdk_window_create_similar_surface(gw, CAIRO_CONTENT_COLOR, w, h);
        if (s && cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
            surface = s;
        } else if (s) {
            // Cairo reports failure through an error surface that still has to be released;
            // `surface` then stays null and on_window_draw skips the painting.
            cairo_surface_destroy(s);
        }
    }
    qorgtkSetDefaultCursorOnRoot();
}

gboolean on_window_draw(GtkWidget*, cairo_t* cr, gpointer data) {
    auto* c = static_cast<XWindowController*>(data);
    g_return_val_if_fail(c, FALSE);
    if (c->surface) {
        cairo_set_source_surface(cr, c->surface, 0, 0);
        cairo_paint(cr);
    }
    if (XWindowController::showwatermark) DrawWatermark(cr, c);
    return FALSE;
}

void on_destroy_window(GtkWidget*, gpointer data) {
    auto* c = static_cast<XWindowController*>(data);
    g_return_if_fail(c);
    if (c->surface) {
        cairo_surface_destroy(c->surface);
        c->surface = nullptr;
    }
    if (c->canvas) {
        GtkWidget* w = c->canvas;
        c->canvas = nullptr;
        gtk_widget_destroy(w);
    }
    if (c->scrolled_window) {
        GtkWidget* w = c->scrolled_window;
        c->scrolled_window = nullptr;
        gtk_widget_destroy(w);
    }
    c->window = nullptr;  // on its way: the controller must not destroy it again
    if (QORObject* o = qorObjectIfAny()) {
        o->lock();
        auto it = o->xwinMap.find(c->idXWindow);
        // An entry that by now holds another controller under the same id is left alone. Erasing
        // under the lock before the delete keeps lookups made under it from finding a freed
        // controller.
        if (it != o->xwinMap.end() && it->second == c) o->xwinMap.erase(it);
        o->unlock();
    }
    delete c;
}
