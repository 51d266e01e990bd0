// The certificate viewer and the security warning under openbox: every value label
// of the viewer against what the openssl command line prints for certificates made
// at test time (two common names, an empty organisational unit made through the
// OpenSSL API, self-signed, UTCTime and a GeneralizedTime after 2049), one viewer at
// a time, Escape closing it; the warning's size, title and text, Return on its view
// button opening the viewer over it, Escape closing each in turn.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dialogs/certificate_dialogs.h"
#include "foundation/tls_cert_failed.h"
#include "gui/box_driver.h"
#include "support/gtk/gtk_rig.h"
#include "support/test_util.h"
#include "support/tls_pki.h"


namespace {

using namespace std::chrono_literals;
using qortest::WhenShown;

std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

// The text after the first '=' of the first line of the openssl output that starts
// with prefix.
std::string cliValue(const std::string& out, const std::string& prefix) {
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) return trim(line.substr(line.find('=') + 1));
    return "<missing " + prefix + ">";
}

// The first value of a name field in openssl's multiline name output ("" when the
// field is empty, a marker when there is none).
std::string firstField(const std::string& out, const std::string& field) {
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos && trim(line.substr(0, eq)) == field) return trim(line.substr(eq + 1));
    }
    return "<none>";
}

std::string shownOrMissing(const std::string& v) { return v.empty() || v == "<none>" ? "<Not Part Of Certificate>" : v; }

// What the viewer must show for the certificate file, label by label, from the openssl
// command line.
std::map<std::string, std::string> expectedLabels(const std::string& pem) {
    const std::string subject = qortest::x509Query(pem, "-subject -nameopt multiline,utf8");
    const std::string issuer = qortest::x509Query(pem, "-issuer -nameopt multiline,utf8");
    const std::string facts = qortest::x509Query(pem, "-serial -dates -fingerprint -sha256");
    const std::string text = qortest::x509Query(pem, "-text");
    std::string alg = "<none>";
    const size_t at = text.find("Signature Algorithm:");
    if (at != std::string::npos) alg = trim(text.substr(at + 20, text.find('\n', at) - at - 20));
    return {
        {"lblTxtToCN", shownOrMissing(firstField(subject, "commonName"))},
        {"lblTxtToO", shownOrMissing(firstField(subject, "organizationName"))},
        {"lblTxtToOU", shownOrMissing(firstField(subject, "organizationalUnitName"))},
        {"lblTxtToSN", cliValue(facts, "serial=")},
        {"lblTxtByCN", shownOrMissing(firstField(issuer, "commonName"))},
        {"lblTxtByO", shownOrMissing(firstField(issuer, "organizationName"))},
        {"lblTxtByOU", shownOrMissing(firstField(issuer, "organizationalUnitName"))},
        {"lblTxtIssued", cliValue(facts, "notBefore=")},
        {"lblTxtExpires", cliValue(facts, "notAfter=")},
        {"lblTxtSignatureAlgorithm", alg},
        {"lblTxtSHA", cliValue(facts, "sha256 Fingerprint=")},
    };
}

std::string labelText(GtkWidget* dlg, const char* name) {
    auto* w = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(dlg), name));
    return w && GTK_IS_LABEL(w) ? gtk_label_get_text(GTK_LABEL(w)) : "<no label " + std::string(name) + ">";
}

// A self-signed certificate made through the API: an organisational unit present
// but empty, which the command line's subject syntax cannot express.
bool writeEmptyUnitCert(const std::string& path) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* x = X509_new();
    bool ok = key && x;
    if (ok) {
        X509_set_version(x, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x), 0x1234);
        X509_gmtime_adj(X509_getm_notBefore(x), 0);
        X509_gmtime_adj(X509_getm_notAfter(x), 3600);
        X509_NAME* n = X509_get_subject_name(x);
        // A plain string type: the multibyte form refuses a value below the field's
        // minimum length.
        const auto add = [&](int nid, const char* v) {
            ok = ok && X509_NAME_add_entry_by_NID(n, nid, V_ASN1_UTF8STRING, reinterpret_cast<const unsigned char*>(v),
                                                  static_cast<int>(strlen(v)), -1, 0) == 1;
        };
        add(NID_commonName, "empty-unit.example");
        add(NID_organizationName, "Unit <b>Less</b> & Co");
        add(NID_organizationalUnitName, "");
        ok = ok && X509_set_issuer_name(x, n) == 1 && X509_set_pubkey(x, key) == 1 &&
             X509_sign(x, key, EVP_sha256()) > 0;
    }
    FILE* f = ok ? fopen(path.c_str(), "w") : nullptr;
    ok = f && PEM_write_X509(f, x) == 1;
    if (f) fclose(f);
    X509_free(x);
    EVP_PKEY_free(key);
    return ok;
}

class CertificateDialogs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_NE(qortest::GtkRig::instance(), nullptr);
        wm_ = new qortest::BackgroundProgram;
        ASSERT_TRUE(qortest::startOpenbox(*wm_)) << wm_->log();
        dir_ = new qortest::TempDir;
        const std::string d = dir_->path();
        // Two common names, UTCTime validity; RSA so the algorithm's long and short
        // names differ.
        ASSERT_EQ(qortest::runCommand("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d +
                                      "/two.key -out " + d +
                                      "/two.pem -days 30 -set_serial 0xF1E2D3C4B5 -subj "
                                      "'/CN=first.example/CN=second.example/O=Two Names/OU=Desk' 2>/dev/null"),
                  0);
        // Valid beyond 2049: notAfter is a GeneralizedTime.
        ASSERT_EQ(qortest::runCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " +
                                      d + "/late.key -out " + d +
                                      "/late.pem -days 12000 -subj '/CN=late.example/O=Late' 2>/dev/null"),
                  0);
        ASSERT_TRUE(writeEmptyUnitCert(d + "/unit.pem"));
    }
    static void TearDownTestSuite() {
        delete wm_;
        wm_ = nullptr;
        delete dir_;
        dir_ = nullptr;
    }
    void TearDown() override {
        destroyCertificateViewDlg();
        destroyCertificateAcceptDlg();
        qortest::gtkDrain();
    }
    static std::string pem(const char* name) { return dir_->path() + "/" + name + ".pem"; }

    static inline qortest::BackgroundProgram* wm_ = nullptr;
    static inline qortest::TempDir* dir_ = nullptr;
};

TEST_F(CertificateDialogs, ViewerShowsWhatOpensslPrints) {
    for (const char* name : {"two", "late", "unit"}) {
        SCOPED_TRACE(name);
        qortest::X509Ptr cert = qortest::loadCertFile(pem(name));
        ASSERT_NE(cert, nullptr);
        const auto want = expectedLabels(pem(name));
        std::map<std::string, std::string> got;
        std::string title;
        bool typed = false;
        WhenShown when([&](GtkWidget* dlg) {
            for (const auto& [label, value] : want) got[label] = labelText(dlg, label.c_str());
            title = gtk_window_get_title(GTK_WINDOW(dlg));
            qortest::typeInto(dlg, {"key", "Escape"}, &typed);
        });
        RunCertificateViewDlg(nullptr, cert.get(), "node.example:4000");
        EXPECT_TRUE(when.fired());
        EXPECT_FALSE(when.timedOut()) << "Escape did not close the viewer";
        EXPECT_EQ(certificateViewDlg(), nullptr);
        EXPECT_EQ(title, "Certificate Viewer - node.example:4000");
        for (const auto& [label, value] : want) EXPECT_EQ(got[label], value) << label;
    }
}

// The cases the comparison with openssl rests on, stated outright.
TEST_F(CertificateDialogs, ViewerEdgeCases) {
    struct Row {
        const char* cert;
        const char* label;
        const char* want;
    } rows[] = {
        {"two", "lblTxtToCN", "first.example"},
        {"two", "lblTxtToSN", "F1E2D3C4B5"},
        {"two", "lblTxtSignatureAlgorithm", "sha256WithRSAEncryption"},
        {"unit", "lblTxtToOU", "<Not Part Of Certificate>"},
        // Markup characters in the certificate are shown as they stand.
        {"unit", "lblTxtToO", "Unit <b>Less</b> & Co"},
    };
    std::map<std::string, std::map<std::string, std::string>> shown;
    for (const char* name : {"two", "late", "unit"}) {
        qortest::X509Ptr cert = qortest::loadCertFile(pem(name));
        ASSERT_NE(cert, nullptr);
        WhenShown when([&](GtkWidget* dlg) {
            for (const char* l : {"lblTxtToCN", "lblTxtToO", "lblTxtToOU", "lblTxtToSN", "lblTxtByCN", "lblTxtByO",
                                  "lblTxtByOU", "lblTxtExpires", "lblTxtSignatureAlgorithm"})
                shown[name][l] = labelText(dlg, l);
            gtk_dialog_response(GTK_DIALOG(dlg), GTK_RESPONSE_CLOSE);
        });
        RunCertificateViewDlg(nullptr, cert.get(), "node");
    }
    for (const Row& r : rows) EXPECT_EQ(shown[r.cert][r.label], r.want) << r.cert << " " << r.label;
    // Self-signed: Issued By repeats Issued To.
    for (const char* name : {"two", "late", "unit"})
        for (const char* f : {"CN", "O", "OU"})
            EXPECT_EQ(shown[name][std::string("lblTxtBy") + f], shown[name][std::string("lblTxtTo") + f]) << name;
    // A GeneralizedTime after 2049 keeps its four-digit year, in UTC.
    const std::string late = shown["late"]["lblTxtExpires"];
    ASSERT_GE(late.size(), 8u);
    EXPECT_EQ(late.substr(late.size() - 4), " GMT");
    EXPECT_GE(std::stoi(late.substr(late.size() - 8, 4)), 2050);
}

TEST_F(CertificateDialogs, ViewerWithoutCertificateShowsEveryFieldMissing) {
    std::map<std::string, std::string> got;
    WhenShown when([&](GtkWidget* dlg) {
        for (const char* l : {"lblTxtToCN", "lblTxtToSN", "lblTxtByOU", "lblTxtIssued", "lblTxtSHA",
                              "lblTxtSignatureAlgorithm"})
            got[l] = labelText(dlg, l);
        gtk_dialog_response(GTK_DIALOG(dlg), GTK_RESPONSE_CLOSE);
    });
    RunCertificateViewDlg(nullptr, nullptr, "node");
    for (const auto& [l, v] : got)
        EXPECT_EQ(v, std::string(l) == "lblTxtSignatureAlgorithm" ? "Unknown" : "<Not Part Of Certificate>") << l;
}

TEST_F(CertificateDialogs, OneViewerAtATimeAndALongServerNameIsCut) {
    qortest::X509Ptr cert = qortest::loadCertFile(pem("two"));
    const std::string longName(400, 'n');
    bool secondReturned = false;
    std::string title;
    WhenShown when([&](GtkWidget* dlg) {
        title = gtk_window_get_title(GTK_WINDOW(dlg));
        // A second call while one is open returns at once and opens nothing.
        RunCertificateViewDlg(nullptr, cert.get(), "other");
        secondReturned = true;
        EXPECT_EQ(certificateViewDlg(), dlg);
        gtk_dialog_response(GTK_DIALOG(dlg), GTK_RESPONSE_CLOSE);
    });
    RunCertificateViewDlg(nullptr, cert.get(), longName.c_str());
    EXPECT_TRUE(secondReturned);
    EXPECT_EQ(title, "Certificate Viewer - " + longName.substr(0, 255));
}

// The warning as the certificate-failure callback runs it through the installed table,
// driven by keys: Return on the default button opens the viewer over the warning,
// Escape closes the viewer and then the warning; the callback then ends the process
// (here the test's exit call records the status).
int exitStatus = -1;
void recordExit(int status) { exitStatus = status; }

TEST_F(CertificateDialogs, WarningOpensTheViewerAndClosesOnEscape) {
    certificateDialogsInstall();
    const SSLCertificateUi* installed = SSLGetCertificateUi();
    ASSERT_NE(installed, nullptr);
    SSLCertificateUi ui = *installed;
    ui.exitProcess = recordExit;
    SSLSetCertificateUi(&ui);
    exitStatus = -1;
    qortest::X509Ptr cert = qortest::loadCertFile(pem("two"));

    GtkWidget* warning = nullptr;
    std::string text, viewerTitle;
    int width = 0;
    bool viewerTransient = false, warningKept = false;
    std::unique_ptr<WhenShown> viewer;
    std::function<bool()> afterViewer = [&] {
        if (certificateViewDlg()) return false;
        warningKept = certificateAcceptDlg() == warning;
        qortest::typeInto(warning, {"key", "Escape"});
        return true;
    };
    WhenShown when([&](GtkWidget* dlg) {
        warning = dlg;
        text = qortest::boxText(dlg);
        width = gtk_widget_get_allocated_width(dlg);
        // Once the viewer is up: it sits over the warning, which stays; Escape closes
        // the viewer, then a second Escape the warning.
        viewer = std::make_unique<WhenShown>([&](GtkWidget* v) {
            viewerTitle = gtk_window_get_title(GTK_WINDOW(v));
            viewerTransient = gtk_window_get_transient_for(GTK_WINDOW(v)) == GTK_WINDOW(warning);
            qortest::typeInto(v, {"key", "Escape"});
            // The viewer's own loop ends after this returns: its closing is seen from
            // the warning's loop.
            g_timeout_add(10, +[](gpointer p) -> gboolean {
                auto* step = static_cast<std::function<bool()>*>(p);
                return (*step)() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
            }, &afterViewer);
        });
        qortest::typeInto(dlg, {"key", "Return"});
    });
    EXPECT_FALSE(SSLCertificateFailed(cert.get(), "node.example"));
    SSLSetCertificateUi(installed);
    EXPECT_TRUE(when.fired());
    EXPECT_FALSE(when.timedOut());
    ASSERT_TRUE(viewer && viewer->fired()) << "Return did not open the viewer";
    EXPECT_FALSE(viewer->timedOut());
    EXPECT_EQ(text,
              "Unable to connect to node node.example because the node's certificate fingerprint is incorrect. "
              "Please contact an administrator.");
    EXPECT_GE(width, 550);
    EXPECT_EQ(viewerTitle, "Certificate Viewer - node.example");
    EXPECT_TRUE(viewerTransient);
    EXPECT_TRUE(warningKept) << "viewing ended the warning";
    EXPECT_EQ(certificateAcceptDlg(), nullptr);
    EXPECT_EQ(exitStatus, 0);
}

TEST_F(CertificateDialogs, RunWarningBuildsTheSameDialogAndCutsTheServerName) {
    const std::string longName(1500, 's');
    std::string text, title;
    int response = 0;
    WhenShown when([&](GtkWidget* dlg) {
        text = qortest::boxText(dlg);
        title = gtk_window_get_title(GTK_WINDOW(dlg));
        // Open while it runs: a second call returns at once.
        RunCertificateAcceptDlg(nullptr, "again");
        g_signal_connect(dlg, "response", G_CALLBACK(+[](GtkDialog*, gint r, gpointer p) { *static_cast<int*>(p) = r; }),
                         &response);
        GtkWidget* close = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(dlg), "btnClose"));
        gtk_button_clicked(GTK_BUTTON(close));
    });
    RunCertificateAcceptDlg(nullptr, longName.c_str());
    EXPECT_EQ(response, 2);
    EXPECT_EQ(title, "Quillo Dravel Client - Security warning");
    EXPECT_NE(text.find("node " + longName.substr(0, 1023) + " because"), std::string::npos);
    EXPECT_EQ(certificateAcceptDlg(), nullptr);
}

}  // namespace
