/*
 * Builds the reply window from the host's text and the start command, and turns its buttons into
 * notifications to the engine. RunPromptReplyDlg splits the command field, creates the window and
 * hangs the server's key and the client index on it as object data; the handlers reach these and
 * the widgets through the single PromptReplyDlg pointer. The buttons all end in answerWith, which
 * destroys the window only when sendNotification reports that the answer went out. The destroy
 * handler clears the pointer, and only then can another dialog open.
 */
#include "dialogs/prompt_reply.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dialogs/dialog_window.h"
#include "dialogs/prompt_payload.h"
#include "dialogs/prompt_protect.h"
#include "engine/msg_texts.h"
#include "engine/notify.h"
#include "foundation/log.h"
#include "gui/gtk_helpers.h"
#include "gui/message_box.h"

gboolean bHideReply = TRUE;

namespace {

// The answer buffer: a space (the field's flag byte), the text and its line end.
constexpr size_t kAnswerSize = 1024;

// The one open dialog, null when there is none; item() and the guard in RunPromptReplyDlg depend
// on it.
GtkWidget* PromptReplyDlg = nullptr;

const char* tr(const char* s) { return MsgTranslate(s); }

// Finds a widget by the name it was stored under; null when no dialog is open or the name is
// unknown.
GtkWidget* item(const char* name) {
    return PromptReplyDlg ? static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(PromptReplyDlg), name)) : nullptr;
}

// Sends the answer: the text and CR LF, or "retry" and CR without a text.  When the
// server gave a public key the answer goes encrypted; if that fails nothing is sent
// (the server asked for protection) and false is returned, the dialog staying open.
bool sendNotification(const char* text) {
    char answer[kAnswerSize];
    // The test is for null, not for emptiness: "ok" becomes a space, ok, CR and LF, and the empty
    // text of a cancel becomes a space, CR and LF.
    if (text)
        snprintf(answer, sizeof answer, " %s\r\n", text);  // cut to 1023 characters
    else
        snprintf(answer, sizeof answer, " retry\r");
    // Set by RunPromptReplyDlg. Without a server key the first two read as null and 0, which
    // selects the plain branch below.
    const auto* key = static_cast<const uint8_t*>(g_object_get_data(G_OBJECT(PromptReplyDlg), "pubKey"));
    const size_t keyLen = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(PromptReplyDlg), "pubKeyLen"));
    const char* index = static_cast<const char*>(g_object_get_data(G_OBJECT(PromptReplyDlg), "clientIndex"));

    PromptClientKey clientKey;
    std::string command;
    if (key && keyLen) {
        // answer + 1 keeps the flag space out of the encryption: for "ok" the four bytes o, k, CR
        // and LF are encrypted, and the space is put back in front of the result.
        char* enc = promptProtect(key, keyLen, answer + 1, strlen(answer + 1), &clientKey);
        if (!enc) {
            // This return skips the wipe at the end of the function, so the plain text is
            // overwritten here.
            explicit_bzero(answer, sizeof answer);
            showMessage(PromptReplyDlg, GTK_MESSAGE_WARNING, POPUP_PARENT,
                        tr("The reply could not be protected and was not sent."));
            return false;
        }
        // The whole ciphertext: a cut one could not be decrypted.
        command = std::string(" ") + enc;
        // The command string holds its own copy by now, and promptProtect leaves the freeing to
        // its caller.
        explicit_bzero(enc, strlen(enc));
        free(enc);
    } else {
        command = answer;
    }
    // The record only points into command and clientKey, so both must stay untouched until
    // engine_notify has returned; the wipes come after it.
    EngineNotify n = {};
    n.type = GUI_PROMPT;
    n.u.prompt.host = " NA";
    n.u.prompt.user = " NA";
    // The state of the check box travels in the password field, which carries no password in this
    // answer.
    n.u.prompt.passwd = bHideReply ? " hide" : " NA";
    n.u.prompt.command = command.c_str();
    n.u.prompt.env = " NA";
    // The stored index has its leading flag space already.
    n.u.prompt.index = index ? index : "";
    n.u.prompt.pubKey = clientKey.der;
    // Still 0 when the answer went plain, because promptProtect was not called then.
    n.u.prompt.pubKeyLen = clientKey.len;
    engine_notify(&n);
    explicit_bzero(answer, sizeof answer);
    promptWipe(command);
    return true;
}

// The common end of the four buttons. The pointer is tested first because sendNotification reads
// its object data from the window.
void answerWith(const char* text) {
    if (PromptReplyDlg && sendNotification(text)) gtk_widget_destroy(PromptReplyDlg);
}

void on_Reply(GtkWidget*, gpointer) {
    // The text is sent as typed, blanks included; trimming only decides in on_changed whether the
    // button can be pressed. An empty entry is ignored here, since an empty text would go out as a
    // cancel.
    const char* text = gtk_entry_get_text(GTK_ENTRY(item("edtReply")));
    if (text && text[0]) answerWith(text);
}

// Null makes sendNotification send the word retry.
void on_Retry(GtkWidget*, gpointer) { answerWith(nullptr); }

// An empty text is not null, so it goes out as a bare line end and stays distinct from a retry.
void on_Cancel(GtkWidget*, gpointer) { answerWith(""); }

// Sends the text of the label, the very command the user sees. Without a start command the label
// is empty and the button does nothing.
void on_Command(GtkWidget*, gpointer) {
    const char* command = gtk_label_get_text(GTK_LABEL(item("lblCommand")));
    if (command && command[0]) answerWith(command);
}

// Stored at each toggle and not at sending, so the choice also outlives a cancel and sets the
// check box of the next dialog.
void on_Hide_Reply(GtkToggleButton* check, gpointer) { bHideReply = gtk_toggle_button_get_active(check); }

// Send Reply is sensitive only while the entry holds more than white space. The trimmed copy may
// be a password and is wiped.
void on_changed(GtkEditable* entry, gpointer) {
    GtkWidget* b = item("btnReply");
    if (!b) return;
    std::string reply = promptTrim(gtk_entry_get_text(GTK_ENTRY(entry)));
    gtk_widget_set_sensitive(b, !reply.empty());
    promptWipe(reply);
}

// Closing the window is a cancel: the server would wait for an answer otherwise.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
    on_Cancel(nullptr, nullptr);
    // TRUE keeps GTK from destroying the window itself: answerWith has done so already, or the
    // window must stay because the reply could not be protected.
    return TRUE;
}

// Also runs when the parent takes the window down with it, so that item() finds no widget of a
// destroyed window.
void on_destroy(GtkWidget*, gpointer) { PromptReplyDlg = nullptr; }

// Builds and connects the window without showing it. PromptReplyDlg is still null while this runs,
// so a handler fired from here would find nothing through item().
GtkWidget* create_PromptReplyDlg(GtkWidget* parent, const char* reason, const std::string& hostText,
                                 const std::string& command) {
    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = GTK_WINDOW(w);
    gtk_window_set_title(win, tr("Enter Reply For Prompt"));
    gtk_container_set_border_width(GTK_CONTAINER(w), 7);
    gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    gtk_window_set_modal(win, TRUE);
    gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_window_set_default_size(win, -1, 280);
    gtk_window_set_destroy_with_parent(win, TRUE);
    if (parent && GTK_IS_WINDOW(parent)) gtk_window_set_transient_for(win, GTK_WINDOW(parent));
    GdkGeometry hints = {};
    hints.max_width = 700;
    hints.max_height = 500;
    // The mask names the maximum alone, so the zero minimum sizes in hints are not applied.
    gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MAX_SIZE);
    dlgSetClientIcon(win);
    GtkAccelGroup* accel = gtk_accel_group_new();
    gtk_window_add_accel_group(win, accel);

    GtkWidget* vbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 7);
    gtk_container_add(GTK_CONTAINER(w), vbox);
    gtk_box_pack_start(GTK_BOX(vbox), GTKCreateLogoWithHBOX(550, 0, "prompts-passive", accel), FALSE, FALSE, 0);
    // The window holds its own reference to the group.
    g_object_unref(accel);
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 7);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 7);
    gtk_box_pack_start(GTK_BOX(vbox), grid, TRUE, TRUE, 0);

    // Row 1: why the dialog is open.
    GtkWidget* lblReason = gtk_label_new(tr("Host Prompt:"));
    // The reason arrives untranslated and is looked up here.
    gtk_label_set_text(GTK_LABEL(lblReason), tr(reason));
    gtk_label_set_xalign(GTK_LABEL(lblReason), 0);
    gtk_grid_attach(GTK_GRID(grid), lblReason, 0, 0, 2, 1);

    // Row 2: what the host printed, with Retry and Cancel beside it.
    GtkWidget* txtPrompt = gtk_text_view_new();
    gtk_text_view_set_editable(GTK_TEXT_VIEW(txtPrompt), FALSE);
    gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(txtPrompt), FALSE);
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(txtPrompt), GTK_WRAP_WORD);
    gtk_widget_set_can_focus(txtPrompt, FALSE);
    GtkTextBuffer* buf = gtk_text_view_get_buffer(GTK_TEXT_VIEW(txtPrompt));
    gtk_text_buffer_set_text(buf, hostText.c_str(), static_cast<gint>(hostText.size()));
    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroll), GTK_SHADOW_IN);
    gtk_widget_set_hexpand(scroll, TRUE);
    gtk_widget_set_vexpand(scroll, TRUE);
    gtk_container_add(GTK_CONTAINER(scroll), txtPrompt);
    gtk_grid_attach(GTK_GRID(grid), scroll, 0, 1, 1, 1);
    GtkWidget* side = gtk_button_box_new(GTK_ORIENTATION_VERTICAL);
    gtk_button_box_set_layout(GTK_BUTTON_BOX(side), GTK_BUTTONBOX_START);
    gtk_box_set_spacing(GTK_BOX(side), 7);
    GtkWidget* btnRetry = gtk_button_new_with_mnemonic(tr("Re_try"));
    GtkWidget* btnCancel = gtk_button_new_with_mnemonic(tr("_Cancel"));
    gtk_container_add(GTK_CONTAINER(side), btnRetry);
    gtk_container_add(GTK_CONTAINER(side), btnCancel);
    gtk_grid_attach(GTK_GRID(grid), side, 1, 1, 1, 1);

    // Row 3: the reply.
    GtkWidget* replyRow = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 7);
    GtkWidget* edtReply = gtk_entry_new();
    GtkWidget* lblReply = gtk_label_new_with_mnemonic(tr("_Reply:"));
    gtk_label_set_mnemonic_widget(GTK_LABEL(lblReply), edtReply);
    // The reply may be a password, so its characters are not shown.
    gtk_entry_set_visibility(GTK_ENTRY(edtReply), FALSE);
    // 248 characters are at most 992 bytes of UTF-8; with the space, CR and LF that makes 995, so
    // a typed reply fits the answer buffer uncut.
    gtk_entry_set_max_length(GTK_ENTRY(edtReply), 248);
    gtk_entry_set_activates_default(GTK_ENTRY(edtReply), TRUE);
    gtk_box_pack_start(GTK_BOX(replyRow), lblReply, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(replyRow), edtReply, TRUE, TRUE, 0);
    gtk_grid_attach(GTK_GRID(grid), replyRow, 0, 2, 1, 1);
    GtkWidget* btnReply = gtk_button_new_with_mnemonic(tr("_Send Reply"));
    // Return in the entry presses the window's default button; this lets btnReply become it when
    // RunPromptReplyDlg grabs the default.
    gtk_widget_set_can_default(btnReply, TRUE);
    gtk_grid_attach(GTK_GRID(grid), btnReply, 1, 2, 1, 1);

    // Row 4: the start command.
    GtkWidget* cmdBox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 7);
    GtkWidget* lblHint = gtk_label_new(tr("If there are no more login/info prompt to reply then click Send Command :"));
    gtk_label_set_xalign(GTK_LABEL(lblHint), 0);
    GtkWidget* lblCommand = gtk_label_new(command.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(lblCommand), TRUE);
    gtk_label_set_xalign(GTK_LABEL(lblCommand), 0);
    GtkWidget* chkHideReply = gtk_check_button_new_with_mnemonic(tr("_Do not log the reply"));
    // Done before the handler is connected, so that setting the start state does not call it.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(chkHideReply), bHideReply);
    gtk_box_pack_start(GTK_BOX(cmdBox), lblHint, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(cmdBox), lblCommand, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(cmdBox), chkHideReply, FALSE, FALSE, 0);
    gtk_grid_attach(GTK_GRID(grid), cmdBox, 0, 3, 1, 1);
    GtkWidget* btnCommand = gtk_button_new_with_mnemonic(tr("Se_nd Command"));
    gtk_widget_set_valign(btnCommand, GTK_ALIGN_END);
    gtk_grid_attach(GTK_GRID(grid), btnCommand, 1, 3, 1, 1);

    // The buttons on the right share one width.
    GtkSizeGroup* width = gtk_size_group_new(GTK_SIZE_GROUP_HORIZONTAL);
    for (GtkWidget* b : {btnRetry, btnCancel, btnReply, btnCommand}) gtk_size_group_add_widget(width, b);
    // The widgets in the group keep it alive.
    g_object_unref(width);

    // Keyboard order: reply, Send Reply, Send Command, the check box, Retry, Cancel.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GList* chain = nullptr;
    // The chain takes direct children of the grid, so replyRow stands for the entry, cmdBox for
    // the check box and side for Retry and Cancel. GTK copies the list, hence the free below.
    for (GtkWidget* c : {replyRow, btnReply, btnCommand, cmdBox, side}) chain = g_list_append(chain, c);
    gtk_container_set_focus_chain(GTK_CONTAINER(grid), chain);
    g_list_free(chain);
    G_GNUC_END_IGNORE_DEPRECATIONS

    g_signal_connect(btnReply, "clicked", G_CALLBACK(on_Reply), nullptr);
    g_signal_connect(btnRetry, "clicked", G_CALLBACK(on_Retry), nullptr);
    g_signal_connect(btnCancel, "clicked", G_CALLBACK(on_Cancel), nullptr);
    g_signal_connect(btnCommand, "clicked", G_CALLBACK(on_Command), nullptr);
    g_signal_connect(chkHideReply, "toggled", G_CALLBACK(on_Hide_Reply), nullptr);
    g_signal_connect(edtReply, "changed", G_CALLBACK(on_changed), nullptr);
    g_signal_connect(w, "delete-event", G_CALLBACK(on_delete), nullptr);
    g_signal_connect(w, "destroy", G_CALLBACK(on_destroy), nullptr);

    // item() and the users of promptReplyWindow look the widgets up by these names, so a renamed
    // one must change there too.
    dlgStoreWidgets(w, {
        {"lblReason", lblReason},   {"txtPrompt", txtPrompt},       {"edtReply", edtReply},
        {"btnReply", btnReply},     {"btnRetry", btnRetry},         {"btnCancel", btnCancel},
        {"lblCommand", lblCommand}, {"chkHideReply", chkHideReply}, {"btnCommand", btnCommand}});
    return w;
}

}  // namespace

GtkWidget* promptReplyWindow() { return PromptReplyDlg; }

void RunPromptReplyDlg(GtkWidget* parent, const char* reason, const std::string& commandField,
                       const std::string& clientIndex, const uint8_t* serverKey, size_t serverKeyLen) {
    // A second window would take over PromptReplyDlg, and the buttons of the first would then act
    // on the wrong one.
    if (PromptReplyDlg) {
        KpzUtilLogWriteTyped(KPZ_LOG_INFO, "prompt: a reply dialog is open already; dropped\n");
        return;
    }
    std::string command, hostText;
    promptSplitCommand(commandField, &command, &hostText);
    PromptReplyDlg = create_PromptReplyDlg(parent, reason, hostText, command);
    GObject* o = G_OBJECT(PromptReplyDlg);
    if (serverKey && serverKeyLen) {
        // The bytes belong to the caller, so the window gets its own copy, freed together with it.
        g_object_set_data_full(o, "pubKey", g_memdup2(serverKey, serverKeyLen), g_free);
        g_object_set_data(o, "pubKeyLen", GSIZE_TO_POINTER(serverKeyLen));
    }
    // At most four characters of the index are kept behind the flag space: "12345" is stored as "
    // 1234".
    g_object_set_data_full(o, "clientIndex", g_strdup((" " + clientIndex.substr(0, 4)).c_str()), g_free);
    // The new entry has not reported a change yet, so the handler is called by hand to start with
    // Send Reply insensitive.
    on_changed(GTK_EDITABLE(item("edtReply")), nullptr);

    gtk_widget_show_all(PromptReplyDlg);
    gtk_widget_grab_default(item("btnReply"));
    gtk_widget_grab_focus(item("edtReply"));
    GTKwindowMoveToCenter(PromptReplyDlg);
    dlgSetWindowClass(PromptReplyDlg);
    while (gtk_events_pending()) gtk_main_iteration();
    // Show the end of the host's text.
    if (!PromptReplyDlg) return;
    // The loop above lets GTK lay out the text before it is scrolled. It can also run a handler
    // that closes the window, hence the test before this line.
    GtkTextView* view = GTK_TEXT_VIEW(item("txtPrompt"));
    GtkTextBuffer* buf = gtk_text_view_get_buffer(view);
    GtkTextIter at;
    // Two characters before the end, in front of a closing CR LF: offset 8 for 10 characters, and
    // 0 instead of -1 for a single one.
    gtk_text_buffer_get_iter_at_offset(buf, &at, std::max(0, gtk_text_buffer_get_char_count(buf) - 2));
    gtk_text_view_scroll_to_iter(view, &at, 0.0, FALSE, 0.0, 0.0);
}
