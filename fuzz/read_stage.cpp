// The whole read side of packet mode over a socket pair: the fuzz input is written
// into the socket in slices (sizes from byte 0 of the input), the read thread cuts
// it with its carry-over rules, the decompress thread expands bundles and re-cuts
// their output, and the engine thread dispatches.  Every packet that reaches a
// handler, and every error report sent back, is compared with a plain reference:
// a walk over the stream, bundles expanded by a second unbundler and walked by the
// same rules (a nested bundle ends its bundle's output, a packet cut short by the
// end of a bundle is dropped, a bundle that opens another bundle's output is passed
// on as it is).
// fuzz-libs: qor_engine qor_media
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/pio.h"
#include "engine/plova_handlers.h"
#include "engine/read_thread.h"
#include "media/bundle.h"

namespace {

// A failed check names its line before the abort, so that a finding says which.
#define CHECK(cond)                                                   \
    do {                                                              \
        if (!(cond)) {                                                \
            fprintf(stderr, "read_stage: check failed: %s\n", #cond); \
            abort();                                                  \
        }                                                             \
    } while (0)

struct Seen {
    uint8_t op;
    uint32_t len;
    uint64_t hash;
    bool operator==(const Seen& o) const { return op == o.op && len == o.len && hash == o.hash; }
};

uint64_t fnv(const uint8_t* d, uint32_t n) {
    uint64_t h = 1469598103934665603ull;
    for (uint32_t i = 0; i < n; i++) h = (h ^ d[i]) * 1099511628211ull;
    return h;
}

// The handler's result: a few opcodes fail, so that reports carry other results.
int resultOf(uint8_t op) { return op == 100 ? 5 : 0; }

std::mutex m;
std::condition_variable cv;
std::vector<Seen> seen;
bool ended = false;

template <size_t Op>
int handler(PioPtr, const uint8_t* d, uint32_t n, uint64_t, uint64_t) {
    std::lock_guard<std::mutex> g(m);
    seen.push_back({static_cast<uint8_t>(Op), n, fnv(d, n)});
    return resultOf(Op);
}

template <size_t... I>
PlovaHandlerLayer makeLayer(std::index_sequence<I...>) {
    PlovaHandlerLayer l{};
    ((l.plovaVector[I] = handler<I>), ...);
    l.plovaVector[0] = nullptr;
    return l;
}
const PlovaHandlerLayer layer = makeLayer(std::make_index_sequence<PLOVA_VECTOR_SIZE>());

void onBroken(SioPtr) {
    std::lock_guard<std::mutex> g(m);
    ended = true;
    cv.notify_all();
}

struct Packet {
    uint8_t op;
    uint32_t len;
    const uint8_t* data;
};

// Whole packets from the start of d[0..n).  With stopAtBundle (a bundle's output), a
// bundle ends the walk: one that comes first is taken alone, a later one is not
// taken.
std::vector<Packet> walk(const uint8_t* d, uint64_t n, bool stopAtBundle) {
    std::vector<Packet> r;
    uint64_t p = 0;
    while (n - p >= 2) {
        uint64_t len = d[p + 1], h = 2;
        if (len == 255) {
            if (n - p < 6) break;
            uint32_t l;
            memcpy(&l, d + p + 2, 4);
            len = l;
            h = 6;
        }
        if (n - p - h < len) break;
        uint8_t op = d[p];
        if (stopAtBundle && op == PLOVA_BUNDLE) {
            if (r.empty()) r.push_back({op, static_cast<uint32_t>(len), d + p + h});
            break;
        }
        r.push_back({op, static_cast<uint32_t>(len), d + p + h});
        p += h + len;
    }
    return r;
}

// What the stages must dispatch, in order.
std::vector<Seen> reference(const uint8_t* d, size_t n) {
    std::vector<Seen> want;
    KpzBundle ref = newBundle();
    for (const Packet& p : walk(d, n, false)) {
        if (p.op != PLOVA_BUNDLE) {
            want.push_back({p.op, p.len, fnv(p.data, p.len)});
            continue;
        }
        Unbundle(ref, p.data, p.len);
        DynaBuf out = takeBundleBuf(ref);
        if (bufLen(out) > 0)
            for (const Packet& q : walk(out->buf, out->len, true)) want.push_back({q.op, q.len, fnv(q.data, q.len)});
        free(out);
    }
    freeBundle(ref);
    return want;
}

void* engineMain(void* ctx) {
    PioPtr held = pioGet();
    event_base_loop(static_cast<SioContext>(ctx)->evBase, EVLOOP_NO_EXIT_ON_EMPTY);
    pioCleanupRelease(&held);
    return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t seed = data[0];
    const uint8_t* stream = data + 1;
    const size_t n = size - 1;
    const std::vector<Seen> want = reference(stream, n);
    // What the handlers must see (opcode 0 and those above the table have no
    // handler) and how many packets are reported as failed.
    std::vector<Seen> handled;
    size_t failed = 0;
    for (const Seen& w : want) {
        if (w.op != 0 && w.op < PLOVA_VECTOR_SIZE) handled.push_back(w);
        if (w.op == 0 || w.op >= PLOVA_VECTOR_SIZE || resultOf(w.op)) failed++;
    }
    {
        std::lock_guard<std::mutex> g(m);
        seen.clear();
        ended = false;
    }
    plovaInstallHandlerLayer(&layer);

    int sv[2];
    CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0);
    SioPtr s = sioOpen("fuzz", nullptr);
    CHECK(s && _sioUnClone(s, "fuzz", sv[0]));
    PioPtr pio = pioCreate(s);
    pio->state = PIO_STATE_PLOVA;
    pio->sio.onbroken = onBroken;
    SioContext engine = sioContext_init();
    PlovaStages* stages = plovaStagesStart(pio, engine);
    CHECK(stages);
    pthread_create(&engine->thread, nullptr, engineMain, engine);

    std::thread writer([&] {
        uint32_t x = seed * 2654435761u + 1;
        size_t pos = 0;
        while (pos < n) {
            x = x * 1103515245u + 12345u;
            size_t slice = (x >> 16) % 4 == 0 ? 1 + (x >> 8) % 70000 : 1 + (x >> 16) % 61;
            if (slice > n - pos) slice = n - pos;
            ssize_t w = ::send(sv[1], stream + pos, slice, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (w > 0) {
                pos += static_cast<size_t>(w);
                continue;
            }
            if (w < 0 && errno != EAGAIN) break;
            // The stages may have ended the stream (a packet too large to hold):
            // then nothing reads the rest.
            {
                std::lock_guard<std::mutex> g(m);
                if (ended) break;
            }
            pollfd p{sv[1], POLLOUT, 0};
            poll(&p, 1, 10);
        }
    });

    // Error reports come back while the stream goes in; they are read as they come
    // so that the engine thread never waits on a full socket.
    std::vector<uint8_t> reports;
    auto drain = [&](int ms) {
        pollfd p{sv[1], POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return;
        uint8_t buf[8192];
        ssize_t r = recv(sv[1], buf, sizeof buf, MSG_DONTWAIT);
        if (r > 0) reports.insert(reports.end(), buf, buf + r);
    };
    // The stream stays open until everything has been dispatched: its end marks the
    // connection ended, after which nothing more is sent.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        {
            std::lock_guard<std::mutex> g(m);
            if (seen.size() >= handled.size() && reports.size() >= failed * PLOVA_ERROR_SIZE) break;
        }
        CHECK(std::chrono::steady_clock::now() < deadline);  // lost packets, or the stages hang
        drain(5);
    }
    writer.join();
    shutdown(sv[1], SHUT_WR);
    for (;;) {
        {
            std::lock_guard<std::mutex> g(m);
            if (ended) break;
        }
        CHECK(std::chrono::steady_clock::now() < deadline);
        drain(5);
    }
    drain(0);

    sioContext_stop(engine);
    plovaStagesStop(stages);
    sioClose(&pio->sio);
    sioContext_destroy(engine, nullptr, nullptr);
    close(sv[1]);
    plovaInstallHandlerLayer(nullptr);

    // Every packet reached its handler whole and in order.
    CHECK(seen.size() == handled.size());
    CHECK(seen == handled);
    // Each failed packet has its report, with its sequence number and result.
    size_t at = 0;
    for (size_t i = 0; i < want.size(); i++) {
        const Seen& w = want[i];
        int result = w.op == 0 || w.op >= PLOVA_VECTOR_SIZE ? 1 : resultOf(w.op);
        if (!result) continue;
        CHECK(reports.size() >= at + PLOVA_ERROR_SIZE);
        const uint8_t* r = reports.data() + at;
        uint64_t seq;
        memcpy(&seq, r + 8, 8);
        uint32_t shown = w.len < PLOVA_ERROR_PAYLOAD ? w.len : PLOVA_ERROR_PAYLOAD;
        CHECK(r[0] == 128 && r[1] == PLOVA_ERROR_MINOR && r[5] == w.op && r[6] == result && r[7] == shown);
        CHECK(seq == i + 1);
        at += PLOVA_ERROR_SIZE;
    }
    CHECK(at == reports.size());
    return 0;
}
