// Reads arbitrary bytes as the host display's answer to the connection set-up (the
// whole reply, as the reader hands it over once its announced length has arrived):
// the parse, the kept visuals and the release.
// fuzz-libs: qorx_display qor_engine qor_media qor_foundation
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "proxy/display/xio_connection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An allocation of the exact size, so that a read past the end is caught.
    std::vector<uint8_t> reply(data, data + size);
    qorx::XioSetup* st = qorx::xioParseSetup(WireCursor(reply.data(), reply.size()));
    if (!st) return 0;
    int32_t n = 0;
    qorx::XioVisual* all = qorx::xioCollectVisuals(st, &n);
    volatile uint64_t sum = 0;
    for (int32_t i = 0; i < n; i++) sum = sum + all[i].visual_id + all[i].red_shift;
    for (int i = 0; i < st->nformats; i++) sum = sum + st->formats[i][1];
    free(all);
    qorx::xioFreeSetup(st);
    return 0;
}
