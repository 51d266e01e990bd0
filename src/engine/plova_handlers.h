// What the dispatch stage calls above the engine.  The handler layer (the packet
// handlers and the repaint) and the session layer (keep-alive) sit above or beside
// the pipeline; they install their tables at start-up, before any session starts,
// so that the engine links one way and can be tested with a table of its own.  The
// tables are not copied: they must live as long as the engine runs.
#pragma once

#include <cstdint>

#include "engine/pio.h"

// Opcodes 1 to 134 may have a handler; slot 0 stays empty.
#define PLOVA_VECTOR_SIZE 135

// A packet's handler: (connection, payload, payload length in bytes, the batch's
// receive time and cut time in microseconds of GetTimeInMicros).  0 when the packet
// was carried out, otherwise an error code that the dispatcher reports to the
// server.  Runs on the engine thread, which holds pioLock for reading.
typedef int (*PLOVA_PROC)(PioPtr pio, const uint8_t* data, uint32_t size, uint64_t startTime, uint64_t endTime);

struct PlovaHandlerLayer {
    PLOVA_PROC plovaVector[PLOVA_VECTOR_SIZE];
    // Marks the screen dirty after a batch that drew; the repaint follows.
    void (*RefreshMarkDirty)();
    // The repaint, run by engine start's timer every PLOVA_REFRESH_INTERVAL_MS on the
    // engine thread.  Null: no repaint timer is started.
    void (*doRefresh)();
    // Called on the dispatching thread as each plovaDispatchBatch returns: finished
    // when the batch is done, false when it pauses at its deadline (it resumes later,
    // or is dropped).  Either way, no work a handler started on the batch's packets
    // may read them afterwards.  Null: nothing.
    void (*batchEnd)(bool finished);
};

#define PLOVA_REFRESH_INTERVAL_MS 16

struct PlovaSessionHooks {
    // Every dispatched packet restarts the keep-alive's silence count.
    void (*keepAliveReset)();
    // Aborts the session with a reason code (0: the user closed it).  Null: nothing.
    void (*abortSession)(int reason);
    // Non-zero in a joined session (another user's desktop).  Null: not joined.
    int (*isJoined)();
    // Non-zero while an engine runs (set by engine start, cleared by shutdown); the
    // client log is kept in memory while it is clear.  Null: no engine runs.
    int (*engineStarted)();
    // Accepts the device with the user's session choice; called on the engine thread,
    // which holds pioLock for reading.  Null: the choice is dropped with a log line.
    void (*acceptDevice)(PioPtr pio, int choice);
};

// Null uninstalls: every packet then fails with result 1.
void plovaInstallHandlerLayer(const PlovaHandlerLayer* layer);
const PlovaHandlerLayer* plovaHandlerLayer();
void plovaInstallSessionHooks(const PlovaSessionHooks* hooks);
const PlovaSessionHooks* plovaSessionHooks();
