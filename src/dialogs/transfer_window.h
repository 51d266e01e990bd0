// The File and Print Manager window's operations that the transfer conversation
// calls.  Until the window is built these act as a closed window does: nothing is
// shown, the collected remote entries are let go, no queued transfer starts.
//
// Threads: GUI thread only.
#pragma once

#include <gtk/gtk.h>

// Opens the window over the parent (raises it when open); the window or null.
GtkWidget* runDialog(GtkWidget* pwParent);
// After a transfer ended: refresh the list of that side (1 local, 2 remote) and
// start the next queued transfer.
void updateDirList(int direction);
// Refill the local list, and the remote one from filesList; both return 1.
int populateLocalList();
int populateList();
// Start the next queued download or upload of the window's selection.
void doTransferFromRemote();
void doTransferToRemote();
// Open a downloaded file with the desktop's program, or print it (bTemp: the copy
// is removed once printed).
void open_file(const char* path);
void print_file(const char* path, int bTemp);
