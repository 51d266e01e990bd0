// Drag and drop between the host desktop and the session over the host display's
// XDND protocol (version 3 and later).
//
// A drag from a host program dropped on a session window becomes a simulated
// button-1 press, pointer motion and release in the session, with the dragged text
// sent to the server as selection data (format 10).  A drag started in the session
// that leaves a session window makes this program the XDND source on the host: it
// finds the XDND-aware host window under the pointer, speaks XdndEnter, XdndPosition,
// XdndLeave and XdndDrop to it and answers its conversion of XdndSelection with the
// drag data the server sent.
//
// This file also holds the MotionNotify and LeaveNotify handlers of the session's
// host windows.  Everything happens only while drag and drop is on
// (hostProfile.enableDragDrop).
//
// Threads: the engine thread only.  It holds the read side of pioLock for its whole
// life, so nothing here takes the lock; the server is written on SharedPio.
#pragma once

#include <cstdint>

#include "engine/pio.h"
#include "proxy/display/xio_connection.h"

struct event;

namespace qorx {

// Host atoms of the protocol, 0 until interned.
struct XdndAtoms {
    uint32_t selection, enter, leave, drop, typeList, position, status, finished, aware, property, actionList,
        actionCopy, actionMove, actionLink, actionAsk, actionPrivate, incr, utf8String;
};
extern XdndAtoms xdndAtoms;

constexpr int kXdndMaxTypes = 128;

// Roles and exchange states.
constexpr int kXdndRoleNone = 0, kXdndRoleSource = 1, kXdndRoleTarget = 2;
constexpr int kXdndIdle = 0, kXdndEntered = 1, kXdndPositioned = 2, kXdndLeft = 3, kXdndDropped = 4;

struct XdndState {
    int role = kXdndRoleNone;
    int exchange = kXdndIdle;
    uint32_t source = 0, target = 0, candidate = 0;
    uint32_t type = 0;    // chosen data type
    uint32_t action = 0;  // 0: none
    uint32_t types[kXdndMaxTypes] = {};
    int typeCount = 0;
    int dataReceived = 0;
    // A conversion of XdndSelection asked of the host source and not answered yet.
    int conversionPending = 0;
    // The host source refused the conversion (no such type, or only by INCR): the
    // drop ends as not accepted.
    int dataRefused = 0;
    int16_t x = 0, y = 0;  // pointer in host root coordinates
};
extern XdndState xdndState;

// One host top-level in the window-tree cache.
struct XdndTreeEntry {
    uint32_t window;
    int16_t x, y;
    uint16_t width, height, border;
};
// The host top-levels, topmost first, built on the first motion of a drag out of
// the session and freed by xdndReset.
struct XdndWindowTree {
    XdndTreeEntry* entries = nullptr;
    uint32_t count = 0, capacity = 0;
    bool built = false;
};
extern XdndWindowTree xdndWindowTree;

// The drag data the server sends for a drag out of the session, kept terminated by
// two zero bytes (not counted in length).
struct DragData {
    uint8_t* bytes = nullptr;
    uint32_t length = 0, capacity = 0;
    int complete = 0;  // the final chunk arrived
};
extern DragData dragData;

// The 137 ms timer started when the pointer leaves a session window.
extern struct event* xdndLeaveTimer;
constexpr int kXdndLeaveTimerMs = 137;

// Format of the selection-data messages that carry drop data.
constexpr uint8_t kXdndDropDataFormat = 10;

// Interns every atom still 0; true when all are known.
bool xdndInternAtoms();
// Frees the window-tree cache; clears the action, candidate, target, source and role.
void xdndReset();
// Searches the children of `window` (at `x`, `y` in root coordinates) for the aware
// window under the pointer; sets the candidate when found and returns it (0: none).
uint32_t xdndFindTarget(uint32_t window, int x, int y, int depth);
// Asks the host owner of XdndSelection for the chosen type into the target window.
void xdndConvertSelection();
void xdndSendStatus(PioPtr pio, uint32_t action);
void xdndSendFinished(PioPtr pio, uint32_t action, int accepted);
void xdndSendLeave(uint32_t window);
void xdndSendDrop(uint32_t time);
// Appends a chunk of drag data (see DragData): a chunk after a final one starts a
// new buffer, (null, 0, 0, 0) empties the buffer, an ignored chunk is dropped.
// False when memory ran out (the buffer is emptied then).
bool collectDragData(const uint8_t* bytes, uint32_t length, int ignore, int last);
// The drop-target message (minor 40) with the host drop target's geometry.
void sendDropTarget(PioPtr pio, int16_t x, int16_t y, uint16_t width, uint16_t height);

// The XDND client messages (event in wire layout): 1 when the event was one.
int xdndClientMessage(PioPtr pio, const uint8_t* event);
// A SelectionNotify whose property is QorXdndSelection (or a refusal of
// XdndSelection): 1 when it was the drop's and is handled.
int xdndSelectionNotify(XioConnection* conn, PioPtr pio, const uint8_t* event);
// A SelectionRequest for XdndSelection: answered with the drag data (then freed),
// or refused with None when there is none or drag and drop is off.
void xdndSelectionRequest(XioConnection* conn, PioPtr pio, const uint8_t* request);

// 1 while a drag out of the session is in progress; `action` gets the target's.
int xdndDragOutActive(uint32_t* action);
// Cancels the leave timer: 1 when it was pending.
int xdndCancelLeaveTimer();

// Host event slots 6 and 8.
void onMotionNotify(XioConnection* conn, uint8_t* event);
void onLeaveNotify(XioConnection* conn, uint8_t* event);

// Fills the drag-and-drop entries of hostBridgeCalls and of the selection bridge's
// hooks, and slots 6 and 8 of hostEventTable.
void installXdnd();
// Back to the start state: timer killed, cache, data and atoms forgotten.
void xdndShutdown();

}  // namespace qorx
