// Video streams into windows (the session's sound is in engine/session_handlers.h).
//
// The video messages' envelope (VideoEnvelope) is read by engine/plova_payload.h.
// A window holds at most one decode context (pVideoCtx).  A frame is decoded into 32-bit pixels and drawn at
// (0, 0) of its window through the GC (a pass-through frame, which has no size of its
// own, at the context's size); a failed frame leaves the window as it was (18 for a
// fatal decoder failure, 17 for any other).
// Engine thread only.
#pragma once

#include <cstdint>

#include "ddx/handlers/plova_vector.h"
#include "engine/plova_payload.h"

PLOVA_HANDLER(plCreateVideoContext);   // 123
PLOVA_HANDLER(plDestroyVideoContext);  // 124
PLOVA_HANDLER(plVideoFrame);           // 125
