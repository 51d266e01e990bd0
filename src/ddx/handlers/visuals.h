// The server's visual list, sent once after negotiation (opcode 101): the embedded
// screen's visuals take the server's visual ids, so that ids in later requests name
// the right visual, and visuals the screen lacks are added to it.
//
// The 48-byte records are read by engine/plova_payload.h; a remainder shorter than
// a record is ignored.
#pragma once

#include <cstdint>

#include "ddx/handlers/plova_vector.h"
#include "engine/plova_payload.h"
#include "xserver/include/scrnintstr.h"

// Gives the screen's visuals the ids of the records in `data` (see above). Every
// record must fit its class and depth (a known class, depth 1 to 32, 1 to 16 bits
// per value, 1 to 2^depth colormap entries and at most 32767, for TrueColor and
// DirectColor three disjoint contiguous masks inside the depth and no more entries
// than the widest mask indexes): otherwise nothing changes and the result is false.
// Each record in order names the first screen visual of its depth, class and entries
// that no earlier record named; a record that names none adds a visual when its
// depth is allowed. Visuals no record names keep their ids, and the root keeps the
// visual it is drawn with (under its new id when a record renamed it), so that every
// window and picture format still names a visual; they follow the renames. Each
// depth then lists the ids of the screen's visuals of that depth.
bool plMatchScreenVisuals(ScreenPtr pScreen, const uint8_t* data, uint32_t size);

// Opcode 101: matches the visuals of the embedded screen (none yet: nothing to do);
// on a Wayland desktop then makes the input devices and tells the server the
// keyboard and pointer description (ddx/handlers/input_mapping.h).  0, or 16
// when a record does not fit its class and depth.
PLOVA_HANDLER(plMatchVisuals);
