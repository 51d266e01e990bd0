// Tiled and stippled fills of the framebuffer, each beside its reference in the same
// run (median and range of interleaved rounds):
//   1. the rectangles of x11perf's -tilerect, -oddtilerect, -srect, -osrect, -oddsrect
//      and -oddosrect tests (100x100 and 500x500; 4x4 tiles, 8x8 stipples, 17x15 odd
//      patterns) as PolyFillRectangle requests into a depth-24 pixmap, against Xvfb
//      drawing the same requests through xcb (one round trip a request); x11perf's
//      own rate for each test on the same Xvfb is printed beside;
//   2. a 4x4 tile over 1920x1080 against the pixel library compositing the same tile
//      with SRC and repeat NORMAL into the same rectangle.
//
//   bench_fb_pattern_fill_bench [rounds]
// bench-libs: qor_test_xscreen qor_test_support qor_xserver qor_foundation PkgConfig::XCB PkgConfig::PIXMAN
#include <pixman.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "round_timer.h"
#include "support/xscreen/fb_screen.h"
#include "support/xvfb_server.h"
#include "xvfb_figures.h"
#include "xserver/fb/fb.h"
#include "xserver/include/gcstruct.h"

namespace {

// x11perf's patterns: a 4x4 tile and 8x8 stipple, and the odd 17x15 ones.
struct Case {
    const char* test;  // the x11perf option
    int fillStyle;
    bool odd;
    int size;
};

uint32_t next(uint32_t& x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// Pattern rows in ZPixmap layout (depth 24 in 32 bits, or one bit), padded to 4 bytes.
std::vector<uint8_t> patternBytes(int depth, int w, int h, uint32_t seed) {
    const size_t stride = depth == 1 ? size_t((w + 31) / 32 * 4) : size_t(w) * 4;
    std::vector<uint8_t> v(stride * size_t(h));
    for (auto& b : v) b = uint8_t(next(seed));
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
    if (!xvfb.start({"-noreset", "-screen", "0", "1024x768x24"})) {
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
        {"-tilerect100", FillTiled, false, 100},         {"-oddtilerect100", FillTiled, true, 100},
        {"-srect100", FillStippled, false, 100},         {"-osrect100", FillOpaqueStippled, false, 100},
        {"-oddsrect100", FillStippled, true, 100},       {"-oddosrect100", FillOpaqueStippled, true, 100},
        {"-tilerect500", FillTiled, false, 500},         {"-oddtilerect500", FillTiled, true, 500},
        {"-srect500", FillStippled, false, 500},         {"-osrect500", FillOpaqueStippled, false, 500},
        {"-oddsrect500", FillStippled, true, 500},       {"-oddosrect500", FillOpaqueStippled, true, 500},
    };
    for (const Case& k : cases) {
        const int pw = k.odd ? 17 : k.fillStyle == FillTiled ? 4 : 8, ph = k.odd ? 15 : k.fillStyle == FillTiled ? 4 : 8;
        const int depth = k.fillStyle == FillTiled ? 24 : 1;
        const std::vector<uint8_t> pat = patternBytes(depth, pw, ph, 0x1234567u + uint32_t(pw));

        // Xvfb: the pattern pixmap and a GC of the fill style.
        const xcb_pixmap_t xp = xcb_generate_id(c);
        xcb_create_pixmap(c, uint8_t(depth), xp, xs->root, uint16_t(pw), uint16_t(ph));
        const xcb_gcontext_t pgc = xcb_generate_id(c);
        xcb_create_gc(c, pgc, xp, 0, nullptr);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, xp, pgc, uint16_t(pw), uint16_t(ph), 0, 0, 0, uint8_t(depth),
                      uint32_t(pat.size()), pat.data());
        xcb_free_gc(c, pgc);
        const xcb_gcontext_t xgc = xcb_generate_id(c);
        const uint32_t xv[] = {0x00336699, 0x00CC9966, uint32_t(k.fillStyle), xp};
        xcb_create_gc(c, xgc, xpix,
                      XCB_GC_FOREGROUND | XCB_GC_BACKGROUND | XCB_GC_FILL_STYLE |
                          (k.fillStyle == FillTiled ? XCB_GC_TILE : XCB_GC_STIPPLE),
                      xv);

        // Ours.
        PixmapPtr p = s->CreatePixmap(s, pw, ph, depth, 0);
        memcpy(p->devPrivate, pat.data(), pat.size());
        GCPtr gc = CreateScratchGC(s, 24);
        ChangeGCVal v[4];
        v[0].val = 0x00336699;
        v[1].val = 0x00CC9966;
        v[2].val = CARD32(k.fillStyle);
        v[3].ptr = p;
        ChangeGC(nullptr, gc,
                 GCForeground | GCBackground | GCFillStyle | (k.fillStyle == FillTiled ? GCTile : GCStipple), v);
        s->DestroyPixmap(p);
        ValidateGC(&target->drawable, gc);

        const int n = k.size == 100 ? 100 : 4;
        std::vector<xRectangle> rects;
        std::vector<xcb_rectangle_t> xrects;
        for (int i = 0; i < n; i++) {
            const int16_t x = int16_t((i * 37) % (1024 - k.size)), y = int16_t((i * 53) % (768 - k.size));
            rects.push_back({x, y, uint16_t(k.size), uint16_t(k.size)});
            xrects.push_back({x, y, uint16_t(k.size), uint16_t(k.size)});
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
                 gc->ops->PolyFillRect(&target->drawable, gc, n, r.data());
             },
             {}},
        };
        runRounds(sides, rounds, k.size == 100 ? 20 : 10);
        const std::string title = std::string(k.test + 1) + ": " + std::to_string(pw) + "x" + std::to_string(ph) +
                                  " pattern, " + std::to_string(k.size) + "x" + std::to_string(k.size) + ", " +
                                  std::to_string(n) + " a request (per rectangle)";
        printRounds(title.c_str(), sides, 1000.0 * n, "us");
        const std::string rate = x11perfRate(xvfb.display(), k.test);
        printf("  x11perf on the same Xvfb: %s\n", rate.empty() ? "(not run)" : rate.c_str());
        FreeGC(gc, 0);
        xcb_free_gc(c, xgc);
        xcb_free_pixmap(c, xp);
    }

    // 2. A 4x4 tile over full HD against the pixel library's repeating composite.
    {
        constexpr int kW = 1920, kH = 1080;
        PixmapPtr pix = s->CreatePixmap(s, kW, kH, 24, 0);
        const std::vector<uint8_t> pat = patternBytes(24, 4, 4, 99);
        PixmapPtr tile = s->CreatePixmap(s, 4, 4, 24, 0);
        memcpy(tile->devPrivate, pat.data(), pat.size());
        GCPtr gc = CreateScratchGC(s, 24);
        ChangeGCVal v[2];
        v[0].val = FillTiled;
        v[1].ptr = tile;
        ChangeGC(nullptr, gc, GCFillStyle | GCTile, v);
        ValidateGC(&pix->drawable, gc);
        std::vector<uint32_t> ref(size_t(kW) * kH), tileBits(16);
        memcpy(tileBits.data(), pat.data(), 64);
        pixman_image_t* src = pixman_image_create_bits(PIXMAN_x8r8g8b8, 4, 4, tileBits.data(), 16);
        pixman_image_set_repeat(src, PIXMAN_REPEAT_NORMAL);
        pixman_image_t* dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, kW, kH, ref.data(), kW * 4);
        std::vector<RoundSide> sides = {
            {"pixman composite SRC repeat",
             [&] { pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kW, kH); },
             {}},
            {"ours PolyFillRect FillTiled",
             [&] {
                 xRectangle r = {0, 0, kW, kH};
                 gc->ops->PolyFillRect(&pix->drawable, gc, 1, &r);
             },
             {}},
        };
        runRounds(sides, rounds, 10);
        printRounds("4x4 tile over 1920x1080, 32 bpp (per fill)", sides, 1000.0, "us");
        pixman_image_unref(src);
        pixman_image_unref(dst);
        FreeGC(gc, 0);
        s->DestroyPixmap(tile);
        s->DestroyPixmap(pix);
    }
    printLoadAverage();

    s->DestroyPixmap(target);
    qortest::fbScreenRemove(s);
    xcb_disconnect(c);
    return 0;
}
