// Video streams for the tests of the video messages of both programs: an H.264
// (Annex B) or AV1 (IVF) stream of testsrc2 made by ffmpeg, cut into the units one
// message carries each, with ffmpeg's own decode and conversion of the same stream
// as the expected pixels; and the PSNR of decoded pixels against them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/test_util.h"

namespace qortest {

struct VideoTestStream {
    std::vector<std::string> units;  // one access unit (H.264) or temporal unit (AV1) each
    std::string bgra;                // ffmpeg's pictures: blue, green, red, alpha, 4 * w * h a frame
    int width = 0, height = 0;
};

// A 4:2:0 stream of `frames` pictures of w x h made in dir; false when a tool fails
// or the stream does not cut into one unit a picture.
bool makeVideoTestStream(const TempDir& dir, bool av1, int w, int h, int frames, VideoTestStream* s);

// PSNR in dB over the colour channels of w x h 4-byte pixels (rows gotPitch bytes
// apart in got, 4 * w in want); 99 for equal pixels.
double bgraPsnr(const uint8_t* got, size_t gotPitch, const uint8_t* want, int w, int h);

}  // namespace qortest
