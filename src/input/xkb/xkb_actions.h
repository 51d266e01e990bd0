// What a keyboard description derives from its own parts: key actions, lock
// behaviours, auto-repeat and virtual-modifier maps from the compatibility map's
// symbol interpretations, the real modifiers behind each virtual modifier and every
// effective mask that depends on them; and the core protocol's key-symbol table.
// Engine thread only.
#pragma once

#include <cstdint>

#include "input/xkb/xkbstr.h"

// Every server-map part.
#define XkbAllServerInfoMask                                                                                    \
    (XkbExplicitComponentsMask | XkbKeyActionsMask | XkbKeyBehaviorsMask | XkbVirtualModsMask | \
     XkbVirtualModMapMask)

// Bits of `changed_ctrls`.
#define XkbInternalModsMask (1u << 28)
#define XkbIgnoreLockModsMask (1u << 29)
#define XkbPerKeyRepeatMask (1u << 30)

// Flags of a symbol interpretation.
#define XkbSI_AutoRepeat (1 << 0)
#define XkbSI_LockingKey (1 << 1)
#define XkbSI_LevelOneOnly 0x80
#define XkbSI_OpMask 0x7f

// Action types that carry modifiers, and the flag that takes them from the key's
// modifier map.
#define XkbSA_SetMods 1
#define XkbSA_LatchMods 2
#define XkbSA_LockMods 3
#define XkbSA_ISOLock 11
#define XkbSA_UseModMapMods (1 << 2)

// Explicit-component bits of a key.
#define XkbExplicitInterpretMask (1 << 4)
#define XkbExplicitAutoRepeatMask (1 << 5)
#define XkbExplicitBehaviorMask (1 << 6)
#define XkbExplicitVModMapMask (1 << 7)

#define XkbKB_Lock 1

typedef struct _XkbMapChanges {
    uint16_t changed;  // map component bits (XkbKeyTypesMask ...)
    uint8_t first_type, num_types;
    KeyCode first_key_act;
    uint8_t num_key_acts;
    KeyCode first_key_behavior;
    uint8_t num_key_behaviors;
    KeyCode first_vmodmap_key;
    uint8_t num_vmodmap_keys;
    uint16_t vmods;  // virtual modifiers whose binding changed
} XkbMapChangesRec;

typedef struct _XkbControlsChanges {
    uint32_t changed_ctrls;
} XkbControlsChangesRec;

typedef struct _XkbIndicatorChanges {
    uint32_t map_changes;  // bit i: indicator map i
} XkbIndicatorChangesRec;

typedef struct _XkbCompatChanges {
    uint8_t changed_groups;  // bit i: group i's compatibility modifiers
} XkbCompatChangesRec;

// What XkbUpdateDescActions changed; the caller zeroes it first.
typedef struct _XkbChanges {
    XkbMapChangesRec map;
    XkbControlsChangesRec ctrls;
    XkbIndicatorChangesRec indicators;
    XkbCompatChangesRec compat;
} XkbChangesRec, *XkbChangesPtr;

// Applies the compatibility map to keys `first` .. `first` + `num` - 1 and then
// rebinds the virtual modifiers and propagates the new bindings (see the file
// comment).  Keys outside the description's range, and keys whose interpretation
// is set explicitly, are left alone.
void XkbUpdateDescActions(XkbDescPtr xkb, KeyCode first, uint8_t num, XkbChangesPtr changes);

// The real modifiers behind a set of virtual modifiers (0 without a server map).
unsigned XkbMaskForVMask(const XkbDescRec* xkb, unsigned vmask);

// The core key-symbol table: `mapWidth` symbols per key code, key codes
// `minKeyCode` .. `maxKeyCode` in order.  The caller frees `map` and the record.
typedef struct _KeySymsRec {
    KeySym* map;
    KeyCode minKeyCode;
    KeyCode maxKeyCode;
    int mapWidth;
} KeySymsRec, *KeySymsPtr;

// The core table of the keyboard's description, laid out by the XKB rule for core
// keyboard mappings; null for a device without key class, XKB state or a key with
// symbols, or when memory runs out.
KeySymsPtr XkbGetCoreMap(DeviceIntPtr keybd);
// The same from a description.
KeySymsPtr XkbGetCoreMapOfDesc(const XkbDescRec* xkb);
