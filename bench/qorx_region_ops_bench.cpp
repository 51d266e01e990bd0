// Union, intersect and subtract of two 100-box and two 1000-box regions: qorcx's own
// 16-bit regions beside pixman's 16-bit regions on the same regions, in interleaved
// rounds.  Both sides write into a destination that keeps its box array between
// operations.
//
//   bench_qorx_region_ops_bench [rounds]
// bench-libs: qorx_display PkgConfig::PIXMAN
#include <pixman.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "proxy/display/region16.h"
#include "round_timer.h"

namespace {

// `boxes` boxes in rows of equal height (one band a row) with random widths and gaps,
// shifted by `offset` so that two such regions overlap in part.
std::vector<pixman_box16_t> gridBoxes(int boxes, int offset, unsigned seed) {
    // The fixed seed gives the same boxes on every start, so figures from separate runs compare
    // like with like.
    std::mt19937 rng(seed);
    // The smallest square that holds all boxes: 100 boxes make 10 rows of 10; 1000 make 32
    // columns, 31 full rows and a last row of 8.
    int side = 1;
    while (side * side < boxes) side++;
    std::vector<pixman_box16_t> out;
    for (int row = 0; int(out.size()) < boxes; row++) {
        // Rows are 30 high on a pitch of 40. With offset 20, the second region's first row spans
        // 20 to 50 and so meets the first region's rows 0 to 30 and 40 to 70.
        const int y = offset + row * 40;
        for (int col = 0; col < side && int(out.size()) < boxes; col++) {
            // The left edge moves by 0 to 7 and the width is 16 to 31, so a box ends at most 38
            // into its 40-wide column: neighbours never touch and can't merge into one box.
            const int x = offset + col * 40 + int(rng() % 8);
            out.push_back({int16_t(x), int16_t(y), int16_t(x + 16 + int(rng() % 16)), int16_t(y + 30)});
        }
    }
    return out;
}

// a and b hold the same boxes as refA and refB; the two destinations serve all three operations in
// turn.
struct Pair {
    pixman_region16_t refA, refB, refDst;
    qorx::RegionRec a, b, dst;
};

void setUp(Pair& p, int boxes) {
    const std::vector<pixman_box16_t> ba = gridBoxes(boxes, 0, 1), bb = gridBoxes(boxes, 20, 2);
    pixman_region_init_rects(&p.refA, ba.data(), int(ba.size()));
    pixman_region_init_rects(&p.refB, bb.data(), int(bb.size()));
    pixman_region_init(&p.refDst);
    // Builds our region from pixman's own box list, not from the input, so its order is already
    // the banded one that kRegionYXBanded promises.
    auto ours = [](pixman_region16_t* ref, qorx::RegionRec* r) {
        int n = 0;
        const pixman_box16_t* b = pixman_region_rectangles(ref, &n);
        std::vector<qorx::xRectangle> rects;
        // Boxes carry an exclusive far corner, rectangles a size: x from 5 to 25 becomes x 5,
        // width 20.
        for (int i = 0; i < n; i++)
            rects.push_back({b[i].x1, b[i].y1, uint16_t(b[i].x2 - b[i].x1), uint16_t(b[i].y2 - b[i].y1)});
        qorx::RegionPtr made = qorx::RegionFromRects(n, rects.data(), qorx::kRegionYXBanded);
        *r = *made;
        // Frees only the record itself; what it refers to now belongs to *r, which tearDown
        // releases.
        free(made);
    };
    ours(&p.refA, &p.a);
    ours(&p.refB, &p.b);
    qorx::RegionNull(&p.dst);
}

void tearDown(Pair& p) {
    pixman_region_fini(&p.refA);
    pixman_region_fini(&p.refB);
    pixman_region_fini(&p.refDst);
    qorx::RegionUninit(&p.a);
    qorx::RegionUninit(&p.b);
    qorx::RegionUninit(&p.dst);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 9;
    printf("16-bit region operations, ours vs pixman_region_*, %d interleaved rounds\n\n", rounds);
    for (int boxes : {100, 1000}) {
        Pair p;
        setUp(p, boxes);
        struct Op {
            const char* name;
            decltype(&pixman_region_union) ref;
            bool (*ours)(qorx::RegionPtr, const qorx::RegionRec*, const qorx::RegionRec*);
        };
        const Op ops[] = {{"union", pixman_region_union, qorx::RegionUnion},
                          {"intersect", pixman_region_intersect, qorx::RegionIntersect},
                          {"subtract", pixman_region_subtract, qorx::RegionSubtract}};
        for (const Op& op : ops) {
            // One untimed call a side fills both destinations for the check below, which compares
            // the number of boxes, not their coordinates.
            op.ref(&p.refDst, &p.refA, &p.refB);
            op.ours(&p.dst, &p.a, &p.b);
            const int refBoxes = pixman_region_n_rects(&p.refDst);
            if (refBoxes != qorx::RegionNumRects(&p.dst)) {
                fprintf(stderr, "%s: %d boxes from pixman, %ld from ours\n", op.name, refBoxes,
                        long(qorx::RegionNumRects(&p.dst)));
                return 1;
            }
            // Subtracting 32 makes the first ASCII letter a capital: "union" is shown as
            // "RegionUnion (ours)".
            std::vector<RoundSide> sides = {
                {"pixman_region_" + std::string(op.name), [&] { op.ref(&p.refDst, &p.refA, &p.refB); }, {}},
                {std::string("Region") + char(op.name[0] - 32) + (op.name + 1) + " (ours)",
                 [&] { op.ours(&p.dst, &p.a, &p.b); },
                 {}},
            };
            // Some tens of milliseconds a round.
            const long reps = std::max(1L, 40000000L / (long(boxes) * 40));
            // reps is 10000 for 100 boxes and 1000 for 1000, which keeps boxes times operations
            // equal at both sizes.
            runRounds(sides, 1, reps);  // warm-up
            for (auto& s : sides) s.ns.clear();
            runRounds(sides, rounds, reps);
            printRounds((std::string(op.name) + " of two " + std::to_string(pixman_region_n_rects(&p.refA)) + "- and " +
                         std::to_string(pixman_region_n_rects(&p.refB)) + "-box regions (" + std::to_string(refBoxes) +
                         " boxes out), " + std::to_string(reps) + " operations a round")
                            .c_str(),
                        sides, 1e3, "us");
        }
        tearDown(p);
    }
    return 0;
}
