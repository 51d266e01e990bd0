#include "dialogs/entry_dlg.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "dialogs/dialog_window.h"
#include "engine/gui_calls.h"
#include "engine/msg_texts.h"
#include "gui/gtk_helpers.h"
#include "gui/message_box.h"

// The dialog's state and handlers (handler names repeat in other dialogs).
namespace entrydlg {
namespace {

// The one entry dialog and its widgets (there is never more than one).
GtkWidget* EntryDlg = nullptr;
GtkWidget* btnFirst = nullptr;
GtkWidget* btnSecond = nullptr;
GtkWidget* edtEntry1 = nullptr;
GtkWidget* edtEntry2 = nullptr;
// The first entry is read-only: the unlock prompt (also picks its password message).
bool bAskPasswordOnly = false;
// Set while a button handler destroys the dialog, so that the destroy handler can
// tell that close from the window manager's.
bool closedByButton = false;
// The title of the dialog's own message boxes: the unlock prompt's title; the proxy
// prompt leaves the last one (the fixed client title before any).
std::string g_title;

const char* tr(const char* s) { return MsgTranslate(s); }

const char* iconNameOf(int type) {
    switch (type) {
        case GTK_MESSAGE_WARNING: return "dialog-warning";
        case GTK_MESSAGE_QUESTION: return "dialog-question";
        case GTK_MESSAGE_ERROR: return "dialog-error";
        default: return "dialog-information";
    }
}

// Copies an entry's text into its string; the old bytes are wiped first, so that no
// earlier form of a password stays behind in the buffer.
void on_changed_entryDlg(GtkEditable* entry, gpointer) {
    bstring target = GTK_WIDGET(entry) == edtEntry1 ? username : password;
    if (!target) return;
    bwipe(target);
    bassigncstr(target, gtk_entry_get_text(GTK_ENTRY(entry)));
}

void closeByButton() {
    closedByButton = true;
    gtk_widget_destroy(EntryDlg);
}

void on_click(GtkButton* button, gpointer) {
    if (GTK_WIDGET(button) == btnFirst) {
        if (blength(username) == 0) {
            ShowInfoMessageWithTitle(g_title.c_str(), "Please provide Proxy username");
            return;
        }
        if (blength(password) == 0) {
            ShowInfoMessageWithTitle(g_title.c_str(), bAskPasswordOnly ? "Password is empty or incorrect."
                                                                       : "Please provide Proxy user password");
            return;
        }
        bPrepareStr = 1;
    } else {
        // Negative even when both entries hold text.
        bPrepareStr = 0;
    }
    closeByButton();
}

void on_destroy_entryDlg(GtkWidget*, gpointer) {
    // Closed by the window manager: the texts as they stand are the answer.
    if (!closedByButton) bPrepareStr = blength(username) > 0 && blength(password) > 0;
    EntryDlg = btnFirst = btnSecond = edtEntry1 = edtEntry2 = nullptr;
    gtk_main_quit();
}

GtkWidget* entryRow(const char* label, GtkWidget** entry, bool hidden) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 7);
    GtkWidget* lbl = gtk_label_new_with_mnemonic(label ? tr(label) : "");
    gtk_widget_set_size_request(lbl, 90, -1);
    gtk_label_set_xalign(GTK_LABEL(lbl), 0);
    *entry = gtk_entry_new();
    gtk_entry_set_max_length(GTK_ENTRY(*entry), 60);
    gtk_entry_set_width_chars(GTK_ENTRY(*entry), 50);
    if (hidden) gtk_entry_set_visibility(GTK_ENTRY(*entry), FALSE);
    gtk_label_set_mnemonic_widget(GTK_LABEL(lbl), *entry);
    gtk_box_pack_start(GTK_BOX(row), lbl, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), *entry, TRUE, TRUE, 0);
    return row;
}

void clickOnKey(GtkWidget* button, GtkAccelGroup* accel, guint key) {
    gtk_widget_add_accelerator(button, "clicked", accel, key, static_cast<GdkModifierType>(0), GTK_ACCEL_VISIBLE);
}

}  // namespace
}  // namespace entrydlg

using namespace entrydlg;

std::string entryDlgTitle(const char* title, bool readOnly1) {
    if (!title) return tr(MESGqorClient);
    return readOnly1 ? std::string(title) : titleCutAtDash(title);
}

void RunEntryDlg(const char* title, const char* message, int messageType, const char* button1,
                 const char* button2, const char* label1, const char* label2, int readOnly1) {
    if (EntryDlg) return;  // one at a time: a second caller would nest a loop inside ours
    bAskPasswordOnly = readOnly1 != 0;
    closedByButton = false;
    // The unlock prompt titles its boxes with its own title; the proxy prompt keeps the
    // last one, the client's fixed title before any.
    if (bAskPasswordOnly) {
        g_title = entryDlgTitle(title, true);
    } else if (g_title.empty()) {
        g_title = entryDlgTitle(nullptr, true);
    }

    EntryDlg = gtk_dialog_new();
    GtkWindow* win = GTK_WINDOW(EntryDlg);
    dlgSetClientIcon(win);
    gtk_window_set_title(win, entryDlgTitle(title, bAskPasswordOnly).c_str());
    gtk_window_set_position(win, GTK_WIN_POS_CENTER_ALWAYS);
    gtk_window_set_modal(win, TRUE);
    gtk_window_set_resizable(win, FALSE);
    gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_window_set_gravity(win, GDK_GRAVITY_CENTER);
    GdkGeometry hints = {};
    hints.max_width = 500;
    hints.max_height = 300;
    gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MAX_SIZE);

    GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(EntryDlg));
    gtk_box_set_spacing(GTK_BOX(content), 7);
    gtk_box_pack_start(GTK_BOX(content), GTKCreateLogoWithHBOX(550, 0, nullptr, nullptr), FALSE, FALSE, 0);

    GtkWidget* msgRow = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 7);
    gtk_box_pack_start(GTK_BOX(msgRow), gtk_image_new_from_icon_name(iconNameOf(messageType), GTK_ICON_SIZE_DIALOG),
                       FALSE, FALSE, 0);
    GtkWidget* lblMessage = gtk_label_new(message ? message : "");
    gtk_label_set_line_wrap(GTK_LABEL(lblMessage), TRUE);
    gtk_label_set_justify(GTK_LABEL(lblMessage), GTK_JUSTIFY_LEFT);
    gtk_label_set_xalign(GTK_LABEL(lblMessage), 0);
    gtk_box_pack_start(GTK_BOX(msgRow), lblMessage, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(content), msgRow, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(content), entryRow(label1, &edtEntry1, false), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(content), entryRow(label2, &edtEntry2, true), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(content), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 0);
    g_object_set_data(G_OBJECT(EntryDlg), "lblMessage", lblMessage);
    g_object_set_data(G_OBJECT(EntryDlg), "edtEntry1", edtEntry1);
    g_object_set_data(G_OBJECT(EntryDlg), "edtEntry2", edtEntry2);

    if (bAskPasswordOnly) {
        gtk_widget_set_sensitive(edtEntry1, FALSE);
        gtk_entry_set_activates_default(GTK_ENTRY(edtEntry2), TRUE);
    } else {
        gtk_entry_set_activates_default(GTK_ENTRY(edtEntry1), TRUE);
    }

    // Buttons: Return clicks the first, Escape the second.
    GtkAccelGroup* accel = gtk_accel_group_new();
    gtk_window_add_accel_group(win, accel);
    btnFirst = btnSecond = nullptr;
    if (button1) {
        btnFirst = gtk_button_new_with_mnemonic(tr(button1));
        gtk_dialog_add_action_widget(GTK_DIALOG(EntryDlg), btnFirst, GTK_RESPONSE_NONE);
        gtk_widget_set_can_default(btnFirst, TRUE);
        gtk_widget_grab_default(btnFirst);
        clickOnKey(btnFirst, accel, GDK_KEY_Return);
        clickOnKey(btnFirst, accel, GDK_KEY_KP_Enter);
    }
    if (button2) {
        btnSecond = gtk_button_new_with_mnemonic(tr(button2));
        gtk_dialog_add_action_widget(GTK_DIALOG(EntryDlg), btnSecond, GTK_RESPONSE_NONE);
        if (!button1) {
            gtk_widget_set_can_default(btnSecond, TRUE);
            gtk_widget_grab_default(btnSecond);
        }
        clickOnKey(btnSecond, accel, GDK_KEY_Escape);
    }
    g_object_unref(accel);
    for (GtkWidget* b : {btnFirst, btnSecond})
        if (b) g_signal_connect(b, "clicked", G_CALLBACK(entrydlg::on_click), nullptr);
    g_object_set_data(G_OBJECT(EntryDlg), "btnFirst", btnFirst);
    g_object_set_data(G_OBJECT(EntryDlg), "btnSecond", btnSecond);
    g_signal_connect(edtEntry1, "changed", G_CALLBACK(on_changed_entryDlg), nullptr);
    g_signal_connect(edtEntry2, "changed", G_CALLBACK(on_changed_entryDlg), nullptr);

    gtk_widget_show_all(EntryDlg);
    // The focus starts in the first entry the user can type into, so that typing at
    // once fills it; Return still clicks the first button.
    gtk_widget_grab_focus(bAskPasswordOnly ? edtEntry2 : edtEntry1);
    GTKwindowMoveToCenter(EntryDlg);
    dlgSetWindowClass(EntryDlg);
    g_signal_connect(EntryDlg, "destroy", G_CALLBACK(on_destroy_entryDlg), nullptr);
    gtk_entry_set_text(GTK_ENTRY(edtEntry1), bdata(username) ? bdata(username) : "");
    gtk_entry_set_text(GTK_ENTRY(edtEntry2), bdata(password) ? bdata(password) : "");
    gtk_main();
}

char* getUsernameAndPassword(const char* proxy, const char* previous) {
    username = bfromcstr("");
    password = bfromcstr("");
    if (previous) {
        if (const char* colon = strchr(previous, ':')) {
            bassignblk(username, previous, static_cast<int>(colon - previous));
            bassigncstr(password, colon + 1);
        }
    }
    const std::string message =
        std::string(tr("The proxy ")) + (proxy ? proxy : "") + tr(" requires a username and password.");
    RunEntryDlg("Authentication Required", message.c_str(), GTK_MESSAGE_QUESTION, "_OK", "_Cancel", "_Username:",
                "_Password:", 0);
    char* answer = nullptr;
    const int ul = blength(username), pl = blength(password);
    if (bPrepareStr && ul > 0 && pl > 0) {
        answer = static_cast<char*>(malloc(static_cast<size_t>(ul) + pl + 2));
        if (answer) {
            memcpy(answer, bdata(username), ul);
            answer[ul] = ':';
            memcpy(answer + ul + 1, bdata(password), pl);
            answer[ul + 1 + pl] = 0;
        }
    }
    bwipeDestroy(username);
    bwipeDestroy(password);
    username = password = nullptr;
    return answer;
}
