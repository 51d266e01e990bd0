// The session's main window on a display of any kind (the Wayland compositor among
// them), without a session: runs RunMain with a tray handler installed, prints
// "ready tray-connected=N tray-sensitive=N tray-manager=N" once the window has been
// drawn, and ends (destroying the window) when its standard input is closed.
#include <cjson/cJSON.h>
#include <gtk/gtk.h>

#include <cstdio>

#include "gui/gui_state.h"
#include "gui/main_wnd.h"

namespace {

bool announced = false;

void trayIn(GtkCheckMenuItem*, gpointer) {}

gboolean afterDraw(GtkWidget* w, cairo_t*, gpointer) {
    if (announced) return FALSE;
    announced = true;
    GtkWidget* tray = mainwnd::itmSysTray;
    const guint id = g_signal_lookup("activate", GTK_TYPE_MENU_ITEM);
    const int connected = tray && g_signal_has_handler_pending(tray, id, 0, FALSE) ? 1 : 0;
    printf("ready tray-connected=%d tray-sensitive=%d tray-manager=%d\n", connected,
           tray && gtk_widget_get_sensitive(tray) ? 1 : 0, mainwnd::bUseSysTray);
    fflush(stdout);
    (void)w;
    return FALSE;
}

gboolean onInput(GIOChannel* ch, GIOCondition, gpointer) {
    char buf[256];
    gsize n = 0;
    const GIOStatus st = g_io_channel_read_chars(ch, buf, sizeof buf, &n, nullptr);
    if (st == G_IO_STATUS_EOF || st == G_IO_STATUS_ERROR) {
        if (MainWnd) gtk_widget_destroy(MainWnd);
        return FALSE;
    }
    return TRUE;
}

gboolean hookWindow(gpointer) {
    if (!MainWnd) return G_SOURCE_CONTINUE;
    g_signal_connect_after(MainWnd, "draw", G_CALLBACK(afterDraw), nullptr);
    gtk_widget_queue_draw(MainWnd);
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) {
        fprintf(stderr, "main_window: no display\n");
        return 2;
    }
    guiCfgRootSet(cJSON_Parse("{\"UseSystemTray\": 1}"));
    mainWndHandlers.on_SysTrayIn = trayIn;
    GIOChannel* in = g_io_channel_unix_new(0);
    g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onInput, nullptr);
    g_timeout_add(10, hookWindow, nullptr);
    RunMain();
    g_io_channel_unref(in);
    guiCfgRootShutdown();
    return 0;
}
