// LED information records of a keyboard's feedbacks and the keyboard feedback's
// control procedure.  Engine thread only.
#pragma once

#include "input/xkb/xkbstr.h"

// State-component bits of the XKB protocol that indicators can depend on.
#define XkbModifierStateMask (1 << 0)
#define XkbModifierBaseMask (1 << 1)
#define XkbModifierLatchMask (1 << 2)
#define XkbModifierLockMask (1 << 3)
#define XkbGroupStateMask (1 << 4)
#define XkbGroupBaseMask (1 << 5)
#define XkbGroupLatchMask (1 << 6)
#define XkbGroupLockMask (1 << 7)
#define XkbCompatStateMask (1 << 8)

// `which_mods` / `which_groups` bits of an indicator map.
#define XkbIM_UseBase (1 << 0)
#define XkbIM_UseLatched (1 << 1)
#define XkbIM_UseLocked (1 << 2)
#define XkbIM_UseEffective (1 << 3)
#define XkbIM_UseCompat (1 << 4)

// The record of the device's default feedback (its keyboard feedback, else its first
// LED feedback), made on first use; null when it has neither or memory runs out.
XkbSrvLedInfoPtr XkbFindSrvLedInfo(DeviceIntPtr dev);
// A new record for `kf` (a keyboard feedback) or else `lf` (an LED feedback) of
// `dev`, which the caller stores in the feedback's `xkb_sli`; null for neither.
XkbSrvLedInfoPtr XkbAllocSrvLedInfo(DeviceIntPtr dev, KbdFeedbackPtr kf, LedFeedbackPtr lf);
// Recomputes the maps in use, the `uses` masks, `usedComponents` and each map's
// effective modifier mask (records of devices with XKB state only).
void XkbCheckIndicatorMaps(DeviceIntPtr dev, XkbSrvLedInfoPtr sli);
// The keyboard feedback's control procedure: auto-repeat is made in software, so the
// device's own procedure (`kbdProc`) sees it off; `ctrl->autoRepeat` is restored.
void XkbDDXKeybdCtrlProc(DeviceIntPtr dev, KeybdCtrl* ctrl);
// Releases a feedback's record (the maps and names it points at are not its own).
void XkbFreeSrvLedInfo(XkbSrvLedInfoPtr sli);
