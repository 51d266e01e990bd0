// qorcx's handler table over the drawing and resource slots (drawables, GCs,
// colormaps, the polygon family, the copies, cursors, the bell, ClearArea, the
// animated cursor, the visual records: whatever the table holds for them; an empty
// slot is refused), with the host connection on a scripted host that answers its
// set-up and then hangs up.  Before each input two pixmaps (0x11 of depth 24, 0x12
// of depth 8), a window (0x13) and a GC (0x14) are registered, so that the seeds
// reach the requests' bodies.  Besides reading nothing past the payloads
// (AddressSanitizer), every request written to the host must be framed as its
// length says, and every answer to the server must be well framed.
//   Input: a flags byte (bit 0: the host has the keyboard extension, bit 1: it has
//   BIG-REQUESTS), then Plova packets (opcode, length byte, 255 = a 32-bit length
//   follows, payload); the opcode byte picks an entry of the list below by its
//   remainder.
// Seeds: fuzz/qorx_drawing_seeds.py writes them.
// fuzz-libs: qorx_engine qorx_translate qorx_display qor_engine qor_media qor_foundation qor_test_support
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/desktop.h"
#include "engine/read_thread.h"
#include "host_harness.h"
#include "plova_batches.h"
#include "proxy/display/host_state.h"
#include "proxy/display/resource_db.h"
#include "proxy/engine/qorx_handlers.h"
#include "proxy/engine/qorx_install.h"
#include "support/plova_dispatch.h"

namespace {

constexpr uint8_t kOpcodes[] = {1,  2,  3,  4,  5,  9,  10, 11, 12, 13, 14, 15, 16, 17,
                                22, 23, 26, 27, 28, 29, 31, 61, 62, 63, 75, 78, 101};

constexpr uint32_t kTypes[] = {qorx::RES_WINDOW, qorx::RES_PIXMAP, qorx::RES_GC};

void check(bool ok, const char* what) {
    if (ok) return;
    fprintf(stderr, "qorx_drawing: %s\n", what);
    abort();
}

// Free callback of the records made here, for the types no handler file owns yet.
uint32_t freeRecord(void* value, uint32_t) {
    const uint32_t host = static_cast<qorx::ShadowResource*>(value)->host_id;
    free(value);
    return host;
}

void addRecord(uint32_t id, uint32_t type, uint8_t depth) {
    auto* r = static_cast<qorx::ShadowDrawable*>(calloc(1, sizeof(qorx::ShadowDrawable)));
    if (!r) return;
    r->remote_id = id;
    r->depth = depth;
    r->host_id = qorx::AddResource(id, type, r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool installed = [] {
        qorx::qorxEngineInstall();
        return true;
    }();
    (void)installed;
    if (size == 0) return 0;
    const uint8_t flags = data[0];
    qorxtest::ScriptedHost host;
    if (!host.ok()) return 0;
    host.play();
    qorx::gpXio = host.conn();
    qorx::setRemoteIdMask(0x1FFFFF);
    (void)qorx::setHostIdRangeFromHost();
    qorx::resetHostToRemoteMap();
    const qorx::HostExtensions savedExt = qorx::hostExt;
    qorx::hostExt.xkb.major = (flags & 1) ? 135 : 0;
    qorx::hostExt.bigRequests.major = (flags & 2) ? 133 : 0;
    if (flags & 2) qorx::gpXio->setup->maximum_request_length = 4194303;
    // A record type nobody frees yet gets the plain callback for this input.
    bool ours[3] = {};
    for (int i = 0; i < 3; i++)
        if (!qorx::deleteTypeOf(kTypes[i])) {
            qorx::setDeleteType(kTypes[i], freeRecord);
            ours[i] = true;
        }
    (void)qorx::createHostPixmap(0x11, 16, 16, 24);
    (void)qorx::createHostPixmap(0x12, 16, 16, 8);
    if (ours[0]) addRecord(0x13, qorx::RES_WINDOW, 24);
    if (ours[2]) addRecord(0x14, qorx::RES_GC, 24);

    qortest::RecordingPio pio;
    xdt.aborted = 0;
    xdt.dispatchException = 0;
    plovafuzz::forEachBatch(data + 1, size - 1, kOpcodes, sizeof kOpcodes, [&](Plovabatch* batch) {
        plovaDispatchBatch(pio.pio(), batch);
        for (const auto& r : pio.requests)
            check(plovafuzz::wellFramedAnswer(r), "an answer to the server is not well framed");
        pio.requests.clear();
        (void)qortest::drainSignals();
    });
    qorx::FreeAllResources();
    for (int i = 0; i < 3; i++)
        if (ours[i]) qorx::setDeleteType(kTypes[i], nullptr);
    qorx::hostExt = savedExt;
    host.finish();
    check(qorxtest::hostRequestsFramed(host.sent()), "a host request is not framed as its length says");
    qorx::gpXio = nullptr;
    return 0;
}
