// The XDMCP query dialog: asks for the host the server should query, with the
// history of earlier answers ("XDMCP_QUERY").  Opened when the server reports an
// invalid XDMCP host; OK sends GUI_XDMCP choice 4 with the host, Exit asks the server
// to close the session.  Placed by "x_width", "y_height", "x_offset", "y_offset".
//
// Threads: GUI thread only.
#pragma once

#include <gtk/gtk.h>

// Opens the dialog over the parent (may be null; nothing when one is open), preset
// with the host when it is not empty.  query: a direct query rather than an indirect
// one.
void RunXDMCPQueryDlg(GtkWidget* parent, int query, const char* host);
// The open dialog, or null.
GtkWidget* xdmcpQueryWindow();
