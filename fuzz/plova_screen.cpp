// The server's visual list (opcode 101) and the reset of the whole server (18), with
// the root, a GC, colormaps, GetImage and CopyArea (1, 3, 61, 21, 22) that use the
// visuals, through the real handler table over the device screen (a small frame
// buffer; a root the input names is capped like the other targets' roots, so that one
// input is not a fill of a gigabyte).  After each batch every id a depth lists must
// name a visual of that depth, every visual's depth must be an allowed depth, and the
// root visual must name a visual of the root's depth.
//   Input: Plova packets (opcode, length byte, 255 = a 32-bit length follows,
//   payload); the opcode byte picks an entry of the list below by its remainder.
//   101's payload is a list of 48-byte visual records.
// fuzz-libs: qor_ddx qor_engine_x qor_test_xscreen
#include "ddx/handlers/drawables.h"
#include "ddx/screen.h"
#include "plova_harness.h"

namespace {

bool depthAllowed(ScreenPtr s, int depth) {
    for (int i = 0; i < s->numDepths; i++)
        if (s->allowedDepths[i].depth == depth) return true;
    return false;
}

void checkVisuals() {
    ScreenPtr s = screenInfo.screens[0];
    if (!s || s->numVisuals < 0) abort();
    for (int i = 0; i < s->numVisuals; i++)
        if (!depthAllowed(s, s->visuals[i].nplanes)) abort();
    for (int i = 0; i < s->numDepths; i++) {
        const DepthRec& d = s->allowedDepths[i];
        if (d.numVids < 0 || (d.numVids && !d.vids)) abort();
        for (int k = 0; k < d.numVids; k++) {
            bool named = false;
            for (int j = 0; j < s->numVisuals && !named; j++)
                named = s->visuals[j].vid == d.vids[k] && s->visuals[j].nplanes == d.depth;
            if (!named) abort();
        }
    }
    bool rootNamed = false;
    for (int j = 0; j < s->numVisuals && !rootNamed; j++)
        rootNamed = s->visuals[j].vid == s->rootVisual && s->visuals[j].nplanes == s->rootDepth;
    if (!rootNamed) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool sized = (iPadScreen.width = 64, iPadScreen.height = 48, plovaSetFrameBufferAlloc(plovafuzz::cappedFrame), true);
    (void)sized;
    static plovafuzz::Harness harness({101, 18, 1, 3, 61, 21, 22}, {14}, linuxScreenInit);
    harness.afterBatch = checkVisuals;
    harness.run(data, size);
    return 0;
}
