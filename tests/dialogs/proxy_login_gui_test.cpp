// The proxy login as a user meets it: real tinyproxy with basic authentication answers
// the tunnel request with 407, the entry dialog opens on the GUI thread inside the
// tunnel step, xdotool types the name and the password, and the tunnel is built; a
// wrong answer brings the dialog back pre-filled, and Escape there ends the attempt.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "dialog_driver.h"
#include "dialogs/dialogs_install.h"
#include "engine/gui_calls.h"
#include "engine/proxy_manager.h"
#include "engine/proxy_tunnel.h"
#include "foundation/sio.h"
#include "gui/gui_install.h"
#include "support/fake_server.h"
#include "support/http_proxy.h"

namespace {

using qortest::DialogScript;
using qortest::named;

// An entry dialog not seen by an earlier step (marked when found).
GtkWidget* newEntryDlg() {
    // The list belongs to the caller but the windows in it do not, so only the list is freed
    // below.
    GList* all = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* l = all; l && !found; l = l->next) {
        GtkWidget* w = GTK_WIDGET(l->data);
        // The object data "edtEntry1" is what tells an entry dialog from other toplevels. Windows
        // not yet mapped are passed over until a later call, so a step never works on a dialog
        // that is still being built.
        if (gtk_widget_get_mapped(w) && g_object_get_data(G_OBJECT(w), "edtEntry1") &&
            !g_object_get_data(G_OBJECT(w), "seenByTest"))
            found = w;
    }
    g_list_free(all);
    // The mark makes each dialog count once, so a later step waits for the next dialog and does
    // not pick this one up again. The value is 1 because null data would read as not set.
    if (found) g_object_set_data(G_OBJECT(found), "seenByTest", GINT_TO_POINTER(1));
    return found;
}

std::string textOf(GtkWidget* d, const char* name) { return gtk_entry_get_text(GTK_ENTRY(named(d, name))); }

// The proxy and its credentials are held in globals, as are the engine's GUI callbacks. Each test
// therefore saves the callbacks, installs the dialogs' own, resets the proxy chain before and
// after, and puts the callbacks back last.
class ProxyLogin : public qortest::UnderOpenbox {
protected:
    void SetUp() override {
        saved_ = engineGuiCalls;
        guiInstall();
        dialogsInstall();
        HTTPProxyChainReset();
        unsetenv("QOR_PROXY");
        ASSERT_TRUE(tiny_.start("alice", "s3cret")) << tiny_.log();
        ASSERT_GT(server_.port(), 0);
        target_ = "127.0.0.1:" + std::to_string(server_.port());
        // The proxy address must be set before the connection is opened, because sioOpen is given
        // HTTPProxyServer on the next line.
        setHTTPProxyServer(tiny_.address().c_str());
        s_ = sioOpen("proxy", HTTPProxyServer);
        ASSERT_NE(s_, nullptr);
    }
    void TearDown() override {
        sioClose(s_);
        HTTPProxyChainReset();
        // Pending GTK events are handled while the GUI callbacks are still installed.
        qortest::gtkDrain();
        engineGuiCalls = saved_;
    }

    qortest::HttpProxy tiny_{qortest::HttpProxy::Tinyproxy};
    // The tunnel's far end only reads what arrives, since these tests end once the tunnel step has
    // returned.
    qortest::FakeSessionServer server_{"[{\"op\":\"drain\",\"timeout\":60}]"};
    std::string target_;
    SioPtr s_ = nullptr;
    EngineGuiCalls saved_;
};

TEST_F(ProxyLogin, TypedCredentialsBuildTheTunnel) {
    DialogScript script;
    std::string title, message, wmClass, entries;
    qortest::TempDir shots;
    const char* keep = getenv("QOR_TEST_SHOTS");
    const std::string png = (keep ? std::string(keep) : shots.path()) + "/proxy_login.png";
    script.then(newEntryDlg, [&](GtkWidget* d) {
        title = gtk_window_get_title(GTK_WINDOW(d));
        message = gtk_label_get_text(GTK_LABEL(named(d, "lblMessage")));
        wmClass = qortest::wmClassOf(d);
        // Three digits are built: whether each entry is shown, then whether the second displays
        // its text in the clear. The last comes from gtk_entry_get_visibility, which is about the
        // characters and not the widget.
        entries = std::to_string(gtk_widget_get_visible(named(d, "edtEntry1"))) +
                  std::to_string(gtk_widget_get_visible(named(d, "edtEntry2"))) +
                  std::to_string(gtk_entry_get_visibility(GTK_ENTRY(named(d, "edtEntry2"))));
        qortest::gtkDrain();
        EXPECT_TRUE(qortest::screenshotWindow(qortest::xidOf(d), png));
    });
    // All steps are queued before openPM, because the dialog runs inside that call and nothing
    // after it could answer. Tab goes from the name to the password, and alt+o presses OK through
    // its mnemonic.
    script.keys(qortest::entryDlgOpen, {"type", "--delay", "10", "alice", "key", "Tab", "type", "--delay", "10",
                                        "s3cret", "key", "alt+o"});
    ASSERT_EQ(openPM(s_, nullptr, PM_STEP_TUNNEL, target_.c_str()), 0) << pm_error_buf;
    EXPECT_TRUE(qortest::gtkWaitFor([&] { return script.done(); }, std::chrono::seconds(30)));
    EXPECT_EQ(title, "Authentication Required");
    EXPECT_EQ(message, "The proxy " + tiny_.address() + " requires a username and password.");
    EXPECT_EQ(entries, "110");  // both shown, the second hides its text
    EXPECT_NE(wmClass.find("\"qorc\", \"Quillo Dravel\""), std::string::npos) << wmClass;
    EXPECT_GT(qortest::imageSize(png).first, 0);
    // The accepted pair is kept as name, colon, password in the slot of the first proxy.
    EXPECT_STREQ(ChainedHTTPProxyCredential[0], "alice:s3cret");
    // The proxy is a separate process that writes its log in its own time, hence the wait.
    EXPECT_TRUE(tiny_.waitLog("CONNECT " + target_, std::chrono::seconds(10))) << tiny_.accessLog();
}

TEST_F(ProxyLogin, SecondRefusalPrefillsAndEscapeCancels) {
    DialogScript script;
    std::string prefilled;
    // This step does nothing but find the first dialog and so mark it. Without it, the third step
    // could match the first dialog and read its entries in place of the pre-filled ones.
    script.then(newEntryDlg, [](GtkWidget*) {});
    script.keys(qortest::entryDlgOpen, {"type", "--delay", "10", "alice", "key", "Tab", "type", "--delay", "10",
                                        "wrong", "key", "alt+o"});
    script.then(newEntryDlg, [&](GtkWidget* d) { prefilled = textOf(d, "edtEntry1") + ":" + textOf(d, "edtEntry2"); });
    script.keys(qortest::entryDlgOpen, {"key", "Escape"});
    // The wrong password leads to a second 407 and a second dialog within this same call, and
    // Escape in that dialog makes the call return -1.
    EXPECT_EQ(openPM(s_, nullptr, PM_STEP_TUNNEL, target_.c_str()), -1);
    EXPECT_TRUE(qortest::gtkWaitFor([&] { return script.done(); }, std::chrono::seconds(30)));
    EXPECT_STREQ(pm_error_buf, "Failed to negotiate with HTTP Proxy (50407)");
    EXPECT_EQ(prefilled, "alice:wrong");
}

}  // namespace
