// The session's window properties on the host display: every property the session
// sets is kept in the shadow window's property cache, and those the host's window
// manager and desktop understand (the ICCCM hints and titles, the Motif hints, a
// selection of EWMH properties) are written on the host window with every window,
// pixmap and atom in them made the host's.  Some become client messages to the host
// root instead (the iconic state, the EWMH state in the reporting modes, the
// desktop).
//
// Threads: the engine thread only.
#pragma once

#include <cstdint>

namespace qorx {

// Applies a property of a session window (session atoms; `length` value bytes): with
// `cache` the value is stored in the window's cache first.  Length 0 deletes the
// property on the host and in the cache.  Returns 0, or 2 (a value of the wrong
// length for its property), 3 (an unknown window), 11 (no memory, or hints too long).
int translateWindowProperty(uint32_t window, uint32_t property, uint32_t type, const uint8_t* value,
                            uint32_t length, int cache);

}  // namespace qorx
