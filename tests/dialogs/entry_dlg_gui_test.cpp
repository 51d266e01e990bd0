// The entry dialog under openbox: the proxy credential prompt's answers (buttons,
// keys typed by xdotool, the window manager's close), its title rule, and the
// session-unlock prompt of the reconnect loop checked against a lock hash made by
// the openssl command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dialog_driver.h"
#include "dialogs/dialogs_install.h"
#include "dialogs/entry_dlg.h"
#include "engine/cmdline.h"
#include "engine/gui_calls.h"
#include "engine/xconfig.h"
#include "engine/client/client_main.h"
#include "engine/client/process_entry.h"
#include "foundation/credential.h"
#include "foundation/utils.h"
#include "gui/gui_install.h"
#include "support/gtk/gtk_rig.h"


namespace {

using qortest::DialogScript;
using qortest::named;

using qortest::entryDlgOpen;
// Non-null only while an entry dialog is mapped, so it serves both as the finder for script steps
// and as the test that the dialog has gone.
GtkWidget* entryDlg() { return entryDlgOpen(); }
std::string entryText(GtkWidget* dlg, const char* name) { return gtk_entry_get_text(GTK_ENTRY(named(dlg, name))); }

// Each test runs against the real GUI: the engine's call table is saved, filled by the two install
// functions, and put back afterwards so that no test leaves its handlers behind.
class EntryDlgTest : public qortest::UnderOpenbox {
protected:
    void SetUp() override {
        saved_ = engineGuiCalls;
        guiInstall();
        dialogsInstall();
    }
    void TearDown() override {
        // Pending GTK events are handled first, while the installed calls are still in place.
        qortest::gtkDrain();
        engineGuiCalls = saved_;
    }
    EngineGuiCalls saved_;
};

// The proxy prompt's answers, one row each: what the previous answer pre-fills, what
// the user does, which boxes that shows and what the prompt returns.
TEST_F(EntryDlgTest, ProxyPromptAnswers) {
    // KeyEscape and KeyReturn go through xdotool as real key events; the other three act on the
    // widgets directly by GTK calls.
    enum Action { ClickOK, ClickCancel, CloseWindow, KeyEscape, KeyReturn };
    struct Row {
        const char* name;
        // The earlier "user:password" answer handed to the prompt; null when there is none.
        const char* previous;
        std::string user, pass;  // the entries as the dialog opens
        std::vector<Action> actions;
        std::vector<std::string> boxes;
        const char* result;  // null: cancelled
    };
    // The split is at the first ':': "bob:a:b" opens as user "bob" and password "a:b", and
    // "nocolon" fills neither entry. Closing the window is not the same as Cancel: with "bob:pw"
    // filled in, Cancel and Escape give null while closing gives "bob:pw".
    const std::vector<Row> rows = {
        {"ends in ':': no password, OK asks for it", "bob:", "bob", "", {ClickOK, ClickCancel},
         {"Please provide Proxy user password"}, nullptr},
        {"without ':': both entries empty", "nocolon", "", "", {ClickOK, ClickCancel},
         {"Please provide Proxy username"}, nullptr},
        {"the password may hold ':'", "bob:a:b", "bob", "a:b", {ClickOK}, {}, "bob:a:b"},
        {"Cancel with both filled", "bob:pw", "bob", "pw", {ClickCancel}, {}, nullptr},
        {"Escape with both filled", "bob:pw", "bob", "pw", {KeyEscape}, {}, nullptr},
        {"Return confirms", "bob:pw", "bob", "pw", {KeyReturn}, {}, "bob:pw"},
        {"window closed with both filled", "bob:pw", "bob", "pw", {CloseWindow}, {}, "bob:pw"},
        {"window closed without a password", "bob:", "bob", "", {CloseWindow}, {}, nullptr},
        {"nothing before", nullptr, "", "", {CloseWindow}, {}, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        bPrepareStr = 1;  // a value left from an earlier call never makes an answer
        DialogScript script;
        std::string user = "?", pass = "?";
        // Queued before the row's actions, so the entries are read as pre-filled, before a click
        // or key can end the dialog.
        script.then(entryDlg, [&](GtkWidget* d) {
            user = entryText(d, "edtEntry1");
            pass = entryText(d, "edtEntry2");
        });
        for (Action a : r.actions) {
            switch (a) {
                case ClickOK:
                case ClickCancel: {
                    const char* button = a == ClickOK ? "btnFirst" : "btnSecond";
                    // The button name is captured by value because the step runs later, inside the
                    // prompt's loop, when this loop's variable no longer exists.
                    script.then(entryDlg, [button](GtkWidget* d) { gtk_button_clicked(GTK_BUTTON(named(d, button))); });
                    // A refused OK leaves the entry dialog open under a message box. The box has
                    // to be answered before the row's next action, so its step goes between the
                    // two: OK, box, Cancel.
                    if (a == ClickOK && !r.boxes.empty()) script.box();
                    break;
                }
                // Asks for the close as the window manager's close button would, so the dialog's
                // own handling of a close request decides the answer.
                case CloseWindow: script.then(entryDlg, [](GtkWidget* d) { gtk_window_close(GTK_WINDOW(d)); }); break;
                case KeyEscape: script.keys(entryDlg, {"key", "Escape"}); break;
                case KeyReturn: script.keys(entryDlg, {"key", "Return"}); break;
            }
        }
        // Blocks until the dialog ends; the steps queued above run from the main loop inside this
        // call, which is why the script is complete before it.
        char* answer = getUsernameAndPassword("127.0.0.1:3128", r.previous);
        EXPECT_FALSE(script.timedOut());
        EXPECT_EQ(user, r.user);
        EXPECT_EQ(pass, r.pass);
        EXPECT_EQ(script.boxes, r.boxes);
        if (r.result) {
            EXPECT_STREQ(answer, r.result);
        } else {
            EXPECT_EQ(answer, nullptr) << answer;
        }
        // The answer belongs to the caller; for a cancelled prompt it is null, which free accepts.
        free(answer);
        // The prompt must leave neither working string behind, whether it was confirmed or
        // cancelled.
        EXPECT_EQ(username, nullptr);
        EXPECT_EQ(password, nullptr);
        // The next row's first step takes whichever entry dialog is mapped, so the old one has to
        // be gone before it starts. An assertion, since the later rows would mean nothing
        // otherwise.
        ASSERT_TRUE(qortest::gtkWaitFor([] { return entryDlg() == nullptr; }, std::chrono::seconds(10)));
    }
}

TEST_F(EntryDlgTest, TitleRule) {
    struct Row {
        const char* title;
        bool readOnly;
        std::string shown;
    };
    // An editable title is cut at its last '-', keeping what stands before it, the trailing space
    // included: "--ab-cd" loses "-cd" and leaves "--ab". A dash in first position does not cut, so
    // "-" stays. A read-only title is kept whole, and null gives the client's title in both cases.
    const std::vector<Row> rows = {
        {"Alpha - Beta", false, "Alpha "},
        {"--ab-cd", false, "--ab"},
        {"NoDash", false, "NoDash"},
        {"-", false, "-"},
        {"Alpha - Beta", true, "Alpha - Beta"},
        {nullptr, false, "Quillo Dravel Client"},
        {nullptr, true, "Quillo Dravel Client"},
    };
    for (const Row& r : rows) EXPECT_EQ(entryDlgTitle(r.title, r.readOnly), r.shown) << (r.title ? r.title : "null");

    // The window itself carries it.
    username = bfromcstr("");
    // RunEntryDlg is called directly here, so the test supplies both strings that the dialog works
    // on, and destroys them itself at the end.
    password = bfromcstr("");
    std::string title;
    bool secondReturned = false, sameDialog = false;
    DialogScript script;
    script.then(entryDlg, [&](GtkWidget* d) {
        title = gtk_window_get_title(GTK_WINDOW(d));
        // A second prompt while one is open returns at once: its loop would run
        // inside ours, over the same strings.
        RunEntryDlg("Other", "text", GTK_MESSAGE_INFO, "_OK", nullptr, "_A:", "_B:", 1);
        secondReturned = true;
        // The refused call must neither replace the open dialog nor retitle it.
        sameDialog = entryDlg() == d && std::string(gtk_window_get_title(GTK_WINDOW(d))) == "Alpha ";
        gtk_button_clicked(GTK_BUTTON(named(d, "btnSecond")));
    });
    // Returns once the step above has clicked Cancel; bPrepareStr is then expected to be 0,
    // meaning no answer was made.
    RunEntryDlg("Alpha - Beta", "text", GTK_MESSAGE_WARNING, "_OK", "_Cancel", "_A:", "_B:", 0);
    EXPECT_EQ(title, "Alpha ");
    EXPECT_TRUE(secondReturned);
    EXPECT_TRUE(sameDialog);
    EXPECT_EQ(bPrepareStr, 0);
    bwipeDestroy(username);
    bwipeDestroy(password);
    // The pointers are cleared as well as destroyed, since other tests expect null here after a
    // prompt.
    username = password = nullptr;
}

// The dialog's own boxes: titled with the client's title until an unlock prompt has
// run, then with the unlock prompt's title, which a later proxy prompt keeps.  (The
// unlock suite below runs after this one: no unlock prompt has run before it.)
TEST_F(EntryDlgTest, BoxTitleIsTheClientsUntilAnUnlockPromptSetsIt) {
    // Clicks OK on an empty proxy prompt to bring up its complaint box, and returns that box's
    // title. The dialog stays open behind the box, so the last step cancels it to let the prompt
    // return.
    const auto proxyBoxTitle = [] {
        DialogScript script;
        std::string title;
        script.then(entryDlg, [](GtkWidget* d) { gtk_button_clicked(GTK_BUTTON(named(d, "btnFirst"))); });
        // A step of its own instead of box(), which records the text of a box but not its title.
        script.then(qortest::mappedMessageBox, [&](GtkWidget* b) {
            title = gtk_window_get_title(GTK_WINDOW(b));
            qortest::closeBox(b);
        });
        script.then(entryDlg, [](GtkWidget* d) { gtk_button_clicked(GTK_BUTTON(named(d, "btnSecond"))); });
        char* answer = getUsernameAndPassword("127.0.0.1:3128", nullptr);
        EXPECT_FALSE(script.timedOut());
        EXPECT_EQ(answer, nullptr);
        free(answer);
        return title;
    };
    // Must come before the unlock prompt below, because the title that prompt sets stays for later
    // boxes.
    EXPECT_EQ(proxyBoxTitle(), "Quillo Dravel Client");

    username = bfromcstr("carol");
    // The empty password is what makes the Unlock click show a box instead of ending the dialog.
    password = bfromcstr("");
    std::string unlockBox;
    {
        DialogScript script;
        script.then(entryDlg, [](GtkWidget* d) { gtk_button_clicked(GTK_BUTTON(named(d, "btnFirst"))); });
        script.then(qortest::mappedMessageBox, [&](GtkWidget* b) {
            unlockBox = gtk_window_get_title(GTK_WINDOW(b));
            qortest::closeBox(b);
        });
        // This prompt is opened without a second button, so closing the window is how it ends.
        script.then(entryDlg, [](GtkWidget* d) { gtk_window_close(GTK_WINDOW(d)); });
        RunEntryDlg("Lock - node:7", "text", GTK_MESSAGE_INFO, "Unlock", nullptr, "_Username:", "_Password:", 1);
        EXPECT_FALSE(script.timedOut());
    }
    bwipeDestroy(username);
    bwipeDestroy(password);
    username = password = nullptr;
    EXPECT_EQ(unlockBox, "Lock - node:7");
    EXPECT_EQ(proxyBoxTitle(), "Lock - node:7");
}

// ---- The session unlock -----------------------------------------------------------------

std::string base64(const std::string& bytes) {
    std::string out;
    // The text is placed between single quotes in a shell command, so it must not contain one.
    // printf adds no newline, and -w0 keeps the output on one line.
    qortest::runCommand("printf '%s' '" + bytes + "' | base64 -w0", &out);
    return out;
}

// "base64(salt):base64(key)" with the key made by openssl's PBKDF2 over the launch id
// and the password.
std::string lockHash(const std::string& launchId, const std::string& pw, const std::string& salt) {
    std::string hex;
    // The launch id and password are joined without a separator: "L-42" and "right pass" give
    // "L-42right pass". tr strips the colons and newlines from openssl's output, leaving bare hex
    // digits.
    const int rc = qortest::runCommand("openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt 'pass:" + launchId + pw +
                                           "' -kdfopt 'salt:" + salt + "' -kdfopt iter:1000 PBKDF2 | tr -d ':\\n'",
                                       &hex);
    // 32 key bytes make 64 hex digits. A pipeline normally reports the status of tr, its last
    // command, so the length is what shows that openssl failed. The empty result then stops SetUp.
    if (rc != 0 || hex.size() != 64) return "";
    std::string key;
    // Two digits make one byte, so "0a" becomes the byte 10.
    for (size_t i = 0; i < hex.size(); i += 2) key.push_back(static_cast<char>(strtol(hex.substr(i, 2).c_str(), nullptr, 16)));
    std::string b64;
    qortest::TempDir dir;
    // The raw key goes through a file because it can hold zero bytes or quotes, which a command
    // line cannot carry.
    qortest::writeFile(dir.file("k"), key);
    qortest::runCommand("base64 -w0 " + dir.file("k"), &b64);
    return base64(salt) + ":" + b64;
}

class UnlockTest : public EntryDlgTest {
protected:
    void SetUp() override {
        EntryDlgTest::SetUp();
        const std::string hash = lockHash("L-42", "right pass", "saltsalt");
        ASSERT_FALSE(hash.empty());
        // The client's own check must accept the hash made by openssl; a later failure then points
        // at the prompt and not at the hash.
        ASSERT_EQ(CheckLockSessionPassword("right pass", "L-42", hash.c_str()), 1) << hash;
        PFSstrlcpy(szSessionLockPasswordHash, hash.c_str(), sizeof szSessionLockPasswordHash);
        PFSstrlcpy(szLaunchID, "L-42", sizeof szLaunchID);
        PFSstrlcpy(szuserName, "carol", sizeof szuserName);
        PFSstrlcpy(szsessionName, "desk", sizeof szsessionName);
        PFSstrlcpy(szgroupName, "staff", sizeof szgroupName);
        // The prompt's title is expected to show this host with the display number in place of the
        // port.
        PFSstrlcpy(pszRemember_Host, "srv.example:443", sizeof pszRemember_Host);
        nSessionLockTimeout = 15;
    }
    // One attempt: checks the prompt and types the password (none: clicks Unlock).
    static void attempt(DialogScript& s, const std::string& pw, std::string* seen) {
        // Appends "title|user|editable or read-only|message" to seen. The message holds a line
        // break of its own, so one prompt adds two lines.
        s.then(entryDlg, [seen](GtkWidget* d) {
            *seen += std::string(gtk_window_get_title(GTK_WINDOW(d))) + "|" + entryText(d, "edtEntry1") + "|" +
                     (gtk_widget_get_sensitive(named(d, "edtEntry1")) ? "editable" : "read-only") + "|" +
                     gtk_label_get_text(GTK_LABEL(named(d, "lblMessage"))) + "\n";
            // The typed keys go to whichever widget has the focus, so the password entry must have
            // it before the xdotool steps.
            gtk_widget_grab_focus(named(d, "edtEntry2"));
        });
        if (pw.empty()) {
            s.then(entryDlg, [](GtkWidget* d) { gtk_button_clicked(GTK_BUTTON(named(d, "btnFirst"))); });
        } else {
            s.keys(entryDlg, {"type", "--delay", "10", pw});
            // Reads the entry back before Return is sent, while the dialog still exists.
            s.then(entryDlg, [seen](GtkWidget* d) { *seen += "typed " + entryText(d, "edtEntry2") + "\n"; });
            s.keys(entryDlg, {"key", "Return"});
        }
    }
};

TEST_F(UnlockTest, RightPasswordUnlocks) {
    DialogScript script;
    std::string seen;
    attempt(script, "right pass", &seen);
    EXPECT_EQ(getPassword(), 1);
    // getPassword can return before the xdotool run that sent Return has ended. That run reports
    // its end into the script, so the script must live until done() holds.
    EXPECT_TRUE(qortest::gtkWaitFor([&] { return script.done(); }, std::chrono::seconds(30)));
    EXPECT_EQ(seen,
              "Quillo Dravel Client - srv.example:" + std::to_string(XCONFIGget()->m_nDisplayNum) +
                  "|carol|read-only|Your session desk has been locked due to 15 "
              "minute(s) of inactivity set by the administrator for user group staff.\nPlease enter your password to "
              "unlock the session.\ntyped right pass\n");
    EXPECT_EQ(username, nullptr);
    EXPECT_EQ(password, nullptr);
}

TEST_F(UnlockTest, EmptyPasswordKeepsTheDialogThenThreeWrongOnesSuspend) {
    DialogScript script;
    std::string seen;
    // Unlock with nothing typed: the dialog says so and stays open for the password.
    attempt(script, "", &seen);
    script.box();
    // Typed into the dialog that stayed open, so nothing is added to seen. keys() splits the list
    // into two xdotool runs, the text and then Return.
    script.keys(entryDlg, {"type", "--delay", "10", "wrong0", "key", "Return"});
    script.box();
    attempt(script, "wrong1", &seen);
    script.box();
    attempt(script, "wrong2", &seen);
    script.box();
    // The Unlock click with nothing typed does not count as an attempt: wrong0, wrong1 and wrong2
    // are the three that lead to the suspension and the result 0.
    EXPECT_EQ(getPassword(), 0);
    EXPECT_FALSE(script.timedOut());
    EXPECT_TRUE(qortest::gtkWaitFor([&] { return script.done(); }, std::chrono::seconds(30)));
    EXPECT_EQ(script.boxes, (std::vector<std::string>{
                                "Password is empty or incorrect.",  // Unlock with nothing typed
                                "Password is empty or incorrect.",  // first wrong
                                "Password is empty or incorrect.",  // second wrong
                                "You have entered an invalid password 3 times. Your session is suspended.",
                            }));
    EXPECT_EQ(std::count(seen.begin(), seen.end(), '\n'), 8);  // 3 prompts of 2 lines, 2 typed
}

}  // namespace
