// qorcx's handler table over the session messages: the shared messages in qorcx's
// form (errors and notices, the idle questions, the ends of the session, suspension,
// tokens, configuration pushes, the counted and two-text forwarders), the reset and
// the close of a client slot, with the host connection on a scripted host (which
// answers its set-up, then hangs up) and the GUI queue drained after each batch.
//   Input: Plova packets (opcode, length byte, 255 = a 32-bit length follows,
//   payload); the opcode byte picks an entry of the list below by its remainder.
// fuzz-libs: qorx_engine qorx_display qor_engine qor_media qor_foundation qor_test_support
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/desktop.h"
#include "engine/read_thread.h"
#include "engine/xconfig.h"
#include "host_harness.h"
#include "plova_batches.h"
#include "proxy/display/resource_db.h"
#include "proxy/engine/qorx_handlers.h"
#include "proxy/engine/qorx_install.h"
#include "support/plova_dispatch.h"

namespace {

constexpr uint8_t kOpcodes[] = {19, 47, 49, 50, 54, 55, 56, 65, 66, 67, 68, 79, 89, 91, 99, 106, 107, 108, 109,
                                110, 112, 113, 114, 115, 116, 119, 132, 133, 134, 18, 39, 128, 0};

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
    qortest::RecordingPio pio;
    xdt.aborted = 0;
    xdt.dispatchException = 0;
    plovafuzz::forEachBatch(data, size, kOpcodes, sizeof kOpcodes, [&](Plovabatch* batch) {
        plovaDispatchBatch(pio.pio(), batch);
        // The suspension's acknowledgement (38), the error report of a refused packet
        // (89) and the settings frame's answers.
        for (const auto& r : pio.requests)
            if (!plovafuzz::wellFramedAnswer(r)) abort();
        pio.requests.clear();
        (void)qortest::drainSignals();
        // A Quit or Abort ended both streams; the next batch finds the session open.
        pio.reopen();
    });
    qorx::FreeAllResources();
    qorx::gpXio = nullptr;
    XCONFIGsetRoot(nullptr);
    XCONFIGload();
    return 0;
}
