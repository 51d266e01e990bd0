// Feeds arbitrary frames to a pass-through decode context, whose frames are the
// pixels themselves:
//   byte 0: context width (0 to 63), byte 1: height (0 to 63), byte 2 bit 0: decode
//   into a caller buffer sized for the context; then records of a 16-bit
//   little-endian length and that many frame bytes.
// A frame shorter than the context's 4 x width x height bytes must fail and leave a
// caller's buffer untouched; any other must come out as it came: the whole frame in
// a new buffer, or its first 4 x width x height bytes in the caller's, with rgbbufsize
// the bytes copied and the frame's size fields as the caller left them.
//
// Seeds: fuzz/passthrough_frames_seeds.py
// fuzz-libs: qor_media qor_foundation
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/log.h"
#include "media/passthrough_decoder.h"
#include "media/video_codec.h"
#include "media/video_decode.h"

namespace {
void quiet(const char*, int) {}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kpzSetLogCallback(quiet);
    KpzUtilLogLevel = -1;
    VideoInitDecodeSupport(nullptr, 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint16_t w = data[0] & 63, h = data[1] & 63;
    const bool callerBuffer = data[2] & 1;
    VideoDecodeContextPtr ctx = VideoCreateDecodeContext(VIDEO_CODEC_PASSTHROUGH, w, h, SUBSAMP_420);
    if (!ctx) __builtin_trap();
    const size_t picture = 4u * w * h;
    std::vector<uint8_t> own(picture + 16, 0xA5);

    size_t pos = 3;
    while (size - pos >= 2) {
        size_t n = data[pos] | size_t{data[pos + 1]} << 8;
        pos += 2;
        if (n > size - pos) n = size - pos;
        // An exactly sized copy, so that any read past the frame is seen.
        std::vector<uint8_t> frameBytes(data + pos, data + pos + n);
        pos += n;
        std::fill(own.begin(), own.end(), 0xA5);

        VideoDecodeFrameRec f{};
        f.width = 7;
        f.height = 9;
        f.pitch = 11;
        f.rgbbuf = callerBuffer ? own.data() : nullptr;
        const VDEC_RESULT r = VideoDecodeFrame(ctx, frameBytes.empty() ? nullptr : frameBytes.data(),
                                               static_cast<uint32_t>(n), &f, callerBuffer ? VDEC_FLAG_CALLER_BUFFER : 0);
        if (f.width != 7 || f.height != 9 || f.pitch != 11) __builtin_trap();
        if (n < picture) {
            if (r == VDEC_SUCCESS) __builtin_trap();
            for (uint8_t b : own)
                if (b != 0xA5) __builtin_trap();
            continue;
        }
        if (r != VDEC_SUCCESS) __builtin_trap();
        if (callerBuffer) {
            if (f.rgbbuf != own.data() || f.rgbbufsize != picture) __builtin_trap();
            if (picture && memcmp(own.data(), frameBytes.data(), picture) != 0) __builtin_trap();
            for (size_t i = picture; i < own.size(); i++)
                if (own[i] != 0xA5) __builtin_trap();
        } else {
            if (!f.rgbbuf || f.rgbbufsize != n) __builtin_trap();
            if (n && memcmp(f.rgbbuf, frameBytes.data(), n) != 0) __builtin_trap();
            free(f.rgbbuf);
        }
    }
    VideoDestroyDecodeContext(ctx);
    return 0;
}
