#include "engine/xstart/xstart.h"

#include "engine/engine_display.h"

void xstartInstall() {
    EngineDisplayOps& ops = engineDisplayOps;
    ops.windowResized = xstartWindowResized;
    ops.windowLostFocus = xstartWindowLostFocus;
    ops.windowMinimized = xstartWindowMinimized;
    ops.screenChanged = xstartScreenChanged;
    ops.moveResizeDone = xstartMoveResizeDone;
    ops.windowDestroyed = xstartWindowDestroyed;
    xstartInstallServer();
}
