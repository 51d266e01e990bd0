/*
 * Checks the pointer queue from single-threaded use up to many threads, and the millisecond clock
 * against the system time. Items must leave in the order they were put in, through a ring that
 * doubles when it fills. Put and fetch both report how many items the queue then holds, so the
 * tests follow its state through return values and read the size field only to see growth. The
 * stress test records what each consumer received and checks order and completeness after all
 * threads have joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "foundation/mt_queue.h"

namespace {

void* tag(uintptr_t v) { return reinterpret_cast<void*>(v); }

TEST(MtQueue, GrowsAt256KeepingOrderAlsoWhenWrapped) {
    for (int offset : {0, 100, 255}) {
        mtQueue q = mtqInit();
        ASSERT_NE(q, nullptr);
        // Move head and tail around the ring first.
        for (int i = 0; i < offset; i++) {
            ASSERT_EQ(mtqPut(q, tag(1)), 1u);
            ASSERT_EQ(mtqGet(q), tag(1));
        }
        // A ring of 256 holds 255 items without growing. Starting after 100 put/get pairs makes
        // these items run past the end of the ring, so the growth below has to join two pieces in
        // the right order.
        for (uintptr_t i = 1; i <= 255; i++) ASSERT_EQ(mtqPut(q, tag(i)), i);
        EXPECT_EQ(q->size, 256u);
        EXPECT_EQ(mtqPut(q, tag(256)), 256u);
        EXPECT_EQ(q->size, 512u);
        for (uintptr_t i = 1; i <= 256; i++) {
            void* p;
            EXPECT_EQ(mtqFetch(q, &p), 256 - i);
            ASSERT_EQ(p, tag(i)) << "offset " << offset;
        }
        mtqDestroy(q);
    }
}

TEST(MtQueue, FetchAndNullQueues) {
    mtQueue q = mtqInit();
    void* p = tag(99);
    EXPECT_EQ(mtqFetch(q, &p), 0u);
    EXPECT_EQ(p, nullptr);
    mtqPut(q, tag(5));
    // Fetch returns what is left, so 0 comes back both for the last item and for an empty queue.
    // Only the pointer tells the two apart, which is why the consumers below test p and not the
    // count.
    EXPECT_EQ(mtqFetch(q, &p), 0u);
    EXPECT_EQ(p, tag(5));
    EXPECT_EQ(mtqGet(q), nullptr);
    p = tag(1);
    EXPECT_EQ(mtqFetch(nullptr, &p), 0u);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(mtqPut(nullptr, tag(1)), 0u);
    EXPECT_EQ(mtqGet(nullptr), nullptr);
    mtqDestroy(nullptr);
    for (uintptr_t i = 1; i <= 300; i++) mtqPut(q, tag(i));
    for (uintptr_t i = 1; i <= 300; i++) ASSERT_EQ(mtqGet(q), tag(i));
    EXPECT_EQ(mtqGet(q), nullptr);
    EXPECT_EQ(q->size, 512u);
    mtqDestroy(q);
}

TEST(MtQueue, StressManyProducersAndConsumers) {
    constexpr int kProducers = 4, kConsumers = 2;
    constexpr uintptr_t kTotal = 1000000, kEach = kTotal / kProducers;
    mtQueue q = mtqInit();
    std::atomic<uintptr_t> consumed{0};
    // Each consumer writes only its own list, so the lists need no lock and may be read once the
    // threads are joined.
    std::vector<std::vector<uintptr_t>> seen(kConsumers);
    std::vector<std::thread> ts;
    for (int c = 0; c < kConsumers; c++) {
        ts.emplace_back([&, c] {
            seen[c].reserve(kTotal);
            while (consumed.load() < kTotal) {
                void* p;
                mtqFetch(q, &p);
                if (!p) {
                    std::this_thread::yield();
                    continue;
                }
                seen[c].push_back(reinterpret_cast<uintptr_t>(p));
                consumed.fetch_add(1);
            }
        });
    }
    for (int pr = 0; pr < kProducers; pr++) {
        ts.emplace_back([&, pr] {
            // Values encode (producer, sequence); never null.
            for (uintptr_t i = 0; i < kEach; i++) {
                while (mtqPut(q, tag((static_cast<uintptr_t>(pr) << 32) | (i + 1))) == 0) std::this_thread::yield();
            }
        });
    }
    for (auto& t : ts) t.join();
    // Each consumer sees each producer's items in increasing order; together they
    // see every item exactly once.
    std::vector<std::vector<bool>> got(kProducers, std::vector<bool>(kEach + 1, false));
    size_t total = 0;
    for (const auto& list : seen) {
        std::vector<uintptr_t> last(kProducers, 0);
        for (uintptr_t v : list) {
            uintptr_t pr = v >> 32, seq = v & 0xFFFFFFFF;
            ASSERT_LT(pr, static_cast<uintptr_t>(kProducers));
            // Sequences start at 1, so the initial 0 in last accepts a producer's first item. Gaps
            // are fine here, because the other consumer may have taken the items between.
            ASSERT_GT(seq, last[pr]);
            last[pr] = seq;
            ASSERT_FALSE(got[pr][seq]);
            got[pr][seq] = true;
        }
        total += list.size();
    }
    EXPECT_EQ(total, kTotal);
    EXPECT_EQ(mtqGet(q), nullptr);
    mtqDestroy(q);
}

// The clock is compared as milliseconds cut to 32 bits. Unsigned subtraction keeps the distance
// right across a wrap: from 4294967290 to 4 is 10.
TEST(Clock, ClickFollowsWallClock) {
    uint32_t a = getClick();
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    uint32_t b = getClick();
    uint32_t now = static_cast<uint32_t>(static_cast<uint64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000);
    EXPECT_LE(static_cast<uint32_t>(now - a), 1000u);
    EXPECT_LE(static_cast<uint32_t>(b - now), 1000u);
}

}  // namespace
