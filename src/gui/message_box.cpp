/*
 * Builds the client's question boxes by hand from a GtkDialog and its plain notices from a
 * GtkMessageDialog, and carries the answers back. A question box shares one heap record with its
 * button handlers. A blocking box hands the answer over as a return value once its nested main
 * loop ends, while a modeless one emits a signal on the parent from its destroy handler. The
 * suspend button and the launch prompt also report straight to the engine through engine_notify.
 * The file-level globals describe the newest box or set up the next one, so a caller sets
 * iActiveButton or bLaunchPromptDialog before the user can answer.
 */
#include "gui/message_box.h"

#include <gdk/gdkx.h>
#include <gdk/gdkkeysyms.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/msg_texts.h"
#include "engine/notify.h"
#include "gui/gtk_helpers.h"
#include "gui/title_macros.h"

GtkWidget* edtDescription = nullptr;
GtkWidget* changeMessage = nullptr;
int iActiveButton = 1;
int bLaunchPromptDialog = 0;
int bSysTrayIconAccept = 1;
int xsel_bad_length_msg_popped_up = 0;
int paste_bad_length_msg_popped_up = 0;

namespace {

const char* tr(const char* s) { return MsgTranslate(s); }

// The fixed client title.
std::string fixedTitle() { return tr(MESGqorClient); }

// Null when w is null, is not a window or has no transient parent, so a walk up the chain simply
// ends there.
GtkWindow* transientOf(GtkWidget* w) {
    return (w && GTK_IS_WINDOW(w)) ? gtk_window_get_transient_for(GTK_WINDOW(w)) : nullptr;
}

// A window's title, or the fixed one when it has none or it holds ':'; then cut at
// the first dash (titleCutAtDash).
std::string titleOf(GtkWidget* w) {
    // A title such as "host:1 - app" is rejected for its ':' before any cutting. The fixed title
    // then takes its place and goes through the same cut.
    const char* t = (w && GTK_IS_WINDOW(w)) ? gtk_window_get_title(GTK_WINDOW(w)) : nullptr;
    return titleCutAtDash((t && !strchr(t, ':')) ? t : fixedTitle());
}

const char* iconName(GtkMessageType type) {
    switch (type) {
        case GTK_MESSAGE_WARNING: return "dialog-warning";
        case GTK_MESSAGE_QUESTION: return "dialog-question";
        case GTK_MESSAGE_ERROR: return "dialog-error";
        default: return "dialog-information";
    }
}

// Needs the GdkWindow, which exists only once the box is realised. The X11 test keeps the Xlib
// call away from other backends such as Wayland.
void setWmClass(GtkWidget* box) {
    GdkWindow* w = gtk_widget_get_window(box);
    if (w && GDK_IS_X11_WINDOW(w)) {
        XClassHint hint;
        hint.res_name = const_cast<char*>("qorc");
        hint.res_class = const_cast<char*>("Quillo Dravel");
        XSetClassHint(GDK_WINDOW_XDISPLAY(w), GDK_WINDOW_XID(w), &hint);
    }
}

void setAppIcon(GtkWindow* w) {
    if (GdkPixbuf* icon = guiAppIconPixbuf()) {
        gtk_window_set_icon(w, icon);
        // gtk_window_set_icon keeps its own reference, so the one obtained here is given back.
        g_object_unref(icon);
    }
}

void quitNested(GtkWidget*, gpointer) { gtk_main_quit(); }

}  // namespace

std::string titleCutAtDash(std::string s) {
    size_t i = 0;
    while (i < s.size() && s[i] == '-') i++;
    // The search starts one past the first character that is not a dash. "qorc - host" gives i = 0
    // and cut = 5, leaving "qorc " with its trailing space; "--ab-c" gives i = 2 and cut = 4,
    // leaving "--ab". For "---", i equals the size and nothing is cut.
    const size_t cut = s.find('-', i + 1);
    if (i < s.size() && cut != std::string::npos) s.resize(cut);
    return s;
}

// Only one step up the chain is known here: values above POPUP_GRANDPARENT fall through to the
// parent's own title, whereas guiShowMessageTitle walks the whole distance.
std::string guiMessageTitle(GtkWidget* parent, PopupTitle titleSource) {
    if (!parent || titleSource == POPUP_DEFAULT) return titleOf(nullptr);
    if (titleSource == POPUP_GRANDPARENT) return titleOf(GTK_WIDGET(transientOf(parent)));
    return titleOf(parent);
}

std::string guiShowMessageTitle(GtkWidget* parent, PopupTitle titleSource) {
    if (!parent || titleSource == POPUP_DEFAULT) return titleOf(nullptr);
    GtkWidget* w = parent;
    // Takes titleSource - 1 steps: none for POPUP_PARENT, two for POPUP_GREATGRANDPARENT (3). A
    // chain that ends early leaves w null, which titleOf turns into the fixed title.
    for (int step = POPUP_PARENT; step < titleSource && w; step++) w = GTK_WIDGET(transientOf(w));
    return titleOf(w);
}

intptr_t guiMessage(GtkWidget* pwParent, gboolean bBlockedCall, PopupTitle titleSource, const char* message,
                    GtkMessageType messageType, const char* btnName1, const char* btnName2, const char* btnName3,
                    gboolean withEdt) {
    auto* data = static_cast<MessageData*>(g_try_malloc0(sizeof(MessageData)));
    if (!data) return 0;
    data->response = DLG_RET_NONE;
    // Cleared first, so that further down a non-null value means this very box made an entry.
    edtDescription = nullptr;
    data->pwParent = pwParent;
    data->withEdt = withEdt;
    if (!message) message = "";

    GtkWidget* box = gtk_dialog_new();
    data->MessageDlg = box;
    GtkWindow* win = GTK_WINDOW(box);
    GtkAccelGroup* accel = gtk_accel_group_new();
    if (pwParent && GTK_IS_WINDOW(pwParent)) {
        gtk_window_set_transient_for(win, GTK_WINDOW(pwParent));
        gtk_window_set_destroy_with_parent(win, TRUE);
        // The parent's icon is borrowed, not owned, so unlike in setAppIcon there is no reference
        // to drop.
        if (GdkPixbuf* icon = gtk_window_get_icon(GTK_WINDOW(pwParent))) gtk_window_set_icon(win, icon);
    } else {
        setAppIcon(win);
    }
    gtk_window_set_title(win, guiMessageTitle(pwParent, titleSource).c_str());
    gtk_window_set_position(win, GTK_WIN_POS_CENTER_ALWAYS);
    gtk_window_set_modal(win, TRUE);
    gtk_window_set_resizable(win, FALSE);
    gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_window_set_gravity(win, GDK_GRAVITY_CENTER);

    GtkWidget* vbx = gtk_dialog_get_content_area(GTK_DIALOG(box));
    // strlen counts bytes, not characters: up to 50 bytes give 450, 51 or more give 550, so a text
    // in a multi-byte script reaches the larger value sooner.
    GtkWidget* logo = GTKCreateLogoWithHBOX(strlen(message) < 51 ? 450 : 550, 5, nullptr, nullptr);
    gtk_box_pack_start(GTK_BOX(vbx), logo, TRUE, TRUE, 0);

    GtkWidget* hbxMessage = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 7);
    gtk_box_pack_start(GTK_BOX(vbx), hbxMessage, TRUE, TRUE, 7);
    GtkWidget* img = gtk_image_new_from_icon_name(iconName(messageType), GTK_ICON_SIZE_DIALOG);
    gtk_box_pack_start(GTK_BOX(hbxMessage), img, FALSE, TRUE, btnName2 ? 20 : 7);
    GtkWidget* lbl = gtk_label_new(message);
    gtk_label_set_line_wrap(GTK_LABEL(lbl), TRUE);
    gtk_label_set_justify(GTK_LABEL(lbl), GTK_JUSTIFY_LEFT);
    gtk_box_pack_start(GTK_BOX(hbxMessage), lbl, TRUE, TRUE, 7);
    changeMessage = lbl;

    // The entry exists only together with a second button; withEdt alone adds nothing. Callers
    // that pass TRUE without btnName2, such as askFirst, therefore get no entry.
    if (btnName2) {
        GtkWidget* hbxEdit = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 7);
        gtk_box_pack_start(GTK_BOX(vbx), hbxEdit, TRUE, TRUE, 0);
        if (withEdt) {
            GtkWidget* edt = gtk_entry_new();
            gtk_entry_set_max_length(GTK_ENTRY(edt), 128);
            gtk_entry_set_width_chars(GTK_ENTRY(edt), 50);
            const char* preset = getSuspendDescription();
            if (preset && *preset) gtk_entry_set_text(GTK_ENTRY(edt), preset);
            // Enter in the entry presses the box's default button, which iActiveButton selects.
            gtk_entry_set_activates_default(GTK_ENTRY(edt), TRUE);
            gtk_box_pack_start(GTK_BOX(hbxEdit), edt, TRUE, TRUE, 8);
            gtk_widget_grab_focus(edt);
            edtDescription = edt;
        }
    }
    gtk_box_pack_start(GTK_BOX(vbx), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), TRUE, TRUE, 7);

    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* area = gtk_dialog_get_action_area(GTK_DIALOG(box));
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_button_box_set_layout(GTK_BUTTON_BOX(area), GTK_BUTTONBOX_END);
    GtkWidget* last = nullptr;
    // Call this only after the button was added to the action area: GTK can grab the default only
    // for a widget that is already inside a window.
    auto makeDefault = [](GtkWidget* b) {
        gtk_widget_set_can_default(b, TRUE);
        gtk_widget_grab_default(b);
        gtk_widget_grab_focus(b);
    };
    if (btnName1) {
        GtkWidget* b = gtk_button_new_with_mnemonic(btnName1);
        gtk_widget_set_can_default(b, TRUE);
        g_signal_connect(b, "clicked", G_CALLBACK(on_click), data);
        gtk_container_add(GTK_CONTAINER(area), b);
        g_object_set_data(G_OBJECT(box), "btnFirst", b);
        if (iActiveButton == 1) makeDefault(b);
        last = b;
    }
    if (btnName2) {
        GtkWidget* b = gtk_button_new_with_mnemonic(btnName2);
        gtk_widget_set_can_default(b, TRUE);
        // This button goes to on_suspend, not on_click, whatever its label says. Passing btnName2
        // thus always gives a button that asks the engine to close the session.
        g_signal_connect(b, "clicked", G_CALLBACK(on_suspend), data);
        gtk_container_add(GTK_CONTAINER(area), b);
        g_object_set_data(G_OBJECT(box), "btnSecond", b);
        if (iActiveButton == 2) makeDefault(b);
        if (edtDescription) {
            g_signal_connect(edtDescription, "changed", G_CALLBACK(cb_changed), b);
            // The preset was entered before "changed" was connected, so the handler is called once
            // by hand to give the button its starting state.
            cb_changed(GTK_EDITABLE(edtDescription), b);
        }
        last = b;
    }
    if (btnName3) {
        GtkWidget* b = gtk_button_new_with_mnemonic(btnName3);
        g_signal_connect(b, "clicked", G_CALLBACK(on_click), data);
        gtk_container_add(GTK_CONTAINER(area), b);
        g_object_set_data(G_OBJECT(box), "btnThird", b);
        // Without a first button the third becomes the default whatever iActiveButton says. As it
        // is handled last, it also takes the default from a second button that has just grabbed
        // it.
        if (iActiveButton == 3 || !btnName1) makeDefault(b);
        last = b;
    }
    // Escape clicks the button created last: the third if there is one, otherwise the second or
    // the first. With "_OK" and "_Cancel" it therefore cancels, and in a box with one button it
    // presses that one.
    if (last) gtk_widget_add_accelerator(last, "clicked", accel, GDK_KEY_Escape, static_cast<GdkModifierType>(0),
                                         static_cast<GtkAccelFlags>(0));

    gtk_window_add_accel_group(win, accel);
    // The window holds its own reference to the group from here on.
    g_object_unref(accel);
    g_object_set_data(G_OBJECT(box), "MessageDlg", box);
    g_object_set_data(G_OBJECT(box), "vbxDialog", vbx);
    g_object_set_data(G_OBJECT(box), "hbxMessage", hbxMessage);
    g_object_set_data(G_OBJECT(box), "imgType", img);
    g_object_set_data(G_OBJECT(box), "lblMessage", lbl);
    g_object_set_data(G_OBJECT(box), "hbxButton", area);

    gtk_widget_show_all(box);
    GTKwindowMoveToCenter(box);
    gtk_window_present(win);
    // Has to follow gtk_widget_show_all, which realises the box.
    setWmClass(box);

    // Without a parent there is nobody to receive the signal, so such a box blocks even when
    // bBlockedCall is FALSE. If it is closed without on_click having run, the result stays
    // DLG_RET_NONE; only the modeless path turns that into DLG_RET_CANCEL.
    if (!pwParent || bBlockedCall) {
        g_signal_connect(box, "destroy", G_CALLBACK(quitNested), nullptr);
        gtk_main();
        const DlgResponse r = data->response;
        g_free(data);
        bSysTrayIconAccept = 1;
        return r;
    }
    g_signal_connect(box, "destroy", G_CALLBACK(on_destroy), data);
    return reinterpret_cast<intptr_t>(box);
}

void on_click(GtkButton* button, MessageData* data) {
    GtkWidget* box = data->MessageDlg;
    // Worked out before the destroy, because the launch prompt's notification below still needs it
    // when box and data may be gone.
    const bool third = g_object_get_data(G_OBJECT(box), "btnThird") == button;
    if (g_object_get_data(G_OBJECT(box), "btnFirst") == button)
        data->response = DLG_RET_FIRST;
    else if (third)
        data->response = DLG_RET_THIRD;
    else
        data->response = DLG_RET_SECOND;
    // on_notify_dlg_destroyed clears one of these flags when a clipboard notice ends with another
    // answer. After DLG_RET_THIRD it leaves them alone, so the value set here outlasts the box.
    if (third) {
        xsel_bad_length_msg_popped_up = 1;
        paste_bad_length_msg_popped_up = 1;
    }
    // The box's end frees data (blocking: after the nested loop; modeless: on_destroy).
    gtk_widget_destroy(box);
    // Runs after the destroy, so the parent of a modeless box has already handled its signal when
    // the engine gets this answer. The flag is used up by one click.
    if (bLaunchPromptDialog) {
        EngineNotify n{};
        n.type = third ? GUI_SECURITY_CANCEL_CONFIRM : GUI_SECURITY_ACCEPT_CONFIRM;
        n.u.choice = 3;
        engine_notify(&n);
        bLaunchPromptDialog = 0;
    }
    bSysTrayIconAccept = 1;
}

// Records no answer in the data and does not destroy the box; it only talks to the engine. The
// description goes out ahead of the close request, and an empty entry leaves the stored
// description as it was.
void on_suspend(GtkButton*, MessageData*) {
    if (edtDescription) {
        const char* text = gtk_entry_get_text(GTK_ENTRY(edtDescription));
        if (text && *text) {
            SetSuspendDescription(text);
            const char* d = getSuspendDescription();
            EngineNotify n{};
            n.type = GUI_SUSPEND_DESCRIPTION;
            n.u.comment.choice = 0;
            // The length leaves out the terminating null, and the text itself stays owned by the
            // settings behind getSuspendDescription.
            n.u.comment.len = d ? static_cast<int>(strlen(d)) : 0;
            n.u.comment.comment = d;
            engine_notify(&n);
        }
    }
    EngineNotify close{};
    close.type = GUI_CLOSE_SESSION;
    close.u.choice = 0;
    engine_notify(&close);
}

void cb_changed(GtkEditable* entry, GtkWidget* secondButton) {
    const char* text = gtk_entry_get_text(GTK_ENTRY(entry));
    // The button follows the entry on every edit; a single space already counts as text.
    gtk_widget_set_sensitive(secondButton, text && *text);
}

// Connected for modeless boxes only. The box is still a valid object during the emission, which
// on_notify_dlg_destroyed relies on to read data attached to it. The parent must be of a type that
// has "notify_dlg_destroyed" registered, or GLib merely logs a warning and the answer is lost.
void on_destroy(GtkWidget* box, MessageData* data) {
    if (data->response == DLG_RET_NONE) data->response = DLG_RET_CANCEL;
    if (data->pwParent)
        g_signal_emit_by_name(data->pwParent, "notify_dlg_destroyed", static_cast<guint>(data->response), box);
    g_free(data);
    bSysTrayIconAccept = 1;
}

DlgResponse GuiMessageBox(GtkWidget* parent, PopupTitle titleSource, const char* message,
                          GtkMessageType messageType, const char* btnName1, const char* btnName2) {
    return static_cast<DlgResponse>(
        guiMessage(parent, TRUE, titleSource, message, messageType, btnName1, btnName2, nullptr, TRUE));
}

namespace {

// Only the first button gives TRUE; "_Cancel", Escape and closing the window all give FALSE.
// "_Cancel" is passed as the third button because the second one would suspend the session.
gboolean askFirst(GtkWidget* parent, const char* tmpl, const char* name) {
    std::string text = MsgFormat(tr(tmpl), {name ? name : ""});
    if (text.size() > 1023) text.resize(1023);
    return guiMessage(parent, TRUE, POPUP_PARENT, text.c_str(), GTK_MESSAGE_QUESTION, tr("_OK"), nullptr,
                      tr("_Cancel"), TRUE) == DLG_RET_FIRST;
}

const char kOverwriteFile[] = "The file \"%s\" already exists.\nDo you wish to overwrite it?";

}  // namespace

gboolean GuiIsOverwrite(GtkWidget* parent, const char* filename) { return askFirst(parent, kOverwriteFile, filename); }

gboolean GuiIsFTOverwrite(GtkWidget* parent, const char* filename, int dir) {
    return askFirst(parent,
                    dir ? "The directory \"%s\" already exists.\nDelete and replace this directory and all contents?"
                        : kOverwriteFile,
                    filename);
}

gboolean GuiIsDeleteFTfile(GtkWidget* parent, const char* filename, int dir) {
    return askFirst(parent,
                    dir ? "Are you sure that you want to delete \"%s\" directory?"
                        : "Are you sure that you want to delete \"%s\" file?",
                    filename);
}

namespace {

void runMessageDialog(GtkWidget* parent, GtkMessageType type, const std::string& title, const char* text) {
    GtkWindow* pw = (parent && GTK_IS_WINDOW(parent)) ? GTK_WINDOW(parent) : nullptr;
    // The text is passed as an argument of "%s", so percent signs in it are shown literally.
    GtkWidget* dlg = gtk_message_dialog_new(pw, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", text ? text : "");
    gtk_dialog_add_button(GTK_DIALOG(dlg), tr("_OK"), GTK_RESPONSE_OK);
    gtk_window_set_title(GTK_WINDOW(dlg), title.c_str());
    if (pw) {
        if (GdkPixbuf* icon = gtk_window_get_icon(pw)) gtk_window_set_icon(GTK_WINDOW(dlg), icon);
    }
    gtk_window_set_position(GTK_WINDOW(dlg), GTK_WIN_POS_CENTER_ALWAYS);
    // GtkDialog's own "close" (bound to Escape) answers with the delete-event response.
    gtk_dialog_run(GTK_DIALOG(dlg));
    // gtk_dialog_run returns without destroying the dialog. Its result is ignored, as there is
    // only one answer.
    gtk_widget_destroy(dlg);
}

}  // namespace

void showMessage(GtkWidget* parent, GtkMessageType msgType, PopupTitle titleSource, const char* szMsg) {
    // The text is looked up for translation here, so callers pass the untranslated message.
    runMessageDialog(parent, msgType, guiShowMessageTitle(parent, titleSource), szMsg ? tr(szMsg) : "");
}

void ShowMessage(GtkWidget* parent, int isError, PopupTitle titleSource, const char* szMsg) {
    showMessage(parent, isError ? GTK_MESSAGE_ERROR : GTK_MESSAGE_WARNING, titleSource, szMsg);
}

// The two unnamed arguments have no effect on the kind of box or its title.
void ShowMessagef(GtkWidget* parent, int, PopupTitle, const char* szFmt, ...) {
    char buf[2048];
    va_list ap;
    va_start(ap, szFmt);
    vsnprintf(buf, sizeof buf, szFmt, ap);
    va_end(ap);
    showMessage(parent, GTK_MESSAGE_WARNING, POPUP_PARENT, buf);
}

void ShowInfoMessageWithTitle(const char* title, const char* szMsg) {
    // The title is used as given, without the ':' test or the dash cut that the other boxes apply.
    runMessageDialog(nullptr, GTK_MESSAGE_INFO, title ? title : "", szMsg ? tr(szMsg) : "");
}
