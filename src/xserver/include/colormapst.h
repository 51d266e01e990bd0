// The leading fields of the colormap record: what the window tree reads of a
// colormap (its visual and screen).  The colormap layer completes the record after
// these fields.
#pragma once

#include "xserver/include/scrnintstr.h"

typedef struct _ColormapRec {
    VisualPtr pVisual;
    int16_t c_class;
    XID mid;
    ScreenPtr pScreen;
} ColormapRec;
