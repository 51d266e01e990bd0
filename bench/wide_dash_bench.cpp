// Dashed wide lines and rectangle outlines beside Xvfb executing the same requests
// (through xcb into a pixmap, one round trip a request), median and range of
// interleaved rounds; the x11perf figures of the matching tests on the same Xvfb are
// printed beside.  Our side runs the GC's Polylines and PolyRectangle.
//   1. polylines of 100 segments of 100 pixels, line width 10, miter joins and butt
//      caps, on-off dashes (1a, x11perf -wdline100) and double dashes (1b,
//      -wddline100), dash list (3, 1);
//   2. rectangle outlines, 100 a request: 100 x 100 of width 0 (2a, -orect100) and of
//      width 10 (2b, -worect100, four filled rectangles each), 500 x 500 of width 0
//      (2c, -orect500), and 100 x 100 of width 10 in on-off dashes (2d, closed dashed
//      polylines);
//   3. ours only: an on-off dashed line of 30,000 pixels (width 5, dashes (4, 4))
//      that crosses the pixmap and lies mostly outside it, against a 1,000-pixel one
//      lying wholly inside;
//   4. span groups: the polylines of 1 drawn with GXxor, where every dash's spans are
//      gathered so that each pixel is drawn once (4a on-off, 4b double dashes), and,
//      ours only, a double-dashed line of width 200 in dashes (1, 1) across the
//      pixmap, a thousand dashes overlapping their neighbours, in GXxor against GXcopy
//      (4c).
//
//   bench_wide_dash_bench [rounds [section]]   (section 1 to 4: that one only)
// bench-libs: qor_test_xscreen qor_test_support qor_xserver qor_foundation PkgConfig::XCB PkgConfig::PIXMAN
#include <xcb/xcb.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "round_timer.h"
#include "drawing_rig.h"
#include "xserver/fb/fb.h"
#include "xserver/include/gcstruct.h"
#include "xserver/mi/mipoly.h"
#include "xserver/mi/miwideline.h"

namespace {

constexpr int kW = 1200, kH = 1000;

// 100 rectangles of size s x s spread over the pixmap.
std::vector<xRectangle> rectangles(int s) {
    std::vector<xRectangle> v;
    for (int i = 0; i < 100; i++)
        v.push_back({int16_t(20 + (i * 37) % (kW - s - 40)), int16_t(20 + (i * 53) % (kH - s - 40)), uint16_t(s),
                     uint16_t(s)});
    return v;
}

struct Bench : DrawingRig {

    // Both GCs: line width, line style, cap and join; dashes (3, 1).
    void setGC(int lw, int style, int cap, int join) {
        const uint32_t xv[] = {uint32_t(lw), uint32_t(style), uint32_t(cap), uint32_t(join)};
        const uint32_t mask = XCB_GC_LINE_WIDTH | XCB_GC_LINE_STYLE | XCB_GC_CAP_STYLE | XCB_GC_JOIN_STYLE;
        xcb_change_gc(c, xgc, mask, xv);
        const uint8_t dashes[] = {3, 1};
        xcb_set_dashes(c, xgc, 0, 2, dashes);
        ChangeGCVal v[4];
        for (int i = 0; i < 4; i++) v[i].val = xv[i];
        ChangeGC(nullptr, gc, GCLineWidth | GCLineStyle | GCCapStyle | GCJoinStyle, v);
        ValidateGC(&pix->drawable, gc);
    }
    // Both GCs: the raster function.
    void setFunction(int function) {
        const uint32_t xv = uint32_t(function);
        xcb_change_gc(c, xgc, XCB_GC_FUNCTION, &xv);
        ChangeGCVal v;
        v.val = xv;
        ChangeGC(nullptr, gc, GCFunction, &v);
        ValidateGC(&pix->drawable, gc);
    }
    void ours(const std::vector<DDXPointRec>& pts) {
        std::vector<DDXPointRec> copy = pts;
        gc->ops->Polylines(&pix->drawable, gc, CoordModeOrigin, int(copy.size()), copy.data());
    }
    void lines(const char* title, const std::vector<DDXPointRec>& pts, long reps, const char* x11perfTest) {
        std::vector<xcb_point_t> xp;
        for (const DDXPointRec& p : pts) xp.push_back({p.x, p.y});
        std::vector<RoundSide> sides = {
            {"Xvfb PolyLine via xcb",
             [&] {
                 xcb_poly_line(c, XCB_COORD_MODE_ORIGIN, xpix, xgc, uint32_t(xp.size()), xp.data());
                 sync();
             },
             {}},
            {"ours Polylines", [&] { ours(pts); }, {}},
        };
        runRounds(sides, rounds, reps);
        printRounds(title, sides, double(pts.size() - 1), "ns");
        x11perf(x11perfTest);
    }
    void outlines(const char* title, const std::vector<xRectangle>& rects, long reps, const char* x11perfTest) {
        std::vector<xcb_rectangle_t> xr;
        for (const xRectangle& r : rects) xr.push_back({r.x, r.y, r.width, r.height});
        std::vector<RoundSide> sides = {
            {"Xvfb PolyRectangle via xcb",
             [&] {
                 xcb_poly_rectangle(c, xpix, xgc, uint32_t(xr.size()), xr.data());
                 sync();
             },
             {}},
            {"ours PolyRectangle",
             [&] {
                 std::vector<xRectangle> copy = rects;
                 gc->ops->PolyRectangle(&pix->drawable, gc, int(copy.size()), copy.data());
             },
             {}},
        };
        runRounds(sides, rounds, reps);
        printRounds(title, sides, double(rects.size()), "ns");
        x11perf(x11perfTest);
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 11;
    const int only = argc > 2 ? atoi(argv[2]) : 0;
    Bench b;
    b.rounds = rounds;
    if (!b.start(kW, kH, 0x00336699)) return 1;
    const uint32_t background = 0x00996633;
    xcb_change_gc(b.c, b.xgc, XCB_GC_BACKGROUND, &background);
    ChangeGCVal v;
    v.val = background;
    ChangeGC(nullptr, b.gc, GCBackground, &v);
    // Dashes (3, 1) on our GC, as the GC request handler stores them.
    unsigned char* dash = static_cast<unsigned char*>(malloc(2));
    if (!dash) return 1;
    dash[0] = 3;
    dash[1] = 1;
    if (b.gc->dash != DefaultDash) free(b.gc->dash);
    b.gc->dash = dash;
    b.gc->numInDashList = 2;
    b.gc->stateChanges |= GCDashList;

    // 1. Dashed polylines.
    if (!only || only == 1) {
    const std::vector<DDXPointRec> zz = zigzag(kW, kH, 100, 20);
    b.setGC(10, LineOnOffDash, CapButt, JoinMiter);
    b.lines("1a. on-off dashed 100-pixel segments, line width 10 (per segment)", zz, 5, "-wdline100");
    b.setGC(10, LineDoubleDash, CapButt, JoinMiter);
    b.lines("1b. double-dashed 100-pixel segments, line width 10 (per segment)", zz, 5, "-wddline100");
    }

    // 2. Rectangle outlines.
    if (!only || only == 2) {
    b.setGC(0, LineSolid, CapButt, JoinMiter);
    b.outlines("2a. 100 x 100 outlines, line width 0 (per rectangle)", rectangles(100), 10, "-orect100");
    b.setGC(10, LineSolid, CapButt, JoinMiter);
    b.outlines("2b. 100 x 100 outlines, line width 10 (per rectangle)", rectangles(100), 10, "-worect100");
    b.setGC(0, LineSolid, CapButt, JoinMiter);
    b.outlines("2c. 500 x 500 outlines, line width 0 (per rectangle)", rectangles(500), 2, "-orect500");
    b.setGC(10, LineOnOffDash, CapButt, JoinMiter);
    b.outlines("2d. 100 x 100 on-off dashed outlines, line width 10 (per rectangle)", rectangles(100), 2, nullptr);
    }

    // 3. A long dashed line mostly outside against a short one inside, ours only.
    if (!only || only == 3) {
        b.setGC(5, LineOnOffDash, CapButt, JoinMiter);
        dash[0] = 4;
        dash[1] = 4;
        b.gc->stateChanges |= GCDashList;
        ValidateGC(&b.pix->drawable, b.gc);
        const std::vector<DDXPointRec> longLine = {{-14400, 400}, {15600, 700}};
        const std::vector<DDXPointRec> shortLine = {{100, 100}, {1100, 500}};
        const unsigned long e0 = miPolyEdgesBuilt;
        b.ours(longLine);
        const unsigned long e1 = miPolyEdgesBuilt;
        b.ours(shortLine);
        const unsigned long e2 = miPolyEdgesBuilt;
        std::vector<RoundSide> sides = {
            {"ours 1,000 pixels inside", [&] { b.ours(shortLine); }, {}},
            {"ours 30,000 pixels mostly outside", [&] { b.ours(longLine); }, {}},
        };
        runRounds(sides, rounds, 20);
        printRounds("3. one dashed line, width 5, dashes (4, 4) (per line)", sides, 1.0, "ns");
        printf("  edges built: %lu for the long line, %lu for the short one\n", e1 - e0, e2 - e1);
    }

    // 4. Span groups: dashed lines under xor.
    if (!only || only == 4) {
        dash[0] = 3;
        dash[1] = 1;
        b.gc->stateChanges |= GCDashList;
        const std::vector<DDXPointRec> zz = zigzag(kW, kH, 100, 20);
        b.setFunction(XCB_GX_XOR);
        b.setGC(10, LineOnOffDash, CapButt, JoinMiter);
        b.lines("4a. 1a in GXxor (per segment)", zz, 5, nullptr);
        b.setGC(10, LineDoubleDash, CapButt, JoinMiter);
        b.lines("4b. 1b in GXxor (per segment)", zz, 5, nullptr);
        b.setGC(200, LineDoubleDash, CapButt, JoinMiter);
        dash[0] = 1;
        b.gc->stateChanges |= GCDashList;
        ValidateGC(&b.pix->drawable, b.gc);
        const std::vector<DDXPointRec> across = {{100, 150}, {1100, 850}};
        // Our GC's function alone, between the sides.
        auto function = [&](int f) {
            ChangeGCVal v;
            v.val = CARD32(f);
            ChangeGC(nullptr, b.gc, GCFunction, &v);
            ValidateGC(&b.pix->drawable, b.gc);
        };
        std::vector<RoundSide> sides = {
            {"ours GXcopy",
             [&] {
                 function(XCB_GX_COPY);
                 b.ours(across);
             },
             {}},
            {"ours GXxor (span groups)",
             [&] {
                 function(XCB_GX_XOR);
                 b.ours(across);
             },
             {}},
        };
        runRounds(sides, rounds, 2);
        printRounds("4c. double dashes (1, 1), width 200, 1,220 pixels long (per line)", sides, 1.0, "ns");
        b.setFunction(XCB_GX_COPY);
    }

    printLoadAverage();
    return 0;
}
