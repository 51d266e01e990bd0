/*
 * Runs ffmpeg and ffprobe through the shell to make, decode and probe H.264 files, and cuts a
 * stream held in memory into access units. The cutter relies on the encoder settings here: aud=1
 * puts a delimiter ahead of each picture, which is where it cuts.
 */
#include "support/h264_streams.h"

#include <cstdint>

#include "support/test_util.h"

namespace qortest {

bool makeH264Stream(const std::string& path, const H264StreamOptions& opts) {
    std::string params = "aud=1";
    if (!opts.extraParams.empty()) params += ":" + opts.extraParams;
    // testsrc2 rounds odd sizes down: make an even picture and scale it.
    const std::string w = std::to_string(opts.width), h = std::to_string(opts.height);
    // Adding one and clearing the lowest bit rounds up to even: 175 becomes 176 and is scaled back
    // to 175, while 320 stays 320.
    std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" +
                      std::to_string((opts.width + 1) & ~1) + "x" + std::to_string((opts.height + 1) & ~1) +
                      ":rate=30 -frames:v " + std::to_string(opts.frames) + " -vf scale=" + w + ":" + h +
                      " -c:v libx264 -preset veryfast -bf 0 -x264-params " + params + " -pix_fmt " + opts.pixFmt +
                      " -f h264 '" + path + "' </dev/null";
    return runCommand(cmd) == 0;
}

bool decodeH264Raw(const std::string& h264Path, const std::string& rawPath) {
    std::string cmd = "ffmpeg -hide_banner -loglevel error -y -threads 1 -i '" + h264Path +
                      "' -f rawvideo '" + rawPath + "' </dev/null";
    return runCommand(cmd) == 0;
}

std::string probePixFmt(const std::string& h264Path) {
    std::string out;
    if (runCommand("ffprobe -v error -select_streams v:0 -show_entries stream=pix_fmt -of default=nw=1:nk=1 '" +
                       h264Path + "' </dev/null",
                   &out) != 0) {
        return "";
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

std::vector<std::string> splitAccessUnits(const std::string& s) {
    // Offsets of the start codes (3 or 4 bytes) that open a delimiter NAL.
    std::vector<size_t> starts;
    // The low five bits of the byte after 00 00 01 are the NAL type. For 00 00 00 01 09 the match
    // is at offset 1, and the zero before it moves the start back to 0.
    for (size_t i = 0; i + 3 < s.size(); i++) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && (static_cast<uint8_t>(s[i + 3]) & 0x1F) == 9) {
            starts.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
        }
    }
    std::vector<std::string> units;
    // Without a delimiter the whole stream is one unit; an empty stream gives none.
    if (starts.empty()) {
        if (!s.empty()) units.push_back(s);
        return units;
    }
    starts[0] = 0;
    for (size_t k = 0; k < starts.size(); k++) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
        units.push_back(s.substr(starts[k], end - starts[k]));
    }
    return units;
}

}  // namespace qortest
