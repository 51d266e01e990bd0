// Wide arcs with dashes, caps and joins beside Xvfb executing the same requests
// (through xcb into a pixmap, one round trip a request), median and range of
// interleaved rounds; the x11perf figures of the matching tests on the same Xvfb are
// printed beside.  Our side runs the GC's PolyArc of a framebuffer GC with the same
// attributes.
//   1a. 100-pixel circles, line width 10, on-off dashes (x11perf -wdcircle100);
//   1b. the same double-dashed (-wddcircle100);
//   1c. 100-pixel partial circles, line width 10, GXxor (the scratch bitmap);
//   1d. chains of 6 joined quarter arcs, line width 10, miter joins;
//   100 arcs (or 17 chains) a request;
//   2. the largest scratch bitmap asked for in 1c against the arcs' box widened by
//      half the line width.
//
//   bench_wide_arc_join_bench [rounds]
// bench-libs: qor_test_xscreen qor_test_support qor_xserver qor_foundation PkgConfig::XCB PkgConfig::PIXMAN
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

CreatePixmapProcPtr realCreatePixmap = nullptr;
long largestScratch = 0;
int largestW = 0, largestH = 0;

PixmapPtr recordingCreatePixmap(ScreenPtr s, int w, int h, int depth, unsigned hint) {
    if (depth == 1 && long(w) * h > largestScratch) {
        largestScratch = long(w) * h;
        largestW = w;
        largestH = h;
    }
    return realCreatePixmap(s, w, h, depth, hint);
}

struct Bench {
    xcb_connection_t* c;
    xcb_pixmap_t xpix;
    xcb_gcontext_t xgc;
    PixmapPtr pix;
    GCPtr gc;
    int rounds;
    std::string display;
    void sync() { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

    // The same attributes on both sides: function, line width, line style, join.
    void setGC(int alu, int lineStyle, int join) {
        const uint32_t xv[] = {uint32_t(alu), 0x00336699, 0x00cc9966, 10, uint32_t(lineStyle), uint32_t(join)};
        xcb_change_gc(c, xgc,
                      XCB_GC_FUNCTION | XCB_GC_FOREGROUND | XCB_GC_BACKGROUND | XCB_GC_LINE_WIDTH |
                          XCB_GC_LINE_STYLE | XCB_GC_JOIN_STYLE,
                      xv);
        ChangeGCVal v[6];
        for (int i = 0; i < 6; i++) v[i].val = xv[i];
        ChangeGC(nullptr, gc,
                 GCFunction | GCForeground | GCBackground | GCLineWidth | GCLineStyle | GCJoinStyle, v);
        ValidateGC(&pix->drawable, gc);
    }

    void arcs(const char* title, const std::vector<xArc>& a, double perRequest, long reps, const char* x11perfTest) {
        std::vector<xcb_arc_t> xa;
        for (const xArc& x : a) xa.push_back({x.x, x.y, x.width, x.height, x.angle1, x.angle2});
        std::vector<xArc> ours = a;
        std::vector<RoundSide> sides = {
            {"Xvfb PolyArc via xcb",
             [&] {
                 xcb_poly_arc(c, xpix, xgc, uint32_t(xa.size()), xa.data());
                 sync();
             },
             {}},
            {"ours PolyArc", [&] { gc->ops->PolyArc(&pix->drawable, gc, int(ours.size()), ours.data()); }, {}},
        };
        runRounds(sides, rounds, reps);
        printRounds(title, sides, perRequest, "ns");
        if (x11perfTest) {
            const std::string rate = x11perfRate(display, x11perfTest);
            printf("  x11perf %s on the same Xvfb: %s\n", x11perfTest, rate.empty() ? "(not run)" : rate.c_str());
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 11;
    InitRegions();
    dixResetPrivates();
    ScreenPtr s = qortest::fbScreenAdd();
    if (!s) return 1;
    realCreatePixmap = s->CreatePixmap;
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
    xcb_create_gc(b.c, b.xgc, b.xpix, 0, nullptr);
    b.pix = s->CreatePixmap(s, 1200, 1000, 24, 0);
    b.gc = CreateScratchGC(s, 24);

    std::mt19937 rng(1);
    auto spread = [&](bool partial) {
        std::vector<xArc> a;
        for (int i = 0; i < 100; i++) {
            const int a1 = partial ? int(rng() % 23040) : 0, a2 = partial ? 2000 + int(rng() % 19000) : 23040;
            a.push_back({int16_t(10 + rng() % 1080), int16_t(10 + rng() % 880), 100, 100, int16_t(a1), int16_t(a2)});
        }
        return a;
    };
    b.setGC(GXcopy, 1, 0);
    b.arcs("1a. 100-pixel circles, line width 10, on-off dashes (per arc)", spread(false), 100, 10, "-wdcircle100");
    b.setGC(GXcopy, 2, 0);
    b.arcs("1b. the same, double dashes (per arc)", spread(false), 100, 10, "-wddcircle100");
    b.setGC(0x6, 0, 0);
    s->CreatePixmap = recordingCreatePixmap;
    const std::vector<xArc> partial = spread(true);
    b.arcs("1c. 100-pixel partial circles, line width 10, GXxor (per arc)", partial, 100, 10, "-wpcircle100");
    s->CreatePixmap = realCreatePixmap;
    // Staircases of six quarter circles: each starts at the top of the one before,
    // heading up where that one heads right (a right-angle corner at each join).
    std::vector<xArc> chains;
    for (int k = 0; k < 17; k++) {
        const int x = 20 + (k % 6) * 190, y = 160 + (k / 6) * 300;
        for (int i = 0; i < 6; i++)
            chains.push_back({int16_t(x + 20 * i), int16_t(y - 20 * i), 40, 40, 180 * 64, -90 * 64});
    }
    b.setGC(GXcopy, 0, 0);
    b.arcs("1d. chains of 6 joined arcs, line width 10, miter joins (per chain)", chains, 17, 10, nullptr);

    // 2. The scratch bitmap of 1c: never more than the arcs' box widened by half
    // the line width (here: the whole request's box, 1180 x 980 at most).
    int xMin = 32767, yMin = 32767, xMax = -32768, yMax = -32768;
    for (const xArc& a : partial) {
        xMin = std::min(xMin, int(a.x));
        yMin = std::min(yMin, int(a.y));
        xMax = std::max(xMax, a.x + int(a.width));
        yMax = std::max(yMax, a.y + int(a.height));
    }
    const int hw = (10 + 1) / 2;
    printf("2. largest scratch bitmap %d x %d; arcs' box widened by half the line width %d x %d: %s\n", largestW,
           largestH, xMax - xMin + 2 * hw, yMax - yMin + 2 * hw,
           largestW <= xMax - xMin + 2 * hw && largestH <= yMax - yMin + 2 * hw ? "within" : "LARGER");

    printLoadAverage();
    FreeGC(b.gc, 0);
    s->DestroyPixmap(b.pix);
    qortest::fbScreenRemove(s);
    xcb_disconnect(b.c);
    return 0;
}
