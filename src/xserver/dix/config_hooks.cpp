// The record of configuration questions the core asks the engine.
#include "xserver/include/config_hooks.h"

namespace {
const XserverConfigHooks* installed = nullptr;
}

void xserverInstallConfigHooks(const XserverConfigHooks* hooks) { installed = hooks; }
const XserverConfigHooks* xserverConfigHooks(void) { return installed; }

int xserverImplicitRedirectMode(void) {
    if (installed && installed->implicitRedirectMode) return installed->implicitRedirectMode();
    return 2;
}
