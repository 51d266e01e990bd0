// The client requests that carry the local input and the input devices' description
// to the session server, built alike by both programs from plain fields.  Every
// request is major 128, a minor opcode and a CARD16 length in 4-byte units, then its
// fields, little-endian:
//
//   key press       minor 57, length 3: CARD8 key, CARD8 0, INT16 x, INT16 y, CARD16 state
//   key release     minor 58, the same
//   pointer motion  minor 9, length 2: INT16 x, INT16 y
//   button press    minor 18 + button (buttons 1 to 5 only), length 2: INT16 x, INT16 y
//   button release  minor 23 + button, the same
//   close a window  minor 45, length 2: CARD32 window
//   session control minor 38, length 2: CARD16 code, CARD16 value
//   pointer mapping   minor 61, CARD16 words, CARD8 n, 3 zero bytes, the logical
//                     button of buttons 1..n, zero padding to 4 bytes;
//   pointer control   minor 62, CARD16 3, CARD16 numerator, CARD16 denominator,
//                     CARD16 threshold, CARD16 0;
//   keyboard mapping  minor 59, CARD16 m + 3, CARD8 first key code, CARD8 w, CARD16 0,
//                     CARD32 m, m CARD32 key symbols (w for each key code);
//   modifier mapping  minor 60, CARD16 2k + 2, CARD8 k, 3 zero bytes, 8 rows of k key
//                     codes (Shift, Lock, Control, Mod1..Mod5), zero-filled;
//   keyboard map and key names  minor 84 (see keymapMessageFrame).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/notify.h"
#include "engine/pio.h"
#include "foundation/dyna_buf.h"

#define KEY_PRESS_MINOR 57
#define KEY_RELEASE_MINOR 58
#define POINTER_MOTION_MINOR 9
#define BUTTON_PRESS_BASE 18
#define BUTTON_RELEASE_BASE 23
#define CLOSE_WINDOW_MINOR 45
// x and y of keys that carry no pointer position.
#define NO_POINTER_POSITION 0xFFFF

#define QOR_KEYBOARD_MAPPING_MINOR 59
#define QOR_MODIFIER_MAPPING_MINOR 60
#define QOR_POINTER_MAPPING_MINOR 61
#define QOR_POINTER_CONTROL_MINOR 62
#define QOR_SESSION_CONTROL_MINOR 38
#define QOR_KEYMAP_MINOR 84

// The 12-byte key request; key code, x, y and state are cut to their field widths.
std::array<uint8_t, 12> keyRequestBytes(int minor, int keycode, int x, int y, int state);
// The same in a new buffer, or null when memory runs out.
DynaBuf keyRequest(int minor, int keycode, int x, int y, int state);
// The 8-byte pointer request (motion or button: the minor names which); x and y are
// cut to 16 bits.
std::array<uint8_t, 8> pointerRequestBytes(int minor, int x, int y);
// The same in a new buffer, or null when memory runs out.
DynaBuf pointerRequest(int minor, int x, int y);
// An 8-byte request with one CARD32 field.
std::array<uint8_t, 8> wordRequestBytes(uint8_t minor, uint32_t word);
// The request that asks the server to close a window of the session.
inline std::array<uint8_t, 8> closeWindowRequestBytes(uint32_t window) {
    return wordRequestBytes(CLOSE_WINDOW_MINOR, window);
}
// The 8-byte session control request.
std::array<uint8_t, 8> sessionControlRequestBytes(uint16_t code, uint16_t value);

// The mapping messages from their fields.  The pointer mapping carries the n logical
// buttons of map (n up to 255); the modifier mapping 8 rows of k key codes from
// keycodes (8 x k bytes); the keyboard mapping the m key symbols of syms.
std::vector<uint8_t> pointerMappingMessage(const uint8_t* map, unsigned n);
std::vector<uint8_t> pointerControlMessage(uint16_t numerator, uint16_t denominator, uint16_t threshold);
std::vector<uint8_t> keyboardMappingMessage(uint8_t firstKeycode, uint8_t width, const uint32_t* syms, uint32_t m);
std::vector<uint8_t> modifierMappingMessage(uint8_t k, const uint8_t* keycodes);

// The frame of a keyboard-map or key-names message, which describe the keyboard the
// way the XKB protocol's GetMap and GetNames replies do: a new buffer of
// headerBytes + 4n bytes (the caller frees it; *total is set to its size) whose first
// 8 bytes are written: 128, 84, CARD16 headerBytes / 4 + n, CARD32 n.  The caller
// writes the message's own header fields from byte 8 and the n data words after
// them.  Null when memory runs out, or (logged, naming `what`) when the length does
// not fit the 16-bit field.
uint8_t* keymapMessageFrame(const char* what, unsigned headerBytes, uint32_t n, size_t* total);

// The hand-over of input records to the engine, called with the connection the caller
// holds (null without a session); engine_notify_held unless replaced.  Test seam:
// null puts the default back.
typedef void (*InputNotifyProc)(PioPtr pio, const EngineNotify* record);
void inputSetNotify(InputNotifyProc proc);
void inputHandOver(PioPtr pio, const EngineNotify* record);

// Either thread; the caller holds the read side of pioLock and passes the connection
// it got from pioGet.  One key request with x and y 0xFFFF (minor 57 when `press`
// is non-zero), sent only when there is a connection and input is enabled (`xdt`);
// otherwise dropped silently.  The request is queued as a ready-made buffer
// (DATA_BUF) for the engine thread to send, so that it never races the engine
// thread's own writes.
void qorSendSingleKey(PioPtr pio, int press, int keycode, int state);
// The Ctrl+Alt+Delete sequence: presses of 37 (state 0), 64 (4) and 119 (12), a
// pause of 20 ms, then the releases in reverse order, each through qorSendSingleKey.
void qorSendControlAltDelete(PioPtr pio);
