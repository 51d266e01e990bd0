// The drawing kernels of each instruction set, called directly through the kernel
// catalogue, beside their references in the same run (median and range of
// interleaved rounds); forms this processor cannot run are left out and named.
//   1. GXxor full-HD fill at 32 bits per pixel: fbSolid32AVX2 against the built-in
//      fbSolid32 and memcpy of the same bytes.
//   2. Opaque and transparent 8x8 and 17x15 stipples at 32 bits per pixel, 100x100 and
//      1920x1080: the generic band-and-piece path, the built-in form and the SSE4.1,
//      AVX and AVX2 builds.
//   3. 8-bit even stipples (8x8, opaque and general): the generic path against the
//      SSE4.1 and AVX builds.
//   4. 100x100 stippled rectangles (8x8 and 17x15, transparent and opaque), 100 a
//      request, through our GC's PolyFillRect (kpzCPU 0 and all this processor's
//      features) against Xvfb drawing the same requests through xcb into a pixmap (one
//      round trip a request); x11perf -srect100, -osrect100, -oddsrect100 and
//      -oddosrect100 on the same Xvfb are printed beside.
//
//   bench_fb_kernels_bench [rounds]
// bench-libs: qor_test_xscreen qor_test_support qor_xserver qor_foundation PkgConfig::XCB PkgConfig::PIXMAN
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <xcb/xcb.h>

#include <random>

#include "foundation/cpu_support.h"
#include "round_timer.h"
#include "support/xscreen/fb_screen.h"
#include "support/xvfb_server.h"
#include "xserver/fb/kpzkernels.h"
#include "xserver/include/gcstruct.h"
#include "xvfb_figures.h"

namespace {

constexpr int kW = 1920, kH = 1080;

void solidXor(int rounds) {
    std::vector<FbBits> dst(size_t(kW) * kH, 0x01020304u), src(size_t(kW) * kH, 0x05060708u), copy(dst.size());
    std::vector<RoundSide> sides = {
        {"memcpy 1920x1080x4 bytes", [&] { memcpy(copy.data(), src.data(), src.size() * 4); }, {}},
    };
    for (const auto& f : fbSolid32Forms) {
        if (!kpzFormRuns(f.needs, cpuSupport())) {
            printf("  %s: not run, this processor lacks its instruction set\n", f.name);
            continue;
        }
        sides.push_back({f.name, [&, fn = f.fn] { fn(dst.data(), kW, 0, kW * 32, kH, FB_ALLONES, 0x00FFFFFFu); }, {}});
    }
    runRounds(sides, rounds, 20);
    printRounds("GXxor fill 32 bpp 1920x1080 (per fill)", sides, 1000.0, "us");
}

struct Pattern {
    int w, h;
    std::vector<FbStip> rows;  // one word a row for widths up to 32
};

Pattern pattern(int w, int h, uint32_t seed) {
    std::mt19937 rng(seed);
    Pattern p{w, h, std::vector<FbStip>(size_t(h))};
    for (auto& r : p.rows) r = FbStip(rng()) & FbFullMask(w);
    return p;
}

// One stipple fill of the whole area through the generic path and every form of the
// family this processor runs.
void stippleForms(int rounds, int family, const Pattern& pat, bool opaque, int w, int h, int bpp) {
    const int stride = (w * bpp + 31) / 32;
    std::vector<FbBits> dst(size_t(stride) * size_t(h), 0x00808080u);
    FbStip* stip = const_cast<FbStip*>(pat.rows.data());
    const FbBits fgand = 0, fgxor = bpp == 8 ? 0x5A5A5A5Au : 0x00336699u;
    FbBits bgand = opaque ? 0 : FB_ALLONES, bgxor = opaque ? (bpp == 8 ? 0xA5A5A5A5u : 0x00CC9966u) : 0;
    if (family == KpzEvenGeneralStipple8) bgand = FB_ALLONES, bgxor = 0x0F0F0F0Fu;  // a general rule at 8 bits
    std::vector<RoundSide> sides = {
        {"generic path", [&] {
             fbStippleGeneric(dst.data(), stride, 0, bpp, w * bpp, h, stip, 1, pat.w, pat.h, fgand, fgxor, bgand, bgxor, 3,
                              5);
         }, {}},
    };
    const kpzStippleFamilyForms& fam = kpzStippleForms[family];
    for (int f = 0; f < fam.count; f++) {
        const auto& form = fam.forms[f];
        if (!kpzFormRuns(form.needs, cpuSupport())) {
            printf("  %s: not run, this processor lacks its instruction set\n", form.name);
            continue;
        }
        sides.push_back({form.name, [&, fn = form.fn] {
                             fn(dst.data(), stride, 0, w * bpp, h, stip, 1, pat.w, pat.h, fgand, fgxor, bgand, bgxor,
                                3, 5);
                         }, {}});
    }
    const long reps = long(std::max(1, 2000000 / (w * h)));
    runRounds(sides, rounds, reps);
    const std::string title = std::string(opaque ? "opaque " : family == KpzEvenGeneralStipple8 ? "general " : "transparent ") +
                              std::to_string(pat.w) + "x" + std::to_string(pat.h) + " stipple, " + std::to_string(bpp) +
                              " bpp, " + std::to_string(w) + "x" + std::to_string(h) + " (per fill)";
    printRounds(title.c_str(), sides, 1000.0, "us");
}

GCPtr stippleGc(ScreenPtr s, PixmapPtr target, const Pattern& pat, bool opaque) {
    GCPtr gc = CreateScratchGC(s, 24);
    PixmapPtr sp = s->CreatePixmap(s, pat.w, pat.h, 1, 0);
    for (int y = 0; y < pat.h; y++)
        reinterpret_cast<FbStip*>(static_cast<char*>(sp->devPrivate) + size_t(y) * size_t(sp->devKind))[0] = pat.rows[size_t(y)];
    ChangeGCVal v[4];
    v[0].val = 0x00336699;
    v[1].val = 0x00CC9966;
    v[2].val = opaque ? FillOpaqueStippled : FillStippled;
    v[3].ptr = sp;
    ChangeGC(nullptr, gc, GCForeground | GCBackground | GCFillStyle | GCStipple, v);
    s->DestroyPixmap(sp);
    ValidateGC(&target->drawable, gc);
    return gc;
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
    const xcb_pixmap_t xpix = xcb_generate_id(c);
    xcb_create_pixmap(c, 24, xpix, xs->root, 1024, 768);

    ScreenPtr s = qortest::fbScreenAdd();
    if (!s) return;
    PixmapPtr target = s->CreatePixmap(s, 1024, 768, 24, 0);
    constexpr int kN = 100, kSize = 100;
    std::vector<xRectangle> rects;
    std::vector<xcb_rectangle_t> xrects;
    for (int i = 0; i < kN; i++) {
        const int16_t x = int16_t((i * 37) % (1024 - kSize)), y = int16_t((i * 53) % (768 - kSize));
        rects.push_back({x, y, kSize, kSize});
        xrects.push_back({x, y, kSize, kSize});
    }
    const uint32_t all = cpuSupport();
    for (const auto& shape : {std::pair{8, 8}, std::pair{17, 15}})
        for (bool opaque : {false, true}) {
            const Pattern pat = pattern(shape.first, shape.second, 99);
            // Xvfb's GC with the same stipple.
            const xcb_pixmap_t xs1 = xcb_generate_id(c);
            xcb_create_pixmap(c, 1, xs1, xs->root, uint16_t(pat.w), uint16_t(pat.h));
            const xcb_gcontext_t bitGc = xcb_generate_id(c);
            xcb_create_gc(c, bitGc, xs1, 0, nullptr);
            std::vector<uint8_t> bits(size_t(pat.h) * 4);
            for (int y = 0; y < pat.h; y++) memcpy(&bits[size_t(y) * 4], &pat.rows[size_t(y)], 4);
            xcb_put_image(c, XCB_IMAGE_FORMAT_XY_BITMAP, xs1, bitGc, uint16_t(pat.w), uint16_t(pat.h), 0, 0, 0, 1,
                          uint32_t(bits.size()), bits.data());
            const xcb_gcontext_t xgc = xcb_generate_id(c);
            const uint32_t vals[] = {0x00336699, 0x00CC9966,
                                     uint32_t(opaque ? XCB_FILL_STYLE_OPAQUE_STIPPLED : XCB_FILL_STYLE_STIPPLED), xs1};
            xcb_create_gc(c, xgc, xpix, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND | XCB_GC_FILL_STYLE | XCB_GC_STIPPLE,
                          vals);
            GCPtr gc = stippleGc(s, target, pat, opaque);
            auto ours = [&] {
                std::vector<xRectangle> r = rects;
                gc->ops->PolyFillRect(&target->drawable, gc, kN, r.data());
            };
            std::vector<RoundSide> sides = {
                {"Xvfb PolyFillRectangle via xcb",
                 [&] {
                     xcb_poly_fill_rectangle(c, xpix, xgc, uint32_t(kN), xrects.data());
                     free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
                 },
                 {}},
                {"ours, kpzCPU none", [&] { kpzCPU = 0; ours(); }, {}},
                {"ours, kpzCPU all features", [&] { kpzCPU = all; ours(); }, {}},
            };
            runRounds(sides, rounds, 10);
            const std::string title = std::string(opaque ? "opaque " : "transparent ") + std::to_string(pat.w) + "x" +
                                      std::to_string(pat.h) + " stippled 100x100 rectangles, 100 a request (per rectangle)";
            printRounds(title.c_str(), sides, double(kN), "ns");
            FreeGC(gc, 0);
            xcb_free_gc(c, xgc);
            xcb_free_gc(c, bitGc);
            xcb_free_pixmap(c, xs1);
        }
    for (const char* t : {"-srect100", "-osrect100", "-oddsrect100", "-oddosrect100"}) {
        const std::string rate = x11perfRate(xvfb.display(), t);
        printf("  x11perf %s on the same Xvfb: %s\n", t, rate.empty() ? "(not run)" : rate.c_str());
    }
    s->DestroyPixmap(target);
    qortest::fbScreenRemove(s);
    xcb_disconnect(c);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 15;
    printf("processor feature mask 0x%x\n", cpuSupport());
    solidXor(rounds);
    const Pattern p8 = pattern(8, 8, 1), p17 = pattern(17, 15, 2);
    for (const auto& size : {std::pair{100, 100}, std::pair{kW, kH}}) {
        stippleForms(rounds, KpzEvenOpaqueStipple32, p8, true, size.first, size.second, 32);
        stippleForms(rounds, KpzEvenStipple32, p8, false, size.first, size.second, 32);
        stippleForms(rounds, KpzOddGeneralStipple32, p17, true, size.first, size.second, 32);
        stippleForms(rounds, KpzOddStipple32, p17, false, size.first, size.second, 32);
    }
    for (const auto& size : {std::pair{100, 100}, std::pair{kW, kH}}) {
        stippleForms(rounds, KpzEvenOpaqueStipple8, p8, true, size.first, size.second, 8);
        stippleForms(rounds, KpzEvenGeneralStipple8, p8, false, size.first, size.second, 8);
    }
    InitRegions();
    dixResetPrivates();
    againstXvfb(rounds);
    printLoadAverage();
    return 0;
}
