// The client image memory cache: sizing, entry sizes, eviction by count and by size,
// moving an entry to the front, re-initialisation, and a long random run against a
// plain recency list with the same limits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <list>
#include <random>
#include <string>
#include <vector>

#include "foundation/image_cache.h"
#include "foundation/log.h"

namespace {

using kpzMemoryCache::cache;

// Entries carry a token: a small heap block holding an id, handed over to the cache
// (the cache frees it on eviction, so LeakSanitizer sees any entry it loses).
void* token(uint32_t id) {
    auto* p = static_cast<uint32_t*>(malloc(sizeof(uint32_t)));
    *p = id;
    return p;
}
uint32_t idOf(const memcacheImage* e) { return e && e->data ? *static_cast<const uint32_t*>(e->data) : 0; }

void put(uint32_t id, uint16_t w = 1, uint16_t h = 1, uint8_t depth = 24) {
    MemCachePut(w, h, depth, token(id), SIZE_MAX);
}

// Ids from the newest entry to the oldest, without moving anything.
std::vector<uint32_t> order() {
    std::vector<uint32_t> v;
    if (!cache) return v;
    for (uint32_t p = 0; p < cache->total; p++) v.push_back(idOf(cache->peek(p)));
    return v;
}

class ImageCache : public ::testing::Test {
protected:
    void TearDown() override {
        InitializeClientImageCache(0, 0);
        kpzMemoryCache::copyAlloc = malloc;
        kpzSetLogCallback(nullptr);
    }
};

// ---- Sizing -------------------------------------------------------------------------------

TEST_F(ImageCache, SizingRules) {
    struct Case {
        uint32_t entries, megabytes;
        bool exists;
        uint32_t listSize, limit;
    } cases[] = {
        {0xFFFFFFFFu, 10, true, 2000, 90},  // 2 x ceil(sqrt(2000)) = 2 x 45
        {0xFFFFFFFFu, 500, true, 100000, 2 * 317},
        {0xFFFFFFFFu, 21474836, true, 4294967200u, 131072},
        {0xFFFFFFFFu, 21474837, true, 0xFFFFFFFFu, 131072},  // 200 x MiB no longer fits
        {1, 1, true, 1, 2},
        {2, 1, true, 2, 4},
        {100, 1, true, 100, 20},
        {101, 1, true, 101, 22},
        {0xFFFFFFFFu, 0, false, 0, 0},
        {0, 10, false, 0, 0},
        {10, 0, false, 0, 0},
    };
    for (const auto& c : cases) {
        InitializeClientImageCache(c.entries, c.megabytes);
        ASSERT_EQ(cache != nullptr, c.exists) << c.entries << " " << c.megabytes;
        if (cache) {
            EXPECT_EQ(cache->ListSize, c.listSize);
            EXPECT_EQ(cache->CacheSizeInMB, c.megabytes);
            EXPECT_EQ(cache->limit, c.limit);
            EXPECT_EQ(cache->total, 0u);
            EXPECT_EQ(cache->size, 0u);
        }
        InitializeClientImageCache(0, 0);
    }
}

TEST_F(ImageCache, ReinitialisingKeepsOrEmpties) {
    InitializeClientImageCache(0xFFFFFFFFu, 10);
    for (uint32_t i = 1; i <= 5; i++) put(i);
    auto* before = cache;
    // The same limits, also when the count is spelt out: kept with its contents.
    InitializeClientImageCache(0xFFFFFFFFu, 10);
    InitializeClientImageCache(2000, 10);
    EXPECT_EQ(cache, before);
    EXPECT_EQ(order(), (std::vector<uint32_t>{5, 4, 3, 2, 1}));
    // Any other limit: a new, empty cache.
    for (const auto& [n, mb] : {std::pair{2001u, 10u}, std::pair{2000u, 11u}}) {
        InitializeClientImageCache(2000, 10);
        put(7);
        InitializeClientImageCache(n, mb);
        ASSERT_NE(cache, nullptr);
        EXPECT_EQ(cache->total, 0u);
        EXPECT_EQ(cache->ListSize, n);
    }
    // 0 removes the cache: puts are ignored (handed-over data is freed) and gets fail.
    InitializeClientImageCache(2000, 0);
    EXPECT_EQ(cache, nullptr);
    put(8);
    MemCachePut(0, 0, 24, nullptr, 0);
    uint8_t pixels[4] = {};
    MemCachePut(1, 1, 24, pixels, sizeof pixels);
    EXPECT_EQ(MemCacheGet(0), nullptr);
}

// ---- Entries and their sizes ----------------------------------------------------------------

TEST_F(ImageCache, EntrySizes) {
    struct Case {
        uint16_t w, h;
        uint8_t depth;
        uint32_t kib;
    } cases[] = {
        {100, 100, 24, 40}, {100, 100, 32, 40}, {100, 100, 16, 40}, {100, 100, 8, 10},
        {100, 100, 1, 10},  {0, 0, 24, 0},      {1, 1, 24, 1},      {1, 1, 8, 1},
        {32, 32, 8, 1},     {32, 33, 8, 2},     {65535, 65535, 32, 16776705},
    };
    InitializeClientImageCache(100, 0xFFFFFFFFu / 1024);
    uint64_t sum = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(cacheEntrySize(memcacheImage{c.w, c.h, c.depth, nullptr}), c.kib) << c.w << "x" << c.h << "x" << int(c.depth);
        MemCachePut(c.w, c.h, c.depth, nullptr, 0);
        sum += c.kib;
        EXPECT_EQ(cache->size, sum);
    }
    // A placeholder takes no room but a position.
    EXPECT_EQ(cache->total, std::size(cases));
}

TEST_F(ImageCache, PutCopiesOrTakesOver) {
    InitializeClientImageCache(10, 10);
    uint8_t pixels[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    MemCachePut(3, 1, 24, pixels, sizeof pixels);
    memset(pixels, 0, sizeof pixels);
    const memcacheImage* e = cache->peek(0);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(e->data, pixels);
    EXPECT_EQ(static_cast<const uint8_t*>(e->data)[11], 12);
    EXPECT_EQ(e->width, 3);
    EXPECT_EQ(e->height, 1);
    EXPECT_EQ(e->depth, 24);
    // Sizes 0 and SIZE_MAX hand the pointer over.
    void* a = token(1);
    void* b = token(2);
    MemCachePut(1, 1, 8, a, 0);
    MemCachePut(1, 1, 8, b, SIZE_MAX);
    EXPECT_EQ(cache->peek(1)->data, a);
    EXPECT_EQ(cache->peek(0)->data, b);
}

TEST_F(ImageCache, FailedCopyStillTakesAPosition) {
    static std::string logged;
    logged.clear();
    kpzSetLogCallback([](const char* text, int len) { logged.append(text, size_t(len)); });
    InitializeClientImageCache(10, 10);
    put(1);
    kpzMemoryCache::copyAlloc = [](size_t) -> void* { return nullptr; };
    uint8_t pixels[400] = {};
    MemCachePut(10, 10, 32, pixels, sizeof pixels);
    EXPECT_NE(logged.find("Out of memory in MemCachePut allocating 400 bytes\n"), std::string::npos) << logged;
    // An empty entry stands where the image would be, so that the server's position
    // 1 is still the entry pushed before it.
    ASSERT_EQ(cache->total, 2u);
    const memcacheImage* e = cache->peek(0);
    EXPECT_EQ(e->width, 0);
    EXPECT_EQ(e->height, 0);
    EXPECT_EQ(e->depth, 32);
    EXPECT_EQ(e->data, nullptr);
    EXPECT_EQ(cache->size, 1u);
    EXPECT_EQ(idOf(MemCacheGet(1)), 1u);
}

// ---- Eviction and moving to the front --------------------------------------------------------

TEST_F(ImageCache, CountLimitEvictsTheOldest) {
    for (const uint32_t n : {1u, 2u, 3u, 7u, 100u, 2000u}) {
        InitializeClientImageCache(n, 1000);
        for (uint32_t i = 1; i <= n + 1; i++) put(i);
        EXPECT_EQ(cache->total, n);
        std::vector<uint32_t> expect;
        for (uint32_t i = n + 1; i >= 2; i--) expect.push_back(i);
        EXPECT_EQ(order(), expect) << n;
        // Position n - 1 is now the second entry ever pushed.
        EXPECT_EQ(idOf(MemCacheGet(n - 1)), 2u);
        EXPECT_EQ(idOf(cache->peek(0)), 2u);
        EXPECT_EQ(MemCacheGet(n), nullptr);
        InitializeClientImageCache(0, 0);
    }
}

TEST_F(ImageCache, SizeLimitEvictsUntilItFits) {
    InitializeClientImageCache(100, 1);  // 1024 KiB
    for (uint32_t i = 1; i <= 10; i++) put(i, 160, 160, 24);  // 100 KiB each
    EXPECT_EQ(cache->size, 1000u);
    put(11, 320, 320, 24);  // 400 KiB: four of the oldest go at once
    EXPECT_EQ(order(), (std::vector<uint32_t>{11, 10, 9, 8, 7, 6, 5}));
    EXPECT_EQ(cache->size, 1000u);
    put(12, 16, 16, 8);  // 1 KiB fits beside them
    EXPECT_EQ(cache->total, 8u);
    // An image larger than the whole cache pushes everything out, itself included.
    put(13, 600, 600, 24);
    EXPECT_EQ(cache->total, 0u);
    EXPECT_EQ(cache->size, 0u);
    put(14);
    EXPECT_EQ(order(), (std::vector<uint32_t>{14}));
}

// The data of the entry evicted last comes back for a raster it can hold without
// wasting more than half of it; a small block, another size, a second request or a
// cache made anew gives fresh memory.
TEST_F(ImageCache, EvictedRasterIsReusedForTheNextOfItsSize) {
    constexpr size_t kBlock = 256 * 1024;
    const struct {
        const char* what;
        size_t evicted, wanted;
        bool reused;
    } rows[] = {
        {"the same size", kBlock, kBlock, true},
        {"a little smaller", kBlock, kBlock - 1000, true},
        {"just over half the size", kBlock, kBlock / 2 + 4096, true},
        {"well under half", kBlock, kBlock / 2 - 4096, false},
        {"larger", kBlock, kBlock + 4096, false},
        {"a block under 64 KiB", 32 * 1024, 32 * 1024, false},
    };
    for (const auto& r : rows) {
        InitializeClientImageCache(1, 64);
        void* first = malloc(r.evicted);
        memset(first, 1, r.evicted);
        MemCachePut(256, 256, 24, first, SIZE_MAX);
        put(2);  // evicts the first (one entry at most)
        bool recycled = true;
        void* p = MemCacheRasterAlloc(r.wanted, &recycled);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(recycled, r.reused) << r.what;
        EXPECT_EQ(p == first, r.reused) << r.what;
        memset(p, 2, r.wanted);  // all of it is there
        bool again = true;
        void* q = MemCacheRasterAlloc(r.wanted, &again);
        EXPECT_FALSE(again) << r.what;
        free(q);
        free(p);
    }
    InitializeClientImageCache(1, 64);
    MemCachePut(256, 256, 24, malloc(kBlock), SIZE_MAX);
    put(2);
    InitializeClientImageCache(0, 0);
    bool recycled = true;
    free(MemCacheRasterAlloc(kBlock, &recycled));
    EXPECT_FALSE(recycled);
}

TEST_F(ImageCache, GetMovesTheEntryToTheFront) {
    InitializeClientImageCache(50, 10);
    for (uint32_t i = 1; i <= 10; i++) put(i);
    memcacheImage* e = MemCacheGet(0);
    EXPECT_EQ(idOf(e), 10u);
    EXPECT_EQ(order(), (std::vector<uint32_t>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(idOf(MemCacheGet(3)), 7u);
    EXPECT_EQ(order(), (std::vector<uint32_t>{7, 10, 9, 8, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(idOf(MemCacheGet(9)), 1u);
    EXPECT_EQ(order(), (std::vector<uint32_t>{1, 7, 10, 9, 8, 6, 5, 4, 3, 2}));
    // Past the end: nothing, and nothing moves.
    EXPECT_EQ(MemCacheGet(10), nullptr);
    EXPECT_EQ(MemCacheGet(0xFFFFFFFFu), nullptr);
    EXPECT_EQ(order(), (std::vector<uint32_t>{1, 7, 10, 9, 8, 6, 5, 4, 3, 2}));
    EXPECT_EQ(cache->total, 10u);
    EXPECT_EQ(cache->size, 10u);
}

// ---- Against a plain recency list ----------------------------------------------------------------

struct Model {
    struct Item {
        uint32_t id, kib;
    };
    uint32_t count;
    uint64_t kibLimit;
    std::list<Item> items;  // newest first
    uint64_t size = 0;

    void evictOldest() {
        size -= items.back().kib;
        items.pop_back();
    }
    void push(Item it) {
        items.push_front(it);
        size += it.kib;
        if (items.size() > count) evictOldest();
        while (size > kibLimit && !items.empty()) evictOldest();
    }
    // The id at position p after moving it to the front, or 0.
    uint32_t get(uint32_t p) {
        if (p >= items.size()) return 0;
        auto it = std::next(items.begin(), p);
        items.splice(items.begin(), items, it);
        return items.front().id;
    }
};

// The ring holds head .. tail, every block there is allocated, every block but the
// tail holds entries, and the counts add up.
void checkStructure() {
    const auto* c = cache;
    uint64_t entries = 0;
    uint32_t blocks = 0;
    for (uint32_t s = c->head;; s = (s + 1) % c->limit) {
        ASSERT_NE(c->list[s], nullptr) << s;
        const uint32_t n = c->list[s]->end - c->list[s]->begin;
        ASSERT_LE(c->list[s]->end, c->limit);
        if (s != c->tail) {
            ASSERT_GT(n, 0u) << s;
        }
        entries += n;
        blocks++;
        if (s == c->tail) break;
    }
    ASSERT_LE(blocks, c->limit);
    ASSERT_EQ(entries, c->total);
}

TEST_F(ImageCache, SparseBlocksFillingTheRingEvictNothingEarly) {
    // Taking the oldest entry of the oldest block again and again leaves blocks of
    // one entry that cannot merge with their neighbours, until every slot of the
    // ring is in use while the list holds fewer than N entries.  The next block must
    // not cost entries that the limits keep.
    for (const uint32_t n : {64u, 2000u}) {
        InitializeClientImageCache(n, 1000);
        Model m{n, 1000 * 1024, {}};
        for (uint32_t id = 1; id <= n; id++) {
            put(id);
            m.push({id, 1});
        }
        const uint32_t L = cache->limit;
        uint32_t fullRing = 0;
        for (int op = 0; op < 40000; op++) {
            // The oldest block with more than one entry (not the tail), and the
            // recency position of its oldest entry.
            uint32_t older = 0, p = 0;
            bool found = false;
            for (uint32_t s = cache->head; s != cache->tail; s = (s + 1) % L) {
                const uint32_t c = cache->list[s]->end - cache->list[s]->begin;
                if (c > 1) {
                    p = cache->total - 1 - older;
                    found = true;
                    break;
                }
                older += c;
            }
            if (!found) break;
            if ((cache->tail + L - cache->head) % L + 1 == L) fullRing++;
            ASSERT_EQ(idOf(MemCacheGet(p)), m.get(p)) << "n " << n << " op " << op;
            ASSERT_EQ(cache->total, m.items.size()) << "n " << n << " op " << op;
        }
        EXPECT_GT(fullRing, 0u) << "the ring never filled up for n " << n;
        std::vector<uint32_t> expect;
        for (const auto& it : m.items) expect.push_back(it.id);
        EXPECT_EQ(order(), expect);
        checkStructure();
        InitializeClientImageCache(0, 0);
    }
}

TEST_F(ImageCache, MatchesAPlainRecencyListOverAMillionOperations) {
    struct Run {
        uint32_t entries, megabytes, ops;
        int pushPercent;   // the rest are gets
        uint16_t maxSide;  // image sides up to this
    } runs[] = {
        {0xFFFFFFFFu, 10, 300000, 35, 40},  // 2000 entries, count-bound
        {1000, 2, 200000, 40, 180},         // size evictions, several at a time
        {5000, 4000, 300000, 20, 16},       // mostly gets over a full list
        {64, 1, 100000, 50, 120},
        {1, 1, 50000, 50, 600},
        {3, 1, 50000, 50, 8},
    };
    std::mt19937 rng(20240611);
    uint32_t nextId = 1;
    for (const auto& r : runs) {
        SCOPED_TRACE(testing::Message() << "entries " << r.entries << " MiB " << r.megabytes);
        InitializeClientImageCache(r.entries, r.megabytes);
        ASSERT_NE(cache, nullptr);
        Model m{cache->ListSize, uint64_t{r.megabytes} * 1024, {}};
        for (uint32_t op = 0; op < r.ops; op++) {
            if (int(rng() % 100) < r.pushPercent) {
                const bool placeholder = rng() % 20 == 0;
                const uint16_t w = placeholder ? 0 : uint16_t(1 + rng() % r.maxSide);
                const uint16_t h = placeholder ? 0 : uint16_t(1 + rng() % r.maxSide);
                const uint8_t depth = rng() % 4 == 0 ? 8 : 24;
                const uint32_t id = nextId++;
                put(id, w, h, depth);
                m.push({id, cacheEntrySize(memcacheImage{w, h, depth, nullptr})});
            } else {
                // Positions near the front, anywhere, near the back, and past the end.
                const uint32_t n = uint32_t(m.items.size()) + 2;
                uint32_t p;
                switch (rng() % 4) {
                    case 0: p = rng() % 4; break;
                    case 1: p = rng() % n; break;
                    case 2: p = n - 1 - std::min<uint32_t>(n - 1, rng() % 8); break;
                    default: p = uint32_t(rng() % 3 == 0 ? rng() : rng() % n); break;
                }
                const uint32_t want = m.get(p);
                memcacheImage* got = MemCacheGet(p);
                ASSERT_EQ(got != nullptr, want != 0) << "op " << op << " position " << p;
                if (got) {
                    ASSERT_EQ(idOf(got), want) << "op " << op << " position " << p;
                }
            }
            ASSERT_EQ(cache->total, m.items.size()) << "op " << op;
            ASSERT_EQ(cache->size, m.size) << "op " << op;
            if (cache->total) {
                ASSERT_EQ(idOf(cache->peek(cache->total - 1)), m.items.back().id) << "op " << op;
            }
            if (op % 1009 == 0 || op + 1 == r.ops) {
                std::vector<uint32_t> expect;
                for (const auto& it : m.items) expect.push_back(it.id);
                ASSERT_EQ(order(), expect) << "op " << op;
                checkStructure();
            }
        }
        InitializeClientImageCache(0, 0);
    }
}

}  // namespace
