// The kernel table: what tightInit installs for a given feature mask, the cap of
// "MaxCPUFeature" over an injected processor mask, the tables it fills, and the
// selection from this processor's real mask.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/cpu_support.h"
#include "media/tight_harness.h"

namespace {

// Names of the functions the table can hold, and the features each needs.
struct Known {
    // Keyed by function address, so a pointer found in the kernel table can be turned back into a
    // readable name. If two forms had the same address, the one added later would replace the
    // earlier.
    std::map<const void*, std::string> name;
    std::map<const void*, uint32_t> needs;
    // Taking the array by reference lets the compiler deduce K, so a form added to a table is
    // picked up here without a count to maintain.
    template <class Fn, size_t K>
    void add(const tightKernelForm<Fn> (&forms)[K]) {
        for (const auto& f : forms) {
            name[reinterpret_cast<const void*>(f.fn)] = f.name;
            needs[reinterpret_cast<const void*>(f.fn)] = f.needs;
        }
    }
    template <class Fn>
    std::string of(Fn fn) const {
        auto it = name.find(reinterpret_cast<const void*>(fn));
        // A pointer outside the form tables yields "unknown" and a null one "null". Neither is an
        // expected name, so the comparison fails with readable text instead of a crash.
        return it == name.end() ? (fn ? "unknown" : "null") : it->second;
    }
};

// Built at the first call and kept for the rest of the run, so the returned reference stays valid.
// A new family of kernels has to be added to this list, otherwise its functions are reported as
// "unknown".
const Known& known() {
    static const Known k = [] {
        Known k;
        k.add(tightSquish1Forms);
        k.add(tightSquish2Forms);
        k.add(tightSquish4Forms);
        k.add(tightUndelta1Forms);
        k.add(tightUndelta2Forms);
        k.add(tightUndelta3Forms);
        k.add(tightUndelta4Forms);
        k.add(pixel2rgbRGBXForms);
        k.add(pixel2rgbBGRXForms);
        k.add(pixel2rgbdeltaRGBXForms);
        k.add(pixel2rgbdeltaBGRXForms);
        k.add(trgb2pixel32Forms);
        k.add(pixel2yCoCgForms);
        k.add(pixel2yCoCgDeltaForms);
        k.add(pixel2yCoCgLForms);
        k.add(yCoCg2pixelForms);
        k.add(yCoCgDelta2pixelForms);
        k.add(yCoCgL2pixelForms);
        k.add(bitOrderInvertForms);
        return k;
    }();
    return k;
}

// The table roles that change with the mask, in a fixed order.
std::vector<std::string> installed() {
    // The order here is a contract: the enum below and the two base lists use the same 19
    // positions. The index of tightUndelta is the number of lanes, and entries 2 and 3 of the RGB
    // tables are the RGBX and BGRX layouts.
    const Known& k = known();
    return {k.of(tightSquish1),          k.of(tightSquish2),          k.of(tightSquish4),
            k.of(tightUndelta[1]),       k.of(tightUndelta[2]),       k.of(tightUndelta[3]),
            k.of(tightUndelta[4]),       k.of(pixel2rgbfmt[2]),       k.of(pixel2rgbfmt[3]),
            k.of(pixel2rgbdeltafmt[2]),  k.of(pixel2rgbdeltafmt[3]),  k.of(trgb2pixel32),
            k.of(pixel2yCoCg),           k.of(pixel2yCoCgDelta),      k.of(pixel2yCoCgL),
            k.of(yCoCg2pixel),           k.of(yCoCgDelta2pixel),      k.of(yCoCgL2pixel),
            k.of(BitOrderInvertAndCopy)};
}

// The entries without any accelerated form stay at their plain kernels.
void expectPlainEntriesUntouched() {
    // Slot 0 exists so that the lane count can be the index directly. No kernel has zero lanes, so
    // the slot stays null and must not be called.
    EXPECT_EQ(tightUndelta[0], nullptr);
    const pixel2rgbFunc plain[] = {pixel2rgbRGB, pixel2rgbBGR, pixel2rgbXRGB, pixel2rgbXBGR};
    const pixel2rgbFunc delta[] = {pixel2rgbdeltaRGB, pixel2rgbdeltaBGR, pixel2rgbdeltaXRGB, pixel2rgbdeltaXBGR};
    // The layouts that installed() does not report. Together with 2 and 3 they cover all six
    // entries of both RGB tables.
    const int idx[] = {0, 1, 4, 5};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(pixel2rgbfmt[idx[i]], plain[i]) << idx[i];
        EXPECT_EQ(pixel2rgbdeltafmt[idx[i]], delta[i]) << idx[i];
    }
}

// The kernel pointers are global, and tightInit does not lower all of them. Resetting before a
// test gives it a known start, and resetting afterwards keeps its choices from reaching later
// tests in the same process.
class TightSelect : public ::testing::Test {
protected:
    void SetUp() override { tightResetKernels(); }
    void TearDown() override { tightResetKernels(); }
};

// what appears in the failure message, mask goes to tightInit, and want is compared position by
// position with installed().
struct SelectCase {
    const char* what;
    uint32_t mask;
    std::vector<std::string> want;
};

// The lowest level tightInit installs, used even for mask 0. Roles without an SSE2 form keep their
// plain kernels here: the four RGBX and BGRX converters, the RGB to 32-bit converter and the
// YCoCg-L encoder.
const std::vector<std::string> kSse2 = {
    "tightSquish1sse",   "tightSquish2sse",      "tightSquish4sse",     "tightUndelta1SSE2",
    "tightUndelta2SSE2", "tightUndelta3SSE2",    "tightUndelta4SSE2",   "pixel2rgbRGBX",
    "pixel2rgbBGRX",     "pixel2rgbdeltaRGBX",   "pixel2rgbdeltaBGRX",  "tightrgb2pixel32c",
    "pixel2yCoCgSSE2",   "pixel2yCoCgDeltaSSE2", "pixel2yCoCgLC",       "yCoCg2pixelSSE2",
    "yCoCgDelta2pixelSSE2", "yCoCgL2pixelSSE2",  "BitOrderInvertAndCopySSE2"};

// Written out in full because many roles change at this level. The four-lane undelta, the squish
// kernels, the decoders and the bit inverter remain at SSE2. The levels above are expressed as
// edits to this list.
const std::vector<std::string> kSsse3 = {
    "tightSquish1sse",      "tightSquish2sse",       "tightSquish4sse",          "tightUndelta1SSSE3",
    "tightUndelta2SSSE3",   "tightUndelta3SSSE3",    "tightUndelta4SSE2",        "pixel2rgbRGBX_ssse3",
    "pixel2rgbBGRX_ssse3",  "pixel2rgbdeltaRGBX_ssse3", "pixel2rgbdeltaBGRX_ssse3", "tightrgb2pixel32ssse3",
    "pixel2yCoCgSSE2",      "pixel2yCoCgDeltaSSE2",  "pixel2yCoCgLSSSE3",        "yCoCg2pixelSSE2",
    "yCoCgDelta2pixelSSE2", "yCoCgL2pixelSSE2",      "BitOrderInvertAndCopySSE2"};

// Replaces entries (by position) of a base list.
std::vector<std::string> with(std::vector<std::string> base, std::initializer_list<std::pair<int, const char*>> edits) {
    // base is a copy, so the list it came from stays usable for other levels. Positions come from
    // the enum; if one occurs twice, the later edit wins.
    for (auto [i, n] : edits) base[size_t(i)] = n;
    return base;
}

// Positions in the result of installed(). Adding or moving a role means changing installed(), this
// enum and both base lists together, or the edits will replace the wrong names.
enum { SQ1, SQ2, SQ4, UD1, UD2, UD3, UD4, RGBX, BGRX, DRGBX, DBGRX, TRGB, YC, YCD, YCL, DYC, DYCD, DYCL, BITS };

// These lists are built one from another at start-up. Within one source file that runs from top to
// bottom, so a list must stand below the one it is based on.
const std::vector<std::string> kSse4 = with(kSsse3, {{YC, "pixel2yCoCgSSE4"}, {YCD, "pixel2yCoCgDeltaSSE4"},
                                                     {DYCD, "yCoCgDelta2pixelSSE4"}});
const std::vector<std::string> kAvx = with(kSse4, {{YC, "pixel2yCoCgAVX1"}, {YCD, "pixel2yCoCgDeltaAVX1"},
                                                   {YCL, "pixel2yCoCgLAVX1"}, {DYC, "yCoCg2pixelAVX1"},
                                                   {DYCD, "yCoCgDelta2pixelAVX1"}, {DYCL, "yCoCgL2pixelAVX1"}});
// AVX2 on a processor that splits 256-bit operations: the encoders and the YCoCg-L
// decoder stay at AVX.
const std::vector<std::string> kAvx2Half = with(kAvx, {{SQ1, "tightSquish1avx"}, {SQ2, "tightSquish2avx"},
                                                       {UD1, "tightUndelta1AVX2"}, {UD2, "tightUndelta2AVX2"},
                                                       {UD3, "tightUndelta3AVX2"}, {UD4, "tightUndelta4AVX2"},
                                                       {DYCD, "yCoCgDelta2pixelAVX2"},
                                                       {BITS, "BitOrderInvertAndCopyAVX2"}});
// Starts from the split-width list and adds the four roles that such a processor keeps at AVX. The
// difference between the two lists is thus exactly what the halfavx bit changes.
const std::vector<std::string> kAvx2 = with(kAvx2Half, {{YC, "pixel2yCoCgAVX2"}, {YCD, "pixel2yCoCgDeltaAVX2"},
                                                        {YCL, "pixel2yCoCgLAVX2"}, {DYCL, "yCoCgL2pixelAVX2"}});
// AVX-512 F, BW and VL: the YCoCg delta decoder goes to 512 bits.
const std::vector<std::string> kAvx512 = with(kAvx2, {{DYCD, "yCoCgDelta2pixelAVX512"}});
// With VBMI as well: undelta and the delta decoder go to the byte-permute forms,
// whether or not 512-bit operations run in two halves.
const std::vector<std::string> kVbmi = with(kAvx512, {{UD1, "tightUndelta1VBMI"}, {UD2, "tightUndelta2VBMI"},
                                                      {UD3, "tightUndelta3VBMI"}, {UD4, "tightUndelta4VBMI"},
                                                      {DYCD, "yCoCgDelta2pixelVBMI"}});

TEST_F(TightSelect, InstallsTheFastestFormEachMaskAllows) {
    // The low bits build up by level: 0x1 ssse3, 0x2 sse4.1, 0x4 sse4.2, 0x8 avx, 0x10 avx2, then
    // 0x20, 0x40, 0x80 and 0x100 for avx-512 f, bw, vl and vbmi. Separate flags are 0x100000
    // halfavx, 0x200000 gfni, 0x400000 half512 and 0x80000000 aes. So 0x6001FF means half512 and
    // gfni on top of every level. A missing bw or vl keeps the whole table at AVX2, even when vbmi
    // is set.
    const SelectCase cases[] = {
        {"no features", 0x0, kSse2},
        {"ssse3", 0x1, kSsse3},
        {"sse4.1 and sse4.2", 0x7, kSse4},
        {"avx", 0xF, kAvx},
        {"aes changes nothing", 0x8000000F, kAvx},
        {"avx2", 0x1F, kAvx2},
        {"avx2 with halfavx", 0x10001F, kAvx2Half},
        {"avx-512 and gfni", 0x2001FF, with(kVbmi, {{BITS, "BitOrderInvertAndCopyGFNI"}})},
        {"avx-512 without bw or vl", 0x3F, kAvx2},
        {"avx-512 without vl", 0x7F, kAvx2},
        {"avx-512 f, bw, vl", 0xFF, kAvx512},
        {"avx-512 f, bw, vl and vbmi", 0x1FF, kVbmi},
        {"vbmi without bw or vl", 0x13F, kAvx2},
        // 512-bit operations in two halves: the byte-permute decoder all the same, and
        // without VBMI the delta decoder stays at 256 bits.
        {"avx-512 with half512", 0x4001FF, kVbmi},
        {"avx-512, half512 and gfni", 0x6001FF, with(kVbmi, {{BITS, "BitOrderInvertAndCopyGFNI"}})},
        {"avx-512 with half512, without vbmi", 0x4000FF, kAvx2},
        {"half512 without avx-512 changes nothing", 0x40001F, kAvx2},
        {"gfni without avx2", 0x20000F, with(kAvx, {{BITS, "BitOrderInvertAndCopyGFNI"}})},
        {"halfavx without avx2 changes nothing", 0x10000F, kAvx},
    };
    for (const SelectCase& c : cases) {
        // Needed between rows: several rows have a lower mask than the one before, and without the
        // reset some pointers would keep the faster form from the earlier row.
        tightResetKernels();
        tightInit(c.mask);
        // The mask is stored as given, including bits that do not influence the choice, such as
        // aes.
        EXPECT_EQ(kpzCPU, c.mask) << c.what;
        EXPECT_EQ(installed(), c.want) << c.what;
        expectPlainEntriesUntouched();
    }
}

TEST_F(TightSelect, ALowerMaskResetsTheSse2LevelButNeverLowersTheOthers) {
    // The first call puts every role at its AVX2 level. The second has mask 0 and rewrites just
    // the roles that have an SSE2 form, so the RGB converters keep SSSE3 and the YCoCg-L encoder
    // keeps AVX2. A caller that wants a genuinely lower level must call tightResetKernels first.
    tightInit(0x1F);
    tightInit(0);
    // Pointers without an SSE2 form keep what the first call installed.
    EXPECT_EQ(installed(), with(kSse2, {{RGBX, "pixel2rgbRGBX_ssse3"}, {BGRX, "pixel2rgbBGRX_ssse3"},
                                        {DRGBX, "pixel2rgbdeltaRGBX_ssse3"}, {DBGRX, "pixel2rgbdeltaBGRX_ssse3"},
                                        {TRGB, "tightrgb2pixel32ssse3"}, {YCL, "pixel2yCoCgLAVX2"}}));
    EXPECT_EQ(kpzCPU, 0u);
    // The reset goes below what tightInit(0) gives: tightSquish1 becomes the plain C kernel here,
    // whereas mask 0 installs the SSE form.
    tightResetKernels();
    EXPECT_EQ(known().of(pixel2yCoCgL), "pixel2yCoCgLC");
    EXPECT_EQ(known().of(tightSquish1), "tightSquish1c");
    EXPECT_EQ(known().of(BitOrderInvertAndCopy), "BitOrderInvertAndCopy64");
    EXPECT_EQ(tightUndelta[4], tightUndelta4);
}

TEST_F(TightSelect, FillsTheClampAndShuffleTables) {
    tightInit(0);
    // Entries 0 to 255 map to themselves, 256 to 511 to 255 and 512 to 1023 to 0. The upper half
    // suits negative values taken modulo 1024: -1 becomes index 1023 and gives 0.
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(tight_clamp[i], i < 256 ? i : i < 512 ? 255 : 0) << i;
    for (int c = 0; c < 4; ++c) {
        // Picks byte c of four 4-byte pixels and widens each to 16 bits. For c = 1 the indices are
        // 1, 5, 9 and 13, with 0xFF between them, which a byte shuffle turns into zero.
        const uint8_t low[16] = {uint8_t(c), 0xFF, uint8_t(c + 4), 0xFF, uint8_t(c + 8), 0xFF, uint8_t(c + 12), 0xFF,
                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        // The high table is the low one with its 8-byte halves exchanged. Results of the two
        // shuffles therefore occupy different halves of a register and can be combined into eight
        // values.
        EXPECT_EQ(0, std::memcmp(tight_lowshuffle[c], low, 16)) << c;
        EXPECT_EQ(0, std::memcmp(tight_highshuffle[c], low + 8, 8)) << c;
        EXPECT_EQ(0, std::memcmp(tight_highshuffle[c] + 8, low, 8)) << c;
    }
}

// ---- The cap over an injected processor mask ----------------------------------------

uint32_t gProbeMask;
// Counts calls so the test can tell whether the processor was asked at all. Both globals must be
// set before each use, since fakeProbe takes no arguments.
int gProbeCalls;
uint32_t fakeProbe() {
    ++gProbeCalls;
    return gProbeMask;
}

TEST(TightCap, FeatureListRowsInOrder) {
    // Each level's mask contains the bits of the levels before it, so a single AND is enough to
    // cap. Several words share a mask: sse2 and none are 0, sse4 equals sse4.2, and avx512 equals
    // avx512vbmi.
    const std::pair<const char*, uint32_t> rows[14] = {
        {"sse2", 0x0},     {"none", 0x0},     {"ssse3", 0x1},     {"sse4.1", 0x3},      {"sse4.2", 0x7},
        {"sse4", 0x7},     {"avx", 0xF},      {"avx1", 0xF},      {"avx2", 0x1F},       {"avx512f", 0x3F},
        {"avx512bw", 0x7F}, {"avx512vl", 0xFF}, {"avx512vbmi", 0x1FF}, {"avx512", 0x1FF}};
    for (int i = 0; i < 14; ++i) {
        EXPECT_STREQ(featureList[i].name, rows[i].first) << i;
        EXPECT_EQ(featureList[i].mask, rows[i].second) << i;
        EXPECT_EQ(lookupFeature(rows[i].first), rows[i].second) << rows[i].first;
    }
    // The match is exact, with no change of case, no trimming and no prefixes. The not-found value
    // has all bits set, so using it as a cap removes nothing.
    for (const char* w : {"AVX2", "Avx", "avx3", "sse2 ", "", "sse"}) EXPECT_EQ(lookupFeature(w), 0xFFFFFFFFu) << w;
}

TEST(TightCap, CapsTheInjectedProcessorMask) {
    // The expected results are the probe mask ANDed with the looked-up mask. For instance
    // 0x8010001F & 0x1F = 0x1F drops halfavx and aes, and 0x802001FF & 0x1FF = 0x1FF drops gfni
    // and aes. Extra flags survive only when there is no effective cap.
    const uint32_t intelAvx2 = 0x8000001F;                 // ssse3 .. avx2, aes
    const uint32_t avx512Gfni = 0x802001FF;                // avx-512 with vbmi, gfni, aes
    const uint32_t amdHalf = 0x8010001F;                   // avx2 at half width
    const struct {
        const char* max;
        uint32_t probe, want;
        // False for caps whose mask is 0: the answer is 0 whatever the processor offers, so the
        // probe must not be called.
        bool asks;
    } cases[] = {
        {nullptr, intelAvx2, intelAvx2, true},            // key absent: no cap
        {"", intelAvx2, intelAvx2, true},                 // empty: no cap
        {"AVX2", avx512Gfni, avx512Gfni, true},           // case matters: not found, no cap
        {"pentium", amdHalf, amdHalf, true},              // unknown word: no cap
        {"none", intelAvx2, 0, false},                    // the processor is not asked
        {"sse2", avx512Gfni, 0, false},
        {"ssse3", intelAvx2, 0x1, true},
        {"sse4", intelAvx2, 0x7, true},
        {"avx", intelAvx2, 0xF, true},                    // no avx2, no aes
        {"avx2", amdHalf, 0x1F, true},                    // the cap lifts halfavx
        {"avx512", avx512Gfni, 0x1FF, true},              // and switches gfni off
        {"avx512f", avx512Gfni, 0x3F, true},
        {"avx512", 0x806001FF, 0x1FF, true},              // and lifts half512
        {"avx512", intelAvx2, 0x1F, true},                // a cap never adds features
    };
    for (const auto& c : cases) {
        gProbeMask = c.probe;
        // Cleared per row, so the count below belongs to this call alone.
        gProbeCalls = 0;
        EXPECT_EQ(kpzCpuSupport(c.max, fakeProbe), c.want) << (c.max ? c.max : "(absent)");
        EXPECT_EQ(gProbeCalls, c.asks ? 1 : 0) << (c.max ? c.max : "(absent)");
    }
}

TEST_F(TightSelect, CappedMasksInstallTheExpectedLevel) {
    // One rich processor mask is used for all four caps, so the differences below come from the
    // cap word. The resets in between are needed because the caps go up and down.
    gProbeMask = 0x802001FF;  // avx-512 with gfni
    tightInit(kpzCpuSupport("avx", fakeProbe));
    EXPECT_EQ(installed(), kAvx);
    tightResetKernels();
    tightInit(kpzCpuSupport("avx512", fakeProbe));
    EXPECT_EQ(installed(), kVbmi);  // no gfni
    tightResetKernels();
    // With no cap the gfni bit survives, and the bit inverter moves from its AVX2 form to the GFNI
    // one.
    tightInit(kpzCpuSupport(nullptr, fakeProbe));
    EXPECT_EQ(known().of(BitOrderInvertAndCopy), "BitOrderInvertAndCopyGFNI");
    tightResetKernels();
    // "none" gives mask 0, which still installs the SSE2 forms and not the plain kernels.
    tightInit(kpzCpuSupport("none", fakeProbe));
    EXPECT_EQ(installed(), kSse2);
}

// ---- This processor ---------------------------------------------------------------

TEST_F(TightSelect, RealMaskInstallsOnlyFormsThisProcessorRuns) {
    // Without an injected probe the real processor is asked. A null cap removes nothing, so the
    // result must equal cpuSupport().
    const uint32_t mask = kpzCpuSupport(nullptr);
    EXPECT_EQ(mask, cpuSupport());
    tightInit(mask);
    const Known& k = known();
    std::string table;
    for (const std::string& n : installed()) table += " " + n;
    // Printed on success too, so a test log shows which forms this machine actually used.
    std::printf("this processor: mask 0x%08x, table:%s\n", mask, table.c_str());
    // ASSERT_NE leaves just this lambda, so the loop goes on with the other pointers. It also
    // guards the dereference of the iterator in the next statement.
    auto check = [&](const void* fn) {
        auto it = k.needs.find(fn);
        ASSERT_NE(it, k.needs.end());
        EXPECT_TRUE(tighttest::canRun(it->second)) << k.name.at(fn) << " installed, but this processor cannot run it";
    };
    for (const void* fn :
         {(const void*)tightSquish1, (const void*)tightSquish2, (const void*)tightSquish4, (const void*)tightUndelta[1],
          (const void*)tightUndelta[2], (const void*)tightUndelta[3], (const void*)tightUndelta[4],
          (const void*)pixel2rgbfmt[2], (const void*)pixel2rgbfmt[3], (const void*)pixel2rgbdeltafmt[2],
          (const void*)pixel2rgbdeltafmt[3], (const void*)trgb2pixel32, (const void*)pixel2yCoCg,
          (const void*)pixel2yCoCgDelta, (const void*)pixel2yCoCgL, (const void*)yCoCg2pixel,
          (const void*)yCoCgDelta2pixel, (const void*)yCoCgL2pixel, (const void*)BitOrderInvertAndCopy})
        check(fn);

    // And the installed table computes what the plain kernels compute.
    std::mt19937 rng(11);
    // Sized for 1000 pixels of 4 bytes, while the calls use 999. The odd count leaves a remainder
    // after vector steps, and the unused last plane byte stays 0 in both sets unless one kernel
    // writes past its count.
    std::vector<uint8_t> px(1000 * 4), y(1000), co(1000), cg(1000), y2(1000), co2(1000), cg2(1000);
    for (auto& b : px) b = uint8_t(rng());
    for (uint32_t f = 0; f < tightFormatCount; ++f) {
        // Called through the installed pointer, while the next call names the plain function
        // itself. Differing planes would mean that the selected form is not a drop-in replacement.
        pixel2yCoCg(tightFormat(f), px.data(), y.data(), co.data(), cg.data(), 999);
        pixel2yCoCgC(tightFormat(f), px.data(), y2.data(), co2.data(), cg2.data(), 999);
        EXPECT_TRUE(y == y2 && co == co2 && cg == cg2) << "format " << f;
    }
}

}  // namespace
