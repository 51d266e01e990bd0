// Reads arbitrary bytes as the server's reply to the connection set-up: the 8-byte
// header, then the 4 * n bytes it announces, copied into an allocation of their
// exact size (fewer bytes: the reader would wait for the rest).
// fuzz-libs: qor_engine qor_media qor_foundation
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/engine_start.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WireCursor c(data, size);
    SetupReplyHead h;
    if (!setupReadReplyHead(&c, &h)) return 0;
    const size_t restLen = size_t{h.words} * 4;
    if (c.remaining() < restLen) return 0;
    std::vector<uint8_t> rest(c.data(), c.data() + restLen);
    SetupOutcome o = setupReadReply(h, WireCursor(rest.data(), rest.size()));
    std::string text;
    if (o.accepted == 0) setupFailureMessage(o.reason, data[0] & 1, data[1] & 1, &text);
    volatile size_t n = text.size() + o.reason.size() + static_cast<size_t>(o.limitClients);
    (void)n;
    return 0;
}
