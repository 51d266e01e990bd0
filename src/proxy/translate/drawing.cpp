// Drawing requests on the host display.
#include "proxy/translate/frame.h"
#include "proxy/translate/translate_slots.h"

namespace qorx {

void fillDrawingSlots(PlovaHandlerLayer&) {}

}  // namespace qorx
