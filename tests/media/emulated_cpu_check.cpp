// Part of the kernel program that ctest runs under qemu-x86_64 -cpu MODEL only: the
// emulated processor must have what QOR_CPU_HAS names and lack what QOR_CPU_LACKS
// names (one feature word each: "ssse3", "sse4.1", "avx", "avx2", "avx512vbmi"), or
// the run would not show what it is meant to.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "foundation/cpu_support.h"

namespace {

uint32_t featureBit(const char* word) {
    static const struct {
        const char* word;
        uint32_t bit;
    } kWords[] = {{"ssse3", CPU_SSSE3}, {"sse4.1", CPU_SSE41},   {"avx", CPU_AVX},
                  {"avx2", CPU_AVX2},   {"avx512vbmi", CPU_AVX512VBMI}};
    for (const auto& w : kWords)
        if (std::strcmp(w.word, word) == 0) return w.bit;
    return 0;
}

TEST(EmulatedCpu, HasAndLacksWhatTheRunIsFor) {
    const char* has = std::getenv("QOR_CPU_HAS");
    const char* lacks = std::getenv("QOR_CPU_LACKS");
    ASSERT_TRUE(has && lacks) << "set QOR_CPU_HAS and QOR_CPU_LACKS";
    ASSERT_NE(featureBit(has), 0u) << has;
    ASSERT_NE(featureBit(lacks), 0u) << lacks;
    const uint32_t mask = cpuSupport();
    EXPECT_NE(mask & featureBit(has), 0u) << "mask 0x" << std::hex << mask;
    EXPECT_EQ(mask & featureBit(lacks), 0u) << "mask 0x" << std::hex << mask;
}

}  // namespace
