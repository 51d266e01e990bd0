// The PolyArc operation of a framebuffer GC.  Wide arcs (any line width but 0) go to
// the machine-independent wide-arc code; thin arcs are drawn below.
#include "xserver/fb/fb.h"
#include "xserver/mi/miarc.h"

void fbPolyArc(DrawablePtr pDrawable, GCPtr pGC, int narcs, xArc* parcs) {
    if (pGC->lineWidth != 0) {
        miWideArc(pDrawable, pGC, narcs, parcs);
        return;
    }
    // Thin arcs: not drawn yet.
}
