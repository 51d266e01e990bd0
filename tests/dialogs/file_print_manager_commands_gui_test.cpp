// The commands of the File and Print Manager with the mouse and the keys (xdotool)
// against the scripted server's file-transfer peer: queues of uploads and downloads
// of files and folders, one after another (folders as zip archives that bsdtar
// lists; what comes back equals what went, diff -r), the question about a folder
// that exists, Abort and Escape, a folder download cut off midway, rename with F2
// and delete with the Delete key on both sides, the popup menus, double clicks.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <string>
#include <vector>

#include "dialog_steps.h"
#include "engine/user_dirs.h"
#include "engine/user_settings.h"
#include "support/cups_server.h"
#include "manager_fixture.h"

namespace {

using namespace std::chrono_literals;
using qortest::boxSaying;
using qortest::DialogScript;
using qortest::gtkDrain;
using qortest::gtkWaitFor;
using qortest::namesOf;
using qortest::readFile;
using qortest::runCommand;
using qortest::writeFile;
using qortest::xdo;

// Builds the folder that the transfer tests send: two nested levels, a file on each level and an
// empty folder. The parent must exist and dir must not, or the first mkdir fails. An ASSERT that
// fails in here returns from this helper only; the calling test goes on.
void makeTree(const std::string& dir) {
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/sub/deeper").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/void").c_str(), 0755), 0);
    ASSERT_TRUE(writeFile(dir + "/a.txt", "alpha\n"));
    ASSERT_TRUE(writeFile(dir + "/sub/b.bin", qortest::patterned(90000, 3)));
    ASSERT_TRUE(writeFile(dir + "/sub/deeper/c.txt", "gamma\n"));
}

// True for files and folders alike. access follows symbolic links, so a link whose target is gone
// counts as absent.
bool exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }

// For the messages of failures: what a folder holds, what a list shows.
std::string lsR(const std::string& dir) {
    // The path is put between single quotes for the shell, so it must not hold one itself. The
    // exit status is dropped, because the text only goes into failure messages.
    std::string out;
    runCommand("ls -lR '" + dir + "'", &out);
    return out;
}
// Joins the names with a space after each one, in the order the list shows them.
std::string listed(GtkWidget* tv) {
    std::string out;
    for (const std::string& n : namesOf(tv)) out += n + " ";
    return out;
}

// Adds select() to the shared manager fixture for the tests that mark several rows. ChosenPrinter
// derives from it too, while CutOff and Aborting click their rows directly.
class Commands : public qortest::ManagerSuite {
protected:
    void SetUp() override { SetUpManager(); }

    // Selects the rows as a user does: a click, then ctrl+clicks.
    bool select(GtkWidget* tv, const std::vector<std::string>& names) {
        // What is selected now decides which clicks are needed, so the names of the selected rows
        // are collected first. They come in list order; names given in another order simply do not
        // match, and the ordinary clicks further down are used.
        std::vector<std::string> now;
        GtkTreeModel* m = nullptr;
        // GTK hands back a new list of new paths and sets m to the view's own model: the paths and
        // the list are freed below, the model is not.
        GList* rows = gtk_tree_selection_get_selected_rows(gtk_tree_view_get_selection(GTK_TREE_VIEW(tv)), &m);
        for (GList* l = rows; l; l = l->next) {
            GtkTreeIter it;
            gchar* n = nullptr;
            // Column 2 holds the name that the list shows. gtk_tree_model_get returns a copy of a
            // string, so each one is freed after it is stored.
            if (gtk_tree_model_get_iter(m, &it, static_cast<GtkTreePath*>(l->data))) gtk_tree_model_get(m, &it, 2, &n, -1);
            now.push_back(n ? n : "");
            g_free(n);
        }
        g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
        // Rows selected already: the user still clicks into the list (a ctrl+click
        // twice keeps several rows as they are).
        if (now == names && names.size() == 1) return qortest::clickRow(tv, names.front());
        // A plain click here would leave only one row selected. The first ctrl+click takes the row
        // out of the selection and the second puts it back, so the whole set survives and the list
        // still gets its clicks.
        if (now == names)
            return qortest::clickRow(tv, names.front(), 1, "ctrl") && qortest::clickRow(tv, names.front(), 1, "ctrl");
        // The first click is plain and replaces whatever was selected; the later ones hold ctrl
        // and add to it. For {"tree", "f1.txt", "f2.bin"} that is one plain click and two with
        // ctrl.
        for (size_t i = 0; i < names.size(); ++i)
            if (!qortest::clickRow(tv, names[i], 1, i ? "ctrl" : "")) return false;
        // The clicks arrive as X events, so the selection changes only while the main loop runs.
        // Only the number of rows is compared here, not their names.
        return gtkWaitFor([&] {
            return gtk_tree_selection_count_selected_rows(gtk_tree_view_get_selection(GTK_TREE_VIEW(tv))) ==
                   static_cast<int>(names.size());
        }, 20s);
    }
};

// Sends three items up, then fetches them into another local folder, so that the original tree and
// the one that made the round trip lie side by side for diff.
TEST_F(Commands, QueuesUploadAndDownloadFilesAndFoldersOneAfterAnother) {
    ASSERT_TRUE(writeFile(local_ + "/f1.txt", "first file\n"));
    // The same bytes are compared after the upload and again after the download.
    const std::string binary = qortest::patterned(200000, 9);
    ASSERT_TRUE(writeFile(local_ + "/f2.bin", binary));
    makeTree(local_ + "/tree");
    // Made before the manager opens, so that the row is there for the later double click.
    ASSERT_EQ(mkdir((local_ + "/back").c_str(), 0755), 0);
    GtkWidget* w = openManager();
    ASSERT_NE(w, nullptr);

    ASSERT_TRUE(select(localList(), {"tree", "f1.txt", "f2.bin"}));
    EXPECT_TRUE(gtk_widget_get_sensitive(part("btnToRemote")));
    ASSERT_TRUE(qortest::clickWidget(part("btnToRemote")));
    // f2.bin is last in the queue, so its full content means that the earlier items have gone too.
    // The four rows are tree, f1.txt, f2.bin and tree.zip: the archive stays on the server beside
    // the folder unpacked from it.
    ASSERT_TRUE(gtkWaitFor([&] {
        return readFile(remote_ + "/f2.bin") == binary && exists(remote_ + "/tree/sub/deeper/c.txt") &&
               namesOf(remoteList()).size() == 4;
    }, 90s)) << "the uploads arrived and the list shows them: " << lsR(remote_) << listed(remoteList()) << serverLog();
    // Each entry starts with three numbers, then the local and the remote path. In this file's
    // expectations the first is 2 for uploads and 1 for downloads, the second is 6 for a folder
    // and 1 for a file, and the third is 0 for plain transfers, 1 for a file fetched to be opened
    // and 2 for one fetched to be printed.
    EXPECT_EQ(transfers(FT_PD_START),
              (std::vector<std::string>{"2 6 0 " + local_ + "/tree /tree.zip", "2 1 0 " + local_ + "/f1.txt /f1.txt",
                                        "2 1 0 " + local_ + "/f2.bin /f2.bin"}));
    // One after another: each upload starts after the one before has ended.
    std::vector<int> codes;
    // Of the logged progress messages only the uploads' codes 0 and 8 are kept, the start and the
    // end of a transfer. Three transfers in turn give 0, 8, 0, 8, 0, 8; two that overlapped would
    // put two zeros next to each other.
    eachLogged(90, [&](const qortest::LoggedRequests& l, size_t i) {
        if (l.num(i, "direction") == 2 && (l.num(i, "progress") == 0 || l.num(i, "progress") == 8))
            codes.push_back(l.num(i, "progress"));
    });
    EXPECT_EQ(codes, (std::vector<int>{0, 8, 0, 8, 0, 8}));
    std::string listing;
    // Read as a stream, as the server reads it (the archive's central directory is
    // empty, so a reader that may seek would list nothing).
    EXPECT_EQ(runCommand("cat '" + remote_ + "/tree.zip' | bsdtar -tvf -", &listing), 0);
    // "void/" matters most here: an empty folder has no file whose path would bring it along, so
    // it needs an entry of its own in the archive.
    for (const char* entry : {"a.txt", "sub/b.bin", "sub/deeper/c.txt", "void/"})
        EXPECT_NE(listing.find(entry), std::string::npos) << entry << "\n" << listing;
    EXPECT_EQ(readFile(remote_ + "/f1.txt"), "first file\n");
    // The order counts as well: the folder comes first, then the files by name.
    EXPECT_EQ(namesOf(remoteList()), (std::vector<std::string>{"tree", "f1.txt", "f2.bin", "tree.zip"}));

    // What is shown after the transfers: both lists and the progress row.
    const std::string shot = root_.file("manager.png");
    EXPECT_TRUE(qortest::paintedScreenshot(w, shot));
    // When the variable is set it must name an existing folder; the result of the copy is not
    // checked.
    if (const char* keep = getenv("QOR_KEEP_SCREENSHOTS")) runCommand("cp '" + shot + "' '" + keep + "/manager.png'");
    EXPECT_NE(std::string(gtk_label_get_text(GTK_LABEL(part("labelProgress")))).find("Transfer progress"),
              std::string::npos);

    // Into another local folder (a double click enters it) and back from the server.
    ASSERT_TRUE(qortest::clickRow(localList(), "back", 1, "", 2));
    // currentLocalFileDir is the program's own idea of the local folder, and downloads go there,
    // so the test waits for it before it selects anything on the other side.
    ASSERT_TRUE(gtkWaitFor([&] { return std::string(currentLocalFileDir) == local_ + "/back"; }, 20s));
    // An empty local folder still shows the row that leads to its parent.
    EXPECT_EQ(namesOf(localList()), (std::vector<std::string>{".."}));
    ASSERT_TRUE(select(remoteList(), {"tree", "f1.txt", "f2.bin"}));
    EXPECT_TRUE(gtk_widget_get_sensitive(part("btnFromRemote")));
    EXPECT_FALSE(gtk_widget_get_sensitive(part("btnToRemote"))) << "the other side's button";
    ASSERT_TRUE(qortest::clickWidget(part("btnFromRemote")));
    // Four rows again, but this time they are "..", tree, f1.txt and f2.bin. An archive left
    // behind after unpacking would make five, and the wait would fail.
    ASSERT_TRUE(gtkWaitFor([&] {
        return readFile(local_ + "/back/f2.bin") == binary && exists(local_ + "/back/tree/sub/deeper/c.txt") &&
               namesOf(localList()).size() == 4;
    }, 90s));
    EXPECT_EQ(runCommand("diff -r '" + local_ + "/tree' '" + local_ + "/back/tree'"), 0);
    EXPECT_EQ(readFile(local_ + "/back/f1.txt"), "first file\n");
    const std::vector<std::string> all = transfers(FT_PD_START);
    // The indexes below need all six entries, so this has to stop the test. The log covers the
    // whole session: entries 0 to 2 are the uploads, 3 to 5 the downloads.
    ASSERT_EQ(all.size(), 6u);
    // A folder is asked for by its own name when it is fetched, while it was sent up under the
    // name of its archive, /tree.zip.
    EXPECT_EQ(all[3], "1 6 0 " + local_ + "/back/tree /tree");
    EXPECT_EQ(all[4], "1 1 0 " + local_ + "/back/f1.txt /f1.txt");
}

TEST_F(Commands, AFolderThatExistsIsAskedAboutAndCancelGoesOnWithTheNext) {
    // Both sides get a folder called tree, with new.txt only on the server and old.txt only here.
    // Which of the two files is present later tells whose tree is standing.
    ASSERT_EQ(mkdir((remote_ + "/tree").c_str(), 0755), 0);
    ASSERT_TRUE(writeFile(remote_ + "/tree/new.txt", "new\n"));
    ASSERT_TRUE(writeFile(remote_ + "/z.txt", "zed\n"));
    ASSERT_EQ(mkdir((local_ + "/tree").c_str(), 0755), 0);
    ASSERT_TRUE(writeFile(local_ + "/tree/old.txt", "old\n"));
    ASSERT_NE(openManager(), nullptr);

    std::vector<std::string> seen;
    {
        DialogScript script;
        // The answer is set up before the click that brings the question, because the box appears
        // while the waits below run the main loop.
        script.keys(boxSaying("already exists", &seen), {"key", "Return"});
        ASSERT_TRUE(select(remoteList(), {"tree", "z.txt"}));
        ASSERT_TRUE(qortest::clickWidget(part("btnFromRemote")));
        // z.txt stands behind the folder in the queue, so its arrival shows that cancelling one
        // item did not stop the others.
        ASSERT_TRUE(gtkWaitFor([&] { return script.done() && readFile(local_ + "/z.txt") == "zed\n"; }, 60s));
        EXPECT_FALSE(script.timedOut());
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].find("The directory \"" + local_ + "/tree\" already exists."), std::string::npos) << seen[0];
    EXPECT_EQ(readFile(local_ + "/tree/old.txt"), "old\n") << "Return is Cancel: the folder stays";
    EXPECT_FALSE(exists(local_ + "/tree/new.txt"));
    // The declined folder has no entry at all: the question is settled before a transfer is
    // requested from the server.
    EXPECT_EQ(transfers(FT_PD_START), (std::vector<std::string>{"1 1 0 " + local_ + "/z.txt /z.txt"}));

    // OK replaces it, asked once: the conversation does not ask again.
    seen.clear();
    {
        DialogScript script;
        script.keys(boxSaying("already exists", &seen), {"key", "alt+o"});
        ASSERT_TRUE(select(remoteList(), {"tree"}));
        ASSERT_TRUE(qortest::clickWidget(part("btnFromRemote")));
        ASSERT_TRUE(gtkWaitFor([&] { return script.done() && exists(local_ + "/tree/new.txt"); }, 60s));
    }
    gtkDrain();
    EXPECT_EQ(seen.size(), 1u);
    // The old folder is replaced, not merged: a file that only the local tree had is gone.
    EXPECT_FALSE(exists(local_ + "/tree/old.txt"));
    // The script that answers boxes has left its scope by now, so nothing would have answered a
    // second question.
    EXPECT_EQ(qortest::mappedWindowWith("lblMessage"), nullptr);
}

TEST_F(Commands, F2RenamesOnBothSidesAndNotWithTwoRows) {
    ASSERT_TRUE(writeFile(local_ + "/old.txt", "o\n"));
    ASSERT_TRUE(writeFile(remote_ + "/rold.txt", "r\n"));
    ASSERT_TRUE(writeFile(remote_ + "/r2.txt", "2\n"));
    ASSERT_NE(openManager(), nullptr);

    ASSERT_TRUE(qortest::clickRow(localList(), "old.txt"));
    // The edit starts with the old name selected, so typing replaces it. If the text were added
    // instead, the file would not end up as exactly new.txt.
    ASSERT_TRUE(keys(localList(), {"F2"}));
    ASSERT_TRUE(xdo({"type", "--delay", "60", "new.txt"}));
    ASSERT_TRUE(xdo({"key", "Return"}));
    EXPECT_TRUE(gtkWaitFor([&] { return readFile(local_ + "/new.txt") == "o\n"; }, 20s));
    EXPECT_FALSE(exists(local_ + "/old.txt"));
    EXPECT_EQ(namesOf(localList()), (std::vector<std::string>{"..", "new.txt"}));

    ASSERT_TRUE(qortest::clickRow(remoteList(), "rold.txt"));
    ASSERT_TRUE(keys(remoteList(), {"F2"}));
    ASSERT_TRUE(xdo({"type", "--delay", "60", "rnew.txt"}));
    ASSERT_TRUE(xdo({"key", "Return"}));
    // The remote rename is one logged message of type 93 with both paths counted from the server's
    // root. The log is checked before the file, so a failure shows whether the request or its
    // effect is missing.
    ASSERT_TRUE(gtkWaitFor([&] { return countLogged(93) == 1; }, 20s));
    eachLogged(93, [&](const qortest::LoggedRequests& l, size_t i) {
        EXPECT_EQ(l.str(i, "source"), "/rold.txt");
        EXPECT_EQ(l.str(i, "dest"), "/rnew.txt");
    });
    EXPECT_TRUE(gtkWaitFor([&] { return exists(remote_ + "/rnew.txt"); }, 20s));

    // The same name again sends nothing; with two rows F2 starts no edit.
    ASSERT_TRUE(qortest::clickRow(remoteList(), "r2.txt"));
    ASSERT_TRUE(keys(remoteList(), {"F2"}));
    ASSERT_TRUE(xdo({"key", "Return"}));
    ASSERT_TRUE(select(remoteList(), {"r2.txt", "rnew.txt"}));
    ASSERT_TRUE(keys(remoteList(), {"F2"}));
    ASSERT_TRUE(xdo({"type", "--delay", "60", "zz"}));
    ASSERT_TRUE(xdo({"key", "Return"}));
    // Counts the listing requests before asking for another. Once the new one is in the log, a
    // rename sent by the keys above would be there as well, so the count of type 93 checked
    // afterwards can be relied on.
    const int listed = countLogged(91);
    ASSERT_TRUE(qortest::clickWidget(part("btnRemote")));
    ASSERT_TRUE(gtkWaitFor([&] { return countLogged(91) > listed; }, 20s));
    EXPECT_EQ(countLogged(93), 1);
    EXPECT_TRUE(exists(remote_ + "/r2.txt"));
}

TEST_F(Commands, DeleteAsksOnceAndTheListIsReadAgain) {
    for (const char* n : {"x1", "x2", "x3", "y"}) ASSERT_TRUE(writeFile(remote_ + "/" + n, "x\n"));
    ASSERT_TRUE(writeFile(local_ + "/lf", "l\n"));
    makeTree(local_ + "/ldir");
    ASSERT_NE(openManager(), nullptr);

    // One deletion: the side and rows it works on, the exact question expected, the key that
    // answers it, and the rows that must be left.
    struct Step {
        bool remote;
        std::vector<std::string> rows;
        std::string question;  // the box's text
        const char* answer;    // xdotool key
        std::vector<std::string> left;  // what is left on that side
    };
    // The steps run in order in one manager, and each starts from what the step before left. The
    // first answers with Return, which cancels, so "y" is still there for the second step to
    // delete. Only the local list has a ".." row, as the remote side stands at its root.
    const Step steps[] = {
        {true, {"y"}, "Are you sure that you want to delete \"/y\" file?", "Return", {"x1", "x2", "x3", "y"}},
        {true, {"y"}, "Are you sure that you want to delete \"/y\" file?", "alt+o", {"x1", "x2", "x3"}},
        {true, {"x1", "x2", "x3"}, "Are you sure that you want to delete all selected items?", "alt+o", {}},
        {false, {"ldir"}, "Are you sure that you want to delete \"" + local_ + "/ldir\" directory?", "alt+o", {"..", "lf"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.question + " " + s.answer);
        GtkWidget* tv = s.remote ? remoteList() : localList();
        ASSERT_TRUE(select(tv, s.rows));
        // Both counters run for the whole session, so each step notes them first and later
        // compares only its own share.
        const int listings = feed_->listings(), deletes = countLogged(75);
        std::vector<std::string> seen;
        DialogScript script;
        // Must be in place before Delete is pressed, because the box opens while the following
        // wait runs.
        script.keys(boxSaying("Are you sure", &seen), {"key", s.answer});
        ASSERT_TRUE(keys(tv, {"Delete"}));
        ASSERT_TRUE(gtkWaitFor([&] { return script.done(); }, 30s));
        // This holds for the first step as well: the remote list is read again even when the
        // question was cancelled.
        if (s.remote) {
            ASSERT_TRUE(relisted(listings)) << "the list is read again";
        }
        ASSERT_TRUE(gtkWaitFor([&] { return namesOf(tv) == s.left; }, 20s));
        ASSERT_EQ(seen.size(), 1u) << "one question";
        EXPECT_EQ(seen[0], s.question);
        if (s.remote) {
            // One message goes out for each row, not one for the selection: the three remote steps
            // send 0, 1 and 3.
            const int sent = std::string(s.answer) == "Return" ? 0 : static_cast<int>(s.rows.size());
            EXPECT_EQ(countLogged(75) - deletes, sent);
        }
    }
    EXPECT_FALSE(exists(local_ + "/ldir"));
    EXPECT_TRUE(exists(local_ + "/lf"));
    std::vector<std::string> deleted;
    eachLogged(75, [&](const qortest::LoggedRequests& l, size_t i) { deleted.push_back(l.str(i, "text")); });
    // Over all the steps four deletions were sent, in list order. The cancelled attempt on /y and
    // the local folder add nothing.
    EXPECT_EQ(deleted, (std::vector<std::string>{"/y", "/x1", "/x2", "/x3"}));
}

TEST_F(Commands, RightClickMenusAndDoubleClicks) {
    ASSERT_TRUE(writeFile(local_ + "/text.txt", "t\n"));
    // The length has to be given: the literal starts with a zero byte, and without the 4 the
    // string would be empty.
    ASSERT_TRUE(writeFile(local_ + "/bin.dat", std::string("\x00\x01\x02\x03", 4)));
    ASSERT_EQ(mkdir((local_ + "/dir").c_str(), 0755), 0);
    ASSERT_NE(openManager(), nullptr);
    GtkWidget* tv = localList();
    auto menu = [&](const char* key) { return part(key); };
    // Names the first of the four menus that is visible, or gives "" when none is. The waits below
    // use the empty string to mean that no menu is open.
    auto shown = [&]() -> std::string {
        for (const char* k : {"menuTransferFiles", "menuTransferLocalFiles", "menuTransferFolder", "menuTransferLocalFolder"})
            if (gtk_widget_get_visible(menu(k))) return k;
        return "";
    };
    // Lists a menu's items in order and marks the insensitive ones with " (off)", so one
    // comparison covers both the labels and what can be used. The list from GTK is freed, the
    // items belong to the menu.
    auto labels = [&](const char* key) {
        std::vector<std::string> out;
        GList* items = gtk_container_get_children(GTK_CONTAINER(menu(key)));
        for (GList* l = items; l; l = l->next)
            out.push_back(std::string(gtk_menu_item_get_label(GTK_MENU_ITEM(l->data))) +
                          (gtk_widget_get_sensitive(GTK_WIDGET(l->data)) ? "" : " (off)"));
        g_list_free(items);
        return out;
    };
    // An open menu holds the pointer and the keyboard, so it has to be gone before the next row is
    // clicked.
    auto closeMenu = [&]() {
        xdo({"key", "Escape"});
        return gtkWaitFor([&] { return shown().empty(); }, 20s);
    };

    ASSERT_TRUE(qortest::clickRow(tv, "..", 3));
    gtkDrain();
    EXPECT_TRUE(gtkWaitFor([&] { return shown().empty(); }, 2s)) << "no menu on \"..\"";
    EXPECT_EQ(shown(), "");

    ASSERT_TRUE(qortest::clickRow(tv, "text.txt", 3));
    ASSERT_TRUE(gtkWaitFor([&] { return !shown().empty(); }, 20s));
    EXPECT_EQ(shown(), "menuTransferLocalFiles");
    EXPECT_EQ(labels("menuTransferLocalFiles"),
              (std::vector<std::string>{"_Open", "_Print", "_Rename    F2", "_Delete      Del"}));
    ASSERT_TRUE(closeMenu());

    ASSERT_TRUE(qortest::clickRow(tv, "dir", 3));
    ASSERT_TRUE(gtkWaitFor([&] { return !shown().empty(); }, 20s));
    EXPECT_EQ(shown(), "menuTransferLocalFolder");
    // Compared with the menu of a file, the one of a folder has no "_Print".
    EXPECT_EQ(labels("menuTransferLocalFolder"),
              (std::vector<std::string>{"_Open", "_Rename     F2", "_Delete      Del"}));
    ASSERT_TRUE(closeMenu());

    // Three rows: the folder menu with only Delete usable.
    ASSERT_TRUE(qortest::clickRow(tv, "dir"));
    ASSERT_TRUE(qortest::clickRow(tv, "text.txt", 1, "ctrl"));
    ASSERT_TRUE(qortest::clickRow(tv, "bin.dat", 1, "ctrl"));
    // The right click lands on a row that is already selected. It must keep the other two, which
    // the count of three after the labels confirms.
    ASSERT_TRUE(qortest::clickRow(tv, "bin.dat", 3));
    ASSERT_TRUE(gtkWaitFor([&] { return !shown().empty(); }, 20s));
    // Two of the three rows are files, yet the folder's menu comes up for the mixed selection.
    EXPECT_EQ(shown(), "menuTransferLocalFolder");
    EXPECT_EQ(labels("menuTransferLocalFolder"),
              (std::vector<std::string>{"_Open (off)", "_Rename     F2 (off)", "_Delete      Del"}));
    EXPECT_EQ(gtk_tree_selection_count_selected_rows(gtk_tree_view_get_selection(GTK_TREE_VIEW(tv))), 3);
    ASSERT_TRUE(closeMenu());

    // A double click on a binary file warns without waiting.
    ASSERT_TRUE(qortest::clickRow(tv, "bin.dat", 1, "", 2));
    ASSERT_TRUE(gtkWaitFor([&] { return qortest::mappedMessageBox() != nullptr; }, 20s));
    // The box is looked up again after the wait, since the condition only told that one exists.
    GtkWidget* box = qortest::mappedMessageBox();
    EXPECT_EQ(qortest::boxText(box), "Cannot open binary file");
    qortest::closeBox(box);
    EXPECT_TRUE(gtkWaitFor([&] { return qortest::mappedMessageBox() == nullptr; }, 20s));
    // A double click on a folder enters it.
    ASSERT_TRUE(qortest::clickRow(tv, "dir", 1, "", 2));
    EXPECT_TRUE(gtkWaitFor([&] { return std::string(currentLocalFileDir) == local_ + "/dir"; }, 20s));
}

// The desktop's opener (xdg-open) with a recording program as the default of text
// files, set up as a user does: a desktop file under XDG_DATA_HOME and the choice
// in XDG_CONFIG_HOME's mimeapps.list.
TEST_F(Commands, TextFilesOpenWithTheDesktopsOpener) {
    const std::string opened = root_.file("opened");
    const std::string rec = root_.file("rec.sh");
    // The script appends every argument as a line of its own. Each opening therefore adds one line
    // with the path, and the content of the file gives both the number and the order of openings.
    ASSERT_TRUE(writeFile(rec, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + opened + "'\n"));
    ASSERT_EQ(chmod(rec.c_str(), 0755), 0);
    const std::string data = root_.file("xdg-data"), conf = root_.file("xdg-config");
    ASSERT_EQ(runCommand("mkdir -p '" + data + "/applications' '" + conf + "'"), 0);
    // The opener puts the path of the file in place of %f, which becomes the script's only
    // argument.
    ASSERT_TRUE(writeFile(data + "/applications/qortest-recorder.desktop",
                          "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + rec +
                              " %f\nMimeType=text/plain;\n"));
    ASSERT_TRUE(writeFile(conf + "/mimeapps.list", "[Default Applications]\ntext/plain=qortest-recorder.desktop\n"));
    // Keeps one environment variable for restoring it. The flag set tells a variable that was
    // absent from one that was empty, as the first has to be unset again and not set to "".
    struct Env {
        const char* name;
        std::string value;
        bool set;
    };
    std::vector<Env> saved;
    for (const char* n : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION"}) {
        const char* v = getenv(n);
        saved.push_back({n, v ? v : "", v != nullptr});
    }
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("XDG_CONFIG_HOME", conf.c_str(), 1);
    // xdg-open uses these two to recognise a desktop and hand the file to that desktop's own tool.
    // Without them it takes its general way, which follows the choice in mimeapps.list.
    unsetenv("XDG_CURRENT_DESKTOP");
    unsetenv("DESKTOP_SESSION");

    ASSERT_TRUE(writeFile(local_ + "/notes.txt", "local notes\n"));
    ASSERT_TRUE(writeFile(remote_ + "/readme.txt", "remote readme\n"));
    ASSERT_NE(openManager(), nullptr);
    ASSERT_TRUE(qortest::clickRow(localList(), "notes.txt", 1, "", 2));
    EXPECT_TRUE(gtkWaitFor([&] { return readFile(opened) == local_ + "/notes.txt\n"; }, 30s)) << readFile(opened);

    ASSERT_TRUE(qortest::clickRow(remoteList(), "readme.txt", 1, "", 2));
    const std::string cached = std::string(CONFIGgetFTcacheDir()) + "/readme.txt";
    // The recorder's file keeps the first line, so the full expected content is the local path
    // followed by the path of the copy in the cache folder.
    EXPECT_TRUE(gtkWaitFor([&] { return readFile(opened) == local_ + "/notes.txt\n" + cached + "\n"; }, 30s))
        << readFile(opened) << " wanted " << cached;
    EXPECT_EQ(readFile(cached), "remote readme\n");
    // Only the remote file needed a transfer. The request names a path in the current local folder
    // although the copy goes to the cache folder, which is why the absence of the file there is
    // checked next.
    EXPECT_EQ(transfers(FT_PD_START),
              (std::vector<std::string>{"1 1 1 " + local_ + "/readme.txt /readme.txt"}));
    EXPECT_FALSE(exists(local_ + "/readme.txt")) << "opened from the cache folder only";
    // The environment belongs to the whole process, so the changes would otherwise reach the tests
    // that run afterwards.
    for (const Env& e : saved) {
        if (e.set) {
            setenv(e.name, e.value.c_str(), 1);
        } else {
            unsetenv(e.name);
        }
    }
}

// Printing with "UseDefaultPrinter" (the default): "lpr %files%" to the print
// server's default queue, a local file kept, a remote one fetched and then removed.
TEST_F(Commands, PrintsWithTheDefaultCommand) {
    // Declared before the server: locals are destroyed in reverse order, so the server goes first
    // and its folder after it.
    qortest::TempDir cupsDir;
    qortest::CupsServer cups;
    ASSERT_TRUE(cups.start(cupsDir.path())) << cups.errorLog();
    const std::string capture = cupsDir.file("queue-office");
    ASSERT_TRUE(cups.addQueue("office", capture, true));
    // The CUPS client library reads this variable, and lpr inherits it from the test process, so
    // the jobs go to the test's own server.
    setenv("CUPS_SERVER", cups.socket().c_str(), 1);
    const std::string doc = "%!PS-Adobe-3.0\n72 720 moveto (local) show showpage\n";
    const std::string remoteDoc = "plain remote text to print\n";
    ASSERT_TRUE(writeFile(local_ + "/doc.ps", doc));
    ASSERT_TRUE(writeFile(remote_ + "/far.txt", remoteDoc));
    ASSERT_NE(openManager(), nullptr);
    // Opens the row's menu with a right click and then clicks "_Print", which is found by its
    // label and not by its position. An ASSERT in here leaves only this lambda.
    auto printFrom = [&](GtkWidget* tv, const char* name, const char* menuKey) {
        ASSERT_TRUE(qortest::clickRow(tv, name, 3));
        ASSERT_TRUE(gtkWaitFor([&] { return gtk_widget_get_mapped(part(menuKey)); }, 20s));
        GtkWidget* print = nullptr;
        GList* items = gtk_container_get_children(GTK_CONTAINER(part(menuKey)));
        for (GList* l = items; l; l = l->next)
            if (std::string(gtk_menu_item_get_label(GTK_MENU_ITEM(l->data))) == "_Print") print = GTK_WIDGET(l->data);
        g_list_free(items);
        ASSERT_NE(print, nullptr);
        ASSERT_TRUE(gtk_widget_get_sensitive(print));
        ASSERT_TRUE(qortest::clickWidget(print));
    };
    printFrom(localList(), "doc.ps", "menuTransferLocalFiles");
    ASSERT_TRUE(gtkWaitFor([&] { return cups.captured(capture, doc.size()); }, 60s)) << cups.errorLog();
    EXPECT_EQ(readFile(capture), doc);
    EXPECT_EQ(readFile(local_ + "/doc.ps"), doc) << "kept";

    printFrom(remoteList(), "far.txt", "menuTransferFiles");
    // The capture file grows with each job, so this waits for the size of both documents together
    // and the content is compared with one text after the other.
    ASSERT_TRUE(gtkWaitFor([&] { return cups.captured(capture, doc.size() + remoteDoc.size()); }, 60s))
        << cups.errorLog();
    unsetenv("CUPS_SERVER");
    EXPECT_EQ(readFile(capture), doc + remoteDoc);
    // The local file was printed from where it lies, without a transfer; the remote one is marked
    // with 2 as its third number.
    EXPECT_EQ(transfers(FT_PD_START), (std::vector<std::string>{"1 1 2 " + local_ + "/far.txt /far.txt"}));
    EXPECT_FALSE(exists(std::string(CONFIGgetFTcacheDir()) + "/far.txt")) << "the fetched copy goes once printed";
    EXPECT_EQ(qortest::mappedWindowWith("lblMessage"), nullptr) << "no failure shown";
}

// Printing with the user's choice ("UseDefaultPrinter" 0): the GTK print dialog lists
// the print server's queues, a click picks one and Print prints exactly one job with
// "lpr" on it.  A queue name holding shell syntax stays one word: the job reaches
// that queue, nothing else runs, and the command kept for next time quotes it too.
// GTK's print back end keeps the first print server it reached for the life of the
// process, so this suite holds the one test that runs the print dialog.
class ChosenPrinter : public Commands {
protected:
    void SetUp() override { SetUpManager(R"({"DisplayNum": 7, "UseDefaultPrinter": 0})"); }
};

// Finds the open print dialog by the name of its type, which needs no header of GTK's Unix print
// part. Gives null while there is none on the screen. Only the list is freed, not the windows.
GtkWidget* printDialog() {
    GList* all = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* l = all; l && !found; l = l->next)
        if (std::string(G_OBJECT_TYPE_NAME(l->data)) == "GtkPrintUnixDialog" && gtk_widget_get_mapped(GTK_WIDGET(l->data)))
            found = GTK_WIDGET(l->data);
    g_list_free(all);
    return found;
}

// The tree view under w whose model has a text column holding name in some row, and
// that row's path (in the view's model).
GtkTreeView* printerList(GtkWidget* w, const std::string& name, GtkTreePath** path) {
    // Looks at this widget first and then goes down through its children. On a match *path is a
    // new path that the caller must free; without one it is left untouched. Only top-level rows
    // are visited, since gtk_tree_model_iter_next does not go into child rows.
    if (GTK_IS_TREE_VIEW(w)) {
        GtkTreeModel* m = gtk_tree_view_get_model(GTK_TREE_VIEW(w));
        GtkTreeIter it;
        for (bool ok = m && gtk_tree_model_get_iter_first(m, &it); ok; ok = gtk_tree_model_iter_next(m, &it))
            for (int c = 0; c < gtk_tree_model_get_n_columns(m); ++c) {
                // gtk_tree_model_get writes a value of the column's own type, so reading another
                // kind of column through a gchar* would be wrong.
                if (gtk_tree_model_get_column_type(m, c) != G_TYPE_STRING) continue;
                gchar* t = nullptr;
                gtk_tree_model_get(m, &it, c, &t, -1);
                const bool hit = t && name == t;
                g_free(t);
                if (hit) {
                    *path = gtk_tree_model_get_path(m, &it);
                    return GTK_TREE_VIEW(w);
                }
            }
    }
    // A tree view is a container too, so one without the name also comes through here. The search
    // stops at the first hit, and so the path is set only once.
    GtkTreeView* found = nullptr;
    if (GTK_IS_CONTAINER(w)) {
        GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
        for (GList* l = kids; l && !found; l = l->next) found = printerList(GTK_WIDGET(l->data), name, path);
        g_list_free(kids);
    }
    return found;
}

TEST_F(ChosenPrinter, TheDialogChoosesTheQueueAndItsNameStaysOneWord) {
    qortest::TempDir cupsDir;
    qortest::CupsServer cups;
    ASSERT_TRUE(cups.start(cupsDir.path())) << cups.errorLog();
    const std::string plain = cupsDir.file("queue-plain"), odd = cupsDir.file("queue-odd");
    // Without quotes a shell would end the lpr command at the semicolon and turn ${IFS} into white
    // space, running "touch pwned". The file of that name is what the test looks for at the end.
    const std::string oddName = "a;touch${IFS}pwned";
    ASSERT_TRUE(cups.addQueue("plain", plain, true));
    ASSERT_TRUE(cups.addQueue(oddName, odd));
    setenv("CUPS_SERVER", cups.socket().c_str(), 1);
    const std::string doc = "text for the chosen queue\n";
    ASSERT_TRUE(writeFile(local_ + "/doc.txt", doc));
    ASSERT_NE(openManager(), nullptr);

    // The user in the print dialog: once the print server's queues are listed, a
    // click on the odd one (again, should the list still be changing under the
    // pointer), then Print once it is the chosen row.  A dialog still open after the
    // time-out is cancelled, so that a failing test ends.
    struct Chooser {
        // What the timer remembers from one tick to the next: whether a click is under way,
        // whether xdotool has finished it, whether Print was pressed, whether the queue was ever
        // seen, and the time to give up in microseconds.
        std::string name;
        bool clicking = false, clickDone = false, pressed = false, listed = false;
        gint64 until = 0;
    } chooser{oddName};
    // 90 seconds is less than the 120 that the test waits below, so a dialog that is stuck gets
    // cancelled while that wait is still running.
    chooser.until = g_get_monotonic_time() + 90 * G_USEC_PER_SEC;
    // A timer also fires inside a main loop that the dialog runs itself, where the test's own code
    // could not act. Every path returns G_SOURCE_CONTINUE, because removePoll takes the source
    // away and it has to exist until then.
    const guint poll = g_timeout_add(50, [](gpointer p) -> gboolean {
        auto* c = static_cast<Chooser*>(p);
        GtkWidget* d = printDialog();
        if (!d) return G_SOURCE_CONTINUE;
        if (g_get_monotonic_time() > c->until) {
            gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
            return G_SOURCE_CONTINUE;
        }
        GtkTreePath* p0 = nullptr;
        GtkTreePath* odd = nullptr;
        // The ordinary queue is looked for only to know that the list has been filled; its path is
        // freed at once.
        if (!printerList(d, "plain", &p0)) return G_SOURCE_CONTINUE;
        gtk_tree_path_free(p0);
        GtkTreeView* list = printerList(d, c->name, &odd);
        if (!list) return G_SOURCE_CONTINUE;
        c->listed = true;
        GtkTreeModel* m = nullptr;
        GtkTreeIter it;
        bool chosen = false;
        if (gtk_tree_selection_get_selected(gtk_tree_view_get_selection(list), &m, &it)) {
            GtkTreePath* sel = gtk_tree_model_get_path(m, &it);
            // The row's path is looked up afresh in each tick, because rows may shift while
            // printers are still being added.
            chosen = gtk_tree_path_compare(sel, odd) == 0;
            gtk_tree_path_free(sel);
        }
        GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
        // Print is pressed once, and only when the odd queue is selected, the button can be used
        // and no click is still on its way that could change the selection.
        if (chosen && ok && gtk_widget_get_sensitive(ok) && !c->clicking && !c->pressed) {
            c->pressed = true;
            qortest::typeInto(d, {"key", "alt+p"});
        } else if (!chosen && !c->clicking) {
            // Cleared before a new click starts. Left at true from the click before, it would make
            // the end of this same tick count the new click as finished.
            if (c->clickDone) c->clickDone = false;
            GdkRectangle r;
            gtk_tree_view_get_cell_area(list, odd, gtk_tree_view_get_column(list, 1), &r);
            int wx = 0, wy = 0;
            // The cell's area is given relative to the part of the view that holds the rows, while
            // the pointer needs widget coordinates; the two differ by the column headers. The
            // point is 10 pixels into the cell at half its height: with y 48 and height 24 that is
            // 60.
            gtk_tree_view_convert_bin_window_to_widget_coords(list, r.x + 10, r.y + r.height / 2, &wx, &wy);
            std::vector<std::string> args = qortest::moveTo(GTK_WIDGET(list), wx, wy);
            args.insert(args.end(), {"click", "1"});
            c->clicking = true;
            // xdotool reports its end through this pointer after the tick has returned. That works
            // because chooser lives in the test's frame and not in the callback.
            qortest::xdotoolAsync(args, &c->clickDone);
        }
        // Once the click is done, the next tick looks at the selection and either presses Print or
        // clicks again.
        if (c->clicking && c->clickDone) c->clicking = false;
        gtk_tree_path_free(odd);
        return G_SOURCE_CONTINUE;
    }, &chooser);
    // Takes the timer away however the test is left, a failing ASSERT included. Being declared
    // after chooser it is destroyed before it, so the timer cannot run on a dead object.
    struct RemoveSource {
        guint id;
        ~RemoveSource() { g_source_remove(id); }
    } removePoll{poll};

    ASSERT_TRUE(qortest::clickRow(localList(), "doc.txt", 3));
    ASSERT_TRUE(gtkWaitFor([&] { return gtk_widget_get_mapped(part("menuTransferLocalFiles")); }, 20s));
    // GTK's CUPS print back end leaves a few strings of the printers it read behind
    // (allocated in its own callbacks, not in ours), so leaks are not tracked while
    // its dialog runs; the rest of the test and program stay checked.
#if defined(__SANITIZE_ADDRESS__)
    __lsan_disable();
#endif
    ASSERT_TRUE(xdo({"key", "p"}));
    // The dialog must be gone and the whole document must have reached the odd queue. The result
    // is kept and asserted later, so that leak tracking is on again before a failure can end the
    // test.
    const bool printed = gtkWaitFor([&] { return !printDialog() && cups.captured(odd, doc.size()); }, 120s);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
    EXPECT_TRUE(chooser.listed) << "the dialog listed the print server's queues";
    EXPECT_TRUE(chooser.pressed);
    ASSERT_TRUE(printed) << cups.errorLog() << cups.completedJobs();
    EXPECT_EQ(readFile(odd), doc);
    EXPECT_EQ(readFile(plain), "") << "only the chosen queue";
    std::string jobs = cups.completedJobs();
    // The completed jobs are listed one to a line, so a single line break means that a single job
    // was printed.
    EXPECT_EQ(std::count(jobs.begin(), jobs.end(), '\n'), 1) << jobs;
    std::string found;
    // A command run by accident would leave its file in its working directory, so both the test's
    // folder and the current directory are searched.
    runCommand("find '" + root_.path() + "' -name pwned", &found);
    EXPECT_EQ(found, "") << "the queue's name ran as a command";
    EXPECT_EQ(access("pwned", F_OK), -1);
    unsetenv("CUPS_SERVER");
    // Reads the settings again, so that the next check sees the command that was stored and not
    // one still in memory.
    SETTINGSread();
    EXPECT_EQ(GUIgetDefaultPrintCommand(), "lpr -P 'a;touch${IFS}pwned' -# 1%files%");
}

// A folder download cut off midway leaves the folder that was there.
class CutOff : public qortest::ManagerSuite {
protected:
    // The second text starts with a comma because it is added to the members of a larger JSON
    // object, the script of the server.
    void SetUp() override { SetUpManager(R"({"DisplayNum": 7})", R"(, "chunk": 1000, "drop_after": 3)"); }
};

TEST_F(CutOff, AFolderDownloadCutOffLeavesTheOldTree) {
    makeTree(remote_ + "/tree");
    // The big file makes the transfer long enough for the connection to end while the folder is
    // still on its way.
    ASSERT_TRUE(writeFile(remote_ + "/tree/big.bin", qortest::patterned(300000, 5)));
    ASSERT_EQ(mkdir((local_ + "/tree").c_str(), 0755), 0);
    ASSERT_TRUE(writeFile(local_ + "/tree/mine.txt", "mine\n"));
    ASSERT_EQ(mkdir((local_ + "/tree/keep").c_str(), 0755), 0);
    ASSERT_TRUE(writeFile(local_ + "/tree/keep/k.bin", qortest::patterned(5000, 1)));
    // A reference copy taken before the manager opens. The local tree is compared with it once the
    // download has failed.
    ASSERT_EQ(runCommand("cp -a '" + local_ + "/tree' '" + root_.file("copy") + "'"), 0);
    ASSERT_NE(openManager(), nullptr);

    std::vector<std::string> seen;
    DialogScript script;
    // The user agrees to the replacement, so the old tree survives only if it is left alone until
    // the new one has arrived completely.
    script.keys(boxSaying("already exists", &seen), {"key", "alt+o"});
    ASSERT_TRUE(qortest::clickRow(remoteList(), "tree"));
    ASSERT_TRUE(qortest::clickWidget(part("btnFromRemote")));
    ASSERT_TRUE(gtkWaitFor([&] { return script.done() && feed_->closed(); }, 60s)) << "the server went";
    // The test reports the end of the session itself, after the server has closed. The checks that
    // follow look at the state this leaves behind.
    fileTransferSessionEnded();
    gtkDrain();
    // diff -r gives 0 only when both trees hold the same names and contents, so a missing file and
    // an extra one would both show.
    EXPECT_EQ(runCommand("diff -r '" + root_.file("copy") + "' '" + local_ + "/tree'"), 0);
    std::string ls;
    // -A also lists names that start with a dot, so a hidden temporary folder would be found.
    runCommand("ls -A '" + local_ + "'", &ls);
    EXPECT_EQ(ls, "tree\n") << "no temporary folder is left";
}

// Abort, and Escape: it aborts while Abort may be pressed, else it closes.
class Aborting : public qortest::ManagerSuite {
protected:
    void SetUp() override { SetUpManager(R"({"DisplayNum": 7})", R"(, "chunk": 2048)"); }
};

TEST_F(Aborting, EscapeAbortsTheQueueThenCloses) {
    // The large file comes first in the queue, so that it is still being transferred when Escape
    // arrives and the two small ones have not started.
    ASSERT_TRUE(writeFile(remote_ + "/big", qortest::patterned(4000000, 2)));
    ASSERT_TRUE(writeFile(remote_ + "/s2", "2\n"));
    ASSERT_TRUE(writeFile(remote_ + "/s3", "3\n"));
    GtkWidget* w = openManager();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(qortest::clickRow(remoteList(), "big"));
    // shift extends the selection from the row clicked before, so s2 between them is included and
    // three files are queued.
    ASSERT_TRUE(qortest::clickRow(remoteList(), "s3", 1, "shift"));
    ASSERT_TRUE(qortest::clickWidget(part("btnFromRemote")));
    // What Escape does depends on this button, so the key must not be sent before it can be used.
    ASSERT_TRUE(gtkWaitFor([&] { return gtk_widget_get_sensitive(part("btnAbort")); }, 30s)) << "the transfer runs";
    ASSERT_TRUE(keys(remoteList(), {"Escape"}));
    ASSERT_TRUE(gtkWaitFor([&] {
        return std::string(gtk_label_get_text(GTK_LABEL(part("labelProgress")))).find("Aborted") != std::string::npos;
    }, 30s));
    gtkDrain();
    EXPECT_EQ(fileTransferWindow(), w) << "Escape aborted, it did not close";
    EXPECT_EQ(transfers(FT_PD_START).size(), 1u) << "the rest of the queue is dropped";
    // Part of the big file may have been received by then, but nothing of it stays under its final
    // name.
    EXPECT_FALSE(exists(local_ + "/big"));
    EXPECT_FALSE(exists(local_ + "/s2"));
    // Now that the button is off, the same key takes its other meaning and closes the window.
    EXPECT_FALSE(gtk_widget_get_sensitive(part("btnAbort")));
    ASSERT_TRUE(keys(remoteList(), {"Escape"}));
    EXPECT_TRUE(gtkWaitFor([&] { return fileTransferWindow() == nullptr; }, 20s)) << "now Escape closes";
}

}  // namespace
