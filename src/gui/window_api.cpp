#include "gui/window_api.h"

#include <gdk/gdkx.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/cfg_lookup.h"
#include "engine/desktop.h"
#include "engine/notify.h"
#include "engine/signals.h"
#include "engine/xconfig.h"
#include "foundation/log.h"
#include "gui/gui_state.h"
#include "gui/clipboard.h"
#include "gui/qor_object.h"
#include "gui/root_window.h"
#include "gui/root_size.h"
#include "gui/xwindow_controller.h"
#include "gui/xwindow_events.h"

uint64_t rootWid = 0;
uint64_t widCreating = 0;
int cascadeX = 0, cascadeY = 0;
int noResizeNotify = 0;
std::atomic<int> scaling_mode{-1};
GdkCursor* default_cursor = nullptr;
std::atomic<int> fShareStatus{0};

namespace {

constexpr int kCascadeStep = 25;

// GUI thread: the map changes only there, so the pump looks up without the lock.
XWindowController* find(uint64_t wid) {
    QORObject* o = GetQORObject();
    return o->xwinMapfind(wid);
}

GtkWindow* gtkWindowOf(uint64_t wid) {
    XWindowController* c = find(wid);
    return c && c->window ? GTK_WINDOW(c->window) : nullptr;
}

GdkWindow* gdkWindowOf(uint64_t wid) {
    XWindowController* c = find(wid);
    return c && c->window ? gtk_widget_get_window(c->window) : nullptr;
}

int guiInt(const char* key, int def) {
    const GuiCfgTree cfg = guiCfgRoot();
    return CfgGetInt(cfg.get(), key, def);
}

void setHints(uint64_t wid, const GdkGeometry& g, GdkWindowHints mask) {
    if (GtkWindow* w = gtkWindowOf(wid)) gtk_window_set_geometry_hints(w, nullptr, const_cast<GdkGeometry*>(&g), mask);
}

// A recorded field of a controller, read under the registry lock.
template <typename F>
int readLocked(uint64_t wid, F field) {
    QORLock lock;
    XWindowController* c = lock->xwinMapfind(wid);
    return c ? field(c) : 0;
}

// The session's own windows in the window manager's stacking order, bottom first.
std::vector<GdkWindow*> ownStacking(GdkScreen* screen) {
    std::vector<GdkWindow*> out;
    GList* stack = gdk_screen_get_window_stack(screen);
    for (GList* l = stack; l; l = l->next) {
        auto* w = static_cast<GdkWindow*>(l->data);
        for (const auto& e : GetQORObject()->xwinMap)
            if (e.second->window && gtk_widget_get_window(e.second->window) == w) {
                out.push_back(w);
                break;
            }
        g_object_unref(w);
    }
    g_list_free(stack);
    return out;
}

// Puts w directly above (or below) o.  Without a window manager the X server does it
// in one request.  Window managers take a stacking request of a managed window as a
// plain raise or lower (openbox ignores the sibling), so with one the wanted order of
// the session's windows is built from raises, which every window manager honours:
// w's new place is computed in the current order, and w and every session window
// above that place are raised, bottom first.
void restackNextTo(GdkWindow* w, GdkWindow* o, bool above) {
    GdkScreen* screen = gdk_window_get_screen(w);
    std::vector<GdkWindow*> order;
    if (GDK_IS_X11_SCREEN(screen) &&
        gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_CLIENT_LIST_STACKING")))
        order = ownStacking(screen);
    auto at = std::find(order.begin(), order.end(), o);
    if (at == order.end() || std::find(order.begin(), order.end(), w) == order.end()) {
        gdk_window_restack(w, o, above);
        return;
    }
    order.erase(std::find(order.begin(), order.end(), w));
    at = std::find(order.begin(), order.end(), o);
    const auto place = order.insert(above ? at + 1 : at, w);
    for (auto it = place; it != order.end(); ++it) gdk_window_raise(*it);
}

}  // namespace

void qorgtkSetDefaultCursorOnRoot() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return;
    if (!default_cursor) default_cursor = gdk_cursor_new_for_display(display, GDK_LEFT_PTR);
    if (GdkWindow* root = gdk_get_default_root_window()) gdk_window_set_cursor(root, default_cursor);
}

void qorgtkCreateWindow(uint64_t wid, int x, int y, int width, int height, int style) {
    if (style == ROOT) {
        qorgtkCreateRootWindow(wid, x, y, width, height);
        return;
    }
    InitQORObject();
    // A second window for a registered id could never be reached again (the map keeps
    // the first): the existing window stays and no other is made.
    if (find(wid)) {
        KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "qorgtkCreateWindow: window 0x%llx exists already\n",
                             static_cast<unsigned long long>(wid));
        return;
    }
    auto* c = new XWindowController;
    c->frameXOrigin = x;
    c->frameYOrigin = y;
    c->frameWidth = width;
    c->frameHeight = height;
    c->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // The server gives the position of the client area, not of the window manager's
    // frame: with static gravity a move places the client area there and the frame
    // goes around it, so mapping reports no move the user did not make.
    gtk_window_set_gravity(GTK_WINDOW(c->window), GDK_GRAVITY_STATIC);

    g_signal_connect(c->window, "window-state-event", G_CALLBACK(window_state_event_cb), c);
    g_signal_connect(c->window, "configure-event", G_CALLBACK(configure_callback), c);
    g_signal_connect(c->window, "map", G_CALLBACK(on_map_window), c);
    g_signal_connect(c->window, "key-press-event", G_CALLBACK(on_key_press), c);
    g_signal_connect(c->window, "key-release-event", G_CALLBACK(on_key_release), c);
    g_signal_connect(c->window, "delete-event", G_CALLBACK(on_delete_window), c);
    g_signal_connect(c->window, "destroy", G_CALLBACK(on_destroy_window), c);
    g_signal_connect(c->window, "enter-notify-event", G_CALLBACK(on_enter_notify), c);
    clipboardConnectOwnerChange();

    widCreating = wid;
    {
        QORLock lock;
        c->idXWindow = wid;
        lock->xwinMap.emplace(wid, c);
    }
    XWindowController::showwatermark = guiInt("WatermarkShow", 0);
    c->RealizeWindow();
    qorgtkSetWindowStyleEx(wid, style);
}

void qorgtkDestroyWindow(uint64_t wid) {
    GtkWidget* window = nullptr;
    {
        QORLock lock;
        if (XWindowController* c = lock->xwinMapfind(wid)) window = c->window;
    }
    // Outside the lock: the destroy handler takes it.
    if (window) gtk_widget_destroy(window);
}

void qorgtkShowWindow(uint64_t wid, int show) {
    XWindowController* c = find(wid);
    if (!c || !c->window) return;
    if (!show) {
        gtk_widget_hide(c->window);
        return;
    }
    if (c->idXWindow == 0) return;
    if (guiInt("FocusPolicy", FPNormal) >= FPExtreme) {
        gtk_window_deiconify(GTK_WINDOW(c->window));
        return;
    }
    gtk_widget_show(c->window);
    gtk_window_present(GTK_WINDOW(c->window));
}

void qorgtkUpdateWindow(uint64_t wid, const qorImageData* image) {
    if (!image || image->w == 0 || image->h == 0) return;
    XWindowController* c = find(wid);
    if (!c || !c->surface) return;
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, image->w);
    // The image rows are 4 * w bytes apart, which is cairo's stride for RGB24.
    if (stride != 4 * image->w) return;
    cairo_surface_t* src = cairo_image_surface_create_for_data(
        const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>(qorImageDataPixels(image))),
        CAIRO_FORMAT_RGB24, image->w, image->h, stride);
    cairo_t* cr = cairo_create(c->surface);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, src, image->x, image->y);
    cairo_rectangle(cr, image->x, image->y, image->w, image->h);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(src);
    if (c->canvas) gtk_widget_queue_draw_area(c->canvas, image->x, image->y, image->w, image->h);
}

void qorgtkSetWindowTitle(uint64_t wid, const char* title) {
    if (!title) return;
    GtkWindow* w = gtkWindowOf(wid);
    if (!w) return;
    // A title is the bytes of a server's property: GTK takes only UTF-8 (and an
    // invalid text makes its conversion for the window manager lose memory), so
    // invalid sequences show as U+FFFD.
    if (g_utf8_validate(title, -1, nullptr)) {
        gtk_window_set_title(w, title);
        return;
    }
    gchar* valid = g_utf8_make_valid(title, -1);
    gtk_window_set_title(w, valid);
    g_free(valid);
}

void qorgtkSetWindowStyle(uint64_t wid, int style) { qorgtkSetWindowStyleEx(wid, style); }

void qorgtkSetWindowStyleEx(uint64_t wid, int style) {
    XWindowController* c = find(wid);
    if (!c || !c->window) return;
    switch (style) {
    case ROOT: case NORMAL: gtk_window_set_decorated(GTK_WINDOW(c->window), TRUE); break;
    case POPUP: gtk_window_set_decorated(GTK_WINDOW(c->window), FALSE); break;
    case BACKDROP:
        gtk_window_set_decorated(GTK_WINDOW(c->window), FALSE);
        if (GdkWindow* gw = gtk_widget_get_window(c->window)) gdk_window_lower(gw);
        if (bToggleDesktop)
            gtk_widget_show(c->window);
        else
            gtk_widget_hide(c->window);
        break;
    default: break;
    }
}

void qorgtkSetWindowStyleMask(uint64_t, int) {}

int qorgtkMoveWindow(uint64_t wid, int x, int y, int width, int height) {
    // The configuration is read first: nothing else is locked under the registry lock.
    const bool single = engineIsMultipleWindowMode() == 0;
    const bool smallFloor = guiInt("MinimumSize", 1) != 0;
    bool sessionPlaces;
    {
        const XconfigTree cfg = XCONFIGroot();
        const char* wm = CfgGetString(cfg.get(), "MultipleWindowModeWManager", nullptr);
        sessionPlaces = wm && strcmp(wm, "X") == 0;
    }

    QORLock lock;
    XWindowController* c = lock->xwinMapfind(wid);
    if (!c || !c->window) return 0;
    if (gtk_window_is_maximized(GTK_WINDOW(c->window))) return 0;
    if (single && wid == rootWid && scaling_mode.load() == sm_dynamic) {
        width = std::max(width, smallFloor ? 200 : 800);
        height = std::max(height, smallFloor ? 200 : 600);
    }
    int px = x, py = y;
    if (x == 0 && y == 0 && wid == widCreating && !sessionPlaces) {
        widCreating = 0;
        if (width > rootSize.widthMultiple || height > rootSize.heightMultiple) {
            px = py = 0;
            cascadeX = cascadeY = kCascadeStep;
        } else {
            px = cascadeX;
            py = cascadeY;
            cascadeX += kCascadeStep;
            cascadeY += kCascadeStep;
        }
    }
    if (single && rootSize.SWMscale > 0) {
        width = static_cast<int>(width / rootSize.SWMscale);
        height = static_cast<int>(height / rootSize.SWMscale);
    }
    // GTK sends the configure requests; the configure events come later through the
    // main loop, when the lock is let go.
    noResizeNotify = 1;
    if (width > 0 && height > 0) gtk_window_resize(GTK_WINDOW(c->window), width, height);
    gtk_window_move(GTK_WINDOW(c->window), px, py);
    noResizeNotify = 0;
    return 1;
}

void qorgtkMoveWindowToTop(uint64_t wid) {
    if (GdkWindow* w = gdkWindowOf(wid)) gdk_window_raise(w);
}

void qorgtkMoveWindowToBottom(uint64_t wid) {
    if (GdkWindow* w = gdkWindowOf(wid)) gdk_window_lower(w);
}

void qorgtkMoveWindowAboveOtherWindow(uint64_t wid, uint64_t other) {
    if (other == 0) return qorgtkMoveWindowToBottom(wid);
    GdkWindow *w = gdkWindowOf(wid), *o = gdkWindowOf(other);
    if (w && o) restackNextTo(w, o, true);
}

void qorgtkMoveWindowBelowOtherWindow(uint64_t wid, uint64_t other) {
    if (other == 0) return qorgtkMoveWindowToTop(wid);
    GdkWindow *w = gdkWindowOf(wid), *o = gdkWindowOf(other);
    if (w && o) restackNextTo(w, o, false);
}

void qorgtkSetFocusToWindow(uint64_t wid) {
    if (GdkWindow* w = gdkWindowOf(wid)) gdk_window_focus(w, 0);
}

void qorgtkMinimizeWindow(uint64_t wid) {
    XWindowController* c = find(wid);
    if (c && c->window && !c->minimized) gtk_window_iconify(GTK_WINDOW(c->window));
}

void qorgtkAddChildWindow(uint64_t parent, uint64_t child) {
    GtkWindow *p = gtkWindowOf(parent), *c = gtkWindowOf(child);
    if (p && c) gtk_window_set_transient_for(c, p);
}

void qorgtkRemoveChildWindow(uint64_t parent, uint64_t child) {
    GtkWindow *p = gtkWindowOf(parent), *c = gtkWindowOf(child);
    if (p && c) gtk_window_set_transient_for(c, nullptr);
}

void qorgtkSetMaxContentSize(uint64_t wid, int w, int h) {
    GdkGeometry g = {};
    g.max_width = w;
    g.max_height = h;
    setHints(wid, g, GDK_HINT_MAX_SIZE);
}

void qorgtkSetMinContentSize(uint64_t wid, int w, int h) {
    GdkGeometry g = {};
    g.min_width = w;
    g.min_height = h;
    setHints(wid, g, GDK_HINT_MIN_SIZE);
}

void qorgtkSetContentResizeIncrements(uint64_t wid, int w, int h) {
    GdkGeometry g = {};
    g.width_inc = w;
    g.height_inc = h;
    setHints(wid, g, GDK_HINT_RESIZE_INC);
}

void qorgtkSetWindowScaleMode(uint64_t wid, int mode) {
    XWindowController* c = find(wid);
    if (!c || !c->window) return;
    const GuiCfgTree cfg = guiCfgRoot();
    int w = CfgGetInt(cfg.get(), "Width", 0), h = CfgGetInt(cfg.get(), "Height", 0);
    if (CfgGetInt(cfg.get(), "CustomSize", 0) != 0) {
        w = CfgGetInt(cfg.get(), "CustomWidth", 1024);
        h = CfgGetInt(cfg.get(), "CustomHeight", 768);
    }
    const tagRootSize rs = qorgtkGetRootSize();
    const bool masterSize = rs.widthFullScreen == rs.widthMaster && rs.heightFullScreen == rs.heightMaster;
    if (CfgGetInt(cfg.get(), "FullScreen", 0) != 0 && (QORisMasterDesktop() || masterSize)) return;
    if (mode == NONE && (w != rs.widthFullScreen || h != rs.heightFullScreen)) {
        if (GdkWindow* gw = gtk_widget_get_window(c->window))
            gdk_window_set_type_hint(gw, GDK_WINDOW_TYPE_HINT_UTILITY);
        else
            gtk_window_set_type_hint(GTK_WINDOW(c->window), GDK_WINDOW_TYPE_HINT_UTILITY);
    }
}

void qorgtkToggleFullScreen(uint64_t wid) {
    QORLock lock;
    XWindowController* c = lock->xwinMapfind(wid);
    if (!c || !c->window) return;
    // The window-state event that follows comes later through the main loop, so no
    // handler runs under the lock here.
    if (c->fullscreen)
        gtk_window_unfullscreen(GTK_WINDOW(c->window));
    else
        gtk_window_fullscreen(GTK_WINDOW(c->window));
    c->fullscreen = !c->fullscreen;
}

int qorgtkIsFullScreen(uint64_t wid) {
    return readLocked(wid, [](XWindowController* c) { return c->fullscreen; });
}
int qorgtkGetWindowFrameXOrigin(uint64_t wid) {
    return readLocked(wid, [](XWindowController* c) { return c->frameXOrigin; });
}
int qorgtkGetWindowFrameYOrigin(uint64_t wid) {
    return readLocked(wid, [](XWindowController* c) { return c->frameYOrigin; });
}
int qorgtkGetWindowContentWidth(uint64_t wid) {
    return readLocked(wid, [](XWindowController* c) { return c->contentWidth; });
}
int qorgtkGetWindowContentHeight(uint64_t wid) {
    return readLocked(wid, [](XWindowController* c) { return c->contentHeight; });
}

int qorgtkWindowStyleToLinuxStyleMask(int) { return 0; }
int qorgtkGetWindowCaptionHeight(uint64_t) { return 0; }

void moveSoftCurs(int, int) {
    EngineNotify n;
    memset(&n, 0, sizeof n);
    n.type = GUI_SHOW_SOFTWARE_CURSOR;
    n.u.choice = 1;
    engine_notify(&n);
}

namespace {

// The mode whose window changes wait for the GUI thread (-1: none).
std::atomic<int> pendingScaleMode{-1};

// The window changes of a scale-mode switch, on the GUI thread.
void applyScaleMode(int mode) {
    if (mode != 0) {
        qorgtkSetWindowScaleMode(rootWid, SCALE_DYNAMIC);
        qorgtkSetMaxContentSize(rootWid, 30000, 30000);
        return;
    }
    qorgtkSetWindowScaleMode(rootWid, NONE);
    const tagRootSize rs = qorgtkGetRootSize();
    int w, h;
    if (rs.masterSizeUsed) {
        w = rs.widthMaster;
        h = rs.heightMaster;
    } else if (guiInt("FullScreen", 0) == 1) {
        w = rs.widthFullScreen;
        h = rs.heightFullScreen;
    } else {
        w = rs.widthSingleMaxAllowed;
        h = rs.heightSingleMaxAllowed;
    }
    if (rs.SWMscale > 0) {
        w = static_cast<int>(w / rs.SWMscale);
        h = static_cast<int>(h / rs.SWMscale);
    }
    qorgtkSetMaxContentSize(rootWid, w, h);
}

}  // namespace

// The mode is taken at once; the window changes are left for the GUI thread, which
// the signal pump's next tick carries out.  No GLib call is made here: the engine
// thread calls this.
void SwitchScaleMode(int mode) {
    if (scaling_mode.exchange(mode) == mode) return;
    pendingScaleMode.store(mode);
}

void qorgtkApplyPendingScaleMode() {
    const int mode = pendingScaleMode.exchange(-1);
    if (mode >= 0) applyScaleMode(mode);
}

int engineIsMultipleWindowMode() {
    const XconfigTree cfg = XCONFIGroot();
    return CfgGetInt(cfg.get(), "MultipleWindowMode", 1);
}

void delayToggleFullScreen(uint64_t wid) {
    raise_signal_style(GUI_SET_FULLSCREEN, static_cast<uint32_t>(wid), static_cast<uint32_t>(guiInt("FullScreen", 0)));
}

void RestoreFromFullScreenAndDelayMoveWindow(uint64_t wid, int x, int y, int w, int h) {
    const auto id = static_cast<uint32_t>(wid);
    raise_signal_style(GUI_SET_FULLSCREEN, id, 0);
    raise_signal_geometry(GUI_MOVE_WINDOW, static_cast<int>(id), x, y, w, h, 0);
    raise_signal_int(GUI_MAP_WINDOW, static_cast<int>(id));
}
