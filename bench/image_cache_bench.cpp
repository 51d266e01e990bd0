// The client image memory cache: MemCacheGet of a random position (the entry is
// taken out and pushed again as the newest) and MemCachePut into a full cache (one
// eviction a push), at 10^4 and 10^6 entries, against the plain std::list recency
// list that the cache mirrors (std::next to the position, then splice to the front).
// The square-root layout should grow by about 10x from 10^4 to 10^6, the list by
// about 100x.  A table follows the usual output.
// bench-libs: qor_foundation
#include <benchmark/benchmark.h>

#include <cstdio>
#include <list>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "foundation/image_cache.h"

namespace {

// Positions drawn once, the same for both sides.
std::vector<uint32_t> positions(uint32_t n) {
    std::mt19937 rng(n);
    std::vector<uint32_t> p(1 << 16);
    for (auto& x : p) x = rng() % n;
    return p;
}

// A cache of n placeholder entries (1 x 1, 1 KiB each; the size limit never binds).
void fill(uint32_t n) {
    InitializeClientImageCache(0, 0);
    InitializeClientImageCache(n, 4096);
    for (uint32_t i = 0; i < n; i++) MemCachePut(1, 1, 24, nullptr, 0);
}

void BM_cacheGet(benchmark::State& st) {
    const uint32_t n = uint32_t(st.range(0));
    fill(n);
    const auto pos = positions(n);
    size_t i = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(MemCacheGet(pos[i++ & 0xFFFF]));
    }
    InitializeClientImageCache(0, 0);
}

void BM_listGet(benchmark::State& st) {
    const uint32_t n = uint32_t(st.range(0));
    std::list<memcacheImage> l(n, memcacheImage{1, 1, 24, nullptr});
    const auto pos = positions(n);
    size_t i = 0;
    for (auto _ : st) {
        auto it = std::next(l.begin(), pos[i++ & 0xFFFF]);
        l.splice(l.begin(), l, it);
        benchmark::DoNotOptimize(&l.front());
    }
}

void BM_cachePut(benchmark::State& st) {
    const uint32_t n = uint32_t(st.range(0));
    fill(n);
    for (auto _ : st) MemCachePut(1, 1, 24, nullptr, 0);
    InitializeClientImageCache(0, 0);
}

void BM_listPut(benchmark::State& st) {
    const uint32_t n = uint32_t(st.range(0));
    std::list<memcacheImage> l(n, memcacheImage{1, 1, 24, nullptr});
    for (auto _ : st) {
        l.push_front(memcacheImage{1, 1, 24, nullptr});
        l.pop_back();
    }
}

std::map<std::string, double> gNs;

class Summary : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            if (r.error_occurred) continue;
            if (r.run_type == Run::RT_Iteration || r.aggregate_name == "mean") gNs[r.run_name.str()] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

BENCHMARK(BM_cacheGet)->Arg(10000)->Arg(1000000);
BENCHMARK(BM_listGet)->Arg(10000)->Arg(1000000);
BENCHMARK(BM_cachePut)->Arg(10000)->Arg(1000000);
BENCHMARK(BM_listPut)->Arg(10000)->Arg(1000000);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Summary reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    printf("\n%-22s %14s %14s\n", "ns an operation", "cache", "std::list");
    for (const char* op : {"Get", "Put"}) {
        for (const char* n : {"10000", "1000000"}) {
            const std::string c = std::string("BM_cache") + op + "/" + n, l = std::string("BM_list") + op + "/" + n;
            printf("%-22s %14.1f %14.1f\n", (std::string(op == std::string("Get") ? "get+reinsert" : "put+evict") + " N=" + n).c_str(),
                   gNs[c], gNs[l]);
        }
    }
    return 0;
}
