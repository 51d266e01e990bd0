// The session connection: one Sio extended with the session's protocol state, the
// queue of requests from the GUI, and the send and get operations that the engine
// and every protocol handler use.  While the session is negotiated, the server's
// replies are cut by _pinput on the engine thread; in packet mode the read thread
// reads the socket itself (read_thread.h) and the engine thread only writes.
//
// Locking: SharedPio and the engine's session objects are guarded by pioLock, a
// reader-writer lock.  Engine start and shutdown write-lock it; the engine, read and
// decompress threads hold it for reading for their whole life; every call from the
// GUI holds it for reading for the call (pioGet ... pioCleanupRelease).  The lock is
// not recursive.  It does not make the connection's buffers thread-safe: only the
// engine thread writes and flushes, only the read thread receives in packet mode,
// and both reach the socket only through the Sio steps (a TLS transport under them
// serialises its own calls).
#pragma once

#include <pthread.h>

#include <cstdint>

#include "foundation/mt_queue.h"
#include "foundation/sio.h"

typedef struct _Pio Pio;
typedef struct _Pio* PioPtr;

// Protocol states.
#define PIO_STATE_PLOVA 1
#define PIO_STATE_NEGOTIATING 4
// Type tag in sio.type that marks the session connection.
#define PIO_TYPE_TAG 112

// Negotiation replies: a 32-byte header, then the header's extra length in 4-byte
// units.  Larger extra lengths would pass 2^31 - 1 bytes in all.
#define PIO_REPLY_HEADER 32
#define PIO_MAX_EXTRA_LENGTH 0x1FFFFFDEu

struct PioPrivate {
    void (*close)(SioPtr);  // the Sio close step that _pioClose replaced
};

struct _Pio {
    Sio sio;       // first: a PioPtr is used wherever a SioPtr is expected
    int32_t state;
    int32_t reqlen;
    PioPrivate* priv;     // lives in the same allocation, behind the record
    void* client;         // owned by the connection, released when it closes
    void (*free_client)(void*);
    mtQueue async_pio;    // requests and window events from the GUI (created on use)
    struct event* engine_queue_event;  // the engine task that drains async_pio
    int32_t (*send)(PioPtr, const uint8_t*, int32_t);
    int32_t (*get)(PioPtr, uint8_t**, int32_t);
};

extern PioPtr SharedPio;
extern pthread_rwlock_t pioLock;

// Read-locks pioLock and returns SharedPio (null when there is no session).  The
// caller calls pioCleanupRelease afterwards in every case.
PioPtr pioGet();
// Releases pioLock.  The argument is not used.
void pioCleanupRelease(PioPtr* pio);

// Builds the session connection from an opened Sio, which it takes over: the record
// is copied into one zero-filled allocation with its private record, a registration
// in an event loop moves to the new record, and the old record is freed.  The send,
// get and close steps are installed (the Sio close step is kept for the end of
// _pioClose).  Null when memory runs out (the Sio is then left to the caller).
PioPtr pioCreate(SioPtr s);

// Prepares the connection for negotiation: state 4, expected length 32, _pinput as
// the receive callback, the session type tag 112, trace tag 2 and the contact time.
void pioStartNegotiation(PioPtr pio);

// Nothing is sent (result 0) for null bytes, a length of 0 or less, a null
// connection or one at end of stream; otherwise what the Sio send step returns.
int32_t _send(PioPtr pio, const uint8_t* data, int32_t length);
// The Sio data-get step: waits until length bytes are buffered, hands them out in
// *out and consumes them: 1, or 0 when the connection fails.
int32_t _pget(PioPtr pio, uint8_t** out, int32_t length);
// The receive callback while negotiating: reads what the socket holds and hands
// every whole reply to oninput (0: stop reading, 1: go on).
int _pinput(SioPtr s);
// The session connection's post-receive step (after each read event and timer run
// on the engine's loop) for a program whose display is reached as a client: flushes
// the session connection, then the display (EngineDisplayOps::flush), so that what
// one input produced for either side leaves without waiting for the next event.
// Returns 1.
int sessionRecvPostFlush(SioPtr s);
// The close step: onclose, end of stream, the client data released, then the Sio
// close step.  Nothing for a null or closed connection.
void _pioClose(SioPtr s);
