// The host-prompt reply dialog: the command field split at its first CR LF, each
// button's answer as the server receives it (decrypted by openssl after the flag
// space), the check box, a second prompt while one is open, and the answers that must
// not leave unprotected when the server asked for protection.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "dialogs/prompt_reply.h"
#include "prompt_fixture.h"
#include "support/captured_log.h"

namespace {

using qortest::DialogScript;
using qortest::named;
using qortest::PromptAnswer;
using qortest::promptPayload;
using qortest::promptReplyOpen;

enum { HOST, USER, PASS, CMD, ENV, INDEX };

std::vector<uint8_t> replyPayload(const std::string& command, const std::string& key, const std::string& index = "12345") {
    return promptPayload(7, {{0, ""}, {0, ""}, {0, ""}, {1, command}, {0, ""}, {1, index}, {key.empty() ? 0 : 1, key}});
}

void click(GtkWidget* d, const char* name) { gtk_button_clicked(GTK_BUTTON(named(d, name))); }

class PromptReply : public qortest::PromptTest {
protected:
    void SetUp() override {
        PromptTest::SetUp();
        bHideReply = TRUE;
    }
    void TearDown() override {
        bHideReply = TRUE;
        PromptTest::TearDown();
    }
    // The answer's command after its flag space, decrypted.
    std::string plainCommand(const PromptAnswer& a) const {
        if (a.markers[CMD] != ' ') return "<marker " + std::to_string(a.markers[CMD]) + ">";
        return key_->decrypt(a.clientKey, a.text[CMD]);
    }
};

TEST_F(PromptReply, ButtonsAndTheirAnswers) {
    struct Row {
        const char* name;
        std::string command;  // the prompt's command field
        std::function<void(DialogScript&)> drive;
        std::string sent;      // the decrypted answer
        std::string password;  // " hide" or " NA"
    };
    const std::string big(900, 'b');
    const std::vector<Row> rows = {
        {"Send Reply sends the typed reply", "xterm\r\nlogin: ",
         [](DialogScript& s) {
             s.keys(promptReplyOpen, {"type", "--delay", "10", "my reply"});
             s.then(promptReplyOpen, [](GtkWidget* d) {
                 EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(named(d, "edtReply"))), "my reply");
                 EXPECT_TRUE(gtk_widget_get_sensitive(named(d, "btnReply")));
                 EXPECT_TRUE(gtk_widget_has_default(named(d, "btnReply")));
             });
             s.keys(promptReplyOpen, {"key", "Return"});
         },
         "my reply\r\n", " hide"},
        {"Retry", "xterm\r\nlogin: ", [](DialogScript& s) { s.then(promptReplyOpen, [](GtkWidget* d) { click(d, "btnRetry"); }); },
         "retry\r", " hide"},
        {"Cancel sends only the line end", "xterm\r\nlogin: ",
         [](DialogScript& s) { s.then(promptReplyOpen, [](GtkWidget* d) { click(d, "btnCancel"); }); }, "\r\n", " hide"},
        {"Send Command sends the command of 900 bytes whole", big + "\r\nlast login",
         [](DialogScript& s) { s.then(promptReplyOpen, [](GtkWidget* d) { click(d, "btnCommand"); }); },
         big + "\r\n", " hide"},
        {"the check box cleared: the reply may be logged", "xterm\r\nlogin: ",
         [](DialogScript& s) {
             s.then(promptReplyOpen, [](GtkWidget* d) {
                 gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(named(d, "chkHideReply")), FALSE);
                 gtk_entry_set_text(GTK_ENTRY(named(d, "edtReply")), "visible");
                 click(d, "btnReply");
             });
         },
         "visible\r\n", " NA"},
        {"Send Command without a command does nothing", "Password:",
         [](DialogScript& s) {
             s.then(promptReplyOpen, [](GtkWidget* d) {
                 // The check box keeps the state the row before left.
                 EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(named(d, "chkHideReply"))));
                 click(d, "btnCommand");
                 click(d, "btnRetry");
             });
         },
         "retry\r", " NA"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        DialogScript script;
        r.drive(script);
        const auto got = run(replyPayload(r.command, keyOf()), script, 1);
        ASSERT_EQ(got.size(), 1u);
        const PromptAnswer& a = got[0];
        ASSERT_TRUE(a.ok);
        EXPECT_EQ(a.minor, 37);
        EXPECT_EQ(a.text[HOST], "NA");
        EXPECT_EQ(a.text[USER], "NA");
        EXPECT_EQ(std::string(1, static_cast<char>(a.markers[PASS])) + a.text[PASS], r.password);
        EXPECT_FALSE(a.present[ENV]);  // " NA" is sent as absent
        EXPECT_EQ(a.text[INDEX], "1234");  // the first four bytes
        EXPECT_EQ(a.clientKey.size(), 91u);
        EXPECT_EQ(plainCommand(a), r.sent);
        EXPECT_EQ(promptReplyWindow(), nullptr);
    }
    // The check box's state holds for later prompts.
    EXPECT_EQ(bHideReply, FALSE);
}

TEST_F(PromptReply, LayoutAndASecondPromptWhileOpen) {
    DialogScript script;
    std::string seen;
    script.then(promptReplyOpen, [&](GtkWidget* d) {
        GtkTextBuffer* buf = gtk_text_view_get_buffer(GTK_TEXT_VIEW(named(d, "txtPrompt")));
        GtkTextIter b, e;
        gtk_text_buffer_get_bounds(buf, &b, &e);
        gchar* t = gtk_text_buffer_get_text(buf, &b, &e, FALSE);
        seen = std::string(gtk_window_get_title(GTK_WINDOW(d))) + "|" +
               gtk_label_get_text(GTK_LABEL(named(d, "lblReason"))) + "|" +
               gtk_label_get_text(GTK_LABEL(named(d, "lblCommand"))) + "|" + t + "|" +
               (gtk_widget_get_sensitive(named(d, "btnReply")) ? "reply on" : "reply off") + "|" +
               // The window's focus widget, whether or not the window manager has made
               // the window active yet.
               (gtk_widget_is_focus(named(d, "edtReply")) ? "reply focused" : "elsewhere");
        g_free(t);
        gtk_entry_set_text(GTK_ENTRY(named(d, "edtReply")), "   ");
        seen += gtk_widget_get_sensitive(named(d, "btnReply")) ? "|blank on" : "|blank off";
        // A second prompt now is dropped: the same window stays, its text unchanged.
        const auto second = replyPayload("other\r\nsecond", keyOf());
        raise_signal_bytes(GUI_PROMPT, second.data(), second.size());
        engine_monitor(nullptr);
        seen += promptReplyWindow() == d ? "|same" : "|replaced";
        seen += std::string("|") + gtk_label_get_text(GTK_LABEL(named(d, "lblCommand")));
        const char* keep = getenv("QOR_TEST_SHOTS");
        qortest::gtkDrain();
        if (keep) qortest::screenshotWindow(qortest::xidOf(d), std::string(keep) + "/prompt_reply.png");
        // Tab walks the reply, its button, the command's button, the check box, then
        // Retry and Cancel (a reply makes its button focusable).  GTK moves the focus
        // along the chain only in the active window: a window the window manager has
        // not activated yet takes the first step and then keeps its focus widget.
        gtk_window_present(GTK_WINDOW(d));
        EXPECT_TRUE(qortest::gtkWaitFor([d] { return gtk_window_is_active(GTK_WINDOW(d)) != FALSE; },
                                        std::chrono::seconds(60)));
        gtk_entry_set_text(GTK_ENTRY(named(d, "edtReply")), "x");
        seen += "|";
        for (int i = 0; i < 6; i++) {
            GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(d));
            const char* name = "?";
            for (const char* n : {"edtReply", "btnReply", "btnCommand", "chkHideReply", "btnRetry", "btnCancel"})
                if (focus == named(d, n)) name = n;
            seen += std::string(name) + ",";
            gtk_widget_child_focus(d, GTK_DIR_TAB_FORWARD);
        }
        click(d, "btnCancel");
    });
    const auto got = run(replyPayload("xterm\r\nline one\r\nlogin: ", keyOf()), script, 1);
    EXPECT_EQ(seen,
              "Enter Reply For Prompt|Timed out waiting for prompt|xterm|line one\r\nlogin: |reply off|reply "
              "focused|blank off|same|xterm|edtReply,btnReply,btnCommand,chkHideReply,btnRetry,btnCancel,");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(plainCommand(got[0]), "\r\n");
}

// The server gave a key that cannot be decoded: nothing leaves, the user is told, the
// dialog stays; without any key the answer goes as typed.
TEST_F(PromptReply, ProtectionFailureSendsNothingAndNoKeySendsAsTyped) {
    {
        DialogScript script;
        bool stillOpen = false;
        script.then(promptReplyOpen, [](GtkWidget* d) {
            gtk_entry_set_text(GTK_ENTRY(named(d, "edtReply")), "secret reply");
            click(d, "btnReply");
        });
        script.box();
        script.then(promptReplyOpen, [&](GtkWidget* d) {
            stillOpen = true;
            gtk_widget_destroy(d);
        });
        qortest::CapturedLog log;
        const auto got = run(replyPayload("xterm\r\nlogin: ", std::string(91, 'Z')), script, 0);
        EXPECT_TRUE(got.empty());
        EXPECT_TRUE(stillOpen);
        EXPECT_EQ(script.boxes, std::vector<std::string>{"The reply could not be protected and was not sent."});
        for (const std::string& line : log.lines()) EXPECT_EQ(line.find("secret reply"), std::string::npos) << line;
    }
    {
        DialogScript script;
        script.then(promptReplyOpen, [](GtkWidget* d) {
            gtk_entry_set_text(GTK_ENTRY(named(d, "edtReply")), "plain reply");
            click(d, "btnReply");
        });
        const auto got = run(replyPayload("xterm\r\nlogin: ", ""), script, 1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].markers[CMD], ' ');
        EXPECT_EQ(got[0].text[CMD], "plain reply\r\n");
        EXPECT_EQ(got[0].clientKey.size(), 0u);
    }
}

}  // namespace
