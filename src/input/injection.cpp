/*
 * Turns key and pointer calls into engine notifications. A key event is built into a complete
 * request here and passed by pointer, while a pointer event travels as plain values inside the
 * notification. Both paths take the connection with pioGet, hand over through inputHandOver and
 * then release it.
 */
#include "input/injection.h"

#include <cstring>

#include "foundation/dyna_buf.h"

namespace {

// Hands a ready-made request to the engine, which sends and frees it.
void forward(PioPtr pio, DynaBuf request) {
    EngineNotify n;
    memset(&n, 0, sizeof n);
    n.type = GUI_FORWARD_TO_PROXY;
    n.u.ptr = request;
    inputHandOver(pio, &n);
}

void sendKey(int minor, int keycode, int x, int y, int state) {
    DynaBuf b = keyRequest(minor, keycode, x, y, state);
    // Tested before pioGet, so this early return has no connection to release.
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
    // Keeps the low 16 bits, so a position of -1 is carried as 65535.
    n.u.pointer.x = x & 0xFFFF;
    n.u.pointer.y = y & 0xFFFF;
    PioPtr pio = pioGet();
    inputHandOver(pio, &n);
    pioCleanupRelease(&pio);
}

void engineSendMouseMove(int x, int y) { engineSendPointerEvent(POINTER_MOTION_MINOR, x, y); }

void engineSendButtonPress(int button, int x, int y) {
    // The button number is added to the base to form the event type, so an out-of-range button
    // would yield some other type.
    if (validButton(button)) engineSendPointerEvent(BUTTON_PRESS_BASE + button, x, y);
}

void engineSendButtonRelease(int button, int x, int y) {
    if (validButton(button)) engineSendPointerEvent(BUTTON_RELEASE_BASE + button, x, y);
}

