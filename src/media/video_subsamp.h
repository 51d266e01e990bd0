// SubSamp: the chroma subsampling code that a video-context message carries (one
// byte, handed to the decoder as read).  The values are TurboJPEG's subsampling
// codes, so a code can be passed to TurboJPEG unchanged.
#pragma once

#include <cstdint>

enum SubSamp : uint8_t {
    SUBSAMP_444 = 0,
    SUBSAMP_422 = 1,
    SUBSAMP_420 = 2,
    SUBSAMP_GRAY = 3,
    SUBSAMP_440 = 4,
    SUBSAMP_411 = 5,
    SUBSAMP_UNKNOWN = 255,
};
