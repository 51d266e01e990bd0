// Video streams into windows and the session's sound.
//
// The video messages' envelope (VideoEnvelope) is read by engine/plova_payload.h.
// A window holds at most one decode context (pVideoCtx).  A frame is decoded into 32-bit pixels and drawn at
// (0, 0) of its window through the GC (a pass-through frame, which has no size of its
// own, at the context's size); a failed frame leaves the window as it was (18 for a
// fatal decoder failure, 17 for any other).
//
// ProcessAudio (129): CARD8 kind, 4 bytes not used, the audio packet; kind 3 is
// played, other kinds are ignored.  Engine thread only.
#pragma once

#include <cstdint>

#include "ddx/handlers/plova_vector.h"
#include "engine/plova_payload.h"

// The audio envelope: the kind byte, then the packet from this offset.
inline constexpr uint32_t kAudioPacketOffset = 5;
inline constexpr uint8_t kAudioKindPlay = 3;

PLOVA_HANDLER(plCreateVideoContext);   // 123
PLOVA_HANDLER(plDestroyVideoContext);  // 124
PLOVA_HANDLER(plVideoFrame);           // 125
PLOVA_HANDLER(plProcessAudio);         // 129
