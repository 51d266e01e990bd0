// The print spool against the scripted server over a session: the listing ends in
// the Print Manager or in automatic printing (through a private CUPS with a capture
// queue), the files arrive inflated whole, the progress window counts and cancels,
// and the Print Manager's buttons, menu and keys act on its selection.  Names from
// the server that are not one file name never reach the disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "dialog_driver.h"
#include "dialog_steps.h"
#include "print_spool_fixture.h"
#include "support/cups_server.h"

namespace {

using qortest::DialogSteps;
using qortest::gtkWaitFor;
using qortest::keysWhenActive;
using qortest::listingEntry;
using qortest::PrintSpoolSuite;
using qortest::readFile;
using qortest::runCommand;
using qortest::SpoolFile;
using qortest::writeFile;

std::string patterned(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

// A PostScript document of about n bytes: text that deflates well.
std::string postscript(size_t n) {
    std::string s = "%!PS-Adobe-3.0\n%%Pages: 1\n";
    for (int i = 0; s.size() < n; ++i) s += "newpath " + std::to_string(i % 500) + " 100 moveto (line) show\n";
    s.resize(n);
    return s;
}

std::string ctimeOf(time_t t) {
    char buf[64];
    struct tm lt;
    localtime_r(&t, &lt);
    strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Y", &lt);
    return buf;
}

std::string artifact(const std::string& name) {
    const char* dir = getenv("QOR_ARTIFACT_DIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/" + name;
}

class SpoolListing : public PrintSpoolSuite {};

// "PromptWhenDone" 1: three rows, the cursor on the first; names that are not one
// file name and malformed entries are dropped; an entry without digits has the date
// of time 0; a second listing keeps the selected names selected.
TEST_F(SpoolListing, OpensThePrintManagerAndARefreshKeepsTheSelection) {
    const std::vector<std::string> raw = {
        listingEntry(5, 'p', std::string("../evil\0001", 9)), listingEntry(5, 'p', std::string("a/b\0001", 5)),
        listingEntry(5, 'p', std::string(".\0001", 3)),       listingEntry(5, 'p', std::string("..\0001", 4)),
        listingEntry(5, 'p', std::string("", 0)),             listingEntry(5, 'p', "no-nul-here"),
        listingEntry(5, 'p', std::string("long\0001", 6), 400), std::string("\x01\x02\x03", 3),
    };
    start(R"({"PromptWhenDone": 1, "DisplayNum": 7})",
          {{"one.ps", 'p', "1", "1700000000"}, {"two.txt", 't', "22", ""}, {"three.bin", 'b', "333", "86400"}},
          {{"four.ps", 'p', "4444"}}, raw);
    ASSERT_TRUE(gtkWaitFor([&] { return managerShown() && rows() == 3; }, std::chrono::seconds(30)));
    EXPECT_EQ(cell(0, 2), "one.ps");
    EXPECT_EQ(cell(1, 2), "two.txt");
    EXPECT_EQ(cell(2, 2), "three.bin");
    EXPECT_EQ(cell(1, 3), ctimeOf(0));
    EXPECT_EQ(cell(2, 3), ctimeOf(86400));
    GtkTreePath* cursor = nullptr;
    gtk_tree_view_get_cursor(list(), &cursor, nullptr);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(gtk_tree_path_get_indices(cursor)[0], 0);
    gtk_tree_path_free(cursor);
    EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(manager()))), "Print Manager - node.example:7");
    gdk_display_sync(gdk_display_get_default());  // the class hint is out of Xlib's buffer
    EXPECT_NE(qortest::wmClassOf(manager()).find("\"qorc\", \"Quillo Dravel\""), std::string::npos)
        << qortest::wmClassOf(manager());
    EXPECT_TRUE(qortest::paintedScreenshot(manager(), artifact("print_manager.png")));

    selectRows({1, 2});
    spool::notify_print_files_available();
    ASSERT_TRUE(gtkWaitFor([&] { return rows() == 4; }, std::chrono::seconds(30)));
    EXPECT_EQ(cell(3, 2), "four.ps");
    EXPECT_EQ(selectedNames(), (std::vector<std::string>{"two.txt", "three.bin"}));
    EXPECT_EQ(logged(80), (std::vector<std::string>{"/spool/", "/spool/"}));
    EXPECT_TRUE(logged(74).empty());
}

// "PromptWhenDone" 2 with nothing printable: the Print Manager instead of printing.
TEST_F(SpoolListing, NothingPrintableOpensThePrintManager) {
    start(R"({"PromptWhenDone": 2})", {{"a.bin", 'b', "aaaa"}, {"b.bin", 'b', "bbbb"}});
    ASSERT_TRUE(gtkWaitFor([&] { return managerShown() && rows() == 2; }, std::chrono::seconds(30)));
    EXPECT_TRUE(logged(74).empty());
    EXPECT_EQ(spool::bAutoPrint, 1);
}

// "UseDefaultPrinter" 0: Escape in the print dialog deletes every listed file on the
// server and prints nothing.
TEST_F(SpoolListing, CancelledPrintDialogDeletesTheListedFiles) {
    DialogSteps steps({[](GtkWidget* d) { keysWhenActive(d, {"key", "Escape"}); }});
    start(R"({"PromptWhenDone": 2, "UseDefaultPrinter": 0})", {{"x.ps", 'p', "xx"}, {"y.txt", 't', "yy"}});
    ASSERT_TRUE(waitLogged(75, 2));
    EXPECT_EQ(logged(75), (std::vector<std::string>{"/spool/x.ps", "/spool/y.txt"}));
    EXPECT_TRUE(logged(74).empty());
    EXPECT_EQ(manager(), nullptr);
    ASSERT_EQ(steps.texts().size(), 1u);
}

// Automatic printing: the file, inflated from python's zlib chunks with one chunk
// as it is and a last 8-byte chunk that is data, reaches the capture queue whole; the
// temporary copy goes; a file named "../canary" beside the temporary folder is
// neither fetched nor deleted; the listing is asked again.
TEST_F(SpoolListing, PrintsAutomaticallyThroughCups) {
    qortest::TempDir cupsDir;
    qortest::CupsServer cups;
    ASSERT_TRUE(cups.start(cupsDir.path())) << cups.errorLog();
    const std::string capture = cupsDir.file("queue-t");
    ASSERT_TRUE(cups.addQueue("t", capture));
    setenv("CUPS_SERVER", cups.socket().c_str(), 1);
    SETTINGSread();
    GUIsaveDefaultPrintCommand("lpr -P t %files%");
    const std::string tmp = CONFIGgetUserTempDir();
    const std::string canary = tmp + "/../canary";
    ASSERT_TRUE(writeFile(canary, "still here"));
    const std::string doc = postscript(3 * 65536) + "12345678";
    start(R"({"PromptWhenDone": 2})",
          {{"../canary", 'p', "evil"}, {"job 1.ps", 'p', doc, "1700000000", 65536, {1, 3}}});
    ASSERT_TRUE(gtkWaitFor([&] { return cups.captured(capture, doc.size()); }, std::chrono::seconds(60)));
    ASSERT_TRUE(waitLogged(80, 2));
    EXPECT_EQ(qortest::mappedMessageBox(), nullptr) << "the print command did not fail";
    unsetenv("CUPS_SERVER");
    EXPECT_EQ(readFile(capture), doc);
    EXPECT_NE(cups.completedJobs().find("t-"), std::string::npos) << cups.completedJobs();
    EXPECT_EQ(readFile(canary), "still here");
    EXPECT_FALSE(qortest::runCommand("test -e '" + tmp + "/job 1.ps'") == 0) << "the temporary copy is removed";
    struct stat st;
    ASSERT_EQ(lstat(tmp.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, getuid());
    std::vector<int> flags = readFlags();
    // The start, the size's answer, one answer per chunk but the last, then the end.
    EXPECT_EQ(flags, (std::vector<int>{1, 1, 1, 1, 1, 0}));
    EXPECT_EQ(logged(74).front(), "/spool/job 1.ps");
    EXPECT_EQ(logged(80).size(), 2u);
}

class PrintManager : public PrintSpoolSuite {
protected:
    static void runChooser(GtkWidget* button) { gtk_button_clicked(GTK_BUTTON(button)); }
    void openManager(const std::vector<SpoolFile>& files) {
        start(R"({"PromptWhenDone": 1})", files);
        ASSERT_TRUE(gtkWaitFor([&] { return managerShown() && rows() == static_cast<int>(files.size()); },
                               std::chrono::seconds(30)));
        ASSERT_TRUE(gtkWaitFor([&] { return gtk_window_is_active(GTK_WINDOW(manager())); }, std::chrono::seconds(20)));
    }
    static bool sensitive(const char* key) { return gtk_widget_get_sensitive(part(key)); }
    static GtkWidget* menu() { return part("menuSpoolFiles"); }
    static bool menuShown() { return gtk_widget_get_mapped(menu()); }
    // The menu goes, and its grab with it before the next key is typed.
    static void hideMenu() {
        gtk_menu_popdown(GTK_MENU(menu()));
        gtkWaitFor([] { return !menuShown(); }, std::chrono::seconds(10));
        gdk_display_sync(gdk_display_get_default());
        qortest::gtkDrain();
    }
    static int cursorRow() {
        GtkTreePath* p = nullptr;
        gtk_tree_view_get_cursor(list(), &p, nullptr);
        const int r = p ? gtk_tree_path_get_indices(p)[0] : -1;
        if (p) gtk_tree_path_free(p);
        return r;
    }
    static void key(const std::string& k) {
        gtk_widget_grab_focus(GTK_WIDGET(list()));
        gdk_display_sync(gdk_display_get_default());
        bool done = false;
        qortest::xdotoolAsync({"key", "--clearmodifiers", k}, &done);
        gtkWaitFor([&] { return done; }, std::chrono::seconds(20));
    }
};

// A 'b' row selected with a printable one: Print, its menu item, the command label
// and entry go insensitive; Download and Delete stay sensitive.
TEST_F(PrintManager, ABinaryRowInTheSelectionStopsPrinting) {
    openManager({{"a.ps", 'p', "a"}, {"b.bin", 'b', "b"}, {"c.txt", 't', "c"}});
    struct Row {
        std::vector<int> selected;
        bool print, save;
    };
    for (const Row& r : std::vector<Row>{{{0, 2}, true, true}, {{0, 1}, false, true}, {{1}, false, true}, {{}, false, false}}) {
        selectRows(r.selected);
        qortest::gtkDrain();
        for (const char* k : {"btnPrint", "mnuPrint", "lblPrintCommand", "edtPrintCommand"})
            EXPECT_EQ(sensitive(k), r.print) << k << " with " << r.selected.size();
        for (const char* k : {"btnSave", "btnDelete"}) EXPECT_EQ(sensitive(k), r.save) << k;
    }
}

// Shift+F10 and the Menu key pop the menu at the cursor row; Ctrl+Shift+F10 does not;
// a right-click on an unselected row selects it alone first.
TEST_F(PrintManager, TheMenuComesByKeysAndByTheRightButton) {
    openManager({{"a.ps", 'p', "a"}, {"b.ps", 'p', "b"}, {"c.ps", 'p', "c"}});
    for (const char* k : {"shift+F10", "Menu"}) {
        key(k);
        EXPECT_TRUE(gtkWaitFor([] { return menuShown(); }, std::chrono::seconds(10))) << k;
        hideMenu();
    }
    key("ctrl+shift+F10");
    key("End");
    EXPECT_TRUE(gtkWaitFor([] { return cursorRow() == 2; }, std::chrono::seconds(10)));
    EXPECT_FALSE(menuShown());

    selectRows({0});
    GdkRectangle cell;
    GtkTreePath* p = gtk_tree_path_new_from_indices(1, -1);
    gtk_tree_view_get_cell_area(list(), p, gtk_tree_view_get_column(list(), 0), &cell);
    gtk_tree_path_free(p);
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_tree_view_get_bin_window(list()), &ox, &oy);
    bool done = false;
    qortest::xdotoolAsync({"mousemove", "--sync", std::to_string(ox + cell.x + 20), std::to_string(oy + cell.y + cell.height / 2),
                           "click", "3"},
                          &done);
    ASSERT_TRUE(gtkWaitFor([&] { return done && menuShown(); }, std::chrono::seconds(20)));
    EXPECT_EQ(selectedNames(), std::vector<std::string>{"b.ps"});
    hideMenu();
}

// Delete asks first: No sends nothing; Yes deletes every selected file, then asks for
// the listing again.
TEST_F(PrintManager, DeleteAsksFirst) {
    openManager({{"a.ps", 'p', "a"}, {"b.ps", 'p', "b"}, {"c.ps", 'p', "c"}});
    selectRows({0, 2});
    {
        DialogSteps steps({[](GtkWidget* b) { keysWhenActive(b, {"key", "alt+n"}); }});
        gtk_button_clicked(GTK_BUTTON(part("btnDelete")));
        ASSERT_EQ(steps.texts().size(), 1u);
        EXPECT_NE(steps.texts()[0].find("Are you sure that you want to delete the file(s)?"), std::string::npos);
    }
    EXPECT_EQ(rows(), 3);
    {
        DialogSteps steps({[](GtkWidget* b) { keysWhenActive(b, {"key", "alt+y"}); }});
        gtk_button_clicked(GTK_BUTTON(part("btnDelete")));
    }
    ASSERT_TRUE(waitLogged(80, 2));
    EXPECT_EQ(logged(75), (std::vector<std::string>{"/spool/a.ps", "/spool/c.ps"}));
    EXPECT_EQ(logged(80).size(), 2u);
    EXPECT_TRUE(gtkWaitFor([] { return rows() == 1; }, std::chrono::seconds(10)));
    EXPECT_EQ(cell(0, 2), "b.ps");
}

// Download of one file through the save chooser writes the spool's bytes; Close then
// destroys the chooser kept hidden.
TEST_F(PrintManager, DownloadOfOneFileThroughTheChooser) {
    const std::string doc = patterned(200000, 4);
    openManager({{"report.ps", 'p', doc}});
    DialogSteps steps({[](GtkWidget* c) { keysWhenActive(c, {"key", "Return"}); }});
    runChooser(part("btnSave"));
    const std::string saved = root_.file("report.ps");
    ASSERT_TRUE(gtkWaitFor([&] { return readFile(saved).size() == doc.size() && !fpProxyFile; }, std::chrono::seconds(20)));
    EXPECT_EQ(readFile(saved), doc);
    ASSERT_NE(spool::data.fileSelector, nullptr);
    EXPECT_FALSE(gtk_widget_get_visible(spool::data.fileSelector));
    // The download's end asks for the listing again, which refreshes the window.
    ASSERT_TRUE(gtkWaitFor([] { return managerShown() && rows() == 0; }, std::chrono::seconds(20)));
    gtk_button_clicked(GTK_BUTTON(part("btnClose")));
    qortest::gtkDrain();
    EXPECT_EQ(spool::data.fileSelector, nullptr);
    EXPECT_EQ(manager(), nullptr);
}

// Two files into a folder that holds the first: No skips the first, the second is
// still fetched.
TEST_F(PrintManager, DownloadOfTwoSkipsAnAnsweredNo) {
    const std::string first = patterned(70000, 5), second = patterned(90000, 6);
    ASSERT_TRUE(writeFile(root_.file("first.ps"), "old"));
    openManager({{"first.ps", 'p', first}, {"second.ps", 'p', second}});
    selectRows({0, 1});
    DialogSteps steps({[](GtkWidget* c) { keysWhenActive(c, {"key", "Return"}); },
                       [](GtkWidget* b) { keysWhenActive(b, {"key", "Escape"}); }});
    runChooser(part("btnSave"));
    ASSERT_TRUE(gtkWaitFor([&] { return readFile(root_.file("second.ps")).size() == second.size() && !fpProxyFile; },
                           std::chrono::seconds(30)));
    EXPECT_EQ(readFile(root_.file("second.ps")), second);
    EXPECT_EQ(readFile(root_.file("first.ps")), "old");
    EXPECT_EQ(logged(74).front(), "/spool/second.ps");
    ASSERT_GE(steps.texts().size(), 2u);
}

// The progress window: KB, then MB from 256 MiB, the percent, a pulse for an unknown
// size; Cancel tells the server and removes the partial file.
TEST_F(PrintManager, ProgressWindowCountsAndCancels) {
    const std::string doc = patterned(1u << 20, 7);
    openManager({{"big.ps", 'p', doc, "1700000000", 65536, {}, 3}});
    gtk_button_clicked(GTK_BUTTON(part("btnPrint")));
    // The server holds back the fourth chunk until the cancel.
    ASSERT_TRUE(gtkWaitFor([] { return szProxyFileReceived == 3 * 65536; }, std::chrono::seconds(20)));
    ASSERT_TRUE(gtkWaitFor([] { return spool::data.progressDlg && gtk_widget_get_mapped(spool::data.progressDlg); },
                           std::chrono::seconds(20)));
    GtkWidget* dlg = spool::data.progressDlg;
    EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(dlg))), "Downloading file(s)...");
    EXPECT_FALSE(gtk_window_get_resizable(GTK_WINDOW(dlg)));
    gdk_display_sync(gdk_display_get_default());
    EXPECT_NE(qortest::wmClassOf(dlg).find("\"qorc\", \"Quillo Dravel\""), std::string::npos) << qortest::wmClassOf(dlg);
    GtkWidget* cancel = qortest::named(dlg, "btn_cancel");
    // The download goes on meanwhile: the table is read from the same window.
    struct Row {
        uint64_t size, received;
        const char* text;
        const char* percent;
    };
    constexpr uint64_t MiB = 1048576;
    for (const Row& r : std::vector<Row>{{1000 * 1024, 250 * 1024, "250 of 1000 KB", "25%"},
                                         {268435455, 268435455, "262143 of 262143 KB", "100%"},
                                         {256 * MiB, 100 * MiB, "100 of 256 MB", "39%"},
                                         {300 * MiB, 3 * MiB, "3 of 300 MB", "1%"},
                                         {1000, 2000, "1 of 0 KB", "0%"},
                                         {0, 5000, "4 of 0 KB", "0%"}}) {
        EXPECT_EQ(spool::fileTransferProgress(r.size, r.received), 1);
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(qortest::named(dlg, "lbl_received"))), r.text);
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(qortest::named(dlg, "lbl_percent"))), r.percent);
    }
    spool::fileTransferProgress(1000, 500);
    EXPECT_TRUE(qortest::paintedScreenshot(dlg, artifact("print_progress.png")));
    const std::string partial = std::string(CONFIGgetUserTempDir()) + "/big.ps";
    EXPECT_EQ(access(partial.c_str(), F_OK), 0);
    gtk_button_clicked(GTK_BUTTON(cancel));
    EXPECT_EQ(spool::data.progressDlg, nullptr);
    ASSERT_TRUE(waitLogged(76, 1));
    EXPECT_EQ(logged(76), std::vector<std::string>{""});
    ASSERT_TRUE(gtkWaitFor([] { return bSpoolFile == 0 && !fpProxyFile; }, std::chrono::seconds(20)));
    EXPECT_NE(access(partial.c_str(), F_OK), 0);
    // The operation ends there: the read is closed, nothing is printed (no box), the
    // listing is asked again.
    EXPECT_TRUE(waitLogged(80, 2));
    EXPECT_EQ(readFlags().back(), 0);
    EXPECT_EQ(qortest::mappedMessageBox(), nullptr);
}

}  // namespace
