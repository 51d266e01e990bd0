/*
 * Turns XDND messages and host pointer events into session input, and session drags into XDND
 * messages for host windows. For a drag coming in, the client message handlers simulate button 1,
 * ask for the data at the first usable position, and finish the drop once both the drop message
 * and the data or its refusal are in. For a drag going out, a leave with a button held makes the
 * left window the source; each later motion then looks for an aware window and reports the
 * position to it. Both directions share xdndState, so one drag runs at a time, and xdndReset ends
 * it. The drag data lives apart from that state, because a target may ask for it after the drop
 * has reset everything else.
 */
#include "proxy/bridge/xdnd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/desktop.h"
#include "engine/input_requests.h"
#include "engine/signals.h"
#include "foundation/log.h"
#include "foundation/server_log.h"
#include "foundation/sio.h"
#include "proxy/bridge/selection.h"
#include "proxy/display/bridge_calls.h"
#include "proxy/display/fullscreen.h"
#include "proxy/display/host_input.h"
#include "proxy/display/host_profile.h"
#include "proxy/display/host_requests.h"
#include "proxy/display/host_state.h"
#include "proxy/display/host_structure.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/root_adaptor.h"
#include "proxy/display/scaling.h"
#include "proxy/display/scroll_bars.h"
#include "proxy/display/shadow_tree.h"
#include "proxy/display/toplevel.h"
#include "proxy/translate/windows.h"

namespace qorx {

XdndAtoms xdndAtoms;
// The role tells which direction uses this record. For a drag coming in, source is the host
// program's window and target is ours; for a drag going out it is the other way round.
XdndState xdndState;
XdndWindowTree xdndWindowTree;
DragData dragData;
struct event* xdndLeaveTimer = nullptr;

namespace {

constexpr uint8_t kNotifyInferior = 2;
constexpr uint32_t kButton1Mask = 0x100;
// Bits 8 to 12 of an X event's state field, one for each of buttons 1 to 5.
constexpr uint32_t kButtonsMask = 0x1F00;
constexpr int kTreeGrowth = 256;
// Levels below a top-level that the target search descends (depth 0 to 4).
constexpr int kMaxSearchDepth = 4;
// Used two ways: the lowest version accepted from a partner, and the version announced in our own
// XdndEnter.
constexpr uint32_t kXdndVersion = 3;
constexpr uint32_t kUnmapped = 0;

bool dndOn() { return hostProfile.enableDragDrop; }
bool multiWindow() { return xdt.wm != 0; }

void sendSession(PioPtr pio, const uint8_t* bytes, int32_t n) {
    if (pio && pio->send) pio->send(pio, bytes, n);
}
void sendInput(PioPtr pio, int minor, int x, int y) {
    // While input is disabled the request is dropped, not queued. Callers still update their
    // button bookkeeping.
    if (!xdt.input_enabled) return;
    const auto msg = pointerRequestBytes(minor, x, y);
    sendSession(pio, msg.data(), static_cast<int32_t>(msg.size()));
}

uint32_t hostRootWindow() {
    const XioScreen* s = hostScreen();
    return s ? static_cast<uint32_t>(s->root) : 0;
}

// The id range this program allocates on the host.
bool ownHostId(uint32_t id) { return id && (id & ~hostIdMask()) == hostIdBase(); }

// SendEvent of a format-32 ClientMessage to `window`, naming `window`.
void sendClientMessage(uint32_t window, uint32_t type, int propagate, uint32_t l0, uint32_t l1, uint32_t l2,
                       uint32_t l3, uint32_t l4) {
    // A zero type means the atom could not be interned. The message is then skipped, since it
    // would carry no meaning for the receiver.
    if (!gpXio || !window || !type) return;
    uint8_t req[44] = {25, static_cast<uint8_t>(propagate ? 1 : 0)};
    // The length counts 4-byte units: 12 bytes of SendEvent header plus the 32-byte event make 44
    // bytes, so 11.
    xioPut16(req + 2, 11);
    xioPut32(req + 4, window);
    // With an empty event mask the X server delivers the event to the client that created the
    // window, whatever events that client selected.
    xioPut32(req + 8, 0);
    uint8_t* e = req + 12;
    e[0] = 33;
    e[1] = 32;
    xioPut32(e + 4, window);
    xioPut32(e + 8, type);
    const uint32_t l[5] = {l0, l1, l2, l3, l4};
    for (int i = 0; i < 5; i++) xioPut32(e + 12 + 4 * i, l[i]);
    gpXio->send(gpXio, req, sizeof req);
}

// A message atom, interned again when it is still 0.
uint32_t messageAtom(uint32_t XdndAtoms::* field) {
    if (!(xdndAtoms.*field)) xdndInternAtoms();
    return xdndAtoms.*field;
}

void freeWindowTree() {
    free(xdndWindowTree.entries);
    // Assigning a fresh value also clears the built flag, so the next drag out queries the host
    // windows again.
    xdndWindowTree = XdndWindowTree{};
}

bool addTreeEntry(const XdndTreeEntry& entry) {
    XdndWindowTree& t = xdndWindowTree;
    if (t.count == t.capacity) {
        const uint32_t grown = t.capacity + kTreeGrowth;
        // The result goes to a separate pointer because a failed realloc leaves the old block
        // valid; the entries gathered so far stay usable and are freed later by freeWindowTree.
        auto* e = static_cast<XdndTreeEntry*>(realloc(t.entries, grown * sizeof(XdndTreeEntry)));
        if (!e) {
            ErrorF("OOM in %s\n", "xdnd_init_window_tree");
            return false;
        }
        t.entries = e;
        t.capacity = grown;
    }
    t.entries[t.count++] = entry;
    return true;
}

// QueryTree of a window: its children bottom first, in a malloc'd array.
uint32_t* queryChildren(uint32_t window, uint32_t* count) {
    *count = 0;
    uint8_t req[8] = {15, 0};
    xioPut16(req + 2, 2);
    xioPut32(req + 4, window);
    WireCursor r = xioAskReply(gpXio, req, 8);
    uint16_t n = 0;
    WireCursor list;
    // The first 16 bytes are the reply header, root and parent; the 2-byte child count and 14
    // unused bytes complete the fixed 32 bytes, and the ids follow.
    if (!r.skip(16) || !r.u16(&n) || !r.skip(14) || !r.array(&list, n, 4)) return nullptr;
    // At least one byte is requested, so a window without children normally yields a non-null
    // array with count 0, and null stands for failure. The caller frees the array.
    auto* out = static_cast<uint32_t*>(malloc(n ? n * sizeof(uint32_t) : 1));
    if (!out) return nullptr;
    for (uint16_t i = 0; i < n; i++)
        if (!list.u32(&out[i])) {
            free(out);
            return nullptr;
        }
    *count = n;
    return out;
}

// The XdndAware version of a window (0: none or unreadable).
uint32_t awareVersion(uint32_t window) {
    if (!xdndAtoms.aware) return 0;
    XioProperty p{};
    p.window = window;
    p.property = xdndAtoms.aware;
    p.type = 4;  // ATOM
    p.long_length = 1;
    uint32_t version = 0;
    // Type, format and count are checked before reading, because another program wrote this
    // property and may have stored anything in it.
    if (xioGetProperty(gpXio, &p) && p.type == 4 && p.format == 32 && p.count >= 1 && p.value)
        version = xioGet32(static_cast<const uint8_t*>(p.value));
    free(p.value);
    return version;
}

bool containsPointer(int x, int y, uint16_t width, uint16_t height, uint16_t border, int px, int py) {
    // Both ends count as inside: with x 100, width 50 and no border, px from 100 to 150 matches.
    return x + border <= px && px <= x + width - border && y + border <= py && py <= y + height - border;
}

// The session top-level shown by a host window (or its frame) whose shadow record
// is override-redirect: such windows are never drop targets.
bool overrideSessionWindow(uint32_t host) {
    // A host window without a shadow record gives false here, so windows of other programs stay in
    // the search.
    const ShadowWindow* w = topLevelOfHost(host);
    return w && (w->flags & WIN_OVERRIDE_REDIRECT);
}

void buildWindowTree() {
    XdndWindowTree& t = xdndWindowTree;
    if (t.built) return;
    // Set before the query, so a failed query is not repeated on every motion; the cache then
    // stays empty until xdndReset.
    t.built = true;
    uint32_t n = 0;
    uint32_t* children = queryChildren(hostRootWindow(), &n);
    if (!children) return;
    // QueryTree lists children bottom first. Walking backwards stores the topmost window first, so
    // the first match in dragOutMotion is the one the user sees.
    for (uint32_t i = n; i-- > 0;) {
        const uint32_t w = children[i];
        const int state = hostMapState(w);
        // A negative state means the map state could not be read, for example because the window
        // was destroyed after the query. Such windows are passed over like unmapped ones.
        if (state < 0 || static_cast<uint32_t>(state) == kUnmapped) continue;
        if (overrideSessionWindow(w)) continue;
        XdndTreeEntry e{w, 0, 0, 0, 0, 0};
        if (!xioGetGeometry(w, &e.x, &e.y, &e.width, &e.height, &e.border)) continue;
        // When memory runs out the loop stops but keeps what it has, which is the topmost part of
        // the stack.
        if (!addTreeEntry(e)) break;
    }
    free(children);
}

void putDropTargetGeometry(uint32_t window) {
    int16_t x = 0, y = 0;
    uint16_t width = 0, height = 0;
    xioGetGeometry(window, &x, &y, &width, &height, nullptr);
    sendDropTarget(SharedPio, x, y, width, height);
}

// The target is gone from under the pointer: it hears XdndLeave, and the action it
// accepted no longer holds.
void dropTarget() {
    XdndState& s = xdndState;
    // The leave must go out before target is cleared, since xdndSendLeave addresses it from there.
    // The argument 0 differs from any real target, so the same-window test there does not suppress
    // the message.
    if (s.target) xdndSendLeave(0);
    s.target = 0;
    s.candidate = 0;
    s.action = 0;
}

void sendEnter() {
    XdndState& s = xdndState;
    // onLeaveNotify starts a drag out with no types, so the offer defaults to UTF8_STRING text.
    if (!s.typeCount) {
        s.types[0] = xdndAtoms.utf8String;
        s.typeCount = 1;
    }
    if (s.typeCount > 3 && xdndAtoms.typeList)
        xioChangeProperty(s.source, xdndAtoms.typeList, 4, 32, s.types, static_cast<uint32_t>(4 * s.typeCount));
    // The version sits in the top byte: 3 << 24 is 0x03000000, the same place onEnter reads it
    // from.
    sendClientMessage(s.target, messageAtom(&XdndAtoms::enter), 1, s.source, kXdndVersion << 24,
                      xdndAtoms.utf8String, 0, 0);
    s.exchange = kXdndEntered;
}

void sendPosition() {
    XdndState& s = xdndState;
    // x goes in the high half and y in the low half: 300, 40 becomes 0x012C0028. The casts to 16
    // bits stop a negative y from sign-extending over x; -1, 5 becomes 0xFFFF0005.
    const uint32_t at = static_cast<uint32_t>(static_cast<uint16_t>(s.x)) << 16 | static_cast<uint16_t>(s.y);
    // After a change of target no action is agreed yet, so a copy is proposed until an XdndStatus
    // supplies one.
    sendClientMessage(s.target, messageAtom(&XdndAtoms::position), 1, s.source, 0, at, 0,
                      s.action ? s.action : xdndAtoms.actionCopy);
    s.exchange = kXdndPositioned;
}

// The session-to-host drag over the host windows: target search and messages.
void dragOutMotion() {
    XdndState& s = xdndState;
    buildWindowTree();
    uint32_t root = hostRootWindow();
    uint32_t child = root;
    int16_t px = 0, py = 0;
    if (!hostQueryPointer(&root, &child, &px, &py, nullptr, nullptr, nullptr)) return;
    // The root position must be stored before the search, because xdndFindTarget and sendPosition
    // read it from the state and not from arguments.
    s.x = px;
    s.y = py;
    const XdndTreeEntry* hit = nullptr;
    for (uint32_t i = 0; i < xdndWindowTree.count && !hit; i++) {
        const XdndTreeEntry& e = xdndWindowTree.entries[i];
        if (containsPointer(e.x, e.y, e.width, e.height, e.border, px, py)) hit = &e;
    }
    if (!hit) return;
    // Over one of the session's own top-levels the session handles the drag itself, so the host
    // target is told to forget it.
    if (topLevelOfHost(hit->window)) {
        dropTarget();
        return;
    }
    const uint32_t previous = s.target;
    s.candidate = 0;
    // An aware top-level is taken directly. Otherwise its descendants are searched, starting from
    // the corner inside its border, since child positions are relative to that point.
    if (awareVersion(hit->window) >= kXdndVersion)
        s.candidate = hit->window;
    else
        xdndFindTarget(hit->window, hit->x + hit->border, hit->y + hit->border, 0);
    // In single-window mode a window this program created is no target for its own drag.
    if (!multiWindow() && ownHostId(s.candidate)) s.candidate = 0;
    if (!s.candidate) {
        dropTarget();
        return;
    }
    if (s.candidate != previous) {
        // The first target of a drag is preceded by an all-zero geometry, the same message onEnter
        // uses to clear an earlier one.
        if (!previous) sendDropTarget(SharedPio, 0, 0, 0, 0);
        putDropTargetGeometry(s.candidate);
        // The order matters: the old target gets its leave while it is still recorded, then the
        // new one is stored, loses the previous target's action and receives its enter ahead of
        // any position.
        xdndSendLeave(s.candidate);
        s.target = s.candidate;
        s.action = 0;
        sendEnter();
    }
    sendPosition();
}

// Steps after the drag-and-drop work of every motion: the full-screen toolbar, the
// scroll bars and edges, and the motion itself to the server.
void motionToSession(uint8_t* event) {
    const int16_t pointerY = static_cast<int16_t>(xioGet16(event + 22));
    if (!multiWindow() && scalingState.mode == 1) {
        // The capture window's motion becomes the root's, in root coordinates.
        trackPointerCursor(event);
    } else if (configInt("FullScreen", 0) != 0 && bFullscreen.load() && pointerY <= 1) {
        raise_signal_int(GUI_FSTOOLBAR, 3);
    } else {
        // A thumb drag, or the edge bands of edge scrolling (single-window mode).
        adaptorMotion(event);
    }
    // While a window move or resize is running, the session gets no motion from here.
    if (moveResize.direction != kMoveResizeNone) return;
    // The coordinates are read after the step above because that step may have rewritten the event
    // in place.
    const int16_t rootX = static_cast<int16_t>(xioGet16(event + 20));
    const int16_t rootY = static_cast<int16_t>(xioGet16(event + 22));
    const int16_t eventX = static_cast<int16_t>(xioGet16(event + 24));
    const int16_t eventY = static_cast<int16_t>(xioGet16(event + 26));
    const uint32_t window = xioGet32(event + 12);
    const uint16_t state = xioGet16(event + 28);
    HostInputState& in = hostInput;
    PioPtr pio = SharedPio;
    // A requested resend sends the modifier state ahead of the motion and takes the button bits
    // from the event, leaving the other bits of the mask as they were.
    if (in.motionResend) {
        if (pio && xdt.input_enabled) {
            const auto msg = sessionControlRequestBytes(kCodeModifierState, state);
            sendSession(pio, msg.data(), static_cast<int32_t>(msg.size()));
        }
        in.pressedButtonMask = (in.pressedButtonMask & ~kButtonsMask) | (state & kButtonsMask);
        in.motionResend = 0;
    }
    // Multi-window mode reports root coordinates whichever window got the event. Otherwise motion
    // counts only on the shadow root's window and is relative to it.
    if (multiWindow()) {
        sendInput(pio, POINTER_MOTION_MINOR, rootX, rootY);
    } else if (shadowRoot && window == shadowRoot->drawable.host_id) {
        sendInput(pio, POINTER_MOTION_MINOR, eventX, eventY);
    }
}

int leaveTimerDone(void*) {
    // Forgetting the elapsed timer keeps xdndCancelLeaveTimer from killing it later and from
    // reporting it as pending.
    xdndLeaveTimer = nullptr;
    return 0;
}

// The type list of an XdndEnter: l[2..4] while non-zero, or the source's
// XdndTypeList property.
void readOfferedTypes(const uint8_t* e) {
    XdndState& s = xdndState;
    s.typeCount = 0;
    // Bit 0 of l[1] says the source offers more than three types, which do not fit in the message
    // and are in its property.
    if (xioGet32(e + 16) & 1) {
        XioProperty p{};
        p.window = s.source;
        p.property = xdndAtoms.typeList;
        p.type = 4;
        p.long_length = kXdndMaxTypes;
        if (xioGetProperty(gpXio, &p) && p.type == 4 && p.format == 32 && p.value) {
            // The count comes from another program, so it is capped at the size of the types
            // array.
            const uint32_t n = p.count < kXdndMaxTypes ? p.count : kXdndMaxTypes;
            for (uint32_t i = 0; i < n; i++)
                s.types[s.typeCount++] = xioGet32(static_cast<const uint8_t*>(p.value) + 4 * i);
        }
        free(p.value);
    } else {
        for (int i = 0; i < 3; i++) {
            const uint32_t t = xioGet32(e + 20 + 4 * i);
            if (!t) break;
            s.types[s.typeCount++] = t;
        }
    }
    // The offered list does not affect the choice: text is requested in any case, and a source
    // that cannot supply it refuses the conversion.
    s.type = xdndAtoms.utf8String;
}

void releaseDropButton(PioPtr pio) {
    HostInputState& in = hostInput;
    // State 2 is set by onEnter when it simulates the press. In any other state the button was not
    // pressed by this code, so no release is made up for it.
    if (in.button1State != 2) return;
    sendInput(pio, BUTTON_RELEASE_BASE + 1, 0, 1);
    in.pressedButtonMask &= ~kButton1Mask;
    in.button1State = 0;
}

void onEnter(PioPtr pio, const uint8_t* e) {
    const uint32_t l1 = xioGet32(e + 16);
    if ((l1 >> 24) < kXdndVersion) return;
    XdndState& s = xdndState;
    s.role = kXdndRoleTarget;
    s.action = xdndAtoms.actionCopy;
    // xdndReset leaves dataReceived and dataRefused alone, so they are cleared here. Left over
    // from an earlier drag, they would stop onPosition from asking for the new data.
    s.dataReceived = 0;
    s.dataRefused = 0;
    s.conversionPending = 0;
    sendDropTarget(pio, 0, 0, 0, 0);
    HostInputState& in = hostInput;
    // The press is simulated only when button 1 is not already down in the session; state 2 marks
    // it as ours for releaseDropButton.
    if (in.button1State == 0) {
        sendInput(pio, BUTTON_PRESS_BASE + 1, 0, 1);
        in.pressedButtonMask |= kButton1Mask;
        in.button1State = 2;
    }
    s.source = xioGet32(e + 12);
    s.target = xioGet32(e + 4);
    readOfferedTypes(e);
    s.exchange = kXdndPositioned;
}

void onPosition(PioPtr pio, const uint8_t* e) {
    XdndState& s = xdndState;
    s.source = xioGet32(e + 12);
    s.target = xioGet32(e + 4);
    const uint32_t at = xioGet32(e + 20);
    // Undoes the packing of sendPosition. The signed casts keep positions left of or above the
    // root's origin negative.
    s.x = static_cast<int16_t>(at >> 16);
    s.y = static_cast<int16_t>(at & 0xFFFF);
    s.action = xioGet32(e + 28);
    if (configInt("ForceXdndActionCopy", 0) != 0) {
        // Only a copy is taken: a refused action is no action, so nothing is fetched
        // for it and its drop finishes as not accepted.
        if (s.action != xdndAtoms.actionCopy) s.action = 0;
        // In the copy-only setting a refusal is reported too, as a status with action 0. In the
        // other branch a position without an action gets no status.
        xdndSendStatus(pio, s.action);
    } else if (s.action) {
        xdndSendStatus(pio, s.action);
    }
    // The data is requested while the pointer still moves, so it may be here by the time of the
    // drop. The flags keep further positions from asking again.
    if (!s.dataReceived && !s.dataRefused && !s.conversionPending && s.action) xdndConvertSelection();
}

void finishDrop(PioPtr pio, bool accepted) {
    // The reply needs the source, target and action, so it has to go out before the reset clears
    // them.
    xdndSendFinished(pio, xdndState.action, accepted ? 1 : 0);
    xdndReset();
}

void onDrop(PioPtr pio, const uint8_t* e) {
    XdndState& s = xdndState;
    // A drop from a window other than the current source does not concern this drag.
    if (xioGet32(e + 12) != s.source) return;
    s.exchange = kXdndDropped;
    // There are four cases: a refused action or refused data ends the drop now as not accepted,
    // data already delivered ends it as accepted, a running conversion is left for
    // xdndSelectionNotify to finish, and otherwise the data is requested now.
    if (!s.action || s.dataRefused) {
        finishDrop(pio, false);
    } else if (s.dataReceived) {
        finishDrop(pio, true);
    } else if (!s.conversionPending) {
        xdndConvertSelection();
    }
}

void onLeave(PioPtr pio, const uint8_t* e) {
    XdndState& s = xdndState;
    if (xioGet32(e + 12) != s.source) return;
    s.exchange = kXdndLeft;
    releaseDropButton(pio);
    xdndReset();
}

void freeDragData() {
    free(dragData.bytes);
    dragData = DragData{};
}

}  // namespace

bool xdndInternAtoms() {
    if (!gpXio) return false;
    struct Name {
        uint32_t XdndAtoms::* field;
        const char* name;
    };
    static const Name names[] = {
        {&XdndAtoms::selection, "XdndSelection"},     {&XdndAtoms::enter, "XdndEnter"},
        {&XdndAtoms::leave, "XdndLeave"},             {&XdndAtoms::drop, "XdndDrop"},
        {&XdndAtoms::typeList, "XdndTypeList"},       {&XdndAtoms::position, "XdndPosition"},
        {&XdndAtoms::status, "XdndStatus"},           {&XdndAtoms::finished, "XdndFinished"},
        {&XdndAtoms::aware, "XdndAware"},             {&XdndAtoms::property, "QorXdndSelection"},
        {&XdndAtoms::actionList, "XdndActionList"},   {&XdndAtoms::actionCopy, "XdndActionCopy"},
        {&XdndAtoms::actionMove, "XdndActionMove"},   {&XdndAtoms::actionLink, "XdndActionLink"},
        {&XdndAtoms::actionAsk, "XdndActionAsk"},     {&XdndAtoms::actionPrivate, "XdndActionPrivate"},
        {&XdndAtoms::incr, "INCR"},                   {&XdndAtoms::utf8String, "UTF8_STRING"},
    };
    bool all = true;
    for (const Name& n : names) {
        // Known atoms are kept and failed ones stay 0, so repeated calls ask the host only for
        // what is still missing.
        if (!(xdndAtoms.*n.field)) xdndAtoms.*n.field = xioInternAtom(gpXio, n.name);
        all = all && xdndAtoms.*n.field;
    }
    return all;
}

void xdndReset() {
    // The exchange state, type list and data flags survive a reset; onEnter and onLeaveNotify set
    // what the next drag needs. The drag data also survives, for a target that converts the
    // selection after its drop.
    freeWindowTree();
    XdndState& s = xdndState;
    s.action = 0;
    s.candidate = 0;
    s.target = 0;
    s.source = 0;
    s.role = kXdndRoleNone;
    s.conversionPending = 0;
}

uint32_t xdndFindTarget(uint32_t window, int x, int y, int depth) {
    uint32_t n = 0;
    uint32_t* children = queryChildren(window, &n);
    if (!children) return 0;
    const int px = xdndState.x, py = xdndState.y;
    uint32_t found = 0;
    for (uint32_t i = n; i-- > 0;) {
        const uint32_t c = children[i];
        const int state = hostMapState(c);
        if (state < 0 || static_cast<uint32_t>(state) == kUnmapped) continue;
        int16_t cx = 0, cy = 0;
        uint16_t w = 0, h = 0, b = 0;
        if (!xioGetGeometry(c, &cx, &cy, &w, &h, &b)) continue;
        // Child positions are relative to the inside of the parent's border. With a parent at 100,
        // 50, a child at 10, 20 with border 2 has its outer corner at 110, 70, and its own
        // children are searched from 112, 72.
        const int ax = x + cx, ay = y + cy;
        if (!containsPointer(ax, ay, w, h, b, px, py)) continue;
        // The first child under the pointer decides.
        if (awareVersion(c) >= kXdndVersion) {
            xdndState.candidate = found = c;
        } else if (depth < kMaxSearchDepth) {
            found = xdndFindTarget(c, ax + b, ay + b, depth + 1);
        }
        break;
    }
    free(children);
    return found;
}

void xdndConvertSelection() {
    if (!gpXio || !xdndAtoms.selection || !xdndAtoms.property) return;
    uint8_t ask[8] = {23, 0};
    xioPut16(ask + 2, 2);
    xioPut32(ask + 4, xdndAtoms.selection);
    WireCursor r = xioAskReply(gpXio, ask, 8);
    uint32_t owner = 0;
    // Without an owner there is nobody to answer, so the conversion is not marked as pending and a
    // later position can try again.
    if (!r.skip(8) || !r.u32(&owner) || !owner) return;
    uint8_t req[24] = {24, 0};
    xioPut16(req + 2, 6);
    // The target window is the requestor, so the owner writes the data there; xdndSelectionNotify
    // checks that the answer names the same window.
    xioPut32(req + 4, xdndState.target);
    xioPut32(req + 8, xdndAtoms.selection);
    xioPut32(req + 12, xdndState.type);
    xioPut32(req + 16, xdndAtoms.property);
    xioPut32(req + 20, 0);
    gpXio->send(gpXio, req, sizeof req);
    xdndState.conversionPending = 1;
}

void xdndSendStatus(PioPtr pio, uint32_t action) {
    const XdndState& s = xdndState;
    // Bit 0 accepts the drop and bit 1 asks for positions even inside the given rectangle, so
    // acceptance sends 3. The rectangle itself is left empty.
    sendClientMessage(s.source, messageAtom(&XdndAtoms::status), 1, s.target, action ? 3 : 0, 0, 0, action);
    if (multiWindow()) sendInput(pio, POINTER_MOTION_MINOR, s.x, s.y);
}

void xdndSendFinished(PioPtr pio, uint32_t action, int accepted) {
    const XdndState& s = xdndState;
    int x = s.x, y = s.y;
    // The drop position is in host root coordinates, but the single-window session counts from its
    // adaptor window. With that window at 120, 80, a drop at 500, 400 is released at 380, 320. The
    // recorded origin serves when the host cannot translate.
    if (!multiWindow() && rootAdaptor.adaptorWindow) {
        int16_t ax = 0, ay = 0;
        if (!hostTranslateCoordinates(rootAdaptor.adaptorWindow, hostRootWindow(), &ax, &ay)) {
            ax = static_cast<int16_t>(rootAdaptor.adaptorOrigin[0]);
            ay = static_cast<int16_t>(rootAdaptor.adaptorOrigin[1]);
        }
        x -= ax;
        y -= ay;
    }
    sendInput(pio, BUTTON_RELEASE_BASE + 1, static_cast<int16_t>(x), static_cast<int16_t>(y));
    HostInputState& in = hostInput;
    in.button1State = 0;
    in.pressedButtonMask &= ~kButton1Mask;
    // An action is named only for an accepted drop; a refusal reports 0 for both the flag and the
    // action.
    sendClientMessage(s.source, messageAtom(&XdndAtoms::finished), 1, s.target, accepted ? 1 : 0,
                      accepted ? action : 0, 0, 0);
}

void xdndSendLeave(uint32_t window) {
    XdndState& s = xdndState;
    // The argument is the window the drag moves to: when it equals the current target the pointer
    // has not left, and no leave is sent.
    if (s.role != kXdndRoleSource || !s.source || !s.target || s.target == window) return;
    sendClientMessage(s.target, messageAtom(&XdndAtoms::leave), 0, s.source, 0, 0, 0, 0);
    s.exchange = kXdndIdle;
}

void xdndSendDrop(uint32_t time) {
    const XdndState& s = xdndState;
    // The target action is 0 from the enter until a status accepts, so releasing over a target
    // that has not agreed sends no drop.
    if (s.role == kXdndRoleSource && s.source && s.target && s.exchange != kXdndIdle && s.action)
        sendClientMessage(s.target, messageAtom(&XdndAtoms::drop), 0, s.source, 0, time, 0, 0);
    xdndState.role = kXdndRoleNone;
    xdndReset();
}

bool collectDragData(const uint8_t* bytes, uint32_t length, int ignore, int last) {
    if (!bytes && !length && !ignore && !last) {
        freeDragData();
        return true;
    }
    if (ignore) return true;
    if (dragData.complete) freeDragData();
    // The sum is formed in 64 bits so that large lengths cannot wrap; the 2 extra bytes are for
    // the terminator.
    const uint64_t need = uint64_t{dragData.length} + length + 2;
    if (need > UINT32_MAX) {
        freeDragData();
        return false;
    }
    if (need > dragData.capacity) {
        // Capacity doubles from 256: a first chunk of 300 bytes needs 302 and gets 512. If
        // doubling would pass the 32-bit range, the exact size is used.
        uint64_t grown = dragData.capacity ? dragData.capacity : 256;
        while (grown < need) grown *= 2;
        if (grown > UINT32_MAX) grown = need;
        auto* b = static_cast<uint8_t*>(realloc(dragData.bytes, static_cast<size_t>(grown)));
        if (!b) {
            ErrorF("OOM in %s\n", "collectDragData");
            freeDragData();
            return false;
        }
        dragData.bytes = b;
        dragData.capacity = static_cast<uint32_t>(grown);
    }
    if (length && bytes) memcpy(dragData.bytes + dragData.length, bytes, length);
    dragData.length += length;
    // The terminator is rewritten after each chunk, and the next chunk overwrites it because
    // length does not include it.
    dragData.bytes[dragData.length] = 0;
    dragData.bytes[dragData.length + 1] = 0;
    dragData.complete = last ? 1 : 0;
    return true;
}

void sendDropTarget(PioPtr pio, int16_t x, int16_t y, uint16_t width, uint16_t height) {
    uint8_t msg[32] = {128, 40};
    xioPut16(msg + 2, 8);
    xioPut16(msg + 12, static_cast<uint16_t>(x));
    xioPut16(msg + 14, static_cast<uint16_t>(y));
    xioPut16(msg + 16, width);
    xioPut16(msg + 18, height);
    msg[31] = 8;
    sendSession(pio, msg, sizeof msg);
}

int xdndClientMessage(PioPtr pio, const uint8_t* e) {
    if (!dndOn() || e[1] != 32) return 0;
    if (!xdndAtoms.enter) xdndInternAtoms();
    const uint32_t type = xioGet32(e + 8);
    // Atoms not yet interned are 0 as well, so a zero type would wrongly match one of the
    // comparisons below.
    if (!type) return 0;
    XdndState& s = xdndState;
    const XdndAtoms& a = xdndAtoms;
    if (type == a.enter) {
        onEnter(pio, e);
    } else if (type == a.position) {
        onPosition(pio, e);
    } else if (type == a.drop) {
        onDrop(pio, e);
    } else if (type == a.leave) {
        onLeave(pio, e);
    } else if (type == a.status) {
        // A status counts only from the current target; a late one from a window already left is
        // ignored but still reported as handled.
        if (s.target && xioGet32(e + 12) == s.target && (xioGet32(e + 16) & 1)) s.action = xioGet32(e + 28);
    } else if (type == a.finished) {
        if (s.target && xioGet32(e + 12) == s.target) xdndReset();
    } else {
        return 0;
    }
    return 1;
}

int xdndSelectionNotify(XioConnection*, PioPtr pio, const uint8_t* e) {
    if (!dndOn() || !xdndAtoms.property) return 0;
    const uint32_t requestor = xioGet32(e + 8);
    const uint32_t selection = xioGet32(e + 12);
    const uint32_t property = xioGet32(e + 20);
    // A refusal arrives with property 0, so it can be recognised only by its selection.
    if (property != xdndAtoms.property && !(property == 0 && selection && selection == xdndAtoms.selection))
        return 0;
    XdndState& s = xdndState;
    // An answer nobody is waiting for any more is swallowed, so that it is not taken for some
    // other selection's.
    if (s.role != kXdndRoleTarget || !s.conversionPending) return 1;
    s.conversionPending = 0;
    bool delivered = false;
    if (property && s.target && requestor == s.target) {
        XioProperty p{};
        p.window = requestor;
        p.property = property;
        // Without a requested type any type is returned, which lets an INCR transfer be recognised
        // and turned down; it is then treated as a refusal.
        if (xioGetProperty(gpXio, &p) && p.type && p.type != xdndAtoms.incr) {
            if (s.type == xdndAtoms.utf8String && p.format == 8) {
                selectionSendData(pio, kXdndDropDataFormat, static_cast<const uint8_t*>(p.value), p.count);
                s.dataReceived = 1;
                delivered = true;
            }
        }
        free(p.value);
    }
    if (!delivered) s.dataRefused = 1;
    // If the drop message came first, onDrop left the finish to this point. Otherwise the flags
    // set here let onDrop finish at once.
    if (s.exchange == kXdndDropped) finishDrop(pio, delivered);
    return 1;
}

void xdndSelectionRequest(XioConnection*, PioPtr, const uint8_t* e) {
    if (!dndOn() || !dragData.bytes) {
        selectionNotifyRequestor(e, 0);
        return;
    }
    const uint32_t target = xioGet32(e + 20);
    // Up to the direct limit in one property, larger data by INCR from a copy that
    // the selection bridge keeps until the transfer ends.
    const bool written = selectionWriteAnswer(e, target, 8, dragData.bytes, dragData.length);
    // The data serves one conversion: a second request for the same drag finds no bytes and is
    // refused.
    freeDragData();
    selectionNotifyRequestor(e, written ? xioGet32(e + 24) : 0);
}

int xdndDragOutActive(uint32_t* action) {
    if (!dndOn() || xdndState.role != kXdndRoleSource) return 0;
    if (action) *action = xdndState.action;
    return 1;
}

int xdndCancelLeaveTimer() {
    if (!xdndLeaveTimer) return 0;
    // With the connection already gone there is no timer list to remove it from, so the pointer is
    // simply forgotten.
    if (gpXio) sioTimerKill(&gpXio->sio, xdndLeaveTimer);
    xdndLeaveTimer = nullptr;
    return 1;
}

void onMotionNotify(XioConnection*, uint8_t* event) {
    releaseHeldModifiers(xioGet16(event + 28));
    const XdndState& s = xdndState;
    // The drag work comes in addition to the normal handling: the session still receives the
    // motion below, so its own drag goes on.
    if (dndOn() && s.role == kXdndRoleSource && s.source && s.exchange != kXdndIdle) dragOutMotion();
    motionToSession(event);
}

void onLeaveNotify(XioConnection*, uint8_t* event) {
    // The pointer moved into a child window and so has not really left.
    if (event[1] == kNotifyInferior) return;
    // Cancelling first keeps at most one leave timer pending.
    xdndCancelLeaveTimer();
    if (gpXio) xdndLeaveTimer = sioTimerAdd(&gpXio->sio, kXdndLeaveTimerMs, leaveTimerDone, nullptr);
    xdt.allow_to_follow_pointer = 0;
    HostInputState& in = hostInput;
    const uint32_t window = xioGet32(event + 12);
    const bool held = (in.pressedButtonMask & kButtonsMask) != 0;
    if (held) {
        // Offset 20 holds the root position and 24 the position in the window, matching the
        // coordinates each mode sends to the session. Without a held button, -1 marks that there
        // is no position.
        const int off = multiWindow() ? 20 : 24;
        in.lastPointerPosition[0] = static_cast<int16_t>(xioGet16(event + off));
        in.lastPointerPosition[1] = static_cast<int16_t>(xioGet16(event + off + 2));
    } else {
        in.lastPointerPosition[0] = in.lastPointerPosition[1] = -1;
    }
    // A drag out already under way goes on: a leave of another session window on
    // the way must not restart it (its target and accepted action stay).
    if (!held || !dndOn() || xdndState.role == kXdndRoleSource) return;
    // In multi-window mode the drag belongs to the window holding the active grab, which need not
    // be the one the pointer just left.
    const uint32_t source = multiWindow() ? windowRequestState.activeGrab : window;
    if (!source) return;
    if (const uint32_t remote = LookupRemoteID(source)) {
        const auto* w = static_cast<const ShadowWindow*>(LookupResourceByType(RES_WINDOW, remote));
        // Override-redirect windows, such as menus, do not start a drag when the pointer leaves
        // them with a button held.
        if (w && (w->flags & WIN_OVERRIDE_REDIRECT)) return;
    }
    if (!xdndInternAtoms()) return;
    XdndState& s = xdndState;
    s.source = source;
    s.typeCount = 0;
    s.role = kXdndRoleSource;
    s.action = xdndAtoms.actionCopy;
    // No enter has been sent yet; the non-idle state is what lets onMotionNotify begin the target
    // search.
    s.exchange = kXdndEntered;
    // Owning XdndSelection makes the drop target's conversion request arrive here, where
    // xdndSelectionRequest answers it.
    hostSetSelectionOwner(source, xdndAtoms.selection, 0);
}

void installXdnd() {
    // Slots are indexed by X event code: 6 is MotionNotify and 8 is LeaveNotify.
    hostEventTable[6] = onMotionNotify;
    hostEventTable[8] = onLeaveNotify;
    HostBridgeCalls& b = hostBridgeCalls;
    b.xdndClientMessage = xdndClientMessage;
    b.dragOutActive = xdndDragOutActive;
    b.xdndSendDrop = xdndSendDrop;
    b.xdndSendLeave = [] { xdndSendLeave(0); };
    b.xdndReset = xdndReset;
    b.cancelLeaveTimer = xdndCancelLeaveTimer;
    SelectionDragHooks& d = selectionDragHooks;
    d.selectionNotify = xdndSelectionNotify;
    d.selectionRequest = xdndSelectionRequest;
    d.dragData = [](const uint8_t* bytes, uint32_t n, int ignore, int last) { collectDragData(bytes, n, ignore, last); };
}

void xdndShutdown() {
    xdndCancelLeaveTimer();
    freeWindowTree();
    freeDragData();
    xdndState = XdndState{};
    // Atom numbers are valid for one X server only, so they are forgotten and interned anew on
    // next use.
    xdndAtoms = XdndAtoms{};
}

}  // namespace qorx
