// The start-up wiring of qorc: each layer puts its entries into the records the
// layers below call through (the display operations, the X server core's hooks and
// the Plova handler table, the GUI's calls down into input and the device layer,
// the engine's calls up into the session window and the dialogs).  Called once,
// before the process entry runs the client; the wiring test calls it too.
#pragma once

#include "ddx/ddx_install.h"
#include "dialogs/dialogs_install.h"
#include "engine/xstart/xstart.h"
#include "gui/gui_install.h"
#include "input/input_install.h"

inline void qorcInstallLayers() {
    xstartInstall();
    ddxInstall();
    inputInstall();
    guiInstall();
    dialogsInstall();
}
