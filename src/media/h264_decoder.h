// H.264 (Annex B access units) over libavcodec, in software with optional slice
// threads or on a hardware device that libavutil opens; codec type
// VIDEO_CODEC_FFMPEG of the video decode framework.  One access unit in, one
// picture out, converted by yuv2rgb into blue, green, red, alpha pixels.
//
// Threads: engine thread only (libavcodec may run slice threads of its own).
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
}

#include "media/video_decode.h"

// The state behind a context's handle.
struct vc_ffmpeg_decode {
    uint8_t* yuvbuf[3];  // not used
    uint8_t* h264buf;    // not used
    uint64_t timeStamp;  // not used
    const AVCodec* codec;
    AVCodecContext* ctx;
    AVFrame* frame;        // receives decoded pictures
    AVFrame* sysmemframe;  // pictures copied out of the device (hardware path only)
    AVBufferRef* hw_device_ref;
    enum AVHWDeviceType type;        // AV_HWDEVICE_TYPE_NONE in software
    enum AVPixelFormat hw_pix_fmt;   // the device's picture format, AV_PIX_FMT_NONE until set
    AVPacket* pkt;  // the access unit, copied with AV_INPUT_BUFFER_PADDING_SIZE zero bytes after it
};

// Sends libavcodec's and libavutil's own messages to the video log at debug level
// instead of standard error (process-wide; safe to call again).
void FFmpegRouteLog();

void* FFmpeg_CreateDecodeContext(uint8_t codec_type, uint16_t width, uint16_t height, SubSamp subsamp);
bool FFmpeg_DecodeFrame(VideoDecodeContextPtr ctx, const uint8_t* data, uint32_t len, VideoDecodeFramePtr frame,
                        uint32_t flags);
void FFmpeg_DestroyDecodeContext(VideoDecodeContextPtr ctx);

// get_format callback: the first offered format equal to the state's hw_pix_fmt
// (the state is the codec context's opaque), otherwise AV_PIX_FMT_NONE.
enum AVPixelFormat getHwFormat(AVCodecContext* ctx, const enum AVPixelFormat* fmts);

// True for a VIDEO_CODEC_FFMPEG context that holds a hardware device.
bool FFmpeg_isHardwareContext(VideoDecodeContextPtr ctx);

extern const vc_decode_funcs ffmpeg_decode_funcs;

// The libavutil calls that need a hardware device.  They default to libavutil's
// own; a machine without a device replaces them to exercise the hardware path.
struct FFmpegHwCalls {
    int (*device_create)(AVBufferRef** ref, enum AVHWDeviceType type, const char* device, AVDictionary* opts,
                         int flags);
    int (*transfer_get_formats)(AVBufferRef* frames_ref, enum AVHWFrameTransferDirection dir,
                                enum AVPixelFormat** formats, int flags);
    int (*transfer_data)(AVFrame* dst, const AVFrame* src, int flags);
};

extern FFmpegHwCalls ffmpeg_hw_calls;
