/*
 * Keeps the indicator state attached to a device's feedbacks and calls the device's keyboard
 * control routine. A record is created the first time XkbFindSrvLedInfo needs it and is then
 * cached in the feedback. For the device's default keyboard feedback, the record points into the
 * keyboard description, and XkbCheckIndicatorMaps works out which indicators depend on which parts
 * of the keyboard state.
 */
#include "input/xkb/xkb_leds.h"

#include <cstdlib>

namespace {

XkbSrvInfoPtr xkbStateOf(DeviceIntPtr dev) { return dev && dev->key ? dev->key->xkbInfo : nullptr; }

}  // namespace

// When both feedbacks are given, the keyboard feedback wins. The zeroed allocation leaves maps and
// names null for every record except that of the default keyboard feedback.
XkbSrvLedInfoPtr XkbAllocSrvLedInfo(DeviceIntPtr dev, KbdFeedbackPtr kf, LedFeedbackPtr lf) {
    if (!kf && !lf) return nullptr;
    XkbSrvLedInfoPtr sli = static_cast<XkbSrvLedInfoPtr>(calloc(1, sizeof(XkbSrvLedInfoRec)));
    if (!sli) return nullptr;
    XkbSrvInfoPtr xkbi = xkbStateOf(dev);
    sli->flags = xkbi ? XkbSLI_HasOwnState : 0;
    sli->autoState = 0;
    if (kf) {
        sli->class_ = KbdFeedbackClass;
        sli->id = kf->ctrl.id;
        sli->fb = kf;
        sli->explicitState = sli->effectiveState = kf->ctrl.leds;
        XkbDescPtr desc = xkbi ? xkbi->desc : nullptr;
        if (dev && kf == dev->kbdfeed && xkbi && desc) {
            sli->flags |= XkbSLI_IsDefault;
            sli->physIndicators = desc->indicators ? uint32_t(desc->indicators->phys_indicators) : 0;
            // The maps and names are borrowed from the description, not copied, so these pointers
            // must be set again if that storage is replaced.
            sli->maps = desc->indicators ? desc->indicators->maps : nullptr;
            sli->names = desc->names ? desc->names->indicators : nullptr;
            // Bit i stands for indicator i: names at 0 and 3 alone give 0x9.
            for (int i = 0; sli->names && i < XkbNumIndicators; ++i)
                if (sli->names[i] != 0) sli->namesPresent |= 1u << i;
            // Has to follow the assignment of maps and of the own-state flag, since the check
            // reads both.
            XkbCheckIndicatorMaps(dev, sli);
        } else {
            sli->physIndicators = 0xffffffffu;
        }
    } else {
        sli->class_ = LedFeedbackClass;
        sli->id = lf->ctrl.id;
        sli->fb = lf;
        sli->physIndicators = lf->ctrl.led_mask;
        sli->explicitState = sli->effectiveState = lf->ctrl.led_values;
    }
    return sli;
}

// A keyboard feedback takes precedence over an LED feedback. A failed allocation leaves the cache
// null, so the next call tries again.
XkbSrvLedInfoPtr XkbFindSrvLedInfo(DeviceIntPtr dev) {
    if (!dev) return nullptr;
    if (dev->kbdfeed) {
        if (!dev->kbdfeed->xkb_sli) dev->kbdfeed->xkb_sli = XkbAllocSrvLedInfo(dev, dev->kbdfeed, nullptr);
        return dev->kbdfeed->xkb_sli;
    }
    if (dev->leds) {
        if (!dev->leds->xkb_sli) dev->leds->xkb_sli = XkbAllocSrvLedInfo(dev, nullptr, dev->leds);
        return dev->leds->xkb_sli;
    }
    return nullptr;
}

void XkbCheckIndicatorMaps(DeviceIntPtr dev, XkbSrvLedInfoPtr sli) {
    if (!sli || !(sli->flags & XkbSLI_HasOwnState)) return;
    // Everything is rebuilt from zero, so repeated calls after a map change leave no stale bits.
    sli->mapsPresent = 0;
    sli->usesBase = sli->usesLatched = sli->usesLocked = 0;
    sli->usesEffective = sli->usesCompat = sli->usesControls = 0;
    XkbSrvInfoPtr xkbi = xkbStateOf(dev);
    const XkbServerMapRec* server = xkbi && xkbi->desc ? xkbi->desc->server : nullptr;
    for (int i = 0; sli->maps && i < XkbNumIndicators; ++i) {
        XkbIndicatorMapPtr map = &sli->maps[i];
        if (!map->flags && !map->which_groups && !map->which_mods && !map->ctrls) continue;
        const uint32_t bit = 1u << i;
        sli->mapsPresent |= bit;
        // Group and modifier selectors are merged because an indicator depends on a component if
        // either of them names it.
        const unsigned what = map->which_mods | map->which_groups;
        if (what & XkbIM_UseBase) sli->usesBase |= bit;
        if (what & XkbIM_UseLatched) sli->usesLatched |= bit;
        if (what & XkbIM_UseLocked) sli->usesLocked |= bit;
        if (what & XkbIM_UseEffective) sli->usesEffective |= bit;
        if (what & XkbIM_UseCompat) sli->usesCompat |= bit;
        if (map->ctrls) sli->usesControls |= bit;
        // The mask is the real modifiers plus those each virtual modifier maps to: real 0x02 with
        // a virtual modifier mapped to 0x08 gives 0x0a. It is stored in the description's own map.
        uint8_t mask = map->mods.real_mods;
        for (int v = 0; server && v < XkbNumVirtualMods; ++v)
            if (map->mods.vmods & (1u << v)) mask |= server->vmods[v];
        map->mods.mask = mask;
    }
    uint32_t used = 0;
    if (sli->usesBase) used |= XkbModifierBaseMask | XkbGroupBaseMask;
    if (sli->usesLatched) used |= XkbModifierLatchMask | XkbGroupLatchMask;
    if (sli->usesLocked) used |= XkbModifierLockMask | XkbGroupLockMask;
    if (sli->usesEffective) used |= XkbModifierStateMask | XkbGroupStateMask;
    if (sli->usesCompat) used |= XkbCompatStateMask;
    sli->usedComponents = used;
}

// The control routine sees auto-repeat switched off when the device has a keyboard feedback; the
// caller's value is put back afterwards.
void XkbDDXKeybdCtrlProc(DeviceIntPtr dev, KeybdCtrl* ctrl) {
    const Bool realRepeat = ctrl->autoRepeat;
    if (dev->kbdfeed) ctrl->autoRepeat = FALSE;
    XkbSrvInfoPtr xkbi = xkbStateOf(dev);
    if (xkbi && xkbi->kbdProc) xkbi->kbdProc(dev, ctrl);
    ctrl->autoRepeat = realRepeat;
}

// Releases the record alone, as its maps and names belong to the description. A feedback that
// still caches it must have its pointer cleared.
void XkbFreeSrvLedInfo(XkbSrvLedInfoPtr sli) { free(sli); }
