// The drawables, GCs and core drawing requests (opcodes 1 to 5, 10 to 17, 22, 23 and
// 75) through the real handler table over the device screen (a small frame buffer).
// After each batch the root, the screen and the frame buffer must agree on the
// size, and the screen pixmap must lie over the frame buffer.  Root frame buffers
// get at most 8 MiB (a larger one takes the failed-allocation path), so that the
// repaint after each batch stays quick.
//   Input: Plova packets (opcode, length byte, 255 = a 32-bit length follows,
//   payload); the opcode byte picks an entry of the list below by its remainder.
// fuzz-libs: qor_ddx qor_engine_x qor_test_xscreen
#include "ddx/handlers/drawables.h"
#include "ddx/screen.h"
#include "plova_harness.h"
#include "xserver/include/windowstr.h"

namespace {

void checkScreen() {
    ScreenPtr s = screenInfo.screens[0];
    if (!s || !s->root) abort();
    PixmapPtr p = s->GetScreenPixmap(s);
    if (!p || p->devPrivate != iPadScreen.pfbMemory) abort();
    if (s->width != iPadScreen.width || s->height != iPadScreen.height) abort();
    if (s->root->drawable.width != s->width || s->root->drawable.height != s->height) abort();
    if (uint64_t(p->devKind) * uint64_t(p->drawable.height) > iPadScreen.sizeInBytes) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool sized = (iPadScreen.width = 64, iPadScreen.height = 48, plovaSetFrameBufferAlloc(plovafuzz::cappedFrame), true);
    (void)sized;
    static plovafuzz::Harness harness({1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15, 16, 17, 22, 23, 75}, {},
                                      linuxScreenInit);
    harness.afterBatch = checkScreen;
    harness.run(data, size);
    return 0;
}
