// Reads arbitrary bytes as the QueryDesktop reply frame, copied into an allocation
// of its exact size, and makes the configuration from it (inflated when the flags
// say so, at most 64 MiB, then parsed as JSON).
// fuzz-libs: qor_engine qor_media qor_foundation
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/negotiate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> frame(data, data + size);
    QueryDesktopReply r;
    if (!queryDesktopReadReply(WireCursor(frame.data(), frame.size()), &r)) return 0;
    if (cJSON* cfg = queryDesktopConfig(r)) cJSON_Delete(cfg);
    return 0;
}
