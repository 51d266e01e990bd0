// The window-manager glue: the messages that keep the session server informed of the
// local desktop (configure notification, window-manager notification, desktop
// description) and the operations the engine runs when the local desktop changes: a
// local move or resize, a change of the screen or of the window mode, the root
// following the GUI's size (the dynamic root), and the transient windows that follow
// an owner's focus.  Engine thread only.
#pragma once

#include <cjson/cJSON.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/pio.h"
#include "engine/session_messages.h"
#include "xserver/include/windowstr.h"

// While set, no configure notification is sent.
extern int fSupressConfigureNotify;
// Set while DynamicRootEx runs.
extern int fFromDynamicRoot;

// The 32-byte configure notification of the window (engine/session_messages.h lays
// it out; the minimised state is the window's state 3).
void configureNotifyBuild(WindowPtr pWin, unsigned flags, int captionHeight, uint8_t out[32]);
// Builds, logs and sends the configure notification; without a connection only the
// log line is written; nothing at all while fSupressConfigureNotify is set.
void plSendConfigureNotify(PioPtr pio, WindowPtr pWin, unsigned flags);
// The 12-byte window-manager notification (window null: id 0), sent when there is a
// connection.
void plSendWmNotify(PioPtr pio, WindowPtr pWin, unsigned code);

// desktopDescriptionMessage and jsonWH are the engine's (engine/session_messages.h).
// Sends the desktop description (root sizes of the three modes, see the .cpp).
void notify_desktop_changes(PioPtr pio, int widthDynamic, int heightDynamic, int proxyRequest);

// Finds the window (server client, read access); when found reports it minimised
// (notification 3) and sets its state to 3.  The lookup's result.
int linuxWindowMinimized(PioPtr pio, XID id);
// Applies a local move or resize of the root or a top-level window reported by the
// GUI (outer rectangle, caption included).  0, the lookup's error, or the error of
// the configure request.
int linuxWindowResized(PioPtr pio, XID id, int x, int y, int width, int height);
// The local screen or the session's screen parameters changed.
void linuxScreenParametersChanged(PioPtr pio, int fromProxy);
// Resizes the screen and the root window to (width, height), raised to the
// configured minimum; a screen pixmap that cannot be made leaves everything as it was.
void DynamicRootEx(PioPtr pio, int width, int height, int fromProxy);
// The screen closes: a screen pixmap made by DynamicRootEx is destroyed.
void wmGlueCloseScreen(ScreenPtr pScreen);
// Root geometry after a size change of the screen: the root's regions become the
// screen's box, the children's sizes are clipped to it again and the tree is
// validated (only the sizes when the root is not viewable).
void resizeRootRegions(ScreenPtr pScreen, WindowPtr root);
// The tree-walk visitor of DynamicRootEx: swap is {old pixmap, new pixmap}.
int updateWindowPixmap(WindowPtr pWin, void* swap);
// Re-reads the session configuration after a settings change and applies a change
// of the window mode to the GUI windows.
void plReflectWindowModeChange(PioPtr pio);
// Collects, walking up the stack from start, the transient windows the window owns
// into the owner list (bOwnerFound set when an owned window was found).
void linuxOwnerWindowsSetFocus(WindowPtr pWin, WindowPtr start);
// The root window of screen 0, or null when there is no screen.
WindowPtr RootWindow();
