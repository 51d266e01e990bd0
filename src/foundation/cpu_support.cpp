// Processor feature probe over CPUID / XGETBV, and the processor description.

#include "foundation/cpu_support.h"

#include <cpuid.h>
#include <sched.h>

#include <cstring>

namespace {

CpuidRegs nativeCpuid(void*, uint32_t leaf, uint32_t subleaf) {
    CpuidRegs r{};
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
    return r;
}

uint64_t nativeXgetbv(void*, uint32_t xcr) {
    uint32_t lo = 0, hi = 0;
    // Encoded by hand so that no -mxsave is needed for this file.
    __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(lo), "=d"(hi) : "c"(xcr));
    return (static_cast<uint64_t>(hi) << 32) | lo;
}

const CpuRegisterSource kNative{nativeCpuid, nativeXgetbv, nullptr};

// Leaf 1, ECX.
constexpr uint32_t kSsse3 = 1u << 9;
constexpr uint32_t kSse41 = 1u << 19;
constexpr uint32_t kSse42 = 1u << 20;
constexpr uint32_t kAes = 1u << 25;
constexpr uint32_t kOsxsave = 1u << 27;
constexpr uint32_t kAvx = 1u << 28;
// Leaf 7 subleaf 0, EBX.
constexpr uint32_t kAvx2 = 1u << 5;
constexpr uint32_t kAvx512f = 1u << 16;
constexpr uint32_t kAvx512bw = 1u << 30;
constexpr uint32_t kAvx512vl = 1u << 31;
// Leaf 7 subleaf 0, ECX.
constexpr uint32_t kAvx512vbmi = 1u << 1;
constexpr uint32_t kGfni = 1u << 8;
// XCR0: SSE and AVX state; opmask, upper ZMM0-15 and ZMM16-31 state.
constexpr uint64_t kXcr0Ymm = 0x6;
constexpr uint64_t kXcr0Zmm = 0xe0;
// Leaf 0x8000001A EAX bit 2: the floating-point data path is 256 bits wide; bit 3: it is
// 512 bits wide.  Either one means 256-bit operations run at full width.
constexpr uint32_t kFp256 = 1u << 2;
constexpr uint32_t kFp512 = 1u << 3;

bool isAmd(const CpuidRegs& leaf0) {
    char vendor[12];
    std::memcpy(vendor, &leaf0.ebx, 4);
    std::memcpy(vendor + 4, &leaf0.edx, 4);
    std::memcpy(vendor + 8, &leaf0.ecx, 4);
    return std::memcmp(vendor, "AuthenticAMD", 12) == 0;
}

}  // namespace

uint32_t kpzCPU;

const CpuRegisterSource& cpuNativeRegisterSource() { return kNative; }

uint32_t cpuSupportFrom(const CpuRegisterSource& src) {
    const CpuidRegs leaf0 = src.cpuid(src.ctx, 0, 0);
    const uint32_t maxLeaf = leaf0.eax;
    if (maxLeaf == 0) return 0;

    const CpuidRegs leaf1 = src.cpuid(src.ctx, 1, 0);
    if (!(leaf1.ecx & kSsse3)) return 0;
    uint32_t mask = CPU_SSSE3;
    if (leaf1.ecx & kSse41) mask |= CPU_SSE41;
    if (leaf1.ecx & kSse42) mask |= CPU_SSE42;
    if (leaf1.ecx & kAes) mask |= CPU_AES;

    // XGETBV faults without OSXSAVE, so it is asked only once that bit is seen.
    if (!(leaf1.ecx & kOsxsave)) return mask;
    const uint64_t xcr0 = src.xgetbv(src.ctx, 0);
    if ((xcr0 & kXcr0Ymm) != kXcr0Ymm || !(leaf1.ecx & kAvx)) return mask;
    mask |= CPU_AVX;

    // halfavx: an AMD processor that splits 256-bit operations in two halves, i.e. one
    // whose leaf 0x8000001A reports neither a 256-bit nor a 512-bit data path (or that has
    // no such leaf).
    // The data path's width as leaf 0x8000001A reports it: 0 where it is not asked (not
    // AMD) or not there.
    uint32_t amdPath = 0;
    const bool amd = isAmd(leaf0);
    if (amd) {
        const uint32_t maxExt = src.cpuid(src.ctx, 0x80000000u, 0).eax;
        if (maxExt >= 0x8000001Au) amdPath = src.cpuid(src.ctx, 0x8000001Au, 0).eax;
        if (!(amdPath & (kFp256 | kFp512))) mask |= CPU_HALFAVX;
    }

    if (maxLeaf < 7) return mask;
    const CpuidRegs leaf7 = src.cpuid(src.ctx, 7, 0);
    if (leaf7.ecx & kGfni) mask |= CPU_GFNI;
    if (!(leaf7.ebx & kAvx2)) return mask;
    mask |= CPU_AVX2;

    if (!(leaf7.ebx & kAvx512f) || (xcr0 & kXcr0Zmm) != kXcr0Zmm) return mask;
    mask |= CPU_AVX512F;
    if (leaf7.ebx & kAvx512bw) mask |= CPU_AVX512BW;
    if (leaf7.ebx & kAvx512vl) mask |= CPU_AVX512VL;
    if (leaf7.ecx & kAvx512vbmi) mask |= CPU_AVX512VBMI;
    // half512: an AMD processor whose data path is narrower than 512 bits runs each
    // 512-bit operation as two 256-bit ones.
    if (amd && !(amdPath & kFp512)) mask |= CPU_HALF512;
    return mask;
}

// The processor does not change under a running process, and CPUID is slow where a
// hypervisor answers it (tens of microseconds a leaf): it is asked once.
uint32_t cpuSupport() {
    static const uint32_t mask = cpuSupportFrom(kNative);
    return mask;
}

void kpzAppendCpuTypeFrom(bstring b, const CpuRegisterSource& src) {
    if (!b) return;
    const CpuidRegs leaf0 = src.cpuid(src.ctx, 0, 0);
    if (leaf0.eax == 0) {
        bcatcstr(b, "linux-x86_64");
        bcatcstr(b, " unknown");
        return;
    }
    const int start = blength(b);
    char vendor[12];
    std::memcpy(vendor, &leaf0.ebx, 4);
    std::memcpy(vendor + 4, &leaf0.edx, 4);
    std::memcpy(vendor + 8, &leaf0.ecx, 4);
    bcatblk(b, vendor, 12);

    const uint32_t maxExt = src.cpuid(src.ctx, 0x80000000u, 0).eax;
    if (maxExt > 0x80000003u) {
        char brand[48];
        for (uint32_t i = 0; i < 3; ++i) {
            const CpuidRegs r = src.cpuid(src.ctx, 0x80000002u + i, 0);
            std::memcpy(brand + 16 * i, &r.eax, 4);
            std::memcpy(brand + 16 * i + 4, &r.ebx, 4);
            std::memcpy(brand + 16 * i + 8, &r.ecx, 4);
            std::memcpy(brand + 16 * i + 12, &r.edx, 4);
        }
        bconchar(b, ' ');
        bcatblk(b, brand, 48);
    } else {
        bcatcstr(b, " unknown");
    }
    // The brand string is padded with zero bytes; only what was appended here is trimmed.
    int len = blength(b);
    while (len > start && b->data[len - 1] == 0) --len;
    btrunc(b, len);

    const uint32_t mask = cpuSupportFrom(src);
    if (mask == 0) return;
    bcatcstr(b, " with sse2");
    static const struct {
        uint32_t bit;
        const char* word;
    } kWords[] = {
        {CPU_SSSE3, " ssse3"},       {CPU_SSE41, " sse4.1"},      {CPU_SSE42, " sse4.2"},
        {CPU_AVX, " avx"},           {CPU_AVX2, " avx2"},         {CPU_HALFAVX, " halfavx"},
        {CPU_AVX512F, " avx512_f"},  {CPU_AVX512BW, "_bw"},       {CPU_AVX512VL, "_vl"},
        {CPU_AVX512VBMI, "_vbmi"},   {CPU_GFNI, " gfni"},         {CPU_AES, " aes"},
    };
    for (const auto& w : kWords)
        if (mask & w.bit) bcatcstr(b, w.word);
}

void kpzAppendCpuType(bstring b) { kpzAppendCpuTypeFrom(b, kNative); }

int cpuUsableCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}
