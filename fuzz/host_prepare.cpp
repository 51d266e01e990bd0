// Reads arbitrary bytes as the host display's answers to the preparation: the host
// answers atoms and extensions itself (so that every extension's steps run), and each
// other request that expects an answer takes the next chunk of the input as the
// answer's bytes from 8 on (a 16-bit length, then that many bytes): the cursor size,
// BIG-REQUESTS, the overlay-visual property, the RENDER formats and version, the
// RANDR and Composite versions and every video-mode answer.  When the input runs out
// the host hangs up.
// fuzz-libs: qorx_engine qorx_display qor_engine qor_media qor_foundation
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/desktop.h"
#include "host_responder.h"
#include "proxy/engine/host_prepare.h"

namespace {

bool answered(const qorxtest::HostRequest& q) {
    switch (q.major) {
    case 20: case 97: return true;
    case 133: return q.minor == 0;                         // BIG-REQUESTS Enable
    case 139: return q.minor == 0 || q.minor == 1;         // RENDER QueryVersion, QueryPictFormats
    case 140: case 142: return q.minor == 0;               // RANDR, Composite QueryVersion
    case 153:                                              // XFree86-VidModeExtension
        return q.minor == 0 || q.minor == 1 || q.minor == 4 || q.minor == 6 || q.minor == 11 || q.minor == 16 ||
               q.minor == 17 || q.minor == 19;
    default: return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Declared before the host, whose thread answers with them until it is joined.
    size_t at = 0;
    uint32_t atoms = 0;
    qorxtest::RespondingHost host;
    if (!host.ok()) return 0;
    host.start([&](const qorxtest::HostRequest& q) -> std::string {
        // Every name exists, so that the property read runs too.
        if (q.major == 16) return qorxtest::hostReply(q.sequence, qorxtest::le32(300 + atoms++));
        if (!answered(q)) return qorxtest::RespondingHost::kDefault;
        if (at + 2 > size) {
            host.hangUp();
            return std::string();
        }
        size_t n = data[at] | size_t{data[at + 1]} << 8;
        at += 2;
        if (n > size - at) n = size - at;
        const std::string body(reinterpret_cast<const char*>(data + at), n);
        at += n;
        return qorxtest::hostReply(q.sequence, body, n ? data[at - n] : 0);
    });
    qorx::prepareOpenedHostDisplay(host.release());
    qorx::releaseHostDisplay();
    qorxtest::resetDesktopAfterHost();
    return 0;
}
