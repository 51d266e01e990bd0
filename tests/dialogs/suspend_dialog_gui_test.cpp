// The suspend description dialog opened with the main window's Suspend command under
// openbox: the message for an owner leaving others behind or alone, the description
// entry and its Suspend button, keys typed with xdotool, the description reaching the
// scripted server, and the answer the main window receives.
#include <gtest/gtest.h>

#include <string>

#include "dialogs/suspend_dialog.h"
#include "gui/message_box.h"
#include "gui/session_events.h"
#include "gui/title_macros.h"
#include "menu_dialog_fixture.h"

namespace {

using namespace std::chrono_literals;

struct Answer {
    int count = 0;
    guint response = 99;
    gpointer box = nullptr;
};
void recordAnswer(GtkWidget*, guint response, gpointer box, gpointer data) {
    auto* a = static_cast<Answer*>(data);
    a->count++;
    a->response = response;
    a->box = box;
}

class SuspendDialog : public qortest::MenuDialogSuite {
protected:
    void SetUp() override {
        MenuDialogSuite::SetUp();
        g_signal_connect(window_, "notify_dlg_destroyed", G_CALLBACK(recordAnswer), &answer_);
    }
    void TearDown() override {
        if (GtkWidget* d = suspendDescriptionDlg()) gtk_widget_destroy(d);
        nNumberOfDesktops.store(0);
        fShareSuspended.store(0);
        SetSuspendDescription(nullptr);
        MenuDialogSuite::TearDown();
    }
    // Opens the dialog through the menu and waits until it is on the screen.
    GtkWidget* open() {
        activate("itmSuspend");
        GtkWidget* d = suspendDescriptionDlg();
        if (d) qortest::gtkWaitFor([&] { return gtk_widget_get_mapped(d); }, 30s);
        return d;
    }
    static GtkWidget* child(GtkWidget* d, const char* name) {
        return static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(d), name));
    }
    static std::string entryText(GtkWidget* d) { return gtk_entry_get_text(GTK_ENTRY(child(d, "edtDescription"))); }
    Answer answer_;
};

TEST_F(SuspendDialog, MessageTellsTheOwnerWhomTheSuspensionAffects) {
    struct Row {
        int desktops, share;
        const char* starts;
        const char* says;
    } rows[] = {
        {3, 1, "This session currently has 2 other participant(s).", "continue running in collaborative sharing mode"},
        {3, 0, "This session currently has 2 other participant(s).", "it will end for those participants"},
        {1, 1, "Your session will be suspended.\n\nDescription for the suspended session:", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.desktops * 10 + r.share);
        nNumberOfDesktops.store(r.desktops);
        fShareSuspended.store(r.share);
        GtkWidget* d = open();
        ASSERT_NE(d, nullptr);
        const std::string text = gtk_label_get_text(GTK_LABEL(child(d, "lblMessage")));
        EXPECT_EQ(text.rfind(r.starts, 0), 0u) << text;
        EXPECT_NE(text.find(r.says), std::string::npos) << text;
        gtk_widget_destroy(d);
    }
}

TEST_F(SuspendDialog, BuiltOnceWithItsNamedChildren) {
    SetSuspendDescription("Quarterly report");
    GtkWidget* d = open();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(guiDialogCalls.AskSuspendDescription(window_), nullptr) << "a second dialog while one is open";
    for (const char* name : {"DescDlg", "vbxDialog", "lblMessage", "hbxDescription", "edtDescription", "btnSuspend",
                             "btnCancel", "hbxButton"})
        EXPECT_NE(child(d, name), nullptr) << name;
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(d)), "Quillo Dravel Client - node.example:7");
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(d)), GTK_WINDOW(window_));
    EXPECT_EQ(entryText(d), "Quarterly report");
    EXPECT_EQ(gtk_entry_get_max_length(GTK_ENTRY(child(d, "edtDescription"))), 128);
    EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(d)), child(d, "edtDescription"));
    EXPECT_TRUE(gtk_widget_get_sensitive(child(d, "btnSuspend")));
    EXPECT_EQ(bSysTrayIconAccept, 0);
    EXPECT_TRUE(qortest::screenshotPainted(d, std::string(QOR_BINARY_DIR) + "/suspend_dialog.png"));
}

// Cleared, the description cannot be sent: Suspend greys out and Return does
// nothing.  Typed anew and confirmed with Return, it reaches the server as the
// suspend description and the main window learns the answer.
TEST_F(SuspendDialog, TypedDescriptionReachesTheServer) {
    SetSuspendDescription("Old");
    GtkWidget* d = open();
    ASSERT_NE(d, nullptr);
    GtkWidget* suspend = child(d, "btnSuspend");
    qortest::typeInto(d, {"key", "ctrl+a", "BackSpace", "Return", "type", "x"});
    // The "x" after Return shows that Return has been handled (and did nothing).
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return suspendDescriptionDlg() != d || entryText(d) == "x"; }, 30s));
    ASSERT_EQ(suspendDescriptionDlg(), d) << "Return on an empty description closed the dialog";
    EXPECT_EQ(answer_.count, 0);
    qortest::typeInto(d, {"key", "BackSpace"});
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return entryText(d).empty(); }, 30s));
    EXPECT_FALSE(gtk_widget_get_sensitive(suspend));

    bInClose = 1;
    // xdotool's type takes every argument after it: Return goes separately.
    qortest::typeInto(d, {"type", "Nightly build"});
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return entryText(d) == "Nightly build"; }, 30s));
    EXPECT_TRUE(gtk_widget_get_sensitive(suspend));
    qortest::typeInto(d, {"key", "Return"});
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return suspendDescriptionDlg() == nullptr; }, 30s))
        << "description \"" << entryText(d) << "\", Suspend sensitive " << gtk_widget_get_sensitive(suspend);
    EXPECT_EQ(answer_.count, 1);
    EXPECT_EQ(answer_.response, static_cast<guint>(DLG_RET_SUSPEND));
    EXPECT_EQ(answer_.box, d);
    EXPECT_STREQ(getSuspendDescription(), "Nightly build");
    EXPECT_EQ(bSysTrayIconAccept, 1);
    endSession();
    EXPECT_EQ(logged(69), std::vector<std::string>{"Nightly build"});
    EXPECT_TRUE(logged(38).empty()) << "a session-control suspend besides the description";
}

TEST_F(SuspendDialog, EscapeCancelsAndClearsTheCloseInProgress) {
    GtkWidget* d = open();
    ASSERT_NE(d, nullptr);
    bInClose = 1;
    qortest::typeInto(d, {"key", "Escape"});
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return suspendDescriptionDlg() == nullptr; }, 30s));
    EXPECT_EQ(answer_.count, 1);
    EXPECT_EQ(answer_.response, static_cast<guint>(DLG_RET_CANCEL));
    EXPECT_EQ(bInClose, 0);
    EXPECT_EQ(bSysTrayIconAccept, 1);
    endSession();
    EXPECT_TRUE(logged(69).empty());
}

}  // namespace
