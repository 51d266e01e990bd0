/*
 * Runs a window with a local and a remote file list side by side and carries the user's commands
 * to the files of either side. Local work is done directly on the file system, remote work goes
 * out as notify requests, and populateList shows the remote entries gathered in filesList.
 * bActiveRemote tells which list the commands work on, so handlers set it before they read a
 * selection. Transfers run from a queue of names: a start function sends the item at iTransfer and
 * advances it, and updateDirList starts the next. This state is global, so there is one window at
 * a time, and on_destroy resets it.
 */
#include "dialogs/transfer_window.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gdk/gdkkeysyms.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "dialogs/file_transfer.h"
#include "dialogs/print_command.h"
#include "dialogs/transfer_paths.h"
#include "engine/cmdline.h"
#include "engine/msg_texts.h"
#include "engine/user_dirs.h"
#include "engine/user_settings.h"
#include "engine/xconfig.h"
#include "foundation/log.h"
#include "foundation/utils.h"
#include "gui/gtk_helpers.h"
#include "gui/gui_state.h"
#include "gui/main_wnd.h"
#include "gui/message_box.h"
#include "gui/title_macros.h"

// Owned text, replaced through setText. It outlives the window, so a reopened one starts where the
// last stood unless mainwnd::pszLocalDir names a folder.
char* currentLocalFileDir = nullptr;

namespace ftwin {
namespace {

const char* tr(const char* s) { return MsgTranslate(s); }

struct TransferFilesData {
    GtkWidget* pwParent;
    GtkWidget* treeview;
    GtkWidget* fileSelector;  // not used
};
// data is the remote side, dataLocal the local one. A null treeview means that no window exists,
// and the two populate functions then stop early.
TransferFilesData data{}, dataLocal{};

// ITEM_FILETIME is the date as shown, ITEM_FILETIME_N the seconds behind it, which the sorting
// uses. The order must match the types given to gtk_list_store_new in createFileList.
enum { ITEM_FILETYPE, ITEM_ICON, ITEM_FILENAME, ITEM_FILETIME, ITEM_FILESIZE, ITEM_FILETIME_N, NUM_PROPERTIES };

// Holds entries only between the reading of a folder and fillList, which frees them.
TransferFileList localFilesList = nullptr;
// bActiveRemote is 1 when commands work on the remote list, 0 for the local one. bDeleteButton
// keeps the transfer size limit out of a selection made for deleting. bRename must be 1 for an
// edited name to be taken over.
int bActiveRemote = 0, bDeleteButton = 0, bRename = 0, bPreview = 0;

GtkWidget *entryLocal, *entryRemote, *btnLocal, *btnRemote, *btnToRemote, *btnFromRemote, *scrListLocal, *scrList,
    *hbxProgress, *btnClose;
GtkCellRenderer *renderer_fname, *renderer_fname_local;
GtkTreeViewColumn *name_column, *name_column_local;
// The file menus serve a single file. The folder menus, which have no Print item, serve a folder
// or a selection of several rows.
GtkWidget *menuTransferFiles, *menuTransferLocalFiles, *menuTransferFolder, *menuTransferLocalFolder;
// The names ending in D are the items of the folder menus.
GtkWidget *mnuOpen, *mnuPrint, *mnuRename, *mnuDelete, *mnuOpenLocal, *mnuPrintLocal, *mnuRenameLocal,
    *mnuDeleteLocal, *mnuOpenD, *mnuRenameD, *mnuDeleteD, *mnuOpenLocalD, *mnuRenameLocalD, *mnuDeleteLocalD;

XconfigRef settings() { return XCONFIGget(); }
bool downloadEnabled() { return settings()->m_nEnableDownload != 0; }
bool uploadEnabled() { return settings()->m_nEnableUpload != 0; }
bool printingAllowed() { return settings()->m_nAllowPrinting != 0; }

void setText(char** slot, const char* text) {
    // The copy is made before the old text is freed, so text may be the slot's own text, and a
    // failed allocation keeps the old value. A null text is stored as an empty one.
    char* copy = strdup(text ? text : "");
    if (!copy) return;
    free(*slot);
    *slot = copy;
}

std::string joinPath(const char* dir, const char* name) {
    // buildPath returns memory that has to be freed here. A null folder or name counts as empty.
    char* p = buildPath(2, dir ? dir : "", name ? name : "");
    std::string s = p ? p : "";
    free(p);
    return s;
}

// ---- The queue --------------------------------------------------------------------------

void freeQueue() {
    // The loop is bounded by the null pointer at the end of pszSelected, which getSelectedFiles
    // provides by allocating one element more than it needs. nSelected and iTransfer are not
    // touched, so the start functions test pszSelected before they index it.
    if (pszSelected) {
        for (char** p = pszSelected; *p; ++p) free(*p);
        free(pszSelected);
    }
    free(fTypeSelected);
    pszSelected = nullptr;
    fTypeSelected = nullptr;
}

// ---- Icons --------------------------------------------------------------------------------

// A picture of the window: the user's own copy in the cache folder's "images/"
// first, by absolute path (the working folder is never changed), else the one
// compiled in.
GdkPixbuf* loadIcon(const char* name) {
    const char* cache = CONFIGgetUserCacheDir();
    if (cache && *cache) {
        // A slash is added only when the cache folder does not end in one: "/c" and "/c/" both
        // give "/c/images/" and the name. The caller owns the picture returned.
        const std::string own = std::string(cache) + (cache[strlen(cache) - 1] == '/' ? "" : "/") + "images/" + name;
        if (GdkPixbuf* p = gdk_pixbuf_new_from_file(own.c_str(), nullptr)) return p;
    }
    return guiPicturePixbuf(name);
}

GtkWidget* refreshButton(GtkWindow* window) {
    GtkWidget* b = gtk_button_new();
    // keepIcon must have put the picture on the window before this runs, which is why createWindow
    // loads the icons before it builds the path rows. Without it the button has only its tooltip.
    if (GdkPixbuf* p = static_cast<GdkPixbuf*>(g_object_get_data(G_OBJECT(window), "refresh")))
        gtk_button_set_image(GTK_BUTTON(b), gtk_image_new_from_pixbuf(p));
    gtk_widget_set_tooltip_text(b, tr("Refresh"));
    return b;
}

// ---- Drives -------------------------------------------------------------------------------

// The drive letter a drive name holds after its "(", or 0 (a name without one is
// skipped).
char driveLetter(const char* name) {
    // "Data (C:)" gives 'C'. A name that ends with "(" gives 0 like one without it.
    const char* open = name ? strchr(name, '(') : nullptr;
    return open && open[1] ? open[1] : 0;
}

// A remote path naming a drive must name one the server listed; false (with the log
// line) when it does not.
bool windowsDriveOk(const char* path) {
    // A path shorter than two characters, or without a colon in second place, names no drive and
    // passes. "/home/u" is therefore accepted even when the server listed drives.
    if (!path || strlen(path) < 2 || path[1] != ':') return true;
    char c = path[0];
    // A small letter becomes its capital for the comparison: 'c' is 99, less 32 is 67, 'C'. The
    // listed letters are compared as they stand.
    if (c > 'Z') c = static_cast<char>(c - 32);
    for (int i = 0; i < qorft_drivesCount; ++i)
        if (driveLetter(qorft_drivesList[i]) == c) return true;
    KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "Wrong Windows path: %s, drive %c: is not present.\n", path, c);
    return false;
}

bool isWindowsPath(const char* path) { return path && strlen(path) >= 2 && path[1] == ':'; }

// ---- Lists --------------------------------------------------------------------------------

GtkTreeView* activeView() { return GTK_TREE_VIEW(bActiveRemote ? data.treeview : dataLocal.treeview); }

bool isF(int t) { return t == keBinary || t == kePostScript || t == keText; }

// The number before the first blank of a size text; false without a blank.
bool sizeNumber(const char* text, unsigned long* n) {
    // "12 KB" gives 12. The empty text of a folder has no blank: it gives false and leaves *n
    // alone, so callers set it to 0 beforehand.
    if (!text || !strchr(text, ' ')) return false;
    *n = strtoul(text, nullptr, 10);
    return true;
}

int compareNames(const char* a, const char* b) {
    if (!a || !b) return (!a && !b) ? 0 : (!a ? -1 : 1);
    // The arguments are swapped on purpose. For "a" and "b" the result is positive, so a
    // descending sort shows the names from A to Z, in step with the folders, which compare greater
    // than files.
    return g_utf8_collate(b, a);
}

gint sort_iter_compare_func(GtkTreeModel* model, GtkTreeIter* a, GtkTreeIter* b, gpointer userdata) {
    // One function serves the three sortable columns, told apart by the id in userdata. A folder
    // against a file gives 1 and a file against a folder gives -1 in each of them, so a descending
    // sort puts the folders on top and an ascending one puts them below the files.
    const int id = GPOINTER_TO_INT(userdata);
    int ta = 0, tb = 0;
    gchar *na = nullptr, *nb = nullptr, *sa = nullptr, *sb = nullptr;
    guint ma = 0, mb = 0;
    // gtk_tree_model_get hands out copies of the strings, so both ways out of this function have
    // to free all four.
    gtk_tree_model_get(model, a, ITEM_FILETYPE, &ta, ITEM_FILENAME, &na, ITEM_FILESIZE, &sa, ITEM_FILETIME_N, &ma, -1);
    gtk_tree_model_get(model, b, ITEM_FILETYPE, &tb, ITEM_FILENAME, &nb, ITEM_FILESIZE, &sb, ITEM_FILETIME_N, &mb, -1);
    int r = 0;
    // ".." stays the first row whichever way the list is sorted.
    if (ta == keUp || tb == keUp) {
        gint column = 0;
        GtkSortType order = GTK_SORT_ASCENDING;
        gtk_tree_sortable_get_sort_column_id(GTK_TREE_SORTABLE(model), &column, &order);
        // GTK turns the result round for a descending sort. The sign follows the current order to
        // cancel that: in descending order ".." answers 1, which GTK turns into first place.
        const int first = order == GTK_SORT_ASCENDING ? -1 : 1;
        r = ta == tb ? 0 : (ta == keUp ? first : -first);
        g_free(na);
        g_free(nb);
        g_free(sa);
        g_free(sb);
        return r;
    }
    const bool aDir = ta == keDir, aF = isF(ta), bDir = tb == keDir, bF = isF(tb);
    switch (id) {
    case ITEM_FILENAME:
        if (aDir) r = bF ? 1 : (bDir ? compareNames(na, nb) : 0);
        else if (aF) r = bDir ? -1 : (bF ? compareNames(na, nb) : 0);
        break;
    case ITEM_FILETIME_N:
        // A newer entry compares greater, so descending order shows the newest first, within the
        // folders and within the files.
        if (aDir) r = bF ? 1 : (bDir ? (mb < ma ? 1 : -1) : 0);
        else if (aF) r = bDir ? -1 : (bF ? (mb < ma ? 1 : -1) : 0);
        break;
    case ITEM_FILESIZE:
        if (aDir) {
            // Folders carry no size text, so between two of them nothing is decided.
            r = bF ? 1 : 0;
        } else if (aF) {
            unsigned long za = 0, zb = 0;
            // Compared as numbers: as texts, "10 KB" would rank below "9 KB".
            if (bDir) r = -1;
            else if (bF) r = (sizeNumber(sa, &za) && sizeNumber(sb, &zb)) ? (zb < za ? 1 : -1) : 0;
        }
        break;
    default: g_log(G_LOG_DOMAIN, G_LOG_LEVEL_WARNING, "file %s: line %d (%s): should not be reached", __FILE__, __LINE__, __func__);
    }
    g_free(na);
    g_free(nb);
    g_free(sa);
    g_free(sb);
    return r;
}

// Builds the store and the view of one side and puts the view into scrolled. The name renderer and
// column are handed back because renaming opens the cell through them and fillList sorts by
// clicking the column.
GtkWidget* createFileList(GtkWidget* scrolled, GtkCellRenderer** nameRenderer, GtkTreeViewColumn** nameColumn) {
    GtkListStore* store = gtk_list_store_new(NUM_PROPERTIES, G_TYPE_INT, GDK_TYPE_PIXBUF, G_TYPE_STRING, G_TYPE_STRING,
                                             G_TYPE_STRING, G_TYPE_UINT);
    GtkTreeSortable* sortable = GTK_TREE_SORTABLE(store);
    for (int id : {ITEM_FILENAME, ITEM_FILETIME_N, ITEM_FILESIZE})
        gtk_tree_sortable_set_sort_func(sortable, id, sort_iter_compare_func, GINT_TO_POINTER(id), nullptr);
    GtkWidget* tv = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
    // The view holds its own reference, so the store now goes away with the view.
    g_object_unref(store);

    GtkCellRenderer* name = nullptr;
    GtkTreeViewColumn* col = GTKappendIconNameColumn(GTK_TREE_VIEW(tv), tr("File Name"), ITEM_ICON, ITEM_FILENAME, &name);
    *nameRenderer = name;
    *nameColumn = col;

    col = gtk_tree_view_column_new_with_attributes(tr("Date Modified"), gtk_cell_renderer_text_new(), "text",
                                                   ITEM_FILETIME, nullptr);
    // The column shows the text but sorts by the number. Sorted as texts, the dates would be
    // grouped by the name of the weekday.
    gtk_tree_view_column_set_sort_column_id(col, ITEM_FILETIME_N);
    gtk_tree_view_column_set_resizable(col, TRUE);
    gtk_tree_view_append_column(GTK_TREE_VIEW(tv), col);
    col = gtk_tree_view_column_new_with_attributes(tr("Size"), gtk_cell_renderer_text_new(), "text", ITEM_FILESIZE,
                                                   nullptr);
    gtk_tree_view_column_set_sort_column_id(col, ITEM_FILESIZE);
    gtk_tree_view_append_column(GTK_TREE_VIEW(tv), col);

    gtk_tree_view_set_enable_search(GTK_TREE_VIEW(tv), FALSE);
    gtk_tree_view_set_search_column(GTK_TREE_VIEW(tv), ITEM_FILENAME);
    // Several rows may be chosen, which is what fills the transfer queue with more than one item.
    gtk_tree_selection_set_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(tv)), GTK_SELECTION_MULTIPLE);
    gtk_container_add(GTK_CONTAINER(scrolled), tv);
    return tv;
}

void addFileToList(GtkListStore* store, const TransferFile* f) {
    const time_t t = f->m_nLastModTime;
    char when[32] = "";
    if (const char* c = ctime(&t)) {
        // ctime gives 25 characters with a newline at the end, as in "Thu Jan  1 00:00:00 1970".
        // The newline is cut off, and 24 remain.
        snprintf(when, sizeof when, "%.25s", c);
        const size_t n = strlen(when);
        if (n) when[n - 1] = '\0';
    }
    const char* key = f->m_eType == keDir ? "folder" : (f->m_eType == keUp ? "level_up" : "generic_file");
    // The icons hang on the window, so rows added before TransferFilesDialog is set would have
    // none. runDialog sets it before it fills the lists.
    GdkPixbuf* icon = TransferFilesDialog ? static_cast<GdkPixbuf*>(g_object_get_data(G_OBJECT(TransferFilesDialog), key))
                                          : nullptr;
    GtkTreeIter it;
    gtk_list_store_append(store, &it);
    // The store copies the texts and takes its own reference to the icon, so the entry may be
    // freed afterwards.
    gtk_list_store_set(store, &it, ITEM_FILETYPE, static_cast<int>(f->m_eType), ITEM_ICON, icon, ITEM_FILENAME,
                       f->m_szFileName, ITEM_FILETIME, when, ITEM_FILESIZE, f->m_nFileSize, ITEM_FILETIME_N,
                       static_cast<guint>(f->m_nLastModTime), -1);
}

GtkListStore* storeOf(GtkWidget* tv) { return GTK_LIST_STORE(gtk_tree_view_get_model(GTK_TREE_VIEW(tv))); }

// Fills the list from the entries (which are freed), puts the cursor on the first row
// and sorts by name: directories first, names in collation order.
void fillList(GtkWidget* tv, TransferFileList* list, GtkTreeViewColumn* nameColumn, bool selectFirst) {
    GtkListStore* store = storeOf(tv);
    // Rows are only appended here; both callers empty the store first.
    for (PointerListNode* n = *list; n; n = n->next) addFileToList(store, static_cast<TransferFile*>(n->data));
    GtkTreePath* first = gtk_tree_path_new_first();
    GtkTreeIter it;
    if (gtk_tree_model_get_iter(GTK_TREE_MODEL(store), &it, first)) {
        if (selectFirst) gtk_tree_selection_select_path(gtk_tree_view_get_selection(GTK_TREE_VIEW(tv)), first);
        gtk_tree_view_set_cursor(GTK_TREE_VIEW(tv), first, nullptr, FALSE);
    }
    gtk_tree_path_free(first);
    gtk_widget_grab_focus(tv);
    // Each click turns the sort order of the name column. On a new list the first gives ascending
    // and the second descending, which together with the reversed result of compareNames reads
    // from A to Z with the folders on top. When the list was already sorted by name, two clicks
    // come back to the order it had.
    g_signal_emit_by_name(nameColumn, "clicked");
    g_signal_emit_by_name(nameColumn, "clicked");
    transferFileListClear(list);
}

// ---- Selection ----------------------------------------------------------------------------

struct Row {
    // A copy of one selected row, so it stays usable after the list has been emptied or filled
    // again.
    std::string name;
    int type;
    std::string size;
};

std::vector<Row> selectedRows(GtkTreeView* tv) {
    std::vector<Row> rows;
    GtkTreeModel* model = nullptr;
    GList* paths = gtk_tree_selection_get_selected_rows(gtk_tree_view_get_selection(tv), &model);
    for (GList* l = paths; l; l = l->next) {
        GtkTreeIter it;
        if (!gtk_tree_model_get_iter(model, &it, static_cast<GtkTreePath*>(l->data))) continue;
        gchar *name = nullptr, *size = nullptr;
        int type = 0;
        gtk_tree_model_get(model, &it, ITEM_FILETYPE, &type, ITEM_FILENAME, &name, ITEM_FILESIZE, &size, -1);
        rows.push_back(Row{name ? name : "", type, size ? size : ""});
        g_free(name);
        g_free(size);
    }
    g_list_free_full(paths, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
    return rows;
}

// Counts the selected rows, "..", too, hands out their names on request and updates the Open and
// Print items of the active side. The type is that of the last row, so it belongs to names[n - 1],
// the one the commands use. Without a selection *type keeps its value, so callers set it first.
// The names array ends with a null and belongs to the caller, who releases it with freeNames.
int getSelectedFile(char*** names, TransferFileType* type) {
    const std::vector<Row> rows = selectedRows(activeView());
    if (names) {
        *names = static_cast<char**>(calloc(rows.size() + 1, sizeof(char*)));
        if (*names)
            for (size_t i = 0; i < rows.size(); ++i) (*names)[i] = strdup(rows[i].name.c_str());
    }
    if (!rows.empty() && type) *type = static_cast<TransferFileType>(rows.back().type);
    const int t = rows.empty() ? 0 : rows.back().type;
    if (bActiveRemote) {
        gtk_widget_set_sensitive(mnuOpen, downloadEnabled() && t == keText);
        // Printing a remote file means fetching it first, so it needs the download permission as
        // well.
        gtk_widget_set_sensitive(mnuPrint, printingAllowed() && downloadEnabled() && (t == kePostScript || t == keText));
    } else {
        gtk_widget_set_sensitive(mnuOpenLocal, uploadEnabled() && t == keText);
        gtk_widget_set_sensitive(mnuPrintLocal, uploadEnabled() && (t == kePostScript || t == keText));
    }
    return static_cast<int>(rows.size());
}

void freeNames(char** names) {
    if (!names) return;
    for (char** p = names; *p; ++p) free(*p);
    free(names);
}

// The selection of the active list (".." left out, sizes checked unless deleting)
// becomes the queue; its length.
int getSelectedFiles() {
    // An earlier queue is dropped before the selection is read, so an item left over from it
    // cannot be sent.
    freeQueue();
    const std::vector<Row> rows = selectedRows(activeView());
    // One element more than the rows keeps a null after the last name even when each row is taken.
    pszSelected = static_cast<char**>(calloc(rows.size() + 1, sizeof(char*)));
    fTypeSelected = static_cast<TransferFileType*>(calloc(rows.size() + 1, sizeof(TransferFileType)));
    int n = 0;
    if (!pszSelected || !fTypeSelected) {
        freeQueue();
        return 0;
    }
    for (const Row& r : rows) {
        if (r.type == keUp) continue;
        unsigned long kib = 0;
        // The list knows sizes only in KB: "12 KB" is checked as 12 * 1024 = 12288 bytes. A folder
        // is checked with size 0 and the folder flag.
        if (r.type != keDir) sizeNumber(r.size.c_str(), &kib);
        // CheckFileSizeLimit has already told the user about a refused item, so it is just left
        // out and the rest of the selection goes on.
        if (!bDeleteButton && CheckFileSizeLimit(static_cast<uint64_t>(kib) * 1024, r.name.c_str(), r.type == keDir))
            continue;
        char* copy = strdup(r.name.c_str());
        // Out of memory: the items taken so far remain a valid queue.
        if (!copy) break;
        pszSelected[n] = copy;
        fTypeSelected[n] = static_cast<TransferFileType>(r.type);
        ++n;
    }
    return n;
}

unsigned long getSelectedFileSize() {
    const std::vector<Row> rows = selectedRows(activeView());
    unsigned long n = 0;
    // A folder or ".." has no number in its size text and counts as 0.
    if (rows.empty() || !sizeNumber(rows.front().size.c_str(), &n)) return 0;
    return n;
}

void on_local_selection_changed(GtkTreeSelection*, gpointer) {
    TransferFileType t = keBinary;
    const int n = getSelectedFile(nullptr, &t);
    if (n > 0 && uploadEnabled()) gtk_widget_set_sensitive(btnToRemote, t != keUp);
    // Only one list has a selection at a time, so a change in the active local list empties the
    // remote one. That raises the remote list's own "changed" signal; its handler finds the local
    // side active and does not empty this list in turn.
    if (!bActiveRemote) {
        gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(GTK_TREE_VIEW(data.treeview)));
        // Has to follow the unselecting. The remote handler that it sets off reads the active
        // list, which is this one, and may switch the download button on.
        gtk_widget_set_sensitive(btnFromRemote, FALSE);
    }
}

void on_selection_changed(GtkTreeSelection*, gpointer) {
    TransferFileType t = keBinary;
    const int n = getSelectedFile(nullptr, &t);
    if (n > 0 && downloadEnabled()) gtk_widget_set_sensitive(btnFromRemote, t != keUp);
    // The mirror of on_local_selection_changed: the local list is emptied first, and its button
    // goes off last for the same reason.
    if (bActiveRemote) {
        gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(GTK_TREE_VIEW(dataLocal.treeview)));
        gtk_widget_set_sensitive(btnToRemote, FALSE);
    }
}

// ---- Navigation ---------------------------------------------------------------------------

void showLocalDir(const char* dir) {
    // The folder is stored first, because populateLocalList reads currentLocalFileDir and not the
    // entry.
    setText(&currentLocalFileDir, dir);
    gtk_entry_set_text(GTK_ENTRY(entryLocal), currentLocalFileDir);
    populateLocalList();
}

void on_btnLocal(GtkWidget*, gpointer) {
    if (bActiveTransfer) return;
    const char* text = gtk_entry_get_text(GTK_ENTRY(entryLocal));
    // A trial opening: when the folder cannot be read, the error is shown and the current folder
    // and list stay as they are.
    DIR* d = opendir(text);
    if (!d) {
        processErrors(text, 1, strerror(errno));
        return;
    }
    closedir(d);
    // The text belongs to the entry, which showLocalDir writes to, so a copy is passed on.
    const std::string dir = text;
    showLocalDir(dir.c_str());
}

void on_btnRemote(GtkWidget*, gpointer) {
    if (bActiveTransfer) return;
    std::string text = gtk_entry_get_text(GTK_ENTRY(entryRemote));
    // One trailing separator is dropped: "C:\" is asked for as "C:", "/tmp/" as "/tmp".
    if (!text.empty() && (text.back() == '\\' || text.back() == '/')) text.pop_back();
    if (!windowsDriveOk(text.c_str())) return;
    // The typed path counts as the current folder from here on, before the server has answered.
    setText(&currentRemoteFileDir, text.c_str());
    notify_remote_files_list(currentRemoteFileDir);
}

gboolean on_entryLocal(GtkWidget*, GdkEventKey* e, gpointer) {
    if (e->keyval == GDK_KEY_Return) on_btnLocal(nullptr, nullptr);
    // FALSE lets the entry handle the key as well, which ordinary typing needs.
    return FALSE;
}

gboolean on_entryRemote(GtkWidget*, GdkEventKey* e, gpointer) {
    if (e->keyval == GDK_KEY_Return) on_btnRemote(nullptr, nullptr);
    return FALSE;
}

// Each drive keeps the path last shown on it. With "C:\Temp" in the entry, choosing D: stores that
// text for C:, then shows and lists what is kept for D:, at first just "D:".
void on_comboBox(GtkComboBox* box, gpointer) {
    const int chosen = gtk_combo_box_get_active(box);
    // The box reports -1 when nothing is chosen, and choosing the current drive again needs no new
    // listing.
    if (chosen < 0 || chosen >= qorft_drivesCount || chosen == current_drive) return;
    // At most 255 characters and the ending NUL fill the 256 bytes of a slot. This must happen
    // before current_drive changes, or the path would be stored for the new drive.
    snprintf(qorft_drivePath[current_drive], kDrivePathSize, "%.255s", gtk_entry_get_text(GTK_ENTRY(entryRemote)));
    gtk_widget_set_tooltip_text(GTK_WIDGET(box), qorft_drivesList[chosen]);
    current_drive = chosen;
    gtk_entry_set_text(GTK_ENTRY(entryRemote), qorft_drivePath[chosen]);
    notify_remote_files_list(qorft_drivePath[chosen]);
}

// ---- Commands -----------------------------------------------------------------------------

GtkWidget* window() { return TransferFilesDialog; }

void warnNow(const char* text) { transferAsk.message(window(), GTK_MESSAGE_WARNING, text); }

// A warning that does not wait for its answer.
void warnLater(const char* text) {
    // The text goes in as an argument of "%s", so a percent sign in it is shown as it is. Any
    // response destroys the box, and so does the end of the window, so no pointer to it has to be
    // kept.
    GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(window()), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                                            GTK_BUTTONS_NONE, "%s", text);
    gtk_dialog_add_button(GTK_DIALOG(box), tr("_OK"), GTK_RESPONSE_OK);
    g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(box);
}

void listRemote(const char* name) { notify_remote_files_list(name); }

void downloadToOpen(const char* name, int action) {
    // The temporary files go before the request is sent, not after it, so nothing that this
    // request brings can be among them.
    if (const char* tmp = CONFIGgetUserTempDir()) removeTmpFiles(tmp);
    const std::string local = joinPath(currentLocalFileDir, name), remote = joinPath(currentRemoteFileDir, name);
    notify_transfer_file(1, 1, action, FT_PD_START, 0, local.c_str(), remote.c_str(), 0, nullptr);
}

void dbl_click_remote(TransferFileType fType, const char* fname) {
    if (!windowsDriveOk(currentRemoteFileDir)) return;
    if (fType == keDir || fType == keUp) {
        printf("fType = %d, fname = %s\n", fType, fname);
        // A folder name or ".." goes out alone, not joined to the current folder as the paths of a
        // download are. currentRemoteFileDir is not changed here.
        listRemote(fname);
    } else if (fType == keText && downloadEnabled()) {
        downloadToOpen(fname, 1);
    }
}

void dbl_click_local(TransferFileType fType, const char* fname) {
    if (fType == keText) {
        open_file(joinPath(currentLocalFileDir, fname).c_str());
    } else if (fType == keDir) {
        const std::string path = joinPath(currentLocalFileDir, fname);
        // Tried first as in on_btnLocal, so a folder that cannot be read leaves the list where it
        // is.
        DIR* d = opendir(path.c_str());
        if (!d) {
            processErrors(path.c_str(), 1, strerror(errno));
            return;
        }
        closedir(d);
        showLocalDir(path.c_str());
    } else if (fType == keUp) {
        std::string dir = currentLocalFileDir ? currentLocalFileDir : "";
        const size_t slash = dir.rfind('/');
        if (slash == std::string::npos) return;
        // The parent is what stands before the last slash: "/home/u" gives "/home", and "/home"
        // gives "/", where the slash itself must stay. A path without a slash has no parent to go
        // to.
        dir.resize(slash == 0 ? 1 : slash);
        showLocalDir(dir.c_str());
    }
}

void on_btnOpen(GtkWidget*, gpointer) {
    char** names = nullptr;
    TransferFileType t = keBinary;
    const int n = getSelectedFile(&names, &t);
    const char* last = n > 0 && names ? names[n - 1] : nullptr;
    if (last && bActiveRemote) {
        if (t == keDir) {
            dbl_click_remote(t, last);
        } else if (t != keUp && !(t == keText && CheckFileSizeLimit(uint64_t{getSelectedFileSize()} * 1024, last, 0))) {
            downloadToOpen(last, 1);
        }
    } else if (last && (t == keDir || t == keText)) {
        dbl_click_local(t, last);
    }
    // last points into names, so the array can go only when the commands are done with it.
    freeNames(names);
}

void on_btnPrint(GtkWidget*, gpointer) {
    char** names = nullptr;
    TransferFileType t = keBinary;
    if (bActiveRemote) {
        const unsigned long kib = getSelectedFileSize();
        const int max = settings()->m_nMaxPrintJob;
        // Both numbers are in KB and 0 means no limit: with m_nMaxPrintJob at 100, a file of 101
        // KB is refused and one of 100 KB is not. The refusal comes before names is filled, so
        // there is nothing to free on that way out.
        if ((max != 0 && static_cast<unsigned long>(max) < kib) || kib > 4294967295UL) {
            warnNow(tr("Remote file size is bigger than allowed"));
            return;
        }
        const int n = getSelectedFile(&names, &t);
        const char* last = n > 0 && names ? names[n - 1] : nullptr;
        if (last && (t == kePostScript || t == keText) &&
            !CheckFileSizeLimit(static_cast<uint64_t>(kib) * 1024, last, 0)) {
            const std::string local = joinPath(currentLocalFileDir, last), remote = joinPath(currentRemoteFileDir, last);
            // A remote file has to be fetched before it can be printed, so this only starts a
            // transfer. A local file goes to print_file directly.
            notify_transfer_file(1, 1, 2, FT_PD_START, 0, local.c_str(), remote.c_str(), 0, nullptr);
        }
    } else {
        const int n = getSelectedFile(&names, &t);
        if (n > 0 && names && names[n - 1] && t != keDir && t != keUp)
            print_file(joinPath(currentLocalFileDir, names[n - 1]).c_str(), 0);
    }
    freeNames(names);
}

void cell_edited_callback(GtkCellRendererText* cell, gchar* path_string, gchar* new_name, gpointer) {
    // Both name columns share this handler, and the renderer that sends the signal tells the side,
    // independent of which list is active.
    const bool remote = GTK_CELL_RENDERER(cell) == renderer_fname;
    GtkWidget* tv = remote ? data.treeview : dataLocal.treeview;
    GtkListStore* store = storeOf(tv);
    GtkTreeIter it;
    if (gtk_tree_model_get_iter_from_string(GTK_TREE_MODEL(store), &it, path_string) && new_name && *new_name &&
        bRename) {
        gchar* old = nullptr;
        gtk_tree_model_get(GTK_TREE_MODEL(store), &it, ITEM_FILENAME, &old, -1);
        // A slash would turn the rename into a move to another folder, so such a name is ignored,
        // like an unchanged one.
        if (old && strcmp(old, new_name) != 0 && !strchr(new_name, '/')) {
            // old was read before this, since the row shows the new name from here on.
            gtk_list_store_set(store, &it, ITEM_FILENAME, new_name, -1);
            bRename = 0;
            const char* dir = remote ? currentRemoteFileDir : currentLocalFileDir;
            const std::string from = joinPath(dir, old), to = joinPath(dir, new_name);
            if (remote) {
                notify_proxy_rename_file(from.c_str(), to.c_str());
            } else {
                const int ret = rename(from.c_str(), to.c_str());
                if (ret != 0) {
                    printf("Failed to rename file %s ret = %d\n", from.c_str(), ret);
                    // The row already carries the new name, so the folder is read again to bring
                    // back the real one.
                    populateLocalList();
                }
            }
        }
        g_free(old);
    }
    bRename = 0;
    // The cell is closed for editing whatever the outcome, so a later click on a name does not
    // open it. on_btnRename opens it again for one edit.
    g_object_set(cell, "editable", FALSE, nullptr);
}

void on_btnRename(GtkWidget*, gpointer) {
    GtkTreeView* tv = activeView();
    const std::vector<Row> rows = selectedRows(tv);
    // Only one name can be edited at a time, so with two or more rows selected nothing happens.
    if (rows.size() >= 2) return;
    GtkTreeModel* model = nullptr;
    GList* paths = gtk_tree_selection_get_selected_rows(gtk_tree_view_get_selection(tv), &model);
    if (paths) {
        GtkCellRenderer* r = bActiveRemote ? renderer_fname : renderer_fname_local;
        GtkTreeViewColumn* c = bActiveRemote ? name_column : name_column_local;
        // Set before the cursor call below, which starts the editing: cell_edited_callback takes a
        // new name over only while this is 1.
        bRename = 1;
        g_object_set(r, "editable", TRUE, nullptr);
        gtk_widget_grab_focus(GTK_WIDGET(tv));
        gtk_tree_view_set_cursor_on_cell(tv, static_cast<GtkTreePath*>(paths->data), c, r, TRUE);
    }
    g_list_free_full(paths, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
}

void on_btnDelete(GtkWidget*, gpointer) {
    // Set before the selection is read, so that items above the transfer size limit can be deleted
    // too. It goes back to 0 at the end, because a later selection for a transfer must be checked.
    bDeleteButton = 1;
    const int n = getSelectedFiles();
    iActiveButton = 3;
    bool go = n > 0;
    const bool remote = bActiveRemote;
    const char* dir = remote ? currentRemoteFileDir : currentLocalFileDir;
    auto fullPath = [&](const char* name) {
        // A folder on a Windows drive is joined with a backslash: "C:\Temp" and "a.txt" give
        // "C:\Temp\a.txt". Other folders go through joinPath.
        if (remote && isWindowsPath(dir)) return std::string(dir) + "\\" + name;
        return joinPath(dir, name);
    };
    if (n > 1) {
        go = guiMessage(window(), TRUE, POPUP_PARENT, tr("Are you sure that you want to delete all selected items?"),
                        GTK_MESSAGE_QUESTION, "_OK", nullptr, "_Cancel", FALSE) == DLG_RET_FIRST;
    } else if (n == 1) {
        go = GuiIsDeleteFTfile(window(), fullPath(pszSelected[0]).c_str(), fTypeSelected[0] == keDir) != FALSE;
    }
    iActiveButton = 1;
    // The window may be closed while a question is open, and on_destroy then frees the queue.
    // Testing TransferFilesDialog on each round keeps the loop from touching names that are gone.
    for (int i = 0; go && i < n && TransferFilesDialog; ++i) {
        const std::string path = fullPath(pszSelected[i]);
        if (remote) {
            notify_proxy_delete_file(path.c_str());
        } else if (fTypeSelected[i] == keDir) {
            RemoveDirectoryRecursive(path.c_str());
        } else {
            unlink(path.c_str());
        }
    }
    freeQueue();
    bDeleteButton = 0;
    // Without a window there is no list to refresh.
    if (!TransferFilesDialog) return;
    if (remote) {
        notify_remote_files_list(currentRemoteFileDir);
    } else {
        // The folder is read again instead of removing rows, so whatever could not be deleted is
        // still shown.
        populateLocalList();
    }
}

void startQueue() {
    iTransfer = 0;
    // bActiveRemote picks the list the names are read from as well as the direction below, so the
    // button handlers set it before they call this.
    nSelected = getSelectedFiles();
    if (nSelected > 0) {
        if (bActiveRemote) {
            doTransferFromRemote();
        } else {
            doTransferToRemote();
        }
    } else {
        // Even an empty queue has its two arrays allocated.
        freeQueue();
    }
}

void on_btnTransferToRemote(GtkWidget*, gpointer) {
    if (bActiveTransfer || !windowsDriveOk(currentRemoteFileDir)) return;
    // Cleared so that getSelectedFiles applies the size limit.
    bDeleteButton = 0;
    bActiveRemote = 0;
    startQueue();
}

void on_btnTransferFromRemote(GtkWidget*, gpointer) {
    if (bActiveTransfer) return;
    bDeleteButton = 0;
    bActiveRemote = 1;
    startQueue();
}

// Nothing is stopped here. The flag is looked at between two items, by updateDirList and
// doTransferFromRemote, and ends the queue there.
void on_progressBtnAbort(GtkWidget*, gpointer) { bCancelTransfer = 1; }

// The row under the pointer of a button event, or null.
GtkTreePath* rowAt(GtkTreeView* tv, GdkEventButton* e) {
    GtkTreePath* path = nullptr;
    // The position is counted from the bin window, the area with the rows. Events of the view's
    // other windows, such as the column headers, would be taken for a row and are turned away. The
    // caller frees the path.
    if (e->window != gtk_tree_view_get_bin_window(tv)) return nullptr;
    if (!gtk_tree_view_get_path_at_pos(tv, static_cast<gint>(e->x), static_cast<gint>(e->y), &path, nullptr, nullptr,
                                       nullptr))
        return nullptr;
    return path;
}

gboolean on_contextmenu(GtkWidget* widget, GdkEvent* event, gpointer) {
    // Takes the key and button presses of both lists. TRUE swallows the event, so the lists do not
    // react while a transfer is running.
    if (bActiveTransfer) return TRUE;
    GtkTreeView* tv = GTK_TREE_VIEW(widget);
    const bool remote = widget == data.treeview;
    const int wasRemote = bActiveRemote;
    // This handler runs before the tree view's own, which changes the selection, so the "changed"
    // handlers already find the right side active.
    bActiveRemote = remote ? 1 : 0;
    // The list became the active one with its selection as it was (a row the fill
    // selected, clicked again, changes nothing): its button follows that selection.
    if (wasRemote != bActiveRemote) {
        if (remote) {
            on_selection_changed(nullptr, nullptr);
        } else {
            on_local_selection_changed(nullptr, nullptr);
        }
    }
    if (event->type == GDK_KEY_PRESS) {
        const guint key = reinterpret_cast<GdkEventKey*>(event)->keyval;
        if (key == GDK_KEY_Return || key == GDK_KEY_KP_Enter) {
            char** names = nullptr;
            TransferFileType t = keBinary;
            const int n = getSelectedFile(&names, &t);
            if (n > 0 && names && (t == keDir || t == keUp)) {
                const std::string name = names[n - 1];
                // The name has been copied, so the array can go before the folder changes and the
                // function returns.
                freeNames(names);
                if (remote) {
                    dbl_click_remote(t, name.c_str());
                } else {
                    dbl_click_local(t, name.c_str());
                }
                return TRUE;
            }
            freeNames(names);
        } else if (key == GDK_KEY_F2) {
            on_btnRename(nullptr, nullptr);
        } else if (key == GDK_KEY_Delete) {
            on_btnDelete(nullptr, nullptr);
        }
        // FALSE passes the key on to the tree view, which needs it to move the cursor. Only Enter
        // on a folder or ".." is used up above.
        return FALSE;
    }
    if (event->type != GDK_BUTTON_PRESS && event->type != GDK_2BUTTON_PRESS) return FALSE;
    auto* b = reinterpret_cast<GdkEventButton*>(event);
    GtkTreePath* path = rowAt(tv, b);
    if (!path) return FALSE;
    gboolean taken = FALSE;
    if (b->button == 3 && event->type == GDK_BUTTON_PRESS) {
        GtkTreeSelection* sel = gtk_tree_view_get_selection(tv);
        const int before = gtk_tree_selection_count_selected_rows(sel);
        const bool inSelection = gtk_tree_selection_path_is_selected(sel, path);
        TransferFileType t = keBinary;
        int n = before;
        // With three rows selected, a right click on one of them keeps all three for the menu. A
        // click on a fourth row selects that one alone.
        if (before <= 1 || !inSelection) {
            // A click beside the selection chooses the clicked row.
            gtk_tree_view_set_cursor(tv, path, nullptr, FALSE);
            // set_cursor has replaced the selection, so the count and the type are read anew. In
            // both branches the call also updates the Open and Print items before the menu
            // appears.
            n = getSelectedFile(nullptr, &t);
        } else {
            getSelectedFile(nullptr, &t);
        }
        // There is nothing to open a menu for when ".." is the only row.
        if (!(n <= 1 && t == keUp)) {
            GtkWidget* menu;
            // Several rows get the menu without Print. Open and Rename work on a single row and
            // are switched off.
            if (n >= 2) {
                menu = remote ? menuTransferFolder : menuTransferLocalFolder;
                gtk_widget_set_sensitive(remote ? mnuOpenD : mnuOpenLocalD, FALSE);
                gtk_widget_set_sensitive(remote ? mnuRenameD : mnuRenameLocalD, FALSE);
            } else if (t == keDir) {
                menu = remote ? menuTransferFolder : menuTransferLocalFolder;
                // Switched on again, because an earlier menu for several rows may have left both
                // off.
                gtk_widget_set_sensitive(remote ? mnuOpenD : mnuOpenLocalD, TRUE);
                gtk_widget_set_sensitive(remote ? mnuRenameD : mnuRenameLocalD, TRUE);
            } else {
                menu = remote ? menuTransferFiles : menuTransferLocalFiles;
            }
            gtk_widget_grab_focus(widget);
            gtk_menu_popup_at_pointer(GTK_MENU(menu), event);
        }
        // TRUE keeps the tree view from handling the click itself, which would reduce a selection
        // of several rows to the one clicked.
        taken = TRUE;
    } else if (b->button == 1 && event->type == GDK_2BUTTON_PRESS) {
        char** names = nullptr;
        TransferFileType t = keBinary;
        // GTK sends the single presses before the double one, so the clicked row is already
        // selected here.
        const int n = getSelectedFile(&names, &t);
        const std::string name = n > 0 && names && names[n - 1] ? names[n - 1] : "";
        freeNames(names);
        if (n > 0) {
            if (t == keBinary || t == kePostScript) {
                printf("Cannot open binary file = %s\n", name.c_str());
                // A box that waited for its answer would hold up this event handler, so the one
                // that returns at once is used.
                warnLater(tr("Cannot open binary file"));
            } else if (remote) {
                dbl_click_remote(t, name.c_str());
            } else {
                dbl_click_local(t, name.c_str());
            }
        }
        taken = TRUE;
    }
    gtk_tree_path_free(path);
    return taken;
}

// ---- Window -------------------------------------------------------------------------------

GtkWidget* menuItem(GtkWidget* menu, const char* label, GCallback handler) {
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(tr(label));
    g_signal_connect(item, "activate", handler, nullptr);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    gtk_widget_show(item);
    return item;
}

// For a folder menu no Print item is made, so print may be null there. The keys in the labels are
// plain text; on_contextmenu handles F2 and Delete itself.
GtkWidget* popupMenu(bool file, GtkWidget** open, GtkWidget** print, GtkWidget** ren, GtkWidget** del) {
    GtkWidget* menu = gtk_menu_new();
    *open = menuItem(menu, "_Open", G_CALLBACK(on_btnOpen));
    if (file) *print = menuItem(menu, "_Print", G_CALLBACK(on_btnPrint));
    *ren = menuItem(menu, file ? "_Rename    F2" : "_Rename     F2", G_CALLBACK(on_btnRename));
    *del = menuItem(menu, "_Delete      Del", G_CALLBACK(on_btnDelete));
    return menu;
}

void on_btnClose(GtkWidget*, gpointer) {
    // The destroy signal runs on_destroy inside this call, which sets TransferFilesDialog to null.
    if (TransferFilesDialog) gtk_widget_destroy(TransferFilesDialog);
    bActiveTransfer = 0;
}

void on_destroy(GtkWidget* w, gpointer) {
    GtkWidget* parent = data.pwParent;
    // The signal exists only on some parent types, and emitting an unknown one makes GLib
    // complain, so its presence is looked up first.
    if (parent && g_signal_lookup("notify_dlg_destroyed", G_OBJECT_TYPE(parent)))
        g_signal_emit_by_name(parent, "notify_dlg_destroyed", static_cast<guint>(DLG_RET_NONE), w);
    if (TransferFilesDialog) notify_transfer_file(2, 1, 0, FT_PD_MANAGER_CLOSED, 0, "", "", 0, nullptr);
    fileTransferForgetNames();
    // From here on the functions that test this pointer take the window as closed. The closing
    // notice above goes out while it is still set.
    TransferFilesDialog = nullptr;
    labelProgress = pbar_file = btnAbort = nullptr;
    comboBox = nullptr;
    // The menus are attached to the window, not packed into it, so they are destroyed separately
    // and their pointers cleared.
    for (GtkWidget* m : {menuTransferFiles, menuTransferLocalFiles, menuTransferFolder, menuTransferLocalFolder})
        if (m) gtk_widget_destroy(m);
    menuTransferFiles = menuTransferLocalFiles = menuTransferFolder = menuTransferLocalFolder = nullptr;
    data.treeview = dataLocal.treeview = nullptr;
    freeQueue();
    nSelected = iTransfer = 0;
    // Entries of a folder that was being read would otherwise stay allocated.
    transferFileListClear(&localFilesList);
    ftLocationsSave();
    // Takes back the 0 that runDialog set when the window opened.
    bSysTrayIconAccept = 1;
}

void keepIcon(GtkWidget* w, const char* key, const char* file, const char* failure) {
    GdkPixbuf* p = loadIcon(file);
    if (!p) printf("%s\n", failure);
    // The window owns the picture and releases it at its end. A missing one is stored as null
    // without a release function, since g_object_unref does not accept null; the rows then have no
    // icon.
    g_object_set_data_full(G_OBJECT(w), key, p, p ? g_object_unref : nullptr);
}

std::string windowTitle() {
    std::string host = pszRemember_Host;
    const size_t colon = host.find(':');
    // The number after the colon is replaced by the display number of the settings: "srv:1" with
    // display 7 becomes "srv:7". A host without a colon is shown unchanged.
    if (colon != std::string::npos) host = host.substr(0, colon + 1) + std::to_string(settings()->m_nDisplayNum);
    return std::string(tr("File and Print Manager")) + " - " + host;
}

GtkWidget* labelled(GtkWidget* box, const char* text) {
    GtkWidget* l = gtk_label_new(tr(text));
    gtk_box_pack_start(GTK_BOX(box), l, FALSE, FALSE, 0);
    return l;
}

GtkWidget* scrolledList() {
    GtkWidget* s = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(s), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(s), GTK_SHADOW_IN);
    gtk_widget_set_size_request(s, 450, 450);
    return s;
}

// Makes a widget findable by name on the window. No reference is taken, so the pointer is good
// only as long as the widget exists.
void store(GtkWidget* w, const char* key, GtkWidget* value) { g_object_set_data(G_OBJECT(w), key, value); }

// The end of a side's path row (the entry showing dir, the Refresh button) and the
// side's list below it in column; the list.
GtkWidget* pathAndList(GtkWidget* w, GtkWidget* row, GtkWidget* column, const char* dir, GtkWidget** entry,
                       GtkWidget** refresh, GtkWidget** scrolled, GtkCellRenderer** nameRenderer,
                       GtkTreeViewColumn** nameColumn) {
    *entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(*entry), dir ? dir : "");
    gtk_box_pack_start(GTK_BOX(row), *entry, TRUE, TRUE, 5);
    *refresh = refreshButton(GTK_WINDOW(w));
    gtk_box_pack_start(GTK_BOX(row), *refresh, FALSE, FALSE, 0);
    *scrolled = scrolledList();
    gtk_box_pack_start(GTK_BOX(column), *scrolled, TRUE, TRUE, 0);
    return createFileList(*scrolled, nameRenderer, nameColumn);
}

// Builds the widgets and leaves them in the globals, without connecting a handler: runDialog fills
// the lists first, and connectHandlers comes after that.
GtkWidget* createWindow(GtkWidget* parent) {
    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_position(GTK_WINDOW(w), GTK_WIN_POS_CENTER);
    gtk_window_set_default_size(GTK_WINDOW(w), 1000, 500);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(w), TRUE);
    if (parent) gtk_window_set_transient_for(GTK_WINDOW(w), GTK_WINDOW(parent));
    if (GdkPixbuf* icon = guiAppIconPixbuf()) {
        gtk_window_set_icon(GTK_WINDOW(w), icon);
        g_object_unref(icon);
    }
    gtk_window_set_keep_above(GTK_WINDOW(w), TRUE);
    GdkGeometry g{};
    g.max_width = 800;
    g.max_height = 400;
    gtk_window_set_geometry_hints(GTK_WINDOW(w), nullptr, &g, GDK_HINT_MAX_SIZE);
    GtkAccelGroup* accel = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(w), accel);
    gtk_window_set_title(GTK_WINDOW(w), windowTitle().c_str());
    store(w, "TransferFilesDlg", w);

    keepIcon(w, "folder", "folder.png", "failed to create pixbuf from 'folder'");
    keepIcon(w, "generic_file", "generic_file.png", "failed to create pixbuf from 'generic_file.png' ");
    keepIcon(w, "level_up", "level_up.png", "failed to create pixbuf 'level_up.png'");
    keepIcon(w, "refresh", "refresh.png", "failed to create pixbuf 'refresh.png'");

    GtkWidget* vbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 7);
    gtk_container_set_border_width(GTK_CONTAINER(vbox), 7);
    gtk_container_add(GTK_CONTAINER(w), vbox);
    store(w, "vboxDlg", vbox);
    gtk_box_pack_start(GTK_BOX(vbox), GTKCreateLogoWithHBOX(1100, 0, "transfer-files", accel), FALSE, FALSE, 0);

    GtkWidget* hboxList = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 7);
    gtk_box_pack_start(GTK_BOX(vbox), hboxList, TRUE, TRUE, 0);
    store(w, "hboxList", hboxList);

    // Local column.
    GtkWidget* vLocal = gtk_box_new(GTK_ORIENTATION_VERTICAL, 7);
    gtk_box_pack_start(GTK_BOX(hboxList), vLocal, TRUE, TRUE, 0);
    store(w, "vboxLocal", vLocal);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 7);
    gtk_box_pack_start(GTK_BOX(vLocal), row, FALSE, FALSE, 0);
    labelled(row, "Local host:");
    char host[257] = "";
    // A name that is cut off need not end in a NUL. The array has 257 zero bytes and only 256 may
    // be written, so one always remains.
    gethostname(host, 256);
    gtk_box_pack_start(GTK_BOX(row), gtk_label_new(host), FALSE, FALSE, 0);
    row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 7);
    gtk_box_pack_start(GTK_BOX(vLocal), row, FALSE, FALSE, 0);
    store(w, "hboxEntry1", row);
    store(w, "labelEntryLocal", labelled(row, "Local path:"));
    dataLocal.treeview = pathAndList(w, row, vLocal, currentLocalFileDir, &entryLocal, &btnLocal, &scrListLocal,
                                     &renderer_fname_local, &name_column_local);

    // The buttons between.
    GtkWidget* mid = gtk_button_box_new(GTK_ORIENTATION_VERTICAL);
    gtk_button_box_set_layout(GTK_BUTTON_BOX(mid), GTK_BUTTONBOX_CENTER);
    gtk_box_set_spacing(GTK_BOX(mid), 5);
    gtk_box_pack_start(GTK_BOX(hboxList), mid, FALSE, FALSE, 0);
    btnToRemote = gtk_button_new_with_label(">>");
    gtk_widget_set_tooltip_text(btnToRemote, tr("Upload"));
    btnFromRemote = gtk_button_new_with_label("<<");
    gtk_widget_set_tooltip_text(btnFromRemote, tr("Download"));
    gtk_container_add(GTK_CONTAINER(mid), btnToRemote);
    gtk_container_add(GTK_CONTAINER(mid), btnFromRemote);

    // Remote column.
    GtkWidget* vRemote = gtk_box_new(GTK_ORIENTATION_VERTICAL, 7);
    gtk_box_pack_start(GTK_BOX(hboxList), vRemote, TRUE, TRUE, 0);
    store(w, "vboxRemote", vRemote);
    row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 7);
    gtk_box_pack_start(GTK_BOX(vRemote), row, FALSE, FALSE, 0);
    labelled(row, "Remote host:");
    std::string remoteHost = fileTransferHostName();
    if (remoteHost.empty()) {
        remoteHost = pszRemember_Host;
        // Without a host name from the session the remembered one is shown without its display:
        // "srv:1" becomes "srv". With no colon, find gives npos and substr keeps the whole text.
        remoteHost = remoteHost.substr(0, remoteHost.find(':'));
    }
    gtk_box_pack_start(GTK_BOX(row), gtk_label_new(remoteHost.c_str()), FALSE, FALSE, 0);
    row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 7);
    gtk_box_pack_start(GTK_BOX(vRemote), row, FALSE, FALSE, 0);
    store(w, "hboxEntry2", row);
    store(w, "labelEntryRemote", labelled(row, "Remote path:"));
    comboBox = nullptr;
    current_drive = 0;
    if (qorft_drivesCount > 0) {
        comboBox = gtk_combo_box_text_new();
        for (int i = 0; i < qorft_drivesCount; ++i) {
            const char* open = strchr(qorft_drivesList[i], '(');
            // "Data (C:)" gives "C:", and a name ending in "(C" gets its colon added. A name
            // without a "(" still adds an empty line, so that the index in the box stays the index
            // in qorft_drivesList.
            char letter[3] = {0, 0, 0};
            if (open && open[1]) {
                letter[0] = open[1];
                letter[1] = open[2] ? open[2] : ':';
            }
            gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(comboBox), letter);
            snprintf(qorft_drivePath[i], kDrivePathSize, "%s", letter);
        }
        gtk_widget_set_size_request(comboBox, 48, 20);
        gtk_box_pack_start(GTK_BOX(row), comboBox, FALSE, FALSE, 1);
        // The box starts on the drive of the current remote folder. When that is no Windows path,
        // or its drive is not listed, the first drive stays chosen.
        char c = currentRemoteFileDir && isWindowsPath(currentRemoteFileDir) ? currentRemoteFileDir[0] : 0;
        if (c > 'Z') c = static_cast<char>(c - 32);
        for (int i = 0; i < qorft_drivesCount; ++i)
            if (c && driveLetter(qorft_drivesList[i]) == c) current_drive = i;
        // The "changed" handler is not connected yet, so this choice sends no request to the
        // server.
        gtk_combo_box_set_active(GTK_COMBO_BOX(comboBox), current_drive);
        gtk_widget_set_tooltip_text(comboBox, qorft_drivesList[current_drive]);
    }
    data.treeview = pathAndList(w, row, vRemote, currentRemoteFileDir, &entryRemote, &btnRemote, &scrList,
                                &renderer_fname, &name_column);
    store(w, "entryLocal", entryLocal);
    store(w, "entryRemote", entryRemote);
    store(w, "btnLocal", btnLocal);
    store(w, "btnRemote", btnRemote);
    store(w, "scrList", scrList);
    store(w, "scrListLocal", scrListLocal);
    store(w, "btnToRemote", btnToRemote);
    store(w, "btnFromRemote", btnFromRemote);
    store(w, "treeLocal", dataLocal.treeview);
    store(w, "treeRemote", data.treeview);
    if (comboBox) store(w, "comboBox", comboBox);

    // Progress and buttons.
    hbxProgress = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 7);
    gtk_box_pack_start(GTK_BOX(vbox), hbxProgress, FALSE, FALSE, 0);
    labelProgress = gtk_label_new(tr("Transfer progress:"));
    gtk_label_set_xalign(GTK_LABEL(labelProgress), 0.0f);
    gtk_box_pack_start(GTK_BOX(hbxProgress), labelProgress, TRUE, TRUE, 0);
    store(w, "labelProgress", labelProgress);
    GtkWidget* hbxCommand = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 7);
    gtk_box_pack_start(GTK_BOX(vbox), hbxCommand, FALSE, FALSE, 0);
    store(w, "hbxCommand", hbxCommand);
    pbar_file = gtk_progress_bar_new();
    gtk_progress_bar_set_text(GTK_PROGRESS_BAR(pbar_file), "");
    gtk_progress_bar_set_show_text(GTK_PROGRESS_BAR(pbar_file), TRUE);
    gtk_box_pack_start(GTK_BOX(hbxCommand), pbar_file, TRUE, TRUE, 0);
    store(w, "pbar_file", pbar_file);
    GtkWidget* hbxButton1 = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_button_box_set_layout(GTK_BUTTON_BOX(hbxButton1), GTK_BUTTONBOX_END);
    gtk_box_pack_start(GTK_BOX(hbxCommand), hbxButton1, FALSE, FALSE, 0);
    store(w, "hbxButton1", hbxButton1);
    btnAbort = gtk_button_new_with_mnemonic(tr("_Abort"));
    gtk_box_pack_end(GTK_BOX(hbxButton1), btnAbort, FALSE, FALSE, 0);
    store(w, "btnAbort", btnAbort);
    gtk_box_pack_start(GTK_BOX(vbox), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), TRUE, TRUE, 0);
    GtkWidget* hbxButton2 = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_button_box_set_layout(GTK_BUTTON_BOX(hbxButton2), GTK_BUTTONBOX_END);
    gtk_box_pack_start(GTK_BOX(vbox), hbxButton2, FALSE, FALSE, 0);
    store(w, "hbxButton2", hbxButton2);
    btnClose = gtk_button_new_with_mnemonic(tr("_Close"));
    gtk_box_pack_end(GTK_BOX(hbxButton2), btnClose, FALSE, FALSE, 0);
    store(w, "btnClose", btnClose);
    // Escape goes to Abort while a transfer may be aborted, else to Close: a
    // sensitive Abort takes the key first, an insensitive one lets it through.
    gtk_widget_add_accelerator(btnAbort, "clicked", accel, GDK_KEY_Escape, GdkModifierType(0), GTK_ACCEL_VISIBLE);
    gtk_widget_add_accelerator(btnClose, "clicked", accel, GDK_KEY_Escape, GdkModifierType(0), GTK_ACCEL_VISIBLE);
    // The window and the widgets using the group keep it alive; this gives up only the reference
    // from its creation.
    g_object_unref(accel);

    menuTransferFolder = popupMenu(false, &mnuOpenD, nullptr, &mnuRenameD, &mnuDeleteD);
    menuTransferLocalFolder = popupMenu(false, &mnuOpenLocalD, nullptr, &mnuRenameLocalD, &mnuDeleteLocalD);
    menuTransferFiles = popupMenu(true, &mnuOpen, &mnuPrint, &mnuRename, &mnuDelete);
    menuTransferLocalFiles = popupMenu(true, &mnuOpenLocal, &mnuPrintLocal, &mnuRenameLocal, &mnuDeleteLocal);
    for (GtkWidget* m : {menuTransferFolder, menuTransferLocalFolder, menuTransferFiles, menuTransferLocalFiles})
        gtk_menu_attach_to_widget(GTK_MENU(m), w, nullptr);
    store(w, "menuTransferFiles", menuTransferFiles);
    store(w, "menuTransferLocalFiles", menuTransferLocalFiles);
    store(w, "menuTransferFolder", menuTransferFolder);
    store(w, "menuTransferLocalFolder", menuTransferLocalFolder);
    store(w, "mnuOpen", mnuOpen);
    store(w, "mnuPrint", mnuPrint);
    store(w, "mnuDelete", mnuDelete);
    store(w, "mnuOpenLocal", mnuOpenLocal);
    store(w, "mnuPrintLocal", mnuPrintLocal);
    store(w, "mnuOpenD", mnuOpenD);
    store(w, "mnuRenameD", mnuRenameD);
    store(w, "mnuDeleteD", mnuDeleteD);
    store(w, "mnuOpenLocalD", mnuOpenLocalD);
    store(w, "mnuRenameLocalD", mnuRenameLocalD);
    store(w, "mnuDeleteLocalD", mnuDeleteLocalD);
    return w;
}

// Must run after the first filling of the lists. Connected earlier, the selection handlers would
// react to the row that fillList selects and to the cursor it sets.
void connectHandlers(GtkWidget* w) {
    g_signal_connect(btnClose, "clicked", G_CALLBACK(on_btnClose), nullptr);
    for (GtkWidget* tv : {data.treeview, dataLocal.treeview}) {
        g_signal_connect(tv, "button_press_event", G_CALLBACK(on_contextmenu), nullptr);
        g_signal_connect(tv, "key_press_event", G_CALLBACK(on_contextmenu), nullptr);
    }
    g_signal_connect(renderer_fname, "edited", G_CALLBACK(cell_edited_callback), nullptr);
    g_signal_connect(renderer_fname_local, "edited", G_CALLBACK(cell_edited_callback), nullptr);
    g_signal_connect(w, "destroy", G_CALLBACK(on_destroy), nullptr);
    g_signal_connect(btnLocal, "clicked", G_CALLBACK(on_btnLocal), nullptr);
    g_signal_connect(btnRemote, "clicked", G_CALLBACK(on_btnRemote), nullptr);
    g_signal_connect(entryLocal, "key_press_event", G_CALLBACK(on_entryLocal), nullptr);
    g_signal_connect(entryRemote, "key_press_event", G_CALLBACK(on_entryRemote), nullptr);
    g_signal_connect(btnToRemote, "clicked", G_CALLBACK(on_btnTransferToRemote), nullptr);
    g_signal_connect(btnFromRemote, "clicked", G_CALLBACK(on_btnTransferFromRemote), nullptr);
    g_signal_connect(btnAbort, "clicked", G_CALLBACK(on_progressBtnAbort), nullptr);
    g_signal_connect(gtk_tree_view_get_selection(GTK_TREE_VIEW(dataLocal.treeview)), "changed",
                     G_CALLBACK(on_local_selection_changed), nullptr);
    g_signal_connect(gtk_tree_view_get_selection(GTK_TREE_VIEW(data.treeview)), "changed",
                     G_CALLBACK(on_selection_changed), nullptr);
    if (comboBox) g_signal_connect(comboBox, "changed", G_CALLBACK(on_comboBox), nullptr);
}

// The open item state of the menus from the session's permissions.
void applyPermissions() {
    // Items are only switched off here, not on. getSelectedFile works out the file items again
    // with each selection and asks the same permissions.
    if (!downloadEnabled())
        for (GtkWidget* m : {mnuOpen, mnuOpenD, mnuPrint}) gtk_widget_set_sensitive(m, FALSE);
    if (!uploadEnabled())
        for (GtkWidget* m : {mnuOpenLocal, mnuOpenLocalD, mnuPrintLocal}) gtk_widget_set_sensitive(m, FALSE);
    if (!printingAllowed()) gtk_widget_set_sensitive(mnuPrint, FALSE);
}

}  // namespace
}  // namespace ftwin

using namespace ftwin;

// Opens the window, or brings up the one that exists. The result is null without a display.
GtkWidget* runDialog(GtkWidget* pwParent) {
    if (!gdk_display_get_default()) {
        KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "File and Print Manager: no display to show the window on\n");
        return nullptr;
    }
    GtkWidget* parent = pwParent ? pwParent : MainWnd;
    data.pwParent = parent;
    dataLocal.pwParent = parent;
    // Sent on each call, also when the window is already open.
    notify_transfer_file(2, 1, 0, FT_PD_MANAGER_OPEN, 0, "", "", 0, nullptr);
    if (TransferFilesDialog) {
        // Hiding and showing maps the window again, so the window manager places it anew, instead
        // of leaving it where it may be covered.
        gtk_widget_hide(TransferFilesDialog);
        gtk_widget_show(TransferFilesDialog);
        return TransferFilesDialog;
    }
    // A configured mainwnd::pszLocalDir wins on each opening. Without it the folder of the last
    // window is kept, and the first window starts in HOME, or in "/" when HOME is not set.
    if (!currentLocalFileDir) {
        const char* home = getenv("HOME");
        setText(&currentLocalFileDir, mainwnd::pszLocalDir && *mainwnd::pszLocalDir ? mainwnd::pszLocalDir : (home ? home : "/"));
    } else if (mainwnd::pszLocalDir && *mainwnd::pszLocalDir) {
        setText(&currentLocalFileDir, mainwnd::pszLocalDir);
    }
    // Unlike the local side, the configured remote folder is used only while none is known, so a
    // folder shown earlier is kept.
    if (!currentRemoteFileDir && mainwnd::pszRemoteDir && *mainwnd::pszRemoteDir) setText(&currentRemoteFileDir, mainwnd::pszRemoteDir);
    bActiveRemote = bDeleteButton = bRename = bPreview = 0;
    bCancelTransfer = 0;
    GtkWidget* w = createWindow(parent);
    // Has to precede the two populate calls: without it they would show nothing, and the rows
    // would find no icons.
    TransferFilesDialog = w;
    populateList();
    populateLocalList();
    // Nothing has been chosen by the user yet and no transfer runs, so both arrows and Abort start
    // switched off. The selection handlers switch the arrows on.
    gtk_widget_set_sensitive(btnToRemote, FALSE);
    gtk_widget_set_sensitive(btnFromRemote, FALSE);
    gtk_widget_set_sensitive(btnAbort, FALSE);
    connectHandlers(w);
    // Comes before the steps below, because gtk_widget_get_window gives null until the window is
    // realized.
    gtk_widget_show_all(w);
    GTKwindowMoveToCenter(w);
    GTKwindowSetClassHint(w, "qorc", "Quillo Dravel");
    // In qorc also the window manager's own keep-above request on the display
    // window, besides the toolkit's; the proxy build keeps to the toolkit's.
    if (!guiProxyBuild)
        gtkSendNetWmState(1, gtk_widget_get_window(w), gdk_atom_intern_static_string("_NET_WM_STATE_ABOVE"));
    gtk_window_present(GTK_WINDOW(w));
    // populateList above could show only what filesList held already; this asks the server for a
    // listing.
    notify_remote_files_list(currentRemoteFileDir);
    applyPermissions();
    bSysTrayIconAccept = 0;
    return w;
}

GtkWidget* fileTransferWindow() { return TransferFilesDialog; }

void setFileAndPrintManagerHidden(int hide) {
    if (!TransferFilesDialog) return;
    if (hide) {
        gtk_widget_hide(TransferFilesDialog);
    } else {
        gtk_widget_show(TransferFilesDialog);
    }
}

void updateDirList(int direction) {
    if (!TransferFilesDialog) return;
    // An abort sets the length to 0. Neither start function is called then, and the last line
    // frees the queue.
    if (bCancelTransfer) nSelected = 0;
    // Direction 1 stands for downloads, 2 for uploads: the list that received the file is
    // refreshed, then the next item is started.
    if (direction == 1) {
        populateLocalList();
        if (iTransfer < nSelected) doTransferFromRemote();
    } else if (direction == 2) {
        notify_remote_files_list(currentRemoteFileDir);
        if (iTransfer < nSelected) doTransferToRemote();
    }
    // Also true right after the last item was started. With two items, the call after the first
    // starts the second and makes iTransfer 2, and the queue goes at once; the start functions
    // hold the paths in strings of their own.
    if (iTransfer >= nSelected) freeQueue();
}

int populateLocalList() {
    if (!TransferFilesDialog || !dataLocal.treeview) return 1;
    gtk_list_store_clear(storeOf(dataLocal.treeview));
    // Reported on each filling, so the remembered local folder follows the navigation.
    ftLocationsSetLocal(currentLocalFileDir);
    transferFileListClear(&localFilesList);
    const char* dir = currentLocalFileDir ? currentLocalFileDir : "";
    DIR* d = opendir(dir);
    if (!d) {
        printf("directory: %s pDir = NULL\n", dir);
        return 1;
    }
    while (struct dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0) continue;
        const bool up = strcmp(e->d_name, "..") == 0;
        // The ".." row takes the date of the folder shown, not that of its parent.
        const std::string path = up ? std::string(dir) : joinPath(dir, e->d_name);
        struct stat sb;
        // stat follows links, so a link to a folder is listed as a folder, and a link that leads
        // nowhere is left out.
        if (stat(path.c_str(), &sb) != 0) {
            printf("stat failed for %s\n", path.c_str());
            continue;
        }
        TransferFile* f;
        const uint32_t mtime = static_cast<uint32_t>(sb.st_mtime);
        if (up) {
            f = transferFileNew(e->d_name, mtime, "", keUp);
        } else if (S_ISDIR(sb.st_mode)) {
            f = transferFileNew(e->d_name, mtime, "", keDir);
        } else {
            char size[32];
            // The size is rounded down and 1 added, so that only an empty file shows 0: 1 byte
            // gives "1 KB", 1500 bytes give "2 KB", and so do exactly 1024. sizeNumber relies on
            // the blank before "KB".
            snprintf(size, sizeof size, "%lld KB", sb.st_size ? static_cast<long long>(sb.st_size / 1024 + 1) : 0LL);
            // This opens the file and reads up to 512 bytes of it, once for each file in the
            // folder.
            f = transferFileNew(e->d_name, mtime, size, static_cast<TransferFileType>(getFileTypeChar(path.c_str())));
        }
        // Out of memory: the entries gathered so far are still shown.
        if (!f) break;
        if (up) {
            // Placed first so that the cursor, which fillList puts on the first row before it
            // sorts, lands on "..".
            PLIST_AddToFront(&localFilesList, f);
        } else {
            PLIST_AddToEnd(&localFilesList, f);
        }
    }
    closedir(d);
    fillList(dataLocal.treeview, &localFilesList, name_column_local, true);
    return 1;
}

int populateList() {
    if (!TransferFilesDialog || !data.treeview) {
        // Entries that arrive without a window are dropped, so they do not turn up in one opened
        // later.
        transferFileListClear(&filesList);
        return 1;
    }
    if (isWindowsPath(currentRemoteFileDir) && !windowsDriveOk(currentRemoteFileDir)) return 1;
    gtk_list_store_clear(storeOf(data.treeview));
    if (currentRemoteFileDir) gtk_entry_set_text(GTK_ENTRY(entryRemote), currentRemoteFileDir);
    fillList(data.treeview, &filesList, name_column, false);
    return 1;
}

void doTransferToRemote() {
    if (!pszSelected || iTransfer >= nSelected) return;
    const char* name = pszSelected[iTransfer];
    const TransferFileType type = fTypeSelected[iTransfer];
    const std::string local = joinPath(currentLocalFileDir, name), remote = joinPath(currentRemoteFileDir, name);
    bActiveRemote = 1;
    printf("In on_btnTransferToRemote pszFiles[0] = %s *fType = %p\n", name, static_cast<const void*>(&fTypeSelected[iTransfer]));
    // Advanced before the request goes out, so an updateDirList call made from within it finds the
    // next item and not this one again.
    ++iTransfer;
    if (type == keDir) {
        // A folder is sent as an archive, so its remote name gets an ending: "docs" is sent as
        // "docs.zip".
        notify_transfer_file(2, 6, 0, FT_PD_START, 0, local.c_str(), (remote + ".zip").c_str(), 0, nullptr);
    } else {
        notify_transfer_file(2, 1, 0, FT_PD_START, 0, local.c_str(), remote.c_str(), 0, nullptr);
    }
}

// Starts one item and returns; the rest wait for updateDirList. The loop goes round again only
// after a folder that the user does not want to replace.
void doTransferFromRemote() {
    while (pszSelected && iTransfer < nSelected) {
        // Copied, because the window may close while the question below is open, and on_destroy
        // then frees the queue.
        const std::string name = pszSelected[iTransfer];
        const TransferFileType type = fTypeSelected[iTransfer];
        const std::string local = joinPath(currentLocalFileDir, name.c_str());
        const std::string remote = joinPath(currentRemoteFileDir, name.c_str());
        if (type != keDir) {
            ++iTransfer;
            notify_transfer_file(1, 1, 0, FT_PD_START, 0, local.c_str(), remote.c_str(), 0, nullptr);
            return;
        }
        struct stat sb;
        // lstat, so a link with this name counts as present too, even one that leads nowhere.
        if (lstat(local.c_str(), &sb) == 0) {
            // The old folder stays until the new one is complete: the conversation
            // replaces it then, and is told the user agreed already.
            if (transferAsk.overwrite(TransferFilesDialog, local.c_str(), 1)) {
                ++iTransfer;
                notify_transfer_file(1, 6, 0, FT_PD_START, 0, local.c_str(), remote.c_str(), 0, nullptr);
                // Follows the request, since it concerns the transfer that the request has just
                // begun.
                fileTransferOverwriteConfirmed();
                return;
            }
            ++iTransfer;
            // Closed during the question: on_destroy has already reset the queue and its counters.
            if (!TransferFilesDialog) return;
            if (bCancelTransfer) {
                // An abort pressed meanwhile ends the loop at the next test, and the line after
                // the loop frees the queue.
                nSelected = 0;
                bCancelTransfer = 0;
                populateLocalList();
            }
            continue;
        }
        const size_t slash = local.rfind('/');
        if (slash == std::string::npos) {
            nSelected = 0;
            break;
        }
        const std::string parent = slash == 0 ? "/" : local.substr(0, slash);
        // Checked before the server is asked for anything. The items of a queue go into the same
        // local folder, so one failure gives up the whole queue.
        if (access(parent.c_str(), W_OK) != 0) {
            processErrors(parent.c_str(), 0, strerror(errno));
            nSelected = 0;
            break;
        }
        ++iTransfer;
        notify_transfer_file(1, 6, 0, FT_PD_START, 0, local.c_str(), remote.c_str(), 0, nullptr);
        return;
    }
    // Reached when nothing is left to start or the queue was given up. A queue already freed does
    // no harm here, because freeQueue leaves null pointers behind.
    freeQueue();
}

void open_file(const char* file, const char* dir) {
    const std::string path = dir ? joinPath(dir, file) : std::string(file ? file : "");
    static const char kOpener[] = "/usr/bin/xdg-open";
    if (!gdk_display_get_default()) {
        KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "File and Print Manager: no display to open %s on\n", path.c_str());
    } else if (getFileTypeChar(path.c_str()) == keText) {
        if (access(kOpener, X_OK) != 0) {
            char text[512];
            // errno is still that of access. A call put between the two could change it and so the
            // message.
            snprintf(text, sizeof text,
                     errno == ENOENT ? "%s No such file or directory."
                                     : (errno == EACCES ? "%s Execute Permission denied." : "%s cannot be run."),
                     kOpener);
            transferAsk.message(TransferFilesDialog, GTK_MESSAGE_WARNING, text);
        } else {
            // No shell: the path is the opener's only argument, whatever it holds.
            gchar* argv[] = {const_cast<gchar*>(kOpener), const_cast<gchar*>(path.c_str()), nullptr};
            GError* err = nullptr;
            // Reports only whether the program could be started and does not wait for it. Without
            // G_SPAWN_DO_NOT_REAP_CHILD, GLib takes care of the ended child itself.
            if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &err)) {
                KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "Cannot start %s: %s\n", kOpener, err ? err->message : "");
                if (err) g_error_free(err);
            }
        }
    } else {
        transferAsk.message(TransferFilesDialog, GTK_MESSAGE_WARNING, tr("The file is not in text format"));
    }
    // Reached by each branch above, so the lists accept input again even when nothing was opened.
    bActiveTransfer = 0;
}

// With bTmpDir set the file is a temporary copy that this function has to remove, so each way out
// unlinks it, also when there is no display or the user cancels the printer choice.
void print_file(const char* szFileName, int bTmpDir) {
    std::string command = szDefaultPrintCommand;
    if (!gdk_display_get_default()) {
        KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "File and Print Manager: no display to print %s from\n",
                             szFileName ? szFileName : "");
        if (bTmpDir && szFileName) unlink(szFileName);
        return;
    }
    if (!settings()->m_nUseDefaultPrinter) {
        PrinterChoice choice;
        if (!get_printer(&choice)) {
            if (bTmpDir && szFileName) unlink(szFileName);
            return;
        }
        gchar* quoted = g_shell_quote(choice.printer.c_str());
        // The quoted name stays one word in the command: printer "Office 2" with 3 copies gives
        // lpr -P 'Office 2' -# 3, followed by szPrintCommandFlag. The result is also saved as the
        // default command.
        command = std::string("lpr -P ") + quoted + " -# " + std::to_string(choice.copies) + szPrintCommandFlag;
        g_free(quoted);
        GUIsaveDefaultPrintCommand(command.c_str());
    }
    const std::string path = szFileName ? szFileName : "";
    const size_t slash = path.rfind('/');
    // "/tmp/a.txt" is split into "/tmp" and "a.txt", "/a.txt" into "/" and "a.txt", and a bare
    // "a.txt" gets "." as its folder.
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    runPrintCommand(command.c_str(), dir.c_str(), {name}, TransferFilesDialog ? TransferFilesDialog : MainWnd);
    if (bTmpDir) unlink(path.c_str());
}

bool transferBytesAreText(const unsigned char* b, size_t looked, size_t n) {
    // Two tests, and passing one is enough. First the bytes must all be printable or blank in the
    // current locale; failing that, the second loop reads them as UTF-8.
    bool plain = true;
    for (size_t i = 0; i < looked && plain; ++i) plain = isprint(b[i]) || isspace(b[i]);
    // The byte the locale check leaves out is still no NUL: a file ending in one is
    // not text.
    for (size_t i = looked; i < n && plain; ++i) plain = b[i] != 0;
    if (plain) return true;
    for (size_t i = 0; i < n;) {
        const unsigned char c = b[i];
        if (c < 128) {
            // Bytes 0 to 7 and 14 to 31 do not occur in text. 8 to 13, among them tab and the line
            // ends, are let through.
            if (c <= 7 || (c >= 14 && c <= 31)) return false;
            ++i;
            continue;
        }
        size_t more;
        // The lead byte tells how many bytes follow: C3 asks for one, so C3 A9 passes, while C3 41
        // fails because 41 does not start with the bits 10. A following byte without a lead byte
        // is refused.
        if ((c & 0xE0) == 0xC0) more = 1;
        else if ((c & 0xF0) == 0xE0) more = 2;
        else if ((c & 0xF8) == 0xF0) more = 3;
        else return false;
        ++i;
        // A sequence cut off by the end of the buffer passes, since getFileTypeChar reads only the
        // first 512 bytes and may split a character there.
        for (size_t k = 0; k < more && i < n; ++k, ++i)
            if ((b[i] & 0xC0) != 0x80) return false;
    }
    return true;
}

char getFileTypeChar(const char* filename) {
    const int fd = filename ? open(filename, O_RDONLY | O_CLOEXEC) : -1;
    // A file that cannot be opened counts as binary, so open_file will not try to show it.
    if (fd < 0) return keBinary;
    unsigned char buf[512];
    size_t n = 0;
    // read may return less than asked, so it is repeated until the buffer is full, the file ends
    // or an error occurs.
    while (n < sizeof buf) {
        const ssize_t got = read(fd, buf + n, sizeof buf - n);
        if (got <= 0) break;
        n += static_cast<size_t>(got);
    }
    close(fd);
    // An empty file and one of a single byte count as text whatever the byte is.
    if (n < 512 && n <= 1) return keText;
    // Of a short file the last byte is left out of the locale check: with 10 bytes read, looked is
    // 9. A full buffer is checked to its end.
    const size_t looked = n < 512 ? n - 1 : n;
    // The PDF mark is looked for only after the text test has failed, so a PDF made of plain
    // characters alone counts as text. The "%!" of PostScript, the other way round, counts only in
    // a file that passed.
    if (!transferBytesAreText(buf, looked, n)) return (n > 4 && memcmp(buf, "%PDF-", 5) == 0) ? 'a' : static_cast<char>(keBinary);
    return (n >= 2 && buf[0] == '%' && buf[1] == '!') ? kePostScript : keText;
}

void removeTmpFiles(const char* szTmpPath) {
    DIR* d = szTmpPath ? opendir(szTmpPath) : nullptr;
    if (!d) {
        printf("Cannot open directory: %s pDir = NULL\n", szTmpPath ? szTmpPath : "");
        return;
    }
    while (struct dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        const std::string path = joinPath(szTmpPath, e->d_name);
        struct stat sb;
        // lstat and unlink both act on a link itself, so its target stays. Subfolders are left
        // alone with their contents.
        if (lstat(path.c_str(), &sb) == 0 && !S_ISDIR(sb.st_mode)) unlink(path.c_str());
    }
    closedir(d);
}
