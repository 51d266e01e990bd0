// The host display's input events turned into the session's input: keys, buttons
// and the wheel, pointer entry, focus changes, the window manager's client messages
// (close and take focus), mapping changes and generic events.  It keeps the held
// modifiers and pressed buttons so that a release the session missed (a modifier let
// go in another window, a button released outside the session) is sent later, and it
// steers the host input focus and pointer for the session.
//
// Every handler takes the host connection and the event in X11 wire layout.  Input
// messages go to the server only while input is enabled and a session exists; the
// state is kept either way.
//
// Threads: the engine thread only.  It holds the read side of pioLock for its whole
// life, so the handlers take no lock and write on SharedPio.
#pragma once

#include <cstdint>

#include "proxy/display/xio_connection.h"

namespace qorx {

// A SetInputFocus this program sent for the session, kept so that the FocusIn it
// causes is not reported back as the user's own.
struct PendingFocusRequest {
    uint32_t window;
    uint64_t timeMs;    // wall clock when it was sent
    uint32_t sequence;  // 16-bit sequence number of the request
    PendingFocusRequest* next;
};

struct HostInputState {
    // Keycode last pressed for the Shift, Control and Mod1 rows (0: none).
    uint8_t heldShiftKeycode = 0, heldControlKeycode = 0, heldAltKeycode = 0;
    // The modifier state as the server believes it (bit r for modifier row r).
    uint32_t heldModifierMask = 0;
    // Pressed buttons in X state form (button n is bit n + 7).
    uint32_t pressedButtonMask = 0;
    // Button 1: 0 up, 1 pressed, 2 held by a drag from the desktop.
    int button1State = 0;
    int16_t button1PressPosition[2] = {}, button1ReleasePosition[2] = {};
    // The next pointer motion is sent in full.
    int motionResend = 0;
    // 0 after a press, 99999 after a release.
    int32_t motionLimitX = 99999, motionLimitY = 99999;
    // Where the pointer was last seen (-1, -1 when no button was held at leave).
    int16_t lastPointerPosition[2] = {};
    // Session window last reported in a focus notification.
    uint32_t lastReportedFocus = 0;
    // Newest first.
    PendingFocusRequest* pendingFocusRequests = nullptr;
    // Host server time of the last CLIPBOARD check after a button release.
    uint32_t lastClipboardCheckTime = 0;
};
extern HostInputState hostInput;

// Message 38 codes sent from here.
constexpr uint16_t kCodeModifierState = 10;
constexpr uint16_t kCodeExtraButton = 11;
constexpr uint16_t kCodeForeignConfigure = 15;
// Window-manager notification codes (minor 50).
constexpr uint32_t kWmNotifyFocusSet = 1;
constexpr uint32_t kWmNotifyIconic = 3;
constexpr uint32_t kWmNotifyNormal = 5;
constexpr uint32_t kWmNotifyUnmapped = 6;
constexpr uint32_t kWmNotifyFocusIn = 13;
constexpr uint32_t kWmNotifyTakeFocus = 14;

void onKeyPress(XioConnection* conn, uint8_t* event);
void onKeyRelease(XioConnection* conn, uint8_t* event);
void onButtonPress(XioConnection* conn, uint8_t* event);
void onButtonRelease(XioConnection* conn, uint8_t* event);
void onEnterNotify(XioConnection* conn, uint8_t* event);
void onFocusIn(XioConnection* conn, uint8_t* event);
void onFocusOut(XioConnection* conn, uint8_t* event);
void onClientMessage(XioConnection* conn, uint8_t* event);
void onMappingNotify(XioConnection* conn, uint8_t* event);
void onGenericEvent(XioConnection* conn, uint8_t* event);

// Sends releases of the Mod1, Control and Shift keys the server still believes held
// but `state` (-1: the host pointer's state now) does not hold, then the state as a
// code 10 message.  Nothing without input enabled.
void releaseHeldModifiers(int32_t state);
// SetInputFocus on the host (revert to PointerRoot, CurrentTime).  With `report` the
// focused session window is told to the server (notification 1) when it changed;
// without, it is only noted, and with "MaxFocusRequestDelay" the request is kept so
// that its FocusIn is not reported.
void hostSetInputFocus(uint32_t window, int report);
// WarpPointer of the host pointer into `window` at session coordinates (divided by
// the scale factors while the root is shown scaled).
void hostWarpPointer(uint32_t window, int x, int y);

// The handlers of this file and of the structure events put into hostEventTable.
void installHostEventHandlers();
// Back to the start state; the pending focus requests are freed.
void resetHostInput();

}  // namespace qorx
