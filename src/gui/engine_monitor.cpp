#include "gui/engine_monitor.h"
#include "gui/title_macros.h"

#include <libintl.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "engine/cfg_lookup.h"
#include "engine/cmdline.h"
#include "engine/desktop.h"
#include "engine/client_log.h"
#include "engine/gui_calls.h"
#include "engine/msg_texts.h"
#include "engine/notify.h"
#include "engine/pio.h"
#include "engine/user_dirs.h"
#include "engine/user_settings.h"
#include "engine/xconfig.h"
#include "foundation/log.h"
#include "foundation/utils.h"
#include "gui/dialog_calls.h"
#include "gui/fs_toolbar.h"
#include "gui/gui_state.h"
#include "gui/main_wnd.h"
#include "gui/qor_object.h"
#include "gui/root_size.h"
#include "gui/session_events.h"
#include "gui/sharing_state.h"
#include "gui/system_tray.h"
#include "gui/watermark.h"
#include "gui/window_api.h"

namespace {

constexpr int kLastHandledCode = GUI_SESSION_STATUS;  // 121: codes above are released unhandled
constexpr const char* kWriteError = "Error writing File.";
constexpr const char* kServerLogName = "qorproxylog.txt";
constexpr const char* kLocalLogName = "qorlog.txt";

SaveChooserProc saveChooser = nullptr;
// Set by a record that ends the tick: the records behind it wait for the next tick.
bool tickEnded = false;
// A pass of the pump runs (GUI thread only).  A record's box may run a nested main
// loop in which the other of the two sources (heartbeat, wake-up) fires: that pass
// returns at once and the running pass goes on with the queue when the box returns,
// as it did when one source alone ran the pump.
bool passRunning = false;
// A wake-up idle is added and has not started its pass yet (any thread).
std::atomic<bool> wakePending{false};

const char* tr(const char* text) { return dgettext(QOR_TEXT_DOMAIN, text); }

void emit(const char* signal, EngineSignal s) { g_signal_emit_by_name(MainWnd, signal, s); }

// The modal error box over no parent with the default title.
void showWriteError() {
    if (engineGuiCalls.ShowMessage)
        engineGuiCalls.ShowMessage(nullptr, 1, 0, tr(kWriteError));
    else
        KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "%s\n", tr(kWriteError));
}

void sendFileRead(SignalType code, int flag, const char* name) {
    EngineNotify n;
    memset(&n, 0, sizeof n);
    n.type = code;
    n.u.fileRead = {flag, name};
    engine_notify(&n);
}

void sendCode(SignalType code) {
    EngineNotify n;
    memset(&n, 0, sizeof n);
    n.type = code;
    engine_notify(&n);
}

const char* homeDir() {
    const char* h = CONFIGgetUserHomeDir();
    if (h && *h) return h;
    h = getenv("HOME");
    return h ? h : "";
}

GtkWidget* mainItem(const char* key) {
    return MainWnd ? static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(MainWnd), key)) : nullptr;
}

// Writes a whole chunk and pushes it to the file, so that a full disk shows at the
// chunk that did not fit.
bool writeChunk(FILE* f, const uint8_t* data, size_t len) {
    return fwrite(data, 1, len, f) == len && fflush(f) == 0;
}

// The session title over the main window (built from the GUI's configuration), or an
// empty text when there is none.  The caller holds pioGet.
std::string buildTitle(PioPtr pio) {
    std::string title;
    if (engineGuiCalls.getDesktopTitle) {
        const GuiCfgTree cfg = guiCfgRoot();
        bstring b = engineGuiCalls.getDesktopTitle(pio, cfg.get());
        if (b) {
            if (b->data && b->slen > 0) title.assign(reinterpret_cast<const char*>(b->data), b->slen);
            bdestroy(b);
        }
    }
    if (MainWnd && GTK_IS_WINDOW(MainWnd)) gtk_window_set_title(GTK_WINDOW(MainWnd), title.c_str());
    return title;
}

// ---- GUI_FILE_NAME --------------------------------------------------------------------

char* runGtkSaveChooser(GtkWindow* parent, const char* title, const char* folder, const char* name) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* chooser = gtk_file_chooser_dialog_new(title, parent, GTK_FILE_CHOOSER_ACTION_SAVE, GTK_STOCK_CANCEL,
                                                     GTK_RESPONSE_CANCEL, GTK_STOCK_SAVE, GTK_RESPONSE_ACCEPT,
                                                     nullptr);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), name);
    char* path = nullptr;
    if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT)
        path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    gtk_widget_destroy(chooser);
    return path;
}

void onFileName(EngineSignal s) {
    if (guiIsParticipant()) return;
    const char* serverName = s->u.hostName ? s->u.hostName : "";
    GtkWindow* parent = MainWnd && GTK_IS_WINDOW(MainWnd) ? GTK_WINDOW(MainWnd) : nullptr;
    SaveChooserProc run = saveChooser ? saveChooser : runGtkSaveChooser;
    char* path = run(parent, tr("Save Trace File"), homeDir(), serverName);
    if (!path) return;
    // A new download replaces a running one.
    guiDownloadReset();
    fpProxyFile = fopen(path, "w");
    if (fpProxyFile) {
        dlgRunProgressDialog(path);
        sendFileRead(GUI_FILE_READ, 1, serverName);
    } else {
        showWriteError();
    }
    g_free(path);
}

// ---- Downloads ------------------------------------------------------------------------

uint64_t le(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; i--) v = (v << 8) | p[i];
    return v;
}

// One step of the trace-file download.
void onTraceFileRead(EngineSignal s) {
    int flag = 0;
    const uint8_t* data = s->u.data.value;
    const size_t len = data ? s->u.data.len : 0;
    if (fpProxyFile) {
        bool end = false, failed = false;
        int result = 1;
        if (len == 0) {
            end = true;
        } else if (szProxyFile == 0 && len == 8) {
            szProxyFile = le(data, 8);
            flag = 1;
        } else {
            const bool written = writeChunk(fpProxyFile, data, len);
            szProxyFileReceived += len;
            if (!written || szProxyFileReceived == szProxyFile) {
                failed = !written;
                if (failed) showWriteError();
                end = true;
            } else if (dlgFileTransferProgress(szProxyFile, szProxyFileReceived) == 0) {
                end = true;
                result = 0;
            } else {
                flag = 1;
            }
        }
        if (end) {
            if (!guiDownloadReset() && result == 1 && !failed) showWriteError();
            dlgCloseProgressDialog(result);
        }
    }
    sendFileRead(GUI_FILE_READ, flag, "");
}

// One step of the server-log view.
void onLogFileRead(EngineSignal s) {
    int flag = 0;
    const uint8_t* data = s->u.data.value;
    const size_t len = data ? s->u.data.len : 0;
    if (fpProxyFile) {
        if (len == 0) {
            guiDownloadReset();
        } else if (szProxyFile == 0 && len == 4) {
            szProxyFile = le(data, 4);
            flag = 1;
        } else {
            const bool written = writeChunk(fpProxyFile, data, len);
            szProxyFileReceived += len;
            if (!written || szProxyFileReceived == szProxyFile) {
                if (!written) showWriteError();
                if (!guiDownloadReset() && written) showWriteError();
                char* local = buildPath(2, homeDir(), kLocalLogName);
                dlgRunLocalFileEditor(local);
                free(local);
            } else {
                flag = 1;
            }
        }
    }
    sendFileRead(GUI_LOG_FILE_READ, flag, kServerLogName);
}

// ---- Messages ---------------------------------------------------------------------------

void onMessage(EngineSignal s) {
    const int code = s->u.msg.code, severity = s->u.msg.severity;
    if (guiIsParticipant()) {
        printf("Slave: code = %d severity = %d\n", code, severity);
        fflush(stdout);
    }
    if ((severity >= 2 && severity <= 5) || (severity == 0 && code == 246)) emit("popup_message", s);
}

// ---- Printing, adaptor, negotiation ------------------------------------------------------

void onUnsecuredDesktop() {
    bUnsecuredDesktop = 1;
    if (GtkWidget* item = mainItem("itmPrint")) gtk_widget_set_sensitive(item, FALSE);
    if (tray_print) gtk_widget_set_sensitive(tray_print, FALSE);
    fsToolbarOnUnsecuredDesktop();
}

void onReset() {
    if (engineGuiCalls.initialUpdate) engineGuiCalls.initialUpdate(1);
    dlgCleanUp();
    fsToolbarOnReset();
}

void onAdaptor(EngineSignal s) {
    if (engineGuiCalls.initialUpdate) engineGuiCalls.initialUpdate(2);
    const XconfigRef cfg = XCONFIGget();
    if (!cfg->m_bFullScreen && (bForceSingleWindowMode || !cfg->m_bMultipleWindowMode)) {
        EngineNotify n;
        memset(&n, 0, sizeof n);
        n.type = GUI_ADAPTOR_READY;
        if (cfg->m_bSaveGeometry || CONNmngrAutoReconnectAttempted()) {
            SETTINGSread();
            const cJSON* a = SETTINGSgetItem("ADAPTOR");
            int width = CfgGetInt(a, "Width", 0), height = CfgGetInt(a, "Height", 0);
            int x = CfgGetInt(a, "X", 0), y = CfgGetInt(a, "Y", 0);
            const int border = CfgGetInt(a, "State", 0);
            int W = 0, H = 0;
            if (GdkWindow* root = gdk_get_default_root_window()) {
                W = gdk_window_get_width(root);
                H = gdk_window_get_height(root);
            }
            // Keep at least 10 pixels of the window on the screen.
            if (!(10 - W <= x && x < W - 9)) x = 0;
            if (!(10 - H <= y && y < H - 9)) y = 0;
            n.u.geometry = {(width == 0 || height == 0) ? 0 : 1, x, y, width, height, border};
        } else {
            n.u.geometry = {0, 0, 0, static_cast<int>(s->u.adaptor.width), static_cast<int>(s->u.adaptor.height), 0};
        }
        engine_notify(&n);
    }
    if (s->u.adaptor.scaling == 0) {
        if (GtkWidget* item = mainItem("itmScale")) {
            gtk_widget_set_sensitive(item, FALSE);
            if (GTK_IS_CHECK_MENU_ITEM(item)) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), FALSE);
        }
    }
}

bool traceWanted() {
    const GuiCfgTree cfg = guiCfgRoot();
    return CfgGetInt(cfg.get(), "Trace", 1) != 0;
}

void onNegotiated() {
    if (!guiIsParticipant() && traceWanted()) sendCode(GUI_IS_TRACING);
}

void onUpdateConfig(EngineSignal s) {
    cJSON* doc = s->u.config.json;
    s->u.config.json = nullptr;  // kept as the GUI's copy, not freed with the record
    guiCfgRootSet(doc);
    // The scale-mode decision the engine took when it raised the record.
    if (s->u.config.switchScaleMode && engineGuiCalls.SwitchScaleMode)
        engineGuiCalls.SwitchScaleMode(s->u.config.scaleMode);

    const GuiCfgTree cfg = guiCfgRoot();
    PioPtr pio = pioGet();
    const GuiOwnerUpdate owner = guiSessionOwnerUpdate(CfgGetString(cfg.get(), "OwnerID", ""));
    pioCleanupRelease(&pio);
    // What the owner change asks for is done after the lock is released: the lock is
    // not recursive, and engine_notify takes it itself.
    if (owner.changed) {
        if (owner.slave)
            dlgDestroyTraceManager();
        else if (traceWanted())
            sendCode(GUI_IS_TRACING);
    }
    if (engineGuiCalls.initialUpdate) engineGuiCalls.initialUpdate(1);
    updateSettings();
}

// ---- Host names ---------------------------------------------------------------------------

void onProxyHostname(EngineSignal s) {
    guiSetProxyHostname(s->u.hostName);
    PioPtr pio = pioGet();
    buildTitle(pio);
    setFsToolbarTitle(pio, guiCfgRoot().get());
    pioCleanupRelease(&pio);
}

// The name up to its first '.'.
std::string shortName(const std::string& name) { return name.substr(0, name.find('.')); }

void onTargetHostInfo(EngineSignal s) {
    const char* text = s->u.hostName ? s->u.hostName : "";
    guiSetTargetHost(text, nullptr);
    KpzUtilLogWriteTyped(KPZ_LOG_TRACE, "pszTargetHostName = %s, pszTargetHostIP = %s\n", guiTargetHostName().c_str(),
                         guiTargetHostIP().c_str());
    const char* nl = strchr(text, '\n');
    if (!nl) return;
    const std::string name(text, nl - text);
    guiSetTargetHost(name.c_str(), nl + 1);
    const std::string proxy = shortName(guiProxyHostname()), target = shortName(name);
    if (proxy.size() != target.size() || strncasecmp(proxy.c_str(), target.c_str(), proxy.size()) != 0)
        bWinSignOut = 0;

    PioPtr pio = pioGet();
    const std::string title = buildTitle(pio);
    setFsToolbarTitle(pio, guiCfgRoot().get());
    pioCleanupRelease(&pio);
    // The title for the host window of the proxy build, sent after the lock is let go.
    EngineNotify n;
    memset(&n, 0, sizeof n);
    n.type = GUI_SET_TITLE;
    n.u.setTitle = {0, title.c_str()};
    engine_notify(&n);
    // The sharing marks of the titles.
    CheckSetInControlAndPausedTitle();
}

// ---- Window management ---------------------------------------------------------------

uint64_t wid(uint32_t id) { return id; }
uint64_t wid(int32_t id) { return static_cast<uint32_t>(id); }

// GUI_SET_FULLSCREEN: while a session resumes, the window takes back the state it had
// before the connection was lost; otherwise the wanted state is applied when this
// client owns the session or its full-screen size is the master's.
void onSetFullScreen(EngineSignal s) {
    const uint64_t w = wid(s->u.style.window);
    const int current = qorgtkIsFullScreen(w) ? 1 : 0;
    if (bSessionResuming) {
        if (current != (bInFullScreen ? 1 : 0)) qorgtkToggleFullScreen(w);
        return;
    }
    const tagRootSize rs = qorgtkGetRootSize();
    if (QORisMasterDesktop() || (rs.widthFullScreen == rs.widthMaster && rs.heightFullScreen == rs.heightMaster)) {
        const int wanted = s->u.style.style ? 1 : 0;
        if (wanted != current) qorgtkToggleFullScreen(w);
    }
}

void onSetScaleMode(EngineSignal s) {
    if (fShareStatus.load() != 0)
        SwitchScaleMode(scaling_mode.load() == 1 ? 1 : 0);
    else
        qorgtkSetWindowScaleMode(wid(s->u.style.window), static_cast<int>(s->u.style.style));
}

// Records whose handling may open a blocking box or the save chooser: a nested main
// loop inside this timeout's own callback would keep GLib from dispatching the pump
// again until the user closes it, and no window would be painted meanwhile.
bool mayOpenBlockingBox(EngineSignal s) {
    // Read as a plain number: a record may carry a value outside the list of codes.
    int32_t code;
    static_assert(sizeof code == sizeof s->type);
    memcpy(&code, &s->type, sizeof code);
    return code == GUI_MSG || code == GUI_FILE_NAME;
}

// Carries out such a record from an idle of its own: the pump goes on draining while
// the box it opens runs its loop.
gboolean dispatchAtIdle(gpointer record) {
    engineMonitorDispatch(static_cast<EngineSignal>(record));
    return G_SOURCE_REMOVE;
}

// The wake-up is one source made once on the GUI thread and kept: a raising thread
// only sets the flag and wakes the context, so nothing is allocated on one thread and
// freed on the other (GLib's own locks order that, but they are invisible to the race
// checkers of the threaded tests).
GSource* wakeSource = nullptr;          // GUI thread
GMainContext* wakeContext = nullptr;    // set before the hook is installed

gboolean wakePrepare(GSource*, gint* timeout) {
    *timeout = -1;
    return wakePending.load(std::memory_order_seq_cst);
}

gboolean wakeCheck(GSource*) { return wakePending.load(std::memory_order_seq_cst); }

gboolean wakeDispatch(GSource*, GSourceFunc, gpointer) {
    // Cleared before the pass takes the first record: a record queued onto the queue
    // this pass empties then wakes the context again, and none is lost.  (The queue's
    // lock orders this store before the engine's next put.)
    wakePending.store(false, std::memory_order_seq_cst);
    engine_monitor(nullptr);
    return G_SOURCE_CONTINUE;
}

GSourceFuncs wakeFuncs = {wakePrepare, wakeCheck, wakeDispatch, nullptr, nullptr, nullptr};

// The hook of the engine's queue: called on the raising thread.
void wakeFromEngine() {
    if (wakePending.exchange(true, std::memory_order_seq_cst)) return;
    g_main_context_wakeup(wakeContext);
}

}  // namespace

void engineMonitorInstallWakeup() {
    if (!wakeSource) {
        wakeContext = g_main_context_default();
        wakeSource = g_source_new(&wakeFuncs, sizeof(GSource));
        g_source_set_priority(wakeSource, G_PRIORITY_DEFAULT);
        g_source_attach(wakeSource, wakeContext);
    }
    engineSignalSetWakeHook(wakeFromEngine);
}

void engineMonitorRemoveWakeup() {
    engineSignalSetWakeHook(nullptr);
    if (wakeSource) {
        g_source_destroy(wakeSource);
        g_source_unref(wakeSource);
        wakeSource = nullptr;
    }
    wakePending.store(false, std::memory_order_seq_cst);
}

void engineMonitorSetSaveChooser(SaveChooserProc proc) { saveChooser = proc; }

namespace {

// The codes about the session's windows and pointer, which qorcx's host display side
// presents itself: its pump frees them without effect.
bool hostDisplayShowsIt(SignalType t) {
    switch (t) {
    case GUI_SHOW_POINTER:
    case GUI_MOVE_SOFTWARE_CURSOR:
    case GUI_SET_FULLSCREEN:
    case GUI_SETFOCUS:
    case GUI_MINIMIZE_WINDOW:
    case GUI_SET_CONTENT_RESIZE_INCREMENTS:
    case GUI_UPDATE_WATERMARK: return true;
    default: return (t >= GUI_SET_WINDOW_IMAGE && t <= GUI_MOVE_WINDOW_BELOW) ||
                    (t >= GUI_SET_WINDOW_SCALE_MODE && t <= GUI_SET_MIN_CONTENT_SIZE);
    }
}

}  // namespace

void engineMonitorDispatch(EngineSignal s) {
    if (!s) return;
    // The code as stored: a record may carry any value, also one outside the list of
    // codes, which is read as a plain number.
    int32_t code;
    static_assert(sizeof code == sizeof s->type);
    memcpy(&code, &s->type, sizeof code);
    if (code < 0 || code > kLastHandledCode) {
        // Released unhandled; no record above the last handled code carries anything
        // allocated apart.
        free(s);
        return;
    }
    if (!MainWnd) {
        engineSignalFree(s);
        return;
    }
    if (guiProxyBuild && hostDisplayShowsIt(s->type)) {
        engineSignalFree(s);
        return;
    }
    // What the abort asked of the toolbar from another thread is done before the quit.
    if (s->type == GUI_QUIT) fsToolbarRunPending();
    switch (s->type) {
    case GUI_QUIT: emit("gui_quit", s); break;
    case GUI_XDMCP: g_signal_emit_by_name(MainWnd, "show_xdmcp", s->u.hostName); break;
    case GUI_CLOSE_SESSION: g_signal_emit_by_name(MainWnd, "session_close"); break;
    case GUI_TOKEN: emit("gui_token", s); break;
    case GUI_TOKEN_OWNER: emit("gui_token_owner", s); break;  // a handler keeps the name by taking it
    case GUI_SHARING_STATUS: emit("gui_sharing_status", s); break;
    case GUI_MSG: onMessage(s); break;
    case GUI_PRINT_FILES: dlgNotifyPrintFilesAvailable(); break;
    case GUI_FILE_NAME: onFileName(s); break;
    case GUI_LOG_FILE_READ: onLogFileRead(s); break;
    case GUI_FILE_READ:
        if (bSpoolFile)
            dlgSpoolFileRead(s->u.data.value, s->u.data.len);
        else
            onTraceFileRead(s);
        break;
    case GUI_TRANSFER_FILE: dlgProcessProxyFTreply(s->u.data.value, s->u.data.len); break;
    case GUI_GET_REMOTE_LIST: dlgPopulateTransferFilesList(s->u.data.value, s->u.data.len); break;
    case GUI_FT_STATUS_REPORT: dlgFtStatusReport(s->u.data.value, s->u.data.len); break;
    case GUI_UNSECURED_DESKTOP: onUnsecuredDesktop(); break;
    case GUI_PRINT_LIST: dlgPopulatePrintFilesList(s->u.data.value, s->u.data.len); break;
    case GUI_PRINT_NEXT: dlgGetNextFile(s->u.code); break;
    case GUI_RESET: onReset(); break;
    case GUI_PROMPT: dlgRunStartupPrompt(MainWnd, s->u.prompt.buf, s->u.prompt.buflen); break;
    case GUI_SESSION: emit("session_confirm", s); break;
    case GUI_SHADOW_CONFIRM: emit("join_shadow_confirm", s); break;
    case GUI_SHARE_CONFIRM: emit("join_shared_confirm", s); break;
    case GUI_ADAPTOR: onAdaptor(s); break;
    case GUI_FORCE_SINGLE: bForceSingleWindowMode = s->u.code; break;
    case GUI_NEGOTIATED: onNegotiated(); break;
    case GUI_IS_TRACING: mainWndOnIsTracing(s->u.code); break;
    case GUI_UPDATE_CONFIG: onUpdateConfig(s); break;
    case GUI_SWM_STATE: dlgSetFileAndPrintManagerHidden(s->u.code); break;
    case GUI_FSTOOLBAR:
        if (!fsToolbarDispatch(s->u.code)) tickEnded = true;
        break;
    case GUI_PROMPT_DIALOG: emit("killwindow_confirm", s); break;
    case GUI_SHOW_POINTER:
        qorgtkShowPointer(s->u.cursor.number, s->u.cursor.data);
        s->u.cursor.data = nullptr;  // freed there
        break;
    case GUI_MOVE_SOFTWARE_CURSOR: moveSoftCurs(s->u.warp.x, s->u.warp.y); break;
    case GUI_SET_WINDOW_IMAGE: qorgtkUpdateWindow(wid(s->u.image.window), s->u.image.image); break;
    case GUI_CREATE_WINDOW: {
        const auto& g = s->u.geometry;
        qorgtkCreateWindow(wid(g.code), g.x, g.y, g.width, g.height, g.bw);
        break;
    }
    case GUI_DESTROY_WINDOW: qorgtkDestroyWindow(wid(s->u.window)); break;
    case GUI_MAP_WINDOW: qorgtkShowWindow(wid(s->u.window), 1); break;
    case GUI_UNMAP_WINDOW: qorgtkShowWindow(wid(s->u.window), 0); break;
    case GUI_SET_WINDOW_STYLE: qorgtkSetWindowStyle(wid(s->u.style.window), static_cast<int>(s->u.style.style)); break;
    case GUI_SET_WINDOW_STYLE_MASK:
        qorgtkSetWindowStyleMask(wid(s->u.style.window), static_cast<int>(s->u.style.style));
        break;
    case GUI_SET_WINDOW_TITLE: qorgtkSetWindowTitle(wid(s->u.title.window), s->u.title.title); break;
    case GUI_MOVE_WINDOW: {
        const auto& g = s->u.geometry;
        qorgtkMoveWindow(wid(g.code), g.x, g.y, g.width, g.height);
        break;
    }
    case GUI_MOVE_WINDOW_TO_TOP: qorgtkMoveWindowToTop(wid(s->u.window)); break;
    case GUI_MOVE_WINDOW_TO_BOTTOM: qorgtkMoveWindowToBottom(wid(s->u.window)); break;
    case GUI_MOVE_WINDOW_ABOVE: qorgtkMoveWindowAboveOtherWindow(wid(s->u.addchild.parent), wid(s->u.addchild.child)); break;
    case GUI_MOVE_WINDOW_BELOW: qorgtkMoveWindowBelowOtherWindow(wid(s->u.addchild.parent), wid(s->u.addchild.child)); break;
    case GUI_SET_FULLSCREEN: onSetFullScreen(s); break;
    case GUI_SET_WINDOW_SCALE_MODE: onSetScaleMode(s); break;
    case GUI_ADD_CHILD_WINDOW: qorgtkAddChildWindow(wid(s->u.addchild.parent), wid(s->u.addchild.child)); break;
    case GUI_REMOVE_CHILD_WINDOW: qorgtkRemoveChildWindow(wid(s->u.addchild.parent), wid(s->u.addchild.child)); break;
    case GUI_SET_MAX_CONTENT_SIZE:
        qorgtkSetMaxContentSize(wid(s->u.geometry.code), s->u.geometry.width, s->u.geometry.height);
        break;
    case GUI_SET_MIN_CONTENT_SIZE:
        qorgtkSetMinContentSize(wid(s->u.geometry.code), s->u.geometry.width, s->u.geometry.height);
        break;
    case GUI_SETFOCUS: qorgtkSetFocusToWindow(wid(s->u.window)); break;
    case GUI_MINIMIZE_WINDOW: qorgtkMinimizeWindow(wid(s->u.window)); break;
    case GUI_SET_CONTENT_RESIZE_INCREMENTS:
        qorgtkSetContentResizeIncrements(wid(s->u.geometry.code), s->u.geometry.width, s->u.geometry.height);
        break;
    case GUI_CANCEL_TERMINATE:
        bLastWindowTerminated = 1;
        g_signal_emit_by_name(MainWnd, "session_close");
        break;
    case GUI_PROXY_HOSTNAME: onProxyHostname(s); break;
    case GUI_TARGET_HOST_INFO: onTargetHostInfo(s); break;
    case GUI_NETWORK_STATUS: emit("network_status", s); break;
    case GUI_CONFIRM_IDLE: doConfirmationDialog(); break;
    case GUI_UPDATE_WATERMARK: UpdateWatermarkText(); break;
    case GUI_SESSION_STATUS: emit("session_status", s); break;
    default: break;  // requests of the GUI to the engine, and signals the pump ignores
    }
    engineSignalFree(s);
}

gboolean engine_monitor(gpointer) {
    if (passRunning) return TRUE;
    passRunning = true;
    // The registry and the monitor snapshot the engine's root sizes are computed from,
    // and the window changes of a scale-mode switch the engine thread made; qorcx has
    // neither (its session windows are the host display's).
    if (!guiProxyBuild) {
        InitQORObject();
        qorgtkApplyPendingScaleMode();
    }
    // While the main window does not exist the records stay queued.
    while (MainWnd) {
        EngineSignal s = engine2gui_signal();
        if (!s) break;
        if (mayOpenBlockingBox(s)) {
            g_idle_add(dispatchAtIdle, s);
            continue;
        }
        engineMonitorDispatch(s);
        if (tickEnded) {
            tickEnded = false;
            break;
        }
    }
    passRunning = false;
    return TRUE;
}
