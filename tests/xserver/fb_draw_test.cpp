// Framebuffer pixmaps, bitmap regions, best sizes, window procedures and solid fills
// over the framebuffer test screen.  Fills are checked against a pixel-by-pixel
// reference written from the protocol's raster functions; pixmaps whose memory ends
// (or starts) at an inaccessible page catch any access outside the rows.
#include <gtest/gtest.h>
#include <pixman.h>

#include <climits>
#include <cstring>
#include <random>
#include <vector>

#include "xserver/fb_fixture.h"
#include "xserver/include/window.h"

namespace {

using qortest::changeGC;
using qortest::FbServer;
using qortest::fbPixel;
using qortest::fbSetPixel;
using qortest::GuardedPixmap;
using qortest::protocolPixel;


uint32_t depthMask(int depth) { return depth >= 32 ? ~0u : (1u << depth) - 1; }

// The pixel a solid fill leaves, from the protocol text: fg under alu and the plane
// mask, compared in the depth's planes.
uint32_t solidReference(int alu, uint32_t fg, uint32_t pm, uint32_t old, int depth) {
    return protocolPixel(alu, fg, old, pm) & depthMask(depth);
}

TEST(FbPixmap, StridesLimitsAndLayout) {
    FbServer server;
    ScreenPtr s = server.screen;
    struct {
        int width, height, depth;
        bool made;
        int devKind;
    } cases[] = {
        {1, 1, 24, true, 4},         {33, 1, 1, true, 8},       {0, 0, 8, true, 0},       {0, 5, 24, true, 0},
        {3, 2, 4, true, 4},          {32767, 1, 32, true, 131068}, {32768, 1, 32, false, 0}, {1, 32767, 8, true, 4},
        {1, 32768, 8, false, 0},     {131071 * 8 / 8, 1, 8, false, 0}, {65535, 1, 1, true, 8192}, {5, 5, 16, false, 0},
        {5, 5, 7, false, 0},         {5, 5, 0, false, 0},        {-1, 5, 8, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.depth);
        PixmapPtr p = s->CreatePixmap(s, c.width, c.height, c.depth, CREATE_PIXMAP_USAGE_SCRATCH);
        ASSERT_EQ(p != nullptr, c.made);
        if (!p) continue;
        EXPECT_EQ(p->devKind, c.devKind);
        EXPECT_EQ(p->refcnt, 1);
        EXPECT_EQ(p->drawable.type, DRAWABLE_PIXMAP);
        EXPECT_EQ(p->drawable.bitsPerPixel, PixmapWidthPaddingInfo[c.depth].bitsPerPixel);
        EXPECT_EQ(p->usage_hint, unsigned(CREATE_PIXMAP_USAGE_SCRATCH));
        EXPECT_EQ(p->drawable.serialNumber, globalSerialNumber);
        // Pixels follow the record and its privates, 8-aligned, and start zeroed.
        const uintptr_t pixels = reinterpret_cast<uintptr_t>(p->devPrivate);
        EXPECT_EQ(pixels % 8, 0u);
        EXPECT_GE(pixels, reinterpret_cast<uintptr_t>(p) + s->totalPixmapSize);
        EXPECT_LT(pixels, reinterpret_cast<uintptr_t>(p) + s->totalPixmapSize + 8);
        const size_t bytes = size_t(p->devKind) * size_t(c.height);
        const uint8_t* px = static_cast<const uint8_t*>(p->devPrivate);
        for (size_t i = 0; i < bytes && i < 4096; i++) ASSERT_EQ(px[i], 0) << i;
        s->DestroyPixmap(p);
    }
    // References: a second holder keeps the pixmap.
    PixmapPtr p = s->CreatePixmap(s, 4, 4, 8, 0);
    p->refcnt++;
    EXPECT_TRUE(s->DestroyPixmap(p));
    EXPECT_EQ(p->refcnt, 1);
    EXPECT_EQ(qortest::fbScreenPixmaps(), 2);  // this one and the default stipple
    EXPECT_TRUE(s->DestroyPixmap(p));
}

// Blocks of large pixmaps are kept for the next pixmap of about the same size; a
// reused block starts zeroed again, except for the pixel rows of a backing pixmap.
TEST(FbPixmap, LargeBlocksAreReusedAndStartZeroed) {
    FbServer server;
    ScreenPtr s = server.screen;
    auto scribble = [](PixmapPtr p) {
        memset(p->devPrivate, 0xa5, size_t(p->devKind) * p->drawable.height);
    };
    auto allZero = [](PixmapPtr p) {
        const uint8_t* px = static_cast<const uint8_t*>(p->devPrivate);
        const size_t bytes = size_t(p->devKind) * p->drawable.height;
        for (size_t i = 0; i < bytes; i++)
            if (px[i]) return false;
        return true;
    };
    PixmapPtr big = s->CreatePixmap(s, 1024, 512, 32, 0);
    ASSERT_NE(big, nullptr);
    const uintptr_t bigBlock = reinterpret_cast<uintptr_t>(big);
    scribble(big);
    s->DestroyPixmap(big);

    // Half the size does not take the kept block; a little less does, cleared, with a
    // record as new.
    PixmapPtr half = s->CreatePixmap(s, 512, 512, 32, 0);
    EXPECT_NE(reinterpret_cast<uintptr_t>(half), bigBlock);
    PixmapPtr again = s->CreatePixmap(s, 1000, 512, 24, CREATE_PIXMAP_USAGE_SCRATCH);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(again), bigBlock);
    EXPECT_TRUE(allZero(again));
    EXPECT_EQ(again->devKind, 4000);
    EXPECT_EQ(again->refcnt, 1);
    EXPECT_EQ(again->drawable.width, 1000);
    EXPECT_EQ(again->drawable.depth, 24);
    EXPECT_EQ(again->screen_x, 0);
    EXPECT_EQ(again->master_pixmap, nullptr);
    EXPECT_EQ(again->usage_hint, unsigned(CREATE_PIXMAP_USAGE_SCRATCH));
    scribble(again);
    s->DestroyPixmap(again);
    s->DestroyPixmap(half);

    // A backing pixmap gets the block with a fresh record; its pixels are its
    // creator's to set.
    PixmapPtr backing = s->CreatePixmap(s, 1024, 512, 32, CREATE_PIXMAP_USAGE_BACKING_PIXMAP);
    ASSERT_NE(backing, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(backing), bigBlock);
    EXPECT_EQ(backing->refcnt, 1);
    EXPECT_EQ(backing->devKind, 4096);
    EXPECT_EQ(backing->drawable.height, 512);
    s->DestroyPixmap(backing);
    // Small pixmaps are not kept.
    PixmapPtr small = s->CreatePixmap(s, 64, 64, 32, 0);
    EXPECT_TRUE(allZero(small));
    s->DestroyPixmap(small);
}

TEST(FbPixmap, Depth16OnlyWhenAsked) {
    FbServer server({true});
    PixmapPtr p = server.screen->CreatePixmap(server.screen, 3, 3, 16, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->drawable.bitsPerPixel, 16);
    EXPECT_EQ(p->devKind, 8);
    server.screen->DestroyPixmap(p);
}

// The region of a bitmap's set pixels built with pixman, row run by row run.
std::vector<BoxRec> referenceRegion(PixmapPtr bitmap) {
    pixman_region32_t r;
    pixman_region32_init(&r);
    for (int y = 0; y < bitmap->drawable.height; y++) {
        for (int x = 0; x < bitmap->drawable.width;) {
            if (!fbPixel(bitmap, x, y)) {
                x++;
                continue;
            }
            int x2 = x;
            while (x2 < bitmap->drawable.width && fbPixel(bitmap, x2, y)) x2++;
            pixman_region32_union_rect(&r, &r, x, y, unsigned(x2 - x), 1);
            x = x2;
        }
    }
    int n = 0;
    const pixman_box32_t* b = pixman_region32_rectangles(&r, &n);
    std::vector<BoxRec> out;
    for (int i = 0; i < n; i++) out.push_back({int16_t(b[i].x1), int16_t(b[i].y1), int16_t(b[i].x2), int16_t(b[i].y2)});
    pixman_region32_fini(&r);
    return out;
}

std::vector<BoxRec> boxesOf(RegionPtr r) {
    if (RegionNil(r)) return {};
    return std::vector<BoxRec>(RegionRects(r), RegionRects(r) + RegionNumRects(r));
}

void expectRegionMatches(PixmapPtr bitmap, RegionPtr r) {
    const std::vector<BoxRec> want = referenceRegion(bitmap);
    ASSERT_EQ(boxesOf(r), want);
    if (want.empty()) {
        EXPECT_TRUE(r->extents.x1 == 0 && r->extents.x2 == 0 && r->extents.y1 == 0 && r->extents.y2 == 0);
        return;
    }
    BoxRec e = want[0];
    for (const BoxRec& b : want) {
        e.x1 = std::min(e.x1, b.x1);
        e.x2 = std::max(e.x2, b.x2);
    }
    e.y2 = want.back().y2;
    EXPECT_TRUE(r->extents == e);
    if (want.size() == 1) {
        EXPECT_EQ(r->data, nullptr);  // one box: no rectangle array
    }
}

TEST(FbPixmap, BitmapToRegionCasesAndRandomBitmaps) {
    FbServer server;
    ScreenPtr s = server.screen;
    struct {
        const char* name;
        int w, h;
        std::vector<const char*> rows;
    } cases[] = {
        {"all ones", 40, 3, {"1111111111111111111111111111111111111111", "1111111111111111111111111111111111111111",
                             "1111111111111111111111111111111111111111"}},
        {"all zero", 33, 2, {"000000000000000000000000000000000", "000000000000000000000000000000000"}},
        {"two equal rows", 8, 2, {"01100110", "01100110"}},
        {"row ends with ones", 35, 1, {"00000000000000000000000000000000111"}},
        {"gap row between equal rows", 4, 3, {"1100", "0000", "1100"}},
        {"word boundary run", 70, 1, {"0000000000000000000000000000001111111111111111111111111111111111110000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PixmapPtr b = s->CreatePixmap(s, c.w, c.h, 1, 0);
        for (int y = 0; y < c.h; y++)
            for (int x = 0; x < c.w; x++) fbSetPixel(b, x, y, c.rows[size_t(y)][x] == '1');
        RegionPtr r = fbPixmapToRegion(b);
        ASSERT_NE(r, nullptr);
        expectRegionMatches(b, r);
        RegionDestroy(r);
        s->DestroyPixmap(b);
    }
    // 2,000 random bitmaps of every width up to 100, with random bits in the row
    // padding (never part of the region), sparse and dense.
    std::mt19937 rng(2000);
    for (int i = 0; i < 2000; i++) {
        const int w = 1 + int(rng() % 100), h = 1 + int(rng() % 12);
        PixmapPtr b = s->CreatePixmap(s, w, h, 1, 0);
        uint32_t* words = static_cast<uint32_t*>(b->devPrivate);
        const int kind = i % 4;
        for (size_t k = 0; k < size_t(b->devKind / 4) * size_t(h); k++) {
            uint32_t v = rng();
            if (kind == 1) v &= rng() & rng();      // sparse
            if (kind == 2) v |= rng() | rng();      // dense
            if (kind == 3) v = (rng() & 1) ? ~0u : 0;  // whole words
            words[k] = v;
        }
        if (i % 7 == 0 && h > 1)  // repeated rows
            for (int y = 1; y < h; y++) memcpy(words + y * (b->devKind / 4), words, size_t(b->devKind));
        RegionPtr r = fbPixmapToRegion(b);
        ASSERT_NE(r, nullptr);
        expectRegionMatches(b, r);
        if (HasFailure()) {
            ADD_FAILURE() << "bitmap " << i << " (" << w << "x" << h << ")";
            RegionDestroy(r);
            s->DestroyPixmap(b);
            return;
        }
        RegionDestroy(r);
        s->DestroyPixmap(b);
    }
}

TEST(FbScreen, BestSizesWindowsFontsAndClose) {
    FbServer server;
    ScreenPtr s = server.screen;
    struct {
        int c_class;
        unsigned short w, h, wantW, wantH;
    } cases[] = {
        {StippleShape, 5, 3, 8, 3},     {StippleShape, 48, 3, 48, 3},     {TileShape, 17, 9, 32, 9},
        {TileShape, 16, 9, 16, 9},      {TileShape, 0, 0, 0, 0},
        // A cursor: at most the largest cursor a request may make, and the screen.
        {CursorShape, 5000, 10, 512, 10}, {CursorShape, 10, 5000, 10, 512}, {CursorShape, 400, 300, 400, 300},
        {3, 5, 5, 5, 5},
    };
    for (const auto& c : cases) {
        unsigned short w = c.w, h = c.h;
        s->QueryBestSize(c.c_class, &w, &h, s);
        EXPECT_EQ(w, c.wantW) << c.c_class << " " << c.w;
        EXPECT_EQ(h, c.wantH) << c.c_class << " " << c.h;
    }
    EXPECT_TRUE(s->RealizeFont(s, nullptr));
    EXPECT_TRUE(s->UnrealizeFont(s, nullptr));

    // Window pixmaps: the screen pixmap first, then whatever is set.
    CreateRootWindow(s);
    WindowPtr root = s->root;
    ASSERT_NE(root, nullptr);
    ASSERT_TRUE(s->CreateWindow(root));
    EXPECT_EQ(s->GetWindowPixmap(root), s->devPrivate);
    PixmapPtr own = s->CreatePixmap(s, 4, 4, 24, CREATE_PIXMAP_USAGE_BACKING_PIXMAP);
    s->SetWindowPixmap(root, own);
    EXPECT_EQ(s->GetWindowPixmap(root), own);
    // Drawable access of a window goes through its pixmap and its screen position.
    own->screen_x = 3;
    own->screen_y = 2;
    FbBits* bits;
    FbStride stride;
    int bpp, xoff, yoff;
    fbGetDrawable(&root->drawable, bits, stride, bpp, xoff, yoff);
    EXPECT_EQ(bits, own->devPrivate);
    EXPECT_EQ(stride, 4);
    EXPECT_EQ(bpp, 32);
    EXPECT_EQ(xoff, -3);
    EXPECT_EQ(yoff, -2);
    s->SetWindowPixmap(root, static_cast<PixmapPtr>(s->devPrivate));
    s->DestroyPixmap(own);
    DeleteWindow(root, 0);

    // Background and border pixmaps narrower than a word are repeated across it.
    PixmapPtr back = s->CreatePixmap(s, 2, 1, 8, 0), border = s->CreatePixmap(s, 3, 1, 8, 0);
    static_cast<uint32_t*>(back->devPrivate)[0] = 0x2211;
    static_cast<uint32_t*>(border->devPrivate)[0] = 0x332211;
    WindowRec win{};
    win.backgroundState = BackgroundPixmap;
    win.background.pixmap = back;
    win.borderIsPixel = FALSE;
    win.border.pixmap = border;
    EXPECT_TRUE(s->ChangeWindowAttributes(&win, CWBorderPixmap));
    EXPECT_EQ(static_cast<uint32_t*>(back->devPrivate)[0], 0x2211u);  // not in the mask
    EXPECT_TRUE(s->ChangeWindowAttributes(&win, CWBackPixmap | CWBorderPixmap));
    EXPECT_EQ(static_cast<uint32_t*>(back->devPrivate)[0], 0x22112211u);
    EXPECT_EQ(static_cast<uint32_t*>(border->devPrivate)[0], 0x332211u);  // 24 bits: left alone
    s->DestroyPixmap(back);
    s->DestroyPixmap(border);

    // Closing destroys the shared glyph cache (the leak checker sees it go).
    glyphCache = pixman_glyph_cache_create();
    qortest::fbScreenRemove(s);
    server.screen = nullptr;
    EXPECT_EQ(glyphCache, nullptr);
}

TEST(FbSolid, PartialWordsAndPixelSizes) {
    // 8 bits, from pixel 1 of a word, 2 pixels wide, and = 0: bytes 1 and 2 only.
    FbBits row[2] = {0xAAAAAAAAu, 0xAAAAAAAAu};
    fbSolid(row, 2, 8, 8, 16, 1, 0, 0x55555555u);
    EXPECT_EQ(row[0], 0xAA5555AAu);
    EXPECT_EQ(row[1], 0xAAAAAAAAu);
    // Every pixel size, start and width against the reference, both with a pure
    // store and a read-modify-write, two rows apart by a stride with a spare word.
    for (int bpp : {1, 8, 16, 32}) {
        for (int start = 0; start < 40; start++) {
            for (int width = 0; width < 70; width++) {
                for (int mode = 0; mode < 2; mode++) {
                    const int words = (start + width) * bpp / 32 + 2;
                    std::vector<FbBits> mem(size_t(words) * 2);
                    for (size_t i = 0; i < mem.size(); i++) mem[i] = 0x9E3779B9u * uint32_t(i + 1);
                    const std::vector<FbBits> before = mem;
                    const FbBits and_ = mode ? 0x0F0F0F0Fu : 0, xor_ = 0x3C3C3C3Cu;
                    fbSolid(mem.data(), words, start * bpp, bpp, width * bpp, 2, and_, xor_);
                    for (int y = 0; y < 2; y++)
                        for (int bit = 0; bit < words * 32; bit++) {
                            const size_t w = size_t(y * words + bit / 32);
                            const uint32_t m = 1u << (bit % 32);
                            const bool inside = bit >= start * bpp && bit < (start + width) * bpp;
                            const uint32_t want = inside ? (((before[w] & and_) ^ xor_) & m) : (before[w] & m);
                            ASSERT_EQ(mem[w] & m, want) << "bpp " << bpp << " start " << start << " width " << width
                                                        << " and " << and_ << " row " << y << " bit " << bit;
                        }
                }
            }
        }
    }
}

// Fills at every depth, start pixel 0-31 and width 1-70 on pixmaps whose last row
// ends at an inaccessible page (and whose first row starts after one), compared with
// the reference.
TEST(FbFill, GuardPagesEveryDepthStartAndWidth) {
    FbServer server({true});
    ScreenPtr s = server.screen;
    std::mt19937 rng(70);
    for (int depth : {1, 4, 8, 16, 24, 32}) {
        GCPtr gc = server.gc(depth);
        for (int start = 0; start < 32; start++) {
            for (int width = 1; width <= 70; width++) {
                const int alu = int(rng() % 16);
                const uint32_t fg = rng(), pm = (rng() & 1) ? ~0u : rng();
                changeGC(gc, GCFunction | GCPlaneMask | GCForeground, {CARD32(alu), pm, fg});
                for (bool before : {false, true}) {
                    GuardedPixmap g(s, start + width, 2, depth, before, uint8_t(0x5A + width));
                    PixmapPtr p = g.pixmap();
                    ASSERT_NE(p, nullptr);
                    ValidateGC(&p->drawable, gc);
                    // The last row (touching the end guard), and the first (touching
                    // the start guard), ending at the right edge.
                    xRectangle r = {int16_t(start), int16_t(before ? 0 : 1), uint16_t(width), 1};
                    std::vector<uint32_t> old;
                    for (int x = 0; x < start + width; x++) old.push_back(fbPixel(p, x, r.y));
                    gc->ops->PolyFillRect(&p->drawable, gc, 1, &r);
                    const uint32_t fgd = fg & depthMask(depth), pmd = pm;
                    for (int x = 0; x < start + width; x++) {
                        const uint32_t got = fbPixel(p, x, r.y) & depthMask(depth);
                        const uint32_t want = x < start ? old[size_t(x)] & depthMask(depth)
                                                        : solidReference(alu, fgd, pmd, old[size_t(x)], depth);
                        ASSERT_EQ(got, want) << "depth " << depth << " start " << start << " width " << width
                                             << " alu " << alu << " x " << x;
                    }
                }
            }
        }
        FreeGC(gc, 0);
    }
}

// FillSpans under multi-box clips against a per-pixel reference (clip membership from
// the rectangles themselves, pixel by the protocol's function).
TEST(FbFill, SpansAgreeWithPerPixelReferenceUnderMultiBoxClips) {
    FbServer server({true});
    ScreenPtr s = server.screen;
    std::mt19937 rng(31);
    for (int round = 0; round < 300; round++) {
        const int depths[] = {1, 4, 8, 16, 24, 32};
        const int depth = depths[round % 6];
        const int w = 8 + int(rng() % 60), h = 4 + int(rng() % 20);
        PixmapPtr p = s->CreatePixmap(s, w, h, depth, 0);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) fbSetPixel(p, x, y, rng());
        GCPtr gc = server.gc(depth);
        const int alu = int(rng() % 16);
        const uint32_t fg = rng(), pm = (round & 1) ? ~0u : rng();
        changeGC(gc, GCFunction | GCPlaneMask | GCForeground, {CARD32(alu), pm, fg});
        // 2 to 9 boxes, unsorted and overlapping.
        const int nclip = 2 + int(rng() % 8);
        xRectangle* rects = static_cast<xRectangle*>(malloc(sizeof(xRectangle) * size_t(nclip)));
        for (int i = 0; i < nclip; i++)
            rects[i] = {int16_t(int(rng() % unsigned(w + 8)) - 4), int16_t(int(rng() % unsigned(h + 4)) - 2),
                        uint16_t(1 + rng() % 20), uint16_t(1 + rng() % 8)};
        const std::vector<xRectangle> clipRects(rects, rects + nclip);
        gc->funcs->ChangeClip(gc, CT_UNSORTED, rects, nclip);
        const int ox = int(rng() % 5) - 2, oy = int(rng() % 5) - 2;
        changeGC(gc, GCClipXOrigin | GCClipYOrigin, {CARD32(ox), CARD32(oy)});
        ValidateGC(&p->drawable, gc);
        auto clipped = [&](int x, int y) {
            for (const xRectangle& r : clipRects)
                if (x >= r.x + ox && x < r.x + ox + r.width && y >= r.y + oy && y < r.y + oy + r.height) return true;
            return false;
        };

        const int nspans = 1 + int(rng() % 30);
        std::vector<DDXPointRec> pts(static_cast<size_t>(nspans));
        std::vector<int> widths(static_cast<size_t>(nspans));
        for (int i = 0; i < nspans; i++) {
            pts[size_t(i)] = {int16_t(int(rng() % unsigned(w + 20)) - 10), int16_t(int(rng() % unsigned(h + 4)) - 2)};
            widths[size_t(i)] = int(rng() % 40) - 3;  // a few empty or negative
        }
        std::vector<uint32_t> want(size_t(w) * size_t(h));
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) want[size_t(y * w + x)] = fbPixel(p, x, y) & depthMask(depth);
        for (int i = 0; i < nspans; i++) {
            const DDXPointRec& pt = pts[size_t(i)];
            for (int x = pt.x; x < pt.x + widths[size_t(i)]; x++) {
                if (x < 0 || x >= w || pt.y < 0 || pt.y >= h) continue;
                if (!clipped(x, pt.y)) continue;
                uint32_t& v = want[size_t(pt.y * w + x)];
                v = solidReference(alu, fg & depthMask(depth), pm, v, depth);
            }
        }
        gc->ops->FillSpans(&p->drawable, gc, nspans, pts.data(), widths.data(), FALSE);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                ASSERT_EQ(fbPixel(p, x, y) & depthMask(depth), want[size_t(y * w + x)])
                    << "round " << round << " depth " << depth << " alu " << alu << " at " << x << "," << y;
        FreeGC(gc, 0);
        s->DestroyPixmap(p);
    }
}

// Span widths at the int extremes: the end is x + width in exact arithmetic, so a
// width near INT_MIN fills nothing and one near INT_MAX stops at the clip. Depth 32
// with GXcopy takes the direct solid path; xor and the two-box clip take fbFill.
TEST(FbFill, SpanWidthsAtTheIntLimitsFillOnlyTheirExactExtent) {
    FbServer server;
    ScreenPtr s = server.screen;
    const int w = 40, h = 2;
    const int xs[] = {-32768, -5, 0, 7, 32767};
    const int widths[] = {INT_MIN, INT_MIN + 1, -1, 0, 1, 12, INT_MAX - 40, INT_MAX};
    for (const int depth : {8, 32})
        for (const int alu : {GXcopy, 6 /* xor */})
            for (const bool twoBoxes : {false, true}) {
                PixmapPtr p = s->CreatePixmap(s, w, h, depth, 0);
                GCPtr gc = server.gc(depth);
                changeGC(gc, GCFunction | GCForeground, {CARD32(alu), 0x5a});
                if (twoBoxes) {
                    xRectangle* rects = static_cast<xRectangle*>(malloc(2 * sizeof(xRectangle)));
                    rects[0] = {0, 0, 10, uint16_t(h)};
                    rects[1] = {20, 0, 20, uint16_t(h)};
                    gc->funcs->ChangeClip(gc, CT_UNSORTED, rects, 2);
                }
                ValidateGC(&p->drawable, gc);
                for (const int x : xs)
                    for (const int width : widths) {
                        memset(p->devPrivate, 0, size_t(p->devKind) * h);
                        DDXPointRec pt = {int16_t(x), 1};
                        int wd = width;
                        gc->ops->FillSpans(&p->drawable, gc, 1, &pt, &wd, TRUE);
                        for (int px = 0; px < w; px++) {
                            const bool clipped = !twoBoxes || px < 10 || px >= 20;
                            const bool in = clipped && px >= x && int64_t(px) < int64_t(x) + width;
                            ASSERT_EQ(fbPixel(p, px, 1), in ? 0x5au : 0u)
                                << "depth " << depth << " alu " << alu << " x " << x << " width " << width << " at " << px;
                            ASSERT_EQ(fbPixel(p, px, 0), 0u);
                        }
                    }
                FreeGC(gc, 0);
                s->DestroyPixmap(p);
            }
}

TEST(FbFill, RectanglesClampedToTheClipAndSpansAtBoxBoundaries) {
    FbServer server;
    ScreenPtr s = server.screen;
    PixmapPtr p = s->CreatePixmap(s, 20, 20, 8, 0);
    GCPtr gc = server.gc(8);
    changeGC(gc, GCForeground, {0x77});
    // Two boxes one above the other: [0,10) x [0,5) and [5,15) x [5,10).
    xRectangle* rects = static_cast<xRectangle*>(malloc(2 * sizeof(xRectangle)));
    rects[0] = {0, 0, 10, 5};
    rects[1] = {5, 5, 10, 5};
    gc->funcs->ChangeClip(gc, CT_YXSORTED, rects, 2);
    ValidateGC(&p->drawable, gc);
    // Entirely outside: nothing.  Partly outside: the part inside each box.
    xRectangle fills[] = {{-30, -30, 10, 10}, {-3, 3, 30, 4}};
    gc->ops->PolyFillRect(&p->drawable, gc, 2, fills);
    for (int y = 0; y < 20; y++)
        for (int x = 0; x < 20; x++) {
            const bool in = (y >= 3 && y < 5 && x < 10) || (y >= 5 && y < 7 && x >= 5 && x < 15);
            ASSERT_EQ(fbPixel(p, x, y), in ? 0x77u : 0u) << x << "," << y;
        }
    // A span on the boundary row y = 5 is drawn only in the box that holds row 5.
    memset(p->devPrivate, 0, size_t(p->devKind) * 20);
    DDXPointRec pt = {0, 5};
    int width = 20;
    gc->ops->FillSpans(&p->drawable, gc, 1, &pt, &width, TRUE);
    for (int x = 0; x < 20; x++) EXPECT_EQ(fbPixel(p, x, 5), (x >= 5 && x < 15) ? 0x77u : 0u) << x;
    pt = {0, 4};
    gc->ops->FillSpans(&p->drawable, gc, 1, &pt, &width, TRUE);
    for (int x = 0; x < 20; x++) EXPECT_EQ(fbPixel(p, x, 4), x < 10 ? 0x77u : 0u) << x;
    FreeGC(gc, 0);
    s->DestroyPixmap(p);
}

}  // namespace
