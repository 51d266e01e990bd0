/*
 * Turns the host's monitor data and the session configuration into per-mode monitor masks and the
 * desktop-change message. Monitor selection works on one window mode per call: it resets that
 * mode's mask and the system mask, then narrows the mode's mask by a configured list or by the
 * primary flag, or leaves it wide open. The message is one JSON object built from the sizes held
 * in xdt, and the globals below decide which optional parts it carries.
 */
#include "proxy/display/desktop_changes.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cfg_lookup.h"
#include "engine/desktop.h"
#include "engine/device_info.h"
#include "engine/plova_request.h"
#include "engine/session_messages.h"
#include "engine/window_cfg.h"
#include "engine/xconfig.h"
#include "proxy/display/monitor_layout.h"

namespace qorx {

int fFromDynamicRoot = 0;
int pendingClientRootUpdate = 0;
int lastSelectedMonitorMode = 0;

namespace {

constexpr uint32_t kAllMonitors = 0xFFFFFFFFu;

bool monitorsPresent() { return xdt.multiMonitor && xdt.xineramaMonitors > 0; }

// Bits 0 .. n - 1 of the n monitors (all 32 from 32 on).
uint32_t monitorBits(int32_t n) { return n >= 32 ? kAllMonitors : (1u << n) - 1u; }

// Leaves both fields as they are when there are no monitors, so the caller has to zero them first.
// Three monitors give mask 7 and count 3.
void fillSystemMonitors() {
    if (!monitorsPresent()) return;
    cfg.sysMonitorMask = monitorBits(xdt.xineramaMonitors);
    cfg.sysMonitorCount = xdt.xineramaMonitors;
}

// The mask a list names; 0 when it names no monitor.
uint32_t listMask(const cJSON* list) {
    uint32_t mask = 0;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, list) {
        // A boolean counts as 1 or 0, so true names monitor 1 and false falls out at the range
        // test.
        double v;
        if (cJSON_IsNumber(item))
            v = item->valuedouble;
        else if (cJSON_IsBool(item))
            v = cJSON_IsTrue(item) ? 1 : 0;
        else
            continue;
        // Written as a negated range so that NaN fails it too; fractions are dropped as well. The
        // list [1, 3, 2.5, 40] yields bits 0 and 2, mask 5.
        if (!(v >= 1 && v <= 32) || v != std::floor(v)) continue;
        mask |= 1u << (static_cast<int>(v) - 1);
    }
    return mask;
}

}  // namespace

bool xineramaSingleWindowMode() {
    if (XCONFIGget()->m_bMultipleWindowMode) return false;
    XconfigTree tree = XCONFIGroot();
    return CfgGetInt(tree.get(), "XineramaSingleWindowMode", 1) != 0;
}

std::vector<DeviceMonitor> hostMonitorList() {
    std::vector<DeviceMonitor> list;
    // The pointer is tested along with the count, so a count without an array gives an empty list.
    for (int32_t i = 0; i < xdt.xineramaMonitors && xdt.xineramaMonitor; i++) {
        const XineramaScreenInfo& m = xdt.xineramaMonitor[i];
        list.push_back({m.x_org, m.y_org, m.width, m.height, m.widthMM, m.heightMM, m.primary != 0});
    }
    return list;
}

cJSON* jsonHostMonitors() { return jsonMonitorList(hostMonitorList()); }

void selectHostMonitors(int m, const char* key) {
    if (m != CFG_MODE_SINGLE && m != CFG_MODE_MULTIPLE) return;
    cfgModeRec& mode = cfg.mode[m];
    mode.MonitorMask = kAllMonitors;
    cfg.sysMonitorMask = 0;
    cfg.sysMonitorCount = 0;
    lastSelectedMonitorMode = m;
    // UseAllMonitors selects the rule: 0 takes the configured list, 1 or a negative value all
    // monitors, 2 the primary ones, 3 the others.
    int32_t u = mode.UseAllMonitors;
    if (u == 0) {
        XconfigTree tree = XCONFIGroot();
        const cJSON* list = key ? cJSON_GetObjectItem(tree.get(), key) : nullptr;
        if (cJSON_IsArray(list)) {
            const uint32_t mask = listMask(list);
            // A list that names no monitor switches the mode to all monitors, with the mask still
            // at all 32 bits.
            if (mask == 0) {
                mode.UseAllMonitors = 1;
                u = 1;
            } else {
                mode.MonitorMask = mask;
            }
        }
        if (u == 0) {
            fillSystemMonitors();
            // Each chosen bit must belong to an existing monitor. With two monitors the system
            // mask is 3, so list mask 5 fails on bit 2 and the mode falls back. Without a list the
            // mask still has all 32 bits, which fails the same way on fewer than 32 monitors.
            const bool fits = mode.MonitorMask != 0 && (mode.MonitorMask & ~cfg.sysMonitorMask) == 0;
            if (!fits || !monitorsPresent()) {
                if (m == CFG_MODE_SINGLE) {
                    mode.UseAllMonitors = 2;
                } else {
                    mode.UseAllMonitors = 1;
                    mode.MonitorMask = cfg.sysMonitorMask;
                }
            }
            return;
        }
    }
    if (u == 1 || u < 0) {
        fillSystemMonitors();
        return;
    }
    // From here the mask is built up from nothing; a rule above 3 matches no monitor and leaves it
    // 0.
    mode.MonitorMask = 0;
    if (!monitorsPresent()) return;
    fillSystemMonitors();
    for (int32_t i = 0; i < xdt.xineramaMonitors && i < 32; i++) {
        const bool primary = xdt.xineramaMonitor[i].primary != 0;
        if ((u == 2 && primary) || (u == 3 && !primary)) mode.MonitorMask |= 1u << i;
    }
    // A lone monitor leaves no others to choose from, so rule 3 is replaced whatever its primary
    // flag says.
    if (u == 3 && xdt.xineramaMonitors == 1) {
        if (m == CFG_MODE_SINGLE) {
            mode.UseAllMonitors = 2;
        } else {
            mode.UseAllMonitors = 1;
            mode.MonitorMask = cfg.sysMonitorMask;
        }
    }
}

void notify_desktop_changes(PioPtr pio) {
    // Returning here keeps a pending client root request for the next message.
    if (!pio) return;
    cJSON* o = cJSON_CreateObject();
    if (!o) return;
    if (!fFromDynamicRoot)
        cJSON_AddItemToObject(o, "root multiple", jsonWHandMM(xdt.width.wm_multiple, xdt.height.wm_multiple,
                                                               xdt.mmwidth.wm_multiple, xdt.mmheight.wm_multiple));
    cJSON_AddItemToObject(o, "root single",
                          jsonWHandMM(xdt.width.wm_single, xdt.height.wm_single, xdt.mmwidth.wm_single,
                                      xdt.mmheight.wm_single));
    cJSON_AddItemToObject(o, "root full screen",
                          jsonWHandMM(xdt.width.wm_fullscreen, xdt.height.wm_fullscreen, xdt.mmwidth.wm_fullscreen,
                                      xdt.mmheight.wm_fullscreen));
    if (xdt.wm != 0 || xineramaSingleWindowMode()) cJSON_AddItemToObject(o, "monitors", jsonHostMonitors());
    if (pendingClientRootUpdate) {
        // The request is consumed even when the scaling mode keeps it out of the message.
        pendingClientRootUpdate = 0;
        if (XCONFIGget()->m_bScalingMode == 0) cJSON_AddStringToObject(o, "client root update", "on");
    }
    monitorLayout.desktopChanged = 0;
    sendDesktopDescription(pio, o);
}

}  // namespace qorx
