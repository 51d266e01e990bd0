// The Plova handler table of qorc: one handler per opcode that has one (slot 0 and
// the unused slots stay empty, so the dispatcher answers them with 1): the engine's
// kPlovaSessionSlots and the device layer's own handlers, the fixed answers of this
// program among them; and the handler layer that ddxInstall puts into the engine's
// dispatch.
#pragma once

#include <array>

#include "engine/plova_handlers.h"
#include "engine/plova_request.h"

extern const std::array<PLOVA_PROC, PLOVA_VECTOR_SIZE> plovaVector;

// The layer over plovaVector, with the repaint's dirty mark and timer pass.
const PlovaHandlerLayer& ddxHandlerLayer();

// Fixed answers of qorc: requests it accepts without effect (0), refuses as a
// mismatch (8), or does not carry out (17).
PLOVA_HANDLER(plInstallColormap);
PLOVA_HANDLER(plBell);
PLOVA_HANDLER(plRefreshScreens);
PLOVA_HANDLER(plChangeColormap);
PLOVA_HANDLER(plChangeKeyboardMapping);
PLOVA_HANDLER(plSetModifierMapping);
PLOVA_HANDLER(plSetPointerMapping);
PLOVA_HANDLER(plChangePointerControl);
PLOVA_HANDLER(plGlxRequest);
