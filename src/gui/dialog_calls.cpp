/*
 * Lets the rest of the GUI call dialogs through a table of function pointers, so callers need not
 * know whether the dialogs are installed. Each wrapper looks at its own entry of guiDialogCalls on
 * every call and forwards the arguments and the result unchanged when the entry is set. When it is
 * null, the wrapper falls back in one of three ways: it logs the absent dialog, quietly gives a
 * neutral answer, or does the small piece of widget work that the caller still depends on. No
 * state is kept here besides the table.
 */
#include "gui/dialog_calls.h"

#include "foundation/log.h"

// All entries start null. They are tested one by one at each call, so a partly filled table works
// and entries may be set at a later time.
GuiDialogCalls guiDialogCalls = {};

namespace {

// Logged at information level, because running without the dialogs is a supported state and not an
// error. The text names the feature for a reader of the log, so it can differ from the name of the
// table entry.
void missing(const char* dialog) { KpzUtilLogWriteTyped(KPZ_LOG_INFO, "no %s: the dialogs are not installed\n", dialog); }

}  // namespace

void dlgNotifyPrintFilesAvailable() {
    // Returning the call's void result leaves the function here, so the message below is logged
    // only when the entry is null. The other wrappers of this shape rely on the same early return.
    if (guiDialogCalls.notify_print_files_available) return guiDialogCalls.notify_print_files_available();
    missing("print spool listing");
}

// Neither the pointer nor the length is checked here; the installed function receives them just as
// the caller gave them.
void dlgSpoolFileRead(const uint8_t* data, size_t len) {
    if (guiDialogCalls.spoolFileRead) return guiDialogCalls.spoolFileRead(data, len);
    missing("print spool download");
}

void dlgProcessProxyFTreply(const uint8_t* data, size_t len) {
    if (guiDialogCalls.processProxyFTreply) return guiDialogCalls.processProxyFTreply(data, len);
    missing("file transfer");
}

void dlgPopulateTransferFilesList(const uint8_t* data, size_t len) {
    if (guiDialogCalls.populate_transfer_files_list) return guiDialogCalls.populate_transfer_files_list(data, len);
    missing("remote file list");
}

void dlgFtStatusReport(const uint8_t* data, size_t len) {
    if (guiDialogCalls.ft_status_report) return guiDialogCalls.ft_status_report(data, len);
    missing("file transfer status");
}

void dlgPopulatePrintFilesList(const uint8_t* data, size_t len) {
    if (guiDialogCalls.populate_print_files_list) return guiDialogCalls.populate_print_files_list(data, len);
    missing("print file list");
}

void dlgGetNextFile(int value) {
    if (guiDialogCalls.getNextFile) return guiDialogCalls.getNextFile(value);
    missing("next print file");
}

void dlgRunStartupPrompt(GtkWidget* parent, const uint8_t* buf, size_t len) {
    if (guiDialogCalls.RunStartupPrompt) return guiDialogCalls.RunStartupPrompt(parent, buf, len);
    missing("connection prompt");
}

void dlgSetFileAndPrintManagerHidden(int hide) {
    if (guiDialogCalls.setFileAndPrintManagerHidden) return guiDialogCalls.setFileAndPrintManagerHidden(hide);
    missing("File and Print Manager");
}

void dlgCleanUp() {
    if (guiDialogCalls.clean_up) return guiDialogCalls.clean_up();
    missing("XDMCP chooser");
}

void dlgRunProgressDialog(const char* path) {
    if (guiDialogCalls.runProgressDialog) return guiDialogCalls.runProgressDialog(path);
    missing("download progress dialog");
}

// The result tells the caller whether to go on with the transfer. The fallback must not be 0, or a
// download without a dialog would count as cancelled.
int dlgFileTransferProgress(uint64_t size, uint64_t received) {
    if (guiDialogCalls.fileTransferProgress) return guiDialogCalls.fileTransferProgress(size, received);
    return 1;  // no dialog to cancel from: go on
}

void dlgCloseProgressDialog(int result) {
    if (guiDialogCalls.closeProgressDialog) return guiDialogCalls.closeProgressDialog(result);
    missing("download progress dialog");
}

void dlgRunLocalFileEditor(const char* path) {
    if (guiDialogCalls.RunLocalFileEditor) return guiDialogCalls.RunLocalFileEditor(path);
    // A null path is replaced because printf-style formatting of a null string is undefined.
    KpzUtilLogWriteTyped(KPZ_LOG_INFO, "no text window for %s: the dialogs are not installed\n", path ? path : "");
}

void dlgDestroyTraceManager() {
    if (guiDialogCalls.destroyTraceManager) return guiDialogCalls.destroyTraceManager();
    missing("trace manager");
}

// Callers must accept null, which here means that no dialog was created.
GtkWidget* dlgAskSuspendDescription(GtkWidget* parent) {
    if (guiDialogCalls.AskSuspendDescription) return guiDialogCalls.AskSuspendDescription(parent);
    missing("suspend description dialog");
    return nullptr;
}

void dlgRunFileTransferDialog(GtkWidget* parent) {
    if (guiDialogCalls.runDialog) return guiDialogCalls.runDialog(parent);
    missing("File and Print Manager");
}

// Queries about state answer without a log line: with no dialogs, "no window" and 0 are correct
// answers and nothing the user asked for is lost.
GtkWidget* dlgFileTransferWindow() {
    return guiDialogCalls.fileTransferWindow ? guiDialogCalls.fileTransferWindow() : nullptr;
}

int dlgFileTransferRunning() { return guiDialogCalls.fileTransferRunning ? guiDialogCalls.fileTransferRunning() : 0; }

int dlgFileTransferHostKnown() {
    return guiDialogCalls.fileTransferHostKnown ? guiDialogCalls.fileTransferHostKnown() : 0;
}

// Silent as well, since without the dialog there is no active transfer to clear.
void dlgFileTransferClearActive() {
    if (guiDialogCalls.fileTransferClearActive) guiDialogCalls.fileTransferClearActive();
}

void dlgFileTransferForgetRemoteDir() {
    if (guiDialogCalls.fileTransferForgetRemoteDir) guiDialogCalls.fileTransferForgetRemoteDir();
}

// The fallback returns null and not the unexpanded text, so a caller has to test the result before
// using it as a path.
char* dlgExpandFTmacro(const char* ch, int bLocal) {
    if (guiDialogCalls.expandFTmacro) return guiDialogCalls.expandFTmacro(ch, bLocal);
    missing("start path macros");
    return nullptr;
}

// Returning 0 reports the panel as unavailable, so a caller that asks first can skip dlgStartHtml.
int dlgIsWebkitfunctionAvailable() {
    if (guiDialogCalls.IsWebkitfunctionAvailable) return guiDialogCalls.IsWebkitfunctionAvailable();
    missing("performance panel");
    return 0;
}

void dlgStartHtml(const char* html) {
    if (guiDialogCalls.starthtml) return guiDialogCalls.starthtml(html);
    missing("performance panel");
}

GtkWidget* dlgPerfPanelWindow() { return guiDialogCalls.perfPanelWindow ? guiDialogCalls.perfPanelWindow() : nullptr; }

void dlgPerfPanelRunScript(const char* script) {
    if (guiDialogCalls.perfPanelRunScript) guiDialogCalls.perfPanelRunScript(script);
}

const char* dlgPerfPanelBuiltinPage(int debug) {
    if (guiDialogCalls.perfPanelBuiltinPage) return guiDialogCalls.perfPanelBuiltinPage(debug);
    // A string literal and not null, so the caller can read the result without a test; it must not
    // be freed.
    return "";
}

// The certificate stays an untyped pointer, so this layer does not depend on the library that
// defines it; only the installed function interprets it.
void dlgRunCertificateViewDlg(GtkWidget* parent, void* certificate, const char* server) {
    if (guiDialogCalls.RunCertificateViewDlg) return guiDialogCalls.RunCertificateViewDlg(parent, certificate, server);
    missing("certificate viewer");
}

void dlgTraceManagerDestroyed(GtkWidget* item) {
    if (guiDialogCalls.traceManagerDestroyed) return guiDialogCalls.traceManagerDestroyed(item);
    // The fallback makes the item usable again, which would otherwise stay greyed out once the
    // window is gone. GTK_IS_WIDGET rejects a pointer to another kind of object.
    if (item && GTK_IS_WIDGET(item)) gtk_widget_set_sensitive(item, TRUE);
}

// The window is not passed on: the installed function gets only the item. The fallback uses the
// window to close it, so that the user is not left with a window that nothing handles.
void dlgTraceManagerStop(GtkWidget* item, GtkWidget* window) {
    if (guiDialogCalls.traceManagerStop) return guiDialogCalls.traceManagerStop(item);
    missing("trace manager");
    if (window) gtk_widget_destroy(window);
}

void dlgTraceManagerInsert(GtkWidget* commentView) {
    if (guiDialogCalls.traceManagerInsert) return guiDialogCalls.traceManagerInsert(commentView);
    missing("trace manager");
}

// There is no fallback and no message: without an installed handler the answer is dropped and the
// window stays as it is.
void dlgTraceManagerAnswer(GtkWidget* window, unsigned response, gpointer box) {
    if (guiDialogCalls.traceManagerAnswer) guiDialogCalls.traceManagerAnswer(window, response, box);
}

void dlgAboutBoxClicked(GtkWidget* about) {
    if (guiDialogCalls.aboutBoxClicked) return guiDialogCalls.aboutBoxClicked(about);
    // The about box must close even when no dialogs are installed, so the fallback destroys it.
    if (about) gtk_widget_destroy(about);
}

// Without an installed handler the key value is ignored and any key closes the box.
gboolean dlgAboutBoxKey(GtkWidget* about, unsigned keyval) {
    if (guiDialogCalls.aboutBoxKey) return guiDialogCalls.aboutBoxKey(about, keyval);
    if (about) gtk_widget_destroy(about);
    // TRUE tells GTK that the key event is handled, so it is not passed on to a widget that was
    // just destroyed.
    return TRUE;
}

// Closing a dialog that cannot have been opened needs no message, so this call and the next one do
// nothing when their entries are null.
void dlgDestroyCertificateViewDlg() {
    if (guiDialogCalls.destroyCertificateViewDlg) guiDialogCalls.destroyCertificateViewDlg();
}

void dlgDestroyCertificateAcceptDlg() {
    if (guiDialogCalls.destroyCertificateAcceptDlg) guiDialogCalls.destroyCertificateAcceptDlg();
}

void dlgRunXDMCPQueryDlg(GtkWidget* parent, int query, const char* host) {
    if (guiDialogCalls.RunXDMCPQueryDlg) return guiDialogCalls.RunXDMCPQueryDlg(parent, query, host);
    missing("XDMCP query dialog");
}

// Null means either that no dialogs are installed or whatever the installed function means by it;
// callers cannot tell the two apart.
GtkWidget* dlgXdmcpChooserWindow() {
    return guiDialogCalls.xdmcpChooserWindow ? guiDialogCalls.xdmcpChooserWindow() : nullptr;
}
