// The video decode framework: one decode context per window stream, fed one
// compressed frame per call, handing out 32-bit pixels (blue, green, red, alpha in
// memory order).  A context picks its implementation by codec type from a candidate
// list and the capability set; a failed frame of a hardware decoder counts against a
// process-wide budget that, once spent, switches the process to software decoding.
// The start-up probe times each allowed H.264 decoder on a built-in full-HD intra
// frame and keeps the fastest.
//
// Threads: engine thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/video_codec.h"
#include "media/video_subsamp.h"

struct VideoDecodeContextRec;
typedef VideoDecodeContextRec* VideoDecodeContextPtr;

struct VideoDecodeFrameRec {
    uint8_t* yuvbuf[3];    // not used by the decoders of this system
    int32_t yuvstride[3];  // not used by the decoders of this system
    uint8_t* rgbbuf;       // the decoded pixels
    uint64_t rgbbufsize;   // bytes of rgbbuf when the decoder allocated it
    uint16_t width;
    uint16_t height;
    uint16_t pitch;  // bytes between rows
};
typedef VideoDecodeFrameRec* VideoDecodeFramePtr;

// decode_frame flag: write into the caller's rgbbuf instead of allocating one.  The
// caller's buffer holds the context's width x height pixels, rows 4 x width apart.
constexpr uint32_t VDEC_FLAG_CALLER_BUFFER = 0x1;

struct vc_decode_funcs {
    void* (*create_context)(uint8_t codec_type, uint16_t width, uint16_t height, SubSamp subsamp);
    bool (*decode_frame)(VideoDecodeContextPtr ctx, const uint8_t* data, uint32_t len, VideoDecodeFramePtr frame,
                         uint32_t flags);
    void (*destroy_context)(VideoDecodeContextPtr ctx);
    bool (*supported)();  // left empty by every implementation
};

struct VideoDecodeContextRec {
    uint8_t codec_type;  // the implementation chosen
    uint16_t width;      // picture size given at creation
    uint16_t height;
    vc_decode_funcs ops;
    void* handle;  // the implementation's state
};

enum VDEC_RESULT {
    VDEC_SUCCESS = 0,
    VDEC_ERROR_RETRY = 1,
    VDEC_ERROR_FATAL = 2,
};

// The implementation of each codec type, null where the build has none.  Start-up
// code of an implementation and tests may replace an entry.
extern const vc_decode_funcs* video_decode_impls[VIDEO_CODEC_LAST];

extern uint8_t defaultH264Decoder;  // the H.264 codec type the probe selected

// Installs the logger (null keeps the current one), adds VIDEO_CAP_DECODE_BASE to
// the capabilities, runs the probe when flags has 0x8, sets bVideoInited.  Returns 1.
constexpr uint32_t VIDEO_INIT_PROBE = 0x8;
int VideoInitDecodeSupport(video_codec_log_func logger, uint32_t flags);

VideoDecodeContextPtr VideoCreateDecodeContext(uint8_t codec_type, uint16_t width, uint16_t height,
                                               SubSamp subsamp);
VDEC_RESULT VideoDecodeFrame(VideoDecodeContextPtr ctx, const uint8_t* data, uint32_t len,
                             VideoDecodeFramePtr frame, uint32_t flags);
void VideoDestroyDecodeContext(VideoDecodeContextPtr ctx);

// Hands out one decoded picture of picWidth x picHeight pixels, as every decoder
// does: rows are 4 x width bytes apart and the pitch is 16 bits wide, so a larger
// picture is refused (logged with the decoder's tag).  With VDEC_FLAG_CALLER_BUFFER
// the pixels go into the caller's rgbbuf, sized for the context: the picture is
// clipped to ctxWidth x ctxHeight, rows 4 x ctxWidth apart, rgbbufsize untouched.
// Otherwise a buffer is allocated for the picture and handed out in rgbbuf and
// rgbbufsize.  The frame's width, height and pitch are set, then convert(arg, dst,
// pitch, width, height) writes the pixels; when it fails an allocated buffer is
// freed and rgbbuf and rgbbufsize cleared, since the caller frees rgbbuf only after
// a success.  True when the picture was written.
using VideoConvertFunc = bool (*)(void* arg, uint8_t* dst, int pitch, int width, int height);
bool VideoWriteFrame(VideoDecodeFramePtr frame, uint32_t flags, int ctxWidth, int ctxHeight, int picWidth,
                     int picHeight, const char* tag, VideoConvertFunc convert, void* arg);

// The probe's built-in 1920 x 1080 H.264 Annex B intra frame (High profile,
// sequence and picture parameter sets first).
extern const uint8_t h264_iframe_buf[];
extern const size_t h264_iframe_len;
