// Reads arbitrary bytes as an ICMP or ICMPv6 datagram received by the ping sampler.
// The first byte picks the socket kind (bit 0: IPv6, bit 1: raw), the rest is the
// datagram, copied into an allocation of its exact size.
// fuzz-libs: qor_foundation
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/ping_sampler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int family = data[0] & 1 ? AF_INET6 : AF_INET;
    const bool raw = data[0] & 2;
    std::vector<uint8_t> datagram(data + 1, data + size);
    static const uint8_t idSeq[4] = {0x12, 0x34, 0x00, 0x00};
    volatile bool match = pingReplyMatches(datagram.data(), datagram.size(), family, raw, idSeq);
    (void)match;
    return 0;
}
