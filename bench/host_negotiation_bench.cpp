// qorcx's part of the negotiation and its pointer poll against xcb on the same Xvfb,
// in one run:
//   - pointer-poll tick (µs; goal: ours at most 1.1 x xcb's): the engine's poll
//     (QueryPointer on the adaptor, compared with the last position) against
//     xcb_query_pointer and its reply with the same comparison;
//   - host part of the negotiation (ms; goal: ours at most 1.2 x xcb's): the root
//     sizes with the monitor query, the image visual, the video-mode object and the
//     window-manager line, against an xcb client sending the very requests they sent
//     (recorded once), waiting wherever they waited; the video decoder probe, which
//     the negotiation also runs, is timed beside it.
// bench-libs: qorx_engine qorx_display qor_engine qor_media qor_test_support qor_foundation PkgConfig::XCB
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_reporter.h"
#include "engine/cmdline.h"
#include "engine/desktop.h"
#include "engine/negotiate.h"
#include "foundation/log.h"
#include "host_request_replay.h"
#include "media/video_decode.h"
#include "proxy/display/host_state.h"
#include "proxy/display/root_adaptor.h"
#include "proxy/display/visual_map.h"
#include "proxy/display/xio_connection.h"
#include "proxy/engine/host_description.h"
#include "proxy/engine/host_prepare.h"
#include "proxy/engine/qorx_engine.h"
#include "support/xvfb_server.h"
#include "xvfb_figures.h"

namespace {

std::string display;
xcb_connection_t* reference = nullptr;
xcb_window_t adaptor = 0;
hostreplay::Recording negotiation;

// The host part of one negotiation.
void hostNegotiation() {
    qorx::hostComputeRootSizes();
    qorx::chooseHostVisual(qorx::gpXio);
    benchmark::DoNotOptimize(qorx::hostVidModeInfo());
    benchmark::DoNotOptimize(qorx::windowManagerLine());
}

void BM_OursPointerPoll(benchmark::State& state) {
    for (auto _ : state) {
        // A position that changes every tick, so that the comparison stores it.
        qorx::lastHostCursorPos = {-1, -1};
        benchmark::DoNotOptimize(qorx::cb_query_pointer(nullptr));
    }
}

void BM_XcbPointerPoll(benchmark::State& state) {
    int16_t lastX = -1, lastY = -1;
    for (auto _ : state) {
        lastX = lastY = -1;
        xcb_query_pointer_reply_t* r = xcb_query_pointer_reply(reference, xcb_query_pointer(reference, adaptor), nullptr);
        if (!r) {
            state.SkipWithError("no answer");
            break;
        }
        if (r->win_x != lastX || r->win_y != lastY) {
            lastX = r->win_x;
            lastY = r->win_y;
        }
        benchmark::DoNotOptimize(lastX);
        free(r);
    }
}

void BM_OursHostNegotiation(benchmark::State& state) {
    for (auto _ : state) hostNegotiation();
}

void BM_XcbHostNegotiation(benchmark::State& state) {
    for (auto _ : state)
        if (!hostreplay::replayOn(reference, negotiation, false)) state.SkipWithError("an answer is missing");
}

void BM_VideoDecoderProbe(benchmark::State& state) {
    for (auto _ : state) {
        negotiateVideoOptions();
        benchmark::DoNotOptimize(VideoInitDecodeSupport(KpzUtilLogWriteTyped, 8));
    }
}

BENCHMARK(BM_OursPointerPoll)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_XcbPointerPoll)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_OursHostNegotiation)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_XcbHostNegotiation)->Unit(benchmark::kMillisecond)->MinTime(0.5);
// The probe runs once a process (the module keeps its result).
BENCHMARK(BM_VideoDecoderProbe)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    qortest::XvfbServer xvfb;
    if (!xvfb.start({"-noreset"})) {
        std::fprintf(stderr, "Xvfb did not start\n%s", xvfb.log().c_str());
        return 1;
    }
    display = xvfb.display();
    pszDisplay = strdup(display.c_str());
    KpzUtilSetLogLevel(1);
    std::string why;
    if (!qorx::prepareHostDisplay(&why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    reference = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(reference)) return 1;
    // The stand-in adaptor: a window of the reference client that both poll over.
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(reference)).data;
    adaptor = xcb_generate_id(reference);
    xcb_create_window(reference, XCB_COPY_FROM_PARENT, adaptor, screen->root, 0, 0, 300, 300, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_map_window(reference, adaptor);
    free(xcb_get_input_focus_reply(reference, xcb_get_input_focus(reference), nullptr));
    qorx::rootAdaptor.adaptorWindow = adaptor;
    qorx::rootAdaptor.do_querypointer = 1;

    hostreplay::recordOn(qorx::gpXio, &negotiation, hostNegotiation);
    // The pipelined monitor queries have answers although nobody waited for each.
    for (hostreplay::Recorded& r : negotiation.requests)
        if (r.bytes[0] == qorx::hostExt.randr.major && r.bytes.size() > 1 && (r.bytes[1] == 9 || r.bytes[1] == 20))
            r.answered = true;
    std::printf("host part of one negotiation: %zu requests, %zu round trips\n", negotiation.requests.size(),
                negotiation.waits());

    benchInitialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    KeepReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    benchPrintTable(reporter, {{"pointer-poll tick", "BM_OursPointerPoll", "BM_XcbPointerPoll"},
                               {"host part of the negotiation", "BM_OursHostNegotiation", "BM_XcbHostNegotiation"}});
    printLoadAverage();
    xcb_disconnect(reference);
    qorx::releaseHostDisplay();
    return 0;
}
