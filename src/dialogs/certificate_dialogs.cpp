/*
 * Builds two GTK dialogs about a server's certificate and runs each in a nested main loop. A
 * warning names the server, and its view button opens a viewer that lists the certificate's fields
 * in a grid. One global pointer per dialog is set once it is built and cleared by its "destroy"
 * handler; the run functions use it to refuse a second opening and to tell whether the window
 * outlived its loop. The warning's steps are small functions over untyped pointers, so that
 * RunCertificateAcceptDlg and the table given to SSLSetCertificateUi share them.
 */
#include "dialogs/certificate_dialogs.h"

#include <gdk/gdkkeysyms.h>
#include <libintl.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <string>

#include "dialogs/dialog_window.h"
#include "engine/msg_texts.h"
#include "foundation/tls_cert_failed.h"
#include "foundation/tls_wrap.h"
#include "gui/gtk_helpers.h"

namespace {

GtkWidget* CertificateAcceptDlg = nullptr;
std::string szServer;
// Borrowed, never freed here; it must stay valid until the warning is destroyed, because the view
// button may read it at any time before that.
X509* acceptCert = nullptr;  // the warning's certificate, lent while it is open
GtkWidget* CertificateViewDlg = nullptr;

// The number is not tested: runDialog drops the result, so every way of closing the warning counts
// the same.
constexpr int kResponseClose = 2;

const char* tr(const char* text) { return dgettext(QOR_TEXT_DOMAIN, text); }

// At most max characters of a UTF-8 text (bytes when it is not valid UTF-8).
std::string cutText(const char* text, long max) {
    std::string s = text ? text : "";
    if (g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) {
        // The cut falls between characters, not inside one: with max 2, "aéb" (4 bytes, 3
        // characters) keeps its first 3 bytes, "aé".
        if (g_utf8_strlen(s.data(), static_cast<gssize>(s.size())) > max)
            s.resize(static_cast<size_t>(g_utf8_offset_to_pointer(s.data(), max) - s.data()));
    } else if (s.size() > static_cast<size_t>(max)) {
        // Reached only when the text is longer than max, since resize would pad a shorter one with
        // zero bytes.
        s.resize(static_cast<size_t>(max));
    }
    return s;
}

// ---- The steps of the warning, shared by the failure table and RunCertificateAcceptDlg ----

void* openAcceptDlg() { return CertificateAcceptDlg; }

void* createAccept(X509* cert, const char* server) { return create_CertificateAcceptDlg(cert, server); }

// A label found on the dialog by its name gets a plain text; other names set nothing.
void setLabelText(void* dialog, const char* labelName, const char* plainText) {
    if (!dialog || !labelName) return;
    // An unknown name yields null here, and the check below then leaves the dialog unchanged.
    gpointer w = g_object_get_data(G_OBJECT(dialog), labelName);
    if (w && GTK_IS_LABEL(w)) gtk_label_set_text(GTK_LABEL(w), plainText ? plainText : "");
}

void showDialog(void* dialog) {
    if (dialog) gtk_widget_show_all(GTK_WIDGET(dialog));
}

void moveToCenter(void* window) {
    if (window) GTKwindowMoveToCenter(GTK_WIDGET(window));
}

void setClassHint(void* dialog, const char* name, const char* className) {
    if (dialog) GTKwindowSetClassHint(GTK_WIDGET(dialog), name, className);
}

void runDialog(void* dialog) {
    // Returns on a response and also when the dialog is destroyed while it runs, so the caller's
    // pointer may be dangling afterwards.
    if (dialog && GTK_IS_DIALOG(dialog)) gtk_dialog_run(GTK_DIALOG(dialog));
}

// Only a dialog of this module that is still open: the end of the session may have
// destroyed it while it ran.
void destroyDialog(void* dialog) {
    // Needed because a null dialog would match the null pointer of a dialog that is not open.
    if (!dialog) return;
    // The pointer is only compared, not followed, until it proves to be an open dialog; after a
    // destroy during the run both comparisons fail and nothing happens.
    if (dialog == CertificateAcceptDlg || dialog == CertificateViewDlg) gtk_widget_destroy(GTK_WIDGET(dialog));
}

// The entries are positional, so their order must follow the fields of SSLCertificateUi. The table
// is handed on by address and therefore has static lifetime.
const SSLCertificateUi kCertificateUi = {
    openAcceptDlg, createAccept, setLabelText, showDialog, moveToCenter, setClassHint, runDialog, destroyDialog,
    nullptr,  // the failure callback ends the process itself
};

// ---- Warning handlers ----------------------------------------------------------------------

void onView(GtkButton*, gpointer) {
    // Name and certificate are read while the viewer is being built, before its loop starts, so
    // the warning may be destroyed under a running viewer without leaving it stale data.
    if (CertificateAcceptDlg) RunCertificateViewDlg(CertificateAcceptDlg, acceptCert, szServer.c_str());
}

void onAcceptDestroy(GtkWidget* w, gpointer) {
    // Only the remembered warning may clear the state; a repeated "destroy" finds the pointer
    // already null and stops here.
    if (CertificateAcceptDlg != w) return;
    CertificateAcceptDlg = nullptr;
    acceptCert = nullptr;
    szServer.clear();
}

// ---- The viewer ----------------------------------------------------------------------------

struct ViewRow {
    const char* heading;   // markup of the left label
    const char* leftName;  // widget name of the left label
    const char* valueName; // widget name of the value label, null for a heading row
    // The text it returns is freed with free() by rowValue; null or empty means the field is
    // missing.
    char* (*value)(X509*); // the field getter
};

// The index is the grid row, so this order is the order on screen. The count is repeated in
// createViewDlg's loop and must change with it.
const ViewRow kViewRows[14] = {
    {"<b>Issued To</b>", "lblTo", nullptr, nullptr},
    {"Common Name (CN)", "lblToCN", "lblTxtToCN", KSW_SSL_peer_cert_get_org_common_name},
    {"Organization (O)", "lblToO", "lblTxtToO", KSW_SSL_peer_cert_get_org},
    {"Organizational Unit (OU)", "lblToOU", "lblTxtToOU", KSW_SSL_peer_cert_get_org_unit},
    {"Serial Number", "lblToSN", "lblTxtToSN", KSW_SSL_peer_cert_get_cert_serial_num_formatted},
    {"<b>Issued By</b>", "lblBy", nullptr, nullptr},
    {"Common Name (CN)", "lblByCN", "lblTxtByCN", KSW_SSL_peer_cert_get_issued_by_common_name},
    {"Organization (O)", "lblByO", "lblTxtByO", KSW_SSL_peer_cert_get_issued_by_org},
    {"Organizational Unit (OU)", "lblByOU", "lblTxtByOU", KSW_SSL_peer_cert_get_issued_by_org_unit},
    {"<b>Validity</b>", "lblValidity", nullptr, nullptr},
    {"Issued On", "lblIssued", "lblTxtIssued", KSW_SSL_peer_cert_get_time_issued_on},
    {"Expires On", "lblExpires", "lblTxtExpires", KSW_SSL_peer_cert_get_time_expires_on},
    {"<b>Signature Algorithm</b>", "lblSignatureAlgorithm", "lblTxtSignatureAlgorithm",
     KSW_SSL_peer_cert_get_signature_algorithm},
    {"<b>SHA256 Fingerprint</b>", "lblFingerprints", "lblTxtSHA", KSW_SSL_peer_cert_get_SHA256_fingerprint_formatted},
};

void onViewDestroy(GtkWidget* w, gpointer) {
    if (CertificateViewDlg == w) CertificateViewDlg = nullptr;
}

GtkWidget* leftLabel(GtkWidget* dlg, const ViewRow& row) {
    GtkWidget* l = gtk_label_new(nullptr);
    // The tags are part of the translated text, so a translation has to keep valid markup.
    gtk_label_set_markup(GTK_LABEL(l), tr(row.heading));
    gtk_label_set_xalign(GTK_LABEL(l), 0.0f);
    g_object_set_data(G_OBJECT(dlg), row.leftName, l);
    return l;
}

// The value of one row as shown: the field's text, or the missing mark.
std::string rowValue(const ViewRow& row, X509* cert) {
    char* v = cert ? row.value(cert) : nullptr;
    // The signature row is recognised by its getter and has its own mark; the other rows share
    // KSW_NOT_PART_OF_CERT.
    const char* missing =
        row.value == KSW_SSL_peer_cert_get_signature_algorithm ? "Unknown" : KSW_NOT_PART_OF_CERT;
    std::string text = v && *v ? v : missing;
    // The text was copied above, so the getter's buffer can go; free accepts the null of a missing
    // field.
    free(v);
    return text;
}

// Does not record the dialog itself: RunCertificateViewDlg sets CertificateViewDlg right after,
// and onViewDestroy relies on that.
GtkWidget* createViewDlg(GtkWidget* parent, X509* cert, const char* server) {
    GtkWidget* dlg = gtk_dialog_new();
    gtk_widget_set_size_request(dlg, 1000, 420);
    GdkGeometry hints{};
    hints.max_width = 850;
    hints.max_height = 390;
    gtk_window_set_geometry_hints(GTK_WINDOW(dlg), nullptr, &hints, GDK_HINT_MAX_SIZE);
    gtk_container_set_border_width(GTK_CONTAINER(dlg), 7);
    dlgSetClientIcon(GTK_WINDOW(dlg));
    // The translated title is used as a format and must keep exactly one %s. The cut name is a
    // temporary that lives until the end of this statement, long enough for the copy.
    gchar* title = g_strdup_printf(tr("Certificate Viewer - %s"), cutText(server, 255).c_str());
    gtk_window_set_title(GTK_WINDOW(dlg), title);
    g_free(title);
    if (parent && GTK_IS_WINDOW(parent)) gtk_window_set_transient_for(GTK_WINDOW(dlg), GTK_WINDOW(parent));
    g_object_set_data(G_OBJECT(dlg), "CertificateViewDlg", dlg);

    GtkWidget* table = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(table), 7);
    gtk_grid_set_column_spacing(GTK_GRID(table), 14);
    for (int r = 0; r < 14; r++) {
        const ViewRow& row = kViewRows[r];
        gtk_grid_attach(GTK_GRID(table), leftLabel(dlg, row), 0, r, 1, 1);
        // Row 0, "Issued To", stops here with column 1 empty; row 1 goes on and puts "lblTxtToCN"
        // there.
        if (!row.valueName) continue;
        GtkWidget* v = gtk_label_new("Sample");
        gtk_label_set_xalign(GTK_LABEL(v), 0.0f);
        gtk_label_set_selectable(GTK_LABEL(v), TRUE);
        // A certificate's text is data, never markup.
        gtk_label_set_text(GTK_LABEL(v), rowValue(row, cert).c_str());
        gtk_grid_attach(GTK_GRID(table), v, 1, r, 1, 1);
        g_object_set_data(G_OBJECT(dlg), row.valueName, v);
    }
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dlg))), table, TRUE, TRUE, 0);

    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* area = gtk_dialog_get_action_area(GTK_DIALOG(dlg));
    gtk_button_box_set_layout(GTK_BUTTON_BOX(area), GTK_BUTTONBOX_END);
    G_GNUC_END_IGNORE_DEPRECATIONS
    GtkWidget* close = gtk_dialog_add_button(GTK_DIALOG(dlg), "gtk-close", GTK_RESPONSE_CLOSE);
    gtk_widget_set_can_default(close, TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dlg), GTK_RESPONSE_CLOSE);
    g_object_set_data(G_OBJECT(dlg), "btnClose", close);
    g_signal_connect(dlg, "destroy", G_CALLBACK(onViewDestroy), nullptr);
    return dlg;
}

}  // namespace

// Call it only while no warning is open: it replaces the remembered server, certificate and dialog
// without checking, and leaves that check to RunCertificateAcceptDlg.
GtkWidget* create_CertificateAcceptDlg(X509* cert, const char* server) {
    // Copied, because the view button needs the name after the caller's string may be gone.
    szServer = server ? server : "";
    acceptCert = cert;
    GtkWidget* dlg = gtk_dialog_new();
    gtk_widget_set_size_request(dlg, 550, 110);
    gtk_container_set_border_width(GTK_CONTAINER(dlg), 7);
    gtk_window_set_title(GTK_WINDOW(dlg), tr("Quillo Dravel Client - Security warning"));
    gtk_window_set_modal(GTK_WINDOW(dlg), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(dlg), FALSE);
    dlgSetClientIcon(GTK_WINDOW(dlg));
    g_object_set_data(G_OBJECT(dlg), "CertificateAcceptDlg", dlg);

    const std::string message = MsgFormat(tr("Unable to connect to node %s because the node's certificate fingerprint "
                                             "is incorrect. Please contact an administrator."),
                                          {cutText(server, 1023)});
    // gtk_label_new takes plain text, so markup characters in a server name show as they are.
    GtkWidget* label = gtk_label_new(message.c_str());
    gtk_widget_set_size_request(label, 550, 65);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_label_set_yalign(GTK_LABEL(label), 0.0f);
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dlg))), label, TRUE, TRUE, 0);
    g_object_set_data(G_OBJECT(dlg), "lblMessage", label);

    // The view button is no response button: viewing does not end the warning.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* area = gtk_dialog_get_action_area(GTK_DIALOG(dlg));
    G_GNUC_END_IGNORE_DEPRECATIONS
    GtkWidget* view = gtk_button_new_with_mnemonic(tr("_View Certificate..."));
    gtk_box_pack_start(GTK_BOX(area), view, FALSE, FALSE, 0);
    g_signal_connect(view, "clicked", G_CALLBACK(onView), nullptr);
    GtkWidget* close = gtk_dialog_add_button(GTK_DIALOG(dlg), tr("_Close"), kResponseClose);
    GtkAccelGroup* accel = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(dlg), accel);
    // The window holds its own reference to the group, which keeps it alive for the accelerator
    // added next.
    g_object_unref(accel);
    gtk_widget_add_accelerator(close, "clicked", accel, GDK_KEY_Escape, static_cast<GdkModifierType>(0),
                               GTK_ACCEL_VISIBLE);
    // GTK requires this flag before the button can become the default. Return then opens the
    // viewer instead of closing the warning.
    gtk_widget_set_can_default(view, TRUE);
    gtk_widget_grab_default(view);
    gtk_widget_grab_focus(view);
    g_object_set_data(G_OBJECT(dlg), "btnView", view);
    g_object_set_data(G_OBJECT(dlg), "btnClose", close);

    g_signal_connect(dlg, "destroy", G_CALLBACK(onAcceptDestroy), nullptr);
    CertificateAcceptDlg = dlg;
    return dlg;
}

void RunCertificateAcceptDlg(X509* cert, const char* server) {
    // The nested loop still dispatches events, so a second call can arrive while the first has not
    // returned.
    if (openAcceptDlg()) return;
    void* dlg = createAccept(cert, server);
    showDialog(dlg);
    moveToCenter(dlg);
    setClassHint(dlg, "qorc", "Quillo Dravel");
    runDialog(dlg);
    destroyDialog(dlg);
}

GtkWidget* certificateAcceptDlg() { return CertificateAcceptDlg; }

void destroyCertificateAcceptDlg() {
    // The "destroy" handler clears the pointer, and a warning that is running leaves its loop; the
    // destroyDialog that follows there finds nothing to do.
    if (CertificateAcceptDlg) gtk_widget_destroy(CertificateAcceptDlg);
}

void RunCertificateViewDlg(GtkWidget* parent, X509* cert, const char* server) {
    if (CertificateViewDlg) return;
    GtkWidget* dlg = createViewDlg(parent, cert, server);
    // Must be set before the loop starts: it turns away a second call, and destroyDialog below
    // closes only a dialog it finds remembered.
    CertificateViewDlg = dlg;
    showDialog(dlg);
    moveToCenter(dlg);
    setClassHint(dlg, "qorc", "Quillo Dravel");
    runDialog(dlg);
    destroyDialog(dlg);
}

GtkWidget* certificateViewDlg() { return CertificateViewDlg; }

void destroyCertificateViewDlg() {
    if (CertificateViewDlg) gtk_widget_destroy(CertificateViewDlg);
}

// Opens nothing; it only registers the table.
void certificateDialogsInstall() { SSLSetCertificateUi(&kCertificateUi); }
