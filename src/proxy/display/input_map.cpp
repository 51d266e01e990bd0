/*
 * Reads the host's keyboard and pointer description one query at a time over gpXio and turns each
 * checked reply into a message for the session connection. initProxyDevice drives the sequence: an
 * opening code, the XKB relay, the four core queries, a closing code. A cursor that cannot supply
 * what a reply announces counts as no answer, which is how a failed query ends its chain. Two
 * results stay behind in globals: the keycode of the full-screen toggle key and a heap copy of the
 * modifier rows, which inputMapRelease frees.
 */
#include "proxy/display/input_map.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/desktop.h"
#include "engine/input_requests.h"
#include "engine/plova_request.h"
#include "engine/user_settings.h"
#include "engine/xconfig.h"
#include "foundation/log.h"
#include "proxy/display/host_requests.h"
#include "proxy/display/host_state.h"
#include "proxy/display/xio_connection.h"

namespace qorx {

uint32_t nFullScreenToggleKeySym = 0xFFFFFFFFu;
uint8_t fullScreenToggleKeycode = 0;
uint8_t* modifiers = nullptr;
uint32_t modifierKeycodesPerRow = 0;

namespace {

constexpr uint8_t kGetKeyboardMapping = 101;
constexpr uint8_t kGetPointerControl = 106;
constexpr uint8_t kGetPointerMapping = 117;
constexpr uint8_t kGetModifierMapping = 119;
constexpr uint8_t kXkbUseExtension = 0;
constexpr uint8_t kXkbGetMap = 8;
constexpr uint8_t kXkbGetNames = 17;
constexpr uint16_t kXkbUseCoreKbd = 0x0100;
constexpr uint16_t kXkbAllMapComponents = 0x00FF;
// Key type names, key type level names and key names.
constexpr uint32_t kXkbNamesWanted = 0x2C0;
constexpr uint16_t kCodeDescriptionBegin = 8;
constexpr uint16_t kCodeDescriptionEnd = 9;

WireCursor askHost(const uint8_t* request, int32_t length) { return xioAskReply(gpXio, request, length); }

// A request of one word: the opcode and the length.
WireCursor askCore(uint8_t opcode) {
    const uint8_t req[4] = {opcode, 0, 1, 0};
    return askHost(req, 4);
}

// The reply's header fields: byte 1 and the length in words; the cursor is left at
// byte 32.
bool replyHead(WireCursor& r, uint8_t* detail, uint32_t* words) {
    // The skips add up to the 32-byte fixed part of a core reply (1 + 1 + 2 + 4 + 24), so a caller
    // can read the variable data straight afterwards. A reply too short for this makes the chain
    // false, and the outputs may then be unset.
    return r.skip(1) && r.u8(detail) && r.skip(2) && r.u32(words) && r.skip(24);
}

int32_t sendMessage(PioPtr pio, const std::vector<uint8_t>& bytes) {
    return plovaSend(pio, bytes.data(), bytes.size(), false);
}

void sendSessionCode(uint16_t code) {
    const auto msg = sessionControlRequestBytes(code, 0);
    plovaSend(SharedPio, msg.data(), msg.size(), false);
}

// The toggle keysym: the user setting when it is a non-empty text, else the
// session configuration's.
uint32_t readToggleKeySym() {
    // An empty setting falls through to the configuration, and with no text there either the
    // default parses to 0xFFFFFFFF. Text without hexadecimal digits parses to 0, which the keycode
    // search treats as no toggle key.
    const char* own = SETTINGSgetString("FullScreenToggleKeySym", nullptr);
    if (own && *own) return static_cast<uint32_t>(strtoul(own, nullptr, 16));
    XconfigRef cfg = XCONFIGget();
    const char* text = cfg->m_szFullScreenToggleKeySym ? cfg->m_szFullScreenToggleKeySym : "ffffffff";
    return static_cast<uint32_t>(strtoul(text, nullptr, 16));
}

// The keyboard map message: the GetMap reply's bytes 10 to 39 (its pad byte 37 sent
// as 0) and its data from byte 40.  False when the reply does not hold its fixed
// part and the data it announces (no answer).
bool sendKeyboardMap(PioPtr pio, WireCursor r) {
    const uint8_t* head;
    if (!r.bytes(&head, 40)) return false;
    const uint32_t words = xioGet32(head + 4);
    WireCursor data;
    // The reply's length counts words after byte 32, and the fixed part runs to byte 40, so two of
    // those words are already in head. A length of 102 therefore leaves 100 words, or 400 bytes,
    // of data; below 2 the subtraction would wrap.
    if (words < 2 || !r.array(&data, words - 2, 4)) return false;
    size_t total = 0;
    uint8_t* msg = keymapMessageFrame("keyboard map", 44, words - 2, &total);
    // Without a message buffer the map is dropped, but the answer itself was good, so true lets
    // the caller go on to the names.
    if (!msg) return true;
    xioPut16(msg + 8, 0);
    xioPut16(msg + 10, 1);
    memcpy(msg + 12, head + 10, 30);
    msg[12 + 37 - 10] = 0;
    xioPut16(msg + 42, 0);
    if (data.remaining()) memcpy(msg + 44, data.data(), data.remaining());
    plovaSend(pio, msg, total, false);
    free(msg);
    return true;
}

// The key names message: the GetNames reply's bytes 8 to 31 and its data from 32.
void sendKeyNames(PioPtr pio, WireCursor r) {
    const uint8_t* head;
    if (!r.bytes(&head, 32)) return;
    const uint32_t words = xioGet32(head + 4);
    WireCursor data;
    // Here the fixed part is exactly 32 bytes, so the whole announced length is data and nothing
    // is subtracted as it is for the map.
    if (!r.array(&data, words, 4)) return;
    size_t total = 0;
    uint8_t* msg = keymapMessageFrame("key names", 32, words, &total);
    if (!msg) return;
    memcpy(msg + 8, head + 8, 24);
    if (data.remaining()) memcpy(msg + 32, data.data(), data.remaining());
    plovaSend(pio, msg, total, false);
    free(msg);
}

}  // namespace

int sendHostPointerMapping(PioPtr pio) {
    WireCursor r = askCore(kGetPointerMapping);
    uint8_t m;
    uint32_t words;
    const uint8_t* map;
    if (!replyHead(r, &m, &words) || !r.bytes(&map, m)) return 0;
    sendMessage(pio, pointerMappingMessage(map, m));
    return 1;
}

int sendHostPointerControl(PioPtr pio) {
    WireCursor r = askCore(kGetPointerControl);
    uint16_t numerator, denominator, threshold;
    if (!r.skip(8) || !r.u16(&numerator) || !r.u16(&denominator) || !r.u16(&threshold)) return 0;
    sendMessage(pio, pointerControlMessage(numerator, denominator, threshold));
    return 1;
}

int sendHostKeyboardMapping(PioPtr pio, int firstKeycode, int lastKeycode) {
    nFullScreenToggleKeySym = readToggleKeySym();
    const uint8_t first = static_cast<uint8_t>(firstKeycode);
    uint8_t req[8] = {kGetKeyboardMapping, 0};
    xioPut16(req + 2, 2);
    req[4] = first;
    // The count has to fit one byte: keycodes 8 to 255 give 248.
    req[5] = static_cast<uint8_t>(lastKeycode - firstKeycode + 1);
    WireCursor r = askHost(req, 8);
    uint8_t perKeycode;
    uint32_t k;
    WireCursor list;
    if (!replyHead(r, &perKeycode, &k) || !r.array(&list, k, 4)) return 0;
    // The message's length field is 16 bits: a longer list cannot be told.
    if (uint64_t{k} + 3 > 0xFFFF) return 0;
    std::vector<uint32_t> syms(k);
    if (k) memcpy(syms.data(), list.data(), size_t{k} * 4);

    const uint32_t toggle = nFullScreenToggleKeySym;
    int sunF36 = -1, match = -1;
    // Keysyms come in runs of perKeycode per key, so with first 8 and 7 per key, index 15 belongs
    // to keycode 8 + 15 / 7 = 10. Testing perKeycode in the condition prevents a division by zero,
    // and the "< 0" tests keep the first key found.
    for (uint32_t i = 0; i < k && perKeycode; i++) {
        const int keycode = static_cast<uint8_t>(first + i / perKeycode);
        const uint32_t sym = syms[i];
        if (toggle == kToggleKeySymF11 && sym == kToggleKeySymSunF36 && sunF36 < 0) sunF36 = keycode;
        if (toggle != 0 && sym == toggle && match < 0) match = keycode;
    }
    const int32_t sent = sendMessage(pio, keyboardMappingMessage(first, perKeycode, syms.data(), k));
    // The keycode is noted whether or not the send succeeded; only the return value depends on
    // that.
    if (toggle == kToggleKeySymF11 && sunF36 >= 0)
        fullScreenToggleKeycode = static_cast<uint8_t>(sunF36);
    else if (match >= 0)
        fullScreenToggleKeycode = static_cast<uint8_t>(match);
    return sent > 0 ? 1 : 0;
}

void sendHostModifierMapping(PioPtr pio) {
    WireCursor r = askCore(kGetModifierMapping);
    uint8_t p;
    uint32_t words;
    const uint8_t* keycodes;
    if (!replyHead(r, &p, &words) || !r.bytes(&keycodes, size_t{8} * p)) return;
    sendMessage(pio, modifierMappingMessage(p, keycodes));
    // An empty map is still told to the server, but the local rows stay as they were.
    if (p == 0) return;
    if (p > modifierKeycodesPerRow || !modifiers) {
        auto* grown = static_cast<uint8_t*>(realloc(modifiers, size_t{8} * p));
        // A failed realloc leaves the old block alive, and returning here keeps it paired with its
        // old row length.
        if (!grown) return;
        modifiers = grown;
    }
    memcpy(modifiers, keycodes, size_t{8} * p);
    modifierKeycodesPerRow = p;
}

bool hostXkbUseExtension() {
    const uint8_t major = hostExt.xkb.major;
    if (!major || !gpXio) return false;
    uint8_t use[8] = {major, kXkbUseExtension};
    xioPut16(use + 2, 2);
    xioPut16(use + 4, 1);
    xioPut16(use + 6, 0);
    WireCursor r = askHost(use, 8);
    uint16_t serverMajor = 0;
    // The server's major version sits at byte 8 of the reply. An answer too short to hold it
    // leaves the result false.
    return r.peekAt(8, &serverMajor, 2) && serverMajor != 0;
}

void relayHostKeyboardMap(PioPtr pio) {
    const uint8_t major = hostExt.xkb.major;
    if (!hostXkbUseExtension()) return;

    // The length field is 7 words for 28 bytes. Full components are asked for, so the partial
    // selections and ranges after them stay zero from the initialiser.
    uint8_t getMap[28] = {major, kXkbGetMap};
    xioPut16(getMap + 2, 7);
    xioPut16(getMap + 4, kXkbUseCoreKbd);
    xioPut16(getMap + 6, kXkbAllMapComponents);
    if (!sendKeyboardMap(pio, askHost(getMap, 28))) return;

    uint8_t getNames[12] = {major, kXkbGetNames};
    xioPut16(getNames + 2, 3);
    xioPut16(getNames + 4, kXkbUseCoreKbd);
    xioPut32(getNames + 8, kXkbNamesWanted);
    sendKeyNames(pio, askHost(getNames, 12));
}

void initProxyDevice(PioPtr pio) {
    _debug("\ninitProxyDevice\n");
    // The engine thread holds the read side of pioLock: SharedPio is used as it is.
    sendSessionCode(kCodeDescriptionBegin);
    if (xdt.supportXKB) relayHostKeyboardMap(pio);
    const XioSetup* setup = gpXio ? gpXio->setup : nullptr;
    // The && chain stops at the first query that fails, so the modifier mapping is requested only
    // after the keyboard mapping went out. The closing code below is sent in either case, so an
    // opened description gets its end.
    if (setup && sendHostPointerMapping(pio) && sendHostPointerControl(pio) &&
        sendHostKeyboardMapping(pio, setup->min_keycode, setup->max_keycode))
        sendHostModifierMapping(pio);
    sendSessionCode(kCodeDescriptionEnd);
}

void inputMapRelease() {
    free(modifiers);
    // Pointer and row length are cleared together, so the next mapping allocates afresh instead of
    // copying into freed memory.
    modifiers = nullptr;
    modifierKeycodesPerRow = 0;
}

}  // namespace qorx
