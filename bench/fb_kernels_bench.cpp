// The drawing kernels of each instruction set, called directly through the kernel
// catalogue, beside their references in the same run (median and range of
// interleaved rounds); forms this processor cannot run are left out and named.
//   1. GXxor full-HD fill at 32 bits per pixel: fbSolid32AVX2 against the built-in
//      fbSolid32 and memcpy of the same bytes.
//
//   bench_fb_kernels_bench [rounds]
// bench-libs: qor_xserver qor_foundation
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/cpu_support.h"
#include "round_timer.h"
#include "xserver/fb/kpzkernels.h"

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

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 15;
    printf("processor feature mask 0x%x\n", cpuSupport());
    solidXor(rounds);
    return 0;
}
