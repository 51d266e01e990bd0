// Feeds arbitrary bytes to an AV1 decode context as the temporal units a server
// sends, through the whole decode path: dav1d, the send and picture loops, and the
// conversion to pixels.  The first byte picks the context size and whether the
// decoder writes into a caller buffer sized for that context; the rest is cut into
// units before each temporal delimiter (the bytes 0x12 0x00).  Every input gets a
// fresh context, so a crash replays from its input alone.
//
// Seed corpus: short streams made with
//   ffmpeg -f lavfi -i testsrc2=size=64x48:rate=30 -frames:v 3 -c:v libaom-av1 -cpu-used 8
//          -pix_fmt <fmt> -f obu -
// for yuv420p, yuv422p, yuv444p, gray and yuv420p10le, and one made with libsvtav1
// (64x64, yuv420p, 8 frames), each behind a first byte of 0x00, 0x03, 0x05 or 0x06.
// fuzz-libs: qor_media qor_foundation
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "media/av1_decoder.h"
#include "media/video_decode.h"

namespace {

struct Size {
    uint16_t w, h;
};
const Size kSizes[] = {{64, 48}, {1920, 1080}, {16, 16}, {63, 47}, {64, 1}, {1, 48}, {320, 240}, {0, 0}};

bool isTemporalDelimiter(const uint8_t* p, size_t left) { return left >= 2 && p[0] == 0x12 && p[1] == 0x00; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    VideoCodecSetOption(VIDEO_OPTION_THREADS, 1);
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

    VideoDecodeContextPtr ctx = VideoCreateDecodeContext(VIDEO_CODEC_DAV1D, sz.w, sz.h, SUBSAMP_420);
    if (!ctx) return 0;
    // Keep pictures small enough for the fuzzer's memory limit: reopen dav1d with a
    // frame size limit.
    Dav1d* s = static_cast<Dav1d*>(ctx->handle);
    dav1d_close(&s->ctx);
    s->cfg.frame_size_limit = 1 << 22;
    if (dav1d_open(&s->ctx, &s->cfg) < 0) {
        VideoDestroyDecodeContext(ctx);
        return 0;
    }
    std::vector<uint8_t> own(callerBuffer ? 4ull * sz.w * sz.h : 0);

    size_t start = 0;
    for (size_t i = 1; i <= size; i++) {
        if (i < size && !isTemporalDelimiter(data + i, size - i)) continue;
        // An exactly sized copy of the unit, so that ASan sees any read past it.
        std::vector<uint8_t> unit(data + start, data + i);
        VideoDecodeFrameRec f{};
        f.rgbbuf = callerBuffer ? own.data() : nullptr;
        VDEC_RESULT r = VideoDecodeFrame(ctx, unit.data(), static_cast<uint32_t>(unit.size()), &f,
                                         callerBuffer ? VDEC_FLAG_CALLER_BUFFER : 0);
        if (r == VDEC_SUCCESS && !callerBuffer) free(f.rgbbuf);
        start = i;
    }
    VideoDestroyDecodeContext(ctx);
    return 0;
}
