/*
 * Builds the session's main window with its menus, sets the menu state from the session
 * configuration, and runs the GTK main loop until that window is destroyed. RunMain is the way in:
 * it creates the window, registers the custom signals, takes over SIGTERM, publishes the window in
 * MainWnd and calls launchMainWnd, which connects the handlers, shows the window, starts the
 * timers and clears up after the loop. Widgets are stored on the window under string keys and
 * found again through MainWnd, so the lookups give null until MainWnd is set. Requests to the
 * engine made here go through mainWndNotify, where a tap may see them first.
 */
#include "gui/main_wnd.h"

#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <libintl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/cfg_lookup.h"
#include "engine/client_log.h"
#include "engine/cmdline.h"
#include "engine/desktop.h"
#include "engine/gui_calls.h"
#include "engine/msg_texts.h"
#include "engine/pio.h"
#include "engine/session_calls.h"
#include "engine/user_settings.h"
#include "engine/xconfig.h"
#include "foundation/log.h"
#include "gui/dialog_calls.h"
#include "gui/engine_monitor.h"
#include "gui/fs_toolbar.h"
#include "gui/gtk_helpers.h"
#include "gui/gui_state.h"
#include "gui/main_signals.h"
#include "gui/main_wnd_private.h"
#include "gui/perf_page_script.h"
#include "gui/title_macros.h"
#include "gui/window_api.h"

// Passed as user data to the handlers of the custom signals, hence one static record that RunMain
// resets for each session.
MainData mainData = {};
MainWndHandlers mainWndHandlers = {};

namespace mainwnd {
// Nonzero when a tray manager was running as the window was created; create_MainWnd asks again for
// each window.
int bUseSysTray = 0;
// Set once a desktop variable names a known desktop. It is kept between windows, so a later
// create_MainWnd skips the search.
int found = 0;
int bGnomeDesktop = 0, bPlasmaDesktop = 0;
int bKeepAboveMainWnd = 0;
int bRDP = 0;
// True for the start methods "windowsdirect" and "windowsapp"; initialUpdate works it out and
// hands it to the full-screen toolbar.
int bDirect = 0;
int bToolbarSharingInfo = 1;
GtkWidget* TraceDlg = nullptr;
GtkWidget* AboutDlg = nullptr;
// This pointer and the next three are borrowed: the window owns the widgets. launchMainWnd clears
// them after the loop, because they would otherwise point at destroyed items.
GtkWidget* itmSysTray = nullptr;
GtkWidget* itmShowLog = nullptr;
GtkWidget* itmSendCtrlAltDelete = nullptr;
GtkWidget* mniHelp = nullptr;
char* pszLocalDir = nullptr;
}  // namespace mainwnd

using namespace mainwnd;

namespace {

void (*notifyTap)(const EngineNotify*) = nullptr;
// The two timer ids are 0 while no source exists. The end of launchMainWnd relies on this to
// decide what to remove.
guint monitorTimer = 0;
guint xineramaTimer = 0;

// Looks in the program's own text domain, whatever the process default is. The result belongs to
// gettext and must not be freed.
const char* tr(const char* text) { return dgettext(QOR_TEXT_DOMAIN, text); }

bool onX11() {
    GdkDisplay* d = gdk_display_get_default();
    return d && GDK_IS_X11_DISPLAY(d);
}

// ---- Building the menus ------------------------------------------------------------------

void keep(GtkWidget* window, const char* key, GtkWidget* widget) { g_object_set_data(G_OBJECT(window), key, widget); }

// Appends a top-level entry with an empty submenu and returns the submenu, not the entry. A caller
// that needs the entry itself must give a key and fetch it back, as create_MainWnd does for
// "mniHelp".
GtkWidget* menuOf(GtkWidget* bar, GtkWidget* window, const char* label, const char* key, const char* menuKey) {
    GtkWidget* top = gtk_menu_item_new_with_mnemonic(tr(label));
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    if (key) keep(window, key, top);
    if (menuKey) keep(window, menuKey, menu);
    return menu;
}

GtkWidget* item(GtkWidget* menu, GtkWidget* window, const char* label, const char* key) {
    GtkWidget* w = gtk_menu_item_new_with_mnemonic(tr(label));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
    if (key) keep(window, key, w);
    return w;
}

// Unlike item, this stores the widget without testing the key, so the key must not be null.
GtkWidget* checkItem(GtkWidget* menu, GtkWidget* window, const char* label, const char* key) {
    GtkWidget* w = gtk_check_menu_item_new_with_mnemonic(tr(label));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
    keep(window, key, w);
    return w;
}

GtkWidget* separator(GtkWidget* menu, GtkWidget* window, const char* key) {
    GtkWidget* w = gtk_separator_menu_item_new();
    gtk_widget_set_sensitive(w, FALSE);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
    if (key) keep(window, key, w);
    return w;
}

// An item with an icon before its label (what the deprecated image menu item did):
// a box of the menu-sized icon and a mnemonic label.
GtkWidget* imageItem(GtkWidget* menu, GtkWidget* window, const char* label, const char* icon, const char* key,
                     const char* imageKey) {
    GtkWidget* w = gtk_menu_item_new();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    GtkWidget* image = gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_MENU);
    GtkWidget* text = gtk_label_new_with_mnemonic(tr(label));
    gtk_label_set_xalign(GTK_LABEL(text), 0.0f);
    gtk_box_pack_start(GTK_BOX(box), image, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), text, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(w), box);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
    keep(window, key, w);
    if (imageKey) keep(window, imageKey, image);
    return w;
}

// Whether a tray manager owns the system-tray selection of the default screen.
int trayManagerPresent() {
    GdkDisplay* gd = gdk_display_get_default();
    if (!gd || !GDK_IS_X11_DISPLAY(gd)) return 0;
    Display* dpy = GDK_DISPLAY_XDISPLAY(gd);
    char name[64];
    snprintf(name, sizeof name, "_NET_SYSTEM_TRAY_S%d", DefaultScreen(dpy));
    // With the last argument True the atom is looked up but not created. If no client has ever
    // named it, for example "_NET_SYSTEM_TRAY_S0" on screen 0, no tray manager can own it and the
    // answer is 0.
    const Atom atom = XInternAtom(dpy, name, True);
    if (atom == None) return 0;
    return XGetSelectionOwner(dpy, atom) != None ? 1 : 0;
}

// ---- Session configuration ------------------------------------------------------------------

// The GUI's copy of the session configuration; before the first copy has arrived, the
// engine's own.
GuiCfgTree sessionConfig() {
    GuiCfgTree cfg = guiCfgRoot();
    if (!cfg) cfg = XCONFIGroot();
    return cfg;
}

// Leaves the present title alone when no title can be made. The string from getDesktopTitle is
// owned here and destroyed after GTK has copied it.
void setTitleFromConfig(GtkWidget* window) {
    if (!window || !GTK_IS_WINDOW(window)) return;
    const GuiCfgTree cfg = sessionConfig();
    PioPtr pio = pioGet();
    bstring title = getDesktopTitle(pio, cfg.get());
    pioCleanupRelease(&pio);
    if (title) {
        gtk_window_set_title(GTK_WINDOW(window), title->data ? reinterpret_cast<const char*>(title->data) : "");
        bdestroy(title);
    }
}

GtkWidget* key(const char* name) { return mainWndItem(name); }

// A missing key is ignored, so callers need not know whether the item was built or has been
// removed with the Help menu.
void sensitive(const char* name, bool on) {
    if (GtkWidget* w = key(name)) gtk_widget_set_sensitive(w, on ? TRUE : FALSE);
}

// ---- Window class, geometry --------------------------------------------------------------------

void restoreGeometry(GtkWidget* window) {
    SETTINGSread();
    const cJSON* g = SETTINGSgetItem("MAINDLG");
    GtkWindow* w = GTK_WINDOW(window);
    if (!g) {
        gtk_window_move(w, 0, 0);
        return;
    }
    const int width = CfgGetInt(g, "Width", 0), height = CfgGetInt(g, "Height", 0);
    // Both sizes must be positive; a missing value reads as 0 and keeps the natural size.
    if (width > 0 && height > 0) gtk_window_resize(w, width, height);
    const int x = CfgGetInt(g, "X", 0), y = CfgGetInt(g, "Y", 0);
    int sw = 0, sh = 0;
    if (GdkScreen* screen = gdk_screen_get_default()) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        sw = gdk_screen_get_width(screen);
        sh = gdk_screen_get_height(screen);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    // Accepts a slightly negative origin but no corner beyond the right or bottom edge. On a
    // screen 1920 wide, x = -4 and x = 1919 pass, while -5 and 1920 do not. A screen size of 0
    // means unknown and drops the upper limit.
    if (x >= -4 && y >= -4 && (sw <= 0 || x < sw) && (sh <= 0 || y < sh)) gtk_window_move(w, x, y);
    // The saved state is a GDK window state mask, so several of the bits below may apply together.
    const int state = CfgGetInt(g, "State", 0);
    if (state & GDK_WINDOW_STATE_MAXIMIZED) gtk_window_maximize(w);
    if (state & GDK_WINDOW_STATE_FULLSCREEN) gtk_window_fullscreen(w);
    if (state & GDK_WINDOW_STATE_ICONIFIED) gtk_window_iconify(w);
    if (state & GDK_WINDOW_STATE_STICKY) gtk_window_stick(w);
}

// ---- Session events without their handlers yet ----------------------------------------------

gboolean destroyAtIdle(gpointer) {
    // MainWnd is cleared before the destroy, so lookups made by handlers during the destruction
    // get null instead of a half-destroyed window. A second queued call finds null and does
    // nothing.
    if (MainWnd) {
        GtkWidget* w = MainWnd;
        MainWnd = nullptr;
        gtk_widget_destroy(w);
    }
    return G_SOURCE_REMOVE;
}

// The window's end ends the main loop it runs in.
void leaveMainLoop(GtkWidget*, gpointer) {
    // The level test keeps gtk_main_quit from being called when the window is destroyed with no
    // loop running.
    if (gtk_main_level() > 0) gtk_main_quit();
}

// Used for "gui_quit" when no handler is set. The destroy is put off to an idle callback, so the
// window is not torn down inside its own signal emission.
void guiQuitStandIn(GtkWidget*, gpointer, gpointer) { g_idle_add(destroyAtIdle, nullptr); }

// Used when no close handler is set. Returning TRUE stops GTK from destroying the window on a
// close request; the "session_close" handler decides what happens next.
gboolean deleteStandIn(GtkWidget*, GdkEvent*, gpointer) {
    if (MainWnd) g_signal_emit_by_name(MainWnd, "session_close");
    return TRUE;
}

// ---- SIGTERM ----------------------------------------------------------------------------------

guint sigtermSource = 0;

// Runs on the GUI thread (a GLib signal source), so it may take the locks, log and
// wait that a handler in signal context may not.  The process ends with _exit: the
// engine, read and decompress threads still run, and the destructors of static
// objects must not run under them.
gboolean onSigterm(gpointer) {
    const int signum = SIGTERM;
    // The value 1 asks the engine to suspend the session and 2 to terminate it; other values send
    // nothing and go straight to the exit.
    if (nActionOnShutdown == 1 || nActionOnShutdown == 2) {
        EngineNotify n;
        memset(&n, 0, sizeof n);
        n.type = nActionOnShutdown == 1 ? GUI_IDLE_SUSPEND : GUI_IDLE_TERMINATE;
        mainWndNotify(&n);
    }
    KpzUtilLogWriteTyped(KPZ_LOG_DEBUG, "Caught signal %d\n", signum);
    // The notification has been handed over but may not have been acted on yet. This one-second
    // wait gives the other threads time before _exit ends them.
    g_usleep(G_USEC_PER_SEC);
    // _exit does not flush stdio buffers, so the output and the cached log must be written out
    // here.
    fflush(stdout);
    fflush(stderr);
    FlushCachedProxyLog();
    _exit(signum);
    return G_SOURCE_REMOVE;
}

}  // namespace

// ---- Shared with the menu commands ------------------------------------------------------------

void mainWndSetNotifyTap(void (*tap)(const EngineNotify*)) { notifyTap = tap; }

// The tap runs first, on the calling thread, and cannot stop or replace the request: the engine
// gets the same record afterwards.
void mainWndNotify(const EngineNotify* n) {
    if (notifyTap) notifyTap(n);
    engine_notify(n);
}

// For a caller that already has the pio object: it is passed on to the engine call instead of
// being fetched again.
void mainWndNotifyHeld(PioPtr pio, const EngineNotify* n) {
    if (notifyTap) notifyTap(n);
    engine_notify_held(pio, n);
}

// Gives null when there is no main window or nothing is stored under the name. The widget is
// borrowed from the window, so callers must not unref it.
GtkWidget* mainWndItem(const char* name) {
    return MainWnd ? static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(MainWnd), name)) : nullptr;
}

// Needs a realized window, because the hint is set on its X window; before that, or on another GDK
// backend, it does nothing. launchMainWnd therefore calls it after showing the window.
void mainWndSetWmClass(GtkWidget* window) {
    GdkWindow* w = window ? gtk_widget_get_window(window) : nullptr;
    if (w && GDK_IS_X11_WINDOW(w)) {
        XClassHint hint;
        hint.res_name = const_cast<char*>("qorc");
        hint.res_class = const_cast<char*>("Quillo Dravel");
        XSetClassHint(GDK_WINDOW_XDISPLAY(w), GDK_WINDOW_XID(w), &hint);
    }
}

GuiCfgTree mainWndConfig() { return sessionConfig(); }

// ---- Keep-above and the host monitors of qorcx ------------------------------------------------

namespace {

// Xlib error handlers take no user data, so the count has to be a file-level variable.
int probeErrors = 0;
int countProbeError(Display*, XErrorEvent*) {
    probeErrors++;
    return 0;
}

// The first window of a WINDOW property of format 32, or 0.
Window windowProperty(Display* dpy, Window w, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    Window result = 0;
    if (XGetWindowProperty(dpy, w, property, 0, 4, False, XA_WINDOW, &type, &format, &items, &after, &data) ==
            Success &&
        type == XA_WINDOW && format == 32 && items >= 1 && data)
        result = static_cast<Window>(reinterpret_cast<unsigned long*>(data)[0]);
    if (data) XFree(data);
    return result;
}

}  // namespace

// Returns 0 when the running window manager publishes a Mutter version with a nonzero leading
// number, else 1. "3.38.4" parses to 3 and gives 0; "0.9" or text without a leading number parses
// to 0 and gives 1. A null display, a missing atom or an X error during the probe also gives 1.
int mainWndWindowManagerAllowsKeepAbove(_XDisplay* dpy) {
    if (!dpy) return 1;
    const Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", True);
    const Atom mutter = XInternAtom(dpy, "_MUTTER_VERSION", True);
    const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", True);
    if (check == None || mutter == None || utf8 == None) return 1;
    // The check window may be gone (a window manager that ended): its errors are
    // counted here, not left to the toolkit's handler.
    XSync(dpy, False);
    probeErrors = 0;
    XErrorHandler previous = XSetErrorHandler(countProbeError);
    int allow = 1;
    const Window w = windowProperty(dpy, DefaultRootWindow(dpy), check);
    // The check window must name itself in the same property. A stale id left on the root window
    // by a manager that has ended fails this test.
    if (w && windowProperty(dpy, w, check) == w && probeErrors == 0) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // The length argument counts 32-bit units, so 100 allows up to 400 bytes. With the
        // terminating zero that fills the 401-byte buffer exactly, and after == 0 refuses a longer
        // value that was cut.
        if (XGetWindowProperty(dpy, w, mutter, 0, 100, False, utf8, &type, &format, &items, &after, &data) ==
                Success &&
            type == utf8 && format == 8 && items >= 1 && items <= 400 && after == 0 && data) {
            char version[401];
            memcpy(version, data, items);
            version[items] = '\0';
            allow = strtoul(version, nullptr, 10) == 0 ? 1 : 0;
        }
        if (data) XFree(data);
    }
    // Waits for errors still on their way, so they reach the counter before the previous handler
    // comes back.
    XSync(dpy, False);
    XSetErrorHandler(previous);
    return probeErrors ? 1 : allow;
}

// A setting of 0 means off, a positive one means on, and a negative one asks the window manager.
// Without a realized X window a negative setting counts as on, but the window itself is marked
// only if it has a GDK window.
void mainWndKeepAboveProbe(GtkWidget* window, int setting) {
    bKeepAboveMainWnd = setting != 0 ? 1 : 0;
    GdkWindow* gw = window ? gtk_widget_get_window(window) : nullptr;
    if (setting < 0 && gw && GDK_IS_X11_WINDOW(gw))
        bKeepAboveMainWnd = mainWndWindowManagerAllowsKeepAbove(GDK_WINDOW_XDISPLAY(gw));
    if (bKeepAboveMainWnd && gw) GDKwindowSetKeepAbove(gw, 1);
}

// Timer callback that polls until the host monitors are known, then creates the toolbar if it is
// wanted and stops.
gboolean xinerama_monitor(gpointer) {
    const int monitors = guiSessionCalls.hostMonitorCount ? guiSessionCalls.hostMonitorCount() : 0;
    if (monitors == 0) return TRUE;
    if (XCONFIGget()->m_bShowFullScreenToolbar && engineGuiCalls.CreateToolBarWindow)
        engineGuiCalls.CreateToolBarWindow();
    // Returning FALSE makes GLib drop the source, so the id is cleared first; launchMainWnd would
    // otherwise try to remove a source that no longer exists.
    xineramaTimer = 0;
    return FALSE;
}

// ---- Desktop recognition ------------------------------------------------------------------------

int system_tray_desktop_session(const char* variable) {
    const char* v = variable ? getenv(variable) : nullptr;
    if (!v) return 0;
    const std::string s(v);
    const bool kdePlasma = s.find("kde-plasma") != std::string::npos;
    if (s.find("ubuntu") != std::string::npos) bUbuntuDesktop = 1;
    if (s == "plasma" || s == "plasma5" || kdePlasma) bPlasmaDesktop = 1;
    if (s == "gnome" || s.find("gnome-classic") != std::string::npos) {
        bGnomeDesktop = 1;
        return 1;
    }
    for (const char* name : {"plasma", "plasma5", "LXDE", "lxqt", "mate", "xfce", "cinnamon", "X-Cinnamon", "fluxbox",
                             "kde4", "kde"})
        if (s == name) return 1;
    return kdePlasma ? 1 : 0;
}

// ---- The window --------------------------------------------------------------------------------

GtkWidget* create_MainWnd() {
    bUseSysTray = onX11() ? trayManagerPresent() : 0;
    if (!found) {
        for (const char* v : {"DESKTOP_SESSION", "XDG_SESSION_DESKTOP", "XDG_CURRENT_DESKTOP"}) {
            found = system_tray_desktop_session(v);
            if (found) break;
        }
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK);
    gtk_window_set_title(GTK_WINDOW(window), tr("Quillo Dravel Desktop"));
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(window), TRUE);
    if (GdkPixbuf* icon = guiAppIconPixbuf()) {
        gtk_window_set_icon(GTK_WINDOW(window), icon);
        g_object_unref(icon);
    }
    gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_NORMAL);
    keep(window, "MainWnd", window);

    GtkWidget* vbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window), vbox);
    keep(window, "vbxMain", vbox);
    GtkWidget* bar = gtk_menu_bar_new();
    gtk_box_pack_start(GTK_BOX(vbox), bar, FALSE, FALSE, 0);
    keep(window, "mnbMain", bar);

    GtkWidget* m = menuOf(bar, window, "_File", "mniFile", "mnuFile");
    item(m, window, "Launch _Dashboard...", "itmDashboard");
    item(m, window, "_File and Print Manager...", "itmPrint");
    separator(m, window, "sepQuit");
    imageItem(m, window, "E_xit", "application-exit", "itmQuit", "imgQuit");

    m = menuOf(bar, window, "_View", nullptr, nullptr);
    GtkWidget* scale = checkItem(m, window, "_Scale Root Window", "itmScale");
    // Shown only while the session is shared or joined (the sharing state shows it).
    gtk_widget_set_no_show_all(scale, TRUE);
    itmSysTray = checkItem(m, window, "Show Icon in System Tray", "itmSysTray");
    GtkWidget* perf = item(m, window, "_Performance Panel...", "itmPerfPanel");
    // Keeps gtk_widget_show_all from revealing the item; initialUpdate shows it once the session
    // is launched and the configuration allows it.
    gtk_widget_set_no_show_all(perf, TRUE);

    m = menuOf(bar, window, "Sess_ion", "mniSession", "mnuSession");
    item(m, window, "_Suspend...", "itmSuspend");
    item(m, window, "S_hare...", "mniShare");

    m = menuOf(bar, window, "_Tools", "mniTools", "mnuTools");
    itmShowLog = item(m, window, "View _Log...", "itmShowLog");
    item(m, window, "View _Node Certificate...", "itmViewNodeCertificate");
    separator(m, window, nullptr);
    item(m, window, "_Start Trace...", "itmTrace");

    m = menuOf(bar, window, "I_nput", nullptr, nullptr);
    itmSendCtrlAltDelete = item(m, window, "_Send Ctrl+Alt+Delete to Host", "itmSendCtrlAltDelete");

    m = menuOf(bar, window, "_Help", "mniHelp", "mnuHelp");
    mniHelp = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window), "mniHelp"));
    imageItem(m, window, "View Help", "help-browser", "itmHelp", nullptr);
    separator(m, window, nullptr);
    item(m, window, "_About Quillo Dravel Client...", "itmAbout");

    gtk_window_add_accel_group(GTK_WINDOW(window), gtk_accel_group_new());
    g_signal_connect(window, "destroy", G_CALLBACK(leaveMainLoop), nullptr);
    return window;
}

// Brings menus, title and flags in line with the configuration. launchMainWnd calls it with 0
// before the loop; a nonzero value enables the parts that need a launched session, such as the
// performance item and the network status icon. MainWnd must be set, since the items are found
// through it. Later lines override earlier ones, so the order of the sensitivity calls matters.
void initialUpdate(int launched) {
    // The raw pointer below comes from tree, so tree has to stay in scope while it is used.
    const GuiCfgTree tree = sessionConfig();
    const cJSON* cfg = tree.get();
    int share = 1;
    if (cfg) {
        share = CfgGetInt(cfg, "ShareSession", 1);
        bRDP = IsWindowsStartMethod(cfg);
        const std::string method = CfgGetString(cfg, "StartMethod", "");
        bDirect = method == "windowsdirect" || method == "windowsapp";
        if (CfgGetInt(cfg, "ShowClientHelpMenu", 1) == 0 && mniHelp) {
            gtk_widget_destroy(mniHelp);
            mniHelp = nullptr;
            if (MainWnd) {
                // Stored object data holds no reference, so the keys of the destroyed menu must be
                // emptied or mainWndItem would return freed widgets.
                keep(MainWnd, "mniHelp", nullptr);
                keep(MainWnd, "mnuHelp", nullptr);
                keep(MainWnd, "itmHelp", nullptr);
                keep(MainWnd, "itmAbout", nullptr);
            }
        }
        if (bRDP) bWinSignOut = CfgGetInt(cfg, "WindowsHostSignOut", 1);
        bToolbarSharingInfo = CfgGetInt(cfg, "ToolbarSharingInfo", 1);
    } else {
        bRDP = IsWindowsStartMethod(nullptr);
        bDirect = 0;
        if (bRDP) bWinSignOut = 1;
        bToolbarSharingInfo = 1;
    }
    if (launched == 1) {
        KpzUtilLogWriteTyped(KPZ_LOG_DEBUG, "StartMethod = %s bRDP = %d\n", CfgGetString(cfg, "StartMethod", ""), bRDP);
        if (found) {
            if (bGnomeDesktop) KpzUtilLogWriteTyped(KPZ_LOG_DEBUG, "GnomeDesktop\n");
            if (bPlasmaDesktop) KpzUtilLogWriteTyped(KPZ_LOG_DEBUG, "PlasmaDesktop\n");
            if (bUbuntuDesktop) KpzUtilLogWriteTyped(KPZ_LOG_DEBUG, "UbuntuDesktop\n");
        }
    }
    // The full-screen toolbar carries its own Ctrl+Alt+Delete button; without full
    // screen the menu item follows the start method.
    if (!CfgGetInt(cfg, "FullScreen", 0)) sensitive("itmSendCtrlAltDelete", bRDP != 0);
    fsToolbarInitialUpdate(CfgGetInt(cfg, "FullScreen", 0), bRDP, bDirect);

    sensitive("mniShare", share != 0);
    setTitleFromConfig(MainWnd);

    const bool owner = QORisMasterDesktop() != 0;
    sensitive("itmDashboard", owner);
    // Comes after the owner test so that the configuration can take the item away from an owner
    // but cannot give it to anyone else.
    if (CfgGetInt(cfg, "ClientMenuShowLaunchDashboard", 1) == 0) sensitive("itmDashboard", false);
    if (!bUnsecuredDesktop) sensitive("itmPrint", owner);
    sensitive("itmShowLog", owner && CfgGetInt(cfg, "ViewSessionLog", 1));
    sensitive("itmSuspend", owner && CfgGetInt(cfg, "SuspendResumeAllowed", 1));
    sensitive("mniShare", owner && share);
    sensitive("itmTrace", owner);
    sensitive("itmViewNodeCertificate", owner);
    sensitive("itmSysTray", owner && bUseSysTray);

    SETTINGSread();
    const int scaling = SETTINGSgetInt("ScalingEnabled");
    // Setting the check state activates the item: its command must not run for it.
    if (GtkWidget* s = key("itmScale")) {
        if (GTK_IS_CHECK_MENU_ITEM(s)) {
            const auto match = static_cast<GSignalMatchType>(G_SIGNAL_MATCH_FUNC);
            gpointer command = reinterpret_cast<gpointer>(on_Scale);
            g_signal_handlers_block_matched(s, match, 0, 0, nullptr, command, nullptr);
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(s), scaling ? TRUE : FALSE);
            g_signal_handlers_unblock_matched(s, match, 0, 0, nullptr, command, nullptr);
        }
    }
    EngineNotify n;
    memset(&n, 0, sizeof n);
    n.type = GUI_SCALE_ROOT;
    // In a shared or joined session the user's saved choice is sent, on or off. Otherwise a
    // request goes out just for ScalingMode 1, and it turns scaling on.
    if (fShareStatus.load() != 0 || guiIsParticipant()) {
        n.u.handle = scaling ? 1 : 0;
        mainWndNotify(&n);
    } else if (CfgGetInt(cfg, "ScalingMode", 0) == 1) {
        n.u.handle = 1;
        mainWndNotify(&n);
    }

    const char* description = CfgGetString(cfg, "SuspendDescription", "");
    if (description && *description) SetSuspendDescription(description);
    if (CfgGetInt(cfg, "EnableFileAndPrintManager", 1) == 0 || CfgGetInt(cfg, "EnableClientNodeFileTransfer", 1) == 0)
        sensitive("itmPrint", false);

    if (GtkWidget* perf = key("itmPerfPanel")) {
        if (launched && CfgGetInt(cfg, "PerformancePanelShowInMenu", 1) == 1) {
            gtk_widget_show(perf);
            gtk_widget_set_sensitive(perf, owner);
        } else {
            gtk_widget_hide(perf);
        }
    }
    // The icon is started here if the user has not chosen the tray icon ("InSystemTray" is 0), and
    // just for the desktop's owner, on X11, with a tray manager present.
    if (launched && CfgGetInt(cfg, "PerformanceShowIcon", 1) == 1 && bUseSysTray && owner &&
        SETTINGSgetInt("InSystemTray") == 0 && onX11() && mainWndHandlers.on_NetworkStatus)
        mainWndHandlers.on_NetworkStatus(MainWnd, nullptr, &mainData);

    if (!guiProxyBuild) bToggleDesktop = CfgGetInt(cfg, "ShowDesktopBackdrop", 0) ? 1 : 0;
}

// Sends the current configuration as JSON to the performance panel's page, if the panel is open.
// The language is added to a duplicate, so the shared tree stays unchanged.
void updateSettings() {
    const GuiCfgTree tree = sessionConfig();
    if (!tree) return;
    cJSON* copy = cJSON_Duplicate(tree.get(), 1);
    if (!copy) return;
    cJSON_AddStringToObject(copy, "lang", args.lang ? args.lang : "");
    char* json = cJSON_PrintUnformatted(copy);
    cJSON_Delete(copy);
    if (!json) return;
    if (dlgPerfPanelWindow()) {
        gchar* script = perfPageScript("updateSettings", json, strlen(json));
        dlgPerfPanelRunScript(script);
        g_free(script);
    }
    // cJSON allocates the text with malloc by default, so it goes to free, while the script above
    // goes to g_free.
    free(json);
}

void mainWndApplyPerfPanelProbe() {
    if (!dlgIsWebkitfunctionAvailable()) {
        sensitive("itmPerfPanel", false);
    } else if (XCONFIGget()->m_nPerfPanel) {
        on_ShowPerfPanel(nullptr, nullptr);
    }
}

// Runs one session's window from first update to clean-up and returns after the main loop has
// ended. RunMain must have registered the signals and set MainWnd before the call.
DlgResponse launchMainWnd(GtkWidget* window) {
    const XconfigRef xc = XCONFIGget();
    initialUpdate(0);

    g_signal_connect(window, "delete_event",
                     G_CALLBACK(mainWndHandlers.on_delete_mainwnd ? mainWndHandlers.on_delete_mainwnd : deleteStandIn),
                     nullptr);
    // qorcx draws nothing of the session in its main window.
    if (mainWndHandlers.on_draw_mainwnd && !guiProxyBuild)
        g_signal_connect(window, "draw", G_CALLBACK(mainWndHandlers.on_draw_mainwnd), nullptr);
    mainWndConnectMenus(window);
    for (int i = 0; i < 14; i++) {
        GCallback cb = mainWndHandlers.signals[i];
        if (!cb && strcmp(kMainWndSignals[i], "gui_quit") == 0) cb = G_CALLBACK(guiQuitStandIn);
        // A signal without a handler stays unconnected, so emitting it has no effect.
        if (cb) g_signal_connect(window, kMainWndSignals[i], cb, &mainData);
    }

    // From here on the window has a GDK window. The keep-above probe, the class hint and the X id
    // below depend on that.
    gtk_widget_show_all(window);
    gtk_window_move(GTK_WINDOW(window), 5, 5);
    gtk_window_present(GTK_WINDOW(window));

    // qorcx's pointer over the session is the host display's own.
    if (!guiProxyBuild) qorgtkSetDefaultCursorOnRoot();

    if (guiProxyBuild) {
        mainWndKeepAboveProbe(window, xc->m_nKeepAboveMainWnd);
    } else {
        bKeepAboveMainWnd = xc->m_nKeepAboveMainWnd != 0 ? 1 : 0;
        if (bKeepAboveMainWnd) gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    }
    if (guiProxyBuild || onX11()) mainWndSetWmClass(window);

    monitorTimer = g_timeout_add(100, engine_monitor, nullptr);
    engineMonitorInstallWakeup();

    if (xc->m_bSaveGeometry) restoreGeometry(window);
    if (xc->m_szSuspendDescription && *xc->m_szSuspendDescription) SetSuspendDescription(xc->m_szSuspendDescription);
    // The host window code and the engine know the main window by its X id.
    if (GdkWindow* gw = gtk_widget_get_window(window); gw && GDK_IS_X11_WINDOW(gw))
        mainWindowXid.store(GDK_WINDOW_XID(gw));

    KpzUtilLogWriteTyped(KPZ_LOG_TRACE, "UseSystemTray = %d\n", xc->m_nUseSystemTray);
    // 0 turns the tray off, 1 allows it even if no tray manager was found, and a larger value
    // needs one. With 2 and bUseSysTray 0 the menu item is disabled.
    if (xc->m_nUseSystemTray == 0 || (xc->m_nUseSystemTray > 1 && !bUseSysTray)) {
        if (itmSysTray) gtk_widget_set_sensitive(itmSysTray, FALSE);
    } else {
        bool toTray = false;
        // 1 always asks for the tray icon and 0 leaves it out; with other values the user's saved
        // "InSystemTray" choice decides.
        if (xc->m_nShowIconInNotificationArea == 1) {
            toTray = true;
        } else if (xc->m_nShowIconInNotificationArea != 0) {
            if (itmSysTray) gtk_widget_set_sensitive(itmSysTray, TRUE);
            SETTINGSread();
            toTray = SETTINGSgetInt("InSystemTray") != 0;
        }
        if (toTray && itmSysTray && onX11() && mainWndHandlers.on_SysTrayIn) {
            mainWndHandlers.on_SysTrayIn(GTK_CHECK_MENU_ITEM(itmSysTray), nullptr);
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(itmSysTray), TRUE);
        }
    }

    mainWndApplyPerfPanelProbe();

    if (xc->m_bFullScreen) {
        if (bSessionResuming && engineGuiCalls.fsModeNameToSave) engineGuiCalls.fsModeNameToSave(0);
        // In full screen the main window is hidden, not destroyed: it still receives the custom
        // signals, and its destruction is what ends the loop.
        gtk_widget_hide(window);
        if (xdt.multiMonitor) {
            // qorcx learns the host monitors on the engine thread: the toolbar, placed
            // by them, waits for them.
            if (guiProxyBuild && !xineramaTimer) xineramaTimer = g_timeout_add(10, xinerama_monitor, nullptr);
        } else if (xc->m_bShowFullScreenToolbar && engineGuiCalls.CreateToolBarWindow) {
            engineGuiCalls.CreateToolBarWindow();
        }
    }

    gtk_main();

    // The wakeup and the timers belong to the default main context, not to this loop, so without
    // removal they would fire again in the next session.
    engineMonitorRemoveWakeup();
    if (monitorTimer) g_source_remove(monitorTimer);
    monitorTimer = 0;
    if (xineramaTimer) g_source_remove(xineramaTimer);
    xineramaTimer = 0;
    MainWnd = nullptr;
    fsToolbarSessionEnded();
    itmSysTray = itmShowLog = itmSendCtrlAltDelete = mniHelp = nullptr;
    if (mainWndHandlers.sessionEnded) mainWndHandlers.sessionEnded();
    // The token is allocated with GLib and owned by mainData; g_free accepts null, so a session
    // without a token needs no test.
    g_free(mainData.szShareToken);
    mainData.szShareToken = nullptr;
    return DLG_RET_NONE;
}

void RunMain() {
    const GuiCfgTree cfg = sessionConfig();
    std::string title;
    {
        PioPtr pio = pioGet();
        bstring b = getDesktopTitle(pio, cfg.get());
        pioCleanupRelease(&pio);
        if (b) {
            // The text is copied with its stored length, because the bstring is destroyed before
            // the window exists.
            if (b->data) title.assign(reinterpret_cast<const char*>(b->data), b->slen);
            bdestroy(b);
        }
    }
    GtkWidget* window = create_MainWnd();
    gtk_window_set_title(GTK_WINDOW(window), title.c_str());
    // Must come before launchMainWnd, which connects handlers by these names; GLib refuses a
    // connection to an unknown signal.
    mainWndRegisterSignals(G_OBJECT_TYPE(window));

    // qorcx sets the class hint of each of its windows itself.
    if (!guiProxyBuild) gdk_set_program_class("Quillo Dravel");
    // Taken while the session's window runs; removing the source gives SIGTERM its
    // default action back between sessions.
    sigtermSource = g_unix_signal_add(SIGTERM, onSigterm, nullptr);

    mainData.dlgType = DLG_NONE;
    mainData.dialog = nullptr;
    mainData.response = DLG_RET_NONE;
    mainData.bShareGrab = 0;
    mainData.szShareToken = nullptr;
    mainData.self = window;
    MainWnd = window;
    launchMainWnd(window);
    g_source_remove(sigtermSource);
    sigtermSource = 0;
}
