// One-bit expansion and plane extraction.  fbBltOne turns a one-bit source into
// pixels, choosing per pixel between a foreground and a background rule; fbBltPlane
// reads one plane of a source into a one-bit destination.  At 32 bits per pixel both
// go to vector forms (the builds chosen by kpzCPU above a width threshold, else the
// built-in forms of kpzbltone_sse2.cpp), at 8 bits per pixel the expansion goes to
// its builds when kpzCPU allows one; the other cases take the table-driven forms
// here.
#include <array>
#include <cstring>

#include "xserver/fb/fb.h"
#include "xserver/fb/kpzkernels.h"

namespace {

// Entry i: pixel k (of 32 / pixels bits) all ones when bit k of i is set.
template <int Pixels>
constexpr std::array<FbBits, (1u << Pixels)> stippleTable() {
    // Starts at zero, so pixels whose index bit is clear need no work.
    std::array<FbBits, (1u << Pixels)> t{};
    constexpr int bpp = FB_UNIT / Pixels;
    // A 32-bit pixel is handled apart because shifting a 32-bit word by its full width is
    // undefined. With four pixels a word, pixel is 0xFF and entry 5, with bits 0 and 2 set,
    // becomes 0x00FF00FF.
    constexpr FbBits pixel = bpp == FB_UNIT ? FB_ALLONES : (FbBits(1) << bpp) - 1;
    for (unsigned i = 0; i < t.size(); i++)
        for (int k = 0; k < Pixels; k++)
            if (i & (1u << k)) t[i] |= pixel << (k * bpp);
    return t;
}

// The template argument is pixels per word, so these four serve 32, 16, 8 and 4 bits per pixel in
// that order.
constexpr auto kStipple1 = stippleTable<1>();
constexpr auto kStipple2 = stippleTable<2>();
constexpr auto kStipple4 = stippleTable<4>();
constexpr auto kStipple8 = stippleTable<8>();

// The copy case writes edges whose mask lies on byte boundaries byte by byte, without
// reading the word.
inline void storeEdge(FbBits* d, FbBits value, FbBits edge) {
    // The covered bits run from lo up to but not including hi. For edge 0x00FFFF00 they are 8 and
    // 24, so two bytes are copied from byte offset 1. The edge must be nonzero, as both builtins
    // are undefined for zero, and one unbroken run, since the byte copy writes everything between
    // its ends.
    const int lo = __builtin_ctz(edge), hi = FB_UNIT - __builtin_clz(edge);
    if (!(lo & 7) && !(hi & 7)) {
        memcpy(reinterpret_cast<char*>(d) + lo / 8, reinterpret_cast<const char*>(&value) + lo / 8,
               size_t(hi - lo) / 8);
        return;
    }
    *d = (*d & ~edge) | (value & edge);
}

}  // namespace

const FbBits fbStipple1Bits[2] = {kStipple1[0], kStipple1[1]};
const FbBits fbStipple2Bits[4] = {kStipple2[0], kStipple2[1], kStipple2[2], kStipple2[3]};
const FbBits fbStipple4Bits[16] = {
    kStipple4[0], kStipple4[1], kStipple4[2],  kStipple4[3],  kStipple4[4],  kStipple4[5],  kStipple4[6],  kStipple4[7],
    kStipple4[8], kStipple4[9], kStipple4[10], kStipple4[11], kStipple4[12], kStipple4[13], kStipple4[14], kStipple4[15],
};
// R lists four consecutive entries and R16 sixteen, so the sixteen uses fill all 256 places in
// index order.
const FbBits fbStipple8Bits[256] = {
#define R(i) kStipple8[i], kStipple8[i + 1], kStipple8[i + 2], kStipple8[i + 3]
#define R16(i) R(i), R(i + 4), R(i + 8), R(i + 12)
    R16(0),   R16(16),  R16(32),  R16(48),  R16(64),  R16(80),  R16(96),  R16(112),
    R16(128), R16(144), R16(160), R16(176), R16(192), R16(208), R16(224), R16(240),
#undef R16
#undef R
};

// Each row is lined up so that bit 0 of the loaded source bits belongs to the first pixel position
// of the current destination word. Every word then takes its low bits as a table index, which
// gives a mask of foreground pixels. Here dstX and width count bits, while srcX counts source
// bits, one per pixel.
void fbBltOneGeneral(FbStip* src, FbStride srcStride, int srcX, FbBits* dst, FbStride dstStride, int dstX, int dstBpp,
                     int width, int height, FbBits fgand, FbBits fgxor, FbBits bgand, FbBits bgxor) {
    const FbBits* table;
    switch (dstBpp) {
        case 32: table = fbStipple1Bits; break;
        case 16: table = fbStipple2Bits; break;
        case 8: table = fbStipple4Bits; break;
        case 4: table = fbStipple8Bits; break;
        default: return;  // no table for this pixel size
    }
    if (width <= 0 || height <= 0) return;
    // Taken before src is moved by srcX, so it marks the end of the last full row; fetch uses it
    // as its limit.
    const FbStip* const srcEnd = src + long(height) * srcStride;
    src += srcX >> FB_SHIFT;
    srcX &= FB_MASK;
    dst += dstX >> FB_SHIFT;
    dstX &= FB_MASK;

    // With both and-masks zero the old pixels do not matter, so words can be written without being
    // read.
    const bool copy = !fgand && !bgand;
    // A background and-mask of all ones with a zero xor leaves the destination as it is, so words
    // without foreground pixels can be skipped.
    const bool transparent = !copy && bgand == FB_ALLONES && !bgxor;
    const FbEdgeMasks edges = FbMaskBits(dstX, width);

    const int pixelsPerDst = FB_UNIT / dstBpp;
    const FbBits pixelMask = FbFullMask(pixelsPerDst);
    // How many destination words one load of 32 source bits feeds: 32 at 32 bits per pixel, 8 at 8
    // bits per pixel.
    const int unitsPerSrc = FB_UNIT / pixelsPerDst;
    // The first pixel's place within its word. At 8 bits per pixel, dstX = 16 gives 2; with srcX =
    // 5 the left shift is 3, so source bit 5 lands on index bit 2. The bits below it belong to
    // pixels that the start edge masks off.
    const int dstS = dstX / dstBpp;
    int leftShift, rightShift;
    if (srcX >= dstS) {
        leftShift = srcX - dstS;
        rightShift = FB_UNIT - leftShift;
    } else {
        rightShift = dstS - srcX;
        leftShift = FB_UNIT - rightShift;
    }
    // When the source starts further into its word than the destination, the first load already
    // needs the top of one source word and the bottom of the next, so one word is fetched ahead.
    // Otherwise previous stays 0 and the first word is shifted up.
    const bool preload = srcX > dstS;
    const int nDst = edges.middle + (edges.start ? 1 : 0);
    // The end word needs a fresh load when the words before it used up the loaded bits exactly, or
    // when there are none before it. At 8 bits per pixel that is after 0, 8, 16 and so on.
    const bool endLoad = edges.end && nDst % unitsPerSrc == 0;

    // The rule of one word under the pixel mask m, restricted to the bits of edge.
    auto apply = [&](FbBits* d, FbBits m, FbBits edge) {
        if (copy) {
            const FbBits v = (fgxor & m) | (bgxor & ~m);
            if (edge == FB_ALLONES)
                *d = v;
            else
                storeEdge(d, v, edge);
            return;
        }
        // Returns before the destination is touched. Words with at least one foreground pixel go
        // through the full rule, which keeps the background pixels among them.
        if (transparent && !m) return;
        // Bits outside edge are and-ed with one and xor-ed with zero, so they keep their value.
        const FbBits a = (fgand & m) | (bgand & ~m), x = (fgxor & m) | (bgxor & ~m);
        *d = (*d & (a | ~edge)) ^ (x & edge);
    };

    for (; height > 0; height--, src += srcStride, dst += dstStride) {
        const FbStip* s = src;
        FbStip previous = 0, bits = 0;
        // The next source word; at or past the end of the source it counts as 0.
        auto fetch = [&]() -> FbStip {
            const FbStip w = s < srcEnd ? *s : 0;
            s++;
            return w;
        };
        auto load = [&] {
            const FbStip w = fetch();
            // A zero shift would pair with a right shift of 32, which is undefined, so aligned
            // rows take the word as it is.
            if (!leftShift) {
                bits = w;
            } else {
                // The rest of the previous word goes to the low end and the new word fills in
                // above it; the new word is kept for the next load.
                bits = (previous >> leftShift) | (w << rightShift);
                previous = w;
            }
        };
        if (preload) previous = fetch();
        int units = 0;  // destination words the loaded bits still feed
        // If the row has only an end word, nothing is loaded here, and endLoad does it below.
        if (nDst) {
            load();
            units = unitsPerSrc;
        }
        FbBits* d = dst;
        if (edges.start) {
            apply(d++, table[bits & pixelMask], edges.start);
            bits >>= pixelsPerDst;
            units--;
        }
        for (int n = edges.middle; n > 0; n--) {
            // Reloading waits until a word needs bits, so a row that ends on a load boundary
            // fetches nothing more.
            if (!units) {
                load();
                units = unitsPerSrc;
            }
            apply(d++, table[bits & pixelMask], FB_ALLONES);
            bits >>= pixelsPerDst;
            units--;
        }
        if (edges.end) {
            if (endLoad) load();
            apply(d, table[bits & pixelMask], edges.end);
        }
    }
}

// Sorts by the same two tests as copy and transparent in fbBltOneGeneral. The opaque test comes
// first, since it covers rules that never depend on the destination.
void kpzBltOne32SSE2(FbStip* src, FbStride srcStride, int srcX, FbBits* dst, FbStride dstStride, int dstX, int width,
                     int height, FbBits fgand, FbBits fgxor, FbBits bgand, FbBits bgxor) {
    if (!fgand && !bgand)
        kpzBltOne32Opaque(src, srcStride, srcX, dst, dstStride, dstX, width, height, fgand, fgxor, bgand, bgxor);
    else if (bgand == FB_ALLONES && !bgxor)
        kpzBltOne32Transparent(src, srcStride, srcX, dst, dstStride, dstX, width, height, fgand, fgxor, bgand, bgxor);
    else
        kpzBltOne32General(src, srcStride, srcX, dst, dstStride, dstX, width, height, fgand, fgxor, bgand, bgxor);
}

KpzBltOneProc kpzBltOne32Choice(int width) {
    // The width is in bits, so this means more than four 32-bit pixels. The tests run from the
    // newest feature to the oldest, because a processor may have several of these bits set.
    if (width > 4 * FB_UNIT) {
        const uint32_t cpu = kpzCPU;
        if (cpu & CPU_AVX2) return kpzBltOne32AVX2;
        if (cpu & CPU_AVX) return kpzBltOne32AVX1;
        if (cpu & CPU_SSE41) return kpzBltOne32SSE4;
    }
    return kpzBltOne32SSE2;
}

// There is no 8-bit AVX2 build: an AVX2 processor, which has the AVX bit too, runs
// the AVX build.
KpzBltOneProc kpzBltOne8Build() {
    const uint32_t cpu = kpzCPU;
    if (cpu & CPU_AVX) return kpzBltOne8AVX1;
    if (cpu & CPU_SSE41) return kpzBltOne8SSE4;
    // No build fits; kpzBltOne8 turns this into false and fbBltOne takes the table-driven form.
    return nullptr;
}

KpzBltPlaneProc kpzBltPlane32Choice(int width) {
    // Up to 96 bits, three pixels a row, there is no vector form and the caller falls back to the
    // pixel loop.
    if (width <= 3 * FB_UNIT) return nullptr;
    return (kpzCPU & CPU_AVX2) ? kpzBltPlane32AVX2 : kpzBltPlane32SSE2;
}

void kpzBltOne32(FbStip* src, FbStride srcStride, int srcX, FbBits* dst, FbStride dstStride, int dstX, int width,
                 int height, FbBits fgand, FbBits fgxor, FbBits bgand, FbBits bgxor) {
    kpzBltOne32Choice(width)(src, srcStride, srcX, dst, dstStride, dstX, width, height, fgand, fgxor, bgand, bgxor);
}

// False means that nothing has been drawn and the caller must do the whole transfer itself.
bool kpzBltOne8(FbStip* src, FbStride srcStride, int srcX, FbBits* dst, FbStride dstStride, int dstX, int width,
                int height, FbBits fgand, FbBits fgxor, FbBits bgand, FbBits bgxor) {
    const KpzBltOneProc build = kpzBltOne8Build();
    if (!build) return false;
    build(src, srcStride, srcX, dst, dstStride, dstX, width, height, fgand, fgxor, bgand, bgxor);
    return true;
}

// Has the same contract as kpzBltOne8, except that the width decides whether a form exists.
bool kpzBltPlane32(FbBits* src, FbStride srcStride, int srcX, FbStip* dst, FbStride dstStride, int dstX, int width,
                   int height, FbStip fgand, FbStip fgxor, FbStip bgand, FbStip bgxor, FbBits planeMask) {
    const KpzBltPlaneProc form = kpzBltPlane32Choice(width);
    if (!form) return false;
    form(src, srcStride, srcX, dst, dstStride, dstX, width, height, fgand, fgxor, bgand, bgxor, planeMask);
    return true;
}

void fbBltOne(FbStip* src, FbStride srcStride, int srcX, FbBits* dst, FbStride dstStride, int dstX, int dstBpp,
              int width, int height, FbBits fgand, FbBits fgxor, FbBits bgand, FbBits bgxor) {
    if (dstBpp == 32) {
        kpzBltOne32(src, srcStride, srcX, dst, dstStride, dstX, width, height, fgand, fgxor, bgand, bgxor);
        return;
    }
    // The call draws as part of the condition, so the general form below must run only when it
    // returns false.
    if (dstBpp == 8 && kpzBltOne8(src, srcStride, srcX, dst, dstStride, dstX, width, height, fgand, fgxor, bgand, bgxor))
        return;
    fbBltOneGeneral(src, srcStride, srcX, dst, dstStride, dstX, dstBpp, width, height, fgand, fgxor, bgand, bgxor);
}

namespace {

// The one-pixel plane loop: pm is the plane's bit in every pixel of a word.
void bltPlanePixels(FbBits* src, FbStride srcStride, int srcX, int srcBpp, FbStip* dst, FbStride dstStride, int dstX,
                    int width, int height, FbStip fgand, FbStip fgxor, FbStip bgand, FbStip bgxor, FbBits pm) {
    src += srcX >> FB_SHIFT;
    srcX &= FB_MASK;
    dst += dstX >> FB_SHIFT;
    dstX &= FB_MASK;
    const FbBits pixelBits = FbFullMask(srcBpp);
    const int pixels = width / srcBpp;
    // Bits of the union inside which the accumulated bits decide the rule.
    auto flush = [&](FbStip* d, FbStip acc, FbStip unionMask) {
        // As in the expansion, each bit picks the foreground or background pair, and bits outside
        // unionMask stay unchanged.
        const FbStip a = (fgand & acc) | (bgand & ~acc), x = (fgxor & acc) | (bgxor & ~acc);
        *d = (*d & (a | ~unionMask)) ^ (x & unionMask);
    };
    for (; height > 0; height--, src += srcStride, dst += dstStride) {
        const FbBits* s = src;
        FbBits w = *s++;
        int srcBit = srcX;
        FbStip* d = dst;
        FbStip dstBit = FbStip(1) << dstX;
        FbStip acc = 0, unionMask = 0;
        for (int i = 0; i < pixels; i++) {
            // The next word is read only once a pixel needs it. The test for equality relies on
            // pixels ending exactly at the word's end, which holds for sizes that divide 32 and a
            // srcX on a pixel boundary.
            if (srcBit == FB_UNIT) {
                w = *s++;
                srcBit = 0;
            }
            // Only the current pixel's copy of the plane bit survives both masks. unionMask is set
            // either way, so that a clear pixel gets the background rule.
            if (w & (pixelBits << srcBit) & pm) acc |= dstBit;
            unionMask |= dstBit;
            srcBit += srcBpp;
            dstBit <<= 1;
            // Shifting past bit 31 leaves zero, which marks the destination word as full.
            if (!dstBit) {
                flush(d++, acc, unionMask);
                dstBit = 1;
                acc = unionMask = 0;
            }
        }
        // Empty when the last pixel filled its word, and then the word after it is not touched.
        if (unionMask) flush(d, acc, unionMask);
    }
}

}  // namespace

void fbBltPlaneGeneral(FbBits* src, FbStride srcStride, int srcX, int srcBpp, FbStip* dst, FbStride dstStride,
                       int dstX, int width, int height, FbStip fgand, FbStip fgxor, FbStip bgand, FbStip bgxor,
                       FbBits planeMask) {
    // Stops before the division by srcBpp in the pixel loop.
    if (!width || srcBpp <= 0) return;
    bltPlanePixels(src, srcStride, srcX, srcBpp, dst, dstStride, dstX, width, height, fgand, fgxor, bgand, bgxor,
                   fbReplicatePixel(planeMask, srcBpp));
}

void fbBltPlane(FbBits* src, FbStride srcStride, int srcX, int srcBpp, FbStip* dst, FbStride dstStride, int dstX,
                int width, int height, FbStip fgand, FbStip fgxor, FbStip bgand, FbStip bgxor, FbBits planeMask) {
    if (!width || srcBpp <= 0) return;
    // A false result, as for narrow rows, falls through to the general form, which accepts 32-bit
    // pixels too.
    if (srcBpp == 32 &&
        kpzBltPlane32(src, srcStride, srcX, dst, dstStride, dstX, width, height, fgand, fgxor, bgand, bgxor, planeMask))
        return;
    fbBltPlaneGeneral(src, srcStride, srcX, srcBpp, dst, dstStride, dstX, width, height, fgand, fgxor, bgand, bgxor,
                      planeMask);
}
