// The pass-through decoders of the video decode framework.
//
// VIDEO_CODEC_PASSTHROUGH: the frame already holds the pixels (4 bytes each, rows
// 4 x width apart, for the context's width x height); they are copied out as they
// are.  VIDEO_CODEC_PRECOMP_PASSTHROUGH: H.264 that the server forwards unchanged,
// decoded by the libavcodec decoder.
//
// Threads: engine thread only.
#pragma once

#include <cstdint>

#include "media/video_decode.h"

// A one-byte token that marks the context as open.
void* Passthrough_CreateDecodeContext(uint8_t codec_type, uint16_t width, uint16_t height, SubSamp subsamp);
// Fails unless the input holds the context's 4 x width x height bytes.  Without
// VDEC_FLAG_CALLER_BUFFER the whole input is copied into a new rgbbuf; with it the
// 4 x width x height bytes that the caller's buffer holds.  rgbbufsize is the bytes
// copied; width, height and pitch of the frame are left as the caller set them.
bool Passthrough_DecodeFrame(VideoDecodeContextPtr ctx, const uint8_t* data, uint32_t len,
                             VideoDecodeFramePtr frame, uint32_t flags);
void Passthrough_DestroyDecodeContext(VideoDecodeContextPtr ctx);

// The libavcodec operations under their own names.
void* PreCompPass_CreateDecodeContext(uint8_t codec_type, uint16_t width, uint16_t height, SubSamp subsamp);
bool PreCompPass_DecodeFrame(VideoDecodeContextPtr ctx, const uint8_t* data, uint32_t len,
                             VideoDecodeFramePtr frame, uint32_t flags);
void PreCompPass_DestroyDecodeContext(VideoDecodeContextPtr ctx);

extern const vc_decode_funcs passthrough_decode_funcs;
extern const vc_decode_funcs precomp_passthrough_decode_funcs;
