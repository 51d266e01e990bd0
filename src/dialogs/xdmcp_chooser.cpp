/*
 * Shows a window of display managers and turns what the user does there into requests for the
 * server. Each host text that reaches on_show_xdmcp opens the window if needed and becomes one
 * row, after which the wanted host is selected again. Handlers take the cursor row or the typed
 * text, send a choice, and then either close the chooser or clear the list and wait for new rows.
 * They share the file-level pointers below and find widgets by name through data kept on the
 * window. Settings are read while the window is built and written back when it is destroyed.
 */
#include "dialogs/xdmcp_chooser.h"

#include <libintl.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "dialogs/dialog_window.h"
#include "dialogs/xdmcp_host.h"
#include "engine/msg_texts.h"
#include "engine/cfg_lookup.h"
#include "engine/user_settings.h"
#include "engine/xconfig.h"
#include "gui/gtk_helpers.h"
#include "gui/gui_state.h"
#include "gui/main_wnd.h"
#include "gui/session_events.h"

namespace {

// These values serve as model columns, as sort column ids and as indexes into the cols table of
// create_ListView, so their order must match the titles there. NUM_COLS also bounds the sort
// column taken from the settings.
enum { COL_NAME, COL_ADDRESS, COL_STATUS, NUM_COLS };

// How many entries of the saved host history fill the combo.
constexpr int kHistoryRows = 10;
// The chooser is presented once more this long after the last host came in: a
// window manager may have put another window over it meanwhile.
constexpr guint kRepresentMs = 2000;

// Doubles as the "is open" flag: child, the timer and the public functions test it, so it must be
// null once the window is gone.
GtkWidget* xdmcpDlg = nullptr;
// Falls back to MainWnd when the chooser is shown and is cleared by the cleanup, so the next
// chooser picks it up afresh.
GtkWidget* parentWnd = nullptr;
char* lastAddedHost = nullptr;     // typed and added by the user (g_malloc)
char* lastSelectedHost = nullptr;  // the host to select (g_malloc)
// Zero while no timer is pending; a non-zero id must belong to a live source, because it is handed
// to g_source_remove.
guint xdmcpChooserTimerID = 0;
GtkListStore* hostStore = nullptr;  // owned by the list view

const char* tr(const char* text) { return dgettext(QOR_TEXT_DOMAIN, text); }

// Finds a widget stored by keep. The result is null when the window is closed or the name was not
// stored, which is why callers test it.
GtkWidget* child(const char* name) {
    return xdmcpDlg ? static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(xdmcpDlg), name)) : nullptr;
}

// Stores a plain pointer without taking a reference, and needs xdmcpDlg to be set already.
void keep(GtkWidget* w, const char* name) {
    g_object_set_data(G_OBJECT(xdmcpDlg), name, w);
    gtk_widget_set_name(w, name);
}

// The old text is freed before the new one is copied, so text must not point into the slot being
// replaced.
void replace(char** slot, const char* text) {
    g_free(*slot);
    *slot = text ? g_strdup(text) : nullptr;
}

// gtk_tree_model_get hands out a fresh copy of a string cell, which is freed here; a cell without
// text reads as an empty string.
std::string column(GtkTreeModel* m, GtkTreeIter* it, int col) {
    gchar* t = nullptr;
    gtk_tree_model_get(m, it, col, &t, -1);
    std::string out = t ? t : "";
    g_free(t);
    return out;
}

GtkTreeView* listView() {
    GtkWidget* v = child("hostListView");
    return v ? GTK_TREE_VIEW(v) : nullptr;
}

// Puts the cursor on the row and scrolls it to the top of the view.
void cursorTo(GtkTreeModel* m, GtkTreeIter* it) {
    GtkTreeView* v = listView();
    if (!v) return;
    GtkTreePath* p = gtk_tree_model_get_path(m, it);
    gtk_tree_view_set_cursor(v, p, nullptr, FALSE);
    gtk_tree_view_scroll_to_cell(v, p, nullptr, TRUE, 0.0f, 0.0f);
    gtk_tree_path_free(p);
}

void raiseInCombo(const char* host) {
    if (GtkWidget* combo = child("cmbHost")) GTKraiseItemToComboTop(GTK_COMBO_BOX(combo), host);
}

// Finds the host among the rows (its text a prefix of a name, or an address equal to
// it) and selects the first such row; without one, selects the first row when asked.
bool sel_host(const char* host, bool selectFirst) {
    GtkTreeView* v = listView();
    if (!v || !host) return false;
    GtkTreeModel* m = gtk_tree_view_get_model(v);
    const size_t n = strlen(host);
    GtkTreeIter it;
    for (gboolean ok = gtk_tree_model_get_iter_first(m, &it); ok; ok = gtk_tree_model_iter_next(m, &it)) {
        const std::string name = column(m, &it, COL_NAME), address = column(m, &it, COL_ADDRESS);
        if (name.compare(0, n, host) != 0 && address != host) continue;
        gtk_widget_grab_focus(GTK_WIDGET(v));
        cursorTo(m, &it);
        if (lastAddedHost && strcmp(host, lastAddedHost) == 0) raiseInCombo(host);
        return true;
    }
    // The fallback moves the cursor but still ends in false, so the result says only whether the
    // host itself was found.
    if (selectFirst && gtk_tree_model_get_iter_first(m, &it)) {
        gtk_widget_grab_focus(GTK_WIDGET(v));
        GtkTreePath* p = gtk_tree_model_get_path(m, &it);
        gtk_tree_view_set_cursor(v, p, nullptr, FALSE);
        gtk_tree_path_free(p);
    }
    return false;
}

gboolean xdmcp_chooser_timeout(gpointer) {
    // Returning G_SOURCE_REMOVE ends this source, so the id is forgotten first; otherwise a later
    // g_source_remove would be given a dead id.
    xdmcpChooserTimerID = 0;
    if (xdmcpDlg) gtk_window_present(GTK_WINDOW(xdmcpDlg));
    return G_SOURCE_REMOVE;
}

void fill_listview(const char* host) {
    if (!host || !*host || !hostStore) return;
    const XdmcpHostRow row = xdmcpSplitHost(host);
    gtk_list_store_insert_with_values(hostStore, nullptr, -1, COL_NAME, row.name.c_str(), COL_ADDRESS,
                                      row.address.c_str(), COL_STATUS, row.status.c_str(), -1);
    gtk_window_present(GTK_WINDOW(xdmcpDlg));
    // Repeated for each new row, since the wanted host may come in late. A host the user added
    // goes before the one selected earlier, and with no match the first row gets the cursor.
    sel_host(lastAddedHost ? lastAddedHost : lastSelectedHost ? lastSelectedHost : "", true);
    // Restarting keeps a single timer that counts from the last host: with rows at 0 and 1500 ms
    // it fires at 3500 ms.
    if (xdmcpChooserTimerID) g_source_remove(xdmcpChooserTimerID);
    xdmcpChooserTimerID = g_timeout_add(kRepresentMs, xdmcp_chooser_timeout, nullptr);
}

// The cursor row of the list, or false.
bool cursorRow(GtkTreeModel** m, GtkTreeIter* it) {
    GtkTreeView* v = listView();
    if (!v) return false;
    GtkTreePath* p = nullptr;
    gtk_tree_view_get_cursor(v, &p, nullptr);
    // There is no cursor path when the list is empty, for instance just after it was cleared.
    if (!p) return false;
    *m = gtk_tree_view_get_model(v);
    const bool ok = gtk_tree_model_get_iter(*m, it, p);
    gtk_tree_path_free(p);
    return ok;
}

// Puts the row back into the layout that xdmcpSplitHost takes apart, cut to 1023 bytes by the
// buffer, and remembers the name as the selected host.
void notify_engine(GtkTreeModel* m, GtkTreeIter* it, int choice) {
    const std::string name = column(m, it, COL_NAME);
    char text[1024];
    snprintf(text, sizeof text, "%s  (%s)  (%s)", name.c_str(), column(m, it, COL_ADDRESS).c_str(),
             column(m, it, COL_STATUS).c_str());
    // The request record holds this pointer, not a copy, so the buffer has to stay alive until the
    // call returns.
    xdmcpNotifyChoice(choice, text);
    replace(&lastSelectedHost, name.c_str());
}

// Connects to the row's host and closes the chooser.
void connectTo(GtkTreeModel* m, GtkTreeIter* it) {
    // Sending and saving come before the cleanup, which destroys the list that m and it refer to
    // and frees lastSelectedHost.
    notify_engine(m, it, 3);
    if (lastSelectedHost) {
        SETTINGSread();
        SETTINGSsetItem("Host", cJSON_CreateString(lastSelectedHost));
        SETTINGSsave();
    }
    xdmcpChooserCleanUp();
}

// Does nothing without a cursor row. The arguments are unused, so on_hostadd can call it with
// nulls.
void on_hostselect(GtkButton*, gpointer) {
    GtkTreeModel* m = nullptr;
    GtkTreeIter it;
    if (cursorRow(&m, &it)) connectTo(m, &it);
}

void on_rowactivated(GtkTreeView* v, GtkTreePath* p, GtkTreeViewColumn*, gpointer) {
    GtkTreeModel* m = gtk_tree_view_get_model(v);
    GtkTreeIter it;
    if (gtk_tree_model_get_iter(m, &it, p)) connectTo(m, &it);
}

// Add, and Enter in the host entry (entry non-null): a host already listed is only
// selected; a new one clears the list and is asked by the server.
void on_hostadd(GtkWidget*, gpointer entry) {
    GtkWidget* e = child("edtHost");
    const char* text = e ? gtk_entry_get_text(GTK_ENTRY(e)) : "";
    // The entry owns text, so the steps after the empty check work from this copy.
    replace(&lastAddedHost, text);
    if (!*text) {
        // Enter in an empty entry acts like OK on the cursor row; the entry argument is only
        // tested to tell Enter from the Add button.
        if (entry) on_hostselect(nullptr, nullptr);
        return;
    }
    if (sel_host(lastAddedHost, false)) return;
    gtk_list_store_clear(hostStore);
    // lastAddedHost stays set, so fill_listview selects this host when its row arrives.
    xdmcpNotifyChoice(1, lastAddedHost);
}

void on_updatehostlist(GtkButton*, gpointer) {
    GtkTreeModel* m = nullptr;
    GtkTreeIter it;
    if (!cursorRow(&m, &it)) return;
    // The name has to be copied before the list is cleared, because the iterator is worthless
    // afterwards.
    const std::string name = column(m, &it, COL_NAME);
    replace(&lastSelectedHost, name.c_str());
    gtk_list_store_clear(hostStore);
    // An added host would win over the selected one in fill_listview, so it is dropped to let the
    // cursor return to the row chosen here.
    replace(&lastAddedHost, nullptr);
    xdmcpNotifyChoice(1, "");
}

// A window manager's close: the server chooses (passive).
gboolean delete_event(GtkWidget*, GdkEvent*, gpointer) {
    // This choice carries no host text, and it goes out before the cleanup sends its focus
    // request.
    xdmcpNotifyChoice(2, nullptr);
    xdmcpChooserCleanUp();
    return FALSE;
}

// Only sends the request; the window stays open until xdmcpChooserCleanUp is called.
void on_exit_btn(GtkButton*, gpointer) { xdmcpNotifyCloseSession(); }

// Typing in the host entry: Add follows whether there is text, and the first row whose
// name (without regard to case) or address starts with it gets the cursor.
void on_edit(GtkEditable* editable, gpointer) {
    const char* text = gtk_entry_get_text(GTK_ENTRY(editable));
    GtkWidget* add = child("btnAddHost");
    if (!text || !*text) {
        if (add) gtk_widget_set_sensitive(add, FALSE);
        return;
    }
    if (add) gtk_widget_set_sensitive(add, TRUE);
    GtkTreeView* v = listView();
    if (!v) return;
    GtkTreeModel* m = gtk_tree_view_get_model(v);
    const size_t n = strlen(text);
    GtkTreeIter it;
    for (gboolean ok = gtk_tree_model_get_iter_first(m, &it); ok; ok = gtk_tree_model_iter_next(m, &it)) {
        const std::string name = column(m, &it, COL_NAME), address = column(m, &it, COL_ADDRESS);
        if (g_ascii_strncasecmp(name.c_str(), text, n) == 0 || address.compare(0, n, text) == 0) {
            cursorTo(m, &it);
            break;
        }
    }
    if (lastAddedHost && strcmp(text, lastAddedHost) == 0) raiseInCombo(text);
}

void on_changed(GtkComboBox* combo, gpointer) {
    GtkTreeIter it;
    // While the user types, no combo row is active, and leaving here keeps the typed text from
    // being overwritten.
    if (!gtk_combo_box_get_active_iter(combo, &it)) return;
    const std::string text = column(gtk_combo_box_get_model(combo), &it, 0);
    if (GtkWidget* e = child("edtHost")) gtk_entry_set_text(GTK_ENTRY(e), text.c_str());
}

// Keeps the sort order and the host history for the next chooser.
void on_destroy(GtkWidget* w, gpointer) {
    // Handlers of "destroy" run before the window drops its children, so the list store and the
    // combo can still be read below.
    if (w != xdmcpDlg) return;
    SETTINGSread();
    gint sortColumn = 0;
    GtkSortType order = GTK_SORT_ASCENDING;
    if (hostStore) gtk_tree_sortable_get_sort_column_id(GTK_TREE_SORTABLE(hostStore), &sortColumn, &order);
    // GTK reports a negative id for an unsorted or default-sorted store; that is saved as column
    // 0.
    SETTINGSsetInt("XDMCPSortColumn", sortColumn >= 0 && sortColumn < NUM_COLS ? sortColumn : 0);
    SETTINGSsetInt("XDMCPSortOrder", order == GTK_SORT_DESCENDING ? 1 : 0);
    if (GtkWidget* combo = child("cmbHost")) {
        GtkTreeModel* m = gtk_combo_box_get_model(GTK_COMBO_BOX(combo));
        GtkTreeIter it;
        // With no rows in the combo, the saved "XDMCP" list is left as it is.
        if (gtk_tree_model_get_iter_first(m, &it)) {
            cJSON* list = cJSON_CreateArray();
            do {
                const std::string text = column(m, &it, 0);
                if (!text.empty()) cJSON_AddItemToArray(list, cJSON_CreateString(text.c_str()));
            } while (gtk_tree_model_iter_next(m, &it));
            SETTINGSsetItem("XDMCP", list);
        }
    }
    SETTINGSsave();
    // Cleared here as well as in the cleanup, because the window can also be destroyed together
    // with its parent.
    xdmcpDlg = nullptr;
    hostStore = nullptr;
}

GtkWidget* create_ListView() {
    hostStore = gtk_list_store_new(NUM_COLS, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING);
    int sortColumn = SETTINGSgetInt("XDMCPSortColumn");
    if (sortColumn < 0 || sortColumn >= NUM_COLS) sortColumn = 0;
    const GtkSortType order = SETTINGSgetInt("XDMCPSortOrder") ? GTK_SORT_DESCENDING : GTK_SORT_ASCENDING;
    // Set before any row exists, so that rows land in sorted position as they arrive.
    gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(hostStore), sortColumn, order);
    GtkWidget* view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(hostStore));
    // The view holds its own reference; giving up this one lets the store go away with the view.
    g_object_unref(hostStore);
    const struct {
        const char* title;
        int minWidth;
    } cols[NUM_COLS] = {{"Host Name", 450}, {"IP Address", 120}, {"Status", 200}};
    for (int i = 0; i < NUM_COLS; i++) {
        GtkTreeViewColumn* c =
            gtk_tree_view_column_new_with_attributes(tr(cols[i].title), gtk_cell_renderer_text_new(), "text", i, nullptr);
        gtk_tree_view_column_set_min_width(c, cols[i].minWidth);
        gtk_tree_view_column_set_resizable(c, TRUE);
        // Makes the header clickable for sorting; on_destroy saves the order the user ends up
        // with.
        gtk_tree_view_column_set_sort_column_id(c, i);
        // Fixed sizing stops long status texts from widening the column.
        if (i == COL_STATUS) gtk_tree_view_column_set_sizing(c, GTK_TREE_VIEW_COLUMN_FIXED);
        gtk_tree_view_append_column(GTK_TREE_VIEW(view), c);
    }
    g_signal_connect(view, "row-activated", G_CALLBACK(on_rowactivated), nullptr);
    return view;
}

GtkWidget* create_xdmcp_dialog() {
    // Assigned before anything else because keep attaches its data to xdmcpDlg.
    xdmcpDlg = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = GTK_WINDOW(xdmcpDlg);
    keep(xdmcpDlg, "xdmcpChooserDlg");
    // This only asks the window manager to leave out the close button; a close can still arrive
    // and is handled by delete_event.
    gtk_window_set_deletable(win, FALSE);
    gtk_container_set_border_width(GTK_CONTAINER(xdmcpDlg), 10);
    gtk_widget_set_size_request(xdmcpDlg, 900, 600);
    gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_window_set_position(win, GTK_WIN_POS_CENTER_ALWAYS);
    if (parentWnd && GTK_IS_WINDOW(parentWnd)) gtk_window_set_transient_for(win, GTK_WINDOW(parentWnd));
    gtk_window_set_modal(win, FALSE);
    gtk_window_set_destroy_with_parent(win, TRUE);
    dlgSetClientIcon(win);
    rebuildAppTitle();
    char title[512];
    snprintf(title, sizeof title, "%s - %s", tr("XDMCP Display Manager Chooser"), pszHostAndDisplay);
    gtk_window_set_title(win, title);

    GtkWidget* vbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
    gtk_container_add(GTK_CONTAINER(xdmcpDlg), vbox);
    gtk_box_pack_start(GTK_BOX(vbox), GTKCreateLogoWithHBOX(495, 5, "xdmcp-chooser", nullptr), FALSE, FALSE, 0);

    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
    GtkWidget* view = create_ListView();
    keep(view, "hostListView");
    gtk_container_add(GTK_CONTAINER(scrolled), view);
    gtk_box_pack_start(GTK_BOX(vbox), scrolled, TRUE, TRUE, 0);

    GtkWidget* hostRow = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    GtkWidget* label = gtk_label_new_with_mnemonic(tr("Ho_st:"));
    gtk_box_pack_start(GTK_BOX(hostRow), label, FALSE, FALSE, 0);
    GtkListStore* history = gtk_list_store_new(1, G_TYPE_STRING);
    GtkWidget* combo = gtk_combo_box_new_with_model_and_entry(GTK_TREE_MODEL(history));
    g_object_unref(history);
    gtk_combo_box_set_entry_text_column(GTK_COMBO_BOX(combo), 0);
    keep(combo, "cmbHost");
    GtkWidget* entry = gtk_bin_get_child(GTK_BIN(combo));
    gtk_entry_set_max_length(GTK_ENTRY(entry), XDMCP_HOST_TEXT_MAX);
    keep(entry, "edtHost");
    gtk_label_set_mnemonic_widget(GTK_LABEL(label), entry);
    gtk_box_pack_start(GTK_BOX(hostRow), combo, TRUE, TRUE, 0);
    GtkWidget* add = GTKcreateButtonWithIcon(tr("_Add"));
    // The entry starts empty; on_edit enables the button once there is text.
    gtk_widget_set_sensitive(add, FALSE);
    keep(add, "btnAddHost");
    gtk_box_pack_end(GTK_BOX(hostRow), add, FALSE, FALSE, 0);
    const XconfigTree root = XCONFIGroot();
    // The lock disables the combo with its entry, so a host can be neither typed nor picked from
    // the history, while the list and its buttons keep working.
    if (CfgGetInt(root.get(), "XdmHostListEnable_Lock", 0)) gtk_widget_set_sensitive(combo, FALSE);
    gtk_box_pack_start(GTK_BOX(vbox), hostRow, FALSE, FALSE, 0);

    gtk_box_pack_start(GTK_BOX(vbox), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 0);
    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    GtkWidget* exitBtn = GTKcreateButtonWithIcon(tr("_Exit"));
    GtkWidget* refresh = GTKcreateButtonWithIcon(tr("_Refresh"));
    GtkWidget* ok = GTKcreateButtonWithIcon(tr("_OK"));
    keep(exitBtn, "btnExit");
    keep(refresh, "btnRefresh");
    keep(ok, "btnOK");
    // Packing from the end puts the first button rightmost, so the row reads OK, Refresh, Exit.
    gtk_box_pack_end(GTK_BOX(buttons), exitBtn, FALSE, FALSE, 0);
    gtk_box_pack_end(GTK_BOX(buttons), refresh, FALSE, FALSE, 5);
    gtk_box_pack_end(GTK_BOX(buttons), ok, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(vbox), buttons, FALSE, FALSE, 0);

    g_signal_connect(xdmcpDlg, "delete_event", G_CALLBACK(delete_event), nullptr);
    g_signal_connect(xdmcpDlg, "destroy", G_CALLBACK(on_destroy), nullptr);
    g_signal_connect(ok, "clicked", G_CALLBACK(on_hostselect), nullptr);
    g_signal_connect(refresh, "clicked", G_CALLBACK(on_updatehostlist), nullptr);
    g_signal_connect(exitBtn, "clicked", G_CALLBACK(on_exit_btn), nullptr);
    g_signal_connect(add, "clicked", G_CALLBACK(on_hostadd), nullptr);
    g_signal_connect(entry, "changed", G_CALLBACK(on_edit), nullptr);
    g_signal_connect(entry, "activate", G_CALLBACK(on_hostadd), entry);
    g_signal_connect(combo, "changed", G_CALLBACK(on_changed), nullptr);
    return xdmcpDlg;
}

// The combo's rows: the non-empty texts among the first entries of "XDMCP".
void fillHistory() {
    GtkWidget* combo = child("cmbHost");
    if (!combo) return;
    GtkListStore* store = GTK_LIST_STORE(gtk_combo_box_get_model(GTK_COMBO_BOX(combo)));
    const cJSON* list = SETTINGSgetItem("XDMCP");
    // Also covers a missing setting, since cJSON_IsArray is false for null; the combo then stays
    // empty.
    if (!cJSON_IsArray(list)) return;
    int n = 0;
    // Skipped entries count too: if one of the first ten is blank, nine rows are filled and the
    // eleventh entry is not used.
    for (const cJSON* e = list->child; e && n < kHistoryRows; e = e->next, n++)
        if (cJSON_IsString(e) && e->valuestring[0])
            gtk_list_store_insert_with_values(store, nullptr, -1, 0, e->valuestring, -1);
}

void show_xdmcp_hostlist() {
    if (!parentWnd) parentWnd = MainWnd;
    // An open chooser keeps its rows and settings; only its parent is set again.
    if (xdmcpDlg) {
        if (parentWnd && GTK_IS_WINDOW(parentWnd)) gtk_window_set_transient_for(GTK_WINDOW(xdmcpDlg), GTK_WINDOW(parentWnd));
        return;
    }
    // Has to come first, because building the list looks up the saved sort column and order.
    SETTINGSread();
    create_xdmcp_dialog();
    fillHistory();
    const char* host = SETTINGSgetString("Host", "");
    // Makes the host of the last connection the one to select when its row comes in.
    if (host && *host) replace(&lastSelectedHost, host);
    gtk_widget_show_all(xdmcpDlg);
    GTKwindowMoveToCenter(xdmcpDlg);
    GTKwindowSetClassHint(xdmcpDlg, "qorc", "Quillo Dravel");
}

}  // namespace

void on_show_xdmcp(GtkWidget*, const char* host, gpointer) {
    // The window is built first because fill_listview does nothing without a list store. A null or
    // empty host therefore just shows the chooser.
    show_xdmcp_hostlist();
    fill_listview(host);
    if (xdmcpDlg && mainData.dlgType == DLG_NONE) gtk_window_present(GTK_WINDOW(xdmcpDlg));
}

// May be called while the chooser is closed: the remembered hosts and the timer are dropped either
// way, but the focus request is sent only if a window was open.
void xdmcpChooserCleanUp() {
    if (xdmcpDlg) {
        // Runs on_destroy before returning, so the sort order and history are saved at this point.
        gtk_widget_destroy(xdmcpDlg);
        xdmcpDlg = nullptr;
        xdmcpNotifyFocus();
    }
    parentWnd = nullptr;
    replace(&lastAddedHost, nullptr);
    replace(&lastSelectedHost, nullptr);
    // A timer left running could bring forward a chooser opened later.
    if (xdmcpChooserTimerID) g_source_remove(xdmcpChooserTimerID);
    xdmcpChooserTimerID = 0;
}

GtkWidget* xdmcpChooserWindow() { return xdmcpDlg; }
