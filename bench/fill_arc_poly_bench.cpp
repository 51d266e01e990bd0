// Filled arcs and polygons beside Xvfb executing the same requests (through xcb into
// a pixmap, one round trip a request), median and range of interleaved rounds; the
// x11perf figures of the matching tests on the same Xvfb are printed beside.
//   1. 100-pixel circles, ellipses, chords and pie slices (x11perf -fcircle100,
//      -fellipse100, -fcpcircle100, -fspcircle100), 100 arcs a request;
//   2. 100-pixel triangles (convex), complex five-point stars and 64-point complex
//      polygons (-triangle100, -complex100, -64poly100complex), 100 a request;
//   3. one 1000 x 1000 filled circle (integer stepping) and one 801 x 600 filled
//      ellipse (floating stepping).
//
//   bench_fill_arc_poly_bench [rounds]
// bench-libs: qor_test_xscreen qor_test_support qor_xserver qor_foundation PkgConfig::XCB PkgConfig::PIXMAN
#include <xcb/xcb.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "round_timer.h"
#include "xvfb_figures.h"
#include "support/xscreen/fb_screen.h"
#include "support/xvfb_server.h"
#include "xserver/fb/fb.h"
#include "xserver/include/gcstruct.h"
#include "xserver/mi/mipoly.h"

namespace {

// Holds two parallel drawing targets: a pixmap and GC inside Xvfb reached over the connection, and
// a pixmap and GC in this process drawn on by direct calls. Whatever changes one GC has to change
// the other too, or the two sides of a measurement stop doing the same work.
struct Bench {
    xcb_connection_t* c;
    xcb_pixmap_t xpix;
    xcb_gcontext_t xgc;
    PixmapPtr pix;
    GCPtr gc;
    int rounds;
    std::string display;
    // GetInputFocus is used only because it has a reply: the server handles a client's requests in
    // order, so once the reply arrives the drawing queued before it has been executed. xcb hands
    // the reply over to the caller, hence the free.
    void sync() { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }
    void setMode(uint32_t arcMode) {
        xcb_change_gc(c, xgc, XCB_GC_ARC_MODE, &arcMode);
        ChangeGCVal v;
        v.val = arcMode;
        ChangeGC(nullptr, gc, GCArcMode, &v);
        // The ops are called directly here, with no dispatch layer to validate the GC first, so a
        // changed GC is validated before the next draw.
        ValidateGC(&pix->drawable, gc);
    }
    void arcs(const char* title, const std::vector<xArc>& a, long reps, const char* x11perfTest) {
        std::vector<xcb_arc_t> xa;
        for (const xArc& x : a) xa.push_back({x.x, x.y, x.width, x.height, x.angle1, x.angle2});
        std::vector<RoundSide> sides = {
            {"Xvfb PolyFillArc via xcb",
             [&] {
                 // All arcs travel in one PolyFillArc request, so one round trip is spread over
                 // the whole list.
                 xcb_poly_fill_arc(c, xpix, xgc, uint32_t(xa.size()), xa.data());
                 sync();
             },
             {}},
            {"ours PolyFillArc",
             [&] {
                 // A fresh copy for each call keeps anything the op writes into its list out of
                 // the next repetition; making it is part of this side's work.
                 std::vector<xArc> copy = a;
                 gc->ops->PolyFillArc(&pix->drawable, gc, int(copy.size()), copy.data());
             },
             {}},
        };
        runRounds(sides, rounds, reps);
        printRounds(title, sides, double(a.size()), "ns");
        if (x11perfTest) {
            const std::string rate = x11perfRate(display, x11perfTest);
            printf("  x11perf %s on the same Xvfb: %s\n", x11perfTest, rate.empty() ? "(not run)" : rate.c_str());
        }
    }
    void polys(const char* title, const std::vector<std::vector<DDXPointRec>>& ps, int shape, long reps,
               const char* x11perfTest) {
        std::vector<std::vector<xcb_point_t>> xp;
        for (const auto& p : ps) {
            xp.emplace_back();
            for (const DDXPointRec& q : p) xp.back().push_back({q.x, q.y});
        }
        std::vector<RoundSide> sides = {
            {"Xvfb FillPoly via xcb",
             [&] {
                 // A FillPoly request carries a single polygon, so 100 polygons make 100 requests,
                 // followed by just one round trip.
                 for (const auto& p : xp)
                     xcb_fill_poly(c, xpix, xgc, uint8_t(shape), XCB_COORD_MODE_ORIGIN, uint32_t(p.size()), p.data());
                 sync();
             },
             {}},
            {"ours FillPolygon",
             [&] {
                 for (const auto& p : ps) {
                     std::vector<DDXPointRec> copy = p;
                     gc->ops->FillPolygon(&pix->drawable, gc, shape, CoordModeOrigin, int(copy.size()), copy.data());
                 }
             },
             {}},
        };
        runRounds(sides, rounds, reps);
        printRounds(title, sides, double(ps.size()), "ns");
        const std::string rate = x11perfRate(display, x11perfTest);
        printf("  x11perf %s on the same Xvfb: %s\n", x11perfTest, rate.empty() ? "(not run)" : rate.c_str());
    }
};

// Places n points on a circle and joins them in strides of step. With n = 5 and step = 2 the order
// is 0, 2, 4, 1, 3, a self-crossing star; step must share no factor with n, or points repeat and
// others are left out.
std::vector<DDXPointRec> ring(int cx, int cy, int r, int n, int step, double phase) {
    std::vector<DDXPointRec> v;
    for (int i = 0; i < n; i++) {
        const double a = 2 * M_PI * (i * step % n) / n + phase;
        v.push_back({int16_t(cx + std::lround(r * std::cos(a))), int16_t(cy + std::lround(r * std::sin(a)))});
    }
    return v;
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
    // xcb_connect returns a connection object even when it fails, so the error has to be asked
    // for.
    if (xcb_connection_has_error(b.c)) return 1;
    xcb_screen_t* xs = xcb_setup_roots_iterator(xcb_get_setup(b.c)).data;
    b.xpix = xcb_generate_id(b.c);
    xcb_create_pixmap(b.c, 24, b.xpix, xs->root, 1200, 1000);
    b.xgc = xcb_generate_id(b.c);
    const uint32_t fgv = 0x00336699;
    xcb_create_gc(b.c, b.xgc, b.xpix, XCB_GC_FOREGROUND, &fgv);
    // Same size, depth and foreground as the Xvfb pixmap and GC.
    b.pix = s->CreatePixmap(s, 1200, 1000, 24, 0);
    b.gc = CreateScratchGC(s, 24);
    ChangeGCVal v;
    v.val = fgv;
    ChangeGC(nullptr, b.gc, GCForeground, &v);
    ValidateGC(&b.pix->drawable, b.gc);

    // 1. 100-pixel arcs, 100 a request, spread over the pixmap.
    std::mt19937 rng(1);
    auto spread = [&](int w, int h, bool partial) {
        std::vector<xArc> a;
        for (int i = 0; i < 100; i++) {
            // Angles are in 1/64 degree, so 23040 is a full circle. Partial extents run from 2000
            // to 20999, about 31 to 328 degrees, so none closes.
            const int a1 = partial ? int(rng() % 23040) : 0, a2 = partial ? 2000 + int(rng() % 19000) : 23040;
            // The modulus keeps each box inside the pixmap: for w = 100, x is at most 1099 and the
            // box ends at 1199.
            a.push_back({int16_t(rng() % (1200 - w)), int16_t(rng() % (1000 - h)), uint16_t(w), uint16_t(h),
                         int16_t(a1), int16_t(a2)});
        }
        return a;
    };
    b.setMode(XCB_ARC_MODE_PIE_SLICE);
    b.arcs("1a. 100-pixel filled circles, 100 a request (per arc)", spread(100, 100, false), 20, "-fcircle100");
    b.arcs("1b. 100x50 filled ellipses (per arc)", spread(100, 50, false), 20, "-fellipse100");
    b.setMode(XCB_ARC_MODE_CHORD);
    b.arcs("1c. 100-pixel chords of partial circles (per arc)", spread(100, 100, true), 20, "-fcpcircle100");
    b.setMode(XCB_ARC_MODE_PIE_SLICE);
    b.arcs("1d. 100-pixel pie slices of partial circles (per arc)", spread(100, 100, true), 20, "-fspcircle100");

    // 2. Polygons, 100 a request.
    std::vector<std::vector<DDXPointRec>> tris, stars, sixtyfours;
    for (int i = 0; i < 100; i++) {
        // Leaves room for the largest shape: ring points reach x + 105 and y + 105, at most 1194
        // and 994.
        const int x = int(rng() % 1090), y = int(rng() % 890);
        // Base 100 and height 86, close to equilateral.
        tris.push_back({{int16_t(x), int16_t(y + 100)}, {int16_t(x + 100), int16_t(y + 100)},
                        {int16_t(x + 50), int16_t(y + 14)}});
        stars.push_back(ring(x + 55, y + 55, 50, 5, 2, 0.3));
        // 13 shares no factor with 64, so each point is visited once while the edges cross many
        // times.
        sixtyfours.push_back(ring(x + 55, y + 55, 50, 64, 13, 0.1));
    }
    b.polys("2a. 100-pixel triangles, convex (per polygon)", tris, Convex, 20, "-triangle100");
    b.polys("2b. 100-pixel five-point stars, complex (per polygon)", stars, Complex, 20, "-complex100");
    b.polys("2c. 100-pixel 64-point complex polygons (per polygon)", sixtyfours, Complex, 5, "-64poly100complex");

    // 3. Large arcs.
    b.arcs("3a. one 1000x1000 filled circle", {{10, 0, 1000, 1000, 0, 23040}}, 20, nullptr);
    b.arcs("3b. one 801x600 filled ellipse", {{10, 10, 801, 600, 0, 23040}}, 20, nullptr);

    printLoadAverage();
    // The GC and pixmap belong to the screen, so they go before it does.
    FreeGC(b.gc, 0);
    s->DestroyPixmap(b.pix);
    qortest::fbScreenRemove(s);
    // Disconnecting also makes the server release the pixmap and GC created over this connection.
    xcb_disconnect(b.c);
    return 0;
}
