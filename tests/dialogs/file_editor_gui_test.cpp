// The text window on real files under Xvfb with openbox: sizes, titles and the text
// as python decodes the file; refused files; editing, the save question and saving
// typed by xdotool as a user would.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "dialogs/dialog_steps.h"
#include "dialogs/file_editor.h"
#include "gui/message_box.h"
#include "support/gtk/gtk_rig.h"
#include "support/test_util.h"

namespace {

using namespace std::chrono_literals;
using qortest::TempDir;

int waits = 0;
void countWait(unsigned) { waits++; }

std::string shell(const std::string& command) {
    std::string out;
    qortest::runCommand(command, &out);
    return out;
}

std::string shellQuote(const std::string& s) { return "'" + s + "'"; }

// What python's own decoder makes of the file, encoded again as UTF-8 ("<error>" when
// it refuses the file).
std::string pythonText(const std::string& path) {
    return shell(std::string(qortest::kPython) +
                 " -c 'import sys\ntry:\n  sys.stdout.buffer.write(open(sys.argv[1],\"rb\").read().decode(\"utf-8\")"
                 ".encode(\"utf-8\"))\nexcept UnicodeDecodeError:\n  print(\"<error>\")' " +
                 shellQuote(path));
}

GtkWidget* named(const char* name) {
    GtkWidget* w = fileEditorWindow();
    return w ? GTK_WIDGET(g_object_get_data(G_OBJECT(w), name)) : nullptr;
}

std::string editorText() {
    GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(named("txtEditor")));
    GtkTextIter s, e;
    gtk_text_buffer_get_bounds(b, &s, &e);
    gchar* t = gtk_text_buffer_get_text(b, &s, &e, TRUE);
    std::string out = t;
    g_free(t);
    return out;
}

std::string editorTitle() {
    GtkWidget* w = fileEditorWindow();
    return w ? gtk_window_get_title(GTK_WINDOW(w)) : "";
}

bool editorShown() {
    GtkWidget* w = fileEditorWindow();
    return w && gtk_widget_get_mapped(w);
}

bool noDialogOpen() {
    GList* all = gtk_window_list_toplevels();
    bool open = false;
    for (GList* l = all; l; l = l->next) open = open || (GTK_IS_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data)));
    g_list_free(all);
    return !open;
}

std::string placed(size_t pad, const std::string& ch, size_t total) {
    std::string s(pad, 'a');
    s += ch;
    s.append(total > s.size() ? total - s.size() : 0, '\n');
    return s;
}

class FileEditor : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        wm_ = new qortest::BackgroundProgram;
        if (!qortest::startOpenbox(*wm_)) {
            delete wm_;
            wm_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete wm_;
        wm_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(wm_, nullptr) << "openbox did not start";
        waits = 0;
        fileEditorSetSleepForTest(countWait);
        path_ = dir_.file("qorlog.txt");
    }
    void TearDown() override {
        if (GtkWidget* w = fileEditorWindow()) gtk_widget_destroy(w);
        qortest::gtkDrain();
        fileEditorSetSleepForTest(nullptr);
    }
    // Opens the window on the file and waits until it is on the screen.
    bool open(const std::string& bytes) {
        if (!qortest::writeFile(path_, bytes)) return false;
        RunLocalFileEditor(nullptr, path_.c_str());
        const bool shown = qortest::gtkWaitFor(editorShown, 10s);
        gdk_display_sync(gdk_display_get_default());  // the window's properties reach the server
        return shown;
    }
    unsigned long xid() { return qortest::xidOf(fileEditorWindow()); }
    // Types the xdotool keys into the text window once it has the focus, as a user
    // would, and waits until xdotool is done.
    void keys(const std::vector<std::string>& what) {
        GtkWidget* w = fileEditorWindow();
        gtk_window_present(GTK_WINDOW(w));
        ASSERT_TRUE(qortest::gtkWaitFor([w] { return gtk_window_is_active(GTK_WINDOW(w)); }, 10s));
        bool done = false;
        qortest::xdotoolAsync(what, &done);
        ASSERT_TRUE(qortest::gtkWaitFor([&] { return done; }, 60s));
    }
    static qortest::BackgroundProgram* wm_;
    TempDir dir_;
    std::string path_;
};
qortest::BackgroundProgram* FileEditor::wm_ = nullptr;

TEST_F(FileEditor, OpensWithTheFileAsPythonDecodesIt) {
    // Two- and three-byte characters; the larger size takes more than 20 reads of 254
    // bytes (5,080 bytes are 20 reads, 5,081 are 21).
    std::string utf8;
    while (utf8.size() < 5100) utf8 += "Zeile \xC3\xA4\xE2\x82\xAC\n";
    const std::string reads20 = utf8.substr(0, 5080 - 3) + "\xE2\x82\xAC";
    const std::string reads21 = reads20 + "\n";
    struct Row {
        const char* name;
        std::string bytes;
        int width, height;
    };
    const std::vector<Row> rows = {
        {"empty", "", 550, 300},
        {"5,080 bytes of UTF-8: 20 reads", reads20, 550, 300},
        {"5,081 bytes of UTF-8: 21 reads", reads21, 600, 500},
        {"two-byte character at byte 254", placed(253, "\xC3\xA9", 300), 550, 300},
        {"four-byte character at byte 251", placed(250, "\xF0\x9F\x98\x80", 300), 550, 300},
        {"four-byte character at byte 252", placed(251, "\xF0\x9F\x98\x80", 300), 550, 300},
        {"four-byte character at byte 253", placed(252, "\xF0\x9F\x98\x80", 300), 550, 300},
        {"four-byte character at byte 254", placed(253, "\xF0\x9F\x98\x80", 300), 550, 300},
        {"three-byte character at byte 253", placed(252, "\xE2\x82\xAC", 300), 550, 300},
        {"three-byte character at byte 254", placed(253, "\xE2\x82\xAC", 300), 550, 300},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(open(r.bytes));
        EXPECT_EQ(editorTitle(), "Text File Editor - qorlog.txt");
        EXPECT_EQ(qortest::windowSize(xid()), std::make_pair(r.width, r.height));
        const std::string decoded = pythonText(path_);
        EXPECT_NE(decoded, "<error>\n");
        EXPECT_TRUE(editorText() == decoded) << "the text differs from python's decoding";
        EXPECT_FALSE(gtk_widget_get_visible(named("btnSave")));
        EXPECT_FALSE(gtk_widget_get_visible(named("btnClose")));
        EXPECT_TRUE(gtk_widget_get_visible(named("btnSaveAs")));
        gtk_widget_destroy(fileEditorWindow());
        qortest::gtkDrain();
    }
}

TEST_F(FileEditor, RefusedFilesShowTheErrorAndLeaveNoWindow) {
    struct Row {
        const char* name;
        std::string bytes;
    };
    const std::vector<Row> rows = {
        {"0xFF in the first 250 bytes", placed(120, "\xFF", 400)},
        {"ends inside a character", std::string(300, 'a') + "\xE2\x82"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(qortest::writeFile(path_, r.bytes));
        qortest::DialogSteps steps({[](GtkWidget* box) { gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK); }});
        RunLocalFileEditor(nullptr, path_.c_str());  // returns once the warning is answered
        EXPECT_EQ(steps.texts(), (std::vector<std::string>{"Could not open file: " + path_ + "\nThe file is not textual."}));
        EXPECT_EQ(fileEditorWindow(), nullptr);
        EXPECT_FALSE(qortest::gtkWaitFor(editorShown, 200ms));
    }
}

TEST_F(FileEditor, EditingAndTheSaveQuestion) {
    const std::string original = "first line\nsecond line\n";
    // "_No": closed, the file as it was.
    ASSERT_TRUE(qortest::writeFile(dir_.file("copy"), original));
    ASSERT_TRUE(open(original));
    keys({"type", "--delay", "20", "X"});
    ASSERT_TRUE(qortest::gtkWaitFor([] { return editorTitle() == "Text File Editor - qorlog.txt*"; }, 10s))
        << editorTitle() << " text: " << editorText() << " focus: "
        << (gtk_window_get_focus(GTK_WINDOW(fileEditorWindow())) ? gtk_widget_get_name(gtk_window_get_focus(GTK_WINDOW(fileEditorWindow()))) : "none");
    {
        qortest::DialogSteps steps({[](GtkWidget* box) { qortest::keysWhenActive(box, {"key", "alt+n"}); }});
        keys({"key", "Escape"});
        EXPECT_TRUE(qortest::gtkWaitFor([] { return fileEditorWindow() == nullptr; }, 10s));
        EXPECT_EQ(steps.texts(), (std::vector<std::string>{"Do you want to save changes?"}));
    }
    EXPECT_EQ(qortest::runCommand("cmp -s " + shellQuote(path_) + " " + shellQuote(dir_.file("copy"))), 0);

    // "_Yes": the edited text written, then closed.
    ASSERT_TRUE(open(original));
    keys({"type", "--delay", "20", "Y"});
    ASSERT_TRUE(qortest::gtkWaitFor([] { return editorTitle().back() == '*'; }, 10s));
    const std::string edited = editorText();
    EXPECT_NE(edited, original);
    {
        qortest::DialogSteps steps({[](GtkWidget* box) { qortest::keysWhenActive(box, {"key", "alt+y"}); }});
        keys({"key", "Escape"});
        EXPECT_TRUE(qortest::gtkWaitFor([] { return fileEditorWindow() == nullptr; }, 10s));
    }
    EXPECT_EQ(pythonText(path_), edited);
    EXPECT_EQ(fileEditorData().response, DLG_RET_SAVE);
    EXPECT_EQ(bSysTrayIconAccept, 1);
}

TEST_F(FileEditor, AFailedSaveWarnsAfterTenTriesAndKeepsTheWindow) {
    ASSERT_TRUE(open("text\n"));
    // The file's place is taken by a folder: every open for writing fails.
    ASSERT_EQ(unlink(path_.c_str()), 0);
    ASSERT_EQ(mkdir(path_.c_str(), 0700), 0);
    keys({"type", "--delay", "20", "Z"});
    ASSERT_TRUE(qortest::gtkWaitFor([] { return editorTitle().back() == '*'; }, 10s));
    qortest::DialogSteps steps({[](GtkWidget* box) { qortest::keysWhenActive(box, {"key", "alt+y"}); },
                                [](GtkWidget* box) { gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK); }});
    keys({"key", "Escape"});
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return steps.texts().size() == 2; }, 10s));
    EXPECT_TRUE(qortest::gtkWaitFor(noDialogOpen, 10s));
    EXPECT_EQ(steps.texts()[1], "Could not open file: " + path_);
    EXPECT_EQ(waits, 9);  // ten tries, a wait between each two
    EXPECT_TRUE(editorShown());
}

// The chooser is pointed at the test's folder and the name is typed there: a whole
// path typed into the name entry would have GTK complete every folder on the way,
// /tmp among them with the folders of every test run on the machine, which under load
// takes seconds a key.  GTK changes the chooser's folder in the background, so the keys
// wait until it has; Return waits until the entry holds the typed name.
TEST_F(FileEditor, SaveAsWritesWhereTheChooserIsTold) {
    ASSERT_TRUE(open("log text\n"));
    const std::string folder = dir_.path(), name = "elsewhere.txt";
    qortest::DialogSteps steps(
        {[folder, name](GtkWidget* box) {
            GtkFileChooser* chooser = GTK_FILE_CHOOSER(box);
            gtk_file_chooser_set_current_folder(chooser, folder.c_str());
            auto inFolder = [chooser, folder] {
                gchar* now = gtk_file_chooser_get_current_folder(chooser);
                const bool there = now && folder == now;
                g_free(now);
                return there;
            };
            auto nameTyped = [box, name] {
                GtkWidget* entry = gtk_window_get_focus(GTK_WINDOW(box));
                return entry && GTK_IS_ENTRY(entry) && name == gtk_entry_get_text(GTK_ENTRY(entry));
            };
            qortest::keysWhenActive(box, {"key", "ctrl+a", "type", "--delay", "10", name},
                                    {"key", "--clearmodifiers", "Return"}, inFolder, nameTyped);
        }},
        60000);
    keys({"key", "alt+a"});
    EXPECT_TRUE(qortest::gtkWaitFor([] { return fileEditorWindow() == nullptr; }, 60s)) << steps.texts().size();
    EXPECT_EQ(qortest::readFile(dir_.file(name)), "log text\n");
    EXPECT_EQ(qortest::readFile(path_), "log text\n");
}

TEST_F(FileEditor, ScreenshotAndWindowClass) {
    ASSERT_TRUE(open("2026-12-17 06:00:01 session started\n2026-12-17 06:00:02 caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\n"));
    EXPECT_NE(shell("xprop -id " + std::to_string(xid()) + " WM_CLASS").find("\"qorc\", \"Quillo Dravel\""),
              std::string::npos);
    const std::string png = dir_.file("file_editor.png");
    ASSERT_TRUE(qortest::paintedScreenshot(fileEditorWindow(), png));
    EXPECT_EQ(qortest::imageSize(png), std::make_pair(550, 300));
}

}  // namespace
