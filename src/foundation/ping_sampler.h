// Ping sampler: measures the round-trip time to the session server with ICMP echo
// requests about once a second, on a thread of its own, and feeds it to the
// performance counter "icmprtt" (milliseconds, NaN for a lost round).  It is started
// once per process and never stopped.
//
// Threads: StartPingPerformance and DisablePingPerformance run on the engine thread;
// the globals below are written before the sampling thread starts and only read
// afterwards.  The counter is written under the counter store's mutex.
#pragma once

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "foundation/perf_data.h"

extern int bPingPerformance;     // 1 at start; 0 forbids starting the sampler
extern char* pHostName;          // the session server's host name, recorded by the client main
extern sockaddr_in PingAddr4;    // valid when bit 0 of Address_type is set
extern sockaddr_in6 PingAddr6;   // valid when bit 1 of Address_type is set
extern int Address_type;         // bit 0: IPv4 known, bit 1: IPv6 known; -1 after a failed thread start
extern perfDataItem pdPingDelay;  // the counter "icmprtt"

#define PING_ADDR_V4 1
#define PING_ADDR_V6 2

// Resolves pHostName, opens the ICMP socket and starts PingThread, once per process.
// Returns 1 when the thread was started, else 0 (the caller ignores it).
int StartPingPerformance();
// Forbids later starts; a running sampler goes on.
void DisablePingPerformance();
// The sampling loop over the socket StartPingPerformance opened; never returns.
void* PingThread(void* arg);

// The sampler's building blocks, usable on their own.

// An open ICMP socket and the address it pings.
struct PingProbe {
    int fd = -1;
    int family = 0;      // AF_INET or AF_INET6
    bool raw = false;    // raw socket: IPv4 replies carry the IP header
    sockaddr_storage to{};
    socklen_t toLen = 0;
};

// Walks resolver results: the first IPv4 address goes to *v4 and ends the walk; each
// IPv6 address before it goes to *v6 (a later one overwrites an earlier one).
// Returns the PING_ADDR_* bits of what was found.
int pingPickAddresses(const addrinfo* list, sockaddr_in* v4, sockaddr_in6* v6);

// Opens an ICMP socket of the family: an unprivileged datagram ("ping") socket, else a
// raw socket.  Returns the descriptor (and whether it is raw), or -1 when both fail.
int pingOpenSocket(int family, bool* raw);

// The 32-byte echo request of the family with the given identifier and sequence.
constexpr size_t kPingPacketSize = 32;
void pingBuildEcho(uint8_t out[kPingPacketSize], int family, uint16_t id, uint16_t sequence = 0);

// Whether a received datagram is the echo reply to our request.  `idSeq` holds the
// identifier and sequence bytes (4) as they must stand in the reply.  The ICMP message
// starts behind the IPv4 header on raw IPv4 sockets and at offset 0 otherwise; every
// byte is checked against len before it is read.
bool pingReplyMatches(const uint8_t* buf, size_t len, int family, bool raw, const uint8_t idSeq[4]);

// One round: sends an echo request and waits up to `wait` for its reply, ignoring
// datagrams that are not it.  On a raw socket the request carries `id` as its
// identifier and sequence 0.  On a datagram socket the kernel puts the socket's own
// identifier into every request, the same in every round, so `id` travels in the
// sequence field instead: a reply that comes back after its round is over is not
// taken for the reply of the next.  Returns the round-trip time in milliseconds on
// the monotonic clock, or NaN.
double pingRound(const PingProbe& probe, uint16_t id, std::chrono::milliseconds wait = std::chrono::milliseconds(1000));

// The sampling loop: rounds with a fresh random identifier, each result handed to
// onRound (round start on the monotonic clock, RTT or NaN), then the pause: 950 ms
// after a failed round, 950 ms less the round's time after a successful one.  The
// loop ends, before the pause, when onRound returns false.
using PingRoundProc = bool (*)(void* ctx, std::chrono::steady_clock::time_point start, double rtt);
void pingRun(const PingProbe& probe, PingRoundProc onRound, void* ctx);
