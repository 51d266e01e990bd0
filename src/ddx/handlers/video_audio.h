// Video streams into windows (the session's sound is in engine/session_handlers.h).
//
// The video messages are read at fixed offsets (little-endian; bytes 0 to 3 are
// not used): CreateVideoContext (123) window at 4, codec type at 8, chroma
// subsampling at 9, width at 10, height at 12; DestroyVideoContext (124) window at
// 4; VideoFrame (125) window at 4, GC at 8, and the decoder is handed the frame
// data that follows the GC id (offset 12 to the end).  A window holds at most one
// decode context (pVideoCtx).  A frame is decoded into 32-bit pixels and drawn at
// (0, 0) of its window through the GC (a pass-through frame, which has no size of its
// own, at the context's size); a failed frame leaves the window as it was (18 for a
// fatal decoder failure, 17 for any other).
// Engine thread only.
#pragma once

#include <cstdint>

#include "ddx/handlers/plova_vector.h"

// The envelope offsets of the video messages.
struct VideoEnvelope {
    static constexpr uint32_t window = 4;
    static constexpr uint32_t codec = 8;
    static constexpr uint32_t subsamp = 9;
    static constexpr uint32_t width = 10;
    static constexpr uint32_t height = 12;
    static constexpr uint32_t createSize = 14;
    static constexpr uint32_t destroySize = 8;
    static constexpr uint32_t gc = 8;
    static constexpr uint32_t frameSize = 12;
    // Where the bytes handed to the decoder start: right after the GC id.
    static constexpr uint32_t frameData = 12;
};

PLOVA_HANDLER(plCreateVideoContext);   // 123
PLOVA_HANDLER(plDestroyVideoContext);  // 124
PLOVA_HANDLER(plVideoFrame);           // 125
