// Reads arbitrary bytes as the host side of drag and drop: XDND client messages,
// the drop's SelectionNotify and the target's SelectionRequest, pointer motion,
// leave and release events, with the host's answers to the round trips they make
// (XdndTypeList and XdndAware reads, the window tree, geometry, pointer, selection
// owner).  Byte 0: bit 0 multiple-window mode, bit 1 input enabled, bit 2 drag and
// drop off, bit 3 a drag out of the session under way at the start, bit 4 drag data
// from the server of byte 1 times 2 KiB plus one byte (past 200: sent by INCR).  Byte 2: the number of 32-byte events.
// Each event's code picks one of six handlers (byte 0 modulo 6); a window field
// (bytes 4 to 16) below 8 becomes one of the target's windows (0 the session
// top-level's host window, 1 its frame, 2 the host root, 3 the adaptor, 4 a foreign
// window); an atom field from 1 to 31 (a client message's type, types and action;
// the selection events' selection, target and property) becomes the XDND atom of
// that number (1 XdndSelection, 2 XdndEnter, ... 18 UTF8_STRING, as in `types`).
// Then come the answers: each QueryTree, GetWindowAttributes, GetGeometry,
// QueryPointer, GetProperty, GetSelectionOwner and TranslateCoordinates takes the
// next chunk (a detail byte, a 16-bit length, that many bytes from byte 8 of the
// reply on).  When the input runs out the host hangs up.
// fuzz-libs: qorx_bridge qorx_translate qorx_display qor_engine qor_media qor_foundation qor_test_support
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/desktop.h"
#include "host_event_rig.h"
#include "host_responder.h"
#include "proxy/bridge/selection.h"
#include "proxy/bridge/xdnd.h"
#include "proxy/display/bridge_calls.h"
#include "proxy/display/host_input.h"
#include "proxy/display/host_profile.h"
#include "proxy/display/host_state.h"
#include "proxy/display/host_structure.h"
#include "proxy/display/root_adaptor.h"
#include "proxy/display/toplevel.h"
#include "proxy/translate/windows.h"
#include "shadow_harness.h"
#include "support/plova_dispatch.h"

namespace {

bool answered(uint8_t major) {
    switch (major) {
    case 15: case 3: case 14: case 38: case 20: case 23: case 40: return true;
    default: return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint8_t flags = data[0];
    const uint32_t dragUnits = data[1];
    size_t nEvents = data[2];
    size_t at = 3;
    if (nEvents > (size - at) / 32) nEvents = (size - at) / 32;
    const uint8_t* events = data + at;
    at += 32 * nEvents;

    qortest::RecordingPio pio;
    qorxtest::RespondingHost host;
    if (!host.ok()) return 0;
    host.start(qorxtest::chunkAnswers(host, data, size, &at, answered));

    qorx::XioConnection* c = host.conn();
    const QorDesktop saved = xdt;
    xdt.wm = (flags & 1) ? 1 : 0;
    xdt.input_enabled = (flags & 2) ? 1 : 0;
    qorxtest::prepareHostTables(c);
    qorx::hostProfile.enableDragDrop = !(flags & 4);
    {
        qorxtest::ShadowScreen screen;
        SharedPio = pio.pio();
        const qorxtest::SessionWindows session = qorxtest::makeSessionWindows(1);
        qorx::ShadowWindow* top = session.tops[0];
        const uint32_t frame = session.frame;
        const uint32_t base = static_cast<uint32_t>(c->setup->resource_id_base);
        qorx::rootAdaptor.adaptorWindow = xdt.wm == 0 ? (base | 2) : 0;
        const uint32_t known[8] = {top->drawable.host_id, frame, static_cast<uint32_t>(c->setup->screens[0].root),
                                   qorx::rootAdaptor.adaptorWindow, 0x800001, 0, 0, 0};
        qorx::installHostEventHandlers();
        qorx::installSelectionBridge();
        qorx::installXdnd();
        qorx::initSelectionBridge(c, base | 3);
        qorx::xdndInternAtoms();
        const qorx::XdndAtoms& a = qorx::xdndAtoms;
        const uint32_t types[] = {a.selection, a.enter,      a.leave,      a.drop,       a.typeList,   a.position,
                                  a.status,    a.finished,   a.aware,      a.property,   a.actionList, a.actionCopy,
                                  a.actionMove, a.actionLink, a.actionAsk, a.actionPrivate, a.incr,   a.utf8String};
        if (flags & 16) {
            std::vector<uint8_t> bytes(size_t{dragUnits} * 2048 + 1, 'x');
            qorx::collectDragData(bytes.data(), static_cast<uint32_t>(bytes.size()), 0, 1);
        }
        qorx::windowRequestState.activeGrab = top->drawable.host_id;
        if (flags & 8) {
            qorx::hostInput.pressedButtonMask = 0x100;
            uint8_t leave[32] = {8, 0};
            qorx::xioPut32(leave + 12, top->drawable.host_id);
            qorx::onLeaveNotify(c, leave);
        }
        static const uint8_t codes[6] = {33, 31, 30, 6, 8, 5};
        for (size_t i = 0; i < nEvents; i++) {
            uint8_t e[32];
            memcpy(e, events + 32 * i, 32);
            const uint8_t code = codes[e[0] % 6];
            e[0] = code;
            // The fields that hold atoms, by event: a value below 32 names an XDND atom.
            const std::vector<int> atomFields = code == 33   ? std::vector<int>{8, 20, 28}
                                                : code == 31 ? std::vector<int>{12, 16, 20}
                                                : code == 30 ? std::vector<int>{16, 20, 24}
                                                             : std::vector<int>{};
            for (int off : {4, 8, 12, 16, 20, 24, 28}) {
                const uint32_t v = qorx::xioGet32(e + off);
                bool isAtom = false;
                for (int f : atomFields) isAtom |= f == off;
                if (isAtom && v && v < 32) qorx::xioPut32(e + off, types[(v - 1) % (sizeof types / sizeof types[0])]);
                else if (!isAtom && off <= 16 && v < 8) qorx::xioPut32(e + off, known[v]);
            }
            if (code == 33) {
                qorx::onClientMessage(c, e);
            } else if (code == 31) {
                qorx::onSelectionNotify(c, e);
            } else if (code == 30) {
                qorx::onSelectionRequest(c, pio.pio(), e);
            } else if (qorx::hostEventTable[code]) {
                qorx::hostEventTable[code](c, e);
            }
        }
        SharedPio = nullptr;
        qorx::rootAdaptor.adaptorWindow = 0;
        qorx::xdndShutdown();
        qorx::releaseSelectionBridge();
    }
    qorx::selectionDragHooks = qorx::SelectionDragHooks{};
    qorx::hostBridgeCalls = qorx::HostBridgeCalls{};
    qorx::windowRequestState = qorx::WindowRequestState{};
    qorxtest::releaseHostTables();
    xdt = saved;
    qorxtest::resetDesktopAfterHost();
    return 0;
}
