// RegionValidate of 1k, 10k and 100k random unsorted boxes beside pixman's own
// region building from the same boxes (pixman_region32_init_rects), in interleaved
// rounds.  Both sides copy the boxes in and free the region in every operation.
//
//   bench_region_validate_bench [rounds]
// bench-libs: qor_xserver
#include <pixman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "round_timer.h"
#include "xserver/include/regionstr.h"

namespace {

// Boxes of up to 64 x 64 pixels over a 4096 x 4096 area: they overlap, share bands
// and land in every order.
std::vector<BoxRec> randomBoxes(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<BoxRec> b(static_cast<size_t>(n));
    for (auto& x : b) {
        x.x1 = int16_t(rng() % 4096);
        x.y1 = int16_t(rng() % 4096);
        x.x2 = int16_t(x.x1 + 1 + rng() % 64);
        x.y2 = int16_t(x.y1 + 1 + rng() % 64);
    }
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 7;
    InitRegions();
    printf("RegionValidate vs pixman_region32_init_rects, %d interleaved rounds\n\n", rounds);
    for (int n : {1000, 10000, 100000}) {
        const std::vector<BoxRec> boxes = randomBoxes(n, unsigned(n));
        std::vector<pixman_box32_t> boxes32;
        for (const BoxRec& b : boxes) boxes32.push_back({b.x1, b.y1, b.x2, b.y2});
        long checksum = 0;
        std::vector<RoundSide> sides = {
            {"pixman_region32_init_rects",
             [&] {
                 pixman_region32_t r;
                 pixman_region32_init_rects(&r, boxes32.data(), n);
                 checksum += pixman_region32_n_rects(&r);
                 pixman_region32_fini(&r);
             },
             {}},
            {"RegionValidate (ours)",
             [&] {
                 RegionRec r;
                 RegionInit(&r, nullptr, n);
                 memcpy(RegionBoxptr(&r), boxes.data(), size_t(n) * sizeof(BoxRec));
                 r.data->numRects = n;
                 r.extents.x1 = r.extents.x2 = 0;  // unsorted
                 Bool overlap;
                 RegionValidate(&r, &overlap);
                 checksum += RegionNumRects(&r);
                 RegionUninit(&r);
             },
             {}},
        };
        // Enough operations a round for some tens of milliseconds.
        const long reps = std::max(1L, 20000000L / (long(n) * 40));
        runRounds(sides, 1, reps);  // warm-up
        for (auto& s : sides) s.ns.clear();
        runRounds(sides, rounds, reps);
        printRounds(("n = " + std::to_string(n) + " boxes, " + std::to_string(reps) + " operations a round").c_str(),
                    sides, 1e6, "ms");
        if (checksum == 42) printf(" ");
    }
    return 0;
}
