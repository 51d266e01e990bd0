// Reads arbitrary bytes as the server's performance-data JSON (full snapshot or
// increment) into a store that already holds counters, then prints the snapshot and
// reads it back: the printed snapshot, with its tick, received into a fresh store
// must print the same text and give the same tick.
// fuzz-libs: qor_foundation
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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
    if (text) {
        cJSON* snap = cJSON_Parse(text);
        if (!snap) __builtin_trap();  // what we print must be JSON
        cJSON_AddItemToObject(snap, "_Tick", cJSON_CreateNumber(static_cast<double>(ctx->tick)));
        char* withTick = cJSON_PrintUnformatted(snap);
        cJSON_Delete(snap);
        perfDataContext* back = perfDataNewContext();
        if (withTick && back) {
            perfDataReceive(back, withTick, strlen(withTick));
            char* again = perfDataSerialize(1, &back);
            // The tick goes through a double: exact up to 2^53.
            if (ctx->tick < (uint64_t{1} << 53) && back->tick != ctx->tick) __builtin_trap();
            if (!again || strcmp(again, text) != 0) __builtin_trap();
            free(again);
        }
        perfDataFreeContext(back);
        free(withTick);
    }
    free(text);
    perfDataFreeContext(ctx);
    return 0;
}
