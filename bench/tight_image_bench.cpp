// Tight image decoding of a 1920 x 1080 image, layer by layer, beside its reference
// in the same run:
//   plain      untightImage into a raster of the caller's, against memcpy of the same
//              bytes (depth 32: a copy; depth 24 into tightBGRX: packed red, green,
//              blue widened to 4-byte pixels);
//   zlib       untightImage of a deflated screen (no raster given: the inflated
//              buffer becomes the raster; depth 24: then widened to tightBGRX),
//              against one bare inflate of the same stream into a ready buffer;
//   palette    2, 16 and 256 colours into depth-32 and depth-24 tightBGRX rasters;
//   YCoCg      planes, plain and with differences, into tightBGRX.
// Throughput is counted in raster bytes written.  The kernel table is at the fastest
// level this processor runs.
// bench-libs: qor_media qor_foundation PkgConfig::ZLIB
#include <benchmark/benchmark.h>

#include "bench_reporter.h"
#include "desktop_screen.h"
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "foundation/cpu_support.h"
#include "foundation/log.h"
#include "foundation/zlib_block.h"
#include "media/tight_image.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t W = 1920, H = 1080;
constexpr size_t kPixels = size_t(W) * H;

struct Init {
    Init() { tightInit(cpuSupport()); }
} init;

// A desktop: a background colour, windows with title-bar gradients and rows of
// glyph-like dots on white, and one window of photo-like noise over a gradient.
// 0x00RRGGBB values.
const std::vector<uint32_t>& screen() {
    static const std::vector<uint32_t> px = [] {
        std::mt19937 rng(1);
        std::vector<uint32_t> v = desktopScreen(W, H, rng);
        for (uint32_t y = 600; y < 1000; ++y)
            for (uint32_t x = 100; x < 700; ++x) {
                const uint32_t r = (x / 3 + rng() % 8) & 0xFF, g = (y / 2 + rng() % 8) & 0xFF, b = (x + y) / 7 & 0xFF;
                v[size_t(y) * W + x] = r << 16 | g << 8 | b;
            }
        return v;
    }();
    return px;
}

// Pixels of the colours in tightBGRX (little-endian words 0x00RRGGBB).
Bytes bgrx(const std::vector<uint32_t>& px) {
    Bytes b(px.size() * 4);
    memcpy(b.data(), px.data(), b.size());
    return b;
}

Bytes packedRgb(const std::vector<uint32_t>& px) {
    Bytes b(px.size() * 3);
    for (size_t i = 0; i < px.size(); i++) {
        b[3 * i] = uint8_t(px[i] >> 16);
        b[3 * i + 1] = uint8_t(px[i] >> 8);
        b[3 * i + 2] = uint8_t(px[i]);
    }
    return b;
}

// A random image of n colours.
std::vector<uint32_t> colourImage(unsigned n) {
    std::mt19937 rng(n);
    std::vector<uint32_t> palette(n);
    for (auto& c : palette) c = rng() & 0xFFFFFF;
    std::vector<uint32_t> px(kPixels);
    for (auto& p : px) p = palette[rng() % n];
    return px;
}

// Our encoder's payload of a raster.
struct Payload {
    Bytes bytes;
    uint32_t flag;
};
Payload encoded(Bytes raster, uint32_t depth, tightFormat fmt, uint32_t flag) {
    TIGHT t{};
    t.width = W, t.height = H, t.depth = depth, t.format = fmt, t.flag = flag;
    t.rdata = raster.data();
    t.rsize = uint32_t(raster.size());
    tightImage(&t);
    Payload p{Bytes(t.data, t.data + t.size), t.flag};
    tightReset(&t);
    return p;
}

// One decode; the raster is the caller's when `into` is given.
void decodeOnce(benchmark::State& state, const Bytes& payload, uint32_t depth, uint32_t flag, uint8_t* into,
                uint32_t intoSize) {
    TIGHT t{};
    t.width = W, t.height = H, t.depth = depth, t.format = tightBGRX, t.flag = flag;
    t.data = const_cast<uint8_t*>(payload.data());
    t.size = payload.size();
    t.rdata = into;
    t.rsize = intoSize;
    if (!untightImage(&t)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(t.rdata);
    benchmark::ClobberMemory();
    tightReset(&t);
}

void runDecode(benchmark::State& state, const Bytes& payload, uint32_t depth, uint32_t flag, bool callersRaster) {
    Bytes raster(kPixels * 4);
    const uint64_t rasterBytes = tightRasterSize(depth, tightBGRX, W, H);
    for (auto _ : state)
        decodeOnce(state, payload, depth, flag, callersRaster ? raster.data() : nullptr,
                   callersRaster ? uint32_t(raster.size()) : 0);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(rasterBytes));
}

// ---- plain --------------------------------------------------------------------------

void BM_Plain32_memcpy(benchmark::State& state) {
    const Bytes src = bgrx(screen());
    Bytes dst(src.size());
    for (auto _ : state) {
        memcpy(dst.data(), src.data(), src.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}
BENCHMARK(BM_Plain32_memcpy)->Unit(benchmark::kMicrosecond);

void BM_Plain32_untight(benchmark::State& state) { runDecode(state, bgrx(screen()), 32, 0x00, true); }
BENCHMARK(BM_Plain32_untight)->Unit(benchmark::kMicrosecond);

void BM_Plain24toBGRX_untight(benchmark::State& state) { runDecode(state, packedRgb(screen()), 24, 0x00, true); }
BENCHMARK(BM_Plain24toBGRX_untight)->Unit(benchmark::kMicrosecond);

// ---- zlib ---------------------------------------------------------------------------

// Bare inflate of the stream into a buffer of the raster's size.
void bareInflate(benchmark::State& state, const Bytes& z, size_t outSize) {
    Bytes out(outSize);
    for (auto _ : state) {
        z_stream zs{};
        inflateInit(&zs);
        zs.next_in = const_cast<Bytef*>(z.data());
        zs.avail_in = uInt(z.size());
        zs.next_out = out.data();
        zs.avail_out = uInt(out.size());
        const int ret = inflate(&zs, Z_SYNC_FLUSH);
        if ((ret != Z_OK && ret != Z_STREAM_END) || zs.avail_out != 0) state.SkipWithError("inflate failed");
        inflateEnd(&zs);
        benchmark::ClobberMemory();
    }
}

const Payload& zlib32() {
    static const Payload p = encoded(bgrx(screen()), 32, tightBGRX, 0x20);
    return p;
}
const Payload& zlib24() {
    static const Payload p = encoded(packedRgb(screen()), 24, tightRGB, 0x20);
    return p;
}

void BM_Zlib32_inflate(benchmark::State& state) {
    bareInflate(state, zlib32().bytes, kPixels * 4);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPixels * 4));
    state.counters["ratio"] = double(kPixels * 4) / double(zlib32().bytes.size());
}
BENCHMARK(BM_Zlib32_inflate)->Unit(benchmark::kMicrosecond);

void BM_Zlib32_untight(benchmark::State& state) { runDecode(state, zlib32().bytes, 32, zlib32().flag, false); }
BENCHMARK(BM_Zlib32_untight)->Unit(benchmark::kMicrosecond);

void BM_Zlib24_inflate(benchmark::State& state) {
    bareInflate(state, zlib24().bytes, kPixels * 3);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPixels * 4));
}
BENCHMARK(BM_Zlib24_inflate)->Unit(benchmark::kMicrosecond);

void BM_Zlib24toBGRX_untight(benchmark::State& state) {
    runDecode(state, zlib24().bytes, 24, zlib24().flag, false);
}
BENCHMARK(BM_Zlib24toBGRX_untight)->Unit(benchmark::kMicrosecond);

// ---- palette ------------------------------------------------------------------------

void BM_Palette_untight(benchmark::State& state) {
    const unsigned colours = unsigned(state.range(0));
    const uint32_t depth = uint32_t(state.range(1));
    const std::vector<uint32_t> px = colourImage(colours);
    const Payload p = depth == 32 ? encoded(bgrx(px), 32, tightBGRX, 0x01) : encoded(packedRgb(px), 24, tightRGB, 0x01);
    if (!(p.flag & 0x01)) {
        state.SkipWithError("no palette form");
        return;
    }
    runDecode(state, p.bytes, depth, p.flag, true);
}
BENCHMARK(BM_Palette_untight)
    ->ArgNames({"colours", "depth"})
    ->ArgsProduct({{2, 16, 256}, {32, 24}})
    ->Unit(benchmark::kMicrosecond);

// ---- YCoCg --------------------------------------------------------------------------

void BM_YCoCg_untight(benchmark::State& state) {
    const uint32_t flag = state.range(0) ? 0x0A : 0x08;
    const Payload p = encoded(bgrx(screen()), 24, tightBGRX, flag);
    if (p.flag != flag) {
        state.SkipWithError("no YCoCg form");
        return;
    }
    runDecode(state, p.bytes, 24, p.flag, true);
}
BENCHMARK(BM_YCoCg_untight)->ArgName("delta")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return benchMain(argc, argv,
                     {
                      {"plain depth 32", "BM_Plain32_untight", "BM_Plain32_memcpy"},
                      {"zlib depth 32", "BM_Zlib32_untight", "BM_Zlib32_inflate"},
                      {"zlib depth 24 to BGRX", "BM_Zlib24toBGRX_untight", "BM_Zlib24_inflate"},
                     });
}
