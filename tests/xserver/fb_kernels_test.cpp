// The drawing kernels built for wider instruction sets: every form this processor can
// run against a per-pixel reference on destinations whose rows end at an
// inaccessible page, and the choice of form at the call sites under feature masks.
// Forms the processor cannot run are skipped; the choice tests only compare function
// pointers, so they run everywhere.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/cpu_support.h"
#include "xserver/fb/kpzkernels.h"
#include "xserver/fb/kpzstipple.h"

namespace {

// Words whose end is the start of a page that may not be touched.
class GuardedWords {
public:
    explicit GuardedWords(size_t words) {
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
    ~GuardedWords() {
        if (map_) munmap(map_, size_);
    }
    GuardedWords(const GuardedWords&) = delete;
    GuardedWords& operator=(const GuardedWords&) = delete;
    FbBits* words() const { return words_; }

private:
    void* map_ = nullptr;
    size_t size_ = 0, page_ = 0;
    FbBits* words_ = nullptr;
};

// A fixed mapping whose end is an inaccessible page, for the many small cases of the
// grids: each case takes the words right before the guard.
class GuardedArena {
public:
    static constexpr size_t kWords = 1 << 18;
    GuardedArena() : mem_(kWords) {}
    FbBits* last(size_t words) { return words <= kWords ? mem_.words() + (kWords - words) : nullptr; }

private:
    GuardedWords mem_;
};

// Restores the feature mask a test changed.
struct MaskGuard {
    uint32_t saved = kpzCPU;
    ~MaskGuard() { kpzCPU = saved; }
};

// The caps of the "MaxCPUFeature" values "none", "sse4.1", "avx" and "avx2".
constexpr uint32_t kCaps[] = {0x0, 0x3, 0xF, 0x1F};

// ---- Solid fill ----------------------------------------------------------------------

TEST(FbSolidForms, EveryRunnableFormEqualsThePixelRuleAndStaysInItsRun) {
    // Widths 1-80, starts 0-31, heights 1-3, a pure store, an xor and a general rule.
    // The stride has no spare word, so the last row's run ends at the guard page.
    std::mt19937 rng(58);
    GuardedArena arena;
    for (const auto& form : fbSolid32Forms) {
        if (!kpzFormRuns(form.needs, cpuSupport())) {
            std::printf("%s skipped: this processor lacks its instruction set\n", form.name);
            continue;
        }
        for (int start = 0; start < 32; start++)
            for (int pixels = 1; pixels <= 80; pixels++) {
                const int height = 1 + (start + pixels) % 3, stride = start + pixels;
                FbBits* const mem = arena.last(size_t(stride) * size_t(height));
                ASSERT_NE(mem, nullptr);
                for (int rule = 0; rule < 3; rule++) {
                    const FbBits and_ = rule == 0 ? 0 : rule == 1 ? FB_ALLONES : FbBits(rng());
                    const FbBits xor_ = FbBits(rng());
                    std::vector<FbBits> want(size_t(stride) * size_t(height));
                    for (auto& w : want) w = FbBits(rng());
                    std::copy(want.begin(), want.end(), mem);
                    for (int y = 0; y < height; y++)
                        for (int i = start; i < start + pixels; i++) {
                            FbBits& d = want[size_t(y * stride + i)];
                            d = (d & and_) ^ xor_;
                        }
                    form.fn(mem, stride, start * 32, pixels * 32, height, and_, xor_);
                    ASSERT_TRUE(std::equal(want.begin(), want.end(), mem))
                        << form.name << " start " << start << " pixels " << pixels << " height " << height
                        << " and " << std::hex << and_;
                }
            }
    }
}

TEST(FbSolidForms, SevenAndTwelvePixelsAcrossTheBlockSizes) {
    // 7 pixels: no block of 8, and with and = 0 no block of 4 either (7 single
    // stores); 12 pixels with and != 0: one block of 8 and one of 4.  Both end at the
    // guard page and leave the pixel before the run alone.
    for (const auto& form : fbSolid32Forms) {
        if (!kpzFormRuns(form.needs, cpuSupport())) continue;
        for (const auto& c : {std::pair{7, 0u}, std::pair{7, 0xFF00FF00u}, std::pair{12, 0u}, std::pair{12, 0xF0F0F0F0u}}) {
            const int pixels = c.first;
            GuardedWords mem(size_t(pixels) + 1);
            ASSERT_NE(mem.words(), nullptr);
            for (int i = 0; i <= pixels; i++) mem.words()[i] = 0x11111111u * FbBits(i);
            form.fn(mem.words(), pixels + 1, 32, pixels * 32, 1, c.second, 0x0A0B0C0Du);
            EXPECT_EQ(mem.words()[0], 0u) << form.name;
            for (int i = 1; i <= pixels; i++)
                EXPECT_EQ(mem.words()[i], ((0x11111111u * FbBits(i)) & c.second) ^ 0x0A0B0C0Du)
                    << form.name << " " << pixels << " pixels, pixel " << i - 1;
        }
    }
}

TEST(FbSolidForms, FbSolidTakesTheAvx2BuildOnlyWhenTheMaskHasAvx2) {
    MaskGuard keep;
    struct {
        uint32_t mask;
        FbSolid32Proc want;
    } cases[] = {
        {0x0, fbSolid32}, {0x3, fbSolid32}, {0xF, fbSolid32}, {0x1F, fbSolid32AVX2}, {0x10, fbSolid32AVX2},
        {0x1FF, fbSolid32AVX2}, {0x7, fbSolid32},
    };
    for (const auto& c : cases) {
        kpzCPU = c.mask;
        EXPECT_EQ(fbSolid32Choice(), c.want) << std::hex << c.mask;
    }
}

TEST(FbSolidForms, AFillUnderEveryCapGivesTheSamePixels) {
    // fbSolid itself, 32 bits per pixel, under each cap this processor allows.
    MaskGuard keep;
    std::mt19937 rng(5);
    std::vector<FbBits> start(64 * 5);
    for (auto& w : start) w = FbBits(rng());
    std::vector<FbBits> first;
    for (uint32_t cap : kCaps) {
        kpzCPU = cap & cpuSupport();
        std::vector<FbBits> mem = start;
        for (int pixels = 1; pixels <= 60; pixels++)
            fbSolid(mem.data() + pixels % 4, 64, (pixels % 3) * 32, 32, pixels * 32, 5, pixels & 1 ? 0 : 0x00FFFF00u,
                    0x12345678u * FbBits(pixels));
        if (first.empty())
            first = mem;
        else
            EXPECT_EQ(mem, first) << "cap " << std::hex << cap;
    }
}

// ---- Stipple fills -------------------------------------------------------------------

// The mask classes: transparent with fgand 0 (pure stores under set bits), transparent
// with fgand != 0, opaque, and any other.
enum MaskClass { TransparentCopy, Transparent, Opaque, General };

struct StippleMasks {
    FbBits fgand, fgxor, bgand, bgxor;
};

// At 8 bits per pixel every mask word holds one byte four times.
StippleMasks masksOf(MaskClass k, int bpp, std::mt19937& rng) {
    auto r = [&] {
        const FbBits v = FbBits(rng());
        return bpp == 8 ? (v & 0xFF) * 0x01010101u : v;
    };
    switch (k) {
        case TransparentCopy: return {0, r(), FB_ALLONES, 0};
        case Transparent: return {r() | 0x01010101u, r(), FB_ALLONES, 0};
        case Opaque: return {0, r(), 0, r()};
        default: return {r() | 0x01010101u, r(), r() & ~0x01010101u, r()};
    }
}

// The classes each family is called with.
std::vector<MaskClass> classesOf(int family) {
    switch (family) {
        case KpzEvenStipple32:
        case KpzOddStipple32: return {TransparentCopy, Transparent};
        case KpzEvenOpaqueStipple32:
        case KpzEvenOpaqueStipple8: return {Opaque};
        default: return {TransparentCopy, Transparent, Opaque, General};
    }
}

bool isEven(int family) { return family != KpzOddStipple32 && family != KpzOddGeneralStipple32; }

// One stipple case: the run, the pattern and its origin.
struct StippleCase {
    int bpp, dstPixel, pixels, height, stipWidth, stipHeight, xRot, yRot, extraStride;
};

// Runs one case through the generic path and through every form of the family this
// processor runs, on a destination whose last row ends at a guard page and a stipple
// of which only the rows the fill uses are mapped (a guard page right behind the
// last of them).  Returns false after the first difference.
bool checkStippleCase(int family, const StippleCase& c, MaskClass k, std::mt19937& rng, int* formsRun) {
    const int stipStride = (c.stipWidth + 31) / 32 + c.extraStride;
    const int sy0 = ((-c.yRot) % c.stipHeight + c.stipHeight) % c.stipHeight;
    const int stipRows = c.height >= c.stipHeight - sy0 ? c.stipHeight : sy0 + c.height;
    static GuardedArena stipArena, dstArena;
    FbStip* const stipWords = stipArena.last(size_t(stipRows) * size_t(stipStride));
    FbBits* const dstWords = dstArena.last(size_t(((c.dstPixel + c.pixels) * c.bpp + 31) / 32) * size_t(c.height));
    if (!stipWords || !dstWords) {
        ADD_FAILURE() << "case too large for the guarded arena";
        return false;
    }
    for (int i = 0; i < stipRows * stipStride; i++) {
        FbStip w = FbStip(rng());
        if (rng() % 4 == 0) w &= FbStip(rng());  // sparse rows
        if (rng() % 8 == 0) w = 0;               // rows without a set bit
        stipWords[i] = w;
    }
    const int dstStride = ((c.dstPixel + c.pixels) * c.bpp + 31) / 32;
    const size_t words = size_t(dstStride) * size_t(c.height);
    std::vector<FbBits> start(words), want;
    for (auto& w : start) w = FbBits(rng());
    const StippleMasks m = masksOf(k, c.bpp, rng);
    want = start;
    fbStippleGeneric(want.data(), dstStride, c.dstPixel * c.bpp, c.bpp, c.pixels * c.bpp, c.height, stipWords,
                     stipStride, c.stipWidth, c.stipHeight, m.fgand, m.fgxor, m.bgand, m.bgxor, c.xRot, c.yRot);
    const kpzStippleFamilyForms& fam = kpzStippleForms[family];
    for (int f = 0; f < fam.count; f++) {
        const auto& form = fam.forms[f];
        if (!kpzFormRuns(form.needs, cpuSupport())) continue;
        ++*formsRun;
        std::copy(start.begin(), start.end(), dstWords);
        form.fn(dstWords, dstStride, c.dstPixel * c.bpp, c.pixels * c.bpp, c.height, stipWords, stipStride,
                c.stipWidth, c.stipHeight, m.fgand, m.fgxor, m.bgand, m.bgxor, c.xRot, c.yRot);
        if (!std::equal(want.begin(), want.end(), dstWords)) {
            size_t i = 0;
            while (want[i] == dstWords[i]) i++;
            ADD_FAILURE() << form.name << ": bpp " << c.bpp << " dst pixel " << c.dstPixel << " pixels " << c.pixels
                          << " height " << c.height << " stipple " << c.stipWidth << "x" << c.stipHeight << " rot "
                          << c.xRot << "," << c.yRot << " masks " << int(k) << ": word " << i << " (row "
                          << i / size_t(dstStride) << ") is " << std::hex << dstWords[i] << ", not " << want[i];
            return false;
        }
    }
    return true;
}

TEST(StippleForms, EveryRunnableFormEqualsTheGenericPath) {
    // Per family: every stipple width of its shape (even: 1, 2, 4, 8, 16, 32; odd: the
    // other widths up to 40), runs of 1-80 pixels from pixels 0-31, heights 1-9, every
    // x rotation of each width (pixels mod width), y rotations across the height, and
    // every mask class the family is called with.
    std::mt19937 rng(135);
    for (int family = 0; family < KpzStippleFamilies; family++) {
        const kpzStippleFamilyForms& fam = kpzStippleForms[family];
        std::vector<int> widths;
        for (int w = 1; w <= 40; w++) {
            const bool even = w <= 32 && !(w & (w - 1));
            if (even == isEven(family)) widths.push_back(w);
        }
        int formsRun = 0;
        for (MaskClass k : classesOf(family))
            for (int sw : widths)
                for (int pixels = 1; pixels <= 80; pixels++) {
                    const StippleCase c{fam.bpp,
                                        (pixels * 5 + sw + int(k)) % 32,
                                        pixels,
                                        1 + (pixels + sw) % 9,
                                        sw,
                                        1 + (pixels * 3 + sw) % 7,
                                        (pixels % sw) - ((pixels & 2) ? 3 * sw : 0),
                                        (pixels / 3) - ((pixels & 4) ? 11 : 0),
                                        (pixels % 11 == 0) ? 1 : 0};
                    if (!checkStippleCase(family, c, k, rng, &formsRun)) return;
                }
        std::printf("%s: %d form runs\n", fam.family, formsRun);
    }
}

TEST(StippleForms, NamedCasesAgainstTheGenericPath) {
    std::mt19937 rng(37);
    struct {
        const char* what;
        int family;
        MaskClass k;
        StippleCase c;
    } cases[] = {
        // The pattern continues across the 32-pixel chunk boundary: pixels 32-36 of an
        // opaque fill with an 8-pixel stipple starting at column 5.
        {"37-pixel opaque fill, 8-pixel stipple from column 5", KpzEvenOpaqueStipple32, Opaque,
         {32, 3, 37, 4, 8, 4, -2, 0, 0}},
        // 23 bytes: 16 + 4 + 3 single; 45 bytes: 16 + 16 + 8 + 4 + 1 single, each run
        // ending at the guard page.
        {"8-bit opaque run of 23 pixels", KpzEvenOpaqueStipple8, Opaque, {8, 1, 23, 3, 16, 5, 3, 1, 0}},
        {"8-bit general run of 23 pixels", KpzEvenGeneralStipple8, General, {8, 1, 23, 3, 8, 5, 3, 1, 0}},
        {"8-bit opaque run of 45 pixels", KpzEvenOpaqueStipple8, Opaque, {8, 3, 45, 3, 32, 2, 7, 0, 0}},
        {"8-bit general run of 45 pixels", KpzEvenGeneralStipple8, General, {8, 3, 45, 3, 4, 2, 1, 0, 0}},
        // A stipple 1 pixel wide: whole rows take one rule.
        {"1-pixel stipple, general", KpzEvenGeneralStipple32, General, {32, 0, 40, 9, 1, 5, 0, 2, 0}},
        // An odd stipple 33x3 filling 100 rows of 70 pixels from the middle of the
        // stipple: bands of 1 row, then 3, 3, ...; pieces of the rest of the stipple's
        // width, then whole widths.
        {"33x3 odd stipple, 100 rows", KpzOddGeneralStipple32, General, {32, 7, 70, 100, 33, 3, -9, 2, 0}},
        {"33x3 odd stipple, 100 rows, transparent", KpzOddStipple32, TransparentCopy,
         {32, 7, 70, 100, 33, 3, -9, 2, 0}},
        // The first band ends in the middle of the stipple's height: rows past it are
        // not even mapped.
        {"first band ends mid-stipple", KpzOddGeneralStipple32, General, {32, 0, 50, 2, 37, 9, 3, -4, 0}},
    };
    for (const auto& t : cases) {
        int formsRun = 0;
        EXPECT_TRUE(checkStippleCase(t.family, t.c, t.k, rng, &formsRun)) << t.what;
    }
}

TEST(StippleForms, TransparentFillWritesNoPixelOfARowWithoutSetBits) {
    // fgand 0, the last row's stipple row all clear: that row lies in a read-only page,
    // so any store to it (even of the pixel it holds) would fault.
    const long page = sysconf(_SC_PAGESIZE);
    for (int family : {int(KpzEvenStipple32), int(KpzOddStipple32)}) {
        const kpzStippleFamilyForms& fam = kpzStippleForms[family];
        for (int f = 0; f < fam.count; f++) {
            const auto& form = fam.forms[f];
            if (!kpzFormRuns(form.needs, cpuSupport())) continue;
            for (int pixels : {1, 3, 4, 7, 8, 13, 40}) {
                const int stride = pixels + 2, height = 3;
                void* map = mmap(nullptr, size_t(page) * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                ASSERT_NE(map, MAP_FAILED);
                FbBits* lastRow = reinterpret_cast<FbBits*>(static_cast<char*>(map) + page);
                FbBits* dst = lastRow - (height - 1) * stride;
                for (int i = 0; i < height * stride; i++) dst[i] = 0x5A5A0000u + FbBits(i);
                mprotect(lastRow, size_t(page), PROT_READ);
                const int sw = isEven(family) ? 8 : 11;
                FbStip stip[3] = {0xFFFFFFFFu, 0x12345u, 0};  // row 2 has no set bit
                form.fn(dst, stride, 32, pixels * 32, height, stip, 1, sw, 3, 0, 0xC0FFEEu, FB_ALLONES, 0, 0, 0);
                for (int i = 0; i < pixels; i++) EXPECT_EQ(dst[1 + i], 0xC0FFEEu) << form.name << " pixel " << i;
                for (int i = 0; i < stride; i++) EXPECT_EQ(lastRow[i], 0x5A5A0000u + FbBits(2 * stride + i));
                munmap(map, size_t(page) * 2);
            }
        }
    }
}

TEST(StippleForms, TheBuildOfAFamilyFollowsTheTiersOfTheMask) {
    // Pointers only: nothing runs, so every mask can be tried on every processor.
    MaskGuard keep;
    for (int family = 0; family < KpzStippleFamilies; family++) {
        const kpzStippleFamilyForms& fam = kpzStippleForms[family];
        auto formNeeding = [&](uint32_t needs) -> KpzStippleProc {
            for (int f = 0; f < fam.count; f++)
                if (fam.forms[f].needs == needs) return fam.forms[f].fn;
            return nullptr;
        };
        const KpzStippleProc sse4 = formNeeding(CPU_SSE41), avx1 = formNeeding(CPU_AVX), avx2 = formNeeding(CPU_AVX2);
        ASSERT_NE(sse4, nullptr);
        ASSERT_NE(avx1, nullptr);
        EXPECT_EQ(avx2 != nullptr, fam.bpp == 32) << fam.family;
        struct {
            uint32_t mask;
            KpzStippleProc want;
        } tiers[] = {
            {0x0, nullptr}, {0x1, nullptr},  {0x3, sse4},  {0x7, sse4},
            {0xF, avx1},    {0x1F, avx2 ? avx2 : avx1}, {0x1FF, avx2 ? avx2 : avx1},
            // A mask with the SSE4.1 bit missing still takes the higher tiers.
            {0x8, avx1},    {0x100000 | 0x3, sse4},
        };
        for (const auto& t : tiers) {
            kpzCPU = t.mask;
            EXPECT_EQ(kpzStippleBuild(KpzStippleFamily(family)), t.want) << fam.family << " mask " << std::hex << t.mask;
            if (fam.bpp != 32) continue;
            // The built-in forms draw four pixels themselves and hand five to the build.
            EXPECT_EQ(kpzStippleWideBuild(KpzStippleFamily(family), 4 * 32), nullptr) << fam.family;
            EXPECT_EQ(kpzStippleWideBuild(KpzStippleFamily(family), 5 * 32), t.want) << fam.family;
        }
    }
}

TEST(StippleForms, FbStippleUnderEveryCapGivesTheGenericPixels) {
    // fbStipple itself, at 4 and 5 pixels (the built-in form, then the builds above
    // 128 bits) and wider, both pixel sizes, every family, under each cap this
    // processor allows.
    MaskGuard keep;
    std::mt19937 rng(4);
    for (uint32_t cap : kCaps) {
        kpzCPU = cap & cpuSupport();
        for (int family = 0; family < KpzStippleFamilies; family++) {
            const int bpp = kpzStippleForms[family].bpp;
            for (MaskClass k : classesOf(family))
                for (int pixels : {4, 5, 16, 23, 45}) {
                    const int sw = isEven(family) ? 8 : 13, stride = ((pixels + 3) * bpp + 31) / 32, height = 6;
                    std::vector<FbStip> stip(5);
                    for (auto& w : stip) w = FbStip(rng());
                    const StippleMasks m = masksOf(k, bpp, rng);
                    std::vector<FbBits> a(size_t(stride * height));
                    for (auto& w : a) w = FbBits(rng());
                    std::vector<FbBits> b = a;
                    fbStippleGeneric(a.data(), stride, 3 * bpp, bpp, pixels * bpp, height, stip.data(), 1, sw, 5,
                                     m.fgand, m.fgxor, m.bgand, m.bgxor, 1, 2);
                    fbStipple(b.data(), stride, 3 * bpp, bpp, pixels * bpp, height, stip.data(), 1, sw, 5, m.fgand,
                              m.fgxor, m.bgand, m.bgxor, 1, 2);
                    ASSERT_EQ(a, b) << kpzStippleForms[family].family << " cap " << std::hex << cap << std::dec
                                    << " pixels " << pixels << " masks " << int(k);
                }
        }
    }
}

}  // namespace
