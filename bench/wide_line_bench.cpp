// Solid wide lines beside Xvfb executing the same requests (through xcb into a
// pixmap, one round trip a request), median and range of interleaved rounds; the
// x11perf figures of the matching tests on the same Xvfb are printed beside.  Our
// side runs the GC's Polylines, which reaches the wide-line code.
//   1. polylines of 100 segments a request in the shapes of x11perf's -wline10
//      (10-pixel segments of line width 1), -wline100 (100 pixels, width 10) and
//      -wline500 (500 pixels, width 50), miter joins and butt caps;
//   2. a 100-segment polyline of 100-pixel segments, width 10, with round joins and
//      round caps;
//   3. span groups: the polyline of 2 drawn with GXxor (every span gathered, sorted
//      and merged per scan line) against the same polyline with GXcopy (spans filled
//      as they are made), both ours; GXor beside them draws without groups but with
//      the per-pixel work of xor (no plain-store fill), which separates the cost of
//      the groups from that of the raster function.
//
//   bench_wide_line_bench [rounds]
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

struct Bench : DrawingRig {

    // Both GCs: function, line width, cap and join.
    void setGC(int alu, int lw, int cap, int join) {
        const uint32_t xv[] = {uint32_t(alu), uint32_t(lw), uint32_t(cap), uint32_t(join)};
        xcb_change_gc(c, xgc, XCB_GC_FUNCTION | XCB_GC_LINE_WIDTH | XCB_GC_CAP_STYLE | XCB_GC_JOIN_STYLE, xv);
        ChangeGCVal v[4];
        for (int i = 0; i < 4; i++) v[i].val = xv[i];
        ChangeGC(nullptr, gc, GCFunction | GCLineWidth | GCCapStyle | GCJoinStyle, v);
        ValidateGC(&pix->drawable, gc);
    }
    void ours(const std::vector<DDXPointRec>& pts, GCPtr g = nullptr) {
        if (!g) g = gc;
        std::vector<DDXPointRec> copy = pts;
        g->ops->Polylines(&pix->drawable, g, CoordModeOrigin, int(copy.size()), copy.data());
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
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 11;
    Bench b;
    b.rounds = rounds;
    const uint32_t foreground = 0x00336699;
    if (!b.start(kW, kH, foreground)) return 1;
    ScreenPtr s = b.screen;

    // 1. The shapes of x11perf's wide-line tests.
    b.setGC(GXcopy, 1, CapButt, JoinMiter);
    b.lines("1a. 10-pixel segments, line width 1, 100 a polyline (per segment)", zigzag(kW, kH, 10, 20), 50, "-wline10");
    b.setGC(GXcopy, 10, CapButt, JoinMiter);
    b.lines("1b. 100-pixel segments, line width 10 (per segment)", zigzag(kW, kH, 100, 20), 5, "-wline100");
    b.setGC(GXcopy, 50, CapButt, JoinMiter);
    b.lines("1c. 500-pixel segments, line width 50 (per segment)", zigzag(kW, kH, 500, 40), 1, "-wline500");

    // 2. Round joins and caps.
    const std::vector<DDXPointRec> round = zigzag(kW, kH, 100, 20);
    b.setGC(GXcopy, 10, CapRound, JoinRound);
    b.lines("2. 100-pixel segments, line width 10, round joins and caps (per segment)", round, 5, nullptr);

    // 3. Span groups: xor against copy, ours only.
    {
        GCPtr xorGC = CreateScratchGC(s, 24);
        ChangeGCVal xv[5];
        xv[0].val = 6;
        xv[1].val = foreground;
        xv[2].val = 10;
        xv[3].val = CapRound;
        xv[4].val = JoinRound;
        ChangeGC(nullptr, xorGC, GCFunction | GCForeground | GCLineWidth | GCCapStyle | GCJoinStyle, xv);
        ValidateGC(&b.pix->drawable, xorGC);
        GCPtr orGC = CreateScratchGC(s, 24);
        xv[0].val = 7;
        ChangeGC(nullptr, orGC, GCFunction | GCForeground | GCLineWidth | GCCapStyle | GCJoinStyle, xv);
        ValidateGC(&b.pix->drawable, orGC);
        std::vector<RoundSide> sides = {
            {"ours GXcopy", [&] { b.ours(round); }, {}},
            {"ours GXxor (span groups)", [&] { b.ours(round, xorGC); }, {}},
            {"ours GXor (no groups)", [&] { b.ours(round, orGC); }, {}},
        };
        runRounds(sides, rounds, 5);
        printRounds("3. the polyline of 2 in GXxor against GXcopy (per segment)", sides, 100.0, "ns");
        FreeGC(xorGC, 0);
        FreeGC(orGC, 0);
    }

    printLoadAverage();
    return 0;
}
