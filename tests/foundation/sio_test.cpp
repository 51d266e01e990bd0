// The socket layer over real loopback sockets, Unix-domain sockets and socket pairs.
#include "foundation/perf_data.h"
#include "foundation/sio.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/log.h"
#include "support/loopback_socket.h"
#include "support/test_util.h"
#include "support/vm_usage.h"

// SioFirstOpen copies this environment, adds one variable and hands the result to the program it
// spawns.
extern char** environ;

using qortest::Fd;

namespace {

// ---- Owner callbacks that count what the layer reports ------------------------------

struct Owner {
    // Tests expect this to stop at 1 however many calls follow the break, so it counts calls
    // instead of keeping a flag.
    int broken = 0;
    int closed = 0;
    int post = 0;
    std::string received;
};

// The cast is unchecked: these callbacks may be installed only on a record whose client points to
// an Owner.
Owner* ownerOf(SioPtr s) { return static_cast<Owner*>(s->client); }
void countBroken(SioPtr s) { ownerOf(s)->broken++; }
void countClosed(SioPtr s) { ownerOf(s)->closed++; }
int countPost(SioPtr s) {
    ownerOf(s)->post++;
    return 0;
}

// The record keeps a bare pointer to the Owner, so the Owner must live until the record is closed,
// since closing can still call countClosed. The receive callbacks are left as they were.
void attach(SioPtr s, Owner* o) {
    s->client = o;
    s->onbroken = countBroken;
    s->onclose = countClosed;
}

// A record over one end of a socket pair of the given type; *peer gets the other end.
SioPtr sioOverPair(int type, Fd* peer) {
    // The record is opened without a server, which gives it buffers but no socket, and _sioUnClone
    // then puts one end of the pair under it. From there sioClose closes sv[0], while the caller's
    // Fd holds the other end.
    int sv[2];
    if (socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, sv) != 0) return nullptr;
    peer->reset(sv[1]);
    SioPtr s = sioOpen("pair", nullptr);
    if (!s || !_sioUnClone(s, nullptr, sv[0])) return nullptr;
    return s;
}

// The same over SOCK_SEQPACKET (each write one record) with this flush margin.
SioPtr seqpacketSio(int margin, Fd* peer) {
    // SOCK_SEQPACKET keeps message boundaries, so a test can read off how the layer divided its
    // output, which a stream socket would hide.
    SioPtr s = sioOverPair(SOCK_SEQPACKET, peer);
    if (s) s->flush_margin = margin;
    return s;
}

// A xorshift generator: the same seed gives the same bytes, and different seeds per send make
// swapped or repeated pieces show up in a comparison. The state must not be 0, because shifts and
// XORs would keep it there; the added 1 gives seed 1 the start value 2654435762.
std::string pattern(size_t n, uint32_t seed = 1) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[i] = static_cast<char>(x);
    }
    return s;
}

// Records waiting on a SOCK_SEQPACKET peer: one entry per send() of the layer.
std::vector<int> drainRecords(int fd, std::string* bytes) {
    // MSG_DONTWAIT ends the loop once the queue is empty, so the caller must have finished its
    // sends. The buffer of 131072 bytes has to exceed the largest record, here 20127, because recv
    // drops the part of a record that does not fit.
    std::vector<int> sizes;
    std::vector<char> buf(1 << 17);
    for (;;) {
        ssize_t n = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n <= 0) break;
        sizes.push_back(static_cast<int>(n));
        bytes->append(buf.data(), static_cast<size_t>(n));
    }
    return sizes;
}

// The count includes the entries "." and ".." and the descriptor that opendir itself holds, so
// three open descriptors give 6. The offset is the same on each call, which makes the result good
// for comparing two calls and not as an absolute number.
int countOpenFds() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (readdir(d)) ++n;
    closedir(d);
    return n;
}

// Runs a thread and records it as the context's loop thread.
void startLoopThread(SioContext ctx) {
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, nullptr, sioMainLoop, ctx), 0);
    // sioContext_stop and sioContext_destroy join the thread recorded here, so it must be stored
    // before either of them is called.
    ctx->thread = t;
}

// Changes the working directory for the lifetime of the object.
class ScopedCwd {
public:
    // A failed chdir is reported through ok(), which the test has to check before it creates
    // relative paths.
    explicit ScopedCwd(const std::string& dir) {
        char buf[4096];
        old_ = getcwd(buf, sizeof buf) ? buf : "/";
        ok_ = chdir(dir.c_str()) == 0;
    }
    // The old directory is restored even when a failed assertion returns from the test early.
    ~ScopedCwd() {
        if (chdir(old_.c_str()) != 0) perror("chdir");
    }
    bool ok() const { return ok_; }

private:
    std::string old_;
    bool ok_;
};

}  // namespace

// ---- Opening ------------------------------------------------------------------------

TEST(SioOpen, ChoosesUnixPathOrTcp) {
    qortest::TempDir dir;
    // Declared after dir, so it is destroyed first and the process has left the temporary
    // directory before dir goes away.
    ScopedCwd cwd(dir.path());
    ASSERT_TRUE(cwd.ok());
    // The directory name contains a colon, which makes "x:y/s" a real path that could also be
    // mistaken for host and port.
    ASSERT_EQ(mkdir("x:y", 0700), 0);
    uint16_t port4 = 0, port6 = 0;
    Fd l4 = qortest::listenLoopback(4, &port4);
    const bool v6 = qortest::hasIpv6Loopback();
    Fd l6 = v6 ? qortest::listenLoopback(6, &port6) : Fd();
    Fd uAbs = qortest::listenUnix(dir.file("abs.sock"));
    Fd uRel = qortest::listenUnix("plain");
    Fd uColonSlash = qortest::listenUnix("x:y/s");
    // A Unix socket whose file name reads like an address. It is reached only if the preset local
    // field keeps the text from being parsed as TCP port 7.
    Fd uLocal = qortest::listenUnix("127.0.0.1:7");
    ASSERT_TRUE(l4 && (l6 || !v6) && uAbs && uRel && uColonSlash && uLocal);

    // V4 and V6 cases check the stored address and port, UNIX cases the local field. The accept on
    // the case's own listener shows that the text led to the intended endpoint.
    enum Kind { V4, V6, UNIX };
    struct Case {
        std::string text;
        bool presetLocal;
        int listener;
        Kind kind;
    };
    const Case cases[] = {
        {"127.0.0.1:" + std::to_string(port4), false, l4.get(), V4},
        {"[::1]:" + std::to_string(port6), false, l6.get(), V6},
        {dir.file("abs.sock"), false, uAbs.get(), UNIX},
        {"plain", false, uRel.get(), UNIX},              // no colon
        {"x:y/s", false, uColonSlash.get(), UNIX},       // a slash wins over the colon
        {"127.0.0.1:7", true, uLocal.get(), UNIX},       // an already local record
    };
    for (const Case& c : cases) {
        if (c.kind == V6 && !v6) continue;
        SCOPED_TRACE(c.text);
        // The record is built by hand because local has to be set before _sioOpen looks at the
        // text, and sioOpen would allocate its own record. The calloc gives the other fields a
        // zero start.
        auto* s = static_cast<SioPtr>(calloc(1, sizeof(_Sio)));
        s->local = c.presetLocal;
        ASSERT_EQ(_sioOpen(s, "t", c.text.c_str()), 1);
        Fd peer = qortest::acceptWithin(c.listener, 5000);
        EXPECT_TRUE(peer);
        EXPECT_STREQ(s->name, "t");
        EXPECT_FALSE(sioEof(s));
        EXPECT_EQ(s->closed, 0u);
        EXPECT_GE(s->sock, 0);
        EXPECT_EQ(s->size, 65536);
        EXPECT_EQ(s->length, 0);
        // An empty input buffer has its read position at the start; the input tests below rely on
        // the same starting state.
        EXPECT_EQ(s->data, s->buf);
        EXPECT_EQ(s->expect, 1);
        EXPECT_EQ(s->flush_margin, 0);
        EXPECT_EQ(s->onrecv, _onrecv_dummy);
        EXPECT_EQ(s->send, _sioSend);
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        getsockname(s->sock, reinterpret_cast<sockaddr*>(&ss), &len);
        if (c.kind == UNIX) {
            EXPECT_EQ(ss.ss_family, AF_UNIX);
            EXPECT_EQ(s->local, 1u);
        } else {
            // TCP_NODELAY must be on, or small writes could wait in the kernel for the
            // acknowledgement of earlier ones.
            int nodelay = 0;
            socklen_t ol = sizeof nodelay;
            getsockopt(s->sock, IPPROTO_TCP, TCP_NODELAY, &nodelay, &ol);
            EXPECT_NE(nodelay, 0);
        }
        if (c.kind == V4) {
            EXPECT_EQ(ss.ss_family, AF_INET);
            // The address is kept in network byte order, hence htonl, while the port is compared
            // in host order, as it was written in the text.
            EXPECT_EQ(s->addr, htonl(INADDR_LOOPBACK));
            EXPECT_EQ(s->port, port4);
            EXPECT_EQ(s->local, 1u);  // 127.0.0.1 is this machine
        }
        if (c.kind == V6) {
            EXPECT_EQ(ss.ss_family, AF_INET6);
            EXPECT_EQ(memcmp(s->addr6, &in6addr_loopback, 16), 0);
            EXPECT_EQ(s->port, port6);
        }
        sioClose(s);
    }
}

TEST(SioOpen, RefusedOrInvalidGivesNullWithoutLeakingDescriptors) {
    qortest::TempDir dir;
    uint16_t r4 = 0, r6 = 0;
    Fd refuse4 = qortest::refusingLoopback(4, &r4);
    // Without ::1 the IPv6 text is refused all the same.
    Fd refuse6 = qortest::hasIpv6Loopback() ? qortest::refusingLoopback(6, &r6) : Fd();
    ASSERT_TRUE(refuse4 && (refuse6 || !qortest::hasIpv6Loopback()));
    // A socket at the first 107 characters of a 108-character path: the long path must
    // be refused, not cut to the one that exists.
    std::string prefix = dir.path() + "/";
    // On Linux a Unix socket path has 108 bytes including its terminator, so 107 characters is the
    // longest that fits. The padding depends on the length of the temporary directory's name and
    // needs that to be below 107.
    prefix += std::string(107 - prefix.size(), 'p');
    ASSERT_EQ(prefix.size(), 107u);
    Fd atPrefix = qortest::listenUnix(prefix);
    ASSERT_TRUE(atPrefix);

    const std::string texts[] = {
        "127.0.0.1:" + std::to_string(r4),
        "[::1]:" + std::to_string(r6),
        dir.file("missing.sock"),
        prefix + "q",
        std::string(300, '/'),
        "[]:80",  // no host to resolve
    };
    // The baseline is taken after the listeners are open, so a difference after the loop comes
    // from the failed opens.
    int before = countOpenFds();
    for (const auto& t : texts) {
        SCOPED_TRACE(t);
        EXPECT_EQ(sioOpen("r", t.c_str()), nullptr);
    }
    EXPECT_EQ(countOpenFds(), before);
    // A listener becomes readable when a connection is pending. Here that would mean the
    // 108-character path had been cut to this one.
    EXPECT_FALSE(qortest::readableWithin(atPrefix.get(), 0));

    // The 107-character path itself is fine.
    SioPtr s = sioOpen("p", prefix.c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(qortest::acceptWithin(atPrefix.get(), 5000));
    sioClose(s);
}

TEST(SioOpen, WithoutServerHoldsOnlyBuffers) {
    SioPtr s = sioOpen("idle", nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->name, "idle");
    EXPECT_EQ(s->sock, -1);
    EXPECT_TRUE(sioEof(s));
    EXPECT_EQ(s->closed, 1u);
    EXPECT_EQ(s->size, 65536);
    // Without a socket, sending and receiving answer -1 as they do on a broken connection.
    EXPECT_EQ(s->send(s, "x", 1), -1);
    uint8_t b[4];
    EXPECT_EQ(s->recv(s, b, 4), -1);
    // bufAppend may return a different buffer, so its result is stored back. The three bytes give
    // sioClose an output buffer to free although nothing was ever connected.
    s->obuf = bufAppend(s->obuf, "abc", 3);
    sioClose(s);  // frees the buffers of a record that never connected
    sioClose(nullptr);
}

// A connection opened over TCP to a loopback listener, and the accepted peer.
SioPtr openLoopbackPair(const char* name, Fd* peer) {
    // The listener closes when this function returns; the accepted connection does not depend on
    // it. If the accept times out, peer stays empty, so callers check it as well as the record.
    uint16_t port = 0;
    Fd l = qortest::listenLoopback(4, &port);
    SioPtr s = sioOpen(name, ("127.0.0.1:" + std::to_string(port)).c_str());
    if (s) *peer = qortest::acceptWithin(l.get(), 5000);
    return s;
}

TEST(SioClose, CallsOnCloseOnceAndShutsDown) {
    Fd peer;
    SioPtr s = openLoopbackPair("c", &peer);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(peer);
    Owner o;
    attach(s, &o);
    // The record's own close step releases socket and buffers but leaves the record allocated, so
    // its fields can be examined below. sioClose would free the record too.
    s->close(s);
    EXPECT_EQ(o.closed, 1);
    EXPECT_EQ(s->onclose, nullptr);
    EXPECT_EQ(s->closed, 1u);
    EXPECT_TRUE(sioEof(s));
    EXPECT_EQ(s->sock, -1);
    EXPECT_EQ(s->buf, nullptr);
    EXPECT_EQ(s->data, nullptr);
    EXPECT_EQ(s->obuf, nullptr);
    char c;
    ASSERT_TRUE(qortest::readableWithin(peer.get(), 5000));
    EXPECT_EQ(recv(peer.get(), &c, 1, 0), 0);  // the peer sees the end of the stream
    // The first close cleared the callback. Installing it again shows that the closed state stops
    // a second report, and not merely the missing callback.
    s->onclose = countClosed;
    s->close(s);  // closed already: nothing
    EXPECT_EQ(o.closed, 1);
    sioClose(s);  // frees without calling onclose again
    EXPECT_EQ(o.closed, 1);
}

TEST(SioClose, DescriptorZeroIsARealDescriptor) {
    // Standard input is kept under another number, because the test takes over descriptor 0 and
    // has to give it back at the end.
    int saved = dup(0);
    ASSERT_GE(saved, 0);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    Fd peer(sv[1]);
    ASSERT_EQ(dup2(sv[0], 0), 0);
    // Descriptor 0 must be the last reference to this end of the pair; with sv[0] still open the
    // peer would not see the end of the stream after sioClose.
    close(sv[0]);
    SioPtr s = sioOpen("zero", nullptr);
    // 0 has to count as a valid socket here. A test for "greater than 0" in the layer would lose
    // the send or leave the descriptor open.
    ASSERT_EQ(_sioUnClone(s, nullptr, 0), 1);
    EXPECT_EQ(s->send(s, "z", 1), 1);
    sioClose(s);
    char buf[2];
    EXPECT_TRUE(qortest::readExactly(peer.get(), buf, 1, 5000));
    ASSERT_TRUE(qortest::readableWithin(peer.get(), 5000));
    EXPECT_EQ(recv(peer.get(), buf, 1, 0), 0);  // descriptor 0 was closed
    dup2(saved, 0);
    close(saved);
}

// ---- Sending --------------------------------------------------------------------------

// Each send() of the layer arrives as one record on a SOCK_SEQPACKET peer, so the
// records show the write pattern.
TEST(SioSend, CollectsBelowMarginAndWritesInChunks) {
    // Margin 8192 traced: two sends of 3000 hold 6000 bytes, the third makes 9000 and is written
    // as 8192 + 808. A send of 10000 behind 3000 held bytes writes those 3000 first to keep the
    // order, then its own data as 8192 + 1808.
    struct Step {
        int send;
        std::vector<int> records;  // what reaches the peer after this step
    };
    struct Case {
        const char* what;
        int margin;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"three small sends flush together", 8192, {{3000, {}}, {3000, {}}, {3000, {8192, 808}}}},
        {"a large send flushes first", 8192, {{3000, {}}, {10000, {3000, 8192, 1808}}}},
        {"no margin writes at once", 0, {{20000, {8192, 8192, 3616}}, {1, {1}}}},
        {"reaching the margin exactly flushes", 8192, {{8191, {}}, {1, {8192}}}},
        {"a send of the margin goes direct", 8192, {{8192, {8192}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fd peer;
        SioPtr s = seqpacketSio(c.margin, &peer);
        ASSERT_NE(s, nullptr);
        std::string sent, got;
        uint32_t seed = 1;
        for (const Step& st : c.steps) {
            // A new seed per step makes the final comparison sensitive to the order of the records
            // as well as their sizes.
            std::string d = pattern(static_cast<size_t>(st.send), seed++);
            EXPECT_EQ(s->send(s, d.data(), st.send), st.send);
            sent += d;
            // The peer is drained after each step, so the expected sizes show exactly which send
            // caused the write.
            EXPECT_EQ(drainRecords(peer.get(), &got), st.records);
        }
        EXPECT_EQ(got, sent);
        EXPECT_EQ(s->flush(s), 0);  // nothing left
        sioClose(s);
    }
}

TEST(SioSend, FlushWritesCollectedOutputAndTraces) {
    // The hook is a plain function pointer, so its lambda cannot capture and has to reach its data
    // through static storage. Statics outlive the test, hence the clear before use.
    static std::mutex lock;
    static std::vector<std::string> traces;
    traces.clear();
    kpzSetDebugHook([](const char* t, int n) {
        std::lock_guard<std::mutex> g(lock);
        traces.emplace_back(t, static_cast<size_t>(n));
    });
    // The trace mask is global and is restored below, before the collected lines are compared.
    uint32_t oldTrace = __trace__;
    __trace__ = TRACE_DEBUG;

    Fd peer;
    SioPtr s = sioOverPair(SOCK_SEQPACKET, &peer);
    ASSERT_NE(s, nullptr);
    s->flush_margin = 8192;
    // The type character appears in the trace line, so the expected text starts with
    // "sioFlush(P)".
    s->type = 'P';
    std::string got;
    EXPECT_EQ(s->send(s, "hello", 5), 5);
    EXPECT_EQ(bufLen(s->obuf), 5u);
    EXPECT_EQ(s->flush(s), 5);
    EXPECT_EQ(drainRecords(peer.get(), &got), std::vector<int>{5});
    EXPECT_EQ(got, "hello");
    EXPECT_EQ(bufLen(s->obuf), 0u);
    EXPECT_GT(bufSize(s->obuf), 0u);  // capacity kept
    // An empty flush returns 0 and must not trace: of the three flushes here only the one of 5
    // bytes may leave a line.
    EXPECT_EQ(s->flush(s), 0);
    s->flag = 1;  // suppresses the trace
    EXPECT_EQ(s->send(s, "ab", 2), 2);
    EXPECT_EQ(s->flush(s), 2);

    __trace__ = oldTrace;
    kpzSetDebugHook(nullptr);
    EXPECT_EQ(traces, std::vector<std::string>{"sioFlush(P) size=5\n"});
    sioClose(s);
}

TEST(SioSend, PeerGoneBreaksOnceAndEndsEveryStep) {
    uint16_t port = 0;
    Fd l = qortest::listenLoopback(4, &port);
    SioPtr s = sioOpen("b", ("127.0.0.1:" + std::to_string(port)).c_str());
    ASSERT_NE(s, nullptr);
    Owner o;
    attach(s, &o);
    {
        Fd peer = qortest::acceptWithin(l.get(), 5000);
        ASSERT_TRUE(peer);
    }  // the peer closes
    std::string d = pattern(65536);
    int r = 0;
    // The kernel can still accept data right after the peer has closed, before the reset comes
    // back, so the first send need not fail. The limit of 1000 sends keeps the test finite if the
    // error does not come.
    for (int i = 0; i < 1000 && r >= 0; ++i) r = s->send(s, d.data(), static_cast<int>(d.size()));
    EXPECT_EQ(r, -1);  // and no SIGPIPE
    EXPECT_TRUE(sioEof(s));
    EXPECT_EQ(o.broken, 1);
    // Broken: every step answers without touching the socket or calling back again.
    EXPECT_EQ(s->send(s, d.data(), 10), -1);
    // Ten bytes are below this margin and would normally just be collected. On a broken connection
    // they must be refused instead of being held for a flush that cannot succeed.
    s->flush_margin = 100;
    EXPECT_EQ(s->send(s, d.data(), 10), -1);
    // Flush answers 0 here while send answers -1, so a caller cannot learn of the break from flush
    // alone.
    EXPECT_EQ(s->flush(s), 0);
    uint8_t b[16];
    EXPECT_EQ(s->recv(s, b, sizeof b), -1);
    EXPECT_EQ(s->input(s), -1);
    EXPECT_EQ(s->get(s, 4), 0);
    EXPECT_EQ(s->more_data(s), 0);
    EXPECT_EQ(o.broken, 1);
    EXPECT_EQ(s->send(nullptr, d.data(), 1), -1);
    sioClose(s);
}

// A long write on TCP goes out in pieces that tell the kernel more follows; the last
// piece of each write, and of each flush of collected output, must push them all out:
// nothing may stay unsent once the call returned (the window of a fresh loopback
// connection takes all of it).
TEST(SioSend, EveryTcpWriteLeavesNothingUnsent) {
    Fd peer;
    SioPtr s = openLoopbackPair("t", &peer);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(peer);
    struct Step {
        int margin;
        std::vector<int> sends;
    };
    // The steps share one connection. Each changes the margin first, so a step must end with no
    // collected output, or the next one would send leftover bytes and fail its comparison.
    const Step steps[] = {
        {0, {20000}},                // pieces of 8192, 8192, 3616
        {0, {8193}},                 // a one-byte last piece
        {8192, {3000, 3000, 3000}},  // the flush of 9000 collected bytes
        {8192, {3000, 10000}},       // collected output flushed, then a direct write
    };
    uint32_t seed = 1;
    for (const Step& st : steps) {
        s->flush_margin = st.margin;
        std::string sent;
        for (int n : st.sends) {
            std::string d = pattern(static_cast<size_t>(n), seed++);
            ASSERT_EQ(s->send(s, d.data(), n), n);
            sent += d;
        }
        // SIOCOUTQNSD counts the bytes that TCP has not sent yet and leaves out those sent but not
        // acknowledged. Starting from -1 shows that the ioctl really filled the value in.
        int unsent = -1;
        ASSERT_EQ(ioctl(s->sock, SIOCOUTQNSD, &unsent), 0);
        EXPECT_EQ(unsent, 0) << st.sends.size() << " sends, margin " << st.margin;
        std::string got(sent.size(), '\0');
        // Reading the bytes back checks them and also empties the receive window, so the next step
        // again has room for its whole write.
        ASSERT_TRUE(qortest::readExactly(peer.get(), got.data(), got.size(), 10000));
        EXPECT_EQ(got, sent);
    }
    sioClose(s);
}

TEST(SioSend, InvalidArguments) {
    Fd peer;
    SioPtr s = sioOverPair(SOCK_STREAM, &peer);
    ASSERT_NE(s, nullptr);
    // Bad arguments are the caller's error and not the connection's: send answers -1 but the
    // record stays usable, as the check below confirms.
    EXPECT_EQ(s->send(s, nullptr, 4), -1);
    EXPECT_EQ(s->send(s, "x", 0), -1);
    EXPECT_EQ(s->send(s, "x", -3), -1);
    EXPECT_FALSE(sioEof(s));
    sioClose(s);
}

// A gathered write: what obuf holds and every piece in one record (one system call),
// in their order; below the margin the pieces are collected like single sends.
TEST(SioSendv, GathersHeldOutputAndPiecesIntoOneWrite) {
    // First case traced: 100 held bytes and pieces of 24, 20000 and 3 make one record of 20127.
    // Unlike a single send, the gathered write is not divided into chunks of 8192.
    struct Case {
        const char* what;
        int margin;
        int held;  // collected by a send before
        std::vector<int> pieces;
        std::vector<int> records;  // what reaches the peer
        uint32_t left;             // still collected afterwards
    };
    const Case cases[] = {
        {"held output, head and data in one record", 8192, 100, {24, 20000, 3}, {20127}, 0},
        {"empty pieces are skipped", 8192, 0, {24, 0, 10000}, {10024}, 0},
        {"below the margin the pieces are collected", 8192, 10, {100, 200}, {}, 310},
        {"the margin reached by the pieces writes them", 8192, 0, {4000, 4192}, {8192}, 0},
        {"no margin writes at once", 0, 0, {5, 7}, {12}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fd peer;
        SioPtr s = seqpacketSio(c.margin, &peer);
        ASSERT_NE(s, nullptr);
        std::string sent, got;
        uint32_t seed = 1;
        if (c.held) {
            sent = pattern(static_cast<size_t>(c.held), seed++);
            ASSERT_EQ(s->send(s, sent.data(), c.held), c.held);
        }
        std::vector<std::string> data;
        std::vector<SioPiece> pieces;
        int total = 0;
        // The strings are completed before pointers into them are taken, because a growing vector
        // moves its strings and could leave earlier pointers dangling.
        for (int n : c.pieces) data.push_back(pattern(static_cast<size_t>(n), seed++));
        for (size_t i = 0; i < data.size(); i++) {
            pieces.push_back({data[i].data(), c.pieces[i]});
            sent += data[i];
            total += c.pieces[i];
        }
        // The result counts the pieces and not the output held before: the first case returns
        // 20027 although 20127 bytes reach the peer.
        EXPECT_EQ(_sioSendv(s, pieces.data(), static_cast<int>(pieces.size())), total);
        EXPECT_EQ(drainRecords(peer.get(), &got), c.records);
        EXPECT_EQ(bufLen(s->obuf), c.left);
        // This pushes out what a case left collected, such as 10 + 100 + 200 = 310 bytes, so that
        // the content comparison covers them too.
        s->flush(s);
        drainRecords(peer.get(), &got);
        EXPECT_EQ(got, sent);
        sioClose(s);
    }
}

// Pieces far larger than the socket buffer: partial writes continue where they
// stopped (inside a piece or at its end), on a blocking and a non-blocking socket.
TEST(SioSendv, PartialWritesContinueInOrder) {
    for (const bool nonBlocking : {false, true}) {
        SCOPED_TRACE(nonBlocking ? "non-blocking" : "blocking");
        Fd peer;
        SioPtr s = sioOverPair(SOCK_STREAM, &peer);
        ASSERT_NE(s, nullptr);
        // A small send buffer forces the kernel to take the 350014 bytes in many parts, which may
        // end in the middle of a piece.
        const int small = 4096;
        ASSERT_EQ(setsockopt(s->sock, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
        if (nonBlocking) {
            // In this mode a full socket buffer gives EAGAIN instead of blocking, and the layer
            // has to wait and carry on from where it stopped.
            ASSERT_EQ(fcntl(s->sock, F_SETFL, fcntl(s->sock, F_GETFL) | O_NONBLOCK), 0);
        }
        s->flush_margin = 8192;
        const std::string held = pattern(10, 1), a = pattern(100000, 2), b = pattern(3, 3), c = pattern(250001, 4);
        ASSERT_EQ(s->send(s, held.data(), 10), 10);
        const std::string sent = held + a + b + c;
        std::string got(sent.size(), '\0');
        // The reader must run during the call: the data is far larger than the socket buffer, so
        // the write could not finish without it. The string got belongs to this thread until the
        // join.
        std::thread reader([&] { EXPECT_TRUE(qortest::readExactly(peer.get(), got.data(), got.size(), 20000)); });
        const SioPiece pieces[] = {{a.data(), 100000}, {b.data(), 3}, {c.data(), 250001}};
        // 100000 + 3 + 250001 = 350004; the 10 bytes held from the earlier send travel along but
        // are not counted.
        EXPECT_EQ(_sioSendv(s, pieces, 3), 350004);
        reader.join();
        // A plain true/false check keeps a mismatch from printing two strings of 350014 bytes.
        EXPECT_TRUE(got == sent);
        EXPECT_EQ(bufLen(s->obuf), 0u);
        EXPECT_FALSE(sioEof(s));
        sioClose(s);
    }
}

TEST(SioSendv, RefusesBadPiecesAndEndsWithThePeer) {
    Fd peer;
    SioPtr s = sioOverPair(SOCK_STREAM, &peer);
    ASSERT_NE(s, nullptr);
    Owner o;
    attach(s, &o);
    // The bad length sits in the second piece, so the lengths have to be checked before the first
    // piece is written or collected.
    const SioPiece negative[] = {{"ab", 2}, {"x", -1}};
    const SioPiece missing[] = {{nullptr, 4}};
    EXPECT_EQ(_sioSendv(s, negative, 2), -1);
    EXPECT_EQ(_sioSendv(s, missing, 1), -1);
    EXPECT_EQ(_sioSendv(s, nullptr, 1), -1);
    EXPECT_EQ(_sioSendv(s, negative, 0), -1);
    EXPECT_FALSE(sioEof(s));  // refused, nothing written
    peer.reset(-1);
    const std::string d = pattern(65536);
    const SioPiece big[] = {{d.data(), 65536}};
    int r = 0;
    for (int i = 0; i < 100 && r >= 0; i++) r = _sioSendv(s, big, 1);
    EXPECT_EQ(r, -1);  // and no SIGPIPE
    EXPECT_TRUE(sioEof(s));
    EXPECT_EQ(o.broken, 1);
    // Once broken, a further gathered write fails without a second onbroken call.
    EXPECT_EQ(_sioSendv(s, big, 1), -1);
    EXPECT_EQ(o.broken, 1);
    sioClose(s);
}

// ---- Receiving ------------------------------------------------------------------------

TEST(SioRecv, ReadsWhatIsThereAndBreaksAtEnd) {
    Fd peer;
    SioPtr s = sioOverPair(SOCK_STREAM, &peer);
    ASSERT_NE(s, nullptr);
    Owner o;
    attach(s, &o);
    uint8_t b[64];
    // For recv, 0 means that nothing has arrived yet and -1 that the connection has ended, the
    // reverse of what the system's recv returns at the end of a stream.
    EXPECT_EQ(s->recv(s, b, sizeof b), 0);  // nothing yet, does not block
    ASSERT_EQ(write(peer.get(), "0123456789", 10), 10);
    ASSERT_TRUE(qortest::readableWithin(s->sock, 5000));
    EXPECT_EQ(s->recv(s, b, sizeof b), 10);
    EXPECT_EQ(memcmp(b, "0123456789", 10), 0);
    // A null buffer or a zero size also gives 0 and must not be taken for the end of the stream,
    // so the broken count stays 0.
    EXPECT_EQ(s->recv(s, nullptr, 10), 0);
    EXPECT_EQ(s->recv(s, b, 0), 0);
    EXPECT_EQ(o.broken, 0);
    peer.reset();
    EXPECT_EQ(s->recv(s, b, sizeof b), -1);
    EXPECT_TRUE(sioEof(s));
    EXPECT_EQ(o.broken, 1);
    EXPECT_EQ(s->recv(nullptr, b, 1), -1);
    sioClose(s);
}

namespace {

// Calls input until it reports the expected bytes, waiting for the socket between
// calls; the last input result.
int inputUntilReady(SioPtr s) {
    for (int i = 0; i < 100000; ++i) {
        int r = s->input(s);
        if (r != 0) return r;
        // A wait of 5 seconds without data gives up with 0, which fails the caller's check for 1
        // instead of hanging the test.
        if (!qortest::readableWithin(s->sock, 5000)) return 0;
    }
    return 0;
}

// Returns false on the first error. It can block when the socket buffer is full, so larger amounts
// are written from a thread while the test reads.
bool writeAllTo(int fd, const std::string& d) {
    size_t done = 0;
    while (done < d.size()) {
        ssize_t n = write(fd, d.data() + done, d.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

TEST(SioInput, GrowsCompactsAndCutsBack) {
    Fd peer;
    SioPtr s = sioOverPair(SOCK_STREAM, &peer);
    ASSERT_NE(s, nullptr);

    // A request larger than the buffer gets a buffer of request + length + 8 bytes.
    std::string big = pattern(300000, 7);
    std::thread writer([&] { EXPECT_TRUE(writeAllTo(peer.get(), big)); });
    // The field expect states how many unread bytes input must have gathered before it returns 1.
    // It counts bytes already buffered, not just new ones. Here 300000 + 0 + 8 gives the size
    // 300008.
    s->expect = 300000;
    EXPECT_EQ(inputUntilReady(s), 1);
    writer.join();
    EXPECT_EQ(s->size, 300008);
    EXPECT_EQ(s->length, 300000);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s->data), 300000), big);

    // Emptied and larger than 256 KiB: the next fill cuts it back to 64 KiB for good.
    sioRemove(s, -1);
    s->expect = 1;
    ASSERT_TRUE(writeAllTo(peer.get(), "abcde"));
    EXPECT_EQ(inputUntilReady(s), 1);
    // 300008 is above 262144, so the empty buffer is replaced by one of 65536. The cut happens on
    // the next fill and not in sioRemove.
    EXPECT_EQ(s->size, 65536);
    EXPECT_EQ(s->length, 5);
    sioRemove(s, -1);

    // At most 32 unread bytes beyond the middle move to the start.
    std::string d = pattern(40000, 8);
    std::thread w2([&] { EXPECT_TRUE(writeAllTo(peer.get(), d)); });
    s->expect = 40000;
    EXPECT_EQ(inputUntilReady(s), 1);
    w2.join();
    // Ten bytes stay unread at offset 39990, beyond the middle (32768) of the 65536-byte buffer.
    // The following input moves them to the start and puts "Z" behind them, which makes the 11
    // expected bytes.
    sioRemove(s, 39990);
    ASSERT_TRUE(writeAllTo(peer.get(), "Z"));
    s->expect = 11;
    EXPECT_EQ(inputUntilReady(s), 1);
    EXPECT_EQ(s->data, s->buf);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s->data), 11), d.substr(39990) + "Z");
    sioRemove(s, -1);

    // 33 of them stay where they are while the request fits behind them.
    std::thread w3([&] { EXPECT_TRUE(writeAllTo(peer.get(), d)); });
    s->expect = 40000;
    EXPECT_EQ(inputUntilReady(s), 1);
    w3.join();
    // One byte over the limit of 32: the 33 unread bytes stay at offset 39967, since 34 bytes fit
    // there easily.
    sioRemove(s, 40000 - 33);
    ASSERT_TRUE(writeAllTo(peer.get(), "Y"));
    s->expect = 34;
    EXPECT_EQ(inputUntilReady(s), 1);
    EXPECT_EQ(s->data - s->buf, 40000 - 33);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s->data), 34), d.substr(40000 - 33) + "Y");
    sioRemove(s, -1);

    // A request that fits only in the free room moves the unread bytes to the start
    // instead of growing the buffer.
    std::string e = pattern(60100, 9);
    std::thread w4([&] { EXPECT_TRUE(writeAllTo(peer.get(), e)); });
    s->expect = 60100;
    EXPECT_EQ(inputUntilReady(s), 1);
    w4.join();
    // This leaves 100 bytes at offset 60000 with 5536 bytes of room behind them, too little for
    // 10000 more. The total of 10100 does fit into 65536, so moving the unread bytes is enough and
    // the size must not change.
    sioRemove(s, 60000);
    std::string more = pattern(10000, 10);
    std::thread w5([&] { EXPECT_TRUE(writeAllTo(peer.get(), more)); });
    s->expect = 100 + 10000;
    EXPECT_EQ(inputUntilReady(s), 1);
    w5.join();
    EXPECT_EQ(s->size, 65536);
    EXPECT_EQ(s->data, s->buf);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s->data), 10100), e.substr(60000) + more);
    sioClose(s);
}

TEST(SioInput, ImpossibleRequestBreaksTheConnection) {
    // With the 8 extra bytes the first value gives 2147483648, one more than a 32-bit signed size
    // can hold, and the second goes further. Such a request has to fail before the sum is used as
    // a size.
    for (int expect : {0x7FFFFFF8, 0x7FFFFFFF}) {
        Fd peer;
        SioPtr s = sioOverPair(SOCK_STREAM, &peer);
        ASSERT_NE(s, nullptr);
        Owner o;
        attach(s, &o);
        s->expect = expect;
        EXPECT_EQ(s->input(s), -1);
        EXPECT_TRUE(sioEof(s));
        EXPECT_EQ(o.broken, 1);
        // The input buffer is gone after this failure, so an owner must not read through data once
        // input has returned -1 here.
        EXPECT_EQ(s->buf, nullptr);
        EXPECT_EQ(s->size, 0);
        EXPECT_EQ(s->length, 0);
        sioClose(s);
    }
}

TEST(SioInput, MoreDataFollowsReadableAndExpect) {
    Fd peer;
    SioPtr s = sioOverPair(SOCK_STREAM, &peer);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->more_data(s), 0);
    // With readable set, more_data says 1 even for an empty buffer, since the socket may have
    // bytes to fetch.
    s->readable = 1;
    EXPECT_EQ(s->more_data(s), 1);
    ASSERT_TRUE(writeAllTo(peer.get(), "abc"));
    s->expect = 3;
    EXPECT_EQ(inputUntilReady(s), 1);
    EXPECT_EQ(s->readable, 0u);  // cleared by the read
    // The flag is clear now, so the answer comes from the buffer: 3 unread bytes meet expect = 3,
    // and raising expect to 4 turns it to 0.
    EXPECT_EQ(s->more_data(s), 1);
    s->expect = 4;
    EXPECT_EQ(s->more_data(s), 0);
    EXPECT_EQ(s->input(s), 0);  // nothing more yet
    sioSetEof(s, true);
    EXPECT_EQ(s->more_data(s), 0);
    EXPECT_EQ(_more_data(nullptr), 0);
    sioClose(s);
}

TEST(SioRemove, ConsumesAndResets) {
    struct Case {
        int remove;
        int left;
    };
    // Removing 4 of 10 bytes moves data forward by 4. Removing the full length, more than that
    // (11) or -1 empties the buffer and puts data back at its start.
    const Case cases[] = {{0, 10}, {4, 6}, {10, 0}, {11, 0}, {-1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remove);
        SioPtr s = sioOpen("r", nullptr);
        // The input buffer is filled by hand, because sioRemove works on the buffer fields and
        // needs no socket.
        memcpy(s->buf, "0123456789", 10);
        s->length = 10;
        sioRemove(s, c.remove);
        EXPECT_EQ(s->length, c.left);
        if (c.left == 0)
            EXPECT_EQ(s->data, s->buf);
        else
            EXPECT_EQ(s->data, s->buf + (10 - c.left));
        sioClose(s);
    }
    sioRemove(nullptr, 3);
}

// ---- Blocking reads -------------------------------------------------------------------

TEST(SioGet, WaitsForAllBytes) {
    Fd peer;
    SioPtr s = sioOverPair(SOCK_STREAM, &peer);
    ASSERT_NE(s, nullptr);
    std::string d = pattern(100000, 3);
    std::thread writer([&] {
        // Slices of 777 bytes make 129 writes for 100000 bytes, so the blocking read has to gather
        // its data over many arrivals.
        for (size_t off = 0; off < d.size(); off += 777)
            EXPECT_TRUE(writeAllTo(peer.get(), d.substr(off, 777)));
    });
    uint8_t* p = nullptr;
    EXPECT_EQ(s->getdata(s, &p, 100000), 1);
    writer.join();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p), 100000), d);
    // The bytes already count as consumed while p still points into the input buffer, so p has to
    // be used before the next read on this record.
    EXPECT_EQ(s->length, 0);

    // Bytes already buffered are handed out without reading.
    ASSERT_TRUE(writeAllTo(peer.get(), "abcdef"));
    // get waits for the bytes but leaves them in the buffer, so the length stays 6; getdata is the
    // step that takes them out.
    EXPECT_EQ(s->get(s, 6), 1);
    EXPECT_EQ(s->length, 6);
    EXPECT_EQ(s->getdata(s, &p, 2), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p), 2), "ab");
    // With a null pointer getdata skips the bytes: the remaining 4 are consumed without being
    // handed out.
    EXPECT_EQ(s->getdata(s, nullptr, 4), 1);
    EXPECT_EQ(s->length, 0);
    EXPECT_EQ(s->getdata(s, &p, 0), 1);
    EXPECT_EQ(s->getdata(s, &p, -1), 0);
    sioClose(s);
}

TEST(SioGet, EndOfStreamWhileWaiting) {
    Fd peer;
    SioPtr s = sioOverPair(SOCK_STREAM, &peer);
    ASSERT_NE(s, nullptr);
    Owner o;
    attach(s, &o);
    std::thread closer([&] {
        // Three of the ten bytes arrive before the end, so the read has to give up on a partial
        // answer instead of waiting on.
        EXPECT_TRUE(writeAllTo(peer.get(), "abc"));
        peer.reset();
    });
    uint8_t* p = nullptr;
    EXPECT_EQ(s->getdata(s, &p, 10), 0);
    closer.join();
    EXPECT_TRUE(sioEof(s));
    EXPECT_EQ(o.broken, 1);
    sioClose(s);
}

// Asked for far more than has arrived, the input buffer grows with what arrives and
// not to the size asked for; bytes sent in 1-byte and in 64 KiB slices come out
// whole whatever the buffer's growth steps were.
TEST(SioGet, BufferFollowsWhatArrives) {
    {
        Fd peer;
        SioPtr s = sioOverPair(SOCK_STREAM, &peer);
        ASSERT_NE(s, nullptr);
        // Address space is measured from before the request to after it, so a buffer of the
        // requested size would show up even if its pages were never touched.
        qortest::VmFigures before;
        std::thread closer([&] {
            EXPECT_TRUE(writeAllTo(peer.get(), pattern(100000, 5)));
            peer.reset();
        });
        // 0x7FFFFFF0 plus 8 still fits a signed 32-bit size, so this request is not refused
        // outright as in ImpossibleRequestBreaksTheConnection. It has to wait, and ends when the
        // peer closes after 100000 bytes.
        EXPECT_EQ(s->getdata(s, nullptr, 0x7FFFFFF0), 0);  // the peer ends first
        closer.join();
        qortest::VmFigures after;
        EXPECT_LT(after.peak - before.peak, 64u << 20);
        EXPECT_LT(after.size, before.size + (64u << 20));
        sioClose(s);
    }
    // Slices of 1 byte test growth through a great many small arrivals, slices of 65536 through
    // large ones; the final size has to stay under the same bound in both.
    struct {
        size_t slice, total;
    } cases[] = {{1, 300000}, {65536, 8u << 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slice);
        Fd peer;
        SioPtr s = sioOverPair(SOCK_STREAM, &peer);
        ASSERT_NE(s, nullptr);
        const std::string d = pattern(c.total, 11);
        std::thread writer([&] {
            for (size_t off = 0; off < d.size(); off += c.slice)
                if (!writeAllTo(peer.get(), d.substr(off, c.slice))) return;
        });
        uint8_t* p = nullptr;
        EXPECT_EQ(s->getdata(s, &p, static_cast<int>(c.total)), 1);
        writer.join();
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(std::string(reinterpret_cast<char*>(p), c.total) == d);
        // The buffer may overshoot while it grows, but stays below three times the data plus two
        // initial buffers.
        EXPECT_LT(s->size, static_cast<int32_t>(3 * c.total + 2 * SIO_INPUT_SIZE));
        sioClose(s);
    }
}

// ---- Providers ------------------------------------------------------------------------

namespace {

// A transport provider over a socket pair that scrambles the bytes (so the test sees
// which path they took) and writes at most `limit` bytes a call.
struct Scrambler {
    int fd;
    // A low limit makes scrSend accept less than it was offered, which forces the layer to offer
    // the rest again.
    int limit;
    int sends = 0;
    int recvs = 0;
    int waits = 0;
    int closes = 0;
    bool failRecv = false;
};

int scrSock(void* p) { return static_cast<Scrambler*>(p)->fd; }
int scrRecv(void* p, void* buf, int n) {
    auto* sc = static_cast<Scrambler*>(p);
    sc->recvs++;
    if (sc->failRecv) return -1;
    ssize_t r = recv(sc->fd, buf, static_cast<size_t>(n), MSG_DONTWAIT);
    // The results follow the layer's own recv: 0 for nothing yet, -1 for an error. The end of the
    // stream, which the system reports as 0, therefore has to become -1 below.
    if (r < 0) return errno == EAGAIN ? 0 : -1;
    for (ssize_t i = 0; i < r; ++i) static_cast<uint8_t*>(buf)[i] ^= 0x5A;
    return r == 0 ? -1 : static_cast<int>(r);
}
int scrSend(void* p, const void* data, int n) {
    auto* sc = static_cast<Scrambler*>(p);
    sc->sends++;
    int m = n < sc->limit ? n : sc->limit;
    // The data belongs to the caller and is const, so the bytes are scrambled in a copy of the
    // part that this call accepts.
    std::string t(static_cast<const char*>(data), static_cast<size_t>(m));
    for (char& c : t) c ^= 0x5A;
    return static_cast<int>(send(sc->fd, t.data(), t.size(), MSG_NOSIGNAL));
}
void scrClose(void* p) {
    auto* sc = static_cast<Scrambler*>(p);
    sc->closes++;
    close(sc->fd);
    sc->fd = -1;
}
void scrWait(void* p) {
    auto* sc = static_cast<Scrambler*>(p);
    sc->waits++;
    // The wait ends after 5 seconds at the latest and reports nothing, so the layer has to read
    // again to learn whether data came.
    qortest::readableWithin(sc->fd, 5000);
}

// XOR with the same value undoes itself, so one function both prepares input for scrRecv and
// predicts what scrSend puts on the socket.
std::string scramble(std::string s) {
    for (char& c : s) c ^= 0x5A;
    return s;
}

// Its one purpose is to differ from _onrecv_dummy, so that the reset of onrecv by _sioClone can be
// seen.
int customRecv(SioPtr) { return 0; }

}  // namespace

TEST(SioClone, ProviderCarriesEveryStep) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    Fd peer(sv[1]);
    // The provider is passed to the layer as a bare pointer and lives on this stack, so it must
    // outlast the record's close.
    Scrambler sc{sv[0], 1000};
    SioPtr s = sioOpen("plain", nullptr);
    Owner o;
    attach(s, &o);
    s->onrecv = customRecv;
    ASSERT_EQ(_sioClone(s, "tls", &sc, scrSock, scrRecv, scrSend, scrClose, scrWait), 1);
    EXPECT_STREQ(s->name, "tls");
    EXPECT_EQ(s->sock, sv[0]);
    EXPECT_FALSE(sioEof(s));
    EXPECT_EQ(s->closed, 0u);
    EXPECT_EQ(s->onrecv, _onrecv_dummy);  // restored: the owner installs its own again
    EXPECT_EQ(s->onbroken, countBroken);  // other callbacks stay

    // Sends go through the provider until all bytes are taken.
    std::string d = pattern(20000, 4);
    EXPECT_EQ(s->send(s, d.data(), 20000), 20000);
    // 20000 bytes at 1000 a call make exactly 20 calls. Finishing fixed chunks of 8192 one by one
    // would take 9 + 9 + 4 = 22, so the remainder must be offered afresh after each partial send.
    EXPECT_EQ(sc.sends, 20);
    std::string got(20000, '\0');
    ASSERT_TRUE(qortest::readExactly(peer.get(), got.data(), got.size(), 5000));
    // The peer sees scrambled bytes, which proves that they passed through scrSend and not
    // straight to the socket.
    EXPECT_EQ(got, scramble(d));

    // Blocking reads wait through the provider.
    std::string back = pattern(5000, 5);
    ASSERT_TRUE(writeAllTo(peer.get(), scramble(back)));
    uint8_t* p = nullptr;
    EXPECT_EQ(s->getdata(s, &p, 5000), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p), 5000), back);
    EXPECT_GE(sc.waits, 1);

    // A provider read failure breaks the connection.
    sc.failRecv = true;
    uint8_t b[8];
    EXPECT_EQ(s->recv(s, b, 8), -1);
    EXPECT_EQ(o.broken, 1);

    s->close(s);
    // The provider's close step replaces a plain close of the descriptor. It runs once, and
    // clearing provider and _close keeps the later sioClose from running it again.
    EXPECT_EQ(sc.closes, 1);
    EXPECT_EQ(s->provider, nullptr);
    EXPECT_EQ(s->_close, nullptr);
    EXPECT_EQ(o.closed, 1);
    sioClose(s);
}

TEST(SioClone, WithoutSocketStepAndUnClone) {
    EXPECT_EQ(_sioClone(nullptr, "x", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(_sioUnClone(nullptr, "x", 3), 0);

    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    Fd peer(sv[1]);
    // Without a socket step the provider pointer is taken to point at a descriptor in its first
    // field. The second field, 99, would show up in s->sock if another place were read.
    struct {
        int fd;
        int other;
    } rec{sv[0], 99};
    SioPtr s = sioOpen("n", nullptr);
    ASSERT_EQ(_sioClone(s, nullptr, &rec, nullptr, scrRecv, scrSend, scrClose, scrWait), 1);
    EXPECT_EQ(s->sock, sv[0]);
    // The other steps passed in are dropped as well. They would cast rec to a Scrambler, which it
    // is not, so the data has to take the plain socket path.
    EXPECT_EQ(s->_send, nullptr);
    EXPECT_EQ(s->_recv, nullptr);
    EXPECT_EQ(s->send(s, "plain", 5), 5);  // the plain socket path
    char got[5];
    ASSERT_TRUE(qortest::readExactly(peer.get(), got, 5, 5000));
    EXPECT_EQ(std::string(got, 5), "plain");

    // Unclone from a provider back to a plain descriptor.
    Scrambler sc{sv[0], 1 << 20};
    ASSERT_EQ(_sioClone(s, nullptr, &sc, scrSock, scrRecv, scrSend, scrClose, scrWait), 1);
    // Neither this call nor the clone before it may close sv[0]: the same descriptor goes on
    // carrying data below.
    ASSERT_EQ(_sioUnClone(s, "again", sv[0]), 1);
    EXPECT_EQ(s->provider, nullptr);
    EXPECT_EQ(s->_send, nullptr);
    EXPECT_EQ(s->_wait, nullptr);
    EXPECT_STREQ(s->name, "again");
    EXPECT_EQ(s->send(s, "abc", 3), 3);
    ASSERT_TRUE(qortest::readExactly(peer.get(), got, 3, 5000));
    EXPECT_EQ(std::string(got, 3), "abc");
    // The bytes arrived unscrambled and the provider was not called, so its send step was really
    // taken out.
    EXPECT_EQ(sc.sends, 0);
    sioClose(s);  // closes sv[0] as a plain socket
}

// ---- Event loop -----------------------------------------------------------------------

namespace {

struct Reader {
    Owner owner;
    // The loop thread writes the two counters while the test thread polls them, so they are
    // atomic. The received text is a plain string and may be read only after sioContext_stop has
    // joined the thread.
    std::atomic<int> bytes{0};
    std::atomic<int> posts{0};
};

int readAll(SioPtr s) {
    auto* r = static_cast<Reader*>(s->client);
    int n = s->input(s);
    if (n < 0) return 0;
    // The text is stored before the counter goes up and the buffer is emptied last, because
    // sioRemove ends the life of the bytes at data.
    r->owner.received.append(reinterpret_cast<char*>(s->data), static_cast<size_t>(s->length));
    r->bytes += s->length;
    sioRemove(s, -1);
    return 0;
}

int postCount(SioPtr s) {
    static_cast<Reader*>(s->client)->posts++;
    return 0;
}

}  // namespace

TEST(SioLoop, ReadEventFeedsTheOwner) {
    SioContext ctx = sioContext_init();
    ASSERT_NE(ctx, nullptr);
    Fd peer;
    SioPtr s = sioOverPair(SOCK_STREAM, &peer);
    Reader r;
    s->client = &r;
    s->onrecv = readAll;
    s->onrecv_post = postCount;
    // Without a context the call still returns the record but creates no event, so success has to
    // be judged by s->ev.
    EXPECT_EQ(_sioRegister(nullptr, s), s);
    EXPECT_EQ(s->ev, nullptr);
    EXPECT_EQ(_sioRegister(ctx, s), s);
    struct event* ev = s->ev;
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(s->sc, ctx);
    EXPECT_EQ(_sioRegister(ctx, s), s);
    EXPECT_EQ(s->ev, ev);  // already registered

    // The registration comes first because a loop that starts with nothing registered ends at
    // once.
    startLoopThread(ctx);
    ASSERT_TRUE(writeAllTo(peer.get(), "hello loop"));
    EXPECT_TRUE(qortest::waitUntil([&] { return r.bytes.load() == 10; }, std::chrono::seconds(10)));
    EXPECT_TRUE(qortest::waitUntil([&] { return r.posts.load() >= 1; }, std::chrono::seconds(10)));
    // The value is what the thread function returned, and sioMainLoop returned null. Clearing
    // ctx->thread afterwards marks that there is no thread left to join.
    EXPECT_EQ(sioContext_stop(ctx), nullptr);
    EXPECT_EQ(ctx->thread, 0u);
    EXPECT_EQ(r.owner.received, "hello loop");

    _sioUnregister(s);
    EXPECT_EQ(s->ev, nullptr);
    // Unregistering removes the read event but leaves the context link, which sioTimerAdd needs;
    // RunsRearmsAndEnds depends on this.
    EXPECT_EQ(s->sc, ctx);  // kept for timers
    sioClose(s);
    sioContext_destroy(ctx, nullptr, nullptr);
}

TEST(SioLoop, DefaultReceiverDropsAndDumps) {
    static std::mutex lock;
    static std::string dump;
    dump.clear();
    kpzSetDebugHook([](const char* t, int n) {
        std::lock_guard<std::mutex> g(lock);
        dump.append(t, static_cast<size_t>(n));
    });
    uint32_t oldTrace = __trace__;
    // The dump depends on this trace bit, so it is set before the loop runs and put back before
    // the checks.
    __trace__ = TRACE_SOCKET;

    SioContext ctx = sioContext_init();
    Fd peer;
    SioPtr s = sioOverPair(SOCK_STREAM, &peer);
    Reader r;
    s->client = &r;
    s->onrecv_post = postCount;
    _sioRegister(ctx, s);
    ASSERT_TRUE(writeAllTo(peer.get(), "ABCD"));
    // The loop runs on this thread; the post callback ends it after the bytes went.
    s->onrecv_post = [](SioPtr x) {
        // The registered read event would keep the loop running on this thread, so the callback
        // that follows the receive step has to break it.
        event_base_loopbreak(x->sc->evBase);
        return 0;
    };
    sioMainLoop(ctx);
    EXPECT_EQ(ctx->thread_id, pthread_self());
    __trace__ = oldTrace;
    kpzSetDebugHook(nullptr);
    std::string title = "sio(" + std::to_string(s->sock) + ").onrecv\n";
    EXPECT_EQ(dump.substr(0, title.size()), title);
    // These are the hexadecimal codes of "ABCD".
    EXPECT_NE(dump.find("41 42 43 44"), std::string::npos);
    // The socket has nothing left to read: the default receiver took the bytes off it instead of
    // leaving them for a later event.
    EXPECT_FALSE(qortest::readableWithin(s->sock, 0));  // dropped
    sioClose(s);
    sioContext_destroy(ctx, nullptr, nullptr);
}

// ---- Timers ---------------------------------------------------------------------------

namespace {

struct TimerLog {
    int runs = 0;
    int rearm = 0;  // runs that still ask for another interval
    SioPtr s = nullptr;
    struct event* self = nullptr;
    bool killSelf = false;
};

int timerProc(void* c) {
    auto* t = static_cast<TimerLog*>(c);
    t->runs++;
    if (t->killSelf) {
        // A timer may end itself from inside its own callback. The 100 returned afterwards would
        // normally ask for another interval, and must be ignored because the timer has been
        // killed.
        sioTimerKill(t->s, t->self);
        return 100;
    }
    // With rearm = 2, runs 1 and 2 return 1 and ask for another interval, while run 3 returns 0
    // and ends the timer, which makes three runs.
    return t->runs <= t->rearm ? 1 : 0;
}

}  // namespace

TEST(SioTimer, RunsRearmsAndEnds) {
    SioContext ctx = sioContext_init();
    Fd peer;
    SioPtr s = sioOverPair(SOCK_STREAM, &peer);
    Owner o;
    s->client = &o;
    s->onrecv_post = countPost;
    EXPECT_EQ(sioTimerAdd(nullptr, 10, timerProc, nullptr), nullptr);
    // A timer needs the context that registration stores in the record, so the call fails until
    // _sioRegister has run.
    EXPECT_EQ(sioTimerAdd(s, 10, timerProc, nullptr), nullptr);  // not registered
    _sioRegister(ctx, s);
    _sioUnregister(s);  // timers keep working on the kept context

    TimerLog once, thrice, selfKill, killedEarly;
    thrice.rearm = 2;
    selfKill.s = s;
    selfKill.killSelf = true;
    ASSERT_NE(sioTimerAdd(s, 0, timerProc, &once), nullptr);
    ASSERT_NE(sioTimerAdd(s, 1, timerProc, &thrice), nullptr);
    // The handle is stored after the timer has been added, which is in time because the loop has
    // not started and the callback cannot have run.
    selfKill.self = sioTimerAdd(s, 2, timerProc, &selfKill);
    ASSERT_NE(selfKill.self, nullptr);
    struct event* early = sioTimerAdd(s, 1, timerProc, &killedEarly);
    ASSERT_NE(early, nullptr);
    sioTimerKill(s, early);

    // With only timers left the loop returns once they have all ended.
    sioMainLoop(ctx);
    EXPECT_EQ(once.runs, 1);
    EXPECT_EQ(thrice.runs, 3);
    EXPECT_EQ(selfKill.runs, 1);  // not re-armed, record freed
    EXPECT_EQ(killedEarly.runs, 0);
    // One run, three runs, one run and none add up to 5 calls of onrecv_post, which follows timer
    // callbacks as well as reads.
    EXPECT_EQ(o.post, 5);  // once per run
    sioClose(s);
    sioContext_destroy(ctx, nullptr, nullptr);
}

// ---- Tasks and contexts ---------------------------------------------------------------

namespace {

// Indexed by the number that a task carries in its client pointer, so 64 tasks can share countTask
// and still be counted apart.
std::atomic<int> taskRuns[64];
std::atomic<int> totalRuns{0};

void countTask(evutil_socket_t fd, short, void* client) {
    // A task is an event without a descriptor, and libevent passes -1 for it.
    EXPECT_EQ(fd, -1);
    taskRuns[reinterpret_cast<intptr_t>(client)]++;
    totalRuns++;
}

}  // namespace

TEST(SioTask, ActivationsBeforeTheRunMerge) {
    SioContext ctx = sioContext_init();
    taskRuns[0] = 0;
    struct event* t = sioTaskAdd(ctx, countTask, reinterpret_cast<void*>(0));
    ASSERT_NE(t, nullptr);
    // Both activations come from another thread, which is joined before the loop starts. They
    // therefore fall before the same run and have to count as one.
    std::thread other([&] {
        sioTaskActivate(ctx, t);
        sioTaskActivate(ctx, t);
    });
    other.join();
    sioMainLoop(ctx);  // runs the active task, then has nothing left
    EXPECT_EQ(taskRuns[0].load(), 1);
    sioTaskKill(ctx, t);
    EXPECT_EQ(sioTaskAdd(nullptr, countTask, nullptr), nullptr);
    sioContext_destroy(ctx, nullptr, nullptr);
}

TEST(SioTask, EightThreadsEachTaskRunsOnce) {
    SioContext ctx = sioContext_init();
    Fd peer;
    SioPtr keep = sioOverPair(SOCK_STREAM, &peer);  // keeps the loop alive
    _sioRegister(ctx, keep);
    std::vector<struct event*> tasks;
    totalRuns = 0;
    for (intptr_t i = 0; i < 64; ++i) {
        taskRuns[i] = 0;
        tasks.push_back(sioTaskAdd(ctx, countTask, reinterpret_cast<void*>(i)));
    }
    startLoopThread(ctx);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Each thread has its own eight tasks: thread 3, for example, activates numbers 24 to
            // 31. No task is activated twice in this round, so a second run would be the loop's
            // doing.
            for (int k = 0; k < 8; ++k) sioTaskActivate(ctx, tasks[static_cast<size_t>(t * 8 + k)]);
        });
    for (auto& th : threads) th.join();
    // Task 0 must have finished its first run before it is activated again, or the two activations
    // could merge and the count of 2 would not be reached.
    EXPECT_TRUE(qortest::waitUntil([] { return totalRuns.load() >= 64; }, std::chrono::seconds(10)));
    // One more round trip through the loop: no task runs a second time.
    sioTaskActivate(ctx, tasks[0]);
    EXPECT_TRUE(qortest::waitUntil([] { return taskRuns[0].load() == 2; }, std::chrono::seconds(10)));
    sioContext_stop(ctx);
    // 64 first runs and one repeat make 65. The stop above joined the loop thread, so the last
    // increment, which follows that of taskRuns, is included.
    EXPECT_EQ(totalRuns.load(), 65);
    for (int i = 1; i < 64; ++i) EXPECT_EQ(taskRuns[i].load(), 1) << i;
    for (auto* t : tasks) sioTaskKill(ctx, t);
    _sioUnregister(keep);
    sioClose(keep);
    sioContext_destroy(ctx, nullptr, nullptr);
}

namespace {

void* loopWithResult(void* ctx) {
    sioMainLoop(ctx);
    // An arbitrary value that sioMainLoop does not return, so the stop below can be shown to pass
    // on the thread's own result.
    return reinterpret_cast<void*>(0x1234);
}

}  // namespace

TEST(SioContext, PriorityStopAndDestroy) {
    SioContext ctx = sioContext_init();
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(event_base_get_npriorities(ctx->evBase), 1);
    sioContext_enablePriority(ctx, 3);
    EXPECT_EQ(event_base_get_npriorities(ctx->evBase), 3);
    // 0 and 256 lie outside the accepted range, and the number of priorities stays at 3.
    sioContext_enablePriority(ctx, 0);
    sioContext_enablePriority(ctx, 256);
    EXPECT_EQ(event_base_get_npriorities(ctx->evBase), 3);
    sioContext_enablePriority(nullptr, 3);
    EXPECT_EQ(sioContext_stop(ctx), nullptr);  // no loop thread
    EXPECT_EQ(sioContext_stop(nullptr), nullptr);

    // A stop right after the thread starts (the break may come before the loop does)
    // still ends the loop and hands back the thread's result.
    Fd peer;
    SioPtr keep = sioOverPair(SOCK_STREAM, &peer);
    _sioRegister(ctx, keep);
    // The race between the break and the start of the loop turns out differently from run to run,
    // so it is tried ten times. The registered record keeps the loop from ending by itself and
    // hiding a lost break.
    for (int i = 0; i < 10; ++i) {
        pthread_t t;
        ASSERT_EQ(pthread_create(&t, nullptr, loopWithResult, ctx), 0);
        ctx->thread = t;
        EXPECT_EQ(sioContext_stop(ctx), reinterpret_cast<void*>(0x1234));
    }
    _sioUnregister(keep);
    sioClose(keep);

    // Static, because the cleanup is passed as a plain function and its lambda cannot capture.
    static int cleaned;
    static void* seen;
    cleaned = 0;
    seen = nullptr;
    startLoopThread(ctx);  // nothing registered: the loop ends by itself, destroy joins
    int client = 7;
    sioContext_destroy(
        ctx,
        [](void* c) {
            cleaned++;
            seen = c;
        },
        &client);
    EXPECT_EQ(cleaned, 1);
    // The cleanup gets the client pointer passed to destroy unchanged, and runs once.
    EXPECT_EQ(seen, &client);
    sioContext_destroy(nullptr, nullptr, nullptr);
}

// ---- The first open of the process is logged ------------------------------------------

namespace {

// The line is written once, for the first open of a process only, so the check runs in
// a fresh copy of this program: with QOR_SIO_FIRST_OPEN set (to the address family)
// the copy runs firstOpenChild before the tests and exits with its result.
std::vector<std::string> childLog;
void keepLine(const char* t, int n) { childLog.emplace_back(t, static_cast<size_t>(n)); }

int firstOpenChild(const char* family) {
    bool v6 = strcmp(family, "6") == 0;
    uint16_t port = 0;
    Fd l = qortest::listenLoopback(v6 ? 6 : 4, &port);
    if (!l) return 10;
    std::string text = (v6 ? "[::1]:" : "127.0.0.1:") + std::to_string(port);
    kpzSetLogCallback(keepLine);
    // Two opens go to the same address: the first must log its line and the second must add none,
    // so exactly one is kept.
    SioPtr a = sioOpen("a", text.c_str());
    SioPtr b = sioOpen("b", text.c_str());
    kpzSetLogCallback(nullptr);
    if (!a || !b) return 11;
    sioClose(a);
    sioClose(b);
    // For IPv4 the line gives the resolved address followed by the text as passed in; for IPv6 the
    // text alone.
    std::string want = v6 ? "Info:  Connecting to " + text + "\n"
                          : "Info:  Connecting to 127.0.0.1:" + std::to_string(port) + " (" + text + ")\n";
    // The different exit codes let the parent's failure message tell the cases apart: 10 no
    // listener, 11 a failed open, 12 a wrong number of lines, 13 a wrong text.
    if (childLog.size() != 1) return 12;
    if (childLog[0] != want) {
        fprintf(stderr, "got [%s] want [%s]\n", childLog[0].c_str(), want.c_str());
        return 13;
    }
    return 0;
}

// The initializer runs before main, hence before a test could open a connection. It has to stay
// below childLog in this file, because variables are initialized in their order of definition and
// the child stores lines there.
const int childHook = [] {
    if (const char* f = getenv("QOR_SIO_FIRST_OPEN")) _exit(firstOpenChild(f));
    return 0;
}();

}  // namespace

TEST(SioFirstOpen, LogsOneLineForTheFirstConnectOnly) {
    for (const char* family : {"4", "6"}) {
        if (family[0] == '6' && !qortest::hasIpv6Loopback()) continue;
        SCOPED_TRACE(family);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.push_back(std::string("QOR_SIO_FIRST_OPEN=") + family);
        std::vector<char*> envp;
        // The pointers are taken after the last string has been added, since growing env could
        // move the strings they point into.
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        // In the spawned process this link names the running program, so the copy needs no
        // knowledge of its path. It is an array because argv takes writable char pointers.
        char self[] = "/proc/self/exe";
        char* argv[] = {self, nullptr};
        pid_t pid;
        ASSERT_EQ(posix_spawn(&pid, self, nullptr, nullptr, argv, envp.data()), 0);
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        ASSERT_TRUE(WIFEXITED(st));
        EXPECT_EQ(WEXITSTATUS(st), 0);
    }
    (void)childHook;
}

TEST(SioCounters, BytesReadAndWrittenReachThePerformanceStore) {
    perfDataContext* ctx = perfDataNewContext();
    ASSERT_NE(ctx, nullptr);
    Fd peer;
    SioPtr s = sioOverPair(SOCK_STREAM, &peer);
    ASSERT_NE(s, nullptr);
    // The record holds bare pointers to these two items, so they have to stay alive until it is
    // closed.
    perfDataItem rd{}, wr{};
    perfDataRegister(ctx, &rd, "bytes read", 0);
    perfDataRegister(ctx, &wr, "bytes written", 0);
    s->pdRead = &rd;
    s->pdWrite = &wr;
    std::string out = pattern(20000);
    ASSERT_EQ(s->send(s, out.data(), static_cast<int>(out.size())), static_cast<int>(out.size()));
    // At margin 0 the send has already written its bytes; the flush only makes sure that nothing
    // is held back when the peer starts to read.
    s->flush(s);
    std::string got(out.size(), '\0');
    size_t have = 0;
    while (have < got.size()) {
        ssize_t n = read(peer.get(), got.data() + have, got.size() - have);
        ASSERT_GT(n, 0);
        have += static_cast<size_t>(n);
    }
    ASSERT_EQ(write(peer.get(), "abcdefg", 7), 7);
    ASSERT_TRUE(qortest::readableWithin(s->sock, 5000));
    uint8_t b[64];
    EXPECT_EQ(s->recv(s, b, sizeof b), 7);
    // The counts are read after a tick has been closed, and both transfers must lie before it to
    // belong to that tick.
    perfDataNextTick(ctx);
    // The send goes out as 8192 + 8192 + 3616, so the counter has to add up the pieces to reach
    // 20000.
    EXPECT_EQ(perfDataGet(&wr), 20000.0);
    EXPECT_EQ(perfDataGet(&rd), 7.0);
    sioClose(s);
    perfDataFreeContext(ctx);
}
