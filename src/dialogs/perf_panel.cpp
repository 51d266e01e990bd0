/*
 * Shows a performance page in a WebKit view inside a GTK window of its own, with WebKitGTK opened
 * through dlopen. IsWebkitfunctionAvailable must have filled the function table before the view is
 * made; starthtml then builds the window and loads the page. From there the page posts
 * comma-separated text that ends in onMessage, and the client answers by running scripts in the
 * page. The widget pointers are shared state: destroyWinCb clears them, so a null win means that
 * the panel is closed. Saved window options wait in a timer until the page has asked for its first
 * status.
 */
#include "dialogs/perf_panel.h"

#include <dlfcn.h>
#include <libintl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/msg_texts.h"
#include "engine/notify.h"
#include "engine/user_settings.h"
#include "foundation/log.h"
#include "foundation/perf_data.h"
#include "gui/gtk_helpers.h"
#include "gui/main_wnd.h"
#include "gui/perf_page_script.h"
#include "gui/session_events.h"

namespace {

// The library's types, seen only through pointers.
struct WebView;
struct JsResult;
struct JsValue;
struct ContentManager;

using FnWebViewNew = GtkWidget* (*)();
using FnWebViewGetType = GType (*)();
using FnLoadHtml = void (*)(WebView*, const char* content, const char* baseUri);
using FnLoadUri = void (*)(WebView*, const char* uri);
using FnResultGetJsValue = JsValue* (*)(JsResult*);
using FnValueToString = char* (*)(JsValue*);
using FnGetContentManager = ContentManager* (*)(WebView*);
using FnRegisterHandler = gboolean (*)(ContentManager*, const char* name);
using FnRunJavascript = void (*)(WebView*, const char* script, GCancellable*, GAsyncReadyCallback, gpointer);

// Filled in one go, after every symbol was found, so no caller meets a half-filled table; until
// then the pointers are null.
struct WebkitCalls {
    FnWebViewNew webViewNew;
    FnWebViewGetType webViewGetType;
    FnLoadHtml loadHtml;
    FnLoadUri loadUri;
    FnResultGetJsValue resultGetJsValue;
    FnValueToString valueToString;
    FnGetContentManager getContentManager;
    FnRegisterHandler registerHandler;
    FnRunJavascript runJavascript;
} wk{};

// The functions in the order they are resolved, each with the text logged when it is
// missing.
const struct {
    const char* symbol;
    const char* missing;
} kFunctions[] = {
    {"webkit_web_view_new", "Function webkit_web_view_new is not found.\n"},
    {"webkit_web_view_get_type", "Function webkit_web_view_get_type is not found.\n"},
    {"webkit_web_view_load_html", "Function webkit_web_view_load_html is not found.\n"},
    {"webkit_web_view_load_uri", "Function webkit_web_view_load_uri is not found.\n"},
    {"webkit_javascript_result_get_js_value", "Function webkit_javascript_result_get_js is not found.\n"},
    {"jsc_value_to_string", "Function jsc_value_to_string is not found.\n"},
    {"webkit_web_view_get_user_content_manager", "Function webkit_web_view_get_user_content_manager is not found.\n"},
    {"webkit_user_content_manager_register_script_message_handler",
     "Function webkit_user_content_manager_register_script_message_handler is not found.\n"},
    {"webkit_web_view_run_javascript", "Function webkit_web_view_run_javascript is not found.\n"},
};

void* handle = nullptr;  // the library, never unloaded
int bIsWebkit = 0;
bool probed = false;

GtkWidget* win = nullptr;
GtkWidget* webkit = nullptr;
GtkWidget* header = nullptr;
GtkWidget* toggleview_btn = nullptr;
GtkWidget* toggletransparency_btn = nullptr;
GtkWidget* pin_btn = nullptr;
// Live state of the three toggles. The click handlers flip these values instead of reading the
// button, so they must start at 0 together with freshly made, unpressed buttons.
int bRealtimeview = 0, bTransparency = 0, bPin = 0;
// The saved options as read when the window opened; initdialog replays them as clicks.
int jcfg_bRealtimeview = 0, jcfg_bTransparency = 0, jcfg_bPin = 0;
// True from the opening of the window until the page's first RequestStatus, which shows that the
// page's script is running and can take calls.
bool firstRequestFromHTML = false;
guint id_initdialog_timer = 0;

constexpr guint kInitDialogMs = 200;

const char* tr(const char* text) { return dgettext(QOR_TEXT_DOMAIN, text); }

WebView* view() { return reinterpret_cast<WebView*>(webkit); }

std::string trim(const std::string& s) {
    const char* ws = " \t\r\n\v\f";
    const size_t a = s.find_first_not_of(ws);
    if (a == std::string::npos) return std::string();
    return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

// A base-10 integer field; 0 when it is not a number.
int intField(const std::string& s) { return static_cast<int>(strtol(trim(s).c_str(), nullptr, 10)); }

// Calls the page with a function name and a JSON text. Does nothing while the panel is closed, so
// callers need not check for that.
void update(const char* func, const char* json) {
    if (!webkit || !json) return;
    gchar* script = perfPageScript(func, json, strlen(json));
    wk.runJavascript(view(), script, nullptr, nullptr, nullptr);
    g_free(script);
}

void setOpacity(double value) {
    if (win) gtk_widget_set_opacity(win, value);
}

void saveInt(const char* key, int value) {
    SETTINGSread();
    SETTINGSsetInt(key, value);
    SETTINGSsave();
}

// Sends one value to the engine. Any type other than GUI_SET_EXPERIENCE is stored as a bandwidth,
// so a new type needs a branch of its own.
void notifyValue(SignalType type, int value) {
    EngineNotify n;
    memset(&n, 0, sizeof n);
    n.type = type;
    if (type == GUI_SET_EXPERIENCE)
        n.u.setexperience.experience = value;
    else
        n.u.setbandwidth.bandwidth = value;
    engine_notify(&n);
}

// Answers one RequestStatus. The first one also clears the flag that initdialog waits for and
// sends the settings ahead of the status. A null script, when no status text could be made, leaves
// the page without an answer until it asks again a second later.
void replyStatus() {
    gchar* script = perfPanelStatusScript();
    if (firstRequestFromHTML) {
        firstRequestFromHTML = false;
        updateSettings();
    }
    if (script && webkit) wk.runJavascript(view(), script, nullptr, nullptr, nullptr);
    g_free(script);
}

// Gives the whole panel window, its header bar and frame included, the size: what
// the window's own decorations take is left out of the size asked of GTK.
void resizePanel(int width, int height) {
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(win), &w, &h);
    int dw = 0, dh = 0;
    // Example: a GDK window 1000 wide whose GTK size is 948 gives dw = 52, so a wanted width of
    // 955 is requested as 903. Without a GDK window the differences stay 0, and the lower bound of
    // 1 keeps the request valid for GTK.
    if (GdkWindow* gw = gtk_widget_get_window(win)) {
        dw = std::max(0, gdk_window_get_width(gw) - w);
        dh = std::max(0, gdk_window_get_height(gw) - h);
    }
    gtk_window_resize(GTK_WINDOW(win), std::max(1, width - dw), std::max(1, height - dh));
}

// Splits at commas and keeps empty fields: "setWindowSize,380,250" gives three, "a,,b" gives "a",
// "" and "b". An empty text still gives one empty field, so the caller may read f[0] unchecked.
std::vector<std::string> splitFields(const char* msg) {
    std::vector<std::string> out;
    const char* start = msg;
    for (const char* p = msg;; p++) {
        if (*p == ',' || !*p) {
            out.emplace_back(start, static_cast<size_t>(p - start));
            if (!*p) break;
            start = p + 1;
        }
    }
    return out;
}

// Dispatches one message of the page. Names are compared without regard to case; an unknown name,
// or one with too few fields, is ignored silently.
void onMessage(const char* msg) {
    const std::vector<std::string> f = splitFields(msg);
    const std::string name = trim(f[0]);
    if (g_ascii_strcasecmp(name.c_str(), "RequestStatus") == 0) {
        replyStatus();
    } else if (g_ascii_strcasecmp(name.c_str(), "setWindowSize") == 0 && f.size() >= 3) {
        const int w = intField(f[1]), h = intField(f[2]);
        // The page asks for the same sizes whatever frame surrounds it, and the correction depends
        // on the view: the compact request 380,250 becomes 380 by 230, the full request 930,910
        // becomes 955 by 940.
        if (bRealtimeview)
            resizePanel(w, h - 20);
        else
            resizePanel(w + 25, h + 30);
        // A click on a header button moves the focus away from the page, whose keydown listener
        // needs it for the typed words.
        if (webkit) gtk_widget_grab_focus(webkit);
    } else if (g_ascii_strcasecmp(name.c_str(), "setExperience") == 0 && f.size() >= 2) {
        notifyValue(GUI_SET_EXPERIENCE, intField(f[1]));
    } else if (g_ascii_strcasecmp(name.c_str(), "setBandwidth") == 0 && f.size() >= 2) {
        // The engine takes tenths of a Mbit/s: the page's "2.5" is sent as 25. Infinity and NaN,
        // which strtod accepts as text, would have no defined conversion to int and become 0.
        const double mbps = strtod(trim(f[1]).c_str(), nullptr);
        notifyValue(GUI_SET_BANDWIDTH, std::isfinite(mbps) ? static_cast<int>(mbps * 10) : 0);
    }
}

void handle_script_message(ContentManager*, JsResult* result, gpointer) {
    // The JavaScript value still belongs to the result and is not released here; the text made
    // from it is a new allocation, freed below.
    JsValue* value = result ? wk.resultGetJsValue(result) : nullptr;
    char* text = value ? wk.valueToString(value) : nullptr;
    if (!text) {
        g_print("Javascript error");
        return;
    }
    // A message can still arrive once the window is gone, and resizePanel uses win without a
    // check.
    if (win) onMessage(text);
    g_free(text);
}

void load_handler(WebView*, int event, gpointer) {
    static const char* const names[] = {"WEBKIT_LOAD_STARTED\n", "WEBKIT_LOAD_REDIRECTED\n", "WEBKIT_LOAD_COMMITTED\n",
                                        "WEBKIT_LOAD_FINISHEDD\n"};
    if (event >= 0 && event < 4) g_print("%s", names[event]);
    // Event 3 is the end of loading. The page's post function prefers window.vue2host once it
    // exists and otherwise uses the message handler directly, so messages posted during loading
    // arrive too.
    if (event == 3 && webkit)
        wk.runJavascript(view(), "window.vue2host = arg => { window.webkit.messageHandlers.interOp.postMessage(arg) }",
                         nullptr, nullptr, nullptr);
}

// No context menu over the page.
gboolean view_context_menu(GtkWidget*, gpointer, GdkEvent*, gpointer, gpointer) { return TRUE; }

void closeWebCb(GtkWidget*, gpointer) {
    if (win) gtk_widget_destroy(win);
}

// Runs however the window goes, by its close button or by the page's own close. The child widgets
// die with the window, so their pointers are cleared along with win, and a pending timer is
// removed because initdialog would otherwise work on a panel that is gone.
void destroyWinCb(GtkWidget* w, gpointer) {
    if (w != win) return;
    win = nullptr;
    webkit = nullptr;
    header = toggleview_btn = toggletransparency_btn = pin_btn = nullptr;
    if (id_initdialog_timer) g_source_remove(id_initdialog_timer);
    id_initdialog_timer = 0;
}

void toggle_view(GtkToggleButton*, gpointer) {
    // Flipped before the page is told: the page answers updateMode with a setWindowSize message,
    // and onMessage picks the size correction by this value.
    bRealtimeview = !bRealtimeview;
    if (bRealtimeview) {
        update("updateMode", "{ \"mode\" : \"compact\" }");
        SETTINGSread();
        SETTINGSsetInt("Realtimeview", 1);
        gtk_widget_set_tooltip_text(toggleview_btn, tr("History view"));
        gtk_widget_set_sensitive(toggletransparency_btn, TRUE);
        // Transparency takes effect in the compact view alone. In the full view bTransparency is
        // kept but the opacity is 1.0, so returning to the compact view brings 0.5 back.
        if (bTransparency) setOpacity(0.5);
    } else {
        update("updateMode", "{ \"mode\" : \"full\" }");
        SETTINGSread();
        SETTINGSsetInt("Realtimeview", 0);
        gtk_widget_set_tooltip_text(toggleview_btn, tr("Compact view"));
        gtk_widget_set_sensitive(toggletransparency_btn, FALSE);
        setOpacity(1.0);
    }
    SETTINGSsave();
}

// Outside the compact view this records and saves the choice without a visible change; toggle_view
// applies it on the next switch.
void toggle_transparency(GtkToggleButton*, gpointer) {
    bTransparency = !bTransparency;
    if (bTransparency) {
        gtk_widget_set_tooltip_text(toggletransparency_btn, tr("Disable transparent window"));
        setOpacity(bRealtimeview ? 0.5 : 1.0);
    } else {
        gtk_widget_set_tooltip_text(toggletransparency_btn, tr("Enable transparent window"));
        setOpacity(1.0);
    }
    saveInt("Transparency", bTransparency);
}

void toggle_pin(GtkToggleButton*, gpointer) {
    bPin = !bPin;
    gtk_widget_set_tooltip_text(pin_btn, bPin ? tr("Unpin from foreground") : tr("Pin to foreground"));
    GdkWindow* gw = win ? gtk_widget_get_window(win) : nullptr;
    // Keep-above needs the window's own GDK window, alive.
    if (gw && !gdk_window_is_destroyed(gw)) GDKwindowSetKeepAbove(gw, bPin);
    saveInt("Pin", bPin);
}

// Applies the saved window options once the page has asked for its first status.
gboolean initdialog(gpointer) {
    if (id_initdialog_timer == 0) return G_SOURCE_REMOVE;
    // Cleared first, since GLib drops this source when the function returns; destroyWinCb must not
    // try to remove it a second time.
    id_initdialog_timer = 0;
    if (!win) return G_SOURCE_REMOVE;
    // The page is not ready yet, so a new timer is started and this one ends. Sent too early, the
    // updateMode call would find no function in the page to receive it.
    if (firstRequestFromHTML) {
        id_initdialog_timer = g_timeout_add(kInitDialogMs, initdialog, nullptr);
        return G_SOURCE_REMOVE;
    }
    if (jcfg_bPin) {
        // Setting the button active emits "clicked", so toggle_pin itself runs, turns bPin from 0
        // to 1, raises the window and saves the value. The two buttons below work the same way.
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(pin_btn), TRUE);
        gtk_widget_set_tooltip_text(pin_btn, tr("Unpin from foreground"));
    } else {
        gtk_widget_set_tooltip_text(pin_btn, tr("Pin to foreground"));
    }
    if (jcfg_bRealtimeview) {
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(toggleview_btn), TRUE);
        gtk_widget_set_tooltip_text(toggleview_btn, tr("History view"));
        gtk_widget_set_sensitive(toggletransparency_btn, TRUE);
    } else {
        gtk_widget_set_tooltip_text(toggleview_btn, tr("Compact view"));
    }
    if (jcfg_bTransparency) {
        gtk_widget_set_tooltip_text(toggletransparency_btn, tr("Disable transparent window"));
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(toggletransparency_btn), TRUE);
    } else {
        gtk_widget_set_tooltip_text(toggletransparency_btn, tr("Enable transparent window"));
    }
    gtk_window_present(GTK_WINDOW(win));
    return G_SOURCE_REMOVE;
}

GtkWidget* toggleWith(const char* picture) {
    GtkWidget* b = gtk_toggle_button_new();
    gtk_button_set_image(GTK_BUTTON(b), create_pixmap(picture));
    // Without this the desktop's button-image setting could hide the picture, the button's sole
    // content.
    gtk_button_set_always_show_image(GTK_BUTTON(b), TRUE);
    return b;
}

}  // namespace

// Probes once per process and remembers the outcome: since probed is set first, a failure is final
// and later calls return 0 without another attempt. Of the two library names, the second is tried
// when the first cannot be opened.
int IsWebkitfunctionAvailable() {
    if (probed) return bIsWebkit;
    probed = true;
    handle = dlopen("libwebkit2gtk-4.0.so.37", RTLD_GLOBAL | RTLD_NOW);
    if (!handle) handle = dlopen("libwebkit2gtk-4.1.so.0", RTLD_GLOBAL | RTLD_NOW);
    if (!handle) {
        const char* err = dlerror();
        fprintf(stderr, "%s\n", err ? err : "");
        KpzUtilLogWrite("Cannot load library libwebkit2gtk.\n");
        return 0;
    }
    void* found[sizeof kFunctions / sizeof kFunctions[0]] = {};
    // Clears any earlier error, which the first check in the loop would otherwise take for a
    // missing symbol.
    dlerror();
    for (size_t i = 0; i < sizeof kFunctions / sizeof kFunctions[0]; i++) {
        // A lookup through a handle also searches the libraries it depends on, which is how the
        // JavaScriptCore function is found through the WebKit handle.
        found[i] = dlsym(handle, kFunctions[i].symbol);
        if (dlerror() != nullptr || !found[i]) {
            KpzUtilLogWrite("%s", kFunctions[i].missing);
            return 0;
        }
    }
    // The indexes follow the order of kFunctions; an entry inserted or moved there must be matched
    // here, as the casts hide a mismatch from the compiler.
    wk.webViewNew = reinterpret_cast<FnWebViewNew>(found[0]);
    wk.webViewGetType = reinterpret_cast<FnWebViewGetType>(found[1]);
    wk.loadHtml = reinterpret_cast<FnLoadHtml>(found[2]);
    wk.loadUri = reinterpret_cast<FnLoadUri>(found[3]);
    wk.resultGetJsValue = reinterpret_cast<FnResultGetJsValue>(found[4]);
    wk.valueToString = reinterpret_cast<FnValueToString>(found[5]);
    wk.getContentManager = reinterpret_cast<FnGetContentManager>(found[6]);
    wk.registerHandler = reinterpret_cast<FnRegisterHandler>(found[7]);
    wk.runJavascript = reinterpret_cast<FnRunJavascript>(found[8]);
    bIsWebkit = 1;
    return 1;
}

// Opens the panel with the given page. If a panel is already open it is brought forward and html
// is ignored, so another page needs the window closed first. Without WebKit nothing happens.
void starthtml(const char* html) {
    if (!IsWebkitfunctionAvailable()) return;
    if (win) {
        gtk_window_present(GTK_WINDOW(win));
        return;
    }
    // Set before the page is loaded, so that its first request finds the flag raised.
    firstRequestFromHTML = true;
    win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_size_request(win, 200, 200);
    webkit = wk.webViewNew();
    gtk_container_add(GTK_CONTAINER(win), webkit);

    g_signal_connect(win, "destroy", G_CALLBACK(destroyWinCb), nullptr);
    g_signal_connect(webkit, "close", G_CALLBACK(closeWebCb), nullptr);
    g_signal_connect(webkit, "context-menu", G_CALLBACK(view_context_menu), nullptr);
    g_signal_connect(webkit, "load-changed", G_CALLBACK(load_handler), nullptr);
    ContentManager* cm = wk.getContentManager(view());
    // The signal is connected before the handler is registered, and both come before loading: the
    // page posts its size and first status request as soon as its script runs.
    g_signal_connect(cm, "script-message-received::interOp", G_CALLBACK(handle_script_message), nullptr);
    wk.registerHandler(cm, "interOp");
    wk.loadHtml(view(), html ? html : "", nullptr);

    header = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header), TRUE);
    gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(header), "menu:close");
    rebuildAppTitle();
    char title[512];
    snprintf(title, sizeof title, "%s - %s", tr("Performance Panel"), pszHostAndDisplay);
    gtk_header_bar_set_title(GTK_HEADER_BAR(header), title);
    // The same for window managers and task bars.
    gtk_window_set_title(GTK_WINDOW(win), title);
    // GTK expects a custom title bar to be in place before the window is realized, hence before
    // gtk_widget_show_all.
    gtk_window_set_titlebar(GTK_WINDOW(win), header);

    toggleview_btn = toggleWith("images/chart24.bmp");
    toggletransparency_btn = toggleWith("images/transparent_window24.bmp");
    gtk_widget_set_sensitive(toggletransparency_btn, FALSE);
    pin_btn = toggleWith("images/pin24.bmp");
    gtk_widget_set_tooltip_text(pin_btn, tr("Pin to foreground"));
    gtk_widget_set_name(toggleview_btn, "btnToggleView");
    gtk_widget_set_name(toggletransparency_btn, "btnToggleTransparency");
    gtk_widget_set_name(pin_btn, "btnPin");
    // Packing from the end puts the first button nearest the right edge in a left-to-right layout:
    // pin, transparency, view, read from left to right.
    gtk_header_bar_pack_end(GTK_HEADER_BAR(header), toggleview_btn);
    gtk_header_bar_pack_end(GTK_HEADER_BAR(header), toggletransparency_btn);
    gtk_header_bar_pack_end(GTK_HEADER_BAR(header), pin_btn);
    g_signal_connect(toggleview_btn, "clicked", G_CALLBACK(toggle_view), nullptr);
    g_signal_connect(toggletransparency_btn, "clicked", G_CALLBACK(toggle_transparency), nullptr);
    g_signal_connect(pin_btn, "clicked", G_CALLBACK(toggle_pin), nullptr);
    // Makes the widgets retrievable from the window by name. These are plain pointers that hold no
    // reference, valid as long as the widgets live.
    g_object_set_data(G_OBJECT(win), "btnToggleView", toggleview_btn);
    g_object_set_data(G_OBJECT(win), "btnToggleTransparency", toggletransparency_btn);
    g_object_set_data(G_OBJECT(win), "btnPin", pin_btn);
    g_object_set_data(G_OBJECT(win), "webView", webkit);

    gtk_widget_grab_focus(webkit);
    gtk_window_set_type_hint(GTK_WINDOW(win), GDK_WINDOW_TYPE_HINT_NORMAL);
    gtk_widget_show_all(win);
    GTKwindowMoveToCenter(win);
    GTKwindowSetClassHint(win, "qorc", "Quillo Dravel");

    // Matches the unpressed buttons just made; a value left from an earlier panel would make the
    // first click turn the option off instead of on.
    bPin = bTransparency = bRealtimeview = 0;
    SETTINGSread();
    jcfg_bPin = SETTINGSgetInt("Pin");
    jcfg_bTransparency = SETTINGSgetInt("Transparency");
    jcfg_bRealtimeview = SETTINGSgetInt("Realtimeview");
    id_initdialog_timer = g_timeout_add(kInitDialogMs, initdialog, nullptr);
}

GtkWidget* perfPanelWindow() { return win; }

// Runs a script in the open page; with the panel closed or a null script the call has no effect.
void perfPanelRunScript(const char* script) {
    if (webkit && script) wk.runJavascript(view(), script, nullptr, nullptr, nullptr);
}

// Returns a new script that the caller frees with g_free, or null when the counters gave no text.
// The serialized text comes from malloc and is therefore released with free.
gchar* perfPanelStatusScript() {
    // The status object: every counter of the client's context, then the server's
    // (the store takes its own lock while it prints).
    perfDataContext* ctxs[2] = {&defaultctx, proxyPerfData};
    // Without server counters the count is 1, which keeps the null second entry from being passed
    // on as a context.
    char* text = perfDataSerialize(proxyPerfData ? 2 : 1, ctxs);
    if (!text) return nullptr;
    gchar* script = perfPageScript("updateStatus", text, strlen(text));
    free(text);
    return script;
}

// Nonzero picks the small diagnostic table, 0 the full page with graphs. Both are static texts
// that the caller must not free.
const char* perfPanelBuiltinPage(int debug) { return debug ? debug_html : perf_html; }

void perfPanelShow() { on_ShowPerfPanel(nullptr, nullptr); }
