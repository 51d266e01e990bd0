// The main window's handlers of the session's end, the close requests, the messages,
// the session status window and the network-quality icon.
#include "gui/session_events.h"

#include <gdk/gdkx.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "engine/cfg_lookup.h"
#include "engine/client_log.h"
#include "engine/cmdline.h"
#include "engine/desktop.h"
#include "engine/gui_calls.h"
#include "engine/msg_texts.h"
#include "engine/notify.h"
#include "engine/user_settings.h"
#include "engine/xconfig.h"
#include "foundation/log.h"
#include "foundation/perf_data.h"
#include "gui/dialog_calls.h"
#include "gui/gtk_helpers.h"
#include "gui/gui_state.h"
#include "gui/main_signals.h"
#include "gui/main_wnd.h"
#include "gui/main_wnd_private.h"
#include "gui/message_box.h"
#include "gui/system_tray.h"

// Set by on_session_close before it asks a question or sends the close. While it is set, a further
// close request is dropped there, except in the last-window and suspend cases, which are decided
// before the test. The end of the session clears it.
int bInClose = 0;
// Null until rebuildAppTitle first runs; appTitleText gives an empty title until then.
bstring appTitle = nullptr;
char pszHostAndDisplay[256] = "";
GtkWidget* share_permissionDlg = nullptr;
// Shown by on_popup_message in place of the text of codes 246 and 251 when share_permissionDlg
// exists.
char* saved_permission_msg = nullptr;
// Built by the first status record, hidden by code 1 and shown again by the next code 0. Its
// destroy handler sets it back to null, so the next record builds a new window.
GtkWidget* SessionStatusDlg = nullptr;
GtkStatusIcon* status_icon = nullptr;
// Holds one reference to the picture now in use; setIconImage drops it when a new picture takes
// its place.
GdkPixbuf* Status_icon_pixbuf = nullptr;
int bOpenAlready = 0;
// Counts this desktop too: with a value of 3, on_session_close speaks of 2 others.
std::atomic<int> nNumberOfDesktops{1};
std::atomic<int> fShareSuspended{0};
// Optional hook: switchGui tests it for null before the call.
void (*switchGuiHideToolbar)() = nullptr;

namespace {

const char* tr(const char* text) { return MsgTranslate(text); }

void (*exitForTest)(int) = nullptr;
// Points at a string literal from qualityImage or on_NetworkStatus, so it needs no copy and no
// free.
const char* statusIconImage = nullptr;

// The final message codes end the process while the engine, read and decompress
// threads still run: the output and the log are flushed and the process leaves with
// _exit, so that no static object is destroyed under those threads.
void endProcess(int status) {
    // A test procedure may return, and the caller then goes on. Code placed after a call of
    // endProcess must therefore still be correct when the process has not ended.
    if (exitForTest) return exitForTest(status);
    // _exit does not write out the stdio buffers, so text still held in them would be lost without
    // these calls.
    fflush(stdout);
    fflush(stderr);
    FlushCachedProxyLog();
    _exit(status);
}

// The record is zeroed first, so the fields not set here are sent as zero. For GUI_CLOSE_SESSION,
// on_session_close passes choice 0 when ActionOnClose is 1 and choice 3 when it is 2.
void notifyCode(SignalType type, int choice = 0) {
    EngineNotify n;
    memset(&n, 0, sizeof n);
    n.type = type;
    n.u.choice = choice;
    mainWndNotify(&n);
}

// A table text, "%d" filled with the number when given, cut at 1023 characters.
std::string tableText(int code, const int* number = nullptr) {
    // The text is allocated and belongs to this function, which copies and frees it. A null gives
    // an empty string, and on_session_close then shows no box.
    char* t = GetMsgStr(code, "");
    if (!t) return "";
    std::string out = number ? MsgFormat(t, {*number}) : std::string(t);
    free(t);
    if (out.size() > 1023) out.resize(1023);
    return out;
}

// The guiMessage calls that pass FALSE as second argument get the box back as an integer; zero
// becomes a null pointer, which the callers test before using the box.
GtkWidget* boxOf(intptr_t r) { return reinterpret_cast<GtkWidget*>(r); }

void presentBox(GtkWidget* box) {
    if (!box) return;
    gtk_widget_grab_focus(box);
    gtk_window_present(GTK_WINDOW(box));
}

// Null means that cJSON could not create the object; both callers then skip the save and leave the
// stored geometry as it was.
cJSON* geometryObject(int x, int y, int width, int height, int state) {
    cJSON* o = cJSON_CreateObject();
    if (!o) return nullptr;
    cJSON_AddNumberToObject(o, "X", x);
    cJSON_AddNumberToObject(o, "Y", y);
    cJSON_AddNumberToObject(o, "Width", width);
    cJSON_AddNumberToObject(o, "Height", height);
    cJSON_AddNumberToObject(o, "State", state);
    return o;
}

// Read, change and save stay together in this order, so the key is set on freshly read settings
// and written at once.
void saveSetting(const char* key, cJSON* item) {
    SETTINGSread();
    SETTINGSsetItem(key, item);
    SETTINGSsave();
}

// ---- Security message of the start method ---------------------------------------------------

// The configured title cut before the first '-' that follows a character other than
// '-' (the fixed client title when none is configured).
std::string launchPromptTitle(const char* configured) {
    std::string s = configured && *configured ? configured : tr(MESGqorClient);
    // Starting at 1 lets a leading '-' stay and keeps s[i - 1] in range. For "--A-B" the dash at 1
    // follows another dash and is passed over, while the one at 3 follows 'A', so the title
    // becomes "--A".
    for (size_t i = 1; i < s.size(); i++) {
        if (s[i] == '-' && s[i - 1] != '-') {
            s.resize(i);
            break;
        }
    }
    return s;
}

// The text with every two-character sequence backslash, 'n' made a line break.
std::string launchPromptLines(const char* text) {
    std::string out;
    for (const char* p = text ? text : ""; *p; p++) {
        // p[1] is at worst the terminating zero, so a lone backslash at the end is read within
        // bounds and copied as it stands. The extra step skips the 'n', which would otherwise
        // appear after the line break.
        if (p[0] == '\\' && p[1] == 'n') {
            out += '\n';
            p++;
        } else {
            out += *p;
        }
    }
    return out;
}

// Builds its box by hand and returns without waiting for an answer. The MessageData is what ties
// the box to on_click and on_destroy, which both receive it as user data.
void showLaunchPrompt() {
    // Stays 0 while the box is being built and goes back to 1 in the last line, once the box is on
    // screen.
    was_client_ready_for_autoreconnect = 0;
    KpzUtilLogWriteTyped(KPZ_LOG_TRACE, "got ERROR_SECURITY_MESSAGE_STRING StartMethod\n");
    const XconfigRef xc = XCONFIGget();
    const std::string text = launchPromptLines(xc->m_szLaunchPromptText);

    // Allocated on the heap because the signal handlers use it after this function has returned;
    // zeroed so that the fields not set here start as null or 0.
    auto* data = static_cast<MessageData*>(g_malloc0(sizeof(MessageData)));
    data->response = DLG_RET_NONE;
    GtkWidget* box = gtk_dialog_new();
    data->MessageDlg = box;
    GtkWindow* win = GTK_WINDOW(box);
    gtk_window_set_title(win, launchPromptTitle(xc->m_szLaunchPromptTitle).c_str());
    gtk_window_set_modal(win, TRUE);
    gtk_window_set_resizable(win, FALSE);
    gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_window_set_gravity(win, GDK_GRAVITY_CENTER);
    gtk_window_set_position(win, GTK_WIN_POS_CENTER_ALWAYS);
    gtk_window_set_keep_above(win, TRUE);

    GtkWidget* vbx = gtk_dialog_get_content_area(GTK_DIALOG(box));
    // The logo row sets the width of the box by the length of the text in bytes: 50 bytes give
    // 330, 51 give 500.
    gtk_box_pack_start(GTK_BOX(vbx), GTKCreateLogoWithHBOX(text.size() < 51 ? 330 : 500, 5, nullptr, nullptr), TRUE,
                       TRUE, 0);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 7);
    gtk_box_pack_start(GTK_BOX(vbx), row, TRUE, TRUE, 7);
    gtk_box_pack_start(GTK_BOX(row), gtk_image_new_from_icon_name("dialog-information", GTK_ICON_SIZE_DIALOG), FALSE,
                       TRUE, 7);
    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroll), GTK_SHADOW_NONE);
    GtkWidget* view = gtk_text_view_new();
    gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD);
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), text.c_str(), -1);
    gtk_container_add(GTK_CONTAINER(scroll), view);
    gtk_box_pack_start(GTK_BOX(row), scroll, TRUE, TRUE, 7);

    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* area = gtk_dialog_get_action_area(GTK_DIALOG(box));
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_button_box_set_layout(GTK_BUTTON_BOX(area), GTK_BUTTONBOX_END);
    GtkWidget* ok = gtk_button_new_with_mnemonic(tr("_Ok"));
    GtkWidget* cancel = gtk_button_new_with_mnemonic(tr("_Cancel"));
    gtk_container_add(GTK_CONTAINER(area), ok);
    gtk_container_add(GTK_CONTAINER(area), cancel);
    // The widgets are stored on the box under fixed names, which must stay as they are for code
    // that looks them up. Cancel is the third button, as in the guiMessage calls that pass its
    // label third; no second button is stored.
    g_object_set_data(G_OBJECT(box), "btnFirst", ok);
    g_object_set_data(G_OBJECT(box), "btnThird", cancel);
    g_object_set_data(G_OBJECT(box), "txtMessage", view);
    g_signal_connect(ok, "clicked", G_CALLBACK(on_click), data);
    g_signal_connect(cancel, "clicked", G_CALLBACK(on_click), data);
    GtkAccelGroup* accel = gtk_accel_group_new();
    // Escape fires the "clicked" signal of Cancel, so the key and the mouse take the same path
    // through on_click.
    gtk_widget_add_accelerator(cancel, "clicked", accel, GDK_KEY_Escape, static_cast<GdkModifierType>(0),
                               static_cast<GtkAccelFlags>(0));
    gtk_window_add_accel_group(win, accel);
    // The window holds its own reference to the group, so the one from the creation is dropped
    // here.
    g_object_unref(accel);
    // GTK accepts a widget as the default only after it has been marked as able to be one, so this
    // must come before the grab.
    gtk_widget_set_can_default(ok, TRUE);
    gtk_widget_grab_default(ok);
    gtk_widget_grab_focus(ok);
    // No parent: its end answers nobody through "notify_dlg_destroyed"; on_click
    // sends the answer of the start method's question.
    g_signal_connect(box, "destroy", G_CALLBACK(on_destroy), data);

    gtk_widget_show_all(box);
    GTKwindowMoveToCenter(box);
    gtk_window_present(win);
    mainWndSetWmClass(box);
    // The prompt is marked by its own flag and is not tracked in mainData, which is cleared. A
    // message that arrives while the prompt is open therefore finds DLG_NONE and is tracked in the
    // usual way.
    bLaunchPromptDialog = 1;
    mainData.dialog = nullptr;
    mainData.dlgType = DLG_NONE;
    was_client_ready_for_autoreconnect = 1;
}

// ---- Session status window -------------------------------------------------------------------

void onStatusDestroy(GtkWidget* w, gpointer) {
    // Both tests compare with the window being destroyed, so the late end of an old status window
    // does not clear the pointer to a newer one or the state of another dialog.
    if (SessionStatusDlg == w) SessionStatusDlg = nullptr;
    if (mainData.dialog == w) {
        mainData.dialog = nullptr;
        mainData.dlgType = DLG_NONE;
        mainData.response = DLG_RET_NONE;
    }
}

// Builds and shows the window. The label and the bar are stored on it by name, which is how
// on_session_status finds them again for later records.
GtkWidget* buildStatusWindow(const char* text) {
    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w), tr("Session Status"));
    gtk_window_set_deletable(GTK_WINDOW(w), TRUE);
    gtk_container_set_border_width(GTK_CONTAINER(w), 7);
    if (MainWnd && GTK_IS_WINDOW(MainWnd)) {
        gtk_window_set_transient_for(GTK_WINDOW(w), GTK_WINDOW(MainWnd));
        gtk_window_set_position(GTK_WINDOW(w), GTK_WIN_POS_CENTER_ON_PARENT);
    } else {
        gtk_window_set_position(GTK_WINDOW(w), GTK_WIN_POS_CENTER);
    }
    // Works through the transient parent set above: when the main window goes, this one goes too,
    // and onStatusDestroy clears the pointers to it.
    gtk_window_set_destroy_with_parent(GTK_WINDOW(w), TRUE);
    gtk_window_set_modal(GTK_WINDOW(w), FALSE);
    int sw = 0, sh = 0;
    if (GdkScreen* screen = gdk_screen_get_default()) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        sw = gdk_screen_get_width(screen);
        sh = gdk_screen_get_height(screen);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    // Multiplied before dividing, as these are integers: a screen of 1920 by 1080 gives 768 by
    // 378.
    gtk_window_set_default_size(GTK_WINDOW(w), sw * 40 / 100, sh * 35 / 100);

    GtkWidget* hbox = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_box_set_homogeneous(GTK_BOX(hbox), TRUE);
    gtk_container_add(GTK_CONTAINER(w), hbox);
    GtkWidget* vbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 50);
    gtk_box_pack_start(GTK_BOX(hbox), vbox, TRUE, TRUE, 50);
    // The server's text is shown as it stands: the 16-point size is an attribute of
    // the label, not markup around the text.
    GtkWidget* label = gtk_label_new(text);
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_size_new(16 * PANGO_SCALE));
    gtk_label_set_attributes(GTK_LABEL(label), attrs);
    pango_attr_list_unref(attrs);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
    gtk_box_pack_start(GTK_BOX(vbox), label, TRUE, TRUE, 80);
    GtkWidget* bar = gtk_progress_bar_new();
    // A new window starts at 5 percent; later status records move the bar.
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar), 0.05);
    gtk_box_pack_end(GTK_BOX(vbox), bar, FALSE, FALSE, 50);
    g_object_set_data(G_OBJECT(w), "lblStatus", label);
    g_object_set_data(G_OBJECT(w), "pbStatus", bar);
    g_signal_connect(w, "destroy", G_CALLBACK(onStatusDestroy), nullptr);

    gtk_widget_show_all(w);
    mainWndSetWmClass(w);
    if (!MainWnd) GTKwindowMoveToCenter(w);
    gtk_window_present(GTK_WINDOW(w));
    return w;
}

// GtkStatusIcon is deprecated in GTK 3 but is what the notification area of an X11
// desktop takes.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

// ---- Network-quality icon --------------------------------------------------------------------

struct NetworkFigures {
    double sent, received, delay;
};

// The last closed second of the client's counters, read under the store's lock.
NetworkFigures readNetworkFigures() {
    // A traffic counter not found in the store stays NaN, and so does the sum made from it. The
    // delay is treated differently: missing or NaN, it becomes 0 below.
    NetworkFigures f{NAN, NAN, 0};
    bool haveDelay = false;
    // The names and values are read while the lock is held, and just the copied numbers are used
    // after it is released.
    pthread_mutex_lock(&perfDataLock);
    const perfDataContext* ctx = &defaultctx;
    for (int32_t i = 0; i < ctx->items; i++) {
        const perfData* p = ctx->db[i];
        // The seconds form a ring of 60 slots, so at tick 125 the value is taken from slot 5.
        const double v = p->sec[ctx->tick % 60];
        if (strcmp(p->name, "bytes sent") == 0) f.sent = v;
        else if (strcmp(p->name, "bytes received") == 0) f.received = v;
        else if (strcmp(p->name, "response delay") == 0) {
            f.delay = v;
            haveDelay = true;
        }
    }
    pthread_mutex_unlock(&perfDataLock);
    // Without a measured delay the figure is 0, for which qualityImage picks the best picture.
    if (!haveDelay || std::isnan(f.delay)) f.delay = 0;
    return f;
}

// The upper bounds are inclusive: 10 still gives state5, 11 gives state4, and 51 gives state1. A
// negative delay fails the range tests and also gives state1.
const char* qualityImage(int d) {
    if (d >= 0 && d <= 10) return "images/network_quality_state5.png";
    if (d > 10 && d <= 20) return "images/network_quality_state4.png";
    if (d > 20 && d <= 30) return "images/network_quality_state3.png";
    if (d > 30 && d <= 50) return "images/network_quality_state2.png";
    return "images/network_quality_state1.png";
}

// The picture of the search folders (a new reference), or null when it cannot be
// loaded.
GdkPixbuf* loadImage(const char* name) {
    GtkWidget* img = create_pixmap(name);
    // A new widget has a floating reference; sinking it makes this function the owner, so the
    // unref below really destroys the image.
    g_object_ref_sink(img);
    GdkPixbuf* pb = nullptr;
    if (gtk_image_get_storage_type(GTK_IMAGE(img)) == GTK_IMAGE_PIXBUF) {
        pb = gtk_image_get_pixbuf(GTK_IMAGE(img));
        // The image owns its pixbuf and would take it along when destroyed, hence a separate
        // reference for the caller.
        if (pb) g_object_ref(pb);
    }
    g_object_unref(img);
    return pb;
}

void setIconImage(const char* name) {
    // The new picture is loaded before the old one is released, so a failed load leaves the icon,
    // its pixbuf and the recorded name in agreement.
    GdkPixbuf* pb = loadImage(name);
    if (!pb) return;  // the previous image stays
    if (Status_icon_pixbuf) g_object_unref(Status_icon_pixbuf);
    Status_icon_pixbuf = pb;
    statusIconImage = name;
    if (status_icon) gtk_status_icon_set_from_pixbuf(status_icon, pb);
}

void onStatusIconActivate(GtkStatusIcon*, gpointer) { on_ShowPerfPanel(nullptr, nullptr); }

G_GNUC_END_IGNORE_DEPRECATIONS

// ---- Adapters of the handler table ---------------------------------------------------------

void networkStatusEntry(GtkWidget*, gpointer, gpointer) { on_NetworkStatus(); }

// Clears the state of the dialogs for the next session. The pointers are dropped and the widgets
// themselves are not destroyed here; onStatusDestroy compares pointers, so the later end of an old
// status window changes nothing.
void sessionEndedEntry() {
    bInClose = 0;
    idlewarn::reset();
    SessionStatusDlg = nullptr;
    share_permissionDlg = nullptr;
    bOpenAlready = 0;
    mainData.dlgType = DLG_NONE;
    mainData.dialog = nullptr;
    mainData.response = DLG_RET_NONE;
}

}  // namespace

// ---- Titles ----------------------------------------------------------------------------------

void rebuildAppTitle() {
    const std::string host(pszRemember_Host);
    // What follows the first ':' of the remembered host is replaced by the display number:
    // "box:22" with display 14 gives "box:14". A host without ':' is kept whole, because find then
    // returns npos. The result is cut to fit the buffer.
    snprintf(pszHostAndDisplay, sizeof pszHostAndDisplay, "%s:%d", host.substr(0, host.find(':')).c_str(),
             XCONFIGdisplayNumber());
    // The string is created once and rewritten on later calls. If it cannot be created, appTitle
    // stays null and the boxes get an empty title.
    if (!appTitle) appTitle = bfromcstr("");
    if (appTitle) bassignformat(appTitle, "%s - %s", tr(MESGqorClient), pszHostAndDisplay);
}

static const char* appTitleText() {
    return appTitle && appTitle->data ? reinterpret_cast<const char*>(appTitle->data) : "";
}

// ---- End of the session ----------------------------------------------------------------------

void on_gui_quit(GtkWidget* window, EngineSignal record, gpointer) {
    const XconfigRef xc = XCONFIGget();
    // The geometry is saved for a reconnection too, even when the user's setting does not ask for
    // it.
    const bool save = xc->m_bSaveGeometry || connection_reconnect();
    if (record && save && (bForceSingleWindowMode || !xc->m_bMultipleWindowMode) && !xc->m_bFullScreen) {
        // The engine's record describes the root window, so it is stored just for single-window
        // mode outside full screen. Its bw field goes into "State". A zero width or height is
        // skipped, which keeps the last stored size.
        const auto& g = record->u.geometry;
        if (g.width != 0 && g.height != 0)
            if (cJSON* o = geometryObject(g.x, g.y, g.width, g.height, g.bw)) saveSetting("ADAPTOR", o);
    }
    if (save && window && GTK_IS_WINDOW(window)) {
        int x = 0, y = 0, w = 0, h = 0, state = 0;
        gtk_window_get_position(GTK_WINDOW(window), &x, &y);
        gtk_window_get_size(GTK_WINDOW(window), &w, &h);
        // The state holds the GDK window state bits, or 0 when the window has no GdkWindow yet.
        if (GdkWindow* gw = gtk_widget_get_window(window)) state = static_cast<int>(gdk_window_get_state(gw));
        if (cJSON* o = geometryObject(x, y, w, h, state)) saveSetting("MAINDLG", o);
    }
    // With the value 2 the choice is remembered between sessions: the tick of the tray menu item
    // is stored, and a missing item counts as not ticked.
    if (xc->m_nShowIconInNotificationArea == 2) {
        const bool inTray = mainwnd::itmSysTray && GTK_IS_CHECK_MENU_ITEM(mainwnd::itmSysTray) &&
                            gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(mainwnd::itmSysTray));
        SETTINGSread();
        SETTINGSsetInt("InSystemTray", inTray ? 1 : 0);
        SETTINGSsave();
    }
    // A download cut off by the end of the session leaves only its temporary file,
    // which goes now.
    if (guiDialogCalls.fileTransferSessionEnded) guiDialogCalls.fileTransferSessionEnded();
    // The window is destroyed from an idle call, after this handler has returned, and not in the
    // middle of its own signal. No reference is taken, so destroyMainWnd must compare the pointer
    // before it touches the window.
    g_idle_add(destroyMainWnd, window);
    dlgDestroyCertificateViewDlg();
    dlgDestroyCertificateAcceptDlg();
}

gboolean destroyMainWnd(gpointer data) {
    GtkWidget* w = static_cast<GtkWidget*>(data);
    // Only the window that is still the main window: a later session's window, or
    // one destroyed meanwhile, is left alone.
    if (w && w == MainWnd) {
        // Cleared before the destruction, so that handlers run by it no longer find a main window.
        MainWnd = nullptr;
        gtk_widget_destroy(w);
    }
    // FALSE removes the idle source, so this runs once for each request.
    return FALSE;
}

gboolean on_delete_mainwnd(GtkWidget*, GdkEvent*, gpointer) {
    // Turns the close button into a close request. Returning TRUE stops GTK from destroying the
    // window, which stays until the session really ends.
    if (MainWnd) g_signal_emit_by_name(MainWnd, "session_close");
    return TRUE;
}

void switchGui(int) {
    if (switchGuiHideToolbar) switchGuiHideToolbar();
    // The window stays hidden only when the tray item is ticked and a tray icon exists; with no
    // icon the user would have no way back to it.
    const bool inTray = mainwnd::itmSysTray && GTK_IS_CHECK_MENU_ITEM(mainwnd::itmSysTray) &&
                        gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(mainwnd::itmSysTray)) && tray_icon;
    if (MainWnd && !inTray) gtk_widget_show(MainWnd);
}

// ---- Close request -----------------------------------------------------------------------------

void on_session_close(GtkWidget* window, gpointer) {
    // Picks the text and buttons from the configuration, the ownership and the number of desktops,
    // opens the box and returns without the answer. For example, an owner with 3 desktops,
    // ActionOnClose 0 and sharing not suspended gets text 57 with the number 2, and the buttons to
    // terminate, suspend or cancel.
    const XconfigTree cfg = XCONFIGroot();
    const int closeWarn = CfgGetInt(cfg.get(), "CloseWarn", 1);
    const int action = CfgGetInt(cfg.get(), "ActionOnClose", 0);
    KpzUtilLogWriteTyped(KPZ_LOG_DEBUG, "bLastWindowTerminated = %d iActionOnClose = %d bCloseWarn = %d\n",
                         bLastWindowTerminated, action, closeWarn);
    bSysTrayIconAccept = 0;
    // Done before the box is made, as the box takes its title from appTitle.
    rebuildAppTitle();

    const XconfigRef xc = XCONFIGget();
    const bool owner = QORisMasterDesktop() != 0;
    const bool canSuspend = owner && xc->m_bSuspendResumeAllowed;
    const int desktops = nNumberOfDesktops.load();
    const bool others = desktops > 1;
    const int otherCount = desktops - 1;
    const char* first =
        owner ? tr(bWinSignOut && !bLastWindowTerminated ? "_Terminate and sign out" : "_Terminate") : tr("_Ok");
    const char* suspend = tr("_Suspend");

    std::string text;
    const char* second = nullptr;
    bool suspendDefault = false;
    if (bLastWindowTerminated) {
        // The end of the last window comes first: it ignores ActionOnClose and bInClose, and
        // offers no suspend button.
        text = tableText(owner ? 31 : 26);
    } else if (action == 1 && canSuspend) {
        // Both ways return before bInClose is set, so a suspend does not block a later close
        // request.
        if (closeWarn)
            on_Suspend(nullptr, nullptr);
        else
            notifyCode(GUI_CLOSE_SESSION, 0);
        return;
    } else {
        // Stops a second click on the close button from opening a second question. An
        // ActionOnClose of 1 also arrives here when suspending is not possible, and is then
        // treated like 0.
        if (bInClose) return;
        bInClose = 1;
        if (action == 2) {
            if (!closeWarn) {
                // Without a warning the close is sent at once, and bInClose stays set until the
                // session has ended.
                notifyCode(GUI_CLOSE_SESSION, 3);
                return;
            }
            if (owner && others)
                text = tableText(51, &otherCount);
            else if (owner)
                text = tableText(bWinSignOut ? 34 : 31);
            else
                text = tableText(26);
        } else {
            if (owner && others) {
                text = tableText(fShareSuspended.load() ? 48 : 57, &otherCount);
                second = suspend;
            } else if (owner) {
                text = tableText(27);
                if (canSuspend) second = suspend;
            } else {
                text = tableText(26);
            }
            // Suspend becomes the default only if it is allowed, configured as the default and
            // present as a button.
            suspendDefault = canSuspend && xc->m_bSuspendDefaultOnExit && second;
        }
    }
    if (text.empty()) return;

    GtkWidget* parent = window ? window : MainWnd;
    // iActiveButton is shared state, so the 2 that selects the second button is set for this one
    // call. It is put back before the null test, so a failed box does not leave it changed.
    const int savedActive = iActiveButton;
    if (suspendDefault) iActiveButton = 2;
    GtkWidget* box = boxOf(guiMessage(parent, FALSE, POPUP_DEFAULT, text.c_str(), GTK_MESSAGE_INFO, first, second,
                                      tr("_Cancel"), second ? TRUE : FALSE));
    iActiveButton = savedActive;
    if (!box) return;
    gtk_window_set_title(GTK_WINDOW(box), appTitleText());
    // Records the question as pending; an ordinary message that arrives later sees this type and
    // leaves mainData alone.
    mainData.dialog = box;
    mainData.dlgType = DLG_CLOSE_SESSION;
    mainData.response = DLG_RET_NONE;
}

// ---- Messages ----------------------------------------------------------------------------------

void on_popup_message(GtkWidget* window, EngineSignal record, gpointer) {
    if (!record) return;
    const int code = record->u.msg.code, severity = record->u.msg.severity;
    const char* serverText = record->u.msg.msg;
    KpzUtilLogWriteTyped(KPZ_LOG_TRACE, "sig->type = %d sig->u.msg.severity = %d sig->u.msg.code =%d\n",
                         static_cast<int>(record->type), severity, code);
    GtkWidget* parent = window ? window : MainWnd;

    GtkMessageType type = GTK_MESSAGE_INFO;
    bool terminate = false;
    // Severity sets the icon, and 5 also marks the box as one that ends the session. In severity
    // 3, code 246 stays plain information, and code 13 opens the XDMCP query dialog in place of a
    // message.
    if (severity == 4) {
        type = GTK_MESSAGE_ERROR;
    } else if (severity == 5) {
        type = GTK_MESSAGE_WARNING;
        terminate = true;
    } else if (severity == 3) {
        if (code == 246) {
            type = GTK_MESSAGE_INFO;
        } else if (code == 13) {
            const XconfigRef xc = XCONFIGget();
            // The mode is compared without regard to case, and a missing mode counts as not
            // indirect.
            const bool indirect = xc->m_szMode && strcasecmp(xc->m_szMode, "indirect") == 0;
            const char* host = xc->m_szXdmHost && *xc->m_szXdmHost ? xc->m_szXdmHost : "";
            dlgRunXDMCPQueryDlg(parent, indirect ? 0 : 1, host);
            return;
        } else {
            if (code == 0)
                guiMessage(parent, TRUE, POPUP_PARENT, serverText ? serverText : "", GTK_MESSAGE_INFO, tr("_OK"),
                           nullptr, nullptr, FALSE);
            type = GTK_MESSAGE_WARNING;
        }
    }

    char* raw = GetMsgStr(code, serverText ? serverText : "");
    if (!raw) return;
    // Copied and freed at once, so that the many returns below have nothing to release.
    const std::string text = raw;
    free(raw);

    // These codes are dealt with completely in this block and are not tracked in mainData.
    const bool finalOrClipboard = (code >= 246 && code <= 253) || code == 17 || code == 18 || code == 19 || code == 59;
    if (finalOrClipboard) {
        if (guiIsParticipant()) {
            printf("Slave: share_permissionDlg = %p saved_permission_msg = %s\n", static_cast<void*>(share_permissionDlg),
                   saved_permission_msg ? saved_permission_msg : "(null)");
            fflush(stdout);
        }
        // With a permission dialog, both codes hide it and show the saved message. Without one,
        // 251 ends the process with no message, while 246 shows its text and ends the process
        // below.
        if (code == 246 || code == 251) {
            if (share_permissionDlg) {
                gtk_widget_hide(share_permissionDlg);
                guiMessage(parent, TRUE, POPUP_PARENT, saved_permission_msg ? saved_permission_msg : "",
                           GTK_MESSAGE_WARNING, tr("_Close"), nullptr, nullptr, FALSE);
            } else if (code == 251) {
                endProcess(0);
            } else {
                guiMessage(parent, TRUE, POPUP_PARENT, text.c_str(), type, tr("_OK"), nullptr, nullptr, FALSE);
            }
        } else if (code == 19 || code == 59) {
            // Each of the two clipboard errors has its own flag; the reference lets the same steps
            // serve both.
            int& flag = code == 19 ? xsel_bad_length_msg_popped_up : paste_bad_length_msg_popped_up;
            flag = 1;
            GtkWidget* box = boxOf(guiMessage(parent, FALSE, POPUP_PARENT, text.c_str(), type, tr("_OK"), nullptr,
                                              tr("_Don't show again"), FALSE));
            // The flag stays set while the notice is open (the engine does not report
            // the error again meanwhile); its answer clears it (on_notify_dlg_destroyed)
            // unless the user chose not to see it again.
            if (box) g_object_set_data(G_OBJECT(box), "qorClipboardNotice", GINT_TO_POINTER(code));
            else flag = 0;
        } else if (code != 250) {
            // Reached by codes 17, 18, 247 to 249, 252 and 253. Code 250 is passed over in
            // silence.
            guiMessage(parent, TRUE, POPUP_PARENT, text.c_str(), type, tr("_OK"), nullptr, nullptr, FALSE);
        }
        if (code == 18 || code == 246) {
            KpzUtilLogWriteTyped(KPZ_LOG_DEBUG, "Now exiting ...\n");
            endProcess(0);
        }
        return;
    }

    if (code == 20) {
        showLaunchPrompt();
        return;
    }
    if (code == 6) {
        // The message belongs to the host chooser, so that window is the parent here and not the
        // main window.
        GtkWidget* chooser = dlgXdmcpChooserWindow();
        guiMessage(chooser, TRUE, POPUP_PARENT, text.c_str(), type, tr("_OK"), nullptr, nullptr, FALSE);
        return;
    }
    if (code == MSG_ADMIN_MESSAGE) {
        GtkWidget* box = boxOf(guiMessage(parent, FALSE, POPUP_DEFAULT, text.c_str(), GTK_MESSAGE_INFO,
                                          tr("_Read more"), nullptr, tr("_OK"), FALSE));
        if (!box) return;
        // The separate type keeps the notice tracked: an ordinary message that comes later is
        // shown, but does not take its place in mainData.
        mainData.dlgType = DLG_MESSAGE_ADMIN;
        mainData.dialog = box;
        mainData.response = DLG_RET_NONE;
        presentBox(box);
        return;
    }
    GtkWidget* box = boxOf(guiMessage(parent, FALSE, POPUP_PARENT, text.c_str(), type, tr("_OK"), nullptr, nullptr,
                                      FALSE));
    if (!box) return;
    presentBox(box);
    // A terminating message takes the place in mainData even from a pending question. An ordinary
    // one takes a free place, or replaces the box of an earlier message but keeps its type: after
    // a severity 5 box, the newer box is still tracked as DLG_MESSAGE_TERMINATE.
    if (terminate) {
        mainData.dlgType = DLG_MESSAGE_TERMINATE;
        mainData.dialog = box;
    } else if (mainData.dlgType == DLG_NONE) {
        mainData.dlgType = DLG_MESSAGE;
        mainData.dialog = box;
    } else if (mainData.dlgType == DLG_MESSAGE || mainData.dlgType == DLG_MESSAGE_TERMINATE) {
        mainData.dialog = box;
    } else {
        return;  // a question is pending: it stays so, and this box is not tracked
    }
    mainData.response = DLG_RET_NONE;
}

// ---- Session status ------------------------------------------------------------------------------

void on_session_status(GtkWidget*, EngineSignal record, gpointer) {
    if (!record) return;
    const int code = record->u.status.code;
    if (code == 1) {
        // Hidden and not destroyed, so the next status record can use the same window again.
        if (SessionStatusDlg) gtk_widget_hide(SessionStatusDlg);
        return;
    }
    if (code != 0) return;
    const char* text = record->u.status.msg ? record->u.status.msg : "";
    if (SessionStatusDlg) {
        GtkWidget* label = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(SessionStatusDlg), "lblStatus"));
        GtkWidget* bar = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(SessionStatusDlg), "pbStatus"));
        if (label) gtk_label_set_text(GTK_LABEL(label), text);
        // Progress comes in percent: 45 sets the bar to 0.45. A value such as 120 gives 1.2, fails
        // the range test and leaves the bar where it was.
        const double fraction = record->u.status.progress / 100.0;
        if (bar && fraction >= 0 && fraction <= 1) gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar), fraction);
        gtk_widget_show(SessionStatusDlg);
    } else {
        SessionStatusDlg = buildStatusWindow(text);
    }
    // Tracked as an ordinary message, so a later message box may take its place. onStatusDestroy
    // clears the entry if it still points at this window.
    mainData.dialog = SessionStatusDlg;
    mainData.dlgType = DLG_MESSAGE;
    mainData.response = DLG_RET_NONE;
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

// ---- Network quality ------------------------------------------------------------------------------

void on_network_status(GtkWidget*, EngineSignal, gpointer) {
    // Does nothing until on_NetworkStatus has made the icon, or while the icon is hidden.
    if (!status_icon || !gtk_status_icon_get_visible(status_icon)) return;
    const NetworkFigures f = readNetworkFigures();
    // Bytes in one second become megabits: 250000 bytes in all give 2.00.
    double traffic = (f.received + f.sent) * 8 / 1000 / 1000;
    const char* unit = "Mbps";
    char shown[64];
    snprintf(shown, sizeof shown, "%.2f", traffic);
    // Tests the value as rounded to two decimals, not the exact one: 500 bytes make 0.004, which
    // prints as "0.00", so the tip shows 4 Kbps instead.
    if (strtod(shown, nullptr) == 0) {
        traffic *= 1000;
        unit = "Kbps";
    }
    const int delay = static_cast<int>(f.delay);
    const XconfigRef xc = XCONFIGget();
    // The picture and the tip change only for the owner of the desktop, with the icon configured
    // and the tray in use.
    if (xc->m_nPerformanceShowIcon == 1 && mainwnd::bUseSysTray && QORisMasterDesktop()) {
        setIconImage(qualityImage(delay));
        gtk_status_icon_set_visible(status_icon, TRUE);
        char tip[1024];
        snprintf(tip, sizeof tip, "Quillo Dravel - %s\nPlova traffic: %.0f %s\nRound-trip latency: %d ms",
                 pszHostAndDisplay, traffic, unit, delay);
        gtk_status_icon_set_tooltip_text(status_icon, tip);
    }
}

void on_NetworkStatus() {
    // The icon is made once; later calls just show it again, so its signal is not connected twice.
    if (status_icon) {
        gtk_status_icon_set_visible(status_icon, TRUE);
        return;
    }
    // The best picture stands in until the first network_status record brings a measured delay.
    const char* first = "images/network_quality_state5.png";
    GdkPixbuf* pb = loadImage(first);
    guiTolerateTrayErrors();
    // The icon takes its own reference to the pixbuf. The one from loadImage is still held here:
    // it is released on failure and otherwise passes to Status_icon_pixbuf.
    status_icon = pb ? gtk_status_icon_new_from_pixbuf(pb) : nullptr;
    if (!status_icon) {
        if (pb) g_object_unref(pb);
        KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "Failed to create status icon\n");
        return;
    }
    if (Status_icon_pixbuf) g_object_unref(Status_icon_pixbuf);
    Status_icon_pixbuf = pb;
    statusIconImage = first;
    if (XCONFIGget()->m_nPerformancePanelShowInTray == 1)
        g_signal_connect(status_icon, "activate", G_CALLBACK(onStatusIconActivate), nullptr);
    if (MainWnd) send_message_to_system_tray(MainWnd, status_icon);
    gtk_status_icon_set_visible(status_icon, TRUE);
}

G_GNUC_END_IGNORE_DEPRECATIONS

// ---- Installation -------------------------------------------------------------------------------

void sessionEventsInstall() {
    MainWndHandlers& h = mainWndHandlers;
    h.on_delete_mainwnd = on_delete_mainwnd;
    // Finds the position of a signal by its name and puts the handler at the same index of the
    // table. A name that is not found changes nothing and gives no error, and the 14 must match
    // the length of both arrays.
    const auto slot = [&](const char* name, GCallback cb) {
        for (int i = 0; i < 14; i++)
            if (strcmp(kMainWndSignals[i], name) == 0) h.signals[i] = cb;
    };
    slot("gui_quit", G_CALLBACK(on_gui_quit));
    slot("session_close", G_CALLBACK(on_session_close));
    slot("session_status", G_CALLBACK(on_session_status));
    slot("popup_message", G_CALLBACK(on_popup_message));
    slot("network_status", G_CALLBACK(on_network_status));
    slot("notify_dlg_destroyed", G_CALLBACK(on_notify_dlg_destroyed));
    // The table expects other parameters than on_NetworkStatus takes, so an adapter is entered
    // here.
    h.on_NetworkStatus = networkStatusEntry;
    h.sessionEnded = sessionEndedEntry;
}

// A null procedure brings back the real exit.
void sessionEventsSetExitForTest(void (*exitProc)(int)) { exitForTest = exitProc; }
// Null until a first picture has been loaded.
const char* sessionEventsStatusIconImage() { return statusIconImage; }
