// View Node Certificate on a main window whose session runs over a live TLS
// connection: an `openssl s_server` serves one certificate, the client's TLS
// transport connects to it (pinned), and the command shows that certificate in the
// viewer over the main window (window class read with xprop, a screenshot); the
// command again while it is open does nothing; Escape closes it.
#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <string>

#include "dialogs/certificate_dialogs.h"
#include "engine/pio.h"
#include "foundation/sio.h"
#include "foundation/tls_transport.h"
#include "menu_dialog_fixture.h"
#include "support/tls_peer.h"
#include "support/tls_pki.h"

namespace {

using namespace std::chrono_literals;

class ViewNodeCertificate : public qortest::MenuWindowSuite {
protected:
    void SetUp() override {
        enterHome();
        const qortest::TlsPki& pki = qortest::testPki();
        ASSERT_TRUE(pki.ok);
        ASSERT_EQ(SSLIOInit(), 1);
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        ASSERT_NE(ctx, nullptr);
        KSW_set_client_context(ctx);
        SSL_CTX_free(ctx);
        SSLIOSetFingerPrint(qortest::sha256Hex(pki.cert("leafA")).c_str());
        ASSERT_TRUE(server_.start(qortest::SServer::Capture, {"-cert", pki.cert("leafA"), "-key", pki.key("leafA")}));
        // The session's connection as the engine makes it: a socket, then the TLS
        // transport as its provider.
        SioPtr s = sioOpen("session", ("127.0.0.1:" + std::to_string(server_.port())).c_str());
        ASSERT_NE(s, nullptr);
        tagSSLIO_OBJ* t = doSSLSetup(s->sock, "localhost");
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(_sioClone(s, "proxy", t, SSLIOGetSocket, SSLIORecv, SSLIOWrite, SSLIOFree, SSLIOWait), 1);
        pio_ = pioCreate(s);
        ASSERT_NE(pio_, nullptr);
        pthread_rwlock_wrlock(&pioLock);
        SharedPio = pio_;
        pthread_rwlock_unlock(&pioLock);

        openWindow();
    }
    void TearDown() override {
        closeWindow();
        pthread_rwlock_wrlock(&pioLock);
        SharedPio = nullptr;
        if (pio_) sioClose(&pio_->sio);
        pthread_rwlock_unlock(&pioLock);
        KSW_Exit();
        server_.stop();
        leaveHome();
    }

    qortest::SServer server_;
    PioPtr pio_ = nullptr;
};

TEST_F(ViewNodeCertificate, ShowsTheSessionsCertificate) {
    const std::string pem = qortest::testPki().cert("leafA");
    std::string title, cn, org, serial, sha, wmClass;
    bool transient = false, again = false, shot = false;
    qortest::WhenShown when([&](GtkWidget* v) {
        title = gtk_window_get_title(GTK_WINDOW(v));
        transient = gtk_window_get_transient_for(GTK_WINDOW(v)) == GTK_WINDOW(window_);
        const auto text = [&](const char* n) {
            return std::string(gtk_label_get_text(GTK_LABEL(g_object_get_data(G_OBJECT(v), n))));
        };
        cn = text("lblTxtToCN");
        org = text("lblTxtToO");
        serial = text("lblTxtToSN");
        sha = text("lblTxtSHA");
        qortest::runCommand("DISPLAY=" + qortest::GtkRig::instance()->display() + " xprop -id " +
                                std::to_string(qortest::xidOf(v)) + " WM_CLASS",
                            &wmClass);
        shot = qortest::screenshotPainted(v, std::string(QOR_BINARY_DIR) + "/node_certificate.png");
        // The command again while the viewer is open opens nothing.
        activate("itmViewNodeCertificate");
        again = certificateViewDlg() == v;
        qortest::typeInto(v, {"key", "Escape"});
    });
    activate("itmViewNodeCertificate");
    EXPECT_TRUE(when.fired());
    EXPECT_FALSE(when.timedOut()) << "Escape did not close the viewer";
    EXPECT_EQ(certificateViewDlg(), nullptr);
    EXPECT_EQ(title, "Certificate Viewer - node.example:4000");
    EXPECT_TRUE(transient);
    EXPECT_TRUE(again);
    EXPECT_TRUE(shot);
    EXPECT_NE(wmClass.find("\"qorc\", \"Quillo Dravel\""), std::string::npos) << wmClass;
    EXPECT_EQ(cn, "localhost");
    // The organisation's markup characters are the certificate's text.
    EXPECT_EQ(org, "<b>Node & Co</b>");
    EXPECT_EQ(serial, "0A1B2C3D4E");
    std::string fp = qortest::x509Query(pem, "-fingerprint -sha256");
    fp = fp.substr(fp.find('=') + 1);
    while (!fp.empty() && (fp.back() == '\n' || fp.back() == '\r')) fp.pop_back();
    EXPECT_EQ(sha, fp);
}

}  // namespace
