/*
 * Small steps shared by dialog windows: setting the icon, storing widgets by name and setting the
 * window class.
 */
#include "dialogs/dialog_window.h"

#include <gdk/gdkx.h>

#include "gui/gtk_helpers.h"
#include "gui/main_wnd.h"
#include "gui/title_macros.h"

void dlgSetClientIcon(GtkWindow* window) {
    if (GdkPixbuf* icon = guiAppIconPixbuf()) {
        gtk_window_set_icon(window, icon);
        // The window keeps its own reference, so ours is dropped.
        g_object_unref(icon);
    }
}

void dlgStoreWidgets(GtkWidget* window, std::initializer_list<std::pair<const char*, GtkWidget*>> widgets) {
    // Stored without a reference: a name is valid only while its widget lives.
    for (const auto& [name, widget] : widgets) g_object_set_data(G_OBJECT(window), name, widget);
}

void dlgSetWindowClass(GtkWidget* window) {
    if (!window) return;
    if (guiProxyBuild || GDK_IS_X11_DISPLAY(gtk_widget_get_display(window))) mainWndSetWmClass(window);
}
