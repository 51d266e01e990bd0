// The host's input devices described to the session server: the XKB keyboard map
// and its names, the pointer mapping, the pointer control, the core keyboard mapping
// and the modifier mapping, each read from the host display with one round trip and
// sent as one message (major 128) through the session connection given.  On the way
// the keyboard mapping notes the host keycode of the full-screen toggle key and the
// modifier mapping keeps a copy of the host's modifier rows, for the host key events.
//
// Answers are read over the bytes they announce; one that does not hold what its
// counts say is no answer.
//
// Threads: the engine thread (it holds the read side of pioLock throughout).
#pragma once

#include <cstdint>

#include "engine/pio.h"

namespace qorx {

// The keysym that toggles full screen (from "FullScreenToggleKeySym", hexadecimal;
// 0xFFFFFFFF, which no key carries, by default), and the host keycode found for it
// (0 until one is found).
constexpr uint32_t kToggleKeySymF11 = 0xFFC8;
constexpr uint32_t kToggleKeySymSunF36 = 0x1005FF10;
extern uint32_t nFullScreenToggleKeySym;
extern uint8_t fullScreenToggleKeycode;

// The host modifier map: 8 rows (Shift, Lock, Control, Mod1 to Mod5) of
// modifierKeycodesPerRow keycodes each; null and 0 until a mapping with rows came.
extern uint8_t* modifiers;
extern uint32_t modifierKeycodesPerRow;

// GetPointerMapping, sent as minor 61: 1, or 0 without an answer.
int sendHostPointerMapping(PioPtr pio);
// GetPointerControl, sent as minor 62: 1, or 0 without an answer.
int sendHostPointerControl(PioPtr pio);
// GetKeyboardMapping of the keycodes first..last, sent as minor 59: 1, or 0 without
// an answer or when the message could not be sent.  Reads the toggle keysym first
// (the user setting, else the session configuration) and notes the keycode that
// carries it; for F11 a keycode carrying SunF36 is preferred.  Without a keycode
// found, fullScreenToggleKeycode keeps its value.
int sendHostKeyboardMapping(PioPtr pio, int firstKeycode, int lastKeycode);
// GetModifierMapping, sent as minor 60; rows are also kept in `modifiers`.
void sendHostModifierMapping(PioPtr pio);

// The XKB keyboard map (GetMap of every component of the core keyboard) and its key
// type names, level names and key names (GetNames), each sent as minor 84, after
// UseExtension 1.0.  A missing or error answer ends the relay.
void relayHostKeyboardMap(PioPtr pio);

// Says to the host's keyboard extension which version this client speaks (1.0), as
// the extension requires before its other requests: true when the host answered
// with a server version above 0.  One round trip; false without the extension.
bool hostXkbUseExtension();

// The device description after the visuals are matched: the code-and-value message
// 8 through SharedPio, the XKB relay when the host has XKEYBOARD, then the pointer
// mapping, the pointer control, the keyboard mapping of the host's keycode range and
// the modifier mapping, each only after the one before succeeded, and the
// code-and-value message 9 through SharedPio.
void initProxyDevice(PioPtr pio);

// Frees the modifier copy (shutdown, tests).
void inputMapRelease();

}  // namespace qorx
