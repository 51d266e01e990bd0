// The ping sampler against a real network: two private namespaces joined by a veth
// pair, the peer answering echo requests after 100 ms (tests/support/icmp_echo_peer.py,
// since the kernel here may lack netem), and iputils ping as the reference.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "foundation/perf_data.h"
#include "foundation/ping_sampler.h"
#include "support/ping_netns.h"
#include "support/test_util.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr double kDelayMs = 100;  // the responder's answer delay
// What a loaded machine may add to one measured round (scheduling of the responder
// and of the measuring thread); well below the 1 s a round waits for its reply.
constexpr double kSlackMs = 300;

PingProbe probeTo(const char* address, int family, int fd, bool raw) {
    PingProbe p;
    p.fd = fd;
    p.family = family;
    p.raw = raw;
    if (family == AF_INET) {
        auto* sin = reinterpret_cast<sockaddr_in*>(&p.to);
        sin->sin_family = AF_INET;
        inet_pton(AF_INET, address, &sin->sin_addr);
        p.toLen = sizeof(sockaddr_in);
    } else {
        auto* sin6 = reinterpret_cast<sockaddr_in6*>(&p.to);
        sin6->sin6_family = AF_INET6;
        inet_pton(AF_INET6, address, &sin6->sin6_addr);
        p.toLen = sizeof(sockaddr_in6);
    }
    return p;
}

// Runs body in a forked child (a fresh copy of the process globals, a single thread
// that may enter namespaces and drop privileges) and returns the text it writes, or
// "timeout" when it does not finish within the time-out.
std::string inChild(const std::function<std::string()>& body, milliseconds timeout = milliseconds(10000)) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    const pid_t pid = fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        close(fds[0]);
        const std::string out = body();
        if (write(fds[1], out.data(), out.size()) < 0) _exit(2);
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    const auto end = steady_clock::now() + timeout;
    bool done = false;
    while (!done) {
        const auto left = std::chrono::duration_cast<milliseconds>(end - steady_clock::now()).count();
        pollfd pfd{fds[0], POLLIN, 0};
        if (left <= 0 || poll(&pfd, 1, static_cast<int>(left)) <= 0) break;
        char buf[256];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) done = true;
        else text.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (!done) kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return done ? text : "timeout";
}

// The average of "rtt min/avg/max/mdev = a/b/c/d ms".
double pingAverage(const std::string& out) {
    const size_t at = out.find("min/avg/max");
    if (at == std::string::npos) return NAN;
    double mn, avg;
    if (sscanf(out.c_str() + out.find('=', at) + 1, " %lf/%lf", &mn, &avg) != 2) return NAN;
    return avg;
}

class PingNetnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!net_.ok()) GTEST_SKIP() << "network namespaces unavailable: " << net_.why();
    }

    // Opens the sampler's socket inside the client namespace.
    PingProbe open(int family, const char* address) {
        qortest::NetnsEnter in(net_.client());
        EXPECT_TRUE(in.ok());
        bool raw = false;
        const int fd = pingOpenSocket(family, &raw);
        EXPECT_GE(fd, 0);
        return probeTo(address, family, fd, raw);
    }

    void TearDown() override {
        for (int fd : fds_) close(fd);
    }

    PingProbe keep(PingProbe p) {
        if (p.fd >= 0) fds_.push_back(p.fd);
        return p;
    }

    qortest::PingNetns net_;
    std::vector<int> fds_;
};

struct SocketKind {
    const char* name;
    bool groupRangeOpen;
    bool raw;
};
const SocketKind kKinds[] = {{"datagram socket", true, false}, {"raw socket", false, true}};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// How late a 20 ms timed wait of this thread wakes up, in milliseconds: what the
// scheduler adds to a measurement taken in user space right now.
double wakeUpLateness() {
    const auto t0 = steady_clock::now();
    poll(nullptr, 0, 20);
    return std::chrono::duration<double, std::milli>(steady_clock::now() - t0).count() - 20;
}

TEST_F(PingNetnsTest, Ipv4RoundTripAgreesWithPing) {
    // The responder first sends a reply with a foreign identifier: the raw socket
    // sees it (and iputils ping's own traffic) and must wait for its own reply.
    ASSERT_TRUE(net_.startResponder(kDelayMs / 1000, /*decoy=*/true));
    for (const SocketKind& k : kKinds) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(net_.setPingGroupRange(k.groupRangeOpen));
        PingProbe probe = keep(open(AF_INET, qortest::PingNetns::kPeer4));
        ASSERT_GE(probe.fd, 0);
        EXPECT_EQ(probe.raw, k.raw);

        // Our rounds and ping's alternate, so that both see the same load; the medians
        // leave out a round that a busy machine delayed.
        std::vector<double> ours, theirs, late;
        for (int i = 0; i < 7; ++i) {
            const double r = pingRound(probe, static_cast<uint16_t>(0x5000 + i));
            EXPECT_GE(r, kDelayMs - 1);
            EXPECT_LT(r, kDelayMs + kSlackMs);
            ours.push_back(r);
            std::string pingOut;
            qortest::runCommand(net_.inClient("ping -n -c 1 -W 2 10.77.0.2 2>&1"), &pingOut);
            const double t = pingAverage(pingOut);
            ASSERT_FALSE(std::isnan(t)) << pingOut;
            theirs.push_back(t);
            late.push_back(wakeUpLateness());
        }
        // Either side may be delayed between its clock reading and the packet (ours
        // after waking up, ping before sending, a freshly started ping more than a
        // thread that slept): the allowance grows with what the scheduler adds right
        // now, seen as our wake-up lateness and as how far each median lies above the
        // fastest round of its side.
        const double o = median(ours), t = median(theirs);
        const double spread = std::max(o - *std::min_element(ours.begin(), ours.end()),
                                       t - *std::min_element(theirs.begin(), theirs.end()));
        const double tolerance = 5 + 2 * std::max(0.0, median(late)) + spread;
        EXPECT_NEAR(o, t, tolerance) << "wake-up lateness " << median(late) << " ms, spread " << spread << " ms";
    }
}

TEST_F(PingNetnsTest, Ipv6RoundTrip) {
    ASSERT_TRUE(net_.startResponder(kDelayMs / 1000, /*decoy=*/true));
    for (const SocketKind& k : kKinds) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(net_.setPingGroupRange(k.groupRangeOpen));
        PingProbe probe = keep(open(AF_INET6, qortest::PingNetns::kPeer6));
        ASSERT_GE(probe.fd, 0);
        EXPECT_EQ(probe.raw, k.raw);
        for (int i = 0; i < 3; ++i) {
            const double r = pingRound(probe, static_cast<uint16_t>(0x6000 + i));
            EXPECT_GE(r, kDelayMs - 1);
            EXPECT_LT(r, kDelayMs + kSlackMs);
        }
    }
}

TEST_F(PingNetnsTest, LateReplyIsNotTakenForTheNextRound) {
    // The first reply comes 1.05 s after its request: 50 ms into the next round.
    for (const SocketKind& k : kKinds) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(net_.startResponder(kDelayMs / 1000, false, 1.05));
        ASSERT_TRUE(net_.setPingGroupRange(k.groupRangeOpen));
        PingProbe probe = keep(open(AF_INET, qortest::PingNetns::kPeer4));
        EXPECT_EQ(probe.raw, k.raw);
        EXPECT_TRUE(std::isnan(pingRound(probe, 0x1111)));
        const double second = pingRound(probe, 0x2222);
        EXPECT_GE(second, kDelayMs - 1);
        EXPECT_LT(second, kDelayMs + kSlackMs);
    }
}

struct Rounds {
    int wanted;
    std::vector<steady_clock::time_point> starts;
    std::vector<double> rtts;
    static bool record(void* ctx, steady_clock::time_point start, double rtt) {
        auto* self = static_cast<Rounds*>(ctx);
        self->starts.push_back(start);
        self->rtts.push_back(rtt);
        return static_cast<int>(self->rtts.size()) < self->wanted;
    }
    double secondsBetweenStarts() const { return std::chrono::duration<double>(starts[1] - starts[0]).count(); }
};

TEST_F(PingNetnsTest, RoundsArePacedAboutOneASecond) {
    ASSERT_TRUE(net_.startResponder(kDelayMs / 1000));
    ASSERT_TRUE(net_.setPingGroupRange(true));
    PingProbe probe = keep(open(AF_INET, qortest::PingNetns::kPeer4));
    Rounds r{2, {}, {}};
    pingRun(probe, Rounds::record, &r);
    ASSERT_EQ(r.rtts.size(), 2u);
    for (double rtt : r.rtts) {
        EXPECT_GE(rtt, kDelayMs - 1);
        EXPECT_LT(rtt, kDelayMs + kSlackMs);
    }
    // 950 ms from the start of one round to the next, the round's own time included.
    EXPECT_GE(r.secondsBetweenStarts(), 0.945);
    EXPECT_LT(r.secondsBetweenStarts(), 1.3);
}

TEST_F(PingNetnsTest, SilentPeerGivesNaNEveryRoundAtTheSlowPace) {
    // No responder, and the peer's kernel ignores echo requests.
    for (const SocketKind& k : kKinds) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(net_.setPingGroupRange(k.groupRangeOpen));
        PingProbe probe = keep(open(AF_INET, qortest::PingNetns::kPeer4));
        EXPECT_EQ(probe.raw, k.raw);
        if (k.raw) {
            // One round is enough to see the datagram path's pace; the raw path only
            // has to give NaN.
            EXPECT_TRUE(std::isnan(pingRound(probe, 0x7777)));
            continue;
        }
        Rounds r{2, {}, {}};
        pingRun(probe, Rounds::record, &r);
        ASSERT_EQ(r.rtts.size(), 2u);
        EXPECT_TRUE(std::isnan(r.rtts[0]));
        EXPECT_TRUE(std::isnan(r.rtts[1]));
        // 1 s of waiting for the reply, then 950 ms of pause.
        EXPECT_GE(r.secondsBetweenStarts(), 1.945);
        EXPECT_LT(r.secondsBetweenStarts(), 2.4);
    }
}

TEST_F(PingNetnsTest, SocketFallsBackFromDatagramToRawToNothing) {
    struct Case {
        const char* name;
        bool groupRangeOpen;
        bool unprivileged;  // runs as nobody, without the right to open raw sockets
        const char* expect;
    };
    const Case cases[] = {
        {"root, ping sockets open", true, false, "datagram"},
        {"root, ping sockets closed", false, false, "raw"},
        {"nobody, ping sockets open", true, true, "datagram"},
        {"nobody, ping sockets closed", false, true, "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(net_.setPingGroupRange(c.groupRangeOpen));
        for (int family : {AF_INET, AF_INET6}) {
            SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
            const std::string client = net_.client();
            std::string got = inChild([&] {
                qortest::NetnsEnter in(client);
                if (!in.ok()) return std::string("no namespace");
                if (c.unprivileged && (setgid(65534) != 0 || setuid(65534) != 0)) return std::string("no setuid");
                bool raw = false;
                const int fd = pingOpenSocket(family, &raw);
                return std::string(fd < 0 ? "none" : raw ? "raw" : "datagram");
            });
            EXPECT_EQ(got, c.expect);
        }
    }
}

// The whole start in a fresh process: resolve, open, register "icmprtt", run the thread.
TEST_F(PingNetnsTest, StartPingPerformanceFeedsTheCounterOnce) {
    ASSERT_TRUE(net_.startResponder(kDelayMs / 1000));
    ASSERT_TRUE(net_.setPingGroupRange(false));
    const std::string client = net_.client();
    const std::string got = inChild([&] {
        qortest::NetnsEnter in(client);
        if (!in.ok()) return std::string("no namespace");
        static char host[] = "10.77.0.2";
        pHostName = host;
        // Counters registered by earlier tests of this process come with the fork.
        const int itemsBefore = defaultctx.items;
        const int started = StartPingPerformance();
        // Close seconds until one holds a round trip (the counter resets to NaN each second).
        double rtt = NAN;
        qortest::waitUntil(
            [&] {
                perfDataNextTick(nullptr);
                rtt = perfDataGetByName(nullptr, "icmprtt");
                return !std::isnan(rtt);
            },
            milliseconds(3000));
        // A second start, even with another host, changes nothing.
        static char other[] = "10.77.0.1";
        pHostName = other;
        const int again = StartPingPerformance();
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &PingAddr4.sin_addr, text, sizeof text);
        return "started=" + std::to_string(started) + " again=" + std::to_string(again) +
               " type=" + std::to_string(Address_type) + " addr=" + text +
               " items=" + std::to_string(defaultctx.items - itemsBefore) + " rtt=" + std::to_string(rtt);
    });
    const size_t at = got.find(" rtt=");
    ASSERT_NE(at, std::string::npos) << got;
    EXPECT_EQ(got.substr(0, at), "started=1 again=0 type=1 addr=10.77.0.2 items=1");
    const double rtt = atof(got.c_str() + at + 5);
    EXPECT_GE(rtt, kDelayMs - 1) << got;
    EXPECT_LT(rtt, kDelayMs + kSlackMs) << got;
}

TEST(PingStart, DisabledOrWithoutHostNothingHappens) {
    struct Case {
        const char* name;
        bool disable;
        const char* host;
    };
    const Case cases[] = {
        {"disabled before the first start (HTTP proxy)", true, "127.0.0.1"},
        {"no host recorded", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string got = inChild([&] {
            static char host[64];
            pHostName = nullptr;
            if (c.host) {
                snprintf(host, sizeof host, "%s", c.host);
                pHostName = host;
            }
            if (c.disable) DisablePingPerformance();
            const int itemsBefore = defaultctx.items;
            const int started = StartPingPerformance();
            return "started=" + std::to_string(started) + " type=" + std::to_string(Address_type) +
                   " items=" + std::to_string(defaultctx.items - itemsBefore);
        });
        EXPECT_EQ(got, "started=0 type=0 items=0");
    }
}

TEST(PingLoopback, RawSocketSkipsItsOwnRequest) {
    // On loopback a raw socket reads its own echo request before the reply.
    bool raw = false;
    int fd = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    if (fd < 0) GTEST_SKIP() << "no raw ICMP socket (needs root)";
    raw = true;
    PingProbe probe = probeTo("127.0.0.1", AF_INET, fd, raw);
    const double r = pingRound(probe, 0x4242);
    close(fd);
    EXPECT_FALSE(std::isnan(r));
    EXPECT_GE(r, 0);
    EXPECT_LT(r, 100);
}

}  // namespace
