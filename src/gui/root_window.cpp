/*
 * Builds the top-level GTK window that shows the remote root, and keeps the engine informed of its
 * position and size. qorgtkCreateRootWindow creates the window and its controller, registers the
 * controller under the remote id and, in single-window mode, has RealizeWindow add the scrollable
 * canvas and its backing surface. From then on configure_callback turns GTK's geometry events into
 * engine notices and, in dynamic scaling, adapts frame, surface and canvas. Configuration is read
 * before the registry lock is taken and GTK sizing calls come after its release, because handlers
 * may take that lock themselves.
 */
#include "gui/root_window.h"

#include <cstring>

#include "engine/cfg_lookup.h"
#include "engine/desktop.h"
#include "engine/notify.h"
#include "foundation/log.h"
#include "foundation/window_records.h"
#include "gui/clipboard.h"
#include "gui/gui_state.h"
#include "gui/qor_object.h"
#include "gui/root_size.h"
#include "gui/window_api.h"
#include "gui/xwindow_events.h"

namespace {

// The local keeps the configuration tree alive for the whole look-up. Call this without the
// registry lock held.
int guiInt(const char* key, int def) {
    const GuiCfgTree cfg = guiCfgRoot();
    return CfgGetInt(cfg.get(), key, def);
}

bool singleWindowMode() { return engineIsMultipleWindowMode() == 0; }

// The scale is 0 until the root sizes have been computed; 1.0 then stands in, so callers can
// divide by it.
double swmScale(const RootSize& rs) { return rs.SWMscale > 0 ? rs.SWMscale : 1.0; }

// The GTK window's size for a root frame of w x h: divided by the integer part of
// the single-window scale and, in single-window mode without dynamic scaling, no
// larger than the single-window area.  The caller holds the registry lock.
void windowSizeLocked(const RootSize& rs, bool single, int w, int h, int* ow, int* oh) {
    // Only whole factors shrink the window: a scale of 1.5 leaves 1920x1080 as it is, while 2.5
    // divides by 2 and gives 960x540.
    int whole = static_cast<int>(swmScale(rs));
    if (whole < 1) whole = 1;
    w /= whole;
    h /= whole;
    // A maximum of 0 means that no area is known and sets no limit. With a maximum of 1920x1053, a
    // fixed root of 2560x1440 gets a 1920x1053 window and is scrolled.
    if (single && scaling_mode.load() != sm_dynamic) {
        if (rs.widthSingleMaxAllowed > 0 && w > rs.widthSingleMaxAllowed) w = rs.widthSingleMaxAllowed;
        if (rs.heightSingleMaxAllowed > 0 && h > rs.heightSingleMaxAllowed) h = rs.heightSingleMaxAllowed;
    }
    *ow = w > 0 ? w : 1;
    *oh = h > 0 ? h : 1;
}

void notifyGeometry(SignalType type, uint64_t wid, int x, int y, int width, int height) {
    EngineNotify n;
    memset(&n, 0, sizeof n);
    n.type = type;
    // Only the low 32 bits of the window id travel in the notice: 0x100000002 arrives as 2.
    n.u.geometry.code = static_cast<int>(static_cast<uint32_t>(wid));
    n.u.geometry.x = x;
    n.u.geometry.y = y;
    n.u.geometry.width = width;
    n.u.geometry.height = height;
    engine_notify(&n);
}

}  // namespace

XRootWindowController::~XRootWindowController() {
    if (window) {
        GtkWidget* w = window;
        // Cleared first because gtk_widget_destroy emits "destroy" synchronously, and
        // on_destroy_window would otherwise still find the pointer set.
        window = nullptr;
        gtk_widget_destroy(w);
    }
}

// Needs the window and the frame fields to be set already. It adds the scrolled window, canvas and
// surface, and shows the result; a call without a window does nothing.
void XRootWindowController::RealizeWindow() {
    if (!window) return;
    const bool single = singleWindowMode();
    int w, h, xOffset, yOffset;
    {
        // Copies what is needed and releases the lock before the GTK calls below, whose handlers
        // may take it.
        QORLock lock;
        windowSizeLocked(rootSize, single, frameWidth, frameHeight, &w, &h);
        xOffset = rootSize.xOffset;
        yOffset = rootSize.yOffset;
    }
    gtk_widget_add_events(window, GDK_STRUCTURE_MASK);
    // The same size limit and placement in the single-window area as at creation.
    gtk_window_resize(GTK_WINDOW(window), w, h);
    gtk_window_move(GTK_WINDOW(window), frameXOrigin + xOffset, frameYOrigin + yOffset);

    scrolled_window = gtk_scrolled_window_new(nullptr, nullptr);
    // A bar shows only when the window is smaller than the root in its direction; a
    // shown bar takes its room, not only while the pointer is near.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled_window), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(scrolled_window), FALSE);
    gtk_container_add(GTK_CONTAINER(window), scrolled_window);
    canvas = gtk_drawing_area_new();
    // The drawing area asks for the whole root, so that the part beyond the window can
    // be scrolled to.  The scrolled window puts a viewport around it.
    gtk_widget_set_size_request(canvas, frameWidth > 0 ? frameWidth : 1, frameHeight > 0 ? frameHeight : 1);
    gtk_container_add(GTK_CONTAINER(scrolled_window), canvas);

    g_signal_connect(canvas, "draw", G_CALLBACK(on_window_draw), this);
    // The event mask has to be set before the canvas is realized, which happens in
    // gtk_widget_show_all.
    gtk_widget_set_events(canvas, GDK_POINTER_MOTION_MASK | GDK_POINTER_MOTION_HINT_MASK | GDK_BUTTON_PRESS_MASK |
                                      GDK_BUTTON_RELEASE_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_SCROLL_MASK);
    // With the setting at 0 no handler is connected here, and the scroll event passes on to the
    // scrolled window.
    if (guiInt("MouseWheelHandling", 1) != 0) g_signal_connect(canvas, "scroll-event", G_CALLBACK(on_scroll), this);
    g_signal_connect(canvas, "leave-notify-event", G_CALLBACK(on_leave), this);
    g_signal_connect(canvas, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(canvas, "button-release-event", G_CALLBACK(on_button_release), this);
    g_signal_connect(canvas, "motion-notify-event", G_CALLBACK(on_motion), this);

    gtk_widget_show_all(window);
    gtk_widget_set_app_paintable(canvas, TRUE);
    // The main window with the session's menus stays above the root window, which
    // would otherwise cover it.
    if (MainWnd && GTK_IS_WINDOW(MainWnd)) gtk_window_set_transient_for(GTK_WINDOW(MainWnd), GTK_WINDOW(window));

    // The canvas has a GdkWindow only once it has been shown. The surface covers the whole root,
    // not just the visible part.
    if (GdkWindow* gw = gtk_widget_get_window(canvas)) {
        const int sw = frameWidth > 0 ? frameWidth : 1, sh = frameHeight > 0 ? frameHeight : 1;
        cairo_surface_t* s = gdk_window_create_similar_surface(gw, CAIRO_CONTENT_COLOR, sw, sh);
        // Cairo reports failure through an error surface rather than null, so the status decides;
        // such a surface still has to be released, and the member is left untouched.
        if (s && cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
            surface = s;
        } else if (s) {
            cairo_surface_destroy(s);
        }
    }
    qorgtkSetDefaultCursorOnRoot();
}

gboolean XRootWindowController::configure_callback(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* c = static_cast<XWindowController*>(data);
    g_return_val_if_fail(c && c->window, FALSE);
    if (!event) return FALSE;
    const int x = event->x, y = event->y;
    int width = event->width, height = event->height;

    // An unchanged size means a plain move, which is reported only while noResizeNotify is clear.
    // The origin is updated either way.
    if (width == c->frameWidth && height == c->frameHeight) {
        cacheEverything(c);
        if (!noResizeNotify) notifyGeometry(GUI_WINDOW_MOVED, c->idXWindow, x, y, width, height);
        setOrigin(c, x, y);
        return FALSE;
    }

    cacheEverything(c);
    // Takes the registry lock internally, so this must stay outside any QORLock. The scale turns
    // window pixels into root pixels, truncated: 1001 at 1.5 is reported as 1501.
    const double scale = swmScale(qorgtkGetRootSize());
    // Sent even while noResizeNotify is set: the engine sizes the remote root by it.
    notifyGeometry(GUI_WINDOW_RESIZED, c->idXWindow, x, y, static_cast<int>(width * scale),
                   static_cast<int>(height * scale));
    // In fixed mode the remote root keeps its size, and so does the backing surface.
    if (scaling_mode.load() != sm_dynamic) return FALSE;
    int minimumSize, widthLimit, heightLimit;
    {
        const GuiCfgTree cfg = guiCfgRoot();
        minimumSize = CfgGetInt(cfg.get(), "MinimumSize", 1);
        widthLimit = CfgGetInt(cfg.get(), "WidthLimit", 800);
        heightLimit = CfgGetInt(cfg.get(), "HeightLimit", 600);
    }
    // The engine has already been told of the new size; what follows changes the local frame and
    // surface, and only in dynamic single-window mode with a nonzero MinimumSize.
    if (!singleWindowMode() || minimumSize == 0) return FALSE;

    GtkAllocation a;
    gtk_widget_get_allocation(c->window, &a);
    if (a.width < widthLimit / scale || a.height < heightLimit / scale) {
        int w = 0, h = 0;
        gtk_window_get_size(GTK_WINDOW(c->window), &w, &h);
        width = static_cast<int>(w / scale);
        height = static_cast<int>(h / scale);
        gtk_window_resize(GTK_WINDOW(c->window), width > 0 ? width : 1, height > 0 ? height : 1);
    }
    {
        // The engine thread reads controllers under this lock, so both dimensions change together.
        // It is released before the surface and widget calls.
        QORLock lock;
        c->frameWidth = width;
        c->frameHeight = height;
    }
    resizeSurface(c, width, height);
    if (c->canvas) {
        // The size request follows the new root, or the scrolled window would go on using the old
        // extent for its bars.
        gtk_widget_set_size_request(c->canvas, width > 0 ? width : 1, height > 0 ? height : 1);
        gtk_widget_queue_draw(c->canvas);
    }
    setOrigin(c, x, y);
    return FALSE;
}

gboolean XRootWindowController::on_delete_window(GtkWidget*, GdkEvent*, gpointer data) {
    auto* c = static_cast<XWindowController*>(data);
    g_return_val_if_fail(c, TRUE);
    if (c->mouseEventMonitor) c->mouseEventMonitor = 0;
    // The look-up avoids a GLib warning when the main window's type has no such signal.
    if (MainWnd && g_signal_lookup("session_close", G_OBJECT_TYPE(MainWnd)))
        g_signal_emit_by_name(MainWnd, "session_close");
    // The window stays until the session's close path ends the session.
    return TRUE;
}

gboolean XRootWindowController::on_enter_notify(GtkWidget*, GdkEventCrossing*, gpointer) { return FALSE; }

void qorgtkCreateRootWindow(uint64_t wid, int x, int y, int width, int height) {
    // Must come first: it creates the registry and takes the monitor snapshot.
    InitQORObject();
    // Reading the map without the lock is allowed here because it changes only on the GUI thread.
    // The check also ensures that the emplace below finds no entry for this id.
    if (GetQORObject()->xwinMapfind(wid)) {
        KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "qorgtkCreateRootWindow: window 0x%llx exists already\n",
                             static_cast<unsigned long long>(wid));
        return;
    }
    auto* c = new XRootWindowController;
    c->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_signal_connect(c->window, "window-state-event", G_CALLBACK(window_state_event_cb), c);
    g_signal_connect(c->window, "configure-event", G_CALLBACK(XRootWindowController::configure_callback), c);
    g_signal_connect(c->window, "key-press-event", G_CALLBACK(on_key_press), c);
    g_signal_connect(c->window, "key-release-event", G_CALLBACK(on_key_release), c);
    g_signal_connect(c->window, "delete-event", G_CALLBACK(XRootWindowController::on_delete_window), c);
    g_signal_connect(c->window, "destroy", G_CALLBACK(on_destroy_window), c);
    g_signal_connect(c->window, "enter-notify-event", G_CALLBACK(XRootWindowController::on_enter_notify), c);
    clipboardConnectOwnerChange();

    // Read before the registry lock: nothing that takes another lock runs under it.
    const int fullScreen = guiInt("FullScreen", 0);
    const int minimumSize = guiInt("MinimumSize", 1);
    const bool master = QORisMasterDesktop() != 0;
    const bool single = singleWindowMode();
    const int mode = scaling_mode.load();

    int w = width, h = height, winW, winH, xOffset, yOffset;
    {
        QORLock lock;
        RootSize& rs = rootSize;
        const double scale = swmScale(rs);
        // In fixed mode the content limit is the root itself when this desktop is not the master
        // and the root is smaller in either direction. With a single-window size of 1920x1053, a
        // root of 1600x900 is limited to 1600x900 and masterSizeUsed becomes 1. A master gets the
        // full-screen or single-window size instead. rootSizeCompute leaves these three record
        // fields alone, so they survive a recomputation.
        if (mode == sm_fixed) {
            rs.masterSizeUsed = 0;
            rs.widthMaster = width;
            rs.heightMaster = height;
            const bool smallerThanSingle = width < rs.widthSingle || height < rs.heightSingle;
            const bool smallerThanFull =
                fullScreen == 1 && (width < rs.widthFullScreen || height < rs.heightFullScreen);
            if (!master && (smallerThanSingle || smallerThanFull)) {
                c->SetContentMaxSize(static_cast<int>(width / scale), static_cast<int>(height / scale));
                rs.masterSizeUsed = 1;
            } else if (fullScreen == 1) {
                c->SetContentMaxSize(static_cast<int>(rs.widthFullScreen / scale),
                                     static_cast<int>(rs.heightFullScreen / scale));
            } else {
                c->SetContentMaxSize(static_cast<int>(rs.widthSingle / scale),
                                     static_cast<int>(rs.heightSingle / scale));
            }
        } else if (mode == sm_dynamic) {
            // The floor applies to the frame as well as the window: with MinimumSize 0 a 640x480
            // request becomes 800x600, with any other value it stays 640x480.
            const int floorW = minimumSize != 0 ? 200 : 800, floorH = minimumSize != 0 ? 200 : 600;
            c->SetContentMinSize(floorW, floorH);
            if (w < floorW) w = floorW;
            if (h < floorH) h = floorH;
        }
        c->SetCoordinate(x, y);
        windowSizeLocked(rs, single, w, h, &winW, &winH);
        xOffset = rs.xOffset;
        yOffset = rs.yOffset;

        rootWid = wid;
        c->idXWindow = wid;
        c->frameXOrigin = x;
        c->frameYOrigin = y;
        // The frame keeps the root's full size even when winW and winH are smaller; RealizeWindow
        // sizes the canvas and surface from it.
        c->frameWidth = w;
        c->frameHeight = h;
        lock->xwinMap.emplace(wid, c);
    }
    // Outside the lock: GTK calls may run handlers that take it.
    gtk_window_resize(GTK_WINDOW(c->window), winW, winH);
    gtk_window_move(GTK_WINDOW(c->window), x + xOffset, y + yOffset);

    // Set before RealizeWindow, which shows the window and so can lead to the first draw.
    XWindowController::showwatermark = guiInt("WatermarkShow", 0);
    // In multiple-window mode the controller is registered, but its window gets no canvas or
    // surface and is not shown here.
    if (single) c->RealizeWindow();
}
