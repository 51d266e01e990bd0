// The device layer's window hooks over the screen's window procedures, and the
// cursor recolouring.  The hooks pass every call through to the procedure they
// wrap; the top-level window behaviour is added on top of these wrappers.
#include "ddx/screen.h"

#include <type_traits>

#include "xserver/include/cursorstr.h"
#include "xserver/include/windowstr.h"

linuxScreenRec linuxScreen = {};
CursorPtr CurrentCursor = nullptr;
int cursor_grabbed = 0;

namespace {

// Runs the procedure saved in `saved` in the screen's slot `slot`: puts it back, calls
// it, keeps whatever is installed afterwards as the new saved procedure, and puts
// `self` back in the slot.
template <typename Proc, typename... Args>
auto passThrough(Proc ScreenRec::*slot, Proc linuxScreenRec::*saved, Proc self, ScreenPtr pScreen, Args... args) {
    pScreen->*slot = linuxScreen.*saved;
    using Result = decltype((pScreen->*slot)(args...));
    if constexpr (std::is_void_v<Result>) {
        if (pScreen->*slot) (pScreen->*slot)(args...);
        linuxScreen.*saved = pScreen->*slot;
        pScreen->*slot = self;
    } else {
        const Result result = pScreen->*slot ? (pScreen->*slot)(args...) : Result(TRUE);
        linuxScreen.*saved = pScreen->*slot;
        pScreen->*slot = self;
        return result;
    }
}

}  // namespace

Bool linuxCreateWindow(WindowPtr pWin) {
    return passThrough(&ScreenRec::CreateWindow, &linuxScreenRec::CreateWindow, &linuxCreateWindow,
                       pWin->drawable.pScreen, pWin);
}

Bool linuxMapWindow(WindowPtr pWin) {
    return passThrough(&ScreenRec::RealizeWindow, &linuxScreenRec::RealizeWindow, &linuxMapWindow,
                       pWin->drawable.pScreen, pWin);
}

Bool linuxUnmapWindow(WindowPtr pWin) {
    return passThrough(&ScreenRec::UnrealizeWindow, &linuxScreenRec::UnrealizeWindow, &linuxUnmapWindow,
                       pWin->drawable.pScreen, pWin);
}

Bool linuxDestroyWindow(WindowPtr pWin) {
    return passThrough(&ScreenRec::DestroyWindow, &linuxScreenRec::DestroyWindow, &linuxDestroyWindow,
                       pWin->drawable.pScreen, pWin);
}

Bool linuxPositionWindow(WindowPtr pWin, int x, int y) {
    return passThrough(&ScreenRec::PositionWindow, &linuxScreenRec::PositionWindow, &linuxPositionWindow,
                       pWin->drawable.pScreen, pWin, x, y);
}

void linuxMoveResizeWindow(WindowPtr pWin, int x, int y, unsigned int w, unsigned int h, WindowPtr pSib) {
    passThrough(&ScreenRec::ResizeWindow, &linuxScreenRec::ResizeWindow, &linuxMoveResizeWindow,
                pWin->drawable.pScreen, pWin, x, y, w, h, pSib);
}

void linuxReparentWindow(WindowPtr pWin, WindowPtr pPriorParent) {
    passThrough(&ScreenRec::ReparentWindow, &linuxScreenRec::ReparentWindow, &linuxReparentWindow,
                pWin->drawable.pScreen, pWin, pPriorParent);
}

void linuxRestackWindow(WindowPtr pWin, WindowPtr pOldNextSib) {
    passThrough(&ScreenRec::RestackWindow, &linuxScreenRec::RestackWindow, &linuxRestackWindow,
                pWin->drawable.pScreen, pWin, pOldNextSib);
}

void iPadRecolorCursor(DeviceIntPtr, ScreenPtr, CursorPtr cursor, Bool) {
    if (!cursor || cursor != CurrentCursor || cursor_grabbed) return;
    CurrentCursor = nullptr;
    const DdxHooks* ddx = ddxHooks();
    if (ddx && ddx->WindowsRestructured) ddx->WindowsRestructured();
}
