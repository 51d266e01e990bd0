// Reads arbitrary bytes as host events and the host's answers to the round trips
// their handlers make.  Byte 0 picks the window-manager mode, byte 1 bit 0 "AllProps"
// and bit 1 input enabled, byte 2 the number of 32-byte events that follow (an
// event code outside 2 to 35, bit 7 aside, is folded into that range).  A window
// field (bytes 4, 8 and 12) below 8 is replaced by one of the windows the target
// made: 0 the session root's host window, 1 and 2 two top-levels' host windows, 3 a
// window manager's frame of the first, 4 the host root, 5 the adaptor.  Then come a
// property record for the property handlers (handler, type, format, count, value)
// and the answers: each QueryTree, TranslateCoordinates, GetGeometry, QueryPointer,
// GetProperty, GetAtomName and mapping read takes the next chunk (a detail byte, a
// 16-bit length, that many bytes from byte 8 of the reply on).  When the input runs
// out the host hangs up.  What the handlers send to the server is recorded.  Last,
// the properties that wait for a host atom are handed on by a slot-111 number each.
// fuzz-libs: qorx_bridge qorx_translate qorx_display qor_engine qor_media qor_foundation qor_test_support
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/desktop.h"
#include "host_responder.h"
#include "proxy/bridge/atom_map.h"
#include "proxy/display/host_input.h"
#include "proxy/display/host_profile.h"
#include "proxy/display/host_state.h"
#include "proxy/display/host_structure.h"
#include "proxy/display/root_adaptor.h"
#include "proxy/display/toplevel.h"
#include "shadow_harness.h"
#include "support/plova_dispatch.h"

namespace {

// QueryTree, TranslateCoordinates, GetGeometry, QueryPointer, GetProperty,
// GetAtomName, and the mapping reads of MappingNotify.
bool answered(uint8_t major) {
    switch (major) {
    case 15: case 40: case 14: case 38: case 20: case 17: case 101: case 106: case 117: case 119: return true;
    default: return false;
    }
}

uint32_t freeWithRecord(void* value, uint32_t id) {
    qorx::releaseQorAdjust(static_cast<qorx::ShadowWindow*>(value));
    return qorxtest::freeShadowWindowStandIn(value, id);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const int wm = data[0] % 4;
    const uint8_t flags = data[1];
    size_t nEvents = data[2];
    size_t at = 3;
    if (nEvents > (size - at) / 32) nEvents = (size - at) / 32;
    const uint8_t* events = data + at;
    at += 32 * nEvents;
    // The property record: handler, type (4), format, count, then the items.
    uint8_t handler = 0, format = 32;
    uint32_t type = 33, count = 0;
    std::vector<uint8_t> value;
    if (at + 7 <= size) {
        handler = data[at];
        memcpy(&type, data + at + 1, 4);
        // A property read gives format 8, 16 or 32 and a count its bytes hold.
        format = data[at + 5] == 8 || data[at + 5] == 16 ? data[at + 5] : 32;
        const size_t unit = format / 8;
        count = data[at + 6] % 16;
        at += 7;
        const size_t bytes = count * unit < size - at ? count * unit : (size - at) / unit * unit;
        value.assign(data + at, data + at + bytes);
        value.resize((bytes + 3) & ~size_t{3});
        at += bytes;
        count = static_cast<uint32_t>(bytes / unit);
    }

    qortest::RecordingPio pio;
    qorxtest::RespondingHost host;
    if (!host.ok()) return 0;
    host.start(qorxtest::chunkAnswers(host, data, size, &at, answered));

    qorx::XioConnection* c = host.conn();
    qorx::gpXio = c;
    const QorDesktop saved = xdt;
    xdt.wm = wm;
    xdt.input_enabled = (flags & 2) ? 1 : 0;
    qorx::hostProfile.allProps = flags & 1;
    qorx::atomMapResize(144);
    for (uint32_t i = 1; i < 144; i++) qorx::atomMap[i] = i <= 68 ? i : 300 + i;
    qorx::setRemoteIdMask(0x1FFFFF);
    qorx::setHostIdRangeFromHost();
    qorx::resetHostToRemoteMap();
    qorx::createWmWinTable();
    {
        qorxtest::ShadowScreen screen;
        qorx::setDeleteType(qorx::RES_WINDOW, freeWithRecord);
        SharedPio = pio.pio();
        qorx::ShadowWindow* root = qorx::CreateWindow(0x200001, 0, 0, 0, 1280, 1024, 0, 24, 1);
        root->flags |= qorx::WIN_MAPPED | qorx::WIN_REALIZED | qorx::WIN_VIEWABLE;
        qorx::ShadowWindow* tops[2];
        for (int i = 0; i < 2; i++) {
            tops[i] = qorx::CreateWindow(0x200002 + i, 0x200001, int16_t(10 + 50 * i), 20, 200, 100, 0, 24, 1);
            qorx::adjustTopLevelWindow(tops[i]);
            qorx::MapWindow(tops[i]);
        }
        const uint32_t frame = 0x600001;
        if (tops[0]->qorAdjust) {
            tops[0]->qorAdjust->frameWindow = frame;
            qorx::_wmWin->put(frame, tops[0]);
        }
        const uint32_t base = static_cast<uint32_t>(c->setup->resource_id_base);
        qorx::rootAdaptor.adaptorWindow = wm == 0 ? (base | 2) : 0;
        const uint32_t known[8] = {root->drawable.host_id, tops[0]->drawable.host_id, tops[1]->drawable.host_id,
                                   frame, static_cast<uint32_t>(c->setup->screens[0].root),
                                   qorx::rootAdaptor.adaptorWindow, 0, 0};
        qorx::installHostEventHandlers();
        qorx::hostEventTable[28] = qorx::onPropertyNotify;
        for (size_t i = 0; i < nEvents; i++) {
            uint8_t e[32];
            memcpy(e, events + 32 * i, 32);
            int code = e[0] & 0x7F;
            if (code < 2 || code >= qorx::kHostEventSlots) code = 2 + code % (qorx::kHostEventSlots - 2);
            e[0] = static_cast<uint8_t>((e[0] & 0x80) | code);
            for (int off : {4, 8, 12}) {
                const uint32_t v = qorx::xioGet32(e + off);
                if (v < 8) qorx::xioPut32(e + off, known[v]);
            }
            if (qorx::hostEventTable[code]) qorx::hostEventTable[code](c, e);
        }
        // The property handlers, over the record of the input.
        qorx::HostPropertyRecord prop{static_cast<uint32_t>(0x200001 + handler % 3),
                                      qorx::atomMap[85], type, format, count,
                                      value.empty() ? nullptr : value.data(), 0};
        switch (handler % 7) {
        case 0: qorx::translatePropertyXIDs(c, &prop); break;
        case 1: qorx::onWmStateProperty(c, &prop); break;
        case 2: qorx::onNetWmStateProperty(c, &prop); break;
        case 3: qorx::onWorkspaceProperty(c, &prop); break;
        case 4: qorx::onWorkAreaProperty(c, &prop); break;
        case 5: qorx::onFrameExtentsProperty(c, &prop); break;
        default: qorx::onNetWmIconProperty(c, &prop); break;
        }
        // What waits for an atom goes up once the server numbers it.
        uint32_t number = 144;
        for (const qorx::AtomWait* a = qorx::atomWaitList; a && number < 400; a = qorx::atomWaitList) {
            uint8_t p[8];
            qorx::xioPut32(p, a->atom);
            qorx::xioPut32(p + 4, number++);
            if (qorx::plSetAtomMapping(pio.pio(), p, sizeof p, 1, 2) != 0) abort();
        }
        SharedPio = nullptr;
        qorx::rootAdaptor.adaptorWindow = 0;
    }
    qorx::resetHostInput();
    qorx::resetHostStructure();
    qorx::hostProfile = qorx::HostProfile{};
    qorx::gpXio = nullptr;
    qorx::rootAdaptorShutdown();
    qorx::atomMapResize(0);
    qortest::drainSignals();
    xdt = saved;
    qorxtest::resetDesktopAfterHost();
    return 0;
}
