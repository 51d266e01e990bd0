#include "dialogs/dialogs_install.h"

#include <openssl/x509.h>

#include <cstring>

#include "dialogs/about_box.h"
#include "dialogs/auto_reconnect.h"
#include "dialogs/certificate_dialogs.h"
#include "dialogs/entry_dlg.h"
#include "dialogs/file_editor.h"
#include "dialogs/file_transfer.h"
#include "dialogs/transfer_paths.h"
#include "dialogs/transfer_window.h"
#include "dialogs/perf_panel.h"
#include "dialogs/print_spool.h"
#include "dialogs/startup_prompt.h"
#include "dialogs/suspend_dialog.h"
#include "dialogs/trace_manager.h"
#include "dialogs/xdmcp_chooser.h"
#include "dialogs/xdmcp_query.h"
#include "engine/gui_calls.h"
#include "gui/dialog_calls.h"
#include "gui/main_signals.h"
#include "gui/main_wnd.h"

namespace {

// The session window's call has no parent: the log's copy opens on its own.
void runLocalFileEditorCall(const char* path) { RunLocalFileEditor(nullptr, path); }

void runCertificateView(GtkWidget* parent, void* certificate, const char* server) {
    RunCertificateViewDlg(parent, static_cast<X509*>(certificate), server);
}

// The main window's command opens the File and Print Manager over it.
void runFileAndPrintManager(GtkWidget* parent) { runDialog(parent); }

}  // namespace

void dialogsInstall() {
    // The server's prompts over the main window.
    guiDialogCalls.RunStartupPrompt = RunStartupPrompt;
    // The proxy credential prompt and the session-unlock prompt of the engine.
    engineGuiCalls.RunEntryDlg = RunEntryDlg;
    engineGuiCalls.getUsernameAndPassword = getUsernameAndPassword;
    // The server's log in a text window, and the reconnect window.
    guiDialogCalls.RunLocalFileEditor = runLocalFileEditorCall;
    engineGuiCalls.AutoReconnectDlgCreate = AutoReconnectDlgCreate;
    engineGuiCalls.AutoReconnectDlgYield = AutoReconnectDlgYield;
    engineGuiCalls.AutoReconnectDlgSetButtonClose = AutoReconnectDlgSetButtonClose;
    engineGuiCalls.AutoReconnectDlgWaitClose = AutoReconnectDlgWaitClose;
    engineGuiCalls.AutoReconnectDlgClosed = AutoReconnectDlgClosed;
    engineGuiCalls.AutoReconnectDlgDestroy = AutoReconnectDlgDestroy;
    // The certificate warning (through the failure table) and viewer, the suspend
    // description, the trace manager and the About box.
    certificateDialogsInstall();
    guiDialogCalls.RunCertificateViewDlg = runCertificateView;
    guiDialogCalls.destroyCertificateViewDlg = destroyCertificateViewDlg;
    guiDialogCalls.destroyCertificateAcceptDlg = destroyCertificateAcceptDlg;
    guiDialogCalls.AskSuspendDescription = AskSuspendDescription;
    guiDialogCalls.traceManagerInsert = traceManagerInsert;
    guiDialogCalls.traceManagerStop = traceManagerStop;
    guiDialogCalls.traceManagerAnswer = traceManagerAnswer;
    guiDialogCalls.traceManagerDestroyed = traceManagerDestroyed;
    guiDialogCalls.destroyTraceManager = CloseTraceManagerDlg;
    guiDialogCalls.aboutBoxClicked = aboutBoxClicked;
    guiDialogCalls.aboutBoxKey = aboutBoxKey;
    // The file-transfer conversation and the state the main window asks about.
    guiDialogCalls.processProxyFTreply = processProxyFTreply;
    guiDialogCalls.populate_transfer_files_list = populate_transfer_files_list;
    guiDialogCalls.ft_status_report = ft_status_report;
    guiDialogCalls.fileTransferRunning = fileTransferRunning;
    guiDialogCalls.fileTransferHostKnown = fileTransferHostKnown;
    guiDialogCalls.fileTransferClearActive = fileTransferClearActive;
    guiDialogCalls.fileTransferForgetRemoteDir = fileTransferForgetRemoteDir;
    guiDialogCalls.fileTransferSessionEnded = fileTransferSessionEnded;
    guiDialogCalls.expandFTmacro = expandFTmacro;
    // The File and Print Manager window.
    guiDialogCalls.runDialog = runFileAndPrintManager;
    guiDialogCalls.fileTransferWindow = fileTransferWindow;
    guiDialogCalls.setFileAndPrintManagerHidden = setFileAndPrintManagerHidden;
    // The XDMCP chooser (the main window's "show_xdmcp" signal) and query dialog.
    for (int i = 0; i < 14; i++)
        if (strcmp(kMainWndSignals[i], "show_xdmcp") == 0) mainWndHandlers.signals[i] = G_CALLBACK(on_show_xdmcp);
    guiDialogCalls.clean_up = xdmcpChooserCleanUp;
    guiDialogCalls.xdmcpChooserWindow = xdmcpChooserWindow;
    guiDialogCalls.RunXDMCPQueryDlg = RunXDMCPQueryDlg;
    // The performance panel.
    guiDialogCalls.IsWebkitfunctionAvailable = IsWebkitfunctionAvailable;
    guiDialogCalls.starthtml = starthtml;
    guiDialogCalls.perfPanelWindow = perfPanelWindow;
    guiDialogCalls.perfPanelRunScript = perfPanelRunScript;
    guiDialogCalls.perfPanelBuiltinPage = perfPanelBuiltinPage;
    engineGuiCalls.ShowPerfPanel = perfPanelShow;
    // The print spool: its listing, downloads and next files, and the download
    // progress window that the trace download shares.
    guiDialogCalls.notify_print_files_available = spool::notify_print_files_available;
    guiDialogCalls.spoolFileRead = spool::spoolFileRead;
    guiDialogCalls.populate_print_files_list = spool::populate_print_files_list;
    guiDialogCalls.getNextFile = spool::getNextFile;
    guiDialogCalls.runProgressDialog = spool::runProgressDialog;
    guiDialogCalls.fileTransferProgress = spool::fileTransferProgress;
    guiDialogCalls.closeProgressDialog = spool::closeProgressDialog;
}
