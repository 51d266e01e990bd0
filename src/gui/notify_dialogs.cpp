// The answers of the modeless boxes of the main window, and the idle warning with its
// countdown.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "engine/cfg_lookup.h"
#include "engine/cmdline.h"
#include "engine/msg_texts.h"
#include "engine/notify.h"
#include "engine/user_settings.h"
#include "engine/xconfig.h"
#include "foundation/log.h"
#include "gui/gtk_helpers.h"
#include "gui/gui_state.h"
#include "gui/main_wnd_private.h"
#include "gui/message_box.h"
#include "gui/session_events.h"

namespace idlewarn {
int seconds_left = 0;
int nAutoSuspendTimeout = 0, nMaxIdleTime = 0, nSessionLockTimeout = 0;
int bLockTimeout = 0;
char msg[256] = "";
guint confirmation_idle_timeout_id = 0;
}  // namespace idlewarn

using namespace idlewarn;

namespace {

const char* tr(const char* text) { return MsgTranslate(text); }

std::string szSessionLockPasswordHash;  // copied: the configuration may be replaced
char* s = nullptr;                      // the warning text with its "%d" (malloc)
// The warning box of the running countdown and its message label, held weakly: the
// countdown never touches a box after it was destroyed.
GtkWidget* idleBox = nullptr;
GtkWidget* idleLabel = nullptr;

void forgetPending() {
    mainData.response = DLG_RET_NONE;
    mainData.dialog = nullptr;
    mainData.dlgType = DLG_NONE;
}

void notifyCode(SignalType type, int choice = 0) {
    EngineNotify n;
    memset(&n, 0, sizeof n);
    n.type = type;
    n.u.choice = choice;
    mainWndNotify(&n);
}

void notifyShare(int choice, const char* token) {
    EngineNotify n;
    memset(&n, 0, sizeof n);
    n.type = GUI_SHARE_CONFIRM;
    n.u.shareConfirm.choice = choice;
    n.u.shareConfirm.szToken = token ? token : "";
    mainWndNotify(&n);
}

void releaseToken() {
    g_free(mainData.szShareToken);
    mainData.szShareToken = nullptr;
}

void stopCountdown() {
    if (confirmation_idle_timeout_id) g_source_remove(confirmation_idle_timeout_id);
    confirmation_idle_timeout_id = 0;
}

void clearWeak(GtkWidget** slot) {
    if (*slot) g_object_remove_weak_pointer(G_OBJECT(*slot), reinterpret_cast<gpointer*>(slot));
    *slot = nullptr;
}

// Destroys the warning box of the countdown when it still exists (its answer, if it
// was the pending box, must have been forgotten before).
void destroyIdleBox() {
    GtkWidget* box = idleBox;
    clearWeak(&idleLabel);
    clearWeak(&idleBox);
    if (box) gtk_widget_destroy(box);
}

// The warning box ends while its countdown runs but it is no longer the pending box
// (another box replaced it): it answers nothing, and its countdown ends with it, so
// that no idle action follows a warning the user closed.
void onIdleBoxDestroy(GtkWidget* box, gpointer) {
    if (box != idleBox) return;
    if (mainData.dialog != box) stopCountdown();
}

std::string format(int seconds) {
    std::string t = s ? MsgFormat(s, {seconds}) : std::string();
    if (t.size() > 255) t.resize(255);
    return t;
}

int cfgInt(const cJSON* cfg, const char* key) { return CfgGetInt(cfg, key, 0); }

std::string makerWebPage() {
    SETTINGSread();
    const char* page = SETTINGSgetString("MakerWebPage", QOR_MAKER_WEB_PAGE_DEFAULT);
    return page && *page ? page : QOR_MAKER_WEB_PAGE_DEFAULT;
}

}  // namespace

namespace idlewarn {
GtkWidget* box() { return idleBox; }
GtkWidget* label() { return idleLabel; }
void reset() {
    stopCountdown();
    clearWeak(&idleLabel);
    clearWeak(&idleBox);
    free(s);
    s = nullptr;
    msg[0] = 0;
}
}  // namespace idlewarn

// ---- Answers ------------------------------------------------------------------------------------

void on_notify_dlg_destroyed(GtkWidget* window, guint response, gpointer box, gpointer data) {
    MainData* d = data ? static_cast<MainData*>(data) : &mainData;
    GtkWidget* ended = static_cast<GtkWidget*>(box);
    // A clipboard-size notice keeps its suppress flag only while it is open, unless
    // the user chose not to see it again.
    if (ended && response != DLG_RET_THIRD) {
        const int code = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(ended), "qorClipboardNotice"));
        if (code == 19) xsel_bad_length_msg_popped_up = 0;
        if (code == 59) paste_bad_length_msg_popped_up = 0;
    }
    if (!ended || ended != d->dialog) return;
    KpzUtilLogWriteTyped(KPZ_LOG_TRACE, "data->dlgType = %d response = %d\n", static_cast<int>(d->dlgType),
                         static_cast<int>(response));
    const bool first = response == DLG_RET_FIRST;
    switch (d->dlgType) {
    case DLG_CLOSE_SESSION:
        if (first) {
            notifyCode(GUI_CLOSE_SESSION, 3);  // the session ends: bInClose stays set
            break;
        }
        if (response == DLG_RET_THIRD || response == DLG_RET_CANCEL) {
            KpzUtilLogWriteTyped(KPZ_LOG_TRACE, "Canceled = %d bLastWindowTerminated = %d\n", 1,
                                 bLastWindowTerminated);
            if (bLastWindowTerminated) {
                notifyCode(GUI_CANCEL_TERMINATE);
            } else {
                stopCountdown();
                // A warning whose countdown was stopped this way has nothing left to
                // count down to.
                if (idleBox && idleBox != ended) destroyIdleBox();
                notifyCode(GUI_IDLE_RESET);
            }
            bLastWindowTerminated = 0;
            bInClose = 0;
        }
        break;
    case DLG_SHADOW_CONFIRM:
        notifyShare(first ? 1 : 2, d->szShareToken);
        releaseToken();
        break;
    case DLG_SHARE_CONFIRM: {
        const int answer = first ? 1 : 0;
        KpzUtilLogWriteTyped(KPZ_LOG_TRACE, "DLG_SHARE_CONFIRM\tdata->szShareToken %s bAnswer = %d\n",
                             d->szShareToken ? d->szShareToken : "", answer);
        char text[512] = "";
        if (d->szShareToken) {
            const size_t n = strnlen(d->szShareToken, 511);
            memcpy(text, d->szShareToken, n);
            const char suffix[] = ":prompt";
            const size_t room = 511 - n;
            const size_t m = room < sizeof suffix - 1 ? room : sizeof suffix - 1;
            memcpy(text + n, suffix, m);
            text[n + m] = 0;
        }
        notifyShare(answer, text);
        releaseToken();
        share_permissionDlg = nullptr;
        break;
    }
    case DLG_SHARE_PENDING:
        if (first) {
            KpzUtilLogWriteTyped(KPZ_LOG_TRACE, "DLG_SHARE_PENDING \tdata->szShareToken %s\n",
                                 d->szShareToken ? d->szShareToken : "");
            notifyShare(0, d->szShareToken);
            releaseToken();
            notifyCode(GUI_CLOSE_SESSION, 3);
        }
        break;
    case DLG_SHARE_DENIED:
        KpzUtilLogWriteTyped(KPZ_LOG_TRACE, "DLG_SHARE_DENIED\n");
        notifyCode(GUI_CLOSE_SESSION, 3);
        // The box that ended is being destroyed already.
        if (share_permissionDlg && share_permissionDlg != ended) gtk_widget_destroy(share_permissionDlg);
        share_permissionDlg = nullptr;
        break;
    case DLG_SHARE_SUSPENDED:
        KpzUtilLogWriteTyped(KPZ_LOG_TRACE, "DLG_SHARE_SUSPENDED\n");
        notifyCode(GUI_CLOSE_SESSION, 3);
        break;
    case DLG_MESSAGE_ADMIN:
        if (first) {
            GtkWidget* parent = window ? window : MainWnd;
            if (args.url && *args.url) {
                GuiShowBrowser(parent, args.url);
            } else {
                guiMessage(nullptr, TRUE, POPUP_DEFAULT, tr("Oops: no dashboard URL is specified"),
                           GTK_MESSAGE_WARNING, tr("_OK"), nullptr, nullptr, FALSE);
                GuiShowBrowser(parent, makerWebPage().c_str());
            }
        }
        break;
    case DLG_MESSAGE_TERMINATE:
        // The main window goes at the next idle moment (its end leaves the main loop):
        // it is not destroyed from inside the destruction of one of its boxes.
        g_idle_add(destroyMainWnd, window ? window : MainWnd);
        return;
    case DLG_KILL_CONFIRM:
        KpzUtilLogWriteTyped(KPZ_LOG_TRACE, "DLG_KILL_CONFIRM 1:\n");
        if (first) {
            EngineNotify n;
            memset(&n, 0, sizeof n);
            n.type = GUI_PROMPT_DIALOG;
            n.u.closeWindow.window = d->szID;
            mainWndNotify(&n);
        }
        bOpenAlready = 0;
        break;
    default: break;  // DLG_MESSAGE and the kinds that are never opened
    }
    d->response = DLG_RET_NONE;
    d->dialog = nullptr;
    d->dlgType = DLG_NONE;
}

// ---- Idle warning ---------------------------------------------------------------------------------

void doConfirmationDialog() {
    const XconfigTree tree = XCONFIGroot();
    const cJSON* cfg = tree.get();
    nAutoSuspendTimeout = cfgInt(cfg, "AutoSuspendTimeout");
    nMaxIdleTime = cfgInt(cfg, "MaxIdleTime");
    nSessionLockTimeout = cfgInt(cfg, "SessionLockTimeout");
    const cJSON* hash = cfg ? cJSON_GetObjectItemCaseSensitive(cfg, "SessionLockPasswordHash") : nullptr;
    if (cfg && !hash) {
        // Keys match without regard to case.
        for (const cJSON* c = cfg->child; c; c = c->next)
            if (c->string && strcasecmp(c->string, "SessionLockPasswordHash") == 0) hash = c;
    }
    szSessionLockPasswordHash = cJSON_IsString(hash) && hash->valuestring ? hash->valuestring : "";
    seconds_left = cfgInt(cfg, "WarnOnIdleTimer");
    const int actionOnIdle = cfgInt(cfg, "ActionOnIdle");

    if (!szSessionLockPasswordHash.empty() && nSessionLockTimeout != 0 &&
        (actionOnIdle == 0 || nSessionLockTimeout < nAutoSuspendTimeout))
        bLockTimeout = 1;

    int code;
    if (bLockTimeout || nAutoSuspendTimeout)
        code = 32;
    else if (nMaxIdleTime)
        code = bWinSignOut ? 35 : 33;
    else
        return;

    // A new warning replaces the one that counts down: its countdown stops, and the
    // older box is destroyed without answering (it is forgotten first).
    stopCountdown();
    if (idleBox) {
        if (mainData.dialog == idleBox) forgetPending();
        destroyIdleBox();
    }

    mainData.dlgType = DLG_CLOSE_SESSION;
    free(s);
    s = GetMsgStr(code, "");
    if (!s) {
        forgetPending();
        return;
    }
    snprintf(msg, sizeof msg, "%s", format(seconds_left).c_str());

    GtkWidget* box = reinterpret_cast<GtkWidget*>(guiMessage(MainWnd, FALSE, POPUP_DEFAULT, msg, GTK_MESSAGE_INFO,
                                                             nullptr, nullptr, tr("_Cancel"), TRUE));
    if (!box) {
        forgetPending();
        return;
    }
    mainData.dialog = box;
    mainData.response = DLG_RET_NONE;
    idleBox = box;
    g_object_add_weak_pointer(G_OBJECT(idleBox), reinterpret_cast<gpointer*>(&idleBox));
    idleLabel = changeMessage;
    if (idleLabel) g_object_add_weak_pointer(G_OBJECT(idleLabel), reinterpret_cast<gpointer*>(&idleLabel));
    g_signal_connect(box, "destroy", G_CALLBACK(onIdleBoxDestroy), nullptr);

    rebuildAppTitle();
    if (appTitle && appTitle->data) gtk_window_set_title(GTK_WINDOW(box), reinterpret_cast<const char*>(appTitle->data));

    confirmation_idle_timeout_id = g_timeout_add(1000, update_seconds_left, nullptr);
}

gboolean update_seconds_left(gpointer) {
    seconds_left--;
    if (seconds_left > 0) {
        snprintf(msg, sizeof msg, "%s", format(seconds_left).c_str());
        if (idleLabel) gtk_label_set_text(GTK_LABEL(idleLabel), msg);
        return TRUE;
    }
    // The source ends with this call: it must not be removed again meanwhile.
    confirmation_idle_timeout_id = 0;
    if (idleBox && mainData.dialog == idleBox) forgetPending();
    destroyIdleBox();
    KpzUtilLogWriteTyped(KPZ_LOG_TRACE, "Canceled = %d bLastWindowTerminated = %d\n", 0, bLastWindowTerminated);
    notifyCode(bLockTimeout || nAutoSuspendTimeout ? GUI_IDLE_SUSPEND : GUI_IDLE_TERMINATE);
    bLastWindowTerminated = 0;
    return FALSE;
}
