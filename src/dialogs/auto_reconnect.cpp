/*
 * Runs the dialog shown while a lost session is being reconnected. AutoReconnectDlgCreate first
 * works out the reason and restarts the attempt count, then builds the window;
 * AutoReconnectDlgYield then refreshes the text for an attempt and handles GTK events while the
 * wait runs. The state lives in file-level variables, and the dialog pointer doubles as the cancel
 * flag: the destroy handler clears it, and the waiting loops and AutoReconnectDlgClosed watch it.
 * For a final message the button becomes Close, and AutoReconnectDlgWaitClose blocks until the
 * dialog is gone.
 */
#include "dialogs/auto_reconnect.h"

#include <gtk/gtk.h>
#include <sys/time.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/client_log.h"
#include "engine/cmdline.h"
#include "engine/desktop.h"
#include "engine/device_info.h"
#include "engine/gui_calls.h"
#include "engine/msg_texts.h"
#include "engine/proxy_tunnel.h"
#include "foundation/bstring.h"
#include "foundation/utils.h"
#include "gui/gtk_helpers.h"
#include "dialogs/dialog_window.h"
#include "gui/title_macros.h"

namespace {

#define REASON_SIZE 256
#define PROXY_ADDR_SIZE 256
#define CLIENT_TITLE "Quillo Dravel Client"
// The placeholders are filled in the order of formatMessage's list: reason, host, proxy address,
// attempt. The text is translated before the values go in, so a translation needs the same four in
// the same order.
#define RECONNECT_TEXT                                                                                            \
    "Quillo Dravel Client is attempting to recover from a connection interruption.\n[%s] \nConnecting to %s [%s]  " \
    "attempt: %d.\n\nYou can cancel the attempt and resume the session at a later time. You may have to "          \
    "re-login to resume your session."

GtkWidget* AutoReconnectDlg = nullptr;
GtkWidget* updateMessage = nullptr;
char reason[REASON_SIZE];
// The number the next message shows; getDisconnectReason sets it back to 1.
int attempts = 0;
// Keeps its previous value when a lookup gives no usable address.
char pszProxyIpAddr[PROXY_ADDR_SIZE];

uint64_t realNowMs() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    // For example, 5 s and 250000 microseconds give 5250.
    return static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u;
}
void realSleep(unsigned ms) { MySleep(ms); }
// The wait in AutoReconnectDlgYield goes through these two pointers, so a test can replace both
// time and sleeping.
uint64_t (*nowMs)() = realNowMs;
void (*sleepMs)(unsigned) = realSleep;

const char* tr(const char* s) { return MsgTranslate(s); }

// Stores the widget under its name for item() to find. No reference is taken, so the pointer is
// good only while the dialog holds the widget.
void keep(GtkWidget* window, GtkWidget* widget, const char* name) {
    gtk_widget_set_name(widget, name);
    g_object_set_data(G_OBJECT(window), name, widget);
}

GtkWidget* item(const char* name) {
    return AutoReconnectDlg ? GTK_WIDGET(g_object_get_data(G_OBJECT(AutoReconnectDlg), name)) : nullptr;
}

void formatMessage() {
    const std::string text = MsgFormat(tr(RECONNECT_TEXT), {reason, pszRemember_Host, pszProxyIpAddr, attempts});
    // A text longer than the shared buffer is cut to fit.
    snprintf(auto_reconnect_message, sizeof auto_reconnect_message, "%s", text.c_str());
}

// Handlers run in here, Cancel included, so the dialog may be gone when this returns.
void drainEvents() {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

// The reason of a line of "nmcli device status", or null when the line gives none.
const char* reasonOfLine(const std::string& line) {
    // The state is tested first, then the device type: a line with "ethernet" and "unavailable"
    // means an unplugged cable, while a disconnected device of another type gives null and the
    // search goes on.
    if (line.find("disconnect") == std::string::npos && line.find("unavailable") == std::string::npos)
        return nullptr;
    if (line.find("ethernet") != std::string::npos) return "Reason: Network cable unplugged";
    if (line.find("wifi") != std::string::npos) return "Reason: Lost connection to Wi-Fi access point";
    return nullptr;
}

void on_click(GtkButton*, gpointer) {
    // The destroy signal leads to on_destroyDlg, which clears the pointer, so a later call does
    // nothing.
    if (AutoReconnectDlg) gtk_widget_destroy(AutoReconnectDlg);
}

void on_destroyDlg(GtkWidget*, gpointer) {
    AutoReconnectDlg = nullptr;
    updateMessage = nullptr;
}

}  // namespace

void getDisconnectReason() {
    // The lookup needs the host without its port: "host:443" is looked up as "host". A remembered
    // host without a colon skips the lookup.
    if (const char* colon = strchr(pszRemember_Host, ':')) {
        const std::string host(pszRemember_Host, static_cast<size_t>(colon - pszRemember_Host));
        const char* addr = getProxyIpAddr(host.c_str());
        // An address of all zeros counts as a failed lookup.
        if (addr && *addr && strcmp(addr, "0.0.0.0") != 0) {
            snprintf(pszProxyIpAddr, sizeof pszProxyIpAddr, "%s", addr);
            LOGlogInfo("Proxy IP address:  %s /n", pszProxyIpAddr);
        } else {
            LOGlogInfo("Failed to get Proxy IP address from:  %s\n", host.c_str());
        }
    }
    // Cleared first because the block below fills it only when nmcli printed something; with no
    // output the reason stays empty rather than "unknown".
    reason[0] = '\0';
    attempts = 1;

    bstring out = get_nmcli_info();
    if (out && blength(out) > 0) {
        const std::string text(reinterpret_cast<const char*>(bdata(out)), static_cast<size_t>(blength(out)));
        LOGlogInfo("nmcli con returned: %s\n", text.c_str());
        const char* found = nullptr;
        // Only lines ended by a line feed count: a last line without one may be cut.
        for (size_t at = 0, nl; !found && (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
            const std::string line = text.substr(at, nl - at);
            LOGlogInfo("nmcli line: %s\n", line.c_str());
            // The first line that yields a reason ends the loop, so the order of nmcli's lines
            // decides between a lost cable and lost Wi-Fi.
            found = reasonOfLine(line);
        }
        // qorcx's engine watches the wall clock: a jump longer than the connection
        // time-out (a suspended machine) explains the loss when the network does not.
        if (!found) found = guiProxyBuild && DetectedClockJump.load() ? "Reason: Connection timed out" : "Reason: unknown";
        snprintf(reason, sizeof reason, "%s", tr(found));
    }
    bdestroy(out);
    LOGlogInfo("reason: %s\n", reason);
}

void AutoReconnectDlgCreate() {
    // One dialog at a time: a second call leaves the open one, its reason and its count untouched.
    if (AutoReconnectDlg) return;
    // Must come before formatMessage, which reads the reason, address and attempt number set here.
    getDisconnectReason();

    GtkWidget* dlg = gtk_dialog_new();
    AutoReconnectDlg = dlg;
    gtk_widget_set_name(dlg, "AutoReconnectDlg");
    if (GdkPixbuf* icon = guiAppIconPixbuf()) {
        gtk_window_set_icon(GTK_WINDOW(dlg), icon);
        // The window holds its own reference to the icon, so the caller's is dropped.
        g_object_unref(icon);
    }
    const std::string title = std::string(tr(CLIENT_TITLE)) + " - " + pszRemember_Host;
    gtk_window_set_title(GTK_WINDOW(dlg), title.c_str());
    gtk_window_set_position(GTK_WINDOW(dlg), GTK_WIN_POS_CENTER_ALWAYS);
    gtk_window_set_modal(GTK_WINDOW(dlg), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(dlg), FALSE);
    gtk_window_set_type_hint(GTK_WINDOW(dlg), GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_window_set_gravity(GTK_WINDOW(dlg), GDK_GRAVITY_CENTER);

    GtkWidget* vbox = gtk_dialog_get_content_area(GTK_DIALOG(dlg));
    keep(dlg, vbox, "vbxDialog");
    GtkWidget* hbox = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_container_set_border_width(GTK_CONTAINER(hbox), 8);
    gtk_box_pack_start(GTK_BOX(vbox), hbox, TRUE, TRUE, 0);
    keep(dlg, hbox, "hbxMessage");
    GtkWidget* image = gtk_image_new_from_icon_name("dialog-information", GTK_ICON_SIZE_DIALOG);
    gtk_widget_set_valign(image, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(hbox), image, FALSE, FALSE, 0);
    keep(dlg, image, "imgType");
    // This first text already says attempt 1 without counting it, so the first timed yield shows 1
    // again and the second shows 2.
    formatMessage();
    GtkWidget* label = gtk_label_new(auto_reconnect_message);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_LEFT);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
    gtk_box_pack_start(GTK_BOX(hbox), label, TRUE, TRUE, 0);
    keep(dlg, label, "lblMessage");

    // The button is packed into the action area by hand, so a click reaches on_click directly and
    // not through the dialog's response signal.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* actions = gtk_dialog_get_action_area(GTK_DIALOG(dlg));
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_button_box_set_layout(GTK_BUTTON_BOX(actions), GTK_BUTTONBOX_END);
    keep(dlg, actions, "hbxButton");
    GtkWidget* btn = gtk_button_new_with_mnemonic(tr("_Cancel"));
    gtk_box_pack_start(GTK_BOX(actions), btn, FALSE, FALSE, 0);
    keep(dlg, btn, "btn");
    gtk_widget_set_can_default(btn, TRUE);
    GtkAccelGroup* accel = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(dlg), accel);
    gtk_widget_add_accelerator(btn, "clicked", accel, GDK_KEY_Escape, GdkModifierType(0), GtkAccelFlags(0));
    // The window keeps the group alive from here on.
    g_object_unref(accel);
    g_signal_connect(btn, "clicked", G_CALLBACK(on_click), nullptr);
    // The dialog's own Escape and close button end it the way the button does.
    g_signal_connect(dlg, "response", G_CALLBACK(+[](GtkDialog*, gint, gpointer) { on_click(nullptr, nullptr); }),
                     nullptr);

    gtk_widget_show_all(dlg);
    gtk_widget_grab_default(btn);
    gtk_widget_grab_focus(btn);
    GTKwindowMoveToCenter(dlg);
    dlgSetWindowClass(dlg);
    gtk_window_present(GTK_WINDOW(dlg));
    // From here on, however the window is destroyed, the pointer that the loops watch is cleared.
    g_signal_connect(dlg, "destroy", G_CALLBACK(on_destroyDlg), nullptr);
    drainEvents();
    updateMessage = label;
}

void AutoReconnectDlgYield(int seconds) {
    // The proxy build counts and formats even without a window: its reconnect loop
    // logs the message of each attempt.
    if (!AutoReconnectDlg && !guiProxyBuild) return;
    // With 0 seconds the call only handles pending events: the text and the count stay as they
    // are.
    if (seconds) {
        formatMessage();
        if (updateMessage) gtk_label_set_text(GTK_LABEL(updateMessage), auto_reconnect_message);
        // Counted after formatting, so the message shows the attempt now starting.
        attempts++;
    }
    if (!AutoReconnectDlg) {
        // Without a window the call returns at once and does not wait out the seconds.
        drainEvents();
        return;
    }
    // At a clock of 1000 ms and 3 seconds the end is 4000. The loop body runs before the test, so
    // a call with 0 seconds still handles events once. Sleeping 10 ms at a time keeps Cancel
    // responsive, and a destroyed dialog ends the wait early.
    const uint64_t end = nowMs() + static_cast<uint64_t>(seconds) * 1000u;
    do {
        if (gtk_events_pending())
            drainEvents();
        else if (seconds)
            sleepMs(10);
    } while (AutoReconnectDlg && nowMs() < end);
}

void AutoReconnectDlgSetButtonClose(const char* message) {
    if (AutoReconnectDlg) {
        // Only the label changes; the click handler stays and still destroys the dialog. The
        // button was made with a mnemonic, so the underscore keeps marking the shortcut letter.
        gtk_button_set_label(GTK_BUTTON(item("btn")), tr("_Close"));
        gtk_label_set_text(GTK_LABEL(item("lblMessage")), message ? message : "");
        gtk_image_set_from_icon_name(GTK_IMAGE(item("imgType")), "dialog-warning", GTK_ICON_SIZE_DIALOG);
        gtk_window_set_title(GTK_WINDOW(AutoReconnectDlg), tr(CLIENT_TITLE));
    }
    // Logged even when the user has already closed the dialog.
    LOGlogInfo("%s", message ? message : "");
}

// Each pass blocks until an event arrives, so waiting uses no processor time; without a dialog it
// returns at once.
void AutoReconnectDlgWaitClose() {
    while (AutoReconnectDlg) gtk_main_iteration_do(TRUE);
}

// Also 1 when no dialog was ever created.
int AutoReconnectDlgClosed() { return AutoReconnectDlg ? 0 : 1; }

void AutoReconnectDlgDestroy() {
    if (AutoReconnectDlg) gtk_widget_destroy(AutoReconnectDlg);
    // Lets GTK process the events left by the destroy, since the caller may not return to a main
    // loop soon.
    drainEvents();
}

const char* autoReconnectReason() { return reason; }
const char* autoReconnectProxyIpAddr() { return pszProxyIpAddr; }
void* autoReconnectWindow() { return AutoReconnectDlg; }

void autoReconnectSetClockForTest(uint64_t (*now)(), void (*sleep)(unsigned)) {
    // Null restores the real function, separately for each of the two.
    nowMs = now ? now : realNowMs;
    sleepMs = sleep ? sleep : realSleep;
}
