// Looking up one of 100k resources of one client by id and type
// (dixLookupResourceByType) beside std::unordered_map<XID, void*>::find over the same
// ids, in interleaved rounds, with the same random order of look-ups on both sides.
//
//   bench_resource_lookup_bench [rounds]
// bench-libs: qor_xserver
#include <algorithm>
#include <cstdlib>
#include <random>
#include <unordered_map>
#include <vector>

#include "round_timer.h"
#include "xserver/include/resource.h"

int main(int argc, char** argv) {
    // Many short rounds: on a shared machine the load changes within a second, and
    // short alternating rounds let both sides see the same mix.
    const int rounds = argc > 1 ? atoi(argv[1]) : 31;
    constexpr int kCount = 100000;
    static ClientRec server{}, client{};
    serverClient = &server;
    clients[0] = &server;
    client.index = 1;
    client.clientAsMask = 1u << CLIENTOFFSET;
    clients[1] = &client;
    currentMaxClients = 2;
    InitClientResources(&server);
    InitClientResources(&client);
    const RESTYPE type = CreateNewResourceType([](void*, XID) {}, "bench");

    // Ids as a client mints them: its base plus a sequence number, in a shuffled
    // order of creation.
    std::vector<XID> ids(kCount);
    for (int i = 0; i < kCount; i++) ids[size_t(i)] = client.clientAsMask | XID(i + 1);
    std::mt19937 rng(100000);
    std::shuffle(ids.begin(), ids.end(), rng);
    std::unordered_map<XID, void*> map;
    static int objects[kCount];
    for (int i = 0; i < kCount; i++) {
        AddResource(ids[size_t(i)], type, &objects[i]);
        map.emplace(ids[size_t(i)], &objects[i]);
    }
    std::vector<XID> order(1 << 20);
    for (auto& x : order) x = ids[rng() % kCount];

    size_t at = 0;
    uintptr_t sink = 0;
    std::vector<RoundSide> sides = {
        {"std::unordered_map::find",
         [&] {
             auto it = map.find(order[at++ & (order.size() - 1)]);
             sink += reinterpret_cast<uintptr_t>(it->second);
         },
         {}},
        {"dixLookupResourceByType (ours)",
         [&] {
             void* v = nullptr;
             dixLookupResourceByType(&v, order[at++ & (order.size() - 1)], type, &client, DixReadAccess);
             sink += reinterpret_cast<uintptr_t>(v);
         },
         {}},
    };
    const long reps = 500000;
    runRounds(sides, 1, reps);
    for (auto& s : sides) s.ns.clear();
    runRounds(sides, rounds, reps);
    printf("Look-up among %d resources of one client (%d buckets), %d interleaved rounds\n\n", kCount,
           clientTable[1].buckets, rounds);
    printRounds("random ids", sides, 1, "ns");
    if (sink == 1) printf(" ");
    FreeAllResources();
    return 0;
}
