#include "proxy/engine/profile.h"

#include <cstdlib>
#include <cstring>

#include "engine/cfg_lookup.h"
#include "engine/xconfig.h"
#include "proxy/display/host_profile.h"
#include "proxy/display/root_adaptor.h"
#include "proxy/display/scaling.h"

namespace qorx {

void reloadHostProfile() {
    const XconfigTree tree = XCONFIGroot();
    const cJSON* cfg = tree.get();
    const bool multipleWindowMode = XCONFIGget()->m_bMultipleWindowMode != 0;
    // Member by member: the record holds values of other sources too.
    HostProfile& p = hostProfile;
    p.glyphPreferCopyPlane = CfgGetInt(cfg, "GlyphPreferCopyPlane", 0) != 0;
    p.xineramaSingleWindowMode = !multipleWindowMode && CfgGetInt(cfg, "XineramaSingleWindowMode", 1) != 0;
    p.enableDragDrop = CfgGetInt(cfg, "EnableDragDrop", 1) != 0;
    p.allProps = CfgGetInt(cfg, "AllProps", 0) != 0;
    // The window requests' keys: position hints on unless the key says 0, host
    // redirection of top-levels as "LimitWindowExposures" (0, 1 or 2) and "Composite".
    p.wmHintsPosition = CfgGetInt(cfg, "WmHintsPosition", 1) != 0;
    p.compositeOff = CfgGetInt(cfg, "Composite", 0) != 0;
    p.limitWindowExposures = CfgGetInt(cfg, "LimitWindowExposures", 0);
    // The host's drag-and-drop protocol does not reach the windows of a Wayland
    // session's X server reliably: off there unless the configuration keeps it.
    const char* session = getenv("XDG_SESSION_TYPE");
    if (session && strcmp(session, "wayland") == 0 && CfgGetInt(cfg, "DisableDragDropOnWayland", 1) != 0)
        p.enableDragDrop = false;
    // The session window takes the configured scaling mode (nothing before the root).
    if (rootAdaptor.adaptorWindow) applyScalingMode(scalingModeFromConfig());
}

}  // namespace qorx
