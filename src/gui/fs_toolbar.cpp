// The full-screen toolbar: its window and menu, the slide and hide timers, the pointer
// and button handlers, its title and the saved full-screen state.
#include "gui/fs_toolbar.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "engine/cfg_lookup.h"
#include "engine/client_log.h"
#include "engine/cmdline.h"
#include "engine/msg_texts.h"
#include "engine/notify.h"
#include "engine/pio.h"
#include "engine/session_calls.h"
#include "engine/user_settings.h"
#include "engine/xconfig.h"
#include "foundation/log.h"
#include "gui/gtk_helpers.h"
#include "gui/gui_state.h"
#include "gui/main_wnd.h"
#include "gui/main_wnd_private.h"
#include "gui/session_events.h"
#include "gui/sharing_state.h"
#include "gui/title_macros.h"
#include "gui/window_api.h"

// Null means that no toolbar exists. The timers, the pump's part and the update functions test it
// first, because they can run before the window is built or after it is gone.
GtkWidget* fsToolBar = nullptr;
GtkWidget* fsCAD = nullptr;
GtkWidget* Pin = nullptr;
// Registered as a weak pointer in buildMenu, so GObject sets it to null when the menu item dies.
// Code outside the menu only has to test it.
GtkWidget* fs_print = nullptr;
// While this is TRUE, a slide up keeps its timer but moves nothing.
gboolean bPin = FALSE;
// Holds the direction last asked for, not the position: show_hide_fullscreen_toolbar sets it
// before the first step of the slide.
gboolean bToolbarVisible = FALSE;
// A toolbar exists only in a session shown full screen, so that is where it starts.
int fs_mode_resuming = 2;
gboolean bButtonPressed = FALSE;
// The pointer in root coordinates at the press, then at each accepted step of a drag. The next
// step is measured from here.
int origX = 0, origY = 0;
// Where the toolbar was last put by a drag or by the centring at creation. It is shown there again
// after it was hidden.
int lastX = 0;
int screenWidth = 0;
// Milliseconds the toolbar stays down before it may hide. CreateToolBarWindow replaces this start
// value with the configured one.
int fs_timer = 2000;
// GLib source ids, 0 while no such timer runs. A callback has to zero its id before it returns
// G_SOURCE_REMOVE: a stale id would keep the next timer from starting, and stopTimer would try to
// remove a source that is gone.
guint fullscreen_animation_timeout_id = 0;
guint fullscreen_timeout_id = 0;
// Stays set after cb_Toggle has run, so the delayed restore is started at most once until
// fsToolbarReset clears it.
guint toggle_timer = 0;

namespace {

// A slide moves one pixel per step, so a toolbar 40 pixels high needs about 40 * 20 = 800 ms.
constexpr int kSlideStepMs = 20;
constexpr int kSideLabelWidth = 35;
constexpr int kMenuSize = 34;
constexpr int kBoxSpacing = 1;
constexpr int kEndBoxSpacing = 2;
// (48 - 1) * 8 = 376 pixels.
constexpr int kTitleWidth = (48 - kBoxSpacing) * 8;
constexpr int kTitleHeight = 24;
constexpr guint kRestoreDelayMs = 500;
constexpr const char* kToolbarBackground = "images/Toolbar_background.png";
constexpr const char* kButtonBackground = "images/TBButton_background.png";

// Borrowed: the menu belongs to the menu item it is attached to. The destroy handler clears this
// pointer.
GtkWidget* toolbarMenu = nullptr;
GtkWidget* toolbarLog = nullptr;  // the menu's log item, while the menu exists
int animationSteps = 0;
int hideTicks = 0;
std::string savedStateKey;  // built once per process

// Requests of the abort made on another thread, carried out on the GUI thread.
std::thread::id guiThread;
// Flags, not counters: the same request made twice before the idle runs is carried out once.
std::atomic<int> pendingSave{0}, pendingLoad{0}, pendingDestroy{0};

const char* tr(const char* text) { return MsgTranslate(text); }

// ---- Small helpers ----------------------------------------------------------------------

void notifyChoice(int choice) {
    // Zeroed as a whole, so that the parts of the record not set below hold no stray stack bytes.
    // The choices sent from here are 0 for minimize, 1 for leaving full screen, and 2 when the
    // pointer returned during a slide up.
    EngineNotify n;
    memset(&n, 0, sizeof n);
    n.type = GUI_FSTOOLBAR;
    n.u.handle = static_cast<uint32_t>(choice);
    mainWndNotify(&n);
}

// A number, or a text that is a whole decimal number; else the default.
int numberOrText(const cJSON* item, int def) {
    if (cJSON_IsNumber(item)) return item->valueint;
    if (cJSON_IsString(item) && item->valuestring && *item->valuestring) {
        // The number must end exactly at the terminator: "12" gives 12, while "12x" gives the
        // default. A null item also gets there, since the cJSON type tests are false for null.
        char* end = nullptr;
        const long v = strtol(item->valuestring, &end, 10);
        if (end && *end == 0) return static_cast<int>(v);
    }
    return def;
}

// The remembered server address, or the server's host name when there is none, up to
// its first ':'.
std::string serverHostPart() {
    // The length is bounded by the buffer size, so a text that fills the buffer without a
    // terminator is not read past its end.
    std::string addr(pszRemember_Host, strnlen(pszRemember_Host, REMEMBER_SIZE));
    if (addr.empty()) addr = guiProxyHostname();
    // Without a ':' find returns npos and the whole address is kept; "server1:5000" becomes
    // "server1".
    return addr.substr(0, addr.find(':'));
}

// Gives 0, 0 when there is no display, seat or pointer. To the hide timer and the slide up that
// reads as a pointer over the toolbar, so the toolbar stays down.
void pointerRoot(int* x, int* y) {
    *x = *y = 0;
    GdkDisplay* d = gdk_display_get_default();
    GdkSeat* seat = d ? gdk_display_get_default_seat(d) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer) gdk_device_get_position(pointer, nullptr, x, y);
}

// Falls back to the nominal height when there is no window or it reports none, so callers can
// compute delays and limits from a positive value.
int toolbarHeight() {
    int w = 0, h = 0;
    if (fsToolBar) gtk_window_get_size(GTK_WINDOW(fsToolBar), &w, &h);
    return h > 0 ? h : kFsToolbarHeight;
}

// The top of the monitor that holds the toolbar.
int monitorTop() {
    GdkDisplay* d = gdk_display_get_default();
    GdkWindow* w = fsToolBar ? gtk_widget_get_window(fsToolBar) : nullptr;
    GdkMonitor* m = d && w ? gdk_display_get_monitor_at_window(d, w) : nullptr;
    // With no display or no realized toolbar window, the top is taken as row 0 of the root window.
    if (!m) return 0;
    GdkRectangle r;
    gdk_monitor_get_geometry(m, &r);
    return r.y;
}

// Takes the id by reference, so that removing the source and marking the timer as stopped cannot
// come apart. An id of 0 is left alone.
void stopTimer(guint& id) {
    if (id) g_source_remove(id);
    id = 0;
}

// Only hides: the window, its timers and the state flags remain, and showToolbarAt can bring it
// back. fsToolbarInstall also hands this out as switchGuiHideToolbar.
void hideToolbar() {
    if (fsToolBar) gtk_widget_hide(fsToolBar);
}

// Shown again at its place: a window that was hidden is put back where it belongs.
void showToolbarAt(int x, int y) {
    if (!fsToolBar) return;
    gtk_widget_show(fsToolBar);
    gtk_window_move(GTK_WINDOW(fsToolBar), x, y);
}

// Leaving full screen from the toolbar: the main window comes back (unless the session
// sits in the tray), the engine is told, and the state flips.
void leaveFullScreen() {
    switchGui(0);
    notifyChoice(1);
    bFullscreen = !bFullscreen;
}

// With motion hints the next motion event comes only once the pointer has been asked
// for (after the last one, or after a press).
void armMotionHints(GdkWindow* window, GdkDevice* device) {
    // The position itself is not wanted, so every result is passed as null; the query alone
    // re-arms the hint.
    if (window && device) gdk_window_get_device_position(window, device, nullptr, nullptr, nullptr);
}

// ---- Styling -------------------------------------------------------------------------------

void addCss(GtkWidget* widget, const std::string& css) {
    // The provider is attached to this one widget's style context, which does not pass it on to
    // children. The context keeps its own reference, so the local one is dropped at the end.
    GtkCssProvider* p = gtk_css_provider_new();
    gtk_css_provider_load_from_data(p, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(p),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(p);
}

// The widget's name, its background picture (from the picture bundle; the name as
// given when it is not found) and the steel-blue background under it.
void style(GtkWidget* widget, const char* name, const char* image, bool insensitiveToo = false) {
    gtk_widget_set_name(widget, name);
    gchar* path = pixmap_css_url(image);
    gchar* rule = g_strdup_printf("#%s {\nbackground-image: url(\"%s\");\n}\n", name, path ? path : image);
    // The string takes its own copy, so both GLib allocations can be freed before the other rules
    // are added.
    std::string css = rule;
    g_free(rule);
    g_free(path);
    css += std::string("#") + name + " {\nbackground-color: steelblue;\n}\n";
    // Asked for only by the Ctrl+Alt+Delete button, the one button that fsToolbarInitialUpdate can
    // turn insensitive.
    if (insensitiveToo) css += std::string("#") + name + ":disabled {\nbackground-color: steelblue;\n}\n";
    addCss(widget, css);
}

// An empty spacer for both ends of the row, where shapeToolbar cuts the corners off.
GtkWidget* sideLabel() {
    GtkWidget* l = gtk_label_new("");
    gtk_widget_set_size_request(l, kSideLabelWidth, kFsToolbarHeight);
    return l;
}

// Returns the button it was given, so that creating and dressing it fit in one expression. It
// works for plain and toggle buttons alike.
GtkWidget* imageButton(GtkWidget* button, const char* image, const char* tip, const char* name,
                       bool insensitiveToo = false) {
    gtk_container_add(GTK_CONTAINER(button), create_pixmap(image));
    gtk_widget_set_tooltip_text(button, tr(tip));
    style(button, name, kButtonBackground, insensitiveToo);
    return button;
}

// ---- The toolbar menu -----------------------------------------------------------------------

GtkWidget* append(GtkWidget* menu, GtkWidget* w) {
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
    gtk_widget_show(w);
    return w;
}

// The label is translated first; an underscore in the result marks the mnemonic letter. A null
// handler leaves an item that does nothing.
GtkWidget* command(GtkWidget* menu, const char* label, GCallback handler, gpointer data) {
    GtkWidget* w = append(menu, gtk_menu_item_new_with_mnemonic(tr(label)));
    if (handler) g_signal_connect(w, "activate", handler, data);
    return w;
}

// Returned so that the caller can hide the line together with the item it sets off.
GtkWidget* separator(GtkWidget* menu) {
    GtkWidget* w = append(menu, gtk_separator_menu_item_new());
    gtk_widget_set_sensitive(w, FALSE);
    return w;
}

// Exit, and the close button: the close request over the main window.
void onExit(GtkMenuItem*, gpointer data) {
    if (MainWnd) on_session_close(MainWnd, data);
}
void onCloseClicked(GtkButton*, gpointer data) {
    if (MainWnd) on_session_close(MainWnd, data);
}

// Builds the menu from the configuration as it is now; later changes to the settings do not reach
// an existing menu. The tree is held in a local for the whole build because cfg is a bare pointer
// into it. The settings read here default to 1, so a missing key leaves its entry shown and
// enabled.
GtkWidget* buildMenu() {
    const GuiCfgTree tree = mainWndConfig();
    const cJSON* cfg = tree.get();
    GtkWidget* menu = gtk_menu_new();

    GtkWidget* dashboard = command(menu, "Launch Dashboard...", G_CALLBACK(on_Dashboard), nullptr);
    gtk_widget_set_sensitive(dashboard, CfgGetInt(cfg, "ClientMenuShowLaunchDashboard", 1) != 0);

    fs_print = command(menu, "_File and Print Manager...", G_CALLBACK(on_FileTransPrint), nullptr);
    g_object_add_weak_pointer(G_OBJECT(fs_print), reinterpret_cast<gpointer*>(&fs_print));
    // One reason is enough to grey the item: either setting at 0, or an unsecured desktop. The
    // last can also come later, through fsToolbarOnUnsecuredDesktop.
    if (CfgGetInt(cfg, "EnableFileAndPrintManager", 1) == 0 || CfgGetInt(cfg, "EnableClientNodeFileTransfer", 1) == 0 ||
        bUnsecuredDesktop)
        gtk_widget_set_sensitive(fs_print, FALSE);

    GtkWidget* perfSeparator = separator(menu);
    GtkWidget* perf = command(menu, "Performance Panel...", G_CALLBACK(on_ShowPerfPanel), nullptr);
    if (CfgGetInt(cfg, "PerformancePanelShowInMenu", 1) == 0) {
        // Kept hidden when the toolbar is shown with all its widgets.
        for (GtkWidget* w : {perfSeparator, perf}) {
            gtk_widget_hide(w);
            gtk_widget_set_no_show_all(w, TRUE);
        }
    }
    separator(menu);

    command(menu, "Suspend Session...", G_CALLBACK(on_Suspend), nullptr);
    command(menu, "Share Session...", G_CALLBACK(on_Share), nullptr);
    separator(menu);
    toolbarLog = command(menu, "View Log...", G_CALLBACK(on_ShowLog), nullptr);
    g_object_add_weak_pointer(G_OBJECT(toolbarLog), reinterpret_cast<gpointer*>(&toolbarLog));
    // While the toolbar lives, the main window's pointer to its log item leads to this one.
    // onToolbarDestroyed takes it back, or it would point at a dead widget.
    mainwnd::itmShowLog = toolbarLog;
    command(menu, "View Node Certificate...", G_CALLBACK(on_ViewNodeCertificate), nullptr);
    // No window as data: the trace manager then has no parent.
    command(menu, "Start Trace...", G_CALLBACK(on_Trace), nullptr);
    separator(menu);

    if (CfgGetInt(cfg, "ShowClientHelpMenu", 1) != 0) {
        command(menu, "View Help", G_CALLBACK(on_Help), nullptr);  // the default topic
        command(menu, "About...", G_CALLBACK(on_About), nullptr);
    }
    separator(menu);
    command(menu, "Exit", G_CALLBACK(onExit), &mainData);
    return menu;
}

// ---- The toolbar's end ---------------------------------------------------------------------

void onToolbarDestroyed(GtkWidget* w, gpointer) {
    // Runs however the window comes to its end, not just through destroyFsToolbar, and so is the
    // place where the borrowed widget pointers are dropped and the slide and hide timers stopped.
    // A window that is no longer the current toolbar must not clear the state of its successor.
    // The handler runs before GTK takes the children apart, so toolbarLog can still be compared
    // below.
    if (w != fsToolBar) return;
    fsToolBar = nullptr;
    fsCAD = nullptr;
    Pin = nullptr;
    fsLabelHost = nullptr;
    toolbarMenu = nullptr;
    // The log item goes with the menu: the main window's is no longer replaced.
    if (mainwnd::itmShowLog && mainwnd::itmShowLog == toolbarLog) mainwnd::itmShowLog = nullptr;
    stopTimer(fullscreen_animation_timeout_id);
    stopTimer(fullscreen_timeout_id);
    bToolbarVisible = FALSE;
    bButtonPressed = FALSE;
}

// ---- The trapezoid outline -----------------------------------------------------------------

// Row i of the bounding shape loses i pixels at each end.
void shapeToolbar(GtkWidget* window) {
    GdkWindow* gw = gtk_widget_get_window(window);
    // The shape calls need an X window, so the toolbar must be realized first. On another GDK
    // backend it stays a plain rectangle.
    if (!gw || !GDK_IS_X11_WINDOW(gw)) return;
    Display* dpy = GDK_WINDOW_XDISPLAY(gw);
    int eventBase = 0, errorBase = 0;
    if (!XShapeQueryExtension(dpy, &eventBase, &errorBase)) {
        KpzUtilLogWrite("Shape extension not found\n");
        return;
    }
    XRectangle left[kFsToolbarHeight], right[kFsToolbarHeight];
    for (int i = 0; i < kFsToolbarHeight; i++) {
        // Row 0 gets empty rectangles and stays whole. Row 10 loses columns 0 to 9 on the left and
        // the last 10 on the right, so the toolbar is widest at the screen's edge.
        left[i] = {0, static_cast<short>(i), static_cast<unsigned short>(i), 1};
        right[i] = {static_cast<short>(kFsToolbarWidth - i), static_cast<short>(i), static_cast<unsigned short>(i), 1};
    }
    const Window xid = GDK_WINDOW_XID(gw);
    // Subtracting works on the window's current bounding shape, by default its full rectangle. The
    // pixels cut off are neither drawn nor clickable, so what lies beneath shows and gets the
    // clicks there.
    XShapeCombineRectangles(dpy, xid, ShapeBounding, 0, 0, left, kFsToolbarHeight, ShapeSubtract, Unsorted);
    XShapeCombineRectangles(dpy, xid, ShapeBounding, 0, 0, right, kFsToolbarHeight, ShapeSubtract, Unsorted);
    XFlush(dpy);
}

// ---- The abort's requests --------------------------------------------------------------------

gboolean runPendingIdle(gpointer) {
    // Each handOver adds its own one-shot idle. The first one serves all flags set so far, and the
    // others then find them at 0.
    fsToolbarRunPending();
    return G_SOURCE_REMOVE;
}

// Compares with the id that fsToolbarInstall recorded.
bool onGuiThread() { return std::this_thread::get_id() == guiThread; }

void handOver(std::atomic<int>& flag) {
    // The flag is set before the idle is added; the other way round, the idle could run first,
    // find nothing to do and leave the request waiting.
    flag.store(1);
    g_idle_add(runPendingIdle, nullptr);
}

// Another thread does not wait for the result: the call returns once the request is queued. A
// nonzero suspend saves the state, 0 loads it.
void saveEntry(int suspend) {
    if (onGuiThread()) return fsModeNameToSave(suspend);
    handOver(suspend ? pendingSave : pendingLoad);
}

// GTK may be used on the GUI thread only, so a call from another thread becomes a request.
void destroyEntry() {
    if (onGuiThread()) return destroyFsToolbar();
    handOver(pendingDestroy);
}

}  // namespace

// ---- Build -------------------------------------------------------------------------------------

void CreateToolBarWindow() {
    // One toolbar at a time: a second call changes nothing. A caller finds out whether one was
    // built by testing fsToolBar afterwards, as fsToolbarDispatch does.
    if (fsToolBar) return;
    const XconfigRef xc = XCONFIGget();
    if (!xc->m_bShowFullScreenToolbar) return;

    // The delay is configured in seconds, so 3 becomes 3,000,000 microseconds. The calling thread
    // sleeps through all of it.
    if (xc->m_nFSToolbarCreateDelay > 0) g_usleep(static_cast<gulong>(xc->m_nFSToolbarCreateDelay) * G_USEC_PER_SEC);
    // The width is that of the whole X screen, across its monitors. The centring and the limits of
    // a drag both use it.
    GdkScreen* screen = gdk_screen_get_default();
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    screenWidth = screen ? gdk_screen_get_width(screen) : 0;
    G_GNUC_END_IGNORE_DEPRECATIONS
    printf("nmonitors = %d, gui_width = %d, gui_x_org = %d, screenWidth = %d\n", 1, 0, 0, screenWidth);
    fflush(stdout);

    // A popup window is not managed by the window manager: it gets no frame and may be moved
    // partly above the screen, as the slide requires.
    GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
    if (!window) {
        KpzUtilLogWrite("create_toolbar () failed\n");
        // _exit runs no exit handlers and flushes no streams, so the output and the cached log
        // have to be written out first.
        fflush(stdout);
        fflush(stderr);
        FlushCachedProxyLog();
        _exit(1);
    }
    gtk_widget_set_size_request(window, kFsToolbarWidth, kFsToolbarHeight);
    GtkAccelGroup* accel = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(window), accel);
    // The window holds its own reference to the group from here on.
    g_object_unref(accel);

    // The row of widgets fills the window, centred in it.
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kBoxSpacing);
    gtk_widget_set_halign(row, GTK_ALIGN_FILL);
    gtk_widget_set_valign(row, GTK_ALIGN_FILL);
    gtk_container_add(GTK_CONTAINER(window), row);

    gtk_box_pack_start(GTK_BOX(row), sideLabel(), FALSE, FALSE, 0);

    GtkWidget* pin = imageButton(gtk_toggle_button_new(), "images/pin16_active.png", "Pin", "Button0");
    gtk_box_pack_start(GTK_BOX(row), pin, FALSE, FALSE, 0);

    // The vertical box lets the menu bar keep its own height; packed straight into the row, it
    // would be stretched to the row's height.
    GtkWidget* menuBox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* bar = gtk_menu_bar_new();
    style(bar, "Menu0", kButtonBackground);
    GtkWidget* menuItem = gtk_menu_item_new();
    gtk_container_add(GTK_CONTAINER(menuItem), create_pixmap("images/menu16_active.png"));
    gtk_widget_set_size_request(menuItem, kMenuSize, kMenuSize);
    gtk_widget_set_tooltip_text(menuItem, tr("Menu"));
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), menuItem);
    GtkWidget* menu = buildMenu();
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(menuItem), menu);
    gtk_box_pack_start(GTK_BOX(menuBox), bar, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), menuBox, FALSE, FALSE, 0);

    GtkWidget* cad =
        imageButton(gtk_button_new(), "images/CTRL_ALT_DEL.png", "Send Ctrl+Alt+Delete to Host", "Button1", true);
    gtk_box_pack_start(GTK_BOX(row), cad, FALSE, FALSE, 0);

    GtkWidget* label = gtk_label_new("");
    gtk_widget_set_size_request(label, kTitleWidth, kTitleHeight);
    addCss(label, "label {\ncolor: white;\n}\n");
    gtk_box_pack_start(GTK_BOX(row), label, FALSE, FALSE, 0);

    GtkWidget* end = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kEndBoxSpacing);
    GtkWidget* minimize = imageButton(gtk_button_new(), "images/min16_active.png", "Minimize", "Button2");
    GtkWidget* restore = imageButton(gtk_button_new(), "images/max16_active.png", "Restore", "Button3");
    GtkWidget* close = imageButton(gtk_button_new(), "images/close16_active.png", "Close", "Button4");
    gtk_box_pack_start(GTK_BOX(end), minimize, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(end), restore, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(end), close, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(end), sideLabel(), FALSE, FALSE, 0);
    gtk_box_pack_end(GTK_BOX(row), end, FALSE, FALSE, 0);

    // "pressed" comes when the button goes down, ahead of the "clicked" that flips a toggle button
    // at the release. on_Pin_pressed relies on that order.
    g_signal_connect(pin, "pressed", G_CALLBACK(on_Pin_pressed), nullptr);
    g_signal_connect(menuItem, "activate", G_CALLBACK(on_Menu_activate), nullptr);
    g_signal_connect(cad, "pressed", G_CALLBACK(on_CAD_pressed), nullptr);
    g_signal_connect(minimize, "clicked", G_CALLBACK(on_Minimize_pressed), nullptr);
    g_signal_connect(restore, "clicked", G_CALLBACK(on_Restore_pressed), nullptr);
    g_signal_connect(close, "clicked", G_CALLBACK(onCloseClicked), &mainData);
    // The hint mask limits motion to one event until the pointer is asked for again, so a slow
    // handler does not face a backlog. Presses on the buttons are taken by the buttons themselves;
    // a drag starts from the title or the background.
    gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                      GDK_POINTER_MOTION_HINT_MASK);
    g_signal_connect(window, "button-press-event", G_CALLBACK(on_toolbar_button_press_event), nullptr);
    g_signal_connect(window, "button-release-event", G_CALLBACK(on_toolbar_button_release_event), nullptr);
    g_signal_connect(window, "motion_notify_event", G_CALLBACK(on_motion_notify_event), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(onToolbarDestroyed), nullptr);

    style(window, "Window0", kToolbarBackground);

    // Published before the window is shown, because showToolbarAt and
    // start_hiding_fullscreen_toolbar further down do nothing while fsToolBar is null.
    fsToolBar = window;
    fsCAD = cad;
    Pin = pin;
    fsLabelHost = label;
    toolbarMenu = menu;
    gtk_widget_show_all(window);
    {
        // The first motion hint can be armed only now, since showing the window is what creates
        // its GdkWindow.
        GdkDisplay* d = gdk_display_get_default();
        GdkSeat* seat = d ? gdk_display_get_default_seat(d) : nullptr;
        armMotionHints(gtk_widget_get_window(window), seat ? gdk_seat_get_pointer(seat) : nullptr);
    }
    // setFsToolbarTitle may have run before there was a label; it left its text in fsTitle.
    if (fsTitle[0]) gtk_label_set_text(GTK_LABEL(label), fsTitle);

    // The configured pin state; the click shows it pressed.
    const XconfigTree root = XCONFIGroot();
    // Both 1 and "1" pin the toolbar; a missing entry or a text that is no number leaves it
    // unpinned.
    bPin = numberOrText(root ? cJSON_GetObjectItem(root.get(), "FSToolbarPinned") : nullptr, 0) != 0;
    // This emits "clicked" but not "pressed", so on_Pin_pressed does not run and bPin keeps the
    // value just read.
    if (bPin) gtk_button_clicked(GTK_BUTTON(pin));

    // Centred: on a screen 1920 wide, a toolbar of 600 would start at (1920 - 600) / 2 = 660.
    lastX = (screenWidth - kFsToolbarWidth) / 2;
    gtk_window_move(GTK_WINDOW(window), lastX, 0);
    gtk_window_present(GTK_WINDOW(window));
    GDKwindowSetKeepAbove(gtk_widget_get_window(window), 1);
    if (GdkWindow* gw = gtk_widget_get_window(window)) {
        gdk_window_set_override_redirect(gw, TRUE);
        gdk_window_set_type_hint(gw, GDK_WINDOW_TYPE_HINT_TOOLBAR);
    }

    // Must precede the first countdown below, which computes its length from this value.
    fs_timer = xc->m_nScreenToolBarTimer;
    // Outside Plasma the toolbar is hidden again at once. The block at the end shows it unless the
    // resumed state is 0, the value saved for a session that was neither full screen nor
    // minimized.
    if (!mainwnd::bPlasmaDesktop) gtk_widget_hide(window);
    shapeToolbar(window);

    if (fs_mode_resuming != 0) {
        showToolbarAt(lastX, 0);
        bToolbarVisible = TRUE;
        start_hiding_fullscreen_toolbar();
    }
}

void destroyFsToolbar() {
    if (fsToolBar) {
        GtkWidget* w = fsToolBar;
        // onToolbarDestroyed runs inside this call, so fsToolBar is already null when it returns.
        gtk_widget_destroy(w);
    }
    fsToolBar = nullptr;
}

// ---- Slide and hide -------------------------------------------------------------------------------

void show_hide_fullscreen_toolbar(gboolean show) {
    // Does not turn round a slide that is already running: that one keeps its direction and only
    // the flag changes. A caller that needs a certain direction has to stop the running timer
    // first, as code 3 of fsToolbarDispatch does.
    if (!fsToolBar) return;
    bToolbarVisible = show;
    if (!fullscreen_animation_timeout_id)
        fullscreen_animation_timeout_id =
            g_timeout_add(kSlideStepMs, run_fullscreen_animation, GINT_TO_POINTER(show ? 1 : 0));
    if (show && !fullscreen_timeout_id) start_hiding_fullscreen_toolbar();
}

void start_hiding_fullscreen_toolbar() {
    if (!fsToolBar) return;
    // A countdown in progress is dropped, so the full delay starts afresh.
    stopTimer(fullscreen_timeout_id);
    // The time of a full slide down is added to the delay: with 2000 ms and a height of 40 the
    // timer fires after 2000 + 20 * 40 = 2800 ms. The height also travels along as the pointer
    // limit for the callback.
    const int h = toolbarHeight();
    fullscreen_timeout_id =
        g_timeout_add(static_cast<guint>(fs_timer + kSlideStepMs * h), hide_fullscreen_toolbar, GINT_TO_POINTER(h));
}

gboolean hide_fullscreen_toolbar(gpointer data) {
    hideTicks++;
    if (!fsToolBar) {
        fullscreen_timeout_id = 0;
        return G_SOURCE_REMOVE;
    }
    // Each G_SOURCE_CONTINUE here puts the hiding off by another full interval: while a slide
    // runs, during a drag, with the pointer over the toolbar's rows, or with the toolbar away from
    // row 0.
    if (fullscreen_animation_timeout_id || bButtonPressed) return G_SOURCE_CONTINUE;
    const int h = GPOINTER_TO_INT(data);
    int px, py;
    pointerRoot(&px, &py);
    // With a height of 40, a pointer at row 40 keeps the toolbar down and one at row 41 lets it
    // go.
    if (py <= h) return G_SOURCE_CONTINUE;
    int x, y;
    gtk_window_get_position(GTK_WINDOW(fsToolBar), &x, &y);
    if (y != 0) return G_SOURCE_CONTINUE;
    // Cleared before the slide up begins, because the slide starts a new countdown only at id 0 if
    // the pointer comes back.
    fullscreen_timeout_id = 0;
    show_hide_fullscreen_toolbar(FALSE);
    return G_SOURCE_REMOVE;
}

// One step of a slide. The data gives the direction, 1 for down and 0 for up, and is fixed for the
// life of the timer.
gboolean run_fullscreen_animation(gpointer data) {
    animationSteps++;
    if (!fsToolBar) {
        fullscreen_animation_timeout_id = 0;
        return G_SOURCE_REMOVE;
    }
    GtkWindow* w = GTK_WINDOW(fsToolBar);
    int x, y;
    gtk_window_get_position(w, &x, &y);
    const int top = monitorTop();
    if (GPOINTER_TO_INT(data)) {
        // From y -39 with a monitor top of 0, the slide takes 39 moves; the tick after the last
        // move finds y at the top and ends the timer.
        if (y >= top) {
            if (y > top) gtk_window_move(w, x, top);
            fullscreen_animation_timeout_id = 0;
            return G_SOURCE_REMOVE;
        }
        gtk_window_move(w, x, y + 1);
        return G_SOURCE_CONTINUE;
    }
    // The timer goes on without moving anything, so once the pin is released the slide continues
    // at the next tick.
    if (bPin) return G_SOURCE_CONTINUE;
    const int h = toolbarHeight();
    int px, py;
    pointerRoot(&px, &py);
    if (py > h) {
        // The last row stays on the screen's top row: that is where the pointer finds
        // the toolbar again.
        if (y <= top - h + 1) {
            // With a top of 0 and a height of 40 the slide ends at y -39, where row 39 of the
            // toolbar covers screen row 0.
            fullscreen_animation_timeout_id = 0;
            bToolbarVisible = FALSE;
            return G_SOURCE_REMOVE;
        }
        gtk_window_move(w, x, y - 1);
        return G_SOURCE_CONTINUE;
    }
    // The pointer came back: the toolbar stays down.
    gtk_window_move(w, x, 0);
    // The countdown that led to this slide has ended, so without a new one the toolbar would stay
    // down until something else started it.
    if (!fullscreen_timeout_id) start_hiding_fullscreen_toolbar();
    fullscreen_animation_timeout_id = 0;
    notifyChoice(2);
    return G_SOURCE_REMOVE;
}

// ---- Pointer handlers ------------------------------------------------------------------------------

gboolean on_toolbar_button_press_event(GtkWidget*, GdkEventButton* event, gpointer) {
    if (!event || event->button != 1) return FALSE;
    if (event->type == GDK_BUTTON_PRESS) {
        bButtonPressed = TRUE;
        // Root coordinates, because the window moves under the pointer during a drag and window
        // coordinates would shift with it.
        origX = static_cast<int>(event->x_root);
        origY = static_cast<int>(event->y_root);
        // Without this the drag could miss its motion events, as a hint may already have been
        // delivered and not yet answered.
        armMotionHints(event->window, event->device);
    } else if (event->type == GDK_2BUTTON_PRESS) {
        leaveFullScreen();
        // GDK delivers an ordinary second press before the double click, so the flag is set by now
        // and the next motion would count as a drag.
        bButtonPressed = FALSE;
    }
    return FALSE;
}

// Ends the drag. Until then hide_fullscreen_toolbar keeps putting the hiding off.
gboolean on_toolbar_button_release_event(GtkWidget*, GdkEventButton* event, gpointer) {
    if (event && event->button == 1) bButtonPressed = FALSE;
    return FALSE;
}

// With the button held, motion drags the toolbar sideways or pulls it out of full screen. Without
// it, motion only matters on the top screen row.
gboolean on_motion_notify_event(GtkWidget* widget, GdkEventMotion* event, gpointer) {
    if (!event) return TRUE;
    KpzUtilLogWriteTyped(KPZ_LOG_TRACE, " In on_motion_notify_event() bButtonPressed = %d event->y_root = %f \n",
                         bButtonPressed, event->y_root);
    const int h = toolbarHeight();
    if (bButtonPressed) {
        int ox = 0, oy = 0, width = 0, height = 0;
        if (GdkWindow* gw = gtk_widget_get_window(widget)) gdk_window_get_origin(gw, &ox, &oy);
        gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
        const int rootX = static_cast<int>(event->x_root), rootY = static_cast<int>(event->y_root);
        // The window's origin plus the pointer's travel: a toolbar at 600, pressed at 700 with the
        // pointer now at 710, goes to 610.
        const int newX = rootX + ox - origX;
        // Accepted only while both ends stay inside the screen and the pointer is within two
        // toolbar heights of the top. A refused step leaves origX and lastX alone, so the next one
        // is still measured from the last accepted position.
        if (newX > 0 && width + newX < screenWidth && event->y_root < 2 * h) {
            gtk_window_move(GTK_WINDOW(widget), newX, 0);
            lastX = newX;
            origX = rootX;
            origY = rootY;
        }
        // Pulling the pointer further down than two heights, beyond row 80 for a height of 40,
        // leaves full screen. bFullscreen is tested because leaveFullScreen flips it and must not
        // turn it back on.
        if (event->y_root > 2 * h && bFullscreen) {
            leaveFullScreen();
            // The button is still down; left set, the flag would let the same pull go on as a
            // drag.
            bButtonPressed = FALSE;
        }
    } else if (event->y_root < 1) {
        // The top row is where a finished slide up leaves the toolbar's last row, so touching it
        // brings the toolbar down.
        bToolbarVisible = TRUE;
        if (!fullscreen_animation_timeout_id)
            fullscreen_animation_timeout_id = g_timeout_add(kSlideStepMs, run_fullscreen_animation, GINT_TO_POINTER(1));
        if (!fullscreen_timeout_id) start_hiding_fullscreen_toolbar();
    }
    // With motion hints the next motion event comes once this one is taken.
    gdk_event_request_motions(event);
    return TRUE;
}

// ---- Buttons -------------------------------------------------------------------------------------

void on_Pin_pressed(GtkButton* button, gpointer) {
    // The button's own click that follows the press flips it to the new state.
    if (button && GTK_IS_TOGGLE_BUTTON(button)) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), bPin);
    // From unpinned: the button is set up, bPin becomes TRUE, and the click at the release puts
    // the button down, so both agree again.
    bPin = !bPin;
}

void on_CAD_pressed(GtkButton*, gpointer) {
    PioPtr pio = pioGet();
    // The call table entry may be unset, and then nothing is sent. The release below runs in
    // either case.
    if (pio && guiSessionCalls.qorSendControlAltDelete) guiSessionCalls.qorSendControlAltDelete(pio);
    pioCleanupRelease(&pio);
}

// Nothing to do: GTK opens the submenu by itself.
void on_Menu_activate(GtkMenuItem*, gpointer) {}

// bMinimized is not touched here; it changes in fsToolbarDispatch when code 1 arrives.
void on_Minimize_pressed(GtkButton*, gpointer) {
    hideToolbar();
    notifyChoice(0);
}

void on_Restore_pressed(GtkButton*, gpointer) { leaveFullScreen(); }

gboolean cb_Toggle(gpointer) {
    on_Restore_pressed(nullptr, nullptr);
    bInFullScreen = 1;
    // No longer 0, so a toolbar created later is shown and code 0 does not ask for the restore
    // again.
    fs_mode_resuming = 2;
    KpzUtilLogWriteTyped(KPZ_LOG_TRACE, "fs_mode_resuming -> Restore\n");
    return G_SOURCE_REMOVE;
}

// ---- Title ------------------------------------------------------------------------------------------

void setFsToolbarTitle(PioPtr pio, const cJSON* cfg) {
    // The configured title, with its macros expanded in place, comes first. If it ends up empty, a
    // direct session shows the host part, another one the target host if known, else host and
    // display number: "server1:5000" without a DisplayNum setting gives "server1:1".
    bstring t = bfromcstr(CfgGetString(cfg, "ToolbarTitle", ""));
    std::string title;
    if (t) {
        expandMacros(pio, t, cfg);
        // The bstring carries its own length, so the text is copied by that; the copy outlives the
        // bdestroy that follows.
        if (t->data && t->slen > 0) title.assign(reinterpret_cast<const char*>(t->data), t->slen);
        bdestroy(t);
    }
    if (title.empty()) {
        const std::string host = serverHostPart();
        const std::string target = guiTargetHostName();
        if (mainwnd::bDirect)
            title = host;
        else if (!target.empty())
            title = target;
        else
            title = host + ":" + std::to_string(CfgGetInt(cfg, "DisplayNum", 1));
    }
    // A title too long for the buffer is cut and still terminated.
    snprintf(fsTitle, sizeof fsTitle, "%s", title.c_str());
    snprintf(fsTitleSaved, sizeof fsTitleSaved, "%s", fsTitle);
    KpzUtilLogWriteTyped(KPZ_LOG_TRACE, "fsToolBar = %p, fsTitle = %s pszRemember_Host = %s pszProxy_Hostname = %s\n",
                         static_cast<void*>(fsToolBar), fsTitle, pszRemember_Host, guiProxyHostname().c_str());
    // Without a toolbar the text simply waits in fsTitle until CreateToolBarWindow puts it into
    // the new label.
    if (fsToolBar && fsLabelHost && fsTitle[0]) {
        gtk_label_set_ellipsize(GTK_LABEL(fsLabelHost), PANGO_ELLIPSIZE_END);
        gtk_label_set_text(GTK_LABEL(fsLabelHost), fsTitle);
    }
}

// ---- Saved state --------------------------------------------------------------------------------------

void fsModeNameToSave(int bSuspend) {
    // The key is built at the first call and then kept, so loading and saving use the same entry
    // even if the host text changes in between. For "server1:5000" and display 1 it is
    // "FullScreenSavedState-server1-1".
    if (savedStateKey.empty()) {
        char key[512];
        snprintf(key, sizeof key, "FullScreenSavedState-%s-%d", serverHostPart().c_str(), XCONFIGdisplayNumber());
        savedStateKey = key;
    }
    const char* key = savedStateKey.c_str();
    SETTINGSread();
    if (bSuspend) {
        KpzUtilLogWriteTyped(KPZ_LOG_TRACE, "\tsname = %s, fs_mode_resuming = %d\n", key, fs_mode_resuming);
        // A minimized session counts as full screen, because code 1 of the pump minimizes only
        // from full screen.
        SETTINGSsetInt(key, bFullscreen || bMinimized ? 1 : 0);
        return;
    }
    // Saving writes only 0 or 1; 2 stands for no usable entry and, like 1, lets the toolbar be
    // shown at creation.
    fs_mode_resuming = numberOrText(SETTINGSgetItem(key), 2);
    KpzUtilLogWriteTyped(KPZ_LOG_TRACE, "\tsname = %s, fs_mode_resuming = %d\n", key, fs_mode_resuming);
    // Removed from the GUI's copy of the configuration by publishing a copy without it:
    // other threads may be reading the current one.
    const GuiCfgTree cfg = guiCfgRoot();
    if (cfg && cJSON_GetObjectItem(cfg.get(), key)) {
        // If the copy cannot be made, the published tree stays as it is. The loop removes one
        // entry per pass, so a key that occurs several times goes completely.
        cJSON* copy = cJSON_Duplicate(cfg.get(), 1);
        if (copy) {
            while (cJSON_GetObjectItem(copy, key)) cJSON_DeleteItemFromObject(copy, key);
            guiCfgRootSet(copy);
        }
    }
}

// ---- The pump's part ----------------------------------------------------------------------------------

bool fsToolbarDispatch(int code) {
    // Returns true once a toolbar exists and the code has gone through the switch, even an unknown
    // code. It returns false outside single-window full screen, with the toolbar switched off, or
    // when none could be created.
    const XconfigRef xc = XCONFIGget();
    if (!xc->m_bFullScreen || xc->m_bMultipleWindowMode) return false;
    if (!xc->m_bShowFullScreenToolbar) {
        destroyFsToolbar();
        return false;
    }
    if (!fsToolBar) {
        // The toolbar is built on demand by the first code that needs it, and the main window goes
        // out of sight beforehand.
        if (MainWnd) gtk_widget_hide(MainWnd);
        CreateToolBarWindow();
        if (!fsToolBar) {
            KpzUtilLogWriteTyped(KPZ_LOG_DEBUG, "FS Toolbar was not created, try again\n");
            return false;
        }
    }
    switch (code) {
    case 0:
        // A session resumed with state 0 goes back to its window after half a second. The timer id
        // keeps further codes from queuing a second restore.
        if (fs_mode_resuming == 0 && !toggle_timer) toggle_timer = g_timeout_add(kRestoreDelayMs, cb_Toggle, nullptr);
        break;
    case 1:
        if (bFullscreen) {
            // The same code minimizes and brings back, and the toolbar is hidden both times.
            // Outside full screen it has no effect.
            bMinimized = !bMinimized;
            hideToolbar();
        }
        break;
    case 2:
        // Coming back from minimized keeps the mode: with bMinimized and bFullscreen both TRUE,
        // only the first is cleared and the toolbar is shown again. If not minimized, the code
        // switches between full screen and window.
        if (bMinimized) {
            bMinimized = FALSE;
        } else {
            bFullscreen = !bFullscreen;
            bInFullScreen = bFullscreen ? 1 : 0;
        }
        if (bFullscreen) {
            showToolbarAt(lastX, 0);
            if (MainWnd) gtk_widget_hide(MainWnd);
        } else {
            switchGui(0);
        }
        if (!fullscreen_timeout_id) start_hiding_fullscreen_toolbar();
        break;
    case 3:
        if (bFullscreen && !bToolbarVisible) {
            // Both timers are stopped first, because show_hide_fullscreen_toolbar neither replaces
            // a running slide nor restarts a running countdown.
            stopTimer(fullscreen_animation_timeout_id);
            stopTimer(fullscreen_timeout_id);
            show_hide_fullscreen_toolbar(TRUE);
        }
        break;
    default: break;
    }
    return true;
}

void fsToolbarRunPending() {
    // exchange takes and clears the flag in one step, so a request arriving during the work sets
    // it anew and is served by its own idle. The destruction comes last, after any load or save.
    if (pendingLoad.exchange(0)) fsModeNameToSave(0);
    if (pendingSave.exchange(0)) fsModeNameToSave(1);
    if (pendingDestroy.exchange(0)) destroyFsToolbar();
}

// The Ctrl+Alt+Delete button is adjusted for full screen only, and is enabled only when rdp is
// set.
void fsToolbarInitialUpdate(int fullScreen, int rdp, int direct) {
    if (!fsToolBar) return;
    if (fullScreen && fsCAD) gtk_widget_set_sensitive(fsCAD, rdp ? TRUE : FALSE);
    if (direct && fsLabelHost && fsTitle[0]) gtk_label_set_text(GTK_LABEL(fsLabelHost), fsTitle);
}

void fsToolbarOnReset() {
    if (!fsToolBar) return;
    const XconfigRef xc = XCONFIGget();
    // Goes back to the main window only if the configuration no longer asks for single-window full
    // screen. The toolbar itself is not destroyed here.
    if (!(xc->m_bFullScreen && !xc->m_bMultipleWindowMode)) switchGui(0);
}

void fsToolbarOnUnsecuredDesktop() {
    // Without a menu the pointer is null and nothing happens; a menu built later looks at
    // bUnsecuredDesktop itself.
    if (fs_print) gtk_widget_set_sensitive(fs_print, FALSE);
}

void fsToolbarSessionEnded() { destroyFsToolbar(); }

// Has to run on the GUI thread, since it records the calling thread as that one. Saving and
// destroying go through entries that check the thread; CreateToolBarWindow is installed directly,
// so its callers must be on the GUI thread already.
void fsToolbarInstall() {
    guiThread = std::this_thread::get_id();
    engineGuiCalls.fsModeNameToSave = saveEntry;
    engineGuiCalls.destroyFsToolbar = destroyEntry;
    engineGuiCalls.CreateToolBarWindow = CreateToolBarWindow;
    switchGuiHideToolbar = hideToolbar;
}

// ---- Test seams ------------------------------------------------------------------------------------------

int fsToolbarAnimationSteps() { return animationSteps; }
// Counts every run of the callback, including those that only put the hiding off.
int fsToolbarHideTicks() { return hideTicks; }
GtkWidget* fsToolbarMenu() { return toolbarMenu; }

void fsToolbarReset() {
    destroyFsToolbar();
    // The destroy handler stops these timers only if there was a toolbar, so they are stopped here
    // as well.
    stopTimer(fullscreen_animation_timeout_id);
    stopTimer(fullscreen_timeout_id);
    // The delayed restore is still pending or has run (its source is gone then).
    if (toggle_timer && g_main_context_find_source_by_id(nullptr, toggle_timer)) g_source_remove(toggle_timer);
    toggle_timer = 0;
    // An idle that is still queued then finds nothing to do.
    pendingSave = pendingLoad = pendingDestroy = 0;
    bPin = bToolbarVisible = bMinimized = bButtonPressed = FALSE;
    bFullscreen = TRUE;
    fs_mode_resuming = 2;
    origX = origY = lastX = screenWidth = 0;
    fs_timer = 2000;
    animationSteps = hideTicks = 0;
    // The next load or save builds the key again from the host of that moment.
    savedStateKey.clear();
    fsTitle[0] = fsTitleSaved[0] = 0;
}
