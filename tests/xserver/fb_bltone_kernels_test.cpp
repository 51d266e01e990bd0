// The one-bit expansion and plane extraction builds: every form this processor can
// run against the general form at the same pixel size, with the source and the
// destination rows ending at an inaccessible page; the transparent skip of all-zero
// chunks; and the choice of form inside fbBltOne and fbBltPlane under feature masks.
// Forms the processor cannot run are skipped; the choice tests only compare function
// pointers, so they run everywhere.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "foundation/cpu_support.h"
#include "xserver/fb/fb.h"
#include "xserver/fb/kpzkernels.h"

namespace {

// The words right before an inaccessible page: a case takes the last `words` of a
// fixed mapping, so that its last row ends where reading or writing on would fault.
class GuardedTail {
public:
    static constexpr size_t kWords = 1 << 16;
    GuardedTail() {
        page_ = size_t(sysconf(_SC_PAGESIZE));
        const size_t pages = (kWords * 4 + page_ - 1) / page_;
        size_ = (pages + 1) * page_;
        map_ = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map_ == MAP_FAILED) {
            map_ = nullptr;
            return;
        }
        mprotect(static_cast<char*>(map_) + pages * page_, page_, PROT_NONE);
        end_ = reinterpret_cast<uint32_t*>(static_cast<char*>(map_) + pages * page_);
    }
    ~GuardedTail() {
        if (map_) munmap(map_, size_);
    }
    GuardedTail(const GuardedTail&) = delete;
    GuardedTail& operator=(const GuardedTail&) = delete;
    uint32_t* last(size_t words) { return map_ && words <= kWords ? end_ - words : nullptr; }

private:
    void* map_ = nullptr;
    size_t size_ = 0, page_ = 0;
    uint32_t* end_ = nullptr;
};

struct MaskGuard {
    uint32_t saved = kpzCPU;
    ~MaskGuard() { kpzCPU = saved; }
};

// The caps of the "MaxCPUFeature" values "none", "sse4.1", "avx" and "avx2".
constexpr uint32_t kCaps[] = {0x0, 0x3, 0xF, 0x1F};

struct Masks {
    FbBits fgand, fgxor, bgand, bgxor;
};

// Opaque (fgand and bgand 0), transparent with fgand 0, transparent with fgand set
// (bgand all ones, bgxor 0) and general masks.  At 8 bits per pixel the words are
// byte-replicated on odd draws and arbitrary on even ones: the general form applies
// byte j of a word to the pixels at byte addresses j mod 4, and so must the builds.
enum MaskClass { Opaque, TransparentCopy, Transparent, General, MaskClasses };

Masks masksOf(int k, int bpp, std::mt19937& rng) {
    const bool replicate = bpp == 8 && (rng() & 1);
    auto r = [&] {
        const FbBits v = FbBits(rng());
        return replicate ? (v & 0xFF) * 0x01010101u : v;
    };
    switch (k) {
        case Opaque: return {0, r(), 0, r()};
        case TransparentCopy: return {0, r(), FB_ALLONES, 0};
        case Transparent: return {r() | 0x01010101u, r(), FB_ALLONES, 0};
        default: return {r() | 0x01010101u, r(), r() & ~0x01010101u, r()};
    }
}

void fillRandom(uint32_t* p, size_t n, std::mt19937& rng, bool sparse) {
    for (size_t i = 0; i < n; i++) {
        uint32_t w = uint32_t(rng());
        if (sparse && rng() % 3 == 0) w = rng() % 2 ? 0 : w & uint32_t(rng());
        p[i] = w;
    }
}

// One expansion case through the general form and every runnable form of `forms`:
// the source and the destination each end at a guard page (no spare word in either
// stride).  Returns false after the first difference.
template <size_t N>
bool checkExpansion(const kpzKernelForm<KpzBltOneProc> (&forms)[N], int bpp, int srcX, int dstPix, int pixels,
                    int height, int k, std::mt19937& rng, int* formsRun) {
    static GuardedTail srcMem, dstMem;
    const int srcStride = (srcX + pixels + 31) / 32;
    const int dstStride = ((dstPix + pixels) * bpp + 31) / 32;
    const size_t srcWords = size_t(srcStride) * size_t(height), dstWords = size_t(dstStride) * size_t(height);
    FbStip* const src = srcMem.last(srcWords);
    FbBits* const dst = dstMem.last(dstWords);
    if (!src || !dst) {
        ADD_FAILURE() << "case too large for the guarded memory";
        return false;
    }
    fillRandom(src, srcWords, rng, true);
    std::vector<FbBits> start(dstWords);
    fillRandom(start.data(), dstWords, rng, false);
    const Masks m = masksOf(k, bpp, rng);
    std::vector<FbBits> want = start;
    fbBltOneGeneral(src, srcStride, srcX, want.data(), dstStride, dstPix * bpp, bpp, pixels * bpp, height, m.fgand,
                    m.fgxor, m.bgand, m.bgxor);
    for (const auto& form : forms) {
        if (!kpzFormRuns(form.needs, cpuSupport())) continue;
        ++*formsRun;
        std::copy(start.begin(), start.end(), dst);
        form.fn(src, srcStride, srcX, dst, dstStride, dstPix * bpp, pixels * bpp, height, m.fgand, m.fgxor, m.bgand,
                m.bgxor);
        if (!std::equal(want.begin(), want.end(), dst)) {
            size_t i = 0;
            while (want[i] == dst[i]) i++;
            ADD_FAILURE() << form.name << ": srcX " << srcX << " dst pixel " << dstPix << " pixels " << pixels
                          << " height " << height << " masks " << k << ": word " << i << " (row "
                          << i / size_t(dstStride) << ") is " << std::hex << dst[i] << ", not " << want[i];
            return false;
        }
    }
    return true;
}

void reportSkipped(const char* name, uint32_t needs) {
    if (!kpzFormRuns(needs, cpuSupport())) std::printf("%s skipped: this processor lacks its instruction set\n", name);
}

TEST(BltOneForms, ThirtyTwoBitFormsEqualTheGeneralForm) {
    // Source bits 0-31, destination pixels 0-31, 1-100 pixels, 1-5 rows, every mask
    // class at every width: the built-in four-lane form and each build.
    std::mt19937 rng(136);
    for (const auto& f : kpzBltOne32Forms) reportSkipped(f.name, f.needs);
    int formsRun = 0;
    for (int srcX = 0; srcX < 32; srcX++)
        for (int dstPix = 0; dstPix < 32; dstPix++)
            for (int pixels = 1; pixels <= 100; pixels++) {
                const int height = 1 + (srcX + 3 * dstPix + pixels) % 5, k = (srcX + dstPix + pixels) % MaskClasses;
                if (!checkExpansion(kpzBltOne32Forms, 32, srcX, dstPix, pixels, height, k, rng, &formsRun)) return;
            }
    std::printf("%d form runs\n", formsRun);
}

TEST(BltOneForms, EightBitFormsEqualTheGeneralForm) {
    // The same grid at 8 bits per pixel: groups of 16, 8 and 4 bytes and single bytes
    // from every byte position of a word.
    std::mt19937 rng(8);
    for (const auto& f : kpzBltOne8Forms) reportSkipped(f.name, f.needs);
    int formsRun = 0;
    for (int srcX = 0; srcX < 32; srcX++)
        for (int dstPix = 0; dstPix < 32; dstPix++)
            for (int pixels = 1; pixels <= 100; pixels++) {
                const int height = 1 + (srcX + 3 * dstPix + pixels) % 5, k = (srcX + dstPix + pixels) % MaskClasses;
                if (!checkExpansion(kpzBltOne8Forms, 8, srcX, dstPix, pixels, height, k, rng, &formsRun)) return;
            }
    std::printf("%d form runs\n", formsRun);
}

TEST(BltOneForms, SourceBitThirtyOneThenTheNextWord) {
    // srcX 31: pixel 0 takes bit 31 of word 0, pixels 1-32 bits 0-31 of word 1, and
    // the second chunk of the 37 pixels (pixels 32-36) bit 31 of word 1 and bits 0-3
    // of word 2.  Set pixels take the foreground.
    const FbStip src[3] = {0x80000000u, 0x80000005u, 0x00000003u};
    const int on[] = {0, 1, 3, 32, 33, 34};
    std::vector<FbBits> want(37, 0xBBBBBBBBu);
    for (int i : on) want[size_t(i)] = 0xFFFFFFFFu;
    for (const auto& form : kpzBltOne32Forms) {
        if (!kpzFormRuns(form.needs, cpuSupport())) continue;
        std::vector<FbBits> dst(37, 0x12345678u);
        form.fn(const_cast<FbStip*>(src), 3, 31, dst.data(), 37, 0, 37 * 32, 1, 0, 0xFFFFFFFFu, 0, 0xBBBBBBBBu);
        EXPECT_EQ(dst, want) << form.name;
    }
    for (const auto& form : kpzBltOne8Forms) {
        if (!kpzFormRuns(form.needs, cpuSupport())) continue;
        std::vector<uint8_t> dst(40, 0x77), want8(40, 0x77);
        for (int i = 0; i < 37; i++)
            want8[size_t(i)] = std::find(std::begin(on), std::end(on), i) != std::end(on) ? 0xFF : 0xBB;
        form.fn(const_cast<FbStip*>(src), 3, 31, reinterpret_cast<FbBits*>(dst.data()), 10, 0, 37 * 8, 1, 0,
                0xFFFFFFFFu, 0, 0xBBBBBBBBu);
        EXPECT_EQ(dst, want8) << form.name;
    }
}

TEST(BltOneForms, TransparentBuildsLeaveAChunkWithoutSetBitsUnread) {
    // 64 pixels whose first 32 source bits are 0: those 32 pixels end a page that may
    // be neither read nor written, the other 32 begin the next page.  Each build
    // passes over the first chunk; the second gets the foreground rule under its set
    // bits and keeps the rest.
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    void* map = mmap(nullptr, page * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    FbBits* const second = reinterpret_cast<FbBits*>(static_cast<char*>(map) + page);
    FbBits* const run = second - 32;
    const FbStip src[2] = {0, 0xF0F0A5A5u};
    for (const auto& form : kpzBltOne32Forms) {
        if (!form.needs || !kpzFormRuns(form.needs, cpuSupport())) continue;  // the built-in form has no skip
        for (FbBits fgand : {0u, 0x00FF00FFu}) {
            mprotect(map, page, PROT_READ | PROT_WRITE);
            for (int i = 0; i < 64; i++) run[i] = 0x01010101u * FbBits(i);
            mprotect(map, page, PROT_NONE);
            form.fn(const_cast<FbStip*>(src), 2, 0, run, 64, 0, 64 * 32, 1, fgand, 0x00C0FFEEu, FB_ALLONES, 0);
            for (int i = 0; i < 32; i++) {
                const FbBits old = 0x01010101u * FbBits(32 + i);
                const FbBits want = (src[1] >> i) & 1 ? (old & fgand) ^ 0x00C0FFEEu : old;
                EXPECT_EQ(second[i], want) << form.name << " fgand " << fgand << " pixel " << 32 + i;
            }
        }
    }
    mprotect(map, page, PROT_READ | PROT_WRITE);
    munmap(map, page * 2);
}

// One plane case: the general one-pixel loop against every runnable plane form, the
// last source pixel of the run and the last destination word each right before a
// guard page.
bool checkPlane(int srcPix, int dstBit, int pixels, int height, int plane, const Masks& m, std::mt19937& rng,
                int* formsRun) {
    static GuardedTail srcMem, dstMem;
    const int srcStride = srcPix + pixels, dstStride = (dstBit + pixels + 31) / 32;
    const size_t srcWords = size_t(srcStride) * size_t(height), dstWords = size_t(dstStride) * size_t(height);
    FbBits* const src = srcMem.last(srcWords);
    FbStip* const dst = dstMem.last(dstWords);
    if (!src || !dst) {
        ADD_FAILURE() << "case too large for the guarded memory";
        return false;
    }
    const FbBits planeMask = FbBits(1) << plane;
    for (size_t i = 0; i < srcWords; i++) {
        // Neighbouring planes set at random, this plane on roughly half the pixels.
        FbBits w = FbBits(rng());
        if (rng() % 4 == 0) w = (rng() & 1) ? w | planeMask : w & ~planeMask;
        src[i] = w;
    }
    std::vector<FbStip> start(dstWords);
    fillRandom(start.data(), dstWords, rng, false);
    std::vector<FbStip> want = start;
    fbBltPlaneGeneral(src, srcStride, srcPix * 32, 32, want.data(), dstStride, dstBit, pixels * 32, height, m.fgand,
                      m.fgxor, m.bgand, m.bgxor, planeMask);
    for (const auto& form : kpzBltPlane32Forms) {
        if (!kpzFormRuns(form.needs, cpuSupport())) continue;
        ++*formsRun;
        std::copy(start.begin(), start.end(), dst);
        form.fn(src, srcStride, srcPix * 32, dst, dstStride, dstBit, pixels * 32, height, m.fgand, m.fgxor, m.bgand,
                m.bgxor, planeMask);
        if (!std::equal(want.begin(), want.end(), dst)) {
            size_t i = 0;
            while (want[i] == dst[i]) i++;
            ADD_FAILURE() << form.name << ": src pixel " << srcPix << " dst bit " << dstBit << " pixels " << pixels
                          << " height " << height << " plane " << plane << " masks " << std::hex << m.fgand << ","
                          << m.fgxor << "," << m.bgand << "," << m.bgxor << ": word " << i << " is " << dst[i]
                          << ", not " << want[i];
            return false;
        }
    }
    return true;
}

TEST(BltPlaneForms, ThirtyTwoBitFormsEqualTheGeneralForm) {
    // Destination bits 0-31, 1-100 pixels, each of the 32 planes, and the rules of the
    // two colours in every combination (each of clear, set, keep and invert for the
    // pixels with the plane bit and for those without), then arbitrary masks.
    std::mt19937 rng(137);
    for (const auto& f : kpzBltPlane32Forms) reportSkipped(f.name, f.needs);
    const FbStip rules[4][2] = {{0, 0}, {0, FB_ALLONES}, {FB_ALLONES, 0}, {FB_ALLONES, FB_ALLONES}};
    int formsRun = 0;
    for (int dstBit = 0; dstBit < 32; dstBit++)
        for (int pixels = 1; pixels <= 100; pixels++)
            for (int combo = 0; combo < 17; combo++) {
                Masks m;
                if (combo < 16)
                    m = {rules[combo / 4][0], rules[combo / 4][1], rules[combo % 4][0], rules[combo % 4][1]};
                else
                    m = {FbBits(rng()), FbBits(rng()), FbBits(rng()), FbBits(rng())};
                const int plane = (dstBit * 7 + pixels + combo) % 32, height = 1 + (dstBit + pixels) % 3;
                if (!checkPlane((pixels + combo) % 3, dstBit, pixels, height, plane, m, rng, &formsRun)) return;
            }
    std::printf("%d form runs\n", formsRun);
}

TEST(BltOneForms, TheFormFollowsTheWidthAndTheTiersOfTheMask) {
    // Pointers only: nothing runs, so every mask can be tried on every processor.
    MaskGuard keep;
    struct {
        uint32_t mask;
        KpzBltOneProc one32, one8;
        KpzBltPlaneProc plane;
    } tiers[] = {
        {0x0, kpzBltOne32SSE2, nullptr, kpzBltPlane32SSE2},
        {0x1, kpzBltOne32SSE2, nullptr, kpzBltPlane32SSE2},
        {0x3, kpzBltOne32SSE4, kpzBltOne8SSE4, kpzBltPlane32SSE2},
        {0x7, kpzBltOne32SSE4, kpzBltOne8SSE4, kpzBltPlane32SSE2},
        {0xF, kpzBltOne32AVX1, kpzBltOne8AVX1, kpzBltPlane32SSE2},
        {0x1F, kpzBltOne32AVX2, kpzBltOne8AVX1, kpzBltPlane32AVX2},
        {0x1FF, kpzBltOne32AVX2, kpzBltOne8AVX1, kpzBltPlane32AVX2},
        // A mask without the SSE4.1 bit still takes the higher tiers.
        {0x8, kpzBltOne32AVX1, kpzBltOne8AVX1, kpzBltPlane32SSE2},
        {0x100000 | 0x3, kpzBltOne32SSE4, kpzBltOne8SSE4, kpzBltPlane32SSE2},
    };
    for (const auto& t : tiers) {
        kpzCPU = t.mask;
        // 4 pixels (128 bits) stay on the built-in form, 5 pixels take the build.
        EXPECT_EQ(kpzBltOne32Choice(128), kpzBltOne32SSE2) << std::hex << t.mask;
        EXPECT_EQ(kpzBltOne32Choice(160), t.one32) << std::hex << t.mask;
        EXPECT_EQ(kpzBltOne8Build(), t.one8) << std::hex << t.mask;
        // 3 pixels (96 bits) take the one-pixel loop, 4 pixels a vector form.
        EXPECT_EQ(kpzBltPlane32Choice(96), nullptr) << std::hex << t.mask;
        EXPECT_EQ(kpzBltPlane32Choice(128), t.plane) << std::hex << t.mask;
    }
}

TEST(BltOneForms, FbBltOneAndFbBltPlaneUnderEveryCapGiveTheGeneralPixels) {
    // The call sites themselves at the widths around their thresholds, under each cap
    // this processor allows.
    MaskGuard keep;
    std::mt19937 rng(133);
    for (uint32_t cap : kCaps) {
        kpzCPU = cap & cpuSupport();
        for (int bpp : {8, 32})
            for (int pixels : {1, 3, 4, 5, 45, 77})
                for (int k = 0; k < MaskClasses; k++) {
                    const int srcStride = 4, height = 3, dstStride = ((pixels + 7) * bpp + 31) / 32;
                    std::vector<FbStip> src(size_t(srcStride * height));
                    fillRandom(src.data(), src.size(), rng, true);
                    std::vector<FbBits> a(size_t(dstStride * height));
                    fillRandom(a.data(), a.size(), rng, false);
                    std::vector<FbBits> b = a;
                    const Masks m = masksOf(k, bpp, rng);
                    fbBltOneGeneral(src.data(), srcStride, 29, a.data(), dstStride, 7 * bpp, bpp, pixels * bpp, height,
                                    m.fgand, m.fgxor, m.bgand, m.bgxor);
                    fbBltOne(src.data(), srcStride, 29, b.data(), dstStride, 7 * bpp, bpp, pixels * bpp, height,
                             m.fgand, m.fgxor, m.bgand, m.bgxor);
                    ASSERT_EQ(a, b) << "cap " << std::hex << cap << std::dec << " bpp " << bpp << " pixels " << pixels
                                    << " masks " << k;
                }
        for (int pixels : {3, 4, 40, 77}) {
            std::vector<FbBits> src(size_t(80 * 2));
            fillRandom(src.data(), src.size(), rng, false);
            std::vector<FbStip> a(8), b;
            fillRandom(a.data(), a.size(), rng, false);
            b = a;
            fbBltPlaneGeneral(src.data(), 80, 32, 32, a.data(), 4, 5, pixels * 32, 2, 0, FB_ALLONES, FB_ALLONES, 0,
                              0x400u);
            fbBltPlane(src.data(), 80, 32, 32, b.data(), 4, 5, pixels * 32, 2, 0, FB_ALLONES, FB_ALLONES, 0, 0x400u);
            ASSERT_EQ(a, b) << "cap " << std::hex << cap << std::dec << " plane run of " << pixels;
        }
    }
}

}  // namespace
