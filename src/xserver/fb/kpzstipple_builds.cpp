// Which vector build of a stipple family runs.  No SSE4.1, AVX or AVX2 builds of the
// stipple fills are linked yet: every family runs its built-in form (32 bits per
// pixel) or the generic path (8 bits per pixel).
#include "xserver/fb/kpzstipple.h"

KpzStippleProc kpzStippleBuild(KpzStippleFamily) { return nullptr; }
