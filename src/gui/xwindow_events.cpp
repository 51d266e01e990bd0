#include "gui/xwindow_events.h"

#include <X11/Xlib.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <cstdint>
#include <cstring>

#include "engine/cfg_lookup.h"
#include "engine/notify.h"
#include "engine/session_calls.h"
#include "gui/gui_state.h"
#include "gui/qor_object.h"
#include "gui/root_size.h"
#include "gui/window_api.h"
#include "gui/xwindow_controller.h"

namespace {

bool singleWindowMode() { return engineIsMultipleWindowMode() == 0; }

bool onWayland(GtkWidget* widget) {
#ifdef GDK_WINDOWING_WAYLAND
    return GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(widget));
#else
    (void)widget;
    return false;
#endif
}

// Whether a window manager has put the X window into a frame of its own (its parent
// is not the root window).  Not a framed window when it cannot be asked.
bool insideFrame(GtkWidget* window) {
    GdkWindow* gw = gtk_widget_get_window(window);
    if (!gw || !GDK_IS_X11_WINDOW(gw)) return false;
    GdkDisplay* display = gdk_window_get_display(gw);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    gdk_x11_display_error_trap_push(display);
    const Status ok = XQueryTree(GDK_WINDOW_XDISPLAY(gw), GDK_WINDOW_XID(gw), &root, &parent, &children, &count);
    gdk_x11_display_error_trap_pop_ignored(display);
    if (children) XFree(children);
    return ok && parent != root;
}

// Whether the event's position is to be passed over: the window is mapped and framed,
// and the window manager has not yet told where it placed it.  Its synthetic configure
// event (what a window manager sends when it moves a framed window) tells it and ends
// the wait; a real event of a window still a child of the root has its true position.
bool placementPending(XWindowController* c, GtkWidget* window, const GdkEventConfigure* event) {
    if (!c->awaitingPlacement) return false;
    if (event->send_event) {
        c->awaitingPlacement = 0;
        return false;
    }
    return insideFrame(window);
}

// The single-window scale (1 when not known).
double swmScale() {
    const double s = qorgtkGetRootSize().SWMscale;
    return s > 0 ? s : 1.0;
}

void notifyWindow(SignalType type, uint64_t wid) {
    EngineNotify n;
    memset(&n, 0, sizeof n);
    n.type = type;
    n.u.handle = static_cast<uint32_t>(wid);
    engine_notify(&n);
}

void notifyGeometry(SignalType type, uint64_t wid, int x, int y, int width, int height) {
    EngineNotify n;
    memset(&n, 0, sizeof n);
    n.type = type;
    n.u.geometry.code = static_cast<int>(static_cast<uint32_t>(wid));
    n.u.geometry.x = x;
    n.u.geometry.y = y;
    n.u.geometry.width = width;
    n.u.geometry.height = height;
    engine_notify(&n);
}

// A pointer position as the engine takes it: the event's window coordinates in
// single-window mode, its screen coordinates otherwise, truncated to an integer.
void pointerPosition(double x, double y, double xRoot, double yRoot, int* px, int* py) {
    if (singleWindowMode()) {
        *px = static_cast<int>(x);
        *py = static_cast<int>(y);
    } else {
        *px = static_cast<int>(xRoot);
        *py = static_cast<int>(yRoot);
    }
}

// The engine's input entries carry 16-bit signed coordinates.
int to16(int v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

}  // namespace

// The GTK queries run outside the registry lock; the fields the engine thread reads
// are written under it.
void cacheEverything(XWindowController* c) {
    if (!c->window) return;
    const int contentW = c->canvas ? gtk_widget_get_allocated_width(c->canvas) : 0;
    const int contentH = c->canvas ? gtk_widget_get_allocated_height(c->canvas) : 0;
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(GTK_WINDOW(c->window), &x, &y);
    gtk_window_get_size(GTK_WINDOW(c->window), &w, &h);
    GdkRectangle extents = {0, 0, 0, 0};
    GdkWindow* gw = gtk_widget_get_window(c->window);
    if (gw) gdk_window_get_frame_extents(gw, &extents);
    double scale = 1.0;
    const bool single = singleWindowMode();
    if (single) scale = swmScale();  // takes the registry lock itself

    QORLock lock;
    c->contentWidth = contentW;
    c->contentHeight = contentH;
    c->frameXOrigin = x;
    c->frameYOrigin = y;
    c->frameWidth = w;
    c->frameHeight = h;
    if (single) {
        c->contentWidth = static_cast<int>(c->contentWidth * scale);
        c->contentHeight = static_cast<int>(c->contentHeight * scale);
        c->frameWidth = static_cast<int>(c->frameWidth * scale);
        c->frameHeight = static_cast<int>(c->frameHeight * scale);
    }
    if (gw) {
        c->captionHeight = extents.height - c->frameHeight;
        c->windowBorder = extents.width - c->frameWidth;
    }
}

void setOrigin(XWindowController* c, int x, int y) {
    QORLock lock;
    c->frameXOrigin = x;
    c->frameYOrigin = y;
}

// A new backing surface of width x height that keeps the old pixels in its top-left
// part; the old one stays when the new one cannot be made.
void resizeSurface(XWindowController* c, int width, int height) {
    if (!c->surface || width <= 0 || height <= 0) return;
    GdkWindow* gw = c->canvas ? gtk_widget_get_window(c->canvas) : nullptr;
    cairo_surface_t* s = gw ? gdk_window_create_similar_surface(gw, CAIRO_CONTENT_COLOR, width, height)
                            : cairo_surface_create_similar(c->surface, CAIRO_CONTENT_COLOR, width, height);
    if (!s || cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        if (s) cairo_surface_destroy(s);
        return;
    }
    cairo_t* cr = cairo_create(s);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, c->surface, 0, 0);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(c->surface);
    c->surface = s;
    if (c->canvas) gtk_widget_queue_draw_area(c->canvas, 0, 0, c->frameWidth, c->frameHeight);
}


// Each handler gets its controller as user data; without it (or its window) GLib's
// critical warning names the missing part and the event goes on to GTK.
#define XWIN_CONTROLLER(data, ret)                                              \
    auto* xwinController = static_cast<XWindowController*>(data);               \
    GtkWidget* window = xwinController ? xwinController->window : nullptr;      \
    g_return_val_if_fail(xwinController && window, ret)

gboolean on_delete_window(GtkWidget*, GdkEvent*, gpointer data) {
    XWIN_CONTROLLER(data, TRUE);
    (void)window;
    EngineNotify n;
    memset(&n, 0, sizeof n);
    n.type = GUI_CLOSE_WINDOW;
    n.u.closeWindow.choice = static_cast<int>(static_cast<uint32_t>(xwinController->idXWindow));
    engine_notify(&n);
    // The window stays until the engine destroys it.
    return TRUE;
}

gboolean configure_callback(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    XWIN_CONTROLLER(data, FALSE);
    XWindowController* c = xwinController;
    if (!event) return FALSE;
    int x = event->x, y = event->y, width = event->width, height = event->height;
    bool pending = false;
    if (onWayland(window)) {
        // Wayland tells a client neither its position nor, in this event, the size
        // GTK settles on: GTK's own idea of both is taken.
        gtk_window_get_position(GTK_WINDOW(window), &x, &y);
        gtk_window_get_size(GTK_WINDOW(window), &width, &height);
    } else if ((pending = placementPending(c, window, event))) {
        // The origin recorded before (the server's) stands; cacheEverything's reading
        // of the position is as passing as the event's.
        x = c->frameXOrigin;
        y = c->frameYOrigin;
    }

    if (width == c->frameWidth && height == c->frameHeight) {
        cacheEverything(c);
        if (!noResizeNotify && !pending) notifyGeometry(GUI_WINDOW_MOVED, c->idXWindow, x, y, width, height);
        setOrigin(c, x, y);
        return FALSE;
    }

    cacheEverything(c);
    if (noResizeNotify) {
        if (pending) setOrigin(c, x, y);
        return FALSE;
    }
    const bool single = singleWindowMode();
    if (single) {
        const double scale = swmScale();
        notifyGeometry(GUI_WINDOW_RESIZED, c->idXWindow, x, y, static_cast<int>(width * scale),
                       static_cast<int>(height * scale));
        int minimumSize, widthLimit, heightLimit;
        {
            const GuiCfgTree cfg = guiCfgRoot();
            minimumSize = CfgGetInt(cfg.get(), "MinimumSize", 1);
            widthLimit = CfgGetInt(cfg.get(), "WidthLimit", 800);
            heightLimit = CfgGetInt(cfg.get(), "HeightLimit", 600);
        }
        if (scaling_mode.load() != sm_dynamic || minimumSize == 0) return FALSE;
        // The dynamically scaled root keeps a floor of size.
        GtkAllocation a;
        gtk_widget_get_allocation(window, &a);
        if (a.width < widthLimit / scale || a.height < heightLimit / scale) {
            int w = 0, h = 0;
            gtk_window_get_size(GTK_WINDOW(window), &w, &h);
            width = static_cast<int>(w / scale);
            height = static_cast<int>(h / scale);
            gtk_window_resize(GTK_WINDOW(window), width > 0 ? width : 1, height > 0 ? height : 1);
        }
    } else {
        notifyGeometry(GUI_WINDOW_RESIZED, c->idXWindow, x, y, width, height);
    }

    {
        QORLock lock;
        c->frameWidth = width;
        c->frameHeight = height;
    }
    resizeSurface(c, width, height);
    setOrigin(c, x, y);
    return FALSE;
}

void on_map_window(GtkWidget*, gpointer data) {
    auto* c = static_cast<XWindowController*>(data);
    g_return_if_fail(c);
    c->awaitingPlacement = 1;
}

gboolean window_state_event_cb(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    XWIN_CONTROLLER(data, FALSE);
    XWindowController* c = xwinController;
    if (!event || event->type != GDK_WINDOW_STATE) return FALSE;
    const GdkWindowState changed = event->changed_mask, now = event->new_window_state;

    if (changed & GDK_WINDOW_STATE_ICONIFIED) {
        cacheEverything(c);
        c->minimized = (now & GDK_WINDOW_STATE_ICONIFIED) ? 1 : 0;
        notifyWindow(c->minimized ? GUI_WINDOW_MINIMIZED : GUI_WINDOW_DEMINIMIZED, c->idXWindow);
    }
    if (changed & GDK_WINDOW_STATE_FULLSCREEN) {
        cacheEverything(c);
        const int full = (now & GDK_WINDOW_STATE_FULLSCREEN) ? 1 : 0;
        bInFullScreen = full;
        {
            QORLock lock;
            c->fullscreen = full;
        }
        notifyWindow(full ? GUI_WINDOW_ENTERED_FULLSCREEN : GUI_WINDOW_EXITED_FULLSCREEN, c->idXWindow);
        if (!full && singleWindowMode() && c->scrolled_window && GTK_IS_SCROLLED_WINDOW(c->scrolled_window)) {
            GtkScrolledWindow* sw = GTK_SCROLLED_WINDOW(c->scrolled_window);
            gtk_adjustment_set_value(gtk_scrolled_window_get_hadjustment(sw), 0);
            gtk_adjustment_set_value(gtk_scrolled_window_get_vadjustment(sw), 0);
        }
    }
    if (changed & GDK_WINDOW_STATE_FOCUSED) {
        cacheEverything(c);
        if (!(now & GDK_WINDOW_STATE_FOCUSED)) {
            notifyWindow(GUI_COPY_X_SEL, 0);
            c->focused = 0;
        } else {
            if (!c->minimized) notifyWindow(GUI_WINDOW_GOT_FOCUS, c->idXWindow);
            bool activeIsOurs = false;
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            GdkWindow* active = gdk_screen_get_active_window(gtk_widget_get_screen(window));
            G_GNUC_END_IGNORE_DEPRECATIONS
            if (active) {
                for (const auto& e : GetQORObject()->xwinMap)
                    if (e.second && e.second->idXWindow != 0 && e.second->window &&
                        gtk_widget_get_window(e.second->window) == active)
                        activeIsOurs = true;
                g_object_unref(active);
            }
            if (!activeIsOurs) c->focused = 1;
        }
    }
    return FALSE;
}

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
    XWIN_CONTROLLER(data, FALSE);
    (void)window;
    if (!event || event->hardware_keycode == 0) return FALSE;
    if (guiSessionCalls.engineSendKeyPress)
        guiSessionCalls.engineSendKeyPress(event->hardware_keycode, -1, -1, static_cast<int>(event->state & 0xFFFF));
    return FALSE;
}

gboolean on_key_release(GtkWidget*, GdkEventKey* event, gpointer data) {
    XWIN_CONTROLLER(data, FALSE);
    (void)window;
    if (!event || event->hardware_keycode == 0) return FALSE;
    if (guiSessionCalls.engineSendKeyRelease)
        guiSessionCalls.engineSendKeyRelease(event->hardware_keycode, -1, -1,
                                             static_cast<int>(event->state & 0xFFFF));
    return FALSE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    XWIN_CONTROLLER(data, FALSE);
    (void)window;
    // GDK follows the second and third press of a quick series with an extra
    // GDK_2BUTTON_PRESS / GDK_3BUTTON_PRESS that has no release of its own: only the
    // plain presses go to the session, so every press sent has its release.
    if (!event || event->type != GDK_BUTTON_PRESS) return FALSE;
    int x, y;
    pointerPosition(event->x, event->y, event->x_root, event->y_root, &x, &y);
    if (guiSessionCalls.engineSendButtonPress)
        guiSessionCalls.engineSendButtonPress(static_cast<uint8_t>(event->button), to16(x), to16(y));
    return FALSE;
}

gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
    XWIN_CONTROLLER(data, FALSE);
    (void)window;
    if (!event || xwinController->mouseEventMonitor == 1) return FALSE;
    int x, y;
    pointerPosition(event->x, event->y, event->x_root, event->y_root, &x, &y);
    if (guiSessionCalls.engineSendButtonRelease)
        guiSessionCalls.engineSendButtonRelease(static_cast<uint8_t>(event->button), to16(x), to16(y));
    return FALSE;
}

gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
    XWIN_CONTROLLER(data, FALSE);
    (void)window;
    if (!event) return FALSE;
    int x, y;
    pointerPosition(event->x, event->y, event->x_root, event->y_root, &x, &y);
    if (guiSessionCalls.KpzDoMouseMove) guiSessionCalls.KpzDoMouseMove(x, y);
    if (guiSessionCalls.engineSendMouseMove) guiSessionCalls.engineSendMouseMove(to16(x), to16(y));
    // The drawing area asks for motion hints: the next motion event comes once this one
    // has been taken.
    gdk_event_request_motions(event);
    return FALSE;
}

gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
    XWIN_CONTROLLER(data, TRUE);
    (void)window;
    if (!event) return TRUE;
    int button;
    switch (event->direction) {
    case GDK_SCROLL_DOWN: button = 5; break;
    case GDK_SCROLL_UP: case GDK_SCROLL_LEFT: case GDK_SCROLL_RIGHT: button = 4; break;
    default: return TRUE;  // smooth scrolling sends nothing
    }
    int x, y;
    pointerPosition(event->x, event->y, event->x_root, event->y_root, &x, &y);
    if (guiSessionCalls.engineSendButtonPress) guiSessionCalls.engineSendButtonPress(button, to16(x), to16(y));
    if (guiSessionCalls.engineSendButtonRelease) guiSessionCalls.engineSendButtonRelease(button, to16(x), to16(y));
    return TRUE;
}

gboolean on_leave(GtkWidget*, GdkEventCrossing*, gpointer data) {
    auto* xwinController = static_cast<XWindowController*>(data);
    g_return_val_if_fail(xwinController, FALSE);
    // Outside the session's windows the local pointer shape is the plain arrow again.
    qorgtkSetDefaultCursorOnRoot();
    return FALSE;
}

gboolean on_enter_notify(GtkWidget*, GdkEventCrossing*, gpointer data) {
    auto* xwinController = static_cast<XWindowController*>(data);
    g_return_val_if_fail(xwinController, FALSE);
    return FALSE;
}
