// The record of calls into the device layer.
#include "xserver/include/ddx_hooks.h"

namespace {
const DdxHooks* installed = nullptr;
}

void ddxInstallHooks(const DdxHooks* hooks) { installed = hooks; }
const DdxHooks* ddxHooks(void) { return installed; }

int fUseWindowLevel = 0;
