// qorcx's entries of the settings message (opcode 55): the root sizes of the window
// modes, the depth, the window mode with the host root's event selection and the
// top-level windows rebuilt for it, the rebuild of the session's windows, the
// sharing state's scaling and the change of the host desktop's layout.
//
// Threads: the engine thread, which holds the read side of pioLock.
#pragma once

#include "engine/settings_handlers.h"

namespace qorx {

SettingsChangeOps qorxSettingsChangeOps();

// What the sharing state switches the adaptor's scaling with (the scaling code's
// applyScalingMode); null: nothing.
extern void (*sharingScalingStep)(int mode);

// The host root's event mask of a window mode: PropertyChange, FocusChange as well
// in modes 1 and 3, and in mode 2 PropertyChange, SubstructureNotify and
// ResizeRedirect.
uint32_t hostRootEventMask(int wm);

}  // namespace qorx
