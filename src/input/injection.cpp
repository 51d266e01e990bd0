#include "input/injection.h"

#include <atomic>
#include <cstring>

#include "engine/desktop.h"
#include "foundation/dyna_buf.h"
#include "foundation/utils.h"

namespace {

std::atomic<InputNotifyProc> notifyProc{engine_notify_held};

void handOver(PioPtr pio, const EngineNotify* record) { notifyProc.load(std::memory_order_acquire)(pio, record); }

// The 12-byte key request in a new buffer, or null when memory runs out.
DynaBuf keyRequest(int minor, int keycode, int x, int y, int state) {
    DynaBuf b = bufReserve(nullptr, 12);
    if (!b) return nullptr;
    b->len = 12;
    uint8_t* p = b->buf;
    p = putCARD8(p, 128);
    p = putCARD8(p, static_cast<uint8_t>(minor));
    p = putLeCARD16(p, 3);
    p = putCARD8(p, static_cast<uint8_t>(keycode));
    p = putCARD8(p, 0);
    p = putLeCARD16(p, static_cast<uint16_t>(x));
    p = putLeCARD16(p, static_cast<uint16_t>(y));
    putLeCARD16(p, static_cast<uint16_t>(state));
    return b;
}

// Hands a ready-made request to the engine, which sends and frees it.
void forward(PioPtr pio, DynaBuf request) {
    EngineNotify n;
    memset(&n, 0, sizeof n);
    n.type = GUI_FORWARD_TO_PROXY;
    n.u.ptr = request;
    handOver(pio, &n);
}

void sendKey(int minor, int keycode, int x, int y, int state) {
    DynaBuf b = keyRequest(minor, keycode, x, y, state);
    if (!b) return;  // dropped; the allocation failure is logged where it happened
    PioPtr pio = pioGet();
    forward(pio, b);
    pioCleanupRelease(&pio);
}

bool validButton(int button) { return button >= 1 && button <= 5; }

}  // namespace

void engineSendKeyPress(int keycode, int x, int y, int state) { sendKey(KEY_PRESS_MINOR, keycode, x, y, state); }

void engineSendKeyRelease(int keycode, int x, int y, int state) {
    sendKey(KEY_RELEASE_MINOR, keycode, x, y, state);
}

void engineSendPointerEvent(int type, int x, int y) {
    EngineNotify n;
    memset(&n, 0, sizeof n);
    n.type = GUI_POINTER_EVENT;
    n.u.pointer.type = type & 0xFF;
    n.u.pointer.x = x & 0xFFFF;
    n.u.pointer.y = y & 0xFFFF;
    PioPtr pio = pioGet();
    handOver(pio, &n);
    pioCleanupRelease(&pio);
}

void engineSendMouseMove(int x, int y) { engineSendPointerEvent(POINTER_MOTION_MINOR, x, y); }

void engineSendButtonPress(int button, int x, int y) {
    if (validButton(button)) engineSendPointerEvent(BUTTON_PRESS_BASE + button, x, y);
}

void engineSendButtonRelease(int button, int x, int y) {
    if (validButton(button)) engineSendPointerEvent(BUTTON_RELEASE_BASE + button, x, y);
}

void qorSendSingleKey(PioPtr pio, int press, int keycode, int state) {
    if (!pio || !xdt.input_enabled) return;
    DynaBuf b = keyRequest(press ? KEY_PRESS_MINOR : KEY_RELEASE_MINOR, keycode, NO_POINTER_POSITION,
                           NO_POINTER_POSITION, state);
    if (!b) return;
    // Queued as a ready-made request, not written here: the engine thread stays the
    // only writer of the connection.  The caller holds pioLock, so the form of the
    // hand-over for lock holders is used and the lock is not taken again.
    forward(pio, b);
}

void qorSendControlAltDelete(PioPtr pio) {
    static const struct {
        int keycode, state;
    } keys[3] = {{37, 0}, {64, 4}, {119, 12}};  // Control_L, Alt_L (Control held), Delete (both held)
    for (const auto& k : keys) qorSendSingleKey(pio, 1, k.keycode, k.state);
    MySleep(20);
    for (int i = 2; i >= 0; i--) qorSendSingleKey(pio, 0, keys[i].keycode, keys[i].state);
}

void inputSetNotify(InputNotifyProc proc) {
    notifyProc.store(proc ? proc : engine_notify_held, std::memory_order_release);
}
