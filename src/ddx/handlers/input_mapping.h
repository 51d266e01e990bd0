// The client's keyboard and pointer description, told to the session server once,
// when the visual list arrives after negotiation, and only on a Wayland desktop (with
// an X11 desktop the embedded server has no input devices).  The set-up makes the
// embedded server's devices from the compositor's seats and sends, in this order:
//   1. the code-and-value request with code 8;
//   2. the core keyboard's XKB keymap and its names (input/xkb/xkb_getmap.h);
//   3. the core pointer's button mapping;
//   4. its pointer control;
//   5. the core keyboard mapping of key codes 8 to 255;
//   6. the modifier mapping, only after a keyboard mapping the connection took;
//   7. the code-and-value request with code 9.
// The mapping messages are the engine's (engine/input_requests.h); the forms here
// take their fields from the embedded server's devices: the keyboard mapping of key
// codes 8 to 255 (m = w x 248), the modifier rows each in increasing order.
// Engine thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/input_requests.h"
#include "engine/pio.h"
#include "input/input.h"
#include "input/xkb/xkb_actions.h"

// Codes of the code-and-value requests around the description.
#define QOR_INPUT_DESCRIPTION_BEGIN 8
#define QOR_INPUT_DESCRIPTION_END 9
// The key codes of the keyboard mapping.
#define QOR_MAPPING_FIRST_KEYCODE 8
#define QOR_MAPPING_LAST_KEYCODE 255

// The pointer control of a pointer without a feedback of its own.
struct PointerControl {
    uint16_t num, den, threshold;
};
inline constexpr PointerControl defaultPointerControl = {2, 1, 4};

// The code-and-value request with `code` and no values (8 bytes).
std::vector<uint8_t> plSessionControlMessage(uint16_t code);
// The button mapping of `pointer`; the short form (n = 0) for no pointer or one
// without a button class.
std::vector<uint8_t> plPointerMappingMessage(DeviceIntPtr pointer);
// The pointer control of `pointer` (the default one: the device records carry no
// pointer feedback).
std::vector<uint8_t> plPointerControlMessage(DeviceIntPtr pointer);
// The keyboard mapping of key codes 8 to 255 from a core table; key codes the table
// does not cover have no symbols.  Empty when the table is wider than the message's
// 8-bit width allows (nothing can be sent then).
std::vector<uint8_t> plKeyboardMappingMessage(const KeySymsRec& core);
// The modifier mapping of key codes 8 to 255 from the keyboard's XKB modifier map;
// the short form (k = 0) for no keyboard, no key class or XKB state, or no key that
// carries a modifier.
std::vector<uint8_t> plModifierMappingMessage(DeviceIntPtr keyboard);

// The whole set-up above: messages 1 and 7 through the shared session connection
// (pioGet), the XKB messages as input/xkb/xkb_getmap.h sends them, messages 3 to 6
// through `pio`.
void plSendInputDescription(PioPtr pio);
