// The host display's preparation against xcb on the same Xvfb, in one run (ms a
// preparation, connection set-up included; goal: ours at most 1.1 x xcb's):
//   - ours: prepareHostDisplay, then the connection closed;
//   - xcb, same round trips: an xcb client connects and sends the very requests the
//     preparation sent (recorded once, ids moved to its own id range), waiting for
//     an answer wherever the preparation waited;
//   - xcb, pipelined: the same requests with every answer collected at the end: the
//     floor that the preparation's sequential round trips (75 InternAtom among them)
//     leave above pure transport.
// bench-libs: qorx_engine qorx_display qor_engine qor_test_support qor_foundation PkgConfig::XCB
#include <sys/uio.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_reporter.h"
#include "engine/cmdline.h"
#include "engine/desktop.h"
#include "foundation/log.h"
#include "proxy/display/xio_connection.h"
#include "proxy/engine/host_prepare.h"
#include "support/xvfb_server.h"
#include "xvfb_figures.h"

namespace {

std::string display;

// One request the preparation sent: its bytes, whether it has an answer, and whether
// the preparation waited for that answer before going on.
struct Recorded {
    std::vector<uint8_t> bytes;
    bool answered;
    bool waited;
};
std::vector<Recorded> recorded;
uint32_t recordedBase = 0, recordedMask = 0;

int32_t (*realSend)(qorx::XioConnection*, const void*, int32_t);
int32_t (*realWritev)(qorx::XioConnection*, const qorx::XioSegment*, int);
uint8_t* (*realSendWait)(qorx::XioConnection*, const void*, int32_t);
bool inWait = false;

void record(const void* bytes, size_t n, bool waited) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    recorded.push_back({std::vector<uint8_t>(p, p + n), waited, waited});
}
int32_t recSend(qorx::XioConnection* c, const void* bytes, int32_t n) {
    if (!inWait && n > 0) record(bytes, size_t(n), false);
    return realSend(c, bytes, n);
}
int32_t recWritev(qorx::XioConnection* c, const qorx::XioSegment* s, int count) {
    std::vector<uint8_t> all;
    for (int i = 0; i < count; i++)
        if (s[i].data && s[i].length > 0)
            all.insert(all.end(), static_cast<const uint8_t*>(s[i].data),
                       static_cast<const uint8_t*>(s[i].data) + s[i].length);
    if (!all.empty()) record(all.data(), all.size(), false);
    return realWritev(c, s, count);
}
uint8_t* recSendWait(qorx::XioConnection* c, const void* bytes, int32_t n) {
    record(bytes, size_t(n), true);
    inWait = true;
    uint8_t* r = realSendWait(c, bytes, n);
    inWait = false;
    return r;
}

// Records the requests of one preparation.  The extension queries sent without a
// wait (all but the last of the list) have answers too.
bool recordPreparation() {
    auto* c = static_cast<qorx::XioConnection*>(calloc(1, sizeof(qorx::XioConnection)));
    c->replies = &c->reply_state;
    if (qorx::xioOpen(c, display.c_str()) != 1) return false;
    realSend = c->send;
    realWritev = c->writev;
    realSendWait = c->sendWait;
    c->send = recSend;
    c->writev = recWritev;
    c->sendWait = recSendWait;
    recordedBase = static_cast<uint32_t>(c->setup->resource_id_base);
    recordedMask = static_cast<uint32_t>(c->setup->resource_id_mask);
    qorx::prepareOpenedHostDisplay(c);
    for (Recorded& r : recorded)
        if (r.bytes[0] == 98) r.answered = true;  // QueryExtension
    qorx::releaseHostDisplay();
    return !recorded.empty();
}

// Moves every 32-bit word of the request that is an id of the recorded range into
// the range of `base` (the only words of these requests that fall in it are ids).
std::vector<uint8_t> withBase(const std::vector<uint8_t>& bytes, uint32_t base) {
    std::vector<uint8_t> out = bytes;
    for (size_t at = 4; at + 4 <= out.size(); at += 4) {
        const uint32_t v = qorx::xioGet32(out.data() + at);
        if ((v & ~recordedMask) == recordedBase && v != recordedBase) qorx::xioPut32(out.data() + at, base | (v & recordedMask));
    }
    return out;
}

// Sends the recorded requests on a new xcb connection; `pipelined` waits only at the
// end.
bool xcbReplay(bool pipelined) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c)) return false;
    const uint32_t base = xcb_get_setup(c)->resource_id_base;
    std::vector<unsigned int> pending;
    bool ok = true;
    for (const Recorded& r : recorded) {
        std::vector<uint8_t> bytes = withBase(r.bytes, base);
        iovec parts[4] = {};
        parts[2].iov_base = bytes.data();
        parts[2].iov_len = bytes.size();
        xcb_protocol_request_t req = {2, nullptr, bytes[0], uint8_t(r.answered ? 0 : 1)};
        const unsigned int seq = xcb_send_request(c, r.answered ? XCB_REQUEST_CHECKED : 0, parts + 2, &req);
        if (!r.answered) continue;
        if (r.waited && !pipelined) {
            for (unsigned int p : pending) xcb_discard_reply(c, p);
            pending.clear();
            xcb_generic_error_t* e = nullptr;
            void* reply = xcb_wait_for_reply(c, seq, &e);
            ok &= reply != nullptr;
            free(reply);
            free(e);
        } else {
            pending.push_back(seq);
        }
    }
    for (unsigned int p : pending) {
        xcb_generic_error_t* e = nullptr;
        void* reply = xcb_wait_for_reply(c, p, &e);
        ok &= reply != nullptr;
        free(reply);
        free(e);
    }
    xcb_disconnect(c);
    return ok;
}

void BM_OursPrepare(benchmark::State& state) {
    for (auto _ : state) {
        std::string why;
        if (!qorx::prepareHostDisplay(&why)) state.SkipWithError(why.c_str());
        qorx::releaseHostDisplay();
    }
}
void BM_XcbSameRoundTrips(benchmark::State& state) {
    for (auto _ : state)
        if (!xcbReplay(false)) state.SkipWithError("an answer is missing");
}
void BM_XcbPipelined(benchmark::State& state) {
    for (auto _ : state)
        if (!xcbReplay(true)) state.SkipWithError("an answer is missing");
}

BENCHMARK(BM_OursPrepare)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_XcbSameRoundTrips)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_XcbPipelined)->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
    qortest::XvfbServer xvfb;
    if (!xvfb.start({"-noreset"})) {
        std::fprintf(stderr, "Xvfb did not start\n%s", xvfb.log().c_str());
        return 1;
    }
    display = xvfb.display();
    pszDisplay = strdup(display.c_str());
    KpzUtilSetLogLevel(1);  // the "not supported" lines of each start stay out of the figures
    if (!recordPreparation()) return 1;
    size_t waits = 0;
    for (const Recorded& r : recorded) waits += r.waited;
    std::printf("one preparation: %zu requests, %zu round trips\n", recorded.size(), waits);

    benchInitialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    KeepReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    benchPrintTable(reporter, {{"preparation, same round trips", "BM_OursPrepare", "BM_XcbSameRoundTrips"},
                               {"preparation vs pipelined floor", "BM_OursPrepare", "BM_XcbPipelined"}});
    printLoadAverage();
    return 0;
}
