// The composite split: pixman's 32-bit composite entry, defined here so that every
// composite of the program (pixman's own exported paths among them) reaches it, and
// forwarded to the library's entry once per band of rows.
//
// The library decides per box from its own fast-path flags and its operator reduced by
// opacity; neither is visible from outside.  This wrapper decides per composite from
// what it can see: the operator as given, the transform and filter set on each image
// (followed through the setters below), and the composite rectangle clipped to the
// destination's bounds.  Where it cannot tell, it splits: the pixels are the same
// either way, only the single-call shortcut is lost.
#include "xserver/fb/kpzcomposite.h"

#include <dlfcn.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "foundation/work_team.h"

namespace {

// The library's own entries, found past this program in the lookup order.
struct RealEntries {
    KpzCompositeFunc composite32;
    pixman_bool_t (*set_transform)(pixman_image_t*, const pixman_transform_t*);
    pixman_bool_t (*set_filter)(pixman_image_t*, pixman_filter_t, const pixman_fixed_t*, int);
    void (*set_alpha_map)(pixman_image_t*, pixman_image_t*, int16_t, int16_t);
    pixman_bool_t (*unref)(pixman_image_t*);
};

template <typename F>
void resolve(F& slot, const char* name) {
    slot = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
    if (!slot) {
        // Without the library's entry nothing can be drawn; a silent no-op would
        // lose every composite.
        fprintf(stderr, "kpzcomposite: %s not found in the pixel library: %s\n", name, dlerror());
        abort();
    }
}

const RealEntries& real() {
    static const RealEntries entries = [] {
        RealEntries e{};
        resolve(e.composite32, "pixman_image_composite32");
        resolve(e.set_transform, "pixman_image_set_transform");
        resolve(e.set_filter, "pixman_image_set_filter");
        resolve(e.set_alpha_map, "pixman_image_set_alpha_map");
        resolve(e.unref, "pixman_image_unref");
        return e;
    }();
    return entries;
}

std::atomic<uint64_t> calls{0};
std::atomic<KpzBandHook> bandHook{nullptr};
void* bandHookCtx = nullptr;

// The byte range of an image's pixel memory; empty for images without memory
// (solid fills, gradients).
struct Span {
    uintptr_t lo = 0, hi = 0;
    bool empty() const { return lo >= hi; }
    bool overlaps(const Span& o) const { return !empty() && !o.empty() && lo < o.hi && o.lo < hi; }
};

Span spanOf(pixman_image_t* image) {
    Span s;
    if (!image) return s;
    const auto data = reinterpret_cast<uintptr_t>(pixman_image_get_data(image));
    const int64_t stride = pixman_image_get_stride(image);
    const int64_t h = pixman_image_get_height(image);
    if (!data || h <= 0 || stride == 0) return s;
    const int64_t rows = stride * h;
    s.lo = rows > 0 ? data : uintptr_t(int64_t(data) + rows - stride);
    s.hi = rows > 0 ? data + uintptr_t(rows) : data - uintptr_t(stride);
    return s;
}

// What the setters left on an image.  An image without a note has pixman's
// defaults: no transform, the nearest filter, no alpha map.
struct ImageNote {
    bool transformed = false;
    bool convolution = false;
    Span alpha;
    bool isDefault() const { return !transformed && !convolution && alpha.empty(); }
};

std::mutex notesLock;
std::unordered_map<const pixman_image_t*, ImageNote> notes;
std::atomic<size_t> noteCount{0};

template <typename F>
void updateNote(pixman_image_t* image, F change) {
    std::lock_guard<std::mutex> g(notesLock);
    ImageNote& n = notes[image];
    change(n);
    if (n.isDefault()) notes.erase(image);
    noteCount.store(notes.size(), std::memory_order_relaxed);
}

ImageNote noteOf(const pixman_image_t* image) {
    if (!image || noteCount.load(std::memory_order_relaxed) == 0) return {};
    std::lock_guard<std::mutex> g(notesLock);
    auto it = notes.find(image);
    return it == notes.end() ? ImageNote{} : it->second;
}

void callBand(KpzCompositeFunc func, const KpzCompositeInfo& i, int share = 0) {
    calls.fetch_add(1, std::memory_order_relaxed);
    if (KpzBandHook hook = bandHook.load(std::memory_order_acquire)) hook(i.dest_y, i.height, share, bandHookCtx);
    func(i.op, i.src_image, i.mask_image, i.dest_image, i.src_x, i.src_y, i.mask_x, i.mask_y, i.dest_x, i.dest_y,
         i.width, i.height);
}

// Band i of the split box: the box's information moved down i bands, the last band
// taking the rows that are left.
void runBand(const KpzWorker& w, int32_t i, int share) {
    KpzCompositeInfo info = *w.in;
    const int32_t y = i * w.chunk;
    info.src_y += y;
    info.mask_y += y;
    info.dest_y += y;
    info.height = i == w.chunks - 1 ? w.in->height - w.chunk * (w.chunks - 1) : w.chunk;
    callBand(w.func, info, share);
}

// Whether the box must be composited in one call.  `info` is already clipped to the
// destination's bounds.
bool singleCall(const KpzCompositeInfo& info) {
    if (int64_t(info.width) * info.height <= kKpzSingleCallPixels) return true;
    if (kpzCompositeThreads() < 2) return true;

    const ImageNote src = noteOf(info.src_image);
    const ImageNote mask = noteOf(info.mask_image);
    const ImageNote dest = noteOf(info.dest_image);
    const bool plain = !src.transformed && !src.convolution && (!info.mask_image || (!mask.transformed && !mask.convolution));
    if (plain && (info.op == PIXMAN_OP_CLEAR || info.op == PIXMAN_OP_SRC || info.op == PIXMAN_OP_DST)) return true;

    // Bands read the source and mask while other bands write the destination: when
    // their memory overlaps, rows written by one band would be read by another and
    // the result would depend on the threads' timing.
    const Span written[2] = {spanOf(info.dest_image), dest.alpha};
    const Span read[4] = {spanOf(info.src_image), src.alpha, spanOf(info.mask_image), mask.alpha};
    for (const Span& wr : written)
        for (const Span& rd : read)
            if (wr.overlaps(rd)) return true;
    return false;
}

}  // namespace

void kpz_thread_composite(const KpzWorker& w, int t, int n, bool skip_first) {
    const int32_t q = w.chunks / n, r = w.chunks % n;
    const int32_t first = t < r ? t * (q + 1) : t * q + r;
    const int32_t count = t < r ? q + 1 : q;
    for (int32_t i = first; i < first + count; ++i) {
        if (i == 0 && skip_first) continue;
        runBand(w, i, t);
    }
}

int kpzCompositeThreads() { return omp_get_max_threads(); }

uint64_t kpzCompositeCalls() { return calls.load(std::memory_order_relaxed); }

void kpzSetBandHook(KpzBandHook hook, void* ctx) {
    bandHookCtx = ctx;
    bandHook.store(hook, std::memory_order_release);
}

extern "C" {

void pixman_image_composite32(pixman_op_t op, pixman_image_t* src, pixman_image_t* mask,
                                         pixman_image_t* dest, int32_t src_x, int32_t src_y, int32_t mask_x,
                              int32_t mask_y, int32_t dest_x, int32_t dest_y, int32_t width,
                              int32_t height) {
    KpzCompositeInfo info{op, src, mask, dest, src_x, src_y, mask_x, mask_y, dest_x, dest_y, width, height};
    if (width <= 0 || height <= 0 || int64_t(width) * height <= kKpzSingleCallPixels) {
        callBand(real().composite32, info);
        return;
    }

    // The library clips the composite to the destination's bounds before anything
    // else; clip here too, so that the decision and the bands cover only rows and
    // columns that are drawn.  Source and mask positions move with the destination's.
    const int64_t x0 = std::max<int64_t>(dest_x, 0), y0 = std::max<int64_t>(dest_y, 0);
    const int64_t x1 = std::min<int64_t>(int64_t(dest_x) + width, pixman_image_get_width(dest));
    const int64_t y1 = std::min<int64_t>(int64_t(dest_y) + height, pixman_image_get_height(dest));
    if (x0 < x1 && y0 < y1) {
        const auto dx = int32_t(x0 - dest_x), dy = int32_t(y0 - dest_y);
        info.src_x += dx, info.mask_x += dx, info.dest_x += dx;
        info.src_y += dy, info.mask_y += dy, info.dest_y += dy;
        info.width = int32_t(x1 - x0);
        info.height = int32_t(y1 - y0);
    }
    if (x0 >= x1 || y0 >= y1 || singleCall(info)) {
        callBand(real().composite32, info);
        return;
    }

    KpzWorker w{real().composite32, &info, kpzBandRows(info.width), 0};
    w.chunks = (info.height + w.chunk - 1) / w.chunk;
    // The library works out its images' properties at their first use: the first
    // band, on this thread before the team starts, does that, so no two threads do.
    runBand(w, 0, 0);
    if (w.chunks == 1) return;
    // One job per share, on the calling thread's work team: its workers sleep between
    // composites, where an OpenMP team would spin and take the processor from
    // whatever runs next.
    const int shares = std::min<int>(kpzCompositeThreads(), w.chunks);
    struct Split {
        const KpzWorker* w;
        int shares;
    } split{&w, shares};
    workTeamOfThisThread().run(
        shares, shares,
        [](void* ctx, int t) {
            const Split& s = *static_cast<const Split*>(ctx);
            kpz_thread_composite(*s.w, t, s.shares, true);
        },
        &split);
}

pixman_bool_t pixman_image_set_transform(pixman_image_t* image, const pixman_transform_t* transform) {
    const pixman_bool_t ok = real().set_transform(image, transform);
    static const pixman_transform_t identity = {{{pixman_fixed_1, 0, 0}, {0, pixman_fixed_1, 0}, {0, 0, pixman_fixed_1}}};
    // A failed call leaves the transform unknown: counted as transformed.
    const bool transformed = !ok || (transform && memcmp(transform, &identity, sizeof identity) != 0);
    updateNote(image, [&](ImageNote& n) { n.transformed = transformed; });
    return ok;
}

pixman_bool_t pixman_image_set_filter(pixman_image_t* image, pixman_filter_t filter,
                                                 const pixman_fixed_t* params, int n_params) {
    const pixman_bool_t ok = real().set_filter(image, filter, params, n_params);
    const bool convolution =
        !ok || filter == PIXMAN_FILTER_CONVOLUTION || filter == PIXMAN_FILTER_SEPARABLE_CONVOLUTION;
    updateNote(image, [&](ImageNote& n) { n.convolution = convolution; });
    return ok;
}

void pixman_image_set_alpha_map(pixman_image_t* image, pixman_image_t* alpha_map, int16_t x, int16_t y) {
    real().set_alpha_map(image, alpha_map, x, y);
    // The memory range, not the image: the note must not keep a pointer that may
    // outlive its image.
    const Span alpha = spanOf(alpha_map);
    updateNote(image, [&](ImageNote& n) { n.alpha = alpha; });
}

pixman_bool_t pixman_image_unref(pixman_image_t* image) {
    const pixman_bool_t freed = real().unref(image);
    if (freed && noteCount.load(std::memory_order_relaxed) != 0) {
        std::lock_guard<std::mutex> g(notesLock);
        notes.erase(image);
        noteCount.store(notes.size(), std::memory_order_relaxed);
    }
    return freed;
}

}  // extern "C"
