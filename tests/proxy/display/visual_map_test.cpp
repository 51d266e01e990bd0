// The visual mapper's tables (buckets of the low 11 bits, new entries at the head,
// the host-to-remote entry that keeps its first remote visual) and MatchVisuals'
// rules over host visual lists made here, where the root visual is not the first
// of its kind: a host connection record with no socket, whose round trips find no
// answer, so the device description stops after its first status message.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <vector>

#include "engine/desktop.h"
#include "engine/pio.h"
#include "proxy/display/visual_map.h"
#include "proxy/display/xio_connection.h"
#include "support/plova_dispatch.h"
#include "support/plova_requests.h"
#include "visual_records.h"

namespace {

namespace pl = qortest::plova;

TEST(VisualMapperTables, BucketsChainsAndTheFirstRemoteVisualKept) {
    ASSERT_TRUE(qorx::visualMapperReset());
    const qorx::VisualMapTable* r2h = qorx::visualMapper.remoteToHost;
    const qorx::VisualMapTable* h2r = qorx::visualMapper.hostToRemote;
    EXPECT_EQ(qorx::visualMapBucket(r2h, 0x21), 0x21u);
    EXPECT_EQ(qorx::visualMapBucket(r2h, 0x1821), 0x21u) << "the low 11 bits of the low 12";
    EXPECT_EQ(qorx::visualMapBucket(r2h, 0xFFFFF7FF), 0x7FFu);
    qorx::VisualMapTable bare{};
    EXPECT_EQ(qorx::visualMapBucket(&bare, 0x1821), (0x1821u ^ (0x1821u >> 11)) & 0x7FF) << "without a hash";

    // Two remote ids in one bucket: the newer is the head of the chain.
    EXPECT_TRUE(qorx::visualMapperAdd(0x21, 0x100));
    EXPECT_TRUE(qorx::visualMapperAdd(0x821, 0x100));
    EXPECT_EQ(r2h->buckets[0x21]->key, 0x821u);
    EXPECT_EQ(r2h->buckets[0x21]->next->key, 0x21u);
    EXPECT_EQ(r2h->count, 2u);
    EXPECT_EQ(h2r->count, 1u);
    EXPECT_EQ(qorx::visualHostToRemote(0x100), 0x21u) << "the first remote visual stays";
    // A remote visual mapped again takes the new host visual.
    EXPECT_TRUE(qorx::visualMapperAdd(0x21, 0x200));
    EXPECT_EQ(qorx::visualRemoteToHost(0x21), 0x200u);
    EXPECT_EQ(r2h->count, 2u);
    EXPECT_EQ(qorx::visualRemoteToHost(0x5), 0u);

    // A host entry of 0 takes the next remote visual.
    qorx::visualMapFind(h2r, 0x100)->value = 0;
    EXPECT_TRUE(qorx::visualMapperAdd(0x30, 0x100));
    EXPECT_EQ(qorx::visualHostToRemote(0x100), 0x30u);

    ASSERT_TRUE(qorx::visualMapperReset());
    EXPECT_EQ(qorx::visualMapper.remoteToHost, r2h) << "emptied, not made again";
    EXPECT_EQ(r2h->count, 0u);
    EXPECT_EQ(qorx::visualRemoteToHost(0x821), 0u);
    qorx::visualMapperRelease();
    EXPECT_EQ(qorx::visualRemoteToHost(0x821), 0u);
}

// A host connection of the visuals given (depth, class, entries; ids from 0x40) with
// the root visual's id; no socket.
class MadeHost {
public:
    struct V {
        uint8_t depth, cls;
        uint16_t entries;
    };
    MadeHost(const std::vector<V>& list, uint32_t root) {
        c_ = static_cast<qorx::XioConnection*>(calloc(1, sizeof(qorx::XioConnection)));
        c_->replies = &c_->reply_state;
        c_->setup = static_cast<qorx::XioSetup*>(calloc(1, sizeof(qorx::XioSetup)));
        c_->setup->nscreens = 1;
        c_->setup->screens = static_cast<qorx::XioScreen*>(calloc(1, sizeof(qorx::XioScreen)));
        c_->setup->screens[0].root_visual = root;
        c_->nvisuals = static_cast<int32_t>(list.size());
        c_->visuals = static_cast<qorx::XioVisual*>(calloc(list.size(), sizeof(qorx::XioVisual)));
        for (size_t i = 0; i < list.size(); i++) {
            c_->visuals[i].visual_id = 0x40 + i;
            c_->visuals[i].depth = list[i].depth;
            c_->visuals[i].c_class = list[i].cls;
            c_->visuals[i].colormap_entries = list[i].entries;
        }
        saved_ = qorx::gpXio;
        qorx::gpXio = c_;
    }
    ~MadeHost() {
        qorx::gpXio = saved_;
        free(c_->visuals);
        free(c_->setup->screens);
        free(c_->setup);
        free(c_);
    }
    MadeHost(const MadeHost&) = delete;
    MadeHost& operator=(const MadeHost&) = delete;

private:
    qorx::XioConnection* c_;
    qorx::XioConnection* saved_;
};

using Remote = qorxtest::RemoteVisual;
using qorxtest::visualRecords;

class MadeHostMatch : public ::testing::Test {
protected:
    void SetUp() override {
        savedXkb_ = xdt.supportXKB;
        xdt.supportXKB = 0;
        pthread_rwlock_wrlock(&pioLock);
        saved_ = SharedPio;
        SharedPio = pio_.pio();
        pthread_rwlock_unlock(&pioLock);
    }
    void TearDown() override {
        pthread_rwlock_wrlock(&pioLock);
        SharedPio = saved_;
        pthread_rwlock_unlock(&pioLock);
        xdt.supportXKB = savedXkb_;
    }
    int match(const std::vector<Remote>& list) {
        pio_.requests.clear();
        const pl::Bytes p = visualRecords(list);
        return qorx::plMatchVisuals(pio_.pio(), p.data(), static_cast<uint32_t>(p.size()), 0, 0);
    }
    qortest::RecordingPio pio_;
    PioPtr saved_ = nullptr;
    unsigned savedXkb_ = 0;
};

TEST_F(MadeHostMatch, RulesInOrder) {
    constexpr uint16_t TC = 4, PC = 3;
    struct Case {
        const char* what;
        std::vector<MadeHost::V> host;
        uint32_t root;
        std::vector<Remote> remote;
        std::vector<uint32_t> expected;  // host visual of each remote one
        std::vector<std::pair<uint32_t, uint32_t>> back;  // host -> remote
    };
    const Case cases[] = {
        {"the root goes to the first remote visual of its kind, though listed last",
         {{24, TC, 256}, {24, TC, 256}, {24, TC, 256}}, 0x42,
         {{1, TC, 256, 24}, {2, TC, 256, 24}, {3, TC, 256, 24}, {4, TC, 256, 24}},
         {0x42, 0x40, 0x41, 0x40},
         {{0x42, 1}, {0x40, 2}, {0x41, 3}}},
        {"one host visual, the root: two remote visuals share it",
         {{24, TC, 256}}, 0x40,
         {{1, TC, 256, 24}, {2, TC, 256, 24}},
         {0x40, 0x40},
         {{0x40, 1}}},
        {"entries and depth must agree as well as the class",
         {{8, PC, 256}, {8, PC, 16}, {16, TC, 64}}, 0x40,
         {{1, PC, 16, 8}, {2, TC, 64, 24}, {3, TC, 64, 16}, {4, PC, 256, 8}},
         {0x41, 0, 0x42, 0x40},
         {{0x41, 1}, {0x42, 3}, {0x40, 4}}},
        {"a root of another kind is never taken by rule a",
         {{24, TC, 256}, {8, PC, 256}}, 0x41,
         {{1, TC, 256, 24}, {2, PC, 256, 8}},
         {0x40, 0x41},
         {{0x40, 1}, {0x41, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MadeHost host(c.host, c.root);
        EXPECT_EQ(match(c.remote), 0);
        for (size_t i = 0; i < c.remote.size(); i++)
            EXPECT_EQ(qorx::visualRemoteToHost(c.remote[i].id), c.expected[i]) << "remote " << c.remote[i].id;
        for (const auto& [h, r] : c.back) EXPECT_EQ(qorx::visualHostToRemote(h), r) << "host " << h;
        // No host answers: the status messages still frame the description.
        ASSERT_EQ(pio_.requests.size(), 2u);
        EXPECT_EQ(pio_.requests[0], (pl::Bytes{128, 38, 2, 0, 8, 0, 0, 0}));
        EXPECT_EQ(pio_.requests[1], (pl::Bytes{128, 38, 2, 0, 9, 0, 0, 0}));
    }
    qorx::visualMapperRelease();
}

}  // namespace
