// The window record, as far as the object layer's first services need it: the
// drawable head and the optional record that holds the properties.  The window tree
// adds its fields to both.
#pragma once

#include "xserver/include/pixmapstr.h"
#include "xserver/include/propertyst.h"

typedef struct _WindowOpt {
    PropertyPtr userProps;  // newest first
} WindowOptRec, *WindowOptPtr;

typedef struct _Window {
    DrawableRec drawable;
    WindowOptPtr optional;  // null until a window needs one
} WindowRec, *WindowPtr;

// Gives the window its optional record when it has none; FALSE when out of memory.
Bool MakeWindowOptional(WindowPtr pWin);
