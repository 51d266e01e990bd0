/*
 * Checks the processor probe's feature mask and text description, first against scripted CPUID
 * answers and then against the machine the test runs on. A table row is turned into a fake
 * processor, whose two callbacks find it again through a context pointer and answer from its map,
 * so the mask and the description are read from the same registers. The later tests compare the
 * real probe with the flags in /proc/cpuinfo and with CPUID executed directly. A register source
 * holds the address of its fake, so the fake has to outlive it.
 */
#include <gtest/gtest.h>

#include <cpuid.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "foundation/cpu_support.h"

namespace {

// A processor described by a table of CPUID answers (unlisted leaves answer zeros)
// and an XCR0 value.
struct FakeCpu {
    // Keyed by leaf and subleaf together, matched exactly. makeCpu fills in subleaf 0 alone, so a
    // query for another subleaf reads zeros.
    std::map<std::pair<uint32_t, uint32_t>, CpuidRegs> leaves;
    uint64_t xcr0 = 0;
    // Counted here because a fake cannot fault: the count is how a test sees that the probe would
    // have executed XGETBV.
    int xgetbvCalls = 0;

    // Static, so it has no object of its own; the processor to answer for arrives as ctx, the
    // `this` that source() stored.
    static CpuidRegs cpuid(void* ctx, uint32_t leaf, uint32_t sub) {
        auto* self = static_cast<FakeCpu*>(ctx);
        auto it = self->leaves.find({leaf, sub});
        return it == self->leaves.end() ? CpuidRegs{} : it->second;
    }
    static uint64_t xgetbv(void* ctx, uint32_t xcr) {
        auto* self = static_cast<FakeCpu*>(ctx);
        ++self->xgetbvCalls;
        // Only register 0 is modelled. A read of another one yields 0, but it has already been
        // counted.
        return xcr == 0 ? self->xcr0 : 0;
    }
    // The result points at this object. After copying a FakeCpu, take a new source from the copy,
    // or the answers still come from the first one.
    CpuRegisterSource source() { return {cpuid, xgetbv, this}; }
};

// Loads four characters the way a register holds them: on little-endian x86 "Genu" becomes
// 0x756E6547, first character in the low byte. Four bytes must be readable at s.
uint32_t word(const char* s) {
    uint32_t v;
    std::memcpy(&v, s, 4);
    return v;
}

// Filled by position in the rows, so the order of the fields matters: two swapped uint32_t values
// would still compile and describe another processor.
struct CpuModel {
    const char* vendor;      // 12 characters
    // Highest basic leaf, the EAX of leaf 0. The row with 6 still stores AVX2 and GFNI bits in
    // leaf 7, and its mask 0x8000000F shows that they must be ignored.
    uint32_t maxLeaf;
    uint32_t leaf1Ecx;
    uint32_t leaf7Ebx, leaf7Ecx;
    uint64_t xcr0;
    uint32_t maxExt;         // 0 for no extended leaves
    uint32_t leaf8000001AEax;
    const char* brand;       // up to 48 characters
};

// Stores every leaf whatever maxLeaf and maxExt say. That is deliberate for the limit rows: a
// probe that read a leaf above the reported maximum would find real bits there and fail the
// comparison.
FakeCpu makeCpu(const CpuModel& s) {
    FakeCpu c;
    // The registers are listed as EAX, EBX, ECX, EDX, but the vendor text runs through EBX, EDX,
    // ECX. "AuthenticAMD" is therefore stored as "Auth", "cAMD", "enti", which is why offset 8
    // comes before offset 4.
    c.leaves[{0, 0}] = {s.maxLeaf, word(s.vendor), word(s.vendor + 8), word(s.vendor + 4)};
    c.leaves[{1, 0}] = {0, 0, s.leaf1Ecx, 0};
    c.leaves[{7, 0}] = {0, s.leaf7Ebx, s.leaf7Ecx, 0};
    c.leaves[{0x80000000u, 0}] = {s.maxExt, 0, 0, 0};
    c.leaves[{0x8000001Au, 0}] = {s.leaf8000001AEax, 0, 0, 0};
    // Zero-filled, so a shorter brand ends in NULs that must not reach the description. A brand of
    // exactly 48 characters leaves no terminator at all, which the last row covers.
    char brand[48] = {};
    std::memcpy(brand, s.brand, std::min<size_t>(48, std::strlen(s.brand)));
    for (uint32_t i = 0; i < 3; ++i) {
        CpuidRegs r;
        // Relies on CpuidRegs being four consecutive 32-bit words, EAX first. With i = 2 this puts
        // characters 32 to 47 into leaf 0x80000004.
        std::memcpy(&r, brand + 16 * i, 16);
        c.leaves[{0x80000002u + i, 0}] = r;
    }
    c.xcr0 = s.xcr0;
    return c;
}

// Runs the description on a string that already holds the prefix, so a caller can see whether the
// text is appended or replaces what was there. The copy goes by blength, so a stray NUL from the
// brand would show up as a difference.
std::string describe(FakeCpu& c, const char* prefix = "") {
    bstring b = bfromcstr(prefix);
    CpuRegisterSource src = c.source();
    kpzAppendCpuTypeFrom(b, src);
    std::string out(bdata(b), blength(b));
    bdestroy(b);
    return out;
}

// Leaf 1 ECX bits.
constexpr uint32_t SSSE3 = 1u << 9, SSE41 = 1u << 19, SSE42 = 1u << 20, AES = 1u << 25, OSXSAVE = 1u << 27,
                   AVX = 1u << 28;
// OSXSAVE belongs here although it is no instruction set: without it the probe may not ask for
// XCR0, and the AVX family drops out. Rows clear single bits from this value.
constexpr uint32_t L1_ALL = SSSE3 | SSE41 | SSE42 | AES | OSXSAVE | AVX;
// Leaf 7 bits.
constexpr uint32_t AVX2 = 1u << 5, AVX512F = 1u << 16, AVX512BW = 1u << 30, AVX512VL = 1u << 31;
// These two are ECX bits, while the ones above are EBX bits, so they go into leaf7Ecx.
constexpr uint32_t VBMI = 1u << 1, GFNI = 1u << 8;

const char* kIntelBrand = "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz";
const char* kAmdBrand = "AMD Ryzen 7 1700 Eight-Core Processor";
const char* kZen5Brand = "AMD Ryzen 7 9700X 8-Core Processor";
// Leaf 0x8000001A EAX: bit 0 a 128-bit data path, bit 1 unaligned moves are fast, bit 2 a
// 256-bit data path, bit 3 a 512-bit data path.
constexpr uint32_t FP128 = 1u << 0, MOVU = 1u << 1, FP256 = 1u << 2, FP512 = 1u << 3;

struct Row {
    const char* name;
    CpuModel cpu;
    // Example: 0x8070007F is AES (0x80000000), half512 (0x400000), GFNI (0x200000) and halfavx
    // (0x100000), plus 0x7F for SSSE3, SSE4.1, SSE4.2, AVX, AVX2, AVX512F and AVX512BW.
    uint32_t mask;
    // Null when the row checks the mask alone. half512 has no word of its own in the text, so only
    // the mask can show it.
    const char* description;
};

// gtest prints a parameter by its name, not its bytes (which hold pointers).
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

// Many rows differ from a neighbour in one input, which shows what that input decides. In XCR0,
// 0x7 admits AVX, 0x3 lacks the YMM bit and 0x5 the SSE bit; AVX-512 needs 0xe0 on top, so 0x67 is
// not enough. A missing SSSE3 clears the whole mask, even AES, whereas lost AVX state leaves the
// SSE and AES bits standing.
const Row kRows[] = {
    {"intel_avx2",
     {"GenuineIntel", 0x16, L1_ALL, AVX2, 0, 0x7, 0x80000008u, 0, kIntelBrand},
     0x8000001F,
     "GenuineIntel Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz with sse2 ssse3 sse4.1 sse4.2 avx avx2 aes"},
    {"amd_half_width",
     {"AuthenticAMD", 0xd, L1_ALL, AVX2, 0, 0x7, 0x8000001Fu, 0, kAmdBrand},
     0x8010001F,
     "AuthenticAMD AMD Ryzen 7 1700 Eight-Core Processor with sse2 ssse3 sse4.1 sse4.2 avx avx2 halfavx aes"},
    {"amd_full_width",
     {"AuthenticAMD", 0xd, L1_ALL, AVX2, 0, 0x7, 0x8000001Fu, 0x4, kAmdBrand},
     0x8000001F,
     "AuthenticAMD AMD Ryzen 7 1700 Eight-Core Processor with sse2 ssse3 sse4.1 sse4.2 avx avx2 aes"},
    // halfavx only where neither a 256-bit nor a 512-bit data path is reported.
    {"amd_512_bit_path_alone",
     {"AuthenticAMD", 0xd, L1_ALL, AVX2, 0, 0x7, 0x8000001Fu, FP512, kAmdBrand},
     0x8000001F,
     "AuthenticAMD AMD Ryzen 7 1700 Eight-Core Processor with sse2 ssse3 sse4.1 sse4.2 avx avx2 aes"},
    {"amd_256_and_512_bit_paths",
     {"AuthenticAMD", 0xd, L1_ALL, AVX2, 0, 0x7, 0x8000001Fu, FP256 | FP512, kAmdBrand},
     0x8000001F, nullptr},
    {"amd_128_bit_path_alone",
     {"AuthenticAMD", 0xd, L1_ALL, AVX2, 0, 0x7, 0x8000001Fu, FP128, kAmdBrand},
     0x8010001F,
     "AuthenticAMD AMD Ryzen 7 1700 Eight-Core Processor with sse2 ssse3 sse4.1 sse4.2 avx avx2 halfavx aes"},
    {"amd_neither_256_nor_512_bit_path",
     {"AuthenticAMD", 0xd, L1_ALL, AVX2, 0, 0x7, 0x8000001Fu, FP128 | MOVU, kAmdBrand},
     0x8010001F, nullptr},
    {"amd_zen5",
     {"AuthenticAMD", 0x10, L1_ALL, AVX2 | AVX512F | AVX512BW | AVX512VL, VBMI | GFNI, 0x2e7, 0x80000028u,
      FP128 | MOVU | FP512, kZen5Brand},
     0x802001FF,
     "AuthenticAMD AMD Ryzen 7 9700X 8-Core Processor with sse2 ssse3 sse4.1 sse4.2 avx avx2 "
     "avx512_f_bw_vl_vbmi gfni aes"},
    // AVX-512 on a 256-bit data path: 256-bit operations at full width, 512-bit ones in
    // two halves.
    {"amd_avx512_on_256_bit_path",
     {"AuthenticAMD", 0x10, L1_ALL, AVX2 | AVX512F | AVX512BW | AVX512VL, VBMI | GFNI, 0xe7, 0x80000028u,
      FP128 | MOVU | FP256, kAmdBrand},
     0x806001FF,
     "AuthenticAMD AMD Ryzen 7 1700 Eight-Core Processor with sse2 ssse3 sse4.1 sse4.2 avx avx2 "
     "avx512_f_bw_vl_vbmi gfni aes"},
    // half512 goes with AVX-512 only, and the OS's ZMM state with it.
    {"amd_256_bit_path_without_avx512",
     {"AuthenticAMD", 0x10, L1_ALL, AVX2, GFNI, 0xe7, 0x80000028u, FP128 | MOVU | FP256, kAmdBrand},
     0x8020001F, nullptr},
    {"amd_avx512_without_zmm_state",
     {"AuthenticAMD", 0x10, L1_ALL, AVX2 | AVX512F | AVX512BW | AVX512VL, 0, 0x7, 0x80000028u, FP128 | FP256,
      kAmdBrand},
     0x8000001F, nullptr},
    {"amd_without_leaf_8000001a",
     {"AuthenticAMD", 0xd, L1_ALL, AVX2, 0, 0x7, 0x80000019u, 0x4, kAmdBrand},
     0x8010001F, nullptr},
    {"intel_ignores_leaf_8000001a",
     {"GenuineIntel", 0xd, L1_ALL, AVX2, 0, 0x7, 0x80000008u, 0, kIntelBrand},
     0x8000001F, nullptr},
    {"os_without_ymm_state",
     {"GenuineIntel", 0x16, L1_ALL, AVX2 | AVX512F, GFNI, 0x3, 0x80000008u, 0, kIntelBrand},
     0x80000007,
     "GenuineIntel Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz with sse2 ssse3 sse4.1 sse4.2 aes"},
    {"os_with_only_avx_bit_of_xcr0",
     {"GenuineIntel", 0x16, L1_ALL, AVX2, 0, 0x5, 0x80000008u, 0, kIntelBrand},
     0x80000007, nullptr},
    {"no_osxsave",
     {"GenuineIntel", 0x16, L1_ALL & ~OSXSAVE, AVX2, 0, 0x7, 0x80000008u, 0, kIntelBrand},
     0x80000007, nullptr},
    {"no_avx",
     {"GenuineIntel", 0x16, L1_ALL & ~AVX, AVX2, GFNI, 0x7, 0x80000008u, 0, kIntelBrand},
     0x80000007, nullptr},
    {"no_ssse3",
     {"GenuineIntel", 0x16, L1_ALL & ~SSSE3, AVX2, 0, 0x7, 0x80000008u, 0, kIntelBrand},
     0, "GenuineIntel Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz"},
    {"no_basic_leaf",
     {"GenuineIntel", 0, L1_ALL, AVX2, 0, 0x7, 0x80000008u, 0, kIntelBrand},
     0, "linux-x86_64 unknown"},
    {"ssse3_only",
     {"GenuineIntel", 0x16, SSSE3, 0, 0, 0, 0x80000008u, 0, kIntelBrand},
     0x1, "GenuineIntel Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz with sse2 ssse3"},
    {"basic_leaf_below_7",
     {"GenuineIntel", 6, L1_ALL, AVX2, GFNI, 0x7, 0x80000008u, 0, kIntelBrand},
     0x8000000F, nullptr},
    {"gfni_without_avx2",
     {"GenuineIntel", 0x16, L1_ALL, 0, GFNI, 0x7, 0x80000008u, 0, kIntelBrand},
     0x8020000F,
     "GenuineIntel Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz with sse2 ssse3 sse4.1 sse4.2 avx gfni aes"},
    {"avx512_all_words",
     {"GenuineIntel", 0x1b, L1_ALL, AVX2 | AVX512F | AVX512BW | AVX512VL, VBMI | GFNI, 0xe7, 0x80000008u, 0,
      kIntelBrand},
     0x802001FF,
     "GenuineIntel Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz with sse2 ssse3 sse4.1 sse4.2 avx avx2 "
     "avx512_f_bw_vl_vbmi gfni aes"},
    {"avx512_f_and_vl_only",
     {"GenuineIntel", 0x1b, L1_ALL, AVX2 | AVX512F | AVX512VL, 0, 0xe7, 0x80000008u, 0, kIntelBrand},
     0x800000BF,
     "GenuineIntel Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz with sse2 ssse3 sse4.1 sse4.2 avx avx2 avx512_f_vl aes"},
    {"avx512_without_zmm_state",
     {"GenuineIntel", 0x1b, L1_ALL, AVX2 | AVX512F | AVX512BW | AVX512VL, VBMI, 0x67, 0x80000008u, 0, kIntelBrand},
     0x8000001F, nullptr},
    {"avx512_bits_without_f",
     {"GenuineIntel", 0x1b, L1_ALL, AVX2 | AVX512BW | AVX512VL, VBMI, 0xe7, 0x80000008u, 0, kIntelBrand},
     0x8000001F, nullptr},
    {"avx512_on_amd_with_half_width",
     {"AuthenticAMD", 0x10, L1_ALL, AVX2 | AVX512F | AVX512BW, GFNI, 0xe7, 0x80000019u, 0, kAmdBrand},
     0x8070007F,
     "AuthenticAMD AMD Ryzen 7 1700 Eight-Core Processor with sse2 ssse3 sse4.1 sse4.2 avx avx2 halfavx "
     "avx512_f_bw gfni aes"},
    {"no_brand_leaves",
     {"GenuineIntel", 0x16, SSSE3 | AES, 0, 0, 0, 0x80000003u, 0, ""},
     0x80000001, "GenuineIntel unknown with sse2 ssse3 aes"},
    {"brand_filling_all_48_bytes",
     {"GenuineIntel", 0x16, SSSE3, 0, 0, 0, 0x80000004u, 0, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuv"},
     0x1, "GenuineIntel ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuv with sse2 ssse3"},
};

class CpuTable : public ::testing::TestWithParam<Row> {};

// The mask is streamed in hex on failure, since gtest prints the two integers in decimal and the
// bits would be hard to read from that.
TEST_P(CpuTable, MaskAndDescription) {
    const Row& row = GetParam();
    FakeCpu cpu = makeCpu(row.cpu);
    EXPECT_EQ(cpuSupportFrom(cpu.source()), row.mask) << std::hex << cpuSupportFrom(cpu.source());
    if (row.description) { EXPECT_EQ(describe(cpu), row.description); }
}

// gtest builds the test names from the row names, so these must be unique and made of letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Rows, CpuTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

TEST(CpuSupport, XgetbvIsNotAskedWithoutOsxsave) {
    // XGETBV raises an invalid-opcode fault when the OS has not enabled XSAVE.
    FakeCpu cpu = makeCpu({"GenuineIntel", 0x16, L1_ALL & ~OSXSAVE, AVX2, 0, 0x7, 0x80000008u, 0, kIntelBrand});
    // The result does not matter here, only the counter. Both entry points run on the same fake,
    // so a read by either of them makes the count nonzero.
    cpuSupportFrom(cpu.source());
    describe(cpu);
    EXPECT_EQ(cpu.xgetbvCalls, 0);
}

TEST(CpuSupport, DescriptionAppendsAndToleratesNull) {
    FakeCpu cpu = makeCpu({"GenuineIntel", 0x16, SSSE3, 0, 0, 0, 0x80000008u, 0, "Brand"});
    EXPECT_EQ(describe(cpu, "cpu="), "cpu=GenuineIntel Brand with sse2 ssse3");
    // A null string must be a no-op for the scripted source and for the real processor. There is
    // nothing to compare: returning normally is the whole check.
    kpzAppendCpuTypeFrom(nullptr, cpu.source());
    kpzAppendCpuType(nullptr);
}

// The first "flags" and the identity lines of /proc/cpuinfo.
struct CpuInfo {
    std::set<std::string> flags;
    std::string vendor, model;
};

// Reads the first processor's block only, as the file repeats it for each logical processor. If
// the file cannot be opened, the loop never runs and the empty flags make the caller skip its
// test.
CpuInfo readCpuInfo() {
    CpuInfo info;
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    // Text after the first colon without surrounding blanks: "flags\t\t: fpu sse2" gives "fpu
    // sse2". A line without a colon is returned whole, because npos + 1 wraps to 0.
    auto value = [](const std::string& l) {
        std::string v = l.substr(l.find(':') + 1);
        size_t a = v.find_first_not_of(" \t");
        size_t e = v.find_last_not_of(" \t");
        return a == std::string::npos ? std::string() : v.substr(a, e - a + 1);
    };
    while (std::getline(in, line)) {
        // The prefix must stand at the very start, so a line such as "vmx flags" is not taken for
        // the feature list.
        if (line.rfind("flags", 0) == 0 && info.flags.empty()) {
            std::istringstream words(value(line));
            std::string w;
            while (words >> w) info.flags.insert(w);
        } else if (line.rfind("vendor_id", 0) == 0 && info.vendor.empty()) {
            info.vendor = value(line);
        } else if (line.rfind("model name", 0) == 0 && info.model.empty()) {
            info.model = value(line);
        }
        // A blank line ends a processor's block; it stops the reading only once flags have been
        // seen.
        if (line.empty() && !info.flags.empty()) break;
    }
    return info;
}

TEST(CpuSupport, AgreesWithProcCpuinfo) {
    const CpuInfo info = readCpuInfo();
    if (info.flags.empty()) GTEST_SKIP() << "no flags in /proc/cpuinfo";
    auto has = [&](const char* f) { return info.flags.count(f) != 0; };
    const uint32_t mask = cpuSupport();
    // A second call has to give the same answer as the first.
    EXPECT_EQ(cpuSupport(), mask);
    // Same rule as the no_ssse3 row: without SSSE3 no bit at all is reported, so the checks
    // further down would not hold.
    if (!has("ssse3")) {
        EXPECT_EQ(mask, 0u);
        return;
    }
    // The kernel hides avx, avx2 and avx512* when it does not save their state.
    const bool avx = has("avx");
    // The conditions are chained as in the table: AVX2 counts only with AVX, and AVX-512 only with
    // AVX2. GFNI depends on AVX alone, matching the gfni_without_avx2 row.
    const bool avx2 = avx && has("avx2");
    const bool avx512 = avx2 && has("avx512f");
    const struct {
        uint32_t bit;
        bool expected;
    } checks[] = {
        {CPU_SSSE3, true},
        {CPU_SSE41, has("sse4_1")},
        {CPU_SSE42, has("sse4_2")},
        {CPU_AES, has("aes")},
        {CPU_AVX, avx},
        {CPU_AVX2, avx2},
        {CPU_GFNI, avx && has("gfni")},
        {CPU_AVX512F, avx512},
        {CPU_AVX512BW, avx512 && has("avx512bw")},
        {CPU_AVX512VL, avx512 && has("avx512vl")},
        {CPU_AVX512VBMI, avx512 && has("avx512vbmi")},
    };
    for (const auto& c : checks) EXPECT_EQ((mask & c.bit) != 0, c.expected) << "bit 0x" << std::hex << c.bit;
    // The flags do not tell the width of the data path, so these two bits can only be checked for
    // absence where the feature they qualify is missing.
    if (!avx) { EXPECT_EQ(mask & CPU_HALFAVX, 0u); }
    if (!avx512) { EXPECT_EQ(mask & CPU_HALF512, 0u); }
    // No bit outside the known set may appear. 0x1FF covers the nine low bits from SSSE3 to
    // AVX512VBMI; a newly added feature bit has to be added here too.
    EXPECT_EQ(mask & ~(0x1FFu | CPU_HALFAVX | CPU_HALF512 | CPU_GFNI | CPU_AES), 0u);
}

// Vendor and brand string of this processor, asked of CPUID directly (leaf 0 and
// leaves 0x80000002-4) rather than through the probe's register source.  The kernel's
// "model name" is not a substitute: under some hypervisors it differs from the brand.
struct CpuIdentity {
    std::string vendor, brand;
    bool hasBrand = false;
};

// An empty vendor means that CPUID gave no usable leaf 0. A maximum leaf of 0 counts as that as
// well, like the no_basic_leaf row.
CpuIdentity readCpuIdentity() {
    CpuIdentity id;
    unsigned a, b, c, d;
    if (!__get_cpuid(0, &a, &b, &c, &d) || a == 0) return id;
    char vendor[12];
    // The text runs through EBX, EDX, ECX, so d is copied before c.
    std::memcpy(vendor, &b, 4);
    std::memcpy(vendor + 4, &d, 4);
    std::memcpy(vendor + 8, &c, 4);
    id.vendor.assign(vendor, 12);
    // All three brand leaves must exist. Otherwise hasBrand stays false and the test expects
    // "unknown" in the brand's place.
    if (__get_cpuid_max(0x80000000u, nullptr) < 0x80000004u) return id;
    char brand[48];
    for (unsigned i = 0; i < 3; ++i) {
        __get_cpuid(0x80000002u + i, &a, &b, &c, &d);
        const unsigned regs[4] = {a, b, c, d};
        std::memcpy(brand + 16 * i, regs, 16);
    }
    // Takes all 48 bytes by count, since a full-length brand has no terminator, and then drops the
    // trailing NULs. Blanks stay, so the description has to keep them as well.
    id.brand.assign(brand, 48);
    while (!id.brand.empty() && id.brand.back() == '\0') id.brand.pop_back();
    id.hasBrand = true;
    return id;
}

TEST(CpuSupport, DescriptionOfThisMachine) {
    const CpuIdentity id = readCpuIdentity();
    ASSERT_FALSE(id.vendor.empty()) << "CPUID leaf 0 reports no leaves";
    bstring b = bfromcstr("");
    kpzAppendCpuType(b);
    const std::string d(bdata(b), blength(b));
    bdestroy(b);
    const std::string head = id.vendor + " " + (id.hasBrand ? id.brand : std::string("unknown"));
    EXPECT_EQ(d.substr(0, head.size()), head) << d;
    if (cpuSupport() != 0) {
        // A nonzero mask implies SSSE3, so these 16 characters must follow the identity directly;
        // further features may come after them.
        EXPECT_EQ(d.substr(head.size(), 16), " with sse2 ssse3") << d;
    } else {
        // With an empty mask the text must end at the brand, without a dangling " with".
        EXPECT_EQ(d.size(), head.size()) << d;
    }
}

}  // namespace
