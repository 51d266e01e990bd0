// The one-bit expansion and plane extraction forms, each beside its references in the
// same run (median and range of interleaved rounds); forms this processor cannot run
// are left out and named.
//   1. The expansion of an XYBitmap PutImage of 1920x1080 (opaque, as GXcopy gives it,
//      and a general rule, as GXxor does) at 32 bits per pixel: the general form, the
//      built-in four-lane form and the SSE4.1, AVX and AVX2 builds called directly;
//      the same at 8 bits per pixel (the general form, the SSE4.1 and AVX builds: the
//      8-bit expansion has no built-in form and no AVX2 build).
//   2. The plane extraction of a CopyPlane 32 -> 1 of 1920x1080 and of 500x500: the
//      general one-pixel loop, the built-in sixteen-pixel form and the AVX2 build.
//   3. XYBitmap PutImage into depth-24 and depth-8 pixmaps, CopyPlane from a depth-24
//      pixmap into a bitmap and XYPixmap GetImage of a depth-24 pixmap, 100x100 and
//      500x500, through our GC and screen (kpzCPU none and all this processor's
//      features) against Xvfb executing the same requests through xcb (a round trip
//      every 50 requests, and at least once a round; GetImage waits for each reply); x11perf -putimagexy500,
//      -copyplane500 and -getimagexy500 on the same Xvfb are printed beside.
//
//   bench_fb_bltone_bench [rounds]
// bench-libs: qor_test_xscreen qor_test_support qor_xserver qor_foundation PkgConfig::XCB PkgConfig::PIXMAN
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "foundation/cpu_support.h"
#include "round_timer.h"
#include "support/xscreen/fb_screen.h"
#include "support/xvfb_server.h"
#include "xserver/fb/kpzkernels.h"
#include "xserver/include/gcstruct.h"
#include "xvfb_figures.h"

namespace {

constexpr int kW = 1920, kH = 1080;

std::vector<uint32_t> randomWords(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint32_t> v(n);
    for (auto& w : v) w = uint32_t(rng());
    return v;
}

void skipped(const char* name) { printf("  %s: not run, this processor lacks its instruction set\n", name); }

template <size_t N>
void expansion(int rounds, const kpzKernelForm<KpzBltOneProc> (&forms)[N], int bpp, bool opaque) {
    const int srcStride = kW / 32, dstStride = kW * bpp / 32;
    std::vector<uint32_t> src = randomWords(size_t(srcStride) * kH, 1);
    std::vector<FbBits> dst(size_t(dstStride) * kH, 0x40404040u);
    const FbBits rep = bpp == 8 ? 0x01010101u : 1u;
    const FbBits fgand = opaque ? 0 : FB_ALLONES, fgxor = 0x33u * rep, bgand = opaque ? 0 : FB_ALLONES,
                 bgxor = opaque ? 0x66u * rep : 0x0Fu * rep;
    std::vector<RoundSide> sides = {
        {"general form (fbBltOneGeneral)",
         [&] {
             fbBltOneGeneral(src.data(), srcStride, 0, dst.data(), dstStride, 0, bpp, kW * bpp, kH, fgand, fgxor, bgand,
                             bgxor);
         },
         {}},
    };
    for (const auto& f : forms) {
        if (!kpzFormRuns(f.needs, cpuSupport())) {
            skipped(f.name);
            continue;
        }
        sides.push_back({f.name,
                         [&, fn = f.fn] {
                             fn(src.data(), srcStride, 0, dst.data(), dstStride, 0, kW * bpp, kH, fgand, fgxor, bgand,
                                bgxor);
                         },
                         {}});
    }
    runRounds(sides, rounds, 5);
    const std::string title = std::string("XYBitmap expansion 1920x1080 to ") + std::to_string(bpp) + " bpp, " +
                              (opaque ? "opaque" : "general (xor)") + " (per image)";
    printRounds(title.c_str(), sides, 1000.0, "us");
}

void planeExtraction(int rounds, int w, int h) {
    std::vector<FbBits> src = randomWords(size_t(w) * size_t(h), 2);
    const int dstStride = (w + 31) / 32;
    std::vector<FbStip> dst(size_t(dstStride) * size_t(h));
    std::vector<RoundSide> sides = {
        {"general form (fbBltPlaneGeneral)",
         [&] {
             fbBltPlaneGeneral(src.data(), w, 0, 32, dst.data(), dstStride, 0, w * 32, h, 0, FB_ALLONES, 0, 0,
                               0x00000400u);
         },
         {}},
    };
    for (const auto& f : kpzBltPlane32Forms) {
        if (!kpzFormRuns(f.needs, cpuSupport())) {
            skipped(f.name);
            continue;
        }
        sides.push_back({f.name,
                         [&, fn = f.fn] {
                             fn(src.data(), w, 0, dst.data(), dstStride, 0, w * 32, h, 0, FB_ALLONES, 0, 0,
                                0x00000400u);
                         },
                         {}});
    }
    runRounds(sides, rounds, std::max(5L, 10000000L / (long(w) * h)));
    const std::string title = "Plane extraction " + std::to_string(w) + "x" + std::to_string(h) +
                              " of 32-bit pixels (CopyPlane 32 -> 1, per image)";
    printRounds(title.c_str(), sides, 1000.0, "us");
}

GCPtr makeGc(ScreenPtr s, DrawablePtr d, int depth) {
    GCPtr gc = CreateScratchGC(s, unsigned(depth));
    ChangeGCVal v[3];
    v[0].val = 0x00336699u & ((1u << depth) - 1);
    v[1].val = 0x00102030u & ((1u << depth) - 1);
    v[2].val = 0;  // no graphics exposures
    ChangeGC(nullptr, gc, GCForeground | GCBackground | GCGraphicsExposures, v);
    ValidateGC(d, gc);
    return gc;
}

void sync(xcb_connection_t* c) { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

// Sides: Xvfb first, then ours with kpzCPU 0 and with every feature.
void threeSides(int rounds, long reps, const std::string& title, std::function<void()> xvfb,
                std::function<void()> ours) {
    const uint32_t all = cpuSupport();
    std::vector<RoundSide> sides = {
        {"Xvfb via xcb", xvfb, {}},
        {"ours, kpzCPU none",
         [&] {
             kpzCPU = 0;
             ours();
         },
         {}},
        {"ours, kpzCPU all features",
         [&] {
             kpzCPU = all;
             ours();
         },
         {}},
    };
    runRounds(sides, rounds, reps);
    printRounds(title.c_str(), sides, 1000.0, "us");
}

void againstXvfb(int rounds) {
    qortest::XvfbServer xvfb;
    if (!xvfb.start({"-noreset", "-screen", "0", "1024x768x24"})) {
        printf("Xvfb did not start: the comparison with Xvfb is left out\n");
        return;
    }
    xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
    if (xcb_connection_has_error(c)) return;
    xcb_screen_t* xs = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    ScreenPtr s = qortest::fbScreenAdd();
    if (!s) return;
    constexpr int kArea = 1024;

    // Targets of depth 24 and 8 on both sides, and a bitmap.
    struct Target {
        int depth;
        PixmapPtr ours;
        GCPtr gc;
        xcb_pixmap_t xpix;
        xcb_gcontext_t xgc;
    };
    auto target = [&](int depth) {
        Target t{depth, s->CreatePixmap(s, kArea, kArea, depth, 0), nullptr, xcb_generate_id(c), xcb_generate_id(c)};
        t.gc = makeGc(s, &t.ours->drawable, depth);
        xcb_create_pixmap(c, uint8_t(depth), t.xpix, xs->root, kArea, kArea);
        const uint32_t mask = depth >= 32 ? ~0u : (1u << depth) - 1;
        const uint32_t gv[] = {0x00336699u & mask, 0x00102030u & mask, 0};
        xcb_create_gc(c, t.xgc, t.xpix, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND | XCB_GC_GRAPHICS_EXPOSURES, gv);
        return t;
    };
    Target t24 = target(24), t8 = target(8), t1 = target(1);
    // The depth-24 pixmaps hold the same random pixels on both sides.
    {
        std::vector<uint32_t> rows = randomWords(size_t(kArea) * 64, 3);
        for (int y = 0; y < kArea; y += 64) {
            t24.gc->ops->PutImage(&t24.ours->drawable, t24.gc, 24, 0, y, kArea, 64, 0, 2,
                                  reinterpret_cast<char*>(rows.data()));
            xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, t24.xpix, t24.xgc, kArea, 64, 0, int16_t(y), 0, 24,
                          uint32_t(rows.size() * 4), reinterpret_cast<const uint8_t*>(rows.data()));
        }
        sync(c);
    }

    for (int size : {100, 500}) {
        const long reps = size == 100 ? 200 : 20;
        const std::string dims = std::to_string(size) + "x" + std::to_string(size);
        const size_t bitmapBytes = size_t((size + 31) / 32) * 4 * size_t(size);
        std::vector<uint32_t> bitmap = randomWords(bitmapBytes / 4, 4);
        // Xvfb's side waits for its requests every `batch` of them, so that each round
        // of `reps` requests ends with a round trip.
        const long batch = std::min(50L, reps);
        int k = 0;
        long sent = 0;
        auto at = [&] { return std::pair{int16_t((k * 7) % (kArea - size)), int16_t((k * 5) % (kArea - size))}; };
        for (Target* t : {&t24, &t8}) {
            threeSides(
                rounds, reps,
                "XYBitmap PutImage " + dims + " into depth " + std::to_string(t->depth) + " (per request)",
                [&] {
                    const auto [x, y] = at();
                    xcb_put_image(c, XCB_IMAGE_FORMAT_XY_BITMAP, t->xpix, t->xgc, uint16_t(size), uint16_t(size), x, y,
                                  0, 1, uint32_t(bitmapBytes), reinterpret_cast<const uint8_t*>(bitmap.data()));
                    k++;
                    if (++sent % batch == 0) sync(c);
                },
                [&] {
                    const auto [x, y] = at();
                    t->gc->ops->PutImage(&t->ours->drawable, t->gc, 1, x, y, size, size, 0, 0,
                                         reinterpret_cast<char*>(bitmap.data()));
                    k++;
                });
            sync(c);
        }
        threeSides(
            rounds, reps, "CopyPlane 24 -> 1 of " + dims + " (per request)",
            [&] {
                const auto [x, y] = at();
                xcb_copy_plane(c, t24.xpix, t1.xpix, t1.xgc, x, y, y, x, uint16_t(size), uint16_t(size), 0x400);
                k++;
                if (++sent % batch == 0) sync(c);
            },
            [&] {
                const auto [x, y] = at();
                RegionPtr r = t1.gc->ops->CopyPlane(&t24.ours->drawable, &t1.ours->drawable, t1.gc, x, y, size, size, y,
                                                    x, 0x400);
                if (r) RegionDestroy(r);
                k++;
            });
        sync(c);
        std::vector<uint8_t> out(bitmapBytes * 24);
        threeSides(
            rounds, size == 100 ? 50 : 5, "XYPixmap GetImage " + dims + " of depth 24 (per request)",
            [&] {
                const auto [x, y] = at();
                free(xcb_get_image_reply(
                    c,
                    xcb_get_image(c, XCB_IMAGE_FORMAT_XY_PIXMAP, t24.xpix, x, y, uint16_t(size), uint16_t(size), ~0u),
                    nullptr));
                k++;
            },
            [&] {
                const auto [x, y] = at();
                // One plane a call, most significant first, as the request's handler
                // asks for an XYPixmap image.
                for (int plane = 23; plane >= 0; plane--)
                    s->GetImage(&t24.ours->drawable, x, y, size, size, 1, 1ul << plane,
                                reinterpret_cast<char*>(out.data()) + size_t(23 - plane) * bitmapBytes);
                k++;
            });
    }
    for (const char* t : {"-putimagexy500", "-copyplane500", "-getimagexy500"}) {
        const std::string rate = x11perfRate(xvfb.display(), t);
        printf("  x11perf %s on the same Xvfb: %s\n", t, rate.empty() ? "(not run)" : rate.c_str());
    }
    for (Target* t : {&t24, &t8, &t1}) {
        FreeGC(t->gc, 0);
        s->DestroyPixmap(t->ours);
    }
    qortest::fbScreenRemove(s);
    xcb_disconnect(c);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 11;
    printf("processor feature mask 0x%x\n", cpuSupport());
    for (bool opaque : {true, false}) expansion(rounds, kpzBltOne32Forms, 32, opaque);
    for (bool opaque : {true, false}) expansion(rounds, kpzBltOne8Forms, 8, opaque);
    // The full-HD source (8 MB) is read at the memory's speed by either vector form; at
    // 500x500 (1 MB) the source stays in the cache and the forms' own costs show.
    planeExtraction(rounds, kW, kH);
    planeExtraction(rounds, 500, 500);
    InitRegions();
    dixResetPrivates();
    againstXvfb(rounds);
    printLoadAverage();
    return 0;
}
