// The RENDER sub-requests (opcode 120) and the Composite requests (opcode 121)
// through the real handler table over the device screen, with the drawables they
// work on (opcodes 1 and 2).  The sanitizers watch every read of the payloads and
// every picture, source and filter parameter array made and freed; the harness
// checks that each input's reset leaves one screen and the server client alone.
//   Input: Plova packets (opcode, length byte, 255 = a 32-bit length follows,
//   payload); the opcode byte picks an entry of the list below by its remainder.
// fuzz-libs: qor_ddx qor_engine_x qor_test_xscreen
#include "ddx/handlers/drawables.h"
#include "ddx/screen.h"
#include "plova_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool sized = (iPadScreen.width = 64, iPadScreen.height = 48, plovaSetFrameBufferAlloc(plovafuzz::cappedFrame), true);
    (void)sized;
    static plovafuzz::Harness harness({1, 2, 120, 121}, {}, linuxScreenInit);
    harness.run(data, size);
    return 0;
}
