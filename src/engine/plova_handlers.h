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
};

struct PlovaSessionHooks {
    // Every dispatched packet restarts the keep-alive's silence count.
    void (*keepAliveReset)();
};

// Null uninstalls: every packet then fails with result 1.
void plovaInstallHandlerLayer(const PlovaHandlerLayer* layer);
const PlovaHandlerLayer* plovaHandlerLayer();
void plovaInstallSessionHooks(const PlovaSessionHooks* hooks);
const PlovaSessionHooks* plovaSessionHooks();
