#include "dialogs/dialogs_install.h"

#include <openssl/x509.h>

#include "dialogs/about_box.h"
#include "dialogs/certificate_dialogs.h"
#include "dialogs/suspend_dialog.h"
#include "dialogs/trace_manager.h"
#include "gui/dialog_calls.h"

namespace {

void runCertificateView(GtkWidget* parent, void* certificate, const char* server) {
    RunCertificateViewDlg(parent, static_cast<X509*>(certificate), server);
}

}  // namespace

void dialogsInstall() {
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
}
