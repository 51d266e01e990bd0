// Processor feature probe: one 32-bit mask of instruction-set extensions (CPUID and
// XGETBV, asked again at every call) and the text that describes the processor.
// SSE2 is taken for granted on x86-64.
#pragma once

#include <cstdint>

#include "foundation/bstring.h"

#define CPU_SSSE3 0x1u
#define CPU_SSE41 0x2u
#define CPU_SSE42 0x4u
#define CPU_AVX 0x8u
#define CPU_AVX2 0x10u
#define CPU_AVX512F 0x20u
#define CPU_AVX512BW 0x40u
#define CPU_AVX512VL 0x80u
#define CPU_AVX512VBMI 0x100u
#define CPU_HALFAVX 0x100000u
#define CPU_GFNI 0x200000u
#define CPU_AES 0x80000000u

// The feature mask of this processor; 0 without SSSE3.
uint32_t cpuSupport();

// Appends the processor description ("GenuineIntel <brand> with sse2 ssse3 ...").
// A null string is tolerated.
void kpzAppendCpuType(bstring b);
