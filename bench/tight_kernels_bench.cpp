// bench-libs: qor_media qor_foundation
//
// Tight pixel kernels over one 1920x1080 raster: the plain kernel, every form this
// processor runs, and memcpy of the bytes the kernel writes (its output), all in one
// run, each repeated in random interleaved order.  Throughput counts the bytes of the
// kernel's input raster.  A summary table of medians and ranges follows: per role the
// plain form, the form the kernel table installs on this processor, the fastest
// form, and each one's time beside its reference.  The reference is memcpy of the
// output, except for the kernels that write at most half of what they read (the
// squish kernels write 1/8, 1/4 and 1/2): those are held to memcpy of their input,
// which they must read whole, and memcpy of their output is printed beside it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_reporter.h"
#include "foundation/cpu_support.h"
#include "media/tight_kernel_variants.h"

namespace {

constexpr size_t kW = 1920, kH = 1080, kPixels = kW * kH;

bool canRun(uint32_t needs) {
    __builtin_cpu_init();
    if ((needs & CPU_SSSE3) && !__builtin_cpu_supports("ssse3")) return false;
    if ((needs & CPU_SSE41) && !__builtin_cpu_supports("sse4.1")) return false;
    if ((needs & CPU_AVX) && !__builtin_cpu_supports("avx")) return false;
    if ((needs & CPU_AVX2) && !__builtin_cpu_supports("avx2")) return false;
    if ((needs & CPU_AVX512F) && !__builtin_cpu_supports("avx512f")) return false;
    if ((needs & CPU_AVX512BW) && !__builtin_cpu_supports("avx512bw")) return false;
    if ((needs & CPU_AVX512VL) && !__builtin_cpu_supports("avx512vl")) return false;
    if ((needs & CPU_AVX512VBMI) && !__builtin_cpu_supports("avx512vbmi")) return false;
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
    size_t outBytes;   // bytes a call writes
    std::vector<std::string> forms;
    std::string chosen;  // the form the kernel table holds on this processor
    // The goal's reference is memcpy of the input rather than of the output: the
    // kernel writes at most half of what it reads, so reading its input is the
    // least it costs.
    bool goalOnInput;
};
std::vector<Row> gRows;

// Registers one benchmark per runnable form of a role, and memcpy of the bytes the
// kernel writes.  `chosen` is the table's pointer for the role after tightInit.
template <class Fn, size_t K, class Call>
void addRole(const std::string& role, const tightKernelForm<Fn> (&forms)[K], size_t bytes, size_t outBytes, Fn chosen,
             Call call) {
    Row row{role, bytes, outBytes, {}, "?", outBytes * 2 <= bytes};
    for (const auto& f : forms) {
        if (f.fn == chosen) row.chosen = f.name;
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
    auto copy = [=](size_t n) {
        return [=](benchmark::State& st) {
            auto src = std::make_shared<Buffer>(n), dst = std::make_shared<Buffer>(n);
            for (auto _ : st) {
                std::memcpy(dst->p(), src->p(), n);
                benchmark::ClobberMemory();
            }
            st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(bytes));
        };
    };
    benchmark::RegisterBenchmark((role + "/memcpy").c_str(), copy(outBytes))->Unit(benchmark::kMicrosecond);
    // Where the kernel writes far less than it reads (the squish kernels), memcpy of
    // its input is the goal's reference.
    if (row.goalOnInput)
        benchmark::RegisterBenchmark((role + "/memcpy_input").c_str(), copy(bytes))->Unit(benchmark::kMicrosecond);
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
    addRole("tightSquish1", tightSquish1Forms, kPixels, kPixels / 8, tightSquish1, inPlace(kPixels, 2));
    addRole("tightSquish2", tightSquish2Forms, kPixels, kPixels / 4, tightSquish2, inPlace(kPixels, 4));
    addRole("tightSquish4", tightSquish4Forms, kPixels, kPixels / 2, tightSquish4, inPlace(kPixels, 16));
    addRole("tightUndelta1", tightUndelta1Forms, kPixels, kPixels, tightUndelta[1], inPlace(kPixels, 256));
    addRole("tightUndelta2", tightUndelta2Forms, 2 * kPixels, 2 * kPixels, tightUndelta[2], inPlace(2 * kPixels, 256));
    addRole("tightUndelta3", tightUndelta3Forms, 3 * kPixels, 3 * kPixels, tightUndelta[3], inPlace(3 * kPixels, 256));
    addRole("tightUndelta4", tightUndelta4Forms, 4 * kPixels, 4 * kPixels, tightUndelta[4], inPlace(4 * kPixels, 256));

    auto toRgb = [](auto fn) {
        auto src = std::make_shared<Buffer>(4 * kPixels), dst = std::make_shared<Buffer>(3 * kPixels);
        return [=] { fn(dst->p(), src->p(), uint32_t(kPixels)); };
    };
    addRole("pixel2rgb RGBX", pixel2rgbRGBXForms, 4 * kPixels, 3 * kPixels, pixel2rgbfmt[tightRGBX], toRgb);
    addRole("pixel2rgb BGRX", pixel2rgbBGRXForms, 4 * kPixels, 3 * kPixels, pixel2rgbfmt[tightBGRX], toRgb);
    addRole("pixel2rgbdelta RGBX", pixel2rgbdeltaRGBXForms, 4 * kPixels, 3 * kPixels, pixel2rgbdeltafmt[tightRGBX], toRgb);
    addRole("pixel2rgbdelta BGRX", pixel2rgbdeltaBGRXForms, 4 * kPixels, 3 * kPixels, pixel2rgbdeltafmt[tightBGRX], toRgb);

    addRole("trgb2pixel32 BGRX", trgb2pixel32Forms, 3 * kPixels, 4 * kPixels, trgb2pixel32, [](auto fn) {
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
        addRole("pixel2yCoCg" + s, pixel2yCoCgForms, bpp * kPixels, 3 * kPixels, pixel2yCoCg, enc);
        addRole("pixel2yCoCgDelta" + s, pixel2yCoCgDeltaForms, bpp * kPixels, 3 * kPixels, pixel2yCoCgDelta, enc);
        addRole("pixel2yCoCgL" + s, pixel2yCoCgLForms, bpp * kPixels, 3 * kPixels, pixel2yCoCgL, enc);
        addRole("yCoCg2pixel" + s, yCoCg2pixelForms, 3 * kPixels, bpp * kPixels, yCoCg2pixel, dec);
        addRole("yCoCgDelta2pixel" + s, yCoCgDelta2pixelForms, 3 * kPixels, bpp * kPixels, yCoCgDelta2pixel, dec);
        addRole("yCoCgL2pixel" + s, yCoCgL2pixelForms, 3 * kPixels, bpp * kPixels, yCoCgL2pixel, dec);
    }

    addRole("BitOrderInvertAndCopy", bitOrderInvertForms, kPixels, kPixels, BitOrderInvertAndCopy, [](auto fn) {
        auto src = std::make_shared<Buffer>(kPixels), dst = std::make_shared<Buffer>(kPixels);
        return [=] { fn(dst->p(), src->p(), int(kPixels)); };
    });
}

void printSummary(const KeepReporter& r) {
    auto us = [&](const Row& row, const std::string& form) { return r.time(row.role + "/" + form); };
    std::printf("\nMicroseconds a call over a 1920x1080 raster: median [range]; 'x ref' is the time beside the goal's\n"
                "reference: memcpy of the bytes the kernel writes, or of the bytes it reads where it writes at most\n"
                "half of them (the squish kernels).  The goal (within 2x of the reference) applies where the plain\n"
                "form misses it.\n");
    std::printf("%-22s %-9s %-26s %-28s %-26s %7s %7s %s\n", "kernel", "out MB", "plain", "installed form", "installed",
                "x ref", "plain x", "goal");
    for (const Row& row : gRows) {
        const BenchSpread plain = us(row, row.forms.front()), mem = us(row, "memcpy"), chosen = us(row, row.chosen);
        const BenchSpread ref = row.goalOnInput ? us(row, "memcpy_input") : mem;
        if (!plain || !mem || !ref) continue;  // filtered out
        std::string best = row.forms.front();
        for (const std::string& f : row.forms)
            if (us(row, f) && us(row, f).median < us(row, best).median) best = f;
        const double ratio = chosen ? chosen.median / ref.median : 0;
        const bool plainMeets = plain.median <= 2 * ref.median;
        std::printf("%-22s %-9.2f %-26s %-28s %-26s %6.2fx %6.2fx %s\n", row.role.c_str(), double(row.outBytes) / 1e6,
                    benchSpreadText(plain, "%.0f").c_str(), row.chosen.c_str(), benchSpreadText(chosen, "%.0f").c_str(),
                    ratio, plain.median / ref.median,
                    plainMeets ? "-" : !chosen ? "?" : ratio <= 2 ? "met" : "MISSED");
        if (row.goalOnInput)
            std::printf("%-22s %-9s reference: memcpy of the input %s; memcpy of the output %s: installed %.2fx",
                        "", "", benchSpreadText(ref, "%.0f").c_str(), benchSpreadText(mem, "%.0f").c_str(),
                        chosen ? chosen.median / mem.median : 0.0);
        else
            std::printf("%-22s %-9s reference: memcpy of the output %s", "", "", benchSpreadText(mem, "%.0f").c_str());
        if (best != row.chosen) std::printf(" fastest: %s %s", best.c_str(), benchSpreadText(us(row, best), "%.0f").c_str());
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t mask = cpuSupport();
    tightInit(mask);  // the tables, and the forms this processor gets
    bstring cpu = bfromcstr("");
    kpzAppendCpuType(cpu);
    std::printf("%s\nfeature mask 0x%08x\n", bdata(cpu), mask);
    bdestroy(cpu);
    registerAll();
    benchInitialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    KeepReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printSummary(reporter);
    benchmark::Shutdown();
    return 0;
}
