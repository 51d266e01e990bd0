// Reads arbitrary bytes as the proxy manager's reply to a pre-handshake step.  The
// first byte picks the step (bit 0: the cookie step 18, else the probe step 27);
// the rest is the reply as it arrives: its 12-byte header (request id 0x11223344 in
// the machine's order), then the extra data the header announces, copied into an
// allocation of its exact size.
// fuzz-libs: qor_engine qor_media qor_foundation
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/proxy_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int step = data[0] & 1 ? PM_STEP_COOKIE : PM_STEP_PROBE;
    WireCursor c(data + 1, size - 1);
    pmsg_hdr h;
    if (!pmReadReplyHeader(&c, 0x11223344u, &h)) return 0;
    const size_t extraLen = h.len - PM_HEADER_SIZE;
    if (c.remaining() < extraLen) return 0;  // the reader would wait for the rest
    std::vector<uint8_t> extra(c.data(), c.data() + extraLen);
    PmReply r;
    if (pmReadReply(h, step, WireCursor(extra.data(), extra.size()), &r)) {
        volatile size_t n = r.user.size() + static_cast<size_t>(r.tlsChoice);
        (void)n;
    }
    return 0;
}
