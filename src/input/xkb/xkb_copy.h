// Deep copies of keyboard descriptions (input/xkb/xkbstr.h), reusing and resizing the
// destination's storage, and the copy of a keymap onto a keyboard device.  Engine
// thread only.
#pragma once

#include "input/xkb/xkbstr.h"

// Makes `dst` an exact deep copy of `src`: client map, server map, indicators,
// controls, names (all but `num_keys`), compatibility map, geometry, then the key
// code range.  `defined`, `flags` and `device_spec` of `dst` stay.  Per-key arrays
// get `max_key_code` + 1 entries of the source.  Parts the source lacks are released
// in `dst`.  True when the copy is complete or `dst` is `src` (nothing is done);
// false for a null argument or when memory runs out (`dst` may then be partly
// copied, but stays consistent enough to be released).
Bool XkbCopyKeymap(XkbDescPtr dst, XkbDescPtr src);

// Copies `desc` into the description of the device's key class; nothing for a device
// without a key class or XKB state, or a null `desc`.  The copy's result is not
// reported.
void XkbDeviceApplyKeymap(DeviceIntPtr dev, XkbDescPtr desc);
