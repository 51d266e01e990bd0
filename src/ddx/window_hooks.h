// The top-level window hooks: the device layer's wrappers of the screen's window
// procedures (declared with the screen, ddx/screen.h) turn every change of a
// top-level window in the embedded server into the window signals the GUI carries
// out (create, style, title, owner, size limits, map or minimise, move, stacking,
// focus, destroy), and the root's first map into its GUI window.  A few entry points
// are called directly by the window requests and the engine's local window events.
// Engine thread only.
//
// A top-level window is a child of the root that is not InputOnly, while the session
// configuration is in multiple-window mode.  Nothing is raised for a change while
// bDownCalling is set (the change came from the GUI itself).
#pragma once

#include "engine/pio.h"
#include "xserver/include/ddx_hooks.h"
#include "xserver/include/windowstr.h"

// Id of the root window once its GUI window was created; 0 before and after the
// root's destruction.
extern CARD32 rootID;
// While set, the PositionWindow hook does nothing at all (root resizes made by the
// window-manager glue).
extern int fIgnoreMoveRequest;

// Whether the window is a top-level window (see above).
bool linuxIsTopLevel(WindowPtr pWin);

// The window-manager part of a map of a top-level window: its GUI window (when create
// is set), backdrop style, title, style, owner, size limits and position, then the
// map or minimise signal, the configure notification of a mapped window and, unless
// the local window manager stacks the windows, the stacking of its siblings.  Also
// run for windows that are mapped already when the window mode changes (create 0).
void ilinuxMapWindow(PioPtr pio, WindowPtr pWin, int create);

// Announces a top-level window to the GUI (GUI_CREATE_WINDOW): override-redirect
// windows, and every window while the session runs its own window manager, with the
// rectangle including the border and the popup style; others with their inside and
// the normal style.  The window's GUI size is reset so that the repaint sends it all.
void createWindowSignal(WindowPtr pWin);
// GUI_DESTROY_WINDOW for the root (which forgets rootID), and for another window when
// force is set or it is a top-level window.
void destroyWindowSignal(WindowPtr pWin, int force);

// Re-sends the stacking order of the window's siblings: the first mapped one that is
// neither override-redirect nor a backdrop to the top with the focus, then each
// following mapped non-backdrop sibling below the one before it in the tree.
void linuxSyncXStack(WindowPtr pWin);
// Sends the window to the top (unless it is a backdrop), then puts the mapped
// non-backdrop siblings that were above it back above it, in their order.
void linuxRaiseAbove2(WindowPtr pWin);
// While the session runs its own window manager: linuxRaiseAbove2 when the window or
// the sibling directly above it is a dock.
void beNiceToDocks(WindowPtr pWin);

// Gives a top-level window the GUI's focus and records it in LastFocusID.
void linuxSetFocus(WindowPtr pWin);
// Minimises a top-level window's GUI window.
void linuxMinimize(WindowPtr pWin);
// Drops the GUI window of the icon window that the window's WM_HINTS name: icon
// windows are never shown as windows of their own.
void linuxDestroyIconWindow(WindowPtr pWin);
