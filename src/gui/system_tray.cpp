// The session in the notification area: the tray icon, its menu and the two commands
// that move the session into the tray and out of it.
#include "gui/system_tray.h"

#include <cstring>

#include "engine/cfg_lookup.h"
#include "engine/msg_texts.h"
#include "engine/xconfig.h"
#include "foundation/log.h"
#include "gui/gtk_helpers.h"
#include "gui/gui_state.h"
#include "gui/main_wnd.h"
#include "gui/main_wnd_private.h"
#include "gui/message_box.h"
#include "gui/session_events.h"

#include <gdk/gdkx.h>

// Created by the first on_SysTrayIn that succeeds, then only hidden and shown again until
// systemTrayReset gives it up.
GtkStatusIcon* tray_icon = nullptr;
// This item, tray_print and trayCAD are weak: GObject sets them to null when the menu's items are
// finalized.
GtkWidget* systray = nullptr;
GtkWidget* tray_print = nullptr;
GtkWidget* trayCAD = nullptr;

namespace {

// Built on the first request and kept with a reference of its own until systemTrayReset.
GtkWidget* trayMenu = nullptr;
GtkWidget* trayLog = nullptr;  // the menu's log item, while the menu exists
int dockRequests = 0;

const char* tr(const char* text) { return MsgTranslate(text); }

bool onX11() {
    GdkDisplay* d = gdk_display_get_default();
    return d && GDK_IS_X11_DISPLAY(d);
}

// ---- The tray menu ---------------------------------------------------------------------------

GtkWidget* append(GtkWidget* menu, GtkWidget* w) {
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
    gtk_widget_show(w);
    return w;
}

GtkWidget* command(GtkWidget* menu, const char* label, GCallback handler, gpointer data) {
    GtkWidget* w = append(menu, gtk_menu_item_new_with_mnemonic(tr(label)));
    // A null handler gives an item that does nothing when chosen.
    if (handler) g_signal_connect(w, "activate", handler, data);
    return w;
}

GtkWidget* separator(GtkWidget* menu) {
    GtkWidget* w = append(menu, gtk_separator_menu_item_new());
    gtk_widget_set_sensitive(w, FALSE);
    return w;
}

// The menu's Exit asks for the close over the main window (the item is no window a
// box could belong to).
void onExit(GtkMenuItem*, gpointer data) {
    if (MainWnd) on_session_close(MainWnd, data);
}

// Builds the menu; its sensitivities follow the configuration of this moment.
GtkWidget* buildTrayMenu() {
    // cfg only borrows from tree, so tree has to live as long as the settings are read.
    const GuiCfgTree tree = mainWndConfig();
    const cJSON* cfg = tree.get();
    GtkWidget* menu = gtk_menu_new();
    // A new widget's reference is floating; sinking it makes this file an owner, and
    // systemTrayReset gives that reference back.
    g_object_ref_sink(menu);

    GtkWidget* dashboard = command(menu, "Launch Dashboard...", G_CALLBACK(on_Dashboard), nullptr);
    gtk_widget_set_sensitive(dashboard, CfgGetInt(cfg, "ClientMenuShowLaunchDashboard", 1) != 0);

    tray_print = command(menu, "_File and Print Manager...", G_CALLBACK(on_FileTransPrint), nullptr);
    g_object_add_weak_pointer(G_OBJECT(tray_print), reinterpret_cast<gpointer*>(&tray_print));
    // Any one of the three conditions greys the item out. Settings that are missing count as 1,
    // that is, allowed.
    if (CfgGetInt(cfg, "EnableFileAndPrintManager", 1) == 0 || CfgGetInt(cfg, "EnableClientNodeFileTransfer", 1) == 0 ||
        bUnsecuredDesktop)
        gtk_widget_set_sensitive(tray_print, FALSE);
    separator(menu);

    systray = append(menu, gtk_check_menu_item_new_with_mnemonic(tr("Show Icon in System Tray")));
    g_object_add_weak_pointer(G_OBJECT(systray), reinterpret_cast<gpointer*>(&systray));
    // Checked before the handler is connected, because gtk_check_menu_item_set_active emits
    // "activate" when it changes the state.
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(systray), TRUE);
    g_signal_connect(systray, "activate", G_CALLBACK(on_SysTrayOut), nullptr);

    GtkWidget* perfSeparator = separator(menu);
    GtkWidget* perf = command(menu, "Performance Panel...", G_CALLBACK(on_ShowPerfPanel), nullptr);
    if (CfgGetInt(cfg, "PerformancePanelShowInMenu", 1) == 0) {
        // The items were already shown by append, so they are hidden afterwards; the separator
        // goes too, or two would stand next to each other.
        gtk_widget_hide(perfSeparator);
        gtk_widget_hide(perf);
    }
    separator(menu);

    command(menu, "Suspend Session...", G_CALLBACK(on_Suspend), nullptr);
    command(menu, "Share Session...", G_CALLBACK(on_Share), nullptr);
    separator(menu);
    trayLog = command(menu, "View Log...", G_CALLBACK(on_ShowLog), nullptr);
    // While the tray menu exists the shared log item pointer refers to this item; systemTrayReset
    // clears it again.
    mainwnd::itmShowLog = trayLog;
    command(menu, "View Node Certificate...", G_CALLBACK(on_ViewNodeCertificate), nullptr);
    command(menu, "Start Trace...", G_CALLBACK(on_Trace), nullptr);
    separator(menu);

    trayCAD = command(menu, "_Send Ctrl+Alt+Delete to Host", G_CALLBACK(on_SendCtrlAltDelete), nullptr);
    g_object_add_weak_pointer(G_OBJECT(trayCAD), reinterpret_cast<gpointer*>(&trayCAD));
    gtk_widget_set_sensitive(trayCAD, mainwnd::bRDP != 0);
    separator(menu);

    if (CfgGetInt(cfg, "ShowClientHelpMenu", 1) != 0) {
        command(menu, "View Help", G_CALLBACK(on_Help), nullptr);  // the default topic
        command(menu, "About...", G_CALLBACK(on_About), nullptr);
        separator(menu);
    }
    command(menu, "Exit", G_CALLBACK(onExit), &mainData);
    return menu;
}

// GtkStatusIcon and gtk_menu_popup are deprecated in GTK 3; they are what the
// notification area of an X11 desktop takes.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

void onIconActivate(GtkStatusIcon* icon, gpointer) { tray_icon_on_menu(icon, 0); }
// The pressed button is handed on to gtk_menu_popup; plain activation passes 0, GTK's value for a
// menu not opened by a button press.
void onIconPopupMenu(GtkStatusIcon* icon, guint button, guint, gpointer) { tray_icon_on_menu(icon, button); }

void hidePerformanceIcon() {
    // Only hidden, so that on_SysTrayOut can show the same icon again.
    if (status_icon) gtk_status_icon_set_visible(status_icon, FALSE);
}

const char* mainTitle() {
    const char* t = MainWnd && GTK_IS_WINDOW(MainWnd) ? gtk_window_get_title(GTK_WINDOW(MainWnd)) : nullptr;
    return t ? t : "";
}

void hideMainWindow() {
    if (MainWnd) gtk_widget_hide(MainWnd);
}

}  // namespace

// ---- Into the tray and out of it -------------------------------------------------------------

void on_SysTrayIn(GtkCheckMenuItem* item, gpointer) {
    // A null item counts as unchecked. Checked with an icon shows that icon again and hides the
    // window; unchecked with an icon does nothing; without an icon both cases create one.
    const bool checked = item && gtk_check_menu_item_get_active(item);
    if (checked) {
        hidePerformanceIcon();
        if (tray_icon) {
            hideMainWindow();
            gtk_status_icon_set_visible(tray_icon, TRUE);
            return;
        }
    } else if (tray_icon) {
        return;
    }

    GdkPixbuf* icon = guiAppIconPixbuf();
    guiTolerateTrayErrors();
    tray_icon = icon ? gtk_status_icon_new_from_pixbuf(icon) : nullptr;
    // The status icon holds its own reference to the image, so ours can go.
    if (icon) g_object_unref(icon);
    if (!tray_icon) {
        KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "Failed to create System Tray Icon\n");
        // Returning before hideMainWindow matters: with no tray icon, a hidden main window would
        // leave the user no way back to it.
        return;
    }
    g_signal_connect(tray_icon, "activate", G_CALLBACK(onIconActivate), nullptr);
    g_signal_connect(tray_icon, "popup-menu", G_CALLBACK(onIconPopupMenu), nullptr);
    // Only the starting text; later title changes reach the tooltip through
    // CheckSetInControlAndPausedTitle.
    gtk_status_icon_set_tooltip_text(tray_icon, mainTitle());
    gtk_status_icon_set_visible(tray_icon, TRUE);
    hideMainWindow();
    if (MainWnd) {
        send_message_to_system_tray(MainWnd, tray_icon);
        dockRequests++;
    }
    if (checked) {
        hideMainWindow();
        gtk_status_icon_set_visible(tray_icon, TRUE);
    }
}

void on_SysTrayOut(GtkCheckMenuItem* item, gpointer) {
    // The check mark serves as a command: unchecking it brings the session back, and the mark is
    // restored below so that it can be unchecked again next time.
    if (!item || gtk_check_menu_item_get_active(item)) return;
    if (MainWnd) {
        gtk_widget_show(MainWnd);
        if (mainwnd::bKeepAboveMainWnd) gtk_window_set_keep_above(GTK_WINDOW(MainWnd), TRUE);
    }
    // Hidden, not destroyed: on_SysTrayIn relies on an existing icon both to show it again and to
    // ignore the unchecking that follows here.
    if (tray_icon) gtk_status_icon_set_visible(tray_icon, FALSE);
    // Unchecking the main window's item runs its command, which leaves an unchecked
    // item with an existing icon alone; checking ours again runs this handler, which
    // leaves a checked item alone.
    if (mainwnd::itmSysTray && GTK_IS_CHECK_MENU_ITEM(mainwnd::itmSysTray))
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(mainwnd::itmSysTray), FALSE);
    gtk_check_menu_item_set_active(item, TRUE);
    // An icon made earlier is simply shown; otherwise one is created only if the configuration
    // value is exactly 1 and the display is X11.
    if (status_icon) {
        gtk_status_icon_set_visible(status_icon, TRUE);
    } else if (XCONFIGget()->m_nPerformanceShowIcon == 1 && onX11()) {
        on_NetworkStatus();
    }
}

void tray_icon_on_menu(GtkStatusIcon*, guint button) {
    // Built once, before the acceptance test, so the menu exists even when it is not popped up.
    // Its sensitivities keep the configuration of this first build.
    if (!trayMenu) trayMenu = buildTrayMenu();
    if (!bSysTrayIconAccept) return;
    gtk_menu_popup(GTK_MENU(trayMenu), nullptr, nullptr, nullptr, nullptr, button, gtk_get_current_event_time());
}

G_GNUC_END_IGNORE_DEPRECATIONS

// ---- Installation and test seams ----------------------------------------------------------------

void systemTrayInstall() { mainWndHandlers.on_SysTrayIn = on_SysTrayIn; }

GtkWidget* systemTrayMenu() { return trayMenu; }
int systemTrayDockRequests() { return dockRequests; }

void systemTrayReset() {
    // Cleared only if it still points to this menu's item, so that a log item set by other code
    // survives.
    if (trayLog && mainwnd::itmShowLog == trayLog) mainwnd::itmShowLog = nullptr;
    trayLog = nullptr;
    if (trayMenu) {
        // The destroy takes the items down, and the unref then returns the reference taken by
        // g_object_ref_sink.
        gtk_widget_destroy(trayMenu);
        g_object_unref(trayMenu);
    }
    trayMenu = nullptr;
    if (tray_icon) g_object_unref(tray_icon);
    tray_icon = nullptr;
    dockRequests = 0;
}
