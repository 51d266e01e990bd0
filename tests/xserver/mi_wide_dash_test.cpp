// Rectangle outlines and separate segments as the operations they turn into, and the
// reach of dashed lines: what PolyRectangle hands to PolyFillRect and Polylines, what
// PolySegment hands to Polylines, and the first-face cap of closed on-off lines that
// end in a gap, which never leaves the line's extent grown by a line width (with the
// first segment mirrored about its start, the extent the damage layer reports).  The
// pixels themselves are compared with Xvfb in wide_dash_real_test.cpp.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <tuple>
#include <vector>

#include "xserver/fb_fixture.h"
#include "xserver/mi/mi.h"
#include "xserver/mi/mipoly.h"
#include "xserver/mi/miwideline.h"

// Rectangles compare field by field.
inline bool operator==(const xRectangle& a, const xRectangle& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

namespace {

// Records what reaches PolyFillRect and Polylines.
struct Recorded {
    static inline std::vector<std::vector<xRectangle>> fills;
    static inline std::vector<std::vector<DDXPointRec>> lines;
    static void fillRect(DrawablePtr, GCPtr, int n, xRectangle* r) { fills.emplace_back(r, r + n); }
    static void polylines(DrawablePtr, GCPtr, int mode, int n, DDXPointPtr p) {
        EXPECT_EQ(mode, CoordModeOrigin);
        lines.emplace_back(p, p + n);
    }
};

class OutlineOps : public ::testing::Test {
protected:
    void SetUp() override {
        gc = server.gc(24);
        pix = server.screen->CreatePixmap(server.screen, 64, 64, 24, 0);
        ASSERT_NE(pix, nullptr);
        Recorded::fills.clear();
        Recorded::lines.clear();
    }
    void TearDown() override {
        if (saved) gc->ops = saved;
        FreeGC(gc, 0);
        server.screen->DestroyPixmap(pix);
    }
    // Line width, style and join; then the recording operations go in.
    void style(int lw, int line, int join) {
        if (saved) gc->ops = saved;
        qortest::changeGC(gc, GCLineWidth | GCLineStyle | GCJoinStyle, {CARD32(lw), CARD32(line), CARD32(join)});
        ValidateGC(&pix->drawable, gc);
        saved = gc->ops;
        ops = *gc->ops;
        ops.PolyFillRect = Recorded::fillRect;
        ops.Polylines = Recorded::polylines;
        gc->ops = &ops;
    }
    void rectangles(std::vector<xRectangle> r) { miPolyRectangle(&pix->drawable, gc, int(r.size()), r.data()); }
    qortest::FbServer server;
    GCPtr gc = nullptr;
    GCOps ops{};
    const GCOps* saved = nullptr;
    PixmapPtr pix = nullptr;
};

TEST_F(OutlineOps, SolidMiteredOutlinesAreFilledRectanglesInOneCall) {
    style(4, LineSolid, JoinMiter);
    rectangles({{10, 10, 20, 15}, {3, 6, 10, 0}, {40, 2, 1, 30}, {5, 5, 0, 0}, {-32768, 100, 65535, 10}});
    ASSERT_EQ(Recorded::fills.size(), 1u);
    const std::vector<xRectangle> want = {
        {8, 8, 24, 4}, {8, 12, 4, 11}, {28, 12, 4, 11}, {8, 23, 24, 4},  // hollow: four sides
        {3, 4, 10, 4},                                                   // flat: one block
        {38, 0, 5, 34},                                                  // narrower than half the width
        {-32768, 98, 65535, 4}, {-32768, 102, 4, 6}, {32765, 102, 4, 6}, {-32768, 108, 65535, 4},
    };
    EXPECT_EQ(Recorded::fills[0], want);
    // The outline of no size is a dot: a polyline of two equal points.
    ASSERT_EQ(Recorded::lines.size(), 1u);
    EXPECT_EQ(Recorded::lines[0].size(), 2u);
    EXPECT_EQ(Recorded::lines[0][0].x, 5);
    EXPECT_EQ(Recorded::lines[0][1].y, 5);
}

TEST_F(OutlineOps, OtherOutlinesAreClosedPolylinesEndingAt32767) {
    for (auto [lw, line, join] : {std::tuple{0, LineSolid, JoinMiter}, std::tuple{4, LineOnOffDash, JoinMiter},
                                  std::tuple{4, LineSolid, JoinRound}, std::tuple{3, LineDoubleDash, JoinBevel}}) {
        Recorded::fills.clear();
        Recorded::lines.clear();
        style(lw, line, join);
        rectangles({{32767, 5, 10, 10}, {2, 3, 4, 5}, {-3, 32760, 0, 65535}});
        EXPECT_TRUE(Recorded::fills.empty());
        ASSERT_EQ(Recorded::lines.size(), 3u);
        const std::vector<std::vector<int>> want = {{32767, 5, 32767, 5, 32767, 15, 32767, 15, 32767, 5},
                                                    {2, 3, 6, 3, 6, 8, 2, 8, 2, 3},
                                                    {-3, 32760, -3, 32760, -3, 32767, -3, 32767, -3, 32760}};
        for (size_t i = 0; i < 3; i++) {
            ASSERT_EQ(Recorded::lines[i].size(), 5u);
            for (size_t k = 0; k < 5; k++) {
                EXPECT_EQ(Recorded::lines[i][k].x, want[i][2 * k]) << lw << " " << i << " " << k;
                EXPECT_EQ(Recorded::lines[i][k].y, want[i][2 * k + 1]) << lw << " " << i << " " << k;
            }
        }
    }
}

TEST_F(OutlineOps, SegmentsAreTwoPointPolylines) {
    style(7, LineOnOffDash, JoinRound);
    std::vector<xSegment> segs = {{1, 2, 30, 40}, {5, 5, 5, 5}, {-100, 7, 32767, -32768}};
    miPolySegment(&pix->drawable, gc, int(segs.size()), segs.data());
    ASSERT_EQ(Recorded::lines.size(), 3u);
    for (size_t i = 0; i < 3; i++) {
        ASSERT_EQ(Recorded::lines[i].size(), 2u);
        EXPECT_EQ(Recorded::lines[i][0].x, segs[i].x1);
        EXPECT_EQ(Recorded::lines[i][0].y, segs[i].y1);
        EXPECT_EQ(Recorded::lines[i][1].x, segs[i].x2);
        EXPECT_EQ(Recorded::lines[i][1].y, segs[i].y2);
    }
}

// Closed on-off lines with projecting caps that end in a gap, their first segment in
// every direction (steep, flat and axis-parallel ones among them): every pixel drawn
// lies in the extent of the points and of the first point mirrored through the first
// segment, grown by the line width.
TEST(WideDashReach, FirstFaceCapsStayNearTheLine) {
    qortest::FbServer server;
    constexpr int kSize = 160;
    PixmapPtr pix = server.screen->CreatePixmap(server.screen, kSize, kSize, 8, 0);
    ASSERT_NE(pix, nullptr);
    GCPtr gc = server.gc(8);
    std::mt19937 rng(5);
    auto range = [&](int lo, int hi) { return lo + int(rng() % uint32_t(hi - lo + 1)); };
    unsigned char* dash = static_cast<unsigned char*>(malloc(2));
    ASSERT_NE(dash, nullptr);
    if (gc->dash != DefaultDash) free(gc->dash);
    gc->dash = dash;
    gc->numInDashList = 2;
    for (int n = 0; n < 400; n++) {
        const int lw = range(1, 30);
        qortest::changeGC(gc, GCForeground | GCLineWidth | GCLineStyle | GCCapStyle | GCJoinStyle,
                          {1, CARD32(lw), LineOnOffDash, CapProjecting, CARD32(range(0, 2))});
        std::vector<DDXPointRec> pts;
        const int x0 = range(60, 100), y0 = range(60, 100);
        int fx = range(-30, 30), fy = range(-30, 30);
        if (n % 4 == 0) fx = 0;
        if (n % 4 == 1) fy = 0;
        if (n % 8 == 2) fx = fx > 0 ? 1 : -1;  // steep
        if (fx == 0 && fy == 0) fy = 9;
        pts = {{int16_t(x0), int16_t(y0)}, {int16_t(x0 + fx), int16_t(y0 + fy)},
               {int16_t(range(50, 110)), int16_t(range(50, 110))}, {int16_t(x0), int16_t(y0)}};
        const int first = std::max(std::abs(fx), std::abs(fy));
        dash[0] = uint8_t(range(1, first));
        dash[1] = 255;
        gc->stateChanges |= GCDashList;
        ValidateGC(&pix->drawable, gc);
        memset(pix->devPrivate, 0, size_t(pix->devKind) * kSize);
        gc->ops->Polylines(&pix->drawable, gc, CoordModeOrigin, int(pts.size()), pts.data());
        int xmin = 2 * x0 - (x0 + fx), xmax = xmin, ymin = 2 * y0 - (y0 + fy), ymax = ymin;
        for (const DDXPointRec& p : pts) {
            xmin = std::min(xmin, int(p.x));
            xmax = std::max(xmax, int(p.x));
            ymin = std::min(ymin, int(p.y));
            ymax = std::max(ymax, int(p.y));
        }
        for (int y = 0; y < kSize; y++)
            for (int x = 0; x < kSize; x++) {
                if (!qortest::fbPixel(pix, x, y)) continue;
                ASSERT_TRUE(x >= xmin - lw && x <= xmax + lw && y >= ymin - lw && y <= ymax + lw)
                    << "line " << n << " width " << lw << ": pixel (" << x << ", " << y << ")";
            }
    }
    FreeGC(gc, 0);
    server.screen->DestroyPixmap(pix);
}

// Round caps and joins of wide lines whose discs cross a band of rows: drawn once
// with the whole pixmap as the clip (every row of every disc walked) and once clipped
// to the band (the discs' rows above and below it crossed at once), the band's pixels
// are the same. Solid, on-off and double-dashed lines under xor and copy, centres on
// and off the pixel grid.
TEST(WideDashBounds, DiscsCutToABandDrawTheBandAsWalkedDiscsDo) {
    qortest::FbServer server;
    constexpr int kSize = 1000;
    PixmapPtr whole = server.screen->CreatePixmap(server.screen, kSize, kSize, 8, 0);
    PixmapPtr band = server.screen->CreatePixmap(server.screen, kSize, kSize, 8, 0);
    ASSERT_NE(whole, nullptr);
    ASSERT_NE(band, nullptr);
    std::mt19937 rng(11);
    auto range = [&](int lo, int hi) { return lo + int(rng() % uint32_t(hi - lo + 1)); };
    for (int n = 0; n < 48; n++) {
        const int lw = range(130, 420), line = n % 3, join = n % 4 == 0 ? JoinRound : range(0, 2);
        const CARD32 function = n % 2 ? 6 /* xor */ : 3 /* copy */;
        std::vector<DDXPointRec> pts;
        for (int k = range(2, 4); k > 0; k--)
            pts.push_back({int16_t(range(lw / 2, kSize - lw / 2)), int16_t(range(lw / 2, kSize - lw / 2))});
        const int y1 = range(0, kSize - 40), y2 = y1 + range(1, 40);
        for (PixmapPtr pix : {whole, band}) {
            GCPtr gc = server.gc(8);
            qortest::changeGC(gc,
                              GCFunction | GCForeground | GCBackground | GCLineWidth | GCLineStyle | GCCapStyle |
                                  GCJoinStyle,
                              {function, 0x5a, 0xc3, CARD32(lw), CARD32(line), CapRound, CARD32(join)});
            if (pix == band) {
                BoxRec box{0, int16_t(y1), kSize, int16_t(y2)};
                gc->funcs->ChangeClip(gc, CT_REGION, RegionCreate(&box, 1), 0);
            }
            ValidateGC(&pix->drawable, gc);
            memset(pix->devPrivate, 0, size_t(pix->devKind) * kSize);
            gc->ops->Polylines(&pix->drawable, gc, CoordModeOrigin, int(pts.size()), pts.data());
            FreeGC(gc, 0);
        }
        for (int y = y1; y < y2; y++) {
            const size_t at = size_t(y) * size_t(whole->devKind);
            const auto* a = static_cast<const uint8_t*>(whole->devPrivate) + at;
            const auto* b = static_cast<const uint8_t*>(band->devPrivate) + at;
            const int x = int(std::mismatch(a, a + kSize, b).first - a);
            ASSERT_EQ(x, kSize) << "line " << n << " width " << lw << " style " << line << " join " << join
                                << ": pixel (" << x << ", " << y << ") differs";
        }
    }
    server.screen->DestroyPixmap(whole);
    server.screen->DestroyPixmap(band);
}

#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

// Bytes the allocator holds now: the sanitizer's count under AddressSanitizer,
// glibc's otherwise.
size_t heapInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// The highest heap use seen by the span allocator's calls during one drawing.
size_t heapPeak = 0;
void* peakRealloc(void* p, size_t bytes) {
    void* q = realloc(p, bytes);
    heapPeak = std::max(heapPeak, heapInUse());
    return q;
}

// Dashed lines of the greatest widths across the coordinate range under xor,
// where every dash's spans are gathered so that each pixel is drawn once: what the
// groups hold stays that of the drawable's area (a few megabytes here), where keeping
// every dash's spans would take gigabytes; and no pixel is drawn in both pixels.
TEST(WideDashBounds, XorDashedLinesOfTheGreatestWidthsHoldOnlyTheClippedArea) {
    qortest::FbServer server;
    constexpr int kW = 160, kH = 120;
    // Lines whose rows pass the 16 bits a span keeps come back on other rows (as on
    // any X server), where the groups cannot take their pixels out of each other:
    // those are checked for memory only, the others for pixels too.
    struct Case {
        int width, line, cap;
        std::vector<DDXPointRec> points;
        bool within16;
    };
    const Case cases[] = {
        {65535, LineOnOffDash, CapButt, {{0, 0}, {32767, 32767}, {0, 32767}}, false},
        {65535, LineDoubleDash, CapButt, {{0, 0}, {32767, 32767}, {-32768, 32767}}, false},
        {65535, LineOnOffDash, CapProjecting, {{-32768, -32768}, {32767, 32767}, {32767, -32768}}, false},
        {32767, LineDoubleDash, CapButt, {{0, 0}, {120, 90}, {0, 90}, {-60, -60}}, true},
        {32767, LineOnOffDash, CapProjecting, {{5, 5}, {150, 100}, {5, 110}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "width " << c.width << " line style " << c.line << " cap " << c.cap);
        PixmapPtr pix = server.screen->CreatePixmap(server.screen, kW, kH, 24, 0);
        ASSERT_NE(pix, nullptr);
        GCPtr gc = server.gc(24);
        qortest::changeGC(gc, GCFunction | GCForeground | GCBackground | GCLineWidth | GCLineStyle | GCCapStyle,
                          {6 /* xor */, 0xff00ff, 0x00ff00, CARD32(c.width), CARD32(c.line), CARD32(c.cap)});
        ValidateGC(&pix->drawable, gc);
        std::vector<DDXPointRec> pts = c.points;
        const size_t before = heapInUse();
        heapPeak = before;
        miSetSpanAllocator(peakRealloc);
        gc->ops->Polylines(&pix->drawable, gc, CoordModeOrigin, int(pts.size()), pts.data());
        miSetSpanAllocator(nullptr);
        EXPECT_LT(heapPeak - before, size_t(32) << 20) << "bytes held while drawing";
        // Over a pixmap of 0, xor leaves the foreground, the background or nothing: a
        // pixel of both would have been drawn by a dash and by a gap.
        for (int y = 0; y < kH && c.within16; y++)
            for (int x = 0; x < kW; x++) {
                const uint32_t v = qortest::fbPixel(pix, x, y) & 0xffffff;
                ASSERT_TRUE(v == 0 || v == 0xff00ff || v == 0x00ff00) << x << "," << y << " " << std::hex << v;
            }
        FreeGC(gc, 0);
        server.screen->DestroyPixmap(pix);
    }
}

}  // namespace

// Lines of many short dashes under xor, where every dash's spans are gathered: drawn
// over a cleared pixmap, xor must leave what copy leaves, each pixel that of the last
// dash over it (on-off and double dashes, lines running every way, so that the
// dashes' spans come into each scan line in increasing and in decreasing x).  The
// wide ones gather more spans than are joined at once, and their double dashes cut
// every scan line into hundreds of runs.  Three points or more: a line of two points
// gathers nothing unless its caps are round, and its dashes are drawn one by one.
TEST(WideDashPixels, XorOverAClearedPixmapLeavesWhatCopyLeaves) {
    qortest::FbServer server;
    constexpr int kW = 300, kH = 200;
    PixmapPtr copy = server.screen->CreatePixmap(server.screen, kW, kH, 8, 0);
    PixmapPtr xored = server.screen->CreatePixmap(server.screen, kW, kH, 8, 0);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(xored, nullptr);
    std::mt19937 rng(29);
    auto range = [&](int lo, int hi) { return lo + int(rng() % uint32_t(hi - lo + 1)); };
    for (int n = 0; n < 160; n++) {
        const bool wide = n % 8 == 0;
        const int lw = wide ? range(200, 600) : range(2, 40), line = n % 2 ? LineDoubleDash : LineOnOffDash;
        const int cap = range(0, 3), join = range(0, 2);
        const uint8_t dashes[2] = {uint8_t(range(1, 3)), uint8_t(range(1, 3))};
        std::vector<DDXPointRec> pts;
        for (int k = range(3, 5); k > 0; k--) pts.push_back({int16_t(range(-40, kW + 40)), int16_t(range(-40, kH + 40))});
        for (PixmapPtr pix : {copy, xored}) {
            GCPtr gc = server.gc(8);
            auto* dash = static_cast<unsigned char*>(malloc(2));
            ASSERT_NE(dash, nullptr);
            memcpy(dash, dashes, 2);
            if (gc->dash != DefaultDash) free(gc->dash);
            gc->dash = dash;
            gc->numInDashList = 2;
            gc->stateChanges |= GCDashList;
            const CARD32 function = pix == copy ? 3 : 6;
            qortest::changeGC(gc,
                              GCFunction | GCForeground | GCBackground | GCLineWidth | GCLineStyle | GCCapStyle |
                                  GCJoinStyle,
                              {function, 0x5a, 0xc3, CARD32(lw), CARD32(line), CARD32(cap), CARD32(join)});
            ValidateGC(&pix->drawable, gc);
            memset(pix->devPrivate, 0, size_t(pix->devKind) * kH);
            std::vector<DDXPointRec> p = pts;
            gc->ops->Polylines(&pix->drawable, gc, CoordModeOrigin, int(p.size()), p.data());
            FreeGC(gc, 0);
        }
        // A double-dashed line's batch whose rows only touch those of the other
        // pixel's batches is not taken out of them (as on any X server): such a
        // pixel is drawn in both, one here and there.
        int inBoth = 0;
        for (int y = 0; y < kH; y++)
            for (int x = 0; x < kW; x++) {
                const uint32_t got = qortest::fbPixel(xored, x, y), want = qortest::fbPixel(copy, x, y);
                if (got == want) continue;
                ASSERT_TRUE(line == LineDoubleDash && got == (0x5au ^ 0xc3u) && ++inBoth <= 4)
                    << "line " << n << " width " << lw << " style " << line << " cap " << cap << " join " << join
                    << ": pixel (" << x << ", " << y << ") " << got << ", copy " << want;
            }
    }
    server.screen->DestroyPixmap(copy);
    server.screen->DestroyPixmap(xored);
}
