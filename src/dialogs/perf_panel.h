// The performance panel: a window holding a web view that shows the session's
// counters (the client's own and the server's) as graphs and lets the user set the
// experience level and the bandwidth target.  The web view library is not linked: it
// is loaded at run time by IsWebkitfunctionAvailable and used through the functions
// resolved there.  The page talks to the client through the script message handler
// "interOp"; the client answers through host-to-page scripts (perfPageScript).  The
// window options "Pin", "Transparency" and "Realtimeview" are kept in the settings.
//
// Threads: GUI thread only.
#pragma once

#include <gtk/gtk.h>

// Loads the library and resolves its functions, once; non-zero when the panel can be
// opened.  A failure is logged with its reason (the loader's error on stderr).
int IsWebkitfunctionAvailable();
// Opens the panel with the page (HTML text).
void starthtml(const char* html);
// The panel window, or null while it is closed.
GtkWidget* perfPanelWindow();
// Runs the script in the panel's page (nothing while it is closed).
void perfPanelRunScript(const char* script);
// The host-to-page script of the status reply: "updateStatus" with every counter of
// the client's store and then the server's (g_free), or null when memory runs out.
gchar* perfPanelStatusScript();
// The built-in page, or with debug non-zero the diagnostic page.
const char* perfPanelBuiltinPage(int debug);
// The opener of the main window's menu item (engineGuiCalls.ShowPerfPanel).
void perfPanelShow();

// The compiled-in pages.
extern const char perf_html[];
extern const char debug_html[];
