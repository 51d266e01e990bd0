/*
 * Describes the embedded server's pointer and keyboard to the session as a fixed sequence of byte
 * messages. The builders return a byte vector and send nothing themselves; plSendInputDescription
 * makes the devices, picks them, then builds and sends each message in turn. An empty vector means
 * there is nothing to send, and the byte count that comes back decides whether the modifier
 * mapping follows the keyboard mapping.
 */
#include "ddx/handlers/input_mapping.h"

#include <algorithm>
#include <cstdlib>

#include "engine/plova_request.h"
#include "input/inputstr.h"
#include "input/wayland/xwayland.h"
#include "input/xkb/xkb_getmap.h"
#include "input/xkb/xkbstr.h"
#include "xserver/include/dixstruct.h"
#include "xserver/include/os.h"

namespace {

constexpr int kMappedKeys = QOR_MAPPING_LAST_KEYCODE - QOR_MAPPING_FIRST_KEYCODE + 1;  // 248

// The bytes the connection took (nothing is sent for an empty message).
int32_t sendOn(PioPtr pio, const std::vector<uint8_t>& bytes) {
    // The 0 for an empty message makes a keyboard mapping that could not be built look like one
    // the connection did not take.
    return bytes.empty() ? 0 : plovaSend(pio, bytes.data(), bytes.size(), false);
}

// The engine thread runs the handlers and already holds pioLock for reading: it
// uses the shared connection as it is (the lock is not recursive).
void sendShared(uint16_t code) { sendOn(SharedPio, plSessionControlMessage(code)); }

const XkbDescRec* descOf(DeviceIntPtr keyboard) {
    if (!keyboard || !keyboard->key || !keyboard->key->xkbInfo) return nullptr;
    return keyboard->key->xkbInfo->desc;
}

}  // namespace

std::vector<uint8_t> plSessionControlMessage(uint16_t code) {
    const auto r = sessionControlRequestBytes(code, 0);
    return {r.begin(), r.end()};
}

std::vector<uint8_t> plPointerMappingMessage(DeviceIntPtr pointer) {
    const unsigned n = pointer && pointer->button ? pointer->button->numButtons : 0;
    // X buttons count from 1, so entry 0 of the map is skipped. A nonzero n implies that pointer
    // and its button class exist.
    return pointerMappingMessage(n ? pointer->button->map + 1 : nullptr, n);
}

std::vector<uint8_t> plPointerControlMessage(DeviceIntPtr) {
    const PointerControl& ctrl = defaultPointerControl;
    return pointerControlMessage(ctrl.num, ctrl.den, ctrl.threshold);
}

std::vector<uint8_t> plKeyboardMappingMessage(const KeySymsRec& core) {
    // The width has to fit the uint8_t cast below, and a nonzero width without a table would make
    // the copy read through null.
    if (core.mapWidth < 0 || core.mapWidth > 255 || (core.mapWidth > 0 && !core.map)) {
        ErrorF("keyboard mapping of %d key symbols per key code not sent\n", core.mapWidth);
        return {};
    }
    const unsigned w = unsigned(core.mapWidth);
    std::vector<uint32_t> syms(size_t(w) * kMappedKeys, 0);
    // The rows of the key codes both tables hold are consecutive in both: one copy.
    const unsigned first = std::max<unsigned>(QOR_MAPPING_FIRST_KEYCODE, unsigned(core.minKeyCode));
    const unsigned last = std::min<unsigned>(QOR_MAPPING_LAST_KEYCODE, unsigned(core.maxKeyCode));
    if (w > 0 && first <= last) {
        // With minKeyCode 10, maxKeyCode 200 and w 4, 191 rows (764 symbols) go from the start of
        // core.map to index 8 of syms; key codes 8 and 9 keep their zeros.
        const KeySym* from = core.map + size_t(first - core.minKeyCode) * w;
        std::copy(from, from + size_t(last - first + 1) * w,
                  syms.begin() + ptrdiff_t(size_t(first - QOR_MAPPING_FIRST_KEYCODE) * w));
    }
    return keyboardMappingMessage(QOR_MAPPING_FIRST_KEYCODE, uint8_t(w), syms.data(), uint32_t(syms.size()));
}

std::vector<uint8_t> plModifierMappingMessage(DeviceIntPtr keyboard) {
    std::vector<uint8_t> rows[8];
    const XkbDescRec* xkb = descOf(keyboard);
    if (xkb && xkb->map && xkb->map->modmap) {
        const unsigned first = std::max<unsigned>(QOR_MAPPING_FIRST_KEYCODE, xkb->min_key_code);
        const unsigned last = std::min<unsigned>(QOR_MAPPING_LAST_KEYCODE, xkb->max_key_code);
        const uint8_t* modmap = xkb->map->modmap;
        for (unsigned kc = first; kc <= last; kc++) {
            // Most keys are bound to no modifier.
            const unsigned mods = modmap[kc];
            if (!mods) continue;
            for (unsigned mod = 0; mod < 8; mod++)
                if (mods & (1u << mod)) rows[mod].push_back(uint8_t(kc));
        }
    }
    // The message is a rectangle of 8 rows, so k is the longest row and shorter ones are padded
    // with 0. If the longest row has 2 keys, 16 bytes result. A row holds at most 248 key codes,
    // so k fits 8 bits.
    size_t k = 0;
    for (const auto& row : rows) k = std::max(k, row.size());
    std::vector<uint8_t> keycodes;
    keycodes.reserve(8 * k);
    for (const auto& row : rows) {
        keycodes.insert(keycodes.end(), row.begin(), row.end());
        keycodes.insert(keycodes.end(), k - row.size(), 0);
    }
    return modifierMappingMessage(uint8_t(k), keycodes.data());
}

void plSendInputDescription(PioPtr pio) {
    sendShared(QOR_INPUT_DESCRIPTION_BEGIN);
    // Has to run before the devices are picked below, since it makes them from the compositor's
    // seats.
    XWL_InitInput();
    (void)ProcXkbGetMap(serverClient);
    (void)ProcXkbGetNames(serverClient);

    DeviceIntPtr pointer = PickPointer(serverClient);
    sendOn(pio, plPointerMappingMessage(pointer));
    sendOn(pio, plPointerControlMessage(pointer));

    DeviceIntPtr keyboard = PickKeyboard(serverClient);
    if (KeySymsPtr core = XkbGetCoreMap(keyboard)) {
        const int32_t sent = sendOn(pio, plKeyboardMappingMessage(*core));
        // The core map is this function's to free, symbols first, because the pointer to them
        // lives in the struct.
        free(core->map);
        free(core);
        if (sent > 0) sendOn(pio, plModifierMappingMessage(keyboard));
    }
    sendShared(QOR_INPUT_DESCRIPTION_END);
}
