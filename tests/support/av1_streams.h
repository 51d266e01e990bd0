// AV1 test streams made at test time by ffmpeg (libaom-av1 or libsvtav1) in IVF,
// cut into temporal units, and the dav1d command-line decoder's output of the same
// stream as the reference planes.
#pragma once

#include <string>
#include <vector>

namespace qortest {

struct Av1StreamOptions {
    int width = 320;
    int height = 240;
    int frames = 6;
    std::string pixFmt = "yuv420p";    // yuv444p, gray, yuv420p10le, ...
    std::string encoder = "libaom-av1";  // or "libsvtav1"
};

// Encodes testsrc2 into path as IVF; false when ffmpeg fails.
bool makeAv1Stream(const std::string& path, const Av1StreamOptions& opts);

// `dav1d -i ivfPath -o rawPath`: every picture's planes back to back (one plane
// for monochrome), rows unpadded; false when dav1d fails.
bool decodeAv1Raw(const std::string& ivfPath, const std::string& rawPath);

// The frames of an IVF file, one temporal unit each; empty when the file is not IVF
// or is cut short.
std::vector<std::string> splitIvfFrames(const std::string& ivf);

}  // namespace qortest
