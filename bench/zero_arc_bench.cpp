// Thin arcs and points beside Xvfb executing the same requests (through xcb into a
// pixmap, one round trip a request), median and range of interleaved rounds; the
// x11perf figures of the matching tests on the same Xvfb are printed beside.  Our
// side calls the GC's PolyArc and PolyPoint on a 24-bit pixmap.
//   1. 100 arcs a request, line width 0: 100-pixel circles (x11perf -circle100),
//      100 x 50 ellipses (-ellipse100), on-off dashed circles (-dcircle100), partial
//      circles (-pcircle100);
//   2. 1000 points a request (-dot);
//   3. the fast drawer fbArc32 against the generic stepper miZeroPolyArc for the
//      same circles (10, 100 and 1000 pixels), per arc.
//
//   bench_zero_arc_bench [rounds]
// bench-libs: qor_test_xscreen qor_test_support qor_xserver qor_foundation PkgConfig::XCB PkgConfig::PIXMAN
#include <xcb/xcb.h>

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
#include "xserver/mi/mizerarc.h"
#include "xvfb_figures.h"

namespace {

// Times one batch of drawing on two sides: an X server reached through xcb, and the GC ops called
// in this process. There is no constructor, so main must fill every field before arcs or points is
// called, and main also releases what the fields refer to. The closures capture locals by
// reference, so runRounds has to finish with them before the method returns.
struct Bench {
    xcb_connection_t* c;
    xcb_pixmap_t xpix;
    xcb_gcontext_t xgc, xdash;
    PixmapPtr pix;
    GCPtr gc, dash;
    int rounds;
    std::string display;
    // Drawing requests have no reply and may wait in xcb's output buffer. Asking for the input
    // focus flushes them, and as the server handles one connection's requests in order, the reply
    // shows that the drawing before it was processed. The caller owns the reply, hence the free.
    void sync() { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }
    void arcs(const char* title, std::vector<xArc> a, bool dashed, long reps, const char* x11perfTest) {
        std::vector<xcb_arc_t> xa;
        // Converted once, outside the timed closures, so the change of type is not charged to the
        // Xvfb side.
        for (const xArc& x : a) xa.push_back({x.x, x.y, x.width, x.height, x.angle1, x.angle2});
        GCPtr g = dashed ? dash : gc;
        std::vector<xArc> copy = a;
        std::vector<RoundSide> sides = {
            {"Xvfb PolyArc via xcb",
             [&] {
                 xcb_poly_arc(c, xpix, dashed ? xdash : xgc, uint32_t(xa.size()), xa.data());
                 sync();
             },
             {}},
            {"ours fbPolyArc",
             [&] {
                 // PolyArc takes a mutable list, so each call starts from the original arcs. The
                 // copy is timed too, but the sizes match and no allocation is needed.
                 copy = a;
                 g->ops->PolyArc(&pix->drawable, g, int(copy.size()), copy.data());
             },
             {}},
        };
        runRounds(sides, rounds, reps);
        printRounds(title, sides, double(a.size()), "ns");
        const std::string rate = x11perfRate(display, x11perfTest);
        printf("  x11perf %s on the same Xvfb: %s\n", x11perfTest, rate.empty() ? "(not run)" : rate.c_str());
    }
    void points(const char* title, const std::vector<DDXPointRec>& p, long reps) {
        std::vector<xcb_point_t> xp;
        for (const DDXPointRec& x : p) xp.push_back({x.x, x.y});
        std::vector<DDXPointRec> copy = p;
        std::vector<RoundSide> sides = {
            {"Xvfb PolyPoint via xcb",
             [&] {
                 // Origin mode makes every point absolute; the 0 passed to our PolyPoint below
                 // selects the same mode.
                 xcb_poly_point(c, XCB_COORD_MODE_ORIGIN, xpix, xgc, uint32_t(xp.size()), xp.data());
                 sync();
             },
             {}},
            {"ours fbPolyPoint",
             [&] {
                 copy = p;
                 gc->ops->PolyPoint(&pix->drawable, gc, 0, int(copy.size()), copy.data());
             },
             {}},
        };
        runRounds(sides, rounds, reps);
        printRounds(title, sides, double(p.size()), "ns");
        const std::string rate = x11perfRate(display, "-dot");
        printf("  x11perf -dot on the same Xvfb: %s\n", rate.empty() ? "(not run)" : rate.c_str());
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 11;
    InitRegions();
    // This resets the private-key registrations, so it has to run before the screen is added and
    // registers its own.
    dixResetPrivates();
    ScreenPtr s = qortest::fbScreenAdd();
    if (!s) return 1;
    qortest::XvfbServer xvfb;
    // With -noreset the server keeps its state when its last client leaves. The depth of 24
    // matches the pixmaps on both sides.
    if (!xvfb.start({"-noreset", "-screen", "0", "1280x1024x24"})) {
        fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    Bench b;
    b.rounds = rounds;
    b.display = xvfb.display();
    b.c = xcb_connect(xvfb.display().c_str(), nullptr);
    // xcb_connect returns a connection object even on failure, so the error is asked for here
    // rather than tested as null.
    if (xcb_connection_has_error(b.c)) return 1;
    xcb_screen_t* xs = xcb_setup_roots_iterator(xcb_get_setup(b.c)).data;
    b.xpix = xcb_generate_id(b.c);
    xcb_create_pixmap(b.c, 24, b.xpix, xs->root, 1200, 1100);
    b.xgc = xcb_generate_id(b.c);
    b.xdash = xcb_generate_id(b.c);
    // Values must follow the ascending order of the mask bits: foreground, line width, then line
    // style.
    const uint32_t values[] = {0x00336699, 0};
    xcb_create_gc(b.c, b.xgc, b.xpix, XCB_GC_FOREGROUND | XCB_GC_LINE_WIDTH, values);
    const uint32_t dvalues[] = {0x00336699, 0, XCB_LINE_STYLE_ON_OFF_DASH};
    xcb_create_gc(b.c, b.xdash, b.xpix, XCB_GC_FOREGROUND | XCB_GC_LINE_WIDTH | XCB_GC_LINE_STYLE, dvalues);
    // Same size as the server's pixmap. The largest shape, the 1000-pixel circle at (5, 5), ends
    // at 1005 and so fits in both directions.
    b.pix = s->CreatePixmap(s, 1200, 1100, 24, 0);
    b.gc = CreateScratchGC(s, 24);
    b.dash = CreateScratchGC(s, 24);
    ChangeGCVal v[3];
    v[0].val = values[0];
    v[1].val = 0;
    // 1 is the on-off dash style. The plain GC's mask omits GCLineStyle, so it ignores this third
    // value.
    v[2].val = 1;
    ChangeGC(nullptr, b.gc, GCForeground | GCLineWidth, v);
    ChangeGC(nullptr, b.dash, GCForeground | GCLineWidth | GCLineStyle, v);
    // Validation must follow ChangeGC and precede drawing: it chooses the ops for this drawable
    // and computes the and/xor values that part 3 reads.
    ValidateGC(&b.pix->drawable, b.gc);
    ValidateGC(&b.pix->drawable, b.dash);

    // 1. 100-pixel arcs, 100 a request, spread over the pixmap.
    std::mt19937 rng(1);
    auto spread = [&](int w, int h, bool partial) {
        std::vector<xArc> a;
        for (int i = 0; i < 100; i++) {
            // Angles are in 1/64 degree, so 23040 is a full turn. Partial arcs extend 2000 to
            // 20999 units, about 31 to 328 degrees, and so never close.
            const int a1 = partial ? int(rng() % 23040) : 0, a2 = partial ? 2000 + int(rng() % 19000) : 23040;
            // Keeps each arc inside the pixmap: with w = h = 100, x is 10 to 1089 and y is 10 to
            // 889, so the far edges reach at most 1189 and 989.
            a.push_back({int16_t(10 + rng() % (1180 - w)), int16_t(10 + rng() % (980 - h)), uint16_t(w), uint16_t(h),
                         int16_t(a1), int16_t(a2)});
        }
        return a;
    };
    b.arcs("1a. 100-pixel circles, line width 0, 100 a request (per arc)", spread(100, 100, false), false, 20,
           "-circle100");
    b.arcs("1b. 100x50 ellipses, line width 0 (per arc)", spread(100, 50, false), false, 20, "-ellipse100");
    b.arcs("1c. 100-pixel on-off dashed circles (per arc)", spread(100, 100, false), true, 20, "-dcircle100");
    b.arcs("1d. 100-pixel partial circles (per arc)", spread(100, 100, true), false, 20, "-pcircle100");

    // 2. Points.
    std::vector<DDXPointRec> pts;
    for (int i = 0; i < 1000; i++) pts.push_back({int16_t(rng() % 1200), int16_t(rng() % 1100)});
    b.points("2. points, 1000 a request (per point)", pts, 50);

    // 3. The fast drawer and the generic stepper on the same circle.
    FbBits* bits;
    FbStride stride;
    int bpp, xoff, yoff;
    // Looked up once, outside the timing, so the fbArc32 side measures drawing alone. The pointer
    // is good only while the pixmap exists.
    fbGetDrawable(&b.pix->drawable, bits, stride, bpp, xoff, yoff);
    const FbGCPrivPtr priv = fbGetGCPrivate(b.gc);
    for (int size : {10, 100, 1000}) {
        const xArc arc{5, 5, uint16_t(size), uint16_t(size), 0, 23040};
        std::vector<RoundSide> sides = {
            {"miZeroPolyArc",
             [&] {
                 // miZeroPolyArc takes a mutable arc, so it gets a fresh one; fbArc32 reads the
                 // shared constant.
                 xArc a = arc;
                 miZeroPolyArc(&b.pix->drawable, b.gc, 1, &a);
             },
             {}},
            {"fbArc32",
             [&] { fbArc32(bits, stride, bpp, &arc, xoff, yoff, priv->and_, priv->xor_); },
             {}},
        };
        runRounds(sides, rounds, size >= 1000 ? 20 : 400);
        const std::string title = "3. one " + std::to_string(size) + "-pixel circle (per arc)";
        printRounds(title.c_str(), sides, 1, "ns");
    }

    printLoadAverage();
    // The GCs and the pixmap belong to the screen, so they go before it does. The server frees its
    // own pixmap and GCs when the connection closes.
    FreeGC(b.gc, 0);
    FreeGC(b.dash, 0);
    s->DestroyPixmap(b.pix);
    qortest::fbScreenRemove(s);
    xcb_disconnect(b.c);
    return 0;
}
