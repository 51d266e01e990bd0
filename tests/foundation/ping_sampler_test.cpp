/*
 * Tests the parts of a ping that work on memory alone: building an echo request, recognising its
 * reply among received datagrams, and picking target addresses from a resolver list. No socket is
 * opened; packets, datagrams and addrinfo chains are made by hand and passed straight to the
 * functions under test. The reply and resolver tests run tables of named cases, and small helpers
 * put together the input for each row. Requests are checked byte by byte, and for IPv4 also
 * through an independent checksum sum.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/ping_sampler.h"

namespace {

// One's-complement sum over the packet, checksum included: a valid packet folds to 0xFFFF.
uint32_t foldedSum(const uint8_t* p, size_t n) {
    // Words are taken high byte first, so n must be even, or p[i + 1] would read one byte past the
    // end. The 16 words of 32 bytes add up to at most 0xFFFF0, so no carry is lost before the
    // folding.
    uint32_t sum = 0;
    for (size_t i = 0; i < n; i += 2) sum += static_cast<uint32_t>(p[i]) << 8 | p[i + 1];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return sum;
}

TEST(PingEcho, Ipv4RequestLayoutAndChecksum) {
    for (uint16_t id : {0x0000, 0x1234, 0xFFFF, 0xBEEF}) {
        SCOPED_TRACE(id);
        uint8_t p[kPingPacketSize];
        // A non-zero fill makes any byte that the builder forgets to write show up in the checks
        // for zero below.
        memset(p, 0xAA, sizeof p);
        pingBuildEcho(p, AF_INET, id);
        EXPECT_EQ(p[0], 8);
        EXPECT_EQ(p[1], 0);
        // The identifier goes out high byte first: 0x1234 gives p[4] = 0x12 and p[5] = 0x34.
        EXPECT_EQ(p[4] << 8 | p[5], id);
        EXPECT_EQ(p[6] | p[7], 0) << "sequence 0";
        for (int i = 8; i < 24; ++i) EXPECT_EQ(p[i], 0) << i;
        for (int i = 24; i < 32; ++i) EXPECT_EQ(p[i], i - 16) << i;
        // For id 0x1234 the words 0x0800, 0x1234, 0x0809, 0x0A0B, 0x0C0D and 0x0E0F add up to
        // 0x4664, so the checksum field has to hold the complement 0xB99B to reach 0xFFFF.
        EXPECT_EQ(foldedSum(p, sizeof p), 0xFFFFu);
    }
    // A datagram socket's request carries the round's identifier as its sequence.
    uint8_t p[kPingPacketSize];
    pingBuildEcho(p, AF_INET, 0x0102, 0xA0B0);
    EXPECT_EQ(p[6], 0xA0);
    EXPECT_EQ(p[7], 0xB0);
    EXPECT_EQ(foldedSum(p, sizeof p), 0xFFFFu);
}

TEST(PingEcho, Ipv6RequestLeavesTheChecksumToTheKernel) {
    uint8_t p[kPingPacketSize];
    memset(p, 0xAA, sizeof p);
    pingBuildEcho(p, AF_INET6, 0xC0DE);
    EXPECT_EQ(p[0], 128);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[2] | p[3], 0);
    EXPECT_EQ(p[4], 0xC0);
    EXPECT_EQ(p[5], 0xDE);
    // Unlike the IPv4 request, this one carries no counting pattern: sequence and payload are all
    // zero.
    for (int i = 6; i < 32; ++i) EXPECT_EQ(p[i], 0) << i;
}

// An IPv4 header of ihl 32-bit words (first byte 0x40 | ihl) followed by an ICMP message.
std::vector<uint8_t> withIpHeader(int ihl, const std::vector<uint8_t>& icmp) {
    // The matcher can learn the header length only from the low half of the first byte: ihl 5
    // gives 0x45 and 20 bytes, ihl 15 gives 0x4F and 60 bytes. The other header bytes stay zero.
    std::vector<uint8_t> v(static_cast<size_t>(4 * ihl), 0);
    if (!v.empty()) v[0] = static_cast<uint8_t>(0x40 | ihl);
    v.insert(v.end(), icmp.begin(), icmp.end());
    return v;
}

std::vector<uint8_t> icmp(uint8_t type, uint8_t id0, uint8_t id1, size_t size = 32, uint8_t seq1 = 0x56) {
    std::vector<uint8_t> v(size, 0);
    // The checksum bytes 0xEE 0xEE do not fit the rest of the message, yet such replies are
    // expected to match, so matching must not depend on the checksum.
    const uint8_t head[8] = {type, 0, 0xEE, 0xEE, id0, id1, 0x00, seq1};
    memcpy(v.data(), head, size < 8 ? size : 8);
    return v;
}

std::vector<uint8_t> cut(std::vector<uint8_t> v, size_t n) {
    v.resize(n);
    return v;
}

TEST(PingReply, MatchesOnlyOurEchoReplyAndNeverReadsPastTheData) {
    // Identifier 0x1234 and sequence 0x0056 in wire order, the same layout as bytes 4 to 7 of an
    // echo message.
    const uint8_t id[4] = {0x12, 0x34, 0x00, 0x56};
    struct Case {
        const char* name;
        int family;
        bool raw;
        std::vector<uint8_t> data;
        bool match;
    };
    // The cut lengths sit on the edges. 27 bytes leave 7 after a 20-byte header, one short of the
    // full sequence; 61 bytes leave just the type byte after a 60-byte header; 30 bytes end inside
    // the header that the first byte announces. IPv6 rows have no IP header even when raw is true.
    const Case cases[] = {
        {"raw v4 reply", AF_INET, true, withIpHeader(5, icmp(0, 0x12, 0x34)), true},
        {"raw v4 reply behind a 60-byte header", AF_INET, true, withIpHeader(15, icmp(0, 0x12, 0x34)), true},
        {"raw v4 reply of 8 bytes", AF_INET, true, withIpHeader(5, icmp(0, 0x12, 0x34, 8)), true},
        {"raw v4 header alone", AF_INET, true, withIpHeader(5, {}), false},
        {"raw v4 long header, short datagram", AF_INET, true, cut(withIpHeader(15, icmp(0, 0x12, 0x34)), 30), false},
        {"raw v4 header ends at the type byte", AF_INET, true, cut(withIpHeader(15, icmp(0, 0x12, 0x34)), 61), false},
        {"raw v4 sequence cut off", AF_INET, true, cut(withIpHeader(5, icmp(0, 0x12, 0x34)), 27), false},
        {"raw v4 foreign identifier", AF_INET, true, withIpHeader(5, icmp(0, 0x12, 0x35)), false},
        {"raw v4 our own request", AF_INET, true, withIpHeader(5, icmp(8, 0x12, 0x34)), false},
        {"raw v4 unreachable", AF_INET, true, withIpHeader(5, icmp(3, 0x12, 0x34)), false},
        {"raw v4 empty", AF_INET, true, {}, false},
        {"datagram v4 reply", AF_INET, false, icmp(0, 0x12, 0x34), true},
        {"datagram v4 foreign identifier", AF_INET, false, icmp(0, 0x34, 0x12), false},
        {"datagram v4 reply of another round", AF_INET, false, icmp(0, 0x12, 0x34, 32, 0x57), false},
        {"datagram v4 with a header is not a reply", AF_INET, false, withIpHeader(5, icmp(0, 0x12, 0x34)), false},
        {"datagram v4 short", AF_INET, false, icmp(0, 0x12, 0x34, 5), false},
        {"v6 reply", AF_INET6, true, icmp(129, 0x12, 0x34), true},
        {"v6 datagram reply", AF_INET6, false, icmp(129, 0x12, 0x34), true},
        {"v6 request", AF_INET6, true, icmp(128, 0x12, 0x34), false},
        {"v6 neighbour solicitation", AF_INET6, true, icmp(135, 0x12, 0x34), false},
        {"v6 foreign identifier", AF_INET6, false, icmp(129, 0x00, 0x34), false},
        {"v6 short", AF_INET6, true, icmp(129, 0x12, 0x34, 4), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An allocation of exactly the received size, so that any read past it is caught.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[c.data.size() ? c.data.size() : 1]);
        // An empty vector may return a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!c.data.empty()) memcpy(exact.get(), c.data.data(), c.data.size());
        EXPECT_EQ(pingReplyMatches(exact.get(), c.data.size(), c.family, c.raw, id), c.match);
    }
}

// A resolver result list, in order.
struct ResultList {
    std::vector<sockaddr_storage> addrs;
    std::vector<addrinfo> nodes;
    void add4(const char* text) {
        sockaddr_storage ss{};
        auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
        sin->sin_family = AF_INET;
        inet_pton(AF_INET, text, &sin->sin_addr);
        addrs.push_back(ss);
    }
    void add6(const char* text) {
        sockaddr_storage ss{};
        auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
        sin6->sin6_family = AF_INET6;
        inet_pton(AF_INET6, text, &sin6->sin6_addr);
        addrs.push_back(ss);
    }
    // Call this after the last add4 or add6: the nodes point into addrs, and a further add may
    // move its elements. Each call rebuilds the whole chain, and an empty list gives null.
    const addrinfo* head() {
        nodes.assign(addrs.size(), addrinfo{});
        for (size_t i = 0; i < addrs.size(); ++i) {
            nodes[i].ai_family = addrs[i].ss_family;
            nodes[i].ai_addr = reinterpret_cast<sockaddr*>(&addrs[i]);
            nodes[i].ai_addrlen = addrs[i].ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
            nodes[i].ai_next = i + 1 < addrs.size() ? &nodes[i + 1] : nullptr;
        }
        return nodes.empty() ? nullptr : nodes.data();
    }
};

TEST(PingResolve, FirstIpv4WinsAndTheLastIpv6BeforeItIsKept) {
    struct Case {
        const char* name;
        std::vector<const char*> list;  // entries with ':' are IPv6
        int bits;
        const char* v4;
        const char* v6;
    };
    const Case cases[] = {
        {"v6 then v4", {"fd00::1", "10.0.0.1"}, PING_ADDR_V4 | PING_ADDR_V6, "10.0.0.1", "fd00::1"},
        {"v4 first ends the walk", {"10.0.0.1", "fd00::1", "10.0.0.2"}, PING_ADDR_V4, "10.0.0.1", nullptr},
        {"later v6 overwrites", {"fd00::1", "fd00::2", "10.0.0.3", "fd00::3"}, 3, "10.0.0.3", "fd00::2"},
        {"v6 only", {"fd00::1", "fd00::9"}, PING_ADDR_V6, nullptr, "fd00::9"},
        {"nothing", {}, 0, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResultList r;
        for (const char* a : c.list) strchr(a, ':') ? r.add6(a) : r.add4(a);
        // Zeroed so that a family of 0 afterwards proves that the picker left this output alone.
        sockaddr_in v4{};
        sockaddr_in6 v6{};
        EXPECT_EQ(pingPickAddresses(r.head(), &v4, &v6), c.bits);
        char text[INET6_ADDRSTRLEN];
        if (c.v4) {
            EXPECT_EQ(v4.sin_family, AF_INET);
            EXPECT_STREQ(inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text), c.v4);
        } else {
            EXPECT_EQ(v4.sin_family, 0);
        }
        if (c.v6) {
            EXPECT_EQ(v6.sin6_family, AF_INET6);
            EXPECT_STREQ(inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text), c.v6);
        } else {
            EXPECT_EQ(v6.sin6_family, 0);
        }
    }
}

}  // namespace
