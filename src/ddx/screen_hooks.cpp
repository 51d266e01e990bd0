// The cursor recolouring of the device screen.  The window procedure wrappers are
// the top-level window hooks (window_hooks.cpp).
#include "ddx/screen.h"

#include "ddx/handlers/cursors.h"

#include "xserver/include/cursorstr.h"
#include "xserver/include/windowstr.h"

linuxScreenRec linuxScreen = {};
CursorPtr CurrentCursor = nullptr;
int cursor_grabbed = 0;

void iPadRecolorCursor(DeviceIntPtr, ScreenPtr, CursorPtr cursor, Bool) {
    if (!cursor || cursor != CurrentCursor || cursor_grabbed) return;
    cursorForgetShown();
    const DdxHooks* ddx = ddxHooks();
    if (ddx && ddx->WindowsRestructured) ddx->WindowsRestructured();
}
