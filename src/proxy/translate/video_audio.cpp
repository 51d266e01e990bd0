// Video streams into host windows, the session's audio and the echo answer.
#include "proxy/translate/video_audio.h"

#include <libyuv/planar_functions.h>

#include <cstdint>
#include <cstdlib>

#include "engine/plova_payload.h"
#include "engine/plova_request.h"
#include "engine/session_handlers.h"
#include "media/video_decode.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/shadow_tree.h"
#include "proxy/display/xio_connection.h"
#include "proxy/translate/frame.h"
#include "proxy/translate/images.h"
#include "proxy/translate/translate_slots.h"

namespace qorx {

namespace {

using Envelope = ProxyVideoEnvelope;

// The decoder's order itself: blue, green, red, spare.
constexpr uint32_t kDecoderLayout = 3;
constexpr int kVideoFatal = 18;

// One pixel's source byte for each output byte, repeated for the four pixels of a
// 16-byte vector.
struct Shuffler {
    uint8_t mask[16];
};
constexpr Shuffler shufflerOf(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    Shuffler s{};
    for (uint8_t p = 0; p < 4; p++) {
        s.mask[4 * p] = static_cast<uint8_t>(4 * p + b0);
        s.mask[4 * p + 1] = static_cast<uint8_t>(4 * p + b1);
        s.mask[4 * p + 2] = static_cast<uint8_t>(4 * p + b2);
        s.mask[4 * p + 3] = static_cast<uint8_t>(4 * p + b3);
    }
    return s;
}
// Layout 2 (red, green, blue, spare): first and third byte exchanged.
constexpr Shuffler kToRGBX = shufflerOf(2, 1, 0, 3);
// Layout 4 (spare, red, green, blue): all four bytes reversed.
constexpr Shuffler kToXRGB = shufflerOf(3, 2, 1, 0);
// Layout 5 (spare, blue, green, red).
constexpr Shuffler kToXBGR = shufflerOf(3, 0, 1, 2);

// The shadow window of a video message's id: the drawable class first (9 when
// absent, the host root standing for the root adaptor in a window-manager mode),
// then the window type (3).
int videoWindow(uint32_t remote, ShadowWindow** win, uint32_t* host) {
    if (int rc = lookupDrawable(remote, host)) return rc;
    *win = static_cast<ShadowWindow*>(LookupResourceByType(RES_WINDOW, remote));
    return *win ? kOk : kBadWindow;
}

// The decoded frame on the host window, reordered unless the host takes the
// decoder's order.  The reorder works in the decoder's buffer, which is ours to
// free: a second buffer of the frame's size is fresh memory for every frame (the
// allocator maps a block that large anew each time), and faulting its pages in
// costs more than decoding.  The buffer is freed here.
int putFrame(VideoDecodeFrameRec* frame, const ShadowWindow* win, uint32_t host, uint32_t gc) {
    const uint32_t layout = gpXio ? gpXio->pixel_layout : 0;
    const uint64_t bytes = 4ull * frame->width * frame->height;
    // A frame whose buffer does not hold its picture is refused, as is a host whose
    // pixels are not one of the four byte orders.
    int rc = kBadAlloc;
    if (frame->rgbbuf && bytes != 0 && frame->rgbbufsize >= bytes &&
        (layout == kDecoderLayout || reorderVideoPixels(frame->rgbbuf, frame->rgbbuf, frame->width, frame->height,
                                                        layout)))
        rc = putImageToHost(frame->rgbbuf, host, gc, 0, 0, frame->width, frame->height, 24, win->drawable.depth);
    free(frame->rgbbuf);
    frame->rgbbuf = nullptr;
    return rc;
}

}  // namespace

const uint8_t* videoShuffler(uint32_t layout) {
    switch (layout) {
        case 2: return kToRGBX.mask;
        case 4: return kToXRGB.mask;
        case 5: return kToXBGR.mask;
        default: return nullptr;
    }
}

bool reorderVideoPixels(const uint8_t* src, uint8_t* dst, int width, int height, uint32_t layout) {
    const uint8_t* shuffler = videoShuffler(layout);
    if (!shuffler || width <= 0 || height <= 0 || width > INT32_MAX / 4) return false;
    return libyuv::ARGBShuffle(src, 4 * width, dst, 4 * width, shuffler, width, height) == 0;
}

void freeWindowVideo(ShadowWindow* win) {
    if (!win->videoCtx) return;
    VideoDestroyDecodeContext(win->videoCtx);
    win->videoCtx = nullptr;
}

int plCreateVideoContext(PioPtr, const uint8_t* data, uint32_t size, uint64_t, uint64_t) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, Envelope::createSize, &in)) return rc;
    PlovaVideoCreate m;
    if (!plovaDecodeVideoCreate<Envelope>(in, &m)) return kBadLength;
    ShadowWindow* win = nullptr;
    uint32_t host = 0;
    if (int rc = videoWindow(m.window, &win, &host)) return rc;
    VideoDecodeContextPtr ctx = VideoCreateDecodeContext(m.codec, m.width, m.height, SubSamp(m.subsamp));
    if (!ctx) return kBadAlloc;
    // A second context for the same window replaces the first, which would
    // otherwise be lost with its decoder.
    freeWindowVideo(win);
    win->videoCtx = ctx;
    return kOk;
}

int plDestroyVideoContext(PioPtr, const uint8_t* data, uint32_t size, uint64_t, uint64_t) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, Envelope::destroySize, &in)) return rc;
    uint32_t id = 0;
    if (!plovaDecodeVideoDestroy<Envelope>(in, &id)) return kBadLength;
    ShadowWindow* win = nullptr;
    uint32_t host = 0;
    if (int rc = videoWindow(id, &win, &host)) return rc;
    if (!win->videoCtx) return kBadDrawable;
    freeWindowVideo(win);
    return kOk;
}

int plVideoFrame(PioPtr, const uint8_t* data, uint32_t size, uint64_t, uint64_t) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, Envelope::frameSize, &in)) return rc;
    PlovaVideoFrame m;
    if (!plovaDecodeVideoFrame<Envelope>(in, &m)) return kBadLength;
    uint32_t host = 0, gc = 0;
    if (int rc = lookupDrawable(m.window, &host)) return rc;
    if (int rc = lookupGC(m.gc, &gc, false)) return rc;
    auto* win = static_cast<ShadowWindow*>(LookupResourceByType(RES_WINDOW, m.window));
    if (!win) return kBadWindow;
    if (!win->videoCtx) return kBadDrawable;

    VideoDecodeFrameRec frame{};
    switch (VideoDecodeFrame(win->videoCtx, m.data.data(), static_cast<uint32_t>(m.data.remaining()), &frame, 0)) {
        case VDEC_SUCCESS: break;
        case VDEC_ERROR_RETRY: free(frame.rgbbuf); return kBadImplementation;
        default: free(frame.rgbbuf); return kVideoFatal;
    }
    return putFrame(&frame, win, host, gc);
}

int plEcho(PioPtr pio, const uint8_t* data, uint32_t size, uint64_t, uint64_t) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 2, &in)) return rc;
    uint16_t value = 0;
    if (!in.u16(&value)) return kBadLength;
    const uint8_t answer[8] = {128, 86, 2, 0, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), 0, 0};
    (void)plovaSend(pio, answer, sizeof answer, true);
    return kOk;
}

void fillVideoAudioSlots(PlovaHandlerLayer& layer) {
    PLOVA_PROC* v = layer.plovaVector;
    v[122] = plEcho;
    v[123] = plCreateVideoContext;
    v[124] = plDestroyVideoContext;
    v[125] = plVideoFrame;
    v[129] = ::plProcessAudio;
}

}  // namespace qorx
