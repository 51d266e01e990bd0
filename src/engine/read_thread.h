// The three stages of the incoming stream in packet mode, each on its own thread:
//   read thread        reads the socket and cuts batches of whole packets
//   decompress thread  expands bundle batches into batches of their packets
//   engine thread      dispatches every packet to its handler (plova_handlers.h),
//                      reports failed packets and marks the screen dirty; it works
//                      in slices (PLOVA_DRAW_SLICE_US), so that its timers and the
//                      GUI's requests run during a flood
// joined by two queues of batches (raw_queue, read_queue) with flow control: a put
// wakes the consumer when it waits (it found the queue empty and has not been woken
// since); a put that leaves 50 or more suspends the producer; the consumer resumes
// it once the queue is down to 2.  While more batches wait on raw_queue, the
// decompress thread wakes a waiting engine thread once per run of up to four
// batches (and never later than 500 us after the first of them) rather than once
// per batch; it always does before it waits itself or is suspended.  An engine
// thread that has dispatched batches and finds read_queue empty while the decompress
// stage holds bundles lingers for 250 us before it counts as waiting (it sleeps and
// looks again from a timer of its own); a batch put meanwhile wakes it only when
// nothing more waits on raw_queue, when its producer is suspended by the put, or
// when the read thread put it straight there.  While bundles flow, the engine thread
// then fetches their batches without being woken.  The suspension is recorded under
// the queue's own mutex in the same step as the put, so a consumer that drains the
// queue at once still sees it.  A batch without a bundle that the read thread cuts while the
// decompress stage holds nothing goes straight to read_queue (there is nothing for
// it to overtake); the read thread is then read_queue's producer for that put and
// is suspended and resumed by it.  An end-of-stream batch travels through both
// queues behind the last data; the engine thread then reports the broken
// connection.
//
// One pipeline's state (queues, event bases, events, the two stage states, the
// packet sequence) is one PlovaStages record that every callback reaches through
// its argument; nothing of it is kept at file scope, so pipelines over different
// connections can run side by side.  The session's pipeline is the one that
// plovaStartStages makes.
//
// Sharing the connection: the read thread only receives (the Sio recv step), the
// engine thread only sends and flushes (the send and flush steps); neither touches
// the other's buffers.  A TLS transport under the steps serialises its own calls.
#pragma once

#include <event2/event.h>

#include <cstdint>

#include "engine/pio.h"
#include "engine/plova_batch.h"
#include "media/bundle.h"

// Microseconds of the monotonic clock: batch, keep-alive and response-delay times.
uint64_t GetTimeInMicros();

#define PLOVA_READ_SIZE 65536
// A read buffer: room for several reads' worth, so that one receive takes what a
// busy socket holds and a batch of large packets carries several of them; a packet
// of PLOVA_READ_SIZE bytes with its 6-byte header always fits whole.
#define PLOVA_BUFFER_SIZE (2 * PLOVA_READ_SIZE + 6)
// The most a read buffer holds: the capacity limit of a DynaBuf.  A packet that
// needs more ends the stream.
#define PLOVA_MAX_BUFFERED 0xFFFFFFFFull
// The most one activation of the draw task works before it lets the engine's loop
// run its timers and tasks (microseconds); it then goes on at once.
#define PLOVA_DRAW_SLICE_US 16000
#define PLOVA_QUEUE_SUSPEND 50
#define PLOVA_QUEUE_RESUME 2

// The error report: 128, 89, length 20 (words), kind, opcode, error code, n,
// sequence (64 bits), the first n <= 64 context bytes, zeros to 80 bytes.
#define PLOVA_ERROR_MINOR 89
#define PLOVA_ERROR_SIZE 80
#define PLOVA_ERROR_PAYLOAD 64

// The kinds of error report: a Plova packet the dispatcher refused (its opcode and
// the first bytes of its payload follow), and an X error of the host display (opcode
// 0 and the host's 32-byte error follow).
inline constexpr uint8_t kPlovaErrorPacket = 0;
inline constexpr uint8_t kPlovaErrorHostX = 1;

// Sends one error report through plovaSend (not flushed): the low 8 bits of `code`,
// the first min(n, 64) of `bytes` as its context (none when bytes is null).  The
// bytes the connection took; 0 without a connection.  Engine thread, or any thread
// that holds pioLock for reading.
int32_t plovaErrorReport(PioPtr pio, uint8_t kind, uint8_t opcode, int code, uint64_t sequence,
                         const uint8_t* bytes, uint32_t n);

// Opcodes after which the screen is marked dirty: bit n of the whole is bit n % 32
// of word n / 32.
extern const uint32_t maydraw[8];

struct PlovaStages;

struct read_state {
    PioPtr pio;
    DynaBuf partial;       // read but not yet cut (from partialStart on); null when none
    uint64_t partialTime;  // receive time of those bytes, 0 when unknown
    PlovaStages* stages;   // the pipeline the stage belongs to
    // Bytes of partial before this offset belong to batches already cut, which
    // then hold partial with the stage through partialShare (null otherwise).
    uint32_t partialStart = 0;
    PlovaSharedBuf* partialShare = nullptr;
};

struct decompress_state {
    PioPtr pio;
    KpzBundle unbundler;
    PlovaStages* stages;
    ~decompress_state() { freeBundle(unbundler); }
};

// Event callbacks: the argument is the read_state, the decompress_state and the
// PlovaStages record in that order.
void handle_read(evutil_socket_t fd, short events, void* state);
void handle_decompress(evutil_socket_t fd, short events, void* state);
void handle_draw(evutil_socket_t fd, short events, void* stages);
// Where the dispatch of a batch stands: the caller's packet sequence (plSequence: the
// number of the last packet dispatched, increased before each handler runs, so that
// what a handler shows is numbered already), the first packet still to dispatch, and
// whether a packet with an opcode of maydraw was among those dispatched.
struct PlovaDispatch {
    uint64_t* sequence = nullptr;
    int next = 0;
    bool drew = false;
};
// Dispatches the batch's packets from d->next on: each one numbered, handed to its
// slot of the installed handler layer (an empty slot or an opcode past the table
// answers 1), a failure reported to the server with the error report, the
// keep-alive's silence count reset.  It stops after a multiple of 16 packets once
// `deadline` (GetTimeInMicros) has passed: false, with d->next at the first packet
// that waits.  True when the batch is done.  The caller marks the screen dirty.
bool plovaDispatchBatch(PioPtr pio, Plovabatch* b, PlovaDispatch* d, uint64_t deadline);
// The batch whose dispatch runs the calling handler, with the index of the handler's
// packet in *index and in *serial the number of that dispatch: a new number each time
// a batch is begun at its first packet, kept when the same batch resumes after its
// deadline.  Null outside a dispatch.  For a handler that looks at the packets after
// its own (work on them started ahead ends in the layer's batchEnd).
const Plovabatch* plovaDispatchingBatch(int* index, uint64_t* serial);
// Sets the sequence number of the dispatch that runs the calling handler (the server
// renumbers its packets): the next packet of that dispatch is numbered value + 1.
// Nothing outside a dispatch.
void plovaSetSequence(uint64_t value);
// A whole batch at once, then RefreshMarkDirty when it held an opcode of maydraw:
// the dispatch of a caller outside a pipeline (fuzz targets, benchmarks, tests).  Its
// packets are numbered by plovaDispatchSequence, which the caller may reset.
void plovaDispatchBatch(PioPtr pio, Plovabatch* b);
uint64_t& plovaDispatchSequence();
// The packet sequence a report made now refers to (plSequence): the running
// dispatch's while a handler runs, else the session pipeline's last dispatched
// packet, else plovaDispatchSequence.  Engine thread.
uint64_t plovaCurrentSequence();
// Ends the read stage: the end-of-stream batch goes to the decompress thread and
// the read thread leaves its loop.
void read_done(PlovaStages* stages);
// Body of the read and decompress threads: holds pioLock for reading for the whole
// run, hands the pipeline's connection to the base's own event and runs the base
// until told to leave.
int mainLoop(PlovaStages* stages, struct event_base* base);

// Starts a pipeline over the connection (already switched to packet mode and out
// of the engine's loop): queues, event bases, the read state, which takes over the
// bytes the connection has buffered (and is run at once when there are any), the
// decompress state, the draw task on the engine's loop, then the two threads.  The
// packet sequence starts at 0.  Null when something cannot be made (nothing is left
// running).
PlovaStages* plovaStagesStart(PioPtr pio, SioContext engine);
// Leaves and joins the pipeline's read and decompress threads, frees the events
// with their states, kills the draw task, frees the bases, drains both queues and
// frees the record.  The engine thread must not be running its loop.  Null is
// ignored.
void plovaStagesStop(PlovaStages* stages);
// Number of the last packet the pipeline dispatched (plSequence; engine thread).
uint64_t plovaSequence(const PlovaStages* stages);

// The session's pipeline (engine start and shutdown): plovaStagesStart over the
// session connection, kept as the session's stages.  The caller holds pioLock as
// engine start or the switch does.  False when something cannot be made or the
// session's stages already run.
bool plovaStartStages(PioPtr pio, SioContext engine);
// plovaStagesStop of the session's pipeline (engine shutdown stops the engine
// thread first).
void plovaStopStages();
// The session's pipeline, null when none runs.
PlovaStages* plovaSessionStages();

// ---- For tests and benchmarks ----------------------------------------------------

struct PlovaStageStats {
    uint32_t rawQueued, readQueued;  // batches waiting now
    uint32_t rawPeak, readPeak;      // most batches ever waiting
    uint32_t readSuspensions, decompressSuspensions;  // by either queue, per producer
    bool readSuspended, decompressSuspended;
    uint32_t freshBuffers;  // read buffers allocated rather than recycled
};
PlovaStageStats plovaStageStats(const PlovaStages* stages);
// Of the session's pipeline (all zero when none runs).
PlovaStageStats plovaStageStats();

// Called on the producer's thread after a put that suspends it, before the
// suspension takes effect (queue 0: raw_queue, the read thread; 1: read_queue, the
// decompress thread, or the read thread for a batch that went there directly).  Lets a test widen the window in which the consumer drains.
extern void (*plovaFlowHook)(int queue);
