// One-bit expansion and plane extraction against per-pixel references: the
// table-driven form at every pixel size, the built-in vector forms against the
// table-driven form at 32 bits per pixel, source reads stopping at the end of the
// source memory, the plane loop and its vector form, and the one-bit raster
// operation of two colours against the protocol's functions.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <random>
#include <vector>

#include "xserver/fb/fb.h"
#include "xserver/fb_fixture.h"

namespace {

// The rule for one pixel: a source bit of 1 gives (dst & fgand) ^ fgxor, a bit of 0 gives (dst &
// bgand) ^ bgxor. With and = 0 the result is the xor word whatever was there; with and =
// FB_ALLONES and xor = 0 the destination stays as it is.
struct Masks {
    FbBits fgand, fgxor, bgand, bgxor;
};

// Opaque (pure stores), transparent (background untouched) and general masks.
Masks masksOf(int kind, std::mt19937& rng) {
    // Draws from the caller's generator. The braced lists below evaluate left to right, so a given
    // seed gives the same masks again.
    auto r = [&] { return FbBits(rng()); };
    switch (kind) {
        case 0: return {0, r(), 0, r()};
        // The background pair leaves the destination alone. The | 1 keeps fgand from being 0, so
        // the foreground still depends on the old destination.
        case 1: return {r() | 1, r(), FB_ALLONES, 0};
        // Clearing bit 0 of bgand keeps it from being FB_ALLONES, so this kind can't turn into the
        // transparent one by chance.
        default: return {r(), r(), r() & ~1u, r()};
    }
}

// Destination pixel i of each row under the rule chosen by source bit srcX + i.
void refBltOne(const FbStip* src, int srcStride, int srcX, FbBits* dst, int dstStride, int dstX, int bpp, int pixels,
               int height, const Masks& m) {
    // Works on one pixel at a time with no tables or word-wide shortcuts, so it can serve as the
    // reference. srcX counts source bits, dstX destination bits, and the strides count 32-bit
    // words.
    for (int y = 0; y < height; y++)
        for (int i = 0; i < pixels; i++) {
            const int sb = srcX + i;
            // Bits are numbered from the least significant end: source bit 45 is bit 13 of word 1.
            const bool on = (src[y * srcStride + sb / 32] >> (sb % 32)) & 1;
            // Callers pass dstX as a multiple of bpp, and bpp divides 32, so a pixel never
            // straddles two words.
            const int db = dstX + i * bpp;
            FbBits& w = dst[y * dstStride + db / 32];
            const FbBits pm = FbFullMask(bpp) << (db % 32);
            // The masks apply at their position in the word and are not shifted to the pixel. At 8
            // bits, the pixel at bit 40 lies in word 1 under pm 0xFF00 and uses bits 8-15 of the
            // masks.
            const FbBits v = on ? (w & m.fgand) ^ m.fgxor : (w & m.bgand) ^ m.bgxor;
            w = (w & ~pm) | (v & pm);
        }
}

std::vector<FbBits> randomWords(std::mt19937& rng, size_t n) {
    std::vector<FbBits> v(n);
    for (auto& w : v) w = rng();
    return v;
}

TEST(FbBltOne, TableFormEqualsThePixelReferenceAtEveryPixelSize) {
    std::mt19937 rng(7);
    for (int bpp : {4, 8, 16, 32})
        for (int n = 0; n < 3000; n++) {
            // srcX up to 95 lets the blit start as far as two whole words into the source row,
            // which tests skipping words as well as shifting bits.
            const int srcX = int(rng() % 96), dstPix = int(rng() % 40), pixels = 1 + int(rng() % 90);
            const int height = 1 + int(rng() % 4);
            // Rounded up to whole words, with a spare word in about half the cases so that the
            // stride differs from the words used. srcX 95 with 90 pixels gives (185 + 31) / 32 =
            // 6.
            const int srcStride = (srcX + pixels + 31) / 32 + int(rng() % 2);
            // The extra word holds random data that must survive, so a store past the end of a row
            // makes the comparison fail.
            const int dstStride = ((dstPix + pixels) * bpp + 31) / 32 + 1;
            std::vector<FbStip> src = randomWords(rng, size_t(srcStride * height));
            if (n % 5 == 0)
                for (auto& w : src) w &= rng();  // sparse sources
            const Masks m = masksOf(n % 3, rng);
            // got is copied from want before either is drawn on. Both start from the same noise,
            // and bits outside the blit are compared too.
            std::vector<FbBits> want = randomWords(rng, size_t(dstStride * height)), got = want;
            refBltOne(src.data(), srcStride, srcX, want.data(), dstStride, dstPix * bpp, bpp, pixels, height, m);
            // The width goes in as destination bits (pixels * bpp), whereas the reference takes a
            // pixel count.
            fbBltOneGeneral(src.data(), srcStride, srcX, got.data(), dstStride, dstPix * bpp, bpp, pixels * bpp, height,
                            m.fgand, m.fgxor, m.bgand, m.bgxor);
            ASSERT_EQ(got, want) << "bpp " << bpp << " srcX " << srcX << " dst pixel " << dstPix << " pixels " << pixels
                                 << " height " << height << " masks " << n % 3;
        }
}

TEST(FbBltOne, SourceBitsCrossTheWordBoundaryFromBit31) {
    // Source bit 31 of word 0 then bit 0 of word 1, at every pixel size, destination
    // at pixel 0 of a word.
    const FbStip src[2] = {0x80000000u, 0x00000002u};  // pixels 0 on, 1 off, 2 on
    for (int bpp : {4, 8, 16, 32}) {
        std::vector<FbBits> dst(4, 0);
        // Starts at source bit 31, so pixel 0 comes from word 0 and pixels 1 and 2 from word 1. On
        // pixels become all ones and off pixels 0: at 8 bits the first word ends as 0x00FF00FF.
        fbBltOne(const_cast<FbStip*>(src), 2, 31, dst.data(), 4, 0, bpp, 3 * bpp, 1, 0, FB_ALLONES, 0, 0);
        std::vector<FbBits> want(4, 0);
        refBltOne(src, 2, 31, want.data(), 4, 0, bpp, 3, 1, {0, FB_ALLONES, 0, 0});
        EXPECT_EQ(dst, want) << "bpp " << bpp;
    }
}

TEST(FbBltOne, BuiltInFormsEqualTheTableFormAt32Bits) {
    std::mt19937 rng(11);
    std::vector<FbStip> src;
    std::vector<FbBits> a, b;
    // Covers the 32 source bit offsets against 32 destination pixel offsets and widths 1-80, so
    // heads, tails and whole blocks of differing lengths meet at differing alignments. That is
    // 81920 shapes, each with three kinds of masks.
    for (int srcX = 0; srcX < 32; srcX++)
        for (int dstX = 0; dstX < 32; dstX++)
            for (int pixels = 1; pixels <= 80; pixels++) {
                const int height = 1 + (srcX + dstX + pixels) % 4;
                // No spare source word here, unlike the random test above; only the destination
                // row gets one spare pixel.
                const int srcStride = (srcX + pixels + 31) / 32;
                const int dstStride = dstX + pixels + 1;
                src = randomWords(rng, size_t(srcStride * height));
                a = randomWords(rng, size_t(dstStride * height));
                for (int kind = 0; kind < 3; kind++) {
                    const Masks m = masksOf(kind, rng);
                    // b and c both restart from a, so one kind's drawing doesn't carry over into
                    // the next.
                    b = a;
                    std::vector<FbBits> c = a;
                    fbBltOneGeneral(src.data(), srcStride, srcX, b.data(), dstStride, dstX * 32, 32, pixels * 32,
                                    height, m.fgand, m.fgxor, m.bgand, m.bgxor);
                    // Same arguments as the call above. Only the entry point differs, so a
                    // mismatch points to the form fbBltOne picked at 32 bits.
                    fbBltOne(src.data(), srcStride, srcX, c.data(), dstStride, dstX * 32, 32, pixels * 32, height,
                             m.fgand, m.fgxor, m.bgand, m.bgxor);
                    ASSERT_EQ(c, b) << "srcX " << srcX << " dst pixel " << dstX << " pixels " << pixels << " height "
                                    << height << " masks " << kind;
                }
            }
}

// Source rows whose last word ends right before a page that may not be touched.
class GuardedSource {
public:
    // Maps enough pages for the words plus one guard page, and places the words against the guard.
    // With 4096-byte pages, 9 words take 36 bytes: one data page, the words at offset 4060, and
    // the guard at offset 4096.
    GuardedSource(size_t words) {
        page_ = size_t(sysconf(_SC_PAGESIZE));
        const size_t bytes = words * 4, pages = (bytes + page_ - 1) / page_;
        size_ = (pages + 1) * page_;
        map_ = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // On failure words_ stays null, and the tests assert on words() before they use it.
        if (map_ == MAP_FAILED) {
            map_ = nullptr;
            return;
        }
        // From here on a read of even one byte past the last word faults and ends the test
        // program, so an overread can't go unnoticed.
        mprotect(static_cast<char*>(map_) + pages * page_, page_, PROT_NONE);
        // The byte count is a multiple of 4 and so is the page size, so the pointer is aligned for
        // 32-bit reads.
        words_ = reinterpret_cast<FbStip*>(static_cast<char*>(map_) + pages * page_ - bytes);
    }
    // Unmaps the guard page together with the data; pointers obtained from words() end with the
    // object.
    ~GuardedSource() {
        if (map_) munmap(map_, size_);
    }
    FbStip* words() const { return words_; }

private:
    void* map_ = nullptr;
    size_t size_ = 0, page_ = 0;
    FbStip* words_ = nullptr;
};

TEST(FbBltOne, ReadsNothingPastTheLastSourceRow) {
    std::mt19937 rng(3);
    for (int bpp : {1, 4, 8, 16, 32})
        for (int srcX : {0, 1, 17, 31, 32, 45})
            for (int pixels : {1, 5, 31, 32, 33, 64, 70})
                for (int kind = 0; kind < 3; kind++) {
                    const int height = 3;
                    // The stride must stay exact. A spare word at the end of the row would lie
                    // between the last needed word and the guard page and hide an overread of one
                    // word.
                    const int srcStride = (srcX + pixels + 31) / 32;
                    GuardedSource g(size_t(srcStride * height));
                    ASSERT_NE(g.words(), nullptr);
                    for (int i = 0; i < srcStride * height; i++) g.words()[i] = rng();
                    // Sized for the larger destination offset of 3 pixels, plus one word whose
                    // contents must survive.
                    const int dstStride = ((pixels + 3) * bpp + 31) / 32 + 1;
                    for (int dstPix : {0, 3}) {
                        std::vector<FbBits> got = randomWords(rng, size_t(dstStride * height)), want = got;
                        const Masks m = masksOf(kind, rng);
                        fbBltOne(g.words(), srcStride, srcX, got.data(), dstStride, dstPix * bpp, bpp, pixels * bpp,
                                 height, m.fgand, m.fgxor, m.bgand, m.bgxor);
                        if (bpp != 1)  // no expansion to one bit: nothing drawn
                            refBltOne(g.words(), srcStride, srcX, want.data(), dstStride, dstPix * bpp, bpp, pixels,
                                      height, m);
                        ASSERT_EQ(got, want) << "bpp " << bpp << " srcX " << srcX << " pixels " << pixels;
                    }
                }
}

TEST(FbPushImage, OneBitAndDeeperPushesReadNothingPastTheSource) {
    // A solid push onto a bitmap goes through the block transfer, onto deeper pixmaps
    // through the expansion: the last source row ends at an inaccessible page.
    qortest::FbScreenOptions withDepth16;
    withDepth16.depth16 = true;
    qortest::FbServer server(withDepth16);
    ScreenPtr s = server.screen;
    for (int depth : {1, 8, 16, 24}) {
        // Pushes go to x 3, y 1 with at most 64 columns and 4 rows, so they stay inside 80x6 and
        // no clipping shortens the source reads.
        PixmapPtr p = s->CreatePixmap(s, 80, 6, depth, 0);
        ASSERT_NE(p, nullptr);
        GCPtr gc = server.gc(depth);
        // The values follow the order of the mask bits: function 6 (GXxor), then the foreground.
        qortest::changeGC(gc, GCFunction | GCForeground, {6, 0x5A5A5A5Au});
        ValidateGC(&p->drawable, gc);
        for (int srcX : {0, 7, 31})
            for (int w : {1, 25, 33, 64 - srcX}) {
                const int stride = (srcX + w + 31) / 32;
                GuardedSource g(size_t(stride * 4));
                ASSERT_NE(g.words(), nullptr);
                for (int i = 0; i < stride * 4; i++) g.words()[i] = 0x9E3779B9u * FbStip(i + 1);
                // No pixels are compared; the test passes when these calls return without a fault.
                fbPushImage(&p->drawable, gc, g.words(), stride, srcX, 3, 1, w, 4);
            }
        FreeGC(gc, 0);
        s->DestroyPixmap(p);
    }
}

TEST(FbBltOne, TransparentExpansionOfZeroBitsChangesNothing) {
    std::mt19937 rng(5);
    const std::vector<FbStip> src(12, 0);
    for (int bpp : {4, 8, 16, 32}) {
        std::vector<FbBits> dst = randomWords(rng, 4 * 80);
        const std::vector<FbBits> before = dst;
        // The background pair keeps the destination while the foreground pair would change it, so
        // a zero bit taken for a one shows up. Each row uses bits 7-76 of its three source words.
        fbBltOne(const_cast<FbStip*>(src.data()), 3, 7, dst.data(), 80, 3 * bpp, bpp, 70 * bpp, 4, 0x1234, 0xFFFF,
                 FB_ALLONES, 0);
        EXPECT_EQ(dst, before) << "bpp " << bpp;
    }
}

// Destination bit dstX + i under the rule of source pixel i's plane bit.
void refBltPlane(const FbBits* src, int srcStride, int srcX, int bpp, FbStip* dst, int dstStride, int dstX, int pixels,
                 int height, const Masks& m, FbBits plane) {
    for (int y = 0; y < height; y++)
        for (int i = 0; i < pixels; i++) {
            const int sb = srcX + i * bpp;
            // srcX is a multiple of bpp, so the pixel lies within one word. It is shifted down to
            // bit 0 because plane is given relative to the pixel, not to the word.
            const FbBits pixel = (src[y * srcStride + sb / 32] >> (sb % 32)) & FbFullMask(bpp);
            const bool on = pixel & plane;
            const int db = dstX + i;
            FbStip& w = dst[y * dstStride + db / 32];
            const FbStip bit = FbStip(1) << (db % 32);
            // As in refBltOne, the masks act at the bit's place in the word, so destination bit 37
            // uses bit 5 of the masks.
            const FbStip v = on ? (w & m.fgand) ^ m.fgxor : (w & m.bgand) ^ m.bgxor;
            w = (w & ~bit) | (v & bit);
        }
}

TEST(FbBltPlane, EqualsThePixelReferenceAtEveryPixelSize) {
    std::mt19937 rng(13);
    for (int bpp : {1, 4, 8, 16, 32})
        for (int n = 0; n < 3000; n++) {
            const int srcPix = int(rng() % 40), dstX = int(rng() % 70), pixels = 1 + int(rng() % 100);
            const int height = 1 + int(rng() % 3);
            const int srcStride = ((srcPix + pixels) * bpp + 31) / 32;
            const int dstStride = (dstX + pixels + 31) / 32 + 1;
            const std::vector<FbBits> src = randomWords(rng, size_t(srcStride * height));
            // The plane is picked inside the pixel; at 1 bit per pixel this leaves only plane 1.
            const FbBits plane = FbBits(1) << (rng() % unsigned(bpp));
            const Masks m = masksOf(n % 3, rng);
            std::vector<FbStip> want = randomWords(rng, size_t(dstStride * height)), got = want;
            refBltPlane(src.data(), srcStride, srcPix * bpp, bpp, want.data(), dstStride, dstX, pixels, height, m, plane);
            // Here the width is counted in source bits, since the destination has one bit per
            // pixel.
            fbBltPlane(const_cast<FbBits*>(src.data()), srcStride, srcPix * bpp, bpp, got.data(), dstStride, dstX,
                       pixels * bpp, height, m.fgand, m.fgxor, m.bgand, m.bgxor, plane);
            ASSERT_EQ(got, want) << "bpp " << bpp << " src pixel " << srcPix << " dstX " << dstX << " pixels " << pixels;
        }
}

TEST(FbBltPlane, ThirtyTwoBitPixelLoopAndVectorFormAgree) {
    // 3 pixels take the one-pixel loop, 4 pixels the vector form; the first three
    // bits must come out the same.  Then runs whose destination starts at bit 30
    // (bits 30, 31 and 0-2 of the next word) and at bit 5 (a head of 11 pixels, one
    // 16-bit half, a tail of 13), and a long run, with every other bit kept.
    const FbBits plane = 0x00000100u;
    std::vector<FbBits> src(64);
    // The two pixel values differ in bit 8, the plane read, but agree in bits 9-15, so testing a
    // neighbouring bit gives a wrong answer. The formula gives on for pixel 0, off for 1-4 and on
    // for 5.
    for (size_t i = 0; i < src.size(); i++) src[i] = (i * 7 + i / 3) % 5 < 2 ? 0xAB01FF00u : 0x5400FE00u;
    struct Case {
        int dstX, pixels;
    } cases[] = {{0, 3}, {0, 4}, {30, 5}, {5, 40}, {16, 16}, {16, 48}, {0, 64}, {9, 55}};
    const Masks copy = {0, FB_ALLONES, 0, 0};
    for (const Case& c : cases) {
        // The runs end within the first two words, so the third must come out unchanged.
        std::vector<FbStip> got = {0x5A5A5A5Au, 0xC3C3C3C3u, 0x0F0F0F0Fu}, want = got;
        fbBltPlane(src.data(), 64, 0, 32, got.data(), 3, c.dstX, c.pixels * 32, 1, copy.fgand, copy.fgxor, copy.bgand,
                   copy.bgxor, plane);
        refBltPlane(src.data(), 64, 0, 32, want.data(), 3, c.dstX, c.pixels, 1, copy, plane);
        EXPECT_EQ(got, want) << "dstX " << c.dstX << " pixels " << c.pixels;
    }
    std::vector<FbStip> three(1, 0), four(1, 0);
    fbBltPlane(src.data(), 64, 0, 32, three.data(), 1, 0, 96, 1, 0, FB_ALLONES, 0, 0, plane);
    fbBltPlane(src.data(), 64, 0, 32, four.data(), 1, 0, 128, 1, 0, FB_ALLONES, 0, 0, plane);
    // The mask drops the fourth pixel's bit, which only the longer run draws.
    EXPECT_EQ(three[0], four[0] & 7u);
    // Bit 30 with 5 pixels: only bits 30, 31 of word 0 and 0-2 of word 1 change.
    std::vector<FbStip> bits = {0, 0};
    // Both pairs store ones, so the source doesn't matter and the result shows exactly which bits
    // were written.
    fbBltPlane(src.data(), 64, 0, 32, bits.data(), 2, 30, 5 * 32, 1, 0, FB_ALLONES, 0, FB_ALLONES, plane);
    EXPECT_EQ(bits[0], 0xC0000000u);
    EXPECT_EQ(bits[1], 0x00000007u);
}

TEST(FbBltPlane, WidthZeroDrawsNothing) {
    FbBits src[2] = {~0u, ~0u};
    FbStip dst[1] = {0x1234u};
    // Bit 3 of 0x1234 is clear and both pairs store ones, so one stray bit drawn at dstX 3 would
    // give 0x123C.
    fbBltPlane(src, 2, 0, 32, dst, 1, 3, 0, 1, 0, FB_ALLONES, 0, FB_ALLONES, 1);
    fbBltPlane(src, 2, 0, 8, dst, 1, 3, 0, 1, 0, FB_ALLONES, 0, FB_ALLONES, 1);
    EXPECT_EQ(dst[0], 0x1234u);
}

TEST(FbOneBitRop, TwoColourFunctionFollowsTheProtocolFunctions) {
    // The function applied to (source bit, destination bit) with the source standing
    // for the foreground where it is 1 and for the background where it is 0.
    auto apply = [](int rop, int s, int d) { return (rop >> ((s ? 0 : 2) + (d ? 0 : 1))) & 1; };
    for (int alu = 0; alu < 16; alu++)
        for (int fg = 0; fg < 2; fg++)
            for (int bg = 0; bg < 2; bg++)
                for (int s = 0; s < 2; s++)
                    for (int d = 0; d < 2; d++) {
                        const int colour = s ? fg : bg;
                        const int want = int(qortest::protocolRop(alu, uint32_t(colour), uint32_t(d)) & 1);
                        // The extra bits 2 and 4 lie above bit 0, while the expected value uses
                        // the bare colours, so the result may depend on bit 0 of each colour only.
                        EXPECT_EQ(apply(fbOpaqueStipple1Rop(alu, FbBits(fg) | 2, FbBits(bg) | 4), s, d), want)
                            << "alu " << alu << " fg " << fg << " bg " << bg << " s " << s << " d " << d;
                        // In the transparent form a source bit of 0 must keep the destination,
                        // whatever the function.
                        const int keep = s ? int(qortest::protocolRop(alu, uint32_t(fg), uint32_t(d)) & 1) : d;
                        EXPECT_EQ(apply(fbStipple1Rop(alu, FbBits(fg)), s, d), keep)
                            << "transparent alu " << alu << " fg " << fg << " s " << s << " d " << d;
                    }
}

}  // namespace
