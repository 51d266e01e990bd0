// The whole incoming path of a session in one process over loopback TCP: a sender
// thread writes packets into the socket, and the read, decompress and engine threads
// cut, expand and dispatch them to a handler table that only counts.  Each figure
// sits beside its reference from the same run, in five rounds that alternate which
// side goes first; medians and ranges are printed:
//   64 KiB packets          bytes/s against a plain recv loop on the same loopback,
//                           and bytes per second of processor time: the read thread
//                           and all three stage threads against the recv loop's
//                           thread (a figure that a loaded machine disturbs less)
//   8-byte packets          packets/s (and the recv loop over the same bytes)
//   zstd bundles            decompressed bytes/s against ZSTD_decompressStream alone
//                           over the same bundle bodies (and the decompress thread's
//                           bytes per second of its own run time, and of the three
//                           stage threads together, against the reference thread's
//                           processor time); the sender is a separate process here,
//                           standing for the server, since the reference has none
//   latency at 1000/s       send to handler call against send to recv return
// Usage: bench_plova_pipeline_bench [rounds] [zstd-vs: the zstd rows only; big, zstd:
// one side only, for profiling]
// bench-libs: qor_engine qor_media qor_foundation
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
#include "plova_session_rig.h"

namespace {

std::atomic<uint64_t> packetsSeen{0};
// The handler notes when the packet count reaches finishTarget: the end of a timed
// run is then the moment of the last dispatch, not the moment the waiting thread
// is scheduled again (which on a loaded machine can be milliseconds later).
std::atomic<uint64_t> finishTarget{UINT64_MAX};
std::atomic<int64_t> finishedAtNs{0};

int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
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
    if (packetsSeen.fetch_add(1, std::memory_order_relaxed) + 1 == finishTarget.load(std::memory_order_relaxed)) {
        finishedAtNs.store(steadyNs(), std::memory_order_release);
        finishedAtNs.notify_all();
    }
    return 0;
}

template <size_t... I>
PlovaHandlerLayer makeLayer(std::index_sequence<I...>) {
    PlovaHandlerLayer l{};
    ((l.plovaVector[I] = I ? countPacket : nullptr), ...);
    return l;
}
const PlovaHandlerLayer layer = makeLayer(std::make_index_sequence<PLOVA_VECTOR_SIZE>());

void waitFor(uint64_t target) {
    while (packetsSeen.load(std::memory_order_relaxed) < target) std::this_thread::sleep_for(std::chrono::microseconds(20));
}

// Arms the handler's note for the run that ends at `target` packets.
void finishAt(uint64_t target) {
    finishedAtNs.store(0);
    finishTarget.store(target);
}

// Seconds from t0 to the last dispatch of the run armed by finishAt.  The waiting
// thread sleeps until the handler notes the end (one wake-up), so that it takes no
// processor time from the stages while they run; the reference sides have no
// waiting thread at all.
double secondsToFinish(std::chrono::steady_clock::time_point t0) {
    finishedAtNs.wait(0, std::memory_order_acquire);
    const int64_t t0ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t0.time_since_epoch()).count();
    return double(finishedAtNs.load() - t0ns) / 1e9;
}

double secondsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

uint64_t threadRunNs(const char* name);

// Run time of the three stage threads together.
uint64_t stagesRunNs() { return threadRunNs("qor-read") + threadRunNs("qor-decompress") + threadRunNs("qor-engine"); }

uint64_t threadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

// Sends `reps` copies of `chunk` (holding `perChunk` packets) through a fresh
// session; seconds from the first send to the last handler call.  *readNs, when
// given, receives the read thread's run time, *allNs that of the three stage threads.
double pipelineRun(const std::string& chunk, uint64_t perChunk, int reps, uint64_t* readNs = nullptr,
                   uint64_t* allNs = nullptr) {
    Session s(&layer);
    const uint64_t ran = threadRunNs("qor-read"), ranAll = stagesRunNs();
    finishAt(packetsSeen.load() + perChunk * reps);
    auto t0 = std::chrono::steady_clock::now();
    std::thread sender([&] {
        for (int i = 0; i < reps; i++) sendAll(s.net.server, chunk);
    });
    double t = secondsToFinish(t0);
    if (readNs) *readNs = threadRunNs("qor-read") - ran;
    if (allNs) *allNs = stagesRunNs() - ranAll;
    sender.join();
    return t;
}

// The reference: the same bytes read by a plain recv loop into one 64 KiB buffer.
// *cpuNs, when given, receives the receiving thread's processor time.
double recvLoopRun(const std::string& chunk, int reps, uint64_t* cpuNs = nullptr) {
    Loopback net(false);
    std::vector<char> buf(65536);
    const uint64_t cpu0 = threadCpuNs();
    auto t0 = std::chrono::steady_clock::now();
    std::thread sender([&] {
        for (int i = 0; i < reps; i++) sendAll(net.server, chunk);
    });
    size_t want = chunk.size() * reps, got = 0;
    while (got < want) {
        ssize_t r = recv(net.client, buf.data(), buf.size(), 0);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    double t = secondsSince(t0);
    if (cpuNs) *cpuNs = threadCpuNs() - cpu0;
    sender.join();
    return t;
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

const ZstdBundles& zdata() {
    static const ZstdBundles d;
    return d;
}

// Run time and time spent runnable but waiting for a processor of the thread with
// this name, in nanoseconds (the scheduler's counts).
std::pair<uint64_t, uint64_t> threadSchedNs(const char* name) {
    DIR* dir = opendir("/proc/self/task");
    uint64_t run = 0, wait = 0;
    while (dirent* e = dir ? readdir(dir) : nullptr) {
        std::string base = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(base + "/comm");
        std::string n;
        std::getline(comm, n);
        if (n != name) continue;
        std::ifstream sched(base + "/schedstat");
        sched >> run >> wait;
    }
    if (dir) closedir(dir);
    return {run, wait};
}

uint64_t threadRunNs(const char* name) { return threadSchedNs(name).first; }

// Each zstd run carries the bundle stream this many times (each pass starts with a
// reset), so that a run lasts long enough for its figure to be steadier than the
// scheduler's noise.
constexpr int kZstdPasses = 4;

// The server of the zstd runs: a process of its own in a session of its own, made
// before anything large is allocated.  It stands for a server on another machine:
// the scheduler of a loaded machine shares a processor among the sessions that want
// one and among the threads of each session, so a sender thread inside this process
// would take its processor time out of the pipeline's share, while the reference,
// which decompresses bodies held in memory, has no sender at all.  For each run it
// receives the server end of the connection over a socket pair, sends the stream
// kZstdPasses times, closes it and answers one byte.
int senderControl = -1;
pid_t senderPid = -1;

void senderMain(int control);

void startSenderProcess() {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
    senderPid = fork();
    if (senderPid == 0) {
        close(sv[0]);
        setsid();
        senderMain(sv[1]);
        _exit(0);
    }
    close(sv[1]);
    senderControl = senderPid > 0 ? sv[0] : -1;
    if (senderPid < 0) close(sv[0]);
}

// Hands the server end of a connection to the sender process, which starts at once.
bool handToSender(int fd) {
    char go = 'g';
    iovec io{&go, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &fd, sizeof fd);
    return sendmsg(senderControl, &m, 0) == 1;
}

// Waits for the sender process to have sent and closed its end.
void senderDone() {
    char done = 0;
    if (read(senderControl, &done, 1) != 1) fprintf(stderr, "the sender process is gone\n");
}

void stopSenderProcess() {
    if (senderControl < 0) return;
    close(senderControl);
    waitpid(senderPid, nullptr, 0);
}

// The bundles end to end: seconds; *stageNs receives the decompress thread's run
// time, *allNs (when given) that of the three stage threads, *waitNs (when given)
// the time the decompress thread was runnable but had no processor.
double zstdPipelineRun(uint64_t* stageNs, uint64_t* allNs = nullptr, uint64_t* waitNs = nullptr) {
    const ZstdBundles& d = zdata();
    Session s(&layer);
    const auto sched0 = threadSchedNs("qor-decompress");
    uint64_t ran = sched0.first, ranAll = stagesRunNs();
    finishAt(packetsSeen.load() + d.packets * kZstdPasses);
    auto t0 = std::chrono::steady_clock::now();
    if (!handToSender(s.net.server)) {
        fprintf(stderr, "cannot reach the sender process\n");
        exit(1);
    }
    double t = secondsToFinish(t0);
    const auto sched1 = threadSchedNs("qor-decompress");
    *stageNs = sched1.first - ran;
    if (waitNs) *waitNs = sched1.second - sched0.second;
    if (allNs) *allNs = stagesRunNs() - ranAll;
    senderDone();
    return t;
}

void senderMain(int control) {
    const ZstdBundles& d = zdata();
    for (;;) {
        char go = 0;
        iovec io{&go, 1};
        alignas(cmsghdr) char buf[CMSG_SPACE(sizeof(int))] = {};
        msghdr m{};
        m.msg_iov = &io;
        m.msg_iovlen = 1;
        m.msg_control = buf;
        m.msg_controllen = sizeof buf;
        if (recvmsg(control, &m, 0) != 1) return;
        cmsghdr* c = CMSG_FIRSTHDR(&m);
        if (!c || c->cmsg_type != SCM_RIGHTS) return;
        int fd = -1;
        memcpy(&fd, CMSG_DATA(c), sizeof fd);
        for (int i = 0; i < kZstdPasses; i++) sendAll(fd, d.wire);
        close(fd);
        char done = 'd';
        if (write(control, &done, 1) != 1) return;
    }
}

// The reference: the same bodies through one ZSTD_decompressStream context.
// *cpuNs, when given, receives the thread's processor time.
double zstdReferenceRun(uint64_t* cpuNs = nullptr) {
    const ZstdBundles& d = zdata();
    ZSTD_DStream* z = ZSTD_createDStream();
    std::vector<char> out(1 << 20);
    size_t total = 0;
    const uint64_t cpu0 = threadCpuNs();
    auto t0 = std::chrono::steady_clock::now();
    for (int pass = 0; pass < kZstdPasses; pass++) {
        for (const auto& body : d.bodies) {
            if (static_cast<uint8_t>(body[0]) & BUNDLE_RESET) ZSTD_initDStream(z);
            ZSTD_inBuffer in{body.data() + 1, body.size() - 1, 0};
            for (;;) {
                ZSTD_outBuffer o{out.data(), out.size(), 0};
                ZSTD_decompressStream(z, &o, &in);
                total += o.pos;
                if (in.pos == in.size && o.pos < o.size) break;
            }
        }
    }
    double t = secondsSince(t0);
    if (cpuNs) *cpuNs = threadCpuNs() - cpu0;
    ZSTD_freeDStream(z);
    if (total != d.plain.size() * kZstdPasses)
        fprintf(stderr, "reference decompressed %zu of %zu bytes\n", total, d.plain.size() * kZstdPasses);
    return t;
}

// The machine's load averages (1, 5 and 15 minutes), printed beside the figures.
std::string loadAverage() {
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}

double pct(std::vector<uint64_t> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : double(v[std::min(v.size() - 1, size_t(p * double(v.size())))]);
}

constexpr int kLatencyPackets = 1000;

// One packet a millisecond, each in its own write, each payload carrying its send
// time: p50 and p99 of send to handler call, in microseconds.
std::pair<double, double> latencyRun() {
    std::vector<uint64_t> lat, sendLat;
    lat.reserve(2 * kLatencyPackets);
    sendLat.reserve(2 * kLatencyPackets);
    {
        Session s(&layer);
        latencies = &lat;
        sendLatencies = &sendLat;
        uint64_t target = packetsSeen.load() + kLatencyPackets;
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kLatencyPackets; i++) {
            std::this_thread::sleep_until(t0 + std::chrono::milliseconds(i));
            uint64_t now = GetTimeInMicros();
            sendAll(s.net.server, framed(5, std::string(reinterpret_cast<const char*>(&now), 8)));
        }
        waitFor(target);
        latencies = nullptr;
        sendLatencies = nullptr;
    }
    return {pct(sendLat, 0.50), pct(sendLat, 0.99)};
}

// The reference: the same packets read by a thread blocked in recv, from send to the
// moment recv returns them.
std::pair<double, double> latencyReferenceRun() {
    std::vector<uint64_t> lat;
    Loopback net(false);
    std::thread reader([&] {
        char buf[64];
        for (int i = 0; i < kLatencyPackets; i++) {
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
    for (int i = 0; i < kLatencyPackets; i++) {
        std::this_thread::sleep_until(t0 + std::chrono::milliseconds(i));
        uint64_t now = GetTimeInMicros();
        sendAll(net.server, framed(5, std::string(reinterpret_cast<const char*>(&now), 8)));
    }
    reader.join();
    return {pct(lat, 0.50), pct(lat, 0.99)};
}

// Figures of the rounds: median and range.
struct Figure {
    std::vector<double> v;
    void add(double x) { v.push_back(x); }
    double median() const {
        std::vector<double> s = v;
        std::sort(s.begin(), s.end());
        return s.empty() ? 0 : s.size() % 2 ? s[s.size() / 2] : (s[s.size() / 2 - 1] + s[s.size() / 2]) / 2;
    }
    double lo() const { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
    double hi() const { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }
};

void row(const char* what, const char* unit, const Figure& f) {
    printf("  %-44s %10.1f %s  (range %.1f .. %.1f)\n", what, f.median(), unit, f.lo(), f.hi());
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    startSenderProcess();
    if (senderControl < 0) {
        fprintf(stderr, "cannot start the sender process\n");
        return 1;
    }
    struct StopSender {
        ~StopSender() { stopSenderProcess(); }
    } stopSender;
    // "big" as the second argument: only the 64 KiB pipeline, for profiling.
    if (argc > 2 && strcmp(argv[2], "big") == 0) {
        for (int r = 0; r < rounds; r++)
            printf("pipeline, 64 KiB packets: %.1f MB/s\n",
                   double(bigPackets().size()) * 64 / pipelineRun(bigPackets(), 16, 64) / 1e6);
        return 0;
    }
    if (argc > 2 && strcmp(argv[2], "zstd") == 0) {
        for (int r = 0; r < rounds; r++) {
            uint64_t stageNs = 0;
            printf("pipeline, zstd bundles: %.1f MB/s\n",
                   double(zdata().plain.size()) * kZstdPasses / zstdPipelineRun(&stageNs) / 1e6);
        }
        return 0;
    }
    // "zstd-vs": only the zstd rows, ours and the reference interleaved.
    const bool zstdOnly = argc > 2 && strcmp(argv[2], "zstd-vs") == 0;
    const std::string loadStart = loadAverage();
    const int bigReps = 64, tinyReps = 16;
    const double bigBytes = double(bigPackets().size()) * bigReps;
    const double tinyBytes = double(tinyPackets().size()) * tinyReps;
    const double tinyCount = double(tinyPackets().size() / 8) * tinyReps;
    const double plainBytes = double(zdata().plain.size()) * kZstdPasses;

    Figure bigCpu, bigAllCpu, bigRefCpu, big, bigRef, tiny, tinyRef, z, zStage, zAllCpu, zRef, zRefCpu, zRunShare,
        zWaitShare, zIdleShare, lat50, lat99,
        latRef50, latRef99;
    auto perCpu = [](double bytes, uint64_t ns) { return ns ? bytes / (double(ns) / 1e9) / 1e6 : 0; };
    for (int r = 0; r < rounds; r++) {
        // Which side goes first alternates, so that a burst of load elsewhere on
        // the machine does not land on one side of a comparison only.
        const bool oursFirst = r % 2 == 0;
        for (int side = 0; side < 2; side++) {
            if ((side == 0) == oursFirst) {
                uint64_t stageNs = 0, zAllNs = 0, zWaitNs = 0;
                const double zs = zstdPipelineRun(&stageNs, &zAllNs, &zWaitNs);
                z.add(plainBytes / zs / 1e6);
                zRunShare.add(100.0 * double(stageNs) / 1e9 / zs);
                zWaitShare.add(100.0 * double(zWaitNs) / 1e9 / zs);
                zIdleShare.add(std::max(0.0, 100.0 - zRunShare.v.back() - zWaitShare.v.back()));
                zStage.add(perCpu(plainBytes, stageNs));
                zAllCpu.add(perCpu(plainBytes, zAllNs));
                if (zstdOnly) continue;
                uint64_t readNs = 0, allNs = 0;
                big.add(bigBytes / pipelineRun(bigPackets(), 16, bigReps, &readNs, &allNs) / 1e6);
                bigCpu.add(perCpu(bigBytes, readNs));
                bigAllCpu.add(perCpu(bigBytes, allNs));
                tiny.add(tinyCount / pipelineRun(tinyPackets(), tinyPackets().size() / 8, tinyReps) / 1e6);
                auto l = latencyRun();
                lat50.add(l.first);
                lat99.add(l.second);
            } else {
                uint64_t zCpuNs = 0;
                zRef.add(plainBytes / zstdReferenceRun(&zCpuNs) / 1e6);
                zRefCpu.add(perCpu(plainBytes, zCpuNs));
                if (zstdOnly) continue;
                uint64_t cpuNs = 0;
                bigRef.add(bigBytes / recvLoopRun(bigPackets(), bigReps, &cpuNs) / 1e6);
                bigRefCpu.add(perCpu(bigBytes, cpuNs));
                tinyRef.add(tinyBytes / 8 / recvLoopRun(tinyPackets(), tinyReps) / 1e6);
                auto l = latencyReferenceRun();
                latRef50.add(l.first);
                latRef99.add(l.second);
            }
        }
        fprintf(stderr, "round %d of %d done\n", r + 1, rounds);
    }

    printf("Packet pipeline against its references, %d interleaved rounds (median, range)\n", rounds);
    printf("load average at the start %s, at the end %s\n\n", loadStart.c_str(), loadAverage().c_str());
    if (!zstdOnly) {
        printf("64 KiB packets, %.0f MiB a round\n", bigBytes / (1 << 20));
        row("pipeline", "MB/s", big);
        row("reference: plain recv loop", "MB/s", bigRef);
        printf("  ratio of medians %.2f (goal >= 0.70)\n", big.median() / bigRef.median());
        row("read thread, per second of its run time", "MB/s", bigCpu);
        row("all three stage threads, per second of run time", "MB/s", bigAllCpu);
        row("reference thread, per second of its processor time", "MB/s", bigRefCpu);
        printf("  ratio of medians, read thread %.2f, all stages %.2f (processor time per byte)\n\n",
               bigCpu.median() / bigRefCpu.median(), bigAllCpu.median() / bigRefCpu.median());
        printf("8-byte packets, %.0f M packets a round\n", tinyCount / 1e6);
        row("pipeline", "M packets/s", tiny);
        row("reference: plain recv loop over the same bytes", "M packets/s", tinyRef);
        printf("  pipeline %.2f M packets/s (goal >= 5)\n\n", tiny.median());
    }
    printf("zstd bundles, %.0f MiB decompressed a round\n", plainBytes / (1 << 20));
    row("pipeline, end to end", "MB/s", z);
    row("decompress thread, per second of its run time", "MB/s", zStage);
    row("all three stage threads, per second of run time", "MB/s", zAllCpu);
    row("reference: ZSTD_decompressStream, same bodies", "MB/s", zRef);
    row("reference, per second of its processor time", "MB/s", zRefCpu);
    row("decompress thread running, of the wall time", "%", zRunShare);
    row("decompress thread waiting for a processor", "%", zWaitShare);
    row("decompress thread idle: no bundle queued, or", "%", zIdleShare);
    printf("    the host held the processor (steal)\n");
    printf("  ratio of medians, end to end %.2f (goal >= 0.90)\n", z.median() / zRef.median());
    printf("  ratio of medians, processor time per byte: decompress thread %.2f, all stages %.2f\n\n",
           zStage.median() / zRefCpu.median(), zAllCpu.median() / zRefCpu.median());
    if (zstdOnly) return 0;
    printf("latency, %d packets at 1000/s\n", kLatencyPackets);
    row("pipeline: send to handler, p50", "us", lat50);
    row("pipeline: send to handler, p99", "us", lat99);
    row("reference: send to recv return, p50", "us", latRef50);
    row("reference: send to recv return, p99", "us", latRef99);
    return 0;
}
