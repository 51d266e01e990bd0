// ConfigureWindow moves of one top-level window among 200 mapped siblings: ours as
// Plova packets (opcode 58, x and y) through plovaDispatchBatch over the device
// screen (batches cut as the read stage cuts them, built outside the timed part),
// against an Xvfb this program starts executing the same xcb_configure_window
// requests (timed to the reply of a final round trip).  Each move uncovers and covers
// parts of the siblings, so both sides validate the tree and paint the exposed
// backgrounds.  Rounds alternate the sides; median and range of the rounds and the
// per-round ratio.
//
//   bench_window_requests_bench [rounds]
// bench-libs: qor_ddx qor_engine_x qor_engine qor_test_support PkgConfig::XCB
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "handler_server.h"
#include "ddx/handlers/client.h"
#include "ddx/handlers/plova_vector.h"
#include "ddx/screen.h"
#include "engine/engine_display.h"
#include "engine/plova_handlers.h"
#include "engine/read_thread.h"
#include "engine/xstart/xstart.h"
#include "plova_batches.h"
#include "round_timer.h"
#include "support/plova_dispatch.h"
#include "support/plova_requests.h"
#include "support/xvfb_server.h"
#include "xvfb_figures.h"
#include "xserver/include/ddx_hooks.h"
#include "xserver/include/dixstruct.h"
#include "xserver/include/resource.h"
#include "xserver/include/scrnintstr.h"

namespace {

namespace pl = qortest::plova;

constexpr uint32_t kBase = 1u << 21;
constexpr uint32_t kRoot = kBase + 1, kMover = kBase + 2;
constexpr int kW = 640, kH = 480, kSiblings = 200;
constexpr long kMoves = 4000;

pl::Packet create(uint32_t id, int x, int y, int w, int h, uint32_t pixel) {
    return pl::Writer()
        .u32(id).u32(kRoot).u8(0).u16(uint16_t(x)).u16(uint16_t(y)).u16(w).u16(h).u16(1).u32(0)
        .u32(0xA).u32(pixel).u32(0)  // background and border pixels
        .packet(72);
}

// Where the mover is for move i: a walk over the screen.
void moveTo(long i, int* x, int* y) {
    *x = int((i * 37) % (kW - 120));
    *y = int((i * 23) % (kH - 90));
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 5;
    qortest::XvfbServer xvfb;
    if (!xvfb.start({"-noreset", "-br", "-screen", "0", "640x480x24"})) {
        fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
    if (xcb_connection_has_error(c)) return 1;
    const xcb_window_t xroot = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;

    startHandlerServer(kW, kH);
    qortest::RecordingPio pio;

    // Both sides: 200 mapped siblings in a grid, then the mover on top of them.
    std::vector<pl::Packet> setup;
    setup.push_back(pl::Writer().u32(kRoot).u8(0).u16(0).u16(0).u16(kW).u16(kH).u8(24).packet(1));
    std::vector<xcb_window_t> xwins;
    for (int i = 0; i <= kSiblings; i++) {
        const bool mover = i == kSiblings;
        const uint32_t id = mover ? kMover : kBase + 10 + uint32_t(i);
        const int x = mover ? 0 : (i % 20) * 32, y = mover ? 0 : (i / 20) * 48;
        const int w = mover ? 120 : 40, h = mover ? 90 : 60;
        const uint32_t pixel = mover ? 0xC03020 : 0x102030u * uint32_t(i + 1);
        setup.push_back(create(id, x, y, w, h, pixel));
        setup.push_back(pl::Writer().u32(id).packet(59));
        const xcb_window_t xw = xcb_generate_id(c);
        const uint32_t values[] = {pixel & 0xFFFFFF, 0};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, xw, xroot, int16_t(x), int16_t(y), uint16_t(w), uint16_t(h), 1,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL,
                          values);
        xcb_map_window(c, xw);
        xwins.push_back(xw);
    }
    qortest::dispatchPackets(pio.pio(), setup);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    const xcb_window_t xmover = xwins.back();

    std::vector<pl::Packet> moves;
    for (long i = 0; i < kMoves; i++) {
        int x = 0, y = 0;
        moveTo(i, &x, &y);
        moves.push_back(pl::Writer().u32(kMover).u32(3).u16(uint16_t(x)).u16(uint16_t(y)).packet(58));
    }

    printf("ConfigureWindow moves of one top-level among %d mapped siblings: ours through plovaDispatchBatch\n"
           "(no socket) against Xvfb through xcb (to the reply of a final round trip); %ld moves a round,\n"
           "%d rounds, interleaved\n",
           kSiblings, kMoves, rounds);
    printLoadAverage();
    std::vector<double> mine, theirs, ratio;
    for (int r = 0; r < rounds; r++) {
        double a = 0, b = 0;
        for (int side = 0; side < 2; side++) {
            if ((side + r) % 2 == 0) {
                const uint64_t t0 = GetTimeInMicros();
                for (long i = 0; i < kMoves; i++) {
                    int x = 0, y = 0;
                    moveTo(i, &x, &y);
                    const uint32_t v[] = {uint32_t(x), uint32_t(y)};
                    xcb_configure_window(c, xmover, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, v);
                }
                free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
                b = double(kMoves) / (double(GetTimeInMicros() - t0) / 1e6);
            } else {
                std::vector<Plovabatch*> batches = batchesOf(moves);
                const uint64_t t0 = GetTimeInMicros();
                for (Plovabatch* bt : batches) plovaDispatchBatch(pio.pio(), bt);
                a = double(kMoves) / (double(GetTimeInMicros() - t0) / 1e6);
                for (Plovabatch* bt : batches) delete bt;
            }
        }
        mine.push_back(a);
        theirs.push_back(b);
        ratio.push_back(a / b);
    }
    const auto [lo, hi] = std::minmax_element(ratio.begin(), ratio.end());
    printf("  %-28s Xvfb %9.0f req/s  ours %9.0f req/s  ours/Xvfb median x%.2f (x%.2f .. x%.2f)\n",
           "ConfigureWindow x, y", medianOf(theirs), medianOf(mine), medianOf(ratio), *lo, *hi);

    int xvfbErrors = 0;
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
        xvfbErrors += ev->response_type == 0;
        free(ev);
    }
    if (xvfbErrors) {
        fprintf(stderr, "Xvfb answered with %d errors\n", xvfbErrors);
        return 1;
    }
    if (!pio.requests.empty()) {
        fprintf(stderr, "our side answered with %zu reports\n", pio.requests.size());
        return 1;
    }
    xcb_disconnect(c);
    plovaInstallHandlerLayer(nullptr);
    return 0;
}
