// Reads arbitrary bytes as the host display's answers to what the negotiation asks
// it: the monitor query (RANDR's screen resources, output and CRTC information and
// primary output; XINERAMA's screen list and its fallback), the window-manager probe
// (properties of the root and of the manager's window) and the work-area probe (the
// shell's attributes until it is mapped, its top-level ancestor and geometries).
// The host is prepared with the scripted host's own answers first; from then on
// every request that expects an answer takes the next chunk of the input: a byte
// (bit 0 set: an error whose code is the next byte; else the reply's detail byte),
// a 16-bit length, then that many bytes of the reply from byte 8 on.  Atoms are
// answered by the host (every name exists).  When the input runs out the host hangs
// up.
// fuzz-libs: qorx_engine qorx_display qor_engine qor_media qor_foundation
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include <cjson/cJSON.h>

#include "engine/desktop.h"
#include "host_responder.h"
#include "proxy/display/desktop_changes.h"
#include "proxy/display/monitors.h"
#include "proxy/display/visual_map.h"
#include "proxy/display/xio_connection.h"
#include "proxy/engine/host_description.h"
#include "proxy/engine/host_prepare.h"

namespace {

// Core requests with a reply that the probes send, and the two extensions' queries.
bool expectsAnswer(const qorxtest::HostRequest& q) {
    switch (q.major) {
    case 3: case 14: case 15: case 20: case 38: case 43: return true;
    case 140: return q.minor == 8 || q.minor == 9 || q.minor == 20 || q.minor == 25 || q.minor == 31;
    case 141: return q.minor == 4 || q.minor == 5;
    default: return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Declared before the host, whose thread answers with them until it is joined.
    std::atomic<bool> fromInput{false};
    size_t at = 0;
    uint32_t atoms = 0;
    qorxtest::RespondingHost host;
    if (!host.ok()) return 0;
    host.start([&](const qorxtest::HostRequest& q) -> std::string {
        if (!fromInput.load()) return qorxtest::RespondingHost::kDefault;
        if (q.major == 16) return qorxtest::hostReply(q.sequence, qorxtest::le32(400 + atoms++));
        if (!expectsAnswer(q)) return std::string();
        if (at + 3 > size) {
            host.hangUp();
            return std::string();
        }
        const uint8_t kind = data[at];
        size_t n = data[at + 1] | size_t{data[at + 2]} << 8;
        at += 3;
        if (n > size - at) n = size - at;
        const std::string body(reinterpret_cast<const char*>(data + at), n);
        at += n;
        if (kind & 1) return qorxtest::hostError(q.sequence, n ? uint8_t(body[0]) : 1, 0, q.major, q.minor);
        return qorxtest::hostReply(q.sequence, body, kind);
    });
    qorx::prepareOpenedHostDisplay(host.release());
    fromInput = true;
    qorx::queryHostMonitors();
    cJSON_Delete(qorx::jsonHostMonitors());
    qorx::chooseHostVisual(qorx::gpXio);
    (void)qorx::windowManagerLine();
    xdt.numDesktop = 1;
    xdt.hostDesktop[0] = {0, 0, 1920, 1080};
    (void)qorx::hostWorkArea();
    xdt.numDesktop = 0;
    qorx::clearHostMonitors();
    qorx::releaseHostDisplay();
    qorxtest::resetDesktopAfterHost();
    return 0;
}
