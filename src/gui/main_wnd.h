// The main window of a running session: a small top-level window whose menu bar holds
// the session's commands, the parent of the session's dialogs and the object on which
// the signal pump emits its custom signals.  RunMain builds it once per session and
// runs the GTK main loop until the window is destroyed; initialUpdate makes its items
// follow the session configuration and whether this client owns the session.  The
// About box and the trace manager window are built by two of the menu commands.
//
// Threads: GUI thread only.  SIGTERM is taken through a GLib signal source, so its
// handling runs on the GUI thread as well.
#pragma once

#include <gtk/gtk.h>

#include "engine/notify.h"
#include "gui/message_box.h"

// The kind of the notification dialog the main window has open.
typedef enum tagDialogType {
    DLG_NONE = 0,
    DLG_CLOSE_SESSION = 1,
    DLG_SHADOW_CONFIRM = 5,
    DLG_SHARE_CONFIRM = 6,
    DLG_SHARE_PENDING = 7,
    DLG_SHARE_DENIED = 9,
    DLG_SHARE_SUSPENDED = 10,
    DLG_MESSAGE = 12,
    DLG_MESSAGE_ADMIN = 13,
    DLG_MESSAGE_TERMINATE = 14,
    DLG_KILL_CONFIRM = 15,
} DialogType;

// The main window's record, handed to the handlers of its custom signals.
typedef struct tagMainData {
    DialogType dlgType;    // the open notification dialog's kind
    GtkWidget* dialog;     // that dialog
    DlgResponse response;
    gboolean bShareGrab;
    char* szShareToken;    // owned (g_free)
    int szID;              // remote window of a pending kill question
    GtkWidget* self;       // the main window
} MainData;

extern MainData mainData;

// The handlers of the session events, filled by the session-event, sharing and tray
// code before RunMain (each null entry has a stand-in, described with it).  Every
// custom signal is connected with &mainData as user data.
struct MainWndHandlers {
    // "delete_event" of the window and "activate" of "itmQuit" (connected without
    // data: on "activate" the event argument is null and `data` is not passed, so the
    // handler reads neither).  Null: emits "session_close" and keeps the window.
    gboolean (*on_delete_mainwnd)(GtkWidget* widget, GdkEvent* event, gpointer data);
    // "draw" of the window.  Null: not connected.
    gboolean (*on_draw_mainwnd)(GtkWidget* widget, cairo_t* cr, gpointer data);
    // "activate" of "itmSysTray" (X11 only).  Null: not connected, and the session is
    // never moved into the tray.
    void (*on_SysTrayIn)(GtkCheckMenuItem* item, gpointer data);
    // The custom signals in the order of kMainWndSignals.  Null: "gui_quit" destroys
    // the main window at the next idle moment (which ends the main loop); the others
    // are not connected.
    GCallback signals[14];
    // Shows the performance status icon (window, no record, &mainData).  Null: no icon.
    void (*on_NetworkStatus)(GtkWidget* window, gpointer record, gpointer data);
    // After the main loop: clears the session-event handlers' quit-in-progress flag.
    // Null: nothing.
    void (*sessionEnded)();
};
extern MainWndHandlers mainWndHandlers;

// The window class hint of the client's windows (res_name "qorc", res_class "Quillo
// Dravel"); X11 windows only, and the window must be realised.
void mainWndSetWmClass(GtkWidget* window);

// The window-manager test of the automatic keep-above ("KeepAboveMainWnd" < 0) on an
// X display: 0 when an EWMH window manager whose check window points back to itself
// names a "_MUTTER_VERSION" with a major number other than 0 (that manager keeps a
// window kept above over its own dialogs and notifications), 1 otherwise, and on any
// failure of the test.
struct _XDisplay;
int mainWndWindowManagerAllowsKeepAbove(_XDisplay* dpy);
// qorcx's keep-above of the main window: "KeepAboveMainWnd" non-zero keeps it above,
// negative only when the window manager allows it; asked of the window manager itself
// (GDKwindowSetKeepAbove).  Sets bKeepAboveMainWnd.
void mainWndKeepAboveProbe(GtkWidget* window, int setting);

// qorcx's wait for the host monitors in a full-screen session that spans several: a
// 10 ms timer while the count is unknown (0); once it is known the full-screen toolbar
// is made (unless it exists or the configuration hides it) and the timer ends.
gboolean xinerama_monitor(gpointer data);

// ---- Construction and run --------------------------------------------------------------
GtkWidget* create_MainWnd();
// One session's window: builds and titles it, registers the custom signals, takes
// SIGTERM, prepares mainData and runs launchMainWnd.
void RunMain();
DlgResponse launchMainWnd(GtkWidget* window);
// Applies the session configuration to the menus: 0 before the window is shown, 1 on
// a reset or a new configuration, 2 when the root window has been set up.
void initialUpdate(int launched);
// Hands the session configuration to the performance panel's page.
void updateSettings();
// The performance panel's library probe at the window's start: without the library
// "itmPerfPanel" is insensitive, with it "PerfPanel" opens the panel at once.
void mainWndApplyPerfPanelProbe();

// ---- Menu commands -----------------------------------------------------------------------
void on_Dashboard(GtkMenuItem* item, gpointer data);
void on_Share(GtkMenuItem* item, gpointer data);
void on_FileTransPrint(GtkMenuItem* item, gpointer data);
void on_Scale(GtkCheckMenuItem* item, gpointer data);
void on_ShowPerfPanel(GtkMenuItem* item, gpointer data);
void on_Suspend(GtkMenuItem* item, gpointer data);
void on_ShowLog(GtkMenuItem* item, gpointer data);
void on_ViewNodeCertificate(GtkMenuItem* item, gpointer data);
// data: the window the trace manager belongs to (the main window, or null).
void on_Trace(GtkMenuItem* item, gpointer data);
void on_SendCtrlAltDelete(GtkMenuItem* item, gpointer data);
void on_About(GtkMenuItem* item, gpointer data);

// The pump's GUI_IS_TRACING: a running trace on the server opens the trace manager as
// if the item had been chosen (when the item is sensitive).
void mainWndOnIsTracing(int value);

// 1 when the desktop named by the environment variable is one whose notification
// area the client supports; sets the desktop flags.
int system_tray_desktop_session(const char* variable);

// ---- State of the module ------------------------------------------------------------------
namespace mainwnd {
extern int bUseSysTray;        // a tray manager owns the system-tray selection (never on Wayland)
extern int found;              // the desktop session was recognised
extern int bGnomeDesktop, bPlasmaDesktop;  // bUbuntuDesktop: engine/desktop.h
extern int bKeepAboveMainWnd;
extern int bRDP;               // the session starts a Windows desktop
extern int bDirect;            // start method "windowsdirect" or "windowsapp"
extern int bToolbarSharingInfo;
extern GtkWidget* TraceDlg;    // the open trace manager, or null
extern GtkWidget* AboutDlg;    // the open About box, or null
extern GtkWidget* itmSysTray;
extern GtkWidget* itmShowLog;
extern GtkWidget* itmSendCtrlAltDelete;
extern GtkWidget* mniHelp;     // null once the Help menu is removed
// The folders the File and Print Manager starts in, local and on the server (g_malloc,
// or null).
extern char* pszLocalDir;
extern char* pszRemoteDir;
}  // namespace mainwnd

// The maker's web page, opened when no dashboard address is given: the local setting
// "MakerWebPage", else this default.
#define QOR_MAKER_WEB_PAGE_DEFAULT "https://www.quillodravel.example/"

// Test seam: called with every notification the main window sends to the engine,
// before it is sent (null: none).
void mainWndSetNotifyTap(void (*tap)(const EngineNotify* record));
