// bench-libs: qor_media qor_foundation
//
// Tight pixel kernels over one 1920x1080 raster: the plain kernel, every form this
// processor runs, and memcpy of the same bytes, all in one run.  Throughput counts
// the bytes of the kernel's input raster.  A summary table follows the usual output.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "media/tight_kernel_variants.h"

namespace {

constexpr size_t kW = 1920, kH = 1080, kPixels = kW * kH;

bool canRun(uint32_t needs) {
    __builtin_cpu_init();
    if ((needs & CPU_SSSE3) && !__builtin_cpu_supports("ssse3")) return false;
    if ((needs & CPU_SSE41) && !__builtin_cpu_supports("sse4.1")) return false;
    if ((needs & CPU_AVX) && !__builtin_cpu_supports("avx")) return false;
    if ((needs & CPU_AVX2) && !__builtin_cpu_supports("avx2")) return false;
    if ((needs & CPU_GFNI) && !__builtin_cpu_supports("gfni")) return false;
    return true;
}

struct Buffer {
    std::unique_ptr<uint8_t[]> mem;
    size_t n;
    explicit Buffer(size_t size, unsigned bound = 256) : mem(new uint8_t[size]), n(size) {
        std::mt19937 rng{uint32_t(size)};
        for (size_t i = 0; i < size; ++i) mem[i] = uint8_t(rng() % bound);
    }
    uint8_t* p() { return mem.get(); }
};

struct Row {
    std::string role;  // "pixel2yCoCg BGRX"
    size_t bytes;      // input bytes per call
    std::vector<std::string> forms;
};
std::vector<Row> gRows;
std::map<std::string, double> gRate;  // benchmark name -> bytes per second
std::map<std::string, bool> gFromMedian;

// Registers one benchmark per runnable form of a role, and memcpy of the same bytes.
template <class Fn, size_t K, class Call>
void addRole(const std::string& role, const tightKernelForm<Fn> (&forms)[K], size_t bytes, Call call) {
    Row row{role, bytes, {}};
    for (const auto& f : forms) {
        if (!canRun(f.needs)) continue;
        row.forms.push_back(f.name);
        const Fn fn = f.fn;
        benchmark::RegisterBenchmark((role + "/" + f.name).c_str(), [=](benchmark::State& st) {
            auto run = call(fn);  // allocates the buffers once, returns the call
            for (auto _ : st) {
                run();
                benchmark::ClobberMemory();
            }
            st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(bytes));
        })->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark((role + "/memcpy").c_str(), [=](benchmark::State& st) {
        auto src = std::make_shared<Buffer>(bytes), dst = std::make_shared<Buffer>(bytes);
        for (auto _ : st) {
            std::memcpy(dst->p(), src->p(), bytes);
            benchmark::ClobberMemory();
        }
        st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(bytes));
    })->Unit(benchmark::kMicrosecond);
    gRows.push_back(row);
}

const char* formatName(tightFormat f) {
    static const char* n[] = {"RGB", "BGR", "RGBX", "BGRX", "XRGB", "XBGR"};
    return n[f];
}

void registerAll() {
    // In-place kernels: repeated calls over the same buffer keep working on full-size
    // data (the packed bytes become out-of-range indices, which costs the same).
    auto inPlace = [](size_t bytes, unsigned bound) {
        return [=](auto fn) {
            auto b = std::make_shared<Buffer>(bytes, bound);
            return [=] { fn(b->p(), bytes); };
        };
    };
    addRole("tightSquish1", tightSquish1Forms, kPixels, inPlace(kPixels, 2));
    addRole("tightSquish2", tightSquish2Forms, kPixels, inPlace(kPixels, 4));
    addRole("tightSquish4", tightSquish4Forms, kPixels, inPlace(kPixels, 16));
    addRole("tightUndelta1", tightUndelta1Forms, kPixels, inPlace(kPixels, 256));
    addRole("tightUndelta2", tightUndelta2Forms, 2 * kPixels, inPlace(2 * kPixels, 256));
    addRole("tightUndelta3", tightUndelta3Forms, 3 * kPixels, inPlace(3 * kPixels, 256));
    addRole("tightUndelta4", tightUndelta4Forms, 4 * kPixels, inPlace(4 * kPixels, 256));

    auto toRgb = [](auto fn) {
        auto src = std::make_shared<Buffer>(4 * kPixels), dst = std::make_shared<Buffer>(3 * kPixels);
        return [=] { fn(dst->p(), src->p(), uint32_t(kPixels)); };
    };
    addRole("pixel2rgb RGBX", pixel2rgbRGBXForms, 4 * kPixels, toRgb);
    addRole("pixel2rgb BGRX", pixel2rgbBGRXForms, 4 * kPixels, toRgb);
    addRole("pixel2rgbdelta RGBX", pixel2rgbdeltaRGBXForms, 4 * kPixels, toRgb);
    addRole("pixel2rgbdelta BGRX", pixel2rgbdeltaBGRXForms, 4 * kPixels, toRgb);

    addRole("trgb2pixel32 BGRX", trgb2pixel32Forms, 3 * kPixels, [](auto fn) {
        auto src = std::make_shared<Buffer>(3 * kPixels), dst = std::make_shared<Buffer>(4 * kPixels);
        return [=] { fn(tightBGRX, reinterpret_cast<char*>(dst->p()), reinterpret_cast<const char*>(src->p()), unsigned(kPixels)); };
    });

    for (tightFormat f : {tightBGRX, tightRGB}) {
        const size_t bpp = tightLayouts[f].bpp;
        auto enc = [=](auto fn) {
            auto src = std::make_shared<Buffer>(bpp * kPixels), planes = std::make_shared<Buffer>(3 * kPixels);
            return [=] { fn(f, src->p(), planes->p(), planes->p() + kPixels, planes->p() + 2 * kPixels, int(kPixels)); };
        };
        auto dec = [=](auto fn) {
            auto planes = std::make_shared<Buffer>(3 * kPixels), dst = std::make_shared<Buffer>(bpp * kPixels);
            return [=] { fn(f, dst->p(), planes->p(), planes->p() + kPixels, planes->p() + 2 * kPixels, int(kPixels)); };
        };
        const std::string s = std::string(" ") + formatName(f);
        addRole("pixel2yCoCg" + s, pixel2yCoCgForms, bpp * kPixels, enc);
        addRole("pixel2yCoCgDelta" + s, pixel2yCoCgDeltaForms, bpp * kPixels, enc);
        addRole("pixel2yCoCgL" + s, pixel2yCoCgLForms, bpp * kPixels, enc);
        addRole("yCoCg2pixel" + s, yCoCg2pixelForms, 3 * kPixels, dec);
        addRole("yCoCgDelta2pixel" + s, yCoCgDelta2pixelForms, 3 * kPixels, dec);
        addRole("yCoCgL2pixel" + s, yCoCgL2pixelForms, 3 * kPixels, dec);
    }

    addRole("BitOrderInvertAndCopy", bitOrderInvertForms, kPixels, [](auto fn) {
        auto src = std::make_shared<Buffer>(kPixels), dst = std::make_shared<Buffer>(kPixels);
        return [=] { fn(dst->p(), src->p(), int(kPixels)); };
    });
}

class CollectingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // With --benchmark_repetitions the median is kept, otherwise the single run.
        for (const Run& r : runs) {
            auto it = r.counters.find("bytes_per_second");
            if (r.error_occurred || it == r.counters.end()) continue;
            const std::string name = r.run_name.str();
            if (r.run_type == Run::RT_Aggregate) {
                if (r.aggregate_name != "median") continue;
                gRate[name] = it->second.value;
                gFromMedian[name] = true;
            } else if (!gFromMedian[name]) {
                gRate[name] = it->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

void printSummary() {
    std::printf("\nGB/s over the input raster (1920x1080); 'best' is the fastest form, x plain and / memcpy.\n");
    std::printf("%-24s %8s %8s  %-30s %8s %6s %7s\n", "kernel", "MB", "plain", "best form", "best", "xplain",
                "memcpy");
    for (const Row& row : gRows) {
        auto rate = [&](const std::string& form) {
            auto it = gRate.find(row.role + "/" + form);
            return it == gRate.end() ? 0.0 : it->second / 1e9;
        };
        const double plain = rate(row.forms.front()), mem = rate("memcpy");
        if (plain == 0) continue;  // filtered out
        std::string best = row.forms.front();
        for (const std::string& f : row.forms)
            if (rate(f) > rate(best)) best = f;
        std::printf("%-24s %8.1f %8.2f  %-30s %8.2f %5.1fx %7.2f  (memcpy/best %.2f)\n", row.role.c_str(),
                    double(row.bytes) / 1e6, plain, best.c_str(), rate(best), rate(best) / plain, mem, mem / rate(best));
        for (const std::string& f : row.forms)
            if (f != row.forms.front()) std::printf("%-24s %8s %8s    %-28s %8.2f %5.1fx\n", "", "", "", f.c_str(), rate(f), rate(f) / plain);
    }
}

}  // namespace

int main(int argc, char** argv) {
    tightInit(0);  // the clamp table and shuffle masks
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printSummary();
    benchmark::Shutdown();
    return 0;
}
