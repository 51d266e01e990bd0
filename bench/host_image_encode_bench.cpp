// The tight encoder in its host-image form (palette and zlib, flag 0x21) on 1920 x
// 1080 rasters read back from an Xvfb pixmap with GetImage, beside zlib level 6
// (compress2) of the same bytes, in the same run:
//   desktop   a background, windows with title-bar gradients and rows of glyph-like
//             dots on white (palette forms pay)
//   photo     photo-like noise over gradients (the packed red, green, blue raster,
//             deflated)
// Throughput in MPixel/s (items = pixels); each row also prints the payload's size
// against the raster's.  The load average is printed with the figures.
// bench-libs: qor_media qor_foundation qor_test_support PkgConfig::XCB PkgConfig::ZLIB
#include <benchmark/benchmark.h>
#include <xcb/xcb.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "bench_reporter.h"
#include "desktop_screen.h"
#include "foundation/cpu_support.h"
#include "media/tight_image.h"
#include "support/xvfb_server.h"
#include "xvfb_figures.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t W = 1920, H = 1080;
constexpr size_t kPixels = size_t(W) * H;

std::vector<uint32_t> desktop() {
    std::mt19937 rng(1);
    return desktopScreen(W, H, rng);
}

std::vector<uint32_t> photo() {
    std::vector<uint32_t> v(kPixels);
    std::mt19937 rng(2);
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) {
            const uint32_t r = (x / 8 + rng() % 24) & 0xFF, g = (y / 4 + rng() % 24) & 0xFF;
            const uint32_t b = ((x + y) / 12 + rng() % 24) & 0xFF;
            v[size_t(y) * W + x] = r << 16 | g << 8 | b;
        }
    return v;
}

struct Rasters {
    Bytes desktop, photo;
    bool ok = false;
};

// Puts the image into an Xvfb pixmap strip by strip and reads it back (a pixmap: a
// window of the raster's size need not fit the screen).
Bytes throughXvfb(xcb_connection_t* c, xcb_screen_t* s, const std::vector<uint32_t>& px) {
    const xcb_pixmap_t p = xcb_generate_id(c);
    xcb_create_pixmap(c, 24, p, s->root, W, H);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, p, 0, nullptr);
    // Strips of 30 KiB: well within the server's request limit.
    constexpr uint32_t kStrip = 4;
    for (uint32_t y = 0; y < H; y += kStrip)
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, p, gc, W, uint16_t(kStrip), 0, int16_t(y), 0, 24,
                      uint32_t(W * kStrip * 4), reinterpret_cast<const uint8_t*>(px.data() + size_t(y) * W));
    Bytes out;
    for (uint32_t y = 0; y < H; y += kStrip) {
        xcb_generic_error_t* e = nullptr;
        xcb_get_image_reply_t* r = xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, p, 0, int16_t(y), W, uint16_t(kStrip), 0xFFFFFFFF), &e);
        if (!r) {
            fprintf(stderr, "GetImage failed: error %d\n", e ? e->error_code : -1);
            free(e);
            return {};
        }
        out.insert(out.end(), xcb_get_image_data(r), xcb_get_image_data(r) + xcb_get_image_data_length(r));
        free(r);
    }
    xcb_free_gc(c, gc);
    xcb_free_pixmap(c, p);
    xcb_flush(c);
    return out;
}

const Rasters& rasters() {
    static const Rasters r = [] {
        Rasters out;
        qortest::XvfbServer xvfb;
        if (!xvfb.start()) {
            fprintf(stderr, "Xvfb did not start: %s\n", xvfb.log().c_str());
            return out;
        }
        xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
        if (xcb_connection_has_error(c)) return out;
        xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        out.desktop = throughXvfb(c, s, desktop());
        out.photo = throughXvfb(c, s, photo());
        xcb_disconnect(c);
        out.ok = out.desktop.size() == kPixels * 4 && out.photo.size() == kPixels * 4;
        if (!out.ok) fprintf(stderr, "GetImage gave %zu and %zu bytes\n", out.desktop.size(), out.photo.size());
        return out;
    }();
    return r;
}

const Bytes& rasterOf(int which) { return which == 0 ? rasters().desktop : rasters().photo; }

void BM_HostImage_tight(benchmark::State& state) {
    if (!rasters().ok) {
        state.SkipWithError("no Xvfb raster");
        return;
    }
    const Bytes& src = rasterOf(int(state.range(0)));
    Bytes work(src.size());
    size_t payload = 0;
    uint32_t flag = 0;
    for (auto _ : state) {
        state.PauseTiming();
        memcpy(work.data(), src.data(), src.size());  // the encoder may rewrite the raster
        state.ResumeTiming();
        TIGHT t{};
        t.width = W, t.height = H, t.depth = 24, t.format = tightBGRX, t.flag = 0x21;
        t.rdata = work.data();
        t.rsize = uint32_t(work.size());
        t.canModifyBits = 1;
        tightImage(&t, TightEncoderForm::HostImage);
        payload = t.size;
        flag = t.flag;
        benchmark::DoNotOptimize(t.data);
        tightReset(&t);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kPixels));
    state.counters["payload/raster"] = double(payload) / double(src.size());
    state.counters["flag"] = flag;
    if (payload > src.size()) state.SkipWithError("payload larger than the raster");
}
BENCHMARK(BM_HostImage_tight)->ArgName("photo")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_HostImage_compress2(benchmark::State& state) {
    if (!rasters().ok) {
        state.SkipWithError("no Xvfb raster");
        return;
    }
    const Bytes& src = rasterOf(int(state.range(0)));
    Bytes out(compressBound(uLong(src.size())));
    uLongf n = 0;
    for (auto _ : state) {
        n = uLongf(out.size());
        if (compress2(out.data(), &n, src.data(), uLong(src.size()), 6) != Z_OK) state.SkipWithError("compress2");
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kPixels));
    state.counters["payload/raster"] = double(n) / double(src.size());
}
BENCHMARK(BM_HostImage_compress2)->ArgName("photo")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

struct Init {
    Init() { tightInit(cpuSupport()); }
} init;

}  // namespace

int main(int argc, char** argv) {
    printLoadAverage();
    const int rc = benchMain(argc, argv,
                             {
                                 {"desktop", "BM_HostImage_tight/photo:0", "BM_HostImage_compress2/photo:0"},
                                 {"photo", "BM_HostImage_tight/photo:1", "BM_HostImage_compress2/photo:1"},
                             });
    printLoadAverage();
    return rc;
}
