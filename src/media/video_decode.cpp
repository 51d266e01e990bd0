/*
 * Turns a requested codec type into a working decoder and runs frames through it. Creation builds
 * a short candidate list, takes the first entry that the capability bits allow and the
 * implementation table fills, and copies that function table into the context, through which
 * decode and destroy calls then go. The start-up probe uses the same create, decode and destroy
 * calls to time devices, so the capability bits must be set before it runs. Probe and decode
 * failures share the hardware type option: both can rewrite it, which steers contexts created
 * later.
 */
#include "media/video_decode.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/log.h"
#include "media/av1_decoder.h"
#include "media/h264_decoder.h"
#include "media/passthrough_decoder.h"

// The position in the table is the codec type number, so entries must stay in place; a null entry
// makes creation pass over that candidate.
const vc_decode_funcs* video_decode_impls[VIDEO_CODEC_LAST] = {
    nullptr,               // 0 none
    &passthrough_decode_funcs,  // 1 pass-through
    nullptr,               // 2
    nullptr,               // 3
    &precomp_passthrough_decode_funcs,  // 4 pre-compressed pass-through
    nullptr,               // 5
    nullptr,               // 6
    nullptr,               // 7
    nullptr,               // 8
    nullptr,               // 9
    nullptr,               // 10 auto H.264: resolved to others
    &ffmpeg_decode_funcs,  // 11 libavcodec
    nullptr,               // 12
    nullptr,               // 13
    &dav1d_decode_funcs,   // 14 dav1d
    nullptr,               // 15
    nullptr,               // 16
    nullptr,               // 17 auto AV1: resolved to others
};

// Holds this value until the probe runs, and gets it again when no candidate decodes the test
// frame.
uint8_t defaultH264Decoder = VIDEO_CODEC_FFMPEG;

namespace {

bool isH264(uint8_t type) {
    switch (type) {
        case VIDEO_CODEC_OPENH264:
        case VIDEO_CODEC_NV_H264:
        case 6:
        case VIDEO_CODEC_QSV_H264:
        case VIDEO_CODEC_FFMPEG:
        case VIDEO_CODEC_AMF_H264: return true;
        default: return false;
    }
}

// A range test, so it relies on the AV1 types being numbered without other codecs between these
// two ends.
bool isAv1(uint8_t type) { return type >= VIDEO_CODEC_SVT_AV1 && type <= VIDEO_CODEC_NV_AV1; }

// The codec types to try, in order, for a requested type.
int candidateList(uint8_t type, uint8_t out[2]) {
    // The return value says how many entries of out are filled; out[1] stays unset when it is 1,
    // so callers must not read past the count.
    if (type == VIDEO_CODEC_AUTO_AV1) {
        out[0] = VIDEO_CODEC_AMF_AV1;
        out[1] = VIDEO_CODEC_DAV1D;
        return 2;
    }
    if (type == VIDEO_CODEC_AUTO_H264) {
        out[0] = VIDEO_CODEC_AMF_H264;
        out[1] = VIDEO_CODEC_FFMPEG;
        return 2;
    }
    // An explicit type is tried first and gains the software decoder of its family as fallback:
    // VIDEO_CODEC_NV_H264 gives {VIDEO_CODEC_NV_H264, VIDEO_CODEC_FFMPEG}, while
    // VIDEO_CODEC_FFMPEG gives only itself.
    out[0] = type;
    if (isAv1(type) && type != VIDEO_CODEC_DAV1D) {
        out[1] = VIDEO_CODEC_DAV1D;
        return 2;
    }
    if (isH264(type) && type != VIDEO_CODEC_FFMPEG) {
        out[1] = VIDEO_CODEC_FFMPEG;
        return 2;
    }
    return 1;
}

// Whether the capability set lets a codec type be decoded here.
bool allowedByCapabilities(uint8_t type) {
    // Types without a case are refused even if the table has an entry for them. That is why
    // VIDEO_CODEC_AUTO_H264 passes over VIDEO_CODEC_AMF_H264 and ends at VIDEO_CODEC_FFMPEG,
    // provided its capability bit is set.
    switch (type) {
        case VIDEO_CODEC_PASSTHROUGH:
        case VIDEO_CODEC_PRECOMP_PASSTHROUGH: return true;
        case VIDEO_CODEC_FFMPEG: return (capabilities & VIDEO_CAP_SOFTWARE_H264_DECODE) != 0;
        case VIDEO_CODEC_DAV1D: return (capabilities & VIDEO_CAP_SOFTWARE_AV1_DECODE) != 0;
        default: return false;
    }
}

// Never returns null, since the result is printed through %s.
const char* codecLogName(uint8_t type) {
    const char* name = VideoGetCodecName(type);
    return name ? name : "unknown";
}

struct Decoder {
    uint8_t codec;
    int hwtype;
};

// Runs each candidate through the public create, decode and destroy calls and stores the fastest
// one in the options. The configured type is read first because the loop overwrites that option.
void probeH264Decoders() {
    const int configured = video_opts[VIDEO_OPTION_HARDWARE_TYPE];
    const bool autoMode = configured == VIDEO_HWTYPE_AUTO;
    // Five slots cover the longest list: three devices from the allow mask plus the two entries
    // that auto mode adds unconditionally.
    Decoder list[5];
    int n = 0;
    if (autoMode) {
        const uint32_t allow = static_cast<uint32_t>(video_opts[VIDEO_OPTION_DECODER_ALLOW_HWTYPES]);
        if (allow & (1u << VIDEO_HWTYPE_QSV)) list[n++] = {VIDEO_CODEC_FFMPEG, VIDEO_HWTYPE_QSV};
        if (allow & (1u << VIDEO_HWTYPE_CUDA)) list[n++] = {VIDEO_CODEC_FFMPEG, VIDEO_HWTYPE_CUDA};
        if (allow & (1u << VIDEO_HWTYPE_D3D11VA)) list[n++] = {VIDEO_CODEC_FFMPEG, VIDEO_HWTYPE_D3D11VA};
        list[n++] = {VIDEO_CODEC_FFMPEG, VIDEO_HWTYPE_NOHW};
        list[n++] = {VIDEO_CODEC_FFMPEG, VIDEO_HWTYPE_AUTO};
    } else {
        list[n++] = {VIDEO_CODEC_FFMPEG, configured};
    }

    VideoLogWrite(KPZ_LOG_INFO, "Probing H.264 Decoders:");
    uint32_t caps = capabilities;
    long long best = LLONG_MAX;
    int bestIndex = -1;
    const int level = autoMode ? KPZ_LOG_DEBUG : KPZ_LOG_INFO;
    for (int i = 0; i < n; i++) {
        const Decoder& e = list[i];
        const bool hwFound = (caps & VIDEO_CAP_HARDWARE_H264_DECODE) != 0;
        // Once a hardware decoder has worked, the remaining candidates are normally skipped. If
        // QSV succeeds in auto mode, the loop ends before CUDA; with
        // VIDEO_OPTION_PROBE_ALL_HARDWARE set, the others are timed too and only the closing
        // VIDEO_HWTYPE_AUTO entry is left out.
        if (hwFound && (e.hwtype == VIDEO_HWTYPE_AUTO ||
                        (configured != VIDEO_HWTYPE_NOHW && video_opts[VIDEO_OPTION_PROBE_ALL_HARDWARE] == 0))) {
            break;
        }
        const char* codecName = codecLogName(e.codec);
        const char* hwName = VideoGetHardwareTypeName(e.hwtype);
        VideoLogWrite(level, " %20s (%s)", codecName, hwName);

        // VideoCreateDecodeContext has no parameter for the device type, so each candidate's type
        // is put in the option beforehand; the final value is written after the loop.
        video_opts[VIDEO_OPTION_HARDWARE_TYPE] = e.hwtype;
        VideoDecodeContextPtr ctx = VideoCreateDecodeContext(e.codec, 1920, 1080, SUBSAMP_420);
        if (!ctx) {
            VideoLogWrite(level, "\tVideoCreateDecodeContext() failed.");
            continue;
        }
        // One decode to warm up, then two timed ones.
        bool ok = true;
        auto start = std::chrono::steady_clock::now();
        for (int pass = 0; pass < 3 && ok; pass++) {
            // Restarting the clock here leaves the first decode, with its set-up cost, out of the
            // measurement.
            if (pass == 1) start = std::chrono::steady_clock::now();
            VideoDecodeFrameRec frame{};
            ok = VideoDecodeFrame(ctx, h264_iframe_buf, static_cast<uint32_t>(h264_iframe_len), &frame, 0) ==
                 VDEC_SUCCESS;
            // The frame starts zeroed and a failed decode leaves no buffer to release, so this
            // free also fits the failing pass.
            free(frame.rgbbuf);
        }
        if (!ok) {
            VideoDestroyDecodeContext(ctx);
            VideoLogWrite(KPZ_LOG_ERROR, "\tVideoDecodeFrame() failed.");
            continue;
        }
        long long elapsed =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
        // The strict comparison lets the earlier candidate win a tie, so list order is also the
        // preference order.
        if (elapsed < best) {
            best = elapsed;
            bestIndex = i;
        }
        if (FFmpeg_isHardwareContext(ctx)) caps |= VIDEO_CAP_HARDWARE_H264_DECODE | VIDEO_CAP_ANY_H264_DECODE;
        VideoDestroyDecodeContext(ctx);
        if (autoMode && KpzUtilLogLevel <= KPZ_LOG_INFO) VideoLogWrite(KPZ_LOG_INFO, " %20s (%s)", codecName, hwName);
        // Two decodes were timed in microseconds, so dividing by 2000 gives milliseconds per
        // frame: 9000 becomes 4.50ms.
        VideoLogWrite(KPZ_LOG_INFO, "\t    %5.2fms", static_cast<double>(elapsed) / 2000.0);
    }
    capabilities = caps;

    char* hwText = video_string_opts[VIDEO_STRING_OPTION_DECODER_HWTYPE];
    if (bestIndex >= 0) {
        defaultH264Decoder = list[bestIndex].codec;
        video_opts[VIDEO_OPTION_HARDWARE_TYPE] = list[bestIndex].hwtype;
        // A device named by a text of its own (type "unknown") keeps that text.
        if (list[bestIndex].hwtype != VIDEO_HWTYPE_UNKNOWN) {
            snprintf(hwText, VIDEO_STRING_OPTION_SIZE, "%s", VideoGetHardwareTypeName(list[bestIndex].hwtype));
        }
    } else {
        // No candidate decoded the test frame, so software decoding is selected and the text
        // option is made to agree with the numeric one.
        defaultH264Decoder = VIDEO_CODEC_FFMPEG;
        video_opts[VIDEO_OPTION_HARDWARE_TYPE] = VIDEO_HWTYPE_NOHW;
        snprintf(hwText, VIDEO_STRING_OPTION_SIZE, "%s", "nohw");
    }
    VideoLogWrite(KPZ_LOG_INFO, "Selected video decoder: %s (%s)", codecLogName(defaultH264Decoder), hwText);
}

}  // namespace

int VideoInitDecodeSupport(video_codec_log_func logger, uint32_t flags) {
    if (logger) LoggerFunc = logger;
    FFmpegRouteLog();
    capabilities |= VIDEO_CAP_DECODE_BASE;
    // Comes after the capability update because creating a context checks those bits.
    if (flags & VIDEO_INIT_PROBE) probeH264Decoders();
    bVideoInited.exchange(true);
    return 1;
}

VideoDecodeContextPtr VideoCreateDecodeContext(uint8_t codec_type, uint16_t width, uint16_t height,
                                               SubSamp subsamp) {
    auto* ctx = static_cast<VideoDecodeContextRec*>(calloc(1, sizeof(VideoDecodeContextRec)));
    if (!ctx) return nullptr;
    uint8_t candidates[2];
    const int n = candidateList(codec_type, candidates);
    const vc_decode_funcs* ops = nullptr;
    for (int i = 0; i < n && !ops; i++) {
        // The capability check must come first: it refuses unknown type numbers, which keeps them
        // from being used as an index into the table.
        if (allowedByCapabilities(candidates[i]) && video_decode_impls[candidates[i]]) {
            ops = video_decode_impls[candidates[i]];
            ctx->codec_type = candidates[i];
        }
    }
    if (!ops) {
        VideoLogWrite(KPZ_LOG_ERROR, "Video Codec Decode context creation invalid type %d", codec_type);
        free(ctx);
        return nullptr;
    }
    ctx->width = width;
    ctx->height = height;
    // The table is copied by value, so replacing an entry of video_decode_impls later affects new
    // contexts only.
    ctx->ops = *ops;
    ctx->handle = ctx->ops.create_context ? ctx->ops.create_context(codec_type, width, height, subsamp) : nullptr;
    // A null handle means creation failed; destroy_context is not called then, and the next
    // candidate is not tried either.
    if (!ctx->handle) {
        free(ctx);
        return nullptr;
    }
    return ctx;
}

VDEC_RESULT VideoDecodeFrame(VideoDecodeContextPtr ctx, const uint8_t* data, uint32_t len,
                             VideoDecodeFramePtr frame, uint32_t flags) {
    if (!ctx || !ctx->ops.decode_frame) return VDEC_ERROR_FATAL;
    if (ctx->ops.decode_frame(ctx, data, len, frame, flags)) return VDEC_SUCCESS;
    // Only hardware failures can be retried. Once the option says VIDEO_HWTYPE_NOHW, even a
    // context still on hardware gets a fatal result.
    if (!FFmpeg_isHardwareContext(ctx) || video_opts[VIDEO_OPTION_HARDWARE_TYPE] == VIDEO_HWTYPE_NOHW) {
        return VDEC_ERROR_FATAL;
    }
    int32_t& budget = video_opts[VIDEO_OPTION_HARDWARE_FAILURE_LIMIT];
    if (budget <= 0) return VDEC_ERROR_FATAL;
    // The budget is not refilled by a success. With a limit of 3, the first two failures leave 2
    // and 1; the third reaches 0 and forces software, yet still returns VDEC_ERROR_RETRY so the
    // caller can try again.
    if (--budget == 0) {
        snprintf(video_string_opts[VIDEO_STRING_OPTION_DECODER_HWTYPE], VIDEO_STRING_OPTION_SIZE, "%s", "nohw");
        video_opts[VIDEO_OPTION_HARDWARE_TYPE] = VIDEO_HWTYPE_NOHW;
        VideoLogWrite(KPZ_LOG_WARNING, "Forcing software video decoder because of hardware decoder errors.");
    }
    return VDEC_ERROR_RETRY;
}

void VideoDestroyDecodeContext(VideoDecodeContextPtr ctx) {
    if (!ctx) return;
    if (ctx->ops.destroy_context) ctx->ops.destroy_context(ctx);
    free(ctx);
}

bool VideoWriteFrame(VideoDecodeFramePtr frame, uint32_t flags, int ctxWidth, int ctxHeight, int picWidth,
                     int picHeight, const char* tag, VideoConvertFunc convert, void* arg) {
    // 0xFFFF / 4 is 16383, whose pitch of 65532 still fits 16 bits; a width of 16384 would need
    // 65536 and wrap to 0.
    if (picWidth <= 0 || picHeight <= 0 || picWidth > 0xFFFF / 4 || picHeight > 0xFFFF) {
        VideoLogWrite(KPZ_LOG_ERROR, "%s: unsupported picture size %dx%d", tag, picWidth, picHeight);
        return false;
    }
    int width = picWidth, height = picHeight, pitch = 4 * picWidth;
    const bool callerBuffer = (flags & VDEC_FLAG_CALLER_BUFFER) != 0;
    uint8_t* dst;
    if (callerBuffer) {
        dst = frame->rgbbuf;
        if (!dst || ctxWidth <= 0 || ctxHeight <= 0 || 4 * ctxWidth > 0xFFFF) return false;
        // Clipping only shrinks: a 1920 x 1088 picture in a 1920 x 1080 context writes 1080 rows,
        // while a smaller picture leaves the rest of the buffer untouched.
        if (width > ctxWidth) width = ctxWidth;
        if (height > ctxHeight) height = ctxHeight;
        pitch = 4 * ctxWidth;
    } else {
        // Computed in 64 bits because the largest accepted picture needs more than 4 billion
        // bytes, beyond the range of int.
        const uint64_t size = static_cast<uint64_t>(pitch) * static_cast<uint64_t>(height);
        dst = static_cast<uint8_t*>(malloc(size));
        if (!dst) {
            KpzUtilLogWriteOOM("%s: out of memory for a %dx%d picture", tag, width, height);
            return false;
        }
        frame->rgbbuf = dst;
        frame->rgbbufsize = size;
    }
    frame->width = static_cast<uint16_t>(width);
    frame->height = static_cast<uint16_t>(height);
    frame->pitch = static_cast<uint16_t>(pitch);
    if (convert(arg, dst, pitch, width, height)) return true;
    // A caller's buffer remains the caller's, so only memory allocated above is released.
    if (!callerBuffer) {
        free(frame->rgbbuf);
        frame->rgbbuf = nullptr;
        frame->rgbbufsize = 0;
    }
    return false;
}
