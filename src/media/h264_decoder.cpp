/*
 * Turns one H.264 access unit into one converted picture through libavcodec. Creation builds a
 * state with either a software or a hardware decoder and hands it out as the context's handle; a
 * decode call copies the unit into the state's reusable packet, sends it, receives a picture,
 * moves it to system memory if it lies on a device, and converts it through a callback. The pixel
 * format chosen while opening the hardware ties the steps together: libavcodec's format
 * negotiation and the transfer decision both compare against it. Destruction frees the state and
 * clears the handle.
 */
#include "media/h264_decoder.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

#include "foundation/log.h"
#include "media/tight_record.h"
#include "media/yuv2rgb.h"

// Calls that touch a device go through this table, so a replacement must be in place before a
// context is created or a picture decoded.
FFmpegHwCalls ffmpeg_hw_calls = {av_hwdevice_ctx_create, av_hwframe_transfer_get_formats, av_hwframe_transfer_data};

const vc_decode_funcs ffmpeg_decode_funcs = {FFmpeg_CreateDecodeContext, FFmpeg_DecodeFrame,
                                             FFmpeg_DestroyDecodeContext, nullptr};

namespace {

// libavcodec and libavutil print to standard error by default, and the hardware
// probe makes them print a line for every device library that is missing
// ("Cannot load libcuda.so.1"): their texts go to the video log at debug level.
void logFromFFmpeg(void* avcl, int level, const char* fmt, va_list ap) {
    (void)avcl;
    // libavutil applies its log level inside its default callback, so a replacement has to filter
    // for itself.
    if (level > av_log_get_level()) return;
    char text[512];
    // Longer messages are cut to 511 characters plus the terminator.
    vsnprintf(text, sizeof text, fmt, ap);
    size_t n = strlen(text);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) text[--n] = '\0';
    // A message made up of line ends alone is empty by now and is dropped.
    if (n) VideoLogWrite(KPZ_LOG_DEBUG, "FFMPEG: %s", text);
}

}  // namespace

void FFmpegRouteLog() { av_log_set_callback(logFromFFmpeg); }

namespace {

const char* deviceTypeName(enum AVHWDeviceType type) {
    const char* name = type == AV_HWDEVICE_TYPE_NONE ? nullptr : av_hwdevice_get_type_name(type);
    return name ? name : "nohw";
}

// av_get_pix_fmt_name returns null for a format it doesn't know, and the result goes to a %s in
// the log.
const char* pixFmtName(enum AVPixelFormat fmt) {
    const char* name = av_get_pix_fmt_name(fmt);
    return name ? name : "none";
}

// Also serves states that were only partly built: the libav free functions accept null members, so
// a failed open can return at any step and leave the cleanup to its caller. The codec is a static
// description owned by libavcodec and is not freed.
void freeState(vc_ffmpeg_decode* s) {
    if (!s) return;
    avcodec_free_context(&s->ctx);
    av_frame_free(&s->frame);
    av_frame_free(&s->sysmemframe);
    av_buffer_unref(&s->hw_device_ref);
    av_packet_free(&s->pkt);
    delete s;
}

bool allocPacket(vc_ffmpeg_decode* s) {
    s->pkt = av_packet_alloc();
    if (!s->pkt) VideoLogWrite(KPZ_LOG_ERROR, "FFMPEG: av_packet_alloc() failed.");
    return s->pkt != nullptr;
}

bool openSoftware(vc_ffmpeg_decode* s) {
    s->codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!s->codec) {
        VideoLogWrite(KPZ_LOG_ERROR, "FFMPEG: avcodec_find_decoder(AV_CODEC_ID_H264) failed.");
        return false;
    }
    s->ctx = avcodec_alloc_context3(s->codec);
    if (!s->ctx) {
        VideoLogWrite(KPZ_LOG_ERROR, "FFMPEG: avcodec_alloc_context3() failed.");
        return false;
    }
    int threads = video_opts[VIDEO_OPTION_THREADS];
    if (threads > 0) {
        s->ctx->thread_count = threads;
        // Slice threads split the work within one picture and add no delay. Frame threads would
        // hold pictures back by several units, while FFmpeg_DecodeFrame expects a picture from the
        // unit it has just sent.
        s->ctx->thread_type = FF_THREAD_SLICE;
    }
    s->ctx->max_pixels = tightMaxPixels;  // pictures beyond the pixmap limits are refused unallocated
    // Thread settings are read while the codec opens, so they have to be set before this call.
    int r = avcodec_open2(s->ctx, s->codec, nullptr);
    if (r < 0) {
        VideoLogWrite(KPZ_LOG_ERROR, "FFMPEG: avcodec_open2() failed %d.", r);
        return false;
    }
    s->frame = av_frame_alloc();
    if (!s->frame) {
        VideoLogWrite(KPZ_LOG_ERROR, "FFMPEG: av_frame_alloc() failed.");
        return false;
    }
    return true;
}

// The device type name the hardware-type option asks for.
const char* requestedDeviceName() {
    switch (video_opts[VIDEO_OPTION_HARDWARE_TYPE]) {
        case VIDEO_HWTYPE_AUTO: return "auto";
        case VIDEO_HWTYPE_DXVA2: return "dxva2";
        case VIDEO_HWTYPE_CUDA: return "cuda";
        case VIDEO_HWTYPE_QSV: return "qsv";
        case VIDEO_HWTYPE_D3D11VA: return "d3d11va";
        case VIDEO_HWTYPE_VULKAN: return "vulkan";
        case VIDEO_HWTYPE_UNKNOWN: return video_string_opts[VIDEO_STRING_OPTION_DECODER_HWTYPE];
        default: return "unknown";
    }
}

bool openHardware(vc_ffmpeg_decode* s) {
    const bool autoType = video_opts[VIDEO_OPTION_HARDWARE_TYPE] == VIDEO_HWTYPE_AUTO;
    const char* name = requestedDeviceName();
    // "auto" and "unknown" are not libavutil device names, so both end up as AV_HWDEVICE_TYPE_NONE
    // and take the fallback below; only "auto" does so without a warning.
    s->type = av_hwdevice_find_type_by_name(name);
    if (s->type == AV_HWDEVICE_TYPE_NONE) {
        if (strcmp(name, "auto") != 0) {
            VideoLogWrite(KPZ_LOG_WARNING, "FFMPEG: Specified hwaccel type is unavailable: %s", name);
            VideoLogWrite(KPZ_LOG_INFO, "FFMPEG: Available types:");
            for (enum AVHWDeviceType t = av_hwdevice_iterate_types(AV_HWDEVICE_TYPE_NONE);
                 t != AV_HWDEVICE_TYPE_NONE; t = av_hwdevice_iterate_types(t)) {
                VideoLogWrite(KPZ_LOG_INFO, "\t%s\n", deviceTypeName(t));
            }
        }
        // Starting the iteration from NONE yields the first type this libavutil was built with,
        // whether or not the machine has such a device.
        s->type = av_hwdevice_iterate_types(AV_HWDEVICE_TYPE_NONE);
        if (s->type == AV_HWDEVICE_TYPE_NONE) VideoLogWrite(KPZ_LOG_WARNING, "FFMPEG: No hwaccel types available.");
    }

    // An unset device option becomes null, which asks libavutil for its default device; an empty
    // string would be taken as a name.
    const char* device = video_string_opts[VIDEO_STRING_OPTION_DECODER_DEVICE][0]
                             ? video_string_opts[VIDEO_STRING_OPTION_DECODER_DEVICE]
                             : nullptr;
    const bool qsv = s->type == AV_HWDEVICE_TYPE_QSV;
    // QSV has a decoder of its own, found by name, with a fixed picture format. The other types
    // use the general H.264 decoder and look their format up in its list of hardware
    // configurations.
    if (qsv) {
        s->codec = avcodec_find_decoder_by_name("h264_qsv");
        if (!s->codec) {
            VideoLogWrite(KPZ_LOG_ERROR, "FFMPEG: avcodec_find_decoder_by_name('h264_qsv') failed.");
            return false;
        }
        s->hw_pix_fmt = AV_PIX_FMT_QSV;
        if (!device) device = "hw_any";
    } else {
        s->codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        if (!s->codec) {
            VideoLogWrite(KPZ_LOG_ERROR, "FFMPEG: avcodec_find_decoder(AV_CODEC_ID_H264) failed.");
            return false;
        }
        const AVCodecHWConfig* chosen = nullptr;
        for (int i = 0;; i++) {
            const AVCodecHWConfig* cfg = avcodec_get_hw_config(s->codec, i);
            if (!cfg) break;
            // The methods are a bit mask. Only configurations that accept a device through
            // hw_device_ctx fit, because that is how the device is attached below.
            if (!(cfg->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX)) continue;
            // With the automatic type the first usable configuration wins, even if its type
            // differs from the one picked above.
            if (autoType || cfg->device_type == s->type) {
                chosen = cfg;
                break;
            }
        }
        if (!chosen) {
            VideoLogWrite(KPZ_LOG_WARNING, "FFMPEG: No hardware config available for AV_CODEC_ID_H264.");
            return false;
        }
        // The device must be opened with the configuration's type. If the automatic choice began
        // with CUDA but the first usable configuration is for DXVA2, DXVA2 is opened with its own
        // pixel format.
        s->type = chosen->device_type;
        s->hw_pix_fmt = chosen->pix_fmt;
        if (s->hw_pix_fmt == AV_PIX_FMT_NONE) {
            VideoLogWrite(KPZ_LOG_ERROR, "FFMPEG: Failed to get pixel format for hwaccel type: %s",
                          deviceTypeName(s->type));
            return false;
        }
    }

    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(s->hw_pix_fmt);
    if (!desc) {
        VideoLogWrite(KPZ_LOG_ERROR, "FFMPEG: Bad pixel format: %d", static_cast<int>(s->hw_pix_fmt));
        return false;
    }
    VideoLogWrite(KPZ_LOG_TRACE, "FFMPEG: Selected hwaccel type: %s, pixfmt: %s", deviceTypeName(s->type),
                  desc->name);

    s->ctx = avcodec_alloc_context3(s->codec);
    if (!s->ctx) {
        VideoLogWrite(KPZ_LOG_ERROR, "FFMPEG: avcodec_alloc_context3() failed.\n");
        return false;
    }
    AVDictionary* deviceOpts = nullptr;
    if (qsv) {
        s->ctx->codec_id = AV_CODEC_ID_H264;
        av_dict_set(&deviceOpts, "child_device_type", "d3d11va", 0);
    }
    // getHwFormat finds the wanted format through opaque, so both are set before the codec opens
    // and can ask for a format.
    s->ctx->opaque = s;
    s->ctx->get_format = getHwFormat;
    s->ctx->max_pixels = tightMaxPixels;

    int r = ffmpeg_hw_calls.device_create(&s->hw_device_ref, s->type, device, deviceOpts, 0);
    // Freed before the result is checked, so that the failure path doesn't leak the options.
    av_dict_free(&deviceOpts);
    if (r < 0 || !s->hw_device_ref) {
        // Expected while probing for devices this machine lacks.
        VideoLogWrite(KPZ_LOG_DEBUG, "FFMPEG: av_hwdevice_ctx_create(%s) failed.", deviceTypeName(s->type));
        return false;
    }
    // The codec context gets a reference of its own and releases it when freed; the state's
    // reference is dropped separately in freeState.
    s->ctx->hw_device_ctx = av_buffer_ref(s->hw_device_ref);
    if (!s->ctx->hw_device_ctx) return false;

    AVDictionary* openOpts = nullptr;
    // A depth of 1 stops the QSV decoder from queueing several operations before it gives a
    // picture back, which would break the one unit in, one picture out rule.
    if (qsv) av_dict_set(&openOpts, "async_depth", "1", 0);
    r = avcodec_open2(s->ctx, s->codec, &openOpts);
    // avcodec_open2 leaves the options it didn't recognise in the dictionary, so it has to be
    // freed either way.
    av_dict_free(&openOpts);
    if (r < 0) {
        VideoLogWrite(KPZ_LOG_ERROR, "FFMPEG: avcodec_open2() failed: %d", r);
        return false;
    }
    s->frame = av_frame_alloc();
    s->sysmemframe = av_frame_alloc();
    if (!s->frame || !s->sysmemframe) {
        VideoLogWrite(KPZ_LOG_ERROR, "FFMPEG: av_frame_alloc() failed.");
        return false;
    }
    return true;
}

// Copies the access unit into the state's packet with AV_INPUT_BUFFER_PADDING_SIZE
// zero bytes after it: libavcodec's bitstream readers read past the end.  The
// buffer is reused while the decoder holds no reference to it.
bool loadPacket(vc_ffmpeg_decode* s, const uint8_t* data, uint32_t len) {
    // Keeps the length plus padding within an int, the type of libavcodec's packet sizes.
    if (len > static_cast<uint32_t>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) return false;
    AVPacket* p = s->pkt;
    const int size = static_cast<int>(len);
    const size_t need = static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE;
    // av_new_packet allocates the size plus the padding. With 64 bytes of padding, a first unit of
    // 1000 bytes gives a buffer of 1064, which later units of up to 1000 bytes reuse; a longer
    // unit, or a buffer the decoder still references, leads to a new one.
    if (p->buf && av_buffer_is_writable(p->buf) && p->buf->size >= need) {
        p->data = p->buf->data;
        p->size = size;
    } else {
        av_packet_unref(p);
        if (av_new_packet(p, size) < 0) return false;
    }
    // An empty unit may come with a null pointer, which memcpy must not be given.
    if (len) memcpy(p->data, data, len);
    memset(p->data + len, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    return true;
}

bool isTransferFormat(enum AVPixelFormat f) {
    return f == AV_PIX_FMT_NV12 || f == AV_PIX_FMT_ARGB || f == AV_PIX_FMT_BGRA;
}

// Copies a picture out of the device into sysmemframe, in the last transfer format
// the device offers that the conversion reads directly (NV12 or packed 32-bit), or
// in the device's own choice when it offers none of them.
AVFrame* transferPicture(vc_ffmpeg_decode* s, AVFrame* pic) {
    if (!s->sysmemframe || !pic->hw_frames_ctx) {
        VideoLogWrite(KPZ_LOG_ERROR, "FFMPEG: %s: invalid hardware buffers.", "FFmpeg_DecodeFrame");
        return nullptr;
    }
    enum AVPixelFormat want = AV_PIX_FMT_NONE;
    enum AVPixelFormat* formats = nullptr;
    if (ffmpeg_hw_calls.transfer_get_formats(pic->hw_frames_ctx, AV_HWFRAME_TRANSFER_DIRECTION_FROM, &formats, 0) >=
            0 &&
        formats) {
        for (int i = 0; formats[i] != AV_PIX_FMT_NONE; i++) {
            VideoLogWrite(KPZ_LOG_TRACE, "FFMPEG: av_hwframe_transfer_get_formats[%d]: %s", i, pixFmtName(formats[i]));
            // No break here, so a later match replaces an earlier one: an offer of NV12 followed
            // by BGRA ends with BGRA.
            if (isTransferFormat(formats[i])) want = formats[i];
        }
    }
    // The list was allocated by libavutil and belongs to the caller; av_freep accepts a null list
    // when the query failed.
    av_freep(&formats);
    // Releases the previous picture and resets the frame's fields, so the format has to be set
    // after it. With no buffer in the frame, the transfer allocates one; a format of NONE leaves
    // the choice to libavutil.
    av_frame_unref(s->sysmemframe);
    s->sysmemframe->format = want;
    int r = ffmpeg_hw_calls.transfer_data(s->sysmemframe, pic, 0);
    if (r < 0) {
        VideoLogWrite(KPZ_LOG_ERROR, "FFMPEG: av_hwframe_transfer_data() failed with %d", r);
        return nullptr;
    }
    // The transfer copies pixels but not the colour properties, and yuv2rgb needs the range.
    s->sysmemframe->color_range = pic->color_range;
    return s->sysmemframe;
}

}  // namespace

enum AVPixelFormat getHwFormat(AVCodecContext* ctx, const enum AVPixelFormat* fmts) {
    const vc_ffmpeg_decode* s = ctx ? static_cast<const vc_ffmpeg_decode*>(ctx->opaque) : nullptr;
    if (!s || !fmts) return AV_PIX_FMT_NONE;
    for (const enum AVPixelFormat* p = fmts; *p != AV_PIX_FMT_NONE; p++) {
        if (*p == s->hw_pix_fmt) return *p;
    }
    // Refusing every offer makes decoding fail instead of letting libavcodec slip into a software
    // format on a hardware context.
    return AV_PIX_FMT_NONE;
}

void* FFmpeg_CreateDecodeContext(uint8_t codec_type, uint16_t width, uint16_t height, SubSamp subsamp) {
    (void)codec_type;
    (void)width;
    (void)height;
    vc_ffmpeg_decode* s = new (std::nothrow) vc_ffmpeg_decode{};
    if (!s) return nullptr;
    s->type = AV_HWDEVICE_TYPE_NONE;
    // Needed because zero is a real pixel format, planar YUV 4:2:0: a zeroed field would make
    // ordinary software pictures look like device pictures in FFmpeg_DecodeFrame.
    s->hw_pix_fmt = AV_PIX_FMT_NONE;
    // 4:4:4 streams are decoded in software whatever hardware type is asked for.
    const bool hardware = video_opts[VIDEO_OPTION_HARDWARE_TYPE] != VIDEO_HWTYPE_NOHW && subsamp != SUBSAMP_444;
    // A failed hardware open is not retried in software here; the half-built state is freed and
    // the caller gets null.
    if (!allocPacket(s) || !(hardware ? openHardware(s) : openSoftware(s))) {
        freeState(s);
        return nullptr;
    }
    VideoLogWrite(KPZ_LOG_TRACE, "FFMPEG: %s: chose codec %s (%s)", "FFmpeg_CreateDecodeContext", s->codec->name,
                  deviceTypeName(s->type));
    return s;
}

bool FFmpeg_DecodeFrame(VideoDecodeContextPtr ctx, const uint8_t* data, uint32_t len, VideoDecodeFramePtr out,
                        uint32_t flags) {
    vc_ffmpeg_decode* s = ctx ? static_cast<vc_ffmpeg_decode*>(ctx->handle) : nullptr;
    if (!s || !s->ctx || !s->frame || !s->pkt || !out || (!data && len)) return false;

    if (!loadPacket(s, data, len)) {
        VideoLogWrite(KPZ_LOG_ERROR, "FFMPEG: av_new_packet() failed.");
        return false;
    }
    int r = avcodec_send_packet(s->ctx, s->pkt);
    if (r < 0) {
        VideoLogWrite(KPZ_LOG_ERROR, "FFMPEG: avcodec_send_packet() failed with %d", r);
        return false;
    }
    // Releases the picture of the previous call before filling the frame. A unit that completes no
    // picture gives a negative result too and fails the call.
    r = avcodec_receive_frame(s->ctx, s->frame);
    if (r < 0) {
        VideoLogWrite(KPZ_LOG_ERROR, "FFMPEG: avcodec_recieve_frame() failed with %d", r);
        return false;
    }

    AVFrame* pic = s->frame;
    // Both tests matter: software contexts keep NONE, and a picture that already lies in system
    // memory is converted without a transfer.
    if (s->hw_pix_fmt != AV_PIX_FMT_NONE && pic->format == s->hw_pix_fmt) {
        pic = transferPicture(s, pic);
        if (!pic) return false;
    }
    // Captures nothing, so the picture reaches it through arg. Planes the format doesn't use stay
    // null, such as the third one of NV12.
    const auto convert = [](void* arg, uint8_t* dst, int pitch, int width, int height) {
        const AVFrame* p = static_cast<const AVFrame*>(arg);
        const uint8_t* planes[3] = {p->data[0], p->data[1], p->data[2]};
        const int32_t strides[3] = {p->linesize[0], p->linesize[1], p->linesize[2]};
        return yuv2rgb(static_cast<enum AVPixelFormat>(p->format), p->color_range, planes, strides, dst, pitch, width,
                       height);
    };
    return VideoWriteFrame(out, flags, ctx->width, ctx->height, pic->width, pic->height, "FFMPEG", convert, pic);
}

void FFmpeg_DestroyDecodeContext(VideoDecodeContextPtr ctx) {
    // Clearing the handle afterwards makes a second destroy do nothing and a later decode fail
    // instead of using freed memory.
    if (!ctx || !ctx->handle) return;
    freeState(static_cast<vc_ffmpeg_decode*>(ctx->handle));
    ctx->handle = nullptr;
}

bool FFmpeg_isHardwareContext(VideoDecodeContextPtr ctx) {
    // The codec type is checked before the cast because other decoders keep different state types
    // behind the same handle.
    if (!ctx || ctx->codec_type != VIDEO_CODEC_FFMPEG || !ctx->handle) return false;
    return static_cast<const vc_ffmpeg_decode*>(ctx->handle)->hw_device_ref != nullptr;
}
