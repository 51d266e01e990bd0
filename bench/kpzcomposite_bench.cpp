// The composite split beside one call of the pixel library's own entry, in the same
// run (median and range of interleaved rounds):
//   1. full-HD OVER of a 30-degree rotated, bilinear-filtered source, split on 2, 4
//      and the runtime's default number of threads;
//   2. small composites (64 x 64 and 300 x 400, at or under the single-call size),
//      where the split must cost next to nothing;
//   3. full-HD SRC without transform, which stays one call.
// Beside 1, what the machine gives at that moment: the default number of threads
// each making one whole composite of its own at once, per composite.  On a machine
// busy with other work the split cannot beat that figure.
// Last, the neighbours of the split: composites of another image on this thread, alone
// and while a second thread runs a split full-HD OVER (no transform, a few ms) every
// 10 ms, as a repaint does; between those composites the split's workers must leave the processors to
// the rest of the process, so the neighbour keeps its single-thread rate.  Run it
// under `stress-ng --cpu $(nproc)` to see that on a loaded machine.
//
//   bench_kpzcomposite_bench [rounds]
// bench-libs: qor_xserver qor_foundation PkgConfig::PIXMAN
#include <dlfcn.h>
#include <omp.h>
#include <pixman.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "round_timer.h"
#include "xserver/fb/kpzcomposite.h"

namespace {

KpzCompositeFunc library() {
    return reinterpret_cast<KpzCompositeFunc>(dlsym(RTLD_NEXT, "pixman_image_composite32"));
}

pixman_image_t* image(int w, int h, uint32_t seed) {
    pixman_image_t* i = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, nullptr, 0);
    auto* px = reinterpret_cast<uint32_t*>(pixman_image_get_data(i));
    for (size_t k = 0; k < size_t(w) * size_t(h); k++) {
        seed = seed * 1664525u + 1013904223u;
        px[k] = seed;
    }
    return i;
}

struct Scene {
    pixman_op_t op;
    pixman_image_t *src, *dst;
    int w, h;
};

void compare(const char* title, const Scene& s, const std::vector<int>& threads, int rounds, long reps) {
    const KpzCompositeFunc lib = library();
    std::vector<RoundSide> sides;
    sides.push_back({"pixman, one call", [=] { lib(s.op, s.src, nullptr, s.dst, 0, 0, 0, 0, 0, 0, s.w, s.h); }, {}});
    for (int n : threads)
        sides.push_back({"split, " + std::to_string(n) + " threads",
                         [=] {
                             omp_set_num_threads(n);
                             pixman_image_composite32(s.op, s.src, nullptr, s.dst, 0, 0, 0, 0, 0, 0, s.w, s.h);
                         },
                         {}});
    runRounds(sides, rounds, reps);
    printRounds(title, sides, 1e3, "us");
}

// One round of `n` threads, each compositing the scene into a destination of its own,
// timed per composite.
void capacity(const Scene& s, int n, int rounds) {
    const KpzCompositeFunc lib = library();
    std::vector<pixman_image_t*> dsts;
    for (int i = 0; i < n; i++) dsts.push_back(pixman_image_create_bits(PIXMAN_a8r8g8b8, s.w, s.h, nullptr, 0));
    std::vector<RoundSide> sides;
    sides.push_back({"pixman, one call", [=] { lib(s.op, s.src, nullptr, s.dst, 0, 0, 0, 0, 0, 0, s.w, s.h); }, {}});
    sides.push_back({std::to_string(n) + " calls at once, per call", [=] {
                         std::vector<std::thread> team;
                         for (int i = 0; i < n; i++)
                             team.emplace_back([=] { lib(s.op, s.src, nullptr, dsts[size_t(i)], 0, 0, 0, 0, 0, 0, s.w, s.h); });
                         for (std::thread& t : team) t.join();
                     }, {}});
    runRounds(sides, rounds, 1);
    for (double& ns : sides[1].ns) ns /= n;
    printRounds("machine capacity: independent composites at once", sides, 1e3, "us");
    for (pixman_image_t* d : dsts) pixman_image_unref(d);
}

void neighbours(const Scene& split, const Scene& other, int rounds, long reps) {
    std::atomic<bool> running{false}, stop{false};
    std::thread repaint([&] {
        while (!stop.load()) {
            if (running.load())
                pixman_image_composite32(split.op, split.src, nullptr, split.dst, 0, 0, 0, 0, 0, 0, split.w, split.h);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    std::vector<RoundSide> sides;
    sides.push_back({"alone, per composite", nullptr, {}});
    sides.push_back({"beside a split OVER every 10 ms", nullptr, {}});
    for (int r = 0; r < rounds; r++) {
        for (size_t k = 0; k < 2; k++) {
            const size_t side = (r & 1) ? 1 - k : k;
            running = side == 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            const auto t0 = std::chrono::steady_clock::now();
            for (long i = 0; i < reps; i++)
                pixman_image_composite32(other.op, other.src, nullptr, other.dst, 0, 0, 0, 0, 0, 0, other.w, other.h);
            const auto t1 = std::chrono::steady_clock::now();
            sides[side].ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / double(reps));
        }
    }
    stop = true;
    repaint.join();
    printRounds("neighbours: 300 x 400 rotated bilinear OVER of another image on this thread", sides, 1e3, "us");
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 15;
    const int all = kpzCompositeThreads();
    printf("composite threads (OpenMP's default number): %d\n", kpzCompositeThreads());
    std::vector<int> teams;
    for (int n : {2, 4}) if (n < all) teams.push_back(n);
    teams.push_back(all);

    pixman_image_t* src = image(1920, 1080, 1);
    pixman_image_t* dst = image(1920, 1080, 2);
    pixman_transform_t rot;
    pixman_transform_init_rotate(&rot, pixman_double_to_fixed(std::cos(M_PI / 6)), pixman_double_to_fixed(std::sin(M_PI / 6)));
    pixman_image_t* rotated = image(1920, 1080, 3);
    pixman_image_set_transform(rotated, &rot);
    pixman_image_set_filter(rotated, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    pixman_image_set_repeat(rotated, PIXMAN_REPEAT_PAD);

    compare("full HD rotated bilinear OVER", {PIXMAN_OP_OVER, rotated, dst, 1920, 1080}, teams, rounds, 3);
    capacity({PIXMAN_OP_OVER, rotated, dst, 1920, 1080}, all, rounds);
    compare("64 x 64 OVER (one call)", {PIXMAN_OP_OVER, src, dst, 64, 64}, {all}, rounds, 20000);
    compare("300 x 400 rotated bilinear OVER (one call)", {PIXMAN_OP_OVER, rotated, dst, 300, 400}, {all}, rounds, 20);
    compare("full HD SRC, no transform (one call)", {PIXMAN_OP_SRC, src, dst, 1920, 1080}, {all}, rounds, 20);
    pixman_image_t* other = image(300, 400, 4);
    neighbours({PIXMAN_OP_OVER, src, dst, 1920, 1080}, {PIXMAN_OP_OVER, rotated, other, 300, 400}, rounds, 200);
    pixman_image_unref(other);

    for (pixman_image_t* i : {src, dst, rotated}) pixman_image_unref(i);
    return 0;
}
