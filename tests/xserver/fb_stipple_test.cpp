// Tile and stipple fills of runs of bits: the generic stipple path and the tiler
// against per-pixel references at every pixel size, the built-in 32-bit forms
// against the generic path over every width, start, stipple shape, rotation and mask
// class, reads and writes stopping at guard pages, and the choice of path.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <random>
#include <vector>

#include "xserver/fb/fb.h"
#include "xserver/fb/kpzstipple.h"
#include "xserver/fb_fixture.h"

namespace {

struct Masks {
    FbBits fgand, fgxor, bgand, bgxor;
};

// The four mask classes: transparent with a pure store, transparent, opaque, general.
Masks masksOf(int kind, std::mt19937& rng) {
    auto r = [&] { return FbBits(rng()); };
    switch (kind) {
        case 0: return {0, r(), FB_ALLONES, 0};
        case 1: return {r() | 1, r(), FB_ALLONES, 0};
        case 2: return {0, r(), 0, r()};
        default: return {r() | 1, r(), r() & ~1u, r()};
    }
}

int positiveMod(int a, int m) { return ((a % m) + m) % m; }

bool stipBit(const FbStip* stip, int stride, int x, int y) { return (stip[y * stride + x / 32] >> (x % 32)) & 1; }

// Pixel i of row r shows stipple pixel ((dstPix + i - xRot) mod w, (r - yRot) mod h).
void refStipple(FbBits* dst, int dstStride, int dstPix, int bpp, int pixels, int height, const FbStip* stip,
                int stipStride, int stipWidth, int stipHeight, const Masks& m, int xRot, int yRot) {
    for (int r = 0; r < height; r++)
        for (int i = 0; i < pixels; i++) {
            const bool on = stipBit(stip, stipStride, positiveMod(dstPix + i - xRot, stipWidth),
                                    positiveMod(r - yRot, stipHeight));
            const int db = (dstPix + i) * bpp;
            FbBits& w = dst[r * dstStride + db / 32];
            const FbBits pm = FbFullMask(bpp) << (db % 32);
            const FbBits v = on ? (w & m.fgand) ^ m.fgxor : (w & m.bgand) ^ m.bgxor;
            w = (w & ~pm) | (v & pm);
        }
}

// Pseudo-random words: one draw of rng seeds a cheap generator for the rest.
std::vector<FbBits> randomWords(std::mt19937& rng, size_t n) {
    std::vector<FbBits> v(n);
    uint32_t x = rng() | 1;
    for (auto& w : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        w = x;
    }
    return v;
}

// Words whose memory ends at an inaccessible page.
class Guarded {
public:
    explicit Guarded(size_t words) {
        page_ = size_t(sysconf(_SC_PAGESIZE));
        const size_t bytes = words * 4, pages = (bytes + page_ - 1) / page_;
        size_ = (pages + 1) * page_;
        map_ = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map_ == MAP_FAILED) {
            map_ = nullptr;
            return;
        }
        mprotect(static_cast<char*>(map_) + pages * page_, page_, PROT_NONE);
        words_ = reinterpret_cast<FbBits*>(static_cast<char*>(map_) + pages * page_ - bytes);
    }
    ~Guarded() {
        if (map_) munmap(map_, size_);
    }
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;
    FbBits* words() const { return words_; }

private:
    void* map_ = nullptr;
    size_t size_ = 0, page_ = 0;
    FbBits* words_ = nullptr;
};

TEST(FbStipple, GenericPathEqualsThePixelReferenceAtEveryPixelSize) {
    std::mt19937 rng(11);
    for (int bpp : {4, 8, 16, 32})
        for (int n = 0; n < 1500; n++) {
            const int stipWidth = 1 + int(rng() % 70), stipHeight = 1 + int(rng() % 9);
            const int stipStride = (stipWidth + 31) / 32 + int(rng() % 2);
            const std::vector<FbStip> stip = randomWords(rng, size_t(stipStride * stipHeight));
            const int dstPix = int(rng() % 40), pixels = 1 + int(rng() % 100), height = 1 + int(rng() % 20);
            const int dstStride = ((dstPix + pixels) * bpp + 31) / 32 + 1;
            const int xRot = int(rng() % 400) - 200, yRot = int(rng() % 400) - 200;
            const Masks m = masksOf(int(n % 4), rng);
            std::vector<FbBits> got = randomWords(rng, size_t(dstStride * height)), want = got;
            fbStippleGeneric(got.data(), dstStride, dstPix * bpp, bpp, pixels * bpp, height,
                             const_cast<FbStip*>(stip.data()), stipStride, stipWidth, stipHeight, m.fgand, m.fgxor,
                             m.bgand, m.bgxor, xRot, yRot);
            refStipple(want.data(), dstStride, dstPix, bpp, pixels, height, stip.data(), stipStride, stipWidth,
                       stipHeight, m, xRot, yRot);
            ASSERT_EQ(got, want) << "bpp " << bpp << " stipple " << stipWidth << "x" << stipHeight << " at "
                                 << dstPix << " pixels " << pixels << " rot " << xRot << "," << yRot;
        }
}

// The built-in forms and the families whose masks they take.
struct Form {
    const char* name;
    KpzStippleProc proc;
    bool even;
    int maskKinds[2];  // mask classes the form is chosen for (-1: none)
};
const Form kForms[] = {
    {"kpzEvenStipple32", kpzEvenStipple32SSE2, true, {0, 1}},
    {"kpzEvenOpaqueStipple32", kpzEvenOpaqueStipple32SSE2, true, {2, -1}},
    {"kpzEvenGeneralStipple32", kpzEvenGeneralStipple32SSE2, true, {3, -1}},
    {"kpzOddStipple32", kpzOddStipple32SSE2, false, {0, 1}},
    {"kpzOddGeneralStipple32", kpzOddGeneralStipple32SSE2, false, {2, 3}},
};

TEST(FbStipple, BuiltInFormsEqualTheGenericPathExhaustively) {
    // Every stipple width the form takes (even: 1, 2, 4, 8, 16, 32; odd: the rest of
    // 1-40), heights 1-9, run widths 1-80 pixels with starts 0-31 and rotations
    // walking the whole period, in each mask class of the form; the general forms
    // also take the masks of the other classes.
    std::mt19937 rng(5);
    long cases = 0;
    for (const Form& f : kForms)
        for (int stipWidth = 1; stipWidth <= 40; stipWidth++) {
            const bool even = stipWidth <= 32 && !(stipWidth & (stipWidth - 1));
            if (even != f.even) continue;
            for (int stipHeight = 1; stipHeight <= 9; stipHeight++) {
                const int stipStride = (stipWidth + 31) / 32;
                const std::vector<FbStip> stip = randomWords(rng, size_t(stipStride * stipHeight));
                for (int kind : {0, 1, 2, 3}) {
                    const bool chosen = kind == f.maskKinds[0] || kind == f.maskKinds[1];
                    const bool general = std::string(f.name).find("General") != std::string::npos;
                    if (!chosen && !general) continue;
                    // Classes the form is not chosen for: every third case.
                    for (int i = chosen ? 0 : kind; i < 80; i += chosen ? 1 : 3) {
                        const int pixels = 1 + i, dstPix = (i * 7) % 32;
                        const int xRot = i % stipWidth - (i & 1) * 3 * stipWidth;
                        const int yRot = (i / 2) % stipHeight - (i & 2) * stipHeight;
                        const int height = stipHeight + 1 + i % 2;
                        const int dstStride = dstPix + pixels + 1;
                        const Masks m = masksOf(kind, rng);
                        std::vector<FbBits> got = randomWords(rng, size_t(dstStride * height)), want = got;
                        f.proc(got.data(), dstStride, dstPix * 32, pixels * 32, height,
                               const_cast<FbStip*>(stip.data()), stipStride, stipWidth, stipHeight, m.fgand, m.fgxor,
                               m.bgand, m.bgxor, xRot, yRot);
                        fbStippleGeneric(want.data(), dstStride, dstPix * 32, 32, pixels * 32, height,
                                         const_cast<FbStip*>(stip.data()), stipStride, stipWidth, stipHeight, m.fgand,
                                         m.fgxor, m.bgand, m.bgxor, xRot, yRot);
                        ASSERT_EQ(got, want) << f.name << " stipple " << stipWidth << "x" << stipHeight << " class "
                                             << kind << " at " << dstPix << " pixels " << pixels << " rot " << xRot
                                             << "," << yRot;
                        cases++;
                    }
                }
            }
        }
    // Every start 0-31 with every width 1-80 for one even and one odd stipple.
    for (const Form& f : kForms)
        for (int dstPix = 0; dstPix < 32; dstPix++)
            for (int pixels = 1; pixels <= 80; pixels++) {
                const int stipWidth = f.even ? 8 : 33, stipHeight = 3, stipStride = (stipWidth + 31) / 32;
                const std::vector<FbStip> stip = randomWords(rng, size_t(stipStride * stipHeight));
                const Masks m = masksOf(f.maskKinds[0], rng);
                const int dstStride = dstPix + pixels;
                std::vector<FbBits> got = randomWords(rng, size_t(dstStride * 4)), want = got;
                f.proc(got.data(), dstStride, dstPix * 32, pixels * 32, 4, const_cast<FbStip*>(stip.data()),
                       stipStride, stipWidth, stipHeight, m.fgand, m.fgxor, m.bgand, m.bgxor, 5, 1);
                fbStippleGeneric(want.data(), dstStride, dstPix * 32, 32, pixels * 32, 4,
                                 const_cast<FbStip*>(stip.data()), stipStride, stipWidth, stipHeight, m.fgand,
                                 m.fgxor, m.bgand, m.bgxor, 5, 1);
                ASSERT_EQ(got, want) << f.name << " at " << dstPix << " pixels " << pixels;
            }
    EXPECT_GT(cases, 30000);
}

TEST(FbStipple, GuardPagesAfterTheStippleAndTheDestinationAreNeverTouched) {
    // The destination's last row ends at a guard page, and so do the stipple rows a
    // fill's bands use: a fill whose only band ends inside the stipple's height
    // (stipHeight claims more rows than the memory holds) reads no word past that
    // band's last row, and a fill walking all rows reads none past the last.
    std::mt19937 rng(9);
    for (int stipWidth : {1, 8, 16, 32, 33, 40, 64, 70})
        for (int bpp : {8, 16, 32})
            for (int kind = 0; kind < 4; kind++)
                for (int pixels : {1, 4, 5, 37, 80}) {
                    const int stipStride = (stipWidth + 31) / 32, stipHeight = 7;
                    // Whole stipple, filled over three periods.
                    for (int rowsInMemory : {stipHeight, 3}) {
                        const int stipY0 = rowsInMemory == stipHeight ? 2 : 0;
                        const int height = rowsInMemory == stipHeight ? 3 * stipHeight : rowsInMemory;
                        Guarded stip(size_t(stipStride * rowsInMemory));
                        ASSERT_NE(stip.words(), nullptr);
                        for (int k = 0; k < stipStride * rowsInMemory; k++) stip.words()[k] = rng();
                        const int dstPix = int(rng() % 8);
                        const int dstStride = ((dstPix + pixels) * bpp + 31) / 32;
                        Guarded dst(size_t(dstStride * height));
                        ASSERT_NE(dst.words(), nullptr);
                        for (int k = 0; k < dstStride * height; k++) dst.words()[k] = rng();
                        std::vector<FbBits> want(dst.words(), dst.words() + dstStride * height);
                        const Masks m = masksOf(kind, rng);
                        const int xRot = int(rng() % 100) - 50;
                        fbStipple(dst.words(), dstStride, dstPix * bpp, bpp, pixels * bpp, height, stip.words(),
                                  stipStride, stipWidth, stipHeight, m.fgand, m.fgxor, m.bgand, m.bgxor, xRot,
                                  -stipY0);
                        refStipple(want.data(), dstStride, dstPix, bpp, pixels, height, stip.words(), stipStride,
                                   stipWidth, stipHeight, m, xRot, -stipY0);
                        ASSERT_TRUE(std::equal(want.begin(), want.end(), dst.words()))
                            << "bpp " << bpp << " stipple " << stipWidth << " class " << kind << " pixels " << pixels;
                    }
                }
}

TEST(FbStipple, ChoiceTableAndTheOpaqueFillThatLeavesTheBackground) {
    struct {
        int bpp, stipWidth;
        Masks m;
        FbStipplePath want;
    } rows[] = {
        {32, 32, {0, 5, FB_ALLONES, 0}, FbStipplePathEven32},
        {32, 1, {3, 5, FB_ALLONES, 0}, FbStipplePathEven32},
        {32, 16, {0, 5, 0, 7}, FbStipplePathEvenOpaque32},
        {32, 8, {1, 5, 0, 7}, FbStipplePathEvenGeneral32},
        {32, 33, {0, 5, FB_ALLONES, 0}, FbStipplePathOdd32},
        {32, 24, {0, 5, FB_ALLONES, 0}, FbStipplePathOdd32},
        {32, 24, {0, 5, 0, 7}, FbStipplePathOddGeneral32},
        {32, 3, {1, 5, 2, 7}, FbStipplePathOddGeneral32},
        {8, 16, {0, 5, 0, 7}, FbStipplePathEvenOpaque8},
        {8, 16, {0, 5, FB_ALLONES, 0}, FbStipplePathEvenGeneral8},
        {8, 33, {0, 5, 0, 7}, FbStipplePathGeneric},
        {16, 16, {0, 5, 0, 7}, FbStipplePathGeneric},
        {4, 8, {0, 5, FB_ALLONES, 0}, FbStipplePathGeneric},
    };
    for (const auto& r : rows)
        EXPECT_EQ(fbStippleChoose(r.bpp, r.stipWidth, r.m.fgand, r.m.bgand, r.m.bgxor), r.want)
            << r.bpp << " bpp, stipple " << r.stipWidth;

    // An opaque-stippled fill whose background leaves pixels alone (GXnoop's
    // reduction, or a plane mask of 0) takes the transparent form; 8-bit steps with
    // no build draw through the generic path.
    qortest::FbServer server;
    ScreenPtr s = server.screen;
    for (int depth : {24, 8}) {
        PixmapPtr dst = s->CreatePixmap(s, 40, 4, depth, 0);
        PixmapPtr stip = s->CreatePixmap(s, 16, 2, 1, 0);
        ASSERT_TRUE(dst && stip);
        static_cast<FbStip*>(stip->devPrivate)[0] = 0x1234;
        for (auto [pm, alu] : {std::pair<uint32_t, int>{0u, GXcopy}, std::pair<uint32_t, int>{~0u, 5 /* GXnoop */}}) {
            GCPtr gc = server.gc(depth);
            ChangeGCVal v[4];
            v[0].val = CARD32(alu);
            v[1].val = pm;
            v[2].val = FillOpaqueStippled;
            v[3].ptr = stip;
            ASSERT_EQ(ChangeGC(nullptr, gc, GCFunction | GCPlaneMask | GCFillStyle | GCStipple, v), Success);
            ValidateGC(&dst->drawable, gc);
            unsigned long before[FbStipplePaths];
            std::copy(fbStipplePathCalls, fbStipplePathCalls + FbStipplePaths, before);
            xRectangle r = {0, 0, 40, 4};
            gc->ops->PolyFillRect(&dst->drawable, gc, 1, &r);
            const FbStipplePath want = depth == 8 ? FbStipplePathGeneric : FbStipplePathEven32;
            for (int p = 0; p < FbStipplePaths; p++)
                EXPECT_EQ(fbStipplePathCalls[p] - before[p], p == want ? 1u : 0u)
                    << "depth " << depth << " alu " << alu << " path " << p;
            FreeGC(gc, 0);
        }
        s->DestroyPixmap(stip);
        s->DestroyPixmap(dst);
    }
}

// Bit k of a row of bpp-bit pixels.
uint32_t pixelOf(const FbBits* row, int x, int bpp) {
    const int b = x * bpp;
    return (row[b / 32] >> (b % 32)) & FbFullMask(bpp);
}

TEST(FbTile, EqualsThePixelReferenceAtEveryPixelSizeFunctionAndPlaneMask) {
    std::mt19937 rng(21);
    // Every function under random plane masks, then the functions that do not read
    // the destination under all planes (whose fills copy what is already drawn) over
    // runs many tile periods wide and high.
    static const int kSourceOnly[] = {GXclear, GXcopy, 12 /* GXcopyInverted */, 15 /* GXset */};
    for (int bpp : {1, 4, 8, 16, 32})
        for (int n = 0; n < 1600; n++) {
            const bool sourceOnly = n >= 1200;
            const int tileWidth = 1 + int(rng() % (sourceOnly ? 12 : 40)), tileHeight = 1 + int(rng() % 9);
            const int tileStride = (tileWidth * bpp + 31) / 32 + int(rng() % 2);
            const std::vector<FbBits> tile = randomWords(rng, size_t(tileStride * tileHeight));
            const int dstPix = int(rng() % 40), pixels = 1 + int(rng() % (sourceOnly ? 300 : 90));
            const int height = 1 + int(rng() % (sourceOnly ? 60 : 20));
            const int dstStride = ((dstPix + pixels) * bpp + 31) / 32 + 1;
            const int xRot = int(rng() % 300) - 150, yRot = int(rng() % 300) - 150;
            const int alu = sourceOnly ? kSourceOnly[n % 4] : n % 16;
            const FbBits pm = sourceOnly || n % 3 == 0 ? FB_ALLONES : fbReplicatePixel(rng(), bpp);
            std::vector<FbBits> got = randomWords(rng, size_t(dstStride * height)), want = got;
            fbTile(got.data(), dstStride, dstPix * bpp, pixels * bpp, height, const_cast<FbBits*>(tile.data()),
                   tileStride, tileWidth * bpp, tileHeight, alu, pm, bpp, xRot * bpp, yRot);
            for (int r = 0; r < height; r++)
                for (int i = 0; i < pixels; i++) {
                    const uint32_t s = pixelOf(&tile[size_t(positiveMod(r - yRot, tileHeight) * tileStride)],
                                               positiveMod(dstPix + i - xRot, tileWidth), bpp);
                    const int b = (dstPix + i) * bpp;
                    FbBits& w = want[size_t(r * dstStride + b / 32)];
                    const uint32_t d = (w >> (b % 32)) & FbFullMask(bpp);
                    const uint32_t v = qortest::protocolPixel(alu, s, d, pm) & FbFullMask(bpp);
                    w = (w & ~(FbFullMask(bpp) << (b % 32))) | (v << (b % 32));
                }
            ASSERT_EQ(got, want) << "bpp " << bpp << " tile " << tileWidth << "x" << tileHeight << " alu " << alu;
        }
}

}  // namespace
