// The documented examples of each tight kernel, run through the plain kernel and
// through every form this processor can run; examples are also repeated into runs
// long enough to pass through the vector loops.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <vector>

#include "media/tight_harness.h"

using Bytes = std::vector<uint8_t>;
using tighttest::hexBytes;
using tighttest::runnable;

namespace {

// Colours are written in r, g, b order here whatever the layout under test; pixels() puts each
// component at its layout's offset.
struct Rgb {
    uint8_t r, g, b;
};

// Joins times copies of group and then the tail. With times 0 the tail stands alone, which lets
// the squish test use one expression for the bare example and the long run.
Bytes repeat(const Bytes& group, size_t times, const Bytes& tail = {}) {
    Bytes v;
    for (size_t i = 0; i < times; ++i) v.insert(v.end(), group.begin(), group.end());
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
}

// Pixels in layout f, X bytes 0.
Bytes pixels(uint32_t f, const std::vector<Rgb>& px) {
    const tightFormatLayout L = tightLayouts[f];
    // The buffer starts as zeros and the loop writes three bytes per pixel, so in a 4-byte layout
    // the X byte keeps 0. The decoder tests compare whole buffers and depend on that.
    Bytes v(px.size() * L.bpp, 0);
    for (size_t i = 0; i < px.size(); ++i) {
        v[i * L.bpp + L.roff] = px[i].r;
        v[i * L.bpp + L.goff] = px[i].g;
        v[i * L.bpp + L.boff] = px[i].b;
    }
    return v;
}

// Takes px[i % px.size()], so three colours over n = 5 give 0, 1, 2, 0, 1. px must not be empty
// when n is above 0, because the modulus would then be a division by zero.
std::vector<Rgb> cycle(const std::vector<Rgb>& px, size_t n) {
    std::vector<Rgb> v;
    for (size_t i = 0; i < n; ++i) v.push_back(px[i % px.size()]);
    return v;
}

// The forms are called directly from their tables, yet the clamp table they may read is global and
// filled by tightInit. Filling it before each test keeps a test usable when it is run alone.
class TightKernels : public ::testing::Test {
protected:
    void SetUp() override { tightInit(0); }  // the clamp table
};

// ---- Index packing ----------------------------------------------------------------

struct SquishCase {
    // Index width: 1, 2 or 4. The choice of forms below treats a value other than 1 and 2 as 4.
    unsigned bits;
    // in holds one index per byte. packed holds just the bytes the kernel must produce at the
    // front of the same buffer, not what stays behind them.
    Bytes in, packed;
};

// The first index goes to the lowest bits. For 1 bit, indices 0, 2 and 3 are set, giving 1 + 4 + 8
// = 0x0D, and the ninth index starts a new byte, 0x01. For 2 bits, 3, 0, 1, 2 give 3 + 0 + (1 <<
// 4) + (2 << 6) = 0x93. For 4 bits, 0x0A and 0x05 give 0x5A. An incomplete last group still yields
// a byte, with zeros in its upper bits.
TEST_F(TightKernels, SquishPacksLowBitsFirstAndKeepsTheBytesBehind) {
    const SquishCase cases[] = {
        {1, {1, 0, 1, 1, 0, 0, 0, 0, 1}, {0x0D, 0x01}},
        {2, {3, 0, 1, 2, 1}, {0x93, 0x01}},
        {4, {0x0A, 0x05, 0x0F}, {0x5A, 0x0F}},
        {1, {1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 0, 1, 0, 1, 0, 1}, {0xFF, 0xAA}},  // no partial byte
    };
    for (const SquishCase& c : cases) {
        // Indices per packed byte: 8, 4 or 2. Each example needs at least this many, since the
        // first group is cut out of it below.
        const size_t per = 8 / c.bits;
        // The example alone, and behind 64 copies of its first full group.
        const Bytes group(c.in.begin(), c.in.begin() + per), groupPacked(c.packed.begin(), c.packed.begin() + 1);
        // Whole groups in front keep the example aligned to a packed byte, so its packed form does
        // not change. With 1-bit indices, 64 copies make 512 + 9 = 521 input bytes and 64 + 2 = 66
        // packed ones.
        for (size_t copies : {size_t(0), size_t(64)}) {
            const Bytes in = repeat(group, copies, c.in);
            Bytes want = repeat(groupPacked, copies, c.packed);
            // Packing happens in place and must leave the bytes after the packed ones as they
            // were. The expected buffer therefore takes the rest from the input: 521 - 66 = 455
            // bytes in the long 1-bit case.
            want.insert(want.end(), in.begin() + long(want.size()), in.end());
            const auto& forms = c.bits == 1 ? runnable(tightSquish1Forms)
                                : c.bits == 2 ? runnable(tightSquish2Forms)
                                              : runnable(tightSquish4Forms);
            for (const auto& f : forms) {
                Bytes buf = in;
                f.fn(buf.data(), buf.size());
                EXPECT_EQ(hexBytes(buf), hexBytes(want)) << f.name << " over " << in.size() << " indices";
                // A count of 0 must write nothing, not even an empty partial byte, although the
                // pointer is valid.
                buf = in;
                f.fn(buf.data(), 0);
                EXPECT_EQ(buf, in) << f.name << " with no indices";
            }
        }
    }
}

// ---- Prefix sums ----------------------------------------------------------------

TEST_F(TightKernels, UndeltaAddsEachLaneAlongTheRun) {
    // Second pixel plus first, lane by lane and modulo 256: 1 + 10 = 11, 100 + 200 = 300 gives 44,
    // and 2 + 255 = 257 gives 1.
    const Bytes two = {10, 200, 255, 1, 100, 2};
    for (const auto& f : runnable(tightUndelta3Forms)) {
        // The first pixel has no predecessor, so a run of exactly one pixel must come back
        // unchanged.
        Bytes one(two.begin(), two.begin() + 3);
        f.fn(one.data(), 3);
        EXPECT_EQ(one, Bytes(two.begin(), two.begin() + 3)) << f.name << ": one pixel stays";
        Bytes b = two;
        f.fn(b.data(), b.size());
        EXPECT_EQ(b, (Bytes{10, 200, 255, 11, 44, 1})) << f.name;
    }
    // A run of ones sums to 1, 2, 3 ... per lane, wrapping at 256.
    for (size_t n : {size_t(1), size_t(2), size_t(3), size_t(4)}) {
        // n is the lane count, that is the distance in bytes between a value and the one added to
        // it. The size passed to the kernel is in bytes, not pixels.
        const auto& forms = n == 1 ? runnable(tightUndelta1Forms)
                            : n == 2 ? runnable(tightUndelta2Forms)
                            : n == 3 ? runnable(tightUndelta3Forms)
                                     : runnable(tightUndelta4Forms);
        for (const auto& f : forms) {
            // 300 pixels take every lane past the wrap: pixel 255 holds 0 and the last one holds
            // 300 - 256 = 44.
            Bytes b(n * 300, 1);
            f.fn(b.data(), b.size());
            for (size_t i = 0; i < b.size(); ++i)
                ASSERT_EQ(b[i], uint8_t(i / n + 1)) << f.name << " byte " << i;
        }
    }
}

// ---- Pixels to packed RGB -------------------------------------------------------------

TEST_F(TightKernels, PixelsToRgbDifferencesStartFromBlack) {
    // The first pixel is coded against 0, 0, 0 and so appears as it is. The second is coded
    // against the first: 11 - 10 = 1, 18 - 20 = -2 stored as 0xFE, and 35 - 30 = 5.
    const std::vector<Rgb> px = {{10, 20, 30}, {11, 18, 35}};
    const Bytes want = {0x0A, 0x14, 0x1E, 0x01, 0xFE, 0x05};
    for (uint32_t f = 0; f < tightFormatCount; ++f) {
        const Bytes src = pixels(f, px);
        // The 0xEE filler does not occur in the expected bytes, so a byte the kernel leaves out
        // shows up in the comparison.
        Bytes out(6, 0xEE);
        pixel2rgbdeltafmt[f](out.data(), src.data(), 2);
        EXPECT_EQ(hexBytes(out), hexBytes(want)) << "format " << f;
    }
    // These two layouts have forms beyond the plain kernel, so their form lists are run one by one
    // on a run long enough for vector steps.
    const std::pair<tightFormat, std::vector<tightKernelForm<pixel2rgbFunc>>> accelerated[] = {
        {tightRGBX, runnable(pixel2rgbdeltaRGBXForms)}, {tightBGRX, runnable(pixel2rgbdeltaBGRXForms)}};
    for (const auto& [fmt, forms] : accelerated)
        for (const auto& f : forms) {
            // 40 pixels: the example, then 38 copies of the second pixel (differences 0).
            std::vector<Rgb> run = px;
            // resize appends copies of the second pixel, each equal to its predecessor, so the
            // expected output beyond the first six bytes is zeros.
            run.resize(40, px[1]);
            Bytes buf = pixels(fmt, run);
            f.fn(buf.data(), buf.data(), 40);  // in place
            Bytes w = want;
            w.resize(120, 0);
            // The 160-byte buffer now holds 40 * 3 = 120 packed bytes. The 40 bytes after them are
            // left out of this comparison; the next test covers that region.
            EXPECT_EQ(hexBytes(Bytes(buf.begin(), buf.begin() + 120)), hexBytes(w)) << f.name;
        }
}

TEST_F(TightKernels, PixelsToRgbInPlaceMatchesSeparateBuffers) {
    // A fixed seed gives the same bytes in every run, so a failure can be reproduced.
    std::mt19937 rng(7);
    for (uint32_t f = 0; f < tightFormatCount; ++f)
        for (pixel2rgbFunc fn : {pixel2rgbfmt[f], pixel2rgbdeltafmt[f]}) {
            // 37 is not a multiple of 4, 8, 16 or 32, so a kernel working in steps of those sizes
            // has pixels left over at the end. The packed result takes 37 * 3 = 111 bytes.
            Bytes src(37 * tightLayouts[f].bpp);
            for (auto& b : src) b = uint8_t(rng());
            // The separate-buffer result is the reference for the in-place call. In a 4-byte
            // layout the in-place buffer has 148 bytes, so 37 bytes behind the result are checked
            // against the source; in a 3-byte layout that tail is empty.
            Bytes out(37 * 3, 0), inPlace = src;
            fn(out.data(), src.data(), 37);
            fn(inPlace.data(), inPlace.data(), 37);
            EXPECT_EQ(Bytes(inPlace.begin(), inPlace.begin() + 111), out) << "format " << f;
            // Behind the packed bytes the source stays.
            EXPECT_EQ(Bytes(inPlace.begin() + 111, inPlace.end()), Bytes(src.begin() + 111, src.end()));
        }
}

// ---- Packed RGB to 32-bit pixels ---------------------------------------------------

TEST_F(TightKernels, PackedRgbToWholeWordsWithZeroX) {
    // An empty word marks a format the kernel must refuse. That covers the two layouts without an
    // X byte as well as value 6, which lies outside the table.
    const struct {
        tightFormat fmt;
        Bytes word;  // empty: nothing written
    } cases[] = {
        {tightRGB, {}},
        {tightBGR, {}},
        {tightRGBX, {0x11, 0x22, 0x33, 0x00}},
        {tightBGRX, {0x33, 0x22, 0x11, 0x00}},
        {tightXRGB, {0x00, 0x11, 0x22, 0x33}},
        {tightXBGR, {0x00, 0x33, 0x22, 0x11}},
        {tightFormat(6), {}},
    };
    for (const auto& f : runnable(trgb2pixel32Forms))
        for (const auto& c : cases)
            for (unsigned n : {1u, 40u}) {
                // Three different component values make a swapped or shifted component visible in
                // the output word.
                const Bytes src = repeat({0x11, 0x22, 0x33}, n);
                // Filling with 0xFF proves two things: X bytes must be written as 0 rather than
                // skipped, and a refused format must leave all 4 * n bytes alone.
                Bytes dst(4 * n, 0xFF);
                f.fn(c.fmt, reinterpret_cast<char*>(dst.data()), reinterpret_cast<const char*>(src.data()), n);
                const Bytes want = c.word.empty() ? Bytes(4 * n, 0xFF) : repeat(c.word, n);
                EXPECT_EQ(hexBytes(dst), hexBytes(want)) << f.name << ", format " << c.fmt << ", " << n << " pixels";
            }
}

// ---- YCoCg -------------------------------------------------------------------------

struct YCoCgCase {
    // in and back are separate because the YCoCg-L transform loses low bits: 201, 100, 50 comes
    // back as 200, 100, 50. For the plain YCoCg examples they are equal.
    Rgb in;
    std::array<uint8_t, 3> planes;  // Y, Co, Cg
    Rgb back;
};

// Through every runnable encoder and decoder of the family, in every layout, with the
// examples cycled over a run of 40 pixels.
void checkTransform(const std::vector<tightKernelForm<pixel2YCoCgFunc>>& encoders,
                    const std::vector<tightKernelForm<YCoCg2pixelFunc>>& decoders, const std::vector<YCoCgCase>& cases) {
    // Both lists keep the order of cases, so after cycling, pixel i of the source, its planes and
    // its decoded colour all belong to case i % cases.size().
    std::vector<Rgb> in, back;
    for (const auto& c : cases) {
        in.push_back(c.in);
        back.push_back(c.back);
    }
    // 40 pixels make two 16-byte steps, or one 32-byte step, with 8 plane bytes left for the
    // remainder code.
    const int n = 40;
    for (uint32_t fmt = 0; fmt < tightFormatCount; ++fmt) {
        const Bytes src = pixels(fmt, cycle(in, n)), want = pixels(fmt, cycle(back, n));
        for (const auto& e : encoders) {
            Bytes y(n, 0xEE), co(n, 0xEE), cg(n, 0xEE);
            e.fn(tightFormat(fmt), src.data(), y.data(), co.data(), cg.data(), n);
            for (int i = 0; i < n; ++i) {
                const auto& p = cases[size_t(i) % cases.size()].planes;
                // ASSERT_EQ leaves checkTransform at the first wrong pixel, so decoders are not
                // blamed for planes that were already wrong. It also requires the function to
                // return void.
                ASSERT_EQ((std::array<uint8_t, 3>{y[size_t(i)], co[size_t(i)], cg[size_t(i)]}), p)
                    << e.name << ", format " << fmt << ", pixel " << i;
            }
            // Each encoder's planes go through each decoder, so forms of different instruction
            // sets must be interchangeable, not just consistent within one set.
            for (const auto& d : decoders) {
                Bytes out(src.size(), 0xFF);  // X bytes must come out 0
                d.fn(tightFormat(fmt), out.data(), y.data(), co.data(), cg.data(), n);
                EXPECT_EQ(hexBytes(out), hexBytes(want)) << e.name << " then " << d.name << ", format " << fmt;
            }
        }
    }
}

// The expected planes follow from byte arithmetic modulo 256 with unsigned shifts. For 200, 100,
// 50: Co = 50 - 200 = 106, t = 200 + (106 >> 1) = 253, Cg = 253 - 100 = 153, Y = 100 + (153 >> 1)
// = 176. Going back, 176 - 76 = 100 is green, 153 + 100 - 53 = 200 is red and 106 + 200 = 306
// gives blue 50, so no bit is lost.
TEST_F(TightKernels, YCoCgExamples) {
    checkTransform(runnable(pixel2yCoCgForms), runnable(yCoCg2pixelForms),
                   {{{200, 100, 50}, {176, 106, 153}, {200, 100, 50}},
                    {{201, 100, 50}, {176, 105, 153}, {201, 100, 50}},
                    {{0, 1, 0}, {128, 0, 255}, {0, 1, 0}}});
}

// Red values 200 and 201 share the planes 100, 178, 78, so the decoder can return just one of
// them, 200. The last example needs the clamp table that SetUp fills.
TEST_F(TightKernels, YCoCgLExamples) {
    checkTransform(runnable(pixel2yCoCgLForms), runnable(yCoCgL2pixelForms),
                   {{{200, 100, 50}, {100, 178, 78}, {200, 100, 50}},
                    {{201, 100, 50}, {100, 178, 78}, {200, 100, 50}},
                    {{0, 1, 0}, {0, 127, 128}, {0, 1, 0}}});  // the clamp turns -1 into 0
}

TEST_F(TightKernels, YCoCgDifferencesExample) {
    // The example pair, then 38 copies of the second pixel: differences 0.
    std::vector<Rgb> run = {{200, 100, 50}, {201, 100, 50}};
    run.resize(40, run[1]);
    Bytes wy(40, 0), wco(40, 0), wcg(40, 0);
    // Planes are differenced after the transform. Both pixels have Y 176 and Cg 153, so those
    // planes are 0 from index 1 on, while Co goes from 106 to 105 and gives -1, stored as 255. The
    // first value of each plane stands against 0.
    wy[0] = 176, wco[0] = 106, wco[1] = 255, wcg[0] = 153;
    for (uint32_t fmt = 0; fmt < tightFormatCount; ++fmt) {
        const Bytes src = pixels(fmt, run);
        for (const auto& e : runnable(pixel2yCoCgDeltaForms)) {
            Bytes y(40, 0xEE), co(40, 0xEE), cg(40, 0xEE);
            e.fn(tightFormat(fmt), src.data(), y.data(), co.data(), cg.data(), 40);
            EXPECT_EQ(hexBytes(y), hexBytes(wy)) << e.name << ", format " << fmt;
            EXPECT_EQ(hexBytes(co), hexBytes(wco)) << e.name << ", format " << fmt;
            EXPECT_EQ(hexBytes(cg), hexBytes(wcg)) << e.name << ", format " << fmt;
            for (const auto& d : runnable(yCoCgDelta2pixelForms)) {
                Bytes out(src.size(), 0xFF);
                d.fn(tightFormat(fmt), out.data(), y.data(), co.data(), cg.data(), 40);
                // The difference coding is lossless, so the decoder must rebuild the source
                // exactly, including the X bytes that pixels() left at 0.
                EXPECT_EQ(out, src) << e.name << " then " << d.name << ", format " << fmt;
            }
        }
    }
}

TEST_F(TightKernels, YCoCgKernelsIgnoreBadFormatsAndEmptyRuns) {
    // 256 bytes are enough for 64 pixels of 4 bytes, more than the largest count used here. The
    // decoder half reads the same buffer as all three planes.
    const Bytes src(64 * 4, 0x42);
    struct Call {
        tightFormat fmt;
        int n;
    };
    // Bad formats come with a usable count and bad counts with a usable format, so each call has a
    // single reason to be refused. INT_MIN matters because it cannot be negated and becomes huge
    // when converted to an unsigned size.
    const Call calls[] = {{tightFormat(6), 40}, {tightFormat(0xFFFFFFFFu), 40}, {tightRGBX, 0}, {tightRGB, -1}, {tightXBGR, INT_MIN}};
    for (const auto& forms : {runnable(pixel2yCoCgForms), runnable(pixel2yCoCgDeltaForms), runnable(pixel2yCoCgLForms)})
        for (const auto& f : forms)
            for (const Call& c : calls) {
                Bytes y(64, 0xEE), co(64, 0xEE), cg(64, 0xEE);
                f.fn(c.fmt, src.data(), y.data(), co.data(), cg.data(), c.n);
                // Once y equals the filler, comparing co and cg with y shows that all three planes
                // are untouched.
                EXPECT_TRUE(y == Bytes(64, 0xEE) && co == y && cg == y) << f.name << " format " << c.fmt << " count " << c.n;
            }
    for (const auto& forms : {runnable(yCoCg2pixelForms), runnable(yCoCgDelta2pixelForms), runnable(yCoCgL2pixelForms)})
        for (const auto& f : forms)
            for (const Call& c : calls) {
                Bytes out(64 * 4, 0xEE);
                f.fn(c.fmt, out.data(), src.data(), src.data(), src.data(), c.n);
                EXPECT_EQ(out, Bytes(64 * 4, 0xEE)) << f.name << " format " << c.fmt << " count " << c.n;
            }
}

// ---- Bit order ---------------------------------------------------------------------

TEST_F(TightKernels, BitOrderInversion) {
    for (const auto& f : runnable(bitOrderInvertForms)) {
        for (size_t copies : {size_t(1), size_t(40)}) {
            // 0x01 and 0x80 turn into each other and 0xF0 becomes 0x0F. 40 copies make 120 bytes,
            // which leaves 8 bytes after 16-byte steps and 24 after 32-byte steps.
            const Bytes src = repeat({0x01, 0x80, 0xF0}, copies);
            Bytes dst(src.size(), 0xEE);
            f.fn(dst.data(), src.data(), int(src.size()));
            EXPECT_EQ(dst, repeat({0x80, 0x01, 0x0F}, copies)) << f.name;
            Bytes same = src;
            f.fn(same.data(), same.data(), int(same.size()));
            EXPECT_EQ(same, dst) << f.name << " in place";
        }
        // The count is signed, so zero and negative values must end the call before anything is
        // written.
        for (int n : {0, -1, INT_MIN}) {
            Bytes dst(8, 0xEE);
            const Bytes src(8, 0x01);
            f.fn(dst.data(), src.data(), n);
            EXPECT_EQ(dst, Bytes(8, 0xEE)) << f.name << " with " << n << " bytes";
        }
    }
    // Every byte value reverses; twice gives it back.
    Bytes all(256), rev(256), again(256);
    for (int i = 0; i < 256; ++i) all[size_t(i)] = uint8_t(i);
    BitOrderInvertAndCopy64(rev.data(), all.data(), 256);
    BitOrderInvertAndCopy64(again.data(), rev.data(), 256);
    for (int i = 0; i < 256; ++i) {
        int r = 0;
        // Bit number bit moves to position 7 - bit: for i = 1, bit 0 lands in bit 7 and r is 0x80.
        // The loop works out the answer without the kernel, so it is an independent reference.
        for (int bit = 0; bit < 8; ++bit) r |= ((i >> bit) & 1) << (7 - bit);
        ASSERT_EQ(rev[size_t(i)], r) << i;
    }
    EXPECT_EQ(again, all);
}

}  // namespace
