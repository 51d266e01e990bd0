// The session in the notification area of an X11 desktop: the main window's "Show Icon
// in System Tray" item hides the main window and shows a status icon with the
// application icon; the icon's menu offers the session's commands and brings the
// window back.  The icon and its menu are made on first use and kept for the process,
// so a later session reuses them.
//
// Threads: GUI thread only.  Not used on Wayland.
#pragma once

#include <gtk/gtk.h>

// The session's tray icon, or null before the session first went into the tray.
// (GtkStatusIcon is deprecated in GTK 3, but it is what the notification area of an
// X11 desktop takes.)
extern GtkStatusIcon* tray_icon;
// The tray menu's check item "Show Icon in System Tray", its File and Print Manager
// item and its Ctrl+Alt+Delete item; null before the menu is built.
extern GtkWidget* systray;
extern GtkWidget* tray_print;
extern GtkWidget* trayCAD;

// "activate" of the main window's "itmSysTray" (its new state is already set); also
// called directly when the session starts in the tray.
void on_SysTrayIn(GtkCheckMenuItem* item, gpointer data);
// "activate" of the tray menu's check item.
void on_SysTrayOut(GtkCheckMenuItem* item, gpointer data);
// The tray icon's click (button 0) and menu request (its button): builds the tray menu
// on first use and pops it up while the tray takes clicks (bSysTrayIconAccept).
void tray_icon_on_menu(GtkStatusIcon* icon, guint button);

// Fills the tray slot of the main window's handler table.
void systemTrayInstall();

// Test seams: the tray menu (null before it is built), the dock requests sent so far,
// and a fresh start (the icon and the menu destroyed, the count cleared).
GtkWidget* systemTrayMenu();
int systemTrayDockRequests();
void systemTrayReset();
