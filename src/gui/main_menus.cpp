// The commands of the main window's menus, the About box and the trace manager window.
#include <gdk/gdkx.h>
#include <libintl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/cfg_lookup.h"
#include "engine/cmdline.h"
#include "engine/desktop.h"
#include "engine/msg_texts.h"
#include "engine/pio.h"
#include "engine/session_calls.h"
#include "engine/user_dirs.h"
#include "engine/user_settings.h"
#include "engine/xconfig.h"
#include "foundation/log.h"
#include "foundation/tls_transport.h"
#include "foundation/utils.h"
#include "gui/dialog_calls.h"
#include "gui/gtk_helpers.h"
#include "gui/gui_state.h"
#include "gui/main_wnd.h"
#include "gui/main_wnd_private.h"

using namespace mainwnd;

namespace mainwnd {
// GLib memory, null until on_FileTransPrint first fills it. That command frees the old text with
// g_free before storing the new one, so whatever is put here must come from g_malloc or g_strdup.
char* pszRemoteDir = nullptr;
}

namespace {

constexpr const char* kVersion = "12.5.4.9877";
constexpr const char* kServerLogName = "qorproxylog.txt";
constexpr const char* kLocalLogName = "qorlog.txt";
constexpr const char* kPerfPageVariable = "NORVANCE_QOR_CLIENT_PERF_HTML_FILE";

// Filled by the first on_ShowLog that gets a path and kept as it is after that; an empty first
// byte means not set yet.
char szLogViewPath[256] = "";
std::string perfPage;  // the page last handed to the panel (read anew each time)

// Names the text domain in the call, so the lookup does not depend on the domain the process has
// set. Without a translation gettext hands back the argument itself; the result must not be freed.
const char* tr(const char* text) { return dgettext(QOR_TEXT_DOMAIN, text); }

GtkWidget* mainWindowOrNull() { return MainWnd; }

// Gives the configured home folder, else $HOME, else an empty string, so the result is not null.
// The text belongs to its source and is not freed by the caller.
const char* homeDir() {
    const char* h = CONFIGgetUserHomeDir();
    if (h && *h) return h;
    h = getenv("HOME");
    return h ? h : "";
}

// A blocking warning with one "_OK" button.
void warn(GtkWidget* parent, PopupTitle title, const char* text) {
    guiMessage(parent, TRUE, title, text, GTK_MESSAGE_WARNING, tr("_OK"), nullptr, nullptr, FALSE);
}

// Reads the settings anew on each call. A "MakerWebPage" that is missing or stored as empty text
// gives the built-in default, so the browser gets a page even after the entry was blanked.
std::string makerWebPage() {
    SETTINGSread();
    const char* page = SETTINGSgetString("MakerWebPage", QOR_MAKER_WEB_PAGE_DEFAULT);
    return page && *page ? page : QOR_MAKER_WEB_PAGE_DEFAULT;
}

// The start folder of one side of the File and Print Manager: the configured text is
// scanned for '@' macros and the first one that expands is used.  An expansion too
// long for the folder field falls back to what this side stored before.
std::string expandStartPath(const char* configured, int local, char (&stored)[256]) {
    // A text without an '@' that expands gives an empty string, even a plain "/data"; text in
    // front of the '@' is dropped. The callers handle the empty result: the local side becomes
    // "/", the remote side opens the manager without a folder.
    if (!configured) return "";
    for (const char* p = configured; *p; p++) {
        // An '@' at the very end has nothing after it to expand and is passed over.
        if (p[0] != '@' || !p[1]) continue;
        // The helper gets the whole rest of the text after the '@', not just one word: for "@a/b"
        // it sees "a/b". Null means that this '@' does not expand, and the scan goes on with the
        // next character.
        char* r = dlgExpandFTmacro(p + 1, local);
        if (!r) continue;
        // The field holds 255 characters and the terminator. An expansion of 255 characters is
        // stored; one of 256 leaves the field alone, and the earlier value is returned.
        if (strlen(r) < sizeof stored) snprintf(stored, sizeof stored, "%s", r);
        free(r);
        return stored;
    }
    return "";
}

// The last fitting expansion of each side, kept for the life of the process. Both start empty, so
// a first expansion that is too long yields an empty folder.
char remoteStored[256] = "";
char localStored[256] = "";

// Serves new windows and ones already on screen. Showing comes first because it realises the
// window, which the move and the class name then work on; the last call raises it when it was
// already open. Returns at once, without waiting for an answer.
void showTransient(GtkWidget* w) {
    gtk_widget_show_all(w);
    GTKwindowMoveToCenter(w);
    mainWndSetWmClass(w);
    gtk_window_present(GTK_WINDOW(w));
}

// ---- The trace manager window -------------------------------------------------------------

void onTraceDestroy(GtkWidget* w, gpointer item) {
    // The pointer is cleared only when it still names this window, so the late end of an older
    // window cannot drop a newer one. With it null, the next on_Trace builds a new window.
    if (TraceDlg == w) TraceDlg = nullptr;
    // The menu item travels as signal data from on_Trace, which greyed it; it is null when the
    // trace was started without an item.
    dlgTraceManagerDestroyed(static_cast<GtkWidget*>(item));
}

gboolean onTraceDelete(GtkWidget* w, GdkEvent*, gpointer item) {
    dlgTraceManagerStop(static_cast<GtkWidget*>(item), w);
    // TRUE keeps GTK from destroying the window by itself on a close request; the stop call above
    // takes the same path as the Stop button.
    return TRUE;
}

void onTraceStopClicked(GtkButton*, gpointer item) { dlgTraceManagerStop(static_cast<GtkWidget*>(item), TraceDlg); }

void onTraceInsertClicked(GtkButton*, gpointer commentView) {
    dlgTraceManagerInsert(static_cast<GtkWidget*>(commentView));
}

void onTraceAnswer(GtkWidget* w, guint response, gpointer box, gpointer) { dlgTraceManagerAnswer(w, response, box); }

// Packs a scrolled text view and a separator under it into the dialog. The view goes out through
// the last parameter, since the callers need it and not the scroller around it.
GtkWidget* scrolledText(GtkWidget* content, bool editable, GtkWidget** view) {
    GtkWidget* sw = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(sw), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(sw), GTK_SHADOW_IN);
    *view = gtk_text_view_new();
    // Made insensitive rather than just not editable, so the history takes neither focus nor
    // typing.
    if (!editable) gtk_widget_set_sensitive(*view, FALSE);
    gtk_container_add(GTK_CONTAINER(sw), *view);
    gtk_box_pack_start(GTK_BOX(content), sw, TRUE, TRUE, 5);
    gtk_box_pack_start(GTK_BOX(content), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 5);
    return sw;
}

// Builds the window without showing it and sets TraceDlg; on_Trace connects the answer signal and
// then shows it. The two text views are published as object data, so code that has only the dialog
// can find them by name.
GtkWidget* create_TraceDlg(GtkWidget* parent, GtkWidget* item) {
    const std::string server = pszRemember_Host;
    char hostAndDisplay[256];
    // Whatever follows the first ':' of the remembered host is dropped before the display number
    // is added: "alpha:22" on display 5 gives "alpha:5". Without a ':' the find returns npos and
    // the whole name is kept.
    snprintf(hostAndDisplay, sizeof hostAndDisplay, "%s:%d", server.substr(0, server.find(':')).c_str(),
             XCONFIGdisplayNumber());
    gchar* title = g_strdup_printf(tr("Trace Manager - %s"), hostAndDisplay);
    GtkWidget* dlg = gtk_dialog_new();
    gtk_window_set_title(GTK_WINDOW(dlg), title);
    g_free(title);
    if (parent && GTK_IS_WINDOW(parent)) gtk_window_set_transient_for(GTK_WINDOW(dlg), GTK_WINDOW(parent));
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dlg), TRUE);
    gtk_container_set_border_width(GTK_CONTAINER(dlg), 7);

    GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dlg));
    gtk_box_pack_start(GTK_BOX(content), GTKCreateLogoWithHBOX(400, 5, "trace-manager", nullptr), FALSE, FALSE, 5);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    gtk_box_pack_start(GTK_BOX(row), gtk_image_new_from_icon_name("dialog-warning", GTK_ICON_SIZE_DIALOG), FALSE,
                       FALSE, 0);
    GtkWidget* note = gtk_label_new(tr("This trace includes keystrokes and graphics from the session."));
    gtk_label_set_line_wrap(GTK_LABEL(note), TRUE);
    gtk_label_set_justify(GTK_LABEL(note), GTK_JUSTIFY_LEFT);
    gtk_box_pack_start(GTK_BOX(row), note, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(content), row, FALSE, FALSE, 5);
    GtkWidget *history = nullptr, *comment = nullptr;
    scrolledText(content, false, &history);
    scrolledText(content, true, &comment);
    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 1);
    GtkWidget* stop = gtk_button_new_with_mnemonic(tr("_Stop Trace"));
    GtkWidget* insert = gtk_button_new_with_mnemonic(tr("_Insert"));
    // Children packed from the end line up from the right edge, so Stop is outermost and Insert
    // stands to its left.
    gtk_box_pack_end(GTK_BOX(buttons), stop, FALSE, FALSE, 0);
    gtk_box_pack_end(GTK_BOX(buttons), insert, FALSE, FALSE, 0);
    gtk_box_pack_end(GTK_BOX(content), buttons, FALSE, FALSE, 5);

    g_signal_connect(dlg, "destroy", G_CALLBACK(onTraceDestroy), item);
    g_signal_connect(dlg, "delete_event", G_CALLBACK(onTraceDelete), item);
    g_signal_connect(insert, "clicked", G_CALLBACK(onTraceInsertClicked), comment);
    g_signal_connect(stop, "clicked", G_CALLBACK(onTraceStopClicked), item);
    // These entries are plain pointers without a reference of their own; they are valid only as
    // long as the dialog and its children live.
    g_object_set_data(G_OBJECT(dlg), "InsertTraceDlg", dlg);
    g_object_set_data(G_OBJECT(dlg), "commentHistory", history);
    g_object_set_data(G_OBJECT(dlg), "comment", comment);
    gtk_widget_grab_focus(comment);
    TraceDlg = dlg;
    return dlg;
}

// ---- The About box ----------------------------------------------------------------------------

gboolean onAboutClick(GtkWidget*, GdkEventButton*, gpointer about) {
    dlgAboutBoxClicked(static_cast<GtkWidget*>(about));
    return FALSE;  // the click goes on to other handlers
}

gboolean onAboutKey(GtkWidget*, GdkEventKey* e, gpointer about) {
    // The return value tells GTK whether the key was used up. A missing event is passed on as key
    // value 0.
    return dlgAboutBoxKey(static_cast<GtkWidget*>(about), e ? e->keyval : 0);
}

void onAboutDestroy(GtkWidget* w, gpointer) {
    if (AboutDlg == w) AboutDlg = nullptr;
}

// Places a markup label at a fixed spot over the picture. With wrap the text starts at the left
// edge and is centred in height; without it GTK's default centring applies. The caller must have
// escaped the text in the markup.
GtkWidget* aboutLabel(GtkWidget* fixed, const char* markup, int x, int y, int w, int h, bool wrap) {
    GtkWidget* l = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(l), markup);
    gtk_widget_set_size_request(l, w, h);
    if (wrap) {
        gtk_label_set_line_wrap(GTK_LABEL(l), TRUE);
        gtk_label_set_xalign(GTK_LABEL(l), 0.0f);
        gtk_label_set_yalign(GTK_LABEL(l), 0.5f);
    }
    gtk_fixed_put(GTK_FIXED(fixed), l, x, y);
    return l;
}

// Builds and shows the About box and returns while it is open. AboutDlg holds it until
// onAboutDestroy clears the pointer, so on_About must check that pointer first to keep to one box.
void RunAboutDlg() {
    GtkWidget* about = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    AboutDlg = about;
    // Without a title bar there is no close button, so the click and key handlers connected below
    // are what the user has for dismissing the box.
    gtk_window_set_decorated(GTK_WINDOW(about), FALSE);
    gtk_container_set_border_width(GTK_CONTAINER(about), 1);
    if (MainWnd && GTK_IS_WINDOW(MainWnd)) {
        gtk_window_set_transient_for(GTK_WINDOW(about), GTK_WINDOW(MainWnd));
        gtk_window_set_destroy_with_parent(GTK_WINDOW(about), TRUE);
        gtk_window_set_position(GTK_WINDOW(about), GTK_WIN_POS_CENTER);
    }
    gtk_widget_add_events(about, GDK_BUTTON_PRESS_MASK | GDK_KEY_PRESS_MASK);
    gtk_window_set_modal(GTK_WINDOW(about), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(about), FALSE);
    gtk_window_set_type_hint(GTK_WINDOW(about), GDK_WINDOW_TYPE_HINT_DIALOG);

    // The image, the labels and the fixed container have no input window of their own; the event
    // box around them receives the clicks. It must be allowed focus and default, or the two grab
    // calls at the end would have no effect.
    GtkWidget* box = gtk_event_box_new();
    gtk_widget_set_can_focus(box, TRUE);
    gtk_widget_set_can_default(box, TRUE);
    gtk_container_add(GTK_CONTAINER(about), box);
    GtkWidget* fixed = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(box), fixed);
    GtkWidget* img = create_pixmap("images/splashed.png");
    // The size is requested explicitly because create_pixmap may return an empty image; the label
    // positions below still fit then. The picture is put in first so that the labels are drawn
    // over it.
    gtk_widget_set_size_request(img, 665, 374);
    gtk_fixed_put(GTK_FIXED(fixed), img, 0, 0);

    // The escaping printf protects the markup from a translation that contains '&' or '<', which
    // would otherwise make the label's markup invalid.
    gchar* product = g_markup_printf_escaped("<span foreground=\"gray\"><b>%s</b></span>",
                                             tr("Quillo Dravel Client for Linux x86_64"));
    GtkWidget* lblProduct = aboutLabel(fixed, product, 157, 190, 350, 38, true);
    g_free(product);
    const std::string versionText = std::string(tr("Version: ")) + kVersion;
    gchar* version = g_markup_printf_escaped("<span foreground=\"gray\">%s</span>", versionText.c_str());
    GtkWidget* lblVersion = aboutLabel(fixed, version, 157, 225, 350, 45, true);
    g_free(version);
    gchar* notice = g_markup_printf_escaped(
        "<span foreground=\"gray\" size=\"x-small\">%s</span>",
        tr("This software uses libraries from the FFmpeg project licensed under the LGPLv2.1."));
    // Unwrapped, so the text is centred in its field: 107 plus half of 450 is 332, the middle of
    // the 665 pixel wide picture.
    aboutLabel(fixed, notice, 107, 287, 450, 30, false);
    g_free(notice);

    g_signal_connect(box, "button_press_event", G_CALLBACK(onAboutClick), about);
    g_signal_connect(about, "key_press_event", G_CALLBACK(onAboutKey), about);
    g_signal_connect(about, "destroy", G_CALLBACK(onAboutDestroy), nullptr);
    g_object_set_data(G_OBJECT(about), "AboutDlg", about);
    g_object_set_data(G_OBJECT(about), "box", box);
    g_object_set_data(G_OBJECT(about), "fixed", fixed);
    g_object_set_data(G_OBJECT(about), "imgAbout", img);
    g_object_set_data(G_OBJECT(about), "lblProduct", lblProduct);
    g_object_set_data(G_OBJECT(about), "lblVersion", lblVersion);
    gtk_widget_grab_focus(box);
    gtk_widget_grab_default(box);
    gtk_widget_show_all(about);
    gtk_window_present(GTK_WINDOW(about));
}

// Looks the item up under its name in the window's object data. An item the menu was built
// without, or a null handler, is skipped quietly, so a misspelt name shows up only as a dead menu
// entry.
void activateConnect(GtkWidget* window, const char* name, GCallback cb, gpointer data) {
    GtkWidget* w = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window), name));
    if (w && cb) g_signal_connect(w, "activate", cb, data);
}

}  // namespace

// ---- Commands -----------------------------------------------------------------------------------

void on_Dashboard(GtkMenuItem*, gpointer) {
    const char* url = QORgetDashboard();
    if (!url || !*url) {
        warn(nullptr, POPUP_DEFAULT, tr("Oops: no dashboard URL is specified"));
        GuiShowBrowser(nullptr, makerWebPage().c_str());
        return;
    }
    GuiShowBrowser(mainWindowOrNull(), url);
}

void on_Share(GtkMenuItem*, gpointer) {
    const char* url = QORgetDashboard();
    if (!url || !*url) {
        warn(nullptr, POPUP_DEFAULT, tr("No dashboard URL is specified"));
        GuiShowBrowser(nullptr, makerWebPage().c_str());
        return;
    }
    const char* cookie = QORgetCookie();
    char address[2048];
    // With a dashboard text D and a cookie abc the result is "D?share&session=abc". A missing
    // cookie leaves the value empty, and a longer result is cut at 2047 characters.
    snprintf(address, sizeof address, "%s?share&session=%s", url, cookie ? cookie : "");
    GuiShowBrowser(mainWindowOrNull(), address);
}

// Opens the File and Print Manager or brings back the open one. The remote folder is worked out
// anew each time, while the local folder is kept from the last use and only checked again.
void on_FileTransPrint(GtkMenuItem*, gpointer) {
    if (dlgFileTransferRunning()) {
        warn(MainWnd, POPUP_PARENT,
             tr("Another File Transfer is running.\nFile Transfer and Print Manager cannot be started \nuntil current "
                "file transfer is finished."));
        return;
    }
    dlgFileTransferForgetRemoteDir();
    if (GtkWidget* w = dlgFileTransferWindow()) {
        // Hiding and showing maps the window again, which brings an open manager back into view.
        gtk_widget_hide(w);
        gtk_widget_show(w);
        return;
    }
    const XconfigRef xc = XCONFIGget();
    const std::string remote = expandStartPath(xc->m_szInitialRemotePath, 0, remoteStored);
    g_free(pszRemoteDir);
    pszRemoteDir = g_strdup(remote.c_str());
    // Only a null folder is filled from the configuration, so one set earlier in the session
    // survives. An empty expansion becomes "/".
    if (!pszLocalDir) {
        const std::string local = expandStartPath(xc->m_szInitialLocalPath, 1, localStored);
        pszLocalDir = g_strdup(local.empty() ? "/" : local.c_str());
    }
    struct stat st;
    // A folder may have vanished since it was stored. It is replaced by $HOME, or "/" when that is
    // unset, so the dialog does not start from a missing path.
    if (stat(pszLocalDir, &st) != 0) {
        KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "Cannot access local directory: %s\n", pszLocalDir);
        g_free(pszLocalDir);
        const char* home = getenv("HOME");
        pszLocalDir = g_strdup(home ? home : "/");
        printf("Switching to $HOME %s\n", pszLocalDir);
    }
    // The manager opens directly with no remote folder, an absolute one, or a host that is already
    // known. "docs", for example, takes the request below unless the host is known.
    if (remote.empty() || remote[0] == '/' || dlgFileTransferHostKnown()) {
        dlgRunFileTransferDialog(MainWnd);
        return;
    }
    // A relative folder is resolved by the server first; its answer opens the manager.
    EngineNotify n;
    // Zeroing first gives the fields that are not set below a defined value.
    memset(&n, 0, sizeof n);
    n.type = GUI_TRANSFER_FILE;
    n.u.ftransfer.direction = 2;
    n.u.ftransfer.filetype = 1;
    n.u.ftransfer.action = 0;
    n.u.ftransfer.progress = 12;
    n.u.ftransfer.filesize = 0;
    n.u.ftransfer.desktop_fname = "";
    n.u.ftransfer.proxy_fname = "";
    n.u.ftransfer.datalen = 0;
    n.u.ftransfer.pdata = nullptr;
    mainWndNotify(&n);
    // If the request has left no transfer running, the active mark is taken back, so that it does
    // not outlast a request that came to nothing.
    if (!dlgFileTransferRunning()) dlgFileTransferClearActive();
}

// A missing item counts as off. The choice is saved before the request goes out, and the same 1 or
// 0 is used for both.
void on_Scale(GtkCheckMenuItem* item, gpointer) {
    const int on = item && gtk_check_menu_item_get_active(item) ? 1 : 0;
    SETTINGSread();
    SETTINGSsetInt("ScalingEnabled", on);
    SETTINGSsave();
    EngineNotify n;
    memset(&n, 0, sizeof n);
    n.type = GUI_SCALE_ROOT;
    n.u.handle = static_cast<uint32_t>(on);
    mainWndNotify(&n);
}

// Shows one panel at a time. The environment variable picks the page: unset gives built-in page 0,
// "debug" page 1, the name of a readable file that file's content, and anything else is taken as
// the page text itself.
void on_ShowPerfPanel(GtkMenuItem*, gpointer) {
    if (!dlgIsWebkitfunctionAvailable()) return;
    if (GtkWidget* w = dlgPerfPanelWindow()) {
        gtk_window_present(GTK_WINDOW(w));
        return;
    }
    const char* v = getenv(kPerfPageVariable);
    if (!v) {
        perfPage = dlgPerfPanelBuiltinPage(0);
    } else if (strcmp(v, "debug") == 0) {
        perfPage = dlgPerfPanelBuiltinPage(1);
    } else {
        gchar* text = nullptr;
        gsize len = 0;
        if (g_file_get_contents(v, &text, &len, nullptr)) {
            perfPage.assign(text, len);
            g_free(text);
        } else {
            perfPage = v;
        }
    }
    dlgStartHtml(perfPage.c_str());
}

void on_Suspend(GtkMenuItem*, gpointer) {
    // Holding the shared pointer keeps this generation of the configuration alive during the
    // lookup, even if a new one is published meanwhile.
    const GuiCfgTree cfg = mainWndConfig();
    // Only the session's master may suspend. A configuration without "SuspendResumeAllowed" counts
    // as allowing it, because the default is 1.
    if (!QORisMasterDesktop() || !CfgGetInt(cfg.get(), "SuspendResumeAllowed", 1)) return;
    bSysTrayIconAccept = 0;
    GtkWidget* dlg = dlgAskSuspendDescription(MainWnd);
    if (!dlg) return;
    showTransient(dlg);
}

void on_ShowLog(GtkMenuItem*, gpointer) {
    char* path = buildPath(2, homeDir(), kLocalLogName);
    if (!path) return;
    if (!szLogViewPath[0]) snprintf(szLogViewPath, sizeof szLogViewPath, "%s", path);
    bSysTrayIconAccept = 0;
    // A new download replaces one that runs; the server's chunks are written by the
    // signal pump, which skips writing when the file could not be opened.
    guiDownloadReset();
    // guiDownloadReset closes the old file and zeroes the sizes but leaves this flag alone; after
    // a print-spool download it would still mark the log as a spool file.
    bSpoolFile = 0;
    // Mode "w" empties an existing log at once, before the server has sent anything.
    fpProxyFile = fopen(path, "w");
    free(path);
    EngineNotify n;
    memset(&n, 0, sizeof n);
    n.type = GUI_LOG_FILE_READ;
    n.u.fileRead = {1, kServerLogName};
    mainWndNotify(&n);
}

void on_ViewNodeCertificate(GtkMenuItem*, gpointer) {
    // The certificate is taken under the connection's read lock; the viewer runs
    // after the lock is let go, since its nested main loop runs the signal pump,
    // which takes the lock again.
    X509* cert = nullptr;
    {
        PioPtr pio = pioGet();
        // The send function tells which kind of transport the connection uses. The provider
        // pointer may be cast to the TLS object only when it is SSLIOWrite; on another transport
        // cert stays null and the command ends quietly.
        if (pio && pio->sio._send == SSLIOWrite && pio->sio.provider) {
            tagSSLIO_OBJ* t = static_cast<tagSSLIO_OBJ*>(pio->sio.provider);
            // The get1 form returns a reference of its own, so the certificate outlives the
            // release of the connection and has to be freed at the end.
            if (SSL* ssl = t->m_ssl ? KSW_SSL_get_ssl(t->m_ssl) : nullptr) cert = SSL_get1_peer_certificate(ssl);
        }
        pioCleanupRelease(&pio);
    }
    if (!cert) return;
    bSysTrayIconAccept = 0;
    dlgRunCertificateViewDlg(MainWnd, cert, pszRemember_Host);
    // The viewer call returns only when the viewer is closed, so the tray icon is accepted again
    // right here.
    bSysTrayIconAccept = 1;
    X509_free(cert);
}

// Asks for the trace, greys the item and shows the trace manager, building it when there is none.
// Besides the menu, mainWndOnIsTracing calls this, with the main window as data; data that is not
// a widget just leaves the dialog without a parent.
void on_Trace(GtkMenuItem* item, gpointer data) {
    EngineNotify n;
    memset(&n, 0, sizeof n);
    n.type = GUI_TRACE_START;
    mainWndNotify(&n);
    if (item) gtk_widget_set_sensitive(GTK_WIDGET(item), FALSE);
    if (!TraceDlg) {
        GtkWidget* parent = data && GTK_IS_WIDGET(data) ? GTK_WIDGET(data) : nullptr;
        create_TraceDlg(parent, item ? GTK_WIDGET(item) : nullptr);
        // Connecting to a signal the dialog's type does not have would make GLib print a warning,
        // so its existence is asked first.
        if (g_signal_lookup("notify_dlg_destroyed", G_OBJECT_TYPE(TraceDlg)))
            g_signal_connect(TraceDlg, "notify_dlg_destroyed", G_CALLBACK(onTraceAnswer), nullptr);
    }
    showTransient(TraceDlg);
}

void on_SendCtrlAltDelete(GtkMenuItem*, gpointer) {
    PioPtr pio = pioGet();
    // The entry in the call record may be unset, and there may be no connection; either way
    // nothing is sent, and the release below still runs.
    if (pio && guiSessionCalls.qorSendControlAltDelete) guiSessionCalls.qorSendControlAltDelete(pio);
    pioCleanupRelease(&pio);
}

void on_About(GtkMenuItem*, gpointer) {
    bSysTrayIconAccept = 0;
    if (AboutDlg) {
        gtk_window_present(GTK_WINDOW(AboutDlg));
        return;
    }
    RunAboutDlg();
}

// Starts the trace as if the user had chosen the item. The item's sensitivity serves as the mark
// of a running trace: on_Trace greys it, so a repeated report does nothing. A value of 0 is
// ignored.
void mainWndOnIsTracing(int value) {
    GtkWidget* item = mainWndItem("itmTrace");
    if (value && item && gtk_widget_get_sensitive(item)) on_Trace(GTK_MENU_ITEM(item), MainWnd);
}

// The handler table of the menus (the order the items are connected in).
void mainWndConnectMenus(GtkWidget* window) {
    // The handler record is read here, once, so it must be filled before the menus are connected.
    // Without a quit handler the main window's "session_close" signal is emitted instead; the
    // window is looked up at click time because it may be gone by then.
    GCallback quit = mainWndHandlers.on_delete_mainwnd ? G_CALLBACK(mainWndHandlers.on_delete_mainwnd) : nullptr;
    if (!quit) quit = G_CALLBACK(+[](GtkMenuItem*, gpointer) {
        if (MainWnd) g_signal_emit_by_name(MainWnd, "session_close");
    });
    activateConnect(window, "itmQuit", quit, nullptr);
    activateConnect(window, "itmSuspend", G_CALLBACK(on_Suspend), &mainData);
    activateConnect(window, "mniShare", G_CALLBACK(on_Share), nullptr);
    activateConnect(window, "itmDashboard", G_CALLBACK(on_Dashboard), nullptr);
    activateConnect(window, "itmPrint", G_CALLBACK(on_FileTransPrint), nullptr);
    activateConnect(window, "itmShowLog", G_CALLBACK(on_ShowLog), nullptr);
    activateConnect(window, "itmViewNodeCertificate", G_CALLBACK(on_ViewNodeCertificate), nullptr);
    GdkDisplay* d = gdk_display_get_default();
    // The tray entry is connected only on an X11 display and when a handler is installed.
    if (d && GDK_IS_X11_DISPLAY(d) && mainWndHandlers.on_SysTrayIn)
        activateConnect(window, "itmSysTray", G_CALLBACK(mainWndHandlers.on_SysTrayIn), nullptr);
    activateConnect(window, "itmPerfPanel", G_CALLBACK(on_ShowPerfPanel), nullptr);
    // The window goes along as data and becomes the parent of the trace manager.
    activateConnect(window, "itmTrace", G_CALLBACK(on_Trace), window);
    activateConnect(window, "itmSendCtrlAltDelete", G_CALLBACK(on_SendCtrlAltDelete), &mainData);
    activateConnect(window, "itmScale", G_CALLBACK(on_Scale), window);
    // on_Help takes its topic from the signal data. The cast only satisfies gpointer; the literal
    // must not be written to.
    activateConnect(window, "itmHelp", G_CALLBACK(on_Help), const_cast<char*>("client-home-page"));
    activateConnect(window, "itmAbout", G_CALLBACK(on_About), nullptr);
}
