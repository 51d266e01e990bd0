#include "gui/dialog_calls.h"

#include "foundation/log.h"

GuiDialogCalls guiDialogCalls = {};

namespace {

void missing(const char* dialog) { KpzUtilLogWriteTyped(KPZ_LOG_INFO, "no %s: the dialogs are not installed\n", dialog); }

}  // namespace

void dlgNotifyPrintFilesAvailable() {
    if (guiDialogCalls.notify_print_files_available) return guiDialogCalls.notify_print_files_available();
    missing("print spool listing");
}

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
    KpzUtilLogWriteTyped(KPZ_LOG_INFO, "no text window for %s: the dialogs are not installed\n", path ? path : "");
}

void dlgDestroyTraceManager() {
    if (guiDialogCalls.destroyTraceManager) return guiDialogCalls.destroyTraceManager();
    missing("trace manager");
}
