/*
 * Turns key, pointer and device-description fields into the exact bytes of client requests, and
 * queues single key requests for the engine. Fixed-size requests are filled through a pointer that
 * each put call moves on, while the mapping messages grow a vector behind a common four-byte
 * header. A key event goes from the byte array into a DynaBuf, then into an EngineNotify record,
 * and leaves through the replaceable hand-over function. That function pointer is the only
 * changeable state kept here.
 */
#include "engine/input_requests.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "engine/desktop.h"
#include "foundation/byte_order.h"
#include "foundation/server_log.h"
#include "foundation/utils.h"

namespace {

constexpr uint8_t kMajor = 128;

// Never null, because inputSetNotify swaps null for the default; inputHandOver therefore calls it
// without a check.
std::atomic<InputNotifyProc> notifyProc{engine_notify_held};

void put16(std::vector<uint8_t>* out, unsigned v) {
    out->push_back(uint8_t(v));
    out->push_back(uint8_t(v >> 8));
}

// The low half goes first: 0x00012345 becomes the bytes 45 23 01 00.
void put32(std::vector<uint8_t>* out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// Major, minor and the length in 4-byte words.
std::vector<uint8_t> header(uint8_t minor, unsigned words) {
    // The braces list two elements, major and minor; parentheses would instead mean kMajor copies
    // of minor.
    std::vector<uint8_t> out{kMajor, minor};
    put16(&out, words);
    return out;
}

// Counts from the start of the message, which works because the header is itself four bytes long.
void padTo4(std::vector<uint8_t>* out) {
    while (out->size() % 4) out->push_back(0);
}

// A ready-made request in a new buffer of exactly its bytes.
template <size_t N>
DynaBuf inBuffer(const std::array<uint8_t, N>& bytes) {
    DynaBuf b = bufReserve(nullptr, N);
    if (!b) return nullptr;
    memcpy(b->buf, bytes.data(), N);
    b->len = N;
    return b;
}

}  // namespace

std::array<uint8_t, 12> keyRequestBytes(int minor, int keycode, int x, int y, int state) {
    std::array<uint8_t, 12> r{};
    uint8_t* p = r.data();
    p = putCARD8(p, kMajor);
    p = putCARD8(p, static_cast<uint8_t>(minor));
    // Three units are the 12 bytes of the array: 4 of header, 2 for key and zero byte, 6 for x, y
    // and state.
    p = putLeCARD16(p, 3);
    p = putCARD8(p, static_cast<uint8_t>(keycode));
    p = putCARD8(p, 0);
    // The cast keeps the low 16 bits, so -1 and NO_POINTER_POSITION both travel as FF FF.
    p = putLeCARD16(p, static_cast<uint16_t>(x));
    p = putLeCARD16(p, static_cast<uint16_t>(y));
    putLeCARD16(p, static_cast<uint16_t>(state));
    return r;
}

DynaBuf keyRequest(int minor, int keycode, int x, int y, int state) {
    return inBuffer(keyRequestBytes(minor, keycode, x, y, state));
}

std::array<uint8_t, 8> pointerRequestBytes(int minor, int x, int y) {
    std::array<uint8_t, 8> r{};
    uint8_t* p = r.data();
    p = putCARD8(p, kMajor);
    p = putCARD8(p, static_cast<uint8_t>(minor));
    p = putLeCARD16(p, 2);
    p = putLeCARD16(p, static_cast<uint16_t>(x));
    putLeCARD16(p, static_cast<uint16_t>(y));
    return r;
}

DynaBuf pointerRequest(int minor, int x, int y) { return inBuffer(pointerRequestBytes(minor, x, y)); }

std::array<uint8_t, 8> wordRequestBytes(uint8_t minor, uint32_t word) {
    std::array<uint8_t, 8> r{};
    uint8_t* p = putCARD8(r.data(), kMajor);
    p = putCARD8(p, minor);
    p = putLeCARD16(p, 2);
    putLeCARD32(p, word);
    return r;
}

std::array<uint8_t, 8> sessionControlRequestBytes(uint16_t code, uint16_t value) {
    std::array<uint8_t, 8> r{};
    uint8_t* p = putCARD8(r.data(), kMajor);
    p = putCARD8(p, QOR_SESSION_CONTROL_MINOR);
    p = putLeCARD16(p, 2);
    p = putLeCARD16(p, code);
    putLeCARD16(p, value);
    return r;
}

std::vector<uint8_t> pointerMappingMessage(const uint8_t* map, unsigned n) {
    // With n at 0 the insert below gets an empty range, so a null map yields a valid message with
    // no buttons.
    if (!map) n = 0;
    if (n > 255) n = 255;  // the count is one byte
    // One unit for the header, one for the count and its zeros, and the buttons rounded up. With n
    // = 5 that is 2 + 2 = 4 units, matching 13 bytes padded to 16.
    std::vector<uint8_t> out = header(QOR_POINTER_MAPPING_MINOR, (n + 3) / 4 + 2);
    out.push_back(uint8_t(n));
    out.insert(out.end(), 3, 0);
    out.insert(out.end(), map, map + n);
    padTo4(&out);
    return out;
}

std::vector<uint8_t> pointerControlMessage(uint16_t numerator, uint16_t denominator, uint16_t threshold) {
    std::vector<uint8_t> out = header(QOR_POINTER_CONTROL_MINOR, 3);
    put16(&out, numerator);
    put16(&out, denominator);
    put16(&out, threshold);
    put16(&out, 0);
    return out;
}

std::vector<uint8_t> keyboardMappingMessage(uint8_t firstKeycode, uint8_t width, const uint32_t* syms, uint32_t m) {
    if (!syms) m = 0;
    std::vector<uint8_t> out = header(QOR_KEYBOARD_MAPPING_MINOR, m + 3);
    out.reserve(12 + size_t(m) * 4);
    out.push_back(firstKeycode);
    out.push_back(width);
    put16(&out, 0);
    put32(&out, m);
    // The key symbols are written in place, in one copy (the machine's order is the
    // wire's little-endian one): a keymap has thousands of them.
    out.resize(12 + size_t(m) * 4);
    // The test keeps a null syms, which forces m to 0, away from memcpy.
    if (m) memcpy(out.data() + 12, syms, size_t(m) * 4);
    return out;
}

std::vector<uint8_t> modifierMappingMessage(uint8_t k, const uint8_t* keycodes) {
    if (!keycodes) k = 0;
    // The 8k key codes fill exactly 2k units, so no padding is needed: k = 2 gives 6 units, 24
    // bytes.
    std::vector<uint8_t> out = header(QOR_MODIFIER_MAPPING_MINOR, 2u * k + 2);
    out.push_back(k);
    out.insert(out.end(), 3, 0);
    out.insert(out.end(), keycodes, keycodes + 8 * size_t(k));
    return out;
}

uint8_t* keymapMessageFrame(const char* what, unsigned headerBytes, uint32_t n, size_t* total) {
    // Summed in 64 bits so that a huge n cannot wrap round and pass the limit. headerBytes must be
    // a multiple of 4 for this count to agree with the byte size: 16 and n = 10 give 14 units, 56
    // bytes.
    const uint64_t units = uint64_t(n) + headerBytes / 4;
    if (units > 0xffff) {
        ErrorF("[xkb] %s message of %llu units is longer than a request can carry, not sent\n", what,
               static_cast<unsigned long long>(units));
        return nullptr;
    }
    // The memory is not cleared, so the caller has to write everything from byte 8 on. headerBytes
    // must be at least 8 to hold what is written here.
    const size_t size = headerBytes + size_t(n) * 4;
    auto* out = static_cast<uint8_t*>(malloc(size));
    if (!out) return nullptr;
    uint8_t* p = putCARD8(out, kMajor);
    p = putCARD8(p, QOR_KEYMAP_MINOR);
    p = putLeCARD16(p, static_cast<uint16_t>(units));
    putLeCARD32(p, n);
    *total = size;
    return out;
}

void inputSetNotify(InputNotifyProc proc) {
    // Release here pairs with the acquire in inputHandOver, so a thread that sees the new function
    // also sees what was written before it was set.
    notifyProc.store(proc ? proc : engine_notify_held, std::memory_order_release);
}

void inputHandOver(PioPtr pio, const EngineNotify* record) {
    notifyProc.load(std::memory_order_acquire)(pio, record);
}

void qorSendSingleKey(PioPtr pio, int press, int keycode, int state) {
    if (!pio || !xdt.input_enabled) return;
    DynaBuf b = keyRequest(press ? KEY_PRESS_MINOR : KEY_RELEASE_MINOR, keycode, NO_POINTER_POSITION,
                           NO_POINTER_POSITION, state);
    // Out of memory, the key event is dropped without a report.
    if (!b) return;
    // Queued as a ready-made request, not written here: the engine thread stays the
    // only writer of the connection.  The caller holds pioLock, so the form of the
    // hand-over for lock holders is used and the lock is not taken again.
    EngineNotify n;
    memset(&n, 0, sizeof n);
    n.type = DATA_BUF;
    n.u.dataBuf = b;
    inputHandOver(pio, &n);
}

void qorSendControlAltDelete(PioPtr pio) {
    static const struct {
        int keycode, state;
    } keys[3] = {{37, 0}, {64, 4}, {119, 12}};  // Control_L, Alt_L (Control held), Delete (both held)
    for (const auto& k : keys) qorSendSingleKey(pio, 1, k.keycode, k.state);
    MySleep(20);
    // Each release repeats the state of its own press, so 119 goes up with 12, then 64 with 4,
    // then 37 with 0.
    for (int i = 2; i >= 0; i--) qorSendSingleKey(pio, 0, keys[i].keycode, keys[i].state);
}
