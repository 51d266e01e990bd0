// The session messages through the real handler table: forwarders of whole and
// counted payloads to the GUI queue, error messages, tokens, Ping, the ends of the
// session, the fixed answers, and the client records (free one client, reset the
// whole server) between them.
//   Input: Plova packets (opcode, length byte, 255 = a 32-bit length follows,
//   payload); the opcode byte picks an entry of the list below by its remainder.
// fuzz-libs: qor_ddx qor_engine_x qor_test_xscreen
#include "plova_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static plovafuzz::Harness harness(
        {19, 47, 49, 54, 65, 66, 68, 79, 89, 106, 107, 108, 109, 110, 112, 113, 114, 115, 116, 119, 132, 133,
         134, 39, 104, 50, 56, 67, 9, 31, 62, 69, 71, 90, 92, 100, 91, 18, 24, 200},
        {6, 38});
    harness.run(data, size);
    return 0;
}
