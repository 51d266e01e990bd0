// The drawable record, the common head of windows and pixmaps.
#pragma once

#include "xserver/include/misc.h"

typedef struct _Screen* ScreenPtr;

typedef struct _Drawable {
    unsigned char type;  // DRAWABLE_WINDOW, DRAWABLE_PIXMAP or UNDRAWABLE_WINDOW
    unsigned char c_class;
    unsigned char depth;
    unsigned char bitsPerPixel;
    XID id;
    int16_t x;
    int16_t y;
    uint16_t width;
    uint16_t height;
    ScreenPtr pScreen;
    unsigned long serialNumber;
} DrawableRec, *DrawablePtr;
