// The two dialogs about the session server's TLS certificate: the security warning
// shown when the certificate does not match the pinned fingerprint, and the
// certificate viewer (opened from the warning and from the main window).  Both are
// modal while they run and at most one of each is open.  The certificate belongs to
// the caller; neither dialog keeps or frees it.
//
// Threads: GUI thread only.
#pragma once

#include <gtk/gtk.h>
#include <openssl/types.h>

// The warning: builds it (the open one is remembered until it is destroyed).
GtkWidget* create_CertificateAcceptDlg(X509* cert, const char* server);
// Shows the warning and returns once it has been closed; returns at once while one is
// open.  Runs the same steps, in the same order, as the certificate-failure table.
void RunCertificateAcceptDlg(X509* cert, const char* server);
// The open warning, or null.
GtkWidget* certificateAcceptDlg();
void destroyCertificateAcceptDlg();

// The viewer over the parent (may be null); returns once it has been closed, or at
// once when a viewer is open already.  cert may be null: every field then shows as
// missing.
void RunCertificateViewDlg(GtkWidget* parent, X509* cert, const char* server);
// The open viewer, or null.
GtkWidget* certificateViewDlg();
void destroyCertificateViewDlg();

// Puts the warning's steps into the certificate-failure table (foundation/tls_cert_failed.h).
void certificateDialogsInstall();
