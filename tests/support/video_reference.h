// The media layer's own decode of a test stream, the pixels the video messages of
// both programs must draw: a fresh decode context fed the units in order, each
// picture's 32-bit pixels (blue, green, red, spare; rows 4 * w bytes apart) kept.
// Header-only: it calls the media library, which the support library does not link.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "media/video_decode.h"

namespace qortest {

// Empty when no context can be made, or a unit does not decode to a w x h picture.
inline std::vector<std::vector<uint8_t>> referenceDecode(uint8_t codec, int w, int h,
                                                         const std::vector<std::string>& units) {
    std::vector<std::vector<uint8_t>> out;
    VideoDecodeContextPtr ctx = VideoCreateDecodeContext(codec, uint16_t(w), uint16_t(h), SUBSAMP_420);
    if (!ctx) return out;
    for (const std::string& u : units) {
        VideoDecodeFrameRec f{};
        const bool ok = VideoDecodeFrame(ctx, reinterpret_cast<const uint8_t*>(u.data()), uint32_t(u.size()), &f, 0) ==
                            VDEC_SUCCESS &&
                        f.width == w && f.height == h && f.rgbbuf;
        if (ok) out.emplace_back(f.rgbbuf, f.rgbbuf + size_t(4) * size_t(w) * size_t(h));
        free(f.rgbbuf);
        if (!ok) {
            out.clear();
            break;
        }
    }
    VideoDestroyDecodeContext(ctx);
    return out;
}

}  // namespace qortest
