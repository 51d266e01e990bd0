// Helpers the dialogs and windows of the session window are built from: the check of
// a typed file name, the picture loader and its search folders, the banner row with
// its help button, the browser launcher, window centring, keep-above, and a few
// button, combo, tree-view and tray helpers.
//
// Threads: GUI thread only.
#pragma once

#include <gtk/gtk.h>

#include <string>

// Checks a file name typed in a save or open dialog (see the .cpp for the rules).
// The out-texts (g_malloc) are replaced, freeing what they held.  TRUE when accepted.
gboolean GuiValidFilename(GtkWidget* parent, const char* filepath, gboolean bMustExist, char** pszFileDir,
                          char** pszFilePath, char** pszFilename);
// The text of the last refused file name (null before the first).
extern char* pszLastError;
extern int nLastErrorTaken;

// The search folders of create_pixmap; each addition goes first.
void add_pixmap_directory(const char* directory);
// Forgets the search folders (end of the process, tests).
void pixmapDirectoriesClear();
// A new GtkImage of the picture: from the compiled-in bundle when it holds one of
// that name (the folder part of "images/x.png" is ignored there), else of the first
// existing <folder>/<filename>, or an empty image.
GtkWidget* create_pixmap(const char* filename);
// The path of the first existing <folder>/<filename> (g_malloc), or null.
gchar* find_pixmap_file(const char* filename);
// Where a style sheet's url() finds the picture (g_malloc): the bundle's
// "resource:///..." address, else find_pixmap_file's path, or null.
gchar* pixmap_css_url(const char* filename);

// The compiled-in pictures (new references; the caller unrefs): the banner 800 x 48,
// the help image 20 x 20, the application icon 128 x 128.
GdkPixbuf* guiBannerPixbuf();
GdkPixbuf* guiHelpPixbuf();
GdkPixbuf* guiAppIconPixbuf();
// A picture of the bundle by its file name ("folder.png"), or null.
GdkPixbuf* guiPicturePixbuf(const char* name);

// The banner row: the banner's left `width` pixels and, when a help topic is given
// and "ShowClientHelpMenu" is on, a help button at the end (F1 on accelGroup).
GtkWidget* GTKCreateLogoWithHBOX(int width, int spacing, const char* helpTopic, GtkAccelGroup* accelGroup);
// Opens the help page of the topic (the client's home page without one).
void on_Help(GtkWidget* widget, const char* helpTopic);
// Opens the address in the first browser that starts without complaint.
void GuiShowBrowser(GtkWidget* parent, const char* address);
// Test seam of GuiShowBrowser: the pause after the start (milliseconds; normally 1000).
void guiBrowserSetFinalPause(int milliseconds);

// Moves a window to the middle of its screen.
int GTKwindowMoveToCenter(GtkWidget* window);
// Sets the X window class hint (res_name, res_class) of a realised window; nothing on
// a display other than X11.
void GTKwindowSetClassHint(GtkWidget* window, const char* name, const char* className);
// A push button with a centred mnemonic label, 90 x 32.
GtkWidget* GTKcreateButtonWithIcon(const char* label);
// Puts szItem first in a one-column text combo, dropping its earlier row in any case.
void GTKraiseItemToComboTop(GtkComboBox* combo, const char* szItem);
// A menu-position function placing the menu below the tree view's cursor row.
void GTKpositionMenuTreeView(GtkMenu* menu, gint* x, gint* y, gboolean* pushIn, gpointer treeView);
// Appends a resizable column of an icon and a name (the model's pixbuf and text
// columns), sorted by the name column's id; the column, and its text renderer
// through nameRenderer when given.
GtkTreeViewColumn* GTKappendIconNameColumn(GtkTreeView* view, const char* title, int iconColumn, int nameColumn,
                                           GtkCellRenderer** nameRenderer);
// Frees a tree path of a list (g_list_foreach).
void GtkTreePathFree(gpointer path, gpointer unused);
// Asks the system tray to dock the status icon's window, sent to the widget's window.
void send_message_to_system_tray(GtkWidget* widget, GtkStatusIcon* icon);
// The same request with the icon's X window given directly.
void guiTrayDockRequest(GtkWidget* widget, unsigned long iconWindow);

// One _NET_WM_STATE request for the window (format 32: action 0 remove or 1 add, the
// state atom, 0, 0), sent to the default root window with the substructure-notify and
// substructure-redirect masks on the window's own display.  Nothing for a window that
// is not an X11 window.
void gtkSendNetWmState(long action, GdkWindow* window, GdkAtom state);
// Keeps the window above others (on) or lets it go back (off).  The proxy build
// (guiProxyBuild) asks the window manager itself: on sends "remove below", then
// "add above"; off sends "remove above".  Otherwise the toolkit's keep-above (that
// of the GTK window owning it, when there is one).  Nothing for a null or destroyed
// window.
void GDKwindowSetKeepAbove(GdkWindow* window, int on);
// Before a status icon is made (X11 only, once per process): BadWindow errors, as a
// tray's re-embedding causes, no longer end the program; they go to the debug trace.
void guiTolerateTrayErrors();
// Drops every BadWindow error that names a window of this client's own id range
// before any error handler sees it (the embedder of a tray icon destroyed it).
struct _XDisplay;
void guiDropOwnBadWindowErrors(_XDisplay* dpy);
