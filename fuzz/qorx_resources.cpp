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

#include "proxy/display/host_state.h"
#include "proxy/engine/qorx_handlers.h"
#include "qorx_table_run.h"

namespace {

constexpr uint8_t kOpcodes[] = {1, 2, 3, 4, 5, 9, 26, 27, 28, 29, 61, 62, 63, 78, 101, 18};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qorxtest::QorxTableRun run;
    if (!run.ok) return 0;
    (void)qorx::setHostIdRangeFromHost();
    qorx::resetHostToRemoteMap();
    qorx::qorxInstallHandlerLayer();
    // RENDER and BIG-REQUESTS as Xvfb numbers them and a host maximum of 16 MiB, so
    // that animated cursors and long requests are built.
    constexpr uint32_t kMaxWords = 4194303;
    qorx::renderMajorOpcode = 139;
    qorx::hostExt.bigRequests.major = 133;
    qorx::XioSetup* setup = run.host.conn()->setup;
    const uint32_t savedMax = setup->maximum_request_length;
    setup->maximum_request_length = kMaxWords;
    run.dispatch(data, size, kOpcodes, sizeof kOpcodes, [](const auto&) {});
    qorx::FreeAllResources();
    run.host.finish();
    if (!qorxtest::wholeHostRequests(run.host.sent(), uint64_t{kMaxWords} * 4)) abort();
    setup->maximum_request_length = savedMax;
    qorx::renderMajorOpcode = 0;
    qorx::hostExt.bigRequests = {};
    return 0;
}
