// Images to the host display through a shared-memory segment (MIT-SHM): the host
// copies the pixels out of memory it maps instead of reading them from the socket,
// which for large images is most of the cost of a put.  Used only when the host is
// reached over a local socket and has attached the segment (checked with a round
// trip); otherwise every call answers "not available" and images go over the socket.
//
// The segment is reused: before it is written again, one round trip makes sure the
// host has finished the put that reads it.
//
// Threads: the engine thread only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qorx {

// Images of fewer bytes go over the socket: for them a round trip costs more than it
// saves.
constexpr size_t kHostShmMinBytes = 256 * 1024;
// The largest segment made.
constexpr size_t kHostShmMaxBytes = 256u * 1024 * 1024;

// Whether the segment may be used at all (tests of the socket forms turn it off).
extern bool hostShmImages;

// A writable area of at least `bytes` in the segment, once the host no longer reads
// it; null when the segment is not available for that size (no MIT-SHM, a remote or
// refusing host, too large, out of memory).
uint8_t* hostShmBuffer(size_t bytes);

// Sends ShmPutImage of the segment's first height rows of `row` bytes (the host's
// pixmap form of the depth and width) to the drawable with the GC, without a
// completion event.  Only after hostShmBuffer gave an area of at least that size.
void hostShmPutImage(uint32_t drawable, uint32_t gc, uint16_t width, uint16_t height, int16_t x, int16_t y,
                     uint8_t depth, uint8_t format);

// Detaches and frees the segment; the next use sets it up again on the connection of
// that time.  Called when the host connection closes.
void releaseHostShm();

}  // namespace qorx
