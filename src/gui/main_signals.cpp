/*
 * Adds the main window's custom signals to a GObject type, choosing from each name whether it
 * carries no parameter, one pointer, or an unsigned integer and a pointer.
 */
#include "gui/main_signals.h"

#include <string_view>

// launchMainWnd pairs entry i with mainWndHandlers.signals[i], so a change of order here attaches
// handlers to the wrong signals.
const char* const kMainWndSignals[14] = {
    "gui_quit",           "session_close",       "session_status",      "gui_sharing_status", "popup_message",
    "show_xdmcp",         "session_confirm",     "join_shadow_confirm", "join_shared_confirm", "gui_token",
    "gui_token_owner",    "killwindow_confirm",  "network_status",      "notify_dlg_destroyed",
};

namespace {

void add(GType type, const char* name, guint nParams, const GType* params) {
    // The type outlives a window, so a later session finds the names already registered.
    if (g_signal_lookup(name, type)) return;
    g_signal_newv(name, type, static_cast<GSignalFlags>(G_SIGNAL_RUN_LAST | G_SIGNAL_ACTION), nullptr, nullptr,
                  nullptr, nullptr, G_TYPE_NONE, nParams, const_cast<GType*>(params));
}

}  // namespace

void mainWndRegisterSignals(GType type) {
    const GType record[1] = {G_TYPE_POINTER};
    const GType answer[2] = {G_TYPE_UINT, G_TYPE_POINTER};
    for (const char* name : kMainWndSignals) {
        const std::string_view n(name);
        if (n == "session_close")
            add(type, name, 0, nullptr);
        else if (n == "notify_dlg_destroyed")
            add(type, name, 2, answer);
        else
            add(type, name, 1, record);
    }
}
