// Wire buffer appends and pointer-queue hand-over, each beside its reference:
// memcpy of the same records into a pre-sized buffer, and a std::mutex + std::deque
// queue.  Prints median and range of interleaved repetitions.
// bench-libs: qor_foundation
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "bench_reporter.h"
#include "foundation/dyna_buf.h"
#include "foundation/mt_queue.h"

namespace {

constexpr size_t kRecord = 64;
constexpr size_t kRecords = 1 << 16;  // 4 MiB a pass
constexpr size_t kSourceRecords = 1024;  // 64 KiB of distinct source records

// Both sides copy record i from a different place of one 64 KiB source, so neither
// can keep the record in registers; the append side starts from a null buffer and
// grows by its own rule, the reference writes into one pre-sized block.
const uint8_t* source() {
    static const std::vector<uint8_t> src = [] {
        std::vector<uint8_t> v(kSourceRecords * kRecord);
        for (size_t i = 0; i < v.size(); i++) v[i] = static_cast<uint8_t>(i * 131 + 7);
        return v;
    }();
    return src.data();
}

// The record length either known where the copy is compiled (the usual call with a
// sizeof) or only at run time.
template <bool OpaqueLength>
void BM_BufAppend64(benchmark::State& state) {
    const uint8_t* src = source();
    uint32_t n = kRecord;
    if (OpaqueLength) benchmark::DoNotOptimize(n);
    for (auto _ : state) {
        DynaBuf b = nullptr;
        for (size_t i = 0; i < kRecords; i++) b = bufAppend(b, src + (i % kSourceRecords) * kRecord, n);
        benchmark::DoNotOptimize(b);
        benchmark::ClobberMemory();
        free(b);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRecords * kRecord));
}
BENCHMARK_TEMPLATE(BM_BufAppend64, false);
BENCHMARK_TEMPLATE(BM_BufAppend64, true);

template <bool OpaqueLength>
void BM_MemcpyPresized64(benchmark::State& state) {
    const uint8_t* src = source();
    size_t n = kRecord;
    if (OpaqueLength) benchmark::DoNotOptimize(n);
    for (auto _ : state) {
        auto* out = static_cast<uint8_t*>(malloc(kRecords * kRecord));
        size_t len = 0;
        for (size_t i = 0; i < kRecords; i++) {
            memcpy(out + len, src + (i % kSourceRecords) * kRecord, n);
            len += n;
        }
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
        free(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRecords * kRecord));
}
BENCHMARK_TEMPLATE(BM_MemcpyPresized64, false);
BENCHMARK_TEMPLATE(BM_MemcpyPresized64, true);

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
BENCHMARK(BM_MtQueueHandOver)->UseRealTime()->Unit(benchmark::kMillisecond);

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
BENCHMARK(BM_StdMutexDequeHandOver)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchInitialize(&argc, argv);
    KeepReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    auto gbs = [&](const std::string& name) {
        BenchSpread s = reporter.counter(name, "bytes_per_second");
        s.median /= 1e9, s.lo /= 1e9, s.hi /= 1e9;
        return s;
    };
    std::printf("\n64-byte records, 4 MiB a pass (GB/s)   ours                      memcpy                    ratio\n");
    for (const char* opaque : {"false", "true"}) {
        const BenchSpread ours = gbs(std::string("BM_BufAppend64<") + opaque + ">");
        const BenchSpread ref = gbs(std::string("BM_MemcpyPresized64<") + opaque + ">");
        if (!ours || !ref) continue;
        std::printf("%-38s %-25s %-25s %.2fx\n", *opaque == 't' ? "length known at run time" : "length known at compile time",
                    benchSpreadText(ours, "%.2f").c_str(), benchSpreadText(ref, "%.2f").c_str(), ours.median / ref.median);
    }
    const BenchSpread q = reporter.time("BM_MtQueueHandOver"), d = reporter.time("BM_StdMutexDequeHandOver");
    if (q && d)
        std::printf("hand-over of 200000 pointers (ms)      %-25s %-25s %.2fx (time of std::mutex+deque / ours)\n",
                    benchSpreadText(q, "%.2f").c_str(), benchSpreadText(d, "%.2f").c_str(), d.median / q.median);
    return 0;
}
