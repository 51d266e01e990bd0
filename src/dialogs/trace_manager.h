// The trace manager's handlers (the window itself is the main window's, built with
// the Trace command): inserting a comment into the server's trace, stopping the trace
// with the question whether to download the trace package, and the answer to it.
//
// Threads: GUI thread only.
#pragma once

#include <gtk/gtk.h>

// "_Insert": sends the comment view's text and adds it to the history.
void traceManagerInsert(GtkWidget* commentView);
// "_Stop Trace" and the window's close button: stops the trace, gives the menu item
// back and asks about the download without blocking.
void traceManagerStop(GtkWidget* item);
// The download question has closed with this answer: asks for the trace package on
// "_Yes", and closes the trace manager.
void traceManagerAnswer(GtkWidget* window, unsigned response, gpointer box);
// The trace manager is being destroyed: the menu item is sensitive again.
void traceManagerDestroyed(GtkWidget* item);
// Destroys the open trace manager.
void CloseTraceManagerDlg();
