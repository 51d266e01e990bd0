// Host PropertyNotify events of session windows and the root, and the host's
// answers to the reads they make, through qorcx's property handling: the name
// table, the handlers behind it and the generic transfer with its ids and atoms,
// then the properties that waited for an atom handed on by a slot-111 number.
// Byte 0 picks the window-manager mode, byte 1 bit 0 "AllProps", byte 2 the number
// of 32-byte events that follow (each made a PropertyNotify).  A window field
// (byte 4) below 8 is replaced by one of the windows the target made: 0 the session
// root's host window, 1 and 2 two top-levels' host windows, 3 the host root, 4 the
// adaptor.  Byte 3 of an event, when below 16, names the property by an entry of
// the table of atoms the seeds answer names for (host atoms from 0x400).  Then come
// the answers: each GetAtomName, GetProperty and InternAtom takes the next chunk (a
// detail byte, a 16-bit length, that many bytes from byte 8 of the reply on).
// When the input runs out the host hangs up.  What goes to the server must be well
// framed.
// Seeds: fuzz/qorx_property_notify_seeds.py writes them.
// fuzz-libs: qorx_bridge qorx_translate qorx_display qor_engine qor_media qor_foundation qor_test_support
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/desktop.h"
#include "host_responder.h"
#include "plova_batches.h"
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

bool answered(uint8_t major) { return major == 17 || major == 20 || major == 16; }

uint32_t freeWithRecord(void* value, uint32_t id) {
    auto* w = static_cast<qorx::ShadowWindow*>(value);
    qorx::releaseQorAdjust(w);
    qorx::freeWindowProperties(w);
    return qorxtest::freeShadowWindowStandIn(value, id);
}

void check(bool ok, const char* what) {
    if (ok) return;
    fprintf(stderr, "qorx_property_notify: %s\n", what);
    abort();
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

    qortest::RecordingPio pio;
    qorxtest::RespondingHost host;
    if (!host.ok()) return 0;
    host.start(qorxtest::chunkAnswers(host, data, size, &at, answered));

    qorx::XioConnection* c = host.conn();
    qorx::gpXio = c;
    const QorDesktop saved = xdt;
    xdt.wm = wm;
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
        const uint32_t base = static_cast<uint32_t>(c->setup->resource_id_base);
        qorx::rootAdaptor.adaptorWindow = wm == 0 ? (base | 2) : 0;
        const uint32_t known[8] = {root->drawable.host_id, tops[0]->drawable.host_id, tops[1]->drawable.host_id,
                                   static_cast<uint32_t>(c->setup->screens[0].root), qorx::rootAdaptor.adaptorWindow,
                                   0, 0, 0};
        for (size_t i = 0; i < nEvents; i++) {
            uint8_t e[32];
            memcpy(e, events + 32 * i, 32);
            e[0] = 28;
            const uint32_t w = qorx::xioGet32(e + 4);
            if (w < 8) qorx::xioPut32(e + 4, known[w]);
            if (e[3] < 16) qorx::xioPut32(e + 8, 0x400u + e[3]);
            qorx::onPropertyNotify(c, e);
        }
        // What waits for an atom goes up once the server numbers it.
        uint32_t number = 144;
        for (const qorx::AtomWait* a = qorx::atomWaitList; a && number < 400; a = qorx::atomWaitList) {
            uint8_t p[8];
            qorx::xioPut32(p, a->atom);
            qorx::xioPut32(p + 4, number++);
            check(qorx::plSetAtomMapping(pio.pio(), p, sizeof p, 1, 2) == 0, "a numbering was refused");
        }
        for (const auto& r : pio.requests) check(plovafuzz::wellFramedAnswer(r), "a message is not well framed");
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
