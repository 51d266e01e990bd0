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

void check(bool ok, const char* what) {
    if (ok) return;
    fprintf(stderr, "qorx_window_requests: %s\n", what);
    abort();
}


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t flags = data[0];
    qorxtest::QorxTableRun run;
    if (!run.ok) return 0;
    run.installHandlers();
    qorxtest::WindowTableScope scope(run, flags & 3, flags & 4, flags & 16);
    const uint32_t savedComposite = qorx::compositeMajorOpcode;
    qorx::windowRequestState = {};
    if (flags & 8) {
        qorx::hostProfile.limitWindowExposures = 1;
        qorx::hostExt.composite.major = 142;
        qorx::hostExt.compositeVersion = {0, 4};
        qorx::compositeMajorOpcode = 142;
    }
    qorxtest::makeSessionWindows(run.pio.pio());
    run.pio.requests.clear();
    run.dispatch(data + 1, size - 1, kOpcodes, sizeof kOpcodes, [](const std::vector<qortest::plova::Bytes>& answers) {
        check(qorxtest::answersAndTreeSound(answers, "qorx_window_requests"), "an answer or the tree is unsound");
    });
    qorx::destroyAdaptorWindow();
    qorx::FreeAllResources();
    run.host.finish();
    check(qorxtest::wholeHostRequests(run.host.sent(), scope.maxRequestBytes()),
          "a host request is not framed as its length says");
    qorx::compositeMajorOpcode = savedComposite;
    qorx::windowRequestState = {};
    return 0;
}
