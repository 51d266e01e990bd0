// The sprite record: what the server keeps of the pointer's position in the window
// tree.  The trace is the path of windows under the last pointer position, the root
// first; the device layer makes it with room for 32 entries when it sets up the
// sprite, and the point-to-window walk grows it.  Engine thread only.
#pragma once

#include "xserver/include/scrnintstr.h"

typedef struct _Sprite {
    struct _Window** spriteTrace;  // malloc'd, spriteTraceSize entries
    int spriteTraceSize;           // capacity
    int spriteTraceGood;           // valid entries (entry 0 is the root)
} SpriteRec;
