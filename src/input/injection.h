// Key and pointer input sent to the session server.  The GUI's windows call these
// entries on the GUI thread with X key codes, root pointer positions and modifier
// state; each event becomes a client request (major 128, little-endian, length in
// 4-byte units) that goes to the engine thread through engine_notify and the
// connection's async queue, so the requests keep their call order and the engine
// thread stays the only writer of the connection.
//
//   key press       minor 57, length 3: CARD8 key, CARD8 0, INT16 x, INT16 y, CARD16 state
//   key release     minor 58, the same
//   pointer motion  minor 9, length 2: INT16 x, INT16 y
//   button press    minor 18 + button (buttons 1 to 5 only), length 2: INT16 x, INT16 y
//   button release  minor 23 + button, the same
#pragma once

#include "engine/notify.h"
#include "engine/pio.h"

#define KEY_PRESS_MINOR 57
#define KEY_RELEASE_MINOR 58
#define POINTER_MOTION_MINOR 9
#define BUTTON_PRESS_BASE 18
#define BUTTON_RELEASE_BASE 23
// x and y of keys that carry no pointer position.
#define NO_POINTER_POSITION 0xFFFF

// GUI thread (each takes the read side of pioLock for the call).  A key buffer that
// cannot be allocated drops the event; nothing is sent without a session.
void engineSendKeyPress(int keycode, int x, int y, int state);
void engineSendKeyRelease(int keycode, int x, int y, int state);
void engineSendMouseMove(int x, int y);
// Buttons outside 1 to 5 are not sent.
void engineSendButtonPress(int button, int x, int y);
void engineSendButtonRelease(int button, int x, int y);
// A GUI_POINTER_EVENT notification: type to 8 bits, x and y to 16.
void engineSendPointerEvent(int type, int x, int y);

// Either thread; the caller holds the read side of pioLock and passes the connection
// it got from pioGet.  One key request with x and y 0xFFFF (minor 57 when `press`
// is non-zero), sent only when there is a connection and input is enabled (`xdt`);
// otherwise dropped silently.
void qorSendSingleKey(PioPtr pio, int press, int keycode, int state);
// The Ctrl+Alt+Delete sequence: presses of 37 (state 0), 64 (4) and 119 (12), a
// pause of 20 ms, then the releases in reverse order, each through qorSendSingleKey.
void qorSendControlAltDelete(PioPtr pio);

// Test seam: the hand-over to the engine used by every entry above, called with the
// connection the caller holds (null without a session); engine_notify_held unless
// replaced.  Null puts the default back.
typedef void (*InputNotifyProc)(PioPtr pio, const EngineNotify* record);
void inputSetNotify(InputNotifyProc proc);
