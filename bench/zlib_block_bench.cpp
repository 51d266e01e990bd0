// kpzZip / kpzUnzip against calling zlib's deflate / inflate directly with the same
// parameters, over 1 MiB of JSON text and 1 MiB of a screenshot-like raster.
// bench-libs: qor_foundation PkgConfig::ZLIB
#include <benchmark/benchmark.h>

#include "bench_reporter.h"
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/zlib_block.h"

namespace {

// 1048576 bytes, the size of both inputs: the text is cut to it, and the raster reaches it as 512
// x 512 pixels of 4 bytes. Equal sizes let the JSON and raster rates be read side by side.
constexpr size_t kSize = 1 << 20;

std::string jsonText() {
    std::string s = "[";
    // Whole records are added until the size is reached, then the resize cuts the last one short;
    // the codecs need bytes, not valid JSON. As 10007 is prime, the number in the title repeats
    // only after 10007 records (0, 7919, 5831 and so on).
    for (int i = 0; s.size() < kSize; ++i)
        s += "{\"id\":" + std::to_string(i) + ",\"title\":\"Terminal - user@host: ~/src/" +
             std::to_string(i * 7919 % 10007) + "\",\"x\":" + std::to_string(i * 37 % 1920) +
             ",\"y\":" + std::to_string(i * 53 % 1080) + ",\"mapped\":" + (i % 3 ? "true" : "false") + "},";
    s.resize(kSize);
    return s;
}

// 512 x 512 BGRA: a desktop colour, windows with title-bar gradients, and rows of
// glyph-like dots on white.
std::string raster() {
    constexpr int W = 512, H = 512;
    std::vector<uint32_t> px(W * H, 0xFF3A6EA5u);
    // The fixed seed gives the same pixels on every run, so compressed sizes can be compared
    // between runs.
    std::mt19937 rng(1);
    for (int w = 0; w < 6; ++w) {
        const int x0 = static_cast<int>(rng() % 300), y0 = static_cast<int>(rng() % 300);
        const int ww = 150 + static_cast<int>(rng() % 200), wh = 120 + static_cast<int>(rng() % 200);
        // A window may start at 299 and be 349 wide, reaching 648, so both loops also stop at the
        // picture's edge. Later windows paint over earlier ones.
        for (int y = y0; y < y0 + wh && y < H; ++y)
            for (int x = x0; x < x0 + ww && x < W; ++x) {
                uint32_t c;
                // The top 18 rows are the title bar, whose red rises from 40 at the left to at
                // most 139 at the right.
                if (y - y0 < 18)
                    c = 0xFF000000u | (static_cast<uint32_t>(40 + (x - x0) * 100 / ww) << 16) | 0x5080u;
                else if (((x * 7 + y * 3) % 11 == 0) && ((y - y0) % 14 < 9) && (rng() % 4 == 0))
                    c = 0xFF202020u;
                else
                    c = 0xFFFFFFFFu;
                px[y * W + x] = c;
            }
    }
    return std::string(reinterpret_cast<const char*>(px.data()), px.size() * 4);
}

const std::string& input(int which) {
    // Both inputs are built on the first call, which the benchmarks make before their timed loops.
    // The references stay valid until exit.
    static const std::string json = jsonText(), image = raster();
    return which == 0 ? json : image;
}

const char* label(int which) { return which == 0 ? "json" : "raster"; }

// The reference: one deflate stream, sync-flushed, into a buffer of deflateBound.
size_t zlibDeflate(const std::string& in, std::vector<uint8_t>& out) {
    // Zeroing leaves the allocator fields null, which makes zlib use its default allocator.
    z_stream zs{};
    deflateInit2(&zs, 6, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY);
    // Sized before next_out is set, because resize may move the storage. The 16 bytes are room
    // beyond the bound for the empty block that a sync flush appends.
    out.resize(deflateBound(&zs, in.size()) + 16);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    // A sync flush pushes out all pending data to a byte boundary but writes no final block or
    // checksum, so the stream stays open-ended.
    deflate(&zs, Z_SYNC_FLUSH);
    const size_t n = zs.total_out;
    deflateEnd(&zs);
    return n;
}

// Returns the number of bytes produced, at most cap. The streams made above have no end marker, so
// callers judge success by this count and not by an end-of-stream code.
size_t zlibInflate(const uint8_t* in, size_t n, uint8_t* out, size_t cap) {
    z_stream zs{};
    inflateInit2(&zs, 15);
    zs.next_in = const_cast<Bytef*>(in);
    zs.avail_in = static_cast<uInt>(n);
    zs.next_out = out;
    zs.avail_out = static_cast<uInt>(cap);
    inflate(&zs, Z_SYNC_FLUSH);
    const size_t got = zs.total_out;
    inflateEnd(&zs);
    return got;
}

void BM_Zip_kpzZip(benchmark::State& state) {
    const std::string& in = input(static_cast<int>(state.range(0)));
    size_t out = 0;
    for (auto _ : state) {
        DynaBuf z = kpzZip(in.data(), static_cast<uint32_t>(in.size()));
        // A null result appears as 0 bytes in the label.
        out = z ? z->len : 0;
        benchmark::DoNotOptimize(z);
        kpzZipDone(z);
    }
    state.SetLabel(std::string(label(static_cast<int>(state.range(0)))) + " -> " + std::to_string(out) + " bytes");
    // Rates count uncompressed bytes, here and in the unzip benchmarks, so a better ratio does not
    // change the figure by itself.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_Zip_zlibDeflate(benchmark::State& state) {
    const std::string& in = input(static_cast<int>(state.range(0)));
    std::vector<uint8_t> out;
    size_t n = 0;
    for (auto _ : state) {
        std::vector<uint8_t>().swap(out);  // the buffer is made anew each time, as ours is
        n = zlibDeflate(in, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(std::string(label(static_cast<int>(state.range(0)))) + " -> " + std::to_string(n) + " bytes");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_Unzip_kpzUnzip(benchmark::State& state) {
    const std::string& in = input(static_cast<int>(state.range(0)));
    std::vector<uint8_t> z;
    // zlibDeflate grows z to its bound and returns the length used, to which z is then trimmed.
    // Both unzip benchmarks read this same zlib-made stream.
    z.resize(zlibDeflate(in, z));
    for (auto _ : state) {
        // The exact output size is given as the hint, so growing the buffer is not part of this
        // measurement.
        DynaBuf u = kpzUnzip(z.data(), static_cast<uint32_t>(z.size()), static_cast<uint32_t>(in.size()), in.size());
        if (!u || u->len != in.size()) state.SkipWithError("kpzUnzip failed");
        benchmark::DoNotOptimize(u);
        kpzZipDone(u);
    }
    state.SetLabel(label(static_cast<int>(state.range(0))));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_Unzip_zlibInflate(benchmark::State& state) {
    const std::string& in = input(static_cast<int>(state.range(0)));
    std::vector<uint8_t> z;
    z.resize(zlibDeflate(in, z));
    for (auto _ : state) {
        // Allocated and freed inside the loop, so the reference pays for a new buffer each time.
        // malloc avoids the zero fill that a vector would add.
        auto* out = static_cast<uint8_t*>(malloc(in.size()));
        if (zlibInflate(z.data(), z.size(), out, in.size()) != in.size()) state.SkipWithError("inflate failed");
        benchmark::DoNotOptimize(out);
        free(out);
    }
    state.SetLabel(label(static_cast<int>(state.range(0))));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

// For information: a small hint makes kpzUnzip grow its buffer on the way.
void BM_Unzip_kpzUnzipSmallHint(benchmark::State& state) {
    const std::string& in = input(static_cast<int>(state.range(0)));
    std::vector<uint8_t> z;
    z.resize(zlibDeflate(in, z));
    for (auto _ : state) {
        // The hint is 1/256 of the 1048576 bytes that come out.
        DynaBuf u = kpzUnzip(z.data(), static_cast<uint32_t>(z.size()), 4096);
        benchmark::DoNotOptimize(u);
        kpzZipDone(u);
    }
    state.SetLabel(label(static_cast<int>(state.range(0))));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

}  // namespace

// Argument 0 is the JSON text and 1 the raster. It becomes the /0 or /1 suffix of the benchmark's
// name.
BENCHMARK(BM_Zip_kpzZip)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Zip_zlibDeflate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Unzip_kpzUnzip)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Unzip_zlibInflate)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Unzip_kpzUnzipSmallHint)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
int main(int argc, char** argv) {
    // Each row gives a title, our benchmark and its reference. The names are plain strings, so
    // renaming a benchmark function means changing them here too.
    return benchMain(argc, argv,
                     {
                      {"deflate JSON", "BM_Zip_kpzZip/0", "BM_Zip_zlibDeflate/0"},
                      {"deflate raster", "BM_Zip_kpzZip/1", "BM_Zip_zlibDeflate/1"},
                      {"inflate JSON", "BM_Unzip_kpzUnzip/0", "BM_Unzip_zlibInflate/0"},
                      {"inflate raster", "BM_Unzip_kpzUnzip/1", "BM_Unzip_zlibInflate/1"},
                     });
}
