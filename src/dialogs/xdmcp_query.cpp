/*
 * Runs a single non-blocking dialog whose widgets are found again by name through data attached to
 * its window. RunXDMCPQueryDlg reads the settings, builds the window, loads the history and
 * returns; GTK signals do the rest. OK moves the host to the top of the list, reports it to the
 * engine and destroys the window. The destroy handler writes the list back to the settings, so
 * edits to the list store count only once the window goes. XDMCPQueryDlg doubles as the "dialog is
 * open" flag for the functions here.
 */
#include "dialogs/xdmcp_query.h"

#include <libintl.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "dialogs/dialog_window.h"
#include "dialogs/xdmcp_host.h"
#include "engine/msg_texts.h"
#include "engine/user_settings.h"
#include "engine/xconfig.h"
#include "gui/gtk_helpers.h"
#include "gui/main_wnd.h"
#include "gui/session_events.h"

namespace {

// The state of the open dialog. The parent is borrowed and forgotten in on_destroy; response is 0
// from opening until OK sets it to 1.
typedef struct tagXDMCPQueryData {
    GtkWidget* pwParent;
    int bXDMCPQuery;
    int response;
} XDMCPQueryData;

typedef enum tagListStore { ITEM_HOSTNAME, NUM_PROPERTIES } ListStore;

// Limits the entries read, not the rows saved: ten rows plus a new host are saved as eleven, and
// the next opening leaves out the last.
constexpr int kHistoryRows = 10;
constexpr guint kRepresentMs = 2000;

GtkWidget* XDMCPQueryDlg = nullptr;
XDMCPQueryData data = {nullptr, 0, 0};
// 0 means that no timer is pending; on_destroy relies on this before removing the source.
guint xdmcpQueryTimerID = 0;
char query_hostname[1025] = "";

const char* tr(const char* text) { return dgettext(QOR_TEXT_DOMAIN, text); }

// Gives a borrowed pointer, or null when no dialog is open or the name was not registered with
// keep(), so callers test it.
GtkWidget* child(const char* name) {
    return XDMCPQueryDlg ? static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(XDMCPQueryDlg), name)) : nullptr;
}

// Needs XDMCPQueryDlg to be set already. No reference is taken: the widget lives as long as its
// container holds it.
void keep(GtkWidget* w, const char* name) {
    g_object_set_data(G_OBJECT(XDMCPQueryDlg), name, w);
    gtk_widget_set_name(w, name);
}

GtkListStore* store() {
    GtkWidget* v = child("lstHost");
    return v ? GTK_LIST_STORE(gtk_tree_view_get_model(GTK_TREE_VIEW(v))) : nullptr;
}

// gtk_tree_model_get hands out a copy of the string, which must be freed here; a null cell reads
// as an empty text.
std::string rowText(GtkTreeModel* m, GtkTreeIter* it) {
    gchar* t = nullptr;
    gtk_tree_model_get(m, it, ITEM_HOSTNAME, &t, -1);
    std::string out = t ? t : "";
    g_free(t);
    return out;
}

// The entry's text without blanks at either end.
std::string trimmedEntry() {
    GtkWidget* e = child("edtHost");
    // g_strstrip edits its argument in place and returns the same pointer, hence the copy first
    // and the single g_free after.
    gchar* t = g_strstrip(g_strdup(e ? gtk_entry_get_text(GTK_ENTRY(e)) : ""));
    std::string out = t;
    g_free(t);
    return out;
}

void updateUI() {
    if (GtkWidget* ok = child("btnOK")) gtk_widget_set_sensitive(ok, !trimmedEntry().empty());
}

void on_Host_changed(GtkEditable*, gpointer) { updateUI(); }

// Copies the row under the cursor into the entry. Setting the text emits "changed", which brings
// the OK button up to date through on_Host_changed.
void cursor_changed(GtkTreeView* view, gpointer) {
    GtkTreePath* p = nullptr;
    gtk_tree_view_get_cursor(view, &p, nullptr);
    if (!p) return;
    GtkTreeModel* m = gtk_tree_view_get_model(view);
    GtkTreeIter it;
    if (gtk_tree_model_get_iter(m, &it, p))
        if (GtkWidget* e = child("edtHost")) gtk_entry_set_text(GTK_ENTRY(e), rowText(m, &it).c_str());
    gtk_tree_path_free(p);
}

void on_OK(GtkButton*, gpointer) {
    // Copied before the list is touched: removing the row under the cursor can move the cursor,
    // and cursor_changed would then overwrite the entry.
    const std::string host = trimmedEntry();
    if (host.empty()) return;
    GtkListStore* s = store();
    if (s) {
        // The list is unsorted while the new first row goes in, so that it stays first.
        gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(s), GTK_TREE_SORTABLE_UNSORTED_SORT_COLUMN_ID,
                                             GTK_SORT_ASCENDING);
        GtkTreeIter it;
        // gtk_list_store_remove already moves the iterator to the following row, so the loop steps
        // on only when nothing was removed. With rows a, b, c and host b, this leaves a, c, and
        // the insert below makes it b, a, c. The comparison is exact, so hosts differing in case
        // stay separate rows.
        for (gboolean ok = gtk_tree_model_get_iter_first(GTK_TREE_MODEL(s), &it); ok;) {
            if (rowText(GTK_TREE_MODEL(s), &it) == host)
                ok = gtk_list_store_remove(s, &it);
            else
                ok = gtk_tree_model_iter_next(GTK_TREE_MODEL(s), &it);
        }
        gtk_list_store_insert_with_values(s, nullptr, 0, ITEM_HOSTNAME, host.c_str(), -1);
    }
    xdmcpNotifyChoice(4, host.c_str());
    snprintf(query_hostname, sizeof query_hostname, "%s", host.c_str());
    XCONFIGsetXdmHost(query_hostname);
    data.response = 1;
    // Runs on_destroy before returning, so the list must be complete by now and the dialog must
    // not be used afterwards. The engine therefore gets the choice before the focus notification.
    gtk_widget_destroy(XDMCPQueryDlg);
}

// Sends the request and leaves the window open; the history is saved when the window is later
// destroyed.
void on_Exit(GtkButton*, gpointer) { xdmcpNotifyCloseSession(); }

gboolean xdmcp_query_timeout(gpointer) {
    // Returning G_SOURCE_REMOVE ends this source, so the id is cleared first; otherwise on_destroy
    // would try to remove a source that is gone.
    xdmcpQueryTimerID = 0;
    if (XDMCPQueryDlg) gtk_window_present(GTK_WINDOW(XDMCPQueryDlg));
    return G_SOURCE_REMOVE;
}

// Connected handlers of "destroy" run before GTK's own handler takes the children down, so store()
// still finds the list. A repeated emission is stopped by the first test, as the pointer is null
// by then.
void on_destroy(GtkWidget* w, gpointer) {
    if (w != XDMCPQueryDlg) return;
    cJSON* list = cJSON_CreateArray();
    if (GtkListStore* s = store()) {
        GtkTreeIter it;
        for (gboolean ok = gtk_tree_model_get_iter_first(GTK_TREE_MODEL(s), &it); ok;
             ok = gtk_tree_model_iter_next(GTK_TREE_MODEL(s), &it))
            cJSON_AddItemToArray(list, cJSON_CreateString(rowText(GTK_TREE_MODEL(s), &it).c_str()));
    }
    SETTINGSread();
    SETTINGSsetItem("XDMCP_QUERY", list);
    SETTINGSsave();
    if (xdmcpQueryTimerID) g_source_remove(xdmcpQueryTimerID);
    xdmcpQueryTimerID = 0;
    // Cleared only after the list was read, because store() goes through this pointer. From here
    // on a new dialog can be opened.
    XDMCPQueryDlg = nullptr;
    data.pwParent = nullptr;
    xdmcpNotifyFocus();
}

// A button of an icon and a mnemonic label, centred.
GtkWidget* iconButton(const char* label, const char* icon) {
    GtkWidget* b = gtk_button_new();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
    gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
    if (icon) gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON), FALSE, FALSE, 0);
    GtkWidget* l = gtk_label_new_with_mnemonic(label);
    gtk_label_set_mnemonic_widget(GTK_LABEL(l), b);
    gtk_box_pack_start(GTK_BOX(box), l, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(b), box);
    return b;
}

// Builds the window without showing it. The global is set first since keep() and child() work
// through it.
void create_XDMCPQueryDlg() {
    XDMCPQueryDlg = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = GTK_WINDOW(XDMCPQueryDlg);
    keep(XDMCPQueryDlg, "XDMCPQueryDlg");
    gtk_window_set_deletable(win, FALSE);
    gtk_container_set_border_width(GTK_CONTAINER(XDMCPQueryDlg), 7);
    if (data.pwParent && GTK_IS_WINDOW(data.pwParent)) {
        gtk_window_set_position(win, GTK_WIN_POS_CENTER_ON_PARENT);
        gtk_window_set_transient_for(win, GTK_WINDOW(data.pwParent));
        gtk_window_set_modal(win, FALSE);
        if (GdkPixbuf* icon = gtk_window_get_icon(GTK_WINDOW(data.pwParent))) gtk_window_set_icon(win, icon);
    } else {
        gtk_window_set_position(win, GTK_WIN_POS_CENTER);
        dlgSetClientIcon(win);
    }
    gtk_window_set_default_size(win, 450, 200);
    // Only the maximum size is named in the hint mask, so the zeroed other fields have no effect.
    GdkGeometry g{};
    g.max_width = 600;
    g.max_height = 500;
    gtk_window_set_geometry_hints(win, nullptr, &g, GDK_HINT_MAX_SIZE);
    gtk_window_set_destroy_with_parent(win, TRUE);
    gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_DIALOG);

    GtkWidget* vbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 7);
    gtk_container_add(GTK_CONTAINER(XDMCPQueryDlg), vbox);
    gtk_box_pack_start(GTK_BOX(vbox), GTKCreateLogoWithHBOX(400, 5, "xdmcp-query", nullptr), FALSE, FALSE, 0);

    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 1);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 7);
    GtkWidget* label = gtk_label_new_with_mnemonic(tr("H_ost:"));
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_widget_set_hexpand(entry, TRUE);
    gtk_label_set_mnemonic_widget(GTK_LABEL(label), entry);
    keep(entry, "edtHost");
    gtk_grid_attach(GTK_GRID(grid), label, 0, 0, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), entry, 1, 0, 1, 1);

    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
    gtk_widget_set_vexpand(scrolled, TRUE);
    GtkListStore* s = gtk_list_store_new(NUM_PROPERTIES, G_TYPE_STRING);
    GtkWidget* view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(s));
    // The view holds its own reference, so the store now lives and dies with the view.
    g_object_unref(s);
    gtk_tree_view_append_column(GTK_TREE_VIEW(view), gtk_tree_view_column_new_with_attributes(
                                                         "", gtk_cell_renderer_text_new(), "text", ITEM_HOSTNAME, nullptr));
    gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(view), FALSE);
    gtk_tree_view_set_enable_search(GTK_TREE_VIEW(view), FALSE);
    keep(view, "lstHost");
    gtk_container_add(GTK_CONTAINER(scrolled), view);
    gtk_grid_attach(GTK_GRID(grid), scrolled, 1, 1, 1, 1);
    gtk_box_pack_start(GTK_BOX(vbox), grid, TRUE, TRUE, 0);

    GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
    gtk_box_set_spacing(GTK_BOX(buttons), 7);
    GtkWidget* ok = iconButton(tr("_OK"), "object-select-symbolic");
    GtkWidget* exitBtn = iconButton(tr("_Exit"), "application-exit");
    keep(ok, "btnOK");
    keep(exitBtn, "btnExit");
    gtk_container_add(GTK_CONTAINER(buttons), ok);
    gtk_container_add(GTK_CONTAINER(buttons), exitBtn);
    gtk_box_pack_start(GTK_BOX(vbox), buttons, FALSE, FALSE, 0);
    // A widget must be able to be the default before the window accepts it as such. Together with
    // activates_default on the entry, Enter in the entry then presses OK.
    gtk_widget_set_can_default(ok, TRUE);
    gtk_window_set_default(win, ok);

    rebuildAppTitle();
    char title[512];
    // The translated text is used as the format, so each translation must keep exactly one %s. A
    // longer title is cut to 511 bytes.
    snprintf(title, sizeof title, tr("XDMCP Query - %s"), pszHostAndDisplay);
    gtk_window_set_title(win, title);

    // Connected after the building is done; the presets made later by RunXDMCPQueryDlg do reach
    // these handlers.
    g_signal_connect(XDMCPQueryDlg, "destroy", G_CALLBACK(on_destroy), nullptr);
    g_signal_connect(ok, "clicked", G_CALLBACK(on_OK), nullptr);
    g_signal_connect(exitBtn, "clicked", G_CALLBACK(on_Exit), nullptr);
    g_signal_connect(entry, "changed", G_CALLBACK(on_Host_changed), nullptr);
    g_signal_connect(view, "cursor-changed", G_CALLBACK(cursor_changed), nullptr);
}

// The history: the non-empty texts among the first entries of "XDMCP_QUERY", sorted
// by their text.
void fillHistory() {
    GtkListStore* s = store();
    const cJSON* list = SETTINGSgetItem("XDMCP_QUERY");
    if (s && cJSON_IsArray(list)) {
        int n = 0;
        // Skipped entries count too: with twelve entries of which the third is empty, the first
        // ten are looked at and nine rows appear.
        for (const cJSON* e = list->child; e && n < kHistoryRows; e = e->next, n++)
            if (cJSON_IsString(e) && e->valuestring[0])
                gtk_list_store_insert_with_values(s, nullptr, -1, ITEM_HOSTNAME, e->valuestring, -1);
    }
    if (s) gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(s), ITEM_HOSTNAME, GTK_SORT_ASCENDING);
}

// The place the settings give: the middle of the reference area (the settings' size,
// or the monitor's on KDE Plasma) moved by the offsets.
void place() {
    int refW = 640, refH = 480;
    const cJSON* w = SETTINGSgetItem("x_width");
    const cJSON* h = SETTINGSgetItem("y_height");
    if (w) refW = SETTINGSgetInt("x_width");
    if (h) refH = SETTINGSgetInt("y_height");
    // A missing offset is not zero. With no settings and no Plasma, a 450 by 200 window goes to x
    // = 320 - 225 + 400 = 495 and y = 240 - 100 + 300 = 440.
    const int dx = SETTINGSgetItem("x_offset") ? SETTINGSgetInt("x_offset") : 400;
    const int dy = SETTINGSgetItem("y_offset") ? SETTINGSgetInt("y_offset") : 300;
    if (mainwnd::bPlasmaDesktop) {
        GdkDisplay* d = gtk_widget_get_display(XDMCPQueryDlg);
        // Null until the window is realized, so place() has to run after gtk_widget_show_all;
        // without it the settings' size stays in use.
        GdkWindow* gw = gtk_widget_get_window(XDMCPQueryDlg);
        if (GdkMonitor* m = gw ? gdk_display_get_monitor_at_window(d, gw) : nullptr) {
            GdkRectangle r;
            gdk_monitor_get_geometry(m, &r);
            refW = r.width;
            refH = r.height;
        }
    }
    int ww = 0, wh = 0;
    gtk_window_get_size(GTK_WINDOW(XDMCPQueryDlg), &ww, &wh);
    gtk_window_move(GTK_WINDOW(XDMCPQueryDlg), refW / 2 - ww / 2 + dx, refH / 2 - wh / 2 + dy);
}

}  // namespace

void RunXDMCPQueryDlg(GtkWidget* parent, int query, const char* host) {
    // A second call changes nothing, not even the parent or the host of the open dialog.
    if (XDMCPQueryDlg) return;
    data.pwParent = parent;
    data.bXDMCPQuery = query;
    data.response = 0;
    SETTINGSread();
    create_XDMCPQueryDlg();
    fillHistory();
    GtkWidget* entry = child("edtHost");
    if (host && *host) gtk_entry_set_text(GTK_ENTRY(entry), host);
    GtkListStore* s = store();
    GtkTreeIter it;
    // Without a preset host the first row is offered. The list is sorted by now, so that is the
    // first by text, not the one used last.
    if (!*gtk_entry_get_text(GTK_ENTRY(entry)) && s && gtk_tree_model_get_iter_first(GTK_TREE_MODEL(s), &it)) {
        GtkWidget* view = child("lstHost");
        gtk_widget_grab_focus(view);
        GtkTreePath* p = gtk_tree_model_get_path(GTK_TREE_MODEL(s), &it);
        gtk_tree_view_set_cursor(GTK_TREE_VIEW(view), p, nullptr, FALSE);
        gtk_tree_path_free(p);
        gtk_entry_set_text(GTK_ENTRY(entry), rowText(GTK_TREE_MODEL(s), &it).c_str());
    }
    // An entry that stayed empty has emitted no "changed", so OK would still be enabled without
    // this call.
    updateUI();
    gtk_widget_show_all(XDMCPQueryDlg);
    place();
    GTKwindowSetClassHint(XDMCPQueryDlg, "qorc", "Quillo Dravel");
    gtk_window_present(GTK_WINDOW(XDMCPQueryDlg));
    // No older timer can be pending here, since on_destroy removes it before another dialog can
    // open.
    xdmcpQueryTimerID = g_timeout_add(kRepresentMs, xdmcp_query_timeout, nullptr);
}

GtkWidget* xdmcpQueryWindow() { return XDMCPQueryDlg; }
