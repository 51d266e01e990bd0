// Key and pointer input sent to the session server.  The GUI's windows call these
// entries on the GUI thread with X key codes, root pointer positions and modifier
// state; each event becomes a client request (engine/input_requests.h lays them out)
// that goes to the engine thread through engine_notify and the connection's async
// queue, so the requests keep their call order and the engine thread stays the only
// writer of the connection.
#pragma once

#include "engine/input_requests.h"
#include "engine/notify.h"
#include "engine/pio.h"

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

// qorSendSingleKey, qorSendControlAltDelete and the hand-over seam inputSetNotify,
// which every entry above goes through, are the engine's (engine/input_requests.h).
