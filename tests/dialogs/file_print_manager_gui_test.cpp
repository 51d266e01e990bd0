// The File and Print Manager window against the scripted server's file-transfer
// peer, opened from the main window's menu under openbox: the two lists (names as
// `ls -a` gives them, sizes, dates as python's time.ctime of stat's time), the
// headers' orders, the server's listings on Refresh, Return and the drive box, the
// window's title, class and keep-above state, and the working folder left as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "manager_fixture.h"
#include "gui/dialog_calls.h"
#include "support/captured_log.h"

namespace {

using namespace std::chrono_literals;
using qortest::gtkWaitFor;
using qortest::gtkDrain;
using qortest::ListRow;
using qortest::xdo;
using qortest::namesOf;
using qortest::rowsOf;
using qortest::writeFile;

// What python's time.ctime gives for the modification times of the paths.
std::vector<std::string> pythonCtimes(const std::vector<std::string>& paths) {
    std::string cmd = std::string(qortest::kPython) +
                      " -c 'import os, sys, time\nfor p in sys.argv[1:]: print(time.ctime(os.stat(p).st_mtime))'";
    for (const std::string& p : paths) cmd += " '" + p + "'";
    std::string out;
    EXPECT_EQ(qortest::runCommand(cmd, &out), 0);
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

std::vector<std::string> lsA(const std::string& dir) {
    std::string out;
    EXPECT_EQ(qortest::runCommand("ls -a '" + dir + "'", &out), 0);
    std::vector<std::string> names;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);)
        if (l != ".") names.push_back(l);
    return names;
}

void setTime(const std::string& path, time_t t) {
    struct utimbuf u{t, t};
    ASSERT_EQ(utime(path.c_str(), &u), 0) << path;
}

class Manager : public qortest::ManagerSuite {
protected:
    void SetUp() override { SetUpManager(); }
};

TEST_F(Manager, OpensFromTheMenuWithBothFoldersListed) {
    ASSERT_TRUE(writeFile(local_ + "/.hidden", "h\n"));
    ASSERT_TRUE(writeFile(local_ + "/empty", ""));
    ASSERT_TRUE(writeFile(local_ + "/one", "1"));
    ASSERT_TRUE(writeFile(local_ + "/kb", std::string(1024, 'k')));
    ASSERT_EQ(mkdir((local_ + "/sub").c_str(), 0755), 0);
    ASSERT_TRUE(writeFile(remote_ + "/r1.txt", "remote text\n"));
    ASSERT_EQ(mkdir((remote_ + "/rdir").c_str(), 0755), 0);
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);

    GtkWidget* w = openManager();
    ASSERT_NE(w, nullptr);
    char after[4096];
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(after, before) << "opening the window leaves the working folder";

    // The local list: every name of `ls -a` but ".", ".." first, then the folder,
    // then the files in collation order.
    const std::vector<ListRow> rows = rowsOf(localList());
    std::vector<std::string> names = namesOf(localList());
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "..");
    std::vector<std::string> ls = lsA(local_);
    std::multiset<std::string> a(names.begin(), names.end()), b(ls.begin(), ls.end());
    EXPECT_EQ(a, b);
    EXPECT_EQ(names, (std::vector<std::string>{"..", "sub", ".hidden", "empty", "kb", "one"}));
    struct Want {
        const char* name;
        int type;
        const char* size;
    };
    const Want want[] = {{"..", 'u', ""}, {"sub", 'd', ""}, {".hidden", 't', "1 KB"},
                         {"empty", 't', "0 KB"}, {"kb", 't', "2 KB"}, {"one", 't', "1 KB"}};
    std::vector<std::string> paths;
    for (const ListRow& r : rows) paths.push_back(r.name == ".." ? local_ : local_ + "/" + r.name);
    const std::vector<std::string> ctimes = pythonCtimes(paths);
    ASSERT_EQ(ctimes.size(), rows.size());
    for (size_t i = 0; i < rows.size() && i < std::size(want); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(rows[i].type, want[i].type);
        EXPECT_EQ(rows[i].size, want[i].size);
        EXPECT_EQ(rows[i].time, ctimes[i]);
    }

    // The server's side: the hello, one listing of its current folder, shown.
    EXPECT_EQ(transfers(FT_PD_MANAGER_OPEN).size(), 1u);
    EXPECT_EQ(namesOf(remoteList()), (std::vector<std::string>{"rdir", "r1.txt"}));
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(part("entryRemote"))), "/");
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(part("entryLocal"))), local_.c_str());

    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(w)), "File and Print Manager - node.example:7");
    EXPECT_NE(qortest::wmClassOf(w).find("\"qorc\", \"Quillo Dravel\""), std::string::npos) << qortest::wmClassOf(w);
    std::string state;
    EXPECT_TRUE(gtkWaitFor([&] {
        qortest::runCommand("xprop -id " + std::to_string(qortest::xidOf(w)) + " _NET_WM_STATE", &state);
        return state.find("_NET_WM_STATE_ABOVE") != std::string::npos;
    }, 20s)) << state;
    EXPECT_FALSE(gtk_widget_get_sensitive(part("btnAbort")));

    // Raised while open: the server is greeted again, no second window.
    EXPECT_EQ(runDialog(MainWnd), w);
    EXPECT_TRUE(gtkWaitFor([&] { return transfers(FT_PD_MANAGER_OPEN).size() == 2; }, 20s));

    // Close: the server hears of it, and the next opening greets it again.  The
    // button is pressed through GTK: a pointer click aimed at it can land beside it
    // while the window manager is still placing the kept-above window.
    gtk_button_clicked(GTK_BUTTON(part("btnClose")));
    EXPECT_TRUE(gtkWaitFor([&] { return fileTransferWindow() == nullptr; }, 20s));
    EXPECT_TRUE(gtkWaitFor([&] { return transfers(FT_PD_MANAGER_CLOSED).size() == 1; }, 20s));
    ASSERT_NE(openManager(), nullptr);
    EXPECT_EQ(transfers(FT_PD_MANAGER_OPEN).size(), 3u);
}

TEST_F(Manager, HeadersSortByNameSizeAndDate) {
    // Sizes 11 KB, 1 KB, 3 KB: as numbers 1 < 3 < 11, as texts "11" would sort first.
    const struct {
        const char* name;
        size_t size;
        time_t mtime;
    } files[] = {{"a", 11000, 1500000000}, {"b", 100, 1000000000}, {"c", 3000, 1200000000}};
    for (const auto& f : files) {
        ASSERT_TRUE(writeFile(local_ + "/" + f.name, std::string(f.size, 'x')));
        setTime(local_ + "/" + f.name, f.mtime);
    }
    for (const auto& [d, t] : {std::pair{"d1", time_t{1100000000}}, std::pair{"d2", time_t{1300000000}}}) {
        ASSERT_EQ(mkdir((local_ + "/" + d).c_str(), 0755), 0);
        setTime(local_ + "/" + d, t);
    }
    ASSERT_NE(openManager(), nullptr);
    GtkWidget* tv = localList();
    auto header = [&](int column) { return gtk_tree_view_column_get_button(gtk_tree_view_get_column(GTK_TREE_VIEW(tv), column)); };
    // Folders whose order the column leaves open are given as "{d}".
    auto shape = [&]() {
        std::vector<std::string> out;
        for (const ListRow& r : rowsOf(tv)) out.push_back(r.name);
        return out;
    };
    auto sameUpToFolders = [](std::vector<std::string> got, std::vector<std::string> want) {
        for (auto* v : {&got, &want})
            for (std::string& s : *v)
                if (s == "d1" || s == "d2" || s == "{d}") s = "{d}";
        return got == want;
    };
    EXPECT_EQ(shape(), (std::vector<std::string>{"..", "d1", "d2", "a", "b", "c"})) << "after the fill";
    struct Click {
        int column;
        std::vector<std::string> order;
        bool foldersFixed;
    };
    const Click clicks[] = {
        {0, {"..", "c", "b", "a", "d2", "d1"}, true},
        {0, {"..", "d1", "d2", "a", "b", "c"}, true},
        {2, {"..", "b", "c", "a", "{d}", "{d}"}, false},
        {2, {"..", "{d}", "{d}", "a", "c", "b"}, false},
        {1, {"..", "b", "c", "a", "d1", "d2"}, true},
        {1, {"..", "d2", "d1", "a", "c", "b"}, true},
    };
    for (const Click& c : clicks) {
        ASSERT_TRUE(qortest::clickWidget(header(c.column)));
        const bool ok = gtkWaitFor([&] { return c.foldersFixed ? shape() == c.order : sameUpToFolders(shape(), c.order); }, 20s);
        std::string got;
        for (const std::string& s : shape()) got += s + " ";
        EXPECT_TRUE(ok) << "column " << c.column << ": " << got;
    }
}

TEST_F(Manager, RefreshReturnAndFoldersAskTheServer) {
    ASSERT_EQ(mkdir((remote_ + "/rdir").c_str(), 0755), 0);
    ASSERT_TRUE(writeFile(remote_ + "/rdir/inner.txt", "inner\n"));
    ASSERT_TRUE(writeFile(remote_ + "/top.txt", "top\n"));
    ASSERT_NE(openManager(), nullptr);
    EXPECT_EQ(countLogged(91), 1);

    int n = feed_->listings();
    ASSERT_TRUE(qortest::clickWidget(part("btnRemote")));
    ASSERT_TRUE(relisted(n));
    EXPECT_EQ(countLogged(91), 2) << "Refresh";

    // A folder typed with a trailing '/' and Return.
    n = feed_->listings();
    GtkWidget* entry = part("entryRemote");
    ASSERT_TRUE(keys(entry, {"ctrl+a", "BackSpace"}));
    ASSERT_TRUE(xdo({"type", "--delay", "60", "/rdir/"}));
    ASSERT_TRUE(xdo({"key", "Return"}));
    ASSERT_TRUE(relisted(n));
    std::vector<std::string> asked;
    eachLogged(91, [&](const qortest::LoggedRequests& l, size_t i) { asked.push_back(l.str(i, "text")); });
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked.back(), "/rdir");
    EXPECT_EQ(namesOf(remoteList()), (std::vector<std::string>{"..", "inner.txt"}));

    // Return on ".." in the list goes up, asked as "..".
    n = feed_->listings();
    ASSERT_TRUE(qortest::clickRow(remoteList(), ".."));
    ASSERT_TRUE(keys(remoteList(), {"Return"}));
    ASSERT_TRUE(relisted(n));
    asked.clear();
    eachLogged(91, [&](const qortest::LoggedRequests& l, size_t i) { asked.push_back(l.str(i, "text")); });
    EXPECT_EQ(asked.back(), "..");
    EXPECT_EQ(namesOf(remoteList()), (std::vector<std::string>{"rdir", "top.txt"}));
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "/");

    // A drive path while the server listed no drives: refused with the log line.
    qortest::CapturedLog log;
    const int listed = countLogged(91);
    ASSERT_TRUE(keys(entry, {"ctrl+a", "BackSpace"}));
    ASSERT_TRUE(xdo({"type", "--delay", "60", "C:\\Data"}));
    ASSERT_TRUE(xdo({"key", "Return"}));
    EXPECT_TRUE(gtkWaitFor([&] { return log.contains("Wrong Windows path: C:\\Data, drive C: is not present."); }, 20s));
    ASSERT_TRUE(qortest::clickWidget(part("btnRemote")));
    EXPECT_TRUE(gtkWaitFor([&] { return log.count("Wrong Windows path") >= 2; }, 20s));
    gtkDrain();
    EXPECT_EQ(countLogged(91), listed) << "nothing asked";
}

class ManagerWithDrives : public qortest::ManagerSuite {
protected:
    void SetUp() override { SetUpManager(R"({"DisplayNum": 7})", R"x(, "drives": ["Local Disk (C:)", "Backup (D:)"])x"); }
};

TEST_F(ManagerWithDrives, OpensOnTheManagerInformationWithADriveBox) {
    ASSERT_EQ(mkdir((remote_ + "/Data").c_str(), 0755), 0);
    // The server's manager information opens the window by itself.
    ASSERT_TRUE(gtkWaitFor([&] { return fileTransferWindow() != nullptr && feed_->listings() >= 1; }, 30s));
    gtkDrain();
    GtkWidget* box = part("comboBox");
    ASSERT_NE(box, nullptr);
    std::vector<std::string> letters;
    GtkTreeModel* m = gtk_combo_box_get_model(GTK_COMBO_BOX(box));
    GtkTreeIter it;
    for (bool ok = gtk_tree_model_get_iter_first(m, &it); ok; ok = gtk_tree_model_iter_next(m, &it)) {
        gchar* t = nullptr;
        gtk_tree_model_get(m, &it, 0, &t, -1);
        letters.push_back(t ? t : "");
        g_free(t);
    }
    EXPECT_EQ(letters, (std::vector<std::string>{"C:", "D:"}));
    gchar* tip = gtk_widget_get_tooltip_text(box);
    EXPECT_STREQ(tip, "Local Disk (C:)");
    g_free(tip);
    // The remote host shown is the server's own name.
    EXPECT_STREQ(fileTransferHostName(), "peer-host");

    struct Typed {
        const char* text;
        const char* asked;
    };
    GtkWidget* entry = part("entryRemote");
    for (const Typed& t : {Typed{"C:\\Data\\", "C:\\Data"}, Typed{"c:\\Data", "c:\\Data"}}) {
        const int n = feed_->listings();
        ASSERT_TRUE(keys(entry, {"ctrl+a", "BackSpace"}));
        ASSERT_TRUE(xdo({"type", "--delay", "60", t.text}));
        ASSERT_TRUE(xdo({"key", "Return"}));
        ASSERT_TRUE(relisted(n)) << t.text;
        std::string last;
        eachLogged(91, [&](const qortest::LoggedRequests& l, size_t i) { last = l.str(i, "text"); });
        EXPECT_EQ(last, t.asked);
    }
    // Another drive: its own path is asked for, the last one of C: is kept.
    const int n = feed_->listings();
    gtk_combo_box_set_active(GTK_COMBO_BOX(box), 1);
    ASSERT_TRUE(relisted(n));
    std::string last;
    eachLogged(91, [&](const qortest::LoggedRequests& l, size_t i) { last = l.str(i, "text"); });
    EXPECT_EQ(last, "D:");
    EXPECT_STREQ(qorft_drivePath[0], "c:\\Data");
    tip = gtk_widget_get_tooltip_text(box);
    EXPECT_STREQ(tip, "Backup (D:)");
    g_free(tip);

    // Closing forgets the server's names until its next manager information.
    gtk_widget_destroy(fileTransferWindow());
    EXPECT_STREQ(fileTransferHostName(), "");
    EXPECT_STREQ(fileTransferUserName(), "");
}

// The engine's window-state code hides and shows the window.
TEST_F(Manager, TheSessionHidesAndShowsTheWindow) {
    GtkWidget* w = openManager();
    ASSERT_NE(w, nullptr);
    dlgSetFileAndPrintManagerHidden(1);
    EXPECT_TRUE(gtkWaitFor([&] { return !gtk_widget_get_mapped(w); }, 20s));
    dlgSetFileAndPrintManagerHidden(0);
    EXPECT_TRUE(gtkWaitFor([&] { return gtk_widget_get_mapped(w); }, 20s));
    gtk_widget_destroy(w);
    dlgSetFileAndPrintManagerHidden(0);  // closed: nothing to show
    EXPECT_EQ(fileTransferWindow(), nullptr);
}

// Open and Print of a side follow what the session allows, whatever is selected.
struct Allowed {
    const char* config;
    bool localOpen, localPrint, remoteOpen, remotePrint;
};

class ManagerAllowing : public qortest::ManagerSuite, public ::testing::WithParamInterface<Allowed> {
protected:
    void SetUp() override { SetUpManager(GetParam().config); }
};

TEST_P(ManagerAllowing, OpenAndPrintItems) {
    const Allowed& a = GetParam();
    ASSERT_TRUE(writeFile(local_ + "/l.txt", "l\n"));
    ASSERT_TRUE(writeFile(remote_ + "/r.txt", "r\n"));
    ASSERT_NE(openManager(), nullptr);
    auto sensitive = [&](const char* key) { return gtk_widget_get_sensitive(part(key)) != FALSE; };
    ASSERT_TRUE(qortest::clickRow(localList(), "l.txt"));
    EXPECT_EQ(sensitive("mnuOpenLocal"), a.localOpen);
    EXPECT_EQ(sensitive("mnuPrintLocal"), a.localPrint);
    EXPECT_EQ(sensitive("btnToRemote"), a.localOpen) << "Upload";
    ASSERT_TRUE(qortest::clickRow(remoteList(), "r.txt"));
    EXPECT_EQ(sensitive("mnuOpen"), a.remoteOpen);
    EXPECT_EQ(sensitive("mnuPrint"), a.remotePrint);
    EXPECT_EQ(sensitive("btnFromRemote"), a.remoteOpen) << "Download";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ManagerAllowing,
    ::testing::Values(Allowed{R"({"DisplayNum": 7})", true, true, true, true},
                      Allowed{R"({"DisplayNum": 7, "EnableUpload": 0})", false, false, true, true},
                      Allowed{R"({"DisplayNum": 7, "EnableDownload": 0})", true, true, false, false},
                      Allowed{R"({"DisplayNum": 7, "AllowPrinting": 0})", true, true, true, false}));

}  // namespace
