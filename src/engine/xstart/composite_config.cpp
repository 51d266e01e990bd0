// qorc's answer to the X server core's configuration questions: the implicit-redirect
// mode from the session configuration.  A published configuration record never
// changes, so the mode resolved from a record is kept here, beside a weak reference
// to that record, and resolved again once a new record is published.
#include "engine/xstart/composite_config.h"

#include "engine/cfg_lookup.h"
#include "engine/xconfig.h"
#include "xserver/include/config_hooks.h"

namespace {

std::weak_ptr<const XconfigSettings> resolvedFor;
int resolvedMode = 2;

const XserverConfigHooks hooks = {compositeImplicitRedirectMode};

}  // namespace

int compositeResolveRedirectMode(const XconfigSettings& settings, const cJSON* root) {
    if (settings.m_bLimitWindowExposures != 1) return settings.m_bLimitWindowExposures;
    // 1 asks for the mode that fits the window mode: every top-level window gets its
    // own image in multiple-window mode, and so it does in single-window mode unless
    // the configuration turns composite on itself.
    if (settings.m_bMultipleWindowMode) return 2;
    return CfgGetInt(root, "Composite", 0) == 0 ? 2 : 0;
}

int compositeImplicitRedirectMode(void) {
    XconfigRef current = XCONFIGget();
    if (resolvedFor.lock() != current) {
        XconfigTree root = XCONFIGroot();
        resolvedMode = compositeResolveRedirectMode(*current, root.get());
        resolvedFor = current;
    }
    return resolvedMode;
}

void compositeConfigInstall(void) { xserverInstallConfigHooks(&hooks); }
