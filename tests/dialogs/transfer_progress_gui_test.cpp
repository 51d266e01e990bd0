// The progress display of the File and Print Manager on a label, a progress bar and
// an Abort button the test makes: the running percentage, "Finished", the user's
// Abort and the server's ("File Transfer aborted by proxy"), nothing while a
// transfer the server started runs; a screenshot of a transfer under way.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "dialog_driver.h"
#include "dialogs/file_transfer.h"
#include "dialogs/transfer_files.h"
#include "menu_dialog_fixture.h"

namespace {

using namespace std::chrono_literals;

// Feeds sizes to _fileTransferProgress and reads the outcome back from real GTK widgets and from
// the global transfer flags. The fixture makes the label, bar and button itself and hands them
// over through the global widget pointers, so no real transfer dialog is built. Message boxes are
// replaced by a hook that records their text. Each test sets the flags for its case by hand before
// the call and then compares exact label texts, the bar's share, the button's sensitivity and the
// flags.
class TransferProgress : public qortest::UnderOpenbox {
protected:
    void SetUp() override {
        fileTransferResetForTest();
        // Saved before the message member is replaced, so that TearDown can put the whole set of
        // hooks back for later tests.
        saved_ = transferAsk;
        transferAsk.message = [](GtkWidget*, GtkMessageType, const char* text) { messages.push_back(text); };
        messages.clear();
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window_), "File and Print Manager");
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
        gtk_container_set_border_width(GTK_CONTAINER(box), 12);
        labelProgress = gtk_label_new("");
        pbar_file = gtk_progress_bar_new();
        gtk_progress_bar_set_show_text(GTK_PROGRESS_BAR(pbar_file), TRUE);
        btnAbort = gtk_button_new_with_mnemonic("_Abort");
        gtk_box_pack_start(GTK_BOX(box), labelProgress, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(box), pbar_file, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(box), btnAbort, FALSE, FALSE, 0);
        gtk_container_add(GTK_CONTAINER(window_), box);
        gtk_window_set_default_size(GTK_WINDOW(window_), 420, 120);
        TransferFilesDialog = window_;
        gtk_widget_show_all(window_);
        // The screenshot in the first test needs a window that is really on screen, so a test body
        // starts only after the window is mapped.
        ASSERT_TRUE(qortest::gtkWaitFor([&] { return gtk_widget_get_mapped(window_); }, 30s));
    }
    void TearDown() override {
        // The globals are cleared before the window goes, because destroying it destroys the
        // label, bar and button they point to.
        TransferFilesDialog = labelProgress = pbar_file = btnAbort = nullptr;
        gtk_widget_destroy(window_);
        transferAsk = saved_;
        fileTransferResetForTest();
    }
    static std::string label() { return gtk_label_get_text(GTK_LABEL(labelProgress)); }
    static std::string barText() {
        const char* t = gtk_progress_bar_get_text(GTK_PROGRESS_BAR(pbar_file));
        return t ? t : "";
    }
    static double fraction() { return gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(pbar_file)); }
    static bool abortable() { return gtk_widget_get_sensitive(btnAbort); }

    // Static because the hook set in SetUp is a lambda without captures and cannot reach a member
    // of the fixture object. It therefore outlives a test and is emptied in SetUp.
    static inline std::vector<std::string> messages;
    GtkWidget* window_ = nullptr;
    TransferAsk saved_{};
};

TEST_F(TransferProgress, ShowsTheShareThenFinished) {
    bActiveTransfer = 1;
    _fileTransferProgress("/home/tester/report.pdf", 400000, 100000);
    // 100000 of 400000 is 25 %, a fraction of 0.25. The running text starts with a space and the
    // final texts do not, which matters to these exact comparisons.
    EXPECT_EQ(label(), " Transfer progress:  25%  (100000 of 400000)");
    EXPECT_EQ(barText(), "/home/tester/report.pdf");
    EXPECT_DOUBLE_EQ(fraction(), 0.25);
    EXPECT_TRUE(abortable());
    EXPECT_EQ(bActiveTransfer, 1);
    EXPECT_TRUE(qortest::screenshotPainted(window_, std::string(QOR_BINARY_DIR) + "/transfer_progress.png"));

    _fileTransferProgress("/home/tester/report.pdf", 400000, 400000);
    EXPECT_EQ(label(), "Transfer progress:   Finished");
    EXPECT_FALSE(abortable());
    EXPECT_EQ(bActiveTransfer, 0);

    // An empty file: 100 %, then finished.
    _fileTransferProgress("empty", 0, 0);
    EXPECT_EQ(label(), "Transfer progress:   Finished");
    EXPECT_EQ(barText(), "empty");
    EXPECT_DOUBLE_EQ(fraction(), 1.0);
    EXPECT_TRUE(messages.empty());
}

TEST_F(TransferProgress, AbortsByTheUserOrTheServer) {
    struct Row {
        bool user;
        std::vector<std::string> said;
    } rows[] = {{true, {}}, {false, {"File Transfer aborted by proxy"}}};
    for (const Row& r : rows) {
        messages.clear();
        // A running call first: the row before left the button insensitive, and this one has to
        // make it sensitive again.
        _fileTransferProgress("big.bin", 1000, 10);
        ASSERT_TRUE(abortable());
        bActiveTransfer = 1;
        if (r.user) {
            bCancelTransfer = 1;
            _fileTransferProgress("big.bin", 1000, 20);
        } else {
            // A null name marks the server's abort. The sizes cannot tell it apart, since 0 of 0
            // with a name is an empty file that finished.
            _fileTransferProgress(nullptr, 0, 0);
        }
        EXPECT_EQ(label(), "Transfer progress:   Aborted") << r.user;
        EXPECT_DOUBLE_EQ(fraction(), 0.0);
        EXPECT_FALSE(abortable());
        EXPECT_EQ(messages, r.said);
        EXPECT_EQ(bCancelTransfer, 0);
        EXPECT_EQ(bActiveTransfer, 0);
        // Expected after both rows, so the flag does not tell the user's abort from the server's;
        // only the message does.
        EXPECT_EQ(FTAbortedByUser, 1);
    }
}

TEST_F(TransferProgress, NothingChangesWhileAServerTransferRuns) {
    // Leaves the label at 5 of 10, so that a finishing call or an abort that got through would
    // show as a changed text.
    _fileTransferProgress("a", 10, 5);
    const std::string before = label();
    bFTProcessIsRunning = 1;
    _fileTransferProgress("a", 10, 10);
    _fileTransferProgress(nullptr, 0, 0);
    EXPECT_EQ(label(), before);
    EXPECT_TRUE(messages.empty());
}

}  // namespace
