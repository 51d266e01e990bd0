// The calls the session window makes into the dialogs.  The dialogs sit above the
// session window in the link order, so their installer (dialogsInstall in
// dialogs/dialogs_install.h) fills the entries of this one record at start-up; every
// entry starts null.  The pump calls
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

    // ---- The main window's commands ---------------------------------------------------
    // The suspend description dialog over the parent, built but not shown; null when
    // one is open already.
    GtkWidget* (*AskSuspendDescription)(GtkWidget* parent);
    // The File and Print Manager: opens it over the parent; the open window (or null);
    // whether a transfer runs; whether the server's file-transfer host is known;
    // clearing the active-transfer flag; forgetting the remembered remote folder.
    void (*runDialog)(GtkWidget* parent);
    GtkWidget* (*fileTransferWindow)();
    int (*fileTransferRunning)();
    int (*fileTransferHostKnown)();
    void (*fileTransferClearActive)();
    void (*fileTransferForgetRemoteDir)();
    // Expands the start-path macro whose letter ch points at, for the local side or
    // the server's: a new text (malloc) or null.
    char* (*expandFTmacro)(const char* ch, int bLocal);
    // The session ended: a running file transfer is dropped, its partial download
    // removed.
    void (*fileTransferSessionEnded)();
    // The performance panel: the web view library probe (non-zero: usable), opening
    // it with a page, its window (null while closed), a script run in its page, and
    // the built-in page (debug non-zero: the debug page).
    int (*IsWebkitfunctionAvailable)();
    void (*starthtml)(const char* html);
    GtkWidget* (*perfPanelWindow)();
    void (*perfPanelRunScript)(const char* script);
    const char* (*perfPanelBuiltinPage)(int debug);
    // The certificate viewer (parent, the server's X509 certificate, server name).
    void (*RunCertificateViewDlg)(GtkWidget* parent, void* certificate, const char* server);
    // The trace manager's handlers: the window is being destroyed or asked to stop
    // (the menu item the trace was started from), a comment is inserted (the comment
    // view), an answer box of the window has closed.
    void (*traceManagerDestroyed)(GtkWidget* item);
    void (*traceManagerStop)(GtkWidget* item);
    void (*traceManagerInsert)(GtkWidget* commentView);
    void (*traceManagerAnswer)(GtkWidget* window, unsigned response, gpointer box);
    // The About box's handlers: a click on it, a key pressed over it (TRUE when the
    // key was taken; other keys go on to the box's other handlers).
    void (*aboutBoxClicked)(GtkWidget* about);
    gboolean (*aboutBoxKey)(GtkWidget* about, unsigned keyval);

    // ---- The main window's session events ------------------------------------------------
    // Closes the certificate viewer and the certificate warning when they are open
    // (the end of the session).
    void (*destroyCertificateViewDlg)();
    void (*destroyCertificateAcceptDlg)();
    // The XDMCP query dialog over the parent (query: a direct query rather than an
    // indirect one), preset with the host when it is not empty.
    void (*RunXDMCPQueryDlg)(GtkWidget* parent, int query, const char* host);
    // The XDMCP chooser window, or null while it is closed.
    GtkWidget* (*xdmcpChooserWindow)();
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
GtkWidget* dlgAskSuspendDescription(GtkWidget* parent);  // stand-in: null
void dlgRunFileTransferDialog(GtkWidget* parent);
GtkWidget* dlgFileTransferWindow();      // stand-in: null
int dlgFileTransferRunning();            // stand-in: 0
int dlgFileTransferHostKnown();          // stand-in: 0
void dlgFileTransferClearActive();
void dlgFileTransferForgetRemoteDir();
char* dlgExpandFTmacro(const char* ch, int bLocal);  // stand-in: null
int dlgIsWebkitfunctionAvailable();      // stand-in: 0 (logs the missing library)
void dlgStartHtml(const char* html);
GtkWidget* dlgPerfPanelWindow();         // stand-in: null
void dlgPerfPanelRunScript(const char* script);
const char* dlgPerfPanelBuiltinPage(int debug);  // stand-in: an empty page
void dlgRunCertificateViewDlg(GtkWidget* parent, void* certificate, const char* server);
// Stand-ins of the window handlers: the trace manager and the About box close on any
// request to stop or on any click or key, so that a run without them is not stuck.
void dlgTraceManagerDestroyed(GtkWidget* item);  // gives the menu item back
void dlgTraceManagerStop(GtkWidget* item, GtkWidget* window);
void dlgTraceManagerInsert(GtkWidget* commentView);
void dlgTraceManagerAnswer(GtkWidget* window, unsigned response, gpointer box);
void dlgAboutBoxClicked(GtkWidget* about);
gboolean dlgAboutBoxKey(GtkWidget* about, unsigned keyval);
void dlgDestroyCertificateViewDlg();     // stand-in: nothing is open
void dlgDestroyCertificateAcceptDlg();   // stand-in: nothing is open
void dlgRunXDMCPQueryDlg(GtkWidget* parent, int query, const char* host);
GtkWidget* dlgXdmcpChooserWindow();      // stand-in: null
