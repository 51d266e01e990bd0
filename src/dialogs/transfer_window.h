// The File and Print Manager window: the local folder on the left, the server's on
// the right, with the transfers, open, print, rename and delete of their entries.
// The transfer conversation (file_transfer.h) calls the operations below; the
// window's own handlers are private to transfer_window.cpp.
//
// Threads: GUI thread only.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>

#include "dialogs/transfer_files.h"

// The local folder shown (owned text, null while the window never opened).
extern char* currentLocalFileDir;

// Opens the window over the parent (raises it when open) and greets the server
// (code 12); the window, or null when there is no display to show it on.
GtkWidget* runDialog(GtkWidget* pwParent);
// The open window, or null.
GtkWidget* fileTransferWindow();
// Hides (non-zero) or shows (0) the window when it exists.
void setFileAndPrintManagerHidden(int hide);
// After a transfer ended: refresh the list of that side (1 local, 2 remote) and
// start the next queued transfer.
void updateDirList(int direction);
// Refill the local list, and the remote one from filesList; both return 1.
int populateLocalList();
int populateList();
// Start the next queued download or upload of the window's selection.
void doTransferFromRemote();
void doTransferToRemote();
// Shows a local text file with the desktop's opener (dir, when given, goes in front
// of file); other files get a warning.
void open_file(const char* file, const char* dir = nullptr);
// Prints a local file with the user's printer choice or the default command
// (bTmpDir: the file is a downloaded copy, removed once printed).
void print_file(const char* szFileName, int bTmpDir);

// The type letter of a local file: 't' text, 'p' PostScript, 'a' PDF, 'b' anything
// else (also a file that cannot be read).
char getFileTypeChar(const char* filename);
// Whether the first bytes of a file read as text: every byte printable or white
// space in the current locale, else well-formed UTF-8 without control bytes other
// than tab, line feed, vertical tab, form feed, carriage return, backspace and
// delete (a sequence cut by the end is checked as far as it goes).  The locale check
// looks at the first `looked` bytes, the UTF-8 one at all n; a NUL is never text.
bool transferBytesAreText(const unsigned char* bytes, size_t n, size_t utf8n);
// Unlinks every entry of the folder except "." and ".." (subfolders are left).
void removeTmpFiles(const char* szTmpPath);
