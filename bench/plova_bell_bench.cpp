// Requests per second through the dispatch of the handler table, with no socket:
// batches of Bell packets (opcode 31, a fixed answer) handed to plovaDispatchBatch
// over the real table.  Reference: x11perf -noop on an Xvfb this program starts
// (the X server's cheapest request over its socket).  Rounds alternate the two
// sides; median and range of the rounds, and the ratio of the medians.
//
//   bench_plova_bell_bench [rounds] [seconds per x11perf run]
// bench-libs: qor_ddx qor_engine qor_test_support
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ddx/handlers/plova_vector.h"
#include "engine/plova_handlers.h"
#include "engine/read_thread.h"
#include "round_timer.h"
#include "support/plova_dispatch.h"
#include "support/xvfb_server.h"

namespace {

constexpr int kBatch = 4096;
constexpr int kBatchesPerRound = 250;

// x11perf's figure of the run: "N reps @ T msec (R/sec): No-op"; the last such line
// (the run's average when it repeats).  0 when it did not run.
double x11perfRate(const std::string& display, int seconds) {
    const std::string cmd =
        "x11perf -display " + display + " -noop -repeat 1 -time " + std::to_string(seconds) + " 2>/dev/null";
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return 0;
    char line[512];
    double rate = 0;
    while (fgets(line, sizeof line, f)) {
        const char* open = strchr(line, '(');
        if (open && strstr(line, "/sec)")) rate = atof(open + 1);
    }
    pclose(f);
    return rate;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 7;
    const int seconds = argc > 2 ? atoi(argv[2]) : 1;
    qortest::XvfbServer xvfb;
    if (!xvfb.start({"-noreset", "-screen", "0", "640x480x24"})) {
        fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    plovaInstallHandlerLayer(&ddxHandlerLayer());
    qortest::RecordingPio pio;

    std::vector<double> ours, theirs, ratios;
    for (int r = 0; r < rounds; r++) {
        double mine = 0, ref = 0;
        for (int side = 0; side < 2; side++) {
            if ((side == 0) == (r % 2 == 0)) {
                ref = x11perfRate(xvfb.display(), seconds);
            } else {
                // The batches are built outside the timed part, as the read stage builds them.
                std::vector<Plovabatch*> batches;
                for (int b = 0; b < kBatchesPerRound; b++) {
                    auto* batch = new Plovabatch(nullptr, kBatch, 1, 2);
                    for (int i = 0; i < kBatch; i++) batch->add(Plova(31, 0, nullptr));
                    batches.push_back(batch);
                }
                const uint64_t t0 = GetTimeInMicros();
                for (Plovabatch* b : batches) plovaDispatchBatch(pio.pio(), b);
                const uint64_t t1 = GetTimeInMicros();
                for (Plovabatch* b : batches) delete b;
                mine = double(kBatch) * kBatchesPerRound / (double(t1 - t0) / 1e6);
            }
        }
        if (ref <= 0) {
            fprintf(stderr, "x11perf gave no figure\n");
            return 1;
        }
        ours.push_back(mine);
        theirs.push_back(ref);
        ratios.push_back(mine / ref);
    }
    if (!pio.requests.empty()) {
        fprintf(stderr, "Bell answered with a report\n");
        return 1;
    }
    auto show = [](const char* what, std::vector<double> v, const char* unit) {
        const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        printf("  %-44s median %14.0f %s  range %.0f .. %.0f\n", what, medianOf(v), unit, *lo, *hi);
    };
    printf("Bell through plovaDispatchBatch against x11perf -noop on Xvfb (%d rounds, interleaved)\n", rounds);
    show("x11perf -noop (Xvfb, its socket)", theirs, "req/s");
    show("ours: Bell, plovaDispatchBatch (no socket)", ours, "req/s");
    const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
    printf("  per-round ratio ours / x11perf: median x%.2f, range x%.2f .. x%.2f\n", medianOf(ratios), *lo, *hi);
    plovaInstallHandlerLayer(nullptr);
    return 0;
}
