// The whole incoming path of a session in one process over loopback TCP: a sender
// thread writes packets into the socket, and the read, decompress and engine threads
// cut, expand and dispatch them to a handler table that only counts.  Each figure
// sits beside its reference from the same run:
//   64 KiB packets          bytes/s against a plain recv loop on the same loopback
//   8-byte packets          packets/s
//   zstd bundles            decompressed bytes/s against ZSTD_decompressStream alone
//   latency at 1000/s       batch receive time to handler call (and send to handler)
// bench-libs: qor_engine qor_media qor_foundation
#include <arpa/inet.h>
#include <dirent.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/pio.h"
#include "engine/plova_handlers.h"
#include "engine/read_thread.h"
#include "media/bundle.h"

namespace {

std::atomic<uint64_t> packetsSeen{0};
std::vector<uint64_t>* latencies = nullptr;  // engine thread only while a session runs
std::vector<uint64_t>* sendLatencies = nullptr;

int countPacket(PioPtr, const uint8_t* d, uint32_t n, uint64_t start, uint64_t) {
    if (latencies) {
        uint64_t now = GetTimeInMicros();
        latencies->push_back(now - start);
        uint64_t sent;
        if (n >= 8) {
            memcpy(&sent, d, 8);
            sendLatencies->push_back(now - sent);
        }
    }
    packetsSeen.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

template <size_t... I>
PlovaHandlerLayer makeLayer(std::index_sequence<I...>) {
    PlovaHandlerLayer l{};
    ((l.plovaVector[I] = I ? countPacket : nullptr), ...);
    return l;
}
const PlovaHandlerLayer layer = makeLayer(std::make_index_sequence<PLOVA_VECTOR_SIZE>());

std::string framed(uint8_t op, const std::string& payload) {
    std::string r(1, static_cast<char>(op));
    uint32_t n = static_cast<uint32_t>(payload.size());
    if (n >= 255) {
        r += '\xff';
        r.append(reinterpret_cast<const char*>(&n), 4);
    } else {
        r += static_cast<char>(n);
    }
    return r + payload;
}

void sendAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t r = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (r <= 0) return;
        done += static_cast<size_t>(r);
    }
}

// A loopback TCP connection: `client` is the end the pipeline (or the reference)
// reads, `server` the end the sender writes.
struct Loopback {
    int server = -1;
    int client = -1;
    SioPtr sio = nullptr;
    explicit Loopback(bool asSio) {
        int l = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(l, 1);
        socklen_t len = sizeof a;
        getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
        if (asSio) {
            sio = sioOpen("session", ("127.0.0.1:" + std::to_string(ntohs(a.sin_port))).c_str());
        } else {
            client = socket(AF_INET, SOCK_STREAM, 0);
            int one = 1;
            setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
        server = accept(l, nullptr, nullptr);
        int one = 1;
        setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        close(l);
    }
    ~Loopback() {
        if (server >= 0) close(server);
        if (client >= 0) close(client);
    }
};

void* engineMain(void* ctx) {
    PioPtr pio = pioGet();
    if (pio) event_base_loop(static_cast<SioContext>(ctx)->evBase, EVLOOP_NO_EXIT_ON_EMPTY);
    pioCleanupRelease(&pio);
    return nullptr;
}

// The session connection in packet mode over a loopback connection, with the stages
// and an engine thread running.
struct Session {
    Loopback net{true};
    PioPtr pio = nullptr;
    SioContext engine = sioContext_init();
    Session() {
        plovaInstallHandlerLayer(&layer);
        pio = pioCreate(net.sio);
        pio->state = PIO_STATE_PLOVA;
        pio->sio.flush_margin = 8192;
        pthread_rwlock_wrlock(&pioLock);
        SharedPio = pio;
        pthread_rwlock_unlock(&pioLock);
        plovaStartStages(pio, engine);
        pthread_create(&engine->thread, nullptr, engineMain, engine);
    }
    ~Session() {
        sioContext_stop(engine);
        plovaStopStages();
        pthread_rwlock_wrlock(&pioLock);
        SharedPio = nullptr;
        sioClose(&pio->sio);
        pthread_rwlock_unlock(&pioLock);
        sioContext_destroy(engine, nullptr, nullptr);
        plovaInstallHandlerLayer(nullptr);
    }
};

void waitFor(uint64_t target) {
    while (packetsSeen.load(std::memory_order_relaxed) < target) std::this_thread::sleep_for(std::chrono::microseconds(50));
}

// One iteration sends `reps` copies of `chunk` holding `perChunk` packets.
void pipelineRun(benchmark::State& state, const std::string& chunk, uint64_t perChunk, int reps) {
    Session s;
    for (auto _ : state) {
        uint64_t target = packetsSeen.load() + perChunk * reps;
        std::thread sender([&] {
            for (int i = 0; i < reps; i++) sendAll(s.net.server, chunk);
        });
        waitFor(target);
        sender.join();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chunk.size() * reps));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * perChunk * reps));
}

const std::string& bigPackets() {
    static const std::string c = [] {
        std::string r;
        for (int i = 0; i < 16; i++) r += framed(11, std::string(65536, static_cast<char>(i)));
        return r;
    }();
    return c;
}

const std::string& tinyPackets() {
    static const std::string c = [] {
        std::string r;
        while (r.size() < (1u << 20)) r += framed(3, "abcdef");
        return r;
    }();
    return c;
}

void BM_Pipeline_64KiB_packets(benchmark::State& state) { pipelineRun(state, bigPackets(), 16, 64); }

void BM_Reference_recv_loop(benchmark::State& state) {
    Loopback net(false);
    const std::string& chunk = bigPackets();
    const int reps = 64;
    std::vector<char> buf(65536);
    for (auto _ : state) {
        std::thread sender([&] {
            for (int i = 0; i < reps; i++) sendAll(net.server, chunk);
        });
        size_t want = chunk.size() * reps, got = 0;
        while (got < want) {
            ssize_t r = recv(net.client, buf.data(), buf.size(), 0);
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
        sender.join();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chunk.size() * reps));
}

void BM_Pipeline_8_byte_packets(benchmark::State& state) {
    pipelineRun(state, tinyPackets(), tinyPackets().size() / 8, 16);
}

// 8 MiB of drawing-like packets as a block-flushed zstd stream in bundles of 64 KiB.
struct ZstdData {
    std::string plain;
    std::vector<std::string> bodies;
    std::string wire;
    uint64_t packets = 0;
    ZstdData() {
        std::mt19937 rng(3);
        std::string group;
        ZSTD_CCtx* cc = ZSTD_createCCtx();
        ZSTD_CCtx_setParameter(cc, ZSTD_c_compressionLevel, 3);
        auto flush = [&](bool first) {
            std::string out(ZSTD_compressBound(group.size()) + 1, '\0');
            out[0] = static_cast<char>(BUNDLE_ZSTD | 1 | (first ? BUNDLE_RESET : 0));
            ZSTD_inBuffer in{group.data(), group.size(), 0};
            ZSTD_outBuffer o{out.data() + 1, out.size() - 1, 0};
            ZSTD_compressStream2(cc, &o, &in, ZSTD_e_flush);
            out.resize(o.pos + 1);
            bodies.push_back(out);
            wire += framed(PLOVA_BUNDLE, out);
            plain += group;
            group.clear();
        };
        while (plain.size() + group.size() < (8u << 20)) {
            uint32_t len = rng() % 8 == 0 ? 300 + rng() % 3000 : 8 + rng() % 60;
            std::string p(len, '\0');
            uint32_t colour = rng();
            for (uint32_t i = 0; i < len; i++) {
                uint32_t k = rng() % 10;
                p[i] = static_cast<char>(k < 5 ? colour >> (8 * (i % 4)) : k < 8 ? i & 0x3F : rng());
            }
            std::string f = framed(static_cast<uint8_t>(1 + rng() % 80), p);
            if (group.size() + f.size() > 65536) flush(bodies.empty());
            group += f;
            packets++;
        }
        if (!group.empty()) flush(bodies.empty());
        ZSTD_freeCCtx(cc);
    }
};
const ZstdData& zdata() {
    static const ZstdData d;
    return d;
}

// Run time of the thread with this name, in nanoseconds (the scheduler's count).
uint64_t threadRunNs(const char* name) {
    DIR* dir = opendir("/proc/self/task");
    uint64_t ns = 0;
    while (dirent* e = dir ? readdir(dir) : nullptr) {
        std::string base = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(base + "/comm");
        std::string n;
        std::getline(comm, n);
        if (n != name) continue;
        std::ifstream sched(base + "/schedstat");
        sched >> ns;
    }
    if (dir) closedir(dir);
    return ns;
}

// End to end, and the decompress stage alone: the bytes it expanded over the time
// its thread ran.
void BM_Pipeline_zstd_bundles(benchmark::State& state) {
    const ZstdData& d = zdata();
    Session s;
    uint64_t ran = threadRunNs("qor-decompress");
    for (auto _ : state) {
        uint64_t target = packetsSeen.load() + d.packets;
        std::thread sender([&] { sendAll(s.net.server, d.wire); });
        waitFor(target);
        sender.join();
    }
    ran = threadRunNs("qor-decompress") - ran;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.plain.size()));
    state.counters["decompress_stage_bytes_per_second"] =
        ran ? double(state.iterations() * d.plain.size()) / (double(ran) / 1e9) : 0;
}

void BM_Reference_ZSTD_decompressStream(benchmark::State& state) {
    const ZstdData& d = zdata();
    ZSTD_DStream* z = ZSTD_createDStream();
    std::vector<char> out(1 << 20);
    for (auto _ : state) {
        size_t total = 0;
        for (const auto& body : d.bodies) {
            if (static_cast<uint8_t>(body[0]) & BUNDLE_RESET) ZSTD_initDStream(z);
            ZSTD_inBuffer in{body.data() + 1, body.size() - 1, 0};
            ZSTD_outBuffer o{out.data(), out.size(), 0};
            while (in.pos < in.size) ZSTD_decompressStream(z, &o, &in);
            total += o.pos;
        }
        benchmark::DoNotOptimize(total);
    }
    ZSTD_freeDStream(z);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.plain.size()));
}

double pct(std::vector<uint64_t> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : double(v[std::min(v.size() - 1, size_t(p * double(v.size())))]);
}

// 2000 packets, one a millisecond, each in its own write; each payload carries its
// send time.
void BM_Latency_1000_packets_per_second(benchmark::State& state) {
    std::vector<uint64_t> lat, sendLat;
    for (auto _ : state) {
        Session s;
        lat.clear();
        sendLat.clear();
        lat.reserve(4096);
        sendLat.reserve(4096);
        latencies = &lat;
        sendLatencies = &sendLat;
        uint64_t target = packetsSeen.load() + 2000;
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 2000; i++) {
            std::this_thread::sleep_until(t0 + std::chrono::milliseconds(i));
            uint64_t now = GetTimeInMicros();
            sendAll(s.net.server, framed(5, std::string(reinterpret_cast<const char*>(&now), 8)));
        }
        waitFor(target);
        latencies = nullptr;
        sendLatencies = nullptr;
    }
    state.counters["batch_to_handler_p50_us"] = pct(lat, 0.50);
    state.counters["batch_to_handler_p99_us"] = pct(lat, 0.99);
    state.counters["send_to_handler_p50_us"] = pct(sendLat, 0.50);
    state.counters["send_to_handler_p99_us"] = pct(sendLat, 0.99);
}

// The reference: the same packets read by a thread blocked in recv, from send to the
// moment recv returns them.
void BM_Reference_latency_recv(benchmark::State& state) {
    std::vector<uint64_t> lat;
    for (auto _ : state) {
        Loopback net(false);
        lat.clear();
        std::thread reader([&] {
            char buf[64];
            for (int i = 0; i < 2000; i++) {
                size_t got = 0;
                while (got < 10) {
                    ssize_t r = recv(net.client, buf + got, 10 - got, 0);
                    if (r <= 0) return;
                    got += static_cast<size_t>(r);
                }
                uint64_t sent;
                memcpy(&sent, buf + 2, 8);
                lat.push_back(GetTimeInMicros() - sent);
            }
        });
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 2000; i++) {
            std::this_thread::sleep_until(t0 + std::chrono::milliseconds(i));
            uint64_t now = GetTimeInMicros();
            sendAll(net.server, framed(5, std::string(reinterpret_cast<const char*>(&now), 8)));
        }
        reader.join();
    }
    state.counters["send_to_recv_p50_us"] = pct(lat, 0.50);
    state.counters["send_to_recv_p99_us"] = pct(lat, 0.99);
}

}  // namespace

BENCHMARK(BM_Reference_recv_loop)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pipeline_64KiB_packets)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pipeline_8_byte_packets)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reference_ZSTD_decompressStream)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pipeline_zstd_bundles)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reference_latency_recv)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Latency_1000_packets_per_second)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
