// The kernel table, the "MaxCPUFeature" cap and the installation of the fastest
// kernel forms the effective feature mask allows.
#include <cstring>

#include "media/tight_kernel_variants.h"

tightSquishFunc tightSquish1 = tightSquish1c;
tightSquishFunc tightSquish2 = tightSquish2c;
tightSquishFunc tightSquish4 = tightSquish4c;
tightUndeltaFunc tightUndelta[5] = {nullptr, tightUndelta1, tightUndelta2, tightUndelta3, tightUndelta4};
pixel2rgbFunc pixel2rgbfmt[6] = {pixel2rgbRGB,  pixel2rgbBGR,  pixel2rgbRGBX,
                                 pixel2rgbBGRX, pixel2rgbXRGB, pixel2rgbXBGR};
pixel2rgbFunc pixel2rgbdeltafmt[6] = {pixel2rgbdeltaRGB,  pixel2rgbdeltaBGR,  pixel2rgbdeltaRGBX,
                                      pixel2rgbdeltaBGRX, pixel2rgbdeltaXRGB, pixel2rgbdeltaXBGR};
pixel2YCoCgFunc pixel2yCoCg = pixel2yCoCgC;
pixel2YCoCgFunc pixel2yCoCgDelta = pixel2yCoCgDeltaC;
pixel2YCoCgFunc pixel2yCoCgL = pixel2yCoCgLC;
YCoCg2pixelFunc yCoCg2pixel = yCoCg2pixelC;
YCoCg2pixelFunc yCoCgDelta2pixel = yCoCgDelta2pixelC;
YCoCg2pixelFunc yCoCgL2pixel = yCoCgL2pixelC;
tightrgb2pixel32Func trgb2pixel32 = tightrgb2pixel32c;
bitOrderInvertFunc BitOrderInvertAndCopy = BitOrderInvertAndCopy64;

uint8_t tight_clamp[1024];
alignas(16) uint8_t tight_lowshuffle[4][16];
alignas(16) uint8_t tight_highshuffle[4][16];

// No row keeps CPU_HALFAVX, CPU_HALF512, CPU_GFNI or anything above CPU_AVX512VBMI, so
// any cap found here also switches off the GFNI kernel and lifts the half-width rules.
const featureType featureList[14] = {
    {"sse2", 0x0},       {"none", 0x0},       {"ssse3", 0x1},       {"sse4.1", 0x3},
    {"sse4.2", 0x7},     {"sse4", 0x7},       {"avx", 0xF},         {"avx1", 0xF},
    {"avx2", 0x1F},      {"avx512f", 0x3F},   {"avx512bw", 0x7F},   {"avx512vl", 0xFF},
    {"avx512vbmi", 0x1FF}, {"avx512", 0x1FF},
};

uint32_t lookupFeature(const char* name) {
    if (name != nullptr)
        for (const featureType& f : featureList)
            if (std::strcmp(f.name, name) == 0) return f.mask;
    return 0xFFFFFFFFu;
}

uint32_t kpzCpuSupport(const char* max, uint32_t (*probe)()) {
    uint32_t cap = 0xFFFFFFFFu;
    if (max != nullptr && max[0] != '\0') cap = lookupFeature(max);
    if (cap == 0) return 0;  // "sse2" or "none": the processor is not asked
    return cap & probe();
}

void tightResetKernels() {
    tightSquish1 = tightSquish1c;
    tightSquish2 = tightSquish2c;
    tightSquish4 = tightSquish4c;
    tightUndelta[0] = nullptr;
    tightUndelta[1] = tightUndelta1;
    tightUndelta[2] = tightUndelta2;
    tightUndelta[3] = tightUndelta3;
    tightUndelta[4] = tightUndelta4;
    const pixel2rgbFunc plain[6] = {pixel2rgbRGB,  pixel2rgbBGR,  pixel2rgbRGBX,
                                    pixel2rgbBGRX, pixel2rgbXRGB, pixel2rgbXBGR};
    const pixel2rgbFunc delta[6] = {pixel2rgbdeltaRGB,  pixel2rgbdeltaBGR,  pixel2rgbdeltaRGBX,
                                    pixel2rgbdeltaBGRX, pixel2rgbdeltaXRGB, pixel2rgbdeltaXBGR};
    for (int i = 0; i < 6; ++i) {
        pixel2rgbfmt[i] = plain[i];
        pixel2rgbdeltafmt[i] = delta[i];
    }
    pixel2yCoCg = pixel2yCoCgC;
    pixel2yCoCgDelta = pixel2yCoCgDeltaC;
    pixel2yCoCgL = pixel2yCoCgLC;
    yCoCg2pixel = yCoCg2pixelC;
    yCoCgDelta2pixel = yCoCgDelta2pixelC;
    yCoCgL2pixel = yCoCgL2pixelC;
    trgb2pixel32 = tightrgb2pixel32c;
    BitOrderInvertAndCopy = BitOrderInvertAndCopy64;
}

namespace {
void fillTables() {
    for (int i = 0; i < 1024; ++i) tight_clamp[i] = i < 256 ? uint8_t(i) : i < 512 ? 255 : 0;
    for (int c = 0; c < 4; ++c) {
        std::memset(tight_lowshuffle[c], 0xFF, 16);
        std::memset(tight_highshuffle[c], 0xFF, 16);
        for (int p = 0; p < 4; ++p) {
            tight_lowshuffle[c][2 * p] = uint8_t(c + 4 * p);
            tight_highshuffle[c][8 + 2 * p] = uint8_t(c + 4 * p);
        }
    }
}
}  // namespace

void tightInit(uint32_t cpu) {
    kpzCPU = cpu;
    fillTables();

    // SSE2 is always there; this level is installed anew at every call, so these
    // pointers follow a lowered cap.
    tightSquish1 = tightSquish1sse;
    tightSquish2 = tightSquish2sse;
    tightSquish4 = tightSquish4sse;
    pixel2yCoCg = pixel2yCoCgSSE2;
    pixel2yCoCgDelta = pixel2yCoCgDeltaSSE2;
    yCoCg2pixel = yCoCg2pixelSSE2;
    yCoCgDelta2pixel = yCoCgDelta2pixelSSE2;
    yCoCgL2pixel = yCoCgL2pixelSSE2;
    tightUndelta[1] = tightUndelta1SSE2;
    tightUndelta[2] = tightUndelta2SSE2;
    tightUndelta[3] = tightUndelta3SSE2;
    tightUndelta[4] = tightUndelta4SSE2;
    BitOrderInvertAndCopy = BitOrderInvertAndCopySSE2;

    if (cpu & CPU_SSSE3) {
        tightUndelta[1] = tightUndelta1SSSE3;
        tightUndelta[2] = tightUndelta2SSSE3;
        tightUndelta[3] = tightUndelta3SSSE3;
        pixel2yCoCgL = pixel2yCoCgLSSSE3;
        pixel2rgbfmt[tightRGBX] = pixel2rgbRGBX_ssse3;
        pixel2rgbfmt[tightBGRX] = pixel2rgbBGRX_ssse3;
        pixel2rgbdeltafmt[tightRGBX] = pixel2rgbdeltaRGBX_ssse3;
        pixel2rgbdeltafmt[tightBGRX] = pixel2rgbdeltaBGRX_ssse3;
        trgb2pixel32 = tightrgb2pixel32ssse3;
    }
    if (cpu & CPU_SSE41) {
        pixel2yCoCg = pixel2yCoCgSSE4;
        pixel2yCoCgDelta = pixel2yCoCgDeltaSSE4;
        yCoCgDelta2pixel = yCoCgDelta2pixelSSE4;
    }
    if (cpu & CPU_AVX) {
        pixel2yCoCg = pixel2yCoCgAVX1;
        pixel2yCoCgDelta = pixel2yCoCgDeltaAVX1;
        yCoCg2pixel = yCoCg2pixelAVX1;
        yCoCgDelta2pixel = yCoCgDelta2pixelAVX1;
        pixel2yCoCgL = pixel2yCoCgLAVX1;
        yCoCgL2pixel = yCoCgL2pixelAVX1;
    }
    if (cpu & CPU_AVX2) {
        tightUndelta[1] = tightUndelta1AVX2;
        tightUndelta[2] = tightUndelta2AVX2;
        tightUndelta[3] = tightUndelta3AVX2;
        tightUndelta[4] = tightUndelta4AVX2;
        tightSquish1 = tightSquish1avx;
        tightSquish2 = tightSquish2avx;
        // On processors that split 256-bit operations in two halves the 128-bit
        // encoders and YCoCg-L decoder stay faster.
        if (!(cpu & CPU_HALFAVX)) {
            pixel2yCoCg = pixel2yCoCgAVX2;
            pixel2yCoCgDelta = pixel2yCoCgDeltaAVX2;
            yCoCgL2pixel = yCoCgL2pixelAVX2;
            pixel2yCoCgL = pixel2yCoCgLAVX2;
        }
        yCoCgDelta2pixel = yCoCgDelta2pixelAVX2;
        BitOrderInvertAndCopy = BitOrderInvertAndCopyAVX2;
    }
    constexpr uint32_t kAvx512 = CPU_AVX512F | CPU_AVX512BW | CPU_AVX512VL;
    // Where 512-bit operations run in two halves the 512-bit delta decoder runs behind
    // the 256-bit one: its cross-lane permutes cost more than two 256-bit ones.
    if ((cpu & kAvx512) == kAvx512 && !(cpu & CPU_HALF512)) yCoCgDelta2pixel = yCoCgDelta2pixelAVX512;
    // The byte-permute forms, wherever the processor has them: their single-byte sums
    // (undelta 1 and the delta decoder's planes) on 512-bit vectors need about half
    // the operations of the 256-bit ones and of the 512-bit decoder above, so they are
    // the faster also where 512-bit operations run in two halves; undelta of wider
    // pixels stays on 256-bit vectors.
    if ((cpu & kTightVbmi) == kTightVbmi) {
        tightUndelta[1] = tightUndelta1VBMI;
        tightUndelta[2] = tightUndelta2VBMI;
        tightUndelta[3] = tightUndelta3VBMI;
        tightUndelta[4] = tightUndelta4VBMI;
        yCoCgDelta2pixel = yCoCgDelta2pixelVBMI;
    }
    if (cpu & CPU_GFNI) BitOrderInvertAndCopy = BitOrderInvertAndCopyGFNI;
}
