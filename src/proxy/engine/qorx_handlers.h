// qorcx's Plova handler table: the session messages shared with qorc (with qorcx's
// forms chosen through the engine variant), the settings frame, the reset and the
// close of a client slot on the host display, and the scaled-root refresh after
// drawing.  The drawing, window, image and other host-side handlers fill their
// slots of the same table.
#pragma once

#include "engine/plova_handlers.h"

namespace qorx {

// The table, built on first use; later layers write their slots into it before the
// first engine start.
PlovaHandlerLayer& qorxHandlerLayer();
// Installs the table as the engine's handler layer unless it is installed already.
void qorxInstallHandlerLayer();

// EngineDisplayOps entries of the session messages.
// freeClient: frees the host objects of that client slot (none past the slot count).
void hostFreeClient(PioPtr pio, uint16_t index);
// markDisplayEof: the host connection is marked ended.
void hostMarkDisplayEof();

}  // namespace qorx
