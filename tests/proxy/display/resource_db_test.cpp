// The resource database without a host display: look-ups by type and class, the
// growth of a client's table, the host id range across its wrap, the free paths and
// what they leave in the host-to-remote map, and the exits on an unknown id.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>
#include <vector>

#include "foundation/log.h"
#include "proxy/display/resource_db.h"

namespace {

using namespace qorx;

constexpr uint32_t kBase = 0x400000;

// A value record of the stand-in callbacks: the common head and nothing else.
ShadowResource* record(uint32_t id) {
    auto* r = static_cast<ShadowResource*>(calloc(1, sizeof(ShadowResource)));
    r->remote_id = id;
    return r;
}

std::vector<uint32_t> freedIds;  // remote ids, in the order their callbacks ran
uint32_t standIn(void* value, uint32_t id) {
    freedIds.push_back(id);
    const uint32_t host = static_cast<ShadowResource*>(value)->host_id;
    free(value);
    return host;
}

class ResourceDb : public ::testing::Test {
protected:
    void SetUp() override {
        FreeAllResources();
        setRemoteIdMask(0x1FFFFF);
        setHostIdRange(kBase, 0x1FFFFF);
        resetHostToRemoteMap();
        resetLocalXID();
        for (uint32_t t : {RES_WINDOW, RES_PIXMAP, RES_GC, RES_GLXPIXMAP, RES_GLXWINDOW, RES_GLXPBUFFER, RES_PICTURE})
            setDeleteType(t, standIn);
        freedIds.clear();
    }
    void TearDown() override {
        FreeAllResources();
        for (uint32_t t : {RES_WINDOW, RES_PIXMAP, RES_GC, RES_GLXPIXMAP, RES_GLXWINDOW, RES_GLXPBUFFER, RES_PICTURE})
            setDeleteType(t, nullptr);
    }
    // Registers a stand-in record and stores its host id the way callers do.
    static uint32_t add(uint32_t id, uint32_t type) {
        ShadowResource* r = record(id);
        const uint32_t h = AddResource(id, type, r);
        r->host_id = h;
        return h;
    }
};

TEST_F(ResourceDb, LookupsByTypeAndClass) {
    const uint32_t client1 = 1u << 21;
    const uint32_t pix = add(client1 | 1, RES_PIXMAP);
    const uint32_t win = add(client1 | 2, RES_WINDOW);
    const uint32_t gc = add(client1 | 3, RES_GC);
    const uint32_t glxp = add(client1 | 4, RES_GLXPIXMAP);
    const uint32_t glxw = add(client1 | 5, RES_GLXWINDOW);
    const uint32_t glxb = add(client1 | 6, RES_GLXPBUFFER);
    const uint32_t pict = add(client1 | 7, RES_PICTURE);
    const uint32_t count = clientTableCount;
    const struct {
        const char* name;
        uint32_t type, id, host;
    } rows[] = {
        {"pixmap as pixmap", RES_PIXMAP, client1 | 1, pix},
        {"pixmap as GC", RES_GC, client1 | 1, 0},
        {"pixmap as window", RES_WINDOW, client1 | 1, 0},
        {"GC as GC", RES_GC, client1 | 3, gc},
        {"GC by its cached class alone", RES_CLASS_CACHED, client1 | 3, 0},
        {"picture as picture", RES_PICTURE, client1 | 7, pict},
        {"window by drawable class", RES_CLASS_DRAWABLE, client1 | 2, win},
        {"pixmap by drawable class", RES_CLASS_DRAWABLE, client1 | 1, pix},
        {"GLX pixmap by drawable class", RES_CLASS_DRAWABLE, client1 | 4, glxp},
        {"GLX window by drawable class", RES_CLASS_DRAWABLE, client1 | 5, glxw},
        {"GLX pbuffer by drawable class", RES_CLASS_DRAWABLE, client1 | 6, glxb},
        {"GC by drawable class", RES_CLASS_DRAWABLE, client1 | 3, 0},
        {"picture by drawable class", RES_CLASS_DRAWABLE, client1 | 7, 0},
        {"unknown id of a known client", RES_PIXMAP, client1 | 99, 0},
        {"id of an unknown client", RES_PIXMAP, (40u << 21) | 1, 0},
        {"id of the empty slot 0", RES_PIXMAP, 1, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(LookupIDByType(row.type, row.id), row.host);
    }
    EXPECT_EQ(clientTableCount, count);  // look-ups never grow the table
    EXPECT_EQ(count, 2u);
    // A null record is no resource.
    AddResource(client1 | 8, RES_CMAPENTRY, nullptr);
    EXPECT_EQ(LookupIDByType(RES_CMAPENTRY, client1 | 8), 0u);
    // Registering for a client far beyond the table grows it to that index + 1.
    add((40u << 21) | 1, RES_PIXMAP);
    EXPECT_EQ(clientTableCount, 41u);
    EXPECT_NE(LookupIDByType(RES_PIXMAP, (40u << 21) | 1), 0u);
}

TEST_F(ResourceDb, ClientTableGrowsFrom64To2048Buckets) {
    const uint32_t client = 3u << 21;
    // Two resources under one id: the later one is found first, before and after
    // every rehash.
    ShadowResource* first = record(client | 5);
    ShadowResource* second = record(client | 5);
    first->host_id = AddResource(client | 5, RES_PIXMAP, first);
    second->host_id = AddResource(client | 5, RES_GLXPIXMAP, second);
    for (uint32_t i = 2; i < 256; i++) add(client | (i * 7919 + 11), RES_GC);
    EXPECT_EQ(clientTable[3].elements, 256u);
    EXPECT_EQ(clientTable[3].buckets, 64u);
    EXPECT_EQ(clientTable[3].hashsize, 6u);
    add(client | 0xABCDE, RES_GC);  // the 257th
    EXPECT_EQ(clientTable[3].buckets, 128u);
    EXPECT_EQ(clientTable[3].hashsize, 7u);
    EXPECT_EQ(LookupResourceByType(RES_CLASS_DRAWABLE, client | 5), second);
    std::mt19937 rng(7);
    std::vector<uint32_t> ids;
    while (clientTable[3].elements < 4 * 2048 + 500) {
        const uint32_t id = client | (rng() & 0x1FFFFF);
        if (LookupResourceByType(RES_GC, id)) continue;
        add(id, RES_GC);
        ids.push_back(id);
    }
    EXPECT_EQ(clientTable[3].buckets, 2048u);
    EXPECT_EQ(clientTable[3].hashsize, 11u);
    EXPECT_EQ(LookupResourceByType(RES_CLASS_DRAWABLE, client | 5), second);
    EXPECT_EQ(LookupResourceByType(RES_PIXMAP, client | 5), first);
    for (uint32_t id : ids) ASSERT_NE(LookupIDByType(RES_GC, id), 0u) << std::hex << id;
    // Every node sits in the bucket its hash names.
    for (uint32_t b = 0; b < clientTable[3].buckets; b++)
        for (ResourceRec* r = clientTable[3].resources[b]; r; r = r->next) ASSERT_EQ(Hash(3, r->id), b);
}

TEST_F(ResourceDb, HostIdsRunToTheMaskThenTakeTheFirstFreeOne) {
    setHostIdRange(kBase, 0x4FF);  // 256 mapped ids: 1024 to 1279
    std::vector<uint32_t> hosts;
    for (uint32_t i = 0; i < 256; i++) hosts.push_back(add((1u << 21) | (i + 1), RES_PIXMAP));
    for (uint32_t i = 0; i < 256; i++) ASSERT_EQ(hosts[i], kBase | (1024 + i));
    EXPECT_EQ(hostToRemoteMap->count, 256u);
    // Every id is in use: none is left, and the registration still stands.
    EXPECT_EQ(add((1u << 21) | 1000, RES_PIXMAP), 0u);
    FreeResource((1u << 21) | 1000, RES_NONE);
    FreeResource((1u << 21) | 11, RES_NONE);   // held kBase | 1034
    FreeResource((1u << 21) | 201, RES_NONE);  // held kBase | 1224
    EXPECT_EQ(add((1u << 21) | 2000, RES_PIXMAP), kBase | 1034);
    EXPECT_EQ(add((1u << 21) | 2001, RES_PIXMAP), kBase | 1224);
    EXPECT_EQ(LookupRemoteID(kBase | 1224), (1u << 21) | 2001);
    EXPECT_EQ(add((1u << 21) | 2002, RES_PIXMAP), 0u);
    FreeResource((1u << 21) | 2002, RES_NONE);

    // Thousands of random cycles never hand out a live id, and run out only when
    // every id is live.
    std::set<uint32_t> live(hosts.begin(), hosts.end());
    std::vector<std::pair<uint32_t, uint32_t>> held;  // remote, host
    for (uint32_t i = 0; i < 256; i++) held.push_back({(1u << 21) | (i + 1), hosts[i]});
    held[10] = {(1u << 21) | 2000, kBase | 1034};
    held[200] = {(1u << 21) | 2001, kBase | 1224};
    std::mt19937 rng(99);
    uint32_t nextId = 5000;
    for (int step = 0; step < 6000; step++) {
        if (!held.empty() && (rng() % 2 || held.size() == 256)) {
            const size_t k = rng() % held.size();
            FreeResource(held[k].first, RES_NONE);
            ASSERT_EQ(live.erase(held[k].second), 1u);
            held[k] = held.back();
            held.pop_back();
        } else {
            const uint32_t id = (2u << 21) | nextId++;
            const uint32_t h = add(id, RES_GC);
            if (live.size() == 256) {
                ASSERT_EQ(h, 0u);
                FreeResource(id, RES_NONE);
                continue;
            }
            ASSERT_NE(h, 0u) << step;
            ASSERT_GE(h & 0xFFFF, 1024u);
            ASSERT_LE(h & 0xFFFF, 0x4FFu);
            ASSERT_TRUE(live.insert(h).second) << "live id handed out again: " << std::hex << h;
            held.push_back({id, h});
        }
    }
    EXPECT_EQ(hostToRemoteMap->count, live.size());
}

TEST_F(ResourceDb, LocalIdsRunFrom1To1022) {
    EXPECT_EQ(allocLocalXID(), kBase | 1);
    for (uint32_t n = 2; n <= 1022; n++) ASSERT_EQ(allocLocalXID(), kBase | n);
    EXPECT_EQ(allocLocalXID(), 0u);
    FreeAllResources();  // leaves the local counter alone
    EXPECT_EQ(allocLocalXID(), 0u);
    resetLocalXID();
    EXPECT_EQ(allocLocalXID(), kBase | 1);
    EXPECT_EQ(hostToRemoteMap->count, 0u);  // local ids are in no table
}

TEST_F(ResourceDb, FreePathsAndTheHostToRemoteMap) {
    const uint32_t c1 = 1u << 21, c2 = 2u << 21;
    const uint32_t p = add(c1 | 1, RES_PIXMAP);
    const uint32_t g = add(c1 | 2, RES_GC);
    // Skip free: the node goes, its record and its host id's mapping stay.
    ShadowResource* kept = static_cast<ShadowResource*>(LookupResourceByType(RES_GC, c1 | 2));
    FreeResourceByType(c1 | 2, RES_GC, 1);
    EXPECT_TRUE(freedIds.empty());
    EXPECT_EQ(LookupIDByType(RES_GC, c1 | 2), 0u);
    EXPECT_EQ(LookupRemoteID(g), c1 | 2);
    free(kept);
    // Without skip free, by class: the callback runs and the mapping goes.
    FreeResourceByType(c1 | 1, RES_CLASS_DRAWABLE, 0);
    EXPECT_EQ(freedIds, std::vector<uint32_t>{c1 | 1});
    EXPECT_EQ(LookupRemoteID(p), 0u);
    FreeResourceByType(c1 | 77, RES_GC, 0);  // unknown: nothing

    // FreeResource takes every node of the id; the skip type's without its callback.
    ShadowResource* pic = record(c1 | 3);
    pic->host_id = AddResource(c1 | 3, RES_PICTURE, pic);
    const uint32_t w = add(c1 | 3, RES_WINDOW);
    freedIds.clear();
    FreeResource(c1 | 3, RES_PICTURE);
    EXPECT_EQ(freedIds, std::vector<uint32_t>{c1 | 3});
    EXPECT_EQ(LookupRemoteID(w), 0u);
    EXPECT_EQ(LookupRemoteID(pic->host_id), c1 | 3);
    free(pic);
    EXPECT_EQ(clientTable[1].elements, 0u);

    // A client's resources go with it; the others stay.
    for (uint32_t i = 1; i <= 300; i++) add(c2 | i, RES_PIXMAP);
    const uint32_t other = add(c1 | 9, RES_PIXMAP);
    freedIds.clear();
    FreeClientResources(2);
    EXPECT_EQ(freedIds.size(), 300u);
    EXPECT_EQ(clientTable[2].buckets, 0u);
    EXPECT_EQ(clientTable[2].resources, nullptr);
    EXPECT_EQ(LookupRemoteID(other), c1 | 9);
    EXPECT_EQ(hostToRemoteMap->count, 3u);  // the skipped GC and picture, and the pixmap
    // FreeAllResources: last client first, counters back to base | 1024.
    add(c2 | 1, RES_PIXMAP);
    freedIds.clear();
    FreeAllResources();
    EXPECT_EQ(freedIds, (std::vector<uint32_t>{c2 | 1, c1 | 9}));
    EXPECT_EQ(hostToRemoteMap->count, 0u);
    EXPECT_EQ(add(c1 | 1, RES_PIXMAP), kBase | 1024);
}

// A callback that frees another id while its client's slot is being emptied.
uint32_t freesItsPartner(void* value, uint32_t id) {
    freedIds.push_back(id);
    const uint32_t partner = id ^ 1;
    if (LookupResourceByType(RES_PICTURE, partner)) FreeResource(partner, RES_NONE);
    const uint32_t host = static_cast<ShadowResource*>(value)->host_id;
    free(value);
    return host;
}

TEST_F(ResourceDb, ClientEndSurvivesCallbacksThatFreeOtherIds) {
    setDeleteType(RES_PICTURE, freesItsPartner);
    const uint32_t c = 5u << 21;
    for (uint32_t i = 2; i < 600; i++) add(c | i, RES_PICTURE);
    FreeClientResources(5);
    EXPECT_EQ(freedIds.size(), 598u);
    EXPECT_EQ(std::set<uint32_t>(freedIds.begin(), freedIds.end()).size(), 598u);
    EXPECT_EQ(hostToRemoteMap->count, 0u);
}

TEST_F(ResourceDb, ColormapAndClientPixelCallbacks) {
    for (uint32_t type : {RES_COLORMAP, RES_CMAPENTRY}) {
        ShadowResource* r = record(0x200007);
        r->host_id = AddResource(0x200007, type, r);
        EXPECT_EQ(LookupRemoteID(r->host_id), 0x200007u);
        const uint32_t host = r->host_id;
        FreeResource(0x200007, RES_NONE);
        EXPECT_EQ(LookupRemoteID(host), 0u);
    }
}

TEST(ResourceDbDeath, FreeingAnUnknownIdEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            kpzSetLogCallback([](const char* t, int n) { fwrite(t, 1, size_t(n), stderr); });
            qorx::setRemoteIdMask(0x1FFFFF);
            qorx::FreeResource(0x600042, qorx::RES_NONE);
        },
        ::testing::ExitedWithCode(1), "Freeing resource id=0x600042 which isn't there");
}

}  // namespace
