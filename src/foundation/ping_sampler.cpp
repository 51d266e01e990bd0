// Ping sampler: ICMP and ICMPv6 echo over datagram ("ping") sockets, with raw
// sockets as the fall-back, timed on the monotonic clock.

#include "foundation/ping_sampler.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

#include "foundation/wire_cursor.h"

int bPingPerformance = 1;
char* pHostName;
sockaddr_in PingAddr4;
sockaddr_in6 PingAddr6;
int Address_type;
perfDataItem pdPingDelay;

namespace {

constexpr uint8_t kEchoRequest4 = 8, kEchoReply4 = 0;
constexpr uint8_t kEchoRequest6 = 128, kEchoReply6 = 129;
constexpr size_t kReceiveSize = 1024;
constexpr std::chrono::milliseconds kPause(950);

bool startAttempted;  // set by the first start that gets past the switch
PingProbe gProbe;     // the sampler's socket, written before its thread starts

// Milliseconds of the monotonic clock: seconds x 1000 plus the truncated fraction.
int64_t monotonicMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// RFC 1071 one's-complement sum of 16-bit big-endian words.
uint16_t internetChecksum(const uint8_t* p, size_t n) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < n; i += 2) sum += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
    if (n & 1) sum += static_cast<uint32_t>(p[n - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// The identifier and sequence bytes a reply to our request carries.  A datagram
// socket has the kernel write the socket's own identifier (its bound "port") into
// every request, so that is what comes back; a raw socket sends ours unchanged.
bool expectedIdSeq(const PingProbe& probe, const uint8_t* packet, uint8_t out[4]) {
    memcpy(out, packet + 4, 4);
    if (probe.raw) return true;
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    if (getsockname(probe.fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) return false;
    const in_port_t port = local.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&local)->sin6_port
                                                       : reinterpret_cast<sockaddr_in*>(&local)->sin_port;
    memcpy(out, &port, 2);  // both in network byte order
    return true;
}

bool recordRound(void*, std::chrono::steady_clock::time_point, double rtt) {
    perfDataSet(&pdPingDelay, rtt);
    return true;
}

}  // namespace

int pingPickAddresses(const addrinfo* list, sockaddr_in* v4, sockaddr_in6* v6) {
    int found = 0;
    for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
        if (!ai->ai_addr) continue;
        if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
            memcpy(v4, ai->ai_addr, sizeof(sockaddr_in));
            found |= PING_ADDR_V4;
            break;
        }
        if (ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(sockaddr_in6)) {
            memcpy(v6, ai->ai_addr, sizeof(sockaddr_in6));
            found |= PING_ADDR_V6;
        }
    }
    return found;
}

int pingOpenSocket(int family, bool* raw) {
    const int proto = family == AF_INET6 ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP};
    int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, proto);
    *raw = false;
    if (fd < 0) {
        fd = socket(family, SOCK_RAW | SOCK_CLOEXEC, proto);
        *raw = fd >= 0;
    }
    return fd;
}

void pingBuildEcho(uint8_t out[kPingPacketSize], int family, uint16_t id, uint16_t sequence) {
    memset(out, 0, kPingPacketSize);
    out[4] = static_cast<uint8_t>(id >> 8);
    out[5] = static_cast<uint8_t>(id);
    out[6] = static_cast<uint8_t>(sequence >> 8);
    out[7] = static_cast<uint8_t>(sequence);
    if (family == AF_INET6) {
        out[0] = kEchoRequest6;  // the kernel computes the ICMPv6 checksum
        return;
    }
    out[0] = kEchoRequest4;
    for (uint8_t i = 0; i < 8; ++i) out[24 + i] = static_cast<uint8_t>(8 + i);
    const uint16_t sum = internetChecksum(out, kPingPacketSize);
    out[2] = static_cast<uint8_t>(sum >> 8);
    out[3] = static_cast<uint8_t>(sum);
}

bool pingReplyMatches(const uint8_t* buf, size_t len, int family, bool raw, const uint8_t idSeq[4]) {
    WireCursor c(buf, len);
    if (family == AF_INET && raw) {
        // Skip the IPv4 header, whose length is the low nibble of its first byte in
        // 32-bit words, but only as far as bytes arrived.
        uint8_t versionIhl;
        if (!c.u8(&versionIhl)) return false;
        c = WireCursor(buf, len);
        if (!c.skip(4u * (versionIhl & 0x0Fu))) return false;
    }
    uint8_t type;
    const uint8_t* replyIdSeq;
    if (!c.u8(&type) || !c.skip(3) || !c.bytes(&replyIdSeq, 4)) return false;
    if (type != (family == AF_INET6 ? kEchoReply6 : kEchoReply4)) return false;
    return memcmp(replyIdSeq, idSeq, 4) == 0;
}

double pingRound(const PingProbe& probe, uint16_t id, std::chrono::milliseconds wait) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    uint8_t packet[kPingPacketSize];
    pingBuildEcho(packet, probe.family, id, probe.raw ? 0 : id);
    const int64_t sentMs = monotonicMs();
    bool sent = sendto(probe.fd, packet, sizeof packet, 0, reinterpret_cast<const sockaddr*>(&probe.to),
                       probe.toLen) == static_cast<ssize_t>(sizeof packet);
    uint8_t want[4];
    sent = sent && expectedIdSeq(probe, packet, want);

    // After a failed send the second is still waited out, so that every failed round
    // takes as long whatever failed.
    const int64_t deadline = sentMs + wait.count();
    uint8_t buf[kReceiveSize];
    for (;;) {
        const int64_t left = deadline - monotonicMs();
        if (left <= 0) return kNaN;
        pollfd pfd{probe.fd, POLLIN, 0};
        const int r = poll(&pfd, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return kNaN;
        const ssize_t n = recv(probe.fd, buf, sizeof buf, MSG_DONTWAIT);
        const int64_t receivedMs = monotonicMs();
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            if (!sent) continue;
            return kNaN;  // an ICMP error reported on the socket
        }
        // Anything else that arrives (other pings' replies on a raw socket, our own
        // request when pinging this host, other ICMP messages) is not our reply.
        if (sent && pingReplyMatches(buf, static_cast<size_t>(n), probe.family, probe.raw, want))
            return static_cast<double>(receivedMs - sentMs);
    }
}

void pingRun(const PingProbe& probe, PingRoundProc onRound, void* ctx) {
    for (;;) {
        const auto start = std::chrono::steady_clock::now();
        const double rtt = pingRound(probe, static_cast<uint16_t>(rand() & 0xFFFF));
        if (!onRound(ctx, start, rtt)) return;
        auto pause = std::chrono::duration_cast<std::chrono::steady_clock::duration>(kPause);
        if (!std::isnan(rtt)) pause -= std::chrono::steady_clock::now() - start;
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
    }
}

void* PingThread(void*) {
    pingRun(gProbe, recordRound, nullptr);
    return nullptr;
}

void DisablePingPerformance() { bPingPerformance = 0; }

int StartPingPerformance() {
    if (!pHostName || !bPingPerformance) return 0;
    if (startAttempted) return 0;
    startAttempted = true;

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(pHostName, nullptr, &hints, &list) != 0) return 0;
    Address_type = pingPickAddresses(list, &PingAddr4, &PingAddr6);
    freeaddrinfo(list);
    if (!Address_type) return 0;

    PingProbe probe;
    probe.family = Address_type & PING_ADDR_V4 ? AF_INET : AF_INET6;
    if (probe.family == AF_INET) {
        memcpy(&probe.to, &PingAddr4, sizeof PingAddr4);
        probe.toLen = sizeof PingAddr4;
    } else {
        memcpy(&probe.to, &PingAddr6, sizeof PingAddr6);
        probe.toLen = sizeof PingAddr6;
    }
    probe.fd = pingOpenSocket(probe.family, &probe.raw);
    if (probe.fd < 0) return 0;
    gProbe = probe;

    perfDataRegister(nullptr, &pdPingDelay, "icmprtt", PERF_FLAG_NAN_RESET);

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, PingThread, nullptr);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        close(gProbe.fd);
        gProbe.fd = -1;
        Address_type = -1;
        return 0;
    }
    return 1;
}
