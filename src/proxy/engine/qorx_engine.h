// qorcx's part of the shared engine start, shutdown and abort, and of the
// negotiation: the entries of EngineDisplayOps that speak to the host display, and
// the engine timers that only qorcx has (the pointer poll).
//
// Threads: as the entries' own comments in engine/engine_display.h say; the timers
// run on the engine thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/device_info.h"
#include "engine/pio.h"

struct event;

namespace qorx {

// ---- Start and shutdown --------------------------------------------------------------

// serverInit: the host-to-session id map emptied (made on first use).
void hostServerInit();
// setResourceIdMask: the session's id geometry and the shadow tree's hook table.
void hostSetResourceIdMask(uint32_t mask);
// engineStarted: the pointer poll (every 10 ms) and the clock timer (every 5000 ms)
// on the engine's loop.
void hostEngineStarted(PioPtr pio);
// freeAllResources (the last step before the engine's loop goes): the engine's host
// timers stop, every host resource is freed, the local host ids start again at 1,
// and the host connection leaves the loop.
void hostFreeAllResources();
// serverShutdown: closes and frees the host connection and what preparation kept.
void hostServerShutdown();
// closeDisplay: closes the host connection's socket (engine thread).
void hostCloseDisplay();
// traceHostComment: "Host X server: <vendor> version <release>".
int hostTraceComment(char* text, size_t size);

// ---- Pointer poll ------------------------------------------------------------------------

// Cleared for good once the host reported pointer motion itself.
extern int enable_querypointer;
struct HostCursorPos {
    int16_t x, y;
};
extern HostCursorPos lastHostCursorPos;
extern struct event* queryPointerTimer;
extern struct event* clockJumpTimer;
// Every 10 ms: QueryPointer on the adaptor; a position that differs from the last one
// goes to the server as pointer motion (minor 9) while input is enabled.  Ends once
// enable_querypointer is 0; skips while the adaptor or do_querypointer is missing.
int cb_query_pointer(void*);

}  // namespace qorx
