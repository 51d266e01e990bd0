// qorcx's handler table over the drawing and resource slots (drawables, GCs,
// colormaps, the polygon family, the copies, cursors, the bell, ClearArea, the
// animated cursor, the visual records: whatever the table holds for them; an empty
// slot is refused), with the host connection on a scripted host that answers its
// set-up and then hangs up.  Before each input two pixmaps (0x11 of depth 24, 0x12
// of depth 8) and a GC (0x14) are made through their slots and a window (0x13) is
// registered, so that the seeds reach the requests' bodies.  Besides reading
// nothing past the payloads (AddressSanitizer), every request written to the host
// must be framed as its length says, and every answer to the server well framed.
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

#include "proxy/display/host_state.h"
#include "proxy/display/resource_db.h"
#include "proxy/engine/qorx_handlers.h"
#include "qorx_table_run.h"

namespace {

constexpr uint8_t kOpcodes[] = {1,  2,  3,  4,  5,  9,  10, 11, 12, 13, 14, 15, 16, 17,
                                22, 23, 26, 27, 28, 29, 31, 61, 62, 63, 75, 78, 101};

constexpr uint32_t kMaxWords = 4194303;

void check(bool ok, const char* what) {
    if (ok) return;
    fprintf(stderr, "qorx_drawing: %s\n", what);
    abort();
}

// The window record, freed with nothing sent (no handler file owns windows here).
uint32_t freeWindowRecord(void* value, uint32_t) {
    const uint32_t host = static_cast<qorx::ShadowResource*>(value)->host_id;
    free(value);
    return host;
}

// The objects the seeds draw with, made as the session makes them.
void makeObjects(PioPtr pio) {
    const uint8_t pixmaps[2][14] = {{0x11, 0, 0, 0, 1, 0, 0, 0, 0, 16, 0, 16, 0, 24},
                                    {0x12, 0, 0, 0, 1, 0, 0, 0, 0, 16, 0, 16, 0, 8}};
    const uint8_t gc[13] = {0x14, 0, 0, 0, 24, 0x04, 0, 0, 0, 0x00, 0x00, 0xFF, 0};  // foreground
    const PlovaHandlerLayer& layer = qorx::qorxHandlerLayer();
    for (const auto& p : pixmaps)
        if (layer.plovaVector[1]) (void)layer.plovaVector[1](pio, p, sizeof p, 1, 2);
    if (layer.plovaVector[3]) (void)layer.plovaVector[3](pio, gc, sizeof gc, 1, 2);
    auto* w = static_cast<qorx::ShadowDrawable*>(calloc(1, sizeof(qorx::ShadowDrawable)));
    if (!w) return;
    w->remote_id = 0x13;
    w->depth = 24;
    w->host_id = qorx::AddResource(0x13, qorx::RES_WINDOW, w);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t flags = data[0];
    qorxtest::QorxTableRun run;
    if (!run.ok) return 0;
    run.installHandlers();
    const qorx::HostExtensions savedExt = qorx::hostExt;
    qorx::hostExt.xkb.major = (flags & 1) ? 135 : 0;
    qorx::hostExt.bigRequests.major = (flags & 2) ? 133 : 0;
    qorx::XioSetup* setup = run.host.conn()->setup;
    const uint32_t savedMax = setup->maximum_request_length;
    if (flags & 2) setup->maximum_request_length = kMaxWords;
    const qorx::DeleteType savedWindowFree = qorx::deleteTypeOf(qorx::RES_WINDOW);
    // The window here is a bare drawable record: never the window type's own callback.
    qorx::setDeleteType(qorx::RES_WINDOW, freeWindowRecord);
    makeObjects(run.pio.pio());
    run.pio.requests.clear();
    run.dispatch(data + 1, size - 1, kOpcodes, sizeof kOpcodes, [](const std::vector<qortest::plova::Bytes>& answers) {
        for (const auto& r : answers)
            check(plovafuzz::wellFramedAnswer(r), "an answer to the server is not well framed");
    });
    qorx::FreeAllResources();
    run.host.finish();
    check(qorxtest::wholeHostRequests(run.host.sent(), uint64_t{setup->maximum_request_length} * 4),
          "a host request is not framed as its length says");
    qorx::setDeleteType(qorx::RES_WINDOW, savedWindowFree);
    setup->maximum_request_length = savedMax;
    qorx::hostExt = savedExt;
    return 0;
}
