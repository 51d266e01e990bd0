// The session connection over socket pairs and a real event loop: the negotiation
// reply reader, the send and get operations, the lock accessors and the close.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/pio.h"
#include "engine/read_thread.h"
#include "foundation/log.h"
#include "support/loopback_socket.h"
#include "support/vm_usage.h"

using qortest::Fd;

namespace {

struct Seen {
    std::vector<std::string> frames;
    std::vector<std::string> errors;  // data handed to onerror, as long as its length says
    int broken = 0;
    int closed = 0;
    int clientFreed = 0;
};
Seen* seen = nullptr;

int onInput(SioPtr, const void* d, int n) {
    seen->frames.emplace_back(static_cast<const char*>(d), static_cast<size_t>(n));
    return 0;
}
int onError(SioPtr, void* d, int n) {
    seen->errors.emplace_back(static_cast<const char*>(d), static_cast<size_t>(n));
    return 1;
}
void onBroken(SioPtr) { seen->broken++; }
void onClose(SioPtr) { seen->closed++; }
void freeClient(void* p) {
    seen->clientFreed++;
    free(p);
}

// The 32-byte header of a negotiation reply: 1, status, 2 unused bytes, the extra
// length, 24 filler bytes.
std::string header(uint8_t status, uint32_t extra, char fill = 'r') {
    std::string r(32, fill);
    r[0] = 1;
    r[1] = static_cast<char>(status);
    memcpy(&r[4], &extra, 4);
    return r;
}

// A whole reply: the header, then 4 x extra bytes.
std::string reply(uint8_t status, uint32_t extra, char fill = 'r') {
    std::string r = header(status, extra, fill);
    for (uint32_t i = 0; i < 4 * extra; i++) r += static_cast<char>('a' + i % 26);
    return r;
}

// A session connection being negotiated over one end of a socket pair, registered in
// its own event loop.
struct NegotiatingPio {
    Seen s;
    Fd peer;
    SioContext ctx = sioContext_init();
    PioPtr pio = nullptr;

    NegotiatingPio() {
        seen = &s;
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
        peer.reset(sv[1]);
        SioPtr raw = sioOpen("session", nullptr);
        _sioUnClone(raw, "session", sv[0]);
        raw->onbroken = onBroken;
        _sioRegister(ctx, raw);
        pio = pioCreate(raw);
        pioStartNegotiation(pio);
        pio->sio.oninput = onInput;
        pio->sio.onerror = onError;
    }
    ~NegotiatingPio() {
        if (pio) sioClose(&pio->sio);
        sioContext_destroy(ctx, nullptr, nullptr);
        seen = nullptr;
    }
    void write(const std::string& bytes) { ASSERT_EQ(::write(peer.get(), bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    // One pass of the loop over what is ready now.
    void pump() { event_base_loop(ctx->evBase, EVLOOP_NONBLOCK); }
};

TEST(Pio, NegotiationFramesAreHandedOverWhole) {
    std::string a = reply(1, 0), b = reply(2, 3, 'x'), c = reply(0, 1, 'y');
    struct {
        const char* what;
        std::vector<std::string> writes;
        std::vector<size_t> framesAfter;  // frames handed over after each write
        std::vector<std::string> frames;
    } cases[] = {
        {"extra length 0", {a}, {1}, {a}},
        {"in fragments", {b.substr(0, 1), b.substr(1, 9), b.substr(10, 22), b.substr(32, 5), b.substr(37)}, {0, 0, 0, 0, 1}, {b}},
        {"header whole, body later", {b.substr(0, 32), b.substr(32)}, {0, 1}, {b}},
        {"two in one write", {b + a}, {2}, {b, a}},
        {"three, the last cut", {a + c + b.substr(0, 40), b.substr(40)}, {2, 3}, {a, c, b}},
    };
    for (const auto& t : cases) {
        NegotiatingPio n;
        ASSERT_NE(n.pio, nullptr);
        for (size_t i = 0; i < t.writes.size(); i++) {
            n.write(t.writes[i]);
            n.pump();
            EXPECT_EQ(n.s.frames.size(), t.framesAfter[i]) << t.what << " after write " << i;
        }
        EXPECT_EQ(n.s.frames, t.frames) << t.what;
        EXPECT_EQ(n.pio->sio.expect, PIO_REPLY_HEADER) << t.what;
        EXPECT_FALSE(sioEof(&n.pio->sio)) << t.what;
        EXPECT_EQ(n.s.broken, 0) << t.what;
    }
}

TEST(Pio, ExtraLengthLimit) {
    {
        // The largest extra length is accepted: the reader now waits for the frame.
        NegotiatingPio n;
        n.write(header(1, PIO_MAX_EXTRA_LENGTH));
        n.pump();
        EXPECT_FALSE(sioEof(&n.pio->sio));
        EXPECT_EQ(n.pio->sio.expect, int32_t(32 + 4 * PIO_MAX_EXTRA_LENGTH));
        EXPECT_EQ(n.s.broken, 0);
        EXPECT_TRUE(n.s.frames.empty());
    }
    for (uint32_t extra : {PIO_MAX_EXTRA_LENGTH + 1, 0xFFFFFFFFu}) {
        NegotiatingPio n;
        n.write(header(1, extra));
        n.pump();
        EXPECT_TRUE(sioEof(&n.pio->sio)) << extra;
        EXPECT_EQ(n.s.broken, 1) << extra;
        EXPECT_TRUE(n.s.frames.empty()) << extra;
        EXPECT_EQ(_pinput(&n.pio->sio), 0) << extra;  // the connection has ended
    }
}

// A header that announces the largest frame, then a little more and silence: the
// input buffer grows only with what has arrived.
TEST(Pio, HugeAnnouncedFrameReservesOnlyWhatArrives) {
    NegotiatingPio n;
    ASSERT_NE(n.pio, nullptr);
    qortest::VmFigures before;
    n.write(header(1, PIO_MAX_EXTRA_LENGTH));
    n.pump();
    n.write(std::string(1000, 'b'));
    n.pump();
    qortest::VmFigures after;
    EXPECT_EQ(n.pio->sio.length, 1032);
    EXPECT_LT(n.pio->sio.size, 1 << 20);
    EXPECT_LT(after.peak - before.peak, 64u << 20);
    EXPECT_LT(after.size, before.size + (64u << 20));
    EXPECT_FALSE(sioEof(&n.pio->sio));
    EXPECT_TRUE(n.s.frames.empty());
}

// A large reply sent in full, in 1-byte and in 64 KiB slices, is handed over whole.
TEST(Pio, LargeFrameInSlicesIsHandedOverWhole) {
    struct {
        size_t slice;
        uint32_t extra;
    } cases[] = {{1, 75000}, {65536, 2u << 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slice);
        NegotiatingPio n;
        ASSERT_NE(n.pio, nullptr);
        const std::string f = reply(1, c.extra) + reply(2, 1);
        std::thread writer([&] {
            for (size_t off = 0; off < f.size(); off += c.slice) {
                std::string part = f.substr(off, c.slice);
                if (::write(n.peer.get(), part.data(), part.size()) != ssize_t(part.size())) return;
            }
        });
        // Waits for input with a bounded time-out, then runs the loop over it.
        const time_t deadline = time(nullptr) + 120;
        while (n.s.frames.size() < 2 && time(nullptr) < deadline) {
            pollfd p{n.pio->sio.sock, POLLIN, 0};
            poll(&p, 1, 100);
            n.pump();
        }
        writer.join();
        ASSERT_EQ(n.s.frames.size(), 2u);
        EXPECT_TRUE(n.s.frames[0] == reply(1, c.extra));
        EXPECT_EQ(n.s.frames[1], reply(2, 1));
        EXPECT_FALSE(sioEof(&n.pio->sio));
    }
}

std::string debugText;
void captureDebug(const char* text, int len) { debugText.append(text, static_cast<size_t>(len)); }

TEST(Pio, ReplyNotStartingWithOneEndsTheReading) {
    std::string bad = reply(1, 2);
    bad[0] = 0;
    for (bool withCallback : {true, false}) {
        NegotiatingPio n;
        if (!withCallback) n.pio->sio.onerror = nullptr;
        debugText.clear();
        kpzSetDebugHook(captureDebug);
        uint32_t oldMask = __trace__;
        __trace__ = TRACE_PLOVA;
        n.write(bad + reply(1, 0));
        n.pump();
        __trace__ = oldMask;
        kpzSetDebugHook(nullptr);
        EXPECT_TRUE(sioEof(&n.pio->sio));
        EXPECT_TRUE(n.s.frames.empty());
        EXPECT_EQ(n.s.broken, 0);
        if (withCallback) {
            ASSERT_EQ(n.s.errors.size(), 1u);
            EXPECT_EQ(n.s.errors[0], bad.substr(0, 32));  // the buffered data, expect bytes long
            EXPECT_NE(debugText.find("====Negotiation Err===="), std::string::npos);
        } else {
            EXPECT_TRUE(n.s.errors.empty());
            EXPECT_EQ(debugText, "");
        }
    }
}

TEST(Pio, ResponsesAreTracedWithTheirHeading) {
    NegotiatingPio n;
    debugText.clear();
    kpzSetDebugHook(captureDebug);
    uint32_t oldMask = __trace__;
    __trace__ = TRACE_X;
    n.write(reply(1, 0));
    n.pump();
    __trace__ = 0;
    n.write(reply(1, 0));
    n.pump();
    __trace__ = oldMask;
    kpzSetDebugHook(nullptr);
    EXPECT_EQ(n.s.frames.size(), 2u);
    size_t first = debugText.find("====Negotiation response====");
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(debugText.find("====Negotiation response====", first + 1), std::string::npos);
}

TEST(Pio, SendAndGet) {
    NegotiatingPio n;
    PioPtr p = n.pio;
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(_send(p, nullptr, 5), 0);
    EXPECT_EQ(_send(p, data, 0), 0);
    EXPECT_EQ(_send(p, data, -1), 0);
    EXPECT_EQ(_send(nullptr, data, 5), 0);
    EXPECT_FALSE(qortest::readableWithin(n.peer.get(), 0));
    EXPECT_EQ(p->send(p, data, 5), 5);
    uint8_t got[5];
    ASSERT_TRUE(qortest::readExactly(n.peer.get(), got, 5, 2000));
    EXPECT_EQ(memcmp(got, data, 5), 0);

    // The get operation waits for all the bytes, wherever they come from.
    std::thread writer([&] {
        ::write(n.peer.get(), "hel", 3);
        usleep(20000);
        ::write(n.peer.get(), "lo!", 3);
    });
    uint8_t* out = nullptr;
    EXPECT_EQ(p->get(p, &out, 6), 1);
    writer.join();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 6), "hello!");

    n.peer.reset();
    EXPECT_EQ(p->get(p, &out, 1), 0);  // the peer has gone
    EXPECT_TRUE(sioEof(&p->sio));
    EXPECT_EQ(_send(p, data, 5), 0);  // nothing is sent after the end of the stream
}

TEST(Pio, PioGetHoldsTheReadLockEvenWithoutSession) {
    ASSERT_EQ(SharedPio, nullptr);
    PioPtr p = pioGet();
    EXPECT_EQ(p, nullptr);
    int writable = -1;
    std::thread([&] {
        writable = pthread_rwlock_trywrlock(&pioLock);
        if (writable == 0) pthread_rwlock_unlock(&pioLock);
    }).join();
    EXPECT_NE(writable, 0);
    pioCleanupRelease(&p);
    std::thread([&] {
        writable = pthread_rwlock_trywrlock(&pioLock);
        if (writable == 0) pthread_rwlock_unlock(&pioLock);
    }).join();
    EXPECT_EQ(writable, 0);
}

TEST(Pio, CloseReleasesInOrder) {
    for (bool ownFree : {true, false}) {
        NegotiatingPio n;
        PioPtr p = n.pio;
        p->sio.onclose = onClose;
        p->client = malloc(16);
        if (ownFree) p->free_client = freeClient;
        _pioClose(&p->sio);
        EXPECT_EQ(n.s.closed, 1);
        EXPECT_EQ(n.s.clientFreed, ownFree ? 1 : 0);  // else free(): ASan reports a leak otherwise
        EXPECT_EQ(p->client, nullptr);
        EXPECT_TRUE(p->sio.closed);
        EXPECT_TRUE(sioEof(&p->sio));
        EXPECT_EQ(p->sio.sock, -1);  // the saved socket close ran
        EXPECT_EQ(p->priv->close, nullptr);
        char c;
        EXPECT_EQ(::read(n.peer.get(), &c, 1), 0);  // the peer sees the end
        _pioClose(&p->sio);
        EXPECT_EQ(n.s.closed, 1);
        sioClose(&p->sio);  // frees the record without closing again
        n.pio = nullptr;
        EXPECT_EQ(n.s.closed, 1);
    }
}

TEST(Pio, CreateMovesTheRegistration) {
    NegotiatingPio n;
    EXPECT_NE(n.pio->sio.ev, nullptr);
    EXPECT_EQ(n.pio->sio.sc, n.ctx);
    EXPECT_EQ(static_cast<void*>(n.pio->priv), static_cast<void*>(n.pio + 1));
    EXPECT_EQ(n.pio->sio.type, PIO_TYPE_TAG);
    EXPECT_EQ(n.pio->state, PIO_STATE_NEGOTIATING);
    EXPECT_EQ(n.pio->sio.trace_tag, 2);
    // The loop's event reaches the new record: a reply arrives through it.
    n.write(reply(1, 1));
    n.pump();
    EXPECT_EQ(n.s.frames.size(), 1u);
}

TEST(Dispatch, MaydrawHoldsTheDrawingOpcodes) {
    std::set<int> drawing = {2,  10, 11, 12, 13, 14, 15, 16, 17, 18, 20, 22, 23, 24, 25, 32,  33,  34,  35,  36,
                             37, 57, 58, 59, 60, 73, 74, 75, 84, 91, 100, 120, 121, 125, 126};
    for (int op = 0; op < 256; op++)
        EXPECT_EQ((maydraw[op / 32] >> (op % 32)) & 1u, drawing.count(op) ? 1u : 0u) << "opcode " << op;
}

TEST(Dispatch, TimeIsTheMonotonicClockInMicroseconds) {
    timespec a{}, b{};
    clock_gettime(CLOCK_MONOTONIC, &a);
    uint64_t t = GetTimeInMicros();
    clock_gettime(CLOCK_MONOTONIC, &b);
    EXPECT_GE(t, uint64_t(a.tv_sec) * 1000000 + uint64_t(a.tv_nsec) / 1000);
    EXPECT_LE(t, uint64_t(b.tv_sec) * 1000000 + uint64_t(b.tv_nsec) / 1000);
}

}  // namespace
