// Images, video frames and audio packets (opcodes 20, 21, 25, 123, 124, 125 and 129)
// through the real handler table over the device screen, with CreateDrawable (1) and
// CreateGC (3) to make their targets: tight payloads decoded, cached and drawn, the
// cache's positions, image reads answered (each checked as a client request by the
// harness), video contexts made on windows and frames decoded into them (software
// decoders), audio packets without a sound server.  Root frame buffers get at most
// 8 MiB; the image cache starts empty for each input.  Every raster the handlers
// make is under the pixel budget (a one-colour image of any size is filled without
// one), so the fuzzer runs within -rss_limit_mb=2048.
//   Input: Plova packets (opcode, length byte, 255 = a 32-bit length follows,
//   payload); the opcode byte picks an entry of the list below by its remainder.
// fuzz-libs: qor_ddx qor_engine_x qor_test_xscreen
extern "C" {
#include <libavutil/log.h>
}

#include "ddx/handlers/drawables.h"
#include "ddx/screen.h"
#include "foundation/cpu_support.h"
#include "foundation/image_cache.h"
#include "media/tight_kernels.h"
#include "media/video_codec.h"
#include "media/video_decode.h"
#include "plova_harness.h"
#include "xserver/include/windowstr.h"

namespace {

// Decode contexts live in their windows; those left at the end of an input are
// released before the windows go.
void releaseContexts(WindowPtr w) {
    for (; w; w = w->nextSib) {
        if (w->pVideoCtx) {
            VideoDestroyDecodeContext(w->pVideoCtx);
            w->pVideoCtx = nullptr;
        }
        releaseContexts(w->firstChild);
    }
}

void beforeReset() {
    if (screenInfo.numScreens > 0 && screenInfo.screens[0]) releaseContexts(screenInfo.screens[0]->root);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    av_log_set_level(AV_LOG_QUIET);
    VideoCodecSetOption(VIDEO_OPTION_HARDWARE_TYPE, VIDEO_HWTYPE_NOHW);
    VideoInitDecodeSupport(nullptr, 0);
    tightInit(cpuSupport());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool sized = (iPadScreen.width = 64, iPadScreen.height = 48, plovaSetFrameBufferAlloc(plovafuzz::cappedFrame), true);
    (void)sized;
    static plovafuzz::Harness harness({1, 3, 20, 21, 25, 123, 124, 125, 129}, {14}, linuxScreenInit);
    harness.beforeReset = beforeReset;
    InitializeClientImageCache(0, 0);
    InitializeClientImageCache(16, 4);
    harness.run(data, size);
    // Emptied again, so that what the input cached does not outlive it.
    InitializeClientImageCache(0, 0);
    return 0;
}
