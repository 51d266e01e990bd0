// The client side of the server's print spool: the listing the server sends when a
// program of the session printed, automatic printing with the user's print command,
// the download of spool files chunk by chunk (each chunk one zlib stream, or the
// bytes as they are when the server could not shrink them), the multi-file
// operations of the Print Manager (print, save) and the download progress window,
// which the trace-file download of the signal pump uses too.
//
// Names from the listing are single file names: an entry whose name is empty, "."
// or "..", or holds '/', is dropped when the listing arrives, so no download writes,
// and no print deletes, outside its folder.  Local files are opened without
// following a link.  Print downloads go into the user's private temporary folder
// (mode 0700, owned by the user).
//
// Threads: GUI thread only (the pump's signals and the windows' handlers).
#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/utils.h"

namespace spool {

// The kind letter of a spool file; other letters are of unknown kind (the byte comes
// from the server as it is, so the type holds any of its values).
typedef enum tagPrintFileType : int {
    keSFTPostScript = 'p',
    keSFTText = 't',
    keSFTBinary = 'b',
} PrintFileType;

// One entry of the listing (the name is owned, malloc).
typedef struct tagPrintFile {
    char* m_szFileName;
    uint32_t m_nLastModTime;
    uint32_t m_nFileSize;
    PrintFileType m_eType;
} PrintFile;

// A pointer list of PrintFile, in arrival order.
typedef PointerList PrintFileList;

// What the Print Manager window is doing.
typedef enum tagOperation {
    op_Nothing = 0,   // the window is closed
    op_SpoolDlg = 1,  // the window is open
    op_SaveDlg = 2,
} Operation;

struct SpoolFilesData {
    GtkWidget* pwParent;     // the main window: dialogs are transient for it
    GtkWidget* treeview;     // the Print Manager's list
    GtkWidget* fileSelector; // the chooser of the last save, kept hidden, or null
    GtkWidget* progressDlg;  // the download progress window, or null
    Operation currentOp;
};

// ---- State shared by the conversation and the Print Manager -------------------------
extern PrintFileList filesList;   // the entries received since the last fill
extern SpoolFilesData data;
extern GtkWidget* SpoolFilesDialog;  // the Print Manager, null while closed
extern int bAutoPrint;               // automatic printing runs
extern char szCurrentDir[256];       // the folder of a multi-file save
extern int nTransferred;             // index of the file fetched in the operation
// The names of the running multi-file operation, fixed when it starts: a listing
// that refreshes the window meanwhile does not change what is fetched and printed.
extern std::vector<std::string> operationNames;

// ---- The server's signals ------------------------------------------------------------
// Print files are ready: asks for the listing ("/spool/").
void notify_print_files_available();
// One listing entry (non-empty payload) or the end of the listing (empty).
void populate_print_files_list(const uint8_t* data, size_t len);
// One answer to a file read of a running spool download.
void spoolFileRead(const uint8_t* data, size_t len);
// The next file of a multi-file operation (1 print, -1 save).
void getNextFile(int bPrint);

// ---- Operations --------------------------------------------------------------------
// Appends one listing entry to filesList; a malformed entry or one whose name is not
// a single file name is dropped with a log line.
void addToPrinterList(const uint8_t* data, size_t len);
// The end of the listing over the parent (the main window).
void notify_print_files_list(GtkWidget* parent);
void doAutoPrint(GtkWidget* parent);
// Starts the download of spool file name into toDir (as newName when given); bPrint
// 1 print, -1 save.
void doTransferFiles(const char* name, const char* toDir, const char* newName, int bPrint);
void doPrintFiles();
// Runs the print command on the names in dir and deletes them from dir afterwards,
// whatever the command's result; the command's result.
int printFiles(const std::vector<std::string>& names, const char* dir, const char* command);
// Frees every entry of filesList.
void emptyPrintFileList();
// 1 for the kinds that print ('p', 't').
int getPrintability(PrintFileType type);
// The user's private temporary folder, made sure of; null when it cannot be.
const char* spoolTempDir();
// True for a name that is one file name of a folder (not empty, ".", "..", no '/').
bool isSpoolFileName(const char* name, size_t len);

// ---- The progress window -------------------------------------------------------------
void runProgressDialog(const char* path);
int fileTransferProgress(uint64_t size, uint64_t received);
void closeProgressDialog(int keep);
void on_progressBtnCancel(GtkWidget* widget, gpointer unused);

// ---- The Print Manager (print_manager.cpp) -------------------------------------------
void RunPrintFilesDialog(GtkWidget* parent);
// Refills the list from filesList and empties it.
int populateList();
std::vector<std::string> getSelectedFiles();
void restoreSelection(const std::vector<std::string>& names);
// The command entry's text, "" while the window is closed.
std::string printManagerCommand();

// Tests: forgets every state of the spool and closes its windows.
void printSpoolResetForTest();

}  // namespace spool
