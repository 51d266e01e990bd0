// The sharing marks of the titles, the control notices and the questions of a shared
// session.
#include "gui/sharing_state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/cfg_lookup.h"
#include "engine/desktop.h"
#include "engine/gui_calls.h"
#include "engine/msg_texts.h"
#include "engine/notify.h"
#include "engine/pio.h"
#include "engine/xconfig.h"
#include "foundation/log.h"
#include "gui/gui_state.h"
#include "gui/main_signals.h"
#include "gui/main_wnd.h"
#include "gui/main_wnd_private.h"
#include "gui/message_box.h"
#include "gui/session_events.h"
#include "gui/system_tray.h"
#include "gui/title_macros.h"
#include "gui/window_api.h"

namespace sharestate {
// Starts at 0, which the title switch treats as in control, so a client that has had no token
// report yet is not shown as view only.
int token = 0;
// Released with free, not g_free: on_gui_token_owner takes the string over from an engine record
// instead of copying it.
char* token_owner = nullptr;
int oldCode = 0;
int firstTime = 1;

// Setting firstTime back to 1 keeps the next title update from telling a control change against a
// token of the previous session.
void reset() {
    token = 0;
    free(token_owner);
    token_owner = nullptr;
    oldCode = 0;
    firstTime = 1;
}
}  // namespace sharestate

char fsTitle[256] = "";
char fsTitleSaved[256] = "";
GtkWidget* fsLabelHost = nullptr;
// Zero-filled, so both entries start out null; each call in this file tests its entry first.
SharingProxyHooks sharingProxyHooks = {};

using namespace sharestate;

namespace {

const char* tr(const char* text) { return MsgTranslate(text); }

// The table text of a code with its "%s" filled by the arguments (server names are
// arguments only), cut at 1023 characters; empty when the text cannot be had.
std::string tableText(int code, std::initializer_list<MsgArg> args = {}) {
    // The table text comes as a heap string that belongs to this function and is freed once
    // MsgFormat has built its own result.
    char* t = GetMsgStr(code, "");
    if (!t) return "";
    std::string out = MsgFormat(t, args);
    free(t);
    if (out.size() > 1023) out.resize(1023);
    return out;
}

MainData* dataOf(gpointer data) { return data ? static_cast<MainData*>(data) : &mainData; }
GtkWidget* parentOf(GtkWidget* window) { return window ? window : MainWnd; }
// A modeless guiMessage call returns the box's address as an integer. A modal call, as in
// on_session_confirm, returns the response code instead and must not be cast here.
GtkWidget* boxOf(intptr_t r) { return reinterpret_cast<GtkWidget*>(r); }

// Free and clear.
void releaseToken(MainData* d) {
    // The share token is GLib memory, made by g_strdup and released by g_free, unlike token_owner
    // above.
    g_free(d->szShareToken);
    d->szShareToken = nullptr;
}
void keepToken(MainData* d, const char* t) {
    // The old copy goes first, so t must not point into d->szShareToken. A null t is kept as an
    // empty string.
    g_free(d->szShareToken);
    d->szShareToken = g_strdup(t ? t : "");
}

void destroyPermissionBox() {
    // The global is cleared before the destroy because gtk_widget_destroy runs the box's handlers
    // at once, and they must not find a pointer to a dying widget.
    GtkWidget* box = share_permissionDlg;
    share_permissionDlg = nullptr;
    if (box) gtk_widget_destroy(box);
}

// The name the questions give the session: the configured description, else the
// application on the remembered host and display.
std::string sessionDescription() {
    const GuiCfgTree cfg = guiCfgRoot();
    const char* configured = CfgGetString(cfg.get(), "SuspendDescription", "");
    if (configured && *configured) return configured;
    // Refreshes pszHostAndDisplay, which the line for the application reads below. With
    // application "calc" and "hostA:5" the result is "calc on hostA:5". The 511-character cut
    // applies to this composed text only, not to a configured description.
    rebuildAppTitle();
    const XconfigRef xc = XCONFIGget();
    std::string d = MsgFormat("%s on %s", {xc->m_szXAppName ? xc->m_szXAppName : "", pszHostAndDisplay});
    if (d.size() > 511) d.resize(511);
    return d;
}

// A modeless warning box over the main window with the answer buttons.
GtkWidget* questionBox(GtkWidget* parent, PopupTitle title, const std::string& text) {
    return boxOf(guiMessage(parent, FALSE, title, text.c_str(), GTK_MESSAGE_WARNING, tr("_Yes"), nullptr, tr("_No"),
                            FALSE));
}
// A modeless warning box with one "_Close" button.
GtkWidget* closeBox(GtkWidget* parent, const std::string& text) {
    return boxOf(guiMessage(parent, FALSE, POPUP_DEFAULT, text.c_str(), GTK_MESSAGE_WARNING, tr("_Close"), nullptr,
                            nullptr, FALSE));
}

void setPending(MainData* d, DialogType kind, GtkWidget* box) {
    // There is one record for the pending box, so a new question overwrites the kind, the box and
    // the response together; a response left from an earlier box would otherwise be taken for this
    // one's.
    d->dlgType = kind;
    d->dialog = box;
    d->response = DLG_RET_NONE;
}

void notifyChoice(PioPtr pio, SignalType type, int choice) {
    // For callers that already hold the connection: pio is passed through, whereas
    // on_session_confirm holds none and uses mainWndNotify. The memset leaves no stray bytes in
    // the union.
    EngineNotify n;
    memset(&n, 0, sizeof n);
    n.type = type;
    n.u.choice = choice;
    mainWndNotifyHeld(pio, &n);
}

void setInputControl(int enabled) {
    if (sharingProxyHooks.setInputControl) sharingProxyHooks.setInputControl(enabled);
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
void setTrayTooltip(const std::string& title) {
    // The tray icon is made when the session first goes to the tray; before that the title has no
    // tooltip to follow it.
    if (tray_icon) gtk_status_icon_set_tooltip_text(tray_icon, title.c_str());
}
G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace

// ---- Titles ------------------------------------------------------------------------------

void CheckSetInControlAndPausedTitle() {
    KpzUtilLogWriteTyped(KPZ_LOG_DEBUG, "token_owner = %s fShareStatus = %d token = %d\n",
                         token_owner ? token_owner : "(null)", fShareStatus.load(), token);
    // The sharing state is atomic and is read once here, so that all the branches below decide on
    // the same value.
    const int shared = fShareStatus.load();
    const bool participant = QORisMasterDesktop() == 0;
    std::string notice;
    std::string decoration;  // of the toolbar title
    std::string title;

    // Held until pioCleanupRelease below: both the title builder and the queued requests work on
    // this connection.
    PioPtr pio = pioGet();
    std::string session;
    {
        const GuiCfgTree cfg = guiCfgRoot();
        // Through the engine's entry when one is installed, as the pump builds it.
        bstring (*build)(PioPtr, const cJSON*) =
            engineGuiCalls.getDesktopTitle ? engineGuiCalls.getDesktopTitle : getDesktopTitle;
        // The builder's bstring belongs to this function. When none comes back, session stays
        // empty and the titles carry only the marks.
        if (bstring b = build(pio, cfg.get())) {
            if (b->data && b->slen > 0) session.assign(reinterpret_cast<const char*>(b->data), b->slen);
            bdestroy(b);
        }
    }
    // Only the owner of an unshared session gets the bare title. A participant goes on to the
    // token marks even while the state is 0, because its right to give input depends on the token.
    if (shared == 0 && !participant) {
        title = session;
    } else if (shared == 2) {
        // In state 2 the token is not looked at, so cursor and input control stay as they were;
        // decoration stays empty, and the toolbar shows its saved title without a mark.
        title = tr(MsgTableText(21)) + session;
    } else {
        const char* word = "";
        switch (token) {
        case 0:
        case 1:
            word = MsgTableText(22);
            // Only a change from view only counts as gaining control: 2 to 0 prepares the notice,
            // while 0 to 1 or 4 to 0 does not.
            if (oldCode == 2) notice = tableText(23);
            notifyChoice(pio, GUI_SHOW_SOFTWARE_CURSOR, 1);
            setInputControl(1);
            break;
        case 2:
            word = MsgTableText(20);
            // The counterpart: 0 to 2 or 1 to 2 prepares the loss notice, 4 to 2 does not. The
            // software cursor and the input go off together.
            if (oldCode == 0 || oldCode == 1) notice = tableText(24);
            notifyChoice(pio, GUI_SHOW_SOFTWARE_CURSOR, 0);
            setInputControl(0);
            break;
        case 4:
            // The collaborative token gives cursor and input like control does, but prepares no
            // notice.
            word = MsgTableText(25);
            notifyChoice(pio, GUI_SHOW_SOFTWARE_CURSOR, 1);
            setInputControl(1);
            break;
        default:
            // A token without a state word queues no cursor request, and turns input on only while
            // the session is in state 1.
            if (shared == 1) setInputControl(1);
            break;
        }
        // Built as bracket, translated word, optional owner, closing bracket: word "W" and owner
        // "ann" give "[W - ann] ", and without an owner "[W] ". The trailing space separates it
        // from the session title.
        decoration = std::string("[") + (*word ? tr(word) : "");
        if (token_owner) decoration += std::string(" - ") + token_owner;
        decoration += "] ";
        title = decoration + session;
    }
    setTrayTooltip(title);

    // The decoration goes in front, so the cut to 255 characters takes from the end of the saved
    // title: 20 characters of marks and 250 of title make 270, and the last 15 are dropped. That
    // leaves room for the terminating null in fsTitle.
    std::string fs = decoration + fsTitleSaved;
    if (fs.size() > 255) fs.resize(255);
    snprintf(fsTitle, sizeof fsTitle, "%s", fs.c_str());
    // For a label that is not inside a window, gtk_widget_get_toplevel returns its topmost
    // ancestor instead, hence the GTK_IS_WINDOW test below.
    GtkWidget* toolbar = fsLabelHost ? gtk_widget_get_toplevel(fsLabelHost) : nullptr;
    KpzUtilLogWriteTyped(KPZ_LOG_TRACE, "fsToolBar = %p fsTitle = %s fsTitleSaved = %s\n", static_cast<void*>(toolbar),
                         fsTitle, fsTitleSaved);
    if (mainwnd::bToolbarSharingInfo && fsLabelHost && toolbar && GTK_IS_WINDOW(toolbar) && fsTitle[0])
        gtk_label_set_text(GTK_LABEL(fsLabelHost), fsTitle);

    if (MainWnd && GTK_IS_WINDOW(MainWnd)) gtk_window_set_title(GTK_WINDOW(MainWnd), title.c_str());
    EngineNotify n;
    memset(&n, 0, sizeof n);
    n.type = GUI_SET_TITLE;
    n.u.setTitle = {0, title.c_str()};
    mainWndNotifyHeld(pio, &n);
    // Released before the notice can open, because showMessage runs a nested main loop and the
    // connection must not stay held while the user reads.
    pioCleanupRelease(&pio);

    // Worked out before oldCode is overwritten. A participant going from 0 to 2 is told once; the
    // next update finds oldCode 2 and stays quiet. The first update never tells anything, as there
    // is no earlier token to compare with.
    const bool show = !notice.empty() && participant && !firstTime && token != oldCode;
    // The history moves on before the notice's nested main loop runs, so that an
    // update handled meanwhile does not tell the same change again.
    oldCode = token;
    firstTime = 0;
    if (show) showMessage(MainWnd, GTK_MESSAGE_INFO, POPUP_PARENT, notice.c_str());
}

// ---- Token and sharing state ------------------------------------------------------------------

void on_gui_token(GtkWidget*, EngineSignal record, gpointer) {
    if (!record) return;
    token = record->u.sharing.code;
    // The proxy gets the participant flag before the title computation calls its setInputControl
    // hook.
    if (sharingProxyHooks.keepParticipantFlag) sharingProxyHooks.keepParticipantFlag(record->u.sharing.slave);
    CheckSetInControlAndPausedTitle();
}

void on_gui_token_owner(GtkWidget*, EngineSignal record, gpointer) {
    if (!record) return;
    // A record without a name leaves the owner null, which removes the " - name" part from the
    // marks.
    free(token_owner);
    token_owner = record->u.hostName;
    record->u.hostName = nullptr;  // kept here; the pump no longer frees it
    CheckSetInControlAndPausedTitle();
}

void on_gui_sharing_status(GtkWidget*, EngineSignal record, gpointer) {
    if (!record) return;
    const int state = record->u.sharing.code;
    // Stored first, since the title computation reads the state from this global and not from the
    // record.
    fShareStatus.store(state);
    if (sharingProxyHooks.keepParticipantFlag) sharingProxyHooks.keepParticipantFlag(record->u.sharing.slave);
    // The scale item is offered in any state but 0.
    if (GtkWidget* scale = mainWndItem("itmScale")) {
        if (state != 0)
            gtk_widget_show(scale);
        else
            gtk_widget_hide(scale);
    }
    CheckSetInControlAndPausedTitle();
}

// ---- Questions ---------------------------------------------------------------------------------

void on_join_shadow_confirm(GtkWidget* window, EngineSignal record, gpointer data) {
    if (!record) return;
    MainData* d = dataOf(data);
    const char* t = record->u.shareConfirm.token ? record->u.shareConfirm.token : "";
    const char* user = record->u.shareConfirm.user ? record->u.shareConfirm.user : "";
    if (t[0] == '-' && d->dlgType == DLG_SHADOW_CONFIRM && d->dialog) {
        // Withdrawn by the administrator: the box's end answers the request as refused.
        gtk_widget_destroy(d->dialog);
        // Cleared only after the destroy, because the refusal goes out as the box ends and belongs
        // to this question and its token.
        setPending(d, DLG_NONE, nullptr);
        releaseToken(d);
        return;
    }
    const std::string text = tableText(28, {user});
    // Without a text no box opens, and the record of the pending question stays untouched.
    if (text.empty()) return;
    setPending(d, DLG_SHADOW_CONFIRM, questionBox(parentOf(window), POPUP_PARENT, text));
    keepToken(d, t);
}

void on_join_shared_confirm(GtkWidget* window, EngineSignal record, gpointer data) {
    if (!record) return;
    MainData* d = dataOf(data);
    const char* t = record->u.shareConfirm.token ? record->u.shareConfirm.token : "";
    const char* user = record->u.shareConfirm.user ? record->u.shareConfirm.user : "";
    KpzUtilLogWriteTyped(KPZ_LOG_TRACE, "sig->u.shareConfirm.token = %s  sig->u.shareConfirm.user = %s\n", t, user);
    GtkWidget* parent = parentOf(window);

    if (QORisMasterDesktop()) {
        // For the owner the token is normally kept for the answer; the word "closed" instead takes
        // the open question down.
        if (strcmp(t, "closed") == 0) {
            KpzUtilLogWriteTyped(KPZ_LOG_TRACE, "Master got 'closed' reply from slave\n");
            destroyPermissionBox();
            return;
        }
        const std::string text = tableText(37, {user, sessionDescription()});
        if (text.empty()) return;
        GtkWidget* box = questionBox(parent, POPUP_DEFAULT, text);
        setPending(d, DLG_SHARE_CONFIRM, box);
        // Remembered apart from the pending record, so that a later "closed", "denied" or
        // "allowed" can take this box down.
        share_permissionDlg = box;
        keepToken(d, t);
        return;
    }

    // The participant that asked to join: the token is the server's answer.
    if (strcmp(t, "denied") == 0) {
        // The text is fetched before the waiting box is destroyed, so a failure here leaves that
        // box on the screen.
        const std::string text = tableText(38, {user, sessionDescription()});
        if (text.empty()) return;
        destroyPermissionBox();
        GtkWidget* box = closeBox(parent, text);
        setPending(d, DLG_SHARE_DENIED, box);
        share_permissionDlg = box;
        g_free(saved_permission_msg);
        saved_permission_msg = g_strdup(text.c_str());
        releaseToken(d);
    } else if (strcmp(t, "suspended") == 0) {
        const std::string text = tableText(39, {sessionDescription()});
        if (text.empty()) return;
        // This box is not put in share_permissionDlg, so destroyPermissionBox does not close it.
        setPending(d, DLG_SHARE_SUSPENDED, closeBox(parent, text));
        releaseToken(d);
    } else if (strcmp(t, "allowed") == 0) {
        destroyPermissionBox();
        releaseToken(d);
    } else {
        // Any other token means that the owner has yet to decide: the participant gets a waiting
        // box, and the token is kept.
        const std::string text = tableText(36, {sessionDescription()});
        if (text.empty()) return;
        GtkWidget* box = closeBox(parent, text);
        setPending(d, DLG_SHARE_PENDING, box);
        share_permissionDlg = box;
        keepToken(d, t);
    }
}

void on_killwindow_confirm(GtkWidget* window, EngineSignal record, gpointer data) {
    // One kill question at a time; a request that arrives while one is open is dropped.
    if (!record || bOpenAlready) return;
    MainData* d = dataOf(data);
    const char* name = record->u.windowname.window_name ? record->u.windowname.window_name : "";
    const std::string text = tableText(29, {name});
    if (text.empty()) return;
    GtkWidget* box = questionBox(parentOf(window), POPUP_PARENT, text);
    if (!box) return;  // no question is open
    bOpenAlready = 1;
    setPending(d, DLG_KILL_CONFIRM, box);
    // Kept beside the pending record so that the answer can name the window it is about.
    d->szID = record->u.windowname.xid;
    gtk_window_set_title(GTK_WINDOW(box), appTitle && appTitle->data ? reinterpret_cast<const char*>(appTitle->data)
                                                                     : "");
}

void on_session_confirm(GtkWidget* window, EngineSignal record, gpointer) {
    // The answer is 1 unless the user says Yes below, so closing the box or choosing No counts as
    // a refusal.
    int choice = 1;
    GtkWidget* parent = parentOf(window);
    const uint32_t unmatch = record ? record->u.sessionConfirm.unmatch : 0;
    const char* detail = record && record->u.sessionConfirm.msg ? record->u.sessionConfirm.msg : "";
    // Bit 0x10 is tested first: 0x11 shows the table text and not the engine's detail. Both this
    // branch and the 0x01 branch only inform, and leave the choice at 1. A null record counts as 0
    // and reaches the question.
    if (unmatch & 0x10) {
        const GuiCfgTree cfg = guiCfgRoot();
        const std::string text = tableText(58, {CfgGetString(cfg.get(), "XAppName", "Unknown")});
        if (!text.empty())
            guiMessage(parent, TRUE, POPUP_PARENT, text.c_str(), GTK_MESSAGE_WARNING, tr("_OK"), nullptr, nullptr,
                       FALSE);
    } else if (unmatch & 0x01) {
        guiMessage(parent, TRUE, POPUP_PARENT, detail, GTK_MESSAGE_WARNING, tr("_OK"), nullptr, nullptr, FALSE);
    } else {
        std::string text = MsgFormat(tr("%s\n\nDo you want to continue anyway?"), {detail});
        if (text.size() > 2047) text.resize(2047);
        if (guiMessage(parent, TRUE, POPUP_PARENT, text.c_str(), GTK_MESSAGE_QUESTION, tr("_Yes"), nullptr, tr("_No"),
                       FALSE) == DLG_RET_FIRST)
            choice = 0;
    }
    EngineNotify n;
    memset(&n, 0, sizeof n);
    n.type = GUI_SESSION;
    n.u.choice = choice;
    // Reached on every path, even with a null record or an empty text, so the engine gets an
    // answer each time.
    mainWndNotify(&n);
}

// ---- Installation ------------------------------------------------------------------------------

void sharingStateInstall() {
    MainWndHandlers& h = mainWndHandlers;
    const auto slot = [&](const char* name, GCallback cb) {
        // Slots are found by name, so the order of kMainWndSignals does not matter here; a name
        // missing from its 14 entries sets nothing.
        for (int i = 0; i < 14; i++)
            if (strcmp(kMainWndSignals[i], name) == 0) h.signals[i] = cb;
    };
    // G_CALLBACK drops the parameter types, so the compiler cannot check that a handler's
    // signature fits its signal.
    slot("gui_token", G_CALLBACK(on_gui_token));
    slot("gui_token_owner", G_CALLBACK(on_gui_token_owner));
    slot("gui_sharing_status", G_CALLBACK(on_gui_sharing_status));
    slot("join_shadow_confirm", G_CALLBACK(on_join_shadow_confirm));
    slot("join_shared_confirm", G_CALLBACK(on_join_shared_confirm));
    slot("killwindow_confirm", G_CALLBACK(on_killwindow_confirm));
    slot("session_confirm", G_CALLBACK(on_session_confirm));
}
