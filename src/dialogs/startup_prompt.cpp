/*
 * Turns a server prompt into a window asking for host, user, password and command, and sends what
 * was entered to the engine. RunStartupPrompt walks the payload and either passes a prompt reply
 * on to the reply dialog or has openStartupPrompt fill qorUserPrompt, the state that the handlers
 * share. An accepted OK and a Cancel both notify the engine, settle the history backup, set
 * answered and destroy the window, in that order; on_destroy then clears the state. The backup
 * must exist before the first host is added, or Cancel could not undo the addition.
 */
#include "dialogs/startup_prompt.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dialogs/dialog_window.h"
#include "dialogs/prompt_payload.h"
#include "dialogs/prompt_protect.h"
#include "dialogs/prompt_reply.h"
#include "dialogs/recent_hosts.h"
#include "engine/msg_texts.h"
#include "engine/notify.h"
#include "foundation/log.h"
#include "gui/gtk_helpers.h"
#include "gui/message_box.h"

namespace {

// The longest command the server takes.
constexpr size_t kMaxCommand = 4096;

// The state of the open connection-parameters dialog.
struct tagQORUserPrompt {
    int method = 0;
    // The flags as the server sent them. showRow and verifyAndGetText act on those of the visible
    // fields, and packField sends a flag back in front of each text.
    uint8_t promptHost = 0, promptUserID = 0, promptPassword = 0, promptCommand = 0, promptEnv = 0,
            promptClientIndex = 0, promptPublicKey = 0;
    // Copies, because the fields of the payload are only views into the caller's buffer.
    std::string szHost, szUserID, szPassword, szCommand, szEnv, szClientIndex;
    std::vector<uint8_t> publicKey;
};
// One instance is enough, since RunStartupPrompt drops a prompt while a dialog is open. It is
// reset when a prompt opens and cleared when the window goes.
tagQORUserPrompt qorUserPrompt;

GtkWidget* StartupPromptDlg = nullptr;
// Set once OK or Cancel has answered; a dialog destroyed without an answer (its
// parent went away) gives the history back as Cancel does.
bool answered = false;

const char* tr(const char* s) { return MsgTranslate(s); }

void wipe(std::string& s) { promptWipe(s); }

GtkWidget* item(const char* name) {
    return StartupPromptDlg ? static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(StartupPromptDlg), name))
                            : nullptr;
}

// The view has no terminator, so the string is built from its length; an absent field gives an
// empty string.
std::string fieldText(const PromptField& f) {
    return f.data ? std::string(reinterpret_cast<const char*>(f.data), f.len) : std::string();
}

// A text handed to the engine: its first byte is the field's flag (0: absent).
std::string packField(uint8_t flag, const std::string& text) { return std::string(1, static_cast<char>(flag)) + text; }

// Checks one of host, user and password and stores its text trimmed at both ends.
// A field asked for (flag 2; the host also when shown read-only) must not be empty,
// but for the password, which may be empty.
bool verifyAndGetText(GtkWidget* entry, uint8_t flag, bool isPassword, bool isHost, std::string* out) {
    // A field the server did not ask for counts as valid and empty, whatever its hidden entry
    // holds.
    if (!flag) {
        out->clear();
        return true;
    }
    std::string text = promptTrim(gtk_entry_get_text(GTK_ENTRY(entry)));
    // With flag 1 an empty user name passes, but an empty host does not; with flag 2 both must be
    // filled in.
    const bool required = (flag == 2 && !isPassword) || (isHost && flag == 1);
    if (required && text.empty()) {
        showMessage(StartupPromptDlg, GTK_MESSAGE_WARNING, POPUP_DEFAULT, tr("You must enter all required information."));
        gtk_widget_grab_focus(entry);
        return false;
    }
    out->assign(text);
    // The text may be the password. The copy in *out is left for the caller to wipe.
    wipe(text);
    return true;
}

// Returns the command as it stands. It is not trimmed like the entries, so blanks alone count as a
// command.
std::string commandText() {
    GtkTextBuffer* buf = gtk_text_view_get_buffer(GTK_TEXT_VIEW(item("txtCommand")));
    GtkTextIter b, e;
    gtk_text_buffer_get_bounds(buf, &b, &e);
    gchar* t = gtk_text_buffer_get_text(buf, &b, &e, FALSE);
    std::string out = t ? t : "";
    g_free(t);
    return out;
}

// The command is one line: the first kind of carriage return, line feed or tab found
// is removed throughout, the cursor goes where the first of them was, and a tab moves
// the focus on to "_OK".  Putting the text back raises this again for the next kind.
// The text view is still inserting when it reports the change, so the text is put
// back from an idle call, once the insertion is complete.
guint commandCleanup = 0;

gboolean cleanCommand(gpointer) {
    // Cleared before the text is put back: on_Command_changed ignores changes while an id is set,
    // so the next kind of character would otherwise stay. It also keeps on_destroy from removing a
    // source that has ended.
    commandCleanup = 0;
    GtkWidget* view = item("txtCommand");
    if (!view) return G_SOURCE_REMOVE;
    GtkTextBuffer* buf = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    GtkTextIter b, e;
    gtk_text_buffer_get_bounds(buf, &b, &e);
    gchar* t = gtk_text_buffer_get_text(buf, &b, &e, FALSE);
    if (!t) return G_SOURCE_REMOVE;
    std::string text = t;
    g_free(t);
    // For "ab", CR, LF, "cd" this call removes only the CR. Putting the text back schedules
    // another call, which removes the LF and leaves "abcd" with the cursor after "ab".
    for (char c : {'\r', '\n', '\t'}) {
        const size_t first = text.find(c);
        if (first == std::string::npos) continue;
        // find() counts bytes but GTK counts characters: a line feed after a single "é" is at byte
        // 2 and offset 1. Nothing before the first match is removed, so the offset also holds in
        // the new text.
        const glong cursor = g_utf8_pointer_to_offset(text.c_str(), text.c_str() + first);
        std::string kept;
        for (char k : text)
            if (k != c) kept.push_back(k);
        gtk_text_buffer_set_text(buf, kept.c_str(), static_cast<gint>(kept.size()));
        GtkTextIter at;
        gtk_text_buffer_get_iter_at_offset(buf, &at, static_cast<gint>(cursor));
        gtk_text_buffer_place_cursor(buf, &at);
        if (c == '\t' && item("btnOK")) gtk_widget_grab_focus(item("btnOK"));
        break;
    }
    return G_SOURCE_REMOVE;
}

void on_Command_changed(GtkTextBuffer* buf, gpointer) {
    // One pending call is enough, because it reads the text when it runs and not when it is
    // scheduled.
    if (commandCleanup) return;
    GtkTextIter b, e;
    gtk_text_buffer_get_bounds(buf, &b, &e);
    gchar* t = gtk_text_buffer_get_text(buf, &b, &e, FALSE);
    const bool dirty = t && strpbrk(t, "\r\n\t");
    g_free(t);
    if (dirty) commandCleanup = g_idle_add(cleanCommand, nullptr);
}

// A row chosen in the history becomes the host.
void on_changed(GtkComboBox* combo, gpointer) {
    // The combo box also reports a change while the user types in its entry. No row is active
    // then, and there is nothing to copy.
    if (gtk_combo_box_get_active(combo) < 0) return;
    gchar* t = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(combo));
    if (t && item("edtHost")) gtk_entry_set_text(GTK_ENTRY(item("edtHost")), t);
    g_free(t);
}

// Also serves Escape, the closing of the window and Return on the Cancel button. The engine gets
// just the client index with its flag, to tell it which prompt was cancelled.
void on_Cancel(GtkWidget*, gpointer) {
    if (!StartupPromptDlg) return;
    const std::string index = packField(qorUserPrompt.promptClientIndex, qorUserPrompt.szClientIndex);
    EngineNotify n = {};
    n.type = GUI_PROMPT_CANCEL;
    n.u.prompt.index = index.c_str();
    engine_notify(&n);
    restoreRecentHosts();
    // Must come before the destroy. on_destroy would otherwise restore a second time, and with the
    // backup already gone that failed copy would remove the history.
    answered = true;
    gtk_widget_destroy(StartupPromptDlg);
}

void on_OK(GtkWidget*, gpointer) {
    if (!StartupPromptDlg) return;
    // Return pressed on "_Cancel" reaches the default button: it means Cancel.
    if (gtk_widget_has_focus(item("btnCancel"))) return on_Cancel(nullptr, nullptr);
    tagQORUserPrompt& p = qorUserPrompt;
    std::string host, user, pass;
    // Each check shows its own message and moves the focus to its field, so the first failure ends
    // the handler with nothing sent.
    if (!verifyAndGetText(item("edtHost"), p.promptHost, false, true, &host)) return;
    if (!verifyAndGetText(item("edtUser"), p.promptUserID, false, false, &user)) return;
    if (!verifyAndGetText(item("edtPassword"), p.promptPassword, true, false, &pass)) {
        wipe(pass);
        return;
    }
    // A command shown read-only goes back as the server sent it; only flag 2 reads the text view.
    // From here on an early return has to wipe pass.
    std::string command = p.szCommand;
    if (p.promptCommand == 2) {
        command = commandText();
        if (command.empty()) {
            showMessage(StartupPromptDlg, GTK_MESSAGE_WARNING, POPUP_GRANDPARENT,
                        tr("You must enter all required information."));
            gtk_widget_grab_focus(item("txtCommand"));
            wipe(pass);
            return;
        }
        // The limit itself is allowed: 4096 bytes pass, 4097 do not.
        if (command.size() > kMaxCommand) {
            const std::string msg =
                MsgFormat(tr("Command must not be longer than %d characters"), {static_cast<int>(kMaxCommand)});
            showMessage(StartupPromptDlg, GTK_MESSAGE_WARNING, POPUP_GRANDPARENT, msg.c_str());
            wipe(pass);
            return;
        }
    }
    if (!p.promptCommand) command.clear();

    // The password travels encrypted for the server, or empty when it cannot be.  The
    // command itself is never encrypted.
    PromptClientKey clientKey;
    std::string sentPassword;
    // A command without a password comes here too: an empty text is encrypted and dropped, but
    // clientKey is filled in and sent along. With neither of them the key length stays 0.
    if (!pass.empty() || !command.empty()) {
        char* enc = promptProtect(p.publicKey.data(), p.publicKey.size(), pass.data(), pass.size(), &clientKey);
        if (!pass.empty() && enc) sentPassword = enc;
        free(enc);
    }
    // The array owns the strings that n points to, so it has to outlive engine_notify. Host "srv"
    // with flag 2 becomes a byte of value 2 followed by srv. With flag 0 the leading byte is the
    // terminator, so c_str() reads as an empty string.
    std::string packed[6] = {packField(p.promptHost, host),       packField(p.promptUserID, user),
                             packField(p.promptPassword, sentPassword), packField(p.promptCommand, command),
                             packField(p.promptEnv, p.szEnv),     packField(p.promptClientIndex, p.szClientIndex)};
    EngineNotify n = {};
    n.type = GUI_PROMPT;
    n.u.prompt.host = packed[0].c_str();
    n.u.prompt.user = packed[1].c_str();
    n.u.prompt.passwd = packed[2].c_str();
    n.u.prompt.command = packed[3].c_str();
    n.u.prompt.env = packed[4].c_str();
    n.u.prompt.index = packed[5].c_str();
    n.u.prompt.pubKey = clientKey.der;
    n.u.prompt.pubKeyLen = clientKey.len;
    engine_notify(&n);
    // Only now, because the password pointer in n refers to packed[2] until the call has returned.
    wipe(pass);
    wipe(sentPassword);
    wipe(packed[2]);

    // The host used joins the history, and removing the backup makes this and the additions from
    // the opening final. As in on_Cancel, answered has to be set before the destroy.
    addHostToRecentHostList(host.c_str());
    removeRecentHostsBackup();
    answered = true;
    gtk_widget_destroy(StartupPromptDlg);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
    on_Cancel(nullptr, nullptr);
    // on_Cancel has destroyed the window already, so GTK must not go on to do it.
    return TRUE;
}

void on_destroy(GtkWidget*, gpointer) {
    // A cleanup still waiting would look up its text view through item() and could change the
    // command of the next dialog.
    if (commandCleanup) g_source_remove(commandCleanup);
    commandCleanup = 0;
    if (!answered) restoreRecentHosts();
    tagQORUserPrompt& p = qorUserPrompt;
    wipe(p.szPassword);
    p.szHost.clear();
    p.szUserID.clear();
    p.szCommand.clear();
    p.szEnv.clear();
    p.szClientIndex.clear();
    p.publicKey.clear();
    // From here on RunStartupPrompt accepts a new prompt.
    StartupPromptDlg = nullptr;
}

// Flag 0 hides the row, 1 shows it greyed out, and other values let the user edit it.
void showRow(GtkWidget* label, GtkWidget* field, uint8_t flag) {
    gtk_widget_set_visible(label, flag != 0);
    gtk_widget_set_visible(field, flag != 0);
    gtk_widget_set_sensitive(field, flag != 1);
}

// The mnemonic moves the focus to target, which has to be the widget that takes the typing and not
// a container around it.
GtkWidget* rowLabel(const char* text, GtkWidget* target) {
    GtkWidget* l = gtk_label_new_with_mnemonic(tr(text));
    gtk_label_set_xalign(GTK_LABEL(l), 0);
    gtk_label_set_mnemonic_widget(GTK_LABEL(l), target);
    return l;
}

// Builds the window from the flags alone. The texts are filled in by openStartupPrompt, once
// StartupPromptDlg is set and item() can find the widgets.
GtkWidget* create_StartupPromptDlg(GtkWidget* parent) {
    const tagQORUserPrompt& p = qorUserPrompt;
    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = GTK_WINDOW(w);
    gtk_window_set_modal(win, TRUE);
    gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    gtk_window_set_default_size(win, 330, 200);
    gtk_window_set_destroy_with_parent(win, TRUE);
    gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_DIALOG);
    if (parent && GTK_IS_WINDOW(parent)) gtk_window_set_transient_for(win, GTK_WINDOW(parent));
    dlgSetClientIcon(win);
    GtkAccelGroup* accel = gtk_accel_group_new();
    gtk_window_add_accel_group(win, accel);

    GtkWidget* vbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 7);
    gtk_container_set_border_width(GTK_CONTAINER(vbox), 7);
    gtk_container_add(GTK_CONTAINER(w), vbox);
    gtk_box_pack_start(GTK_BOX(vbox), GTKCreateLogoWithHBOX(300, 0, "prompts-passive", accel), FALSE, FALSE, 0);

    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 7);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 7);
    gtk_box_pack_start(GTK_BOX(vbox), grid, TRUE, TRUE, 0);

    GtkWidget* cmbHost = gtk_combo_box_text_new_with_entry();
    // The combo box holds its entry as a child. The host is read from and written to this entry,
    // so it is stored under a name of its own.
    GtkWidget* edtHost = gtk_bin_get_child(GTK_BIN(cmbHost));
    gtk_widget_set_hexpand(cmbHost, TRUE);
    GtkWidget* edtUser = gtk_entry_new();
    GtkWidget* edtPassword = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(edtPassword), FALSE);
    gtk_entry_set_max_length(GTK_ENTRY(edtHost), 255);
    gtk_entry_set_max_length(GTK_ENTRY(edtUser), 255);
    gtk_entry_set_max_length(GTK_ENTRY(edtPassword), 4096);
    for (GtkWidget* e : {edtHost, edtUser, edtPassword}) gtk_entry_set_activates_default(GTK_ENTRY(e), TRUE);
    GtkWidget* txtCommand = gtk_text_view_new();
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(txtCommand), GTK_WRAP_CHAR);
    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroll), GTK_SHADOW_IN);
    gtk_widget_set_vexpand(scroll, TRUE);
    gtk_container_add(GTK_CONTAINER(scroll), txtCommand);

    // field is what the grid holds and showRow hides; target takes the keyboard. They differ for
    // the host, a combo box and its entry, and for the command, a scrolled window and its text
    // view.
    struct Row {
        const char* label;
        GtkWidget* field;
        GtkWidget* target;
        uint8_t flag;
    } rows[] = {{"_Host:", cmbHost, edtHost, p.promptHost},
                {"_Username:", edtUser, edtUser, p.promptUserID},
                {"_Password:", edtPassword, edtPassword, p.promptPassword},
                {"_Command:", scroll, txtCommand, p.promptCommand}};
    int r = 0;
    for (const Row& row : rows) {
        GtkWidget* l = rowLabel(row.label, row.target);
        gtk_grid_attach(GTK_GRID(grid), l, 0, r, 1, 1);
        gtk_grid_attach(GTK_GRID(grid), row.field, 1, r, 1, 1);
        // Makes the inner widgets visible as well, such as the text view in its scrolled window.
        // The no-show-all marks below then keep the later gtk_widget_show_all on the window from
        // bringing back a row that showRow hides.
        gtk_widget_show_all(row.field);
        gtk_widget_show(l);
        gtk_widget_set_no_show_all(l, TRUE);
        gtk_widget_set_no_show_all(row.field, TRUE);
        showRow(l, row.field, row.flag);
        r++;
    }

    GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
    gtk_box_set_spacing(GTK_BOX(buttons), 7);
    GtkWidget* btnOK = gtk_button_new_with_mnemonic(tr("_OK"));
    GtkWidget* btnCancel = gtk_button_new_with_mnemonic(tr("_Cancel"));
    gtk_container_add(GTK_CONTAINER(buttons), btnOK);
    gtk_container_add(GTK_CONTAINER(buttons), btnCancel);
    gtk_box_pack_start(GTK_BOX(vbox), buttons, FALSE, FALSE, 0);
    gtk_widget_set_can_default(btnOK, TRUE);
    // Escape presses Cancel through the window's accelerator group, wherever the focus is.
    gtk_widget_add_accelerator(btnCancel, "clicked", accel, GDK_KEY_Escape, static_cast<GdkModifierType>(0),
                               GTK_ACCEL_VISIBLE);
    g_object_unref(accel);

    g_signal_connect(btnOK, "clicked", G_CALLBACK(on_OK), nullptr);
    g_signal_connect(btnCancel, "clicked", G_CALLBACK(on_Cancel), nullptr);
    g_signal_connect(cmbHost, "changed", G_CALLBACK(on_changed), nullptr);
    // Connected before openStartupPrompt puts the server's command in, so line ends and tabs in
    // that text are cleaned up too.
    g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(txtCommand)), "changed", G_CALLBACK(on_Command_changed),
                     nullptr);
    g_signal_connect(w, "delete-event", G_CALLBACK(on_delete), nullptr);
    g_signal_connect(w, "destroy", G_CALLBACK(on_destroy), nullptr);

    dlgStoreWidgets(w, {{"cmbHost", cmbHost},
                        {"edtHost", edtHost},
                        {"edtUser", edtUser},
                        {"edtPassword", edtPassword},
                        {"txtCommand", txtCommand},
                        {"btnOK", btnOK},
                        {"btnCancel", btnCancel}});
    return w;
}

void openStartupPrompt(GtkWidget* parent, const PromptPayload& payload) {
    tagQORUserPrompt& p = qorUserPrompt;
    // Starts from the defaults, so that nothing of an earlier prompt is left.
    p = tagQORUserPrompt{};
    p.method = payload.method;
    p.promptHost = payload.flags[PROMPT_HOST];
    p.promptUserID = payload.flags[PROMPT_USER];
    p.promptPassword = payload.flags[PROMPT_PASSWORD];
    p.promptCommand = payload.flags[PROMPT_COMMAND];
    p.promptEnv = payload.flags[PROMPT_ENV];
    p.promptClientIndex = payload.flags[PROMPT_INDEX];
    p.promptPublicKey = payload.flags[PROMPT_KEY];
    // The client index, the environment or a key alone opens no window. The test comes before the
    // history is touched, so there is no backup to settle.
    if (!p.promptHost && !p.promptUserID && !p.promptPassword && !p.promptCommand) return;
    p.szHost = fieldText(payload.field[PROMPT_HOST]);
    p.szUserID = fieldText(payload.field[PROMPT_USER]);
    p.szCommand = fieldText(payload.field[PROMPT_COMMAND]);
    p.szEnv = fieldText(payload.field[PROMPT_ENV]);
    p.szClientIndex = fieldText(payload.field[PROMPT_INDEX]);
    const PromptField& key = payload.field[PROMPT_KEY];
    if (key.data) p.publicKey.assign(key.data, key.data + key.len);

    // Reset before the window exists, because on_destroy decides by it whether to restore the
    // history.
    answered = false;
    StartupPromptDlg = create_StartupPromptDlg(parent);
    // Taken before the loop below, so that Cancel also undoes the hosts the server added.
    backupRecentHosts();

    // "first;second;third": the first is the host shown, the others join the history.
    std::string shown;
    std::vector<std::string> others;
    promptSplitHosts(p.szHost, &shown, &others);
    // For "a; b;;c" the host shown is a, while b and c are added here; a itself joins the history
    // only on OK.
    for (const std::string& h : others) addHostToRecentHostList(h.c_str());
    GtkComboBoxText* combo = GTK_COMBO_BOX_TEXT(item("cmbHost"));
    // Read after the additions, so that the list offers the server's hosts as well.
    for (const std::string& row : loadHostlist()) gtk_combo_box_text_append_text(combo, row.c_str());

    GtkWindow* win = GTK_WINDOW(StartupPromptDlg);
    gtk_window_set_title(win, tr("QOR Connection Parameters"));
    if (p.promptHost) gtk_entry_set_text(GTK_ENTRY(item("edtHost")), shown.c_str());
    if (p.promptUserID) gtk_entry_set_text(GTK_ENTRY(item("edtUser")), p.szUserID.c_str());
    if (p.promptPassword) gtk_entry_set_text(GTK_ENTRY(item("edtPassword")), p.szPassword.c_str());
    if (p.promptCommand) {
        GtkTextBuffer* buf = gtk_text_view_get_buffer(GTK_TEXT_VIEW(item("txtCommand")));
        gtk_text_buffer_set_text(buf, p.szCommand.c_str(), static_cast<gint>(p.szCommand.size()));
        gtk_text_buffer_set_modified(buf, FALSE);
    }

    gtk_widget_show_all(StartupPromptDlg);
    // Without the command row the window does not grow taller than its content.
    GdkGeometry hints = {};
    hints.max_width = 600;
    if (p.promptCommand) {
        hints.max_height = 300;
    } else {
        // Measured after the rows were shown or hidden, so that only the visible ones count.
        gint natural = 0;
        gtk_widget_get_preferred_height(StartupPromptDlg, nullptr, &natural);
        hints.max_height = natural;
    }
    gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MAX_SIZE);
    gtk_widget_grab_default(item("btnOK"));
    GTKwindowMoveToCenter(StartupPromptDlg);
    dlgSetWindowClass(StartupPromptDlg);
}

}  // namespace

GtkWidget* startupPromptWindow() { return StartupPromptDlg; }

void RunStartupPrompt(GtkWidget* parent, const uint8_t* buf, size_t len) {
    // Its fields point into buf, which must stay valid during this call; both dialogs copy what
    // they keep.
    PromptPayload payload;
    if (!promptPayloadWalk(buf, len, &payload)) return;
    // Comes before the test for an open dialog, so a reply prompt is shown even while the
    // connection parameters are being asked for.
    if (payload.method == XCB_PROXYMANAGER_VODUDA_MODE_PROMPT_REPLY) {
        RunPromptReplyDlg(parent, "Timed out waiting for prompt", fieldText(payload.field[PROMPT_COMMAND]),
                          fieldText(payload.field[PROMPT_INDEX]), payload.field[PROMPT_KEY].data, payload.field[PROMPT_KEY].len);
        return;
    }
    // A second dialog would overwrite qorUserPrompt and replace the backup that the first one
    // needs for its Cancel.
    if (StartupPromptDlg) {
        KpzUtilLogWriteTyped(KPZ_LOG_INFO, "prompt: a connection-parameters dialog is open already; dropped\n");
        return;
    }
    openStartupPrompt(parent, payload);
}
