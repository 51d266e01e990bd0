// H.264 test streams made at test time by ffmpeg with libx264: one access-unit
// delimiter per picture and no B-frames, so that each access unit decodes to one
// picture, plus ffmpeg's own decode of the same stream as raw planes.
#pragma once

#include <string>
#include <vector>

namespace qortest {

struct H264StreamOptions {
    int width = 320;
    int height = 240;
    int frames = 6;
    std::string pixFmt = "yuv420p";  // the encoder's input format: yuvj444p, gray, ...
    std::string extraParams;         // appended to -x264-params (after aud=1)
};

// Encodes testsrc2 into path as an Annex B stream; false when ffmpeg fails.
bool makeH264Stream(const std::string& path, const H264StreamOptions& opts);

// ffmpeg's decode of an H.264 file as raw planes in the decoder's own pixel format
// (frames back to back); false when ffmpeg fails.
bool decodeH264Raw(const std::string& h264Path, const std::string& rawPath);

// The pixel format name ffprobe reports for the stream's decoded pictures.
std::string probePixFmt(const std::string& h264Path);

// Cuts an Annex B stream at each access-unit delimiter (NAL type 9); each part
// runs from its delimiter's start code to the next one.  Bytes before the first
// delimiter go with the first part.
std::vector<std::string> splitAccessUnits(const std::string& stream);

}  // namespace qortest
