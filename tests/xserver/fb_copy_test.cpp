// Block transfers and area copies over the framebuffer test screen.  fbBlt is
// checked against a per-pixel reference that applies the protocol's raster
// functions through a separate buffer, with guard pages on both sides of source and
// destination; CopyArea, its box ordering and its exposures on pixmaps and windows;
// spans and window-content copies against memmove.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <vector>

#include "xserver/fb_fixture.h"
#include "xserver/include/window.h"
#include "xserver/mi/mi.h"
#include "xserver/mi_fixture.h"

namespace {

using qortest::changeGC;
using qortest::FbServer;
using qortest::fbPixel;
using qortest::fbSetPixel;
using qortest::MiServer;
using qortest::protocolPixel;

// A page of memory between two pages that may not be touched.
class GuardedArena {
public:
    // Maps three pages in one piece and takes all access away from the first and the last. A read
    // or write that strays off either end of the middle page faults at once, instead of landing in
    // other memory.
    GuardedArena() {
        page_ = size_t(sysconf(_SC_PAGESIZE));
        map_ = mmap(nullptr, 3 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map_ == MAP_FAILED) {
            map_ = nullptr;
            return;
        }
        mprotect(map_, page_, PROT_NONE);
        mprotect(static_cast<char*>(map_) + 2 * page_, page_, PROT_NONE);
    }
    // The whole mapping goes back in one call, protected pages included. A null map_ means that
    // the mapping failed and there is nothing to return.
    ~GuardedArena() {
        if (map_) munmap(map_, 3 * page_);
    }
    uint8_t* page() const { return static_cast<uint8_t*>(map_) + page_; }
    size_t size() const { return page_; }

private:
    // Start of the whole mapping, one page below what page() returns; null after a failed mmap.
    void* map_ = nullptr;
    size_t page_ = 0;
};

// Bit 0 is the lowest bit of word 0, so bit 37 is bit 5 of word 1 (37 >> 5 is 1, 37 & 31 is 5).
// Going bit by bit lets a run cross a word boundary without a special case; n may be at most 32,
// the width of the result.
uint32_t getBits(const uint32_t* base, long bit, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; i++) {
        const long b = bit + i;
        v |= ((base[b >> 5] >> (b & 31)) & 1u) << i;
    }
    return v;
}
// The inverse of getBits with the same bit numbering. Each step clears one bit and sets it from v,
// so neighbouring bits in the word stay as they were, and bits of v from n upward are ignored.
void putBits(uint32_t* base, long bit, int n, uint32_t v) {
    for (int i = 0; i < n; i++) {
        const long b = bit + i;
        base[b >> 5] = (base[b >> 5] & ~(1u << (b & 31))) | (((v >> i) & 1u) << (b & 31));
    }
}

TEST(FbBlt, SeededCasesEqualAPerPixelReferenceAndKeepTheBytesAround) {
    GuardedArena srcArena, dstArena;
    ASSERT_NE(srcArena.page(), nullptr);
    ASSERT_NE(dstArena.page(), nullptr);
    static const int bpps[] = {1, 8, 16, 32};
    static const uint32_t planeMasks[] = {~0u, 0u, 0x00ff00ffu, 0x0fu};
    std::mt19937 rng(4321);
    int fastCandidates = 0, overlapping = 0;
    // The loop index picks depth, raster function and plane mask as digits of a mixed-radix
    // number: 4 * 16 * 4 gives 256 combinations before they repeat. Overlap follows n % 3, and 3
    // shares no factor with 256, so within 768 cases each combination is met with and without
    // overlap.
    for (int n = 0; n < 20000; n++) {
        SCOPED_TRACE(n);
        const int bpp = bpps[n % 4];
        const int alu = (n / 4) % 16;
        // The mask is cut to one pixel and repeated through the word. At 8 bpp 0x0f becomes
        // 0x0f0f0f0f, while 0x00ff00ff becomes all ones.
        const FbBits pm = fbReplicatePixel(planeMasks[(n / 64) % 4], bpp);
        // Offsets and widths are kept in bits but must fall on whole pixels, so they are rounded
        // down: 95 bits at 16 bpp become 80. A width can round down to 0, which must then leave
        // the page unchanged.
        auto pixels = [&](int bits) { return bits / bpp * bpp; };
        int srcX = pixels(int(rng() % 96)), dstX = pixels(int(rng() % 96));
        const int width = pixels(int(rng() % 201));
        const int height = 1 + int(rng() % 5);
        const bool overlap = n % 3 == 0;
        const bool guardAfter = rng() & 1;
        // Counts plain copies of all planes whose offsets and width are whole bytes. The check
        // after the loop makes sure the random draw really produces such cases.
        if (alu == GXcopy && pm == FB_ALLONES && !((srcX | dstX | width) & 7)) fastCandidates++;

        // Strides just cover the runs, so the last word of a run is the last word of
        // its row and the guard page sits right behind (or before) the buffer.
        const int stride = (std::max(srcX, dstX) + width + 31) / 32 + int(rng() % 2);
        std::vector<uint32_t> expect;
        uint32_t *src, *dst;
        int srcRow0 = 0, dstRow0 = 0, rows = height;
        Bool reverse = FALSE, upsidedown = FALSE;
        size_t dstWords;
        uint8_t* dstPage = dstArena.page();
        if (overlap) {
            overlapping++;
            // One buffer; the runs start a few rows apart (or in the same rows) and the
            // walk runs away from the source, as the copy driver orders it.
            srcRow0 = int(rng() % 3);
            // Both starting rows lie in 0..2, so two rows more than the height hold either run.
            dstRow0 = int(rng() % 3);
            rows = height + 2;
            // With the destination lower, the bottom row goes first, or source rows would be
            // overwritten before they are read. Right to left matters just when both runs share
            // their rows and the destination lies to the right.
            upsidedown = srcRow0 < dstRow0;
            reverse = srcRow0 == dstRow0 && srcX < dstX;
            // At most 7 rows of 11 words, 308 bytes, so the buffer fits into the arena's page.
            dstWords = size_t(rows) * size_t(stride);
            dst = reinterpret_cast<uint32_t*>(guardAfter ? dstPage + dstArena.size() - dstWords * 4 : dstPage);
            src = dst;
        } else {
            // Separate buffers cannot disturb each other, so the result must be the same whichever
            // way the walk runs; the flags are drawn at random.
            reverse = rng() & 1;
            upsidedown = rng() & 1;
            dstWords = size_t(rows) * size_t(stride);
            // Source and destination sit at opposite ends of their pages: when the source ends at
            // its upper guard page, the destination starts right behind its lower one, and the
            // other way round.
            dst = reinterpret_cast<uint32_t*>(guardAfter ? dstPage : dstPage + dstArena.size() - dstWords * 4);
            src = reinterpret_cast<uint32_t*>(guardAfter ? srcArena.page() + srcArena.size() - dstWords * 4
                                                         : srcArena.page());
            for (size_t i = 0; i < dstWords; i++) src[i] = rng();
        }
        // The whole destination page is seeded, so that any byte written outside the
        // rows shows.
        for (size_t i = 0; i < dstArena.size() / 4; i++) reinterpret_cast<uint32_t*>(dstPage)[i] = rng();
        // Taken after the destination page is seeded, because an overlapping source lies in that
        // page, and before the blit, which may overwrite it.
        const std::vector<uint32_t> srcCopy(src, src + dstWords);
        expect.assign(reinterpret_cast<uint32_t*>(dstPage), reinterpret_cast<uint32_t*>(dstPage) + dstArena.size() / 4);
        // Bit position of the buffer within the page, since expect covers the full page. With
        // 4096-byte pages and a 20-word buffer at the end, that is word 1004, bit 32128.
        const long dstBase = long(dst - reinterpret_cast<uint32_t*>(dstPage)) * 32;
        for (int r = 0; r < height; r++)
            for (int x = 0; x < width; x += bpp) {
                // The source is read from the copy, so overlap has no effect on the reference. The
                // destination value can come from expect because each pixel is written once per
                // case.
                const uint32_t s = getBits(srcCopy.data(), long(srcRow0 + r) * stride * 32 + srcX + x, bpp);
                const long at = dstBase + long(dstRow0 + r) * stride * 32 + dstX + x;
                const uint32_t d = getBits(expect.data(), at, bpp);
                // pm is a full word, but putBits stores just the low bpp bits, so the repeated
                // part of the mask does no harm.
                putBits(expect.data(), at, bpp, protocolPixel(alu, s, d, pm));
            }

        // Strides count 32-bit words, while the x offsets and the width count bits. The starting
        // rows are applied to the pointers.
        fbBlt(src + srcRow0 * stride, stride, srcX, dst + dstRow0 * stride, stride, dstX, width, height, alu, pm, bpp,
              reverse, upsidedown);
        const uint32_t* got = reinterpret_cast<const uint32_t*>(dstPage);
        for (size_t i = 0; i < expect.size(); i++)
            if (got[i] != expect[i]) {
                // The word number is relative to the destination buffer: a negative one lies
                // before it, one past its last row lies behind it. The first wrong word ends the
                // test.
                ADD_FAILURE() << "bpp " << bpp << " alu " << alu << " pm " << std::hex << pm << std::dec << " src "
                              << srcRow0 << "/" << srcX << " dst " << dstRow0 << "/" << dstX << " width " << width
                              << " height " << height << " stride " << stride << (overlap ? " overlapping" : "")
                              << (reverse ? " reverse" : "") << (upsidedown ? " upsidedown" : "") << ": word "
                              << long(i) - long(dst - reinterpret_cast<uint32_t*>(dstPage)) << " is " << std::hex
                              << got[i] << ", expected " << expect[i];
                return;
            }
    }
    EXPECT_GT(fastCandidates, 100);
    EXPECT_GT(overlapping, 6000);
}

// Random pixels in the pixmap's rows (the padding bits too).
void seed(PixmapPtr p, uint32_t seedValue) {
    std::mt19937 rng(seedValue);
    uint8_t* bytes = static_cast<uint8_t*>(p->devPrivate);
    for (size_t i = 0; i < size_t(p->devKind) * p->drawable.height; i++) bytes[i] = uint8_t(rng());
}

// Pixel values read out row by row, one uint32_t each at any depth. Later drawing to the pixmap
// does not change them, so a snapshot can serve as the state before a copy. at() expects
// coordinates inside the pixmap.
struct Snapshot {
    int w, h;
    std::vector<uint32_t> px;
    explicit Snapshot(PixmapPtr p) : w(p->drawable.width), h(p->drawable.height) {
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) px.push_back(fbPixel(p, x, y));
    }
    uint32_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
};

// The pixmap after a plain copy of (sx, sy, w, h) to (dx, dy) taken through a
// separate buffer: destination pixels whose source lies outside keep their value.
Snapshot copiedThroughBuffer(const Snapshot& src, const Snapshot& dst, int sx, int sy, int w, int h, int dx, int dy) {
    // Starts from the old destination, so whatever the loop skips keeps its value. Reading from
    // src and writing to out keeps overlapping copies correct in any order.
    Snapshot out = dst;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const int fx = sx + x, fy = sy + y, tx = dx + x, ty = dy + y;
            if (fx < 0 || fy < 0 || fx >= src.w || fy >= src.h) continue;
            if (tx < 0 || ty < 0 || tx >= dst.w || ty >= dst.h) continue;
            out.px[size_t(ty) * size_t(dst.w) + size_t(tx)] = src.at(fx, fy);
        }
    return out;
}

// Compares over the snapshot's size, so the pixmap must be at least that large. It stops at the
// first difference to keep the output short.
void expectPixels(PixmapPtr p, const Snapshot& want) {
    for (int y = 0; y < want.h; y++)
        for (int x = 0; x < want.w; x++)
            if (fbPixel(p, x, y) != want.at(x, y)) {
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex << fbPixel(p, x, y)
                              << ", expected " << want.at(x, y);
                return;
            }
}

// A null region gives an empty list; otherwise the boxes keep the order they have in the region.
std::vector<BoxRec> boxesOf(RegionPtr r) {
    std::vector<BoxRec> b;
    if (!r) return b;
    for (int i = 0; i < RegionNumRects(r); i++) b.push_back(RegionRects(r)[i]);
    return b;
}

TEST(FbCopyArea, CopiesInsideOnePixmapAndBetweenTwoEqualACopyThroughABuffer) {
    FbServer server({true});
    ScreenPtr s = server.screen;
    struct Case {
        const char* what;
        bool samePixmap;
        int depth, sx, sy, w, h, dx, dy;
        std::vector<BoxRec> exposed;  // graphics exposures expected (destination coordinates)
    } cases[] = {
        {"scroll up by 10 rows", true, 32, 0, 10, 40, 30, 0, 0, {}},
        {"scroll down by 10 rows", true, 32, 0, 0, 40, 30, 0, 10, {}},
        {"3 pixels right", true, 8, 0, 0, 37, 40, 3, 0, {}},
        {"3 pixels left", true, 16, 3, 0, 37, 40, 0, 0, {}},
        {"up and right", true, 4, 0, 5, 33, 30, 7, 0, {}},
        {"down and left", true, 1, 9, 0, 31, 29, 0, 11, {}},
        {"16 rows between pixmaps", false, 32, 1, 2, 30, 16, 5, 3, {}},
        {"17 rows between pixmaps", false, 32, 1, 2, 30, 17, 5, 3, {}},
        {"16 rows inside one pixmap", true, 32, 1, 2, 30, 16, 5, 3, {}},
        {"17 rows inside one pixmap", true, 32, 1, 2, 30, 17, 5, 3, {}},
        {"source partly outside", false, 24, 30, -4, 20, 10, 2, 2, {{2, 2, 22, 6}, {12, 6, 22, 12}}},
        {"width 0", true, 8, 0, 0, 0, 10, 5, 5, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PixmapPtr dst = s->CreatePixmap(s, 40, 40, c.depth, 0);
        // For copies inside one pixmap both pointers name the same object, hence the src != dst
        // tests below: it must be seeded and destroyed just once.
        PixmapPtr src = c.samePixmap ? dst : s->CreatePixmap(s, 40, 40, c.depth, 0);
        seed(dst, 7);
        if (src != dst) seed(src, 8);
        // Both images are recorded before the copy, which may overwrite its own source.
        const Snapshot before(dst), from(src);
        GCPtr gc = server.gc(c.depth);
        // The GC's ops can be called only after validation against the destination drawable.
        ValidateGC(&dst->drawable, gc);
        RegionPtr exposed = gc->ops->CopyArea(&src->drawable, &dst->drawable, gc, c.sx, c.sy, c.w, c.h, c.dx, c.dy);
        expectPixels(dst, copiedThroughBuffer(from, before, c.sx, c.sy, c.w, c.h, c.dx, c.dy));
        if (c.exposed.empty()) {
            EXPECT_EQ(exposed, nullptr);
        } else {
            ASSERT_NE(exposed, nullptr);
            // Source (30, -4) of size 20x10 covers x 30..50 and y -4..6, of which x 30..40 and y
            // 0..6 exist. Those land on x 2..12, y 6..12 of the destination rectangle (2, 2)-(22,
            // 12), leaving the full-width strip above and the right half below.
            EXPECT_EQ(boxesOf(exposed), c.exposed);
        }
        // The returned region belongs to the caller.
        if (exposed) RegionDestroy(exposed);
        FreeGC(gc, 0);
        if (src != dst) s->DestroyPixmap(src);
        s->DestroyPixmap(dst);
    }
}

TEST(FbCopyArea, GraphicsExposuresOffOrNoExposeGiveNoRegion) {
    FbServer server;
    ScreenPtr s = server.screen;
    PixmapPtr a = s->CreatePixmap(s, 20, 20, 8, 0), b = s->CreatePixmap(s, 20, 20, 8, 0);
    GCPtr gc = server.gc(8);
    changeGC(gc, GCGraphicsExposures, {0});
    ValidateGC(&b->drawable, gc);
    // Partly outside, but exposures are not wanted.
    EXPECT_EQ(gc->ops->CopyArea(&a->drawable, &b->drawable, gc, 15, 15, 10, 10, 0, 0), nullptr);
    changeGC(gc, GCGraphicsExposures, {1});
    // Changing the GC makes it stale, so it is validated again before the next copy.
    ValidateGC(&b->drawable, gc);
    // Inside: nothing to expose.
    EXPECT_EQ(gc->ops->CopyArea(&a->drawable, &b->drawable, gc, 5, 5, 10, 10, 0, 0), nullptr);
    // Entirely outside: the whole destination rectangle (clipped to the pixmap).
    RegionPtr r = gc->ops->CopyArea(&a->drawable, &b->drawable, gc, 30, 0, 10, 10, 15, 2);
    ASSERT_NE(r, nullptr);
    // The destination rectangle reaches from x 15 to 25 and is cut at the pixmap's width of 20; y
    // 2..12 fits.
    EXPECT_EQ(boxesOf(r), (std::vector<BoxRec>{{15, 2, 20, 12}}));
    RegionDestroy(r);
    FreeGC(gc, 0);
    s->DestroyPixmap(a);
    s->DestroyPixmap(b);
}

// Boxes handed to a recording copy procedure, in order, with the walk flags.
struct Recorded {
    std::vector<BoxRec> boxes;
    Bool reverse = FALSE, upsidedown = FALSE;
    int calls = 0;
};
// Stands in for a real copy procedure: it moves no pixels and notes what it was given. The boxes
// are copied, so the record stays valid after miCopyRegion returns.
void recordProc(DrawablePtr, DrawablePtr, GCPtr, BoxPtr pbox, int nbox, int, int, Bool reverse, Bool upsidedown,
                Pixel, void* closure) {
    Recorded* r = static_cast<Recorded*>(closure);
    r->calls++;
    r->boxes.assign(pbox, pbox + nbox);
    r->reverse = reverse;
    r->upsidedown = upsidedown;
}

TEST(MiCopyRegion, OrdersBandsAndBoxesAwayFromTheSource) {
    FbServer server;
    ScreenPtr s = server.screen;
    PixmapPtr a = s->CreatePixmap(s, 40, 40, 8, 0), b = s->CreatePixmap(s, 40, 40, 8, 0);
    // Two bands: two boxes over one.
    const BoxRec A{0, 0, 5, 5}, B{10, 0, 15, 5}, C{0, 5, 20, 9};
    RegionRec rgn;
    RegionNull(&rgn);
    // The union sorts the boxes into bands: A and B share y 0..5 and C follows below, so the
    // region lists them as A, B, C.
    for (const BoxRec& box : {A, B, C}) {
        RegionRec one;
        RegionInit(&one, const_cast<BoxPtr>(&box), 1);
        RegionUnion(&rgn, &rgn, &one);
        RegionUninit(&one);
    }
    ASSERT_EQ(RegionNumRects(&rgn), 3);
    struct {
        bool same;
        // Offset from destination to source: a negative dy means that the source lies above, a
        // negative dx that it lies to the left.
        int dx, dy;
        // A source above puts the lower band first, a source to the left puts the right box of a
        // band first; (-1, -1) does both and gives C, B, A. Between two pixmaps the region's own
        // order stays.
        std::vector<BoxRec> order;
        // For (-1, 1) the boxes run right to left but reverse is false: source and destination
        // rows differ, so the direction within a row does not matter.
        bool reverse, upsidedown;
    } cases[] = {
        {true, 0, 1, {A, B, C}, false, false},  {true, 2, 0, {A, B, C}, false, false},
        {true, 0, -1, {C, A, B}, false, true},  {true, -1, 0, {B, A, C}, true, false},
        {true, -1, -1, {C, B, A}, true, true},  {true, -1, 1, {B, A, C}, false, false},
        {false, -1, -1, {A, B, C}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.same << " " << c.dx << "," << c.dy);
        Recorded rec;
        miCopyRegion(&a->drawable, c.same ? &a->drawable : &b->drawable, nullptr, &rgn, c.dx, c.dy, recordProc, 0,
                     &rec);
        // All boxes must arrive in a single call, or the record would hold just the last batch.
        EXPECT_EQ(rec.calls, 1);
        EXPECT_EQ(rec.boxes, c.order);
        EXPECT_EQ(bool(rec.reverse), c.reverse);
        EXPECT_EQ(bool(rec.upsidedown), c.upsidedown);
    }
    RegionUninit(&rgn);
    s->DestroyPixmap(a);
    s->DestroyPixmap(b);
}

TEST(FbCopyArea, NothingIsCopiedIntoAnUnmappedWindow) {
    MiServer server;
    ScreenPtr s = server.screen;
    WindowPtr w = server.window(server.root, 10, 10, 30, 30);
    // The window is created but not mapped, so it has no visible area to draw into.
    ASSERT_NE(w, nullptr);
    PixmapPtr src = s->CreatePixmap(s, 30, 30, 24, 0);
    seed(src, 3);
    const Snapshot before(server.screenPixmap());
    GCPtr gc = server.gc(24);
    ValidateGC(&w->drawable, gc);
    // The request reaches past the source on all sides, yet no region comes back, as no visible
    // part of the window is left to expose.
    EXPECT_EQ(gc->ops->CopyArea(&src->drawable, &w->drawable, gc, -5, -5, 40, 40, 0, 0), nullptr);
    expectPixels(server.screenPixmap(), before);
    FreeGC(gc, 0);
    s->DestroyPixmap(src);
}

TEST(FbCopyWindow, MovesTheRegionLikeAMemmoveOfItsRows) {
    MiServer server;
    ScreenPtr s = server.screen;
    WindowPtr w = server.window(server.root, 100, 80, 60, 50);
    ASSERT_NE(w, nullptr);
    // Without mapping, the window's clip would be empty and CopyWindow would have nothing to move.
    MapWindow(w, server.client(1));
    PixmapPtr screen = server.screenPixmap();
    // Old positions in every direction; the source is three boxes in two bands.
    const DDXPointRec moves[] = {{105, 73}, {93, 88}, {100, 70}, {90, 80}, {111, 80}, {100, 91}};
    for (const DDXPointRec& old : moves) {
        SCOPED_TRACE(testing::Message() << old.x << "," << old.y);
        // Each move gets its own image, so pixels left over from an earlier move cannot pass for
        // the right ones.
        seed(screen, uint32_t(old.x * 1000 + old.y));
        const Snapshot before(screen);
        const BoxRec boxes[] = {{short(old.x), short(old.y), short(old.x + 20), short(old.y + 10)},
                                {short(old.x + 30), short(old.y), short(old.x + 55), short(old.y + 10)},
                                {short(old.x + 5), short(old.y + 10), short(old.x + 60), short(old.y + 45)}};
        RegionRec src;
        RegionNull(&src);
        for (const BoxRec& box : boxes) {
            RegionRec one;
            RegionInit(&one, const_cast<BoxPtr>(&box), 1);
            RegionUnion(&src, &src, &one);
            RegionUninit(&one);
        }
        // The window already stands at its new place; the call gets the old origin and a region in
        // old coordinates.
        s->CopyWindow(w, old, &src);
        // The reference: each row of each box moved with memmove in a copy of the
        // old image, rows taken from the untouched image.
        const int dx = old.x - w->drawable.x, dy = old.y - w->drawable.y;
        std::vector<uint32_t> want = before.px;
        for (const BoxRec& box : boxes) {
            // The moved box is cut to the window's area, x 100..160 and y 80..130.
            const int x1 = std::max(box.x1 - dx, 100), x2 = std::min(box.x2 - dx, 160);
            const int y1 = std::max(box.y1 - dy, 80), y2 = std::min(box.y2 - dy, 130);
            // The x1 < x2 test keeps an empty row from turning into a huge size_t length.
            for (int y = y1; y < y2 && x1 < x2; y++)
                memmove(&want[size_t(y) * size_t(before.w) + size_t(x1)],
                        &before.px[size_t(y + dy) * size_t(before.w) + size_t(x1 + dx)], size_t(x2 - x1) * 4);
        }
        Snapshot expected = before;
        expected.px = want;
        expectPixels(screen, expected);
        // The caller's region is left at the new position.
        EXPECT_EQ(RegionExtents(&src)->x1, w->drawable.x);
        RegionUninit(&src);
    }
}

}  // namespace
