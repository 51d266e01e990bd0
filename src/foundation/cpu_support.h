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
// Set with CPU_AVX512F where 512-bit operations run in two halves.  Read only by the
// kernel tables; the processor description does not name it.
#define CPU_HALF512 0x400000u
#define CPU_AES 0x80000000u

// The feature mask of this processor; 0 without SSSE3.
uint32_t cpuSupport();

// The processors this process may run on (its affinity mask); 0 when the mask cannot
// be read.
int cpuUsableCount();

// The effective feature mask of the last tightInit (0 before the first).  The tight
// pixel kernels and the drawing kernels read it afresh at every call.
extern uint32_t kpzCPU;

// Appends the processor description ("GenuineIntel <brand> with sse2 ssse3 ...").
// A null string is tolerated.
void kpzAppendCpuType(bstring b);

// The registers one CPUID leaf answers.
struct CpuidRegs {
    uint32_t eax, ebx, ecx, edx;
};

// Where the probe gets its CPUID and XGETBV answers.  The default source asks this
// processor; tests hand in a table so that every processor can be checked anywhere.
// xgetbv is only called after CPUID has reported OSXSAVE.
struct CpuRegisterSource {
    CpuidRegs (*cpuid)(void* ctx, uint32_t leaf, uint32_t subleaf);
    uint64_t (*xgetbv)(void* ctx, uint32_t xcr);
    void* ctx;
};

// The source that asks the processor this code runs on.
const CpuRegisterSource& cpuNativeRegisterSource();

// cpuSupport and kpzAppendCpuType over a given register source.
uint32_t cpuSupportFrom(const CpuRegisterSource& src);
void kpzAppendCpuTypeFrom(bstring b, const CpuRegisterSource& src);
