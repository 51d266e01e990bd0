// The cursor for a pointer position over 100 top-level windows with 10 children each,
// every top-level with a cursor of its own (the children inherit it).  Ours: the local
// position recorded (KpzDoMouseMove) and evaluated on the engine side (the window
// under the point, its cursor, the frames for the GUI when it changed, the GUI queue
// emptied) over the device screen.  Reference: Xvfb with the same tree and cursors,
// xcb_warp_pointer then xcb_query_pointer (one round trip) at the same points.
// Microseconds per position, median and range of interleaved rounds.
//
//   bench_cursor_point_bench [rounds]
// bench-libs: qor_ddx qor_engine_x qor_test_xscreen qor_test_support qor_xserver qor_foundation PkgConfig::XCB
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "../tests/ddx/cursor_fixture.h"
#include "round_timer.h"
#include "support/xvfb_server.h"

namespace {

constexpr int kWidth = 1000, kHeight = 700;
constexpr int kTop = 100, kChildren = 10;
constexpr uint32_t B = qortest::CursorServer::kBase;

struct Spot {
    int x, y;
};

// Top-level i at a 10 x 10 grid step, 120 x 90 (overlapping its neighbours); its
// children in a 5 x 2 grid inside.
void geometry(int i, int* x, int* y) {
    *x = (i % 10) * 95;
    *y = (i / 10) * 65;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 15;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    qortest::XvfbServer xvfb;
    if (!xvfb.start({"-noreset", "-screen", "0", "1000x700x24"})) {
        fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
    if (xcb_connection_has_error(c)) return 1;
    xcb_screen_t* xs = xcb_setup_roots_iterator(xcb_get_setup(c)).data;

    qortest::CursorServer s(kWidth, kHeight);
    s.bitmap(B + 1, 16, 16, [](int x, int y) { return (x + y) % 3 == 0; });
    const uint32_t xbits = xcb_generate_id(c);
    xcb_create_pixmap(c, 1, xbits, xs->root, 16, 16);
    for (int i = 0; i < kTop; i++) {
        const uint32_t cid = B + 100 + uint32_t(i);
        if (s.run(qortest::CursorServer::glyph(cid, B + 1, 0, uint32_t(i) * 0x020202, 0xFFFFFF, 1, 1)) != 0) return 1;
        const uint32_t xc = xcb_generate_id(c);
        xcb_create_cursor(c, xc, xbits, 0, uint16_t(i * 512), 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 1, 1);
        int x, y;
        geometry(i, &x, &y);
        WindowPtr top = s.window(x, y, 120, 90, nullptr, cid);
        const uint32_t xw = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, xw, xs->root, int16_t(x), int16_t(y), 120, 90, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_CURSOR, &xc);
        for (int k = 0; k < kChildren; k++) {
            const int cx = (k % 5) * 22 + 4, cy = (k / 5) * 40 + 6;
            s.window(cx, cy, 18, 30, top);
            const uint32_t xk = xcb_generate_id(c);
            xcb_create_window(c, XCB_COPY_FROM_PARENT, xk, xw, int16_t(cx), int16_t(cy), 18, 30, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
            xcb_map_window(c, xk);
        }
        xcb_map_window(c, xw);
    }
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    s.take();

    // The same pseudo-random points for both sides.
    std::vector<Spot> spots;
    uint32_t r = 12345;
    for (int i = 0; i < 4096; i++) {
        r = r * 1103515245u + 12345u;
        spots.push_back({int((r >> 8) % kWidth), int((r >> 4) % kHeight)});
    }
    size_t ours = 0, theirs = 0;
    std::vector<RoundSide> sides = {
        {"Xvfb warp + query_pointer",
         [&] {
             const Spot& p = spots[theirs++ % spots.size()];
             xcb_warp_pointer(c, XCB_NONE, xs->root, 0, 0, 0, 0, int16_t(p.x), int16_t(p.y));
             free(xcb_query_pointer_reply(c, xcb_query_pointer(c, xs->root), nullptr));
         },
         {}},
        {"ours: KpzDoMouseMove + evaluation",
         [&] {
             const Spot& p = spots[ours++ % spots.size()];
             KpzDoMouseMove(p.x, p.y);
             cursorEvaluatePointer();
             while (EngineSignal e = engine2gui_signal()) engineSignalFree(e);
         },
         {}},
    };
    runRounds(sides, rounds, 2000);
    printRounds("Cursor for a pointer position, 100 top-levels x 10 children (us per position)", sides, 1000.0,
                "us");
    xcb_disconnect(c);
    return 0;
}
