/*
 * Builds the window that asks for a session description before a suspend, and passes on the
 * outcome. AskSuspendDescription resets the shared state and builds the widgets; the two button
 * handlers do their part and end by destroying the window. The destroy handler is where the window
 * pointer is cleared and the parent receives its signal, so the response has to be stored before
 * the destroy. On Suspend the text is stored first and read back when the engine is notified.
 * bSysTrayIconAccept is 0 from the opening until the window goes.
 */
#include "dialogs/suspend_dialog.h"

#include <gdk/gdkkeysyms.h>
#include <libintl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dialogs/dialog_window.h"
#include "engine/cmdline.h"
#include "engine/desktop.h"
#include "engine/msg_texts.h"
#include "engine/notify.h"
#include "engine/xconfig.h"
#include "gui/gtk_helpers.h"
#include "gui/message_box.h"
#include "gui/session_events.h"
#include "gui/title_macros.h"

namespace {

GtkWidget* DescDlg = nullptr;
GtkWidget* pwParent = nullptr;
// Reported to the parent when the window is destroyed. It starts as cancel at each opening, so a
// close through the window manager, which runs neither button handler, counts as a cancel.
DlgResponse response = DLG_RET_CANCEL;
char appTitle[1024] = "";

const char* tr(const char* text) { return dgettext(QOR_TEXT_DOMAIN, text); }

// Finds a widget under the name setName stored on the dialog; null when no dialog is open or
// nothing has that name.
GtkWidget* child(const char* name) {
    return DescDlg ? static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(DescDlg), name)) : nullptr;
}

// Sends the session's description, which asks the server to suspend the session;
// without a description the session is closed with the suspend choice.
void suspendSession() {
    const char* d = getSuspendDescription();
    EngineNotify n{};
    if (d && *d) {
        n.type = GUI_SUSPEND_DESCRIPTION;
        // Counts bytes without the terminating NUL, so with accented letters it can exceed the 128
        // characters that the entry admits.
        n.u.comment.len = static_cast<int>(strlen(d));
        n.u.comment.comment = d;
    } else {
        n.type = GUI_CLOSE_SESSION;
        n.u.choice = 0;
    }
    engine_notify(&n);
}

void cb_changed(GtkEditable* entry, gpointer suspendButton) {
    const char* text = gtk_entry_get_text(GTK_ENTRY(entry));
    gtk_widget_set_sensitive(GTK_WIDGET(suspendButton), text && *text);
}

void on_suspend(GtkButton*, gpointer) {
    GtkWidget* entry = child("edtDescription");
    const char* text = entry ? gtk_entry_get_text(GTK_ENTRY(entry)) : nullptr;
    // Checked here as well as in cb_changed, because an empty description would take
    // suspendSession into its close-session branch.
    if (!text || !*text) return;
    SetSuspendDescription(text);
    suspendSession();
    // Must precede the destroy, which runs on_destroy before it returns and sends this value to
    // the parent.
    response = DLG_RET_SUSPEND;
    if (DescDlg) gtk_widget_destroy(DescDlg);
    bSysTrayIconAccept = 1;
}

void on_cancel(GtkButton*, gpointer) {
    // A later close of the session is handled afresh.
    bInClose = 0;
    if (DescDlg) gtk_widget_destroy(DescDlg);
    bSysTrayIconAccept = 1;
}

void on_destroy(GtkWidget* dlg, gpointer) {
    // GTK can emit "destroy" more than once for a widget. The second time DescDlg is already null,
    // so the parent is told once.
    if (dlg != DescDlg) return;
    DescDlg = nullptr;
    // Both pointers are cleared before the signal goes out, so a handler in the parent already
    // finds suspendDescriptionDlg() null.
    GtkWidget* parent = pwParent;
    pwParent = nullptr;
    // The lookup yields 0 for a parent type without this signal; emitting an unknown name would
    // draw a GLib warning.
    if (parent && g_signal_lookup("notify_dlg_destroyed", G_OBJECT_TYPE(parent)))
        g_signal_emit_by_name(parent, "notify_dlg_destroyed", static_cast<guint>(response), dlg);
    bSysTrayIconAccept = 1;
}

// The message above the entry: an owner leaving others behind learns how many and
// what the suspension means for them.
std::string messageText() {
    const int desktops = nNumberOfDesktops.load();
    if (QORisMasterDesktop() && desktops > 1) {
        // Translated first (GetMsgStr does), then formatted: a formatted text has no
        // translation.
        char* t = GetMsgStr(fShareSuspended.load() ? 47 : 56, "");
        // The count includes the owner's own desktop, so with 3 desktops the text speaks of 2.
        std::string out = t ? MsgFormat(t, {desktops - 1}) : std::string();
        free(t);
        return out;
    }
    return tr("Your session will be suspended.\n\nDescription for the suspended session:");
}

void setName(GtkWidget* w, const char* name) {
    // DescDlg must be set before the first call. The stored pointer holds no reference; the named
    // widgets live inside the dialog.
    g_object_set_data(G_OBJECT(DescDlg), name, w);
    gtk_widget_set_name(w, name);
}

GtkWidget* create_DescriptionDlg() {
    DescDlg = gtk_dialog_new();
    GtkWindow* win = GTK_WINDOW(DescDlg);
    if (pwParent && GTK_IS_WINDOW(pwParent)) {
        gtk_window_set_transient_for(win, GTK_WINDOW(pwParent));
        gtk_window_set_destroy_with_parent(win, TRUE);
        if (GdkPixbuf* icon = gtk_window_get_icon(GTK_WINDOW(pwParent))) gtk_window_set_icon(win, icon);
    } else {
        dlgSetClientIcon(win);
    }
    const std::string server = pszRemember_Host;
    char hostAndDisplay[300];
    // Drops a port from the remembered host: "node1:4000" on display 1001 gives "node1:1001".
    // Without a colon, find returns npos and the whole name is kept.
    snprintf(hostAndDisplay, sizeof hostAndDisplay, "%s:%d", server.substr(0, server.find(':')).c_str(),
             XCONFIGdisplayNumber());
    snprintf(appTitle, sizeof appTitle, "%s - %s", tr("Quillo Dravel Client"), hostAndDisplay);
    gtk_window_set_title(win, appTitle);
    gtk_window_set_position(win, GTK_WIN_POS_CENTER_ALWAYS);
    gtk_window_set_modal(win, TRUE);
    gtk_window_set_resizable(win, FALSE);
    gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_window_set_gravity(win, GDK_GRAVITY_CENTER);
    gtk_container_set_border_width(GTK_CONTAINER(DescDlg), 7);
    setName(DescDlg, "DescDlg");

    GtkWidget* vbox = gtk_dialog_get_content_area(GTK_DIALOG(DescDlg));
    gtk_box_set_spacing(GTK_BOX(vbox), 7);
    setName(vbox, "vbxDialog");
    gtk_box_pack_start(GTK_BOX(vbox), GTKCreateLogoWithHBOX(450, 0, nullptr, nullptr), FALSE, FALSE, 0);

    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 7);
    GtkWidget* icon = gtk_image_new_from_icon_name("dialog-information", GTK_ICON_SIZE_DIALOG);
    gtk_widget_set_valign(icon, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(row), icon, FALSE, FALSE, 0);
    GtkWidget* message = gtk_label_new(messageText().c_str());
    gtk_label_set_line_wrap(GTK_LABEL(message), TRUE);
    gtk_label_set_xalign(GTK_LABEL(message), 0.0f);
    gtk_label_set_yalign(GTK_LABEL(message), 0.0f);
    gtk_box_pack_start(GTK_BOX(row), message, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(vbox), row, FALSE, FALSE, 0);
    setName(message, "lblMessage");

    GtkWidget* hbxDescription = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 7);
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_max_length(GTK_ENTRY(entry), 128);
    gtk_entry_set_width_chars(GTK_ENTRY(entry), 40);
    const char* initial = getSuspendDescription();
    if (initial && *initial) gtk_entry_set_text(GTK_ENTRY(entry), initial);
    // Enter in the entry activates the default widget, which is made the Suspend button below.
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_box_pack_start(GTK_BOX(hbxDescription), entry, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(vbox), hbxDescription, FALSE, FALSE, 0);
    setName(hbxDescription, "hbxDescription");
    setName(entry, "edtDescription");

    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* buttons = gtk_dialog_get_action_area(GTK_DIALOG(DescDlg));
    gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
    G_GNUC_END_IGNORE_DEPRECATIONS
    setName(buttons, "hbxButton");
    GtkWidget* suspend = gtk_button_new_with_mnemonic(tr("_Suspend"));
    GtkWidget* cancel = gtk_button_new_with_mnemonic(tr("_Cancel"));
    gtk_box_pack_start(GTK_BOX(buttons), suspend, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(buttons), cancel, FALSE, FALSE, 0);
    setName(suspend, "btnSuspend");
    setName(cancel, "btnCancel");
    // "changed" is connected only further down, so the text filled in above never reaches
    // cb_changed and the first state is set by hand.
    gtk_widget_set_sensitive(suspend, gtk_entry_get_text_length(GTK_ENTRY(entry)) > 0);
    gtk_widget_set_can_default(suspend, TRUE);
    gtk_widget_grab_default(suspend);
    GtkAccelGroup* accel = gtk_accel_group_new();
    gtk_window_add_accel_group(win, accel);
    // The window took its own reference when the group was added, so accel stays valid for the
    // call below.
    g_object_unref(accel);
    // Escape clicks Cancel, so it takes the same path through on_cancel and resets bInClose too.
    gtk_widget_add_accelerator(cancel, "clicked", accel, GDK_KEY_Escape, static_cast<GdkModifierType>(0),
                               GTK_ACCEL_VISIBLE);

    g_signal_connect(entry, "changed", G_CALLBACK(cb_changed), suspend);
    g_signal_connect(suspend, "clicked", G_CALLBACK(on_suspend), nullptr);
    g_signal_connect(cancel, "clicked", G_CALLBACK(on_cancel), nullptr);
    g_signal_connect(DescDlg, "destroy", G_CALLBACK(on_destroy), nullptr);
    gtk_widget_grab_focus(entry);
    return DescDlg;
}

}  // namespace

GtkWidget* AskSuspendDescription(GtkWidget* parent) {
    // Refuses before touching pwParent or response, which still belong to the open dialog.
    if (DescDlg) return nullptr;
    pwParent = parent;
    // A previous dialog may have left DLG_RET_SUSPEND here.
    response = DLG_RET_CANCEL;
    bSysTrayIconAccept = 0;
    return create_DescriptionDlg();
}

GtkWidget* suspendDescriptionDlg() { return DescDlg; }
