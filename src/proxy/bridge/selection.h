// The selection bridge: the session's PRIMARY and CLIPBOARD kept in step with the
// host display's.
//
// Host to session: when the pointer enters a session window or a button is released
// in one, the bridge asks the host owner for its TARGETS, picks a text or image
// target, fetches the data (in one property or by INCR) and sends it to the server as
// selection-data messages (minor 34).  Session to host: when the server says that the
// session owns a selection (slot 70, dest 4) the bridge window takes it on the host
// and answers the host clients' SelectionRequests from the data the server sends,
// asking the server for it (minor 49) when a request comes first, and sending large
// answers by INCR.
//
// The drag-and-drop bridge shares the host callbacks: a SelectionNotify or a
// SelectionRequest of its own goes to the entries of `selectionDragHooks` first, and it
// answers its requestors with the property writer and the INCR send below.
//
// Threads: the engine thread only (the host connection's event loop carries the
// bridge's timers).  It holds the read side of pioLock for its whole life, so the
// callbacks send on SharedPio without taking it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/pio.h"
#include "foundation/dyna_buf.h"
#include "proxy/display/xio_connection.h"

struct event;

namespace qorx {

// Bytes of one ChangeProperty answer; larger answers go by INCR in chunks of this size.
inline constexpr uint32_t kSelectionIncrChunk = 262112;
// The targets the bridge offers and fetches, in their default order.
inline constexpr int kSelectionTargetCount = 10;

// One answer sent to a host requestor by INCR: the requestor deletes the property,
// the next chunk is written, a zero-length chunk ends it.  An answer of the session's
// data (_plsel.data) shares that buffer; new data from the server then hands the old
// buffer over to the answer (see selectionKeepAnswer), so that it cannot change an
// answer under way.  Any other answer keeps its own copy.
struct SelectionIncrSend {
    uint8_t request[32];  // the SelectionRequest answered
    uint32_t requestor, property, type;
    DynaBuf bytes;         // what the INCR announcement counted
    bool shared;           // bytes is _plsel.data, freed with it
    uint32_t sent;         // incrSent
    uint32_t chunk;        // incrChunk: size of the next chunk
    struct event* timer;   // ends a transfer whose requestor stopped deleting
    int64_t lastStepMs;    // steady clock of the announcement or the last delete
};

// One host-to-session INCR transfer.
struct SelectionIncrReceive {
    uint8_t notify[32];  // the SelectionNotify that announced it
    DynaBuf buffer;
    uint32_t all;    // size announced
    uint32_t bytes;  // received so far
    uint32_t target;
    struct event* timer;  // ends a transfer whose owner stopped sending
};

// The bridge's state, reset by initSelectionBridge.
struct PlSelection {
    uint32_t owner;       // the bridge window: owns host selections, requests conversions
    uint32_t selection;   // PRIMARY or CLIPBOARD (host atoms)
    uint32_t property;    // "PLSEL"
    uint32_t lastTarget;  // target of the last ConvertSelection
    bool owned;
    bool noData;
    uint32_t ownerTime;  // host time of the session's last ownership change; 0 after a clear
    uint32_t last_sync;  // host time the session's data was stored; 0: requests are held
    uint8_t (*selRequest)[32];  // held SelectionRequests
    uint32_t heldCount;
    DynaBuf data;    // the session's selection data
    int dataFormat;  // the server's format; images 12 to 16 stored as 3
    DynaBuf collecting;  // slot-70 chunks until the last one
    bool collectLost;    // a chunk could not be kept: the transfer is dropped
    struct event* holdTimer;
    bool incrSending;
    SelectionIncrSend incrSend;
    bool incrReceiving;
    SelectionIncrReceive incrReceive;
    // The duplicate filter: SHA-256 of the last text and of the last image sent.
    bool haveLastText, haveLastImage;
    uint8_t lastTextDigest[32], lastImageDigest[32];
    // Trace switch: -1 not read yet, 0 off, 1 on.
    int dumpSelection;
};
extern PlSelection _plsel;

// The host atoms of the targets, in the configured order ("SelectionTargetsReorder"
// puts the five images before the texts), and their names.
extern uint32_t selectionTargets[kSelectionTargetCount];
extern const char* selectionTargetNames[kSelectionTargetCount];

// Entries the drag-and-drop bridge fills; a null entry leaves the event to the
// selection code (a SelectionRequest for XdndSelection is then refused).
struct SelectionDragHooks {
    // A SelectionNotify the drag asked for: 1 when it was one and is handled.
    int (*selectionNotify)(XioConnection* conn, PioPtr pio, const uint8_t* event);
    // A SelectionRequest for XdndSelection: the hook answers it (selectionWriteAnswer,
    // selectionNotifyRequestor).
    void (*selectionRequest)(XioConnection* conn, PioPtr pio, const uint8_t* request);
    // Slot 70 dest 7 with type 1 or 2: a chunk of drag data (type 2: to be ignored).
    void (*dragData)(const uint8_t* bytes, uint32_t n, int ignore, int last);
};
extern SelectionDragHooks selectionDragHooks;

// A time-out of seconds without the requestor's Delete ends an INCR answer
// (milliseconds; a test may shorten it).
inline constexpr int kSelectionIncrSendTimeoutMs = 10000;
extern int selectionIncrSendTimeoutMs;
// The same for a transfer from a host owner: that many milliseconds without a new
// chunk end it (its bytes are dropped), so that the bridge takes conversions again.
inline constexpr int kSelectionIncrReceiveTimeoutMs = 10000;
extern int selectionIncrReceiveTimeoutMs;
// The hold of a request that waits for the session's data (milliseconds).
inline constexpr int kSelectionHoldMs = 10;

// Engine start, once the bridge window exists: frees the data, zeroes the state,
// interns the atoms and installs the three selection event handlers in `conn`.
void initSelectionBridge(XioConnection* conn, uint32_t bridgeWindow);
// Frees what the bridge holds (engine shutdown, tests).
void releaseSelectionBridge();
// Before _plsel.data is replaced or freed: an INCR answer sharing it takes it over.
void selectionKeepAnswer();
// Reads "DumpMask": traces are on when it begins with "selection".
void readDumpMask();
// ConvertSelection of `selection` to `target` into "PLSEL" on the bridge window.
void _convertSelection(uint32_t selection, uint32_t target, uint32_t time);
// The target chosen from a TARGETS list of host atoms (0: none).
uint32_t findTarget(const uint32_t* atoms, uint32_t count, uint32_t selection);

void onSelectionNotify(XioConnection* conn, const uint8_t* event);
void onSelectionRequest(XioConnection* conn, PioPtr pio, const uint8_t* request);
void onSelectionClear(XioConnection* conn, const uint8_t* event);
// The INCR part of PropertyNotify (any window): true when the event belonged to a
// transfer of the bridge and is handled.
bool selectionPropertyNotify(XioConnection* conn, const uint8_t* event);
// DestroyNotify of a host window: an INCR answer to it ends.
void selectionWindowDestroyed(uint32_t window);
// Plova slot 70.  Returns 0.
int plXSelectionData(PioPtr pio, const uint8_t* payload, uint32_t size);
// An image of the target at `index` of selectionTargets, sent as format index + 3.
void _pasteImage(PioPtr pio, const uint8_t* bytes, uint32_t size, int index);

// Selection data to the server: minor-34 messages of at most kPasteChunk bytes each,
// the last one flagged.  Nothing for no bytes or no connection.
void selectionSendData(PioPtr pio, int format, const uint8_t* bytes, size_t n);
// Writes an answer into the requestor's property: one ChangeProperty (Replace) up to
// kSelectionIncrChunk bytes, else the INCR announcement, after which the chunks follow
// the requestor's deletes.  False (nothing written) when an INCR answer is under way
// already or memory ran out: the caller answers with None.
bool selectionWriteAnswer(const uint8_t* request, uint32_t type, int format, const uint8_t* bytes, uint32_t n);
// The SelectionNotify of a request, sent to its requestor (property 0: refused).
void selectionNotifyRequestor(const uint8_t* request, uint32_t property);

// The selection entries of the host event handlers' table (the INCR part of
// PropertyNotify among them) and the three selection event codes of hostEventTable.
void installSelectionBridge();

}  // namespace qorx
