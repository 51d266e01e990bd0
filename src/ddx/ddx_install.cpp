#include "ddx/ddx_install.h"

#include "ddx/handlers/client.h"
#include "ddx/handlers/plova_vector.h"
#include "ddx/screen.h"
#include "ddx/window_hooks.h"
#include "engine/plova_handlers.h"
#include "xserver/include/ddx_hooks.h"

namespace {

// The hooks live as long as the process: the core keeps them by pointer.
DdxHooks hooks{};

}  // namespace

void ddxInstall() {
    plovaInstallHandlerLayer(&ddxHandlerLayer());
    hooks.CloseDownClient = CloseDownClient;
    hooks.linuxScreenInit = linuxScreenInit;
    hooks.beNiceToDocks = beNiceToDocks;
    hooks.linuxSetFocus = linuxSetFocus;
    ddxInstallHooks(&hooks);
}
