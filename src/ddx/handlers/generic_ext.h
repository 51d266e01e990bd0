// Plova opcode 121: the Composite requests a session needs, under one opcode.  The
// first payload byte selects a slot of genericExtVector (5 slots, 2 and 4 empty);
// the handler gets the rest.  Engine thread only.
#pragma once

#include <array>

#include "ddx/handlers/render_common.h"

inline constexpr int GENERIC_EXT_VECTOR_SIZE = 5;

extern const std::array<PLOVA_PROC, GENERIC_EXT_VECTOR_SIZE> genericExtVector;

// CARD8 sub-opcode (read as a signed byte: above 4, or an empty slot, gives 1
// unlogged), then the sub-request.  A non-zero result is logged at trace level as
// "Generic extension request %d error %d (%s)" and returned.  An empty payload
// gives 16.
PLOVA_HANDLER(plGenericExt);

// 0: CARD32 window, CARD32 pixmap id.  Names the pixmap behind a viewable,
// redirected window (8 otherwise); the name holds a reference of its own.
PLOVA_HANDLER(genericExtNameWindowPixmap);
// 1 and 3: CARD32 window, CARD8 update mode (0 automatic, 1 manual).
PLOVA_HANDLER(genericExtCompRedirectWindow);
PLOVA_HANDLER(genericExtCompUnredirectWindow);
