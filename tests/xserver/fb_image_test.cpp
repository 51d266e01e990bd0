// Pushed bitmaps against a reference of 1x1 fills, and the cases of images that Xvfb
// cannot show: GetImage of a window without a border clip, unknown formats, and
// one-bit masks pushed through PushPixels onto every pixel size.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "xserver/fb_fixture.h"
#include "xserver/mi_fixture.h"

namespace {

using qortest::changeGC;
using qortest::fbPixel;

// Compares bitmap pushes with a slower drawing that makes one 1x1 fill per set bit inside the
// clip, and checks a few single image calls against fixed results. The two random tests give a got
// and a want pixmap the same starting contents, draw on both through one GC, and compare them as
// row-by-row lists of pixel values, which leaves row padding out. The GC is validated against each
// pixmap before drawing on it, since the composite clip depends on the drawable. Random values
// come from one seeded generator per test, so an added or removed rng call changes the later
// cases.
std::vector<uint32_t> pixelsOf(PixmapPtr p) {
    std::vector<uint32_t> v;
    for (int y = 0; y < p->drawable.height; y++)
        for (int x = 0; x < p->drawable.width; x++) v.push_back(fbPixel(p, x, y));
    return v;
}

// Fills whole rows of devKind bytes, padding included, so a pixmap of any depth gets random pixels
// without per-depth packing.
void randomFill(PixmapPtr p, std::mt19937& rng) {
    auto* b = static_cast<uint8_t*>(p->devPrivate);
    for (size_t i = 0; i < size_t(p->devKind) * p->drawable.height; i++) b[i] = uint8_t(rng());
}

TEST(FbPushImage, SolidPushEqualsOneByOneFillsOfTheSetBits) {
    std::mt19937 rng(29);
    qortest::FbServer server;
    ScreenPtr s = server.screen;
    for (int depth : {1, 4, 8, 24, 32})
        for (int n = 0; n < 60; n++) {
            const int w = 1 + int(rng() % 50), h = 1 + int(rng() % 12);
            PixmapPtr got = s->CreatePixmap(s, w, h, depth, 0), want = s->CreatePixmap(s, w, h, depth, 0);
            ASSERT_TRUE(got && want);
            randomFill(got, rng);
            // Many raster functions and partial plane masks keep part of the old pixel, so both
            // pixmaps must start out equal.
            memcpy(want->devPrivate, got->devPrivate, size_t(got->devKind) * size_t(h));
            GCPtr gc = server.gc(depth);
            // n % 16 walks through the sixteen raster functions, and every fourth case has a
            // random plane mask. The clip below depends on n % 3, so 60 cases meet each function
            // both with and without a client clip.
            changeGC(gc, GCFunction | GCPlaneMask | GCForeground,
                     {uint32_t(n % 16), n % 4 ? ~0u : uint32_t(rng()), uint32_t(rng())});
            if (n % 3) {
                // Allocated with malloc and not freed here, because ChangeClip takes the array
                // over. The two rectangles may overlap, which CT_UNSORTED permits.
                xRectangle* clip = static_cast<xRectangle*>(malloc(2 * sizeof(xRectangle)));
                clip[0] = {int16_t(rng() % 10), int16_t(rng() % 5), uint16_t(1 + rng() % 30), uint16_t(1 + rng() % 8)};
                clip[1] = {int16_t(20 + rng() % 10), int16_t(rng() % 5), uint16_t(1 + rng() % 30),
                           uint16_t(1 + rng() % 8)};
                gc->funcs->ChangeClip(gc, CT_UNSORTED, clip, 2);
            }
            // The mask: rows of mw bits from bit srcX, landing at (x, y).
            const int mw = 1 + int(rng() % 60), mh = 1 + int(rng() % 14), srcX = int(rng() % 40);
            // The origin ranges over -6 to 13 and -3 to 4, so masks also hang over the left and
            // top edges and have to be clipped.
            const int x = int(rng() % 20) - 6, y = int(rng() % 8) - 3;
            // Counted in 32-bit words and including the skipped srcX bits: srcX 39 with mw 60
            // needs 99 bits, and (39 + 60 + 31) / 32 gives 4 words.
            const int stride = (srcX + mw + 31) / 32;
            std::vector<FbStip> mask(size_t(stride * mh));
            // Every fifth mask ANDs three random words, leaving about one bit in eight set, so
            // short isolated runs occur as well as dense ones.
            for (auto& m : mask) m = FbStip(n % 5 == 0 ? rng() & rng() & rng() : rng());

            ValidateGC(&got->drawable, gc);
            fbPushImage(&got->drawable, gc, mask.data(), stride, srcX, x, y, mw, mh);
            ValidateGC(&want->drawable, gc);
            RegionPtr clip = fbGetCompositeClip(gc);
            for (int r = 0; r < mh; r++)
                for (int c = 0; c < mw; c++) {
                    // The lowest bit of a word is the leftmost pixel: srcX 30 and c 5 give bit 35,
                    // which is bit 3 of word 1.
                    const int b = srcX + c;
                    if (!((mask[size_t(r * stride + b / 32)] >> (b % 32)) & 1)) continue;
                    // The boxes of a region do not overlap, so a pixel is filled at most once. A
                    // second fill would undo the first under a function such as xor.
                    const BoxRec* box = RegionRects(clip);
                    for (int k = RegionNumRects(clip); k > 0; k--, box++)
                        if (x + c >= box->x1 && x + c < box->x2 && y + r >= box->y1 && y + r < box->y2)
                            fbFill(&want->drawable, gc, x + c, y + r, 1, 1);
                }
            ASSERT_EQ(pixelsOf(got), pixelsOf(want)) << "depth " << depth << " case " << n;
            FreeGC(gc, 0);
            s->DestroyPixmap(got);
            s->DestroyPixmap(want);
        }
}

TEST(FbPushImage, TiledAndStippledPushesEqualOneByOneFillsOfTheSetBits) {
    // Each run of set bits is filled with the pattern aligned to the GC's origin, not
    // to the run: the same pixels as one 1x1 fill per set bit.
    std::mt19937 rng(31);
    qortest::FbServer server;
    ScreenPtr s = server.screen;
    for (int depth : {1, 4, 8, 24, 32})
        for (int n = 0; n < 60; n++) {
            const int w = 1 + int(rng() % 50), h = 1 + int(rng() % 12);
            PixmapPtr got = s->CreatePixmap(s, w, h, depth, 0), want = s->CreatePixmap(s, w, h, depth, 0);
            // Cycles through tiled (1), stippled (2) and opaque stippled (3), and over 60 cases
            // pairs each style with all sixteen functions.
            const int style = 1 + n % 3;
            const int pw = 1 + int(rng() % 40), ph = 1 + int(rng() % 7);
            // A tile must have the depth of the destination, while a stipple is always one bit
            // deep.
            PixmapPtr pat = s->CreatePixmap(s, pw, ph, style == FillTiled ? depth : 1, 0);
            ASSERT_TRUE(got && want && pat);
            randomFill(got, rng);
            randomFill(pat, rng);
            memcpy(want->devPrivate, got->devPrivate, size_t(got->devKind) * size_t(h));
            GCPtr gc = server.gc(depth);
            // The values must follow the ascending order of the mask bits, not the order in which
            // the flags are written. Origins run from -30 to 29, with negative ones passed as
            // their 32-bit pattern.
            changeGC(gc, GCFunction | GCPlaneMask | GCForeground | GCBackground | GCFillStyle | GCTileStipXOrigin |
                             GCTileStipYOrigin,
                     {uint32_t(n % 16), n % 4 ? ~0u : uint32_t(rng()), uint32_t(rng()), uint32_t(rng()),
                      uint32_t(style), uint32_t(int(rng() % 60) - 30), uint32_t(int(rng() % 60) - 30)});
            // The pattern is a pointer and cannot travel in the 32-bit value list above, so it is
            // set by a separate call.
            ChangeGCVal v;
            v.ptr = pat;
            ASSERT_EQ(ChangeGC(nullptr, gc, style == FillTiled ? GCTile : GCStipple, &v), Success);
            const int mw = 1 + int(rng() % 60), mh = 1 + int(rng() % 14), srcX = int(rng() % 40);
            const int x = int(rng() % 20) - 6, y = int(rng() % 8) - 3;
            const int stride = (srcX + mw + 31) / 32;
            std::vector<FbStip> mask(size_t(stride * mh));
            // Every fifth mask is entirely clear, and such a push must leave the destination
            // unchanged.
            for (auto& m : mask) m = FbStip(n % 5 == 0 ? 0 : rng());

            ValidateGC(&got->drawable, gc);
            fbPushImage(&got->drawable, gc, mask.data(), stride, srcX, x, y, mw, mh);
            ValidateGC(&want->drawable, gc);
            RegionPtr clip = fbGetCompositeClip(gc);
            for (int r = 0; r < mh; r++)
                for (int c = 0; c < mw; c++) {
                    const int b = srcX + c;
                    if (!((mask[size_t(r * stride + b / 32)] >> (b % 32)) & 1)) continue;
                    const BoxRec* box = RegionRects(clip);
                    for (int k = RegionNumRects(clip); k > 0; k--, box++)
                        if (x + c >= box->x1 && x + c < box->x2 && y + r >= box->y1 && y + r < box->y2)
                            fbFill(&want->drawable, gc, x + c, y + r, 1, 1);
                }
            ASSERT_EQ(pixelsOf(got), pixelsOf(want)) << "depth " << depth << " case " << n << " style " << style;
            FreeGC(gc, 0);
            s->DestroyPixmap(pat);
            s->DestroyPixmap(got);
            s->DestroyPixmap(want);
        }
}

TEST(FbPushImage, PushPixelsDrawsTheBitmapsSetBitsAtTheAbsolutePoint) {
    qortest::FbServer server;
    ScreenPtr s = server.screen;
    PixmapPtr bitmap = s->CreatePixmap(s, 5, 2, 1, 0);
    // The zeros in the expected picture rely on a new pixmap starting out cleared.
    PixmapPtr dst = s->CreatePixmap(s, 8, 4, 24, 0);
    ASSERT_TRUE(bitmap && dst);
    // Rows are padded to 32 bits, so a bitmap 5 pixels wide takes one word per row and the word
    // index is the row number.
    static_cast<uint32_t*>(bitmap->devPrivate)[0] = 0x11;  // row 0: pixels 0 and 4
    static_cast<uint32_t*>(bitmap->devPrivate)[1] = 0x06;  // row 1: pixels 1 and 2
    GCPtr gc = server.gc(24);
    changeGC(gc, GCForeground, {0x00ABCDEF});
    ValidateGC(&dst->drawable, gc);
    // The size is 5x2 and the target point (2, 1), so pixels 0 and 4 of row 0 land at x 2 and 6 of
    // row 1, and pixels 1 and 2 of row 1 at x 3 and 4 of row 2.
    gc->ops->PushPixels(gc, bitmap, &dst->drawable, 5, 2, 2, 1);
    const std::vector<uint32_t> want = {
        0, 0, 0,        0,        0,        0, 0,        0,  //
        0, 0, 0xABCDEF, 0,        0,        0, 0xABCDEF, 0,  //
        0, 0, 0,        0xABCDEF, 0xABCDEF, 0, 0,        0,  //
        0, 0, 0,        0,        0,        0, 0,        0,
    };
    EXPECT_EQ(pixelsOf(dst), want);
    FreeGC(gc, 0);
    s->DestroyPixmap(bitmap);
    s->DestroyPixmap(dst);
}

TEST(FbGetImage, WindowWithoutBorderClipLeavesTheBufferAlone) {
    qortest::MiServer server;
    WindowPtr w = server.window(server.root, 5, 5, 20, 10, 0, CWBackPixel, {0x123456});
    ASSERT_NE(w, nullptr);  // never mapped: its border clip is empty
    // One word for each of the 20x10 pixels, preset to a pattern that shows up any write, even of
    // zeros.
    std::vector<uint32_t> buf(200, 0xA5A5A5A5u);
    server.screen->GetImage(&w->drawable, 0, 0, 20, 10, 2 /* ZPixmap */, ~0ul,
                            reinterpret_cast<char*>(buf.data()));
    // A single plane needs just one padded word per row, so the same buffer is large enough.
    server.screen->GetImage(&w->drawable, 0, 0, 20, 10, 1 /* XYPixmap */, 1ul,
                            reinterpret_cast<char*>(buf.data()));
    EXPECT_EQ(buf, std::vector<uint32_t>(200, 0xA5A5A5A5u));
}

TEST(FbPutImage, UnknownFormatDrawsNothing) {
    qortest::FbServer server;
    ScreenPtr s = server.screen;
    PixmapPtr p = s->CreatePixmap(s, 4, 4, 8, 0);
    ASSERT_NE(p, nullptr);
    GCPtr gc = server.gc(8);
    ValidateGC(&p->drawable, gc);
    // All ones, so that data copied to the pixmap would show against its zero pixels.
    std::vector<uint32_t> data(64, ~0u);
    // The format argument is the 3: the protocol defines only 0 to 2, for XYBitmap, XYPixmap and
    // ZPixmap.
    gc->ops->PutImage(&p->drawable, gc, 8, 0, 0, 4, 4, 0, 3, reinterpret_cast<char*>(data.data()));
    EXPECT_EQ(pixelsOf(p), std::vector<uint32_t>(16, 0));
    FreeGC(gc, 0);
    s->DestroyPixmap(p);
}

}  // namespace
