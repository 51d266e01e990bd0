// The AVX build of the 32-bit segment kernel: the built-in form's source in the VEX
// encoding (128-bit operations only).
#include "xserver/fb/kpzkernels.h"
#include "xserver/fb/kpzseg.h"

void kpzPolySegment32avx1(DrawablePtr pDrawable, GCPtr pGC, int nseg, xSegment* pseg) {
    kpzseg::polySegment<uint32_t, -1>(pDrawable, pGC, nseg, pseg);
}
