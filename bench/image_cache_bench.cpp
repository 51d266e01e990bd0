// The client image memory cache: MemCacheGet of a random position (the entry is
// taken out and pushed again as the newest) and MemCachePut into a full cache (one
// eviction a push), at 10^4 and 10^6 entries, against the usual constant-time
// recency cache: a hash map from key to a node of a std::list kept in recency order
// (get: look the key up, splice its node to the front; put: push a node, map it,
// unmap and drop the oldest).  The reference finds entries by key, ours by recency
// position as the server names them, which the square-root layout does in
// O(sqrt(N)): its time should grow by about 10x from 10^4 to 10^6 entries, the hash
// map's hardly (cache misses aside).  Median and range of interleaved repetitions
// follow the usual output.
// bench-libs: qor_foundation
#include <benchmark/benchmark.h>

#include <cstdio>
#include <list>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_reporter.h"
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

// The reference: keys 0 .. n-1, a node per key in recency order, newest first.
struct HashRecency {
    struct Node {
        uint32_t key;
        memcacheImage image;
    };
    std::list<Node> order;
    std::unordered_map<uint32_t, std::list<Node>::iterator> where;
    uint32_t nextKey = 0;
    explicit HashRecency(uint32_t n) {
        where.reserve(n);
        for (uint32_t i = 0; i < n; i++) put();
    }
    void put() {
        order.push_front(Node{nextKey, memcacheImage{1, 1, 24, nullptr}});
        where.emplace(nextKey++, order.begin());
    }
    memcacheImage* get(uint32_t key) {
        auto it = where.find(key);
        if (it == where.end()) return nullptr;
        order.splice(order.begin(), order, it->second);
        return &it->second->image;
    }
    void evictOldest() {
        where.erase(order.back().key);
        order.pop_back();
    }
};

void BM_hashGet(benchmark::State& st) {
    const uint32_t n = uint32_t(st.range(0));
    HashRecency c(n);
    const auto keys = positions(n);
    size_t i = 0;
    for (auto _ : st) benchmark::DoNotOptimize(c.get(keys[i++ & 0xFFFF]));
}

void BM_cachePut(benchmark::State& st) {
    const uint32_t n = uint32_t(st.range(0));
    fill(n);
    for (auto _ : st) MemCachePut(1, 1, 24, nullptr, 0);
    InitializeClientImageCache(0, 0);
}

void BM_hashPut(benchmark::State& st) {
    const uint32_t n = uint32_t(st.range(0));
    HashRecency c(n);
    for (auto _ : st) {
        c.put();
        c.evictOldest();
    }
}

}  // namespace

BENCHMARK(BM_cacheGet)->Arg(10000)->Arg(1000000);
BENCHMARK(BM_hashGet)->Arg(10000)->Arg(1000000);
BENCHMARK(BM_cachePut)->Arg(10000)->Arg(1000000);
BENCHMARK(BM_hashPut)->Arg(10000)->Arg(1000000);

int main(int argc, char** argv) {
    benchInitialize(&argc, argv);
    KeepReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    printf("\n%-22s %-26s %-26s %s\n", "ns an operation", "cache (by position)", "hash map + list (by key)",
           "cache / hash map");
    for (const char* op : {"Get", "Put"}) {
        for (const char* n : {"10000", "1000000"}) {
            const BenchSpread c = reporter.time(std::string("BM_cache") + op + "/" + n),
                              h = reporter.time(std::string("BM_hash") + op + "/" + n);
            if (!c || !h) continue;
            printf("%-22s %-26s %-26s %.2fx\n",
                   (std::string(op == std::string("Get") ? "get+reinsert" : "put+evict") + " N=" + n).c_str(),
                   benchSpreadText(c, "%.1f").c_str(), benchSpreadText(h, "%.1f").c_str(), c.median / h.median);
        }
    }
    return 0;
}
