// Calls from the X server core into the device layer, which sits above it and so
// cannot be linked to directly.  One record of function pointers, all null until the
// device layer's installer fills it at start-up; a null entry does what a headless
// run needs (documented per entry).  Tests install recording doubles.
#pragma once

#include "xserver/include/misc.h"

struct DdxHooks {
    // The font resource's delete function: drops one reference of the font record
    // and releases it when none is left; returns 0.  Null: nothing is done (no font
    // record exists without the device layer).
    int (*CloseFont)(void* font, XID fontId);
    // A change of the window tree may have moved another window under the pointer:
    // re-find the window under the last pointer position and show its cursor.  Null:
    // nothing is done (no pointer without the device layer).
    void (*WindowsRestructured)(void);
};

// The installed record (kept by pointer; null removes it) and the one in force.
void ddxInstallHooks(const DdxHooks* hooks);
const DdxHooks* ddxHooks(void);
