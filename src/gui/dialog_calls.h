// The calls the session window makes into the dialogs.  The dialogs sit above the
// session window in the link order, so their installer (dialogsInstall) fills the
// entries of this one record at start-up; every entry starts null.  The pump calls
// them through the functions below, which stand in for a missing dialog: they log one
// line naming it and do what a run without that dialog needs (the progress stand-in
// answers "go on").  Payloads are lent for the call: they belong to the signal record,
// which the pump frees after the call, so neither an entry nor a stand-in frees them.
//
// Threads: GUI thread only.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <cstdint>

struct GuiDialogCalls {
    // The server has print files ready: ask for the spool listing.
    void (*notify_print_files_available)();
    // One step of a print-spool download (a chunk of the running spool file).
    void (*spoolFileRead)(const uint8_t* data, size_t len);
    // File transfer: a reply, a remote folder listing, a status report.
    void (*processProxyFTreply)(const uint8_t* data, size_t len);
    void (*populate_transfer_files_list)(const uint8_t* data, size_t len);
    void (*ft_status_report)(const uint8_t* data, size_t len);
    // The spool listing, and the next spooled file to fetch (its index).
    void (*populate_print_files_list)(const uint8_t* data, size_t len);
    void (*getNextFile)(int value);
    // The server's prompt for host, user, password and command, over the main window.
    void (*RunStartupPrompt)(GtkWidget* parent, const uint8_t* buf, size_t len);
    // Hides (non-zero) or shows (0) the File and Print Manager window when it exists.
    void (*setFileAndPrintManagerHidden)(int hide);
    // Closes the XDMCP chooser (session reset).
    void (*clean_up)();
    // The download progress dialog: opened with the local path, asked after every
    // chunk (0: the user cancelled), closed with the download's result.
    void (*runProgressDialog)(const char* path);
    int (*fileTransferProgress)(uint64_t size, uint64_t received);
    void (*closeProgressDialog)(int result);
    // The text window on a local file (the server log's copy).
    void (*RunLocalFileEditor)(const char* path);
    // Closes the trace manager window when it is open.
    void (*destroyTraceManager)();
};

// The record in force (zero at start).
extern GuiDialogCalls guiDialogCalls;

// The pump's way in: the entry when it is set, else the stand-in.
void dlgNotifyPrintFilesAvailable();
void dlgSpoolFileRead(const uint8_t* data, size_t len);
void dlgProcessProxyFTreply(const uint8_t* data, size_t len);
void dlgPopulateTransferFilesList(const uint8_t* data, size_t len);
void dlgFtStatusReport(const uint8_t* data, size_t len);
void dlgPopulatePrintFilesList(const uint8_t* data, size_t len);
void dlgGetNextFile(int value);
void dlgRunStartupPrompt(GtkWidget* parent, const uint8_t* buf, size_t len);
void dlgSetFileAndPrintManagerHidden(int hide);
void dlgCleanUp();
void dlgRunProgressDialog(const char* path);
int dlgFileTransferProgress(uint64_t size, uint64_t received);
void dlgCloseProgressDialog(int result);
void dlgRunLocalFileEditor(const char* path);
void dlgDestroyTraceManager();
