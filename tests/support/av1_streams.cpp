/*
 * Runs ffmpeg to encode a generated test picture into an IVF file and dav1d to decode such a file
 * into raw planes, and cuts IVF bytes already in memory into frame payloads. The functions share
 * no state; a caller links them by passing on the file path or the file's contents.
 */
#include "support/av1_streams.h"

#include <cstdint>
#include <cstring>

#include "support/test_util.h"

namespace qortest {

bool makeAv1Stream(const std::string& path, const Av1StreamOptions& opts) {
    const std::string w = std::to_string(opts.width), h = std::to_string(opts.height);
    std::string codec = "-c:v " + opts.encoder;
    if (opts.encoder == "libaom-av1") codec += " -cpu-used 8";
    // testsrc2 rounds odd sizes down: make an even picture and scale it.
    std::string cmd = "SVT_LOG=1 ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" +
                      std::to_string((opts.width + 1) & ~1) + "x" + std::to_string((opts.height + 1) & ~1) +
                      ":rate=30 -frames:v " + std::to_string(opts.frames) + " -vf scale=" + w + ":" + h + " " +
                      codec + " -pix_fmt " + opts.pixFmt + " -f ivf '" + path + "' </dev/null 2>/dev/null";
    return runCommand(cmd) == 0;
}

bool decodeAv1Raw(const std::string& ivfPath, const std::string& rawPath) {
    return runCommand("dav1d -q -i '" + ivfPath + "' -o '" + rawPath + "' </dev/null") == 0;
}

std::vector<std::string> splitIvfFrames(const std::string& s) {
    std::vector<std::string> frames;
    if (s.size() < 32 || s.compare(0, 4, "DKIF") != 0) return frames;
    const auto le16 = [&](size_t at) {
        return static_cast<unsigned>(static_cast<uint8_t>(s[at])) |
               static_cast<unsigned>(static_cast<uint8_t>(s[at + 1])) << 8;
    };
    size_t at = le16(6);  // header length
    while (at + 12 <= s.size()) {
        // Each frame has a 12-byte header: a 32-bit little-endian size, then a timestamp that is
        // skipped.
        const size_t len = le16(at) | static_cast<size_t>(le16(at + 2)) << 16;
        at += 12;
        // Subtracting cannot wrap, since the loop condition keeps at within s.size().
        if (len > s.size() - at) return {};
        frames.push_back(s.substr(at, len));
        at += len;
    }
    return frames;
}

}  // namespace qortest
