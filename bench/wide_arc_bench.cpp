// Wide arcs beside Xvfb executing the same requests (through xcb into a pixmap, one
// round trip a request), median and range of interleaved rounds; the x11perf figures
// of the matching tests on the same Xvfb are printed beside.  Our side calls the span
// functions the way a solid PolyArc with butt caps uses them: a full circle or ellipse
// straight from its span table, a partial arc as one segment flushed from the span
// accumulator.
//   1. 100-pixel circles and 100 x 50 ellipses of line width 10 (x11perf -wcircle100,
//      -wellipse100), 100-pixel partial circles of line width 10 (-wpcircle100),
//      100 arcs a request;
//   2. the span table alone for sizes 10, 100 and 1000 (circles and 2:1 ellipses,
//      line width 10), in microseconds per table.
//
//   bench_wide_arc_bench [rounds]
// bench-libs: qor_test_xscreen qor_test_support qor_xserver qor_foundation PkgConfig::XCB PkgConfig::PIXMAN
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "round_timer.h"
#include "support/xscreen/fb_screen.h"
#include "support/xvfb_server.h"
#include "xserver/fb/fb.h"
#include "xserver/include/gcstruct.h"
#include "xserver/mi/miarc.h"
#include "xvfb_figures.h"

namespace {

struct Bench {
    xcb_connection_t* c;
    xcb_pixmap_t xpix;
    xcb_gcontext_t xgc;
    PixmapPtr pix;
    GCPtr gc;
    int rounds;
    std::string display;
    void sync() { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }
    void arcs(const char* title, const std::vector<xArc>& a, long reps, const char* x11perfTest) {
        std::vector<xcb_arc_t> xa;
        for (const xArc& x : a) xa.push_back({x.x, x.y, x.width, x.height, x.angle1, x.angle2});
        std::vector<RoundSide> sides = {
            {"Xvfb PolyArc via xcb",
             [&] {
                 xcb_poly_arc(c, xpix, xgc, uint32_t(xa.size()), xa.data());
                 sync();
             },
             {}},
            {"ours wide arc spans",
             [&] {
                 for (const xArc& x : a) {
                     if (x.angle2 >= FULLCIRCLE || x.angle2 <= -FULLCIRCLE) {
                         miFillWideEllipse(&pix->drawable, gc, &x);
                     } else {
                         miArcFaceRec right, left;
                         free(miArcSegment(&pix->drawable, gc, x, &right, &left, nullptr));
                         fillSpans(&pix->drawable, gc);
                     }
                 }
             },
             {}},
        };
        runRounds(sides, rounds, reps);
        printRounds(title, sides, double(a.size()), "ns");
        const std::string rate = x11perfRate(display, x11perfTest);
        printf("  x11perf %s on the same Xvfb: %s\n", x11perfTest, rate.empty() ? "(not run)" : rate.c_str());
    }
};

void spanTable(int w, int h, int lw) {
    const xArc arc{0, 0, uint16_t(w), uint16_t(h), 0, 23040};
    long reps = 1;
    double us = 0;
    // Enough tables for about 50 ms.
    for (;;) {
        const auto t0 = std::chrono::steady_clock::now();
        for (long i = 0; i < reps; i++) free(miComputeWideEllipse(lw, &arc));
        const auto t1 = std::chrono::steady_clock::now();
        us = std::chrono::duration<double, std::micro>(t1 - t0).count();
        if (us > 50000 || reps > (1L << 24)) break;
        reps *= 4;
    }
    printf("  miComputeWideEllipse %4d x %-4d line width %d: %10.3f us per table\n", w, h, lw, us / double(reps));
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 11;
    InitRegions();
    dixResetPrivates();
    ScreenPtr s = qortest::fbScreenAdd();
    if (!s) return 1;
    qortest::XvfbServer xvfb;
    if (!xvfb.start({"-noreset", "-screen", "0", "1280x1024x24"})) {
        fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    Bench b;
    b.rounds = rounds;
    b.display = xvfb.display();
    b.c = xcb_connect(xvfb.display().c_str(), nullptr);
    if (xcb_connection_has_error(b.c)) return 1;
    xcb_screen_t* xs = xcb_setup_roots_iterator(xcb_get_setup(b.c)).data;
    b.xpix = xcb_generate_id(b.c);
    xcb_create_pixmap(b.c, 24, b.xpix, xs->root, 1200, 1000);
    b.xgc = xcb_generate_id(b.c);
    const uint32_t values[] = {0x00336699, 10};
    xcb_create_gc(b.c, b.xgc, b.xpix, XCB_GC_FOREGROUND | XCB_GC_LINE_WIDTH, values);
    b.pix = s->CreatePixmap(s, 1200, 1000, 24, 0);
    b.gc = CreateScratchGC(s, 24);
    ChangeGCVal v[2];
    v[0].val = values[0];
    v[1].val = values[1];
    ChangeGC(nullptr, b.gc, GCForeground | GCLineWidth, v);
    ValidateGC(&b.pix->drawable, b.gc);

    // 1. 100-pixel arcs, 100 a request, spread over the pixmap.
    std::mt19937 rng(1);
    auto spread = [&](int w, int h, bool partial) {
        std::vector<xArc> a;
        for (int i = 0; i < 100; i++) {
            const int a1 = partial ? int(rng() % 23040) : 0, a2 = partial ? 2000 + int(rng() % 19000) : 23040;
            a.push_back({int16_t(10 + rng() % (1180 - w)), int16_t(10 + rng() % (980 - h)), uint16_t(w), uint16_t(h),
                         int16_t(a1), int16_t(a2)});
        }
        return a;
    };
    b.arcs("1a. 100-pixel circles, line width 10, 100 a request (per arc)", spread(100, 100, false), 20, "-wcircle100");
    b.arcs("1b. 100x50 ellipses, line width 10 (per arc)", spread(100, 50, false), 20, "-wellipse100");
    b.arcs("1c. 100-pixel partial circles, line width 10 (per arc)", spread(100, 100, true), 20, "-wpcircle100");

    // 2. The span table alone.
    printf("2. span tables\n");
    for (int size : {10, 100, 1000}) {
        spanTable(size, size, 10);
        spanTable(size, size / 2, 10);
    }

    printLoadAverage();
    FreeGC(b.gc, 0);
    s->DestroyPixmap(b.pix);
    qortest::fbScreenRemove(s);
    xcb_disconnect(b.c);
    return 0;
}
