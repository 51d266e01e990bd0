// The JPEG codec on its own: argument and size checks, the stream it writes
// (tables, sampling, markers, the YCoCg-L frame), round trips through every raster
// layout, and clean failure on broken input.  Comparisons with cjpeg and djpeg are
// in jpeg_codec_real_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "foundation/cpu_support.h"
#include "jpeg_fixtures.h"
#include "media/jpeg_codec.h"
#include "media/tight_kernels.h"

using namespace jpegtest;

namespace {

// The tests use these enumerators to index tightLayouts and take 6 as the first value outside the
// range. A new layout therefore also means changing the "format 6" cases and the rng() % 6 draw in
// the random damage test.
constexpr tightFormat kFormats[] = {tightRGB, tightBGR, tightRGBX, tightBGRX, tightXRGB, tightXBGR};

// tightInit runs once before the first test of this suite, with the CPU's features. The memory
// hook tests further down use plain TEST and run without it, so they must not depend on anything
// it sets up.
class JpegCodec : public ::testing::Test {
protected:
    static void SetUpTestSuite() { tightInit(cpuSupport()); }
};

// Different lengths start the result at 256. No difference between two bytes can exceed 255, so an
// upper limit on the result also rejects a raster of the wrong size, while the common part is
// still compared without reading past either end.
int maxDiff(const Bytes& a, const Bytes& b) {
    int m = a.size() == b.size() ? 0 : 256;
    for (size_t i = 0; i < std::min(a.size(), b.size()); i++) m = std::max(m, std::abs(int(a[i]) - int(b[i])));
    return m;
}

// The loop runs over the length of a and reads b at the same index, so b must be at least as long.
// An empty a gives 0 instead of a division by zero.
double meanDiff(const Bytes& a, const Bytes& b) {
    double s = 0;
    for (size_t i = 0; i < a.size(); i++) s += std::abs(int(a[i]) - int(b[i]));
    return a.empty() ? 0 : s / double(a.size());
}

// What the YCoCg-L transform alone gives back for packed R, G, B (the plain kernels).
Bytes ycocgLRoundTrip(const Bytes& rgb) {
    // Each plane gets one byte per pixel, with no subsampling, no DCT and no quantisation in
    // between. Whatever differs from the input is therefore the loss of the colour transform
    // itself. The C kernels are called directly, so the result does not depend on what tightInit
    // selected.
    const size_t n = rgb.size() / 3;
    Bytes y(n), co(n), cg(n), out(rgb.size());
    pixel2yCoCgLC(tightRGB, rgb.data(), y.data(), co.data(), cg.data(), int(n));
    yCoCgL2pixelC(tightRGB, out.data(), y.data(), co.data(), cg.data(), int(n));
    return out;
}

// Annex K tables in natural order, and the zigzag order of DQT segments.
constexpr uint8_t kLuma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                               14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                               18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                               49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr uint8_t kChroma[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                 24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Entry i is the natural (row by row) index of the i-th value in the segment. For example
// kZigzag[2] is 8, so the third value written is the one at row 1, column 0.
constexpr uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// For kLuma the result starts 16, 11, 12, because z[2] takes natural[8]. The reference to an array
// of exactly 64 makes the compiler reject a table of any other size.
Bytes zigzag(const uint8_t (&natural)[64]) {
    Bytes z(64);
    for (int i = 0; i < 64; i++) z[i] = natural[kZigzag[i]];
    return z;
}

// ---- Arguments and sizes --------------------------------------------------------------

TEST_F(JpegCodec, EncoderRefusesWhatItCannotEncode) {
    // 256 bytes are ample for the 4 x 4 cases, so those are refused for the reason named and not
    // for a short raster. The oversized cases would need far more than this.
    Bytes small(64 * 4, 0x80);
    struct Case {
        const char* what;
        uint32_t w, h, depth;
        uint32_t format, flag;
        bool raster;
    } cases[] = {
        {"depth 16", 4, 4, 16, tightRGB, tightFlagJPEG, true},
        {"depth 32", 4, 4, 32, tightRGB, tightFlagJPEG, true},
        {"format 6", 4, 4, 24, 6, tightFlagJPEG, true},
        {"zero width", 0, 4, 24, tightRGB, tightFlagJPEG, true},
        {"zero height", 4, 0, 24, tightRGB, tightFlagJPEG, true},
        {"no raster", 4, 4, 24, tightRGB, tightFlagJPEG, false},
        {"grey in YCoCg-L", 4, 4, 8, tightRGB, tightFlagJPEG | tightFlagYCoCgL, true},
        // Pixmap limits; refused before a byte of the raster is read.
        {"row of 0x20000 bytes", 0x8000, 1, 24, tightBGRX, tightFlagJPEG, true},
        {"row of 3 x 43691 bytes", 43691, 1, 24, tightRGB, tightFlagJPEG, true},
        {"0x8000 rows", 1, 0x8000, 8, tightRGB, tightFlagJPEG, true},
        {"65535 x 65535", 65535, 65535, 24, tightXRGB, tightFlagJPEG, true},
    };
    // The row limit is 0x1FFFF = 131071 bytes. 0x8000 pixels of 4 bytes make 131072 and 43691
    // pixels of 3 bytes make 131073, so both are just over; LimitsAreInclusive holds the other
    // side with 43690 x 3 = 131070.
    for (const auto& c : cases) {
        TIGHT t{};
        t.width = c.w, t.height = c.h, t.depth = c.depth;
        t.format = tightFormat(c.format);
        t.flag = c.flag;
        t.quality = 75;
        t.rdata = c.raster ? small.data() : nullptr;
        t.rsize = uint32_t(small.size());
        // The structure starts zeroed, so the three checks after this call show that a refused
        // encode hands out no buffer, no length and no release function. A caller then has nothing
        // to free.
        EXPECT_EQ(jpeg_encode(&t), 0) << c.what;
        EXPECT_EQ(t.data, nullptr) << c.what;
        EXPECT_EQ(t.size, 0u) << c.what;
        EXPECT_EQ(t.data_free, nullptr) << c.what;
    }
}

TEST_F(JpegCodec, LimitsAreInclusive) {
    // Rows of up to 0x1FFFF bytes and up to 0x7FFF rows still encode and decode.
    int r = 0;
    // A grey raster has one byte a pixel, so encoding is well inside the row limit. On decoding
    // the limit applies to the raster asked for, not to the stream: this one stream is accepted
    // for 3-byte pixels and refused for 4-byte ones.
    const Bytes wide = encode(Bytes(43690, 0x40), 43690, 1, {.depth = 8, .subsamp = SUBSAMP_444}, &r);
    ASSERT_EQ(r, 1);
    EXPECT_EQ(decode(wide, tightRGB).result, 1);   // 131070 bytes a row
    EXPECT_EQ(decode(wide, tightBGRX).result, 0);  // 174760 bytes a row
    const Bytes rgbWide = encode(Bytes(43690 * 3, 0x40), 43690, 1, {.subsamp = SUBSAMP_444}, &r);
    EXPECT_EQ(r, 1);
    // 0x7FFF is 32767 rows, one fewer than the 0x8000 that the encoder and decoder tests expect to
    // be refused. The single column keeps the row length out of the question.
    const Bytes tall = encode(Bytes(0x7FFF, 0x40), 1, 0x7FFF, {.depth = 8, .subsamp = SUBSAMP_444}, &r);
    ASSERT_EQ(r, 1);
    const Decoded d = decode(tall, tightXBGR);
    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(d.height, 0x7FFFu);
    EXPECT_EQ(decode(rgbWide, tightBGR).width, 43690u);
}

TEST_F(JpegCodec, DecoderChecksSizesBeforeDecoding) {
    const Bytes rgb = makeRgb(40, 24, Image::Smooth);
    const Bytes s = encode(rgb, 40, 24, {});
    ASSERT_FALSE(s.empty());

    // The size the caller expects must be the stream's.
    EXPECT_EQ(decode(s, tightBGRX, 40, 24).result, 1);
    // One pixel off in either direction is a mismatch, even when the image would fit. A height of
    // 0 beside a real width is a mismatch too; it does not mean that any height will do.
    EXPECT_EQ(decode(s, tightBGRX, 41, 24).result, 0);
    EXPECT_EQ(decode(s, tightBGRX, 40, 23).result, 0);
    EXPECT_EQ(decode(s, tightBGRX, 40, 0).result, 0);

    // A raster of the caller's must hold the image; it is not released on failure.
    for (const size_t have : {size_t(40 * 24 * 4 - 1), size_t(40 * 24 * 4)}) {
        // The image needs 40 x 24 x 4 = 3840 bytes, so the two rounds offer 3839, which must be
        // refused, and 3840, which must be enough.
        Bytes raster(have, 0xAB);
        TIGHT t{};
        t.format = tightBGRX;
        t.data = const_cast<uint8_t*>(s.data());
        t.size = s.size();
        t.rdata = raster.data();
        t.rsize = uint32_t(raster.size());
        const int r = jpeg_decode(&t);
        EXPECT_EQ(r, have >= 40 * 24 * 4 ? 1 : 0) << have;
        // The vector owns this memory and frees it at the end of the round. The decoder must leave
        // the pointer in place and set no release function, whether it succeeded or not, or the
        // block could be freed twice.
        EXPECT_EQ(t.rdata, raster.data());
        EXPECT_EQ(t.rdata_free, nullptr);
        if (r) {
            EXPECT_EQ(t.width, 40u);
            EXPECT_EQ(t.height, 24u);
        }
    }

    // The frame header announces sizes that the drawing side cannot hold: refused
    // before the library allocates anything for them.
    const auto sofAt = [&] {
        // The search starts after the two SOI bytes, so 0 can never be a real position and serves
        // as "not found". Stopping where i + 9 reaches the end keeps the size bytes, up to offset
        // 8, inside the stream when they are overwritten below.
        for (size_t i = 2; i + 9 < s.size(); i++) {
            if (s[i] == 0xFF && s[i + 1] == 0xC0) return i;
        }
        return size_t(0);
    }();
    ASSERT_NE(sofAt, 0u);
    struct Case {
        uint16_t w, h;
        tightFormat fmt;
    } cases[] = {{65535, 65535, tightRGB}, {1, 0x8000, tightRGB}, {0x8000, 1, tightBGRX}, {0xAAAB, 1, tightRGB}};
    for (const auto& c : cases) {
        Bytes bad = s;
        // After the two marker bytes come a two-byte length and the sample precision, so the
        // height is at offsets 5 and 6 and the width at 7 and 8, high byte first. A height of
        // 0x8000 is written as 80 00. Only the header changes; the scan still holds the 40 x 24
        // image.
        bad[sofAt + 5] = uint8_t(c.h >> 8), bad[sofAt + 6] = uint8_t(c.h);
        bad[sofAt + 7] = uint8_t(c.w >> 8), bad[sofAt + 8] = uint8_t(c.w);
        EXPECT_EQ(decode(bad, c.fmt).result, 0) << c.w << "x" << c.h;
    }
}

TEST_F(JpegCodec, DecoderRefusesBadArgumentsWithoutReading) {
    // The same structure serves all three calls, and each leaves one thing wrong: first the
    // format, then a size of 0 with a valid format, then a null pointer with a size that looks
    // usable. The arguments must be checked before the first byte is touched.
    uint8_t one = 0xFF;
    TIGHT t{};
    t.format = tightFormat(6);
    t.data = &one;
    t.size = 1 << 20;  // any read would run far past the byte
    EXPECT_EQ(jpeg_decode(&t), 0);
    t.format = tightRGB;
    t.size = 0;
    EXPECT_EQ(jpeg_decode(&t), 0);
    t.data = nullptr;
    t.size = 100;
    EXPECT_EQ(jpeg_decode(&t), 0);
    EXPECT_EQ(t.rdata, nullptr);
}

TEST(JpegMemoryHook, SizesAndRelease) {
    EXPECT_EQ(jmem_alloc(0), nullptr);
    // The loop below writes more than n bytes to each block. For SIZE_MAX there is no room for
    // such padding, as SIZE_MAX + 7 wraps round to 6, so the request has to fail rather than
    // return a tiny block.
    EXPECT_EQ(jmem_alloc(SIZE_MAX), nullptr);
    for (const size_t n : {size_t(1), size_t(7), size_t(8), size_t(9), size_t(4096)}) {
        auto* p = static_cast<uint8_t*>(jmem_alloc(n));
        ASSERT_NE(p, nullptr);
        // The block must hold at least (n + 7) | 8 bytes, which is 8 for n = 1, 14 for 7, 15 for 8
        // and 24 for 9. A memory checker reports a shorter one here.
        memset(p, 0x5A, (n + 7) | 8);  // the whole rounded block is usable
        jmem_free(p, uint32_t(n), nullptr);
    }
}

// ---- The stream written -------------------------------------------------------------

TEST_F(JpegCodec, EveryLayoutOfTheSamePixelsGivesTheSameStream) {
    const uint32_t w = 53, h = 29;
    const Bytes rgb = makeRgb(w, h, Image::Smooth);
    for (const uint32_t flag : {uint32_t(tightFlagJPEG), uint32_t(tightFlagJPEG | tightFlagYCoCgL)}) {
        // The packed RGB stream is the reference for its colour space. Comparing whole streams is
        // stricter than comparing decoded pixels: any layout that read a channel from the wrong
        // offset would change the coefficients and so the bytes.
        const Bytes ref = encode(rgb, w, h, {.flag = flag});
        ASSERT_FALSE(ref.empty());
        for (const auto fmt : kFormats) {
            EXPECT_EQ(encode(toFormat(rgb, fmt, 0x77), w, h, {.format = fmt, .flag = flag}), ref)
                << "format " << fmt << " flag " << flag;
        }
    }
}

TEST_F(JpegCodec, SamplingFactorsAndTablesOfEachFrame) {
    const Bytes rgb = makeRgb(32, 16, Image::Smooth);
    struct Case {
        SubSamp subsamp;
        // These are the luma factors; both chroma components stay at 1 x 1, so 2 x 1 halves the
        // chroma width only. On a 24-bit image the last three settings still give a colour frame
        // with three components, sampled 2 x 2 like SUBSAMP_420.
        int h, v;
    } cases[] = {{SUBSAMP_444, 1, 1}, {SUBSAMP_422, 2, 1}, {SUBSAMP_440, 1, 2}, {SUBSAMP_420, 2, 2},
                 {SUBSAMP_GRAY, 2, 2}, {SUBSAMP_411, 2, 2}, {SUBSAMP_UNKNOWN, 2, 2}};
    for (const auto& c : cases) {
        for (const bool ycocg : {false, true}) {
            const Bytes s = encode(rgb, 32, 16, {.flag = tightFlagJPEG | (ycocg ? tightFlagYCoCgL : 0u),
                                                 .subsamp = c.subsamp});
            const auto comps = frameComponents(s);
            ASSERT_EQ(comps.size(), 3u);
            // The bool ycocg picks the row, 0 for YCbCr and 1 for YCoCg-L. Since a YCoCg-L frame
            // carries no marker, these identifiers are what tells the decoder its colour space, so
            // encoder and decoder must agree on them.
            const int ids[2][3] = {{1, 2, 3}, {121, 111, 103}};
            for (int i = 0; i < 3; i++) {
                SCOPED_TRACE(testing::Message() << "subsamp " << int(c.subsamp) << " ycocg " << ycocg << " comp " << i);
                EXPECT_EQ(comps[i].id, ids[ycocg][i]);
                EXPECT_EQ(comps[i].h, i == 0 ? c.h : 1);
                EXPECT_EQ(comps[i].v, i == 0 ? c.v : 1);
                EXPECT_EQ(comps[i].tq, i == 0 ? 0 : 1);
            }
            // YCbCr frames carry JFIF; YCoCg-L frames carry neither JFIF nor Adobe.
            EXPECT_EQ(hasMarker(s, 0xE0), !ycocg);
            EXPECT_FALSE(hasMarker(s, 0xEE));
        }
    }
    // A grey frame: one component, JFIF.
    const Bytes grey(32 * 16, 0x33);
    const Bytes g = encode(grey, 32, 16, {.depth = 8, .subsamp = SUBSAMP_444});
    ASSERT_EQ(frameComponents(g).size(), 1u);
    EXPECT_TRUE(hasMarker(g, 0xE0));
    const Decoded d = decode(g, tightRGBX);
    ASSERT_EQ(d.result, 1);
    EXPECT_EQ(d.depth, 24u);
    // Flat grey survives the lossy coding exactly. A flat block has only a DC coefficient, 8 x
    // (value - 128), here 8 x (51 - 128) = -616, and the luma DC step at quality 75 is (16 x 50 +
    // 50) / 100 = 8, which divides it.
    EXPECT_EQ(toRgb(d.raster.data(), 32 * 16, tightRGBX), Bytes(32 * 16 * 3, 0x33));
}

TEST_F(JpegCodec, QualityScalesTheStandardTables) {
    const Bytes rgb = makeRgb(16, 16, Image::Smooth);
    // Each call encodes afresh and returns the tables as pairs of number and body, in stream
    // order. The bodies are in zigzag order, so the standard tables have to be reordered before
    // they are compared.
    const auto tables = [&](int q) { return quantTables(encode(rgb, 16, 16, {.quality = q})); };
    // 100: all ones; 50: the tables of the standard as they stand.
    for (const auto& [n, t] : tables(100)) EXPECT_EQ(t, Bytes(64, 1)) << "table " << n;
    const auto q50 = tables(50);
    ASSERT_EQ(q50.size(), 2u);
    EXPECT_EQ(q50[0].second, zigzag(kLuma));
    EXPECT_EQ(q50[1].second, zigzag(kChroma));
    // Below 50 the scale is 5000 / q, forced to baseline (at most 255).
    const auto q10 = tables(10);
    ASSERT_EQ(q10.size(), 2u);
    for (int i = 0; i < 64; i++) {
        // At quality 10 the scale is 5000 / 10 = 500 percent. The first luma entry becomes (16 x
        // 500 + 50) / 100 = 80, while 61 would become 305 and is cut to 255, the largest value
        // that a baseline table with one byte per entry can hold.
        EXPECT_EQ(q10[0].second[i], std::min(255, (kLuma[kZigzag[i]] * 500 + 50) / 100));
    }
    // Out-of-range qualities count as the nearest end.
    EXPECT_EQ(tables(0), tables(1));
    EXPECT_EQ(tables(-20), tables(1));
    EXPECT_EQ(tables(101), tables(100));
    EXPECT_EQ(tables(1000), tables(100));
}

TEST_F(JpegCodec, BottomUpWritesTheRowsLastFirst) {
    // 19 rows are two blocks of 8 and 3 rows more, so the last block row is incomplete. Bottom-up
    // reading has to start at the last real row and still pad after the row it reaches last, which
    // an even multiple of 8 would not show.
    const uint32_t w = 24, h = 19;
    const Bytes rgb = makeRgb(w, h, Image::Noise, 7);
    for (const auto fmt : {tightRGB, tightXBGR}) {
        for (const uint32_t more : {0u, uint32_t(tightFlagYCoCgL)}) {
            const Bytes raster = toFormat(rgb, fmt);
            const Bytes up = encode(raster, w, h, {.format = fmt, .flag = tightFlagJPEG | tightFlagBottomUp | more});
            const Bytes flipped = encode(flipRows(raster, h), w, h, {.format = fmt, .flag = tightFlagJPEG | more});
            ASSERT_FALSE(up.empty());
            EXPECT_EQ(up, flipped);
            // Without this check an encoder that ignored the bottom-up flag could go unnoticed if
            // flipRows did nothing. Noise makes the rows differ, so the two orders cannot give the
            // same stream by chance.
            EXPECT_NE(up, encode(raster, w, h, {.format = fmt, .flag = tightFlagJPEG | more}));
        }
    }
    const Bytes grey = makeRgb(w, h, Image::Noise, 8);
    const Bytes g(grey.begin(), grey.begin() + w * h);
    EXPECT_EQ(encode(g, w, h, {.depth = 8, .flag = tightFlagJPEG | tightFlagBottomUp}),
              encode(flipRows(g, h), w, h, {.depth = 8}));
}

TEST_F(JpegCodec, ArithmeticCodingChangesOnlyTheEntropyCoding) {
    const uint32_t w = 45, h = 33;
    const Bytes rgb = makeRgb(w, h, Image::Smooth);
    for (const uint32_t more : {0u, uint32_t(tightFlagYCoCgL)}) {
        const Bytes huff = encode(rgb, w, h, {.flag = tightFlagJPEG | more});
        const Bytes arith = encode(rgb, w, h, {.flag = tightFlagJPEG | tightFlagArithmetic | more});
        EXPECT_TRUE(hasMarker(arith, 0xC9));  // SOF9: sequential, arithmetic
        EXPECT_FALSE(hasMarker(arith, 0xC4)); // no Huffman tables
        EXPECT_TRUE(hasMarker(huff, 0xC0));
        // The two streams differ in their bytes but must carry the same quantised coefficients, so
        // the comparison is made on the decoded rasters, which have to match exactly and not just
        // closely.
        const Decoded a = decode(arith, tightBGRX), b = decode(huff, tightBGRX);
        ASSERT_EQ(a.result, 1);
        EXPECT_EQ(a.raster, b.raster);
    }
    // The deringing flag is not offered by this library: it changes nothing.
    EXPECT_EQ(encode(rgb, w, h, {.flag = tightFlagJPEG | tightFlagDeringing}), encode(rgb, w, h, {}));
}

// ---- Round trips ------------------------------------------------------------------------

TEST_F(JpegCodec, RoundTripThroughEveryLayout) {
    const uint32_t w = 77, h = 35;  // neither a multiple of 8 nor of 16
    const Bytes rgb = makeRgb(w, h, Image::Smooth);
    for (const uint32_t more : {0u, uint32_t(tightFlagYCoCgL)}) {
        // Full chroma resolution and quality 95 keep the coding loss small. That is what allows
        // the tight limits below, at most 12 for one byte and under 1.5 on average; with
        // subsampled chroma they would have to be wider.
        const Bytes s = encode(rgb, w, h, {.flag = tightFlagJPEG | more, .subsamp = SUBSAMP_444, .quality = 95});
        ASSERT_FALSE(s.empty());
        Bytes first;
        for (const auto fmt : kFormats) {
            SCOPED_TRACE(testing::Message() << "format " << fmt << " ycocg " << (more != 0));
            const Decoded d = decode(s, fmt);
            ASSERT_EQ(d.result, 1);
            EXPECT_EQ(d.width, w);
            EXPECT_EQ(d.height, h);
            EXPECT_EQ(d.depth, 24u);
            ASSERT_EQ(d.raster.size(), size_t(w) * h * tightLayouts[fmt].bpp);
            const Bytes back = toRgb(d.raster.data(), size_t(w) * h, fmt);
            EXPECT_LE(maxDiff(back, rgb), 12);
            EXPECT_LT(meanDiff(back, rgb), 1.5);
            // The first layout decoded becomes the reference for the rest. Closeness to the source
            // alone would let two layouts differ slightly, for instance through different rounding
            // in their kernels.
            if (first.empty()) first = back;
            EXPECT_EQ(back, first);  // the same pixels in every layout
            if (more && tightLayouts[fmt].bpp == 4) {
                // The YCoCg-L kernel writes whole words: X is 0.
                const int xoff = 6 - tightLayouts[fmt].roff - tightLayouts[fmt].goff - tightLayouts[fmt].boff;
                // The four byte offsets in a pixel add up to 0 + 1 + 2 + 3 = 6, so taking away the
                // three colour offsets leaves that of X: 6 - 0 - 1 - 2 = 3 for RGBX and 6 - 1 - 2
                // - 3 = 0 for XRGB. The 3-byte layouts have no such byte and are skipped.
                for (size_t i = 0; i < size_t(w) * h; i++) ASSERT_EQ(d.raster[4 * i + xoff], 0) << i;
            }
        }
    }
}

TEST_F(JpegCodec, YCoCgLIsExactWhereTheDctIs) {
    // Flat 8 x 8 blocks pass the DCT at quality 100 unchanged, so the planes come back
    // exactly and the pixels are those of the YCoCg-L transform alone: G exact, R and
    // B exact or one lower.
    const uint32_t w = 64, h = 40;
    // Both sides are multiples of 8, so no block is padded at an edge. The encoding needs full
    // chroma resolution as well, since subsampling would merge chroma from neighbouring blocks of
    // different colour.
    const Bytes rgb = makeRgb(w, h, Image::FlatBlocks, 3);
    const Bytes expect = ycocgLRoundTrip(rgb);
    const Bytes s = encode(rgb, w, h, {.flag = tightFlagJPEG | tightFlagYCoCgL, .subsamp = SUBSAMP_444, .quality = 100});
    for (const auto fmt : kFormats) {
        const Decoded d = decode(s, fmt);
        ASSERT_EQ(d.result, 1);
        EXPECT_EQ(toRgb(d.raster.data(), size_t(w) * h, fmt), expect) << "format " << fmt;
    }
    // The equality above only shows that codec and plain kernels agree. This loop checks the
    // kernels' own loss against the source: index i % 3 == 1 is G and must be exact, and a
    // difference of 1 means R or B came back one lower, never higher.
    for (size_t i = 0; i < rgb.size(); i++) {
        const int diff = int(rgb[i]) - int(expect[i]);
        ASSERT_TRUE(i % 3 == 1 ? diff == 0 : (diff == 0 || diff == 1)) << i;
    }
    // The same frame read as plain YCbCr is a different picture: the decoder did
    // recognise the colour space.
    const Bytes asYCbCr = insertAfterSoi(s, 0xE0, kJfifBody);
    // Only the inserted JFIF segment differs; identifiers and scan data are the same. With that
    // marker the decoder has to take the planes for YCbCr, so at least one byte must end up more
    // than 64 away.
    const Decoded plain = decode(asYCbCr, tightRGB);
    ASSERT_EQ(plain.result, 1);
    EXPECT_GT(maxDiff(plain.raster, expect), 64);
}

TEST_F(JpegCodec, YCoCgLWithSubsamplingStaysClose) {
    const uint32_t w = 96, h = 64;
    const Bytes rgb = makeRgb(w, h, Image::Smooth);
    for (const auto sub : {SUBSAMP_420, SUBSAMP_422, SUBSAMP_440}) {
        const Bytes s = encode(rgb, w, h, {.format = tightRGB, .flag = tightFlagJPEG | tightFlagYCoCgL, .subsamp = sub, .quality = 90});
        const Decoded d = decode(s, tightRGB);
        ASSERT_EQ(d.result, 1);
        // The YCbCr frame measures how much loss subsampling and quality 90 cause for this
        // picture. If its mean error is 1.0, YCoCg-L may reach 1.5 x 1.0 + 0.2 = 1.7; the added
        // 0.2 keeps the limit from shrinking to nothing when the reference is nearly exact.
        const Decoded ref = decode(encode(rgb, w, h, {.format = tightRGB, .subsamp = sub, .quality = 90}), tightRGB);
        // About as close as the YCbCr frame of the same settings.
        EXPECT_LT(meanDiff(d.raster, rgb), 1.5 * meanDiff(ref.raster, rgb) + 0.2) << int(sub);
        EXPECT_LE(maxDiff(d.raster, rgb), 16) << int(sub);
    }
}

// ---- Broken streams ----------------------------------------------------------------------

TEST_F(JpegCodec, TruncatedStreamsFailOrDecodeWithoutHarm) {
    // The image is small because the stream is decoded once for every possible length, in each of
    // three codings.
    const uint32_t w = 24, h = 16;
    const Bytes rgb = makeRgb(w, h, Image::Noise, 11);
    for (const uint32_t flag : {uint32_t(tightFlagJPEG), uint32_t(tightFlagJPEG | tightFlagYCoCgL),
                                uint32_t(tightFlagJPEG | tightFlagArithmetic)}) {
        const Bytes s = encode(rgb, w, h, {.flag = flag, .quality = 90});
        const auto segs = headerSegments(s);
        ASSERT_FALSE(segs.empty());
        ASSERT_EQ(segs.back().marker, 0xDA);
        size_t scanStart = 2;  // where the SOS segment begins
        // Each segment takes two marker bytes, two length bytes and its body, so a body of 65
        // bytes moves the position on by 69. The count starts after SOI, and the loop leaves out
        // the last segment, SOS, to stop at its first byte.
        for (size_t i = 0; i + 1 < segs.size(); i++) scanStart += 4 + segs[i].body.size();
        for (size_t cut = 0; cut < s.size(); cut++) {
            // The copy holds exactly cut bytes, so the rest of the stream is not lying behind it
            // and a read past the end leaves the buffer. The first round passes an empty stream.
            const Bytes part(s.begin(), s.begin() + long(cut));
            const Decoded d = decode(part, tightBGRX);
            // Failure leaves nothing behind (-1 would say otherwise); a stream cut
            // before its scan header never decodes.  Cut later, the library warns,
            // fills the rest and the image comes out whole.
            ASSERT_NE(d.result, -1) << cut;
            // A cut at scanStart itself keeps all the tables but no byte of SOS, so it must still
            // fail. Cuts inside or after SOS may go either way, and only a reported success is
            // held to the full raster size.
            if (cut <= scanStart) {
                ASSERT_EQ(d.result, 0) << cut;
            } else if (d.result == 1) {
                ASSERT_EQ(d.raster.size(), size_t(w) * h * 4) << cut;
            }
        }
    }
}

TEST_F(JpegCodec, CorruptStreamsFailCleanly) {
    const Bytes s = encode(makeRgb(16, 16, Image::Smooth), 16, 16, {});
    // This returns the first place where the marker bytes occur, searching from behind SOI. As 0
    // cannot be a match, the assertion below can use it to detect a missing marker before any
    // offset is used.
    const auto at = [&](uint8_t marker) {
        for (size_t i = 2; i + 1 < s.size(); i++) {
            if (s[i] == 0xFF && s[i + 1] == marker) return i;
        }
        return size_t(0);
    };
    // The cases below count from these positions. In SOF, offset 2 is the length, 4 the precision,
    // 7 the width, 9 the component count, and 11 and 12 the first component's sampling and table
    // number. In DHT the 16 code counts start at 5; all set to 255 they claim 4080 codes, where a
    // table can hold 256. In SOS the first component identifier is at 5.
    const size_t sof = at(0xC0), dht = at(0xC4), sos = at(0xDA);
    ASSERT_TRUE(sof && dht && sos);
    struct Case {
        const char* what;
        std::function<void(Bytes&)> spoil;
    } cases[] = {
        {"not a JPEG", [](Bytes& b) { b[0] = 'P', b[1] = '6'; }},
        {"zero width", [&](Bytes& b) { b[sof + 7] = 0, b[sof + 8] = 0; }},
        {"12-bit samples", [&](Bytes& b) { b[sof + 4] = 12; }},
        {"16-bit samples", [&](Bytes& b) { b[sof + 4] = 16; }},
        {"four components", [&](Bytes& b) { b[sof + 9] = 4; }},
        {"sampling factor 0", [&](Bytes& b) { b[sof + 11] = 0x00; }},
        {"quantisation table 9", [&](Bytes& b) { b[sof + 12] = 9; }},
        {"Huffman table overflow", [&](Bytes& b) { for (int i = 0; i < 16; i++) b[dht + 5 + i] = 0xFF; }},
        {"scan of an unknown component", [&](Bytes& b) { b[sos + 5] = 77; }},
        {"segment length past the end", [&](Bytes& b) { b[dht + 2] = 0xFF, b[dht + 3] = 0xFF; }},
        {"marker length 0", [&](Bytes& b) { b[sof + 2] = 0, b[sof + 3] = 0; }},
    };
    for (const auto& c : cases) {
        // Each case damages a fresh copy, so one defect never hides another and the offsets found
        // in the intact stream stay valid.
        Bytes bad = s;
        c.spoil(bad);
        const Decoded d = decode(bad, tightBGRX);
        EXPECT_EQ(d.result, 0) << c.what;
    }
    // Random damage: each result is a clean failure or a whole image.
    std::mt19937 rng(5);
    for (int round = 0; round < 300; round++) {
        Bytes bad = s;
        // One to four single-bit flips are made a round, and two may hit the same bit and cancel.
        // The generator has a fixed seed, so a failing round number leads to the same damage on
        // every run.
        for (int k = 0, n = 1 + int(rng() % 4); k < n; k++) bad[rng() % bad.size()] ^= uint8_t(1u << (rng() % 8));
        const auto fmt = tightFormat(rng() % 6);
        const Decoded d = decode(bad, fmt);
        ASSERT_NE(d.result, -1) << round;
        // A flip in the frame header can change the size and still leave a stream that decodes.
        // The raster is therefore measured against the width and height the decoder reports, not
        // against 16 x 16.
        if (d.result == 1) {
            ASSERT_EQ(d.raster.size(), size_t(d.width) * d.height * tightLayouts[fmt].bpp) << round;
        }
    }
}

}  // namespace
