// Reads arbitrary bytes as the RegisterDevice reply frame, copied into an
// allocation of its exact size: the accept flag, the mismatch flags and the
// confirmation text, which must stay inside the frame.
// fuzz-libs: qor_engine qor_media qor_foundation
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/negotiate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> frame(data, data + size);
    RegisterDeviceReply r;
    if (!registerDeviceReadReply(WireCursor(frame.data(), frame.size()), &r)) return 0;
    // Touch every byte of the text: an overread shows under the sanitizers.
    volatile uint8_t sum = 0;
    for (size_t i = 0; i < r.message.remaining(); i++) sum = sum + r.message.data()[i];
    (void)sum;
    return 0;
}
