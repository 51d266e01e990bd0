// Host-and-port texts, scope ids, address texts and the parallel choice of a host, over
// real loopback listeners.
#include "foundation/select_host.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/loopback_socket.h"
#include "support/test_util.h"

using qortest::Fd;

namespace {

std::string numeric(const sockaddr_storage& ss) {
    char text[INET6_ADDRSTRLEN] = "";
    if (ss.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&ss)->sin_addr, text, sizeof text);
    else if (ss.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_addr, text, sizeof text);
    return text;
}

// Any family other than AF_INET6 is read as IPv4, so call it only on an address that was filled
// in.
uint16_t portOf(const sockaddr_storage& ss) {
    return ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_port
                                          : reinterpret_cast<const sockaddr_in*>(&ss)->sin_port);
}

// The preset tells two outcomes apart: a result equal to it means FillScope left the field alone,
// while 0 means it wrote a scope for which the table has no line.
uint32_t scopeAfterFill(const char* v6, uint32_t preset) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    inet_pton(AF_INET6, v6, &a.sin6_addr);
    a.sin6_scope_id = preset;
    FillScope(&a);
    return a.sin6_scope_id;
}

}  // namespace

TEST(HostPort, ParsesAndResolves) {
    struct Case {
        const char* text;
        int ok;
        int family;
        const char* addr;
        uint16_t port;  // after a default of 1234
    };
    // The six characters of "[::1]:" leave 249 digits after the cut, still far beyond what a
    // 64-bit number holds.
    const std::string longPort = "[::1]:" + std::string(300, '4');  // cut to 255 characters
    // The port is parsed even when the host fails: "[]:80" returns 0 but still sets 80. A colon
    // with no digits gives port 0, not the default. 99999 becomes 34463 because 99999 - 65536 =
    // 34463.
    const Case cases[] = {
        {"[::1]:443", 1, AF_INET6, "::1", 443},
        {"[::1]", 1, AF_INET6, "::1", 1234},
        {"::1]:80", 1, AF_INET6, "::1", 80},  // no opening bracket: the host is before "]"
        {"127.0.0.1:443", 1, AF_INET, "127.0.0.1", 443},
        {"127.0.0.1", 1, AF_INET, "127.0.0.1", 1234},
        {"127.0.0.1:99999", 1, AF_INET, "127.0.0.1", 34463},  // low 16 bits
        {"127.0.0.1:", 1, AF_INET, "127.0.0.1", 0},
        {"[::ffff:127.0.0.1]:7", 1, AF_INET6, "::ffff:127.0.0.1", 7},
        {longPort.c_str(), 1, AF_INET6, "::1", 65535},  // out of range saturates, then 16 bits
        {"", 0, 0, "", 1234},
        {nullptr, 0, 0, "", 1234},
        {"[]:80", 0, 0, "", 80},
        {":80", 0, 0, "", 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        sockaddr_storage ss;
        // Garbage instead of zeros, so that a family, address or port the function fails to set
        // cannot pass by luck.
        memset(&ss, 0xAB, sizeof ss);
        uint16_t port = 1234;
        // port goes in as the default and comes out as the parsed value, or unchanged if the text
        // names none.
        EXPECT_EQ(get_addr_and_port(c.text, &ss, &port), c.ok);
        EXPECT_EQ(port, c.port);
        if (!c.ok) continue;
        EXPECT_EQ(ss.ss_family, c.family);
        EXPECT_EQ(numeric(ss), c.addr);
        EXPECT_EQ(portOf(ss), c.port);
    }
    // A host name resolves to a loopback address of either family.
    sockaddr_storage ss{};
    uint16_t port = 5510;
    ASSERT_EQ(get_addr_and_port("localhost:443", &ss, &port), 1);
    EXPECT_EQ(port, 443);
    // Which family comes first depends on the resolver set-up of the machine, so both are
    // accepted.
    EXPECT_TRUE(numeric(ss) == "127.0.0.1" || numeric(ss) == "::1") << numeric(ss);
}

TEST(Scope, FromAnInterfaceTableFile) {
    qortest::TempDir dir;
    std::string table = dir.file("if_inet6");
    // The columns are address, interface index, prefix length, scope, flags and device, with the
    // numbers in hex. Scope 20 appears twice, with index 4 and then 7, to show which line counts.
    ASSERT_TRUE(qortest::writeFile(table,
                                   "fd000000000000000000000000000002 04 40 00 82     eth0\n"
                                   "00000000000000000000000000000001 01 80 10 80       lo\n"
                                   "fe8000000000000000fc00fffe000001 04 40 20 80     eth0\n"
                                   "fe800000000000000000000000000001 07 40 20 80    wlan0\n"
                                   "fec00000000000000000000000000001 05 40 40 80    site0\n"
                                   "garbage line\n"));
    FillScopeTableFile(table.c_str());
    struct Case {
        const char* addr;
        uint32_t scope;  // after a preset of 99
    };
    // The addresses sit on both sides of each range edge: febf is still link-local and fec0
    // already site-local, 0f00 is below the global range and 1000 in it, efff is its last block.
    const Case cases[] = {
        {"fe80::1", 7},           // link-local: the later line wins
        {"febf::1", 7},
        {"fec0::1", 5},           // site-local
        {"feff::1", 5},
        {"2001:db8::1", 4},       // global
        {"1000::1", 4},
        {"efff::1", 4},
        {"fd00::2", 99},          // 0xFD is past 0xEF: not global here
        {"ff02::1", 99},          // multicast: unchanged
        {"fe00::1", 99},
        {"::1", 99},              // loopback: unchanged
        {"0f00::1", 99},
        {"::ffff:1.2.3.4", 0},    // mapped: no line of that scope
    };
    for (const Case& c : cases) EXPECT_EQ(scopeAfterFill(c.addr, 99), c.scope) << c.addr;

    // Resolution fills the scope when the text gives none, and keeps a given one.
    sockaddr_storage ss{};
    uint16_t port = 5510;
    ASSERT_EQ(get_addr_and_port("[fe80::1]:22", &ss, &port), 1);
    EXPECT_EQ(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_scope_id, 7u);
    // ss still holds scope 7 from the call before, so the index of lo can only come from the text.
    ASSERT_EQ(get_addr_and_port("[fe80::1%lo]:22", &ss, &port), 1);
    EXPECT_EQ(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_scope_id, if_nametoindex("lo"));

    // The table is read once, also when it cannot be opened.
    std::string later = dir.file("later");
    // Naming another file drops the table read before: fe80::1 no longer gets 7 but 0, as the file
    // does not exist yet. Creating it afterwards changes nothing, since the failed read counts as
    // the one read.
    FillScopeTableFile(later.c_str());
    EXPECT_EQ(scopeAfterFill("fe80::1", 99), 0u);
    ASSERT_TRUE(qortest::writeFile(later, "fe800000000000000000000000000001 03 40 20 80    eth9\n"));
    EXPECT_EQ(scopeAfterFill("fe80::1", 99), 0u);
    // The choice of table is global state. Without this call, later tests would keep using this
    // test's file instead of the system's table.
    FillScopeTableFile(nullptr);
}

TEST(Scope, FromTheSystemTable) {
    // What the system's table says, parsed here independently.
    std::map<unsigned, uint32_t> last;
    std::ifstream f("/proc/net/if_inet6");
    std::string line;
    bool sawLo = false;
    unsigned loIndex = if_nametoindex("lo");
    while (std::getline(f, line)) {
        std::istringstream in(line);
        std::string addr, dev;
        unsigned idx, plen, scope, flags;
        in >> addr >> std::hex >> idx >> plen >> scope >> flags >> dev;
        // A line with too few or malformed fields puts the stream into a failed state and is
        // skipped.
        if (!in) continue;
        // A later line of the same scope replaces the earlier one, the rule that FillScope is held
        // to as well.
        last[scope] = idx;
        if (dev == "lo") {
            sawLo = true;
            EXPECT_EQ(idx, loIndex);
        }
    }
    if (!sawLo) GTEST_SKIP() << "no IPv6 on lo here";
    QOR_SKIP_WITHOUT_IPV6();
    FillScopeTableFile(nullptr);
    // A scope with no line must yield 0. The count check also keeps last[scope] from adding an
    // entry.
    auto want = [&](unsigned scope) { return last.count(scope) ? last[scope] : 0u; };
    EXPECT_EQ(scopeAfterFill("fe80::1", 99), want(0x20));
    EXPECT_EQ(scopeAfterFill("fec0::1", 99), want(0x40));
    EXPECT_EQ(scopeAfterFill("2001:db8::1", 99), want(0x00));
    EXPECT_EQ(scopeAfterFill("::1", 0), 0u);  // lo's own address keeps no scope
    // And a connect to lo's address goes through.
    uint16_t port = 0;
    Fd l = qortest::listenLoopback(6, &port);
    ASSERT_TRUE(l);
    sockaddr_storage ss{};
    // The text is built from port before the call runs, so passing the same variable as the output
    // does no harm.
    ASSERT_EQ(get_addr_and_port(("[::1]:" + std::to_string(port)).c_str(), &ss, &port), 1);
    Fd c(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(connect(c.get(), reinterpret_cast<sockaddr*>(&ss), sizeof(sockaddr_in6)), 0);
}

TEST(AddressText, BothEndsOrQuestionMarks) {
    for (int family : {4, 6}) {
        if (family == 6 && !qortest::hasIpv6Loopback()) continue;
        SCOPED_TRACE(family);
        uint16_t port = 0;
        Fd l = qortest::listenLoopback(family, &port);
        ASSERT_TRUE(l);
        sockaddr_storage ss{};
        uint16_t p = port;
        // The text has no port, so p keeps the listener's port as the default and the connect
        // below reaches it.
        ASSERT_EQ(get_addr_and_port(family == 6 ? "[::1]" : "127.0.0.1", &ss, &p), 1);
        Fd c(socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // Nobody calls accept: the kernel completes the connection from the listen queue, which is
        // enough for both ends to have an address.
        ASSERT_EQ(connect(c.get(), reinterpret_cast<sockaddr*>(&ss),
                          family == 6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in)),
                  0);
        const char* want = family == 6 ? "[::1]" : "127.0.0.1";
        EXPECT_STREQ(getIPstring(c.get()), want);
        EXPECT_STREQ(getLocalIPstring(c.get()), want);
        // This compares pointers, not texts: every getIPstring result lies in the same storage, so
        // a caller must copy the text before the next call overwrites it.
        EXPECT_EQ(getIPstring(c.get()), getIPstring(-1));  // one static area
    }
    // An IP socket without a peer has no peer address to report, so the question marks stand in
    // for it.
    Fd unconnected(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_STREQ(getIPstring(unconnected.get()), "???");
    EXPECT_STREQ(getIPstring(-1), "???");
    EXPECT_STREQ(getLocalIPstring(-1), "???");
    int sv[2];
    // These sockets are connected, but their family is neither IPv4 nor IPv6, so there is no IP
    // text to give.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    Fd a(sv[0]), b(sv[1]);
    EXPECT_STREQ(getIPstring(a.get()), "???");
    EXPECT_STREQ(getLocalIPstring(a.get()), "???");
}

// ---- Selection ----------------------------------------------------------------------

namespace {

struct Endpoints {
    // Owns the sockets for the life of the Endpoints, so the ports keep behaving as set up. The
    // order is that of creation, and AtMostSixteenCandidates finds its listeners by index.
    std::vector<Fd> keep;
    std::string listening(int family = 4) {
        uint16_t port = 0;
        keep.push_back(qortest::listenLoopback(family, &port));
        return (family == 6 ? "[::1]:" : "127.0.0.1:") + std::to_string(port);
    }
    std::string refusing(int family = 4) {
        uint16_t port = 0;
        keep.push_back(qortest::refusingLoopback(family, &port));
        return (family == 6 ? "[::1]:" : "127.0.0.1:") + std::to_string(port);
    }
};

std::string join(const std::vector<std::string>& v) {
    std::string s;
    // The comma goes in only once s has text, so an empty first element would vanish without
    // leaving a separator.
    for (const auto& x : v) s += (s.empty() ? "" : ",") + x;
    return s;
}

}  // namespace

TEST(SelectHost, NothingToChoose) {
    // A single candidate is no choice: the result is 0 and the buffer keeps its text, without the
    // fallback being copied in. Port 1 therefore need not be reachable.
    for (const char* list : {"127.0.0.1:1", ",,,", ""}) {
        SCOPED_TRACE(list);
        char buf[64];
        snprintf(buf, sizeof buf, "%s", list);
        EXPECT_EQ(SelectHost(buf, sizeof buf, "fallback", 5), 0);
        EXPECT_STREQ(buf, list);
    }
    EXPECT_EQ(SelectHost(nullptr, 0, "fallback", 5), 0);
}

TEST(SelectHost, FirstReachableWins) {
    Endpoints e;
    std::string r1 = e.refusing(), l4 = e.listening(), r6 = e.refusing(6), l6 = e.listening(6);
    struct Case {
        const char* what;
        std::string list;
        std::string winner;
        bool needsIpv6;
    };
    // Keep the last row last and free of needsIpv6: the slot checks after the loop expect its
    // three candidates, and it has to run on every machine.
    const Case cases[] = {
        {"only the second listens", r1 + "," + l4, l4, false},
        {"IPv6 candidate", r6 + "," + r1 + "," + l6, l6, true},
        {"runs of commas are one separator", ",,," + r1 + ",,,," + l6 + ",,", l6, true},
        {"unparseable candidates fail", "[]:1," + r6 + "," + l4, l4, false},
    };
    for (const Case& c : cases) {
        if (c.needsIpv6 && !qortest::hasIpv6Loopback()) continue;
        SCOPED_TRACE(c.what);
        char buf[256];
        snprintf(buf, sizeof buf, "%s", c.list.c_str());
        EXPECT_EQ(SelectHost(buf, sizeof buf, "fallback", 20), 1);
        EXPECT_EQ(std::string(buf), c.winner);
    }
    // The slots hold the split candidates of the last selection.
    EXPECT_STREQ(ConnectableleHosts[0].szhost, "[]:1");
    // Slots follow the order of the list, and a candidate that could not be parsed still takes
    // one, so the winner of the last row is in slot 2.
    EXPECT_STREQ(ConnectableleHosts[2].szhost, l4.c_str());
    EXPECT_EQ(ConnectableleHosts[2].index, 2);
}

TEST(SelectHost, AllRefusedEndsEarlyWithTheFallback) {
    Endpoints e;
    // Mixes refused connects of both families with a text that cannot be parsed; each has to count
    // as a failure, or the selection would wait for the full time-out.
    std::string list = join({e.refusing(), e.refusing(6), "[]:5", e.refusing()});
    struct Case {
        const char* fallback;
        std::string after;
    };
    // A null fallback leaves the caller's list in the buffer as it was.
    const Case cases[] = {{"fb.example:1", "fb.example:1"}, {"", list}, {nullptr, list}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fallback ? c.fallback : "(null)");
        char buf[256];
        snprintf(buf, sizeof buf, "%s", list.c_str());
        // A time-out of 60 s: the selection must end long before it.
        auto f = std::async(std::launch::async, [&] { return SelectHost(buf, sizeof buf, c.fallback, 60); });
        // If this fails, leaving the block still waits for the selection, because the destructor
        // of a future from std::async blocks. f is declared after buf and so goes first, which
        // keeps the buffer alive for the thread.
        ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(f.get(), 0);
        EXPECT_EQ(std::string(buf), c.after);
    }
}

TEST(SelectHost, AtMostSixteenCandidates) {
    Endpoints e;
    std::vector<std::string> c;
    // These take keep[0] to keep[15] and the four listeners below keep[16] to keep[19], which the
    // check for untried listeners counts on.
    for (int i = 0; i < 16; ++i) c.push_back(e.refusing());
    std::vector<std::string> beyond;
    for (int i = 0; i < 4; ++i) beyond.push_back(e.listening());
    std::vector<std::string> all = c;
    all.insert(all.end(), beyond.begin(), beyond.end());
    std::string list = join(all);
    std::vector<char> buf(list.size() + 1);
    memcpy(buf.data(), list.c_str(), buf.size());
    // Four reachable listeners are in the list, but at positions 17 to 20, so the fallback is the
    // right answer.
    EXPECT_EQ(SelectHost(buf.data(), static_cast<int>(buf.size()), "none", 20), 0);
    EXPECT_STREQ(buf.data(), "none");
    EXPECT_STREQ(ConnectableleHosts[15].szhost, c[15].c_str());
    // The listeners behind the sixteenth were never tried.
    for (size_t i = 16; i < 20; ++i) EXPECT_FALSE(qortest::readableWithin(e.keep[i].get(), 0));

    // The sixteenth itself is.
    c[15] = e.listening();
    // The list is the same but for position 16, which now listens; the result has to change from
    // the fallback to that candidate.
    all = c;
    all.insert(all.end(), beyond.begin(), beyond.end());
    list = join(all);
    buf.assign(list.begin(), list.end());
    buf.push_back(0);
    EXPECT_EQ(SelectHost(buf.data(), static_cast<int>(buf.size()), "none", 20), 1);
    EXPECT_EQ(std::string(buf.data()), c[15]);
}

TEST(SelectHost, ResultIsCutToTheCapacity) {
    Endpoints e;
    std::string l = e.listening(), r = e.refusing();
    char buf[256];
    snprintf(buf, sizeof buf, "%s,%s", r.c_str(), l.c_str());
    // The capacity limits only what is written back, not how much of the list is read: the winner
    // is the second candidate, far beyond six bytes. Five characters and the terminator fit, so
    // "127.0" remains.
    EXPECT_EQ(SelectHost(buf, 6, "fallback", 20), 1);
    EXPECT_STREQ(buf, l.substr(0, 5).c_str());

    snprintf(buf, sizeof buf, "%s,%s", r.c_str(), l.c_str());
    std::string before = buf;
    // The result is still 1, so with a capacity of 0 a caller learns that a host was found but not
    // which one.
    EXPECT_EQ(SelectHost(buf, 0, "fallback", 20), 1);
    EXPECT_EQ(std::string(buf), before);  // nothing copied

    snprintf(buf, sizeof buf, "%s,%s", r.c_str(), r.c_str());
    // A capacity of 4 leaves room for three characters of the fallback and the terminator.
    EXPECT_EQ(SelectHost(buf, 4, "fallback", 20), 0);
    EXPECT_STREQ(buf, "fal");
    // A fallback that is part of the list itself.
    snprintf(buf, sizeof buf, "%s,%s", r.c_str(), r.c_str());
    EXPECT_EQ(SelectHost(buf, sizeof buf, buf + 2, 20), 0);
    EXPECT_EQ(std::string(buf), (r + "," + r).substr(2));
}
