// Plova opcode 120: every RENDER sub-request of a session under one opcode.  The
// first payload byte selects a slot of renderVector; the handler gets the rest.
//
// Adding sub-requests: declare the handler (a RENDER_PROC, render_common.h) in a
// header of its own and add one {sub-opcode, handler} line to kRenderSlots in
// render_dispatch.cpp.  A slot named twice or past the table stops the build; a
// slot without a handler answers 1 (BadRequest) without a log line, as a
// sub-opcode past the table does.  Engine thread only.
#pragma once

#include <array>

#include "ddx/handlers/render_common.h"

inline constexpr int RENDER_VECTOR_SIZE = 23;

extern const std::array<RENDER_PROC, RENDER_VECTOR_SIZE> renderVector;

// CARD8 sub-opcode (read as a signed byte: above 22, 128 to 255 included, gives 1
// unlogged), then the sub-request.  A non-zero result of the sub-request is logged
// at trace level as "Render request %d error %d (%s)" and returned.  An empty
// payload gives 16.
PLOVA_HANDLER(plRender);

// Refused sub-requests: 8 (BadMatch).
PLOVA_HANDLER(renderSetVisualCmap);  // 14
PLOVA_HANDLER(renderFullCubeCmap);   // 15
