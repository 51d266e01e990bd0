// The composite split against the pixel library's own entry, called once for the whole
// composite: the same bytes for every operator, transform, filter, repeat and size,
// the band layout the split promises, and the single-call cases (small, plain SRC,
// one thread, aliased memory).
#include "xserver/fb/kpzcomposite.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/work_team.h"

namespace {

// The library's entry, past the program's own definition.
KpzCompositeFunc oracle() {
    // The plain name pixman_image_composite32 binds to the program's definition, so the next one
    // in the dynamic linker's search order has to be asked for by name. The static makes that
    // lookup happen once. A failed lookup gives null, which SetUp checks before a test body calls
    // through it.
    static const auto f = reinterpret_cast<KpzCompositeFunc>(dlsym(RTLD_NEXT, "pixman_image_composite32"));
    return f;
}

// A xorshift generator with no outside input: equal size and seed give equal words, so the two
// sides of a comparison can each build their own copy of an image and still start from the same
// bytes.
std::vector<uint32_t> seeded(size_t n, uint32_t seed) {
    std::vector<uint32_t> v(n);
    // A xorshift state of zero would stay zero for good. The added 977 keeps seed 0 away from that
    // state.
    uint32_t s = seed * 2654435761u + 977u;
    for (auto& w : v) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        w = s;
    }
    return v;
}

// An image on memory of its own (kept in `store`).
struct Img {
    // Owns the pixels the image points into; pixman does not free bits handed to it. The
    // destructor body drops the image reference before this member is destroyed. Copying is
    // deleted because a copy would release the same reference a second time.
    std::vector<uint32_t> store;
    pixman_image_t* image = nullptr;
    int stride = 0;
    Img() = default;
    Img(pixman_format_code_t f, int w, int h, uint32_t seed) {
        // Bytes per row, with the bits rounded up to whole 32-bit words as pixman requires. For an
        // a8 image 307 wide: 307 * 8 = 2456 bits, plus 31 and divided by 32 gives 77 words, so 308
        // bytes.
        stride = ((w * PIXMAN_FORMAT_BPP(f) + 31) / 32) * 4;
        store = seeded(size_t(stride / 4) * size_t(h), seed);
        image = pixman_image_create_bits(f, w, h, store.data(), stride);
    }
    Img(const Img&) = delete;
    Img& operator=(const Img&) = delete;
    ~Img() {
        if (image) pixman_image_unref(image);
    }
};

// One recorded call: the first destination row, the number of rows and the index of the thread
// that made it.
struct Band {
    int32_t y, h;
    int thread;
};

// Collects every call of the library's entry while alive.
struct BandLog {
    // The hook can be entered from several threads at once while a composite is split, so the push
    // into bands must be serialized.
    std::mutex lock;
    std::vector<Band> bands;
    BandLog() {
        // The hook is a plain function pointer, so the lambda captures nothing and gets the log
        // back through ctx. There is one hook for the program: a second log alive at the same time
        // would take over the first one's calls, and its destructor would leave no hook at all.
        kpzSetBandHook(
            [](int32_t y, int32_t h, int t, void* ctx) {
                auto* self = static_cast<BandLog*>(ctx);
                std::lock_guard<std::mutex> g(self->lock);
                self->bands.push_back({y, h, t});
            },
            this);
    }
    ~BandLog() { kpzSetBandHook(nullptr, nullptr); }
};

// The values index the name table below and match the order of xfs in the grid test, so a new
// transform must be added in the same position in each.
enum class Xf { Identity, Rotate30, Scale07, Translate };
// The values index the name table and the pixman operator table in run(). The last two are both
// OVER and differ only in the mask that run() builds for them.
enum class Op { Over, Add, Src, In, OverA8Mask, OverCaMask };

const char* name(Xf x) {
    static const char* n[] = {"identity", "rotate30", "scale0.7", "translate"};
    return n[int(x)];
}
const char* name(Op o) {
    static const char* n[] = {"over", "add", "src", "in", "over a8 mask", "over ca mask"};
    return n[int(o)];
}

void setTransform(pixman_image_t* image, Xf xf) {
    pixman_transform_t t;
    switch (xf) {
        // Leaves the image with no transform set at all, rather than setting an identity matrix.
        case Xf::Identity: return;
        case Xf::Rotate30: {
            pixman_transform_init_rotate(&t, pixman_double_to_fixed(std::cos(M_PI / 6)),
                                         pixman_double_to_fixed(std::sin(M_PI / 6)));
            // The first argument is the forward matrix, so the shift is applied after the
            // rotation. The null stands for the reverse matrix, which is not wanted here.
            pixman_transform_translate(&t, nullptr, pixman_int_to_fixed(40), pixman_int_to_fixed(-25));
            break;
        }
        // A pixman transform maps destination positions to source positions, so 0.7 moves 0.7
        // source pixels per destination pixel and the picture comes out enlarged.
        case Xf::Scale07: pixman_transform_init_scale(&t, pixman_double_to_fixed(0.7), pixman_double_to_fixed(0.7)); break;
        case Xf::Translate: pixman_transform_init_translate(&t, pixman_int_to_fixed(-5), pixman_int_to_fixed(3)); break;
    }
    pixman_image_set_transform(image, &t);
}

void setFilter(pixman_image_t* image, int filter) {
    // pixman takes a convolution as width, height and then the weights, all in fixed point, hence
    // 2 + 9 values and the count of 11 below. The weights add up to 16/16, so overall brightness
    // is kept.
    static const pixman_fixed_t conv[2 + 9] = {pixman_int_to_fixed(3), pixman_int_to_fixed(3),
                                               pixman_double_to_fixed(1 / 16.0), pixman_double_to_fixed(2 / 16.0),
                                               pixman_double_to_fixed(1 / 16.0), pixman_double_to_fixed(2 / 16.0),
                                               pixman_double_to_fixed(4 / 16.0), pixman_double_to_fixed(2 / 16.0),
                                               pixman_double_to_fixed(1 / 16.0), pixman_double_to_fixed(2 / 16.0),
                                               pixman_double_to_fixed(1 / 16.0)};
    if (filter == 0) pixman_image_set_filter(image, PIXMAN_FILTER_NEAREST, nullptr, 0);
    if (filter == 1) pixman_image_set_filter(image, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    if (filter == 2) pixman_image_set_filter(image, PIXMAN_FILTER_CONVOLUTION, conv, 11);
}

struct Case {
    Op op;
    Xf xf;
    int filter;  // 0 nearest, 1 bilinear, 2 3x3 convolution
    pixman_repeat_t repeat;
    // The destination's size. run() makes the source and the mask 7 pixels wider and 5 taller.
    int w, h;
    int dx = 0, dy = 0;  // destination position of the composite (may leave the image)
    int cw = 0, ch = 0;  // composite size (0: the destination's)
    std::string label() const {
        return std::string(name(op)) + " " + name(xf) + " filter " + std::to_string(filter) + " repeat " +
               std::to_string(int(repeat)) + " " + std::to_string(w) + "x" + std::to_string(h) + " at " +
               std::to_string(dx) + "," + std::to_string(dy);
    }
};

// Runs the case twice on equal inputs, through the split and through one call of the
// library's entry, and returns the destinations' bytes.
struct Outcome {
    std::vector<uint32_t> ours, theirs;
    uint64_t calls = 0;
};

// Side 0 goes through the program's entry, side 1 through the library's. A composite overwrites
// its destination, so each side builds every image afresh from the same seeds instead of reusing
// them.
Outcome run(const Case& c) {
    Outcome out;
    for (int side = 0; side < 2; side++) {
        // The extra 7 columns and 5 rows leave room for the offsets passed below, (3, 2) into the
        // source and (1, 4) into the mask. An untransformed composite of the destination's size
        // therefore stays inside both images.
        const int sw = c.w + 7, sh = c.h + 5;
        Img src(PIXMAN_a8r8g8b8, sw, sh, 11);
        Img dst(PIXMAN_a8r8g8b8, c.w, c.h, 12);
        std::unique_ptr<Img> mask;
        if (c.op == Op::OverA8Mask) mask = std::make_unique<Img>(PIXMAN_a8, sw, sh, 13);
        if (c.op == Op::OverCaMask) {
            mask = std::make_unique<Img>(PIXMAN_a8r8g8b8, sw, sh, 14);
            // Makes each colour channel of the mask scale its own channel of the source, instead
            // of the mask's alpha scaling all of them.
            pixman_image_set_component_alpha(mask->image, 1);
        }
        pixman_image_t* const maskImage = mask ? mask->image : nullptr;
        // Source and mask get the same transform, filter and repeat. The mask is null for the
        // operators without one and is skipped.
        for (pixman_image_t* i : {src.image, maskImage}) {
            if (!i) continue;
            setTransform(i, c.xf);
            setFilter(i, c.filter);
            pixman_image_set_repeat(i, c.repeat);
        }
        static const pixman_op_t ops[] = {PIXMAN_OP_OVER, PIXMAN_OP_ADD, PIXMAN_OP_SRC,
                                          PIXMAN_OP_IN,   PIXMAN_OP_OVER, PIXMAN_OP_OVER};
        const int cw = c.cw ? c.cw : c.w, ch = c.ch ? c.ch : c.h;
        // The counter is a running total, so a composite's own calls are the difference between
        // two readings.
        const uint64_t before = kpzCompositeCalls();
        (side == 0 ? &pixman_image_composite32 : oracle())(ops[int(c.op)], src.image, maskImage, dst.image, 3, 2, 1,
                                                           4, c.dx, c.dy, cw, ch);
        if (side == 0) out.calls = kpzCompositeCalls() - before;
        (side == 0 ? out.ours : out.theirs) = dst.store;
    }
    return out;
}

void expectSame(const Case& c) {
    SCOPED_TRACE(c.label());
    const Outcome o = run(c);
    // Stops here on unequal sizes, because the search below reads both vectors with the same
    // index.
    ASSERT_EQ(o.ours.size(), o.theirs.size());
    if (o.ours != o.theirs) {
        // The search needs no bound: the sizes are equal and the contents differ, so it meets a
        // difference before the end. Both images have 32 bits per pixel, so a row is exactly c.w
        // words; with a width of 400, index 805 lies in row 2.
        size_t i = 0;
        while (o.ours[i] == o.theirs[i]) i++;
        ADD_FAILURE() << "first difference at pixel " << i << " (row " << i / size_t(c.w) << "): ours " << std::hex
                      << o.ours[i] << ", one call " << o.theirs[i];
    }
}

class KpzComposite : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(oracle(), nullptr);
        // If both names led to the same function, each comparison would hold the split against
        // itself and pass whatever it drew.
        ASSERT_NE(oracle(), &pixman_image_composite32) << "the program's entry must take the library's place";
        // Read before the count is changed, so that TearDown can put it back for later tests.
        // TearDown also runs when one of the assertions above fails, and then uses the initial
        // value of 1, which is a valid count.
        saved_ = omp_get_max_threads();
        // Three threads: shares of unequal length on any machine.
        omp_set_num_threads(3);
    }
    void TearDown() override { omp_set_num_threads(saved_); }
    int saved_ = 1;
};

TEST_F(KpzComposite, EveryOperatorTransformAndFilterMatchesOneCall) {
    const Op ops[] = {Op::Over, Op::Add, Op::Src, Op::In, Op::OverA8Mask, Op::OverCaMask};
    const Xf xfs[] = {Xf::Identity, Xf::Rotate30, Xf::Scale07, Xf::Translate};
    const pixman_repeat_t repeats[] = {PIXMAN_REPEAT_NONE, PIXMAN_REPEAT_NORMAL, PIXMAN_REPEAT_PAD,
                                       PIXMAN_REPEAT_REFLECT};
    // Every combination on 400 x 400 (just over the single-call size) ...
    for (Op op : ops)
        for (Xf xf : xfs)
            for (int filter = 0; filter < 3; filter++)
                for (pixman_repeat_t r : repeats) expectSame({op, xf, filter, r, 400, 400});
    // ... and each operator and transform on the other sizes, filter and repeat taking
    // turns.  The two-megapixel sizes take each operator once, the transform taking turns
    // as well: the bands are the same for every operator, and the grid above has already
    // crossed every operator with every transform, filter and repeat.
    const int sizes[][2] = {{300, 400}, {1920, 1080}, {20000, 100}, {1, 131073}, {16385, 9}, {363, 361}};
    // Counts skipped combinations too. Each size takes 6 * 4 = 24 turns, so turn / 24 is the index
    // of the size.
    int turn = 0;
    for (const auto& s : sizes) {
        const bool large = s[0] * s[1] > 1000000;
        for (Op op : ops)
            for (Xf xf : xfs) {
                // For a large size just one transform per operator survives. At 1920 x 1080, size
                // index 1, Over (0) takes xfs[1], the rotation, and In (3) takes xfs[4 % 4], the
                // identity. At width 1, one turn in three runs, 8 of the 24.
                const bool skip = (s[0] == 1 && turn % 3)  // 131073 one-pixel bands: a few cases suffice
                                  || (large && xf != xfs[(int(op) + turn / 24) % 4]);
                if (!skip) expectSame({op, xf, turn % 3, repeats[turn % 4], s[0], s[1]});
                turn++;
            }
    }
}

// The first case runs from column -13 to 687 on a destination 641 wide, so it sticks out at both
// ends. The third starts at -500 and ends at 900, inside the 1001 columns. The last starts at
// column 700, past the right edge, so neither side may change a pixel.
TEST_F(KpzComposite, CompositesLeavingTheDestinationMatchOneCall) {
    // Rectangles that start before the destination, end past it, or both; odd sizes,
    // so that the last band is short.
    const Case cases[] = {
        {Op::Over, Xf::Rotate30, 1, PIXMAN_REPEAT_PAD, 641, 479, -13, -7, 700, 520},
        {Op::OverA8Mask, Xf::Scale07, 1, PIXMAN_REPEAT_NONE, 641, 479, 20, 31, 900, 900},
        {Op::Add, Xf::Identity, 0, PIXMAN_REPEAT_NORMAL, 1001, 333, -500, 0, 1400, 333},
        {Op::Src, Xf::Translate, 2, PIXMAN_REPEAT_REFLECT, 513, 515, 5, -300, 600, 900},
        {Op::Over, Xf::Identity, 0, PIXMAN_REPEAT_NONE, 641, 479, 700, 0, 500, 500},  // wholly outside
    };
    for (const Case& c : cases) expectSame(c);
}

// The band layout for one composite, with the calls it made.
struct Layout {
    std::vector<Band> bands;
};

// Leaves the thread count at the value passed in; the fixture's TearDown restores it.
Layout layoutOf(int threads, pixman_op_t op, int w, int h, Xf xf = Xf::Identity, int filter = 0) {
    omp_set_num_threads(threads);
    Img src(PIXMAN_a8r8g8b8, w, h, 1);
    Img dst(PIXMAN_a8r8g8b8, w, h, 2);
    setTransform(src.image, xf);
    setFilter(src.image, filter);
    Layout l;
    {
        // The log lives only in this block, so the hook is in place for this one composite and
        // removed again before the function returns. The bands are copied out while the log still
        // exists.
        BandLog log;
        pixman_image_composite32(op, src.image, nullptr, dst.image, 0, 0, 0, 0, 0, 0, w, h);
        l.bands = log.bands;
    }
    return l;
}

TEST_F(KpzComposite, SingleCallsAndBandCounts) {
    struct Row {
        const char* what;
        int threads;
        pixman_op_t op;
        int w, h;
        Xf xf;
        int filter;
        // Expected number of library calls. Up to 131072 pixels it is one. Above that it is the
        // height divided by the rows per band: 1080 for full HD, where a band is one row, and 100
        // / 2 = 50 at a width of 20000. One thread, or a plain SRC or CLEAR, gives one call at any
        // size in the table.
        size_t calls;
    };
    const Row rows[] = {
        {"120000 pixels", 8, PIXMAN_OP_OVER, 300, 400, Xf::Rotate30, 1, 1},
        {"131072 pixels", 8, PIXMAN_OP_OVER, 512, 256, Xf::Rotate30, 1, 1},
        {"131073 pixels in one row: one band", 8, PIXMAN_OP_OVER, 131073, 1, Xf::Rotate30, 1, 1},
        {"131073 pixels in one column", 2, PIXMAN_OP_OVER, 1, 131073, Xf::Identity, 0, 131073},
        {"160000 pixels, two threads", 2, PIXMAN_OP_OVER, 400, 400, Xf::Identity, 0, 400},
        {"full HD on eight threads", 8, PIXMAN_OP_OVER, 1920, 1080, Xf::Identity, 0, 1080},
        {"20000 wide: bands of two rows", 4, PIXMAN_OP_OVER, 20000, 100, Xf::Identity, 0, 50},
        {"one thread", 1, PIXMAN_OP_OVER, 1920, 1080, Xf::Rotate30, 1, 1},
        {"plain SRC", 8, PIXMAN_OP_SRC, 1920, 1080, Xf::Identity, 0, 1},
        {"plain CLEAR", 8, PIXMAN_OP_CLEAR, 1920, 1080, Xf::Identity, 1, 1},
        {"SRC with a transform", 4, PIXMAN_OP_SRC, 1920, 1080, Xf::Translate, 0, 1080},
        {"SRC with a convolution", 4, PIXMAN_OP_SRC, 1920, 1080, Xf::Identity, 2, 1080},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const Layout l = layoutOf(r.threads, r.op, r.w, r.h, r.xf, r.filter);
        EXPECT_EQ(l.bands.size(), r.calls);
        // Sums the band heights, so that a layout with the right number of bands but missing or
        // surplus rows still fails. Inside the loop body this name hides the table.
        int32_t rows = 0;
        for (const Band& b : l.bands) rows += b.h;
        EXPECT_EQ(rows, r.h);
    }
}

TEST_F(KpzComposite, EachThreadTakesOneStretchOfRowsAndTheCallerGoesFirst) {
    for (int threads : {8, 3}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const Layout l = layoutOf(threads, PIXMAN_OP_OVER, 1920, 1080);
        ASSERT_EQ(l.bands.size(), 1080u);
        // The first band runs on the calling thread before any other.
        EXPECT_EQ(l.bands[0].y, 0);
        EXPECT_EQ(l.bands[0].thread, 0);
        // Ordered by thread index, which lets the loop below walk the shares from the top of the
        // image down.
        std::map<int, std::vector<int32_t>> rows;
        for (const Band& b : l.bands) {
            EXPECT_EQ(b.h, 1);
            rows[b.thread].push_back(b.y);
        }
        ASSERT_EQ(rows.size(), size_t(threads));
        int32_t next = 0;
        for (auto& [t, ys] : rows) {
            // Bands are logged in the order they ran, so the rows are sorted before the ends of
            // the stretch are read.
            std::sort(ys.begin(), ys.end());
            // Rows left over from the division go one each to the lowest thread indices. Here 8
            // threads take 135 rows each and 3 threads take 360, with nothing left over; with 8,
            // thread 1 must hold rows 135 to 269.
            const size_t share = 1080 / size_t(threads) + (size_t(t) < 1080 % size_t(threads) ? 1 : 0);
            EXPECT_EQ(ys.size(), share) << "thread " << t;
            EXPECT_EQ(ys.front(), next) << "thread " << t;
            EXPECT_EQ(ys.back(), next + int32_t(ys.size()) - 1) << "thread " << t << " rows not consecutive";
            next += int32_t(ys.size());
        }
    }
}

// The shares run on the calling thread's work team, whose workers sleep between
// composites; OpenMP only gives the number of threads.
TEST_F(KpzComposite, SharesRunOnTheCallersWorkTeam) {
    for (int threads : {4, 2}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        int workers = -1;
        std::vector<uint32_t> out[2];
        // A fresh thread, so the team it reports was set up by this composite and not by an
        // earlier test. The OpenMP thread count belongs to the calling thread as well and has to
        // be set inside it. The results are read only after the join.
        std::thread caller([&] {
            omp_set_num_threads(threads);
            EXPECT_EQ(kpzCompositeThreads(), threads);
            Img src(PIXMAN_a8r8g8b8, 1920, 1080, 3);
            setTransform(src.image, Xf::Rotate30);
            for (int side = 0; side < 2; side++) {
                Img dst(PIXMAN_a8r8g8b8, 1920, 1080, 4);
                (side == 0 ? &pixman_image_composite32 : oracle())(PIXMAN_OP_OVER, src.image, nullptr, dst.image, 0,
                                                                   0, 0, 0, 0, 0, 1920, 1080);
                out[side] = dst.store;
            }
            workers = workTeamOfThisThread().workers();
        });
        caller.join();
        // The caller works on a share itself, so four threads need three workers and two need one.
        EXPECT_EQ(workers, threads - 1);
        EXPECT_TRUE(out[0] == out[1]);
    }
}

TEST(KpzCompositeWorker, SharesAndTheLastBand) {
    // 10 bands of 3 rows over 4 threads: shares 3, 3, 2, 2; the last band has the
    // 2 rows left of 29.
    KpzCompositeInfo in{PIXMAN_OP_OVER, nullptr, nullptr, nullptr, 0, 100, 0, 200, 0, 300, 10, 29};
    std::vector<Band> seen;
    // Static, so that the lambda below can reach the vector without a capture; with a capture it
    // would not convert to a function pointer.
    static std::vector<Band>* sink;
    sink = &seen;
    KpzWorker w{[](pixman_op_t, pixman_image_t*, pixman_image_t*, pixman_image_t*, int32_t, int32_t sy, int32_t,
                   int32_t my, int32_t, int32_t dy, int32_t, int32_t h) {
                    // The three start rows are 100, 200 and 300. A band has to advance all of them
                    // by the same amount, so their distances stay fixed.
                    EXPECT_EQ(my, sy + 100);
                    EXPECT_EQ(dy, sy + 200);
                    sink->push_back({dy, h, 0});
                },
                &in, 3, 10};
    std::vector<size_t> counts;
    // The four shares run one after another on this thread, so seen fills up in band order and the
    // checks below can go by index.
    for (int t = 0; t < 4; t++) {
        const size_t before = seen.size();
        kpz_thread_composite(w, t, 4, false);
        counts.push_back(seen.size() - before);
    }
    EXPECT_EQ(counts, (std::vector<size_t>{3, 3, 2, 2}));
    ASSERT_EQ(seen.size(), 10u);
    for (size_t i = 0; i < 10; i++) {
        // Band 9 starts at 300 + 27 = 327 and has 29 - 27 = 2 rows.
        EXPECT_EQ(seen[i].y, 300 + int32_t(i) * 3);
        EXPECT_EQ(seen[i].h, i == 9 ? 2 : 3);
    }
    seen.clear();
    // The last argument says that band 0 has already been drawn. Thread 0's share of three bands
    // then shrinks to two, and drawing band 0 again would blend it twice.
    kpz_thread_composite(w, 0, 4, true);
    EXPECT_EQ(seen.size(), 2u) << "band 0 skipped when the caller ran it";
    // Both sides of the step from one row to two, and the far end of the two-row range. This is
    // the rule behind the 50 bands of the 20000-wide composite above.
    EXPECT_EQ(kpzBandRows(16384), 1);
    EXPECT_EQ(kpzBandRows(16385), 2);
    EXPECT_EQ(kpzBandRows(32768), 2);
}

// Self-composites and overlapping memory: one call each time, and the same bytes.
TEST_F(KpzComposite, AliasedMemoryRunsInOneCall) {
    omp_set_num_threads(4);
    // 960000 pixels with a scaling transform is well past the single-call size, so only the shared
    // memory can be the cause of a single call.
    const int w = 1200, h = 800;
    pixman_transform_t scale;
    pixman_transform_init_scale(&scale, pixman_double_to_fixed(0.7), pixman_double_to_fixed(0.7));
    enum Kind { SrcIsDest, MaskIsDest, SrcOverlapsDestRows, SrcAlphaMapIsDest };
    for (Kind kind : {SrcIsDest, MaskIsDest, SrcOverlapsDestRows, SrcAlphaMapIsDest}) {
        SCOPED_TRACE("aliasing kind " + std::to_string(int(kind)));
        // Bands that read pixels another thread is writing can still come out right by luck of
        // timing, so each kind is repeated.
        for (int run = 0; run < 20; run++) {
            std::vector<uint32_t> result[2];
            uint64_t calls = 0;
            for (int side = 0; side < 2; side++) {
                // 1000 rows, with the destination on rows 100 to 899, which leaves 100 spare rows
                // on either side for the overlapping images.
                std::vector<uint32_t> mem = seeded(size_t(w) * (h + 200), 77);
                pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, mem.data() + size_t(w) * 100, w * 4);
                pixman_image_t* src = nullptr;
                pixman_image_t* mask = nullptr;
                // With null bits pixman allocates the pixels itself, so this image shares nothing
                // with mem.
                pixman_image_t* other = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, nullptr, 0);
                switch (kind) {
                    // Takes a reference of its own, so the release loop below can drop src, mask,
                    // dst and other alike, even when two of them are the same image.
                    case SrcIsDest: src = pixman_image_ref(dst); break;
                    case MaskIsDest:
                        src = pixman_image_ref(other);
                        mask = pixman_image_ref(dst);
                        break;
                    case SrcOverlapsDestRows:
                        // Starts 100 rows above the destination and ends 100 rows into it.
                        src = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, 200, mem.data(), w * 4);
                        break;
                    case SrcAlphaMapIsDest: {
                        src = pixman_image_ref(other);
                        // Covers rows 150 to 949 of mem, so it shares rows 150 to 899 with the
                        // destination while the source's own pixels lie elsewhere. The overlap
                        // shows only when the alpha map is looked at.
                        pixman_image_t* am = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, mem.data() + size_t(w) * 150, w * 4);
                        pixman_image_set_alpha_map(src, am, 0, 0);
                        // The source keeps its own reference to the alpha map, so the local one
                        // can go at once.
                        pixman_image_unref(am);
                        break;
                    }
                }
                for (pixman_image_t* i : {src, mask})
                    if (i) {
                        pixman_image_set_transform(i, &scale);
                        pixman_image_set_filter(i, PIXMAN_FILTER_BILINEAR, nullptr, 0);
                        pixman_image_set_repeat(i, PIXMAN_REPEAT_PAD);
                    }
                const uint64_t before = kpzCompositeCalls();
                (side == 0 ? &pixman_image_composite32 : oracle())(PIXMAN_OP_OVER, src, mask, dst, 0, 0, 0, 0, 0, 0, w,
                                                                   h);
                if (side == 0) calls = kpzCompositeCalls() - before;
                for (pixman_image_t* i : {src, mask, dst, other})
                    if (i) pixman_image_unref(i);
                // Keeps the whole block and not just the destination, so a write into the spare
                // rows above or below it also makes the comparison fail.
                result[side] = std::move(mem);
            }
            ASSERT_EQ(calls, 1u) << "run " << run;
            ASSERT_TRUE(result[0] == result[1]) << "run " << run;
        }
    }
}

// pixman's own exported paths reach the program's entry through the library's PLT.
TEST_F(KpzComposite, TheLibrarysOwnPathsGoThroughTheSplit) {
    // The reference here is the same path on one thread, not oracle(): these library functions
    // make the composite call themselves, so the test cannot choose which entry they reach.
    omp_set_num_threads(4);
    Img src(PIXMAN_a8r8g8b8, 800, 600, 5);
    setTransform(src.image, Xf::Rotate30);
    setFilter(src.image, 1);
    struct Path {
        const char* what;
        void (*draw)(pixman_image_t* src, pixman_image_t* dst);
    };
    const Path paths[] = {
        {"pixman_image_composite",
         [](pixman_image_t* s, pixman_image_t* d) {
             pixman_image_composite(PIXMAN_OP_OVER, s, nullptr, d, 0, 0, 0, 0, 0, 0, 800, 600);
         }},
        {"pixman_image_fill_boxes",
         [](pixman_image_t*, pixman_image_t* d) {
             // The alpha of 0x9000 is not opaque, so OVER has to blend with the pixels below and
             // cannot be reduced to a plain fill.
             const pixman_color_t c = {0x8000, 0x4000, 0x2000, 0x9000};
             const pixman_box32_t box = {10, 10, 790, 590};
             pixman_image_fill_boxes(PIXMAN_OP_OVER, d, &c, 1, &box);
         }},
        {"pixman_composite_trapezoids",
         [](pixman_image_t* s, pixman_image_t* d) {
             const pixman_trapezoid_t t = {pixman_int_to_fixed(2),
                                           pixman_int_to_fixed(590),
                                           {{pixman_int_to_fixed(5), pixman_int_to_fixed(2)},
                                            {pixman_int_to_fixed(40), pixman_int_to_fixed(590)}},
                                           {{pixman_int_to_fixed(780), pixman_int_to_fixed(2)},
                                            {pixman_int_to_fixed(700), pixman_int_to_fixed(590)}}};
             pixman_composite_trapezoids(PIXMAN_OP_OVER, s, d, PIXMAN_a8, 0, 0, 0, 0, 1, &t);
         }},
        {"pixman_composite_glyphs",
         [](pixman_image_t* s, pixman_image_t* d) {
             // Twelve 60 x 60 glyphs in a 4 x 3 grid: the mask spans 720 x 560.
             Img bits(PIXMAN_a8, 60, 60, 8);
             pixman_glyph_cache_t* cache = pixman_glyph_cache_create();
             // pixman accepts an insert only while the cache is frozen.
             pixman_glyph_cache_freeze(cache);
             // The cache finds a glyph by a pair of keys. The address of bits serves as the font
             // key and null as the glyph key, which is enough for a single entry.
             const void* g = pixman_glyph_cache_insert(cache, &bits, nullptr, 0, 0, bits.image);
             pixman_glyph_cache_thaw(cache);
             std::vector<pixman_glyph_t> glyphs;
             // The last glyph, i = 11, lands at 20 + 3 * 220 = 680 and 30 + 2 * 250 = 530. With
             // its 60 pixels the grid reaches 740 and 590.
             for (int i = 0; i < 12; i++) glyphs.push_back({20 + (i % 4) * 220, 30 + (i / 4) * 250, g});
             pixman_composite_glyphs(PIXMAN_OP_OVER, s, d, PIXMAN_a8, 0, 0, 0, 0, 0, 0, 800, 600, cache,
                                     int(glyphs.size()), glyphs.data());
             // Comes after the composite, because the glyph pointers refer to an entry the cache
             // owns.
             pixman_glyph_cache_destroy(cache);
         }},
    };
    for (const Path& p : paths) {
        SCOPED_TRACE(p.what);
        std::vector<uint32_t> out[2];
        uint64_t calls = 0;
        for (int side = 0; side < 2; side++) {
            Img dst(PIXMAN_a8r8g8b8, 800, 600, 6);
            // Set anew for each side, since the second side leaves the count at one for the next
            // path.
            omp_set_num_threads(side == 0 ? 4 : 1);
            const uint64_t before = kpzCompositeCalls();
            p.draw(src.image, dst.image);
            if (side == 0) calls = kpzCompositeCalls() - before;
            out[side] = dst.store;
        }
        // More than one call shows that the library's inner call reached the split. Without this
        // check, equal bytes would also result if both sides had bypassed it.
        EXPECT_GT(calls, 1u) << "split into bands";
        EXPECT_TRUE(out[0] == out[1]) << "four threads and one thread differ";
    }
}

}  // namespace
