#include "proxy/engine/qorx_handlers.h"

#include <sys/socket.h>

#include "engine/session_handlers.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/scaling.h"
#include "proxy/display/visual_map.h"
#include "proxy/display/xio_connection.h"
#include "proxy/bridge/selection.h"
#include "proxy/bridge/atom_map.h"
#include "proxy/bridge/smart_card.h"
#include "proxy/glx/glx.h"
#include "proxy/translate/translate_slots.h"

namespace qorx {

namespace {

// The shared session messages qorcx carries out, the ping, the fixed answers and the
// response delay among them; the others of the shared list (the performance panel,
// the sound) are not part of its table.
constexpr int kSessionOpcodes[] = {19, 39, 47, 49, 50, 54, 55, 56, 65, 66, 67, 68, 71, 79, 89, 90, 91, 96, 97,
                                   99, 104, 106, 107, 108, 109, 110, 112, 113, 114, 115, 116, 119, 132, 133, 134};

constexpr bool taken(int opcode) {
    for (int op : kSessionOpcodes)
        if (op == opcode) return true;
    return false;
}

int selectionDataSlot(PioPtr pio, const uint8_t* payload, uint32_t size, uint64_t, uint64_t) {
    return plXSelectionData(pio, payload, size);
}

PlovaHandlerLayer makeLayer() {
    PlovaHandlerLayer l{};
    for (const PlovaSlot& s : kPlovaSessionSlots)
        if (taken(s.opcode)) l.plovaVector[s.opcode] = s.proc;
    l.plovaVector[18] = plResetAll;
    fillDrawingSlots(l);
    fillGCSlots(l);
    fillColormapSlots(l);
    fillCursorSlots(l);
    fillRenderSlots(l);
    fillCompositeSlots(l);
    fillWindowSlots(l);
    fillPropertySlots(l);
    fillMappingSlots(l);
    fillImageSlots(l);
    fillFontSlots(l);
    fillGlxSlots(l);
    l.plovaVector[kDeviceRedirectSlot] = plDeviceRedirect;
    l.plovaVector[70] = selectionDataSlot;
    l.plovaVector[111] = plSetAtomMapping;
    l.RefreshMarkDirty = RefreshMarkDirty;
    // No repaint timer: the scaled root is refreshed by RefreshMarkDirty's timer.
    l.doRefresh = nullptr;
    return l;
}

}  // namespace

PlovaHandlerLayer& qorxHandlerLayer() {
    static PlovaHandlerLayer layer = makeLayer();
    return layer;
}

void qorxInstallHandlerLayer() {
    PlovaHandlerLayer& layer = qorxHandlerLayer();
    if (plovaHandlerLayer() != &layer) plovaInstallHandlerLayer(&layer);
}

void hostFreeClient(PioPtr, uint16_t index) { FreeClientResources(index); }

void hostMarkDisplayEof() {
    if (gpXio) (void)sioExchangeEof(&gpXio->sio, true);
}

}  // namespace qorx
