// The start-up wiring of qorcx: its engine parts fill the engine's seams (the display
// operations on the host display, the engine variant, the session calls), then the
// GUI's common part (the main window, the dialogs' windows, the toolbar: the session's
// windows are the host display's own) and the dialogs.  Called once, before the
// process entry runs the client; the wiring test calls it too.
#pragma once

#include "dialogs/dialogs_install.h"
#include "gui/gui_install.h"
#include "gui/title_macros.h"
#include "proxy/engine/qorx_install.h"

inline void qorcxInstallLayers() {
    qorx::qorxEngineInstall();
    guiProxyBuild = 1;
    guiInstallCommon();
    dialogsInstall();
}
