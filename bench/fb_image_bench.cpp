// Images and plane copies of the framebuffer, each beside its reference in the same
// run (median and range of interleaved rounds):
//   1. ZPixmap PutImage of 1920x1080 at 32 bits per pixel through the GC's PutImage,
//      against memcpy of the same bytes (into a buffer of its own, and into the
//      pixmap's rows); GetImage of the same area against memcpy;
//   2. CopyPlane from a bitmap into a depth-24 pixmap, 100x100 and 500x500, against
//      Xvfb executing the same requests through xcb (a round trip every 50 requests),
//      with x11perf -copyplane100 / -copyplane500 on the same Xvfb printed beside;
//   3. XYPixmap PutImage of 100x100 at depth 24 against Xvfb the same way, with
//      x11perf -putimagexy100 printed beside.
//
//   bench_fb_image_bench [rounds]
// bench-libs: qor_test_xscreen qor_test_support qor_xserver qor_foundation PkgConfig::XCB PkgConfig::PIXMAN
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

GCPtr makeGc(ScreenPtr s, DrawablePtr d, int depth) {
    GCPtr gc = CreateScratchGC(s, unsigned(depth));
    ChangeGCVal v[4];
    v[0].val = 0x00336699;
    v[1].val = 0x00102030;
    v[2].val = 0;  // no graphics exposures
    ChangeGC(nullptr, gc, GCForeground | GCBackground | GCGraphicsExposures, v);
    ValidateGC(d, gc);
    return gc;
}

void sync(xcb_connection_t* c) { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 15;
    InitRegions();
    dixResetPrivates();
    ScreenPtr s = qortest::fbScreenAdd();
    if (!s) return 1;

    // 1. ZPixmap PutImage and GetImage against memcpy.
    {
        PixmapPtr pix = s->CreatePixmap(s, kW, kH, 24, 0);
        GCPtr gc = makeGc(s, &pix->drawable, 24);
        std::vector<uint32_t> image(size_t(kW) * kH, 0x01020304u), ref(size_t(kW) * kH);
        std::vector<RoundSide> put = {
            {"memcpy 1920x1080x4 bytes", [&] { memcpy(ref.data(), image.data(), image.size() * 4); }, {}},
            // The same copy into the pixmap's own rows, whose start (after the pixmap
            // record and its privates) is 8-byte but not cache-line aligned.
            {"memcpy into the pixmap's rows",
             [&] { memcpy(pix->devPrivate, image.data(), image.size() * 4); }, {}},
            {"ours PutImage ZPixmap",
             [&] {
                 gc->ops->PutImage(&pix->drawable, gc, 24, 0, 0, kW, kH, 0, 2, reinterpret_cast<char*>(image.data()));
             },
             {}},
        };
        runRounds(put, rounds, 10);
        printRounds("ZPixmap PutImage 1920x1080 at 32 bpp (per image)", put, 1000.0, "us");
        std::vector<RoundSide> get = {
            {"memcpy 1920x1080x4 bytes", [&] { memcpy(ref.data(), pix->devPrivate, image.size() * 4); }, {}},
            {"ours GetImage ZPixmap",
             [&] { s->GetImage(&pix->drawable, 0, 0, kW, kH, 2, ~0ul, reinterpret_cast<char*>(image.data())); }, {}},
        };
        runRounds(get, rounds, 10);
        printRounds("ZPixmap GetImage 1920x1080 at 32 bpp (per image)", get, 1000.0, "us");
        FreeGC(gc, 0);
        s->DestroyPixmap(pix);
    }

    qortest::XvfbServer xvfb;
    if (!xvfb.start({"-noreset", "-screen", "0", "1024x768x24"})) {
        fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
    if (xcb_connection_has_error(c)) return 1;
    xcb_screen_t* xs = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_pixmap_t xdst = xcb_generate_id(c);
    xcb_create_pixmap(c, 24, xdst, xs->root, 1024, 768);
    const xcb_gcontext_t xgc = xcb_generate_id(c);
    const uint32_t gv[] = {0x00336699, 0x00102030, 0};
    xcb_create_gc(c, xgc, xdst, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND | XCB_GC_GRAPHICS_EXPOSURES, gv);
    PixmapPtr dst = s->CreatePixmap(s, 1024, 768, 24, 0);
    GCPtr gc = makeGc(s, &dst->drawable, 24);
    constexpr int kBatch = 50;

    // 2. CopyPlane 1 -> 24 against Xvfb.
    for (int size : {100, 500}) {
        PixmapPtr bits = s->CreatePixmap(s, size, size, 1, 0);
        auto* b = static_cast<uint8_t*>(bits->devPrivate);
        for (int i = 0; i < bits->devKind * size; i++) b[i] = uint8_t(i * 37 + i / 7);
        const xcb_pixmap_t xbits = xcb_generate_id(c);
        xcb_create_pixmap(c, 1, xbits, xs->root, uint16_t(size), uint16_t(size));
        const xcb_gcontext_t bgc = xcb_generate_id(c);
        xcb_create_gc(c, bgc, xbits, 0, nullptr);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, xbits, bgc, uint16_t(size), uint16_t(size), 0, 0, 0, 1,
                      uint32_t(bits->devKind * size), b);
        sync(c);
        int k = 0;
        std::vector<RoundSide> sides = {
            {"Xvfb CopyPlane via xcb",
             [&] {
                 xcb_copy_plane(c, xbits, xdst, xgc, 0, 0, int16_t((k * 7) % 400), int16_t((k * 5) % 200),
                                uint16_t(size), uint16_t(size), 1);
                 if (++k % kBatch == 0) sync(c);
             },
             {}},
            {"ours CopyPlane",
             [&] {
                 RegionPtr r = gc->ops->CopyPlane(&bits->drawable, &dst->drawable, gc, 0, 0, size, size,
                                                  (k * 7) % 400, (k * 5) % 200, 1);
                 if (r) RegionDestroy(r);
                 k++;
             },
             {}},
        };
        runRounds(sides, rounds, size == 100 ? 500 : 50);
        const std::string title = "CopyPlane 1 -> 24 of " + std::to_string(size) + "x" + std::to_string(size) +
                                  " (per request)";
        printRounds(title.c_str(), sides, 1000.0, "us");
        const std::string rate = x11perfRate(xvfb.display(), size == 100 ? "-copyplane100" : "-copyplane500");
        printf("  x11perf on the same Xvfb: %s\n", rate.empty() ? "(not run)" : rate.c_str());
        xcb_free_gc(c, bgc);
        xcb_free_pixmap(c, xbits);
        s->DestroyPixmap(bits);
    }

    // 3. XYPixmap PutImage 100x100 at depth 24 against Xvfb.
    {
        const size_t plane = ((100 + 31) / 32) * 4 * 100;
        std::vector<uint32_t> image(plane * 24 / 4);
        for (size_t i = 0; i < image.size(); i++) image[i] = uint32_t(i * 2654435761u);
        int k = 0;
        std::vector<RoundSide> sides = {
            {"Xvfb PutImage XYPixmap via xcb",
             [&] {
                 xcb_put_image(c, XCB_IMAGE_FORMAT_XY_PIXMAP, xdst, xgc, 100, 100, int16_t((k * 7) % 900),
                               int16_t((k * 5) % 600), 0, 24, uint32_t(image.size() * 4),
                               reinterpret_cast<const uint8_t*>(image.data()));
                 if (++k % kBatch == 0) sync(c);
             },
             {}},
            {"ours PutImage XYPixmap",
             [&] {
                 gc->ops->PutImage(&dst->drawable, gc, 24, (k * 7) % 900, (k * 5) % 600, 100, 100, 0, 1,
                                   reinterpret_cast<char*>(image.data()));
                 k++;
             },
             {}},
        };
        runRounds(sides, rounds, 500);
        printRounds("XYPixmap PutImage 100x100 at depth 24 (per request)", sides, 1000.0, "us");
        const std::string rate = x11perfRate(xvfb.display(), "-putimagexy100");
        printf("  x11perf on the same Xvfb: %s\n", rate.empty() ? "(not run)" : rate.c_str());
    }

    printLoadAverage();
    FreeGC(gc, 0);
    s->DestroyPixmap(dst);
    qortest::fbScreenRemove(s);
    xcb_disconnect(c);
    return 0;
}
