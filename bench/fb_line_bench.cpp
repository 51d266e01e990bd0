// Zero-width lines and segments of the framebuffer, each beside its reference in the
// same run (median and range of interleaved rounds):
//   1. the requests of x11perf's -seg100, -dseg100, -hseg100, -vseg100, -line100 and
//      -seg100c3 tests (100 lines of 100 pixels a request: segments in all
//      directions, dashed, horizontal and vertical ones, a polyline, segments under 3
//      clip rectangles) into a depth-24 pixmap, against Xvfb drawing the same
//      requests through xcb (one round trip a request); x11perf's own rate for each
//      test on the same Xvfb is printed beside;
//   2. the 32-bit segment kernel's AVX build against its built-in form on 100-pixel
//      horizontal segments.
//
//   bench_fb_line_bench [rounds]
// bench-libs: qor_test_xscreen qor_test_support qor_xserver qor_foundation PkgConfig::XCB PkgConfig::PIXMAN
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/cpu_support.h"
#include "round_timer.h"
#include "support/xscreen/fb_screen.h"
#include "support/xvfb_server.h"
#include "xvfb_figures.h"
#include "xserver/fb/fb.h"
#include "xserver/fb/kpzkernels.h"
#include "xserver/include/gcstruct.h"
#include "xserver/mi/mipoly.h"

namespace {

enum Shape { Any, Horizontal, Vertical };

struct Case {
    const char* test;  // the x11perf option
    Shape shape;
    bool dashed, polyline, clipped;
};

// 100 segments of 100 pixels inside 1024 x 768.
std::vector<xSegment> segments(Shape shape) {
    std::vector<xSegment> v;
    for (int i = 0; i < 100; i++) {
        const int16_t x = int16_t(120 + (i * 37) % 700), y = int16_t(120 + (i * 53) % 500);
        int dx = 99, dy = 0;
        if (shape == Vertical) {
            dx = 0;
            dy = 99;
        } else if (shape == Any) {
            // Directions around the circle, the longer axis 99 pixels.
            static const int dirs[8][2] = {{99, 0}, {99, 40}, {70, 99}, {0, 99}, {-60, 99}, {-99, 20}, {-99, -99}, {30, -99}};
            dx = dirs[i % 8][0];
            dy = dirs[i % 8][1];
        }
        v.push_back({x, y, int16_t(x + dx), int16_t(y + dy)});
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
    kpzCPU = cpuSupport();

    qortest::XvfbServer xvfb;
    if (!xvfb.start({"-noreset", "-linebias", "216", "-screen", "0", "1024x768x24"})) {
        fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
    if (xcb_connection_has_error(c)) return 1;
    xcb_screen_t* xs = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_pixmap_t xpix = xcb_generate_id(c);
    xcb_create_pixmap(c, 24, xpix, xs->root, 1024, 768);
    PixmapPtr target = s->CreatePixmap(s, 1024, 768, 24, 0);

    const Case cases[] = {
        {"-seg100", Any, false, false, false},        {"-dseg100", Any, true, false, false},
        {"-hseg100", Horizontal, false, false, false}, {"-vseg100", Vertical, false, false, false},
        {"-line100", Any, false, true, false},        {"-seg100c3", Any, false, false, true},
    };
    const xRectangle clips[3] = {{100, 100, 300, 600}, {450, 50, 200, 400}, {700, 300, 250, 400}};
    for (const Case& k : cases) {
        const std::vector<xSegment> segs = segments(k.shape);
        std::vector<DDXPointRec> pts;
        for (const xSegment& sg : segs) pts.push_back({sg.x1, sg.y1});
        std::vector<xcb_segment_t> xsegs;
        for (const xSegment& sg : segs) xsegs.push_back({sg.x1, sg.y1, sg.x2, sg.y2});
        std::vector<xcb_point_t> xpts;
        for (const DDXPointRec& p : pts) xpts.push_back({p.x, p.y});

        const xcb_gcontext_t xgc = xcb_generate_id(c);
        const uint32_t xv[] = {0x00336699, 0x00CC9966, uint32_t(k.dashed ? 1 : 0)};
        xcb_create_gc(c, xgc, xpix, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND | XCB_GC_LINE_STYLE, xv);
        GCPtr gc = CreateScratchGC(s, 24);
        ChangeGCVal v[3];
        v[0].val = 0x00336699;
        v[1].val = 0x00CC9966;
        v[2].val = k.dashed ? 1 : 0;
        ChangeGC(nullptr, gc, GCForeground | GCBackground | GCLineStyle, v);
        if (k.clipped) {
            std::vector<xcb_rectangle_t> xr;
            for (const xRectangle& r : clips) xr.push_back({r.x, r.y, r.width, r.height});
            xcb_set_clip_rectangles(c, XCB_CLIP_ORDERING_UNSORTED, xgc, 0, 0, 3, xr.data());
            auto* copy = static_cast<xRectangle*>(malloc(sizeof clips));
            memcpy(copy, clips, sizeof clips);
            gc->funcs->ChangeClip(gc, CT_UNSORTED, copy, 3);
        }
        ValidateGC(&target->drawable, gc);

        std::vector<RoundSide> sides = {
            {"Xvfb via xcb",
             [&] {
                 if (k.polyline)
                     xcb_poly_line(c, XCB_COORD_MODE_ORIGIN, xpix, xgc, uint32_t(xpts.size()), xpts.data());
                 else
                     xcb_poly_segment(c, xpix, xgc, uint32_t(xsegs.size()), xsegs.data());
                 free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
             },
             {}},
            {"ours",
             [&] {
                 if (k.polyline) {
                     std::vector<DDXPointRec> p = pts;
                     gc->ops->Polylines(&target->drawable, gc, CoordModeOrigin, int(p.size()), p.data());
                 } else {
                     std::vector<xSegment> sg = segs;
                     gc->ops->PolySegment(&target->drawable, gc, int(sg.size()), sg.data());
                 }
             },
             {}},
        };
        runRounds(sides, rounds, 50);
        const std::string title = std::string(k.test + 1) + ": 100 lines of 100 pixels a request (per line)";
        printRounds(title.c_str(), sides, 1000.0 * 100, "us");
        const std::string rate = x11perfRate(xvfb.display(), k.test);
        printf("  x11perf on the same Xvfb: %s\n", rate.empty() ? "(not run)" : rate.c_str());
        FreeGC(gc, 0);
        xcb_free_gc(c, xgc);
    }

    // 2. The segment kernel's forms on 100-pixel horizontal segments.
    {
        GCPtr gc = CreateScratchGC(s, 24);
        ValidateGC(&target->drawable, gc);
        const std::vector<xSegment> segs = segments(Horizontal);
        std::vector<RoundSide> sides;
        for (const auto& form : kpzPolySegment32Forms) {
            if (!kpzFormRuns(form.needs, cpuSupport())) continue;
            auto fn = form.fn;
            sides.push_back({form.name,
                             [&, fn] {
                                 std::vector<xSegment> sg = segs;
                                 fn(&target->drawable, gc, int(sg.size()), sg.data());
                             },
                             {}});
        }
        runRounds(sides, rounds, 200);
        printRounds("32-bit segment kernel, 100 horizontal segments of 100 pixels (per segment)", sides, 1000.0 * 100,
                    "us");
        FreeGC(gc, 0);
    }
    printLoadAverage();

    s->DestroyPixmap(target);
    qortest::fbScreenRemove(s);
    xcb_disconnect(c);
    return 0;
}
