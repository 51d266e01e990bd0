#include "media/av1_decoder.h"

#include <dav1d/version.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "foundation/log.h"
#include "media/tight_record.h"

const vc_decode_funcs dav1d_decode_funcs = {Dav1d::Create, Dav1d::Decode, Dav1d::Destroy, nullptr};

namespace {

// Each round of the send loop hands out one picture or the rest of an earlier unit,
// and a unit without a shown frame keeps dav1d answering "try again": both loops
// give up after this many rounds.
constexpr int kMaxRounds = 16;

// Takes the next picture out of dav1d into the state, replacing the one it held.
// 0, the "try again" answer, or another error.
int takePicture(Dav1d* s, bool* have) {
    Dav1dPicture next{};
    int r = dav1d_get_picture(s->ctx, &next);
    if (r == 0) {
        dav1d_picture_unref(&s->pic);
        s->pic = next;  // the reference moves to the state
        *have = true;
    }
    return r;
}

// Sends the current input.  While dav1d still holds an undelivered picture, or the
// tail of an earlier unit, it refuses new data with "try again": take a picture out,
// which also consumes that tail, and send again.
bool sendInput(Dav1d* s, bool* have) {
    for (int round = 0; round < kMaxRounds; round++) {
        int r = dav1d_send_data(s->ctx, &s->dat);
        if (r == 0) return s->dat.sz == 0;
        if (r != DAV1D_ERR(EAGAIN)) {
            VideoLogWrite(KPZ_LOG_ERROR, "DA: Failed to send data (err: %d)", r);
            return false;
        }
        r = takePicture(s, have);
        if (r < 0 && r != DAV1D_ERR(EAGAIN)) {
            VideoLogWrite(KPZ_LOG_ERROR, "DA: Failed to get picture (err: %d)", r);
            return false;
        }
    }
    VideoLogWrite(KPZ_LOG_ERROR, "DA: Failed to send data (err: %d)", DAV1D_ERR(EAGAIN));
    return false;
}

// The picture of the unit just sent.  A picture taken out while sending stands in
// when dav1d has none after the unit.
bool getPicture(Dav1d* s, bool* have) {
    int r = DAV1D_ERR(EAGAIN);
    for (int round = 0; round < kMaxRounds; round++) {
        r = takePicture(s, have);
        if (r == 0) return true;
        if (r != DAV1D_ERR(EAGAIN)) break;
        if (*have) return true;
    }
    VideoLogWrite(KPZ_LOG_ERROR, "DA: Failed to get picture (err: %d)", r);
    return false;
}

// dav1d's own messages go to the video log at debug level, not to standard error.
void logFromDav1d(void* cookie, const char* fmt, va_list ap) {
    (void)cookie;
    char text[256];
    vsnprintf(text, sizeof text, fmt, ap);
    size_t n = strlen(text);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) text[--n] = '\0';
    VideoLogWrite(KPZ_LOG_DEBUG, "DA: %s", text);
}

}  // namespace

Dav1d::~Dav1d() {
    dav1d_data_unref(&dat);
    dav1d_picture_unref(&pic);
    if (ctx) dav1d_close(&ctx);
    if (tj) tjDestroy(tj);
}

void* Dav1d::Create(uint8_t codec_type, uint16_t width, uint16_t height, SubSamp subsamp) {
    (void)codec_type;
    Dav1d* s = new (std::nothrow) Dav1d();
    if (!s) return nullptr;
    static std::once_flag versionLogged;
    std::call_once(versionLogged, [] {
        VideoLogWrite(KPZ_LOG_DEBUG, "DA: Version %u.%u.%u", static_cast<unsigned>(DAV1D_API_VERSION_MAJOR),
                      static_cast<unsigned>(DAV1D_API_VERSION_MINOR), static_cast<unsigned>(DAV1D_API_VERSION_PATCH));
    });
    dav1d_default_settings(&s->cfg);
    // With the automatic frame delay a unit's picture may come out only after later
    // units have been sent; one unit in, one picture out needs a delay of 1.
    s->cfg.max_frame_delay = 1;
    s->cfg.logger.callback = logFromDav1d;
    s->cfg.frame_size_limit = tightMaxPixels;  // larger frames are refused before allocation
    if (video_opts[VIDEO_OPTION_THREADS] > 0) s->cfg.n_threads = video_opts[VIDEO_OPTION_THREADS];
    int r = dav1d_open(&s->ctx, &s->cfg);
    if (r < 0) {
        VideoLogWrite(KPZ_LOG_ERROR, "DA: Failed to open decoder (err: %d)", r);
        delete s;
        return nullptr;
    }
    s->tj = tjInitDecompress();
    if (!s->tj) {
        VideoLogWrite(KPZ_LOG_ERROR, "DA: Failed to initialize turbo jpeg");
        delete s;
        return nullptr;
    }
    s->width = width;
    s->height = height;
    s->subsamp = subsamp;
    return s;
}

bool Dav1d::Decode(VideoDecodeContextPtr vctx, const uint8_t* data, uint32_t len, VideoDecodeFramePtr frame,
                   uint32_t flags) {
    Dav1d* s = vctx ? static_cast<Dav1d*>(vctx->handle) : nullptr;
    if (!s || !s->ctx || !data || !frame) return false;

    dav1d_data_unref(&s->dat);
    uint8_t* copy = len ? dav1d_data_create(&s->dat, len) : nullptr;
    if (!copy) {
        VideoLogWrite(KPZ_LOG_ERROR, "DA: Failed to create data buffer (len: %u, err: %d)", len,
                      len ? DAV1D_ERR(ENOMEM) : DAV1D_ERR(EINVAL));
        return false;
    }
    memcpy(copy, data, len);

    dav1d_picture_unref(&s->pic);
    bool have = false;
    if (!sendInput(s, &have) || !getPicture(s, &have)) return false;

    const Dav1dPicture& pic = s->pic;
    if (pic.p.bpc != 8) {
        VideoLogWrite(KPZ_LOG_ERROR, "DA: Unsupported bit depth %d", pic.p.bpc);
        return false;
    }
    if (static_cast<unsigned>(pic.p.layout) > DAV1D_PIXEL_LAYOUT_I444) {
        VideoLogWrite(KPZ_LOG_ERROR, "DA: Unknown turbo jpeg subsampling");
        return false;
    }
    // I400, I420, I422, I444 are 0..3; TurboJPEG's grey, 4:2:0, 4:2:2, 4:4:4 are 3..0.
    const int tjsamp = 3 - static_cast<int>(pic.p.layout);

    struct Convert {
        Dav1d* s;
        int tjsamp;
        static bool run(void* arg, uint8_t* dst, int pitch, int w, int h) {
            const Convert* c = static_cast<const Convert*>(arg);
            const Dav1dPicture& p = c->s->pic;
            const unsigned char* planes[3] = {static_cast<const unsigned char*>(p.data[0]),
                                              static_cast<const unsigned char*>(p.data[1]),
                                              static_cast<const unsigned char*>(p.data[2])};
            int strides[3] = {static_cast<int>(p.stride[0]), static_cast<int>(p.stride[1]),
                              static_cast<int>(p.stride[1])};
            if (tjDecodeYUVPlanes(c->s->tj, planes, strides, c->tjsamp, dst, w, pitch, h, TJPF_BGRA, 0) == 0) return true;
            VideoLogWrite(KPZ_LOG_ERROR, "DA: tjDecodeYUVPlanes() failed: %s", tjGetErrorStr2(c->s->tj));
            return false;
        }
    } convert{s, tjsamp};
    return VideoWriteFrame(frame, flags, s->width, s->height, pic.p.w, pic.p.h, "DA", Convert::run, &convert);
}

void Dav1d::Destroy(VideoDecodeContextPtr ctx) {
    if (!ctx || !ctx->handle) return;
    delete static_cast<Dav1d*>(ctx->handle);
    ctx->handle = nullptr;
}
