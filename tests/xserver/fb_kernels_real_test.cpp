// The drawing comparisons with Xvfb under a feature cap of the drawing kernels.  When
// QOR_TEST_DRAW_CAP is set (a number, as the "MaxCPUFeature" caps give it: 0x3
// "sse4.1", 0xF "avx", 0x1F "avx2"), the whole program draws with kpzCPU = cap AND
// the processor's features; ctest runs the comparison tables once under each cap
// (without the variable kpzCPU stays 0, the "none" cap, as before any configuration
// is loaded).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "foundation/cpu_support.h"

namespace {

bool capGiven(uint32_t* cap) {
    const char* v = getenv("QOR_TEST_DRAW_CAP");
    if (!v || !*v) return false;
    *cap = uint32_t(strtoul(v, nullptr, 0));
    return true;
}

class DrawCapEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        uint32_t cap = 0;
        if (!capGiven(&cap)) return;
        kpzCPU = cap & cpuSupport();
        std::printf("drawing with feature cap 0x%x: kpzCPU 0x%x\n", cap, kpzCPU);
    }
};

[[maybe_unused]] ::testing::Environment* const kDrawCap = ::testing::AddGlobalTestEnvironment(new DrawCapEnvironment);

TEST(DrawCap, TheFeatureMaskIsTheCapOfThisRun) {
    uint32_t cap = 0;
    if (!capGiven(&cap)) {
        EXPECT_EQ(kpzCPU, 0u);
        return;
    }
    EXPECT_EQ(kpzCPU, cap & cpuSupport());
    EXPECT_EQ(kpzCPU & ~cap, 0u);
}

}  // namespace
