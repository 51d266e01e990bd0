// YCoCg and YCoCg-L over all 2^24 colours (and all 2^24 plane triples for the
// YCoCg-L decoder): the transform formulas, the round trips, and every runnable
// accelerated form against the plain kernels.  One 65536-pixel slice at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "media/tight_harness.h"

using Bytes = std::vector<uint8_t>;
using tighttest::runnable;

namespace {

// An index i below 65536 packs one (G, B) pair, with G in the high byte: i = 0x1234 is G = 0x12, B
// = 0x34. colourSlice and the tests must agree on this layout.
constexpr int kSlice = 65536;
constexpr tightFormat kFmt = tightRGBX;

// Slice `hi` of all colours in RGBX: R = hi, G and B run through all pairs.
void colourSlice(int hi, Bytes& px) {
    // The zero fill matters beyond allocation: the loop sets three of the four bytes, and the
    // whole-buffer comparisons later expect the decoders to write 0 into the fourth.
    px.assign(size_t(kSlice) * 4, 0);
    for (int i = 0; i < kSlice; ++i) {
        px[size_t(i) * 4] = uint8_t(hi);
        px[size_t(i) * 4 + 1] = uint8_t(i >> 8);
        px[size_t(i) * 4 + 2] = uint8_t(i);
    }
}

struct Planes {
    Bytes y = Bytes(kSlice), co = Bytes(kSlice), cg = Bytes(kSlice);
    bool operator==(const Planes&) const = default;
};

// Rounds toward minus infinity, where plain integer division rounds toward zero: -3 gives -((1 +
// 3) / 2) = -2, not -1, and -4 gives -(5 / 2) = -2.
int floorHalf(int v) { return v >= 0 ? v / 2 : -((1 - v) / 2); }

class TightExhaustive : public ::testing::Test {
protected:
    void SetUp() override { tightInit(0); }
};

TEST_F(TightExhaustive, YCoCgFollowsItsFormulasAndInvertsEveryColour) {
    Bytes px, back(size_t(kSlice) * 4);
    Planes p, d;
    for (int r = 0; r < 256; ++r) {
        colourSlice(r, px);
        pixel2yCoCgC(kFmt, px.data(), p.y.data(), p.co.data(), p.cg.data(), kSlice);
        for (int i = 0; i < kSlice; ++i) {
            const int g = i >> 8, b = i & 255;
            // Sums wrap modulo 256 and can be undone, because each step adds a value the decoder
            // already holds. (255, 0, 0) gives co = 1, t = 255, cg = 255, Y = 127; backwards, g =
            // 127 - 127 = 0, t = 255, r = 255 - 0 and b = 1 + 255 = 0 modulo 256.
            const int co = (b - r) & 255;  // blue minus red
            const int t = (r + (co >> 1)) & 255;
            const int cg = (t - g) & 255;  // t minus green
            const int Y = (g + (cg >> 1)) & 255;
            ASSERT_EQ(p.y[size_t(i)], Y) << r << "," << g << "," << b;
            ASSERT_EQ(p.co[size_t(i)], co) << r << "," << g << "," << b;
            ASSERT_EQ(p.cg[size_t(i)], cg) << r << "," << g << "," << b;
        }
        yCoCg2pixelC(kFmt, back.data(), p.y.data(), p.co.data(), p.cg.data(), kSlice);
        ASSERT_EQ(back, px) << "slice R = " << r;
        pixel2yCoCgDeltaC(kFmt, px.data(), d.y.data(), d.co.data(), d.cg.data(), kSlice);
        // back still holds the right answer from the previous decode, so without this fill a
        // decoder that wrote nothing would pass.
        std::fill(back.begin(), back.end(), 0xFF);
        yCoCgDelta2pixelC(kFmt, back.data(), d.y.data(), d.co.data(), d.cg.data(), kSlice);
        ASSERT_EQ(back, px) << "differences, slice R = " << r;
    }
}

TEST_F(TightExhaustive, YCoCgFormsAgreeOnEveryColour) {
    const auto enc = runnable(pixel2yCoCgForms), encD = runnable(pixel2yCoCgDeltaForms);
    const auto dec = runnable(yCoCg2pixelForms), decD = runnable(yCoCgDelta2pixelForms);
    Bytes px, want(size_t(kSlice) * 4), got(size_t(kSlice) * 4);
    Planes ref, refD, p;
    for (int r = 0; r < 256; ++r) {
        colourSlice(r, px);
        pixel2yCoCgC(kFmt, px.data(), ref.y.data(), ref.co.data(), ref.cg.data(), kSlice);
        pixel2yCoCgDeltaC(kFmt, px.data(), refD.y.data(), refD.co.data(), refD.cg.data(), kSlice);
        for (size_t k = 1; k < enc.size(); ++k) {
            enc[k].fn(kFmt, px.data(), p.y.data(), p.co.data(), p.cg.data(), kSlice);
            ASSERT_TRUE(p == ref) << enc[k].name << ", slice R = " << r;
        }
        for (size_t k = 1; k < encD.size(); ++k) {
            encD[k].fn(kFmt, px.data(), p.y.data(), p.co.data(), p.cg.data(), kSlice);
            ASSERT_TRUE(p == refD) << encD[k].name << ", slice R = " << r;
        }
        // Decoders over every plane triple that an encoder produces.
        for (size_t k = 1; k < dec.size(); ++k) {
            // The input is the plain kernel's planes, not a form's own output, so a wrong encoder
            // form cannot mislead a decoder check.
            dec[k].fn(kFmt, got.data(), ref.y.data(), ref.co.data(), ref.cg.data(), kSlice);
            ASSERT_EQ(got, px) << dec[k].name << ", slice R = " << r;
        }
        for (size_t k = 1; k < decD.size(); ++k) {
            decD[k].fn(kFmt, got.data(), refD.y.data(), refD.co.data(), refD.cg.data(), kSlice);
            ASSERT_EQ(got, px) << decD[k].name << ", slice R = " << r;
        }
    }
}

TEST_F(TightExhaustive, YCoCgLFollowsTheLiftingStepsAndLosesAtMostOneInRedAndBlue) {
    const auto enc = runnable(pixel2yCoCgLForms);
    Bytes px, back(size_t(kSlice) * 4);
    Planes p, q;
    for (int r = 0; r < 256; ++r) {
        colourSlice(r, px);
        pixel2yCoCgLC(kFmt, px.data(), p.y.data(), p.co.data(), p.cg.data(), kSlice);
        for (int i = 0; i < kSlice; ++i) {
            const int g = i >> 8, b = i & 255;
            // Floor halving keeps both offsets in -128..127, so adding 128 fits a byte. For (0,
            // 255, 0): co = -128, t = 127, cg = floor(-127 / 2) = -64, stored as Y 63, Co 0, Cg
            // 64.
            const int co = floorHalf(r - g), t = g + co, cg = floorHalf(b - t);
            ASSERT_EQ(p.y[size_t(i)], t + cg) << r << "," << g << "," << b;
            ASSERT_EQ(p.co[size_t(i)], co + 128) << r << "," << g << "," << b;
            ASSERT_EQ(p.cg[size_t(i)], cg + 128) << r << "," << g << "," << b;
        }
        yCoCgL2pixelC(kFmt, back.data(), p.y.data(), p.co.data(), p.cg.data(), kSlice);
        for (int i = 0; i < kSlice; ++i) {
            const int g = i >> 8, b = i & 255;
            const uint8_t* o = &back[size_t(i) * 4];
            ASSERT_EQ(o[1], g) << r << "," << g << "," << b;
            // An odd r - g loses its low bit: r = 3, g = 0 gives co = 1 and t = 1, decoded as R =
            // 2, G = 0. For r = 0 the second alternative is -1, which a byte cannot hold, so 0
            // must come back exactly.
            ASSERT_TRUE(o[0] == r || o[0] == r - 1) << r << "," << g << "," << b << " -> R " << int(o[0]);
            ASSERT_TRUE(o[2] == b || o[2] == b - 1) << r << "," << g << "," << b << " -> B " << int(o[2]);
            ASSERT_EQ(o[3], 0);
        }
        for (size_t k = 1; k < enc.size(); ++k) {
            enc[k].fn(kFmt, px.data(), q.y.data(), q.co.data(), q.cg.data(), kSlice);
            ASSERT_TRUE(q == p) << enc[k].name << ", slice R = " << r;
        }
    }
}

TEST_F(TightExhaustive, YCoCgLDecoderClampsEveryPlaneTriple) {
    const auto dec = runnable(yCoCgL2pixelForms);
    Bytes co(kSlice), cg(kSlice), want(size_t(kSlice) * 4), got(size_t(kSlice) * 4);
    for (int i = 0; i < kSlice; ++i) {
        // The triples are built directly, because the lossy encoder maps several colours to one
        // triple and so cannot reach all of them.
        co[size_t(i)] = uint8_t(i >> 8);
        cg[size_t(i)] = uint8_t(i);
    }
    auto clamp = [](int v) { return uint8_t(std::clamp(v, 0, 255)); };
    for (int Y = 0; Y < 256; ++Y) {
        const Bytes y(kSlice, uint8_t(Y));
        yCoCgL2pixelC(kFmt, want.data(), y.data(), co.data(), cg.data(), kSlice);
        for (int i = 0; i < kSlice; ++i) {
            // Here c and g are the signed Co and Cg offsets; g is not green. Y = 255, Co = 255, Cg
            // = 0 gives c = 127, g = -128, t = 383, so R = 510 and G = 256 clamp to 255 while B is
            // 127.
            const int c = (i >> 8) - 128, g = (i & 255) - 128, t = Y - g;
            const uint8_t* o = &want[size_t(i) * 4];
            ASSERT_TRUE(o[0] == clamp(t + c) && o[1] == clamp(t - c) && o[2] == clamp(Y + g) && o[3] == 0)
                << "Y " << Y << " Co " << (c + 128) << " Cg " << (g + 128);
        }
        for (size_t k = 1; k < dec.size(); ++k) {
            dec[k].fn(kFmt, got.data(), y.data(), co.data(), cg.data(), kSlice);
            ASSERT_EQ(got, want) << dec[k].name << ", Y = " << Y;
        }
    }
}

}  // namespace
