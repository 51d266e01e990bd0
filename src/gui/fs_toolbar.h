// The full-screen toolbar: in a single-window session shown full screen the main
// window is hidden and the session's commands sit on a small drop-down bar at the top
// edge of the screen (pin, menu, Ctrl+Alt+Delete, host title, minimise, restore,
// close).  The bar slides down when the pointer touches the top edge or the engine
// asks for it, slides back up after a while unless pinned, can be dragged sideways,
// and a double click or a drag downwards leaves full screen.  The full-screen state
// of a session is saved for its server and display when the session is suspended,
// and read back when it is resumed.
//
// Threads: GUI thread only; the timers are GLib timeouts of the GUI main loop.  The
// engine's abort asks for the state to be saved or for the toolbar to go from its own
// thread: the entries guiInstall puts into EngineGuiCalls hand those requests over to
// the GUI thread (fsToolbarRunPending).
#pragma once

#include <gtk/gtk.h>

#include "engine/desktop.h"
#include "engine/gui_calls.h"

// ---- State of the module (one toolbar per process) ------------------------------------
extern GtkWidget* fsToolBar;  // the toolbar window, or null
extern GtkWidget* fsCAD;      // its Ctrl+Alt+Delete button
extern GtkWidget* Pin;        // its pin toggle button
extern GtkWidget* fs_print;   // its File and Print Manager menu item
extern gboolean bPin;             // pinned: the toolbar never slides up
extern gboolean bToolbarVisible;  // shown or being shown
// bFullscreen and bMinimized, which the engine reads too, are in engine/desktop.h.
// The state to resume with: 0 left windowed, 1 full screen (or minimised from it),
// 2 unknown.
extern int fs_mode_resuming;
extern gboolean bButtonPressed;   // button 1 held on the toolbar
extern int origX, origY;          // pointer at the last press or drag step (root)
extern int lastX;                 // the toolbar's x position
extern int screenWidth;           // default screen width when the toolbar was built
extern int fs_timer;              // "ScreenToolBarTimer" (ms)
extern guint fullscreen_animation_timeout_id;  // the running slide, 0 when none
extern guint fullscreen_timeout_id;            // the running hide timer, 0 when none
extern guint toggle_timer;  // the delayed restore; never cleared once set

// The toolbar's size.
constexpr int kFsToolbarWidth = 680;
constexpr int kFsToolbarHeight = 34;

// ---- Interfaces ------------------------------------------------------------------------
// Builds the toolbar when none exists and "ShowFullScreenToolbar" is set.
void CreateToolBarWindow();
// Destroys the toolbar (with its timers) and clears fsToolBar.
void destroyFsToolbar();
// Starts sliding the toolbar in (non-zero) or out.
void show_hide_fullscreen_toolbar(gboolean show);
// Starts the hide timer.
void start_hiding_fullscreen_toolbar();
// Computes the toolbar title from "ToolbarTitle" (the caller holds pioGet with pio)
// and shows it.
void setFsToolbarTitle(PioPtr pio, const cJSON* cfg);
// Saves (non-zero) or loads (zero) the full-screen state of this server and display.
void fsModeNameToSave(int bSuspend);
// The delayed leave-full-screen step (one-shot timer callback).
gboolean cb_Toggle(gpointer data);

// ---- GTK handlers and timer callbacks -------------------------------------------------
void on_Pin_pressed(GtkButton* button, gpointer data);
void on_CAD_pressed(GtkButton* button, gpointer data);
void on_Menu_activate(GtkMenuItem* item, gpointer data);
void on_Minimize_pressed(GtkButton* button, gpointer data);
void on_Restore_pressed(GtkButton* button, gpointer data);
gboolean on_toolbar_button_press_event(GtkWidget* widget, GdkEventButton* event, gpointer data);
gboolean on_toolbar_button_release_event(GtkWidget* widget, GdkEventButton* event, gpointer data);
gboolean on_motion_notify_event(GtkWidget* widget, GdkEventMotion* event, gpointer data);
// data: 1 show, 0 hide.
gboolean run_fullscreen_animation(gpointer data);
// data: the toolbar height.
gboolean hide_fullscreen_toolbar(gpointer data);

// ---- What the rest of the session window calls ----------------------------------------
// The pump's GUI_FSTOOLBAR with its sub-code.  False when the tick must end here (the
// records behind it wait for the next tick).
bool fsToolbarDispatch(int code);
// Carries out the abort's requests that another thread handed over, at once; the pump
// calls it before it handles GUI_QUIT.
void fsToolbarRunPending();
// initialUpdate's part: the Ctrl+Alt+Delete button follows the start method in full
// screen; with a direct Windows start the host label shows the title.
void fsToolbarInitialUpdate(int fullScreen, int rdp, int direct);
// GUI_RESET: back to the main window when the session is no longer full screen.
void fsToolbarOnReset();
// GUI_UNSECURED_DESKTOP: the toolbar's print item goes insensitive.
void fsToolbarOnUnsecuredDesktop();
// The end of a session's GUI: the toolbar goes.
void fsToolbarSessionEnded();
// Fills the toolbar's entries of EngineGuiCalls and the toolbar hook of switchGui.
void fsToolbarInstall();

// ---- Test seams ------------------------------------------------------------------------
// Slide steps and hide-timer ticks run so far.
int fsToolbarAnimationSteps();
int fsToolbarHideTicks();
// The toolbar's menu (null without a toolbar).
GtkWidget* fsToolbarMenu();
// Everything back to the start of a process: toolbar destroyed, timers stopped, state
// and saved-state key forgotten, pending requests dropped.
void fsToolbarReset();
