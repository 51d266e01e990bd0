// The client's certificate-failure callback and the table of GUI calls it makes.
// The warning dialog lives in the GUI layer, which installs the table at start-up;
// this layer only drives it.
#pragma once

#include <openssl/types.h>

// The GUI calls of the certificate warning.  Every entry may be null (skipped),
// except that a missing table or create_CertificateAcceptDlg means no dialog can be
// shown.  All run on the GUI thread.
struct SSLCertificateUi {
    // The process-wide warning dialog when one exists, else null.
    void* (*CertificateAcceptDlg)();
    // Creates the modal security-warning dialog for the certificate (may be null)
    // and the server name.
    void* (*create_CertificateAcceptDlg)(X509* cert, const char* serverName);
    // Sets the named label of the dialog to a plain text (not markup: it comes from
    // the server's certificate).
    void (*setLabelText)(void* dialog, const char* labelName, const char* plainText);
    void (*showDialog)(void* dialog);
    void (*GTKwindowMoveToCenter)(void* window);
    // Sets the window class hint when the display is an X11 display.
    void (*setClassHint)(void* dialog, const char* name, const char* className);
    void (*runDialog)(void* dialog);
    void (*destroyDialog)(void* dialog);
    // Ends the process (exit); a test double may return instead.
    void (*exitProcess)(int status);
};

// Installs the table (kept by pointer; null removes it).
void SSLSetCertificateUi(const SSLCertificateUi* ui);
// The table in force, or null.
const SSLCertificateUi* SSLGetCertificateUi();

// The certificate-failure callback of the client: shows the warning for the
// certificate and the server name and ends the process with status 0.  It returns
// (false: the peer is rejected) only when the installed exit call returns.
bool SSLCertificateFailed(X509* cert, const char* serverName);

// The server name of the last failure shown, or null.
const char* SSLCertificateFailedServer();
