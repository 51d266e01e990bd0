// Reads arbitrary bytes as the server's performance-data JSON (full snapshot or
// increment) into a store that already holds counters, then prints the snapshot.
// fuzz-libs: qor_foundation
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "foundation/perf_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    perfDataContext* ctx = perfDataNewContext();
    if (!ctx) return 0;
    static const char kStart[] = R"({"_Name":["a","b"],"_Second":[1,2]})";
    perfDataReceive(ctx, kStart, sizeof kStart - 1);
    perfDataReceive(ctx, reinterpret_cast<const char*>(data), size);
    perfDataNextTick(ctx);
    perfDataReceive(ctx, reinterpret_cast<const char*>(data), size);
    char* text = perfDataSerialize(1, &ctx);
    free(text);
    perfDataFreeContext(ctx);
    return 0;
}
