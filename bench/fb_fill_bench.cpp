// Solid fills of the framebuffer, each beside its reference in the same run (median and
// range of interleaved rounds):
//   1. GXcopy at 32 bits per pixel, one rectangle of 1920x1080, 500x500 and 100x100,
//      through the GC's PolyFillRect, against pixman_fill of the same rectangle;
//   2. a full-HD GXxor fill against memcpy of the same bytes;
//   3. 10x10 and 100x100 rectangles (1000 / 100 a request) against Xvfb drawing the
//      same PolyFillRectangle requests through xcb into a pixmap (one round trip a
//      request); x11perf -rect10 / -rect100 on the same Xvfb are printed beside.
//
//   bench_fb_fill_bench [rounds]
// bench-libs: qor_test_xscreen qor_test_support qor_xserver qor_foundation PkgConfig::XCB PkgConfig::PIXMAN
#include <pixman.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "round_timer.h"
#include "xvfb_figures.h"
#include "support/xscreen/fb_screen.h"
#include "support/xvfb_server.h"
#include "xserver/fb/fb.h"
#include "xserver/include/gcstruct.h"

namespace {

constexpr int kW = 1920, kH = 1080;

GCPtr makeGc(ScreenPtr s, PixmapPtr pix, int alu, uint32_t fg) {
    GCPtr gc = CreateScratchGC(s, 24);
    ChangeGCVal v[2];
    v[0].val = CARD32(alu);
    v[1].val = fg;
    ChangeGC(nullptr, gc, GCFunction | GCForeground, v);
    ValidateGC(&pix->drawable, gc);
    return gc;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 15;
    InitRegions();
    dixResetPrivates();
    ScreenPtr s = qortest::fbScreenAdd();
    if (!s) return 1;
    PixmapPtr pix = s->CreatePixmap(s, kW, kH, 24, 0);
    std::vector<uint32_t> ref(size_t(kW) * kH);
    const int refStride = kW;

    // 1. GXcopy against pixman_fill.
    GCPtr copyGc = makeGc(s, pix, GXcopy, 0x00336699);
    for (int size : {0, 500, 100}) {
        const int w = size ? size : kW, h = size ? size : kH;
        xRectangle r = {int16_t(size ? 37 : 0), int16_t(size ? 21 : 0), uint16_t(w), uint16_t(h)};
        std::vector<RoundSide> sides = {
            {"pixman_fill",
             [&] { pixman_fill(ref.data(), refStride, 32, r.x, r.y, w, h, 0x00336699); },
             {}},
            {"ours PolyFillRect GXcopy",
             [&] {
                 xRectangle rr = r;
                 copyGc->ops->PolyFillRect(&pix->drawable, copyGc, 1, &rr);
             },
             {}},
        };
        const long reps = size == 0 ? 20 : size == 500 ? 200 : 4000;
        runRounds(sides, rounds, reps);
        const std::string title = "GXcopy fill 32 bpp " + std::to_string(w) + "x" + std::to_string(h) + " (per fill)";
        printRounds(title.c_str(), sides, 1000.0, "us");
    }

    // 2. GXxor full HD against memcpy of the same bytes.
    {
        GCPtr xorGc = makeGc(s, pix, 6, 0x00FFFFFF);
        std::vector<uint32_t> src(size_t(kW) * kH, 0x01020304u);
        xRectangle r = {0, 0, kW, kH};
        std::vector<RoundSide> sides = {
            {"memcpy 1920x1080x4 bytes", [&] { memcpy(ref.data(), src.data(), src.size() * 4); }, {}},
            {"ours PolyFillRect GXxor",
             [&] {
                 xRectangle rr = r;
                 xorGc->ops->PolyFillRect(&pix->drawable, xorGc, 1, &rr);
             },
             {}},
        };
        runRounds(sides, rounds, 20);
        printRounds("GXxor fill 32 bpp 1920x1080 (per fill)", sides, 1000.0, "us");
        FreeGC(xorGc, 0);
    }

    // 3. Rectangles against Xvfb.
    qortest::XvfbServer xvfb;
    if (!xvfb.start({"-noreset", "-screen", "0", "1024x768x24"})) {
        fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
    if (xcb_connection_has_error(c)) return 1;
    xcb_screen_t* xs = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_pixmap_t xpix = xcb_generate_id(c);
    xcb_create_pixmap(c, 24, xpix, xs->root, 1024, 768);
    const xcb_gcontext_t xgc = xcb_generate_id(c);
    const uint32_t fgv = 0x00336699;
    xcb_create_gc(c, xgc, xpix, XCB_GC_FOREGROUND, &fgv);
    PixmapPtr target = s->CreatePixmap(s, 1024, 768, 24, 0);
    GCPtr rectGc = makeGc(s, target, GXcopy, 0x00336699);
    for (int size : {10, 100}) {
        const int n = size == 10 ? 1000 : 100;
        std::vector<xRectangle> rects;
        std::vector<xcb_rectangle_t> xrects;
        for (int i = 0; i < n; i++) {
            const int16_t x = int16_t((i * 37) % (1024 - size)), y = int16_t((i * 53) % (768 - size));
            rects.push_back({x, y, uint16_t(size), uint16_t(size)});
            xrects.push_back({x, y, uint16_t(size), uint16_t(size)});
        }
        std::vector<RoundSide> sides = {
            {"Xvfb PolyFillRectangle via xcb",
             [&] {
                 xcb_poly_fill_rectangle(c, xpix, xgc, uint32_t(n), xrects.data());
                 free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
             },
             {}},
            {"ours PolyFillRect",
             [&] {
                 std::vector<xRectangle> r = rects;
                 rectGc->ops->PolyFillRect(&target->drawable, rectGc, n, r.data());
             },
             {}},
        };
        runRounds(sides, rounds, size == 10 ? 50 : 20);
        const std::string title = std::to_string(size) + "x" + std::to_string(size) + " rectangles, " +
                                  std::to_string(n) + " a request (per rectangle)";
        printRounds(title.c_str(), sides, double(n), "ns");
        const std::string rate = x11perfRate(xvfb.display(), size == 10 ? "-rect10" : "-rect100");
        printf("  x11perf on the same Xvfb: %s\n", rate.empty() ? "(not run)" : rate.c_str());
    }
    printLoadAverage();

    FreeGC(rectGc, 0);
    FreeGC(copyGc, 0);
    s->DestroyPixmap(target);
    s->DestroyPixmap(pix);
    qortest::fbScreenRemove(s);
    xcb_disconnect(c);
    return 0;
}
