// The text window: a local text file (the server log's downloaded copy) in an
// editable view with Save, Save As, Cancel and Close.  A mode record chooses the
// title and the buttons shown.  Modal, but it does not block its caller.
//
// Threads: GUI thread only.
#pragma once

#include <gtk/gtk.h>

#include "dialogs/text_pieces.h"
#include "gui/message_box.h"

// The state of the open text window (one instance).
struct tagFileEditorData {
    GtkWidget* pwParent;     // parent for position and messages, or null
    gboolean bUserCanEdit;   // the text may be edited
    gboolean bFileIsGlobal;  // a change disables editing; Cancel asks nothing
    char* filename;          // base name shown in the title (g_malloc)
    int response;            // DLG_RET_CANCEL at opening, DLG_RET_SAVE after a save that closed it
    GtkWidget* fileSelector;
    char* filePath;          // full path shown and saved (g_malloc)
    char* fileDir;           // its folder (g_malloc)
    gboolean bLocalFile;     // Save is hidden; Save As and saving on Cancel write it
    gboolean bStartupMonitor;
    gboolean bAutoReconnect;
    gboolean bDirty;         // changed while editing is enabled
};

// The answer of a text window closed after a save.
#define DLG_RET_SAVE 3

// Opens the text window on a local file; nothing when one is open already or the
// path does not name an existing, acceptable file.
void RunLocalFileEditor(GtkWidget* parent, const char* path);

// Appends the file's text to the buffer piece by piece (opened with the window's
// tries): the number of reads, TEXT_PIECES_NOT_TEXT, or TEXT_PIECES_READ_ERROR when
// it could not be opened or read (dialogs/text_pieces.h).
int fileEditorReadInto(GtkTextBuffer* buffer, const char* path);

// The open text window, or null.
GtkWidget* fileEditorWindow();
// The record of the text window (the last one's answer stays readable after it closed).
const tagFileEditorData& fileEditorData();

// Test seam: the waits between tries to open the file (milliseconds); null restores
// the real sleep.
void fileEditorSetSleepForTest(void (*sleepMs)(unsigned ms));
