// The GTK helpers: the file-name check in a temporary folder (with its warning and
// overwrite boxes answered), the browser launcher with shim programs first on PATH,
// the combo history, the pictures, the tray dock request under trayer, and keep-above
// under openbox.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "box_driver.h"
#include "engine/user_dirs.h"
#include "gui/gtk_helpers.h"
#include "gui/message_box.h"
#include "gui/title_macros.h"
#include "support/gtk/gtk_rig.h"
#include "support/test_util.h"
#include "wm_state_watch.h"

// Xlib's macros (None, Bool) last, after the test framework.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using qortest::WhenShown;

class GtkHelpersTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(qortest::GtkRig::instance(), nullptr); }
    void TearDown() override {
        g_free(dir_);
        g_free(path_);
        g_free(name_);
        dir_ = path_ = name_ = nullptr;
        qortest::gtkDrain();
    }
    char *dir_ = nullptr, *path_ = nullptr, *name_ = nullptr;
    static std::string s(const char* p) { return p ? p : "<null>"; }
};

// Every box shown while a check runs: its text; the overwrite question is answered
// by `overwrite` (first or third button), warnings with OK.
struct BoxAnswers {
    std::vector<std::string> texts;
    bool overwrite = true;
};
void answerBoxes(BoxAnswers* a, GtkWidget* box) {
    a->texts.push_back(qortest::boxText(box));
    if (GTK_IS_MESSAGE_DIALOG(box)) {
        gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
        return;
    }
    const char* key = a->overwrite ? "btnFirst" : "btnThird";
    gtk_button_clicked(GTK_BUTTON(g_object_get_data(G_OBJECT(box), key)));
}

TEST_F(GtkHelpersTest, ValidFilename) {
    qortest::TempDir tmp;
    const std::string d = tmp.path();
    ASSERT_TRUE(qortest::writeFile(d + "/exists.txt", "x"));
    struct Row {
        std::string path;
        bool mustExist;
        bool overwrite;
        gboolean want;
        std::string dir, full, name, box;
    } rows[] = {
        {d + "/new/", false, true, FALSE, "<null>", "<null>", "<null>",
         "The filename must contain at least one character."},
        {d + "/   ", false, true, FALSE, "<null>", "<null>", "<null>",
         "The filename must contain at least one character."},
        {d + "/...", false, true, FALSE, "<null>", "<null>", "<null>", "The filename must not consist of dots only."},
        {d + "/a:b", false, true, FALSE, "<null>", "<null>", "<null>", "You have entered an invalid file name."},
        {d + "/caf\xC3\xA9", false, true, FALSE, "<null>", "<null>", "<null>",
         "You have entered an invalid file name."},
        {d + "/" + std::string(129, 'n'), false, true, FALSE, "<null>", "<null>", "<null>",
         "The filename you entered is too long."},
        {d + "/  new name.txt  ", false, true, TRUE, d, d + "/new name.txt", "new name.txt", ""},
        {d + "/" + std::string(128, 'n'), false, true, TRUE, d, d + "/" + std::string(128, 'n'),
         std::string(128, 'n'), ""},
        {d + "/missing.txt", true, true, FALSE, d, "<null>", "<null>", "Could not open file: " + d + "/missing.txt"},
        {d + "/exists.txt", true, true, TRUE, d, d + "/exists.txt", "exists.txt", ""},
        {d + "/exists.txt", false, true, TRUE, d, d + "/exists.txt", "exists.txt",
         "The file \"" + d + "/exists.txt\" already exists.\nDo you wish to overwrite it?"},
        {d + "/exists.txt", false, false, FALSE, d, "<null>", "<null>",
         "The file \"" + d + "/exists.txt\" already exists.\nDo you wish to overwrite it?"},
        // A folder fills only the folder; a bare name only the name and path.
        {d, false, true, FALSE, d, "<null>", "<null>", ""},
        {"plain.txt", false, true, FALSE, "<null>", "plain.txt", "plain.txt", ""},
        {"", false, true, FALSE, "<null>", "<null>", "<null>", ""},
    };
    for (const Row& r : rows) {
        TearDown();
        BoxAnswers a;
        a.overwrite = r.overwrite;
        WhenShown w([&](GtkWidget* box) { answerBoxes(&a, box); });
        const gboolean got = GuiValidFilename(nullptr, r.path.c_str(), r.mustExist, &dir_, &path_, &name_);
        EXPECT_EQ(got, r.want) << r.path;
        EXPECT_EQ(s(dir_), r.dir) << r.path;
        EXPECT_EQ(s(path_), r.full) << r.path;
        EXPECT_EQ(s(name_), r.name) << r.path;
        EXPECT_EQ(a.texts, r.box.empty() ? std::vector<std::string>{} : std::vector<std::string>{r.box}) << r.path;
        if (!r.box.empty() && r.box.rfind("The file \"", 0) != 0) {
            EXPECT_EQ(s(pszLastError), r.box);
            EXPECT_EQ(nLastErrorTaken, 1);
        }
    }
    // A repeated call frees what it replaces (checked by the leak checker).
    EXPECT_TRUE(GuiValidFilename(nullptr, (d + "/one").c_str(), FALSE, &dir_, &path_, &name_));
    EXPECT_TRUE(GuiValidFilename(nullptr, (d + "/two").c_str(), FALSE, &dir_, &path_, &name_));
    EXPECT_EQ(s(name_), "two");
}

// Shims named like every browser the launcher tries, in a folder put first on PATH.
class BrowserTest : public GtkHelpersTest {
protected:
    void SetUp() override {
        GtkHelpersTest::SetUp();
        const char* p = getenv("PATH");
        savedPath_ = p ? p : "";
        setenv("PATH", (bin_.path() + ":/usr/bin:/bin").c_str(), 1);
        guiBrowserSetFinalPause(0);
        // A private temporary folder of the client, so that parallel runs do not share
        // the browser's error file.
        ASSERT_NE(getcwd(savedCwd_, sizeof savedCwd_), nullptr);
        const std::string work = root_.file("work"), tmp = root_.file("tmp");
        ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
        ASSERT_EQ(chmod(tmp.c_str(), 01777), 0);
        ASSERT_EQ(chdir(work.c_str()), 0);
        CONFIGsetTempRootForTest(tmp.c_str());
        const char* u = getenv("USER");
        hadUser_ = u != nullptr;
        savedUser_ = u ? u : "";
        setenv("USER", "tester", 1);
        testing::internal::CaptureStderr();
        const int ok = CONFIGinit("qorc");
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_NE(ok, 0) << err;
        ASSERT_EQ(std::string(CONFIGgetUserTempDir()).rfind(tmp, 0), 0u) << CONFIGgetUserTempDir();
    }
    void TearDown() override {
        CONFIGsetTempRootForTest(nullptr);
        if (hadUser_)
            setenv("USER", savedUser_.c_str(), 1);
        else
            unsetenv("USER");
        if (chdir(savedCwd_) != 0) ADD_FAILURE() << "chdir back";
        setenv("PATH", savedPath_.c_str(), 1);
        guiBrowserSetFinalPause(1000);
        GtkHelpersTest::TearDown();
    }
    // Each shim records its arguments one per line in <name>.args, then complains on
    // standard error when it is listed in `failing`.
    void shims(const std::vector<std::string>& failing) {
        for (const char* name : {"xdg-open", "x-www-browser", "chrome", "chromium", "firefox", "kfmclient"}) {
            bool fails = false;
            for (const std::string& f : failing) fails = fails || f == name;
            const std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                       bin_.file(std::string(name) + ".args") + "'\n" +
                                       (fails ? "echo 'cannot open display' >&2\nexit 1\n" : "exit 0\n");
            const std::string path = bin_.file(name);
            ASSERT_TRUE(qortest::writeFile(path, script));
            ASSERT_EQ(chmod(path.c_str(), 0755), 0);
            unlink(bin_.file(std::string(name) + ".args").c_str());
        }
    }
    std::string args(const char* name) {
        const std::string p = bin_.file(std::string(name) + ".args");
        return access(p.c_str(), F_OK) == 0 ? qortest::readFile(p) : "<not run>";
    }
    qortest::TempDir bin_, root_;
    std::string savedPath_, savedUser_;
    bool hadUser_ = false;
    char savedCwd_[4096] = {};
};

TEST_F(BrowserTest, AddressIsOneArgument) {
    struct Row {
        const char* address;
        const char* want;
    } rows[] = {
        {"example.com/a b;rm -rf x 'q' \"d\" $(id)", "http://example.com/a b;rm -rf x 'q' \"d\" $(id)\n"},
        {"https://secure.example.com/?a=1&b=2", "https://secure.example.com/?a=1&b=2\n"},
        {"see http://inner.example.com", "see http://inner.example.com\n"},
        {"ftp://files.example.com", "http://ftp://files.example.com\n"},
    };
    for (const Row& r : rows) {
        shims({});
        GuiShowBrowser(nullptr, r.address);
        EXPECT_EQ(args("xdg-open"), r.want) << r.address;
        EXPECT_EQ(args("x-www-browser"), "<not run>");
    }
}

TEST_F(BrowserTest, NextBrowserAfterAComplaint) {
    shims({"xdg-open", "x-www-browser", "chrome"});
    GuiShowBrowser(nullptr, "example.com");
    EXPECT_EQ(args("xdg-open"), "http://example.com\n");
    EXPECT_EQ(args("chrome"), "http://example.com\n");
    EXPECT_EQ(args("chromium"), "http://example.com\n");
    EXPECT_EQ(args("firefox"), "<not run>");
    // The fixed argument of an entry comes before the address.
    shims({"xdg-open", "x-www-browser", "chrome", "chromium", "firefox"});
    GuiShowBrowser(nullptr, "example.com");
    EXPECT_EQ(args("kfmclient"), "exec\nhttp://example.com\n");
}

TEST_F(BrowserTest, NoBrowserStarts) {
    shims({"xdg-open", "x-www-browser", "chrome", "chromium", "firefox", "kfmclient"});
    BoxAnswers a;
    WhenShown w([&](GtkWidget* box) { answerBoxes(&a, box); });
    GuiShowBrowser(nullptr, "example.com");
    EXPECT_EQ(a.texts, std::vector<std::string>{"Browser is not found"});
    EXPECT_EQ(args("kfmclient"), "exec\nhttp://example.com\n");
}

TEST_F(GtkHelpersTest, RaiseItemToComboTop) {
    GtkListStore* store = gtk_list_store_new(1, G_TYPE_STRING);
    for (const char* t : {"alpha", "Beta.Example.com", "gamma"}) gtk_list_store_insert_with_values(store, nullptr, -1, 0, t, -1);
    GtkWidget* combo = gtk_combo_box_new_with_model(GTK_TREE_MODEL(store));
    g_object_ref_sink(combo);
    auto rows = [&] {
        std::vector<std::string> out;
        GtkTreeIter it;
        for (gboolean ok = gtk_tree_model_get_iter_first(GTK_TREE_MODEL(store), &it); ok;
             ok = gtk_tree_model_iter_next(GTK_TREE_MODEL(store), &it)) {
            gchar* t = nullptr;
            gtk_tree_model_get(GTK_TREE_MODEL(store), &it, 0, &t, -1);
            out.push_back(t);
            g_free(t);
        }
        return out;
    };
    GTKraiseItemToComboTop(GTK_COMBO_BOX(combo), "beta.example.COM");
    EXPECT_EQ(rows(), (std::vector<std::string>{"beta.example.COM", "alpha", "gamma"}));
    GTKraiseItemToComboTop(GTK_COMBO_BOX(combo), "delta");
    EXPECT_EQ(rows(), (std::vector<std::string>{"delta", "beta.example.COM", "alpha", "gamma"}));
    g_object_unref(combo);
    g_object_unref(store);
}

TEST_F(GtkHelpersTest, PicturesAndSearchFolders) {
    struct {
        GdkPixbuf* (*load)();
        int w, h;
        bool alpha;
    } rows[] = {{guiBannerPixbuf, 800, 48, false}, {guiHelpPixbuf, 20, 20, true}, {guiAppIconPixbuf, 128, 128, true}};
    for (const auto& r : rows) {
        GdkPixbuf* p = r.load();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(gdk_pixbuf_get_width(p), r.w);
        EXPECT_EQ(gdk_pixbuf_get_height(p), r.h);
        EXPECT_EQ(gdk_pixbuf_get_has_alpha(p), r.alpha);
        g_object_unref(p);
    }
    // The later folder is searched first.
    qortest::TempDir a, b;
    GdkPixbuf* icon = guiHelpPixbuf();
    ASSERT_TRUE(gdk_pixbuf_save(icon, a.file("pic.png").c_str(), "png", nullptr, nullptr));
    GdkPixbuf* big = guiAppIconPixbuf();
    ASSERT_TRUE(gdk_pixbuf_save(big, b.file("pic.png").c_str(), "png", nullptr, nullptr));
    g_object_unref(icon);
    g_object_unref(big);
    add_pixmap_directory(a.path().c_str());
    add_pixmap_directory(b.path().c_str());
    GtkWidget* img = create_pixmap("pic.png");
    g_object_ref_sink(img);
    ASSERT_EQ(gtk_image_get_storage_type(GTK_IMAGE(img)), GTK_IMAGE_PIXBUF);
    EXPECT_EQ(gdk_pixbuf_get_width(gtk_image_get_pixbuf(GTK_IMAGE(img))), 128);
    g_object_unref(img);
    for (const char* missing : {"", "nothing.png"}) {
        GtkWidget* empty = create_pixmap(missing);
        g_object_ref_sink(empty);
        EXPECT_EQ(gtk_image_get_storage_type(GTK_IMAGE(empty)), GTK_IMAGE_EMPTY) << missing;
        g_object_unref(empty);
    }
    pixmapDirectoriesClear();

    // The banner row: the help button only with a topic.
    GtkAccelGroup* accel = gtk_accel_group_new();
    GtkWidget* with = GTKCreateLogoWithHBOX(450, 5, "topic", accel);
    GtkWidget* without = GTKCreateLogoWithHBOX(450, 5, nullptr, nullptr);
    g_object_ref_sink(with);
    g_object_ref_sink(without);
    EXPECT_NE(g_object_get_data(G_OBJECT(with), "btnHelp"), nullptr);
    EXPECT_EQ(g_object_get_data(G_OBJECT(without), "btnHelp"), nullptr);
    g_object_unref(with);
    g_object_unref(without);
    g_object_unref(accel);
}

// The dock request names a plain window of our own; trayer takes it in.
// Every picture the GUI names comes from the compiled-in bundle: with no search
// folder at all (an installed program run from any folder) each one loads at the
// size of its file in images/, and a style sheet reaches it by its resource address.
TEST_F(GtkHelpersTest, EveryPictureOfTheGuiIsInTheBundle) {
    pixmapDirectoriesClear();
    GDir* dir = g_dir_open((std::string(QOR_SOURCE_DIR) + "/images").c_str(), 0, nullptr);
    ASSERT_NE(dir, nullptr);
    int pictures = 0;
    while (const char* name = g_dir_read_name(dir)) {
        if (!g_str_has_suffix(name, ".png")) continue;
        SCOPED_TRACE(name);
        pictures++;
        const std::string file = std::string(QOR_SOURCE_DIR) + "/images/" + name;
        GdkPixbuf* want = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
        ASSERT_NE(want, nullptr);
        GtkWidget* img = create_pixmap(("images/" + std::string(name)).c_str());
        g_object_ref_sink(img);
        ASSERT_EQ(gtk_image_get_storage_type(GTK_IMAGE(img)), GTK_IMAGE_PIXBUF);
        GdkPixbuf* got = gtk_image_get_pixbuf(GTK_IMAGE(img));
        EXPECT_EQ(gdk_pixbuf_get_width(got), gdk_pixbuf_get_width(want));
        EXPECT_EQ(gdk_pixbuf_get_height(got), gdk_pixbuf_get_height(want));
        g_object_unref(img);
        g_object_unref(want);
        gchar* url = pixmap_css_url(("images/" + std::string(name)).c_str());
        EXPECT_STREQ(url, ("resource:///com/quillo/qorc/" + std::string(name)).c_str());
        g_free(url);
    }
    g_dir_close(dir);
    EXPECT_GT(pictures, 0);
}

TEST_F(GtkHelpersTest, TrayDocksOurWindow) {
    qortest::BackgroundProgram tray;
    ASSERT_TRUE(qortest::startTrayer(tray));
    GtkWidget* main = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_realize(main);
    Display* dpy = GDK_WINDOW_XDISPLAY(gtk_widget_get_window(main));
    const Window icon = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 22, 22, 0, 0, 0xFF0000);
    XSync(dpy, False);
    guiTrayDockRequest(main, icon);
    auto parentOf = [&] {
        std::string out;
        qortest::runCommand("xwininfo -children -id " + std::to_string(icon), &out);
        const size_t at = out.find("Parent window id: ");
        return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
    };
    EXPECT_TRUE(qortest::gtkWaitFor([&] { return parentOf().find("(the root window)") == std::string::npos &&
                                                 !parentOf().empty(); },
                                    std::chrono::seconds(30)))
        << parentOf();
    std::string tree;
    qortest::runCommand("xwininfo -root -tree", &tree);
    char hex[32];
    snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(icon));
    EXPECT_NE(tree.find(hex), std::string::npos);
    XDestroyWindow(dpy, icon);
    XSync(dpy, False);
    gtk_widget_destroy(main);
    tray.stop();
}

// A tray that destroys its socket destroys our icon window with it, and GTK's embedding
// then changes a property of a window that is gone.  That error can arrive while GDK
// holds a trap of its own for another request, when GDK's handler ends the program:
// a BadWindow on a window of our own range is dropped before any handler, while a
// trap over another client's missing window still sees its error.
TEST_F(GtkHelpersTest, OwnWindowGoneUnderATrapEndsNothing) {
    guiTolerateTrayErrors();
    GdkDisplay* gd = gdk_display_get_default();
    Display* dpy = GDK_DISPLAY_XDISPLAY(gd);
    const Window own = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 22, 22, 0, 0, 0);
    XDestroyWindow(dpy, own);
    const unsigned char info[] = "x";
    XChangeProperty(dpy, own, XA_WM_NAME, XA_STRING, 8, PropModeReplace, info, 1);  // untrapped
    gdk_x11_display_error_trap_push(gd);
    XSync(dpy, False);  // the error above is read here, under the trap
    EXPECT_EQ(gdk_x11_display_error_trap_pop(gd), 0);
    // The last client's range: no window there.
    const Window foreign = 0x1fe00001;
    gdk_x11_display_error_trap_push(gd);
    XChangeProperty(dpy, foreign, XA_WM_NAME, XA_STRING, 8, PropModeReplace, info, 1);
    XSync(dpy, False);
    EXPECT_EQ(gdk_x11_display_error_trap_pop(gd), BadWindow);
}

// Keep-above in both forms.  The proxy build's own _NET_WM_STATE requests reach the
// root window with a zero source indication (the toolkit's carry 1), in the order
// asked for; otherwise the toolkit asks.  openbox's _NET_WM_STATE on the window shows
// that each took effect.
TEST_F(GtkHelpersTest, KeepAboveThroughOwnRequestsOrTheToolkit) {
    qortest::WmStateWatch watch(qortest::GtkRig::instance()->display());
    ASSERT_TRUE(watch.ok());
    const xcb_atom_t state = watch.state, above = watch.above, below = watch.below;
    const xcb_atom_t extents = watch.atom("_NET_FRAME_EXTENTS");
    // The window is mapped first and openbox takes it in as it starts: a map request
    // made while openbox is still starting can go unanswered.
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 120, 80);
    gtk_widget_show(window);
    GdkWindow* gw = gtk_widget_get_window(window);
    const xcb_window_t xid = static_cast<xcb_window_t>(qortest::xidOf(window));
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return watch.viewable(xid); }, std::chrono::seconds(30)));
    qortest::BackgroundProgram wm;
    ASSERT_TRUE(qortest::startOpenbox(wm)) << wm.log();
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return watch.holds(xid, extents, 0); }, std::chrono::seconds(30)));

    struct Row {
        const char* name;
        int proxy, on;
        qortest::WmStateWatch::Requests ours;  // the proxy build's requests, in order
        bool above;                            // openbox's state afterwards
    } rows[] = {
        {"proxy build, on", 1, 1, {{0, below}, {1, above}}, true},
        {"proxy build, off", 1, 0, {{0, above}}, false},
        {"toolkit, on", 0, 1, {}, true},
        {"toolkit, off", 0, 0, {}, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        watch.collect(xid);
        watch.ours.clear();
        watch.toolkit.clear();
        guiProxyBuild = r.proxy;
        GDKwindowSetKeepAbove(gw, r.on);
        EXPECT_TRUE(qortest::gtkWaitFor(
            [&] {
                watch.collect(xid);
                return watch.ours.size() >= r.ours.size() && (r.proxy || !watch.toolkit.empty()) &&
                       watch.holds(xid, state, above) == r.above;
            },
            std::chrono::seconds(30)));
        EXPECT_EQ(watch.ours, r.ours);
        EXPECT_EQ(watch.toolkit.empty(), r.proxy != 0);
    }
    guiProxyBuild = 0;

    // A window that is gone is left alone.
    GDKwindowSetKeepAbove(nullptr, 1);
    gtk_widget_destroy(window);
    wm.stop();
}

}  // namespace
