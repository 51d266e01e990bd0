// Composite on the host display: Plova slot 121, whose sub-requests redirect a
// session window, stop redirecting it, or name the pixmap that holds a redirected
// window's contents.  The window and pixmap ids become host ids; the named pixmap is
// a session pixmap like any other.  Without Composite on the host the sub-requests
// succeed and send nothing.
//
// Threads: the engine thread only.
#pragma once

#include <cstdint>

#include "engine/plova_handlers.h"

namespace qorx {

constexpr int kGenericExtVectorSize = 5;
// Slots 2 and 4 are empty.
extern const PLOVA_PROC genericExtVector[kGenericExtVectorSize];

int plGenericExt(PioPtr pio, const uint8_t* data, uint32_t size, uint64_t startTime, uint64_t endTime);

}  // namespace qorx
