#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/plova_batch.h"

namespace {

std::vector<uint8_t> packet(uint8_t op, uint32_t len, bool escape = false) {
    std::vector<uint8_t> p{op};
    if (len >= 255 || escape) {
        p.push_back(255);
        for (int i = 0; i < 4; i++) p.push_back(static_cast<uint8_t>(len >> (8 * i)));
    } else {
        p.push_back(static_cast<uint8_t>(len));
    }
    for (uint32_t i = 0; i < len; i++) p.push_back(static_cast<uint8_t>(op + i));
    return p;
}

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> r;
    for (const auto& p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
}

// Cuts the whole buffer into batches the way the read stage does and returns the
// opcodes of each batch.
std::vector<std::vector<int>> cutAll(const std::vector<uint8_t>& buf) {
    std::vector<std::vector<int>> out;
    uint64_t pos = 0;
    while (pos < buf.size()) {
        Plovabatch::info n;
        count_packets(&n, buf.data() + pos, buf.size() - pos);
        if (n.number == 0) break;
        Plovabatch b(nullptr, n.number, 0, 0);
        Plovabatch::info got;
        add_packets(&got, buf.data() + pos, buf.size() - pos, &b);
        EXPECT_EQ(b.size(), n.number);
        EXPECT_EQ(got.size, n.size);
        std::vector<int> ops;
        for (int i = 0; i < b.size(); i++) ops.push_back(b.get(i).type());
        out.push_back(ops);
        pos += n.size;
    }
    return out;
}

TEST(PlovaBatch, BundlesStandAlone) {
    struct {
        std::vector<uint8_t> buf;
        std::vector<std::vector<int>> batches;
    } cases[] = {
        {cat({packet('Z', 10), packet(1, 3), packet(2, 0)}), {{'Z'}, {1, 2}}},
        {cat({packet(1, 3), packet(2, 5), packet('Z', 7), packet(3, 1)}), {{1, 2}, {'Z'}, {3}}},
        {cat({packet('Z', 1), packet('Z', 300)}), {{'Z'}, {'Z'}}},
        {cat({packet(7, 0), packet(8, 254), packet(9, 255), packet(10, 70000)}), {{7, 8, 9, 10}}},
    };
    for (const auto& c : cases) EXPECT_EQ(cutAll(c.buf), c.batches);
}

bool collectAll(void* ctx, const uint8_t* payload, uint8_t op, uint32_t len, uint32_t header) {
    auto* v = static_cast<std::vector<std::string>*>(ctx);
    v->push_back(std::to_string(op) + ":" + std::to_string(len) + ":" + std::to_string(header) + ":" +
                 std::to_string(len ? payload[0] : -1));
    return true;
}

TEST(PlovaBatch, WalkResults) {
    auto big = packet(4, 1000);
    std::vector<uint8_t> partial(big.begin(), big.begin() + 6 + 400);
    struct {
        const char* what;
        std::vector<uint8_t> buf;
        uint32_t result;
        size_t packets;
    } cases[] = {
        {"empty", {}, 0, 0},
        {"one byte", {1}, PLOVA_NEED_HEADER, 0},
        {"escape with 3 length bytes", {1, 255, 0, 1, 0}, PLOVA_NEED_HEADER, 0},
        {"400 of 1000 payload bytes", partial, 600, 0},
        {"whole packet then 400 of 1000", cat({packet(3, 5), partial}), 600, 1},
        {"packet then one byte", cat({packet(3, 5), {9}}), PLOVA_NEED_HEADER, 1},
        {"zero-length packet", packet(5, 0), 0, 1},
        {"short payload, long header", packet(6, 3, true), 0, 1},
    };
    for (const auto& c : cases) {
        std::vector<std::string> seen;
        EXPECT_EQ(walk_packets(c.buf.data(), c.buf.size(), collectAll, &seen), c.result) << c.what;
        EXPECT_EQ(seen.size(), c.packets) << c.what;
    }
}

TEST(PlovaBatch, ConsumedSizeCountsTheHeaderAsRead) {
    // A 300-byte payload occupies 306 bytes; a 3-byte payload written with the
    // escape occupies 9, and the next packet is found right after it.
    auto buf = cat({packet(1, 300), packet(2, 3, true), packet(3, 1)});
    Plovabatch::info n;
    EXPECT_EQ(count_packets(&n, buf.data(), buf.size()), 0u);
    EXPECT_EQ(n.number, 3);
    EXPECT_EQ(n.size, 306u + 9u + 3u);
    EXPECT_EQ(n.size, buf.size());
    Plovabatch b(nullptr, n.number, 5, 6);
    add_packets(&n, buf.data(), buf.size(), &b);
    ASSERT_EQ(b.size(), 3);
    EXPECT_EQ(b.get(1).size(), 3u);
    EXPECT_EQ(b.get(1).data(), buf.data() + 306 + 6);
    EXPECT_EQ(b.get(2).data()[0], 3);
    EXPECT_EQ(b.startTime(), 5u);
    EXPECT_EQ(b.endTime(), 6u);
}

// The framed size of one packet: 2 header bytes below 255 payload bytes, 6 from
// 255 on (and for a short payload written with the escape).
TEST(PlovaBatch, FramedSizeOfOnePacket) {
    struct {
        uint32_t len;
        bool escape;
        uint64_t framed;
    } rows[] = {{0, false, 2}, {254, false, 256}, {255, false, 261}, {3, true, 9}, {70000, false, 70006}};
    for (const auto& r : rows) {
        const auto p = packet(1, r.len, r.escape);
        Plovabatch::info n;
        count_packets(&n, p.data(), p.size());
        EXPECT_EQ(n.number, 1) << r.len;
        EXPECT_EQ(n.size, r.framed) << r.len;
    }
}

TEST(PlovaBatch, OwnsItsBufferAndMarksTheEnd) {
    DynaBuf buf = bufAppend(nullptr, "abc", 3);
    auto* b = new Plovabatch(buf, 1, 0, 0);
    EXPECT_EQ(b->buffer(), buf);
    EXPECT_FALSE(b->isEndOfStream());
    delete b;  // frees buf (ASan reports a leak otherwise)
    Plovabatch* end = Plovabatch::endOfStream();
    EXPECT_TRUE(end->isEndOfStream());
    EXPECT_EQ(end->size(), 0);
    delete end;
}

// Batches cut from one read hold its buffer together with the read stage: whatever
// the order in which the holders let go, and whether a batch is emptied by
// takeBuffer, reused for another buffer or deleted, the buffer comes back exactly
// once, to the last holder (ASan reports a leak or a double free otherwise).
TEST(PlovaBatch, SharedBufferComesBackToTheLastHolder) {
    enum How { kTake, kReuse, kDelete };
    const How hows[] = {kTake, kReuse, kDelete};
    for (How how : hows) {
        std::vector<int> order = {0, 1, 2};  // 0 and 1: batches, 2: the read stage
        do {
            SCOPED_TRACE(testing::Message() << "how " << how << " order " << order[0] << order[1] << order[2]);
            DynaBuf buf = bufAppend(nullptr, "abcdef", 6);
            PlovaSharedBuf* share = plovaShareBuf(buf);
            ASSERT_NE(share, nullptr);
            Plovabatch* batches[2];
            for (auto*& b : batches) {
                b = new Plovabatch(nullptr, 1, 0, 0);
                share->refs.fetch_add(1);
                b->share(share);
                EXPECT_EQ(b->buffer(), buf);
            }
            int returned = 0;
            for (size_t i = 0; i < order.size(); i++) {
                const bool last = i + 1 == order.size();
                DynaBuf got = nullptr;
                if (order[i] == 2) {
                    got = plovaReleaseShared(share);
                } else {
                    Plovabatch*& b = batches[order[i]];
                    if (how == kTake) {
                        got = b->takeBuffer();
                        EXPECT_EQ(b->buffer(), nullptr);
                        delete b;
                    } else if (how == kReuse) {
                        // A reused record lets go of the share and owns the new buffer.
                        DynaBuf other = bufAppend(nullptr, "x", 1);
                        b->reuse(other, 1, 0, 0);
                        EXPECT_EQ(b->buffer(), other);
                        delete b;
                    } else {
                        delete b;
                    }
                    b = nullptr;
                }
                if (got) returned++;
                if (how == kTake || order[i] == 2) {
                    EXPECT_EQ(got != nullptr, last);
                }
                if (got) {
                    EXPECT_EQ(got, buf);
                    EXPECT_EQ(memcmp(got->buf, "abcdef", 6), 0);
                    free(got);
                }
            }
            // Freed by a batch that went last, or returned once.
            EXPECT_LE(returned, 1);
        } while (std::next_permutation(order.begin(), order.end()));
    }
}

}  // namespace
