/*
 * Points ten window-event entries of the shared engineDisplayOps table at their xstart handlers,
 * then hands over to xstartInstallServer and compositeConfigInstall for the rest; the handlers are
 * only stored here, not called.
 */
#include "engine/xstart/xstart.h"

#include "engine/engine_display.h"
#include "engine/xstart/composite_config.h"

void xstartInstall() {
    EngineDisplayOps& ops = engineDisplayOps;
    ops.windowResized = xstartWindowResized;
    ops.windowLostFocus = xstartWindowLostFocus;
    ops.windowMinimized = xstartWindowMinimized;
    ops.screenChanged = xstartScreenChanged;
    ops.moveResizeDone = xstartMoveResizeDone;
    ops.windowDestroyed = xstartWindowDestroyed;
    ops.windowMoved = xstartWindowMoved;
    ops.windowGotFocus = xstartWindowGotFocus;
    ops.windowClicked = xstartWindowClicked;
    ops.windowRestored = xstartWindowRestored;
    xstartInstallServer();
    compositeConfigInstall();
}
