#include "ddx/handlers/input_mapping.h"

#include <algorithm>
#include <cstdlib>

#include "input/inputstr.h"
#include "input/wayland/xwayland.h"
#include "input/xkb/xkb_getmap.h"
#include "input/xkb/xkbstr.h"
#include "xserver/include/dixstruct.h"
#include "xserver/include/os.h"

namespace {

constexpr uint8_t kMajor = 128;
constexpr int kMappedKeys = QOR_MAPPING_LAST_KEYCODE - QOR_MAPPING_FIRST_KEYCODE + 1;  // 248

void put16(std::vector<uint8_t>* out, unsigned v) {
    out->push_back(uint8_t(v));
    out->push_back(uint8_t(v >> 8));
}

void put32(std::vector<uint8_t>* out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// Major, minor and the length in 4-byte words.
std::vector<uint8_t> header(uint8_t minor, unsigned words) {
    std::vector<uint8_t> out{kMajor, minor};
    put16(&out, words);
    return out;
}

void padTo4(std::vector<uint8_t>* out) {
    while (out->size() % 4) out->push_back(0);
}

// Through the connection's send step (the socket step when it has none): the bytes
// the connection took.
int32_t sendOn(PioPtr pio, const std::vector<uint8_t>& bytes) {
    if (!pio || bytes.empty()) return 0;
    const int32_t length = int32_t(bytes.size());
    return pio->send ? pio->send(pio, bytes.data(), length) : _send(pio, bytes.data(), length);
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
    std::vector<uint8_t> out = header(QOR_SESSION_CONTROL_MINOR, 2);
    put16(&out, code);
    put16(&out, 0);
    return out;
}

std::vector<uint8_t> plPointerMappingMessage(DeviceIntPtr pointer) {
    const unsigned n = pointer && pointer->button ? pointer->button->numButtons : 0;
    std::vector<uint8_t> out = header(QOR_POINTER_MAPPING_MINOR, (n + 3) / 4 + 2);
    out.push_back(uint8_t(n));
    out.insert(out.end(), 3, 0);
    for (unsigned b = 1; b <= n; b++) out.push_back(pointer->button->map[b]);
    padTo4(&out);
    return out;
}

std::vector<uint8_t> plPointerControlMessage(DeviceIntPtr) {
    const PointerControl& ctrl = defaultPointerControl;
    std::vector<uint8_t> out = header(QOR_POINTER_CONTROL_MINOR, 3);
    put16(&out, ctrl.num);
    put16(&out, ctrl.den);
    put16(&out, ctrl.threshold);
    put16(&out, 0);
    return out;
}

std::vector<uint8_t> plKeyboardMappingMessage(const KeySymsRec& core) {
    if (core.mapWidth < 0 || core.mapWidth > 255 || (core.mapWidth > 0 && !core.map)) {
        ErrorF("keyboard mapping of %d key symbols per key code not sent\n", core.mapWidth);
        return {};
    }
    const unsigned w = unsigned(core.mapWidth);
    const uint32_t m = w * kMappedKeys;
    std::vector<uint8_t> out = header(QOR_KEYBOARD_MAPPING_MINOR, m + 3);
    out.reserve(12 + size_t(m) * 4);
    out.push_back(QOR_MAPPING_FIRST_KEYCODE);
    out.push_back(uint8_t(w));
    put16(&out, 0);
    put32(&out, m);
    for (unsigned kc = QOR_MAPPING_FIRST_KEYCODE; kc <= QOR_MAPPING_LAST_KEYCODE; kc++) {
        const bool mapped = kc >= core.minKeyCode && kc <= core.maxKeyCode;
        const KeySym* row = mapped ? core.map + size_t(kc - core.minKeyCode) * w : nullptr;
        for (unsigned i = 0; i < w; i++) put32(&out, row ? row[i] : 0);
    }
    return out;
}

std::vector<uint8_t> plModifierMappingMessage(DeviceIntPtr keyboard) {
    std::vector<uint8_t> rows[8];
    const XkbDescRec* xkb = descOf(keyboard);
    if (xkb && xkb->map && xkb->map->modmap) {
        const unsigned first = std::max<unsigned>(QOR_MAPPING_FIRST_KEYCODE, xkb->min_key_code);
        const unsigned last = std::min<unsigned>(QOR_MAPPING_LAST_KEYCODE, xkb->max_key_code);
        for (unsigned kc = first; kc <= last; kc++)
            for (unsigned mod = 0; mod < 8; mod++)
                if (xkb->map->modmap[kc] & (1u << mod)) rows[mod].push_back(uint8_t(kc));
    }
    size_t k = 0;
    for (const auto& row : rows) k = std::max(k, row.size());
    std::vector<uint8_t> out = header(QOR_MODIFIER_MAPPING_MINOR, unsigned(2 * k + 2));
    out.push_back(uint8_t(k));
    out.insert(out.end(), 3, 0);
    for (const auto& row : rows) {
        out.insert(out.end(), row.begin(), row.end());
        out.insert(out.end(), k - row.size(), 0);
    }
    return out;
}

void plSendInputDescription(PioPtr pio) {
    sendShared(QOR_INPUT_DESCRIPTION_BEGIN);
    XWL_InitInput();
    (void)ProcXkbGetMap(serverClient);
    (void)ProcXkbGetNames(serverClient);

    DeviceIntPtr pointer = PickPointer(serverClient);
    sendOn(pio, plPointerMappingMessage(pointer));
    sendOn(pio, plPointerControlMessage(pointer));

    DeviceIntPtr keyboard = PickKeyboard(serverClient);
    if (KeySymsPtr core = XkbGetCoreMap(keyboard)) {
        const int32_t sent = sendOn(pio, plKeyboardMappingMessage(*core));
        free(core->map);
        free(core);
        if (sent > 0) sendOn(pio, plModifierMappingMessage(keyboard));
    }
    sendShared(QOR_INPUT_DESCRIPTION_END);
}
