// The session's video streams in host windows, its audio, and the echo answer.
//
// A window's decode context hangs on its shadow window (videoCtx) from
// CreateVideoContext (slot 123) to DestroyVideoContext (124) or the window's end.
// Each VideoFrame (125) is decoded into 32-bit pixels in the decoder's byte order
// (blue, green, red, spare in memory), reordered in place into the host's order
// (the host connection's pixel_layout) with libyuv's ARGBShuffle unless the host
// already has the decoder's order (layout 3), and put on the host window at (0, 0)
// through the session GC's host GC.  The payloads begin with the window id
// (ProxyVideoEnvelope, engine/plova_payload.h).  Slot 129 is the shared audio
// handler (engine/session_handlers.h); slot 122 answers with the echo message
// (client request 128, 86, length 2 words: the CARD16 value, CARD16 0).
//
// Results: 9 BadDrawable (no such drawable, no context), 3 BadWindow (not a
// window), 13 BadGC, 11 BadAlloc (no context made, an unusable frame or host
// layout), 17 a decoder failure worth retrying (a hardware decoder within its
// failure budget, which VideoDecodeFrame keeps), 18 a fatal one, 16 a payload
// shorter than its fixed part, else what putImageToHost answers.
//
// Threads: the engine thread only; the decoders run worker threads of their own.
#pragma once

#include <cstdint>

#include "engine/pio.h"

namespace qorx {

struct ShadowWindow;

// The 16-byte ARGBShuffle mask that makes the host's byte order of `layout` (2,
// 4 or 5) out of the decoder's; null for layout 3 (no reordering) and any layout
// the host pixels cannot be made in.
const uint8_t* videoShuffler(uint32_t layout);

// Reorders width x height pixels (rows 4 x width bytes apart in both) from the
// decoder's order into the host's of `layout`; src and dst may be the same buffer
// (each pixel is read before its own bytes are written).  False (nothing written)
// when the layout has no shuffler or the size is not positive.
bool reorderVideoPixels(const uint8_t* src, uint8_t* dst, int width, int height, uint32_t layout);

// The window's decode context, destroyed and cleared (the window's end).
void freeWindowVideo(ShadowWindow* win);

int plCreateVideoContext(PioPtr pio, const uint8_t* data, uint32_t size, uint64_t, uint64_t);
int plDestroyVideoContext(PioPtr pio, const uint8_t* data, uint32_t size, uint64_t, uint64_t);
int plVideoFrame(PioPtr pio, const uint8_t* data, uint32_t size, uint64_t, uint64_t);
int plEcho(PioPtr pio, const uint8_t* data, uint32_t size, uint64_t, uint64_t);

}  // namespace qorx
