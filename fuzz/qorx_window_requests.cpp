// qorcx's window requests through its handler table (create, input-only create,
// attributes, configure with the shape bits, map, unmap, reparent, the window
// operations, the pointer warp and grab change, the keyboard, modifier and pointer
// mappings, pointer control, destroy), with the host connection on a scripted host
// that answers its set-up and then hangs up.  Before each input the session root
// (0x11), a top-level 0x13 and its child 0x14 are made through their slots.  Besides
// reading nothing past the payloads (AddressSanitizer), the shadow tree must keep its
// invariants, every request written to the host must be framed as its length says,
// and every answer to the server must be well framed.
//   Input: a flags byte (bits 0-1: the window-manager mode, bit 2: the position hints
//   flag of the host extensions, bit 3: redirection decided at the first top-level
//   map on a host with Composite 0.4, bit 4: BIG-REQUESTS), then Plova packets
//   (opcode, length byte, 255 = a 32-bit length follows, payload); the opcode byte
//   picks an entry of the list below by its remainder.
// Seeds: fuzz/qorx_window_requests_seeds.py writes them.
// fuzz-libs: qorx_engine qorx_translate qorx_display qor_engine qor_media qor_foundation qor_test_support
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "engine/desktop.h"
#include "proxy/display/host_profile.h"
#include "proxy/display/host_state.h"
#include "proxy/display/resource_db.h"
#include "proxy/engine/qorx_handlers.h"
#include "proxy/translate/shadow_hooks.h"
#include "proxy/translate/windows.h"
#include "qorx_table_run.h"

namespace {

constexpr uint8_t kOpcodes[] = {2, 30, 57, 58, 59, 60, 72, 73, 74, 77, 92, 93, 94, 95, 98};

constexpr uint32_t kMaxWords = 4194303;

void check(bool ok, const char* what) {
    if (ok) return;
    fprintf(stderr, "qorx_window_requests: %s\n", what);
    abort();
}

void makeWindows(PioPtr pio) {
    const PlovaHandlerLayer& layer = qorx::qorxHandlerLayer();
    const uint8_t root[14] = {0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0x2c, 1, 200, 0, 24};
    // 0x13 at (10, 10) 100 x 80 with a background pixel, 0x14 inside it.
    const uint8_t top[31] = {0x13, 0, 0, 0, 0x11, 0, 0, 0, 0, 10, 0, 10, 0, 100, 0, 80, 0, 1, 0,
                             0,    0, 0, 0, 2,    0, 0, 0, 0x40, 0x30, 0x20, 0};
    const uint8_t child[27] = {0x14, 0, 0, 0, 0x13, 0, 0, 0, 0, 5, 0, 5, 0, 20, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    (void)layer.plovaVector[1](pio, root, sizeof root, 1, 2);
    (void)layer.plovaVector[72](pio, top, sizeof top, 1, 2);
    (void)layer.plovaVector[72](pio, child, sizeof child, 1, 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t flags = data[0];
    qorxtest::QorxTableRun run;
    if (!run.ok) return 0;
    (void)qorx::setHostIdRangeFromHost();
    qorx::resetHostToRemoteMap();
    qorx::qorxInstallHandlerLayer();
    // The tree's hooks as engine start fills them.
    static qorx::ShadowScreenOps ops = [] {
        qorx::ShadowScreenOps o{};
        qorx::fillShadowScreenOps(&o);
        return o;
    }();
    qorx::ShadowScreenOps* savedOps = qorx::shadowScreenOps;
    qorx::shadowScreenOps = &ops;
    const qorx::HostExtensions savedExt = qorx::hostExt;
    const uint32_t savedComposite = qorx::compositeMajorOpcode;
    const qorx::HostProfile savedProfile = qorx::hostProfile;
    const uint32_t savedExtFlags = qorx::hostExtensionFlags;
    const int savedWm = xdt.wm;
    xdt.wm = flags & 3;
    qorx::hostExtensionFlags = (flags & 4) ? qorx::kHostExtWmHintsPosition : 0;
    qorx::windowRequestState = {};
    if (flags & 8) {
        qorx::hostProfile.limitWindowExposures = 1;
        qorx::hostExt.composite.major = 142;
        qorx::hostExt.compositeVersion = {0, 4};
        qorx::compositeMajorOpcode = 142;
    }
    qorx::hostExt.bigRequests.major = (flags & 16) ? 133 : 0;
    qorx::XioSetup* setup = run.host.conn()->setup;
    const uint32_t savedMax = setup->maximum_request_length;
    if (flags & 16) setup->maximum_request_length = kMaxWords;
    makeWindows(run.pio.pio());
    run.pio.requests.clear();
    run.dispatch(data + 1, size - 1, kOpcodes, sizeof kOpcodes, [](const std::vector<qortest::plova::Bytes>& answers) {
        for (const auto& r : answers)
            check(plovafuzz::wellFramedAnswer(r), "an answer to the server is not well framed");
        if (qorx::shadowRoot) {
            const std::string fault = qorxtest::shadowTreeFault(qorx::shadowRoot);
            if (!fault.empty()) fprintf(stderr, "qorx_window_requests: %s\n", fault.c_str());
            check(fault.empty(), "the shadow tree broke an invariant");
        }
    });
    qorx::destroyAdaptorWindow();
    qorx::FreeAllResources();
    run.host.finish();
    check(qorxtest::wholeHostRequests(run.host.sent(), uint64_t{setup->maximum_request_length} * 4),
          "a host request is not framed as its length says");
    setup->maximum_request_length = savedMax;
    qorx::hostExt = savedExt;
    qorx::compositeMajorOpcode = savedComposite;
    qorx::hostProfile = savedProfile;
    qorx::hostExtensionFlags = savedExtFlags;
    qorx::windowRequestState = {};
    qorx::shadowScreenOps = savedOps;
    xdt.wm = savedWm;
    return 0;
}
