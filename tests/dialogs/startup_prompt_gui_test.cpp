// The connection-parameters dialog under openbox, driven by xdotool: the prompt of
// the scripted server's proxy manager opened by the signal pump, the answer the
// server receives (request 37) with the password decrypted by openssl, the keys of
// the command text, the checks before OK, Cancel (request 36) and the host history.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dialogs/startup_prompt.h"
#include "prompt_fixture.h"

namespace {

using qortest::DialogScript;
using qortest::named;
using qortest::PromptAnswer;
using qortest::promptPayload;
using qortest::startupPromptOpen;

// Positions in an answer's markers and texts, in the same order as the fields of the prompt
// payload. The key has no place here because an answer carries the client's own key separately.
enum { HOST, USER, PASS, CMD, ENV, INDEX };

// GTK returns a newly allocated string, so it is copied before it is freed.
std::string commandOf(GtkWidget* d) {
    GtkTextBuffer* buf = gtk_text_view_get_buffer(GTK_TEXT_VIEW(named(d, "txtCommand")));
    GtkTextIter b, e;
    gtk_text_buffer_get_bounds(buf, &b, &e);
    gchar* t = gtk_text_buffer_get_text(buf, &b, &e, FALSE);
    std::string out = t;
    g_free(t);
    return out;
}
// The offset counts characters, not bytes. The commands placed here are plain ASCII, so both
// agree.
int cursorOf(GtkWidget* d) {
    GtkTextBuffer* buf = gtk_text_view_get_buffer(GTK_TEXT_VIEW(named(d, "txtCommand")));
    GtkTextIter at;
    gtk_text_buffer_get_iter_at_mark(buf, &at, gtk_text_buffer_get_insert(buf));
    return gtk_text_iter_get_offset(&at);
}
// Replaces the whole text at once. The length is passed in bytes, as GTK expects.
void setCommand(GtkWidget* d, const std::string& text) {
    GtkTextBuffer* buf = gtk_text_view_get_buffer(GTK_TEXT_VIEW(named(d, "txtCommand")));
    gtk_text_buffer_set_text(buf, text.c_str(), static_cast<int>(text.size()));
}

class StartupPrompt : public qortest::PromptTest {
protected:
    // Looks for the file itself, so that a cancel which leaves an empty history behind is noticed
    // where there was no file before.
    bool historyExists() const {
        struct stat st;
        return stat(history_.file(".recentHosts").c_str(), &st) == 0;
    }
    std::string history() const { return qortest::readFile(history_.file(".recentHosts")); }
};

// The whole conversation: the server's key in the prompt, host, user and password
// typed, Return; the server gets the password encrypted for its key, the command in
// clear, the client index and the expanded environment as sent.
TEST_F(StartupPrompt, TypedAnswerReachesTheServerWithThePasswordEncrypted) {
    // The variable must stay set until run returns, because the client expands it while the prompt
    // is being handled.
    setenv("QOR_TEST_PROMPT_ENV", "from-the-client", 1);
    qortest::writeFile(history_.file(".recentHosts"), "old\n");
    // The flags differ on purpose: 2 for the four fields the user can fill in, 1 for the
    // environment, the index and the key. The password text is there to prove that it is dropped.
    const auto payload = promptPayload(3, {{2, "alpha; beta ;;gamma"}, {2, "bob"}, {2, "sent-by-server"}, {2, "xterm"},
                                           {1, ",%QOR_TEST_PROMPT_ENV%"}, {1, "17"}, {1, keyOf()}});
    DialogScript script;
    std::string shown, rows, title, wmClass, password, transient;
    // This first step reads the dialog before any key is typed, so it sees the values as the
    // prompt set them.
    script.then(startupPromptOpen, [&](GtkWidget* d) {
        title = gtk_window_get_title(GTK_WINDOW(d));
        shown = gtk_entry_get_text(GTK_ENTRY(named(d, "edtHost")));
        password = gtk_entry_get_text(GTK_ENTRY(named(d, "edtPassword")));
        GtkTreeModel* m = gtk_combo_box_get_model(GTK_COMBO_BOX(named(d, "cmbHost")));
        GtkTreeIter it;
        for (gboolean ok = gtk_tree_model_get_iter_first(m, &it); ok; ok = gtk_tree_model_iter_next(m, &it)) {
            // The model hands out a copy of the string in column 0, which has to be freed for each
            // row.
            gchar* t = nullptr;
            gtk_tree_model_get(m, &it, 0, &t, -1);
            rows += std::string(t) + ",";
            g_free(t);
        }
        wmClass = qortest::wmClassOf(d);
        transient = gtk_window_get_transient_for(GTK_WINDOW(d)) == GTK_WINDOW(main_) ? "over main" : "alone";
        qortest::gtkDrain();
        const char* keep = getenv("QOR_TEST_SHOTS");
        if (keep) qortest::screenshotWindow(qortest::xidOf(d), std::string(keep) + "/startup_prompt.png");
    });
    // Host and user arrive filled in, so ctrl+a selects the old text and typing replaces it. The
    // password starts empty and needs no such step. Its space and colon check that neither is lost
    // or taken as a separator.
    script.keys(startupPromptOpen, {"key", "alt+h", "ctrl+a", "type", "--delay", "10", "myhost", "key", "alt+u",
                                    "ctrl+a", "type", "--delay", "10", "carol", "key", "alt+p", "type", "--delay",
                                    "10", "pa ss:word", "key", "Return"});
    const std::vector<PromptAnswer> got = run(payload, script, 1);
    unsetenv("QOR_TEST_PROMPT_ENV");
    EXPECT_EQ(title, "QOR Connection Parameters");
    EXPECT_EQ(shown, "alpha");
    EXPECT_EQ(password, "");  // the server's password is never shown
    // "old" comes from the history file, while "beta" and "gamma" are the prompt's further hosts,
    // trimmed and without the empty one. "alpha" is in the entry and not in the list, and since
    // the user replaces it, it does not reach the history either.
    EXPECT_EQ(rows, "old,beta,gamma,");
    EXPECT_EQ(transient, "over main");
    EXPECT_NE(wmClass.find("\"qorc\", \"Quillo Dravel\""), std::string::npos) << wmClass;
    ASSERT_EQ(got.size(), 1u);
    const PromptAnswer& a = got[0];
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.minor, 37);
    // The markers repeat the flags of the prompt, except that the environment's place holds the
    // first byte of its text, a percent sign.
    EXPECT_EQ(std::string(a.markers, a.markers + 6), std::string("\2\2\2\2%\1", 6));
    EXPECT_EQ(a.text[HOST], "myhost");
    EXPECT_EQ(a.text[USER], "carol");
    EXPECT_EQ(a.text[CMD], "xterm");
    EXPECT_EQ(a.text[INDEX], "17");
    // The field ",%QOR_TEST_PROMPT_ENV%" is answered as the name between percent signs, an equals
    // sign and the value. The first percent sign was taken as the marker, so the text starts at
    // the name, and the leading comma is gone.
    EXPECT_EQ(a.text[ENV], "QOR_TEST_PROMPT_ENV%=from-the-client");
    EXPECT_EQ(a.clientKey.size(), 91u);
    // The password can be read only with the server's private key together with the client key
    // sent in the same answer.
    EXPECT_EQ(key_->decrypt(a.clientKey, a.text[PASS]), "pa ss:word");
    // OK keeps the history with the host sent, and drops the backup.
    EXPECT_EQ(history(), "old\nbeta\ngamma\nmyhost\n");
    EXPECT_FALSE(qortest::readFile(history_.file(".recentHostsBackup")).size());
    EXPECT_EQ(startupPromptWindow(), nullptr);
}

// What the keys do, one row each; every row ends in OK (the answer's command checked)
// or in a cancel, and leaves the history as the row says.
TEST_F(StartupPrompt, KeysAndChecksTable) {
    // Sent expects request 37, Cancelled expects request 36, and Nothing expects neither a window
    // nor a request.
    enum End { Sent, Cancelled, Nothing };
    // The command is compared only in rows that end in Sent. The boxes are compared in every row,
    // so an empty list means that no message box may appear.
    struct Row {
        const char* name;
        std::vector<uint8_t> payload;
        const char* historyBefore;  // null: no file
        std::function<void(DialogScript&, std::string*)> drive;
        End end;
        std::string command;  // of the answer sent
        std::vector<std::string> boxes;
    };
    // One command exactly at the limit and one a single byte over it.
    const std::string k4096(4096, 'c'), k4097(4097, 'c');
    // Asks for the command alone. The index 9 is the one that a cancelled row must send back.
    auto commandOnly = [](const std::string& command) {
        return promptPayload(2, {{0, ""}, {0, ""}, {0, ""}, {2, command}, {0, ""}, {1, "9"}, {0, ""}});
    };
    // Builds a step that puts the cursor at an offset and focuses the command text. The offset is
    // captured by value because the step runs long after this call has returned.
    auto onCommand = [](int cursor) {
        return [cursor](GtkWidget* d) {
            GtkWidget* view = named(d, "txtCommand");
            GtkTextBuffer* buf = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
            GtkTextIter at;
            gtk_text_buffer_get_iter_at_offset(buf, &at, cursor);
            gtk_text_buffer_place_cursor(buf, &at);
            gtk_widget_grab_focus(view);
        };
    };
    const std::vector<Row> rows = {
        {"Return in the command text changes nothing", commandOnly("xterm"), nullptr,
         [&](DialogScript& s, std::string* seen) {
             // The cursor starts inside the word, so a Return that inserted a line break would
             // show in the text, and one that moved the cursor would show in the offset. "xterm@2"
             // proves neither happened.
             s.then(startupPromptOpen, onCommand(2));
             s.keys(startupPromptOpen, {"key", "Return"});
             s.then(startupPromptOpen, [seen](GtkWidget* d) {
                 *seen = commandOf(d) + "@" + std::to_string(cursorOf(d));
                 gtk_button_clicked(GTK_BUTTON(named(d, "btnOK")));
             });
         },
         Sent, "xterm", {}},
        {"Tab moves the focus to OK", commandOnly("xterm"), nullptr,
         [&](DialogScript& s, std::string* seen) {
             // Offset 5 is the end of "xterm". A Tab taken as text would be added there, so the
             // unchanged "xterm@5" shows that it only moved the focus.
             s.then(startupPromptOpen, onCommand(5));
             s.keys(startupPromptOpen, {"key", "Tab"});
             s.then(startupPromptOpen, [seen](GtkWidget* d) {
                 *seen = commandOf(d) + "@" + std::to_string(cursorOf(d)) +
                         (gtk_widget_has_focus(named(d, "btnOK")) ? " OK focused" : " OK not focused");
             });
             s.keys(startupPromptOpen, {"key", "Return"});
         },
         Sent, "xterm", {}},
        {"a pasted text loses its line feeds only", commandOnly("x"), nullptr,
         [&](DialogScript& s, std::string* seen) {
             s.then(startupPromptOpen, [](GtkWidget* d) {
                 // Three line feeds go and both spaces between "two" and "three" stay, which gives
                 // "onetwo  threefour". The length -1 tells GTK that the text ends at its null
                 // byte.
                 gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "one\ntwo  three\n\nfour", -1);
                 // Emptied first, or the prompt's own "x" would mix with the pasted text.
                 setCommand(d, "");
                 gtk_widget_grab_focus(named(d, "txtCommand"));
             });
             s.keys(startupPromptOpen, {"key", "ctrl+v"});
             s.then(startupPromptOpen, [seen](GtkWidget* d) {
                 *seen = commandOf(d);
                 gtk_button_clicked(GTK_BUTTON(named(d, "btnOK")));
             });
         },
         Sent, "onetwo  threefour", {}},
        {"Return with Cancel focused cancels",
         promptPayload(1, {{2, "h1;h2"}, {0, ""}, {0, ""}, {0, ""}, {0, ""}, {1, "9"}, {0, ""}}), "a\nb\n",
         [&](DialogScript& s, std::string*) {
             // Return has to follow the focused button here, even though it means OK elsewhere in
             // the dialog.
             s.then(startupPromptOpen, [](GtkWidget* d) { gtk_widget_grab_focus(named(d, "btnCancel")); });
             s.keys(startupPromptOpen, {"key", "Return"});
         },
         Cancelled, "", {}},
        {"Escape cancels and the history had no file",
         promptPayload(1, {{2, "h1;h2"}, {0, ""}, {0, ""}, {0, ""}, {0, ""}, {1, "9"}, {0, ""}}), nullptr,
         [&](DialogScript& s, std::string*) { s.keys(startupPromptOpen, {"key", "Escape"}); }, Cancelled, "", {}},
        {"a command of 4096 bytes is taken", commandOnly("x"), nullptr,
         [&](DialogScript& s, std::string*) {
             s.then(startupPromptOpen, [&](GtkWidget* d) {
                 setCommand(d, k4096);
                 gtk_button_clicked(GTK_BUTTON(named(d, "btnOK")));
             });
         },
         Sent, k4096, {}},
        {"4097 bytes are refused", commandOnly("x"), nullptr,
         [&](DialogScript& s, std::string* seen) {
             s.then(startupPromptOpen, [&](GtkWidget* d) {
                 setCommand(d, k4097);
                 gtk_button_clicked(GTK_BUTTON(named(d, "btnOK")));
             });
             s.box();
             // After the box the dialog is still open with all 4097 bytes, so the text was neither
             // cut nor cleared. Cancel then ends the row with a request the loop can check.
             s.then(startupPromptOpen, [seen](GtkWidget* d) {
                 *seen = std::to_string(commandOf(d).size());
                 gtk_button_clicked(GTK_BUTTON(named(d, "btnCancel")));
             });
         },
         Cancelled, "", {"Command must not be longer than 4096 characters"}},
        {"a required field left empty",
         promptPayload(1, {{2, ""}, {2, "u"}, {0, ""}, {0, ""}, {0, ""}, {0, ""}, {0, ""}}), nullptr,
         [&](DialogScript& s, std::string* seen) {
             s.then(startupPromptOpen, [](GtkWidget* d) { gtk_button_clicked(GTK_BUTTON(named(d, "btnOK"))); });
             s.box();
             // The refusal puts the focus in the entry that lacks a value. Filling it in and
             // pressing OK again shows that the dialog can still be completed after the box.
             s.then(startupPromptOpen, [seen](GtkWidget* d) {
                 *seen = gtk_widget_is_focus(named(d, "edtHost")) ? "host focused" : "host not focused";
                 gtk_entry_set_text(GTK_ENTRY(named(d, "edtHost")), "  filled  ");
                 gtk_button_clicked(GTK_BUTTON(named(d, "btnOK")));
             });
         },
         Sent, "", {"You must enter all required information."}},
        {"method 1 with nothing asked opens nothing",
         promptPayload(1, {{0, ""}, {0, ""}, {0, ""}, {0, ""}, {0, ""}, {1, "3"}, {1, "k"}}), nullptr,
         [&](DialogScript&, std::string*) {}, Nothing, "", {}},
    };
    // These belong to the rows by position, so a row added to or moved in the table needs the same
    // change here. An empty string stands for a row that records nothing.
    const std::vector<std::string> seenWanted = {"xterm@2", "xterm@5 OK focused", "onetwo  threefour", "", "", "",
                                                 "4097", "host focused", ""};
    for (size_t i = 0; i < rows.size(); i++) {
        const Row& r = rows[i];
        SCOPED_TRACE(r.name);
        // Each row starts without a history file unless it names one, so hosts recorded by the row
        // before cannot count.
        remove(history_.file(".recentHosts").c_str());
        if (r.historyBefore) qortest::writeFile(history_.file(".recentHosts"), r.historyBefore);
        DialogScript script;
        std::string seen;
        // This only queues the steps. They run inside run, which is why the script and the string
        // they write to are declared outside the call.
        r.drive(script, &seen);
        bool opened = false;
        // The window is looked for while run is under way, since afterwards it is closed in every
        // row and could not tell whether it had ever opened.
        const auto got = run(r.payload, script, r.end == Nothing ? 0 : 1, [&] { opened = startupPromptWindow() != nullptr; });
        EXPECT_EQ(seen, seenWanted[i]);
        EXPECT_EQ(script.boxes, r.boxes);
        EXPECT_EQ(startupPromptWindow(), nullptr);
        if (r.end == Nothing) {
            EXPECT_FALSE(opened);
            EXPECT_TRUE(got.empty());
            continue;
        }
        ASSERT_EQ(got.size(), 1u);
        if (r.end == Cancelled) {
            EXPECT_EQ(got[0].minor, 36);
            EXPECT_EQ(got[0].cancelIndex, 9);
            // The history is what it was before the prompt added h2.
            if (r.historyBefore) {
                EXPECT_EQ(history(), r.historyBefore);
            } else {
                // Without a file before the prompt, cancelling must remove the one created for h2,
                // not just empty it.
                EXPECT_FALSE(historyExists());
            }
        } else {
            EXPECT_EQ(got[0].minor, 37);
            EXPECT_EQ(got[0].text[CMD], r.command);
            // No password and no command: no key pair, a key length of 0.
            if (r.command.empty()) {
                EXPECT_EQ(got[0].clientKey.size(), 0u);
            }
        }
        EXPECT_FALSE(qortest::readFile(history_.file(".recentHostsBackup")).size());
    }
}

// The host not asked: OK records the empty host once; flags 1 show fields read-only.
TEST_F(StartupPrompt, HostNotAskedRecordsTheEmptyHost) {
    qortest::writeFile(history_.file(".recentHosts"), "x\n");
    // Both rounds share one history file, so the second one shows that the empty host is not added
    // again.
    for (int round = 0; round < 2; round++) {
        DialogScript script;
        std::string state;
        script.then(startupPromptOpen, [&](GtkWidget* d) {
            // "00fixed" means that the host box is hidden and the user entry cannot be edited but
            // still shows its value.
            state = std::to_string(gtk_widget_get_visible(named(d, "cmbHost"))) +
                    std::to_string(gtk_widget_get_sensitive(named(d, "edtUser"))) +
                    gtk_entry_get_text(GTK_ENTRY(named(d, "edtUser")));
            gtk_button_clicked(GTK_BUTTON(named(d, "btnOK")));
        });
        const auto got =
            run(promptPayload(4, {{0, ""}, {1, "fixed"}, {0, ""}, {0, ""}, {0, ""}, {0, ""}, {0, ""}}), script, 1);
        EXPECT_EQ(state, "00fixed");
        ASSERT_EQ(got.size(), 1u);
        // A field that was not asked for comes back with marker 0, while the read-only user below
        // is still sent with its text.
        EXPECT_EQ(got[0].markers[HOST], 0);
        EXPECT_EQ(got[0].text[USER], "fixed");
    }
    // The second line feed is the line of the empty host, present once after two answers.
    EXPECT_EQ(history(), "x\n\n");
}

}  // namespace
