// Large RENDER composites in bands of rows on a team of threads.
//
// kpzcomposite.cpp defines pixman's own entry `pixman_image_composite32`.  The
// definition in the program takes the place of the library's for every caller,
// pixman's own exported paths included (`pixman_image_composite`,
// `pixman_image_fill_boxes`, the mask path of `pixman_composite_glyphs`, and through
// `pixman_image_composite` the trapezoid and triangle composites).  It splits a large
// composite into bands of rows and calls the library's entry once per band; the
// pixels are the same as one call's.  It also follows `pixman_image_set_transform`,
// `pixman_image_set_filter`, `pixman_image_set_alpha_map` and `pixman_image_unref`,
// since pixman has no getters for what they set.
#pragma once

#include <pixman.h>

#include <cstdint>

// Composites of at most this many pixels run in one call.
inline constexpr int64_t kKpzSingleCallPixels = 131072;

// The composite information of one box (or one band of it).
struct KpzCompositeInfo {
    pixman_op_t op;
    pixman_image_t* src_image;
    pixman_image_t* mask_image;
    pixman_image_t* dest_image;
    int32_t src_x, src_y, mask_x, mask_y, dest_x, dest_y, width, height;
};

// The library's entry, as the split calls it.
using KpzCompositeFunc = void (*)(pixman_op_t, pixman_image_t*, pixman_image_t*, pixman_image_t*, int32_t, int32_t,
                                  int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);

// Shared by the threads of one split box.
struct KpzWorker {
    KpzCompositeFunc func;
    const KpzCompositeInfo* in;
    int32_t chunk;   // rows per band
    int32_t chunks;  // bands
};

// Rows per band for a box `width` wide: (width + 16383) / 16384.
inline int32_t kpzBandRows(int32_t width) { return int32_t((int64_t(width) + 16383) / 16384); }

// Runs thread `t`'s share of `n` threads (q or q + 1 consecutive bands); band 0 is
// skipped when `skip_first` (the caller ran it before the team started).  A split
// composite runs its `n` shares as jobs of the calling thread's work team
// (foundation/work_team.h), whose workers sleep between composites; a share runs whole
// on one thread.
void kpz_thread_composite(const KpzWorker& w, int t, int n, bool skip_first);

// Threads a split composite uses: OpenMP's number (OMP_NUM_THREADS, or
// omp_set_num_threads on the calling thread), the calling thread included.  Below two,
// every composite runs in one call.
int kpzCompositeThreads();

// Calls of the library's entry made by the split since the program started (one per
// band, one per single-call composite).
uint64_t kpzCompositeCalls();

// Called for every call of the library's entry with the band's destination row,
// height and share number (0 for a single call and for band 0, which the calling
// thread runs first); null (the default) for none.  Tests and benchmarks only; set it
// while no composite runs.
using KpzBandHook = void (*)(int32_t dest_y, int32_t height, int thread, void* ctx);
void kpzSetBandHook(KpzBandHook hook, void* ctx);
