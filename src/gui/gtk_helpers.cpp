/*
 * Supplies the GUI with shared GTK, GDK and X11 helpers: checking file names, finding pictures,
 * opening help in a browser, building and placing widgets, and talking to the window manager and
 * the notification area. Picture lookups try the compiled-in resource bundle, which is registered
 * on first use, and create_pixmap, find_pixmap_file and pixmap_css_url share one list of extra
 * directories. Help runs from the button made by GTKCreateLogoWithHBOX through on_Help to
 * GuiShowBrowser, which blocks its caller while it tries one program after another. The X11
 * helpers return quietly when the window is not realized or the display is not X11.
 * guiTolerateTrayErrors needs an open default display, because it wraps the error handler
 * installed at that time.
 */
#include "gui/gtk_helpers.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/cfg_lookup.h"
#include "engine/cmdline.h"
#include "engine/msg_texts.h"
#include "engine/user_dirs.h"
#include "foundation/log.h"
#include "foundation/utils.h"
#include "gui/gui_state.h"
#include "gui/message_box.h"
#include "gui/title_macros.h"

// Generated from images/gui.gresource.xml at the top of the tree.
extern "C" void qor_gui_register_resource(void);

extern char** environ;

// Text of the last refused file name, owned here and released with g_free. It is replaced on the
// next refusal, so a pointer kept across calls goes stale.
char* pszLastError = nullptr;
int nLastErrorTaken = 0;

namespace {

const char* tr(const char* s) { return MsgTranslate(s); }

// ---- File names -------------------------------------------------------------------------

void replace(char** slot, const std::string& value) {
    // A caller that does not want this result passes a null slot. Otherwise the slot must hold
    // null or a GLib-allocated string, because the old text is freed before the copy goes in.
    if (!slot) return;
    g_free(*slot);
    *slot = g_strdup(value.c_str());
}

// Plain ASCII only: the bytes of a UTF-8 letter such as é are above 127 and match none of the
// ranges, so such a name is refused.
bool validNameChar(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
           c == '.' || c == '_';
}

// Records the text, shows it as a warning and returns FALSE, so that a check in GuiValidFilename
// can report and leave in one statement.
gboolean refuse(GtkWidget* parent, const std::string& text) {
    g_free(pszLastError);
    pszLastError = g_strdup(text.c_str());
    nLastErrorTaken = 1;
    showMessage(parent, GTK_MESSAGE_WARNING, POPUP_PARENT, pszLastError);
    return FALSE;
}

// ---- Pictures ---------------------------------------------------------------------------

GList* pixmaps_directories = nullptr;

// Must run before a bundle lookup, so both lookup functions call it first. The once-guard keeps
// the bundle from being registered twice, even with calls from several threads.
void registerPictures() {
    static gsize once = 0;
    if (g_once_init_enter(&once)) {
        qor_gui_register_resource();
        g_once_init_leave(&once, 1);
    }
}

// The bundle's path of a picture named as the GUI names it ("images/x.png" or
// "x.png"), or "" when the bundle has no such picture.
std::string resourcePath(const char* filename) {
    registerPictures();
    const char* slash = strrchr(filename, '/');
    // The directory part is dropped, so "images/x.png" and "x.png" lead to the same bundle entry.
    const std::string path = std::string("/com/quillo/qorc/") + (slash ? slash + 1 : filename);
    return g_resources_get_info(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, nullptr, nullptr)
               ? path
               : std::string();
}

// Returns a new reference that the caller must drop, or null when the picture is missing or cannot
// be decoded. Unlike resourcePath it uses the name whole, directory part included.
GdkPixbuf* resourcePixbuf(const char* name) {
    registerPictures();
    const std::string path = std::string("/com/quillo/qorc/") + name;
    return gdk_pixbuf_new_from_resource(path.c_str(), nullptr);
}

// ---- Browser ----------------------------------------------------------------------------

const char* const szBrowser[] = {"xdg-open ", "x-www-browser ", "chrome ", "chromium ", "firefox ", "kfmclient exec "};
// Ends in a question mark because on_Help appends the topic directly behind it as the query.
const char szHelpTopic[] = "/help/dashboard/jsframe.htm?";
const char szDefaultChapter[] = "client-home-page";
// Wait at the end of GuiShowBrowser; zero or a negative value skips it.
int finalPauseMs = 1000;

// A missing file gives -1 and an empty one 0. browserFailed tests for more than 0, so both mean
// that nothing was written.
long fileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

void freeTopic(gpointer topic, GClosure*) { g_free(topic); }

// GLib has already collected the exit status when it calls this; having the watch is what keeps
// the ended browser from staying a zombie.
void reap(GPid pid, gint, gpointer) { g_spawn_close_pid(pid); }

// Starts one entry (a program and its fixed arguments, then the address as one more
// argument; no shell) with standard output discarded and standard error into errFile.
// The pid, or -1 when the program could not be started.
pid_t startBrowser(const char* entry, const std::string& address, const std::string& errFile) {
    // "kfmclient exec " splits into "kfmclient", "exec" and an empty word, which is skipped so
    // that it does not become an argument. argv points into these words, so they are freed only
    // after the spawn.
    gchar** words = g_strsplit(entry, " ", -1);
    std::vector<char*> argv;
    for (gchar** w = words; *w; w++)
        if (**w) argv.push_back(*w);
    argv.push_back(const_cast<char*>(address.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    // The error file is the sole sign of failure that browserFailed looks at, so it starts empty;
    // mode 0600 keeps it to the user.
    posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    // posix_spawnp searches PATH and returns an error number instead of setting errno. The pid is
    // put back to -1 on error, since its content is then unspecified.
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    g_strfreev(words);
    return pid;
}

// True when the started browser complained: it wrote to its standard error within
// about two seconds (or could not be started at all).
bool browserFailed(pid_t pid, const std::string& errFile) {
    if (pid < 0) return true;
    bool exited = false;
    // Ten looks 200 ms apart. A browser that starts quietly and keeps running costs the full two
    // seconds, while one that writes an error or ends is noticed at the next look.
    for (int i = 0; i < 10; i++) {
        if (fileSize(errFile) > 0) break;
        int status = 0;
        if (!exited && waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            break;  // its standard error is complete
        }
        g_usleep(200 * 1000);
    }
    // A child already collected by waitpid must not be watched as well, because its pid no longer
    // belongs to this process. A browser that complained but still runs gets the watch too.
    if (!exited) g_child_watch_add(pid, reap, nullptr);  // reaped when it ends
    // The exit status plays no part: a program that ended without writing anything counts as
    // started.
    return fileSize(errFile) > 0;
}

}  // namespace

// Checks a typed path and splits it into directory, full path and name; TRUE means that all checks
// passed and the non-null slots are filled. FALSE does not mean the slots are untouched: a path
// that is a directory sets pszFileDir, a path without a slash sets the other two, and a refusal
// over the file's existence comes after pszFileDir was replaced.
gboolean GuiValidFilename(GtkWidget* parent, const char* filepath, gboolean bMustExist, char** pszFileDir,
                          char** pszFilePath, char** pszFilename) {
    if (!filepath || !*filepath) return FALSE;
    if (g_file_test(filepath, G_FILE_TEST_IS_DIR)) {
        replace(pszFileDir, filepath);
        return FALSE;
    }
    const char* slash = strrchr(filepath, '/');
    if (!slash) {
        replace(pszFilePath, filepath);
        replace(pszFilename, filepath);
        return FALSE;
    }
    // Blanks around the name are cut and the path is rebuilt from the result. For "/tmp/ a.txt "
    // the first kept index is 1 and the last is 5, so 5 characters remain and the full path
    // becomes "/tmp/a.txt".
    std::string name = slash + 1;
    const size_t b = name.find_first_not_of(" \t\n\r\f\v");
    name = b == std::string::npos ? std::string() : name.substr(b, name.find_last_not_of(" \t\n\r\f\v") - b + 1);
    if (name.empty()) return refuse(parent, tr("The filename must contain at least one character."));
    // The limit counts bytes: 128 pass, 129 are refused.
    if (name.size() > 128) return refuse(parent, tr("The filename you entered is too long."));
    // Catches "." and ".." as well as longer runs, which the character check below would let
    // through because a dot is valid there.
    if (name.find_first_not_of('.') == std::string::npos)
        return refuse(parent, tr("The filename must not consist of dots only."));
    for (unsigned char c : name)
        if (!validNameChar(c)) return refuse(parent, tr("You have entered an invalid file name."));

    // The slash itself is left out. For "/a.txt" the directory is therefore empty, and adding "/"
    // and the name gives "/a.txt" again.
    const std::string dir(filepath, slash - filepath);
    replace(pszFileDir, dir);
    const std::string full = dir + "/" + name;
    const bool exists = g_file_test(full.c_str(), G_FILE_TEST_EXISTS);
    if (bMustExist && !exists) return refuse(parent, std::string(tr(MESGWarnFileCannotOpen)) + full);
    // An existing file is left to GuiIsOverwrite to decide. On a no the path and name slots keep
    // their old values, though the directory slot is already new.
    if (!bMustExist && exists && !GuiIsOverwrite(parent, full.c_str())) return FALSE;
    replace(pszFilePath, full);
    replace(pszFilename, name);
    return TRUE;
}

// Prepending makes the directory added last the first one searched. The list owns its copy of the
// string.
void add_pixmap_directory(const char* directory) {
    if (directory) pixmaps_directories = g_list_prepend(pixmaps_directories, g_strdup(directory));
}

void pixmapDirectoriesClear() {
    g_list_free_full(pixmaps_directories, g_free);
    pixmaps_directories = nullptr;
}

// Looks in the bundle first, then in the added directories, and falls back to an empty image, so
// callers can pack the result without a null check.
GtkWidget* create_pixmap(const char* filename) {
    if (!filename || !*filename) return gtk_image_new();
    if (const std::string res = resourcePath(filename); !res.empty()) return gtk_image_new_from_resource(res.c_str());
    for (GList* l = pixmaps_directories; l; l = l->next) {
        // Here the name keeps its directory part: "images/x.png" below "/opt/p" is looked for as
        // "/opt/p/images/x.png", although the bundle lookup uses "x.png".
        gchar* path = g_strconcat(static_cast<const char*>(l->data), "/", filename, nullptr);
        if (g_file_test(path, G_FILE_TEST_EXISTS)) {
            GtkWidget* img = gtk_image_new_from_file(path);
            g_free(path);
            return img;
        }
        g_free(path);
    }
    g_warning("%s", MsgFormat(tr("Couldn't find pixmap file: %s"), {filename}).c_str());
    return gtk_image_new();
}

// Searches just the added directories, not the bundle. The caller frees the returned path with
// g_free; null means not found.
gchar* find_pixmap_file(const char* filename) {
    if (!filename || !*filename) return nullptr;
    for (GList* l = pixmaps_directories; l; l = l->next) {
        gchar* path = g_strconcat(static_cast<const char*>(l->data), "/", filename, nullptr);
        if (g_file_test(path, G_FILE_TEST_EXISTS)) return path;
        g_free(path);
    }
    return nullptr;
}

gchar* pixmap_css_url(const char* filename) {
    if (!filename || !*filename) return nullptr;
    if (const std::string res = resourcePath(filename); !res.empty()) return g_strconcat("resource://", res.c_str(), nullptr);
    return find_pixmap_file(filename);
}

// These three return a new reference or null, so callers test the result and unref it.
GdkPixbuf* guiBannerPixbuf() { return resourcePixbuf("banner.png"); }
GdkPixbuf* guiHelpPixbuf() { return resourcePixbuf("help.png"); }
GdkPixbuf* guiAppIconPixbuf() { return resourcePixbuf("icon.png"); }
// Puts icon and name into one column, so both sit under a single header and sorting goes by the
// name. The model must hold a GdkPixbuf in iconColumn and text in nameColumn, and must be sortable
// for header clicks to work. The renderer handed back belongs to the column.
GtkTreeViewColumn* GTKappendIconNameColumn(GtkTreeView* view, const char* title, int iconColumn, int nameColumn,
                                           GtkCellRenderer** nameRenderer) {
    GtkTreeViewColumn* col = gtk_tree_view_column_new();
    gtk_tree_view_column_set_title(col, title);
    GtkCellRenderer* icon = gtk_cell_renderer_pixbuf_new();
    gtk_tree_view_column_pack_start(col, icon, FALSE);
    gtk_tree_view_column_add_attribute(col, icon, "pixbuf", iconColumn);
    GtkCellRenderer* text = gtk_cell_renderer_text_new();
    gtk_tree_view_column_pack_start(col, text, TRUE);
    gtk_tree_view_column_add_attribute(col, text, "text", nameColumn);
    gtk_tree_view_column_set_sort_column_id(col, nameColumn);
    gtk_tree_view_column_set_resizable(col, TRUE);
    gtk_tree_view_append_column(view, col);
    if (nameRenderer) *nameRenderer = text;
    return col;
}

GdkPixbuf* guiPicturePixbuf(const char* name) { return name && *name ? resourcePixbuf(name) : nullptr; }

// Builds a 48 pixel high white strip with the banner at its left and, when a topic is given and
// "ShowClientHelpMenu" is not 0, a help button at the right end that F1 also presses.
GtkWidget* GTKCreateLogoWithHBOX(int width, int spacing, const char* helpTopic, GtkAccelGroup* accelGroup) {
    GtkWidget* hbox = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, spacing);
    // gdk_pixbuf_new rejects a width below 1.
    if (width < 1) width = 1;
    GdkPixbuf* banner = guiBannerPixbuf();
    GdkPixbuf* row = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, 48);
    if (row) {
        gdk_pixbuf_fill(row, 0xFFFFFFFFu);
        if (banner) {
            // Crops rather than shrinks. With a width of 600 and a banner 400 wide, 400 pixels are
            // copied and the other 200 stay white; with a width of 300 the banner loses its right
            // 100.
            const int w = std::min(width, gdk_pixbuf_get_width(banner));
            const int h = std::min(48, gdk_pixbuf_get_height(banner));
            gdk_pixbuf_scale(banner, row, 0, 0, w, h, 0, 0, 1, 1, GDK_INTERP_NEAREST);
        }
        gtk_box_pack_start(GTK_BOX(hbox), gtk_image_new_from_pixbuf(row), FALSE, FALSE, 0);
        // The image widget holds its own reference, so the one from creation is dropped here.
        g_object_unref(row);
    }
    if (banner) g_object_unref(banner);

    const GuiCfgTree cfg = guiCfgRoot();
    if (helpTopic && CfgGetInt(cfg.get(), "ShowClientHelpMenu", 1)) {
        GtkWidget* button = gtk_button_new();
        GdkPixbuf* help = guiHelpPixbuf();
        GtkWidget* img = help ? gtk_image_new_from_pixbuf(help) : gtk_image_new();
        if (help) g_object_unref(help);
        gtk_widget_set_halign(img, GTK_ALIGN_CENTER);
        gtk_widget_set_valign(img, GTK_ALIGN_CENTER);
        gtk_container_add(GTK_CONTAINER(button), img);
        gtk_box_pack_end(GTK_BOX(hbox), button, FALSE, FALSE, 0);
        if (accelGroup)
            gtk_widget_add_accelerator(button, "clicked", accelGroup, GDK_KEY_F1, static_cast<GdkModifierType>(0),
                                       static_cast<GtkAccelFlags>(0));
        // The topic text is kept with the button for as long as it lives.
        g_signal_connect_data(button, "clicked", G_CALLBACK(on_Help), g_strdup(helpTopic),
                              freeTopic, static_cast<GConnectFlags>(0));
        // A borrowed pointer, stored without a reference: it lets the caller find the button and
        // is valid as long as the button lives.
        g_object_set_data(G_OBJECT(hbox), "btnHelp", button);
    }
    gtk_widget_show_all(hbox);
    return hbox;
}

// Opens the help page at a topic, or at the default chapter when the topic is null. The base comes
// from QORgetHelp, with QORgetDashboard as the fallback when that is null or empty.
void on_Help(GtkWidget* widget, const char* helpTopic) {
    GtkWidget* parent = widget ? gtk_widget_get_ancestor(widget, GTK_TYPE_WINDOW) : nullptr;
    const char* base = QORgetHelp();
    if (!base || !*base) base = QORgetDashboard();
    char* path = buildPath(2, base ? base : "", szHelpTopic);
    std::string address = path ? path : "";
    free(path);
    address += helpTopic ? helpTopic : szDefaultChapter;
    // The cut falls on the end of the address, so an overlong one loses part of its topic first.
    if (address.size() > 511) address.resize(511);
    GuiShowBrowser(parent, address.c_str());
}

void guiBrowserSetFinalPause(int milliseconds) { finalPauseMs = milliseconds; }

// Tries the programs in the order of szBrowser until one starts without complaint. The calling
// thread is held throughout, up to about two seconds for each program tried plus the final pause,
// and GTK events wait meanwhile.
void GuiShowBrowser(GtkWidget* parent, const char* address) {
    std::string url = address ? address : "";
    if (url.find("http://") == std::string::npos && url.find("https://") == std::string::npos)
        url = "http://" + url;
    if (url.size() > 8191) url.resize(8191);
    const char* tmp = CONFIGgetUserTempDir();
    // Before the user directories are set up, the system's temporary folder.
    char* errPath = buildPath(2, tmp && *tmp ? tmp : g_get_tmp_dir(), ".browser.error");
    const std::string errFile = errPath ? errPath : "";
    free(errPath);

    bool started = false;
    for (const char* entry : szBrowser) {
        debugPrintL(TRACE_RESOURCE, "Deleting disk file: \"%s\"\n", errFile.c_str());
        // Text left by the previous program must not count against this one. A previous program
        // that still runs keeps writing to its own removed file, not to the new one of the same
        // name.
        unlink(errFile.c_str());
        if (!browserFailed(startBrowser(entry, url, errFile), errFile)) {
            started = true;
            break;
        }
    }
    if (!started)
        guiMessage(parent, TRUE, POPUP_DEFAULT, tr("Browser is not found"), GTK_MESSAGE_WARNING, tr("_OK"), nullptr,
                   nullptr, FALSE);
    if (finalPauseMs > 0) g_usleep(static_cast<gulong>(finalPauseMs) * 1000);
}

// Needs a realized window, since an unrealized one has no GdkWindow and the call then does
// nothing. Xlib only reads the two strings, which is why the casts from const are acceptable.
void GTKwindowSetClassHint(GtkWidget* window, const char* name, const char* className) {
    GdkWindow* w = window ? gtk_widget_get_window(window) : nullptr;
    if (!w || !GDK_IS_X11_WINDOW(w)) return;
    XClassHint hint;
    hint.res_name = const_cast<char*>(name ? name : "");
    hint.res_class = const_cast<char*>(className ? className : "");
    XSetClassHint(GDK_WINDOW_XDISPLAY(w), GDK_WINDOW_XID(w), &hint);
    // Sent now: a modal dialog's own loop may not flush before others look at it.
    gdk_display_flush(gdk_window_get_display(w));
}

// Returns 1 when the move was requested and 0 when there is no window or usable screen. The size
// is that of the whole default screen, so with several monitors the centre may fall between two of
// them.
int GTKwindowMoveToCenter(GtkWidget* window) {
    if (!window || !GTK_IS_WINDOW(window)) return 0;
    GdkScreen* screen = gdk_screen_get_default();
    if (!screen) return 0;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const int sw = gdk_screen_get_width(screen), sh = gdk_screen_get_height(screen);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (sw < 1 || sh < 1) return 0;
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window), &w, &h);
    gtk_window_set_gravity(GTK_WINDOW(window), GDK_GRAVITY_STATIC);
    // On a 1920 by 1080 screen a 400 by 300 window goes to (760, 390). Static gravity makes this
    // the position of the content, not of the window manager's frame.
    gtk_window_move(GTK_WINDOW(window), (sw - w) / 2, (sh - h) / 2);
    return 1;
}

// Despite the name the inner box holds just the label. The alignment has scale 0, so the label
// stays centred at its natural size when the button grows beyond its 90 by 32 minimum.
GtkWidget* GTKcreateButtonWithIcon(const char* label) {
    GtkWidget* button = gtk_button_new();
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* align = gtk_alignment_new(0.5, 0.5, 0, 0);
    G_GNUC_END_IGNORE_DEPRECATIONS
    GtkWidget* hbox = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 3);
    GtkWidget* lbl = gtk_label_new_with_mnemonic(label ? label : "");
    // Lets the underlined letter of the label press the button.
    gtk_label_set_mnemonic_widget(GTK_LABEL(lbl), button);
    gtk_box_pack_start(GTK_BOX(hbox), lbl, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(align), hbox);
    gtk_container_add(GTK_CONTAINER(button), align);
    gtk_widget_set_size_request(button, 90, 32);
    return button;
}

// Moves an entry to the top or adds it there. With "Beta", "alpha" in the list, raising "ALPHA"
// leaves "ALPHA", "Beta": the match ignores ASCII case and the new spelling wins. The model must
// be a GtkListStore with text in column 0; other columns of the new row are not set.
void GTKraiseItemToComboTop(GtkComboBox* combo, const char* szItem) {
    if (!combo || !szItem) return;
    GtkListStore* store = GTK_LIST_STORE(gtk_combo_box_get_model(combo));
    if (!store) return;
    GtkTreeIter it;
    for (gboolean ok = gtk_tree_model_get_iter_first(GTK_TREE_MODEL(store), &it); ok;
         ok = gtk_tree_model_iter_next(GTK_TREE_MODEL(store), &it)) {
        gchar* text = nullptr;
        gtk_tree_model_get(GTK_TREE_MODEL(store), &it, 0, &text, -1);
        const bool same = text && g_ascii_strcasecmp(text, szItem) == 0;
        g_free(text);
        if (same) {
            // The loop must end here, because removing the row moves the iterator on to the next
            // row or makes it invalid.
            gtk_list_store_remove(store, &it);
            break;
        }
    }
    gtk_list_store_insert_with_values(store, nullptr, 0, 0, szItem, -1);
}

// Menu position callback that places the menu by the row under the cursor, which also works when
// the menu is opened from the keyboard. With the parent window at y 100, the view at 20, the cell
// at 48 and a height of 24, y is 100 + 20 + 48 + 48 = 216. Without a cursor row the cell stays
// zero and the menu opens near the view's top left corner.
void GTKpositionMenuTreeView(GtkMenu*, gint* x, gint* y, gboolean*, gpointer treeView) {
    GtkWidget* tv = static_cast<GtkWidget*>(treeView);
    if (!tv || !GTK_IS_TREE_VIEW(tv) || !x || !y) return;
    gint wx = 0, wy = 0;
    if (GdkWindow* pw = gtk_widget_get_parent_window(tv)) gdk_window_get_origin(pw, &wx, &wy);
    GtkAllocation a;
    gtk_widget_get_allocation(tv, &a);
    GtkTreePath* path = nullptr;
    gtk_tree_view_get_cursor(GTK_TREE_VIEW(tv), &path, nullptr);
    GdkRectangle cell = {0, 0, 0, 0};
    if (path) {
        gtk_tree_view_get_cell_area(GTK_TREE_VIEW(tv), path, nullptr, &cell);
        gtk_tree_path_free(path);
    }
    *x = wx + a.x + 17;
    *y = wy + a.y + cell.y + 2 * cell.height;
}

// The unused second parameter gives it the shape of a GFunc, so it can be passed to
// g_list_foreach.
void GtkTreePathFree(gpointer path, gpointer) {
    if (path) gtk_tree_path_free(static_cast<GtkTreePath*>(path));
}

// Asks the notification area to embed iconWindow; the widget serves just to reach the display and
// the server time, and must be realized. Nothing is sent when no tray owns the selection, which
// for screen 0 is "_NET_SYSTEM_TRAY_S0".
void guiTrayDockRequest(GtkWidget* widget, unsigned long iconWindow) {
    GdkWindow* gw = widget ? gtk_widget_get_window(widget) : nullptr;
    if (!gw || !GDK_IS_X11_WINDOW(gw)) return;
    Display* dpy = GDK_WINDOW_XDISPLAY(gw);
    // The request goes to the tray that owns the screen's tray selection.
    const std::string selName = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(dpy));
    const Window tray = XGetSelectionOwner(dpy, XInternAtom(dpy, selName.c_str(), False));
    if (tray == None) return;
    XEvent ev;
    memset(&ev, 0, sizeof ev);
    ev.xclient.type = ClientMessage;
    ev.xclient.window = tray;
    ev.xclient.message_type = XInternAtom(dpy, "_NET_SYSTEM_TRAY_OPCODE", False);
    ev.xclient.format = 32;
    // gdk_x11_get_server_time waits for a property event, so the widget's window must have
    // GDK_PROPERTY_CHANGE_MASK in its event mask or the call hangs. With guiProxyBuild set it is
    // not called and the time is 0.
    ev.xclient.data.l[0] = guiProxyBuild ? 0 : static_cast<long>(gdk_x11_get_server_time(gw));
    ev.xclient.data.l[1] = 0;  // dock request
    ev.xclient.data.l[2] = static_cast<long>(iconWindow);
    if (guiProxyBuild) {
        ev.xclient.send_event = True;
        XSendEvent(dpy, tray, False, NoEventMask, &ev);
        XSync(dpy, False);
        return;
    }
    GdkDisplay* gd = gdk_window_get_display(gw);
    // The tray's window may disappear between the lookup and the send. XSync makes the server's
    // answer arrive while the trap is still set, so a BadWindow ends there.
    gdk_x11_display_error_trap_push(gd);
    XSendEvent(dpy, tray, False, NoEventMask, &ev);
    XSync(dpy, False);
    gdk_x11_display_error_trap_pop_ignored(gd);
}

// Asks the window manager to change one state of the window: action 0 removes it, 1 adds it and 2
// toggles it.
void gtkSendNetWmState(long action, GdkWindow* window, GdkAtom state) {
    if (!window || !GDK_IS_X11_WINDOW(window)) return;
    GdkDisplay* gd = gdk_window_get_display(window);
    Display* dpy = GDK_DISPLAY_XDISPLAY(gd);
    XEvent ev;
    memset(&ev, 0, sizeof ev);
    ev.xclient.type = ClientMessage;
    ev.xclient.window = GDK_WINDOW_XID(window);
    ev.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(gd, "_NET_WM_STATE");
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = action;
    ev.xclient.data.l[1] = static_cast<long>(gdk_x11_atom_to_xatom_for_display(gd, state));
    // Sent to the root window with the substructure masks, because that is where the window
    // manager listens for such requests.
    XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureNotifyMask | SubstructureRedirectMask, &ev);
    XFlush(dpy);
}

void GDKwindowSetKeepAbove(GdkWindow* window, int on) {
    if (!window || !GDK_IS_WINDOW(window) || gdk_window_is_destroyed(window)) return;
    if (guiProxyBuild && GDK_IS_X11_WINDOW(window)) {
        // Above and below exclude each other, so below is removed before above is added.
        if (on) gtkSendNetWmState(0, window, gdk_atom_intern_static_string("_NET_WM_STATE_BELOW"));
        gtkSendNetWmState(on ? 1 : 0, window, gdk_atom_intern_static_string("_NET_WM_STATE_ABOVE"));
        return;
    }
    // Through the GTK window when one owns it, so that GTK's own record of the state
    // (which it applies when the window is mapped) follows.
    gpointer owner = nullptr;
    gdk_window_get_user_data(window, &owner);
    // A GtkWindow can own further GdkWindows. Unless this is its main one, setting the state
    // through GTK would act on a different window than the one passed in.
    if (owner && GTK_IS_WINDOW(owner) && gtk_widget_get_window(GTK_WIDGET(owner)) == window)
        gtk_window_set_keep_above(GTK_WINDOW(owner), on ? TRUE : FALSE);
    else
        gdk_window_set_keep_above(window, on ? TRUE : FALSE);
}

namespace {

XErrorHandler gdkErrorHandler = nullptr;

// A notification area swaps its socket windows as it likes, and destroying a socket
// destroys the icon window GTK has embedded in it: GTK's embedding then names a window
// that is gone, and GDK's own handler ends the program on such an untrapped error.  A
// BadWindow is logged to the debug trace and dropped; every other error goes to GDK's
// handler.  While GDK holds an error trap its own handler is installed in place of
// this one, so a trapped request still sees its error.
int trayTolerantErrorHandler(Display* dpy, XErrorEvent* e) {
    if (e->error_code == BadWindow) {
        _debug("X error BadWindow on 0x%lx (request %d) ignored\n", e->resourceid, int(e->request_code));
        return 0;
    }
    return gdkErrorHandler ? gdkErrorHandler(dpy, e) : 0;
}

}  // namespace

void guiTolerateTrayErrors() {
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return;
    static bool installed = false;
    // A second installation would save our own handler as gdkErrorHandler, and an error other than
    // BadWindow would then call itself without end. The flag is set after the X11 check, so a call
    // made too early does not use it up.
    if (installed) return;
    installed = true;
    gdkErrorHandler = XSetErrorHandler(trayTolerantErrorHandler);
    guiDropOwnBadWindowErrors(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()));
}

// Docks a status icon by its X window id, with the widget supplying the display as
// guiTrayDockRequest requires.
void send_message_to_system_tray(GtkWidget* widget, GtkStatusIcon* icon) {
    if (!icon) return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const guint32 xid = gtk_status_icon_get_x11_window_id(icon);
    G_GNUC_END_IGNORE_DEPRECATIONS
    guiTrayDockRequest(widget, xid);
}
