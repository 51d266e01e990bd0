// The XDMCP chooser: lists the display managers the server found (one host text a
// GUI_XDMCP signal) and lets the user connect to one, add a host to be asked, refresh
// the list, leave the choice to the server (a window manager's close) or end the
// session.  Every choice goes to the server as a GUI_XDMCP request; the client sends
// no XDMCP packets itself.  Settings: "XDMCP" (the host combo), "XDMCPSortColumn",
// "XDMCPSortOrder" and "Host" (the host connected to last).
//
// Threads: GUI thread only.
#pragma once

#include <gtk/gtk.h>

// The main window's "show_xdmcp" handler: shows the chooser (building it when it is
// closed) and adds the host text as a row.
void on_show_xdmcp(GtkWidget* window, const char* host, gpointer data);
// Closes the chooser when it is open (a session reset, a choice made).
void xdmcpChooserCleanUp();
// The chooser window, or null while it is closed.
GtkWidget* xdmcpChooserWindow();
