/*
 * Ends the process after a certificate was not accepted, normally once a warning has been shown
 * through a table of optional UI hooks. The table is held by pointer, not copied, so it must
 * outlive its use. Each hook is tested for null before its call.
 */
#include "foundation/tls_cert_failed.h"

#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <string>

#include "foundation/log.h"
#include "foundation/tls_wrap.h"

namespace {

const SSLCertificateUi* gUi = nullptr;
std::string gServer;
// Tells a failure without a server name, stored as an empty string, from no recorded failure.
bool gHaveServer = false;

void endProcess(int status) {
    if (gUi && gUi->exitProcess)
        gUi->exitProcess(status);
    else
        exit(status);
}

// The organisation of a name as shown in the warning.
std::string orgText(X509* cert, bool issuer) {
    char* v = nullptr;
    if (cert) v = cert_get_value(issuer ? X509_get_issuer_name(cert) : X509_get_subject_name(cert),
                                 NID_organizationName);
    // Copied before v is freed; a null certificate or an absent or empty field gives the fallback
    // text.
    std::string text = v && *v ? v : KSW_NOT_PART_OF_CERT;
    free(v);
    return text;
}

}  // namespace

void SSLSetCertificateUi(const SSLCertificateUi* ui) { gUi = ui; }
const SSLCertificateUi* SSLGetCertificateUi() { return gUi; }

const char* SSLCertificateFailedServer() { return gHaveServer ? gServer.c_str() : nullptr; }

bool SSLCertificateFailed(X509* cert, const char* serverName) {
    KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "Certificate of %s not accepted\n", serverName ? serverName : "(none)");
    if (gUi && gUi->CertificateAcceptDlg && gUi->CertificateAcceptDlg()) {
        endProcess(0);
        // Reached only when the exitProcess hook returns, since exit() does not.
        return false;
    }
    gServer = serverName ? serverName : "";
    gHaveServer = true;
    void* dlg = gUi && gUi->create_CertificateAcceptDlg ? gUi->create_CertificateAcceptDlg(cert, serverName) : nullptr;
    if (!dlg) {
        KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "The certificate warning could not be shown\n");
        endProcess(0);
        return false;
    }
    // gUi needs no null test from here on: a non-null dlg can only have come from its hook.
    if (gUi->setLabelText) {
        gUi->setLabelText(dlg, "lblTxtTo", orgText(cert, false).c_str());
        gUi->setLabelText(dlg, "lblTxtBy", orgText(cert, true).c_str());
    }
    if (gUi->showDialog) gUi->showDialog(dlg);
    if (gUi->GTKwindowMoveToCenter) gUi->GTKwindowMoveToCenter(dlg);
    if (gUi->setClassHint) gUi->setClassHint(dlg, "qorc", "Quillo Dravel");
    if (gUi->runDialog) gUi->runDialog(dlg);
    if (gUi->destroyDialog) gUi->destroyDialog(dlg);
    endProcess(0);
    return false;
}
