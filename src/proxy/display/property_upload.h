// The upload of a host property change to the server (client message minor 65):
// the property of a host window that stands for a session window, as the session
// names it (atoms as session numbers), so that the remote application sees it.
//
// Threads: the engine thread.
#pragma once

#include <cstdint>

#include "engine/pio.h"
#include "proxy/display/xio_connection.h"

namespace qorx {

// The most data bytes message 65 can carry: its CARD16 length is (s + 3) / 4 + 6.
constexpr uint32_t kMaxUploadBytes = (0xFFFFu - 6u) * 4u;

// The host clock of the property cache's download and upload times (hostTime); a
// test may replace it with a stepped clock.
inline uint32_t (*propertyClock)() = hostTime;

// An upload within this many milliseconds of the server's own write, or of the same
// value's upload, with the same bytes is the echo or a repeat: it is not sent.
constexpr uint32_t kPropertyEchoWindowMs = 199;

// Traces and sends message 65 for the remote window (count in format units; the
// data holds format / 8 x count bytes, padded to 4).  For a known window the value
// is compared with the window's property cache first: the echo of the server's own
// write, or the value uploaded already, within kPropertyEchoWindowMs is not sent;
// otherwise the cache takes the value as uploaded (a count of 0 removes the entry).
// A value too long for the message's length field is not sent (one log line).
// Returns 1 when sent.
int plChangePropertyReq(PioPtr pio, uint32_t window, uint32_t property, uint32_t type, int format,
                        uint32_t count, const void* data);

}  // namespace qorx
