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

#include "engine/xconfig.h"
#include "qorx_table_run.h"

namespace {

constexpr uint8_t kOpcodes[] = {19, 47, 49, 50, 54, 55, 56, 65, 66, 67, 68, 79, 89, 91, 99, 106, 107, 108, 109,
                                110, 112, 113, 114, 115, 116, 119, 132, 133, 134, 18, 39, 128, 0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        qorxtest::QorxTableRun run;
        if (!run.ok) return 0;
        run.dispatch(data, size, kOpcodes, sizeof kOpcodes, [](const std::vector<qortest::plova::Bytes>& answers) {
            // The suspension's acknowledgement (38), the error report of a refused
            // packet (89) and the settings frame's answers.
            for (const auto& r : answers)
                if (!plovafuzz::wellFramedAnswer(r)) abort();
        });
    }
    XCONFIGsetRoot(nullptr);
    XCONFIGload();
    return 0;
}
