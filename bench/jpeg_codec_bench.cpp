// jpeg_encode / jpeg_decode of one 1920 x 1080 image against the TurboJPEG API of the
// same libjpeg-turbo (tjCompress2 / tjDecompress2 with the accurate DCT, the settings
// ours uses), in one run: 4:2:0 at quality 75 and 4:4:4 at quality 90, blue, green,
// red, pad pixels.  The YCoCg-L frames of the same settings are timed too (they have
// no library counterpart; their row conversion is ours).  A table of ours beside
// the reference follows the usual output.
// bench-libs: qor_media qor_foundation PkgConfig::TURBOJPEG
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include "bench_reporter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "foundation/cpu_support.h"
#include "media/jpeg_codec.h"

namespace {

// Builds one synthetic picture, compresses it at each setting with jpeg_encode, and times that
// codec and TurboJPEG on identical input. main first makes the streams and prints whether ours
// matches the library's byte for byte, then registers the benchmarks, runs them and prints a table
// from the times the reporter kept. Both decoders read the stream that jpeg_encode made, so a
// difference in decode time can't come from different input. Benchmark names link registration to
// the table, which looks results up by the same strings.
constexpr uint32_t kW = 1920, kH = 1080;

// A desktop-like picture: a soft photographic background, windows with flat areas,
// title-bar gradients and glyph-like detail, and a little sensor noise.
const std::vector<uint8_t>& image() {
    // Built on the first call, which main makes before any timed loop; the fixed seed gives the
    // same picture on every run.
    static const std::vector<uint8_t> px = [] {
        std::vector<uint8_t> v(size_t(kW) * kH * 4);
        std::mt19937 rng(3);
        for (uint32_t y = 0; y < kH; y++) {
            for (uint32_t x = 0; x < kW; x++) {
                uint8_t* p = &v[(size_t(y) * kW + x) * 4];
                const double a = std::sin(x / 97.0) * std::cos(y / 61.0), b = std::sin((x + y) / 143.0);
                // The sines stay within -1 to 1 and the noise within 0 to 8, so blue runs from 30
                // to 198. The rng is shared by the three channels, so reordering these lines
                // changes the picture.
                p[0] = uint8_t(std::clamp(110 + 80 * a + int(rng() % 9), 0.0, 255.0));
                p[1] = uint8_t(std::clamp(120 + 60 * b + int(rng() % 9), 0.0, 255.0));
                p[2] = uint8_t(std::clamp(140 + 70 * a * b + int(rng() % 9), 0.0, 255.0));
                p[3] = 0;
            }
        }
        for (int w = 0; w < 8; w++) {
            // A window can reach past the picture: x0 = 1399 with ww = 799 would end at 2198, so
            // the loops below stop at kW and kH.
            const uint32_t x0 = rng() % 1400, y0 = rng() % 700, ww = 300 + rng() % 500, wh = 200 + rng() % 350;
            for (uint32_t y = y0; y < std::min(kH, y0 + wh); y++) {
                for (uint32_t x = x0; x < std::min(kW, x0 + ww); x++) {
                    uint8_t* p = &v[(size_t(y) * kW + x) * 4];
                    if (y - y0 < 24) {
                        // Blue falls from 200 at the left edge to 81 at the right: x - x0 stays
                        // below ww, so the unsigned quotient is at most 119 and can't wrap below
                        // zero.
                        p[0] = uint8_t(200 - (x - x0) * 120 / ww), p[1] = 90, p[2] = 40;
                    } else if ((x * 7 + y * 3) % 11 < 2 && (y - y0) % 16 < 10) {
                        // Since 7 and 11 share no factor, two of every 11 neighbouring pixels in a
                        // row turn dark, in the first 10 rows of each 16, which gives sharp edges
                        // like lines of text.
                        p[0] = p[1] = p[2] = 30;
                    } else {
                        p[0] = p[1] = p[2] = 245;
                    }
                }
            }
        }
        return v;
    }();
    return px;
}

// subsamp and tjSubsamp must name the same chroma layout, one for each codec; otherwise the byte
// comparison and the ratios set different work side by side.
struct Setting {
    const char* name;
    SubSamp subsamp;
    int tjSubsamp;
    int quality;
};
constexpr Setting kSettings[] = {
    {"420_q75", SUBSAMP_420, TJSAMP_420, 75},
    {"444_q90", SUBSAMP_444, TJSAMP_444, 90},
};

// Returns an empty vector when encoding fails. extraFlag is added to the JPEG flag, so 0 gives the
// plain stream.
std::vector<uint8_t> ourStream(const Setting& s, uint32_t extraFlag) {
    TIGHT t{};
    t.width = kW, t.height = kH, t.depth = 24, t.format = tightBGRX;
    t.flag = tightFlagJPEG | extraFlag;
    t.subsamp = s.subsamp;
    t.quality = s.quality;
    t.rdata = const_cast<uint8_t*>(image().data());
    t.rsize = uint32_t(image().size());
    if (!jpeg_encode(&t)) return {};
    std::vector<uint8_t> out(t.data, t.data + t.size);
    // The output is released through the callback and closure left in t, so the bytes are copied
    // out first.
    t.data_free(t.data, uint32_t(t.size), t.closure);
    return out;
}

// One iteration handles 2.0736 megapixels; kIsRate divides the total by the measured time, so 10
// ms an iteration shows as about 207.
void record(benchmark::State& st) {
    st.counters["Mpixel/s"] = benchmark::Counter(double(kW) * kH * double(st.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

// Setting up the TIGHT and releasing the output happen inside the loop, so both count towards our
// time.
void BM_ourEncode(benchmark::State& st, Setting s, uint32_t flag) {
    for (auto _ : st) {
        TIGHT t{};
        t.width = kW, t.height = kH, t.depth = 24, t.format = tightBGRX;
        t.flag = tightFlagJPEG | flag, t.subsamp = s.subsamp, t.quality = s.quality;
        t.rdata = const_cast<uint8_t*>(image().data());
        if (!jpeg_encode(&t)) st.SkipWithError("jpeg_encode failed");
        benchmark::DoNotOptimize(t.data);
        t.data_free(t.data, uint32_t(t.size), t.closure);
    }
    record(st);
}

void BM_tjEncode(benchmark::State& st, Setting s) {
    tjhandle tj = tjInitCompress();
    // Sized for the worst case and kept for the whole run; with TJFLAG_NOREALLOC the library
    // writes into it and never replaces it.
    unsigned char* buf = tjAlloc(int(tjBufSize(kW, kH, s.tjSubsamp)));
    for (auto _ : st) {
        // Set again on each pass, because tjCompress2 overwrites it with the compressed length.
        unsigned long size = tjBufSize(kW, kH, s.tjSubsamp);
        if (tjCompress2(tj, image().data(), kW, 0, kH, TJPF_BGRX, &buf, &size, s.tjSubsamp, s.quality,
                        TJFLAG_ACCURATEDCT | TJFLAG_NOREALLOC) != 0) {
            st.SkipWithError(tjGetErrorStr2(tj));
        }
        benchmark::DoNotOptimize(buf);
    }
    tjFree(buf);
    tjDestroy(tj);
    record(st);
}

// Serves both plain and YCoCg-L streams: t carries no flag or dimensions, only the stream, the
// pixel format wanted and the raster to fill.
void BM_ourDecode(benchmark::State& st, std::vector<uint8_t> stream) {
    std::vector<uint8_t> raster(size_t(kW) * kH * 4);
    for (auto _ : st) {
        TIGHT t{};
        t.format = tightBGRX;
        t.data = stream.data(), t.size = stream.size();
        t.rdata = raster.data(), t.rsize = uint32_t(raster.size());
        if (!jpeg_decode(&t)) st.SkipWithError("jpeg_decode failed");
        benchmark::DoNotOptimize(raster.data());
    }
    record(st);
}

void BM_tjDecode(benchmark::State& st, std::vector<uint8_t> stream) {
    tjhandle tj = tjInitDecompress();
    std::vector<uint8_t> raster(size_t(kW) * kH * 4);
    for (auto _ : st) {
        if (tjDecompress2(tj, stream.data(), stream.size(), raster.data(), kW, 0, kH, TJPF_BGRX, TJFLAG_ACCURATEDCT) != 0) {
            st.SkipWithError(tjGetErrorStr2(tj));
        }
        benchmark::DoNotOptimize(raster.data());
    }
    tjDestroy(tj);
    record(st);
}

// Same bytes and same pixels as the reference, or the comparison means nothing.
bool sameAsReference(const Setting& s, const std::vector<uint8_t>& ours) {
    tjhandle tj = tjInitCompress();
    // A null buffer without TJFLAG_NOREALLOC makes the library allocate the output, which tjFree
    // then releases.
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, image().data(), kW, 0, kH, TJPF_BGRX, &buf, &size, s.tjSubsamp, s.quality, TJFLAG_ACCURATEDCT);
    // Sizes are compared first, so memcmp never reads past the end of ours.
    const bool same = size == ours.size() && memcmp(buf, ours.data(), size) == 0;
    tjFree(buf);
    tjDestroy(tj);
    return same;
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before the first jpeg_encode call, which ourStream makes below.
    tightInit(cpuSupport());
    for (const auto& s : kSettings) {
        const std::vector<uint8_t> plain = ourStream(s, 0), ycocg = ourStream(s, tightFlagYCoCgL);
        printf("%s: stream %zu bytes (YCoCg-L %zu), same bytes as TurboJPEG: %s\n", s.name, plain.size(), ycocg.size(),
               sameAsReference(s, plain) ? "yes" : "no");
        const std::string n = s.name;
        // The part after the last slash must stay in step with the lookups in the table below.
        benchmark::RegisterBenchmark(("encode/" + n + "/ours").c_str(), BM_ourEncode, s, 0u)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("encode/" + n + "/turbojpeg").c_str(), BM_tjEncode, s)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("encode/" + n + "/ours_ycocgl").c_str(), BM_ourEncode, s, uint32_t(tightFlagYCoCgL))
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("decode/" + n + "/ours").c_str(), BM_ourDecode, plain)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("decode/" + n + "/turbojpeg").c_str(), BM_tjDecode, plain)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("decode/" + n + "/ours_ycocgl").c_str(), BM_ourDecode, ycocg)->Unit(benchmark::kMillisecond);
    }
    benchInitialize(&argc, argv);
    KeepReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    printf("\nms a call, median [range]\n%-18s %-24s %-24s %8s %-24s\n", "1920x1080 BGRX", "ours", "TurboJPEG", "ratio",
           "YCoCg-L");
    for (const char* op : {"encode", "decode"}) {
        for (const auto& s : kSettings) {
            const std::string base = std::string(op) + "/" + s.name + "/";
            const BenchSpread ours = reporter.time(base + "ours"), ref = reporter.time(base + "turbojpeg"),
                              ycocg = reporter.time(base + "ours_ycocgl");
            // The ratio needs both times, so a setting lacking either gets no row. Below 1 ours is
            // faster: 8 ms against 10 ms prints 0.800.
            if (!ours || !ref) continue;
            printf("%-18s %-24s %-24s %8.3f %-24s\n", (std::string(op) + " " + s.name).c_str(),
                   benchSpreadText(ours, "%.2f").c_str(), benchSpreadText(ref, "%.2f").c_str(), ours.median / ref.median,
                   benchSpreadText(ycocg, "%.2f").c_str());
        }
    }
    return 0;
}
