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
    for (const auto& form : fbSolid32Forms) {
        if (!kpzFormRuns(form.needs, cpuSupport())) {
            std::printf("%s skipped: this processor lacks its instruction set\n", form.name);
            continue;
        }
        for (int start = 0; start < 32; start++)
            for (int pixels = 1; pixels <= 80; pixels++) {
                const int height = 1 + (start + pixels) % 3, stride = start + pixels;
                GuardedWords mem(size_t(stride) * size_t(height));
                ASSERT_NE(mem.words(), nullptr);
                for (int rule = 0; rule < 3; rule++) {
                    const FbBits and_ = rule == 0 ? 0 : rule == 1 ? FB_ALLONES : FbBits(rng());
                    const FbBits xor_ = FbBits(rng());
                    std::vector<FbBits> want(size_t(stride) * size_t(height));
                    for (auto& w : want) w = FbBits(rng());
                    std::copy(want.begin(), want.end(), mem.words());
                    for (int y = 0; y < height; y++)
                        for (int i = start; i < start + pixels; i++) {
                            FbBits& d = want[size_t(y * stride + i)];
                            d = (d & and_) ^ xor_;
                        }
                    form.fn(mem.words(), stride, start * 32, pixels * 32, height, and_, xor_);
                    ASSERT_TRUE(std::equal(want.begin(), want.end(), mem.words()))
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

}  // namespace
