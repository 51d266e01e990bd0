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
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_reporter.h"
#include "host_request_replay.h"
#include "engine/cmdline.h"
#include "engine/desktop.h"
#include "foundation/log.h"
#include "proxy/display/xio_connection.h"
#include "proxy/engine/host_prepare.h"
#include "support/xvfb_server.h"
#include "xvfb_figures.h"

namespace {

std::string display;

hostreplay::Recording recorded;

// Records the requests of one preparation.  The extension queries sent without a
// wait (all but the last of the list) have answers too.
bool recordPreparation() {
    auto* c = static_cast<qorx::XioConnection*>(calloc(1, sizeof(qorx::XioConnection)));
    c->replies = &c->reply_state;
    if (qorx::xioOpen(c, display.c_str()) != 1) return false;
    hostreplay::recordOn(c, &recorded, [c] { qorx::prepareOpenedHostDisplay(c); });
    for (hostreplay::Recorded& r : recorded.requests)
        if (r.bytes[0] == 98) r.answered = true;  // QueryExtension
    qorx::releaseHostDisplay();
    return !recorded.requests.empty();
}

bool xcbReplay(bool pipelined) { return hostreplay::replay(display, recorded, pipelined); }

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
    std::printf("one preparation: %zu requests, %zu round trips\n", recorded.requests.size(), recorded.waits());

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
