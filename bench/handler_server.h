// The embedded server as the handler benchmarks drive it: the device screen's hooks,
// qorc's handler table and one server generation whose root is width x height.
// `hooks` carries any hooks a benchmark needs beyond the screen's and the client
// close (the engine fonts of the text benchmark, say).
#pragma once

#include "ddx/ddx_install.h"
#include "ddx/handlers/client.h"
#include "ddx/handlers/plova_vector.h"
#include "ddx/screen.h"
#include "engine/engine_display.h"
#include "engine/plova_handlers.h"
#include "engine/xstart/xstart.h"
#include "xserver/include/ddx_hooks.h"
#include "xserver/include/resource.h"

inline void startHandlerServer(int width, int height, DdxHooks hooks = {}) {
    static DdxHooks installed;
    installed = hooks;
    installed.linuxScreenInit = linuxScreenInit;
    installed.CloseDownClient = CloseDownClient;
    ddxInstallHooks(&installed);
    plovaInstallHandlerLayer(&ddxHandlerLayer());
    xstartInstallServer();
    ddxInstallSessionEntries();
    LimitClients = 256;
    iPadScreen.width = width;
    iPadScreen.height = height;
    engineDisplayOps.serverInit();
    engineDisplayOps.serverFinish();
}
