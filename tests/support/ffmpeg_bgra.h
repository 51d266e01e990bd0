// Expected pixels of decoded video pictures, made by ffmpeg's own converter
// (libswscale) rather than by the library the code under test calls: raw planes to
// bytes blue, green, red, alpha with the JPEG/JFIF constants (full range, BT.601),
// the nearest chroma sample and exact rounding, as the client converts.  The two
// fixed-point formulas may round a channel one step apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qortest {

// Converts the pictures of rawPath (pixFmt as ffmpeg names it, w x h, planes back to
// back, rows unpadded) into bgraPath, 4 * w * h bytes a picture; false when ffmpeg
// fails.
bool ffmpegToBgra(const std::string& rawPath, const std::string& pixFmt, int w, int h, const std::string& bgraPath);

// Compares w x h pixels: got rows gotPitch bytes apart, want rows wantPitch apart.
// Empty when every colour channel is within `tolerance` and alpha equal; else the
// first pixel that differs, described.
std::string bgraMismatch(const uint8_t* got, size_t gotPitch, const uint8_t* want, size_t wantPitch, int w, int h,
                         int tolerance = 1);

}  // namespace qortest
