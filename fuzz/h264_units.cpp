// Feeds arbitrary bytes to a software H.264 decode context as the access units a
// server sends, through the whole decode path: libavcodec, the copy out of its
// picture and the conversion to pixels.  The first byte picks the context size and
// whether the decoder writes into a caller buffer sized for that context; the rest
// is cut into units at access-unit delimiters.  Every input gets a fresh context,
// so a crash replays from its input alone.
//
// Seed corpus: short streams made with
//   ffmpeg -f lavfi -i testsrc2=size=64x48:rate=30 -frames:v 3 -c:v libx264 -preset veryfast
//          -bf 0 -x264-params aud=1 -pix_fmt <fmt> -f h264 -
// for yuv420p, yuv422p, yuvj444p, gray and yuv420p10le, one with slices=3 and one
// with bframes=2, each behind a first byte of 0x00, 0x03, 0x05 or 0x06.
// fuzz-libs: qor_media qor_foundation
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "media/h264_decoder.h"
#include "media/video_decode.h"

namespace {

struct Size {
    uint16_t w, h;
};
const Size kSizes[] = {{64, 48}, {1920, 1080}, {16, 16}, {63, 47}, {64, 1}, {1, 48}, {320, 240}, {0, 0}};

bool isDelimiter(const uint8_t* p, size_t left) {
    return left >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 1 && (p[3] & 0x1F) == 9;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    av_log_set_level(AV_LOG_QUIET);
    VideoCodecSetOption(VIDEO_OPTION_HARDWARE_TYPE, VIDEO_HWTYPE_NOHW);
    VideoInitDecodeSupport(nullptr, 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    const Size sz = kSizes[(mode >> 1) % (sizeof kSizes / sizeof kSizes[0])];
    const bool callerBuffer = mode & 1;
    data++;
    size--;

    VideoDecodeContextPtr ctx = VideoCreateDecodeContext(VIDEO_CODEC_FFMPEG, sz.w, sz.h, SUBSAMP_420);
    if (!ctx) return 0;
    // Keep pictures small enough for the fuzzer's memory limit.
    static_cast<vc_ffmpeg_decode*>(ctx->handle)->ctx->max_pixels = 1 << 22;
    std::vector<uint8_t> own(callerBuffer ? 4ull * sz.w * sz.h : 0);

    size_t start = 0;
    for (size_t i = 1; i <= size; i++) {
        if (i < size && !isDelimiter(data + i, size - i)) continue;
        // A four-byte start code: its leading zero opens the next unit.
        const size_t end = i < size && data[i - 1] == 0 ? i - 1 : i;
        if (end <= start) continue;
        // An exactly sized copy of the unit, so that ASan sees any read past it.
        std::vector<uint8_t> unit(data + start, data + end);
        VideoDecodeFrameRec f{};
        f.rgbbuf = callerBuffer ? own.data() : nullptr;
        VDEC_RESULT r = VideoDecodeFrame(ctx, unit.data(), static_cast<uint32_t>(unit.size()), &f,
                                         callerBuffer ? VDEC_FLAG_CALLER_BUFFER : 0);
        if (r == VDEC_SUCCESS && !callerBuffer) free(f.rgbbuf);
        start = end;
    }
    VideoDestroyDecodeContext(ctx);
    return 0;
}
