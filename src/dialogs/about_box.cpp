/*
 * Closes the About box: Escape goes through the same handler as a click.
 */
#include "dialogs/about_box.h"

#include <gdk/gdkkeysyms.h>

#include "gui/main_wnd.h"
#include "gui/message_box.h"

void aboutBoxClicked(GtkWidget* about) {
    if (about && GTK_IS_WIDGET(about)) gtk_widget_destroy(about);
    // Only the pointer values are compared, so this works after the destroy.
    if (mainwnd::AboutDlg == about) mainwnd::AboutDlg = nullptr;
    bSysTrayIconAccept = 1;
}

gboolean aboutBoxKey(GtkWidget* about, unsigned keyval) {
    if (keyval != GDK_KEY_Escape) return FALSE;
    aboutBoxClicked(about);
    return TRUE;
}
