// qorcx's handler table over the resource requests that become host requests:
// session pixmaps, GCs (value lists, dashes, clip part), colormaps, glyph, window
// and animated cursors, their removals and the session's reset, with the host
// connection on a scripted host that answers its set-up and then hangs up.  Every
// byte the client wrote to the host must cut into whole requests by their own
// length fields (normal and long form), none longer than the host accepts; nothing
// may be read past a packet.
//   Input: Plova packets (opcode, length byte, 255 = a 32-bit length follows,
//   payload); the opcode byte picks an entry of the list below by its remainder.
// fuzz-libs: qorx_engine qorx_translate qorx_display qor_engine qor_media qor_foundation qor_test_support
#include <cstddef>
#include <cstdint>
#include <cstdlib>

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

constexpr uint8_t kOpcodes[] = {1, 2, 3, 4, 5, 9, 26, 27, 28, 29, 61, 62, 63, 78, 101, 18};

// The host's stream after its set-up request, cut by the requests' length fields.
bool wholeRequests(const std::string& s, uint64_t maxBytes) {
    size_t at = 0;
    while (at < s.size()) {
        if (s.size() - at < 4) return false;
        const auto* p = reinterpret_cast<const uint8_t*>(s.data() + at);
        uint64_t bytes = uint64_t{p[2]} << 2 | uint64_t{p[3]} << 10;
        if (bytes == 0) {
            if (s.size() - at < 8) return false;
            bytes = (uint64_t{p[4]} | uint64_t{p[5]} << 8 | uint64_t{p[6]} << 16 | uint64_t{p[7]} << 24) * 4;
            if (bytes < 8) return false;
        }
        if (bytes > maxBytes || bytes > s.size() - at) return false;
        at += static_cast<size_t>(bytes);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool installed = [] {
        qorx::qorxEngineInstall();
        return true;
    }();
    (void)installed;
    qorxtest::ScriptedHost host;
    if (!host.ok()) return 0;
    host.play();
    qorx::gpXio = host.conn();
    qorx::setRemoteIdMask(0x1FFFFF);
    (void)qorx::setHostIdRangeFromHost();
    qorx::resetHostToRemoteMap();
    qorx::qorxInstallHandlerLayer();
    // RENDER and BIG-REQUESTS as Xvfb numbers them, so that animated cursors and
    // long requests are built.
    qorx::renderMajorOpcode = 139;
    qorx::hostExt.bigRequests.major = 133;
    const uint32_t savedMax = host.conn()->setup->maximum_request_length;
    host.conn()->setup->maximum_request_length = 4194303;
    qortest::RecordingPio pio;
    xdt.aborted = 0;
    xdt.dispatchException = 0;
    plovafuzz::forEachBatch(data, size, kOpcodes, sizeof kOpcodes, [&](Plovabatch* batch) {
        plovaDispatchBatch(pio.pio(), batch);
        pio.requests.clear();
        (void)qortest::drainSignals();
        pio.reopen();
    });
    qorx::FreeAllResources();
    host.finish();
    if (!wholeRequests(host.sent(), uint64_t{4194303} * 4)) abort();
    host.conn()->setup->maximum_request_length = savedMax;
    qorx::renderMajorOpcode = 0;
    qorx::hostExt.bigRequests = {};
    qorx::gpXio = nullptr;
    return 0;
}
