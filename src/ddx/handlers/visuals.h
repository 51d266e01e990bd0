// The server's visual list, sent once after negotiation (opcode 101): the embedded
// screen's visuals take the server's visual ids, so that ids in later requests name
// the right visual, and visuals the screen lacks are added to it.
//
// Each record is 48 bytes, little-endian: CARD32 id, CARD16 class, CARD16 bits per
// RGB value, CARD16 colormap entries, CARD16 depth, CARD32 red, green and blue
// masks, 24 bytes not used.  A remainder shorter than a record is ignored.
#pragma once

#include <cstdint>

#include "ddx/handlers/plova_vector.h"
#include "xserver/include/scrnintstr.h"

inline constexpr uint32_t kPlovaVisualRecordSize = 48;

// Gives the screen's visuals the ids of the records in `data` (see above): clears
// the root visual, every visual id and every depth's id list, then for each record
// in order picks the root visual (the first record deeper than 23 bits), names the
// first unnamed screen visual of the record's depth, class and colormap entries,
// and lists the id under its depth; a record that names no visual adds one to the
// screen when its depth is allowed.  A record of a depth the screen lacks changes
// nothing but the root visual choice.  A visual that cannot be added is skipped.
void plMatchScreenVisuals(ScreenPtr pScreen, const uint8_t* data, uint32_t size);

// Opcode 101: matches the visuals of the embedded screen (none yet: nothing to do);
// on a Wayland desktop then makes the input devices and tells the server the
// keyboard and pointer description (ddx/handlers/input_mapping.h).  Always 0.
PLOVA_HANDLER(plMatchVisuals);
