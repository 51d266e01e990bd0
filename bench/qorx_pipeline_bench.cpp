// The whole incoming road of qorcx against qorc's, in one run, over loopback TCP: a
// sender thread writes the packets into the session socket, and the read,
// decompress and engine threads cut, expand and dispatch them.  qorc's road is its
// own handler table (the device layer's) with qorc's display entries, where nothing
// follows a drained queue but the session flush; qorcx's road is its own table with
// qorcx's engine entries installed by qorxEngineInstall, so that after each drained
// queue the host connection (gpXio, to a private Xvfb this program starts) is flushed.
//
// Every packet is opcode 134 (the lock question): both tables route it to the same
// shared handler, which only sets the lock flag (in qorc's table it is preceded by
// the pixel budget's one-line request note).  The packet is not a drawing one, so
// neither road schedules a refresh, and the handler queues nothing for the host: the
// host flush of qorcx's road is the call and the check of an empty buffer, not a
// write.  One packet of an opcode that neither table holds, routed to a marker in a
// copy of each table, ends a run: its dispatch time is the run's end.
//
// Rows, each in MB/s, in interleaved rounds (which road goes first alternates):
//   64-byte packets   64-byte payloads, 2 bytes of frame each, bytes on the wire
//   4 KiB packets     4096-byte payloads, 6 bytes of frame each, bytes on the wire
//   zstd bundles      64 KiB bundles of one block-flushed zstd stream of packets of
//                     8 to 3300 bytes, decompressed bytes
// Usage: bench_qorx_pipeline_bench [rounds]
// bench-libs: qorx_engine qorx_display qor_ddx qor_engine qor_media qor_test_support qor_foundation PkgConfig::XCB

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ddx/handlers/plova_vector.h"
#include "engine/engine_display.h"
#include "engine/engine_variant.h"
#include "engine/plova_handlers.h"
#include "engine/session_calls.h"
#include "media/bundle.h"
#include "proxy/display/xio_connection.h"
#include "proxy/engine/qorx_handlers.h"
#include "proxy/engine/qorx_install.h"
#include "plova_session_rig.h"
#include "support/xvfb_server.h"

namespace {

constexpr uint8_t kOpcode = 134;  // the lock question, in both tables
constexpr uint8_t kMarker = 6;  // in neither table, and not a drawing opcode

std::atomic<int64_t> finishedAtNs{0};

int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int marker(PioPtr, const uint8_t*, uint32_t, uint64_t, uint64_t) {
    finishedAtNs.store(steadyNs(), std::memory_order_release);
    finishedAtNs.notify_all();
    return 0;
}

// Sends `reps` copies of `chunk` and then the marker; seconds from the first send to
// the marker's dispatch.
double run(const PlovaHandlerLayer* layer, const std::string& chunk, int reps) {
    Session s(layer);
    finishedAtNs.store(0);
    const int64_t t0 = steadyNs();
    std::thread sender([&] {
        for (int i = 0; i < reps; i++) sendAll(s.net.server, chunk);
        sendAll(s.net.server, framed(kMarker, "end"));
    });
    finishedAtNs.wait(0, std::memory_order_acquire);
    const double t = double(finishedAtNs.load() - t0) / 1e9;
    sender.join();
    return t;
}

std::string packetsOf(uint32_t payload, size_t bytes) {
    std::string r;
    std::mt19937 rng(payload);
    while (r.size() < bytes) {
        std::string p(payload, '\0');
        for (auto& c : p) c = static_cast<char>(rng());
        r += framed(kOpcode, p);
    }
    return r;
}

std::string loadAverage() {
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Row {
    const char* name;
    const std::string* wire;
    double bytes;  // counted per repetition
    int reps;
    std::vector<double> qorc, qorx;
};

void printRow(const Row& r, bool withQorx) {
    auto range = [](const std::vector<double>& v) {
        return std::make_pair(*std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
    };
    const auto rc = range(r.qorc);
    printf("%s, %.0f MiB a run\n", r.name, r.bytes * r.reps / (1 << 20));
    printf("  %-40s %9.1f MB/s  (range %.1f .. %.1f)\n", "reference: qorc's road", median(r.qorc), rc.first,
           rc.second);
    if (!withQorx) return;
    const auto rx = range(r.qorx);
    const double ratio = median(r.qorx) / median(r.qorc);
    // Each round's two runs follow each other, so the ratio within a round shares
    // the load of that moment; its median is printed beside the ratio of medians.
    std::vector<double> paired;
    for (size_t i = 0; i < r.qorc.size() && i < r.qorx.size(); i++) paired.push_back(r.qorx[i] / r.qorc[i]);
    printf("  %-40s %9.1f MB/s  (range %.1f .. %.1f)\n", "qorcx's road, host flush to Xvfb", median(r.qorx),
           rx.first, rx.second);
    printf("  ratio qorcx/qorc of medians %.2f, median of the rounds' ratios %.2f (goal >= 0.95: %s)\n\n", ratio,
           median(paired), ratio >= 0.95 ? "met" : "not met");
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 9;
    const std::string loadStart = loadAverage();

    const std::string small = packetsOf(64, 1u << 20), pages = packetsOf(4096, 4u << 20);
    const ZstdBundles z(kOpcode);
    std::vector<Row> rows = {
        {"64-byte packets", &small, double(small.size()), 512, {}, {}},
        {"4 KiB packets", &pages, double(pages.size()), 256, {}, {}},
        {"zstd bundles (decompressed bytes)", &z.wire, double(z.plain.size()), 24, {}, {}},
    };

    // Each table with the marker in a slot neither uses.
    PlovaHandlerLayer qorcLayer = ddxHandlerLayer();
    qorcLayer.plovaVector[kMarker] = marker;
    const EngineDisplayOps qorcOps = engineDisplayOps;
    const EngineVariant qorcVariant = engineVariant;
    const GuiSessionCalls qorcSession = guiSessionCalls;
    qorx::qorxEngineInstall();
    PlovaHandlerLayer qorxLayer = qorx::qorxHandlerLayer();
    qorxLayer.plovaVector[kMarker] = marker;
    const EngineDisplayOps qorxOps = engineDisplayOps;
    const EngineVariant qorxVariant = engineVariant;
    const GuiSessionCalls qorxSession = guiSessionCalls;
    if (qorcLayer.plovaVector[kOpcode] == nullptr || qorxLayer.plovaVector[kOpcode] == nullptr) {
        fprintf(stderr, "opcode %d has no handler in one of the tables\n", kOpcode);
        return 1;
    }

    // The host display of qorcx's road.
    qortest::XvfbServer xvfb;
    qorx::XioConnection* host = nullptr;
    if (xvfb.start({"-noreset", "-screen", "0", "640x480x24"})) {
        host = static_cast<qorx::XioConnection*>(calloc(1, sizeof(qorx::XioConnection)));
        host->replies = &host->reply_state;
        if (qorx::xioOpen(host, xvfb.display().c_str()) == 1) {
            host->sio.flush_margin = 8192;  // as engine start sets it
        } else {
            fprintf(stderr, "the host connection to Xvfb did not open\n");
            qorx::xioRelease(host);
            host = nullptr;
        }
    } else {
        fprintf(stderr, "Xvfb did not start: qorcx's rows are left out\n%s", xvfb.log().c_str());
    }

    // A road: its table, its engine entries and, for qorcx, the host connection.
    struct Road {
        const PlovaHandlerLayer* layer;
        EngineDisplayOps ops;
        EngineVariant variant;
        GuiSessionCalls session;
        qorx::XioConnection* host;
    };
    const Road qorcRoad{&qorcLayer, qorcOps, qorcVariant, qorcSession, nullptr};
    const Road qorxRoad{&qorxLayer, qorxOps, qorxVariant, qorxSession, host};
    auto runRoad = [](const Road& road, Row& r, std::vector<double>& into) {
        engineDisplayOps = road.ops;
        engineVariant = road.variant;
        guiSessionCalls = road.session;
        qorx::gpXio = road.host;
        into.push_back(r.bytes * r.reps / run(road.layer, *r.wire, r.reps) / 1e6);
        qorx::gpXio = nullptr;
    };
    auto qorcSide = [&](Row& r) { runRoad(qorcRoad, r, r.qorc); };
    auto qorxSide = [&](Row& r) { runRoad(qorxRoad, r, r.qorx); };
    // One run of each road first, not counted: the first sessions fault in the
    // allocator's pages and the code.
    for (Row& r : rows) {
        qorcSide(r);
        if (host) qorxSide(r);
        r.qorc.clear();
        r.qorx.clear();
    }
    for (int round = 0; round < rounds; round++) {
        for (Row& r : rows) {
            if (!host || round % 2 == 0) {
                qorcSide(r);
                if (host) qorxSide(r);
            } else {
                qorxSide(r);
                qorcSide(r);
            }
        }
        fprintf(stderr, "round %d of %d done\n", round + 1, rounds);
    }
    engineDisplayOps = qorcOps;
    engineVariant = qorcVariant;
    guiSessionCalls = qorcSession;

    printf("qorcx's packet road against qorc's, %d interleaved rounds (median, range)\n", rounds);
    printf("load average at the start %s, at the end %s\n", loadStart.c_str(), loadAverage().c_str());
    printf("every packet opcode %d: the same shared handler in both tables (sets the lock flag);\n", kOpcode);
    printf("qorcx's road flushes its host connection to Xvfb after each drained queue, with nothing queued\n\n");
    if (!host) printf("Xvfb missing or unreachable: qorc's road only\n\n");
    for (const Row& r : rows) printRow(r, host != nullptr);
    if (host) qorx::xioRelease(host);
    return 0;
}
