/*
 * Ties a video decoder to an X window: one request attaches a decode context to the window record,
 * another feeds it encoded data and paints the result, a third frees it. The window's pVideoCtx is
 * the state the three handlers share, so a frame or a destroy that finds none there ends in
 * BadDrawable. Payload and ids are checked before a context is created, used or freed.
 */
#include "ddx/handlers/video_audio.h"

#include <cstdlib>

#include "ddx/handlers/client.h"
#include "engine/plova_request.h"
#include "media/video_decode.h"
#include "xserver/include/dix.h"
#include "xserver/include/dixstruct.h"
#include "xserver/include/gcstruct.h"
#include "xserver/include/windowstr.h"

namespace {

constexpr int kZPixmap = 2;

}  // namespace

PLOVA_HANDLER(plCreateVideoContext) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, VideoEnvelope::createSize, &in)) return rc;
    PlovaVideoCreate m;
    if (!plovaDecodeVideoCreate(in, &m)) return BadLength;
    WindowPtr pWin = nullptr;
    if (int rc = dixLookupWindow(&pWin, m.window, serverClient, DixUnknownAccess)) return rc;
    VideoDecodeContextPtr ctx = VideoCreateDecodeContext(m.codec, m.width, m.height, SubSamp(m.subsamp));
    if (!ctx) return BadAlloc;
    // The replacement already exists here, so a failed creation returns BadAlloc with the window's
    // earlier context still attached.
    if (pWin->pVideoCtx) VideoDestroyDecodeContext(pWin->pVideoCtx);
    pWin->pVideoCtx = ctx;
    return Success;
}

PLOVA_HANDLER(plDestroyVideoContext) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, VideoEnvelope::destroySize, &in)) return rc;
    uint32_t id = 0;
    if (!plovaDecodeVideoDestroy(in, &id)) return BadLength;
    WindowPtr pWin = nullptr;
    if (int rc = dixLookupWindow(&pWin, id, serverClient, DixUnknownAccess)) return rc;
    if (!pWin->pVideoCtx) return BadDrawable;
    VideoDestroyDecodeContext(pWin->pVideoCtx);
    // Later requests test this pointer, so a stale value would be decoded with or freed a second
    // time.
    pWin->pVideoCtx = nullptr;
    return Success;
}

PLOVA_HANDLER(plVideoFrame) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, VideoEnvelope::frameSize, &in)) return rc;
    PlovaVideoFrame m;
    if (!plovaDecodeVideoFrame(in, &m)) return BadLength;
    ClientPtr client = nullptr;
    if (int rc = plovaClient(m.window, &client)) return rc;
    DrawablePtr pDraw = nullptr;
    GCPtr pGC = nullptr;
    if (int rc = dixLookupDrawable(&pDraw, m.window, client, M_ANY, DixUnknownAccess)) return rc;
    if (int rc = dixLookupGC(&pGC, m.gc, client, DixUseAccess)) return rc;
    if (pGC->depth != pDraw->depth || pGC->pScreen != pDraw->pScreen) return BadMatch;
    // Differing serial numbers mean the GC was last validated for another drawable or clip state;
    // its ops may be used only after revalidation.
    if (pGC->serialNumber != pDraw->serialNumber) ValidateGC(pDraw, pGC);
    // The M_ANY lookup also accepts pixmaps, which have no WindowRec behind them, so this must
    // precede the cast.
    if (pDraw->type != DRAWABLE_WINDOW) return BadWindow;
    auto* pWin = reinterpret_cast<WindowPtr>(pDraw);
    if (!pWin->pVideoCtx) return BadDrawable;

    VideoDecodeFrameRec frame{};
    switch (VideoDecodeFrame(pWin->pVideoCtx, m.data.data(), uint32_t(m.data.remaining()), &frame, 0)) {
        case VDEC_SUCCESS: break;
        case VDEC_ERROR_FATAL: return 18;
        default: return BadImplementation;
    }
    // A pass-through frame is the context's whole picture and carries no size of its
    // own: it is drawn at the context's size, when it holds that many pixels.
    int width = frame.width, height = frame.height;
    if (width == 0 && height == 0) {
        width = pWin->pVideoCtx->width;
        height = pWin->pVideoCtx->height;
        // A 640 by 480 context needs 1228800 bytes; with fewer, the size returns to zero, drawing
        // is skipped and the request still succeeds. The 64-bit product cannot wrap as an int one
        // could.
        if (frame.rgbbufsize < 4ull * uint64_t(width) * uint64_t(height)) width = height = 0;
    }
    if (width > 0 && height > 0)
        pGC->ops->PutImage(pDraw, pGC, pDraw->depth, 0, 0, width, height, 0, kZPixmap,
                           reinterpret_cast<char*>(frame.rgbbuf));
    free(frame.rgbbuf);
    return Success;
}
