// Socket I/O layer: one record for a byte-stream connection (Sio) and one for the
// event loop that drives connections, timers and tasks (SioContext).
//
// A Sio is opened over TCP (IPv4 or IPv6) or a Unix-domain socket, keeps an input
// buffer with an expected length and an output buffer with a flush margin, and calls
// its owner back when data arrives, when the connection breaks and when it closes.
// Its steps (close, get, input, getdata, more_data, send, recv, flush) are function
// pointers so that an owner can extend the record (the record is then the first
// member of the owner's record) and a transport provider (a TLS socket) can take
// over the descriptor.  The record is plain data: it is created zero-filled and may
// be embedded; every callback and provider step is absent until set.
//
// Threads: a context's loop and with it every read event, timer and task of that
// context runs on the thread inside sioMainLoop.  sioTaskActivate may be called from
// any thread.  `eof` is a plain field read and written only through sioEof,
// sioSetEof and sioExchangeEof (atomic operations on it), so a failure or close seen
// on one thread stops the reads and writes of the others while the record stays
// plain data that may be zero-filled and copied byte for byte; sends and flushes
// are not locked (one writer).
#pragma once

#include <event2/event.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "foundation/dyna_buf.h"

// A producer's handle of one counter of the performance store; the bytes read and
// written are added to the handles in pdRead and pdWrite.
struct perfDataItem;

typedef struct _Sio Sio;
typedef struct _Sio* SioPtr;
typedef struct _SioContext* SioContext;

// Default TCP port of a session server.
#define SIO_DEFAULT_PORT 5510

// Input buffer: initial size, the size above which an empty buffer is cut back.
#define SIO_INPUT_SIZE 65536
#define SIO_INPUT_SHRINK_ABOVE (256 * 1024)
// Plain-socket writes go out in chunks of at most this many bytes.
#define SIO_WRITE_CHUNK 8192

struct _Sio {
    char* name;            // private copy, freed by sioClose
    struct event* ev;      // persistent read event while registered, else null
    int32_t type;          // owner's one-character kind code, shown in traces
    int32_t trace_tag;     // owner's trace tag
    int32_t tag;           // owner's tag
    int32_t sock;          // descriptor, -1 when there is none
    bool eof;               // ended, broken, closed or not yet connected (sioEof)
    unsigned readable : 1;  // set by the read event, cleared when a read is issued
    unsigned closed : 1;    // the record holds no open connection
    unsigned local : 1;     // the peer is on this machine
    int32_t flag;           // owner's flags; bit 0 suppresses the flush trace
    void* client;           // owner's data

    uint8_t* buf;          // input buffer
    int32_t size;          // its size
    uint8_t* data;         // first unread byte, inside buf
    int32_t length;        // unread bytes at data
    int32_t expect;        // unread bytes the owner needs before it can parse
    int32_t flush_margin;  // sends smaller than this are collected in obuf
    DynaBuf obuf;          // collected output

    perfDataItem* pdRead;   // counter of bytes read, none when null
    perfDataItem* pdWrite;  // counter of bytes written, none when null

    uint64_t addr;       // IPv4 peer address as in the socket address (network order)
    uint8_t addr6[16];   // IPv6 peer address
    uint16_t port;       // peer port (host order)
    SioContext sc;       // context while registered (kept by _sioUnregister)
    uint32_t last_contact_from_proxy;  // owner's time stamp

    // Owner's callbacks.
    void (*onclose)(SioPtr);
    void (*onbroken)(SioPtr);
    int (*onrecv)(SioPtr);       // non-zero: call again while more input is there
    int (*onrecv_pre)(SioPtr);   // owner's hook, not called by this layer
    int (*onrecv_post)(SioPtr);  // after each read event and each timer run
    int (*oninput)(SioPtr, const void* data, int length);  // owner's hook
    int (*onerror)(SioPtr, void*, int);                    // owner's hook

    // Steps; the defaults are the functions of the same role below.
    void (*close)(SioPtr);
    int (*get)(SioPtr, int n);
    int (*input)(SioPtr);
    int (*getdata)(SioPtr, uint8_t** out, int n);
    int (*more_data)(SioPtr);
    int (*send)(SioPtr, const void* data, int n);
    int (*recv)(SioPtr, void* buffer, int n);
    int (*flush)(SioPtr);

    // Transport provider (a TLS socket); null for a plain socket.
    void* provider;
    void (*_close)(void* provider);
    int (*_send)(void* provider, const void* data, int n);
    int (*_recv)(void* provider, void* buffer, int n);
    int (*_eof)(void* provider);
    int (*_error)(void* provider);
    void (*_wait)(void* provider);  // blocks until the provider has input
    // Bytes the provider holds already (records a TLS layer has read ahead), which
    // no read event announces: 0 when none; null for providers that hold nothing.
    int (*_pending)(void* provider);
};

// Records are made with calloc and copied with memcpy (pioCreate).
static_assert(std::is_trivially_copyable_v<_Sio>, "a Sio record must stay plain data");

// The end-of-stream flag, shared between threads: each access is atomic.
inline bool sioEof(const _Sio* s) {
    return std::atomic_ref<bool>(const_cast<bool&>(s->eof)).load(std::memory_order_acquire);
}
inline void sioSetEof(_Sio* s, bool v) { std::atomic_ref<bool>(s->eof).store(v, std::memory_order_release); }
// Sets the flag and returns what it was.
inline bool sioExchangeEof(_Sio* s, bool v) {
    return std::atomic_ref<bool>(s->eof).exchange(v, std::memory_order_acq_rel);
}

struct _SioContext {
    struct event_base* evBase;
    pthread_t thread;     // thread running the loop, set by whoever starts it; 0: none
    pthread_t thread_id;  // thread that last ran the loop or destroyed the context
};

// Timer procedure: takes the closure, returns the next interval in milliseconds;
// 0 or less ends the timer.
typedef int (*TimeoutProc)(void* closure);

struct sioTimerData {
    struct event* event;  // one-shot timer event
    void* closure;
    SioPtr sio;           // connection whose context runs the timer
    TimeoutProc proc;
    unsigned inTimer : 1;  // the procedure is running
    unsigned killed : 1;   // a kill arrived while it ran
};

// ---- Connections ----------------------------------------------------------------

// Allocates a zero-filled record and opens it to `server`: a Unix-domain path when the
// text has no ':' or holds a '/', else "host[:port]" over TCP (default port 5510).
// Null when the connection cannot be made (the record is freed).  A null server gives
// a record that holds no connection (eof and closed set) with its input buffer.
SioPtr sioOpen(const char* name, const char* server);

// The open steps that sioOpen, _sioClone and _sioUnClone share, on a record the
// caller owns (zero-filled or previously opened; an embedded record works too):
// replaces the name when one is given, restores the default steps and onrecv,
// connects when `server` is given, and installs a fresh empty input buffer.
// Returns 1, or 0 when the connection or the buffer cannot be made (eof and closed
// are then set, the old input buffer is kept).  What the record held before is not
// closed.
int _sioOpen(SioPtr s, const char* name, const char* server);

// Calls the close step unless the record is closed, then frees the record, its name
// and any buffer it still holds.  Null is ignored.
void sioClose(SioPtr s);

// Re-initialises the record over a provider without connecting: defaults restored
// (the owner installs its onrecv and replaced steps again), a fresh 64 KiB input
// buffer, eof and closed cleared, the provider and its steps installed and `sock`
// taken from sockStep.  Without a socket step the descriptor is the first int of the
// provider record and no provider steps are installed.  0 for a null record.
int _sioClone(SioPtr s, const char* name, void* provider, int (*sockStep)(void*),
              int (*recvStep)(void*, void*, int), int (*sendStep)(void*, const void*, int),
              void (*closeStep)(void*), void (*waitStep)(void*));
// The same over a plain descriptor: removes the provider and its steps.
int _sioUnClone(SioPtr s, const char* name, int fd);

// Whether the connection's provider holds input that no read event will announce
// (sioPending > 0): readers keep reading while it does.
int sioPending(const _Sio* s);

// Consumes n unread bytes; n < 0 or n > length consumes all.  Null is ignored.
void sioRemove(SioPtr s, int n);

// Deadline of each blocking get (_get) in milliseconds: a get that has not received
// its bytes by then fails (0).  30000 until set; 0 or less waits without limit.
void SetProxyConnectionTimeout(int milliseconds);
int GetProxyConnectionTimeout();

// Default steps.
void _sioClose(SioPtr s);
int _get(SioPtr s, int n);
int _input(SioPtr s);
int _getdata(SioPtr s, uint8_t** out, int n);
// 1 while the owner should read on: the read event fired, enough input is
// buffered, or the provider holds input already.
int _more_data(SioPtr s);
int _sioSend(SioPtr s, const void* data, int n);
// One gathered write of count pieces ({data, length}; an empty piece is skipped):
// what obuf holds goes first, then the pieces, in one sendmsg() on the plain
// socket while the socket takes them (a partial write continues with the rest).
// Below flush_margin, or through a provider, the pieces go to _sioSend one by one.
// Returns the pieces' byte count, or -1 (the connection then ended).
struct SioPiece {
    const void* data;
    int length;
};
int _sioSendv(SioPtr s, const SioPiece* pieces, int count);
int _sioRecv(SioPtr s, void* buffer, int n);
int _sioFlush(SioPtr s);
int _onrecv_dummy(SioPtr s);

// ---- Contexts ---------------------------------------------------------------------

// A new context with a new event base; null on failure.  Switches on the event
// library's thread support first (once per process).
SioContext sioContext_init();
// Gives the base `levels` priority levels (1..255); ignored when events are active,
// the number is out of range or the base already has it.
void sioContext_enablePriority(SioContext ctx, int levels);
// Adds a persistent read event on the connection's descriptor.  A null context or a
// connection that already has an event is returned unchanged.
SioPtr _sioRegister(SioContext ctx, SioPtr s);
// Removes the read event; `sc` stays so that timers keep working.
SioPtr _sioUnregister(SioPtr s);
// Thread entry (the argument is the SioContext): runs the loop until it is broken or
// has no events left.  Returns null.
void* sioMainLoop(void* ctx);
// Breaks the loop of the recorded loop thread, joins it and clears `thread`; returns
// the thread's result, null when no thread is recorded.
void* sioContext_stop(SioContext ctx);
// Stops and joins the loop thread when one is recorded, calls cleanup(client), frees
// the event base and the context.  Null is ignored.
void sioContext_destroy(SioContext ctx, void (*cleanup)(void*), void* client);

// ---- Tasks: descriptor-less events that run only when activated ---------------------

// The task is called on the loop thread with descriptor -1, the event flags and the
// client.
struct event* sioTaskAdd(SioContext ctx, event_callback_fn task, void* client);
// Makes the task run once on the loop thread; callable from any thread.  Activations
// that arrive before the task runs are merged into one run.
void sioTaskActivate(SioContext ctx, struct event* task);
void sioTaskKill(SioContext ctx, struct event* task);

// ---- Timers -------------------------------------------------------------------------

// A one-shot timer on the connection's context, re-armed with the procedure's result.
// Null when the connection is null, is not registered with a context, or the event
// cannot be created.
struct event* sioTimerAdd(SioPtr s, int interval, TimeoutProc proc, void* closure);
// Inside the timer's own procedure only marks it (it ends when the procedure
// returns); otherwise ends it at once.  An ended timer must not be killed again.
void sioTimerKill(SioPtr s, struct event* timer);
