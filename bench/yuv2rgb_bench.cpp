// 1080p 4:2:0 to 32-bit pixels: our conversion (TurboJPEG's planar decoder) on one
// thread beside libyuv's I420ToARGB (the same work with the limited-range matrix),
// and ours in parallel bands with VIDEO_OPTION_THREADS = 4 (one thread a band), with
// the speed-up over one band; the same for NV12 beside libyuv's NV12ToARGBMatrix.
// The machine's core count is printed: the speed-up cannot pass it.  Median and
// range of interleaved repetitions.  To see the bands on a loaded machine, run it
// beside a processor hog on every core:
//
//   stress-ng --cpu $(nproc) & bench_yuv2rgb_bench; kill %1
// bench-libs: qor_media qor_foundation qor_libyuv
#include <benchmark/benchmark.h>

#include "bench_reporter.h"
#include <libyuv/convert_argb.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "media/video_decode.h"
#include "media/yuv2rgb.h"

namespace {

constexpr int kW = 1920, kH = 1080;

struct Picture {
    std::vector<uint8_t> y, u, v, uv;
    std::vector<uint8_t> out;
    Picture() : y(kW * (kH + 2)), u(kW / 2 * (kH / 2 + 1)), v(kW / 2 * (kH / 2 + 1)), uv(kW * (kH / 2 + 1)),
                out(kW * kH * 4) {
        std::mt19937 rng(1);
        for (auto* p : {&y, &u, &v, &uv}) {
            for (auto& b : *p) b = static_cast<uint8_t>(rng());
        }
    }
};

Picture& picture() {
    static Picture p;
    return p;
}

void BM_LibyuvI420ToARGB(benchmark::State& state) {
    Picture& p = picture();
    for (auto _ : state) {
        libyuv::I420ToARGB(p.y.data(), kW, p.u.data(), kW / 2, p.v.data(), kW / 2, p.out.data(), kW * 4, kW, kH);
        benchmark::ClobberMemory();
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_LibyuvNV12ToARGBMatrix(benchmark::State& state) {
    Picture& p = picture();
    for (auto _ : state) {
        libyuv::NV12ToARGBMatrix(p.y.data(), kW, p.uv.data(), kW, p.out.data(), kW * 4, &libyuv::kYuvJPEGConstants,
                                 kW, kH);
        benchmark::ClobberMemory();
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Ours; the argument is VIDEO_OPTION_THREADS (0: one band on the calling thread).
template <AVPixelFormat Fmt>
void BM_Yuv2rgb(benchmark::State& state) {
    Picture& p = picture();
    const int threads = static_cast<int>(state.range(0));
    VideoCodecSetOption(VIDEO_OPTION_THREADS, threads);
    const uint8_t* planes[3] = {p.y.data(), p.u.data(), p.v.data()};
    int32_t strides[3] = {kW, kW / 2, kW / 2};
    if (Fmt == AV_PIX_FMT_NV12) {
        planes[1] = p.uv.data();
        strides[1] = kW;
    }
    for (auto _ : state) {
        if (!yuv2rgb(Fmt, AVCOL_RANGE_MPEG, planes, strides, p.out.data(), kW * 4, kW, kH)) {
            state.SkipWithError("conversion failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    VideoCodecSetOption(VIDEO_OPTION_THREADS, 0);
}

BENCHMARK(BM_LibyuvI420ToARGB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Yuv2rgb, AV_PIX_FMT_YUV420P)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibyuvNV12ToARGBMatrix)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Yuv2rgb, AV_PIX_FMT_NV12)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();


void summary(const KeepReporter& r, const char* what, const char* refName, const std::string& refBench,
             const std::string& ours) {
    const BenchSpread ref = r.time(refBench), one = r.time(ours + "/0"), four = r.time(ours + "/4");
    if (!one || !four) return;
    char vsRef[48] = "";
    if (ref) snprintf(vsRef, sizeof vsRef, " (%.2fx the reference's time)", one.median / ref.median);
    printf("%s: %s %s ms; ours, one band %s ms%s; four bands %s ms (speed-up %.2fx)\n", what, refName,
           benchSpreadText(ref, "%.2f").c_str(), benchSpreadText(one, "%.2f").c_str(), vsRef,
           benchSpreadText(four, "%.2f").c_str(), one.median / four.median);
}

}  // namespace

int main(int argc, char** argv) {
    VideoInitDecodeSupport(nullptr, 0);
    printf("1920x1080, %ld online processors\n", sysconf(_SC_NPROCESSORS_ONLN));
    benchInitialize(&argc, argv);
    KeepReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printf("\n");
    summary(reporter, "4:2:0", "libyuv I420ToARGB", "BM_LibyuvI420ToARGB", "BM_Yuv2rgb<AV_PIX_FMT_YUV420P>");
    summary(reporter, "NV12 ", "libyuv NV12ToARGBMatrix", "BM_LibyuvNV12ToARGBMatrix", "BM_Yuv2rgb<AV_PIX_FMT_NV12>");
    fflush(stdout);
    benchmark::Shutdown();
    return 0;
}
