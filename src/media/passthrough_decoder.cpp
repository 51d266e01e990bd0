/*
 * Two sets of create, decode and destroy operations, each gathered in a function table. The first
 * set copies raw pixels and keeps no state between frames beyond a non-null handle, which decoding
 * requires and destruction clears. The second hands every call unchanged to the FFmpeg functions,
 * so its handle and results are theirs.
 */
#include "media/passthrough_decoder.h"

#include <cstdlib>
#include <cstring>

#include "foundation/log.h"
#include "media/h264_decoder.h"

const vc_decode_funcs passthrough_decode_funcs = {Passthrough_CreateDecodeContext, Passthrough_DecodeFrame,
                                                  Passthrough_DestroyDecodeContext, nullptr};
const vc_decode_funcs precomp_passthrough_decode_funcs = {PreCompPass_CreateDecodeContext, PreCompPass_DecodeFrame,
                                                          PreCompPass_DestroyDecodeContext, nullptr};

void* Passthrough_CreateDecodeContext(uint8_t codec_type, uint16_t width, uint16_t height, SubSamp subsamp) {
    (void)codec_type;
    (void)width;
    (void)height;
    (void)subsamp;
    return calloc(1, 1);
}

bool Passthrough_DecodeFrame(VideoDecodeContextPtr ctx, const uint8_t* data, uint32_t len,
                             VideoDecodeFramePtr frame, uint32_t flags) {
    if (!ctx || !ctx->handle || !frame || (!data && len)) return false;
    // The drawer reads the context's whole picture from rgbbuf.
    const uint64_t picture = 4ull * ctx->width * ctx->height;
    // The product is 64-bit, so large dimensions cannot wrap it below len. Passing this test also
    // means data is non-null whenever picture is not 0.
    if (len < picture) {
        VideoLogWrite(KPZ_LOG_ERROR, "PASSTHROUGH: frame of %u bytes is short of %ux%u pixels", len, ctx->width,
                      ctx->height);
        return false;
    }
    if (flags & VDEC_FLAG_CALLER_BUFFER) {
        if (!frame->rgbbuf) return false;
        // Bytes past the picture are dropped here: for 2x2 pixels, 20 input bytes give 16, while
        // the allocating path below copies all 20.
        if (picture) memcpy(frame->rgbbuf, data, picture);
        frame->rgbbufsize = picture;
        return true;
    }
    // malloc(0) may return null, which would pass for lack of memory when an empty picture comes
    // with no data.
    uint8_t* buf = static_cast<uint8_t*>(malloc(len ? len : 1));
    if (!buf) {
        KpzUtilLogWriteOOM("PASSTHROUGH: out of memory for a frame of %u bytes", len);
        return false;
    }
    if (len) memcpy(buf, data, len);
    frame->rgbbuf = buf;
    frame->rgbbufsize = len;
    return true;
}

void Passthrough_DestroyDecodeContext(VideoDecodeContextPtr ctx) {
    if (!ctx || !ctx->handle) return;
    free(ctx->handle);
    // Makes a second destroy do nothing and a later decode fail.
    ctx->handle = nullptr;
}

void* PreCompPass_CreateDecodeContext(uint8_t codec_type, uint16_t width, uint16_t height, SubSamp subsamp) {
    return FFmpeg_CreateDecodeContext(codec_type, width, height, subsamp);
}

bool PreCompPass_DecodeFrame(VideoDecodeContextPtr ctx, const uint8_t* data, uint32_t len,
                             VideoDecodeFramePtr frame, uint32_t flags) {
    return FFmpeg_DecodeFrame(ctx, data, len, frame, flags);
}

void PreCompPass_DestroyDecodeContext(VideoDecodeContextPtr ctx) { FFmpeg_DestroyDecodeContext(ctx); }
