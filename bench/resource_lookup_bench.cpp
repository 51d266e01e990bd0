// Remote-id look-ups of the resource database (LookupIDByType) beside
// std::unordered_map::find on the same ids: 10 000 resources of one client, and of
// 200 clients (50 each), random ids, every id looked up once an iteration in a
// shuffled order.  Time an iteration / 10 000 = ns a look-up.  A second reference maps
// to the value records and reads the host id there, as the database must (the host id
// lives in the record): it tells the cost of that indirection from the table's own.
// bench-libs: qorx_display qor_engine qor_media qor_foundation
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <unordered_map>
#include <vector>

#include "bench_reporter.h"
#include "proxy/display/resource_db.h"

namespace {

using namespace qorx;

constexpr int kResources = 10000;

struct Population {
    std::vector<uint32_t> ids;  // in look-up order
    std::unordered_map<uint32_t, uint32_t> reference;
    std::unordered_map<uint32_t, const ShadowResource*> records;
};

uint32_t freeRecord(void* value, uint32_t) {
    const uint32_t host = static_cast<ShadowResource*>(value)->host_id;
    free(value);
    return host;
}

// Registers kResources GCs spread over `clients` clients (client indexes 1 up) in a
// freshly emptied database; the reference map gets the same id to host id pairs.
Population& populate(int clients) {
    static Population pop;
    static int built = -1;
    if (built == clients) return pop;
    setDeleteType(RES_GC, freeRecord);
    FreeAllResources();
    setRemoteIdMask(0x1FFFFF);
    setHostIdRange(0x400000, 0x1FFFFF);
    resetHostToRemoteMap();
    pop.ids.clear();
    pop.reference.clear();
    pop.records.clear();
    std::mt19937 rng(static_cast<uint32_t>(clients));
    while (static_cast<int>(pop.ids.size()) < kResources) {
        const uint32_t client = 1 + static_cast<uint32_t>(pop.ids.size()) % static_cast<uint32_t>(clients);
        const uint32_t id = client << 21 | (rng() & 0x1FFFFF);
        if (pop.reference.count(id)) continue;
        auto* r = static_cast<ShadowResource*>(calloc(1, sizeof(ShadowResource)));
        r->remote_id = id;
        r->host_id = AddResource(id, RES_GC, r);
        pop.reference.emplace(id, r->host_id);
        pop.records.emplace(id, r);
        pop.ids.push_back(id);
    }
    std::shuffle(pop.ids.begin(), pop.ids.end(), rng);
    built = clients;
    return pop;
}

void BM_LookupIDByType(benchmark::State& state) {
    Population& pop = populate(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        uint32_t sum = 0;
        for (uint32_t id : pop.ids) sum += LookupIDByType(RES_GC, id);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kResources);
}
BENCHMARK(BM_LookupIDByType)->Arg(1)->Arg(200)->Unit(benchmark::kMicrosecond);

void BM_UnorderedMapFind(benchmark::State& state) {
    Population& pop = populate(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        uint32_t sum = 0;
        for (uint32_t id : pop.ids) {
            auto it = pop.reference.find(id);
            sum += it == pop.reference.end() ? 0 : it->second;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kResources);
}
BENCHMARK(BM_UnorderedMapFind)->Arg(1)->Arg(200)->Unit(benchmark::kMicrosecond);

void BM_UnorderedMapRecord(benchmark::State& state) {
    Population& pop = populate(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        uint32_t sum = 0;
        for (uint32_t id : pop.ids) {
            auto it = pop.records.find(id);
            sum += it == pop.records.end() ? 0 : it->second->host_id;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kResources);
}
BENCHMARK(BM_UnorderedMapRecord)->Arg(1)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    const int rc = benchMain(argc, argv,
                             {{"10 000 ids, one client", "BM_LookupIDByType/1", "BM_UnorderedMapFind/1"},
                              {"10 000 ids, 200 clients", "BM_LookupIDByType/200", "BM_UnorderedMapFind/200"},
                              {"one client, via the records", "BM_LookupIDByType/1", "BM_UnorderedMapRecord/1"},
                              {"200 clients, via the records", "BM_LookupIDByType/200", "BM_UnorderedMapRecord/200"}});
    FreeAllResources();
    return rc;
}
