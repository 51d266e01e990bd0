/*
 * Turns the host's raw X11 events into the session's key, button, focus and close messages. Key
 * and button presses first bring the held modifiers up to date; in single-window mode a press may
 * then be used by the adaptor's own scroll bars or panning, and what is left is sent on. hostInput
 * carries what one event leaves for later ones: held modifiers, pressed buttons, the last reported
 * focus and the focus requests still waiting for their FocusIn. Nothing arrives here until
 * installHostEventHandlers has filled the event table.
 */
#include "proxy/display/host_input.h"

#include <cstdio>
#include <cstdlib>

#include "engine/desktop.h"
#include "engine/input_requests.h"
#include "engine/session_messages.h"
#include "engine/signals.h"
#include "foundation/log.h"
#include "proxy/display/bridge_calls.h"
#include "proxy/display/host_clock.h"
#include "proxy/display/fullscreen.h"
#include "proxy/display/host_requests.h"
#include "proxy/display/host_state.h"
#include "proxy/display/host_structure.h"
#include "proxy/display/input_map.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/root_adaptor.h"
#include "proxy/display/scaling.h"
#include "proxy/display/scroll_bars.h"
#include "proxy/display/scrolling.h"
#include "proxy/display/toplevel.h"

namespace qorx {

HostInputState hostInput;
// Entries of this table may be unset, so the code here tests each one before calling it.
HostBridgeCalls hostBridgeCalls;

namespace {

constexpr uint32_t kAtomPrimary = 1;
constexpr uint32_t kAtomClipboard = 70;
// Atoms 74 to 76 are the session's numbers, not the host's, so onClientMessage passes them through
// mapSessionAtom before it compares them with an event.
constexpr uint32_t kAtomWmProtocols = 74;
constexpr uint32_t kAtomWmDeleteWindow = 75;
constexpr uint32_t kAtomWmTakeFocus = 76;
constexpr uint8_t kNotifyInferior = 2;
constexpr uint32_t kClipboardCheckSpanMs = 5000;

bool multiWindow() { return xdt.wm != 0; }
bool reportingMode() { return xdt.wm == 1 || xdt.wm == 3; }

// Without a session, or with one that has no send function, the message is dropped silently;
// callers get no result to test.
void sendSession(const uint8_t* bytes, int32_t n) {
    PioPtr pio = SharedPio;
    if (pio && pio->send) pio->send(pio, bytes, n);
}
// Input messages need input enabled as well as a session.
void sendInput(const uint8_t* bytes, int32_t n) {
    if (xdt.input_enabled) sendSession(bytes, n);
}

void sendKey(int minor, int keycode, int x, int y, int state) {
    const auto msg = keyRequestBytes(minor, keycode, x, y, state);
    sendInput(msg.data(), static_cast<int32_t>(msg.size()));
}
void sendButton(int minor, int x, int y) {
    const auto msg = pointerRequestBytes(minor, x, y);
    sendInput(msg.data(), static_cast<int32_t>(msg.size()));
}
// Goes out through sendSession, so unlike keys and buttons a code message does not itself depend
// on input_enabled.
void sendCode(uint16_t code, uint16_t value) {
    const auto msg = sessionControlRequestBytes(code, value);
    sendSession(msg.data(), static_cast<int32_t>(msg.size()));
}
void sendWmNotify(uint32_t code, uint32_t window) {
    const auto msg = wmNotifyMessage(code, window);
    sendSession(msg.data(), static_cast<int32_t>(msg.size()));
}

uint32_t rootHostWindow() { return shadowRoot ? shadowRoot->drawable.host_id : 0; }
uint32_t hostRoot() {
    const XioScreen* s = hostScreen();
    return s ? static_cast<uint32_t>(s->root) : 0;
}

struct KeyFields {
    uint8_t detail;
    uint32_t time, window;
    int16_t rootX, rootY, eventX, eventY;
    uint16_t state;
};
// Key, button and enter events share these offsets on the wire, so one reader serves them all.
// Coordinates are signed, since a pointer left of or above the window gives negative ones. FocusIn
// has another layout and is read separately.
KeyFields keyFields(const uint8_t* e) {
    return {e[1],
            xioGet32(e + 4),
            xioGet32(e + 12),
            static_cast<int16_t>(xioGet16(e + 20)),
            static_cast<int16_t>(xioGet16(e + 22)),
            static_cast<int16_t>(xioGet16(e + 24)),
            static_cast<int16_t>(xioGet16(e + 26)),
            xioGet16(e + 28)};
}

// The first modifier row holding the keycode, or -1.
int modifierRowOf(uint8_t keycode) {
    // Keycode 0 marks an unused slot in a modifier row, so looking it up would match the first
    // empty slot. Rows follow the X order Shift, Lock, Control, Mod1 to Mod5, which makes the row
    // number also the bit number in a state mask.
    if (!keycode || !modifiers) return -1;
    for (int r = 0; r < 8; r++)
        for (uint32_t k = 0; k < modifierKeycodesPerRow; k++)
            if (modifiers[r * modifierKeycodesPerRow + k] == keycode) return r;
    return -1;
}

// Buttons 6 to 9 travel as the wheel's 4 and 5 announced by code 11.
int wheelButton(int button) {
    // Button 7, for example, travels as code 11 with value 1 followed by button 5, and button 9 as
    // code 11 with value 2 followed by button 5.
    if (button == 6 || button == 8) return 4;
    if (button == 7 || button == 9) return 5;
    return button;
}
void announceExtraButton(int button) {
    // Has to run just before the button message it qualifies, for the release as well as the
    // press. For buttons 1 to 5 it sends nothing.
    if (button == 6 || button == 7) sendCode(kCodeExtraButton, 1);
    if (button == 8 || button == 9) sendCode(kCodeExtraButton, 2);
}

// Button 1's state and root position, kept for the window manager's interactive
// move or resize as well.
void noteButton1(const KeyFields& b, bool pressed) {
    HostInputState& s = hostInput;
    s.button1State = pressed ? 1 : 0;
    // Press and release positions are kept apart, so recording a release leaves the press point
    // readable.
    int16_t* at = pressed ? s.button1PressPosition : s.button1ReleasePosition;
    at[0] = b.rootX;
    at[1] = b.rootY;
    (pressed ? moveResize.pressX : moveResize.pointerX) = b.rootX;
    (pressed ? moveResize.pressY : moveResize.pointerY) = b.rootY;
    moveResize.button1Held = pressed ? 1 : 0;
}

// The adaptor's own controls under a press outside the scaled mode: the corner
// window switches edge scrolling, the wheel over a bar and clicks on its parts move
// the thumb.  True when the press was theirs and goes no further.
bool isBarPart(const ScrollBar& bar, uint32_t w) {
    // Zero means no window and is refused first, since it would otherwise match a bar part whose
    // id is still zero.
    return w && (w == bar.troughWindow || w == bar.thumbWindow || w == bar.startEnd.capWindow ||
                 w == bar.endEnd.capWindow);
}

// Saves the old position before changing it. The step is not range checked here; that is left to
// clampScrollPosition, whose result becomes the answer to whether the press was used.
bool moveBar(ScrollBar& bar, int32_t by) {
    bar.previousPosition = bar.position;
    bar.position += by;
    return clampScrollPosition(bar) != 0;
}

bool adaptorControlPress(const KeyFields& b) {
    ScrollState& st = scrollState;
    if (st.cornerWindow && b.window == st.cornerWindow) {
        st.edgeScrollEnabled = !st.edgeScrollEnabled;
        // Opcode 2 is ChangeWindowAttributes, four words long: opcode and length, window, mask and
        // one value.
        uint8_t req[16] = {2, 0, 4, 0};
        xioPut32(req + 4, st.cornerWindow);
        xioPut32(req + 8, 0x1);  // CWBackPixmap
        xioPut32(req + 12, st.edgeScrollEnabled ? st.cornerPixmapOn : st.cornerPixmapOff);
        if (gpXio) gpXio->send(gpXio, req, sizeof req);
        // Changing the background pixmap does not repaint a window that is already shown;
        // unmapping and mapping it makes the host draw the new picture.
        hostUnmapWindow(st.cornerWindow);
        hostMapWindow(st.cornerWindow);
        // A pan still on screen ends with the switch, so that no indicator stays behind.
        if (st.panIndicatorShown) {
            hostUnmapWindow(st.panIndicatorWindow);
            st.panIndicatorShown = st.panActive = 0;
        }
        st.panOnly = st.edgeScrollEnabled ? 0 : 1;
        return true;
    }
    const int button = b.detail;
    if (button >= 4 && button <= 7) {
        // The bar under the pointer only decides whether the wheel press is taken here. Which bar
        // moves is chosen below from the button and the modifiers.
        ScrollBar* bar = isBarPart(verticalBar, b.window)     ? &verticalBar
                         : isBarPart(horizontalBar, b.window) ? &horizontalBar
                                                               : nullptr;
        if (!bar) return false;
        // Without a modifier 4 and 5 scroll vertically, 6 and 7 horizontally; any
        // modifier swaps the bars.
        const bool verticalWheel = (button == 4 || button == 5) == ((b.state & 0xFF) == 0);
        // Button 4 with Shift held compares true with false, so the horizontal bar moves; button 6
        // with Shift compares false with false, so the vertical one does. Buttons 4 and 6 step
        // back, 5 and 7 forward.
        ScrollBar& moved = verticalWheel ? verticalBar : horizontalBar;
        return moveBar(moved, button == 4 || button == 6 ? -10 : 10);
    }
    for (ScrollBar* bar : {&verticalBar, &horizontalBar}) {
        // The trough click needs the place within the window, while a drag needs the root
        // position, which stays comparable when the thumb moves under the pointer.
        const int32_t along = bar->vertical ? b.eventY : b.eventX;
        const int32_t rootAlong = bar->vertical ? b.rootY : b.rootX;
        const uint32_t w = b.window;
        if (!w) return false;
        // A trough click moves by one thumb length towards the pointer. With position 100 and
        // length 40, a click at 70 asks for 60 and a click at 180 asks for 140, before clamping.
        if (w == bar->troughWindow)
            return moveBar(*bar, along < bar->position ? -bar->thumbLength : bar->thumbLength);
        if (w == bar->startEnd.arrowWindow) return moveBar(*bar, -10);
        if (w == bar->endEnd.arrowWindow) return moveBar(*bar, 10);
        if (w == bar->thumbWindow || w == bar->startEnd.capWindow || w == bar->endEnd.capWindow) {
            // The drag follows the pointer's root position from here.
            bar->dragging = 1;
            bar->dragAnchor = rootAlong;
            return true;
        }
    }
    return false;
}

// Middle-button panning: button 2 shows the indicator at the pointer; another
// button ends a pan.  True when the press goes no further.
bool panPress(const KeyFields& b) {
    ScrollState& st = scrollState;
    // Tested before the check for a running pan, so another press of button 2 sets a new origin
    // instead of ending the pan.
    if (b.detail == 2 && st.middleEnabled && st.panIndicatorWindow) {
        int16_t x = 0, y = 0;
        // hostQueryPointer replaces the window it is given with the child under the pointer, so it
        // gets a copy and the adaptor's id survives. The coordinates come back relative to the
        // adaptor window.
        uint32_t child = rootAdaptor.adaptorWindow;
        if (!hostQueryPointer(nullptr, &child, nullptr, nullptr, &x, &y, nullptr)) return true;
        // The indicator sits 12 pixels left of and above the pointer: a pointer at (100, 80) puts
        // it at (88, 68). Near the edge the values go negative and travel as two's complement.
        st.panOriginX = x - 12;
        st.panOriginY = y - 12;
        hostMapWindow(st.panIndicatorWindow);
        st.panIndicatorShown = 1;
        const uint32_t v[2] = {static_cast<uint32_t>(st.panOriginX), static_cast<uint32_t>(st.panOriginY)};
        hostConfigureWindow(st.panIndicatorWindow, 0x3, v);
        st.panActive = 1;
        return true;
    }
    // The press that ends a pan is used up, unless it hit the session's root window; there it goes
    // on as an ordinary click.
    if (panningActive()) {
        hostUnmapWindow(st.panIndicatorWindow);
        st.panIndicatorShown = st.panActive = 0;
        if (b.window != rootHostWindow()) return true;
    }
    return false;
}

// Clears the flag that adaptorControlPress set. A true result keeps the release from the session,
// which did not get the matching press either.
bool endThumbDrag(uint32_t window) {
    for (ScrollBar* bar : {&verticalBar, &horizontalBar})
        if (window && (window == bar->thumbWindow || window == bar->startEnd.capWindow ||
                       window == bar->endEnd.capWindow)) {
            bar->dragging = 0;
            return true;
        }
    return false;
}

// The action reported by dragOutActive decides how the drag ends: a non-zero one sends a drop,
// zero sends a leave and then resets the drag state.
void endDragOut(uint32_t time) {
    uint32_t action = 0;
    if (!hostBridgeCalls.dragOutActive || !hostBridgeCalls.dragOutActive(&action)) return;
    if (action) {
        if (hostBridgeCalls.xdndSendDrop) hostBridgeCalls.xdndSendDrop(time);
    } else {
        if (hostBridgeCalls.xdndSendLeave) hostBridgeCalls.xdndSendLeave();
        if (hostBridgeCalls.xdndReset) hostBridgeCalls.xdndReset();
    }
}

bool ownsSelection() { return hostBridgeCalls.ownsSelection && hostBridgeCalls.ownsSelection(); }

void freeFocusList(PendingFocusRequest* p) {
    while (p) {
        // The link has to be read before the entry is freed.
        PendingFocusRequest* next = p->next;
        free(p);
        p = next;
    }
}

// Whether the FocusIn of (window, sequence) answers one of this program's own
// SetInputFocus requests.  Entries older than the delay go, with all after them.
bool ownFocusRequest(uint32_t window, uint32_t sequence, int delayMs) {
    const uint64_t now = GetTimeInMillis();
    PendingFocusRequest** link = &hostInput.pendingFocusRequests;
    PendingFocusRequest** match = nullptr;
    while (*link) {
        PendingFocusRequest* p = *link;
        // The list is newest first, so everything behind an expired entry is older still. With a
        // delay of 500, an entry sent 501 ms ago goes together with its tail. The difference is
        // unsigned, so a clock set back makes it huge and drops the entry too.
        if (now - p->timeMs > static_cast<uint64_t>(delayMs)) {
            *link = nullptr;
            freeFocusList(p);
            break;
        }
        // The walk goes on after a match so that expired entries further down are still dropped.
        // Keeping the link instead of the entry lets the head and inner entries be unhooked in the
        // same way.
        if (p->window == window && p->sequence == sequence) match = link;
        link = &p->next;
    }
    if (!match) return false;
    PendingFocusRequest* found = *match;
    *match = found->next;
    free(found);
    return true;
}

}  // namespace

void releaseHeldModifiers(int32_t state) {
    if (!xdt.input_enabled) return;
    // Nothing held: nothing to release, and no pointer query to ask for the state.
    if (!hostInput.heldModifierMask) return;
    if (state == -1) {
        // The query overwrites this variable with a child window, so it must be a local copy. If
        // the query fails the held state stays as it was and a later event tries again.
        uint32_t window = hostRoot();
        uint16_t mask = 0;
        if (!hostQueryPointer(nullptr, &window, nullptr, nullptr, nullptr, nullptr, &mask)) return;
        state = mask;
    }
    HostInputState& s = hostInput;
    // With Shift and Control believed held (0x5) and a state of 0x1, the result is 0x4: Control
    // alone is released and the mask becomes 0x1.
    const uint32_t released = s.heldModifierMask & ~static_cast<uint32_t>(state);
    if (!released) return;
    struct Row {
        uint32_t bit;
        uint8_t* held;
        const char* text;
    };
    const Row rows[] = {{0x8, &s.heldAltKeycode, "Alt %d release\n"},
                        {0x4, &s.heldControlKeycode, "Ctrl %d release\n"},
                        {0x1, &s.heldShiftKeycode, "Shift %d release\n"}};
    for (const Row& r : rows) {
        if (!(released & r.bit)) continue;
        if (*r.held) fprintf(stderr, r.text, *r.held);
        // The state sent with the release still contains the modifier, as in an X key event, which
        // reports the state before the event. The bit is cleared only afterwards.
        sendKey(KEY_RELEASE_MINOR, *r.held, -1, -1, static_cast<int>(s.heldModifierMask));
        *r.held = 0;
        s.heldModifierMask &= ~r.bit;
    }
    // Also sent when the missing bits belong to rows without a stored keycode, such as Lock, so
    // the server still learns the state.
    sendCode(kCodeModifierState, static_cast<uint16_t>(state));
}

void onKeyPress(XioConnection*, uint8_t* event) {
    KeyFields k = keyFields(event);
    if (rootAdaptor.markerMapped && rootAdaptor.markerWindow) {
        hostUnmapWindow(rootAdaptor.markerWindow);
        rootAdaptor.markerMapped = 0;
    }
    const uint32_t low = k.state & 0xFF;
    // The event's own state shows which modifiers are down, so a release missed elsewhere is sent
    // before this key and the server does not combine the two.
    releaseHeldModifiers(static_cast<int32_t>(low));
    HostInputState& s = hostInput;
    s.heldModifierMask = low;
    if (fullScreenToggleKey(k.detail)) return;  // the toggle key is not sent
    uint32_t mask = 0;
    // An X event's state does not yet include the key being pressed, so its row is added: Control
    // pressed while Shift is held gives 0x1 | 0x4 = 0x5. Keycodes are kept just for the three rows
    // that releaseHeldModifiers can release.
    switch (const int row = modifierRowOf(k.detail)) {
    case -1: break;
    case 0: s.heldShiftKeycode = k.detail; mask = 0x1; break;
    case 2: s.heldControlKeycode = k.detail; mask = 0x4; break;
    case 3: s.heldAltKeycode = k.detail; mask = 0x8; break;
    default: mask = 1u << row; break;
    }
    s.heldModifierMask = low | mask;
    int x = k.eventX, y = k.eventY;
    // Session coordinates equal root coordinates in multiple-window mode. A key that arrives on
    // the marker window has coordinates relative to that window, so they are rebuilt from the root
    // position and the adaptor's origin.
    if (multiWindow()) {
        x = k.rootX;
        y = k.rootY;
    } else if (rootAdaptor.markerWindow && k.window == rootAdaptor.markerWindow) {
        x = static_cast<int16_t>(k.rootX - rootAdaptor.adaptorOrigin[0]);
        y = static_cast<int16_t>(k.rootY - rootAdaptor.adaptorOrigin[1]);
    }
    if (!multiWindow() && scalingState.mode == 1) {
        // The event itself carries the position into trackPointerCursor and back. The corrected
        // values are stored first and read again afterwards, so that a change made to the event
        // reaches the message.
        xioPut16(event + 24, static_cast<uint16_t>(x));
        xioPut16(event + 26, static_cast<uint16_t>(y));
        trackPointerCursor(event);
        x = static_cast<int16_t>(xioGet16(event + 24));
        y = static_cast<int16_t>(xioGet16(event + 26));
    }
    sendKey(KEY_PRESS_MINOR, k.detail, x, y, k.state);
}

void onKeyRelease(XioConnection*, uint8_t* event) {
    if (!multiWindow() && scalingState.mode == 1) trackPointerCursor(event);
    const KeyFields k = keyFields(event);
    const int x = multiWindow() ? k.rootX : k.eventX;
    const int y = multiWindow() ? k.rootY : k.eventY;
    sendKey(KEY_RELEASE_MINOR, k.detail, x, y, k.state);
    const int row = modifierRowOf(k.detail);
    // A keycode in no modifier row leaves the held state alone.
    if (row < 0) return;
    HostInputState& s = hostInput;
    for (uint8_t* held : {&s.heldShiftKeycode, &s.heldControlKeycode, &s.heldAltKeycode})
        if (*held == k.detail) *held = 0;
    s.heldModifierMask &= ~(1u << row);
}

void onButtonPress(XioConnection*, uint8_t* event) {
    KeyFields b = keyFields(event);
    HostInputState& s = hostInput;
    releaseHeldModifiers(b.state & 0xFF);
    s.motionLimitX = s.motionLimitY = 0;
    // A press on the adaptor window itself belongs to none of its children, so it is not sent.
    if (rootAdaptor.adaptorWindow && b.window == rootAdaptor.adaptorWindow) return;
    if (!multiWindow() && rootAdaptor.adaptorWindow) {
        // In the scaled mode the bars are not consulted; the event is decoded again after tracking
        // because its coordinates may have been rewritten.
        if (scalingState.mode == 1) {
            trackPointerCursor(event);
            b = keyFields(event);
        } else if (adaptorControlPress(b)) {
            return;
        }
        if (panPress(b)) return;
    }
    // The modifier state goes first, then any extra-button code, then the button, so the server
    // has both when it handles the click.
    sendCode(kCodeModifierState, b.state & 0xFF);
    announceExtraButton(b.detail);
    const int x = multiWindow() ? b.rootX : b.eventX;
    const int y = multiWindow() ? b.rootY : b.eventY;
    sendButton(BUTTON_PRESS_BASE + wheelButton(b.detail), x, y);
    // In this mode a click also moves the host focus. The window is looked up by its session id
    // and its parents are followed to the top-level one, whose host id receives the focus; an
    // unknown window changes nothing.
    if (xdt.wm == 2) {
        uint32_t focus = 0;
        if (b.window == hostRoot()) {
            focus = b.window;
        } else if (const uint32_t remote = LookupRemoteID(b.window)) {
            auto* w = static_cast<ShadowWindow*>(LookupResourceByType(RES_WINDOW, remote));
            while (w && !w->topLevel()) w = w->parent;
            if (w) focus = w->drawable.host_id;
        }
        if (focus) hostSetInputFocus(focus, 1);
    }
    s.motionResend = 1;
    // Button 1 gives bit 8, the X Button1Mask, and button 24 gives bit 31. Higher numbers are left
    // out because the shift would exceed the 32-bit mask.
    if (b.detail >= 1 && b.detail <= 24) s.pressedButtonMask |= 1u << (b.detail + 7);
    if (b.detail == 1) noteButton1(b, true);
}

void onButtonRelease(XioConnection*, uint8_t* event) {
    KeyFields b = keyFields(event);
    HostInputState& s = hostInput;
    // Set before the early return below, so that a release used by a scroll bar also lifts the
    // limit of its press.
    s.motionLimitX = s.motionLimitY = 99999;
    if (!multiWindow() && rootAdaptor.adaptorWindow) {
        if (scalingState.mode == 1) {
            trackPointerCursor(event);
            b = keyFields(event);
        } else if (endThumbDrag(b.window)) {
            return;
        }
    }
    if (b.detail == 1) {
        // The release point must be noted first, since noteButton1 is what puts it into the move
        // or resize state that NetMoveResize works with.
        noteButton1(b, false);
        NetMoveResize();
    }
    announceExtraButton(b.detail);
    int x = b.eventX, y = b.eventY;
    if (multiWindow()) {
        x = b.rootX;
        y = b.rootY;
    } else if (b.window != rootHostWindow() && shadowRoot) {
        // The event's coordinates belong to some other window here, so the root position is used:
        // (500, 300) with the shadow root at (100, 50) gives (400, 250).
        x = b.rootX - shadowRoot->drawable.x;
        y = b.rootY - shadowRoot->drawable.y;
    }
    sendButton(BUTTON_RELEASE_BASE + wheelButton(b.detail), x, y);
    // A time of 0 would mean CurrentTime and is skipped. The unsigned difference survives a wrap
    // of the server clock: after a check at 10000, a release at 15000 is too early and one at
    // 15001 asks again.
    if ((b.detail == 1 || b.detail == 2) && hostBridgeCalls.convertSelection && !ownsSelection() && b.time &&
        b.time - s.lastClipboardCheckTime > kClipboardCheckSpanMs) {
        hostBridgeCalls.convertSelection(kAtomClipboard, b.time);
        s.lastClipboardCheckTime = b.time;
    }
    if (b.detail == 1 && hostBridgeCalls.clearLastSync) hostBridgeCalls.clearLastSync();
    s.motionResend = 1;
    if (b.detail >= 1 && b.detail <= 24) s.pressedButtonMask &= ~(1u << (b.detail + 7));
    if (b.detail == 1) s.button1State = 0;
    endDragOut(b.time);
}

void onEnterNotify(XioConnection*, uint8_t* event) {
    const KeyFields e = keyFields(event);
    HostInputState& s = hostInput;
    if (!multiWindow()) {
        // A button released outside the session's windows: the server gets the
        // release it missed, where the pointer was last seen.
        for (int button = 1; button <= 5; button++) {
            // Button 1 is bit 0x100. If it is set in pressedButtonMask but not in the event's
            // state, the release happened out of sight and is sent now; clearing the bit prevents
            // a second one.
            const uint32_t bit = 1u << (button + 7);
            if (!(s.pressedButtonMask & bit) || (e.state & bit)) continue;
            const bool dragged = s.button1State == 2;
            sendButton(BUTTON_RELEASE_BASE + button, dragged ? 0 : s.lastPointerPosition[0],
                       dragged ? 0 : s.lastPointerPosition[1]);
            s.pressedButtonMask &= ~bit;
            endDragOut(e.time);
        }
    }
    // The pointer came from a child window, so it had not left; only the modifiers are checked
    // again.
    if (e.detail == kNotifyInferior) {
        releaseHeldModifiers(-1);
        return;
    }
    xdt.allow_to_follow_pointer = 1;
    // A position saved while the pointer could not be followed is applied once, now that it may
    // be.
    if (xdt.saved_setpos) {
        hostWarpPointer(rootHostWindow(), xdt.plpos.x, xdt.plpos.y);
        xdt.saved_setpos = 0;
    }
    if (hostBridgeCalls.readDumpMask) hostBridgeCalls.readDumpMask();
    // A leave timer still pending means the pointer was away only briefly, so PRIMARY is not asked
    // for again.
    const bool leaveTimerWasPending = hostBridgeCalls.cancelLeaveTimer && hostBridgeCalls.cancelLeaveTimer();
    if (!leaveTimerWasPending && hostBridgeCalls.convertSelection && !ownsSelection() && e.time)
        hostBridgeCalls.convertSelection(kAtomPrimary, e.time);
    releaseHeldModifiers(-1);
}

void onFocusIn(XioConnection*, uint8_t* event) {
    const uint32_t window = xioGet32(event + 4);
    const uint32_t sequence = xioGet16(event + 2);
    const uint32_t remote = LookupRemoteID(window);
    if (unPrintMask & TRACE_X) _debug("FocusIn 0x%x (0x%x)\n", window, remote);
    if (!xdt.input_enabled) return;
    HostInputState& s = hostInput;
    if (!multiWindow()) {
        // In single-window mode the focus is not reported; getting it back only serves to find
        // modifiers let go in other windows.
        releaseHeldModifiers(-1);
        return;
    }
    if (window == hostRoot()) {
        const uint32_t id = shadowRoot ? shadowRoot->drawable.remote_id : 0;
        if (id != s.lastReportedFocus) {
            s.lastReportedFocus = id;
            sendWmNotify(kWmNotifyFocusIn, id);
        }
        return;
    }
    if (!remote) return;
    auto* win = static_cast<ShadowWindow*>(LookupResourceByType(RES_WINDOW, remote));
    if (win) {
        // A top-level window that is not placed yet gets a flag instead of a report.
        if (win->topLevel() && !(win->flags & WIN_PLACED)) {
            win->flags |= WIN_FOCUS_PENDING;
        } else {
            const int delay = configInt("MaxFocusRequestDelay", 0);
            const bool own = delay != 0 && ownFocusRequest(window, sequence, delay);
            // lastReportedFocus suppresses repeats, so the server hears of a window once until the
            // focus changes or a take-focus message resets it.
            if (!own && remote != s.lastReportedFocus) {
                s.lastReportedFocus = remote;
                sendWmNotify(kWmNotifyFocusIn, remote);
            }
        }
    }
    releaseHeldModifiers(-1);
}

// Held modifiers are not released here; that happens on the next FocusIn, pointer entry or press,
// when the real state is known.
void onFocusOut(XioConnection*, uint8_t*) { hostInput.motionResend = 1; }

void onClientMessage(XioConnection*, uint8_t* event) {
    if (hostBridgeCalls.xdndClientMessage && hostBridgeCalls.xdndClientMessage(SharedPio, event)) return;
    if (event[1] != 32) return;
    const uint32_t window = xioGet32(event + 4);
    const uint32_t type = xioGet32(event + 8);
    const uint32_t protocol = xioGet32(event + 12);
    // Zero is excluded here and for the protocols below, because an atom without a host value
    // could map to zero and then match an empty field.
    if (!type || type != mapSessionAtom(kAtomWmProtocols)) return;
    HostInputState& s = hostInput;
    if (protocol && protocol == mapSessionAtom(kAtomWmDeleteWindow)) {
        // Closing the adaptor or the root window ends the whole session view by a signal; closing
        // any other window is only requested from the server.
        if ((rootAdaptor.adaptorWindow && window == rootAdaptor.adaptorWindow) ||
            (rootHostWindow() && window == rootHostWindow())) {
            raise_signal(GUI_CLOSE_SESSION);
            return;
        }
        if (!multiWindow()) return;
        const uint32_t remote = LookupRemoteID(window);
        if (!remote) return;
        const auto msg = closeWindowRequestBytes(remote);
        sendSession(msg.data(), static_cast<int32_t>(msg.size()));
        if (lastPositionReport.valid && lastPositionReport.window == remote) forgetPositionReport();
    } else if (protocol && protocol == mapSessionAtom(kAtomWmTakeFocus)) {
        if (!multiWindow()) return;
        const uint32_t remote = LookupRemoteID(window);
        if (!remote) return;
        if (reportingMode()) sendWmNotify(kWmNotifyTakeFocus, remote);
        // Forgetting the last focus makes the next FocusIn count as a change, even for the same
        // window.
        s.lastReportedFocus = 0;
    }
}

void onMappingNotify(XioConnection*, uint8_t* event) {
    PioPtr pio = SharedPio;
    switch (event[4]) {
    case 1: {
        const int first = event[5];
        // The event gives a first keycode and a count, the sender wants an inclusive range: first
        // 8 with count 248 gives 8 to 255.
        sendHostKeyboardMapping(pio, first, (first + event[6] - 1) & 0xFF);
        break;
    }
    case 2:
        if (sendHostPointerMapping(pio)) sendHostPointerControl(pio);
        break;
    case 0: sendHostModifierMapping(pio); break;
    default: break;
    }
}

void onGenericEvent(XioConnection* conn, uint8_t* event) {
    // Byte 1 holds the extension's major opcode, and extensions own 128 to 255, so opcode 131
    // selects slot 3.
    const int index = event[1] - 128;
    if (index < 0 || index >= 128 || !conn->generic_handlers[index]) return;
    conn->generic_handlers[index](conn, event);
}

void hostSetInputFocus(uint32_t window, int report) {
    if (!gpXio) return;
    const uint32_t remote = LookupRemoteID(window);
    HostInputState& s = hostInput;
    // The entry is made before the request is sent, while the connection's sequence number is the
    // one to remember. If memory runs out, only the filtering of this FocusIn is lost.
    if (!report && configInt("MaxFocusRequestDelay", 0) != 0) {
        // The FocusIn that this request causes carries its sequence number.
        if (auto* p = static_cast<PendingFocusRequest*>(malloc(sizeof(PendingFocusRequest)))) {
            *p = {window, GetTimeInMillis(), gpXio->sequence & 0xFFFF, s.pendingFocusRequests};
            s.pendingFocusRequests = p;
        }
    }
    uint8_t req[12] = {42, 1};
    xioPut16(req + 2, 3);
    xioPut32(req + 4, window);
    xioPut32(req + 8, 0);
    gpXio->send(gpXio, req, sizeof req);
    if (report) {
        if (remote != s.lastReportedFocus) {
            s.lastReportedFocus = remote;
            sendWmNotify(kWmNotifyFocusSet, remote);
        }
    } else {
        s.lastReportedFocus = remote;
    }
}

void hostWarpPointer(uint32_t window, int x, int y) {
    if (!gpXio) return;
    // Both factors must be positive, as they divide. With factors of 2, session point (300, 200)
    // becomes (150, 100); fractions are cut off.
    if (rootScalingMode == 1 && scalingState.scaleX > 0 && scalingState.scaleY > 0) {
        x = static_cast<int>(x / scalingState.scaleX);
        y = static_cast<int>(y / scalingState.scaleY);
    }
    uint8_t req[24] = {41, 0};
    xioPut16(req + 2, 6);
    // Source window 0 means the pointer is moved wherever it is now.
    xioPut32(req + 4, 0);
    xioPut32(req + 8, window);
    xioPut16(req + 20, static_cast<uint16_t>(static_cast<int16_t>(x)));
    xioPut16(req + 22, static_cast<uint16_t>(static_cast<int16_t>(y)));
    gpXio->send(gpXio, req, sizeof req);
}

void installHostEventHandlers() {
    // The indices are the X11 core event codes. Slots not named here, such as 6 for motion and 8
    // for leave, keep what they hold.
    XioEventHandler* t = hostEventTable;
    t[2] = onKeyPress;
    t[3] = onKeyRelease;
    t[4] = onButtonPress;
    t[5] = onButtonRelease;
    t[7] = onEnterNotify;
    t[9] = onFocusIn;
    t[10] = onFocusOut;
    t[12] = onExpose;
    t[13] = onGraphicsExpose;
    t[17] = onDestroyNotify;
    t[18] = onUnmapNotify;
    t[19] = onMapNotify;
    t[21] = onReparentNotify;
    t[22] = onConfigureNotify;
    t[32] = onColormapNotify;
    t[33] = onClientMessage;
    t[34] = onMappingNotify;
    t[35] = onGenericEvent;
}

void resetHostInput() {
    // The list must be freed before the assignment below overwrites its only pointer.
    freeFocusList(hostInput.pendingFocusRequests);
    hostInput = HostInputState{};
}

}  // namespace qorx
