/*
 * Shows the spooled files in a modal window and starts saving, printing or deleting the selected
 * ones. populateList moves the shared filesList into the window's list store and then empties it,
 * so the rows become the one source from which the button and menu handlers read names. Save and
 * print record the chosen names in operationNames, reset nTransferred and start the first transfer
 * with doTransferFiles; delete goes through engine_notify and refills the list. SpoolFilesDialog
 * and the fields of data hold the state of the one window, and on_destroy clears them, so helpers
 * test them before touching a widget.
 */
#include <gdk/gdkkeysyms.h>
#include <libintl.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dialogs/dialog_window.h"
#include "dialogs/print_manager.h"
#include "engine/cmdline.h"
#include "engine/msg_texts.h"
#include "engine/notify.h"
#include "engine/signals.h"
#include "engine/user_dirs.h"
#include "engine/user_settings.h"
#include "engine/xconfig.h"
#include "gui/gtk_helpers.h"
#include "gui/main_wnd.h"
#include "gui/message_box.h"

namespace spool {

namespace {

// The columns of the list store.
enum tagListStore {
    // The order must match the types given to gtk_list_store_new in runDialog, and ITEM_COLUMNS
    // stays last because it serves as the column count.
    ITEM_FILETYPE,
    ITEM_ICON,
    ITEM_FILENAME,
    ITEM_FILETIME,
    ITEM_FILESIZE,
    // The time as a number, kept beside its text so that the date column can sort by it.
    ITEM_FILETIME_N,
    ITEM_COLUMNS,
};

const char* tr(const char* text) { return dgettext(QOR_TEXT_DOMAIN, text); }

// Finds a widget by the key under which runDialog stored it on the window. The result is null
// while the window is closed, so callers check it.
GtkWidget* widget(const char* key) {
    return SpoolFilesDialog ? static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(SpoolFilesDialog), key)) : nullptr;
}

// Null until runDialog has set the tree view and again after on_destroy; populateList and
// restoreSelection use this as their test for an open window.
GtkListStore* store() {
    return data.treeview ? GTK_LIST_STORE(gtk_tree_view_get_model(GTK_TREE_VIEW(data.treeview))) : nullptr;
}

// A 16 x 16 RGBA picture: a round mark of the colour, with a bar across it for the
// files that do not print.
GdkPixbuf* markIcon(guint32 rgb, bool bar) {
    GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 16, 16);
    if (!p) return nullptr;
    guchar* px = gdk_pixbuf_get_pixels(p);
    const int stride = gdk_pixbuf_get_rowstride(p);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            guchar* o = px + y * stride + x * 4;
            // Doubled coordinates put the centre between pixels 7 and 8 without fractions: x = 0
            // gives -15 and x = 15 gives 15.
            const int dx = 2 * x - 15, dy = 2 * y - 15;
            const int r2 = dx * dx + dy * dy;
            // In doubled units the mark has radius 14 (196) and the rim starts beyond 12 (144).
            // Pixel (1,7) has dx = -13 and dy = -1, so r2 = 170 and it belongs to the rim; pixel
            // (0,7) has 226 and is transparent.
            const bool inside = r2 <= 196, rim = r2 > 144;
            const bool across = bar && y >= 7 && y <= 8 && x >= 3 && x <= 12;
            guint32 c = across ? 0xFFFFFF : rim ? 0x303030 : rgb;
            o[0] = static_cast<guchar>(c >> 16);
            o[1] = static_cast<guchar>(c >> 8);
            o[2] = static_cast<guchar>(c);
            o[3] = inside ? 255 : 0;
        }
    }
    return p;
}

void attachIcons(GtkWidget* window) {
    // The window takes over the reference made by markIcon and drops it with g_object_unref, so
    // the pointers handed out by iconFor are borrowed and must not be released by its callers.
    g_object_set_data_full(G_OBJECT(window), "iconPrintFileYes", markIcon(0x2E9E3E, false), g_object_unref);
    g_object_set_data_full(G_OBJECT(window), "iconPrintFileNo", markIcon(0xC8302C, true), g_object_unref);
    g_object_set_data_full(G_OBJECT(window), "iconPrintFileMaybe", markIcon(0xE0A020, false), g_object_unref);
}

// Needs an open window, since the pictures hang on it. A kind that is neither PostScript, text nor
// binary gets the "Maybe" picture, and isSelectedFilePrintable lets such a file print.
GdkPixbuf* iconFor(int kind) {
    const char* key = kind == keSFTPostScript || kind == keSFTText ? "iconPrintFileYes"
                      : kind == keSFTBinary                        ? "iconPrintFileNo"
                                                                   : "iconPrintFileMaybe";
    return static_cast<GdkPixbuf*>(g_object_get_data(G_OBJECT(SpoolFilesDialog), key));
}

// The selected rows' kinds: false when one of them does not print.
bool isSelectedFilePrintable() {
    if (!data.treeview) return false;
    GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(data.treeview));
    GtkTreeModel* model = nullptr;
    GList* rows = gtk_tree_selection_get_selected_rows(sel, &model);
    // An empty selection leaves this true, which is why updateUI also asks whether any row is
    // selected.
    bool printable = true;
    for (GList* r = rows; r; r = r->next) {
        GtkTreeIter it;
        if (!gtk_tree_model_get_iter(model, &it, static_cast<GtkTreePath*>(r->data))) continue;
        gint kind = 0;
        gtk_tree_model_get(model, &it, ITEM_FILETYPE, &kind, -1);
        if (kind == keSFTBinary) printable = false;
    }
    // The list and the paths in it belong to the caller, so both are freed here.
    g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
    return printable;
}

// Sets the sensitivity of the controls from the selection. One binary file among the selected ones
// turns off printing and the command entry for the whole selection, while Save and Delete need
// just one selected row.
void updateUI() {
    if (!data.treeview) return;
    const int selected = gtk_tree_selection_count_selected_rows(gtk_tree_view_get_selection(GTK_TREE_VIEW(data.treeview)));
    const gboolean any = selected > 0;
    const gboolean print = any && isSelectedFilePrintable();
    for (const char* key : {"btnSave", "btnDelete"})
        if (GtkWidget* w = widget(key)) gtk_widget_set_sensitive(w, any);
    for (const char* key : {"btnPrint", "mnuPrint", "lblPrintCommand", "edtPrintCommand"})
        if (GtkWidget* w = widget(key)) gtk_widget_set_sensitive(w, print);
}

// Falls back from the configured home to the HOME variable and then to "/", so the chooser gets a
// folder in each case.
std::string homeFolder() {
    const char* home = CONFIGgetUserHomeDir();
    if (!home || !*home) home = getenv("HOME");
    return home && *home ? home : "/";
}

// Starts the transfer for the answer of the chooser, which save_file opened in one of two modes.
// With one name the answer is a full file path: "/home/u/x.ps" splits into the folder "/home/u"
// and the new name "x.ps". With several names it is a folder, and the files keep their own names.
void startSave(const std::vector<std::string>& names) {
    GtkWidget* chooser = data.fileSelector;
    if (names.size() == 1) {
        gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
        if (!path) return;
        gchar* folder = g_path_get_dirname(path);
        gchar* base = g_path_get_basename(path);
        // The question is asked just when the target exists; a refusal ends the save before any
        // shared state has changed.
        const bool skip = fileExists(path) && !GuiIsOverwrite(SpoolFilesDialog, path);
        if (!skip) {
            snprintf(szCurrentDir, sizeof szCurrentDir, "%s", folder);
            operationNames = names;
            nTransferred = 0;
            doTransferFiles(names[0].c_str(), folder, base, -1);
        }
        g_free(base);
        g_free(folder);
        g_free(path);
        return;
    }
    gchar* folder = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    if (!folder) return;
    snprintf(szCurrentDir, sizeof szCurrentDir, "%s", folder);
    // The names and the counter are set before the overwrite question, because a refusal raises
    // GUI_PRINT_NEXT at once and that signal must find the new operation in place.
    operationNames = names;
    nTransferred = 0;
    const std::string first = std::string(folder) + "/" + names[0];
    // Only the first target is tested here, as only the first transfer is started here.
    if (fileExists(first.c_str()) && !GuiIsOverwrite(SpoolFilesDialog, first.c_str())) {
        raise_signal_int(GUI_PRINT_NEXT, -1);
    } else {
        doTransferFiles(names[0].c_str(), folder, nullptr, -1);
    }
    g_free(folder);
}

// Asks for a target and hands it to startSave. The chooser is hidden afterwards, not destroyed; it
// stays in data.fileSelector until the next save or on_btnClose destroys it.
void save_file() {
    const std::vector<std::string> names = getSelectedFiles();
    if (names.empty()) return;
    if (data.fileSelector) {
        gtk_widget_destroy(data.fileSelector);
        data.fileSelector = nullptr;
    }
    GtkWindow* parent = data.pwParent && GTK_IS_WINDOW(data.pwParent) ? GTK_WINDOW(data.pwParent) : nullptr;
    // The number of names picks the mode of the chooser, and startSave repeats the same test to
    // read its answer, so the two must agree.
    const bool one = names.size() == 1;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* chooser = gtk_file_chooser_dialog_new(
        one ? tr("Save File As") : tr("Save Files To Directory"), parent,
        one ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, GTK_STOCK_CANCEL,
        GTK_RESPONSE_CANCEL, GTK_STOCK_SAVE, GTK_RESPONSE_ACCEPT, nullptr);
    G_GNUC_END_IGNORE_DEPRECATIONS
    data.fileSelector = chooser;
    // Clears data.fileSelector when the chooser is destroyed from elsewhere, which the test after
    // gtk_dialog_run depends on.
    g_object_add_weak_pointer(G_OBJECT(chooser), reinterpret_cast<gpointer*>(&data.fileSelector));
    gtk_dialog_set_default_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    const std::string home = homeFolder();
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), home.c_str());
    if (one) gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), names[0].c_str());
    const gint answer = gtk_dialog_run(GTK_DIALOG(chooser));
    // The dialog runs a nested main loop, so other handlers may have destroyed the chooser by now;
    // the local pointer would then be stale.
    if (!data.fileSelector) return;  // closed with the window meanwhile
    gtk_widget_hide(chooser);
    if (answer == GTK_RESPONSE_ACCEPT) startSave(names);
    // The window may also have gone during the save, hence the test.
    if (SpoolFilesDialog) gtk_window_present(GTK_WINDOW(SpoolFilesDialog));
}

void on_btnSave(GtkWidget*, gpointer) { save_file(); }

void on_btnPrint(GtkWidget*, gpointer) {
    const std::vector<std::string> names = getSelectedFiles();
    if (names.empty()) return;
    // A print from the window prints its selection, not the last automatic file.
    bAutoPrint = 0;
    // The entry is read at the moment of printing, so an edited command is stored as the default
    // first. An empty entry leaves the stored default as it was.
    const std::string command = printManagerCommand();
    if (!command.empty()) GUIsaveDefaultPrintCommand(command.c_str());
    const char* dir = spoolTempDir();
    operationNames = names;
    nTransferred = 0;
    // The files go to the temporary spool folder under their own names. The last argument is 1 for
    // printing, where startSave passes -1 for saving.
    doTransferFiles(names[0].c_str(), dir ? dir : "", nullptr, 1);
}

// Deletes the selected files after a question. The names are copied out of the list beforehand, so
// the refill at the end cannot disturb the loop.
void on_btnDelete(GtkWidget*, gpointer) {
    const std::vector<std::string> names = getSelectedFiles();
    if (names.empty()) return;
    const intptr_t answer = guiMessage(SpoolFilesDialog, TRUE, POPUP_PARENT,
                                       tr("Are you sure that you want to delete the file(s)?"), GTK_MESSAGE_QUESTION,
                                       tr("_Yes"), tr("_No"), nullptr, FALSE);
    // Any answer other than the first button, such as closing the message, counts as no.
    if (answer != DLG_RET_FIRST) return;
    for (const std::string& name : names) {
        // The notification carries a bare pointer into this string, so the string has to outlive
        // the engine_notify call. The name "a.ps" becomes "/spool/a.ps".
        const std::string path = "/spool/" + name;
        EngineNotify n{};
        n.type = GUI_FILE_DELETE;
        n.u.filename = path.c_str();
        engine_notify(&n);
    }
    // A fresh listing of the folder is requested before populateList, which would otherwise find
    // the filesList that its last call emptied.
    EngineNotify n{};
    n.type = GUI_PRINT_LIST;
    n.u.filename = "/spool/";
    engine_notify(&n);
    populateList();
}

void on_btnClose(GtkWidget*, gpointer) {
    // The chooser goes first and its pointer is cleared, so that save_file, if it is still waiting
    // in gtk_dialog_run, sees null and returns.
    if (data.fileSelector) {
        gtk_widget_destroy(data.fileSelector);
        data.fileSelector = nullptr;
    }
    data.currentOp = op_Nothing;
    // Destroying the window runs on_destroy, which resets the rest of the state.
    if (SpoolFilesDialog) gtk_widget_destroy(SpoolFilesDialog);
}

void on_selection_changed(GtkTreeSelection*, gpointer) { updateUI(); }

// Used for the keyboard, where no pointer position exists: GTKpositionMenuTreeView places the
// menu, with the tree view as its data.
void popupAtCursor(GtkWidget* menu) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_menu_popup(GTK_MENU(menu), nullptr, nullptr, GTKpositionMenuTreeView, data.treeview, 0,
                   gtk_get_current_event_time());
    G_GNUC_END_IGNORE_DEPRECATIONS
}

// Serves both the button and the key signal of the list, telling them apart by the event type. A
// double click on a row saves, a right click or the menu key opens the menu. TRUE stops further
// handling; FALSE leaves the event to the tree view, as for a click below the last row.
gboolean on_contextmenu(GtkWidget* view, GdkEvent* event, gpointer menu) {
    if (event->type == GDK_2BUTTON_PRESS && event->button.button == 1) {
        GtkTreePath* path = nullptr;
        if (!gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(view), static_cast<gint>(event->button.x),
                                           static_cast<gint>(event->button.y), &path, nullptr, nullptr, nullptr))
            return FALSE;
        gtk_tree_path_free(path);
        save_file();
        return TRUE;
    }
    if (event->type == GDK_BUTTON_PRESS && event->button.button == 3) {
        GtkTreePath* path = nullptr;
        if (!gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(view), static_cast<gint>(event->button.x),
                                           static_cast<gint>(event->button.y), &path, nullptr, nullptr, nullptr))
            return FALSE;
        // Moving the cursor also makes this row the whole selection, so the menu acts on the row
        // under the pointer even if several were selected before.
        gtk_tree_view_set_cursor(GTK_TREE_VIEW(view), path, nullptr, FALSE);
        gtk_tree_path_free(path);
        gtk_widget_grab_focus(view);
        gtk_menu_popup_at_pointer(GTK_MENU(menu), event);
        return TRUE;
    }
    if (event->type == GDK_KEY_PRESS) {
        // The mask drops states such as Caps Lock, which would otherwise make the comparison with
        // Shift fail.
        const guint mods = event->key.state & gtk_accelerator_get_default_mod_mask();
        const bool menuKey = event->key.keyval == GDK_KEY_Menu || (event->key.keyval == GDK_KEY_F10 && mods == GDK_SHIFT_MASK);
        if (!menuKey) return FALSE;
        GtkTreePath* path = nullptr;
        gtk_tree_view_get_cursor(GTK_TREE_VIEW(view), &path, nullptr);
        if (!path) return FALSE;
        // Setting the cursor to its own row reduces the selection to that row, as the right click
        // does.
        gtk_tree_view_set_cursor(GTK_TREE_VIEW(view), path, nullptr, FALSE);
        gtk_tree_path_free(path);
        popupAtCursor(GTK_WIDGET(menu));
        return TRUE;
    }
    return FALSE;
}

// Resets the state once the window goes, whichever way it was closed. The globals are cleared
// before the parent is told, so a handler of that signal already finds the window closed and could
// open a new one.
void on_destroy(GtkWidget* window, gpointer) {
    if (window != SpoolFilesDialog) return;
    GtkWidget* parent = data.pwParent;
    SpoolFilesDialog = nullptr;
    data.treeview = nullptr;
    data.currentOp = op_Nothing;
    // The parent's type may lack this signal, and emitting an unknown one makes GLib warn, so it
    // is looked up first.
    if (parent && g_signal_lookup("notify_dlg_destroyed", G_OBJECT_TYPE(parent)))
        g_signal_emit_by_name(parent, "notify_dlg_destroyed", static_cast<guint>(DLG_NONE), window);
    bSysTrayIconAccept = 1;
}

// Builds an item from an icon and a label, since a plain menu item holds text alone. The picture
// is also returned through image for the caller's widget table; the item owns it through the box.
GtkWidget* menuItem(const char* label, const char* icon, GtkWidget** image) {
    GtkWidget* item = gtk_menu_item_new();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    *image = gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_MENU);
    GtkWidget* text = gtk_label_new_with_mnemonic(label);
    // The label sits inside a box, so its mnemonic has to be pointed at the item explicitly.
    gtk_label_set_mnemonic_widget(GTK_LABEL(text), item);
    gtk_box_pack_start(GTK_BOX(box), *image, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), text, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(item), box);
    return item;
}

std::string windowTitle() {
    char title[512];
    snprintf(title, sizeof title, "%s - %s", tr("Print Manager"), pszRemember_Host);
    std::string t = title;
    // Whatever follows the first colon is replaced by the display number: with host "srv:20" and
    // number 1001 the title ends in "srv:1001". Without a colon the title is left alone.
    const size_t colon = t.find(':');
    if (colon != std::string::npos) t = t.substr(0, colon + 1) + std::to_string(XCONFIGdisplayNumber());
    return t;
}

void runDialog(GtkWidget* parent) {
    // One window at a time: a second call returns without creating or raising anything.
    if (SpoolFilesDialog) return;
    data.pwParent = parent;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Set early because iconFor, widget and populateList all work through this global while the
    // window is still being built.
    SpoolFilesDialog = window;
    GtkWindow* win = GTK_WINDOW(window);
    gtk_window_set_title(win, windowTitle().c_str());
    gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    gtk_window_set_modal(win, TRUE);
    gtk_window_set_default_size(win, 400, 300);
    GdkGeometry hints{};
    hints.max_width = 800;
    hints.max_height = 400;
    gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MAX_SIZE);
    gtk_window_set_destroy_with_parent(win, TRUE);
    dlgSetClientIcon(win);
    gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_DIALOG);
    if (parent && GTK_IS_WINDOW(parent)) gtk_window_set_transient_for(win, GTK_WINDOW(parent));
    attachIcons(window);
    GtkAccelGroup* accel = gtk_accel_group_new();
    gtk_window_add_accel_group(win, accel);
    // The window holds its own reference, so accel stays valid for the uses below.
    g_object_unref(accel);

    GtkWidget* menu = gtk_menu_new();
    GtkWidget *imgSave, *imgPrint, *imgDelete;
    GtkWidget* mnuSave = menuItem(tr("_Download..."), "document-save", &imgSave);
    GtkWidget* mnuPrint = menuItem(tr("_Print"), "document-print", &imgPrint);
    GtkWidget* mnuDelete = menuItem(tr("_Delete"), "edit-delete", &imgDelete);
    for (GtkWidget* i : {mnuSave, mnuPrint, mnuDelete}) gtk_menu_shell_append(GTK_MENU_SHELL(menu), i);
    gtk_widget_show_all(menu);
    gtk_menu_attach_to_widget(GTK_MENU(menu), window, nullptr);

    GtkWidget* vbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 7);
    gtk_container_set_border_width(GTK_CONTAINER(vbox), 7);
    gtk_container_add(GTK_CONTAINER(window), vbox);
    gtk_box_pack_start(GTK_BOX(vbox), GTKCreateLogoWithHBOX(450, 7, "transfer-files", accel), FALSE, FALSE, 0);

    GtkWidget* scr = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scr), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scr), GTK_SHADOW_IN);
    gtk_box_pack_start(GTK_BOX(vbox), scr, TRUE, TRUE, 0);
    GtkListStore* model = gtk_list_store_new(ITEM_COLUMNS, G_TYPE_INT, GDK_TYPE_PIXBUF, G_TYPE_STRING, G_TYPE_STRING,
                                             G_TYPE_UINT, G_TYPE_UINT);
    GtkWidget* view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(model));
    // The view keeps the model alive from here on, and the model goes with it.
    g_object_unref(model);
    data.treeview = view;
    gtk_container_add(GTK_CONTAINER(scr), view);
    GtkTreeViewColumn* col = GTKappendIconNameColumn(GTK_TREE_VIEW(view), tr("File Name"), ITEM_ICON, ITEM_FILENAME, nullptr);
    col = gtk_tree_view_column_new_with_attributes(tr("Date"), gtk_cell_renderer_text_new(), "text", ITEM_FILETIME, nullptr);
    // Sorting by the shown text would order the dates by weekday name, "Fri" before "Mon"; the
    // numeric column sorts them by time.
    gtk_tree_view_column_set_sort_column_id(col, ITEM_FILETIME_N);
    gtk_tree_view_column_set_resizable(col, TRUE);
    gtk_tree_view_append_column(GTK_TREE_VIEW(view), col);
    col = gtk_tree_view_column_new_with_attributes(tr("Size (bytes)"), gtk_cell_renderer_text_new(), "text",
                                                   ITEM_FILESIZE, nullptr);
    gtk_tree_view_column_set_sort_column_id(col, ITEM_FILESIZE);
    gtk_tree_view_append_column(GTK_TREE_VIEW(view), col);
    GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(view));
    gtk_tree_selection_set_mode(sel, GTK_SELECTION_MULTIPLE);
    // Keeps typed letters from opening the list's built-in search box.
    gtk_tree_view_set_enable_search(GTK_TREE_VIEW(view), FALSE);

    GtkWidget* hbxCommand = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    GtkWidget* label = gtk_label_new_with_mnemonic(tr("P_rint Command: "));
    GtkWidget* entry = gtk_entry_new();
    gtk_label_set_mnemonic_widget(GTK_LABEL(label), entry);
    gtk_entry_set_text(GTK_ENTRY(entry), GUIgetDefaultPrintCommand().c_str());
    gtk_box_pack_start(GTK_BOX(hbxCommand), label, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(hbxCommand), entry, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(vbox), hbxCommand, FALSE, FALSE, 0);

    GtkWidget* hbxButton = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_button_box_set_layout(GTK_BUTTON_BOX(hbxButton), GTK_BUTTONBOX_END);
    gtk_box_set_spacing(GTK_BOX(hbxButton), 5);
    GtkWidget* btnClose = gtk_button_new_with_mnemonic(tr("_Close"));
    GtkWidget* btnPrint = gtk_button_new_with_mnemonic(tr("_Print"));
    GtkWidget* btnSave = gtk_button_new_with_mnemonic(tr("D_ownload"));
    GtkWidget* btnDelete = gtk_button_new_with_mnemonic(tr("_Delete"));
    for (GtkWidget* b : {btnClose, btnPrint, btnSave, btnDelete}) gtk_box_pack_start(GTK_BOX(hbxButton), b, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(vbox), hbxButton, FALSE, FALSE, 0);
    gtk_widget_set_can_default(btnSave, TRUE);
    gtk_window_set_default(win, btnSave);
    // Escape presses the Close button, so it takes the same path through on_btnClose, including
    // the chooser's removal.
    gtk_widget_add_accelerator(btnClose, "clicked", accel, GDK_KEY_Escape, static_cast<GdkModifierType>(0),
                               GTK_ACCEL_VISIBLE);

    // Has to come before populateList, whose updateUI looks up the buttons and the command entry
    // by these keys.
    dlgStoreWidgets(window, {{"SpoolFilesDlg", window},
                             {"menuSpoolFiles", menu},
                             {"mnuSave", mnuSave},
                             {"mnuPrint", mnuPrint},
                             {"mnuDelete", mnuDelete},
                             {"imgMnuSave", imgSave},
                             {"imgMnuPrint", imgPrint},
                             {"imgMnuDelete", imgDelete},
                             {"vboxDlg", vbox},
                             {"scrList", scr},
                             {"treeview", view},
                             {"hbxCommand", hbxCommand},
                             {"lblPrintCommand", label},
                             {"edtPrintCommand", entry},
                             {"hbxButton", hbxButton},
                             {"btnDelete", btnDelete},
                             {"btnSave", btnSave},
                             {"btnPrint", btnPrint},
                             {"btnClose", btnClose}});

    // The selection handler is not yet connected, so the first button states come from
    // populateList's own call of updateUI.
    populateList();
    g_signal_connect(btnSave, "clicked", G_CALLBACK(on_btnSave), nullptr);
    g_signal_connect(btnPrint, "clicked", G_CALLBACK(on_btnPrint), nullptr);
    g_signal_connect(btnDelete, "clicked", G_CALLBACK(on_btnDelete), nullptr);
    g_signal_connect(btnClose, "clicked", G_CALLBACK(on_btnClose), nullptr);
    g_signal_connect(mnuSave, "activate", G_CALLBACK(on_btnSave), nullptr);
    g_signal_connect(mnuPrint, "activate", G_CALLBACK(on_btnPrint), nullptr);
    g_signal_connect(mnuDelete, "activate", G_CALLBACK(on_btnDelete), nullptr);
    g_signal_connect(view, "button_press_event", G_CALLBACK(on_contextmenu), menu);
    g_signal_connect(view, "key_press_event", G_CALLBACK(on_contextmenu), menu);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), nullptr);
    g_signal_connect(sel, "changed", G_CALLBACK(on_selection_changed), nullptr);

    gtk_widget_show_all(window);
    GTKwindowMoveToCenter(window);
    dlgSetWindowClass(window);
    gtk_window_present(win);
    // updateUI has left Save insensitive if the list is empty; the focus then goes to Close.
    gtk_widget_grab_focus(gtk_widget_get_sensitive(btnSave) ? btnSave : btnClose);
    data.currentOp = op_SpoolDlg;
}

}  // namespace

void RunPrintFilesDialog(GtkWidget* parent) { runDialog(parent); }

// Fills the window from filesList and empties that list, so a second call without a new listing
// shows no files. With no window open the list is just discarded. The result is 1 in both cases.
int populateList() {
    GtkListStore* s = store();
    if (!s) {
        emptyPrintFileList();
        return 1;
    }
    gtk_list_store_clear(s);
    for (PointerList p = filesList; p; p = p->next) {
        const auto* f = static_cast<const PrintFile*>(p->data);
        const time_t t = static_cast<time_t>(f->m_nLastModTime);
        struct tm lt;
        char date[64] = "";
        // If the time cannot be converted, the date stays an empty string.
        if (localtime_r(&t, &lt)) strftime(date, sizeof date, "%a %b %e %H:%M:%S %Y", &lt);
        GtkTreeIter it;
        gtk_list_store_append(s, &it);
        // The store copies the strings, so the date buffer can be reused for the next row and the
        // file list emptied at the end.
        gtk_list_store_set(s, &it, ITEM_FILETYPE, static_cast<gint>(f->m_eType), ITEM_ICON, iconFor(f->m_eType),
                           ITEM_FILENAME, f->m_szFileName, ITEM_FILETIME, date, ITEM_FILESIZE, f->m_nFileSize,
                           ITEM_FILETIME_N, f->m_nLastModTime, -1);
    }
    GtkTreePath* first = gtk_tree_path_new_first();
    GtkTreeIter it;
    // An empty list has no first row, and then no cursor is set.
    if (gtk_tree_model_get_iter(GTK_TREE_MODEL(s), &it, first))
        gtk_tree_view_set_cursor(GTK_TREE_VIEW(data.treeview), first, nullptr, FALSE);
    gtk_tree_path_free(first);
    gtk_widget_grab_focus(data.treeview);
    updateUI();
    emptyPrintFileList();
    return 1;
}

// Returns copies of the selected names in list order, so they stay valid when the list is refilled
// or the window closes. The result is empty while the window is closed.
std::vector<std::string> getSelectedFiles() {
    std::vector<std::string> names;
    if (!SpoolFilesDialog || !data.treeview) return names;
    GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(data.treeview));
    GtkTreeModel* model = nullptr;
    GList* rows = gtk_tree_selection_get_selected_rows(sel, &model);
    for (GList* r = rows; r; r = r->next) {
        GtkTreeIter it;
        if (!gtk_tree_model_get_iter(model, &it, static_cast<GtkTreePath*>(r->data))) continue;
        gchar* name = nullptr;
        gtk_tree_model_get(model, &it, ITEM_FILENAME, &name, -1);
        if (name) names.push_back(name);
        g_free(name);
    }
    g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
    return names;
}

// Selects the remembered names again after a refill. Names that have left the list are passed
// over; if none is left, nothing is selected and updateUI turns the controls off. An empty names
// keeps the refill's choice of the first row.
void restoreSelection(const std::vector<std::string>& names) {
    GtkListStore* s = store();
    if (!s || names.empty()) return;
    // The refill put the cursor (and the selection) on the first row: the selection
    // becomes the remembered names alone.
    GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(data.treeview));
    gtk_tree_selection_unselect_all(sel);
    GtkTreeIter it;
    for (gboolean ok = gtk_tree_model_get_iter_first(GTK_TREE_MODEL(s), &it); ok;
         ok = gtk_tree_model_iter_next(GTK_TREE_MODEL(s), &it)) {
        gchar* name = nullptr;
        gtk_tree_model_get(GTK_TREE_MODEL(s), &it, ITEM_FILENAME, &name, -1);
        for (const std::string& n : names)
            if (name && n == name) gtk_tree_selection_select_iter(sel, &it);
        g_free(name);
    }
    updateUI();
}

std::string printManagerCommand() {
    GtkWidget* entry = widget("edtPrintCommand");
    // The text belongs to the entry and is copied into the returned string; a closed window gives
    // an empty one.
    const char* text = entry ? gtk_entry_get_text(GTK_ENTRY(entry)) : nullptr;
    return text ? text : "";
}

}  // namespace spool
