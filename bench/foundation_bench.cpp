// Wire buffer appends and pointer-queue hand-over, each beside its reference:
// memcpy into a pre-sized buffer, and a std::mutex + std::deque queue.
// bench-libs: qor_foundation
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/dyna_buf.h"
#include "foundation/mt_queue.h"

namespace {

constexpr size_t kRecord = 64;
constexpr size_t kRecords = 1 << 16;  // 4 MiB a pass

void BM_BufAppend64(benchmark::State& state) {
    uint8_t rec[kRecord];
    memset(rec, 0x5A, sizeof rec);
    for (auto _ : state) {
        DynaBuf b = nullptr;
        for (size_t i = 0; i < kRecords; i++) b = bufAppend(b, rec, kRecord);
        benchmark::DoNotOptimize(b);
        benchmark::ClobberMemory();
        free(b);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRecords * kRecord));
}
BENCHMARK(BM_BufAppend64);

void BM_MemcpyPresized64(benchmark::State& state) {
    uint8_t rec[kRecord];
    memset(rec, 0x5A, sizeof rec);
    for (auto _ : state) {
        auto* out = static_cast<uint8_t*>(malloc(kRecords * kRecord));
        size_t len = 0;
        for (size_t i = 0; i < kRecords; i++) {
            memcpy(out + len, rec, kRecord);
            len += kRecord;
        }
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
        free(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRecords * kRecord));
}
BENCHMARK(BM_MemcpyPresized64);

constexpr uintptr_t kItems = 200000;

// One producer thread puts, the benchmark thread fetches.
template <typename Put, typename Fetch>
void handOver(benchmark::State& state, Put put, Fetch fetch) {
    for (auto _ : state) {
        std::thread producer([&] {
            for (uintptr_t i = 1; i <= kItems; i++) put(reinterpret_cast<void*>(i));
        });
        uintptr_t got = 0;
        while (got < kItems) {
            void* p = fetch();
            if (p) got++;
        }
        producer.join();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kItems));
}

void BM_MtQueueHandOver(benchmark::State& state) {
    mtQueue q = mtqInit();
    handOver(state, [&](void* p) { mtqPut(q, p); }, [&] { return mtqGet(q); });
    mtqDestroy(q);
}
BENCHMARK(BM_MtQueueHandOver)->UseRealTime();

void BM_StdMutexDequeHandOver(benchmark::State& state) {
    std::mutex m;
    std::deque<void*> d;
    handOver(
        state,
        [&](void* p) {
            std::lock_guard<std::mutex> l(m);
            d.push_back(p);
        },
        [&]() -> void* {
            std::lock_guard<std::mutex> l(m);
            if (d.empty()) return nullptr;
            void* p = d.front();
            d.pop_front();
            return p;
        });
}
BENCHMARK(BM_StdMutexDequeHandOver)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
